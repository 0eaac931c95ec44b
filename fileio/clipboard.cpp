// Clipboard images rendered from the copy buffer or derived from CF_DIBV5.
#include "fileio/clipboard.h"

#include <cstring>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/display.h"
#include "document/integrate.h"
#include "document/session.h"
#include "fileio/copybuf.h"
#include "fileio/imgcodec.h"
#include "fileio/pngfile.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/job.h"
#include "pixel/convert.h"
#include "pixel/misc.h"

#include <png.h>

#include <vector>

namespace {

// Renders copied layers as a V5 DIB, a 24-bit DIB or a bitmap, derives the last two and a PNG from
// an existing V5 block, and turns a PNG into a V5 DIB. The sync entries run a session that builds
// a temporary canvas, integrates it and hands it to a renderer; the derived DIB and bitmap first
// pass the layout check of with_dibv5. Both routes take their sizes from dib_shape, and worker
// jobs then fill the rows. The fill functions wait for those jobs, whose data stands on the
// caller's stack. A handle that comes back belongs to the caller, and null means that nothing was
// made.
constexpr u32 V5_BYTES = 124;     // BITMAPV5HEADER
constexpr u32 MASKS_BYTES = 12;   // red, green and blue mask after it
constexpr u32 INFO_BYTES = 40;    // BITMAPINFOHEADER
constexpr i32 BLOCK = 256;        // side of the integrated image's blocks
constexpr i32 DERIVE_ROWS = 32;   // rows of one work item when deriving

// A header as built and as the BMP codec reads it back.
struct DibShape {
    u8 header[V5_BYTES + MASKS_BYTES];
    u32 header_bytes; // what goes into the block before the pixel offset
    u32 pixel_offset;
    // Bytes from one row to the next, padding included: 5 pixels of 24 bits take 15 bytes and a
    // stride of 16.
    u32 stride;
    i32 width, height;
    u32 bpp; // bytes per pixel
    size_t size() const { return (size_t)stride * (size_t)height + pixel_offset; }
};

void put32(u8* p, u32 v) { memcpy(p, &v, 4); }
void put16(u8* p, u16 v) { memcpy(p, &v, 2); }

// Builds the V5 (with its three masks) or the 24-bit info header and takes
// layout, stride and pixel offset from the BMP codec's reading of it; false
// when the codec refuses the size or reads another layout.
bool dib_shape(DibShape* s, bool v5, i32 width, i32 height, i32 pels_per_metre)
{
    memset(s, 0, sizeof *s);
    u8* h = s->header;
    put32(h + 0, v5 ? V5_BYTES : INFO_BYTES);
    put32(h + 4, (u32)width);
    // A positive height declares bottom-up rows, the order in which both row jobs write.
    put32(h + 8, (u32)height);
    put16(h + 12, 1);
    put16(h + 14, v5 ? 32 : 24);
    put32(h + 16, v5 ? BI_BITFIELDS : BI_RGB);
    put32(h + 24, (u32)pels_per_metre);
    put32(h + 28, (u32)pels_per_metre);
    if (v5) {
        // The channel masks stand twice: here as header fields, alpha included, and again from
        // byte 124 as the three that follow the header. The pixel offset has to count those 12
        // bytes too.
        put32(h + 40, 0x00FF0000u);
        put32(h + 44, 0x0000FF00u);
        put32(h + 48, 0x000000FFu);
        put32(h + 52, 0xFF000000u);
        put32(h + 56, 0x73524742u); // "sRGB"
        put32(h + 108, LCS_GM_IMAGES);
        put32(h + 124, 0x00FF0000u);
        put32(h + 128, 0x0000FF00u);
        put32(h + 132, 0x000000FFu);
    }
    const u32 bytes = v5 ? V5_BYTES + MASKS_BYTES : INFO_BYTES;
    ImageCodec codec;
    if (bmpcodec_parse_memory(&codec, h, bytes) != 0) return false;
    if (codec.layout != (v5 ? IMAGE_LAYOUT_BGRA32 : IMAGE_LAYOUT_BGR24)) return false;
    s->header_bytes = bytes;
    s->pixel_offset = codec.pixel_offset;
    s->stride = codec.stride;
    s->width = codec.width;
    s->height = codec.height;
    s->bpp = v5 ? 4 : 3;
    // The header is copied to the start of the block, so pixels that began before its end would
    // overlap it.
    return s->pixel_offset >= bytes;
}

// A movable block with the header in place, locked: the block and its
// address, or null (nothing left allocated).
HGLOBAL global_block(const DibShape& s, u8** bytes)
{
    // The clipboard takes movable memory only. The block is not zeroed, which is why the row jobs
    // clear the padding at the row ends.
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, s.size());
    if (!g) return nullptr;
    *bytes = static_cast<u8*>(GlobalLock(g));
    if (!*bytes) {
        GlobalFree(g);
        return nullptr;
    }
    memcpy(*bytes, s.header, s.header_bytes);
    return g;
}

