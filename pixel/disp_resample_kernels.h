// The display resampling kernels as templates, in an unnamed namespace: the
// 128-bit forms are compiled in disp_resample.cpp and the forms for processors
// with AVX2 in disp_resample_avx2.cpp, each translation unit keeping its own
// copies (so no function built for the wider instruction set can be picked by
// the linker for the narrow one). DISP_WIDE selects the 256-bit row kernels.
#pragma once

#include "pixel/disp.h"

#include <smmintrin.h>
#if DISP_WIDE
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>


namespace {

inline const u32* grid_block(const ViewResampleParams* p, int bx, int by) { return p->grid[by][bx]; }

inline void store_row(u8* d, const u32* px)
{
    memcpy(d, px, 32);
}

void fill_subblock(const ViewResampleParams* p, u8* dst, u8* mask, bool sel)
{
    u32 row[8];
    for (int i = 0; i < 8; i++) row[i] = p->fill_colour;
    u8* d = dst + p->dst_subblock_offset;
    u8* m = mask + p->mask_subblock_offset;
    for (int r = 0; r < 8; r++) {
        store_row(d, row);
        d += 32 + p->dst_row_advance;
        if (sel) {
            *m = 0;
            m += p->mask_row_advance;
        }
    }
}

// --- area filter ----------------------------------------------------------------
//
// out = (sum over taps of weight * channel) >> 8, per channel, in 16-bit sums
// (the weights sum to 256, so a sum stays below 65536; any table wraps the
// sums modulo 65536 alike). The fourth byte is 0, or with a selection the OR
// of the fourth bytes of every tap (weight 0 included), whose top bit is the
// pixel's mask bit.
//
// Two window pixels share a register: 16-bit lanes b g r a of the first, then
// of the second; the weights' a lanes are 0, so the colour's fourth byte
// comes out 0 and the selection's is ORed in afterwards.

// (w0 | w1 << 16) -> w0 w0 w0 0 w1 w1 w1 0
inline __m128i pair_weights(u32 w01)
{
    const __m128i spread = _mm_setr_epi8(0, 1, 0, 1, 0, 1, -1, -1, 2, 3, 2, 3, 2, 3, -1, -1);
    return _mm_shuffle_epi8(_mm_cvtsi32_si128((int)w01), spread);
}

inline __m128i pair_pixels(u32 a, u32 b) { return _mm_unpacklo_epi32(_mm_cvtsi32_si128((int)a), _mm_cvtsi32_si128((int)b)); }

inline u16 tap_weight(const u8* entry, int t) { u16 w; memcpy(&w, entry + 2 + 4 * t, 2); return w; }
inline i16 tap_offset(const u8* entry, int t) { i16 o; memcpy(&o, entry + 4 + 4 * t, 2); return o; }

// Eight sums of pixel pairs (k = 0..3) to one row of eight pixels; with a
// selection, the OR of each pixel's taps gives its fourth byte and mask bit.
template <bool SEL>
inline u8 area_store_row(u8* d, const __m128i acc[4], const __m128i ors[4])
{
    __m128i lo = _mm_packus_epi16(_mm_srli_epi16(acc[0], 8), _mm_srli_epi16(acc[1], 8));
    __m128i hi = _mm_packus_epi16(_mm_srli_epi16(acc[2], 8), _mm_srli_epi16(acc[3], 8));
    u8 bits = 0;
    if (SEL) {
        const __m128i top = _mm_set1_epi32((int)0xFF000000u);
        __m128i flo = _mm_and_si128(_mm_unpacklo_epi64(ors[0], ors[1]), top);
        __m128i fhi = _mm_and_si128(_mm_unpacklo_epi64(ors[2], ors[3]), top);
        lo = _mm_or_si128(lo, flo);
        hi = _mm_or_si128(hi, fhi);
        bits = (u8)(_mm_movemask_ps(_mm_castsi128_ps(flo)) | _mm_movemask_ps(_mm_castsi128_ps(fhi)) << 4);
    }
    _mm_storeu_si128((__m128i*)d, lo);
    _mm_storeu_si128((__m128i*)(d + 16), hi);
    return bits;
}

// An entry taken apart: per step one offset, its weights, and whether it
// reads two neighbouring pixels (8 bytes) or one.
template <int ENTRY>
struct AreaOps {
    const u8* entry = nullptr;
    int ops = 0, singles = 0;
    __m128i w[(ENTRY - 2) / 4];
    i32 off[(ENTRY - 2) / 4];
    bool two[(ENTRY - 2) / 4];
    // Byte weights for the multiply-add of byte pairs, when every step's
    // weights add up to at most 128: w_t w_t+1 per colour channel and 0 on
    // the fourth (a single tap: w_t 0). Then a pair's 16-bit sum, at most
    // 255 * 128, neither saturates nor differs from the 16-bit products.
    __m128i wb[(ENTRY - 2) / 4];
    bool small = false;
    bool copy = false; // one tap of weight 256: the pixel itself, fourth byte 0

    void decode(const u8* e)
    {
        entry = e;
        const int taps = e[0];
        ops = singles = 0;
        small = true;
        copy = taps == 1 && tap_weight(e, 0) == 256;
        for (int t = 0; t < taps; ops++) {
            const i32 o = tap_offset(e, t);
            const u32 w0 = tap_weight(e, t);
            off[ops] = o;
            two[ops] = t + 1 < taps && tap_offset(e, t + 1) == o + 1;
            const u32 w1 = two[ops] ? tap_weight(e, t + 1) : 0;
            small = small && w0 < 128 && w1 < 128 && w0 + w1 <= 128;
            wb[ops] = _mm_set1_epi64x((i64)((u64)(w0 | w1 << 8) * 0x000000000010001ull | (u64)(w0 | w1 << 8) << 32));
            if (two[ops]) {
                w[ops] = pair_weights(w0 | w1 << 16);
                t += 2;
            } else {
                w[ops] = pair_weights(w0 | w0 << 16);
                singles++;
                t += 1;
            }
        }
    }
};

// A row of eight pixels from byte-pair multiply-adds (AreaOps::small): per
// step, two window pixels a register, their bytes put in pairs b_t b_t+1
// g_t g_t+1 r_t r_t+1 a_t a_t+1 (a single tap: b_t 0 ...). The sums come out
// in the pixel-pair order at once.
template <int ENTRY>
inline __attribute__((always_inline)) void area_row_pairs(const AreaOps<ENTRY>& d, const u32* base, intptr_t st, __m128i acc[4])
{
    const __m128i pairs = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m128i lone = _mm_setr_epi8(0, -1, 1, -1, 2, -1, 3, -1, 8, -1, 9, -1, 10, -1, 11, -1);
    __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
    for (int i = 0; i < d.ops; i++) {
        const u32* a = base + d.off[i];
        const __m128i wb = d.wb[i];
        if (d.two[i]) {
            auto two_px = [&](int c) {
                if (st == 2) return _mm_loadu_si128((const __m128i*)(a + 2 * c)); // both pairs side by side
                const __m128i lo = _mm_loadl_epi64((const __m128i*)(a + c * st));
                return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(lo), (const double*)(a + (c + 1) * st)));
            };
            a0 = _mm_add_epi16(a0, _mm_maddubs_epi16(_mm_shuffle_epi8(two_px(0), pairs), wb));
            a1 = _mm_add_epi16(a1, _mm_maddubs_epi16(_mm_shuffle_epi8(two_px(2), pairs), wb));
            a2 = _mm_add_epi16(a2, _mm_maddubs_epi16(_mm_shuffle_epi8(two_px(4), pairs), wb));
            a3 = _mm_add_epi16(a3, _mm_maddubs_epi16(_mm_shuffle_epi8(two_px(6), pairs), wb));
        } else {
            auto one_px = [&](int c) {
                return _mm_unpacklo_epi64(_mm_cvtsi32_si128((int)a[c * st]), _mm_cvtsi32_si128((int)a[(c + 1) * st]));
            };
            a0 = _mm_add_epi16(a0, _mm_maddubs_epi16(_mm_shuffle_epi8(one_px(0), lone), wb));
            a1 = _mm_add_epi16(a1, _mm_maddubs_epi16(_mm_shuffle_epi8(one_px(2), lone), wb));
            a2 = _mm_add_epi16(a2, _mm_maddubs_epi16(_mm_shuffle_epi8(one_px(4), lone), wb));
            a3 = _mm_add_epi16(a3, _mm_maddubs_epi16(_mm_shuffle_epi8(one_px(6), lone), wb));
        }
    }
    acc[0] = a0, acc[1] = a1, acc[2] = a2, acc[3] = a3;
}

