// Smudge per tile: the layer's pixels around a tile are read into the
// worker's buffers, smeared dab by dab with the batch's offsets (tinted by
// the colouring, or mixed with the carried image in carry mode), and the
// tile's part is staged in a fresh block that the pass installs afterwards.
#include "brush/batch.h"
#include "brush/bristlepath.h"
#include "brush/dabcover.h"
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

// A null grid counts as holding no tiles, and right and bottom lie one past the last tile.
// smudge_composite_selected relies on this test before it indexes flag_plane, since a selection's
// grid need not cover the tile.
inline bool grid_has(const TileGrid* g, i32 col, i32 row)
{
    return g && col >= g->left && col < g->right && row >= g->top && row < g->bottom;
}

// Offset of pixel (x, y) in a buffer over the work rectangle, in pixels.
inline ptrdiff_t at(const Rect& w, i32 x, i32 y) { return (ptrdiff_t)(y - w.top) * (w.right - w.left) + (x - w.left); }

// Copies rectangle r of src, read at r moved by (dx, dy), into dst at r.
void buf_copy(const Rect& w, const Rect& r, u16* dst, const u16* src, i32 dx, i32 dy, u32 nch)
{
    // An empty rectangle must stop here: a negative width would turn into a huge size_t below.
    // smudge_carry_shift counts on this, as it passes border strips without testing them.
    if (rect_is_empty(&r)) return;
    const size_t bytes = (size_t)(r.right - r.left) * nch * 2;
    for (i32 y = r.top; y < r.bottom; y++)
        std::memmove(dst + at(w, r.left, y) * nch, src + at(w, r.left + dx, y + dy) * nch, bytes);
}

// The coverage kernels' view of the work rectangle's buffers.
DabTileWork cover_view(const BrushWorkRecord* work, const SmudgeTileWork* tw)
{
    DabTileWork w{};
    w.left = tw->work.left;
    w.top = tw->work.top;
    w.right = tw->work.right;
    w.bottom = tw->work.bottom;
    w.coverage = tw->coverage;
    w.texture = work->texture; // blot-map bytes
    w.mask = work->mask;       // brush-texture bytes
    return w;
}

// A dab's round edge profile times the amount (0x8000 = 1.0) over the
// rectangle; the same for a bristle point's disc; a blot-map dab's coverage
// from the blot bytes times the amount.
void dab_profile_amount(DabTileWork* w, const DabParams* dab, const Rect& rect, u32 amount)
{
    dab_cov_shaped_buf(w, dab, &rect, amount, DAB_FLAG_PROFILE);
}
void point_profile_amount(DabTileWork* w, const PointEntry* e, const Rect& rect, u32 amount)
{
    // Recasting the point as a dab lets bristles share the round-dab kernel, so both get the same
    // edge profile.
    const DabParams p = bristle_point_dab(e);
    dab_cov_shaped_buf(w, &p, &rect, amount, DAB_FLAG_PROFILE);
}
void dab_blot_cover(const BrushStroke* stroke, DabTileWork* w, const DabParams* dab, const Rect& rect, u32 amount)
{
    dab_cov_textured_scaled_buf(&stroke->blot_factors, w, dab, &rect, amount);
}

// Coverage - (1 - texture) x the texture amount (8.8).
inline void texture_lower(const BrushStroke* stroke, DabTileWork* w, const Rect& rect, u32 amount)
{
    // The gain is capped at 0xFFFF, which in 8.8 is just under 256 times. Without a brush texture
    // the mask bytes are not filled for the tile, so the coverage is left as it is.
    if (stroke->has_texture) coverage_texture_sub(w, &rect, std::min<u32>(amount, 0xFFFF));
}

} // namespace

// ---------------------------------------------------------------------------
// Coverage

