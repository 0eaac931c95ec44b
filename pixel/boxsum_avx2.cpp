// Colour box-sum slides in 256-bit registers: two pixels a register, 32-bit
// lanes B G R A of each. Only these functions use AVX2 (by their target
// attribute), and they run only where boxsum_wide_usable() says so.
//
// Column kernels take two neighbouring columns a register: their windows are
// independent. Row kernels take two neighbouring pixels of one row a
// register; the window they see follows from the one before the pair:
//   S(x)     = W + in(x)                      written at x
//   S(x + 1) = W + in(x) - out(x) + in(x + 1) written at x + 1
//   W'       = S(x + 1) - out(x + 1)          the window after the pair
// All of it is wrapping integer addition, so the order does not change a sum.
// Counts follow the same rule with the content flags of the pixels.
//
// Averages as the narrow kernels: a float quotient, rounded to even,
// saturated to 16 bits, then 2 * r + 1 kept within 0..0x4000 and the alpha
// written. On 16-bit lanes that last step is min(max(r, -1), 8192) * 2 + 1
// limited to 0..0x4000, which gives the same value for every r.
#include <immintrin.h>

#include <algorithm>

#include "foundation/cpu.h"
#include "pixel/boxsum_simd.h"

namespace {

enum { OUT_AVERAGE, OUT_OPAQUE, OUT_NORMALIZED };

// Two pixels (16 bytes) or one (the upper pixel 0) widened to 32-bit lanes.
NEV_WIDE_INLINE __m256i load2(const u64* tile, u32 idx) { return _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)(tile + idx))); }
NEV_WIDE_INLINE __m256i load1(const u64* tile, u32 idx) { return _mm256_cvtepu16_epi32(_mm_loadl_epi64((const __m128i*)(tile + idx))); }

// -1 on all four lanes of a pixel whose alpha is above 0.
NEV_WIDE_INLINE __m256i content(__m256i px) { return _mm256_cmpgt_epi32(_mm256_shuffle_epi32(px, 0xFF), _mm256_setzero_si256()); }

// [0, x.lo] and [x.hi, x.hi]
NEV_WIDE_INLINE __m256i shift_up(__m256i x) { return _mm256_permute2x128_si256(x, x, 0x08); }
NEV_WIDE_INLINE __m256i upper_both(__m256i x) { return _mm256_permute2x128_si256(x, x, 0x11); }

// Quotients of two pixels as 32-bit lanes (the narrow kernels' formulas).
template <int OUT> NEV_WIDE_INLINE __m256i quotient2(__m256i sum, __m256i count, __m256 fallback)
{
    const __m256 lim = _mm256_set1_ps(8192.0f), one = _mm256_set1_ps(1.0f);
    const __m256 s = _mm256_cvtepi32_ps(sum);
    __m256 q;
    if constexpr (OUT == OUT_AVERAGE) {
        q = _mm256_min_ps(_mm256_div_ps(s, _mm256_cvtepi32_ps(count)), lim);
    } else if constexpr (OUT == OUT_OPAQUE) {
        const __m256 has_alpha = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_shuffle_epi32(sum, 0xFF), _mm256_setzero_si256()));
        const __m256 v = _mm256_blendv_ps(fallback, s, has_alpha);
        const __m256 va = _mm256_max_ps(_mm256_shuffle_ps(v, v, 0xFF), one);
        q = _mm256_min_ps(_mm256_mul_ps(_mm256_div_ps(v, va), lim), lim);
    } else {
        const __m256 sa = _mm256_max_ps(_mm256_shuffle_ps(s, s, 0xFF), one);
        q = _mm256_min_ps(_mm256_mul_ps(_mm256_div_ps(s, sa), lim), lim);
    }
    return _mm256_cvtps_epi32(q);
}

// Rounded quotients r (saturated to 16 bits, at most 8192 as q is) to the
// written values: 2r + 1 within 0..0x4000 (saturating adds take every r < 0
// below 0), each colour at most the pixel's alpha, 0 where the window is
// empty. Per 64-bit group of four lanes, so it serves 128 and 256 bits.
NEV_WIDE_INLINE __m256i mark4(__m256i r, __m256i empty)
{
    __m256i o = _mm256_adds_epi16(_mm256_adds_epi16(r, r), _mm256_set1_epi16(1));
    o = _mm256_min_epi16(_mm256_max_epi16(o, _mm256_setzero_si256()), _mm256_set1_epi16(0x4000));
    o = _mm256_min_epi16(o, _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(o, 0xFF), 0xFF));
    return _mm256_andnot_si256(empty, o);
}

