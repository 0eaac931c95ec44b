// Popup menu windows, the menu loop and context menus.
#include "toolkit/menupopup.h"

#include "toolkit/menubar.h"
#include "toolkit/menupopup_int.h"

#include "foundation/mem.h"
#include "toolkit/layout.h"
#include "toolkit/skin.h"
#include "toolkit/surface.h"
#include "toolkit/ui.h"
#include "toolkit/uictx.h"
#include "toolkit/win.h"
#include "toolkit/winproc.h"

namespace {

// Popup, WS_DLGFRAME, menu-window frame, inner border, user data.
constexpr u32 popup_style = 0x80403020u;
// A child (style 0x40000020: WS_CHILD, user data) that holds the capture.
constexpr u32 loop_window_style = 0x40000020u;

bool is_separator(const MenuItemRecord* it) { return (it->type & MFT_SEPARATOR) != 0; }

// Marks just this item's rectangle, without erasing, as the paint covers it with a finished strip.
// A null item or a record with no window yet is a no-op, so callers may pass an empty selection.
void repaint_item(const MenuRecord* rec, const MenuItemRecord* it)
{
    if (!it || !rec->window) return;
    const RECT r = {it->rect.left, it->rect.top, it->rect.right, it->rect.bottom};
    InvalidateRect(rec->window, &r, FALSE);
}

// Right and bottom edges are exclusive, so of two items stacked at 0..22 and 22..28 the point y =
// 22 belongs to the second. Separators are found too; menu_choose is what refuses them.
MenuItemRecord* item_at(const MenuRecord* rec, i32 x, i32 y)
{
    for (MenuItemRecord* it = rec->items.first; it; it = it->next)
        if (x >= it->rect.left && x < it->rect.right && y >= it->rect.top && y < it->rect.bottom) return it;
    return nullptr;
}

bool not_separator(const MenuItemRecord* it) { return !is_separator(it); }

MenuItemRecord* step_item(const MenuRecord* rec, bool forward) { return menu_step_item(rec, forward, not_separator); }

// Where a submenu opens: a popup's item on the screen, or a bar item (inset
// by the bar's piece 4 unless it is the window-menu item, which without a
// place of its own in the bar opens under the caption's system button).
RECT submenu_anchor(const MenuRecord* rec, const MenuItemRecord* it)
{
    if (rec->depth > 0) {
        POINT tl = {it->rect.left, it->rect.top}, br = {it->rect.right, it->rect.bottom};
        ClientToScreen(rec->window, &tl);
        ClientToScreen(rec->window, &br);
        return RECT{tl.x, tl.y, br.x, br.y};
    }
    RECT wr{};
    // Item and bar rectangles are kept in window coordinates, so the way to the screen is the
    // window rectangle's corner, not ClientToScreen.
    GetWindowRect(rec->window, &wr);
    Rect r = it->rect;
    const bool window_item = it->type & MENU_BAR_EXTRA_TYPE;
    if (!window_item) {
        Rect inset;
        // When the skin has no such piece the item's whole rectangle stays the anchor.
        if (skin_piece_rect(rec->part, MENU_BAR_PIECE_ITEM, &r, &inset)) r = inset;
        r = Rect{r.left + rec->bar_rect.left, r.top + rec->bar_rect.top, r.right + rec->bar_rect.left,
                 r.bottom + rec->bar_rect.top};
    } else {
        const WININFO* info = win_info(rec->window);
        const Rect sys = info ? info->frame.system_button : Rect{};
        // Without a system button the anchor is the bar's left edge with no width, so the popup
        // opens below the bar, starting at its left end.
        r = sys.right > sys.left ? sys
                                 : Rect{rec->bar_rect.left, rec->bar_rect.top, rec->bar_rect.left, rec->bar_rect.bottom};
    }
    return RECT{wr.left + r.left, wr.top + r.top, wr.left + r.right, wr.top + r.bottom};
}

} // namespace

MenuRecord* menu_record(HWND w) { return (MenuRecord*)GetPropW(w, MENU_PROPERTY); }

// Walks in a ring from the selection: past the last item it goes on at the first, and back again
// the other way. With items A, separator, B and B selected, forward gives A. When the walk comes
// round without a hit the selection is returned unchanged; an empty list gives null.
MenuItemRecord* menu_step_item(const MenuRecord* rec, bool forward, bool (*selectable)(const MenuItemRecord*))
{
    MenuItemRecord* start = rec->selected;
    MenuItemRecord* it = start;
    for (;;) {
        if (forward) it = it && it->next ? it->next : rec->items.first;
        else it = it && it->prev ? it->prev : rec->items.last;
        if (!it || it == start) return start;
        if (selectable(it)) return it;
        if (!start) start = it; // a menu of nothing selectable ends the walk
    }
}