// The source stride counts pixels, the destination stride bytes. A negative destination stride
// writes each next row lower in memory, which turns the image over.
typedef void (*RowConverter)(const u32* src, u8* dst, i32 w, i32 rows, i32 src_stride, i32 dst_stride);

void copy_bgra32(const u32* src, u8* dst, i32 w, i32 rows, i32 src_stride, i32 dst_stride)
{
    img_copy32_rows(src, dst, w, rows, src_stride, dst_stride);
}

// 24-bit rows have no alpha to keep, so their pixels are laid over white; 32-bit rows are copied
// with it.
RowConverter converter_for(u32 bpp) { return bpp == 4 ? copy_bgra32 : img_bgra8_over_white_to_bgr24; }

// Block rows of the integrated image into bottom-up rows.
struct CanvasRowsJob {
    Image32* image;
    u8* pixels; // first (bottom) output row
    const DibShape* shape;
};

// Each of the n workers takes every n-th block row from its own first one, so no two write the
// same output rows.
void clipboard_copy_rows_job(i32 n, i32 w, void* data, void*)
{
    auto* job = static_cast<CanvasRowsJob*>(data);
    const DibShape& s = *job->shape;
    const RowConverter convert = converter_for(s.bpp);
    const i32 block_rows = (s.height + BLOCK - 1) / BLOCK;
    const u32 row_bytes = (u32)s.width * s.bpp;
    for (i32 br = job_stripe_first(n, w, 0); br < block_rows; br += n) {
        const i32 y0 = br * BLOCK;
        // The last block row may be short: a height of 600 gives 3 block rows, the last with 600 -
        // 512 = 88 rows. These start at output row 87 and go down to row 0.
        const i32 rows = s.height - y0 < BLOCK ? s.height - y0 : BLOCK;
        // Image row y goes to output row height - 1 - y: upwards in memory.
        u8* top = job->pixels + (size_t)(s.height - 1 - y0) * s.stride;
        for (i32 x0 = 0; x0 < s.width; x0 += BLOCK) {
            const i32 cols = s.width - x0 < BLOCK ? s.width - x0 : BLOCK;
            const u32* block = display_services.image_block(job->image, x0, y0);
            // A block is 256 pixels wide in memory even where fewer columns are used, hence BLOCK
            // as the source stride.
            convert(block, top + (size_t)x0 * s.bpp, cols, rows, BLOCK, -(i32)s.stride);
        }
        // Without this the padding would carry leftover memory to whoever reads the block.
        if (s.stride > row_bytes)
            for (i32 r = 0; r < rows; r++) memset(top - (size_t)r * s.stride + row_bytes, 0, s.stride - row_bytes);
    }
}

// V5 pixels into 24-bit rows, 32 rows a work item, both bottom-up.
struct DibRowsJob {
    const u8* source; // V5 pixels: rows of width x 4 bytes
    u8* pixels;
    const DibShape* shape;
};

