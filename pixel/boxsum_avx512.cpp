// Colour box-sum averages in 512-bit registers, eight pixels a register, for
// the blur's common case: both flags, every pixel with content and one odd
// count from 3 to BOXSUM_RECIP_MAX (the reciprocal of boxsum_avx2.cpp, same
// rounding, same marking). Everything else, and what is left of a rectangle
// eight pixels do not fill, goes to the 256-bit kernels. Only these functions
// use AVX-512 (by their target attribute), and they run only where
// boxsum_wide512_usable() says so.
#include <immintrin.h>

#include "foundation/cpu.h"
#include "pixel/boxsum_simd.h"

#define NEV_WIDE512 __attribute__((target("avx512f,avx512bw,avx2")))
#define NEV_WIDE512_INLINE inline __attribute__((target("avx512f,avx512bw,avx2"), always_inline))

namespace {

struct RecipTable {
    float v[BOXSUM_RECIP_MAX + 1];
    constexpr RecipTable() : v()
    {
        for (int n = 1; n <= BOXSUM_RECIP_MAX; n++) v[n] = 1.0f / (float)n;
    }
};
constexpr RecipTable recip_table;

// The count every window of acc[0 .. n) writes with (its count plus one) when
// the reciprocal serves it and it is the same for all, else 0.
inline u32 served_count(const BoxSumAccumulator* acc, u32 n)
{
    const u32 c = acc[0].count + 1;
    for (u32 i = 1; i < n; i++)
        if (acc[i].count + 1 != c) return 0;
    return c >= 3 && c <= BOXSUM_RECIP_MAX && (c & 1) ? c : 0;
}

// Whether the pixels written lie apart from those read (see boxsum_avx2.cpp).
inline bool apart(const void* dst, const void* src, u32 width, u32 rows, u32 start)
{
    const uintptr_t p = (uintptr_t)dst + start * 8u, q = (uintptr_t)src + start * 8u;
    return (p > q ? p - q : q - p) >= ((rows - 1) * 32u + width) * 8u;
}

// Sums of acc[0], acc[step], acc[2 step], acc[3 step] as the four 128-bit lanes.
NEV_WIDE512_INLINE __m512i sums4(const BoxSumAccumulator* a, int step)
{
    __m512i r = _mm512_castsi128_si512(_mm_loadu_si128((const __m128i*)a[0].sum));
    r = _mm512_inserti32x4(r, _mm_loadu_si128((const __m128i*)a[step].sum), 1);
    r = _mm512_inserti32x4(r, _mm_loadu_si128((const __m128i*)a[2 * step].sum), 2);
    return _mm512_inserti32x4(r, _mm_loadu_si128((const __m128i*)a[3 * step].sum), 3);
}
NEV_WIDE512_INLINE void store4(BoxSumAccumulator* a, int step, __m512i s)
{
    _mm_storeu_si128((__m128i*)a[0].sum, _mm512_maskz_extracti32x4_epi32(0xF, s, 0));
    _mm_storeu_si128((__m128i*)a[step].sum, _mm512_maskz_extracti32x4_epi32(0xF, s, 1));
    _mm_storeu_si128((__m128i*)a[2 * step].sum, _mm512_maskz_extracti32x4_epi32(0xF, s, 2));
    _mm_storeu_si128((__m128i*)a[3 * step].sum, _mm512_maskz_extracti32x4_epi32(0xF, s, 3));
}

NEV_WIDE512_INLINE __m512i recip_round(__m512i s, __m512 r) { return _mm512_cvtps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(s), r)); }

// 2r + 1 within 0..0x4000, colours at most the alpha (mark_full of the
// 256-bit kernels).
NEV_WIDE512_INLINE __m512i mark_full(__m512i r)
{
    __m512i o = _mm512_adds_epi16(_mm512_adds_epi16(r, r), _mm512_set1_epi16(1));
    o = _mm512_min_epi16(_mm512_max_epi16(o, _mm512_setzero_si512()), _mm512_set1_epi16(0x4000));
    const __m512i pick = _mm512_broadcast_i32x4(_mm_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15));
    return _mm512_min_epi16(o, _mm512_shuffle_epi8(o, pick));
}

// Whether the running minimum of the pixels read has every alpha above 0.
NEV_WIDE512_INLINE bool alphas_above_0(__m512i lo) { return !_mm512_mask_cmpeq_epi16_mask(0x88888888u, lo, _mm512_setzero_si512()); }

