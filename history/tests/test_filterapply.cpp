// The filter apply and the live preview it shares its tile function with:
// a half-selected tile changes only in its selected half and undo restores
// it, a rectangle ending inside a tile, fading through partial selection,
// preserved opacity, the three result forms of the tile function, the
// preview tile sources, and the same tiles with any number of workers.
#include <gtest/gtest.h>

#include "document/canvas.h"
#include "document/preview.h"
#include "document/render.h"
#include "history/filterapply.h"
#include "history/pixop.h"
#include "history/selection.h"
#include "history/tests/support/opsfix.h"

namespace {

struct FilterApply : OpsFixture {};

// The negative of a premultiplied colour: (a - b, a - g, a - r, a).
u64 negative(u64 p)
{
    const u64 a = p >> 48;
    u64 out = a << 48;
    for (int k = 0; k < 3; k++) out |= (a - ((p >> (16 * k)) & 0xffff)) << (16 * k);
    return out;
}

// Result forms of the test filter.
enum Form { NEGATIVE_BLOCK, PAINT_VALUE, COMPOSITE_BLOCK };
constexpr u64 k_paint = 0x4000000000004000ull; // opaque blue

bool test_filter(void* data, Layer* layer, i32, i32, void* out, void*, LayerPreviewTileInfo* info)
{
    const Form form = *(const Form*)data;
    const PixelFormat* pf = layer->pixel_format;
    if (form == PAINT_VALUE) {
        info->paint_value = k_paint;
        info->state = 2;
        return true;
    }
    if (form == COMPOSITE_BLOCK) {
        pf->fill_tile(out, (u64)0x2000 << 48 | 0x2000); // half-opaque blue over the tile
        info->slot = (u64)(uintptr_t)out;
        info->state = 1;
        return true;
    }
    for (i32 i = 0; i < 1024; i++) {
        const u64 p = info->source_state == 1 ? pf->get_pixel((void*)(uintptr_t)info->source, i)
                      : info->source_state == 2 ? info->source : 0;
        pf->set_pixel(out, i, negative(p));
    }
    info->slot = (u64)(uintptr_t)out;
    info->state = 1;
    return false;
}

u64 lerp(u64 a, u64 b, u32 m)
{
    u64 out = 0;
    for (int k = 0; k < 4; k++) {
        const i32 x = (i32)((a >> (16 * k)) & 0xffff), y = (i32)((b >> (16 * k)) & 0xffff);
        out |= (u64)(u16)(x + (((y - x) * (i32)m) >> 14)) << (16 * k);
    }
    return out;
}

} // namespace

TEST_F(FilterApply, HalfSelectedTileChangesOnlyItsSelectedHalf)
{
    HistCanvas hc(200, 150);
    Layer* l = hc.layer;
    histtest_paint(hc.c, l, nullptr, histtest_random_writes(101, 0, 0, 7, 5, 40));
    histtest_paint(hc.c, l, nullptr, {{1, 1, TileWrite::DRAW, 12345}, {0, 0, TileWrite::DRAW, 999}});
    const Rect half = {32, 32, 48, 64};
    pixop_select_rect(hc.c, hc.c->selection_layer, nullptr, SELECT_REPLACE, 1, &half);
    const std::vector<u64> before = histtest_tiles(l);
    const std::vector<u64> px = ops_pixels(l->levels[0], 0, 0, 200, 150);
    Form form = NEGATIVE_BLOCK;
    layer_preview_begin(hc.c, l, PREVIEW_SELECTION, test_filter, 0, &form);
    HistoryAction* a = ops_step(hc.c, l, [&](HistoryAction* act) { filter_apply_tiles(hc.c, l, act, &hc.c->rect, true); });
    layer_preview_end(hc.c, l);
    ASSERT_NE(a, nullptr);
    const std::vector<u64> now = ops_pixels(l->levels[0], 0, 0, 200, 150);
    for (i32 y = 0; y < 150; y++)
        for (i32 x = 0; x < 200; x++) {
            const size_t i = (size_t)y * 200 + x;
            const bool selected = x >= 32 && x < 48 && y >= 32 && y < 64;
            ASSERT_EQ(now[i], selected ? negative(px[i]) : px[i]) << x << "," << y;
        }
    ops_undo(hc.c, l, a);
    EXPECT_EQ(histtest_tiles(l), before);
    EXPECT_TRUE(histtest_counts_hold(hc.c, l));
}

