// Brush coverage kernels: the per-tile arithmetic of rasterising one dab.
#include "pixel/brushcov.h"

#include <immintrin.h>
#include <smmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/cpu.h"
#include "pixel/maskpaint_lanes.h"

// ---------------------------------------------------------------------------
// Curve and tile test

// c = p - 1; c' = c - 0.7 (c^2 + c^4 + c^8 + c^16); x = (1 - b) c';
// p / ((x + 1) + (1 - b)^2 c'^2 / 2): p over the start of the series of e^x.
double brush_soft_curve(double p, double b)
{
    double c = p - 1.0;
    double c2 = c * c, c4 = c2 * c2, c8 = c4 * c4, c16 = c8 * c8;
    double cc = c - 0.7 * (c2 + c4 + c8 + c16);
    double nb = 1.0 - b;
    double x = nb * cc;
    return p / ((x + 1.0) + nb * nb * cc * cc * 0.5);
}

namespace {

// ---------------------------------------------------------------------------
// Profile writers

enum ProfKind { PR_LINEAR, PR_SOFT, PR_SHAPED, PR_SHAPED_FAST, PR_DISC, PR_TEXTURED };
enum ProfOp { OP_STORE, OP_MAX, OP_MIN_MAXPLANE, OP_SCALED };

// The radii and texture factors are held by value: the kernels store
// through vector pointers, which may alias anything, and read through
// pointers the radii would be loaded again for every four pixels.
struct ProfIn {
    DabRadii rs;
    float k1, k2;
    float cx, cy;
    float tex_gain;
    DabTexFactors tf;
};

// Where a profile goes: out[(y - oy) * stride + (x - ox)] for canvas (x, y).
struct Plane16 {
    u16* p;
    i32 stride, ox, oy;
    u16* at(i32 x, i32 y) const { return p + (ptrdiff_t)(y - oy) * stride + (x - ox); }
};
struct Plane8 {
    const u8* p;
    i32 stride, ox, oy;
    const u8* at(i32 x, i32 y) const { return p + (ptrdiff_t)(y - oy) * stride + (x - ox); }
};

// The ramp A of the profiles below from q = d^2 (the shaped fast kind takes
// d through the approximate root).
template <int K> inline __m128 prof_ramp(const ProfIn& in, __m128 q)
{
    __m128 d;
    if constexpr (K == PR_SHAPED_FAST) {
        // q / sqrt(q) through the approximate reciprocal root; at q = 0 the
        // reciprocal is infinite, so the centre keeps d = 0 instead of NaN.
        __m128 nz = _mm_cmpgt_ps(q, _mm_setzero_ps());
        d = _mm_and_ps(nz, _mm_mul_ps(q, _mm_rsqrt_ps(q)));
    } else {
        d = _mm_sqrt_ps(q);
    }
    __m128 over = _mm_max_ps(_mm_sub_ps(d, _mm_set1_ps(in.rs.r0)), _mm_setzero_ps());
    return _mm_max_ps(_mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(over, _mm_set1_ps(in.rs.fade))), _mm_setzero_ps());
}

// Profile of four pixels at q = dx^2 + dy^2, (dx, dy) their offsets from the dab centre:
//   d = |(dx, dy)|, A = max(1 - max(d - r0, 0) s, 0)
//   linear A; soft S = (A^2 (3 - 2A))^2; shaped B = A + k1 (A^3 - A), B + k2 (S - B);
//   textured min(max(min(A gain - (t - 128) ts - tb, A gain), 0), u) os: the
//   paper byte t cuts the cone (or raises the cut one, at most to the cone
//   itself), so that the coverage ends at the cone's rim whatever the paper.
// Values are truncated toward zero and saturated to 16 bits.
template <int K> inline __m128i prof_q(const ProfIn& in, __m128 q, const u8* tex)
{
    if constexpr (K == PR_DISC) {
        __m128 r2 = _mm_set1_ps(in.rs.outer * in.rs.outer);
        return _mm_and_si128(_mm_castps_si128(_mm_cmple_ps(q, r2)), _mm_set1_epi32(0x4000));
    }
    const __m128 a = prof_ramp<K>(in, q);
    __m128 v;
    if constexpr (K == PR_LINEAR) {
        v = a;
    } else if constexpr (K == PR_TEXTURED) {
        __m128i tb = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(*(const int*)tex));
        __m128 t = _mm_sub_ps(_mm_cvtepi32_ps(tb), _mm_set1_ps(128.0f));
        __m128 c = _mm_mul_ps(a, _mm_set1_ps(in.tex_gain));
        __m128 x = _mm_sub_ps(c, _mm_mul_ps(t, _mm_set1_ps(in.tf.scale)));
        x = _mm_min_ps(_mm_sub_ps(x, _mm_set1_ps(in.tf.bias)), c);
        x = _mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), _mm_set1_ps(in.tf.upper));
        return _mm_cvttps_epi32(_mm_mul_ps(x, _mm_set1_ps(in.tf.out_scale)));
    } else {
        __m128 a2 = _mm_mul_ps(a, a);
        __m128 h = _mm_mul_ps(a2, _mm_sub_ps(_mm_set1_ps(3.0f), _mm_add_ps(a, a)));
        __m128 s = _mm_mul_ps(h, h);
        if constexpr (K == PR_SOFT) {
            v = s;
        } else {
            __m128 a3 = _mm_mul_ps(a2, a);
            __m128 bb = _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(in.k1), _mm_sub_ps(a3, a)));
            v = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(s, bb), _mm_set1_ps(in.k2)), bb);
        }
    }
    return _mm_cvttps_epi32(_mm_mul_ps(v, _mm_set1_ps(16384.0f)));
}

template <int K> inline __m128i prof4(const ProfIn& in, __m128 dx, __m128 dy, const u8* tex)
{
    return prof_q<K>(in, _mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), tex);
}

