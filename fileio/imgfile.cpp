// Image file dispatch and what the image readers and writers share: option
// bytes, canvas creation, the thumbnail checks and copies, the row converter
// adapters and the codec-to-canvas import of BMP and TGA.
#include "fileio/imgfile.h"

#include "document/canvas.h"
#include "document/cms.h"
#include "fileio/exportcomp.h"
#include "fileio/imgcodec.h"
#include "fileio/nev1.h"
#include "fileio/nev2.h"
#include "fileio/psd.h"
#include "fileio/rowband.h"
#include "fileio/thumbrec.h"
#include "fileio/thumbsink.h"
#include "foundation/blob.h"
#include "foundation/file.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "raster/imgbuf.h"

#include <cmath>
#include <cstring>
#include <cwchar>

// Routes a job by its file type to a reader or writer, and gives BMP and TGA one shared import,
// export and preview path steered by an ImgCodecOps record. On import the codec pushes rows
// through a callback into the job's sink, where a converter chosen by layout makes canvas pixels.
// On export the codec pulls rows from the prepared composite. Previews take a check, which copies
// the file into memory if the budget allows, then a decode from that copy or from the file itself.
// FileJob carries the open file, canvas, progress and thumbnail between the steps.
ThumbServiceHooks thumb_service_hooks = {nullptr, nullptr, nullptr, 0};

// The position in the table is the file type, so the order of the rows must follow the type
// numbers. PSD and PSB share one row of functions.
ThumbnailReader thumbnail_readers[FILE_TYPE_TGA + 1] = {
    {},
    {},
    {nev1_read_info, nev1_thumb_read_memory, nev1_thumb_read_file},
    {psd_thumb_check, psd_thumb_read_memory, psd_thumb_read_file},
    {psd_thumb_check, psd_thumb_read_memory, psd_thumb_read_file},
    {bmp_thumb_check, bmp_thumb_read_memory, bmp_thumb_read_file},
    {jpeg_thumb_check, jpeg_thumb_read_memory, jpeg_thumb_read_file},
    {pngfile_thumb_check, pngfile_thumb_read_memory, pngfile_thumb_read_file},
    {tga_thumb_check, tga_thumb_read_memory, tga_thumb_read_file},
};

// Type 2 has a reader below but no writer, so saving to it is refused by dispatch.
ImageFileFunc image_file_writers[FILE_TYPE_TGA + 1] = {
    nullptr, nullptr, nullptr, psd_write, psd_write, bmp_write, jpeg_write_encoded, pngfile_write, tga_write,
};
ImageFileFunc image_file_readers[FILE_TYPE_TGA + 1] = {
    nullptr, nullptr, nev1_read, psd_read, psd_read, bmp_read, jpeg_read, pngfile_read, tga_read,
};

namespace {

ErrorCode dispatch(const ImageFileFunc* table, FileJob* job, const wchar_t* path)
{
    const u32 t = job->file_type;
    // The range test must come first, since it keeps the index inside the table. A null entry gets
    // the same error as an unknown type.
    if (t > FILE_TYPE_TGA || !table[t]) return Error_FioUnknownExtension;
    return table[t](job, path);
}

// F is a template argument, so each converter gets a plain function of its own with the
// RowConverter signature. arg must point to a DibRowFormat; the row callbacks below pass
// &codec->row for it.
template <DibRowConverter F>
void dib_adapter(void* dst, const void* src, i32 n, i32 rows, i32 dst_stride, i32 src_stride, const void* arg)
{
    F(dst, (const u8*)src, n, rows, dst_stride, src_stride, (const DibRowFormat*)arg);
}

} // namespace

ErrorCode image_file_write(FileJob* job, const wchar_t* path) { return dispatch(image_file_writers, job, path); }
ErrorCode image_file_read(FileJob* job, const wchar_t* path) { return dispatch(image_file_readers, job, path); }

