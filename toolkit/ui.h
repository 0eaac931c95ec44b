// The window system's start and stop, and the default window procedure.
#pragma once

#include <windows.h>

#include "toolkit/wininfo.h"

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
// Desktop composition as last reported (DwmIsCompositionEnabled at start and
// on every WM_DWMCOMPOSITIONCHANGED); false without dwmapi.
bool win_composition_enabled();
void win_note_composition();

// The fallback of every window handler: WM_NCCREATE succeeds, WMX_ERROR shows
// the error popup, busy mode shows the busy cursor; everything else goes to
// Windows.
LRESULT CALLBACK win_default_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