// The posted message wakes GetMessageW in menu_popup_loop, which blocks otherwise. The ending flag
// keeps it to one post per loop, so a command followed by a lost capture does not leave a second
// break in the queue.
void menu_loop_end(MenuLoop* loop)
{
    if (loop->ending) return;
    loop->ending = 1;
    PostMessageW(loop->owner, WMX_NCLOOP_BREAK, 0, 0);
}

// Moves the highlight only; submenus are left as they are until the delay timer, a key or a click
// deals with them. The early return spares a repaint on each mouse move within one item.
void menu_select(MenuRecord* rec, MenuItemRecord* it)
{
    if (rec->selected == it) return;
    repaint_item(rec, rec->selected);
    rec->selected = it;
    repaint_item(rec, it);
}

void menu_submenu_close(MenuRecord* rec)
{
    if (!rec->open_window) return;
    HWND w = rec->open_window;
    // The fields are cleared before the window goes, because DestroyWindow runs the child's
    // WM_DESTROY at once and that calls out to the owner. Code entered from there must not find a
    // dying window. The child closes its own submenu the same way, so a whole chain falls with one
    // call.
    rec->open_window = nullptr;
    rec->open_submenu = nullptr;
    DestroyWindow(w);
}

void menu_submenu_open(MenuRecord* rec, bool select_first)
{
    // The old submenu is closed before anything is checked, so calling this with a plain item or
    // no selection is also the way to close what is open.
    menu_submenu_close(rec);
    MenuItemRecord* it = rec->selected;
    // A disabled menu is shown hot but never opened: its commands stay out
    // of reach, on the bar as in a popup.
    if (!it || !it->submenu || (it->state & (MFS_DISABLED | MFS_GRAYED))) return;
    MenuLoop* loop = rec->loop;
    const RECT anchor = submenu_anchor(rec, it);
    const bool window_item = rec->depth == 0 && (it->type & MENU_BAR_EXTRA_TYPE);
    // The bar's chevron shows the bar's own items from its first hidden one.
    const i32 first = rec->depth == 0 && it->submenu == rec->menu ? it->position : 0;
    // The owner may fill or change the submenu in this message, so it comes before
    // menu_popup_create counts the items. A high word of 1 tells the owner that it is the window
    // menu.
    SendMessageW(loop->owner, WM_INITMENUPOPUP, (WPARAM)it->submenu, window_item ? 0x10000 : it->code - 2);
    // The owner may have ended the loop or replaced the items (a bar laid
    // out anew frees its items): then nothing opens.
    if (loop->ending || rec->selected != it) return;
    // Commands below the window-menu item become WM_SYSCOMMAND, and deeper submenus inherit the
    // message from their parent record. A bar item's popup goes below it, a popup item's to its
    // right with the tops level.
    HWND sub = menu_popup_create(loop->owner, loop, window_item ? WM_SYSCOMMAND : rec->message, rec->depth + 1,
                                 &anchor, rec->depth == 0 ? 0 : MENU_PLACE_RIGHT | MENU_PLACE_TOP, it->submenu, first);
    if (!sub) return;
    // A top-level popup has no parent menu: its Left and Esc go to the bar.
    menu_record(sub)->parent_window = rec->depth > 0 ? rec->window : nullptr;
    rec->open_window = sub;
    rec->open_submenu = it->submenu;
    // Selecting before the window is shown lets the first paint carry the highlight.
    if (select_first) SendMessageW(sub, WMX_MENU_SELMITEM, 0, 0);
    ShowWindow(sub, SW_SHOWNOACTIVATE);
    UpdateWindow(sub);
    win_flush();
}

// The first choice wins: once result_id is set, later calls do nothing. Submenu items are refused
// here, which lets callers open a submenu and then call this without a test of their own. An id of
// 0 ends the loop but counts as no command.
void menu_choose(MenuRecord* rec)
{
    MenuLoop* loop = rec->loop;
    const MenuItemRecord* it = rec->selected;
    if (loop->result_id || !it || it->submenu || is_separator(it) || (it->state & (MFS_DISABLED | MFS_GRAYED)))
        return;
    loop->result_message = rec->message;
    loop->result_id = it->id;
    menu_loop_end(loop);
}

