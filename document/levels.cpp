// Reduced levels: recomputation over a rectangle.
#include "document/levels.h"

#include "document/layer.h"
#include "document/tilegrid.h"
#include "foundation/job.h"
#include "pixel/pixel_format.h"

namespace {

struct Child {
    u32 state; // 0, 1 block, 2 solid
    u64 slot;
};

Child child_at(const TileGrid* g, i32 c, i32 r)
{
    if (c < g->left || c >= g->right || r < g->top || r >= g->bottom) return {0, 0};
    u32 s = g->flag_plane[r][c] & TILE_STATE_MASK;
    if (s == TILE_STATE_MASK) s = TILE_SOLID; // a transitional state still shows its value
    return {s, s ? g->slot_plane[r][c] : 0};
}

void rebuild_tile(TileGrid* g, const TileGrid* below, i32 c, i32 r, u32 worker)
{
    const PixelFormat* pf = g->format;
    Child k[4];
    u32 empty = 0;
    for (i32 i = 0; i < 4; i++) {
        k[i] = child_at(below, 2 * c + (i & 1), 2 * r + (i >> 1));
        empty += k[i].state == 0;
    }
    u8& flags = g->flag_plane[r][c];
    u64& slot = g->slot_plane[r][c];
    const bool own_block = (flags & TILE_STATE_MASK) == TILE_BLOCK;
    const bool flat = k[0].state == TILE_SOLID && k[1].state == TILE_SOLID && k[2].state == TILE_SOLID &&
                      k[3].state == TILE_SOLID && k[0].slot == k[1].slot && k[0].slot == k[2].slot &&
                      k[0].slot == k[3].slot;
    if (empty == 4 || flat) {
        if (own_block) pf->tile_free(worker, (void*)(uintptr_t)slot);
        slot = empty == 4 ? 0 : k[0].slot;
        flags = (u8)((flags & ~(TILE_STATE_MASK | TILE_ENTRY_PENDING)) | (empty == 4 ? 0 : TILE_SOLID));
        return;
    }
    if (!own_block) {
        void* b = pf->tile_alloc(worker);
        if (!b) {
            slot = pf->constant_pixel;
            flags = (u8)((flags & ~TILE_STATE_MASK) | TILE_SOLID | TILE_ENTRY_PENDING);
            return;
        }
        slot = (u64)(uintptr_t)b;
        flags = (u8)((flags & ~(TILE_STATE_MASK | TILE_ENTRY_PENDING)) | TILE_BLOCK);
    }
    void* block = (void*)(uintptr_t)slot;
    for (i32 i = 0; i < 4; i++) {
        const i32 qx = 16 * (i & 1), qy = 16 * (i >> 1);
        if (k[i].state == TILE_BLOCK) pf->downsample_rect(block, qx, qy, 16, 16, (const void*)(uintptr_t)k[i].slot, 0, 0);
        else pf->fill_rect(block, qx, qy, 16, 16, k[i].slot);
    }
}

} // namespace

void layer_refresh_rect(Canvas* canvas, Layer* layer, const Rect* rect)
{
    TileGrid* g0 = layer->levels[0];
    if (!g0 || !g0->flag_plane) return;
    i32 c0 = g0->left, r0 = g0->top, c1 = g0->right, r1 = g0->bottom;
    if (rect) {
        c0 = rect->left >> 5 > c0 ? rect->left >> 5 : c0;
        r0 = rect->top >> 5 > r0 ? rect->top >> 5 : r0;
        const i32 ce = (i32)(((i64)rect->right + 31) >> 5), re = (i32)(((i64)rect->bottom + 31) >> 5);
        c1 = ce < c1 ? ce : c1;
        r1 = re < r1 ? re : r1;
    }
    if (c0 >= c1 || r0 >= r1) return;
    for (i32 r = r0; r < r1; r++)
        for (i32 c = c0; c < c1; c++) g0->flag_plane[r][c] &= (u8)~(TILE_CHANGED | TILE_LEVELS_DIRTY);
    const i32 n = job_worker_count() ? (i32)job_worker_count() : 1;
    for (u32 level = 1; level < TILEGRID_LEVELS; level++) {
        TileGrid* g = layer->levels[level];
        if (!g || !g->flag_plane) return;
        c0 >>= 1, r0 >>= 1, c1 = (c1 + 1) >> 1, r1 = (r1 + 1) >> 1;
        const i32 a = c0 > g->left ? c0 : g->left, b = c1 < g->right ? c1 : g->right;
        const i32 t = r0 > g->top ? r0 : g->top, u = r1 < g->bottom ? r1 : g->bottom;
        for (i32 r = t; r < u; r++)
            for (i32 c = a; c < b; c++) rebuild_tile(g, layer->levels[level - 1], c, r, (u32)job_stripe_owner(n, r));
    }
}
