// The skinned menu bar element.
#include "toolkit/menubar.h"

#include "toolkit/menupopup_int.h"

#include <cwchar>

#include "foundation/mem.h"
#include "toolkit/skin.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"

// Indexed by the same k as bar->buttons, the part's pieces 0 to 2 and the hit codes from
// MENU_BAR_HIT_MINIMISE up, so the order of these three must stay in step. The middle button is
// the restore button by its hit code, but what enables it is the child's maximise flag.
static const u32 button_flags[3] = {WINFLAG_MINIMISE_BUTTON, WINFLAG_MAXIMISE_BUTTON, WINFLAG_CLOSE_BUTTON};

static i32 menu_bar_value(const MenuBarElement* bar, u32 i) { return skin_part_value(bar->head.part, i); }

// A record with a text of its own (the chevron).
static MenuItemRecord* menu_bar_record(FontObject* font, const wchar_t* text, i32 code)
{
    // Only the string is filled in. The zeroed rest makes a plain enabled item without a submenu,
    // and callers set what else they need on the record afterwards. The result may be null.
    MENUITEMINFOW mii = {};
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_STRING;
    mii.dwTypeData = const_cast<wchar_t*>(text);
    mii.cch = (UINT)wcslen(text);
    return menu_item_record(font, &mii, code);
}

// Items replaced while the bar is tracked: the tracking lets go of the old
// ones and ends.
static void menu_bar_drop_tracking(MenuBarElement* bar)
{
    // The tracking record holds its own copy of the list's ends, which point to freed records once
    // the bar's items are replaced. Callers therefore run this after bar->items has its final
    // value, be it a new list or an empty one.
    MenuRecord* track = bar->track;
    if (!track) return;
    track->items = bar->items;
    track->selected = nullptr;
    menu_loop_end(track->loop);
}

