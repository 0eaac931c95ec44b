// Reduced-size decoding (1/2, 1/4, 1/8): sizes, agreement with a box
// reduction of the full decode, every sampling layout, progressive and
// restart files, the outside job queue, and the refusal of factors of 3.
#include "fileio/tests/jpeg_fixture.h"
#include "fileio/tests/jpeg_testenc.h"

#include <gtest/gtest.h>

#include "foundation/afio.h"
#include "foundation/job.h"

#include <math.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

// A photograph-like picture: smooth shading with some detail.
// The value of f at i x k, each computed once: the C library's sinf and
// cosf run on the x87 unit here, and three calls a pixel were most of the
// large image's test. The same float operations, so the same values.
float term(std::vector<float>& values, int i, float (*f)(float), float k)
{
    for (size_t j = values.size(); j <= (size_t)i; j++) values.push_back(f((int)j * k));
    return values[(size_t)i];
}

void smooth_pixel(int x, int y, float* r, float* g, float* b)
{
    static std::vector<float> sx, cy, sxy;
    float detail = 10 * term(sx, x, sinf, 0.09f) * term(cy, y, cosf, 0.07f) + 6 * term(sxy, x + 2 * y, sinf, 0.03f);
    *r = 60 + 0.04f * x + detail;
    *g = 40 + 0.05f * y + detail;
    *b = 200 - 0.00002f * x * y + detail;
}

// Every delivered pixel has a zero top byte; the marker 0xDEADBEEF means a
// pixel no block reached.
bool all_delivered(const JpegPicture& p)
{
    for (u32 v : p.pixels)
        if (v >> 24) return false;
    return true;
}

struct Agreement {
    int worst;
    double mean;
};

Agreement agreement(const std::vector<u8>& file, const JpegPicture& full, i32 shift)
{
    JpegPicture small;
    JpegDecodeResult r = jpeg_decode_scaled_bytes(file, shift, &small);
    EXPECT_EQ(r.open, 0u);
    EXPECT_EQ(r.decode, 0u);
    EXPECT_TRUE(all_delivered(small));
    EXPECT_EQ(small.progress, file.size());
    JpegPicture box = jpeg_box_reduce(full, shift);
    EXPECT_EQ(small.width, box.width);
    EXPECT_EQ(small.height, box.height);
    if (small.width != box.width || small.height != box.height) return {999, 999};
    return {jpeg_max_channel_diff(small, box), jpeg_mean_channel_diff(small, box)};
}

// The reduced decode of a large 4:2:0 file: the 1/8 size is the rounded-up
// eighth, and every size agrees with the box reduction of the full decode.
// A reduced sample is the transform's value at one point of the block (not
// its cell's mean), so detail makes them differ a little; the 1/8 sample is
// the block's mean itself.
TEST(JpegScaled, LargeImageAgreesWithBoxReduction)
{
    JpegTestImage im;
    im.width = 4000;
    im.height = 3000;
    im.pixel = smooth_pixel;
    std::vector<u8> file = jpeg_test_encode(im);
    JpegPicture full;
    JpegDecodeResult r = jpeg_decode_bytes(file, &full);
    ASSERT_EQ(r.open, 0u);
    ASSERT_EQ(r.decode, 0u);
    JpegPicture eighth;
    ASSERT_EQ(jpeg_decode_scaled_bytes(file, 3, &eighth).decode, 0u);
    EXPECT_EQ(eighth.width, 500);
    EXPECT_EQ(eighth.height, 375);
    const struct {
        i32 shift;
        int worst;
        double mean;
    } limits[] = {{1, 3, 0.4}, {2, 3, 0.4}, {3, 2, 0.2}};
    for (const auto& l : limits) {
        SCOPED_TRACE(l.shift);
        Agreement a = agreement(file, full, l.shift);
        EXPECT_LE(a.worst, l.worst);
        EXPECT_LE(a.mean, l.mean);
    }
}

