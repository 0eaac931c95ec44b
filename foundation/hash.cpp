#include "foundation/hash.h"

u32 hash_bytes(const void* data, size_t length, u32 seed)
{
    const u8* p = (const u8*)data;
    u32 h = seed;
    for (size_t i = 0; i < length; i++) {
        u32 r = h & 31;
        h = ((h << r) | (h >> ((32 - r) & 31))) ^ p[i];
    }
    return h;
}

u32 hash_fold(u32 h, u32 w)
{
    u32 x = 0;
    for (u32 shift = 0; shift < 32; shift += w) x ^= h << shift;
    return x >> (32 - w);
}
