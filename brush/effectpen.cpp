// Effect Pen and the edge mode. Notation: K the pre-stroke pixels of a layer
// tile (its kept content), E the stroke's effect tile, blend(K, E) the
// stroke's blend kernel at full opacity, s the selection value.
#include "brush/effectpen.h"

#include "brush/dabcover.h"
#include "brush/engine.h"
#include "brush/tilepass.h"
#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/layer.h"
#include "document/tilegrid.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "pixel/pixel_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// One copy's edge cache of a canvas tile: per dab serial modulo 64 a state
// (0 not computed; 0x80 | the ring's class against the tile) and, for a
// partly covering ring, the ring rendered over the whole tile.
struct EdgeEntry {
    // Indexed by serial & 63, so dabs 5 and 69 share a slot. edge_cache_release must clear a slot
    // before a dab 64 serials later uses it, or that dab would be painted with the older dab's
    // ring.
    u8 status[64];
    // Owned by the entry. A block is here when the state has bit 0 set (class 1, state 0x81), and
    // the free loops go by that bit, not by the pointer.
    u16* tiles[64];
};
static_assert(sizeof(EdgeEntry) <= 2048, "an entry is one one-channel block");
static_assert(sizeof(EdgeEntry*) * STROKE_COPY_MAX <= 2048, "the array is one one-channel block");

inline void set_work_rect(BrushWorkRecord* w, const Rect& r)
{
    w->left = r.left;
    w->top = r.top;
    w->right = r.right;
    w->bottom = r.bottom;
}

// Maps a tile row to the worker index its blocks are freed under. A stroke with a worker count of
// 0 counts as having one worker.
inline u32 owner_of(const BrushStroke* s, i32 row) { return (u32)job_stripe_owner(s->workers ? (i32)s->workers : 1, row); }

// The cleared bytes matter to the edge cache: a null pointer means no entry yet and a state of 0
// means not computed. Callers need no null check, as a failed allocation aborts. bytes must fit in
// one block of pf.
void* zeroed_block(const PixelFormat& pf, u32 worker, size_t bytes)
{
    void* b = pf.tile_alloc(worker);
    if (!b) err_abort();
    std::memset(b, 0, bytes);
    return b;
}

// The tile area of a rectangle widened to whole 8-pixel groups: first index
// and width (the kernels' alignment).
struct Span {
    i32 index, width, rows;
};
// Expects a non-empty rectangle inside one tile. Left 37 and right 45 give x0 = 5 & ~7 = 0 and an
// end of (12 | 7) + 1 = 16, so width 16. The rows are not widened.
Span span_of(const Rect* r)
{
    // The end is taken from right - 1, so a right edge on the tile border, such as 64, gives
    // column 31 and end 32 instead of wrapping to 0.
    const i32 x0 = r->left & 31 & ~7, x1 = std::min((((r->right - 1) & 31) | 7) + 1, 32);
    return {(r->top & 31) * 32 + x0, x1 - x0, r->bottom - r->top};
}

// The kept (pre-stroke) content as a slot state for rect_from_slot: a block,
// else its value (0 for a tile that was empty). Without a kept copy the
// layer's own slot stands for it.
u32 kept_state(u32 layer_flags, const u64* kept, u64* value_out, const u64** slot_out)
{
    // Returns 1 when *slot_out leads to a slot holding a block address, 0 when it leads to a plain
    // value. In the second case it points at *value_out, which must outlive the use of the slot.
    if (kept && (layer_flags & TILE_KEPT_BLOCK)) {
        *slot_out = kept;
        return 1;
    }
    *value_out = kept && (layer_flags & TILE_KEPT_VALUE) ? *kept : 0;
    *slot_out = value_out;
    return 0;
}

// Whether the selection lets only part of the effect through here.
inline bool partial_selection(const BrushStroke* s, u32 sel_flags, u64 sel_value)
{
    if (!s->selection) return false;
    // A selection block counts as partial whatever its pixels hold. A solid value is partial below
    // 0x4000, which includes the 0 that the composite passes for tiles outside the selection grid,
    // so the effect is held back entirely there.
    return (sel_flags & TILE_STATE_MASK) == TILE_BLOCK || (u16)sel_value < 0x4000;
}

