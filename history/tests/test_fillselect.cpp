// Fill and selection operations: Select All, inverting, rectangles and
// lassos in the four modes, fills through a partial selection and on a
// layer that preserves its opacity, shapes, selections from layers, and the
// same tiles with any number of workers.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "document/canvas.h"
#include "history/fill.h"
#include "history/pixop.h"
#include "history/selection.h"
#include "history/undo.h"
#include "history/tests/support/opsfix.h"

namespace {

// Runs the fill and selection operations on small canvases and checks the tiles they leave, pixel
// by pixel and by tile kind. Most tests wrap an operation in ops_step, which supplies the history
// action that records the change and gives it back, or null when nothing was recorded; ops_undo
// then takes that action to restore the earlier tiles. Passing nullptr as the action changes the
// tiles without recording. Selection values run from 0 to 0x4000 for fully selected, while a
// painted pixel packs four 16-bit channels with opacity on top. Tiles are 32 pixels square, and
// the tests choose their rectangles and probe points around those boundaries.
struct FillSelect : OpsFixture {};

// The distinct values of the selection over the canvas.
std::set<u64> selection_values(Canvas* c)
{
    // Reads canvas pixels only, so whatever an edge tile holds past the canvas, such as columns
    // 200 to 223 at a width of 200, adds no value to the set.
    std::vector<u64> v = ops_pixels(c->selection_layer->levels[0], 0, 0, c->width, c->height);
    return std::set<u64>(v.begin(), v.end());
}

// Valid selection values: solid tiles, partial rectangles and ramps.
void seed_selection(Canvas* c, u64 seed, i32 w, i32 h)
{
    Layer* s = c->selection_layer;
    std::vector<u16> ramp(64 * 40);
    // The modulus keeps each value within 0 to 0x4000, both included, as inverting needs. With
    // seed 3 the ramp starts at 3 and first wraps at i = 443, where 16394 % 16385 gives 9.
    for (size_t i = 0; i < ramp.size(); i++) ramp[i] = (u16)((i * 37 + seed) % 0x4001);
    for (i32 k = 0; k < 12; k++) {
        // Computed from the seed rather than drawn at random, so a failure repeats. Seed 3 with k
        // = 0 on a 200 by 150 canvas gives x = 23757 and the rectangle 157, 93 to 189, 103 with
        // value 13911. The top left corner is always on the canvas; the right and bottom edges may
        // pass it.
        const u64 x = (seed * 7919 + (u64)k * 104729) % 100000;
        const i32 l = (i32)(x % (u64)w), t = (i32)((x / 7) % (u64)h);
        layer_fill_rect(s, l, t, l + 5 + (i32)(x % 70), t + 3 + (i32)(x % 50), (x * 13) % 0x4001);
    }
    // Written last so that it lies over the rectangles. It starts off the tile boundaries and
    // touches tile columns 1 to 3 and rows 0 to 2, which gives tiles whose pixels differ.
    layer_write_rect(s, 40, 30, 104, 70, ramp.data(), 64);
    // The writes above go straight to the layer, not through a selection operation, so the content
    // state is brought up to date here before an operation relies on it.
    selection_update_content(c);
}

// Blue sits in the low 16 bits, then green, red and full opacity: opaque(0x1000, 0x2000, 0x3000)
// is 0x4000300020001000. An argument above 0xffff would spill into the next channel.
u64 opaque(u64 b, u64 g, u64 r) { return b | g << 16 | r << 32 | 0x4000ull << 48; }

} // namespace

