// Tile paint hooks of round and blot-map dabs: each dab of the batch that
// reaches the tile is rendered into the worker's coverage buffer (or taken as
// full coverage) and accumulated into the tile's coverage slot with its
// amount now, and into the deferred slot with its amount deferred.
#include "brush/dabcover.h"
#include "brush/tilepass.h"

#include "brush/engine.h"
#include "document/scaledtexture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct PaintState {
    BrushStroke* stroke;
    StrokeCopy* copy;
    BrushWorkRecord* work;
    u32 worker;
    u32 now, deferred; // coverage states of the two slots
    u64* now_slot;
    u64* deferred_slot;
    u8* out;
    u64* bin_slot;
    // The tile rectangle, when its first slot's block serves it alone (see
    // own_now); else null.
    const Rect* now_rect;
};

// A block for the first slot. Under the default composite the block is
// read only over the tile rectangle (the paint's 8-aligned columns at most)
// before it is let go in the same tile's composite, so only those columns
// of its rows are set: a small dab's tile clears a part of the block
// instead of all of it.
inline u32 own_now(PaintState& s)
{
    if (s.now_rect) return dab_cover_own_rect(s.worker, s.now, s.now_slot, s.now_rect) & 3;
    return s.stroke->cover_own(s.stroke, s.copy, s.worker, s.now, s.now_slot) & 3;
}

inline u32 texture_amount(const DabNode* d) { return std::min<u32>(d->mask_gain, 0xFFFF); }

inline bool is_whole_tile(const Rect& r)
{
    return (r.left & 31) == 0 && (r.top & 31) == 0 && r.right - r.left == 32 && r.bottom - r.top == 32;
}

inline void set_work_rect(BrushWorkRecord* w, const Rect& r)
{
    w->left = r.left;
    w->top = r.top;
    w->right = r.right;
    w->bottom = r.bottom;
}

// Folds the coverage of one dab into both slots: the buffer when rendered,
// else full coverage over the work rectangle.
void accumulate(PaintState& s, const DabNode* d, bool rendered)
{
    const u32 cov = rendered ? DAB_STATE_TILE : 0;
    if (rendered && s.now != COVER_OWN) s.now = own_now(s);
    s.now = coverage_accumulate(s.work, s.now_slot, s.now, cov, d->amount_now) & 3;
    if (d->amount_deferred) {
        if (rendered && s.deferred != COVER_OWN)
            s.deferred = cover_own_deferred(s.stroke, s.copy, s.worker, s.out, s.now, s.deferred, s.deferred_slot);
        s.deferred = coverage_accumulate(s.work, s.deferred_slot, s.deferred, cov, d->amount_deferred) & 3;
    }
    *s.out = (u8)((*s.out & ~0xFu) | s.deferred << 2 | s.now);
}

// The coverage of a dab of class 1 or 2: a profile, full coverage (false:
// nothing rendered) or the texture at the dab's amount.
template <typename Profile>
bool dab_coverage(PaintState& s, const DabNode* d, int cls, const Rect& r, Profile profile)
{
    BrushWorkRecord* w = s.work;
    const bool textured = s.stroke->has_texture;
    if (cls == 2) {
        if (textured) {
            texture_fill_full(w, texture_amount(d));
            return true;
        }
        if (is_whole_tile(r)) return false;
        work_fill_full(w);
        return true;
    }
    profile(w, d);
    if (textured) coverage_texture_mul(w, texture_amount(d));
    return true;
}

PaintState paint_state(u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work, u32 flags,
                       u8* out, u64* cover, u64* deferred, u64* bin, const Rect* tile = nullptr)
{
    return PaintState{stroke, copy, work, worker, flags & 3, (flags >> 2) & 3, cover, deferred, out, bin, tile};
}

// The tile for paint_state when the first slot's block may serve it alone:
// the default pass and composite, which paint the tile through the block
// and let it go, the default block, and no edge pass (it reads the block further).
const Rect* now_rect_of(const BrushStroke* stroke, const Rect* tile)
{
    const bool alone = stroke->cover_own == dab_cover_own_tile && stroke->tile_pass == brush_tile_pass &&
                       stroke->tile_composite == brush_tile_composite && !stroke->edge_mode;
    return alone ? tile : nullptr;
}

