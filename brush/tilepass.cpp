// The default tile pass: the mark pass finds the tiles the batch reaches and
// marks the layer's tiles, the composite pass paints the batch into coverage
// tiles, clips them by the selection and paints the layer through them.
#include "brush/tilepass.h"

#include "brush/batch.h"
#include "brush/engine.h"
#include "document/canvaslevels.h"
#include "document/layer.h"
#include "document/levels.h"
#include "document/tileaccess.h"
#include "document/tilegrid.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "history/pixop.h"
#include "pixel/pixel_format.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstring>

BrushCanvasHooks brush_canvas_hooks;

void stroke_work_planes_bind(StrokeWorkPlanes* p, Canvas* canvas)
{
    p->tiles_x = canvas->tiles_x;
    p->tiles_y = canvas->tiles_y;
    p->flags = canvas->tile_bytes;
    p->cover = canvas->tile_words[0];
    p->deferred = canvas->tile_words[1];
    p->bins = canvas->tile_words[2];
    p->level0 = canvas->level0_flags;
    p->storage = nullptr;
}

StrokeWorkPlanes* stroke_work_planes_create(i32 tiles_x, i32 tiles_y)
{
    if (tiles_x < 1 || tiles_y < 1) return nullptr;
    const size_t n = (size_t)tiles_x * (size_t)tiles_y, rows = (size_t)tiles_y;
    // Three word planes, two byte planes, then five row tables.
    const size_t bytes = n * 8 * 3 + ((n * 2 + 7) & ~(size_t)7) + rows * 5 * sizeof(void*);
    StrokeWorkPlanes* p = (StrokeWorkPlanes*)mem_alloc_zero(sizeof(StrokeWorkPlanes));
    u8* m = p ? (u8*)mem_alloc_zero(bytes) : nullptr;
    if (!m) {
        mem_free_opt(p);
        return nullptr;
    }
    p->storage = m;
    p->tiles_x = tiles_x;
    p->tiles_y = tiles_y;
    u64* words = (u64*)m;
    u8* flag_bytes = m + n * 8 * 3;
    void** tables = (void**)(flag_bytes + ((n * 2 + 7) & ~(size_t)7));
    p->cover = (u64**)tables;
    p->deferred = (u64**)(tables + rows);
    p->bins = (u64**)(tables + rows * 2);
    p->flags = (u8**)(tables + rows * 3);
    p->level0 = (u8**)(tables + rows * 4);
    for (size_t r = 0; r < rows; r++) {
        p->cover[r] = words + r * tiles_x;
        p->deferred[r] = words + n + r * tiles_x;
        p->bins[r] = words + 2 * n + r * tiles_x;
        p->flags[r] = flag_bytes + r * tiles_x;
        p->level0[r] = flag_bytes + n + r * tiles_x;
    }
    return p;
}

void stroke_work_planes_destroy(StrokeWorkPlanes** var)
{
    StrokeWorkPlanes* p = *var;
    if (!p) return;
    *var = nullptr;
    mem_free_opt(p->storage);
    mem_free(p);
}

void stroke_work_planes_clear(BrushStroke* stroke)
{
    StrokeWorkPlanes* p = stroke->planes;
    if (!p) return;
    const i32 n = stroke->workers ? (i32)stroke->workers : 1;
    for (i32 row = 0; row < p->tiles_y; row++) {
        const u32 owner = (u32)job_stripe_owner(n, row);
        for (i32 col = 0; col < p->tiles_x; col++) {
            u8& flags = p->flags[row][col];
            u64& cover = p->cover[row][col];
            u64& deferred = p->deferred[row][col];
            if ((flags & 3) == COVER_OWN && stroke->cover_free) stroke->cover_free(owner, (void*)(uintptr_t)cover);
            if (((flags >> 2) & 3) == COVER_OWN && stroke->cover_free)
                stroke->cover_free(owner, (void*)(uintptr_t)deferred);
            if (p->bins[row][col] && stroke->bin_free) stroke->bin_free(owner, &p->bins[row][col]);
            flags = 0;
            cover = deferred = 0;
        }
    }
}

void work_tiles_free(BrushStroke* stroke, const Rect* rect)
{
    Canvas* canvas = stroke->canvas;
    if (!canvas || !canvas->level0_blocks[0]) return;
    const i32 n = stroke->workers ? (i32)stroke->workers : 1;
    const i32 c0 = rect->left < 32 ? 0 : rect->left >> 5, r0 = rect->top < 32 ? 0 : rect->top >> 5;
    const i32 c1 = std::min((rect->right + 31) >> 5, canvas->tiles_x);
    const i32 r1 = std::min((rect->bottom + 31) >> 5, canvas->tiles_y);
    for (i32 row = r0; row < r1; row++)
        for (i32 col = c0; col < c1; col++) {
            u64& slot = canvas->level0_blocks[0][row][col];
            if (!slot) continue;
            pf_color16x4.tile_free((u32)job_stripe_owner(n, row), (void*)(uintptr_t)slot);
            slot = 0;
        }
}

u32 dab_cover_own_tile(BrushStroke*, StrokeCopy*, u32 worker, u32 flags, u64* slot)
{
    u16* block = (u16*)pf_mono16.tile_alloc(worker);
    if (!block) err_abort();
    cov_tile_fill(block, (u16)*slot);
    *slot = (u64)(uintptr_t)block;
    return (flags & ~3u) | COVER_OWN;
}

void dab_cover_free_tile(u32 worker, void* block) { pf_mono16.tile_free(worker, block); }

u32 dab_cover_own_rect(u32 worker, u32 flags, u64* slot, const Rect* rect)
{
    u16* block = (u16*)pf_mono16.tile_alloc(worker);
    if (!block) err_abort();
    const i32 x0 = rect->left & 31 & ~7, x1 = x0 + (((rect->right + 7) & ~7) - (rect->left & ~7));
    const i32 y0 = rect->top & 31, y1 = y0 + (rect->bottom - rect->top);
    const __m128i v = _mm_set1_epi16((short)(u16)*slot);
    for (i32 y = y0; y < y1; y++)
        for (i32 x = x0; x < x1; x += 8) _mm_store_si128((__m128i*)(block + y * 32 + x), v);
    *slot = (u64)(uintptr_t)block;
    return (flags & ~3u) | COVER_OWN;
}

u32 layer_tile_make_writable(u64* slot, u64* kept, u32 flags, const PixelFormat* pf, u32 worker)
{
    u32 state = flags & TILE_STATE_MASK;
    // The mark pass leaves 3 on a tile whose slot still holds its solid value
    // (or 0): that is the content to keep and to start the block from.
    if (state == TILE_STATE_MASK) state = *slot ? TILE_SOLID : 0;
    flags = (flags & ~TILE_STATE_MASK) | state;
    if (kept) return tile_write_access(slot, kept, flags, true, 0, pf, worker) & ~TILE_CHANGED;
    // A grid without a kept-copy plane records nothing: a block is written in
    // place, a value becomes a block of that value.
    if (state != TILE_BLOCK) {
        void* block = pf->tile_take(worker);
        const bool zeroed = block != nullptr;
        if (!block) block = pf->tile_alloc(worker);
        if (!block) err_abort();
        const u64 value = state ? *slot : 0;
        if (value || !zeroed) pf->fill_tile(block, value);
        *slot = (u64)(uintptr_t)block;
    }
    return ((flags & ~TILE_STATE_MASK) | TILE_BLOCK | TILE_LEVELS_DIRTY) & ~TILE_CHANGED;
}

