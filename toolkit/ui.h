// The window system's start and stop, and the default window procedure.
#pragma once

#include <windows.h>

// Once per process: error message number, Desktop Window Manager entry points,
// the taskbar object and the framework window classes. 0, or negative.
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

// The framework's top-level window class.
#define UI_ROOT_CLASS L"ozrRootWindow"

// Answers WMX_ERROR with the error popup; everything else goes to Windows.
LRESULT CALLBACK win_default_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