// The hook's flags after the batch; in the edge mode a tile with coverage
// first goes through the edge pass, whose state replaces the first slot's.
u32 result(PaintState& s, const Rect* tile, u32 flags)
{
    if (s.stroke->edge_mode && s.stroke->edge_pass && s.now) {
        s.now = s.stroke->edge_pass(s.worker, tile, s.stroke, s.copy, s.work, s.now, s.deferred, s.out, s.now_slot,
                                    s.bin_slot) &
                3;
        *s.out = (u8)((*s.out & ~0xFu) | s.deferred << 2 | s.now);
    }
    return (flags & ~0xFu) | s.deferred << 2 | s.now;
}

// The common walk: every batch dab with radii (r_in, r_out) from one set.
// Fused: the plain profile of a partly covering dab, without texture or a
// deferred amount, goes straight into the first slot (the buffer is read by
// nothing else then).
template <bool Fused = false, typename Radii, typename Profile>
void paint_batch(PaintState& s, const Rect* tile, Radii radii, Profile profile)
{
    const bool fusable = Fused && !s.stroke->has_texture && !s.stroke->edge_mode;
    for (const DabNode* d = s.copy->batch_first; d; d = d->batch_next) {
        Rect r;
        if (!rect_intersect(&r, tile, &d->bounds)) continue;
        const DabRadii& rs = radii(d);
        const int cls = dab_cover_class(&r, d->centre_x, d->centre_y, rs.r0, rs.outer);
        if (!cls) continue;
        set_work_rect(s.work, r);
        if (fusable && cls == 1 && !d->amount_deferred) {
            if (s.now != COVER_OWN) s.now = own_now(s);
            s.now = profile_plain_accumulate(s.work, d, s.now_slot, s.now, d->amount_now) & 3;
            *s.out = (u8)((*s.out & ~0xFu) | s.deferred << 2 | s.now);
            continue;
        }
        accumulate(s, d, dab_coverage(s, d, cls, r, profile));
    }
}

// The flat brush's profile while its batch has no large dab: the second
// ring, with the fast root.
void dab_profile_round(BrushWorkRecord* w, const DabNode* d) { dab_cov_shaped_fast(w, d); }

// The flat brush's profile under a secondary dab that covers the whole
// tile: the dab's own radii, as a plain round dab.
void dab_profile_flat(BrushWorkRecord* w, const DabNode* d) { dab_profile_plain(w, d); }

// The box of a secondary dab's ring.
Rect ring_box(const DabNode* d)
{
    const float reach = d->set_a.outer;
    return {dab_floor(d->centre_x - reach), dab_floor(d->centre_y - reach), dab_ceil(d->centre_x + reach),
            dab_ceil(d->centre_y + reach)};
}

// The rings of the secondary dabs that touch the tile, into the work
// record's second plane (cleared first).
void dab_ring_render(BrushWorkRecord* work, const StrokeCopy* copy, const Rect* tile)
{
    memset(work->max_plane, 0, 32 * 32 * sizeof(u16));
    for (const DabNode* d = copy->secondary_first; d; d = d->secondary_next) {
        const Rect box = ring_box(d);
        Rect r;
        if (!rect_intersect(&r, tile, &box) ||
            !dab_cover_class(&r, d->centre_x, d->centre_y, d->set_a.r0, d->set_a.outer))
            continue;
        set_work_rect(work, r);
        dab_cov_shaped_max(work, d);
    }
}

// A batch dab's coverage under the rings of the second plane.
void dab_ring_cover(BrushWorkRecord* work, const DabNode* d, int cls)
{
    dab_cov_soft_min(work, d, cls == 2 ? DAB_FLAG_FULL : 0);
}

// A blot-map dab straight from the tile's blot bytes.
void blot_profile_sharp(BrushStroke* stroke, BrushWorkRecord* work, const DabNode* d)
{
    dab_cov_textured(&stroke->blot_factors, work, d);
}

