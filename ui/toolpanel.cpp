#include "ui/toolpanel.h"

#include <algorithm>
#include <initializer_list>

#include "foundation/wsb.h"
#include "toolkit/ctlparts.h"
#include "toolkit/listctl.h"
#include "toolkit/skin.h"
#include "toolkit/smallctl.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "tools/toolbox.h"
#include "tools/toolcurrent.h"
#include "tools/tooledit.h"
#include "tools/toolmodel.h"
#include "ui/panels.h"
#include "ui/toolpanel_drag.h"
#include "ui/toolpanel_int.h"

using namespace toolpanel_detail;

namespace {

HWND g_panel, g_groups, g_common, g_indicator, g_grid, g_splitter;
// The grid's height at the press on its splitter, in pixels.
i32 g_split_start;
// The grid takes the panel's height below the strip (the panel alone in a
// frame of its own), without its splitter.
bool g_grid_fills;
// The group whose cells the grid shows: a change of group brings the
// group's own scroll position back.
ToolGroup* g_grid_group;
bool g_restoring_scroll;
// What the previous owner of the model's repaint hook wanted done.
void (*g_chained_refresh)(ToolRecord*);

// The press or drag under way in the group list or the tool grid (null
// list: none). The question a right drop in the grid asks (move or
// duplicate) is not offered: right drags in the grid stay inert.
HWND g_drag_list;
ToolDrag g_drag;
constexpr ToolDragAbilities k_drag_can = {true, false};
// The marker of a drop place.
constexpr u32 k_drop_colour = 0xFF4080;

// Logical sizes at 100 %: five group cells across the navigator's width,
// five common tools beside the colour indicator, four tools across the
// grid. The grid is as tall as the user left it with its splitter (the
// parameters under the panel take what it leaves), at least part of a row
// and at most its eight rows.
constexpr i32 k_client_w = 200;
constexpr i32 k_group_columns = 5, k_common_columns = 5, k_grid_columns = 4;
constexpr i32 k_group_row = 20, k_common_row = 30, k_grid_row = 36, k_grid_min = 20, k_grid_rows_max = 8;
constexpr i32 k_gap = 2;
// Without a stored height (the shell's settings give one).
constexpr float k_grid_default = 67.0f;

i32 scale_of(HWND w)
{
    const UiContext* ui = win_ui_context(w);
    return ui ? ui->scale : 256;
}

bool modal_running() { return tool_current_hooks.modal_running && tool_current_hooks.modal_running(); }

i32 rows_for(i32 count, i32 columns) { return (count + columns - 1) / columns; }

// The group list shows while some box shows more than one group, with the
// rows of the box that shows most, so switching boxes keeps its height.
i32 group_rows()
{
    const i32 most = group_list_rows_max();
    return most > 1 ? rows_for(most, k_group_columns) : 0;
}

ToolGroup* shown_group(i32 index)
{
    ToolBox* box = toolbox_current();
    return index >= 0 && index < box->shown_count && box->order ? box->order[index] : nullptr;
}

ToolSlot* grid_slot(i32 index)
{
    ToolGroup* g = toolbox_current()->current_group;
    return g && g->cells && index >= 0 && index < g->cell_count ? g->cells[index] : nullptr;
}

ToolRecord* common_tool(i32 index)
{
    return index >= 0 && index < (i32)TOOL_COMMON_COUNT ? tool_common_slots[index].tool : nullptr;
}

// The text a group cell shows: its title's text, else its own name.
const wchar_t* group_text(const UiContext* ui, const ToolGroup* g)
{
    if (g->title) {
        const wchar_t* t = ui_text(ui, g->title);
        if (t) return t;
    }
    return g->name;
}

// ---- cells ----

// The frame and face of a cell: the current one in the selection colour
// with an accent frame, a hovered one lightened.
void draw_face(Surface* s, const UiContext* ui, const ListDrawItem* d, bool current, bool filled)
{
    const i32 w = d->width, h = d->height;
    surface_fill_ltrb(s, 0, 0, w, h, table_colour(ui, k_colour_window, 0xF0F0F0));
    const u32 face = current ? table_colour(ui, k_colour_selection, 0x99C9EF) : table_colour(ui, k_colour_list, 0xFFFFFF);
    const i32 g = 1;
    if (filled || current) surface_fill_ltrb(s, g, g, w - g, h - g, face);
    if ((d->state & LIST_DRAW_HOT) && !current) surface_blend_xywh(s, g, g, w - 2 * g, h - 2 * g, 0xFFFFFF, 96);
    if (d->state & LIST_DRAW_PRESSED) surface_blend_xywh(s, g, g, w - 2 * g, h - 2 * g, 0x000000, 40);
    const u32 frame = current ? table_colour(ui, k_colour_accent, 0x0078D7) : table_colour(ui, k_colour_line, 0xA0A0A0);
    surface_frame_ltrb(s, g, g, w - g, h - g, frame);
    if (current) surface_frame_ltrb(s, g + 1, g + 1, w - g - 1, h - g - 1, frame);
}

void draw_text(Surface* s, const UiContext* ui, i32 w, i32 h, const wchar_t* line1, const wchar_t* line2,
               bool linked = false)
{
    const u32 colour = linked ? table_colour(ui, k_colour_accent, 0x0078D7) : table_colour(ui, k_colour_text, 0x000000);
    const i32 pad = scaled(3, ui ? ui->scale : 256);
    if (line2 && *line2) {
        Rect top{pad, pad, w - pad, h / 2};
        Rect bottom{pad, h / 2, w - pad, h - pad};
        surface_draw_string(s, &top, colour, DT_CENTER | DT_BOTTOM | DT_SINGLELINE | DT_END_ELLIPSIS, line1);
        surface_draw_string(s, &bottom, colour, DT_CENTER | DT_TOP | DT_SINGLELINE | DT_END_ELLIPSIS, line2);
        return;
    }
    Rect r{pad, 0, w - pad, h};
    surface_draw_string(s, &r, colour, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS, line1);
}

// The drop place of a move drag: a bar on the cell's left edge (insert
// before) or right edge (after).
void draw_drop_marker(Surface* s, const UiContext* ui, const ListDrawItem* d, HWND list)
{
    if (g_drag_list != list || g_drag.kind != TOOL_DRAG_MOVE || g_drag.target != d->index) return;
    const i32 bar = std::max<i32>(2, scaled(3, ui ? ui->scale : 256));
    if (g_drag.feedback == TOOL_FB_BEFORE) surface_fill_ltrb(s, 0, 0, bar, d->height, k_drop_colour);
    else if (g_drag.feedback == TOOL_FB_AFTER) surface_fill_ltrb(s, d->width - bar, 0, d->width, d->height, k_drop_colour);
}

bool draw_group(Surface* s, const UiContext* ui, const ListDrawItem* d)
{
    const ToolGroup* g = shown_group(d->index);
    draw_face(s, ui, d, g && g == toolbox_current()->current_group, g != nullptr);
    if (g) draw_text(s, ui, d->width, d->height, group_text(ui, g), nullptr);
    draw_drop_marker(s, ui, d, g_groups);
    return true;
}

bool draw_common(Surface* s, const UiContext* ui, const ListDrawItem* d)
{
    const ToolRecord* t = common_tool(d->index);
    const bool current = t && tool_selection.slot == &tool_common_slots[d->index];
    draw_face(s, ui, d, current, t != nullptr);
    if (t) draw_text(s, ui, d->width, d->height, t->name[0], nullptr);
    return true;
}

// A tool that shows in more than one place (a link, or a tool another cell
// of the group holds as well) is drawn in the linked style: a change to it
// shows everywhere.
bool tool_shared(const ToolSlot* slot)
{
    if (slot->link) return true;
    const ToolGroup* g = toolbox_current()->current_group;
    i32 seen = 0;
    for (i32 i = 0; g && i < g->cell_count && seen < 2; i++) seen += g->cells[i] && g->cells[i]->tool == slot->tool;
    return seen > 1;
}

bool draw_tool(Surface* s, const UiContext* ui, const ListDrawItem* d)
{
    const ToolSlot* slot = grid_slot(d->index);
    const bool current = slot && slot == tool_selection.slot;
    draw_face(s, ui, d, current, slot && slot->tool);
    if (slot && slot->tool)
        draw_text(s, ui, d->width, d->height, slot->tool->name[0], slot->tool->name[1], tool_shared(slot));
    if (slot && slot->tool) {
        draw_drop_marker(s, ui, d, g_grid);
    } else if (g_drag_list == g_grid && g_drag.kind == TOOL_DRAG_MOVE && g_drag.target == d->index &&
               g_drag.feedback == TOOL_FB_BEFORE) {
        // Into an empty cell: a frame of the marker's colour.
        const i32 bar = std::max<i32>(2, scaled(2, ui ? ui->scale : 256));
        surface_frame_thick_ltrb(s, 0, 0, d->width, d->height, k_drop_colour, bar, bar);
    }
    return true;
}

// ---- choosing ----

u32 select_mode(bool group) { return tool_panel_key_held && tool_panel_key_held(group) ? 2 : 0; }

void group_pressed(i32 index)
{
    if (modal_running()) return;
    ToolGroup* g = shown_group(index);
    if (g && g != toolbox_current()->current_group) group_select(g, select_mode(true));
}

void common_pressed(i32 index)
{
    if (common_tool(index)) tool_select_binding(TOOL_ID_COMMON | (u32)index, select_mode(false));
}

void tool_pressed(i32 index)
{
    const ToolSlot* slot = grid_slot(index);
    if (slot && slot->tool) tool_select_binding(TOOL_ID_CUSTOM | slot->slot_id, select_mode(false));
}

// The tooltip of a cell is what its tool or group is called.
bool tooltip_text(i32 id, i32 index, WStrBuilder* sb, const UiContext* ui)
{
    if (id == TOOL_PANEL_GROUPS) {
        const ToolGroup* g = shown_group(index);
        if (!g) return false;
        wsb_append(sb, group_text(ui, g));
        return true;
    }
    const ToolRecord* t = nullptr;
    if (id == TOOL_PANEL_COMMON) t = common_tool(index);
    else if (const ToolSlot* slot = grid_slot(index)) t = slot->tool;
    if (!t || !t->name[0][0]) return false;
    wsb_append(sb, t->name[0]);
    if (t->name[1][0]) {
        wsb_append(sb, L" ");
        wsb_append(sb, t->name[1]);
    }
    return true;
}

// ---- dragging ----

u32 keys_of(i32 mouse_keys)
{
    u32 k = (u32)mouse_keys & (TOOL_KEY_SHIFT | TOOL_KEY_CONTROL);
    if (GetKeyState(VK_MENU) < 0) k |= TOOL_KEY_ALT;
    if (GetKeyState(VK_SPACE) < 0) k |= TOOL_KEY_SPACE;
    return k;
}

// The idle feedback of a cell: whether it holds an item, and whether the
// item may be moved (a tool; a group other than the default group).
i32 idle_feedback(i32 id, i32 index, u32 keys)
{
    if (id == TOOL_PANEL_GROUPS) {
        const ToolGroup* g = shown_group(index);
        return tool_feedback_idle(keys, g != nullptr, g && g->id != 0);
    }
    const ToolSlot* slot = grid_slot(index);
    const bool tool = slot && slot->tool;
    return tool_feedback_idle(keys, tool, tool);
}

void cursor_for(i32 feedback)
{
    const u32 number = feedback == TOOL_FB_MOVABLE ? 350
                       : feedback == TOOL_FB_DELETE ? 352
                       : feedback >= TOOL_FB_NO_MOVE ? 351
                                                    : 0;
    HCURSOR c = number && tool_model_hooks.cursor ? tool_model_hooks.cursor(number) : nullptr;
    SetCursor(c ? c : LoadCursorW(nullptr, (LPCWSTR)IDC_ARROW));
}

// The first cell of the group list that nothing may be put after: the
// default group, which stays last.
i32 groups_fixed_from()
{
    ToolBox* box = toolbox_current();
    const i32 n = box->shown_count;
    return n > 0 && box->order && box->order[n - 1] && box->order[n - 1]->id == 0 ? n - 1 : n;
}

void drag_end()
{
    HWND list = g_drag_list;
    g_drag_list = nullptr;
    g_drag = {};
    if (list) {
        listctl_set_autoscroll(list, 0, 0);
        InvalidateRect(list, nullptr, FALSE);
    }
}

void drag_press(HWND w, i32 id, const ListPosition* p, bool right)
{
    const i32 count = listctl_count(w);
    const i32 index = p->index >= 0 && p->index < count ? p->index : -1;
    const i32 feedback = index >= 0 ? idle_feedback(id, index, keys_of(p->key_flags)) : TOOL_FB_NONE;
    drag_end();
    g_drag_list = w;
    tool_drag_press(&g_drag, id == TOOL_PANEL_GROUPS, right, index, feedback,
                    id == TOOL_PANEL_GROUPS ? groups_fixed_from() : count);
    cursor_for(feedback);
}

// The pointer moved while a button is held over the list that took the press.
void drag_move(HWND w, const ListPosition* h)
{
    const i32 count = listctl_count(w);
    const bool beyond = h->index >= count;
    const bool left_half = h->offset_x * 2 < h->item_width;
    const ToolDrag before = g_drag;
    tool_drag_over(&g_drag, k_drag_can, beyond ? -1 : h->index, left_half, beyond);
    if (g_drag.kind == TOOL_DRAG_MOVE && w == g_grid) listctl_autoscroll_from_cursor(w);
    cursor_for(g_drag.feedback);
    if (before.target != g_drag.target || before.feedback != g_drag.feedback || before.kind != g_drag.kind)
        InvalidateRect(w, nullptr, FALSE);
}

void drag_release(i32 id)
{
    const ToolDrag d = g_drag;
    drag_end();
    if (d.kind != TOOL_DRAG_MOVE || modal_running()) return;
    if (id == TOOL_PANEL_GROUPS) {
        const i32 to = tool_drag_group_destination(&d);
        if (to >= 0) toolbox_move_group(toolbox_current(), d.source, to);
    } else if (d.feedback == TOOL_FB_DELETE) {
        tool_delete(d.source);
    } else if (!d.right && d.feedback == TOOL_FB_BEFORE && d.target >= 0) {
        group_move_slot(d.source, d.target);
    }
}

i64 list_callback(HWND w, i32 id, UINT code, WPARAM wp, LPARAM lp, UiContext* ui, void*)
{
    const bool draggable = id == TOOL_PANEL_GROUPS || id == TOOL_PANEL_GRID;
    switch (code) {
    case CTLN_DRAWITEM: {
        auto* s = (Surface*)wp;
        auto* d = (const ListDrawItem*)lp;
        if (id == TOOL_PANEL_GROUPS) return draw_group(s, ui, d);
        if (id == TOOL_PANEL_COMMON) return draw_common(s, ui, d);
        return draw_tool(s, ui, d);
    }
    case CTLN_ITEMCLICK:
    case CTLN_ITEMRCLICK: {
        const auto* p = (const ListPosition*)wp;
        if (modal_running()) return 0;
        const bool right = code == CTLN_ITEMRCLICK;
        if (draggable) drag_press(w, id, p, right);
        if (right || p->index < 0 || p->index >= listctl_count(w)) return 0;
        if (id == TOOL_PANEL_GROUPS) {
            if (g_drag.press_feedback == TOOL_FB_SELECT) group_pressed(p->index);
        } else if (id == TOOL_PANEL_COMMON) {
            common_pressed(p->index);
        } else if (g_drag.press_feedback == TOOL_FB_SELECT) {
            tool_pressed(p->index);
        }
        // The marks come from the model, not from the list's own place.
        return 0;
    }
    case CTLN_HITFILTER:
        if (g_drag_list == w) drag_move(w, (const ListPosition*)wp);
        else if (draggable && !GetCapture()) {
            // Ctrl over a movable item offers the move before any press.
            const auto* h = (const ListPosition*)wp;
            const u32 keys = (GetKeyState(VK_CONTROL) < 0 ? TOOL_KEY_CONTROL : 0) |
                             (GetKeyState(VK_SHIFT) < 0 ? TOOL_KEY_SHIFT : 0);
            if (keys && h->index >= 0 && h->index < listctl_count(w)) cursor_for(idle_feedback(id, h->index, keys_of((i32)keys)));
        }
        return 0;
    case CTLN_ITEMRELEASE:
    case CTLN_ITEMRRELEASE:
        if (g_drag_list == w) drag_release(id);
        return 0;
    case CTLN_CAPTURELOST:
        if (g_drag_list == w) drag_end();
        return 0;
    case CTLN_SCROLLED:
        if (id == TOOL_PANEL_GRID && !g_restoring_scroll) {
            ToolGroup* g = toolbox_current()->current_group;
            const double pos = listctl_scroll_info(w, 1);
            if (g && g == g_grid_group && g->dvsbpos != pos) {
                g->dvsbpos = pos;
                g->dirty = 1;
            }
        }
        return 0;
    case CTLN_TOOLTIPTEXTID: {
        const auto* p = (const ListPosition*)lp;
        return p && p->index >= 0 && p->index < listctl_count(w) ? p->index + 1 : 0;
    }
    case CTLN_TOOLTIPTEXT: return wp && lp && tooltip_text(id, (i32)wp - 1, (WStrBuilder*)lp, ui) ? 1 : 0;
    }
    return 0;
}

HWND list_create(HWND parent, i32 id, i32 columns, i32 row, u32 style)
{
    HWND w = listctl_create(parent, list_callback, nullptr, WS_CHILD | WS_VISIBLE | style, 0, LIST_FLAG_HOVERNOTIFY, 0,
                            0, 10, 10, id);
    if (!w) return nullptr;
    listctl_set_columns(w, columns);
    listctl_set_cell_size(w, 0, 0x40000000 | row);
    win_set_tooltip_mode(w, 2);
    return w;
}

// ---- the panel ----

i32 splitter_thickness(i32 scale)
{
    const i32 skin = g_panel ? skin_part_value_by_id(win_ui_context(g_panel), CTL_PART_SPLITTER, 0) : 0;
    return skin > 0 ? skin : scaled(5, scale);
}

// The grid's height in pixels at the scale: the stored one, within its
// limits.
i32 grid_height(i32 scale)
{
    const float stored = tool_grid_height_store && *tool_grid_height_store > 0 ? *tool_grid_height_store : k_grid_default;
    const i32 h = (i32)(stored * (float)scale / 256.0f + 0.5f);
    return std::min(std::max(h, scaled(k_grid_min, scale)), scaled(k_grid_row * k_grid_rows_max, scale));
}

void layout(i32 width, i32 height)
{
    if (!g_panel) return;
    const i32 scale = scale_of(g_panel);
    i32 y = 0;
    const i32 rows = group_rows();
    if (g_groups) {
        const i32 h = rows * scaled(k_group_row, scale);
        ShowWindow(g_groups, rows ? SW_SHOWNA : SW_HIDE);
        if (rows) {
            MoveWindow(g_groups, 0, y, width, h, TRUE);
            y += h + scaled(k_gap, scale);
        }
    }
    // The colour indicator on the left, the common tools beside it.
    const i32 strip_h = rows_for((i32)TOOL_COMMON_COUNT, k_common_columns) * scaled(k_common_row, scale);
    const i32 row_h = std::max(strip_h, colour_indicator_height(scale));
    const i32 indicator_w = std::min(width, colour_indicator_width(scale));
    if (g_indicator) MoveWindow(g_indicator, 0, y, indicator_w, row_h, TRUE);
    if (g_common) MoveWindow(g_common, indicator_w, y, std::max(width - indicator_w, 0), strip_h, TRUE);
    y += row_h + scaled(k_gap, scale);
    // The grid above its splitter, which takes the panel's last pixels.
    if (g_splitter) ShowWindow(g_splitter, g_grid_fills ? SW_HIDE : SW_SHOWNA);
    const i32 split_h = g_grid_fills ? 0 : splitter_thickness(scale);
    const i32 grid_h = std::max(height - y - split_h, 0);
    if (g_grid) MoveWindow(g_grid, 0, y, width, grid_h, TRUE);
    if (g_splitter) MoveWindow(g_splitter, 0, y + grid_h, width, split_h, TRUE);
}

void relayout()
{
    if (!g_panel) return;
    RECT rc;
    GetClientRect(g_panel, &rc);
    layout(rc.right, rc.bottom);
}

LRESULT panel_proc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    switch (message) {
    case WM_SIZE: layout(LOWORD(lp), HIWORD(lp)); return 0;
    case WM_MOUSEACTIVATE: return docked_panel_mouse_activate(window);
    case WM_DESTROY:
        if (g_panel == window) {
            g_panel = nullptr;
            g_groups = g_common = g_grid = g_indicator = g_splitter = nullptr;
            g_grid_group = nullptr;
            g_drag_list = nullptr;
            g_drag = {};
        }
        break;
    }
    return win_default_proc(window, message, wp, lp);
}

