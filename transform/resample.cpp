// Resampling kernels, weight builders and filter tables.
//
// Notation: p a source pixel's channel (16-bit, 0x4000 = 1.0, premultiplied),
// w a tap's weight, f its central flag (the tap lies inside the filter's
// central lobe), y a destination row, x a source column, X a destination
// column. Per destination row and source column the vertical pass sums
//   V_c(x, y) = sum_k w_k p_c(x, k),  W(y) = sum_k w_k,
//   central   = sum_k f_k p_alpha      (mono: sum_k f_k (w_k p)),
// and per destination pixel the horizontal pass sums
//   U_c = sum_j w_j V_c(j, y),  N = sum_j W(y) w_j,
//   central = sum_j f_j C(j, y)        (mono: sum_j f_j w_j C(j, y)),
// each in increasing tap order, so the result is U_c / N. Source positions
// beyond the source rectangle repeat its edge pixels.
//
// Precision decides the exact values: the tables variants work in single
// precision; the direct variants widen the single-precision weights and sum
// in double; the one-channel Bilinear kernel multiplies in single precision
// and sums in double. Every accumulation is one lane per channel, so the
// vectorised loops give the bits of the scalar formulas.
#include "transform/resample.h"

#include "document/canvas.h"
#include "document/tilegrid.h"
#include "foundation/err.h"

#include <smmintrin.h>

#include <cmath>
#include <cstring>

