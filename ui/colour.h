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
// The foreground (main) and background (sub) colour as the colour commands
// keep them: three components 0 .. 1 and an opacity (non-zero opaque, 0 the
// colour is transparency), and the same as bytes red, green, blue, alpha in
// memory order (alpha 255 opaque, 0 transparent). brush_colours follows
// every change made through these.
struct ColourValue {
    float c[3];
    float opacity;
};
struct ColourRecords {
    ColourValue fg, bg;
    u32 fg_word, bg_word;
};
extern ColourRecords colour_records;
// Exchanges foreground and background; neither stays transparent.
void colour_exchange();
// Switches the foreground to or from transparency.
void colour_switch_transparency();
// A colour chosen in the colour dialog (0xRRGGBB) for the foreground or the
// background: opaque.
void colour_choose(bool background, u32 rgb);

// Connects the views' colour picking to these; colour_state_exit undoes it.
void colour_state_init();
void colour_state_exit();
