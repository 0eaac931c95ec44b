// Recursive Gaussian blur kernels: the four passes over one tile for each
// format, in single and double precision. Layouts are described in gauss.h.
#include <smmintrin.h>

#include "pixel/gauss.h"
#include "pixel/pixel_format.h"

namespace {

// Double colour lanes: (B, G) and (R, A).
struct D2 {
    // Alpha sits in the high lane of b, so D2 has to be turned back into one float vector before a
    // colour lane can be compared with or divided by its alpha.
    __m128d a, b;
};

// These overloads give float, double and D2 lanes the same two names, so Rec::step is written once
// and compiles for each vector type.
inline __m128 vadd(__m128 x, __m128 y) { return _mm_add_ps(x, y); }
inline __m128 vmul(__m128 x, __m128 y) { return _mm_mul_ps(x, y); }
inline __m128d vadd(__m128d x, __m128d y) { return _mm_add_pd(x, y); }
inline __m128d vmul(__m128d x, __m128d y) { return _mm_mul_pd(x, y); }
inline D2 vadd(D2 x, D2 y) { return {_mm_add_pd(x.a, y.a), _mm_add_pd(x.b, y.b)}; }
inline D2 vmul(D2 x, D2 y) { return {_mm_mul_pd(x.a, y.a), _mm_mul_pd(x.b, y.b)}; }

// A plain dereference of a vector pointer is an aligned access, so p must be 16-byte aligned. For
// D2 it moves both halves, 32 bytes.
template <class V> inline V vload(const void* p) { return *static_cast<const V*>(p); }
template <class V> inline void vstore(void* p, V v) { *static_cast<V*>(p) = v; }

// Reads exactly 8 bytes, with no alignment needed. Widening with zeros keeps values from 0x8000 up
// positive, and a float holds any 16-bit integer exactly.
inline __m128 u16x4_to_ps(const void* p)
{
    return _mm_cvtepi32_ps(_mm_cvtepu16_epi32(_mm_loadl_epi64(static_cast<const __m128i*>(p))));
}
inline __m128d u16x2_to_pd(const void* p)
{
    return _mm_cvtepi32_pd(_mm_cvtepu16_epi32(_mm_loadu_si32(p)));
}

// Plane store: clamp to 0..16384, colour lanes capped at their pixel's alpha
// (`abc` broadcasts the alpha over its pixel's lanes).
template <int ABC> inline __m128 plane_clamp(__m128 y, bool cap)
{
    // The operand order matters: _mm_max_ps returns its second operand when one is not a number,
    // so a NaN lane becomes 0 here instead of reaching the plane.
    y = _mm_min_ps(_mm_max_ps(y, _mm_setzero_ps()), _mm_set1_ps(16384.0f));
    // The cap follows the clamp, so the alpha it compares with is already within 0..16384. The
    // alpha lane is compared with itself and stays as it is.
    return cap ? _mm_min_ps(y, _mm_shuffle_ps(y, y, ABC)) : y;
}

// Output step: a = max(y, 0); b = max(a - max(64 - a, 0), 0) (values below 32
// vanish, 32..64 stretch onto 0..64); c = min(b, 16384); round to even.
inline __m128i out_step(__m128 y)
{
    const __m128 zero = _mm_setzero_ps();
    // Traced: y = 20 gives 20 - 44, floored to 0; y = 40 gives 40 - 24 = 16; y = 48 gives 32; from
    // 64 up the inner difference is floored to 0 and y passes unchanged. NaN becomes 0.
    __m128 a = _mm_max_ps(y, zero);
    __m128 b = _mm_max_ps(_mm_sub_ps(a, _mm_max_ps(_mm_sub_ps(_mm_set1_ps(64.0f), a), zero)), zero);
    return _mm_cvtps_epi32(_mm_min_ps(b, _mm_set1_ps(16384.0f)));
}

// Opaque output: colour floored at 0, alpha at 2^-23, each lane divided by
// the alpha, times 16384, lowered to 16384, rounded: un-premultiplied colour
// and alpha 16384.
template <int ABC> inline __m128i out_opaque(__m128 y, __m128 floor)
{
    // The alpha floor keeps the division below from being 0 / 0: an empty pixel gives colour 0 and
    // alpha 16384. With colour 4096 and alpha 8192 the result is 8192.
    y = _mm_max_ps(y, floor);
    __m128 q = _mm_mul_ps(_mm_div_ps(y, _mm_shuffle_ps(y, y, ABC)), _mm_set1_ps(16384.0f));
    // The limit has to come before the integer conversion, since a colour over a tiny alpha gives
    // a quotient far outside the 32-bit range.
    return _mm_cvtps_epi32(_mm_min_ps(q, _mm_set1_ps(16384.0f)));
}

// Traits that gauss_pass is built on: lane type V, group counts VG (vertical) and HG (horizontal),
// state STRIDE in bytes, and the loads and stores of tile and plane. The primary template has no
// body, so a format and precision pair without a specialisation does not compile.
template <int F, bool D> struct G;

// ---- one channel ----
template <> struct G<PF_FORMAT_MONO16, false> {
    typedef __m128 V;
    // 32 pixels in groups of 4 make 8 groups either way. The state takes three 16-byte vectors, 48
    // of the 64 bytes of a stride.
    static constexpr int VG = 8, HG = 8, STRIDE = 64;
    static V coef(const void* c, int i) { return _mm_load_ps(static_cast<const float*>(c) + 4 * i); }
    static V tile(const void* t, int row, int g) { return u16x4_to_ps(static_cast<const u16*>(t) + row * 32 + 4 * g); }
    static V solid(const void* p) { return _mm_set1_ps((float)*static_cast<const u16*>(p)); }
    static void plane_store(float* pl, int row, int g, V y) { _mm_store_ps(pl + row * 32 + 4 * g, plane_clamp<0>(y, false)); }
    // Collects one column from four neighbouring rows, a row being 32 floats. For g = 1 and col =
    // 5 it reads elements 133, 165, 197 and 229, which are rows 4 to 7.
    static V plane_load(const float* pl, int g, int col)
    {
        const float* p = pl + 4 * g * 32 + col;
        return _mm_setr_ps(p[0], p[32], p[64], p[96]);
    }
    // OPQ has no effect here: with no alpha lane there is nothing to divide by, so both values
    // give the plain output.
    template <bool OPQ> static void out(void* t, int g, int col, V y)
    {
        __m128i r = out_step(y);
        u16* p = static_cast<u16*>(t) + 4 * g * 32 + col;
        // The lanes go back to four separate rows, mirroring plane_load. out_step has limited them
        // to 0..16384, so the narrowing to u16 loses nothing.
        p[0] = (u16)_mm_extract_epi32(r, 0);
        p[32] = (u16)_mm_extract_epi32(r, 1);
        p[64] = (u16)_mm_extract_epi32(r, 2);
        p[96] = (u16)_mm_extract_epi32(r, 3);
    }
};

template <> struct G<PF_FORMAT_MONO16, true> {
    typedef __m128d V;
    static constexpr int VG = 16, HG = 16, STRIDE = 64;
    static V coef(const void* c, int i) { return _mm_load_pd(static_cast<const double*>(c) + 2 * i); }
    static V tile(const void* t, int row, int g) { return u16x2_to_pd(static_cast<const u16*>(t) + row * 32 + 2 * g); }
    static V solid(const void* p) { return _mm_set1_pd((double)*static_cast<const u16*>(p)); }
    static void plane_store(float* pl, int row, int g, V y)
    {
        // Narrowing two doubles fills just the low two floats, so a half-vector store is used; a
        // full one would also write zeros over the next two floats of the plane.
        _mm_storel_pi(reinterpret_cast<__m64*>(pl + row * 32 + 2 * g), plane_clamp<0>(_mm_cvtpd_ps(y), false));
    }
    static V plane_load(const float* pl, int g, int col)
    {
        const float* p = pl + 2 * g * 32 + col;
        return _mm_setr_pd((double)p[0], (double)p[32]);
    }
    template <bool OPQ> static void out(void* t, int g, int col, V y)
    {
        __m128i r = out_step(_mm_cvtpd_ps(y));
        u16* p = static_cast<u16*>(t) + 2 * g * 32 + col;
        p[0] = (u16)_mm_extract_epi32(r, 0);
        p[32] = (u16)_mm_extract_epi32(r, 1);
    }
};

// ---- value and alpha ----
constexpr int kDualAbc = _MM_SHUFFLE(3, 3, 1, 1);

// Repeats the alpha cap on the rounded integers, because the horizontal passes run after the plane
// was capped. A pixel (5000, 4800) is stored as (4800, 4800).
inline __m128i cap_dual(__m128i r) { return _mm_min_epi32(r, _mm_shuffle_epi32(r, kDualAbc)); }

template <> struct G<PF_FORMAT_DUAL16X2, false> {
    typedef __m128 V;
    static constexpr int VG = 16, HG = 16, STRIDE = 64;
    static V coef(const void* c, int i) { return _mm_load_ps(static_cast<const float*>(c) + 4 * i); }
    // The index counts u16 channels, two per pixel, hence the final doubling: row 1, g = 3 starts
    // at (32 + 6) * 2 = 76.
    static V tile(const void* t, int row, int g) { return u16x4_to_ps(static_cast<const u16*>(t) + (row * 32 + 2 * g) * 2); }
    static V solid(const void* p)
    {
        const u16* s = static_cast<const u16*>(p);
        // A group holds two pixels, so the one source pixel is repeated to fill both.
        return _mm_setr_ps((float)s[0], (float)s[1], (float)s[0], (float)s[1]);
    }
    static void plane_store(float* pl, int row, int g, V y) { _mm_store_ps(pl + row * 64 + 4 * g, plane_clamp<kDualAbc>(y, true)); }
    static V plane_load(const float* pl, int g, int col)
    {
        // A plane row is 64 floats. The low half takes the pixel at col in row 2g, and the high
        // half the same column one row down.
        const float* p = pl + 2 * g * 64 + 2 * col;
        __m128 v = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p));
        return _mm_loadh_pi(v, reinterpret_cast<const __m64*>(p + 64));
    }
    template <bool OPQ> static void out(void* t, int g, int col, V y)
    {
        __m128i r = OPQ ? out_opaque<kDualAbc>(y, _mm_setr_ps(0.0f, 0x1p-23f, 0.0f, 0x1p-23f)) : cap_dual(out_step(y));
        r = _mm_packus_epi32(r, r);
        u32* p = static_cast<u32*>(t) + 2 * g * 32 + col;
        _mm_storeu_si32(p, r);
        // After packing, each pixel is 32 bits wide. Shifting right by 4 bytes brings the second
        // pixel to the bottom, to be stored one row down.
        _mm_storeu_si32(p + 32, _mm_srli_si128(r, 4));
    }
};

