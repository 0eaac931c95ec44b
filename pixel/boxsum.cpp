// Box-sum blur kernels of the three formats; one pixel per step, widened to
// four 32-bit lanes, so adding and removing are one vector addition each.
// The colour slide slots run the 256-bit kernels of boxsum_avx2.cpp (or the
// 512-bit ones of boxsum_avx512.cpp) where the processor has them.
#include <smmintrin.h>

#include "pixel/boxsum.h"
#include "pixel/boxsum_simd.h"
#include "pixel/pixel_format.h"

namespace {

// How a window becomes a pixel: divided by the pixel count, or by its own alpha sum with or
// without the fallback colour.
enum { OUT_AVERAGE, OUT_OPAQUE, OUT_NORMALIZED };

// Reads pixel idx so that lane 3 holds what Window counts and write_average divides by, whatever
// the format.
template <int F> inline __m128i widen(const void* tile, u32 idx)
{
    if constexpr (F == PF_FORMAT_COLOR16X4) {
        // Zero extension keeps 16-bit values non-negative in the signed 32-bit lanes.
        return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(static_cast<const u64*>(tile) + idx)));
    } else if constexpr (F == PF_FORMAT_DUAL16X2) {
        __m128i va = _mm_cvtepu16_epi32(_mm_loadu_si32(static_cast<const u32*>(tile) + idx));
        // Lanes become V V V A: the grey value fills the colour lanes and alpha moves to lane 3.
        return _mm_shuffle_epi32(va, _MM_SHUFFLE(1, 0, 0, 0));
    } else {
        // The single value fills every lane, so it also serves as its own alpha in lane 3.
        return _mm_set1_epi32(static_cast<const u16*>(tile)[idx]);
    }
}

// The fallback colour widened like a pixel of the format.
template <int F> inline __m128 widen_fallback(u64 c)
{
    // From the low bits up the 64-bit colour is B, G, R, A, 16 bits each. The values are not
    // halved as the sums are; only their ratio to alpha is used, so the scale cancels.
    float b = (float)(c & 0xFFFF), g = (float)(c >> 16 & 0xFFFF), r = (float)(c >> 32 & 0xFFFF),
          a = (float)(c >> 48);
    if constexpr (F == PF_FORMAT_COLOR16X4)
        return _mm_setr_ps(b, g, r, a);
    else if constexpr (F == PF_FORMAT_DUAL16X2)
        return _mm_setr_ps(r, r, r, a);
    else
        return _mm_set1_ps(a);
}

// A window's running state in registers: lane sums of value >> 1 and the
// count of pixels whose lane 3 (alpha, or the one value) is above 0.
struct Window {
    // Halving leaves room in the signed lanes: a full value 0x4000 adds 8192, so 262143 such
    // pixels still fit below 2^31.
    __m128i sum;
    i32 count;
    // Unaligned access, so the accumulator needs no 16-byte alignment.
    void load(const BoxSumAccumulator* a)
    {
        sum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a->sum));
        count = (i32)a->count;
    }
    void store(BoxSumAccumulator* a) const
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a->sum), sum);
        a->count = (u32)count;
    }
    void add(__m128i x)
    {
        // Each pixel is halved before it is added, not the total afterwards, so that remove can
        // take away exactly the same amount. An alpha of 1 adds 0 here but is still counted below,
        // so the alpha sum can be 0 while count is not.
        sum = _mm_add_epi32(sum, _mm_srli_epi32(x, 1));
        count += _mm_extract_epi32(x, 3) > 0;
    }
    void remove(__m128i x)
    {
        // Must mirror add, including the shift. The pixel has to have been added earlier with the
        // same value, or the sum and count drift for the rest of the slide.
        sum = _mm_sub_epi32(sum, _mm_srli_epi32(x, 1));
        count -= _mm_extract_epi32(x, 3) > 0;
    }
};