// Two pixels' written values as eight 16-bit lanes.
template <int OUT> NEV_WIDE_INLINE __m128i average2(__m256i sum, __m256i count, __m256 fallback)
{
    const __m256i r32 = quotient2<OUT>(sum, count, fallback);
    const __m128i r = _mm_packs_epi32(_mm256_castsi256_si128(r32), _mm256_extracti128_si256(r32, 1));
    const __m256i e32 = _mm256_cmpeq_epi32(count, _mm256_setzero_si256());
    const __m128i e = _mm_packs_epi32(_mm256_castsi256_si128(e32), _mm256_extracti128_si256(e32, 1));
    return _mm256_castsi256_si128(mark4(_mm256_castsi128_si256(r), _mm256_castsi128_si256(e)));
}

// Four pixels (a: the first two, b: the next two) as sixteen 16-bit lanes in
// pixel order.
template <int OUT> NEV_WIDE_INLINE __m256i average4(__m256i sa, __m256i ca, __m256i sb, __m256i cb, __m256 fallback)
{
    // packs works within 128-bit halves: pixels come out 0 2 1 3
    const __m256i r = _mm256_packs_epi32(quotient2<OUT>(sa, ca, fallback), quotient2<OUT>(sb, cb, fallback));
    const __m256i e = _mm256_packs_epi32(_mm256_cmpeq_epi32(ca, _mm256_setzero_si256()), _mm256_cmpeq_epi32(cb, _mm256_setzero_si256()));
    return _mm256_permute4x64_epi64(mark4(r, e), 0xD8);
}

NEV_WIDE_INLINE __m256 fallback2(u64 c)
{
    const __m128 f = _mm_setr_ps((float)(c & 0xFFFF), (float)(c >> 16 & 0xFFFF), (float)(c >> 32 & 0xFFFF), (float)(c >> 48));
    return _mm256_set_m128(f, f);
}

NEV_WIDE_INLINE __m256i acc_sums(const BoxSumAccumulator* a, const BoxSumAccumulator* b)
{
    return _mm256_set_m128i(_mm_loadu_si128((const __m128i*)b->sum), _mm_loadu_si128((const __m128i*)a->sum));
}
NEV_WIDE_INLINE __m256i acc_counts(const BoxSumAccumulator* a, const BoxSumAccumulator* b)
{
    return _mm256_set_m128i(_mm_set1_epi32((int)b->count), _mm_set1_epi32((int)a->count));
}
NEV_WIDE_INLINE void acc_store_low(BoxSumAccumulator* a, __m256i sum, __m256i count)
{
    _mm_storeu_si128((__m128i*)a->sum, _mm256_castsi256_si128(sum));
    a->count = (u32)_mm256_cvtsi256_si32(count);
}
NEV_WIDE_INLINE void acc_store_high(BoxSumAccumulator* a, __m256i sum, __m256i count)
{
    _mm_storeu_si128((__m128i*)a->sum, _mm256_extracti128_si256(sum, 1));
    a->count = (u32)_mm_cvtsi128_si32(_mm256_extracti128_si256(count, 1));
}

// The count of a window: with content everywhere (FULL) it moves by the
// flags alone; else by the content of each pixel added or removed.
template <bool FULL, bool ADD, bool REMOVE> NEV_WIDE_INLINE __m256i count_in(__m256i count, __m256i v)
{
    if (!ADD) return count;
    return FULL ? _mm256_add_epi32(count, _mm256_set1_epi32(1)) : _mm256_sub_epi32(count, content(v));
}
template <bool FULL, bool ADD, bool REMOVE> NEV_WIDE_INLINE __m256i count_out(__m256i count, __m256i v)
{
    if (!REMOVE) return count;
    return FULL ? _mm256_sub_epi32(count, _mm256_set1_epi32(1)) : _mm256_add_epi32(count, content(v));
}

