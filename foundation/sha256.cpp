/*
 * Turns a byte stream into a 32-byte digest, 64 bytes at a time. A context carries the running
 * state, the total length and a partly filled block between calls: init sets it up, any number of
 * updates feed it, and final pads and writes the result. Whole blocks pass through run_compress,
 * which calls one of two interchangeable compressors through a shared function pointer. Between
 * calls the context holds fewer than 64 pending bytes, and both update and final rely on that.
 */
#include "foundation/sha256.h"

#include "foundation/memprim.h"

#include <cpuid.h>
#include <immintrin.h>

namespace {

// Both compressors index this table by round number, and the SHA extension path loads it four
// words at a time, so the order must stay as it is.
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

// n must lie in 1..31, since n = 0 would shift by 32, which is undefined. The callers pass
// constants from 2 to 25.
inline u32 rotr(u32 x, int n) { return (x >> n) | (x << (32 - n)); }

// The casts come before the shifts because a byte of 0x80 or more, promoted to int and shifted by
// 24, would not fit a signed int.
inline u32 load_be32(const u8* p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

inline void store_be32(u8* p, u32 v)
{
    p[0] = (u8)(v >> 24);
    p[1] = (u8)(v >> 16);
    p[2] = (u8)(v >> 8);
    p[3] = (u8)v;
}

void compress_block(u32 state[8], const u8* block)
{
    u32 w[64];
    for (int i = 0; i < 16; i++) w[i] = load_be32(block + 4 * i);
    // Each new word depends on words 2, 7, 15 and 16 places back, so the schedule must be filled
    // in ascending order.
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
        // The shifts run from h down to a so that each variable is read before it is overwritten;
        // e needs the old d, and b the old a.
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

void compress_portable(u32 state[8], const u8* data, size_t blocks)
{
    for (; blocks; blocks--, data += 64) compress_block(state, data);
}

// The processor's SHA extensions: four rounds per pair of sha256rnds2, the
// state kept as ABEF / CDGH, the message schedule in four rotating registers
// (W[g % 4] holds words 4g..4g+3).
__attribute__((target("sha,sse4.1"))) void compress_sha_ext(u32 state[8], const u8* data, size_t blocks)
{
    const __m128i byteswap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)&state[0]), 0xB1);  // CDAB
    __m128i s1 = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)&state[4]), 0x1B);   // EFGH
    __m128i s0 = _mm_alignr_epi8(tmp, s1, 8);                                           // ABEF
    s1 = _mm_blend_epi16(s1, tmp, 0xF0);                                                // CDGH
    for (; blocks; blocks--, data += 64) {
        // Kept because the state from before the block is added back after its 64 rounds.
        const __m128i abef = s0, cdgh = s1;
        __m128i w[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; g++) {
            __m128i& cur = w[g & 3];
            __m128i& prev = w[(g + 3) & 3];
            __m128i& next = w[(g + 1) & 3];
            if (g < 4) cur = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(data + 16 * g)), byteswap);
            __m128i msg = _mm_add_epi32(cur, _mm_loadu_si128((const __m128i*)&k_round[4 * g]));
            // The instruction returns the new ABEF, while the old ABEF becomes the new CDGH. The
            // two registers therefore swap roles here and swap back at the second call.
            s1 = _mm_sha256rnds2_epu32(s1, s0, msg);
            if (g >= 3 && g <= 14) {
                // Adds the words seven places back: for g = 3, words 9 to 12 go into the register
                // that becomes words 16 to 19. It needs prev before the msg1 step below changes
                // it.
                next = _mm_add_epi32(next, _mm_alignr_epi8(cur, prev, 4));
                next = _mm_sha256msg2_epu32(next, cur);
            }
            // 0x0E moves the upper two words of msg into the low half, the only part the
            // instruction reads.
            s0 = _mm_sha256rnds2_epu32(s0, s1, _mm_shuffle_epi32(msg, 0x0E));
            if (g >= 1 && g <= 12) prev = _mm_sha256msg1_epu32(prev, cur);
        }
        s0 = _mm_add_epi32(s0, abef);
        s1 = _mm_add_epi32(s1, cdgh);
    }
    tmp = _mm_shuffle_epi32(s0, 0x1B);                                         // FEBA
    s1 = _mm_shuffle_epi32(s1, 0xB1);                                          // DCHG
    _mm_storeu_si128((__m128i*)&state[0], _mm_blend_epi16(tmp, s1, 0xF0));    // DCBA
    _mm_storeu_si128((__m128i*)&state[4], _mm_alignr_epi8(s1, tmp, 8));       // HGFE
}

bool cpu_has_sha_ext()
{
    unsigned a, b, c, d;
    // Leaf 7 does not exist on older processors; the call then returns 0 and the portable code is
    // used.
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b >> 29) & 1;
}

typedef void (*CompressFn)(u32 state[8], const u8* data, size_t blocks);

// Chosen on first use, so a hash taken by another module's static
// initialiser still finds it set.
CompressFn g_compress;

void run_compress(u32 state[8], const u8* data, size_t blocks)
{
    if (!g_compress) g_compress = cpu_has_sha_ext() ? compress_sha_ext : compress_portable;
    g_compress(state, data, blocks);
}

} // namespace

bool sha256_accel_available() { return cpu_has_sha_ext(); }

// Sets the pointer run_compress would otherwise fill, so a call before the first hash also settles
// the choice. Asking for true without processor support selects the portable code.
void sha256_use_accel(bool on) { g_compress = on && cpu_has_sha_ext() ? compress_sha_ext : compress_portable; }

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
    // Tops up the pending block first. With 10 bytes pending and 200 arriving, 54 complete that
    // block, 128 are compressed straight from the input and 18 become pending.
    if (ctx->pending) {
        size_t take = 64 - ctx->pending;
        if (take > length) take = length;
        mem_copy8(ctx->block + ctx->pending, p, take);
        ctx->pending += (u32)take;
        p += take;
        length -= take;
        if (ctx->pending < 64) return;
        run_compress(ctx->state, ctx->block, 1);
        ctx->pending = 0;
    }
    size_t blocks = length / 64;
    if (blocks) run_compress(ctx->state, p, blocks);
    p += blocks * 64;
    length -= blocks * 64;
    mem_copy8(ctx->block, p, length);
    ctx->pending = (u32)length;
}

void sha256_final(Sha256* ctx, u8 out[32])
{
    u64 bits = ctx->length * 8;
    // Padding: 0x80, zeros to 56 mod 64, then the bit length big-endian.
    ctx->block[ctx->pending++] = 0x80;
    // The length needs the last 8 bytes. A tail of 55 bytes plus 0x80 just fits; a tail of 56
    // gives 57 and takes an extra block.
    if (ctx->pending > 56) {
        mem_fill8(ctx->block + ctx->pending, 0, 64 - ctx->pending);
        run_compress(ctx->state, ctx->block, 1);
        ctx->pending = 0;
    }
    mem_fill8(ctx->block + ctx->pending, 0, 56 - ctx->pending);
    store_be32(ctx->block + 56, (u32)(bits >> 32));
    store_be32(ctx->block + 60, (u32)bits);
    run_compress(ctx->state, ctx->block, 1);
    // The state now includes the padding, so the context needs sha256_init before it can hash
    // again.
    for (int i = 0; i < 8; i++) store_be32(out + 4 * i, ctx->state[i]);
}

void sha256_digest(const void* data, size_t length, u8 out[32])
{
    Sha256 ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, data, length);
    sha256_final(&ctx, out);
}
