// The coverage steps every tile paint hook is made of, on the worker's work
// record: the class of a rectangle against a dab, the profiles and fills that
// render coverage into the work buffer, the texture applied to it, and the
// fold of the work buffer into a coverage slot. The pixel kernels do the
// arithmetic; these name the steps as the hooks take them.
#pragma once

#include "pixel/brushcov.h"

// 2 when every corner of the rectangle lies within the inner radius, 0 when
// its nearest point is at or beyond the outer radius, else 1.
inline int dab_cover_class(const Rect* rect, float centre_x, float centre_y, float inner, float outer)
{
    return dab_tile_classify(rect, centre_x, centre_y, inner, outer);
}

// Full coverage over the work rectangle (0 in the rest of its 8-aligned
// columns).
inline int work_fill_full(DabTileWork* w) { return dab_cov_fill_full(w); }

// 0x4000 where a pixel centre lies within the outer radius, else 0.
inline void dab_disc_aliased(DabTileWork* w, const DabParams* dab) { dab_cov_disc(w, dab); }

// The round edge profile of the dab's main radii (set D, edge bend k1 and
// blend k2) over the work rectangle.
inline void dab_profile_plain(DabTileWork* w, const DabParams* dab) { dab_cov_shaped(w, dab); }

// Full coverage with texture: the texture bytes at the amount (8.8).
inline void texture_fill_full(DabTileWork* w, u32 amount) { dab_cov_from_mask(w, amount); }

// The rendered coverage lowered by the texture at the amount (8.8).
inline void coverage_texture_mul(DabTileWork* w, u32 amount) { dab_cov_sub_mask(w, amount); }

// The same over a rectangle of a buffer laid out like the work rectangle.
inline void coverage_texture_sub(DabTileWork* w, const Rect* rect, u32 amount) { dab_cov_sub_mask_buf(w, rect, amount); }

// The plain profile folded into the slot as coverage_accumulate folds it
// (cov_state DAB_STATE_TILE); the work buffer need not hold the profile
// afterwards. Returns the slot state.
inline u32 profile_plain_accumulate(DabTileWork* w, const DabParams* dab, u64* slot, u32 state, u32 amount)
{
    return dab_cov_shaped_accumulate(w, dab, slot, state, amount);
}

// c + a (1 - c) into the slot: a is the work buffer times the amount
// (cov_state DAB_STATE_TILE) or the amount alone (full coverage, 0). Returns
// the slot state.
inline u32 coverage_accumulate(DabTileWork* w, u64* slot, u32 state, u32 cov_state, u32 amount)
{
    return dab_cov_accumulate(w, slot, state, cov_state, amount);
}