// Evaluates the profile over the rows of area and the columns from left
// rounded down to a multiple of 4 up to right rounded up to one.
template <int K, int OP>
void prof_write(const ProfIn& in, const Rect& area, const Plane16& out, const Plane8& tex, const Plane16& aux,
                float* x_centres, u32 opacity)
{
    const i32 xs = area.left & ~3, xe = (area.right + 3) & ~3;
    for (int i = 0; i < 4; i++) x_centres[i] = ((float)(xs + i) + 0.5f) - in.cx;
    const __m128 lane = _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f);
    const __m128i o = _mm_set1_epi16((short)opacity);
    for (i32 y = area.top; y < area.bottom; y++) {
        const __m128 dy = _mm_set1_ps(((float)y + 0.5f) - in.cy);
        u16* row = out.at(xs, y);
        for (i32 x = xs; x < xe; x += 4, row += 4) {
            __m128 dx = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_set1_ps((float)x), lane), _mm_set1_ps(0.5f)),
                                   _mm_set1_ps(in.cx));
            __m128i v32 = prof4<K>(in, dx, dy, K == PR_TEXTURED ? tex.at(x, y) : nullptr);
            __m128i v = _mm_packs_epi32(v32, v32);
            if constexpr (OP == OP_MAX) {
                v = _mm_max_epi16(v, _mm_loadl_epi64((const __m128i*)row));
            } else if constexpr (OP == OP_MIN_MAXPLANE) {
                v = _mm_min_epi16(v, _mm_loadl_epi64((const __m128i*)aux.at(x, y)));
            } else if constexpr (OP == OP_SCALED) {
                v = _mm_mulhi_epu16(_mm_slli_epi16(v, 1), o);
            }
            _mm_storel_epi64((__m128i*)row, v);
        }
    }
}

// Zeroes the values outside [left, right) in the 8-column chunks that hold
// the two edges, so the 8-aligned span holds the dab's coverage and zeros.
// One masked store per edge chunk and row: the plain loops became a call of
// the C library's memset for each row's few values.
void mask_edges(const Plane16& out, const Rect& area)
{
    const i32 xs = area.left & ~7, xe = (area.right + 7) & ~7;
    const i32 lpad = area.left - xs, rpad = xe - area.right;
    if (!lpad && !rpad) return;
    const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    // Lanes kept: from lpad on in the first chunk, below 8 - rpad in the last.
    const __m128i keep_l = _mm_cmpgt_epi16(lane, _mm_set1_epi16((short)(lpad - 1)));
    const __m128i keep_r = _mm_cmplt_epi16(lane, _mm_set1_epi16((short)(8 - rpad)));
    const bool one_chunk = xe - xs == 8;
    const __m128i keep_one = _mm_and_si128(keep_l, keep_r);
    for (i32 y = area.top; y < area.bottom; y++) {
        if (one_chunk) {
            __m128i* p = (__m128i*)out.at(xs, y);
            _mm_storeu_si128(p, _mm_and_si128(_mm_loadu_si128(p), keep_one));
            continue;
        }
        if (lpad) {
            __m128i* p = (__m128i*)out.at(xs, y);
            _mm_storeu_si128(p, _mm_and_si128(_mm_loadu_si128(p), keep_l));
        }
        if (rpad) {
            __m128i* p = (__m128i*)out.at(xe - 8, y);
            _mm_storeu_si128(p, _mm_and_si128(_mm_loadu_si128(p), keep_r));
        }
    }
}

// Tile forms: the work rectangle inside its tile.
inline Rect work_rect(const DabTileWork* w) { return Rect{w->left, w->top, w->right, w->bottom}; }
inline Plane16 tile_plane(u16* p, const Rect& r) { return Plane16{p, 32, r.left & ~31, r.top & ~31}; }
inline Plane8 tile_plane8(const u8* p, const Rect& r) { return Plane8{p, 32, r.left & ~31, r.top & ~31}; }
// Buffer forms: the coverage buffer spans the work rectangle.
inline Plane16 buf_plane(const DabTileWork* w) { return Plane16{w->coverage, w->right - w->left, w->left, w->top}; }
inline Plane8 buf_plane8(const u8* p, const DabTileWork* w) { return Plane8{p, w->right - w->left, w->left, w->top}; }

inline ProfIn prof_in(const DabParams* dab, const DabRadii* rs)
{
    return ProfIn{*rs, dab->k1, dab->k2, dab->centre_x, dab->centre_y, dab->texture_gain, DabTexFactors{}};
}

// t + (((0x4000 - t) k) >> 14), the product's bits 14 to 29.
inline __m128i accum8(__m128i t, __m128i k)
{
    __m128i inv = _mm_sub_epi16(_mm_set1_epi16(0x4000), t);
    __m128i lo = _mm_mullo_epi16(inv, k), hi = _mm_mulhi_epu16(inv, k);
    return _mm_add_epi16(t, _mm_or_si128(_mm_srli_epi16(lo, 14), _mm_slli_epi16(hi, 2)));
}
inline u16 accum1(u16 t, u16 k) { return (u16)(t + (u16)(((u32)(u16)(0x4000 - t) * k) >> 14)); }

// Where a profile that measures the distance is flat: at q_zero and beyond
// the ramp is 0, at q_full and below it is 1, and the values there are those
// computed at the bound. Each step of the ramp keeps the order of its input
// (rounding included), so a bound confirmed through the ramp itself holds
// for every q past it. A bound not confirmed in a few steps is not used.
struct FlatBounds {
    bool zero, full, zero_is_0;
    float q_zero, q_full;
    __m128i v_zero, v_full; // eight 16-bit values
};

template <int K> inline float ramp_at(const ProfIn& in, float q)
{
    return _mm_cvtss_f32(prof_ramp<K>(in, _mm_set1_ps(q)));
}

// The profile's value at q as eight 16-bit lanes (saturated as packs does).
template <int Lane> inline __m128i value8(__m128i v32)
{
    const __m128i v = _mm_packs_epi32(v32, v32);
    return _mm_set1_epi16((short)_mm_extract_epi16(v, Lane));
}

