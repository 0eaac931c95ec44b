// Pixel formats: the three constant records that describe a tile format and
// hold its tile operation table. Code that touches pixels fetches the record
// once (per layer or tile grid) and calls through its slots; it never calls a
// slot that a format leaves empty (null).
#pragma once

#include "foundation/base.h"
#include "pixel/tile.h"
#include "pixel/tilepool.h"
#include "pixel/convert.h"
#include "raster/blk.h"
#include "pixel/maskpaint.h"
#include "pixel/bitmask.h"
#include "pixel/mask.h"
#include "pixel/region.h"
#include "pixel/delta.h"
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

    PfTileTake tile_take;
    PfTileTake tile_alloc;
    PfTileTake tile_alloc_zero;
    PfTileFree tile_free;
    PfSetPixel set_pixel;
    PfGetPixel get_pixel;
    PfGetPixel get_alpha;
    PfIsUniform is_uniform;
    PfFillTile fill_tile;
    PfTileOp copy_tile;
    PfTileOp stream_copy_tile;
    PfRectFromSlot rect_from_slot;
    PfFillRect fill_rect;
    PfRectOp copy_rect;
    PfRectOp downsample_rect;
    PfRectOp rect_to_dual16;
    PfHasContent row_has_content;
    PfHasContent column_has_content;
    PfComposite composite_over;
    PfComposite composite_atop;
    PfLerpRect lerp_rect;
    PfFill2d fill_2d;
    PfCopy2d copy_2d;
    PfGridRead grid_read;
    PfGridReadExtend grid_read_extend;
    PfGridRead grid_read_alpha;
    PfGridReadExtend grid_read_alpha_extend;
    PfTilesRead tiles_read;
    PfTilesReadExtend tiles_read_extend;
    PfGridRead grid_read_alpha_biased;
    PfGridReadExtend grid_read_alpha_biased_extend;
    PfGridRead grid_read_bits;
    PfDownsampleRectFromSlot downsample_rect_from_slot;
    PfFillRect downsample_rect_solid;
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
    PfCoverageWrite coverage_write_1x1;
    PfCoverageWrite coverage_write_2x2;
    PfCoverageWrite coverage_write_4x4;
    PfCoverageWrite coverage_write_8x8;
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
    PfDownsample2x2 downsample_2x2;
    PfResampleBilinear resample_bilinear;
    PfAreaSum area_sum;
    PfDeltaOp delta_sub;
    PfDeltaConst delta_sub_const;
    PfDeltaConst delta_const_sub;
    PfDeltaOp delta_add_clamped;
    PfDeltaOp delta_sub_clamped;
    PfDeltaFilter delta_dpcm_encode;
    PfDeltaFilter delta_dpcm_decode;
    PfDeltaFilter delta_dpcm_encode_raw;
    PfDeltaFilter delta_dpcm_decode_raw;
    PfLumaToTransparency luma_to_transparency;
    PfCutByMask cut_by_mask;
    PfMaskFromAlpha mask_from_alpha;
    PfApplyMask apply_mask;
    PfApplyMask apply_inverse_mask;
    PfMapThroughTable map_through_table;
    PfMapThroughTable map_through_table_tinted;
    PfMask8Threshold mask8_threshold;
    PfMask8Alpha mask8_alpha;
    PfMask8Alpha mask8_clear;
    PfMask8Threshold mask8_distance;
    PfBitsEqualColour bits_equal_colour;
    PfMask8Block mask8_block;
    PfBinarize binarize;
    PfBinarizeScreen binarize_screen;
    PfCopyRectSame copy_rect_same;
    PfCopyRectSame copy_rect_from_dual16;
    PfRowConvert to_gray;
    PfRowConvert widen_to_color16x4;
    PfRowConvert narrow_from_color16x4;
    PfRowConvert from_color16x4;
    PfRowConvert from_bgra8;
    PfRowConvert from_dual16;
    PfRowConvert from_mono16;
    PfTileOp normalize_tile;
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
    PfTileOp mirror_tile;
    PfTileOp flip_tile;
    PfTileOp rotate_tile_ccw;
    PfTileOp rotate_tile_cw;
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
