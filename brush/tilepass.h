// The tile pass: a batch of dabs is painted, 32 x 32 tiles at a time and rows
// striped over the workers, into one-channel coverage tiles, and the layer's
// tiles are then moved toward the stroke colour through that coverage.
#pragma once

#include "brush/stroke.h"
#include "foundation/job.h"
#include "foundation/jobcost.h"

#include <type_traits>

struct TileGrid;

// The stroke's per-tile work planes over the canvas tiles, shared by all
// copies of the stroke, each reached as plane[tile row][tile column]: stroke
// tile flags (bits 0-1 the coverage state, bits 2-3 the deferred state; 0
// none, 1 own block, 2 solid value; 3 in bits 0-1 marks a tile the batch
// reaches), coverage slots, deferred coverage slots, tile bins of the binned
// forms, and the canvas's level-0 flag bytes that a painted tile marks.
// A stroke on a canvas uses the canvas's own per-tile planes.
struct StrokeWorkPlanes {
    i32 tiles_x, tiles_y;
    u8** flags;
    u64** cover;
    u64** deferred;
    u64** bins;
    u8** level0;
    void* storage; // memory of planes made without a canvas
};
// The canvas's planes (tile bytes, three tile word planes, level-0 flags).
void stroke_work_planes_bind(StrokeWorkPlanes* planes, Canvas* canvas);
// Planes of their own, all zero (a stroke without a canvas); null when
// memory runs out.
StrokeWorkPlanes* stroke_work_planes_create(i32 tiles_x, i32 tiles_y);
// Frees planes made by stroke_work_planes_create; coverage blocks still in
// them must have been freed.
void stroke_work_planes_destroy(StrokeWorkPlanes** var);
// End or cancel of a stroke: every coverage and deferred block left in the
// planes goes back through the stroke's cover_free (pool of the row's
// worker), bins through its bin_free, and every flag is cleared.
void stroke_work_planes_clear(BrushStroke* stroke);

// Stroke tile flag bits.
#define STROKE_COVER_MASK 0x3u
#define STROKE_DEFER_MASK 0xCu
#define STROKE_TILE_REACHED 0x3u
#define COVER_OWN 1u
#define COVER_SOLID 2u

// What the tile pass needs of the layer side: the layer's reduced levels and
// its effect cache and margin. A null slot is skipped (that work stays to be
// done by whoever owns it: a tile whose levels were not propagated keeps
// TILE_LEVELS_DIRTY). The canvas levels are reached directly.
// The program leaves every slot empty: on a canvas, brush_tile_pass_run
// refreshes the work rectangle after each pass's job (layer_refresh_rect:
// structure, prepare, propagation, and the effect margin marked and its
// tiles rebuilt), which is all these would do inside the pass, and a pool
// job of its own cannot run inside the pass's job.
struct BrushCanvasHooks {
    bool (*levels_rebuild)(Layer* layer, const Rect* rect);
    void (*levels_rebuild_worker)(i32 workers, i32 worker, Layer* layer, const Rect* rect);
    void (*levels_update_rect)(Layer* layer, const Rect* rect, u32 flags, void* block, u32 worker);
    void (*mark_effect_margin)(Layer* layer, const Rect* rect);
    void (*effect_cache_job)(i32 workers, i32 worker, Layer* layer, const Rect* rect);
};
extern BrushCanvasHooks brush_canvas_hooks;

void brush_tile_pass(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work);
// The first step of every tile pass: batch_bounds and the barrier after it,
// unless the runner already ran a serial batch_bounds before the job. False
// when the batch is empty (the pass then does nothing more).
bool brush_pass_bounds(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work);
void brush_tile_mark_pass(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work);
void brush_tile_composite(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work);
// Paints the layer's tile (col, row) over the rectangle through its
// coverage (state in bits 0-1, slot): copy-on-write of the layer tile, the
// masked paint, the level propagation where hooked, and the coverage block
// let go (the slot is left 0).
void brush_tile_paint_through(BrushStroke* stroke, StrokeCopy* copy, const PixelFormat* pf, i32 col, i32 row,
                              const Rect& tile, u32 cover_state, u64* cover, u32 owner);
// Multiplies the coverage of tile (col, row) over the rectangle by the
// selection tile (a block gives the coverage a block of its own).
void brush_selection_clip(BrushStroke* stroke, StrokeCopy* copy, u32 worker, const TileGrid* selection, i32 col,
                          i32 row, const Rect& tile, u8* flags, u64* cover);
// Runs the copy's tile_pass on every worker of the calling thread's pool
// (stroke->multi_thread), or inline as worker 0 of 1, with the engine's
// worker records. With several copies the copy's deferred coverage is put
// back into the planes before and taken out after. A batch_bounds that works
// on worker 0 alone runs before the job, so that its barrier is saved and an
// empty batch starts no job at all. The batch finish runs once after every
// copy's pass: on the workers only when the layer's effects need them.
void brush_tile_pass_run(BrushStroke* stroke, StrokeCopy* copy);
// Whether a batch goes to the workers: by the costs the passes measure (a
// hand-off only where it saves more than it costs), or for tests always,
// never, or every other batch, whatever the costs.
// The mode holds for every hand-off decided by measured costs (the level
// refresh and the linework render as well as the tile passes).
#define BRUSH_HAND_OFF_MEASURED JOB_COSTS_MEASURED
#define BRUSH_HAND_OFF_ALWAYS JOB_COSTS_ALWAYS
#define BRUSH_HAND_OFF_NEVER JOB_COSTS_NEVER
#define BRUSH_HAND_OFF_ALTERNATE JOB_COSTS_ALTERNATE
void brush_pass_hand_off_mode_set(u32 mode);
// Test seam: when set, every claimed-pass batch of several tiles reports the
// estimate from the walk of its dabs and the upper bound taken from the
// serial bounds' dab count and box area (the bound may keep a batch without
// the walk only while it is no lower).
extern void (*brush_claimed_estimate_probe)(const BrushStroke* stroke, const StrokeCopy* copy, double exact,
                                            double bound);
