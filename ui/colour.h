// The current colours the artist paints with: the main (foreground) and sub
// (background) colour and whether the main colour or transparency paints.
// The brush engine's colour record holds them; these are the setters and
// the redraws that follow a change. User-interface thread.
#pragma once

#include "foundation/base.h"

// Sets the main colour from 0xRRGGBB (it paints again rather than
// transparency) and refreshes what shows it.
void colour_set_main_rgb(u32 rgb);
// The colours as 0xAARRGGBB; the main colour's alpha is 0 while
// transparency paints.
u32 colour_main_word();
u32 colour_sub_word();
// Redraws the colour indicator and refreshes the active view's tool.
void colour_indicator_refresh();
void colour_panel_refresh_all();
// 0 a colour was set, 1 main and sub exchanged, 2 transparency switched:
// the brush preview and the active view's tool follow.
void colour_changed_notify(u32 code);
// Connects the views' colour picking to these; colour_state_exit undoes it.
void colour_state_init();
void colour_state_exit();