template <int F, int OUT> inline void write_average(const Window& w, __m128 fallback, void* dst, u32 idx)
{
    __m128i o = _mm_setzero_si128();
    // With no pixel of alpha above 0 the output is all zero, even in the opaque form, and the
    // division by count is never reached.
    if (w.count != 0) {
        const __m128 lim = _mm_set1_ps(8192.0f);
        __m128 s = _mm_cvtepi32_ps(w.sum);
        __m128 q;
        if constexpr (OUT == OUT_AVERAGE) {
            // Divides by the pixels with alpha above 0, not by the window size. Alphas 0x4000 and
            // 0x2000 sum to 8192 + 4096 = 12288; over 2 that is 6144, written below as 12289.
            q = _mm_min_ps(_mm_div_ps(s, _mm_set1_ps((float)w.count)), lim);
        } else if constexpr (OUT == OUT_OPAQUE) {
            // Where the window's alpha sum is 0 the fallback colour gives the hue;
            // its alpha is raised to 1 so a transparent fallback cannot divide by 0.
            __m128 v = _mm_extract_epi32(w.sum, 3) > 0 ? s : fallback;
            // Lane 3 broadcast as the common divisor.
            __m128 va = _mm_max_ps(_mm_shuffle_ps(v, v, 0xFF), _mm_set1_ps(1.0f));
            // Dividing by alpha scales the colour up to full coverage. Sums of 3000 for a colour
            // and 6000 for alpha give 0.5 * 8192 = 4096 and 8192, the half-scale form of 1.0.
            q = _mm_min_ps(_mm_mul_ps(_mm_div_ps(v, va), lim), lim);
        } else {
            // The alpha sum can be 0 here, when the counted alphas were all 1 and halved to 0; the
            // floor of 1 prevents 0 / 0.
            __m128 sa = _mm_max_ps(_mm_shuffle_ps(s, s, 0xFF), _mm_set1_ps(1.0f));
            q = _mm_min_ps(_mm_mul_ps(_mm_div_ps(s, sa), lim), lim);
        }
        // round to even, saturate to 16 bits, mark: 2r + 1, kept valid
        __m128i r = _mm_cvtepi16_epi32(_mm_packs_epi32(_mm_cvtps_epi32(q), _mm_setzero_si128()));
        // Doubling undoes the halving of the sums. The added 1 makes a lane of 0 come out as 1, so
        // a window with counted pixels differs from the all-zero output of an empty one.
        o = _mm_add_epi32(_mm_slli_epi32(r, 1), _mm_set1_epi32(1));
        // A full 8192 has become 16385 and is brought back to 0x4000.
        o = _mm_min_epi32(_mm_max_epi32(o, _mm_setzero_si128()), _mm_set1_epi32(0x4000));
        // No colour lane may exceed alpha. This comes after the range clamp so that the limit in
        // lane 3 is already final.
        o = _mm_min_epi32(o, _mm_shuffle_epi32(o, 0xFF));
    }
    // Reverses the layout of widen: the grey format shifts lanes 2 and 3 down to store V and A,
    // and the one-channel format keeps lane 3.
    if constexpr (F == PF_FORMAT_COLOR16X4)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(static_cast<u64*>(dst) + idx), _mm_packus_epi32(o, o));
    else if constexpr (F == PF_FORMAT_DUAL16X2)
        _mm_storeu_si32(static_cast<u32*>(dst) + idx, _mm_packus_epi32(_mm_srli_si128(o, 8), o));
    else
        static_cast<u16*>(dst)[idx] = (u16)_mm_extract_epi32(o, 3);
}

// Fills windows before a slide, without output. With COLUMNS each x has its own accumulator and
// collects the pixels of that column; otherwise each y has one and collects its row. The unnamed
// pointer is ignored.
template <int F, bool COLUMNS>
void boxsum_add(u8 add, const void*, u32 width, u32 rows, u32 start, BoxSumAccumulator* acc, const void* tile)
{
    // With add 0 neither the tile nor the accumulators are touched.
    if (!add)
        return;
    for (u32 y = 0; y < rows; y++)
        for (u32 x = 0; x < width; x++) {
            // Accumulators are numbered from the region's first column or row, not from the
            // tile's.
            BoxSumAccumulator* a = &acc[COLUMNS ? x : y];
            Window w;
            w.load(a);
            // Tile rows are 32 pixels apart, so a start of 33 means row 1, column 1.
            w.add(widen<F>(tile, start + y * 32 + x));
            w.store(a);
        }
}

