// The pen state of the window core: the current and the last delivered pen
// sample, the cursor kind rule while a window holds the capture, the window
// told about cursor kind changes, and the end of proximity. The choice of the
// receiving window belongs to the pen dispatch of the class procedure, which
// runs each sample through pen_take_sample before it delivers it.
#pragma once

#include "foundation/base.h"
#include "foundation/pensample.h"
#include "foundation/wmx.h" // WMX_TABLET_CSRCHANGE, _PENPOS, _PROXIMITY

#include <windows.h>


// 50-ms timer ticks since the last sample (the proximity time-out counts them).
extern u32 pen_quiet_ticks;

// A sample about to be dispatched (screen pixels): while a window holds the
// capture it keeps the current cursor kind (no change during a drag); it
// becomes the current and the last delivered sample, and a change of kind is
// sent to the cursor-change window.
void pen_take_sample(PenSample* sample);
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
