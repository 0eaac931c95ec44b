// Offset copies and lerps of the brush work buffers, bilinear resampling and
// area sums, for the three pixel formats.
//
// lerp(a, b, t) = a + (((b - a) t) >> 14) per 16-bit channel (signed
// difference, arithmetic shift, 16-bit wrap); mul(a, b) = floor(a b / 2^14).
#include "pixel/offset.h"

#include <cstring>

#include "pixel/maskpaint_lanes.h"

using namespace lanes;

namespace {

// Geometry of a work-buffer region widened to whole vectors of P pixels.
struct WorkGeo {
    i32 w, bl, bt;
    i32 xs, xe, y0, y1;
    ptrdiff_t at(i32 x, i32 y) const { return (ptrdiff_t)(y - bt) * w + (x - bl); }
};

inline WorkGeo work_geo(const Rect* b, const Rect* r, i32 p)
{
    WorkGeo g;
    g.w = b->right - b->left;
    g.bl = b->left;
    g.bt = b->top;
    g.xs = r->left & ~(p - 1);
    g.xe = (r->right + p - 1) & ~(p - 1);
    g.y0 = r->top;
    g.y1 = r->bottom;
    return g;
}

// Un-premultiplies the pixels of one vector in single precision: k = (1 /
// alpha) * 16384, each channel c * k rounded to nearest even, saturated to 16
// bits and raised to 0; a pixel whose alpha is 255 or less counts as zero.
template <int NCH> inline __m128i unpremultiply_vec(__m128i v)
{
    constexpr int AS = NCH == 4 ? 0xFF : 0xF5;
    const __m128 scale = _mm_set1_ps(16384.0f), one = _mm_set1_ps(1.0f);
    __m128 lo = _mm_cvtepi32_ps(_mm_cvtepu16_epi32(v));
    __m128 hi = _mm_cvtepi32_ps(_mm_cvtepu16_epi32(_mm_srli_si128(v, 8)));
    __m128 alo = _mm_shuffle_ps(lo, lo, AS), ahi = _mm_shuffle_ps(hi, hi, AS);
    __m128i ilo = _mm_cvtps_epi32(_mm_mul_ps(lo, _mm_mul_ps(_mm_div_ps(one, alo), scale)));
    __m128i ihi = _mm_cvtps_epi32(_mm_mul_ps(hi, _mm_mul_ps(_mm_div_ps(one, ahi), scale)));
    __m128i r = _mm_max_epi16(_mm_packs_epi32(ilo, ihi), _mm_setzero_si128());
    // Pixels of alpha 255 or less count as zero (this also drops alpha 0's infinities).
    __m128i keep = _mm_cmpgt_epi16(alpha_spread<NCH>(v), _mm_set1_epi16(255));
    return _mm_and_si128(r, keep);
}

// Rows top to bottom when dy > 0, else bottom to top; columns left to right
// when dx > 0, else right to left: every source pixel of the same buffer is
// read before it is written.
template <class F> inline void walk(const WorkGeo& g, i32 step, i32 dx, i32 dy, F f)
{
    for (i32 j = 0; j < g.y1 - g.y0; j++) {
        const i32 y = dy > 0 ? g.y0 + j : g.y1 - 1 - j;
        if (dx > 0)
            for (i32 x = g.xs; x < g.xe; x += step) f(x, y);
        else
            for (i32 x = g.xe - step; x >= g.xs; x -= step) f(x, y);
    }
}

// dst = lerp(dst, src(x + dx, y + dy), m).
template <int NCH>
void smudge(const Rect* b, const Rect* r, i32 dx, i32 dy, const u16* cov, void* dst, const void* src)
{
    constexpr i32 P = 8 / NCH;
    const WorkGeo g = work_geo(b, r, P);
    u16* d = (u16*)dst;
    const u16* s = (const u16*)src;
    walk(g, P, dx, dy, [&](i32 x, i32 y) {
        const ptrdiff_t i = g.at(x, y);
        __m128i raw = cov_raw<NCH>(cov + i);
        if (_mm_testz_si128(raw, raw)) return;
        __m128i* dp = (__m128i*)(d + i * NCH);
        __m128i sv = _mm_loadu_si128((const __m128i*)(s + g.at(x + dx, y + dy) * NCH));
        _mm_store_si128(dp, lerp14(_mm_load_si128(dp), sv, cov_spread<NCH>(raw)));
    });
}

// The carried colour re-weighted to the destination alpha:
// target = mul(unpremultiplied s, d.alpha); t = m where mul(m, target.alpha) > 255.
template <int NCH>
void smudge_keep_alpha(const Rect* b, const Rect* r, i32 dx, i32 dy, const u16* cov, void* dst, const void* src)
{
    constexpr i32 P = 8 / NCH;
    const WorkGeo g = work_geo(b, r, P);
    u16* d = (u16*)dst;
    const u16* s = (const u16*)src;
    const __m128i k255 = _mm_set1_epi16(255);
    walk(g, P, dx, dy, [&](i32 x, i32 y) {
        const ptrdiff_t i = g.at(x, y);
        __m128i raw = cov_raw<NCH>(cov + i);
        if (_mm_testz_si128(raw, raw)) return;
        const __m128i m = cov_spread<NCH>(raw);
        __m128i su = unpremultiply_vec<NCH>(_mm_loadu_si128((const __m128i*)(s + g.at(x + dx, y + dy) * NCH)));
        __m128i* dp = (__m128i*)(d + i * NCH);
        __m128i dv = _mm_load_si128(dp);
        __m128i t = pfv_mul(su, alpha_spread<NCH>(dv));
        __m128i w = _mm_and_si128(m, _mm_cmpgt_epi16(pfv_mul(m, alpha_spread<NCH>(t)), k255));
        _mm_store_si128(dp, lerp14(dv, t, w));
    });
}

// t = floor(2 m opacity / 65536); dst = lerp(dst, colour, t), or toward
// mul(colour, dst.alpha) in the keep-alpha form.
template <int NCH, bool KeepAlpha>
void tint(const Rect* b, const Rect* r, const void* colour, u32 opacity, const u16* cov, void* dst)
{
    constexpr i32 P = 8 / NCH;
    const WorkGeo g = work_geo(b, r, P);
    const __m128i c = pixel_spread<NCH>(colour), op = _mm_set1_epi16((short)opacity);
    u16* d = (u16*)dst;
    for (i32 y = g.y0; y < g.y1; y++)
        for (i32 x = g.xs; x < g.xe; x += P) {
            const ptrdiff_t i = g.at(x, y);
            __m128i raw = cov_raw<NCH>(cov + i);
            if (_mm_testz_si128(raw, raw)) continue;
            __m128i t = _mm_mulhi_epu16(_mm_slli_epi16(cov_spread<NCH>(raw), 1), op);
            __m128i* dp = (__m128i*)(d + i * NCH);
            __m128i dv = _mm_load_si128(dp);
            __m128i target = KeepAlpha ? pfv_mul(c, alpha_spread<NCH>(dv)) : c;
            _mm_store_si128(dp, lerp14(dv, target, t));
        }
}

// Each row of the exact region takes the row (dx, dy) away, in an order that
// reads every source pixel before it is overwritten.
template <int NCH> void shift(const Rect* b, const Rect* r, i32 dx, i32 dy, void* buffer)
{
    const WorkGeo g = work_geo(b, r, 1);
    const i32 n = r->right - r->left;
    if (n <= 0) return;
    u16* p = (u16*)buffer;
    for (i32 j = 0; j < g.y1 - g.y0; j++) {
        const i32 y = dy > 0 ? g.y0 + j : g.y1 - 1 - j;
        std::memmove(p + g.at(r->left, y) * NCH, p + g.at(r->left + dx, y + dy) * NCH, (size_t)n * NCH * 2);
    }
}

// P1 = lerp(P, C, k), then lerp(P1, colour, u) when u != 0; the paint keeps
// P1 and the canvas becomes lerp(C, P1, m).
template <int NCH>
void mix(const Rect* b, const Rect* r, u32 k, const u16* cov, void* paint, void* canvas, u32 u, const void* colour)
{
    constexpr i32 P = 8 / NCH;
    const WorkGeo g = work_geo(b, r, P);
    const __m128i kv = _mm_set1_epi16((short)k), uv = _mm_set1_epi16((short)u);
    const __m128i c = pixel_spread<NCH>(colour);
    u16 *pp = (u16*)paint, *cp = (u16*)canvas;
    for (i32 y = g.y0; y < g.y1; y++)
        for (i32 x = g.xs; x < g.xe; x += P) {
            const ptrdiff_t i = g.at(x, y) * NCH;
            __m128i cv = _mm_load_si128((const __m128i*)(cp + i));
            __m128i p1 = lerp14(_mm_load_si128((const __m128i*)(pp + i)), cv, kv);
            if (u != 0) p1 = lerp14(p1, c, uv);
            _mm_store_si128((__m128i*)(pp + i), p1);
            __m128i raw = cov_raw<NCH>(cov + i / NCH);
            if (_mm_testz_si128(raw, raw)) continue;
            _mm_store_si128((__m128i*)(cp + i), lerp14(cv, p1, cov_spread<NCH>(raw)));
        }
}

// Keep-alpha mix: the paint holds straight colour; the canvas moves toward
// mul(S, C.alpha) where that target is visible under the coverage.
template <int NCH>
void mix_keep_alpha(const Rect* b, const Rect* r, u32 k, const u16* cov, void* paint, void* canvas, u32 u,
                    const void* colour)
{
    constexpr i32 P = 8 / NCH;
    const WorkGeo g = work_geo(b, r, P);
    const __m128i kv = _mm_set1_epi16((short)k), uv = _mm_set1_epi16((short)u);
    const __m128i c = pixel_spread<NCH>(colour), k255 = _mm_set1_epi16(255);
    u16 *pp = (u16*)paint, *cp = (u16*)canvas;
    for (i32 y = g.y0; y < g.y1; y++)
        for (i32 x = g.xs; x < g.xe; x += P) {
            const ptrdiff_t i = g.at(x, y) * NCH;
            __m128i cv = _mm_load_si128((const __m128i*)(cp + i));
            __m128i pv = _mm_load_si128((const __m128i*)(pp + i));
            // Paint too thin to carry colour picks up the canvas instead.
            __m128i p0 = _mm_blendv_epi8(cv, pv, _mm_cmpgt_epi16(alpha_spread<NCH>(pv), k255));
            __m128i sv = unpremultiply_vec<NCH>(lerp14(p0, cv, kv));
            if (u != 0) sv = lerp14(sv, pfv_mul(c, alpha_spread<NCH>(sv)), uv);
            _mm_store_si128((__m128i*)(pp + i), sv);
            __m128i t = pfv_mul(sv, alpha_spread<NCH>(cv));
            __m128i m = pfv_load_spread<lane_fmt<NCH>>(cov + i / NCH);
            __m128i w = _mm_and_si128(m, _mm_cmpgt_epi16(pfv_mul(m, alpha_spread<NCH>(t)), k255));
            _mm_store_si128((__m128i*)(cp + i), lerp14(cv, t, w));
        }
}

// Two adjacent pixels into the low lanes.
template <int NCH> inline __m128i load2(const u16* p)
{
    if constexpr (NCH == 4) return _mm_loadu_si128((const __m128i*)p);
    if constexpr (NCH == 2) return _mm_loadl_epi64((const __m128i*)p);
    u32 v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128((int)v);
}

// Bilinear sample of four pixels with bit 0 of each channel cleared:
// left = a + 2 (((c - a)(fy >> 1)) >> 16), right likewise from b and e,
// out = left + 2 (((right - left)(fx >> 1)) >> 16), clamped to 0..0x4000;
// colour channels then at most the alpha.
template <int NCH>
void resample(void* dst, i32 dst_stride, i32 width, i32 rows, i32 dst_x, i32 dst_y, i32 x_start, i32 y_start,
              i32 x_step, i32 y_step, const void* src, i32 src_stride, i32 src_offset)
{
    const u16* s = (const u16*)src + (ptrdiff_t)src_offset * NCH;
    for (i32 r = 0; r < rows; r++) {
        u16* out = (u16*)dst + ((ptrdiff_t)(dst_y + r) * dst_stride + dst_x) * NCH;
        const u32 v = (u32)y_start + (u32)r * (u32)y_step;
        const i32 iy = (i16)(v >> 16);
        const i32 fy = (i32)((v & 0xFFFF) >> 1);
        for (i32 j = 0; j < width; j++) {
            const u32 uu = (u32)x_start + (u32)j * (u32)x_step;
            const i32 ix = (i16)(uu >> 16);
            const i32 fx = (i32)((uu & 0xFFFF) >> 1);
            const u16* p00 = s + ((ptrdiff_t)iy * src_stride + ix) * NCH;
            const u16* p01 = p00 + (ptrdiff_t)src_stride * NCH;
            // Lanes: pixels a and b (row iy), then c and e (row iy + 1), bit 0 cleared.
            const __m128i clear0 = _mm_set1_epi16((short)0xFFFE);
            __m128i ab = _mm_and_si128(load2<NCH>(p00), clear0);
            __m128i ce = _mm_and_si128(load2<NCH>(p01), clear0);
            // left | right = ab + 2 (((ce - ab) (fy >> 1)) >> 16)
            __m128i lr = _mm_add_epi16(ab, _mm_slli_epi16(_mm_mulhi_epi16(_mm_sub_epi16(ce, ab), _mm_set1_epi16((short)fy)), 1));
            __m128i rr = _mm_srli_si128(lr, 2 * NCH);
            __m128i o = _mm_add_epi16(lr, _mm_slli_epi16(_mm_mulhi_epi16(_mm_sub_epi16(rr, lr), _mm_set1_epi16((short)fx)), 1));
            o = _mm_min_epi16(_mm_max_epi16(o, _mm_setzero_si128()), _mm_set1_epi16(0x4000));
            if constexpr (NCH > 1) o = _mm_min_epi16(o, alpha_spread<NCH>(o));
            pfv_store1<lane_fmt<NCH>>(out + j * NCH, o);
        }
    }
}

// Area-weighted sums: a pixel's weight is its overlap with the rectangle in
// 1/256-pixel units, divided by 256 (a full pixel weighs 256); each channel
// adds (c w) >> 6. A solid pixel adds (c >> 6) w with w the whole area >> 8.
template <int NCH> void area_sum(AreaSums* sums, const u64* slot, i32 x0, i32 y0, i32 x1, i32 y1, u32 state)
{
    u32 acc[NCH] = {};
    u32 weight;
    if (state & 1) {
        const u16* t = (const u16*)(uintptr_t)*slot;
        weight = 0;
        for (i32 py = y0 >> 8; py < ((y1 + 255) >> 8); py++) {
            const i32 hy = (py * 256 + 256 < y1 ? py * 256 + 256 : y1) - (py * 256 > y0 ? py * 256 : y0);
            for (i32 px = x0 >> 8; px < ((x1 + 255) >> 8); px++) {
                const i32 wx = (px * 256 + 256 < x1 ? px * 256 + 256 : x1) - (px * 256 > x0 ? px * 256 : x0);
                const u32 w = (u32)(wx * hy) >> 8;
                const u16* p = t + (py * 32 + px) * NCH;
                for (int c = 0; c < NCH; c++) acc[c] += ((u32)p[c] * w) >> 6;
                weight += w;
            }
        }
    } else {
        u16 p[4];
        std::memcpy(p, slot, 8);
        weight = (u32)((x1 - x0) * (y1 - y0)) >> 8;
        for (int c = 0; c < NCH; c++) acc[c] = (u32)(p[c] >> 6) * weight;
    }
    if constexpr (NCH == 4) {
        for (int c = 0; c < 4; c++) sums->sum[c] += (double)acc[c];
    } else if constexpr (NCH == 2) {
        for (int c = 0; c < 3; c++) sums->sum[c] += (double)acc[0];
        sums->sum[3] += (double)acc[1];
    } else {
        for (int c = 0; c < 4; c++) sums->sum[c] += (double)acc[0];
    }
    sums->weight += (double)weight;
}

} // namespace

