// A colour in the model's own values, opaque, for the tests of the pieces
// that take one (the current colour, the panel's circle and sliders).
#pragma once

#include "raster/colour_model.h"

inline FloatColour model_values(float value, float saturation, float hue)
{
    FloatColour c{};
    c.c[fcol_value] = value;
    c.c[fcol_saturation] = saturation;
    c.c[fcol_hue] = hue;
    c.c[fcol_alpha] = 1.0f;
    return c;
}
