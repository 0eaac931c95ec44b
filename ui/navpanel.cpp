#include "ui/navpanel.h"

#include "ui/panels.h"

#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "view/navigator.h"

namespace {

HWND g_panel;

// Room for the whole canvas at a glance, not more.
constexpr i32 k_client_w = 200, k_client_h = 150;

LRESULT panel_proc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    switch (message) {
    case WM_SIZE:
        if (navigator_window && GetParent(navigator_window) == window)
            MoveWindow(navigator_window, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
        return 0;
    case NAVIGATOR_PANEL_MODE: navigator_set_mode(wp ? 1 : 0); return 0;
    case WM_MOUSEACTIVATE: return docked_panel_mouse_activate(window);
    case WM_DESTROY:
        if (g_panel == window) g_panel = nullptr;
        break;
    }
    return win_default_proc(window, message, wp, lp);
}

} // namespace

int navigator_panel_create(HWND owner, const wchar_t* title, bool visible)
{
    if (g_panel || !owner) return g_panel ? 0 : -1;
    // Docked in the main window's top right corner.
    g_panel = docked_panel_create(owner, panel_proc, docked_panel_scaled(owner, k_client_w),
                                  docked_panel_scaled(owner, k_client_h), title);
    if (!g_panel) return -1;
    if (navigator_create(g_panel) != 0) {
        DestroyWindow(g_panel);
        g_panel = nullptr;
        return -1;
    }
    RECT rc;
    GetClientRect(g_panel, &rc);
    MoveWindow(navigator_window, 0, 0, rc.right, rc.bottom, FALSE);
    // The main window's layout shows it where its column stands.
    docked_panel_register(DOCKED_NAVIGATOR, g_panel, false);
    if (visible) ShowWindow(g_panel, SW_SHOWNA);
    return 0;
}

void navigator_panel_destroy()
{
    docked_panel_register(DOCKED_NAVIGATOR, nullptr, false);
    if (g_panel) DestroyWindow(g_panel);
    g_panel = nullptr;
}

HWND navigator_panel_window() { return g_panel; }
