// Masked paints of the three pixel formats.
//
// Every kernel walks the rows of a rectangle of one 32 x 32 tile in column
// groups of one 16-byte vector (2, 4 or 8 pixels; the float kernels 1 or 2
// pixels) and moves each destination channel d toward a target t by the
// pixel's coverage m (0x4000 = full).
#include "pixel/maskpaint.h"

#include <immintrin.h>

#include <cstring>

#include "foundation/cpu.h"
#include "pixel/maskpaint_lanes.h"

using namespace lanes;

namespace {

// Column span of a rectangle, widened to whole groups of g pixels.
struct MpSpan {
    // The columns run from xs up to but not including xe, and the rows from y0 for rows lines, all
    // relative to the tile. With g a power of two that divides 32, xs and xe are both multiples of
    // g, which the aligned vector loads of the integer kernels depend on.
    int xs, xe, y0, rows;
};

// Only the corner is reduced modulo 32; the width and height are taken as they are, so the
// rectangle must lie within one tile or the rows and columns run past it. With left 37, right 42
// and g = 8, x0 is 5, xs becomes 0 and xe is (5 + 5 + 7) & ~7 = 16. The extra columns are painted
// as well, so their coverage has to be right.
inline MpSpan mp_span(const Rect* r, int g)
{
    MpSpan s;
    int x0 = r->left & 31;
    s.xs = x0 & ~(g - 1);
    s.xe = (x0 + (r->right - r->left) + g - 1) & ~(g - 1);
    s.y0 = r->top & 31;
    s.rows = r->bottom - r->top;
    return s;
}

// p = m (t - d) in 32 bits; q = p >> 14 in 16 bits; d + q.  With the minimum
// step, q = 1 where 0 < p < 2^14 so that repeated dabs reach t exactly.
template <bool MinStep> inline __m128i step_toward(__m128i d, __m128i t, __m128i m)
{
    // The difference is taken in 16 bits and the multiplies are signed, so channels and m are
    // expected in 0..0x4000, where nothing wraps. At m = 0x4000 the quotient equals t - d and the
    // result is exactly t.
    __m128i diff = _mm_sub_epi16(t, d);
    __m128i lo = _mm_mullo_epi16(m, diff);
    __m128i hi = _mm_mulhi_epi16(m, diff);
    // Joins bits 14 and up of the 32-bit product from its two halves, which rounds toward minus
    // infinity. A downward step is therefore at least 1 without help: d = 100, t = 97, m = 0x1000
    // gives p = -12288, q = -1 and 99.
    __m128i q = _mm_or_si128(_mm_srli_epi16(lo, 14), _mm_slli_epi16(hi, 2));
    if constexpr (MinStep) {
        __m128i z = _mm_setzero_si128();
        // Picks the upward products that round to 0. With d = 100, t = 103 and m = 0x1000, p =
        // 12288 and q = 0, so the lane would never move; the mask is -1 there, and subtracting it
        // makes the step 1. Lanes with p = 0 are taken out, so a target already reached or a zero
        // coverage stays put. The step cannot overshoot, since p > 0 means t is at least 1 away.
        __m128i small = _mm_and_si128(_mm_cmpeq_epi16(hi, z), _mm_cmpeq_epi16(_mm_srli_epi16(lo, 14), z));
        small = _mm_andnot_si128(_mm_cmpeq_epi16(lo, z), small);
        q = _mm_sub_epi16(q, small);
    }
    return _mm_add_epi16(d, q);
}

// The four-channel colour paint over a coverage block in 256-bit registers
// (processors with AVX2): four pixels a register, the eight-column groups of
// every row. The lanes take step_toward's operations; a pixel of coverage 0
// steps by 0 and is stored unchanged (the four-lane walk passes over a pair
// of such pixels, which gives the same tile).

bool g_mp_wide = cpu_has_avx2();

// Must stay equal, lane for lane, to step_toward<true>, because a row's last two columns go
// through that function and the tile must not depend on which path ran. The operations used work
// on separate 16-bit lanes, so the split of the register into two halves has no effect here.
NEV_WIDE_INLINE __m256i step_toward_min(__m256i d, __m256i t, __m256i m)
{
    const __m256i diff = _mm256_sub_epi16(t, d);
    const __m256i lo = _mm256_mullo_epi16(m, diff);
    const __m256i hi = _mm256_mulhi_epi16(m, diff);
    const __m256i lo14 = _mm256_srli_epi16(lo, 14);
    __m256i q = _mm256_or_si256(lo14, _mm256_slli_epi16(hi, 2));
    const __m256i z = _mm256_setzero_si256();
    __m256i small = _mm256_and_si256(_mm256_cmpeq_epi16(hi, z), _mm256_cmpeq_epi16(lo14, z));
    small = _mm256_andnot_si256(_mm256_cmpeq_epi16(lo, z), small);
    q = _mm256_sub_epi16(q, small);
    return _mm256_add_epi16(d, q);
}

// Columns [xs, xe) of rows [y0, y0 + rows), xe - xs even: eight-column
// groups, then a row's last four and two columns in one register each. (The
// two-pixel vectors of the four-lane walk after the groups cost a small
// dab's batch, whose tile rectangles are a few columns past a multiple of
// eight, more than the groups.)
NEV_WIDE __attribute__((noinline)) void mp_color4_groups_wide(int xs, int xe, int y0, int rows, const u16* cov,
                                                              u16* d16, __m128i colour)
{
    const __m256i c = _mm256_set_m128i(colour, colour);
    // xs is even but need not be a multiple of eight, so the groups start at xs itself and the
    // loads and stores are unaligned. With xs = 2 and xe = 16, xg is 10: one group covers 2 to 9,
    // the four-column step 10 to 13 and the two-column step 14 and 15.
    const int xg = xs + ((xe - xs) & ~7);
    const bool four = xe - xg >= 4, two = (xe - xg) & 2;
    for (int y = y0; y < y0 + rows; y++) {
        if (four) {
            const __m128i c4 = _mm_loadl_epi64((const __m128i*)(cov + y * 32 + xg));
            if (!_mm_testz_si128(c4, c4)) {
                // Repeats each coverage over its pixel's four channels. Coverages a b c d become
                // aabbccdd, then aaaabbbb for the low half and ccccdddd for the high half, in the
                // order of the pixels in memory.
                const __m128i lo = _mm_unpacklo_epi16(c4, c4);
                const __m256i m = _mm256_set_m128i(_mm_unpackhi_epi32(lo, lo), _mm_unpacklo_epi32(lo, lo));
                __m256i* dp = (__m256i*)(d16 + (y * 32 + xg) * 4);
                _mm256_storeu_si256(dp, step_toward_min(_mm256_loadu_si256(dp), c, m));
            }
        }
        if (two) {
            // The odd pair is always the last two columns, after any four-column step, so it is
            // found from xe and not from xg. Its two coverages are read as one 32-bit value, which
            // also serves as the zero test.
            const int x = xe - 2;
            u32 pair;
            std::memcpy(&pair, cov + y * 32 + x, 4);
            if (pair) {
                const __m128i lo = _mm_unpacklo_epi16(_mm_cvtsi32_si128((int)pair), _mm_cvtsi32_si128((int)pair));
                __m128i* dp = (__m128i*)(d16 + (y * 32 + x) * 4);
                _mm_storeu_si128(dp, step_toward<true>(_mm_loadu_si128(dp), colour, _mm_unpacklo_epi32(lo, lo)));
            }
        }
        for (int x = xs; x < xg; x += 8) {
            const __m128i c8 = _mm_loadu_si128((const __m128i*)(cov + y * 32 + x));
            if (_mm_testz_si128(c8, c8)) continue;
            // Two mask bits for each coverage: the low byte stands for the first four pixels, the
            // high byte for the last four. A half is skipped only if its whole byte is set, that
            // is, when all four coverages are 0.
            const int zero = _mm_movemask_epi8(_mm_cmpeq_epi16(c8, _mm_setzero_si128()));
            const __m128i lo = _mm_unpacklo_epi16(c8, c8), hi = _mm_unpackhi_epi16(c8, c8);
            __m256i* dp = (__m256i*)(d16 + (y * 32 + x) * 4);
            if ((zero & 0xFF) != 0xFF) {
                const __m256i m = _mm256_set_m128i(_mm_unpackhi_epi32(lo, lo), _mm_unpacklo_epi32(lo, lo));
                _mm256_storeu_si256(dp, step_toward_min(_mm256_loadu_si256(dp), c, m));
            }
            if ((zero & 0xFF00) != 0xFF00) {
                const __m256i m = _mm256_set_m128i(_mm_unpackhi_epi32(hi, hi), _mm_unpacklo_epi32(hi, hi));
                _mm256_storeu_si256(dp + 1, step_toward_min(_mm256_loadu_si256(dp + 1), c, m));
            }
        }
    }
}

// The order matters: mp_int gives the minimum step to the slots up to MP_COLOR_EVEN, so a slot
// added before or after that one also chooses its rounding.
enum MpSlot {
    MP_COLOR,
    MP_COLOR_KEEP_ALPHA,
    MP_MULTIPLY,
    MP_MULTIPLY_KEEP_ALPHA,
    MP_SOURCE,
    MP_SOURCE_KEEP_ALPHA,
    MP_COLOR_EVEN,
    MP_ALPHA_FLOOR,
    MP_ALPHA_FLOOR_PLANE,
};

// Integer kernels of slots 0 to 8 (one-channel results clamped to 0..0x4000).
template <int NCH, int SLOT>
void mp_int(const Rect* r, u32 flags, const u64* slot, void* dst, const void* colour, u32 level)
{
    // Pixels in one 16-byte vector, and the group size handed to mp_span. Since xs is a multiple
    // of P, each vector starts on a 16-byte boundary of the tile, given that dst itself is
    // aligned.
    constexpr int P = 8 / NCH;
    const MpSpan s = mp_span(r, P);
    const bool block = (flags & MASKPAINT_COVERAGE_BLOCK) != 0;
    const u16* cov = nullptr;
    __m128i mc = _mm_setzero_si128(), vc = _mm_setzero_si128();
    if (block) {
        u64 w = *slot;
        cov = (const u16*)(uintptr_t)w;
    } else {
        // Without a block the slot itself carries the values: the low 16 bits of its first 32-bit
        // word are the coverage, those of the second the plane value used by MP_ALPHA_FLOOR_PLANE.
        // A slot of 0x0000200000004000 means full coverage and a floor of 0x2000.
        u32 words[2];
        std::memcpy(words, slot, 8);
        mc = _mm_set1_epi16((short)words[0]);
        vc = _mm_set1_epi16((short)words[1]);
    }
    const bool from_source = SLOT == MP_SOURCE || SLOT == MP_SOURCE_KEEP_ALPHA;
    // For the source slots colour points to a tile of pixels read at the same index as the
    // destination, not to a single pixel, so it is not spread here.
    const __m128i c = from_source ? _mm_setzero_si128() : pixel_spread<NCH>(colour);
    const u16* src = (const u16*)colour;
    // level is on a scale where 0x8000 is full, and halving brings it to 0x4000. It also keeps the
    // value at or below 0x7FFF, so the signed maximum later never sees it as negative.
    const __m128i l2 = _mm_set1_epi16((short)((level & 0xFFFF) >> 1));
    const __m128i k4000 = _mm_set1_epi16(0x4000);
    u16* d16 = (u16*)dst;

    // One vector of pixels at idx with its coverage m.
    auto paint = [&](int idx, __m128i m) __attribute__((always_inline)) {
        __m128i v = vc;
        if constexpr (SLOT == MP_ALPHA_FLOOR_PLANE) {
            // The floor plane follows the coverage in the same block: 32 x 32 = 1024 values
            // further on, at the same pixel index.
            if (block) v = pfv_load_spread<lane_fmt<NCH>>(cov + 1024 + idx);
        }
        __m128i* dp = (__m128i*)(d16 + idx * NCH);
        __m128i d = _mm_load_si128(dp);
        __m128i t;
        if constexpr (SLOT == MP_COLOR) {
            t = c;
        } else if constexpr (SLOT == MP_COLOR_KEEP_ALPHA) {
            t = pfv_mul(c, alpha_spread<NCH>(d));
        } else if constexpr (SLOT == MP_MULTIPLY) {
            // The factor is d + 0x4000 - d_A, the premultiplied destination laid over white. With
            // d = 0x1000 and d_A = 0x2000 it is 0x3000. In the alpha lane it is always 0x4000, so
            // the target alpha does not depend on the destination's.
            t = pfv_mul(c, _mm_sub_epi16(_mm_add_epi16(d, k4000), alpha_spread<NCH>(d)));
        } else if constexpr (SLOT == MP_MULTIPLY_KEEP_ALPHA) {
            t = pfv_mul(c, d);
        } else if constexpr (SLOT == MP_SOURCE) {
            t = _mm_load_si128((const __m128i*)(src + idx * NCH));
        } else if constexpr (SLOT == MP_SOURCE_KEEP_ALPHA) {
            t = pfv_mul(_mm_load_si128((const __m128i*)(src + idx * NCH)), alpha_spread<NCH>(d));
        } else if constexpr (SLOT == MP_COLOR_EVEN) {
            // The low bit is dropped from the starting value, so 101 steps from 100. The result
            // may still be odd. A pixel of coverage 0 that shares a vector with a covered one is
            // stored with its low bit cleared too.
            d = _mm_andnot_si128(_mm_set1_epi16(1), d);
            t = c;
        } else if constexpr (SLOT == MP_ALPHA_FLOOR) {
            // The destination's alpha scales the colour but counts as at least the floor, so paint
            // still lands on transparent pixels. With level 0x4000 the floor is 0x2000: a d_A of
            // 0x1000 is raised to 0x2000, while 0x3000 is used as it is.
            t = pfv_mul(c, _mm_max_epi16(l2, alpha_spread<NCH>(d)));
        } else {
            t = pfv_mul(c, _mm_max_epi16(v, alpha_spread<NCH>(d)));
        }
        // The two floor slots step without the minimum, so a low coverage can leave a channel just
        // below its target however often it is repeated.
        __m128i out = step_toward<(SLOT <= MP_COLOR_EVEN)>(d, t, m);
        if constexpr (NCH == 1) out = _mm_min_epi16(_mm_max_epi16(out, _mm_setzero_si128()), k4000);
        _mm_store_si128(dp, out);
    };

    // The colour paint's whole span in the wide form.
    if constexpr (NCH == 4 && SLOT == MP_COLOR) {
        if (block && g_mp_wide) {
            // The test also keeps out a negative span: at xe - xs = -2 the masking would put xg at
            // xs - 8 and leave six columns to paint. The return follows either way, as the loops
            // below have nothing left to do.
            if (s.xe > s.xs) mp_color4_groups_wide(s.xs, s.xe, s.y0, s.rows, cov, d16, c);
            return;
        }
    }
    for (int y = s.y0; y < s.y0 + s.rows; y++) {
        int x = s.xs;
        if constexpr (NCH == 4) {
            // Two pixels a vector: the coverage of four vectors read at once,
            // and passed over with one test where it is all zero.
            if (block)
                for (; x + 8 <= s.xe; x += 8) {
                    const __m128i c8 = _mm_loadu_si128((const __m128i*)(cov + y * 32 + x));
                    if (_mm_testz_si128(c8, c8)) continue;
                    // Compared as 32-bit pairs, so each pair gives four mask bits, all set or all
                    // clear. A pair is painted when either of its pixels is covered; the other one
                    // then steps by 0.
                    const int zero = _mm_movemask_epi8(_mm_cmpeq_epi32(c8, _mm_setzero_si128()));
                    const __m128i lo = _mm_unpacklo_epi16(c8, c8), hi = _mm_unpackhi_epi16(c8, c8);
                    if (!(zero & 0xF)) paint(y * 32 + x, _mm_unpacklo_epi32(lo, lo));
                    if (!(zero & 0xF0)) paint(y * 32 + x + 2, _mm_unpackhi_epi32(lo, lo));
                    if (!(zero & 0xF00)) paint(y * 32 + x + 4, _mm_unpacklo_epi32(hi, hi));
                    if (!(zero & 0xF000)) paint(y * 32 + x + 6, _mm_unpackhi_epi32(hi, hi));
                }
        }
        // Takes the columns left over from the groups of eight, and the whole row for the other
        // formats or for uniform coverage. Uniform coverage is not tested for zero, so every
        // vector is stored.
        for (; x < s.xe; x += P) {
            const int idx = y * 32 + x;
            if (block) {
                __m128i raw = cov_raw<NCH>(cov + idx);
                if (_mm_testz_si128(raw, raw)) continue;
                paint(idx, cov_spread<NCH>(raw));
            } else {
                paint(idx, mc);
            }
        }
    }
}

// The first test is written as a negation so that NaN also gives -32768. Both limits are checked
// before the conversion, because converting an out-of-range float to int is undefined. 1.9 becomes
// 1 and -1.9 becomes -1.
inline u16 sat16(float v)
{
    // Truncation toward zero, saturated to the signed 16-bit range.
    if (!(v > -32768.0f)) return (u16)(i16)-32768;
    if (v >= 32767.0f) return 0x7FFF;
    return (u16)(i16)(int)v;
}

// Selects where the source's scale g and its pixels come from. MF_LEVEL and MF_SOURCE scale by the
// level, MF_PLANE by the second plane or the slot's second word; MF_SOURCE reads four-channel
// pixels from a tile whatever the destination format.
enum MpFloatSlot { MF_LEVEL, MF_PLANE, MF_SOURCE };

// The four-channel source pixel as this format sees it: itself, grey
// min((3735 B + 19235 G + 9798 R) >> 15, A) with its alpha, or its alpha.
template <int NCH> inline void source_pixel(u64 p, u16* out)
{
    const u32 b = (u16)p, gg = (u16)(p >> 16), rd = (u16)(p >> 32), a = (u16)(p >> 48);
    if constexpr (NCH == 4) {
        out[0] = (u16)b, out[1] = (u16)gg, out[2] = (u16)rd, out[3] = (u16)a;
    } else if constexpr (NCH == 2) {
        // The weights add up to 32768, so equal channels keep their value: three of 0x2000 give
        // 0x2000. Even channels of 0xFFFF fit the unsigned 32-bit sum. The limit to a keeps the
        // grey valid as a premultiplied value.
        const u32 yv = (3735 * b + 19235 * gg + 9798 * rd) >> 15;
        out[0] = (u16)(yv < a ? yv : a);
        out[1] = (u16)a;
    } else {
        out[0] = (u16)a;
    }
}

// Maximum-alpha composite in single precision (slots 9 to 11):
//   D = d/2^14, S = c/2^14 * g, M = max(D_A, S_A, 2^-23), f = (M - S_A)/M,
//   T = S + D f (alpha max(D_A, S_A)), R = D + (T - D) m/2^14.
template <int NCH, int SLOT>
void mp_float(const Rect* r, u32 flags, const u64* slot, void* dst, const void* colour, u32 level)
{
    constexpr int G = NCH == 4 ? 1 : 2;
    constexpr int A = NCH - 1;
    const float rr = 1.0f / 16384.0f;
    const MpSpan s = mp_span(r, G);
    // MF_SOURCE ignores the block flag and takes its coverage from the slot's first word, so its
    // slot must hold the value itself and not an address.
    const bool block = SLOT != MF_SOURCE && (flags & MASKPAINT_COVERAGE_BLOCK) != 0;
    const u16* cov = block ? (const u16*)(uintptr_t)*slot : nullptr;
    u32 words[2];
    std::memcpy(words, slot, 8);
    const float l2g = (float)((level & 0xFFFF) >> 1) * rr;
    u16 c[4] = {0, 0, 0, 0};
    // Only the format's own channels are read from colour; the rest of c stays zero. For MF_SOURCE
    // colour is a tile and is read pixel by pixel instead.
    if (SLOT != MF_SOURCE) std::memcpy(c, colour, NCH * 2);
    const u64* src = (const u64*)colour;
    u16* d16 = (u16*)dst;

    for (int y = s.y0; y < s.y0 + s.rows; y++) {
        for (int x = s.xs; x < s.xe; x += G) {
            if (block) {
                // A group is skipped only if all its pixels are uncovered. An uncovered pixel
                // beside a covered one is recomputed with weight 0; the scaling by 2^14 is exact
                // in float, so values up to 0x7FFF come back unchanged.
                bool any = false;
                for (int i = 0; i < G; i++) any |= cov[y * 32 + x + i] != 0;
                if (!any) continue;
            }
            if constexpr (NCH >= 2) {
                // One pixel (four channels) or two (two channels) per vector.
                float m[2], g[2];
                u16 sp[4];
                for (int i = 0; i < G; i++) {
                    const int idx = y * 32 + x + i;
                    if (block) {
                        m[i] = (float)cov[idx];
                        g[i] = SLOT == MF_PLANE ? (float)cov[1024 + idx] * rr : l2g;
                    } else {
                        // The whole 32-bit word counts here as a signed number, whereas mp_int
                        // keeps only its low 16 bits.
                        m[i] = (float)(i32)words[0];
                        g[i] = SLOT == MF_PLANE ? (float)(i32)words[1] * rr : l2g;
                    }
                    if constexpr (SLOT == MF_SOURCE) source_pixel<NCH>(src[idx], sp + i * NCH);
                    else std::memcpy(sp + i * NCH, c, NCH * 2);
                }
                const __m128 r4 = _mm_set1_ps(rr);
                __m128 gv, wv;
                if constexpr (NCH == 4) {
                    gv = _mm_set1_ps(g[0]);
                    wv = _mm_set1_ps(m[0] * rr);
                } else {
                    gv = _mm_setr_ps(g[0], g[0], g[1], g[1]);
                    wv = _mm_setr_ps(m[0] * rr, m[0] * rr, m[1] * rr, m[1] * rr);
                }
                __m128i* dp = (__m128i*)(d16 + (y * 32 + x) * NCH);
                __m128 D = _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepu16_epi32(_mm_loadl_epi64(dp))), r4);
                __m128 S = _mm_mul_ps(
                    _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepu16_epi32(_mm_loadl_epi64((const __m128i*)sp))), r4), gv);
                // Shuffle that copies each pixel's alpha over its own lanes: 0xFF takes lane 3
                // four times for one four-channel pixel, 0xF5 takes lanes 1, 1, 3, 3 for two
                // two-channel pixels.
                constexpr int AS = NCH == 4 ? 0xFF : 0xF5;
                __m128 DA = _mm_shuffle_ps(D, D, AS), SA = _mm_shuffle_ps(S, S, AS);
                // The small lower bound avoids 0 / 0 where both alphas are zero. With D_A = 0.5
                // and S_A = 0.25, M is 0.5 and f is 0.5, so the alpha becomes 0.25 + 0.25 = 0.5,
                // the larger of the two. With S_A the larger, f is 0 and the source replaces the
                // destination.
                __m128 M = _mm_max_ps(_mm_max_ps(DA, SA), _mm_set1_ps(0x1p-23f));
                __m128 f = _mm_div_ps(_mm_sub_ps(M, SA), M);
                __m128 T = _mm_add_ps(S, _mm_mul_ps(D, f));
                __m128 R = _mm_add_ps(D, _mm_mul_ps(_mm_sub_ps(T, D), wv));
                __m128 v = _mm_mul_ps(R, _mm_set1_ps(16384.0f));
                // Limits the value before the truncating conversion, which cannot represent large
                // floats. The operand order matters: the maximum returns its second operand for
                // NaN, which gives -32768 as sat16 does.
                v = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
                __m128i iv = _mm_cvttps_epi32(v);
                _mm_storel_epi64(dp, _mm_packs_epi32(iv, iv));
                continue;
            }
            // Reached only by the one-channel format, since the vector branch above ends in
            // continue. It does the same arithmetic pixel by pixel, and with A = 0 the single
            // channel serves as its own alpha.
            for (int i = 0; i < G; i++) {
                const int idx = y * 32 + x + i;
                float m, g;
                if (block) {
                    m = (float)cov[idx];
                    g = SLOT == MF_PLANE ? (float)cov[1024 + idx] * rr : l2g;
                } else {
                    m = (float)(i32)words[0];
                    g = SLOT == MF_PLANE ? (float)(i32)words[1] * rr : l2g;
                }
                u16 sp[4];
                if constexpr (SLOT == MF_SOURCE) source_pixel<NCH>(src[idx], sp);
                else std::memcpy(sp, c, sizeof sp);
                u16* dp = d16 + idx * NCH;
                float D[4], S[4];
                for (int k = 0; k < NCH; k++) {
                    D[k] = (float)dp[k] * rr;
                    S[k] = ((float)sp[k] * rr) * g;
                }
                float M = D[A] > S[A] ? D[A] : S[A];
                if (M < 0x1p-23f) M = 0x1p-23f;
                const float f = (M - S[A]) / M;
                const float w = m * rr;
                for (int k = 0; k < NCH; k++) {
                    float T = S[k] + D[k] * f;
                    float R = D[k] + (T - D[k]) * w;
                    dp[k] = sat16(R * 16384.0f);
                }
            }
        }
    }
}

