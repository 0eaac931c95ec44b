// Surface fills, outlines, the checkerboard, inversion, colour blending and
// the anti-aliased disc.
#include <cmath>
#include <cstring>
#include <utility>

#include "raster/blk.h"
#include "toolkit/surface_int.h"

// Paints solid rectangles, frames, a checkerboard, inversions, colour blends and a soft-edged
// disc. The fills, frames and checkerboard all end in surface_fill, which writes clipped pixels
// or, on a surface without them, hands the rectangle to dc_fill_rect. Inversion, blending and the
// disc must read what is already there, so they work on 32-bit pixels only and have no DC route.
// The variants taking edges or a position and size just build a rectangle and pass it on.
void dc_fill_rect(HDC dc, const Rect* r, u32 colour)
{
    if (!dc || rect_is_empty(r)) return;
    // COLORREF keeps red in the low byte, so 0x00FF8000 becomes 0x000080FF. The mask clears the
    // top byte, which GDI would read as a palette flag.
    HBRUSH brush = CreateSolidBrush(colour_swap_rb(colour) & 0xFFFFFF);
    if (!brush) return;
    const RECT rc = {r->left, r->top, r->right, r->bottom};
    FillRect(dc, &rc, brush);
    DeleteObject(brush);
}

void dc_fill_xywh(HDC dc, i32 x, i32 y, i32 w, i32 h, u32 colour)
{
    const Rect r = surface_xywh(x, y, w, h);
    dc_fill_rect(dc, &r, colour);
}

void surface_fill(Surface* s, const Rect* r, u32 colour)
{
    if (!s) return;
    if (!s->pixels) {
        // No clipping is done on this route, as the DC does its own.
        if (s->dc) dc_fill_rect(s->dc->dc, r, colour);
        return;
    }
    Rect c;
    if (!surface_clip(s, r, &c)) return;
    const i32 w = c.right - c.left, h = c.bottom - c.top;
    switch (s->bits) {
    // The colour is taken as a raw pixel value and is not converted to the depth: at 8 bits
    // 0x123456 writes 0x56.
    case 8: blk_fill8_at(s->pixels, s->stride, c.left, c.top, w, h, colour & 0xFF); break;
    case 16: blk_fill16_at(s->pixels, s->stride / 2, c.left, c.top, w, h, colour & 0xFFFF); break;
    case 32: blk_fill32_at(s->pixels, s->stride / 4, c.left, c.top, w, h, colour); break;
    case 24:
        for (i32 y = c.top; y < c.bottom; y++) {
            u8* p = s->pixels + (intptr_t)y * s->stride + (intptr_t)c.left * 3;
            // Copies the three low bytes, which in little-endian order are blue, green and red:
            // 0x112233 is stored as 33 22 11.
            for (i32 x = 0; x < w; x++, p += 3) memcpy(p, &colour, 3);
        }
        break;
    default: break;
    }
}

void surface_fill_ltrb(Surface* s, i32 left, i32 top, i32 right, i32 bottom, u32 colour)
{
    const Rect r = {left, top, right, bottom};
    surface_fill(s, &r, colour);
}

void surface_fill_xywh(Surface* s, i32 x, i32 y, i32 w, i32 h, u32 colour)
{
    const Rect r = surface_xywh(x, y, w, h);
    surface_fill(s, &r, colour);
}

// Top row; the side columns only between top and bottom rows of a rectangle
// higher than 2; the bottom row when it is at least 2 high.
void surface_frame_ltrb(Surface* s, i32 left, i32 top, i32 right, i32 bottom, u32 colour)
{
    // Corners given in reverse order draw the same frame.
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    // In 64 bits, because the distance between two 32-bit edges can exceed 32 bits.
    const i64 w = (i64)right - left, h = (i64)bottom - top;
    if (w < 1 || h < 1) return;
    surface_fill_ltrb(s, left, top, right, top + 1, colour);
    // The sides leave out the rows already drawn, so no pixel is painted twice. A 10 x 5 frame
    // takes 10 + 3 + 3 + 10 = 26 pixels.
    if (h > 2) {
        surface_fill_ltrb(s, left, top + 1, left + 1, bottom - 1, colour);
        if (w > 1) surface_fill_ltrb(s, right - 1, top + 1, right, bottom - 1, colour);
    }
    if (h >= 2) surface_fill_ltrb(s, left, bottom - 1, right, bottom, colour);
}

void surface_frame_rect(Surface* s, const Rect* r, u32 colour)
{
    surface_frame_ltrb(s, r->left, r->top, r->right, r->bottom, colour);
}

void surface_frame_xywh(Surface* s, i32 x, i32 y, i32 w, i32 h, u32 colour)
{
    const Rect r = surface_xywh(x, y, w, h);
    surface_frame_rect(s, &r, colour);
}