// Columns x .. x + 8G - 1 down the rows as if every pixel had content; false
// (the accumulators untouched) where one has none. Per group of eight
// columns sa holds columns x, x + 2, x + 4, x + 6, sb the others (the order
// unpacking gives); each step adds in(y) - out(y - 1) as the 256-bit kernels
// do. The groups of a row are taken together, so a row's lines are read one
// after another.
template <int G>
NEV_WIDE512 bool columns8(u32 x, u32 rows, u32 start, BoxSumAccumulator* acc, const u64* in, const u64* out, u64* dst,
                          float recip)
{
    __m512i sa[G], sb[G], prev[G];
    // unrolled, so the groups' sums stay in registers
#pragma GCC unroll 4
    for (int g = 0; g < G; g++) {
        sa[g] = sums4(&acc[x + 8 * g], 2);
        sb[g] = sums4(&acc[x + 8 * g + 1], 2);
        prev[g] = _mm512_setzero_si512();
    }
    const __m512 rc = _mm512_set1_ps(recip);
    __m512i lo = _mm512_set1_epi16(-1);
    for (u32 y = 0; y < rows; y++) {
        const u32 idx = start + y * 32 + x;
#pragma GCC unroll 4
        for (int g = 0; g < G; g++) {
            const __m512i pi = _mm512_loadu_si512(in + idx + 8 * g), po = _mm512_loadu_si512(out + idx + 8 * g);
            lo = _mm512_min_epu16(lo, _mm512_min_epu16(pi, po));
            const __m512i e = _mm512_sub_epi16(_mm512_srli_epi16(pi, 1), prev[g]);
            const __m512i sign = _mm512_srai_epi16(e, 15);
            prev[g] = _mm512_srli_epi16(po, 1);
            sa[g] = _mm512_add_epi32(sa[g], _mm512_unpacklo_epi16(e, sign));
            sb[g] = _mm512_add_epi32(sb[g], _mm512_unpackhi_epi16(e, sign));
            _mm512_storeu_si512(dst + idx + 8 * g, mark_full(_mm512_packs_epi32(recip_round(sa[g], rc), recip_round(sb[g], rc))));
        }
    }
    if (!alphas_above_0(lo)) return false;
    const __m512i z = _mm512_setzero_si512();
#pragma GCC unroll 4
    for (int g = 0; g < G; g++) {
        store4(&acc[x + 8 * g], 2, _mm512_sub_epi32(sa[g], _mm512_unpacklo_epi16(prev[g], z)));
        store4(&acc[x + 8 * g + 1], 2, _mm512_sub_epi32(sb[g], _mm512_unpackhi_epi16(prev[g], z)));
    }
    return true;
}

NEV_WIDE512 void columns(u8 add, u8 remove, u32 width, u32 rows, u32 start, BoxSumAccumulator* acc, const void* incoming,
                         const void* outgoing, u64 fallback, void* dst)
{
    const BoxSumSlide rest = boxsum_color16x4_wide[0];
    const u64* in = (const u64*)incoming;
    const u64* out = (const u64*)outgoing;
    u32 x = 0;
    if (add && remove && apart(dst, incoming, width, rows, start) && apart(dst, outgoing, width, rows, start)) {
        // a whole tile row of one count at once (the blur's common case)
        if (width == 32) {
            const u32 n = served_count(acc, 32);
            if (n && columns8<4>(0, rows, start, acc, in, out, (u64*)dst, recip_table.v[n])) return;
        }
        for (; x + 8 <= width; x += 8) {
            const u32 n = served_count(&acc[x], 8);
            if (n && columns8<1>(x, rows, start, acc, in, out, (u64*)dst, recip_table.v[n])) continue;
            rest(add, remove, 8, rows, start + x, acc + x, incoming, outgoing, fallback, dst);
        }
    }
    if (x < width) rest(add, remove, width - x, rows, start + x, acc + x, incoming, outgoing, fallback, dst);
}

// One row's pixels x .. x + 7 from the window w before them (all four lanes);
// w moves past them. With T(x) = in(x) - out(x), lanes holding pixel pairs
// P_k = T(2k) + T(2k + 1) and X = w + [0 | P0 | P0 + P1 | P0 + P1 + P2] (the
// sums before each pair), the sums written are X + [in0 | in2 | in4 | in6]
// and X + [T0 | T2 | T4 | T6] + [in1 | in3 | in5 | in7].
NEV_WIDE512_INLINE void row8(__m512i pi, __m512i po, __m512i& w, __m512 rc, u64* d)
{
    const __m512i z = _mm512_setzero_si512();
    const __m512i vi = _mm512_srli_epi16(pi, 1), vo = _mm512_srli_epi16(po, 1);
    const __m512i ia = _mm512_unpacklo_epi16(vi, z), ib = _mm512_unpackhi_epi16(vi, z);
    const __m512i ta = _mm512_sub_epi32(ia, _mm512_unpacklo_epi16(vo, z));
    const __m512i p = _mm512_add_epi32(ta, _mm512_sub_epi32(ib, _mm512_unpackhi_epi16(vo, z)));
    // inclusive prefix of the lanes by shifts of one and two lanes; the
    // exclusive one is that less the lane's own pair (one shuffle fewer)
    const __m512i s1 = _mm512_add_epi32(p, _mm512_alignr_epi64(p, z, 6));
    const __m512i incl = _mm512_add_epi32(s1, _mm512_alignr_epi64(s1, z, 4));
    const __m512i xw = _mm512_add_epi32(w, _mm512_sub_epi32(incl, p));
    const __m512i sa = _mm512_add_epi32(xw, ia), sb = _mm512_add_epi32(_mm512_add_epi32(xw, ta), ib);
    w = _mm512_add_epi32(w, _mm512_shuffle_i64x2(incl, incl, 0xFF));
    _mm512_storeu_si512(d, mark_full(_mm512_packs_epi32(recip_round(sa, rc), recip_round(sb, rc))));
}