template <> struct G<PF_FORMAT_DUAL16X2, true> {
    typedef __m128d V;
    static constexpr int VG = 32, HG = 32, STRIDE = 64;
    static V coef(const void* c, int i) { return _mm_load_pd(static_cast<const double*>(c) + 2 * i); }
    static V tile(const void* t, int row, int g) { return u16x2_to_pd(static_cast<const u16*>(t) + (row * 32 + g) * 2); }
    static V solid(const void* p) { return u16x2_to_pd(p); }
    static void plane_store(float* pl, int row, int g, V y)
    {
        // The two upper lanes are zero after the narrowing, so the clamp and cap leave them at
        // zero, and the low-half store drops them.
        _mm_storel_pi(reinterpret_cast<__m64*>(pl + row * 64 + 2 * g), plane_clamp<kDualAbc>(_mm_cvtpd_ps(y), true));
    }
    static V plane_load(const float* pl, int g, int col)
    {
        return _mm_cvtps_pd(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(pl + g * 64 + 2 * col)));
    }
    template <bool OPQ> static void out(void* t, int g, int col, V y)
    {
        __m128 f = _mm_cvtpd_ps(y);
        // Lanes 2 and 3 are zero padding here. The floor in lane 3 still matters, as it makes
        // their division 0 / 2^-23 rather than 0 / 0; the 4-byte store then discards them.
        __m128i r = OPQ ? out_opaque<kDualAbc>(f, _mm_setr_ps(0.0f, 0x1p-23f, 0.0f, 0x1p-23f)) : cap_dual(out_step(f));
        r = _mm_packus_epi32(r, r);
        _mm_storeu_si32(static_cast<u32*>(t) + g * 32 + col, r);
    }
};

