// Menu tables, item texts, item records and popup item drawing.
#include "toolkit/menu.h"

#include <cwchar>
#include <vector>

#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/wsb.h"
#include "toolkit/menulabel.h"
#include "toolkit/skin.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"

// ---- building ----

int menu_item_info(u32 flags, u32 id, u32 data, wchar_t* text, MENUITEMINFOW* out)
{
    *out = MENUITEMINFOW{};
    // Every field starts at zero, so only what the flags ask for gets a mask bit. The text is
    // referenced through dwTypeData, not copied: the caller's buffer must stay alive until the
    // item has been inserted.
    out->cbSize = sizeof *out;
    // A separator needs no id, data or text, and the early return means that any other flag on the
    // same entry is ignored.
    if (flags & MENU_ENTRY_SEPARATOR) {
        out->fMask = MIIM_FTYPE;
        out->fType = MFT_SEPARATOR;
        return 0;
    }
    out->fMask = MIIM_FTYPE | MIIM_STRING | MIIM_DATA | MIIM_ID;
    out->wID = id;
    out->dwItemData = data;
    out->dwTypeData = text;
    if (flags & MENU_ENTRY_DISABLED) {
        // Mask and state bits are added with OR because the checked flag below may set the same
        // fields: an entry both disabled and checked ends up with both states.
        out->fMask |= MIIM_STATE;
        out->fState |= MFS_DISABLED | MFS_GRAYED;
    }
    if (flags & MENU_ENTRY_SUBMENU) {
        out->fMask |= MIIM_SUBMENU;
        // The new popup belongs to nobody until the item is inserted, so until then the caller has
        // to destroy it on failure.
        out->hSubMenu = CreatePopupMenu();
        if (!out->hSubMenu) return -1;
    } else if (flags & (MENU_ENTRY_CHECKBOX | MENU_ENTRY_RADIO)) {
        out->fMask |= MIIM_BITMAP;
        out->hbmpItem = (HBITMAP)(uintptr_t)MENU_BITMAP_CHECKBOX;
        // A radio entry uses the same bitmap value as a check box; only this type bit tells the
        // two apart when the item is drawn.
        if (flags & MENU_ENTRY_RADIO) out->fType |= MFT_RADIOCHECK;
    }
    if (flags & MENU_ENTRY_CHECKED) {
        out->fMask |= MIIM_STATE;
        out->fState |= MFS_CHECKED;
    }
    return 0;
}

// Windows keeps items whose bitmap is one of the magic values 1-6 (the
// check-box value 3 among them) at the end of a menu: an item inserted after
// one goes before it. The bitmaps are therefore set once the level is built.
static int menu_set_bitmaps(HMENU menu, const std::vector<UINT>& positions)
{
    for (UINT position : positions) {
        MENUITEMINFOW mii = {};
        mii.cbSize = sizeof mii;
        mii.fMask = MIIM_BITMAP;
        mii.hbmpItem = (HBITMAP)(uintptr_t)MENU_BITMAP_CHECKBOX;
        if (!SetMenuItemInfoW(menu, position, TRUE, &mii)) {
            err_sys(0);
            return -1;
        }
    }
    return 0;
}