// A block whose rows all share one entry, window pixels two source pixels
// apart (50 %): when the entry's taps come in pairs of neighbours whose
// weights add up to at most 128 (see AreaOps::small), each pair is one byte-
// pair multiply-add, N pairs kept in registers for the eight rows (two
// window pixels a 128-bit register, four a 256-bit one). The 16-bit sums
// wrap as the tap-by-tap ones would. False, having written nothing, for any
// other entry.
template <int N, int ENTRY, bool WIDE>
inline __attribute__((always_inline)) bool area_block_pairs(const u8* e, const u32* q0, i32 sy, i32 row_step, u8* out, intptr_t out_step)
{
    if (2 * N > (ENTRY - 2) / 4) return false; // more taps than the entry holds
    u64 wq[N];
    intptr_t off[N];
    for (int i = 0; i < N; i++) {
        const u32 w0 = tap_weight(e, 2 * i), w1 = tap_weight(e, 2 * i + 1);
        off[i] = tap_offset(e, 2 * i);
        if (tap_offset(e, 2 * i + 1) != off[i] + 1 || w0 >= 128 || w1 >= 128 || w0 + w1 > 128) return false;
        wq[i] = (u64)(w0 | w1 << 8) * 0x100010001ull;
    }
#if DISP_WIDE
    if (WIDE) {
        __m256i wb[N];
        for (int i = 0; i < N; i++) wb[i] = _mm256_set1_epi64x((i64)wq[i]);
        const __m256i pairs = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
        for (int r = 0; r < 8; r++) {
            const u32* base = q0 + (sy >> 16) * 256;
            __m256i a0 = _mm256_setzero_si256(), a1 = a0;
            for (int i = 0; i < N; i++) {
                const u32* a = base + off[i];
                a0 = _mm256_add_epi16(a0, _mm256_maddubs_epi16(_mm256_shuffle_epi8(_mm256_loadu_si256((const __m256i*)a), pairs), wb[i]));
                a1 = _mm256_add_epi16(a1, _mm256_maddubs_epi16(_mm256_shuffle_epi8(_mm256_loadu_si256((const __m256i*)(a + 8)), pairs), wb[i]));
            }
            // window pixels 0 1 4 5 | 2 3 6 7 after the pack, put in order by 64-bit lanes
            const __m256i packed = _mm256_packus_epi16(_mm256_srli_epi16(a0, 8), _mm256_srli_epi16(a1, 8));
            _mm256_storeu_si256((__m256i*)out, _mm256_permute4x64_epi64(packed, 0xD8));
            out += out_step;
            sy += row_step;
        }
        return true;
    }
#endif
    __m128i wb[N];
    for (int i = 0; i < N; i++) wb[i] = _mm_set1_epi64x((i64)wq[i]);
    const __m128i pairs = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    for (int r = 0; r < 8; r++) {
        const u32* base = q0 + (sy >> 16) * 256;
        __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
        for (int i = 0; i < N; i++) {
            const u32* q = base + off[i];
            auto madd = [&](int k) { return _mm_maddubs_epi16(_mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(q + 4 * k)), pairs), wb[i]); };
            a0 = _mm_add_epi16(a0, madd(0));
            a1 = _mm_add_epi16(a1, madd(1));
            a2 = _mm_add_epi16(a2, madd(2));
            a3 = _mm_add_epi16(a3, madd(3));
        }
        _mm_storeu_si128((__m128i*)out, _mm_packus_epi16(_mm_srli_epi16(a0, 8), _mm_srli_epi16(a1, 8)));
        _mm_storeu_si128((__m128i*)(out + 16), _mm_packus_epi16(_mm_srli_epi16(a2, 8), _mm_srli_epi16(a3, 8)));
        out += out_step;
        sy += row_step;
    }
    return true;
}

#if DISP_WIDE
// The same for window pixels four source pixels apart (25 %), AVX2 only:
// entries whose taps come in runs of four neighbours (two pairs of small
// weights). One 32-byte load gives the four taps of two window pixels, one
// per 128-bit half, multiplied pair by pair at once; the two pairs' sums are
// added at the end.
template <int N, int ENTRY>
inline __attribute__((always_inline)) bool area_block_quads_wide(const u8* e, const u32* q0, i32 sy, i32 row_step, u8* out, intptr_t out_step)
{
    if (4 * N > (ENTRY - 2) / 4) return false;
    __m256i wb[N];
    intptr_t off[N];
    for (int i = 0; i < N; i++) {
        off[i] = tap_offset(e, 4 * i);
        u64 wq[2];
        for (int h = 0; h < 2; h++) {
            const u32 w0 = tap_weight(e, 4 * i + 2 * h), w1 = tap_weight(e, 4 * i + 2 * h + 1);
            if (tap_offset(e, 4 * i + 2 * h) != off[i] + 2 * h || tap_offset(e, 4 * i + 2 * h + 1) != off[i] + 2 * h + 1 || w0 >= 128 || w1 >= 128 ||
                w0 + w1 > 128)
                return false;
            wq[h] = (u64)(w0 | w1 << 8) * 0x100010001ull;
        }
        wb[i] = _mm256_setr_epi64x((i64)wq[0], (i64)wq[1], (i64)wq[0], (i64)wq[1]);
    }
    const __m256i pairs = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (int r = 0; r < 8; r++) {
        const u32* base = q0 + (sy >> 16) * 256;
        __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0; // window pixels 2k | 2k + 1
        for (int i = 0; i < N; i++) {
            const u32* q = base + off[i];
            auto madd = [&](int k) { return _mm256_maddubs_epi16(_mm256_shuffle_epi8(_mm256_loadu_si256((const __m256i*)(q + 8 * k)), pairs), wb[i]); };
            a0 = _mm256_add_epi16(a0, madd(0));
            a1 = _mm256_add_epi16(a1, madd(1));
            a2 = _mm256_add_epi16(a2, madd(2));
            a3 = _mm256_add_epi16(a3, madd(3));
        }
        a0 = _mm256_add_epi16(a0, _mm256_bsrli_epi128(a0, 8));
        a1 = _mm256_add_epi16(a1, _mm256_bsrli_epi128(a1, 8));
        a2 = _mm256_add_epi16(a2, _mm256_bsrli_epi128(a2, 8));
        a3 = _mm256_add_epi16(a3, _mm256_bsrli_epi128(a3, 8));
        // 0 2 | 1 3 and 4 6 | 5 7, packed to 0 2 4 6 | 1 3 5 7, put in order
        const __m256i x = _mm256_srli_epi16(_mm256_unpacklo_epi64(a0, a1), 8), y = _mm256_srli_epi16(_mm256_unpacklo_epi64(a2, a3), 8);
        _mm256_storeu_si256((__m256i*)out, _mm256_permutevar8x32_epi32(_mm256_packus_epi16(x, y), order));
        out += out_step;
        sy += row_step;
    }
    return true;
}

// area_row_pairs with four window pixels a register, the same byte-pair
// multiply-adds in each 128-bit half; the row is stored as it comes out.
template <int ENTRY>
inline __attribute__((always_inline)) void area_row_pairs_wide(const AreaOps<ENTRY>& d, const u32* base, intptr_t st, u8* out)
{
    const __m256i pairs = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i lone = _mm256_setr_epi8(0, -1, 1, -1, 2, -1, 3, -1, 8, -1, 9, -1, 10, -1, 11, -1, 0, -1, 1, -1, 2, -1, 3, -1, 8, -1, 9, -1, 10, -1, 11, -1);
    __m256i a0 = _mm256_setzero_si256(), a1 = a0; // window pixels 0 1 | 2 3, and 4 5 | 6 7
    for (int i = 0; i < d.ops; i++) {
        const u32* a = base + d.off[i];
        const __m256i wb = _mm256_broadcastsi128_si256(d.wb[i]);
        __m256i v0, v1;
        if (d.two[i]) {
            if (st == 2) {
                v0 = _mm256_loadu_si256((const __m256i*)a);
                v1 = _mm256_loadu_si256((const __m256i*)(a + 8));
            } else {
                auto two_px = [&](int c) {
                    const __m128i lo = _mm_loadl_epi64((const __m128i*)(a + c * st));
                    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(lo), (const double*)(a + (c + 1) * st)));
                };
                v0 = _mm256_setr_m128i(two_px(0), two_px(2));
                v1 = _mm256_setr_m128i(two_px(4), two_px(6));
            }
            v0 = _mm256_shuffle_epi8(v0, pairs);
            v1 = _mm256_shuffle_epi8(v1, pairs);
        } else {
            v0 = _mm256_shuffle_epi8(_mm256_setr_epi64x(a[0], a[st], a[2 * st], a[3 * st]), lone);
            v1 = _mm256_shuffle_epi8(_mm256_setr_epi64x(a[4 * st], a[5 * st], a[6 * st], a[7 * st]), lone);
        }
        a0 = _mm256_add_epi16(a0, _mm256_maddubs_epi16(v0, wb));
        a1 = _mm256_add_epi16(a1, _mm256_maddubs_epi16(v1, wb));
    }
    // 0 1 4 5 | 2 3 6 7 after the pack, put in order by 64-bit lanes
    const __m256i packed = _mm256_packus_epi16(_mm256_srli_epi16(a0, 8), _mm256_srli_epi16(a1, 8));
    _mm256_storeu_si256((__m256i*)out, _mm256_permute4x64_epi64(packed, 0xD8));
}

#endif

