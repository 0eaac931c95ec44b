// Bristle Smudge: every bristle smears along its own path. The paths job
// traces each bristle's points an eighth of a pixel apart; batches take at
// most four points of every bristle, each offset against the bristle's own
// last pixel, list each bristle in the tiles its points reach, and smear
// tile by tile, point index by point index, so that all bristles' point j
// read the image as it was before index j.
#include "brush/batch.h"
#include "brush/bristle.h"
#include "brush/bristlepath.h"
#include "brush/dabcover.h"
#include "brush/engine.h"
#include "brush/pixelpen.h"
#include "brush/smudge.h"
#include "brush/tilepass.h"
#include "document/layer.h"
#include "document/layertiles.h"
#include "document/tilegrid.h"
#include "foundation/job.h"
#include "foundation/jobcost.h"
#include "pixel/pixel_format.h"
#include "pixel/tilepool.h"

#include <algorithm>
#include <cstring>

namespace {

inline const PointEntry* point_of(u64 ref)
{
    const PointChunk* c = (const PointChunk*)(uintptr_t)(ref & ~(u64)0xFF);
    return &c->entries[ref & 0xFF];
}

inline bool meets(const Rect& a, const Rect& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

inline void unite(Rect* r, u8* valid, const Rect& add)
{
    if (!*valid) {
        *r = add;
        *valid = 1;
    } else {
        rect_union(r, r, &add);
    }
}

// The bristles a tile's list holds (a bristle is listed once per batch).
struct TileList {
    SmudgeBristle* b[STROKE_COPY_WORK_BUFFERS];
    SmudgeBristleTile* sel[STROKE_COPY_WORK_BUFFERS];
    u32 count;
};

void list_collect(u64 bin, BrushWorkRecord* work, TileList* out)
{
    out->count = 0;
    for (const TileBinBlock* k = (const TileBinBlock*)(uintptr_t)bin; k; k = k->next)
        for (u64 i = 0; i < k->count && out->count < STROKE_COPY_WORK_BUFFERS; i++) {
            out->b[out->count] = smudge_bristle_of((void*)(uintptr_t)k->entries[i]);
            out->sel[out->count] = smudge_bristle_tile(work, out->count);
            out->count++;
        }
}

// The points of the listed bristles that reach the tile, by point index from
// the last: reach and source rectangles, and per index the tile grown by the
// sources of the later indexes (what the snapshot of that index must hold).
// The work rectangle is the tile grown by every source, widened to 8.
bool smudge_bristle_tile_points(const BrushStroke* stroke, const StrokeCopy* copy, SmudgeTileWork* tw,
                                const TileList& list, const Rect& tile, Rect* index_rect)
{
    for (u32 k = 0; k < list.count; k++) {
        std::memset(list.sel[k]->reach_flag, 0, sizeof(list.sel[k]->reach_flag));
        std::memset(list.sel[k]->source_flag, 0, sizeof(list.sel[k]->source_flag));
    }
    Rect acc = tile;
    bool any = false;
    for (i32 i = copy->point_batch - 1; i >= 0; i--) {
        index_rect[i] = acc;
        for (u32 k = 0; k < list.count; k++) {
            const SmudgeBristle* sb = list.b[k];
            if (!sb->rect_valid || sb->batch_count <= i) continue;
            const PointEntry* e = point_of(sb->batch[i]);
            SmudgeBristleTile* t = list.sel[k];
            if (!smudge_dab_reach(stroke, e->x, e->y, e->radius, 0.0f, sb->offset[i], tile, &t->reach[i],
                                  &t->source_flag[i], &t->source[i], &acc))
                continue;
            any = true;
            t->reach_flag[i] = 1;
        }
    }
    acc.left &= ~7;
    acc.right = (acc.right + 7) & ~7;
    tw->work = acc;
    return any;
}

// The image before point index j: the current buffer is copied over the
// index's rectangle (widened to 8 columns) into the spare one, which becomes
// the current buffer; the kernels of index j read from the other.
void smudge_buffer_snapshot(const BrushStroke* stroke, const SmudgeTileWork* tw, const Rect& r, u16** pixels,
                            u16** spare)
{
    const u32 nch = stroke->pixel_format->channels;
    const Rect& w = tw->work;
    const i32 xs = r.left & ~7, xe = (r.right + 7) & ~7, width = w.right - w.left;
    for (i32 y = r.top; y < r.bottom; y++) {
        const ptrdiff_t o = ((ptrdiff_t)(y - w.top) * width + (xs - w.left)) * nch;
        std::memcpy(*spare + o, *pixels + o, (size_t)(xe - xs) * nch * 2);
    }
    std::swap(*pixels, *spare);
}

// What a bristle listed in a tile costs beside its points' smear, in pixels
// of smear: the search for its points that reach the tile, and with the
// carry the load and store of its carried image there. Fitted to inline
// batches of 96-pixel bristle strokes: 1.15 us a listing beside 4.1 ns a
// pixel of a point's box with the carry, 0.76 us without. Counted by tiles
// alone (1024 pixels each), a batch's last points (one of each bristle,
// over as many tiles) read as a quarter of the unit cost, and the next
// batches, four times that work, stayed inline as too small.
inline double listing_units(bool carry) { return carry ? 280.0 : 185.0; }

SmudgeCarry carry_of(SmudgeBristle* sb, SmudgeBristleTile* t)
{
    return {t->reach, t->source, t->reach_flag, t->source_flag, sb->offset, sb->keep, sb->batch_count, sb->previous,
            sb->current, t->carry};
}

// One tile of the batch: the listed bristles' points smeared index by index
// and the tile staged, blocks and the list's blocks going to the owner's pool.
// Every tile reads the layer as the batch found it and stages a block of its
// own, so neither the order of the tiles nor their runner changes a pixel.
// Returns the tile's work in the units of compose_units (0 for a tile left
// as it was).
template <bool Carry>
i64 composite_tile(BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work, const SmudgeComposite& sc, i32 col,
                   i32 row, u32 owner)
{
    const PfSmudgeRect shift_kernel = sc.shift_kernel;
    const PfTintRect tint_kernel = sc.tint_kernel;
    const PfMixRect carry_mix_kernel = sc.carry_mix_kernel;
    const bool colouring = stroke->smudge_colouring > 0.0;
    SmudgeTileWork* tw = sc.tw;
    TileList list;
    Rect index_rect[SMUDGE_BRISTLE_BATCH_MAX];
    u64& bin = sc.planes->bins[row][col];
    u8& flags = sc.planes->flags[row][col];
    const u32 f = flags & STROKE_COVER_MASK;
    flags = 0;
    const bool handled = f && bin && smudge_composite_on_grid(sc, col, row) && smudge_composite_selected(sc, col, row);
    const Rect tile = {col * 32, row * 32, col * 32 + 32, row * 32 + 32};
    i64 weight = 0;
    if (handled) list_collect(bin, work, &list);
    if (handled && smudge_bristle_tile_points(stroke, copy, tw, list, tile, index_rect)) {
        weight = (i64)(list.count * listing_units(Carry));
        smudge_tile_read(stroke, work, tw);
        u16* pixels = tw->pixels;
        u16* before = tw->spare;
        if (Carry)
            for (u32 k = 0; k < list.count; k++)
                if (list.b[k]->rect_valid) smudge_carry_load(stroke, tw, carry_of(list.b[k], list.sel[k]), tile);
        for (i32 j = 0; j < copy->point_batch; j++) {
            if (!Carry) smudge_buffer_snapshot(stroke, tw, index_rect[j], &pixels, &before);
            for (u32 k = 0; k < list.count; k++) {
                SmudgeBristle* sb = list.b[k];
                SmudgeBristleTile* t = list.sel[k];
                if (!sb->rect_valid || sb->batch_count <= j || !t->reach_flag[j]) continue;
                const PointEntry* e = point_of(sb->batch[j]);
                const Rect& reach = t->reach[j];
                const Rect& source = t->source[j];
                const i32 dx = sb->offset[j][0], dy = sb->offset[j][1];
                weight += (i64)(reach.right - reach.left) * (reach.bottom - reach.top);
                if (Carry) {
                    smudge_bristle_point_cover(stroke, work, tw, reach, e);
                    smudge_apply_selection(tw, reach);
                    smudge_carry_shift(stroke, tw, carry_of(sb, t), j);
                    // Density at 0x8000 = 1.0 against a pick-up weight
                    // at 0x4000; the colouring weight is held to 1.0.
                    const u32 a = 0x4000u - std::min<u32>(e->bristle.density / 2u, 0x4000u);
                    const u32 b = colouring ? std::min<u32>(e->bristle.mixing, 0x4000u) : 0u;
                    carry_mix_kernel(&tw->work, &reach, a, tw->coverage, t->carry, tw->pixels, b, &copy->paint_pixel);
                } else if (!colouring || !e->bristle.mixing) {
                    if (!t->source_flag[j] || !smudge_bristle_point_cover(stroke, work, tw, source, e)) continue;
                    smudge_apply_selection(tw, source);
                    shift_kernel(&tw->work, &source, dx, dy, tw->coverage, pixels, before);
                } else {
                    if (!smudge_bristle_point_cover(stroke, work, tw, reach, e)) continue;
                    smudge_apply_selection(tw, reach);
                    if (t->source_flag[j])
                        shift_kernel(&tw->work, &source, dx, dy, smudge_mask_clip_source(tw, reach, source), pixels,
                                     before);
                    tint_kernel(&tw->work, &reach, &copy->paint_pixel, e->bristle.mixing, tw->coverage, pixels);
                }
            }
        }
        if (Carry)
            for (u32 k = 0; k < list.count; k++)
                if (list.b[k]->rect_valid) smudge_carry_store(stroke, tw, carry_of(list.b[k], list.sel[k]), tile);
        smudge_tile_stage(stroke, tw, pixels, tile, col, row, owner);
    }
    // The list goes whether or not the tile was smeared.
    if (bin) tile_bin_free(owner, &bin);
    return weight;
}

template <bool Carry>
void composite(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work)
{
    const SmudgeComposite sc = smudge_composite_begin(stroke, work);
    const i32 n = (i32)workers;
    for (i32 row = job_stripe_first(n, (i32)worker, sc.r0); row < sc.r1; row += n) {
        const u32 owner = (u32)job_stripe_owner(n, row);
        for (i32 col = sc.c0; col < sc.c1; col++) composite_tile<Carry>(stroke, copy, work, sc, col, row, owner);
    }
}

// ---------------------------------------------------------------------------
// Claimed jobs: the pass runs on the session thread and hands off only the
// bristles' tracing and the batches' composites, each as one job whose items
// (bristles, tiles) the runners claim one at a time; no barrier anywhere.

// What the tracing and the two composites measured on this thread (the
// session thread runs the passes); a stroke starts from the last stroke's.
thread_local JobCosts t_trace_costs, t_compose_costs[2];

// Before anything is measured: a bristle's trace over one spine segment, and
// a pixel of a point's smear.
const double kTraceUnitNs = 1000.0, kComposeUnitNs = 2.0;

// A batch of up to this many tiles is claimed dearest first (order_tiles).
constexpr i32 kOrderedTiles = 1024;

struct ClaimedJob {
    BrushStroke* stroke;
    StrokeCopy* copy;
    i32 c0, r0, columns;
    bool carry;
    PassClaims claims; // bristles or tiles
    const u32* order;  // the tiles' claim order (low 16 bits), or none: by rows
};

void trace_job(i32, i32 runner, void* data, void*)
{
    ClaimedJob* j = (ClaimedJob*)data;
    pass_claim(&j->claims, runner, [&](i32 i) { bristle_path_trace(j->stroke, j->copy, (u32)i, (u32)runner); });
}

void compose_job(i32, i32 runner, void* data, void* arg)
{
    ClaimedJob* j = (ClaimedJob*)data;
    BrushWorkRecord* work = (BrushWorkRecord*)arg;
    const SmudgeComposite sc = smudge_composite_begin(j->stroke, work);
    pass_claim(&j->claims, runner, [&](i32 i) -> i64 {
        const i32 t = j->order ? (i32)(j->order[i] & 0xFFFF) : i;
        const i32 col = j->c0 + t % j->columns, row = j->r0 + t / j->columns;
        if (j->carry) return composite_tile<true>(j->stroke, j->copy, work, sc, col, row, (u32)runner);
        return composite_tile<false>(j->stroke, j->copy, work, sc, col, row, (u32)runner);
    });
}

// The batch's tiles by the bristles they list, most first (the rows' order
// among equals): a runner that takes the last tile then takes a cheap one,
// and the caller waits less for it at the close (the order changes no
// pixel: every tile reads the layer as the batch found it). A batch of
// more tiles than kOrderedTiles is claimed by rows.
void order_tiles(const StrokeWorkPlanes* planes, ClaimedJob* j, u32* order)
{
    if (j->claims.items > kOrderedTiles) return;
    for (i32 t = 0; t < j->claims.items; t++) {
        u64 listed = 0;
        const u64 bin = planes->bins[j->r0 + t / j->columns][j->c0 + t % j->columns];
        for (const TileBinBlock* k = (const TileBinBlock*)(uintptr_t)bin; k; k = k->next) listed += k->count;
        order[t] = (u32)(STROKE_COPY_WORK_BUFFERS - std::min<u64>(listed, STROKE_COPY_WORK_BUFFERS)) << 16 | (u32)t;
    }
    std::sort(order, order + j->claims.items);
    j->order = order;
}

// The bristles' tracing in units of a bristle's trace over one spine segment.
double trace_units(const StrokeCopy* copy)
{
    double segments = 0.0;
    for (const DabNode* d = copy->spine.first; d; d = d->pending_next) segments++;
    return std::max(segments, 1.0) * copy->bristle_count;
}

// The composite's work in units of about one pixel's smear: every point's
// box, and every bristle listed in a tile (listing_units).
double compose_units(StrokeCopy* copy, bool carry)
{
    double units = 0.0;
    for (u32 i = 0; i < copy->bristle_count; i++) {
        const SmudgeBristle* sb = smudge_bristle(copy, i);
        if (!sb->rect_valid) continue;
        const Rect& r = sb->rect;
        units += listing_units(carry) * (double)(((r.right + 31) >> 5) - (r.left >> 5)) *
                 (double)(((r.bottom + 31) >> 5) - (r.top >> 5));
        for (i32 j = 0; j < sb->batch_count; j++) {
            const double d = 2.0 * point_of(sb->batch[j])->radius + 2.0;
            units += d * d;
        }
    }
    return units;
}

// The bristles' cursors back at their first traced points, and the batch
// quota of this call (after the tracing).
void bristle_batches_begin(BrushStroke* stroke, StrokeCopy* copy)
{
    for (u32 i = 0; i < copy->bristle_count; i++) {
        SmudgeBristle* sb = smudge_bristle(copy, i);
        sb->cursor = bristle_at(copy, i)->points.first;
        sb->cursor_index = 0;
    }
    // Large spines use up the quota in one batch.
    if (copy->disabled) {
        copy->batch_quota = stroke->copies[0]->batch_quota;
    } else {
        double smallest = 5000.0;
        for (const DabNode* d = copy->spine.first; d; d = d->pending_next) smallest = std::min(smallest, (double)d->size);
        copy->batch_quota = (i32)((1.0 - std::min(smallest * 0.005, 1.0)) * stroke->flush_threshold);
    }
}

// What the caller refreshes after a pass: everything this call smeared.
void bristle_pass_finish(BrushStroke* stroke, StrokeCopy* copy)
{
    const BrushCanvasHooks& h = brush_canvas_hooks;
    copy->empty_batch = !copy->changed_valid;
    if (!copy->changed_valid) return;
    stroke->work_rect = copy->changed_rect;
    if (stroke->effect_bits) {
        if (h.mark_effect_margin) h.mark_effect_margin(stroke->layer, &stroke->work_rect);
        // The levels mark stays where the levels were not carried down.
        if (h.levels_update_rect) layer_clear_tile_flags(stroke->layer, &stroke->work_rect, TILE_LEVELS_DIRTY);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Batches

void smudge_bristle_bin_tiles(BrushStroke* stroke, const Rect* rect, void* work_buffer)
{
    tile_bin_append(stroke, rect, (u64)(uintptr_t)work_buffer);
}

void smudge_bristle_batch(BrushStroke* stroke, StrokeCopy* copy)
{
    copy->point_batch = 0;
    copy->batch_rect_valid = 0;
    copy->empty_batch = 0;
    copy->new_tiles = 0;
    const Rect& canvas = stroke->canvas_rect;
    for (u32 i = 0; i < copy->bristle_count; i++) {
        SmudgeBristle* sb = smudge_bristle(copy, i);
        sb->rect_valid = 0;
        i32 n = 0;
        const PointEntry* last = nullptr;
        while (n < SMUDGE_BRISTLE_BATCH_MAX && sb->cursor) {
            PointChunk* chunk = sb->cursor;
            if (sb->cursor_index >= chunk->count) {
                sb->cursor = chunk->next;
                sb->cursor_index = 0;
                continue;
            }
            const u32 j = sb->cursor_index++;
            const PointEntry* e = &chunk->entries[j];
            float c[2], r;
            Rect box;
            dab_snap_pixel(stroke, e->x, e->y, e->radius, c, &r, &box);
            sb->batch[n] = (u64)(uintptr_t)chunk | j;
            sb->keep[n] = smudge_trail_step(sb, dab_floor(c[0]), dab_floor(c[1]), (i32)(r * 2.0f), sb->offset[n]);
            Rect on;
            if (rect_intersect(&on, &box, &canvas)) unite(&sb->rect, &sb->rect_valid, on);
            last = e;
            n++;
        }
        sb->batch_count = n;
        copy->point_batch = std::max(copy->point_batch, n);
        if (last) {
            std::swap(sb->current, sb->previous);
            pickup_matrix_place(sb->current, last->x, last->y, last->radius, &canvas);
        }
        if (sb->rect_valid) {
            smudge_bristle_bin_tiles(stroke, &sb->rect, copy->work_buffers[i]);
            unite(&copy->batch_rect, &copy->batch_rect_valid, sb->rect);
        }
    }
    if (!copy->point_batch) return;
    // Points only beyond the canvas: a batch that smears nothing.
    if (!copy->batch_rect_valid) {
        copy->empty_batch = 1;
        return;
    }
    brush_batch_dirty_rect(stroke, copy);
}

u32 smudge_bristle_tile_touch(u32, const Rect* tile, BrushStroke* stroke, StrokeCopy*, BrushWorkRecord*,
                              u64* bin_slot)
{
    for (const TileBinBlock* k = (const TileBinBlock*)(uintptr_t)*bin_slot; k; k = k->next)
        for (u64 i = 0; i < k->count; i++) {
            const SmudgeBristle* sb = smudge_bristle_of((void*)(uintptr_t)k->entries[i]);
            if (!sb->rect_valid || !meets(sb->rect, *tile)) continue;
            for (i32 j = 0; j < sb->batch_count; j++) {
                const PointEntry* e = point_of(sb->batch[j]);
                float c[2], r;
                Rect box, x;
                dab_snap_pixel(stroke, e->x, e->y, e->radius, c, &r, &box);
                if (rect_intersect(&x, tile, &box) && dab_cover_class(&x, c[0], c[1], 0.0f, r))
                    return STROKE_TILE_REACHED;
            }
        }
    return 0;
}

// ---------------------------------------------------------------------------
// Tile pass

void smudge_bristle_pass_run(BrushStroke* stroke, StrokeCopy* copy)
{
    BrushWorkRecord* w0 = brush_work_record(0);
    stroke->workers = 1;
    // Copy 0 traces the points of every copy's bristles.
    if (!copy->disabled && copy->bristle_count) {
        ClaimedJob j = {};
        j.stroke = stroke;
        j.copy = copy;
        j.claims.items = (i32)copy->bristle_count;
        pass_run_measured(trace_job, &j, &j.claims, stroke, &t_trace_costs, trace_units(copy), kTraceUnitNs);
    }
    bristle_batches_begin(stroke, copy);
    JobCosts* costs = &t_compose_costs[stroke->tile_composite == smudge_bristle_tile_composite_carry];
    for (;;) {
        smudge_bristle_batch(stroke, copy);
        if (!copy->point_batch) break;
        if (copy->empty_batch) continue;
        // The marks and the level rebuild are cheap beside the smear and
        // must all be done before any tile is read around: they run here.
        brush_tile_mark_pass(1, 0, stroke, copy, w0);
        smudge_levels_rebuild(1, 0, stroke, copy);
        const SmudgeComposite w = smudge_composite_begin(stroke, w0);
        ClaimedJob j = {};
        j.stroke = stroke;
        j.copy = copy;
        j.carry = stroke->tile_composite == smudge_bristle_tile_composite_carry;
        j.c0 = w.c0;
        j.r0 = w.r0;
        j.columns = w.c1 - w.c0;
        j.claims.items = j.columns > 0 && w.r1 > w.r0 ? j.columns * (w.r1 - w.r0) : 0;
        u32 order[kOrderedTiles];
        order_tiles(stroke->planes, &j, order);
        if (j.claims.items > 0)
            pass_run_measured(compose_job, &j, &j.claims, stroke, costs, compose_units(copy, j.carry),
                                kComposeUnitNs);
        smudge_install_tiles_marked(1, 0, stroke);
    }
    bristle_pass_finish(stroke, copy);
}

void smudge_bristle_tile_pass(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work)
{
    // Run alone on the session thread (the stroke leaves the pool to this
    // pass): the pass hands its tracing and composites off itself.
    if (workers == 1) {
        smudge_bristle_pass_run(stroke, copy);
        return;
    }
    const i32 n = (i32)workers;
    // Copy 0 traces the points of every copy's bristles.
    if (!copy->disabled) {
        bristle_paths_job(workers, worker, stroke, copy);
        job_barrier(n, &copy->barrier[5]);
    }
    if (worker == 0) bristle_batches_begin(stroke, copy);
    for (;;) {
        if (worker == 0) smudge_bristle_batch(stroke, copy);
        job_barrier(n, &copy->barrier[0]);
        if (!copy->point_batch) break;
        if (!copy->empty_batch) {
            brush_tile_mark_pass(workers, worker, stroke, copy, work);
            job_barrier(n, &copy->barrier[1]);
            smudge_levels_rebuild(workers, worker, stroke, copy);
            stroke->tile_composite(workers, worker, stroke, copy, work);
            job_barrier(n, &copy->barrier[4]);
            smudge_install_tiles_marked(workers, worker, stroke);
        }
        // Nobody still reads this batch when worker 0 takes the next.
        job_barrier(n, &copy->barrier[5]);
    }
    if (worker != 0) return;
    bristle_pass_finish(stroke, copy);
}

// ---------------------------------------------------------------------------
// Composites and set-up

void smudge_bristle_tile_composite(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy,
                                   BrushWorkRecord* work)
{
    composite<false>(workers, worker, stroke, copy, work);
}

void smudge_bristle_tile_composite_carry(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy,
                                         BrushWorkRecord* work)
{
    composite<true>(workers, worker, stroke, copy, work);
}

void hooks_install_smudge_bristle(BrushStroke* s)
{
    // The bristle form's emission, spine batches and bristles; its points
    // are smeared here instead of painted.
    hooks_install_bristle(s);
    s->batch_bounds = nullptr;
    s->tile_touch = smudge_bristle_tile_touch;
    s->tile_paint = nullptr;
    s->tile_pass = smudge_bristle_tile_pass;
    const bool carry = s->smudge_texture != 0;
    s->tile_composite = carry ? smudge_bristle_tile_composite_carry : smudge_bristle_tile_composite;
    const i32 side = carry ? pickup_matrix_side(smudge_pickup_radius(s)) : 0;
    // The tracing and the composites go to the pool from
    // smudge_bristle_pass_run, in claimed jobs without barriers: the pass
    // runner is told the stroke is single-threaded, so that it runs this
    // pass once on the session thread.
    s->pass_pool = s->multi_thread;
    s->multi_thread = 0;
    bool ok = true;
    for (u32 i = 0; i < s->copy_count; i++) {
        StrokeCopy* c = s->copies[i];
        c->point_batch = 0;
        for (u32 k = 0; k < c->bristle_count; k++) {
            SmudgeBristle* sb = smudge_bristle(c, k);
            std::memset(sb, 0, sizeof(*sb));
            if (!side) continue;
            sb->current = pickup_matrix_alloc(side, s->pixel_format);
            sb->previous = pickup_matrix_alloc(side, s->pixel_format);
            ok = ok && sb->current && sb->previous;
        }
    }
    // Without its matrices the smudge runs without carrying.
    if (!ok) {
        smudge_free_pickup(s);
        s->smudge_texture = 0;
        s->tile_composite = smudge_bristle_tile_composite;
    }
}