namespace {

// A hint that the line is to be written: taken from other caches now, not
// at the first store. (Without the instruction's feature the encoding is a
// no-op.)
inline void prefetch_for_write(const void* p) { asm volatile("prefetchw %0" : : "m"(*(const char*)p)); }

struct TileWalk {
    i32 c0, c1, r0, r1;
};

inline TileWalk walk_of(const Rect& w)
{
    return {w.left >> 5, (w.right + 31) >> 5, w.top >> 5, (w.bottom + 31) >> 5};
}

inline bool grid_has(const TileGrid* g, i32 col, i32 row)
{
    return g && col >= g->left && col < g->right && row >= g->top && row < g->bottom;
}

// Slot state of the selection's tile; 0 outside its grid.
inline u32 selection_state(const TileGrid* sel, i32 col, i32 row)
{
    return grid_has(sel, col, row) ? sel->flag_plane[row][col] & TILE_STATE_MASK : 0;
}

inline Rect tile_rect(i32 col, i32 row, const Rect& work)
{
    Rect t = {col * 32, row * 32, col * 32 + 32, row * 32 + 32};
    Rect r = t;
    rect_intersect(&r, &t, &work);
    return r;
}

// Whether a pass may pass over a tile no dab's box reaches and whose flags
// hold nothing of an earlier batch: the tile touches that reach a tile only
// through a batch dab's box, and no bins to let go of. The mark and the
// composite of such a tile change nothing, yet each look cost some 30 ns
// inline (the touch tries every dab of the batch) and 0.1 us on several
// runners (its plane lines, last written by another core). A batch whose
// dabs lie far apart (a quick stroke, one across the canvas) has a work
// rectangle of thousands of such tiles, and the dab benchmark's batches of
// 128-pixel dabs reach 53 of their 232.
const TileTouchHook g_box_touches[] = {dab_tile_touch, dab_tile_touch_two};

bool pass_skips_unreached(const BrushStroke* stroke)
{
    if (stroke->bin_free) return false;
    for (TileTouchHook h : g_box_touches)
        if (h == stroke->tile_touch) return true;
    return false;
}

// The work of a batch of dabs in units of about one pixel's coverage: each
// dab's box within the work rectangle, a tile's paint through its coverage
// for each tile a dab reaches, and a look at every tile of the rectangle.
// Far-apart dabs (a stroke that turns back, a batch across the canvas) leave
// most tiles of their rectangle untouched: counted as painted, such a batch
// of a few small dabs looked like milliseconds of work and was handed off.
// Overlapping dabs share their tiles' paint, so no more tiles are counted
// than the rectangle has. A look at a tile no dab reaches is a test of its
// flags, eight tiles at once (see pass_skips_unreached, row_reach_next):
// counted at 32 units, as when every such tile was touched, a batch across
// a 2048-pixel layer looked like 80 us of work and went to the workers,
// though inline it takes one or two.
constexpr double kTileLookUnits = 0.5;
// ...where the walks pass over such tiles. Where they cannot (a touch of
// another kind, bins to let go of: pass_skips_unreached), every tile is
// marked and composited, inline and on the workers' bins, and the touch
// tries every dab: some 17-27 ns a tile for two dabs, 110 for 32, 210 for
// 64 (a unit is 0.5-0.9 ns). Counted at a look at flags, a batch of two
// stamps across a 2048-pixel layer (4096 tiles, 70-110 us inline) looked
// like 4 us of work and stayed inline. (A batch of more dabs than a row's
// spans hold is walked whole inline, but its bins pass over such tiles,
// and the caller's share of them is read against this count: counted as
// visits there, the share would read far below its cost and take the unit
// estimate down with it.) visit: the units of each such tile's visit, 0
// where the walks pass over them.
const double kTileVisitUnits = 16, kTileVisitDabUnits = 4;
double tile_visit_units(bool passes_over, double dabs)
{
    return passes_over ? 0 : kTileVisitUnits + kTileVisitDabUnits * dabs;
}
// A reached tile's paint through its coverage: a tile's pixels.
constexpr double kTilePaintUnits = 1024.0;
double work_units(double tiles, double reached, double area, double visit)
{
    return kTileLookUnits * tiles + visit * std::max(tiles - reached, 0.0) + kTilePaintUnits * std::min(reached, tiles) +
           area;
}

// The tiles of one row of the work rectangle that a walk visits: those the
// batch dabs' boxes reach (their column spans, in order) and those whose
// flags hold something of an earlier batch. A batch of more dabs than are
// held here, a small rectangle, or a touch of another kind is walked whole.
struct RowReach {
    static const i32 kBoxes = 64;
    TileWalk box[kBoxes];
    i32 boxes;
    bool whole;
    const u8* flags; // the row's tile flags
    i32 c0[kBoxes], c1[kBoxes];
    i32 spans, next;
};

// With units, also the batch's work (work_units over its tiles), from the
// same look at each dab.
void row_reach_init(RowReach* r, const BrushStroke* stroke, const StrokeCopy* copy, double* units = nullptr)
{
    r->boxes = 0;
    r->spans = r->next = 0;
    r->flags = nullptr;
    const TileWalk w = walk_of(stroke->work_rect);
    const i64 tiles = (i64)(w.c1 - w.c0) * (w.r1 - w.r0);
    const bool skips = pass_skips_unreached(stroke);
    r->whole = tiles <= 8 || !skips;
    if (r->whole && !units) return;
    double area = 0, reached = 0, dabs = 0;
    for (const DabNode* d = copy->batch_first; d; d = d->batch_next) {
        dabs++;
        Rect b;
        if (!rect_intersect(&b, &stroke->work_rect, &d->bounds)) continue;
        const TileWalk t = walk_of(b);
        if (units) {
            area += (double)(b.right - b.left) * (b.bottom - b.top);
            reached += (double)(t.c1 - t.c0) * (t.r1 - t.r0);
        }
        if (r->whole) continue;
        if (r->boxes == RowReach::kBoxes)
            r->whole = true;
        else
            r->box[r->boxes++] = t;
    }
    if (units) *units = work_units((double)tiles, reached, area, tile_visit_units(skips, dabs));
    // In order of first column once for the batch: each row then takes its
    // spans in order (a stroke drawn leftwards lists its dabs the other way).
    if (!r->whole)
        std::sort(r->box, r->box + r->boxes, [](const TileWalk& a, const TileWalk& b) { return a.c0 < b.c0; });
}

void row_reach_row(RowReach* r, const StrokeWorkPlanes* p, i32 row)
{
    if (r->whole) return;
    r->flags = p->flags[row];
    r->spans = r->next = 0;
    for (i32 i = 0; i < r->boxes; i++) {
        const TileWalk& b = r->box[i];
        if (row < b.r0 || row >= b.r1) continue;
        // In order of first column (spans may overlap).
        r->c0[r->spans] = b.c0;
        r->c1[r->spans] = b.c1;
        r->spans++;
    }
}

// The first column from col (before end) whose flags hold something, or
// end: eight flag bytes a look. A batch across the canvas (a quick stroke,
// the ends of one that turns back) has a rectangle of thousands of tiles
// and a handful reached; looked at one by one they cost it some 4 us, five
// times the paint of its small dabs.
inline i32 row_flags_held_from(const u8* flags, i32 col, i32 end)
{
    const u64 held = 0x0F0F0F0F0F0F0F0Full;
    for (; col + 8 <= end; col += 8) {
        u64 v;
        memcpy(&v, flags + col, 8);
        if (v & held) return col + __builtin_ctzll(v & held) / 8;
    }
    for (; col < end; col++)
        if (flags[col] & 0xF) return col;
    return end;
}

// The first column from col (before end) that the walk visits, or end.
// Columns are asked in increasing order within a row. The spans' walk stops
// at the first span not ended before the column: any later span starts no
// earlier than it, so when it starts after the column no span holds it, and
// up to its start only flags that hold something call for a visit.
inline i32 row_reach_next(RowReach* r, i32 col, i32 end)
{
    if (r->whole || col >= end) return col;
    while (r->next < r->spans && r->c1[r->next] <= col) r->next++;
    if (r->next < r->spans && r->c0[r->next] <= col) return col;
    const i32 limit = r->next < r->spans ? std::min(r->c0[r->next], end) : end;
    return row_flags_held_from(r->flags, col, limit);
}

} // namespace