i32 panel_height(i32 scale)
{
    const i32 rows = group_rows();
    const i32 strip_h = rows_for((i32)TOOL_COMMON_COUNT, k_common_columns) * scaled(k_common_row, scale);
    return (rows ? rows * scaled(k_group_row, scale) + scaled(k_gap, scale) : 0) +
           std::max(strip_h, colour_indicator_height(scale)) + scaled(k_gap, scale) + grid_height(scale) +
           splitter_thickness(scale);
}

// The panel keeps its own height in the column (the tool parameter panel
// under it takes the rest): the height follows the group list shown and
// the grid's splitter.
i32 height_registered = -1;
void height_fit()
{
    if (!g_panel) return;
    const i32 h = panel_height(scale_of(g_panel));
    if (h == height_registered) return;
    height_registered = h;
    RECT wr, cr;
    GetWindowRect(g_panel, &wr);
    GetClientRect(g_panel, &cr);
    SetWindowPos(g_panel, nullptr, 0, 0, wr.right - wr.left, h + (wr.bottom - wr.top) - cr.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The tool parameter panel below takes the rest of the column.
    docked_panel_register(DOCKED_TOOL, g_panel, false);
    main_layout_update();
}

// The splitter under the grid: the grid follows the pointer from its height
// at the press, and the store keeps the height at 100 %.
i64 splitter_callback(HWND, i32, UINT code, WPARAM, LPARAM lp, UiContext* ui, void*)
{
    if (!g_panel || !g_grid) return 0;
    const i32 scale = ui ? ui->scale : scale_of(g_panel);
    switch (code) {
    case CTLN_DRAGBEGIN: {
        RECT r;
        GetClientRect(g_grid, &r);
        g_split_start = r.bottom;
        return 0;
    }
    case CTLN_DRAGMOVE: {
        const i32 h = std::min(std::max(g_split_start + (i32)lp, scaled(k_grid_min, scale)),
                               scaled(k_grid_row * k_grid_rows_max, scale));
        if (tool_grid_height_store) *tool_grid_height_store = (float)h * 256.0f / (float)scale;
        height_fit();
        UpdateWindow(GetAncestor(g_panel, GA_ROOT));
        return 0;
    }
    }
    return 0;
}

void model_refreshed(ToolRecord* tool)
{
    tool_panel_repaint();
    if (g_chained_refresh) g_chained_refresh(tool);
}

i32 rows_shown = -1;

} // namespace

