// The dpcm bit coder. The writer collects bits in a 64-bit accumulator and
// stores whole 32-bit little-endian words; the reader takes a 64-bit window at
// the byte that holds the current bit, which always covers one whole code.
#include "fileio/dpcm.h"

#include <cstring>

namespace {

struct BitWriter {
    u8* out;
    u64 acc;
    u32 bits;
    u32 bytes;
};

inline void put(BitWriter* w, u64 value, u32 n)
{
    w->acc |= value << w->bits;
    w->bits += n;
    if (w->bits >= 32) {
        const u32 word = (u32)w->acc;
        memcpy(w->out + w->bytes, &word, 4);
        w->bytes += 4;
        w->acc >>= 32;
        w->bits -= 32;
    }
}

// Zero values as codes: runs of 8 and more as run codes (at most
// DPCM_RUN_MAX each), the rest as single zeros (bits 1, 0: the value 1).
inline void put_zeros(BitWriter* w, u32 n)
{
    while (n >= 8) {
        const u32 run = n > DPCM_RUN_MAX ? DPCM_RUN_MAX : n;
        // 7 zeros, 1, 1 (bits 7 and 8), then run - 8 in 7 bits.
        put(w, 0x180u | (u64)(run - 8) << 9, 16);
        n -= run;
    }
    while (n--) put(w, 1, 2);
}

inline void put_value(BitWriter* w, i32 v)
{
    u32 mag = (u32)(v < 0 ? -v : v);
    if (mag > 32766) mag = 32766;
    const u32 m = mag + 1;
    const u32 i = 31 - (u32)__builtin_clz(m); // 1..14
    const u32 k = i >> 1, b = i & 1;
    // k zeros, 1, b; the low i bits of m; the sign.
    const u64 code = ((u64)1 << k) | ((u64)b << (k + 1)) | ((u64)(m & ((1u << i) - 1)) << (k + 2)) |
                     ((u64)(v < 0) << (k + 2 + i));
    put(w, code, k + 3 + i);
}

// The window of 64 bits from bit position pos: whole when 8 bytes from the
// byte at pos may be read, else from the bytes left, zero-filled.
inline u64 window(const u8* in, u32 avail, u64 pos)
{
    const u64 byte = pos >> 3;
    u64 w = 0;
    if (byte + 8 <= avail) memcpy(&w, in + byte, 8);
    else if (byte < avail) memcpy(&w, in + byte, (size_t)(avail - byte));
    return w >> (pos & 7);
}

} // namespace

u32 dpcm_encode(u8* out, const i16* values, u32 count, u32 step, u32 channels)
{
    BitWriter w = {out, 0, 0, 0};
    for (u32 c = 0; c < channels; c++) {
        const i16* p = values + c;
        u32 zeros = 0;
        for (u32 j = 0; j < count; j++, p += step) {
            const i32 v = *p;
            if (!v) {
                zeros++;
                continue;
            }
            if (zeros) put_zeros(&w, zeros);
            zeros = 0;
            put_value(&w, v);
        }
        if (zeros) put_zeros(&w, zeros);
    }
    // The partial last word as whole bytes.
    const u32 tail = (w.bits + 7) >> 3;
    for (u32 i = 0; i < tail; i++) out[w.bytes + i] = (u8)(w.acc >> (8 * i));
    return w.bytes + tail;
}

u32 dpcm_decode_bounded(const u8* in, u32 avail, i16* values, u32 count, u32 step, u32 channels)
{
    const u64 limit = (u64)avail * 8;
    u64 pos = 0;
    for (u32 c = 0; c < channels; c++) {
        i16* p = values + c;
        u32 j = 0;
        while (j < count) {
            const u64 w = window(in, avail, pos);
            if (!(w & 0xFF)) return 0; // eight or more zeros
            const u32 k = (u32)__builtin_ctzll(w);
            const u32 b = (u32)(w >> (k + 1)) & 1;
            if (k == 7 && b) {
                const u32 run = (u32)(w >> 9 & 127) + 8;
                if (run > count - j) return 0;
                pos += 16;
                for (u32 r = 0; r < run; r++, p += step) *p = 0;
                j += run;
            } else {
                const u32 i = 2 * k + b;
                i32 v = 0;
                if (i) {
                    const i32 mag = (i32)((1u << i) + (u32)(w >> (k + 2) & ((1u << i) - 1)) - 1);
                    v = (w >> (k + 2 + i) & 1) ? -mag : mag;
                    pos += k + 3 + i;
                } else {
                    pos += 2;
                }
                *p = (i16)v;
                p += step;
                j++;
            }
            if (pos > limit) return 0;
        }
    }
    if (channels < step)
        for (u32 j = 0; j < count; j++) values[j * step + channels] = 0;
    return (u32)((pos + 7) >> 3);
}

u32 dpcm_decode(const u8* in, i16* values, u32 count, u32 step, u32 channels)
{
    return dpcm_decode_bounded(in, dpcm_bound(count, channels) + DPCM_READ_SLACK, values, count, step, channels);
}
