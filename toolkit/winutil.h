// Small services every part of the user interface uses on framework
// windows: the message-loop read, redraw and flush, the time source, and
// rectangles, points, monitors, track sizes and placement.
#pragma once

#include "foundation/base.h"

#include <windows.h>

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
