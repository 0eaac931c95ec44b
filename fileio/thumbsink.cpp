// The thumbnail sink.
#include "fileio/thumbsink.h"

#include "foundation/mem.h"
#include "pixel/convert.h"
#include "raster/imgbuf.h"

#include <cstring>

// Shrinks decoded rows to a thumbnail by summing blocks of 2^s x 2^s source pixels and shifting
// each sum down to an average. A begin function picks s, makes the image and zeroes one row of
// column sums. Row calls add pixels to these sums, and the first row of another band writes the
// band before it. The last band has no successor, so a flush must come before the buffers are
// freed. All state lives in the FileJob, so a job can run one sink at a time; the planar functions
// share the same sums, one channel after another.
u32 thumb_reduction_level(i32 width, i32 height, i32 target_width, i32 target_height, u32 limit)
{
    // target_height / height >= target_width / width, without division.
    const bool by_width = (i64)target_height * width >= (i64)target_width * height;
    const i64 size = by_width ? width : height, target = by_width ? target_width : target_height;
    // 2^(2s) pixels of 255 must fit a 32-bit column sum: s stays at most 12.
    u32 s = 0;
    while (s < limit && s < 12 && (size >> s) >= 2 * target) s++;
    // For 4000 x 3000 and a 256 x 256 target the width decides: 4000, 2000 and 1000 are at least
    // 512, 500 is not, so s is 3.
    return s;
}

ErrorCode thumb_sink_create(FileJob* job, u32 limit, i32 width, i32 height, u32 bytes_per_pixel)
{
    imgbuf_release(&job->thumb_image);
    if (width < 1 || height < 1) return 87;
    // The level looks at one side only, so a long thin picture can lose its other side: 4000 x 5
    // gives s = 3 and 5 >> 3 = 0, and the loop below settles on s = 2, a 1000 x 1 thumbnail.
    u32 s = thumb_reduction_level(width, height, job->thumb_target_width, job->thumb_target_height, limit);
    while (s > 0 && ((width >> s) == 0 || (height >> s) == 0)) s--;
    job->thumb_image = imgbuf_create(width >> s, height >> s, (i32)bytes_per_pixel);
    if (!job->thumb_image) return 14;
    job->thumb_source_width = width;
    job->thumb_source_height = height;
    job->thumb_shift = s;
    job->thumb_step = 1u << s;
    job->thumb_bytes_per_pixel = bytes_per_pixel;
    // No band yet: the first row then finds a band change, and write_sum_row clears the sums
    // instead of writing them.
    job->thumb_row = -1;
    job->thumb_rows_seen = 0;
    return 0;
}

static i32 thumb_width(const FileJob* job) { return job->thumb_image->width; }

static ErrorCode sums_alloc(FileJob* job, u32 channels)
{
    mem_free_clear(&job->thumb_sums);
    // Zeroed because add_span only adds. The thumbnail must exist already, as its width sets the
    // size.
    job->thumb_sums = (u32*)mem_alloc_zero((size_t)(thumb_width(job) + 4) * channels * sizeof(u32));
    return job->thumb_sums ? 0 : 14;
}

ErrorCode thumb_sink_begin(FileJob* job, u32 limit, i32 width, i32 height, u32 bytes_per_pixel,
                           RowConverter converter)
{
    if (bytes_per_pixel != 1 && bytes_per_pixel != 4) return 87;
    if (ErrorCode e = thumb_sink_create(job, limit, width, height, bytes_per_pixel)) return e;
    job->thumb_converter = converter;
    job->thumb_sum_row = bytes_per_pixel == 1 ? img_sum_pow2_grey8 : img_sum_pow2_bgra8;
    job->thumb_sums_out = bytes_per_pixel == 1 ? img_sums_to_grey8 : img_sums_to_bgra8;
    job->band_weight = bytes_per_pixel;
    const i32 tw = thumb_width(job);
    mem_free_clear(&job->thumb_convert);
    // thumb_sink_row converts at most 1024 pixels at a time, so the buffer holds at least that
    // many even for a narrow thumbnail.
    job->thumb_convert = (u8*)mem_alloc((size_t)bytes_per_pixel * (size_t)(tw + 4 > 1024 ? tw + 4 : 1024));
    if (!job->thumb_convert) return 14;
    return sums_alloc(job, bytes_per_pixel);
}