// The first candidates, q at the ramp's end and at the inner radius, are
// confirmed together in one vector; a candidate the rounding put on the
// wrong side moves out a few steps.
template <int K> FlatBounds flat_bounds(const ProfIn& in)
{
    FlatBounds b{};
    const float r0 = in.rs.r0, s = in.rs.fade;
    if (!(s > 0.0f && s < INFINITY && r0 > -INFINITY && r0 < INFINITY)) return b;
    const float reach = r0 + 1.0f / s;
    const bool try_zero = reach > 0.0f && reach < 0x1p60f, try_full = r0 > 0.0f && r0 < 0x1p60f;
    float qz = try_zero ? reach * reach : 0.0f, qf = try_full ? r0 * r0 : 0.0f;
    alignas(16) float a[4];
    _mm_store_ps(a, prof_ramp<K>(in, _mm_setr_ps(qz, qf, 0.0f, 0.0f)));
    if (try_zero && a[0] != 0.0f) {
        for (int i = 0; i < 8 && ramp_at<K>(in, qz) != 0.0f; i++) qz *= 1.0f + 0x1p-20f;
        a[0] = ramp_at<K>(in, qz);
    }
    if (try_full && a[1] != 1.0f) {
        for (int i = 0; i < 8 && ramp_at<K>(in, qf) != 1.0f; i++) qf *= 1.0f - 0x1p-20f;
        a[1] = ramp_at<K>(in, qf);
    }
    b.zero = try_zero && a[0] == 0.0f;
    b.full = try_full && a[1] == 1.0f;
    if (!b.zero && !b.full) return b;
    const __m128i v = prof_q<K>(in, _mm_setr_ps(qz, qf, 0.0f, 0.0f), nullptr);
    if (b.zero) {
        b.q_zero = qz;
        b.v_zero = value8<0>(v);
        b.zero_is_0 = _mm_testz_si128(b.v_zero, b.v_zero);
    }
    if (b.full) {
        b.q_full = qf;
        b.v_full = value8<1>(v);
    }
    return b;
}

// flat_bounds into the work record's scratch, under its key.
template <int K> __attribute__((noinline)) void flat_bounds_refresh(const ProfIn& in, DabTileWork* w, const u32* key)
{
    const FlatBounds b = flat_bounds<K>(in);
    auto& c = w->flat;
    for (int i = 0; i < 5; i++) c.key[i] = key[i];
    c.zero = b.zero, c.full = b.full, c.zero_is_0 = b.zero_is_0;
    c.q_zero = b.q_zero, c.q_full = b.q_full;
    c.v_zero = (u16)_mm_extract_epi16(b.v_zero, 0);
    c.v_full = (u16)_mm_extract_epi16(b.v_full, 0);
}

// flat_bounds through the work record's scratch: computed again only when
// the kind, radii or bends differ from the last call's. The look is inline:
// the dabs of a batch mostly hit, and a call with its returned record cost
// a 4-pixel dab more than the look.
template <int K> inline const decltype(DabTileWork::flat)& flat_bounds_kept(const ProfIn& in, DabTileWork* w)
{
    u32 key[5] = {(u32)K + 1};
    std::memcpy(key + 1, &in.rs.r0, 4);
    std::memcpy(key + 2, &in.rs.fade, 4);
    std::memcpy(key + 3, &in.k1, 4);
    std::memcpy(key + 4, &in.k2, 4);
    const auto& c = w->flat;
    if (!(key[0] == c.key[0] && key[1] == c.key[1] && key[2] == c.key[2] && key[3] == c.key[3] && key[4] == c.key[4]))
        flat_bounds_refresh<K>(in, w, key);
    return c;
}

// The 256-bit form of the accumulating tile profile's rows (processors with
// AVX2): a chunk's eight columns in one register, so a chunk that is not
// flat in both halves costs one evaluation instead of two. Every lane takes
// the same operations as the four-lane form (no contraction, the same
// roots, conversions and maximum's NaN rule), so the values are the same;
// a lane past a flat bound computes that bound's value, which the flat
// halves take without the arithmetic.

bool g_cov_wide = cpu_has_avx2();

template <int K> NEV_WIDE_INLINE __m256i prof_q8(const ProfIn& in, __m256 q)
{
    static_assert(K == PR_LINEAR || K == PR_SOFT || K == PR_SHAPED, "the exact-root kinds");
    const __m256 d = _mm256_sqrt_ps(q);
    const __m256 over = _mm256_max_ps(_mm256_sub_ps(d, _mm256_set1_ps(in.rs.r0)), _mm256_setzero_ps());
    const __m256 a = _mm256_max_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(over, _mm256_set1_ps(in.rs.fade))),
                                   _mm256_setzero_ps());
    __m256 v;
    if constexpr (K == PR_LINEAR) {
        v = a;
    } else {
        const __m256 a2 = _mm256_mul_ps(a, a);
        const __m256 h = _mm256_mul_ps(a2, _mm256_sub_ps(_mm256_set1_ps(3.0f), _mm256_add_ps(a, a)));
        const __m256 s = _mm256_mul_ps(h, h);
        if constexpr (K == PR_SOFT) {
            v = s;
        } else {
            const __m256 a3 = _mm256_mul_ps(a2, a);
            const __m256 bb = _mm256_add_ps(a, _mm256_mul_ps(_mm256_set1_ps(in.k1), _mm256_sub_ps(a3, a)));
            v = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(s, bb), _mm256_set1_ps(in.k2)), bb);
        }
    }
    return _mm256_cvttps_epi32(_mm256_mul_ps(v, _mm256_set1_ps(16384.0f)));
}

