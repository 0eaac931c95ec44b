// The TGA codec: uncompressed true-colour (type 2) and grey (type 3) images
// through the ImageCodec record of the BMP codec. Colour-mapped and
// run-length encoded files are refused.
#include "fileio/imgcodec.h"

#include "foundation/file.h"
#include "foundation/mem.h"
#include "foundation/memprim.h"

#include <cstring>

namespace {

// Header fields.
enum : u32 {
    // Byte offsets into the file header. The colour map specification and the image origin lie
    // between the named fields; they are ignored on reading and written as zero.
    TGA_ID_LENGTH = 0,
    TGA_MAP_TYPE = 1,
    TGA_IMAGE_TYPE = 2,
    TGA_WIDTH = 12,
    TGA_HEIGHT = 14,
    TGA_BITS = 16,
    TGA_DESCRIPTOR = 17,
};
enum : u8 { TGA_TYPE_COLOUR = 2, TGA_TYPE_GREY = 3 };
// The descriptor's low four bits count the alpha bits. With both direction flags clear, the first
// stored pixel is the bottom left one.
#define TGA_DESC_ALPHA_BITS 0x0Fu
#define TGA_DESC_RIGHT_TO_LEFT 0x10u
#define TGA_DESC_TOP_DOWN 0x20u

} // namespace

// Fills the codec from a complete header of TGA_HEADER bytes. It sets only the fields its image
// type needs, so both callers clear the record first; after an error the record may be partly
// filled.
ErrorCode tgacodec_parse_header(ImageCodec* codec, const u8* h)
{
    ImageCodec* c = codec;
    if (h[TGA_MAP_TYPE] != 0) return IMG_ERR_UNSUPPORTED;
    const u32 type = h[TGA_IMAGE_TYPE], bits = h[TGA_BITS];
    const u8 desc = h[TGA_DESCRIPTOR];
    if (type == TGA_TYPE_GREY) {
        if (bits != 8) return IMG_ERR_UNSUPPORTED;
        c->layout = IMAGE_LAYOUT_GREY8;
        c->palette_count = 256;
        // Sets three bytes of each four-byte entry to the grey level; the fourth keeps the zero
        // from the caller's clearing.
        for (u32 i = 0; i < 256; i++) memset(c->palette + 4 * i, (int)i, 3);
    } else if (type == TGA_TYPE_COLOUR) {
        if (bits == 24) {
            c->layout = IMAGE_LAYOUT_BGR24;
        } else if (bits == 32) {
            // Only a count of exactly 8 makes the fourth byte alpha: descriptor 0x28 gives BGRA,
            // stored top down, while 0x20 gives BGRX.
            const bool alpha = (desc & TGA_DESC_ALPHA_BITS) == 8;
            c->layout = alpha ? IMAGE_LAYOUT_BGRA32 : IMAGE_LAYOUT_BGRX32;
            if (alpha) {
                c->row.masks[0] = 0xFF000000u;
                imgcodec_mask_shape(c->row.masks[0], &c->row.shifts[0], &c->row.bits[0]);
            }
        } else {
            return IMG_ERR_UNSUPPORTED;
        }
    } else {
        return IMG_ERR_UNSUPPORTED;
    }
    c->width = mem_rd16(h + TGA_WIDTH);
    c->height = mem_rd16(h + TGA_HEIGHT);
    // A size of 0 leaves nothing to make a canvas of.
    if (c->width == 0 || c->height == 0) return IMG_ERR_UNSUPPORTED;
    c->bits = bits;
    c->descriptor = desc;
    // Rows are packed without padding: 5 pixels of 24 bits take 15 bytes.
    c->stride = bits * (u32)c->width / 8;
    c->resolution = TGA_RESOLUTION;
    // The optional ID text sits between header and pixels, so an ID of 10 bytes moves the pixel
    // data 10 bytes further.
    c->pixel_offset = TGA_HEADER + h[TGA_ID_LENGTH];
    c->top_down = (desc & TGA_DESC_TOP_DOWN) ? 1 : 0;
    return 0;
}

ErrorCode tgacodec_parse_memory(ImageCodec* codec, const u8* header)
{
    memset(codec, 0, sizeof *codec);
    return tgacodec_parse_header(codec, header);
}

ErrorCode tgacodec_read_header(ImageCodec* codec, Stream* stream)
{
    // The open file has to survive the clearing, since tgacodec_open stores it in the codec before
    // calling here.
    FileObject* f = codec->file;
    memset(codec, 0, sizeof *codec);
    codec->file = f;
    codec->stream = stream;
    u8 h[TGA_HEADER];
    if (ErrorCode e = stream_read(stream, h, sizeof h)) return e;
    return tgacodec_parse_header(codec, h);
}

