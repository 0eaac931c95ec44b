// Mask derivation and threshold extraction of the three pixel formats.
#include "pixel/mask.h"

#include <cstring>

#include "pixel/maskpaint_lanes.h"

using namespace lanes;

namespace {

// (a * b) >> 14 in 16 bits.
inline u16 mulsh(u32 a, u32 b) { return (u16)((a * b) >> 14); }
// Lane form of mulsh(). The product is split over two halves: the low half gives bits 14 and 15,
// the high half moved up by two gives the rest, and what passes 16 bits drops out as in the scalar
// cast. With a = b = 0x4000 the low half is 0 and the high half 0x1000, which yields 0x4000.
inline __m128i mulsh8(__m128i a, __m128i b)
{
    return _mm_or_si128(_mm_srli_epi16(_mm_mullo_epi16(a, b), 14), _mm_slli_epi16(_mm_mulhi_epu16(a, b), 2));
}

// Copies exactly the pixel's own bytes, so the last pixel of a block is read without running past
// its end; the unused upper channels come out as zero.
template <int NCH> inline u64 load_px(const void* p)
{
    u64 v = 0;
    std::memcpy(&v, p, NCH * 2);
    return v;
}
// One pixel, then zero bytes up to 8.
inline void store_slot(void* p, u64 v) { std::memcpy(p, &v, 8); }

// Alpha is the highest channel. With one channel the shift is zero, so the value itself serves as
// the alpha.
template <int NCH> inline u16 alpha_of(u64 px) { return (u16)(px >> (16 * (NCH - 1))); }

// Source pixel i of a tile slot: the block's pixel, or the solid pixel.
template <int NCH> struct SlotPixels {
    // Set when bit 0 of the state is on, in which case the slot's word is the address of the
    // pixels. Null means that the word is the pixel value itself.
    const u16* block;
    // Meaningful while block is null. For a block it holds the low bits of the address, so callers
    // test block before using it.
    u64 solid;
    SlotPixels(u32 state, const u64* slot)
        : block((state & 1) ? (const u16*)(uintptr_t)*slot : nullptr),
          solid(NCH == 4 ? *slot : NCH == 2 ? (u32)*slot : (u16)*slot)
    {
    }
    // The index counts pixels in rows of 32, that is y * 32 + x. A solid slot gives the same pixel
    // whatever the index.
    u64 at(int i) const { return block ? load_px<NCH>(block + i * NCH) : solid; }
};

// luma_to_transparency: colour (0, 0, 0, A - Y) with Y = (3735 B + 19235 G +
// 9798 R) >> 15; grey (0, A - V); both saturating at 0. One channel: a copy.
template <int NCH> u64 luma_px(u64 p)
{
    if constexpr (NCH == 1) return p;
    const u32 a = alpha_of<NCH>(p);
    u32 y;
    // The three weights add up to 32768, so a grey of 16384 in each channel gives Y = 16384
    // exactly, and the sum fits 32 bits even for channels of 65535.
    if constexpr (NCH == 4) {
        const u32 b = (u16)p, g = (u16)(p >> 16), r = (u16)(p >> 32);
        y = (3735 * b + 19235 * g + 9798 * r) >> 15;
    } else {
        y = (u16)p;
    }
    // Opaque white (A and Y both 16384) becomes 0 and opaque black keeps 16384. Without the
    // comparison a luma above the alpha would wrap to a huge unsigned value.
    const u64 na = a > y ? a - y : 0;
    return na << (16 * (NCH - 1));
}

// Each pixel is loaded before the same position is written, so a tile may be converted in place. A
// single pixel goes through store_slot(), which writes 8 bytes whatever the channel count, so its
// destination needs that room.
template <int NCH> void luma_to_transparency(void* dst, const void* src, u32 single)
{
    if (single) {
        store_slot(dst, luma_px<NCH>(load_px<NCH>(src)));
        return;
    }
    if (NCH == 1 && dst == src) return;
    u16* d = (u16*)dst;
    const u16* s = (const u16*)src;
    for (int i = 0; i < 1024; i++) {
        u64 v = luma_px<NCH>(load_px<NCH>(s + i * NCH));
        std::memcpy(d + i * NCH, &v, NCH * 2);
    }
}

// part = (P m) >> 14 per channel; out = part; tile = P - part.
template <int NCH> void cut_by_mask(void* tile, void* out, u32 mask_state, const u64* mask_slot, u32 single)
{
    // For a single pixel the state is passed as 0, so the mask word is taken as a value even if
    // mask_state has bit 0 set.
    const SlotPixels<1> m(single ? 0 : mask_state, mask_slot);
    if (!single) {
        // Pixels per 16-byte vector: 2, 4 or 8. A tile of 1024 pixels then takes 128 * NCH
        // vectors, and the mask, with one value per pixel, advances P values for each of them. The
        // aligned loads and stores require tile and out to lie on 16-byte boundaries.
        constexpr int P = 8 / NCH;
        __m128i* t = (__m128i*)tile;
        __m128i* o = (__m128i*)out;
        const __m128i solid = _mm_set1_epi16((short)m.solid);
        for (int v = 0; v < 128 * NCH; v++) {
            __m128i mv = m.block ? pfv_load_spread<lane_fmt<NCH>>(m.block + v * P) : solid;
            __m128i pv = _mm_load_si128(t + v);
            __m128i part = mulsh8(pv, mv);
            _mm_store_si128(o + v, part);
            // The remainder comes from a subtraction, not from a second multiply by 0x4000 - m, so
            // the two parts add up to the original exactly. With P = 101 and m = 8192 the part is
            // 50 and the tile keeps 51.
            _mm_store_si128(t + v, _mm_sub_epi16(pv, part));
        }
        return;
    }
    // One pixel each, the mask the slot's solid value.
    u16 pt[4] = {}, po[4] = {};
    std::memcpy(pt, tile, NCH * 2);
    for (int c = 0; c < NCH; c++) {
        po[c] = mulsh(pt[c], (u16)m.solid);
        pt[c] = (u16)(pt[c] - po[c]);
    }
    // The channels beyond NCH are written as zero, since store_slot() fills the whole 8-byte slot.
    store_slot(tile, load_px<NCH>(pt));
    store_slot(out, load_px<NCH>(po));
}

// a' = min((a 32834) >> 15, 0x4000) combined into the mask value m.
inline u16 combine(u16 m, u16 a, u32 op)
{
    // The factor is slightly above one, so that nearly opaque alphas reach the full mask: 16352
    // already gives 16384, while values below 497 stay as they are. Larger results are capped on
    // the next line.
    u32 ap = ((u32)a * 32834) >> 15;
    if (ap > 0x4000) ap = 0x4000;
    // Both operations move m towards a target t by the fraction ap / 0x4000: adding heads for
    // 0x4000, subtracting for 0. With m = 8192 and ap = 8192, adding gives 12288 and subtracting
    // 4096.
    if (op == MASK_OP_ADD || op == MASK_OP_SUBTRACT) {
        const i32 t = op == MASK_OP_ADD ? 0x4000 : 0;
        const i32 p = (i32)(i16)(u16)(t - m) * (i32)ap;
        u16 q = (u16)(p >> 14);
        // A positive step too small to survive the shift still counts as one, so repeated adding
        // can reach 0x4000 (m = 16383, ap = 1 gives 16384). Negative products need no such help,
        // because the arithmetic shift rounds them down to at least -1.
        if (q == 0 && p != 0) q = 1;
        return (u16)(m + q);
    }
    if (op == MASK_OP_INTERSECT) return mulsh(m, ap);
    // Any other operation replaces the mask by the adjusted alpha and ignores the old value.
    return (u16)ap;
}

// combine() on 8 mask values.
inline __m128i combine8(__m128i m, __m128i a, u32 op)
{
    const __m128i z = _mm_setzero_si128();
    __m128i lo = _mm_mullo_epi16(a, _mm_set1_epi16((short)32834)), hi = _mm_mulhi_epu16(a, _mm_set1_epi16((short)32834));
    // Bits 15 to 30 of the 32-bit product, the lane form of the shift by 15 in combine().
    __m128i ap = _mm_or_si128(_mm_slli_epi16(hi, 1), _mm_srli_epi16(lo, 15));
    // For alphas from 65405 up, the top bit of hi is set and the shift left above loses it. The
    // signed comparison finds those lanes and fills them with ones, so that the minimum yields
    // 0x4000 instead of a small wrapped value.
    ap = _mm_min_epu16(_mm_or_si128(ap, _mm_cmpgt_epi16(z, hi)), _mm_set1_epi16(0x4000));
    if (op == MASK_OP_ADD || op == MASK_OP_SUBTRACT) {
        const __m128i diff = _mm_sub_epi16(_mm_set1_epi16(op == MASK_OP_ADD ? 0x4000 : 0), m);
        // The high half needs the signed multiply, since the difference is negative when
        // subtracting; the low half is the same for either sign.
        __m128i plo = _mm_mullo_epi16(diff, ap), phi = _mm_mulhi_epi16(diff, ap);
        __m128i q = _mm_or_si128(_mm_srli_epi16(plo, 14), _mm_slli_epi16(phi, 2));
        // 0 < p < 2^14 steps by one.
        __m128i small = _mm_andnot_si128(_mm_cmpeq_epi16(plo, z), _mm_cmpeq_epi16(q, z));
        // A lane of small is all ones, that is -1, so subtracting it adds the extra one. Testing
        // plo alone is enough there: with q zero, a nonzero product can only show in its low bits.
        return _mm_add_epi16(m, _mm_sub_epi16(q, small));
    }
    if (op == MASK_OP_INTERSECT) return mulsh8(m, ap);
    return ap;
}

// Updates the mask in place, eight values a step, so the mask must be 16-byte aligned. In the
// single case it reads one 16-bit value but writes back a full 8-byte slot, and the source word is
// taken as a pixel whatever src_state says.
template <int NCH> void mask_from_alpha(void* mask, u32 src_state, const u64* src_slot, u32 op, u32 single)
{
    const SlotPixels<NCH> s(single ? 0 : src_state, src_slot);
    if (single) {
        store_slot(mask, combine(*(const u16*)mask, alpha_of<NCH>(s.solid), op));
        return;
    }
    __m128i* m = (__m128i*)mask;
    const __m128i solid_a = _mm_set1_epi16((short)alpha_of<NCH>(s.solid));
    for (int v = 0; v < 128; v++)
        _mm_store_si128(m + v, combine8(_mm_load_si128(m + v), s.block ? alphas8<NCH>(s.block + v * 8 * NCH) : solid_a, op));
}

// destination = (source m) >> 14, or (source (0x4000 - m)) >> 14.
template <int NCH, bool Inverse> void* apply_mask(void* dst, const void* src, u32 mask_state, const void* mask, u32 single)
{
    // The mask argument has two meanings: with bit 0 of the state set it points to a block of
    // values, otherwise the pointer's low 16 bits are the value.
    const u16* mb = (mask_state & 1) ? (const u16*)mask : nullptr;
    const u16 mv = (u16)(uintptr_t)mask;
    const u16* s = (const u16*)src;
    if (single) {
        u16 px[4] = {};
        // Unlike cut_by_mask(), a single pixel here still honours a mask block and takes its first
        // value.
        u32 m = mb ? mb[0] : mv;
        if (Inverse) m = (u16)(0x4000 - m);
        for (int c = 0; c < NCH; c++) px[c] = mulsh(s[c], m);
        store_slot(dst, load_px<NCH>(px));
        return dst;
    }
    constexpr int P = 8 / NCH;
    __m128i* d = (__m128i*)dst;
    const __m128i k4000 = _mm_set1_epi16(0x4000), solid = _mm_set1_epi16((short)mv);
    for (int v = 0; v < 128 * NCH; v++) {
        __m128i m = mb ? pfv_load_spread<lane_fmt<NCH>>(mb + v * P) : solid;
        // The complement within 0..0x4000: a mask of 0x1000 keeps three quarters of the source.
        if (Inverse) m = _mm_sub_epi16(k4000, m);
        _mm_store_si128(d + v, mulsh8(_mm_load_si128((const __m128i*)s + v), m));
    }
    return dst;
}

// ---------------------------------------------------------------------------
// Threshold extraction

template <int NCH, class F> void per_pixel_rows(u8* plane, i32 stride, i32 width, i32 rows, const SlotPixels<NCH>& s, F f)
{
    // Tile rows are 32 pixels apart whatever the width, while the plane has its own stride, so
    // width must not exceed 32.
    for (i32 y = 0; y < rows; y++)
        for (i32 x = 0; x < width; x++) plane[(ptrdiff_t)y * stride + x] = f(s.at(y * 32 + x));
}

// Rows of bytes from the alphas of a tile, eight a step: f maps eight
// alphas to eight 16-bit results 0..255. A solid source gives one byte.
template <int NCH, class F>
void alpha_rows(u8* plane, i32 stride, i32 width, i32 rows, const SlotPixels<NCH>& s, F f)
{
    // f sees the same alpha in each lane, so one call and its lowest lane stand for the whole
    // rectangle.
    if (!s.block) {
        const u8 v = (u8)_mm_extract_epi16(f(_mm_set1_epi16((short)alpha_of<NCH>(s.solid))), 0);
        for (i32 y = 0; y < rows; y++) std::memset(plane + (ptrdiff_t)y * stride, v, (size_t)width);
        return;
    }
    for (i32 y = 0; y < rows; y++) {
        u8* row = plane + (ptrdiff_t)y * stride;
        for (i32 x = 0; x < width; x += 8) {
            // Eight alphas are read even for a partial last group. With a width of at most 32 that
            // stays inside the tile's row, because the columns advance by eight from 0.
            __m128i b = _mm_packus_epi16(f(alphas8<NCH>(s.block + (y * 32 + x) * NCH)), _mm_setzero_si128());
            if (width - x >= 8) {
                _mm_storel_epi64((__m128i*)(row + x), b);
            } else {
                // The tail goes through a buffer so that nothing beyond the width is written: a
                // width of 13 stores 8 bytes directly and copies 5.
                u8 tmp[16];
                _mm_storeu_si128((__m128i*)tmp, b);
                std::memcpy(row + x, tmp, (size_t)(width - x));
            }
        }
    }
}

// The 8-bit form of eight values: ((v + 32) * 1020) >> 16, signed, 0..255.
inline __m128i mask8_vec(__m128i v)
{
    // 16384 gives 255, 8192 gives 127, and 33 is the first value to give 1. Lanes are signed, so
    // inputs with the top bit set, or pushed there by the 32, come out negative and are clamped to
    // 0.
    __m128i b = _mm_mulhi_epi16(_mm_add_epi16(v, _mm_set1_epi16(32)), _mm_set1_epi16(1020));
    return _mm_min_epi16(_mm_max_epi16(b, _mm_setzero_si128()), _mm_set1_epi16(255));
}

// Bytes greater than T = max(level, tolerance) (signed 16-bit) are kept.
template <int NCH>
void mask8_threshold(u8* plane, i32 stride, i32 width, i32 rows, u32 state, const u64* slot, u32 reference, i32 tol)
{
    // With several channels the level is the top byte of the reference; with one channel it is the
    // low 16 bits.
    const i16 level = NCH == 1 ? (i16)(u16)reference : (i16)(reference >> 24);
    // The comparison is strict: with a level of 100 and a tolerance of 20, a byte of 100 becomes 0
    // and 101 stays 101.
    const __m128i t = _mm_set1_epi16(level > (i16)tol ? level : (i16)tol);
    alpha_rows<NCH>(plane, stride, width, rows, SlotPixels<NCH>(state, slot), [&](__m128i a) {
        const __m128i b = mask8_vec(a);
        return _mm_and_si128(b, _mm_cmpgt_epi16(b, t));
    });
}

template <int NCH> void mask8_alpha(u8* plane, i32 stride, i32 width, i32 rows, u32 state, const u64* slot)
{
    alpha_rows<NCH>(plane, stride, width, rows, SlotPixels<NCH>(state, slot), mask8_vec);
}

// Gives 0xFF where the alpha is exactly 0. The test uses the 16-bit alpha, not its 8-bit form, so
// an alpha of 32, which mask8_alpha() turns into 0, does not count as clear.
template <int NCH> void mask8_clear(u8* plane, i32 stride, i32 width, i32 rows, u32 state, const u64* slot)
{
    alpha_rows<NCH>(plane, stride, width, rows, SlotPixels<NCH>(state, slot), [](__m128i a) {
        return _mm_and_si128(_mm_cmpeq_epi16(a, _mm_setzero_si128()), _mm_set1_epi16(0xFF));
    });
}

// 0xFF where a channel's 8-bit value differs from the reference byte by more
// than the tolerance: colour B, G, R, A against bytes 0-3; grey V, A against
// bytes 0, 1; one channel V against byte 0.
template <int NCH>
void mask8_distance(u8* plane, i32 stride, i32 width, i32 rows, u32 state, const u64* slot, u32 reference, i32 tol)
{
    per_pixel_rows<NCH>(plane, stride, width, rows, SlotPixels<NCH>(state, slot), [&](u64 p) -> u8 {
        for (int c = 0; c < NCH; c++) {
            const i32 d = (i32)mask8_of((u16)(p >> (16 * c))) - (i32)((reference >> (8 * c)) & 0xFF);
            // One channel out of range is enough. A value of 190 against a reference of 200 passes
            // with a tolerance of 10 and gives 0xFF with 9.
            if ((i16)(d < 0 ? -d : d) > (i16)tol) return 0xFF;
        }
        return 0;
    });
}

// Each given row's word is ORed with the equality bits of its 32 pixels and
// the bits from width to 31; the rows from rows to 31 become all ones.
template <int NCH>
void bits_equal_colour(void*, u32* bits, i32 width, i32 rows, u32 state, const u64* slot, u32 colour)
{
    const SlotPixels<NCH> s(state, slot);
    // The test for 32 avoids a shift by the full word width, which is undefined. A width of 20
    // sets bits 20 to 31.
    const u32 pad = width >= 32 ? 0 : ~0u << width;
    auto equal = [&](u64 p) {
        for (int c = 0; c < NCH; c++)
            if (mask8_of((u16)(p >> (16 * c))) != ((colour >> (8 * c)) & 0xFF)) return false;
        return true;
    };
    for (i32 y = 0; y < 32; y++) {
        // Row words are 32 bytes apart, not 4; the bytes between them are left alone.
        u32* w = (u32*)((u8*)bits + y * 32);
        if (y >= rows) {
            *w = ~0u;
            continue;
        }
        u32 eq = 0;
        // Bit x stands for column x, lowest bit first. Columns past the width are read too, but
        // pad sets their bits anyway.
        for (int x = 0; x < 32; x++) eq |= (u32)equal(s.at(y * 32 + x)) << x;
        *w |= eq | pad;
    }
}

// 8-bit alpha of the rectangle, the last column repeated to the right and the
// last row repeated down to a full 32 x 32 block.
template <int NCH> void mask8_block(u8* block, u32 state, i32 width, i32 rows, const u64* slot)
{
    const SlotPixels<NCH> s(state, slot);
    for (i32 y = 0; y < 32; y++) {
        u8* row = block + y * 32;
        if (y >= rows) {
            // Copies the row just finished, so the last real row carries on down the block. This
            // needs rows to be at least 1, as row 0 has none above it.
            std::memcpy(row, row - 32, 32);
            continue;
        }
        // The columns run upwards, so row[width - 1] is already filled when the repeats read it;
        // width must therefore be at least 1. With a width of 3, columns 3 to 31 take the value of
        // column 2.
        for (i32 x = 0; x < 32; x++) row[x] = x < width ? mask8_of(alpha_of<NCH>(s.at(y * 32 + x))) : row[width - 1];
    }
}

} // namespace

