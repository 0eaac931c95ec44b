// BMP import, export and thumbnails over the BMP codec.
#include "fileio/imgcodec.h"
#include "fileio/imgfile.h"

#include "document/canvas.h"
#include "foundation/file.h"
#include "foundation/memstream.h"

namespace {

ErrorCode bmp_header_and_palette(ImageCodec* codec, Stream* stream)
{
    ErrorCode e = bmpcodec_read_header(codec, stream);
    return e ? e : bmpcodec_read_palette(codec);
}

} // namespace

const ImgCodecOps bmp_codec_ops = {bmpcodec_open, bmp_header_and_palette, bmpcodec_read_rows, bmpcodec_write,
                                   BMP_FILE_HEADER};

ErrorCode bmp_write(FileJob* job, const wchar_t* path)
{
    Canvas* canvas = job->canvas;
    ImageCodec codec = {};
    if (canvas->format.color_mode == 1) {
        codec.layout = IMAGE_LAYOUT_GREY8;
    } else {
        switch (export_option_resolve(job, false, EXPORT_OPTION_RGB, EXPORT_OPTION_RGBA)) {
        case EXPORT_OPTION_RGB: codec.layout = IMAGE_LAYOUT_BGR24; break;
        case EXPORT_OPTION_RGB_CLEARED_ALPHA: codec.layout = IMAGE_LAYOUT_BGRX32; break;
        case EXPORT_OPTION_RGBA: codec.layout = IMAGE_LAYOUT_BGRA32; break;
        default: return IMG_ERR_UNSUPPORTED;
        }
    }
    return img_codec_write(job, path, &codec, &bmp_codec_ops);
}

ErrorCode bmp_read(FileJob* job, const wchar_t* path) { return img_codec_read(job, path, &bmp_codec_ops); }

ErrorCode bmp_thumb_check(FileJob* job, i32 worker)
{
    const u8* head;
    u32 length;
    u64 size;
    bool copy;
    if (ErrorCode e = img_thumb_open(job, worker, 54, &head, &length, &size, &copy)) return e;
    if (!copy) return 0;
    if (head[0] != 'B' || head[1] != 'M') return Error_BmpFileType;
    ImageCodec codec;
    if (ErrorCode e = bmpcodec_parse_memory(&codec, head + BMP_FILE_HEADER, length - BMP_FILE_HEADER)) return e;
    job->progress.total += (i64)size;
    progress_add_area(&job->progress.total, codec.width, codec.height, 4);
    return img_thumb_copy(job, head, length, size, 0);
}

ErrorCode bmp_thumb_read_memory(FileJob* job, i32, SectorMemoryStream* copy)
{
    return img_codec_thumb_memory(job, copy, &bmp_codec_ops);
}

ErrorCode bmp_thumb_read_file(FileJob* job, i32) { return img_codec_thumb_file(job, &bmp_codec_ops); }
