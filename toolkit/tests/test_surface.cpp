/*
 * Draws into small surfaces of known size and compares the result with character pictures or with
 * pixel values worked out by hand. Surfaces with pixels are read directly; those that have only a
 * device context are blitted to a DIB first or merely checked for their state. GDI may batch its
 * drawing, so tests call GdiFlush before they read pixels that GDI wrote. Text depends on the
 * installed fonts, so those tests compare the bounds of the ink with measured widths, within a
 * tolerance. The scratch strips are shared by the whole process, and their test releases them at
 * its end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "surface_fixture.h"

namespace {

TEST(Surface, CreationKindsAndSizes)
{
    // A width of 0 is raised to 1, which makes the stride one 32-bit pixel, 4 bytes.
    Owned thin(SURFACE_MEMORY, 32, 0, 5);
    ASSERT_NE(thin.s, nullptr);
    EXPECT_EQ(thin->width, 1);
    EXPECT_EQ(thin->height, 5);
    EXPECT_EQ(thin->stride, 4);
    EXPECT_EQ(thin->info->bmiHeader.biHeight, -5); // top-down

    Owned rgb(SURFACE_MEMORY, 24, 5, 2);
    // Five pixels of 3 bytes are 15, rounded up to a multiple of 4.
    EXPECT_EQ(rgb->stride, 16);
    // Kind numbers outside the accepted ones give null instead of a surface.
    EXPECT_EQ(surface_create(0, 32, 4, 4), nullptr);
    EXPECT_EQ(surface_create(6, 32, 4, 4), nullptr);

    Owned dib(SURFACE_DIB | SURFACE_V5_HEADER, 32, 4, 3);
    ASSERT_NE(dib.s, nullptr);
    ASSERT_NE(dib->pixels, nullptr);
    ASSERT_NE(dib->dc, nullptr);
    const auto* v5 = reinterpret_cast<const BITMAPV5HEADER*>(dib->info);
    EXPECT_EQ(v5->bV5Size, sizeof(BITMAPV5HEADER));
    EXPECT_EQ(v5->bV5Compression, (DWORD)BI_BITFIELDS);
    EXPECT_EQ(v5->bV5AlphaMask, 0xFF000000u);
    EXPECT_EQ(v5->bV5Intent, (DWORD)LCS_GM_IMAGES);
    EXPECT_EQ(dib->dc->font, gdi_terminal_font); // the default UI font is selected

    Owned compat(SURFACE_COMPATIBLE, 32, 8, 8);
    ASSERT_NE(compat.s, nullptr);
    // With no pixels to write to, drawing on this kind has to go through its DC.
    EXPECT_EQ(compat->pixels, nullptr);
    EXPECT_NE(compat->dc, nullptr);

    // Kind 4 keeps its buffer out of reach of every drawing operation.
    Owned hidden(SURFACE_HIDDEN, 32, 8, 8);
    ASSERT_NE(hidden.s, nullptr);
    // Clipping sees a width of 0 and rejects everything, while own_width keeps the real size. The
    // loop below checks all 8 x 8 x 4 bytes.
    EXPECT_EQ(hidden->width, 0);
    EXPECT_EQ(hidden->own_width, 8);
    surface_fill_xywh(hidden, 0, 0, 8, 8, 0x12345678);
    for (int i = 0; i < 64 * 4; i++) ASSERT_EQ(hidden->pixels[i], 0);

    Surface* gone = surface_create(SURFACE_MEMORY, 32, 2, 2);
    // Takes the pointer's address and sets it to null, which is what makes the second call
    // harmless.
    surface_destroy(&gone);
    EXPECT_EQ(gone, nullptr);
    surface_destroy(&gone); // null-safe
}

TEST(Surface, FillsClipAndKeepTheirDepth)
{
    Owned s(SURFACE_MEMORY, 32, 6, 4);
    surface_fill_xywh(s, 0, 0, 6, 4, 0);
    // Clipped to columns 4 and 5 and rows 0 and 1, the two by two block in the picture.
    surface_fill_ltrb(s, 4, -3, 9, 2, 0xAA112233); // half outside
    surface_fill_ltrb(s, 7, 0, 9, 4, 0xFFFFFFFF);  // wholly outside
    surface_fill_ltrb(s, 3, 3, 3, 4, 0xFFFFFFFF);  // empty
    EXPECT_EQ(s.picture(0xAA112233, 0), "....##\n....##\n......\n......\n");

    // The colour is cut to its low bytes: 0x44 at 8 bits, 0x3344 at 16, and 0x44, 0x33, 0x22 in
    // memory at 24. Nothing clears these three surfaces, so the zeros expected beside the fill
    // rely on a new memory surface starting zeroed.
    Owned s8(SURFACE_MEMORY, 8, 5, 2), s16(SURFACE_MEMORY, 16, 5, 2), s24(SURFACE_MEMORY, 24, 5, 2);
    const Rect r = {1, 1, 4, 2};
    surface_fill(s8, &r, 0x11223344);
    surface_fill(s16, &r, 0x11223344);
    surface_fill(s24, &r, 0x11223344);
    EXPECT_EQ(s8->pixels[s8->stride + 1], 0x44);
    EXPECT_EQ(s8->pixels[s8->stride + 4], 0);
    u16 v16;
    memcpy(&v16, s16->pixels + s16->stride + 6, 2);
    EXPECT_EQ(v16, 0x3344);
    // Starts at pixel 1 of row 1. Nine bytes are the three filled pixels and the tenth belongs to
    // pixel 4, which the exclusive right edge leaves alone.
    const u8* p24 = s24->pixels + s24->stride + 3;
    EXPECT_EQ(std::vector<u8>(p24, p24 + 10), (std::vector<u8>{0x44, 0x33, 0x22, 0x44, 0x33, 0x22, 0x44, 0x33, 0x22, 0}));
}

TEST(Surface, DcOnlySurfacesFillThroughGdiAndCopyByBitBlt)
{
    Owned compat(SURFACE_COMPATIBLE, 32, 8, 8), dib(SURFACE_DIB, 32, 8, 8);
    surface_fill_xywh(dib, 0, 0, 8, 8, 0);
    surface_fill_xywh(compat, 0, 0, 8, 8, 0x000000);
    surface_fill_xywh(compat, 2, 2, 3, 3, 0x102030);
    // The compatible surface has no pixels to read, so its content is checked through a copy. The
    // top byte is masked off below because GDI does not maintain alpha.
    surface_blit(dib, 0, 0, 8, 8, compat, 0, 0);
    GdiFlush();
    EXPECT_EQ(dib.at(3, 3) & 0xFFFFFF, 0x102030u); // swapped to COLORREF and back
    EXPECT_EQ(dib.at(1, 1) & 0xFFFFFF, 0u);
}

TEST(Surface, FramesDrawRowsAndColumnsByHeight)
{
    // Right and bottom are exclusive, and the edges are put in order before drawing: {5, 4, 2, 0}
    // becomes {2, 0, 5, 4}, three columns by four rows.
    struct Case {
        Rect r;
        const char* want;
    } cases[] = {
        {{1, 1, 5, 2}, "......\n.####.\n......\n......\n......\n"},  // one row
        {{1, 1, 5, 3}, "......\n.####.\n.####.\n......\n......\n"},  // top and bottom rows only
        {{1, 1, 5, 5}, "......\n.####.\n.#..#.\n.#..#.\n.####.\n"},  // sides between
        {{5, 4, 2, 0}, "..###.\n..#.#.\n..#.#.\n..###.\n......\n"},  // sorted first
        {{1, 0, 2, 4}, ".#....\n.#....\n.#....\n.#....\n......\n"},  // one column wide
        {{1, 1, 1, 4}, "......\n......\n......\n......\n......\n"},  // no width
    };
    for (const Case& c : cases) {
        Owned s(SURFACE_MEMORY, 32, 6, 5);
        surface_frame_rect(s, &c.r, 0xFF);
        EXPECT_EQ(s.picture(0xFF, 0), c.want) << c.r.left << "," << c.r.top << "," << c.r.right << "," << c.r.bottom;
    }
    Owned t(SURFACE_MEMORY, 32, 7, 6);
    const Rect r = {0, 0, 7, 6};
    // The sides are 2 pixels thick and the top and bottom 1, in that argument order, which leaves
    // a hole of 3 by 4 in the 7 by 6 frame.
    surface_frame_rect_thick(t, &r, 0xFF, 2, 1);
    EXPECT_EQ(t.picture(0xFF, 0), "#######\n##...##\n##...##\n##...##\n##...##\n#######\n");
    Owned u(SURFACE_MEMORY, 32, 3, 3);
    const Rect small = {0, 0, 3, 3};
    surface_frame_rect_thick(u, &small, 0xFF, 2, 2); // bands larger than half: all covered, nothing twice
    EXPECT_EQ(u.picture(0xFF, 0), "###\n###\n###\n");
}

TEST(Surface, CheckerSquaresAreCutAtTheEdges)
{
    Owned s(SURFACE_MEMORY, 32, 40, 20);
    // The 4 gives squares of 16 pixels, so on 40 by 20 the last column of squares is 8 wide and
    // the last row 4 high.
    surface_fill_checker(s, 4, 0xA, 0xB);
    for (i32 y = 0; y < 20; y++)
        for (i32 x = 0; x < 40; x++) ASSERT_EQ(s.at(x, y), ((x ^ y) & 16) ? 0xBu : 0xAu) << x << "," << y;
}

TEST(Surface, BlendInvertAndDisc)
{
    Owned s(SURFACE_MEMORY, 32, 4, 2);
    surface_fill_xywh(s, 0, 0, 4, 2, 0x40102030);
    const Rect left = {0, 0, 2, 2}, right = {2, 0, 4, 1};
    // The last argument weighs the pixel already there, not the new colour: 256 keeps the old
    // colours and 0 replaces them. Alpha is taken from the colour at any of the weights tried
    // here. At 128 the red is (255 x 128 + 16 x 128) >> 8 = 135, or 0x87.
    surface_blend_rect(s, &left, 0x80FFFFFF, 256);
    EXPECT_EQ(s.at(0, 0), 0x80102030u); // colours kept, alpha the colour's
    surface_blend_rect(s, &right, 0x00405060, 0);
    EXPECT_EQ(s.at(2, 0), 0x00405060u);
    surface_blend_xywh(s, 3, 1, 1, 1, 0x00FF0000, 128);
    EXPECT_EQ(s.at(3, 1), 0x00871018u); // (colour x 128 + pixel x 128) >> 8
    // Reaches past the surface and is clipped. Only the colour bits flip: 0x102030 becomes
    // 0xEFDFCF and the alpha stays 0x80.
    surface_invert_rect(s, 1, 1, 9, 9);
    EXPECT_EQ(s.at(1, 1), 0x80EFDFCFu);
    EXPECT_EQ(s.at(0, 1), 0x80102030u);

    Owned d(SURFACE_MEMORY, 32, 12, 12);
    surface_fill_xywh(d, 0, 0, 12, 12, 0x7F000000);
    surface_fill_disc(d, 6, 6.5, 4, 0x00FFFFFF);
    EXPECT_EQ(d.at(6, 6), 0x7FFFFFFFu);  // inside r - 1: the colour; alpha kept
    EXPECT_EQ(d.at(0, 0), 0x7F000000u);  // outside: untouched
    // Distances are taken from pixel centres, so (9, 6) counts as (9.5, 6.5). It lies halfway
    // through the one-pixel rim, gets weight 128 of 256, and white over black comes out as 128 x
    // 255 >> 8 = 127.
    const u32 edge = d.at(9, 6) & 0xFF;  // centre distance 3.5: between r - 1 and r
    EXPECT_EQ(edge, (u32)((256 - (int)((3.5 - 3) * 256)) * 255 >> 8));
    EXPECT_EQ(d.at(10, 6), 0x7F000000u); // distance 4.5
}

TEST(Surface, BlitsClipBothSidesAndWiden)
{
    Owned src(SURFACE_MEMORY, 32, 4, 4), dst(SURFACE_MEMORY, 32, 5, 5);
    // Each source pixel has its own nonzero value, so a destination pixel tells which source pixel
    // it came from, and 0 means untouched.
    for (i32 y = 0; y < 4; y++)
        for (i32 x = 0; x < 4; x++) src.set(x, y, (u32)(y * 16 + x + 1));
    surface_fill_xywh(dst, 0, 0, 5, 5, 0);
    // Destination cut 1 on the left, source cut 2 at the top: both apply.
    surface_blit(dst, -1, 1, 3, 4, src, 1, -2);
    // The left cut moves the source column from 1 to 2, and the top cut moves the destination row
    // from 1 to 3. What remains is 2 by 2: (0, 3) gets source (2, 0), value 3, and (1, 4) gets
    // source (3, 1), value 20.
    EXPECT_EQ(dst.at(0, 1), 0u);
    EXPECT_EQ(dst.at(0, 3), (u32)(0 * 16 + 2 + 1));
    EXPECT_EQ(dst.at(1, 4), (u32)(1 * 16 + 3 + 1));
    EXPECT_EQ(dst.at(2, 3), 0u);
    // Wholly outside either surface: nothing.
    surface_blit(dst, 0, 0, 2, 2, src, 4, 0);
    surface_blit(dst, 5, 0, 2, 2, src, 0, 0);
    EXPECT_EQ(dst.at(0, 0), 0u);

    Owned rgb(SURFACE_MEMORY, 24, 2, 1);
    const u8 bytes[6] = {1, 2, 3, 4, 5, 6};
    memcpy(rgb->pixels, bytes, 6);
    surface_blit(dst, 3, 0, 2, 1, rgb, 0, 0);
    // The 24-bit bytes are blue, green, red, so 1, 2, 3 become 0x030201, and the widened pixel
    // gets alpha 0.
    EXPECT_EQ(dst.at(3, 0), 0x00030201u);
    EXPECT_EQ(dst.at(4, 0), 0x00060504u);

    std::vector<u32> mine(6);
    for (u32 i = 0; i < 6; i++) mine[i] = 0xC0 + i;
    // The last argument is the source's row length in pixels. Column -1 is cut, so column 0 takes
    // mine[1], and the second row falls below the surface.
    surface_put_pixels_xywh(dst, -1, 4, 3, 2, mine.data(), 3); // read from the clipped corner on
    EXPECT_EQ(dst.at(0, 4), 0xC1u);
    EXPECT_EQ(dst.at(1, 4), 0xC2u);
}

TEST(Surface, BlendBlitModes)
{
    Owned src(SURFACE_MEMORY, 32, 3, 1), dst(SURFACE_MEMORY, 32, 3, 1);
    src.set(0, 0, 0x00FFFFFF); // alpha 0
    src.set(1, 0, 0xFF112233); // opaque
    src.set(2, 0, 0x80404040); // half, premultiplied
    // Refills the destination for every mode, so that no result depends on the one before. The
    // opacity travels in the same word as the mode.
    auto run = [&](u32 mode) {
        surface_fill_xywh(dst, 0, 0, 3, 1, 0x20A0A0A0);
        surface_blend_blit(dst, 0, 0, 3, 1, src, 0, 0, mode);
        return std::vector<u32>{dst.at(0, 0), dst.at(1, 0), dst.at(2, 0)};
    };
    EXPECT_EQ(run(0 | SURFACE_OPACITY(256)), (std::vector<u32>{0x00FFFFFF, 0xFF112233, 0x80404040})); // copies
    EXPECT_EQ(run(9 | SURFACE_OPACITY(256)), (std::vector<u32>{0x00FFFFFF, 0xFF112233, 0x80404040})); // copies
    const auto pre = run(SURFACE_BLEND_PREMUL | SURFACE_OPACITY(256));
    EXPECT_EQ(pre[0], 0x20A0A0A0u); // clear source keeps the destination
    EXPECT_EQ(pre[1], 0xFF112233u); // opaque source copied with its alpha
    EXPECT_EQ(pre[2] >> 24, 0u);    // every other pixel ends with alpha 0
    // 0x40 is already multiplied by its alpha, so only the destination is scaled: 64 + 160 x 127 /
    // 255 is about 143.7. The tolerance of 1 allows for either way of rounding.
    EXPECT_NEAR((double)(pre[2] & 0xFF), 0x40 + 0xA0 * (255 - 0x80) / 255.0, 1.0);
    const auto straight = run(SURFACE_BLEND_STRAIGHT | SURFACE_OPACITY(256));
    // Unlike the premultiplied mode, this one clears the alpha even where the source is fully
    // clear or opaque.
    EXPECT_EQ(straight[0], 0x00A0A0A0u);
    EXPECT_EQ(straight[1], 0x00112233u);
    const auto all = run(SURFACE_BLEND_ALL | SURFACE_OPACITY(256));
    EXPECT_EQ(all[1], 0xFF112233u);
    // At opacity 0 even an opaque source leaves the destination's colour, but the alpha is still
    // cleared.
    EXPECT_EQ(run(SURFACE_BLEND_STRAIGHT | SURFACE_OPACITY(0))[1], 0x00A0A0A0u);
}

TEST(Surface, BitmapsTileAndPlace)
{
    // A 3 x 2 32-bit BI_RGB 'BM' image, bottom-up: pixel value 10 y + x.
    std::vector<u8> bm(54 + 24);
    const u32 off = 54;
    memcpy(&bm[0], "BM", 2);
    const u32 fsize = (u32)bm.size();
    memcpy(&bm[2], &fsize, 4);
    memcpy(&bm[10], &off, 4);
    const BITMAPINFOHEADER h = {40, 3, 2, 1, 32, BI_RGB, 24, 0, 0, 0, 0};
    memcpy(&bm[14], &h, 40);
    for (u32 y = 0; y < 2; y++)
        for (u32 x = 0; x < 3; x++) {
            // The 1 added here keeps 0 free to mean an untouched pixel. Rows are stored from the
            // bottom up, so the top row, values 1 to 3, goes last in the file and the bottom row,
            // 11 to 13, first.
            const u32 v = 10 * y + x + 1;
            memcpy(&bm[off + ((1 - y) * 3 + x) * 4], &v, 4);
        }
    Owned s(SURFACE_MEMORY, 32, 7, 5);
    surface_fill_xywh(s, 0, 0, 7, 5, 0);
    const Rect area = {1, 1, 6, 5}, source = {1, 0, 3, 2};
    surface_tile_bitmap(s, &area, bm.data(), &source);
    // Each pixel is written as its last digit, with an apostrophe when the value is 10 or more, so
    // 12 reads 2'. The source's two columns hold 2 and 3, and the area is five columns wide, so
    // the third tile is cut after its first column.
    std::string rows;
    for (i32 y = 0; y < 5; y++) {
        for (i32 x = 0; x < 7; x++) rows += (char)('0' + s.at(x, y) % 10) + std::string(s.at(x, y) >= 10 ? "'" : " ");
        rows += '\n';
    }
    EXPECT_EQ(rows, "0 0 0 0 0 0 0 \n0 2 3 2 3 2 0 \n0 2'3'2'3'2'0 \n0 2 3 2 3 2 0 \n0 2'3'2'3'2'0 \n");
    // A tile without width could never advance across the area, so it has to be turned away before
    // the tiling.
    const Rect empty = {0, 0, 0, 2};
    surface_fill_xywh(s, 0, 0, 7, 5, 0);
    surface_tile_bitmap(s, &area, bm.data(), &empty);
    EXPECT_EQ(s.at(1, 1), 0u);

    // Right and bottom alignment.
    surface_fill_xywh(s, 0, 0, 7, 5, 0);
    const Rect all = {0, 0, 7, 5};
    // The 3 by 2 image ends at the corner of the 7 by 5 area, so it starts at (4, 3) with value 1
    // and ends at (6, 4) with 13.
    surface_draw_image(s, &all, bm.data(), SURFACE_ALIGN_RIGHT | SURFACE_ALIGN_BOTTOM, 0, 0);
    EXPECT_EQ(s.at(4, 3), 1u);
    EXPECT_EQ(s.at(6, 4), 13u);
    EXPECT_EQ(s.at(3, 3), 0u);

    ImageInfo info;
    image_info(bm.data(), &info);
    EXPECT_EQ(info.width, 3);
    EXPECT_EQ(info.height, 2);
    EXPECT_EQ(info.stride, 12);
    EXPECT_EQ(info.planes, 1);
    EXPECT_EQ(info.bits, 32);
    EXPECT_EQ(info.data, bm.data() + off);
    const char junk[32] = "XX";
    // info still describes the bitmap above, so the zero width and null data show that an unknown
    // signature clears it.
    image_info(junk, &info);
    EXPECT_EQ(info.width, 0);
    EXPECT_EQ(info.data, nullptr);
}

// Builds a mask image: an 8-byte header with the signature, the bit depth, a flag byte left at 0,
// and 16-bit width and height, then the rows. The row bytes are copied as given, so the caller
// packs them.
std::vector<u8> mask(u8 bits, u16 w, u16 h, std::vector<u8> rows)
{
    std::vector<u8> m(8 + rows.size());
    m[0] = 'P';
    m[1] = 'D';
    m[2] = bits;
    memcpy(&m[4], &w, 2);
    memcpy(&m[6], &h, 2);
    for (size_t i = 0; i < rows.size(); i++) m[8 + i] = rows[i];
    return m;
}

TEST(Surface, MasksDrawOnlyInsideTheSurface)
{
    const std::vector<u8> one = mask(1, 3, 2, {0xA0, 0x40}); // #.# / .#.
    Owned s(SURFACE_MEMORY, 32, 5, 4);
    // A mask that does not fit is dropped whole, not clipped. One 3 wide at column 2 ends at
    // column 5, the surface's width, and already counts as not fitting.
    auto draw = [&](i32 x, i32 y, u32 flags) {
        surface_fill_xywh(s, 0, 0, 5, 4, 0);
        const Rect r = {x, y, 5, 4};
        surface_draw_mask(s, &r, one.data(), flags, 0, 0xFF);
        return s.picture(0xFF, 0);
    };
    EXPECT_EQ(draw(1, 1, 0), ".....\n.#.#.\n..#..\n.....\n");
    EXPECT_EQ(draw(2, 1, 0), ".....\n.....\n.....\n.....\n"); // would reach exactly the right edge
    EXPECT_EQ(draw(0, 2, 0), ".....\n.....\n.....\n.....\n"); // exactly the bottom edge
    EXPECT_EQ(draw(-1, 0, 0), ".....\n.....\n.....\n.....\n");
    // Centred in 5 by 4, the 3 by 2 mask starts at ((5 - 3) / 2, (4 - 2) / 2) = (1, 1).
    EXPECT_EQ(draw(0, 0, SURFACE_ALIGN_HCENTRE | SURFACE_ALIGN_VCENTRE), ".....\n.#.#.\n..#..\n.....\n");

    // 8-bit coverage blends the colour (alpha 0); mode 4 inverts by coverage.
    std::vector<u8> eight = mask(8, 2, 1, {255, 0});
    eight.push_back(0);
    Owned t(SURFACE_MEMORY, 32, 4, 3);
    surface_fill_xywh(t, 0, 0, 4, 3, 0xFF204060);
    const Rect r = {1, 1, 4, 3};
    surface_draw_mask(t, &r, eight.data(), 0, 0, 0x00FFFFFF);
    // Full coverage writes the colour with its alpha of 0, while zero coverage leaves the pixel
    // and its alpha as they were.
    EXPECT_EQ(t.at(1, 1), 0x00FFFFFFu);
    EXPECT_EQ(t.at(2, 1), 0xFF204060u);
    surface_fill_xywh(t, 0, 0, 4, 3, 0xFF204060);
    surface_draw_mask(t, &r, eight.data(), 0, SURFACE_MASK_INVERT | SURFACE_OPACITY(256), 0);
    EXPECT_EQ(t.at(1, 1) & 0xFFFFFF, 0xDFBF9Fu);

    // Rows held elsewhere.
    const u8 rows[2] = {0xE0, 0xE0};
    // With this flag the header is followed by a pointer to the rows instead of the rows. The
    // pointer is copied as 8 bytes, so this part needs a 64-bit build, and the rows must outlive
    // the mask.
    std::vector<u8> away = mask(1, 3, 2, {});
    away[3] = MASK_DATA_ELSEWHERE;
    const u8* where = rows;
    away.resize(16);
    memcpy(&away[8], &where, 8);
    ImageInfo info;
    image_info(away.data(), &info);
    EXPECT_EQ(info.data, rows);
    EXPECT_EQ(info.stride, 1);
    surface_fill_xywh(s, 0, 0, 5, 4, 0);
    const Rect at = {0, 0, 5, 4};
    surface_draw_image(s, &at, away.data(), 0, 0, 0xFF);
    EXPECT_EQ(s.picture(0xFF, 0), "###..\n###..\n.....\n.....\n");
}

// Ink rows and columns of a drawn text (white on black).
Rect ink(const Owned& s)
{
    // Starts inside out, so a surface without ink comes back with right and bottom at -1. Right
    // and bottom are otherwise exclusive, as in the rectangles drawn with.
    Rect r = {s->width, s->height, -1, -1};
    for (i32 y = 0; y < s->height; y++)
        for (i32 x = 0; x < s->width; x++)
            if (s.at(x, y) & 0xFFFFFF) {
                r.left = std::min(r.left, x);
                r.right = std::max(r.right, x + 1);
                r.top = std::min(r.top, y);
                r.bottom = std::max(r.bottom, y + 1);
            }
    return r;
}

TEST(SurfaceText, PathEllipsisKeepsTheFilePartWhole)
{
    Owned s(SURFACE_DIB, 32, 400, 40);
    const wchar_t* path = L"C:\\projects\\paintings\\autumn series\\drafts\\leaf.nev2";
    // Measured with its backslash, since the separator stays with the file part; that makes the 10
    // characters compared below.
    const int file_w = surface_measure_text(s, L"\\leaf.nev2", DT_SINGLELINE, nullptr);
    const int full_w = surface_measure_text(s, path, DT_SINGLELINE, nullptr);
    ASSERT_GT(file_w, 0);
    ASSERT_GT(full_w, file_w + 40);
    // Leaves 40 pixels for the folder part. The assertion above makes sure that the whole path
    // does not fit, or nothing would be cut.
    const int width = file_w + 40;
    wchar_t text[128];
    // DT_MODIFYSTRING writes the shortened text back, so the call needs a writable copy, and that
    // copy is how the test sees what was shown.
    wcscpy(text, path);
    surface_fill_xywh(s, 0, 0, 400, 40, 0);
    const Rect r = {10, 5, 10 + width, 35};
    surface_draw_text(s, &r, 0xFFFFFF, DT_SINGLELINE | DT_PATH_ELLIPSIS | DT_MODIFYSTRING, text, (int)wcslen(text));
    GdiFlush();
    const std::wstring shown(text);
    ASSERT_GE(shown.size(), 10u);
    EXPECT_EQ(shown.substr(shown.size() - 10), L"\\leaf.nev2"); // file part whole
    const std::wstring folder = shown.substr(0, shown.size() - 10);
    EXPECT_NE(folder.find(L"..."), std::wstring::npos);                       // folder part cut
    EXPECT_EQ(std::wstring(path).rfind(folder.substr(0, 3), 0), 0u);          // it starts as the path does
    // Of the 40 pixels left over, the folder part may fill 37, which keeps it at least 3 clear of
    // the file part.
    EXPECT_LE(surface_measure_text(s, folder.c_str(), DT_SINGLELINE, nullptr), width - file_w - 3);
    const Rect drawn = ink(s);
    EXPECT_GE(drawn.left, r.left); // nothing outside the rectangle
    EXPECT_LE(drawn.right, r.right);
    EXPECT_GT(drawn.right, r.right - 4); // the file part ends at the right edge

    // A file part wider than the rectangle is drawn alone, cut.
    wcscpy(text, path);
    const Rect narrow = {0, 0, file_w - 10, 30};
    surface_draw_text(s, &narrow, 0xFFFFFF, DT_SINGLELINE | DT_PATH_ELLIPSIS | DT_MODIFYSTRING, text,
                      (int)wcslen(text));
    // The folder part is gone, so the text starts at the file part's backslash and the dots are
    // now within the file name.
    EXPECT_EQ(text[0], L'\\');
    EXPECT_NE(std::wstring(text).find(L"..."), std::wstring::npos);
}

TEST(SurfaceText, MeasuringFittingAndCentring)
{
    Owned s(SURFACE_DIB, 32, 300, 60);
    std::wstring long_text(250, L'i');
    // The width is ample for both strings, so the 0 comes from the length: 250 characters are
    // refused and 200 accepted.
    EXPECT_EQ(surface_fit_text(s, long_text.c_str(), 100000), 0);
    std::wstring ok(200, L'i');
    EXPECT_EQ(surface_fit_text(s, ok.c_str(), 100000), 200);
    // Repeating one letter makes the count predictable, and a width that five of them fill exactly
    // still admits the fifth.
    const int w5 = surface_measure_text(s, L"iiiii", DT_SINGLELINE, nullptr);
    EXPECT_EQ(surface_fit_text(s, ok.c_str(), w5), 5);
    Owned memory(SURFACE_MEMORY, 32, 10, 10);
    EXPECT_EQ(surface_fit_text(memory, L"abc", 1000), 0); // no DC

    // An empty rectangle away from the origin: measuring keeps its left edge even with DT_CENTER
    // and moves right and bottom out to the text.
    Rect r = {5, 7, 5, 7};
    const int w = surface_calc_text(s, L"Hello", 5, DT_SINGLELINE | DT_CENTER, &r);
    EXPECT_EQ(w, r.right - r.left);
    EXPECT_EQ(r.left, 5);
    EXPECT_GT(r.bottom, r.top);
    // GDI's DrawText works the other way round and treats the ampersand as a prefix unless told
    // not to.
    EXPECT_EQ(surface_calc_text(s, L"&Hello", 6, DT_SINGLELINE, nullptr) > w, true); // the ampersand counts
    EXPECT_EQ(surface_calc_text(s, L"&Hello", 6, DT_SINGLELINE | SURFACE_TEXT_PREFIX, nullptr), w);

    // The measured ink centre puts digits and capitals on the middle.
    FontObject* f = font_create(0, -20, L"Tahoma", FONT_VARIABLE_PITCH, 0);
    ASSERT_NE(f, nullptr);
    surface_measure_font(s, f);
    EXPECT_GT(f->ink_centre, 0.0f);
    EXPECT_LT(f->ink_centre, (float)f->metrics.tmHeight);
    // Measuring leaves the font selected, so the string below is drawn with it.
    EXPECT_EQ(s->dc->font, f);
    surface_fill_xywh(s, 0, 0, 300, 60, 0);
    const Rect box = {0, 0, 300, 60};
    surface_draw_string(s, &box, 0xFFFFFF, DT_SINGLELINE | DT_VCENTER, L"0O80");
    GdiFlush();
    const Rect drawn = ink(s);
    EXPECT_NEAR((drawn.top + drawn.bottom) / 2.0, 30.0, 1.5);
    // Selecting another font drops the surface's reference. The one left is the test's own, given
    // up by font_release.
    surface_select_font(s, gdi_terminal_font);
    EXPECT_EQ(f->refs, 1); // the surface let go of it
    font_release(&f);
}

TEST(SurfaceText, DrawTextfFormats)
{
    Owned s(SURFACE_DIB, 32, 200, 30);
    surface_fill_xywh(s, 0, 0, 200, 30, 0);
    const Rect r = {0, 0, 200, 30};
    surface_draw_textf(s, &r, 0xFFFFFF, DT_SINGLELINE, nullptr); // nothing
    GdiFlush();
    EXPECT_EQ(ink(s).right, -1);
    surface_draw_textf(s, &r, 0xFFFFFF, DT_SINGLELINE, L"%d-%s", 42, L"x");
    GdiFlush();
    const Rect drawn = ink(s);
    // Ink need not fill the advance width of its first and last glyphs, hence the tolerance of 2.
    EXPECT_NEAR(drawn.right - drawn.left, surface_measure_text(s, L"42-x", DT_SINGLELINE, nullptr), 2);
}

TEST(Surface, ScratchStripsGrowToTheLargerSize)
{
    // Returns 1 when the strips were made or enlarged and 0 when they were kept, so this first
    // call relies on no strips of that size being left over. The short side is 4/3 of the DPI: 128
    // at 96 and 192 at 144.
    ASSERT_EQ(surface_scratch_ensure(96), 1);
    Surface* h = surface_scratch_horizontal();
    Surface* v = surface_scratch_vertical();
    ASSERT_NE(h, nullptr);
    ASSERT_NE(v, nullptr);
    // Rounds the virtual screen's width up to a multiple of 32 and adds 32 more: 1366 becomes
    // 1376, then 1408.
    const int across = ((GetSystemMetrics(SM_CXVIRTUALSCREEN) + 31) & ~31) + 32;
    EXPECT_EQ(h->width, across);
    EXPECT_EQ(h->height, 128);
    EXPECT_EQ(v->width, 128);
    EXPECT_EQ(h->bits, 32);
    EXPECT_NE(h->dc, nullptr);
    EXPECT_EQ(surface_scratch_ensure(96), 0);
    EXPECT_EQ(surface_scratch_ensure(72), 0); // smaller: kept
    EXPECT_EQ(surface_scratch_ensure(144), 1);
    // Asked for again instead of read through h, since growing may put another surface in its
    // place.
    EXPECT_EQ(surface_scratch_horizontal()->height, 192);
    EXPECT_EQ(surface_scratch_horizontal()->width, across);
    surface_scratch_release();
    EXPECT_EQ(surface_scratch_horizontal(), nullptr);
}

TEST(Surface, WindowDcWrapper)
{
    HWND w = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 50, 40, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    // This kind is created without a size or pixels and is then lent a DC, here the window's and
    // further down the DIB's.
    Owned s(SURFACE_WINDOW_DC, 32, 0, 0);
    ASSERT_NE(s.s, nullptr);
    EXPECT_EQ(s->pixels, nullptr);
    HDC dc = surface_get_window_dc(s, w);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(s->dc->window, w);
    EXPECT_EQ(s->dc->font, gdi_terminal_font);
    surface_fill_xywh(s, 0, 0, 10, 10, 0xFF0000); // through FillRect, no pixels of ours
    surface_release_window_dc(s);
    // Releasing lets go of the DC and the font but keeps the wrapper, which is used again below.
    EXPECT_EQ(s->dc->dc, nullptr);
    EXPECT_EQ(s->dc->font, nullptr);
    Owned dib(SURFACE_DIB, 32, 4, 4);
    surface_set_dc(s, dib->dc->dc);
    // The fill goes through the borrowed DC and so ends up in the DIB's pixels, where it can be
    // read.
    surface_fill_xywh(s, 1, 1, 2, 2, 0x00FF00);
    GdiFlush();
    EXPECT_EQ(dib.at(1, 1) & 0xFFFFFF, 0x00FF00u);
    surface_set_dc(dib, nullptr); // other kinds: nothing
    EXPECT_NE(dib->dc->dc, nullptr);
    // dib is declared after s and goes out of scope first, so s gives up the DIB's DC here.
    surface_release_window_dc(s);
    DestroyWindow(w);
}

} // namespace