// The accumulating tile profile of a rectangle whose kept columns fit one
// eight-lane evaluation: those of one chunk, or of the high half of one and
// the low half of the next (a small dab across an 8-aligned edge). Every row
// is evaluated whatever the flat bounds would say: a lane past a bound
// computes the bound's value, and a lane of value 0 folds nothing, so the
// values are those of the chunk walk without its set-up of the bounds and
// its tests on each row, which a small dab's rows took differently from one
// dab to the next. The lanes' operations are the walk's (the column offsets
// in groups of four from their group's first column, the same rows).
template <int K>
NEV_WIDE __attribute__((noinline)) void profile_acc_small_wide(const ProfIn& in, const Rect& r, i32 xs, bool pair,
                                                               const Plane16& acc, __m128i o)
{
    const __m128 lane = _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f);
    const i32 g0 = xs + (pair ? 4 : 0);
    const __m128 dxa = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_set1_ps((float)g0), lane), _mm_set1_ps(0.5f)),
                                  _mm_set1_ps(in.cx));
    const __m128 dxb = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_set1_ps((float)(g0 + 4)), lane), _mm_set1_ps(0.5f)),
                                  _mm_set1_ps(in.cx));
    const __m256 dx2 = _mm256_set_m128(_mm_mul_ps(dxb, dxb), _mm_mul_ps(dxa, dxa));
    // The kept lanes of the one chunk or of each of the two.
    const __m128i from = _mm_set1_epi16((short)(r.left - xs - 1)), to = _mm_set1_epi16((short)(r.right - xs));
    const __m128i col = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), col1 = _mm_add_epi16(col, _mm_set1_epi16(8));
    const __m128i keep0 = _mm_and_si128(_mm_cmpgt_epi16(col, from), _mm_cmplt_epi16(col, to));
    const __m128i keep1 = _mm_and_si128(_mm_cmpgt_epi16(col1, from), _mm_cmplt_epi16(col1, to));
    __m128i* acc_row = (__m128i*)acc.at(xs, r.top);
    for (i32 y = r.top; y < r.bottom; y++, acc_row += 4) {
        const float dyf = ((float)y + 0.5f) - in.cy;
        const __m256i v8 = prof_q8<K>(in, _mm256_add_ps(dx2, _mm256_set1_ps(dyf * dyf)));
        const __m128i lo = _mm256_castsi256_si128(v8), hi = _mm256_extractf128_si256(v8, 1);
        if (pair) {
            // The high half of the first chunk, the low half of the second;
            // the other halves are masked.
            const __m128i va = _mm_and_si128(_mm_packs_epi32(lo, lo), keep0);
            const __m128i vb = _mm_and_si128(_mm_packs_epi32(hi, hi), keep1);
            _mm_storeu_si128(acc_row, accum8(_mm_loadu_si128(acc_row), _mm_mulhi_epu16(_mm_slli_epi16(va, 1), o)));
            _mm_storeu_si128(acc_row + 1,
                             accum8(_mm_loadu_si128(acc_row + 1), _mm_mulhi_epu16(_mm_slli_epi16(vb, 1), o)));
        } else {
            const __m128i v = _mm_and_si128(_mm_packs_epi32(lo, hi), keep0);
            _mm_storeu_si128(acc_row, accum8(_mm_loadu_si128(acc_row), _mm_mulhi_epu16(_mm_slli_epi16(v, 1), o)));
        }
    }
}

// The per-dab set-up of the tile profile's chunk walk (see tile_profile).
struct ProfileRows {
    i32 xs, chunks;
    __m128 dx2[8];
    __m128i keep[4];
    int halves[4];
    float near[8], far[8];
    float q_zero, q_full;
    bool skip_zero;
    __m128i vz32, vf32;
};

template <int K>
NEV_WIDE __attribute__((noinline)) void profile_rows_acc_wide(const ProfileRows& pr, const ProfIn& in, const Rect& r,
                                                              const Plane16& acc, __m128i o)
{
    __m256 dx2[4];
    for (int c = 0; c < pr.chunks; c++) dx2[c] = _mm256_set_m128(pr.dx2[2 * c + 1], pr.dx2[2 * c]);
    for (i32 y = r.top; y < r.bottom; y++) {
        const float dyf = ((float)y + 0.5f) - in.cy;
        const float dyf2 = dyf * dyf;
        const __m256 dy2 = _mm256_set1_ps(dyf2);
        __m128i* acc_row = (__m128i*)acc.at(pr.xs, y);
        for (int c = 0; c < pr.chunks; c++) {
            const bool z0 = !(pr.halves[c] & 1) || pr.near[2 * c] + dyf2 >= pr.q_zero;
            const bool z1 = !(pr.halves[c] & 2) || pr.near[2 * c + 1] + dyf2 >= pr.q_zero;
            if (pr.skip_zero && z0 && z1) continue;
            const bool f0 = !z0 && pr.far[2 * c] + dyf2 <= pr.q_full;
            const bool f1 = !z1 && pr.far[2 * c + 1] + dyf2 <= pr.q_full;
            __m128i v;
            if ((z0 || f0) && (z1 || f1)) {
                v = _mm_packs_epi32(z0 ? pr.vz32 : pr.vf32, z1 ? pr.vz32 : pr.vf32);
            } else {
                const __m256i v8 = prof_q8<K>(in, _mm256_add_ps(dx2[c], dy2));
                v = _mm_packs_epi32(_mm256_castsi256_si128(v8), _mm256_extractf128_si256(v8, 1));
            }
            v = _mm_and_si128(v, pr.keep[c]);
            const __m128i k = _mm_mulhi_epu16(_mm_slli_epi16(v, 1), o);
            _mm_storeu_si128(acc_row + c, accum8(_mm_loadu_si128(acc_row + c), k));
        }
    }
}

