// Mask derivation (transparency from brightness, cut and apply by a mask,
// alpha into a one-channel mask) and threshold extraction (8-bit planes and
// bit masks from a tile's alpha or colour), plus one-channel mask helpers.
//
// A tile slot argument is the address of a tile slot word with its state
// bit: 1 = the word is the address of a block, 0 = the word is the solid
// pixel. The "single" forms work on one pixel held in an 8-byte slot and
// write the pixel followed by zero bytes.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

typedef void (*PfLumaToTransparency)(void* dst, const void* src, u32 single);
typedef void (*PfCutByMask)(void* tile, void* out, u32 mask_state, const u64* mask_slot, u32 single);
// Operations: 0 replace, 1 add, 2 subtract, 3 intersect.
typedef void (*PfMaskFromAlpha)(void* mask, u32 src_state, const u64* src_slot, u32 op, u32 single);
// mask: a one-channel block (state bit 1) or the mask value in its low 16 bits.
typedef void* (*PfApplyMask)(void* dst, const void* src, u32 mask_state, const void* mask, u32 single);

#define MASK_OP_REPLACE 0u
#define MASK_OP_ADD 1u
#define MASK_OP_SUBTRACT 2u
#define MASK_OP_INTERSECT 3u

// Threshold slots read the top-left width x rows pixels of the tile in the
// slot and write rows from the output's start. state may be a whole flag byte.
typedef void (*PfMask8Threshold)(u8* plane, i32 stride, i32 width, i32 rows, u32 state, const u64* slot,
                                 u32 reference, i32 tolerance);
typedef void (*PfMask8Alpha)(u8* plane, i32 stride, i32 width, i32 rows, u32 state, const u64* slot);
// bits: 32 rows of 32-bit words, rows 32 bytes apart.
typedef void (*PfBitsEqualColour)(void* unused, u32* bits, i32 width, i32 rows, u32 state, const u64* slot,
                                  u32 colour);
// block: 32 x 32 bytes.
typedef void (*PfMask8Block)(u8* block, u32 state, i32 width, i32 rows, const u64* slot);

#define MASK_DECLARE(fmt)                                                                             \
    void pf_##fmt##_luma_to_transparency(void*, const void*, u32);                                    \
    void pf_##fmt##_cut_by_mask(void*, void*, u32, const u64*, u32);                                  \
    void pf_##fmt##_mask_from_alpha(void*, u32, const u64*, u32, u32);                                \
    void* pf_##fmt##_apply_mask(void*, const void*, u32, const void*, u32);                           \
    void* pf_##fmt##_apply_inverse_mask(void*, const void*, u32, const void*, u32);                   \
    void pf_##fmt##_mask8_threshold(u8*, i32, i32, i32, u32, const u64*, u32, i32);                   \
    void pf_##fmt##_mask8_alpha(u8*, i32, i32, i32, u32, const u64*);                                 \
    void pf_##fmt##_mask8_clear(u8*, i32, i32, i32, u32, const u64*);                                 \
    void pf_##fmt##_mask8_distance(u8*, i32, i32, i32, u32, const u64*, u32, i32);                    \
    void pf_##fmt##_bits_equal_colour(void*, u32*, i32, i32, u32, const u64*, u32);                   \
    void pf_##fmt##_mask8_block(u8*, u32, i32, i32, const u64*);

MASK_DECLARE(color16x4)
MASK_DECLARE(dual16x2)
MASK_DECLARE(mono16)
#undef MASK_DECLARE

// One-channel helpers (not in the table).
void pf_mono16_binarize_tile(void* dst, const void* src);
void pf_mono16_invert_tile(void* dst, const void* src);
// Coordinates taken modulo 32 within the tile.
void pf_mono16_invert_rect(const Rect* rect, void* block);
// value = (value m) >> 14 over the rectangle widened to groups of 8 columns;
// m from the mask block (state bit 1) or the word's solid value.
void pf_mono16_mul_rect(const Rect* rect, void* block, u32 state, u64 mask_word);

// 8-bit form of a 16-bit value: ((v + 32) * 1020) >> 16, signed, clamped to 0..255.
inline u8 mask8_of(u16 v)
{
    i32 b = ((i32)(i16)(u16)(v + 32) * 1020) >> 16;
    return (u8)(b < 0 ? 0 : b > 255 ? 255 : b);
}