bool (*tool_panel_key_held)(bool group);
float* tool_grid_height_store;


int tool_panel_create(HWND owner, const wchar_t* title, bool visible)
{
    if (g_panel || !owner) return g_panel ? 0 : -1;
    // The owner's scale: a UI scale the user picked is not the default
    // context's.
    const i32 scale = scale_of(owner);
    g_panel = docked_panel_create(owner, panel_proc, scaled(k_client_w, scale), panel_height(scale), title);
    if (!g_panel) return -1;
    g_groups = list_create(g_panel, TOOL_PANEL_GROUPS, k_group_columns, k_group_row, 0);
    g_common = list_create(g_panel, TOOL_PANEL_COMMON, k_common_columns, k_common_row, 0);
    g_indicator = colour_indicator_create(g_panel);
    g_grid = list_create(g_panel, TOOL_PANEL_GRID, k_grid_columns, k_grid_row, WS_VSCROLL);
    // A spare row's room past the grid's last row: a tool dropped there is
    // deleted.
    if (g_grid) listctl_set_margins(g_grid, 0, 0x40000000 | k_grid_row);
    g_splitter = splitter_create(g_panel, splitter_callback, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0,
                                 0, 10, 5, 0);
    if (!g_groups || !g_common || !g_indicator || !g_grid || !g_splitter) {
        DestroyWindow(g_panel);
        g_panel = nullptr;
        return -1;
    }
    listctl_set_count(g_common, (i32)TOOL_COMMON_COUNT);
    // The model tells the panel what changed from here on.
    g_chained_refresh = tool_current_hooks.panels_refresh;
    tool_current_hooks.panels_refresh = model_refreshed;
    tool_current_hooks.tool_panel_repaint = tool_panel_repaint;
    rows_shown = group_rows();
    relayout();
    tool_panel_repaint();
    height_registered = -1;
    height_fit();
    if (visible) ShowWindow(g_panel, SW_SHOWNA);
    return 0;
}

