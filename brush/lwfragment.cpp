// Linework tiles: the entries of a converted shape are binned per canvas tile
// and rendered into one-channel coverage, which becomes the shape's fragment
// of that tile in the layer's fragment tree.
#include "brush/dabcover.h"
#include "brush/engine.h"
#include "brush/lwrender.h"
#include "document/layer.h"
#include "document/tilegrid.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "pixel/tilepool.h"

namespace {

const PointEntry* entry_of(u64 ref)
{
    const auto* c = (const PointChunk*)(uintptr_t)(ref & ~(u64)0xFF);
    return &c->entries[ref & 0xFF];
}

Rect entry_box(const PointEntry* e)
{
    return {dab_floor(e->x - e->radius), dab_floor(e->y - e->radius), dab_ceil(e->x + e->radius),
            dab_ceil(e->y + e->radius)};
}

bool whole_tile(const Rect& r) { return r.right - r.left == 32 && r.bottom - r.top == 32; }

void set_work_rect(BrushWorkRecord* w, const Rect& r)
{
    w->left = r.left;
    w->top = r.top;
    w->right = r.right;
    w->bottom = r.bottom;
}

// Folds every binned entry of the tile into its coverage slot; returns the
// coverage state (0 none, COVER_OWN, COVER_SOLID). The bin blocks go back to
// the pool of the row's worker.
template <bool Binary>
u32 tile_cover(u32 worker, VectorStroke* vs, BrushWorkRecord* work, const Rect& tile, u8* flags, u64* cover,
               u64* bin)
{
    u32 now = *flags & STROKE_COVER_MASK;
    // The paper's bytes of the tile, once for all its entries.
    const bool textured = !Binary && vs->has_texture;
    if (textured && *bin) dab_texture_fill_tile(vs, work, &tile);
    for (TileBinBlock* k = (TileBinBlock*)(uintptr_t)*bin; k;) {
        for (u64 i = 0; i < k->count; i++) {
            const PointEntry* e = entry_of(k->entries[i]);
            const Rect box = entry_box(e);
            Rect r;
            if (!rect_intersect(&r, &tile, &box)) continue;
            const float inner = Binary ? 0.0f : e->vector.inner, outer = e->radius;
            const int cls = dab_cover_class(&r, e->x, e->y, inner, outer);
            if (!cls) continue;
            set_work_rect(work, r);
            // Class 2 over the whole tile adds one value unless textured;
            // anything else renders its coverage over the rectangle first.
            // With the texture, inside pixels take the paper at the entry's
            // amount, c = 1 - (1 - b) a, and edge pixels lose as much,
            // c = max(profile - (1 - b) a, 0) (b the paper byte / 255, a
            // the amount / 256).
            const u32 amount = e->vector.texture;
            u32 cov = 0;
            if (cls == 1 || !whole_tile(r) || textured) {
                if (cls == 2) {
                    if (textured)
                        texture_fill_full(work, amount);
                    else
                        work_fill_full(work);
                } else {
                    DabParams p = {};
                    p.centre_x = e->x;
                    p.centre_y = e->y;
                    const float span = outer - inner;
                    p.set_d = {inner, outer, span > 0.0f ? 1.0f / span : 1048576.0f};
                    if (Binary) {
                        dab_disc_aliased(work, &p);
                    } else {
                        // y = b(t) + (s(t)^2 - b(t)) blend with b(t) = t + (t^3 - t) bend,
                        // s(t) = t^2 (3 - 2t), t = clamp(1 - (d - inner) / (outer - inner)).
                        p.k1 = e->vector.edge_bend / 32768.0f;
                        p.k2 = e->vector.edge_blend / 32768.0f;
                        dab_profile_plain(work, &p);
                        if (textured) coverage_texture_mul(work, amount);
                    }
                }
                cov = DAB_STATE_TILE;
                if (now != COVER_OWN) now = vs->cover_own(vs, vs->copies[0], worker, now, cover) & STROKE_COVER_MASK;
            }
            // c = c + a (1 - c), a the entry's opacity times its coverage.
            now = coverage_accumulate(work, cover, now, cov, Binary ? 0x8000u : e->vector.opacity) & STROKE_COVER_MASK;
            *flags = (u8)((*flags & ~STROKE_COVER_MASK) | now);
        }
        k = tile_bin_free_first(worker, bin);
    }
    return now;
}

// The tiles of the stroke's work rectangle on the canvas and its planes.
bool fragment_tiles(const VectorStroke* vs, i32* c0, i32* c1, i32* r0, i32* r1)
{
    Rect wr;
    if (!rect_intersect(&wr, &vs->work_rect, &vs->canvas_rect)) return false;
    const StrokeWorkPlanes* p = vs->planes;
    *c0 = wr.left >> 5;
    *c1 = std::min((wr.right + 31) >> 5, p->tiles_x);
    *r0 = wr.top >> 5;
    *r1 = std::min((wr.bottom + 31) >> 5, p->tiles_y);
    return *c0 < *c1 && *r0 < *r1;
}

// One tile: its binned entries become coverage, the coverage the shape's
// fragment in the tile's tree and on the worker's list of new fragments.
template <bool Binary>
void fragment_tile(u32 worker, VectorStroke* vs, BrushWorkRecord* work, Shape* shape, ListHead* fresh, i32 col, i32 row)
{
    StrokeWorkPlanes* p = vs->planes;
    Layer* layer = vs->layer;
    TileGrid* g = layer->levels[0];
    auto** trees = static_cast<TileFragment**>(layer->vector_tile_index);
    u64* bin = &p->bins[row][col];
    if (!*bin) return;
    const Rect tile = {col << 5, row << 5, (col << 5) + 32, (row << 5) + 32};
    u8* flags = &p->flags[row][col];
    u64* cover = &p->cover[row][col];
    const u32 state = tile_cover<Binary>(worker, vs, work, tile, flags, cover, bin);
    if (!state) return;
    auto* f = static_cast<TileFragment*>(mem_alloc_moderated_zero(sizeof(TileFragment)));
    if (!f) err_abort();
    f->key = shape->z_order;
    f->tile_x = col;
    f->tile_y = row;
    f->flags = (u8)state;
    f->shape = shape;
    f->render = layer->pixel_format->maskpaint_color;
    f->release = vs->cover_free;
    f->value = vs->paint_colour;
    f->data = *cover;
    // The fragment owns the coverage now.
    *flags = 0;
    *cover = 0;
    if (!trees || col < g->left || col >= g->right || row < g->top || row >= g->bottom) {
        fragment_free(worker, f);
        return;
    }
    TileFragment** root = &trees[(size_t)(row - g->top) * (size_t)g->width + (size_t)(col - g->left)];
    if (fragment_insert(root, fresh, f) < 0) {
        fragment_free(worker, f);
        err_app(ERRCAT_INCOHERENT, L"Shape order conflicts.");
        err_abort();
    }
    // In a vector layer's grid: a tile the layer's shapes reach.
    tilegrid_row_need(g, row);
    g->flag_plane[row][col] |= TILE_ENTRY_PENDING;
}

template <bool Binary>
void fragment_render(u32 workers, u32 worker, VectorStroke* vs, BrushWorkRecord* work, Shape* shape,
                     ListHead* fresh)
{
    i32 c0, c1, r0, r1;
    if (!fragment_tiles(vs, &c0, &c1, &r0, &r1)) return;
    const i32 n = (i32)(workers ? workers : 1);
    for (i32 row = job_stripe_first(n, (i32)worker, r0); row < r1; row += n)
        for (i32 col = c0; col < c1; col++) fragment_tile<Binary>(worker, vs, work, shape, fresh, col, row);
}

} // namespace

