// The reserve pass of the tile pools. Wanted counts come from the open
// canvases: a worker that owns every n-th tile row of a canvas of C x R tiles
// touches C x ceil(R / n) tiles, so its pools should hold about that many
// blocks, twice over in the primary pools (a changed tile and its kept copy).
#include "document/tilepool_reserve.h"

#include <windows.h>

#include "document/tilegrid.h"
#include "document/tilework.h"
#include "foundation/err.h"
#include "foundation/dapool.h"
#include "foundation/memmap.h"
#include "pixel/pixel_format.h"

namespace {

// Sizes in the order the pass treats them.
constexpr u32 k_primary[4] = {TILEPOOL_PRIMARY_8192, TILEPOOL_PRIMARY_4096, TILEPOOL_PRIMARY_2048,
                              TILEPOOL_PRIMARY_1024};
constexpr u32 k_zeroed[3] = {TILEPOOL_ZEROED_8192, TILEPOOL_ZEROED_4096, TILEPOOL_ZEROED_2048};

// A grey canvas's share of the two-channel pools next to a colour canvas.
constexpr i64 k_grey_share_percent = 34;

inline i64 max64(i64 a, i64 b) { return a > b ? a : b; }

} // namespace

i64 tilepool_grid_tiles_per_worker(const TileGrid* grid, u32 workers)
{
    Rect t;
    if (!workers || !tilegrid_content_rect(grid, TILE_BLOCK | TILE_SOLID, &t)) return 0;
    return (i64)((t.bottom - t.top + (i32)workers - 1) / (i32)workers) * (t.right - t.left);
}

void tilepool_reserve_wants(const TilePoolDemand* d)
{
    const u32 n = d->workers;
    for (u32 s = 0; s < TILEPOOL_SET_COUNT; s++) tilepool_set_clear_wants(tilepool_set(s), n);
    // A: colour canvases (four channels); B: grey canvases (two channels).
    // A colour canvas resets B to its share of A, so a grey canvas listed
    // before it no longer counts (the order of the list decides).
    i64 a = 0, b = 0;
    for (u32 i = 0; i < d->canvas_count; i++) {
        const TilePoolCanvas& c = d->canvases[i];
        const i64 need = (i64)c.tiles_x * ((c.tiles_y + (i64)n - 1) / (i64)n);
        if (c.colour_mode == 1) b = max64(b, need);
        else {
            a = max64(a, need);
            b = a * k_grey_share_percent / 100;
        }
    }
    const i64 m = max64(a, b);
    tilepool_set_want_at_least(tilepool_set(TILEPOOL_PRIMARY_8192), n, 2 * a);
    tilepool_set_want_at_least(tilepool_set(TILEPOOL_ZEROED_8192), n, a);
    tilepool_set_want_at_least(tilepool_set(TILEPOOL_PRIMARY_4096), n, 2 * b);
    tilepool_set_want_at_least(tilepool_set(TILEPOOL_ZEROED_4096), n, b);
    tilepool_set_want_at_least(tilepool_set(TILEPOOL_PRIMARY_2048), n, 2 * m);
    tilepool_set_want_at_least(tilepool_set(TILEPOOL_ZEROED_2048), n, m);
    tilepool_set_want_at_least(tilepool_set(TILEPOOL_PRIMARY_1024), n, 2 * m);
    // The current layers' own content, in the pools of their formats.
    for (const TileGrid* g : d->layer_grids)
        if (g && g->format)
            tilepool_set_want_at_least(tilepool_primary_for_format(g->format->format_id), n,
                                       tilepool_grid_tiles_per_worker(g, n));
}

i64 tilepool_refill_budget(u64 shortfall_bytes, const MemStats* st)
{
    if (!st->moderated_limit || (double)st->mapped / (double)st->moderated_limit >= 0.75) return 0;
    const i64 room_kb = (i64)((0.75 * (double)st->moderated_limit - (double)st->mapped) / 1024.0);
    const i64 room = room_kb * 1024;
    if (room <= 0) return 0;
    return (i64)shortfall_bytes < room ? (i64)shortfall_bytes : room;
}

bool tilepool_reserve(const TilePoolDemand* d)
{
    const u32 n = d->workers;
    tilepool_reserve_wants(d);
    // Outcomes by size index (8192, 4096, 2048, 1024).
    u32 zeroed_outcome[3] = {}, primary_outcome[4] = {};
    for (u32 i = 0; i < 3; i++) {
        const TilePoolSet* z = tilepool_set(k_zeroed[i]);
        if (!tilepool_balance(z, z, n, &zeroed_outcome[i])) return false;
    }
    // Blocks already zeroed count toward the primary want of the same size.
    for (u32 i = 0; i < 3; i++) tilepool_set_reduce_wants(tilepool_set(k_primary[i]), tilepool_set(k_zeroed[i]), n);
    for (u32 i = 0; i < 4; i++) {
        const TilePoolSet* p = tilepool_set(k_primary[i]);
        if (!tilepool_balance(p, p, n, &primary_outcome[i])) return false;
    }
    // Primary pools still short while pre-zeroed ones have extra: take those.
    for (u32 i = 0; i < 3; i++)
        if (primary_outcome[i] == TILEPOOL_NO_SURPLUS && zeroed_outcome[i] == TILEPOOL_NO_SHORTFALL)
            if (!tilepool_balance(tilepool_set(k_primary[i]), tilepool_set(k_zeroed[i]), n, &primary_outcome[i]))
                return false;
    u64 shortfall = 0;
    for (u32 p : k_primary) shortfall += tilepool_set_shortfall_bytes(tilepool_set(p), n);
    MemStats st;
    mem_stats(&st);
    i64 budget = tilepool_refill_budget(shortfall, &st);
    for (u32 i = 0; i < 4 && budget > 0; i++)
        if (primary_outcome[i] == TILEPOOL_NO_SURPLUS && !tilepool_set_refill(tilepool_set(k_primary[i]), n, &budget))
            return false;
    for (u32 i = 0; i < 3; i++) tilepool_set_return_surplus(tilepool_set(k_zeroed[i]), tilepool_set(k_primary[i]), n);
    for (u32 p : k_primary)
        if (!tilepool_set_trim_surplus(tilepool_set(p), n)) return false;
    return true;
}

u64 tilepool_set_top_up(const TilePoolSet* set, const TilePoolSet* source)
{
    const u32 n = tilework_count() > 0 ? (u32)tilework_count() : 1u;
    const u64 shortfall = tilepool_set_shortfall(set, n);
    if (!set || shortfall == 0) return 0;
    Dapool* gathered = dapool_create(set->pools[0]->da, set->block_size, 0);
    if (!gathered) err_abort();
    tilepool_set_collect_surplus(set, n, gathered);
    if (source && gathered->count < shortfall) tilepool_set_collect(source, n, gathered, shortfall - gathered->count);
    u64 allocated = 0;
    while (gathered->count < shortfall) {
        const u64 want = shortfall - gathered->count;
        const u64 batch = want < DAPOOL_BATCH ? want : DAPOOL_BATCH;
        const u64 before = gathered->count;
        const int failed = dapool_refill(gathered, batch);
        allocated += gathered->count - before;
        if (failed) {
            tilepool_set_distribute(set, n, gathered);
            dapool_destroy(&gathered);
            err_abort();
        }
        if (gathered->count < shortfall) SwitchToThread();
    }
    tilepool_set_distribute(set, n, gathered);
    dapool_destroy(&gathered);
    return allocated;
}
