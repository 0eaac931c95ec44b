// Helpers of the JPEG decoder tests: fixture files, decoding from memory into
// a plain picture, reference PPM/PGM images.
#pragma once

#include "fileio/jpeg.h"

#include "foundation/blob.h"
#include "foundation/memstream.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "foundation/tests/test_dirs.h"

// The fixtures live in the source tree, which Wine reaches through Z:.
inline std::string jpeg_data_path(const char* name)
{
    std::string dir = test_source_path("fileio/tests/data");
    if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;
    return dir + "/" + name;
}

inline std::vector<u8> jpeg_read_file(const char* name)
{
    std::vector<u8> out;
    FILE* f = fopen(jpeg_data_path(name).c_str(), "rb");
    if (!f) return out;
    u8 buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}

// A decoded picture: 0x00RRGGBB per pixel, row-major.
struct JpegPicture {
    i32 width = 0, height = 0;
    std::vector<u32> pixels;
    u64 progress = 0;
    u32 sink_calls = 0;
    bool cancel_after_first = false;
    u32 progress_calls = 0;
    u32 cancel_at = 0;  // the progress call that answers false (0: none)
    // An uneven consumer: a call at the left edge of every other stretch of 64
    // rows sleeps this long, so neighbouring bands finish far apart.
    u32 row_sleep_ms = 0;
};

inline void jpeg_test_sink(void* user, i32 x, i32 y, i32 w, i32 h, const u32* px, i32 stride)
{
    JpegPicture* p = (JpegPicture*)user;
    InterlockedIncrement((volatile LONG*)&p->sink_calls);
    if (p->row_sleep_ms && x == 0 && (y / 64) % 2) Sleep(p->row_sleep_ms);
    for (i32 j = 0; j < h; j++) {
        if (y + j >= p->height) break;
        for (i32 i = 0; i < w; i++) {
            if (x + i >= p->width) break;
            p->pixels[(size_t)(y + j) * p->width + x + i] = px[j * stride + i];
        }
    }
}

// Progress runs on the calling thread only, so a plain sum is safe.
inline bool jpeg_test_progress(void* user, u32 amount)
{
    JpegPicture* p = (JpegPicture*)user;
    p->progress += amount;
    p->progress_calls++;
    if (p->cancel_at && p->progress_calls >= p->cancel_at) return false;
    return !p->cancel_after_first;
}

struct JpegDecodeResult {
    ErrorCode open = 0;
    ErrorCode decode = 0;
    JpegImageInfo info{};
};

// Decodes bytes from a memory stream into pic (sized from the header).
inline JpegDecodeResult jpeg_decode_bytes(const std::vector<u8>& bytes, JpegPicture* pic)
{
    JpegDecodeResult r;
    SectorMemoryStream* ms = memstream_create(65536, false);
    if (!bytes.empty()) memstream_write(ms, bytes.data(), (u32)bytes.size());
    memstream_seek(ms, 0, STREAM_ORIGIN_SET);
    r.info.user = pic;
    r.info.pixel_sink = jpeg_test_sink;
    r.info.progress = jpeg_test_progress;
    JpegCodec* dec = nullptr;
    r.open = jpegdec_open_stream(&dec, &r.info, memstream_stream(ms), L"test.jpg");
    if (!r.open) {
        pic->width = r.info.width;
        pic->height = r.info.height;
        pic->pixels.assign((size_t)pic->width * pic->height, 0xDEADBEEF);
        r.decode = jpegdec_decode(dec, nullptr);
        jpegdec_destroy(&dec);
    }
    blob_release(&r.info.icc_profile);
    memstream_destroy(&ms);
    return r;
}