// Columns x and x + 1 (x + 1 only when PAIR) down the rectangle's rows.
template <int OUT, bool FULL, bool ADD, bool REMOVE, bool PAIR>
NEV_WIDE_INLINE void columns2(u32 x, u32 rows, u32 start, BoxSumAccumulator* acc, const u64* in, const u64* out, __m256 fb, u64* dst)
{
    __m256i sum = acc_sums(&acc[x], PAIR ? &acc[x + 1] : &acc[x]);
    __m256i count = acc_counts(&acc[x], PAIR ? &acc[x + 1] : &acc[x]);
    for (u32 y = 0; y < rows; y++) {
        const u32 idx = start + y * 32 + x;
        if (ADD) {
            const __m256i v = PAIR ? load2(in, idx) : load1(in, idx);
            sum = _mm256_add_epi32(sum, _mm256_srli_epi32(v, 1));
            count = count_in<FULL, ADD, REMOVE>(count, v);
        }
        const __m128i o = average2<OUT>(sum, count, fb);
        if (PAIR)
            _mm_storeu_si128((__m128i*)(dst + idx), o);
        else
            _mm_storel_epi64((__m128i*)(dst + idx), o);
        if (REMOVE) {
            const __m256i v = PAIR ? load2(out, idx) : load1(out, idx);
            sum = _mm256_sub_epi32(sum, _mm256_srli_epi32(v, 1));
            count = count_out<FULL, ADD, REMOVE>(count, v);
        }
    }
    acc_store_low(&acc[x], sum, count);
    if (PAIR) acc_store_high(&acc[x + 1], sum, count);
}

// Columns x .. x + 3 down the rectangle's rows.
template <int OUT, bool FULL, bool ADD, bool REMOVE>
NEV_WIDE_INLINE void columns4(u32 x, u32 rows, u32 start, BoxSumAccumulator* acc, const u64* in, const u64* out, __m256 fb, u64* dst)
{
    __m256i sa = acc_sums(&acc[x], &acc[x + 1]), ca = acc_counts(&acc[x], &acc[x + 1]);
    __m256i sb = acc_sums(&acc[x + 2], &acc[x + 3]), cb = acc_counts(&acc[x + 2], &acc[x + 3]);
    // With content everywhere and both flags, every step writes with the
    // count one above the window's and leaves it as it was.
    constexpr bool FIXED = FULL && ADD && REMOVE;
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i fa = _mm256_add_epi32(ca, one), fb_ = _mm256_add_epi32(cb, one);
    for (u32 y = 0; y < rows; y++) {
        const u32 idx = start + y * 32 + x;
        if (ADD) {
            const __m256i va = load2(in, idx), vb = load2(in, idx + 2);
            sa = _mm256_add_epi32(sa, _mm256_srli_epi32(va, 1));
            sb = _mm256_add_epi32(sb, _mm256_srli_epi32(vb, 1));
            if (!FIXED) {
                ca = count_in<FULL, ADD, REMOVE>(ca, va);
                cb = count_in<FULL, ADD, REMOVE>(cb, vb);
            }
        }
        _mm256_storeu_si256((__m256i*)(dst + idx), FIXED ? average4<OUT>(sa, fa, sb, fb_, fb) : average4<OUT>(sa, ca, sb, cb, fb));
        if (REMOVE) {
            const __m256i va = load2(out, idx), vb = load2(out, idx + 2);
            sa = _mm256_sub_epi32(sa, _mm256_srli_epi32(va, 1));
            sb = _mm256_sub_epi32(sb, _mm256_srli_epi32(vb, 1));
            if (!FIXED) {
                ca = count_out<FULL, ADD, REMOVE>(ca, va);
                cb = count_out<FULL, ADD, REMOVE>(cb, vb);
            }
        }
    }
    acc_store_low(&acc[x], sa, ca);
    acc_store_high(&acc[x + 1], sa, ca);
    acc_store_low(&acc[x + 2], sb, cb);
    acc_store_high(&acc[x + 3], sb, cb);
}

template <int OUT, bool FULL, bool ADD, bool REMOVE>
NEV_WIDE void columns(u32 width, u32 rows, u32 start, BoxSumAccumulator* acc, const void* incoming, const void* outgoing, u64 fallback, void* dst)
{
    const __m256 fb = fallback2(fallback);
    const u64* in = (const u64*)incoming;
    const u64* out = (const u64*)outgoing;
    u32 x = 0;
    for (; x + 4 <= width; x += 4) columns4<OUT, FULL, ADD, REMOVE>(x, rows, start, acc, in, out, fb, (u64*)dst);
    for (; x + 2 <= width; x += 2) columns2<OUT, FULL, ADD, REMOVE, true>(x, rows, start, acc, in, out, fb, (u64*)dst);
    if (x < width) columns2<OUT, FULL, ADD, REMOVE, false>(x, rows, start, acc, in, out, fb, (u64*)dst);
}

