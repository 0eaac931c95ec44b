// Copy, cut, paste and float transfers: cut then paste then undo, copying a
// partly selected pixel, pasting at an offset from four source tiles,
// conversion between formats, moving whole tiles to a float, pasting an
// image (and refusing a crafted one), with any number of workers.
#include <gtest/gtest.h>

#include <cstring>

#include "document/canvas.h"
#include "foundation/err.h"
#include "history/fill.h"
#include "history/history.h"
#include "history/pixop.h"
#include "history/selection.h"
#include "history/transfer.h"
#include "history/tests/support/opsfix.h"

namespace {

// Runs each transfer on a small canvas of its own and compares pixels or tiles before and after.
// Layers are painted from fixed seeds or filled with known values, the selection is drawn as a
// lasso or filled directly, and bare grids stand in as the clipboard side. Recorded transfers run
// inside ops_step, whose action is then handed to ops_undo; the others pass a null action or take
// none.
struct Transfer : OpsFixture {};

// Owns a bare tile grid for one scope. The tests declare it after their HistCanvas, so it is
// destroyed while the canvas still exists.
struct Grid {
    TileGrid* g;
    Grid(const Rect& r, u32 depth = 0) : g(tilegrid_create(LAYER_TYPE_INTERNAL, depth, &r, 0, 0)) {}
    ~Grid() { tilegrid_destroy(g); }
};

// Puts the new layer at the head of the canvas list. The check is an EXPECT because gtest's ASSERT
// macros only compile in functions returning void, so a failed creation comes back to the caller
// as null.
Layer* new_layer(Canvas* c)
{
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_NORM;
    Layer* l = layer_create(c, &p, 0);
    EXPECT_NE(l, nullptr);
    if (l) canvas_layer_insert(c, c->layers.first, l);
    return l;
}

// A partly anti-aliased selection over part of the canvas.
void select_lasso(Canvas* c)
{
    // The lasso is a named local so that it lives through the call below, although it is not
    // passed as an argument.
    TestLasso lasso({{30.5, 20.25}, {170.75, 40.5}, {150.25, 130.75}, {20.5, 100.5}}, true);
    pixop_select_lasso(c, c->selection_layer, nullptr, SELECT_REPLACE, 1, 7);
}

// Adds two pixels as four separate 16-bit channels, for example 0x2000 + 0x2000 = 0x4000 in each.
// The sum is not masked, so it must fit 16 bits or it would run into the next channel; two full
// values of 0x4000 give 0x8000, which fits.
u64 channels_sum(u64 a, u64 b)
{
    u64 s = 0;
    for (int k = 0; k < 4; k++) s |= (((a >> (16 * k)) & 0xffff) + ((b >> (16 * k)) & 0xffff)) << (16 * k);
    return s;
}

} // namespace

