// Colour single-precision Gaussian passes with several pixels in one wide
// register: W = 2 (256-bit) or 4 (512-bit). Included by gauss_avx2.cpp and
// gauss_avx512.cpp after their target pragma, never by other code: every
// function here has internal linkage so that no copy compiled for the wider
// instruction set can stand in for a plain one.
//
// Each lane sees exactly the operations of the 16-byte kernels in gauss.cpp,
// in the same order (separate multiplies and adds, no fused forms), so the
// planes and tiles are the same bits. What differs is the grouping, and with
// it the layout of the buffers and the recursion state, which only the
// kernels of one set share:
//   vertical group g: the W neighbouring pixels g W .. g W + W - 1 of a tile
//     row; column buffer vector (g * 32 + row);
//   horizontal group g: the W neighbouring rows g W .. g W + W - 1 at one
//     column; row buffer vector (g * 32 + column);
//   state of group g: y1, y2, y3 as three vectors from byte g * 3 * sizeof(V).
// The plane and the tiles keep their layout.
//
// Buffers and state need no particular alignment.
//
// The recursion is a chain of a multiply and three adds per step; K groups
// side by side keep that many chains in flight.
#pragma once

// What every set spells the same way in its own register width (pfx: _mm256
// or _mm512, V its float vector): loads and stores of buffers and state, the
// two operations of the recursion, the plane store (clamped to 0..16384,
// colour capped at its pixel's alpha) and the output step of the 16-byte
// kernels up to the integers (the set's alpha_floor(): 2^-23 in the alpha
// lanes, 0 in the others). The sets pack and store the integers themselves.
#define GAUSS_WIDE_FLOAT_OPS(pfx)                                                                               \
    static V set1(float c) { return pfx##_set1_ps(c); }                                                         \
    static V load(const void* p) { return pfx##_loadu_ps((const float*)p); }                                    \
    static void store(void* p, V v) { pfx##_storeu_ps((float*)p, v); }                                          \
    static V add(V a, V b) { return pfx##_add_ps(a, b); }                                                       \
    static V mul(V a, V b) { return pfx##_mul_ps(a, b); }                                                       \
    static void plane_store(float* p, V y)                                                                      \
    {                                                                                                           \
        y = pfx##_min_ps(pfx##_max_ps(y, pfx##_setzero_ps()), pfx##_set1_ps(16384.0f));                         \
        pfx##_storeu_ps(p, pfx##_min_ps(y, pfx##_shuffle_ps(y, y, 0xFF)));                                      \
    }                                                                                                           \
    template <bool OPQ> static auto out_value(V y) -> decltype(pfx##_cvtps_epi32(y))                            \
    {                                                                                                           \
        const V zero = pfx##_setzero_ps(), top = pfx##_set1_ps(16384.0f);                                       \
        if constexpr (OPQ) {                                                                                    \
            y = pfx##_max_ps(y, alpha_floor());                                                                 \
            const V q = pfx##_mul_ps(pfx##_div_ps(y, pfx##_shuffle_ps(y, y, 0xFF)), top);                       \
            return pfx##_cvtps_epi32(pfx##_min_ps(q, top));                                                     \
        }                                                                                                       \
        const V a = pfx##_max_ps(y, zero);                                                                      \
        const V b = pfx##_max_ps(pfx##_sub_ps(a, pfx##_max_ps(pfx##_sub_ps(pfx##_set1_ps(64.0f), a), zero)), zero); \
        const auto r = pfx##_cvtps_epi32(pfx##_min_ps(b, top));                                                 \
        return pfx##_min_epi32(r, pfx##_shuffle_epi32(r, (_MM_PERM_ENUM)0xFF));                                 \
    }

namespace {

template <class T, int K> struct WideRec {
    typedef typename T::V V;
    V c0, c1, c2, c3, y1[K], y2[K], y3[K];

    WideRec(const void* coef, const u8* st)
    {
        const float* c = static_cast<const float*>(coef); // each coefficient broadcast over four floats
        c0 = T::set1(c[0]);
        c1 = T::set1(c[4]);
        c2 = T::set1(c[8]);
        c3 = T::set1(c[12]);
#pragma GCC unroll 8
        for (int k = 0; k < K; k++) {
            y1[k] = T::load(st + (3 * k + 0) * sizeof(V));
            y2[k] = T::load(st + (3 * k + 1) * sizeof(V));
            y3[k] = T::load(st + (3 * k + 2) * sizeof(V));
        }
    }
    void save(u8* st) const
    {
#pragma GCC unroll 8
        for (int k = 0; k < K; k++) {
            T::store(st + (3 * k + 0) * sizeof(V), y1[k]);
            T::store(st + (3 * k + 1) * sizeof(V), y2[k]);
            T::store(st + (3 * k + 2) * sizeof(V), y3[k]);
        }
    }
    V step(int k, V x)
    {
        V y = T::add(T::add(T::add(T::mul(x, c0), T::mul(y1[k], c1)), T::mul(y2[k], c2)), T::mul(y3[k], c3));
        y3[k] = y2[k];
        y2[k] = y1[k];
        y1[k] = y;
        return y;
    }
};

enum { WIDE_VC, WIDE_VC_SOLID, WIDE_VA, WIDE_HC, WIDE_HA, WIDE_HA_OPAQUE };

template <class T, int K, int ROLE>
void gauss_wide_pass(void* dst, const void* src, void* state, const void* coef, i32 s, i32 n)
{
    typedef typename T::V V;
    constexpr int groups = 32 / T::W;
    static_assert(groups % K == 0, "groups come in whole sets");
    u8* st = static_cast<u8*>(state);
    for (int g = 0; g < groups; g += K, st += K * 3 * sizeof(V)) {
        WideRec<T, K> r(coef, st);
        if constexpr (ROLE == WIDE_VC) {
            V* out = static_cast<V*>(dst) + g * 32;
            const u64* px = static_cast<const u64*>(src) + g * T::W;
            for (i32 row = s; row < s + n; row++)
#pragma GCC unroll 8
                for (int k = 0; k < K; k++) T::store(out + k * 32 + row, r.step(k, T::tile_load(px + row * 32 + k * T::W)));
        } else if constexpr (ROLE == WIDE_VC_SOLID) {
            V* out = static_cast<V*>(dst) + g * 32;
            const V x = T::solid(src);
            for (i32 row = s; row < s + n; row++)
#pragma GCC unroll 8
                for (int k = 0; k < K; k++) T::store(out + k * 32 + row, r.step(k, x));
        } else if constexpr (ROLE == WIDE_VA) {
            const V* in = static_cast<const V*>(src) + g * 32;
            float* pl = static_cast<float*>(dst) + g * T::W * 4;
            for (i32 row = s; row > s - n; row--)
#pragma GCC unroll 8
                for (int k = 0; k < K; k++) T::plane_store(pl + row * 128 + k * T::W * 4, r.step(k, T::load(in + k * 32 + row)));
        } else if constexpr (ROLE == WIDE_HC) {
            V* out = static_cast<V*>(dst) + g * 32;
            const float* pl = static_cast<const float*>(src) + g * T::W * 128;
            for (i32 col = s; col < s + n; col++)
#pragma GCC unroll 8
                for (int k = 0; k < K; k++) T::store(out + k * 32 + col, r.step(k, T::plane_gather(pl + k * T::W * 128 + col * 4)));
        } else {
            const V* in = static_cast<const V*>(src) + g * 32;
            u64* px = static_cast<u64*>(dst) + g * T::W * 32;
            for (i32 col = s; col > s - n; col--)
#pragma GCC unroll 8
                for (int k = 0; k < K; k++)
                    T::template out<ROLE == WIDE_HA_OPAQUE>(px + k * T::W * 32 + col, r.step(k, T::load(in + k * 32 + col)));
        }
        r.save(st);
    }
}

} // namespace

// The six kernels of one set, for traits T with K groups side by side.
#define GAUSS_WIDE_DEFINE(suffix, T, K)                                                                         \
    void gauss_color16x4_vc_f_##suffix(GAUSS_WIDE_ARGS) { gauss_wide_pass<T, K, WIDE_VC>(GAUSS_WIDE_PASS); }    \
    void gauss_color16x4_vc_solid_f_##suffix(GAUSS_WIDE_ARGS)                                                   \
    {                                                                                                           \
        gauss_wide_pass<T, K, WIDE_VC_SOLID>(GAUSS_WIDE_PASS);                                                  \
    }                                                                                                           \
    void gauss_color16x4_va_f_##suffix(GAUSS_WIDE_ARGS) { gauss_wide_pass<T, K, WIDE_VA>(GAUSS_WIDE_PASS); }    \
    void gauss_color16x4_hc_f_##suffix(GAUSS_WIDE_ARGS) { gauss_wide_pass<T, K, WIDE_HC>(GAUSS_WIDE_PASS); }    \
    void gauss_color16x4_ha_f_##suffix(GAUSS_WIDE_ARGS) { gauss_wide_pass<T, K, WIDE_HA>(GAUSS_WIDE_PASS); }    \
    void gauss_color16x4_ha_opaque_f_##suffix(GAUSS_WIDE_ARGS)                                                  \
    {                                                                                                           \
        gauss_wide_pass<T, K, WIDE_HA_OPAQUE>(GAUSS_WIDE_PASS);                                                 \
    }
#define GAUSS_WIDE_ARGS void *dst, const void *src, void *state, const void *coef, i32 s, i32 n
#define GAUSS_WIDE_PASS dst, src, state, coef, s, n