// Source and output are both bottom-up, so row y0 is the same row in each and the stride stays
// positive. A height of 100 makes 4 items, the last with 4 rows.
void clipboard_copy_dib_rows_job(i32 n, i32 w, void* data, void*)
{
    auto* job = static_cast<DibRowsJob*>(data);
    const DibShape& s = *job->shape;
    const i32 items = (s.height + DERIVE_ROWS - 1) / DERIVE_ROWS;
    // Pixels of 4 bytes always end on the 4-byte boundary that DIB rows need, so these rows have
    // no padding.
    const size_t source_stride = (size_t)s.width * 4;
    const u32 row_bytes = (u32)s.width * 3;
    for (i32 k = job_stripe_first(n, w, 0); k < items; k += n) {
        const i32 y0 = k * DERIVE_ROWS;
        const i32 rows = s.height - y0 < DERIVE_ROWS ? s.height - y0 : DERIVE_ROWS;
        u8* dst = job->pixels + (size_t)y0 * s.stride;
        const auto* src = reinterpret_cast<const u32*>(job->source + (size_t)y0 * source_stride);
        img_bgra8_over_white_to_bgr24(src, dst, s.width, rows, s.width, (i32)s.stride);
        if (s.stride > row_bytes)
            for (i32 r = 0; r < rows; r++) memset(dst + (size_t)r * s.stride + row_bytes, 0, s.stride - row_bytes);
    }
}

void fill_from_canvas(Canvas* c, const DibShape& s, u8* pixels)
{
    CanvasRowsJob job = {c->display_images[0], pixels, &s};
    job_run(clipboard_copy_rows_job, &job, nullptr);
    // The job struct is a local that the workers read, so the function must not return before they
    // are done.
    job_wait();
}

// The 24-bit rows from the canvas, or else from the V5 pixels.
void fill_dib_rows(Canvas* c, const BITMAPV5HEADER* v5, const DibShape& s, u8* pixels)
{
    if (c) return fill_from_canvas(c, s, pixels);
    // The pixels start after the header and its three masks, at byte 124 + 12 = 136. That holds
    // only for the layout with_dibv5 lets through.
    DibRowsJob job = {reinterpret_cast<const u8*>(v5) + v5->bV5Size + MASKS_BYTES, pixels, &s};
    job_run(clipboard_copy_dib_rows_job, &job, nullptr);
    job_wait();
}

// The row job calls the image_block service without testing it, so its presence is checked here
// along with the image.
bool canvas_ready(const Canvas* c) { return c && c->display_images[0] && display_services.image_block; }

// The 24-bit shape of a canvas with its integrated image, or of a V5
// header (positive sizes only).
bool dib24_shape(DibShape* s, Canvas* canvas, const BITMAPV5HEADER* v5)
{
    // A canvas takes precedence over the header: if it is not ready the result is false, with no
    // fallback to the V5 pixels.
    if (canvas)
        return canvas_ready(canvas) &&
               dib_shape(s, false, canvas->width, canvas->height, clipboard_pels_per_metre(canvas->format.resolution));
    // A negative height would mean top-down rows, which the row job would turn upside down.
    if (!v5 || v5->bV5Width <= 0 || v5->bV5Height <= 0 || v5->bV5BitCount != 32) return false;
    return dib_shape(s, false, v5->bV5Width, v5->bV5Height, v5->bV5XPelsPerMeter);
}

// The temporary canvas goes on every way out, an abort included.
struct CanvasHolder {
    // To hand the canvas on, clear this field first, as copybuf_make_canvas does.
    Canvas* canvas;
    ~CanvasHolder() { canvas_destroy(&canvas); }
};

struct RenderWork {
    u32 kind;
    // An HGLOBAL or an HBITMAP, depending on kind.
    void* result;
};

void clipboard_render_work(Session* session)
{
    auto* work = static_cast<RenderWork*>(session->data);
    CanvasHolder held = {copybuf_make_canvas(static_cast<CopyBuffer*>(session->object))};
    // The result keeps its initial null, which the sync entry then returns.
    if (!held.canvas) return;
    switch (work->kind) {
    case CLIPBOARD_KIND_DIBV5: work->result = clipboard_render_dibv5(held.canvas); break;
    case CLIPBOARD_KIND_DIB: work->result = clipboard_render_dib(held.canvas, nullptr); break;
    default: work->result = clipboard_render_bitmap(held.canvas, nullptr); break;
    }
}

