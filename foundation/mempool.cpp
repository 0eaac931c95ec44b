// Mempool: blocks carved from segments of the moderated pool set; segments
// are only freed with the pool, blocks are recycled within it.
#include "foundation/dapool.h"

#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/memmap.h"

#include <cstring>

// Serves equal-sized blocks from a chain of free ones, last returned first out. A free block
// carries the link to the next one and, behind it, a marker; mempool_alloc wipes the marker, and
// mempool_push refuses a block that still has it. An empty chain makes mempool_alloc add a
// segment. The pool has no lock, so callers must keep threads apart.
static_assert(sizeof(MEMPOOL_MARKER) == POOL_MARKER_SIZE, "22 letters and a zero");

static inline void*& link_of(void* block) { return *(void**)block; }
static inline u8* marker_of(void* block) { return (u8*)block + sizeof(void*); }

static bool pow2(u32 v) { return v && !(v & (v - 1)); }

Mempool* mempool_create(u32 segment_size, u32 block_size, u32 initial_segments)
{
    // Rounds up to a power of two, 100 to 128; the 0x20000 stop lets oversized requests fail the
    // range check.
    u32 b = 1;
    while (b < block_size && b < 0x20000) b <<= 1;
    // With 8-byte pointers, link and marker take 8 + 23 = 31 bytes, hence the minimum of 32.
    if (b < 32 || b > 65536) {
        mem_report(ERRCAT_INVALID_DATA, L"Illegal block size.");
        return nullptr;
    }
    if (!pow2(segment_size) || segment_size < 256 || segment_size > (2u << 20)) {
        mem_report(ERRCAT_INVALID_DATA, L"Illegal segment size.");
        return nullptr;
    }
    // At least 16 blocks per segment; both sizes are powers of two, so they divide evenly.
    if (segment_size < 16 * b) segment_size = 16 * b;
    Mempool* pool = (Mempool*)mem_alloc_zero(sizeof(Mempool));
    if (!pool) return nullptr;
    radix_init(&pool->dir, 0);
    pool->segment_size = segment_size;
    pool->block_size = b;
    for (u32 i = 0; i < initial_segments; i++)
        if (!mempool_grow(pool)) {
            mempool_destroy(&pool);
            return nullptr;
        }
    return pool;
}

void* mempool_grow(Mempool* pool)
{
    // Slot first, so a failed allocation leaves no segment without an owner.
    void** slot = radix_slot(&pool->dir, pool->segments);
    if (!slot) return nullptr;
    u8* seg = (u8*)mem_alloc_moderated(pool->segment_size);
    if (!seg) return nullptr;
    *slot = seg;
    pool->segments++;
    // From the last block to the first, so the first block becomes the head.
    for (u32 off = pool->segment_size; off >= pool->block_size; off -= pool->block_size) {
        u8* b = seg + off - pool->block_size;
        link_of(b) = pool->head;
        memcpy(marker_of(b), MEMPOOL_MARKER, POOL_MARKER_SIZE);
        pool->head = b;
    }
    return seg;
}

void* mempool_alloc(Mempool* pool)
{
    if (!pool->head && !mempool_grow(pool)) return nullptr;
    void* b = pool->head;
    pool->head = link_of(b);
    memset(marker_of(b), 0, POOL_MARKER_SIZE);
    return b;
}

void* mempool_alloc_zero(Mempool* pool, size_t n)
{
    void* b = mempool_alloc(pool);
    if (b) {
        // n = 0 clears the whole block; n = 20 clears 24 bytes.
        size_t z = n ? (n + 7) & ~size_t(7) : pool->block_size;
        memset(b, 0, z < pool->block_size ? z : pool->block_size);
    }
    return b;
}

void mempool_push(Mempool* pool, void* block)
{
    // Linking a block twice would turn the chain into a loop.
    if (memcmp(marker_of(block), MEMPOOL_MARKER, POOL_MARKER_SIZE) == 0) {
        mem_report(ERRCAT_INCOHERENT, L"mempool_push(): Memory block already freed. mb=%p", block);
        return;
    }
    link_of(block) = pool->head;
    memcpy(marker_of(block), MEMPOOL_MARKER, POOL_MARKER_SIZE);
    pool->head = block;
}

void mempool_destroy(Mempool** var)
{
    if (!var || !*var) return;
    Mempool* pool = *var;
    *var = nullptr;
    // Must precede mem_free, as the directory lies inside the pool.
    radix_free(&pool->dir); // frees the segments in its slots and its nodes
    mem_free(pool);
}
