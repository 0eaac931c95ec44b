// JPEG import, export and thumbnails over the program's JPEG codec. The
// import makes every tile of the first layer writable first, so the
// decoder's workers write their disjoint rectangles straight into tile
// blocks without allocating or locking; uniform tiles shrink back after.
#include "fileio/imgcodec.h"
#include "fileio/imgfile.h"
#include "fileio/jpeg.h"

#include "document/canvas.h"
#include "fileio/exportcomp.h"
#include "fileio/jpegenc.h"
#include "fileio/rowband.h"
#include "fileio/thumbrec.h"
#include "fileio/thumbsink.h"
#include "foundation/blob.h"
#include "foundation/file.h"
#include "foundation/job.h"
#include "foundation/memstream.h"
#include "raster/imgbuf.h"

#include <cstddef>
#include <cstring>

namespace {

#define JPEG_COPY_PIECE (64u << 10)

// Every 8 x 8 block of a complete file takes at least 2 bits, so a file of
// n bytes holds at most 256 n pixels. Sizes far beyond that (16 times, and a
// million pixels of slack for small files) are refused before a canvas or a
// preview of that size is made; files cut short still open.
bool jpeg_size_plausible(const JpegImageInfo* info)
{
    return (u64)info->width * info->height <= (u64)info->size * 4096 + (1u << 20);
}

bool jpeg_read_progress(void* user, u32 amount)
{
    FileJob* job = (FileJob*)user;
    progress_add(&job->progress, amount);
    progress_update(&job->progress);
    return true;
}

bool jpeg_thumb_progress(void* user, u32 amount)
{
    FileJob* job = (FileJob*)user;
    if (file_job_cancelled(job)) return false;
    progress_add(&job->progress, amount);
    progress_update(&job->progress);
    return true;
}

void jpeg_canvas_format(FileJob* job, const JpegImageInfo* info)
{
    double xd = info->x_density, yd = info->y_density;
    u32 unit = 0; // per inch
    if (info->density_unit == 2) unit = 1;
    else if (info->density_unit != 1) xd = yd = 72.0;
    CanvasFormat& f = job->format;
    f.color_mode = info->components == 1 ? 1 : 0;
    f.background_mode = 1;
    f.size_unit = 0;
    f.width = info->width;
    f.height = info->height;
    f.resolution = image_resolution_fixed(xd > yd ? xd : yd, unit);
    job->background_colour = IMAGE_BACKGROUND_COLOUR;
}

void grey_from_bgrx(void* dst, const void* src, i32 n, i32 rows, i32 ds, i32 ss, const void*)
{
    img_bgrx32_red_to_dual16(dst, (const u8*)src, n, rows, ds, ss);
}

// Writes a decoded rectangle into the tiles it covers; the converter takes
// whole tile parts (32-pixel block stride, source stride in bytes).
void rows_into_tiles(FileJob* job, i32 x, i32 y, i32 w, i32 h, const u32* pixels, i32 stride)
{
    const i32 x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    const i32 x1 = x + w < job->format.width ? x + w : job->format.width;
    const i32 y1 = y + h < job->format.height ? y + h : job->format.height;
    if (x0 >= x1 || y0 >= y1) return;
    const u32 bytes = job->band_layer->levels[0]->format->bytes_per_pixel;
    for (i32 ty = y0 >> 5; ty <= (y1 - 1) >> 5; ty++) {
        const i32 a = ty * 32 > y0 ? ty * 32 : y0, b = ty * 32 + 32 < y1 ? ty * 32 + 32 : y1;
        for (i32 tx = x0 >> 5; tx <= (x1 - 1) >> 5; tx++) {
            u8* block = (u8*)row_sink_block(job, tx, ty);
            if (!block) continue;
            const i32 l = tx * 32 > x0 ? tx * 32 : x0, r = tx * 32 + 32 < x1 ? tx * 32 + 32 : x1;
            const u32* src = pixels + (size_t)(a - y) * stride + (l - x);
            u8* dst = block + (size_t)bytes * (size_t)((a & 31) * 32 + (l & 31));
            job->band_converter(dst, src, r - l, b - a, 32, stride * 4, nullptr);
        }
    }
}

// The pixel sink of the full-size decode, colour and grey alike: the job's
// converter makes the difference.
void jpeg_rows_into_tiles(void* user, i32 x, i32 y, i32 w, i32 h, const u32* pixels, i32 stride)
{
    rows_into_tiles((FileJob*)user, x, y, w, h, pixels, stride);
}

struct RowsJob {
    FileJob* job;
    volatile LONG failure;
};

void open_rows_job(i32 count, i32 index, void* data, void*)
{
    RowsJob* r = (RowsJob*)data;
    if (ErrorCode e = row_sink_open_rows(r->job, count, index)) InterlockedCompareExchange(&r->failure, (LONG)e, 0);
}

void close_rows_job(i32 count, i32 index, void* data, void*)
{
    row_sink_close_rows(((RowsJob*)data)->job, count, index);
}

// Decoded rectangles of a preview into the job's thumbnail, clipped to it.
void jpeg_thumb_rows(void* user, i32 x, i32 y, i32 w, i32 h, const u32* pixels, i32 stride)
{
    ImageBuffer* image = ((FileJob*)user)->thumb_image;
    const i32 x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    const i32 x1 = x + w < image->width ? x + w : image->width, y1 = y + h < image->height ? y + h : image->height;
    if (x0 >= x1 || y0 >= y1) return;
    for (i32 r = y0; r < y1; r++)
        memcpy(imgbuf_row(image, r) + 4 * (size_t)x0, pixels + (size_t)(r - y) * stride + (x0 - x), 4 * (size_t)(x1 - x0));
}

// The preview from an opened scaled decoder: size, image and decode.
ErrorCode thumb_decode(FileJob* job, JpegCodec* codec, JpegImageInfo* info)
{
    if (!jpeg_size_plausible(info)) return JPEG_ERR_INVALID;
    jpeg_canvas_format(job, info);
    if (ErrorCode e = thumb_sink_create(job, info->reduction_max, info->width, info->height, 4)) return e;
    ErrorCode e = jpegdec_decode_scaled(codec, (i32)job->thumb_shift);
    if (e && e != JPEG_ERR_EOF) return e;
    img_thumb_done(job);
    return 0;
}

// Inside the thumbnail service the band jobs of a preview go to the service's
// one task queue, which its workers serve for every preview.
JpegJob* job_of_task(ThumbTask* t)
{
    return reinterpret_cast<JpegJob*>(reinterpret_cast<u8*>(t) - offsetof(JpegJob, task));
}

void thumb_task_run(ThumbTask* t, i32 worker)
{
    JpegJob* job = job_of_task(t);
    job->run(job, worker);
}

void thumb_job_push(JpegCodec*, JpegJob* job)
{
    job->task.run = thumb_task_run;
    thumb_service_hooks.task_post(&job->task);
}

// The queue is shared: a task of another preview's reader met on the way is
// run right here, a band job of any JPEG preview is handed back to be run.
JpegJob* thumb_job_pop(JpegCodec* codec)
{
    while (ThumbTask* t = thumb_service_hooks.task_take()) {
        if (t->run == thumb_task_run) return job_of_task(t);
        t->run(t, codec->worker);
    }
    return nullptr;
}

void thumb_info(JpegImageInfo* info, FileJob* job)
{
    memset(info, 0, sizeof *info);
    info->user = job;
    info->pixel_sink = jpeg_thumb_rows;
    info->progress = jpeg_thumb_progress;
    if (thumb_service_hooks.task_post && thumb_service_hooks.task_take) {
        info->job_push = thumb_job_push;
        info->job_pop = thumb_job_pop;
    }
}

} // namespace

