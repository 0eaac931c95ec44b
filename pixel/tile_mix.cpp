// Tile kernels that combine pixels: the two composites, the masked lerp and
// the 2 x 2 reductions.
#include "pixel/tile.h"

#include "pixel/tile_simd.h"

namespace {

// Blends and shrinks tile pixels in 16-bit fixed point, where 0x4000 stands for one. The
// composites run a per-vector operator, over or atop, across a whole tile or a single pixel;
// lerp_rect mixes two tiles under a mask; downsample_2x2 averages blocks of four pixels into one.
// All are templates on the format number, and PF_MIX_DEFINE exposes them under format names.
// Sources can be tiles or plain values packed into an argument or slot, and a flag argument says
// which, so flag and value must agree.
template <int F> using Px = typename PfTraits<F>::Pixel;

// dst.c = above.c + mul(below.c, 0x4000 - above.alpha)
template <int F> inline __m128i over(__m128i below, __m128i above)
{
    // What is left for the pixel below: above alpha 0x3000 gives 0x1000, a quarter. Alpha must not
    // exceed 0x4000, or the subtraction goes negative.
    __m128i inv = _mm_sub_epi16(pfv_splat16(0x4000), pfv_alpha<F>(above));
    // The colour of above is added unscaled, so it must already be multiplied by its alpha. The
    // add wraps instead of saturating.
    return _mm_add_epi16(above, pfv_mul(below, inv));
}

// dst.c = mul(below.c, 0x4000 - above.alpha) + mul(above.c, below.alpha)
template <int F> inline __m128i atop(__m128i below, __m128i above)
{
    __m128i inv = _mm_sub_epi16(pfv_splat16(0x4000), pfv_alpha<F>(above));
    // In the alpha lane the two products sum to about below.alpha, so the result keeps the
    // coverage of below; where that is zero, above adds nothing.
    return _mm_add_epi16(pfv_mul(below, inv), pfv_mul(above, pfv_alpha<F>(below)));
}

// op is a template argument, so each composite is compiled with its operator fixed.
template <int F, __m128i (*op)(__m128i, __m128i)>
void composite(void* dst, const void* below, const void* above, u32 solid)
{
    // With solid set, all three pointers refer to one pixel each, and nothing past it is read or
    // written.
    if (solid) {
        pfv_store1<F>(dst, op(pfv_load1<F>(below), pfv_load1<F>(above)));
        return;
    }
    u8* d = static_cast<u8*>(dst);
    const u8* b = static_cast<const u8*>(below);
    const u8* a = static_cast<const u8*>(above);
    // Both inputs are loaded before the store at the same offset, so dst may be the very same tile
    // as below or above.
    for (i32 i = 0; i < 1024 * PfTraits<F>::bpp; i += 16) pfv_store(d + i, op(pfv_load(b + i), pfv_load(a + i)));
}

// Per pixel t = mul(m, opacity); per channel dst = a + (((b - a) * t) >> 14)
// with b - a a signed 16-bit difference, the product signed 32-bit and the
// shift arithmetic; the sum wraps to 16 bits.
template <int F> void lerp_rect(void* dst, const void* a, i32 w, i32 rows, i32 index, const void* b, u32 mask_kind,
                                const void* mask, u32 opacity)
{
    constexpr i32 bpp = PfTraits<F>::bpp, ppv = PfTraits<F>::ppv;
    u8* d = static_cast<u8*>(dst) + index * bpp;
    const u8* pa = static_cast<const u8*>(a) + index * bpp;
    const u8* pb = static_cast<const u8*>(b) + index * bpp;
    // Bit 0 of mask_kind says what mask is: set, a tile of 16-bit values, one per pixel; clear, a
    // constant carried in the low 16 bits of the pointer itself, which is then never dereferenced.
    const bool tiled = mask_kind & 1;
    const u16* m = tiled ? static_cast<const u16*>(mask) + index : nullptr;
    const __m128i op = pfv_splat16(opacity);
    // Computed once ahead of the loops, since a constant mask gives the same t for every pixel.
    const __m128i t_const = pfv_mul(pfv_splat16((u32)(uintptr_t)mask & 0xFFFF), op);
    // Pixels from the end of one row to the start of the next. The inner loop advances in whole
    // vectors, so w must be a multiple of ppv for this to land correctly: in format 0, w = 30
    // takes 15 steps, and skipping 2 completes 32.
    const i32 skip = 32 - w;
    for (i32 r = 0; r < rows; r++) {
        for (i32 x = 0; x < w; x += ppv) {
            __m128i t = tiled ? pfv_mul(pfv_load_spread<F>(m), op) : t_const;
            __m128i va = pfv_load(pa), vb = pfv_load(pb);
            __m128i diff = _mm_sub_epi16(vb, va);
            __m128i lo = _mm_mullo_epi16(diff, t), hi = _mm_mulhi_epi16(diff, t);
            // Rebuilds bits 14..29 of the 32-bit product from its halves. For diff = -3 and t =
            // 0x3000 the product is 0xFFFF7000: hi << 2 is 0xFFFC, lo >> 14 is 1, giving 0xFFFD,
            // or -3. So negative steps round down, here from -2.25. The shift of lo must be
            // logical, as its top bits are product bits and not a sign.
            __m128i step = _mm_or_si128(_mm_slli_epi16(hi, 2), _mm_srli_epi16(lo, 14));
            pfv_store(d, _mm_add_epi16(va, step));
            d += 16, pa += 16, pb += 16;
            if (tiled) m += ppv;
        }
        d += skip * bpp, pa += skip * bpp, pb += skip * bpp;
        if (tiled) m += skip;
    }
}

// Even and odd pixels of two consecutive vectors.
template <int F> inline void split_pairs(__m128i v0, __m128i v1, __m128i& even, __m128i& odd)
{
    if constexpr (F == 0) {
        even = _mm_unpacklo_epi64(v0, v1);
        odd = _mm_unpackhi_epi64(v0, v1);
    } else if constexpr (F == 1) {
        // The float shuffle only moves bits: 0x88 picks lanes 0 and 2 of each input, 0xDD lanes 1
        // and 3.
        even = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(v0), _mm_castsi128_ps(v1), 0x88));
        odd = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(v0), _mm_castsi128_ps(v1), 0xDD));
    } else {
        // packus saturates signed 32-bit lanes, so each pixel is first isolated in its lane by the
        // mask or the shift; the values then fit 16 bits and pack unchanged.
        const __m128i low = _mm_set1_epi32(0xFFFF);
        even = _mm_packus_epi32(_mm_and_si128(v0, low), _mm_and_si128(v1, low));
        odd = _mm_packus_epi32(_mm_srli_epi32(v0, 16), _mm_srli_epi32(v1, 16));
    }
}

