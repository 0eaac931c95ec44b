// Crafted image headers: sizes no reader can take are refused before
// anything is charged or allocated from them; edge sizes (one pixel, rows of
// many pieces, the largest TGA ID, rows ending short) import and preview.
#include "fileio/tests/imgfile_fixture.h"

#include "foundation/memprim.h"

namespace {

// A PNG signature and IHDR of the size (the CRC is not looked at by the
// check) followed by nothing the decoder could use.
std::vector<u8> png_head(u32 width, u32 height)
{
    // The first 16 bytes are the 8-byte signature, the big-endian chunk length 13 and the chunk
    // type, so the width lands at offset 16 and the height at offset 20.
    std::vector<u8> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (u32 v : {width, height}) {
        const u8 be[4] = {(u8)(v >> 24), (u8)(v >> 16), (u8)(v >> 8), (u8)v};
        b.insert(b.end(), be, be + 4);
    }
    // Five bytes complete the 13 of IHDR (8 bits per sample, colour type 6 for RGBA, then
    // compression, filter and interlace at 0); the last four stand in the CRC's place.
    const u8 rest[] = {8, 6, 0, 0, 0, 0, 0, 0, 0};
    b.insert(b.end(), rest, rest + sizeof rest);
    b.resize(64, 0);
    return b;
}

TEST_F(ImageWorld, PngThumbnailCheckRefusesSizesTheDecoderCannotTake)
{
    // The cases hold the side limit from both sides: 1000000 passes and 1000001 is refused, as is
    // a zero in either direction. A pass needs no image data behind the header.
    struct Case {
        u32 width, height;
        ErrorCode code;
    } cases[] = {
        {0xFFFFFFFFu, 0xFFFFFFFFu, IMG_ERR_UNSUPPORTED}, // the area charge would overflow
        {0x80000000u, 1, IMG_ERR_UNSUPPORTED},
        {0, 16, IMG_ERR_UNSUPPORTED},
        {16, 0, IMG_ERR_UNSUPPORTED},
        {1000001, 1, IMG_ERR_UNSUPPORTED},
        {1000000, 1000000, 0},
        {1, 1, 0},
    };
    const std::wstring p = path(L"head.png");
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.width << " x " << k.height);
        const std::vector<u8> b = png_head(k.width, k.height);
        ASSERT_TRUE(imgtest_write_file(p, b.data(), b.size()));
        Thumb t(p, 64);
        EXPECT_EQ(thumbnail_readers[FILE_TYPE_PNG].thumb_check(&t.job, 0), k.code);
        EXPECT_EQ(t.item.stage == THUMB_STAGE_COPIED, k.code == 0);
        if (!k.code) {
            // The total is the file's bytes plus four per pixel: 64 + 4 = 68 for 1 x 1. The casts
            // keep the product in 64 bits, since 1000000 x 1000000 gives 4 * 10^12, which would
            // wrap in 32.
            EXPECT_EQ(t.job.progress.total, (i64)b.size() + 4 * (i64)k.width * k.height);
        }
    }
}

// Builds a 14-byte file header and a 40-byte info header, then filler. A negative height means
// rows stored top-down. The caller picks pixel_bytes freely, so a file can end short: a 24-bit row
// of one pixel takes 3 bytes plus 1 of padding.
std::vector<u8> bmp_head(i32 width, i32 height, u16 bits, u32 compression, size_t pixel_bytes)
{
    std::vector<u8> b(54, 0);
    b[0] = 'B';
    b[1] = 'M';
    mem_wr32(&b[10], 54);
    mem_wr32(&b[14], 40);
    mem_wr32(&b[18], (u32)width);
    mem_wr32(&b[22], (u32)height);
    mem_wr16(&b[26], 1);
    mem_wr16(&b[28], bits);
    mem_wr32(&b[30], compression);
    b.resize(54 + pixel_bytes, 0x5A);
    // Written after the resize, so the size field matches the real length even when the last row
    // is short.
    mem_wr32(&b[2], (u32)b.size());
    return b;
}

std::vector<u8> tga_head(u8 id_length, u16 width, u16 height, size_t pixel_bytes)
{
    std::vector<u8> b(18, 0);
    b[0] = id_length;
    b[2] = 2;
    mem_wr16(&b[12], width);
    mem_wr16(&b[14], height);
    b[16] = 24;
    // The ID lies between the 18-byte header and the pixels, so an ID of 255 with one 24-bit pixel
    // gives 18 + 255 + 3 = 276 bytes.
    b.resize(18 + id_length + pixel_bytes, 0x33);
    return b;
}

TEST_F(ImageWorld, EdgeHeadersImportAndPassTheThumbnailCheckAlike)
{
    struct Case {
        const char* what;
        const wchar_t* name;
        std::vector<u8> bytes;
        // The codes are kept apart because the check can pass a file whose import then runs out of
        // data, as with the BMP row of 2 bytes.
        ErrorCode import_code, check_code;
    } cases[] = {
        {"BMP height -2^31", L"e.bmp", bmp_head(1, INT32_MIN, 24, 0, 4), Error_BmpImageSize, Error_BmpImageSize},
        {"BMP width -1", L"e.bmp", bmp_head(-1, 1, 24, 0, 4), 0, 0},
        {"BMP 1 x 1 top-down", L"e.bmp", bmp_head(1, -1, 24, 0, 4), 0, 0},
        {"BMP 1 x 1, last row without padding", L"e.bmp", bmp_head(1, 1, 24, 0, 3), 0, 0},
        {"BMP 1 x 1, last row short", L"e.bmp", bmp_head(1, 1, 24, 0, 2), STREAM_ERR_EOF, 0},
        {"BMP bit fields, masks cut off", L"e.bmp", bmp_head(1, 1, 32, 3, 0), STREAM_ERR_EOF, Error_BmpHdrSize},
        {"BMP 65535 x 1, 1 bit", L"e.bmp", bmp_head(65535, 1, 1, 0, 8192 + 8), 0, 0},
        {"TGA ID of 255 bytes", L"e.tga", tga_head(255, 1, 1, 3), 0, 0},
        {"TGA ID of 255 bytes, no pixels", L"e.tga", tga_head(255, 1, 1, 0), STREAM_ERR_EOF, 0},
        {"TGA 65535 x 1", L"e.tga", tga_head(0, 65535, 1, 3 * 65535), 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::wstring p = path(k.name);
        ASSERT_TRUE(imgtest_write_file(p, k.bytes.data(), k.bytes.size()));
        Canvas* c = nullptr;
        EXPECT_EQ(import(p, &c), k.import_code);
        if (c) canvas_destroy(&c);
        Thumb t(p, 64);
        const ThumbnailReader& r = thumbnail_readers[t.job.file_type];
        EXPECT_EQ(r.thumb_check(&t.job, 0), k.check_code);
        // What imports also previews.
        if (!k.check_code && !k.import_code) {
            // The read takes its input from the job's copy stream, so it has to follow a
            // successful check on the same job.
            EXPECT_EQ(r.thumb_read_memory(&t.job, 0, t.job.copy_stream), 0u);
            EXPECT_EQ(t.item.stage, THUMB_STAGE_DECODED);
            EXPECT_NE(t.item.result, nullptr);
        }
    }
}

} // namespace