// The profile over the 8-aligned span of the work rectangle, zero outside
// the rectangle: the squared column offsets once per dab, eight pixels per
// step, the edge columns masked as they are stored, and a group that lies
// wholly where the profile is flat stored without its arithmetic. The
// values are those of prof_write followed by mask_edges.
//
// With an accumulation target (a 32 x 32 coverage block) the values are not
// stored: each is folded into the target at once as dab_cov_accumulate
// folds the stored coverage, k = (2 v o) >> 16, t + (0x4000 - t) k / 2^14.
template <int K, bool Acc = false>
void tile_profile(DabTileWork* w, const DabParams* dab, const DabRadii* rs, u16* dst, u16* target = nullptr,
                  u32 opacity = 0)
{
    const Rect r = work_rect(w);
    const Plane16 out = tile_plane(dst, r);
    const Plane16 acc = tile_plane(target, r);
    const __m128i o = _mm_set1_epi16((short)opacity);
    const ProfIn in = prof_in(dab, rs);
    const i32 xs4 = r.left & ~3;
    for (int i = 0; i < 4; i++) w->x_centres[i] = ((float)(xs4 + i) + 0.5f) - in.cx;
    if (r.left >= r.right || r.top >= r.bottom) return;
    const i32 xs = r.left & ~7, xe = (r.right + 7) & ~7;
    const int chunks = (xe - xs) >> 3;
    if (chunks > 4) { // not within one tile's row: the general walk
        prof_write<K, OP_STORE>(in, r, out, Plane8{}, Plane16{}, w->x_centres, 0);
        mask_edges(out, r);
        if constexpr (Acc) {
            u64 slot = (u64)(uintptr_t)target;
            dab_cov_accumulate(w, &slot, DAB_STATE_TILE, DAB_STATE_TILE, opacity);
        }
        return;
    }
    constexpr bool measured = K == PR_LINEAR || K == PR_SOFT || K == PR_SHAPED;
    if constexpr (Acc && measured) {
        // One evaluation a row: one chunk, or two whose kept columns are
        // the first one's high half and the second one's low half.
        const bool pair = chunks == 2 && r.left - xs >= 4 && r.right - xs <= 12;
        if (g_cov_wide && (chunks == 1 || pair)) {
            profile_acc_small_wide<K>(in, r, xs, pair, acc, o);
            return;
        }
    }
    // The squared column offsets, computed as prof_write computes them.
    ProfileRows pr;
    pr.xs = xs;
    pr.chunks = chunks;
    const __m128 lane = _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f);
    alignas(16) float d1[32], d2[32];
    for (int g = 0; g < chunks * 2; g++) {
        const __m128 dx = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_set1_ps((float)(xs + g * 4)), lane), _mm_set1_ps(0.5f)),
                                     _mm_set1_ps(in.cx));
        pr.dx2[g] = _mm_mul_ps(dx, dx);
        _mm_store_ps(d1 + g * 4, dx);
        _mm_store_ps(d2 + g * 4, pr.dx2[g]);
    }
    // Lanes kept: from the left edge on in the first chunk, before the right
    // edge in the last.
    // Each chunk's lanes by their column's offset from xs (below 32): an
    // all-ones fill of the array and two edge masks became a string store.
    __m128i* keep = pr.keep;
    {
        const __m128i from = _mm_set1_epi16((short)(r.left - xs - 1)), to = _mm_set1_epi16((short)(r.right - xs));
        __m128i col = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
        for (int c = 0; c < chunks; c++, col = _mm_add_epi16(col, _mm_set1_epi16(8)))
            keep[c] = _mm_and_si128(_mm_cmpgt_epi16(col, from), _mm_cmplt_epi16(col, to));
    }
    // Kept columns of each chunk: [lo, hi). A chunk whose kept columns lie
    // in one half computes only that half (the other is masked to 0 anyway):
    // bit 0 the low four, bit 1 the high four.
    int lo[4], hi[4];
    int* halves = pr.halves;
    for (int c = 0; c < chunks; c++) {
        const i32 x0 = xs + c * 8;
        lo[c] = std::clamp(r.left - x0, 0, 8), hi[c] = std::clamp(r.right - x0, 0, 8);
        halves[c] = (lo[c] < 4 ? 1 : 0) | (hi[c] > 4 ? 2 : 0);
    }
    bool zero = false, full = false, zero_is_0 = false;
    float fq_zero = 0, fq_full = 0;
    u16 fv_zero = 0, fv_full = 0;
    if constexpr (measured) {
        const auto& fb = flat_bounds_kept<K>(in, w);
        zero = fb.zero, full = fb.full, zero_is_0 = fb.zero_is_0;
        fq_zero = fb.q_zero, fq_full = fb.q_full;
        fv_zero = fb.v_zero, fv_full = fb.v_full;
    }
    // The least and greatest squared column offset among each half's kept
    // columns (four columns, two a chunk): a row adds one dy^2 to all, and
    // rounding keeps the order, so near + dy^2 >= q_zero puts every kept
    // column of the half at or past q_zero (and far + dy^2 <= q_full every
    // one within q_full). Tested by halves, not chunks: a small dab's rows
    // and a large one's edge cross the ramp's end within a chunk, and a half
    // that lies wholly past it (or inside the inner radius) takes its flat
    // value without the arithmetic. Without a bound its comparisons (with
    // NaN) fail, as they do for a NaN centre.
    const float q_zero = pr.q_zero = zero ? fq_zero : NAN;
    const float q_full = pr.q_full = full ? fq_full : NAN;
    const bool skip_zero = pr.skip_zero = Acc && zero && zero_is_0;
    // The flat values as 32-bit lanes, packed back to them with the rest.
    const __m128i vz32 = pr.vz32 = _mm_set1_epi32((i16)fv_zero), vf32 = pr.vf32 = _mm_set1_epi32((i16)fv_full);
    // The offsets grow away from the centre (rounding keeps their order),
    // so a half's farthest kept column is one of its two end columns and its
    // nearest is one too unless the centre lies between them, where 0
    // bounds it from below (a half then reaches zero only with its row).
    float* near = pr.near;
    float* far = pr.far;
    for (int g = 0; g < chunks * 2; g++) {
        const int c = g >> 1, base = (g & 1) * 4;
        const int l = std::max(lo[c] - base, 0), h = std::min(hi[c] - base, 4) - 1;
        // A half with no kept column is not computed (its halves bit).
        if (l > h) {
            near[g] = INFINITY, far[g] = -INFINITY;
            continue;
        }
        const float a = d2[g * 4 + l], b = d2[g * 4 + h];
        far[g] = a > b ? a : b;
        // Column l left of the centre and column h right of it.
        const bool straddles = d1[g * 4 + l] < 0.0f && d1[g * 4 + h] > 0.0f;
        near[g] = straddles ? 0.0f : (a < b ? a : b);
    }
    if constexpr (Acc && measured) {
        if (g_cov_wide) {
            profile_rows_acc_wide<K>(pr, in, r, acc, o);
            return;
        }
    }
    const __m128* dx2 = pr.dx2;
    for (i32 y = r.top; y < r.bottom; y++) {
        const float dyf = ((float)y + 0.5f) - in.cy;
        const float dyf2 = dyf * dyf;
        const __m128 dy2 = _mm_set1_ps(dyf2);
        __m128i* row = (__m128i*)out.at(xs, y);
        __m128i* acc_row = Acc ? (__m128i*)acc.at(xs, y) : nullptr;
        for (int c = 0; c < chunks; c++) {
            const bool z0 = !(halves[c] & 1) || near[2 * c] + dyf2 >= q_zero;
            const bool z1 = !(halves[c] & 2) || near[2 * c + 1] + dyf2 >= q_zero;
            // Nothing to fold where the value is 0: t + 0 is t.
            if (skip_zero && z0 && z1) continue;
            __m128i v0, v1;
            if (z0) {
                v0 = vz32;
            } else if (far[2 * c] + dyf2 <= q_full) {
                v0 = vf32;
            } else {
                v0 = prof_q<K>(in, _mm_add_ps(dx2[2 * c], dy2), nullptr);
            }
            if (z1) {
                v1 = vz32;
            } else if (far[2 * c + 1] + dyf2 <= q_full) {
                v1 = vf32;
            } else {
                v1 = prof_q<K>(in, _mm_add_ps(dx2[2 * c + 1], dy2), nullptr);
            }
            __m128i v = _mm_and_si128(_mm_packs_epi32(v0, v1), keep[c]);
            if constexpr (Acc) {
                const __m128i k = _mm_mulhi_epu16(_mm_slli_epi16(v, 1), o);
                _mm_storeu_si128(acc_row + c, accum8(_mm_loadu_si128(acc_row + c), k));
            } else {
                _mm_storeu_si128(row + c, v);
            }
        }
    }
}