u32 smudge_dab_cover(const BrushStroke* stroke, BrushWorkRecord* work, SmudgeTileWork* tw, const Rect& rect,
                     const DabNode* dab)
{
    // A class of 0 ends the work before any buffer is written, unless smudge_texture asks for the
    // coverage all the same. The texture is taken off last, since it lowers values the profile has
    // already put there.
    const u32 c = (u32)dab_cover_class(&rect, dab->centre_x, dab->centre_y, dab->set_d.r0, dab->set_d.outer);
    if (c == 0 && !stroke->smudge_texture) return 0;
    DabTileWork w = cover_view(work, tw);
    dab_profile_amount(&w, dab, rect, dab->amount_now);
    texture_lower(stroke, &w, rect, dab->mask_gain);
    return c;
}

u32 smudge_dab_cover_blot(const BrushStroke* stroke, BrushWorkRecord* work, SmudgeTileWork* tw, const Rect& rect,
                          const DabNode* dab)
{
    const u32 c = (u32)dab_cover_class(&rect, dab->centre_x, dab->centre_y, dab->set_d.r0, dab->set_d.outer);
    if (c == 0 && !stroke->smudge_texture) return 0;
    // The cone cut by the blot map, as the blot tile paint cuts it, times
    // the dab's amount now.
    DabTileWork w = cover_view(work, tw);
    dab_blot_cover(stroke, &w, dab, rect, dab->amount_now);
    texture_lower(stroke, &w, rect, dab->mask_gain);
    return 1;
}

u32 smudge_bristle_point_cover(const BrushStroke* stroke, BrushWorkRecord* work, SmudgeTileWork* tw,
                               const Rect& rect, const PointEntry* e)
{
    // Radii, amount and texture gain come from the point itself, so two points can differ in size
    // and strength.
    const float inner = e->bristle.inner, outer = e->radius;
    if (!dab_cover_class(&rect, e->x, e->y, inner, outer) && !stroke->smudge_texture) return 0;
    DabTileWork w = cover_view(work, tw);
    point_profile_amount(&w, e, rect, e->bristle.amount_now);
    texture_lower(stroke, &w, rect, e->bristle.texture);
    return 1;
}

// ---------------------------------------------------------------------------
// Shared tile steps

void smudge_apply_selection(SmudgeTileWork* tw, const Rect& rect)
{
    // With clip at 0 smudge_tile_read has not filled the selection buffer, so it may still hold
    // another tile's values and must not be read.
    if (!tw->clip) return;
    // Widened to whole 8-pixel columns: 37 to 70 is walked as 32 to 72. This stays inside the
    // buffer because smudge_tile_dabs aligns the work rectangle's left and right the same way.
    const i32 xs = rect.left & ~7, xe = (rect.right + 7) & ~7;
    for (i32 y = rect.top; y < rect.bottom; y++)
        for (i32 x = xs; x < xe; x++) {
            const ptrdiff_t i = at(tw->work, x, y);
            u16& v = tw->coverage[i];
            // Both factors have 0x4000 as 1.0, and doubling each lets the product drop exactly 16
            // bits: 0x4000 by 0x2000 becomes 0x8000 x 0x4000 = 0x20000000, whose high half is
            // 0x2000.
            v = (u16)(((u32)(2 * v) * (2 * (u32)tw->selection[i])) >> 16);
        }
}

const u16* smudge_mask_clip_source(SmudgeTileWork* tw, const Rect& reach, const Rect& source)
{
    // When the moved reach lies wholly on the canvas, source equals reach and the coverage serves
    // as it is, without a copy.
    if (reach.left == source.left && reach.top == source.top && reach.right == source.right &&
        reach.bottom == source.bottom)
        return tw->coverage;
    const i32 xs = source.left & ~7, xe = (source.right + 7) & ~7;
    for (i32 y = source.top; y < source.bottom; y++)
        for (i32 x = xs; x < xe; x++) {
            const ptrdiff_t i = at(tw->work, x, y);
            // The coverage was built for the wider reach, so it can be non-zero beside the source,
            // and the shift would smear there too. With source.left = 35, columns 32 to 34 are
            // zeroed. The coverage itself stays whole, as the tint still needs it over the full
            // reach.
            tw->mask2[i] = x >= source.left && x < source.right ? tw->coverage[i] : 0;
        }
    return tw->mask2;
}

