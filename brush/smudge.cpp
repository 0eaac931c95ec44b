// Smudge: dab emission, batches with their pixel offsets, pick-up matrices,
// the tile pass and the installation of the smeared tiles.
#include "brush/smudge.h"

#include "brush/batch.h"
#include "brush/blot.h"
#include "brush/bristlepath.h"
#include "brush/dabcover.h"
#include "brush/dabshape.h"
#include "brush/engine.h"
#include "brush/pixelpen.h"
#include "brush/pixelstep.h"
#include "brush/tilepass.h"
#include "document/canvaslevels.h"
#include "document/layer.h"
#include "document/tilegrid.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/jobcost.h"
#include "foundation/mem.h"
#include "pixel/pixel_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

static_assert(sizeof(SmudgeState) <= STROKE_COPY_WORK_BUFFER_SIZE, "the state fits a work buffer");

// Buffer B of a work record past the colour caches and the two work tiles:
// the tile record, then the buffers of a work rectangle of at most 48 x 34.
#define SMUDGE_B_RECORD 0x110000u
#define SMUDGE_B_COVERAGE 0x111000u // 4 KB each for the one-channel buffers
#define SMUDGE_B_MASK2 0x112000u
#define SMUDGE_B_SELECTION 0x113000u
#define SMUDGE_B_PIXELS 0x114000u // 16 KB each for the pixel buffers
#define SMUDGE_B_CARRY 0x118000u
#define SMUDGE_B_SPARE 0x11C000u
// The bristle form: a selection record per listed bristle, then a carry
// buffer per listed bristle (a 48 x 34 work rectangle of four channels).
#define SMUDGE_B_BRISTLE_TILES 0x120000u
#define SMUDGE_B_BRISTLE_CARRY 0x124000u
#define SMUDGE_BRISTLE_CARRY_SIZE 0x3400u
static_assert(48 * 34 * 8 <= SMUDGE_BRISTLE_CARRY_SIZE, "a work rectangle fits a bristle carry buffer");
static_assert(sizeof(SmudgeBristleTile) * STROKE_COPY_WORK_BUFFERS <= SMUDGE_B_BRISTLE_CARRY - SMUDGE_B_BRISTLE_TILES,
              "the bristle records fit");
static_assert(SMUDGE_B_BRISTLE_CARRY + SMUDGE_BRISTLE_CARRY_SIZE * STROKE_COPY_WORK_BUFFERS <= BRUSH_BUFFER_B_SIZE,
              "the smudge buffers fit buffer B");
static_assert(sizeof(SmudgeTileWork) <= SMUDGE_B_COVERAGE - SMUDGE_B_RECORD, "the tile record fits");

// A bristle's smudge state follows its BristleState in the work buffer.
#define SMUDGE_BRISTLE_OFFSET ((sizeof(BristleState) + 15) & ~(size_t)15)
static_assert(SMUDGE_BRISTLE_OFFSET + sizeof(SmudgeBristle) <= STROKE_COPY_WORK_BUFFER_SIZE,
              "a bristle's smudge state fits its work buffer");

SmudgeState* smudge_state(StrokeCopy* copy) { return (SmudgeState*)copy->work_buffers[0]; }

SmudgeBristle* smudge_bristle_of(void* work_buffer) { return (SmudgeBristle*)((u8*)work_buffer + SMUDGE_BRISTLE_OFFSET); }

SmudgeBristle* smudge_bristle(StrokeCopy* copy, u32 i) { return smudge_bristle_of(copy->work_buffers[i]); }

SmudgeTileWork* smudge_tile_work(BrushWorkRecord* work)
{
    u8* b = work->buffer_b;
    auto* tw = (SmudgeTileWork*)(b + SMUDGE_B_RECORD);
    tw->coverage = (u16*)(b + SMUDGE_B_COVERAGE);
    tw->mask2 = (u16*)(b + SMUDGE_B_MASK2);
    tw->selection = (u16*)(b + SMUDGE_B_SELECTION);
    tw->pixels = (u16*)(b + SMUDGE_B_PIXELS);
    tw->carry = (u16*)(b + SMUDGE_B_CARRY);
    tw->spare = (u16*)(b + SMUDGE_B_SPARE);
    return tw;
}

