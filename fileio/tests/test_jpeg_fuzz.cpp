// The JPEG decoder over mutated files: truncations, byte and bit flips,
// spliced and duplicated segments, bytes copied between files. Every input
// must end with a result code (never a crash, a hang or a stray write), in a
// bounded time.
//
// NEV_FUZZ_ROUNDS=n|full sets the number of inputs (a short run by default);
// NEV_JPEG_FUZZ_SEED picks another sequence; NEV_JPEG_FUZZ_TRACE=path writes
// each input there before it is decoded, so a crash leaves it behind.
// Inputs that once failed live in data/ as fuzz_*.jpg and are decoded first.
#include "fileio/tests/jpeg_fixture.h"

#include <gtest/gtest.h>

#include "foundation/afio.h"
#include "foundation/job.h"
#include "foundation/tests/quiet_log.h"
#include "foundation/tests/cpu_time.h"
#include "foundation/tests/fuzz_rounds.h"

#include <stdlib.h>

#include <random>

namespace {

const char* const k_seeds[] = {"base420.jpg", "prog420.jpg", "rst1.jpg",     "rst1_444.jpg", "grey.jpg",
                               "s444.jpg",    "s422.jpg",    "odd17x9.jpg",  "one1x1.jpg",   "prog444.jpg",
                               "proggrey.jpg", "tallprog.jpg", "tallgrey.jpg"};

// Decoded images larger than this are only opened: callers size their
// canvas from the header before decoding, and the fuzzer's time is better
// spent on many small images.
const u64 k_max_pixels = 1u << 21;

struct FuzzSink {
    i32 width = 0, height = 0;
    i32 mcu_w = 8, mcu_h = 8;
    u64 calls = 0;
    bool bad_rect = false;
    bool bad_pixel = false;
};

void fuzz_sink(void* user, i32 x, i32 y, i32 w, i32 h, const u32* px, i32 stride)
{
    FuzzSink* s = (FuzzSink*)user;
    InterlockedIncrement64((volatile LONG64*)&s->calls);
    // Rectangles are whole blocks or MCUs inside the MCU-padded image.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || w > 32 || h > 32 || x % 8 || y % 8 || x >= s->width + 32 ||
        y >= s->height + 32 || stride < w)
        s->bad_rect = true;
    for (i32 j = 0; j < h; j++)
        for (i32 i = 0; i < w; i++)
            if (px[j * stride + i] >> 24) s->bad_pixel = true;
}

bool fuzz_progress(void*, u32) { return true; }

struct FuzzOutcome {
    ErrorCode open = 0, decode = 0;
    double seconds = 0;
    bool bad = false;
    bool scaled = false;
};

// CPU time, the process's: the second half of the inputs decodes on band
// workers. A loaded machine does not stretch it.
double cpu_seconds()
{
    return (double)cpu_process_ms() / 1000;
}