TEST_F(FillSelect, SelectAllGivesSolidTilesOnly)
{
    HistCanvas hc(200, 150); // edge tiles reach past the canvas
    Layer* s = hc.c->selection_layer;
    // Starts from a mix of partial values, so the step has to replace old blocks and not just fill
    // an empty grid.
    seed_selection(hc.c, 3, 200, 150);
    // Both calls record into one action, so clearing and filling form a single step.
    HistoryAction* a = ops_step(hc.c, s, [&](HistoryAction* act) {
        pixop_clear_layer(hc.c, s, act);
        pixop_fill_rect(hc.c, s, act, 0x4000);
    });
    ASSERT_NE(a, nullptr);
    // 200 by 150 pixels round up to 7 by 5 tiles, hence 35. The edge tiles count as solid only if
    // the fill also covers their part past the canvas; a fill limited to the canvas would leave
    // them as blocks.
    const TileCounts n = ops_counts(s->levels[0], 0, 0, 7, 5);
    EXPECT_EQ(n.solid, 35);
    EXPECT_EQ(n.block, 0);
    // The slot of a solid tile holds the value itself instead of the address of a block. Planes
    // are indexed by row first, then column.
    for (i32 r = 0; r < 5; r++)
        for (i32 c = 0; c < 7; c++) EXPECT_EQ(s->levels[0]->slot_plane[r][c], 0x4000u);
    EXPECT_EQ(hc.c->selection_has_content, 1);
}

TEST_F(FillSelect, InvertTwiceIsTheIdentityAndUndoable)
{
    // 256 by 160 is exactly 8 by 5 tiles, so no tile reaches past the canvas and the tile
    // comparison after two inversions concerns canvas pixels alone.
    HistCanvas hc(256, 160);
    Layer* s = hc.c->selection_layer;
    seed_selection(hc.c, 5, 256, 160);
    const std::vector<u64> before = histtest_tiles(s);
    const std::vector<u64> px = ops_pixels(s->levels[0], 0, 0, 256, 160);
    HistoryAction* a = ops_step(hc.c, s, [&](HistoryAction* act) { pixop_invert_selection(hc.c, s, act); });
    ASSERT_NE(a, nullptr);
    const std::vector<u64> inv = ops_pixels(s->levels[0], 0, 0, 256, 160);
    // Inverting maps v to 0x4000 - v, so 0x1000 becomes 0x3000. Doing it twice gives v back
    // exactly, without rounding.
    for (size_t i = 0; i < px.size(); i++) ASSERT_EQ(inv[i], 0x4000 - px[i]) << i;
    HistoryAction* b = ops_step(hc.c, s, [&](HistoryAction* act) { pixop_invert_selection(hc.c, s, act); });
    ASSERT_NE(b, nullptr);
    // Compares the tile snapshots and not just the pixels.
    EXPECT_EQ(histtest_tiles(s), before);
    // Undo of both steps in turn.
    ops_undo(hc.c, s, b);
    EXPECT_EQ(ops_pixels(s->levels[0], 0, 0, 256, 160), inv);
    // Steps are undone newest first: undoing b brings back the inverted tiles that a left, and
    // only then does a's record fit the grid.
    ops_undo(hc.c, s, a);
    EXPECT_EQ(histtest_tiles(s), before);
    EXPECT_TRUE(histtest_counts_hold(hc.c, s));
}

TEST_F(FillSelect, InvertingAnEmptySelectionSelectsEverything)
{
    HistCanvas hc(200, 150);
    Layer* s = hc.c->selection_layer;
    // The grid holds no selected tile at this point, so the operation has to turn empty tiles into
    // solid ones instead of only rewriting those that exist.
    pixop_invert_selection(hc.c, s, nullptr);
    const TileCounts n = ops_counts(s->levels[0], 0, 0, 7, 5);
    EXPECT_EQ(n.solid, 35);
    EXPECT_EQ(n.block, 0);
    EXPECT_EQ(selection_values(hc.c), std::set<u64>{0x4000});
    EXPECT_EQ(hc.c->selection_has_content, 1);
}

