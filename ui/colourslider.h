// The colour panel's slider rows as arithmetic: the positions and numbers
// the RGB and HSV/HSL rows show for a colour, the model value a position
// stands for, and the gradient each track is drawn with. No windows.
#pragma once

#include "foundation/base.h"
#include "raster/colour_model.h"

enum ColourSliderRow : u32 {
    COLOUR_ROW_RED,
    COLOUR_ROW_GREEN,
    COLOUR_ROW_BLUE,
    COLOUR_ROW_HUE,
    COLOUR_ROW_SATURATION,
    COLOUR_ROW_VALUE, // lightness in the HSL model
    COLOUR_ROW_COUNT,
};

// The largest position of a row: 255 for red, green and blue; the hue
// 359 (1535 in fine steps); the others 100 (255 in fine steps).
i32 colour_slider_maximum(u32 row, bool fine);
// The position a model value shows at: rint(steps x hue / 6) with steps 360
// or 1536, a full turn shown as 0; rint(m x value) with m 100 or 255.
i32 colour_slider_hue_position(double hue, bool fine);
i32 colour_slider_unit_position(double value, bool fine);
// The model value of a position: hue position / steps x 6, the others
// position / m.
double colour_slider_model_value(u32 row, i32 position, bool fine);
// The number beside a row: "%03d", the fine hue "%d:%03d" of the position's
// 256s and the rest; buffer of at least 16.
void colour_slider_text(u32 row, i32 position, bool fine, wchar_t* buffer, u32 size);
// Model values (value or lightness, saturation, hue) to bytes red, green,
// blue with the model: each channel rint(channel x 255).
void colour_model_to_bytes(u32 model, const FloatColour& values, u8 rgb[3]);
// Bytes red, green, blue to the model's values. A grey colour (equal
// channels) has no hue: the hue of `previous` stays.
void colour_bytes_to_model(u32 model, const u8 rgb[3], const FloatColour& previous, FloatColour* out);
// A track's gradient, one colour (0xRRGGBB) per pixel of its width: the
// row's channel or model value from 0 to its end at the current colour's
// other values (the hue at full saturation and value, or lightness 0.5 in
// the HSL model).
void colour_slider_track(u32 row, u32 model, const u8 rgb[3], const FloatColour& values, i32 width, u32* out);
