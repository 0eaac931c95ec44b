/*
 * Builds the scratch pad panel and keeps its child windows in place: the set list on top, three
 * buttons under it and the view in what is left. One panel exists at a time, held in file-level
 * handles that spad_panel_create fills and WM_DESTROY clears, so a panel can be made again after a
 * destroy. Creation and each WM_SIZE go through layout(). The list's name lives in g_name and
 * outlasts the panel.
 */
#include "ui/spadpanel.h"

#include "toolkit/button.h"
#include "toolkit/control.h"
#include "toolkit/dropdown.h"
#include "foundation/wsb.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "ui/panels.h"
#include "view/spadview.h"
#include "view/viewrecord.h"

namespace {

HWND g_panel;
HWND g_buttons[3];
HWND g_sets;
// As long as any name the settings keep for the current pad.
wchar_t g_name[256];

// The navigator's width, so that the two stack in one column.
constexpr i32 k_client_w = 200, k_client_h = 240;
constexpr i32 k_button_h = 24;
// The commands the buttons send to the main window.
constexpr u32 k_commands[3] = {0x200E1, 0x200E2, 0x200E3};
const wchar_t* const k_titles[3] = {L"Undo", L"Redo", L"Erase"};

// The scale counts in 256ths, so 384 gives 24 * 384 / 256 = 36 pixels; without a panel or a
// context the row stays 24.
i32 row_height()
{
    const UiContext* ctx = g_panel ? win_ui_context(g_panel) : nullptr;
    return k_button_h * (ctx ? ctx->scale : 256) / 256;
}

void layout(i32 width, i32 height)
{
    const i32 bh = row_height();
    if (g_sets) MoveWindow(g_sets, 0, 0, width, bh, TRUE);
    // Each button runs between two rounded edges, so the row leaves no pixel over: a width of 200
    // gives the edges 0, 66, 133 and 200.
    for (i32 i = 0; i < 3; i++)
        if (g_buttons[i]) MoveWindow(g_buttons[i], i * width / 3, bh, (i + 1) * width / 3 - i * width / 3, bh, TRUE);
    // The view is moved only while it is a child of this panel. A panel lower than two rows gives
    // it height 0, not a negative one.
    if (spad_view && spad_view->window && GetParent(spad_view->window) == g_panel)
        MoveWindow(spad_view->window, 0, 2 * bh, width, height > 2 * bh ? height - 2 * bh : 0, TRUE);
}

LRESULT panel_proc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    switch (message) {
    case WM_SIZE: layout(LOWORD(lp), HIWORD(lp)); return 0;
    case WM_MOUSEACTIVATE: return docked_panel_mouse_activate(window);
    case WM_DESTROY:
        if (g_panel == window) {
            g_panel = nullptr;
            g_sets = nullptr;
            for (HWND& b : g_buttons) b = nullptr;
        }
        break;
    }
    return win_default_proc(window, message, wp, lp);
}

i64 sets_callback(HWND w, i32, UINT code, WPARAM, LPARAM, UiContext*, void*)
{
    if (code == CTLN_DROPDOWN && spad_panel_popup) spad_panel_popup(w);
    return 0;
}

} // namespace

void (*spad_panel_popup)(HWND anchor);

void spad_panel_set_name(const wchar_t* name)
{
    wsb_copy(g_name, NEV_COUNTOF(g_name), name ? name : L"");
    if (g_sets) {
        control_set_text(g_sets, g_name);
        InvalidateRect(g_sets, nullptr, FALSE);
    }
}

HWND spad_panel_set_list() { return g_sets; }

int spad_panel_create(HWND owner, const wchar_t* title, bool visible)
{
    // A second call returns 0 and leaves the existing panel as it is, title and visibility
    // included.
    if (g_panel || !owner) return g_panel ? 0 : -1;
    g_panel = docked_panel_create(owner, panel_proc, docked_panel_scaled(owner, k_client_w),
                                  docked_panel_scaled(owner, k_client_h), title);
    if (!g_panel) return -1;
    g_sets = dropdown_create(g_panel, sets_callback, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, 10, 10, 0, g_name);
    for (i32 i = 0; i < 3; i++)
        g_buttons[i] = button_create(g_panel, nullptr, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, 10, 10, 0, k_titles[i],
                                     k_commands[i], nullptr);
    if (spad_view_create(g_panel) != 0) {
        // This sends WM_DESTROY to panel_proc, which clears the list and button handles as well.
        DestroyWindow(g_panel);
        g_panel = nullptr;
        return -1;
    }
    RECT rc;
    GetClientRect(g_panel, &rc);
    layout(rc.right, rc.bottom);
    spad_panel_buttons(false, false, false);
    docked_panel_register(DOCKED_SCRATCH_PAD, g_panel, false);
    if (visible) ShowWindow(g_panel, SW_SHOWNA);
    return 0;
}

void spad_panel_destroy()
{
    docked_panel_register(DOCKED_SCRATCH_PAD, nullptr, false);
    if (g_panel) DestroyWindow(g_panel);
    g_panel = nullptr;
}

HWND spad_panel_window() { return g_panel; }

i32 spad_panel_width()
{
    // layout() gives the view the panel's full client width, so that width answers for the view.
    if (!g_panel) return 0;
    RECT rc;
    GetClientRect(g_panel, &rc);
    return rc.right;
}

void spad_panel_buttons(bool undo, bool redo, bool third)
{
    const bool on[3] = {undo, redo, third};
    for (i32 i = 0; i < 3; i++)
        if (g_buttons[i]) control_enable(g_buttons[i], on[i]);
}

HWND spad_panel_button(i32 index) { return index >= 0 && index < 3 ? g_buttons[index] : nullptr; }
