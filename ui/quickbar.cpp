#include "ui/quickbar.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "ui/panels.h"

#include "toolkit/button.h"
#include "toolkit/dropdown.h"
#include "toolkit/layout.h"
#include "toolkit/listctl.h"
#include "toolkit/radio.h"
#include "toolkit/smallctl.h"
#include "toolkit/uictx.h"
#include "tools/toolcurrent.h"
#include "tools/toolrecord.h"
#include "view/viewinput.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "toolkit/winutil.h"
#include "view/viewgeom.h"
#include "view/viewrecord.h"
#include "view/viewwin.h"

const QuickBarPreset quick_bar_zoom_presets[] = {
    {0, L"100%"},           {-1, nullptr},          {512, L"0.78%"},        {1024, L"1.56%"},
    {2048, L"3.12%"},       {4096, L"6.25%"},       {8192, L"12.5%"},       {16384, L"25%"},
    {32768, L"50%"},        {65536, L"100%"},       {131072, L"200%"},      {262144, L"400%"},
    {393216, L"600%"},      {524288, L"800%"},      {655360, L"1000%"},     {786432, L"1200%"},
    {1048576, L"1600%"},    {1310720, L"2000%"},    {1703936, L"2600%"},    {2097152, L"3200%"},
    {2621440, L"4000%"},    {3407872, L"5200%"},    {4194304, L"6400%"},
};
const u32 quick_bar_zoom_preset_count = NEV_COUNTOF(quick_bar_zoom_presets);
const QuickBarPreset quick_bar_angle_presets[] = {
    {32768, L"-180\u00B0"}, {40960, L"-135\u00B0"}, {49152, L"-090\u00B0"}, {57344, L"-045\u00B0"},
    {-1, nullptr},          {0, L"000\u00B0"},      {-1, nullptr},          {8192, L"045\u00B0"},
    {16384, L"090\u00B0"},  {24576, L"135\u00B0"},  {32768, L"180\u00B0"},
};
const u32 quick_bar_angle_preset_count = NEV_COUNTOF(quick_bar_angle_presets);

u32 quick_bar_preset_zoom(i32 value) { return value > 0 ? (u32)value : 65536u; }

const QuickBarPreset quick_bar_stabilizer_levels[] = {
    {1, L"0"},     {2, L"1"},     {3, L"2"},     {4, L"3"},     {5, L"4"},     {6, L"5"},
    {7, L"6"},     {8, L"7"},     {9, L"8"},     {10, L"9"},    {11, L"10"},   {12, L"11"},
    {13, L"12"},   {14, L"13"},   {15, L"14"},   {16, L"15"},   {-1, nullptr}, {129, L"S-1"},
    {130, L"S-2"}, {131, L"S-3"}, {132, L"S-4"}, {133, L"S-5"}, {134, L"S-6"}, {135, L"S-7"},
};
const u32 quick_bar_stabilizer_level_count = NEV_COUNTOF(quick_bar_stabilizer_levels);
QuickBarShell quick_bar_shell;

