// Colour words and the per-pixel operations of the user-interface drawing
// surfaces (32-bit blue, green, red, alpha pixels).
#include "raster/blk.h"

#include <cstring>

namespace {

inline i32 w15(u32 byte) { return (i32)((byte * 257) >> 1); }
inline u32 byte_of(u32 px, int c) { return px >> (8 * c) & 0xFF; }
inline u32 narrow15(i32 v) { return v < 0 ? 0 : v > 32767 ? 255 : (u32)v >> 7; }
inline u32 sat8(u32 v) { return v > 255 ? 255 : v; }

template <class T> T* row_at(T* base, i32 r, i32 stride_bytes)
{
    return reinterpret_cast<T*>(reinterpret_cast<intptr_t>(base) + (intptr_t)r * stride_bytes);
}

// A blend's source may be a 'BM' image drawn where it lies, whose pixels
// start 14 bytes past a 4-byte boundary: its words are read byte-wise, never
// through the u32 pointer the callers pass.
inline const u8* source_row(const u32* src, i32 r, i32 stride_bytes)
{
    return reinterpret_cast<const u8*>(src) + (intptr_t)r * stride_bytes;
}
inline u32 source_word(const u8* row, i32 x)
{
    u32 v;
    memcpy(&v, row + (intptr_t)x * 4, sizeof v);
    return v;
}

// d + (((s - d) * a) >> 16) * 2 in 15 bits, limited below by 0, narrowed;
// channels 0..last-1 (alpha byte 0 unless it is blended too).
template <int CHANNELS>
void blend_straight(u32* dst, const u32* src, i32 w, i32 h, i32 ds, i32 ss, u32 opacity)
{
    for (i32 r = 0; r < h; r++) {
        u32* d = row_at(dst, r, ds);
        const u8* s = source_row(src, r, ss);
        for (i32 x = 0; x < w; x++) {
            const u32 sp = source_word(s, x);
            i32 a = ((w15(byte_of(sp, 3)) * (i32)(opacity * 128)) >> 16) * 2;
            u32 out = 0;
            for (int c = 0; c < CHANNELS; c++) {
                i32 dv = w15(byte_of(d[x], c)), sv = w15(byte_of(sp, c));
                out |= narrow15(dv + (((sv - dv) * a) >> 16) * 2) << (8 * c);
            }
            d[x] = out;
        }
    }
}

} // namespace

u32 colour_swap_rb(u32 c) { return (c & 0xFF00FF00u) | (c >> 16 & 0xFF) | (c & 0xFF) << 16; }

u32 colour_scale_bytes(u32 c, u32 k)
{
    u32 out = 0;
    for (int i = 0; i < 4; i++) out |= ((byte_of(c, i) * k) >> 8) << (8 * i);
    return out;
}

void dib_blend_straight_rgb(u32* dst, const u32* src, i32 w, i32 h, i32 ds, i32 ss, u32 opacity)
{
    blend_straight<3>(dst, src, w, h, ds, ss, opacity);
}

void dib_blend_straight_all(u32* dst, const u32* src, i32 w, i32 h, i32 ds, i32 ss, u32 opacity)
{
    blend_straight<4>(dst, src, w, h, ds, ss, opacity);
}

// Premultiplied source over the destination in 16 bits (v * 257):
// (s + ((d * (65535 - s.alpha)) >> 16)) >> 8; the alpha byte becomes 0.
// At full opacity a clear source pixel leaves the destination and an opaque
// one is copied as it is; otherwise the source is first scaled by opacity.
void dib_blend_premultiplied(u32* dst, const u32* src, i32 w, i32 h, i32 ds, i32 ss, u32 opacity)
{
    for (i32 r = 0; r < h; r++) {
        u32* d = row_at(dst, r, ds);
        const u8* s = source_row(src, r, ss);
        for (i32 x = 0; x < w; x++) {
            u32 sp = source_word(s, x), sa = byte_of(sp, 3);
            u32 sc[4];
            if (opacity == 256) {
                if (sa == 0) continue;
                if (sa == 255) {
                    d[x] = sp;
                    continue;
                }
                for (int c = 0; c < 4; c++) sc[c] = byte_of(sp, c) * 257;
            } else {
                for (int c = 0; c < 4; c++) sc[c] = ((byte_of(sp, c) * 257 * (opacity * 128)) >> 16) * 2;
            }
            u32 out = 0;
            for (int c = 0; c < 3; c++)
                out |= sat8((sc[c] + ((byte_of(d[x], c) * 257 * (65535 - sc[3])) >> 16)) >> 8) << (8 * c);
            d[x] = out;
        }
    }
}

void dib_invert(u32* dst, i32 stride, i32 w, i32 h)
{
    for (i32 r = 0; r < h; r++, dst += stride)
        for (i32 x = 0; x < w; x++) dst[x] ^= 0x00FFFFFF;
}

void dib_blend_colour(u32* dst, i32 stride, i32 w, i32 h, u32 colour, u32 weight)
{
    for (i32 r = 0; r < h; r++, dst += stride)
        for (i32 x = 0; x < w; x++) {
            u32 out = colour & 0xFF000000u;
            for (int c = 0; c < 3; c++)
                out |= ((byte_of(colour, c) * (256 - weight) + byte_of(dst[x], c) * weight) >> 8) << (8 * c);
            dst[x] = out;
        }
}

// c = ((m * 257) * (opacity * 128)) >> 16; d + ((((32767 - d) - d) * c) >> 16) * 2.
void dib_invert_by_mask(u32* dst, const u8* mask, i32 w, i32 h, i32 ds, i32 ms, u32 opacity)
{
    for (i32 r = 0; r < h; r++) {
        u32* d = row_at(dst, r, ds);
        const u8* m = row_at(mask, r, ms);
        for (i32 x = 0; x < w; x++) {
            i32 k = (i32)(((u32)m[x] * 257 * (opacity * 128)) >> 16);
            u32 out = 0;
            for (int c = 0; c < 3; c++) {
                i32 dv = w15(byte_of(d[x], c));
                out |= narrow15(dv + ((((32767 - dv) - dv) * k) >> 16) * 2) << (8 * c);
            }
            d[x] = out;
        }
    }
}

void dib_fill_by_bitmask(i32 count, u32 value, u32* pixels, const u8* mask)
{
    for (i32 i = 0; i < count; i++)
        if (mask[i >> 3] >> (7 - (i & 7)) & 1) pixels[i] = value;
}

void dib_blend_colour_by_coverage(i32 count, u32 colour, u32* pixels, const u8* coverage)
{
    for (i32 i = 0; i < count; i++) {
        if (!coverage[i]) continue;
        i32 k = (i32)(((u32)coverage[i] * 257) >> 1);
        u32 out = 0;
        for (int c = 0; c < 3; c++) {
            i32 dv = w15(byte_of(pixels[i], c)), cv = w15(byte_of(colour, c));
            out |= narrow15(dv + (((cv - dv) * k) >> 16) * 2) << (8 * c);
        }
        pixels[i] = out;
    }
}