// Decodes bytes at 1/2^shift of the size; pic is sized ceil(size / 2^shift).
// With push and pop the codec's jobs go to that outside queue.
inline JpegDecodeResult jpeg_decode_scaled_bytes(const std::vector<u8>& bytes, i32 shift, JpegPicture* pic,
                                                 JpegJobPush push = nullptr, JpegJobPop pop = nullptr,
                                                 i32 worker = 0)
{
    JpegDecodeResult r;
    SectorMemoryStream* ms = memstream_create(65536, false);
    if (!bytes.empty()) memstream_write(ms, bytes.data(), (u32)bytes.size());
    memstream_seek(ms, 0, STREAM_ORIGIN_SET);
    r.info.user = pic;
    r.info.pixel_sink = jpeg_test_sink;
    r.info.progress = jpeg_test_progress;
    r.info.job_push = push;
    r.info.job_pop = pop;
    JpegCodec* dec = nullptr;
    r.open = jpegdec_open_scaled_stream(&dec, &r.info, worker, memstream_stream(ms), L"test.jpg");
    if (!r.open) {
        pic->width = (r.info.width + (1 << shift) - 1) >> shift;
        pic->height = (r.info.height + (1 << shift) - 1) >> shift;
        pic->pixels.assign((size_t)pic->width * pic->height, 0xDEADBEEF);
        r.decode = jpegdec_decode_scaled(dec, shift);
        jpegdec_destroy_scaled(&dec);
    }
    memstream_destroy(&ms);
    return r;
}

// The box reduction of a picture by 2^shift each way (the mean of each
// cell's pixels inside the picture, rounded).
inline JpegPicture jpeg_box_reduce(const JpegPicture& p, i32 shift)
{
    JpegPicture out;
    i32 n = 1 << shift;
    out.width = (p.width + n - 1) >> shift;
    out.height = (p.height + n - 1) >> shift;
    out.pixels.resize((size_t)out.width * out.height);
    for (i32 y = 0; y < out.height; y++)
        for (i32 x = 0; x < out.width; x++) {
            u32 sum[3] = {}, count = 0;
            for (i32 j = y * n; j < (y + 1) * n && j < p.height; j++)
                for (i32 i = x * n; i < (x + 1) * n && i < p.width; i++) {
                    u32 v = p.pixels[(size_t)j * p.width + i];
                    for (int c = 0; c < 3; c++) sum[c] += (v >> (8 * c)) & 255;
                    count++;
                }
            u32 v = 0;
            for (int c = 0; c < 3; c++) v |= ((sum[c] + count / 2) / count) << (8 * c);
            out.pixels[(size_t)y * out.width + x] = v;
        }
    return out;
}

// The mean of the absolute channel differences of two pictures of one size.
inline double jpeg_mean_channel_diff(const JpegPicture& a, const JpegPicture& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); i++)
        for (int sh = 0; sh < 24; sh += 8) {
            int d = (int)((a.pixels[i] >> sh) & 255) - (int)((b.pixels[i] >> sh) & 255);
            sum += d < 0 ? -d : d;
        }
    return a.pixels.empty() ? 0 : sum / (3.0 * a.pixels.size());
}

// A binary PPM (P6) or PGM (P5) as 0x00RRGGBB pixels.
inline bool jpeg_read_pnm(const char* name, JpegPicture* out)
{
    std::vector<u8> d = jpeg_read_file(name);
    if (d.size() < 2 || d[0] != 'P' || (d[1] != '5' && d[1] != '6')) return false;
    bool colour = d[1] == '6';
    size_t at = 2;
    int fields[3];
    for (int f = 0; f < 3; f++) {
        while (at < d.size() && (d[at] == ' ' || d[at] == '\n' || d[at] == '\r' || d[at] == '\t')) at++;
        int v = 0;
        while (at < d.size() && d[at] >= '0' && d[at] <= '9') v = v * 10 + (d[at++] - '0');
        fields[f] = v;
    }
    at++;  // the single whitespace after the maximum value
    out->width = fields[0];
    out->height = fields[1];
    size_t n = (size_t)out->width * out->height;
    if (d.size() < at + n * (colour ? 3 : 1)) return false;
    out->pixels.resize(n);
    for (size_t i = 0; i < n; i++) {
        if (colour) {
            const u8* p = &d[at + 3 * i];
            out->pixels[i] = (u32)p[0] << 16 | (u32)p[1] << 8 | p[2];
        } else {
            u32 g = d[at + i];
            out->pixels[i] = g << 16 | g << 8 | g;
        }
    }
    return true;
}

// The largest difference of one channel between two pictures of one size.
inline int jpeg_max_channel_diff(const JpegPicture& a, const JpegPicture& b)
{
    int worst = 0;
    for (size_t i = 0; i < a.pixels.size(); i++)
        for (int sh = 0; sh < 24; sh += 8) {
            int d = (int)((a.pixels[i] >> sh) & 255) - (int)((b.pixels[i] >> sh) & 255);
            if (d < 0) d = -d;
            if (d > worst) worst = d;
        }
    return worst;
}