SmudgeBristleTile* smudge_bristle_tile(BrushWorkRecord* work, u32 k)
{
    u8* b = work->buffer_b;
    auto* t = (SmudgeBristleTile*)(b + SMUDGE_B_BRISTLE_TILES) + k;
    t->carry = (u16*)(b + SMUDGE_B_BRISTLE_CARRY + (size_t)k * SMUDGE_BRISTLE_CARRY_SIZE);
    return t;
}

namespace {

inline bool carry_mode(const BrushStroke* s) { return s->smudge_texture != 0; }

inline bool grid_has(const TileGrid* g, i32 col, i32 row)
{
    return g && col >= g->left && col < g->right && row >= g->top && row < g->bottom;
}

struct TileWalk {
    i32 c0, c1, r0, r1;
};
inline TileWalk walk_of(const Rect& w) { return {w.left >> 5, (w.right + 31) >> 5, w.top >> 5, (w.bottom + 31) >> 5}; }

// The odd pixel diameter of a dab of radius r.
inline i32 odd_diameter(double r) { return (i32)std::ceil((r + 0.5) * 2.0) | 1; }

} // namespace

// ---------------------------------------------------------------------------
// Emission and batches

namespace {

// The walk visits the path every 1/8 pixel; a dab of the form's emitter goes
// down each time the path enters a neighbouring pixel, so dabs are at most a
// pixel apart.
template <auto Emit>
void pixel_step_emit(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                     const StrokeSample* sample)
{
    const Vec2 p = {sample->x, sample->y};
    Vec2 at;
    if (pixel_step_fine(stroke, state, &p, &at)) {
        state->countdown = 1;
        StrokeSample s = *sample;
        s.x = at.x;
        s.y = at.y;
        Emit(stroke, copy, state, pending, &s);
    }
    state->spacing_step = 0.125;
}

} // namespace

void smudge_dab_emit(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                     const StrokeSample* sample)
{
    pixel_step_emit<plain_dab_emit>(stroke, copy, state, pending, sample);
}

void smudge_dab_emit_blot(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                          const StrokeSample* sample)
{
    pixel_step_emit<blot_dab_emit>(stroke, copy, state, pending, sample);
}

bool smudge_batch_prepare(BrushStroke* stroke, StrokeCopy* copy)
{
    SmudgeState* st = smudge_state(copy);
    const i32 n = std::max(std::min(copy->pending.count, SMUDGE_BATCH_MAX), 1);
    if (copy->pending.count < n) return false;
    dab_list_clear(&copy->spine);
    copy->batch_first = nullptr;
    const bool carry = carry_mode(stroke);
    for (i32 i = 0; i < n; i++) {
        DabNode* d = dab_list_unlink(&copy->pending, copy->pending.first);
        dab_list_append(&copy->spine, d);
        st->batch[i] = d;
        // Only the carry keeps the image of the dab before.
        const u8 keep = smudge_trail_step(st, dab_floor(d->centre_x), dab_floor(d->centre_y),
                                          odd_diameter(d->set_d.outer), st->offset[i]);
        st->keep[i] = carry ? keep : 0;
        d->amount_now = (u16)std::lrint(std::clamp((double)d->opacity, 0.0, 1.0) * 32768.0);
        d->amount_deferred = (u16)(0x4000 - std::lrint(std::clamp((double)d->density_amount, 0.0, 1.0) * 16384.0));
        d->edge_amount = stroke->smudge_colouring > 0.0
                             ? (u16)std::lrint(std::clamp((double)d->mixing_amount, 0.0, 1.0) * 4096.0)
                             : 0;
    }
    st->batch_count = n;
    copy->batch_size = n;
    std::swap(st->current, st->previous);
    const DabNode* last = st->batch[n - 1];
    pickup_matrix_place(st->current, last->centre_x, last->centre_y, last->set_d.outer, &stroke->canvas_rect);
    return true;
}