void* render_sync(CopyBuffer* buffer, u32 kind)
{
    if (!buffer) return nullptr;
    RenderWork work = {kind, nullptr};
    // The call is synchronous, so work can stay on this stack while the session writes to it.
    session_run_sync(clipboard_render_work, nullptr, nullptr, buffer, &work);
    return work.result;
}

// Runs fn over the locked V5 header of the block.
template <class F> auto with_dibv5(HGLOBAL block, F fn) -> decltype(fn(nullptr))
{
    if (!block) return nullptr;
    // GlobalSize may report more than was asked for, so the test below wants at least the computed
    // size, not an exact match. An image of 100 x 50 needs 136 + 100 * 4 * 50 = 20136 bytes.
    const SIZE_T size = GlobalSize(block);
    auto* v5 = static_cast<const BITMAPV5HEADER*>(GlobalLock(block));
    if (!v5) return nullptr;
    decltype(fn(nullptr)) result = nullptr;
    // Only the layout rendered here is read: the 124-byte header with the
    // bit fields of BGRA and the three masks after it, bottom-up rows of
    // 32 bits; the block must hold every row. Another header size would put
    // the rows elsewhere (and unaligned), other masks other channels.
    if (size >= V5_BYTES + MASKS_BYTES && v5->bV5Size == V5_BYTES && v5->bV5Compression == BI_BITFIELDS &&
        v5->bV5RedMask == 0x00FF0000u && v5->bV5GreenMask == 0x0000FF00u && v5->bV5BlueMask == 0x000000FFu &&
        v5->bV5AlphaMask == 0xFF000000u && v5->bV5Width > 0 && v5->bV5Height > 0 &&
        (u64)V5_BYTES + MASKS_BYTES + (u64)v5->bV5Width * 4 * (u64)v5->bV5Height <= size)
        result = fn(v5);
    // The header pointer ends here, so fn must not return anything that points into the block.
    GlobalUnlock(block);
    return result;
}

} // namespace

// Turns a 16.16 fixed-point value per centimetre into whole units per metre, rounded to nearest:
// 30.0 is 1966080 and gives 3000. The product is taken in 64 bits because it passes 32 bits once
// the resolution is above 42949672.
i32 clipboard_pels_per_metre(u32 resolution) { return (i32)(((u64)resolution * 100 + 32768) / 65536); }

Canvas* copybuf_make_canvas(CopyBuffer* buffer)
{
    CanvasCreateParams p = {};
    p.format = buffer->format;
    p.background_color = buffer->background_color;
    CanvasHolder held = {canvas_create(&p, CANVAS_CREATE_SELECTION | CANVAS_CREATE_UNLISTED)};
    // On any of these failures the holder destroys whatever canvas was made.
    if (!held.canvas || !canvas_ready(held.canvas) || copybuf_paste_layers(held.canvas, buffer) != 0) return nullptr;
    canvas_rebuild_composition(held.canvas);
    // Only the copied layers: what lies outside them stays transparent.
    IntegrationJob job = {};
    job.canvas = held.canvas;
    // The image gets straight alpha, not premultiplied; the V5 block carries it as it is and the
    // PNG export relies on that.
    job.tile_writer = pxconv_color16x4_to_bgra8_straight;
    job.targets[0] = held.canvas->display_images[0];
    canvas_integrate(&job);
    Canvas* c = held.canvas;
    // Takes the canvas away from the holder, which would otherwise destroy it on return.
    held.canvas = nullptr;
    return c;
}

