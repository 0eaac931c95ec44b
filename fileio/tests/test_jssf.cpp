// The jssf stream: its layout, round trips that give exactly the JPEG
// encoder's reconstruction, long rows, worker counts, progress, and damaged
// streams refused without harm.
#include "jssf_support.h"

#include "foundation/file.h"
#include "foundation/fileos.h"
#include "foundation/tests/file_fixture.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

::testing::Environment* const afio_env = ::testing::AddGlobalTestEnvironment(new AfioEnvironment);

u32 le16(const std::vector<u8>& b, size_t at) { return b[at] | (u32)b[at + 1] << 8; }

// The JPEG encoder's 4:4:4 (or grey) preview at the same quality: a jssf
// stream holds the same quantised blocks, so it decodes to the same pixels.
std::vector<u32> reference(i32 w, i32 h, int kind, u8 comps, u8 quality)
{
    EncRun run;
    enc_setup(&run, w, h, kind);
    EncOptions o;
    o.components = comps;
    o.quality = quality;
    std::vector<u8> f;
    EXPECT_EQ(enc_encode(&run, o, &f), 0u);
    return run.out.pixels;
}

TEST(Jssf, RoundTrips)
{
    struct Case {
        i32 w, h;
        u8 comps, quality;
        int kind;
    } cases[] = {{1, 1, 3, 80, 0}, {1, 1, 1, 80, 2}, {17, 9, 3, 80, 0}, {100, 70, 3, 100, 0},
                 {100, 70, 1, 30, 2}, {64, 64, 3, 0, 1}, {203, 41, 3, 90, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " comps " << (int)c.comps << " q" << (int)c.quality);
        EncRun w;
        enc_setup(&w, c.w, c.h, c.kind);
        w.src.expect_w = w.src.expect_h = 8;
        std::vector<u8> bytes;
        ASSERT_EQ(jssf_write(&w, c.comps, c.quality, &bytes), 0u);
        EXPECT_EQ(w.src.bad_rect, 0);
        EXPECT_EQ(w.src.calls, ((c.w + 7) / 8) * ((c.h + 7) / 8));
        JpegImageInfo info{};
        info.width = (u16)c.w;
        info.height = (u16)c.h;
        info.components = c.comps;
        EXPECT_EQ(w.progress, jpegenc_coef_size(&info));
        // Header: size, component count, the tables in zigzag order.
        ASSERT_GE(bytes.size(), 70u);
        EXPECT_EQ(le16(bytes, 0), (u32)c.w);
        EXPECT_EQ(le16(bytes, 2), (u32)c.h);
        EXPECT_EQ(le16(bytes, 4), (u32)c.comps);
        i16 luma[64], chroma[64];
        float recip[2][64], offset[64];
        jpegenc_quant_tables(c.quality, luma, chroma, recip, offset);
        for (int k = 0; k < 64; k++) {
            EXPECT_EQ(bytes[6 + k], luma[JPEG_ZIGZAG[k]]);
            if (c.comps == 3) {
                EXPECT_EQ(bytes[70 + k], chroma[JPEG_ZIGZAG[k]]);
            }
        }
        // Rows: ceil(height / 8) of them, each its length and data, nothing after.
        size_t at = c.comps == 1 ? 70 : 134;
        for (i32 row = 0; row < (c.h + 7) / 8; row++) {
            ASSERT_LE(at + 2, bytes.size());
            u32 L = le16(bytes, at);
            at += 2;
            if (L & 0x8000) {
                L = (L & 0x7FFF) << 16 | le16(bytes, at);
                at += 2;
            }
            at += L;
        }
        EXPECT_EQ(at, bytes.size());

        EncRun r;
        enc_setup(&r, c.w, c.h, c.kind);
        ASSERT_EQ(jssf_read(bytes, &r), 0u);
        EXPECT_EQ(r.progress, bytes.size());
        EXPECT_EQ(r.notices, (c.h + 7) / 8);  // a row-done notice per row
        EXPECT_EQ(r.out.pixels, reference(c.w, c.h, c.kind, c.comps, c.quality));
        if (c.comps == 1) {
            for (u32 p : r.out.pixels) ASSERT_TRUE((p & 255) == ((p >> 8) & 255) && (p & 255) == ((p >> 16) & 255));
        }
    }
}