// Scaled buffer forms: v -> (2v o) >> 16; without flag bit 0 the span is
// filled with o >> 1 (flag bit 1, full coverage) or 0.
template <int K>
void buf_profile_scaled(DabTileWork* w, const DabParams* dab, const DabRadii* rs, const Rect* rect, u32 opacity,
                        u32 flags)
{
    const Plane16 out = buf_plane(w);
    if (flags & DAB_FLAG_PROFILE) {
        prof_write<K, OP_SCALED>(prof_in(dab, rs), *rect, out, Plane8{}, Plane16{}, w->x_centres, opacity);
    } else {
        const u16 v = (flags & DAB_FLAG_FULL) ? (u16)((opacity & 0xFFFF) >> 1) : 0;
        for (i32 y = rect->top; y < rect->bottom; y++)
            for (i32 x = rect->left & ~3; x < ((rect->right + 3) & ~3); x++) *out.at(x, y) = v;
    }
    mask_edges(out, *rect);
}

// Columns of the 8-aligned span of a rectangle.
inline void span8(const Rect& r, i32* xs, i32* xe)
{
    *xs = r.left & ~7;
    *xe = (r.right + 7) & ~7;
}

// ---------------------------------------------------------------------------
// Mask, lerp, scale and accumulate arithmetic (eight values at a time)

// m = (((m8 257) >> 1) + 1) >> 1; p = (0x4000 - m) g, as p >> 8 or 0xFFFF
// when p >> 16 exceeds 255.
inline __m128i mask_term8(const u8* m8, u32 gain)
{
    __m128i b = _mm_cvtepu8_epi16(_mm_loadl_epi64((const __m128i*)m8));
    __m128i lo = _mm_cvtepu16_epi32(b), hi = _mm_cvtepu16_epi32(_mm_srli_si128(b, 8));
    const __m128i g = _mm_set1_epi32((int)(gain & 0xFFFF));
    const __m128i k257 = _mm_set1_epi32(257), one = _mm_set1_epi32(1), k4000 = _mm_set1_epi32(0x4000);
    __m128i out[2];
    __m128i in[2] = {lo, hi};
    for (int i = 0; i < 2; i++) {
        __m128i m = _mm_srli_epi32(_mm_add_epi32(_mm_srli_epi32(_mm_mullo_epi32(in[i], k257), 1), one), 1);
        __m128i p = _mm_mullo_epi32(_mm_sub_epi32(k4000, m), g);
        __m128i big = _mm_cmpgt_epi32(_mm_srli_epi32(p, 16), _mm_set1_epi32(255));
        out[i] = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 8), _mm_set1_epi32(0xFFFF)),
                              _mm_and_si128(big, _mm_set1_epi32(0xFFFF)));
    }
    return _mm_packus_epi32(out[0], out[1]);
}

} // namespace

int dab_cov_fill_full(DabTileWork* w)
{
    const Rect r = work_rect(w);
    const Plane16 out = tile_plane(w->coverage, r);
    i32 xs, xe;
    span8(r, &xs, &xe);
    for (i32 y = r.top; y < r.bottom; y++)
        for (i32 x = xs; x < xe; x++) *out.at(x, y) = (x >= r.left && x < r.right) ? 0x4000 : 0;
    return 1;
}

void dab_cov_shaped(DabTileWork* w, const DabParams* dab) { tile_profile<PR_SHAPED>(w, dab, &dab->set_d, w->coverage); }

bool dab_cov_wide_usable() { return cpu_has_avx2(); }
void dab_cov_wide_set(bool on) { g_cov_wide = on && cpu_has_avx2(); }

u32 dab_cov_shaped_accumulate(DabTileWork* w, const DabParams* dab, u64* target_slot, u32 target_state, u32 opacity)
{
    if (!(target_state & DAB_STATE_TILE)) {
        dab_cov_shaped(w, dab);
        return dab_cov_accumulate(w, target_slot, target_state, DAB_STATE_TILE, opacity);
    }
    tile_profile<PR_SHAPED, true>(w, dab, &dab->set_d, w->coverage, (u16*)(uintptr_t)*target_slot, opacity);
    return (target_state & ~3u) | DAB_STATE_TILE;
}

void dab_cov_shaped_max(DabTileWork* w, const DabParams* dab)
{
    const Rect r = work_rect(w);
    prof_write<PR_SHAPED, OP_MAX>(prof_in(dab, &dab->set_a), r, tile_plane(w->max_plane, r), Plane8{}, Plane16{},
                                  w->x_centres, 0);
}

void dab_cov_soft(DabTileWork* w, const DabParams* dab) { tile_profile<PR_SOFT>(w, dab, &dab->set_d, w->coverage); }

int dab_cov_soft_min(DabTileWork* w, const DabParams* dab, u32 flags)
{
    const Rect r = work_rect(w);
    const Plane16 out = tile_plane(w->coverage, r), mx = tile_plane(w->max_plane, r);
    if (flags & DAB_FLAG_FULL) {
        for (int i = 0; i < 4; i++) w->x_centres[i] = ((float)((r.left & ~3) + i) + 0.5f) - dab->centre_x;
        for (i32 y = r.top; y < r.bottom; y++)
            for (i32 x = r.left & ~3; x < ((r.right + 3) & ~3); x++) *out.at(x, y) = *mx.at(x, y);
    } else {
        prof_write<PR_SOFT, OP_MIN_MAXPLANE>(prof_in(dab, &dab->set_d), r, out, Plane8{}, mx, w->x_centres, 0);
    }
    mask_edges(out, r);
    return 1;
}

void dab_cov_shaped_fast(DabTileWork* w, const DabParams* dab)
{
    tile_profile<PR_SHAPED_FAST>(w, dab, &dab->set_b, w->coverage);
}

void dab_cov_disc(DabTileWork* w, const DabParams* dab) { tile_profile<PR_DISC>(w, dab, &dab->set_d, w->coverage); }

void dab_cov_linear(DabTileWork* w, const DabParams* dab, u16* tile) { tile_profile<PR_LINEAR>(w, dab, &dab->set_c, tile); }