// A lasso with a slanted side and a curved one.
TEST_F(FillSelect, LassoCoverageLevelsFollowAntiAliasing)
{
    for (u32 aa : {0u, 1u}) {
        SCOPED_TRACE(aa);
        HistCanvas hc(200, 150);
        Layer* s = hc.c->selection_layer;
        // The outline is not an argument of pixop_select_lasso. Constructing this object supplies
        // it, so it has to come before the step.
        TestLasso lasso({{20.3, 40.2}, {150.7, 30.1}, {170.2, 120.6}, {35.5, 110.9}}, true);
        HistoryAction* a = ops_step(hc.c, s, [&](HistoryAction* act) {
            pixop_select_lasso(hc.c, s, act, SELECT_REPLACE, aa, 7);
        });
        ASSERT_NE(a, nullptr);
        const std::set<u64> v = selection_values(hc.c);
        EXPECT_TRUE(v.count(0) && v.count(0x4000));
        // Without anti-aliasing a pixel is either in or out, which leaves exactly the values 0 and
        // 0x4000. With it, the slanted and curved edges give many partial values.
        if (aa == 0) EXPECT_EQ(v.size(), 2u);
        else EXPECT_GT(v.size(), 10u); // edge pixels in between
        // Inside and outside, away from the edges.
        EXPECT_EQ(tilegrid_read_pixel(s->levels[0], 90, 75), 0x4000u);
        EXPECT_EQ(tilegrid_read_pixel(s->levels[0], 5, 5), 0u);
        EXPECT_EQ(tilegrid_read_pixel(s->levels[0], 190, 140), 0u);
        // Undo empties the selection again.
        ops_undo(hc.c, s, a);
        EXPECT_EQ(selection_values(hc.c), std::set<u64>{0});
    }
}

TEST_F(FillSelect, LassoEnclosingNothingRecordsNothing)
{
    HistCanvas hc(200, 150);
    Layer* s = hc.c->selection_layer;
    // The path runs out to (60, 10) and straight back, so it encloses no area.
    TestLasso lasso({{10, 10}, {60, 10}, {10, 10}});
    HistoryAction* a = ops_step(hc.c, s, [&](HistoryAction* act) {
        pixop_select_lasso(hc.c, s, act, SELECT_REPLACE, 1, 7);
    });
    // Null means that ops_step kept no action, so an empty lasso adds no step for the user to
    // undo.
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(selection_values(hc.c), std::set<u64>{0});
}