// Clips the tile's coverage by the selection tile.
void brush_selection_clip(BrushStroke* stroke, StrokeCopy* copy, u32 worker, const TileGrid* sel, i32 col, i32 row,
                          const Rect& tile, u8* flags, u64* cover)
{
    const u32 state = sel->flag_plane[row][col] & TILE_STATE_MASK;
    const u64 word = sel->slot_plane[row][col];
    u32 f = *flags;
    if (state == TILE_BLOCK) {
        if ((f & 3) != COVER_OWN) f = (f & ~3u) | (stroke->cover_own(stroke, copy, worker, f & 3, cover) & 3);
        pf_mono16_mul_rect(&tile, (void*)(uintptr_t)*cover, 1, word);
    } else {
        const u32 v = (u16)word;
        if (v >= 0x4000) return;
        if ((f & 3) == COVER_OWN) {
            pf_mono16_mul_rect(&tile, (void*)(uintptr_t)*cover, 0, v);
        } else {
            const u32 c = (u16)*cover;
            *cover = (*cover & ~(u64)0xFFFF) | (u64)((v * c) >> 14);
        }
    }
    *flags = (u8)f;
}

void brush_tile_paint_through(BrushStroke* stroke, StrokeCopy* copy, const PixelFormat* pf, i32 col, i32 row,
                              const Rect& tile, u32 cover_state, u64* cover, u32 owner)
{
    TileGrid* g = stroke->layer->levels[0];
    const BrushCanvasHooks& h = brush_canvas_hooks;
    tilegrid_row_need(g, row);
    u64* slot = &g->slot_plane[row][col];
    u64* kept = g->kept_plane ? &g->kept_plane[row][col] : nullptr;
    const u8 lf0 = g->flag_plane[row][col];
    u32 lf = layer_tile_make_writable(slot, kept, lf0, pf, owner);
    // Without the level propagation the tile stays marked for whoever
    // rebuilds the levels.
    if (h.levels_update_rect) lf &= ~TILE_LEVELS_DIRTY;
    if ((u8)lf != lf0) g->flag_plane[row][col] = (u8)lf;
    const u32 cov_flags = (cover_state & 3) == COVER_OWN ? MASKPAINT_COVERAGE_BLOCK : 0;
    stroke->masked_paint(&tile, cov_flags, cover, (void*)(uintptr_t)*slot, copy, 0);
    if (h.levels_update_rect) h.levels_update_rect(stroke->layer, &tile, lf, (void*)(uintptr_t)*slot, owner);
    if ((cover_state & 3) == COVER_OWN) stroke->cover_free(owner, (void*)(uintptr_t)*cover);
    if (*cover) *cover = 0;
}

namespace {

// The mark step of one tile: the batch's touch, the coverage left by the
// last batch let go, the layer tile marked for writing. True when a tile
// appeared (was not a block before).
// Here and in the composite a plane entry is stored only when its value
// changes: the entries of a row share cache lines that other runners read
// and that the runner of the last batch wrote, and a store of the value
// already there still has to take the line for this core alone. On 8
// runners a tile of the dab benchmark's 128-pixel dabs cost some 2 % less
// for it (one thread: no change).
// flags and cover: the tile's entries of the work planes (or the caller's
// copies of them: paint_tile).
bool mark_tile(BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work, const Rect& wr, i32 col, i32 row,
               u32 owner, u8& flags, u64& cover)
{
    StrokeWorkPlanes* p = stroke->planes;
    TileGrid* g = stroke->layer->levels[0];
    const TileGrid* sel = stroke->selection ? stroke->selection->levels[0] : nullptr;
    if (!grid_has(g, col, row)) return false;
    if (sel && selection_state(sel, col, row) == 0) return false;
    const Rect tile = tile_rect(col, row, wr);
    const u8 f0 = flags;
    u32 f = f0;
    if (f & STROKE_COVER_MASK) {
        if ((f & 3) == COVER_OWN) stroke->cover_free(owner, (void*)(uintptr_t)cover);
        if (cover) cover = 0;
        f &= ~STROKE_COVER_MASK;
    }
    f |= stroke->tile_touch(owner, &tile, stroke, copy, work, &p->bins[row][col]);
    if ((u8)f != f0) flags = (u8)f;
    if (!(f & 0xF)) return false;
    tilegrid_row_need(g, row);
    const u8 lf0 = g->flag_plane[row][col];
    u32 lf = lf0;
    // A block the last step still shares with the history is settled
    // before the stroke keeps its own copy.
    if ((lf & TILE_ENTRY_PENDING) && g->refcount_plane && g->kept_plane)
        lf = tile_release_shared(&g->slot_plane[row][col], &g->kept_plane[row][col], &g->refcount_plane[row][col], lf,
                                 g->format, owner);
    bool appeared = false;
    if ((lf & TILE_STATE_MASK) != TILE_BLOCK) {
        lf |= TILE_STATE_MASK | TILE_CHANGED;
        appeared = true;
    }
    lf |= TILE_LEVELS_DIRTY;
    if ((u8)lf != lf0) g->flag_plane[row][col] = (u8)lf;
    return appeared;
}

// The composite step of one tile: the batch painted into its coverage
// (starting from what the last batch deferred), clipped by the selection,
// and the layer tile painted through it. flags, cover and deferred: as for
// mark_tile.
void composite_tile(BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work, const Rect& wr, i32 col, i32 row,
                    u32 owner, u8& flags, u64& cover, u64& deferred)
{
    StrokeWorkPlanes* p = stroke->planes;
    TileGrid* g = stroke->layer->levels[0];
    if (!grid_has(g, col, row)) return;
    const TileGrid* sel = stroke->selection ? stroke->selection->levels[0] : nullptr;
    const PixelFormat* pf = stroke->pixel_format ? stroke->pixel_format : g->format;
    const Rect tile = tile_rect(col, row, wr);
    u64* bin = &p->bins[row][col];
    const u8 f0 = flags;
    u32 f = f0;
    if (f & 0xF) {
        // The coverage deferred by the previous batch is where this batch
        // starts.
        f &= ~STROKE_COVER_MASK;
        if (f & STROKE_DEFER_MASK) {
            f = (f & ~0xFu) | ((f >> 2) & 3);
            if (cover != deferred) cover = deferred;
            if (deferred) deferred = 0;
        }
        if ((u8)f != f0) flags = (u8)f;
        f = stroke->tile_paint(owner, &tile, stroke, copy, work, f, &flags, &cover, &deferred, bin);
        if ((u8)f != flags) flags = (u8)f;
        if (f & STROKE_COVER_MASK) {
            if (sel) brush_selection_clip(stroke, copy, owner, sel, col, row, tile, &flags, &cover);
            f = flags;
            brush_tile_paint_through(stroke, copy, pf, col, row, tile, f, &cover, owner);
            flags = (u8)(f & ~STROKE_COVER_MASK);
            // Three bits, each taken by its own user (the propagation takes
            // only its own): stored unless all three are there.
            if (p->level0 && (p->level0[row][col] & LEVEL_TILE_CHANGED) != LEVEL_TILE_CHANGED)
                p->level0[row][col] |= LEVEL_TILE_CHANGED;
        }
    }
    if (stroke->bin_free) stroke->bin_free(owner, bin);
}

// The mark and the composite of one tile back to back on a runner of the
// claimed pass, on copies of the tile's plane entries that are stored back
// once, where they changed (also when a hook throws). In
// between, the entries change four to six times (the touch's coverage
// state, the coverage block taken and let go), each store to a line that
// holds seven or 63 other tiles' entries, which the other runners paint at
// the same time: every store took the line from another core. Taken turn
// about with stores to the planes in one process, a tile of the dab
// benchmark's 128-pixel dabs on 8 runners cost 3-7 % less so. (Inline,
// where no other core shares the lines, paint_tile_in_place: the copies
// cost a tile of 4-pixel dabs about 1 %.)
bool paint_tile(BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work, const Rect& wr, i32 col, i32 row,
                u32 owner)
{
    StrokeWorkPlanes* p = stroke->planes;
    struct Entries {
        u8& flags_at;
        u64& cover_at;
        u64& deferred_at;
        const u8 flags0;
        const u64 cover0, deferred0;
        u8 flags;
        u64 cover, deferred;
        ~Entries()
        {
            if (flags != flags0) flags_at = flags;
            if (cover != cover0) cover_at = cover;
            if (deferred != deferred0) deferred_at = deferred;
        }
    };
    u8& f = p->flags[row][col];
    u64& c = p->cover[row][col];
    u64& d = p->deferred[row][col];
    Entries e = {f, c, d, f, c, d, f, c, d};
    const bool appeared = mark_tile(stroke, copy, work, wr, col, row, owner, e.flags, e.cover);
    composite_tile(stroke, copy, work, wr, col, row, owner, e.flags, e.cover, e.deferred);
    return appeared;
}

// paint_tile for the inline walk, on the plane entries themselves.
bool paint_tile_in_place(BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work, const Rect& wr, i32 col,
                         i32 row)
{
    StrokeWorkPlanes* p = stroke->planes;
    u8& f = p->flags[row][col];
    u64& c = p->cover[row][col];
    const bool appeared = mark_tile(stroke, copy, work, wr, col, row, 0, f, c);
    composite_tile(stroke, copy, work, wr, col, row, 0, f, c, p->deferred[row][col]);
    return appeared;
}

} // namespace

