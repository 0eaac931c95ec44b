// Brush coverage kernels: tile classification against a dab, the dab profile
// writers, mask and texture modulation, and the folding of coverage into the
// stroke's target planes. Values are 16-bit with 1.0 = 0x4000.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"
#include "pixel/tile.h"

#include <cmath>

// The brush engine's per-worker record of one tile, as these kernels read and
// write it (the engine's own record keeps these fields first, in this order).
struct DabTileWork {
    // Tile forms: a rectangle inside one tile (its low five bits are the
    // tile-local position). Buffer forms: the bounds of the coverage buffer.
    i32 left, top, right, bottom;
    float x_centres[4]; // scratch: first four column centres relative to the dab centre
    u16* coverage;      // 32 x 32 coverage tile, or a (right - left)-wide buffer
    u16* second;        // lerp source (tile forms) or the textured buffer form's output
    u16* max_plane;     // 32 x 32 maximum of several dabs
    const u8* texture;  // 32 x 32 texture bytes (buffer form: the output buffer's layout)
    const u8* mask;     // 32 x 32 mask bytes (buffer forms: the coverage buffer's layout)
    // Only the textured buffer form: the output buffer and the dab centre it uses.
    i32 buf_left, buf_top, buf_right;
    float buf_centre_x, buf_centre_y;
    // Kernels' scratch: where the last measured tile profile is flat. The
    // dabs of a batch mostly share their radii and bends, and the bounds
    // depend on nothing else (key: profile kind + 1, then the bits of r0,
    // fade, k1, k2; all 0 holds nothing).
    struct {
        u32 key[5];
        float q_zero, q_full;
        u16 v_zero, v_full;
        u8 zero, full, zero_is_0;
    } flat;
};

// One radius set: the profile falls from 1 at r0 to 0 at r0 + 1/fade; outer
// is the radius of the tile test.
struct DabRadii {
    float r0, outer, fade;
};

// One dab of a stroke step, as these kernels read it. The brush engine's dab
// record begins with these fields; the comments give their meaning there.
struct DabParams {
    float centre_x, centre_y;
    float k1; // hardness mix: the edge bend of a round dab
    float k2; // profile mix: the edge blend
    DabRadii set_a; // max plane: second-ring value, secondary reach, 1 / ring width
    DabRadii set_b; // fast profile: second-ring inner and outer radius, reciprocal
    DabRadii set_c; // linear profile: edge-ring radius, outer radius, 1 / ring width
    DabRadii set_d; // main profile: inner and outer radius, 1 / (outer - inner)
    float texture_gain; // the peak of a blot-map cone
    u32 mask_gain;      // 8.8, 256 = 1.0: the texture amount (kernels saturate it to 0xFFFF)
    u16 amount_now;      // 0x8000 = 1.0: the amount painted with this batch
    u16 amount_deferred; // 0x8000 = 1.0: the amount deferred to the next batch
    u16 amount_total;    // 0x8000 = 1.0: the dab's whole opacity
    u16 edge_amount;     // 0x8000 = 1.0: the edge-ring (second-plane) amount
};

// Texture factors of the textured profiles: the weight of a byte's distance
// from 128, the cut below the cone, the upper clamp and the output scale.
struct DabTexFactors {
    float scale, bias, upper, out_scale;
};

// Coverage and target state words: bit 0 set = a tile, else a solid value.
#define DAB_STATE_TILE 1u
#define DAB_STATE_SOLID 2u
// Flags of the scaled buffer forms and dab_cov_soft_min.
#define DAB_FLAG_PROFILE 1u
#define DAB_FLAG_FULL 2u

double brush_soft_curve(double p, double b);
// 0 outside radius b, 2 wholly inside radius a, else 1. Inline: the dab
// paths ask it for every dab of a batch at every tile, and for a small dab
// the call was a good part of the test.
inline int dab_tile_classify(const Rect* rect, float centre_x, float centre_y, float a, float b)
{
    float xl = (float)rect->left - centre_x, xr = (float)rect->right - centre_x;
    float yt = (float)rect->top - centre_y, yb = (float)rect->bottom - centre_y;
    // The squares are NaN only all at once (a NaN centre; the edges are
    // integers), so plain comparisons pick what fmax and fmin would, without
    // their library calls.
    const float xl2 = xl * xl, xr2 = xr * xr, yt2 = yt * yt, yb2 = yb * yb;
    float far_x = xl2 > xr2 ? xl2 : xr2, far_y = yt2 > yb2 ? yt2 : yb2;
    if (far_x + far_y < a * a) return 2;
    // Nearest point: 0 along an axis whose edges straddle the centre.
    float nx = std::signbit(xl) != std::signbit(xr) ? 0.0f : (xl2 < xr2 ? xl2 : xr2);
    float ny = std::signbit(yt) != std::signbit(yb) ? 0.0f : (yt2 < yb2 ? yt2 : yb2);
    return nx + ny < b * b ? 1 : 0;
}

