// Pixel formats: the three constant records that describe a tile format and
// hold its tile operation table. Code that touches pixels fetches the record
// once (per layer or tile grid) and calls through its slots; it never calls a
// slot that a format leaves empty (null).
#pragma once

#include "foundation/base.h"
#include "pixel/tile.h"
#include "pixel/maskpaint.h"
#include "pixel/offset.h"
#include "pixel/blend.h"
#include "pixel/effect.h"
#include "pixel/boxsum.h"

// Type of a slot whose kernel family is not wired yet; such slots are null.
typedef void (*PfSlotTodo)(void);

struct PixelFormat {
    u8 format_id;          // 0 colour, 1 grey, 2 one-channel
    u8 bytes_per_pixel;    // 8, 4, 2
    u8 channels;           // 4, 2, 1
    u8 pixels_per_vector;  // pixels in one 16-byte vector: 2, 4, 8
    u32 bytes_per_tile;    // 1024 pixels
    u32 vector_mask;       // pixels_per_vector - 1
    u32 vector_align;      // ~vector_mask
    u32 mask_vector_pixels; // one-channel mask data: 8 per vector in every format
    u32 mask_vector_mask;
    i32 mask_vector_align;
    // Solid value a tile slot takes when no block can be allocated: opaque
    // red, mid grey or one half, so the failure shows and the work goes on.
    u64 constant_pixel;

    PfSlotTodo tile_take;
    PfSlotTodo tile_alloc;
    PfSlotTodo tile_alloc_zero;
    PfSlotTodo tile_free;
    PfSlotTodo set_pixel;
    PfSlotTodo get_pixel;
    PfSlotTodo get_alpha;
    PfSlotTodo is_uniform;
    PfSlotTodo fill_tile;
    PfSlotTodo copy_tile;
    PfSlotTodo stream_copy_tile;
    PfSlotTodo rect_from_slot;
    PfSlotTodo fill_rect;
    PfSlotTodo copy_rect;
    PfSlotTodo downsample_rect;
    PfSlotTodo rect_to_dual16;
    PfSlotTodo row_has_content;
    PfSlotTodo column_has_content;
    PfSlotTodo composite_over;
    PfSlotTodo composite_atop;
    PfSlotTodo lerp_rect;
    PfSlotTodo fill_2d;
    PfSlotTodo copy_2d;
    PfSlotTodo grid_read;
    PfSlotTodo grid_read_extend;
    PfSlotTodo grid_read_alpha;
    PfSlotTodo grid_read_alpha_extend;
    PfSlotTodo tiles_read;
    PfSlotTodo tiles_read_extend;
    PfSlotTodo grid_read_alpha_biased;
    PfSlotTodo grid_read_alpha_biased_extend;
    PfSlotTodo grid_read_bits;
    PfSlotTodo downsample_rect_from_slot;
    PfSlotTodo downsample_rect_solid;
    MaskPaintFn maskpaint_color;
    MaskPaintFn maskpaint_color_keep_alpha;
    MaskPaintFn maskpaint_multiply;
    MaskPaintFn maskpaint_multiply_keep_alpha;
    MaskPaintFn maskpaint_source;
    MaskPaintFn maskpaint_source_keep_alpha;
    MaskPaintFn maskpaint_color_even;
    MaskPaintFn maskpaint_color_alpha_floor;
    MaskPaintFn maskpaint_color_alpha_floor_plane;
    MaskPaintFn maskpaint_max_alpha;
    MaskPaintFn maskpaint_max_alpha_plane;
    MaskPaintFn maskpaint_max_alpha_source;
    MaskPaintFn maskpaint_over;
    PfSlotTodo coverage_write_1x1;
    PfSlotTodo coverage_write_2x2;
    PfSlotTodo coverage_write_4x4;
    PfSlotTodo coverage_write_8x8;
    BoxSumAdd boxsum_columns_add;
    BoxSumSlide boxsum_columns_average;
    BoxSumSlide boxsum_columns_average_opaque;
    BoxSumSlide boxsum_columns_average_normalized;
    BoxSumAdd boxsum_rows_add;
    BoxSumSlide boxsum_rows_average;
    BoxSumSlide boxsum_rows_average_opaque;
    BoxSumSlide boxsum_rows_average_normalized;
    PfSmudgeRect smudge_rect;
    PfSmudgeRect smudge_rect_keep_alpha;
    PfTintRect tint_rect;
    PfTintRect tint_rect_keep_alpha;
    PfShiftRect shift_rect;
    PfMixRect mix_rect;
    PfMixRect mix_rect_keep_alpha;
    PfSlotTodo downsample_2x2;
    PfResampleBilinear resample_bilinear;
    PfAreaSum area_sum;
    PfSlotTodo delta_sub;
    PfSlotTodo delta_sub_const;
    PfSlotTodo delta_const_sub;
    PfSlotTodo delta_add_clamped;
    PfSlotTodo delta_sub_clamped;
    PfSlotTodo delta_dpcm_encode;
    PfSlotTodo delta_dpcm_decode;
    PfSlotTodo delta_dpcm_encode_raw;
    PfSlotTodo delta_dpcm_decode_raw;
    PfSlotTodo luma_to_transparency;
    PfSlotTodo cut_by_mask;
    PfSlotTodo mask_from_alpha;
    PfSlotTodo apply_mask;
    PfSlotTodo apply_inverse_mask;
    PfSlotTodo map_through_table;
    PfSlotTodo map_through_table_tinted;
    PfSlotTodo mask8_threshold;
    PfSlotTodo mask8_alpha;
    PfSlotTodo mask8_clear;
    PfSlotTodo mask8_distance;
    PfSlotTodo bits_equal_colour;
    PfSlotTodo mask8_block;
    PfSlotTodo binarize;
    PfSlotTodo binarize_screen;
    PfSlotTodo copy_rect_same;
    PfSlotTodo copy_rect_from_dual16;
    PfSlotTodo to_gray;
    PfSlotTodo widen_to_color16x4;
    PfSlotTodo narrow_from_color16x4;
    PfSlotTodo from_color16x4;
    PfSlotTodo from_bgra8;
    PfSlotTodo from_dual16;
    PfSlotTodo from_mono16;
    PfSlotTodo normalize_tile;
    PfEffect effect_edge_normal;
    PfEffect effect_edge_vivid;
    PfEffect effect_edge_deep;
    PfEffect effect_edge_multiply;
    PfEffect effect_edge_ver1;
    PfEffect effect_texture_normal;
    PfEffect effect_texture_vivid;
    PfEffect effect_texture_deep;
    PfEffect effect_texture_multiply;
    PfEffect effect_texture_ver1;
    PfSlotTodo mirror_tile;
    PfSlotTodo flip_tile;
    PfSlotTodo rotate_tile_ccw;
    PfSlotTodo rotate_tile_cw;
    BlendKernel blend_over[36];
    BlendKernel blend_atop[36];
};

enum { PF_FORMAT_COLOR16X4 = 0, PF_FORMAT_DUAL16X2 = 1, PF_FORMAT_MONO16 = 2 };

extern const PixelFormat pf_color16x4;
extern const PixelFormat pf_dual16x2;
extern const PixelFormat pf_mono16;

// 8-bit <-> 16-bit value scaling: 0..255 <-> 0..0x4000, exact at both ends.
inline u32 pf_widen8(u32 v) { return v * 64 + (v >> 2) + ((v + 1) >> 8); }
inline u32 pf_narrow8(u32 v) { return (v * 255 + 8160) >> 14; }
