// The brush-tip mask: a small 8-bit picture of one dab that the tool option
// page shows next to the size setting.
#pragma once

#include "foundation/base.h"

#define BRUSH_TIP_MASK_MAGIC 0x84450u

// Header of the mask; width x height coverage bytes (0 .. 255) follow, rows
// top to bottom.
struct BrushTipMask {
    u32 magic;
    u16 width, height;
};

inline u8* brush_tip_mask_pixels(BrushTipMask* m) { return (u8*)(m + 1); }

// One dab of size s pixels with edge profile k (0 .. 4 soft to hard, 5
// aliased) centred in a width x height mask. Freed with mem_free; null when
// memory runs out or the size is not a number.
BrushTipMask* brush_tip_mask_new(u32 width, u32 height, u32 profile, double size);
