// Scaled textures: level sizes, which levels render, sampled values and the
// wrap-around, brush textures, and identical renders with any worker count.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "document/scaledtexture.h"
#include "document/tilegrid.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "pixel/pixel_format.h"
#include "raster/pattern.h"

namespace {

struct Textures : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tilepool_init(), 0);
    }
    void TearDown() override { tilepool_term(); }
};

// An 8-bit image whose 2 x 2 blocks are uniform, so area averages by 2 are exact.
u8 block_value(i32 x, i32 y) { return (u8)(((x / 2) * 7 + (y / 2) * 13) % 256); }

ImageBuffer* make_image(i32 w, i32 h, u8 (*value)(i32, i32))
{
    ImageBuffer* img = imgbuf_create(w, h, 1);
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) imgbuf_row(img, y)[x] = value(x, y);
    return img;
}

u16 widen15(u8 b) { return (u16)((b * 257) >> 1); }

struct LevelSet {
    TileGrid* g[TILEGRID_LEVELS] = {};
    LevelSet()
    {
        const Rect r = {0, 0, 1024, 1024};
        EXPECT_EQ(tilegrid_set_create(g, 0, 4, &r, nullptr, 0), 0);
    }
    ~LevelSet() { tilegrid_set_destroy(g); }
};

} // namespace

TEST_F(Textures, LevelSizesAndRendering)
{
    struct Case {
        i32 w, h, percent;
        i32 sizes[TILEGRID_LEVELS][2];
        bool rendered[TILEGRID_LEVELS];
    } cases[] = {
        // m = 2048, g = 4.
        {2048, 2048, 100, {{2048, 2048}, {1024, 1024}, {512, 512}, {256, 256}, {128, 128}, {64, 64}},
         {false, true, true, true, true, true}},
        // g = 1: 150 x 100, rendered; the odd width is kept from level 2 on.
        {300, 200, 50, {{150, 100}, {75, 50}, {75, 25}, {75, 25}, {75, 25}, {75, 25}},
         {true, true, true, true, true, true}},
        // Enlarged: levels 0 and 1 sample the source (128 / 2 >= 64, 64 / 2 >= 32).
        {64, 32, 200, {{128, 64}, {64, 32}, {32, 16}, {16, 8}, {8, 4}, {4, 2}},
         {false, false, true, true, true, true}},
        // m = 1300, g = 4: 13 rounds up to 16; the odd 325 is kept.
        {1000, 10, 130, {{1300, 16}, {650, 8}, {325, 4}, {325, 2}, {325, 1}, {325, 1}},
         {false, true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        ImageBuffer* img = make_image(c.w, c.h, block_value);
        LevelSet set;
        set.g[0]->texture = scaled_texture_create(img, c.percent, 0, 0, true);
        ASSERT_NE(set.g[0]->texture, nullptr);
        ASSERT_EQ(tilegrid_set_build_texture_levels(set.g), 0);
        for (int l = 0; l < TILEGRID_LEVELS; l++) {
            const ScaledTexture* t = set.g[l]->texture;
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->level, l);
            EXPECT_EQ(t->width, c.sizes[l][0]) << l;
            EXPECT_EQ(t->height, c.sizes[l][1]) << l;
            EXPECT_EQ(t->row_renderer != nullptr, c.rendered[l]) << l;
            if (!c.rendered[l]) {
                EXPECT_EQ(t->image, img) << l;
            }
        }
        // At 100 % level 0 is the image itself, copied directly.
        if (c.percent == 100) {
            EXPECT_EQ(set.g[0]->texture->sample_op, (ResampleKernel)pattern_copy_grey8_to15);
        }
        imgbuf_release(&img); // the textures keep their references
        texture_levels_render(set.g);
    }
    // Without a level-0 texture nothing is built.
    LevelSet none;
    EXPECT_EQ(tilegrid_set_build_texture_levels(none.g), -1);
}

TEST_F(Textures, SampledValuesWrapAround)
{
    ImageBuffer* img = make_image(300, 200, block_value);
    LevelSet set;
    set.g[0]->texture = scaled_texture_create(img, 50, 0, 0, true);
    ASSERT_EQ(tilegrid_set_build_texture_levels(set.g), 0);
    texture_levels_render(set.g);
    const ScaledTexture* t0 = set.g[0]->texture;
    // Level 0 at 50 %: texture pixel (i, j) is the 2 x 2 block at (2i, 2j).
    u16 out[16 * 3];
    scaled_texture_sample(t0, 10, 20, 16, 3, out, 16);
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 16; i++) ASSERT_EQ(out[j * 16 + i], widen15(block_value(2 * (10 + i), 2 * (20 + j))));
    // A negative position comes from the far side: (-1, -1) is (149, 99).
    scaled_texture_sample(t0, -1, -1, 3, 2, out, 3);
    EXPECT_EQ(out[0], widen15(block_value(298, 198)));
    EXPECT_EQ(out[1], widen15(block_value(0, 198)));
    EXPECT_EQ(out[3], widen15(block_value(298, 0)));
    // And one period away it repeats.
    u16 far[3];
    scaled_texture_sample(t0, 150 * 3 - 1, 100 * 7 - 1, 3, 1, far, 3);
    EXPECT_EQ(std::memcmp(far, out, sizeof far), 0);
    // Level 1 (75 x 50, 16-bit) is the 2 x 2 mean of level 0.
    const ScaledTexture* t1 = set.g[1]->texture;
    scaled_texture_sample(t1, -1, 0, 1, 1, out, 1);
    auto up = [](u32 a, u32 b) { return std::min<u32>((a + b + 1) >> 1, 0x7FFF); };
    const u32 a = widen15(block_value(296, 0)), b = widen15(block_value(298, 0)), c = widen15(block_value(296, 2)),
              d = widen15(block_value(298, 2));
    EXPECT_EQ(out[0], up(up(a, c), up(b, d)));
    imgbuf_release(&img);
}