void brush_tile_mark_pass(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work)
{
    const Rect wr = stroke->work_rect;
    const TileWalk t = walk_of(wr);
    const i32 n = (i32)workers;
    bool appeared = false;
    RowReach reach;
    row_reach_init(&reach, stroke, copy);
    for (i32 row = job_stripe_first(n, (i32)worker, t.r0); row < t.r1; row += n) {
        const u32 owner = (u32)job_stripe_owner(n, row);
        row_reach_row(&reach, stroke->planes, row);
        for (i32 col = row_reach_next(&reach, t.c0, t.c1); col < t.c1; col = row_reach_next(&reach, col + 1, t.c1))
            appeared |= mark_tile(stroke, copy, work, wr, col, row, owner, stroke->planes->flags[row][col],
                                  stroke->planes->cover[row][col]);
    }
    if (appeared) __atomic_add_fetch(&copy->new_tiles, 1, __ATOMIC_ACQ_REL);
}

void brush_tile_composite(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work)
{
    const Rect wr = stroke->work_rect;
    const TileWalk t = walk_of(wr);
    const i32 n = (i32)workers;
    // A tile whose flags hold nothing after the mark has nothing to paint.
    const bool all = stroke->bin_free != nullptr;
    for (i32 row = job_stripe_first(n, (i32)worker, t.r0); row < t.r1; row += n) {
        const u32 owner = (u32)job_stripe_owner(n, row);
        const u8* flags = stroke->planes->flags[row];
        for (i32 col = t.c0; col < t.c1; col++)
            if (all || (flags[col] & 0xF))
                composite_tile(stroke, copy, work, wr, col, row, owner, stroke->planes->flags[row][col],
                               stroke->planes->cover[row][col], stroke->planes->deferred[row][col]);
    }
}

bool brush_pass_bounds(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work)
{
    if (!copy->bounds_done) {
        stroke->batch_bounds(workers, worker, stroke, copy, work);
        job_barrier((i32)workers, &copy->barrier[0]);
    }
    return !copy->empty_batch;
}

void brush_tile_pass(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work)
{
    const i32 n = (i32)workers;
    const BrushCanvasHooks& h = brush_canvas_hooks;
    if (!brush_pass_bounds(workers, worker, stroke, copy, work)) return;
    brush_tile_mark_pass(workers, worker, stroke, copy, work);
    // Each worker composites the rows it marked: only the level rebuild and
    // the effect margin need every worker's marks first.
    if (!h.levels_rebuild && !stroke->effect_bits) {
        stroke->tile_composite(workers, worker, stroke, copy, work);
        return;
    }
    job_barrier(n, &copy->barrier[1]);
    if (copy->new_tiles) {
        if (worker == 0)
            copy->levels_rebuilt = h.levels_rebuild ? (u8)h.levels_rebuild(stroke->layer, &stroke->work_rect) : 0;
        job_barrier(n, &copy->barrier[2]);
        if (copy->levels_rebuilt) {
            if (h.levels_rebuild_worker) h.levels_rebuild_worker(n, (i32)worker, stroke->layer, &stroke->work_rect);
            job_barrier(n, &copy->barrier[3]);
        }
    }
    if (stroke->effect_bits) {
        if (worker == 0 && h.mark_effect_margin) h.mark_effect_margin(stroke->layer, &stroke->work_rect);
        job_barrier(n, &copy->barrier[4]);
    }
    stroke->tile_composite(workers, worker, stroke, copy, work);
}