void brush_batch_finish_run(BrushStroke* stroke);

// Copy-on-write of a layer tile for the stroke (tile_write_access with a
// block to draw into): the first write keeps the old content in the kept-copy
// slot; a tile kept earlier in the stroke is written in place. A tile in the
// mark pass's state 3 starts from the value its slot holds. Returns the new
// flags without TILE_CHANGED; no block at all aborts.
u32 layer_tile_make_writable(u64* slot, u64* kept, u32 flags, const PixelFormat* pf, u32 worker);

// The default cover_own and cover_free: one-channel blocks.
u32 dab_cover_own_tile(BrushStroke* stroke, StrokeCopy* copy, u32 worker, u32 flags, u64* slot);
void dab_cover_free_tile(u32 worker, void* block);
// The deferred slot's block (the stroke's cover_own) for a dab or point
// whose first slot, in state now, may have just taken one: the flags say so
// first, so that a request that runs out (an abort) leaves that block to the
// stroke's clean-up, which frees by the flags. Returns the deferred state.
inline u32 cover_own_deferred(BrushStroke* stroke, StrokeCopy* copy, u32 worker, u8* out_flags, u32 now,
                              u32 deferred, u64* deferred_slot)
{
    *out_flags = (u8)((*out_flags & ~0xFu) | deferred << 2 | now);
    return stroke->cover_own(stroke, copy, worker, deferred, deferred_slot) & 3;
}
// dab_cover_own_tile for a block that serves one tile rectangle alone: only
// the rectangle's rows in its 8-aligned columns take the slot's value (the
// rest of the block holds anything).
u32 dab_cover_own_rect(u32 worker, u32 flags, u64* slot, const Rect* rect);

// Texture bytes for a tile rectangle (into the 32-wide buffers at the tile
// position, columns aligned to 8) or for a rectangle as given (stride its width).
void dab_paper_fill_tile(BrushStroke* stroke, BrushWorkRecord* work, const Rect* tile);
void dab_texture_fill_tile(BrushStroke* stroke, BrushWorkRecord* work, const Rect* tile);
void dab_paper_fill_rect(BrushStroke* stroke, BrushWorkRecord* work, const Rect* rect);
void dab_texture_fill_rect(BrushStroke* stroke, BrushWorkRecord* work, const Rect* rect);

// Gives the canvas's level-0 effect result tiles of a rectangle back to the
// colour pool of each row's worker.
void work_tiles_free(BrushStroke* stroke, const Rect* rect);

// The tile_paint hooks of round and blot-map dabs.
u32 round_tile_paint(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work,
                     u32 flags, u8* out_flags, u64* cover_slot, u64* deferred_slot, u64* bin_slot);
u32 round_tile_paint_two(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work,
                         u32 flags, u8* out_flags, u64* cover_slot, u64* deferred_slot, u64* bin_slot);
u32 blot_tile_paint_sharp(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work,
                          u32 flags, u8* out_flags, u64* cover_slot, u64* deferred_slot, u64* bin_slot);
u32 blot_tile_paint(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work,
                    u32 flags, u8* out_flags, u64* cover_slot, u64* deferred_slot, u64* bin_slot);

// The items of a claimed pass (tiles, tile rows, bristles) and what its
// runners took: each runner claims one item at a time until none is left,
// so a worker that joins late or loses its core leaves its items to the
// others. The Smudge and the colour-mixing passes share it.
struct PassClaims {
    i32 items;
    volatile i32 next;
    volatile i32 runners; // runners that took an item
    i32 runner0_items;    // items the caller took
    double runner0_ns;    // and the time it took
    // Where items differ in work (the item function returns each one's
    // work in units of its own): the work of every item run and of the
    // caller's. The caller's share of the pass is then this part of it, not
    // its part of the items: the tiles of a bristle batch range from empty
    // to some 40 bristles' points, and the caller that took the cheap ones
    // read as a unit cost a quarter of the true one, which kept the next
    // batches inline as too small for a hand-off.
    volatile i64 weight_all;
    i64 runner0_weight;
};
template <typename Item>
void pass_claim(PassClaims* c, i32 runner, Item item)
{
    constexpr bool weighed = !std::is_void_v<decltype(item(0))>;
    const i64 start = runner == 0 ? job_clock_now() : 0;
    i32 own = 0;
    i64 weight = 0;
    for (i32 t; (t = __atomic_fetch_add(&c->next, 1, __ATOMIC_ACQ_REL)) < c->items;) {
        if (!own++) __atomic_add_fetch(&c->runners, 1, __ATOMIC_ACQ_REL);
        if constexpr (weighed)
            weight += (i64)item(t);
        else
            item(t);
    }
    if constexpr (weighed)
        if (weight) __atomic_add_fetch(&c->weight_all, weight, __ATOMIC_ACQ_REL);
    if (runner == 0) {
        c->runner0_items = own;
        c->runner0_weight = weight;
        c->runner0_ns = job_clock_ns_since(start);
    }
}
// Runs fn(job) as a claimed job on the workers (when the stroke's pass may
// use the pool) or here, as the measured costs of `units` of work say, and
// feeds what it took back into the costs. Returns the runners fn ran on
// (1 inline; on the workers at most the pool's count).
u32 pass_run_measured(JobFunction fn, void* job, PassClaims* claims, BrushStroke* stroke, JobCosts* costs,
                      double units, double default_unit_ns);
