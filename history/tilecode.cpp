// The residual code of history tile deltas (see tilecode.h for the bit
// layout).
#include "history/tilecode.h"

#include <cstring>

#include "document/tilegrid.h"
#include "history/snapshot.h"
#include "pixel/pixel_format.h"

namespace {

// Between calls acc holds at most 31 waiting bits, so another code always fits in its 64 bits. The
// longest one written here has 25 bits (k = 15). Full words are stored at once, the rest waits for
// finish.
struct BitWriter {
    u8* out;
    u64 acc = 0;
    u32 bits = 0;
    u32 pos = 0;

    // value must have no bits set at or above n: they would be ORed into the place of the next
    // code.
    void put(u32 value, u32 n)
    {
        acc |= (u64)value << bits;
        bits += n;
        if (bits >= 32) {
            u32 w = (u32)acc;
            std::memcpy(out + pos, &w, 4);
            pos += 4;
            acc >>= 32;
            bits -= 32;
        }
    }
    // The last word keeps only the bytes that hold bits.
    u32 finish()
    {
        u32 w = (u32)acc;
        u32 n = (bits + 7) / 8;
        std::memcpy(out + pos, &w, n);
        return pos + n;
    }
};

struct BitReader {
    const u8* code;
    u32 n;
    u32 pos = 0;
    u64 acc = 0;
    u32 bits = 0;

    // One refill is enough for any single code: it leaves at least 32 bits unless the input runs
    // out, and the longest code has 25. The last one to three bytes go in singly, so nothing past
    // n is read.
    void refill()
    {
        if (bits > 32) return;
        if (pos + 4 <= n) {
            u32 w;
            std::memcpy(&w, code + pos, 4);
            acc |= (u64)w << bits;
            bits += 32;
            pos += 4;
            return;
        }
        while (bits <= 56 && pos < n) {
            acc |= (u64)code[pos++] << bits;
            bits += 8;
        }
    }
    // The caller checks that k bits are there; otherwise the unsigned count would wrap.
    u32 take(u32 k)
    {
        u32 v = (u32)(acc & ((1ull << k) - 1));
        acc >>= k;
        bits -= k;
        return v;
    }
};

} // namespace

u32 tile_code_pack(const u16* res, u32 channels, u8* out)
{
    BitWriter w{out};
    for (u32 c = 0; c < channels; c++) {
        const u16* r = res + c;
        u32 i = 0;
        while (i < 1024) {
            i16 v = (i16)r[i * channels];
            if (v == 0) {
                // A run stops at 130 zeros, because k - 4 then is 126 and still fits in the 7
                // bits. From four zeros on the run form (10 bits) beats single zeros (12 bits).
                u32 k = 1;
                while (k < 130 && i + k < 1024 && r[(i + k) * channels] == 0) k++;
                if (k > 3)
                    w.put(5u | ((k - 4) << 3), 10);
                else
                    w.put(k == 1 ? 0x1u : k == 2 ? 0x9u : 0x49u, 3 * k); // 1,0,0 per zero
                i += k;
                continue;
            }
            bool neg = v < 0;
            // Adding 1 makes m at least 2, so k is at least 1 and the prefix with h = 0 and a 0
            // bit stays free for zeros. Example: v = 5 gives m = 6, k = 2, h = 1, prefix 2, body
            // 2, thus the value 18 in 6 bits. Widening to 32 bits first lets -32768 be negated.
            u32 m = (u32)(neg ? -(i32)v : (i32)v) + 1;
            u32 k = 31 - (u32)__builtin_clz(m);
            u32 h = k >> 1;
            u32 prefix = (1u << h) | ((k & 1) << (h + 1));
            u32 body = (m & ((1u << k) - 1)) | ((u32)neg << k);
            w.put(prefix | (body << (h + 2)), h + 2 + k + 1);
            i++;
        }
    }
    return w.finish();
}