// Returns the mask kind for lerp_rect: 1 with a block address, 0 with the 16-bit selection value
// itself stored in the pointer. With kind 0 the pointer must not be dereferenced.
inline u32 selection_mask(u32 sel_flags, u64 sel_value, const void** mask)
{
    if ((sel_flags & TILE_STATE_MASK) == TILE_BLOCK) {
        *mask = (const void*)(uintptr_t)sel_value;
        return 1;
    }
    *mask = (const void*)(uintptr_t)(u16)sel_value;
    return 0;
}

} // namespace

// The larger of the mixing and edge amounts is rounded to a whole number and held to 0..32768:
// 12000.6 and 9000 give 12001, and 40000 gives 32768.
u32 copy_batch_amount(const StrokeCopy* c)
{
    const double a = std::max(c->largest_mix, c->largest_edge);
    return (u32)std::clamp(std::rint(a), 0.0, 32768.0);
}

void brush_masked_paint_amount(const Rect* rect, u32 cov_flags, const u64* cov_slot, void* dst, const void* colour,
                               u32)
{
    // The colour argument carries the StrokeCopy, not a pixel. The unnamed level argument is
    // ignored and the amount is worked out afresh from the copy.
    const StrokeCopy* c = (const StrokeCopy*)colour;
    c->stroke->second_paint(rect, cov_flags, cov_slot, dst, colour, copy_batch_amount(c));
}

// ---------------------------------------------------------------------------
// Effect paint

// Without a partial selection:  L = blend(K, E).
// With one:                     A = blend(K, E);  L = K + (A - K) s.
void effect_tile_paint(BrushStroke* stroke, BrushWorkRecord* work, const Rect* rect, void* layer_block,
                       const void* effect_tile, u32 layer_flags, const u64* kept, u32 sel_flags, u64 sel_value)
{
    const PixelFormat* pf = stroke->pixel_format;
    const Span sp = span_of(rect);
    u64 value = 0;
    const u64* src = nullptr;
    // src may point at the local value, so value has to stay in scope until the last
    // rect_from_slot below.
    const u32 state = kept_state(layer_flags, kept, &value, &src);
    // Without a kept copy the layer block is its own base: nothing to copy.
    const bool has_base = kept != nullptr;
    if (!partial_selection(stroke, sel_flags, sel_value)) {
        // Puts K back over the result of the previous batch before blending. Without this step E,
        // which already holds the earlier batches, would be blended on top of its own earlier
        // result.
        if (has_base) pf->rect_from_slot(layer_block, state, sp.width, sp.rows, sp.index, src);
        stroke->blend_kernel(layer_block, effect_tile, (u32)sp.width, (u32)sp.rows, (u32)sp.index, 0x4000);
        return;
    }
    // The partial case works in two scratch tiles, because the blend kernel overwrites its target
    // and the interpolation still needs the unblended K afterwards.
    void* a = work->buffer_b + BRUSH_B_TILE_A;
    void* b = work->buffer_b + BRUSH_B_TILE_B;
    if (has_base) {
        pf->rect_from_slot(a, state, sp.width, sp.rows, sp.index, src);
        pf->rect_from_slot(b, state, sp.width, sp.rows, sp.index, src);
    } else {
        // rect_from_slot wants the address of a slot, so the layer block's address is wrapped in a
        // local one, with state 1 for a block.
        const u64 own = (u64)(uintptr_t)layer_block;
        pf->rect_from_slot(a, 1, sp.width, sp.rows, sp.index, &own);
        pf->rect_from_slot(b, 1, sp.width, sp.rows, sp.index, &own);
    }
    stroke->blend_kernel(a, effect_tile, (u32)sp.width, (u32)sp.rows, (u32)sp.index, 0x4000);
    const void* mask;
    const u32 kind = selection_mask(sel_flags, sel_value, &mask);
    // b is the unblended base and a the blended tile. A selection value of 0 leaves the base in
    // the layer, 0x4000 gives the full blend, and 0x2000 lands halfway.
    pf->lerp_rect(layer_block, b, sp.width, sp.rows, sp.index, a, kind, mask, 0x4000);
}