void vector_points_bin(VectorStroke* vs, StrokeCopy* copy)
{
    copy->batch_rect_valid = 0;
    for (u32 j = 0; j < vs->run.buffer_count; j++) {
        auto* buf = static_cast<VectorWorkBuffer*>(copy->work_buffers[j]);
        for (PointChunk* c = buf->chain.first; c; c = c->next)
            for (u32 k = 0; k < c->count; k++) {
                Rect r;
                if (!tile_bin_put(vs, c, k, true, &r)) continue;
                if (!copy->batch_rect_valid) {
                    copy->batch_rect = r;
                    copy->batch_rect_valid = 1;
                } else {
                    rect_union(&copy->batch_rect, &copy->batch_rect, &r);
                }
            }
    }
}

void vector_fragment_render(u32 workers, u32 worker, VectorStroke* vs, BrushWorkRecord* work, Shape* shape,
                            ListHead* fresh)
{
    fragment_render<false>(workers, worker, vs, work, shape, fresh);
}

void vector_fragment_render_binary(u32 workers, u32 worker, VectorStroke* vs, BrushWorkRecord* work, Shape* shape,
                                   ListHead* fresh)
{
    fragment_render<true>(workers, worker, vs, work, shape, fresh);
}

bool vector_fragment_tiles(const VectorStroke* vs, i32* c0, i32* c1, i32* r0, i32* r1)
{
    return fragment_tiles(vs, c0, c1, r0, r1);
}

void vector_fragment_render_tile(u32 worker, VectorStroke* vs, BrushWorkRecord* work, Shape* shape, ListHead* fresh,
                                 i32 col, i32 row)
{
    if (shape->props.pixel_snap)
        fragment_tile<true>(worker, vs, work, shape, fresh, col, row);
    else
        fragment_tile<false>(worker, vs, work, shape, fresh, col, row);
}
