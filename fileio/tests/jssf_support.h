// jssf streams for the tests: write a picture, read one back.
#pragma once

#include "jpegenc_support.h"

// Writing pulls pixels from run->src and returns the stream's bytes; reading sends decoded pixels
// to run->out. Both go through run's progress counters, which are not reset in between, so
// cancel_at counts calls across a write and a read with the same run.
struct JssfResult {
    ErrorCode write = 0;
    ErrorCode read = 0;
    std::vector<u8> bytes;
};

inline ErrorCode jssf_write(EncRun* run, u8 components, u8 quality, std::vector<u8>* bytes)
{
    JpegImageInfo info{};
    info.width = (u16)run->src.width;
    info.height = (u16)run->src.height;
    info.components = components;
    info.quality = quality;
    info.user = run;
    info.pixel_source = [](void* user, i32 x, i32 y, i32 w, i32 h, u32* px, i32 stride) {
        enc_source(&((EncRun*)user)->src, x, y, w, h, px, stride);
    };
    info.progress = enc_progress;
    SectorMemoryStream* ms = memstream_create(4096, false);
    // The bytes are copied out even after an error, so a failed or cancelled write still replaces
    // the caller's vector.
    ErrorCode e = jpegenc_encode_tiles(memstream_stream(ms), &info);
    *bytes = enc_stream_bytes(ms);
    memstream_destroy(&ms);
    return e;
}

// Reads bytes into run->out (sized by the caller); extra bytes may follow.
inline ErrorCode jssf_read(const std::vector<u8>& bytes, EncRun* run, u32 sector_size = 65536)
{
    SectorMemoryStream* ms = memstream_create(sector_size, false);
    if (!bytes.empty()) memstream_write(ms, bytes.data(), (u32)bytes.size());
    // Writing moved the position to the end, so rewind before decoding.
    memstream_seek(ms, 0, STREAM_ORIGIN_SET);
    JpegImageInfo info{};
    info.user = run;
    info.pixel_sink = enc_sink;
    info.progress = enc_progress;
    ErrorCode e = jpegdec_decode_raw(memstream_stream(ms), &info, 0);
    memstream_destroy(&ms);
    return e;
}
