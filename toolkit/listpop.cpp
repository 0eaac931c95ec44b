// The popup menu list: a temporary list control under an anchor rectangle,
// run by a private modal loop until an entry is chosen or the popup is
// cancelled. The owner hears of every highlighted entry so it can preview
// the choice.
#include <cwchar>

#include "foundation/wmx.h"
#include "toolkit/ctlparts.h"
#include "toolkit/listctl_int.h"
#include "toolkit/menupopup.h"
#include "toolkit/skin.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/win.h"
#include "toolkit/winframe.h"
#include "toolkit/winproc.h"
#include "toolkit/winutil.h"

using namespace listctl_detail;

namespace {

// Differs from outer_style only in bit 0x8. A change to one must be made in the other too, or the
// outer size computed from outer_style no longer fits the window.
constexpr u32 popup_style = 0x80202408u;
constexpr u32 outer_style = 0x80202400u; // the popup's frame, for its outer size
constexpr u32 part_menu_entry = 0x30013u;
constexpr u32 metric_separator_height = 0x80030012u;
constexpr u32 metric_entry_height = 0x8003000Au;
constexpr u32 text_format = 0x8024u; // single line, vertically centred, end ellipsis
const wchar_t no_name[] = L"<No Name>";

// Lives on the stack of listctl_popup_menu while the popup is open and reaches popup_callback as
// its data pointer. The callback stores the chosen entry in result, and the modal loop sets it
// back to null when the popup is cancelled.
struct PopupState {
    HWND owner;
    u32 flags;
    MenuListItem* result;
};

const wchar_t* entry_text(const UiContext* ui, const MenuListItem* e)
{
    // A null from either source becomes no_name, so callers can measure and draw the answer
    // without a null test.
    const wchar_t* t = (e->head.flags & LIST_ITEM_TEXTID) ? ui_text(ui, e->text_id) : e->text;
    return t ? t : no_name;
}

i32 text_width(Surface* s, const wchar_t* text, i32 length)
{
    if (length <= 0) return 0;
    Rect r{0, 0, 0, 0};
    surface_calc_text(s, text, length, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT, &r);
    return r.right - r.left;
}

// Heights, tab positions and the two column widths into the entries; the
// client size of the popup.
SIZE measure(UiContext* ui, ListItemList* items)
{
    // Without a scratch surface both column widths stay 0, but the height specs, tab positions and
    // total height are still worked out.
    Surface* s = surface_scratch_horizontal();
    if (s) surface_select_font(s, ui->fonts[0]);
    i32 label = 0, accel = 0, height = 0;
    for (auto* it = (ListItem*)items->first; it; it = it->next) {
        auto* e = (MenuListItem*)it;
        if (it->flags & LIST_ITEM_SEPARATOR) {
            it->height_spec = (i32)metric_separator_height;
            e->tab = 0;
        } else {
            it->height_spec = (i32)metric_entry_height;
            const wchar_t* t = entry_text(ui, e);
            const wchar_t* tab = wcschr(t, L'\t');
            // One past the tab, so 0 can mean "no tab". For "Open\tCtrl+O" the tab is at 4 and
            // e->tab is 5, the start of the accelerator; the label is measured over 4 characters
            // and the accelerator over 11 - 4 - 1 = 6.
            e->tab = tab ? (i32)(tab - t) + 1 : 0;
            const i32 n = (i32)wcslen(t);
            if (s) {
                const i32 lw = text_width(s, t, tab ? (i32)(tab - t) : n);
                const i32 aw = tab ? text_width(s, tab + 1, n - (i32)(tab - t) - 1) : 0;
                label = label > lw ? label : lw;
                accel = accel > aw ? accel : aw;
            }
        }
        height += skin_size(ui, (u32)it->height_spec);
    }
    // A second pass is needed because the widest label and accelerator are known only after the
    // first. Equal widths in every entry make the columns line up.
    for (auto* it = (ListItem*)items->first; it; it = it->next) {
        auto* e = (MenuListItem*)it;
        e->label_width = (u16)label;
        e->accel_width = (u16)accel;
    }
    // One spacing unit at each side, and one between the columns when there are accelerators. With
    // label 80, accel 40 and a unit of 4 the width is 132; without accelerators it is 88.
    return SIZE{label + accel + ui->spacing_unit * (accel ? 3 : 2), height};
}

void draw_entry(Surface* s, UiContext* ui, const ListDrawItem* d, const PopupState* p)
{
    auto* e = (MenuListItem*)d->item;
    const Rect cell{0, 0, d->width, d->height};
    surface_fill(s, &cell, skin_colour(ui, part_menu_entry, 0, 0));
    if (!e) return;
    if (e->head.flags & LIST_ITEM_SEPARATOR) {
        surface_fill_ltrb(s, 0, d->height / 2, d->width, d->height / 2 + 1, ui->colours[UI_COLOUR_SEPARATOR]);
        return;
    }
    const u32 bits = d->state & 7;
    // The current entry passes its three low bits on unchanged. Otherwise both low bits together
    // give 7, hot gives 6 and the rest 0; the draw call then adds 8, so those three become 15, 14
    // and 8.
    u32 state = (bits & LIST_DRAW_CURRENT) ? bits
                : (bits & 3) == 3                ? 7
                : (bits & LIST_DRAW_HOT)         ? 6
                                                 : 0;
    Rect inset{1, 1, d->width - 1, d->height - 1};
    if (SkinPart* part = skin_part(ui, part_menu_entry)) skin_piece_draw(s, &inset, part, 1, state | 8);
    const u32 colour = skin_colour(ui, CTL_PART_TEXT, 3, 0);
    const i32 u = ui->spacing_unit;
    Rect text{u, u, d->width - u, d->height - u};
    const wchar_t* t = entry_text(ui, e);
    static wchar_t label[1024];
    if (!e->tab) {
        surface_draw_string(s, &text, colour, text_format, t);
        return;
    }
    // The label is copied because the draw call takes a terminated string and the entry's text
    // runs on past the tab. The limit of 1023 leaves room for the terminator in the buffer of
    // 1024.
    const i32 n = e->tab - 1 < 1023 ? e->tab - 1 : 1023;
    wmemcpy(label, t, (size_t)n);
    label[n] = 0;
    Rect lr{text.left, text.top, text.left + e->label_width, text.bottom};
    surface_draw_string(s, &lr, colour, text_format, label);
    const wchar_t* accel = t + e->tab;
    Rect ar = (p->flags & MENU_POPUP_ACCEL_AFTER_LABEL)
                  ? Rect{lr.right + u, text.top, lr.right + u + e->accel_width, text.bottom}
                  : Rect{text.right - e->accel_width, text.top, text.right, text.bottom};
    surface_draw_string(s, &ar, colour, text_format, accel);
}

void hover_to_owner(const PopupState* p, i32 index, ListItem* item)
{
    SendMessageW(p->owner, CTLN_MENUHOVER, (WPARAM)index, (LPARAM)item);
}

i64 popup_callback(HWND w, i32, UINT code, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    auto* p = (PopupState*)data;
    switch (code) {
    case CTLN_DRAWITEM: draw_entry((Surface*)wp, ui, (const ListDrawItem*)lp, p); return 1;
    case CTLN_HOTCHANGED: {
        auto* hot = (const ListPosition*)wp;
        if (hot->item && selectable(hot->item)) hover_to_owner(p, hot->index, hot->item);
        return 0;
    }
    case CTLN_MOUSELEAVE: {
        // With the pointer gone, the owner is told of the current entry again, which replaces the
        // preview of the last highlighted one.
        ListControl* c = listctl_get(w);
        if (c) hover_to_owner(p, c->current.index, c->current.item);
        return 0;
    }
    case CTLN_ITEMRELEASE: {
        auto* ev = (const ListPosition*)wp;
        // The place can be the free slot past the last entry, so the index is tested as well. The
        // loop is ended by a posted message, which lets the list finish handling the button before
        // it is destroyed.
        if (ev->item && selectable(ev->item) && ev->index < listctl_count(w)) {
            p->result = (MenuListItem*)ev->item;
            PostMessageW(w, WMX_POPLOOP_BREAK, 0, 0);
        }
        return 0;
    }
    case CTLN_ITEMKEY: {
        i32 index = -1;
        MenuListItem* item = nullptr;
        if (listctl_menu_step(w, (u32)wp, &index, &item)) {
            // The result is stored at every step because Return and Space merely leave the loop.
            // Returning 0 keeps the list from also moving its current place for the same key.
            p->result = item;
            hover_to_owner(p, index, &item->head);
        }
        return 0;
    }
    }
    return 0;
}

bool is_key(UINT m) { return m >= WM_KEYFIRST && m <= WM_KEYLAST; }

// Clicks never activate the popup.
LRESULT no_activate_filter(WININFO* info, HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
    MessageFilter next = info->loop_filter_save;
    return next ? next(info, w, m, wp, lp) : win_input_filter(info, w, m, wp, lp);
}

i32 initial_index(ListItemList* items, i32 value, u32 flags)
{
    // The index is handed on unchecked; listctl_select turns one past the end into -1. In the
    // search by value, the first selectable entry wins among duplicates.
    if (flags & MENU_POPUP_BY_INDEX) return value;
    i32 i = 0;
    for (auto* it = (ListItem*)items->first; it; it = it->next, i++)
        if (selectable(it) && ((MenuListItem*)it)->value == value) return i;
    return -1;
}

} // namespace

