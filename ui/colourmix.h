// The colour panel's mixer: four bars, each blending from a left to a right
// end colour. A press on an end stores the main colour there; a press or a
// drag on the gradient between them makes the colour under the pointer the
// main colour. The ends live in the shell's mixer record (four bars of a
// left and a right end, each four floats blue, green, red, alpha 0..1; an
// alpha of 0 is an empty end, shown white), so they are kept for the next
// start. The arithmetic is separate from the windows, for the tests.
// User-interface thread only.
#pragma once

#include "foundation/base.h"

#include <windows.h>

#define COLOUR_MIXER_BARS 4u
#define COLOUR_MIXER_RECORD_SIZE 128u

// An end as the bar draws it: 0xFF000000 | red << 16 | green << 8 | blue,
// each rint(float x 255); 0xFFFFFFFF (white) for an empty end.
u32 colour_mixer_end_word(const float bgra[4]);

// What a point of a bar w x h is: the left end (x below h + 1), the right
// end (x beyond w - h - 1), else the gradient.
enum ColourMixerPart : i32 {
    COLOUR_MIXER_GRADIENT = 0,
    COLOUR_MIXER_LEFT = 1,
    COLOUR_MIXER_RIGHT = 2,
};
i32 colour_mixer_hit(i32 x, i32 width, i32 height);
// The gradient's width c = w - 2h - 6; it starts at x = h + 3.
i32 colour_mixer_gradient_width(i32 width, i32 height);
// One row of the bar, w pixels of 0xRRGGBB: the two h x h end squares, a
// 3-pixel strip of 0xF8F8F8 with a line of 0xA7A7A7 in its middle beside
// each, and between them pixel k of the gradient with each channel
// left + (right - left) x k / (c - 1), rounded.
void colour_mixer_row(u32 left, u32 right, i32 width, i32 height, u32* out);
// Where the colour (0xRRGGBB) lies on the gradient: the position t solved on
// the channel whose ends differ most (green over red only when its
// difference is larger, then blue over that one; t = 0 for equal ends),
// accepted from -0.0001 to 1.0001 and clamped; the colour must be within
// 0.5 of left + t x (right - left) in every channel. The marker's x, or -1
// when the colour is not on the bar.
i32 colour_mixer_marker_x(u32 left, u32 right, u32 colour, i32 width, i32 height);
// The colour a pointer at x picks, red, green, blue 0..1: t = (x - (h + 3))
// / (c - 1) clamped to 0..1, left + (right - left) x t.
void colour_mixer_pick_rgb(u32 left, u32 right, i32 x, i32 width, i32 height, double rgb[3]);

// The shell's 128-byte mixer record; null keeps the ends in the module.
void colour_mixer_bind(u8* record);
// The end colours (bar 0 .. 3, right end or left) as the bar shows them.
u32 colour_mixer_end(u32 bar, bool right);
// Stores the main colour into an end, as a press on it does.
void colour_mixer_store_main(u32 bar, bool right);
// Picks the colour at x of a bar w x h into the main colour: model values
// of the current model (a grey takes hue 0, its own), bytes rint(x 255).
void colour_mixer_pick(u32 bar, i32 x, i32 width, i32 height);

// The bars as children of the colour panel.
int colour_mixer_create(HWND panel);
// Places the bars from y for the width, shown or hidden; the height taken.
i32 colour_mixer_place(i32 x, i32 y, i32 width, bool shown, i32 scale);
// Redraws the bars: their markers follow the main colour.
void colour_mixer_redraw();
HWND colour_mixer_bar(u32 bar);
