#include "pixel/tilepool.h"

#include <cstring>

#include "foundation/err.h"
#include "foundation/mem.h"

namespace {

// A free block's first 8 bytes link it to the next free block.
struct FreeBlock {
    FreeBlock* next;
};

struct Pool {
    FreeBlock* head;
    u32 count;
};

struct WorkerPools {
    Pool primary[3]; // by format_id
    Pool zeroed[3];
};

constexpr u32 k_block_bytes[3] = {8192, 4096, 2048};

WorkerPools g_pools[TILEPOOL_MAX_WORKERS];
TilePoolAllocFn g_alloc = nullptr;

WorkerPools& pools_of(u32 worker)
{
    // An index beyond the table would corrupt another worker's pools.
    if (worker >= TILEPOOL_MAX_WORKERS) err_abort();
    return g_pools[worker];
}

void* pool_pop(Pool& p)
{
    FreeBlock* b = p.head;
    if (!b) return nullptr;
    p.head = b->next;
    p.count--;
    b->next = nullptr;
    return b;
}

void pool_push(Pool& p, void* block)
{
    FreeBlock* b = static_cast<FreeBlock*>(block);
    b->next = p.head;
    p.head = b;
    p.count++;
}

bool pool_refill(Pool& p, u32 bytes)
{
    for (u32 i = 0; i < TILEPOOL_REFILL_BATCH; i++) {
        void* b = g_alloc ? g_alloc(bytes) : mem_alloc(bytes);
        if (!b) break;
        pool_push(p, b);
    }
    return p.head != nullptr;
}

void* take(u32 worker, u32 fmt)
{
    // The link was the only non-zero word of a reserve block; pop cleared it.
    return pool_pop(pools_of(worker).zeroed[fmt]);
}

void* alloc(u32 worker, u32 fmt)
{
    Pool& p = pools_of(worker).primary[fmt];
    if (!p.head && !pool_refill(p, k_block_bytes[fmt])) return nullptr;
    return pool_pop(p);
}

void* alloc_zero(u32 worker, u32 fmt)
{
    void* b = alloc(worker, fmt);
    if (b) memset(b, 0, k_block_bytes[fmt]);
    return b;
}

void release(u32 worker, u32 fmt, void* block)
{
    if (block) pool_push(pools_of(worker).primary[fmt], block);
}

void pool_drain(Pool& p)
{
    while (void* b = pool_pop(p)) mem_free(b);
}

} // namespace

void* tilepool_take_mono16(u32 worker) { return take(worker, 2); }
void* tilepool_take_dual16(u32 worker) { return take(worker, 1); }
void* tilepool_take_color16x4(u32 worker) { return take(worker, 0); }
void* tilepool_alloc_mono16(u32 worker) { return alloc(worker, 2); }
void* tilepool_alloc_dual16(u32 worker) { return alloc(worker, 1); }
void* tilepool_alloc_color16x4(u32 worker) { return alloc(worker, 0); }
void* tilepool_alloc_zero_mono16(u32 worker) { return alloc_zero(worker, 2); }
void* tilepool_alloc_zero_dual16(u32 worker) { return alloc_zero(worker, 1); }
void* tilepool_alloc_zero_color16x4(u32 worker) { return alloc_zero(worker, 0); }
void tilepool_free_mono16(u32 worker, void* block) { release(worker, 2, block); }
void tilepool_free_dual16(u32 worker, void* block) { release(worker, 1, block); }
void tilepool_free_color16x4(u32 worker, void* block) { release(worker, 0, block); }

u32 tilepool_reserve_zeroed(u32 worker, u32 format_id, u32 count)
{
    Pool& z = pools_of(worker).zeroed[format_id];
    while (z.count < count) {
        void* b = alloc_zero(worker, format_id);
        if (!b) break;
        pool_push(z, b);
    }
    return z.count;
}

u32 tilepool_free_count(u32 worker, u32 format_id, bool reserve)
{
    WorkerPools& w = pools_of(worker);
    return reserve ? w.zeroed[format_id].count : w.primary[format_id].count;
}

void tilepool_exit()
{
    for (WorkerPools& w : g_pools)
        for (u32 f = 0; f < 3; f++) {
            pool_drain(w.primary[f]);
            pool_drain(w.zeroed[f]);
        }
}

void tilepool_set_alloc(TilePoolAllocFn fn) { g_alloc = fn; }
