// PNG import, export and thumbnails through libpng: libpng reads and writes
// our Stream through its I/O callbacks, reports through the invalid-data log
// and jumps back to the recovery point of the function that called it. No
// object with a destructor lives between a setjmp and libpng's calls.
#include "fileio/imgcodec.h"
#include "fileio/imgfile.h"
#include "fileio/pngfile.h"

#include "document/canvas.h"
#include "document/cms.h"
#include "fileio/rowband.h"
#include "fileio/thumbsink.h"
#include "fileio/thumbrec.h"
#include "foundation/blob.h"
#include "foundation/err.h"
#include "foundation/file.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "raster/imgbuf.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstring>

namespace {

#define PNG_FILE_BUFFER (256u << 10)
// zlib's largest expansion of deflated data.
#define PNG_DEFLATE_RATIO_MAX 1032u

void pngfile_log(const char* kind, png_const_charp message)
{
    wchar_t text[256];
    u32 i = 0;
    for (; message && message[i] && i + 1 < NEV_COUNTOF(text); i++) text[i] = (u8)message[i];
    text[i] = 0;
    err_inv(L"[PNG %hs] %ls", kind, text);
}

// Jumps back itself: libpng's own fallback would print to stderr first.
void pngfile_on_error(png_structp png, png_const_charp message)
{
    pngfile_log("error", message);
    png_longjmp(png, 1);
}
void pngfile_on_warning(png_structp, png_const_charp message) { pngfile_log("warning", message); }

void pngfile_io_read(png_structp png, png_bytep data, size_t n)
{
    Stream* s = (Stream*)png_get_io_ptr(png);
    const ErrorCode e = n > 0xFFFFFFFFu ? STREAM_ERR_BADARG : stream_read(s, data, (u32)n);
    if (!e) return;
    // The error pointer of a read is its state (pngfile_read_header).
    if (PngReadState* st = (PngReadState*)png_get_error_ptr(png)) st->read_failure = e;
    png_error(png, "Custom I/O read error.");
}

void pngfile_io_write(png_structp png, png_bytep data, size_t n)
{
    Stream* s = (Stream*)png_get_io_ptr(png);
    if (n > 0xFFFFFFFFu || stream_write(s, data, (u32)n)) png_error(png, "Custom I/O write error.");
}

void pngfile_io_flush(png_structp png)
{
    if (stream_flush((Stream*)png_get_io_ptr(png))) png_error(png, "Custom I/O flush error.");
}

// After a libpng error: the stream's sticky error, else an internal error.
ErrorCode stream_failure(Stream* s)
{
    const ErrorCode e = stream_get_error(s);
    return e ? e : Error_Internal;
}

// After a libpng error while reading: a file that ended before libpng had
// what it asked for was cut short, which the user is told as a broken file
// (the end of a file is no sticky stream error, and an internal error would
// blame the program).
ErrorCode read_failure(const PngReadState* st, Stream* s)
{
    if (const ErrorCode e = stream_get_error(s)) return e;
    if (st->read_failure == STREAM_ERR_EOF) return FILE_ERR_BROKEN;
    return st->read_failure ? st->read_failure : Error_Internal;
}

// The iCCP name: the profile's description as a keyword libpng takes
// (printable Latin-1, no leading, trailing or doubled spaces, 1 to 79
// characters); "ICC profile" when nothing of it is left.
void profile_keyword(const Blob* profile, char* out)
{
    wchar_t text[256] = {};
    u32 n = 0;
    if (cms_profile_description(profile, text, NEV_COUNTOF(text)) == 0) {
        for (u32 i = 0; text[i] && n < 79; i++) {
            wchar_t c = text[i];
            const bool printable = (c > 32 && c < 127) || (c >= 161 && c <= 255);
            if (printable) out[n++] = (char)c;
            else if (c == ' ' && n > 0 && out[n - 1] != ' ') out[n++] = ' ';
        }
        while (n > 0 && out[n - 1] == ' ') n--;
    }
    out[n] = 0;
    if (n == 0) strcpy(out, "ICC profile");
}

struct PngWriter {
    png_structp png;
    png_infop info;
    u8* row;
};

// The libpng part of the export; a libpng error comes back here.
ErrorCode write_png(FileJob* job, PngWriter* w, int colour_type)
{
    Canvas* canvas = job->canvas;
    Stream* s = file_stream(job->file);
    if (setjmp(png_jmpbuf(w->png))) return stream_failure(s);
    png_set_write_fn(w->png, s, pngfile_io_write, pngfile_io_flush);
    const u32 width = (u32)canvas->width, height = (u32)canvas->height;
    png_set_IHDR(w->png, w->info, width, height, 8, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    const u32 ppm = (u32)std::floor(canvas->format.resolution / 65536.0 * 100.0 + 0.5);
    png_set_pHYs(w->png, w->info, ppm, ppm, PNG_RESOLUTION_METER);
    if (canvas->profile && canvas->profile->size) {
        char name[80];
        profile_keyword(canvas->profile, name);
        // A profile libpng will not take is left out rather than failing
        // the export. The profile is written as it is: libpng is not to
        // compare it with the sRGB profiles it knows, since a match makes
        // it complain (an application warning, an error while writing) that
        // iCCP is written instead of sRGB. Benign errors stay warnings for
        // the rest of the write; switching them back off would turn every
        // later application warning into a failed export.
        png_set_option(w->png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
        png_set_benign_errors(w->png, 1);
        png_set_iCCP(w->png, w->info, name, PNG_COMPRESSION_TYPE_BASE, canvas->profile->data,
                     (png_uint_32)canvas->profile->size);
        if (!png_get_valid(w->png, w->info, PNG_INFO_iCCP))
            err_inv(L"[PNG warning] the canvas's ICC profile was left out of %ls", job->path);
    }
    png_set_bgr(w->png);
    png_write_info(w->png, w->info);
    w->row = (u8*)mem_alloc((size_t)width * 4);
    if (!w->row) return ERR_NOMEM;
    for (u32 y = 0; y < height; y++) {
        u8* row = w->row;
        for (u32 x0 = 0; x0 < width; x0 += IMG_PIECE_PIXELS) {
            const u32 x1 = width - x0 > IMG_PIECE_PIXELS ? x0 + IMG_PIECE_PIXELS : width;
            if (ErrorCode e = composite_read_row(job, (i32)x0, (i32)x1, (i32)y, row + 4 * (size_t)x0, 32)) return e;
        }
        // Packed in place: each output pixel ends at or before its source.
        const u32 bytes = colour_type == PNG_COLOR_TYPE_GRAY ? 1 : colour_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                        : colour_type == PNG_COLOR_TYPE_RGB ? 3 : 4;
        if (bytes == 1) {
            for (u32 x = 0; x < width; x++) row[x] = row[4 * x];
        } else if (bytes == 2) {
            for (u32 x = 0; x < width; x++) {
                const u8 g = row[4 * x], a = row[4 * x + 3];
                row[2 * x] = g;
                row[2 * x + 1] = a;
            }
        } else if (bytes == 3) {
            for (u32 x = 0; x < width; x++) memmove(row + 3 * x, row + 4 * x, 3);
        }
        png_write_rows(w->png, &row, 1);
    }
    png_write_end(w->png, nullptr);
    return 0;
}

// Header, profile and transformations; a libpng error comes back here.
ErrorCode read_header_png(PngReadState* st, Stream* s, bool expand_grey)
{
    if (setjmp(png_jmpbuf(st->png))) return read_failure(st, s);
    png_set_read_fn(st->png, s, pngfile_io_read);
    png_set_sig_bytes(st->png, 8);
    png_read_info(st->png, st->info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(st->png, st->info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    st->width = w;
    st->height = h;
    st->interlace = (u32)interlace;
    // Rows the file's deflated data cannot hold make no canvas: the file was
    // cut short (or its header is wrong), refused as a broken file before
    // the canvas is made.
    u64 size = 0;
    stream_get_size(s, &size);
    const u64 channels = png_get_channels(st->png, st->info);
    const u64 raw = ((u64)w * channels * (u64)depth + 7) / 8 + 1;
    if (!pngfile_rows_fit(raw * h, size)) return FILE_ERR_BROKEN;
    png_uint_32 xres = 0, yres = 0;
    int unit = 0;
    const bool phys = png_get_pHYs(st->png, st->info, &xres, &yres, &unit) != 0;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profile_length = 0;
    if (png_get_iCCP(st->png, st->info, &name, &compression, &profile, &profile_length) && profile) {
        st->profile = blob_create(profile_length, profile);
        if (!st->profile) return ERR_NOMEM;
    }
    png_set_bgr(st->png);
    if (depth > 8) png_set_strip_16(st->png);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(st->png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) {
        if (depth < 8) png_set_expand_gray_1_2_4_to_8(st->png);
        if (expand_grey) png_set_gray_to_rgb(st->png);
        else st->keep_grey = 1;
    }
    if (png_get_valid(st->png, st->info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(st->png);
        st->has_alpha = 1;
    } else if (!(colour & PNG_COLOR_MASK_ALPHA)) {
        png_set_filler(st->png, 0xFF, PNG_FILLER_AFTER);
    } else {
        st->has_alpha = 1;
    }
    if (phys && unit == PNG_RESOLUTION_METER) {
        st->resolution = (xres > yres ? xres : yres) / 100.0;
        st->unit = 1;
    } else {
        st->resolution = 72.0;
        st->unit = 0;
    }
    return 0;
}

// Every row into the callback; a libpng error comes back here.
ErrorCode read_rows_png(FileJob* job, PngReadState* st, Stream* s, PngRowCallback callback)
{
    if (setjmp(png_jmpbuf(st->png))) return read_failure(st, s);
    const u32 bits = st->keep_grey ? 16 : 32;
    if (st->interlace != PNG_INTERLACE_NONE) {
        const int passes = png_set_interlace_handling(st->png);
        png_read_update_info(st->png, st->info);
        for (int p = 0; p < passes; p++)
            for (u32 y = 0; y < st->height; y++) png_read_rows(st->png, &st->rows[y], nullptr, 1);
        for (u32 y = 0; y < st->height; y++)
            if (ErrorCode e = callback(job, 0, (i32)st->width, (i32)y, st->rows[y], bits, nullptr)) return e;
    } else {
        png_read_update_info(st->png, st->info);
        for (u32 y = 0; y < st->height; y++) {
            png_read_rows(st->png, &st->rows[0], nullptr, 1);
            if (ErrorCode e = callback(job, 0, (i32)st->width, (i32)y, st->rows[0], bits, nullptr)) return e;
        }
    }
    png_read_end(st->png, nullptr);
    return 0;
}

void grey_alpha_converter(void* dst, const void* src, i32 n, i32 rows, i32 ds, i32 ss, const void*)
{
    img_ga8_to_dual16(dst, (const u8*)src, n, rows, ds, ss);
}
void grey_converter(void* dst, const void* src, i32 n, i32 rows, i32 ds, i32 ss, const void*)
{
    img_grey8_to_dual16(dst, (const u8*)src, n, rows, ds, ss);
}

ErrorCode png_rows_to_sink(FileJob* job, i32 x0, i32 x1, i32 y, const void* pixels, u32 bits, const void*)
{
    return row_sink_write(job, x0, x1, y, pixels, bits, nullptr);
}
ErrorCode png_rows_to_thumb(FileJob* job, i32 x0, i32 x1, i32 y, const void* pixels, u32 bits, const void*)
{
    return thumb_sink_row(job, x0, x1, y, pixels, bits, nullptr);
}

} // namespace

void pngfile_reader_free(PngReadState* st)
{
    blob_release(&st->profile);
    if (st->png) png_destroy_read_struct(&st->png, st->info ? &st->info : nullptr, nullptr);
    st->png = nullptr;
    st->info = nullptr;
    if (st->rows) {
        for (u32 i = 0; i < st->row_count; i++) mem_free_opt(st->rows[i]);
        mem_free_clear((void**)&st->rows);
    }
    st->row_count = 0;
}

ErrorCode pngfile_read_header(PngReadState* st, Stream* stream, FileJob* job, bool expand_grey)
{
    u8 signature[8];
    if (ErrorCode e = stream_read(stream, signature, sizeof signature)) return e;
    if (png_sig_cmp(signature, 0, sizeof signature)) return Error_FioPngSignature;
    st->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, st, pngfile_on_error, pngfile_on_warning);
    if (!st->png) return Error_Internal;
    st->info = png_create_info_struct(st->png);
    if (!st->info) return Error_Internal;
    if (ErrorCode e = read_header_png(st, stream, expand_grey)) return e;
    CanvasFormat& f = job->format;
    f.color_mode = st->keep_grey ? 1 : 0;
    f.background_mode = st->has_alpha ? 0 : 1;
    f.size_unit = 0;
    f.resolution_unit = (u8)st->unit;
    f.width = (i32)st->width;
    f.height = (i32)st->height;
    f.resolution = image_resolution_fixed(st->resolution, st->unit);
    job->background_colour = IMAGE_BACKGROUND_COLOUR;
    return 0;
}

ErrorCode pngfile_read_rows(FileJob* job, PngReadState* st, Stream* stream, PngRowCallback callback)
{
    const size_t row_bytes = (size_t)st->width * (st->keep_grey ? 2 : 4);
    st->row_count = st->interlace != PNG_INTERLACE_NONE ? st->height : 1;
    if (st->interlace != PNG_INTERLACE_NONE) {
        // Every row is held at once: no more than the file's deflated data
        // can expand to (a 1-bit image becomes 32 bits a pixel).
        u64 size = 0;
        stream_get_size(stream, &size);
        if ((u64)row_bytes * st->height > (size + 4096) * PNG_DEFLATE_RATIO_MAX * 32) return FILE_ERR_BROKEN;
    }
    st->rows = (u8**)mem_alloc_zero(sizeof(u8*) * st->row_count);
    if (!st->rows) return ERR_NOMEM;
    for (u32 i = 0; i < st->row_count; i++) {
        // Interlaced passes add to rows already read: start them cleared.
        st->rows[i] = (u8*)mem_alloc_zero(row_bytes);
        if (!st->rows[i]) return ERR_NOMEM;
    }
    return read_rows_png(job, st, stream, callback);
}

ErrorCode pngfile_write(FileJob* job, const wchar_t* path)
{
    Canvas* canvas = job->canvas;
    int colour_type;
    if (canvas->format.color_mode == 1) {
        switch (export_option_resolve(job, true, EXPORT_OPTION_GREY, EXPORT_OPTION_GREY_ALPHA)) {
        case EXPORT_OPTION_GREY: colour_type = PNG_COLOR_TYPE_GRAY; break;
        case EXPORT_OPTION_GREY_ALPHA: colour_type = PNG_COLOR_TYPE_GRAY_ALPHA; break;
        default: return IMG_ERR_UNSUPPORTED;
        }
    } else {
        switch (export_option_resolve(job, false, EXPORT_OPTION_RGB, EXPORT_OPTION_RGBA)) {
        case EXPORT_OPTION_RGB: colour_type = PNG_COLOR_TYPE_RGB; break;
        case EXPORT_OPTION_RGBA: colour_type = PNG_COLOR_TYPE_RGB_ALPHA; break;
        default: return IMG_ERR_UNSUPPORTED;
        }
    }
    ErrorCode e = img_export_begin(job, path, PNG_FILE_BUFFER, FILE_FLAG_SEQUENTIAL_SCAN);
    if (e) return img_export_end(job, e);
    PngWriter w = {};
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, pngfile_on_error, pngfile_on_warning);
    if (w.png) w.info = png_create_info_struct(w.png);
    e = w.png && w.info ? write_png(job, &w, colour_type) : Error_Internal;
    if (w.png) png_destroy_write_struct(&w.png, w.info ? &w.info : nullptr);
    mem_free_opt(w.row);
    return img_export_end(job, e);
}

bool pngfile_rows_fit(u64 raw_bytes, u64 file_size) { return raw_bytes <= (file_size + 4096) * PNG_DEFLATE_RATIO_MAX; }

ErrorCode pngfile_read_stream(FileJob* job, Stream* s, const wchar_t* path)
{
    PngReadState st = {};
    ErrorCode e = pngfile_read_header(&st, s, job, false);
    if (!e) e = image_size_check(job->format.width, job->format.height);
    if (!e) e = image_canvas_create(job, path, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER);
    if (!e) {
        Canvas* canvas = job->canvas;
        image_canvas_set_profile(canvas, st.profile);
        st.profile = nullptr;
        progress_add_area(&job->progress.total, canvas->width, canvas->height, 1);
        const RowConverter convert = st.keep_grey ? (st.has_alpha ? grey_alpha_converter : grey_converter)
                                                  : img_row_converters_color[st.has_alpha ? IMAGE_LAYOUT_BGRA32
                                                                                          : IMAGE_LAYOUT_BGRX32];
        if (!canvas->current_layer) e = Error_Internal;
        if (!e) e = row_sink_begin(job, canvas->current_layer, &canvas->rect, 1, convert);
        if (!e) {
            e = pngfile_read_rows(job, &st, s, png_rows_to_sink);
            row_sink_end(job);
        }
    }
    pngfile_reader_free(&st);
    return e;
}

ErrorCode pngfile_read(FileJob* job, const wchar_t* path)
{
    FileObject* file = nullptr;
    ErrorCode e = file_open(&file, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, path);
    if (e) return e;
    e = file_set_buffered(file, PNG_FILE_BUFFER);
    if (!e) e = pngfile_read_stream(job, file_stream(file), path);
    const ErrorCode closed = file_close(&file);
    return e ? e : closed;
}

namespace {

ErrorCode png_thumb_decode(FileJob* job, Stream* s, bool charge)
{
    PngReadState st = {};
    ErrorCode e = pngfile_read_header(&st, s, job, true);
    if (!e && charge) progress_add_area(&job->progress.total, st.width, st.height, 4);
    if (!e) {
        const RowConverter convert = img_row_converters_thumb[st.has_alpha ? IMAGE_LAYOUT_BGRA32 : IMAGE_LAYOUT_BGRX32];
        e = thumb_sink_begin(job, 8, (i32)st.width, (i32)st.height, 4, convert);
        if (!e) e = pngfile_read_rows(job, &st, s, png_rows_to_thumb);
        if (!e) thumb_sink_flush(job);
        thumb_sink_free(job);
    }
    pngfile_reader_free(&st);
    if (!e) img_thumb_done(job);
    return e;
}

} // namespace

ErrorCode pngfile_thumb_check(FileJob* job, i32 worker)
{
    const u8* head;
    u32 length;
    u64 size;
    bool copy;
    if (ErrorCode e = img_thumb_open(job, worker, 33, &head, &length, &size, &copy)) return e;
    if (!copy) return 0;
    if (png_sig_cmp(head, 0, 8)) return IMG_ERR_UNSUPPORTED;
    const u32 width = (u32)head[16] << 24 | (u32)head[17] << 16 | (u32)head[18] << 8 | head[19];
    const u32 height = (u32)head[20] << 24 | (u32)head[21] << 16 | (u32)head[22] << 8 | head[23];
    // Sizes libpng refuses end here: they would neither decode nor fit the
    // progress total (4 x 2^32 x 2^32 overflows it).
    if (width == 0 || height == 0 || width > PNG_USER_WIDTH_MAX || height > PNG_USER_HEIGHT_MAX)
        return IMG_ERR_UNSUPPORTED;
    job->progress.total += (i64)size;
    progress_add_area(&job->progress.total, width, height, 4);
    return img_thumb_copy(job, head, length, size, 0);
}

ErrorCode pngfile_thumb_read_memory(FileJob* job, i32, SectorMemoryStream* copy)
{
    Stream* s = memstream_stream(copy);
    if (ErrorCode e = stream_seek(s, 0, STREAM_ORIGIN_SET)) return e;
    return png_thumb_decode(job, s, false);
}

ErrorCode pngfile_thumb_read_file(FileJob* job, i32)
{
    FileObject* file = nullptr;
    ErrorCode e = file_open(&file, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                            job->path);
    if (e) return e;
    e = file_set_buffered(file, PNG_FILE_BUFFER);
    if (!e) e = png_thumb_decode(job, file_stream(file), true);
    file_close(&file);
    return e;
}
