// Tile kernels that move pixels between the colour and grey formats.
#include "pixel/tile.h"

#include "pixel/tile_simd.h"

namespace {

// (V, A) -> (V, V, V, A), n pixels; in place is not allowed (it doubles).
void dual_to_color(u64* d, const u32* s, i32 n)
{
    i32 i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i v = pfv_load(s + i);
        __m128i lo = _mm_unpacklo_epi32(v, v), hi = _mm_unpackhi_epi32(v, v);
        pfv_store(d + i, _mm_shufflehi_epi16(_mm_shufflelo_epi16(lo, 0x40), 0x40));
        pfv_store(d + i + 2, _mm_shufflehi_epi16(_mm_shufflelo_epi16(hi, 0x40), 0x40));
    }
    for (; i < n; i++) {
        u64 v = s[i] & 0xFFFF, a = s[i] >> 16;
        d[i] = v | v << 16 | v << 32 | a << 48;
    }
}

} // namespace

// Grey form of a rectangle: colour gives (blue, alpha), one-channel (0, v).
void pf_color16x4_rect_to_dual16(void* dst, i32 x, i32 y, i32 w, i32 h, const void* src, i32 sx, i32 sy)
{
    for (i32 r = 0; r < h; r++) {
        u32* d = static_cast<u32*>(dst) + (y + r) * 32 + x;
        const u64* s = static_cast<const u64*>(src) + (sy + r) * 32 + sx;
        for (i32 i = 0; i < w; i++) d[i] = (u32)(s[i] & 0xFFFF) | (u32)(s[i] >> 48) << 16;
    }
}

void pf_mono16_rect_to_dual16(void* dst, i32 x, i32 y, i32 w, i32 h, const void* src, i32 sx, i32 sy)
{
    for (i32 r = 0; r < h; r++) {
        u32* d = static_cast<u32*>(dst) + (y + r) * 32 + x;
        const u16* s = static_cast<const u16*>(src) + (sy + r) * 32 + sx;
        for (i32 i = 0; i < w; i++) d[i] = (u32)s[i] << 16;
    }
}

void pf_color16x4_copy_rect_from_dual16(void* dst, i32, i32 w, i32 h, i32 x, i32 y, const void* src)
{
    for (i32 r = 0; r < h; r++)
        dual_to_color(static_cast<u64*>(dst) + (y + r) * 32 + x, static_cast<const u32*>(src) + (y + r) * 32 + x, w);
}

void pf_color16x4_widen_to_color16x4(void* dst, const void* src, i32 n)
{
    if (dst != src) memmove(dst, src, (size_t)n * 8);
}

void pf_dual16x2_widen_to_color16x4(void* dst, const void* src, i32 n)
{
    dual_to_color(static_cast<u64*>(dst), static_cast<const u32*>(src), n);
}

// (B, G, R, A) -> (R, A): the red channel becomes the value. Safe in place.
void pf_dual16x2_narrow_from_color16x4(void* dst, const void* src, i32 n)
{
    u32* d = static_cast<u32*>(dst);
    const u64* s = static_cast<const u64*>(src);
    i32 i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128 a = _mm_castsi128_ps(pfv_load(s + i)), b = _mm_castsi128_ps(pfv_load(s + i + 2));
        pfv_store(d + i, _mm_castps_si128(_mm_shuffle_ps(a, b, 0xDD)));
    }
    for (; i < n; i++) d[i] = (u32)(s[i] >> 32);
}

// Y = (3735 B + 19235 G + 9798 R) >> 15, g = min(Y, A) signed; out (g, g, g, A).
// Safe in place.
void pf_color16x4_to_gray(void* dst, const void* src, i32 n)
{
    u64* d = static_cast<u64*>(dst);
    const u64* s = static_cast<const u64*>(src);
    const __m128i wt = _mm_set_epi16(0, 9798, 19235, 3735, 0, 9798, 19235, 3735);
    i32 i = 0;
    for (; i + 2 <= n; i += 2) {
        __m128i v = pfv_load(s + i);
        __m128i y = _mm_srli_epi32(_mm_hadd_epi32(_mm_madd_epi16(v, wt), _mm_setzero_si128()), 15);
        // y lanes (32-bit): Y0, Y1, 0, 0 -> 16-bit lanes spread over each pixel
        __m128i y16 = _mm_shufflelo_epi16(y, 0xA0); // Y0 Y0 Y1 Y1 in the low four lanes
        y16 = _mm_unpacklo_epi32(y16, y16);          // Y0 Y0 Y0 Y0 Y1 Y1 Y1 Y1
        __m128i a = pfv_alpha<0>(v);
        __m128i g = _mm_blend_epi16(_mm_min_epi16(y16, a), v, 0x88);
        pfv_store(d + i, g);
    }
    for (; i < n; i++) {
        u64 p = s[i];
        u32 b = p & 0xFFFF, gr = p >> 16 & 0xFFFF, r = p >> 32 & 0xFFFF, a = (u32)(p >> 48);
        i32 y = (i32)((3735 * b + 19235 * gr + 9798 * r) >> 15);
        i32 g = (i16)(u16)y < (i16)(u16)a ? (i16)(u16)y : (i16)(u16)a;
        u64 gv = (u16)g;
        d[i] = gv | gv << 16 | gv << 32 | (u64)a << 48;
    }
}