namespace {

HWND g_bar;
HWND g_controls[QB_COUNT];
// The last selection state the canvas reported.
bool g_has_selection, g_selection_shown;

constexpr i32 k_height = 26, k_line_h = 20, k_gap = 3;
// The canvas states posted from another thread (wParam: bit 0 undo or
// selection present, bit 1 redo or selection shown).
constexpr UINT k_undo_state = WM_APP + 0x51, k_selection_state = WM_APP + 0x52;

enum Kind : u8 { K_BUTTON, K_CHECK, K_DROPDOWN, K_TOGGLE, K_LABEL };
struct ControlSpec {
    Kind kind;
    u32 command;           // main command (0: the bar's own)
    const wchar_t* caption;
    i32 width;             // at 100 %
    i32 gap_before;        // wide gaps between the groups, in gap units
    u32 tooltip;           // the control's text id, whose text is its tooltip
    u8 group;              // 1 to 4: a ruler group, hidden until it applies
};
// The tooltips are the texts of the controls' own ids (QbCtl_...).
constexpr ControlSpec k_specs[QB_COUNT] = {
    {K_BUTTON, 0x200D8, L"Undo", 44, 1, 0x204D3, 0},     {K_BUTTON, 0x200D9, L"Redo", 44, 0, 0x204D4, 0},
    {K_BUTTON, 0x2014D, L"Deselect", 68, 2, 0x204D5, 0}, {K_BUTTON, 0x2014E, L"Invert", 48, 0, 0x204D6, 0},
    {K_CHECK, 0x2014F, L"Selection", 76, 1, 0x20311, 0}, {K_DROPDOWN, 0, L"", 70, 4, 0x204D8, 0},
    {K_BUTTON, 0x20182, L"-", 22, 0, 0x204D9, 0},        {K_BUTTON, 0x20183, L"+", 22, 0, 0x204DA, 0},
    {K_BUTTON, 0x2018B, L"Home", 50, 0, 0x204DB, 0},     {K_DROPDOWN, 0, L"", 70, 2, 0x204DC, 0},
    {K_BUTTON, 0x20187, L"<", 22, 0, 0x204DD, 0},        {K_BUTTON, 0x20188, L">", 22, 0, 0x204DE, 0},
    {K_BUTTON, 0x2018C, L"0\u00B0", 26, 0, 0x204DF, 0}, {K_TOGGLE, 0x20186, L"Flip", 40, 2, 0x204E0, 0},
    {K_LABEL, 0, L"Stabilizer", 56, 2, 0x20312, 0},      {K_DROPDOWN, 0, L"", 40, 0, 0x204E1, 0},
    {K_TOGGLE, 0x201FC, L"Line", 34, 1, 0x204E2, 0},     {K_TOGGLE, 0x201FD, L"No Ruler", 52, 2, 0x204E3, 1},
    {K_TOGGLE, 0x201FE, L"G", 20, 2, 0x204E4, 2},        {K_TOGGLE, 0x201FF, L"B", 20, 0, 0x204E5, 2},
    {K_TOGGLE, 0x20200, L"R", 20, 0, 0x204E6, 2},        {K_LABEL, 0, L"Snap", 30, 2, 0x20313, 3},
    {K_DROPDOWN, 0, L"", 48, 0, 0x204E7, 3},             {K_TOGGLE, 0x20208, L"No Symm", 52, 2, 0x204E8, 4},
};
// The snap modes by value: the texts SnapMode_None, SnapMode_Line, SnapMode_Knot.
constexpr u32 k_snap_texts[3] = {0x2030E, 0x2030F, 0x20310};
constexpr u32 k_snap_commands[3] = {0x20204, 0x20205, 0x20206};
// The right button on a vanishing point switch detects only its point.
constexpr u32 k_limit_commands[3] = {0x20201, 0x20202, 0x20203};
// Colour-table entry of the highlighted drop-down text.
constexpr u32 k_highlight_colour = 2;

// Which ruler groups are shown (bit g - 1), and what the rulers last said.
u32 g_groups;
QuickBarRulers g_rulers;

i32 scaled(i32 v) { return g_bar ? docked_panel_scaled(g_bar, v) : v; }

bool shown_spec(u32 i) { return !k_specs[i].group || (g_groups >> (k_specs[i].group - 1) & 1); }

// Lays the shown controls out left to right over a bar of this width: a
// group that does not fit on the row any more starts the next row (a single
// group wider than the bar breaks between its controls), so that at a narrow
// window every control stays whole and reachable instead of being cut at the
// bar's right edge. Places the controls when asked; the number of rows.
// A control's width: its own, or wider where its caption needs the room in
// the bar's font ("Line" and "No Ruler" were cut at their fixed widths).
i32 control_width(u32 i)
{
    i32 w = scaled(k_specs[i].width);
    if ((k_specs[i].kind == K_BUTTON || k_specs[i].kind == K_TOGGLE) && g_controls[i]) {
        MeasureRequest req{win_ui_context(g_controls[i]), 0, 0, 0, 0};
        if (req.context) {
            win_send_handler(g_controls[i], UIM_MEASURE, 0, (LPARAM)&req);
            w = std::max(w, req.width);
        }
    }
    return w;
}

i32 place(i32 width, bool apply)
{
    const i32 line = scaled(k_line_h), gap = scaled(k_gap), row_h = scaled(k_height);
    const i32 y0 = (row_h - line) / 2;
    i32 widths[QB_COUNT];
    for (u32 i = 0; i < QB_COUNT; i++) widths[i] = shown_spec(i) ? control_width(i) : 0;
    // The width of the group that starts at i: up to the next wide gap.
    auto group_width = [&](u32 i) {
        i32 w = 0;
        for (u32 j = i; j < QB_COUNT; j++) {
            if (!shown_spec(j)) continue;
            if (j > i && k_specs[j].gap_before) break;
            w += (j > i ? scaled(1) : 0) + widths[j];
        }
        return w;
    };
    i32 x = 0, row = 0;
    bool first_in_row = true;
    for (u32 i = 0; i < QB_COUNT; i++) {
        // A hidden group takes no room.
        if (!shown_spec(i)) continue;
        const i32 w = widths[i];
        const i32 lead = gap * (k_specs[i].gap_before ? 2 * k_specs[i].gap_before : 0) + (first_in_row ? 0 : scaled(1));
        const i32 need = k_specs[i].gap_before ? group_width(i) : w;
        if (!first_in_row && width > 0 && x + lead + need > width) {
            row++;
            x = 0;
            first_in_row = true;
        }
        // Every row begins at the bar's indent.
        x += first_in_row ? 2 * gap : lead;
        if (apply && g_controls[i]) MoveWindow(g_controls[i], x, row * row_h + y0, w, line, TRUE);
        x += w;
        first_in_row = false;
    }
    return row + 1;
}

i32 bar_width()
{
    RECT r = {};
    if (g_bar) GetClientRect(g_bar, &r);
    return r.right;
}

void layout() { place(bar_width(), true); }

// The drop-down paints its window text but is not told of a new one.
void box_text(HWND box, const wchar_t* text)
{
    if (!box) return;
    SetWindowTextW(box, text);
    InvalidateRect(box, nullptr, FALSE);
}

ViewRecord* active_view() { return view_active && view_active->active ? view_active : nullptr; }

// The view's current value in a preset menu's terms.
i32 current_value(bool angle, const ViewRecord* v)
{
    return angle ? (i32)(u16)v->transform.angle : (i32)v->transform.zoom;
}

void preset_choose(HWND box, bool angle)
{
    ViewRecord* v = active_view();
    if (!v) return;
    const QuickBarPreset* table = angle ? quick_bar_angle_presets : quick_bar_zoom_presets;
    const u32 n = angle ? quick_bar_angle_preset_count : quick_bar_zoom_preset_count;
    MenuListItem items[32] = {};
    ListItemList list = {};
    for (u32 i = 0; i < n && i < 32; i++) {
        MenuListItem& it = items[i];
        if (table[i].value < 0) {
            it.head.flags = LIST_ITEM_SEPARATOR;
        } else {
            it.head.height_spec = -1;
            it.value = table[i].value;
            it.text = table[i].text;
        }
        list_items_append(&list, &it.head);
    }
    MenuListItem* chosen = dropdown_popup(box, &list, current_value(angle, v), 0);
    // Only a choice changes the view, and only the view still active.
    if (!chosen || active_view() != v) return;
    if (angle) view_set_angle(v, (i32)(i16)(u16)chosen->value);
    else view_set_zoom(v, quick_bar_preset_zoom(chosen->value), nullptr);
}

// The level the stabilizer box shows and a choice sets: the current tool's
// own when it has one, else the global one.
ToolRecord* own_level_tool()
{
    ToolRecord* t = tool_current();
    return t && t->stabilizer_level ? t : nullptr;
}

i32 shown_level()
{
    if (const ToolRecord* t = own_level_tool()) return t->stabilizer_level;
    return quick_bar_shell.global_level ? quick_bar_shell.global_level() : 0;
}

void set_highlight(HWND box, bool on)
{
    if (ControlRecord* r = box ? control_get(box, CONTROL_KIND_DROPDOWN) : nullptr) r->variant = on ? k_highlight_colour : 0;
}

void stabilizer_choose(HWND box)
{
    MenuListItem items[32] = {};
    ListItemList list = {};
    for (u32 i = 0; i < quick_bar_stabilizer_level_count; i++) {
        MenuListItem& it = items[i];
        if (quick_bar_stabilizer_levels[i].value < 0) {
            it.head.flags = LIST_ITEM_SEPARATOR;
        } else {
            it.head.height_spec = -1;
            it.value = quick_bar_stabilizer_levels[i].value;
            it.text = quick_bar_stabilizer_levels[i].text;
        }
        list_items_append(&list, &it.head);
    }
    MenuListItem* chosen = dropdown_popup(box, &list, shown_level(), 0);
    if (!chosen) return;
    if (ToolRecord* t = own_level_tool()) {
        tool_mark_modified(t);
        t->stabilizer_level = chosen->value;
    } else if (quick_bar_shell.set_global_level) {
        quick_bar_shell.set_global_level(chosen->value);
    }
    quick_bar_stabilizer_sync();
    // The strokes from now on are smoothed by the new level.
    stabilizer_level_update();
}

void snap_choose(HWND box)
{
    MenuListItem items[3] = {};
    ListItemList list = {};
    for (u32 i = 0; i < 3; i++) {
        items[i].head.flags = LIST_ITEM_TEXTID;
        items[i].head.height_spec = -1;
        items[i].text_id = k_snap_texts[i];
        items[i].value = (i32)i;
        list_items_append(&list, &items[i].head);
    }
    MenuListItem* chosen = dropdown_popup(box, &list, g_rulers.snap_mode, 0);
    // Only while the canvas has a grid to snap to (the group is shown then).
    if (!chosen || !(g_groups & 4)) return;
    SendMessageW(GetAncestor(box, GA_ROOT), WM_COMMAND, LOWORD(k_snap_commands[chosen->value]), 0);
}

i32 index_of(HWND w)
{
    for (u32 i = 0; i < QB_COUNT; i++)
        if (g_controls[i] == w) return (i32)i;
    return -1;
}

i64 control_callback(HWND w, i32, UINT code, WPARAM, LPARAM lp, UiContext*, void*)
{
    if (code == CTLN_DROPDOWN) {
        if (w == g_controls[QB_SCALE]) preset_choose(w, false);
        else if (w == g_controls[QB_ANGLE]) preset_choose(w, true);
        else if (w == g_controls[QB_STABILIZER]) stabilizer_choose(w);
        else if (w == g_controls[QB_SNAP]) snap_choose(w);
        return 0;
    }
    const i32 at = index_of(w);
    if (at >= (i32)QB_LINE_MODE && k_specs[at].kind == K_TOGGLE && (code == CTLN_TOGGLED || code == CTLN_RCLICK)) {
        // The toggles run their commands and then show the state the
        // commands left (a right click on a vanishing point switch detects
        // only its point).
        const bool limit = code == CTLN_RCLICK && at >= (i32)QB_DETECT_GREEN && at <= (i32)QB_DETECT_RED;
        if (code == CTLN_RCLICK && !limit) return 0;
        const u32 command = limit ? k_limit_commands[at - QB_DETECT_GREEN] : k_specs[at].command;
        SendMessageW(GetAncestor(w, GA_ROOT), WM_COMMAND, LOWORD(command), 0);
        quick_bar_modifiers_sync();
        if (at >= (i32)QB_DETECT_GREEN && at <= (i32)QB_DETECT_RED)
            toggle_set(w, (g_rulers.detection >> (at - QB_DETECT_GREEN)) & 1, false);
        return 0;
    }
    // The check box and the toggle run their commands; the command's own
    // state (the view's flip, the selection shown) is what they show next.
    if ((w == g_controls[QB_SHOW_SELECTION] && code == CTLN_CHECKED) ||
        (w == g_controls[QB_FLIP] && code == CTLN_TOGGLED)) {
        const u32 which = w == g_controls[QB_FLIP] ? QB_FLIP : QB_SHOW_SELECTION;
        SendMessageW(GetAncestor(w, GA_ROOT), WM_COMMAND, LOWORD(k_specs[which].command), 0);
        if (which == QB_FLIP) {
            const ViewRecord* v = active_view();
            toggle_set(w, v && v->transform.mirror_x, false);
        }
    }
    return 0;
}

LRESULT bar_proc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    switch (message) {
    case WM_SIZE:
        if (window == g_bar) layout();
        return 0;
    case WM_MOUSEACTIVATE: return docked_panel_mouse_activate(window);
    case k_undo_state: quick_bar_undo_sync(wp & 1, wp & 2); return 0;
    case k_selection_state: quick_bar_selection_sync(wp & 1, wp & 2); return 0;
    case WM_DESTROY:
        if (g_bar == window) {
            g_bar = nullptr;
            for (HWND& c : g_controls) c = nullptr;
        }
        break;
    }
    return win_default_proc(window, message, wp, lp);
}

} // namespace