HGLOBAL clipboard_render_dibv5(Canvas* canvas)
{
    DibShape s;
    if (!canvas_ready(canvas) ||
        !dib_shape(&s, true, canvas->width, canvas->height, clipboard_pels_per_metre(canvas->format.resolution)))
        return nullptr;
    u8* bytes;
    HGLOBAL g = global_block(s, &bytes);
    if (!g) return nullptr;
    // Copies the integrated image as it stands, so the canvas has to be integrated before the
    // call.
    fill_from_canvas(canvas, s, bytes + s.pixel_offset);
    GlobalUnlock(g);
    return g;
}

// The source is the canvas or, when that is null, the V5 header with its pixels behind it; the
// header must have passed the checks of with_dibv5.
HGLOBAL clipboard_render_dib(Canvas* canvas, const BITMAPV5HEADER* dibv5)
{
    DibShape s;
    if (!dib24_shape(&s, canvas, dibv5)) return nullptr;
    u8* bytes;
    HGLOBAL g = global_block(s, &bytes);
    if (!g) return nullptr;
    fill_dib_rows(canvas, dibv5, s, bytes + s.pixel_offset);
    GlobalUnlock(g);
    return g;
}

HBITMAP clipboard_render_bitmap(Canvas* canvas, const BITMAPV5HEADER* dibv5)
{
    DibShape s;
    if (!dib24_shape(&s, canvas, dibv5)) return nullptr;
    // Only a work buffer for the rows: CreateDIBitmap takes header and pixels separately and
    // copies the pixels into the bitmap, so the buffer is freed below whether or not that worked.
    auto* rows = static_cast<u8*>(LocalAlloc(LMEM_FIXED, (SIZE_T)s.stride * (SIZE_T)s.height));
    if (!rows) return nullptr;
    fill_dib_rows(canvas, dibv5, s, rows);
    // The device context of the whole screen; the bitmap takes its colour format from it.
    HDC dc = GetWindowDC(nullptr);
    HBITMAP bitmap = nullptr;
    if (dc) {
        const auto* info = reinterpret_cast<const BITMAPINFO*>(s.header);
        bitmap = CreateDIBitmap(dc, &info->bmiHeader, CBM_INIT, rows, info, DIB_RGB_COLORS);
        ReleaseDC(nullptr, dc);
    }
    LocalFree(rows);
    return bitmap;
}

HGLOBAL clipboard_render_dibv5_sync(CopyBuffer* buffer)
{
    return static_cast<HGLOBAL>(render_sync(buffer, CLIPBOARD_KIND_DIBV5));
}

HGLOBAL clipboard_render_dib_sync(CopyBuffer* buffer)
{
    return static_cast<HGLOBAL>(render_sync(buffer, CLIPBOARD_KIND_DIB));
}

HBITMAP clipboard_render_bitmap_sync(CopyBuffer* buffer)
{
    return static_cast<HBITMAP>(render_sync(buffer, CLIPBOARD_KIND_BITMAP));
}

HGLOBAL clipboard_dib_from_dibv5(HGLOBAL dibv5)
{
    return with_dibv5(dibv5, [](const BITMAPV5HEADER* v5) { return clipboard_render_dib(nullptr, v5); });
}

HBITMAP clipboard_bitmap_from_dibv5(HGLOBAL dibv5)
{
    return with_dibv5(dibv5, [](const BITMAPV5HEADER* v5) { return clipboard_render_bitmap(nullptr, v5); });
}