ErrorCode jpeg_read(FileJob* job, const wchar_t* path)
{
    JpegImageInfo info = {};
    info.user = job;
    info.progress = jpeg_read_progress;
    JpegCodec* codec = nullptr;
    ErrorCode e = jpegdec_open(&codec, &info, IMG_OPEN_UNBUFFERED, path);
    // A well-formed file of another colour model (CMYK or YCCK: four
    // components) is not invalid data to the user: it is a colour mode the
    // program does not open.
    if (e == JPEG_ERR_INVALID && info.components && info.components != 1 && info.components != 3)
        e = Error_FioColorMode;
    if (!e && !jpeg_size_plausible(&info)) e = JPEG_ERR_INVALID;
    if (!e) {
        job->progress.total += info.size;
        jpeg_canvas_format(job, &info);
        e = image_canvas_create(job, path, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER);
    }
    if (!e) {
        Canvas* canvas = job->canvas;
        image_canvas_set_profile(canvas, info.icc_profile);
        info.icc_profile = nullptr;
        const bool grey = job->format.color_mode == 1;
        const RowConverter convert = grey ? grey_from_bgrx : img_row_converters_color[IMAGE_LAYOUT_BGRX32];
        const Rect area = {0, 0, info.width, info.height};
        if (!canvas->current_layer) e = Error_Internal;
        if (!e) e = row_sink_begin(job, canvas->current_layer, &area, 1, convert);
        if (!e) {
            RowsJob rows = {job, 0};
            job_run(open_rows_job, &rows, nullptr);
            job_wait();
            e = (ErrorCode)rows.failure;
            if (!e) {
                e = jpegdec_decode(codec, jpeg_rows_into_tiles);
                if (e == JPEG_ERR_EOF) e = 0;
            }
            job_run(close_rows_job, &rows, nullptr);
            job_wait();
            job->band_layer = nullptr;
        }
    }
    jpegdec_close(&codec);
    blob_release(&info.icc_profile);
    return e;
}

