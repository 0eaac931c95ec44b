// The row-conversion and tile-normalising slots of the three formats.
#include "pixel/convert.h"

#include <cstring>

#include "pixel/convert_simd.h"

namespace {

// Grey by luma: round-half-even((G * 0.587 + R * 0.299) + B * 0.114) in
// double, in that order; the alpha is kept and the value not limited to it.
inline u16 luma(u32 b, u32 g, u32 r)
{
    // The weights add up to 1, so the grey never exceeds the largest channel: where no colour is
    // above its alpha, the grey isn't either. Regrouping the sums could move a value lying near a
    // tie.
    double y = ((double)g * 0.587 + (double)r * 0.299) + (double)b * 0.114;
    return (u16)_mm_cvtsd_si32(_mm_set_sd(y)); // MXCSR default: nearest, ties to even
}

} // namespace

// n must not be negative: the cast would turn it into a huge size, where the loops below simply do
// nothing.
void pf_color16x4_from_color16x4(void* dst, const void* src, i32 n) { memmove(dst, src, (size_t)n * 8); }

void pf_dual16_from_color16x4(void* dst, const void* src, i32 n)
{
    const u16* s = static_cast<const u16*>(src);
    u16* d = static_cast<u16*>(dst);
    for (i32 i = 0; i < n; i++, s += 4, d += 2) {
        // All four channels are read before the shorter pixel is written, so dst may equal src.
        u16 a = s[3], v = luma(s[0], s[1], s[2]);
        d[0] = v;
        d[1] = a;
    }
}

void pf_mono16_from_color16x4(void* dst, const void* src, i32 n)
{
    const u64* s = static_cast<const u64*>(src);
    u16* d = static_cast<u16*>(dst);
    // Alpha is the top 16 bits of the pixel; the colour is dropped.
    for (i32 i = 0; i < n; i++) d[i] = (u16)(s[i] >> 48);
}

void pf_color16x4_from_bgra8(void* dst, const void* src, i32 n)
{
    const u8* s = static_cast<const u8*>(src);
    u64* d = static_cast<u64*>(dst);
    i32 i = 0;
    const __m128i zero = _mm_setzero_si128();
    // With n = 7 one step takes four pixels and the scalar loop the other three. Both use the same
    // widening formula, so a pixel's result does not depend on its position.
    for (; i + 4 <= n; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
        // Interleaving with zero makes each byte a 16-bit lane; the low half holds pixels 0 and 1.
        // Byte 255 gives 16320 + 63 + 1 = 0x4000.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), cvv_widen8(_mm_unpacklo_epi8(v, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 2), cvv_widen8(_mm_unpackhi_epi8(v, zero)));
    }
    for (; i < n; i++) {
        const u8* p = s + 4 * i;
        // The widening to u64 must come before the shifts, as 32 and 48 are too far for a u32.
        d[i] = (u64)cv_widen8(p[0]) | (u64)cv_widen8(p[1]) << 16 | (u64)cv_widen8(p[2]) << 32 |
               (u64)cv_widen8(p[3]) << 48;
    }
}

void pf_dual16x2_from_bgra8(void* dst, const void* src, i32 n)
{
    const u8* s = static_cast<const u8*>(src);
    u16* d = static_cast<u16*>(dst);
    for (i32 i = 0; i < n; i++, s += 4, d += 2) {
        // Channels are widened before weighting, so the grey is rounded on the 0..0x4000 scale:
        // pure red 255 gives 16384 * 0.299 = 4898.8, stored as 4899.
        d[0] = luma(cv_widen8(s[0]), cv_widen8(s[1]), cv_widen8(s[2]));
        d[1] = (u16)cv_widen8(s[3]);
    }
}

void pf_mono16_from_bgra8(void* dst, const void* src, i32 n)
{
    const u8* s = static_cast<const u8*>(src);
    u16* d = static_cast<u16*>(dst);
    for (i32 i = 0; i < n; i++) d[i] = (u16)cv_widen8(s[4 * i + 3]);
}