void surface_frame_thick_ltrb(Surface* s, i32 left, i32 top, i32 right, i32 bottom, u32 colour, i32 tx, i32 ty)
{
    const i32 w = right - left, h = bottom - top;
    // Unlike surface_frame_ltrb, reversed corners draw nothing here.
    if (w < 1 || h < 1) return;
    const i32 top_h = ty < h ? ty : h;
    surface_fill_ltrb(s, left, top, right, top + top_h, colour);
    // The bottom band gets what the top one leaves, up to ty. With h 10, a ty of 3 gives bands of
    // 3 and 3 with 4 rows of sides between; a ty of 6 gives 6 and 4 and no sides.
    const i32 bottom_h = ty < h ? (h - ty < ty ? h - ty : ty) : 0;
    if (2 * ty < h) {
        const i32 lw = tx < w ? tx : w;
        surface_fill_ltrb(s, left, top + top_h, left + lw, bottom - bottom_h, colour);
        if (tx < w) {
            // The right band is limited in the same way: w 10 and tx 6 give 6 columns on the left
            // and 4 on the right.
            const i32 rw = w - tx < tx ? w - tx : tx;
            surface_fill_ltrb(s, right - rw, top + top_h, right, bottom - bottom_h, colour);
        }
    }
    if (bottom_h > 0) surface_fill_ltrb(s, left, bottom - bottom_h, right, bottom, colour);
}

void surface_frame_rect_thick(Surface* s, const Rect* r, u32 colour, i32 tx, i32 ty)
{
    surface_frame_thick_ltrb(s, r->left, r->top, r->right, r->bottom, colour, tx, ty);
}

void surface_fill_checker(Surface* s, int n, u32 a, u32 b)
{
    // Beyond 30 the shift would no longer fit a positive 32-bit side.
    if (!s || n < 0 || n > 30) return;
    const i32 side = 1 << n;
    // x and y are multiples of side, so that one bit tells odd squares from even ones. With side
    // 8, the square at (8, 0) gets b and the one at (8, 8) gets a. Squares crossing the far edges
    // are cut by surface_fill.
    for (i32 y = 0; y < s->height; y += side)
        for (i32 x = 0; x < s->width; x += side) surface_fill_xywh(s, x, y, side, side, ((x ^ y) & side) ? b : a);
}

void surface_invert_rect(Surface* s, i32 x, i32 y, i32 w, i32 h)
{
    const Rect r = surface_xywh(x, y, w, h);
    Rect c;
    if (!surface_is_dib32(s) || !surface_clip(s, &r, &c)) return;
    dib_invert(surface_row32(s, c.top) + c.left, s->stride / 4, c.right - c.left, c.bottom - c.top);
}

void surface_blend_rect(Surface* s, const Rect* r, u32 colour, u32 weight)
{
    Rect c;
    if (!surface_is_dib32(s) || !surface_clip(s, r, &c)) return;
    // The weight is the share of the old pixel, so 256 keeps blue, green and red and 0 replaces
    // them. A larger value would make 256 - weight wrap. Pixel 100 under colour 200 at weight 64
    // becomes (200 * 192 + 100 * 64) >> 8 = 175.
    if (weight > 256) weight = 256;
    dib_blend_colour(surface_row32(s, c.top) + c.left, s->stride / 4, c.right - c.left, c.bottom - c.top, colour,
                     weight);
}

void surface_blend_xywh(Surface* s, i32 x, i32 y, i32 w, i32 h, u32 colour, u32 weight)
{
    const Rect r = surface_xywh(x, y, w, h);
    surface_blend_rect(s, &r, colour, weight);
}

// Coverage c (0..256) of the pixel centre at squared distance q:
//   256 inside r - 1;  256 - trunc((sqrt(q) - (r - 1)) 256) up to r;
// then each of blue, green, red: v + ((c (colour - v)) >> 8).
void surface_fill_disc(Surface* s, double cx, double cy, double radius, u32 colour)
{
    // Written as a negated test so that a radius that is not a number is refused too.
    if (!surface_is_dib32(s) || !(radius > 0)) return;
    // Limited to just outside the surface before the conversion, so that a
    // radius beyond 32 bits still covers it (and a centre not a number, none).
    auto edge = [](double v, i32 size) { return (i32)(!(v >= -1) ? -1 : v > size + 1.0 ? size + 1.0 : v); };
    const Rect box = {edge(std::floor(cx - radius), s->width), edge(std::floor(cy - radius), s->height),
                      edge(std::ceil(cx + radius), s->width), edge(std::ceil(cy + radius), s->height)};
    Rect c;
    if (!surface_clip(s, &box, &c)) return;
    // Distances are compared squared, so the square root is needed only in the rim. A radius of 1
    // or less has no solid core, and its pixels all count as rim.
    const double inner = radius - 1, inner2 = inner > 0 ? inner * inner : 0, outer2 = radius * radius;
    for (i32 y = c.top; y < c.bottom; y++) {
        u32* row = surface_row32(s, y);
        const double dy = y + 0.5 - cy;
        for (i32 x = c.left; x < c.right; x++) {
            const double dx = x + 0.5 - cx, q = dx * dx + dy * dy;
            i32 k;
            if (q < inner2 && inner > 0)
                k = 256;
            else if (q < outer2)
                k = 256 - (i32)((std::sqrt(q) - inner) * 256);
            else
                continue;
            if (k > 256) k = 256;
            // The pixel keeps its own alpha; only the three colour bytes are mixed.
            u32 out = row[x] & 0xFF000000u;
            for (int ch = 0; ch < 3; ch++) {
                const i32 v = (i32)(row[x] >> (8 * ch) & 0xFF), cv = (i32)(colour >> (8 * ch) & 0xFF);
                // The difference must be signed, as the colour may be darker than the pixel: from
                // 100 towards 0 at coverage 128 the step is -12800 >> 8 = -50, giving 50.
                out |= (u32)(v + ((k * (cv - v)) >> 8)) << (8 * ch);
            }
            row[x] = out;
        }
    }
}
