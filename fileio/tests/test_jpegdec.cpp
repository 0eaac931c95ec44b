// The JPEG decoder against reference decodes, and its handling of broken and
// unusual files.
#include "fileio/tests/jpeg_fixture.h"
#include "fileio/tests/jpeg_testenc.h"
#include "fileio/jpeg_simd.h"

#include <gtest/gtest.h>
#include <string_view>

#include "foundation/job.h"
#include "foundation/tests/errlog_fixture.h"

namespace {

struct RefCase {
    const char* jpeg;
    const char* reference;
    int max_diff;       // the largest channel difference measured
    int within1_permil; // the share of channels within 1, at least
};

// Every fixture decodes close to the reference integer decode; the bounds
// are the tightest that hold.
TEST(JpegDecode, MatchesReferenceDecodes)
{
    const RefCase cases[] = {
        // Grey: within 1 everywhere. 4:4:4: 2 at most. Subsampled: 3 at most.
        {"grey.jpg", "grey.pgm", 1, 1000},       {"proggrey.jpg", "proggrey.pgm", 1, 1000},
        {"tallgrey.jpg", "tallgrey.pgm", 1, 1000}, {"s444.jpg", "s444.ppm", 2, 990},
        {"rst1_444.jpg", "rst1_444.ppm", 2, 990}, {"prog444.jpg", "prog444.ppm", 2, 990},
        {"base420.jpg", "base420.ppm", 3, 945},   {"prog420.jpg", "prog420.ppm", 3, 950},
        {"rst1.jpg", "rst1.ppm", 2, 960},         {"s422.jpg", "s422.ppm", 2, 980},
        {"odd17x9.jpg", "odd17x9.ppm", 2, 965},   {"one1x1.jpg", "one1x1.ppm", 0, 1000},
        {"tall420.jpg", "tall420.ppm", 3, 955},   {"tallprog.jpg", "tallprog.ppm", 2, 980},
    };
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.jpeg);
        std::vector<u8> bytes = jpeg_read_file(c.jpeg);
        ASSERT_FALSE(bytes.empty());
        JpegPicture ref, pic;
        ASSERT_TRUE(jpeg_read_pnm(c.reference, &ref));
        JpegDecodeResult r = jpeg_decode_bytes(bytes, &pic);
        ASSERT_EQ(r.open, 0u);
        EXPECT_EQ(r.decode, 0u);
        ASSERT_EQ(pic.width, ref.width);
        ASSERT_EQ(pic.height, ref.height);
        // Rounding differs from the reference in two places: samples keep two
        // fraction bits into a float colour conversion (the reference rounds
        // to 8 bits after the transform and again in integer colour tables),
        // and subsampled chroma is interpolated co-sited with the even luma
        // samples (the reference centres it). Most values agree within 1.
        int within1 = 0, total = 0, worst = 0;
        for (size_t i = 0; i < pic.pixels.size(); i++)
            for (int sh = 0; sh < 24; sh += 8) {
                int d = abs((int)((pic.pixels[i] >> sh) & 255) - (int)((ref.pixels[i] >> sh) & 255));
                within1 += d <= 1;
                total++;
                worst = d > worst ? d : worst;
            }
        EXPECT_LE(worst, c.max_diff);
        EXPECT_GE(within1 * 1000, total * c.within1_permil) << within1 << " of " << total << " within 1";
        // Progress adds up to the bytes of the file.
        EXPECT_EQ(pic.progress, bytes.size());
    }
}

// Offset of the first marker FF m at or after from (segments are walked, so
// bytes inside segment bodies never match); -1 when absent.
size_t find_marker(const std::vector<u8>& d, u8 m, size_t from = 2)
{
    size_t at = 2;
    while (at + 4 <= d.size() && d[at] == 0xFF) {
        if (at >= from && d[at + 1] == m) return at;
        if (d[at + 1] == 0xDA) break;
        at += 2 + (d[at + 2] << 8 | d[at + 3]);
    }
    if (m >= 0xD0 && m <= 0xD9)
        for (size_t i = from; i + 1 < d.size(); i++)
            if (d[i] == 0xFF && d[i + 1] == m) return i;
    return (size_t)-1;
}