void pf_color16x4_from_dual16(void* dst, const void* src, i32 n)
{
    const u32* s = static_cast<const u32*>(src);
    u64* d = static_cast<u64*>(dst);
    for (i32 i = 0; i < n; i++) {
        u64 v = s[i] & 0xFFFF, a = s[i] >> 16;
        // Grey goes to all three colour channels: 0x40002000 becomes 0x4000200020002000.
        d[i] = v | v << 16 | v << 32 | a << 48;
    }
}

void pf_dual16x2_from_dual16(void* dst, const void* src, i32 n) { memmove(dst, src, (size_t)n * 4); }

void pf_mono16_from_dual16(void* dst, const void* src, i32 n)
{
    const u32* s = static_cast<const u32*>(src);
    u16* d = static_cast<u16*>(dst);
    for (i32 i = 0; i < n; i++) d[i] = (u16)(s[i] >> 16);
}

void pf_color16x4_from_mono16(void* dst, const void* src, i32 n)
{
    const u16* s = static_cast<const u16*>(src);
    u64* d = static_cast<u64*>(dst);
    // The value becomes alpha and the colour stays 0, which is within any alpha.
    for (i32 i = 0; i < n; i++) d[i] = (u64)s[i] << 48;
}

void pf_dual16x2_from_mono16(void* dst, const void* src, i32 n)
{
    const u16* s = static_cast<const u16*>(src);
    u32* d = static_cast<u32*>(dst);
    for (i32 i = 0; i < n; i++) d[i] = (u32)s[i] << 16;
}

void pf_mono16_from_mono16(void* dst, const void* src, i32 n) { memmove(dst, src, (size_t)n * 2); }

// A' = min((A * 32833) >> 17, 0x4000); c' = min((c * 32833) >> 17, A').
// (x * 32833) >> 17 of a 16-bit x is the high half of x * 32833, halved.
void pf_color16x4_normalize_tile(void* dst, const void* src)
{
    const __m128i k = _mm_set1_epi16((short)32833), one = _mm_set1_epi16(0x4000);
    const u8* s = static_cast<const u8*>(src);
    u8* d = static_cast<u8*>(dst);
    for (i32 i = 0; i < 8192; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        // Input 0xFFFF gives 32832, halved to 16416, which is above 0x4000; hence the limit in the
        // next step.
        __m128i scaled = _mm_srli_epi16(_mm_mulhi_epu16(v, k), 1);
        // 0xFF repeats lane 3 over the low pixel and lane 7 over the high one, so each pixel is
        // limited by its own alpha.
        __m128i a = _mm_min_epu16(_mm_shufflehi_epi16(_mm_shufflelo_epi16(scaled, 0xFF), 0xFF), one);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_min_epu16(scaled, a));
    }
}

void pf_mono16_normalize_tile(void* dst, const void* src)
{
    const __m128i one = _mm_set1_epi16(0x4000);
    const u8* s = static_cast<const u8*>(src);
    u8* d = static_cast<u8*>(dst);
    // 1024 values of two bytes. Unlike the colour tile nothing is rescaled: 0x2000 stays and
    // 0xFFFF becomes 0x4000.
    for (i32 i = 0; i < 2048; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                         _mm_min_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), one));
}

u64* pf_color16x4_palette_from_bgra8(u64* dst, const u8* src, i32 count)
{
    // With no entries dst is left as it was, not cleared.
    if (count <= 0) return dst;
    if (count > 256) count = 256;
    // The fourth source byte is ignored and each entry gets full alpha 0x4000.
    for (i32 i = 0; i < count; i++, src += 4)
        dst[i] = (u64)cv_widen8(src[0]) | (u64)cv_widen8(src[1]) << 16 | (u64)cv_widen8(src[2]) << 32 | 0x4000ull << 48;
    // Indices past the given entries read as fully transparent.
    for (i32 i = count; i < 256; i++) dst[i] = 0;
    return dst;
}
