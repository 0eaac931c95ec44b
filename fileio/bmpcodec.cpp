// The BMP codec: file and info headers checked field by field before any is
// used (files come from anywhere), palettes classified into grey layouts,
// rows moved in pieces of at most 1024 pixels, and the five layouts the
// program writes.
#include "fileio/imgcodec.h"

#include "fileio/filejob.h"
#include "foundation/file.h"
#include "foundation/mem.h"
#include "foundation/memprim.h"

#include <cstring>

namespace {

// Info header fields (offsets from the start of the info header).
enum : u32 {
    BIH_SIZE = 0,
    BIH_WIDTH = 4,
    BIH_HEIGHT = 8,
    BIH_PLANES = 12,
    BIH_BITS = 14,
    BIH_COMPRESSION = 16,
    BIH_IMAGE_SIZE = 20,
    BIH_XPPM = 24,
    BIH_YPPM = 28,
    BIH_CLR_USED = 32,
    BIH_CLR_IMPORTANT = 36,
    // These offsets hold for both forms of bit fields: a longer header contains the masks here,
    // and after a 40-byte header the three masks follow at the same place.
    BIH_RED_MASK = 40,
    BIH_GREEN_MASK = 44,
    BIH_BLUE_MASK = 48,
    BIH_ALPHA_MASK = 52,
    BIH_CS_TYPE = 56,
};
// File header fields.
enum : u32 { BFH_SIZE = 2, BFH_OFFSET = 10 };

enum : u32 { BMP_COMPRESSION_NONE = 0, BMP_COMPRESSION_FIELDS = 3 };
#define BMP_INFO_MIN 40u
// Bounds the memory that a size field read from a file can ask for.
#define BMP_INFO_MAX 65536u
#define BMP_INFO_V4 108u
#define BMP_MASKS_BYTES 12u
#define BMP_LCS_SRGB 0x73524742u
// 72 pixels per inch in pixels per metre.
#define BMP_PPM_DEFAULT 2835u

// Channels are numbered 0 alpha, 1 red, 2 green, 3 blue. The green mask 0x07E0 gives shift 5 and 6
// bits.
void set_mask(ImageCodec* c, u32 channel, u32 mask)
{
    c->row.masks[channel] = mask;
    imgcodec_mask_shape(mask, &c->row.shifts[channel], &c->row.bits[channel]);
}

void clear_keep_file(ImageCodec* c)
{
    // bmpcodec_open stores the file before it parses the header. Wiping the handle here would
    // leave imgcodec_close with nothing to close.
    FileObject* f = c->file;
    memset(c, 0, sizeof *c);
    c->file = f;
}

// Palette layouts become grey layouts when the entries are exactly the ramp
// of their bit count; the reserved bytes are not looked at.
void classify_palette(ImageCodec* c, const u8* palette)
{
    const u32 n = c->palette_count;
    u32 step = 0, layout = 0;
    // The step spreads the entries over 0 to 255: 1 * 255, 15 * 17 and 255 * 1. A palette with
    // fewer entries than its bit count allows keeps its palette layout.
    if (c->layout == IMAGE_LAYOUT_PAL1 && n == 2) step = 255, layout = IMAGE_LAYOUT_BW1;
    if (c->layout == IMAGE_LAYOUT_PAL4 && n == 16) step = 17, layout = IMAGE_LAYOUT_GREY4;
    if (c->layout == IMAGE_LAYOUT_PAL8 && n == 256) step = 1, layout = IMAGE_LAYOUT_GREY8;
    if (!step) return;
    for (u32 i = 0; i < n; i++) {
        const u8* e = palette + 4 * i;
        // All three colour bytes must match the ramp. In a 16-entry palette entry 3 has to be 51,
        // 51, 51; a two-entry palette with white first fails at entry 0 and stays a palette.
        if (e[0] != i * step || e[1] != i * step || e[2] != i * step) return;
    }
    c->layout = layout;
}

// Checks an info header of `available` bytes; file_offset is the pixel data
// offset of the file header counted from the end of the file header (0 for
// a DIB in memory).
ErrorCode check_info(ImageCodec* c, const u8* h, u32 available, u64 file_offset)
{
    const u32 size = mem_rd32(h + BIH_SIZE);
    // The header must reach its 40 standard bytes and must not claim more than the caller holds.
    // Both callers supply at least 40 bytes, so reading the fields before this test is within
    // bounds.
    if (available < BMP_INFO_MIN || size < BMP_INFO_MIN || size > available) return Error_BmpHdrSize;
    if (mem_rd16(h + BIH_PLANES) != 1) return Error_BmpPlanes;
    // The values are widened to 64 bits so that negating the lowest 32-bit number cannot overflow.
    // A negative height marks rows stored top first; a negative width is taken by its size.
    const i64 w = (i32)mem_rd32(h + BIH_WIDTH), hh = (i32)mem_rd32(h + BIH_HEIGHT);
    const i64 aw = w < 0 ? -w : w, ah = hh < 0 ? -hh : hh;
    // An empty image has no rows to make a canvas from.
    if (aw > 16777216 || ah > 16777216 || aw == 0 || ah == 0) return Error_BmpImageSize;
    const u32 bits = mem_rd16(h + BIH_BITS);
    // Refusing more than 32 bits here also bounds the stride below. Depths under that which BMP
    // does not have, such as 0 or 2, are refused by the later checks.
    if (bits > 32) return Error_BmpCompression;

    // Negative densities count as unset. If both are unset the default applies, otherwise the
    // larger one is used for both directions.
    u32 xppm = mem_rd32(h + BIH_XPPM), yppm = mem_rd32(h + BIH_YPPM);
    if ((i32)xppm < 0) xppm = 0;
    if ((i32)yppm < 0) yppm = 0;
    const u64 ppm = xppm == 0 && yppm == 0 ? BMP_PPM_DEFAULT : (xppm > yppm ? xppm : yppm);
    // Pixels per metre become pixels per centimetre in 16.16 fixed point, rounded: 2835 gives
    // 1857946. Very large densities stop at the highest 32-bit value.
    u64 res = (ppm * 65536 + 50) / 100;
    if (res > 0xFFFFFFFFu) res = 0xFFFFFFFFu;
    c->resolution = (u32)res;

    // Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, or 15 bytes, and
    // take 16. The product with the height is formed in 64 bits before it is limited.
    const u64 stride = ((u64)aw * bits + 31) / 32 * 4;
    if (stride * (u64)ah >= 0x7FFFFFFFu) return Error_BmpImageSize;
    c->width = (i32)aw;
    c->height = (i32)ah;
    c->top_down = hh < 0;
    c->stride = (u32)stride;
    c->bits = bits;

    const u32 compression = mem_rd32(h + BIH_COMPRESSION);
    const u32 used = mem_rd32(h + BIH_CLR_USED);
    if (compression == BMP_COMPRESSION_FIELDS) {
        if (bits != 16 && bits != 32) return Error_BmpCompression;
        u32 alpha = 0;
        // Only a header of 56 bytes or more has an alpha mask. Sizes from 52 to 55 hold the three
        // colour masks alone, 40 has them behind it, and sizes between 40 and 52 would cut through
        // them.
        if (size >= 56) alpha = mem_rd32(h + BIH_ALPHA_MASK);
        else if (size != BMP_INFO_MIN && size < 52) return Error_BmpHdrSize;
        // A 40-byte header is followed by the three masks: the caller has
        // them at hand (available) or the header is refused.
        if (available < BIH_BLUE_MASK + 4) return Error_BmpHdrSize;
        const u32 red = mem_rd32(h + BIH_RED_MASK), green = mem_rd32(h + BIH_GREEN_MASK),
                  blue = mem_rd32(h + BIH_BLUE_MASK);
        // Each colour needs a mask, but alpha may be zero, which means the image has none.
        if (!red || !green || !blue) return Error_BmpBfMask;
        // Alpha is dropped from 16-bit pixels, so a file with one alpha bit and 5-5-5 colours is
        // still read as RGB555.
        if (bits == 16) alpha = 0;
        set_mask(c, 0, alpha);
        set_mask(c, 1, red);
        set_mask(c, 2, green);
        set_mask(c, 3, blue);
        if (bits == 16) {
            if (red == 0x7C00 && green == 0x03E0 && blue == 0x001F) c->layout = IMAGE_LAYOUT_RGB555;
            else if (red == 0xF800 && green == 0x07E0 && blue == 0x001F) c->layout = IMAGE_LAYOUT_RGB565;
            else c->layout = IMAGE_LAYOUT_MASK16;
        } else {
            // Common mask sets get a layout of their own; the rest fall to MASK32, which is
            // described by the masks, shifts and widths stored above.
            const bool bytes = red == 0xFF0000 && green == 0xFF00 && blue == 0xFF;
            if (bytes && alpha == 0xFF000000u) c->layout = IMAGE_LAYOUT_BGRA32;
            else if (bytes && !alpha) c->layout = IMAGE_LAYOUT_BGRX32;
            else if (!alpha && red == 0x3FF00000 && green == 0x000FFC00 && blue == 0x3FF)
                c->layout = IMAGE_LAYOUT_RGB101010;
            else c->layout = IMAGE_LAYOUT_MASK32;
        }
        // The offset counts from the end of the file header. One that points inside the info
        // header is replaced by the place right after the header and masks: 40 + 12 = 52 for the
        // short form.
        c->pixel_offset = (u32)(file_offset >= size ? file_offset : size + BMP_MASKS_BYTES);
        return 0;
    }
    if (compression != BMP_COMPRESSION_NONE) return Error_BmpCompression;
    switch (bits) {
    case 1:
    case 4:
    case 8: {
        const u32 max = 1u << bits;
        // This limit keeps the palette at 256 entries or fewer, which the later palette read
        // relies on.
        if (used > max) return Error_BmpClrUsed;
        c->layout = bits == 1 ? IMAGE_LAYOUT_PAL1 : bits == 4 ? IMAGE_LAYOUT_PAL4 : IMAGE_LAYOUT_PAL8;
        // A count of zero means the full palette, so an 8-bit image then has 256 entries and,
        // without a usable offset, its pixels start at 40 + 1024 = 1064.
        c->palette_count = used ? used : max;
        c->palette_offset = size;
        c->pixel_offset = (u32)(file_offset >= size ? file_offset : size + 4 * c->palette_count);
        return 0;
    }
    case 16:
    case 24:
    case 32:
        if (used) return Error_BmpClrUsed;
        if (bits == 16) {
            // Uncompressed 16-bit pixels carry no masks in the file; they are 5 bits per colour by
            // definition, so the masks are supplied here.
            c->layout = IMAGE_LAYOUT_RGB555;
            set_mask(c, 1, 0x7C00);
            set_mask(c, 2, 0x03E0);
            set_mask(c, 3, 0x001F);
        } else {
            // Without bit fields the fourth byte of a 32-bit pixel is not taken as alpha.
            c->layout = bits == 24 ? IMAGE_LAYOUT_BGR24 : IMAGE_LAYOUT_BGRX32;
        }
        c->pixel_offset = (u32)(file_offset >= size ? file_offset : size);
        return 0;
    default: return Error_BmpCompression;
    }
}

// Writing: bits, info header size and palette entries of a layout.
struct WriteShape {
    // extra is the number of mask bytes that follow the info header. A value other than zero also
    // makes the writer mark the file as using bit fields.
    u32 bits, info, palette, extra;
};

bool write_shape(const ImageCodec* c, WriteShape* s)
{
    switch (c->layout) {
    // Palette and grey images share one shape; they differ only in the entries bmpcodec_write
    // fills in.
    case IMAGE_LAYOUT_PAL8: *s = {8, BMP_INFO_MIN, 256, 0}; return true;
    case IMAGE_LAYOUT_GREY8: *s = {8, BMP_INFO_MIN, 256, 0}; return true;
    case IMAGE_LAYOUT_BGR24: *s = {24, BMP_INFO_MIN, 0, 0}; return true;
    case IMAGE_LAYOUT_BGRX32: *s = {32, BMP_INFO_MIN, 0, 0}; return true;
    case IMAGE_LAYOUT_BGRA32: *s = {32, BMP_INFO_V4, 0, BMP_MASKS_BYTES}; return true;
    default: return false;
    }
}

} // namespace

