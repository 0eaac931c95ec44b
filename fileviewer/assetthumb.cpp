// Asset thumbnails.
#include "fileviewer/assetthumb.h"

#include "fileviewer/thumbsvc.h"

#include <cmath>
#include <cstring>

#include "brush/asset.h"
#include "fileio/codebatch.h"
#include "fileio/imgcodec.h"
#include "fileio/imgfile.h"
#include "fileio/material.h"
#include "fileio/spad.h"
#include "fileio/swatch.h"
#include "fileio/thumbrec.h"
#include "fileio/thumbsink.h"
#include "foundation/file.h"
#include "foundation/fs.h"
#include "foundation/memstream.h"
#include "foundation/stream.h"
#include "foundation/wsb.h"
#include "raster/imgbuf.h"

namespace {

// Makes thumbnails of swatch sets, scratch pads, brush shapes and papers in several calls, with
// the item's stage telling each call where to go on. A first step reads or copies the file, a
// later one decodes it into a picture that the item holds as its result, and the last scales that
// picture with thumb_render_from_imgbuf. Materials pick their readers from a table by asset kind,
// while swatch sets and scratch pads share one driver with a retry from a safety copy. An error in
// a step ends in fail, which records it in the item.
constexpr u32 kWhite = 0x00FFFFFFu, kEmptyCell = 0x00E0E0E0u;
constexpr u32 kHeadBytes = 4096;

ThumbItem* item_of(FileJob* job) { return job->thumb_item; }
AssetItem* asset_of(FileJob* job) { return job->thumb_item ? (AssetItem*)job->thumb_item->asset_item : nullptr; }

void set_stage(FileJob* job, u32 stage)
{
    if (job->thumb_item) job->thumb_item->stage = stage;
}

// The name of an asset: the item path after its last backslash.
const wchar_t* name_of(const wchar_t* path)
{
    // A path without a backslash is its own name, and a null path gives an empty name.
    const wchar_t* s = path ? wcsrchr(path, L'\\') : nullptr;
    return s ? s + 1 : path ? path : L"";
}

void fill32(ImageBuffer* im, i32 x, i32 y, i32 w, i32 h, u32 value)
{
    // There is no clipping: the rectangle must lie inside an image of 4 bytes per pixel.
    for (i32 r = y; r < y + h; ++r) {
        u32* row = imgbuf_row_as<u32>(im, r);
        for (i32 c = x; c < x + w; ++c) row[c] = value;
    }
}

// The item takes the picture as its result image (one reference of its own).
void give_result(FileJob* job, ImageBuffer* im)
{
    ThumbItem* it = item_of(job);
    imgbuf_release(&it->result);
    // The caller keeps its own reference and still has to release it. That reference also keeps
    // the picture alive if it was the item's result already and has just been released above.
    it->result = imgbuf_retain(im);
}

ErrorCode fail(FileJob* job, ErrorCode e)
{
    ThumbItem* it = item_of(job);
    thumb_image_release(&it->thumb_image);
    return thumb_item_fail(it, e);
}

ErrorCode scale_done(FileJob* job)
{
    ThumbItem* it = item_of(job);
    if (ErrorCode e = thumb_render_from_imgbuf(job, job->thumb_group, it))
        return fail(job, e);
    it->stage = THUMB_STAGE_DONE;
    return 0;
}

void begin_job(FileJob* job)
{
    // The sizes drive later steps: the target size sets the sink's reduction and the texture crop,
    // the square size the scratch pad's picture. Without a request the job keeps the sizes it has.
    const ThumbRequest* r = job->thumb_group;
    if (r) {
        job->thumb_target_width = r->target_width;
        job->thumb_target_height = r->target_height;
        job->thumb_square = r->square_size;
    }
}

// Opens a path for a thumbnail's first step: share read and write, existing,
// sequential (as the image files' thumbnail checks open theirs).
ErrorCode open_for_thumb(FileJob* job)
{
    // A job may come here again, for instance for the safety copy, so a file still open is closed
    // before its handle is replaced.
    if (job->file) file_close(&job->file);
    return file_open(&job->file, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                     job->path);
}

} // namespace