namespace {

// One channel's 1024 values; false at the first code that does not unpack
// (*done tells how many values were written).
bool unpack_channel(BitReader& r, u32 channels, u16* out, u32* done)
{
    u32 i = 0;
    bool ok = false;
    while (i < 1024) {
        r.refill();
        u64 valid = r.bits >= 64 ? r.acc : (r.acc & ((1ull << r.bits) - 1));
        if (!valid) break; // no one bit left: the code ends or is damaged
        u32 zeros = (u32)__builtin_ctzll(valid);
        // The second test makes sure that the prefix and the bit after it are present before they
        // are taken.
        if (zeros > 7 || zeros + 2 > r.bits) break; // no value needs more than 15 magnitude bits
        r.take(zeros + 1);
        u32 b = r.take(1);
        if (zeros == 0 && b == 0) {
            if (r.bits < 1) break;
            if (r.take(1)) {
                if (r.bits < 7) break;
                u32 k = r.take(7) + 4;
                if (i + k > 1024) break; // runs stay inside their channel
                for (u32 j = 0; j < k; j++) out[(i + j) * channels] = 0;
                i += k;
            } else {
                out[i++ * channels] = 0;
            }
            continue;
        }
        // The inverse of the packing: for the 6-bit value 18, zeros = 1 and b = 0 give k = 2, the
        // next two bits are 2, and (4 | 2) - 1 = 5.
        u32 k = 2 * zeros + b;
        if (r.bits < k + 1) break;
        u32 mag = ((1u << k) | r.take(k)) - 1;
        out[i++ * channels] = (u16)(r.take(1) ? 0u - mag : mag);
    }
    ok = i == 1024;
    *done = i;
    return ok;
}

} // namespace

bool tile_code_unpack(const u8* code, u32 n, u32 channels, u16* res)
{
    BitReader r{code, n};
    for (u32 c = 0; c < channels; c++) {
        u32 done = 0;
        if (!unpack_channel(r, channels, res + c, &done)) {
            // Values decoded before the failure stay. The rest of this channel and all later
            // channels become 0, so the inverse predictor never works on leftovers in the scratch.
            for (u32 i = done; i < 1024; i++) res[i * channels + c] = 0;
            for (u32 c2 = c + 1; c2 < channels; c2++)
                for (u32 j = 0; j < 1024; j++) res[j * channels + c2] = 0;
            return false;
        }
    }
    return true;
}

namespace {

// Pixel 0 of a recorded side with its real first byte.
u64 side_pixel0(const PixelFormat* pf, const SnapshotEntry* e)
{
    u64 p = 0;
    if (!e) return 0;
    if (e->state & TILE_BLOCK) {
        std::memcpy(&p, e->content.block, pf->bytes_per_pixel);
        p = (p & ~0xffull) | e->first_byte;
        return p;
    }
    return e->content.value;
}

} // namespace

void tile_delta_compute(const PixelFormat* pf, const SnapshotEntry* before, const SnapshotEntry* after, void* delta)
{
    bool bb = before && (before->state & TILE_BLOCK);
    bool ab = after->state & TILE_BLOCK;
    u64 bv = before && !bb ? before->content.value : 0;
    u64 av = ab ? 0 : after->content.value;
    if (ab && bb)
        pf->delta_sub(delta, after->content.block, before->content.block, 0);
    else if (ab)
        pf->delta_sub_const(delta, after->content.block, &bv);
    else if (bb)
        pf->delta_const_sub(delta, &av, before->content.block);
    else {
        // Two value sides are stored as one pixel; a whole tile of it is
        // still a correct delta.
        u64 d = 0;
        pf->delta_sub(&d, &av, &bv, 1);
        for (u32 i = 0; i < 1024; i++) std::memcpy((u8*)delta + i * pf->bytes_per_pixel, &d, pf->bytes_per_pixel);
    }
    // Pixel 0 is worked out again and overwrites the result above, which may have read a reference
    // count as the first byte of a block.
    u64 a0 = side_pixel0(pf, after), b0 = side_pixel0(pf, before), d0 = 0;
    pf->delta_sub(&d0, &a0, &b0, 1);
    std::memcpy(delta, &d0, pf->bytes_per_pixel);
}

// Both sides must be values: the content word is used as a pixel, and for a block it would be a
// pointer.
u64 tile_delta_pixel(const PixelFormat* pf, const SnapshotEntry* before, const SnapshotEntry* after)
{
    u64 a = after->content.value, b = before ? before->content.value : 0, d = 0;
    pf->delta_sub(&d, &a, &b, 1);
    return d;
}

u32 tile_delta_encode(const PixelFormat* pf, const void* delta, u16* scratch, u8* out)
{
    pf->delta_dpcm_encode_raw(scratch, delta);
    return tile_code_pack(scratch, pf->channels, out);
}

bool tile_delta_decode(const PixelFormat* pf, const u8* code, u32 n, u16* scratch, void* delta)
{
    bool ok = tile_code_unpack(code, n, pf->channels, scratch);
    // This runs even after a failed unpack, with zero residuals in the undecoded places, so delta
    // is filled in either case.
    pf->delta_dpcm_decode_raw(delta, scratch);
    return ok;
}