void listctl_popup_place(const RECT* a, const RECT* mon, i32 width, i32 height, RECT* out)
{
    const i32 right = a->right;
    i32 left = a->left;
    // The popup keeps the anchor's right edge and grows to the left. An anchor from 100 to 200
    // with a width of 150 gives a left edge of 50; an anchor wider than the popup sets the width
    // itself.
    if (right - left < width) left = right - width;
    const i32 below = mon->bottom - a->bottom > 0 ? mon->bottom - a->bottom : 0;
    const i32 above = a->top - mon->top > 0 ? a->top - mon->top : 0;
    // Both conditions must hold to open upwards. With 800 above, a height of 200 and 60 below, the
    // popup stays below and is cut to 60, since 60 is not less than 800 / 16 = 50.
    if (below < height && below < above / 16) {
        const i32 h = height < above ? height : above;
        *out = RECT{left, a->top - h, right, a->top};
    } else {
        const i32 h = height < below ? height : below;
        *out = RECT{left, a->bottom, right, a->bottom + h};
    }
    if (out->right > mon->right) {
        const i32 d = out->right - mon->right;
        out->left -= d;
        out->right -= d;
    }
    // Tested after the right edge, so a popup wider than the monitor ends up aligned with the
    // monitor's left edge.
    if (out->left < mon->left) {
        const i32 d = mon->left - out->left;
        out->left += d;
        out->right += d;
    }
}

