// Material load edges: in a 32-bit bristle only pixels whose four bytes are
// all 0 are hairs ((0, 0, 0, 1) is not); a shape without any variant fails
// with "not found" and its report names the shape's ".ini" file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brush/asset.h"
#include "fileio/material.h"
#include "fileio/tests/bmp_fixture.h"
#include "foundation/afio.h"
#include "foundation/file.h"
#include "foundation/mem.h"
#include "foundation/tests/file_fixture.h"

namespace {

std::vector<std::wstring> g_paths;
std::vector<u32> g_codes;
void on_report(u32, u32 code, const wchar_t* path)
{
    g_codes.push_back(code);
    g_paths.emplace_back(path ? path : L"");
}

struct MaterialEdges : ::testing::Test {
    ScratchDir dir;
    AssetItem item = {};
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(afio_init(), 0);
        g_paths.clear();
        g_codes.clear();
        material_error_report = on_report;
        wcscpy(item.path, dir.file(L"m").c_str());
    }
    void TearDown() override
    {
        material_error_report = nullptr;
        material_free(item.data);
    }
};

TEST_F(MaterialEdges, ThirtyTwoBitBristleHairsHaveAllFourBytesZero)
{
    // Row 0: (0, 0, 0, 0) at x 3, (0, 0, 0, 1) at x 4; 32-bit without alpha header.
    std::vector<u8> b = test_bitmap(63, 63, 32, [](i32 x, i32 y) {
        if (y == 0 && x == 3) return 0u;
        if (y == 0 && x == 4) return 0x01000000u;
        return 0xFFFFFFFFu;
    });
    // The plain 40-byte header form (BGRX): drop the masks, keep the rows.
    mem_wr32(&b[14], 40);
    mem_wr32(&b[30], 0);
    b.erase(b.begin() + 54, b.begin() + 122);
    mem_wr32(&b[10], 54);
    mem_wr32(&b[2], (u32)b.size());
    ASSERT_EQ(file_write_all(b.data(), (u32)b.size(), 0, CREATE_ALWAYS, 0, dir.file(L"m.bmp").c_str()), 0u);
    ASSERT_EQ(bristle_load(&item), 0u);
    const auto* md = (const MaterialData*)item.data;
    ASSERT_EQ(md->point_count, 1u);
    EXPECT_DOUBLE_EQ(md->points[0][0], (3 - 31) * 0.03125 * 1.2 * 1.2);
    EXPECT_DOUBLE_EQ(md->points[0][1], (0 - 31) * 0.03125 * 1.2 * 1.2);
}

TEST_F(MaterialEdges, ShapeWithoutVariantsNamesItsIniFile)
{
    EXPECT_EQ(scatter_image_load(&item, 1), (u32)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(item.data, nullptr);
    ASSERT_EQ(g_codes.size(), 1u);
    EXPECT_EQ(g_codes[0], (u32)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(g_paths[0], dir.file(L"m.ini"));
}

} // namespace
