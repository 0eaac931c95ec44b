// The JPEG size the save dialog shows: the composite coded with the chosen
// quality and sampling is the file the writer then writes, byte for byte; its
// reconstructed blocks are what a decoder shows of that file; a part codes
// the same pixels as the whole; a newer request stops a running encode; the
// bytes do not depend on the worker count.
#include "fileio/tests/imgfile_fixture.h"

#include "fileio/exportcomp.h"

namespace {

struct Decoded {
    i32 w = 0, h = 0;
    std::vector<u32> px;
    std::vector<u8> written; // 1 where a block wrote the pixel
};

void decoded_into(void* user, i32 x, i32 y, i32 w, i32 h, const u32* px, i32 stride)
{
    auto* d = static_cast<Decoded*>(user);
    if (!px) return; // a band is complete
    for (i32 r = y; r < y + h && r < d->h; r++)
        for (i32 c = x; c < x + w && c < d->w; c++) {
            d->px[(size_t)r * d->w + c] = px[(size_t)(r - y) * stride + (c - x)] & 0xFFFFFFu;
            d->written[(size_t)r * d->w + c] = 1;
        }
}

Decoded picture(i32 w, i32 h) { return {w, h, std::vector<u32>((size_t)w * h), std::vector<u8>((size_t)w * h)}; }

std::vector<u8> stream_bytes(SectorMemoryStream* ms)
{
    u64 size = 0;
    EXPECT_EQ(memstream_get_size(ms, &size), 0u);
    std::vector<u8> v((size_t)size);
    EXPECT_EQ(memstream_seek(ms, 0, STREAM_ORIGIN_SET), 0u);
    if (size) {
        EXPECT_EQ(memstream_read(ms, v.data(), (u32)size), 0u);
    }
    return v;
}

struct JpegSize : ImageWorld {
    Canvas* c = nullptr;
    FileJob job;
    void SetUp() override
    {
        ImageWorld::SetUp();
        file_job_init(&job);
    }
    void TearDown() override
    {
        job.canvas = nullptr;
        file_job_release(&job);
        if (c) canvas_destroy(&c);
        ImageWorld::TearDown();
    }
    // The job of a JPEG export of a canvas of the pattern, its composite made.
    void prepare(i32 w, i32 h, u8 grey = 0)
    {
        c = make_canvas(imgtest_pattern(w, h, false, grey != 0), 1, grey);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(file_job_set_path(&job, path(L"out.jpg").c_str()), 0u);
        job.canvas = c;
        ASSERT_EQ(export_composite_prepare(&job, false), 0u);
    }
    SectorMemoryStream* encode(u8 quality, u8 ch, u8 cv, Decoded* shown = nullptr, const Rect* area = nullptr,
                               ErrorCode* error = nullptr)
    {
        JpegCompositeOptions o = {};
        o.quality = quality;
        o.chroma_h = ch;
        o.chroma_v = cv;
        o.area = area;
        if (shown) o.decoded = decoded_into, o.user = shown;
        SectorMemoryStream* out = nullptr;
        const ErrorCode e = jpeg_encode_composite(&job, &o, &out);
        if (error) {
            *error = e;
        } else {
            EXPECT_EQ(e, 0u);
        }
        return out;
    }
};

// What the dialog shows as the file size is the size of the file the save
// then writes from the same stream, for two qualities whose sizes differ;
// the blocks it shows are the decoder's picture of that file.
TEST_F(JpegSize, SizeOfEachQualityIsTheWrittenFile)
{
    prepare(300, 200);
    EXPECT_EQ(jpeg_raw_size(&job), 300u * 200u * 3u);
    struct Case {
        u8 quality, ch, cv;
    } cases[] = {{20, 0, 0}, {95, 0, 0}, {60, 1, 1}};
    std::vector<size_t> sizes;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "quality " << (int)k.quality << " sampling " << (int)k.ch << (int)k.cv);
        Decoded shown = picture(300, 200);
        SectorMemoryStream* ms = encode(k.quality, k.ch, k.cv, &shown);
        ASSERT_NE(ms, nullptr);
        const std::vector<u8> coded = stream_bytes(ms);
        sizes.push_back(coded.size());
        // The save's writer takes the dialog's stream as it is.
        memstream_destroy(&job.chunk_stream);
        job.chunk_stream = ms;
        const std::wstring file = path(L"out.jpg");
        ASSERT_EQ(image_file_write(&job, file.c_str()), 0u);
        if (job.file) {
            ASSERT_EQ(file_close(&job.file), 0u);
        }
        const std::vector<u8> on_disk = imgtest_read_file(file);
        EXPECT_EQ(on_disk.size(), coded.size());
        EXPECT_TRUE(on_disk == coded);