void dab_cov_textured(const DabTexFactors* tf, DabTileWork* w, const DabParams* dab)
{
    const Rect r = work_rect(w);
    ProfIn in = prof_in(dab, &dab->set_d);
    in.tf = *tf;
    const Plane16 out = tile_plane(w->coverage, r);
    prof_write<PR_TEXTURED, OP_STORE>(in, r, out, tile_plane8(w->texture, r), Plane16{}, w->x_centres, 0);
    mask_edges(out, r);
}

void dab_cov_textured_buf(const DabTexFactors* tf, DabTileWork* w, const DabParams* dab, const Rect* rect)
{
    ProfIn in = prof_in(dab, &dab->set_d);
    in.tf = *tf;
    in.cx = w->buf_centre_x;
    in.cy = w->buf_centre_y;
    const i32 stride = w->buf_right - w->buf_left;
    const Plane16 out{w->second, stride, w->buf_left, w->buf_top};
    const Plane8 tex{w->texture, stride, w->buf_left, w->buf_top};
    prof_write<PR_TEXTURED, OP_STORE>(in, *rect, out, tex, Plane16{}, w->x_centres, 0);
    mask_edges(out, *rect);
}

void dab_cov_shaped_buf(DabTileWork* w, const DabParams* dab, const Rect* rect, u32 opacity, u32 flags)
{
    buf_profile_scaled<PR_SHAPED>(w, dab, &dab->set_d, rect, opacity, flags);
}

void dab_cov_shaped_fast_buf(DabTileWork* w, const DabParams* dab, const Rect* rect, u32 opacity, u32 flags)
{
    buf_profile_scaled<PR_SHAPED_FAST>(w, dab, &dab->set_b, rect, opacity, flags);
}

void dab_cov_textured_scaled_buf(const DabTexFactors* tf, DabTileWork* w, const DabParams* dab, const Rect* rect,
                                 u32 opacity)
{
    ProfIn in = prof_in(dab, &dab->set_d);
    in.tf = *tf;
    const Plane16 out = buf_plane(w);
    prof_write<PR_TEXTURED, OP_SCALED>(in, *rect, out, buf_plane8(w->texture, w), Plane16{}, w->x_centres, opacity);
    mask_edges(out, *rect);
}

// coverage = max(0x4000 - p, 0), then the edges masked.
void dab_cov_from_mask(DabTileWork* w, u32 gain)
{
    const Rect r = work_rect(w);
    const Plane16 out = tile_plane(w->coverage, r);
    const Plane8 m = tile_plane8(w->mask, r);
    i32 xs, xe;
    span8(r, &xs, &xe);
    for (i32 y = r.top; y < r.bottom; y++)
        for (i32 x = xs; x < xe; x += 8)
            _mm_storeu_si128((__m128i*)out.at(x, y), _mm_subs_epu16(_mm_set1_epi16(0x4000), mask_term8(m.at(x, y), gain)));
    mask_edges(out, r);
}

namespace {
void sub_mask(const Plane16& out, const Plane8& m, const Rect& r, u32 gain)
{
    i32 xs, xe;
    span8(r, &xs, &xe);
    for (i32 y = r.top; y < r.bottom; y++)
        for (i32 x = xs; x < xe; x += 8) {
            __m128i* p = (__m128i*)out.at(x, y);
            _mm_storeu_si128(p, _mm_subs_epu16(_mm_loadu_si128(p), mask_term8(m.at(x, y), gain)));
        }
}
} // namespace

// coverage = max(coverage - p, 0).
void dab_cov_sub_mask(DabTileWork* w, u32 gain)
{
    const Rect r = work_rect(w);
    sub_mask(tile_plane(w->coverage, r), tile_plane8(w->mask, r), r, gain);
}

void dab_cov_sub_mask_buf(DabTileWork* w, const Rect* rect, u32 gain)
{
    sub_mask(buf_plane(w), buf_plane8(w->mask, w), *rect, gain);
}

// coverage = max(coverage + ((second - coverage) f) >> 14, 0), signed 16-bit lanes.
void dab_cov_lerp(DabTileWork* w, u32 f)
{
    const Rect r = work_rect(w);
    const Plane16 c = tile_plane(w->coverage, r), s = tile_plane(w->second, r);
    const __m128i fv = _mm_set1_epi32((int)(f & 0xFFFF));
    i32 xs, xe;
    span8(r, &xs, &xe);
    for (i32 y = r.top; y < r.bottom; y++)
        for (i32 x = xs; x < xe; x += 8) {
            __m128i* p = (__m128i*)c.at(x, y);
            __m128i cv = _mm_loadu_si128(p);
            __m128i diff = _mm_sub_epi16(_mm_loadu_si128((const __m128i*)s.at(x, y)), cv);
            __m128i lo = _mm_srai_epi32(_mm_mullo_epi32(_mm_cvtepi16_epi32(diff), fv), 14);
            __m128i hi = _mm_srai_epi32(_mm_mullo_epi32(_mm_cvtepi16_epi32(_mm_srli_si128(diff, 8)), fv), 14);
            // The step wraps to 16 bits before it is added, as the lanes do.
            __m128i step = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo, 16), 16),
                                           _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16));
            _mm_storeu_si128(p, _mm_max_epi16(_mm_add_epi16(cv, step), _mm_setzero_si128()));
        }
}

// coverage = (2 coverage f) >> 16, f with 0x8000 = 1.0.
void dab_cov_scale(DabTileWork* w, u32 f)
{
    const Rect r = work_rect(w);
    const Plane16 c = tile_plane(w->coverage, r);
    const __m128i fv = _mm_set1_epi16((short)f);
    i32 xs, xe;
    span8(r, &xs, &xe);
    for (i32 y = r.top; y < r.bottom; y++)
        for (i32 x = xs; x < xe; x += 8) {
            __m128i* p = (__m128i*)c.at(x, y);
            _mm_storeu_si128(p, _mm_mulhi_epu16(_mm_slli_epi16(_mm_loadu_si128(p), 1), fv));
        }
}