// ---- row pieces ----

ErrorCode thumb_crop_row(void* data, i32 x0, i32 x1, i32 row, void* bytes, u32, ImageCodec*)
{
    // Copies the part of a decoded row that falls inside the crop, one byte per pixel. The row
    // number is used directly as the picture row, so it has to count from the first row of the
    // crop. Pieces outside the crop return 0, so that decoding goes on.
    auto* crop = (ThumbCrop*)data;
    ImageBuffer* pic = crop->picture;
    const i32 a = x0 > crop->x0 ? x0 : crop->x0;
    const i32 end = crop->x0 + pic->width;
    const i32 b = x1 < end ? x1 : end;
    if (row < 0 || row >= pic->height || a >= b) return 0;
    memcpy(imgbuf_row(pic, row) + (a - crop->x0), (const u8*)bytes + (a - x0), (size_t)(b - a));
    return 0;
}

void thumb_invert_row(void* dst, const void* src, i32 count, i32 rows, i32 dst_stride, i32 src_stride, const void*)
{
    // Works on single bytes and does not look up a palette: an index is inverted like a grey
    // value, 0 to 255 and 200 to 55. The sink passes one row at a time, so the strides have no
    // effect there.
    for (i32 r = 0; r < rows; ++r) {
        u8* d = (u8*)dst + (size_t)r * dst_stride;
        const u8* s = (const u8*)src + (size_t)r * src_stride;
        for (i32 i = 0; i < count; ++i) d[i] = (u8)(255 - s[i]);
    }
}

// ---- swatch sets ----

void swatch_thumb_prepare(FileJob* job)
{
    AssetItem* a = asset_of(job);
    // A set that is already in memory is cloned, so the job draws from its own copy and
    // swatch_thumb_load skips the file. This has to run before the load step; a clone the job
    // already holds is kept.
    if (a && a->data && !job->asset_data) job->asset_data = swatch_set_clone((const SwatchSet*)a->data);
}

ErrorCode swatch_thumb_load(FileJob* job, i32 worker, bool from_safety_copy)
{
    if (job->asset_data) {
        set_stage(job, THUMB_STAGE_COPIED);
        return 0;
    }
    FileJobWorkerArea* area = file_job_worker_area(worker);
    if (!area) return STREAM_ERR_BADARG;
    SwatchSet* set = swatch_set_create(SWATCH_DEFAULT_CAPACITY, 0);
    if (!set) return Error_Memory;
    const wchar_t* name = name_of(item_of(job)->path);
    // The folder and the asset's name make the path; the safety copy has the same name in the bak
    // folder below.
    wsb_format(job->path, FILE_JOB_PATH_MAX, from_safety_copy ? L"%s\\bak\\%s.nevswat" : L"%s\\%s.nevswat",
               swatch_folder(), name);
    ErrorCode e = open_for_thumb(job);
    u32 got = 0;
    if (!e) e = file_read_some(job->file, area->image_buffer, SWATCH_READ_MAX, &got);
    // A read that reaches the limit counts as broken, which is one of the codes that make the
    // driver try the safety copy.
    if (!e) e = got < SWATCH_FILE_LIMIT ? swatch_parse(set, area->image_buffer, got, false) : FILE_ERR_BROKEN;
    file_close(&job->file);
    if (e) {
        // The stage is still new here and the job holds no set, so a second load can start from
        // the beginning.
        swatch_set_free(&set);
        return e;
    }
    // The job owns the set from here on; swatch_thumb_draw frees it.
    job->asset_data = set;
    set_stage(job, THUMB_STAGE_COPIED);
    return 0;
}