// ---- colour ----
constexpr int kColorAbc = _MM_SHUFFLE(3, 3, 3, 3);

// Shared by both colour precisions, since the double set narrows to floats first. Alpha is lane 3
// and is broadcast over the four lanes for the division or the cap.
inline void color_out(void* t, int g, int col, __m128 f, bool opq)
{
    __m128i r;
    if (opq) {
        r = out_opaque<kColorAbc>(f, _mm_setr_ps(0.0f, 0.0f, 0.0f, 0x1p-23f));
    } else {
        r = out_step(f);
        r = _mm_min_epi32(r, _mm_shuffle_epi32(r, kColorAbc));
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(static_cast<u64*>(t) + g * 32 + col), _mm_packus_epi32(r, r));
}

template <> struct G<PF_FORMAT_COLOR16X4, false> {
    typedef __m128 V;
    static constexpr int VG = 32, HG = 32, STRIDE = 64;
    static V coef(const void* c, int i) { return _mm_load_ps(static_cast<const float*>(c) + 4 * i); }
    static V tile(const void* t, int row, int g) { return u16x4_to_ps(static_cast<const u64*>(t) + row * 32 + g); }
    static V solid(const void* p) { return u16x4_to_ps(p); }
    // One pixel is a full vector and a plane row is 128 floats, so this aligned store needs a
    // 16-byte aligned plane.
    static void plane_store(float* pl, int row, int g, V y) { _mm_store_ps(pl + row * 128 + 4 * g, plane_clamp<kColorAbc>(y, true)); }
    static V plane_load(const float* pl, int g, int col) { return _mm_load_ps(pl + g * 128 + 4 * col); }
    template <bool OPQ> static void out(void* t, int g, int col, V y) { color_out(t, g, col, y, OPQ); }
};