// With from_block the source is a block of 16-bit values; otherwise it points at a 64-bit slot
// value whose low 16 bits fill the area. The buffer keeps the tile layout of 32 pixels a row, so
// the kernels can use the same index for it.
void effect_mask_expand(u32* buffer, const Rect* rect, bool from_block, const void* source, bool inverted)
{
    const Span sp = span_of(rect);
    const u16* block = from_block ? (const u16*)source : nullptr;
    const u16 solid = from_block ? 0 : (u16)*(const u64*)source;
    for (i32 y = 0; y < sp.rows; y++)
        for (i32 x = 0; x < sp.width; x++) {
            const i32 i = sp.index + y * 32 + x;
            u32 v = block ? block[i] : solid;
            // The value is capped before the subtraction, so one above 0x4000 becomes 0 instead of
            // wrapping round. 0x1000 becomes 0x3000.
            if (inverted) v = 0x4000 - std::min(v, 0x4000u);
            // The shift binds tighter than the or: the value stays in the low half and the full
            // alpha 0x4000 goes into the high half.
            buffer[i] = v | 0x4000u << 16;
        }
}

void effect_mask_store(u16* block, const Rect* rect, const u32* buffer, bool inverted)
{
    const Span sp = span_of(rect);
    for (i32 y = 0; y < sp.rows; y++)
        for (i32 x = 0; x < sp.width; x++) {
            const i32 i = sp.index + y * 32 + x;
            // Drops the alpha half. Inverting here undoes the inversion of effect_mask_expand, so
            // an unblended value up to 0x4000 comes back unchanged.
            u32 v = buffer[i] & 0xFFFF;
            if (inverted) v = 0x4000 - std::min(v, 0x4000u);
            block[i] = (u16)v;
        }
}

// One-channel targets blend in the two-channel format with full alpha:
// A = blend((K, 1), E), with a partial selection A = B + (A - B) s, B = (K, 1);
// the layer takes A's first channel.
void effect_tile_paint_mono(BrushStroke* stroke, BrushWorkRecord* work, const Rect* rect, void* layer_block,
                            const void* effect_tile, u32 layer_flags, const u64* kept, u32 sel_flags, u64 sel_value)
{
    const bool inv = stroke->layer_inverted != 0;
    const Span sp = span_of(rect);
    u32* a = (u32*)(work->buffer_b + BRUSH_B_TILE_A);
    u64 value = 0;
    // Three sources for K: the kept block, the kept value (0 if the tile was empty), or the layer
    // block itself when no kept slot exists. Each is copied into the scratch tile, so the layer
    // block is not written until the final store.
    if (kept && (layer_flags & TILE_KEPT_BLOCK)) {
        effect_mask_expand(a, rect, true, (const void*)(uintptr_t)*kept, inv);
    } else if (kept) {
        value = (layer_flags & TILE_KEPT_VALUE) ? *kept : 0;
        effect_mask_expand(a, rect, false, &value, inv);
    } else {
        effect_mask_expand(a, rect, true, layer_block, inv);
    }
    if (!partial_selection(stroke, sel_flags, sel_value)) {
        stroke->blend_kernel(a, effect_tile, (u32)sp.width, (u32)sp.rows, (u32)sp.index, 0x4000);
    } else {
        u32* b = (u32*)(work->buffer_b + BRUSH_B_TILE_B);
        // Saves the base before the kernel overwrites a. The copy goes row by row, since the span
        // covers just part of each 32-pixel row.
        for (i32 y = 0; y < sp.rows; y++)
            std::memcpy(b + sp.index + y * 32, a + sp.index + y * 32, (size_t)sp.width * 4);
        stroke->blend_kernel(a, effect_tile, (u32)sp.width, (u32)sp.rows, (u32)sp.index, 0x4000);
        const void* mask;
        const u32 kind = selection_mask(sel_flags, sel_value, &mask);
        // a is both the blended input and the output, and b supplies the unblended base.
        pf_dual16x2.lerp_rect(a, b, sp.width, sp.rows, sp.index, a, kind, mask, 0x4000);
    }
    effect_mask_store((u16*)layer_block, rect, a, inv);
}

// ---------------------------------------------------------------------------
// Composite