// JFIF densities are whole numbers per inch or per centimetre: per
// centimetre where the canvas counts in centimetres and is a whole number
// of them, else per inch, which is the finer of the two.
void jpeg_density_of_format(const CanvasFormat* format, JpegImageInfo* info)
{
    const u32 per_cm = format->resolution >> 16;
    if (format->resolution_unit == 1 && (format->resolution & 0xFFFF) == 0 && per_cm >= 1 && per_cm <= 0xFFFF) {
        info->density_unit = 2;
        info->x_density = info->y_density = (u16)per_cm;
        return;
    }
    const u32 ppi = (image_resolution_ppi_fixed(format->resolution) + 0x8000) >> 16;
    info->density_unit = 1;
    info->x_density = info->y_density = (u16)(ppi < 1 ? 1 : ppi > 0xFFFF ? 0xFFFF : ppi);
}

ErrorCode jpeg_write_encoded(FileJob* job, const wchar_t* path)
{
    if (job->file) file_close(&job->file);
    if (ErrorCode e = file_open(&job->file, 1, 0, CREATE_ALWAYS, 0, path)) return e;
    SectorMemoryStream* ms = job->chunk_stream;
    if (!ms) return Error_Internal;
    u64 size = 0;
    if (ErrorCode e = memstream_get_size(ms, &size)) return e;
    job->progress.total = (i64)size;
    if (ErrorCode e = memstream_seek(ms, 0, STREAM_ORIGIN_SET)) return e;
    FileJobWorkerArea* area = file_job_worker_area(0);
    if (!area) return Error_Internal;
    for (u64 done = 0; done < size;) {
        const u32 n = size - done > JPEG_COPY_PIECE ? JPEG_COPY_PIECE : (u32)(size - done);
        if (ErrorCode e = memstream_read(ms, area->image_buffer, n)) return e;
        if (ErrorCode e = file_write(job->file, area->image_buffer, n)) return e;
        done += n;
        progress_add(&job->progress, n);
        progress_update(&job->progress);
    }
    return 0;
}

namespace {

struct CompositeSource {
    FileJob* job;
    const JpegCompositeOptions* options;
    volatile LONG error;
};

// Rows of the composite for the encoder (on its workers); blocks reaching
// past the image repeat its last column and row.
void composite_rows(void* user, i32 x, i32 y, i32 width, i32 height, u32* pixels, i32 stride)
{
    auto* s = static_cast<CompositeSource*>(user);
    FileJob* job = s->job;
    const i32 iw = (i32)job->intg_width, ih = (i32)job->intg_height;
    ImageCodec codec = {};
    codec.layout = IMAGE_LAYOUT_BGRX32;
    for (i32 r = 0; r < height; r++) {
        const i32 sy = y + r < ih ? y + r : ih - 1;
        u32* out = pixels + (size_t)r * stride;
        const i32 end = x + width < iw ? x + width : iw;
        for (i32 x0 = x; x0 < end; x0 += IMG_PIECE_PIXELS) {
            const i32 x1 = end - x0 > IMG_PIECE_PIXELS ? x0 + IMG_PIECE_PIXELS : end;
            if (ErrorCode e = img_rows_from_composite(job, x0, x1, sy, out + (x0 - x), 32, &codec))
                InterlockedCompareExchange(&s->error, (LONG)e, 0);
        }
        for (i32 i = end - x; i < width; i++) out[i] = end > x ? out[end - x - 1] : 0;
    }
}

void composite_decoded(void* user, i32 x, i32 y, i32 width, i32 height, const u32* pixels, i32 stride)
{
    auto* s = static_cast<CompositeSource*>(user);
    s->options->decoded(s->options->user, x, y, width, height, pixels, stride);
}

bool composite_go_on(void* user, u32 amount)
{
    auto* s = static_cast<CompositeSource*>(user);
    return s->options->go_on(s->options->user, amount);
}

} // namespace

