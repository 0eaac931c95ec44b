// The transform's pixel sampler: a new grid whose pixels sample a source
// grid through the inverse of the frame's (projective) map. Session thread; the
// tiles are shared among the workers, each pixel computed on its own, so any
// worker count gives the same pixels.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

struct TileGrid;

// Interpolations: nearest takes the source pixel the centre falls in,
// bilinear mixes the four around it with weights in 1/256.
#define XFORM_SAMPLE_NEAREST 0u
#define XFORM_SAMPLE_BILINEAR 1u

// Destination pixel (x, y) samples the source at inv (x + 0.5, y + 0.5)
// (source pixel centres at + 0.5; inv a 3 x 3 map whose last row divides,
// 0, 0, 1 for an affine one) within the destination rectangle; pixels
// beyond the map's horizon read nothing. Null when nothing lands there
// (*empty set) or memory ran out.
TileGrid* tilegrid_mapped(const TileGrid* source, u32 type, u32 depth, const double inv[9], const Rect* dest,
                          u32 interp, bool* empty);
