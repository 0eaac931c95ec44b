// TGA import, export and thumbnails over the TGA codec.
#include "fileio/imgcodec.h"
#include "fileio/imgfile.h"

#include "document/canvas.h"
#include "foundation/file.h"
#include "foundation/memstream.h"

ErrorCode tga_write(FileJob* job, const wchar_t* path)
{
    Canvas* canvas = job->canvas;
    if (canvas->width > 65535 || canvas->height > 65535) return Error_FioTgaHxV;
    ImageCodec codec = {};
    if (canvas->format.color_mode == 1) {
        codec.layout = IMAGE_LAYOUT_GREY8;
    } else {
        switch (export_option_resolve(job, false, EXPORT_OPTION_RGB, EXPORT_OPTION_RGBA)) {
        case EXPORT_OPTION_RGB: codec.layout = IMAGE_LAYOUT_BGR24; break;
        case EXPORT_OPTION_RGBA: codec.layout = IMAGE_LAYOUT_BGRA32; break;
        default: return IMG_ERR_UNSUPPORTED;
        }
    }
    codec.width = canvas->width;
    codec.height = canvas->height;
    codec.row_callback = img_rows_from_composite;
    codec.row_data = job;
    ErrorCode e = img_export_begin(job, path, 64u << 10, 0);
    if (!e) e = tgacodec_write(&codec, file_stream(job->file));
    return img_export_end(job, e);
}

ErrorCode tga_read(FileJob* job, const wchar_t* path)
{
    ImageCodec codec;
    ErrorCode e = tgacodec_open(&codec, 0, path);
    if (e) return e;
    e = img_codec_import(job, &codec, path, tgacodec_read_rows);
    imgcodec_close(&codec);
    return e;
}

ErrorCode tga_thumb_check(FileJob* job, i32 worker)
{
    const u8* head;
    u32 length;
    u64 size;
    bool copy;
    if (ErrorCode e = img_thumb_open(job, worker, TGA_HEADER, &head, &length, &size, &copy)) return e;
    if (!copy) return 0;
    ImageCodec codec;
    if (ErrorCode e = tgacodec_parse_memory(&codec, head)) return e;
    job->progress.total += (i64)size;
    progress_add_area(&job->progress.total, codec.width, codec.height, 4);
    return img_thumb_copy(job, head, length, size, 0);
}

ErrorCode tga_thumb_read_memory(FileJob* job, i32, SectorMemoryStream* copy)
{
    ImageCodec codec = {};
    Stream* s = memstream_stream(copy);
    ErrorCode e = stream_seek(s, 0, STREAM_ORIGIN_SET);
    if (!e) e = tgacodec_read_header(&codec, s);
    if (!e) e = img_codec_thumb(job, &codec, tgacodec_read_rows);
    return e;
}

ErrorCode tga_thumb_read_file(FileJob* job, i32)
{
    ImageCodec codec;
    ErrorCode e = tgacodec_open(&codec, IMG_OPEN_UNBUFFERED, job->path);
    if (e) return e;
    progress_add_area(&job->progress.total, codec.width, codec.height, 4);
    e = img_codec_thumb(job, &codec, tgacodec_read_rows);
    imgcodec_close(&codec);
    return e;
}