// Two neighbouring pixels of a row (the second only when PAIR; a missing one
// reads and adds nothing): the sums and counts they see, and the window
// after them.
template <bool FULL, bool ADD, bool REMOVE, bool PAIR>
NEV_WIDE_INLINE void row_pair(const u64* in, const u64* out, u32 idx, __m256i& w, __m256i& c, __m256i& s, __m256i& sc)
{
    __m256i iv = _mm256_setzero_si256(), ov = iv, im = iv, om = iv;
    const __m256i ones = PAIR ? _mm256_set1_epi32(-1) : _mm256_setr_epi32(-1, -1, -1, -1, 0, 0, 0, 0);
    if (ADD) {
        const __m256i v = PAIR ? load2(in, idx) : load1(in, idx);
        iv = _mm256_srli_epi32(v, 1);
        im = FULL ? ones : content(v);
    }
    if (REMOVE) {
        const __m256i v = PAIR ? load2(out, idx) : load1(out, idx);
        ov = _mm256_srli_epi32(v, 1);
        om = FULL ? ones : content(v);
    }
    // sums: T = in + [0, in(x) - out(x)]; counts alike with the content
    // masks (-1 a pixel), subtracted
    const __m256i t = _mm256_add_epi32(iv, shift_up(_mm256_sub_epi32(iv, ov)));
    s = _mm256_add_epi32(w, t);
    w = _mm256_add_epi32(w, upper_both(_mm256_sub_epi32(t, ov)));
    if (FULL) {
        // content everywhere: the counts move by the flags alone, a = ADD
        // and r = REMOVE: written c + a and c + 2a - r, then c + 2(a - r)
        constexpr int a = ADD, r = REMOVE;
        sc = _mm256_add_epi32(c, PAIR ? _mm256_setr_epi32(a, a, a, a, 2 * a - r, 2 * a - r, 2 * a - r, 2 * a - r) : _mm256_set1_epi32(a));
        if (PAIR ? a != r : a != 0 || r != 0) c = _mm256_add_epi32(c, _mm256_set1_epi32(PAIR ? 2 * (a - r) : a - r));
        (void)im, (void)om;
        return;
    }
    const __m256i tm = _mm256_add_epi32(im, shift_up(_mm256_sub_epi32(im, om)));
    sc = _mm256_sub_epi32(c, tm);
    c = _mm256_sub_epi32(c, upper_both(_mm256_sub_epi32(tm, om)));
}

// Row kernels: four pixels a step, then pairs.
template <int OUT, bool FULL, bool ADD, bool REMOVE>
NEV_WIDE void rows(u32 width, u32 nrows, u32 start, BoxSumAccumulator* acc, const void* incoming, const void* outgoing, u64 fallback, void* dst)
{
    const __m256 fb = fallback2(fallback);
    const u64* in = (const u64*)incoming;
    const u64* out = (const u64*)outgoing;
    u64* d = (u64*)dst;
    for (u32 y = 0; y < nrows; y++) {
        __m256i w = acc_sums(&acc[y], &acc[y]), c = acc_counts(&acc[y], &acc[y]);
        const u32 row = start + y * 32;
        u32 x = 0;
        for (; x + 4 <= width; x += 4) {
            __m256i sa, ca, sb, cb;
            row_pair<FULL, ADD, REMOVE, true>(in, out, row + x, w, c, sa, ca);
            row_pair<FULL, ADD, REMOVE, true>(in, out, row + x + 2, w, c, sb, cb);
            _mm256_storeu_si256((__m256i*)(d + row + x), average4<OUT>(sa, ca, sb, cb, fb));
        }
        for (; x < width; x += 2) {
            __m256i s, sc;
            if (x + 1 < width) {
                row_pair<FULL, ADD, REMOVE, true>(in, out, row + x, w, c, s, sc);
                _mm_storeu_si128((__m128i*)(d + row + x), average2<OUT>(s, sc, fb));
            } else {
                row_pair<FULL, ADD, REMOVE, false>(in, out, row + x, w, c, s, sc);
                _mm_storel_epi64((__m128i*)(d + row + x), average2<OUT>(s, sc, fb));
            }
        }
        acc_store_low(&acc[y], w, c);
    }
}