// _mm_cvtps_pd converts the low two floats, so the high pair (R, A) is moved down first; d2_to_ps
// joins the halves again in the same lane order.
inline D2 ps_to_d2(__m128 f) { return {_mm_cvtps_pd(f), _mm_cvtps_pd(_mm_movehl_ps(f, f))}; }
inline __m128 d2_to_ps(D2 v) { return _mm_movelh_ps(_mm_cvtpd_ps(v.a), _mm_cvtpd_ps(v.b)); }

template <> struct G<PF_FORMAT_COLOR16X4, true> {
    typedef D2 V;
    // Each of y1, y2 and y3 is a 32-byte D2, so a group's state takes 96 bytes and no longer fits
    // the 64-byte stride of the other sets.
    static constexpr int VG = 32, HG = 32, STRIDE = 128;
    static V coef(const void* c, int i)
    {
        // The coefficient table holds one 16-byte vector of two doubles per coefficient, so that
        // vector serves both halves.
        __m128d v = _mm_load_pd(static_cast<const double*>(c) + 2 * i);
        return {v, v};
    }
    static V tile(const void* t, int row, int g)
    {
        __m128i v = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(static_cast<const u64*>(t) + row * 32 + g)));
        return {_mm_cvtepi32_pd(v), _mm_cvtepi32_pd(_mm_unpackhi_epi64(v, v))};
    }
    static V solid(const void* p) { return tile(p, 0, 0); }
    static void plane_store(float* pl, int row, int g, V y)
    {
        _mm_store_ps(pl + row * 128 + 4 * g, plane_clamp<kColorAbc>(d2_to_ps(y), true));
    }
    static V plane_load(const float* pl, int g, int col) { return ps_to_d2(_mm_load_ps(pl + g * 128 + 4 * col)); }
    template <bool OPQ> static void out(void* t, int g, int col, V y) { color_out(t, g, col, d2_to_ps(y), OPQ); }
};

// y = ((x c0 + y1 c1) + y2 c2) + y3 c3, then shift the state; for K groups
// side by side. One group alone waits on its own chain (a multiply and three
// adds per step); the groups are independent, so running K of them in one
// loop fills that wait. Each lane still sees the same operations in the same
// order.
template <class T, int K> struct Rec {
    typedef typename T::V V;
    V c0, c1, c2, c3, y1[K], y2[K], y3[K];
    V step(int k, V x)
    {
        // Keep the order of the additions: floating-point sums round differently when regrouped,
        // which would change output bits. With c0 = c1 = 0.5, c2 = c3 = 0 and a zero state, a
        // constant x of 16384 gives 8192, then 12288, then 14336.
        V y = vadd(vadd(vadd(vmul(x, c0), vmul(y1[k], c1)), vmul(y2[k], c2)), vmul(y3[k], c3));
        // Shift the oldest value first; storing y1 earlier would overwrite a value that still has
        // to move down. The history keeps the raw y, as clamping happens later on the returned
        // copy.
        y3[k] = y2[k];
        y2[k] = y1[k];
        y1[k] = y;
        return y;
    }
};