namespace {

// SetTimer with an id already running replaces that timer, so the delay counts from the latest
// mouse move and a pointer sweeping over items opens nothing on its way.
void restart_timer(const MenuRecord* rec) { SetTimer(rec->window, MENU_SUBMENU_TIMER, MENU_SUBMENU_DELAY, nullptr); }

// Each item in the update area is drawn at the origin of one shared scratch strip and copied to
// its place before the next reuses the strip. The look reads the left button at paint time, so a
// press or release needs a repaint to show.
void popup_paint(HWND w, const MenuRecord* rec)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    Surface* strip = surface_scratch_horizontal();
    if (dc && strip) {
        const MenuPopupLook look = {rec->part, rec->font, rec->selected, rec->label_width, rec->accel_width,
                                    (u8)(GetKeyState(VK_LBUTTON) < 0)};
        for (const MenuItemRecord* it = rec->items.first; it; it = it->next) {
            if (it->rect.bottom <= ps.rcPaint.top || it->rect.top >= ps.rcPaint.bottom) continue;
            menu_popup_item_draw(strip, &look, it);
            const Rect to = it->rect;
            surface_blit_to_dc(dc, &to, strip, 0, 0);
        }
    }
    // Runs even when there was nothing to draw on: without EndPaint the update region stays and
    // WM_PAINT keeps coming.
    EndPaint(w, &ps);
}