TEST_F(Transfer, CutPasteAndUndoGiveBackThePixels)
{
    HistCanvas hc(200, 150);
    Layer* l = hc.layer;
    // Tiles are 32 pixels wide and high, so a 200 x 150 canvas needs 7 columns and 5 rows, the
    // last ones reaching past its edge.
    histtest_paint(hc.c, l, nullptr, histtest_random_writes(21, 0, 0, 7, 5, 40));
    select_lasso(hc.c);
    const std::vector<u64> before = histtest_tiles(l);
    // The sum check needs single pixels, while the undo is judged on the tiles saved above.
    const std::vector<u64> original = ops_pixels(l->levels[0], 0, 0, 200, 150);
    Grid scratch(hc.c->rect);
    HistoryAction* cut = ops_step(hc.c, l, [&](HistoryAction* a) {
        pixop_cut_selection(hc.c, l, scratch.g, &hc.c->rect, a);
    });
    ASSERT_NE(cut, nullptr);
    // Rest and cut part add up to the original, channel by channel.
    const std::vector<u64> rest = ops_pixels(l->levels[0], 0, 0, 200, 150);
    const std::vector<u64> part = ops_pixels(scratch.g, 0, 0, 200, 150);
    for (size_t i = 0; i < original.size(); i++) ASSERT_EQ(channels_sum(rest[i], part[i]), original[i]) << i;
    // A cut that took nothing would also pass the sum check, so the layer must really have
    // changed.
    EXPECT_NE(rest, original);
    // The lasso starts at about x 20 and y 20, so (5, 5) lies outside it.
    EXPECT_EQ(tilegrid_read_pixel(scratch.g, 5, 5), 0u); // unselected
    // Paste into a new layer, recorded.
    Layer* pasted = new_layer(hc.c);
    HistoryAction* paste = ops_step(hc.c, pasted, [&](HistoryAction* a) {
        pixop_paste_grid(hc.c, pasted, a, 0, 0, 200, 150, scratch.g, 0, 0);
    });
    ASSERT_NE(paste, nullptr);
    EXPECT_EQ(ops_pixels(pasted->levels[0], 0, 0, 200, 150), part);
    // The steps are undone in reverse order of recording, the paste first. The new layer had no
    // content before it, so no bounds may be left.
    ops_undo(hc.c, pasted, paste);
    Rect b;
    EXPECT_FALSE(tilegrid_bounds(pasted->levels[0], &b));
    ops_undo(hc.c, l, cut);
    EXPECT_EQ(histtest_tiles(l), before);
    EXPECT_TRUE(histtest_counts_hold(hc.c, l));
}

TEST_F(Transfer, CopyOfAHalfSelectedPixelLeavesTheLayer)
{
    HistCanvas hc(200, 150);
    Layer* l = hc.layer;
    const u64 px = 0x4000200010000800ull;
    layer_fill_rect(l, 0, 0, 64, 64, px);
    // Selects at half strength, 0x2000 of 0x4000, and covers tiles (0, 0) and (1, 0) completely,
    // so they can stay solid.
    layer_fill_rect(hc.c->selection_layer, 0, 0, 64, 32, 0x2000);
    // Covers only an 8 x 8 corner of tile (1, 1), which therefore needs a block with one value per
    // pixel.
    layer_fill_rect(hc.c->selection_layer, 32, 32, 40, 40, 0x2000);
    // The selection was filled directly, not by a selection operation, so its content is updated
    // before the copy reads it.
    selection_update_content(hc.c);
    const std::vector<u64> before = histtest_tiles(l);
    Grid scratch(hc.c->rect);
    pixop_copy_selection(hc.c, l, scratch.g, &hc.c->rect);
    EXPECT_EQ(histtest_tiles(l), before);
    // Each channel of px halved: 0x4000 becomes 0x2000, 0x2000 becomes 0x1000, and so on.
    const u64 half = 0x2000100008000400ull;
    EXPECT_EQ(tilegrid_read_pixel(scratch.g, 10, 10), half); // solid over solid
    EXPECT_EQ(tilegrid_read_pixel(scratch.g, 35, 35), half); // through a block
    // Same tile as (35, 35) but beyond the selected corner, which ends at 40.
    EXPECT_EQ(tilegrid_read_pixel(scratch.g, 45, 45), 0u);
    // A solid tile under a solid selection must give a solid tile, not a block filled with equal
    // pixels.
    EXPECT_EQ(scratch.g->flag_plane[0][0] & TILE_STATE_MASK, TILE_SOLID);
    // Copying the layer copies every content tile as it is.
    Grid whole(hc.c->rect);
    pixop_copy_layer_to_grid(hc.c, l, whole.g, &hc.c->rect);
    EXPECT_EQ(ops_pixels(whole.g, 0, 0, 200, 150), ops_pixels(l->levels[0], 0, 0, 200, 150));
}

