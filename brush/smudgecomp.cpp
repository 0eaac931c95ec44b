// Smudge per tile: the layer's pixels around a tile are read into the
// worker's buffers, smeared dab by dab with the batch's offsets (tinted by
// the colouring, or mixed with the carried image in carry mode), and the
// tile's part is staged in a fresh block that the pass installs afterwards.
#include "brush/engine.h"
#include "brush/pixelpen.h"
#include "brush/smudge.h"
#include "brush/tilepass.h"
#include "document/layer.h"
#include "document/tilegrid.h"
#include "foundation/job.h"
#include "pixel/pixel_format.h"

#include <algorithm>
#include <cstring>

namespace {

inline bool grid_has(const TileGrid* g, i32 col, i32 row)
{
    return g && col >= g->left && col < g->right && row >= g->top && row < g->bottom;
}

inline Rect moved(const Rect& r, i32 dx, i32 dy) { return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

// Offset of pixel (x, y) in a buffer over the work rectangle, in pixels.
inline ptrdiff_t at(const Rect& w, i32 x, i32 y) { return (ptrdiff_t)(y - w.top) * (w.right - w.left) + (x - w.left); }

// Copies rectangle r of src, read at r moved by (dx, dy), into dst at r.
void buf_copy(const Rect& w, const Rect& r, u16* dst, const u16* src, i32 dx, i32 dy, u32 nch)
{
    if (rect_is_empty(&r)) return;
    const size_t bytes = (size_t)(r.right - r.left) * nch * 2;
    for (i32 y = r.top; y < r.bottom; y++)
        std::memmove(dst + at(w, r.left, y) * nch, src + at(w, r.left + dx, y + dy) * nch, bytes);
}

// The dab's coverage over rect into the coverage buffer; 0 when it covers
// nothing there (in carry mode the coverage is rendered even then).
u32 dab_cover(const BrushStroke* stroke, SmudgeTileWork* tw, const Rect& rect, const DabNode* dab)
{
    const u32 c = (u32)dab_tile_classify(&rect, dab->centre_x, dab->centre_y, dab->set_d.r0, dab->set_d.outer);
    if (c == 0 && !stroke->smudge_texture) return 0;
    DabTileWork w{};
    w.left = tw->work.left;
    w.top = tw->work.top;
    w.right = tw->work.right;
    w.bottom = tw->work.bottom;
    w.coverage = tw->coverage;
    dab_cov_shaped_buf(&w, dab, &rect, dab->amount_now, DAB_FLAG_PROFILE);
    return c;
}

// Coverage x selection over rect: v = (2v x 2m) >> 16.
void apply_selection(SmudgeTileWork* tw, const Rect& rect, int sel_mode, u64 sel_value)
{
    if (!sel_mode) return;
    const i32 xs = rect.left & ~7, xe = (rect.right + 7) & ~7;
    for (i32 y = rect.top; y < rect.bottom; y++)
        for (i32 x = xs; x < xe; x++) {
            u16& v = tw->coverage[at(tw->work, x, y)];
            const u32 m = sel_mode == 1 ? tw->selection[at(tw->work, x, y)] : (u16)sel_value;
            v = (u16)(((u32)(2 * v) * (2 * m)) >> 16);
        }
}

// The coverage limited to the source rectangle (the part of the reach whose
// source lies on the canvas).
const u16* mask_clip_source(SmudgeTileWork* tw, const Rect& reach, const Rect& source)
{
    if (reach.left == source.left && reach.top == source.top && reach.right == source.right &&
        reach.bottom == source.bottom)
        return tw->coverage;
    const i32 xs = source.left & ~7, xe = (source.right + 7) & ~7;
    for (i32 y = source.top; y < source.bottom; y++)
        for (i32 x = xs; x < xe; x++) {
            const ptrdiff_t i = at(tw->work, x, y);
            tw->mask2[i] = x >= source.left && x < source.right ? tw->coverage[i] : 0;
        }
    return tw->mask2;
}

// What every composite does first for a tile: which dabs reach it, the
// layer's pixels over the work rectangle, the selection over it.
struct TileStart {
    Rect tile;
    int sel_mode; // 0 no selection clip, 1 the selection buffer, 2 a uniform value
    u64 sel_value;
};

bool tile_start(BrushStroke* stroke, StrokeCopy* copy, SmudgeTileWork* tw, i32 col, i32 row, TileStart* ts)
{
    ts->tile = {col * 32, row * 32, col * 32 + 32, row * 32 + 32};
    if (!smudge_tile_dabs(stroke, smudge_state(copy), tw, &ts->tile)) return false;
    const Rect& w = tw->work;
    const i32 width = w.right - w.left;
    const Rect& c = stroke->canvas_rect;
    const Rect valid = {c.left & ~31, c.top & ~31, (c.right + 31) & ~31, (c.bottom + 31) & ~31};
    const TileGrid* g = stroke->layer->levels[0];
    g->format->grid_read(g, 0, &valid, w.left, w.top, w.right, w.bottom, tw->pixels, width, 0, 0, 1);
    ts->sel_mode = 0;
    if (stroke->selection) {
        const TileGrid* sg = stroke->selection->levels[0];
        std::fill(tw->selection, tw->selection + (size_t)width * (size_t)(w.bottom - w.top), (u16)0);
        pf_mono16.grid_read(sg, 0, &stroke->canvas_rect, w.left, w.top, w.right, w.bottom, tw->selection, width, 0, 0,
                            1);
        ts->sel_mode = 1;
    }
    return true;
}

// Stages the tile's part of the pixel buffer in a fresh block and carries it
// into the layer's reduced levels.
void tile_stage(BrushStroke* stroke, SmudgeTileWork* tw, const TileStart& ts, i32 col, i32 row, u32 owner)
{
    const PixelFormat* pf = stroke->pixel_format;
    const u32 nch = pf->channels;
    u16* block = (u16*)tile_block_take(pf, owner);
    for (i32 y = 0; y < 32; y++)
        std::memcpy(block + (size_t)y * 32 * nch, tw->pixels + at(tw->work, ts.tile.left, ts.tile.top + y) * nch,
                    (size_t)32 * nch * 2);
    stroke->planes->cover[row][col] = (u64)(uintptr_t)block;
    const BrushCanvasHooks& h = brush_canvas_hooks;
    Rect r;
    if (h.levels_update_rect && rect_intersect(&r, &ts.tile, &stroke->work_rect))
        h.levels_update_rect(stroke->layer, &r, TILE_BLOCK, block, owner);
}

// Carried image: where dab 0 pulls from, out of the previous batch's matrix
// (the canvas where the matrix holds nothing).
void carry_load(const BrushStroke* stroke, SmudgeTileWork* tw, const SmudgeState* st)
{
    const Rect& w = tw->work;
    const u32 nch = stroke->pixel_format->channels;
    // Everything not carried is the canvas itself.
    std::memcpy(tw->carry, tw->pixels, (size_t)(w.right - w.left) * (w.bottom - w.top) * nch * 2);
    if (!tw->source_flag[0]) return;
    const PickupMatrix* m = st->previous;
    if (!m || !m->non_empty) return;
    const Rect s = moved(tw->source[0], st->offset[0][0], st->offset[0][1]);
    Rect r;
    if (!rect_intersect(&r, &s, &m->square)) return;
    const i32 ox = m->origin_col * 32, oy = m->origin_row * 32;
    const Rect bounds = {0, 0, m->columns * 32, m->row_count * 32};
    stroke->pixel_format->tiles_read((const void* const* const*)m->rows, &bounds, r.left - ox, r.top - oy,
                                     r.right - ox, r.bottom - oy, tw->carry, w.right - w.left, (i32)at(w, r.left, r.top),
                                     0);
}

void carry_shift(const BrushStroke* stroke, SmudgeTileWork* tw, const SmudgeState* st, i32 i)
{
    const Rect& w = tw->work;
    const u32 nch = stroke->pixel_format->channels;
    const Rect& reach = tw->reach[i];
    if (!tw->source_flag[i]) {
        buf_copy(w, reach, tw->carry, tw->pixels, 0, 0, nch);
        return;
    }
    const Rect& s = tw->source[i];
    const i32 dx = st->offset[i][0], dy = st->offset[i][1];
    if (st->keep[i])
        stroke->pixel_format->shift_rect(&w, &s, dx, dy, tw->carry);
    else
        buf_copy(w, s, tw->carry, tw->pixels, dx, dy, nch); // the carried image starts again from the canvas
    // The rest of the reach takes the canvas unshifted.
    buf_copy(w, {reach.left, reach.top, reach.right, s.top}, tw->carry, tw->pixels, 0, 0, nch);
    buf_copy(w, {reach.left, s.bottom, reach.right, reach.bottom}, tw->carry, tw->pixels, 0, 0, nch);
    buf_copy(w, {reach.left, s.top, s.left, s.bottom}, tw->carry, tw->pixels, 0, 0, nch);
    buf_copy(w, {s.right, s.top, reach.right, s.bottom}, tw->carry, tw->pixels, 0, 0, nch);
}

// The carried image under the batch's last dab goes into the current
// matrix's block of this tile.
void carry_store(const BrushStroke* stroke, SmudgeTileWork* tw, const SmudgeState* st, const Rect& tile)
{
    const PickupMatrix* m = st->current;
    if (!m || !m->non_empty) return;
    const i32 mc = (tile.left >> 5) - m->origin_col, mr = (tile.top >> 5) - m->origin_row;
    if (mc < 0 || mr < 0 || mc >= m->columns || mr >= m->row_count) return;
    Rect r;
    Rect sq_tile;
    if (!rect_intersect(&sq_tile, &m->square, &tile) || !rect_intersect(&r, &sq_tile, &tw->work)) return;
    const u32 nch = stroke->pixel_format->channels;
    u16* block = (u16*)m->rows[mr][mc];
    for (i32 y = r.top; y < r.bottom; y++)
        std::memcpy(block + ((size_t)(y & 31) * 32 + (r.left & 31)) * nch, tw->carry + at(tw->work, r.left, y) * nch,
                    (size_t)(r.right - r.left) * nch * 2);
}

template <bool Carry>
void composite(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work)
{
    StrokeWorkPlanes* p = stroke->planes;
    const Rect wr = stroke->work_rect;
    const i32 c0 = wr.left >> 5, c1 = (wr.right + 31) >> 5, r0 = wr.top >> 5, r1 = (wr.bottom + 31) >> 5;
    const TileGrid* g = stroke->layer->levels[0];
    const TileGrid* sel = stroke->selection ? stroke->selection->levels[0] : nullptr;
    const PixelFormat* pf = stroke->pixel_format;
    const bool locked = stroke->alpha_locked != 0;
    const PfSmudgeRect shift = locked ? pf->smudge_rect_keep_alpha : pf->smudge_rect;
    const PfTintRect tint = locked ? pf->tint_rect_keep_alpha : pf->tint_rect;
    const PfMixRect mix = locked ? pf->mix_rect_keep_alpha : pf->mix_rect;
    const SmudgeState* st = smudge_state(copy);
    SmudgeTileWork* tw = smudge_tile_work(work);
    const i32 n = (i32)workers;
    for (i32 row = job_stripe_first(n, (i32)worker, r0); row < r1; row += n) {
        const u32 owner = (u32)job_stripe_owner(n, row);
        for (i32 col = c0; col < c1; col++) {
            if (!grid_has(g, col, row)) continue;
            u8& flags = p->flags[row][col];
            const u32 f = flags & STROKE_COVER_MASK;
            flags = 0;
            if (!f) continue;
            if (sel && (!grid_has(sel, col, row) || !(sel->flag_plane[row][col] & TILE_STATE_MASK))) continue;
            TileStart ts;
            if (!tile_start(stroke, copy, tw, col, row, &ts)) continue;
            if (Carry) carry_load(stroke, tw, st);
            for (i32 i = 0; i < st->batch_count; i++) {
                if (!tw->reach_flag[i]) continue;
                const DabNode* d = st->batch[i];
                const Rect& reach = tw->reach[i];
                const Rect& source = tw->source[i];
                const i32 dx = st->offset[i][0], dy = st->offset[i][1];
                if (Carry) {
                    dab_cover(stroke, tw, reach, d);
                    apply_selection(tw, reach, ts.sel_mode, ts.sel_value);
                    carry_shift(stroke, tw, st, i);
                    mix(&tw->work, &reach, d->amount_deferred, tw->coverage, tw->carry, tw->pixels, d->edge_amount,
                        &copy->paint_pixel);
                } else if (d->edge_amount) {
                    if (!dab_cover(stroke, tw, reach, d)) continue;
                    apply_selection(tw, reach, ts.sel_mode, ts.sel_value);
                    if (tw->source_flag[i])
                        shift(&tw->work, &source, dx, dy, mask_clip_source(tw, reach, source), tw->pixels, tw->pixels);
                    tint(&tw->work, &reach, &copy->paint_pixel, d->edge_amount, tw->coverage, tw->pixels);
                } else if (tw->source_flag[i]) {
                    if (!dab_cover(stroke, tw, source, d)) continue;
                    apply_selection(tw, source, ts.sel_mode, ts.sel_value);
                    shift(&tw->work, &source, dx, dy, tw->coverage, tw->pixels, tw->pixels);
                }
            }
            if (Carry) carry_store(stroke, tw, st, ts.tile);
            tile_stage(stroke, tw, ts, col, row, owner);
        }
    }
}

} // namespace

bool smudge_tile_dabs(const BrushStroke* stroke, const SmudgeState* st, SmudgeTileWork* tw, const Rect* tile)
{
    std::memset(tw->reach_flag, 0, sizeof(tw->reach_flag));
    std::memset(tw->source_flag, 0, sizeof(tw->source_flag));
    Rect work = *tile;
    bool any = false;
    for (i32 i = st->batch_count - 1; i >= 0; i--) {
        const DabNode* d = st->batch[i];
        float c[2], r;
        Rect b, onc, reach;
        dab_snap_pixel(stroke, d->centre_x, d->centre_y, d->set_d.outer, c, &r, &b);
        if (!rect_intersect(&onc, &b, &stroke->canvas_rect) || !rect_intersect(&reach, &onc, tile)) continue;
        if (!dab_tile_classify(&reach, c[0], c[1], d->set_d.r0, r)) continue;
        any = true;
        tw->reach_flag[i] = 1;
        tw->reach[i] = reach;
        const i32 dx = st->offset[i][0], dy = st->offset[i][1];
        const Rect m = moved(reach, dx, dy);
        Rect s;
        if (rect_intersect(&s, &m, &stroke->canvas_rect)) {
            tw->source_flag[i] = 1;
            tw->source[i] = moved(s, -dx, -dy);
            rect_union(&work, &work, &s);
        }
    }
    work.left &= ~7;
    work.right = (work.right + 7) & ~7;
    tw->work = work;
    return any;
}

void smudge_tile_composite(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work)
{
    composite<false>(workers, worker, stroke, copy, work);
}

void smudge_tile_composite_carry(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy,
                                 BrushWorkRecord* work)
{
    composite<true>(workers, worker, stroke, copy, work);
}
