// Helpers of the encoder and jssf tests: a synthetic picture served as a
// pixel source (edges replicated past the image), a sink that records what
// it is given, and encode / decode round trips through memory streams.
#pragma once

#include "fileio/jpegenc.h"
#include "jpeg_fixture.h"

#include "foundation/job.h"

#include <gtest/gtest.h>
#include "foundation/memstream.h"

#include <math.h>

#include <vector>

// Detailed luma, smooth chroma; kind 1 is noise (large rows), kind 2 grey.
inline std::vector<u32> enc_make_picture(i32 w, i32 h, int kind)
{
    std::vector<u32> px((size_t)w * h);
    u32 seed = 12345u + (u32)(w * 7 + h);
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) {
            u32 r, g, b;
            if (kind == 1) {
                seed = seed * 1664525u + 1013904223u;
                r = seed >> 24;
                g = (seed >> 16) & 255;
                b = (seed >> 8) & 255;
            } else {
                double Y = 128 + 90 * sin(x * 0.7 + y * 0.2) * cos(y * 0.45);
                double Cb = kind == 2 ? 0 : 40 * sin(x / 23.0 + 0.5), Cr = kind == 2 ? 0 : 40 * cos(y / 19.0 + 0.2);
                auto c8 = [](double v) { return (u32)(v < 0 ? 0 : v > 255 ? 255 : lround(v)); };
                r = c8(Y + 1.402 * Cr);
                g = c8(Y - 0.344136 * Cb - 0.714136 * Cr);
                b = c8(Y + 1.772 * Cb);
            }
            px[(size_t)y * w + x] = b | g << 8 | r << 16 | 0xAB000000u;  // the top byte is ignored
        }
    return px;
}

struct EncSource {
    i32 width = 0, height = 0;
    std::vector<u32> pixels;
    volatile LONG calls = 0;
    volatile LONG bad_rect = 0;  // a rectangle that is not one MCU or 8 x 8 block
    i32 expect_w = 0, expect_h = 0;
};

inline void enc_source(void* user, i32 x, i32 y, i32 w, i32 h, u32* px, i32 stride)
{
    EncSource* s = (EncSource*)user;
    InterlockedIncrement(&s->calls);
    if ((s->expect_w && (w != s->expect_w || h != s->expect_h)) || x % w || y % h) InterlockedIncrement(&s->bad_rect);
    for (i32 j = 0; j < h; j++) {
        i32 yy = y + j < s->height ? y + j : s->height - 1;
        for (i32 i = 0; i < w; i++) {
            i32 xx = x + i < s->width ? x + i : s->width - 1;
            px[j * stride + i] = s->pixels[(size_t)yy * s->width + xx];
        }
    }
}

// One user record for source, sink and progress.
struct EncRun {
    EncSource src;
    JpegPicture out;        // what the sink received (0xDEADBEEF where nothing came)
    volatile LONG notices = 0;  // band- or row-done notices (no pixels)
    u64 progress = 0;
    u32 progress_calls = 0;
    u32 cancel_at = 0;
};

inline void enc_sink(void* user, i32 x, i32 y, i32 w, i32 h, const u32* px, i32 stride)
{
    EncRun* r = (EncRun*)user;
    if (!px) {
        InterlockedIncrement(&r->notices);
        return;
    }
    jpeg_test_sink(&r->out, x, y, w, h, px, stride);
}

inline bool enc_progress(void* user, u32 amount)
{
    EncRun* r = (EncRun*)user;
    r->progress += amount;
    r->progress_calls++;
    return !(r->cancel_at && r->progress_calls >= r->cancel_at);
}

inline void enc_setup(EncRun* run, i32 w, i32 h, int kind)
{
    run->src.width = w;
    run->src.height = h;
    run->src.pixels = enc_make_picture(w, h, kind);
    run->out.width = w;
    run->out.height = h;
    run->out.pixels.assign((size_t)w * h, 0xDEADBEEF);
}

inline std::vector<u8> enc_stream_bytes(SectorMemoryStream* ms)
{
    std::vector<u8> out;
    u64 size = 0;
    memstream_get_size(ms, &size);
    out.resize((size_t)size);
    memstream_seek(ms, 0, STREAM_ORIGIN_SET);
    if (size) memstream_read(ms, out.data(), (u32)size);
    return out;
}

struct EncOptions {
    u8 components = 3;
    u8 halve_h = 0, halve_v = 0;
    u8 quality = 80;
    u8 band_height = 32;
    bool sink = true;
};

// Encodes run's picture; the file's bytes in *file (empty with a rectangle).
inline ErrorCode enc_encode(EncRun* run, const EncOptions& o, std::vector<u8>* file, const Rect* rect = nullptr)
{
    JpegImageInfo info{};
    info.width = (u16)run->src.width;
    info.height = (u16)run->src.height;
    info.components = o.components;
    info.user = run;
    JpegEncoder* enc = nullptr;
    ErrorCode e = jpegenc_create(&enc, &info);
    if (e) return e;
    // The source's user data is the run; the sink and progress share it.
    info.quality = o.quality;
    info.chroma_halve_h = o.halve_h;
    info.chroma_halve_v = o.halve_v;
    info.band_height = o.band_height;
    info.pixel_source = [](void* user, i32 x, i32 y, i32 w, i32 h, u32* px, i32 stride) {
        enc_source(&((EncRun*)user)->src, x, y, w, h, px, stride);
    };
    info.pixel_sink = o.sink ? enc_sink : nullptr;
    info.progress = enc_progress;
    e = jpegenc_encode(enc, &info, rect);
    if (file) file->clear();
    if (info.output) {
        if (file) *file = enc_stream_bytes(info.output);
        memstream_destroy(&info.output);
    }
    jpegenc_destroy(&enc);
    return e;
}

// Runs fn with a pool of exactly n workers.
template <class F> void enc_with_workers(i32 n, F fn)
{
    job_set_worker_count_exact(n);
    ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
    fn();
    job_pool_stop();
}
