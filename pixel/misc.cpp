// Conversions, tint, detail plane, flag propagation and 8-bit morphology.
#include "pixel/misc.h"

#include "pixel/convert.h"

#include <cstring>

#include <smmintrin.h>

namespace {

inline int sat16(int v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : v; }

inline u32 chan(u64 p, int c) { return (u32)(p >> (16 * c)) & 0xFFFF; }

} // namespace

// ((v + 32) * 1020) >> 16 as a signed 16 x 16 high product: 0x4000 gives 255,
// and a byte widened by (b << 6) + (b >> 2) + ((b + 1) >> 8) comes back.
u8 pxconv_narrow(u32 v)
{
    int x = ((int)(i16)(u16)(v + 32) * 1020) >> 16;
    return (u8)(x < 0 ? 0 : x > 255 ? 255 : x);
}

namespace {

// Four pixels narrowed at once: the high half of the signed 16 x 16 product
// is the scalar's ">> 16", and the unsigned saturating pack its clamp. Each
// pixel comes out as the bytes of its four channels, alpha on top.
inline __m128i narrow4(const u64* p)
{
    const __m128i k32 = _mm_set1_epi16(32), k1020 = _mm_set1_epi16(1020);
    const __m128i a = _mm_loadu_si128((const __m128i*)p), b = _mm_loadu_si128((const __m128i*)(p + 2));
    return _mm_packus_epi16(_mm_mulhi_epi16(_mm_add_epi16(a, k32), k1020),
                            _mm_mulhi_epi16(_mm_add_epi16(b, k32), k1020));
}

inline u32 narrow1(u64 p) { return pxconv_narrow(chan(p, 0)) | (u32)pxconv_narrow(chan(p, 1)) << 8 | (u32)pxconv_narrow(chan(p, 2)) << 16; }

// The rows of a composed tile (32 pixels a row) into 8-bit pixels: four(d,
// narrowed) stores four pixels from their narrowed channel bytes, one(p, d)
// gives the pixel written over d at the end of a row.
template <typename Four, typename One>
inline void tile_rows_to_bgra8(u32* dst, const u64* tile, i32 width, i32 rows, i32 stride, Four four, One one)
{
    for (i32 y = 0; y < rows; y++) {
        const u64* s = tile + y * 32;
        u32* d = dst + (size_t)y * stride;
        i32 x = 0;
        for (; x + 4 <= width; x += 4) four(d + x, narrow4(s + x));
        for (; x < width; x++) d[x] = one(s[x], d[x]);
    }
}

} // namespace

void pxconv_color16x4_to_bgra8(u32* dst, const u64* tile, i32 width, i32 rows, i32 stride)
{
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    tile_rows_to_bgra8(
        dst, tile, width, rows, stride,
        [&](u32* d, __m128i n) { _mm_storeu_si128((__m128i*)d, _mm_and_si128(n, colour)); },
        [](u64 p, u32) { return narrow1(p); });
}

void pxconv_color16x4_to_bgra8_keep4(u32* dst, const u64* tile, i32 width, i32 rows, i32 stride)
{
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF), top = _mm_set1_epi32((int)0xFF000000u);
    tile_rows_to_bgra8(
        dst, tile, width, rows, stride,
        [&](u32* d, __m128i n) {
            const __m128i kept = _mm_and_si128(_mm_loadu_si128((const __m128i*)d), top);
            _mm_storeu_si128((__m128i*)d, _mm_or_si128(kept, _mm_and_si128(n, colour)));
        },
        [](u64 p, u32 d) { return (d & 0xFF000000u) | narrow1(p); });
}

// Un-premultiplied, as the image export writes it (exact round-half-even
// quotient, the same bytes on every processor).
void pxconv_color16x4_to_bgra8_straight(u32* dst, const u64* tile, i32 width, i32 rows, i32 stride)
{
    img_color16x4_to_bgra8_straight(tile, (u8*)dst, width, rows, 32, stride * 4);
}