        Decoded want = picture(300, 200);
        JpegImageInfo info = {};
        info.user = &want;
        JpegCodec* codec = nullptr;
        ASSERT_EQ(jpegdec_open(&codec, &info, 0, file.c_str()), 0u);
        EXPECT_EQ(info.width, 300);
        EXPECT_EQ(info.height, 200);
        ASSERT_EQ(jpegdec_decode(codec, decoded_into), 0u);
        jpegdec_close(&codec);
        blob_release(&info.icc_profile);
        size_t differ = 0;
        for (size_t i = 0; i < want.px.size(); i++) differ += shown.px[i] != want.px[i] || !shown.written[i];
        EXPECT_EQ(differ, 0u) << "pixels the preview shows unlike the decoded file";
    }
    EXPECT_LT(sizes[0], sizes[1]) << "quality 20 codes smaller than 95";
    EXPECT_NE(sizes[2], sizes[1]);
}

// The live preview codes only the visible part: inside it the pixels are
// those of the whole encode, and no file is made.
TEST_F(JpegSize, APartCodesThePixelsOfTheWhole)
{
    prepare(200, 150);
    for (u8 halve : {0, 1}) {
        SCOPED_TRACE(halve ? "chroma halved" : "full chroma");
        Decoded whole = picture(200, 150), part = picture(200, 150);
        SectorMemoryStream* ms = encode(50, halve, halve, &whole);
        ASSERT_NE(ms, nullptr);
        memstream_destroy(&ms);
        const Rect area = {37, 21, 133, 90};
        ErrorCode e = 1;
        EXPECT_EQ(encode(50, halve, halve, &part, &area, &e), nullptr) << "a part writes no file";
        EXPECT_EQ(e, 0u);
        size_t differ = 0, outside = 0;
        for (i32 y = 0; y < 150; y++)
            for (i32 x = 0; x < 200; x++) {
                const size_t i = (size_t)y * 200 + x;
                const bool in = x >= area.left && x < area.right && y >= area.top && y < area.bottom;
                if (in) differ += !part.written[i] || part.px[i] != whole.px[i];
                // Blocks are whole: only a band's width of rows around the part.
                else outside += part.written[i] && (y < area.top - 64 || y >= area.bottom + 64);
            }
        EXPECT_EQ(differ, 0u);
        EXPECT_EQ(outside, 0u) << "rows far from the part were coded";
    }
}

// A newer request (the progress callback says no) stops the encode: no
// stream, the cancel code; the next request codes in full again.
TEST_F(JpegSize, ANewerRequestStopsTheEncode)
{
    prepare(256, 512);
    struct Stop {
        u32 calls = 0;
        u64 amount = 0;
        u32 stop_at;
    } stop;
    for (u32 at : {1u, 3u}) {
        stop = {};
        stop.stop_at = at;
        JpegCompositeOptions o = {};
        o.quality = 80;
        o.go_on = [](void* user, u32 amount) {
            auto* s = static_cast<Stop*>(user);
            s->amount += amount;
            return ++s->calls < s->stop_at;
        };
        o.user = &stop;
        SectorMemoryStream* out = reinterpret_cast<SectorMemoryStream*>(&stop);
        EXPECT_EQ(jpeg_encode_composite(&job, &o, &out), ERR_CANCELLED);
        EXPECT_EQ(out, nullptr);
        EXPECT_GE(stop.calls, at);
        EXPECT_LT(stop.amount, 256u * 512u * 3u);
    }
    // Counting to the end: the amounts add up to the samples coded.
    stop = {};
    stop.stop_at = 0xFFFFFFFFu;
    JpegCompositeOptions o = {};
    o.quality = 80;
    o.go_on = [](void* user, u32 amount) {
        static_cast<Stop*>(user)->amount += amount;
        return true;
    };
    o.user = &stop;
    SectorMemoryStream* out = nullptr;
    ASSERT_EQ(jpeg_encode_composite(&job, &o, &out), 0u);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(stop.amount, 256u * 512u * 3u);
    memstream_destroy(&out);
}

// The same file for 1, 2, 3 and 8 workers, colour and grey.
TEST_F(JpegSize, SameBytesForAnyWorkerCount)
{
    for (u8 grey : {0, 1}) {
        SCOPED_TRACE(grey ? "grey" : "colour");
        std::vector<u8> first;
        for (i32 n : {1, 2, 3, 8}) {
            SCOPED_TRACE(n);
            job.canvas = nullptr;
            file_job_release(&job);
            file_job_init(&job);
            if (c) canvas_destroy(&c);
            start(n);
            prepare(333, 170, grey);
            SectorMemoryStream* ms = encode(75, 1, 0);
            ASSERT_NE(ms, nullptr);
            const std::vector<u8> bytes = stream_bytes(ms);
            memstream_destroy(&ms);
            if (first.empty()) {
                first = bytes;
            } else {
                EXPECT_TRUE(bytes == first);
            }
        }
    }
}

} // namespace