// One row of eight pixels that share an entry (steps of whole source
// pixels). A tap whose successor reads the next pixel is taken with it: one
// 8-byte load per window pixel gives both, weighted w_t w_t w_t 0 w_t+1 w_t+1
// w_t+1 0, and the two halves are added at the end.
template <int ENTRY, bool SEL>
inline __attribute__((always_inline)) void area_row_uniform(AreaOps<ENTRY>& d, const u8* table, const u32* src, i32 sx, i32 sy, i32 step_off, __m128i acc[4], __m128i ors[4])
{
    const u8* entry = table + (((sy >> 12) & 15) * 16 + ((sx >> 12) & 15)) * ENTRY;
    if (entry != d.entry) d.decode(entry); // whole-pixel row steps keep it for the block
    const u32* base = src + (sy >> 16) * 256 + (sx >> 16);
    if (!SEL && d.small) {
        area_row_pairs(d, base, step_off, acc);
        return;
    }
    const int ops = d.ops, singles = d.singles;
    const __m128i* w = d.w;
    const i32* off = d.off;
    const bool* two = d.two;
    // Paired taps: one register per window pixel (c), b g r a of tap t, then
    // of tap t + 1; folded into the pixel-pair layout below.
    const intptr_t st = step_off;
    const u32* const q4 = base + 4 * st;
    __m128i p0 = _mm_setzero_si128(), p1 = p0, p2 = p0, p3 = p0, p4 = p0, p5 = p0, p6 = p0, p7 = p0;
    __m128i f0 = p0, f1 = p0, f2 = p0, f3 = p0, f4 = p0, f5 = p0, f6 = p0, f7 = p0; // ORs, selection only
    for (int i = 0; i < ops; i++) {
        if (!two[i]) continue;
        const u32* a = base + off[i];
        const u32* b = q4 + off[i];
        const __m128i wv = w[i];
#define NEV_TAP2(P, F, Q) { __m128i v = _mm_loadl_epi64((const __m128i*)(Q)); if (SEL) F = _mm_or_si128(F, v); P = _mm_add_epi16(P, _mm_mullo_epi16(_mm_cvtepu8_epi16(v), wv)); }
        NEV_TAP2(p0, f0, a) NEV_TAP2(p1, f1, a + st) NEV_TAP2(p2, f2, a + 2 * st) NEV_TAP2(p3, f3, a + 3 * st)
        NEV_TAP2(p4, f4, b) NEV_TAP2(p5, f5, b + st) NEV_TAP2(p6, f6, b + 2 * st) NEV_TAP2(p7, f7, b + 3 * st)
#undef NEV_TAP2
    }
    __m128i a0 = _mm_add_epi16(_mm_unpacklo_epi64(p0, p1), _mm_unpackhi_epi64(p0, p1));
    __m128i a1 = _mm_add_epi16(_mm_unpacklo_epi64(p2, p3), _mm_unpackhi_epi64(p2, p3));
    __m128i a2 = _mm_add_epi16(_mm_unpacklo_epi64(p4, p5), _mm_unpackhi_epi64(p4, p5));
    __m128i a3 = _mm_add_epi16(_mm_unpacklo_epi64(p6, p7), _mm_unpackhi_epi64(p6, p7));
    __m128i o0 = _mm_setzero_si128(), o1 = o0, o2 = o0, o3 = o0;
    if (SEL) {
        // each pixel's two taps ORed into its 32-bit lane of the pair layout
        auto fold = [](__m128i x, __m128i y) {
            x = _mm_or_si128(x, _mm_srli_epi64(x, 32));
            y = _mm_or_si128(y, _mm_srli_epi64(y, 32));
            return _mm_unpacklo_epi32(x, y);
        };
        o0 = fold(f0, f1), o1 = fold(f2, f3), o2 = fold(f4, f5), o3 = fold(f6, f7);
    }
    // Single taps: two window pixels a register.
    if (singles) {
        for (int i = 0; i < ops; i++) {
            if (two[i]) continue;
            const u32* a = base + off[i];
            const u32* b = q4 + off[i];
            const __m128i wv = w[i];
#define NEV_TAP1(A, O, Q0, Q1) { __m128i v = pair_pixels(*(Q0), *(Q1)); if (SEL) O = _mm_or_si128(O, v); A = _mm_add_epi16(A, _mm_mullo_epi16(_mm_cvtepu8_epi16(v), wv)); }
            NEV_TAP1(a0, o0, a, a + st) NEV_TAP1(a1, o1, a + 2 * st, a + 3 * st)
            NEV_TAP1(a2, o2, b, b + st) NEV_TAP1(a3, o3, b + 2 * st, b + 3 * st)
#undef NEV_TAP1
        }
    }
    acc[0] = a0, acc[1] = a1, acc[2] = a2, acc[3] = a3;
    if (SEL) ors[0] = o0, ors[1] = o1, ors[2] = o2, ors[3] = o3;
}

// One row where pixels j and j + 4 share entry j: a register per entry
// holds the two pixels; the sums are then put in the pixel-pair order.
template <int ENTRY, bool SEL>
inline __attribute__((always_inline)) void area_row_quad(const u8* table, const u32* src, i32 sx, i32 sy, i32 stx, i32 sty, i32 quad_off, __m128i acc[4], __m128i ors[4])
{
    __m128i A[4], O[4];
    for (int j = 0; j < 4; j++) {
        const u8* e = table + (((sy >> 12) & 15) * 16 + ((sx >> 12) & 15)) * ENTRY;
        const u32* q0 = src + (sy >> 16) * 256 + (sx >> 16);
        const u32* q1 = q0 + quad_off;
        const int taps = e[0];
        __m128i a = _mm_setzero_si128(), o = a;
        for (int t = 0; t < taps; t++) {
            const i32 off = tap_offset(e, t);
            const u32 w = tap_weight(e, t);
            __m128i v = pair_pixels(q0[off], q1[off]);
            if (SEL) o = _mm_or_si128(o, v);
            a = _mm_add_epi16(a, _mm_mullo_epi16(_mm_cvtepu8_epi16(v), pair_weights(w | w << 16)));
        }
        A[j] = a, O[j] = o;
        sx += stx;
        sy += sty;
    }
    acc[0] = _mm_unpacklo_epi64(A[0], A[1]), acc[1] = _mm_unpacklo_epi64(A[2], A[3]);
    acc[2] = _mm_unpackhi_epi64(A[0], A[1]), acc[3] = _mm_unpackhi_epi64(A[2], A[3]);
    if (SEL) {
        const __m128i o01 = _mm_unpacklo_epi32(O[0], O[1]), o23 = _mm_unpacklo_epi32(O[2], O[3]);
        ors[0] = o01, ors[1] = o23, ors[2] = _mm_srli_si128(o01, 8), ors[3] = _mm_srli_si128(o23, 8);
    }
}

// Eight pixels with the fourth byte cleared, the result of one-tap entries
// of weight 256 ((v * 256) >> 8 = v on each colour byte). The pixels are put
// together in registers: a vector load of four scalar stores would stall.
inline __m128i four_pixels(u32 a, u32 b, u32 c, u32 d)
{
    return _mm_unpacklo_epi64(pair_pixels(a, b), pair_pixels(c, d));
}
inline void store_copies(u8* d, __m128i lo, __m128i hi)
{
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    _mm_storeu_si128((__m128i*)d, _mm_and_si128(lo, colour));
    _mm_storeu_si128((__m128i*)(d + 16), _mm_and_si128(hi, colour));
}

// A quad row (see area_row_quad) whose four entries are all copies; false,
// having written nothing, if one is not.
template <int ENTRY>
inline __attribute__((always_inline)) bool area_row_quad_copy(const u8* table, const u32* src, i32 sx, i32 sy, i32 stx, i32 sty, i32 quad_off, u8* d)
{
    u32 px[8];
    for (int j = 0; j < 4; j++) {
        const u8* e = table + (((sy >> 12) & 15) * 16 + ((sx >> 12) & 15)) * ENTRY;
        if (e[0] != 1 || tap_weight(e, 0) != 256) return false;
        const u32* q = src + (sy >> 16) * 256 + (sx >> 16) + tap_offset(e, 0);
        px[j] = q[0];
        px[j + 4] = q[quad_off];
        sx += stx;
        sy += sty;
    }
    store_copies(d, four_pixels(px[0], px[1], px[2], px[3]), four_pixels(px[4], px[5], px[6], px[7]));
    return true;
}

// What a band learns from its footprint table once: whether every entry is
// one tap of weight 256 at one and the same offset (a magnified view's box
// footprints), so that a pixel is a copy whatever its phase.
struct AreaTable {
    bool copies = false;
    i32 copy_off = 0;
};

template <int ENTRY>
inline AreaTable area_table_scan(const u8* table)
{
    AreaTable t;
    const i32 off = tap_offset(table, 0);
    for (int ph = 0; ph < 256; ph++) {
        const u8* e = table + ph * ENTRY;
        if (e[0] != 1 || e[1] != 0 || tap_weight(e, 0) != 256 || tap_offset(e, 0) != off) return t;
    }
    t.copies = true;
    t.copy_off = off;
    return t;
}

// Unrotated rows that all start at the same x (the row step undoes eight
// pixel steps exactly) and a table of copies: the eight columns are fixed for
// the block, so a row is one or two loads of the source row put in place by
// byte shuffles built once. Loads never leave the source row that holds the
// pixels read (every such row of a 256-wide block or scratch is readable);
// flat_copies_prepare is false where the columns span more than 8 pixels or
// run from one row of the buffer into the next.
struct FlatCopies {
    const u32* q0;     // first pixel loaded, in the buffer's row 0
    bool two;          // two loads a row (columns over more than 4 pixels)
    __m128i m[4];      // shuffles: window pixels 0..3 and 4..7 (of the second load: m[2], m[3])
    // What the shuffles were built for: the columns relative to the first
    // follow from the fraction of x alone, and where the load starts, from
    // back. A block of the same two (every block at a zoom of 400 %, say)
    // keeps them. -1: none built.
    i32 frac = -1, back = -1;
};