// Per pixel with s the old selection and c the rectangle's coverage.
TEST_F(FillSelect, RectangleModes)
{
    const Rect old_rect = {16, 16, 112, 80}; // the selection before
    // Overlaps the old selection from (64, 48) to (112, 80). The probes below take one point in
    // the overlap, one in each rectangle alone and one in neither.
    const Rect box = {64, 48, 180, 140};    // the rectangle combined
    struct Case {
        // The expected values for full coverage on both sides. Replace keeps the old-only probe
        // because (20, 20) lies in tile (0, 0), while the box starts in tile column 2, row 1.
        u32 mode;
        u64 in_both, old_only, box_only;
    } cases[] = {
        {SELECT_REPLACE, 0x4000, 0x4000, 0x4000}, // replace writes covered tiles only
        {SELECT_ADD, 0x4000, 0x4000, 0x4000},
        {SELECT_SUBTRACT, 0, 0x4000, 0},
        {SELECT_INTERSECT, 0x4000, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        HistCanvas hc(200, 150);
        Layer* s = hc.c->selection_layer;
        // Widens the grid two tiles to the left so that the writes at negative x have tiles to
        // land in. The cast to a reference makes the temporary addressable; it lives until the end
        // of the full expression, which is long enough for the call.
        ASSERT_EQ(layer_fit_grid(hc.c, s, &(const Rect&)Rect{-64, 0, 200, 150}), 0);
        layer_fill_rect(s, old_rect.left, old_rect.top, old_rect.right, old_rect.bottom, 0x2000);
        layer_fill_rect(s, old_rect.left, old_rect.top, old_rect.right, old_rect.bottom, 0x4000);
        // Old selection also beyond the canvas edge, which intersect must clear.
        layer_fill_rect(s, -64, 0, -32, 32, 0x4000);
        selection_update_content(hc.c);
        const std::vector<u64> before = histtest_tiles(s);
        HistoryAction* a = ops_step(hc.c, s, [&](HistoryAction* act) {
            pixop_select_rect(hc.c, s, act, k.mode, 1, &box);
        });
        ASSERT_NE(a, nullptr);
        const TileGrid* g = s->levels[0];
        EXPECT_EQ(tilegrid_read_pixel(g, 80, 60), k.in_both);
        EXPECT_EQ(tilegrid_read_pixel(g, 20, 20), k.old_only);
        EXPECT_EQ(tilegrid_read_pixel(g, 170, 130), k.box_only);
        EXPECT_EQ(tilegrid_read_pixel(g, 190, 145), 0u); // outside both
        const bool intersect = k.mode == SELECT_INTERSECT;
        // This point is outside the box as well as the canvas. Intersecting must still clear it,
        // since a selection left there would survive unseen; the other modes leave it alone.
        EXPECT_EQ(tilegrid_read_pixel(g, -40, 10), intersect ? 0u : 0x4000u);
        ops_undo(hc.c, s, a);
        EXPECT_EQ(histtest_tiles(s), before);
    }
}

TEST_F(FillSelect, SubtractingEverythingLeavesNoTiles)
{
    HistCanvas hc(200, 150);
    Layer* s = hc.c->selection_layer;
    // The edges fall inside tiles, so the selection has blocks as well as solid tiles, and
    // subtracting has to get rid of both kinds.
    layer_fill_rect(s, 10, 10, 100, 90, 0x4000);
    selection_update_content(hc.c);
    const Rect all = {0, 0, 200, 150};
    pixop_select_rect(hc.c, s, nullptr, SELECT_SUBTRACT, 1, &all);
    Rect b;
    // No bounds means no tiles at all: blocks that became all zero must be released, not kept as
    // blocks of zeros.
    EXPECT_FALSE(tilegrid_bounds(s->levels[0], &b));
    EXPECT_EQ(hc.c->selection_has_content, 0);
}

TEST_F(FillSelect, FillThroughAHalfSelectedTileKeepsTheOtherHalf)
{
    HistCanvas hc(200, 150);
    Layer* l = hc.layer;
    Layer* s = hc.c->selection_layer;
    const u64 under = opaque(0x1000, 0x2000, 0x3000), fill = opaque(0x4000, 0, 0);
    layer_fill_rect(l, 0, 0, 200, 150, under);
    const Rect half = {32, 32, 48, 64}; // left half of tile (1, 1)
    // Selected without history, so that the step below records only the painted layer.
    pixop_select_rect(hc.c, s, nullptr, SELECT_REPLACE, 1, &half);
    const std::vector<u64> before = histtest_tiles(l);
    HistoryAction* a = ops_step(hc.c, l, [&](HistoryAction* act) { pixop_fill_rect(hc.c, l, act, fill); });
    ASSERT_NE(a, nullptr);
    const TileGrid* g = l->levels[0];
    // Rows are sampled seven apart, but each column of the tile is read because the selection edge
    // at x = 48 is what matters.
    for (i32 y = 32; y < 64; y += 7)
        for (i32 x = 32; x < 64; x++) ASSERT_EQ(tilegrid_read_pixel(g, x, y), x < 48 ? fill : under) << x << "," << y;
    EXPECT_EQ(tilegrid_read_pixel(g, 100, 100), under);
    // A tile without selection must be skipped altogether. Expanding it into a block of equal
    // pixels would look the same but lose the solid form.
    EXPECT_EQ(g->flag_plane[0][0] & TILE_STATE_MASK, TILE_SOLID); // outside the selection: untouched
    ops_undo(hc.c, l, a);
    EXPECT_EQ(histtest_tiles(l), before);
}

TEST_F(FillSelect, FillCoversTheCanvasOnlyAndErasesWithZero)
{
    HistCanvas hc(200, 150);
    Layer* l = hc.layer;
    // Gives the grid two tiles of margin to the left and above. Without it the negative tile index
    // read below would lie outside the planes.
    ASSERT_EQ(layer_fit_grid(hc.c, l, &(const Rect&)Rect{-64, -64, 300, 200}), 0);
    const u64 v = opaque(0x100, 0x200, 0x300);
    pixop_fill_rect(hc.c, l, nullptr, v);
    const TileGrid* g = l->levels[0];
    EXPECT_EQ(tilegrid_read_pixel(g, 0, 0), v);
    EXPECT_EQ(tilegrid_read_pixel(g, 199, 149), v);
    EXPECT_EQ(tilegrid_read_pixel(g, 200, 10), 0u); // in an edge tile, past the canvas
    EXPECT_EQ(tilegrid_read_pixel(g, -10, 10), 0u); // a grid tile beyond the canvas
    EXPECT_EQ(g->flag_plane[-1][-1] & TILE_STATE_MASK, 0);
    // A zero value has no opacity, so filling with it erases, and the emptied tiles have to leave
    // the grid.
    pixop_fill_rect(hc.c, l, nullptr, 0);
    Rect b;
    EXPECT_FALSE(tilegrid_bounds(g, &b));
}

TEST_F(FillSelect, PreservedOpacityKeepsEmptyTilesEmpty)
{
    HistCanvas hc(200, 150);
    Layer* l = hc.layer;
    // Bit 0 makes the layer preserve its opacity: fills may change colour only where something is
    // already painted.
    l->lock_bits |= 1;
    const u64 half = (u64)0x2000 << 48 | 0x1000; // half-opaque blue-ish
    // Covers exactly four tiles, so 31 of the 35 must still be empty after the fill.
    layer_fill_rect(l, 0, 0, 64, 64, half);
    // The transparent fill colour takes the second colour on such a layer.
    const PixelFillColor colour = {0, 0x00ff0000};
    u64 v;
    pixop_fill_value_for_layer(hc.c, l, &colour, &v);
    pixop_fill_rect(hc.c, l, nullptr, v);
    const TileGrid* g = l->levels[0];
    const u64 p = tilegrid_read_pixel(g, 10, 10);
    EXPECT_EQ(p >> 48, 0x2000u); // opacity kept
    EXPECT_NE(p, half);
    EXPECT_EQ(tilegrid_read_pixel(g, 100, 100), 0u);
    const TileCounts n = ops_counts(g, 0, 0, 7, 5);
    EXPECT_EQ(n.empty, 35 - 4);
}

TEST_F(FillSelect, ShapesFillInsideTheirOutline)
{
    HistCanvas hc(200, 150);
    Layer* l = hc.layer;
    const u64 v = opaque(0, 0x4000, 0);
    ShapeFillRecord shapes[3] = {};
    shapes[0].kind = 0; // quadrilateral
    shapes[1].kind = SHAPE_FILL_ELLIPSE;
    shapes[1].ellipse_parameter = 0.5;
    shapes[2].kind = SHAPE_FILL_LINE;
    // The line runs from points[0] to points[1] along y = 30, and a width of 10 covers about y 25
    // to 35. So (100, 27) is inside, (100, 40) is outside, and (30, 30) lies before its start at x
    // = 40.
    shapes[2].line_width = 10;
    for (ShapeFillRecord& s : shapes) {
        s.points[0] = {40, 30};
        s.points[1] = {160, 30};
        s.points[2] = {160, 120};
        s.points[3] = {40, 120};
        s.value = v;
    }
    struct Probe {
        i32 x, y;
        bool inside;
    };
    // The corner point (45, 35) tells the first two shapes apart. The ellipse has its centre at
    // (100, 75) and radii 60 and 45, so the point gives about 0.84 + 0.79, over 1 and outside,
    // while (155, 75) gives 0.84 and is inside.
    const std::vector<Probe> probes[3] = {
        {{100, 75, true}, {45, 35, true}, {20, 20, false}, {170, 75, false}},
        {{100, 75, true}, {45, 35, false}, {155, 75, true}, {20, 20, false}},
        {{100, 30, true}, {100, 27, true}, {100, 40, false}, {30, 30, false}},
    };
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        HistoryAction* a = ops_step(hc.c, l, [&](HistoryAction* act) {
            // The layer is shared by the three rounds, so the previous shape is cleared first;
            // otherwise its pixels would show up at the outside probes.
            pixop_clear_layer(hc.c, l, act);
            pixop_fill_shape(hc.c, l, act, &hc.c->rect, &shapes[k]);
        });
        ASSERT_NE(a, nullptr);
        for (const Probe& p : probes[k]) EXPECT_EQ(tilegrid_read_pixel(l->levels[0], p.x, p.y), p.inside ? v : 0) << p.x << "," << p.y;
    }
}

