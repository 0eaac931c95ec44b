#include "toolkit/ui.h"

#include "foundation/err.h"
#include "foundation/sys.h"
#include "foundation/thread.h"
#include "toolkit/control.h"
#include "toolkit/gdi.h"
#include "toolkit/skin.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/win.h"

UiDwm ui_dwm;
static bool ui_started;
static bool ui_composition;

bool win_composition_enabled() { return ui_composition; }

void win_note_composition()
{
    BOOL on = FALSE;
    ui_composition = ui_dwm.is_composition_enabled && SUCCEEDED(ui_dwm.is_composition_enabled(&on)) && on;
}

LRESULT CALLBACK win_default_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_NCCREATE && win_info(hwnd)) return 1;
    if (msg == WM_PAINT && win_info(hwnd)) {
        // The window's background colour of its context.
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        const UiContext* c = win_ui_context(hwnd);
        const Rect r = {ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom};
        dc_fill_rect(dc, &r, c ? c->background_colour : 0xFFFFFF);
        EndPaint(hwnd, &ps);
        return 0;
    }
    if (msg == WMX_ERROR) {
        err_popup_category((int)wp);
        return 0;
    }
    if (msg == WM_SETCURSOR && win_busy()) {
        SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
        return TRUE;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

static void ui_release_surfaces()
{
    surface_window_dc_destroy();
    surface_scratch_release();
}

int ui_init()
{
    if (ui_started) return 0;
    err_set_error_message(WMX_ERROR);
    ui_dwm.module = sys_lib_load(L"dwmapi.dll");
    if (ui_dwm.module) {
        sys_lib_proc(ui_dwm.module, L"dwmapi.dll", &ui_dwm.is_composition_enabled, "DwmIsCompositionEnabled");
        sys_lib_proc(ui_dwm.module, L"dwmapi.dll", &ui_dwm.get_window_attribute, "DwmGetWindowAttribute");
        sys_lib_proc(ui_dwm.module, L"dwmapi.dll", &ui_dwm.set_window_attribute, "DwmSetWindowAttribute");
        sys_lib_proc(ui_dwm.module, L"dwmapi.dll", &ui_dwm.extend_frame, "DwmExtendFrameIntoClientArea");
    }
    win_note_composition();
    mouse_settings_init();
    // The shared drawing strips at the system DPI, the default UI font's ink
    // centre measured on them, and the window-DC surface.
    if (surface_scratch_ensure(sys_screen_dpi()) < 0 || surface_window_dc_create() != 0) {
        ui_release_surfaces();
        return -1;
    }
    surface_measure_font(surface_scratch_horizontal(), gdi_terminal_font);
    // The built-in skin of the current scheme, prepared for the system DPI,
    // and the default context on it.
    win_api_load();
    if (skin_ui_init(sys_screen_dpi(), ui_colour_scheme()) != 0 || ui_default_context_init(sys_screen_dpi()) != 0) {
        skin_ui_exit();
        win_api_free();
        ui_release_surfaces();
        return -1;
    }
    if (win_classes_register() != 0) {
        ui_default_context_exit();
        skin_ui_exit();
        win_api_free();
        ui_release_surfaces();
        return -1;
    }
    taskbar_init();
    ui_started = true;
    return 0;
}

// Framework windows that outlived the application's own clean-up would go on
// drawing with the skins and contexts the stop frees: they end first.
static BOOL CALLBACK ui_destroy_framework_window(HWND window, LPARAM)
{
    if (win_info(window)) DestroyWindow(window);
    return TRUE;
}

void ui_exit()
{
    if (!ui_started) return;
    EnumThreadWindows(GetCurrentThreadId(), ui_destroy_framework_window, 0);
    taskbar_exit();
    mouse_settings_exit();
    win_classes_unregister();
    ui_default_context_exit();
    win_api_free();
    win_set_forced_dpi(0);
    if (ui_dwm.module) FreeLibrary(ui_dwm.module);
    ui_dwm = UiDwm{};
    skin_ui_exit();
    ui_release_surfaces();
    ui_started = false;
}
