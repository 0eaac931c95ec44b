// The pressure curve control of the "Pressure Sensitivity Curve" window:
// the current painting tool's size pressure curve (the pen's pressure left
// to right, the size it gives bottom to top) with one handle on the curve at
// half pressure. Dragging the handle up or down gives the tool the size
// sensitivity whose curve passes through it, as the page's sensitivity track
// does. User-interface thread only.
#pragma once

#include "foundation/base.h"

#include <windows.h>

// The curve's value at half pressure for a sensitivity (0 .. 200, larger
// read as 200), and the sensitivity whose curve passes nearest to a value
// there (0 .. 1): below 0.5 the curve bends under the straight line (0 gives
// 1/8), above it the curve is a straight line that reaches full size early
// (200 reaches it at half pressure).
double prscurve_half_value(u32 sensitivity);
u32 prscurve_sensitivity_for(double half_value);

// The control, a child filling what the parent gives it; null on failure.
HWND prscurve_control_create(HWND parent);
HWND prscurve_control_window();
// The plot inside the control's client area (pixels): pressure 0 at its
// left column, 1 at its right; size 0 at its bottom row, 1 at its top.
RECT prscurve_plot_rect(HWND control);
// The handle's centre in client pixels for the current tool.
POINT prscurve_handle_point(HWND control);
// Drawn again, for the current tool (its sensitivity changed elsewhere).
void prscurve_control_redraw();

// The colours it draws with (0xRRGGBB).
#define PRSCURVE_BACKGROUND 0xFFFFFFu
#define PRSCURVE_GRID 0xD8D8D8u
#define PRSCURVE_LINE 0x303030u
