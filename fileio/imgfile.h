// Image files besides the canvas formats: which reader and writer serve a
// file type, the export option bytes, the canvas format an image reader
// creates, and the ThumbnailReader table the file viewer's previews go
// through. The format modules (bmpfile, tgafile, pngfile, jpegfile) follow
// these contracts.
#pragma once

#include "fileio/filejob.h"

struct ImageCodec;

#define Error_FioCreateCanvas 0xE0020043u     // "Canvas construction failed."
#define Error_FioPngSignature 0xE0020055u     // "The contents of this file is not PNG format."
#define Error_FioTgaHxV 0xE0020056u           // "The limit of Width or Height for TARGA format is 65535px."
// Imports above this size would make a canvas the own format cannot reopen.
#define IMAGE_IMPORT_SIZE_MAX 100000
// Opaque grey 128: the background colour of every imported canvas.
#define IMAGE_BACKGROUND_COLOUR 0xFF808080u

// Export options (0: automatic, by the canvas background).
enum : u8 {
    EXPORT_OPTION_AUTO = 0,
    EXPORT_OPTION_RGB = 1,
    EXPORT_OPTION_RGB_CLEARED_ALPHA = 2, // BMP only
    EXPORT_OPTION_RGBA = 3,
    EXPORT_OPTION_GREY = 4,       // PNG grey
    EXPORT_OPTION_GREY_ALPHA = 5, // PNG grey
};

// (job, path) readers and writers; (job, worker) and (job, worker, stream)
// thumbnail slots.
typedef ErrorCode (*ImageFileFunc)(FileJob* job, const wchar_t* path);
typedef ErrorCode (*ThumbCheckFunc)(FileJob* job, i32 worker);
typedef ErrorCode (*ThumbReadMemoryFunc)(FileJob* job, i32 worker, SectorMemoryStream* copy);
typedef ErrorCode (*ThumbReadFileFunc)(FileJob* job, i32 worker);

struct ThumbnailReader {
    ThumbCheckFunc thumb_check;
    ThumbReadMemoryFunc thumb_read_memory;
    ThumbReadFileFunc thumb_read_file;
};

// Entries 0 to 8 by file type; entry 0 is empty. The first generation's
// canvases (2), PSD and PSB (3, 4) are in the table from the start; the own
// format's entry (1) is filled by its module at its start.
extern ThumbnailReader thumbnail_readers[FILE_TYPE_TGA + 1];
// Export and import by file type; null where a type has none. The own
// format's entries are filled by its module.
extern ImageFileFunc image_file_writers[FILE_TYPE_TGA + 1];
extern ImageFileFunc image_file_readers[FILE_TYPE_TGA + 1];
// Through the tables; types outside them, or without an entry, are refused
// with Error_FioUnknownExtension before any byte is read.
ErrorCode image_file_write(FileJob* job, const wchar_t* path);
ErrorCode image_file_read(FileJob* job, const wchar_t* path);

// The resolved option of the job's type: colour option for colour
// canvases (grey option when `grey`); automatic becomes `opaque` or
// `transparent` by the canvas background, and is stored back.
u8 export_option_resolve(FileJob* job, bool grey, u8 opaque, u8 transparent);
// Copies the path into document_path and creates the job's canvas with the
// given flags (Error_FioCreateCanvas when it cannot be made).
ErrorCode image_canvas_create(FileJob* job, const wchar_t* path, u32 flags);
// Refuses sizes the own format cannot reopen (Error_WidthLimit, Error_HeightLimit).
ErrorCode image_size_check(i32 width, i32 height);
// A resolution per inch (unit 0) or per centimetre (unit 1) as 16.16 pixels
// per centimetre, clamped to 1 .. 655360000.
u32 image_resolution_fixed(double value, u32 unit);
// A 16.16 per-centimetre resolution as 16.16 pixels per inch, for the files
// that store it per inch; a whole number of pixels per inch where the
// per-centimetre value stands for one (see imgfile.cpp).
u32 image_resolution_ppi_fixed(u32 resolution);
// The canvas's ICC profile becomes `profile` (the reference is taken over).
void image_canvas_set_profile(Canvas* canvas, Blob* profile);

