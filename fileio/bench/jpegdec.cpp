// Decoding a 6000 x 4000 4:2:0 JPEG of quality 90 into a picture buffer, on
// one worker and on every worker. The file is made at start by the tests'
// small baseline writer (standard tables, float forward transform) from a
// smooth picture with fine detail, and also written to
// jpegdec_bench.jpg beside the working folder so other decoders can be timed
// on the same bytes: jpegdec_side_by_side.sh times the system's JPEG library
// (peer/jpegdec_peer.c) against this benchmark in one run.
#include <benchmark/benchmark.h>

#include "fileio/jpeg.h"
#include "fileio/tests/jpeg_testenc.h"

#include "foundation/job.h"
#include "foundation/memstream.h"

#include <emmintrin.h>
#include <math.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

const int k_width = 6000, k_height = 4000;

// A smooth picture with some fine detail, as a photograph has.
void pixel_at(int x, int y, float* r, float* g, float* b)
{
    float fx = x / (float)k_width, fy = y / (float)k_height;
    float detail = 18 * sinf(x * 0.21f) * cosf(y * 0.17f) + 9 * sinf((x + 2 * y) * 0.05f);
    *r = 60 + 150 * fx + detail;
    *g = 40 + 170 * fy + detail;
    *b = 200 - 120 * fx * fy + detail;
}

std::vector<u8> make_jpeg()
{
    JpegTestImage im;
    im.width = k_width;
    im.height = k_height;
    im.pixel = pixel_at;
    return jpeg_test_encode(im);
}

const std::vector<u8>& bench_file()
{
    static std::vector<u8> data;
    if (data.empty()) {
        // NEV_JPEG_BENCH_FILE: time another file instead.
        if (const char* path = getenv("NEV_JPEG_BENCH_FILE"))
            if (FILE* f = fopen(path, "rb")) {
                u8 buf[65536];
                size_t n;
                while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
                fclose(f);
                return data;
            }
        data = make_jpeg();
        if (FILE* f = fopen("jpegdec_bench.jpg", "wb")) {
            fwrite(data.data(), 1, data.size(), f);
            fclose(f);
        }
    }
    return data;
}

// ---- the benchmark ----

// The picture is kept in 32 x 32 tiles, as a canvas layer keeps it.
const int k_tiles_x = (k_width + 31) / 32, k_tiles_y = (k_height + 31) / 32;

struct Picture {
    std::vector<u32> pixels = std::vector<u32>((size_t)k_tiles_x * k_tiles_y * 1024);
};

void sink(void* user, i32 x, i32 y, i32 w, i32 h, const u32* px, i32 stride)
{
    Picture* p = (Picture*)user;
    if (w == 16 && h == 16 && !(x & 15) && !(y & 15) && x + 16 <= k_width && y + 16 <= k_height) {
        // A whole 4:2:0 MCU lies in one tile: sixteen rows of 64 bytes.
        u32* d = &p->pixels[((size_t)(y >> 5) * k_tiles_x + (x >> 5)) * 1024 + (y & 31) * 32 + (x & 31)];
        for (i32 j = 0; j < 16; j++, d += 32, px += stride)
            for (i32 k = 0; k < 16; k += 4)
                _mm_storeu_si128((__m128i*)(d + k), _mm_loadu_si128((const __m128i*)(px + k)));
        return;
    }
    if (x + w > k_width) w = k_width - x;
    if (y + h > k_height) h = k_height - y;
    // A plain loop: a library call per 16-pixel row would cost more than the copy.
    for (i32 j = 0; j < h; j++) {
        i32 ty = (y + j) >> 5;
        const u32* s = px + j * stride;
        for (i32 i = 0; i < w;) {
            i32 tx = (x + i) >> 5, n = 32 - ((x + i) & 31);
            if (n > w - i) n = w - i;
            u32* d = &p->pixels[((size_t)ty * k_tiles_x + tx) * 1024 + ((y + j) & 31) * 32 + ((x + i) & 31)];
            i32 k = 0;
            for (; k + 4 <= n; k += 4) _mm_storeu_si128((__m128i*)(d + k), _mm_loadu_si128((const __m128i*)(s + i + k)));
            for (; k < n; k++) d[k] = s[i + k];
            i += n;
        }
    }
}

void bm_decode(benchmark::State& state)
{
    const std::vector<u8>& file = bench_file();
    i32 workers = (i32)state.range(0);
    if (workers == 0) {
        job_set_worker_count(JOB_AFFINITY_NONE, 64);
        workers = (i32)job_worker_count();
    }
    job_set_worker_count_exact(workers);
    if (job_pool_start(nullptr, JOB_AFFINITY_NONE)) {
        state.SkipWithError("no worker pool");
        return;
    }
    SectorMemoryStream* ms = memstream_create(65536, false);
    memstream_write(ms, file.data(), (u32)file.size());
    static Picture pic;
    for (auto _ : state) {
        memstream_seek(ms, 0, STREAM_ORIGIN_SET);
        JpegImageInfo info{};
        info.user = &pic;
        info.pixel_sink = sink;
        JpegCodec* dec = nullptr;
        ErrorCode e = jpegdec_open_stream(&dec, &info, memstream_stream(ms), L"bench.jpg");
        if (!e) e = jpegdec_decode(dec, nullptr);
        jpegdec_destroy(&dec);
        if (e) {
            state.SkipWithError("decode failed");
            break;
        }
    }
    memstream_destroy(&ms);
    job_pool_stop();
    // NEV_JPEG_BENCH_SUM: a checksum of the picture, to compare builds bit for bit.
    if (getenv("NEV_JPEG_BENCH_SUM")) {
        u64 h = 14695981039346656037ull;
        for (u32 v : pic.pixels) h = (h ^ v) * 1099511628211ull;
        fprintf(stderr, "picture checksum %016llx workers %d\n", (unsigned long long)h, (int)workers);
    }
    state.counters["workers"] = workers;
    state.counters["MPixel/s"] =
        benchmark::Counter((double)k_width * k_height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// 0: every worker the machine has.
BENCHMARK(bm_decode)->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