int quick_bar_create(HWND owner)
{
    if (g_bar || !owner) return g_bar ? 0 : -1;
    g_bar = docked_bar_create(owner, bar_proc, k_height);
    if (!g_bar) return -1;
    const u32 child = WS_CHILD | WS_VISIBLE;
    for (u32 i = 0; i < QB_COUNT; i++) {
        const ControlSpec& s = k_specs[i];
        const i32 id = (i32)(1 + i);
        HWND c = nullptr;
        switch (s.kind) {
        case K_BUTTON:
            c = button_create(g_bar, control_callback, nullptr, child, 0, BUTTON_OWN_SIZE, 0, 0, 10, 10, id, s.caption,
                              s.command, nullptr);
            break;
        case K_CHECK: c = checkbox_create(g_bar, control_callback, nullptr, child, 0, 0, 0, 0, 10, 10, id, s.caption); break;
        case K_DROPDOWN: c = dropdown_create(g_bar, control_callback, nullptr, child, 0, 0, 0, 0, 10, 10, id, s.caption); break;
        case K_TOGGLE:
            c = toggle_create(g_bar, control_callback, nullptr, child, 0, BUTTON_OWN_SIZE, 0, 0, 10, 10, id, s.caption, 0,
                              0, nullptr);
            break;
        case K_LABEL: {
            // The label's text is its id's, in the program's language.
            const wchar_t* text = ui_text(win_ui_context(g_bar), s.tooltip);
            c = label_create(g_bar, nullptr, nullptr, child, 0, 0, 0, 0, 10, 10, id, text ? text : s.caption, 0);
            break;
        }
        }
        if (!c) {
            DestroyWindow(g_bar);
            return -1;
        }
        if (s.tooltip && s.kind != K_LABEL) win_set_tooltip_id(c, s.tooltip);
        // The ruler groups wait for a canvas that has what they work on.
        if (s.group) ShowWindow(c, SW_HIDE);
        g_controls[i] = c;
    }
    g_groups = 0;
    g_rulers = {};
    quick_bar_stabilizer_sync();
    // Nothing to undo before a canvas says so.
    win_enable(g_controls[QB_UNDO], false);
    win_enable(g_controls[QB_REDO], false);
    quick_bar_controls_enable(active_view() != nullptr);
    layout();
    return 0;
}