ErrorCode swatch_thumb_draw(FileJob* job)
{
    auto* set = (SwatchSet*)job->asset_data;
    ErrorCode e = 0;
    if (file_job_cancelled(job)) e = ERR_CANCELLED;
    else if (!set) e = Error_Internal;
    // The mode sets a grid of n x n cells, c pixels apart: 12 x 12 by default (144 slots), 14 x 14
    // in mode 1 (196) and 16 x 16 in mode 2 (256). The cell size shrinks as the grid grows, so the
    // picture stays about as large: 12 * 14 + 1 = 169, 14 * 12 + 1 = 169 and 16 * 10 + 1 = 161
    // pixels a side.
    i32 n = 12, c = 14;
    if (set && set->mode == 1) n = 14, c = 12;
    if (set && set->mode == 2) n = 16, c = 10;
    ImageBuffer* im = nullptr;
    if (!e && !(im = imgbuf_create(c * n + 1, c * n + 1, 4))) e = ERR_NOMEM;
    if (!e) {
        fill32(im, 0, 0, im->width, im->height, kWhite);
        for (i32 i = 0; i < n && !e; ++i) {
            if (file_job_cancelled(job)) {
                e = ERR_CANCELLED;
                break;
            }
            for (i32 j = 0; j < n; ++j) {
                const i32 k = i * n + j;
                // Cells past the set's capacity are drawn like empty slots.
                const SwatchSlot* s = k < set->capacity ? set->slots[k] : nullptr;
                // Each component loses its low 8 bits, and c0 goes into the lowest byte: c0 =
                // 0xFF00, c1 = 0x8000 and c2 = 0 give 0x000080FF.
                const u32 colour = s ? (u32)(s->c0 >> 8) | (u32)(s->c1 >> 8) << 8 | (u32)(s->c2 >> 8) << 16 : kEmptyCell;
                // A cell is painted one pixel smaller than its spacing and starts one pixel in, so
                // the white ground shows through as grid lines.
                fill32(im, c * j + 1, c * i + 1, c - 1, c - 1, colour);
            }
        }
        if (!e) give_result(job, im);
        imgbuf_release(&im);
    }
    // The set is given up on success, error and cancel alike, so another draw needs a new load
    // first.
    swatch_set_free(&set);
    job->asset_data = nullptr;
    return e;
}

// ---- scratch pads ----

ErrorCode spad_thumb_load(FileJob* job, i32 worker, bool from_safety_copy)
{
    AssetItem* a = asset_of(job);
    // A pad with its canvas in memory needs no file; spad_thumb_draw then draws from the canvas.
    if (a && a->data) {
        set_stage(job, THUMB_STAGE_COPIED);
        return 0;
    }
    FileJobWorkerArea* area = file_job_worker_area(worker);
    if (!area) return STREAM_ERR_BADARG;
    wsb_format(job->path, FILE_JOB_PATH_MAX, from_safety_copy ? L"%s\\bak\\%s.nevspad" : L"%s\\%s.nevspad",
               spad_folder(), name_of(item_of(job)->path));
    ErrorCode e = open_for_thumb(job);
    u64 size = 0;
    if (!e) e = file_get_size(job->file, &size);
    if (!e) img_thumb_budget(job, size); // charged; the pad is copied whatever the answer
    u32 got = 0;
    if (!e) e = file_read_some(job->file, area->image_buffer, kHeadBytes, &got);
    if (!e) {
        // The expected work is the bytes to copy plus the area of the square picture to draw.
        job->progress.total += (i64)size;
        progress_add_area(&job->progress.total, job->thumb_square, job->thumb_square, 4);
        // The first bytes have already been taken from the file, so they are passed along with
        // their count for the copy to begin with.
        e = stream_to_memstream(job, file_stream(job->file), area->image_buffer, got, size, 0);
    }
    if (!e) set_stage(job, THUMB_STAGE_COPIED);
    file_close(&job->file);
    return e;
}

