// Damaged jssf streams, made in process from valid ones: every result is a
// known code, the sink only ever sees 8 x 8 blocks inside the size the
// header gives, and no input takes long. NEV_FUZZ_ROUNDS=count runs longer
// (default 3000); NEV_JSSF_FUZZ_SEED picks another sequence.
#include "jssf_support.h"

#include <gtest/gtest.h>
#include "foundation/tests/cpu_time.h"
#include "foundation/tests/fuzz_rounds.h"

#include <stdlib.h>
#include <windows.h>

#include <random>

namespace {

struct FuzzSink {
    i32 width = 0, height = 0;  // as the header says
    LONG bad = 0; // counted atomically: the sink may be called from workers
    LONG blocks = 0;
};

void fuzz_sink(void* user, i32 x, i32 y, i32 w, i32 h, const u32* px, i32 stride)
{
    FuzzSink* s = (FuzzSink*)user;
    i32 cols = (s->width + 7) / 8 * 8, rows = (s->height + 7) / 8 * 8;
    if (!px) {
        if (x != 0 || w != cols || h != 8 || y < 0 || y + 8 > rows || stride != 0) InterlockedIncrement(&s->bad);
        return;
    }
    if (w != 8 || h != 8 || stride != 8 || x < 0 || y < 0 || x + 8 > cols || y + 8 > rows || x % 8 || y % 8)
        InterlockedIncrement(&s->bad);
    // Touch every pixel, as a real sink would.
    u32 sum = 0;
    for (int i = 0; i < 64; i++) sum += px[i];
    if (sum == 0xFFFFFFFFu) InterlockedIncrement(&s->bad);
    InterlockedIncrement(&s->blocks);
}

std::vector<u8> mutate(std::mt19937& rng, const std::vector<std::vector<u8>>& seeds)
{
    std::vector<u8> d = seeds[rng() % seeds.size()];
    int edits = 1 + (int)(rng() % 4);
    for (int k = 0; k < edits && !d.empty(); k++) {
        size_t at = rng() % d.size();
        switch (rng() % 8) {
        case 0:  // truncate
            d.resize(at);
            break;
        case 1:  // flip a bit
            d[at] ^= (u8)(1u << (rng() % 8));
            break;
        case 2:  // a random byte
            d[at] = (u8)rng();
            break;
        case 3:  // a row length word somewhere after the header
            if (d.size() > 136) {
                size_t p = 134 + rng() % (d.size() - 135);
                d[p] = (u8)rng();
                d[p + 1] = (u8)(rng() % 3 == 0 ? 0x80 | rng() : rng());
            }
            break;
        case 4:  // the size or component count
            if (d.size() >= 6) d[rng() % 6] = (u8)rng();
            break;
        case 5:  // delete a run
            d.erase(d.begin() + at, d.begin() + at + std::min<size_t>(d.size() - at, 1 + rng() % 40));
            break;
        case 6:  // insert a run of one byte value (0xFF runs look like markers)
            d.insert(d.begin() + at, 1 + rng() % 40, (u8)(rng() % 2 ? 0xFF : rng()));
            break;
        default:  // a huge size over little data
            if (d.size() >= 4) d[1] = d[3] = 0xFF;
            break;
        }
    }
    return d;
}

TEST(JssfFuzz, MutatedStreams)
{
    std::vector<std::vector<u8>> seeds;
    struct Seed {
        i32 w, h;
        u8 comps, quality;
        int kind;
    } made[] = {{40, 30, 3, 80, 0}, {17, 9, 1, 50, 2}, {1, 1, 3, 100, 1}, {300, 20, 3, 100, 1}};
    for (const Seed& s : made) {
        EncRun run;
        enc_setup(&run, s.w, s.h, s.kind);
        std::vector<u8> bytes;
        ASSERT_EQ(jssf_write(&run, s.comps, s.quality, &bytes), 0u);
        seeds.push_back(bytes);
    }
    long count = fuzz_rounds(3000);
    const char* seed_env = getenv("NEV_JSSF_FUZZ_SEED");
    std::mt19937 rng(seed_env ? (u32)atol(seed_env) : 20261214u);
    long refused = 0, failed = 0;
    double slowest = 0;
    // Each input gets 2 s of CPU time (the process's: a decode may run band
    // jobs), which a loaded machine does not stretch.
    for (long n = 0; n < count && failed < 5; n++) {
        std::vector<u8> d = mutate(rng, seeds);
        FuzzSink sink;
        if (d.size() >= 4) {
            sink.width = d[0] | d[1] << 8;
            sink.height = d[2] | d[3] << 8;
        }
        SectorMemoryStream* ms = memstream_create(65536, false);
        if (!d.empty()) memstream_write(ms, d.data(), (u32)d.size());
        memstream_seek(ms, 0, STREAM_ORIGIN_SET);
        JpegImageInfo info{};
        info.user = &sink;
        info.pixel_sink = fuzz_sink;
        const u64 t0 = cpu_process_ms();
        ErrorCode e = jpegdec_decode_raw(memstream_stream(ms), &info, 0);
        const double seconds = (double)(cpu_process_ms() - t0) / 1000;
        memstream_destroy(&ms);
        if (seconds > slowest) slowest = seconds;
        refused += e != 0;
        if ((e != 0 && e != JPEG_ERR_INVALID) || sink.bad || seconds > 2.0) {
            failed++;
            ADD_FAILURE() << "input " << n << " (" << d.size() << " bytes): result " << e << ", bad sink calls "
                          << sink.bad << ", " << seconds << " s";
        }
    }
    printf("jssf fuzz: %ld inputs, %ld refused, %ld failed, slowest %.2f s of CPU\n", count, refused, failed, slowest);
}

} // namespace
