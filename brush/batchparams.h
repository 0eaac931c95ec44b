// Per-batch values of the colour-mixing kinds: the blend, dilution and
// persistence amounts, the level the layer colour is sampled on and the
// water blur radii, taken from the first dab of each batch; and the tables of
// the shares of a dab's opacity painted now and deferred.
#pragma once

#include "brush/batch.h"

// Brush, Water Color and Marker.
void batch_params_mixing(BrushStroke* stroke, StrokeCopy* copy, const DabNode* first);
// Blur: a box blur of the dab size times the blur width.
void batch_params_blur(BrushStroke* stroke, StrokeCopy* copy, const DabNode* first);
// 1 for blend amounts up to 0.5, falling smoothly to 0.5 at 1: the opacity
// scale of the two-coverage mixing brushes.
double mix_smoothstep(const StrokeCopy* copy);

// The share table of the mixing kinds (16, 17, 22) for an edge profile
// 0 .. 4; profile 4 has a table of its own for flat brushes. Its largest
// batch is the base batch size those brushes get.
const MixAmountTable* mix_amount_table(u32 profile, bool flat);