TEST_F(FilterApply, RectangleEndingInsideATileAndPartialSelection)
{
    HistCanvas hc(200, 150);
    Layer* l = hc.layer;
    histtest_paint(hc.c, l, nullptr, histtest_random_writes(111, 0, 0, 7, 5, 40));
    const std::vector<u64> px = ops_pixels(l->levels[0], 0, 0, 200, 150);
    Form form = NEGATIVE_BLOCK;
    layer_preview_begin(hc.c, l, PREVIEW_SELECTION, test_filter, 0, &form);
    const Rect r = {10, 5, 50, 40};
    ASSERT_NE(ops_step(hc.c, l, [&](HistoryAction* act) { filter_apply_tiles(hc.c, l, act, &r, true); }), nullptr);
    std::vector<u64> now = ops_pixels(l->levels[0], 0, 0, 200, 150);
    for (i32 y = 0; y < 150; y++)
        for (i32 x = 0; x < 200; x++) {
            const size_t i = (size_t)y * 200 + x;
            const bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
            ASSERT_EQ(now[i], in ? negative(px[i]) : px[i]) << x << "," << y;
        }
    // A selection of 0x1000 fades the filter to a quarter.
    layer_fill_rect(hc.c->selection_layer, 64, 64, 128, 128, 0x1000);
    selection_update_content(hc.c);
    const std::vector<u64> px2 = ops_pixels(l->levels[0], 0, 0, 200, 150);
    ASSERT_NE(ops_step(hc.c, l, [&](HistoryAction* act) { filter_apply_tiles(hc.c, l, act, &hc.c->rect, true); }), nullptr);
    now = ops_pixels(l->levels[0], 0, 0, 200, 150);
    for (i32 y = 60; y < 130; y += 3)
        for (i32 x = 60; x < 130; x += 3) {
            const size_t i = (size_t)y * 200 + x;
            const bool in = x >= 64 && x < 128 && y >= 64 && y < 128;
            ASSERT_EQ(now[i], in ? lerp(px2[i], negative(px2[i]), 0x1000) : px2[i]) << x << "," << y;
        }
    layer_preview_end(hc.c, l);
}

TEST_F(FilterApply, ResultFormsAndPreservedOpacity)
{
    HistCanvas hc(128, 96);
    Layer* l = hc.layer;
    const u64 red = 0x4000400000000000ull;
    layer_fill_rect(l, 0, 0, 32, 32, red);
    for (Form form : {PAINT_VALUE, COMPOSITE_BLOCK}) {
        SCOPED_TRACE(form);
        pixop_clear_layer(hc.c, l, nullptr);
        layer_fill_rect(l, 0, 0, 32, 32, red);
        l->lock_bits |= 1;
        layer_preview_begin(hc.c, l, PREVIEW_WHOLE, test_filter, 0, &form);
        filter_apply_tiles(hc.c, l, nullptr, &hc.c->rect, false);
        const TileGrid* g = l->levels[0];
        // The kernels that keep opacity were chosen: empty tiles stay empty.
        EXPECT_EQ(g->flag_plane[1][1] & TILE_STATE_MASK, 0);
        u64 want;
        if (form == PAINT_VALUE) {
            want = k_paint; // opaque blue painted over opaque red, alpha kept
        } else {
            u64 w2[2];
            const u64 above = (u64)0x2000 << 48 | 0x2000;
            pf_color16x4.composite_atop(w2, &red, &above, 1);
            want = w2[0];
        }
        EXPECT_EQ(tilegrid_read_pixel(g, 5, 5), want);
        EXPECT_EQ(g->flag_plane[0][0] & TILE_STATE_MASK, TILE_SOLID); // a uniform result collapses
        l->lock_bits &= ~1u;
        layer_preview_end(hc.c, l);
    }
}

