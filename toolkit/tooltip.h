// Tooltips and the 50-ms hover timer. The timer watches the framework window
// under the cursor: it counts down before a tooltip shows, moves a shown
// tooltip to a new text at once, ends hover state the system never ends and
// pen proximity once samples stop. A control's tooltip is the text of its
// tooltip id (by default its control id) or, by its tooltip mode, a text its
// handler gives for the point. User-interface thread only.
#pragma once

#include "foundation/base.h"

#include <windows.h>

// The timer id that destroys a tooltip window when it fires.
#define TOOLTIP_DESTROY_TIMER 0xFFFF0006u
// Ticks before a resting cursor shows the tooltip (750 ms).
#define TOOLTIP_DELAY_TICKS 15
// Quiet ticks after which pen proximity ends (more than this many).
#define TOOLTIP_PEN_QUIET_TICKS 3

// Starts (and stops) the 50-ms thread timer; the stop destroys every tooltip
// window still open and forgets what the timer saw. The window system's
// start and stop call them.
void tooltip_init();
void tooltip_exit();
// One tick of the timer.
void tooltip_timer();
// Shows or moves the shared tooltip at a screen point.
void tooltip_show(HWND window, i32 x, i32 y, const wchar_t* text);
// A tooltip of its own that closes after the given time.
HWND tooltip_show_timed(HWND window, i32 x, i32 y, u32 milliseconds, const wchar_t* text);
// Hides the shared tooltip; it is destroyed 500 ms later unless shown again.
void tooltip_hide();
// The shared tooltip window, or null.
HWND tooltip_shared_window();