// The three tables are indexed by codec->layout and must keep the same order. Entries 3 to 5 are
// the layouts that import as grey, and they alone have a converter in the grey table.
const RowConverter img_row_converters_color[14] = {
    dib_adapter<dibrow_1bpp_to_color16x4>,     dib_adapter<dibrow_4bpp_to_color16x4>,
    dib_adapter<dibrow_8bpp_to_color16x4>,     dib_adapter<dibrow_1bpp_to_color16x4>,
    dib_adapter<dibrow_4bpp_to_color16x4>,     dib_adapter<dibrow_8bpp_to_color16x4>,
    dib_adapter<dibrow_rgb555_to_color16x4>,   dib_adapter<dibrow_fields16_to_color16x4>,
    dib_adapter<dibrow_bgr24_to_color16x4>,    dib_adapter<dibrow_bgrx32_to_color16x4>,
    dib_adapter<dibrow_bgra32_to_color16x4>,   dib_adapter<dibrow_fields16_to_color16x4>,
    dib_adapter<dibrow_fields32_to_color16x4>, dib_adapter<dibrow_fields32_to_color16x4>,
};
const RowConverter img_row_converters_grey[14] = {
    nullptr, nullptr, nullptr, dib_adapter<dibrow_1bpp_to_dual16>, dib_adapter<dibrow_4bpp_to_dual16>,
    dib_adapter<dibrow_8bpp_to_dual16>, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
const RowConverter img_row_converters_thumb[14] = {
    dib_adapter<dibrow_1bpp_to_bgr0>,     dib_adapter<dibrow_4bpp_to_bgr0>,   dib_adapter<dibrow_8bpp_to_bgr0>,
    dib_adapter<dibrow_1bpp_to_bgr0>,     dib_adapter<dibrow_4bpp_to_bgr0>,   dib_adapter<dibrow_8bpp_to_bgr0>,
    dib_adapter<dibrow_rgb555_to_bgr0>,   dib_adapter<dibrow_fields16_to_bgr0>, dib_adapter<dibrow_bgr24_to_bgr0>,
    dib_adapter<dibrow_bgrx32_to_bgr0>,   dib_adapter<dibrow_bgra32_over_white>, dib_adapter<dibrow_fields16_to_bgr0>,
    dib_adapter<dibrow_fields32_to_bgr0>, dib_adapter<dibrow_fields32_to_bgr0>,
};

u8 export_option_resolve(FileJob* job, bool grey, u8 opaque, u8 transparent)
{
    // Each file type owns two neighbouring bytes, colour first and grey second: type 8 uses bytes
    // 16 and 17.
    u8* option = &job->file_options[2 * job->file_type + (grey ? 1 : 0)];
    // Any of the low three bits of background_mode counts as an opaque background. As the choice
    // is stored, a later call returns it unchanged even if the background has changed since.
    if (*option == EXPORT_OPTION_AUTO) *option = (job->canvas->format.background_mode & 7) ? opaque : transparent;
    return *option;
}

ErrorCode image_canvas_create(FileJob* job, const wchar_t* path, u32 flags)
{
    wcsncpy(job->document_path, path, FILE_JOB_PATH_MAX - 1);
    // wcsncpy leaves no terminator when the path fills the whole count, so the last element is set
    // by hand and a longer path is cut.
    job->document_path[FILE_JOB_PATH_MAX - 1] = 0;
    // The job itself is passed as the creation parameters, so its format must be filled in before
    // this call, as codec_import does.
    job->canvas = canvas_create((const CanvasCreateParams*)job, flags);
    return job->canvas ? 0 : Error_FioCreateCanvas;
}

ErrorCode image_size_check(i32 width, i32 height)
{
    if (width > IMAGE_IMPORT_SIZE_MAX) return Error_WidthLimit;
    if (height > IMAGE_IMPORT_SIZE_MAX) return Error_HeightLimit;
    return 0;
}

u32 image_resolution_fixed(double value, u32 unit)
{
    const double per_cm = unit == 1 ? value : value / 2.54;
    // Adding 0.5 before floor rounds to nearest: 72 per inch is 28.34646 per centimetre, times
    // 65536 is 1857713.39, kept as 1857713.
    const double fixed = std::floor(per_cm * 65536.0 + 0.5);
    // Written as a negated comparison so that NaN also ends here as 1. Both clamps come before the
    // cast because converting an out-of-range double to u32 is undefined.
    if (!(fixed >= 1.0)) return 1;
    if (fixed > (double)NEV2_RESOLUTION_MAX) return NEV2_RESOLUTION_MAX;
    return (u32)fixed;
}

// One step of the per-centimetre value spans 2.54 steps per inch: 72 per
// inch is kept as 1857713 per centimetre, which is 71.99998 per inch. Any
// per-inch value within 1.27 steps of the exact product reads back to the
// same per-centimetre value, so a whole number of pixels per inch in that
// span is the one the user set; other values are rounded.
u32 image_resolution_ppi_fixed(u32 resolution)
{
    const double exact = (double)resolution * 2.54;
    const double whole = std::nearbyint(exact / 65536.0) * 65536.0;
    // For 1857713, exact is 4718591.02 and whole is 72 * 65536 = 4718592. They differ by 0.98, so
    // whole is returned and the file stores exactly 72.
    if (whole > 0 && std::fabs(whole - exact) < 1.27) return (u32)whole;
    return (u32)std::floor(exact + 0.5);
}

void image_canvas_set_profile(Canvas* canvas, Blob* profile)
{
    // Without an embedded profile the canvas keeps the one it has. Otherwise the old reference is
    // released first, and the caller must not release the new one.
    if (!profile) return;
    blob_release(&canvas->profile);
    canvas->profile = profile;
    canvas_load_monitor_profile(canvas, cms_monitor_profile_path);
}

void imgcodec_canvas_format(FileJob* job, const ImageCodec* codec)
{
    const bool grey = codec->layout >= IMAGE_LAYOUT_BW1 && codec->layout <= IMAGE_LAYOUT_GREY8;
    CanvasFormat& f = job->format;
    f.color_mode = grey ? 1 : 0;
    // A colour image whose first mask is zero gets mode 1, which export_option_resolve later takes
    // as opaque; a nonzero mask gives mode 0, taken as transparent. Palette images follow the same
    // test.
    f.background_mode = grey ? 0 : (codec->row.masks[0] == 0 ? 1 : 0);
    f.size_unit = 0;
    f.resolution_unit = 0;
    f.width = codec->width;
    f.height = codec->height;
    f.resolution = codec->resolution;
    job->background_colour = IMAGE_BACKGROUND_COLOUR;
}

void img_thumb_state(FileJob* job, u32 state)
{
    if (job->thumb_item) job->thumb_item->stage = state;
}

bool img_thumb_budget(FileJob* job, u64 bytes)
{
    if (!thumb_service_hooks.budget_charge) return true;
    u64 limit = 0, total = 0;
    thumb_service_hooks.budget_charge(job, bytes, &limit, &total);
    // With a hook set, both the single request and the running total must fit the limit. If the
    // hook leaves the zeros in place, any request above 0 bytes is refused.
    return limit >= bytes && limit >= total;
}

ErrorCode img_thumb_open(FileJob* job, i32 worker, u32 min_length, const u8** head, u32* head_length, u64* size,
                         bool* copy)
{
    *head = nullptr;
    *head_length = 0;
    *size = 0;
    *copy = false;
    FileJobWorkerArea* area = file_job_worker_area(worker);
    if (!area) return STREAM_ERR_BADARG;
    if (job->file) file_close(&job->file);
    // Sharing for write lets a file open for writing in another program still be previewed.
    if (ErrorCode e = file_open(&job->file, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, job->path))
        return e;
    if (ErrorCode e = file_get_size(job->file, size)) return e;
    if (!img_thumb_budget(job, *size)) {
        img_thumb_state(job, THUMB_STAGE_TOO_LARGE);
        // Being over budget is not an error: the result is 0 with *copy still false, so callers
        // must test *copy before they use the head.
        return 0;
    }
    u32 got = 0;
    if (ErrorCode e = file_read_some(job->file, area->image_buffer, 4096, &got)) return e;
    if (got < min_length) return IMG_ERR_UNSUPPORTED;
    *head = area->image_buffer;
    *head_length = got;
    *copy = true;
    return 0;
}

ErrorCode img_thumb_copy(FileJob* job, const u8* head, u32 head_length, u64 size, u32 shift)
{
    // The head is handed over along with the stream because those bytes were already read from the
    // file. On failure the file stays open in job->file and the stage is unchanged.
    if (ErrorCode e = stream_to_memstream(job, file_stream(job->file), head, head_length, size, shift)) return e;
    file_close(&job->file);
    img_thumb_state(job, THUMB_STAGE_COPIED);
    return 0;
}

ErrorCode img_rows_to_sink(void* job, i32 x0, i32 x1, i32 row, void* bytes, u32 bits, ImageCodec* codec)
{
    return row_sink_write((FileJob*)job, x0, x1, row, bytes, bits, &codec->row);
}

ErrorCode img_rows_to_thumb(void* job, i32 x0, i32 x1, i32 row, void* bytes, u32 bits, ImageCodec* codec)
{
    return thumb_sink_row((FileJob*)job, x0, x1, row, bytes, bits, &codec->row);
}

namespace {

ErrorCode codec_import(FileJob* job, ImageCodec* codec, const wchar_t* path, const ImgCodecOps* ops)
{
    // A file too short for its rows ends as reading would (end of file),
    // before a canvas of the claimed size is made.
    u64 size = 0;
    if (ErrorCode e = stream_get_size(codec->stream, &size)) return e;
    const u64 start = codec->pixel_offset + ops->data_base;
    const u64 rows = (u64)codec->height * codec->stride;
    // The padding after the last row may be missing. With 24 bits, width 3, height 2 and a stride
    // of 12, rows is 24 and a row holds 9 bytes, so last is 24 - 3 = 21.
    const u64 last = rows - (codec->stride - ((u64)codec->width * codec->bits + 7) / 8);
    if (start + last > size) return STREAM_ERR_EOF;
    imgcodec_canvas_format(job, codec);
    if (ErrorCode e = image_canvas_create(job, path, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER)) return e;
    Canvas* canvas = job->canvas;
    progress_add_area(&job->progress.total, codec->width, codec->height, 4);
    const bool grey = job->format.color_mode == 1;
    const RowConverter convert = (grey ? img_row_converters_grey : img_row_converters_color)[codec->layout];
    if (!convert || !canvas->current_layer) return Error_Internal;
    // Palette entries as opaque canvas pixels; the grey converters take the
    // grey value from the blue channel of the same table.
    u64* palette = (u64*)mem_alloc_zero(256 * sizeof(u64));
    if (!palette) return ERR_NOMEM;
    pf_color16x4_palette_from_bgra8(palette, codec->palette, (i32)codec->palette_count);
    codec->row.palette = palette;
    ErrorCode e = row_sink_begin(job, canvas->current_layer, &canvas->rect, 4, convert);
    if (!e) {
        codec->row_callback = img_rows_to_sink;
        codec->row_data = job;
        e = ops->read_rows(codec);
        // Once row_sink_begin has succeeded the sink is ended even if reading failed; the read
        // error is still what the caller gets.
        row_sink_end(job);
    }
    // The codec outlives this table, as the caller closes it afterwards, so the pointer is cleared
    // before the memory goes.
    codec->row.palette = nullptr;
    mem_free(palette);
    return e;
}

ErrorCode codec_thumb(FileJob* job, ImageCodec* codec, const ImgCodecOps* ops)
{
    const RowConverter convert = img_row_converters_thumb[codec->layout];
    // The thumbnail converters take the codec's own 32-bit palette, so no converted table is
    // needed here.
    codec->row.palette = codec->palette;
    ErrorCode e = thumb_sink_begin(job, 8, codec->width, codec->height, 4, convert);
    if (!e) {
        codec->row_callback = img_rows_to_thumb;
        codec->row_data = job;
        e = ops->read_rows(codec);
        if (!e) thumb_sink_flush(job);
    }
    // The sink is freed on every path, including a failed begin. Only a complete decode is flushed
    // and then published by img_thumb_done.
    thumb_sink_free(job);
    if (!e) img_thumb_done(job);
    return e;
}

} // namespace

void img_thumb_done(FileJob* job)
{
    if (job->thumb_item) {
        imgbuf_release(&job->thumb_item->result);
        // The item holds its own reference, separate from the job's. The stage changes only after
        // the result is in place.
        job->thumb_item->result = imgbuf_retain(job->thumb_image);
    }
    img_thumb_state(job, THUMB_STAGE_DECODED);
}

ErrorCode img_codec_read(FileJob* job, const wchar_t* path, const ImgCodecOps* ops)
{
    ImageCodec codec;
    ErrorCode e = ops->open(&codec, 0, path);
    // A failed open returns without closing the codec; after a successful one, every path goes
    // through imgcodec_close.
    if (e) return e;
    e = image_size_check(codec.width, codec.height);
    if (!e) e = codec_import(job, &codec, path, ops);
    imgcodec_close(&codec);
    return e;
}

ErrorCode img_codec_write(FileJob* job, const wchar_t* path, const ImgCodecOps* ops)
{
    const Canvas* canvas = job->canvas;
    ImageCodec codec = {};
    if (canvas->format.color_mode == 1) {
        codec.layout = IMAGE_LAYOUT_GREY8;
    } else {
        const u8 option = export_option_resolve(job, false, EXPORT_OPTION_RGB, EXPORT_OPTION_RGBA);
        if (option == EXPORT_OPTION_RGB) codec.layout = IMAGE_LAYOUT_BGR24;
        else if (option == EXPORT_OPTION_RGBA) codec.layout = IMAGE_LAYOUT_BGRA32;
        else if (option == EXPORT_OPTION_RGB_CLEARED_ALPHA && ops->cleared_alpha) codec.layout = IMAGE_LAYOUT_BGRX32;
        else return IMG_ERR_UNSUPPORTED;
    }
    codec.width = canvas->width;
    codec.height = canvas->height;
    codec.resolution = canvas->format.resolution;
    codec.row_callback = img_rows_from_composite;
    codec.row_data = job;
    ErrorCode e = img_export_begin(job, path, 64u << 10, 0);
    if (!e) e = ops->write(&codec, file_stream(job->file));
    // Runs after a failed begin or write too, and passes that error through.
    return img_export_end(job, e);
}

ErrorCode img_codec_thumb_check(FileJob* job, i32 worker, const ImgCodecOps* ops)
{
    const u8* head;
    u32 length;
    u64 size;
    bool copy;
    if (ErrorCode e = img_thumb_open(job, worker, ops->head_min, &head, &length, &size, &copy)) return e;
    if (!copy) return 0;
    ImageCodec codec;
    if (ErrorCode e = ops->parse_head(&codec, head, length)) return e;
    // Two amounts are owed: one unit per byte for the copy (shift 0), and four per pixel for the
    // later decode. Files over budget have returned above without adding either.
    job->progress.total += (i64)size;
    progress_add_area(&job->progress.total, codec.width, codec.height, 4);
    return img_thumb_copy(job, head, length, size, 0);
}

ErrorCode img_codec_thumb_memory(FileJob* job, SectorMemoryStream* copy, const ImgCodecOps* ops)
{
    // No progress is added here, because the check that made the copy already counted the decode.
    // The stream belongs to the caller's copy, so the codec is not closed.
    ImageCodec codec = {};
    Stream* s = memstream_stream(copy);
    ErrorCode e = stream_seek(s, 0, STREAM_ORIGIN_SET);
    if (!e) e = ops->read_header(&codec, s);
    if (!e) e = codec_thumb(job, &codec, ops);
    return e;
}

ErrorCode img_codec_thumb_file(FileJob* job, const ImgCodecOps* ops)
{
    ImageCodec codec;
    ErrorCode e = ops->open(&codec, IMG_OPEN_UNBUFFERED, job->path);
    if (e) return e;
    // This adds the decode's share itself, since a check that found the file over budget returned
    // before adding it.
    progress_add_area(&job->progress.total, codec.width, codec.height, 4);
    e = codec_thumb(job, &codec, ops);
    imgcodec_close(&codec);
    return e;
}

ErrorCode img_rows_from_composite(void* job, i32 x0, i32 x1, i32 row, void* bytes, u32 bits, ImageCodec* codec)
{
    FileJob* j = (FileJob*)job;
    if (codec->layout == IMAGE_LAYOUT_BGRA32) return composite_read_row(j, x0, x1, row, bytes, bits);
    // Room for one piece only, so x1 - x0 must not exceed IMG_PIECE_PIXELS.
    u8 pixels[IMG_PIECE_PIXELS * 4];
    if (ErrorCode e = composite_read_row(j, x0, x1, row, pixels, 32)) return e;
    u8* out = (u8*)bytes;
    const i32 n = x1 - x0;
    switch (codec->layout) {
    case IMAGE_LAYOUT_GREY8:
        // A grey canvas is exported from the blue byte of each composite pixel.
        for (i32 i = 0; i < n; i++) out[i] = pixels[4 * i];
        break;
    case IMAGE_LAYOUT_BGR24:
        // Drops the fourth byte: pixel 2 is read from bytes 8 to 10 and written to bytes 6 to 8.
        for (i32 i = 0; i < n; i++) memcpy(out + 3 * i, pixels + 4 * i, 3);
        break;
    default: // 32 bits with the fourth byte cleared
        for (i32 i = 0; i < n; i++) {
            memcpy(out + 4 * i, pixels + 4 * i, 3);
            out[4 * i + 3] = 0;
        }
        break;
    }
    return 0;
}

ErrorCode img_export_begin(FileJob* job, const wchar_t* path, u32 buffer_size, u32 flags)
{
    progress_add_area(&job->progress.total, job->canvas->width, job->canvas->height, 1);
    // The composite is prepared before the file is opened, because CREATE_ALWAYS empties an
    // existing file and a failure here should not cost the user the old one.
    if (ErrorCode e = export_composite_prepare(job, false)) return e;
    if (job->file) file_close(&job->file);
    if (ErrorCode e = file_open(&job->file, 1, 0, CREATE_ALWAYS, flags, path)) return e;
    return file_set_buffered(job->file, buffer_size);
}

ErrorCode img_export_end(FileJob* job, ErrorCode e)
{
    // Leaving buffered mode writes what is pending: its result decides.
    const ErrorCode flushed = job->file ? file_set_buffered(job->file, 0) : 0;
    progress_update(&job->progress);
    // An earlier error wins over the flush result. The flush matters because a write that only
    // reached the buffer can still fail when it goes to disk.
    return e ? e : flushed;
}