void effect_tile_composite(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work)
{
    Canvas* canvas = stroke->canvas;
    // The effect tiles live in the canvas's first level-0 block plane. Without that plane there is
    // nowhere to gather them, so the ordinary composite takes over.
    if (!canvas || !canvas->level0_blocks[0]) {
        brush_tile_composite(workers, worker, stroke, copy, work);
        return;
    }
    StrokeWorkPlanes* p = stroke->planes;
    const Rect wr = stroke->work_rect;
    TileGrid* g = stroke->layer->levels[0];
    const TileGrid* sel = stroke->selection ? stroke->selection->levels[0] : nullptr;
    const PixelFormat* pf = stroke->pixel_format ? stroke->pixel_format : g->format;
    const BrushCanvasHooks& h = brush_canvas_hooks;
    const i32 n = (i32)workers;
    const i32 c0 = wr.left >> 5, c1 = (wr.right + 31) >> 5, r1 = (wr.bottom + 31) >> 5;
    const u32 amount = copy_batch_amount(copy);
    // Steps by the worker count, so a worker stays on its own rows and the tile slots can be
    // changed without a lock.
    for (i32 row = job_stripe_first(n, (i32)worker, wr.top >> 5); row < r1; row += n) {
        const u32 owner = (u32)job_stripe_owner(n, row);
        for (i32 col = c0; col < c1; col++) {
            // The work rectangle may reach past the layer's grid. Those tiles have no slot to
            // paint into.
            if (col < g->left || col >= g->right || row < g->top || row >= g->bottom) continue;
            u8& flags = p->flags[row][col];
            u64& cover = p->cover[row][col];
            u64& deferred = p->deferred[row][col];
            u64* bin = &p->bins[row][col];
            u32 f = flags;
            // Bits 0-1 hold the coverage state and bits 2-3 the deferred state. With both clear
            // there is nothing to paint and just the bin hook runs.
            if (f & 0xF) {
                // The effect tile holds everything painted so far: deferred
                // coverage has no part here.
                if (((f >> 2) & 3) == COVER_OWN) stroke->cover_free(owner, (void*)(uintptr_t)deferred);
                deferred = 0;
                f &= ~0xFu;
                cover = 0;
                flags = (u8)f;
                Rect tile = {col * 32, row * 32, col * 32 + 32, row * 32 + 32};
                rect_intersect(&tile, &tile, &wr);
                // Gathers the batch's dabs into the coverage slot and returns the new state. If
                // the coverage bits come back 0, no effect tile is created and the layer tile
                // stays untouched.
                f = stroke->tile_paint(owner, &tile, stroke, copy, work, f, &flags, &cover, &deferred, bin);
                flags = (u8)f;
                if (f & 3) {
                    u64& eslot = canvas->level0_blocks[0][row][col];
                    // Created on the first covered batch and left in the slot, so later batches
                    // add to the same tile. The fallback clears 8192 bytes: 32 * 32 pixels of four
                    // 16-bit channels.
                    if (!eslot) {
                        void* b = pf_color16x4.tile_take(owner);
                        if (!b) b = zeroed_block(pf_color16x4, owner, 8192);
                        eslot = (u64)(uintptr_t)b;
                    }
                    void* effect = (void*)(uintptr_t)eslot;
                    const u32 cov_flags = (f & 3) == COVER_OWN ? MASKPAINT_COVERAGE_BLOCK : 0;
                    // Coverage goes into the effect tile here, not into the layer. The layer
                    // changes in effect_paint below, which reads this updated tile.
                    stroke->masked_paint(&tile, cov_flags, &cover, effect, copy, amount);
                    tilegrid_row_need(g, row);
                    u64* slot = &g->slot_plane[row][col];
                    u64* kept = g->kept_plane ? &g->kept_plane[row][col] : nullptr;
                    // Must precede the read of *slot below: the call gets the slot's address and
                    // may put another block there. It is also given the kept slot, from which
                    // effect_paint takes its base.
                    u32 lf = layer_tile_make_writable(slot, kept, g->flag_plane[row][col], pf, owner);
                    // With a levels hook the smaller levels are brought up to date right after the
                    // paint, so the tile need not be marked as dirty for them.
                    if (h.levels_update_rect) lf &= ~TILE_LEVELS_DIRTY;
                    g->flag_plane[row][col] = (u8)lf;
                    u32 sflags = 0;
                    u64 svalue = 0;
                    if (sel && col >= sel->left && col < sel->right && row >= sel->top && row < sel->bottom) {
                        sflags = sel->flag_plane[row][col];
                        svalue = sel->slot_plane[row][col];
                    }
                    stroke->effect_paint(stroke, work, &tile, (void*)(uintptr_t)*slot, effect, lf, kept, sflags,
                                         svalue);
                    if (h.levels_update_rect)
                        h.levels_update_rect(stroke->layer, &tile, lf, (void*)(uintptr_t)*slot, owner);
                    // The coverage is now part of the effect tile. Freeing it and clearing its
                    // state makes the next batch start from none, so it is not counted twice.
                    if ((f & 3) == COVER_OWN) stroke->cover_free(owner, (void*)(uintptr_t)cover);
                    cover = 0;
                    flags = (u8)(f & ~3u);
                    if (p->level0) p->level0[row][col] |= LEVEL_TILE_CHANGED;
                }
            }
            if (stroke->bin_free) stroke->bin_free(owner, bin);
        }
    }
}

