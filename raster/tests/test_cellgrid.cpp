/*
 * Checks a 32-bit image stored in separately allocated cells: its geometry, the release of its
 * cells, and rectangle copies in and out. Fixture allocates the cells before its first put,
 * because a put skips a missing cell, and keeps the same pixels in a flat model image. A test that
 * changes the grid makes the same change to the model by hand, then reads the grid back and
 * compares. Reads outside the image are expected to repeat the nearest edge pixel, which the model
 * imitates by clamping coordinates.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/mem.h"
#include "raster/cellgrid.h"

namespace {

// A grid with every cell allocated and a plain model image beside it.
struct Fixture {
    // Owned by the fixture. The cells are released through mem_free_cb, so a test that replaces
    // one must use the same allocator or leave the slot null.
    CellGrid* g;
    std::vector<u32> model;
    Fixture(i32 w, i32 h, i32 cw, i32 ch) : g(cellgrid_create_with_free(w, h, cw, ch, mem_free_cb)), model((size_t)w * h)
    {
        // Edge cells get full storage as well: a 37 x 21 image in 16 x 8 cells takes 3 x 3 cells,
        // room for 48 x 24 pixels.
        for (i32 cy = 0; cy < g->cells_y; cy++)
            for (i32 cx = 0; cx < g->cells_x; cx++)
                cellgrid_cell(g, cx, cy) = (u32*)mem_alloc_zero((size_t)cw * ch * 4);
        // Multiplying by an odd constant modulo 2^32 gives each index a different value, so a
        // pixel copied from the wrong place shows up.
        for (size_t i = 0; i < model.size(); i++) model[i] = (u32)(i * 2654435761u);
        cellgrid_put_rect32(g, 0, 0, w, h, model.data(), w);
    }
    ~Fixture() { cellgrid_destroy(&g); }
    // Clamps each axis on its own, so a point beyond a corner reads the corner pixel and a point
    // beyond one side keeps its other coordinate.
    u32 at(i32 x, i32 y) const
    {
        x = x < 0 ? 0 : x >= g->width ? g->width - 1 : x;
        y = y < 0 ? 0 : y >= g->height ? g->height - 1 : y;
        return model[(size_t)y * g->width + x];
    }
};

// A global because the release callback receives nothing but the cell pointer. Set it to 0 before
// the destroy that is to be counted.
int g_released;
void count_release(void* cell)
{
    g_released++;
    mem_free(cell);
}

} // namespace

TEST(CellGrid, CreateGeometry)
{
    CellGrid* g = cellgrid_create(1000, 600, 256, 256);
    ASSERT_NE(g, nullptr);
    // Cell counts round up: 1000 / 256 is 3.9 and gives 4, 600 / 256 is 2.3 and gives 3. Below,
    // 1024 / 256 is exact and adds no spare column.
    EXPECT_EQ(g->cells_x, 4);
    EXPECT_EQ(g->cells_y, 3);
    EXPECT_EQ(g->cell_w_log, 8);
    EXPECT_EQ(g->cell_h_mask, 255);
    EXPECT_EQ(g->neg_cell_w, -256);
    EXPECT_EQ(g->release, nullptr);
    for (i32 cy = 0; cy < 3; cy++)
        for (i32 cx = 0; cx < 4; cx++) EXPECT_EQ(cellgrid_cell(g, cx, cy), nullptr);
    cellgrid_destroy(&g);
    EXPECT_EQ(g, nullptr);
    // The first destroy cleared the pointer, so a second call on it must do nothing, as must a
    // null address.
    cellgrid_destroy(&g);
    cellgrid_destroy(nullptr);

    g = cellgrid_create(1024, 1, 256, 32);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->cells_x, 4);
    EXPECT_EQ(g->cells_y, 1);
    cellgrid_destroy(&g);

    EXPECT_EQ(cellgrid_create(100, 100, 48, 64), nullptr); // not a power of two
    EXPECT_EQ(cellgrid_create(0, 100, 64, 64), nullptr);
    EXPECT_EQ(cellgrid_create(100, 100, 64, 0), nullptr);
}

TEST(CellGrid, DestroyReleasesEveryCellOnce)
{
    CellGrid* g = cellgrid_create_with_free(70, 40, 16, 16, count_release);
    ASSERT_NE(g, nullptr);
    // Filling every other column leaves null slots between the cells, for which the callback must
    // not run.
    for (i32 cy = 0; cy < g->cells_y; cy++)
        for (i32 cx = 0; cx < g->cells_x; cx += 2) cellgrid_cell(g, cx, cy) = (u32*)mem_alloc(16 * 16 * 4);
    g_released = 0;
    cellgrid_destroy(&g);
    EXPECT_EQ(g_released, 3 * 3); // columns 0, 2, 4 of 5, rows 0..2
}

TEST(CellGrid, GetExtendsTheEdges)
{
    // Neither side is a multiple of its cell size, so the last cells hold unused zero pixels. A
    // read at x 37 must give column 36 and not that storage.
    Fixture f(37, 21, 16, 8);
    // (-2, -2, 4, 4): the image's top-left 2 x 2 in the lower right quarter,
    // everything else the nearest image pixel.
    u32 d[16];
    cellgrid_get_rect32(f.g, -2, -2, 4, 4, d, 4);
    for (i32 j = 0; j < 4; j++)
        for (i32 i = 0; i < 4; i++) EXPECT_EQ(d[j * 4 + i], f.at(i - 2, j - 2)) << i << "," << j;
    EXPECT_EQ(d[0], f.at(0, 0));
    EXPECT_EQ(d[15], f.at(1, 1));

    // A table of rectangles: inside across cells, partly outside on each side,
    // wholly outside on each side and at the corners, larger than the image.
    struct R {
        i32 x, y, w, h;
    } rects[] = {
        {3, 2, 30, 15},  {14, 6, 5, 5},    {-5, 4, 12, 3},   {30, -3, 10, 9}, {20, 15, 6, 12},
        {50, 3, 6, 4},   {-20, 5, 4, 6},   {10, -30, 5, 7},  {8, 40, 3, 2},   {-9, -9, 3, 3},
        {60, 60, 4, 4},  {-4, -3, 45, 30}, {36, 20, 1, 1},   {0, 0, 37, 21},  {-100, 10, 300, 1},
    };
    for (const R& r : rects) {
        SCOPED_TRACE(::testing::Message() << r.x << "," << r.y << " " << r.w << "x" << r.h);
        // Three spare elements per row keep the marker, which shows any write past the rectangle's
        // width.
        const i32 stride = r.w + 3;
        std::vector<u32> dst((size_t)stride * r.h, 0xDEADBEEF);
        cellgrid_get_rect32(f.g, r.x, r.y, r.w, r.h, dst.data(), stride);
        int bad = 0;
        for (i32 j = 0; j < r.h; j++) {
            // Counts every mismatch but reports only the first four of each rectangle.
            for (i32 i = 0; i < r.w; i++)
                if (dst[(size_t)j * stride + i] != f.at(r.x + i, r.y + j) && bad++ < 4)
                    ADD_FAILURE() << "dst " << i << "," << j;
            for (i32 i = r.w; i < stride; i++) EXPECT_EQ(dst[(size_t)j * stride + i], 0xDEADBEEFu);
        }
    }
}

TEST(CellGrid, PutClipsAndSkipsMissingCells)
{
    Fixture f(40, 20, 16, 16);
    // A source larger than the image around it: only the inside lands.
    const i32 sw = 50, sh = 30;
    std::vector<u32> src((size_t)sw * sh);
    for (size_t i = 0; i < src.size(); i++) src[i] = 0x10000u + (u32)i;
    // Image pixel (x, y) takes source pixel (x + 4, y + 6), so (0, 0) receives src[6 * 50 + 4],
    // element 304.
    cellgrid_put_rect32(f.g, -4, -6, sw, sh, src.data(), sw);
    for (i32 y = 0; y < 20; y++)
        for (i32 x = 0; x < 40; x++) f.model[(size_t)y * 40 + x] = src[(size_t)(y + 6) * sw + x + 4];
    // Wholly outside: nothing.
    cellgrid_put_rect32(f.g, 40, 0, 5, 5, src.data(), sw);
    // Rows -5 to -1 end just above the image, as column 40 above starts just past its right edge.
    cellgrid_put_rect32(f.g, 0, -5, 5, 5, src.data(), sw);
    // A missing cell is skipped by puts and reads as 0.
    mem_free(cellgrid_cell(f.g, 1, 1));
    cellgrid_cell(f.g, 1, 1) = nullptr;
    // Covers columns 10 to 29 and rows 12 to 17, so it touches four cells, one of them the missing
    // one.
    cellgrid_put_rect32(f.g, 10, 12, 20, 6, src.data(), sw);
    for (i32 y = 12; y < 18; y++)
        for (i32 x = 10; x < 30; x++) f.model[(size_t)y * 40 + x] = src[(size_t)(y - 12) * sw + x - 10];
    // Must follow the model's copy of the put: the missing cell reads 0 even where the put covered
    // it, at columns 16 to 29 of rows 16 and 17.
    for (i32 y = 16; y < 20; y++)
        for (i32 x = 16; x < 32; x++) f.model[(size_t)y * 40 + x] = 0;
    std::vector<u32> all(40 * 20);
    cellgrid_get_rect32(f.g, 0, 0, 40, 20, all.data(), 40);
    for (i32 y = 0; y < 20; y++)
        for (i32 x = 0; x < 40; x++) ASSERT_EQ(all[(size_t)y * 40 + x], f.model[(size_t)y * 40 + x]) << x << "," << y;
}