// Premultiplied source-over without coverage: d = s + floor(d (0x4000 - s_A) / 2^14).
template <int NCH> void mp_over(const Rect* r, u32 flags, const u64* slot, void* dst, const void*, u32)
{
    constexpr int P = 8 / NCH;
    const MpSpan s = mp_span(r, P);
    const bool block = (flags & MASKPAINT_COVERAGE_BLOCK) != 0;
    const u16* src = block ? (const u16*)(uintptr_t)*slot : nullptr;
    // The slot is read as a solid pixel even when it holds an address; in that case sv is replaced
    // inside the loop before use.
    const __m128i sc = pixel_spread<NCH>(slot);
    const __m128i k8000 = _mm_set1_epi16((short)0x8000);
    u16* d16 = (u16*)dst;
    for (int y = s.y0; y < s.y0 + s.rows; y++) {
        for (int x = s.xs; x < s.xe; x += P) {
            const int idx = y * 32 + x;
            __m128i sv = sc;
            if (block) {
                sv = _mm_load_si128((const __m128i*)(src + idx * NCH));
                if (_mm_testz_si128(sv, sv)) continue;
            }
            __m128i* dp = (__m128i*)(d16 + idx * NCH);
            __m128i d = _mm_load_si128(dp);
            // Both factors are doubled so that the high half of the 16-bit product is the shift by
            // 14. With d = 0x3000 and s_A = 0x1000, inv is 0x6000 and 0x6000 * 0x6000 >> 16 =
            // 0x2400, three quarters of d. At s_A = 0 inv is 0x8000, so the multiply must be
            // unsigned. An s_A above 0x4000 would wrap, and the sum does not saturate, so
            // premultiplied input in range is required.
            __m128i inv = _mm_sub_epi16(k8000, _mm_slli_epi16(alpha_spread<NCH>(sv), 1));
            _mm_store_si128(dp, _mm_add_epi16(sv, _mm_mulhi_epu16(_mm_slli_epi16(d, 1), inv)));
        }
    }
}

} // namespace