// Adds pixels [p, q) of a source row (px at pixel p, `channels` bytes each)
// to the sums of columns x >> s. Whole columns go through the kernel; the
// parts of a column cut by p or q are added one by one.
static void add_span(FileJob* job, const u8* px, i32 p, i32 q, u32 channels, ThumbSumRow kernel)
{
    const u32 s = job->thumb_shift;
    const i32 step = (i32)job->thumb_step;
    u32* sums = job->thumb_sums;
    auto one_by_one = [&](i32 from, i32 to) {
        for (i32 x = from; x < to; x++, px += channels)
            for (u32 b = 0; b < channels; b++) sums[(size_t)(x >> s) * channels + b] += px[b];
    };
    // With s = 3, p = 5 and q = 30, pixels 5 to 7 go one by one into column 0, the kernel takes
    // columns 1 and 2 (pixels 8 to 23), and 24 to 29 go one by one into column 3. A span that ends
    // inside its first column stops at q.
    const i32 head_end = (p & (step - 1)) ? ((p >> s) + 1) << s : p;
    if (head_end > p) {
        const i32 e = head_end < q ? head_end : q;
        one_by_one(p, e);
        p = e;
    }
    const i32 full_end = q & ~(step - 1);
    if (full_end > p) {
        kernel(sums, px, p >> s, full_end >> s, (i32)s);
        px += (size_t)(full_end - p) * channels;
        p = full_end;
    }
    if (q > p) one_by_one(p, q);
}

// Writes the finished sum row (when it lies inside the thumbnail) and clears it.
static void write_sum_row(FileJob* job, u32 channels, i32 planar_channel)
{
    ImageBuffer* img = job->thumb_image;
    // A full column sum covers 2^s x 2^s pixels, so a shift by 2s divides it into the average.
    const i32 tw = img->width, shift = 2 * (i32)job->thumb_shift;
    // Band -1 and the partial band below the last thumbnail row have no row to go to; their sums
    // are dropped so that they don't leak into the next band.
    if (job->thumb_row >= 0 && job->thumb_row < img->height) {
        u8* row = imgbuf_row(img, job->thumb_row);
        if (planar_channel >= 0)
            img_sums_to_channel8(row, job->thumb_sums, tw, shift, planar_channel);
        else
            job->thumb_sums_out(row, job->thumb_sums, tw, shift);
    } else {
        memset(job->thumb_sums, 0, (size_t)tw * channels * sizeof(u32));
    }
}

static void count_row(FileJob* job)
{
    if ((++job->thumb_rows_seen & 31) == 0) progress_update(&job->progress);
}

