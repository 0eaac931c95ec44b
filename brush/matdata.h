// Loaded materials as their asset items hold them: the hair points of a
// bristle, a grey texture, or up to 15 stamp images of a brush shape or a
// scattering shape, each with its halved levels. The brush engine paints with
// them through its tool runtime; the file layer's loaders fill them and are
// handed to the engine as a table.
#pragma once

#include "foundation/base.h"

struct AssetItem;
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
// The item holds its data, and so does every brush runtime bound to it and
// every stroke painting with it: a failed reload or the item's removal only
// drops the item's hold, the last holder frees the data. refs counts the
// holders besides the first, so a zeroed record has exactly one.
struct MaterialData {
    double (*points)[2]; // bristle: hair points in [-1.4, 1.4], 64 entries
    ImageBuffer* texture;
    ScatterImage* shapes[MATERIAL_SHAPES];
    u32 texture_min, texture_max;
    u32 point_count; // 0 .. 64
    i32 refs;        // further holders (atomic)
};

// The loaders of the form and texture stores as a table, so that an engine
// below the file layer can be handed them (and a test can count their calls).
typedef u32 (*MaterialLoadFn)(AssetItem* item, u8 force);
struct MaterialLoaders {
    MaterialLoadFn blot;    // blot maps
    MaterialLoadFn texture; // brush textures
    MaterialLoadFn bristle; // tried on every call, whatever the force flag
    MaterialLoadFn shape;   // brush shapes
    MaterialLoadFn scatter; // scattering shapes
};
