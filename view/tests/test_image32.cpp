// Block images: block and strip layout by size, copies, fill, pixel reads,
// and the last release giving every block back to the allocator.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/mem.h"
#include "view/image32.h"

namespace {

// Checks block images through both their public calls and their internal block tables. Pixels sit
// in 256 by 256 blocks reached through cell_rows, and beside them each image keeps a strips image
// four blocks high. SetUp starts the allocator before each test, since images take their blocks
// from it. The tests then create, write and copy images, read them back by pixel, block or
// rectangle, and release them. One test compares the allocator's free counts before and after.
struct Image32Test : ::testing::Test {
    void SetUp() override { ASSERT_EQ(mem_init(), 0); }
};

// Free blocks of the allocator's 256 KB and 1 KB classes (thread caches
// flushed first, so a freed block is counted where it belongs).
struct FreeCounts {
    u64 big, small;
    static FreeCounts now()
    {
        mem_pools_trim();
        return {mem_da_free_count(mem_da_for_size(256u << 10)), mem_da_free_count(mem_da_for_size(1024))};
    }
};

TEST_F(Image32Test, BlocksAndStripsBySize)
{
    // The strips are as many blocks long as the longer side needs: 600x300 takes 3 by 2 pixel
    // blocks, so 3 strip blocks, and 1x1000 takes 1 by 4, so 4.
    struct {
        i32 w, h;
        i32 bx, by, strip_blocks;
    } cases[] = {
        {1, 1, 1, 1, 1}, {256, 256, 1, 1, 1}, {257, 1, 2, 1, 2}, {600, 300, 3, 2, 3}, {300, 600, 2, 3, 3},
        {1, 1000, 1, 4, 4},
    };
    for (auto& c : cases) {
        Image32* im = image32_create(c.w, c.h, nullptr, 0x11223344);
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(im->refs, 1);
        EXPECT_EQ(im->pixels->cells_x, c.bx) << c.w << "x" << c.h;
        EXPECT_EQ(im->pixels->cells_y, c.by);
        EXPECT_EQ(im->strips->cells_x, c.strip_blocks);
        EXPECT_EQ(im->strips->cells_y, 4);
        EXPECT_EQ(im->strips->width, c.strip_blocks * 256);
        for (i32 y = 0; y < c.by; y++)
            for (i32 x = 0; x < c.bx; x++) {
                const u32* b = im->pixels->cell_rows[y][x];
                ASSERT_NE(b, nullptr);
                // 256 x 256 pixels of 4 bytes make 256 KB; a strip block is one row of 256 pixels,
                // 1024 bytes.
                EXPECT_EQ(mem_block_size(b), 256u << 10);
                // A step of 4097 goes 16 rows down and one column right, so 16 samples cover the
                // block diagonally.
                for (i32 i = 0; i < 65536; i += 4097) ASSERT_EQ(b[i], 0x11223344u);
            }
        for (i32 y = 0; y < 4; y++)
            for (i32 x = 0; x < c.strip_blocks; x++) {
                const u32* s = im->strips->cell_rows[y][x];
                ASSERT_NE(s, nullptr);
                EXPECT_EQ(mem_block_size(s), 1024u);
                EXPECT_EQ(s[0], 0x11223344u);
                EXPECT_EQ(s[255], 0x11223344u);
            }
        image32_release(&im);
        EXPECT_EQ(im, nullptr);
    }
}

TEST_F(Image32Test, CopyTakesSourceSizeAndColourAsFill)
{
    Image32* a = image32_create(600, 300, nullptr, 0xFF000000);
    ASSERT_NE(a, nullptr);
    // image32_block takes image coordinates but returns the start of the containing block, so the
    // offset uses the low 8 bits: (515, 259) is entry 3 * 256 + 3 of block (2, 1). Since y stays
    // below 1000, each value x * 1000 + y is unique.
    for (i32 y = 0; y < 300; y += 7)
        for (i32 x = 0; x < 600; x += 5) image32_block(a, x, y)[(y & 255) * 256 + (x & 255)] = (u32)(x * 1000 + y);
    a->strips->cell_rows[2][1][17] = 0xABCDEF;
    // With a source the size arguments are ignored; only the fill colour is taken from the call.
    Image32* b = image32_create(5, 5, a, 0x00FF00);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 600);
    EXPECT_EQ(b->height, 300);
    EXPECT_EQ(b->fill, 0x00FF00u);
    EXPECT_EQ(b->refs, 1);
    for (i32 y = 0; y < 300; y += 7)
        for (i32 x = 0; x < 600; x += 5) ASSERT_EQ(image32_pixel(b, x, y), (u32)(x * 1000 + y));
    EXPECT_EQ(b->strips->cell_rows[2][1][17], 0xABCDEFu);
    // Separate blocks: changing the copy leaves the source.
    image32_block(b, 0, 0)[0] = 1;
    EXPECT_EQ(image32_pixel(a, 0, 0), 0u);
    // Outside the image a read gives the fill colour.
    EXPECT_EQ(image32_pixel(b, -1, 0), 0x00FF00u);
    // Column 600 still lies in the third block, which reaches 767, so the read must be bounded by
    // the image width; a block lookup fails only from 768 on.
    EXPECT_EQ(image32_pixel(b, 600, 0), 0x00FF00u);
    EXPECT_EQ(image32_block(b, 768, 0), nullptr);
    EXPECT_EQ(image32_block(b, 0, -1), nullptr);
    image32_release(&a);
    image32_release(&b);
}