// Builds one menu level from a flat table in which a submenu's entries directly follow the entry
// that opens it, up to their own end marker. Returns the index after that marker, or -1. With 0
// File (submenu), 1 Open, 2 end, 3 Help, 4 end, the inner call starts at 1 and returns 3, and the
// outer call goes on with Help and returns 5.
int menu_build_items(const UiContext* context, const MenuItemEntry* table, int start, const u32* accel, HMENU menu)
{
    std::vector<UINT> with_bitmap;
    for (int i = start;; i++) {
        const MenuItemEntry& e = table[i];
        // The end marker is the only successful way out, so each level needs one. Bitmaps are set
        // here, when the level has all its items and the noted positions no longer shift.
        if (e.flags & MENU_ENTRY_END) return menu_set_bitmaps(menu, with_bitmap) == 0 ? i + 1 : -1;
        wchar_t text[MENU_ITEM_TEXT_MAX] = {};
        if (!(e.flags & MENU_ENTRY_SEPARATOR)) menu_item_text(context, accel, e.id, text);
        MENUITEMINFOW mii;
        if (menu_item_info(e.flags, e.id, e.data, text, &mii) != 0) {
            err_sys(0);
            return -1;
        }
        // The current count is the position after the last item. As items are only ever appended,
        // a position noted for its bitmap stays right.
        const UINT position = (UINT)GetMenuItemCount(menu);
        if (mii.fMask & MIIM_BITMAP) {
            // With the mask bit cleared Windows ignores hbmpItem, so the item goes in without a
            // bitmap and later items can follow it.
            mii.fMask &= ~(UINT)MIIM_BITMAP;
            with_bitmap.push_back(position);
        }
        if (!InsertMenuItemW(menu, position, TRUE, &mii)) {
            err_sys(0);
            // The popup is not attached yet, so destroying the parent would not reach it. After a
            // successful insert the parent owns it, which is why the later error paths leave it
            // alone.
            if (mii.hSubMenu) DestroyMenu(mii.hSubMenu);
            return -1;
        }
        if (!(e.flags & MENU_ENTRY_SUBMENU)) continue;
        MENUINFO mi = {};
        mi.cbSize = sizeof mi;
        mi.fMask = MIM_MENUDATA;
        // Stores the entry's id in the popup itself, so that a submenu handle alone is enough to
        // find out which entry opens it.
        mi.dwMenuData = e.id;
        if (!SetMenuInfo(mii.hSubMenu, &mi)) {
            err_sys(0);
            return -1;
        }
        const int next = menu_build_items(context, table, i + 1, accel, mii.hSubMenu);
        if (next < 0) return -1;
        // The loop's own increment then lands on next, the first entry after the submenu's end
        // marker.
        i = next - 1;
    }
}

HMENU menu_create(const UiContext* context, const MenuItemEntry* table, const u32* accel, bool popup)
{
    HMENU menu = popup ? CreatePopupMenu() : CreateMenu();
    if (!menu) {
        err_sys(0);
        return nullptr;
    }
    if (menu_build_items(context, table, 0, accel, menu) < 0) {
        // DestroyMenu also destroys attached submenus, so this clears a tree that was only partly
        // built.
        DestroyMenu(menu);
        return nullptr;
    }
    return menu;
}

void menu_item_text(const UiContext* context, const u32* accel, u32 id, wchar_t buffer[MENU_ITEM_TEXT_MAX])
{
    WStrBuilder sb;
    wsb_init(&sb, buffer, MENU_ITEM_TEXT_MAX);
    // Id 0 must stop before the shortcut search, where it would match every slot whose masked id
    // is 0.
    if (id == 0) return;
    menu_label(&sb, ui_text_entry(context, id));
    if (!accel) return;
    // Keys without modifiers first, then by modifier combination and key.
    bool first = true;
    for (u32 mods = 0; mods < 8; mods++)
        for (u32 vk = 0; vk < 256; vk++) {
            // The table holds 8 blocks of 256 keys, one block per modifier combination. Modifiers
            // 2 with key 83, for instance, is slot 2 * 256 + 83 = 595.
            if ((accel[mods * 256 + vk] & MENU_ACCEL_ID_MASK) != id) continue;
            // The tab splits the label from the shortcuts, and menu_item_record cuts the text at
            // it again. Further shortcuts for the same id are joined with commas.
            wsb_append(&sb, first ? L"\t" : L", ");
            first = false;
            key_name_append(&sb, KEY_NAME_COMPACT, mods, vk);
        }
}

// ---- item records ----

static void menu_item_measure(MenuItemRecord* r, FontObject* font)
{
    Surface* strip = surface_scratch_horizontal();
    // The record was allocated zeroed, so without a scratch surface both widths stay 0.
    if (!strip) return;
    if (font) surface_select_font(strip, font);
    // Without the prefix flag an ampersand is measured as a character.
    r->label_width = *r->label ? surface_measure_text(strip, r->label, DT_SINGLELINE, nullptr) : 0;
    r->accel_width = *r->accel ? surface_measure_text(strip, r->accel, DT_SINGLELINE, nullptr) : 0;
}