MenuListItem* listctl_popup_menu(HWND owner, ListItemList* items, const RECT* anchor, i32 value, u32 flags)
{
    if (!win_info(owner) || !items || !anchor) return nullptr;
    HWND focus = GetFocus();
    ReleaseCapture();
    HWND root = GetAncestor(owner, GA_ROOT);
    win_block_input(root, true);
    UiContext* ui = win_ui_context(owner);
    // Must come before the window is created and given the entries: it fills in their height specs
    // and column widths as well as answering the client size.
    const SIZE client = measure(ui, items);
    const i32 start = initial_index(items, value, flags);
    SIZE outer = client;
    win_calc_window_size(&outer, outer_style, WS_EX_TOPMOST, false, ui);
    RECT monitor, work, placed;
    win_monitor_rects(root, &monitor, &work);
    listctl_popup_place(anchor, &monitor, outer.cx, outer.cy, &placed);
    PopupState state{owner, flags, nullptr};
    HWND w = listctl_create(root, popup_callback, &state, popup_style, WS_EX_TOPMOST,
                            LIST_FLAG_HOVERNOTIFY | LIST_FLAG_VARHEIGHT, placed.left, placed.top,
                            placed.right - placed.left, placed.bottom - placed.top, 0);
    if (!w) {
        win_block_input(root, false);
        return nullptr;
    }
    listctl_set_item_list(w, items);
    listctl_select(w, start, false, 25);
    control_set_popup_state(owner, 3);
    WININFO* info = win_info(w);
    // The window is shown without being activated, so the active and focused states are set by
    // hand.
    info->frame_active = 1;
    info->has_focus = 1;
    ShowWindow(w, SW_SHOWNA);
    UpdateWindow(w);
    // The former filter must be saved before it is replaced, because no_activate_filter passes the
    // other messages on to it.
    info->loop_filter_save = info->filter;
    info->filter = no_activate_filter;
    SendMessageW(root, WMX_ENTERPOPLOOP, 0, 0);
    bool swallow = false;
    for (;;) {
        // The popup went with its root (the owner's window was closed).
        if (!IsWindow(w)) {
            state.result = nullptr;
            break;
        }
        MSG msg;
        // The message is only looked at here. A Tab or a press outside the popup leaves the loop
        // while still queued, so it is handled after the popup has closed.
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            WaitMessage();
            continue;
        }
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB) {
            state.result = nullptr;
            break;
        }
        POINT at;
        if (win_press_point(msg, &at)) {
            RECT pr;
            GetWindowRect(w, &pr);
            if (!PtInRect(&pr, at)) {
                state.result = nullptr;
                swallow = PtInRect(anchor, at) != FALSE;
                break;
            }
        }
        const BOOL got = win_get_message(&msg);
        if (got <= 0) {
            // WM_QUIT was taken out of the queue here, so it is posted again with its exit code
            // for the outer message loop.
            if (got == 0) PostQuitMessage((int)msg.wParam);
            state.result = nullptr;
            break;
        }
        if (msg.message == WM_SYSKEYDOWN || msg.message == WM_SYSKEYUP || msg.message == WM_SYSCHAR ||
            msg.message == WM_SYSCOMMAND)
            continue;
        if (msg.message == WM_KEYDOWN) {
            if (msg.wParam == VK_RETURN || msg.wParam == VK_SPACE) break;
            if (msg.wParam == VK_ESCAPE) {
                state.result = nullptr;
                break;
            }
        }
        if (msg.message == WMX_ABORTPOPUP) {
            win_abort_popups();
            state.result = nullptr;
            break;
        }
        if (msg.message == WMX_POPLOOP_BREAK) break;
        // The popup never takes the activation, so the keys reach it here.
        if (is_key(msg.message)) msg.hwnd = w;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // The window may already be gone with its root, and info belongs to it, so neither is touched
    // unless the window still exists.
    if (IsWindow(w)) {
        info->filter = info->loop_filter_save;
        info->loop_filter_save = nullptr;
        DestroyWindow(w);
    }
    SendMessageW(root, WMX_EXITPOPLOOP, 0, 0);
    control_set_popup_state(owner, 1);
    if (swallow) win_capture_loop(owner);
    win_block_input(root, false);
    control_set_popup_state(owner, 0);
    if (focus && IsWindow(focus)) SetFocus(focus);
    return state.result;
}