// Rebuilds the item records from the menu, so record pointers taken before a layout are stale
// after it. Item and button rectangles are relative to the bar; only extent is moved by r's
// origin.
static void menu_bar_layout_cb(NcElement* element, Rect* r)
{
    auto* bar = (MenuBarElement*)element;
    menu_items_free(&bar->items);
    const UiContext* c = bar->owner ? bar->owner->ui_context : nullptr;
    bar->font = c ? c->fonts[0] : nullptr;
    const i32 w = r->right - r->left, h = r->bottom - r->top;
    i32 available = w - menu_bar_value(bar, MENU_BAR_RIGHT_MARGIN);
    // Emptied first, so that without a docked child, or after it leaves, no stale rectangle can be
    // hit.
    for (Rect& b : bar->buttons) b = Rect{};
    if (bar->child) {
        const Rect at_origin = {0, 0, w, h};
        for (u32 k = 0; k < 3; k++) skin_piece_rect(bar->head.part, k, &at_origin, &bar->buttons[k]);
        available -= menu_bar_value(bar, MENU_BAR_BUTTONS_WIDTH);
    }
    i32 x = menu_bar_value(bar, MENU_BAR_LEFT_MARGIN);
    const int count = bar->menu ? GetMenuItemCount(bar->menu) : 0;
    i32 chevron_width = -1;
    const i32 padding = menu_bar_value(bar, MENU_BAR_ITEM_PADDING);
    for (int pos = 0; pos < count; pos++) {
        MenuItemRecord* item = menu_item_record_at(bar->font, bar->menu, pos);
        // An item that cannot be read or made ends the row; the items placed so far stay.
        if (!item) break;
        const i32 width = item->label_width + 2 * padding;
        MenuItemRecord* chevron = nullptr;
        if (chevron_width < 0) {
            // Measured once: "..." in the bar's font and the chevron padding.
            chevron = menu_bar_record(bar->font, L"...", 0);
            chevron_width = chevron ? chevron->label_width + 2 * menu_bar_value(bar, MENU_BAR_CHEVRON_PADDING) : 0;
        }
        const bool last = pos == count - 1;
        // Every item but the last must leave room for the chevron, so that one still fits if the
        // next item does not. With 290 available, a chevron of 20 and three items of 100 from x =
        // 5, the first needs 125 and the second 225. The third, being last, needs 305 and goes
        // behind a chevron at 205 to 225.
        if (x + width + (last ? 0 : chevron_width) <= available) {
            if (chevron) {
                // The chevron was made only to be measured. Records are freed by list, hence the
                // list of one.
                MenuItemList spare = {chevron, chevron};
                menu_items_free(&spare);
            }
            item->rect = {x, 0, x + width, h};
            x += width;
            menu_items_append(&bar->items, item);
            continue;
        }
        // This item and every later one go behind the chevron.
        if (!chevron) chevron = menu_bar_record(bar->font, L"...", 0);
        if (!chevron) {
            MenuItemList spare = {item, item};
            menu_items_free(&spare);
            break;
        }
        // The chevron answers to the code of the first hidden item, which no other shown record
        // has. Its submenu is the bar's whole menu, with position telling where the hidden items
        // begin.
        chevron->code = item->code;
        chevron->position = pos;
        chevron->submenu = bar->menu;
        chevron->rect = {x, 0, x + chevron_width, h};
        x += chevron_width;
        MenuItemList hidden = {};
        menu_items_append(&hidden, item);
        // An item that cannot be read is skipped here, and the rest still follow.
        for (int rest = pos + 1; rest < count; rest++)
            if (MenuItemRecord* more = menu_item_record_at(bar->font, bar->menu, rest)) menu_items_append(&hidden, more);
        chevron->sub_first = hidden.first;
        chevron->sub_last = hidden.last;
        menu_items_append(&bar->items, chevron);
        break;
    }
    // The hidden entry the menu loop finds for Alt+Space.
    if (MenuItemRecord* extra = menu_bar_record(bar->font, L"", MENU_BAR_EXTRA_CODE)) {
        // Its text is empty, so the mnemonic is set by hand. It takes no room in the row: x is not
        // advanced.
        extra->type = MENU_BAR_EXTRA_TYPE;
        extra->mnemonic = L' ';
        menu_items_append(&bar->items, extra);
    }
    bar->extent = {r->left, r->top, r->left + x, r->bottom};
    menu_bar_drop_tracking(bar);
}

// Takes a point relative to the bar. A button whose flag the child lacks gives 0 as if it were not
// there, and an empty rectangle contains no point.
static i32 menu_bar_buttons_hit(MenuBarElement* bar, POINT rel)
{
    const WININFO* child = win_info(bar->child);
    if (!child) return 0;
    for (int k = 0; k < 3; k++) {
        const Rect& b = bar->buttons[k];
        if ((child->flags & button_flags[k]) && rel.x >= b.left && rel.x < b.right && rel.y >= b.top && rel.y < b.bottom)
            return MENU_BAR_HIT_MINIMISE + k;
    }
    return 0;
}

static i32 menu_bar_hit_cb(NcElement* element, const Rect* r, POINT p)
{
    auto* bar = (MenuBarElement*)element;
    const POINT rel = {p.x - r->left, p.y - r->top};
    // Right and bottom edges are exclusive, so a point on the edge shared by two items belongs to
    // the right one. Items are asked before the docked buttons.
    for (const MenuItemRecord* item = bar->items.first; item; item = item->next) {
        const Rect& i = item->rect;
        if (rel.x >= i.left && rel.x < i.right && rel.y >= i.top && rel.y < i.bottom) return item->code;
    }
    return menu_bar_buttons_hit(bar, rel);
}

// The word t packs the tracked part in its low byte, the level in the next and the item or button
// code in the high half. State 0 is disabled or inactive and 1 is normal; the tracked item gets
// its level plus one, so level 1 draws as state 2.
static u32 menu_bar_state(u32 v, u32 t, i32 code, bool disabled)
{
    if (disabled || !(v & VISUAL_ACTIVE)) return 0;
    if ((t & 0xFF) == NC_PART_MENU_BAR && (i16)(t >> 16) == code) return ((t >> 8) & 0xFF) + 1;
    return 1;
}

