// Material bitmaps made by ImageMagick load (a grey texture with the values
// ImageMagick reads, a colour-palette texture as its indices, a 24-bit
// bristle's three hair points, an 8-bit and a 32-bit alpha shape); then our
// grey export and bristle file are left in the folder, with the pixels and
// points they must hold, for ImageMagick to read back (material_check.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "brush/asset.h"
#include "document/layertiles.h"
#include "fileio/material.h"
#include "fileio/tests/clipfix.h"
#include "foundation/afio.h"
#include "foundation/tests/file_fixture.h"
#include "foundation/tests/test_dirs.h"
#include "raster/imgbuf.h"

namespace {

// A file of the folder the native steps fill and read back.
std::wstring in_dir(const wchar_t* name)
{
    return test_build_wpath((std::wstring(L"fileio/materials/") + name).c_str());
}

struct Item {
    AssetItem it = {};
    explicit Item(const wchar_t* base) { wcscpy(it.path, in_dir(base).c_str()); }
    ~Item() { material_free(it.data); }
    const MaterialData* md() const { return (const MaterialData*)it.data; }
};

struct MaterialInterchange : ::testing::Test {
    void SetUp() override
    {
        clipfix_start(1);
        ASSERT_EQ(afio_init(), 0);
        material_error_report = nullptr;
    }
    void TearDown() override { clipfix_stop(); }
};

TEST_F(MaterialInterchange, BitmapsMadeByImageMagickLoad)
{
    Item grey(L"tex_grey");
    ASSERT_EQ(paper_texture_load(&grey.it, 0), 0u);
    const ImageBuffer* t = grey.md()->texture;
    ASSERT_EQ(t->width, 256);
    ASSERT_EQ(t->height, 30);
    const std::vector<u8> raw = read_whole_file(in_dir(L"tex_grey.raw"));
    ASSERT_EQ(raw.size(), 256u * 30);
    for (i32 y = 0; y < 30; y++)
        for (i32 x = 0; x < 256; x++) ASSERT_EQ(imgbuf_row(t, y)[x], raw[(size_t)y * 256 + x]) << x << "," << y;

    Item pal(L"tex_pal");
    ASSERT_EQ(brush_texture_load(&pal.it, 0), 0u);
    EXPECT_EQ(pal.md()->texture->width, 67);
    EXPECT_LT(pal.md()->texture_max, 200u);

    Item hair(L"hair");
    ASSERT_EQ(bristle_load(&hair.it), 0u);
    ASSERT_EQ(hair.md()->point_count, 3u);
    const double k = 0.03125 * 1.2 * 1.2;
    // File order: the bottom row first.
    const double want[3][2] = {{(5 - 31) * k, (60 - 31) * k}, {0, 0}, {(62 - 31) * k, (0 - 31) * k}};
    for (u32 i = 0; i < 3; i++) {
        EXPECT_DOUBLE_EQ(hair.md()->points[i][0], want[i][0]) << i;
        EXPECT_DOUBLE_EQ(hair.md()->points[i][1], want[i][1]) << i;
    }

    Item s8(L"shape8");
    ASSERT_EQ(scatter_image_load(&s8.it, 0), 0u);
    ASSERT_NE(s8.md()->shapes[0], nullptr);
    EXPECT_EQ(s8.md()->shapes[0]->bits, 8);
    EXPECT_EQ(s8.it.shape_bits, 8u);
    EXPECT_EQ(s8.md()->shapes[0]->levels[0]->pixel_bytes, 2);

    Item s32(L"shape32");
    ASSERT_EQ(scatter_image_load(&s32.it, 0), 0u);
    const ScatterImage* s = s32.md()->shapes[0];
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->bits, 32);
    EXPECT_EQ(s->width, 50);
    EXPECT_EQ(s->height, 40);
    ASSERT_EQ(s->levels[0]->pixel_bytes, 8);
    const u64 inside = imgbuf_row_as<u64>(s->levels[0], 10)[10], outside = imgbuf_row_as<u64>(s->levels[0], 35)[45];
    EXPECT_EQ(outside, 0u);
    const u32 a = (u32)(inside >> 48), r = (u32)(inside >> 32) & 0xFFFF;
    EXPECT_NEAR(a, 0x80 * 16384.0 / 255, 64);
    EXPECT_EQ(r, a); // premultiplied full red
    EXPECT_EQ(inside & 0xFFFFFFFFull, 0u);
}

TEST_F(MaterialInterchange, OurFilesForImageMagick)
{
    HistCanvas hc(75, 33);
    ASSERT_EQ(layer_fill_rect(hc.layer, 0, 0, 20, 10, 0x4000000000000000ull), 0);
    ASSERT_EQ(layer_fill_rect(hc.layer, 50, 20, 75, 33, 0x4000100020003000ull), 0);
    ASSERT_EQ(material_grey_write(hc.c, in_dir(L"ours_grey.bmp").c_str(), false), 0);
    // The values the file must hold: our own reading of it, every byte.
    const std::vector<u8> b = read_whole_file(in_dir(L"ours_grey.bmp"));
    ASSERT_GT(b.size(), 1078u);
    std::vector<u8> raw;
    const u32 stride = (75 + 3) & ~3u;
    for (i32 y = 0; y < 33; y++) {
        const size_t at = 1078 + (size_t)stride * (u32)(32 - y);
        raw.insert(raw.end(), b.begin() + (long)at, b.begin() + (long)at + 75);
    }
    EXPECT_EQ(raw[0], 0);
    EXPECT_EQ(raw[40], 255);
    FILE* f = _wfopen(in_dir(L"ours_grey.raw").c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fwrite(raw.data(), 1, raw.size(), f);
    fclose(f);

    const i32 points[][2] = {{0, 0}, {31, 31}, {62, 62}, {7, 50}};
    ASSERT_EQ(bristle_file_write(in_dir(L"ours_bristle").c_str(), points, 4), 0);
    f = _wfopen(in_dir(L"ours_bristle.txt").c_str(), L"w");
    ASSERT_NE(f, nullptr);
    for (const auto& p : points) fprintf(f, "%d %d\n", p[0], p[1]);
    fclose(f);
}

} // namespace