SmudgeComposite smudge_composite_begin(const BrushStroke* stroke, BrushWorkRecord* work)
{
    const Rect wr = stroke->work_rect;
    const PixelFormat* pf = stroke->pixel_format;
    const bool locked = stroke->alpha_locked != 0;
    SmudgeComposite sc;
    sc.planes = stroke->planes;
    // Tile ranges are half-open, rounded down at the start and up at the end: a work rectangle
    // from 40 to 100 gives c0 = 1 and c1 = 4, so columns 1 to 3.
    sc.c0 = wr.left >> 5;
    sc.c1 = (wr.right + 31) >> 5;
    sc.r0 = wr.top >> 5;
    sc.r1 = (wr.bottom + 31) >> 5;
    sc.grid = stroke->layer->levels[0];
    sc.selection = stroke->selection ? stroke->selection->levels[0] : nullptr;
    // With alpha locked, all three kernels are the variants that keep the alpha. Choosing them
    // once here means the tiles of a pass cannot mix the two sorts.
    sc.shift_kernel = locked ? pf->smudge_rect_keep_alpha : pf->smudge_rect;
    sc.tint_kernel = locked ? pf->tint_rect_keep_alpha : pf->tint_rect;
    sc.carry_mix_kernel = locked ? pf->mix_rect_keep_alpha : pf->mix_rect;
    sc.tw = smudge_tile_work(work);
    return sc;
}

bool smudge_composite_on_grid(const SmudgeComposite& sc, i32 col, i32 row) { return grid_has(sc.grid, col, row); }

bool smudge_composite_selected(const SmudgeComposite& sc, i32 col, i32 row)
{
    const TileGrid* s = sc.selection;
    // Without a selection all tiles pass. With one, a tile outside its grid or without state bits
    // counts as unselected, and composite_tile drops it before reading any pixels.
    return !s || (grid_has(s, col, row) && (s->flag_plane[row][col] & TILE_STATE_MASK));
}

bool smudge_tile_read(BrushStroke* stroke, BrushWorkRecord* work, SmudgeTileWork* tw)
{
    const Rect& w = tw->work;
    const i32 width = w.right - w.left;
    const Rect& c = stroke->canvas_rect;
    // Rounded outward to whole 32-pixel tiles, so a canvas from 0 to 100 gives 0 to 128. The
    // selection below is held to the exact canvas instead.
    const Rect valid = {c.left & ~31, c.top & ~31, (c.right + 31) & ~31, (c.bottom + 31) & ~31};
    const TileGrid* g = stroke->layer->levels[0];
    g->format->grid_read(g, 0, &valid, w.left, w.top, w.right, w.bottom, tw->pixels, width, 0, 0, 1);
    tw->clip = 0;
    if (stroke->selection) {
        const TileGrid* sg = stroke->selection->levels[0];
        // Zeroed first, so that a pixel the read leaves untouched counts as unselected and does
        // not keep the value of the tile before.
        std::fill(tw->selection, tw->selection + (size_t)width * (size_t)(w.bottom - w.top), (u16)0);
        pf_mono16.grid_read(sg, 0, &stroke->canvas_rect, w.left, w.top, w.right, w.bottom, tw->selection, width, 0,
                            0, 1);
        tw->clip = 1;
    }
    // Fills the blot and texture bytes that cover_view points the kernels at, so both fills must
    // come before the tile's first coverage.
    if (stroke->form_category == FORM_BLOT) dab_paper_fill_rect(stroke, work, &w);
    if (stroke->has_texture) dab_texture_fill_rect(stroke, work, &w);
    return tw->clip != 0;
}

