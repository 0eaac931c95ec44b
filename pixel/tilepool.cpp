// Tile pools: the allocators, the per-worker pool sets and the four slot calls
// of the pixel formats. The slot calls touch only the calling worker's pools,
// so none takes a lock; the allocators lock once per refill batch.
#include "pixel/tilepool.h"

#include <cstring>

#include "foundation/dapool.h"
#include "foundation/err.h"
#include "foundation/mem.h"

namespace {

// Allocator block sizes, smallest first.
constexpr u32 k_da_sizes[4] = {1024, 2048, 4096, 8192};
// 4 MB pages in the moderated pool set.
constexpr u32 k_da_flags = DA_FLAG_PAGES_4M | DA_FLAG_MODERATED;

DA* g_da[4];
TilePoolSet g_sets[TILEPOOL_SET_COUNT];
bool g_started;

bool never_waiting() { return false; }
TilePoolSessionPoll g_poll = never_waiting;

// Allocator index of a block size.
u32 da_index(u32 block_size) { return block_size == 1024 ? 0 : block_size == 2048 ? 1 : block_size == 4096 ? 2 : 3; }

struct SetShape {
    u32 block_size;
    u32 zeroed;
};
constexpr SetShape k_shapes[TILEPOOL_SET_COUNT] = {
    {2048, 0}, {4096, 0}, {8192, 0}, {1024, 0}, {2048, 1}, {4096, 1}, {8192, 1},
};

// Primary and pre-zeroed sets by pixel format id (0 colour, 1 grey, 2 one channel).
constexpr u32 k_primary_of_format[3] = {TILEPOOL_PRIMARY_8192, TILEPOOL_PRIMARY_4096, TILEPOOL_PRIMARY_2048};
constexpr u32 k_zeroed_of_format[3] = {TILEPOOL_ZEROED_8192, TILEPOOL_ZEROED_4096, TILEPOOL_ZEROED_2048};

inline Dapool* pool_of(u32 set, u32 worker)
{
    // An index beyond the table would corrupt another pool.
    if (worker >= TILEPOOL_MAX_WORKERS) err_abort();
    return g_sets[set].pools[worker];
}

// Whole block cleared; the pools hand out 16-byte aligned blocks.
template <u32 BYTES> inline void* cleared(void* block)
{
    if (block) memset(block, 0, BYTES);
    return block;
}

template <u32 FMT> void* pop_zeroed(u32 worker)
{
    Dapool* pool = pool_of(k_zeroed_of_format[FMT], worker);
    if (!pool) return nullptr;
    void* block = dapool_pop(pool);
    // The pop cleared the double-free marker; the link was the only other
    // non-zero word of a pre-zeroed block.
    if (block) *(u64*)block = 0;
    return block;
}

template <u32 FMT> void* alloc(u32 worker) { return dapool_alloc(pool_of(k_primary_of_format[FMT], worker)); }

template <u32 FMT> void release(u32 worker, void* block)
{
    if (!block) return;
    Dapool* pool = pool_of(k_primary_of_format[FMT], worker);
    if (pool) dapool_push(pool, block);
    else mem_free(block); // pools already gone: straight back to the memory manager
}

void destroy_all()
{
    for (u32 w = 0; w < TILEPOOL_MAX_WORKERS; w++) {
        // Pre-zeroed pools own no allocator: their blocks go home through the
        // primary pool of the same size.
        for (u32 z = TILEPOOL_ZEROED_2048; z <= TILEPOOL_ZEROED_8192; z++) {
            Dapool*& zp = g_sets[z].pools[w];
            Dapool* pp = g_sets[z - TILEPOOL_ZEROED_2048 + TILEPOOL_PRIMARY_2048].pools[w];
            if (zp && pp) dapool_take_all(pp, zp);
            dapool_destroy(&zp);
        }
        for (u32 p = TILEPOOL_PRIMARY_2048; p <= TILEPOOL_PRIMARY_1024; p++) dapool_destroy(&g_sets[p].pools[w]);
    }
    for (DA*& da : g_da) mem_da_destroy(&da);
}

} // namespace

int tilepool_init()
{
    if (g_started) return 0;
    for (u32 i = 0; i < 4; i++) {
        g_da[i] = mem_da_create(k_da_sizes[i], 0, k_da_flags);
        if (!g_da[i]) {
            destroy_all();
            return -1;
        }
    }
    for (u32 s = 0; s < TILEPOOL_SET_COUNT; s++) {
        TilePoolSet& set = g_sets[s];
        set.block_size = k_shapes[s].block_size;
        set.zeroed = k_shapes[s].zeroed;
        DA* da = set.zeroed ? nullptr : g_da[da_index(set.block_size)];
        for (u32 w = 0; w < TILEPOOL_MAX_WORKERS; w++) {
            set.pools[w] = dapool_create(da, 0, set.zeroed ? 0 : TILEPOOL_REFILL_BATCH);
            if (!set.pools[w]) {
                destroy_all();
                return -1;
            }
        }
    }
    g_started = true;
    return 0;
}

void tilepool_term()
{
    if (!g_started) return;
    destroy_all();
    g_started = false;
}

bool tilepool_started() { return g_started; }

TilePoolSet* tilepool_set(u32 id) { return id < TILEPOOL_SET_COUNT ? &g_sets[id] : nullptr; }
TilePoolSet* tilepool_primary_for_format(u32 format_id)
{
    return format_id < 3 ? &g_sets[k_primary_of_format[format_id]] : nullptr;
}
TilePoolSet* tilepool_zeroed_for_format(u32 format_id)
{
    return format_id < 3 ? &g_sets[k_zeroed_of_format[format_id]] : nullptr;
}

void* tilepool_pop_zeroed_color16x4(u32 worker) { return pop_zeroed<0>(worker); }
void* tilepool_pop_zeroed_dual16x2(u32 worker) { return pop_zeroed<1>(worker); }
void* tilepool_pop_zeroed_mono16(u32 worker) { return pop_zeroed<2>(worker); }
void* tilepool_alloc_color16x4(u32 worker) { return alloc<0>(worker); }
void* tilepool_alloc_dual16x2(u32 worker) { return alloc<1>(worker); }
void* tilepool_alloc_mono16(u32 worker) { return alloc<2>(worker); }
void* tilepool_alloc_zeroed_color16x4(u32 worker) { return cleared<8192>(alloc<0>(worker)); }
void* tilepool_alloc_zeroed_dual16x2(u32 worker) { return cleared<4096>(alloc<1>(worker)); }
void* tilepool_alloc_zeroed_mono16(u32 worker) { return cleared<2048>(alloc<2>(worker)); }
void tilepool_free_color16x4(u32 worker, void* block) { release<0>(worker, block); }
void tilepool_free_dual16x2(u32 worker, void* block) { release<1>(worker, block); }
void tilepool_free_mono16(u32 worker, void* block) { release<2>(worker, block); }

void tilepool_set_session_poll(TilePoolSessionPoll poll) { g_poll = poll ? poll : never_waiting; }
bool tilepool_session_waiting() { return g_poll(); }

u64 tilepool_free_count(u32 set_id, u32 worker)
{
    if (set_id >= TILEPOOL_SET_COUNT || worker >= TILEPOOL_MAX_WORKERS) return 0;
    const Dapool* pool = g_sets[set_id].pools[worker];
    return pool ? pool->count : 0;
}
