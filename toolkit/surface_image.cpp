// 'BM' bitmaps and 'PD' masks on surfaces. A 'BM' image is a Windows bitmap
// file in memory from its file header on; it is drawn through a view surface
// over its own pixels.
#include <cstring>

#include "raster/blk.h"
#include "toolkit/surface_int.h"

namespace {

// Draws bitmaps and coverage masks held in memory and reports their dimensions and data. A bitmap
// is first described by a Surface that borrows the image's pixels and info header, so the image
// must outlive that view, and the blits then take the view as their source. A mask gets no view:
// its rows are located and passed to pixel routines that write straight into a 32-bit surface. The
// first two bytes choose the path, and an image with neither signature draws nothing.
constexpr size_t bm_file_header = 14;
constexpr size_t bm_alpha_mask_at = 52; // inside the info header, from version 3 on

// Copies the bytes instead of dereferencing a cast pointer: the info header starts 14 bytes in, so
// its 32-bit fields are not 4-byte aligned when the image itself is.
template <class T> T read_at(const void* base, size_t offset)
{
    T v;
    memcpy(&v, static_cast<const u8*>(base) + offset, sizeof v);
    return v;
}

bool is_bitmap(const void* image)
{
    return image && static_cast<const u8*>(image)[0] == 'B' && static_cast<const u8*>(image)[1] == 'M';
}

bool is_mask(const void* image)
{
    return image && static_cast<const u8*>(image)[0] == 'P' && static_cast<const u8*>(image)[1] == 'D';
}

bool bitmap_has_alpha(const void* image)
{
    const u8* h = static_cast<const u8*>(image) + bm_file_header;
    // The header size is tested before the mask is read, because a 40-byte header ends before
    // offset 52 and the bytes there would belong to something else.
    return read_at<u16>(h, 14) == 32 && read_at<u32>(h, 16) == BI_BITFIELDS &&
           read_at<u32>(h, 0) >= bm_alpha_mask_at + 4 && read_at<u32>(h, bm_alpha_mask_at) != 0;
}

const u8* mask_rows(const void* mask)
{
    const auto* m = static_cast<const MaskImage*>(mask);
    // With this flag, offset 8 holds a pointer to the rows; otherwise they follow the header
    // directly.
    if (m->flags & MASK_DATA_ELSEWHERE) return read_at<const u8*>(mask, 8);
    return static_cast<const u8*>(mask) + sizeof(MaskImage);
}

// Placement of a w x h image in r by the alignment flags.
void place(const Rect* r, i32 w, i32 h, u32 flags, i32* x, i32* y)
{
    // Sums are 64-bit so that large coordinates cannot overflow. Bit 28 rounds an odd remainder
    // up: a width of 5 in 0..10 lands at 2 without it and at 3 with it. Centring wins if the right
    // flag is set too.
    if (flags & SURFACE_ALIGN_HCENTRE)
        *x = surface_saturate(((i64)r->left + r->right + (flags >> 28 & 1) - w) >> 1);
    else if (flags & SURFACE_ALIGN_RIGHT)
        *x = surface_saturate((i64)r->right - w);
    else
        *x = r->left;
    if (flags & SURFACE_ALIGN_VCENTRE)
        *y = surface_saturate(((i64)r->top + r->bottom + (flags >> 29 & 1) - h) >> 1);
    else if (flags & SURFACE_ALIGN_BOTTOM)
        *y = surface_saturate((i64)r->bottom - h);
    else
        *y = r->top;
}

} // namespace

// On failure out is left untouched. On success it owns nothing.
bool surface_view_bitmap(Surface* out, const void* image)
{
    if (!is_bitmap(image)) return false;
    const u8* info = static_cast<const u8*>(image) + bm_file_header;
    const i32 width = read_at<i32>(info, 4), height = read_at<i32>(info, 8);
    const int bits = read_at<u16>(info, 14);
    // No image has a negative width or a height that cannot be made positive.
    if (width < 0 || height == INT32_MIN) return false;
    memset(out, 0, sizeof *out);
    out->bits = (u8)bits;
    out->width = width;
    // A positive height means the rows are stored bottom row first; the sign moves into bottom_up.
    out->height = height < 0 ? -height : height;
    out->bottom_up = height > 0;
    // Bits round up to bytes, then to a multiple of 4: 3 pixels of 24 bits take 9 bytes, so the
    // stride is 12.
    out->stride = (i32)((((i64)width * bits + 7) / 8 + 3) & ~3);
    out->pixels = const_cast<u8*>(static_cast<const u8*>(image) + read_at<u32>(image, 10));
    out->info = reinterpret_cast<BITMAPINFO*>(const_cast<u8*>(info));
    return true;
}

// r only positions the image; the full width and height are passed on even when they exceed it.
void surface_draw_bitmap(Surface* s, const Rect* r, const void* image, u32 flags, u32 mode)
{
    Surface view;
    if (!s || !surface_view_bitmap(&view, image)) return;
    i32 x, y;
    place(r, view.width, view.height, flags, &x, &y);
    // Safe to read the header fields here only because the view has already confirmed the
    // signature.
    if (bitmap_has_alpha(image))
        surface_blend_blit(s, x, y, view.width, view.height, &view, 0, 0, mode);
    else
        surface_blit(s, x, y, view.width, view.height, &view, 0, 0);
}