static void menu_bar_item_draw(Surface* s, MenuBarElement* bar, const MenuItemRecord* item, u32 v, u32 t)
{
    const u32 state = menu_bar_state(v, t, item->code, (item->state & (MFS_DISABLED | MFS_GRAYED)) != 0);
    const bool tracked = (t & 0xFF) == NC_PART_MENU_BAR && (i16)(t >> 16) == item->code;
    // The highlight goes down before the text, which is drawn over it. A disabled item still gets
    // one while tracked, in state 0.
    if ((v & VISUAL_ACTIVE) && tracked) skin_piece_draw(s, &item->rect, bar->head.part, MENU_BAR_PIECE_HIGHLIGHT, state);
    skin_draw_with_text(s, &item->rect, bar->head.part, MENU_BAR_PIECE_TEXT, state,
                        DT_SINGLELINE | DT_CENTER | DT_VCENTER | SURFACE_TEXT_PREFIX, item->label, -1);
}

static void menu_bar_button_draw(Surface* s, MenuBarElement* bar, int k, u32 v, u32 t)
{
    const WININFO* child = win_info(bar->child);
    u32 state = 1;
    if (!(v & VISUAL_ACTIVE) || !child || !(child->flags & button_flags[k])) state = 0;
    else if ((t & 0xFF) == NC_PART_MENU_BAR && (i16)(t >> 16) == MENU_BAR_HIT_MINIMISE + k) state = ((t >> 8) & 0xFF) + 1;
    // The rectangle is the piece placed in the bar at layout.
    skin_piece_draw_placed(s, &bar->buttons[k], skin_part_piece(bar->head.part, (u32)k), state);
}

// With which at -1 the whole strip is drawn and *r is left alone. Otherwise one item or button is
// drawn and *r becomes its rectangle, relative to the bar. Null means there is nothing to paint.
static Surface* menu_bar_draw_cb(NcElement* element, i32 which, u32 v, u32 t, Rect* r)
{
    auto* bar = (MenuBarElement*)element;
    // Button codes are told apart by range before items are searched. Item codes are position + 2,
    // so an item would reach 4096 only at position 4094.
    const bool button = which >= MENU_BAR_HIT_MINIMISE && which <= MENU_BAR_HIT_CLOSE;
    MenuItemRecord* item = which == -1 || button ? nullptr : menu_bar_item(bar, which);
    // A part the bar no longer has (the button of a window that left it, an
    // item of an older layout) draws nothing: the strip would go out whole,
    // background alone over every title.
    if (button ? !bar->child : which != -1 && (!item || item->code == MENU_BAR_EXTRA_CODE)) return nullptr;
    Surface* s = surface_scratch_horizontal();
    if (!s) return nullptr;
    if (bar->font) surface_select_font(s, bar->font);
    const Rect all = {0, 0, r->right - r->left, r->bottom - r->top};
    // The background is laid out over the full bar even when one part is wanted, so that it looks
    // the same behind that part as in the whole strip.
    skin_piece_draw(s, &all, bar->head.part, MENU_BAR_PIECE_BACKGROUND, 0);
    if (which == -1) {
        for (const MenuItemRecord* i = bar->items.first; i; i = i->next)
            if (i->code != MENU_BAR_EXTRA_CODE) menu_bar_item_draw(s, bar, i, v, t);
        if (bar->child)
            for (int k = 0; k < 3; k++) menu_bar_button_draw(s, bar, k, v, t);
        return s;
    }
    if (button) {
        const int k = which - MENU_BAR_HIT_MINIMISE;
        menu_bar_button_draw(s, bar, k, v, t);
        *r = bar->buttons[k];
        return s;
    }
    menu_bar_item_draw(s, bar, item, v, t);
    *r = item->rect;
    return s;
}