// out = avg(avg(p, r), avg(q, s)) per channel, avg(a, b) = (a + b + 1) >> 1:
// p, q the pixel pair of the upper source row, r, s those of the lower.
template <int F> void downsample_2x2(void* dst, i32 dst_stride, i32 w, i32 h, const void* src, i32 src_stride)
{
    constexpr i32 bpp = PfTraits<F>::bpp, ppv = PfTraits<F>::ppv, ch = PfTraits<F>::channels;
    for (i32 y = 0; y < h; y++) {
        u8* d = static_cast<u8*>(dst) + (intptr_t)y * dst_stride * bpp;
        // Strides are in pixels, and each output row uses two source rows, so src must hold 2 * w
        // by 2 * h pixels. Widening to intptr_t comes before the multiplications.
        const u8* s0 = static_cast<const u8*>(src) + (intptr_t)2 * y * src_stride * bpp;
        const u8* s1 = s0 + (intptr_t)src_stride * bpp;
        i32 x = 0;
        for (; x + ppv <= w; x += ppv) {
            // Rows are averaged first, columns after. Each average rounds up, so the order
            // matters: a block with rows 0 0 and 1 0 gives 1 and 0, then 1, although the true mean
            // is 0.25.
            __m128i v0 = _mm_avg_epu16(pfv_load(s0 + 2 * x * bpp), pfv_load(s1 + 2 * x * bpp));
            __m128i v1 = _mm_avg_epu16(pfv_load(s0 + 2 * x * bpp + 16), pfv_load(s1 + 2 * x * bpp + 16));
            __m128i even, odd;
            split_pairs<F>(v0, v1, even, odd);
            pfv_store(d + x * bpp, _mm_avg_epu16(even, odd));
        }
        // The last w % ppv pixels follow the same order and rounding as the vectors, so a result
        // does not depend on its column.
        for (; x < w; x++) {
            const u16* p = reinterpret_cast<const u16*>(s0 + 2 * x * bpp);
            const u16* r = reinterpret_cast<const u16*>(s1 + 2 * x * bpp);
            u16* o = reinterpret_cast<u16*>(d + x * bpp);
            for (i32 c = 0; c < ch; c++) {
                u32 left = (p[c] + r[c] + 1u) >> 1, right = (p[c + ch] + r[c + ch] + 1u) >> 1;
                o[c] = (u16)((left + right + 1) >> 1);
            }
        }
    }
}

