// Layer combination and mask operations: luminance to opacity, merging two
// layers against compositing them, Merge Visible (also against the screen
// over the background), applying normal and inverted masks, fixing a float
// beyond the layer's grid, undo, and the same tiles with any number of
// workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "document/canvas.h"
#include "foundation/sarray.h"
#include "history/combine.h"
#include "history/pixop.h"
#include "history/tests/support/opsfix.h"

namespace {

struct Combine : OpsFixture {};

u64 px4(u64 b, u64 g, u64 r, u64 a) { return b | g << 16 | r << 32 | a << 48; }

Layer* new_layer(Canvas* c, u32 type = LAYER_TYPE_NORM, const Rect* rect = nullptr)
{
    LayerCreateParams p = {};
    p.type = type;
    if (rect) p.has_rect = 1, p.rect = *rect;
    Layer* l = layer_create(c, &p, 0);
    EXPECT_NE(l, nullptr);
    return l;
}

// The composite of the canvas's visible layers over the background pixel
// (transparent by default), per pixel.
std::vector<u64> composite(Canvas* c, u64 background = 0)
{
    std::vector<u64> out;
    RenderContext* rc = compose_context(0);
    for (i32 r = 0; r < c->tiles_y; r++)
        for (i32 col = 0; col < c->tiles_x; col++) {
            const bool m = canvas_compose_tile(c, rc, col, r, 0, background);
            for (i32 i = 0; i < 1024; i++) out.push_back(m ? pf_color16x4.get_pixel(rc->slots[0].buffer, i) : rc->slots[0].value);
        }
    return out;
}

std::vector<u64> tile_pixels(const Layer* l, const Canvas* c)
{
    std::vector<u64> out;
    for (i32 r = 0; r < c->tiles_y; r++)
        for (i32 col = 0; col < c->tiles_x; col++)
            for (i32 i = 0; i < 1024; i++) out.push_back(tilegrid_read_pixel(l->levels[0], col * 32 + (i & 31), r * 32 + (i >> 5)));
    return out;
}

// Two layers with random content, the top one faded and multiplied.
Layer* two_layers(HistCanvas& hc, u64 seed)
{
    histtest_paint(hc.c, hc.layer, nullptr, histtest_random_writes(seed, 0, 0, hc.c->tiles_x, hc.c->tiles_y, 40));
    Layer* top = new_layer(hc.c);
    canvas_layer_insert(hc.c, hc.c->layers.first, top);
    top->attrs[LAYER_ATTR_OPAC] = 60;
    top->attrs[LAYER_ATTR_BLND] = 3;
    histtest_paint(hc.c, top, nullptr, histtest_random_writes(seed + 1, 0, 0, hc.c->tiles_x, hc.c->tiles_y, 40));
    canvas_rebuild_composition(hc.c);
    return top;
}

} // namespace

TEST_F(Combine, LuminanceToOpacity)
{
    HistCanvas hc(200, 150);
    Layer* l = hc.layer;
    const u64 white = px4(0x4000, 0x4000, 0x4000, 0x4000), black = px4(0, 0, 0, 0x4000);
    const u64 grey = px4(0x2000, 0x2000, 0x2000, 0x4000), red = px4(0, 0, 0x4000, 0x4000);
    layer_fill_rect(l, 0, 0, 32, 32, white);
    layer_fill_rect(l, 32, 0, 64, 32, black);
    layer_fill_rect(l, 64, 0, 96, 32, grey);
    layer_fill_rect(l, 96, 0, 128, 32, black);
    layer_fill_rect(l, 96, 0, 112, 32, red); // a block: half red, half black
    const std::vector<u64> before = histtest_tiles(l);
    HistoryAction* a = ops_step(hc.c, l, [&](HistoryAction* act) { pixop_luminance_to_opacity(hc.c, l, act); });
    ASSERT_NE(a, nullptr);
    const TileGrid* g = l->levels[0];
    EXPECT_EQ(g->flag_plane[0][0] & TILE_STATE_MASK, 0); // white: empty
    EXPECT_EQ(g->flag_plane[0][1] & TILE_STATE_MASK, TILE_SOLID);
    EXPECT_EQ(g->slot_plane[0][1], black);
    const u64 grey_l = (3735u * 0x2000 + 19235u * 0x2000 + 9798u * 0x2000) >> 15;
    EXPECT_EQ(tilegrid_read_pixel(g, 70, 5), (u64)(0x4000 - grey_l) << 48);
    EXPECT_EQ(tilegrid_read_pixel(g, 100, 5), (u64)(0x4000 - ((9798u * 0x4000) >> 15)) << 48);
    EXPECT_EQ(tilegrid_read_pixel(g, 120, 5), black);
    ops_undo(hc.c, l, a);
    EXPECT_EQ(histtest_tiles(l), before);
    // A layer without content records nothing.
    Layer* empty = new_layer(hc.c);
    canvas_layer_insert(hc.c, nullptr, empty);
    EXPECT_EQ(ops_step(hc.c, empty, [&](HistoryAction* act) { pixop_luminance_to_opacity(hc.c, empty, act); }), nullptr);
}