// Noise at quality 100: a row of 1600 pixels takes more than 32767 bytes and
// is written with the four-byte length.
TEST(Jssf, LongRow)
{
    EncRun w;
    enc_setup(&w, 1600, 12, 1);
    std::vector<u8> bytes;
    ASSERT_EQ(jssf_write(&w, 3, 100, &bytes), 0u);
    u32 first = le16(bytes, 134);
    ASSERT_TRUE(first & 0x8000);
    u32 L = (first & 0x7FFF) << 16 | le16(bytes, 136);
    EXPECT_GT(L, 32767u);
    EncRun r;
    enc_setup(&r, 1600, 12, 1);
    ASSERT_EQ(jssf_read(bytes, &r), 0u);
    EXPECT_EQ(r.progress, bytes.size());
    EXPECT_EQ(r.out.pixels, reference(1600, 12, 1, 3, 100));
}

TEST(Jssf, WorkerCountsGiveIdenticalBytes)
{
    std::vector<u8> first;
    for (i32 workers : {1, 2, 3, 8}) {
        SCOPED_TRACE(workers);
        EncRun w;
        enc_setup(&w, 250, 131, 0);
        std::vector<u8> bytes;
        enc_with_workers(workers, [&] { ASSERT_EQ(jssf_write(&w, 3, 80, &bytes), 0u); });
        EXPECT_EQ(w.progress, 32u * 17u * 64u * 3u);
        if (first.empty())
            first = bytes;
        else
            EXPECT_EQ(bytes, first);
    }
}

TEST(Jssf, ProgressCancelsAndStreamErrorsPass)
{
    for (i32 workers : {1, 3}) {
        enc_with_workers(workers, [&] {
            EncRun w;
            enc_setup(&w, 64, 200, 0);
            w.cancel_at = 4;
            std::vector<u8> bytes;
            EXPECT_EQ(jssf_write(&w, 3, 80, &bytes), ERR_CANCELLED);
        });
    }
    EncRun w;
    enc_setup(&w, 64, 64, 0);
    std::vector<u8> bytes;
    ASSERT_EQ(jssf_write(&w, 3, 80, &bytes), 0u);
    EncRun r;
    enc_setup(&r, 64, 64, 0);
    r.cancel_at = 3;
    EXPECT_EQ(jssf_read(bytes, &r), ERR_CANCELLED);
    // A memory stream too finely cut for the reader's window is refused.
    EXPECT_EQ(jssf_read(bytes, &r, 4096), STREAM_ERR_BADARG);
    // A failing output stream: its error comes back.
    SectorMemoryStream* ms = memstream_create(4096, false);
    memstream_set_error(ms, 29);
    JpegImageInfo info{};
    info.width = info.height = 16;
    info.components = 3;
    info.user = &w;
    info.pixel_source = [](void* user, i32 x, i32 y, i32 ww, i32 hh, u32* px, i32 stride) {
        enc_source(&((EncRun*)user)->src, x, y, ww, hh, px, stride);
    };
    EXPECT_EQ(jpegenc_encode_tiles(memstream_stream(ms), &info), 29u);
    memstream_destroy(&ms);
}

// Damage of every kind is refused with 13: every truncation, a row length of
// 0 or past the end, a zero size; rows before the damage stay delivered.
TEST(Jssf, DamagedStreamsRefused)
{
    EncRun w;
    enc_setup(&w, 40, 30, 0);
    std::vector<u8> good;
    ASSERT_EQ(jssf_write(&w, 3, 80, &good), 0u);
    for (size_t n = 0; n < good.size(); n++) {
        EncRun r;
        enc_setup(&r, 40, 30, 0);
        std::vector<u8> cut(good.begin(), good.begin() + n);
        ASSERT_EQ(jssf_read(cut, &r), JPEG_ERR_INVALID) << "cut at " << n;
    }
    struct Edit {
        size_t at;
        std::vector<u8> bytes;
        i32 rows_delivered;
    } edits[] = {
        {0, {0, 0}, 0},                              // width 0
        {2, {0, 0}, 0},                              // height 0
        {134, {0, 0}, 0},                            // first row empty
        {134, {0xFF, 0x7F}, 0},                      // first row past the end
        {134, {0xFF, 0xFF, 0xFF, 0xFF}, 0},          // long form, past the end
    };
    for (const Edit& e : edits) {
        std::vector<u8> bad = good;
        memcpy(&bad[e.at], e.bytes.data(), e.bytes.size());
        EncRun r;
        enc_setup(&r, 40, 30, 0);
        EXPECT_EQ(jssf_read(bad, &r), JPEG_ERR_INVALID) << e.at;
        EXPECT_EQ(r.notices, e.rows_delivered);
    }
    // The third row's length made too long: two rows delivered, then refused.
    std::vector<u8> bad = good;
    size_t at = 134;
    for (int row = 0; row < 2; row++) at += 2 + le16(bad, at);
    u32 L = le16(bad, at);
    bad[at] = (u8)(L + 200);
    bad[at + 1] = (u8)((L + 200) >> 8);
    EncRun r;
    enc_setup(&r, 40, 30, 0);
    EXPECT_EQ(jssf_read(bad, &r), JPEG_ERR_INVALID);
    EXPECT_EQ(r.notices, 2);
    std::vector<u32> ref = reference(40, 30, 0, 3, 80);
    for (size_t i = 0; i < 40 * 16; i++) ASSERT_EQ(r.out.pixels[i], ref[i]);
    // A row whose data runs dry: lengths that fit but hold one byte of a
    // five-MCU row's data. Decoding would run past the row: refused.
    std::vector<u8> dry(good.begin(), good.begin() + 134);
    dry.insert(dry.end(), {1, 0, 0xFF});
    EncRun d;
    enc_setup(&d, 40, 30, 0);
    EXPECT_EQ(jssf_read(dry, &d), JPEG_ERR_INVALID);
    EXPECT_EQ(d.notices, 0);
}

