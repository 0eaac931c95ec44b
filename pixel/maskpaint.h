// Masked paints: a rectangle of one tile moves toward a colour, a source tile
// or a composite, each pixel weighted by a coverage tile or one constant.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

// Coverage flag bit 0: the 8-byte coverage slot holds the address of a
// coverage block (1024 one-channel values, for the plane forms followed by a
// second plane of 1024 values); clear: the slot holds the constant coverage
// in its first 32-bit word and the second value in its second word.
#define MASKPAINT_COVERAGE_BLOCK 1u

// (rectangle inside the painted tile, coverage flags, coverage slot,
//  destination tile, colour pixel or source tile, level)
typedef void (*MaskPaintFn)(const Rect* rect, u32 cov_flags, const u64* cov_slot, void* dst,
                            const void* colour, u32 level);

// Whether the four-channel colour paint over a coverage block runs in
// 256-bit registers (processors with AVX2; the same pixels). Tests turn it
// off to hold the four-lane form to the reference too; it turns on only
// where it is usable.
bool maskpaint_wide_usable();
void maskpaint_wide_set(bool on);

// Four-channel members, table order.
void pf_color16x4_maskpaint_color(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_color16x4_maskpaint_color_keep_alpha(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_color16x4_maskpaint_multiply(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_color16x4_maskpaint_multiply_keep_alpha(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_color16x4_maskpaint_source(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_color16x4_maskpaint_source_keep_alpha(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_color16x4_maskpaint_color_even(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_color16x4_maskpaint_color_alpha_floor(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_color16x4_maskpaint_color_alpha_floor_plane(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_color16x4_maskpaint_max_alpha(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_color16x4_maskpaint_max_alpha_plane(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_color16x4_maskpaint_max_alpha_source(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_color16x4_maskpaint_over(const Rect*, u32, const u64*, void*, const void*, u32);

// Two-channel members, table order.
void pf_dual16x2_maskpaint_color(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_dual16x2_maskpaint_color_keep_alpha(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_dual16x2_maskpaint_multiply(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_dual16x2_maskpaint_multiply_keep_alpha(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_dual16x2_maskpaint_source(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_dual16x2_maskpaint_source_keep_alpha(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_dual16x2_maskpaint_color_even(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_dual16x2_maskpaint_color_alpha_floor(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_dual16x2_maskpaint_color_alpha_floor_plane(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_dual16x2_maskpaint_max_alpha(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_dual16x2_maskpaint_max_alpha_plane(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_dual16x2_maskpaint_max_alpha_source(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_dual16x2_maskpaint_over(const Rect*, u32, const u64*, void*, const void*, u32);

// One-channel members: slot 0 serves slots 0-3, slot 4 serves 4-5, slot 7
// serves 7 and 9, slot 8 serves 8 and 10.
void pf_mono16_maskpaint_color(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_mono16_maskpaint_source(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_mono16_maskpaint_color_even(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_mono16_maskpaint_color_alpha_floor(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_mono16_maskpaint_color_alpha_floor_plane(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_mono16_maskpaint_max_alpha_source(const Rect*, u32, const u64*, void*, const void*, u32);
void pf_mono16_maskpaint_over(const Rect*, u32, const u64*, void*, const void*, u32);