TEST_F(FillSelect, LassoFillGoesThroughTheSelection)
{
    HistCanvas hc(200, 150);
    Layer* l = hc.layer;
    Layer* s = hc.c->selection_layer;
    // Selection and lasso each reach where the other does not, so the probes show that a pixel
    // needs both to be filled.
    const Rect left = {0, 0, 100, 150};
    pixop_select_rect(hc.c, s, nullptr, SELECT_REPLACE, 1, &left);
    TestLasso lasso({{20, 20}, {180, 20}, {180, 130}, {20, 130}});
    const u64 v = opaque(0x4000, 0x4000, 0x4000);
    HistoryAction* a = ops_step(hc.c, l, [&](HistoryAction* act) { pixop_fill_lasso(hc.c, l, act, v, 0, 7); });
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(tilegrid_read_pixel(l->levels[0], 50, 50), v);
    EXPECT_EQ(tilegrid_read_pixel(l->levels[0], 150, 50), 0u); // outside the selection
    EXPECT_EQ(tilegrid_read_pixel(l->levels[0], 10, 10), 0u);  // outside the lasso
}

TEST_F(FillSelect, SelectFromLayerAndFolder)
{
    HistCanvas hc(200, 150);
    Layer* l = hc.layer;
    Layer* s = hc.c->selection_layer;
    layer_fill_rect(l, 0, 0, 64, 64, (u64)0x4000 << 48);
    layer_fill_rect(l, 64, 0, 96, 32, (u64)0x1000 << 48 | 0x1000);
    pixop_select_from_layer(hc.c, l, &hc.c->rect, SELECT_REPLACE);
    EXPECT_EQ(tilegrid_read_pixel(s->levels[0], 10, 10), 0x4000u);
    // The kernel rescales opacity by 32834 / 32768 (0x4000 stays 0x4000).
    EXPECT_EQ(tilegrid_read_pixel(s->levels[0], 70, 10), (0x1000u * 32834) >> 15);
    EXPECT_EQ(tilegrid_read_pixel(s->levels[0], 150, 100), 0u);
    // Intersect with an empty folder's composite empties nothing when the
    // folder has no content: the operation does nothing at all.
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_FOLD;
    Layer* folder = layer_create(hc.c, &p, 0);
    ASSERT_NE(folder, nullptr);
    canvas_layer_insert(hc.c, hc.c->layers.first, folder);
    canvas_rebuild_composition(hc.c);
    const std::vector<u64> before = histtest_tiles(s);
    pixop_select_from_layer(hc.c, folder, &hc.c->rect, SELECT_INTERSECT);
    EXPECT_EQ(histtest_tiles(s), before);
    // With a child the folder's composite is read: intersect keeps the
    // selection where the child is opaque and clears it elsewhere.
    p.type = LAYER_TYPE_NORM;
    Layer* child = layer_create(hc.c, &p, 0);
    ASSERT_NE(child, nullptr);
    // The depth is what puts the child inside the folder. It has to be set before the folders are
    // relinked and the composition rebuilt.
    child->folder_depth = 1;
    canvas_layer_insert(hc.c, folder->next, child);
    canvas_relink_folders(hc.c);
    canvas_rebuild_composition(hc.c);
    // Covers tile (0, 0) only. The point (40, 10) was fully selected and (70, 10) partly, so both
    // must drop to 0 in the intersection.
    layer_fill_rect(child, 0, 0, 32, 32, (u64)0x4000 << 48);
    pixop_select_from_layer(hc.c, folder, &hc.c->rect, SELECT_INTERSECT);
    EXPECT_EQ(tilegrid_read_pixel(s->levels[0], 10, 10), 0x4000u);
    EXPECT_EQ(tilegrid_read_pixel(s->levels[0], 40, 10), 0u);
    EXPECT_EQ(tilegrid_read_pixel(s->levels[0], 70, 10), 0u);
    // The canvas's composition lists are back as they were.
    EXPECT_NE(hc.c->compose_lists[0], nullptr);
}