void popup_key(MenuRecord* rec, UINT m, WPARAM key, LPARAM lp)
{
    // Keys enter at the top popup and are handed down the chain of open windows, so the deepest
    // open one acts on them.
    if (rec->open_window) {
        SendMessageW(rec->open_window, m, key, lp);
        return;
    }
    MenuLoop* loop = rec->loop;
    switch (key) {
    case VK_MENU:
        if (loop->menu_bar_window) menu_loop_end(loop);
        return;
    case VK_LEFT:
        // Depth 1 is a top-level popup, where Left means the previous menu of the bar; deeper down
        // it closes this popup through its parent. The message is posted, not sent, since closing
        // destroys this window and frees rec while this function still uses it.
        if (rec->depth < 2) {
            if (loop->menu_bar_window) PostMessageW(loop->menu_bar_window, WMX_MENU_PREV, 0, 0);
        } else {
            PostMessageW(rec->parent_window, WMX_MENU_CLOSECHILD, 0, 0);
        }
        return;
    case VK_ESCAPE:
        // In a context menu the top popup has no parent, so the owner gets the message and
        // context_filter ends the loop.
        PostMessageW(rec->parent_window ? rec->parent_window : loop->owner, WMX_MENU_CLOSECHILD, 0, 0);
        return;
    case VK_UP:
    case VK_DOWN:
        menu_select(rec, step_item(rec, key == VK_DOWN));
        return;
    case VK_RIGHT:
        if (rec->selected && rec->selected->submenu) menu_submenu_open(rec, true);
        else if (loop->menu_bar_window) PostMessageW(loop->menu_bar_window, WMX_MENU_NEXT, 0, 0);
        return;
    case VK_RETURN: break;
    default: {
        // Virtual key codes of digits and letters equal their upper-case characters, so the key
        // can be compared with the mnemonic directly.
        if (!((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z'))) return;
        // The first item in list order wins; a later one with the same mnemonic is not reached by
        // its letter.
        MenuItemRecord* it = rec->items.first;
        while (it && it->mnemonic != key) it = it->next;
        if (!it) return;
        menu_select(rec, it);
        break;
    }
    }
    // Shared end for Return and mnemonics: an item with a submenu opens it, with its first item
    // selected, and menu_choose then ignores it; a plain item is chosen.
    if (rec->selected && rec->selected->submenu && rec->open_submenu != rec->selected->submenu)
        menu_submenu_open(rec, true);
    menu_choose(rec);
}

void popup_mouse_move(MenuRecord* rec, i32 x, i32 y)
{
    menu_select(rec, item_at(rec, x, y));
    restart_timer(rec);
    // Up the parents: each selects the item whose submenu holds the path.
    HMENU child_menu = rec->menu;
    // Suppose the submenu of A is open and the pointer crosses item B on its way there. B is then
    // selected in the parent with the timer running. Selecting A again here makes that timer find
    // its submenu already open and leave it alone.
    for (HWND p = rec->parent_window; p;) {
        MenuRecord* pr = menu_record(p);
        if (!pr) break;
        for (MenuItemRecord* it = pr->items.first; it; it = it->next)
            if (it->submenu == child_menu) menu_select(pr, it);
        child_menu = pr->menu;
        p = pr->parent_window;
    }
    MenuLoop* loop = rec->loop;
    HWND hot = loop->hot_menu_window;
    // A popup off the direct path loses its highlight, and its restarted timer then closes any
    // submenu it still has open. The parent is spared because its selection was just set to the
    // path.
    if (hot && hot != rec->window && hot != rec->parent_window) {
        if (MenuRecord* hr = menu_record(hot)) {
            menu_select(hr, nullptr);
            restart_timer(hr);
        }
    }
    loop->hot_menu_window = rec->window;
}

LRESULT popup_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void* data)
{
    auto* rec = (MenuRecord*)data;
    if (!rec) return win_default_proc(w, m, wp, lp);
    switch (m) {
    case WM_NCCREATE:
        // From here menu_record finds the popup by its window, which menu_popup_create's callers
        // rely on as soon as it returns.
        SetPropW(w, MENU_PROPERTY, rec);
        rec->window = w;
        break;
    // The last message of the window, and the place where the record dies. The loop's hot window
    // is cleared so that no later mouse move looks it up, and the user data is nulled so that the
    // null test above catches anything still to come.
    case WM_NCDESTROY:
        RemovePropW(w, MENU_PROPERTY);
        if (rec->loop && rec->loop->hot_menu_window == w) rec->loop->hot_menu_window = nullptr;
        menu_items_free(&rec->items);
        mem_free(rec);
        win_set_user_data(w, nullptr);
        return win_default_proc(w, m, wp, lp);
    case WM_DESTROY:
        // The submenu goes first, so the owner gets WM_UNINITMENUPOPUP for the innermost menu
        // before the outer ones. The bit in the high word is MF_SYSMENU, the mark of the window
        // menu in this message.
        menu_submenu_close(rec);
        SendMessageW(rec->loop->owner, WM_UNINITMENUPOPUP, (WPARAM)rec->menu,
                     rec->message == WM_SYSCOMMAND ? 0x20000000 : 0);
        return 0;
    case WM_PAINT: popup_paint(w, rec); return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: popup_key(rec, m, wp, lp); return 0;
    case WM_TIMER:
        if (wp != MENU_SUBMENU_TIMER) break;
        KillTimer(w, MENU_SUBMENU_TIMER);
        // With nothing selected the call merely closes the open submenu. A plain item with no
        // submenu open compares null with null and does nothing.
        if (!rec->selected || rec->open_submenu != rec->selected->submenu) menu_submenu_open(rec, false);
        return 0;
    case WM_MOUSEMOVE: popup_mouse_move(rec, (i16)LOWORD(lp), (i16)HIWORD(lp)); return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        // The drawing depends on the button state, which has just changed. A click also opens a
        // submenu without the delay, but only the release chooses a command, so a press can still
        // be dragged to another item.
        repaint_item(rec, rec->selected);
        if (rec->selected && rec->selected->submenu && rec->open_submenu != rec->selected->submenu)
            menu_submenu_open(rec, false);
        if (m == WM_LBUTTONUP) menu_choose(rec);
        return 0;
    case WMX_MENU_GETMITEM: return (LRESULT)item_at(rec, (i16)LOWORD(lp), (i16)HIWORD(lp));
    case WMX_MENU_SELMITEM:
        // A fresh popup has no selection, so the step starts at the leading separator and goes on
        // to the first item that is not one.
        menu_select(rec, rec->items.first && is_separator(rec->items.first) ? step_item(rec, true) : rec->items.first);
        return 0;
    case WMX_MENU_CLOSECHILD: menu_submenu_close(rec); return 0;
    }
    return win_default_proc(w, m, wp, lp);
}

// The loop window gets the captured mouse.
void loop_mouse(MenuLoop* loop, HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    // The capture reports points far outside this empty window, left of or above it too, so the
    // halves must be sign-extended: 0xFFF6 is -10, not 65526.
    POINT p = {(i16)LOWORD(lp), (i16)HIWORD(lp)};
    ClientToScreen(w, &p);
    const bool down = m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN;
    if (loop->anchor_pressed) {
        // On the bar a press closes its open menu and the release ends the
        // loop; without a bar a press ends it. A left press on a title of
        // the bar while none of its menus is open (Esc closed it) opens that
        // title's menu, as the press that started the loop did; past the
        // titles it leaves the bar, as it would with a menu open.
        const MenuRecord* bar = loop->menu_bar_window ? menu_record(loop->menu_bar_window) : nullptr;
        POINT c = p;
        if (bar) ScreenToClient(loop->menu_bar_window, &c);
        if (m == WM_LBUTTONDOWN && bar && !bar->open_window &&
            SendMessageW(loop->menu_bar_window, WMX_MENU_GETMITEM, 0, MAKELPARAM(c.x, c.y))) {
            // Cleared before the press is passed on, so the moves that follow reach the newly
            // opened menu instead of ending in this branch.
            loop->anchor_pressed = 0;
            SendMessageW(loop->menu_bar_window, m, wp, MAKELPARAM(c.x, c.y));
            return;
        }
        if (loop->menu_bar_window) {
            if (down) SendMessageW(loop->menu_bar_window, WMX_MENU_CLOSECHILD, 0, 0);
            else if (m != WM_MOUSEMOVE) menu_loop_end(loop);
        } else if (down) {
            menu_loop_end(loop);
        }
        return;
    }
    HWND at = WindowFromPoint(p);
    if (at && menu_record(at)) {
        ScreenToClient(at, &p);
        // The capture keeps mouse input from the popups, so it is passed on here in the target's
        // client coordinates, shifted into the framework's own message range.
        SendMessageW(at, m + WMX_MOUSE_OFFSET, wp, MAKELPARAM(p.x, p.y));
        return;
    }
    if (loop->hot_menu_window) {
        if (MenuRecord* hr = menu_record(loop->hot_menu_window)) menu_select(hr, nullptr);
        loop->hot_menu_window = nullptr;
    }
}

LRESULT loop_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void* data)
{
    auto* loop = (MenuLoop*)data;
    if (!loop) return win_default_proc(w, m, wp, lp);
    switch (m) {
    case WM_MOUSEMOVE: {
        POINT p = {(i16)LOWORD(lp), (i16)HIWORD(lp)};
        ClientToScreen(w, &p);
        const WinPoint here = win_point(p.x, p.y);
        // Windows also reports a move when a window appears under a resting pointer. After a key
        // at (300,200) such a move to (300,200) is dropped and the keyboard selection stays;
        // (301,200) is real, clears the flag and goes through.
        if (loop->ignore_same_point && here == loop->last_cursor) return 0;
        loop->ignore_same_point = 0;
        loop->last_cursor = here;
        loop_mouse(loop, w, m, wp, lp);
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: loop_mouse(loop, w, m, wp, lp); return 0;
    case WM_CAPTURECHANGED: menu_loop_end(loop); return 0;
    }
    return win_default_proc(w, m, wp, lp);
}

bool is_key_message(UINT m) { return m == WM_KEYDOWN || m == WM_KEYUP || m == WM_SYSKEYDOWN || m == WM_SYSKEYUP; }

// The owner's filter during a context menu.
LRESULT context_filter(WININFO* info, HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    auto* loop = (MenuLoop*)GetPropW(w, MENU_CONTEXT_PROPERTY);
    if (loop) {
        // Keys that reach the owner go to the top popup, and are swallowed while there is none
        // yet.
        if (is_key_message(m)) return loop->top_popup ? SendMessageW(loop->top_popup, m, wp, lp) : 0;
        if (m == WMX_MENU_CLOSECHILD) {
            menu_loop_end(loop);
            return 0;
        }
        // Swallowed so that the owner neither closes nor acts on input while its menu is up. The
        // client range starts at WM_LBUTTONDOWN, so WM_MOUSEMOVE still passes.
        if (m == WM_CLOSE || (m >= WM_NCMOUSEMOVE && m <= WM_NCMBUTTONDBLCLK) || m == WM_CHAR || m == WM_SYSCHAR ||
            m == WM_SYSCOMMAND || (m >= WM_LBUTTONDOWN && m <= WM_MBUTTONDBLCLK))
            return 0;
    }
    MessageFilter saved = info->menu_filter_save ? info->menu_filter_save : win_input_filter;
    return saved(info, w, m, wp, lp);
}

} // namespace

// On each axis the popup takes its preferred side and switches only if it would overflow there and
// the other side has more room. Anchor at x = 1800, width 200, work area 0 to 1920: 2000 is past
// 1920 and 1800 to the left beats 120 to the right, so x becomes 1800 - 200 = 1600.
POINT menu_popup_position(const RECT* anchor, i32 g, i32 h, const RECT* work, u32 placement)
{
    const i32 A = anchor->left, C = anchor->top, B = anchor->right, D = anchor->bottom;
    const i32 v = work->left, u = work->top, t = work->right, wb = work->bottom;
    const bool right = placement & MENU_PLACE_RIGHT, left = placement & MENU_PLACE_LEFT;
    const bool top = placement & MENU_PLACE_TOP, above = placement & MENU_PLACE_ABOVE;
    i32 x, y;
    if (right && !left) x = B + g > t && A - v > t - B ? A - g : B;
    else if (right) x = B - g < v && B - v < t - A ? A : B - g;
    else if (left) x = A - g < v && A - v < t - B ? B : A - g;
    else x = A + g > t && B - v > t - A ? B - g : A;
    // The left limit is applied last, so a popup wider than the work area starts at its left edge.
    if (x > t - g) x = t - g;
    if (x < v) x = v;
    if (top && !above) y = C + h > wb && D - u > wb - C ? D - h : C;
    else if (top) y = C - h < u && C - u < wb - D ? D : C - h;
    else if (above) y = D - h < u && D - u < wb - C ? D : D - h;
    else y = D + h > wb && C - u > wb - D ? C - h : D;
    return POINT{x, y};
}

HWND menu_popup_create(HWND owner, MenuLoop* loop, u32 message, i32 depth, const RECT* anchor, u32 placement,
                       HMENU menu, i32 first_position)
{
    const int count = menu ? GetMenuItemCount(menu) : 0;
    // Also covers the -1 that GetMenuItemCount returns for an invalid handle.
    if (count <= first_position) return nullptr;
    UiContext* ui = win_ui_context(owner);
    const SkinPart* part = ui ? skin_part(ui, MENU_PART_POPUP) : nullptr;
    if (!part) return nullptr;
    auto* rec = (MenuRecord*)mem_alloc_zero(sizeof(MenuRecord));
    if (!rec) return nullptr;
    rec->part = part;
    rec->font = ui->fonts[0];
    rec->owner = owner;
    rec->menu = menu;
    rec->loop = loop;
    rec->message = message;
    rec->depth = depth;
    rec->first_position = first_position;
    const i32 item_h = skin_part_value(part, MENU_POPUP_ITEM_HEIGHT);
    const i32 separator_h = skin_part_value(part, MENU_POPUP_SEPARATOR_HEIGHT);
    i32 y = 0;
    for (int i = first_position; i < count; i++) {
        MenuItemRecord* it = menu_item_record_at(rec->font, menu, i);
        if (!it) continue;
        // An item without text takes the separator's height. Items stack without gaps: heights 22,
        // 6 and 22 give 0..22, 22..28 and 28..50.
        const i32 h = is_separator(it) || !it->label || !it->label[0] ? separator_h : item_h;
        it->rect = Rect{0, y, 0, y + h};
        y += h;
        if (it->label_width > rec->label_width) rec->label_width = it->label_width;
        if (it->accel_width > rec->accel_width) rec->accel_width = it->accel_width;
        menu_items_append(&rec->items, it);
    }
    if (!rec->items.first) {
        mem_free(rec);
        return nullptr;
    }
    rec->total_height = y;
    const MenuPopupLook look = {part, rec->font, nullptr, rec->label_width, rec->accel_width, 0};
    const i32 width = menu_popup_width(&look);
    // The width depends on the widest label and the widest accelerator of the whole menu, so the
    // right edges can be set only after all items were measured.
    for (MenuItemRecord* it = rec->items.first; it; it = it->next) it->rect.right = width;
    i32 fw = 0, fh = 0;
    layout_frame_size(popup_style, WS_EX_TOPMOST, ui, &fw, &fh);
    const i32 w = width + fw, h = y + fh;
    RECT work;
    if (owner) win_monitor_rects(owner, nullptr, &work);
    else win_monitor_rects(nullptr, nullptr, &work);
    const POINT at = menu_popup_position(anchor, w, h, &work, placement);
    HWND window = win_create(owner, popup_proc, rec, nullptr, popup_style, WS_EX_TOPMOST, at.x, at.y, w, h, nullptr, 0,
                             0, L"");
    if (!window) {
        // A record the window never took is still ours.
        if (!rec->window) {
            menu_items_free(&rec->items);
            mem_free(rec);
        }
        return nullptr;
    }
    if (WININFO* info = win_info(window)) info->frame_active = 1;
    return window;
}

bool win_normalize_click(MSG* msg, LPARAM extra_info)
{
    const UINT m = msg->message;
    const bool mouse = (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) || (m >= WM_NCMOUSEMOVE && m <= WM_NCXBUTTONDBLCLK) ||
                       (m >= WMX_NCMOUSEMOVE && m <= WMX_MBUTTONDBLCLK);
    const u32 extra = (u32)extra_info;
    // Both ends belong to the range, which covers all values of the low byte. The message is left
    // unchanged on this path.
    if (mouse && extra >= MENU_PEN_EXTRA_FIRST && extra <= MENU_PEN_EXTRA_LAST) return false;
    UINT client = 0;
    bool screen = false;
    switch (m) {
    case WM_NCLBUTTONDOWN: client = WM_LBUTTONDOWN, screen = true; break;
    case WM_NCRBUTTONDOWN: client = WM_RBUTTONDOWN, screen = true; break;
    case WM_NCMBUTTONDOWN: client = WM_MBUTTONDOWN, screen = true; break;
    case 0x0242: // WM_NCPOINTERDOWN
    case 0x0246: // WM_POINTERDOWN
        // Like the non-client messages, pointer messages carry screen coordinates, hence the
        // conversion below. The framework's client presses already have client coordinates and
        // just get their number shifted back.
        client = WM_LBUTTONDOWN, screen = true;
        break;
    case WMX_NCLBUTTONDOWN: client = WM_LBUTTONDOWN, screen = true; break;
    case WMX_NCRBUTTONDOWN: client = WM_RBUTTONDOWN, screen = true; break;
    case WMX_NCMBUTTONDOWN: client = WM_MBUTTONDOWN, screen = true; break;
    case WMX_LBUTTONDOWN:
    case WMX_RBUTTONDOWN:
    case WMX_MBUTTONDOWN: client = m - WMX_MOUSE_OFFSET; break;
    default: return true;
    }
    msg->message = client;
    if (screen && msg->hwnd) {
        POINT p = {(i16)LOWORD(msg->lParam), (i16)HIWORD(msg->lParam)};
        ScreenToClient(msg->hwnd, &p);
        msg->lParam = MAKELPARAM(p.x, p.y);
    }
    return true;
}

UINT win_press_point(const MSG& msg, POINT* at)
{
    // Works on a copy, as the loop still dispatches the message it was given.
    MSG press = msg;
    if (!win_normalize_click(&press, GetMessageExtraInfo())) return 0;
    UINT m = press.message;
    // Each double-click message is its press plus 2: 0x0203 becomes 0x0201, WM_LBUTTONDOWN.
    if (m == WM_LBUTTONDBLCLK || m == WM_RBUTTONDBLCLK || m == WM_MBUTTONDBLCLK) m -= 2;
    if (m != WM_LBUTTONDOWN && m != WM_RBUTTONDOWN && m != WM_MBUTTONDOWN) return 0;
    *at = POINT{(i16)LOWORD(press.lParam), (i16)HIWORD(press.lParam)};
    if (press.hwnd) ClientToScreen(press.hwnd, at);
    return m;
}

void menu_popup_loop(HWND owner, HWND key_target, MenuLoop* loop, bool ignore_first_move)
{
    // Has no size and shows nothing; it exists to hold the capture, so that loop_proc gets the
    // mouse wherever it is on the screen.
    HWND lw = win_create(owner, loop_proc, loop, nullptr, loop_window_style, WS_EX_NOPARENTNOTIFY, 0, 0, 0, 0, nullptr,
                         0, 0, nullptr);
    if (lw) {
        ShowWindow(lw, SW_SHOWNA);
        UpdateWindow(lw);
        win_flush();
        SetCapture(lw);
    }
    loop->ignore_same_point = ignore_first_move ? 1 : 0;
    // With the flag, a popup appearing under a resting pointer does not highlight an item until
    // the mouse really moves.
    loop->last_cursor = ignore_first_move ? win_cursor_pos() : 0;
    // Breaks for other windows belong to loops outside this one (a tracking
    // loop that lost its capture to the menu): they wait until it is over.
    MSG held[8];
    u32 others = 0;
    for (;;) {
        // An owner destroyed inside the loop took the loop's break along.
        if (!IsWindow(owner)) break;
        MSG msg;
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // GetMessageW has taken WM_QUIT out of the queue, so it is put back for the loop
            // outside.
            PostQuitMessage((int)msg.wParam);
            break;
        }
        if (got == -1) break;
        if (msg.message == WMX_NCLOOP_BREAK) {
            // A break for another window is held, up to eight of them; one more ends this loop as
            // well.
            if (!msg.hwnd || msg.hwnd == owner || others == NEV_COUNTOF(held)) break;
            held[others++] = msg;
            continue;
        }
        // A press outside the menus ends the loop (taken here, so it is the
        // message's own extra information that tells pen input apart).
        POINT p;
        const UINT press = win_press_point(msg, &p);
        if (press == WM_LBUTTONDOWN || press == WM_RBUTTONDOWN) {
            HWND at = win_from_point(win_point(p.x, p.y));
            const MenuRecord* at_menu = at ? menu_record(at) : nullptr;
            if (!at) break;
            // A press on the anchor only sets the flag and is still dispatched, so loop_mouse
            // decides what it does. Elsewhere a press must land on a popup, of depth 1 or more, to
            // keep the loop running.
            if (at == loop->owner && PtInRect(&loop->anchor, p)) loop->anchor_pressed = 1;
            else if (!at_menu || at_menu->depth < 1) break;
        }
        if (is_key_message(msg.message)) {
            // Keys go straight to key_target, whichever window has the focus. The pointer's place
            // is noted first, so that windows opened by the key cause no false mouse move.
            loop->last_cursor = win_point(msg.pt.x, msg.pt.y);
            loop->ignore_same_point = 1;
            SendMessageW(key_target, msg.message, msg.wParam, msg.lParam);
            continue;
        }
        if (msg.message == WM_CHAR || msg.message == WM_SYSCHAR) continue;
        DispatchMessageW(&msg);
    }
    // Must precede ReleaseCapture, which sends WM_CAPTURECHANGED at once: menu_loop_end then
    // returns early instead of posting a break that would end the next loop of this owner.
    loop->ending = 1;
    ReleaseCapture();
    if (lw) DestroyWindow(lw);
    for (u32 i = 0; i < others; i++) PostMessageW(held[i].hwnd, held[i].message, held[i].wParam, held[i].lParam);
}