// The character after the first single "&" when it is a digit or a letter,
// as the key that types it (capital). The label builder marks the first
// occurrence of the letter in either case ("Cu&t"), so a small letter is as
// much the mnemonic as the underline drawn under it.
static u32 menu_item_mnemonic(const wchar_t* label)
{
    for (const wchar_t* p = label; *p; p++) {
        if (*p != L'&') continue;
        // A doubled ampersand stands for a literal one, so both are skipped: "Save && E&xit" gives
        // X, not a blank. A single ampersand before any other character ends the search with 0.
        if (p[1] == L'&') {
            p++;
            continue;
        }
        wchar_t c = p[1];
        if (c >= L'a' && c <= L'z') c = (wchar_t)(c - L'a' + L'A');
        return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') ? (u32)c : 0;
    }
    return 0;
}

MenuItemRecord* menu_item_record(FontObject* font, const MENUITEMINFOW* item, i32 code)
{
    auto* r = (MenuItemRecord*)mem_alloc_zero(sizeof(MenuItemRecord));
    if (!r) return nullptr;
    r->code = code;
    r->id = item->wID;
    r->type = item->fType;
    r->state = item->fState;
    r->submenu = item->hSubMenu;
    r->bitmap = (uintptr_t)item->hbmpItem;
    const wchar_t* source = (item->fMask & MIIM_STRING) && item->dwTypeData ? item->dwTypeData : L"";
    // The length is bounded by cch, so the caller has to fill it in along with the text pointer.
    size_t length = wcsnlen(source, item->cch);
    wchar_t* text = r->text;
    // The inline buffer also has to hold the terminator, so it takes at most MENU_ITEM_INLINE - 1
    // characters. If the allocation fails, the text is cut to that length instead of the record
    // being lost.
    if (length >= MENU_ITEM_INLINE) {
        r->allocated = (wchar_t*)mem_alloc((length + 1) * sizeof(wchar_t));
        if (r->allocated) text = r->allocated;
        else length = MENU_ITEM_INLINE - 1;
    }
    wmemcpy(text, source, length);
    text[length] = 0;
    r->label = text;
    // Without a tab the shortcut text points at the terminator, so it is an empty string and never
    // null.
    r->accel = text + length;
    if (wchar_t* tab = wcschr(text, L'\t')) {
        *tab = 0;
        r->accel = tab + 1;
    }
    menu_item_measure(r, font);
    // This runs after the split, so an ampersand in the shortcut part cannot be taken for the
    // mnemonic.
    r->mnemonic = menu_item_mnemonic(r->label);
    return r;
}

MenuItemRecord* menu_item_record_at(FontObject* font, HMENU menu, int position)
{
    MENUITEMINFOW mii = {};
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_CHECKMARKS | MIIM_BITMAP | MIIM_STRING | MIIM_FTYPE;
    if (!GetMenuItemInfoW(menu, (UINT)position, TRUE, &mii)) return nullptr;
    // The first read gives the length; the second the whole text.
    wchar_t small[MENU_ITEM_INLINE];
    wchar_t* buffer = small;
    const UINT length = mii.cch;
    if (length >= MENU_ITEM_INLINE) {
        buffer = (wchar_t*)mem_alloc((length + 1) * sizeof(wchar_t));
        if (!buffer) buffer = small;
    }
    mii.dwTypeData = buffer;
    // On input cch is the buffer size including the terminator; on return it is the number of
    // characters copied, which menu_item_record uses as its bound.
    mii.cch = buffer == small ? MENU_ITEM_INLINE : length + 1;
    MenuItemRecord* r = nullptr;
    // The code is the position plus 2, so the first item gets 2. The record takes its own copy of
    // the text, which lets the buffer be freed right after.
    if (GetMenuItemInfoW(menu, (UINT)position, TRUE, &mii)) r = menu_item_record(font, &mii, position + 2);
    if (buffer != small) mem_free(buffer);
    return r;
}