void quick_bar_destroy()
{
    if (g_bar) DestroyWindow(g_bar);
    g_bar = nullptr;
}

HWND quick_bar_window() { return g_bar; }
HWND quick_bar_control(u32 which) { return which < QB_COUNT ? g_controls[which] : nullptr; }
i32 quick_bar_height() { return k_height; }

i32 quick_bar_height_for(i32 width)
{
    if (!g_bar) return 0;
    return place(width, false) * scaled(k_height);
}

void quick_bar_show_zoom(const wchar_t* text)
{
    box_text(g_controls[QB_SCALE], text);
}

void quick_bar_show_angle(const wchar_t* text)
{
    box_text(g_controls[QB_ANGLE], text);
}

void quick_bar_show_mirror(bool on)
{
    if (g_controls[QB_FLIP]) toggle_set(g_controls[QB_FLIP], on, false);
}

void quick_bar_zoom_enable(bool in, bool out)
{
    if (g_controls[QB_ZOOM_IN]) win_enable(g_controls[QB_ZOOM_IN], in);
    if (g_controls[QB_ZOOM_OUT]) win_enable(g_controls[QB_ZOOM_OUT], out);
}

// The canvas reports its undo state from the session thread as well: the
// bar takes it on its own thread (a call into its windows from there would
// wait for a thread that may be waiting for the session).
static bool off_thread() { return g_bar && GetWindowThreadProcessId(g_bar, nullptr) != GetCurrentThreadId(); }