TEST_F(Transfer, PasteAtAnOffsetAssemblesFourSourceTiles)
{
    HistCanvas hc(200, 150);
    Layer* src_layer = new_layer(hc.c);
    histtest_paint(hc.c, src_layer, nullptr, histtest_random_writes(31, 0, 0, 7, 5, 40));
    Layer* l = new_layer(hc.c);
    // Target tile (1, 1) covers 32..63 both ways and so reads source x 37..68 and y 29..60, which
    // touches source columns 1 and 2 and rows 0 and 1.
    const i32 x = 10, y = 20, w = 100, h = 80, sx = 15, sy = 17; // offset (5, -3)
    HistoryAction* a = ops_step(hc.c, l, [&](HistoryAction* act) {
        pixop_paste_grid(hc.c, l, act, x, y, w, h, src_layer->levels[0], sx, sy);
    });
    ASSERT_NE(a, nullptr);
    for (i32 py = y; py < y + h; py++)
        for (i32 px = x; px < x + w; px++)
            ASSERT_EQ(tilegrid_read_pixel(l->levels[0], px, py), tilegrid_read_pixel(src_layer->levels[0], px + 5, py - 3))
                << px << "," << py;
    ops_undo(hc.c, l, a);
    Rect b;
    EXPECT_FALSE(tilegrid_bounds(l->levels[0], &b));
}

TEST_F(Transfer, PasteWithoutOffsetSkipsEmptySourceTilesAndConverts)
{
    HistCanvas hc(200, 150);
    Layer* l = hc.layer;
    const u64 kept = 0x4000000000004000ull;
    // Fills tile (2, 0), where the source grid stays empty. The paste has to skip that tile;
    // copying its emptiness would erase this value.
    layer_fill_rect(l, 64, 0, 96, 32, kept); // under an empty source tile
    Grid src(hc.c->rect);
    layer_fill_rect(l, 0, 0, 0, 0, 0);
    const Rect r0 = {0, 0, 32, 32};
    // layer_fill_rect wants a layer, so this one merely lends its level 0 to the grid, which src
    // still owns.
    Layer wrap = {};
    wrap.levels[0] = src.g;
    layer_fill_rect(&wrap, r0.left, r0.top, r0.right, r0.bottom, 0x2000100008000400ull);
    // Only 8 of the 32 columns and rows are filled, so the source has one solid tile and one block
    // tile, and the conversion below meets both kinds.
    layer_fill_rect(&wrap, 32, 0, 40, 8, 0x4000400040004000ull);
    pixop_paste_grid(hc.c, l, nullptr, 0, 0, 200, 150, src.g, 0, 0);
    EXPECT_EQ(tilegrid_read_pixel(l->levels[0], 5, 5), 0x2000100008000400ull);
    EXPECT_EQ(tilegrid_read_pixel(l->levels[0], 33, 1), 0x4000400040004000ull);
    EXPECT_EQ(tilegrid_read_pixel(l->levels[0], 70, 5), kept);
    // A four-channel solid tile into one channel keeps only the alpha.
    Grid mono(hc.c->rect, 2);
    ProgressRecord progress = {};
    progress.message = 1; // a reporting record counts its units
    pixop_convert_grid(hc.c, mono.g, src.g, false, &progress);
    EXPECT_EQ(progress.total, 2); // the source's two tiles of content
    EXPECT_EQ(progress.done, progress.total);
    EXPECT_EQ(mono.g->flag_plane[0][0] & TILE_STATE_MASK, TILE_SOLID);
    // Alpha is the top 16 bits, so 0x2000100008000400 becomes 0x2000. A solid tile keeps its value
    // in the slot itself.
    EXPECT_EQ(mono.g->slot_plane[0][0], 0x2000u);
    EXPECT_EQ(tilegrid_read_pixel(mono.g, 33, 1), 0x4000u);
    EXPECT_EQ(tilegrid_read_pixel(mono.g, 45, 1), 0u);
}