void smudge_tile_stage(BrushStroke* stroke, const SmudgeTileWork* tw, const u16* pixels, const Rect& tile, i32 col,
                       i32 row, u32 owner)
{
    const PixelFormat* pf = stroke->pixel_format;
    const u32 nch = pf->channels;
    // The block is packed 32 pixels wide while the source rows are as wide as the work rectangle,
    // hence the copy row by row. The tile must lie wholly inside tw->work, which smudge_tile_dabs
    // ensures by starting from it.
    u16* block = (u16*)tile_block_take(pf, owner);
    for (i32 y = 0; y < 32; y++)
        std::memcpy(block + (size_t)y * 32 * nch, pixels + at(tw->work, tile.left, tile.top + y) * nch,
                    (size_t)32 * nch * 2);
    stroke->planes->cover[row][col] = (u64)(uintptr_t)block;
    // Marked as an own block, so that a pass that aborts before the install
    // gives it back with the planes.
    stroke->planes->flags[row][col] = COVER_OWN;
    const BrushCanvasHooks& h = brush_canvas_hooks;
    Rect r;
    // The hook is optional and is told just the part of the tile inside the stroke's work
    // rectangle. It gets the staged block, because the layer does not have the new pixels yet.
    if (h.levels_update_rect && rect_intersect(&r, &tile, &stroke->work_rect))
        h.levels_update_rect(stroke->layer, &r, TILE_BLOCK, block, owner);
}

// ---------------------------------------------------------------------------
// Carry

void smudge_carry_load(const BrushStroke* stroke, const SmudgeTileWork* tw, const SmudgeCarry& c, const Rect& tile)
{
    // The carry is built in two layers: the canvas wherever it may be read, then over it what the
    // previous batch left in its matrix. The order matters, as the matrix may cover just part of
    // the first dab's source.
    const Rect& w = tw->work;
    const u32 nch = stroke->pixel_format->channels;
    // Everything not carried is the canvas itself, wherever the dabs' steps
    // read the carry: their reaches, their sources and the part the store
    // keeps (in whole 8-pixel columns, as the kernels walk them).
    Rect u = {0, 0, 0, 0};
    u8 any = 0;
    auto add = [&](const Rect& r) {
        if (rect_is_empty(&r)) return;
        // The first rectangle replaces the zero one instead of being joined to it, so the canvas
        // origin cannot slip into the union.
        if (!any) u = r;
        else rect_union(&u, &u, &r);
        any = 1;
    };
    for (i32 i = 0; i < c.count; i++) {
        if (!c.reach_flag[i]) continue;
        add(c.reach[i]);
        // A source is kept at the place it is written to. Moved by the offset it is the place it
        // is read from, and that has to be loaded too.
        if (c.source_flag[i]) add(smudge_moved(c.source[i], c.offset[i][0], c.offset[i][1]));
    }
    Rect kept;
    if (c.current && c.current->non_empty && rect_intersect(&kept, &c.current->square, &tile)) add(kept);
    if (!any) return;
    u.left &= ~7;
    u.right = (u.right + 7) & ~7;
    if (!rect_intersect(&u, &u, &w)) return;
    buf_copy(w, u, c.carry, tw->pixels, 0, 0, nch);
    // The old matrix matters for the batch's first dab alone: later dabs take the carry as the
    // shifts before them left it.
    if (!c.count || !c.source_flag[0]) return;
    const PickupMatrix* m = c.previous;
    if (!m || !m->non_empty) return;
    const Rect s = smudge_moved(c.source[0], c.offset[0][0], c.offset[0][1]);
    // Only what the matrix holds: its square, within its blocks.
    const i32 ox = m->origin_col * 32, oy = m->origin_row * 32;
    // In canvas pixels: origin_col 3 and end_col 5 hold columns 96 to 159. Reading outside would
    // index past the matrix's rows.
    const Rect held = {ox, oy, m->end_col * 32, m->end_row * 32};
    Rect r, q;
    if (!rect_intersect(&q, &s, &m->square) || !rect_intersect(&r, &q, &held)) return;
    const Rect bounds = {0, 0, m->columns * 32, m->row_count * 32};
    // The matrix is addressed from its own corner, so with origin_col 3 canvas column 100 is read
    // at 4. The target is an offset into the work buffer, and fits because smudge_dab_reach joined
    // the moved source to the work rectangle.
    stroke->pixel_format->tiles_read((const void* const* const*)m->rows, &bounds, r.left - ox, r.top - oy,
                                     r.right - ox, r.bottom - oy, c.carry, w.right - w.left, (i32)at(w, r.left, r.top),
                                     0);
}

