// The current colours the artist paints with: the main (foreground) and sub
// (background) colour and whether the main colour or transparency paints.
// The brush engine's colour record holds them; these are the setters and
// the redraws that follow a change. User-interface thread.
#pragma once

#include "foundation/base.h"

struct FloatColour;

// Sets the main colour from 0xRRGGBB (it paints again rather than
// transparency), takes its model values (a grey keeps the hue it had) and
// refreshes what shows it.
void colour_set_main_rgb(u32 rgb);
// The same from three 16-bit channels (blue lowest), each by its high byte,
// then colour_changed_notify (0).
void colour_set_main_rgb16(u64 rgb16);
// Sets the main or sub colour from model values of the current model
// (value or lightness, saturation, hue; alpha 1): the bytes follow,
// rint(channel x 255), and the panel and the tool are refreshed.
void colour_set_main_model(const FloatColour* values);
void colour_set_sub_model(const FloatColour* values);
// The model values the panel shows, after any change made to the bytes
// behind its back (the colour pick) was taken in.
void colour_main_model(FloatColour* out);
void colour_sub_model(FloatColour* out);
// Where the model values live: the settings record's four floats of each
// colour, so they are saved and read back at the next start. Without a
// store (tests of lower layers) the module keeps them itself.
struct ColourModelStore {
    float* value;
    float* saturation;
    float* hue;
    float* alpha;
};
void colour_model_store_bind(const ColourModelStore* main, const ColourModelStore* sub);
// The start: the bytes the stored model values give (an alpha of 0 is the
// transparent colour).
void colour_state_load();
// Redraws the colour circle and the colour indicator; flag 1 also sets the
// RGB rows from the colour, flag 2 the HSV/HSL rows.
void colour_panel_refresh(u32 flags);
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
// What else follows every change colour_changed_notify reports (the shell
// sets it: an open filter dialog whose preview paints the main colour).
extern void (*colour_changed_hook)(u32 code);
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
