// What the framework window procedure adds to a window's handler: hover
// tracking, input blocking, automatic mouse capture, wheel forwarding, the
// held post while a pen touches the screen, capture modes and the DPI
// rebuild. win_class_proc and win_input_filter are declared with the
// window record (toolkit/wininfo.h). User-interface thread only.
#pragma once

#include "foundation/base.h"

#include <windows.h>

struct WININFO;

// The fallback of every window handler; DefWindowProcW for what it does not
// handle and for windows without a record.
LRESULT CALLBACK win_default_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// Moves the hover to the window (client: the client window under the mouse,
// null for a non-client move): leave and enter notifications, the inside
// chain and the hot frame part. All null ends every hover. Returns the
// window's record or null.
WININFO* win_track_hover(WININFO* info, HWND window, HWND client, WPARAM wp, LPARAM lp);
// win_track_hover (its record, window, window, 0, 0).
WININFO* win_hover_window(HWND window);
// The windows the tracker remembers (null none).
HWND win_client_hover();
HWND win_frame_hover();

// Counts the window's input block up (on) or down; a root hands its count to
// the other roots of its dialog group, a child to its descendants.
void win_block_input(HWND window, bool on);
// Blocked: its own or its root's count is not 0.
bool win_input_blocked(const WININFO* info);

// PostMessageW, except that while a pen touches the screen a framework
// window's post is held back until the next button press.
void win_post_message(HWND window, UINT message, WPARAM wp, LPARAM lp);
// Posts WMX_ABORTPOPUP to this thread.
void win_abort_popups();

// Pointer messages serve as pen input (system version above 6.1); the
// window system's start sets it.
extern bool win_pointer_input;
// A pen pointer touches the screen (PEN_CONTACT_*): mouse messages are
// dropped meanwhile.
extern u8 win_pen_contact;

// The wheel delta not yet sent (-119..119).
i32 win_wheel_remainder();
