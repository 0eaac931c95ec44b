// Surface copies and blended copies, transfers to DCs and the caller's pixel
// buffers.
#include "raster/blk.h"
#include "toolkit/surface_int.h"

namespace {

// A block clipped to both surfaces: the larger cut on each side applies to
// both. False when nothing is left.
struct BlitBlock {
    i32 x, y, w, h, sx, sy;
};

// Works out how much each surface cuts from each side and moves both origins by the same amount,
// so source and destination pixels stay paired. With x -10, sx 0, w 80, a destination 100 wide and
// a source 50 wide, the left loses 10 and the right 30, leaving w 40, x 0 and sx 10. The block is
// changed only when something remains.
bool blit_clip(const Surface* dst, const Surface* src, BlitBlock* b)
{
    // In 64 bits: a width up to INT_MAX must not wrap the far edge.
    auto cut = [](i64 a, i64 c) { return a > c ? a : c; };
    // How far the block starts before zero, that is, the number of columns or rows to drop at that
    // edge.
    auto before = [](i64 p) { return p < 0 ? -p : 0; };
    auto after = [](i64 p, i64 w, i64 size) { return p + w > size ? p + w - size : 0; };
    const i64 l = cut(before(b->x), before(b->sx)), t = cut(before(b->y), before(b->sy));
    const i64 r = cut(after(b->x, b->w, dst->width), after(b->sx, b->w, src->width));
    const i64 bo = cut(after(b->y, b->h, dst->height), after(b->sy, b->h, src->height));
    const i64 w = b->w - l - r, h = b->h - t - bo;
    if (w <= 0 || h <= 0) return false;
    b->w = (i32)w;
    b->h = (i32)h;
    b->x = (i32)(b->x + l);
    b->sx = (i32)(b->sx + l);
    b->y = (i32)(b->y + t);
    b->sy = (i32)(b->sy + t);
    return true;
}

// The address of a source row and the step to the next one in bytes; a
// bottom-up source is walked from its last row upward.
const u8* source_row(const Surface* src, i32 y, i32* step)
{
    // In a bottom-up image of 100 rows, row 0 is stored as row 99, and the negative step leads to
    // row 1 at 98.
    if (src->bottom_up) {
        *step = -src->stride;
        return src->pixels + (intptr_t)(src->height - 1 - y) * src->stride;
    }
    *step = src->stride;
    return src->pixels + (intptr_t)y * src->stride;
}

void dib_to_dc(HDC dc, i32 x, i32 y, i32 w, i32 h, const Surface* src, i32 sx, i32 sy)
{
    // GDI counts the source row from the bottom of the image, even for top-down pixels. For a
    // height of 100, h 20 and sy 10 the value passed is 70.
    SetDIBitsToDevice(dc, x, y, (DWORD)w, (DWORD)h, sx, src->height - h - sy, 0, (UINT)src->height, src->pixels,
                      src->info, DIB_RGB_COLORS);
}

// The DC branch of the copies: pixels through SetDIBitsToDevice, a DC-only
// source with BitBlt.
void blit_to_dc(HDC dc, i32 x, i32 y, i32 w, i32 h, const Surface* src, i32 sx, i32 sy)
{
    // Negative sizes have to stop here, since the casts to DWORD would turn them into huge ones.
    if (!dc || w <= 0 || h <= 0) return;
    // The pixels are usable by GDI only together with info, which describes their depth and row
    // order.
    if (src->pixels && src->info)
        dib_to_dc(dc, x, y, w, h, src, sx, sy);
    else if (src->dc && src->dc->dc)
        BitBlt(dc, x, y, w, h, src->dc->dc, sx, sy, SRCCOPY);
}

} // namespace

void surface_blit(Surface* dst, i32 x, i32 y, i32 w, i32 h, const Surface* src, i32 sx, i32 sy)
{
    if (!dst || !src) return;
    const bool widen = src->bits == 24 && dst->bits == 32;
    // Copying in memory needs equal depths or the one supported widening, 24 to 32 bits. Other
    // pairs go on to the DC branch, where GDI converts.
    if (dst->pixels && src->pixels && (src->bits == dst->bits || widen)) {
        BlitBlock b = {x, y, w, h, sx, sy};
        if (!blit_clip(dst, src, &b)) return;
        i32 step;
        const u8* s = source_row(src, b.sy, &step);
        u8* d = dst->pixels + (intptr_t)b.y * dst->stride;
        // Case 0 stands for widening, whatever the destination's depth.
        switch (widen ? 0 : dst->bits) {
        // Steps are given in units of the pointer's type: pixels for the 32-bit destination, bytes
        // for the 24-bit source.
        case 0: blk_widen24_to32((u32*)d + b.x, dst->stride / 4, b.w, b.h, s + (intptr_t)b.sx * 3, step); break;
        case 8: blk_copy8(d + b.x, dst->stride, b.w, b.h, s + b.sx, step); break;
        case 16: blk_copy16((u16*)d + b.x, dst->stride / 2, b.w, b.h, (const u16*)s + b.sx, step / 2); break;
        // Three-byte pixels are copied as plain bytes, so the width is tripled and the steps stay
        // in bytes.
        case 24: blk_copy8(d + (intptr_t)b.x * 3, dst->stride, b.w * 3, b.h, s + (intptr_t)b.sx * 3, step); break;
        case 32: blk_copy32((u32*)d + b.x, dst->stride / 4, b.w, b.h, (const u32*)s + b.sx, step / 4); break;
        default: break;
        }
        return;
    }
    // Reached when either side has no pixels or the depths do not match. The block is passed on
    // unclipped, and a destination without a DC is left unchanged.
    if (dst->dc) blit_to_dc(dst->dc->dc, x, y, w, h, src, sx, sy);
}