// The bucket fill's coverage planes: solid and block coverage, masked by the
// selection; tiles without coverage are left alone.
TEST_F(FillSelect, FillThroughTheBucketCoverage)
{
    HistCanvas hc(128, 96);
    Layer* l = hc.layer;
    Canvas* c = hc.c;
    // One byte per tile of the 4 by 3 grid tells how to read the word at the same place: 0 is no
    // coverage, 1 a block whose address is in the word, 2 a solid tile whose value is in the word.
    std::vector<u8> bytes(4 * 3, 0);
    std::vector<u64> words(4 * 3, 0);
    std::vector<u8*> byte_rows;
    std::vector<u64*> word_rows;
    // The canvas expects arrays of row pointers, so row r points at element r * 4 of the flat
    // storage.
    for (i32 r = 0; r < 3; r++) byte_rows.push_back(&bytes[r * 4]), word_rows.push_back(&words[r * 4]);
    std::vector<u16> block(1024);
    for (i32 i = 0; i < 1024; i++) block[i] = (i & 31) < 10 ? 0x4000 : 0; // the left 10 columns
    bytes[0] = 2, words[0] = 0x4000;                                       // tile (0, 0) solid
    bytes[1] = 1, words[1] = (u64)(uintptr_t)block.data();                 // tile (1, 0) a block
    bytes[4 + 2] = 2, words[4 + 2] = 0x2000;                               // tile (2, 1) half
    c->tile_bytes = byte_rows.data();
    c->tile_words[0] = word_rows.data();
    const u64 v = 0x4000000000004000ull;
    HistoryAction* a = ops_step(c, l, [&](HistoryAction* act) { pixop_fill_coverage(c, l, act, v); });
    ASSERT_NE(a, nullptr);
    const TileGrid* g = l->levels[0];
    EXPECT_EQ(g->flag_plane[0][0] & TILE_STATE_MASK, TILE_SOLID);
    // Tile (1, 0) starts at x = 32 and its left 10 columns are covered, so x = 41 is the last
    // filled pixel and x = 42 the first empty one.
    EXPECT_EQ(tilegrid_read_pixel(g, 41, 3), v);
    EXPECT_EQ(tilegrid_read_pixel(g, 42, 3), 0u);
    // Coverage of 0x2000 out of 0x4000 halves each channel, opacity included, on an empty layer.
    EXPECT_EQ(tilegrid_read_pixel(g, 70, 40), 0x2000000000002000ull);
    EXPECT_EQ(g->flag_plane[2][3] & TILE_STATE_MASK, 0);
    // Through a selection of the top half only.
    Layer* s = c->selection_layer;
    // Reaches only the first 16 rows of tile row 0, so a covered tile is cut in half by the
    // selection and the tile row below it has none.
    layer_fill_rect(s, 0, 0, 128, 16, 0x4000);
    selection_update_content(c);
    Layer* m = l;
    // Removes the first fill, whose pixels would otherwise still be there where the selection
    // blocks the second one.
    ops_step(c, m, [&](HistoryAction* act) { pixop_clear_layer(c, m, act); });
    ops_step(c, m, [&](HistoryAction* act) { pixop_fill_coverage(c, m, act, v); });
    EXPECT_EQ(tilegrid_read_pixel(g, 5, 5), v);
    EXPECT_EQ(tilegrid_read_pixel(g, 5, 20), 0u);
    EXPECT_EQ(tilegrid_read_pixel(g, 70, 40), 0u); // its tile has no selection
    // The planes point into local vectors, which are destroyed before hc because they were
    // declared after it. The pointers are dropped here so that the canvas does not outlive what
    // they refer to.
    c->tile_bytes = nullptr;
    c->tile_words[0] = nullptr;
}