// Each step runs only if the one before succeeded, and any failure closes the codec. On success
// the file stays open for tgacodec_read_rows.
ErrorCode tgacodec_open(ImageCodec* codec, u32 open_flags, const wchar_t* path)
{
    memset(codec, 0, sizeof *codec);
    ErrorCode e = file_open(&codec->file, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                            open_flags | FILE_FLAG_SEQUENTIAL_SCAN, path);
    if (!e) e = file_set_buffered(codec->file, 64u << 10);
    if (!e) e = tgacodec_read_header(codec, file_stream(codec->file));
    if (e) imgcodec_close(codec);
    return e;
}

ErrorCode tgacodec_read_rows(ImageCodec* codec)
{
    ImageCodec* c = codec;
    if (c->bits != 8 && c->bits != 24 && c->bits != 32) return IMG_ERR_UNSUPPORTED;
    if (!c->row_callback) return STREAM_ERR_BADARG;
    // Seeks to an absolute position, so the ID text is skipped wherever the header read left the
    // stream.
    if (ErrorCode e = stream_seek(c->stream, c->pixel_offset, STREAM_ORIGIN_SET)) return e;
    const u32 bpp = c->bits / 8, bytes = (u32)c->width * bpp;
    // One block holds two rows at the largest pixel size of 4 bytes: the row as read, then its
    // mirrored copy.
    u8* rows = (u8*)mem_alloc((size_t)c->width * 8);
    if (!rows) return ERR_NOMEM;
    u8 *in = rows, *mirrored = rows + (size_t)c->width * 4;
    ErrorCode e = 0;
    for (i32 i = 0; i < c->height && !e; i++) {
        if ((e = stream_read(c->stream, in, bytes))) break;
        u8* row = in;
        if (c->descriptor & TGA_DESC_RIGHT_TO_LEFT) {
            for (i32 x = 0; x < c->width; x++) memcpy(mirrored + (size_t)x * bpp, in + (size_t)(c->width - 1 - x) * bpp, bpp);
            row = mirrored;
        }
        // Bottom-up files deliver their rows in falling order: with a height of 4 the first stored
        // row is y = 3. The callback must accept both directions.
        const i32 y = (c->descriptor & TGA_DESC_TOP_DOWN) ? i : c->height - 1 - i;
        e = c->row_callback(c->row_data, 0, c->width, y, row, c->bits, c);
    }
    mem_free(rows);
    return e;
}

// Writes the header and then the rows bottom up, fetching pixels from row_callback. An error in
// the middle returns at once and leaves what was already written in the stream.
ErrorCode tgacodec_write(ImageCodec* codec, Stream* stream)
{
    ImageCodec* c = codec;
    u8 h[TGA_HEADER] = {};
    switch (c->layout) {
    case IMAGE_LAYOUT_GREY8: h[TGA_IMAGE_TYPE] = TGA_TYPE_GREY, h[TGA_BITS] = 8; break;
    case IMAGE_LAYOUT_BGR24: h[TGA_IMAGE_TYPE] = TGA_TYPE_COLOUR, h[TGA_BITS] = 24; break;
    // The 8 declares eight alpha bits and leaves the direction flags clear, which matches the
    // bottom-up loop below.
    case IMAGE_LAYOUT_BGRA32: h[TGA_IMAGE_TYPE] = TGA_TYPE_COLOUR, h[TGA_BITS] = 32, h[TGA_DESCRIPTOR] = 8; break;
    default: return IMG_ERR_UNSUPPORTED;
    }
    // The size fields are 16 bits wide, so a larger side would be cut off; the check comes before
    // the first byte is written.
    if (c->width <= 0 || c->height <= 0 || c->width > 65535 || c->height > 65535 || !c->row_callback)
        return IMG_ERR_UNSUPPORTED;
    mem_wr16(h + TGA_WIDTH, (u16)c->width);
    mem_wr16(h + TGA_HEIGHT, (u16)c->height);
    c->stream = stream;
    c->bits = h[TGA_BITS];
    c->descriptor = h[TGA_DESCRIPTOR];
    c->stride = c->bits * (u32)c->width / 8;
    if (ErrorCode e = stream_write(stream, h, sizeof h)) return e;
    for (i32 r = 0; r < c->height; r++) {
        const i32 y = c->height - 1 - r;
        for (i32 x0 = 0; x0 < c->width; x0 += IMG_PIECE_PIXELS) {
            // Comparing the remaining width makes the last piece of a row shorter when the width
            // is not a multiple of the piece size.
            const i32 x1 = c->width - x0 > IMG_PIECE_PIXELS ? x0 + IMG_PIECE_PIXELS : c->width;
            const u32 bytes = (u32)(x1 - x0) * c->bits / 8;
            void* p;
            if (ErrorCode e = stream_map_write(stream, bytes, &p)) return e;
            // Pixels the callback leaves untouched are written as zero instead of whatever the
            // mapped buffer held.
            memset(p, 0, bytes);
            if (ErrorCode e = c->row_callback(c->row_data, x0, x1, y, p, c->bits, c)) return e;
            if (ErrorCode e = stream_map_write_commit(stream, bytes)) return e;
        }
    }
    return 0;
}
