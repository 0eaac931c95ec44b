// Decoding a 6000 x 4000 4:2:0 JPEG of quality 90 into a picture buffer, on
// one worker and on every worker. The file is made at start by a small
// baseline encoder of this benchmark's own (standard tables, float forward
// transform) from a smooth picture with fine detail, and also written to
// jpegdec_bench.jpg beside the working folder so other decoders can be timed
// on the same bytes.
#include <benchmark/benchmark.h>

#include "fileio/jpeg.h"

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

// ---- a minimal baseline encoder ----

const u8 k_std_luma_q[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                             14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                             18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                             49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const u8 k_std_chroma_q[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                               24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                               99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                               99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

struct Code {
    u16 code, len;
};

struct Writer {
    std::vector<u8> out;
    u32 acc = 0;
    int n = 0;
    void put(u32 bits, int len)
    {
        acc = (acc << len) | (bits & ((1u << len) - 1));
        n += len;
        while (n >= 8) {
            u8 b = (u8)(acc >> (n - 8));
            out.push_back(b);
            if (b == 0xFF) out.push_back(0);
            n -= 8;
        }
    }
    void flush()
    {
        if (n) put(0x7F, 8 - n);
    }
    void u16be(u32 v)
    {
        out.push_back((u8)(v >> 8));
        out.push_back((u8)v);
    }
};

void build_codes(const u8* dht, Code* codes)
{
    u32 code = 0, k = 0;
    for (int len = 1; len <= 16; len++) {
        for (int i = 0; i < dht[len]; i++) codes[dht[17 + k++]] = {(u16)code++, (u16)len};
        code <<= 1;
    }
}

int bit_size(int v)
{
    v = v < 0 ? -v : v;
    int s = 0;
    while (v) {
        s++;
        v >>= 1;
    }
    return s;
}

void encode_block(Writer& w, const float* samples, const u8* q, const Code* dc, const Code* ac, int* pred)
{
    static float cosines[8][8];
    static bool ready;
    if (!ready) {
        for (int x = 0; x < 8; x++)
            for (int u = 0; u < 8; u++) cosines[x][u] = cosf((2 * x + 1) * u * 3.14159265f / 16);
        ready = true;
    }
    float tmp[64], coef[64];
    for (int y = 0; y < 8; y++)
        for (int u = 0; u < 8; u++) {
            float s = 0;
            for (int x = 0; x < 8; x++) s += samples[y * 8 + x] * cosines[x][u];
            tmp[y * 8 + u] = s * (u ? 0.5f : 0.35355339f);
        }
    for (int u = 0; u < 8; u++)
        for (int v = 0; v < 8; v++) {
            float s = 0;
            for (int y = 0; y < 8; y++) s += tmp[y * 8 + u] * cosines[y][v];
            coef[v * 8 + u] = s * (v ? 0.5f : 0.35355339f);
        }
    int zz[64];
    for (int k = 0; k < 64; k++) {
        int n = JPEG_ZIGZAG[k];
        zz[k] = (int)lrintf(coef[n] / q[n]);
    }
    int diff = zz[0] - *pred;
    *pred = zz[0];
    int s = bit_size(diff);
    w.put(dc[s].code, dc[s].len);
    if (s) w.put(diff < 0 ? diff - 1 : diff, s);
    int run = 0;
    for (int k = 1; k < 64; k++) {
        int v = zz[k];
        if (!v) {
            run++;
            continue;
        }
        while (run > 15) {
            w.put(ac[0xF0].code, ac[0xF0].len);
            run -= 16;
        }
        s = bit_size(v);
        int rs = run << 4 | s;
        w.put(ac[rs].code, ac[rs].len);
        w.put(v < 0 ? v - 1 : v, s);
        run = 0;
    }
    if (run) w.put(ac[0].code, ac[0].len);
}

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
    u8 ql[64], qc[64];
    for (int i = 0; i < 64; i++) {
        // Quality 90: the standard tables scaled by 20 %.
        int a = (k_std_luma_q[i] * 20 + 50) / 100, b = (k_std_chroma_q[i] * 20 + 50) / 100;
        ql[i] = (u8)(a < 1 ? 1 : a);
        qc[i] = (u8)(b < 1 ? 1 : b);
    }
    Code dcl[256] = {}, acl[256] = {}, dcc[256] = {}, acc[256] = {};
    build_codes(JPEG_STD_DC_LUMA, dcl);
    build_codes(JPEG_STD_AC_LUMA, acl);
    build_codes(JPEG_STD_DC_CHROMA, dcc);
    build_codes(JPEG_STD_AC_CHROMA, acc);
    Writer w;
    const u8 head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    w.out.assign(head, head + sizeof head);
    for (int t = 0; t < 2; t++) {
        w.out.insert(w.out.end(), {0xFF, 0xDB, 0, 67, (u8)t});
        for (int k = 0; k < 64; k++) w.out.push_back((t ? qc : ql)[JPEG_ZIGZAG[k]]);
    }
    w.out.insert(w.out.end(), {0xFF, 0xC0, 0, 17, 8});
    w.u16be(k_height);
    w.u16be(k_width);
    w.out.insert(w.out.end(), {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    for (const u8* t : {JPEG_STD_DC_LUMA, JPEG_STD_AC_LUMA, JPEG_STD_DC_CHROMA, JPEG_STD_AC_CHROMA}) {
        u32 n = 0;
        for (int i = 1; i <= 16; i++) n += t[i];
        w.out.insert(w.out.end(), {0xFF, 0xC4});
        w.u16be(2 + 17 + n);
        w.out.insert(w.out.end(), t, t + 17 + n);
    }
    w.out.insert(w.out.end(), {0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});
    int pred[3] = {};
    float y[4][64], cb[64], cr[64];
    for (int my = 0; my < (k_height + 15) / 16; my++)
        for (int mx = 0; mx < (k_width + 15) / 16; mx++) {
            memset(cb, 0, sizeof cb);
            memset(cr, 0, sizeof cr);
            for (int j = 0; j < 16; j++)
                for (int i = 0; i < 16; i++) {
                    int px = mx * 16 + i, py = my * 16 + j;
                    px = px < k_width ? px : k_width - 1;
                    py = py < k_height ? py : k_height - 1;
                    float r, g, b;
                    pixel_at(px, py, &r, &g, &b);
                    float Y = 0.299f * r + 0.587f * g + 0.114f * b;
                    y[(j / 8) * 2 + i / 8][(j % 8) * 8 + i % 8] = Y - 128;
                    cb[(j / 2) * 8 + i / 2] += (-0.168736f * r - 0.331264f * g + 0.5f * b) / 4;
                    cr[(j / 2) * 8 + i / 2] += (0.5f * r - 0.418688f * g - 0.081312f * b) / 4;
                }
            for (int k = 0; k < 4; k++) encode_block(w, y[k], ql, dcl, acl, &pred[0]);
            encode_block(w, cb, qc, dcc, acc, &pred[1]);
            encode_block(w, cr, qc, dcc, acc, &pred[2]);
        }
    w.flush();
    w.out.insert(w.out.end(), {0xFF, 0xD9});
    return w.out;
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
    state.counters["workers"] = workers;
    state.counters["MPixel/s"] =
        benchmark::Counter((double)k_width * k_height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// 0: every worker the machine has.
BENCHMARK(bm_decode)->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