// Restart markers in the entropy data, in stream order.
std::vector<size_t> restart_markers(const std::vector<u8>& d)
{
    std::vector<size_t> out;
    size_t sos = find_marker(d, 0xDA);
    for (size_t i = sos + 2; i + 1 < d.size(); i++)
        if (d[i] == 0xFF && d[i + 1] >= 0xD0 && d[i + 1] <= 0xD7) out.push_back(i);
    return out;
}

JpegPicture decode_ok(const std::vector<u8>& bytes, ErrorCode expect = 0)
{
    JpegPicture pic;
    JpegDecodeResult r = jpeg_decode_bytes(bytes, &pic);
    EXPECT_EQ(r.open, 0u);
    EXPECT_EQ(r.decode, expect);
    return pic;
}

// A lost restart marker costs exactly the interval whose data was skipped
// while looking for the next marker: its MCUs come out flat grey, every other
// pixel is as in the intact file.
TEST(JpegDecode, LostRestartMarkerLosesOneInterval)
{
    std::vector<u8> good = jpeg_read_file("rst1_444.jpg");  // 40 x 24, one 8 x 8 MCU per interval
    JpegPicture intact = decode_ok(good);
    std::vector<size_t> rst = restart_markers(good);
    ASSERT_GE(rst.size(), 10u);
    for (size_t lost_count : {1u, 2u}) {
        SCOPED_TRACE(lost_count);
        std::vector<u8> bad = good;
        // Drop markers 6 .. 6 + lost_count - 1: intervals 7 .. are skipped.
        for (size_t k = lost_count; k-- > 0;) bad.erase(bad.begin() + rst[6 + k], bad.begin() + rst[6 + k] + 2);
        JpegPicture pic = decode_ok(bad);
        ASSERT_EQ(pic.pixels.size(), intact.pixels.size());
        int mismatched_outside = 0, grey_inside = 0;
        for (int y = 0; y < pic.height; y++)
            for (int x = 0; x < pic.width; x++) {
                int mcu = (y / 8) * 5 + x / 8;
                u32 p = pic.pixels[y * pic.width + x];
                bool lost = mcu >= 7 && mcu < 7 + (int)lost_count;
                if (lost)
                    grey_inside += p == 0x808080;
                else
                    mismatched_outside += p != intact.pixels[y * pic.width + x];
            }
        EXPECT_EQ(mismatched_outside, 0);
        EXPECT_EQ(grey_inside, 64 * (int)lost_count);
    }
}

TEST(JpegDecode, RestartMarkerErrors)
{
    std::vector<u8> good = jpeg_read_file("rst1_444.jpg");
    std::vector<size_t> rst = restart_markers(good);
    ASSERT_GE(rst.size(), 9u);
    // RST3 where RST5 is expected: numbers never go backwards.
    std::vector<u8> bad = good;
    bad[rst[5] + 1] = 0xD3;
    decode_ok(bad, JPEG_ERR_INVALID);
    // RST0 where RST5 is expected: RST5, 6, 7 were lost, three intervals stay empty.
    bad = good;
    bad[rst[5] + 1] = 0xD0;
    JpegPicture pic = decode_ok(bad);
    int grey = 0;
    for (u32 p : pic.pixels) grey += p == 0x808080;
    EXPECT_GE(grey, 3 * 64);
    // Garbage between an interval's end and its marker is skipped.
    bad = good;
    bad.insert(bad.begin() + rst[4], {0x12, 0x34, 0x00, 0xFF, 0x00});
    JpegPicture skipped = decode_ok(bad);
    EXPECT_EQ(skipped.pixels, decode_ok(good).pixels);
}

