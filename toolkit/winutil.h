// Small services every part of the user interface uses on framework
// windows: the message-loop read, redraw and flush, the time source, and
// rectangles, points, monitors, track sizes and placement.
#pragma once

#include "foundation/base.h"

#include <windows.h>

#include <cstdarg>

// ---- time ----

// The millisecond tick count the toolkit's detectors and timers read:
// GetTickCount unless a test installed a clock of its own (null restores it).
typedef u32 (*WinTickSource)();
void win_set_tick_source(WinTickSource source);
u32 win_tick_count();

// ---- message loop and painting ----

// GetMessageW for any window; after each message taken (result above 0) the
// session reply queue runs through the installed hook.
BOOL win_get_message(MSG* msg);
// The hook that runs the session's reply queue (the session module installs
// it at start; null removes it).
typedef void (*WinReplyHook)();
void win_set_reply_hook(WinReplyHook hook);
void win_run_replies();

// Without desktop composition GDI output can sit in a batch: a one-pixel
// copy of the screen onto itself makes it visible at once.
void win_flush();
// RedrawWindow with RDW_INVALIDATE plus the flags; with RDW_UPDATENOW also
// win_flush.
void win_redraw(HWND window, u32 flags);
void win_redraw_rect(HWND window, const RECT* rect, u32 flags);
void win_update(HWND window);
// Progress repaint throttle: win_update on every n-th call only.
void win_update_every(HWND window, i32 n);
// SetWindowPos with SWP_FRAMECHANGED (and nothing else changed) for the
// window and every descendant.
void win_refresh_frames(HWND window, u32 extra_swp_flags);
// Grows a framework window to its minimum track size first.
void win_show_window(HWND window, int show_command);

// ---- rectangles and points ----

// Points: 64 bits, x in the low and y in the high signed 32-bit half.
typedef i64 WinPoint;
inline WinPoint win_point(i32 x, i32 y) { return (i64)(u32)x | (i64)((u64)(u32)y << 32); }
inline i32 win_point_x(WinPoint p) { return (i32)(u32)(u64)p; }
inline i32 win_point_y(WinPoint p) { return (i32)(u32)((u64)p >> 32); }

// Position and size.
struct WinBox {
    i32 x, y, width, height;
};

// All zero when the window rectangle cannot be had.
void win_get_rect(HWND window, RECT* out);
void win_get_rect_xywh(HWND window, WinBox* out);
// In the parent's client coordinates for a child; returns the left edge.
i32 win_get_rect_in_parent(HWND window, WinBox* out);
// (0, 0, width, height) of the window rectangle; returns the width.
i32 win_get_size(HWND window, RECT* out);
void win_client_size(HWND window, RECT* out);
void win_set_rect(HWND window, const RECT* rect);
// Relative to the window rectangle's corner; unchanged on failure.
WinPoint win_screen_to_window(HWND window, WinPoint p);
WinPoint win_screen_to_client(HWND window, WinPoint p);
LPARAM win_screen_to_client_lparam(HWND window, WinPoint p);
WinPoint win_lparam_to_point(LPARAM lp);
void win_client_rect_to_screen(HWND window, const RECT* rect, RECT* out);
WinPoint win_client_to_screen(HWND window, i32 x, i32 y);
WinPoint win_client_to_window(HWND window, i32 x, i32 y);
WinPoint win_screen_xy_to_window(HWND window, i32 x, i32 y);
LPARAM win_screen_xy_to_client(HWND window, i32 x, i32 y);
WinPoint win_cursor_pos();
WinPoint win_cursor_pos_client(HWND window);
// The framework window of this thread at the screen point, or null.
HWND win_from_point(WinPoint p);
HWND win_from_window_point(HWND window, WinPoint p);
HWND win_from_cursor();
// The visible child at a screen point (the window itself when none).
HWND win_child_at(HWND window, WinPoint p);
// The monitor and work area of the window's monitor (nearest) and whether
// it is the primary one; without a window the virtual screen for both and
// false.
bool win_monitor_rects(HWND window, RECT* monitor, RECT* work);

// ---- sizes, placement and text ----

// Values above 0 replace the minimum; 0 or more the maximum (0 none).
void win_set_min_track_size(HWND window, i32 cx, i32 cy);
void win_set_max_track_size(HWND window, i32 cx, i32 cy);
// The normal rectangle kept within the track sizes of a framework window.
// A rectangle's size kept within the record's track sizes (minimum first,
// then a maximum that is not 0).
struct WININFO;
void win_clamp_to_track_size(const WININFO* info, RECT* r);
void win_set_placement(HWND window, const WINDOWPLACEMENT* placement, int show_command);

// win_place_near flags: centre (1) or right (2) horizontally, centre (4) or
// bottom (8) vertically; else the reference's left and top.
#define WIN_PLACE_HCENTRE 0x1u
#define WIN_PLACE_RIGHT 0x2u
#define WIN_PLACE_VCENTRE 0x4u
#define WIN_PLACE_BOTTOM 0x8u
// Places the window against the reference (a reference window's rectangle,
// or the given rectangle in its client coordinates; without a reference
// window the given screen rectangle or the work area), kept inside the
// work area.
void win_place_near(HWND window, HWND reference, const RECT* rect, u32 flags);
// Places a popup below the anchor (screen rectangle), or beside it when it
// does not fit below; without an anchor it is only kept on the work area.
void win_place_beside(HWND reference, HWND window, const RECT* anchor, i32 overlap);
// Keeps a placed popup on the monitor of the anchor (screen rectangle; null:
// the root's monitor) within its work area: pushed in from the right and
// left, and when its bottom passes the work area's, moved above the anchor
// with WIN_FIT_FLIP, else up; never above the work area's top.
#define WIN_FIT_FLIP 0x1u
void win_fit_popup(HWND root, HWND popup, const RECT* anchor, u32 flags);
int win_get_text(HWND window, wchar_t* buffer, int n);
void win_set_text(HWND window, const wchar_t* text);
// Formats into 1024 characters; a null format does nothing.
void win_set_text_format(HWND window, const wchar_t* format, ...);
// The same with an argument list; false (nothing set) for a null window or
// format.
bool win_set_text_vformat(HWND window, const wchar_t* format, va_list args);
void win_enable(HWND window, bool on);
bool win_is_enabled(HWND window);