#define OFFSET_DEFINE(fmt, nch)                                                                                  \
    void pf_##fmt##_smudge_rect(const Rect* b, const Rect* r, i32 dx, i32 dy, const u16* cov, void* d,          \
                                const void* s)                                                                  \
    {                                                                                                            \
        smudge<nch>(b, r, dx, dy, cov, d, s);                                                                    \
    }                                                                                                            \
    void pf_##fmt##_tint_rect(const Rect* b, const Rect* r, const void* c, u32 o, const u16* cov, void* d)      \
    {                                                                                                            \
        tint<nch, false>(b, r, c, o, cov, d);                                                                    \
    }                                                                                                            \
    void pf_##fmt##_shift_rect(const Rect* b, const Rect* r, i32 dx, i32 dy, void* buf) { shift<nch>(b, r, dx, dy, buf); } \
    void pf_##fmt##_mix_rect(const Rect* b, const Rect* r, u32 k, const u16* cov, void* p, void* c, u32 u,       \
                             const void* col)                                                                    \
    {                                                                                                            \
        mix<nch>(b, r, k, cov, p, c, u, col);                                                                    \
    }                                                                                                            \
    void pf_##fmt##_resample_bilinear(void* d, i32 ds, i32 w, i32 rows, i32 dx, i32 dy, i32 xs, i32 ys, i32 xst, \
                                      i32 yst, const void* s, i32 ss, i32 so)                                    \
    {                                                                                                            \
        resample<nch>(d, ds, w, rows, dx, dy, xs, ys, xst, yst, s, ss, so);                                     \
    }                                                                                                            \
    void pf_##fmt##_area_sum(AreaSums* sums, const u64* slot, i32 x0, i32 y0, i32 x1, i32 y1, u32 st)          \
    {                                                                                                            \
        area_sum<nch>(sums, slot, x0, y0, x1, y1, st);                                                           \
    }

