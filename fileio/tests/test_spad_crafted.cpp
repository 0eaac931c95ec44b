// Scratch pads changed by hand: a layer record placing the tiles where tile
// positions in pixels no longer fit in 32 bits. The thumbnail draws nothing
// of them (or refuses the pad); the reader refuses the pad.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fileio/spad.h"
#include "fileio/tests/nev2_fixture.h"
#include "foundation/memstream.h"
#include "foundation/tests/bytes_fixture.h"
#include "raster/imgbuf.h"

namespace {

struct SpadCrafted : Nev2Fixture {};

TEST_F(SpadCrafted, TilesFarOutside)
{
    const i32 cols = 3, rows = 2;
    std::vector<u64> image((size_t)cols * 32 * rows * 32, 0x4000200010000800ull);
    const std::wstring good = dir.file(L"good.nevspad");
    ASSERT_EQ(spad_create_from_image(image.data(), cols * 32, cols, rows, good.c_str()), 0u);
    const std::vector<u8> base = read_whole_file(good);
    // The layer record follows the header and the two entries.
    const size_t rec = NEV2_HEADER_SIZE + 2 * NEV2_DIR_ENTRY_SIZE;
    ASSERT_EQ(memcmp(&base[rec], "layr", 4), 0);
    struct Case {
        size_t field; // 28 left, 32 top
        i32 value;
    } cases[] = {
        {28, 0x08000000},       {32, 0x08000000}, // 32 times it is 2^32
        {28, -0x08000000},      {32, -0x08000000},
        {28, 0x7FFFFFFF},       {32, 0x7FFFFFFF}, // the row or column after it
        {28, 0x7FFFFFFF - 1},   {28, (i32)0x80000000},
    };
    const std::wstring path = dir.file(L"far.nevspad");
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << (k.field == 28 ? "left " : "top ") << k.value);
        std::vector<u8> b = base;
        memcpy(&b[rec + k.field], &k.value, 4);
        FileJob job;
        file_job_init(&job);
        job.thumb_image = imgbuf_create(96, 64, 4);
        ASSERT_NE(job.thumb_image, nullptr);
        for (i32 y = 0; y < 64; y++)
            for (i32 x = 0; x < 96; x++) reinterpret_cast<u32*>(job.thumb_image->rows[y])[x] = 0x12345678u;
        SectorMemoryStream* ms = memstream_of(b, 65536);
        const ErrorCode e = spad_thumb_read(&job, 0, memstream_stream(ms));
        memstream_destroy(&ms);
        EXPECT_TRUE(e == 0 || e == Error_FioBroken) << std::hex << e;
        u32 drawn = 0;
        for (i32 y = 0; y < 64; y++)
            for (i32 x = 0; x < 96; x++) drawn += reinterpret_cast<u32*>(job.thumb_image->rows[y])[x] != 0x12345678u;
        EXPECT_EQ(drawn, 0u) << "tiles far outside the pad drew into it";
        // The pad itself is refused: its tiles lie outside any canvas.
        write_whole_file(path, b);
        CanvasCreateParams p = {};
        p.format.background_mode = 1;
        p.format.width = 96;
        p.format.height = 64;
        p.format.resolution = NEV2_RESOLUTION_DEFAULT;
        job.canvas = canvas_create(&p, CANVAS_CREATE_TEMPORARY | CANVAS_CREATE_UNLISTED);
        ASSERT_NE(job.canvas, nullptr);
        EXPECT_EQ(spad_read(&job, path.c_str()), Error_LayerPlace);
        EXPECT_EQ(job.canvas->layers.first, nullptr);
        canvas_destroy(&job.canvas);
        file_job_release(&job);
    }
}

// A pad made from an image stores its tiles uncoded, each behind its 2-byte
// marker: the thumbnail reads them wherever they fall in the row's bytes.
TEST_F(SpadCrafted, UncodedTilesThumbnail)
{
    const i32 cols = 3, rows = 2, w = cols * 32, h = rows * 32;
    std::vector<u64> image((size_t)w * h);
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) {
            const u64 a = 0x4000, c = (u64)((x * 37 + y * 91) % 0x4000);
            image[(size_t)y * w + x] = a << 48 | c << 32 | (c / 2) << 16 | c / 3;
        }
    const std::wstring path = dir.file(L"raw.nevspad");
    ASSERT_EQ(spad_create_from_image(image.data(), w, cols, rows, path.c_str()), 0u);
    const std::vector<u8> bytes = read_whole_file(path);
    FileJob job;
    file_job_init(&job);
    job.thumb_image = imgbuf_create(w, h, 4);
    ASSERT_NE(job.thumb_image, nullptr);
    SectorMemoryStream* ms = memstream_of(bytes, 65536);
    ASSERT_EQ(spad_thumb_read(&job, 0, memstream_stream(ms)), 0u);
    memstream_destroy(&ms);
    u32 off = 0;
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) {
            const u64 p = image[(size_t)y * w + x];
            // Opaque: each 14-bit channel to 8 bits, rounded.
            auto to8 = [](u64 v) { return (u32)(((v & 0xFFFF) * 255 + 8160) >> 14); };
            const u32 want = 0xFF000000u | to8(p >> 32) << 16 | to8(p >> 16) << 8 | to8(p);
            off += reinterpret_cast<const u32*>(job.thumb_image->rows[y])[x] != want;
        }
    EXPECT_EQ(off, 0u);
    file_job_release(&job);
}

} // namespace