namespace {

constexpr double kTwo24 = 16777216.0;
constexpr float kStep = 1.0f / 4096.0f;

// The three pixel formats: channels, alpha channel (-1: none), pixel type.
template <u32 F> struct Fmt;
template <> struct Fmt<PF_FORMAT_COLOR16X4> {
    typedef u64 Pixel;
    static constexpr int C = 4, A = 3;
};
template <> struct Fmt<PF_FORMAT_DUAL16X2> {
    typedef u32 Pixel;
    static constexpr int C = 2, A = 1;
};
template <> struct Fmt<PF_FORMAT_MONO16> {
    typedef u16 Pixel;
    static constexpr int C = 1, A = -1;
};

template <class P> inline u32 channel(P p, int c) { return (u32)((u64)p >> (16 * c)) & 0xFFFFu; }
inline i32 clamp32(i32 v, i32 lo, i32 hi) { return v < lo ? lo : v > hi ? hi : v; }

// Arithmetic kinds: tables (f32), direct (f64), one-channel Bilinear (f32
// products, f64 sums; its weights always come from the formulas).
enum { K_TABLE, K_DIRECT, K_MONO_BILINEAR };
template <int K> struct Prec {
    typedef double Acc;
};
template <> struct Prec<K_TABLE> {
    typedef float Acc;
};
// w x p as the kind multiplies.
template <int K> inline typename Prec<K>::Acc product(float w, u32 p)
{
    if constexpr (K == K_TABLE) return w * (float)p;
    else if constexpr (K == K_DIRECT) return (double)w * (double)p;
    else return (double)(w * (float)p);
}

// Bilinear: w = 1 - clamp((|d| - h) / 4096, 0, 1), d = tap x 4096 - pos:
// a flat top of half-width h and a linear fall over one pixel.
inline float bilinear_weight(i64 d, i64 h)
{
    float v = (float)((d < 0 ? -d : d) - h) * kStep;
    v = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
    return 1.0f - v;
}
// Filtered: l = trunc(|d x a|) in 1/4096 filter units (a = min(s, 1)
// stretches the filter when reducing); the table interpolated linearly
// between its entries 1/64 apart.
inline float filtered_weight(i64 d, double a, const float* T, u8* central)
{
    const i32 l = (i32)std::fabs((double)d * a);
    *central = l < 4096 ? 1 : 0;
    const i32 i = l >> 6;
    if (i >= 255) return 0.0f; // beyond every support
    return T[i] + (T[i + 1] - T[i]) * (float)(l & 63) * 0.015625f;
}

// Taps of one output.
// (In 64 bits: pos + h passes 2^31 when a canvas at the size limit shrinks
// to a pixel.)
inline void bilinear_taps(i32 pos, i64 h, i32* first, i32* end)
{
    *first = (i32)(((pos - h - 4096) >> 12) + 1);
    *end = (i32)((pos + h + 8191) >> 12);
}
inline void filtered_taps(i32 pos, i64 h, i32* first, i32* end)
{
    *first = (i32)(((pos - h) >> 12) + 1);
    *end = (i32)((pos + h + 4095) >> 12);
}

// The taps and weights of one output, from a weight table or from the
// formulas.
struct Taps {
    i32 first;
    u32 count;
    // Table
    const float* w;
    const u8* f;
    // Formulas
    i32 pos;
    i64 h;
    double a;
    const float* T;
};

template <int K, bool FILT> inline float tap_weight(const Taps& t, u32 i, u8* f)
{
    if constexpr (K == K_TABLE) {
        if constexpr (FILT) *f = t.f[i];
        return t.w[i];
    } else {
        const i64 d = ((i64)t.first + i) * 4096 - t.pos;
        if constexpr (FILT) return filtered_weight(d, t.a, t.T, f);
        else return bilinear_weight(d, t.h);
    }
}

template <int K, bool FILT>
inline Taps taps_of(const ResampleWeightTable* table, i32 o, double s, double is, i64 h, const float* T)
{
    Taps t = {};
    if constexpr (K == K_TABLE) {
        const ResampleWeightEntry& e = table->entries[o & 31];
        t.first = e.first;
        t.count = e.count;
        t.w = table->weights + e.index;
        t.f = table->central + e.index;
    } else {
        t.pos = resample_position(o, is);
        t.h = h;
        t.a = s < 1.0 ? s : 1.0;
        t.T = T;
        i32 end;
        if constexpr (FILT) filtered_taps(t.pos, h, &t.first, &end);
        else bilinear_taps(t.pos, h, &t.first, &end);
        t.count = end > t.first ? (u32)(end - t.first) : 0;
    }
    return t;
}

// The weight table of outputs [first, end) of one block of 32: the taps and
// weights the direct variants compute, stored in output order.
template <bool FILT>
void build_weights(ResampleWeightTable* table, const float* filter, double s, double is, i64 h, i32 first, i32 end)
{
    u32 index = 0;
    for (i32 o = first; o < end; o++) {
        const Taps t = taps_of<K_DIRECT, FILT>(nullptr, o, s, is, h, filter);
        if (index + t.count > table->capacity) err_abort(); // sized by the run for its widest footprint
        table->entries[o & 31] = {t.first, t.count, index};
        for (u32 i = 0; i < t.count; i++, index++) {
            u8 f = 0;
            table->weights[index] = tap_weight<K_DIRECT, FILT>(t, i, &f);
            if constexpr (FILT) table->central[index] = f;
        }
    }
}

// Row yy (0..31) of source tile (tr, tc) as it was before the run: the kept
// block's row, or the kept solid value (0 for a tile without content) in
// solid.
template <class P> const P* kept_row(const TileGrid* g, i32 tr, i32 tc, i32 yy, P* solid)
{
    u8 flags = 0;
    if (tr >= g->top && tr < g->bottom && tc >= g->left && tc < g->right && tilegrid_row_present(g, tr))
        flags = g->saved_flags_plane[tr][tc];
    if (flags & TILE_KEPT_BLOCK) return static_cast<const P*>((const void*)(uintptr_t)g->kept_plane[tr][tc]) + yy * 32;
    const P v = (flags & TILE_KEPT_VALUE) ? (P)g->kept_plane[tr][tc] : (P)0;
    for (int i = 0; i < 32; i++) solid[i] = v;
    return solid;
}

template <class Acc> inline Acc* column_values(ResampleContext* ctx, i32 x, int C, i32 y)
{
    return static_cast<Acc*>(ctx->values[(x >> 5) - ctx->first_column]) + (((y & 31) * 32 + (x & 31)) * C);
}
template <class Acc> inline Acc* column_central(ResampleContext* ctx, i32 x, i32 y)
{
    return static_cast<Acc*>(ctx->centrals[(x >> 5) - ctx->first_column]) + ((y & 31) * 32 + (x & 31));
}

// The vertical pass over the source columns [xa, xe) for every destination
// row of the sub-rectangle; also the row sums W(y).
template <u32 F, int K, bool FILT>
void vertical_pass(const ResampleGeometry* g, const float* T, const ResampleSource* s, ResampleContext* ctx, i32 xa,
                   i32 xe)
{
    typedef typename Fmt<F>::Pixel P;
    typedef typename Prec<K>::Acc Acc;
    constexpr int C = Fmt<F>::C, A = Fmt<F>::A;
    const TileGrid* grid = s->grid;
    // The sums are the same for every tile of the row: a far reduction down
    // the rows with an enlargement across them (one source column for
    // thousands of tiles) summed millions of weights again for each tile.
    const bool sums = !ctx->row_sums_held;
    ctx->row_sums_held = 1;
    if (!sums && xa >= xe) return;
    for (i32 y = s->dy0; y < s->dy1; y++) {
        const Taps taps = taps_of<K, FILT>(&ctx->rows, y, g->sy, g->isy, g->hy, T);
        if (sums) {
            Acc W = 0;
            for (u32 t = 0; t < taps.count; t++) {
                u8 f;
                W += (Acc)tap_weight<K, FILT>(taps, t, &f);
            }
            ctx->row_sums[y & 31] = (double)W;
        }
        if (xa >= xe) continue;
        for (i32 x = xa; x < xe; x++) {
            Acc* v = column_values<Acc>(ctx, x, C, y);
            for (int c = 0; c < C; c++) v[c] = 0;
            if constexpr (FILT) *column_central<Acc>(ctx, x, y) = 0;
        }
        for (u32 t = 0; t < taps.count; t++) {
            const i32 k = clamp32(taps.first + (i32)t, g->src_top, g->src_bottom_incl);
            u8 f = 0;
            const float w = tap_weight<K, FILT>(taps, t, &f);
            for (i32 x = xa; x < xe;) {
                const i32 tc = x >> 5;
                const i32 seg_end = xe < (tc + 1) * 32 ? xe : (tc + 1) * 32;
                P solid[32];
                const P* row = kept_row<P>(grid, k >> 5, tc, k & 31, solid);
                Acc* v = column_values<Acc>(ctx, x, C, y);
                Acc* cs = FILT ? column_central<Acc>(ctx, x, y) : nullptr;
                for (; x < seg_end; x++, v += C) {
                    const P p = row[x & 31];
                    if constexpr (F == PF_FORMAT_COLOR16X4 && K == K_TABLE) {
                        // The four channels in one vector: V + w x p per lane.
                        const __m128 pv = _mm_cvtepi32_ps(_mm_cvtepu16_epi32(_mm_cvtsi64_si128((long long)p)));
                        _mm_storeu_ps(v, _mm_add_ps(_mm_loadu_ps(v), _mm_mul_ps(_mm_set1_ps(w), pv)));
                    } else {
                        for (int c = 0; c < C; c++) v[c] += product<K>(w, channel(p, c));
                    }
                    if constexpr (FILT) {
                        if (f) {
                            if constexpr (A >= 0) *cs += (Acc)channel(p, A);
                            else *cs += product<K>(w, channel(p, 0));
                        }
                        cs++;
                    }
                }
            }
        }
    }
}

// One destination pixel from its sums.
template <u32 F, class Acc, bool FILT>
inline typename Fmt<F>::Pixel finish_pixel(const Acc* U, Acc N, Acc central, u32 count)
{
    typedef typename Fmt<F>::Pixel P;
    constexpr int C = Fmt<F>::C, A = Fmt<F>::A;
    if (!count || N == 0) return 0;
    if constexpr (A < 0) {
        // One channel: truncated; below 1 is 0, above 1.0 is 1.0.
        if (FILT && central < 0) return 0;
        const Acc v = U[0] / N;
        if (!(v >= 1)) return 0;
        if (v > 0x4000) return 0x4000;
        return (P)(u32)v;
    } else {
        // Rounded half to even, saturated, negatives raised to 0; alpha at
        // most 1.0 and every colour at most the alpha.
        if (FILT && !(central > 0)) return 0;
        u32 q[C];
        for (int c = 0; c < C; c++) {
            const Acc v = U[c] / N;
            q[c] = v < 0 ? 0u : v > 32767 ? 32767u : (u32)std::nearbyint(v);
        }
        const u32 alpha = q[A] < 0x4000u ? q[A] : 0x4000u;
        u64 out = 0;
        for (int c = 0; c < C; c++) {
            const u32 v = c == A ? alpha : q[c] < alpha ? q[c] : alpha;
            out |= (u64)v << (16 * c);
        }
        return (P)out;
    }
}

// finish_pixel of four single-precision channels in one vector: the lane
// division, clamp and round to nearest even (the default rounding of the
// conversion) give the scalar result bit for bit.
inline u64 finish_color(__m128 U, float N, float central, u32 count, bool filtered)
{
    if (!count || N == 0 || (filtered && !(central > 0))) return 0;
    __m128 v = _mm_div_ps(U, _mm_set1_ps(N));
    v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(32767.0f));
    __m128i q = _mm_cvtps_epi32(v);
    const __m128i alpha = _mm_min_epi32(_mm_shuffle_epi32(q, 0xFF), _mm_set1_epi32(0x4000));
    q = _mm_min_epi32(q, alpha);
    return (u64)_mm_cvtsi128_si64(_mm_packus_epi32(q, q));
}

