// Strokes on grids: which ruler layer a stroke follows, the line a stroke
// along a paper grid or a perspective grid takes (the vanishing point whose
// guide best matches the first movement, from the nearest knot when the
// grid snaps), and the paper grid's region, knots and lines.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "document/canvas.h"
#include "document/layer.h"
#include "document/ruler_guide.h"
#include "foundation/mem.h"
#include "history/layerprops.h"
#include "rulers/perspective_grid.h"
#include "rulers/ruler_edit.h"
#include "rulers/ruler_guide.h"
#include "rulers/ruler_history.h"
#include "rulers/ruler_layer.h"
#include "rulers/ruler_layer_overlay.h"
#include "rulers/ruler_pick.h"
#include "view/overlay.h"
#include "view/stroke.h"
#include "view/viewrecord.h"

namespace {

// A canvas of w x h whose current ruler layers are the fixture's own.
struct GridCanvas : ::testing::Test {
    Canvas c = {};
    Layer layers[4] = {};      // by layer type minus 9: paper, perspective ruler, perspective grid, symmetric
    RulerRecord records[4] = {};
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        c.width = 1000;
        c.height = 800;
        for (u32 i = 0; i < 4; i++) {
            layers[i].type = LAYER_TYPE_NGRD + i;
            layers[i].id = 10 + i;
            layers[i].visible = 1;
            layers[i].ruler = &records[i];
        }
        paper_grid_init(&c, &records[0], 10);
    }
    // The layers of the mask's bits (1 paper, 2 perspective ruler, 4
    // perspective grid, 8 symmetric) are current.
    void make_current(u32 mask)
    {
        for (u32 i = 0; i < 4; i++) c.current_rulers[i] = (mask >> i & 1) ? &layers[i] : nullptr;
    }
};

using GridPick = GridCanvas;

// The default paper grid on 1000 x 800: its region is the canvas, a cell is
// a hundredth of the width and an eightieth of the height, and it builds.
TEST_F(GridPick, PaperGridFitsTheCanvas)
{
    const RulerRecord& r = records[0];
    EXPECT_EQ(r.snap_mode, SnapMode_Knot);
    EXPECT_EQ(r.valid, 1);
    const Vec2 want[4] = {{0, 0}, {1000, 0}, {1000, 800}, {0, 800}};
    for (i32 i = 0; i < 4; i++) {
        EXPECT_EQ(r.points[12 + i].x, want[i].x) << i;
        EXPECT_EQ(r.points[12 + i].y, want[i].y) << i;
    }
    EXPECT_DOUBLE_EQ(r.knot_steps[0], 0.01);
    EXPECT_DOUBLE_EQ(r.knot_steps[1], 0.0125);
    // Both families are parallel: the vanishing points are the directions
    // along the rows and the columns.
    EXPECT_EQ(r.point_flags[0], 0);
    EXPECT_EQ(r.point_flags[1], 0);
    EXPECT_NEAR(r.points[0].x, 1, 1e-12);
    EXPECT_NEAR(r.points[1].y, 1, 1e-12);
}