void menu_items_append(MenuItemList* list, MenuItemRecord* item)
{
    // The item's old links are overwritten, so it must not be in another list at this point.
    item->next = nullptr;
    item->prev = list->last;
    if (list->last) list->last->next = item;
    else list->first = item;
    list->last = item;
}

void menu_items_free(MenuItemList* list)
{
    for (MenuItemRecord* r = list->first; r;) {
        MenuItemRecord* next = r->next;
        MenuItemList sub = {r->sub_first, r->sub_last};
        // Children go first, while the record that holds their list still exists. Only long texts
        // have a separate allocation; the inline ones go with the record.
        menu_items_free(&sub);
        mem_free_opt(r->allocated);
        mem_free(r);
        r = next;
    }
    list->first = list->last = nullptr;
}

// ---- popup items ----

u32 menu_popup_item_state(const MenuPopupLook* popup, const MenuItemRecord* item)
{
    // Results are 0 disabled, 1 disabled and hot, 2 normal, 3 hot, 4 hot with the button down. A
    // disabled item never shows as pressed.
    const bool hot = popup->hot == item;
    if (item->state & (MFS_DISABLED | MFS_GRAYED)) return hot ? 1 : 0;
    if (!hot) return 2;
    return popup->button_down ? 4 : 3;
}

void menu_popup_item_draw(Surface* s, const MenuPopupLook* popup, const MenuItemRecord* item)
{
    const SkinPart* part = popup->part;
    const i32 w = item->rect.right - item->rect.left, h = item->rect.bottom - item->rect.top;
    // Drawing is relative to the item's own corner, so the surface origin has to be the top left
    // of the item, not of the popup.
    const Rect all = {0, 0, w, h};
    skin_piece_draw(s, &all, part, MENU_POPUP_PIECE_BACKGROUND, 0);
    if (item->type & MFT_SEPARATOR) {
        skin_piece_draw(s, &all, part, MENU_POPUP_PIECE_SEPARATOR, 0);
        return;
    }
    const u32 state = menu_popup_item_state(popup, item);
    if (popup->hot == item) skin_piece_draw(s, &all, part, MENU_POPUP_PIECE_HIGHLIGHT, state);
    const i32 inset = skin_part_value(part, MENU_POPUP_MARK_INSET);
    i32 x = inset + skin_part_value(part, MENU_POPUP_MARK_WIDTH);
    const Rect mark = {inset, 0, x, h};
    const bool radio = (item->type & MFT_RADIOCHECK) != 0;
    if (item->bitmap == MENU_BITMAP_CHECKBOX)
        skin_piece_draw(s, &mark, part, radio ? MENU_POPUP_PIECE_RADIO_FRAME : MENU_POPUP_PIECE_BOX, state);
    else if (item->bitmap >= 8 && item->bitmap <= 11)
        skin_piece_draw(s, &mark, part, MENU_POPUP_PIECE_BITMAP8 + (u32)(item->bitmap - 8), state);
    if (item->state & MFS_CHECKED)
        skin_piece_draw(s, &mark, part, radio ? MENU_POPUP_PIECE_RADIO_MARK : MENU_POPUP_PIECE_CHECK, state);
    if (popup->font) surface_select_font(s, popup->font);
    x += skin_part_value(part, MENU_POPUP_LABEL_GAP);
    // Each text column keeps the label gap of paper after it: a text's last
    // glyph may ink a pixel past its measured advance ("n", "y"), which the
    // column's clip would cut and the next column would touch.
    const i32 pad = skin_part_value(part, MENU_POPUP_LABEL_GAP);
    // Column widths come from the popup, not the item, so shortcuts line up in all rows even where
    // a label is short or empty.
    if (popup->label_width) {
        const Rect r = {x, 0, x + popup->label_width + pad, h};
        skin_draw_with_text(s, &r, part, MENU_POPUP_PIECE_TEXT, state,
                            DT_SINGLELINE | DT_VCENTER | SURFACE_TEXT_PREFIX, item->label, -1);
        x = r.right;
    }
    if (popup->accel_width) {
        x += skin_part_value(part, MENU_POPUP_ACCEL_GAP);
        const Rect r = {x, 0, x + popup->accel_width + pad, h};
        skin_draw_with_text(s, &r, part, MENU_POPUP_PIECE_TEXT, state, DT_SINGLELINE | DT_VCENTER, item->accel, -1);
        x = r.right;
    }
    if (item->submenu) {
        const Rect r = {x, 0, x + skin_part_value(part, MENU_POPUP_ARROW_WIDTH), h};
        skin_piece_draw(s, &r, part, MENU_POPUP_PIECE_ARROW, state);
    }
}

