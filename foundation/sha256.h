// SHA-256 (FIPS 180-4). The thumbnail cache names its files by the digest of
// the source path; the font catalogue uses it too.
#pragma once

#include "foundation/base.h"

struct Sha256 {
    u32 state[8];
    u64 length;     // bytes hashed so far
    u8 block[64];   // pending input
    u32 pending;
};

void sha256_init(Sha256* ctx);
void sha256_update(Sha256* ctx, const void* data, size_t length);
void sha256_final(Sha256* ctx, u8 out[32]);
void sha256_digest(const void* data, size_t length, u8 out[32]);

// The processor's SHA extensions are used when present. Tests and benchmarks
// switch to the portable rounds with false.
bool sha256_accel_available();
void sha256_use_accel(bool on);
