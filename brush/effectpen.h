// The Effect Pen and the edge mode.
//
// The Effect Pen paints no colour: its coverage gathers, tile by tile, into
// effect tiles that live for the whole stroke, and each touched layer tile is
// recomputed as its pre-stroke content with the effect tile blended over it
// by the stroke's blend kernel. Crossing an area twice therefore never
// strengthens the effect beyond what the effect tile holds.
//
// The edge mode (Effect Pen, and Marker painting a colour) gives the coverage
// tile a second plane that keeps the strongest edge-ring value of the recent
// dabs, so the rims of the dabs stay stronger than their centres. The rings
// are rendered at most once per tile and dab into a per-tile cache kept in
// the stroke's tile bins.
#pragma once

#include "brush/stroke.h"

// tile_composite of the Effect Pen (rows striped over the workers).
void effect_tile_composite(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work);
// Effect paint of colour layers and of one-channel targets (layer masks).
void effect_tile_paint(BrushStroke* stroke, BrushWorkRecord* work, const Rect* rect, void* layer_block,
                       const void* effect_tile, u32 layer_flags, const u64* kept_slot, u32 selection_flags,
                       u64 selection_value);
void effect_tile_paint_mono(BrushStroke* stroke, BrushWorkRecord* work, const Rect* rect, void* layer_block,
                            const void* effect_tile, u32 layer_flags, const u64* kept_slot, u32 selection_flags,
                            u64 selection_value);
// A one-channel tile area (a block, or the value of a solid or empty tile)
// into the two-channel buffer as (value, 0x4000), value inverted for an
// inverted mask; and the first channel back into a one-channel block.
void effect_mask_expand(u32* buffer, const Rect* rect, bool from_block, const void* source, bool inverted);
void effect_mask_store(u16* block, const Rect* rect, const u32* buffer, bool inverted);

// The edge pass the round and blot tile paints call after a batch in the edge
// mode: the copy's ring dabs raise the coverage tile's edge plane; returns
// the new coverage state (bits 0-1).
u32 dab_edge_pass(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work,
                  u32 cover_flags, u32 deferred_flags, u8* out_flags, u64* cover_slot, u64* bin_slot);
// cover_own and cover_free of the edge mode: two-plane coverage blocks of the
// colour pool (coverage, then the edge plane 2048 bytes on). A solid
// two-plane value has the coverage in its low 32 bits, the edge in the high.
u32 dab_cover_own_tile_dual(BrushStroke* stroke, StrokeCopy* copy, u32 worker, u32 flags, u64* slot);
void dab_cover_free_tile_dual(u32 worker, void* block);
// masked_paint of the Marker and of the edge mode: second_paint with the
// copy's largest mixing amount of the batch.
void brush_masked_paint_amount(const Rect* rect, u32 cov_flags, const u64* cov_slot, void* dst, const void* copy,
                               u32 level);
// The largest mixing (edge) amount of the copy's batch, 0x8000 = 1.0.
u32 copy_batch_amount(const StrokeCopy* copy);

// The edge cache: releases the copy's cached rings of these dab serials over
// the rectangle (an entry whose 64 states are all clear is freed), or frees
// every cached ring, entry and array over the rectangle.
void edge_cache_release(BrushStroke* stroke, StrokeCopy* copy, const Rect* rect, const i32* serials, i32 count);
void edge_cache_free(BrushStroke* stroke, const Rect* rect);

// The Effect Pen's kernels and hooks after the common set-up (colour, depth
// and form hooks are chosen by then): masked paint, effect paint, blend
// kernel, composite and the edge-mode hooks.
void effect_pen_setup(BrushStroke* stroke);
// The edge mode's hooks: the edge pass, its cache and the two-plane coverage.
void edge_mode_setup(BrushStroke* stroke);
// End or cancel of a stroke: effect tiles and the edge cache go back to the
// pools.
void effect_stroke_release(BrushStroke* stroke);