// Gives offsets into the block, not pointers. On failure info is left zeroed and resolution and
// grey, which may be null, are not written.
ErrorCode dib_info_parse(DibInfo* info, const void* dib, u32 size, u32* resolution, bool* grey)
{
    memset(info, 0, sizeof *info);
    if (!dib) return Error_BmpEof;
    ImageCodec codec;
    if (ErrorCode e = bmpcodec_parse_memory(&codec, dib, size)) return e;
    // Another program's block may be shorter than its header says.
    const u64 palette_end = (u64)codec.palette_offset + 4ull * codec.palette_count;
    // Summed in 64 bits: a stride of 40000 and a height of 200000 make 8000000000 bytes, which
    // would wrap in 32 bits and could pass the test.
    const u64 pixels_end = (u64)codec.pixel_offset + (u64)codec.stride * (u64)codec.height;
    if (palette_end > size || pixels_end > size) return Error_BmpEof;
    info->row = codec.row;
    info->row.palette = nullptr; // the reader converts the block's palette itself
    info->format = codec.layout;
    info->width = codec.width;
    info->height = codec.height;
    info->stride = (i32)codec.stride;
    info->bits_per_pixel = codec.bits;
    info->palette_count = codec.palette_count;
    info->palette_offset = codec.palette_offset;
    info->pixel_offset = codec.pixel_offset;
    info->top_down = codec.top_down;
    if (resolution) *resolution = codec.resolution;
    if (grey)
        *grey = codec.layout == IMAGE_LAYOUT_BW1 || codec.layout == IMAGE_LAYOUT_GREY4 ||
                codec.layout == IMAGE_LAYOUT_GREY8;
    return 0;
}

UINT clipboard_png_format()
{
    static UINT format;
    // Windows gives the same number to each program that registers this name. A failed call
    // returns 0, so the next call tries again.
    if (!format) format = RegisterClipboardFormatW(L"PNG");
    return format;
}

bool clipboard_block_is_png(const void* data, u32 size)
{
    static const u8 signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return data && size >= sizeof signature && memcmp(data, signature, sizeof signature) == 0;
}