ErrorCode spad_thumb_draw(FileJob* job, i32 worker)
{
    if (file_job_cancelled(job)) return ERR_CANCELLED;
    // A square size of 0 or less still gives a picture of one pixel.
    const i32 s = job->thumb_square > 0 ? job->thumb_square : 1;
    imgbuf_release(&job->thumb_image);
    if (!(job->thumb_image = imgbuf_create(s, s, 4))) return ERR_NOMEM;
    // The item and the job now share one image, so what is drawn below appears in the item's
    // result without another hand-over.
    give_result(job, job->thumb_image);
    fill32(job->thumb_image, 0, 0, s, s, kWhite);
    AssetItem* a = asset_of(job);
    if (a && a->data) return spad_thumb_from_canvas(job, worker, (Canvas*)a->data);
    if (!job->copy_stream) return Error_Internal;
    // The copy made by spad_thumb_load is the source when no canvas is in memory.
    return spad_thumb_read(job, worker, memstream_stream(job->copy_stream));
}

// ---- materials ----

ErrorCode texture_thumb_read(FileJob* job, i32)
{
    wchar_t path[FILE_JOB_PATH_MAX];
    wsb_format(path, FILE_JOB_PATH_MAX, L"%s.bmp", item_of(job)->path);
    file_job_set_path(job, path);
    ImageCodec codec;
    ErrorCode e = bmpcodec_open(&codec, IMG_OPEN_UNBUFFERED, job->path);
    if (e) return e;
    // From here errors are collected in e instead of returned, because the codec is open and has
    // to reach imgcodec_close below.
    if (codec.width > MATERIAL_IMAGE_MAX || codec.height > MATERIAL_IMAGE_MAX) e = Error_TextureSize;
    else if (codec.layout != IMAGE_LAYOUT_PAL8 && codec.layout != IMAGE_LAYOUT_GREY8) e = Error_TextureColor;
    ImageBuffer* pic = nullptr;
    if (!e) {
        // The texture is not reduced: a piece from its centre, no larger than the target, is taken
        // at full size.
        const i32 w = codec.width < job->thumb_target_width ? codec.width : job->thumb_target_width;
        const i32 h = codec.height < job->thumb_target_height ? codec.height : job->thumb_target_height;
        if (w < 1 || h < 1 || !(pic = imgbuf_create(w, h, 1))) e = ERR_NOMEM;
        if (!e) {
            // Pixels that the codec doesn't deliver stay 0.
            for (i32 y = 0; y < h; ++y) memset(imgbuf_row(pic, y), 0, (size_t)w);
            give_result(job, pic);
            // A texture 1000 pixels wide with a 256 pixel target starts at 500 - 128 = 372 and
            // shows columns 372 to 627.
            i32 x0 = codec.width / 2 - w / 2, y0 = codec.height / 2 - h / 2;
            x0 = x0 < 0 ? 0 : x0;
            y0 = y0 < 0 ? 0 : y0;
            ThumbCrop crop = {pic, x0};
            // Only the rows of the crop are asked for; thumb_crop_row cuts the columns.
            codec.first_row = y0;
            codec.end_row = y0 + h < codec.height ? y0 + h : codec.height;
            codec.row_callback = thumb_crop_row;
            codec.row_data = &crop;
            e = bmpcodec_read_rows(&codec);
        }
    }
    imgbuf_release(&pic);
    imgcodec_close(&codec);
    // The picture is ready, so the next call of material_job goes straight to scaling.
    if (!e) set_stage(job, THUMB_STAGE_DECODED);
    return e;
}

ErrorCode bristle_thumb_read(FileJob* job, i32)
{
    wchar_t path[FILE_JOB_PATH_MAX];
    wsb_format(path, FILE_JOB_PATH_MAX, L"%s.bmp", item_of(job)->path);
    file_job_set_path(job, path);
    double points[64][2] = {};
    u32 count = 0;
    if (ErrorCode e = bristle_read_points(points, &count, job->path)) return e;
    ThumbItem* it = item_of(job);
    if (ErrorCode e = thumb_render_points(job, job->thumb_group, it, points, count)) return e;
    // The points are rendered directly into the thumbnail, so there is no picture to decode or
    // scale and the item is finished in one step.
    it->stage = THUMB_STAGE_DONE;
    return 0;
}