// ---------------------------------------------------------------------------
// Edge mode

u32 dab_cover_own_tile_dual(BrushStroke*, StrokeCopy*, u32 worker, u32 flags, u64* slot)
{
    // The colour block holds both planes: coverage in the first 1024 values, edge in the next
    // 1024. A slot of 0x0000100000004000 fills them with 0x4000 and 0x1000.
    u16* block = (u16*)pf_color16x4.tile_alloc(worker);
    if (!block) err_abort();
    const u64 v = *slot;
    // The solid value is read out first, because the same slot then receives the block's address.
    cov_tile_fill(block, (u16)v);
    cov_tile_fill(block + 1024, (u16)(v >> 32));
    *slot = (u64)(uintptr_t)block;
    return (flags & ~3u) | COVER_OWN;
}

void dab_cover_free_tile_dual(u32 worker, void* block) { pf_color16x4.tile_free(worker, block); }

// Each ring dab r reaching the tile raises the edge plane w toward its edge
// amount a (1.0 = 0x4000) by its ring value t:  w = max(w, w + (a - w) t).
u32 dab_edge_pass(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work,
                  u32 cover_flags, u32 deferred_flags, u8* out, u64* cover_slot, u64* bin_slot)
{
    u32 now = cover_flags & 3;
    // Without coverage or ring dabs the pass ends here, leaving *out and the slots as they were.
    if (!now || !copy->ring_first) return now;
    const i32 col = tile->left >> 5, row = tile->top >> 5;
    // Rings are classified and rendered over the whole tile inside the canvas, not just this
    // batch's part, so that a later batch touching another part can use the same cached ring.
    Rect whole = {col * 32, row * 32, col * 32 + 32, row * 32 + 32};
    rect_intersect(&whole, &whole, &stroke->canvas_rect);
    // The kernels take their area from the work record, and the loop changes it for each ring. The
    // caller's rectangle is put back at the end.
    const Rect saved = {work->left, work->top, work->right, work->bottom};
    for (const DabNode* d = copy->ring_first; d; d = d->ring_next) {
        Rect r;
        if (!rect_intersect(&r, tile, &d->edge_bounds)) continue;
        if (!*bin_slot) *bin_slot = (u64)(uintptr_t)zeroed_block(pf_mono16, worker, sizeof(EdgeEntry*) * STROKE_COPY_MAX);
        EdgeEntry** arr = (EdgeEntry**)(uintptr_t)*bin_slot;
        // A reference into the array, so an entry allocated below is stored for later batches as
        // well.
        EdgeEntry*& e = arr[copy->index];
        if (!e) e = (EdgeEntry*)zeroed_block(pf_mono16, worker, sizeof(EdgeEntry));
        const i32 k = d->serial & 63;
        u8& st = e->status[k];
        // Computed, but of class 0: the ring does not touch this tile, so the dab is skipped
        // without classifying it again.
        if (st == 0x80) continue;
        if (st == 0) {
            const int cls = dab_cover_class(&whole, d->centre_x, d->centre_y, d->set_c.r0, d->set_c.outer);
            st = (u8)(0x80 | cls);
            if (!cls) continue;
            if (cls == 1) {
                u16* ring = (u16*)pf_mono16.tile_alloc(worker);
                if (!ring) err_abort();
                set_work_rect(work, whole);
                dab_cov_linear(work, d, ring);
                e->tiles[k] = ring;
            }
        }
        // Rendering may have set the work area to the whole tile. The raise has to be limited to
        // the part this dab shares with the batch's rectangle.
        set_work_rect(work, r);
        if (st & 1) {
            // A partial ring gives the edge plane differing values per pixel, which a solid slot
            // cannot hold, so the coverage becomes an owned two-plane block first.
            if (now != COVER_OWN) now = stroke->cover_own(stroke, copy, worker, now, cover_slot) & 3;
            dab_cov_raise_second(work, cover_slot, DAB_STATE_TILE, DAB_STATE_TILE, e->tiles[k], d->edge_amount);
        } else if (now == COVER_OWN) {
            dab_cov_raise_second(work, cover_slot, DAB_STATE_TILE, 0, work->coverage, d->edge_amount);
        } else {
            // A solid coverage stays solid: only its edge half rises.
            const i16 a = (i16)(d->edge_amount >> 1);
            // With a ring value of 1 over the whole tile the formula reduces to max(w, a). An
            // edge_amount of 0x6000 gives a = 0x3000, which replaces an edge of 0x1000 but leaves
            // one of 0x3800.
            const i16 edge = (i16)(u16)(*cover_slot >> 32);
            if (edge < a) *cover_slot = (*cover_slot & 0xFFFFFFFFull) | (u64)(u16)a << 32;
        }
    }
    set_work_rect(work, saved);
    *out = (u8)((*out & ~0xFu) | (deferred_flags & 3) << 2 | now);
    return now;
}

