// Helpers shared by the surface modules.
#pragma once

#include "toolkit/surface.h"

// The rectangle clipped to the surface's pixels; false when nothing is left.
inline bool surface_clip(const Surface* s, const Rect* r, Rect* out)
{
    const Rect all = {0, 0, s->width, s->height};
    return rect_intersect(out, r, &all);
}

// A coordinate moved by a distance, held within 32 bits: widths up to INT_MAX
// mean "to the edge" and must not wrap round to a negative far edge.
inline i32 surface_saturate(i64 v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (i32)v; }
inline Rect surface_xywh(i32 x, i32 y, i32 w, i32 h)
{
    return {x, y, surface_saturate((i64)x + w), surface_saturate((i64)y + h)};
}

inline u32* surface_row32(const Surface* s, i32 y)
{
    return reinterpret_cast<u32*>(s->pixels + (intptr_t)y * s->stride);
}

inline bool surface_is_dib32(const Surface* s) { return s && s->pixels && s->bits == 32; }
