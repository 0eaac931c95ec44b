// The colour panel, docked in the colour and tool column: a bar of six
// section switches over the colour circle, the RGB rows and the HSV/HSL
// rows, each shown by its switch. Every change sets the main colour
// (ui/colour.h), which the brush paints with. Below them the colour mixer
// (ui/colourmix.h) and the swatches with the colour history row
// (ui/swatchgrid.h); the scratch pad section is the scratch pad panel the
// column shows below this one.
// User-interface thread only.
#pragma once

#include "foundation/base.h"

#include <windows.h>

// The six switch bytes in section order (circle, RGB, HSV/HSL, mixer,
// swatches, scratch pad): the settings the Window menu's Show commands
// flip. Set by the shell before the panel is made; null shows the first
// three.
void colour_panel_bind_sections(const u8* six_bytes);
int colour_panel_create(HWND owner, const wchar_t* title, bool visible);
void colour_panel_destroy();
HWND colour_panel_window();
// Lays the sections out again after a switch, the colour model or the fine
// steps changed; the main window's layout follows with main_layout_update.
void colour_panel_relayout();
// What colour_panel_refresh redraws (ui/colour.h): the circle always; flag 1
// sets the RGB rows from the colour, flag 2 the HSV/HSL rows.
void colour_panel_redraw(u32 flags);
// The panel's parts for tests that click them: the circle window, a row's
// value bar and number (ColourSliderRow), a switch.
HWND colour_panel_circle();
HWND colour_panel_bar(u32 row);
HWND colour_panel_number(u32 row);
HWND colour_panel_switch(u32 section);