void smudge_carry_shift(const BrushStroke* stroke, const SmudgeTileWork* tw, const SmudgeCarry& c, i32 i)
{
    const Rect& w = tw->work;
    const u32 nch = stroke->pixel_format->channels;
    const Rect& reach = c.reach[i];
    // No source means the moved reach misses the canvas altogether, so nothing can be carried in
    // and the reach starts again from the canvas.
    if (!c.source_flag[i]) {
        buf_copy(w, reach, c.carry, tw->pixels, 0, 0, nch);
        return;
    }
    const Rect& s = c.source[i];
    const i32 dx = c.offset[i][0], dy = c.offset[i][1];
    const PfShiftRect carry_shift_kernel = stroke->pixel_format->shift_rect;
    // The shift works within the one carry buffer, so it must run before the strips below are
    // refilled: they may lie where it still has to read old carried pixels.
    if (c.keep[i])
        carry_shift_kernel(&w, &s, dx, dy, c.carry);
    else
        buf_copy(w, s, c.carry, tw->pixels, dx, dy, nch); // the carried image starts again from the canvas
    // The rest of the reach takes the canvas unshifted.
    buf_copy(w, {reach.left, reach.top, reach.right, s.top}, c.carry, tw->pixels, 0, 0, nch);
    // The strips above and below span the full reach, those at the sides just the source's rows,
    // so none overlap. With a reach of 0 to 20 both ways and a source from column 5 on, the left
    // strip 0 to 5 is the one that is not empty.
    buf_copy(w, {reach.left, s.bottom, reach.right, reach.bottom}, c.carry, tw->pixels, 0, 0, nch);
    buf_copy(w, {reach.left, s.top, s.left, s.bottom}, c.carry, tw->pixels, 0, 0, nch);
    buf_copy(w, {s.right, s.top, reach.right, s.bottom}, c.carry, tw->pixels, 0, 0, nch);
}

void smudge_carry_store(const BrushStroke* stroke, const SmudgeTileWork* tw, const SmudgeCarry& c, const Rect& tile)
{
    PickupMatrix* m = c.current;
    if (!m || !m->non_empty) return;
    // Position of this tile's block in the matrix; a tile outside the matrix has no block to write
    // to.
    const i32 mc = (tile.left >> 5) - m->origin_col, mr = (tile.top >> 5) - m->origin_row;
    if (mc < 0 || mr < 0 || mc >= m->columns || mr >= m->row_count) return;
    Rect r;
    Rect sq_tile;
    if (!rect_intersect(&sq_tile, &m->square, &tile) || !rect_intersect(&r, &sq_tile, &tw->work)) return;
    const u32 nch = stroke->pixel_format->channels;
    u16* block = (u16*)m->rows[mr][mc];
    // r lies within one tile, so masking with 31 gives the place in its block: canvas column 70
    // goes to column 6. A tile writes to its own block alone, so workers on different rows do not
    // meet here.
    for (i32 y = r.top; y < r.bottom; y++)
        std::memcpy(block + ((size_t)(y & 31) * 32 + (r.left & 31)) * nch, c.carry + at(tw->work, r.left, y) * nch,
                    (size_t)(r.right - r.left) * nch * 2);
}

// ---------------------------------------------------------------------------
// Plain and blot-map composites

