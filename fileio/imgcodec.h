// The BMP and TGA codecs: one ImageCodec record describes a stored image
// (header, palette, layout) and moves its rows, in pieces of at most 1024
// pixels, between any Stream and a row callback. The row converters of the
// layout (pixel/convert.h) turn stored rows into canvas or thumbnail pixels;
// the codec never holds more than one row piece.
#pragma once

#include "foundation/base.h"
#include "pixel/convert.h"

struct FileJob;
struct FileObject;
struct ImageCodec;
struct Stream;

// Stored pixel layouts; the same codes as DibSourceFormat.
enum ImageLayout : u32 {
    IMAGE_LAYOUT_PAL1 = 0,
    IMAGE_LAYOUT_PAL4 = 1,
    IMAGE_LAYOUT_PAL8 = 2,
    IMAGE_LAYOUT_BW1 = 3,
    IMAGE_LAYOUT_GREY4 = 4,
    IMAGE_LAYOUT_GREY8 = 5,
    IMAGE_LAYOUT_RGB555 = 6,
    IMAGE_LAYOUT_RGB565 = 7,
    IMAGE_LAYOUT_BGR24 = 8,
    IMAGE_LAYOUT_BGRX32 = 9,
    IMAGE_LAYOUT_BGRA32 = 10,
    IMAGE_LAYOUT_MASK16 = 11,
    IMAGE_LAYOUT_MASK32 = 12,
    IMAGE_LAYOUT_RGB101010 = 13,
    IMAGE_LAYOUT_COUNT = 14,
};
static_assert((u32)IMAGE_LAYOUT_PAL1 == (u32)DIB_FMT_PAL1 && (u32)IMAGE_LAYOUT_BW1 == (u32)DIB_FMT_MONO1 &&
                  (u32)IMAGE_LAYOUT_GREY8 == (u32)DIB_FMT_GREY8 && (u32)IMAGE_LAYOUT_RGB565 == (u32)DIB_FMT_RGB565 &&
                  (u32)IMAGE_LAYOUT_BGRA32 == (u32)DIB_FMT_BGRA32 &&
                  (u32)IMAGE_LAYOUT_MASK16 == (u32)DIB_FMT_FIELDS16 &&
                  (u32)IMAGE_LAYOUT_MASK32 == (u32)DIB_FMT_FIELDS32 &&
                  (u32)IMAGE_LAYOUT_RGB101010 == (u32)DIB_FMT_RGB101010 &&
                  (u32)IMAGE_LAYOUT_COUNT == (u32)DIB_FMT_COUNT,
              "one set of layout codes");

// Results of the codecs besides the streams' own errors.
#define Error_BmpEof 0xE0030027u         // "[BMP File] File contents is lacked."
#define Error_BmpFileType 0xE0030028u    // not "BM"
#define Error_BmpHdrSize 0xE0030029u     // "[BMP File] Illegal header size."
#define Error_BmpPlanes 0xE003002Au      // "[BMP File] Illegal number of planes."
#define Error_BmpImageSize 0xE003002Bu   // "[BMP File] Illegal image size."
#define Error_BmpCompression 0xE003002Cu // "[BMP File] Unsupported compression mode."
#define Error_BmpClrUsed 0xE003002Du     // "[BMP File] Unsupported palette mode."
#define Error_BmpBfMask 0xE003002Eu      // "[BMP File] Illegal component mask."
#define Error_Internal 0xE0030002u       // "Internal error."
#define IMG_ERR_UNSUPPORTED 1630u        // ERROR_UNSUPPORTED_TYPE

// The unbuffered flag of file_open the thumbnail readers pass.
#define IMG_OPEN_UNBUFFERED 0x20000000u
// Pixels of one row piece.
#define IMG_PIECE_PIXELS 1024
// Every TGA image: 0.72 pixels per centimetre in 16.16.
#define TGA_RESOLUTION 47186u
#define BMP_FILE_HEADER 14u
#define TGA_HEADER 18u

// (callback data, first pixel x, end pixel x, row index from the top of the
// row window, stored bytes of the piece, bits per pixel, codec). Reading
// hands the stored bytes on; writing fills them. Nonzero stops the transfer.
typedef ErrorCode (*ImgRowCallback)(void* data, i32 x0, i32 x1, i32 row, void* bytes, u32 bits, ImageCodec* codec);

struct ImageCodec {
    FileObject* file; // opened by the codec itself, or null
    Stream* stream;
    ImgRowCallback row_callback;
    void* row_data;
    // What the row converters read: the palette table the caller sets
    // (converted for its target) and the masks, shifts and widths in the
    // order alpha, red, green, blue; the alpha mask is 0 without alpha.
    DibRowFormat row;
    u32 layout; // ImageLayout
    i32 width, height;
    u32 stride;
    u8 descriptor; // TGA image descriptor
    u32 bits;
    u32 resolution; // 16.16 pixels per centimetre
    u32 palette_count;
    u32 palette_offset; // BMP: from the end of the file header
    u32 pixel_offset;   // BMP: from the end of the file header; TGA: from the start
    i32 first_row, end_row; // row window; end 0: all rows
    u8 top_down;
    u8 palette[256 * 4]; // blue, green, red, reserved
};

// ---- BMP (bmpcodec.cpp) ----

// Opens for reading (plus open flags), buffered 64 KB, header and palette.
// On failure the file is closed and the record cleared.
ErrorCode bmpcodec_open(ImageCodec* codec, u32 open_flags, const wchar_t* path);
// Clears the record (keeping its own file) and reads the file and info
// headers from the stream's position.
ErrorCode bmpcodec_read_header(ImageCodec* codec, Stream* stream);
// An info header in memory (a DIB without file header): the record is
// cleared; a palette held whole in the block is classified, not copied.
ErrorCode bmpcodec_parse_memory(ImageCodec* codec, const void* info, u32 length);
// The palette of layouts 0 to 2, read and classified (grey ramps become
// layouts 3 to 5).
ErrorCode bmpcodec_read_palette(ImageCodec* codec);
ErrorCode bmpcodec_read_rows(ImageCodec* codec);
// Layouts 2, 5, 8, 9 and 10; rows come from the row callback.
ErrorCode bmpcodec_write(ImageCodec* codec, Stream* stream);
ErrorCode bmpcodec_write_file(ImageCodec* codec, const wchar_t* path);

// ---- TGA (tgacodec.cpp): uncompressed types 2 and 3 ----

ErrorCode tgacodec_parse_header(ImageCodec* codec, const u8* header);
ErrorCode tgacodec_parse_memory(ImageCodec* codec, const u8* header);
ErrorCode tgacodec_read_header(ImageCodec* codec, Stream* stream);
ErrorCode tgacodec_open(ImageCodec* codec, u32 open_flags, const wchar_t* path);
ErrorCode tgacodec_read_rows(ImageCodec* codec);
// Layouts 5, 8 and 10.
ErrorCode tgacodec_write(ImageCodec* codec, Stream* stream);

// ---- shared ----

// Closes the codec's own file and clears the record.
void imgcodec_close(ImageCodec* codec);
// The job's canvas format and background colour from a parsed record.
void imgcodec_canvas_format(FileJob* job, const ImageCodec* codec);
// Position of the lowest set bit and the span up to the highest (0, 0 for 0).
void imgcodec_mask_shape(u32 mask, u32* shift, u32* width);