// The taps [t0, t1) of a destination column that the current block of
// source columns holds: all of them outside blocks; in a block, from where
// the last block stopped to the first tap whose (clamped) column lies beyond
// it. Clamped columns never decrease along the taps, so the blocks take the
// taps in their order and every sum adds its terms as without blocks.
inline void block_taps(const ResampleContext* ctx, const ResampleGeometry* g, const Taps& taps, i32 X, u32* t0, u32* t1)
{
    if (!ctx->part_on) {
        *t0 = 0;
        *t1 = taps.count;
        return;
    }
    u32 t = ctx->part_tap[X & 31];
    *t0 = t;
    while (t < taps.count && clamp32(taps.first + (i32)t, g->src_left, g->src_right_incl) < ctx->part_end) t++;
    *t1 = t;
}

template <u32 F, int K, bool FILT>
void horizontal_pass(const ResampleGeometry* g, const float* T, const ResampleSource* s, ResampleContext* ctx,
                     void* tile)
{
    typedef typename Fmt<F>::Pixel P;
    typedef typename Prec<K>::Acc Acc;
    constexpr int C = Fmt<F>::C, A = Fmt<F>::A;
    P* out = static_cast<P*>(tile);
    // Sums carried between blocks: U[C], N, central per pixel.
    const bool carry_in = ctx->part_on && !ctx->part_begin;
    const bool carry_out = ctx->part_on && !ctx->part_last;
    Acc* saved = static_cast<Acc*>(ctx->partial);
    // The taps of every destination column, the same for each row.
    Taps columns[32];
    u32 first_tap[32], end_tap[32];
    for (i32 X = s->dx0; X < s->dx1; X++) {
        columns[X & 31] = taps_of<K, FILT>(&ctx->columns, X, g->sx, g->isx, g->hx, T);
        block_taps(ctx, g, columns[X & 31], X, &first_tap[X & 31], &end_tap[X & 31]);
    }
    for (i32 y = s->dy0; y < s->dy1; y++) {
        const Acc W = (Acc)ctx->row_sums[y & 31];
        for (i32 X = s->dx0; X < s->dx1; X++) {
            const Taps& taps = columns[X & 31];
            const u32 t0 = first_tap[X & 31], t1 = end_tap[X & 31];
            Acc* keep = carry_in || carry_out ? saved + ((y & 31) * 32 + (X & 31)) * (C + 2) : nullptr;
            Acc U[C] = {}, N = 0, central = 0;
            if (carry_in) {
                for (int c = 0; c < C; c++) U[c] = keep[c];
                N = keep[C];
                central = keep[C + 1];
            }
            if constexpr (F == PF_FORMAT_COLOR16X4 && K == K_TABLE) {
                // The four channels in one vector: U + w x V per lane.
                __m128 Uv = _mm_loadu_ps(U);
                for (u32 t = t0; t < t1; t++) {
                    const i32 j = clamp32(taps.first + (i32)t, g->src_left, g->src_right_incl);
                    u8 f = 0;
                    const float w = tap_weight<K, FILT>(taps, t, &f);
                    Uv = _mm_add_ps(Uv, _mm_mul_ps(_mm_set1_ps(w), _mm_loadu_ps(column_values<Acc>(ctx, j, C, y))));
                    N += W * w;
                    if constexpr (FILT) {
                        if (f) central += *column_central<Acc>(ctx, j, y);
                    }
                }
                if (carry_out) {
                    _mm_storeu_ps(keep, Uv);
                    keep[C] = N;
                    keep[C + 1] = central;
                    continue;
                }
                out[(y & 31) * 32 + (X & 31)] = finish_color(Uv, N, central, taps.count, FILT);
                continue;
            }
            for (u32 t = t0; t < t1; t++) {
                const i32 j = clamp32(taps.first + (i32)t, g->src_left, g->src_right_incl);
                u8 f = 0;
                const Acc w = (Acc)tap_weight<K, FILT>(taps, t, &f);
                const Acc* v = column_values<Acc>(ctx, j, C, y);
                for (int c = 0; c < C; c++) U[c] += w * v[c];
                N += W * w;
                if constexpr (FILT) {
                    if (f) {
                        const Acc cv = *column_central<Acc>(ctx, j, y);
                        if constexpr (A >= 0) central += cv;
                        else central += w * cv;
                    }
                }
            }
            if (carry_out) {
                for (int c = 0; c < C; c++) keep[c] = U[c];
                keep[C] = N;
                keep[C + 1] = central;
                continue;
            }
            out[(y & 31) * 32 + (X & 31)] = finish_pixel<F, Acc, FILT>(U, N, central, taps.count);
        }
    }
    if (ctx->part_on)
        for (i32 X = s->dx0; X < s->dx1; X++) ctx->part_tap[X & 31] = end_tap[X & 31];
}