// The templates have internal linkage; these wrappers give them external names, one set per pixel
// format, with the channel count fixed at compile time.
#define MASK_DEFINE(fmt, nch)                                                                                       \
    void pf_##fmt##_luma_to_transparency(void* d, const void* s, u32 single) { luma_to_transparency<nch>(d, s, single); } \
    void pf_##fmt##_cut_by_mask(void* t, void* o, u32 ms, const u64* m, u32 single) { cut_by_mask<nch>(t, o, ms, m, single); } \
    void pf_##fmt##_mask_from_alpha(void* m, u32 ss, const u64* s, u32 op, u32 single)                              \
    {                                                                                                               \
        mask_from_alpha<nch>(m, ss, s, op, single);                                                                 \
    }                                                                                                               \
    void* pf_##fmt##_apply_mask(void* d, const void* s, u32 ms, const void* m, u32 single)                          \
    {                                                                                                               \
        return apply_mask<nch, false>(d, s, ms, m, single);                                                         \
    }                                                                                                               \
    void* pf_##fmt##_apply_inverse_mask(void* d, const void* s, u32 ms, const void* m, u32 single)                  \
    {                                                                                                               \
        return apply_mask<nch, true>(d, s, ms, m, single);                                                          \
    }                                                                                                               \
    void pf_##fmt##_mask8_threshold(u8* p, i32 st, i32 w, i32 r, u32 s, const u64* sl, u32 ref, i32 tol)            \
    {                                                                                                               \
        mask8_threshold<nch>(p, st, w, r, s, sl, ref, tol);                                                         \
    }                                                                                                               \
    void pf_##fmt##_mask8_alpha(u8* p, i32 st, i32 w, i32 r, u32 s, const u64* sl) { mask8_alpha<nch>(p, st, w, r, s, sl); } \
    void pf_##fmt##_mask8_clear(u8* p, i32 st, i32 w, i32 r, u32 s, const u64* sl) { mask8_clear<nch>(p, st, w, r, s, sl); } \
    void pf_##fmt##_mask8_distance(u8* p, i32 st, i32 w, i32 r, u32 s, const u64* sl, u32 ref, i32 tol)             \
    {                                                                                                               \
        mask8_distance<nch>(p, st, w, r, s, sl, ref, tol);                                                          \
    }                                                                                                               \
    void pf_##fmt##_bits_equal_colour(void* u, u32* b, i32 w, i32 r, u32 s, const u64* sl, u32 c)                   \
    {                                                                                                               \
        bits_equal_colour<nch>(u, b, w, r, s, sl, c);                                                               \
    }                                                                                                               \
    void pf_##fmt##_mask8_block(u8* b, u32 s, i32 w, i32 r, const u64* sl) { mask8_block<nch>(b, s, w, r, sl); }

