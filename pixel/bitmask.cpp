// Bit-mask writers of the three pixel formats and the one-channel mask row
// converters.
#include "pixel/bitmask.h"

#include <smmintrin.h>

#include <cstring>

#include "pixel/pixel_format.h"

namespace {

// Set bits of a word. The build targets SSE4.1, which does not imply the
// POPCNT instruction, so the compiler's builtin is a library call; this is
// a few inline operations.
inline u32 bits_set(u32 v)
{
    // Turns each 2-bit field into its own count: binary 11 becomes 3 - 1 = 2 and binary 10 becomes
    // 2 - 1 = 1. For v = 0xFF this gives 0xAA.
    v = v - ((v >> 1) & 0x55555555u);
    // Adds neighbouring counts into 4-bit fields of at most 4; 0xAA becomes 0x44.
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    // A byte's count is at most 8 and fits in four bits, so masking after the addition loses
    // nothing: 0x44 becomes 0x08. The multiplication adds the four bytes up in the top byte, which
    // the shift extracts.
    return (((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
}

// A pixel as four 16-bit words: colour (B, G, R, A), grey (V, V, V, A), one
// channel (0, 0, 0, V).
struct Expanded {
    u16 w[4];
};

// Alpha, or the single channel, lands in word 3 for each format, so the threshold test and the
// averaging need not know the channel count.
template <int NCH> inline Expanded expand(const u16* p)
{
    if constexpr (NCH == 4) return Expanded{{p[0], p[1], p[2], p[3]}};
    if constexpr (NCH == 2) return Expanded{{p[0], p[0], p[0], p[1]}};
    return Expanded{{0, 0, 0, p[0]}};
}

// The written pixel from the expanded form, every word marked with bit 0.
template <int NCH> inline void store_marked(u16* p, const Expanded& e)
{
    // The mark keeps a written pixel distinct from an uncovered one: a source value of 0 is stored
    // as 1, while uncovered pixels are cleared to 0. The statistics use the unmarked words.
    if constexpr (NCH == 4)
        for (int c = 0; c < 4; c++) p[c] = (u16)(e.w[c] | 1);
    else if constexpr (NCH == 2)
        p[0] = (u16)(e.w[2] | 1), p[1] = (u16)(e.w[3] | 1);
    else
        p[0] = (u16)(e.w[3] | 1);
}

// Replaces the whole pixel, not just its alpha. With a threshold of 0, alpha 0 is replaced and
// alpha 1 kept; a negative threshold replaces nothing, because word 3 is unsigned. fill must not
// be null.
inline Expanded substitute(const Expanded& e, const CoverageFill* fill)
{
    if ((i32)e.w[3] > fill->threshold) return e;
    Expanded s;
    std::memcpy(s.w, &fill->substitute, 8);
    return s;
}

// Local statistics, added to the record once at the end.
struct Tally {
    // 32 bits suffice for a tile of 32 x 32 pixels with 64 samples each: 65536 samples of 65535
    // make 4294901760, just below the limit.
    u32 count = 0;
    u32 sum[4] = {0, 0, 0, 0};
    void add(const Expanded& e, u32 times)
    {
        for (int c = 0; c < 4; c++) sum[c] += e.w[c] * times;
    }
};

template <int NCH, int K>
void coverage_write(u32 mode, u32 source_flags, i32 width, i32 rows, i32 x, i32 y, u32 sub_flags,
                    const u64* reference_slot, void* dst, const u32* bit_rows, const void* value_or_sub, i32 sample_w,
                    i32 sample_h, i32 first_col, i32 first_row, const CoverageFill* fill, CoverageStats* stats)
{
    const bool per_pixel = (source_flags & COVERAGE_SOURCE_REFERENCE) && !(source_flags & 2);
    // The slot holds the tile's address as an integer. It is read only for per-pixel colour, so
    // the pointer may be null otherwise.
    const u16* ref = per_pixel ? (const u16*)(uintptr_t)*reference_slot : nullptr;
    // value_or_sub has two meanings: without per-pixel colour it points to a pixel, with it and K
    // > 1 to a slot holding the sub-sample tile's address. With per-pixel colour and K = 1 it is
    // not read.
    const u16* sub = per_pixel && K > 1 ? (const u16*)(uintptr_t)*(const u64*)value_or_sub : nullptr;
    Expanded single = {};
    if (!per_pixel) single = substitute(expand<NCH>((const u16*)value_or_sub), fill);
    // With the averaging flag and no coverage bits, every pixel counts as
    // covered by all its samples: a k x k box reduction of the sub-samples.
    const bool averaging = K > 1 && (sub_flags & COVERAGE_SUB_AVERAGE);
    const bool all_bits = averaging && !(mode & COVERAGE_MODE_BITS);
    const bool use_bits = (mode & COVERAGE_MODE_BITS) || all_bits;
    // Averaging raises the mark beyond reach, so that even fully covered pixels go through the
    // mean. For K = 4 the mark is 17, while coverage ends at 16.
    const u32 full_mark = K * K + (averaging ? 1 : 0);
    u16* d = (u16*)dst;
    Tally t;

    for (i32 j = 0; j < rows; j++) {
        for (i32 i = 0; i < width; i++) {
            u16* out = d ? d + ((y + j) * 32 + (x + i)) * NCH : nullptr;
            auto source = [&] { return per_pixel ? substitute(expand<NCH>(ref + ((y + j) * 32 + (x + i)) * NCH), fill) : single; };
            auto write_zero = [&] {
                if (out) std::memset(out, 0, NCH * 2);
            };
            if (!use_bits) {
                if (mode & COVERAGE_MODE_FULL) {
                    const Expanded e = source();
                    if (out) store_marked<NCH>(out, e);
                    // Each pixel weighs K * K samples in the sums, but the count is taken from
                    // sample_w * sample_h after the loops. The two agree only if that product
                    // equals width * rows * K * K.
                    if (per_pixel) t.add(e, K * K);
                } else {
                    write_zero();
                }
                continue;
            }
            // Coverage: the pixel's k x k samples of the bit mask.
            const i32 c0 = first_col + K * i, r0 = first_row + K * j;
            u32 cov = 0;
            if (all_bits) {
                cov = K * K;
            } else {
                // Selects K columns, with bit 0 as column 0: K = 4 and c0 = 8 give 0xF00. The
                // columns must end at or before 32, since a row is one 32-bit word.
                const u32 col_mask = (K == 32 ? ~0u : ((1u << K) - 1)) << c0;
                for (int v = 0; v < K; v++) cov += bits_set(bit_rows[r0 + v] & col_mask);
            }
            if (cov == 0) {
                write_zero();
                continue;
            }
            // A single value is stored at full strength however few samples are covered; partial
            // coverage shows only in the statistics. With 3 of 16 samples set, the count grows by
            // 3 and the sums by three times the pixel.
            if (!per_pixel) {
                if (out) store_marked<NCH>(out, single);
                t.count += cov;
                t.add(single, cov);
                continue;
            }
            // For K = 1 any covered pixel ends here, so the mean below never runs with the null
            // sub pointer.
            if (cov >= full_mark) {
                const Expanded e = source();
                if (out) store_marked<NCH>(out, e);
                t.count += K * K;
                t.add(e, K * K);
                continue;
            }
            // Partly covered: the mean of the covered sub-samples, rounded to
            // nearest even in single precision.
            u32 s[4] = {0, 0, 0, 0};
            for (int v = 0; v < K; v++)
                for (int u = 0; u < K; u++) {
                    // Without coverage bits the mask is not touched, so bit_rows may be null in
                    // that case. The sub-sample tile is addressed with the same row and column as
                    // the mask, and each sample passes the threshold test before it is summed.
                    if (!all_bits && !((bit_rows[r0 + v] >> (c0 + u)) & 1)) continue;
                    const Expanded e = substitute(expand<NCH>(sub + ((r0 + v) * 32 + (c0 + u)) * NCH), fill);
                    for (int c = 0; c < 4; c++) s[c] += e.w[c];
                }
            Expanded mean;
            for (int c = 0; c < 4; c++) {
                // Ties go to the even number: a sum of 5 over 2 samples gives 2, and 7 over 2
                // gives 4.
                int v = _mm_cvtss_si32(_mm_set_ss((float)s[c] / (float)cov));
                mean.w[c] = (u16)(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
            }
            if (out) store_marked<NCH>(out, mean);
            t.count += cov;
            // The exact sums are recorded rather than the rounded mean, so rounding does not build
            // up in the statistics.
            for (int c = 0; c < 4; c++) t.sum[c] += s[c];
        }
    }
    if (!use_bits && (mode & COVERAGE_MODE_FULL)) {
        const u32 n = (u32)(sample_w * sample_h);
        t.count += n;
        if (!per_pixel) t.add(single, n);
    }
    for (int c = 0; c < 4; c++) {
        stats->count[c] += t.count;
        stats->sum[c] += (u64)t.sum[c];
    }
}

inline u8 narrow16(u16 m)
{
    // 0x4000 gives 16416 * 1020 >> 16 = 255. The sum is cut to 16 bits and read as signed, so
    // inputs from 0x7FE0 upward come out as 0, not 255.
    const i32 v = ((i32)(i16)(u16)(m + 32) * 1020) >> 16;
    return (u8)(v < 0 ? 0 : v > 255 ? 255 : v);
}

} // namespace

// k is pasted into the function name and kk is the template argument, so both must describe the
// same sample grid. The names must match those declared in the header.
#define BITMASK_DEFINE(fmt, nch, k, kk)                                                                                 \
    void pf_##fmt##_coverage_write_##k(u32 mode, u32 sf, i32 w, i32 rows, i32 x, i32 y, u32 subf, const u64* ref,     \
                                       void* dst, const u32* bits, const void* vs, i32 sw, i32 sh, i32 fc, i32 fr,    \
                                       const CoverageFill* fill, CoverageStats* stats)                               \
    {                                                                                                                 \
        coverage_write<nch, kk>(mode, sf, w, rows, x, y, subf, ref, dst, bits, vs, sw, sh, fc, fr, fill, stats);      \
    }
#define BITMASK_DEFINE_ALL(fmt, nch)                                                                                   \
    BITMASK_DEFINE(fmt, nch, 1x1, 1) BITMASK_DEFINE(fmt, nch, 2x2, 2) BITMASK_DEFINE(fmt, nch, 4x4, 4)                 \
    BITMASK_DEFINE(fmt, nch, 8x8, 8)

BITMASK_DEFINE_ALL(color16x4, 4)
BITMASK_DEFINE_ALL(dual16x2, 2)
BITMASK_DEFINE_ALL(mono16, 1)

void pxconv_u8_to_mono16_rows(u16* dst, const u8* src, i32 width, i32 rows, i32 dst_stride, i32 src_stride)
{
    for (i32 y = 0; y < rows; y++)
        for (i32 x = 0; x < width; x++)
            dst[(ptrdiff_t)y * dst_stride + x] = (u16)pf_widen8(src[(ptrdiff_t)y * src_stride + x]);
}

void pxconv_u8_to_mono16_rows_inverted(u16* dst, const u8* src, i32 width, i32 rows, i32 dst_stride,
                                       i32 src_stride)
{
    for (i32 y = 0; y < rows; y++)
        for (i32 x = 0; x < width; x++)
            dst[(ptrdiff_t)y * dst_stride + x] = (u16)pf_widen8(255u - src[(ptrdiff_t)y * src_stride + x]);
}

void pxconv_mono16_to_u8_rows(u8* dst, const u16* src, i32 width, i32 rows, i32 src_stride, i32 dst_stride)
{
    for (i32 y = 0; y < rows; y++)
        for (i32 x = 0; x < width; x++) dst[(ptrdiff_t)y * dst_stride + x] = narrow16(src[(ptrdiff_t)y * src_stride + x]);
}

void pxconv_mono16_to_u8_rows_inverted(u8* dst, const u16* src, i32 width, i32 rows, i32 src_stride,
                                       i32 dst_stride)
{
    for (i32 y = 0; y < rows; y++)
        for (i32 x = 0; x < width; x++)
            dst[(ptrdiff_t)y * dst_stride + x] = (u8)(255 - narrow16(src[(ptrdiff_t)y * src_stride + x]));
}

void pf_mono16_erase_rect(void* dst, const void* src, i32 width, i32 rows, i32 first_index, u32 c)
{
    // The same index offsets both tiles, so the source pixel always lies at the destination's
    // position.
    u16* d = (u16*)dst + first_index;
    const u16* s = (const u16*)src + first_index;
    for (i32 y = 0; y < rows; y++, d += 32, s += 32)
        for (i32 x = 0; x < width; x++) {
            const u16 t = (u16)(((u32)s[x] * c) >> 14);
            // t = 0 leaves the value unchanged and t = 0x4000 clears it. With s = 0x2000, c =
            // 0x4000 and d = 0x3000, t is 0x2000 and the result 0x1800. t must not exceed 0x4000,
            // or the subtraction wraps.
            d[x] = (u16)(((u32)d[x] * (u16)(0x4000 - t)) >> 14);
        }
}
