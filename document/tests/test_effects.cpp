// Layer effects and paper textures: which tiles a paint rebuilds (the fringe
// reaching across tile edges), that a partial rebuild equals a full one, that
// only texture id and scale rebuild the texture images, and that the effect
// cache job gives the same tiles for any worker count.
#include <gtest/gtest.h>

#include <vector>

#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/compose.h"
#include "document/display.h"
#include "document/compose.h"
#include "document/effects.h"
#include "document/layertiles.h"
#include "document/render.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "pixel/pixel_format.h"
#include "raster/imgbuf.h"

namespace {

const u64 kOpaque = 0x4000ull << 48 | 0x2000ull << 32 | 0x1000;

struct Effects : ::testing::Test {
    Canvas* c = nullptr;
    bool core = false;
    void start(i32 n)
    {
        job_set_worker_count_exact(n);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        ASSERT_EQ(canvas_core_init(), 0);
        core = true;
    }
    void stop()
    {
        if (c) canvas_destroy(&c);
        if (core) canvas_core_term();
        core = false;
        compose_term();
        job_pool_stop();
    }
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tilepool_init(), 0);
    }
    void TearDown() override
    {
        stop();
        job_set_worker_count_exact(1);
        effect_paper_image = nullptr;
        tilepool_term();
    }
    Layer* fringe_layer(i32 w, i32 h)
    {
        CanvasCreateParams p = {};
        p.format.width = w;
        p.format.height = h;
        p.format.resolution = 1857713;
        c = canvas_create(&p, CANVAS_CREATE_UNLISTED);
        EXPECT_NE(c, nullptr);
        LayerCreateParams lp = {};
        lp.type = LAYER_TYPE_NORM;
        Layer* l = layer_create(c, &lp, 0);
        canvas_layer_insert(c, nullptr, l);
        l->attrs[LAYER_ATTR_ESEL] = LAYER_EFFECT_FRINGE;
        l->attrs[LAYER_ATTR_FRWD] = 4;
        l->attrs[LAYER_ATTR_FRIN] = 100;
        layer_setup_render(c, l);
        return l;
    }
    // Every effect tile of every level, as values (0 for a missing tile).
    static std::vector<u16> effects(Layer* l)
    {
        std::vector<u16> v;
        for (TileGrid* g : l->levels)
            for (i32 r = g->top; r < g->bottom; r++)
                for (i32 k = g->left; k < g->right; k++) {
                    const u64 e = g->effect_plane[r][k];
                    for (int i = 0; i < 1024; i++) v.push_back(e ? ((const u16*)(uintptr_t)e)[i] : 0);
                }
        return v;
    }
    static std::vector<u16> tile_of(Layer* l, i32 col, i32 row)
    {
        const u64 e = l->levels[0]->effect_plane[row][col];
        const u16* p = (const u16*)(uintptr_t)e;
        return p ? std::vector<u16>(p, p + 1024) : std::vector<u16>();
    }
};

