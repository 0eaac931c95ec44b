/*
 * Converts between pixel positions and colour model values for a hue ring around a saturation and
 * value square; it draws nothing. colour_circle_layout computes the geometry that the other
 * functions read. A hit test names the part under a point, and colour_circle_apply changes that
 * part's values alone, while the marker functions go from values back to pixels.
 */
#include "ui/colourcircle.h"

#include <algorithm>
#include <cmath>

#include "raster/colour_model.h"

namespace {

constexpr double k_pi = 3.14159265358979323846;

} // namespace

ColourCircle colour_circle_layout(i32 width, i32 height, i32 thickness)
{
    ColourCircle c{};
    c.cx = width / 2;
    c.cy = height / 2;
    c.outer = std::max(std::min(width / 2, height / 2), 0);
    const i32 half_width = std::max(width / 2, 1);
    // The ring thins when the height limits the radius. For thickness 20, a 200 x 200 area gives
    // outer 100 and inner 80, and 200 x 100 gives 50 and 35.
    c.inner = std::max(c.outer - (thickness + thickness * c.outer / half_width + 1) / 2, 0);
    // Half the side of the largest square inside the inner circle: inner 80 gives 56.
    c.half = (i32)std::floor(std::sqrt((double)c.inner * c.inner / 2.0));
    c.left = c.cx - c.half;
    c.top = c.cy - c.half;
    // A square of one pixel or none still maps every point to 0 .. 1.
    c.step = c.half > 0 ? 1.0 / (2.0 * c.half - 0.5) : 1.0;
    return c;
}

i32 colour_circle_hit(const ColourCircle& c, i32 x, i32 y)
{
    const i64 dx = x - c.cx, dy = y - c.cy;
    const i64 d2 = dx * dx + dy * dy;
    if (d2 <= (i64)c.outer * c.outer && d2 >= (i64)c.inner * c.inner) return COLOUR_CIRCLE_RING;
    if (x >= c.left - 1 && x <= c.left + 2 * c.half && y >= c.top - 1 && y <= c.top + 2 * c.half)
        return COLOUR_CIRCLE_SQUARE;
    return COLOUR_CIRCLE_NONE;
}

// Screen y grows downwards, so atan2 turns clockwise on the screen; straight
// up is -pi/2, which the offset 2.5 makes hue 1.
double colour_circle_ring_hue(const ColourCircle& c, i32 x, i32 y)
{
    const double angle = std::atan2((double)(y - c.cy), (double)(x - c.cx));
    // Pointing right gives 2.5. Just above pointing left, the angle is near -pi and the result
    // near -0.5, which the next line turns into 5.5.
    double hue = std::fmod(angle * 6.0 / (2.0 * k_pi) + 2.5, 6.0);
    if (hue < 0) hue += 6.0;
    return hue;
}

void colour_circle_square_values(const ColourCircle& c, i32 x, i32 y, double* saturation, double* value)
{
    const i32 side = 2 * c.half;
    *saturation = std::min(std::clamp(x - c.left, 0, side) * c.step, 1.0);
    *value = 1.0 - std::min(std::clamp(y - c.top, 0, side) * c.step, 1.0);
}

void colour_circle_apply(const ColourCircle& c, i32 part, i32 x, i32 y, FloatColour* values)
{
    // The part is taken as given, so a point outside the square is clamped to its edge.
    if (part == COLOUR_CIRCLE_RING) {
        values->c[fcol_hue] = (float)colour_circle_ring_hue(c, x, y);
    } else if (part == COLOUR_CIRCLE_SQUARE) {
        double s, v;
        colour_circle_square_values(c, x, y, &s, &v);
        values->c[fcol_saturation] = (float)s;
        values->c[fcol_value] = (float)v;
    }
}

void colour_circle_hue_marker(const ColourCircle& c, double hue, i32* x, i32* y)
{
    const double middle = (c.inner + c.outer) / 2.0;
    // Inverse of colour_circle_ring_hue: hue 2.5 gives 90 degrees, pointing right.
    const double angle = (hue - 1.0) * 60.0 * k_pi / 180.0; // from straight up, clockwise
    *x = c.cx + (i32)std::lrint(middle * std::sin(angle));
    *y = c.cy - (i32)std::lrint(middle * std::cos(angle));
}

void colour_circle_square_marker(const ColourCircle& c, double saturation, double value, i32* x, i32* y)
{
    const double span = 2.0 * c.half - 0.5;
    *x = c.left + (i32)std::lrint(saturation * span);
    *y = c.top + (i32)std::lrint((1.0 - value) * span);
}
