// The panels and dialogs as the application shell starts and stops them:
// the main window's layout, the panels module, the layer panel, the close
// question of the canvas windows, the window placements and the colour model.
#pragma once

#include "foundation/base.h"

#include <windows.h>

#include "toolkit/wininfo.h"

// A panel docked in the owner's right column, above the workspace (a window
// of its own would stand beside the main window's menus): a bordered child
// with the client size, hidden until shown; null on failure.
HWND docked_panel_create(HWND owner, WindowHandler handler, i32 client_width, i32 client_height, const wchar_t* title);
// Back to the right edge of the owner's client, top pixels down.
void docked_panel_place(HWND panel, i32 top);

// Creates the main window's children (the workspace); 0 or -1.
int main_window_children_create(HWND main);
// The workspace window of the main frame (error popups appear over it), or null.
HWND main_workspace_window();
void main_layout_update();
int panels_init();
void panels_term();
int layer_panel_init();
void layer_panel_term();
// Stores the placements of the main window and the floating panels into the
// placement records the shell keeps (set once at start; null: none).
void placements_capture();
void placements_set_targets(WINDOWPLACEMENT* frame);
// The colour model of the colour panel (0 V-HSV, 1 HSL, 2 HSV).
void colour_model_select(u32 model);
u32 colour_model_current();
// The fine scales of the hue, saturation, value and lightness numbers (hue
// 0..1535, the others 0..255) instead of 0..359 and 0..100.
void colour_fine_steps_set(bool on);
bool colour_fine_steps();
// A colour of the colour panel in the current model's form (value or
// lightness, saturation, hue, alpha) to red, green and blue, which every
// model shares, and back: a model change carries the colours over.
struct FloatColour;
void colour_to_neutral(FloatColour* colour);
void colour_from_neutral(FloatColour* colour);
// The swatch size of the colour panel (0 large, 1 middle, 2 small).
void swatch_grid_set_size(u32 size);
u32 swatch_size_current();
// The swatch grid's cell count (the current set's, 0 without one); setting
// it redraws the grid.
void swatch_grid_set_count(i32 count);
i32 swatch_grid_count();