template <u32 F, int K, bool FILT>
void kernel(const ResampleGeometry* g, const float* T, const ResampleSource* s, ResampleContext* ctx, i32 a, i32 b,
            i32 e, void* tile)
{
    vertical_pass<F, K, FILT>(g, T, s, ctx, a > b ? a : b, e);
    horizontal_pass<F, K, FILT>(g, T, s, ctx, tile);
}

// Nearest: the source pixel floor((X + 0.5) x isx), floor((y + 0.5) x isy),
// clamped to the source rectangle, copied unchanged.
template <u32 F>
void nearest(const ResampleGeometry* g, const float*, const ResampleSource* s, ResampleContext*, i32, i32, i32,
             void* tile)
{
    typedef typename Fmt<F>::Pixel P;
    P* out = static_cast<P*>(tile);
    i32 sx[32];
    for (i32 X = s->dx0; X < s->dx1; X++)
        sx[X - s->dx0] = clamp32(resample_floor((X + 0.5) * g->isx), g->src_left, g->src_right_incl);
    for (i32 y = s->dy0; y < s->dy1; y++) {
        const i32 sy = clamp32(resample_floor((y + 0.5) * g->isy), g->src_top, g->src_bottom_incl);
        // The source row of one tile at a time.
        P solid[32];
        const P* row = nullptr;
        i32 row_tile = 0;
        for (i32 X = s->dx0; X < s->dx1; X++) {
            const i32 x = sx[X - s->dx0];
            if (!row || x >> 5 != row_tile) {
                row_tile = x >> 5;
                row = kept_row<P>(s->grid, sy >> 5, row_tile, sy & 31, solid);
            }
            out[(y & 31) * 32 + (X & 31)] = row[x & 31];
        }
    }
}

} // namespace

