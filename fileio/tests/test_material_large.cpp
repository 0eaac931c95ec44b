// Material bitmaps at the size limit: a 5000 x 5000 grey texture loads with
// every pixel where the file has it (its rows are far above the memory
// pools' largest block), one pixel more in either side is refused, and a
// 5000 x 5000 32-bit shape loads with its levels.
#include <gtest/gtest.h>

#include <vector>

#include "brush/asset.h"
#include "fileio/material.h"
#include "fileio/tests/bmp_fixture.h"
#include "foundation/afio.h"
#include "foundation/file.h"
#include "foundation/mem.h"
#include "foundation/tests/file_fixture.h"
#include "raster/imgbuf.h"

namespace {

// Pixel (x, y) from the top holds (x + 3 y) & 255 in every byte.
std::vector<u8> bitmap(i32 w, i32 h, u32 bits)
{
    return test_bitmap(w, h, bits, [](i32 x, i32 y) { return (u32)(u8)(x + 3 * y) * 0x01010101u; });
}

struct MaterialLarge : ::testing::Test {
    ScratchDir dir;
    AssetItem item = {};
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(afio_init(), 0);
        material_error_report = nullptr;
        wcscpy(item.path, dir.file(L"m").c_str());
    }
    void TearDown() override { material_free(item.data); }
    void put(const std::vector<u8>& b)
    {
        ASSERT_EQ(file_write_all(b.data(), (u32)b.size(), 0, CREATE_ALWAYS, 0, dir.file(L"m.bmp").c_str()), 0u);
    }
    void drop()
    {
        material_free(item.data);
        item.data = nullptr;
        item.load_error = 0;
    }
};

TEST_F(MaterialLarge, TextureAtTheLimitLoadsAndOneMoreIsRefused)
{
    put(bitmap(5000, 5000, 8));
    ASSERT_EQ(texture_load(&item, 1, Errdsc_LoadAssetLpap), 0u);
    const ImageBuffer* t = ((const MaterialData*)item.data)->texture;
    ASSERT_EQ(t->width, 5000);
    ASSERT_EQ(t->height, 5000);
    for (i32 y : {0, 1, 2047, 4999})
        for (i32 x : {0, 1, 2048, 4999}) ASSERT_EQ(imgbuf_row(t, y)[x], (u8)(x + 3 * y)) << x << "," << y;
    drop();
    for (auto [w, h] : {std::pair{5001, 10}, std::pair{10, 5001}}) {
        put(bitmap(w, h, 8));
        EXPECT_EQ(texture_load(&item, 1, Errdsc_LoadAssetLpap), Error_TextureSize) << w << "x" << h;
        EXPECT_EQ(item.data, nullptr);
        drop();
    }
}

TEST_F(MaterialLarge, ShapeAtTheLimitLoadsWithItsLevels)
{
    put(bitmap(5000, 5000, 32));
    ASSERT_EQ(scatter_image_load(&item, 1), 0u);
    const ScatterImage* s = ((const MaterialData*)item.data)->shapes[0];
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->bits, 32);
    ASSERT_EQ(s->levels[0]->width, 5000);
    for (u32 i = 1; i < SCATTER_IMAGE_LEVELS; i++) {
        ASSERT_NE(s->levels[i], nullptr);
        EXPECT_EQ(s->levels[i]->width, scatter_level_side(5000, i));
    }
}

} // namespace