TEST_F(FilterApply, PreviewSourcesFollowTheMode)
{
    HistCanvas hc(128, 96);
    Layer* l = hc.layer;
    histtest_paint(hc.c, l, nullptr, {{1, 1, TileWrite::DRAW, 4242}, {0, 0, TileWrite::DRAW, 77}});
    const Rect half = {32, 32, 48, 64};
    pixop_select_rect(hc.c, hc.c->selection_layer, nullptr, SELECT_REPLACE, 1, &half);
    LayerTileSource own = l->tile_source;
    Form form = NEGATIVE_BLOCK;
    layer_preview_begin(hc.c, l, PREVIEW_SELECTION, test_filter, 0, &form);
    layer_preview_set_mode(hc.c, l, PREVIEW_SELECTION);
    EXPECT_EQ(l->tile_source, layer_tile_source_preview_selection);
    RenderContext* rc = compose_context(0);
    rc->canvas = hc.c;
    rc->level = 0;
    auto source = [&](i32 c, i32 r) -> const void* {
        rc->column = c;
        rc->row = r;
        return l->tile_source(rc->slots[1].buffer, l, rc, RENDER_REQUEST_ALL);
    };
    const void* t = source(1, 1);
    ASSERT_NE(t, nullptr);
    for (i32 y = 0; y < 32; y += 5)
        for (i32 x = 0; x < 32; x++) {
            const u64 p = tilegrid_read_pixel(l->levels[0], 32 + x, 32 + y);
            ASSERT_EQ(pf_color16x4.get_pixel(t, y * 32 + x), x < 16 ? negative(p) : p) << x << "," << y;
        }
    // Outside the selection: the layer's own tile.
    t = source(0, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(pf_color16x4.get_pixel(t, 0), tilegrid_read_pixel(l->levels[0], 0, 0));
    // The whole layer without a selection, and empty tiles kept empty in mode 3.
    selection_update_content(hc.c);
    pixop_select_rect(hc.c, hc.c->selection_layer, nullptr, SELECT_SUBTRACT, 1, &hc.c->rect);
    layer_preview_set_mode(hc.c, l, PREVIEW_SELECTION);
    EXPECT_EQ(l->tile_source, layer_tile_source_preview_whole);
    t = source(2, 2); // empty tile: the negative of transparent is transparent, still a tile
    EXPECT_NE(t, nullptr);
    layer_preview_set_mode(hc.c, l, PREVIEW_SELECTION_KEEP_EMPTY);
    EXPECT_EQ(source(2, 2), nullptr);
    // Preserved opacity: no pixels in empty tiles in any mode.
    layer_preview_set_mode(hc.c, l, PREVIEW_WHOLE);
    l->lock_bits |= 1;
    EXPECT_EQ(source(2, 2), nullptr);
    EXPECT_NE(source(1, 1), nullptr);
    l->lock_bits &= ~1u;
    layer_preview_end(hc.c, l);
    EXPECT_EQ(l->tile_source, own);
    EXPECT_EQ(l->preview_mode, 0);
    EXPECT_EQ(l->preview_tile, nullptr);
}

TEST_F(FilterApply, SameTilesWithAnyWorkerCount)
{
    ops_same_with_workers([] {
        HistCanvas hc(300, 200);
        Layer* l = hc.layer;
        histtest_paint(hc.c, l, nullptr, histtest_random_writes(121, 0, 0, 10, 7, 70));
        TestLasso lasso({{20.3, 40.2}, {250.7, 30.1}, {270.2, 180.6}, {35.5, 150.9}}, true);
        pixop_select_lasso(hc.c, hc.c->selection_layer, nullptr, SELECT_REPLACE, 1, 7);
        Form form = NEGATIVE_BLOCK;
        layer_preview_begin(hc.c, l, PREVIEW_SELECTION, test_filter, 0, &form);
        const Rect r = {5, 7, 290, 185};
        ops_step(hc.c, l, [&](HistoryAction* a) { filter_apply_tiles(hc.c, l, a, &r, true); });
        layer_preview_end(hc.c, l);
        return histtest_tiles(l);
    });
}

// A layer mask in preview: its two hooks report the previewed tile (inverted
// for an inverted mask) and ending the preview puts its own hooks back.
TEST_F(FilterApply, LayerMaskPreviewHooks)
{
    HistCanvas hc(128, 96);
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_LMSK;
    Layer* mask = layer_create(hc.c, &p, 0);
    ASSERT_NE(mask, nullptr);
    canvas_attach_layer_mask(hc.c, hc.layer, mask);
    layer_fill_rect(mask, 0, 0, 32, 32, 0x1000);
    const LayerMaskStateHook own_state = mask->mask_state_hook;
    const LayerMaskValueHook own_value = mask->mask_value_hook;
    // A filter that makes every mask value 0x3000.
    LayerPreviewTile fill3 = [](void*, Layer* l, i32, i32, void* out, void*, LayerPreviewTileInfo* info) {
        l->pixel_format->fill_tile(out, 0x3000);
        info->slot = (u64)(uintptr_t)out;
        info->state = 1;
        return false;
    };
    layer_preview_begin(hc.c, mask, PREVIEW_WHOLE, fill3, 0, nullptr);
    layer_preview_set_mode(hc.c, mask, PREVIEW_WHOLE);
    EXPECT_EQ(mask->mask_state_hook, layer_mask_state_preview);
    RenderContext* rc = compose_context(0);
    rc->canvas = hc.c;
    rc->level = 0;
    rc->column = 2;
    rc->row = 1;
    rc->mask_out = rc->mask_tiles[0];
    EXPECT_EQ(mask->mask_state_hook(mask, rc), 1u); // every tile inside the grid
    u64 v = 0;
    ASSERT_EQ(mask->mask_value_hook(mask, rc, &v), 1u);
    EXPECT_EQ(((const u16*)(uintptr_t)v)[100], 0x3000);
    mask->inverted = 1;
    ASSERT_EQ(mask->mask_value_hook(mask, rc, &v), 1u);
    EXPECT_EQ(((const u16*)(uintptr_t)v)[100], 0x1000);
    mask->inverted = 0;
    layer_preview_end(hc.c, mask);
    EXPECT_EQ(mask->mask_state_hook, own_state);
    EXPECT_EQ(mask->mask_value_hook, own_value);
}