// Every sampling layout, including those that keep a second phase with
// upsampling at 1/2 (luma 4 wide or 4 high), on sizes that cut MCUs.
TEST(JpegScaled, SamplingLayouts)
{
    const struct {
        int components, h, v, width, height;
    } cases[] = {
        {1, 1, 1, 75, 53}, {3, 1, 1, 75, 53}, {3, 2, 1, 75, 53}, {3, 1, 2, 75, 53}, {3, 2, 2, 75, 53},
        {3, 4, 1, 91, 37}, {3, 1, 4, 37, 91}, {3, 4, 2, 91, 37}, {3, 2, 4, 45, 70}, {3, 2, 2, 1, 1},
        {3, 4, 1, 9, 3},
    };
    for (const auto& c : cases) {
        JpegTestImage im;
        im.components = c.components;
        im.h = c.h;
        im.v = c.v;
        im.width = c.width;
        im.height = c.height;
        im.pixel = smooth_pixel;
        std::vector<u8> file = jpeg_test_encode(im);
        JpegPicture full;
        ASSERT_EQ(jpeg_decode_bytes(file, &full).decode, 0u);
        for (i32 shift = 1; shift <= 3; shift++) {
            SCOPED_TRACE(testing::Message() << c.components << " components " << c.h << "x" << c.v << " " << c.width
                                            << "x" << c.height << " shift " << shift);
            Agreement a = agreement(file, full, shift);
            EXPECT_LE(a.worst, 3);
            // (A handful of pixels of a tiny picture says little about a mean.)
            if (c.width * c.height >= 1000) {
                EXPECT_LE(a.mean, 0.5);
            }
        }
    }
}

// Progressive, restart and odd-size files of the standard tools at every
// reduced size: whole pictures with the file's progress. Their fine luma
// detail (and clipping) keeps the 1/2 and 1/4 sizes from matching a box
// filter, but at 1/8 each sample is its block's mean.
TEST(JpegScaled, ToolFixtures)
{
    const char* files[] = {"prog420.jpg", "prog444.jpg", "proggrey.jpg", "rst1.jpg", "s422.jpg",
                           "odd17x9.jpg", "one1x1.jpg",  "tallprog.jpg", "base420.jpg"};
    for (const char* name : files) {
        std::vector<u8> file = jpeg_read_file(name);
        ASSERT_FALSE(file.empty()) << name;
        JpegPicture full;
        ASSERT_EQ(jpeg_decode_bytes(file, &full).decode, 0u);
        for (i32 shift = 1; shift <= 3; shift++) {
            SCOPED_TRACE(testing::Message() << name << " shift " << shift);
            Agreement a = agreement(file, full, shift);
            if (shift == 3) {
                EXPECT_LE(a.mean, 2.0);
            }
        }
    }
}

// Opened from a file, progressive scans are kept compressed and decoded band
// by band at the end: the same pixels and the same progress total as the
// direct decode from memory.
TEST(JpegScaled, BufferedScansFromFile)
{
    // Files are read through the buffered file layer and its I/O thread.
    ASSERT_EQ(afio_init(), 0);
    for (const char* name : {"prog420.jpg", "prog444.jpg", "proggrey.jpg", "tallprog.jpg", "base420.jpg"}) {
        std::vector<u8> file = jpeg_read_file(name);
        std::string path = jpeg_data_path(name);
        std::wstring wpath(path.begin(), path.end());
        for (wchar_t& ch : wpath)
            if (ch == L'/') ch = L'\\';
        for (i32 shift = 0; shift <= 3; shift++) {
            SCOPED_TRACE(testing::Message() << name << " shift " << shift);
            JpegPicture direct, buffered;
            ASSERT_EQ(jpeg_decode_scaled_bytes(file, shift, &direct).decode, 0u);
            JpegImageInfo info{};
            info.user = &buffered;
            info.pixel_sink = jpeg_test_sink;
            info.progress = jpeg_test_progress;
            JpegCodec* dec = nullptr;
            ASSERT_EQ(jpegdec_open_scaled(&dec, &info, 0, 0, wpath.c_str()), 0u);
            buffered.width = direct.width;
            buffered.height = direct.height;
            buffered.pixels.assign(direct.pixels.size(), 0xDEADBEEF);
            EXPECT_EQ(jpegdec_decode_scaled(dec, shift), 0u);
            // Progressive scans went through their own buffers.
            bool any_buffer = false;
            for (JpegScan* sc = dec->scans.first; sc; sc = sc->next) any_buffer |= sc->buffer != nullptr;
            EXPECT_EQ(any_buffer, name[0] == 'p' || name[0] == 't');
            jpegdec_close_scaled(&dec);
            EXPECT_EQ(dec, nullptr);
            EXPECT_EQ(buffered.pixels, direct.pixels);
            EXPECT_EQ(buffered.progress, file.size());
        }
    }
    afio_exit();
}