int menu_context_run(HWND window, HMENU menu, const RECT* anchor, u32 flags, bool window_menu)
{
    WININFO* info = win_info(window);
    if (!info) return 0;
    SetCursor(ui_cursors.normal ? ui_cursors.normal : LoadCursorW(nullptr, IDC_ARROW));
    MenuLoop loop{};
    loop.owner = window;
    if (anchor) {
        loop.anchor = *anchor;
    } else {
        const WinPoint c = win_cursor_pos();
        loop.anchor = RECT{win_point_x(c), win_point_y(c), win_point_x(c), win_point_y(c)};
    }
    // The property points to a local variable, so on a surviving window it has to be removed
    // before this function returns, together with the filter that reads it.
    SetPropW(window, MENU_CONTEXT_PROPERTY, &loop);
    info->menu_filter_save = info->filter;
    info->filter = context_filter;
    // The owner hears of the menu before the popup is built and can still change its items. A menu
    // that yields no popup skips the loop but passes through the same clean-up, so WM_EXITMENULOOP
    // still follows.
    SendMessageW(window, WM_ENTERMENULOOP, TRUE, 0);
    SendMessageW(window, WM_INITMENU, (WPARAM)menu, 0);
    SendMessageW(window, WM_INITMENUPOPUP, (WPARAM)menu, window_menu ? 0x10000 : 0);
    const u32 message = window_menu ? WM_SYSCOMMAND : WM_COMMAND;
    HWND popup = menu_popup_create(window, &loop, message, 1, &loop.anchor, flags & MENU_PLACE_MASK, menu, 0);
    if (popup) {
        loop.top_popup = popup;
        ShowWindow(popup, SW_SHOWNOACTIVATE);
        UpdateWindow(popup);
        win_flush();
        menu_popup_loop(window, popup, &loop, true);
        DestroyWindow(popup);
    }
    // The window may have gone while the loop ran.
    if ((info = win_info(window)) != nullptr) {
        info->filter = info->menu_filter_save ? info->menu_filter_save : win_input_filter;
        info->menu_filter_save = nullptr;
        RemovePropW(window, MENU_CONTEXT_PROPERTY);
        win_update(GetAncestor(window, GA_ROOT));
        win_flush();
        SendMessageW(window, WM_EXITMENULOOP, TRUE, 0);
    }
    if (!loop.result_id) return 0;
    // Posted, so the command runs after the menu is gone and the filter is restored.
    // MENU_RETURN_ID does not stop the post; a caller that wants just the id passes MENU_NO_POST
    // as well.
    if (!(flags & MENU_NO_POST) && IsWindow(window))
        PostMessageW(window, loop.result_message, loop.result_id, 0);
    return flags & MENU_RETURN_ID ? (int)loop.result_id : 0;
}

int menu_track_popup(HWND window, HMENU menu, const POINT* point, u32 flags)
{
    POINT p;
    if (point) {
        p = *point;
    } else {
        const WinPoint c = win_cursor_pos();
        p = POINT{win_point_x(c), win_point_y(c)};
    }
    // An anchor without area contains no point for PtInRect, so no press counts as one on the
    // anchor.
    const RECT anchor = {p.x, p.y, p.x, p.y};
    return menu_context_run(window, menu, &anchor, flags, false);
}

void menu_window_menu_run(HWND window, const POINT* at)
{
    HMENU menu = win_system_menu(window);
    const WININFO* info = win_info(window);
    if (!menu || !info) return;
    RECT anchor;
    if (at) {
        anchor = RECT{at->x, at->y, at->x, at->y};
    } else {
        RECT wr{};
        GetWindowRect(window, &wr);
        const Rect& b = info->frame.system_button;
        // The button's rectangle is relative to the window and is moved to the screen. As the
        // anchor it also makes a press on the button close the open menu through loop_mouse.
        anchor = RECT{wr.left + b.left, wr.top + b.top, wr.left + b.right, wr.top + b.bottom};
    }
    menu_context_run(window, menu, &anchor, 0, true);
}