OFFSET_DEFINE(color16x4, 4)
OFFSET_DEFINE(dual16x2, 2)
OFFSET_DEFINE(mono16, 1)

#define OFFSET_KEEP_ALPHA(fmt, nch)                                                                             \
    void pf_##fmt##_smudge_rect_keep_alpha(const Rect* b, const Rect* r, i32 dx, i32 dy, const u16* cov,       \
                                           void* d, const void* s)                                             \
    {                                                                                                           \
        smudge_keep_alpha<nch>(b, r, dx, dy, cov, d, s);                                                        \
    }                                                                                                           \
    void pf_##fmt##_tint_rect_keep_alpha(const Rect* b, const Rect* r, const void* c, u32 o, const u16* cov,   \
                                         void* d)                                                               \
    {                                                                                                           \
        tint<nch, true>(b, r, c, o, cov, d);                                                                    \
    }                                                                                                           \
    void pf_##fmt##_mix_rect_keep_alpha(const Rect* b, const Rect* r, u32 k, const u16* cov, void* p, void* c, \
                                        u32 u, const void* col)                                                 \
    {                                                                                                           \
        mix_keep_alpha<nch>(b, r, k, cov, p, c, u, col);                                                        \
    }

OFFSET_KEEP_ALPHA(color16x4, 4)
OFFSET_KEEP_ALPHA(dual16x2, 2)