namespace {

struct PassJob {
    BrushStroke* stroke;
    StrokeCopy* copy;
};

void pass_job(i32 n, i32 i, void* data, void* arg)
{
    PassJob* j = (PassJob*)data;
    j->stroke->tile_pass((u32)n, (u32)i, j->stroke, j->copy, (BrushWorkRecord*)arg);
}

void finish_job(i32 n, i32 i, void* data, void*) { brush_batch_finish((u32)n, (u32)i, (BrushStroke*)data); }

// The worker count the pass runs with; the records follow the pool. One
// look at the calling thread's pool serves both: a look is a thread-local
// read, some 7 ns under Wine, and a batch of small dabs takes 2 us, most of
// them kept inline, where a second look made a stroke on every worker that
// much slower than one on a single thread for no work at all.
u32 pass_workers(BrushStroke* stroke)
{
    const u64 serial = job_pool_serial();
    const u32 n = stroke->multi_thread && serial ? job_worker_count() : 1;
    if (brush_work_records_ready_for(n, serial) != 0) err_abort();
    return n;
}

// batch_bounds hooks that work on worker 0 alone.
const BatchBoundsHook g_serial_bounds[] = {dab_batch_bounds};

bool bounds_serial(BatchBoundsHook hook)
{
    for (BatchBoundsHook h : g_serial_bounds)
        if (h == hook) return true;
    return false;
}

void run(BrushStroke*, u32 n, JobFunction fn, void* data)
{
    void** args = brush_work_record_args();
    if (n == 1) {
        fn(1, 0, data, args[0]);
        return;
    }
    job_run(fn, data, args);
    job_wait();
}

// ---------------------------------------------------------------------------
// Inline or on the workers, decided per batch: a hand-off pays only when the
// batch's estimated work, spread over the workers, saves more than the
// hand-off costs. Both costs are measured as the passes run (the machine's
// load moves them); a batch the estimate keeps inline tries the workers now
// and then, less often while such tries keep losing.

typedef BrushStroke::PassCosts PassCosts;

// Before anything is measured: what a quiet machine shows.
const double kDefaultUnitNs = 2.0;
const double kDefaultClaimedNs = 30000.0, kDefaultPlainNs = 150000.0;
// A try of the claimed pass leads this many hand-offs in a row (while the
// workers watch): on five workers the batches of 32-pixel dabs that went out
// one at a time read 16-40 us a hand-off, those that kept going out 3-9.
const u32 kClaimedProbeRun = 8;
// A batch of several tiles kept inline without a decision is timed once in
// this many: enough readings to follow the unit cost, a fraction of the
// cost of taking them at every batch.
const u32 kClaimedReadEvery = 8;

// What the last stroke of each way of painting measured, where the next one
// starts from (strokes are short; the machine stays the same). Kept per
// pass, composite and paint hook: a Water Color tile costs some forty times
// an Effect Pen tile and a blot-map tile 3-4 times a round one, and a
// stroke that started from another kind's unit cost handed every batch off
// and, never running one inline, never learnt its own.
// And per size class (a doubling of the stroke's size): a hand-off's
// measured cost is what the batch took beyond its share of the work, which
// holds the runners' uneven finish and their memory traffic and so grows
// with the batch. A 512-pixel stroke read 130-310 us where a 32-pixel one
// reads 8-30; a 32-pixel stroke that started from the larger one's costs
// kept every batch inline for the whole stroke.
// Passes run on the session thread.
struct LastCosts {
    const void* pass;
    const void* composite;
    const void* paint;
    u32 size_class;
    PassCosts claimed, plain;
};
LastCosts g_last_costs[16];
u32 g_last_next;
// The entry the last pass took: a stroke's every batch asks for the same
// one, and the look through all of them took half a percent of a batch of
// small dabs.
LastCosts* g_last_hit = g_last_costs;

// 0 under 8 pixels, then one a doubling up to 7 from 512 on.
u32 size_class_of(double size)
{
    u32 k = 0;
    for (double edge = 8; k < 7 && size >= edge; edge *= 2) k++;
    return k;
}

LastCosts& last_costs_of(const BrushStroke* stroke)
{
    const void* pass = (const void*)stroke->tile_pass;
    const void* composite = (const void*)stroke->tile_composite;
    const void* paint = (const void*)stroke->tile_paint;
    const u32 size_class = size_class_of(stroke->size);
    auto is = [&](const LastCosts& l) {
        return l.pass == pass && l.composite == composite && l.paint == paint && l.size_class == size_class;
    };
    if (is(*g_last_hit)) return *g_last_hit;
    for (LastCosts& l : g_last_costs)
        if (is(l)) return *(g_last_hit = &l);
    LastCosts& l = g_last_costs[g_last_next++ % 16];
    l = {pass, composite, paint, size_class, {}, {}};
    return *(g_last_hit = &l);
}

// A stroke that has measured nothing yet starts from the last stroke's
// costs (its decisions are counted from its own start); after a pass the
// stroke's costs are the latest.
// probe_run: the hand-offs in a row a try leads (JobCosts::probe_run).
bool costs_take(PassCosts* c, const PassCosts& last, u32 probe_run)
{
    if (c->unit_ns || c->handoff_ns) return false;
    const u32 handed = c->handed, kept = c->kept;
    *c = last;
    c->handed = handed;
    c->kept = kept;
    // A try the last stroke ended on is no reason to send this one's first
    // batch to workers watching after some other job.
    c->warm_recheck = false;
    c->probe_left = c->probe_wait = 0;
    c->probe_run = probe_run;
    return true;
}

// Whether this batch goes to the workers: by the measured costs, unless a
// test chose otherwise.
bool hand_off(PassCosts& c, double units, u32 n, double default_handoff)
{
    return job_costs_hand_off(&c, units, n, kDefaultUnitNs, default_handoff);
}

void handoff_measured(PassCosts& c, double elapsed, double units, double runners)
{
    job_costs_handed_off(&c, elapsed, units, runners, kDefaultUnitNs);
}

// The claimed pass: the work rectangle's tiles cut into bins, runs of a
// few tiles along a row. Each runner claims bins until none is left and
// marks and composites each tile of its bin at once (no other tile's mark
// is needed first), drawing blocks from the pools of its runner index.
// Small bins keep a runner that loses its core from holding back much of
// the batch.
//
// Bins are claimed dearest first: a tile under several dabs costs many times
// a tile no dab reaches, and a dear tile claimed last keeps every other
// runner waiting at the close while one paints it. Among bins of about one
// cost the order takes a row at a time in turn: runners working at once then
// write different rows of the per-tile planes, where the tiles of one row
// share cache lines (flag bytes, slot words); in raster order every runner
// wrote the same row at once, passing those lines from core to core.
const i32 kOrderedBins = 2048, kCostClasses = 8;

// An order entry with this bit is a bin no dab reaches, claimed for the
// tiles that hold something of an earlier batch: only those are visited.
const u16 kOrderHeldOnly = 0x8000;
static_assert(kOrderedBins <= kOrderHeldOnly, "a bin index leaves the held-only bit free");

// The fields the runners read come first, then (a cache line away) the
// counters every claim writes, then the caller's own. Each line the
// runners read that the caller writes for the next batch (the record
// lies where the last one lay) costs the caller a claim of that line from
// their caches: only claimable and ready are written once the job is
// posted, side by side.
struct alignas(64) ClaimedPass {
    BrushStroke* stroke;
    StrokeCopy* copy;
    Rect work_rect;
    i32 c0, r0, columns, rows, tiles, bins;
    i32 width;        // a bin's tiles along its row
    const u16* order; // bins dearest first (null: in turn by row), with kOrderHeldOnly
    // The bins claimed: with an order, only those ahead of the ones with
    // nothing to do (see claimed_order); else every bin.
    i32 claimable;
    volatile i32 ready; // the order is made: claims may start
    // The counters every claim writes, a cache line away from the fields
    // every runner reads for each bin (and from the caller's stack around):
    // beside them each claim cost the other runners a miss.
    char gap[64];
    volatile i32 next_bin;
    volatile i32 appeared;
    volatile i32 runners; // runners that painted a bin
    char gap_after[64];
    // The caller's alone.
    float weight_total;  // the bins' work summed (with order)
    i32 runner0_tiles;   // tiles the caller painted
    float runner0_share; // and their share of the work
    double runner0_ns;   // and the time it took
    // Room for the claim order (kOrderedBins each; null: no order), which
    // the caller makes inside the job, while the workers it woke come;
    // weight_room is left with each bin's work, pairs is its scratch.
    u16* order_room;
    float* weight_room;
    u16* pairs_room;
    bool skips; // pass_skips_unreached
};

void claimed_order(ClaimedPass* j, u16* order, float* weight, u16* pairs);

// Bin i's tiles: column run i / rows of row i % rows; one bin is the whole
// rectangle.
struct BinSpan {
    i32 row0, row1, col0, col1;
};
BinSpan bin_span(const ClaimedPass* j, i32 i)
{
    if (j->bins == 1) return {j->r0, j->r0 + j->rows, j->c0, j->c0 + j->columns};
    const i32 col0 = j->c0 + i / j->rows * j->width;
    return {j->r0 + i % j->rows, j->r0 + i % j->rows + 1, col0, std::min(col0 + j->width, j->c0 + j->columns)};
}


void claimed_pass_job(i32 count, i32 runner, void* data, void* arg)
{
    ClaimedPass* j = (ClaimedPass*)data;
    BrushWorkRecord* work = (BrushWorkRecord*)arg;
    // The caller makes the claim order once the job is posted: a worker's
    // wake (a microsecond when it watches, tens to hundreds asleep) then
    // passes while the order is made, where made before the post it came
    // on top. The workers in first wait for it.
    if (runner == 0) {
        if (j->order_room) claimed_order(j, j->order_room, j->weight_room, j->pairs_room);
        __atomic_store_n(&j->ready, 1, __ATOMIC_RELEASE);
    } else {
        job_wait_at_least(&j->ready, 1);
    }
    // Inline, the caller's time is the whole batch's, read around the call.
    const bool timed = runner == 0 && count > 1;
    const i64 start = timed ? job_clock_now() : 0;
    bool appeared = false;
    i32 own = 0;
    float share = 0;
    for (;;) {
        const i32 b = __atomic_fetch_add(&j->next_bin, 1, __ATOMIC_ACQ_REL);
        if (b >= j->claimable) break;
        if (!own) __atomic_add_fetch(&j->runners, 1, __ATOMIC_ACQ_REL);
        i32 i = b;
        const u8* const* flags = nullptr;
        if (j->order) {
            const u16 e = j->order[b];
            i = e & ~kOrderHeldOnly;
            if (e & kOrderHeldOnly) flags = j->stroke->planes->flags;
        }
        const BinSpan bs = bin_span(j, i);
        if (runner == 0 && j->weight_room) share += j->weight_room[i];
        for (i32 row = bs.row0; row < bs.row1; row++)
            for (i32 col = bs.col0; col < bs.col1; col++) {
                if (flags && !(flags[row][col] & 0xF)) continue;
                appeared |= paint_tile(j->stroke, j->copy, work, j->work_rect, col, row, (u32)runner);
            }
        own += (bs.row1 - bs.row0) * (bs.col1 - bs.col0);
    }
    if (appeared) __atomic_add_fetch(&j->appeared, 1, __ATOMIC_ACQ_REL);
    if (timed) {
        j->runner0_tiles = own;
        j->runner0_share = j->weight_room ? (j->weight_total > 0 ? share / j->weight_total : 0) : (float)own / (float)j->tiles;
        j->runner0_ns = job_clock_ns_since(start);
    }
}

// The claim order of the bins (into order, weight, pairs: room for
// kOrderedBins): each bin's (dab, tile) pairs counted and its work estimated
// by work_units (a look at each tile, a paint for each tile a dab reaches,
// the dabs' boxes), the bins then in kCostClasses classes of cost, dearest
// first, each class in turn by row. weight is left with each bin's work and
// weight_total with their sum.
// The runners wait for the order, so it takes no division per bin: the
// bins are walked by column run and row (bin i is column run i / rows of
// row i % rows), the classes come from one reciprocal, and the shares are
// divided out only for the caller's own bins, once. With those divisions
// the order of a batch of 8 dabs of 128 pixels (80 bins) took the caller
// 1.5-1.8 us (medians), against 1.3-1.6 now.
void claimed_order(ClaimedPass* j, u16* order, float* weight, u16* pairs)
{
    const i32 bins = j->bins, rows = j->rows, width = j->width, c0 = j->c0, r0 = j->r0;
    float* area = weight; // dab box pixels, then the work
    memset(area, 0, sizeof(float) * (size_t)bins);
    memset(pairs, 0, sizeof(u16) * (size_t)bins);
    const Rect& wr = j->work_rect;
    double dabs = 0;
    for (const DabNode* d = j->copy->batch_first; d; d = d->batch_next) {
        dabs++;
        Rect r;
        if (!rect_intersect(&r, &wr, &d->bounds)) continue;
        const TileWalk t = walk_of(r);
        const i32 s0 = (t.c0 - c0) / width, s1 = (t.c1 - 1 - c0) / width;
        for (i32 s = s0; s <= s1; s++) {
            const i32 b0 = c0 + s * width, b1 = b0 + width;
            const i32 w = std::min(r.right, b1 * 32) - std::max(r.left, b0 * 32);
            const i32 reached = std::min(t.c1, b1) - std::max(t.c0, b0);
            float* a = area + (s * rows - r0);
            u16* q = pairs + (s * rows - r0);
            for (i32 row = t.r0; row < t.r1; row++) {
                const i32 h = std::min(r.bottom, row * 32 + 32) - std::max(r.top, row * 32);
                a[row] += (float)(w * h);
                q[row] = (u16)std::min((i32)q[row] + reached, 0xFFFF);
            }
        }
    }
    // (Where unreached tiles are not passed over, a bin's are visited.)
    const double visit = tile_visit_units(j->skips, dabs);
    float total = 0, most = 0;
    for (i32 s = 0, i = 0; i < bins; s++) {
        const i32 tiles = std::min(width, j->columns - s * width);
        for (i32 row = 0; row < rows; row++, i++) {
            area[i] = (float)work_units(tiles, pairs[i], area[i], visit);
            total += area[i];
            most = std::max(most, area[i]);
        }
    }
    // A counting sort by class, dearest class first. Where tiles no dab
    // reaches may be passed over, a bin of such tiles that hold nothing of an
    // earlier batch has nothing to do: such bins go last, past the bins
    // claimed. Claimed, each cost every runner an atomic claim on the line
    // they all claim from, and they came last, after the last paint: in the
    // dab benchmark's batches of 128-pixel dabs 179 of 232 bins, claimed one
    // by one by all the runners in turn while the batch's close waited.
    // Their flags can change only by a runner that paints the tile, and no
    // runner claims them.
    const u8* const* flags = j->skips ? j->stroke->planes->flags : nullptr;
    const float per = most > 0 ? (float)kCostClasses / most : 0;
    i32 start[kCostClasses + 2] = {};
    u8 cls[kOrderedBins];
    for (i32 i = 0; i < bins; i++) {
        const i32 k = std::min((i32)(area[i] * per), kCostClasses - 1);
        cls[i] = (u8)(kCostClasses - 1 - k);
        if (flags && !pairs[i]) {
            const BinSpan bs = bin_span(j, i);
            bool held = false;
            for (i32 row = bs.row0; row < bs.row1 && !held; row++)
                for (i32 col = bs.col0; col < bs.col1 && !held; col++) held = (flags[row][col] & 0xF) != 0;
            if (!held) cls[i] = kCostClasses;
        }
        start[cls[i] + 1]++;
    }
    for (i32 k = 0; k <= kCostClasses; k++) start[k + 1] += start[k];
    j->claimable = start[kCostClasses];
    for (i32 i = 0; i < bins; i++)
        order[start[cls[i]]++] = (u16)(i | (flags && !pairs[i] ? kOrderHeldOnly : 0));
    j->weight_total = total;
}

// Whether the batch can take the claimed pass: the default pass over the
// default composite with bounds already taken on this thread, and nothing
// that needs every tile marked before any is painted (a level rebuild, the
// layer's effects) or that picks blocks by tile row (the edge mode).
bool claimed_pass_fits(const BrushStroke* stroke, const StrokeCopy* copy)
{
    return copy->bounds_done && stroke->tile_pass == brush_tile_pass && stroke->tile_composite == brush_tile_composite &&
           !brush_canvas_hooks.levels_rebuild && !stroke->effect_bits && !stroke->edge_mode;
}

// A batch on the workers: the bins (and their claim order) made and the
// claimed job run. Apart from the inline walk, so that a batch kept inline
// (most batches of small dabs) sets up none of it: not even the order's
// arrays on the stack, whose pages a call probes.
__attribute__((noinline)) void claimed_pass_handed(BrushStroke* stroke, StrokeCopy* copy, u32 n, const TileWalk& w,
                                                   double units)
{
    PassCosts& c = stroke->claimed_costs;
    ClaimedPass j = {};
    j.stroke = stroke;
    j.copy = copy;
    j.work_rect = stroke->work_rect;
    j.c0 = w.c0;
    j.r0 = w.r0;
    j.columns = w.c1 - w.c0;
    j.rows = w.r1 - w.r0;
    j.tiles = j.columns * j.rows;
    // A tile a bin, or a few in a large batch (some 32 bins a runner).
    j.width = std::min(1 + j.tiles / ((i32)n * 32), j.columns);
    j.bins = j.rows * ((j.columns + j.width - 1) / j.width);
    j.claimable = j.bins;
    u16 order[kOrderedBins];
    float weight[kOrderedBins];
    u16 pairs[kOrderedBins];
    if (j.bins <= kOrderedBins) {
        j.order = j.order_room = order;
        j.weight_room = weight;
        j.pairs_room = pairs;
        j.skips = pass_skips_unreached(stroke);
        // The lines the order makes next: the order's, which the runners of
        // the last batch read, and the flags of the rows the held bins are
        // looked for in, which they wrote. Claimed now, they come while the
        // job is posted and the workers come; claimed by the order's first
        // writes and reads they cost it some 0.6 us of a 2 us order that the
        // runners wait for.
        for (i32 k = 0; k < j.bins; k += 32) prefetch_for_write(order + k);
        if (j.skips)
            for (i32 row = w.r0; row < w.r1; row++) {
                const u8* f = stroke->planes->flags[row];
                for (i32 col = w.c0; col < w.c1; col += 64) _mm_prefetch((const char*)(f + col), _MM_HINT_T0);
                _mm_prefetch((const char*)(f + w.c1 - 1), _MM_HINT_T0);
            }
    }
    void** args = brush_work_record_args();
    const i64 start = job_clock_now();
    job_run_claimed(claimed_pass_job, &j, args);
    const double elapsed = job_clock_ns_since(start);
    if (j.appeared) copy->new_tiles = 1;
    // The caller's own bins (their share of the batch's estimated work)
    // show a stale unit cost (one below it replaces it).
    if (j.runner0_tiles > 0 && j.runner0_share > 0) job_costs_shared(&c, j.runner0_ns, units * j.runner0_share);
    handoff_measured(c, elapsed, units, std::max((i32)j.runners, 1));
}

// Whether a batch of `tiles` stays inline by an upper bound of its estimate,
// taken from what the serial bounds added up, without another look at each
// dab: the dabs' whole boxes (each no larger than the work rectangle), and
// every tile reached or none, whichever counts more (the count is linear
// between the two). Where the bound stays under the quick check's, the
// estimate does too, and the batch is kept as the check keeps it.
double bound_units(const BrushStroke* stroke, const StrokeCopy* copy, i32 tiles)
{
    const Rect& wr = stroke->work_rect;
    const double dabs = copy->bounds_dabs;
    const double area = std::min((double)copy->bounds_area,
                                 dabs * ((double)(wr.right - wr.left) * (double)(wr.bottom - wr.top)));
    const double visit = tile_visit_units(pass_skips_unreached(stroke), dabs);
    // work_units at either end of the reached count (every tile reached or
    // none), in one expression.
    return (kTileLookUnits + std::max(kTilePaintUnits, visit)) * tiles + area;
}

bool kept_by_bound(BrushStroke* stroke, const StrokeCopy* copy, i32 tiles, u32 n)
{
    return job_costs_kept_by_check(&stroke->claimed_costs, bound_units(stroke, copy, tiles), n, kDefaultClaimedNs);
}

// bound_units in whole units where the walks pass over tiles no dab
// reaches, a little higher: a tile's look and paint, rounded up, and the
// dabs' whole boxes. In integers, with the keep figure kept in the stroke,
// the test is a few instructions: kept_by_bound's estimate and check were
// some 70, about 1 % of a batch of 4-pixel dabs on every worker, which read
// 0.99 of one thread's speed with no batch handed off.
const i64 kQuickTileUnits = 1025;
static_assert(kQuickTileUnits >= kTileLookUnits + kTilePaintUnits, "the quick bound is no lower than bound_units");

bool kept_quickly(BrushStroke* stroke, const StrokeCopy* copy, i32 tiles, u32 n)
{
    const i64 bound = (i64)tiles * kQuickTileUnits + copy->bounds_area;
    if (n != stroke->claimed_keep_n || bound >= stroke->claimed_keep_units ||
        __atomic_load_n(&job_costs_mode, __ATOMIC_RELAXED) != JOB_COSTS_MEASURED)
        return false;
    job_costs_kept_counted(&stroke->claimed_costs, (double)bound);
    return true;
}

// The quick keep's figure read again, after the costs changed.
void quick_keep_refresh(BrushStroke* stroke, u32 n)
{
    stroke->claimed_keep_n = n;
    const double u =
        pass_skips_unreached(stroke) ? job_costs_keep_units(&stroke->claimed_costs, n, kDefaultClaimedNs) : 0;
    stroke->claimed_keep_units = u < 9e18 ? (i64)u : (i64)9e18;
}

void claimed_pass_run(BrushStroke* stroke, StrokeCopy* copy, u32 n)
{
    const TileWalk w = walk_of(stroke->work_rect);
    const i32 tiles = (w.c1 - w.c0) * (w.r1 - w.r0);
    if (tiles <= 0) return;
    stroke->workers = n;
    // A single tile has nothing to share: no estimate, no reading. A batch
    // of more is estimated (a look at each dab) and timed where a reading
    // is due, one in kClaimedReadEvery or while the stroke has no unit cost,
    // and where the decision needs the estimate: the bound keeps most
    // batches of small dabs without one. The look and the two clock
    // readings were 4.5 % of a one-thread batch of 4-pixel dabs (under a
    // microsecond), and a stroke on one thread has no decision to make.
    // The tiles the walk visits come from the same look at the dabs.
    if (tiles > 1 && brush_claimed_estimate_probe) {
        double exact = 0;
        RowReach look;
        row_reach_init(&look, stroke, copy, &exact);
        brush_claimed_estimate_probe(stroke, copy, exact, bound_units(stroke, copy, tiles));
    }
    bool estimated = false, quick = false, due = false;
    if (tiles > 1) {
        due = !stroke->claimed_costs.unit_ns || ++stroke->claimed_untimed >= kClaimedReadEvery;
        quick = !due && n > 1 && kept_quickly(stroke, copy, tiles, n);
        estimated = !quick && (due || (n > 1 && !kept_by_bound(stroke, copy, tiles, n)));
    }
    double units = 0;
    RowReach reach;
    row_reach_init(&reach, stroke, copy, estimated ? &units : nullptr);
    // A batch the bound left to the estimate that the check keeps on it is
    // kept as the bound would have kept it: no decision and, unless a
    // reading is due, no reading (its clock readings, unit update and the
    // kept figure read again). Such batches were 0.3-10 % of those of
    // 4-pixel dabs on every worker, the more the lower the warm hand-off
    // read; without their readings the stroke read 0.9975 of one thread's
    // speed against 0.9956 (medians of 12 interleaved processes, 10 pairs
    // of 12 higher).
    if (estimated && n > 1) {
        PassCosts& c = stroke->claimed_costs;
        const bool kept = job_costs_kept_by_check(&c, units, n, kDefaultClaimedNs);
        if (kept && !due) {
            estimated = false;
        } else if (!kept && job_costs_hand_off_full(&c, units, n, kDefaultUnitNs, kDefaultClaimedNs)) {
            claimed_pass_handed(stroke, copy, n, w, units);
            quick_keep_refresh(stroke, n);
            return;
        }
    }
    // Inline: the walk of one bin of the whole rectangle, as runner 0.
    BrushWorkRecord* work = (BrushWorkRecord*)brush_work_record_args()[0];
    const Rect wr = stroke->work_rect;
    const i64 start = estimated ? job_clock_now() : 0;
    bool appeared = false;
    for (i32 row = w.r0; row < w.r1; row++) {
        row_reach_row(&reach, stroke->planes, row);
        for (i32 col = row_reach_next(&reach, w.c0, w.c1); col < w.c1; col = row_reach_next(&reach, col + 1, w.c1)) {
            appeared |= paint_tile_in_place(stroke, copy, work, wr, col, row);
        }
    }
    if (appeared) copy->new_tiles = 1;
    if (estimated) {
        stroke->claimed_untimed = 0;
        job_costs_inline(&stroke->claimed_costs, job_clock_ns_since(start), units);
    }
    // (A batch kept by the check changed nothing the figure reads: only the
    // decision and the readings do.)
    if (estimated || n != stroke->claimed_keep_n) quick_keep_refresh(stroke, n);
}

// The plain pass (every worker runs the tile pass with its barriers), or
// inline, by the measured costs.
void plain_pass_run(BrushStroke* stroke, StrokeCopy* copy, u32 n)
{
    PassCosts& c = stroke->plain_costs;
    u32 m = n;
    if (n > 1) {
        // A batch within one tile row gives the other workers nothing to
        // do. Without bounds yet, the last batch's work stands for this one's.
        const Rect& w = stroke->work_rect;
        const bool known = copy->bounds_done;
        const TileWalk t = walk_of(w);
        const double units = known ? 1024.0 * (t.c1 - t.c0) * (t.r1 - t.r0) : c.last_units;
        if ((known && t.r1 - t.r0 < 2) || !hand_off(c, units, n, kDefaultPlainNs)) m = 1;
    }
    stroke->workers = m;
    PassJob job = {stroke, copy};
    const i64 start = job_clock_now();
    run(stroke, m, pass_job, &job);
    const double elapsed = job_clock_ns_since(start);
    if (copy->empty_batch) return;
    const TileWalk t = walk_of(stroke->work_rect);
    const double units = 1024.0 * (t.c1 - t.c0) * (t.r1 - t.r0);
    c.last_units = units;
    if (units <= 0) return;
    if (m == 1)
        job_costs_inline(&c, elapsed, units);
    else
        handoff_measured(c, elapsed, units, m);
}

} // namespace