TEST_F(Combine, MergingTwoLayersEqualsCompositingThem)
{
    for (bool own_first : {false, true}) {
        SCOPED_TRACE(own_first);
        HistCanvas hc(200, 150);
        Layer* top = two_layers(hc, 71);
        Layer* bottom = hc.layer;
        if (own_first) {
            bottom->attrs[LAYER_ATTR_OPAC] = 50; // its own appearance goes in first
            canvas_rebuild_composition(hc.c);
        }
        const std::vector<u64> want = composite(hc.c);
        const std::vector<u64> before = histtest_tiles(bottom);
        SparseArray* arr = sarray_create();
        sarray_set(arr, 0, top);
        HistoryAction* a = ops_step(hc.c, bottom, [&](HistoryAction* act) {
            pixop_merge_layers(hc.c, bottom, act, &hc.c->rect, arr, own_first);
        });
        sarray_destroy(&arr);
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(tile_pixels(bottom, hc.c) == want);
        EXPECT_EQ(hc.c->pending_refresh, 3u);
        ops_undo(hc.c, bottom, a);
        EXPECT_EQ(histtest_tiles(bottom), before);
    }
}

TEST_F(Combine, MergeVisibleIntoANewLayerAndEmptyStaysEmpty)
{
    HistCanvas hc(200, 150);
    two_layers(hc, 81);
    const std::vector<u64> want = composite(hc.c);
    Layer* merged = new_layer(hc.c);
    pixop_merge_visible(hc.c, merged, nullptr, &hc.c->rect);
    canvas_layer_insert(hc.c, nullptr, merged);
    EXPECT_TRUE(tile_pixels(merged, hc.c) == want);
    // Nothing visible: the target's tiles stay empty.
    HistCanvas empty(200, 150);
    Layer* t = new_layer(empty.c);
    canvas_rebuild_composition(empty.c);
    pixop_merge_visible(empty.c, t, nullptr, &empty.c->rect);
    canvas_layer_insert(empty.c, nullptr, t);
    Rect b;
    EXPECT_FALSE(tilegrid_bounds(t->levels[0], &b));
}

