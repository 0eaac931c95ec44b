/*
 * Hashes runs of bytes, folds a hash to a few bits, and makes and frees zeroed arrays of bucket
 * heads.
 */
#include "foundation/hash.h"

#include "foundation/mem.h"

u32 hash_bytes(const void* data, size_t length, u32 seed)
{
    const u8* p = (const u8*)data;
    u32 h = seed;
    for (size_t i = 0; i < length; i++) {
        u32 r = h & 31;
        // For r = 0 the mask makes the right shift 0 rather than 32, which would be undefined.
        h = ((h << r) | (h >> ((32 - r) & 31))) ^ p[i];
    }
    return h;
}

u32 hash_fold(u32 h, u32 w)
{
    if (w == 0) return 0;
    if (w >= 32) return h;
    u32 x = 0;
    for (u32 shift = 0; shift < 32; shift += w) x ^= h << shift;
    return x >> (32 - w);
}

int ptr_hash_create(PtrHashTable* table, u32 n)
{
    if (n < 16) n = 16;
    if (n > 262144) n = 262144;
    if ((n & (n - 1)) == 0) n--;
    // An n of 1024 arrives as 1023, giving 9 bits and 512 buckets.
    u32 bits = 31 - (u32)__builtin_clz(n);
    void** buckets = (void**)mem_alloc_zero(((size_t)1 << bits) * sizeof(void*));
    if (!buckets) return -1;
    table->buckets = buckets;
    table->bits = bits;
    return 0;
}

void ptr_hash_free(PtrHashTable* table) { mem_free_clear(&table->buckets); }