// The last four pixels of two rows at once, row y in the lower 256 bits and
// row y + 1 in the upper (row8's steps on each half, with T(x) = in(x) -
// out(x), P = [T0 + T1 | T2 + T3] and X = w + [0 | P.lo], the sums written
// are X + [in0 | in2] and X + [T0 | T2] + [in1 | in3]): w holds the windows
// before them, [W(y) | W(y) | W(y + 1) | W(y + 1)], and moves past them by
// P.lo + P.hi of each row. d1 null: only the lower row is written.
NEV_WIDE512_INLINE void row4x2(__m512i pi, __m512i po, __m512i& w, __m512 rc, u64* d0, u64* d1)
{
    const __m512i z = _mm512_setzero_si512();
    const __m512i vi = _mm512_srli_epi16(pi, 1), vo = _mm512_srli_epi16(po, 1);
    const __m512i ia = _mm512_unpacklo_epi16(vi, z), ib = _mm512_unpackhi_epi16(vi, z);
    const __m512i ta = _mm512_sub_epi32(ia, _mm512_unpacklo_epi16(vo, z));
    const __m512i p = _mm512_add_epi32(ta, _mm512_sub_epi32(ib, _mm512_unpackhi_epi16(vo, z)));
    // [0 | P0 | 0 | P2]: each row's first pair moved up within its half
    const __m512i pl = _mm512_maskz_shuffle_i64x2(0xCC, p, p, _MM_SHUFFLE(2, 2, 0, 0));
    const __m512i xw = _mm512_add_epi32(w, pl);
    const __m512i sa = _mm512_add_epi32(xw, ia), sb = _mm512_add_epi32(_mm512_add_epi32(xw, ta), ib);
    const __m512i t = _mm512_add_epi32(p, pl);
    w = _mm512_add_epi32(w, _mm512_shuffle_i64x2(t, t, _MM_SHUFFLE(3, 3, 1, 1)));
    const __m512i o = mark_full(_mm512_packs_epi32(recip_round(sa, rc), recip_round(sb, rc)));
    _mm256_storeu_si256((__m256i*)d0, _mm512_castsi512_si256(o));
    if (d1) _mm256_storeu_si256((__m256i*)d1, _mm512_extracti64x4_epi64(o, 1));
}

// One row's eight-pixel steps up to `whole`; w moves past them, lo keeps the
// least of the words read.
NEV_WIDE512_INLINE void steps8(const u64* in, const u64* out, u64* d, u32 row, u32 whole, __m512i& w, __m512i& lo, __m512 rc)
{
    for (u32 x = 0; x < whole; x += 8) {
        const __m512i pi = _mm512_loadu_si512(in + row + x), po = _mm512_loadu_si512(out + row + x);
        lo = _mm512_min_epu16(lo, _mm512_min_epu16(pi, po));
        row8(pi, po, w, rc, d + row + x);
    }
}