void imgcodec_mask_shape(u32 mask, u32* shift, u32* width)
{
    // The bit-scan builtins are undefined for zero, so an empty mask is answered first with shift
    // 0 and width 0.
    if (!mask) {
        *shift = *width = 0;
        return;
    }
    // The width spans from the lowest to the highest set bit, gaps included: 0x07E0 has bits 5 to
    // 10, so the shift is 5 and the width 6.
    const u32 low = (u32)__builtin_ctz(mask), high = 31u - (u32)__builtin_clz(mask);
    *shift = low;
    *width = high - low + 1;
}

void imgcodec_close(ImageCodec* codec)
{
    // The file is null when the caller brought its own stream, which is then left open. Clearing
    // the codec afterwards makes a second call harmless.
    if (codec->file) file_close(&codec->file);
    memset(codec, 0, sizeof *codec);
}

ErrorCode bmpcodec_parse_memory(ImageCodec* codec, const void* info, u32 length)
{
    memset(codec, 0, sizeof *codec);
    const u8* h = (const u8*)info;
    if (length < BMP_INFO_MIN) return Error_BmpHdrSize;
    if (ErrorCode e = check_info(codec, h, length, 0)) return e;
    // The palette is compared only if it lies wholly within the given bytes. If it does not, the
    // call still succeeds and the palette layout stays.
    if (codec->palette_count && (u64)codec->palette_offset + 4ull * codec->palette_count <= length)
        classify_palette(codec, h + codec->palette_offset);
    return 0;
}