// Needed before the serials' slots are used again. The cache slots are changed without a lock, so
// no tile paint may be working on the same tiles meanwhile.
void edge_cache_release(BrushStroke* stroke, StrokeCopy* copy, const Rect* rect, const i32* serials, i32 count)
{
    StrokeWorkPlanes* p = stroke->planes;
    if (!p || count <= 0) return;
    const i32 c0 = rect->left > 31 ? rect->left >> 5 : 0, r0 = rect->top > 31 ? rect->top >> 5 : 0;
    // The far edge rounds up and is then held to the planes: right 33 gives (33 + 31) >> 5 = 2, so
    // columns 0 and 1 are visited.
    const i32 c1 = std::min((rect->right + 31) >> 5, p->tiles_x), r1 = std::min((rect->bottom + 31) >> 5, p->tiles_y);
    for (i32 row = r0; row < r1; row++) {
        const u32 owner = owner_of(stroke, row);
        for (i32 col = c0; col < c1; col++) {
            EdgeEntry** arr = (EdgeEntry**)(uintptr_t)p->bins[row][col];
            if (!arr || !arr[copy->index]) continue;
            EdgeEntry* e = arr[copy->index];
            for (i32 i = 0; i < count; i++) {
                const i32 k = serials[i] & 63;
                if (e->status[k] & 1) pf_mono16.tile_free(owner, e->tiles[k]);
                // State and pointer are cleared together, so the next dab with this index is
                // classified anew and the freed ring cannot be reached.
                e->status[k] = 0;
                e->tiles[k] = nullptr;
            }
            bool empty = true;
            // A state of 0x80 also counts as in use, so an entry that merely records misses is
            // kept until those serials are released too.
            for (u8 s : e->status) empty &= s == 0;
            if (empty) {
                pf_mono16.tile_free(owner, e);
                arr[copy->index] = nullptr;
            }
        }
    }
}

void edge_cache_free(BrushStroke* stroke, const Rect* rect)
{
    StrokeWorkPlanes* p = stroke->planes;
    if (!p) return;
    const i32 c0 = std::max(rect->left >> 5, 0), r0 = std::max(rect->top >> 5, 0);
    const i32 c1 = std::min((rect->right + 31) >> 5, p->tiles_x), r1 = std::min((rect->bottom + 31) >> 5, p->tiles_y);
    for (i32 row = r0; row < r1; row++) {
        const u32 owner = owner_of(stroke, row);
        for (i32 col = c0; col < c1; col++) {
            u64& slot = p->bins[row][col];
            EdgeEntry** arr = (EdgeEntry**)(uintptr_t)slot;
            if (!arr) continue;
            for (u32 i = 0; i < STROKE_COPY_MAX; i++) {
                EdgeEntry* e = arr[i];
                if (!e) continue;
                // Rings go before their entry and entries before the array, since each address is
                // read from the block that is freed next.
                for (i32 k = 0; k < 64; k++)
                    if (e->status[k] & 1) pf_mono16.tile_free(owner, e->tiles[k]);
                pf_mono16.tile_free(owner, e);
            }
            pf_mono16.tile_free(owner, arr);
            // With the slot cleared, a repeated call finds nothing to free, and a later edge pass
            // would build a new array.
            slot = 0;
        }
    }
}