TEST_F(Transfer, SplitToFloatMovesWholeTilesWithTheirCount)
{
    HistCanvas hc(200, 150);
    Layer* l = hc.layer;
    histtest_paint(hc.c, l, nullptr, histtest_random_writes(41, 0, 0, 4, 3, 30));
    // Draws both tiles explicitly, so that whatever the random writes left there, the split finds
    // blocks in them.
    histtest_paint(hc.c, l, nullptr, {{1, 1, TileWrite::DRAW, 99}, {2, 1, TileWrite::DRAW, 77}});
    const std::vector<u64> original = ops_pixels(l->levels[0], 0, 0, 128, 96);
    layer_fill_rect(hc.c->selection_layer, 32, 32, 64, 64, 0x4000); // tile (1, 1) whole
    layer_fill_rect(hc.c->selection_layer, 64, 32, 80, 64, 0x4000); // half of tile (2, 1)
    selection_update_content(hc.c);
    const u64 moved = l->levels[0]->slot_plane[1][1];
    const u8 count = l->levels[0]->refcount_plane[1][1];
    Layer* fl = new_layer(hc.c);
    pixop_split_to_float(hc.c, l, &hc.c->rect, fl);
    // An equal slot shows that the block itself was handed over rather than copied. Its count
    // moves along unchanged, and the source tile becomes empty.
    EXPECT_EQ(fl->levels[0]->slot_plane[1][1], moved);
    EXPECT_EQ(fl->levels[0]->refcount_plane[1][1], count);
    EXPECT_EQ(l->levels[0]->flag_plane[1][1] & TILE_STATE_MASK, 0);
    const std::vector<u64> rest = ops_pixels(l->levels[0], 0, 0, 128, 96);
    const std::vector<u64> part = ops_pixels(fl->levels[0], 0, 0, 128, 96);
    for (size_t i = 0; i < original.size(); i++) ASSERT_EQ(channels_sum(rest[i], part[i]), original[i]) << i;
    // Lies in tile (2, 1) but right of the selection's edge at 80, so it must stay in the layer.
    EXPECT_EQ(tilegrid_read_pixel(fl->levels[0], 90, 40), 0u);
}

TEST_F(Transfer, CopyGridIntoANewLayerIsUndoneToEmpty)
{
    HistCanvas hc(200, 150);
    Layer* src_layer = new_layer(hc.c);
    histtest_paint(hc.c, src_layer, nullptr, histtest_random_writes(51, 0, 0, 7, 5, 30));
    Layer* l = new_layer(hc.c);
    HistoryAction* a = ops_step(hc.c, l, [&](HistoryAction* act) {
        pixop_copy_grid_into_layer(hc.c, l, act, src_layer->levels[0]);
    });
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ops_pixels(l->levels[0], 0, 0, 200, 150), ops_pixels(src_layer->levels[0], 0, 0, 200, 150));
    // Fails if the copy shares blocks with the source without counting the new holder.
    EXPECT_TRUE(histtest_counts_hold(hc.c, l));
    ops_undo(hc.c, l, a);
    Rect b;
    EXPECT_FALSE(tilegrid_bounds(l->levels[0], &b));
}

TEST_F(Transfer, PasteImageAndACraftedOne)
{
    HistCanvas hc(200, 150);
    Layer* l = hc.layer;
    const i32 w = 40, h = 35;
    std::vector<u8> bytes((size_t)w * h * 4);
    for (i32 i = 0; i < w * h; i++) {
        // Stored little-endian, 0x00ff0000 is the bytes B 0, G 0, R 255, X 0. The X byte is zero,
        // yet the pasted pixel must be opaque.
        const u32 v = i % 7 == 0 ? 0x00ff0000u : 0x000000ffu; // red or blue, opaque (X)
        std::memcpy(&bytes[(size_t)i * 4], &v, 4);
    }
    DibInfo info = {};
    info.format = DIB_FMT_BGRX32;
    info.width = w;
    info.height = h;
    info.stride = w * 4;
    info.bits_per_pixel = 32;
    // The first row in memory is the top one. Read the other way up, row 34 would land at y 60,
    // and its first pixel, number 1360, is blue (1360 % 7 = 2), so the red check would fail.
    info.top_down = 1;
    HistoryAction* a = ops_step(hc.c, l, [&](HistoryAction* act) { pixop_paste_image(hc.c, l, act, 50, 60, &info, bytes.data()); });
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(tilegrid_read_pixel(l->levels[0], 50, 60), 0x4000400000000000ull); // pixel 0: red
    EXPECT_EQ(tilegrid_read_pixel(l->levels[0], 51, 60), 0x4000000000004000ull);                 // blue
    EXPECT_EQ(tilegrid_read_pixel(l->levels[0], 49, 60), 0u);
    // A stride shorter than a row is refused: the operation aborts, nothing
    // is pasted and the temporary grid is not left behind.
    info.stride = 8;
    const std::vector<u64> before = histtest_tiles(l);
    // Taken after the successful paste, so the blocks that one holds do not disturb the
    // comparison.
    const u64 pooled = histtest_pooled();
    EXPECT_THROW(pixop_paste_image(hc.c, l, nullptr, 0, 0, &info, bytes.data()), ErrAbort);
    EXPECT_EQ(histtest_tiles(l), before);
    EXPECT_EQ(histtest_pooled(), pooled);
}