// Thumbnail checks shared by the image formats: opens job->path, charges its
// size to the budget (state 1 when over: *copy false), reads up to 4096 bytes
// into the worker's image_buffer (*head, *head_length), fails with 1630 when
// fewer than min_length bytes came. The file stays open in job->file.
ErrorCode img_thumb_open(FileJob* job, i32 worker, u32 min_length, const u8** head, u32* head_length, u64* size,
                         bool* copy);
// Copies the rest of the open file into copy_stream (progress >> shift per
// byte) and sets state 2.
ErrorCode img_thumb_copy(FileJob* job, const u8* head, u32 head_length, u64 size, u32 shift);
// Charges bytes to the thumbnail service's copy budget: true when they may be
// held (no service hook: always).
bool img_thumb_budget(FileJob* job, u64 bytes);
void img_thumb_state(FileJob* job, u32 state);

// The DIB row converters as row-sink converters (argument: DibRowFormat*).
extern const RowConverter img_row_converters_color[14];
extern const RowConverter img_row_converters_grey[14];
extern const RowConverter img_row_converters_thumb[14];
// Row callbacks of the codecs into the job's row sink and thumbnail sink.
ErrorCode img_rows_to_sink(void* job, i32 x0, i32 x1, i32 row, void* bytes, u32 bits, ImageCodec* codec);
ErrorCode img_rows_to_thumb(void* job, i32 x0, i32 x1, i32 row, void* bytes, u32 bits, ImageCodec* codec);
// Export rows of the codec's layout (8-bit grey, BGR24, BGRX32 with the
// fourth byte 0, BGRA32) from level 0 of the export composite.
ErrorCode img_rows_from_composite(void* job, i32 x0, i32 x1, i32 row, void* bytes, u32 bits, ImageCodec* codec);
// Export set-up: progress total += the canvas area, level 0 of the export
// composite, the file created as job->file (left open for the save job) in
// buffered mode. The end leaves buffered mode; its flush result counts when
// e is 0.
ErrorCode img_export_begin(FileJob* job, const wchar_t* path, u32 buffer_size, u32 flags);
ErrorCode img_export_end(FileJob* job, ErrorCode e);
// What the BMP and TGA files share through the ImageCodec record: open (a
// file: header and palette), read the header (and palette) from a stream,
// deliver the rows, write a file; `data_base` is where the codec's pixel
// offset counts from.
struct ImgCodecOps {
    ErrorCode (*open)(ImageCodec* codec, u32 open_flags, const wchar_t* path);
    ErrorCode (*read_header)(ImageCodec* codec, Stream* stream);
    ErrorCode (*read_rows)(ImageCodec* codec);
    ErrorCode (*write)(ImageCodec* codec, Stream* stream);
    // The thumbnail check: the header bytes at the file's start (at least
    // head_min of them) parsed into the codec.
    ErrorCode (*parse_head)(ImageCodec* codec, const u8* head, u32 length);
    u32 head_min;
    u32 data_base;
    u8 cleared_alpha; // the export takes option 2 (32 bits, alpha byte 0)
};
extern const ImgCodecOps bmp_codec_ops;
extern const ImgCodecOps tga_codec_ops;
// Import: open, canvas format and canvas, every row into the current layer
// (4 progress units per pixel). BMP sizes the own format cannot reopen are
// refused first.
ErrorCode img_codec_read(FileJob* job, const wchar_t* path, const ImgCodecOps* ops);
// Export: the layout (grey canvases 8-bit grey, colour ones by the resolved
// option; another option fails with 1630), size and resolution of the
// canvas, the file, the rows from the export composite.
ErrorCode img_codec_write(FileJob* job, const wchar_t* path, const ImgCodecOps* ops);
// The thumbnail check over the codec's header parse.
ErrorCode img_codec_thumb_check(FileJob* job, i32 worker, const ImgCodecOps* ops);
// Thumbnails from the copy in memory and straight from the file (which also
// charges width x height x 4 to the progress total).
ErrorCode img_codec_thumb_memory(FileJob* job, SectorMemoryStream* copy, const ImgCodecOps* ops);
ErrorCode img_codec_thumb_file(FileJob* job, const ImgCodecOps* ops);
// A decoded preview: the item takes a reference to the job's thumbnail image; state 3.
void img_thumb_done(FileJob* job);