// A hole punched in the middle of a tile rebuilds that tile only; one within
// the fringe width of the tile's right edge also rebuilds the tile across it.
// Either way the result is what a full rebuild gives.
TEST_F(Effects, PaintNearTileEdgeRebuildsTheNeighbour)
{
    start(2);
    Layer* l = fringe_layer(160, 128);
    ASSERT_NE(l->effect_builder, nullptr);
    layer_fill_rect(l, 8, 8, 150, 120, kOpaque);
    layer_rebuild_effects(c, l, false, true);
    struct Case {
        i32 x, y;
        std::vector<std::pair<i32, i32>> rebuilt;
    } cases[] = {
        {48, 48, {{1, 1}}},
        {62, 48, {{1, 1}, {2, 1}}},
        {48, 33, {{1, 1}, {1, 0}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.x * 1000 + k.y);
        std::vector<std::vector<u16>> before;
        for (i32 r = 0; r < 4; r++)
            for (i32 col = 0; col < 5; col++) before.push_back(tile_of(l, col, r));
        const Rect hole = {k.x, k.y, k.x + 1, k.y + 1};
        layer_fill_rect(l, hole.left, hole.top, hole.right, hole.bottom, 0);
        l->levels[0]->flag_plane[k.y >> 5][k.x >> 5] |= TILE_LEVELS_DIRTY;
        EffectJob job = {c, l, hole, 0};
        layer_mark_effect_margin(&job);
        for (i32 r = 0; r < 4; r++)
            for (i32 col = 0; col < 5; col++) {
                bool want = false;
                for (auto [wc, wr] : k.rebuilt) want |= wc == col && wr == r;
                EXPECT_EQ((l->levels[0]->flag_plane[r][col] & TILE_EFFECT_DIRTY) != 0, want) << col << "," << r;
            }
        layer_rebuild_effect_area(&job, true);
        for (auto [wc, wr] : k.rebuilt) EXPECT_NE(tile_of(l, wc, wr), before[(size_t)(wr * 5 + wc)]) << wc << "," << wr;
        const std::vector<u16> partial = effects(l);
        l->levels[0]->flag_plane[k.y >> 5][k.x >> 5] &= (u8)~TILE_LEVELS_DIRTY;
        layer_rebuild_effects(c, l, false, true);
        EXPECT_EQ(effects(l), partial) << "the partial rebuild missed a tile";
    }
}

// The cache job over the whole layer gives the same effect tiles at every
// level with 1, 2, 3 and 8 workers.
TEST_F(Effects, SameTilesForAnyWorkerCount)
{
    std::vector<u16> first;
    for (i32 n : {1, 2, 3, 8}) {
        SCOPED_TRACE(n);
        start(n);
        Layer* l = fringe_layer(300, 200);
        for (i32 i = 0; i < 40; i++) {
            const i32 x = (i * 37) % 280, y = (i * 53) % 180;
            layer_fill_rect(l, x, y, x + 9 + i % 13, y + 5 + i % 17, i % 3 ? kOpaque : 0);
        }
        layer_rebuild_effects(c, l, false, true);
        const std::vector<u16> got = effects(l);
        if (first.empty()) first = got;
        else EXPECT_EQ(got, first);
        stop();
    }
}

int g_paper_loads;
ImageBuffer* paper(u32 id)
{
    if (id != 5) return nullptr;
    g_paper_loads++;
    ImageBuffer* img = imgbuf_create(64, 48, 1);
    for (i32 y = 0; y < 48; y++)
        for (i32 x = 0; x < 64; x++) imgbuf_row(img, y)[x] = (u8)(x * 4 + y);
    return img;
}

// Only the texture id and scale rebuild the texture images; the intensity is
// read at render time. A texture id naming no image paper leaves none.
TEST_F(Effects, TextureIntensityDoesNotRebuildTextures)
{
    start(2);
    Layer* l = fringe_layer(128, 64);
    l->attrs[LAYER_ATTR_ESEL] = 0;
    effect_paper_image = paper;
    g_paper_loads = 0;
    struct Step {
        i32 attr, value;
        int loads;
        bool has_texture;
    } steps[] = {
        {LAYER_ATTR_PSEL, 5, 1, true},   {LAYER_ATTR_PVAL, 30, 1, true}, {LAYER_ATTR_PVAL, 80, 1, true},
        {LAYER_ATTR_PSCL, 200, 2, true}, {LAYER_ATTR_PSEL, 9, 2, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.attr * 1000 + s.value);
        ScaledTexture* was = l->levels[0]->texture;
        l->attrs[s.attr] = s.value;
        l->attr_changed = 1u << s.attr;
        layer_setup_render(c, l);
        canvas_refresh_layer_effects(c);
        EXPECT_EQ(g_paper_loads, s.loads);
        EXPECT_EQ(l->levels[0]->texture != nullptr, s.has_texture);
        if (s.attr == LAYER_ATTR_PVAL) {
            EXPECT_EQ(l->levels[0]->texture, was);
        }
        if (s.has_texture) {
            EXPECT_NE(l->levels[1]->texture, nullptr);
        }
    }
}

// Binary colour and halftone: level 0 computes the effect on the fly, levels
// 1 to 5 show the cached reduction of the level-0 result. The halftone screen
// of this test is a flat threshold of one half.
u8 g_screen_token;
const HalftoneServices k_flat_screen = {
    [](HalftoneScreen** slot, double, i32, i32, u32, i32) {
        *slot = reinterpret_cast<HalftoneScreen*>(&g_screen_token);
        return 0;
    },
    [](HalftoneScreen* s) { return s; },
    [](HalftoneScreen** var) { *var = nullptr; },
    [](i16* out, i32 xo, i32 yo, i32 w, i32 h, const HalftoneScreen*, i32, i32) {
        for (i32 y = 0; y < h; y++)
            for (i32 x = 0; x < w; x++) out[(yo + y) * 32 + xo + x] = 0x2000;
    },
};

TEST_F(Effects, BinaryAndHalftoneLevelsAgree)
{
    start(2);
    halftone_services = &k_flat_screen;
    for (i32 kind : {LAYER_EFFECT_BINARY, LAYER_EFFECT_HALFTONE}) {
        SCOPED_TRACE(kind);
        Layer* l = fringe_layer(128, 64);
        l->attrs[LAYER_ATTR_ESEL] = kind;
        l->attrs[LAYER_ATTR_CBTH] = 50;
        layer_setup_render(c, l);
        canvas_rebuild_composition(c);
        // Left half: red at alpha 0x3000 (passes); right half alpha 0x1000 (fails).
        layer_fill_rect(l, 0, 0, 64, 64, 0x3000ull << 48 | 0x3000ull << 32);
        layer_fill_rect(l, 64, 0, 128, 64, 0x1000ull << 48 | 0x1000ull << 32);
        layer_update_effects(c, l, false, true);
        ASSERT_EQ(compose_init(1), 0);
        RenderContext* rc = compose_context(0);
        auto pixel = [&](u32 level, i32 col, i32 row, i32 i) {
            return canvas_compose_tile(c, rc, col, row, level, 0) ? pf_color16x4.get_pixel(rc->slots[0].buffer, i)
                                                                  : rc->slots[0].value;
        };
        // Binary colour keeps the red; the halftone draws a dark dot (the
        // red's luma is below the screen's limit).
        const u64 on = kind == LAYER_EFFECT_BINARY ? 0x4000ull << 48 | 0x4000ull << 32 : 0x4000ull << 48;
        EXPECT_EQ(pixel(0, 0, 0, 5 * 32 + 5), on);
        EXPECT_EQ(pixel(0, 2, 0, 5 * 32 + 5), 0u);
        // Level 1: tile (0, 0) covers level-0 x 0..63 (on) and (1, 0) x 64..127 (off).
        EXPECT_EQ(pixel(1, 0, 0, 5 * 32 + 5), on);
        EXPECT_EQ(pixel(1, 1, 0, 5 * 32 + 5), 0u);
        EXPECT_NE(l->levels[1]->effect_plane[0][0], 0u) << "no cached effect tile";
        EXPECT_NE(l->levels[2]->effect_plane[0][0], 0u);
        // Level 2 tile (0, 0) holds both halves side by side.
        EXPECT_EQ(pixel(2, 0, 0, 3 * 32 + 3), on);
        EXPECT_EQ(pixel(2, 0, 0, 3 * 32 + 20), 0u);
        canvas_destroy(&c);
    }
    halftone_services = nullptr;
}

} // namespace
