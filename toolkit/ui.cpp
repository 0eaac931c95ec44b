#include "toolkit/ui.h"

#include "foundation/err.h"
#include "foundation/procenv.h"
#include "foundation/wsb.h"
#include "foundation/sys.h"
#include "foundation/thread.h"
#include "toolkit/msgbox.h"
#include "toolkit/control.h"
#include "toolkit/gdi.h"
#include "toolkit/skin.h"
#include "toolkit/surface.h"
#include "toolkit/tooltip.h"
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

static void ui_release_surfaces()
{
    surface_window_dc_destroy();
    surface_scratch_release();
}

static UiScreenDpiQuery ui_screen_query;
static int ui_dpi = 96;
UiCursors ui_cursors;

void ui_set_screen_dpi_query(UiScreenDpiQuery query) { ui_screen_query = query; }

int ui_system_dpi_of(int x, int y) { return sys_dpi_clamp(x > y ? x : y); }

// The screen DC's own answer: the thread's cached memory DC, made before the
// process declared its DPI awareness, keeps reporting 96 under Wine.
static bool ui_screen_dc_dpi(int* x, int* y)
{
    HDC dc = GetDC(nullptr);
    if (!dc) return false;
    *x = GetDeviceCaps(dc, LOGPIXELSX);
    *y = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return true;
}

static int ui_screen_dpi()
{
    int x = 0, y = 0;
    const UiScreenDpiQuery query = ui_screen_query ? ui_screen_query : ui_screen_dc_dpi;
    return query(&x, &y) ? ui_system_dpi_of(x, y) : 96;
}

// "skin.ini" of the user's skin settings folder, section Skin: the colour
// scheme (0 light, else dark) and the title-bar setting (above 1 counts as 1).
static void ui_read_skin_settings()
{
    ui_skin_settings_path[0] = 0;
    if (!proc_env.skin_settings_folder[0]) return;
    wsb_format(ui_skin_settings_path, MAX_PATH, L"%s\\skin.ini", proc_env.skin_settings_folder);
    wchar_t name[64];
    GetPrivateProfileStringW(L"Skin", L"name", L"default", name, NEV_COUNTOF(name), ui_skin_settings_path);
    ui_set_colour_scheme_value(GetPrivateProfileIntW(L"Skin", L"colsel", 0, ui_skin_settings_path) != 0 ? 1 : 0);
    const UINT title = GetPrivateProfileIntW(L"Skin", L"titlebar", win_titlebar_setting, ui_skin_settings_path);
    win_titlebar_setting = (u8)(title < 2 ? title : 1);
}

int ui_system_dpi() { return ui_started ? ui_dpi : ui_screen_dpi(); }

int ui_init()
{
    if (ui_started) return 0;
    err_set_error_message(WMX_ERROR);
    ui_dpi = ui_screen_dpi();
    ui_dwm.module = sys_lib_load(L"dwmapi.dll");
    if (ui_dwm.module) {
        sys_lib_proc(ui_dwm.module, L"dwmapi.dll", &ui_dwm.is_composition_enabled, "DwmIsCompositionEnabled");
        sys_lib_proc(ui_dwm.module, L"dwmapi.dll", &ui_dwm.get_window_attribute, "DwmGetWindowAttribute");
        sys_lib_proc(ui_dwm.module, L"dwmapi.dll", &ui_dwm.set_window_attribute, "DwmSetWindowAttribute");
        sys_lib_proc(ui_dwm.module, L"dwmapi.dll", &ui_dwm.extend_frame, "DwmExtendFrameIntoClientArea");
    }
    win_note_composition();
    // The shared drawing strips at the system DPI, the default UI font's ink
    // centre measured on them, and the window-DC surface.
    if (surface_scratch_ensure(ui_dpi) < 0 || surface_window_dc_create() != 0) {
        ui_release_surfaces();
        return -1;
    }
    surface_measure_font(surface_scratch_horizontal(), gdi_terminal_font);
    // The built-in skin of the current scheme, prepared for the system DPI,
    // and the default context on it.
    win_api_load();
    ui_read_skin_settings();
    if (skin_ui_init(ui_dpi, ui_colour_scheme()) != 0 || ui_default_context_init(ui_dpi) != 0) {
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
    ui_cursors.normal = LoadCursorW(nullptr, IDC_ARROW);
    ui_cursors.wait = LoadCursorW(nullptr, IDC_WAIT);
    ui_cursors.busy = LoadCursorW(nullptr, IDC_APPSTARTING);
    ui_cursors.hand = LoadCursorW(nullptr, IDC_HAND);
    ui_cursors.size_all = LoadCursorW(nullptr, IDC_SIZEALL);
    // Without the taskbar list full-screen windows are simply not marked.
    taskbar_init();
    mouse_settings_init();
    win_pointer_input = windows_version() > 0x601;
    tooltip_init();
    // From here on the program's error and question boxes are the toolkit's.
    msgbox_error_box_install();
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
    msgbox_error_box_remove();
    tooltip_exit();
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
