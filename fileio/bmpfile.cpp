// BMP import, export and thumbnails over the BMP codec.
#include "fileio/imgcodec.h"
#include "fileio/imgfile.h"

#include "document/canvas.h"

namespace {

ErrorCode bmp_header_and_palette(ImageCodec* codec, Stream* stream)
{
    ErrorCode e = bmpcodec_read_header(codec, stream);
    return e ? e : bmpcodec_read_palette(codec);
}

ErrorCode bmp_parse_head(ImageCodec* codec, const u8* head, u32 length)
{
    if (head[0] != 'B' || head[1] != 'M') return Error_BmpFileType;
    return bmpcodec_parse_memory(codec, head + BMP_FILE_HEADER, length - BMP_FILE_HEADER);
}

} // namespace

const ImgCodecOps bmp_codec_ops = {
    bmpcodec_open, bmp_header_and_palette, bmpcodec_read_rows, bmpcodec_write, bmp_parse_head,
    BMP_FILE_HEADER + 40, BMP_FILE_HEADER, 1,
};

// Grey canvases as 8-bit grey; colour: 1 24 bits, 2 32 bits with the
// alpha byte 0, 3 32 bits with alpha (108-byte header).
ErrorCode bmp_write(FileJob* job, const wchar_t* path) { return img_codec_write(job, path, &bmp_codec_ops); }
ErrorCode bmp_read(FileJob* job, const wchar_t* path) { return img_codec_read(job, path, &bmp_codec_ops); }
ErrorCode bmp_thumb_check(FileJob* job, i32 worker) { return img_codec_thumb_check(job, worker, &bmp_codec_ops); }
ErrorCode bmp_thumb_read_memory(FileJob* job, i32, SectorMemoryStream* copy)
{
    return img_codec_thumb_memory(job, copy, &bmp_codec_ops);
}
ErrorCode bmp_thumb_read_file(FileJob* job, i32) { return img_codec_thumb_file(job, &bmp_codec_ops); }