void tool_panel_destroy()
{
    docked_panel_register(DOCKED_TOOL, nullptr, false);
    if (tool_current_hooks.panels_refresh == model_refreshed) tool_current_hooks.panels_refresh = g_chained_refresh;
    if (tool_current_hooks.tool_panel_repaint == tool_panel_repaint) tool_current_hooks.tool_panel_repaint = nullptr;
    g_chained_refresh = nullptr;
    if (g_panel) DestroyWindow(g_panel);
    g_panel = nullptr;
    rows_shown = -1;
    height_registered = -1;
}

HWND tool_panel_window() { return g_panel; }

void tool_panel_grid_fill(bool on)
{
    if (g_grid_fills == on) return;
    g_grid_fills = on;
    relayout();
}

HWND tool_panel_control(i32 id)
{
    switch (id) {
    case TOOL_PANEL_INDICATOR: return g_indicator;
    case TOOL_PANEL_GROUPS: return g_groups;
    case TOOL_PANEL_COMMON: return g_common;
    case TOOL_PANEL_GRID: return g_grid;
    case TOOL_PANEL_SPLITTER: return g_splitter;
    }
    return nullptr;
}

void tool_panel_repaint()
{
    if (!g_panel) return;
    ToolBox* box = toolbox_current();
    if (group_rows() != rows_shown) tool_groups_visibility_update();
    if (listctl_count(g_groups) != box->shown_count) listctl_set_count(g_groups, box->shown_count);
    ToolGroup* g = box->current_group;
    const i32 cells = g ? g->cell_count : 0;
    if (listctl_count(g_grid) != cells) listctl_set_count(g_grid, cells);
    if (g != g_grid_group) {
        g_grid_group = g;
        g_restoring_scroll = true;
        listctl_set_scroll_pos(g_grid, 1, g ? g->dvsbpos : 0);
        g_restoring_scroll = false;
    }
    for (HWND w : {g_groups, g_common, g_grid}) InvalidateRect(w, nullptr, FALSE);
    height_fit();
}

void tool_groups_visibility_update()
{
    rows_shown = group_rows();
    relayout();
    height_fit();
}


bool tool_panel_cell_rect(i32 id, i32 index, RECT* out)
{
    HWND w = tool_panel_control(id);
    ListControl* c = listctl_get(w);
    if (!c || index < 0 || index >= listctl_count(w)) return false;
    const UiContext* ui = win_ui_context(w);
    const i32 columns = id == TOOL_PANEL_GRID ? k_grid_columns : id == TOOL_PANEL_GROUPS ? k_group_columns : k_common_columns;
    const i32 row = id == TOOL_PANEL_GRID ? k_grid_row : id == TOOL_PANEL_GROUPS ? k_group_row : k_common_row;
    RECT rc;
    GetClientRect(w, &rc);
    const i32 cw = rc.right / columns, rh = skin_size(ui, 0x40000000u | (u32)row);
    const i32 x = index % columns * cw - c->scroll_x, y = index / columns * rh - c->scroll_y;
    *out = {x, y, x + cw, y + rh};
    return true;
}