// Every fill and selection operation gives the same tiles with 1, 2, 3 and 8
// workers.
TEST_F(FillSelect, SameTilesWithAnyWorkerCount)
{
    // The body runs once for each worker count and its returned tiles are compared. Canvas, paint
    // and selection are therefore built inside it, so that no run starts from the result of
    // another.
    ops_same_with_workers([] {
        std::vector<u64> out;
        HistCanvas hc(300, 200);
        Layer* l = hc.layer;
        Layer* s = hc.c->selection_layer;
        histtest_paint(hc.c, l, nullptr, histtest_random_writes(11, 0, 0, 10, 7, 60));
        // Serves both the selection below and the lasso fill near the end, which again reads the
        // outline without being given it.
        TestLasso lasso({{20.3, 40.2}, {250.7, 30.1}, {270.2, 180.6}, {35.5, 150.9}}, true);
        ops_step(hc.c, s, [&](HistoryAction* a) { pixop_select_lasso(hc.c, s, a, SELECT_REPLACE, 1, 7); });
        const Rect box = {50, 20, 230, 170};
        ops_step(hc.c, s, [&](HistoryAction* a) { pixop_select_rect(hc.c, s, a, SELECT_INTERSECT, 1, &box); });
        ops_step(hc.c, s, [&](HistoryAction* a) { pixop_invert_selection(hc.c, s, a); });
        ops_step(hc.c, l, [&](HistoryAction* a) { pixop_fill_rect(hc.c, l, a, opaque(0x800, 0x1800, 0x2800)); });
        ShapeFillRecord e = {};
        e.kind = SHAPE_FILL_ELLIPSE;
        e.ellipse_parameter = 0.5;
        e.points[0] = {10, 10}, e.points[1] = {290, 30}, e.points[2] = {280, 190}, e.points[3] = {20, 170};
        e.value = opaque(0x3000, 0, 0x1000);
        ops_step(hc.c, l, [&](HistoryAction* a) { pixop_fill_shape(hc.c, l, a, &hc.c->rect, &e); });
        ops_step(hc.c, l, [&](HistoryAction* a) { pixop_fill_lasso(hc.c, l, a, opaque(0, 0x4000, 0), 1, 7); });
        ops_step(hc.c, s, [&](HistoryAction* a) {
            pixop_select_from_layer(hc.c, l, &hc.c->rect, SELECT_ADD);
            // pixop_select_from_layer takes no action, unlike the other operations here, so the
            // changed area is added to the step by hand.
            history_action_add_rect(a, hc.c, s, &hc.c->rect);
        });
        for (const Layer* x : {l, s}) {
            const std::vector<u64> t = histtest_tiles(x);
            out.insert(out.end(), t.begin(), t.end());
        }
        return out;
    });
}

