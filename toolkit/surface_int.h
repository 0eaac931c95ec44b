// Helpers shared by the surface modules.
#pragma once

#include "toolkit/surface.h"

// The rectangle clipped to the surface's pixels; false when nothing is left.
inline bool surface_clip(const Surface* s, const Rect* r, Rect* out)
{
    const Rect all = {0, 0, s->width, s->height};
    return rect_intersect(out, r, &all);
}

inline u32* surface_row32(const Surface* s, i32 y)
{
    return reinterpret_cast<u32*>(s->pixels + (intptr_t)y * s->stride);
}

inline bool surface_is_dib32(const Surface* s) { return s && s->pixels && s->bits == 32; }
