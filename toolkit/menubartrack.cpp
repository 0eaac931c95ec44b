// Menu-bar tracking: the bar's menus run in the popup menu loop, with the
// tracked window's filter answering the keys and the mouse on the bar.
#include "toolkit/menubar.h"

#include "foundation/chars.h"
#include "toolkit/menupopup.h"
#include "toolkit/menupopup_int.h"
#include "toolkit/ncpart.h"
#include "toolkit/ui.h"
#include "toolkit/win.h"
#include "toolkit/winproc.h"

namespace {

// Keeps the mouse and the arrow keys off separators and the hidden window-menu entry.
bool selectable(const MenuItemRecord* it)
{
    return it->code != MENU_BAR_EXTRA_CODE && !(it->type & MFT_SEPARATOR);
}

// The items the bar shows, in order; the hidden window-menu entry is reached
// only by its mnemonic (Alt+Space) or the caption's system button.
MenuItemRecord* first_item(const MenuRecord* rec)
{
    for (MenuItemRecord* it = rec->items.first; it; it = it->next)
        if (selectable(it)) return it;
    return nullptr;
}

MenuItemRecord* step_item(const MenuRecord* rec, bool forward) { return menu_step_item(rec, forward, selectable); }

// The bar item of a mnemonic, or the chevron owning a hidden item of it
// (then *hidden is set).
MenuItemRecord* mnemonic_item(const MenuRecord* rec, u32 key, bool* hidden)
{
    *hidden = false;
    // Zero stands for no character; without this test it would match a record whose mnemonic is 0.
    if (!key) return nullptr;
    // Shown items win over hidden ones with the same letter. The window-menu entry is not filtered
    // out here, which is how a space finds it.
    for (MenuItemRecord* it = rec->items.first; it; it = it->next)
        if (it->mnemonic == key) return it;
    for (MenuItemRecord* it = rec->items.first; it; it = it->next)
        for (const MenuItemRecord* sub = it->sub_first; sub; sub = sub->next)
            if (sub->mnemonic == key) {
                *hidden = true;
                // The caller opens the chevron's menu and then sends it the same key, so that the
                // popup acts on the hidden item.
                return it;
            }
    return nullptr;
}

// The bar item under a screen point, or null.
MenuItemRecord* item_at_screen(const MenuRecord* rec, POINT p)
{
    RECT wr{};
    GetWindowRect(rec->window, &wr);
    // Item rectangles are relative to the bar, so both the window's origin and the bar's place in
    // the window come off. With the window at 200 and the bar at 8 in it, a point at 250 is 42 in
    // the bar.
    const i32 x = p.x - wr.left - rec->bar_rect.left, y = p.y - wr.top - rec->bar_rect.top;
    for (MenuItemRecord* it = rec->items.first; it; it = it->next)
        if (selectable(it) && x >= it->rect.left && x < it->rect.right && y >= it->rect.top && y < it->rect.bottom)
            return it;
    return nullptr;
}

bool menu_open(const MenuRecord* rec) { return rec->open_window != nullptr; }

// Selects a bar item and draws it hot or open; with open, its menu opens.
void bar_select(MenuRecord* rec, MenuItemRecord* it, bool open, bool select_first)
{
    // Whatever is open closes when the item changes or when no open menu is wanted. Selecting the
    // same item with open set leaves its menu as it is.
    if (it != rec->selected || !open) menu_submenu_close(rec);
    rec->selected = it;
    // Looked up on each call, since the window may lose its record during the loop. Without an
    // item the code is 0.
    if (WININFO* info = win_info(rec->window))
        nc_track_set(info, NC_PART_MENU_BAR, open ? NC_LEVEL_MENU_OPEN : NC_LEVEL_HOT, it ? it->code : 0);
    // An item without a submenu is only selected here; the release of the key or mouse button then
    // goes to menu_choose.
    if (open && it && it->submenu && !menu_open(rec)) menu_submenu_open(rec, select_first);
}

// The item stays selected and goes back from open to hot.
void bar_close_menu(MenuRecord* rec) { bar_select(rec, rec->selected, false, false); }

// Virtual key codes of digits and letters equal their upper-case characters, so such a key can be
// compared with a mnemonic directly.
bool is_letter_or_digit(WPARAM k) { return (k >= '0' && k <= '9') || (k >= 'A' && k <= 'Z'); }

// With a menu open its popup takes the key (its Left, Right and Esc come
// back as WMX_MENU_PREV, WMX_MENU_NEXT and WMX_MENU_CLOSECHILD).
void bar_key_down(MenuRecord* rec, UINT m, WPARAM key, LPARAM lp)
{
    if (menu_open(rec)) {
        SendMessageW(rec->open_window, m, key, lp);
        return;
    }
    switch (key) {
    case VK_ESCAPE:
    case VK_MENU: menu_loop_end(rec->loop); return;
    case VK_LEFT:
    case VK_RIGHT: bar_select(rec, step_item(rec, key == VK_RIGHT), false, false); return;
    case VK_DOWN:
    // Before anything is selected, Down and Enter open the first item.
    case VK_RETURN: bar_select(rec, rec->selected ? rec->selected : first_item(rec), true, true); return;
    default: {
        if (!is_letter_or_digit(key)) return;
        bool hidden = false;
        MenuItemRecord* it = mnemonic_item(rec, (u32)key, &hidden);
        if (!it) return;
        bar_select(rec, it, true, true);
        if (hidden && rec->open_window) SendMessageW(rec->open_window, m, key, lp);
        return;
    }
    }
}

// The filter of the tracked window.
LRESULT bar_filter(WININFO* info, HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    MenuRecord* rec = menu_record(w);
    MessageFilter next = info->loop_filter_save;
    // Only the record of depth 0 is the bar's. For others the message goes on to the filter that
    // was in place before tracking.
    if (!rec || rec->depth != 0) return next ? next(info, w, m, wp, lp) : 0;
    switch (m) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: bar_key_down(rec, m, wp, lp); return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        // Completes a key press on an item that opened no menu. When the press did open one, its
        // release must not choose anything, hence the test.
        if (!menu_open(rec) && (wp == VK_RETURN || is_letter_or_digit(wp))) menu_choose(rec);
        return 0;
    case WM_LBUTTONUP: menu_choose(rec); return 0;
    case WM_MOUSEMOVE: {
        // The mouse is now over the tracked window, so the popup item that was hot loses its
        // selection.
        if (HWND hot = rec->loop->hot_menu_window) {
            if (MenuRecord* hr = menu_record(hot)) menu_select(hr, nullptr);
        }
        // The bar lies above the client area, so client coordinates are often negative. The signed
        // cast matters: a y of -20 arrives as 0xFFEC and would read as 65516.
        POINT p = {(i16)LOWORD(lp), (i16)HIWORD(lp)};
        ClientToScreen(w, &p);
        // With a menu open, moving to another item opens that one's menu instead; otherwise only
        // the highlight moves. Off the items the selection stays.
        if (MenuItemRecord* it = item_at_screen(rec, p))
            if (it != rec->selected) bar_select(rec, it, menu_open(rec), false);
        return 0;
    }
    case WM_LBUTTONDOWN:
        if (!menu_open(rec)) {
            POINT p = {(i16)LOWORD(lp), (i16)HIWORD(lp)};
            ClientToScreen(w, &p);
            MenuItemRecord* it = item_at_screen(rec, p);
            bar_select(rec, it ? it : rec->selected, true, false);
        }
        return 0;
    case WMX_MENU_GETMITEM: {
        POINT p = {(i16)LOWORD(lp), (i16)HIWORD(lp)};
        ClientToScreen(w, &p);
        return (LRESULT)item_at_screen(rec, p);
    }
    case WMX_MENU_CLOSECHILD: bar_close_menu(rec); return 0;
    // menu_open is read before bar_select closes the old menu, so an open menu is followed by the
    // neighbour's open menu.
    case WMX_MENU_PREV:
    case WMX_MENU_NEXT: bar_select(rec, step_item(rec, m == WMX_MENU_NEXT), menu_open(rec), true); return 0;
    // Swallowed so that the window neither acts on them nor closes while its menus are being
    // tracked.
    case WM_CHAR:
    case WM_SYSCHAR:
    case WM_CLOSE:
    case WM_SYSCOMMAND:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK: return 0;
    }
    if (m >= WM_NCMOUSEMOVE && m <= WM_NCXBUTTONDBLCLK) return 0;
    return next ? next(info, w, m, wp, lp) : 0;
}

} // namespace