ErrorCode thumb_sink_row(FileJob* job, i32 x0, i32 x1, i32 y, const void* source, u32 bits_per_pixel,
                         const void* argument)
{
    if (file_job_cancelled(job)) return ERR_CANCELLED;
    if (y < 0 || y >= job->thumb_source_height) return 0;
    const u32 channels = job->thumb_bytes_per_pixel;
    const i32 band = y >> job->thumb_shift;
    // The rows of a band must come one after another, since leaving the band writes its sums and
    // starts new ones. Within a band their order is free, and a row may come in several spans, but
    // a pixel sent twice counts twice.
    if (band != job->thumb_row) {
        write_sum_row(job, channels, -1);
        job->thumb_row = band;
    }
    count_row(job);
    if (!source) return 0;
    const i32 a = x0 > 0 ? x0 : 0, b = x1 < job->thumb_source_width ? x1 : job->thumb_source_width;
    if (a >= b) return 0;
    progress_add(&job->progress, (i64)(b - a) * job->band_weight);
    // The partial last column is dropped.
    const i32 covered = thumb_width(job) << job->thumb_shift;
    const i32 end = b < covered ? b : covered;
    // When x0 is negative, the source pointer skips the pixels left of the picture.
    const u8* src = (const u8*)source + (size_t)(a - x0) * bits_per_pixel / 8;
    for (i32 p = a; p < end;) {
        // Pieces end at multiples of 1024: 1000 to 3000 is taken as 1000-1024, 1024-2048 and
        // 2048-3000. Each piece thus fits the conversion buffer.
        const i32 q = ((p & ~1023) + 1024) < end ? (p & ~1023) + 1024 : end;
        const u8* px = src;
        if (job->thumb_converter) {
            job->thumb_converter(job->thumb_convert, src, q - p, 1, 32, 0, argument);
            px = job->thumb_convert;
        }
        add_span(job, px, p, q, channels, job->thumb_sum_row);
        src += (size_t)(q - p) * bits_per_pixel / 8;
        p = q;
    }
    return 0;
}

void thumb_sink_flush(FileJob* job)
{
    if (!job->thumb_image || !job->thumb_sums) return;
    write_sum_row(job, job->thumb_bytes_per_pixel, -1);
    // A second flush finds no band and leaves the image as it is.
    job->thumb_row = -1;
}

void thumb_sink_free(FileJob* job)
{
    mem_free_clear(&job->thumb_convert);
    mem_free_clear(&job->thumb_sums);
}

ErrorCode thumb_sink_begin_planar(FileJob* job, u32 limit, i32 width, i32 height)
{
    if (ErrorCode e = thumb_sink_create(job, limit, width, height, 4)) return e;
    ImageBuffer* img = job->thumb_image;
    // Channels that the caller doesn't deliver stay 0.
    imgbuf_fill_box(img, 0, 0, img->width, img->height, 0);
    job->band_weight = 1;
    return sums_alloc(job, 1);
}

ErrorCode thumb_sink_row_planar(FileJob* job, i32 count, i32 y, const u8* source, u32 channel)
{
    if (file_job_cancelled(job)) return ERR_CANCELLED;
    if (y < 0 || y >= job->thumb_source_height || channel > 3) return 0;
    const i32 band = y >> job->thumb_shift;
    if (band != job->thumb_row) {
        // The finished band goes to the channel of the current call, so thumb_sink_flush_planar
        // must run before the caller changes channels; otherwise the last band of one channel
        // would land in the next.
        write_sum_row(job, 1, (i32)channel);
        job->thumb_row = band;
    }
    count_row(job);
    if (!source) return 0;
    const i32 b = count < job->thumb_source_width ? count : job->thumb_source_width;
    if (b <= 0) return 0;
    progress_add(&job->progress, (i64)b);
    const i32 covered = thumb_width(job) << job->thumb_shift;
    add_span(job, source, 0, b < covered ? b : covered, 1, img_sum_pow2_grey8);
    return 0;
}

void thumb_sink_flush_planar(FileJob* job, u32 channel)
{
    if (!job->thumb_image || !job->thumb_sums || channel > 3) return;
    write_sum_row(job, 1, (i32)channel);
    job->thumb_row = -1;
}

void thumb_sink_free_planar(FileJob* job) { mem_free_clear(&job->thumb_sums); }

void thumb_copy_channel(FileJob* job, u32 from, u32 to, u32 stride)
{
    ImageBuffer* img = job->thumb_image;
    if (!img) return;
    for (i32 y = 0; y < img->height; y++) {
        u8* row = imgbuf_row(img, y);
        for (i32 x = 0; x < img->width; x++) row[(size_t)x * stride + to] = row[(size_t)x * stride + from];
    }
}