ErrorCode bmpcodec_read_header(ImageCodec* codec, Stream* stream)
{
    clear_keep_file(codec);
    codec->stream = stream;
    u8 fh[BMP_FILE_HEADER];
    if (ErrorCode e = stream_read(stream, fh, sizeof fh)) return e;
    if (fh[0] != 'B' || fh[1] != 'M') return Error_BmpFileType;
    u8 sz[4];
    // The size field is read on its own, as it tells how much to allocate; it is then copied to
    // the front of the buffer so that check_info sees a whole header.
    if (ErrorCode e = stream_read(stream, sz, 4)) return e;
    const u32 size = mem_rd32(sz);
    if (size < BMP_INFO_MIN || size > BMP_INFO_MAX) return Error_BmpHdrSize;
    // The 40-byte form of bit fields keeps its three masks after the header.
    u8* h = (u8*)mem_alloc(size + BMP_MASKS_BYTES);
    if (!h) return ERR_NOMEM;
    memcpy(h, sz, 4);
    u32 available = size;
    ErrorCode e = stream_read(stream, h + 4, size - 4);
    if (!e && size == BMP_INFO_MIN && mem_rd32(h + BIH_COMPRESSION) == BMP_COMPRESSION_FIELDS) {
        const u32 bits = mem_rd16(h + BIH_BITS);
        if (bits == 16 || bits == 32) {
            e = stream_read(stream, h + size, BMP_MASKS_BYTES);
            available += BMP_MASKS_BYTES;
        }
    }
    const u32 offset = mem_rd32(fh + BFH_OFFSET);
    // check_info wants the offset counted from the end of the file header. An offset too small for
    // that is passed as 0, which makes it work out the position itself.
    if (!e) e = check_info(codec, h, available, offset >= BMP_FILE_HEADER ? offset - BMP_FILE_HEADER : 0);
    mem_free(h);
    codec->stream = stream;
    return e;
}