i32 menu_popup_width(const MenuPopupLook* popup)
{
    const SkinPart* p = popup->part;
    // The label gap stands before the labels and again after each text
    // column (menu_popup_item_draw).
    const i32 pad = skin_part_value(p, MENU_POPUP_LABEL_GAP);
    // Has to add up the same columns as the drawing. With inset 2, mark 16, gap 4, labels 80,
    // shortcut gap 10, shortcuts 40 and arrow 12, the labels end at 106, the shortcuts at 160 and
    // the popup at 172. The arrow column is counted even when no item has a submenu.
    i32 w = skin_part_value(p, MENU_POPUP_MARK_INSET) + skin_part_value(p, MENU_POPUP_MARK_WIDTH) + pad +
            popup->label_width + pad;
    if (popup->accel_width) w += skin_part_value(p, MENU_POPUP_ACCEL_GAP) + popup->accel_width + pad;
    return w + skin_part_value(p, MENU_POPUP_ARROW_WIDTH);
}

// ---- helpers ----

HMENU win_system_menu(HWND window)
{
    WININFO* info = win_info(window);
    if (!info) return nullptr;
    // FALSE asks for the window's own copy of the system menu, so the changes below do not touch
    // other windows.
    HMENU m = GetSystemMenu(window, FALSE);
    if (!m) return nullptr;
    const u32 style = info->style, flags = info->flags;
    const bool minimised = IsIconic(window) != 0, maximised = IsZoomed(window) != 0;
    const bool movable = !minimised && !maximised;
    const struct {
        UINT command;
        bool on;
    } items[] = {
        {SC_MINIMIZE, (flags & WINFLAG_MINIMISE_BUTTON) && (style & WS_MINIMIZEBOX) && !minimised},
        {SC_MAXIMIZE, (flags & WINFLAG_MAXIMISE_BUTTON) && (style & WS_MAXIMIZEBOX) && (!maximised || minimised)},
        {SC_MOVE, movable},
        {SC_SIZE, (style & WS_THICKFRAME) && movable},
        {SC_RESTORE, minimised || maximised},
        {SC_CLOSE, (flags & WINFLAG_CLOSE_BUTTON) != 0},
    };
    // Each command is set either way, so states left from an earlier call are overwritten.
    for (const auto& it : items) EnableMenuItem(m, it.command, MF_BYCOMMAND | (it.on ? MF_ENABLED : MF_GRAYED));
    return m;
}

uintptr_t menu_item_data(HMENU menu, bool by_position, u32 item)
{
    MENUITEMINFOW mii = {};
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_DATA;
    // A result of 0 means either that the item was not found or that its data is 0; callers cannot
    // tell these apart.
    return GetMenuItemInfoW(menu, item, by_position, &mii) ? (uintptr_t)mii.dwItemData : 0;
}

void menu_check_item(HMENU menu, bool by_position, u32 item, bool checked)
{
    // Positions are zero-based and count separators too.
    CheckMenuItem(menu, item, (by_position ? MF_BYPOSITION : MF_BYCOMMAND) | (checked ? MF_CHECKED : MF_UNCHECKED));
}

void menu_enable_item(HMENU menu, bool by_position, u32 item, bool enabled)
{
    EnableMenuItem(menu, item, (by_position ? MF_BYPOSITION : MF_BYCOMMAND) | (enabled ? MF_ENABLED : MF_GRAYED));
}