namespace {

// One tile: the layer's pixels around it smeared dab by dab and staged for
// the install. Blocks come from the owner's pool; the buffers are the
// work record's.
template <bool Carry>
void composite_tile(BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work, const SmudgeComposite& sc, i32 col,
                    i32 row, u32 owner)
{
    const PfSmudgeRect shift_kernel = sc.shift_kernel;
    const PfTintRect tint_kernel = sc.tint_kernel;
    const PfMixRect carry_mix_kernel = sc.carry_mix_kernel;
    const auto smudge_hook = stroke->form_category == FORM_BLOT ? smudge_dab_cover_blot : smudge_dab_cover;
    SmudgeState* st = smudge_state(copy);
    SmudgeTileWork* tw = sc.tw;
    const SmudgeCarry carry = {tw->reach, tw->source,  tw->reach_flag, tw->source_flag, st->offset,
                               st->keep,  st->batch_count, st->previous, st->current,    tw->carry};
    if (!smudge_composite_on_grid(sc, col, row)) return;
    u8& flags = sc.planes->flags[row][col];
    const u32 f = flags & STROKE_COVER_MASK;
    // Cleared before the early returns below. smudge_tile_stage sets COVER_OWN again once there is
    // a block, so a tile given up on ends with no flags and not with a mark that has no block
    // behind it.
    flags = 0;
    if (!f) return;
    if (!smudge_composite_selected(sc, col, row)) return;
    const Rect tile = {col * 32, row * 32, col * 32 + 32, row * 32 + 32};
    if (!smudge_tile_dabs(stroke, st, tw, &tile)) return;
    // Needs the work rectangle that smudge_tile_dabs has just set for this tile.
    smudge_tile_read(stroke, work, tw);
    if (Carry) smudge_carry_load(stroke, tw, carry, tile);
    // Dabs run in batch order and write back into the same pixels, so a later dab smears what an
    // earlier one has already moved.
    for (i32 i = 0; i < st->batch_count; i++) {
        if (!tw->reach_flag[i]) continue;
        const DabNode* d = st->batch[i];
        const Rect& reach = tw->reach[i];
        const Rect& source = tw->source[i];
        const i32 dx = st->offset[i][0], dy = st->offset[i][1];
        if (Carry) {
            smudge_hook(stroke, work, tw, reach, d);
            smudge_apply_selection(tw, reach);
            // The carry moves on before it is mixed, so the pixels receive what was brought to
            // this spot. The whole reach is mixed, because the shift puts canvas pixels wherever
            // there is no source.
            smudge_carry_shift(stroke, tw, carry, i);
            carry_mix_kernel(&tw->work, &reach, d->amount_deferred, tw->coverage, tw->carry, tw->pixels,
                             d->edge_amount, &copy->paint_pixel);
        } else if (d->edge_amount) {
            // A tint needs coverage over the whole reach, as colour also lands where no pixels can
            // be pulled in. The shift comes first, so that the colour goes on top of the moved
            // pixels.
            if (!smudge_hook(stroke, work, tw, reach, d)) continue;
            smudge_apply_selection(tw, reach);
            if (tw->source_flag[i])
                shift_kernel(&tw->work, &source, dx, dy, smudge_mask_clip_source(tw, reach, source), tw->pixels,
                             tw->pixels);
            tint_kernel(&tw->work, &reach, &copy->paint_pixel, d->edge_amount, tw->coverage, tw->pixels);
        } else if (tw->source_flag[i]) {
            // Without a tint, the parts of the reach that have no source cannot change, so
            // coverage is built for the source alone and needs no second mask.
            if (!smudge_hook(stroke, work, tw, source, d)) continue;
            smudge_apply_selection(tw, source);
            shift_kernel(&tw->work, &source, dx, dy, tw->coverage, tw->pixels, tw->pixels);
        }
    }
    // Must follow the last shift, since the next batch goes on from the carry as this one leaves
    // it.
    if (Carry) smudge_carry_store(stroke, tw, carry, tile);
    smudge_tile_stage(stroke, tw, tw->pixels, tile, col, row, owner);
}

template <bool Carry>
void composite(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work)
{
    const SmudgeComposite sc = smudge_composite_begin(stroke, work);
    const i32 n = (i32)workers;
    // Rows are dealt out in strides of the worker count: with 4 workers, one of them takes every
    // fourth tile row. A row stays with one worker, whose buffers serve its tiles in turn.
    for (i32 row = job_stripe_first(n, (i32)worker, sc.r0); row < sc.r1; row += n) {
        const u32 owner = (u32)job_stripe_owner(n, row);
        for (i32 col = sc.c0; col < sc.c1; col++) composite_tile<Carry>(stroke, copy, work, sc, col, row, owner);
    }
}

} // namespace