// A blot-map dab at its pixel-centred position (px, py) over the extended
// rectangle, into the extended buffer the resampling reads.
void blot_profile_prepare(BrushStroke* stroke, BrushWorkRecord* work, const DabNode* d, const Rect& ext, float px,
                          float py)
{
    u16* saved_second = work->second;
    work->second = work->extended;
    work->buf_left = ext.left;
    work->buf_top = ext.top;
    work->buf_right = ext.right;
    work->buf_centre_x = px;
    work->buf_centre_y = py;
    dab_cov_textured_buf(&stroke->blot_factors, work, d, &ext);
    work->second = saved_second;
}

void fill_bytes(const BrushStroke::ByteSource& src, u8* dst, i32 stride, i32 x, i32 y, i32 width, i32 rows)
{
    if (src.image) {
        scaled_texture_sample(src.image, x + src.origin_x, y + src.origin_y, width, rows, dst, stride);
    } else {
        for (i32 j = 0; j < rows; j++) memset(dst + (ptrdiff_t)j * stride, 128, (size_t)width);
    }
    if (src.adjust) tex8_level_fold(dst, stride, (width + 7) & ~7, rows, src.low, src.range);
}

void fill_tile(const BrushStroke::ByteSource& src, u8* buffer, const Rect* tile)
{
    const i32 x0 = tile->left & ~7;
    const i32 width = ((tile->right + 7) & ~7) - x0;
    const i32 rows = tile->bottom - tile->top;
    fill_bytes(src, buffer + (tile->top & 31) * 32 + (x0 & 31), 32, x0, tile->top, width, rows);
}

void fill_rect(const BrushStroke::ByteSource& src, u8* buffer, const Rect* r)
{
    fill_bytes(src, buffer, r->right - r->left, r->left, r->top, r->right - r->left, r->bottom - r->top);
}

} // namespace

void dab_paper_fill_tile(BrushStroke* stroke, BrushWorkRecord* work, const Rect* tile)
{
    fill_tile(stroke->paper, const_cast<u8*>(work->texture), tile);
}
void dab_texture_fill_tile(BrushStroke* stroke, BrushWorkRecord* work, const Rect* tile)
{
    fill_tile(stroke->texture, const_cast<u8*>(work->mask), tile);
}
void dab_paper_fill_rect(BrushStroke* stroke, BrushWorkRecord* work, const Rect* rect)
{
    fill_rect(stroke->paper, const_cast<u8*>(work->texture), rect);
}
void dab_texture_fill_rect(BrushStroke* stroke, BrushWorkRecord* work, const Rect* rect)
{
    fill_rect(stroke->texture, const_cast<u8*>(work->mask), rect);
}

u32 round_tile_paint(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work,
                     u32 flags, u8* out, u64* cover, u64* deferred, u64* bin)
{
    PaintState s = paint_state(worker, stroke, copy, work, flags, out, cover, deferred, bin, now_rect_of(stroke, tile));
    if (stroke->has_texture) dab_texture_fill_tile(stroke, work, tile);
    paint_batch<true>(
        s, tile, [](const DabNode* d) -> const DabRadii& { return d->set_d; }, dab_profile_plain);
    return result(s, tile, flags);
}

u32 round_tile_paint_two(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work,
                         u32 flags, u8* out, u64* cover, u64* deferred, u64* bin)
{
    PaintState s = paint_state(worker, stroke, copy, work, flags, out, cover, deferred, bin);
    if (stroke->has_texture) dab_texture_fill_tile(stroke, work, tile);
    if (!copy->secondary_in_use) {
        paint_batch(
            s, tile, [](const DabNode* d) -> const DabRadii& { return d->set_b; }, dab_profile_round);
        return result(s, tile, flags);
    }
    if (!copy->secondary_first) return flags;
    // Secondary dabs: one that covers the tile wholly leaves the batch to the
    // flat profile; otherwise their rings bound the batch's coverage.
    bool touched = false;
    for (const DabNode* d = copy->secondary_first; d; d = d->secondary_next) {
        const Rect box = ring_box(d);
        Rect r;
        if (!rect_intersect(&r, tile, &box)) continue;
        const int cls = dab_cover_class(&r, d->centre_x, d->centre_y, d->set_a.r0, d->set_a.outer);
        if (cls == 2) {
            paint_batch(
                s, tile, [](const DabNode* b) -> const DabRadii& { return b->set_d; }, dab_profile_flat);
            return result(s, tile, flags);
        }
        touched |= cls != 0;
    }
    if (!touched) return flags;
    dab_ring_render(work, copy, tile);
    for (const DabNode* d = copy->batch_first; d; d = d->batch_next) {
        Rect r;
        if (!rect_intersect(&r, tile, &d->bounds)) continue;
        const int cls = dab_cover_class(&r, d->centre_x, d->centre_y, d->set_d.r0, d->set_d.outer);
        if (!cls) continue;
        set_work_rect(work, r);
        dab_ring_cover(work, d, cls);
        if (stroke->has_texture)
            coverage_texture_mul(work, texture_amount(d));
        accumulate(s, d, true);
    }
    return result(s, tile, flags);
}