// Whether every pixel of the rectangle has content (alpha above 0).
NEV_WIDE_INLINE bool all_content(const void* tile, u32 width, u32 rows, u32 start)
{
    const u64* t = (const u64*)tile;
    const __m256i alpha = _mm256_set1_epi64x((i64)0xFFFF000000000000ull);
    __m256i empty = _mm256_setzero_si256();
    for (u32 y = 0; y < rows; y++) {
        const u64* r = t + start + y * 32;
        u32 x = 0;
        for (; x + 4 <= width; x += 4)
            empty = _mm256_or_si256(empty, _mm256_cmpeq_epi16(_mm256_and_si256(_mm256_loadu_si256((const __m256i*)(r + x)), alpha), _mm256_setzero_si256()));
        for (; x < width; x++)
            if (!(r[x] >> 48)) return false;
    }
    return _mm256_testz_si256(empty, alpha);
}

// ---------------------------------------------------------------------------
// The common case of a blur, average kernels with both flags over pixels that
// all have content, without a division per pixel.
//
// Every window then writes with one count n through the pass (the column's or
// the row's count plus one). For odd n from 3 to BOXSUM_RECIP_MAX the float
// product s * (1 / n) rounds to the same integer as the quotient s / n for
// every sum s: s / n lies at least 1 / (2n) from a half (odd n has no halves),
// while the product is within 2^-11 of it below 8193; checked for every sum
// that can reach the rounding by the tests. Above 8192 the product needs no
// limit: 2 * r + 1 saturates to 0x4000 as the limited quotient does (and with
// n >= 3 the product stays far inside the 32-bit range). Other counts take the
// division.

// The pixels' alpha words broadcast over their four words (a byte shuffle).
NEV_WIDE_INLINE __m256i alpha_words(__m256i o)
{
    const __m256i pick = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7, 6, 7, 6, 7, 14,
                                          15, 14, 15, 14, 15, 14, 15);
    return _mm256_shuffle_epi8(o, pick);
}

// mark4 for windows that are never empty, on rounded quotients in pixel order.
NEV_WIDE_INLINE __m256i mark_full(__m256i r)
{
    __m256i o = _mm256_adds_epi16(_mm256_adds_epi16(r, r), _mm256_set1_epi16(1));
    o = _mm256_min_epi16(_mm256_max_epi16(o, _mm256_setzero_si256()), _mm256_set1_epi16(0x4000));
    return _mm256_min_epi16(o, alpha_words(o));
}

// Counts the reciprocal serves: odd, 3 .. BOXSUM_RECIP_MAX, on every lane.
NEV_WIDE_INLINE bool recip_counts(__m256i n)
{
    const __m256i low = _mm256_cmpgt_epi32(_mm256_set1_epi32(3), n);
    const __m256i high = _mm256_cmpgt_epi32(n, _mm256_set1_epi32(BOXSUM_RECIP_MAX));
    const __m256i even = _mm256_cmpeq_epi32(_mm256_and_si256(n, _mm256_set1_epi32(1)), _mm256_setzero_si256());
    const __m256i bad = _mm256_or_si256(_mm256_or_si256(low, high), even);
    return _mm256_testz_si256(bad, bad);
}

// 1 / n rounded to float, as the division gives it.
struct RecipTable {
    float v[BOXSUM_RECIP_MAX + 1];
    constexpr RecipTable() : v()
    {
        for (int n = 1; n <= BOXSUM_RECIP_MAX; n++) v[n] = 1.0f / (float)n;
    }
};
constexpr RecipTable recip_table;

NEV_WIDE_INLINE __m256i recip_round(__m256i sum, __m256 recip) { return _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(sum), recip)); }

// Whether the pixels written lie apart from those read: the fast steps below
// write a pixel before they have read all they need.
NEV_WIDE_INLINE bool apart(const void* dst, const void* src, u32 width, u32 rows, u32 start)
{
    const uintptr_t p = (uintptr_t)dst + start * 8u, q = (uintptr_t)src + start * 8u;
    return (p > q ? p - q : q - p) >= ((rows - 1) * 32u + width) * 8u;
}

// Whether the running minimum of the pixels read has every alpha above 0.
NEV_WIDE_INLINE bool alphas_above_0(__m256i lo)
{
    return _mm256_testz_si256(_mm256_cmpeq_epi16(lo, _mm256_setzero_si256()), _mm256_set1_epi64x((i64)0xFFFF000000000000ull));
}