template <class T, int K> inline void rec_begin(Rec<T, K>& r, const void* coef, const u8* st)
{
    typedef typename T::V V;
    r.c0 = T::coef(coef, 0);
    r.c1 = T::coef(coef, 1);
    r.c2 = T::coef(coef, 2);
    r.c3 = T::coef(coef, 3);
#pragma GCC unroll 4
    // Loads the history of K consecutive groups, one stride apart; st must point at the state of
    // the first of them.
    for (int k = 0; k < K; k++, st += T::STRIDE) {
        r.y1[k] = vload<V>(st);
        r.y2[k] = vload<V>(st + sizeof(V));
        r.y3[k] = vload<V>(st + 2 * sizeof(V));
    }
}
// Writes the history back in the layout rec_begin reads, so a later call with the same state
// continues the recursion where this one stopped, for instance in the next tile of the line.
template <class T, int K> inline void rec_end(const Rec<T, K>& r, u8* st)
{
    typedef typename T::V V;
#pragma GCC unroll 4
    for (int k = 0; k < K; k++, st += T::STRIDE) {
        vstore(st, r.y1[k]);
        vstore(st + sizeof(V), r.y2[k]);
        vstore(st + 2 * sizeof(V), r.y3[k]);
    }
}

// The order counts: gauss_pass takes roles up to ROLE_VA as vertical and picks VG for them, so a
// new vertical role has to stand before ROLE_VA and a horizontal one after it.
enum { ROLE_VC, ROLE_VC_SOLID, ROLE_VA, ROLE_HC, ROLE_HA, ROLE_HA_OPAQUE };

// Groups run side by side in pairs: two chains hide most of the latency, and
// four were slower (measured) once their states spill and their streams
// crowd the cache, most with every worker blurring. The double colour pair
// is two chains already.
template <class T> constexpr int side_by_side() { return sizeof(typename T::V) > 16 ? 1 : 2; }

// Runs one role over a tile: for each set of K groups it loads the state, steps through n rows or
// columns, and saves the state. The role is a template argument, so the branches are resolved at
// compile time and each kernel contains just its own loop.
template <int F, bool D, int ROLE>
void gauss_pass(void* dst, const void* src, void* state, const void* coef, i32 s, i32 n)
{
    typedef G<F, D> T;
    typedef typename T::V V;
    constexpr int K = side_by_side<T>();
    constexpr int groups = ROLE <= ROLE_VA ? T::VG : T::HG;
    // A remainder would make the last round read and write groups beyond the tile and its state.
    static_assert(groups % K == 0, "groups come in whole sets");
    u8* st = static_cast<u8*>(state);
    for (int g = 0; g < groups; g += K, st += K * T::STRIDE) {
        Rec<T, K> r;
        rec_begin(r, coef, st);
        if constexpr (ROLE == ROLE_VC) {
            // Each group owns 32 consecutive vectors of the buffer, indexed by row: g = 2, k = 1,
            // row = 5 lands at element 101. The anti-causal pass reads with the same index, so
            // both must agree on it.
            V* out = static_cast<V*>(dst) + g * 32;
            for (i32 row = s; row < s + n; row++)
#pragma GCC unroll 4
                for (int k = 0; k < K; k++) out[k * 32 + row] = r.step(k, T::tile(src, row, g + k));
        } else if constexpr (ROLE == ROLE_VC_SOLID) {
            V* out = static_cast<V*>(dst) + g * 32;
            // The input is one pixel, so it is converted once per set and fed to each step; src is
            // not indexed by row or group.
            const V x = T::solid(src);
            for (i32 row = s; row < s + n; row++)
#pragma GCC unroll 4
                for (int k = 0; k < K; k++) out[k * 32 + row] = r.step(k, x);
        } else if constexpr (ROLE == ROLE_VA) {
            const V* in = static_cast<const V*>(src) + g * 32;
            // Walks upwards and includes s: s = 31 with n = 32 covers rows 31 down to 0. The
            // buffer must already hold the causal results for those rows.
            for (i32 row = s; row > s - n; row--)
#pragma GCC unroll 4
                for (int k = 0; k < K; k++)
                    T::plane_store(static_cast<float*>(dst), row, g + k, r.step(k, in[k * 32 + row]));
        } else if constexpr (ROLE == ROLE_HC) {
            // From here a group is a set of neighbouring rows and the steps go along columns; the
            // input is the clamped plane that the vertical anti-causal pass wrote.
            V* out = static_cast<V*>(dst) + g * 32;
            for (i32 col = s; col < s + n; col++)
#pragma GCC unroll 4
                for (int k = 0; k < K; k++)
                    out[k * 32 + col] = r.step(k, T::plane_load(static_cast<const float*>(src), g + k, col));
        } else {
            const V* in = static_cast<const V*>(src) + g * 32;
            // Goes right to left over the row buffer and writes final pixels to the tile, with the
            // opaque variant of T::out chosen by the role.
            for (i32 col = s; col > s - n; col--)
#pragma GCC unroll 4
                for (int k = 0; k < K; k++)
                    T::template out<ROLE == ROLE_HA_OPAQUE>(dst, g + k, col, r.step(k, in[k * 32 + col]));
        }
        rec_end(r, st);
    }
}

} // namespace