// Band jobs on 1, 2, 3 and 8 workers give the same pixels and the same
// progress total.
TEST(JpegDecode, WorkerCountsGiveIdenticalPixels)
{
    for (const char* name : {"tall420.jpg", "tallprog.jpg", "tallgrey.jpg", "base420.jpg"}) {
        SCOPED_TRACE(name);
        std::vector<u8> bytes = jpeg_read_file(name);
        std::vector<u32> first;
        for (i32 workers : {1, 2, 3, 8}) {
            SCOPED_TRACE(workers);
            job_set_worker_count_exact(workers);
            ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
            JpegPicture pic = decode_ok(bytes);
            job_pool_stop();
            EXPECT_EQ(pic.progress, bytes.size());
            for (u32 p : pic.pixels) ASSERT_NE(p, 0xDEADBEEFu);
            if (first.empty())
                first = pic.pixels;
            else
                EXPECT_EQ(pic.pixels, first);
        }
    }
}

// A consumer slower than the decoding, and slow on every other band: decoded
// bands pile up while earlier ones are still delivered, a band finishes
// before its slow neighbours, and its storage is reused only once nothing
// reads it any more. Pixels match the one-worker decode.
static void slow_consumer_pixel(int x, int y, float* r, float* g, float* b)
{
    *r = (float)((x * 37 + y * 11) % 256);
    *g = (float)((y * 5) % 256);
    *b = (float)(((x ^ y) * 29) % 256);
}

TEST(JpegDecode, SlowConsumerGivesIdenticalPixels)
{
    // Tall enough for many more bands than a decode keeps in hand.
    JpegTestImage tall;
    tall.width = 1000;
    tall.height = 1400;
    tall.pixel = slow_consumer_pixel;
    JpegTestImage tall444 = tall;
    tall444.h = tall444.v = 1;
    for (const JpegTestImage* im : {&tall, &tall444}) {
        SCOPED_TRACE(im->h);
        std::vector<u8> bytes = jpeg_test_encode(*im);
        std::vector<u32> first;
        for (i32 workers : {1, 3, 8}) {
            SCOPED_TRACE(workers);
            job_set_worker_count_exact(workers);
            ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
            JpegPicture pic;
            pic.row_sleep_ms = workers == 1 ? 0 : 2;
            JpegDecodeResult r = jpeg_decode_bytes(bytes, &pic);
            job_pool_stop();
            ASSERT_EQ(r.open, 0u);
            ASSERT_EQ(r.decode, 0u);
            EXPECT_EQ(pic.progress, bytes.size());
            if (first.empty())
                first = pic.pixels;
            else
                EXPECT_EQ(pic.pixels, first);
        }
    }
}

// Cancelling from the progress function returns the cancel code after every
// queued job has finished.
TEST(JpegDecode, ProgressCancels)
{
    std::vector<u8> bytes = jpeg_read_file("tall420.jpg");
    for (i32 workers : {1, 3}) {
        SCOPED_TRACE(workers);
        job_set_worker_count_exact(workers);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        JpegPicture pic;
        pic.cancel_after_first = true;
        JpegDecodeResult r = jpeg_decode_bytes(bytes, &pic);
        job_pool_stop();
        EXPECT_EQ(r.open, ERR_CANCELLED);
    }
    // Cancelling at any point of the decode, while band jobs are queued or
    // running: the cancel code comes back, and no job runs after the return.
    std::vector<u8> tall = jpeg_read_file("tall420.jpg");
    for (i32 workers : {1, 3}) {
        job_set_worker_count_exact(workers);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        JpegPicture whole;
        jpeg_decode_bytes(tall, &whole);
        ASSERT_GT(whole.progress_calls, 12u);
        for (u32 at : {whole.progress_calls / 2, whole.progress_calls * 3 / 4}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, cancel at call " << at);
            JpegPicture pic;
            pic.cancel_at = at;
            JpegDecodeResult r = jpeg_decode_bytes(tall, &pic);
            EXPECT_EQ(r.open, 0u);
            EXPECT_EQ(r.decode, ERR_CANCELLED);
            u32 calls = pic.sink_calls;
            Sleep(20);
            EXPECT_EQ(pic.sink_calls, calls);
            EXPECT_LT(calls, whole.sink_calls);
        }
        job_pool_stop();
    }
}