bool smudge_dab_reach(const BrushStroke* stroke, float x, float y, float outer, float inner, const i32 offset[2],
                      const Rect& tile, Rect* reach, u8* source_flag, Rect* source, Rect* work)
{
    float c[2], r;
    Rect box, onc, on;
    dab_snap_pixel(stroke, x, y, outer, c, &r, &box);
    // Clipped to the canvas before the tile, so a dab that hangs over the canvas edge is handled
    // for its visible part alone.
    if (!rect_intersect(&onc, &box, &stroke->canvas_rect) || !rect_intersect(&on, &onc, &tile)) return false;
    if (!dab_cover_class(&on, c[0], c[1], inner, r)) return false;
    *reach = on;
    const i32 dx = offset[0], dy = offset[1];
    const Rect m = smudge_moved(on, dx, dy);
    Rect s;
    // Finds which pixels of the reach have something to pull in. With a reach of 0 to 10, dx = -4
    // and the canvas starting at 0, the moved reach is -4 to 6, clipped 0 to 6, and moved back 4
    // to 10. If nothing is left, source_flag is not written, so the caller must have cleared it.
    if (rect_intersect(&s, &m, &stroke->canvas_rect)) {
        *source_flag = 1;
        *source = smudge_moved(s, -dx, -dy);
        // The work rectangle grows to hold the pixels read as well as those written, or the shift
        // would read outside the buffer.
        rect_union(work, work, &s);
    }
    return true;
}

bool smudge_tile_dabs(const BrushStroke* stroke, const SmudgeState* st, SmudgeTileWork* tw, const Rect* tile)
{
    std::memset(tw->reach_flag, 0, sizeof(tw->reach_flag));
    std::memset(tw->source_flag, 0, sizeof(tw->source_flag));
    // Starts from the full tile, since the whole tile is staged even if the dabs touch a corner of
    // it.
    Rect work = *tile;
    bool any = false;
    // The order is free here: the loop just fills slots and joins rectangles. The flags were
    // cleared above because smudge_dab_reach sets them but never resets them.
    for (i32 i = st->batch_count - 1; i >= 0; i--) {
        const DabNode* d = st->batch[i];
        if (!smudge_dab_reach(stroke, d->centre_x, d->centre_y, d->set_d.outer, d->set_d.r0, st->offset[i], *tile,
                              &tw->reach[i], &tw->source_flag[i], &tw->source[i], &work))
            continue;
        any = true;
        tw->reach_flag[i] = 1;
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

// Also serves as the mark of carry mode: smudge_tile_composite_at compares stroke->tile_composite
// with this function to choose its template.
void smudge_tile_composite_carry(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy,
                                 BrushWorkRecord* work)
{
    composite<true>(workers, worker, stroke, copy, work);
}

void smudge_tile_composite_at(BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work, i32 col, i32 row,
                              u32 owner)
{
    // Does a single tile with the same steps as the striped pass. The caller picks the owner here,
    // as no stripe is worked out from the row.
    const SmudgeComposite sc = smudge_composite_begin(stroke, work);
    if (stroke->tile_composite == smudge_tile_composite_carry)
        composite_tile<true>(stroke, copy, work, sc, col, row, owner);
    else
        composite_tile<false>(stroke, copy, work, sc, col, row, owner);
}