// Strokes along the paper grid: the rows (green) or the columns (blue) by
// the first movement, from the nearest cell corner when the grid snaps to
// knots, from the press itself when it does not snap.
TEST_F(GridPick, PaperGridDirections)
{
    struct Case {
        const char* what;
        u8 snap, detection;
        double margin_left;
        Vec2 start, to;
        i32 kind, index;
        Vec2 from; // the line's start
    };
    const Case cases[] = {
        {"along a row", SnapMode_Knot, 3, 0, {103, 207}, {140, 210}, 4, 0, {100, 210}},
        {"down a column", SnapMode_Knot, 3, 0, {103, 207}, {105, 240}, 4, 1, {100, 210}},
        {"up a column", SnapMode_Knot, 3, 0, {103, 207}, {101, 170}, 4, 1, {100, 210}},
        {"leftwards", SnapMode_Knot, 3, 0, {118, 207}, {80, 200}, 4, 0, {120, 210}},
        {"45 degrees: green keeps the tie", SnapMode_Knot, 3, 0, {100, 200}, {130, 230}, 4, 0, {100, 200}},
        {"line snapping also starts on a knot", SnapMode_Line, 3, 0, {103, 207}, {140, 210}, 4, 0, {100, 210}},
        {"no snapping: from the press", SnapMode_None, 3, 0, {103, 207}, {140, 210}, 4, 0, {103, 207}},
        {"only columns detect", SnapMode_Knot, 2, 0, {103, 207}, {140, 210}, 4, 1, {100, 210}},
        {"nothing detects", SnapMode_Knot, 0, 0, {103, 207}, {140, 210}, 0, 0, {0, 0}},
        {"knots counted from the margin", SnapMode_Knot, 3, 10.5, {23, 7}, {60, 8}, 4, 0, {20.5, 10}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RulerRecord& r = records[0];
        const double margins[4] = {k.margin_left, 0, 0, 0}, cells[2] = {10, 10};
        const i32 bold[2] = {5, 5}, extra[2] = {2, 2};
        paper_grid_set(&r, margins, 0, cells, 0, bold, extra);
        paper_grid_update(&c, &r);
        r.snap_mode = k.snap;
        r.detection = k.detection;
        VanishingGuide g;
        ruler_pick_vanishing_guide_record(&r, &k.start, &k.to, &g);
        ASSERT_EQ(g.kind, k.kind);
        if (k.kind != 4) {
            EXPECT_EQ(g.start[0], 0.0);
            EXPECT_EQ(g.guide[0], 0.0);
            continue;
        }
        EXPECT_EQ(g.index, k.index);
        EXPECT_NEAR(g.start[0], k.from.x, 1e-9);
        EXPECT_NEAR(g.start[1], k.from.y, 1e-9);
        // A row keeps its y, a column its x.
        if (k.index == 0) EXPECT_NEAR(g.guide[1], k.from.y, 1e-9);
        else EXPECT_NEAR(g.guide[0], k.from.x, 1e-9);
        EXPECT_GT(std::hypot(g.guide[0] - g.start[0], g.guide[1] - g.start[1]), 0.5);
    }
}

// A perspective grid whose rows converge on a finite green point: a stroke
// along them follows the line through that point; a box's red point is
// tried without snapping and never with it.
TEST_F(GridPick, PerspectiveGridDirections)
{
    RulerRecord& r = records[2];
    perspective_grid_init(nullptr, &r, 12, 3);
    // Edges P12-P13 and P15-P14 meet to the right at (300, 50); the others
    // are vertical.
    r.points[12] = {0, 0}, r.points[13] = {100, 100.0 / 6}, r.points[14] = {100, 100 - 100.0 / 6},
    r.points[15] = {0, 100};
    for (i32 i = 0; i < 4; i++) r.points[16 + i] = r.points[12 + i];
    ASSERT_EQ(perspective_grid_build(&r), 0);
    ASSERT_EQ(r.point_flags[0], 1);
    ASSERT_NEAR(r.points[0].x, 300, 1e-9);
    ASSERT_NEAR(r.points[0].y, 50, 1e-9);
    // The red point high above the face.
    r.points[2] = {150, -2000};
    r.point_flags[2] = 1;
    struct Case {
        const char* what;
        u8 snap;
        Vec2 start, to;
        i32 index;
    };
    const Case cases[] = {
        {"toward green", SnapMode_None, {40, 30}, {80, 33}, 0},
        {"down the columns", SnapMode_None, {40, 30}, {41, 70}, 1},
        {"toward the red point", SnapMode_None, {40, 30}, {43, -20}, 2},
        {"snapping: no red", SnapMode_Knot, {40, 30}, {43, -20}, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        r.snap_mode = k.snap;
        VanishingGuide g;
        ruler_pick_vanishing_guide_record(&r, &k.start, &k.to, &g);
        ASSERT_EQ(g.kind, 4);
        EXPECT_EQ(g.index, k.index);
        if (k.index == 0) {
            EXPECT_NEAR(g.guide[0], 300, 1e-9);
            EXPECT_NEAR(g.guide[1], 50, 1e-9);
        }
        if (k.snap == SnapMode_None) {
            EXPECT_EQ(g.start[0], k.start.x);
            EXPECT_EQ(g.start[1], k.start.y);
        } else {
            // From the nearest knot of the 4 x 4 divisions: x = 40 lies
            // nearest the first division, which the perspective puts at a
            // third of the width (the columns are vertical).
            EXPECT_NEAR(g.start[0], 100.0 / 3, 1e-9);
            EXPECT_NEAR(g.guide[0], 100.0 / 3, 1e-9);
        }
    }
}

// A stroke pressed exactly on a finite vanishing point of a grid that does
// not snap: the guide toward that point has no direction there, so the
// stroke gets a line it can run along (two distinct points), whichever way
// it heads.
TEST_F(GridPick, AStrokeFromAVanishingPointGetsALine)
{
    RulerRecord& r = records[2];
    perspective_grid_init(nullptr, &r, 12, 2);
    r.points[12] = {0, 0}, r.points[13] = {100, 100.0 / 6}, r.points[14] = {100, 100 - 100.0 / 6},
    r.points[15] = {0, 100};
    for (i32 i = 0; i < 4; i++) r.points[16 + i] = r.points[12 + i];
    ASSERT_EQ(perspective_grid_build(&r), 0);
    ASSERT_EQ(r.point_flags[0], 1);
    r.snap_mode = SnapMode_None;
    const Vec2 vp = {r.points[0].x, r.points[0].y}; // (300, 50), the frame is the canvas's
    const Vec2 heads[] = {{340, 52}, {260, 49}, {301, 90}, {330, 80}};
    for (const Vec2& to : heads) {
        SCOPED_TRACE(testing::Message() << "toward " << to.x << ", " << to.y);
        VanishingGuide g;
        ruler_pick_vanishing_guide_record(&r, &vp, &to, &g);
        ASSERT_EQ(g.kind, 4);
        EXPECT_GT(std::hypot(g.guide[0] - g.start[0], g.guide[1] - g.start[1]), 0.5)
            << "the line's two points coincide: index " << g.index;
    }
}

// Which grid snapping uses and which ruler layer a stroke follows, by the
// current ruler layers and their eyes. A stroke holds its direction open
// exactly when it has a guide to follow.
TEST_F(GridPick, TheGuideAStrokeFollows)
{
    struct Case {
        u32 current, hidden; // masks: 1 paper, 2 perspective ruler, 4 perspective grid, 8 symmetric
        i32 snap_grid;       // index of the snapping grid's record, -1 none
        bool perspective, grid, knots;
    };
    const Case cases[] = {
        {0, 0, -1, false, false, false},
        {1, 0, 0, false, true, true},  // the paper grid snaps to knots
        {2, 0, -1, true, false, false},
        {4, 0, 2, false, true, false}, // a new perspective grid does not snap
        {1 | 2, 0, -1, true, false, false},
        {1 | 4, 0, 2, false, true, false},
        {2 | 4, 0, 2, false, true, false},
        {1 | 8, 0, -1, false, false, false},
        {2 | 8, 0, -1, true, false, false},
        {1, 1, 0, false, false, false},       // the paper grid's eye is off
        {2 | 4, 4, 2, true, false, false},    // a hidden grid leaves the ruler
        {1 | 2, 2, -1, false, false, false},  // a hidden ruler still overrides the paper grid
    };
    perspective_grid_init(nullptr, &records[2], 12, 2);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "current " << k.current << " hidden " << k.hidden);
        make_current(k.current);
        for (u32 i = 0; i < 4; i++) layers[i].visible = (k.hidden >> i & 1) ? 0 : 1;
        RulerRecord* want = k.snap_grid < 0 ? nullptr : &records[k.snap_grid];
        EXPECT_EQ(ruler_snap_grid(&c), want);
        StrokeGuides g;
        stroke_guides(&c, &g);
        EXPECT_EQ(g.perspective, k.perspective);
        EXPECT_EQ(g.grid, k.grid);
        EXPECT_EQ(g.grid_type2, k.knots);
        EXPECT_EQ(stroke_snapping_guide(&c), k.perspective || k.grid);
    }
    make_current(0);
}