struct BrokenCase {
    const char* what;
    const char* file;
    void (*edit)(std::vector<u8>& d);
    ErrorCode open;    // result of the open
    ErrorCode decode;  // result of the decode when the open succeeds
};

size_t sof_of(const std::vector<u8>& d)
{
    size_t at = find_marker(d, 0xC0);
    return at == (size_t)-1 ? find_marker(d, 0xC2) : at;
}

TEST(JpegDecode, BrokenAndUnusualFiles)
{
    const BrokenCase cases[] = {
        {"fill bytes before SOI's successor are refused", "base420.jpg",
         [](std::vector<u8>& d) { d.insert(d.begin(), 0xFF); }, JPEG_ERR_INVALID, 0},
        {"four components (CMYK)", "base420.jpg", [](std::vector<u8>& d) { d[sof_of(d) + 9] = 4; }, JPEG_ERR_INVALID,
         0},
        {"12-bit samples", "base420.jpg", [](std::vector<u8>& d) { d[sof_of(d) + 4] = 12; }, JPEG_ERR_INVALID, 0},
        {"arithmetic coding", "base420.jpg", [](std::vector<u8>& d) { d[sof_of(d) + 1] = 0xC9; },
         JPEG_ERR_UNSUPPORTED, 0},
        {"sampling 3x1 with 2x1", "base420.jpg",
         [](std::vector<u8>& d) {
             d[sof_of(d) + 11] = 0x31;
             d[sof_of(d) + 14] = 0x21;
         },
         JPEG_ERR_INVALID, 0},
        {"sampling factor 5", "base420.jpg", [](std::vector<u8>& d) { d[sof_of(d) + 11] = 0x51; }, JPEG_ERR_INVALID,
         0},
        {"zero width", "base420.jpg",
         [](std::vector<u8>& d) {
             d[sof_of(d) + 7] = 0;
             d[sof_of(d) + 8] = 0;
         },
         JPEG_ERR_INVALID, 0},
        {"no frame header before the end", "base420.jpg", [](std::vector<u8>& d) { d.resize(sof_of(d)); },
         JPEG_ERR_EOF, 0},
        {"baseline cut inside its scan", "base420.jpg", [](std::vector<u8>& d) { d.resize(d.size() - 300); }, 0,
         JPEG_ERR_EOF},
        {"progressive cut inside a later scan", "prog420.jpg", [](std::vector<u8>& d) { d.resize(d.size() - 200); },
         0, 0},
        {"garbage to the end instead of EOI", "base420.jpg",
         [](std::vector<u8>& d) {
             d.resize(d.size() - 2);
             d.insert(d.end(), {0x00, 0x01, 0x02, 0x03});
         },
         0, JPEG_ERR_EOF},
        {"a restart marker between segments", "base420.jpg",
         [](std::vector<u8>& d) { d.insert(d.begin() + find_marker(d, 0xDB), {0xFF, 0xD3}); }, JPEG_ERR_INVALID, 0},
        {"Huffman table over-filling the code space", "base420.jpg",
         [](std::vector<u8>& d) { d[find_marker(d, 0xC4) + 5 + 1] = 3; }, 0, JPEG_ERR_INVALID},
        {"scan naming a component the frame lacks", "base420.jpg",
         [](std::vector<u8>& d) { d[find_marker(d, 0xDA) + 5] = 9; }, 0, JPEG_ERR_INVALID},
        {"scan with five components", "base420.jpg", [](std::vector<u8>& d) { d[find_marker(d, 0xDA) + 4] = 5; }, 0,
         JPEG_ERR_INVALID},
        {"baseline scan with successive approximation", "base420.jpg",
         [](std::vector<u8>& d) {
             size_t sos = find_marker(d, 0xDA);
             d[sos + 2 + (d[sos + 2] << 8 | d[sos + 3]) - 1] = 0x10;
         },
         0, JPEG_ERR_INVALID},
        {"scan using a Huffman slot that holds no table", "base420.jpg",
         [](std::vector<u8>& d) { d[find_marker(d, 0xDA) + 6] = 0x33; }, 0, JPEG_ERR_INVALID},
        {"unsupported marker 0x01", "base420.jpg",
         [](std::vector<u8>& d) { d.insert(d.begin() + find_marker(d, 0xDB), {0xFF, 0x01}); },
         JPEG_ERR_UNSUPPORTED, 0},
        {"empty file", "base420.jpg", [](std::vector<u8>& d) { d.clear(); }, JPEG_ERR_EOF, 0},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> d = jpeg_read_file(c.file);
        c.edit(d);
        JpegPicture pic;
        JpegDecodeResult r = jpeg_decode_bytes(d, &pic);
        EXPECT_EQ(r.open, c.open);
        if (!r.open) {
            EXPECT_EQ(r.decode, c.decode);
        }
    }
}

