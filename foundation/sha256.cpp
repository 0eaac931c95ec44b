#include "foundation/sha256.h"

#include "foundation/memprim.h"

namespace {

constexpr u32 k_round[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

inline u32 rotr(u32 x, int n) { return (x >> n) | (x << (32 - n)); }

inline u32 load_be32(const u8* p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

inline void store_be32(u8* p, u32 v)
{
    p[0] = (u8)(v >> 24);
    p[1] = (u8)(v >> 16);
    p[2] = (u8)(v >> 8);
    p[3] = (u8)v;
}

void compress(u32 state[8], const u8* block)
{
    u32 w[64];
    for (int i = 0; i < 16; i++) w[i] = load_be32(block + 4 * i);
    for (int i = 16; i < 64; i++) {
        u32 s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        u32 s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    u32 a = state[0], b = state[1], c = state[2], d = state[3];
    u32 e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; i++) {
        u32 t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k_round[i] + w[i];
        u32 t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

} // namespace

void sha256_init(Sha256* ctx)
{
    static const u32 initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    for (int i = 0; i < 8; i++) ctx->state[i] = initial[i];
    ctx->length = 0;
    ctx->pending = 0;
}

void sha256_update(Sha256* ctx, const void* data, size_t length)
{
    const u8* p = (const u8*)data;
    ctx->length += length;
    if (ctx->pending) {
        size_t take = 64 - ctx->pending;
        if (take > length) take = length;
        mem_copy8(ctx->block + ctx->pending, p, take);
        ctx->pending += (u32)take;
        p += take;
        length -= take;
        if (ctx->pending < 64) return;
        compress(ctx->state, ctx->block);
        ctx->pending = 0;
    }
    for (; length >= 64; p += 64, length -= 64) compress(ctx->state, p);
    mem_copy8(ctx->block, p, length);
    ctx->pending = (u32)length;
}

void sha256_final(Sha256* ctx, u8 out[32])
{
    u64 bits = ctx->length * 8;
    // Padding: 0x80, zeros to 56 mod 64, then the bit length big-endian.
    ctx->block[ctx->pending++] = 0x80;
    if (ctx->pending > 56) {
        mem_fill8(ctx->block + ctx->pending, 0, 64 - ctx->pending);
        compress(ctx->state, ctx->block);
        ctx->pending = 0;
    }
    mem_fill8(ctx->block + ctx->pending, 0, 56 - ctx->pending);
    store_be32(ctx->block + 56, (u32)(bits >> 32));
    store_be32(ctx->block + 60, (u32)bits);
    compress(ctx->state, ctx->block);
    for (int i = 0; i < 8; i++) store_be32(out + 4 * i, ctx->state[i]);
}

void sha256_digest(const void* data, size_t length, u8 out[32])
{
    Sha256 ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, data, length);
    sha256_final(&ctx, out);
}