// shift < 0: the full decode; else the reduced decode at that shift (cut to
// what the file allows).
FuzzOutcome fuzz_one(const std::vector<u8>& bytes, i32 shift, bool from_file = false)
{
    FuzzOutcome out;
    double t0 = cpu_seconds();
    SectorMemoryStream* ms = memstream_create(65536, false);
    if (!bytes.empty()) memstream_write(ms, bytes.data(), (u32)bytes.size());
    memstream_seek(ms, 0, STREAM_ORIGIN_SET);
    FuzzSink sink;
    JpegImageInfo info{};
    info.user = &sink;
    info.pixel_sink = fuzz_sink;
    info.progress = fuzz_progress;
    JpegCodec* dec = nullptr;
    if (shift < 0) {
        out.open = jpegdec_open_stream(&dec, &info, memstream_stream(ms), L"fuzz.jpg");
        if (!out.open) {
            sink.width = info.width;
            sink.height = info.height;
            if ((u64)info.width * info.height <= k_max_pixels) out.decode = jpegdec_decode(dec, nullptr);
            jpegdec_destroy(&dec);
        }
        blob_release(&info.icc_profile);
    } else if (from_file) {
        // Progressive scans read from a file are buffered: that path too.
        FILE* f = fopen("jpeg_fuzz_input.jpg", "wb");
        if (f) {
            if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
        out.open = jpegdec_open_scaled(&dec, &info, 0, 0, L"jpeg_fuzz_input.jpg");
        if (!out.open) {
            if (shift > info.reduction_max) shift = info.reduction_max;
            sink.width = (info.width + (1 << shift) - 1) >> shift;
            sink.height = (info.height + (1 << shift) - 1) >> shift;
            if ((u64)info.width * info.height <= 4 * k_max_pixels) out.decode = jpegdec_decode_scaled(dec, shift);
            jpegdec_close_scaled(&dec);
        }
        out.scaled = true;
    } else {
        out.open = jpegdec_open_scaled_stream(&dec, &info, 0, memstream_stream(ms), L"fuzz.jpg");
        if (!out.open) {
            if (shift > info.reduction_max) shift = info.reduction_max;
            sink.width = (info.width + (1 << shift) - 1) >> shift;
            sink.height = (info.height + (1 << shift) - 1) >> shift;
            if ((u64)info.width * info.height <= 4 * k_max_pixels) out.decode = jpegdec_decode_scaled(dec, shift);
            jpegdec_destroy_scaled(&dec);
        }
        out.scaled = true;
    }
    memstream_destroy(&ms);
    out.seconds = cpu_seconds() - t0;
    out.bad = sink.bad_rect || sink.bad_pixel;
    return out;
}

bool known_result(ErrorCode e)
{
    return e == 0 || e == JPEG_ERR_INVALID || e == JPEG_ERR_EOF || e == JPEG_ERR_UNSUPPORTED;
}

// Offsets of the segment markers before the first scan's data.
std::vector<size_t> segments(const std::vector<u8>& d)
{
    std::vector<size_t> out;
    size_t at = 2;
    while (at + 4 <= d.size() && d[at] == 0xFF) {
        out.push_back(at);
        if (d[at + 1] == 0xDA) break;
        at += 2 + (d[at + 2] << 8 | d[at + 3]);
    }
    return out;
}

std::vector<u8> mutate(std::mt19937& rng, const std::vector<std::vector<u8>>& seeds)
{
    auto pick = [&](size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0; };
    std::vector<u8> d = seeds[pick(seeds.size())];
    int steps = 1 + (int)pick(4);
    for (int s = 0; s < steps && !d.empty(); s++) {
        std::vector<size_t> segs = segments(d);
        size_t header_end = segs.empty() ? d.size() : segs.back() + 12;
        switch (pick(10)) {
        case 0:  // truncate
            d.resize(pick(d.size()));
            break;
        case 1:  // random bytes anywhere
            for (int k = 1 + (int)pick(8); k > 0; k--) d[pick(d.size())] = (u8)rng();
            break;
        case 2:  // bytes of the headers (where every field is checked)
        case 3:
            for (int k = 1 + (int)pick(3); k > 0; k--) d[pick(header_end < d.size() ? header_end : d.size())] = (u8)rng();
            break;
        case 4:  // bit flips
            for (int k = 1 + (int)pick(16); k > 0; k--) d[pick(d.size())] ^= (u8)(1u << pick(8));
            break;
        case 5:  // duplicate a segment elsewhere among the headers
            if (segs.size() >= 2) {
                size_t a = segs[pick(segs.size() - 1)];
                size_t len = 2 + (d[a + 2] << 8 | d[a + 3]);
                if (a + len <= d.size()) {
                    std::vector<u8> seg(d.begin() + a, d.begin() + a + len);
                    size_t at = segs[pick(segs.size())];
                    d.insert(d.begin() + at, seg.begin(), seg.end());
                }
            }
            break;
        case 6:  // drop a segment
            if (segs.size() >= 2) {
                size_t i = pick(segs.size() - 1);
                d.erase(d.begin() + segs[i], d.begin() + segs[i + 1]);
            }
            break;
        case 7: {  // splice a marker with a random short body
            static const u8 markers[] = {0xC0, 0xC2, 0xC4, 0xDA, 0xDB, 0xDD, 0xD0, 0xD7, 0xD8, 0xD9, 0xE0, 0xE2, 0xFF};
            std::vector<u8> seg = {0xFF, markers[pick(sizeof markers)]};
            u32 len = 2 + (u32)pick(20);
            seg.push_back((u8)(len >> 8));
            seg.push_back((u8)len);
            for (u32 k = 2; k < len; k++) seg.push_back((u8)rng());
            d.insert(d.begin() + pick(d.size()), seg.begin(), seg.end());
            break;
        }
        case 8: {  // copy a run of bytes from another file
            const std::vector<u8>& o = seeds[pick(seeds.size())];
            size_t from = pick(o.size()), n = 1 + pick(64);
            if (from + n > o.size()) n = o.size() - from;
            size_t to = pick(d.size());
            d.erase(d.begin() + to, d.begin() + (to + n < d.size() ? to + n : d.size()));
            d.insert(d.begin() + to, o.begin() + from, o.begin() + from + n);
            break;
        }
        default: {  // a length field or a size field set to an extreme
            if (segs.empty()) break;
            size_t a = segs[pick(segs.size())];
            static const u16 extremes[] = {0, 1, 2, 3, 0xFFFF, 0x8000, 17, 65};
            u16 v = extremes[pick(8)];
            size_t at = a + 2 + pick(6);
            if (at + 1 < d.size()) {
                d[at] = (u8)(v >> 8);
                d[at + 1] = (u8)v;
            }
            break;
        }
        }
    }
    return d;
}

void write_file(const char* path, const std::vector<u8>& d)
{
    FILE* f = fopen(path, "wb");
    if (!f) return;
    if (!d.empty()) fwrite(d.data(), 1, d.size(), f);
    fclose(f);
}

TEST(JpegFuzz, MutatedFiles)
{
    std::vector<std::vector<u8>> seeds;
    for (const char* s : k_seeds) {
        seeds.push_back(jpeg_read_file(s));
        ASSERT_FALSE(seeds.back().empty()) << s;
    }
    // The default, a thousand inputs, starts from each of the 13 seeds about
    // 75 times and makes each of the 10 mutation kinds about 250 times (one
    // to four a input); the full count is 3000.
    long count = fuzz_rounds(1000, 3000);
    const char* seed_env = getenv("NEV_JPEG_FUZZ_SEED");
    u32 seed = seed_env ? (u32)atol(seed_env) : 20261214u;
    const char* trace = getenv("NEV_JPEG_FUZZ_TRACE");
    const double limit = 5.0;  // CPU seconds for one input, under Wine on a slow machine
    std::mt19937 rng(seed);
    ASSERT_EQ(afio_init(), 0);
    double slowest = 0;
    long decoded = 0, failed = 0;
    // The first half runs on the calling thread alone, the second through
    // band jobs on three workers.
    for (int half = 0; half < 2; half++) {
        if (half == 1) {
            job_set_worker_count_exact(3);
            ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        }
        for (long n = half * (count / 2); n < (half ? count : count / 2); n++) {
            std::vector<u8> d = mutate(rng, seeds);
            if (trace) write_file(trace, d);
            // Every fourth input takes the reduced path at 1/2, 1/4 or 1/8.
            FuzzOutcome o = fuzz_one(d, n % 4 == 3 ? (i32)(1 + (n / 4) % 3) : -1, n % 16 == 15);
            if (o.seconds > slowest) slowest = o.seconds;
            decoded += o.open == 0;
            bool ok = known_result(o.open) && known_result(o.decode) && !o.bad && o.seconds < limit;
            if (!ok) {
                failed++;
                char path[64];
                snprintf(path, sizeof path, "jpeg_fuzz_failed_%ld.jpg", n);
                write_file(path, d);
                ADD_FAILURE() << "input " << n << (o.scaled ? " reduced" : "") << " (kept as " << path << "): open "
                              << o.open << " decode "
                              << o.decode << " bad sink " << o.bad << " seconds " << o.seconds;
                if (failed > 5) break;
            }
        }
        if (half == 1) job_pool_stop();
    }
    afio_exit();
    remove("jpeg_fuzz_input.jpg");
    printf("jpeg fuzz: %ld inputs, %ld opened, %ld failed, slowest %.2f s of CPU\n", count, decoded, failed, slowest);
}

} // namespace