void smudge_batch_bounds(u32, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord*)
{
    if (worker != 0) return;
    const SmudgeState* st = smudge_state(copy);
    double smallest = 5000.0;
    for (i32 i = 0; i < st->batch_count; i++) {
        const DabNode* d = st->batch[i];
        if (!copy->batch_rect_valid) {
            copy->batch_rect = d->bounds;
            copy->batch_rect_valid = 1;
        } else {
            rect_union(&copy->batch_rect, &copy->batch_rect, &d->bounds);
        }
        smallest = std::min(smallest, (double)d->size);
    }
    copy->batch_quota = (i32)((1.0 - std::min(smallest * 0.005, 1.0)) * stroke->flush_threshold);
    if (!copy->batch_rect_valid) {
        copy->empty_batch = 1;
        return;
    }
    brush_batch_dirty_rect(stroke, copy);
}

u32 smudge_tile_touch(u32, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord*, u64*)
{
    const SmudgeState* st = smudge_state(copy);
    for (i32 i = 0; i < st->batch_count; i++) {
        const DabNode* d = st->batch[i];
        float c[2], r;
        Rect b, x;
        dab_snap_pixel(stroke, d->centre_x, d->centre_y, d->set_d.outer, c, &r, &b);
        if (!rect_intersect(&x, tile, &b)) continue;
        if (dab_cover_class(&x, c[0], c[1], 0.0f, r)) return STROKE_TILE_REACHED;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Pick-up matrices

i32 pickup_matrix_side(double radius) { return (odd_diameter(radius) + 31) / 32 + 1; }

double smudge_pickup_radius(const BrushStroke* s)
{
    // The dab shape at full density of the stroke's size (a bristle's share
    // of it for the bristle form): core radius R, edge width W, and the
    // edge value c that moves the outer radius between them.
    double size = s->size;
    if (s->form_category == FORM_BRISTLE) size = std::max(size * 0.2 * s->bristle_size, size * 0.002);
    DabSize z;
    dab_size_model(s, &s->copies[0]->shape, size, 1.0, 1.0, &z);
    const double c = s->edge_value, R = z.u, W = z.w;
    if (s->form_category == FORM_BLOT || s->form_category == FORM_BRISTLE) return (c / 2 + 1) * W + R;
    return 1.5 * c * W + R + (1 - c) * W;
}

PickupMatrix* pickup_matrix_alloc(i32 n, const PixelFormat* pf)
{
    if (n < 1) return nullptr;
    auto* m = (PickupMatrix*)mem_alloc_zero(sizeof(PickupMatrix));
    if (!m) return nullptr;
    m->columns = m->row_count = n;
    m->rows = (void***)mem_alloc_zero(sizeof(void**) * (size_t)n);
    bool ok = m->rows != nullptr;
    for (i32 j = 0; ok && j < n; j++) {
        m->rows[j] = (void**)mem_alloc_zero(sizeof(void*) * (size_t)n);
        ok = m->rows[j] != nullptr;
        for (i32 i = 0; ok && i < n; i++) {
            m->rows[j][i] = pf->tile_alloc_zero(0);
            ok = m->rows[j][i] != nullptr;
        }
    }
    if (!ok) pickup_matrix_free(&m, pf);
    return m;
}

void pickup_matrix_free(PickupMatrix** var, const PixelFormat* pf)
{
    PickupMatrix* m = *var;
    if (!m) return;
    *var = nullptr;
    if (m->rows) {
        for (i32 j = 0; j < m->row_count; j++) {
            if (!m->rows[j]) continue;
            for (i32 i = 0; i < m->columns; i++)
                if (m->rows[j][i]) pf->tile_free(0, m->rows[j][i]);
            mem_free(m->rows[j]);
        }
        mem_free(m->rows);
    }
    mem_free(m);
}

void pickup_matrix_place(PickupMatrix* m, double x, double y, double radius, const Rect* canvas)
{
    if (!m) return;
    const i32 px = dab_floor(x), py = dab_floor(y);
    const i32 d = odd_diameter(radius), h = d >> 1;
    m->origin_col = (px - h) >> 5;
    m->origin_row = (py - h) >> 5;
    m->end_col = m->origin_col + m->columns;
    m->end_row = m->origin_row + m->row_count;
    const Rect sq = {px - h, py - h, px - h + d, py - h + d};
    m->non_empty = rect_intersect(&m->square, &sq, canvas) ? 1 : 0;
}

void smudge_free_pickup(BrushStroke* stroke)
{
    // Only a stroke whose set-up installed the smudge (and so cleared its
    // states) holds matrices; the work buffers of any other hold other data.
    if (stroke->tool_kind != KIND_SMUDGE || !stroke->pixel_format || !stroke->smudge_texture) return;
    const bool bristles = stroke->tile_pass == smudge_bristle_tile_pass;
    if (!bristles && stroke->tile_pass != smudge_tile_pass) return;
    const PixelFormat* pf = stroke->pixel_format;
    for (u32 i = 0; i < stroke->copy_count; i++) {
        StrokeCopy* c = stroke->copies[i];
        if (!c) continue;
        if (bristles) {
            for (u32 k = 0; k < c->bristle_count; k++) {
                SmudgeBristle* sb = smudge_bristle(c, k);
                pickup_matrix_free(&sb->current, pf);
                pickup_matrix_free(&sb->previous, pf);
            }
            continue;
        }
        SmudgeState* st = smudge_state(c);
        pickup_matrix_free(&st->current, pf);
        pickup_matrix_free(&st->previous, pf);
    }
}

// ---------------------------------------------------------------------------
// Tile pass and installation

void* tile_block_take(const PixelFormat* pf, u32 worker)
{
    void* b = pf->tile_take(worker);
    if (!b) b = pf->tile_alloc(worker);
    if (!b) err_abort();
    return b;
}

u32 layer_tile_install_block(u64* slot, u64* kept, u32 flags, void* block, const PixelFormat* pf, u32 worker)
{
    u32 state = flags & TILE_STATE_MASK;
    // The mark pass leaves 3 on a tile whose slot still holds its value.
    if (state == TILE_STATE_MASK) state = *slot ? TILE_SOLID : 0;
    if (!(flags & (TILE_KEPT_BLOCK | TILE_KEPT_VALUE))) {
        if (kept) {
            // The first change in this stroke: the old content becomes the
            // history's copy (an empty tile is kept as the value 0).
            *kept = state ? *slot : 0;
            flags |= state == TILE_BLOCK ? TILE_KEPT_BLOCK : TILE_KEPT_VALUE;
        } else if (state == TILE_BLOCK) {
            pf->tile_free(worker, (void*)(uintptr_t)*slot);
        }
    } else if (state == TILE_BLOCK) {
        pf->tile_free(worker, (void*)(uintptr_t)*slot);
    }
    *slot = (u64)(uintptr_t)block;
    return ((flags & ~TILE_STATE_MASK) | TILE_BLOCK) & ~TILE_CHANGED;
}

namespace {

void install_tiles(u32 workers, u32 worker, BrushStroke* stroke, bool keep_mark)
{
    StrokeWorkPlanes* p = stroke->planes;
    TileGrid* g = stroke->layer->levels[0];
    const PixelFormat* pf = stroke->pixel_format;
    const TileWalk t = walk_of(stroke->work_rect);
    const bool propagated = brush_canvas_hooks.levels_update_rect != nullptr;
    const i32 n = (i32)workers;
    for (i32 row = job_stripe_first(n, (i32)worker, t.r0); row < t.r1; row += n) {
        const u32 owner = (u32)job_stripe_owner(n, row);
        for (i32 col = t.c0; col < t.c1; col++) {
            if (!grid_has(g, col, row)) continue;
            p->flags[row][col] = 0;
            u64& staged = p->cover[row][col];
            u8& lf = g->flag_plane[row][col];
            if (!staged) {
                // A tile the batch marked but did not smear keeps its value.
                if ((lf & TILE_STATE_MASK) == TILE_STATE_MASK)
                    lf = (u8)((lf & ~TILE_STATE_MASK) | (g->slot_plane[row][col] ? TILE_SOLID : 0));
                continue;
            }
            tilegrid_row_need(g, row);
            u64* kept = g->kept_plane ? &g->kept_plane[row][col] : nullptr;
            u32 f = layer_tile_install_block(&g->slot_plane[row][col], kept, lf, (void*)(uintptr_t)staged, pf, owner);
            if (propagated && !keep_mark) f &= ~TILE_LEVELS_DIRTY;
            lf = (u8)f;
            staged = 0;
            if (p->level0) p->level0[row][col] |= LEVEL_TILE_CHANGED;
        }
    }
}

} // namespace

void smudge_install_tiles(u32 workers, u32 worker, BrushStroke* stroke) { install_tiles(workers, worker, stroke, false); }

void smudge_install_tiles_marked(u32 workers, u32 worker, BrushStroke* stroke)
{
    install_tiles(workers, worker, stroke, true);
}

void smudge_levels_rebuild(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy)
{
    // The request is the mark pass's count of tiles that appeared: their
    // reduced levels must exist before a staged tile is carried into them.
    const BrushCanvasHooks& h = brush_canvas_hooks;
    if (!copy->new_tiles || !h.levels_rebuild) return;
    const i32 n = (i32)workers;
    if (worker == 0) copy->levels_rebuilt = (u8)h.levels_rebuild(stroke->layer, &stroke->work_rect);
    job_barrier(n, &copy->barrier[2]);
    if (!copy->levels_rebuilt) return;
    if (h.levels_rebuild_worker) h.levels_rebuild_worker(n, (i32)worker, stroke->layer, &stroke->work_rect);
    job_barrier(n, &copy->barrier[3]);
}

namespace {

// What the composites of each way of smudging measured on this thread (the
// session thread runs the passes): a stroke starts from the last stroke's
// costs, kept apart by composite and form, whose tiles differ in cost.
struct SmudgeCosts {
    const void* composite;
    u32 form;
    JobCosts costs;
};
thread_local SmudgeCosts t_costs[8];
thread_local u32 t_costs_next;

JobCosts& smudge_costs(const BrushStroke* s)
{
    const void* composite = (const void*)s->tile_composite;
    for (SmudgeCosts& c : t_costs)
        if (c.composite == composite && c.form == s->form_category) return c.costs;
    SmudgeCosts& c = t_costs[t_costs_next++ % 8];
    c = {composite, s->form_category, {}};
    return c.costs;
}

// Before anything is measured: a pixel of a dab's smear, and a claimed
// job's hand-off on a quiet machine.
const double kDefaultUnitNs = 2.0;

// The composite's work in units of about one pixel's smear: every dab's box
// within the work rectangle, and each tile's read and staging.
double composite_units(const BrushStroke* stroke, const StrokeCopy* copy, i32 tiles)
{
    const SmudgeState* st = smudge_state(const_cast<StrokeCopy*>(copy));
    const Rect& w = stroke->work_rect;
    double units = 1024.0 * tiles;
    for (i32 i = 0; i < st->batch_count; i++) {
        Rect r;
        if (rect_intersect(&r, &w, &st->batch[i]->bounds)) units += (double)(r.right - r.left) * (r.bottom - r.top);
    }
    return units;
}

struct ComposeJob {
    BrushStroke* stroke;
    StrokeCopy* copy;
    i32 c0, r0, columns;
    PassClaims claims; // the tiles
};

// Every tile reads the layer as the batch found it and stages a block of its
// own, so neither the order nor the runner changes a pixel.
void compose_job(i32, i32 runner, void* data, void* arg)
{
    ComposeJob* j = (ComposeJob*)data;
    BrushWorkRecord* work = (BrushWorkRecord*)arg;
    pass_claim(&j->claims, runner, [&](i32 t) {
        smudge_tile_composite_at(j->stroke, j->copy, work, j->c0 + t % j->columns, j->r0 + t / j->columns,
                                 (u32)runner);
    });
}

} // namespace

void smudge_pass_run(BrushStroke* stroke, StrokeCopy* copy)
{
    const BrushCanvasHooks& h = brush_canvas_hooks;
    BrushWorkRecord* w0 = brush_work_record(0);
    stroke->workers = 1;
    if (!brush_pass_bounds(1, 0, stroke, copy, w0)) return;
    // The marks are cheap beside the smear and must all be made before any
    // tile is read around: they run here, as do the level rebuild and the
    // effect margin that need them.
    brush_tile_mark_pass(1, 0, stroke, copy, w0);
    smudge_levels_rebuild(1, 0, stroke, copy);
    if (stroke->effect_bits && h.mark_effect_margin) h.mark_effect_margin(stroke->layer, &stroke->work_rect);
    const TileWalk w = walk_of(stroke->work_rect);
    ComposeJob j = {};
    j.stroke = stroke;
    j.copy = copy;
    j.c0 = w.c0;
    j.r0 = w.r0;
    j.columns = w.c1 - w.c0;
    j.claims.items = j.columns > 0 && w.r1 > w.r0 ? j.columns * (w.r1 - w.r0) : 0;
    if (j.claims.items > 0)
        pass_run_measured(compose_job, &j, &j.claims, stroke, &smudge_costs(stroke),
                            composite_units(stroke, copy, j.claims.items), kDefaultUnitNs);
    smudge_install_tiles(1, 0, stroke);
}

void smudge_tile_pass(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work)
{
    // Run alone on the session thread (the stroke leaves the pool to this
    // pass): the pass hands its composites off itself.
    if (workers == 1) {
        smudge_pass_run(stroke, copy);
        return;
    }
    const i32 n = (i32)workers;
    const BrushCanvasHooks& h = brush_canvas_hooks;
    if (!brush_pass_bounds(workers, worker, stroke, copy, work)) return;
    brush_tile_mark_pass(workers, worker, stroke, copy, work);
    job_barrier(n, &copy->barrier[1]);
    smudge_levels_rebuild(workers, worker, stroke, copy);
    if (stroke->effect_bits) {
        if (worker == 0 && h.mark_effect_margin) h.mark_effect_margin(stroke->layer, &stroke->work_rect);
        job_barrier(n, &copy->barrier[2]);
    }
    stroke->tile_composite(workers, worker, stroke, copy, work);
    job_barrier(n, &copy->barrier[3]);
    smudge_install_tiles(workers, worker, stroke);
    job_barrier(n, &copy->barrier[4]);
}

// ---------------------------------------------------------------------------
// Set-up

void hooks_install_smudge(BrushStroke* s)
{
    // Staged result blocks left by an aborted pass go back through this.
    s->cover_free = s->pixel_format->tile_free;
    s->tile_paint = nullptr;
    if (s->form_category == FORM_BRISTLE) {
        hooks_install_smudge_bristle(s);
        return;
    }
    // Brush shapes and the other forms are smudged as round dabs.
    if (s->form_category != FORM_ROUND && s->form_category != FORM_BLOT) s->form_category = FORM_ROUND;
    if (s->form_category == FORM_BLOT) {
        s->dab_emit = smudge_dab_emit_blot;
        blot_factors_set(s);
    } else {
        s->dab_emit = smudge_dab_emit;
    }
    s->batch_prepare = smudge_batch_prepare;
    s->batch_bounds = smudge_batch_bounds;
    s->tile_touch = smudge_tile_touch;
    s->tile_pass = smudge_tile_pass;
    s->tile_composite = carry_mode(s) ? smudge_tile_composite_carry : smudge_tile_composite;
    const i32 side = carry_mode(s) ? pickup_matrix_side(smudge_pickup_radius(s)) : 0;
    // The composites go to the pool from smudge_pass_run, in claimed jobs
    // without barriers: the pass runner is told the stroke is single-threaded,
    // so that it runs this pass once on the session thread.
    s->pass_pool = s->multi_thread;
    s->multi_thread = 0;
    for (u32 i = 0; i < s->copy_count; i++) {
        SmudgeState* st = smudge_state(s->copies[i]);
        std::memset(st, 0, sizeof(*st));
        if (side) {
            st->current = pickup_matrix_alloc(side, s->pixel_format);
            st->previous = pickup_matrix_alloc(side, s->pixel_format);
        }
    }
    // Without its matrices the smudge runs without carrying.
    if (side)
        for (u32 i = 0; i < s->copy_count; i++) {
            const SmudgeState* st = smudge_state(s->copies[i]);
            if (!st->current || !st->previous) {
                smudge_free_pickup(s);
                s->smudge_texture = 0;
                s->tile_composite = smudge_tile_composite;
                break;
            }
        }
}