// Blends whether or not the header declares an alpha mask, unlike surface_draw_bitmap.
void surface_blend_bitmap(Surface* s, i32 x, i32 y, i32 w, i32 h, const void* image, i32 sx, i32 sy, u32 mode)
{
    Surface view;
    if (s && surface_view_bitmap(&view, image)) surface_blend_blit(s, x, y, w, h, &view, sx, sy, mode);
}

void surface_tile_bitmap(Surface* s, const Rect* r, const void* image, const Rect* source)
{
    Surface view;
    Rect c;
    // An empty source must be refused, since its width and height are divisors below.
    if (!s || rect_is_empty(source) || !surface_view_bitmap(&view, image)) return;
    // Without pixels the far limits are r's own, so only what lies left of or above 0 is cut.
    const Rect all = {0, 0, s->pixels ? s->width : r->right, s->pixels ? s->height : r->bottom};
    if (!rect_intersect(&c, r, &all)) return;
    const i32 tw = source->right - source->left, th = source->bottom - source->top;
    // Whole tiles from the rectangle's top-left; those wholly outside the
    // clipped part are skipped.
    const i32 y0 = r->top + (c.top - r->top) / th * th, x0 = r->left + (c.left - r->left) / tw * tw;
    // Starting on a whole tile keeps the pattern anchored to r: with r->left at -25, tiles 10 wide
    // and clipping at 0, x0 is -5.
    for (i32 y = y0; y < c.bottom; y += th) {
        // The last tile is shortened at r's edge, not the clipped one: 25 rows of 10-high tiles
        // give 10, 10 and 5.
        const i32 h = r->bottom - y < th ? r->bottom - y : th;
        for (i32 x = x0; x < c.right; x += tw) {
            const i32 w = r->right - x < tw ? r->right - x : tw;
            surface_blit(s, x, y, w, h, &view, source->left, source->top);
        }
    }
}

void surface_draw_mask(Surface* s, const Rect* r, const void* mask, u32 flags, u32 mode, u32 colour)
{
    if (!surface_is_dib32(s) || !is_mask(mask)) return;
    const auto* m = static_cast<const MaskImage*>(mask);
    const i32 w = m->width, h = m->height;
    i32 x, y;
    // Right and bottom alignment are masked out, so a mask with those flags sits at r's left or
    // top.
    place(r, w, h, flags & (SURFACE_ALIGN_HCENTRE | SURFACE_ALIGN_VCENTRE | SURFACE_ALIGN_ROUND_X | SURFACE_ALIGN_ROUND_Y),
          &x, &y);
    // Only a mask lying inside the surface, short of its right and bottom
    // edges, is drawn.
    if (x < 0 || y < 0 || (i64)x + w >= s->width || (i64)y + h >= s->height) return;
    const u8* rows = mask_rows(mask);
    // Mask rows are packed to whole bytes without the 4-byte padding of bitmaps: 10 pixels of 1
    // bit take 2 bytes.
    const i32 row_bytes = (w * m->bits + 7) / 8;
    u32* dst = surface_row32(s, y) + x;
    if (m->bits == 1) {
        // dst counts in 32-bit pixels, hence the byte stride divided by 4.
        for (i32 i = 0; i < h; i++) dib_fill_by_bitmask(w, colour, dst + (intptr_t)i * (s->stride / 4), rows + (intptr_t)i * row_bytes);
    } else if (m->bits == 8) {
        // The low byte of mode picks the operation and the bits above it carry the opacity, where
        // 0x80 means 128 and values over 256 are capped. Inverting ignores colour.
        if ((mode & 0xFF) == SURFACE_MASK_INVERT) {
            u32 opacity = mode >> 8;
            dib_invert_by_mask(dst, rows, w, h, s->stride, row_bytes, opacity > 256 ? 256 : opacity);
        } else {
            for (i32 i = 0; i < h; i++)
                dib_blend_colour_by_coverage(w, colour, dst + (intptr_t)i * (s->stride / 4), rows + (intptr_t)i * row_bytes);
        }
    }
}

void surface_draw_image(Surface* s, const Rect* r, const void* image, u32 flags, u32 mode, u32 colour)
{
    if (is_mask(image))
        surface_draw_mask(s, r, image, flags, mode, colour);
    else if (is_bitmap(image))
        surface_draw_bitmap(s, r, image, flags, mode);
}

void image_info(const void* image, ImageInfo* out)
{
    // Cleared first, so an unrecognised or refused image reports all zeros. The data pointer set
    // below still belongs to the image.
    memset(out, 0, sizeof *out);
    Surface view;
    if (surface_view_bitmap(&view, image)) {
        out->width = view.width;
        out->height = view.height;
        out->stride = view.stride;
        out->planes = 1;
        out->bits = view.bits;
        out->data = view.pixels;
    } else if (is_mask(image)) {
        const auto* m = static_cast<const MaskImage*>(image);
        out->width = m->width;
        out->height = m->height;
        out->stride = (m->width * m->bits + 7) / 8;
        out->planes = 1;
        out->bits = m->bits;
        out->data = mask_rows(image);
    }
}
