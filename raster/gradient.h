// Linear, radial and conical gradients for the drawing surfaces: each kind
// writes one parameter per pixel, and a colour ramp turns parameters into
// colours.
#pragma once

#include "raster/vec2.h"

struct Gradient;

// Writes width × height parameters: row y0 + i at out + i·stride (floats),
// column x0 + j at element j.
typedef void (*GradientEvalFunction)(float* out, i32 stride, i32 width, i32 height, const Gradient* g, i32 x0,
                                     i32 y0);

enum GradientKind {
    gradient_linear = 0,   // 0 at the origin, 1 at the end point, along the line between
    gradient_radial = 1,   // distance from the centre over the radius
    gradient_conical = 2,  // the angle from a reference direction, as a fraction of a turn
};

struct Gradient {
    Vec2 origin;
    // Linear and radial: (end - origin) / |end - origin|², (0, 0) when the two
    // points coincide. Conical: the reference direction as passed.
    Vec2 vector;
    GradientEvalFunction eval;
    // ramp_count colours (bytes B, G, R, A in memory) and one more repeating
    // the last, so interpolation may read one entry past the last stop.
    // Owned by the gradient from the moment the caller stores it.
    u32* ramp;
    u32 ramp_count;
};

// Kinds 0 to 2; null for another kind or when memory is exhausted. The
// ramp is left empty for the caller to store.
Gradient* gradient_create(int kind, const Vec2* first, const Vec2* second);
// Frees the ramp (with mem_free), then the record, and clears the holder;
// a null holder or record does nothing.
void gradient_free(Gradient** holder);

// At the pixels' integer coordinates.
void gradient_eval_linear(float* out, i32 stride, i32 width, i32 height, const Gradient* g, i32 x0, i32 y0);
void gradient_eval_radial(float* out, i32 stride, i32 width, i32 height, const Gradient* g, i32 x0, i32 y0);
// At the pixel centres; grows with the angle from the reference direction
// towards +y (clockwise on screen) and wraps from just below 1 to 0.
void gradient_eval_conical(float* out, i32 stride, i32 width, i32 height, const Gradient* g, i32 x0, i32 y0);
// The angle function of the conical gradient alone: atan2(crs, dot) / 2π in
// [0, 1), by an odd polynomial on the octant-reduced ratio.
float gradient_turn_fraction(double dot, double crs);

// Colours of count parameters through a ramp of ramp_count stops (ramp has
// ramp_count + 1 entries): parameter 0 is the first stop, 1 the last, and
// parameters outside 0..1 (or not numbers, read as 0) clamp to the ends.
// Bytes interpolate in single precision and round to nearest, ties to even.
// An empty ramp gives transparent black.
void gradient_ramp_colours(u32* out, const float* params, i32 count, const u32* ramp, u32 ramp_count);