// Column kernels step through 32 independent windows; row kernels keep one
// row's window in registers along the row.
template <int F, int OUT, bool COLUMNS>
void boxsum_slide(u8 add, u8 remove, u32 width, u32 rows, u32 start, BoxSumAccumulator* acc, const void* incoming,
                  const void* outgoing, u64 fallback, void* dst)
{
    // Converted once per call; only the opaque form reads it.
    const __m128 fb = widen_fallback<F>(fallback);
    for (u32 y = 0; y < rows; y++) {
        Window w;
        // Along a row each pixel continues the window of the one before it, so the state is loaded
        // once.
        if (!COLUMNS)
            w.load(&acc[y]);
        for (u32 x = 0; x < width; x++) {
            // One index serves incoming, outgoing and dst; any shift between them has to be in the
            // pointers passed in.
            const u32 idx = start + y * 32 + x;
            // Neighbouring x belong to different windows, so the state is swapped at every pixel.
            if (COLUMNS)
                w.load(&acc[x]);
            // The order add, write, remove matters: the accumulator arrives one pixel short. For a
            // window of three it holds p0 and p1, takes in p2, writes the average of all three,
            // then drops p0 and leaves p1 and p2 for the next step.
            if (add)
                w.add(widen<F>(incoming, idx));
            write_average<F, OUT>(w, fb, dst, idx);
            // Read after dst has been written at the same index, so dst must not be the outgoing
            // tile.
            if (remove)
                w.remove(widen<F>(outgoing, idx));
            if (COLUMNS)
                w.store(&acc[x]);
        }
        // Saved so that a later call can carry the row on from where this one stopped.
        if (!COLUMNS)
            w.store(&acc[y]);
    }
}

} // namespace

// Parameter list of every slide function; BOXSUM_SLIDE_PASS must name the same parameters in the
// same order.
#define BOXSUM_SLIDE_ARGS                                                                                       \
    u8 add, u8 remove, u32 width, u32 rows, u32 start, BoxSumAccumulator *acc, const void *incoming,             \
        const void *outgoing, u64 fallback, void *dst
#define BOXSUM_SLIDE_PASS add, remove, width, rows, start, acc, incoming, outgoing, fallback, dst
// Defines the eight functions of one format: two that add and six that slide. It always uses the
// templates above, with no choice of processor kernel.
#define BOXSUM_DEFINE(fmt, F)                                                                                   \
    void pf_##fmt##_boxsum_columns_add(u8 add, const void* unused, u32 width, u32 rows, u32 start,                \
                                       BoxSumAccumulator* acc, const void* tile)                                 \
    {                                                                                                           \
        boxsum_add<F, true>(add, unused, width, rows, start, acc, tile);                                         \
    }                                                                                                           \
    void pf_##fmt##_boxsum_rows_add(u8 add, const void* unused, u32 width, u32 rows, u32 start,                   \
                                    BoxSumAccumulator* acc, const void* tile)                                    \
    {                                                                                                           \
        boxsum_add<F, false>(add, unused, width, rows, start, acc, tile);                                        \
    }                                                                                                           \
    void pf_##fmt##_boxsum_columns_average(BOXSUM_SLIDE_ARGS)                                                    \
    {                                                                                                           \
        boxsum_slide<F, OUT_AVERAGE, true>(BOXSUM_SLIDE_PASS);                                                   \
    }                                                                                                           \
    void pf_##fmt##_boxsum_columns_average_opaque(BOXSUM_SLIDE_ARGS)                                             \
    {                                                                                                           \
        boxsum_slide<F, OUT_OPAQUE, true>(BOXSUM_SLIDE_PASS);                                                    \
    }                                                                                                           \
    void pf_##fmt##_boxsum_columns_average_normalized(BOXSUM_SLIDE_ARGS)                                         \
    {                                                                                                           \
        boxsum_slide<F, OUT_NORMALIZED, true>(BOXSUM_SLIDE_PASS);                                                \
    }                                                                                                           \
    void pf_##fmt##_boxsum_rows_average(BOXSUM_SLIDE_ARGS) { boxsum_slide<F, OUT_AVERAGE, false>(BOXSUM_SLIDE_PASS); } \
    void pf_##fmt##_boxsum_rows_average_opaque(BOXSUM_SLIDE_ARGS)                                                \
    {                                                                                                           \
        boxsum_slide<F, OUT_OPAQUE, false>(BOXSUM_SLIDE_PASS);                                                   \
    }                                                                                                           \
    void pf_##fmt##_boxsum_rows_average_normalized(BOXSUM_SLIDE_ARGS)                                            \
    {                                                                                                           \
        boxsum_slide<F, OUT_NORMALIZED, false>(BOXSUM_SLIDE_PASS);                                               \
    }