// The view's choice runs on the canvas's snapping grid: none without one.
TEST_F(GridPick, TheViewsChoiceUsesTheSnappingGrid)
{
    ViewRecord v = {};
    v.canvas = &c;
    const Vec2 start = {103, 207}, to = {140, 210};
    VanishingGuide g;
    make_current(0);
    EXPECT_FALSE(ruler_pick_vanishing_guide(&v, &start, &to, &g));
    EXPECT_EQ(g.kind, 0);
    make_current(1);
    ASSERT_TRUE(ruler_pick_vanishing_guide(&v, &start, &to, &g));
    EXPECT_EQ(g.index, 0);
    EXPECT_EQ(g.start[0], 100.0);
    make_current(1 | 2);
    EXPECT_FALSE(ruler_pick_vanishing_guide(&v, &start, &to, &g)) << "a perspective ruler overrides the paper grid";
    make_current(0);
}

// The lines of a paper grid: per level the positions, colour and the zoom
// from which its groups show, and how many positions a group holds.
struct PaperLines {
    std::map<double, u32> verticals, horizontals; // position -> colour (the last drawn there)
    std::map<u32, double> zoom_of_colour;
    std::vector<size_t> group_sizes_of_colour[3];
    Vec2 outline[2] = {};
    u32 outline_colour = 0;
    size_t rects = 0;
};

i32 level_of(u32 colour)
{
    return colour == PAPER_GRID_THIN ? 0 : colour == PAPER_GRID_BOLD ? 1 : colour == PAPER_GRID_EXTRA_BOLD ? 2 : -1;
}