#define GAUSS_ARGS void *dst, const void *src, void *state, const void *coef, i32 s, i32 n
#define GAUSS_PASS dst, src, state, coef, s, n
// Expands to the five plain kernels of one format and precision as thin wrappers with the
// GaussKernel signature. F and D select the traits, while fmt and p just form the name.
#define GAUSS_DEFINE(fmt, F, p, D)                                                                              \
    void gauss_##fmt##_vc_##p(GAUSS_ARGS) { gauss_pass<F, D, ROLE_VC>(GAUSS_PASS); }                             \
    void gauss_##fmt##_vc_solid_##p(GAUSS_ARGS) { gauss_pass<F, D, ROLE_VC_SOLID>(GAUSS_PASS); }                 \
    void gauss_##fmt##_va_##p(GAUSS_ARGS) { gauss_pass<F, D, ROLE_VA>(GAUSS_PASS); }                             \
    void gauss_##fmt##_hc_##p(GAUSS_ARGS) { gauss_pass<F, D, ROLE_HC>(GAUSS_PASS); }                             \
    void gauss_##fmt##_ha_##p(GAUSS_ARGS) { gauss_pass<F, D, ROLE_HA>(GAUSS_PASS); }

GAUSS_DEFINE(mono16, PF_FORMAT_MONO16, f, false)
GAUSS_DEFINE(mono16, PF_FORMAT_MONO16, d, true)
GAUSS_DEFINE(dual16x2, PF_FORMAT_DUAL16X2, f, false)
GAUSS_DEFINE(dual16x2, PF_FORMAT_DUAL16X2, d, true)
GAUSS_DEFINE(color16x4, PF_FORMAT_COLOR16X4, f, false)
GAUSS_DEFINE(color16x4, PF_FORMAT_COLOR16X4, d, true)

void gauss_dual16x2_ha_opaque_f(GAUSS_ARGS) { gauss_pass<PF_FORMAT_DUAL16X2, false, ROLE_HA_OPAQUE>(GAUSS_PASS); }
// The recursion runs in double, but the result is narrowed to float before out_opaque divides by
// alpha.
void gauss_dual16x2_ha_opaque_d(GAUSS_ARGS) { gauss_pass<PF_FORMAT_DUAL16X2, true, ROLE_HA_OPAQUE>(GAUSS_PASS); }
void gauss_color16x4_ha_opaque_f(GAUSS_ARGS) { gauss_pass<PF_FORMAT_COLOR16X4, false, ROLE_HA_OPAQUE>(GAUSS_PASS); }
// The two D2 halves are joined before the division, because the alpha in the second half has to
// reach B and G in the first.
void gauss_color16x4_ha_opaque_d(GAUSS_ARGS) { gauss_pass<PF_FORMAT_COLOR16X4, true, ROLE_HA_OPAQUE>(GAUSS_PASS); }