// Over white: each colour byte n + 255 - n(alpha), saturated.
void pxconv_color16x4_to_bgra8_white(u32* dst, const u64* tile, i32 width, i32 rows, i32 stride)
{
    // 255 - alpha byte of each pixel under its three colour bytes, 0 under
    // the alpha byte itself.
    const __m128i spread = _mm_setr_epi8(3, 3, 3, -1, 7, 7, 7, -1, 11, 11, 11, -1, 15, 15, 15, -1);
    const __m128i ones = _mm_set1_epi8(-1);
    tile_rows_to_bgra8(
        dst, tile, width, rows, stride,
        [&](u32* d, __m128i n) {
            _mm_storeu_si128((__m128i*)d, _mm_adds_epu8(n, _mm_shuffle_epi8(_mm_xor_si128(n, ones), spread)));
        },
        [](u64 p, u32) {
            const u32 na = pxconv_narrow(chan(p, 3));
            u32 out = na << 24;
            for (int c = 0; c < 3; c++) {
                const u32 v = pxconv_narrow(chan(p, c)) + 255 - na;
                out |= (v > 255 ? 255 : v) << (8 * c);
            }
            return out;
        });
}

// t = (2m * T) >> 16 with T opaque blue or violet; p = t + ((2p * 2(0x4000 - t.alpha)) >> 16).
void tile_tint_marked(u64* tile, const u16* mask)
{
    for (int i = 0; i < 1024; i++) {
        u32 m = mask[i];
        if (m == 0) continue;
        const u32 T[4] = {0x4000, 0, (m & 0x4000) ? 0u : 0x2000u, 0x4000};
        u32 t[4];
        for (int c = 0; c < 4; c++) t[c] = (2 * m * T[c]) >> 16;
        u32 keep = 2 * (0x4000 - t[3]);
        u64 p = tile[i], out = 0;
        for (int c = 0; c < 4; c++) out |= (u64)((t[c] + ((2 * chan(p, c) * keep) >> 16)) & 0xFFFF) << (16 * c);
        tile[i] = out;
    }
}

void img_bgra8_to_word16(u16* tile, const u8* src, i32 width, i32 rows)
{
    for (i32 y = 0; y < rows; y++)
        for (i32 x = 0; x < width * 4; x++) tile[y * 128 + x] = (u16)(src[y * 1024 + x] << 8);
}

void img_word16_to_bgra8(u8* dst, const u16* tile, i32 width, i32 rows)
{
    for (i32 y = 0; y < rows; y++)
        for (i32 x = 0; x < width * 4; x++) dst[y * 1024 + x] = (u8)(tile[y * 128 + x] >> 8);
}

namespace {

// Division by n, truncated towards zero as the integer division gives it, by
// a multiply and a shift (Granlund and Montgomery: m = 2^(32+l) / n + 1 with
// 2^l >= n), exact for every magnitude below 2^31, where the division was
// most of the box filter's time. Checked against the division for every n
// to 63 over every sum within 2^22 and at both ends of the 32-bit range.
struct ExactDivisor {
    u64 m;
    i32 s;
    explicit ExactDivisor(i32 n)
    {
        i32 l = 0;
        while ((1u << l) < (u32)n) l++;
        s = 32 + l;
        m = (u64(1) << s) / (u64)n + 1;
    }
    i32 operator()(i32 x) const
    {
        return x >= 0 ? (i32)(((u64)x * m) >> s) : -(i32)(((u64)(-(i64)x) * m) >> s);
    }
};

} // namespace