template <int F> void downsample_rect(void* dst, i32 x, i32 y, i32 w, i32 h, const void* src, i32 sx, i32 sy)
{
    constexpr i32 bpp = PfTraits<F>::bpp;
    // x and y are in target pixels, sx and sy in source pixels. With w = h = 16, x = 16, y = 0 and
    // a source position of 0, 0, a whole tile shrinks into the top right quarter.
    downsample_2x2<F>(static_cast<u8*>(dst) + (y * 32 + x) * bpp, 32, w, h,
                      static_cast<const u8*>(src) + (sy * 32 + sx) * bpp, 32);
}

} // namespace

// In the slot variant, bit 0 of state marks *slot as a tile address; otherwise it is a pixel
// value. Averaging four equal pixels returns the same pixel, so a plain fill gives the exact
// result and sx and sy go unused.
#define PF_MIX_DEFINE(fmt, F)                                                                                     \
    void pf_##fmt##_composite_over(void* dst, const void* below, const void* above, u32 solid)                    \
    {                                                                                                             \
        composite<F, over<F>>(dst, below, above, solid);                                                          \
    }                                                                                                             \
    void pf_##fmt##_lerp_rect(void* dst, const void* a, i32 w, i32 rows, i32 index, const void* b, u32 mask_kind, \
                              const void* mask, u32 opacity)                                                      \
    {                                                                                                             \
        lerp_rect<F>(dst, a, w, rows, index, b, mask_kind, mask, opacity);                                        \
    }                                                                                                             \
    void pf_##fmt##_downsample_2x2(void* dst, i32 dst_stride, i32 w, i32 h, const void* src, i32 src_stride)      \
    {                                                                                                             \
        downsample_2x2<F>(dst, dst_stride, w, h, src, src_stride);                                                \
    }                                                                                                             \
    void pf_##fmt##_downsample_rect(void* dst, i32 x, i32 y, i32 w, i32 h, const void* src, i32 sx, i32 sy)       \
    {                                                                                                             \
        downsample_rect<F>(dst, x, y, w, h, src, sx, sy);                                                         \
    }                                                                                                             \
    void pf_##fmt##_downsample_rect_from_slot(void* dst, i32 x, i32 y, i32 w, i32 h, u32 state, const u64* slot,  \
                                              i32 sx, i32 sy)                                                     \
    {                                                                                                             \
        if (state & 1) downsample_rect<F>(dst, x, y, w, h, reinterpret_cast<const void*>((uintptr_t)*slot), sx, sy); \
        else pf_##fmt##_fill_rect(dst, x, y, w, h, *slot);                                                        \
    }

PF_MIX_DEFINE(color16x4, 0)
PF_MIX_DEFINE(dual16x2, 1)
PF_MIX_DEFINE(mono16, 2)

void pf_color16x4_composite_atop(void* dst, const void* below, const void* above, u32 solid)
{
    composite<0, atop<0>>(dst, below, above, solid);
}
void pf_dual16x2_composite_atop(void* dst, const void* below, const void* above, u32 solid)
{
    composite<1, atop<1>>(dst, below, above, solid);
}
