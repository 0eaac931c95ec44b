// Conversions between RGB and the hue-based models of the colour panel: the
// curved-chroma default model, HLS and HSV. Inputs are clamped (a component
// that is not a number becomes 0), computed in double precision and stored as
// floats; alpha passes through. The input and output may be one record.
#pragma once

#include "foundation/base.h"

// Four floats in the program's pixel order. In RGB form: blue, green, red,
// alpha, each 0..1. In model form: value (lightness for HLS), saturation
// 0..1, hue 0..6 (sixths of a turn from red: 1 yellow, 2 green, 3 cyan,
// 4 blue, 5 magenta, 6 red again), alpha.
struct FloatColour {
    float c[4];
};

enum FloatColourSlot {
    fcol_blue = 0,
    fcol_green = 1,
    fcol_red = 2,
    fcol_alpha = 3,
    fcol_value = 0,  // value or lightness
    fcol_saturation = 1,
    fcol_hue = 2,
};

typedef void (*ColourConvertFn)(const FloatColour* in, FloatColour* out);

struct ColourModelPair {
    ColourConvertFn to_rgb;
    ColourConvertFn from_rgb;
};

enum ColourModelNumber {
    colour_model_curved = 0,
    colour_model_hls = 1,
    colour_model_hsv = 2,
};

// The pair of a model number; any number other than 1 and 2 selects the
// curved-chroma model.
const ColourModelPair* colour_model_pair(int model);

// HSV: chroma = saturation·value.
void colour_model_hsv_to_rgb(const FloatColour* in, FloatColour* out);
void colour_model_rgb_to_hsv(const FloatColour* in, FloatColour* out);
void colour_model_hls_to_rgb(const FloatColour* in, FloatColour* out);
void colour_model_rgb_to_hls(const FloatColour* in, FloatColour* out);
// Chroma = S + (V - 1)·S²/2: equal to HSV at value 1, more chroma below it,
// with channels that would fall below 0 cut to 0. Because of the cut it does
// not round-trip for dark saturated colours.
void colour_model_curved_to_rgb(const FloatColour* in, FloatColour* out);
void colour_model_rgb_to_curved(const FloatColour* in, FloatColour* out);