void surface_blend_blit(Surface* dst, i32 x, i32 y, i32 w, i32 h, const Surface* src, i32 sx, i32 sy, u32 mode)
{
    const u32 blend = mode & 0xFF;
    // Anything that cannot be blended becomes a plain copy, including mode 0, and the opacity is
    // then ignored.
    if (!surface_is_dib32(dst) || !surface_is_dib32(src) || blend < SURFACE_BLEND_STRAIGHT ||
        blend > SURFACE_BLEND_PREMUL) {
        surface_blit(dst, x, y, w, h, src, sx, sy);
        return;
    }
    // Mode 0x8002 is SURFACE_BLEND_ALL with opacity 0x80, or 128 out of 256. Larger values are
    // capped at full opacity.
    u32 opacity = mode >> 8;
    if (opacity > 256) opacity = 256;
    BlitBlock b = {x, y, w, h, sx, sy};
    if (!blit_clip(dst, src, &b)) return;
    i32 step;
    const u32* s = (const u32*)source_row(src, b.sy, &step) + b.sx;
    u32* d = surface_row32(dst, b.y) + b.x;
    // These helpers take both steps in bytes, unlike the blk_ calls in surface_blit, and the
    // source step may be negative.
    switch (blend) {
    case SURFACE_BLEND_STRAIGHT: dib_blend_straight_rgb(d, s, b.w, b.h, dst->stride, step, opacity); break;
    case SURFACE_BLEND_ALL: dib_blend_straight_all(d, s, b.w, b.h, dst->stride, step, opacity); break;
    default: dib_blend_premultiplied(d, s, b.w, b.h, dst->stride, step, opacity); break;
    }
}

void surface_blit_rect(Surface* dst, const Rect* r, const Surface* src, i32 sx, i32 sy)
{
    surface_blit(dst, r->left, r->top, r->right - r->left, r->bottom - r->top, src, sx, sy);
}

// The source is tested here because blit_to_dc reads it without a check; r must not be null when
// there is a source.
void surface_blit_to_dc(HDC dc, const Rect* r, const Surface* src, i32 sx, i32 sy)
{
    if (src) blit_to_dc(dc, r->left, r->top, r->right - r->left, r->bottom - r->top, src, sx, sy);
}

void surface_blit_to_dc_ltrb(HDC dc, i32 left, i32 top, i32 right, i32 bottom, const Surface* src, i32 sx, i32 sy)
{
    if (src) blit_to_dc(dc, left, top, right - left, bottom - top, src, sx, sy);
}

void dc_put_bits(HDC dc, i32 x, i32 y, i32 w, i32 h, const u32* pixels, i32 stride, i32 src_height, i32 sx, i32 sy)
{
    if (!dc || !pixels || w <= 0 || h <= 0) return;
    BITMAPINFO info = {};
    // The stride is given as the image width, so a buffer whose rows are longer than the drawn
    // part is still read correctly. The negative height marks it as top-down.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), stride, -src_height, 1, 32, BI_RGB, 0, 2835, 2835, 0, 0};
    SetDIBitsToDevice(dc, x, y, (DWORD)w, (DWORD)h, sx, src_height - h - sy, 0, (UINT)src_height, pixels, &info,
                      DIB_RGB_COLORS);
}

void surface_put_pixels(Surface* s, const Rect* r, const u32* pixels, i32 stride)
{
    Rect c;
    if (!surface_is_dib32(s) || !pixels || !surface_clip(s, r, &c)) return;
    // The buffer's first pixel belongs to the corner of r, not of the clipped part. If r starts at
    // left -5 and is clipped to 0, reading begins 5 pixels into the row. The stride counts pixels
    // here.
    const u32* from = pixels + (intptr_t)(c.top - r->top) * stride + (c.left - r->left);
    blk_copy32(surface_row32(s, c.top) + c.left, s->stride / 4, c.right - c.left, c.bottom - c.top, from, stride);
}

void surface_put_pixels_xywh(Surface* s, i32 x, i32 y, i32 w, i32 h, const u32* pixels, i32 stride)
{
    const Rect r = surface_xywh(x, y, w, h);
    surface_put_pixels(s, &r, pixels, stride);
}