inline __attribute__((always_inline)) bool flat_copies_prepare(const ViewResampleParams* p, const u32* src, i32 sx, i32 sy, i32 off, FlatCopies* f)
{
    const i32 stx = p->pixel_step_fx[0];
    const i32 c0 = sx >> 16, c7 = (i32)((u32)sx + 7u * (u32)stx) >> 16; // columns run one way
    const i32 lo = std::min(c0, c7), span = std::max(c0, c7) - lo + 1;
    if (span > 8) return false;
    const i32 x = ((sy >> 16) * 256 + lo + off) & 255; // of the first pixel of every row
    if (x + span > 256) return false; // the pixels run on into the next row of the buffer
    const int width = span <= 4 ? 4 : 8;
    const i32 back = x > 256 - width ? x - (256 - width) : 0;
    f->q0 = src + lo + off - back;
    if (f->frac == (sx & 0xFFFF) && f->back == back) return true;
    f->frac = sx & 0xFFFF;
    f->back = back;
    // Shuffle bytes of output pixel c: rel * 4 + 0, 1, 2 for its column rel =
    // col - lo + back within the loaded pixels, and a set top bit (a zero
    // byte) for the fourth byte.
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3), vst = _mm_set1_epi32(stx);
    const __m128i pos0 = _mm_add_epi32(_mm_set1_epi32(sx), _mm_mullo_epi32(lane, vst));
    const __m128i pos1 = _mm_add_epi32(pos0, _mm_slli_epi32(vst, 2));
    const __m128i rebase = _mm_set1_epi32(back - lo);
    const __m128i r0 = _mm_slli_epi32(_mm_add_epi32(_mm_srai_epi32(pos0, 16), rebase), 2);
    const __m128i r1 = _mm_slli_epi32(_mm_add_epi32(_mm_srai_epi32(pos1, 16), rebase), 2);
    const __m128i bcast = _mm_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12);
    const __m128i bytes = _mm_set1_epi32((i32)0x80020100u);
    const __m128i i0 = _mm_add_epi8(_mm_shuffle_epi8(r0, bcast), bytes), i1 = _mm_add_epi8(_mm_shuffle_epi8(r1, bcast), bytes);
    f->two = width == 8;
    if (!f->two) {
        f->m[0] = i0, f->m[1] = i1;
        return true;
    }
    // Two loads: the first's columns 4..7 (bytes 16..31) get their top bit
    // set; for the second, 16 less, its columns 0..3 come out negative.
    const __m128i high = _mm_set1_epi8((char)0x80), sixteen = _mm_set1_epi8(16), fourth = _mm_set1_epi32((i32)0x80000000u);
    f->m[0] = _mm_or_si128(i0, _mm_and_si128(_mm_slli_epi16(i0, 3), high));
    f->m[1] = _mm_or_si128(i1, _mm_and_si128(_mm_slli_epi16(i1, 3), high));
    f->m[2] = _mm_or_si128(_mm_sub_epi8(i0, sixteen), fourth), f->m[3] = _mm_or_si128(_mm_sub_epi8(i1, sixteen), fourth);
    return true;
}

// The eight pixels of a prepared block's row that reads the buffer's row at
// offset row_off.
inline __attribute__((always_inline)) void flat_copies_pixels(const FlatCopies& f, intptr_t row_off, __m128i* lo, __m128i* hi)
{
    const u32* q = f.q0 + row_off;
    const __m128i a = _mm_loadu_si128((const __m128i*)q);
    if (f.two) {
        const __m128i b = _mm_loadu_si128((const __m128i*)(q + 4));
        *lo = _mm_or_si128(_mm_shuffle_epi8(a, f.m[0]), _mm_shuffle_epi8(b, f.m[2]));
        *hi = _mm_or_si128(_mm_shuffle_epi8(a, f.m[1]), _mm_shuffle_epi8(b, f.m[3]));
    } else {
        *lo = _mm_shuffle_epi8(a, f.m[0]);
        *hi = _mm_shuffle_epi8(a, f.m[1]);
    }
}

inline __attribute__((always_inline)) bool area_block_flat_copies(const ViewResampleParams* p, const u32* src, i32 sx, i32 sy, i32 off, u8* d)
{
    FlatCopies f;
    if (!flat_copies_prepare(p, src, sx, sy, off, &f)) return false;
    const i32 row_step = p->next_row_step_fx[1];
    const intptr_t dst_step = 32 + p->dst_row_advance;
    for (int r = 0; r < 8; r++) {
        __m128i lo, hi;
        flat_copies_pixels(f, (intptr_t)(sy >> 16) * 256, &lo, &hi);
        sy += row_step;
        _mm_storeu_si128((__m128i*)d, lo);
        _mm_storeu_si128((__m128i*)(d + 16), hi);
        d += dst_step;
    }
    return true;
}

// Whether area_block takes its blocks of copies through area_block_flat_copies.
inline bool area_flat_copies_view(const ViewResampleParams* p, const AreaTable* info)
{
    return info && info->copies && p->pixel_step_fx[1] == 0 && (i32)(8u * (u32)p->pixel_step_fx[0] + (u32)p->next_row_step_fx[0]) == 0;
}

template <int ENTRY, bool SEL, bool WIDE = false>
inline __attribute__((always_inline)) void area_block(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask,
                                                      const AreaTable* info = nullptr)
{
    const u8* table = p->footprints;
    i32 sx = (i32)(s[0] * 65536.0), sy = (i32)(s[1] * 65536.0);
    const i32 stx = p->pixel_step_fx[0], sty = p->pixel_step_fx[1];
    if (!SEL && area_flat_copies_view(p, info) && area_block_flat_copies(p, src, sx, sy, info->copy_off, dst + p->dst_subblock_offset))
        return;
    // Steps of whole source pixels keep the phase, so a row shares one entry.
    const bool uniform = ((stx | sty) & 0xFFFF) == 0;
    const i32 step_off = (sty >> 16) * 256 + (stx >> 16);
    // Four steps of whole pixels (zooms of 200 and 400 %, say): pixels j and
    // j + 4 share an entry.
    const bool quad = !uniform && (((4 * stx) | (4 * sty)) & 0xFFFF) == 0;
    const i32 quad_off = ((4 * sty) >> 16) * 256 + ((4 * stx) >> 16);
    AreaOps<ENTRY> decoded;
    u8* d = dst + p->dst_subblock_offset;
    u8* m = mask + p->mask_subblock_offset;
    // Unrotated rows of whole-pixel steps that start at the same x: one entry
    // for the block.
    if (!SEL && uniform && sty == 0 && (step_off == 2 || (WIDE && step_off == 4)) && (i32)(8u * (u32)stx + (u32)p->next_row_step_fx[0]) == 0 &&
        (p->next_row_step_fx[1] & 0xFFFF) == 0) {
        const u8* e = table + (((sy >> 12) & 15) * 16 + ((sx >> 12) & 15)) * ENTRY;
        const u32* q0 = src + (sx >> 16);
        const intptr_t out_step = 32 + p->dst_row_advance;
        const i32 row_step = p->next_row_step_fx[1];
        bool done = false;
#if DISP_WIDE
        if (step_off == 4) {
            switch (e[0]) {
            case 4: done = area_block_quads_wide<1, ENTRY>(e, q0, sy, row_step, d, out_step); break;
            case 8: done = area_block_quads_wide<2, ENTRY>(e, q0, sy, row_step, d, out_step); break;
            case 12: done = area_block_quads_wide<3, ENTRY>(e, q0, sy, row_step, d, out_step); break;
            case 16: done = area_block_quads_wide<4, ENTRY>(e, q0, sy, row_step, d, out_step); break;
            }
            if (done) return;
        } else
#endif
        switch (e[0]) {
        case 2: done = area_block_pairs<1, ENTRY, WIDE>(e, q0, sy, row_step, d, out_step); break;
        case 4: done = area_block_pairs<2, ENTRY, WIDE>(e, q0, sy, row_step, d, out_step); break;
        case 6: done = area_block_pairs<3, ENTRY, WIDE>(e, q0, sy, row_step, d, out_step); break;
        case 8: done = area_block_pairs<4, ENTRY, WIDE>(e, q0, sy, row_step, d, out_step); break;
        }
        if (done) return;
    }
    for (int r = 0; r < 8; r++) {
        if (!SEL) {
            // rows of copies go straight out
            bool done = false;
            if (uniform) {
                const u8* entry = table + (((sy >> 12) & 15) * 16 + ((sx >> 12) & 15)) * ENTRY;
                if (entry != decoded.entry) decoded.decode(entry);
                if (decoded.copy) {
                    const u32* q = src + (sy >> 16) * 256 + (sx >> 16) + decoded.off[0];
                    const intptr_t st = step_off;
                    if (st == 1)
                        store_copies(d, _mm_loadu_si128((const __m128i*)q), _mm_loadu_si128((const __m128i*)(q + 4)));
                    else
                        store_copies(d, four_pixels(q[0], q[st], q[2 * st], q[3 * st]),
                                     four_pixels(q[4 * st], q[5 * st], q[6 * st], q[7 * st]));
                    done = true;
                }
            } else if (quad) {
                done = area_row_quad_copy<ENTRY>(table, src, sx, sy, stx, sty, quad_off, d);
            }
            if (done) {
                d += 32 + p->dst_row_advance;
                sx += 8 * stx + p->next_row_step_fx[0];
                sy += 8 * sty + p->next_row_step_fx[1];
                continue;
            }
        }
#if DISP_WIDE
        if (WIDE && !SEL && uniform) {
            const u8* entry = table + (((sy >> 12) & 15) * 16 + ((sx >> 12) & 15)) * ENTRY;
            if (entry != decoded.entry) decoded.decode(entry);
            if (decoded.small) {
                area_row_pairs_wide(decoded, src + (sy >> 16) * 256 + (sx >> 16), step_off, d);
                d += 32 + p->dst_row_advance;
                sx += 8 * stx + p->next_row_step_fx[0];
                sy += 8 * sty + p->next_row_step_fx[1];
                continue;
            }
        }
#endif
        __m128i acc[4], ors[4];
        for (int k = 0; k < 4; k++) acc[k] = ors[k] = _mm_setzero_si128();
        if (uniform) {
            area_row_uniform<ENTRY, SEL>(decoded, table, src, sx, sy, step_off, acc, ors);
            sx += 8 * stx;
            sy += 8 * sty;
        } else if (quad) {
            area_row_quad<ENTRY, SEL>(table, src, sx, sy, stx, sty, quad_off, acc, ors);
            sx += 8 * stx;
            sy += 8 * sty;
        } else {
            // entry and source offsets of the eight pixels, four a register
            alignas(16) i32 eo[8], so[8];
            const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
            const __m128i vx = _mm_add_epi32(_mm_set1_epi32(sx), _mm_mullo_epi32(lane, _mm_set1_epi32(stx)));
            const __m128i vy = _mm_add_epi32(_mm_set1_epi32(sy), _mm_mullo_epi32(lane, _mm_set1_epi32(sty)));
            const __m128i fx4 = _mm_set1_epi32(4 * stx), fy4 = _mm_set1_epi32(4 * sty), nib = _mm_set1_epi32(15);
            for (int h = 0; h < 2; h++) {
                const __m128i X = h ? _mm_add_epi32(vx, fx4) : vx, Y = h ? _mm_add_epi32(vy, fy4) : vy;
                const __m128i phase = _mm_add_epi32(_mm_slli_epi32(_mm_and_si128(_mm_srai_epi32(Y, 12), nib), 4),
                                                    _mm_and_si128(_mm_srai_epi32(X, 12), nib));
                _mm_store_si128((__m128i*)(eo + 4 * h), _mm_slli_epi32(phase, ENTRY == 32 ? 5 : ENTRY == 64 ? 6 : 7));
                _mm_store_si128((__m128i*)(so + 4 * h), _mm_add_epi32(_mm_slli_epi32(_mm_srai_epi32(Y, 16), 8), _mm_srai_epi32(X, 16)));
            }
            sx += 8 * stx;
            sy += 8 * sty;
            for (int k = 0; k < 4; k++) {
                const u8* e[2] = {table + eo[2 * k], table + eo[2 * k + 1]};
                const u32* b[2] = {src + so[2 * k], src + so[2 * k + 1]};
                const int n0 = e[0][0], n1 = e[1][0];
                const int both = n0 < n1 ? n0 : n1;
                __m128i a = _mm_setzero_si128(), o = _mm_setzero_si128();
                int t = 0;
                for (; t < both; t++) {
                    __m128i v = pair_pixels(b[0][tap_offset(e[0], t)], b[1][tap_offset(e[1], t)]);
                    if (SEL) o = _mm_or_si128(o, v);
                    a = _mm_add_epi16(a, _mm_mullo_epi16(_mm_cvtepu8_epi16(v), pair_weights(tap_weight(e[0], t) | (u32)tap_weight(e[1], t) << 16)));
                }
                for (int t0 = t; t0 < n0; t0++) {
                    __m128i v = pair_pixels(b[0][tap_offset(e[0], t0)], 0);
                    if (SEL) o = _mm_or_si128(o, v);
                    a = _mm_add_epi16(a, _mm_mullo_epi16(_mm_cvtepu8_epi16(v), pair_weights(tap_weight(e[0], t0))));
                }
                for (int t1 = t; t1 < n1; t1++) {
                    __m128i v = pair_pixels(0, b[1][tap_offset(e[1], t1)]);
                    if (SEL) o = _mm_or_si128(o, v);
                    a = _mm_add_epi16(a, _mm_mullo_epi16(_mm_cvtepu8_epi16(v), pair_weights((u32)tap_weight(e[1], t1) << 16)));
                }
                acc[k] = a;
                ors[k] = o;
            }
        }
        u8 bits = area_store_row<SEL>(d, acc, ors);
        d += 32 + p->dst_row_advance;
        if (SEL) {
            *m = bits;
            m += p->mask_row_advance;
        }
        sx += p->next_row_step_fx[0];
        sy += p->next_row_step_fx[1];
    }
}