void quick_bar_undo_sync(bool can_undo, bool can_redo)
{
    if (off_thread()) {
        PostMessageW(g_bar, k_undo_state, (can_undo ? 1 : 0) | (can_redo ? 2 : 0), 0);
        return;
    }
    if (g_controls[QB_UNDO]) win_enable(g_controls[QB_UNDO], can_undo);
    if (g_controls[QB_REDO]) win_enable(g_controls[QB_REDO], can_redo);
}

void quick_bar_selection_sync(bool has_selection, bool shown)
{
    if (off_thread()) {
        PostMessageW(g_bar, k_selection_state, (has_selection ? 1 : 0) | (shown ? 2 : 0), 0);
        return;
    }
    g_has_selection = has_selection;
    g_selection_shown = shown;
    const bool view = active_view() != nullptr;
    for (u32 i : {QB_ERASE_SELECTION, QB_INVERT_SELECTION})
        if (g_controls[i]) win_enable(g_controls[i], view && has_selection);
    if (g_controls[QB_SHOW_SELECTION]) {
        win_enable(g_controls[QB_SHOW_SELECTION], view);
        checkbox_set(g_controls[QB_SHOW_SELECTION], view && shown ? 1 : 0, false);
    }
}

void quick_bar_controls_enable(bool on)
{
    for (u32 i = QB_SCALE; i < QB_STABILIZER_LABEL; i++)
        if (g_controls[i]) win_enable(g_controls[i], on);
    quick_bar_selection_sync(g_has_selection, g_selection_shown);
    if (!on) quick_bar_undo_sync(false, false);
    if (!on) {
        quick_bar_show_zoom(L"");
        quick_bar_show_angle(L"");
    }
}

