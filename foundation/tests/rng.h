// Seeded random numbers of the tests: splitmix64, small and the same
// sequence on every machine, so a failing seed reproduces anywhere.
#pragma once

#include "foundation/base.h"

struct TestRng {
    u64 s;
    explicit TestRng(u64 seed) : s(seed) {}
    u64 next()
    {
        u64 z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    u32 below(u32 n) { return (u32)(next() % n); }
    // Uniform in [0, 1) with 53 bits.
    double unit() { return (double)(next() >> 11) / 9007199254740992.0; }
};