TEST_F(Textures, OriginShiftsTheTexture)
{
    ImageBuffer* img = make_image(64, 64, block_value);
    ScaledTexture* t = scaled_texture_create(img, 100, 5, -3, false);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->row_renderer, nullptr);
    u8 v;
    scaled_texture_sample(t, 5, -3, 1, 1, &v, 1);
    EXPECT_EQ(v, block_value(0, 0));
    scaled_texture_sample(t, 4, -3, 1, 1, &v, 1);
    EXPECT_EQ(v, block_value(63, 0));
    u16 w;
    scaled_texture_sample_alt(t, 7, -1, 1, 1, &w, 1);
    EXPECT_EQ(w, widen15(block_value(2, 2)));
    // A copy for a grid whose layer is being moved by (10, 20).
    TileGrid src{}, dst{};
    src.texture = t;
    ASSERT_EQ(tilegrid_copy_texture_shifted(&dst, &src, 10, 20), 0);
    EXPECT_EQ(dst.texture->image, t->image);
    scaled_texture_sample(dst.texture, 15, 17, 1, 1, &v, 1);
    EXPECT_EQ(v, block_value(0, 0));
    EXPECT_EQ(tilegrid_copy_texture_shifted(&src, &dst, 0, 0), 0); // replaces src's own
    scaled_texture_free(&src.texture);
    scaled_texture_free(&dst.texture);
    EXPECT_EQ(dst.texture, nullptr);
    TileGrid empty{};
    EXPECT_EQ(tilegrid_copy_texture_shifted(&dst, &empty, 0, 0), -1);
    EXPECT_EQ(img->refs, 1);
    imgbuf_release(&img);
}

TEST_F(Textures, BrushTexturesAreRenderedAndCounted)
{
    ImageBuffer* img = make_image(100, 60, block_value);
    ScaledTexture* t = nullptr;
    ASSERT_EQ(scaled_texture_get(&t, img, 50), 0);
    EXPECT_EQ(t->width, 50);
    EXPECT_EQ(t->refs, 1);
    u8 row[60];
    scaled_texture_sample(t, -10, 3, 60, 1, row, 60);
    for (int i = 0; i < 60; i++) ASSERT_EQ(row[i], block_value(2 * ((i - 10 + 50) % 50), 6));
    t->refs++;
    ScaledTexture* second = t;
    scaled_texture_put(&second);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(t->refs, 1);
    scaled_texture_put(&t);
    EXPECT_EQ(img->refs, 1);
    EXPECT_EQ(scaled_texture_get(&t, nullptr, 50), 14);
    imgbuf_release(&img);
}

