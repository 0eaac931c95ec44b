// TGA import, export and thumbnails over the TGA codec.
#include "fileio/imgcodec.h"
#include "fileio/imgfile.h"

#include "document/canvas.h"
#include "foundation/file.h"
#include "foundation/memstream.h"

const ImgCodecOps tga_codec_ops = {tgacodec_open, tgacodec_read_header, tgacodec_read_rows, tgacodec_write, 0};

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
    return img_codec_write(job, path, &codec, &tga_codec_ops);
}

ErrorCode tga_read(FileJob* job, const wchar_t* path) { return img_codec_read(job, path, &tga_codec_ops); }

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
    return img_codec_thumb_memory(job, copy, &tga_codec_ops);
}

ErrorCode tga_thumb_read_file(FileJob* job, i32) { return img_codec_thumb_file(job, &tga_codec_ops); }
