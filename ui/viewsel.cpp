#include "ui/viewsel.h"

#include <algorithm>

#include "document/canvas.h"
#include "foundation/wsb.h"
#include "toolkit/control.h"
#include "toolkit/listctl.h"
#include "toolkit/skin.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "ui/cvwin.h"
#include "ui/panels.h"
#include "view/viewrecord.h"
#include "view/viewwin.h"

namespace {

// The skin part of the cells: values 0 and 1 the cell size, pieces 0 the
// background, 1 the icon, 2 the title, 3 the zoom, 4 the colour mode.
constexpr u32 k_part = 0x20004;
constexpr u32 k_rows_shown = 4;
constexpr i32 k_list_id = 1;
// The commands of the cell's menu.
constexpr u32 k_text_cancel = 0x20321, k_file_close = 0x200BD, k_view_close = 0x20180;

// The list stands in a window of its own, which answers the press's
// activation as the panels do (the main window would eat the press).
HWND g_host, g_list;
// The count of windows the main window was last laid out for.
u32 g_laid_count;
// A press on a cell: its place, and whether it became a drag.
i32 g_pressed = -1;
DragDetector g_drag;
bool g_dragging;
// The cell a layer row hovers over (-1 none), marked with a bar.
i32 g_marked = -1;
constexpr u32 k_mark_colour = 0xFF4080;

const UiContext* ui_of(HWND w) { return w ? win_ui_context(w) : nullptr; }

// The cell size at the selector's scale: the skin's, a spacing unit more.
void cell_size(i32* width, i32* height)
{
    const UiContext* ui = ui_of(g_list);
    const i32 unit = ui ? ui->spacing_unit : 4;
    const SkinPart* part = ui ? skin_part(ui, k_part) : nullptr;
    const i32 w = part ? skin_part_value(part, 0) : 0, h = part ? skin_part_value(part, 1) : 0;
    *width = std::max(w > 0 ? w : 168, 16) + unit;
    *height = std::max(h > 0 ? h : 38, 16) + unit;
}

void apply_cell_size()
{
    i32 w, h;
    cell_size(&w, &h);
    i32 was_w, was_h;
    listctl_cell_size(g_list, &was_w, &was_h);
    if (w != was_w || h != was_h) listctl_set_cell_size(g_list, w, h);
}

// A window's state as its cell shows it: 1 under the pointer, 2 shown,
// 4 current.
u32 cell_state(const ViewRecord* v, bool hot)
{
    u32 state = hot ? 1u : 0u;
    if (v->window && IsWindowVisible(v->window) && !IsIconic(v->window)) state |= 2;
    if (v == view_current()) state |= 4;
    return state;
}

void draw_cell(Surface* s, const UiContext* ui, const ListDrawItem* d)
{
    if (!ui) return;
    ViewRecord* v = d->index >= 0 ? cvwin_nth((u32)d->index) : nullptr;
    if (!v) {
        // The rest of the row past the last window: the list's background
        // (the strip the cells are drawn in keeps what the last one left).
        surface_fill_ltrb(s, 0, 0, d->width, d->height, ui->background_colour);
        return;
    }
    const SkinPart* part = skin_part(ui, k_part);
    const Rect cell = {0, 0, d->width, d->height};
    const u32 state = cell_state(v, (d->state & LIST_DRAW_HOT) != 0);
    if (part) {
        skin_part_draw(s, &cell, part, 0, state, nullptr);
        // The icons of the file and of the colour mode are the skin's own.
        skin_part_draw(s, &cell, part, 1, 0, nullptr);
    }
    surface_select_font(s, ui->fonts[0]);
    wchar_t title[512] = {};
    if (v->window) GetWindowTextW(v->window, title, NEV_COUNTOF(title));
    wchar_t zoom[40];
    wsb_format(zoom, NEV_COUNTOF(zoom), L"%.0f%%", v->transform.zoom * (100.0 / 65536.0));
    const u32 text_flags = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;
    if (part) {
        skin_draw_with_text(s, &cell, part, 2, 0, text_flags, title, -1);
        skin_draw_with_text(s, &cell, part, 3, 0, text_flags, zoom, -1);
        skin_part_draw(s, &cell, part, 4, v->canvas && v->canvas->format.color_mode == 1 ? 1 : 0, nullptr);
    }
    if (d->index == g_marked) {
        const i32 t = std::max(ui->scale * 3 / 256, 2);
        surface_fill_ltrb(s, 0, d->height - t, d->width, d->height, k_mark_colour);
    }
}

void run_command(u32 id)
{
    const HWND root = g_list ? GetAncestor(g_list, GA_ROOT) : nullptr;
    if (root) SendMessageW(root, WM_COMMAND, LOWORD(id), 0);
}

// A click on a cell: its window becomes current; the current one's is
// minimised.
void cell_click(i32 index)
{
    ViewRecord* v = index >= 0 ? cvwin_nth((u32)index) : nullptr;
    if (!v || !v->window) return;
    if (v == view_current() && IsWindowVisible(v->window) && !IsIconic(v->window)) {
        SendMessageW(v->window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        return;
    }
    if (IsIconic(v->window)) ShowWindow(v->window, SW_RESTORE);
    cvwin_activate(v);
}

// A right click: the window becomes current, then its menu.
void cell_menu(i32 index)
{
    ViewRecord* v = index >= 0 ? cvwin_nth((u32)index) : nullptr;
    if (!v || cvwin_activate(v) != CVWIN_DONE) return;
    MenuListItem items[5] = {};
    ListItemList list = {};
    const u32 texts[5] = {k_text_cancel, 0, k_file_close, 0, k_view_close};
    for (u32 i = 0; i < 5; i++) {
        MenuListItem& it = items[i];
        if (!texts[i]) {
            it.head.flags = LIST_ITEM_SEPARATOR;
        } else {
            it.head.flags = LIST_ITEM_TEXTID;
            it.head.height_spec = -1;
            it.text_id = texts[i];
            it.value = (i32)texts[i];
        }
        list_items_append(&list, &it.head);
    }
    const DWORD pos = GetMessagePos();
    const POINT at = {(i16)LOWORD(pos), (i16)HIWORD(pos)};
    const RECT anchor = {at.x, at.y, at.x + 1, at.y + 1};
    const MenuListItem* chosen = listctl_popup_menu(g_list, &list, &anchor, -1, 0);
    if (chosen && (u32)chosen->value != k_text_cancel) run_command((u32)chosen->value);
}

// Where a drag was let go: before the cell after the one under the pointer,
// or at the front past the last cell; -1 outside the list.
i32 drop_place(i32 x, i32 y)
{
    RECT r;
    GetClientRect(g_list, &r);
    if (x < 0 || y < 0 || x >= r.right || y >= r.bottom) return -1;
    ListItem* item = nullptr;
    const i32 at = listctl_hit_test(g_list, x, y, &item);
    const i32 n = (i32)cvwin_count();
    return at >= 0 && at < n ? at + 1 : 0;
}

// Where the pointer was at the mouse message being handled, in the
// window's client coordinates (the cursor may have moved on since).
POINT message_point(HWND w)
{
    const DWORD at = GetMessagePos();
    POINT p = {(i16)LOWORD(at), (i16)HIWORD(at)};
    ScreenToClient(w, &p);
    return p;
}

i64 list_callback(HWND w, i32, UINT code, WPARAM wp, LPARAM lp, UiContext* ui, void*)
{
    switch (code) {
    case CTLN_DRAWITEM: draw_cell((Surface*)wp, ui, (const ListDrawItem*)lp); return 1;
    case CTLN_ITEMCLICK: {
        const auto* p = (const ListPosition*)wp;
        g_pressed = p && !(p->flags & LIST_POS_NO_ITEM) ? p->index : -1;
        g_dragging = false;
        if (g_pressed >= 0) {
            const POINT pt = message_point(w);
            // The list holds the capture from the press to the release.
            drag_detect_begin(&g_drag, w, pt.x, pt.y, -1);
        }
        return 0;
    }
    case CTLN_HITPOINT:
        // Every pointer move over the list, in its client coordinates.
        if (g_pressed >= 0 && wp) {
            const auto* pt = (const POINT*)wp;
            if (!g_dragging && drag_detect_check(&g_drag, pt->x, pt->y)) g_dragging = true;
            if (g_dragging) SetCursor(LoadCursorW(nullptr, IDC_SIZEALL));
        }
        return 0;
    case CTLN_ITEMRELEASE: {
        const i32 pressed = g_pressed;
        const bool dragged = g_dragging;
        g_pressed = -1;
        g_dragging = false;
        if (pressed < 0) return 0;
        const POINT pt = message_point(w);
        if (dragged) {
            const i32 place = drop_place(pt.x, pt.y);
            if (place >= 0 && cvwin_move((u32)pressed, (u32)place)) InvalidateRect(w, nullptr, FALSE);
            return 0;
        }
        const auto* p = (const ListPosition*)wp;
        if (p && !(p->flags & LIST_POS_NO_ITEM) && p->index == pressed) cell_click(pressed);
        return 0;
    }
    case CTLN_CAPTURELOST:
        g_pressed = -1;
        g_dragging = false;
        return 0;
    case CTLN_ITEMRCLICK: {
        const auto* p = (const ListPosition*)wp;
        if (p && !(p->flags & LIST_POS_NO_ITEM)) cell_menu(p->index);
        return 0;
    }
    }
    return 0;
}

LRESULT host_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    switch (m) {
    case WM_SIZE:
        if (g_list && GetParent(g_list) == w) MoveWindow(g_list, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
        return 0;
    case WM_MOUSEACTIVATE: return docked_panel_mouse_activate(w);
    case WM_DESTROY:
        if (w == g_host) g_host = g_list = nullptr;
        break;
    }
    return win_default_proc(w, m, wp, lp);
}

} // namespace

int view_selector_create(HWND owner)
{
    if (g_host || !owner) return g_host ? 0 : -1;
    g_host = win_create(owner, host_proc, nullptr, nullptr, WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0,
                        10, 10, nullptr, 0, 0, L"");
    if (!g_host) return -1;
    g_list = listctl_create(g_host, list_callback, nullptr, WS_CHILD | WS_VISIBLE | WS_VSCROLL, 0,
                            LIST_FLAG_HOVERNOTIFY, 0, 0, 10, 10, k_list_id);
    if (!g_list) {
        DestroyWindow(g_host);
        g_host = nullptr;
        return -1;
    }
    listctl_set_columns(g_list, 0);
    apply_cell_size();
    listctl_set_count(g_list, 0);
    g_laid_count = 0;
    return 0;
}

void view_selector_destroy()
{
    if (g_host && IsWindow(g_host)) DestroyWindow(g_host);
    g_host = g_list = nullptr;
    g_laid_count = 0;
}

HWND view_selector_window() { return g_host && IsWindow(g_host) ? g_host : nullptr; }
HWND view_selector_list() { return g_list && IsWindow(g_list) ? g_list : nullptr; }

i32 view_selector_height(i32 width)
{
    const u32 n = cvwin_count();
    g_laid_count = n;
    if (!view_selector_list()) return 0;
    listctl_set_count(g_list, (i32)n);
    if (!n) return 0;
    apply_cell_size();
    i32 w, h;
    cell_size(&w, &h);
    const u32 columns = (u32)std::max(width / std::max(w, 1), 1);
    const u32 rows = std::min((n + columns - 1) / columns, k_rows_shown);
    return (i32)rows * h;
}

void view_selector_changed()
{
    if (!view_selector_window()) return;
    if (cvwin_count() != g_laid_count) {
        main_layout_update();
        return;
    }
    InvalidateRect(g_list, nullptr, FALSE);
}

bool view_selector_cell_rect(u32 index, RECT* out)
{
    if (!view_selector_list() || index >= cvwin_count()) return false;
    i32 w, h;
    cell_size(&w, &h);
    RECT r;
    GetClientRect(g_list, &r);
    const u32 columns = (u32)std::max((i32)r.right / std::max(w, 1), 1);
    const i32 x = (i32)(index % columns) * w, y = (i32)(index / columns) * h;
    *out = {x, y, x + w, y + h};
    return true;
}

i32 view_selector_drop_target(POINT screen, const Canvas* source)
{
    if (!view_selector_list() || !IsWindowVisible(g_list) || WindowFromPoint(screen) != g_list) return -1;
    POINT p = screen;
    ScreenToClient(g_list, &p);
    ListItem* item = nullptr;
    const i32 at = listctl_hit_test(g_list, p.x, p.y, &item);
    const ViewRecord* v = at >= 0 ? cvwin_nth((u32)at) : nullptr;
    return v && v->kind == VIEW_KIND_CANVAS && v->canvas && v->canvas != source ? at : -1;
}

void view_selector_mark(i32 index)
{
    if (index == g_marked) return;
    g_marked = index;
    if (view_selector_list()) InvalidateRect(g_list, nullptr, FALSE);
}