// A small file announcing a large image: once the scan's data has run out,
// the remaining rows are neither decoded nor stored; they come out flat grey.
TEST(JpegDecode, ScanDataRunningOutEndsTheWork)
{
    for (const char* name : {"base420.jpg", "prog420.jpg"}) {
        SCOPED_TRACE(name);
        std::vector<u8> d = jpeg_read_file(name);
        size_t sof = sof_of(d);
        d[sof + 5] = 0x07, d[sof + 6] = 0xD0;  // 2000 rows
        d[sof + 7] = 0x07, d[sof + 8] = 0xD0;  // 2000 columns
        JpegPicture pic;
        JpegDecodeResult r = jpeg_decode_bytes(d, &pic);
        ASSERT_EQ(r.open, 0u);
        EXPECT_EQ(r.decode, 0u);  // EOI follows the short scans
        EXPECT_EQ(pic.progress, d.size());
        for (u32 p : pic.pixels) ASSERT_NE(p, 0xDEADBEEFu);
        EXPECT_EQ(pic.pixels.back(), 0x808080u);
        EXPECT_EQ(pic.pixels[(size_t)1500 * 2000 + 1000], 0x808080u);
    }
}

// Edits that leave the picture as it is.
TEST(JpegDecode, HarmlessOddities)
{
    std::vector<u8> good = jpeg_read_file("base420.jpg");
    std::vector<u32> expect = decode_ok(good).pixels;
    // A stray byte between two segments is skipped.
    std::vector<u8> d = good;
    d.insert(d.begin() + find_marker(d, 0xDB), 0x00);
    EXPECT_EQ(decode_ok(d).pixels, expect);
    // Se 62 in a baseline scan is reported, and all 64 coefficients decoded.
    d = good;
    size_t sos = find_marker(d, 0xDA);
    d[sos + 2 + (d[sos + 2] << 8 | d[sos + 3]) - 2] = 62;
    EXPECT_EQ(decode_ok(d).pixels, expect);
    // A grey frame with 2 x 2 sampling is laid out as 1 x 1.
    std::vector<u8> grey = jpeg_read_file("grey.jpg");
    std::vector<u32> grey_expect = decode_ok(grey).pixels;
    grey[sof_of(grey) + 11] = 0x22;
    EXPECT_EQ(decode_ok(grey).pixels, grey_expect);
}

std::vector<u8> app2_icc(u8 ordinal, u8 count, const std::string& data)
{
    std::vector<u8> seg = {0xFF, 0xE2};
    u32 len = 16 + (u32)data.size();
    seg.push_back((u8)(len >> 8));
    seg.push_back((u8)len);
    // Byte by byte: an insert of a range trips a false overread warning.
    for (char ch : std::string_view("ICC_PROFILE", 12)) seg.push_back((u8)ch);
    seg.push_back(ordinal);
    seg.push_back(count);
    for (char ch : data) seg.push_back((u8)ch);
    return seg;
}