// Four columns x .. x + 3 in registers. A chunk of four pixels widens by
// unpacking its 16-bit lanes: sa holds columns x and x + 2, sb x + 1 and
// x + 3, and packing them back gives the pixels in order. Each step adds
// in(y) - out(y - 1), a 16-bit difference of halved values widened with its
// sign (prev holds the halved out(y - 1)); finish() removes the last out.
struct Columns4 {
    __m256i sa, sb, prev;
    __m256 ra, rb;
    NEV_WIDE_INLINE void start(const BoxSumAccumulator* acc, const __m256* rc)
    {
        sa = acc_sums(&acc[0], &acc[2]);
        sb = acc_sums(&acc[1], &acc[3]);
        prev = _mm256_setzero_si256();
        ra = rc[0];
        rb = rc[1];
    }
    NEV_WIDE_INLINE void step(const u64* in, const u64* out, u64* dst, __m256i& lo)
    {
        const __m256i pi = _mm256_loadu_si256((const __m256i*)in);
        const __m256i po = _mm256_loadu_si256((const __m256i*)out);
        lo = _mm256_min_epu16(lo, _mm256_min_epu16(pi, po));
        const __m256i e = _mm256_sub_epi16(_mm256_srli_epi16(pi, 1), prev);
        const __m256i sign = _mm256_srai_epi16(e, 15);
        prev = _mm256_srli_epi16(po, 1);
        sa = _mm256_add_epi32(sa, _mm256_unpacklo_epi16(e, sign));
        sb = _mm256_add_epi32(sb, _mm256_unpackhi_epi16(e, sign));
        const __m256i r = _mm256_packs_epi32(recip_round(sa, ra), recip_round(sb, rb));
        _mm256_storeu_si256((__m256i*)dst, mark_full(r));
    }
    NEV_WIDE_INLINE void finish(BoxSumAccumulator* acc)
    {
        const __m256i z = _mm256_setzero_si256();
        sa = _mm256_sub_epi32(sa, _mm256_unpacklo_epi16(prev, z));
        sb = _mm256_sub_epi32(sb, _mm256_unpackhi_epi16(prev, z));
        _mm_storeu_si128((__m128i*)acc[0].sum, _mm256_castsi256_si128(sa));
        _mm_storeu_si128((__m128i*)acc[2].sum, _mm256_extracti128_si256(sa, 1));
        _mm_storeu_si128((__m128i*)acc[1].sum, _mm256_castsi256_si128(sb));
        _mm_storeu_si128((__m128i*)acc[3].sum, _mm256_extracti128_si256(sb, 1));
    }
};

// Columns x .. x + 4G - 1 (G 1 or 2) down the rows, as if every pixel had
// content; false (the accumulators untouched, the columns' pixels to be
// written again) where one has none.
template <int G>
NEV_WIDE_INLINE bool columns_recip_run(u32 x, u32 rows, u32 start, BoxSumAccumulator* acc, const u64* in, const u64* out,
                                       u64* dst, const __m256* rc)
{
    Columns4 a, b;
    a.start(&acc[x], rc);
    if (G == 2) b.start(&acc[x + 4], rc + 2);
    __m256i lo = _mm256_set1_epi16(-1);
    for (u32 y = 0; y < rows; y++) {
        const u32 idx = start + y * 32 + x;
        a.step(in + idx, out + idx, dst + idx, lo);
        if (G == 2) b.step(in + idx + 4, out + idx + 4, dst + idx + 4, lo);
    }
    if (!alphas_above_0(lo)) return false;
    a.finish(&acc[x]);
    if (G == 2) b.finish(&acc[x + 4]);
    return true;
}

// The reciprocals of columns x .. x + 4G - 1 (ordered as columns_recip_run
// holds them), or false where a count is not served.
template <int G> NEV_WIDE_INLINE bool column_recips(u32 x, const BoxSumAccumulator* acc, __m256* rc)
{
    const __m256i plus1 = _mm256_set1_epi32(1);
    const u32 n0 = acc[x].count + 1;
    __m256i n[2 * G], differ = _mm256_setzero_si256();
    for (int g = 0; g < G; g++)
        for (int h = 0; h < 2; h++) {
            n[2 * g + h] = _mm256_add_epi32(acc_counts(&acc[x + 4 * g + h], &acc[x + 4 * g + h + 2]), plus1);
            differ = _mm256_or_si256(differ, _mm256_xor_si256(n[2 * g + h], _mm256_set1_epi32((int)n0)));
        }
    if (_mm256_testz_si256(differ, differ)) {
        // one count (a blur over content): one reciprocal from the table
        if (n0 < 3 || n0 > BOXSUM_RECIP_MAX || !(n0 & 1)) return false;
        for (int i = 0; i < 2 * G; i++) rc[i] = _mm256_set1_ps(recip_table.v[n0]);
        return true;
    }
    for (int i = 0; i < 2 * G; i++) {
        if (!recip_counts(n[i])) return false;
        rc[i] = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_cvtepi32_ps(n[i]));
    }
    return true;
}

