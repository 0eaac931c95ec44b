// Colour-mixing tile passes of the Brush, Marker, Water Color and Blur: the
// batch's coverage is made first without touching the layer, the layer's
// colour under it is sampled (on a reduced level for large brushes), the
// session thread mixes the batch's paint colour from the sample and the brush
// colour, and then the coverage is painted. Water Color and Blur also blur the sampled
// colour and paint the blurred colour pixel by pixel (water.cpp).
#pragma once

#include "brush/stroke.h"
#include "pixel/bitmask.h"

// Set-up of the mixing kinds (16, 17, 18, 22). Before the spacing
// constants: the effective and mixing kinds, the mixing table, the water
// flags. After the paint pixel: kernels, tile pass, carried colour.
void mixing_kinds_choose(BrushStroke* stroke);
void mixing_setup(BrushStroke* stroke);

// tile_pass of Brush and Marker (and of the water kinds with both blur
// radii 0). Run alone on the session thread (the stroke's pool choice kept
// in pass_pool), the batch goes through mixing_pass_run; Marker's edge mode
// keeps the pass of every worker with its barriers.
void brush_tile_pass_mixing(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work);
// tile_pass of Water Color and Blur (always on the session thread).
void brush_tile_pass_water(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work);
// A batch of the mixing kinds as runner 0 of the session thread: bounds,
// level rebuild, mixing, effect margin and the release of the water's
// working tiles here; each pass of tiles one claimed job (no barrier), inline
// when its measured costs say the hand-off does not pay. The jobs follow one
// another only where a pass reads what the one before wrote over the whole
// batch: the cover and sampling (one job where no tile can appear before the
// sampling of a reduced level, two with the level rebuild between them
// otherwise), the paint (the batch's colour is mixed from every tile's
// sample), and the water's blur passes (a column reads every sampled row, a
// row every blurred column).
void mixing_pass_run(BrushStroke* stroke, StrokeCopy* copy);
// The hand-off decisions of the calling thread's mixing passes so far, each
// way (benchmarks report the share handed off).
void mixing_pass_decisions(u64* handed, u64* kept);

// The per-worker passes of the barrier pass. The cover pass paints the batch
// into the coverage tiles (clipped by the selection), writes the row masks of
// own coverage blocks into the canvas's level-0 tile records and marks the
// layer's tiles; the sampling adds the covered layer pixels of the copy's
// sampling level to the worker's colour sums; the paint pass moves the layer
// through the coverage.
void brush_tile_cover_pass(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work);
void mix_sample_job(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work);
void brush_tile_paint_pass(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work);
// After the sampling: the copy's new paint colour from the sums of the
// first `workers` work records.
void mix_batch_colour(BrushStroke* stroke, StrokeCopy* copy, u32 workers);

// The rectangle sampled on level s (one level pixel of margin around the
// work rectangle, inside the level), that rectangle with its left and right
// rounded out to the pixel format's vector width, and its tiles.
void sample_rect_on_level(const BrushStroke* stroke, i32 level, Rect* pixels, Rect* aligned, Rect* tiles);
// Adds the covered layer pixels of level tile (tx, ty) to the sums;
// out_plane (or null) receives them. It reads the coverage of the level-0
// tiles under that level tile only.
void sample_level_tile(BrushStroke* stroke, StrokeCopy* copy, i32 level, i32 tx, i32 ty, u64** out_plane,
                       CoverageStats* sums);
// The same for one level tile row, into the worker's sums.
void sample_level_tile_run(BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work, i32 level, i32 tile_row,
                           u64** out_plane);

// The water kinds' working tiles on the sampling level: planes A and B of
// the canvas level, a zeroed block of the layer's format for level tile
// (tx, ty) from the owner's pool, and the release of every tile of the
// sampling rectangle (tile rows striped over the pools of `workers`).
void water_tile_alloc(BrushStroke* stroke, i32 level, i32 tx, i32 ty, u32 owner);
void water_tiles_free(u32 workers, BrushStroke* stroke, i32 level);
// Box blur of radius r on the sampling level: B into A along one column of
// level tiles, A into B along one row of them (the final one moves B toward
// the paint colour by the water opacity).
void water_blur_column(BrushStroke* stroke, StrokeCopy* copy, i32 radius, i32 tx);
void water_blur_row(BrushStroke* stroke, StrokeCopy* copy, i32 radius, i32 ty, bool final);
// masked_paint of the water kinds: the layer moves toward working tile B of
// the tile (level 0) or toward B enlarged from the sampling level; without
// working tiles (both radii 0) toward the copy's paint colour.
void brush_masked_paint_copy(const Rect* rect, u32 cov_flags, const u64* cov_slot, void* dst, const void* copy,
                             u32 level);
void water_level_paint(const Rect* rect, u32 cov_flags, const u64* cov_slot, void* dst, const StrokeCopy* copy);
void water_level_paint_scaled(const Rect* rect, u32 cov_flags, const u64* cov_slot, void* dst,
                              const StrokeCopy* copy);
