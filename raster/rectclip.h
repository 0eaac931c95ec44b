// Rectangle clipping for the region transfers of the pixel formats, and the
// clipped line walker.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

// How much of a rectangle lies outside each side of the bounds.
struct Margins {
    i32 left, top, right, bottom;
};

// 0 when the bounds are empty (margins 0) or the rectangle lies wholly outside
// (that side's margin is the whole extent), 1 when wholly inside (margins 0),
// 2 when partly clipped.
int rect_clip_margins(const Rect* bounds, i32 left, i32 top, i32 right, i32 bottom, Margins* out);
int rect_clip_margins_rect(const Rect* bounds, const Rect* r, Margins* out);
// Writes the margins and moves a rectangle lying wholly beyond a side so that
// it overlaps the bounds by one row or column; the inside part
// {left + m.left, top + m.top, right - m.right, bottom - m.bottom} is then never
// empty for non-empty bounds and rectangle. Empty bounds collapse r onto their
// top-left corner.
void rect_pull_into_bounds(const Rect* bounds, Rect* r, Margins* out);

// The visible part of a Bresenham line: step k has major coordinate
// start + k*s and minor coordinate start + t*floor((k*N + floor(M/2)) / M).
struct LineClip {
    i64 major, minor;  // coordinates at the first visible step
    i32 major_step, minor_step;
    bool x_major;
    u64 n, m;      // minor and major extents
    u64 error;     // (k*N + floor(M/2)) mod M at the first visible step
    u64 first;     // first visible step
    u64 steps;     // visible steps
};

typedef void (*LinePixelFn)(i32 x, i32 y, void* user);

// Finds the first and last visible steps without walking the invisible part.
// Returns 0 when no pixel of the line lies inside the bounds.
int line_clip_setup(LineClip* out, const Rect* bounds, i32 x0, i32 y0, i32 x1, i32 y1);
// Calls fn(x, y, user) for each pixel of the line inside the bounds (right and
// bottom exclusive), from the start towards the end.
void line_foreach_clipped(const Rect* bounds, i32 x0, i32 y0, i32 x1, i32 y1, LinePixelFn fn, void* user);