bool listctl_menu_step(HWND window, u32 key, i32* index, MenuListItem** item)
{
    ListControl* c = listctl_get(window);
    if (!c || !c->list) return false;
    if (key != VK_HOME && key != VK_END && key != VK_UP && key != VK_DOWN) return false;
    // This refers to a place inside the control, so hot must not be cleared until the search below
    // is over.
    const ListPosition& from = c->hot.index >= 0 ? c->hot : c->current;
    ListItem* at = from.item;
    if (from.index >= 0 && !at) {
        ListItem* it = item_at(c, from.index);
        if (selectable(it)) at = it;
    }
    auto* first = (ListItem*)c->list->first;
    auto* last = (ListItem*)c->list->last;
    ListItem* to = nullptr;
    if (key == VK_HOME || key == VK_END) {
        to = key == VK_HOME ? first : last;
        // Home and End try just the outermost entry. If that is a separator the step fails and
        // nothing moves.
        if (!selectable(to)) return false;
    } else {
        const bool up = key == VK_UP;
        ListItem* it = at;
        // The walk wraps at both ends, and without a start Up begins at the last entry and Down at
        // the first. The guard ends it after count + 1 steps when nothing is selectable. In A,
        // separator, B, Down from A reaches B, and so does Up by wrapping.
        for (i32 guard = 0; guard <= count_of(c); guard++) {
            it = up ? (it && it->prev ? it->prev : last) : (it && it->next ? it->next : first);
            if (!it) break;
            if (selectable(it)) {
                to = it;
                break;
            }
        }
        if (!to) return false;
    }
    clear_place(&c->hot);
    c->hot.item = to;
    c->hot.index = to->index;
    c->hot.column = 0;
    c->hot.row = 0;
    c->hot.flags = 0;
    ensure_visible(c, ui_of(c), to->index, 0);
    if (index) *index = to->index;
    if (item) *item = (MenuListItem*)to;
    return true;
}
