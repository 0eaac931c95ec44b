/*
 * Starts a random stream; nonzero seeds are stored unreduced, even above RNG_MODULUS.
 */
#include "brush/randstream.h"

void rng_seed(u32* state, u32 seed) { *state = seed ? seed : 1; }
