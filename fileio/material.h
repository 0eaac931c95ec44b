// Loaded materials as their asset items hold them: the hair points of a
// bristle, a grey texture, or up to 15 stamp images of a brush shape or a
// scattering shape, each with its halved levels. The brush engine reads them
// through its tool runtime; the loaders fill them.
#pragma once

#include "foundation/base.h"

struct ImageBuffer;

#define MATERIAL_BRISTLE_POINTS 64
#define MATERIAL_SHAPES 15
#define SCATTER_IMAGE_LEVELS 14

// One stamp image: level 0 at full size, each further level about half the
// one before and centred on it; pixels of 2 bytes (one channel, 16384 = full)
// or 8 bytes (premultiplied blue, green, red, alpha).
struct ScatterImage {
    ImageBuffer* levels[SCATTER_IMAGE_LEVELS];
    i32 refs;
    i32 width, height; // of level 0
    i32 bits;          // of the file: 8 or 32
    i32 size;          // the larger side
};

// Only the members of the item's storage kind are set.
struct MaterialData {
    double (*points)[2]; // bristle: hair points in [-1.4, 1.4], 64 entries
    ImageBuffer* texture;
    ScatterImage* shapes[MATERIAL_SHAPES];
    u32 texture_min, texture_max;
    u32 point_count; // 0 .. 64
};