ErrorCode scatter_variant_path(wchar_t* out, const wchar_t* base, const AssetItem* item)
{
    // Variant 3 of a base path ending in "leaf" is "leaf~3.bmp"; variant 0 or no item gives
    // "leaf.bmp".
    if (item && item->variant) wsb_format(out, FILE_JOB_PATH_MAX, L"%s~%d.bmp", base, (int)item->variant);
    else wsb_format(out, FILE_JOB_PATH_MAX, L"%s.bmp", base);
    // The result of this check is the function's error code, and both callers stop when it isn't
    // 0.
    return file_is_directory(out);
}

ErrorCode scatter_thumb_check(FileJob* job, i32 worker)
{
    wchar_t path[FILE_JOB_PATH_MAX];
    if (ErrorCode e = scatter_variant_path(path, item_of(job)->path, asset_of(job))) return e;
    file_job_set_path(job, path);
    FileJobWorkerArea* area = file_job_worker_area(worker);
    if (!area) return STREAM_ERR_BADARG;
    ErrorCode e = open_for_thumb(job);
    u64 size = 0;
    if (!e) e = file_get_size(job->file, &size);
    // A file over the budget is not copied. This is no error: the stage makes material_job go on
    // to read_file in the same call, which decodes from the file itself.
    if (!e && !img_thumb_budget(job, size)) {
        file_close(&job->file);
        set_stage(job, THUMB_STAGE_TOO_LARGE);
        return 0;
    }
    u32 got = 0;
    if (!e) e = file_read_some(job->file, area->image_buffer, kHeadBytes, &got);
    const u8* head = area->image_buffer;
    // A BMP file header of 14 bytes and an info header of 40 make 54, the least that can be
    // parsed.
    if (!e && got < 54) e = IMG_ERR_UNSUPPORTED;
    if (!e && (head[0] != 'B' || head[1] != 'M')) e = Error_BmpFileType;
    ImageCodec codec;
    if (!e) e = bmpcodec_parse_memory(&codec, head + BMP_FILE_HEADER, got - BMP_FILE_HEADER);
    // Size and layout are checked on the header alone, so an unsuitable file is refused before it
    // is copied whole.
    if (!e && (codec.width > MATERIAL_IMAGE_MAX || codec.height > MATERIAL_IMAGE_MAX)) e = Error_ScatterSize;
    if (!e && codec.layout != IMAGE_LAYOUT_PAL8 && codec.layout != IMAGE_LAYOUT_GREY8 &&
        codec.layout != IMAGE_LAYOUT_BGRA32)
        e = Error_ScatterColor;
    if (!e) {
        job->progress.total += (i64)size;
        // Decoding is counted in advance here, which is why scatter_thumb_read_memory calls
        // scatter_rows without a charge.
        progress_add_area(&job->progress.total, codec.width, codec.height, 4);
        e = stream_to_memstream(job, file_stream(job->file), head, got, size, 0);
        if (!e) set_stage(job, THUMB_STAGE_COPIED);
    }
    file_close(&job->file);
    return e;
}

namespace {

// Rows of an open codec into the thumbnail sink: grey inverted (full
// density black on white), 32-bit over white.
ErrorCode scatter_rows(FileJob* job, ImageCodec* codec, bool charge)
{
    RowConverter convert;
    u32 bpp;
    if (codec->layout == IMAGE_LAYOUT_PAL8 || codec->layout == IMAGE_LAYOUT_GREY8) {
        convert = thumb_invert_row;
        bpp = 1;
    } else if (codec->layout == IMAGE_LAYOUT_BGRA32) {
        convert = img_row_converters_thumb[IMAGE_LAYOUT_BGRA32];
        bpp = 4;
    } else {
        return Error_ScatterColor;
    }
    ErrorCode e = thumb_sink_begin(job, 11, codec->width, codec->height, bpp, convert);
    if (!e) {
        // The item takes its own reference before the rows arrive; the sink then fills the image
        // that both share.
        give_result(job, job->thumb_image);
        // The direct file path didn't go through the charge in scatter_thumb_check, so the area is
        // added here.
        if (charge) progress_add_area(&job->progress.total, codec->width, codec->height, codec->bits / 8);
        codec->row_callback = img_rows_to_thumb;
        codec->row_data = job;
        e = bmpcodec_read_rows(codec);
        // The last band is still in the sums when the rows end; it is written only after a
        // successful read, while the buffers are freed either way.
        if (!e) thumb_sink_flush(job);
    }
    thumb_sink_free(job);
    if (!e) set_stage(job, THUMB_STAGE_DECODED);
    return e;
}

} // namespace