u32 pass_run_measured(JobFunction fn, void* job, PassClaims* claims, BrushStroke* stroke, JobCosts* costs, double units,
                      double default_unit_ns)
{
    const u32 n = stroke->pass_pool && job_pool() ? job_worker_count() : 1;
    const bool workers =
        claims->items > 1 && job_costs_hand_off(costs, units, n, default_unit_ns, kDefaultClaimedNs);
    if (workers && brush_work_records_ready(n) != 0) err_abort();
    void** args = brush_work_record_args();
    const i64 start = job_clock_now();
    if (workers)
        job_run_claimed(fn, job, args);
    else
        fn(1, 0, job, args[0]);
    // The caller's own items give the cost of a unit either way (beside
    // the workers, only one below the estimate).
    if (claims->runner0_items > 0) {
        const i64 all = __atomic_load_n(&claims->weight_all, __ATOMIC_ACQUIRE);
        const double share = all > 0 ? units * ((double)claims->runner0_weight / (double)all)
                                     : units * claims->runner0_items / claims->items;
        if (workers)
            job_costs_shared(costs, claims->runner0_ns, share);
        else
            job_costs_inline(costs, claims->runner0_ns, share);
    }
    if (workers)
        job_costs_handed_off(costs, job_clock_ns_since(start), units, std::max((i32)claims->runners, 1),
                             default_unit_ns);
    return workers ? n : 1;
}