void quick_bar_stabilizer_sync()
{
    HWND box = g_controls[QB_STABILIZER];
    if (!box) return;
    const i32 level = shown_level();
    const wchar_t* text = L"";
    for (u32 i = 0; i < quick_bar_stabilizer_level_count; i++)
        if (quick_bar_stabilizer_levels[i].value == level) text = quick_bar_stabilizer_levels[i].text;
    set_highlight(box, own_level_tool() != nullptr);
    box_text(box, text);
}

void quick_bar_modifiers_sync()
{
    if (!quick_bar_shell.modifiers) return;
    bool line = false, ruler = false, symmetry = false;
    quick_bar_shell.modifiers(&line, &ruler, &symmetry);
    const std::pair<u32, bool> states[] = {{QB_LINE_MODE, line}, {QB_IGNORE_RULER, ruler}, {QB_IGNORE_SYMMETRY, symmetry}};
    for (const auto& [which, on] : states)
        if (g_controls[which] && toggle_is_on(g_controls[which]) != on) toggle_set(g_controls[which], on, false);
}

void quick_bar_rulers_sync(const QuickBarRulers* r)
{
    if (!g_bar || !r) return;
    g_rulers = *r;
    const u32 groups = r->groups & 15;
    for (u32 i = 0; i < 3; i++) {
        HWND sw = g_controls[QB_DETECT_GREEN + i];
        if (!sw) continue;
        win_enable(sw, i < 2 || r->red_enabled);
        if (toggle_is_on(sw) != (((r->detection >> i) & 1) != 0)) toggle_set(sw, (r->detection >> i) & 1, false);
    }
    if (HWND snap = g_controls[QB_SNAP]) {
        set_highlight(snap, r->snapping);
        const UiContext* ui = win_ui_context(snap);
        const wchar_t* text = ui_text(ui, k_snap_texts[r->snap_mode < 3 ? r->snap_mode : 0]);
        box_text(snap, text ? text : L"");
    }
    if (groups == g_groups) return;
    g_groups = groups;
    for (u32 i = 0; i < QB_COUNT; i++)
        if (k_specs[i].group && g_controls[i]) ShowWindow(g_controls[i], shown_spec(i) ? SW_SHOWNA : SW_HIDE);
    // The groups may need another row of the bar, or leave one.
    const i32 rows = place(bar_width(), false);
    RECT client = {};
    GetClientRect(g_bar, &client);
    if (rows * scaled(k_height) != client.bottom) main_layout_update();
    layout();
    InvalidateRect(g_bar, nullptr, TRUE);
}

bool quick_bar_group_shown(u32 group) { return group >= 1 && group <= 4 && (g_groups >> (group - 1) & 1); }
