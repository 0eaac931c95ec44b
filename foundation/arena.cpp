// Arenas: linear allocation in 1 MB blocks; nothing is freed before the
// whole arena.
#include "foundation/sys.h"

#include "foundation/mem.h"
#include "foundation/memmap.h"

// Serves many small requests out of a few large blocks by moving a fill position forward. The
// arena keeps its blocks in a linked list, each with a count of bytes left, and a request that
// fits none of them appends another. Destroying the arena walks that list and releases each block
// with its header.
MemArena* arena_create(u32 moderated)
{
    auto* a = (MemArena*)mem_alloc_zero(sizeof(MemArena));
    if (a) a->moderated = moderated;
    return a;
}

static MemArenaBlock* arena_block_add(MemArena* arena, size_t size, u32 dedicated)
{
    auto* b = (MemArenaBlock*)mem_alloc_zero(sizeof(MemArenaBlock));
    if (!b) return nullptr;
    u32 flags = MEM_FLAG_COMMIT | (arena->moderated ? MEM_FLAG_MODERATED : 0);
    b->base = (u8*)mem_large_alloc(size, flags);
    if (!b->base) {
        mem_free(b);
        return nullptr;
    }
    // A dedicated block counts as full from the start, so its size, which may exceed 32 bits, is
    // not narrowed to fit the count.
    b->remaining = dedicated ? 0 : (u32)size;
    b->dedicated = dedicated;
    b->prev = arena->last;
    if (arena->last)
        arena->last->next = b;
    else
        arena->first = b;
    arena->last = b;
    return b;
}

void* arena_alloc(MemArena* arena, size_t n)
{
    if (!arena || n == 0) return nullptr;
    if (n > ARENA_BLOCK_SIZE) {
        MemArenaBlock* b = arena_block_add(arena, n, 1);
        return b ? b->base : nullptr;
    }
    // Best fit: the block with the least room that still holds n.
    MemArenaBlock* best = nullptr;
    for (MemArenaBlock* b = arena->first; b; b = b->next)
        if (!b->dedicated && b->remaining >= n && (!best || b->remaining < best->remaining)) best = b;
    if (!best) best = arena_block_add(arena, ARENA_BLOCK_SIZE, 0);
    if (!best) return nullptr;
    // The used part is the block size minus the room left: after a first request of 100 bytes, the
    // next begins at base + 100.
    void* p = best->base + (ARENA_BLOCK_SIZE - best->remaining);
    best->remaining -= (u32)n;
    return p;
}

void arena_destroy(MemArena** arena)
{
    MemArena* a = *arena;
    *arena = nullptr;
    if (!a) return;
    for (MemArenaBlock* b = a->first; b;) {
        // The link is read first because the header holding it is freed below.
        MemArenaBlock* next = b->next;
        mem_large_free(b->base);
        mem_free(b);
        b = next;
    }
    mem_free(a);
}