// Reports what the processor can do, whatever maskpaint_wide_set last chose.
bool maskpaint_wide_usable() { return cpu_has_avx2(); }
// A request to turn the wide form on has no effect without AVX2, so those instructions are never
// reached on a processor that lacks them. The flag is a plain global read at each paint, with no
// synchronisation.
void maskpaint_wide_set(bool on) { g_mp_wide = on && cpu_has_avx2(); }

// body is given the channel count as its only template argument, so a kernel with a second
// parameter needs a one-parameter wrapper. mp_over already has that shape and is passed directly.
#define MP_DEFINE(fmt, nch, name, body)                                                                  \
    void pf_##fmt##_maskpaint_##name(const Rect* r, u32 f, const u64* s, void* d, const void* c, u32 l) \
    {                                                                                                    \
        body<nch>(r, f, s, d, c, l);                                                                     \
    }

// These wrappers fix the slot, and their numbers follow the slot order: 0 to 8 go to mp_int in the
// order of MpSlot, 9 to 11 to mp_float in the order of MpFloatSlot.
template <int NCH> inline void mp0(const Rect* r, u32 f, const u64* s, void* d, const void* c, u32 l) { mp_int<NCH, MP_COLOR>(r, f, s, d, c, l); }
template <int NCH> inline void mp1(const Rect* r, u32 f, const u64* s, void* d, const void* c, u32 l) { mp_int<NCH, MP_COLOR_KEEP_ALPHA>(r, f, s, d, c, l); }
template <int NCH> inline void mp2(const Rect* r, u32 f, const u64* s, void* d, const void* c, u32 l) { mp_int<NCH, MP_MULTIPLY>(r, f, s, d, c, l); }
template <int NCH> inline void mp3(const Rect* r, u32 f, const u64* s, void* d, const void* c, u32 l) { mp_int<NCH, MP_MULTIPLY_KEEP_ALPHA>(r, f, s, d, c, l); }
template <int NCH> inline void mp4(const Rect* r, u32 f, const u64* s, void* d, const void* c, u32 l) { mp_int<NCH, MP_SOURCE>(r, f, s, d, c, l); }
template <int NCH> inline void mp5(const Rect* r, u32 f, const u64* s, void* d, const void* c, u32 l) { mp_int<NCH, MP_SOURCE_KEEP_ALPHA>(r, f, s, d, c, l); }
template <int NCH> inline void mp6(const Rect* r, u32 f, const u64* s, void* d, const void* c, u32 l) { mp_int<NCH, MP_COLOR_EVEN>(r, f, s, d, c, l); }
template <int NCH> inline void mp7(const Rect* r, u32 f, const u64* s, void* d, const void* c, u32 l) { mp_int<NCH, MP_ALPHA_FLOOR>(r, f, s, d, c, l); }
template <int NCH> inline void mp8(const Rect* r, u32 f, const u64* s, void* d, const void* c, u32 l) { mp_int<NCH, MP_ALPHA_FLOOR_PLANE>(r, f, s, d, c, l); }
template <int NCH> inline void mp9(const Rect* r, u32 f, const u64* s, void* d, const void* c, u32 l) { mp_float<NCH, MF_LEVEL>(r, f, s, d, c, l); }
template <int NCH> inline void mp10(const Rect* r, u32 f, const u64* s, void* d, const void* c, u32 l) { mp_float<NCH, MF_PLANE>(r, f, s, d, c, l); }
template <int NCH> inline void mp11(const Rect* r, u32 f, const u64* s, void* d, const void* c, u32 l) { mp_float<NCH, MF_SOURCE>(r, f, s, d, c, l); }

