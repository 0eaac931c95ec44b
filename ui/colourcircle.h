// The colour panel's colour circle as arithmetic: a hue ring around a square
// of saturation (left to right) and value or lightness (top to bottom), its
// layout for a client size, the hit test, the pointer-to-colour mappings of
// a drag and the marker places. No windows: the panel draws and steers with
// these, and the tests check them as tables.
#pragma once

#include "foundation/base.h"

struct ColourCircle {
    i32 cx, cy;       // centre
    i32 outer, inner; // ring radii R and r: the ring is r <= distance <= R
    i32 half;         // half side s of the square inscribed in the inner circle
    i32 left, top;    // the square's top left; it is 2s x 2s
    double step;      // k = 1 / (2s - 0.5): saturation or value per pixel
};

enum ColourCirclePart : i32 {
    COLOUR_CIRCLE_NONE = 0,
    COLOUR_CIRCLE_RING = 1,
    COLOUR_CIRCLE_SQUARE = 2,
};

// The layout for a w x h client area with a ring of thickness t; the inner
// radius follows the width's share of the outer one, in integers:
// r = R - (t + t x R / (w / 2) + 1) / 2.
ColourCircle colour_circle_layout(i32 width, i32 height, i32 thickness);
// Ring (within R of the centre and at least r from it), square (grown by a
// pixel on each side) or nothing.
i32 colour_circle_hit(const ColourCircle& c, i32 x, i32 y);
// The hue (0 .. 6, 1 yellow at the top, clockwise) of the direction from the
// centre to the point.
double colour_circle_ring_hue(const ColourCircle& c, i32 x, i32 y);
// Saturation and value (or lightness) of a point, clamped to the square.
void colour_circle_square_values(const ColourCircle& c, i32 x, i32 y, double* saturation, double* value);
// A drag's point applied to model values (value, saturation, hue as in
// FloatColour): the part pressed stays the one changed, so a drag that left
// the ring for the square still turns the hue alone.
struct FloatColour;
void colour_circle_apply(const ColourCircle& c, i32 part, i32 x, i32 y, FloatColour* values);
// The markers' centres: the hue marker on the ring's middle radius, the
// square's marker at the saturation and value.
void colour_circle_hue_marker(const ColourCircle& c, double hue, i32* x, i32* y);
void colour_circle_square_marker(const ColourCircle& c, double saturation, double value, i32* x, i32* y);