NEV_WIDE void columns_recip(u32 width, u32 rows, u32 start, BoxSumAccumulator* acc, const void* incoming,
                            const void* outgoing, u64 fallback, void* dst)
{
    const __m256 fb = fallback2(fallback);
    const u64* in = (const u64*)incoming;
    const u64* out = (const u64*)outgoing;
    u64* d = (u64*)dst;
    const bool fast = apart(dst, incoming, width, rows, start) && apart(dst, outgoing, width, rows, start);
    __m256 rc[4];
    u32 x = 0;
    for (; x + 8 <= width; x += 8) {
        if (fast && column_recips<2>(x, acc, rc) && columns_recip_run<2>(x, rows, start, acc, in, out, d, rc)) continue;
        columns4<OUT_AVERAGE, false, true, true>(x, rows, start, acc, in, out, fb, d);
        columns4<OUT_AVERAGE, false, true, true>(x + 4, rows, start, acc, in, out, fb, d);
    }
    for (; x + 4 <= width; x += 4) {
        if (fast && column_recips<1>(x, acc, rc) && columns_recip_run<1>(x, rows, start, acc, in, out, d, rc)) continue;
        columns4<OUT_AVERAGE, false, true, true>(x, rows, start, acc, in, out, fb, d);
    }
    for (; x + 2 <= width; x += 2) columns2<OUT_AVERAGE, false, true, true, true>(x, rows, start, acc, in, out, fb, d);
    if (x < width) columns2<OUT_AVERAGE, false, true, true, false>(x, rows, start, acc, in, out, fb, d);
}

// The rest of a row from x with the general steps.
template <bool FULL>
NEV_WIDE_INLINE void row_rest(u32 x, u32 width, u32 row, const u64* in, const u64* out, __m256i& w, __m256i& c, __m256 fb, u64* d)
{
    for (; x + 4 <= width; x += 4) {
        __m256i sa, ca, sb, cb;
        row_pair<FULL, true, true, true>(in, out, row + x, w, c, sa, ca);
        row_pair<FULL, true, true, true>(in, out, row + x + 2, w, c, sb, cb);
        _mm256_storeu_si256((__m256i*)(d + row + x), average4<OUT_AVERAGE>(sa, ca, sb, cb, fb));
    }
    for (; x < width; x += 2) {
        __m256i s, sc;
        if (x + 1 < width) {
            row_pair<FULL, true, true, true>(in, out, row + x, w, c, s, sc);
            _mm_storeu_si128((__m128i*)(d + row + x), average2<OUT_AVERAGE>(s, sc, fb));
        } else {
            row_pair<FULL, true, true, false>(in, out, row + x, w, c, s, sc);
            _mm_storel_epi64((__m128i*)(d + row + x), average2<OUT_AVERAGE>(s, sc, fb));
        }
    }
}

// Four pixels of a row from the window w before them; w moves past them.
// With T(x) = in(x) - out(x) and P = [T0 + T1 | T2 + T3] the sums written are
//   A = [w + in0 | w + T0 + T1 + in2]          = X + [in0 | in2],  X = w + [0 | P.lo]
//   B = [w + T0 + in1 | w + T0 + T1 + T2 + in3] = X + [T0 | T2] + [in1 | in3]
// and the window after them is w + P.lo + P.hi.
NEV_WIDE_INLINE void row4_recip(__m256i pi, __m256i po, __m256i& w, __m256 rc, u64* d)
{
    const __m256i z = _mm256_setzero_si256();
    const __m256i vi = _mm256_srli_epi16(pi, 1), vo = _mm256_srli_epi16(po, 1);
    const __m256i ia = _mm256_unpacklo_epi16(vi, z), ib = _mm256_unpackhi_epi16(vi, z);
    const __m256i ta = _mm256_sub_epi32(ia, _mm256_unpacklo_epi16(vo, z));
    const __m256i p = _mm256_add_epi32(ta, _mm256_sub_epi32(ib, _mm256_unpackhi_epi16(vo, z)));
    const __m256i pl = shift_up(p);
    const __m256i xw = _mm256_add_epi32(w, pl);
    const __m256i sa = _mm256_add_epi32(xw, ia), sb = _mm256_add_epi32(_mm256_add_epi32(xw, ta), ib);
    w = _mm256_add_epi32(w, upper_both(_mm256_add_epi32(p, pl)));
    const __m256i r = _mm256_packs_epi32(recip_round(sa, rc), recip_round(sb, rc));
    _mm256_storeu_si256((__m256i*)d, mark_full(r));
}

