// Seeded pixel values of the document benchmarks: splitmix64 and a valid
// premultiplied 16-bit colour (each channel at most the alpha) from a hash.
#pragma once

#include "foundation/base.h"

inline u64 bench_mix(u64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

inline u64 bench_colour(u64 h)
{
    const u64 a = h % 0x4001;
    return ((h >> 16) % (a + 1)) | ((h >> 32) % (a + 1)) << 16 | ((h >> 48) % (a + 1)) << 32 | a << 48;
}