i32 resample_position(i32 o, double is) { return (i32)std::nearbyint((o + 0.5) * is * 4096.0) - 2048; }
i64 resample_ceil(double v) { return (i64)(std::trunc(v - kTwo24) + kTwo24); }
i32 resample_floor(double v) { return (i32)(std::trunc(v + kTwo24) - kTwo24); }

u32 resample_table_capacity(u32 mode, i64 h)
{
    // Taps of one output: bilinear below (2h + 12288) / 4096 + 1, filtered
    // below (2h + 4096) / 4096 + 1.
    const i64 reach = mode == RESAMPLE_BILINEAR ? 2 * (i64)h + 12288 : 2 * (i64)h + 4096;
    return (u32)(32 * (reach / 4096 + 2));
}

void resample_filter_table(u32 mode, i32* support, float* table)
{
    const double pi = 3.14159265358979323846;
    switch (mode) {
    case RESAMPLE_BICUBIC:
        // Cubic convolution with a = -0.8.
        for (int i = 0; i < 256; i++) {
            const double x = i / 64.0;
            double v = 0;
            if (x < 1) v = 1.2 * x * x * x - 2.2 * x * x + 1;
            else if (x < 2) v = -0.8 * x * x * x + 4 * x * x - 6.4 * x + 3.2;
            table[i] = (float)v;
        }
        *support = 2;
        return;
    case RESAMPLE_LANCZOS2:
    case RESAMPLE_LANCZOS3: {
        // sinc(x) sinc(x / n) within the support n.
        const int n = mode == RESAMPLE_LANCZOS2 ? 2 : 3;
        for (int i = 0; i < 256; i++) {
            const double x = i / 64.0;
            double v = 0;
            if (i == 0) v = 1;
            else if (x < n) v = (std::sin(pi * x) / (pi * x)) * (std::sin(pi * x / n) / (pi * x / n));
            table[i] = (float)v;
        }
        *support = n;
        return;
    }
    default: *support = 0; return;
    }
}

