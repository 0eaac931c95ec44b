// Encoding a 4000 x 3000 picture at quality 90 into a JPEG file, 4:4:4 and
// 4:2:0, on one worker and on every worker; with the preview sink (the save
// dialog) and without (export), and the same picture as a jssf stream. The
// picture is also written to jpegenc_bench.ppm in the working folder so other
// encoders can be timed on the same pixels.
#include <benchmark/benchmark.h>

#include "fileio/jpegenc.h"

#include "foundation/job.h"
#include "foundation/memstream.h"

#include <emmintrin.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

// Measures JPEG encoding from memory to memory, so disk speed plays no part in the timed loops.
// picture() builds the pixels once, source() hands blocks of them to the encoder and sink() takes
// the preview blocks back. Each benchmark fetches the picture, starts a worker pool with
// start_pool, encodes in its loop and calls finish, which stops the pool so that the next case can
// start one with another worker count.
const int k_width = 4000, k_height = 3000;

// A smooth picture with fine detail, row-major 0x00RRGGBB.
const std::vector<u32>& picture()
{
    // Kept for the whole process, so the pixels are computed and the PPM file is written on the
    // first call only.
    static std::vector<u32> px;
    if (px.empty()) {
        px.resize((size_t)k_width * k_height);
        for (int y = 0; y < k_height; y++)
            for (int x = 0; x < k_width; x++) {
                float fx = x / (float)k_width, fy = y / (float)k_height;
                float detail = 18 * sinf(x * 0.21f) * cosf(y * 0.17f) + 9 * sinf((x + 2 * y) * 0.05f);
                // Limits to 0 to 255 and drops the fraction. The detail term stays within 27
                // either way, so green, for example, runs from about 13 to 237 and the limits are
                // not reached.
                auto c8 = [](float v) { return (u32)(v < 0 ? 0 : v > 255 ? 255 : (int)v); };
                px[(size_t)y * k_width + x] = c8(200 - 120 * fx * fy + detail) | c8(40 + 170 * fy + detail) << 8 |
                                              c8(60 + 150 * fx + detail) << 16;
            }
        if (FILE* f = fopen("jpegenc_bench.ppm", "wb")) {
            fprintf(f, "P6\n%d %d\n255\n", k_width, k_height);
            std::vector<u8> row((size_t)k_width * 3);
            for (int y = 0; y < k_height; y++) {
                for (int x = 0; x < k_width; x++) {
                    // PPM stores red first, while the packed pixel has red in bits 16 to 23 and
                    // blue lowest, so the bytes are taken from the top down.
                    u32 p = px[(size_t)y * k_width + x];
                    row[3 * x] = (u8)(p >> 16);
                    row[3 * x + 1] = (u8)(p >> 8);
                    row[3 * x + 2] = (u8)p;
                }
                fwrite(row.data(), 1, row.size(), f);
            }
            fclose(f);
        }
    }
    return px;
}

// Fills blocks that reach past the picture by repeating its last row and last column. For 16 rows
// at y 2992, rows 2992 to 2999 are real and the other eight repeat row 2999. The block must start
// inside the picture, or the copied width n would not be positive. The stride counts pixels, not
// bytes.
void source(void* user, i32 x, i32 y, i32 w, i32 h, u32* px, i32 stride)
{
    const u32* pic = (const u32*)user;
    for (i32 j = 0; j < h; j++) {
        i32 yy = y + j < k_height ? y + j : k_height - 1;
        const u32* s = pic + (size_t)yy * k_width;
        i32 n = x + w <= k_width ? w : k_width - x;
        memcpy(px + j * stride, s + x, (size_t)n * 4);
        for (i32 i = n; i < w; i++) px[j * stride + i] = s[k_width - 1];
    }
}

// Stores the preview as a canvas layer would, row-major.
std::vector<u32> g_preview((size_t)k_width * k_height);