// A selection changed without history (cleared, or drawn into in part)
// after a recorded step must leave that step's blocks alone: every count
// still holds, through undo and redo as well.
TEST_F(FillSelect, UnrecordedChangesLeaveRecordedBlocksAlone)
{
    struct Case {
        const char* name;
        std::function<void(Canvas*, Layer*)> change;
    };
    const Case cases[] = {
        {"clear", [](Canvas* c, Layer* s) { pixop_clear_layer(c, s, nullptr); }},
        {"partial add",
         [](Canvas* c, Layer* s) {
             // Lies in tile (0, 0) and crosses the corner of the recorded shape at (10, 6). That
             // tile is a block the step still refers to, so the add must not write into it in
             // place.
             const Rect r = {0, 0, 20, 12};
             pixop_select_rect(c, s, nullptr, SELECT_ADD, 0, &r);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        HistCanvas hc(200, 150);
        Layer* s = hc.c->selection_layer;
        const Rect shape = {10, 6, 150, 70}; // partial edge tiles: blocks
        HistoryAction* a = ops_step(hc.c, s, [&](HistoryAction* act) {
            pixop_select_rect(hc.c, s, act, SELECT_REPLACE, 0, &shape);
        });
        ASSERT_NE(a, nullptr);
        // Solid tiles have no block to share, so without at least one block the checks below would
        // prove nothing.
        ASSERT_GT(ops_counts(s->levels[0], 0, 0, 7, 5).block, 0);
        k.change(hc.c, s);
        EXPECT_TRUE(histtest_counts_hold(hc.c, s));
        // Blocks taken now must not be the recorded ones.
        const Rect other = {40, 80, 190, 140};
        pixop_select_rect(hc.c, s, nullptr, SELECT_ADD, 1, &other);
        EXPECT_TRUE(histtest_counts_hold(hc.c, s));
        // Undo and redo exchange the recorded blocks with the grid.
        ASSERT_NE(history_undo_step(hc.c), 0u);
        EXPECT_TRUE(histtest_counts_hold(hc.c, s));
        ASSERT_NE(history_redo_step(hc.c), 0u);
        EXPECT_TRUE(histtest_counts_hold(hc.c, s));
    }
}