// --- magnifying filter ------------------------------------------------------------
//
// Each source pixel stays flat and is blended with its neighbour only across
// the transition band: w = round((clamp(f, lo, hi) - lo) * scale), 0..16;
//   top = p00 * 16 + (p01 - p00) * wx, bottom likewise,
//   out = (top * 16 + (bottom - top) * wy + 127) >> 8
// Every true intermediate lies in 0..65407, so 16-bit lanes that wrap give
// the same values. A neighbour of weight 0 is not read: a footprint whose
// last column or row is reached only at weight 0 may end at the buffer's end.
// True when every position of the block, start plus up to 64 steps and 8
// row steps, is a multiple of 2^-20 below 2^31: then every addition of the
// position walk is exact, and x + c * step gives the walk's own values.
inline bool walk_is_exact(double x0, double step, double next)
{
    auto grid = [](double v) { double t = v * 1048576.0; return t == std::floor(t); };
    return grid(x0) && grid(step) && grid(next) && std::fabs(x0) + 64 * std::fabs(step) + 8 * std::fabs(next) < 2147483648.0;
}

// Weights of two positions: floor, clamp of the fraction into the band,
// round with the current rounding mode (as nearbyint), to i32 lanes 0, 1.
inline void magnify_weights(__m128d v, __m128d lo, __m128d hi, __m128d sc, __m128i* whole, __m128i* weight)
{
    __m128d f = _mm_floor_pd(v);
    __m128d c = _mm_min_pd(_mm_max_pd(_mm_sub_pd(v, f), lo), hi);
    *whole = _mm_cvttpd_epi32(f);
    *weight = _mm_cvttpd_epi32(_mm_round_pd(_mm_mul_pd(_mm_sub_pd(c, lo), sc), _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC));
}

// The horizontal blend of one source row for the eight columns of a block
// row: top = p00 * 16 + (p01 - p00) * wx, two pixels a register.
inline __attribute__((always_inline)) void magnify_row_blend(const u32* row, const i32 c0[8], const i32 c1[8], const __m128i vwx[4], __m128i h[4])
{
    for (int k = 0; k < 4; k++) {
        const __m128i a = _mm_cvtepu8_epi16(pair_pixels(row[c0[2 * k]], row[c0[2 * k + 1]]));
        const __m128i b = _mm_cvtepu8_epi16(pair_pixels(row[c1[2 * k]], row[c1[2 * k + 1]]));
        h[k] = _mm_add_epi16(_mm_slli_epi16(a, 4), _mm_mullo_epi16(_mm_sub_epi16(b, a), vwx[k]));
    }
}

// The columns and x weights of a block row starting at x: p00 at c0, p01 at
// c1 (a neighbour of weight 0 is its own pixel), the weights spread over
// each pixel's colour lanes, two pixels a register.
struct MagnifyColumns {
    alignas(16) i32 c0[8];
    alignas(16) i32 c1[8];
    __m128i vwx[4];
};

inline __attribute__((always_inline)) void magnify_columns(const ViewResampleParams* p, double x, MagnifyColumns* m)
{
    const double stx = p->pixel_step[0];
    const __m128d lo_x = _mm_set1_pd(p->frac_lower[0]), hi_x = _mm_set1_pd(p->frac_upper[0]), sc_x = _mm_set1_pd(p->frac_scale[0]);
    const __m128d steps_x[4] = {_mm_setr_pd(0, stx), _mm_setr_pd(2 * stx, 3 * stx), _mm_setr_pd(4 * stx, 5 * stx), _mm_setr_pd(6 * stx, 7 * stx)};
    const __m128i spread_lo = _mm_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5);
    const __m128i spread_hi = _mm_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13);
    const __m128d bx = _mm_set1_pd(x);
    __m128i ix[4], wx[4];
    for (int k = 0; k < 4; k++) magnify_weights(_mm_add_pd(bx, steps_x[k]), lo_x, hi_x, sc_x, &ix[k], &wx[k]);
    const __m128i WX[2] = {_mm_unpacklo_epi64(wx[0], wx[1]), _mm_unpacklo_epi64(wx[2], wx[3])};
    for (int half = 0; half < 2; half++) {
        const __m128i at = _mm_unpacklo_epi64(ix[2 * half], ix[2 * half + 1]);
        const __m128i dx = _mm_andnot_si128(_mm_cmpeq_epi32(WX[half], _mm_setzero_si128()), _mm_set1_epi32(1));
        _mm_store_si128((__m128i*)(m->c0 + 4 * half), at);
        _mm_store_si128((__m128i*)(m->c1 + 4 * half), _mm_add_epi32(at, dx));
    }
    for (int k = 0; k < 4; k++) m->vwx[k] = _mm_shuffle_epi8(WX[k >> 1], k & 1 ? spread_hi : spread_lo);
}

// The vertical blend of two horizontal blends to a row of eight pixels:
// out = (top * 16 + (bottom - top) * wy + 127) >> 8, the fourth byte 0.
inline __attribute__((always_inline)) void magnify_vertical(const __m128i top[4], const __m128i bottom[4], i32 wy, __m128i* lo, __m128i* hi)
{
    const __m128i colour = _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0), round = _mm_set1_epi16(127);
    const __m128i vwy = _mm_set1_epi16((i16)wy);
    __m128i acc[4];
    for (int k = 0; k < 4; k++) {
        const __m128i v = _mm_add_epi16(_mm_slli_epi16(top[k], 4), _mm_mullo_epi16(_mm_sub_epi16(bottom[k], top[k]), vwy));
        acc[k] = _mm_and_si128(_mm_srli_epi16(_mm_add_epi16(v, round), 8), colour);
    }
    *lo = _mm_packus_epi16(acc[0], acc[1]);
    *hi = _mm_packus_epi16(acc[2], acc[3]);
}

