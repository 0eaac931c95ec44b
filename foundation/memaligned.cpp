/*
 * Gives out 64-byte-aligned heap blocks with sizes rounded up to 64.
 */
#include "foundation/memaligned.h"

#include "foundation/memprim.h"

#include <malloc.h>

void* mem_aligned_alloc(size_t n)
{
    // Above this limit, adding 63 would wrap round.
    if (n > ~(size_t)0 - 63) return nullptr;
    return _aligned_malloc((n + 63) & ~(size_t)63, 64);
}

void* mem_aligned_alloc_zero(size_t n)
{
    void* p = mem_aligned_alloc(n);
    if (p) mem_fill64(p, 0, (n + 7) / 8);
    return p;
}

void mem_aligned_free(void* block)
{
    if (block) _aligned_free(block);
}
