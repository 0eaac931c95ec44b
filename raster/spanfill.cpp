/*
 * Composites a square unit of pixels from signed area and cover cells. In each row the cells and
 * the incoming carry become per-pixel coverage, which scales the premultiplied colour before it is
 * blended over the destination two pixels at a time. The carries are updated in place, so
 * neighbouring units must be filled from left to right with the same array. The result tells
 * whether a row still carries anything into the next unit.
 */
#include "raster/spanfill.h"

#include <smmintrin.h>

namespace {

constexpr u32 full_coverage = 0x4000;
constexpr int table_size = 1024;

// Coverage of a signed area value: |v| >> 6 through the transfer table.
inline u32 coverage_of(i32 v, const u16* table)
{
    if (v == 0) return 0;
    // Negating as unsigned gives the magnitude even of the lowest i32. After the shift, 65536 and
    // above reach index 1024 and count as full.
    u32 m = v < 0 ? 0u - (u32)v : (u32)v;
    m >>= 6;
    return m >= (u32)table_size ? full_coverage : table[m];
}

// A row's coverage per pixel; returns false for a row left untouched.
bool row_coverage(u16 g[span_unit], i32* carry, u32 flag_word, const AreaCoverCell* cells, u32 unit_flags,
                  const u16* table)
{
    i32 c = *carry;
    if ((unit_flags & span_unit_has_cells) && flag_word) {
        for (int j = 0; j < span_unit; j++) {
            i32 v = c;
            if (flag_word >> j & 1) {
                // A cell's area counts for its own pixel only, while its cover carries on to the
                // pixels after it. Unsigned sums wrap where signed overflow would be undefined.
                v = (i32)((u32)c + (u32)cells[j].area);
                c = (i32)((u32)c + (u32)cells[j].cover);
            }
            g[j] = (u16)coverage_of(v, table);
        }
        *carry = c;
        return true;
    }
    // Without cells the carry is constant along the row, so one lookup serves every pixel.
    if (c == 0) return false;
    u16 gc = (u16)coverage_of(c, table);
    for (int j = 0; j < span_unit; j++) g[j] = gc;
    return true;
}

// Each byte k becomes k15 = ((k·257)·(opacity·128)) >> 16, so 255 at
// opacity 256 is 32767.
inline __m128i prepare_colour(u32 colour, __m128i opacity128)
{
    __m128i c = _mm_cvtepu8_epi16(_mm_set1_epi32((int)colour));  // both pixels' lanes
    return _mm_mulhi_epu16(_mm_mullo_epi16(c, _mm_set1_epi16(257)), opacity128);
}

// Two pixels, eight 16-bit lanes: with g the coverage and d a destination byte,
//   s = ((2g·k15) >> 16)·2,  inv = 0x7FFF - s_alpha,
//   out = (s + ((((d·257) >> 1)·inv) >> 16)·2) >> 7, saturated to 255.
inline void blend_two(u32* dst, __m128i k15, u16 g0, u16 g1)
{
    // Coverage 0x4000 doubles to 0x8000, which keeps s at or below 32766; larger table values
    // could push s_alpha past 0x7FFF and make inv wrap.
    __m128i g2 = _mm_set_epi16((short)(2 * g1), (short)(2 * g1), (short)(2 * g1), (short)(2 * g1), (short)(2 * g0),
                               (short)(2 * g0), (short)(2 * g0), (short)(2 * g0));
    __m128i s = _mm_slli_epi16(_mm_mulhi_epu16(g2, k15), 1);
    __m128i sa = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
    __m128i inv = _mm_sub_epi16(_mm_set1_epi16(0x7FFF), sa);
    __m128i d = _mm_cvtepu8_epi16(_mm_loadl_epi64((const __m128i*)dst));
    d = _mm_srli_epi16(_mm_mullo_epi16(d, _mm_set1_epi16(257)), 1);
    __m128i kept = _mm_slli_epi16(_mm_mulhi_epu16(d, inv), 1);
    // s and kept are at most 32766 each, so their sum fits an unsigned lane, and the pack then
    // limits it to 255.
    __m128i sum = _mm_srli_epi16(_mm_add_epi16(s, kept), 7);
    _mm_storel_epi64((__m128i*)dst, _mm_packus_epi16(sum, sum));
}

template <bool per_pixel>
int fill_unit(u32* dst, i32* carries, const u32* flags, const AreaCoverCell* cells, u32 colour, const u32* colours,
              u32 opacity, u32 unit_flags, i32 stride, const u16* table)
{
    // 256 · 128 = 32768 still fits an unsigned lane, but 512 would wrap to 0.
    if (opacity > 256) opacity = 256;
    __m128i opacity128 = _mm_set1_epi16((short)(u16)(opacity * 128));
    __m128i k15 = per_pixel ? _mm_setzero_si128() : prepare_colour(colour, opacity128);
    int carry_out = 0;
    for (int i = 0; i < span_unit; i++, dst += stride, cells += span_unit) {
        u16 g[span_unit];
        // A skipped row has a zero carry, so it cannot affect carry_out.
        if (!row_coverage(g, &carries[i], flags[i], cells, unit_flags, table)) continue;
        if (carries[i] != 0) carry_out = 1;
        for (int j = 0; j < span_unit; j += 2) {
            if (per_pixel) {
                const u32* c = colours + i * span_unit + j;
                __m128i lo = prepare_colour(c[0], opacity128), hi = prepare_colour(c[1], opacity128);
                // Each prepared colour fills both halves, so joining the low halves lines c[0] up
                // with g[j] and c[1] with g[j + 1].
                k15 = _mm_unpacklo_epi64(lo, hi);
            }
            blend_two(dst + j, k15, g[j], g[j + 1]);
        }
    }
    return carry_out;
}

} // namespace

int span_fill_unit(u32* dst, i32 carries[span_unit], const u32 flags[span_unit],
                   const AreaCoverCell cells[span_unit * span_unit], u32 colour, u32 opacity, u32 unit_flags,
                   i32 stride, const u16* table)
{
    return fill_unit<false>(dst, carries, flags, cells, colour, nullptr, opacity, unit_flags, stride, table);
}

int span_fill_unit_colours(u32* dst, i32 carries[span_unit], const u32 flags[span_unit],
                           const AreaCoverCell cells[span_unit * span_unit], const u32* colours, u32 opacity,
                           u32 unit_flags, i32 stride, const u16* table)
{
    return fill_unit<true>(dst, carries, flags, cells, 0, colours, opacity, unit_flags, stride, table);
}
