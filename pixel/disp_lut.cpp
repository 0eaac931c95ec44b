// Display colour lookup: trilinear interpolation in the 33^3 lattice with
// rounding Q15 multiplies on 16-bit lanes (pmulhrsw):
//   rq(d, f) = (d * f + 0x4000) >> 15
#include "pixel/disp.h"

#include <smmintrin.h>

namespace {

const int LINE = 33 * 6;   // bytes to the next green line
const int PLANE = 1089 * 6; // bytes to the next blue plane

// Lane vector of one 16-bit value.
inline __m128i splat(int v) { return _mm_set1_epi16((short)v); }

inline __m128i lerp_q15(__m128i a, __m128i b, __m128i f) { return _mm_add_epi16(a, _mm_mulhrs_epi16(_mm_sub_epi16(b, a), f)); }

// Blue, green and red of 0..0x4000 through the lattice; lanes 0..2 of the result.
inline __m128i lut3d_lookup(const u8* lut, int b, int g, int r)
{
    const u8* e = lut + ((b >> 9) * 1089 + (g >> 9) * 33 + (r >> 9)) * 6;
    __m128i fb = splat((b & 0x1FF) << 6), fg = splat((g & 0x1FF) << 6), fr = splat((r & 0x1FF) << 6);
    // lanes 0..2: the entry, lanes 3..5: the next entry along red
    __m128i s = lerp_q15(_mm_loadu_si128((const __m128i*)e), _mm_loadu_si128((const __m128i*)(e + LINE)), fg);
    __m128i t = lerp_q15(_mm_loadu_si128((const __m128i*)(e + PLANE)), _mm_loadu_si128((const __m128i*)(e + PLANE + LINE)), fg);
    __m128i v = lerp_q15(s, t, fb);
    return lerp_q15(v, _mm_srli_si128(v, 6), fr);
}

// A 16-bit channel above 1.0 (0x4000) would index past the lattice; it is
// taken as 1.0, which leaves every valid value as it was.
inline int clamp_unit(int v) { return v > 0x4000 ? 0x4000 : v; }

inline int lut1d_lookup(const u16* lut, int v)
{
    const u16* e = lut + (v >> 9);
    __m128i x = _mm_loadu_si128((const __m128i*)e); // reads 16 bytes, as the lattice's slack allows
    __m128i r = lerp_q15(x, _mm_srli_si128(x, 2), splat((v & 0x1FF) << 6));
    return (u16)_mm_cvtsi128_si32(r);
}

// 8-bit values widen to 0..0x4000 (255 gives 0x4000, 128 gives 8224) and narrow
// back unchanged.
inline int widen8(int b)
{
    int w = b * 257;
    return ((w >> 1) + (w >> 15)) >> 1;
}

inline int narrow8(int v)
{
    v = (i16)v;
    if (v > 0x2000) v -= 1;
    v >>= 6;
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

} // namespace

void disp_lut3d_color16x4(u64* pixels, i32 n, const DisplayLut3d* lut)
{
    for (i32 i = 0; i < n; i++) {
        u64 p = pixels[i];
        __m128i v = lut3d_lookup((const u8*)lut, clamp_unit((int)(p & 0xFFFF)), clamp_unit((int)((p >> 16) & 0xFFFF)),
                                 clamp_unit((int)((p >> 32) & 0xFFFF)));
        u64 rgb = (u64)_mm_cvtsi128_si64(v) & 0xFFFFFFFFFFFFull;
        pixels[i] = rgb | (p & 0xFFFF000000000000ull);
    }
}

void disp_lut1d_dual16x2_to_color16x4(void* pixels, i32 n, const DisplayLut1d* lut)
{
    const u32* in = (const u32*)pixels;
    u64* out = (u64*)pixels;
    for (i32 i = n - 1; i >= 0; i--) {
        u32 p = in[i];
        u64 v = (u64)lut1d_lookup(lut, clamp_unit((int)(p & 0xFFFF)));
        out[i] = v | v << 16 | v << 32 | (u64)(p >> 16) << 48;
    }
}

void disp_lut3d_bgra8(u32* pixels, i32 n, const DisplayLut3d* lut)
{
    for (i32 i = 0; i < n; i++) {
        u32 p = pixels[i];
        __m128i v = lut3d_lookup((const u8*)lut, widen8(p & 0xFF), widen8((p >> 8) & 0xFF), widen8((p >> 16) & 0xFF));
        u32 b = (u32)narrow8(_mm_extract_epi16(v, 0)), g = (u32)narrow8(_mm_extract_epi16(v, 1)),
            r = (u32)narrow8(_mm_extract_epi16(v, 2));
        u32 a = (u32)narrow8(widen8(p >> 24));
        pixels[i] = b | g << 8 | r << 16 | a << 24;
    }
}

void disp_lut1d_grey_bgra8(u32* pixels, i32 n, const DisplayLut1d* lut)
{
    for (i32 i = 0; i < n; i++) {
        u32 p = pixels[i];
        u32 v = (u32)narrow8(lut1d_lookup(lut, widen8((p >> 16) & 0xFF)));
        u32 a = (u32)narrow8(widen8(p >> 24));
        pixels[i] = v | v << 8 | v << 16 | a << 24;
    }
}
