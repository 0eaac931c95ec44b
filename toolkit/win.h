// Window services the document engine calls: the busy cursor, the cursor
// refresh under the mouse and the mouse button state.
#pragma once

#include "foundation/base.h"
#include "foundation/wmx.h"
#include "toolkit/wininfo.h" // MessageFilter

#include <windows.h>

// Busy mode: every framework window answers WM_SETCURSOR with the busy cursor.
void win_set_busy(bool on);
bool win_busy();
// Re-evaluates the cursor: the capturing framework window gets WMX_SETCURSOR
// unless it runs a tracking loop; without capture the framework window under
// the mouse gets it for its hit-test answer there.
void win_update_cursor();
// The window's own cursor (null: the arrow). Applied at once when the window
// is under the mouse with the cursor in its client area, or holds the
// capture without a capture cursor. Nothing for windows without a record.
void win_set_cursor(HWND window, HCURSOR cursor);
// The cursor shown while the framework window holding the capture keeps it
// (cleared when the capture ends); null does nothing.
void win_set_capture_cursor(HCURSOR cursor);
// Sends WMX_MOUSEMOVE (its key state, the cursor in its client coordinates)
// to: the capturing window (when window is null or that one); else to the
// window when the cursor lies in its client area; else, for null, to the
// framework window under the mouse.
void win_resend_mouse_move(HWND window);
// When no window holds the capture: capture and release at once on the
// framework window under the mouse, so Windows re-evaluates the cursor and
// sends a mouse move.
void win_refresh_cursor();
// The buttons down now: MK_LBUTTON (1), MK_RBUTTON (2), MK_MBUTTON (0x10).
u32 win_mouse_buttons();

// The path of the ICC profile of the monitor that shows the window; false
// with an empty buffer when there is none (or it names no existing file).
// The colour system's default profile of the monitor is asked first where
// that interface exists, then the window DC's profile.
bool win_display_profile_path(HWND window, wchar_t* buffer /* 260 characters */);
// The two routes: 0 with the path in the buffer, or an error code (2 for a
// profile whose extension is not .icc or .icm).
ErrorCode monitor_default_profile_path(HMONITOR monitor, wchar_t* buffer);
ErrorCode window_icm_profile_path(HWND window, wchar_t* buffer);

// Optional system functions the window services use, looked up by the
// window system's start (null when missing); tests may replace them.
struct WinApi {
    HMODULE shcore, mscms;
    HRESULT(WINAPI* get_dpi_for_monitor)(HMONITOR monitor, int kind, UINT* x, UINT* y);
    BOOL(WINAPI* wcs_get_use_per_user_profiles)(const wchar_t* device, DWORD device_class, BOOL* out);
    BOOL(WINAPI* wcs_get_default_color_profile)(int scope, const wchar_t* device, int type, int subtype,
                                               DWORD profile_id, DWORD size, wchar_t* name);
    BOOL(WINAPI* get_color_directory)(const wchar_t* machine, wchar_t* buffer, DWORD* size);
    BOOL(WINAPI* get_icm_profile)(HDC dc, DWORD* size, wchar_t* name);
    BOOL(WINAPI* get_pointer_type)(u32 pointer, u32* type);
    BOOL(WINAPI* set_gesture_config)(HWND window, DWORD reserved, UINT count, void* configs, UINT size);
    BOOL(WINAPI* adjust_window_rect_ex_for_dpi)(RECT* rect, DWORD style, BOOL menu, DWORD ex_style, UINT dpi);
};
extern WinApi win_api;
void win_api_load();
void win_api_free();

// DPI of the window's monitor: the monitor's effective DPI where the system
// reports it (Windows 8.1 on), else the system DPI.
struct WININFO;
int win_monitor_dpi(WININFO* info);
// Framework windows: the forced DPI when set, else their monitor's; other
// windows: the system DPI.
int win_dpi(HWND window);
// 0 or the DPI win_rescale_all forces on every framework window.
void win_set_forced_dpi(int dpi);
int win_forced_dpi();

// Captures the mouse for the window and pumps messages until no mouse button
// is down: moves and button releases are not dispatched, the first one seen
// with every button up ends the loop. A WM_QUIT taken ends it and is posted
// again for the outer loop.
void win_capture_loop(HWND window);

// A tracking loop on a framework window (a non-client button, scroll bar,
// move or size drag): WMX_ENTERNCLOOP, capture, and the loop filter replaces
// the window's filter (the old one waits in loop_filter_save, where the loop
// filter passes what it does not consume). The filter first gets
// WMX_NCLOOP_INIT (code, point); then messages are read (session replies
// run), system keys and commands dropped, the rest dispatched, until
// WMX_NCLOOP_BREAK for this window arrives: its wParam is the result (breaks
// for other windows wait for their own loops; further breaks for this one
// are dropped at the end). A window that loses the capture ends its loop:
// with the break its filter posted for the loss, else with 0 (the class
// procedure posts that one). Afterwards the filter is restored, the capture
// released and WMX_EXITNCLOOP sent. -1 when the queue ended (the WM_QUIT is
// posted again), the window was destroyed inside the loop, or the window
// already runs a loop.
i64 win_track_loop(WININFO* info, WPARAM code, LPARAM point, MessageFilter loop_filter);
// Ends the window's tracking loop with the result (posts WMX_NCLOOP_BREAK).
void win_track_loop_end(HWND window, WPARAM result);
// Whether a tracking loop of win_track_loop runs on the window.
bool win_in_track_loop(HWND window);