ErrorCode bmpcodec_read_palette(ImageCodec* codec)
{
    // Layouts without a palette have nothing to read. The comparison rests on the palette layouts
    // having no higher value than IMAGE_LAYOUT_PAL8 and the true-colour ones a higher value.
    if (codec->layout > IMAGE_LAYOUT_PAL8) return 0;
    Stream* s = codec->stream;
    if (ErrorCode e = stream_seek(s, (i64)BMP_FILE_HEADER + codec->palette_offset, STREAM_ORIGIN_SET)) return e;
    if (ErrorCode e = stream_read(s, codec->palette, 4 * codec->palette_count)) return e;
    classify_palette(codec, codec->palette);
    return 0;
}

ErrorCode bmpcodec_open(ImageCodec* codec, u32 open_flags, const wchar_t* path)
{
    // The codec is overwritten without closing what it held, so an open codec has to go through
    // imgcodec_close first. After a failure here it is closed and cleared; after success the
    // caller closes it.
    memset(codec, 0, sizeof *codec);
    ErrorCode e = file_open(&codec->file, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                            open_flags | FILE_FLAG_SEQUENTIAL_SCAN, path);
    if (!e) e = file_set_buffered(codec->file, 64u << 10);
    if (!e) e = bmpcodec_read_header(codec, file_stream(codec->file));
    if (!e) e = bmpcodec_read_palette(codec);
    if (e) imgcodec_close(codec);
    return e;
}

