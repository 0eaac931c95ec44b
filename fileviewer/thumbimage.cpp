// Thumbnail pictures and the two renderers render callbacks use.
#include "fileviewer/thumbsvc.h"

#include <windows.h>

#include <cmath>
#include <cstring>

#include "fileio/filejob.h"
#include "fileio/imgcodec.h"
#include "foundation/mem.h"
#include "raster/imgbuf.h"

// Creates and shares thumbnail pictures, and fills them from a decoded image or a set of points. A
// new picture starts with one reference; retaining adds one, and the release that drops the last
// frees pixels and picture. Sides must lie between 0 and 65535 because they are kept in 16 bits,
// and an empty picture has no pixel memory. Both renderers build the picture in a local variable
// and put it in the item only when it is complete, so a failure leaves the item's former picture
// in place.
ThumbImage* thumb_image_create(i32 box_width, i32 box_height, i32 width, i32 height, u32 kind, u64 user_value)
{
    if (width < 0 || height < 0 || width > 0xFFFF || height > 0xFFFF) return nullptr;
    if (kind != THUMB_PIXELS_GREY && kind != THUMB_PIXELS_RGB && kind != THUMB_PIXELS_RGBA) return nullptr;
    auto* im = (ThumbImage*)mem_alloc_zero(sizeof(ThumbImage));
    if (!im) return nullptr;
    im->refs = 1;
    im->box_width = box_width;
    im->box_height = box_height;
    im->kind = kind;
    im->user_value = user_value;
    im->tag = THUMB_IMAGE_TAG;
    im->bits = kind == THUMB_PIXELS_GREY ? 8 : 32;
    im->four = 4;
    im->width = (u16)width;
    im->height = (u16)height;
    // Widened before multiplying, since 65535 * 65535 alone overflows a 32-bit int.
    const size_t bytes = (size_t)width * (size_t)height * thumb_image_pixel_bytes(im);
    if (bytes && !(im->pixels = (u8*)mem_alloc_zero(bytes))) {
        mem_free(im);
        return nullptr;
    }
    return im;
}

ThumbImage* thumb_image_retain(ThumbImage* image)
{
    if (image) InterlockedIncrement((volatile LONG*)&image->refs);
    return image;
}

// The caller's variable is cleared before the count drops, so it never points to freed memory. The
// decrement returns the new count, so just one thread sees zero and frees.
void thumb_image_release(ThumbImage** var)
{
    ThumbImage* im = *var;
    *var = nullptr;
    if (!im || InterlockedDecrement((volatile LONG*)&im->refs) != 0) return;
    if (im->pixels) mem_free(im->pixels);
    mem_free(im);
}

void thumb_image_to_xrgb(const ThumbImage* im, u32* out)
{
    const size_t n = (size_t)im->width * im->height;
    if (im->kind == THUMB_PIXELS_GREY) {
        // The factor copies the grey value into three bytes: 0x80 becomes 0x808080.
        for (size_t k = 0; k < n; k++) out[k] = im->pixels[k] * 0x010101u;
        return;
    }
    for (size_t k = 0; k < n; k++) {
        const u8* q = im->pixels + 4 * k;
        // Bytes are stored blue, green, red: 0x10, 0x20, 0x30 give 0x302010, and the fourth byte
        // is dropped.
        out[k] = (u32)q[2] << 16 | (u32)q[1] << 8 | q[0];
    }
}