// Rows whose width is a multiple of four, every window of one served count:
// eight pixels a step, and where four are left, those of two rows at once;
// as if every pixel had content, the checks of the counts and of the content
// made once for the rectangle. False (the accumulators as they were) where a
// pixel has no content.
NEV_WIDE512 bool rows_by4(u32 width, u32 nrows, u32 start, BoxSumAccumulator* acc, const u64* in, const u64* out, u64* d,
                          float recip)
{
    const __m512 rc = _mm512_set1_ps(recip);
    const u32 whole = width & ~7u;
    __m512i lo = _mm512_set1_epi16(-1);
    __m128i saved[32];
    for (u32 y = 0; y < nrows; y++) saved[y] = _mm_loadu_si128((const __m128i*)acc[y].sum);
    for (u32 y = 0; y < nrows; y += 2) {
        // rows y and y + 1 (y again where it is the last)
        const u32 y1 = y + 1 < nrows ? y + 1 : y;
        const u32 r0 = start + y * 32, r1 = start + y1 * 32;
        __m512i w0 = _mm512_broadcast_i32x4(saved[y]), w1 = _mm512_broadcast_i32x4(saved[y1]);
        steps8(in, out, d, r0, whole, w0, lo, rc);
        if (y1 != y) steps8(in, out, d, r1, whole, w1, lo, rc);
        if (whole < width) {
            const __m512i pi = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256((const __m256i*)(in + r0 + whole))),
                                                  _mm256_loadu_si256((const __m256i*)(in + r1 + whole)), 1);
            const __m512i po = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256((const __m256i*)(out + r0 + whole))),
                                                  _mm256_loadu_si256((const __m256i*)(out + r1 + whole)), 1);
            lo = _mm512_min_epu16(lo, _mm512_min_epu16(pi, po));
            w0 = _mm512_inserti64x4(w0, _mm512_castsi512_si256(w1), 1);
            row4x2(pi, po, w0, rc, d + r0 + whole, y1 != y ? d + r1 + whole : nullptr);
            w1 = _mm512_shuffle_i64x2(w0, w0, _MM_SHUFFLE(3, 3, 3, 2));
        }
        _mm_storeu_si128((__m128i*)acc[y].sum, _mm512_maskz_extracti32x4_epi32(0xF, w0, 0));
        if (y1 != y) _mm_storeu_si128((__m128i*)acc[y1].sum, _mm512_maskz_extracti32x4_epi32(0xF, w1, 0));
    }
    if (alphas_above_0(lo)) return true;
    for (u32 k = 0; k < nrows; k++) _mm_storeu_si128((__m128i*)acc[k].sum, saved[k]);
    return false;
}

NEV_WIDE512 void rows(u8 add, u8 remove, u32 width, u32 nrows, u32 start, BoxSumAccumulator* acc, const void* incoming,
                      const void* outgoing, u64 fallback, void* dst)
{
    const BoxSumSlide rest = boxsum_color16x4_wide[3];
    if (!add || !remove || width < 4 || !apart(dst, incoming, width, nrows, start) || !apart(dst, outgoing, width, nrows, start)) {
        rest(add, remove, width, nrows, start, acc, incoming, outgoing, fallback, dst);
        return;
    }
    const u64* in = (const u64*)incoming;
    const u64* out = (const u64*)outgoing;
    u64* d = (u64*)dst;
    if (width % 4 == 0) {
        const u32 n = served_count(acc, nrows);
        if (n && rows_by4(width, nrows, start, acc, in, out, d, recip_table.v[n])) return;
        if (n) { // a pixel without content: the general way
            rest(add, remove, width, nrows, start, acc, incoming, outgoing, fallback, dst);
            return;
        }
    }
    if (width < 8) {
        rest(add, remove, width, nrows, start, acc, incoming, outgoing, fallback, dst);
        return;
    }
    const u32 whole = width & ~7u;
    for (u32 y = 0; y < nrows; y++) {
        const u32 row = start + y * 32, n = served_count(&acc[y], 1);
        if (n) {
            const __m512 rc = _mm512_set1_ps(recip_table.v[n]);
            __m512i w = _mm512_broadcast_i32x4(_mm_loadu_si128((const __m128i*)acc[y].sum));
            __m512i lo = _mm512_set1_epi16(-1);
            for (u32 x = 0; x < whole; x += 8) {
                const __m512i pi = _mm512_loadu_si512(in + row + x), po = _mm512_loadu_si512(out + row + x);
                lo = _mm512_min_epu16(lo, _mm512_min_epu16(pi, po));
                row8(pi, po, w, rc, d + row + x);
            }
            if (alphas_above_0(lo)) {
                _mm_storeu_si128((__m128i*)acc[y].sum, _mm512_maskz_extracti32x4_epi32(0xF, w, 0));
                if (whole < width) rest(add, remove, width - whole, 1, row + whole, acc + y, incoming, outgoing, fallback, dst);
                continue;
            }
        }
        rest(add, remove, width, 1, row, acc + y, incoming, outgoing, fallback, dst);
    }
}

// The other slides as the 256-bit kernels.
template <int K>
void as_wide(u8 add, u8 remove, u32 width, u32 rows, u32 start, BoxSumAccumulator* acc, const void* incoming,
             const void* outgoing, u64 fallback, void* dst)
{
    boxsum_color16x4_wide[K](add, remove, width, rows, start, acc, incoming, outgoing, fallback, dst);
}

} // namespace

const BoxSumSlide boxsum_color16x4_wide512[6] = {columns, as_wide<1>, as_wide<2>, rows, as_wide<4>, as_wide<5>};

bool boxsum_wide512_usable()
{
    static const bool usable = cpu_has_avx512bw();
    return usable;
}