int dab_cov_fill_full(DabTileWork* w);
void dab_cov_shaped(DabTileWork* w, const DabParams* dab);
void dab_cov_shaped_max(DabTileWork* w, const DabParams* dab);
void dab_cov_soft(DabTileWork* w, const DabParams* dab);
int dab_cov_soft_min(DabTileWork* w, const DabParams* dab, u32 flags);
void dab_cov_shaped_fast(DabTileWork* w, const DabParams* dab);
void dab_cov_disc(DabTileWork* w, const DabParams* dab);
void dab_cov_linear(DabTileWork* w, const DabParams* dab, u16* tile);
void dab_cov_textured(const DabTexFactors* tf, DabTileWork* w, const DabParams* dab);
void dab_cov_textured_buf(const DabTexFactors* tf, DabTileWork* w, const DabParams* dab, const Rect* rect);
void dab_cov_shaped_buf(DabTileWork* w, const DabParams* dab, const Rect* rect, u32 opacity, u32 flags);
void dab_cov_shaped_fast_buf(DabTileWork* w, const DabParams* dab, const Rect* rect, u32 opacity, u32 flags);
void dab_cov_textured_scaled_buf(const DabTexFactors* tf, DabTileWork* w, const DabParams* dab, const Rect* rect,
                                 u32 opacity);
void dab_cov_from_mask(DabTileWork* w, u32 gain);
void dab_cov_sub_mask(DabTileWork* w, u32 gain);
void dab_cov_sub_mask_buf(DabTileWork* w, const Rect* rect, u32 gain);
void dab_cov_lerp(DabTileWork* w, u32 f);
void dab_cov_scale(DabTileWork* w, u32 f);
// flags bit 0: multiply by the max plane (buffer layout); else by the one
// solid value that max_plane points at.
void dab_cov_mul_buf(DabTileWork* w, const Rect* rect, u32 flags);
// The target slot holds a tile address (state bit 0) or two 16-bit solid
// values; returns the state with its low bits replaced by 1 or 2.
u32 dab_cov_accumulate(DabTileWork* w, u64* target_slot, u32 target_state, u32 cov_state, u32 opacity);
// dab_cov_shaped then dab_cov_accumulate of its coverage, with the same
// result in the target; into a tile target the profile is folded as it is
// computed, and the coverage buffer need not hold the profile afterwards.
u32 dab_cov_shaped_accumulate(DabTileWork* w, const DabParams* dab, u64* target_slot, u32 target_state, u32 opacity);
// Whether the accumulating profile walks its rows in 256-bit registers
// (processors with AVX2; the same values). Tests turn it off to hold the
// four-lane form to them too; it turns on only where it is usable.
bool dab_cov_wide_usable();
void dab_cov_wide_set(bool on);
u32 dab_cov_raise_second(DabTileWork* w, u64* target_slot, u32 target_state, u32 cov_state, const u16* coverage,
                         u32 level);
// Bilinear resampling of a 16-bit buffer into a coverage area: destination
// (x, y) takes the source at 16.16 position (x0 + x step_x, y0 + y step_y)
// relative to src; the source must hold the row and column after every
// position read.
void blot_resample(u16* dst, i32 dst_stride, i32 width, i32 rows, i32 x0, i32 y0, i32 step_x, i32 step_y,
                   const u16* src, i32 src_stride);
void dab_cov_to_bits(u32* out32, const u16* coverage, const Rect* rect);
// All 1024 values of a 16-bit tile set to one value: the one-channel fill.
inline constexpr auto& cov_tile_fill = pf_mono16_fill_tile;
void tex8_level_fold(u8* bytes, i32 stride, i32 width, i32 rows, u32 base, u32 range);