namespace {

// libpng hands over the encoded bytes piece by piece; the io pointer is the file vector given to
// png_set_write_fn.
void png_grow(png_structp png, png_bytep data, png_size_t n)
{
    auto* out = static_cast<std::vector<u8>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// Has to exist although it does nothing: with a null flush function libpng falls back to its own,
// which takes the io pointer for a FILE.
void png_no_flush(png_structp) {}

// The rows of a 32-bit block as straight RGBA; false when libpng gave up.
bool png_encode_rows(png_structp png, png_infop pi, std::vector<u8>* file, std::vector<u8>* row, const u8* block,
                     const DibInfo* info)
{
    // An error in any libpng call below jumps back to here. Both vectors belong to the caller, so
    // the jump skips no destructor and they are still released.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, file, png_grow, png_no_flush);
    png_set_IHDR(png, pi, (png_uint_32)info->width, (png_uint_32)info->height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, pi);
    u8* r = row->data();
    for (i32 y = 0; y < info->height; y++) {
        // PNG rows run from the top: in a bottom-up block of 10 rows, row 0 of the PNG is stored
        // row 9.
        const i32 stored = info->top_down ? y : info->height - 1 - y;
        const u8* src = block + info->pixel_offset + (size_t)stored * (size_t)info->stride;
        for (i32 x = 0; x < info->width; x++) {
            // Swaps blue and red, from BGRA in the block to RGBA in the PNG; green and alpha keep
            // their places.
            r[4 * x] = src[4 * x + 2];
            r[4 * x + 1] = src[4 * x + 1];
            r[4 * x + 2] = src[4 * x];
            r[4 * x + 3] = src[4 * x + 3];
        }
        png_write_row(png, r);
    }
    png_write_end(png, nullptr);
    return true;
}

} // namespace

HGLOBAL clipboard_png_from_dibv5(HGLOBAL dibv5)
{
    const SIZE_T bytes = dibv5 ? GlobalSize(dibv5) : 0;
    const u8* block = dibv5 ? static_cast<const u8*>(GlobalLock(dibv5)) : nullptr;
    if (!block) return nullptr;
    // The parser takes a 32-bit size, so a larger block is passed as 0xFFFFFFFF; a plain cast
    // could turn it into a small number.
    DibInfo info;
    HGLOBAL out = nullptr;
    // Only the 32-bit blocks this program renders (straight alpha).
    if (dib_info_parse(&info, block, bytes > 0xFFFFFFFEu ? 0xFFFFFFFFu : (u32)bytes, nullptr, nullptr) == 0 &&
        info.format == DIB_FMT_BGRA32) {
        std::vector<u8> file, row((size_t)info.width * 4);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop pi = png ? png_create_info_struct(png) : nullptr;
        // pi is null as well when the write struct could not be made, so this one test covers
        // both.
        const bool ok = pi && png_encode_rows(png, pi, &file, &row, block, &info);
        if (png) png_destroy_write_struct(&png, pi ? &pi : nullptr);
        if (ok && !file.empty() && (out = GlobalAlloc(GMEM_MOVEABLE, file.size()))) {
            memcpy(GlobalLock(out), file.data(), file.size());
            GlobalUnlock(out);
        }
    }
    GlobalUnlock(dibv5);
    return out;
}

ErrorCode clipboard_dib_from_png(const void* png, u32 size, u8** dib, u32* dib_size)
{
    *dib = nullptr;
    *dib_size = 0;
    // Signature (8), chunk length (4), "IHDR" (4), width, height, depth, colour type.
    if (!clipboard_block_is_png(png, size) || size < 26) return Error_BmpFileType;
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    // Reads only as far as the header data; the pixels are decoded by png_image_finish_read, once
    // the size has been accepted.
    if (!png_image_begin_read_from_memory(&image, png, size)) {
        err_inv(L"[PNG error] %hs", image.message);
        return Error_Internal;
    }
    const u8* head = static_cast<const u8*>(png);
    static const u8 channels_of_type[7] = {1, 0, 3, 1, 2, 0, 4};
    const u32 depth = head[24], type = head[25] < 7 ? head[25] : 1;
    const u64 w = image.width, h = image.height;
    // Bytes of one unpacked PNG row: the samples rounded up to whole bytes, plus one filter byte.
    // 100 pixels of 8-bit RGBA make 400 + 1 = 401.
    const u64 raw = (w * channels_of_type[type] * depth + 7) / 8 + 1;
    const u64 bytes = w * 4 * h;
    // Refuses the size before memory is taken for it, also when so few bytes of PNG cannot hold
    // that many rows. The side limit of 1 << 24 keeps the row stride of w * 4 within the signed 32
    // bits that libpng takes.
    if (w == 0 || h == 0 || w > (1u << 24) || h > (1u << 24) || bytes >= 0x7FFFFFFFu - V5_BYTES - MASKS_BYTES ||
        !pngfile_rows_fit(raw * h, size)) {
        png_image_free(&image);
        err_inv(L"[PNG error] %u x %u pixels cannot come from %u bytes", (u32)w, (u32)h, size);
        return Error_BmpImageSize;
    }
    const u32 total = (u32)(V5_BYTES + MASKS_BYTES + bytes);
    // Zeroed, so the header fields not set below read as 0. On success the block passes to the
    // caller and is mem_alloc memory, not a global handle.
    auto* out = static_cast<u8*>(mem_alloc_zero(total));
    if (!out) {
        png_image_free(&image);
        return ERR_NOMEM;
    }
    put32(out + 0, V5_BYTES);
    put32(out + 4, (u32)w);
    // Lets libpng write its rows in their own order with a positive stride. with_dibv5 refuses
    // such a block, while dib_info_parse reports it through top_down.
    put32(out + 8, (u32)-(i32)h); // top-down
    put16(out + 12, 1);
    put16(out + 14, 32);
    put32(out + 16, BI_BITFIELDS);
    const u32 masks[4] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
    for (u32 i = 0; i < 4; i++) put32(out + 40 + 4 * i, masks[i]);
    // Only the three colour masks follow the header; alpha has its place in the header alone.
    for (u32 i = 0; i < 3; i++) put32(out + V5_BYTES + 4 * i, masks[i]);
    // The byte order that the masks above describe, so the decoded rows need no further
    // conversion.
    image.format = PNG_FORMAT_BGRA;
    if (!png_image_finish_read(&image, nullptr, out + V5_BYTES + MASKS_BYTES, (png_int_32)(w * 4), nullptr)) {
        err_inv(L"[PNG error] %hs", image.message);
        png_image_free(&image);
        mem_free(out);
        return Error_Internal;
    }
    *dib = out;
    *dib_size = total;
    return 0;
}