// coverage = (2 coverage x 2 m) >> 16.
void dab_cov_mul_buf(DabTileWork* w, const Rect* rect, u32 flags)
{
    const Plane16 c = buf_plane(w);
    const Plane16 mx{w->max_plane, w->right - w->left, w->left, w->top};
    const __m128i solid = _mm_set1_epi16((short)w->max_plane[0]);
    i32 xs, xe;
    span8(*rect, &xs, &xe);
    for (i32 y = rect->top; y < rect->bottom; y++)
        for (i32 x = xs; x < xe; x += 8) {
            __m128i* p = (__m128i*)c.at(x, y);
            __m128i m = (flags & 1) ? _mm_loadu_si128((const __m128i*)mx.at(x, y)) : solid;
            _mm_storeu_si128(p, pfv_mul(_mm_loadu_si128(p), m));
        }
}

// k = (2 c o) >> 16 per pixel (o >> 1 for uniform full coverage);
// t = t + (0x4000 - t) k / 2^14: coverage c accumulates as c + a (1 - c).
u32 dab_cov_accumulate(DabTileWork* w, u64* target_slot, u32 target_state, u32 cov_state, u32 opacity)
{
    const u16 ku = (u16)((opacity & 0xFFFF) >> 1);
    if (!(target_state & DAB_STATE_TILE)) {
        u16 v[2];
        std::memcpy(v, target_slot, 4);
        v[0] = accum1(v[0], ku);
        v[1] = accum1(v[1], ku);
        std::memcpy(target_slot, v, 4);
        return (target_state & ~3u) | DAB_STATE_SOLID;
    }
    const Rect r = work_rect(w);
    const Plane16 t = tile_plane((u16*)(uintptr_t)*target_slot, r), c = tile_plane(w->coverage, r);
    const __m128i o = _mm_set1_epi16((short)opacity);
    i32 xs, xe;
    span8(r, &xs, &xe);
    for (i32 y = r.top; y < r.bottom; y++)
        for (i32 x = xs; x < xe; x += 8) {
            __m128i k = (cov_state & DAB_STATE_TILE)
                            ? _mm_mulhi_epu16(_mm_slli_epi16(_mm_loadu_si128((const __m128i*)c.at(x, y)), 1), o)
                            : _mm_set1_epi16((short)ku);
            __m128i* p = (__m128i*)t.at(x, y);
            _mm_storeu_si128(p, accum8(_mm_loadu_si128(p), k));
        }
    return (target_state & ~3u) | DAB_STATE_TILE;
}

// Second plane: max(t, t + ((l - t) c) >> 14), l = level >> 1.
u32 dab_cov_raise_second(DabTileWork* w, u64* target_slot, u32 target_state, u32 cov_state, const u16* coverage,
                         u32 level)
{
    const i32 l = (i32)((level & 0xFFFF) >> 1);
    if (!(target_state & DAB_STATE_TILE)) {
        u16 v[2];
        std::memcpy(v, target_slot, 4);
        if ((i16)v[1] < l) v[1] = (u16)l;
        std::memcpy(target_slot, v, 4);
        return (target_state & ~3u) | DAB_STATE_SOLID;
    }
    const Rect r = work_rect(w);
    const Plane16 t = tile_plane((u16*)(uintptr_t)*target_slot + 1024, r);
    const Plane16 c = tile_plane(const_cast<u16*>(coverage), r);
    i32 xs, xe;
    span8(r, &xs, &xe);
    const __m128i lv = _mm_set1_epi16((short)l), full = _mm_set1_epi16(0x4000);
    for (i32 y = r.top; y < r.bottom; y++)
        for (i32 x = xs; x < xe; x += 8) {
            __m128i* p = (__m128i*)t.at(x, y);
            __m128i tv = _mm_loadu_si128(p);
            __m128i cv = (cov_state & DAB_STATE_TILE) ? _mm_loadu_si128((const __m128i*)c.at(x, y)) : full;
            _mm_storeu_si128(p, _mm_max_epi16(tv, lanes::lerp14(tv, lv, cv)));
        }
    return (target_state & ~3u) | DAB_STATE_TILE;
}

void blot_resample(u16* dst, i32 dst_stride, i32 width, i32 rows, i32 x0, i32 y0, i32 step_x, i32 step_y,
                   const u16* src, i32 src_stride)
{
    for (i32 y = 0; y < rows; y++) {
        const i32 py = y0 + y * step_y;
        const i32 sy = py >> 16;
        const u32 fy = (u32)py & 0xFFFF;
        const u16* r0 = src + (ptrdiff_t)sy * src_stride;
        const u16* r1 = r0 + src_stride;
        u16* out = dst + (ptrdiff_t)y * dst_stride;
        for (i32 x = 0; x < width; x++) {
            const i32 px = x0 + x * step_x;
            const i32 sx = px >> 16;
            const u32 fx = (u32)px & 0xFFFF;
            // Weights in 16 bits each: the four products fit 64 bits exactly.
            const u64 top = (u64)r0[sx] * (0x10000 - fx) + (u64)r0[sx + 1] * fx;
            const u64 bot = (u64)r1[sx] * (0x10000 - fx) + (u64)r1[sx + 1] * fx;
            out[x] = (u16)((top * (0x10000 - fy) + bot * fy) >> 32);
        }
    }
}

void dab_cov_to_bits(u32* out32, const u16* coverage, const Rect* rect)
{
    const i32 y0 = rect->top & 31, y1 = y0 + (rect->bottom - rect->top);
    const i32 x0 = rect->left & 31;
    const i32 xs = x0 & ~3, xe = (x0 + (rect->right - rect->left) + 3) & ~3;
    for (i32 y = 0; y < 32; y++) {
        u32 bits = 0;
        if (y >= y0 && y < y1)
            for (i32 x = xs; x < xe; x++)
                if ((i16)coverage[y * 32 + x] > 0) bits |= 1u << x;
        out32[y] = bits;
    }
}

// Saturating bytes: q = max(t - base, 0); t = min(base + max(range - q, 0), 255).
void tex8_level_fold(u8* bytes, i32 stride, i32 width, i32 rows, u32 base, u32 range)
{
    const __m128i b = _mm_set1_epi8((char)base), rg = _mm_set1_epi8((char)range);
    for (i32 y = 0; y < rows; y++) {
        u8* row = bytes + (ptrdiff_t)y * stride;
        for (i32 x = 0; x < width; x += 8) {
            __m128i t = _mm_loadl_epi64((const __m128i*)(row + x));
            __m128i q = _mm_subs_epu8(t, b);
            _mm_storel_epi64((__m128i*)(row + x), _mm_adds_epu8(b, _mm_subs_epu8(rg, q)));
        }
    }
}