u32 blot_tile_paint_sharp(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work,
                          u32 flags, u8* out, u64* cover, u64* deferred, u64* bin)
{
    PaintState s = paint_state(worker, stroke, copy, work, flags, out, cover, deferred, bin);
    dab_paper_fill_tile(stroke, work, tile);
    if (stroke->has_texture) dab_texture_fill_tile(stroke, work, tile);
    for (const DabNode* d = copy->batch_first; d; d = d->batch_next) {
        Rect r;
        if (!rect_intersect(&r, tile, &d->bounds)) continue;
        if (!dab_cover_class(&r, d->centre_x, d->centre_y, d->set_d.r0, d->set_d.outer))
            continue;
        set_work_rect(work, r);
        blot_profile_sharp(stroke, work, d);
        if (stroke->has_texture)
            coverage_texture_mul(work, texture_amount(d));
        accumulate(s, d, true);
    }
    return result(s, tile, flags);
}

u32 blot_tile_paint(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work,
                    u32 flags, u8* out, u64* cover, u64* deferred, u64* bin)
{
    PaintState s = paint_state(worker, stroke, copy, work, flags, out, cover, deferred, bin);
    // The blot bytes with a margin for the resampling.
    const Rect ext = {(tile->left & ~7) - 8, tile->top - 1, ((tile->right + 7) & ~7) + 8, tile->bottom + 1};
    const i32 stride = ext.right - ext.left;
    dab_paper_fill_rect(stroke, work, &ext);
    if (stroke->has_texture) dab_texture_fill_tile(stroke, work, tile);
    for (const DabNode* d = copy->batch_first; d; d = d->batch_next) {
        Rect r;
        if (!rect_intersect(&r, tile, &d->bounds)) continue;
        if (!dab_cover_class(&r, d->centre_x, d->centre_y, d->set_d.r0, d->set_d.outer))
            continue;
        // The cone at the pixel-centred position over the whole extended
        // rectangle, then moved by the sub-pixel offset.
        const float px = std::floor(d->centre_x) + 0.5f, py = std::floor(d->centre_y) + 0.5f;
        blot_profile_prepare(stroke, work, d, ext, px, py);
        // Source offset in 16.16: a dab at 10.25 rendered at 10.5 reads 0.25 further on.
        const i32 ox = (i32)((px - d->centre_x) * 65536.0f), oy = (i32)((py - d->centre_y) * 65536.0f);
        // Destination: the 8-aligned span of r; columns outside r stay 0.
        const i32 xs = r.left & ~7, xe = (r.right + 7) & ~7;
        u16* dst = work->coverage + (r.top & 31) * 32 + (xs & 31);
        const u16* src = work->extended + (ptrdiff_t)(r.top - ext.top) * stride + (xs - ext.left);
        blot_resample(dst, 32, xe - xs, r.bottom - r.top, ox, oy, 0x10000, 0x10000, src, stride);
        for (i32 y = r.top; y < r.bottom; y++) {
            u16* row = work->coverage + (y & 31) * 32;
            for (i32 x = xs; x < r.left; x++) row[x & 31] = 0;
            for (i32 x = r.right; x < xe; x++) row[x & 31] = 0;
        }
        set_work_rect(work, r);
        if (stroke->has_texture)
            coverage_texture_mul(work, texture_amount(d));
        accumulate(s, d, true);
    }
    return result(s, tile, flags);
}