// ---------------------------------------------------------------------------
// Set-up and release

void edge_mode_setup(BrushStroke* s)
{
    // The coverage hooks belong together: cover_own takes its two-plane blocks from the colour
    // pool, and cover_free has to return them to that same pool.
    s->edge_mode = 1;
    s->edge_pass = dab_edge_pass;
    s->edge_release = edge_cache_release;
    s->cover_own = dab_cover_own_tile_dual;
    s->cover_free = dab_cover_free_tile_dual;
}

void effect_pen_setup(BrushStroke* s)
{
    // Colour: the main colour over the sub colour; a transparent main colour
    // erases with white on an unlocked layer.
    auto pixel_of = [](const u16 c[4]) {
        return (u64)c[0] | (u64)c[1] << 16 | (u64)c[2] << 32 | (u64)c[3] << 48;
    };
    u64 paint, paint2;
    if (s->main_opaque) {
        paint = pixel_of(s->main_colour), paint2 = pixel_of(s->sub_colour);
    } else if (s->alpha_locked) {
        paint = paint2 = pixel_of(s->sub_colour);
    } else {
        // Has to happen before the blend kernel is looked up at the end, which goes by blend_mode.
        s->blend_mode = BLEND_ERASE;
        paint = paint2 = 0x4000400040004000ull;
    }
    s->paint_colour = paint;
    s->paint_colour2 = paint2;
    // A mask target paints in the two-channel format that effect_tile_paint_mono blends in, so its
    // pixel and kernels come from that format and not from the layer's own.
    const PixelFormat* F = s->target_is_mask ? &pf_dual16x2 : s->pixel_format;
    u64 pixel = paint;
    if (F->channels == 2) {
        u32 dual = 0;
        pf_dual16x2.from_color16x4(&dual, &paint, 1);
        pixel = dual;
    } else if (F->channels == 1) {
        // A one-channel format keeps just the fourth channel, which pixel_of packed into bits
        // 48-63.
        pixel = paint >> 48;
    }
    s->paint_pixel = s->paint_pixel_copy = pixel;
    StrokeCopy* c0 = s->copies[0];
    // The first copy must already exist. It starts with the same converted pixel as the stroke.
    c0->paint_pixel = c0->base_colour = c0->carried_colour = pixel;

    const bool edges = s->form_category == FORM_ROUND || s->form_category == FORM_BLOT;
    if (edges) edge_mode_setup(s);
    // Must match the coverage layout: the plane variant goes with the two-plane tiles that
    // edge_mode_setup installs, the other with plain coverage.
    s->masked_paint = edges ? F->maskpaint_color_alpha_floor_plane : F->maskpaint_color_alpha_floor;
    s->tile_pass = brush_tile_pass;
    s->tile_composite = effect_tile_composite;
    s->effect_paint = s->target_is_mask ? effect_tile_paint_mono : effect_tile_paint;
    // A mode beyond the table is held to its last entry, so the kernel lookup stays within bounds.
    const u32 mode = std::min<u32>(s->blend_mode, BLEND_MODE_COUNT - 1);
    s->blend_kernel = s->alpha_locked ? F->blend_atop[mode] : F->blend_over[mode];
}

void effect_stroke_release(BrushStroke* s)
{
    if (!s->canvas) return;
    const Rect all = s->canvas_rect;
    // The two resources are tested separately by their hooks, because a stroke can use the edge
    // mode without this composite, or the composite without edges. The hooks must therefore still
    // be in place when the stroke is released.
    if (s->tile_composite == effect_tile_composite) work_tiles_free(s, &all);
    if (s->edge_mode && s->edge_release == edge_cache_release) edge_cache_free(s, &all);
}