NEV_WIDE void rows_recip(u32 width, u32 nrows, u32 start, BoxSumAccumulator* acc, const void* incoming,
                         const void* outgoing, u64 fallback, void* dst)
{
    const __m256 fb = fallback2(fallback);
    const u64* in = (const u64*)incoming;
    const u64* out = (const u64*)outgoing;
    u64* d = (u64*)dst;
    const bool fast = apart(dst, incoming, width, nrows, start) && apart(dst, outgoing, width, nrows, start);
    for (u32 y = 0; y < nrows; y++) {
        __m256i w = acc_sums(&acc[y], &acc[y]), c = acc_counts(&acc[y], &acc[y]);
        const u32 row = start + y * 32;
        const u32 n = acc[y].count + 1;
        if (fast && n >= 3 && n <= BOXSUM_RECIP_MAX && (n & 1) && width >= 4) {
            // every pixel with content assumed; else the row is written again
            const __m256 rc = _mm256_set1_ps(recip_table.v[n]);
            const __m256i w0 = w;
            __m256i lo = _mm256_set1_epi16(-1);
            u32 x = 0;
            for (; x + 8 <= width; x += 8) {
                const __m256i pi = _mm256_loadu_si256((const __m256i*)(in + row + x));
                const __m256i po = _mm256_loadu_si256((const __m256i*)(out + row + x));
                const __m256i qi = _mm256_loadu_si256((const __m256i*)(in + row + x + 4));
                const __m256i qo = _mm256_loadu_si256((const __m256i*)(out + row + x + 4));
                lo = _mm256_min_epu16(lo, _mm256_min_epu16(_mm256_min_epu16(pi, po), _mm256_min_epu16(qi, qo)));
                row4_recip(pi, po, w, rc, d + row + x);
                row4_recip(qi, qo, w, rc, d + row + x + 4);
            }
            for (; x + 4 <= width; x += 4) {
                const __m256i pi = _mm256_loadu_si256((const __m256i*)(in + row + x));
                const __m256i po = _mm256_loadu_si256((const __m256i*)(out + row + x));
                lo = _mm256_min_epu16(lo, _mm256_min_epu16(pi, po));
                row4_recip(pi, po, w, rc, d + row + x);
            }
            if (alphas_above_0(lo)) {
                row_rest<false>(x, width, row, in, out, w, c, fb, d);
                acc_store_low(&acc[y], w, c);
                continue;
            }
            w = w0;
        }
        row_rest<false>(0, width, row, in, out, w, c, fb, d);
        acc_store_low(&acc[y], w, c);
    }
}

template <int OUT, bool COLUMNS>
NEV_WIDE void slide(u8 add, u8 remove, u32 width, u32 nrows, u32 start, BoxSumAccumulator* acc, const void* incoming,
                    const void* outgoing, u64 fallback, void* dst)
{
    if (OUT == OUT_AVERAGE && add && remove) {
        (COLUMNS ? columns_recip : rows_recip)(width, nrows, start, acc, incoming, outgoing, fallback, dst);
        return;
    }
    const bool full = (!add || all_content(incoming, width, nrows, start)) && (!remove || all_content(outgoing, width, nrows, start));
    auto run = [&](auto fn) { fn(width, nrows, start, acc, incoming, outgoing, fallback, dst); };
#define NEV_PICK(K, FULL)                                                                                           \
    if (add && remove) run(K<OUT, FULL, true, true>);                                                               \
    else if (add) run(K<OUT, FULL, true, false>);                                                                   \
    else if (remove) run(K<OUT, FULL, false, true>);                                                                \
    else run(K<OUT, FULL, false, false>);
    if (COLUMNS) {
        if (full) { NEV_PICK(columns, true) } else { NEV_PICK(columns, false) }
    } else {
        if (full) { NEV_PICK(rows, true) } else { NEV_PICK(rows, false) }
    }
#undef NEV_PICK
}

} // namespace

const BoxSumSlide boxsum_color16x4_wide[6] = {slide<OUT_AVERAGE, true>, slide<OUT_OPAQUE, true>, slide<OUT_NORMALIZED, true>,
                                              slide<OUT_AVERAGE, false>, slide<OUT_OPAQUE, false>, slide<OUT_NORMALIZED, false>};

bool boxsum_wide_usable()
{
    static const bool usable = cpu_has_avx2();
    return usable;
}
