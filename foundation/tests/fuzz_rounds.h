// How many random inputs a fuzz or sweep test tries, under one name for
// every test. A test has a short default, sized for the runs of every build
// (the checked build reads them with guard pages, where an allocation costs
// a page fault), and a full count for a long local run:
//   NEV_FUZZ_ROUNDS unset    the test's default
//   NEV_FUZZ_ROUNDS=full     each test's full count
//   NEV_FUZZ_ROUNDS=N        N random inputs in every such test
// Cases that aim at one fault (crafted files, cut headers, planted faults)
// never depend on it; only the count of random inputs does.
#pragma once

#include <cstdlib>
#include <cstring>

#include "foundation/base.h"

inline u32 fuzz_rounds(u32 fallback, u32 full = 0)
{
    const char* v = getenv("NEV_FUZZ_ROUNDS");
    if (!v || !*v) return fallback;
    if (!strcmp(v, "full")) return full > fallback ? full : fallback;
    const long n = strtol(v, nullptr, 10);
    return n > 0 ? (u32)n : fallback;
}