// The second argument must match the pixel size of the format, since it sets the bytes per pixel:
// 8, 4 and 2 here, for tiles of 8192, 4096 and 2048 bytes.
MASK_DEFINE(color16x4, 4)
MASK_DEFINE(dual16x2, 2)
MASK_DEFINE(mono16, 1)

void pf_mono16_binarize_tile(void* dst, const void* src)
{
    u16* d = (u16*)dst;
    const u16* s = (const u16*)src;
    // The comparison is signed, so values from 0x8000 up count as negative and become 0, like zero
    // itself.
    for (int i = 0; i < 1024; i++) d[i] = (i16)s[i] > 0 ? 0x4000 : 0;
}

void pf_mono16_invert_tile(void* dst, const void* src)
{
    u16* d = (u16*)dst;
    const u16* s = (const u16*)src;
    // The subtraction wraps at 16 bits, so inverting twice restores any value, even one above
    // 0x4000.
    for (int i = 0; i < 1024; i++) d[i] = (u16)(0x4000 - s[i]);
}

void pf_mono16_invert_rect(const Rect* rect, void* block)
{
    u16* b = (u16*)block;
    // The low five bits give the position inside the tile, for negative coordinates too (-5 gives
    // 27). The extent comes from the rectangle itself, which must lie within one tile or the
    // indices run on into the next row; an empty one changes nothing.
    const i32 x0 = rect->left & 31, y0 = rect->top & 31;
    const i32 w = rect->right - rect->left, h = rect->bottom - rect->top;
    for (i32 y = y0; y < y0 + h; y++)
        for (i32 x = x0; x < x0 + w; x++) b[y * 32 + x] = (u16)(0x4000 - b[y * 32 + x]);
}

void pf_mono16_mul_rect(const Rect* rect, void* block, u32 state, u64 mask_word)
{
    u16* b = (u16*)block;
    // As in SlotPixels, bit 0 of the state decides whether the word is an address or the mask
    // value.
    const u16* mb = (state & 1) ? (const u16*)(uintptr_t)mask_word : nullptr;
    const u16 mv = (u16)mask_word;
    const i32 x0 = rect->left & 31, y0 = rect->top & 31;
    // The columns are widened to whole groups of eight, so pixels beside the rectangle are
    // multiplied as well: left 5 and width 6 cover columns 0 to 15. The rows are not widened.
    const i32 xs = x0 & ~7, xe = (x0 + (rect->right - rect->left) + 7) & ~7;
    for (i32 y = y0; y < y0 + (rect->bottom - rect->top); y++)
        for (i32 x = xs; x < xe; x++) {
            // Block and mask share one layout, so a single index serves both. A mask value of
            // 0x4000 leaves the pixel unchanged.
            const int i = y * 32 + x;
            b[i] = mulsh(b[i], mb ? mb[i] : mv);
        }
}
