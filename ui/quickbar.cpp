#include "ui/quickbar.h"

#include <initializer_list>

#include "ui/panels.h"

#include "toolkit/button.h"
#include "toolkit/dropdown.h"
#include "toolkit/listctl.h"
#include "toolkit/radio.h"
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

namespace {

HWND g_bar;
HWND g_controls[QB_COUNT];
// The last selection state the canvas reported.
bool g_has_selection, g_selection_shown;

constexpr i32 k_height = 26, k_line_h = 20, k_gap = 3;
// The canvas states posted from another thread (wParam: bit 0 undo or
// selection present, bit 1 redo or selection shown).
constexpr UINT k_undo_state = WM_APP + 0x51, k_selection_state = WM_APP + 0x52;

enum Kind : u8 { K_BUTTON, K_CHECK, K_DROPDOWN, K_TOGGLE };
struct ControlSpec {
    Kind kind;
    u32 command;           // main command (0: the bar's own)
    const wchar_t* caption;
    i32 width;             // at 100 %
    i32 gap_before;        // wide gaps between the groups, in gap units
};
constexpr ControlSpec k_specs[QB_COUNT] = {
    {K_BUTTON, 0x200D8, L"Undo", 44, 1},     {K_BUTTON, 0x200D9, L"Redo", 44, 0},
    {K_BUTTON, 0x2014D, L"Deselect", 68, 2}, {K_BUTTON, 0x2014E, L"Invert", 48, 0},
    {K_CHECK, 0x2014F, L"Selection", 76, 1}, {K_DROPDOWN, 0, L"", 70, 4},
    {K_BUTTON, 0x20182, L"-", 22, 0},        {K_BUTTON, 0x20183, L"+", 22, 0},
    {K_BUTTON, 0x2018B, L"Home", 50, 0},     {K_DROPDOWN, 0, L"", 70, 2},
    {K_BUTTON, 0x20187, L"<", 22, 0},        {K_BUTTON, 0x20188, L">", 22, 0},
    {K_BUTTON, 0x2018C, L"0\u00B0", 26, 0},  {K_TOGGLE, 0x20186, L"Flip", 40, 2},
};

i32 scaled(i32 v) { return g_bar ? docked_panel_scaled(g_bar, v) : v; }

void layout()
{
    const i32 line = scaled(k_line_h), gap = scaled(k_gap);
    const i32 y = (scaled(k_height) - line) / 2;
    i32 x = 0;
    for (u32 i = 0; i < QB_COUNT; i++) {
        x += gap * (k_specs[i].gap_before ? 2 * k_specs[i].gap_before : 0) + (i ? scaled(1) : 0);
        if (g_controls[i]) MoveWindow(g_controls[i], x, y, scaled(k_specs[i].width), line, TRUE);
        x += scaled(k_specs[i].width);
    }
}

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

i64 control_callback(HWND w, i32, UINT code, WPARAM, LPARAM lp, UiContext*, void*)
{
    if (code == CTLN_DROPDOWN) {
        if (w == g_controls[QB_SCALE]) preset_choose(w, false);
        else if (w == g_controls[QB_ANGLE]) preset_choose(w, true);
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
            c = button_create(g_bar, control_callback, nullptr, child, 0, 0, 0, 0, 10, 10, id, s.caption, s.command, nullptr);
            break;
        case K_CHECK: c = checkbox_create(g_bar, control_callback, nullptr, child, 0, 0, 0, 0, 10, 10, id, s.caption); break;
        case K_DROPDOWN: c = dropdown_create(g_bar, control_callback, nullptr, child, 0, 0, 0, 0, 10, 10, id, s.caption); break;
        case K_TOGGLE:
            c = toggle_create(g_bar, control_callback, nullptr, child, 0, 0, 0, 0, 10, 10, id, s.caption, 0, 0, nullptr);
            break;
        }
        if (!c) {
            DestroyWindow(g_bar);
            return -1;
        }
        // The buttons' tooltips are their commands' texts.
        if (s.command) win_set_tooltip_id(c, s.command);
        g_controls[i] = c;
    }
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
    for (u32 i = QB_SCALE; i < QB_COUNT; i++)
        if (g_controls[i]) win_enable(g_controls[i], on);
    quick_bar_selection_sync(g_has_selection, g_selection_shown);
    if (!on) quick_bar_undo_sync(false, false);
    if (!on) {
        quick_bar_show_zoom(L"");
        quick_bar_show_angle(L"");
    }
}