TEST(JpegDecode, IccChunks)
{
    struct IccCase {
        std::vector<std::vector<u8>> chunks;
        ErrorCode open;
        const char* profile;  // null: none
    };
    const IccCase cases[] = {
        {{app2_icc(2, 2, "world"), app2_icc(1, 2, "hello ")}, 0, "hello world"},
        {{app2_icc(1, 1, "whole")}, 0, "whole"},
        {{app2_icc(1, 2, "half")}, 0, nullptr},
        {{app2_icc(0, 2, "x")}, JPEG_ERR_INVALID, nullptr},
        {{app2_icc(1, 2, "a"), app2_icc(2, 3, "b")}, JPEG_ERR_INVALID, nullptr},
        {{app2_icc(1, 2, "a"), app2_icc(1, 2, "b")}, JPEG_ERR_INVALID, nullptr},
    };
    std::vector<u8> good = jpeg_read_file("base420.jpg");
    for (const IccCase& c : cases) {
        std::vector<u8> d = good;
        for (auto it = c.chunks.rbegin(); it != c.chunks.rend(); ++it) d.insert(d.begin() + 2, it->begin(), it->end());
        SectorMemoryStream* ms = memstream_create(65536, false);
        memstream_write(ms, d.data(), (u32)d.size());
        memstream_seek(ms, 0, STREAM_ORIGIN_SET);
        JpegImageInfo info{};
        JpegCodec* dec = nullptr;
        EXPECT_EQ(jpegdec_open_stream(&dec, &info, memstream_stream(ms), L"icc.jpg"), c.open);
        if (c.profile) {
            ASSERT_NE(info.icc_profile, nullptr);
            EXPECT_EQ(std::string((const char*)info.icc_profile->data, info.icc_profile->size), c.profile);
        } else {
            EXPECT_EQ(info.icc_profile, nullptr);
        }
        blob_release(&info.icc_profile);
        jpegdec_destroy(&dec);
        memstream_destroy(&ms);
    }
}

// Problems go to the error log as "JpegError: message [path]".
TEST(JpegDecode, ErrorLogMessages)
{
    ErrLogScratch log;
    std::vector<u8> d = jpeg_read_file("base420.jpg");
    size_t app0 = find_marker(d, 0xE0);
    ASSERT_NE(app0, (size_t)-1);
    memcpy(&d[app0 + 4], "JFXX", 4);
    JpegPicture pic;
    EXPECT_EQ(jpeg_decode_bytes(d, &pic).decode, 0u);
    d = jpeg_read_file("base420.jpg");
    d[sof_of(d) + 9] = 4;
    EXPECT_EQ(jpeg_decode_bytes(d, &pic).open, JPEG_ERR_INVALID);
    err_log_flush();
    std::string text = log.bytes();
    EXPECT_NE(text.find("JpegError: [APP0] Illegal signature. (JFXX.) [test.jpg]"), std::string::npos) << text;
    EXPECT_NE(text.find("JpegError: [SOF] Unsupported number of image components. (Nf=4) [test.jpg]"),
              std::string::npos)
        << text;
}

// JFIF density and the frame's figures reach the caller at open.
TEST(JpegDecode, OpenReportsTheHeader)
{
    std::vector<u8> d = jpeg_read_file("s422.jpg");
    size_t app0 = find_marker(d, 0xE0);
    d[app0 + 11] = 1;
    d[app0 + 12] = 0x01, d[app0 + 13] = 0x2C;  // 300
    d[app0 + 14] = 0x00, d[app0 + 15] = 0x48;  // 72
    JpegPicture pic;
    JpegDecodeResult r = jpeg_decode_bytes(d, &pic);
    ASSERT_EQ(r.open, 0u);
    EXPECT_EQ(r.info.width, 50);
    EXPECT_EQ(r.info.height, 30);
    EXPECT_EQ(r.info.components, 3);
    EXPECT_EQ(r.info.density_unit, 1);
    EXPECT_EQ(r.info.x_density, 300);
    EXPECT_EQ(r.info.y_density, 72);
    EXPECT_EQ(r.info.size, d.size());
}