TEST_F(Image32Test, FillRefillsPixelsAndStrips)
{
    Image32* im = image32_create(300, 20, nullptr, 1);
    ASSERT_NE(im, nullptr);
    image32_block(im, 290, 10)[10 * 256 + 34] = 99;
    image32_fill(im, 0x808080);
    EXPECT_EQ(im->fill, 0x808080u);
    EXPECT_EQ(image32_pixel(im, 290, 10), 0x808080u);
    // Pixels past the image inside the block and the strips are filled too.
    EXPECT_EQ(image32_block(im, 300, 255)[255 * 256 + 255], 0x808080u);
    for (i32 y = 0; y < 4; y++) EXPECT_EQ(im->strips->cell_rows[y][1][200], 0x808080u);
    image32_release(&im);
}

TEST_F(Image32Test, ReferencesAndReleaseGiveEveryBlockBack)
{
    Image32* none = nullptr;
    image32_release(&none); // a null variable: nothing
    EXPECT_EQ(image32_retain(nullptr), nullptr);
    const FreeCounts base = FreeCounts::now();
    Image32* im = image32_create(600, 300, nullptr, 7);
    ASSERT_NE(im, nullptr);
    // A zero size is accepted here because the source supplies the size.
    Image32* copy = image32_create(0, 0, im, 7);
    Image32* held = image32_retain(im);
    EXPECT_EQ(held, im);
    EXPECT_EQ(im->refs, 2);
    image32_release(&held);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(im->refs, 1);
    EXPECT_EQ(image32_pixel(im, 599, 299), 7u); // still alive
    image32_release(&im);
    image32_release(&copy);
    EXPECT_EQ(im, nullptr);
    const FreeCounts after = FreeCounts::now();
    // Each 600x300 image holds 6 pixel blocks and 12 strip blocks, so a block kept by either image
    // would leave a count below its base.
    EXPECT_EQ(after.big, base.big);
    EXPECT_EQ(after.small, base.small);
}

TEST_F(Image32Test, RectanglesAcrossBlocks)
{
    Image32* im = image32_create(600, 300, nullptr, 5);
    ASSERT_NE(im, nullptr);
    std::vector<u32> src(100 * 40);
    // The odd multiplier gives each index a different 32-bit value, so a swapped or shifted pixel
    // shows up.
    for (size_t i = 0; i < src.size(); i++) src[i] = (u32)(i * 2654435761u);
    image32_write_block(im, 200, 230, 100, 40, src.data(), 100); // four blocks
    for (i32 y = 0; y < 40; y++)
        for (i32 x = 0; x < 100; x++) ASSERT_EQ(image32_pixel(im, 200 + x, 230 + y), src[(size_t)y * 100 + x]);
    EXPECT_EQ(image32_pixel(im, 199, 230), 5u);
    std::vector<u32> back(100 * 40);
    image32_read_block(im, 200, 230, 100, 40, back.data(), 100);
    EXPECT_EQ(back, src);
    // Outside the image a read repeats the nearest edge pixel.
    u32 corner[4];
    // All four positions clamp to pixel (0, 0), which the write above did not touch.
    image32_read_block(im, -1, -1, 2, 2, corner, 2);
    for (u32 v : corner) EXPECT_EQ(v, 5u);
    image32_write_block(im, 590, 295, 20, 20, src.data(), 100); // clipped to the blocks
    // Pixel (599, 299) is column 9, row 4 of the rectangle written at (590, 295), and source rows
    // are 100 apart.
    EXPECT_EQ(image32_pixel(im, 599, 299), src[4 * 100 + 9]);
    image32_release(&im);
}

TEST_F(Image32Test, BadSizesGiveNull)
{
    EXPECT_EQ(image32_create(0, 5, nullptr, 0), nullptr);
    EXPECT_EQ(image32_create(5, -1, nullptr, 0), nullptr);
}

} // namespace