// The definitions sit outside the unnamed namespace, so other sources can link to them. The
// one-channel format gets a shorter list, without the multiply and keep-alpha paints and with only
// the source form of the maximum-alpha composite.
MP_DEFINE(color16x4, 4, color, mp0)
MP_DEFINE(color16x4, 4, color_keep_alpha, mp1)
MP_DEFINE(color16x4, 4, multiply, mp2)
MP_DEFINE(color16x4, 4, multiply_keep_alpha, mp3)
MP_DEFINE(color16x4, 4, source, mp4)
MP_DEFINE(color16x4, 4, source_keep_alpha, mp5)
MP_DEFINE(color16x4, 4, color_even, mp6)
MP_DEFINE(color16x4, 4, color_alpha_floor, mp7)
MP_DEFINE(color16x4, 4, color_alpha_floor_plane, mp8)
MP_DEFINE(color16x4, 4, max_alpha, mp9)
MP_DEFINE(color16x4, 4, max_alpha_plane, mp10)
MP_DEFINE(color16x4, 4, max_alpha_source, mp11)
MP_DEFINE(color16x4, 4, over, mp_over)

MP_DEFINE(dual16x2, 2, color, mp0)
MP_DEFINE(dual16x2, 2, color_keep_alpha, mp1)
MP_DEFINE(dual16x2, 2, multiply, mp2)
MP_DEFINE(dual16x2, 2, multiply_keep_alpha, mp3)
MP_DEFINE(dual16x2, 2, source, mp4)
MP_DEFINE(dual16x2, 2, source_keep_alpha, mp5)
MP_DEFINE(dual16x2, 2, color_even, mp6)
MP_DEFINE(dual16x2, 2, color_alpha_floor, mp7)
MP_DEFINE(dual16x2, 2, color_alpha_floor_plane, mp8)
MP_DEFINE(dual16x2, 2, max_alpha, mp9)
MP_DEFINE(dual16x2, 2, max_alpha_plane, mp10)
MP_DEFINE(dual16x2, 2, max_alpha_source, mp11)
MP_DEFINE(dual16x2, 2, over, mp_over)

MP_DEFINE(mono16, 1, color, mp0)
MP_DEFINE(mono16, 1, source, mp4)
MP_DEFINE(mono16, 1, color_even, mp6)
MP_DEFINE(mono16, 1, color_alpha_floor, mp7)
MP_DEFINE(mono16, 1, color_alpha_floor_plane, mp8)
MP_DEFINE(mono16, 1, max_alpha_source, mp11)
MP_DEFINE(mono16, 1, over, mp_over)