// The reverse of source: the part of a block outside the picture is cut off, so 16 rows at y 2992
// store only 8. It takes no lock, so calls running at the same time must cover different pixels.
void sink(void*, i32 x, i32 y, i32 w, i32 h, const u32* px, i32 stride)
{
    if (!px) return;
    if (x + w > k_width) w = k_width - x;
    if (y + h > k_height) h = k_height - y;
    for (i32 j = 0; j < h; j++) memcpy(&g_preview[(size_t)(y + j) * k_width + x], px + j * stride, (size_t)w * 4);
}

bool start_pool(benchmark::State& state, i32* workers)
{
    *workers = (i32)state.range(0);
    // For 0 it requests 64 workers and reads back the count the job system settled on, which is
    // then set exactly and reported.
    if (*workers == 0) {
        job_set_worker_count(JOB_AFFINITY_NONE, 64);
        *workers = (i32)job_worker_count();
    }
    job_set_worker_count_exact(*workers);
    // A nonzero result means the pool did not start; the callers then return without calling
    // finish.
    if (job_pool_start(nullptr, JOB_AFFINITY_NONE)) {
        state.SkipWithError("no worker pool");
        return false;
    }
    return true;
}

void finish(benchmark::State& state, i32 workers, u64 bytes)
{
    job_pool_stop();
    state.counters["workers"] = workers;
    state.counters["bytes"] = (double)bytes;
    // The value is the 12 megapixels of one iteration, which the library multiplies by the
    // iterations and divides by the time: 10 iterations in 2 seconds show as 60.
    state.counters["MPixel/s"] =
        benchmark::Counter((double)k_width * k_height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// range(0): workers (0 = all); range(1): 0 for 4:4:4, 1 for 4:2:0; range(2): preview sink.
void bm_encode(benchmark::State& state)
{
    const std::vector<u32>& pic = picture();
    i32 workers;
    if (!start_pool(state, &workers)) return;
    u64 bytes = 0;
    for (auto _ : state) {
        JpegImageInfo info{};
        info.width = k_width;
        info.height = k_height;
        info.components = 3;
        info.user = (void*)pic.data();
        JpegEncoder* enc = nullptr;
        ErrorCode e = jpegenc_create(&enc, &info);
        info.quality = 90;
        // 1 halves chroma in both directions, giving 4:2:0; 0 leaves it at full size, 4:4:4.
        info.chroma_halve_h = info.chroma_halve_v = (u8)state.range(1);
        info.band_height = 32;
        info.pixel_source = source;
        info.pixel_sink = state.range(2) ? sink : nullptr;
        if (!e) e = jpegenc_encode(enc, &info, nullptr);
        bytes = info.size;
        // The output stream and the encoder are freed in every iteration, before the error test,
        // so a failure leaves neither behind. The break still leads to finish, which stops the
        // pool.
        memstream_destroy(&info.output);
        jpegenc_destroy(&enc);
        if (e) {
            state.SkipWithError("encode failed");
            break;
        }
    }
    finish(state, workers, bytes);
}

void bm_jssf(benchmark::State& state)
{
    const std::vector<u32>& pic = picture();
    i32 workers;
    if (!start_pool(state, &workers)) return;
    u64 bytes = 0;
    for (auto _ : state) {
        // Here the caller supplies the stream and no encoder object is made. Chroma halving stays
        // at zero and there is no preview sink.
        SectorMemoryStream* ms = memstream_create(65536, false);
        JpegImageInfo info{};
        info.width = k_width;
        info.height = k_height;
        info.components = 3;
        info.quality = 90;
        info.user = (void*)pic.data();
        info.pixel_source = source;
        ErrorCode e = jpegenc_encode_tiles(memstream_stream(ms), &info);
        // The size has to be asked for while the stream still exists.
        memstream_get_size(ms, &bytes);
        memstream_destroy(&ms);
        if (e) {
            state.SkipWithError("encode failed");
            break;
        }
    }
    finish(state, workers, bytes);
}

// Workers 1 and all (0); 4:4:4 and 4:2:0; export (no sink) and preview.
BENCHMARK(bm_encode)
    ->ArgsProduct({{1, 0}, {0, 1}, {0, 1}})
    ->ArgNames({"workers", "halved", "preview"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(bm_jssf)->Arg(1)->Arg(0)->ArgName("workers")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