// Unrotated views with an exact walk: a row has one y, and while its x
// positions repeat the last row's, so do its columns and x weights. Window
// rows that read the same source row (four in a row at 400 %) then share its
// horizontal blend, which is made once and kept (two source rows at a time).
void magnify_block_flat(const ViewResampleParams* p, const u32* src, double x, double y, u8* dst)
{
    const double stx = p->pixel_step[0];
    const __m128d lo_y = _mm_set1_pd(p->frac_lower[1]), hi_y = _mm_set1_pd(p->frac_upper[1]), sc_y = _mm_set1_pd(p->frac_scale[1]);
    u8* d = dst + p->dst_subblock_offset;
    double last_x = 0;
    bool have_x = false;
    MagnifyColumns cols;
    __m128i h[2][4];
    i32 h_row[2] = {0, 0};
    bool h_valid[2] = {false, false};
    for (int r = 0; r < 8; r++) {
        if (!have_x || x != last_x) {
            magnify_columns(p, x, &cols);
            last_x = x;
            have_x = true;
            h_valid[0] = h_valid[1] = false;
        }
        __m128i iy, wy;
        magnify_weights(_mm_set1_pd(y), lo_y, hi_y, sc_y, &iy, &wy);
        const i32 row0 = _mm_cvtsi128_si32(iy), wyv = _mm_cvtsi128_si32(wy);
        // the source rows this window row reads: row0, and row0 + 1 unless its weight is 0
        const __m128i* top = nullptr;
        const __m128i* bottom = nullptr;
        for (int n = 0; n < (wyv ? 2 : 1); n++) {
            const i32 want = row0 + n;
            int slot = h_valid[0] && h_row[0] == want ? 0 : h_valid[1] && h_row[1] == want ? 1 : -1;
            if (slot < 0) {
                // replace the slot the other row of this window row does not use
                slot = n == 1 && top == h[0] ? 1 : n == 1 && top == h[1] ? 0 : (h_valid[0] && h_row[0] == row0 + 1 ? 1 : 0);
                magnify_row_blend(src + (ptrdiff_t)want * 256, cols.c0, cols.c1, cols.vwx, h[slot]);
                h_row[slot] = want;
                h_valid[slot] = true;
            }
            (n == 0 ? top : bottom) = h[slot];
        }
        if (!bottom) bottom = top; // weight 0: (bottom - top) * 0 adds nothing
        __m128i lo, hi;
        magnify_vertical(top, bottom, wyv, &lo, &hi);
        _mm_storeu_si128((__m128i*)d, lo);
        _mm_storeu_si128((__m128i*)(d + 16), hi);
        d += 32 + p->dst_row_advance;
        x += 8 * stx;
        x += p->next_row_step[0];
        y += p->next_row_step[1];
    }
}

template <bool SEL>
inline __attribute__((always_inline)) void magnify_block(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask)
{
    double x = s[0] - 0.5, y = s[1] - 0.5;
    const double stx = p->pixel_step[0], sty = p->pixel_step[1];
    const bool exact = walk_is_exact(x, stx, p->next_row_step[0]) && walk_is_exact(y, sty, p->next_row_step[1]);
    if (!SEL && exact && sty == 0) {
        magnify_block_flat(p, src, x, y, dst);
        return;
    }
    const __m128d lo_x = _mm_set1_pd(p->frac_lower[0]), hi_x = _mm_set1_pd(p->frac_upper[0]), sc_x = _mm_set1_pd(p->frac_scale[0]);
    const __m128d lo_y = _mm_set1_pd(p->frac_lower[1]), hi_y = _mm_set1_pd(p->frac_upper[1]), sc_y = _mm_set1_pd(p->frac_scale[1]);
    const __m128d steps_x[4] = {_mm_setr_pd(0, stx), _mm_setr_pd(2 * stx, 3 * stx), _mm_setr_pd(4 * stx, 5 * stx), _mm_setr_pd(6 * stx, 7 * stx)};
    const __m128d steps_y[4] = {_mm_setr_pd(0, sty), _mm_setr_pd(2 * sty, 3 * sty), _mm_setr_pd(4 * sty, 5 * sty), _mm_setr_pd(6 * sty, 7 * sty)};
    const __m128i colour = _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0), round = _mm_set1_epi16(127);
    const __m128i one = _mm_set1_epi32(1), row = _mm_set1_epi32(256);
    u8* d = dst + p->dst_subblock_offset;
    u8* m = mask + p->mask_subblock_offset;
    // Unrotated views: a row's y is one value, and every row repeats the
    // x positions of the last, whose weights are then kept.
    const bool flat_rows = exact && sty == 0;
    double last_x = 0;
    bool have_x = false;
    __m128i ix[4], iy[4], wx[4], wy[4];
    for (int r = 0; r < 8; r++) {
        if (exact) {
            if (!have_x || x != last_x) {
                const __m128d bx = _mm_set1_pd(x);
                for (int k = 0; k < 4; k++) magnify_weights(_mm_add_pd(bx, steps_x[k]), lo_x, hi_x, sc_x, &ix[k], &wx[k]);
                last_x = x;
                have_x = true;
            }
            const __m128d by = _mm_set1_pd(y);
            if (flat_rows) {
                magnify_weights(by, lo_y, hi_y, sc_y, &iy[0], &wy[0]);
                iy[1] = iy[2] = iy[3] = iy[0];
                wy[1] = wy[2] = wy[3] = wy[0];
            } else {
                for (int k = 0; k < 4; k++) magnify_weights(_mm_add_pd(by, steps_y[k]), lo_y, hi_y, sc_y, &iy[k], &wy[k]);
            }
            x += 8 * stx;
            y += 8 * sty;
        } else {
            // the positions advance one addition at a time, as they always have
            alignas(16) double xs[8], ys[8];
            for (int c = 0; c < 8; c++) {
                xs[c] = x, ys[c] = y;
                x += stx;
                y += sty;
            }
            for (int k = 0; k < 4; k++) {
                magnify_weights(_mm_load_pd(xs + 2 * k), lo_x, hi_x, sc_x, &ix[k], &wx[k]);
                magnify_weights(_mm_load_pd(ys + 2 * k), lo_y, hi_y, sc_y, &iy[k], &wy[k]);
            }
        }
        // four pixels a register: i32 lanes
        const __m128i WX[2] = {_mm_unpacklo_epi64(wx[0], wx[1]), _mm_unpacklo_epi64(wx[2], wx[3])};
        const __m128i WY[2] = {_mm_unpacklo_epi64(wy[0], wy[1]), _mm_unpacklo_epi64(wy[2], wy[3])};
        alignas(16) i32 o[4][8]; // p00 p01 p10 p11 offsets; a neighbour of weight 0 is its own pixel
        for (int h = 0; h < 2; h++) {
            const __m128i zero = _mm_setzero_si128();
            __m128i at = _mm_add_epi32(_mm_slli_epi32(_mm_unpacklo_epi64(iy[2 * h], iy[2 * h + 1]), 8), _mm_unpacklo_epi64(ix[2 * h], ix[2 * h + 1]));
            __m128i dx = _mm_andnot_si128(_mm_cmpeq_epi32(WX[h], zero), one);
            __m128i dy = _mm_andnot_si128(_mm_cmpeq_epi32(WY[h], zero), row);
            _mm_store_si128((__m128i*)(o[0] + 4 * h), at);
            _mm_store_si128((__m128i*)(o[1] + 4 * h), _mm_add_epi32(at, dx));
            _mm_store_si128((__m128i*)(o[2] + 4 * h), _mm_add_epi32(at, dy));
            _mm_store_si128((__m128i*)(o[3] + 4 * h), _mm_add_epi32(_mm_add_epi32(at, dx), dy));
        }
        u32 fourth[8];
        u8 bits = 0;
        __m128i acc[4];
        alignas(16) i32 wxs[8], wys[8];
        if (SEL) {
            _mm_store_si128((__m128i*)wxs, WX[0]), _mm_store_si128((__m128i*)(wxs + 4), WX[1]);
            _mm_store_si128((__m128i*)wys, WY[0]), _mm_store_si128((__m128i*)(wys + 4), WY[1]);
        }
        const __m128i spread_lo = _mm_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5);
        const __m128i spread_hi = _mm_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13);
        for (int k = 0; k < 4; k++) {
            const int c0 = 2 * k, c1 = c0 + 1;
            const u32 p00a = src[o[0][c0]], p01a = src[o[1][c0]], p10a = src[o[2][c0]], p11a = src[o[3][c0]];
            const u32 p00b = src[o[0][c1]], p01b = src[o[1][c1]], p10b = src[o[2][c1]], p11b = src[o[3][c1]];
            const __m128i spread = k & 1 ? spread_hi : spread_lo;
            const __m128i vwx = _mm_shuffle_epi8(WX[k >> 1], spread), vwy = _mm_shuffle_epi8(WY[k >> 1], spread);
            __m128i a = _mm_cvtepu8_epi16(pair_pixels(p00a, p00b)), b = _mm_cvtepu8_epi16(pair_pixels(p01a, p01b));
            __m128i c = _mm_cvtepu8_epi16(pair_pixels(p10a, p10b)), e = _mm_cvtepu8_epi16(pair_pixels(p11a, p11b));
            __m128i top = _mm_add_epi16(_mm_slli_epi16(a, 4), _mm_mullo_epi16(_mm_sub_epi16(b, a), vwx));
            __m128i bottom = _mm_add_epi16(_mm_slli_epi16(c, 4), _mm_mullo_epi16(_mm_sub_epi16(e, c), vwx));
            __m128i v = _mm_add_epi16(_mm_slli_epi16(top, 4), _mm_mullo_epi16(_mm_sub_epi16(bottom, top), vwy));
            acc[k] = _mm_and_si128(_mm_srli_epi16(_mm_add_epi16(v, round), 8), colour);
            if (SEL) {
                const u32 q[2][4] = {{p00a, p01a, p10a, p11a}, {p00b, p01b, p10b, p11b}};
                for (int j = 0; j < 2; j++) {
                    const int wxj = wxs[c0 + j], wyj = wys[c0 + j];
                    u32 f = 0;
                    if (wyj != 16) f |= (wxj != 16 ? q[j][0] : 0) | (wxj != 0 ? q[j][1] : 0);
                    if (wyj != 0) f |= (wxj != 16 ? q[j][2] : 0) | (wxj != 0 ? q[j][3] : 0);
                    fourth[c0 + j] = f & 0xFF000000u;
                    if (f & 0x80000000u) bits |= (u8)(1 << (c0 + j));
                }
            }
        }
        __m128i lo = _mm_packus_epi16(acc[0], acc[1]), hi = _mm_packus_epi16(acc[2], acc[3]);
        if (SEL) {
            lo = _mm_or_si128(lo, _mm_loadu_si128((const __m128i*)fourth));
            hi = _mm_or_si128(hi, _mm_loadu_si128((const __m128i*)(fourth + 4)));
        }
        _mm_storeu_si128((__m128i*)d, lo);
        _mm_storeu_si128((__m128i*)(d + 16), hi);
        d += 32 + p->dst_row_advance;
        if (SEL) {
            *m = bits;
            m += p->mask_row_advance;
        }
        x += p->next_row_step[0];
        y += p->next_row_step[1];
    }
}