ErrorCode bmpcodec_read_rows(ImageCodec* codec)
{
    ImageCodec* c = codec;
    // The band runs from first_row up to, but not including, end_row, and an end_row of 0 means
    // the last row of the image.
    const i32 first = c->first_row, end = c->end_row ? c->end_row : c->height;
    if (first < 0 || end > c->height || first > end || !c->row_callback) return STREAM_ERR_BADARG;
    const i32 n = end - first;
    Stream* s = c->stream;
    // A bottom-up file begins with the lowest row, so the band starts height - end rows in. For
    // rows 10 to 19 of 100 that is file row 80.
    const u64 start = BMP_FILE_HEADER + (u64)c->pixel_offset + (u64)c->stride * (u64)(c->top_down ? first : c->height - end);
    if (ErrorCode e = stream_seek(s, (i64)start, STREAM_ORIGIN_SET)) return e;
    const u64 row_bytes = ((u64)c->width * c->bits + 7) / 8;
    const u32 padding = (u32)(c->stride - row_bytes);
    for (i32 i = 0; i < n; i++) {
        // The callback gets the row counted from the start of the band. In that bottom-up example
        // the rows arrive as 9, 8 and so on down to 0.
        const i32 row = c->top_down ? i : n - 1 - i;
        for (i32 x0 = 0; x0 < c->width; x0 += IMG_PIECE_PIXELS) {
            const i32 x1 = c->width - x0 > IMG_PIECE_PIXELS ? x0 + IMG_PIECE_PIXELS : c->width;
            // Each piece starts on a byte boundary, since 1024 pixels fill whole bytes at any
            // depth; only the last is rounded up. A 1-bit row of 1030 pixels gives 128 bytes and
            // then 1.
            const u32 bytes = (u32)(((u64)x1 * c->bits + 7) / 8 - (u64)x0 * c->bits / 8);
            const void* p;
            if (ErrorCode e = stream_map_read(s, bytes, &p)) return e;
            if (ErrorCode e = c->row_callback(c->row_data, x0, x1, row, const_cast<void*>(p), c->bits, c)) return e;
            // The commit moves the stream past the piece, so it comes after the callback has
            // finished with the mapped bytes.
            if (ErrorCode e = stream_map_read_commit(s, bytes)) return e;
        }
        // Padding is skipped only between rows, so a file that ends right after its last pixel can
        // still be read.
        if (padding && i + 1 < n) {
            if (ErrorCode e = stream_seek(s, padding, STREAM_ORIGIN_CUR)) return e;
        }
    }
    return 0;
}