TEST_F(Transfer, SameTilesWithAnyWorkerCount)
{
    // Each run builds its own canvas from the same seed, so a difference in the returned values
    // can only come from the worker count.
    ops_same_with_workers([] {
        std::vector<u64> out;
        HistCanvas hc(300, 200);
        Layer* l = hc.layer;
        histtest_paint(hc.c, l, nullptr, histtest_random_writes(61, 0, 0, 10, 7, 70));
        select_lasso(hc.c);
        Grid scratch(hc.c->rect), copy(hc.c->rect), mono(hc.c->rect, 2);
        // The copy has to come before the cut, which takes the selected part out of the same
        // layer.
        pixop_copy_selection(hc.c, l, copy.g, &hc.c->rect);
        ops_step(hc.c, l, [&](HistoryAction* a) { pixop_cut_selection(hc.c, l, scratch.g, &hc.c->rect, a); });
        Layer* p = new_layer(hc.c);
        // Source and target differ by (5, -3), so target tiles are again assembled from several
        // source tiles.
        ops_step(hc.c, p, [&](HistoryAction* a) { pixop_paste_grid(hc.c, p, a, 7, 3, 250, 180, scratch.g, 12, 0); });
        // The float is attached and both layers recorded, as the float
        // command does (their pending tiles settled by the actions).
        // A float belongs to its layer, not to the tree.
        LayerCreateParams fp = {};
        fp.type = LAYER_TYPE_NORM;
        Layer* f = layer_create(hc.c, &fp, 0);
        EXPECT_NE(f, nullptr);
        // The lambda returns a value, which rules out ASSERT, so a failed creation ends the run
        // early.
        if (!f) return out;
        canvas_attach_float(hc.c, p, f);
        history_begin_session(hc.c, 2, 0);
        HistoryAction* ap = history_add_action(hc.c, p, HAT_PAINT);
        HistoryAction* af = history_add_action(hc.c, f, HAT_PAINT);
        // The split takes no action, so the whole canvas rectangle is added to both actions
        // afterwards, and each is finished before the session ends.
        pixop_split_to_float(hc.c, p, &hc.c->rect, f);
        history_action_add_rect(ap, hc.c, p, &hc.c->rect);
        history_action_add_rect(af, hc.c, f, &hc.c->rect);
        history_action_finish_pixels(ap, hc.c, p);
        history_action_finish_pixels(af, hc.c, f);
        history_end_session(hc.c);
        pixop_convert_grid(hc.c, mono.g, copy.g, false);
        for (const Layer* x : {l, p, f}) {
            const std::vector<u64> t = histtest_tiles(x);
            out.insert(out.end(), t.begin(), t.end());
        }
        // Layers are compared by their tiles, the bare grids by their pixels.
        for (const TileGrid* g : {scratch.g, copy.g, mono.g}) {
            const std::vector<u64> t = ops_pixels(g, 0, 0, 300, 200);
            out.insert(out.end(), t.begin(), t.end());
        }
        return out;
    });
}