// --- gathers ---------------------------------------------------------------------

// A short run of pixels (a string move costs more to start than this takes),
// four (eight with AVX2) at a time, the last ones overlapping those before
// when n is not a multiple.
inline void copy_run(u32* d, const u32* q, i32 n)
{
#if DISP_WIDE
    if (n >= 8) {
        const __m256i last = _mm256_loadu_si256((const __m256i*)(q + n - 8));
        for (i32 i = 0; i < n - 8; i += 8) _mm256_storeu_si256((__m256i*)(d + i), _mm256_loadu_si256((const __m256i*)(q + i)));
        _mm256_storeu_si256((__m256i*)(d + n - 8), last);
        return;
    }
#endif
    if (n < 4) {
        for (; n > 0; n--) *d++ = *q++;
        return;
    }
    const __m128i last = _mm_loadu_si128((const __m128i*)(q + n - 4));
    for (i32 i = 0; i < n - 4; i += 4) _mm_storeu_si128((__m128i*)(d + i), _mm_loadu_si128((const __m128i*)(q + i)));
    _mm_storeu_si128((__m128i*)(d + n - 4), last);
}

// Row by row: the runs left of, inside and right of the image, the inside
// run copied a display block's row at a time.
template <bool CLAMP>
inline void gather(const ViewResampleParams* p, u32* scratch, i32 x0, i32 y0, i32 x1, i32 y1)
{
    const i32 w = (i32)p->source_size[0], h = (i32)p->source_size[1];
    const u32 fill = p->fill_colour;
    // the inside run [xa, xb) and the outside runs around it
    const i32 xa = x0 < 0 ? (x1 < 0 ? x1 : 0) : x0;
    const i32 xb = x1 > w ? (x0 > w ? x0 : w) : x1;
    for (i32 y = y0; y < y1; y++) {
        u32* const row = scratch + (y - y0) * 256;
        const bool above = y < 0, below = y >= h;
        if (above || below) {
            if (!CLAMP) {
                for (i32 x = x0; x < x1; x++) row[x - x0] = fill;
                continue;
            }
            for (i32 x = x0; x < xa; x++) row[x - x0] = fill;
            const u32* const* line = p->edge_lines[above ? 0 : 2];
            for (i32 x = xa; x < xb;) {
                const i32 n = std::min(256 - (x & 255), xb - x);
                copy_run(row + (x - x0), line[x >> 8] + (x & 255), n);
                x += n;
            }
            for (i32 x = xb; x < x1; x++) row[x - x0] = fill;
            continue;
        }
        const u32 left = CLAMP ? p->edge_lines[3][y >> 8][y & 255] : fill;
        for (i32 x = x0; x < xa; x++) row[x - x0] = left;
        for (i32 x = xa; x < xb;) {
            const i32 n = std::min(256 - (x & 255), xb - x);
            copy_run(row + (x - x0), grid_block(p, x >> 8, y >> 8) + (y & 255) * 256 + (x & 255), n);
            x += n;
        }
        if (xb < x1) {
            const u32 right = CLAMP ? p->edge_lines[1][y >> 8][y & 255] : fill;
            for (i32 x = xb; x < x1; x++) row[x - x0] = right;
        }
    }
}


// --- the band walk ----------------------------------------------------------------

// Where a sub-block's pixels come from: the fill colour (its footprint lies
// outside the image), one display block in place, or the worker's scratch
// after a gather of [lx, ux) x [ly, uy). origin: the source position of the
// buffer's first pixel.
enum SubblockSource { SUBBLOCK_FILL, SUBBLOCK_IN_PLACE, SUBBLOCK_GATHER };

struct SubblockAt {
    SubblockSource kind;
    i32 lx, ly, ux, uy;
    double origin[2];
    const u32* block;
};

template <bool SEL>
inline __attribute__((always_inline)) SubblockAt subblock_locate(const ViewResampleParams* p, double qx, double qy)
{
    SubblockAt at;
    double lo_x = qx + p->footprint_min[0], lo_y = qy + p->footprint_min[1];
    double hi_x = qx + p->footprint_max[0], hi_y = qy + p->footprint_max[1];
    bool outside = hi_x <= 0 || hi_y <= 0 || lo_x >= p->source_size[0] || lo_y >= p->source_size[1];
    bool outside_ext = hi_x <= -1 || hi_y <= -1 || lo_x >= p->source_size_ext[0] || lo_y >= p->source_size_ext[1];
    if (outside && (!SEL || outside_ext)) {
        at.kind = SUBBLOCK_FILL;
        return at;
    }
    at.lx = (i32)std::floor(lo_x), at.ly = (i32)std::floor(lo_y);
    at.ux = (i32)std::ceil(hi_x), at.uy = (i32)std::ceil(hi_y);
    if (!outside && ((u32)at.lx >> 8) == ((u32)at.ux >> 8) && ((u32)at.ly >> 8) == ((u32)at.uy >> 8)) {
        int bx = (int)((u32)at.lx >> 8), by = (int)((u32)at.ly >> 8);
        at.kind = SUBBLOCK_IN_PLACE;
        at.block = grid_block(p, bx, by);
        at.origin[0] = bx << 8;
        at.origin[1] = by << 8;
        return at;
    }
    // A footprint wider than the scratch cannot come from the renderer's tap
    // limit; clip rather than overrun.
    if (at.ux - at.lx > 256) at.ux = at.lx + 256;
    if (at.uy - at.ly > 256) at.uy = at.ly + 256;
    at.kind = SUBBLOCK_GATHER;
    at.block = nullptr;
    at.origin[0] = at.lx;
    at.origin[1] = at.ly;
    return at;
}

// Bands of unrotated views magnified (say copies at 400 %, the magnifier at
// 800 %). A 4K frame is 33 MB written once: stored block by block, eight
// rows of 32 bytes and then the next block's, those writes took twice as
// long as whole lines in order. Here the two blocks of a pair are made
// together and stored as 64-byte rows, streamed past the caches where those
// are whole cache lines of a wide window (the window is read next by the
// blit, from memory either way). A half band has one y, so which source rows (and weights) its window
// rows read is worked out once: a block makes each distinct row once, and a
// window row that reads what the row above read repeats it. Blocks that are
// filled, gathered, or whose kernel would not take this path are made as in
// resample_band.

// The rows of a half band: key k, a distinct source row (row[k], relative to
// the block) and weight (w[k]); which[r], window row r's key.
// fresh: the window rows that begin a key.
// keys and fresh start at 0: a half whose rows are not flat leaves the record
// unfilled, and its blocks then never read it.
struct FlatRows {
    int keys = 0;
    u8 which[8];
    u8 fresh = 0;
    i32 row[8], w[8];
};

inline void flat_rows_add(FlatRows* f, int r, i32 row, i32 w)
{
    if (r == 0) f->keys = 0, f->fresh = 0;
    if (r == 0 || row != f->row[f->keys - 1] || w != f->w[f->keys - 1]) {
        f->row[f->keys] = row, f->w[f->keys] = w, f->keys++;
        f->fresh |= (u8)(1 << r);
    }
    f->which[r] = (u8)(f->keys - 1);
}

// Copies (area_block_flat_copies): a row is its source row's pixels at the
// block's columns.
struct CopyRows {
    const ViewResampleParams* p;
    const AreaTable* table;
    FlatCopies f[2]; // per side, so that each keeps its shuffles
    i32 sy = 0;

    // sy_pos: the half's y relative to the block row, pixel centre included
    inline __attribute__((always_inline)) bool half(double sy_pos, FlatRows* rows)
    {
        sy = (i32)(sy_pos * 65536.0);
        i32 at = sy;
        for (int r = 0; r < 8; r++) {
            flat_rows_add(rows, r, at >> 16, 0);
            at += p->next_row_step_fx[1];
        }
        return true;
    }
    inline __attribute__((always_inline)) bool block(int side, const u32* src, double sx_pos, const FlatRows&)
    {
        return flat_copies_prepare(p, src, (i32)(sx_pos * 65536.0), sy, table->copy_off, &f[side]);
    }
    inline __attribute__((always_inline)) void pixels(int side, const FlatRows& rows, int k, __m128i* lo, __m128i* hi) const
    {
        flat_copies_pixels(f[side], (intptr_t)rows.row[k] * 256, lo, hi);
    }
};

// The magnifier where magnify_block takes magnify_block_flat (exact walks,
// every row starting at the same x): a row is the blend of source rows row
// and row + 1 by w at columns and x weights that stay put. A row of weight
// 16 is made as the next source row at weight 0, the same bytes (top * 16 +
// (bottom - top) * 16 = bottom * 16, in 16-bit lanes too).
struct MagnifyRows {
    const ViewResampleParams* p;
    __m128i made[2][8][2]; // per side and key, the row's pixels 0..3 and 4..7

