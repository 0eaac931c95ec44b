// Random streams of the brush forms that make random choices (bristle drift,
// stamp choice and placement, Scatter counts and colours): a 32-bit state
// stepped as state = ((state x 48271) mod 2^32) mod (2^31 - 1). The product
// wraps at 32 bits before the remainder, so this is not the 64-bit minimal
// standard generator; strokes depend on the exact sequence, so it must stay.
#pragma once

#include "foundation/base.h"

typedef u32 RandomStream;

#define RNG_MODULUS 2147483647u

// Stores a seed in a stream; a seed of 0 becomes 1 (0 would stay 0 forever).
void rng_seed(u32* state, u32 seed);

// The next draw: the new state.
inline u32 rng_next(RandomStream* s)
{
    *s = (u32)(*s * 48271u) % RNG_MODULUS;
    return *s;
}
// A draw as a fraction state / (2^31 - 1), in [0, 1).
inline double rng_fraction(RandomStream* s) { return rng_next(s) / 2147483647.0; }
// A signed jitter (fraction - 0.5) x 2 x amount, in [-amount, amount).
inline double rng_jitter(RandomStream* s, double amount) { return (rng_fraction(s) - 0.5) * 2.0 * amount; }