ErrorCode thumb_render_from_imgbuf(FileJob* job, ThumbRequest* request, ThumbItem* item)
{
    const ImageBuffer* src = item->result;
    if (!src) return 13;
    if (src->pixel_bytes != 1 && src->pixel_bytes != 4) return Error_Internal;
    const i32 tw = request ? request->target_width : 0, th = request ? request->target_height : 0;
    const i32 sw = src->width, sh = src->height;
    double scale = 1.0;
    if (tw > 0 && sw > tw) scale = (double)tw / sw;
    // The smaller factor wins and never exceeds 1, so pictures are not enlarged. 6000 by 4000 in a
    // 256 box scales by 256 / 6000 to 256 by 171.
    if (th > 0 && sh > th && (double)th / sh < scale) scale = (double)th / sh;
    i32 w = (i32)std::lround(sw * scale), h = (i32)std::lround(sh * scale);
    // A very thin picture can round to zero: 10000 by 10 in a 100 box gives a height of 0.1,
    // raised to 1.
    w = w < 1 ? 1 : w;
    h = h < 1 ? 1 : h;
    ThumbImage* out = thumb_image_create(tw, th, w, h, THUMB_PIXELS_RGB, item->stamp);
    if (!out) return ERR_NOMEM;
    if (job && (job->format.width || job->format.height)) out->source_format = job->format;
    // Area average, each output pixel weighted by its exact overlap with
    // the source pixels; the margins read as clear.
    ImageBuffer* source = item->result;
    imgbuf_fill_margins(source, IMGBUF_MARGIN_CLEAR);
    // The steps through the source per output pixel: 6000 columns shown in 256 make 23.4375. Row y
    // therefore starts at y * v.y.
    const Vec2 u{(double)sw / w, 0.0}, v{0.0, (double)sh / h};
    ResampleParams p;
    imgbuf_resample_setup(source, IMGBUF_SAMPLE_MARGINS, u, v, 255.0, 255.0, &p);
    const ResampleKernel kernel = src->pixel_bytes == 1 ? imgbuf_scale_area_grey8_to_bgra8 : imgbuf_scale_area_bgra8;
    // The kernels may write whole blocks of four pixels: a row of room for them.
    u8* row = (u8*)mem_alloc(((size_t)w + 4) * 4);
    if (!row) {
        thumb_image_release(&out);
        return ERR_NOMEM;
    }
    for (i32 y = 0; y < h; ++y) {
        if (request && request->cancel) {
            mem_free(row);
            thumb_image_release(&out);
            return ERR_CANCELLED;
        }
        kernel(row, w, w, 1, &p, Vec2{0.0, y * v.y});
        u8* o = out->pixels + (size_t)y * w * 4;
        for (i32 x = 0; x < w; ++x) {
            o[4 * x] = row[4 * x];
            o[4 * x + 1] = row[4 * x + 1];
            o[4 * x + 2] = row[4 * x + 2];
            o[4 * x + 3] = 0; // not used by kind 9
        }
    }
    mem_free(row);
    thumb_image_release(&item->thumb_image);
    item->thumb_image = out;
    return 0;
}

// Draws a light grey disc on white and darkens a 3 by 3 spot for each point. Points are measured
// from the centre in units of the radius, so (0, 0) is the middle and (1, 0) the right end of the
// disc.
ErrorCode thumb_render_points(FileJob*, ThumbRequest* request, ThumbItem* item, const double (*points)[2], u32 count)
{
    const i32 w = request && request->target_width > 0 ? request->target_width : 1;
    const i32 h = request && request->target_height > 0 ? request->target_height : 1;
    ThumbImage* im = thumb_image_create(w, h, w, h, THUMB_PIXELS_RGB, item->stamp);
    if (!im) return ERR_NOMEM;
    const double r = (w < h ? w : h) / 2.0, r1 = r - 1.0, cx = w / 2.0, cy = h / 2.0;
    for (i32 y = 0; y < h; ++y)
        for (i32 x = 0; x < w; ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            // The outermost pixel of the radius blends into the white: halfway through it, 0.5 *
            // 31 + 224 = 239.5 rounds to 240.
            const u8 v = d < r1 ? 224 : d < r ? (u8)std::rint((d - r1) * 31.0 + 224.0) : 255;
            u8* p = im->pixels + ((size_t)y * w + x) * 4;
            p[0] = p[1] = p[2] = v;
            p[3] = 0;
        }
    static constexpr u32 kWeights[3][3] = {{48, 128, 48}, {128, 256, 128}, {48, 128, 48}};
    for (u32 i = 0; i < count; ++i) {
        const i32 px = (i32)std::rint(r * points[i][0] + w / 2.0);
        const i32 py = (i32)std::rint(r * points[i][1] + h / 2.0);
        for (i32 dy = -1; dy <= 1; ++dy)
            for (i32 dx = -1; dx <= 1; ++dx) {
                const i32 x = px + dx, y = py + dy;
                if (x < 0 || y < 0 || x >= w || y >= h) continue;
                u8* p = im->pixels + ((size_t)y * w + x) * 4;
                const u32 weight = kWeights[dy + 1][dx + 1];
                // Weights are in 256ths, and no weight above 256 means no result below zero. On
                // 224, weight 256 gives 0, 128 gives 112 and 48 gives 182; overlapping spots
                // darken further.
                for (i32 c = 0; c < 3; ++c) p[c] = (u8)(p[c] - (weight * p[c] + 255) / 256);
            }
    }
    thumb_image_release(&item->thumb_image);
    item->thumb_image = im;
    return 0;
}
