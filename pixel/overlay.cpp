// View overlay kernels: selection outline and marching ants, overlay painting
// by coverage, overlay composites into window blocks, and the 32 x 32 outline
// of the transform session.
#include "pixel/disp.h"
#include "pixel/misc.h"

namespace {

inline u32* window_row(u8* block, int r, i32 advance) { return (u32*)(block + r * (64 + advance)); }

// Per colour byte, with P = pixel * 64, C = colour * 64, K = coverage * 64:
//   P' = max(P + 4 * (((C - P) * K) >> 16), 0) / 64
inline u32 paint_blend(u32 px, u32 colour, int coverage)
{
    u32 out = px & 0xFF000000u;
    int k = coverage * 64;
    for (int c = 0; c < 24; c += 8) {
        int p = (int)((px >> c) & 0xFF) * 64, col = (int)((colour >> c) & 0xFF) * 64;
        int v = p + 4 * (((col - p) * k) >> 16);
        if (v < 0) v = 0;
        out |= (u32)((v / 64) & 0xFF) << c;
    }
    return out;
}

inline int clamp_cov(i32 value)
{
    i32 c = value >> 8;
    return c < 0 ? 0 : c > 256 ? 256 : c;
}

// 15-bit widening of a byte: 255 gives 0x7FFF.
inline int widen15(u32 b) { return (int)((b * 257) >> 1); }

template <class F>
void composite(u8* window, i32 advance, const u16* row_mask, const u8* overlay, F per_channel)
{
    for (int r = 0; r < 16; r++) {
        u32 m = row_mask[r];
        if (!m) continue;
        u32* w = window_row(window, r, advance);
        const u32* o = (const u32*)(overlay + r * 64);
        for (int pair = 0; pair < 8; pair++) {
            if (!((m >> (2 * pair)) & 3)) continue;
            for (int k = 2 * pair; k <= 2 * pair + 1; k++) {
                u32 s = o[k];
                int a = widen15(s >> 24);
                // A fully transparent overlay pixel changes nothing; the 15-bit
                // arithmetic would otherwise turn a byte of 1 into 0.
                if (a == 0) continue;
                u32 px = w[k];
                w[k] = (px & 0xFF000000u) | per_channel(px, s, a);
            }
        }
    }
}

inline int over15(int s, int a, int p) { return s + (((0x7FFF - a) * p) >> 16) * 2; }

} // namespace

int outline_block16(u16* out, const u16* block, const u16* above, const u16* below, const u16* left, const u16* right)
{
    u32 any = 0;
    for (int r = 0; r < 16; r++) any |= block[r];
    if (!any) return 0;
    u32 result = 0;
    for (int r = 0; r < 16; r++) {
        u32 c = block[r];
        u32 up = r == 0 ? above[15] : block[r - 1];
        u32 dn = r == 15 ? below[0] : block[r + 1];
        u32 l = ((c << 1) | (left[r] >> 15)) & 0xFFFF;  // pixel j - 1
        u32 rt = (c >> 1) | ((right[r] & 1) << 15);      // pixel j + 1
        u32 o = c & ~(up & dn & l & rt) & 0xFFFF;
        out[r] = (u16)o;
        result |= o;
    }
    return result != 0;
}

// index = ((((x >> 15) + (y >> 15)) - k) * period) >> 8 & 15, unsigned 32-bit,
// with k = (phase * speed) >> 8: diagonal stripes fixed to the canvas.
void outline_ants16(u8* window, const ViewResampleParams* p, i32 x, i32 y, const u16* outline, const u32* colours, u32 phase,
                    u32 speed, u32 period)
{
    const u32 k = (phase * speed) >> 8;
    for (int r = 0; r < 16; r++) {
        u32* w = (u32*)(window + r * p->window_stride);
        u32 cx = (u32)x + (u32)r * (u32)p->canvas_row_step[0];
        u32 cy = (u32)y + (u32)r * (u32)p->canvas_row_step[1];
        for (int j = 0; j < 16; j++) {
            if (((outline[r] >> j) & 1) && !(w[j] & 0x01000000u)) {
                u32 index = ((((cx >> 15) + (cy >> 15)) - k) * period >> 8) & 15;
                w[j] = colours[index];
            }
            cx += (u32)p->canvas_pixel_step[0];
            cy += (u32)p->canvas_pixel_step[1];
        }
    }
}