// Searches only the shown row. Items behind the chevron are not found by their own codes, except
// that the first one's code finds the chevron itself.
MenuItemRecord* menu_bar_item(MenuBarElement* bar, i32 code)
{
    for (MenuItemRecord* item = bar ? bar->items.first : nullptr; item; item = item->next)
        if (item->code == code) return item;
    return nullptr;
}

// The bar owns the menu it is given and destroys it when another replaces it. If there is no
// framework part or no memory for a new bar, the function returns without taking the menu.
void menu_bar_set(WININFO* info, HMENU menu)
{
    if (!info) return;
    auto* bar = (MenuBarElement*)info->menu_bar;
    if (!bar) {
        const SkinPart* part = skin_part(info->ui_context, MENU_PART_BAR);
        if (!part) return;
        bar = (MenuBarElement*)mem_alloc_zero(sizeof(MenuBarElement));
        if (!bar) return;
        bar->head.kind = NC_ELEMENT_KIND;
        bar->head.part = part;
        bar->head.layout = menu_bar_layout_cb;
        bar->head.hit_test = menu_bar_hit_cb;
        bar->head.draw = menu_bar_draw_cb;
        bar->owner = info;
        bar->window = info->hwnd;
        bar->command_message = WM_COMMAND;
        info->menu_bar = bar;
    }
    // The bar has no items from here until the next layout. Tracking is let go before the old menu
    // is destroyed, and passing the same menu again keeps it.
    menu_items_free(&bar->items);
    menu_bar_drop_tracking(bar);
    if (bar->menu && bar->menu != menu) DestroyMenu(bar->menu);
    bar->menu = menu;
}

void menu_bar_free(WININFO* info)
{
    auto* bar = (MenuBarElement*)info->menu_bar;
    if (!bar) return;
    menu_items_free(&bar->items);
    // Still needs bar->track, so it comes before the bar is freed. Clearing info->menu_bar
    // afterwards lets a tracking that is just ending see that the bar is gone.
    menu_bar_drop_tracking(bar);
    if (bar->menu) DestroyMenu(bar->menu);
    mem_free(bar);
    info->menu_bar = nullptr;
}

i32 menu_bar_height(const WININFO* info)
{
    const auto* bar = (const MenuBarElement*)info->menu_bar;
    // GetMenuItemCount gives -1 for a bad handle, which counts as no items.
    if (!bar || !bar->menu || GetMenuItemCount(bar->menu) <= 0) return 0;
    return menu_bar_value(bar, MENU_BAR_HEIGHT);
}

i32 menu_bar_button_hit(WININFO* info, POINT p)
{
    auto* bar = info ? (MenuBarElement*)info->menu_bar : nullptr;
    if (!bar) return 0;
    const Rect& r = info->frame.hot[NC_PART_MENU_BAR - NC_PART_FIRST].rect;
    return menu_bar_buttons_hit(bar, {p.x - r.left, p.y - r.top});
}

HWND win_menu_bar_child(HWND window)
{
    WININFO* info = win_info(window);
    auto* bar = info ? (MenuBarElement*)info->menu_bar : nullptr;
    return bar ? bar->child : nullptr;
}

HMENU win_menu_bar_menu(HWND window)
{
    WININFO* info = win_info(window);
    auto* bar = info ? (MenuBarElement*)info->menu_bar : nullptr;
    return bar ? bar->menu : GetMenu(window);
}

void menu_bar_set_child(WININFO* info, HWND child)
{
    auto* bar = info ? (MenuBarElement*)info->menu_bar : nullptr;
    if (!bar) return;
    bar->child = child;
    // A full layout is needed because the buttons take width from the items, which may move behind
    // the chevron or back. It also replaces the records and ends a running tracking.
    Rect r = info->frame.hot[NC_PART_MENU_BAR - NC_PART_FIRST].rect;
    bar->head.layout(&bar->head, &r);
}
