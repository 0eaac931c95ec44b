// Fill distance field: for the pixels of a 256 x 256 unit and an 8-pixel
// border, the offset to the nearest set pixel (wall) of a margined bit mask.
// A fixed four-sweep vector transform (one vertical step and two horizontal
// sweeps per row, run downward and upward) approximates the exact Euclidean
// nearest-wall offset.
//
// Field: two signed bytes (dx, dy) per pixel, rows of DISTFIELD_ROW bytes,
// addressed at unit row 0, column 0; the finished field covers rows and
// columns -8..263. The offset is pixel minus wall, each component clamped to
// -128..127.
#pragma once

#include "foundation/base.h"

enum : int { DISTFIELD_ROW = 768 };

// Work row entries for unit columns -mx .. 255 + mx.
struct DistVec {
    i16 dx, dy;
};

// walls: margined unit mask (48-byte rows) addressed at unit row 0, byte 0.
// mx: margin columns used on each side (8..64, a multiple of 8); my: margin
// rows used above and below (at least 8). upward: 0 runs top-down, 1
// bottom-up. merge: 0 stores the offsets, 1 keeps the shorter of stored and new.
void distfield_build(i8* field, const u8* walls, int mx, int my, DistVec* work, int upward, int merge);

// Margined bit mask (48-byte rows) for unit rows -2..257 and columns -8..263:
// bit set where dx * dx + dy * dy <= r * r.
void distfield_within_radius(u8* bits, const i8* field, int r);