// A progressive file cut short still gives its partial picture; a baseline
// one ends with the end-of-file result and a whole picture.
TEST(JpegScaled, TruncatedFiles)
{
    for (const char* name : {"prog420.jpg", "base420.jpg"}) {
        SCOPED_TRACE(name);
        std::vector<u8> file = jpeg_read_file(name);
        file.resize(file.size() * 2 / 3);
        for (i32 shift = 1; shift <= 3; shift++) {
            JpegPicture pic;
            JpegDecodeResult r = jpeg_decode_scaled_bytes(file, shift, &pic);
            ASSERT_EQ(r.open, 0u);
            EXPECT_EQ(r.decode, name[0] == 'p' ? 0u : JPEG_ERR_EOF);
            EXPECT_TRUE(all_delivered(pic));
            EXPECT_EQ(pic.progress, file.size());
        }
    }
}

// A chroma ratio of 3 cannot be halved: the open says so, and a reduced
// decode of it is refused while the full decode works.
TEST(JpegScaled, FactorOfThreeIsRefused)
{
    JpegTestImage im;
    im.width = 50;
    im.height = 20;
    im.h = 3;
    im.v = 1;
    im.pixel = smooth_pixel;
    std::vector<u8> file = jpeg_test_encode(im);
    JpegPicture full;
    EXPECT_EQ(jpeg_decode_bytes(file, &full).decode, 0u);
    JpegPicture small;
    JpegDecodeResult r = jpeg_decode_scaled_bytes(file, 1, &small);
    EXPECT_EQ(r.open, 0u);
    EXPECT_EQ(r.info.reduction_max, 0);
    EXPECT_EQ(r.decode, JPEG_ERR_INVALID);
    im.h = 2;
    r = jpeg_decode_scaled_bytes(jpeg_test_encode(im), 1, &small);
    EXPECT_EQ(r.info.reduction_max, 3);
    EXPECT_EQ(r.decode, 0u);
}

// An outside queue (as the thumbnail service keeps): jobs are pushed there;
// a caller with a valid worker index runs them itself, one without waits
// while another thread serves the queue. The pixels are the same either way.
struct OutsideQueue {
    std::mutex lock;
    ListHead jobs{};
    volatile LONG pushed = 0;
    bool quit = false;
};
OutsideQueue g_queue;

void outside_push(JpegCodec*, JpegJob* job)
{
    std::lock_guard<std::mutex> g(g_queue.lock);
    dlist_append(&g_queue.jobs, job);
    InterlockedIncrement(&g_queue.pushed);
}

JpegJob* outside_pop(JpegCodec*)
{
    std::lock_guard<std::mutex> g(g_queue.lock);
    JpegJob* job = (JpegJob*)g_queue.jobs.first;
    if (job) dlist_remove(&g_queue.jobs, job);
    return job;
}

TEST(JpegScaled, OutsideQueue)
{
    job_set_worker_count_exact(3);
    ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
    JpegTestImage im;
    im.width = 300;
    im.height = 500;
    im.h = 4;
    im.v = 1;
    im.pixel = smooth_pixel;
    std::vector<u8> file = jpeg_test_encode(im);
    for (i32 shift = 1; shift <= 3; shift++) {
        SCOPED_TRACE(shift);
        JpegPicture inline_pic, own, served;
        ASSERT_EQ(jpeg_decode_scaled_bytes(file, shift, &inline_pic).decode, 0u);
        // A valid index: the caller pops and runs the jobs.
        g_queue.pushed = 0;
        ASSERT_EQ(jpeg_decode_scaled_bytes(file, shift, &own, outside_push, outside_pop, 2).decode, 0u);
        EXPECT_GT(g_queue.pushed, 0);
        EXPECT_EQ(own.pixels, inline_pic.pixels);
        EXPECT_EQ(own.progress, file.size());
        // No valid index: a service thread runs them.
        g_queue.pushed = 0;
        g_queue.quit = false;
        std::thread server([] {
            for (;;) {
                JpegJob* job = outside_pop(nullptr);
                if (job)
                    job->run(job, 1);
                else if (g_queue.quit)
                    return;
                else
                    Sleep(0);
            }
        });
        JpegDecodeResult r = jpeg_decode_scaled_bytes(file, shift, &served, outside_push, outside_pop, -1);
        g_queue.quit = true;
        server.join();
        EXPECT_EQ(r.decode, 0u);
        EXPECT_GT(g_queue.pushed, 0);
        EXPECT_EQ(served.pixels, inline_pic.pixels);
        EXPECT_EQ(served.progress, file.size());
    }
    job_pool_stop();
}

} // namespace