// Merge Visible composes the layers over transparent, the screen over the
// background. The mask lerp and the opacity product round down: over white
// they take that remainder off the colour, over transparent off the alpha
// they add, so the merged layer over white comes out a unit or two of 0x4000
// lighter than the screen, which at 8 bits is now and then one level. The
// stack: an antialiased black stroke (every alpha) under an opaque layer seen
// through a partial mask or opacity, on a white canvas.
TEST_F(Combine, MergeVisibleOverTheBackgroundKeepsTheScreenUpToRounding)
{
    struct Case {
        const char* name;
        u16 mask; // 0: no mask
        i32 opacity;
        u16 colour; // of the top layer, every channel
        i32 most_lighter; // in 16-bit units; 0: identical
    } cases[] = {
        {"top at 0 %", 0, 0, 0, 0},         {"58 % mask", 0x4000 * 58 / 100, 100, 0, 1},
        {"58 % opacity", 0, 58, 0, 1},      {"mask and opacity", 0x4000 * 58 / 100, 50, 0, 2},
        {"grey through a mask", 0x2a00, 77, 0x3000, 2},
    };
    auto narrow = [](u32 v) { return (i32)((v * 255 + 8160) >> 14); };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        HistCanvas hc(128, 129);
        canvas_set_background(hc.c, 1);
        for (i32 y = 0; y < 129; y++)
            for (i32 x = 0; x < 128; x++) {
                const i32 a = y * 128 + x;
                if (a <= 0x4000) layer_fill_rect(hc.layer, x, y, x + 1, y + 1, px4(0, 0, 0, (u64)a));
            }
        Layer* top = new_layer(hc.c);
        canvas_layer_insert(hc.c, hc.c->layers.first, top);
        layer_fill_rect(top, 0, 0, 128, 129, px4(k.colour, k.colour, k.colour, 0x4000));
        top->attrs[LAYER_ATTR_OPAC] = k.opacity;
        if (k.mask) {
            Layer* mask = new_layer(hc.c, LAYER_TYPE_LMSK);
            mask->attrs[LAYER_ATTR_USLM] = 1;
            canvas_attach_layer_mask(hc.c, top, mask);
            layer_fill_rect(mask, 0, 0, 128, 129, k.mask);
        }
        canvas_rebuild_composition(hc.c);
        EXPECT_EQ(top->composite_hook == composite_masked, k.mask != 0);
        const std::vector<u64> screen = composite(hc.c, hc.c->background_pixel);
        Layer* merged = new_layer(hc.c);
        canvas_layer_insert(hc.c, nullptr, merged);
        canvas_rebuild_composition(hc.c);
        pixop_merge_visible(hc.c, merged, nullptr, &hc.c->rect);
        hc.layer->visible = top->visible = 0;
        canvas_rebuild_composition(hc.c);
        const std::vector<u64> after = composite(hc.c, hc.c->background_pixel);
        ASSERT_EQ(after.size(), screen.size());
        i32 least = 0, most = 0, most8 = 0;
        for (size_t i = 0; i < screen.size(); i++)
            for (int ch = 0; ch < 64; ch += 16) {
                const u32 s = (u32)(screen[i] >> ch & 0xFFFF), m = (u32)(after[i] >> ch & 0xFFFF);
                least = std::min(least, (i32)m - (i32)s);
                most = std::max(most, (i32)m - (i32)s);
                most8 = std::max(most8, std::abs(narrow(m) - narrow(s)));
            }
        EXPECT_EQ(least, 0) << "merged darker than the screen";
        EXPECT_LE(most, k.most_lighter);
        EXPECT_LE(most8, k.most_lighter ? 1 : 0);
    }
}

TEST_F(Combine, ApplyingMasks)
{
    HistCanvas hc(128, 96);
    Layer* l = hc.layer;
    const Rect wide = {-64, 0, 192, 96};
    ASSERT_EQ(layer_fit_grid(hc.c, l, &wide), 0);
    const u64 p = px4(0x1000, 0x2000, 0x3000, 0x4000);
    layer_fill_rect(l, -64, 0, 192, 96, p);
    Layer* mask = new_layer(hc.c, LAYER_TYPE_LMSK);
    canvas_attach_layer_mask(hc.c, l, mask);
    layer_fill_rect(mask, 0, 0, 64, 32, 0x4000);  // full: unchanged
    layer_fill_rect(mask, 64, 0, 96, 32, 0x2000); // half
    layer_fill_rect(mask, 96, 0, 112, 32, 0x4000); // a block: half full, half empty
    const std::vector<u64> before = histtest_tiles(l);
    HistoryAction* a = ops_step(hc.c, l, [&](HistoryAction* act) { pixop_apply_layer_mask(hc.c, l, act); });
    ASSERT_NE(a, nullptr);
    const TileGrid* g = l->levels[0];
    EXPECT_EQ(tilegrid_read_pixel(g, 10, 10), p);
    EXPECT_EQ(tilegrid_read_pixel(g, 70, 10), px4(0x800, 0x1000, 0x1800, 0x2000));
    EXPECT_EQ(tilegrid_read_pixel(g, 100, 10), p);
    EXPECT_EQ(tilegrid_read_pixel(g, 120, 10), 0u);
    EXPECT_EQ(tilegrid_read_pixel(g, 10, 50), 0u); // empty mask tile
    // Outside the mask's grid every tile is emptied.
    EXPECT_EQ(g->flag_plane[0][-1] & TILE_STATE_MASK, 0);
    EXPECT_EQ(g->flag_plane[2][5] & TILE_STATE_MASK, 0);
    ops_undo(hc.c, l, a);
    EXPECT_EQ(histtest_tiles(l), before);

    // Inverted: keeps p (1 - m); an empty inverted mask changes nothing.
    mask->inverted = 1;
    pixop_clear_layer(hc.c, mask, nullptr);
    const std::vector<u64> again = histtest_tiles(l);
    ops_step(hc.c, l, [&](HistoryAction* act) { pixop_apply_layer_mask(hc.c, l, act); });
    EXPECT_EQ(histtest_tiles(l), again);
    layer_fill_rect(mask, 0, 0, 32, 32, 0x4000);
    layer_fill_rect(mask, 32, 0, 64, 32, 0x1000);
    layer_fill_rect(mask, 64, 0, 80, 32, 0x4000);
    ASSERT_NE(ops_step(hc.c, l, [&](HistoryAction* act) { pixop_apply_layer_mask(hc.c, l, act); }), nullptr);
    g = l->levels[0]; // undo may have refitted the grids
    EXPECT_EQ(g->flag_plane[0][0] & TILE_STATE_MASK, 0);
    EXPECT_EQ(tilegrid_read_pixel(g, 40, 10), px4(0xc00, 0x1800, 0x2400, 0x3000));
    EXPECT_EQ(tilegrid_read_pixel(g, 70, 10), 0u);
    EXPECT_EQ(tilegrid_read_pixel(g, 90, 10), p);
    EXPECT_EQ(tilegrid_read_pixel(g, -10, 10), p); // no mask content there
}