ErrorCode bmpcodec_write(ImageCodec* codec, Stream* stream)
{
    ImageCodec* c = codec;
    WriteShape ws;
    if (!write_shape(c, &ws) || !c->row_callback) return IMG_ERR_UNSUPPORTED;
    if (c->width <= 0 || c->height <= 0) return Error_BmpImageSize;
    c->stream = stream;
    c->bits = ws.bits;
    const u64 stride = ((u64)c->width * ws.bits + 31) / 32 * 4;
    // What the reader refuses is not written.
    if (stride * (u64)c->height >= 0x7FFFFFFFu) return Error_BmpImageSize;
    c->stride = (u32)stride;
    // A grey image has its pixels at 14 + 40 + 1024 = 1078, a BGRA one at 14 + 108 + 12 = 134.
    const u32 offset = BMP_FILE_HEADER + ws.info + 4 * ws.palette + ws.extra;
    const u32 image = (u32)(stride * (u64)c->height);

    // The buffer has room for the largest of each part at once, and starting from zero settles
    // every field not set below.
    u8 head[BMP_FILE_HEADER + BMP_INFO_V4 + BMP_MASKS_BYTES + 256 * 4] = {};
    head[0] = 'B';
    head[1] = 'M';
    mem_wr32(head + BFH_SIZE, offset + image);
    mem_wr32(head + BFH_OFFSET, offset);
    u8* h = head + BMP_FILE_HEADER;
    mem_wr32(h + BIH_SIZE, ws.info);
    mem_wr32(h + BIH_WIDTH, (u32)c->width);
    // The height is written positive, which declares the bottom-up row order used by the loop at
    // the end.
    mem_wr32(h + BIH_HEIGHT, (u32)c->height);
    mem_wr16(h + BIH_PLANES, 1);
    mem_wr16(h + BIH_BITS, (u16)ws.bits);
    mem_wr32(h + BIH_COMPRESSION, ws.extra ? BMP_COMPRESSION_FIELDS : BMP_COMPRESSION_NONE);
    mem_wr32(h + BIH_IMAGE_SIZE, image);
    // The reverse of the reader's conversion, rounded to nearest, so 1857946 becomes 2835 again.
    const u32 ppm = (u32)(((u64)c->resolution * 100 + 32768) / 65536);
    mem_wr32(h + BIH_XPPM, ppm);
    mem_wr32(h + BIH_YPPM, ppm);
    mem_wr32(h + BIH_CLR_USED, ws.palette);
    u8* after = h + ws.info;
    if (ws.extra) {
        mem_wr32(h + BIH_RED_MASK, 0x00FF0000);
        mem_wr32(h + BIH_GREEN_MASK, 0x0000FF00);
        mem_wr32(h + BIH_BLUE_MASK, 0x000000FF);
        mem_wr32(h + BIH_ALPHA_MASK, 0xFF000000u);
        mem_wr32(h + BIH_CS_TYPE, BMP_LCS_SRGB);
        mem_wr32(after, 0x00FF0000);
        mem_wr32(after + 4, 0x0000FF00);
        mem_wr32(after + 8, 0x000000FF);
    }
    if (ws.palette) {
        const bool own = c->layout == IMAGE_LAYOUT_PAL8 && c->palette_count;
        for (u32 i = 0; i < 256; i++) {
            u8* e = after + 4 * i;
            if (own) {
                // Three bytes are copied, leaving the reserved byte zero. The file always declares
                // 256 entries, so those past the codec's own count remain black.
                if (i < c->palette_count) memcpy(e, c->palette + 4 * i, 3);
            } else {
                e[0] = e[1] = e[2] = (u8)i;
            }
        }
    }
    if (ErrorCode e = stream_write(stream, head, offset)) return e;

    const u32 padding = (u32)(stride - ((u64)c->width * ws.bits + 7) / 8);
    for (i32 r = 0; r < c->height; r++) {
        // The callback is asked for the bottom row first and gets the row number within the whole
        // image.
        const i32 y = c->height - 1 - r;
        for (i32 x0 = 0; x0 < c->width; x0 += IMG_PIECE_PIXELS) {
            const i32 x1 = c->width - x0 > IMG_PIECE_PIXELS ? x0 + IMG_PIECE_PIXELS : c->width;
            const u32 bytes = (u32)(((u64)x1 * ws.bits + 7) / 8 - (u64)x0 * ws.bits / 8);
            void* p;
            if (ErrorCode e = stream_map_write(stream, bytes, &p)) return e;
            // Cleared before the callback, so bytes or spare bits it leaves alone reach the file
            // as zero.
            memset(p, 0, bytes);
            if (ErrorCode e = c->row_callback(c->row_data, x0, x1, y, p, ws.bits, c)) return e;
            if (ErrorCode e = stream_map_write_commit(stream, bytes)) return e;
        }
        if (padding) {
            static const u8 zeros[4] = {};
            if (ErrorCode e = stream_write(stream, zeros, padding)) return e;
        }
    }
    return 0;
}

ErrorCode bmpcodec_write_file(ImageCodec* codec, const wchar_t* path)
{
    FileObject* f = nullptr;
    ErrorCode e = file_open(&f, 1, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, path);
    if (e) return e;
    e = file_set_buffered(f, 64u << 10);
    if (!e) e = bmpcodec_write(codec, file_stream(f));
    // Closing may still have buffered data to write, so its error counts when the writing itself
    // went well. The file is closed on both paths, and an unfinished one is not deleted here.
    const ErrorCode closed = file_close(&f);
    return e ? e : closed;
}