// BMP (bmpfile.cpp)
ErrorCode bmp_write(FileJob* job, const wchar_t* path);
ErrorCode bmp_read(FileJob* job, const wchar_t* path);
ErrorCode bmp_thumb_check(FileJob* job, i32 worker);
ErrorCode bmp_thumb_read_memory(FileJob* job, i32 worker, SectorMemoryStream* copy);
ErrorCode bmp_thumb_read_file(FileJob* job, i32 worker);
// TGA (tgafile.cpp)
ErrorCode tga_write(FileJob* job, const wchar_t* path);
ErrorCode tga_read(FileJob* job, const wchar_t* path);
ErrorCode tga_thumb_check(FileJob* job, i32 worker);
ErrorCode tga_thumb_read_memory(FileJob* job, i32 worker, SectorMemoryStream* copy);
ErrorCode tga_thumb_read_file(FileJob* job, i32 worker);
// PNG (pngfile.cpp)
ErrorCode pngfile_write(FileJob* job, const wchar_t* path);
ErrorCode pngfile_read(FileJob* job, const wchar_t* path);
ErrorCode pngfile_thumb_check(FileJob* job, i32 worker);
ErrorCode pngfile_thumb_read_memory(FileJob* job, i32 worker, SectorMemoryStream* copy);
ErrorCode pngfile_thumb_read_file(FileJob* job, i32 worker);
// JPEG (jpegfile.cpp)
struct JpegImageInfo;
// The JFIF density unit and densities of a canvas of this format.
void jpeg_density_of_format(const CanvasFormat* format, JpegImageInfo* info);
ErrorCode jpeg_write_encoded(FileJob* job, const wchar_t* path);
// How jpeg_encode_composite codes the job's export composite. The one user
// pointer goes to both callbacks; null callbacks are left out.
struct JpegCompositeOptions {
    u8 quality; // 0..100
    u8 chroma_h, chroma_v;
    // Only this part of the image, reconstructed for a preview and no file
    // written; null for the whole file.
    const Rect* area;
    // Reconstructed blocks as a decoder will show them (B, G, R, X; blocks
    // may reach past the image), and the band-complete calls (null pixels).
    void (*decoded)(void* user, i32 x, i32 y, i32 width, i32 height, const u32* pixels, i32 stride);
    // Called with each coded amount on the calling thread; false stops the
    // encode with ERR_CANCELLED (a newer request replaces this one).
    bool (*go_on)(void* user, u32 amount);
    void* user;
};
// The JPEG file of level 0 of the job's export composite (made by
// export_composite_prepare) at its size, with the density of the canvas's
// format: into *out (the caller's; null on failure or for a part). The
// save writes exactly these bytes (jpeg_write_encoded), so the size of
// *out is the size of the file.
ErrorCode jpeg_encode_composite(FileJob* job, const JpegCompositeOptions* options, SectorMemoryStream** out);
// The encoder's input size of the job's save size: width x height x 3.
u64 jpeg_raw_size(const FileJob* job);
// The JPEG file of the job's canvas with the job's quality and sampling,
// composed and coded into job->chunk_stream.
ErrorCode jpeg_encode_job(FileJob* job);
ErrorCode jpeg_read(FileJob* job, const wchar_t* path);
ErrorCode jpeg_thumb_check(FileJob* job, i32 worker);
ErrorCode jpeg_thumb_read_memory(FileJob* job, i32 worker, SectorMemoryStream* copy);
ErrorCode jpeg_thumb_read_file(FileJob* job, i32 worker);
