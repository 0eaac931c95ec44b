// The pen dispatch of the window core: every pen sample, whatever its source,
// goes to the client window under the pen as WMX_TABLET_PENPOS. Also the
// current and the last delivered pen sample, the cursor kind rule while a
// window holds the capture, the window told about cursor kind changes, and
// the end of proximity.
#pragma once

#include "foundation/base.h"
#include "foundation/pensample.h"
#include "foundation/wmx.h" // WMX_TABLET_CSRCHANGE, _PENPOS, _PROXIMITY

#include <windows.h>


// 50-ms timer ticks since the last sample (the proximity time-out counts them).
extern u32 pen_quiet_ticks;

// Delivers one sample (screen pixels). While a window holds the capture it
// keeps the current cursor kind (no change during a drag); it becomes the
// current and the last delivered sample, and a change of kind is sent to the
// cursor-change window. The client hover window gets it when it accepts pen
// input: its handler is called with WMX_TABLET_PENPOS (0, the sample in its
// client coordinates).
void pen_dispatch_sample(const PenSample* sample);
// The WinTab and tablet-thread messages of a window with WinTab input
// (state may be null): a packet ends any pointer contact and its sample is
// dispatched; the pen leaving ends proximity with the mouse messages
// flushed. False for every other message.
struct TabletState;
bool pen_tablet_message(TabletState* state, UINT message, WPARAM wp, LPARAM lp);
void pen_set_cursor_change_window(HWND window);
// The registered window's answer to WMX_TABLET_CSRCHANGE, or kind without one.
LRESULT pen_notify_cursor_change(u32 kind);
// Ends proximity: the samples are marked gone, the window's capture is
// released and it gets WMX_TABLET_PROXIMITY; with flush, pending mouse
// messages of this thread are dropped. Nothing when no pen is near.
void pen_leave_proximity(HWND window, bool flush);
bool pen_has_sample();
// The last delivered sample with x and y in the window's client coordinates;
// false without one.
bool pen_last_sample(HWND window, PenSample* out);
