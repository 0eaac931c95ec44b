// Grey-level dilation and erosion of 8-bit planes with the flat, roughly
// round structuring element of a width a (0 to 500): the union of the
// rectangles |x| <= d, |y| <= a and |x| <= a, |y| <= d (d = a - floor(a/2)),
// and for a >= 4 four diamonds |x - cx| + |y - cy| <= b - 1 centred at
// (+-(d + 1), +-(d + 1)), b = max(floor(a/2) - 1, 0). Width 1 is the 3 x 3
// square; width 0 copies.
#pragma once

#include "foundation/base.h"

#include <vector>

struct MorphShape {
    i32 a, d, b, e; // width, half width, octagon radius, diagonal half length
    bool extra_plus;
};

// Clamps a to 0..500 and derives the rest.
MorphShape morph_shape(i32 a);

// The operation over a plane of w x h values (row stride w). Reads beyond
// the plane repeat its edge when edge_repeat, else they are 0. out may not
// be src. Dilation takes the largest value under the element, erosion the
// smallest.
void morph_plane_run(const u8* src, i32 w, i32 h, i32 a, bool erode, bool edge_repeat, u8* out);
