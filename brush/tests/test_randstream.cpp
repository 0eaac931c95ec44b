#include <gtest/gtest.h>

#include "brush/randstream.h"

// The product wraps at 32 bits before the remainder: the sequence of seed 1
// differs from the 64-bit minimal standard generator from its third draw on.
TEST(RandomStream, SeedOneGivesTheWrappedSequence)
{
    RandomStream s;
    rng_seed(&s, 1);
    EXPECT_EQ(rng_next(&s), 48271u);
    EXPECT_EQ(rng_next(&s), 182605794u);
    EXPECT_EQ(rng_next(&s), 1291390782u); // 1291394886 without the wrap
}

// A plain reference of the formula: state = ((state x 48271) mod 2^32) mod (2^31 - 1).
TEST(RandomStream, MatchesThePlainFormulaOverAMillionDraws)
{
    for (u32 seed : {1u, 7u, 0x12345678u, 0x7ffffffeu, 0xfffffffeu}) {
        RandomStream s;
        rng_seed(&s, seed);
        unsigned long long ref = seed;
        for (int i = 0; i < 1000000; i++) {
            ref = ((ref * 48271ull) & 0xffffffffull) % 2147483647ull;
            const u32 got = rng_next(&s);
            if (got != ref) {
                ADD_FAILURE() << "seed " << seed << " draw " << i << ": " << got << " != " << ref;
                break;
            }
        }
    }
}

TEST(RandomStream, SeedZeroFractionsJittersAndTheStuckState)
{
    RandomStream s;
    rng_seed(&s, 0);
    EXPECT_EQ(s, 1u);
    rng_seed(&s, 1);
    EXPECT_DOUBLE_EQ(rng_fraction(&s), 48271.0 / 2147483647.0);
    EXPECT_DOUBLE_EQ(rng_jitter(&s, 0.5), (182605794.0 / 2147483647.0 - 0.5) * 2.0 * 0.5);
    // Every fraction lies in [0, 1).
    rng_seed(&s, 99);
    for (int i = 0; i < 100000; i++) {
        const double f = rng_fraction(&s);
        ASSERT_GE(f, 0.0);
        ASSERT_LT(f, 1.0);
    }
    // A state of 0 (which rng_seed never stores) stays 0, and its jitter is -amount.
    s = 0;
    EXPECT_EQ(rng_next(&s), 0u);
    EXPECT_EQ(rng_jitter(&s, 0.25), -0.25);
}