// Data left at the end of a row is skipped: the next row is still found.
TEST(Jssf, TrailingRowDataSkipped)
{
    EncRun w;
    enc_setup(&w, 24, 16, 0);
    std::vector<u8> good;
    ASSERT_EQ(jssf_write(&w, 3, 80, &good), 0u);
    u32 L = le16(good, 134);
    std::vector<u8> padded(good.begin(), good.begin() + 134);
    padded.push_back((u8)(L + 5));
    padded.push_back((u8)((L + 5) >> 8));
    padded.insert(padded.end(), good.begin() + 136, good.begin() + 136 + L);
    padded.insert(padded.end(), {0x12, 0x34, 0x56, 0x78, 0x9A});
    padded.insert(padded.end(), good.begin() + 136 + L, good.end());
    EncRun r;
    enc_setup(&r, 24, 16, 0);
    ASSERT_EQ(jssf_read(padded, &r), 0u);
    EXPECT_EQ(r.out.pixels, reference(24, 16, 0, 3, 80));
}

// Through a file: written in buffered mode, read back through the buffered
// reader's maps. A write that fails at any point of the stream makes the
// encode fail with that error; it never reports a complete stream.
TEST(Jssf, FileWritesAndFaults)
{
    ScratchDir dir;
    std::wstring path = dir.file(L"tiles.jssf");
    EncRun w;
    enc_setup(&w, 300, 90, 1);
    JpegImageInfo info{};
    info.width = 300;
    info.height = 90;
    info.components = 3;
    info.quality = 90;
    info.user = &w;
    info.pixel_source = [](void* user, i32 x, i32 y, i32 ww, i32 hh, u32* px, i32 stride) {
        enc_source(&((EncRun*)user)->src, x, y, ww, hh, px, stride);
    };
    auto write = [&](u32 buffer) {
        FileObject* f = nullptr;
        ErrorCode e = file_open(&f, 1, 0, CREATE_ALWAYS, 0, path.c_str());
        if (e) return e;
        if (buffer) file_set_buffered(f, buffer);
        e = jpegenc_encode_tiles(file_stream(f), &info);
        ErrorCode c = file_close(&f);
        return e ? e : c;
    };
    ASSERT_EQ(write(4096), 0u);
    std::vector<u8> bytes;
    {
        FileObject* f = nullptr;
        ASSERT_EQ(file_open(&f, 0, FILE_SHARE_READ, OPEN_EXISTING, 0, path.c_str()), 0u);
        ASSERT_EQ(file_set_buffered(f, 65536), 0u);
        EncRun r;
        enc_setup(&r, 300, 90, 1);
        JpegImageInfo in{};
        in.user = &r;
        in.pixel_sink = enc_sink;
        ASSERT_EQ(jpegdec_decode_raw(file_stream(f), &in, 0), 0u);
        file_close(&f);
        EXPECT_EQ(r.out.pixels, reference(300, 90, 1, 3, 90));
    }
    // Count the writes of a direct-mode encode, then fail each in turn.
    FileOsFault count{};
    count.kind = FILEOS_FAULT_FAIL;
    count.nth_write = 1000000;
    count.error = 29;
    count.path_filter = L"tiles.jssf";
    fileos_fault_arm(&count);
    ASSERT_EQ(write(0), 0u);
    u32 writes = fileos_fault_writes();
    fileos_fault_disarm();
    ASSERT_GT(writes, 10u);
    for (u32 n = 1; n <= writes; n++) {
        FileOsFault fault = count;
        fault.nth_write = n;
        fileos_fault_arm(&fault);
        ErrorCode e = write(0);
        fileos_fault_disarm();
        EXPECT_NE(e, 0u) << "write " << n << " failed unnoticed";
    }
}

} // namespace