u64 jpeg_raw_size(const FileJob* job) { return (u64)job->intg_width * job->intg_height * 3; }

ErrorCode jpeg_encode_composite(FileJob* job, const JpegCompositeOptions* o, SectorMemoryStream** out)
{
    *out = nullptr;
    if (!job->canvas || !job->intg_width || !job->intg_height) return Error_Internal;
    CompositeSource source = {job, o, 0};
    JpegImageInfo info = {};
    info.width = (u16)job->intg_width;
    info.height = (u16)job->intg_height;
    info.components = job->canvas->format.color_mode == 1 ? 1 : 3;
    jpeg_density_of_format(&job->canvas->format, &info);
    info.user = &source;
    JpegEncoder* encoder = nullptr;
    ErrorCode e = jpegenc_create(&encoder, &info);
    if (e) return e;
    info.quality = o->quality > 100 ? 100 : o->quality;
    info.chroma_halve_h = o->chroma_h;
    info.chroma_halve_v = o->chroma_v;
    info.band_height = 32;
    info.pixel_source = composite_rows;
    if (o->decoded) info.pixel_sink = composite_decoded;
    if (o->go_on) info.progress = composite_go_on;
    e = jpegenc_encode(encoder, &info, o->area);
    jpegenc_destroy(&encoder);
    if (!e) e = (ErrorCode)source.error;
    if (e) memstream_destroy(&info.output);
    *out = info.output;
    return e;
}

ErrorCode jpeg_encode_job(FileJob* job)
{
    memstream_destroy(&job->chunk_stream);
    ErrorCode e = export_composite_prepare(job, false);
    if (e) return e;
    JpegCompositeOptions o = {};
    o.quality = (u8)(job->jpeg_quality > 100 ? 100 : job->jpeg_quality);
    o.chroma_h = job->jpeg_chroma_h;
    o.chroma_v = job->jpeg_chroma_v;
    e = jpeg_encode_composite(job, &o, &job->chunk_stream);
    export_composite_release(job);
    return e;
}

ErrorCode jpeg_thumb_check(FileJob* job, i32 worker)
{
    const u8* head;
    u32 length;
    u64 size;
    bool copy;
    if (ErrorCode e = img_thumb_open(job, worker, 4, &head, &length, &size, &copy)) return e;
    if (!copy) return 0;
    if (head[0] != 0xFF || head[1] != 0xD8) return IMG_ERR_UNSUPPORTED;
    job->progress.total += (i64)(size + size / 16);
    return img_thumb_copy(job, head, length, size, 4);
}

ErrorCode jpeg_thumb_read_memory(FileJob* job, i32 worker, SectorMemoryStream* copy)
{
    Stream* s = memstream_stream(copy);
    if (ErrorCode e = stream_seek(s, 0, STREAM_ORIGIN_SET)) return e;
    JpegImageInfo info;
    thumb_info(&info, job);
    JpegCodec* codec = nullptr;
    ErrorCode e = jpegdec_open_scaled_stream(&codec, &info, worker, s, job->path);
    if (!e) e = thumb_decode(job, codec, &info);
    jpegdec_destroy_scaled(&codec);
    blob_release(&info.icc_profile);
    return e;
}

ErrorCode jpeg_thumb_read_file(FileJob* job, i32 worker)
{
    JpegImageInfo info;
    thumb_info(&info, job);
    JpegCodec* codec = nullptr;
    ErrorCode e = jpegdec_open_scaled(&codec, &info, worker, IMG_OPEN_UNBUFFERED, job->path);
    if (!e) {
        job->progress.total += info.size;
        e = thumb_decode(job, codec, &info);
    }
    jpegdec_close_scaled(&codec);
    blob_release(&info.icc_profile);
    return e;
}