// Box sums divide exactly by 2r + 1 (truncated): the same detail plane on every
// processor.
void plane_highpass_box(i32 src_width, i32 x_offset, i32 out_width, i32 out_rows, i32 radius, const i16* src, i16* tmp,
                        i16* out)
{
    const i32 n = 2 * radius + 1;
    const ExactDivisor by_n(n);
    for (i32 c = 0; c < src_width; c++) {
        i32 sum = 0;
        for (i32 i = 0; i < n - 1; i++) sum += src[i * src_width + c];
        for (i32 k = 0; k < out_rows; k++) {
            sum += src[(k + n - 1) * src_width + c];
            tmp[k * src_width + c] = (i16)sat16(by_n(sum));
            sum -= src[k * src_width + c];
        }
    }
    for (i32 k = 0; k < out_rows; k++) {
        const i16* t = tmp + k * src_width + x_offset - radius;
        i32 sum = 0;
        for (i32 i = 0; i < n - 1; i++) sum += t[i];
        for (i32 j = 0; j < out_width; j++) {
            sum += t[j + n - 1];
            int blur = sat16(by_n(sum));
            sum -= t[j];
            int s = src[(radius + k) * src_width + x_offset + j];
            int v = sat16(8 * sat16(sat16(s - blur) - 32));
            out[k * 32 + j] = (i16)(v < 0 ? 0 : v);
        }
    }
}

void level_flags_propagate(u8* coarse, u8* const* fine_rows, i32 first, i32 end, u8 carry_mask)
{
    if (end <= first) return;
    for (i32 g = first >> 3; g <= (end - 1) >> 3; g++) {
        u8* f0 = fine_rows[0] + g * 16;
        u8* f1 = fine_rows[1] + g * 16;
        u8 t[16];
        u8 any = 0;
        for (int i = 0; i < 16; i++) any |= t[i] = f0[i] | f1[i];
        if (!(any & 0x20)) continue;
        for (int i = 0; i < 16; i++) {
            f0[i] &= (u8)~0x20;
            f1[i] &= (u8)~0x20;
        }
        for (int j = 0; j < 8; j++) {
            u8 u = t[2 * j] | t[2 * j + 1];
            coarse[g * 8 + j] |= (u8)((u & carry_mask) | ((u & 0x20) ? 0x40 : 0));
        }
    }
}

u32 flags16_find(const u8* flags, i32 position, u8 test_mask)
{
    const u8* p = flags + (position & ~15);
    u32 r = 0;
    for (int k = 0; k < 16; k++)
        if (p[k] & test_mask) r |= 1u << k;
    return r;
}

namespace {

struct Max8 { static u8 pick(u8 a, u8 b) { return a > b ? a : b; } };
struct Min8 { static u8 pick(u8 a, u8 b) { return a < b ? a : b; } };

// The pixel and its four neighbours of the padded source.
template <class Op> void morph8_plus(u8* result, const u8* padded)
{
    for (int y = 0; y < 32; y++) {
        const u8* s = padded + y * 64 + 16;
        for (int x = 0; x < 32; x++)
            result[y * 32 + x] = Op::pick(Op::pick(Op::pick(s[x], s[x - 1]), Op::pick(s[x + 1], s[x - 64])), s[x + 64]);
    }
}

template <class Op> void morph8_four(const u8* a, const u8* b, const u8* c, const u8* d, u8* result)
{
    for (int i = 0; i < 1024; i++) result[i] = Op::pick(Op::pick(a[i], b[i]), Op::pick(c[i], d[i]));
}

template <class Op> void morph8_two(u8* a, const u8* b)
{
    for (int i = 0; i < 1024; i++) a[i] = Op::pick(a[i], b[i]);
}

} // namespace

void morph8_dilate_plus(u8* result, const u8* padded) { morph8_plus<Max8>(result, padded); }
void morph8_erode_plus(u8* result, const u8* padded) { morph8_plus<Min8>(result, padded); }
void morph8_max4(const u8* a, const u8* b, const u8* c, const u8* d, u8* result) { morph8_four<Max8>(a, b, c, d, result); }
void morph8_min4(const u8* a, const u8* b, const u8* c, const u8* d, u8* result) { morph8_four<Min8>(a, b, c, d, result); }
void morph8_max2(u8* a, const u8* b) { morph8_two<Max8>(a, b); }
void morph8_min2(u8* a, const u8* b) { morph8_two<Min8>(a, b); }