// The render job gives the same pixels whatever the number of workers.
TEST_F(Textures, RenderIsTheSameWithAnyWorkerCount)
{
    ImageBuffer* img = make_image(333, 211, [](i32 x, i32 y) { return (u8)((x * 31 + y * 17 + x * y) % 251); });
    std::vector<std::vector<u16>> results;
    for (i32 workers : {1, 2, 3, 8}) {
        job_set_worker_count_exact(workers);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        LevelSet set;
        set.g[0]->texture = scaled_texture_create(img, 37, 3, 4, true);
        ASSERT_EQ(tilegrid_set_build_texture_levels(set.g), 0);
        texture_levels_render(set.g);
        std::vector<u16> all;
        for (int l = 0; l < TILEGRID_LEVELS; l++) {
            const ScaledTexture* t = set.g[l]->texture;
            std::vector<u16> v((size_t)t->width * t->height);
            scaled_texture_sample(t, 0, 0, t->width, t->height, v.data(), t->width);
            all.insert(all.end(), v.begin(), v.end());
        }
        results.push_back(all);
        job_pool_stop();
    }
    for (size_t i = 1; i < results.size(); i++) EXPECT_EQ(results[i], results[0]) << i;
    imgbuf_release(&img);
}

// The byte view a brush takes of a layer texture samples the same places as
// the layer at every scale (direct copy, reduction, bilinear enlargement),
// with the layer's origin and the wrap-around, as the 15-bit samples shifted
// right by 7; it holds the images past the layer texture's end.
TEST_F(Textures, ByteViewOfALayerTextureSamplesTheSamePaper)
{
    ImageBuffer* img = make_image(60, 44, [](i32 x, i32 y) { return (u8)((x * 37 + y * 11 + x * y) % 256); });
    for (i32 percent : {100, 50, 30, 250}) {
        SCOPED_TRACE(percent);
        LevelSet set;
        set.g[0]->texture = scaled_texture_create(img, percent, 7, -5, true);
        ASSERT_EQ(tilegrid_set_build_texture_levels(set.g), 0);
        texture_levels_render(set.g);
        ScaledTexture* view = scaled_texture_share8(set.g[0]->texture);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->refs, 1);
        EXPECT_EQ(view->image, set.g[0]->texture->image);
        // A block across the origin and the wrap, negative positions included.
        const i32 x = -37, y = -29, w = 83, h = 71;
        std::vector<u16> wide((size_t)w * h);
        std::vector<u8> bytes((size_t)w * h);
        scaled_texture_sample(set.g[0]->texture, x, y, w, h, wide.data(), w);
        scaled_texture_sample(view, x, y, w, h, bytes.data(), w);
        for (size_t i = 0; i < bytes.size(); i++) ASSERT_EQ(bytes[i], wide[i] >> 7) << i % w << "," << i / w;
        // The layer's textures go; the view keeps sampling the same bytes.
        tilegrid_set_release_textures(set.g);
        std::vector<u8> again((size_t)w * h);
        scaled_texture_sample(view, x, y, w, h, again.data(), w);
        EXPECT_EQ(again, bytes);
        scaled_texture_put(&view);
        EXPECT_EQ(view, nullptr);
    }
    EXPECT_EQ(img->refs, 1);
    // Reduced levels of two bytes per sample have no byte view.
    LevelSet set;
    set.g[0]->texture = scaled_texture_create(img, 50, 0, 0, true);
    ASSERT_EQ(tilegrid_set_build_texture_levels(set.g), 0);
    ASSERT_EQ(set.g[2]->texture->image->pixel_bytes, 2);
    EXPECT_EQ(scaled_texture_share8(set.g[2]->texture), nullptr);
    EXPECT_EQ(scaled_texture_share8(nullptr), nullptr);
    imgbuf_release(&img);
}