// A 16-bit code under prefix FF gets a second-level run of 256 entries, and
// every code decodes to its symbol through the table.
TEST(JpegHuffman, TableLayout)
{
    // Lengths: one code of each length 1 .. 15, two of length 16 (a full code).
    u8 dht[17 + 17] = {0x00};
    for (int l = 1; l <= 15; l++) dht[l] = 1;
    dht[16] = 2;
    for (int i = 0; i < 17; i++) dht[17 + i] = (u8)(i + 1);
    JpegHuffTable* slots[8] = {};
    ASSERT_EQ(jpeg_huff_build(slots, dht), 0u);
    JpegHuffTable* t = slots[0];
    ASSERT_NE(t, nullptr);
    // Codes 0, 10, 110, ..., 111111111111111(0|1): prefix FF holds lengths 9 .. 16.
    EXPECT_EQ(t->entries[0x00], (0u << 12) | 1);  // "0": length 1, symbol 1
    EXPECT_EQ(t->entries[0x7F], (0u << 12) | 1);
    EXPECT_EQ(t->entries[0x80], (1u << 12) | 2);  // "10"
    EXPECT_EQ(t->entries[0xFE], (7u << 12) | 8);  // "11111110"
    u16 top = t->entries[0xFF];
    ASSERT_TRUE(top & 0x8000);
    EXPECT_EQ(top >> 12, 15u);  // longest code under FF: 16 bits
    u32 run = top & 0xFFF;
    EXPECT_EQ(t->count, 256u + 256u);
    EXPECT_EQ(t->entries[run + 0x00], (8u << 12) | 9);     // "1111111110": 9 bits
    EXPECT_EQ(t->entries[run + 0xFE], (15u << 12) | 16);   // 16 bits ...10
    EXPECT_EQ(t->entries[run + 0xFF], (15u << 12) | 17);   // 16 bits ...11
    // Over-full lengths are refused.
    u8 bad[17 + 3] = {0x10, 3};
    EXPECT_EQ(jpeg_huff_build(slots, bad), JPEG_ERR_INVALID);
    for (JpegHuffTable*& s : slots) jpeg_huff_release(&s);
}

} // namespace

namespace {

void detailed_pixel(int x, int y, float* r, float* g, float* b)
{
    float detail = 40 * sinf(x * 0.7f) * cosf(y * 0.45f) + 25 * sinf((x - 3 * y) * 0.3f);
    *r = 120 + x * 0.5f + detail;
    *g = 90 + y * 0.6f - detail;
    *b = 200 - (x + y) * 0.3f + detail;
}

} // namespace

// The AVX2 kernels (transform, colour conversion, one-pass 4:2:0 MCUs) give
// the pixels of the SSE2 ones, at the image's edges too, whatever the worker
// count.
TEST(JpegDecode, WideKernelsGiveTheSamePixels)
{
    if (!jpeg_wide_usable()) GTEST_SKIP() << "no AVX2";
    JpegTestImage im;
    im.width = 203;  // partial MCUs on the right and at the bottom
    im.height = 141;
    im.pixel = detailed_pixel;
    std::vector<std::vector<u8>> files = {jpeg_test_encode(im), jpeg_read_file("base420.jpg"),
                                          jpeg_read_file("tallprog.jpg"), jpeg_read_file("tallgrey.jpg")};
    im.h = 1;
    im.v = 1;
    files.push_back(jpeg_test_encode(im));
    for (size_t f = 0; f < files.size(); f++)
        for (i32 workers : {1, 3}) {
            SCOPED_TRACE(testing::Message() << "file " << f << ", workers " << workers);
            job_set_worker_count_exact(workers);
            ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
            JpegPicture wide = decode_ok(files[f]);
            jpeg_wide_select(false);
            JpegPicture narrow = decode_ok(files[f]);
            jpeg_wide_select(true);
            job_pool_stop();
            ASSERT_FALSE(wide.pixels.empty());
            EXPECT_EQ(wide.pixels, narrow.pixels);
        }
}