void menu_bar_track(WININFO* info, WPARAM command, LPARAM key_or_point)
{
    auto* bar = info ? (MenuBarElement*)info->menu_bar : nullptr;
    // A bar that is already tracked, or a window whose filter is already replaced, cannot start
    // again: there is only one place to save the old filter.
    if (!bar || !bar->menu || bar->track || info->loop_filter_save) return;
    HWND w = info->hwnd;
    // The low four bits of the command carry a hit code and are masked off. SC_MOUSEMENU with
    // HTSYSMENU is 0xF093: the mask gives 0xF090, and the low bits give 3 for the test further
    // down.
    const bool by_key = (command & 0xFFF0) == SC_KEYMENU;
    MenuLoop loop{};
    loop.owner = loop.menu_bar_window = w;
    MenuRecord rec{};
    rec.part = bar->head.part;
    rec.items = bar->items;
    rec.owner = rec.window = w;
    rec.font = bar->font;
    rec.menu = bar->menu;
    rec.loop = &loop;
    rec.message = bar->command_message ? bar->command_message : WM_COMMAND;
    rec.bar_rect = info->frame.hot[NC_PART_MENU_BAR - NC_PART_FIRST].rect;

    const bool by_key_letter = by_key && (key_or_point & 0xFFFF) != 0;
    // An unknown letter is turned away before anything is installed or any message sent. A zero
    // character passes and ends up highlighting the first item.
    if (by_key_letter) {
        bool hidden = false;
        if (!mnemonic_item(&rec, char_upper((u32)(key_or_point & 0xFFFF)), &hidden)) return;
    }

    RECT wr{};
    GetWindowRect(w, &wr);
    loop.anchor = RECT{wr.left + rec.bar_rect.left, wr.top + rec.bar_rect.top, wr.left + rec.bar_rect.right,
                       wr.top + rec.bar_rect.bottom};
    SetPropW(w, MENU_PROPERTY, &rec);
    // Both records live on this stack frame, so every pointer to them must be gone before the
    // function returns. This one is set before WM_INITMENU, so that a bar changed by the owner can
    // reach the tracking.
    bar->track = &rec;
    info->loop_filter_save = info->filter;
    info->filter = bar_filter;
    SendMessageW(w, WM_ENTERMENULOOP, FALSE, 0);
    SendMessageW(w, WM_INITMENU, (WPARAM)bar->menu, 0);
    HWND old_focus = GetFocus();
    if (old_focus != w) SetFocus(w);
    SetCursor(ui_cursors.normal ? ui_cursors.normal : LoadCursorW(nullptr, IDC_ARROW));
    // Done after WM_INITMENU, which may have brought new records. The entry holds the system menu
    // only while tracking runs.
    for (MenuItemRecord* it = rec.items.first; it; it = it->next)
        if (it->type & MENU_BAR_EXTRA_TYPE) it->submenu = win_system_menu(w);

    // The owner may change or replace the bar on WM_INITMENU: the item to
    // start with is looked up only now, in the items as they are.
    MenuItemRecord* start = nullptr;
    bool hidden = false;
    if (by_key) {
        const u32 key = char_upper((u32)(key_or_point & 0xFFFF));
        start = mnemonic_item(&rec, key, &hidden);
    } else if ((command & 0xF) == HTSYSMENU) {
        for (MenuItemRecord* it = rec.items.first; it; it = it->next)
            if (it->type & MENU_BAR_EXTRA_TYPE) start = it;
    } else {
        start = item_at_screen(&rec, POINT{(i16)LOWORD(key_or_point), (i16)HIWORD(key_or_point)});
        // When no item lies under the point, the item the frame already tracks is taken by its
        // code.
        if (!start && (info->nc_track & 0xFF) == NC_PART_MENU_BAR)
            start = menu_bar_item(bar, (i16)(info->nc_track >> 16));
    }

    if (loop.ending) {
        // The bar was replaced: the tracking lets go without opening.
    } else if (start) {
        // Opened from the keyboard, the menu starts with its first item selected; opened with the
        // mouse, it does not.
        bar_select(&rec, start, true, by_key);
        if (hidden && rec.open_window) SendMessageW(rec.open_window, WM_KEYDOWN, char_upper((u32)key_or_point), 0);
    } else {
        bar_select(&rec, first_item(&rec), false, false);
    }
    menu_popup_loop(w, w, &loop, by_key);

    // The window may have gone while the loop ran.
    menu_submenu_close(&rec);
    for (MenuItemRecord* it = rec.items.first; it; it = it->next)
        if (it->type & MENU_BAR_EXTRA_TYPE) it->submenu = nullptr;
    // The record is fetched anew because the old pointer may be dead, and the bar is read from it
    // again since it may have been replaced or freed.
    if ((info = win_info(w)) != nullptr) {
        nc_track_set(info, 0, 0, 0);
        info->filter = info->loop_filter_save ? info->loop_filter_save : win_input_filter;
        info->loop_filter_save = nullptr;
        if (auto* b = (MenuBarElement*)info->menu_bar) b->track = nullptr;
        RemovePropW(w, MENU_PROPERTY);
        if (old_focus != w && old_focus && IsWindow(old_focus)) SetFocus(old_focus);
        win_update(GetAncestor(w, GA_ROOT));
        win_flush();
        SendMessageW(w, WM_EXITMENULOOP, FALSE, 0);
    }
    // Posted last, so that the command is handled after the filter, the focus and the menu state
    // are restored. A result_id of 0 means nothing was chosen.
    if (loop.result_id && IsWindow(w)) PostMessageW(w, loop.result_message, loop.result_id, 0);
}