ErrorCode scatter_thumb_read_memory(FileJob* job, i32, SectorMemoryStream* copy)
{
    if (!copy) return Error_Internal;
    ImageCodec codec = {};
    Stream* s = memstream_stream(copy);
    // Reading starts at the beginning, wherever the copy's position was left.
    ErrorCode e = stream_seek(s, 0, STREAM_ORIGIN_SET);
    if (!e) e = bmpcodec_read_header(&codec, s);
    if (!e) e = bmpcodec_read_palette(&codec);
    if (!e) e = scatter_rows(job, &codec, false);
    return e;
}

ErrorCode scatter_thumb_read_file(FileJob* job, i32)
{
    wchar_t path[FILE_JOB_PATH_MAX];
    if (ErrorCode e = scatter_variant_path(path, item_of(job)->path, asset_of(job))) return e;
    file_job_set_path(job, path);
    ImageCodec codec;
    ErrorCode e = bmpcodec_open(&codec, IMG_OPEN_UNBUFFERED, job->path);
    if (e) return e;
    // The header check may have been skipped for a direct job, so the size limit is tested again
    // here.
    if (codec.width > MATERIAL_IMAGE_MAX || codec.height > MATERIAL_IMAGE_MAX) e = Error_ScatterSize;
    if (!e) e = scatter_rows(job, &codec, true);
    imgcodec_close(&codec);
    return e;
}

ErrorCode asset_thumb_unsupported(FileJob* job, i32)
{
    set_stage(job, THUMB_STAGE_FAILED);
    return Error_Internal;
}

ErrorCode asset_thumb_unsupported_memory(FileJob* job, i32 worker, SectorMemoryStream*)
{
    return asset_thumb_unsupported(job, worker);
}

// Indexed by asset kind, with the readers for the first step, for the copy in memory and for the
// file itself. Entry 0 is never called, because material_job refuses kind 0. Textures and bristles
// do all their reading in the first step, so their other two entries report an error.
const AssetImageReader asset_shape_readers[5] = {
    {nullptr, nullptr, nullptr},
    {texture_thumb_read, asset_thumb_unsupported_memory, asset_thumb_unsupported},
    {bristle_thumb_read, asset_thumb_unsupported_memory, asset_thumb_unsupported},
    {scatter_thumb_check, scatter_thumb_read_memory, scatter_thumb_read_file},
    {scatter_thumb_check, scatter_thumb_read_memory, scatter_thumb_read_file},
};
const AssetImageReader asset_paper_readers[3] = {
    {nullptr, nullptr, nullptr},
    {texture_thumb_read, asset_thumb_unsupported_memory, asset_thumb_unsupported},
    {texture_thumb_read, asset_thumb_unsupported_memory, asset_thumb_unsupported},
};

// ---- render callbacks ----