PaperLines read_paper_lines(const OverlaySet* set)
{
    PaperLines out;
    for (auto* it = (const OverlayItem*)set->lists[PAPER_GRID_OVERLAY_LIST].first; it; it = it->next) {
        if (it->kind == OVERLAY_RECT) {
            out.rects++;
            out.outline[0] = it->point[0], out.outline[1] = it->point[1];
            out.outline_colour = it->colour;
            continue;
        }
        if (it->kind != OVERLAY_GROUP) continue;
        size_t n = 0;
        u32 colour = 0;
        for (auto* b = (const OverlayItem*)overlay_children(const_cast<OverlayItem*>(it))->first; b; b = b->next) {
            n++;
            colour = b->colour;
            const bool vertical = b->point[0].x == b->point[1].x;
            (vertical ? out.verticals : out.horizontals)[vertical ? b->point[0].x : b->point[0].y] = b->colour;
            // Each line covers one view pixel beside it: the band's sides.
            EXPECT_EQ(b->size_a, vertical ? -1.0f : 0.0f);
            EXPECT_EQ(b->size_b, vertical ? 0.0f : 1.0f);
        }
        out.zoom_of_colour[colour] = it->point[5].x;
        if (level_of(colour) >= 0) out.group_sizes_of_colour[level_of(colour)].push_back(n);
    }
    return out;
}

TEST_F(GridPick, PaperGridLines)
{
    OverlaySet* set = overlay_set_new();
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(paper_grid_overlay(set, &records[0], 1000, 800), 1u);
    const PaperLines l = read_paper_lines(set);
    // Verticals every 10 pixels below 1000; the highest level owns each.
    ASSERT_EQ(l.verticals.size(), 100u);
    for (const auto& [x, colour] : l.verticals) {
        const i32 xi = (i32)x;
        ASSERT_EQ(x, (double)xi);
        const u32 want = xi % 100 == 0 ? PAPER_GRID_EXTRA_BOLD : xi % 50 == 0 ? PAPER_GRID_BOLD : PAPER_GRID_THIN;
        EXPECT_EQ(colour, want) << "x " << x;
    }
    EXPECT_EQ(l.verticals.count(1000.0), 0u) << "the outline alone runs along the right edge";
    ASSERT_EQ(l.horizontals.size(), 80u);
    EXPECT_EQ(l.horizontals.at(0.0), PAPER_GRID_EXTRA_BOLD);
    EXPECT_EQ(l.horizontals.at(50.0), PAPER_GRID_BOLD);
    EXPECT_EQ(l.horizontals.at(790.0), PAPER_GRID_THIN);
    EXPECT_DOUBLE_EQ(l.zoom_of_colour.at(PAPER_GRID_THIN), 0.4);
    EXPECT_DOUBLE_EQ(l.zoom_of_colour.at(PAPER_GRID_BOLD), 0.08);
    EXPECT_DOUBLE_EQ(l.zoom_of_colour.at(PAPER_GRID_EXTRA_BOLD), 0.04);
    // Thin groups span six line positions (64 / 10), four drawn of them
    // where a bold or extra-bold line takes the fifth or sixth.
    for (size_t n : l.group_sizes_of_colour[0]) EXPECT_LE(n, 6u);
    EXPECT_EQ(l.rects, 1u);
    EXPECT_EQ(l.outline[1].x, 1000.0);
    EXPECT_EQ(l.outline[1].y, 800.0);
    EXPECT_EQ(l.outline_colour, PAPER_GRID_EXTRA_BOLD);
    overlay_clear(set, PAPER_GRID_OVERLAY_LIST);

    // Margins that leave no region draw nothing, not even the outline.
    RulerRecord r = records[0];
    r.margins[0] = 600, r.margins[2] = 400;
    EXPECT_EQ(paper_grid_overlay(set, &r, 1000, 800), 0u);
    EXPECT_EQ(set->lists[PAPER_GRID_OVERLAY_LIST].first, nullptr);

    // A left margin of 10.5: lines from 10.5 on, the outline from 10 (ties
    // to even); no bold lines, extra bold every third cell after the thin.
    r = records[0];
    const double margins[4] = {10.5, 0, 0, 0}, cells[2] = {10, 10};
    const i32 bold[2] = {0, 0}, extra[2] = {3, 3};
    paper_grid_set(&r, margins, 0, cells, 0, bold, extra);
    paper_grid_update(&c, &r);
    ASSERT_EQ(paper_grid_overlay(set, &r, 1000, 800), 1u);
    const PaperLines m = read_paper_lines(set);
    EXPECT_EQ(m.verticals.begin()->first, 10.5);
    EXPECT_EQ(m.verticals.at(20.5), PAPER_GRID_THIN);
    EXPECT_EQ(m.verticals.at(40.5), PAPER_GRID_EXTRA_BOLD);
    EXPECT_EQ(m.outline[0].x, 10.0);
    EXPECT_EQ(m.zoom_of_colour.count(PAPER_GRID_BOLD), 0u);
    EXPECT_DOUBLE_EQ(m.zoom_of_colour.at(PAPER_GRID_EXTRA_BOLD), 4.0 / 30);
    overlay_set_free(&set);
}

} // namespace
