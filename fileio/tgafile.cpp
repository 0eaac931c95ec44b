// TGA import, export and thumbnails over the TGA codec.
#include "fileio/imgcodec.h"
#include "fileio/imgfile.h"

#include "document/canvas.h"

namespace {

// Binds the TGA codec to the shared img_codec drivers: each entry point passes its job and
// tga_codec_ops on, and the export size check is the only extra step. tga_parse_head drops the
// length it is given, so its caller must supply at least TGA_HEADER bytes.
ErrorCode tga_parse_head(ImageCodec* codec, const u8* head, u32) { return tgacodec_parse_memory(codec, head); }

} // namespace

const ImgCodecOps tga_codec_ops = {
    tgacodec_open, tgacodec_read_header, tgacodec_read_rows, tgacodec_write, tga_parse_head, TGA_HEADER, 0, 0,
};

// Grey canvases as type 3; colour: 1 24 bits, 3 32 bits with alpha.
ErrorCode tga_write(FileJob* job, const wchar_t* path)
{
    // Checked before the driver runs, so an oversized canvas gets this specific error.
    if (job->canvas->width > 65535 || job->canvas->height > 65535) return Error_FioTgaHxV;
    return img_codec_write(job, path, &tga_codec_ops);
}
ErrorCode tga_read(FileJob* job, const wchar_t* path) { return img_codec_read(job, path, &tga_codec_ops); }
ErrorCode tga_thumb_check(FileJob* job, i32 worker) { return img_codec_thumb_check(job, worker, &tga_codec_ops); }
ErrorCode tga_thumb_read_memory(FileJob* job, i32, SectorMemoryStream* copy)
{
    return img_codec_thumb_memory(job, copy, &tga_codec_ops);
}
ErrorCode tga_thumb_read_file(FileJob* job, i32) { return img_codec_thumb_file(job, &tga_codec_ops); }