    inline __attribute__((always_inline)) bool half(double sy_pos, FlatRows* rows)
    {
        double y = sy_pos - 0.5;
        if (!walk_is_exact(y, p->pixel_step[1], p->next_row_step[1])) return false;
        const __m128d lo = _mm_set1_pd(p->frac_lower[1]), hi = _mm_set1_pd(p->frac_upper[1]), sc = _mm_set1_pd(p->frac_scale[1]);
        for (int r = 0; r < 8; r++) {
            __m128i iy, wy;
            magnify_weights(_mm_set1_pd(y), lo, hi, sc, &iy, &wy);
            i32 row = _mm_cvtsi128_si32(iy), w = _mm_cvtsi128_si32(wy);
            if (w == 16) row++, w = 0;
            flat_rows_add(rows, r, row, w);
            y += p->next_row_step[1];
        }
        return true;
    }
    inline __attribute__((always_inline)) bool block(int side, const u32* src, double sx_pos, const FlatRows& rows)
    {
        const double stx = p->pixel_step[0];
        const double x = sx_pos - 0.5;
        double next = x + 8 * stx;
        next += p->next_row_step[0];
        if (!walk_is_exact(x, stx, p->next_row_step[0]) || next != x) return false;
        MagnifyColumns cols;
        magnify_columns(p, x, &cols);
        // horizontal blends of two source rows at a time
        __m128i h[2][4];
        i32 h_row[2] = {INT32_MIN, INT32_MIN};
        int victim = 0;
        auto blend = [&](i32 row, int keep) {
            for (int k = 0; k < 2; k++)
                if (h_row[k] == row) return k;
            const int k = keep == 0 ? 1 : keep == 1 ? 0 : victim;
            victim = k ^ 1;
            magnify_row_blend(src + (ptrdiff_t)row * 256, cols.c0, cols.c1, cols.vwx, h[k]);
            h_row[k] = row;
            return k;
        };
        for (int k = 0; k < rows.keys; k++) {
            const int top = blend(rows.row[k], -1);
            const int bottom = rows.w[k] ? blend(rows.row[k] + 1, top) : top;
            magnify_vertical(h[top], h[bottom], rows.w[k], &made[side][k][0], &made[side][k][1]);
        }
        return true;
    }
    inline __attribute__((always_inline)) void pixels(int side, const FlatRows&, int k, __m128i* lo, __m128i* hi) const
    {
        *lo = made[side][k][0];
        *hi = made[side][k][1];
    }
};

// Not inlined into resample_band: the other band loops keep their registers.
template <class K, class Rows>
__attribute__((noinline)) void resample_band_flat(const ViewResampleParams* p, i32 count, double x, double y, u32* scratch, u8* dst, u8* mask,
                                                  const AreaTable* table, Rows& rows_of)
{
    const intptr_t dst_step = 32 + p->dst_row_advance;
    // Windows narrower than this keep their frame in the caches.
    const bool wide = count >= 64 && (dst_step & 63) == 0;
    bool streamed = false;
    double px = x + p->band_start[0], py = y + p->band_start[1];
    dst += p->dst_band_offset;
    mask += p->mask_band_offset;
    for (int half = 0; half < 2; half++) {
        const double qy = py;
        // what every block of the half shares: its footprint's rows, and where
        // they lie in one row of display blocks, that row and its window rows
        const double lo_y = qy + p->footprint_min[1], hi_y = qy + p->footprint_max[1];
        const bool outside_y = hi_y <= 0 || lo_y >= p->source_size[1];
        const u32* const* grid_row = nullptr;
        FlatRows rows;
        if (!outside_y) {
            const i32 ly = (i32)std::floor(lo_y), uy = (i32)std::ceil(hi_y);
            if (((u32)ly >> 8) == ((u32)uy >> 8)) {
                const int by = (int)((u32)ly >> 8);
                if (rows_of.half(qy - (double)(by << 8) + p->pixel_centre[1], &rows)) grid_row = p->grid[by];
            }
        }
        double qx = px;
        for (i32 b = 0; b < count; b++) {
            bool ready[2];
            u8* const pair = dst + p->dst_subblock_offset;
            for (int side = 0; side < 2; side++) {
                const double lo_x = qx + p->footprint_min[0], hi_x = qx + p->footprint_max[0];
                ready[side] = false;
                if (outside_y || hi_x <= 0 || lo_x >= p->source_size[0]) {
                    fill_subblock(p, dst, mask, false);
                } else {
                    const i32 lx = (i32)std::floor(lo_x), ux = (i32)std::ceil(hi_x);
                    if (grid_row && ((u32)lx >> 8) == ((u32)ux >> 8)) {
                        const int bx = (int)((u32)lx >> 8);
                        ready[side] = rows_of.block(side, grid_row[bx], qx - (double)(bx << 8) + p->pixel_centre[0], rows);
                    }
                    if (!ready[side]) {
                        const SubblockAt at = subblock_locate<false>(p, qx, qy);
                        const u32* src = at.block;
                        if (at.kind == SUBBLOCK_GATHER) {
                            gather<false>(p, scratch, at.lx, at.ly, at.ux, at.uy);
                            src = scratch;
                        }
                        double s[2] = {qx - at.origin[0] + p->pixel_centre[0], qy - at.origin[1] + p->pixel_centre[1]};
                        K::run(p, src, s, dst, mask, table);
                    }
                }
                qx += p->subblock_step[0];
                dst += 32;
                mask += side == 0 ? 1 : 31;
            }
            if (ready[0] && ready[1]) {
                const bool stream = wide && ((uintptr_t)pair & 63) == 0;
                streamed |= stream;
                u8* d = pair;
                __m128i v[4];
                for (int r = 0; r < 8; r++) {
                    if (rows.fresh >> r & 1) {
                        rows_of.pixels(0, rows, rows.which[r], &v[0], &v[1]);
                        rows_of.pixels(1, rows, rows.which[r], &v[2], &v[3]);
                    }
                    if (stream) {
                        for (int i = 0; i < 4; i++) _mm_stream_si128((__m128i*)(d + 16 * i), v[i]);
                    } else {
                        for (int i = 0; i < 4; i++) _mm_storeu_si128((__m128i*)(d + 16 * i), v[i]);
                    }
                    d += dst_step;
                }
            } else {
                for (int side = 0; side < 2; side++) {
                    if (!ready[side]) continue;
                    u8* d = pair + 32 * side;
                    for (int r = 0; r < 8; r++) {
                        __m128i lo, hi;
                        rows_of.pixels(side, rows, rows.which[r], &lo, &hi);
                        _mm_storeu_si128((__m128i*)d, lo);
                        _mm_storeu_si128((__m128i*)(d + 16), hi);
                        d += dst_step;
                    }
                }
            }
        }
        px += p->half_band_step[0];
        py += p->half_band_step[1];
        dst += p->dst_half_offset;
        mask += p->mask_half_offset;
    }
    if (streamed) _mm_sfence(); // the streamed rows are seen before the band is reported done
}

// The block kernel is inlined: a call per sub-block would save and restore
// the callee-saved vector registers every time.
// K::run(p, src, s, dst, mask, table) is the block kernel; K::SCAN, the entry
// size whose table a band scans once (0: none).
template <bool SEL, class K>
inline __attribute__((always_inline)) void resample_band(const ViewResampleParams* p, i32 count, double x, double y, u32* scratch, u8* dst, u8* mask)
{
    AreaTable table;
    if (K::SCAN) table = area_table_scan<K::SCAN>(p->footprints);
    if (!SEL && p->subblock_step[1] == 0) {
        if (K::SCAN && area_flat_copies_view(p, &table)) {
            CopyRows rows{p, &table};
            resample_band_flat<K>(p, count, x, y, scratch, dst, mask, &table, rows);
            return;
        }
        if (K::MAGNIFY && p->pixel_step[1] == 0) {
            MagnifyRows rows{p};
            resample_band_flat<K>(p, count, x, y, scratch, dst, mask, &table, rows);
            return;
        }
    }
    double px = x + p->band_start[0], py = y + p->band_start[1];
    dst += p->dst_band_offset;
    mask += p->mask_band_offset;
    for (int half = 0; half < 2; half++) {
        double qx = px, qy = py;
        for (i32 b = 0; b < count; b++) {
            for (int side = 0; side < 2; side++) {
                const SubblockAt at = subblock_locate<SEL>(p, qx, qy);
                if (at.kind == SUBBLOCK_FILL) {
                    fill_subblock(p, dst, mask, SEL);
                } else {
                    const u32* src = at.block;
                    if (at.kind == SUBBLOCK_GATHER) {
                        gather<SEL>(p, scratch, at.lx, at.ly, at.ux, at.uy);
                        src = scratch;
                    }
                    double s[2] = {qx - at.origin[0] + p->pixel_centre[0], qy - at.origin[1] + p->pixel_centre[1]};
                    K::run(p, src, s, dst, mask, &table);
                }
                qx += p->subblock_step[0];
                qy += p->subblock_step[1];
                dst += 32;
                mask += side == 0 ? 1 : 31;
            }
        }
        px += p->half_band_step[0];
        py += p->half_band_step[1];
        dst += p->dst_half_offset;
        mask += p->mask_half_offset;
    }
}

} // namespace

namespace {

template <int ENTRY, bool SEL, bool WIDE>
struct AreaKernel {
    static constexpr int SCAN = SEL ? 0 : ENTRY;
    static constexpr bool MAGNIFY = false;
    static inline __attribute__((always_inline)) void run(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask, const AreaTable* t)
    {
        area_block<ENTRY, SEL, WIDE>(p, src, s, dst, mask, t);
    }
};

template <bool SEL>
struct MagnifyKernel {
    static constexpr int SCAN = 0;
    static constexpr bool MAGNIFY = true;
    static inline __attribute__((always_inline)) void run(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask, const AreaTable*)
    {
        magnify_block<SEL>(p, src, s, dst, mask);
    }
};

} // namespace