void resample_weights_bilinear(ResampleWeightTable* table, const float* filter, double s, double is, i64 h, i32 first,
                               i32 end)
{
    build_weights<false>(table, filter, s, is, h, first, end);
}

void resample_weights_filtered(ResampleWeightTable* table, const float* filter, double s, double is, i64 h, i32 first,
                               i32 end)
{
    build_weights<true>(table, filter, s, is, h, first, end);
}

const ResampleKernel resample_kernels[3 * RESAMPLE_KINDS] = {
    nearest<PF_FORMAT_COLOR16X4>,
    kernel<PF_FORMAT_COLOR16X4, K_TABLE, false>,
    kernel<PF_FORMAT_COLOR16X4, K_DIRECT, false>,
    kernel<PF_FORMAT_COLOR16X4, K_TABLE, true>,
    kernel<PF_FORMAT_COLOR16X4, K_DIRECT, true>,
    nearest<PF_FORMAT_DUAL16X2>,
    kernel<PF_FORMAT_DUAL16X2, K_TABLE, false>,
    kernel<PF_FORMAT_DUAL16X2, K_DIRECT, false>,
    kernel<PF_FORMAT_DUAL16X2, K_TABLE, true>,
    kernel<PF_FORMAT_DUAL16X2, K_DIRECT, true>,
    nearest<PF_FORMAT_MONO16>,
    kernel<PF_FORMAT_MONO16, K_MONO_BILINEAR, false>,
    kernel<PF_FORMAT_MONO16, K_MONO_BILINEAR, false>,
    kernel<PF_FORMAT_MONO16, K_TABLE, true>,
    kernel<PF_FORMAT_MONO16, K_DIRECT, true>,
};

const ResampleWeightBuilder resample_builders[3] = {nullptr, resample_weights_bilinear, resample_weights_filtered};