namespace {

ErrorCode material_job(FileJob* job, bool direct, i32 worker, const AssetImageReader* table, u32 kinds, bool shapes)
{
    begin_job(job);
    ThumbItem* it = item_of(job);
    AssetItem* a = asset_of(job);
    const u32 kind = a ? a->kind : 0;
    // The bound must match the length of the table passed in, as the kind is used as an index
    // right after.
    if (kind == 0 || kind >= kinds) return fail(job, Error_Internal);
    const AssetImageReader& r = table[kind];
    ErrorCode e = 0;
    switch (it->stage) {
    case THUMB_STAGE_COPIED: e = r.read_memory(job, worker, job->copy_stream); break;
    case THUMB_STAGE_DECODED: break;
    case THUMB_STAGE_NEW:
        if (!direct) {
            e = r.read_header(job, worker);
            // One step per call: the stage is now copied, decoded or done, and the next call goes
            // on from it. Too large is the exception and falls through to read_file.
            if (!e && it->stage != THUMB_STAGE_TOO_LARGE) return 0;
        }
        // Reached by a direct job, which skips the first step, and by a file that was just found
        // too large.
        if (!e) e = r.read_file(job, worker);
        break;
    case THUMB_STAGE_TOO_LARGE: e = r.read_file(job, worker); break;
    // A finished or failed item is left alone and reports the error it holds.
    default: return it->error;
    }
    if (e) return fail(job, e);
    // A bristle makes its picture itself.
    if (shapes && kind == ASSET_KIND_BRISTLE) {
        it->stage = THUMB_STAGE_DONE;
        return 0;
    }
    if (it->stage == THUMB_STAGE_COPIED) return 0;
    return scale_done(job);
}

// A missing or damaged file is worth a second try from the safety copy; other errors, such as lack
// of memory or a cancel, end the job.
bool fall_back_swatch(ErrorCode e) { return e == ERROR_FILE_NOT_FOUND || e == FILE_ERR_BROKEN || e == Error_FioSwatSignature; }
bool fall_back_spad(ErrorCode e) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_INVALID_DATA; }

} // namespace

ErrorCode asset_shape_thumb_job(FileJob* job, bool direct, i32 worker)
{
    return material_job(job, direct, worker, asset_shape_readers, 5, true);
}

ErrorCode asset_paper_thumb_job(FileJob* job, bool direct, i32 worker)
{
    // Kind 2 is a texture in this table but a bristle in the shape table, so the last argument
    // keeps papers out of the bristle case.
    return material_job(job, direct, worker, asset_paper_readers, 3, false);
}

namespace {

// The callbacks of assets loaded whole (swatch sets, scratch pads): stage 0
// loads (again from the safety copy after the codes that allow it), stage 2
// draws, stage 3 scales.
ErrorCode loaded_asset_job(FileJob* job, bool direct, i32 worker, ErrorCode (*load)(FileJob*, i32, bool),
                           bool (*fall_back)(ErrorCode), ErrorCode (*draw)(FileJob*, i32))
{
    begin_job(job);
    ThumbItem* it = item_of(job);
    ErrorCode e = 0;
    switch (it->stage) {
    case THUMB_STAGE_NEW:
        // A direct job can't start here, because these assets are drawn from data that a load step
        // has put in memory.
        if (direct) return fail(job, Error_Internal);
        e = load(job, worker, false);
        // The retry depends on the first load leaving the stage unchanged and its file closed; the
        // second result replaces the first.
        if (fall_back(e)) e = load(job, worker, true);
        return e ? fail(job, e) : 0;
    case THUMB_STAGE_COPIED:
        // Drawing and scaling share one call: the draw functions leave the stage as it is, and
        // scale_done sets it to done.
        if ((e = draw(job, worker))) return fail(job, e);
        return scale_done(job);
    case THUMB_STAGE_DECODED: return scale_done(job);
    default: return it->error;
    }
}

// Drops the worker number, which drawing swatches doesn't need, to fit the driver's draw
// signature.
ErrorCode swatch_draw(FileJob* job, i32) { return swatch_thumb_draw(job); }

} // namespace

ErrorCode swatch_thumb_job(FileJob* job, bool direct, i32 worker)
{
    return loaded_asset_job(job, direct, worker, swatch_thumb_load, fall_back_swatch, swatch_draw);
}

ErrorCode spad_thumb_job(FileJob* job, bool direct, i32 worker)
{
    return loaded_asset_job(job, direct, worker, spad_thumb_load, fall_back_spad, spad_thumb_draw);
}
