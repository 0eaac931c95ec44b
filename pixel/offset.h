// Offset copies and lerps of the brush work buffers, and two samplers of tile
// data (bilinear resampling, area sums).
//
// A work buffer holds the pixels of its bounds B row after row: pixel (x, y)
// is at (y - B.top) * W + (x - B.left), W = B.right - B.left (a multiple of
// 8). Coverage buffers are one-channel buffers of the same geometry.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

typedef void (*PfSmudgeRect)(const Rect* bounds, const Rect* region, i32 dx, i32 dy, const u16* coverage, void* dst,
                             const void* src);
// opacity: 0x8000 = full.
typedef void (*PfTintRect)(const Rect* bounds, const Rect* region, const void* colour, u32 opacity,
                           const u16* coverage, void* dst);
typedef void (*PfShiftRect)(const Rect* bounds, const Rect* region, i32 dx, i32 dy, void* buffer);
// k: pick-up rate, u: refill rate toward the colour (0..0x4000).
typedef void (*PfMixRect)(const Rect* bounds, const Rect* region, u32 k, const u16* coverage, void* paint,
                          void* canvas, u32 u, const void* colour);
// Coordinates 16.16; strides in pixels; the source offset in pixels.
typedef void (*PfResampleBilinear)(void* dst, i32 dst_stride, i32 width, i32 rows, i32 dst_x, i32 dst_y,
                                   i32 x_start, i32 y_start, i32 x_step, i32 y_step, const void* src,
                                   i32 src_stride, i32 src_offset);

// Sums of blue, green, red and alpha, then the weight (a full pixel weighs 256).
struct alignas(16) AreaSums {
    double sum[4];
    double weight;
};
// Rectangle in 1/256 pixel units inside the tile (0..8192); state 1: the slot
// word is a tile block, else a solid pixel.
typedef void (*PfAreaSum)(AreaSums* sums, const u64* slot, i32 x0, i32 y0, i32 x1, i32 y1, u32 state);

#define OFFSET_DECLARE(fmt)                                                                                     \
    void pf_##fmt##_smudge_rect(const Rect*, const Rect*, i32, i32, const u16*, void*, const void*);           \
    void pf_##fmt##_tint_rect(const Rect*, const Rect*, const void*, u32, const u16*, void*);                  \
    void pf_##fmt##_shift_rect(const Rect*, const Rect*, i32, i32, void*);                                      \
    void pf_##fmt##_mix_rect(const Rect*, const Rect*, u32, const u16*, void*, void*, u32, const void*);       \
    void pf_##fmt##_resample_bilinear(void*, i32, i32, i32, i32, i32, i32, i32, i32, i32, const void*, i32, i32); \
    void pf_##fmt##_area_sum(AreaSums*, const u64*, i32, i32, i32, i32, u32);

OFFSET_DECLARE(color16x4)
OFFSET_DECLARE(dual16x2)
OFFSET_DECLARE(mono16)
#undef OFFSET_DECLARE

// Keep-alpha forms of the colour and grey formats (pf_mono16 uses its plain ones).
void pf_color16x4_smudge_rect_keep_alpha(const Rect*, const Rect*, i32, i32, const u16*, void*, const void*);
void pf_dual16x2_smudge_rect_keep_alpha(const Rect*, const Rect*, i32, i32, const u16*, void*, const void*);
void pf_color16x4_tint_rect_keep_alpha(const Rect*, const Rect*, const void*, u32, const u16*, void*);
void pf_dual16x2_tint_rect_keep_alpha(const Rect*, const Rect*, const void*, u32, const u16*, void*);
void pf_color16x4_mix_rect_keep_alpha(const Rect*, const Rect*, u32, const u16*, void*, void*, u32, const void*);
void pf_dual16x2_mix_rect_keep_alpha(const Rect*, const Rect*, u32, const u16*, void*, void*, u32, const void*);