TEST_F(Combine, FixingAFloatBeyondTheGridGrowsItFirst)
{
    HistCanvas hc(128, 96);
    Layer* l = hc.layer;
    const u64 below = px4(0, 0, 0x4000, 0x4000), above = px4(0x2000, 0, 0, 0x2000);
    layer_fill_rect(l, 0, 0, 128, 96, below);
    const Rect beyond = {-64, -32, 200, 96};
    Layer* fl = new_layer(hc.c, LAYER_TYPE_NORM, &beyond);
    layer_fill_rect(fl, -64, -32, 40, 40, above);
    canvas_attach_float(hc.c, l, fl);
    Rect out;
    history_begin_session(hc.c, 2, 0);
    HistoryAction* a = history_add_action(hc.c, l, HAT_PAINT);
    ASSERT_TRUE(pixop_merge_float(hc.c, l, &out));
    history_action_add_rect(a, hc.c, l, &out);
    history_action_finish_pixels(a, hc.c, l);
    EXPECT_EQ(history_end_session(hc.c), 1);
    EXPECT_EQ(out.left, -64);
    EXPECT_EQ(out.top, -32);
    EXPECT_LE(l->levels[0]->left, -2);
    const TileGrid* g = l->levels[0];
    EXPECT_EQ(tilegrid_read_pixel(g, -50, -20), above);
    u64 want[2];
    pf_color16x4.composite_over(want, &below, &above, 1);
    EXPECT_EQ(tilegrid_read_pixel(g, 10, 10), want[0]);
    EXPECT_EQ(tilegrid_read_pixel(g, 60, 60), below);
    // A float without content: false.
    Layer* empty = new_layer(hc.c, LAYER_TYPE_NORM, &beyond);
    canvas_attach_float(hc.c, l, empty);
    layer_destroy(hc.c, &fl);
    EXPECT_FALSE(pixop_merge_float(hc.c, l, &out));
}

TEST_F(Combine, SameTilesWithAnyWorkerCount)
{
    ops_same_with_workers([] {
        std::vector<u64> out;
        HistCanvas hc(300, 200);
        Layer* top = two_layers(hc, 91);
        Layer* l = hc.layer;
        SparseArray* arr = sarray_create();
        sarray_set(arr, 0, top);
        ops_step(hc.c, l, [&](HistoryAction* a) { pixop_merge_layers(hc.c, l, a, &hc.c->rect, arr, true); });
        sarray_destroy(&arr);
        Layer* mask = new_layer(hc.c, LAYER_TYPE_LMSK);
        canvas_attach_layer_mask(hc.c, l, mask);
        histtest_paint(hc.c, mask, nullptr, {{1, 1, TileWrite::DRAW, 5}, {2, 3, TileWrite::DRAW, 9}, {4, 2, TileWrite::VALUE, 0x2000}});
        ops_step(hc.c, l, [&](HistoryAction* a) { pixop_apply_layer_mask(hc.c, l, a); });
        ops_step(hc.c, top, [&](HistoryAction* a) { pixop_luminance_to_opacity(hc.c, top, a); });
        Layer* merged = new_layer(hc.c);
        pixop_merge_visible(hc.c, merged, nullptr, &hc.c->rect);
        canvas_layer_insert(hc.c, nullptr, merged);
        for (const Layer* x : {l, top, merged}) {
            const std::vector<u64> t = histtest_tiles(x);
            out.insert(out.end(), t.begin(), t.end());
        }
        return out;
    });
}
