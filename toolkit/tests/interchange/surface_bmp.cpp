// Run by bmp_interchange.sh, which writes the images with ImageMagick and
// names their folder in NEV_BMP_DIR; without it the comparison is skipped
// and the script fails the run.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/mem.h"
#include "raster/blk.h"
#include "toolkit/gdi.h"
#include "toolkit/surface.h"

namespace {

std::vector<u8> read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

const u32 sentinel = 0x5A6B7C8D;

// Compares the image's pixels (reference top-down, BGRA) with the surface
// block at (x, y) for the image pixels from (ix, iy) on; blue, green and red
// only unless the image has alpha. Returns the number of differing pixels and
// reports the first few.
int compare(const Surface* s, i32 x, i32 y, i32 ix, i32 iy, i32 w, i32 h, const std::vector<u8>& ref, i32 iw,
            bool alpha, const std::string& what)
{
    const u32 mask = alpha ? 0xFFFFFFFF : 0x00FFFFFF;
    int bad = 0;
    for (i32 j = 0; j < h; j++)
        for (i32 i = 0; i < w; i++) {
            u32 want;
            memcpy(&want, &ref[((size_t)(iy + j) * iw + ix + i) * 4], 4);
            u32 got;
            memcpy(&got, s->pixels + (size_t)(y + j) * s->stride + (size_t)(x + i) * 4, 4);
            if ((got & mask) != (want & mask) && bad++ < 4)
                ADD_FAILURE() << what << " pixel (" << ix + i << "," << iy + j << "): got " << std::hex << got
                              << " want " << want;
        }
    return bad;
}

int count_changed(const Surface* s, const Rect& inside)
{
    int n = 0;
    for (i32 y = 0; y < s->height; y++)
        for (i32 x = 0; x < s->width; x++) {
            if (x >= inside.left && x < inside.right && y >= inside.top && y < inside.bottom) continue;
            u32 v;
            memcpy(&v, s->pixels + (size_t)y * s->stride + (size_t)x * 4, 4);
            n += v != sentinel;
        }
    return n;
}

TEST(BmpInterchange, ImageMagickImagesDrawAsImageMagickDecodesThem)
{
    const char* dir = getenv("NEV_BMP_DIR");
    if (!dir) GTEST_SKIP() << "NEV_BMP_DIR is not set (run through bmp_interchange.sh)";
    ASSERT_EQ(mem_init(), 0);
    ASSERT_EQ(gdi_init(), 0);
    const std::string base = std::string(dir) + "\\";
    std::vector<u8> list = read_file(base + "list.txt");
    ASSERT_FALSE(list.empty());
    std::vector<std::string> names;
    std::string cur;
    for (u8 c : list) {
        if (c == '\n' || c == '\r') {
            if (!cur.empty()) names.push_back(cur);
            cur.clear();
        } else {
            cur += (char)c;
        }
    }
    ASSERT_EQ(names.size(), 8u);
    for (const std::string& name : names) {
        const std::vector<u8> bm = read_file(base + name + ".bmp");
        const std::vector<u8> ref = read_file(base + name + ".bgra");
        ASSERT_GT(bm.size(), 54u) << name;
        ImageInfo info;
        image_info(bm.data(), &info);
        const i32 w = info.width, h = info.height;
        ASSERT_EQ(ref.size(), (size_t)w * h * 4) << name;
        const bool alpha = name.rfind("argb32", 0) == 0;

        // Whole, at the top-left of a surface of its size.
        Surface* s = surface_create(SURFACE_DIB, 32, w, h);
        ASSERT_NE(s, nullptr);
        surface_fill_xywh(s, 0, 0, w, h, sentinel);
        Rect r = {0, 0, w, h};
        surface_draw_bitmap(s, &r, bm.data(), 0, 0);
        GdiFlush();
        EXPECT_EQ(compare(s, 0, 0, 0, 0, w, h, ref, w, alpha, name + " whole"), 0);
        surface_destroy(&s);

        // Alpha images blend: rows in the same order as the copy's, through
        // the same kernel as the reference rows.
        if (alpha) {
            s = surface_create(SURFACE_DIB, 32, w, h);
            ASSERT_NE(s, nullptr);
            surface_fill_xywh(s, 0, 0, w, h, 0xFF808080);
            surface_draw_bitmap(s, &r, bm.data(), 0, SURFACE_BLEND_STRAIGHT | SURFACE_OPACITY(256));
            std::vector<u8> blended(ref.size());
            std::vector<u32> back((size_t)w * h, 0xFF808080);
            dib_blend_straight_rgb(back.data(), reinterpret_cast<const u32*>(ref.data()), w, h, w * 4, w * 4, 256);
            memcpy(blended.data(), back.data(), blended.size());
            EXPECT_EQ(compare(s, 0, 0, 0, 0, w, h, blended, w, true, name + " blended"), 0);
            surface_destroy(&s);
        }

        // Centred in a larger rectangle: the rest stays untouched.
        s = surface_create(SURFACE_DIB, 32, w + 7, h + 5);
        ASSERT_NE(s, nullptr);
        surface_fill_xywh(s, 0, 0, s->width, s->height, sentinel);
        r = {0, 0, w + 7, h + 5};
        surface_draw_bitmap(s, &r, bm.data(), SURFACE_ALIGN_HCENTRE | SURFACE_ALIGN_VCENTRE, 0);
        GdiFlush();
        EXPECT_EQ(compare(s, 3, 2, 0, 0, w, h, ref, w, alpha, name + " centred"), 0);
        EXPECT_EQ(count_changed(s, Rect{3, 2, 3 + w, 2 + h}), 0) << name;

        // Cut by the surface's top-left corner and right edge.
        surface_fill_xywh(s, 0, 0, s->width, s->height, sentinel);
        r = {-4, -3, 0, 0};
        surface_draw_bitmap(s, &r, bm.data(), 0, 0);
        const Rect right = {w + 1, 2, 0, 0};
        surface_draw_bitmap(s, &right, bm.data(), 0, 0);
        GdiFlush();
        EXPECT_EQ(compare(s, 0, 0, 4, 3, w - 4, h - 3, ref, w, alpha, name + " cut top-left"), 0);
        EXPECT_EQ(compare(s, w + 1, 2, 0, 0, 6, h, ref, w, alpha, name + " cut right"), 0);
        surface_destroy(&s);
    }
    gdi_exit();
}

} // namespace