void overlay_paint_cov8(u16* row_mask, u8* block, const u8* coverage, i32 coverage_row_advance, i32 x, i32 y, i32 width,
                        i32 height, u32 colour)
{
    const u8* c = coverage;
    for (i32 r = y; r < y + height; r++) {
        u32* w = (u32*)(block + r * 64);
        for (i32 j = x; j < x + width; j++, c++) {
            if (!*c) continue;
            w[j] = paint_blend(w[j], colour, *c);
            row_mask[r] |= (u16)(1u << j);
        }
        c += coverage_row_advance;
    }
}

int overlay_paint_cells(u16* row_mask, u8* block, i32* running, const u32* edge_bits, const i32* cells, u32 colour, u32 flags)
{
    int result = 0;
    for (int r = 0; r < 16; r++) {
        u32* w = (u32*)(block + r * 64);
        i32 g = running[r];
        u32 e = edge_bits[r];
        if (!(flags & 1) || e == 0) {
            if (g != 0) {
                int cov = clamp_cov(g);
                for (int j = 0; j < 16; j++) w[j] = paint_blend(w[j], colour, cov);
                row_mask[r] = 0xFFFF;
                result = 1;
            }
            continue;
        }
        for (int j = 0; j < 16; j++) {
            i32 value;
            if ((e >> j) & 1) {
                value = g + cells[(r * 16 + j) * 2];
                g += cells[(r * 16 + j) * 2 + 1];
            } else if (g != 0) {
                value = g;
            } else {
                continue;
            }
            w[j] = paint_blend(w[j], colour, clamp_cov(value));
            row_mask[r] |= (u16)(1u << j);
        }
        running[r] = g;
        if (g != 0) result = 1;
    }
    return result;
}

// Kind 1: F = S + ((0x7FFF - A) * P >> 16) * 2, result F >> 7.
void overlay_comp_over(u8* window, i32 advance, const u16* row_mask, const u8* overlay)
{
    composite(window, advance, row_mask, overlay, [](u32 px, u32 s, int a) {
        u32 out = 0;
        for (int c = 0; c < 24; c += 8) out |= (u32)((over15(widen15((s >> c) & 0xFF), a, widen15((px >> c) & 0xFF)) >> 7) & 0xFF) << c;
        return out;
    });
}

// Kind 0: as kind 1, then darkened by what is left of the overlay's alpha after
// the largest change it made, so it stays visible on its own colour.
void overlay_comp_visible(u8* window, i32 advance, const u16* row_mask, const u8* overlay)
{
    composite(window, advance, row_mask, overlay, [](u32 px, u32 s, int a) {
        int f[3], m = 0;
        for (int c = 0; c < 3; c++) {
            int p = widen15((px >> (8 * c)) & 0xFF);
            f[c] = over15(widen15((s >> (8 * c)) & 0xFF), a, p);
            int d = p > f[c] ? p - f[c] : f[c] - p;
            m = d > m ? d : m;
        }
        int a2 = a - m < 0 ? 0 : a - m;
        u32 out = 0;
        for (int c = 0; c < 3; c++) {
            int v = f[c] - a2 < 0 ? 0 : f[c] - a2;
            out |= (u32)((v >> 7) & 0xFF) << (8 * c);
        }
        return out;
    });
}

// Kind 2: the background shifted by half the range in every channel, shown with
// the overlay's alpha; the overlay's colour is not used.
void overlay_comp_contrast(u8* window, i32 advance, const u16* row_mask, const u8* overlay)
{
    composite(window, advance, row_mask, overlay, [](u32 px, u32, int a) {
        u32 out = 0;
        for (int c = 0; c < 24; c += 8) {
            u32 b = (px >> c) & 0xFF;
            int x = widen15(b ^ 0x80), p = widen15(b);
            int v = (((x * a) >> 16) * 2 + ((p * (0x7FFF - a)) >> 16) * 2) >> 7;
            out |= (u32)(v & 0xFF) << c;
        }
        return out;
    });
}

void outline_tile32(u32* out, const u64* in)
{
    for (int i = 0; i < 32; i++) {
        u64 c = in[i + 1];
        u64 inner = c & (c << 1) & (c >> 1) & in[i] & in[i + 2];
        out[i] = (u32)(((c & ~inner) >> 16) & 0xFFFFFFFFu);
    }
}