// Colour: the same slots, taking the 256-bit kernels where they can run.
#define BOXSUM_DEFINE_COLOUR_SLIDE(name, k, OUT, COLUMNS)                                                      \
    void pf_color16x4_boxsum_##name(BOXSUM_SLIDE_ARGS)                                                         \
    {                                                                                                           \
        if (boxsum_wide512_usable())                                                                            \
            boxsum_color16x4_wide512[k](BOXSUM_SLIDE_PASS);                                                     \
        else if (boxsum_wide_usable())                                                                          \
            boxsum_color16x4_wide[k](BOXSUM_SLIDE_PASS);                                                        \
        else                                                                                                    \
            boxsum_slide<PF_FORMAT_COLOR16X4, OUT, COLUMNS>(BOXSUM_SLIDE_PASS);                                 \
    }
// The two colour add functions are written out because BOXSUM_DEFINE would also define the colour
// slide functions, which need the run-time choice.
void pf_color16x4_boxsum_columns_add(u8 add, const void* unused, u32 width, u32 rows, u32 start, BoxSumAccumulator* acc,
                                     const void* tile)
{
    boxsum_add<PF_FORMAT_COLOR16X4, true>(add, unused, width, rows, start, acc, tile);
}
void pf_color16x4_boxsum_rows_add(u8 add, const void* unused, u32 width, u32 rows, u32 start, BoxSumAccumulator* acc,
                                  const void* tile)
{
    boxsum_add<PF_FORMAT_COLOR16X4, false>(add, unused, width, rows, start, acc, tile);
}
// The number is the slot in the wide tables: columns 0 to 2, rows 3 to 5, each as average, opaque,
// normalized. boxsum_color16x4_narrow below keeps the same order.
BOXSUM_DEFINE_COLOUR_SLIDE(columns_average, 0, OUT_AVERAGE, true)
BOXSUM_DEFINE_COLOUR_SLIDE(columns_average_opaque, 1, OUT_OPAQUE, true)
BOXSUM_DEFINE_COLOUR_SLIDE(columns_average_normalized, 2, OUT_NORMALIZED, true)
BOXSUM_DEFINE_COLOUR_SLIDE(rows_average, 3, OUT_AVERAGE, false)
BOXSUM_DEFINE_COLOUR_SLIDE(rows_average_opaque, 4, OUT_OPAQUE, false)
BOXSUM_DEFINE_COLOUR_SLIDE(rows_average_normalized, 5, OUT_NORMALIZED, false)

const BoxSumSlide boxsum_color16x4_narrow[6] = {
    boxsum_slide<PF_FORMAT_COLOR16X4, OUT_AVERAGE, true>,     boxsum_slide<PF_FORMAT_COLOR16X4, OUT_OPAQUE, true>,
    boxsum_slide<PF_FORMAT_COLOR16X4, OUT_NORMALIZED, true>,  boxsum_slide<PF_FORMAT_COLOR16X4, OUT_AVERAGE, false>,
    boxsum_slide<PF_FORMAT_COLOR16X4, OUT_OPAQUE, false>,     boxsum_slide<PF_FORMAT_COLOR16X4, OUT_NORMALIZED, false>};
BOXSUM_DEFINE(dual16x2, PF_FORMAT_DUAL16X2)
BOXSUM_DEFINE(mono16, PF_FORMAT_MONO16)
