// The shared rectangle type as the kernels see it. The raster primitives own
// the type; until their header is present this fallback has the same layout.
#pragma once

#include "foundation/base.h"

#if __has_include("raster/rect.h")
#include "raster/rect.h"
#else
// {left, top, right, bottom}; right and bottom exclusive.
struct Rect {
    i32 left, top, right, bottom;
};
#endif
