// The window system's start and stop, and the default window procedure.
#pragma once

#include <windows.h>

#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"

// Once per process: error message number, the optional system functions, the
// drawing strips, the default UiContext, the taskbar object and the four
// framework window classes. 0, or negative.
int ui_init();
void ui_exit();

// Entry points of dwmapi.dll, null when it is missing.
struct UiDwm {
    HMODULE module;
    HRESULT(WINAPI* is_composition_enabled)(BOOL*);
    HRESULT(WINAPI* get_window_attribute)(HWND, DWORD, void*, DWORD);
    HRESULT(WINAPI* set_window_attribute)(HWND, DWORD, const void*, DWORD);
    HRESULT(WINAPI* extend_frame)(HWND, const void*);
};
extern UiDwm ui_dwm;

// The system DPI fixed at start: the larger axis of the screen, 96 to 192.
int ui_system_dpi();
int ui_system_dpi_of(int x, int y);
// Replaces the screen DC's LOGPIXELSX / LOGPIXELSY for the next start (null:
// the screen's); false stands for a screen DC that cannot be had (96).
typedef bool (*UiScreenDpiQuery)(int* x, int* y);
void ui_set_screen_dpi_query(UiScreenDpiQuery query);

// The cursors loaded at start.
struct UiCursors {
    HCURSOR normal, wait, busy, hand, size_all;
};
extern UiCursors ui_cursors;
// Desktop composition as last reported (DwmIsCompositionEnabled at start and
// on every WM_DWMCOMPOSITIONCHANGED); false without dwmapi.
bool win_composition_enabled();
void win_note_composition();