void (*brush_claimed_estimate_probe)(const BrushStroke*, const StrokeCopy*, double exact, double bound);

void brush_pass_hand_off_mode_set(u32 mode)
{
    job_costs_mode_set(mode);
    for (LastCosts& l : g_last_costs) l = {};
}

void brush_tile_pass_run(BrushStroke* stroke, StrokeCopy* copy)
{
    const u32 n = pass_workers(stroke);
    stroke->workers = n;
    copy->empty_batch = 0;
    copy->new_tiles = 0;
    copy->bounds_done = 0;
    // Copies share the work planes: each takes back only its own deferred coverage.
    const bool several = stroke->copy_count > 1;
    if (several) copy_deferred_restore(stroke, copy);
    // Workers that would only wait for worker 0's bounds are not kept
    // waiting. One worker takes them here too: its batch then walks the
    // same inline code as a batch an n-worker pool keeps (one path to
    // measure and to keep fast, not two).
    if (bounds_serial(stroke->batch_bounds)) {
        stroke->batch_bounds(n, 0, stroke, copy, brush_work_record(0));
        copy->bounds_done = 1;
    }
    if (!copy->empty_batch) {
        LastCosts& last = last_costs_of(stroke);
        if (claimed_pass_fits(stroke, copy)) {
            if (costs_take(&stroke->claimed_costs, last.claimed, kClaimedProbeRun)) {
                stroke->claimed_keep_units = 0;
                stroke->claimed_keep_n = 0; // read again at the pass's end
            }
            claimed_pass_run(stroke, copy, n);
            last.claimed = stroke->claimed_costs;
        } else {
            costs_take(&stroke->plain_costs, last.plain, 0);
            plain_pass_run(stroke, copy, n);
            last.plain = stroke->plain_costs;
        }
    }
    copy->bounds_done = 0;
    if (several) copy_deferred_save(stroke, copy);
    // No per-tile propagation: the reduced levels over the work rectangle are
    // recomputed once every tile is painted. The refresh runs a pool job of
    // its own, so it runs here, after the pass's job, never inside it.
    if (!brush_canvas_hooks.levels_update_rect && stroke->canvas && !copy->empty_batch) {
        // The refresh carries down only marked tiles: mark the level-0 tiles
        // the pass may have painted. A row without storage was never painted
        // (marking made it), so it is left without.
        TileGrid* g = stroke->layer->levels[0];
        const Rect& r = stroke->work_rect;
        const i32 top = std::max(g->top, r.top >> 5), bottom = std::min(g->bottom, (r.bottom + 31) >> 5);
        const i32 left = std::max(g->left, r.left >> 5), right = std::min(g->right, (r.right + 31) >> 5);
        for (i32 y = top; y < bottom; y++)
            if (tilegrid_row_present(g, y))
                for (i32 x = left; x < right; x++) g->flag_plane[y][x] |= TILE_CHANGED | TILE_LEVELS_DIRTY;
        // The refresh also rebuilds the layer's effect where the paint
        // changed it (a fringe also in the tiles it reaches beyond).
        layer_refresh_rect(stroke->canvas, stroke->layer, &stroke->work_rect);
    }
}

void brush_batch_finish_run(BrushStroke* stroke)
{
    // Without layer effects only worker 0 has work: no job for that.
    const u32 n = stroke->effect_bits ? pass_workers(stroke) : 1;
    run(stroke, n, finish_job, stroke);
}
