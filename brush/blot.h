// Blot-map dabs: a linear cone whose height the paper texture (the blot map)
// cuts, so that paint catches on the paper's grain. The emit hook sizes the
// cone and finds the per-dab opacity that overlapping dabs need to reach the
// brush density; the tile paints are blot_tile_paint and
// blot_tile_paint_sharp (tilepass.h).
#pragma once

#include "brush/stroke.h"

// One row of the blot table, by edge profile (wavno): the paper cut weight,
// the cone peak, the offset below which nothing is painted and the limit at
// which the coverage is full, all in units of 1/0x4000.
struct BlotLevel {
    double base, peak, offset, limit;
};
const BlotLevel& blot_level(u32 wavno);

// dab_emit of the blot-map form: appends one dab to the pending list and
// writes the spacing to the next dab into the sample state.
void blot_dab_emit(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                   const StrokeSample* sample);
// The opacity with which dabs of cone reach a, `step` apart, accumulate to
// target at the centre line: the cone of peak v sampled at s = 0, step,
// 2 step, ... (at most 50 samples) as min(limit, max((1 - s / a) v - offset,
// 0)) / limit. 0 when the target is below 2^-15; never above 1.
double blot_profile_sum(const BrushStroke* stroke, double reach, double step, double target, double peak);
// The cone cut the blot tile paints apply (stroke->blot_factors) for the
// stroke's blot level: coverage = clamp(min(a peak - (paper - 128) 2.5 m
// base / 255 - offset, a peak), 0, limit) / limit, a the cone's ramp at the
// pixel (1 at the centre, 0 at the rim), paper the blot-map byte and m the
// blot amount (blotval, 0 .. 1). A blank map (128), or the amount 0, gives the
// cone of blot_profile_sum; a dark byte raises the cut cone at most to the
// cone itself, so that no dab paints beyond its rim.
void blot_factors_set(BrushStroke* stroke);
// Whether the stroke reads its blot map inverted: blotinvf, toggled by
// blotivtf while the colour is transparent (the stroke erases), so that an
// eraser takes away where a pen of the same settings would leave the paper.
// Run after the paint colour is chosen.
void blot_invert_choose(BrushStroke* stroke);
// The hook set of the blot-map form.
void hooks_install_blot(BrushStroke* stroke);
