// The lasso, the magic wand, the bucket and the lasso fill on a real view
// under Wine and Xvfb: presses, drags and clicks with the real pointer
// (xdotool), the results read from the selection layer's and the raster
// layer's pixels and from the history; the region rule on small grids.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "brush/params.h"
#include "filters/fill.h"
#include "history/movesession.h"
#include "view/lasso.h"
#include "view/overlay.h"
#include "view/tests/support/selectview.h"

using namespace selectview;

namespace {

// Kind maps: lasso plain 16, Shift 17, Alt 18, Shift+Alt 19, right 20; the
// reference colour pick 21 with Shift+Ctrl+Alt; the wand 22 (Shift 23, Alt 24); the bucket 61; the lasso fill 60.
const u8 k_lasso_left[8] = {16, 17, 26, 30, 18, 19, 27, 21};
const u8 k_lasso_right[8] = {20};
const u8 k_wand_left[8] = {22, 23, 26, 30, 24, 0, 27, 0};
const u8 k_bucket_left[8] = {61, 0, 26, 30, 10, 0, 0, 0};
const u8 k_lassofill_left[8] = {60, 0, 26, 30, 10, 0, 0, 0};

u64 bgra(u64 b, u64 g, u64 r, u64 a) { return b | g << 16 | r << 32 | a << 48; }
const u64 k_red = bgra(0, 0, 0x4000, 0x4000);
const u64 k_blue = bgra(0x4000, 0, 0, 0x4000);
const u64 k_black = bgra(0, 0, 0, 0x4000);

struct Fill : SelectViewFixture {
    void SetUp() override
    {
        SelectViewFixture::SetUp();
        if (HasFatalFailure()) return;
        fill_engine_install();
        movesession_install();
        // The shell's modal slot: leaving finishes or cancels the polygon.
        behaviour_shell.modal_leave = [](u32 code) {
            selectview::modal_left[code & 7]++;
            selectview::modal = 0;
            lasso_polygon_finish(view_active, code == 1);
        };
        brush_colours = {{0, 200, 0}, {255, 255, 255}, 0};
    }
    void TearDown() override
    {
        fill_units_free(canvas);
        fill_engine_uninstall();
        brush_colours = {{0, 0, 0}, {255, 255, 255}, 0};
        SelectViewFixture::TearDown();
    }
    void use(u32 type, const u8* left)
    {
        use_tool(type, left);
        if (type == 2) tool.right_map = k_lasso_right;
    }
    void paint(i32 l, i32 t, i32 r, i32 b, u64 v)
    {
        ASSERT_EQ(layer_fill_rect(layer, l, t, r, b, v), 0);
        canvas_rebuild_composition(canvas);
    }
    // A drag through the points (canvas pixels) with the real pointer.
    void path(const std::vector<POINT>& points, int button = 1)
    {
        const POINT a = screen(points[0].x, points[0].y);
        ASSERT_TRUE(sv_xdo("mousemove %ld %ld mousedown %d", a.x, a.y, button));
        for (size_t i = 1; i < points.size(); i++) {
            const POINT p = screen(points[i].x, points[i].y);
            ASSERT_TRUE(sv_xdo("mousemove %ld %ld", p.x, p.y));
        }
        ASSERT_TRUE(sv_xdo("mouseup %d", button));
        settle();
        session_flush();
        settle();
    }
    // On the session thread, beside which the idle pass never runs.
    u64 pixel(i32 x, i32 y) const
    {
        return read_on_session_thread([&] { return layer_read_pixel(layer, x, y); });
    }
    u64 painted() const
    {
        return read_on_session_thread([&] {
            u64 n = 0;
            for (i32 y = 0; y < k_h; y++)
                for (i32 x = 0; x < k_w; x++) n += layer_read_pixel(layer, x, y) != 0;
            return n;
        });
    }
};

// Classes from a picture: '.' open ground, digits walls of 10 x that class,
// '#' the crest 255.
struct Grid {
    std::vector<std::string> rows;
    static u8 classify(void* user, i32 x, i32 y)
    {
        const char c = static_cast<Grid*>(user)->rows[y][x];
        return c == '.' ? 0 : c == '#' ? 255 : (u8)((c - '0') * 10 + 100);
    }
};

std::string region_picture(const Grid& g, const std::vector<u16>& region)
{
    std::string s;
    const i32 w = (i32)g.rows[0].size();
    for (size_t i = 0; i < region.size(); i++) {
        s += region[i] ? 'x' : '.';
        if ((i32)(i + 1) % w == 0) s += '\n';
    }
    return s;
}

} // namespace

// The flood covers the open ground around the seed and climbs a wall's
// flank to its crest but never down the far side; unconnected, every open
// pixel counts; a blocked pixel is never entered.
TEST(FillRegion, FlowRuleAndConnectivity)
{
    struct Case {
        std::vector<std::string> rows;
        i32 x, y;
        bool connected;
        std::vector<std::string> want;
    } cases[] = {
        {{"..#..", "..#..", "..#.."}, 0, 0, true, {"xxx..", "xxx..", "xxx.."}},
        {{"..5#5..", "..5#5..", "..5#5.."}, 0, 1, true, {"xxxx...", "xxxx...", "xxxx..."}},
        {{"...", ".#.", "..."}, 1, 1, true, {"...", ".x.", "..."}},
        {{"..#..", "..#..", "..#.."}, 0, 0, false, {"xx.xx", "xx.xx", "xx.xx"}},
        {{"....", "####", "...."}, 3, 2, true, {"....", "xxxx", "xxxx"}},
    };
    for (const Case& k : cases) {
        Grid g{k.rows};
        const i32 w = (i32)k.rows[0].size(), h = (i32)k.rows.size();
        std::vector<u16> region((size_t)w * h, 0);
        const u64 n = fill_grow_region(w, h, k.x, k.y, k.connected, Grid::classify, &g, nullptr, region.data());
        std::string want;
        u64 count = 0;
        for (const std::string& r : k.want) {
            want += r + "\n";
            for (char c : r) count += c == 'x';
        }
        EXPECT_EQ(region_picture(g, region), want);
        EXPECT_EQ(n, count);
    }
    // A blocked column stops the flood; a blocked seed gives nothing.
    Grid g{{".....", ".....", "....."}};
    std::vector<u8> blocked(15, 0);
    for (i32 y = 0; y < 3; y++) blocked[y * 5 + 2] = 1;
    std::vector<u16> region(15, 0);
    EXPECT_EQ(fill_grow_region(5, 3, 4, 1, true, Grid::classify, &g, blocked.data(), region.data()), 6u);
    EXPECT_EQ(region_picture(g, region), "...xx\n...xx\n...xx\n");
    std::vector<u16> none(15, 0);
    EXPECT_EQ(fill_grow_region(5, 3, 2, 0, true, Grid::classify, &g, blocked.data(), none.data()), 0u);
}

// The classes of the extraction modes from straight 16-bit pixels.
TEST(FillRegion, ExtractionClasses)
{
    FillConfig f = {};
    f.mode = FILL_TRANSPARENT;
    f.threshold = 20;
    EXPECT_EQ(fill_class_of(&f, bgra(0, 0, 0, 0)), 0);
    EXPECT_EQ(fill_class_of(&f, bgra(0, 0, 0, 0x0100)), 0) << "alpha 4/255 is under the threshold";
    EXPECT_EQ(fill_class_of(&f, bgra(0, 0, 0, 0x4000)), 255);
    f.ref_alpha = 255;
    EXPECT_EQ(fill_class_of(&f, bgra(0, 0, 0, 0x4000)), 0) << "an opaque reference makes everything open";
    f = {};
    f.mode = FILL_SIMILAR;
    f.threshold = 10;
    f.ref[2] = 255, f.ref[3] = 255; // opaque red
    EXPECT_EQ(fill_class_of(&f, k_red), 0);
    EXPECT_EQ(fill_class_of(&f, bgra(0, 0, 0x3E00, 0x4000)), 0) << "247 is within 10 of red";
    EXPECT_EQ(fill_class_of(&f, bgra(0, 0, 0x3000, 0x4000)), 255);
    EXPECT_EQ(fill_class_of(&f, k_blue), 255);
    f.mode = FILL_UNTRANSPARENT;
    EXPECT_EQ(fill_class_of(&f, 0), 255);
    EXPECT_EQ(fill_class_of(&f, bgra(0, 0, 0, 1)), 0);
}

// The wand selects the area of similar colour under the press; Alt (kind
// 24) takes an area away again; every press is one step.
TEST_F(Fill, WandSelectsTheSimilarArea)
{
    use(3, k_wand_left);
    tool.fill.extraction = FILL_SIMILAR;
    tool.fill.cthres = 10;
    paint(20, 20, 60, 50, k_red);
    paint(100, 60, 140, 100, k_red);
    const u32 before = steps();
    click(30, 30);
    u64 count;
    const Rect box = selection_box(&count);
    EXPECT_EQ(count, 40u * 30u);
    EXPECT_EQ(box.left, 20);
    EXPECT_EQ(box.top, 20);
    EXPECT_EQ(box.right, 60);
    EXPECT_EQ(box.bottom, 50);
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(history_open_session(canvas), nullptr);
    EXPECT_EQ(canvas->selection_has_content, 1);

    modifiers = 1; // Shift: add
    click(120, 80);
    selection_box(&count);
    EXPECT_EQ(count, 2u * 40u * 30u + 40u * 10u);
    modifiers = 4; // Alt: subtract
    click(30, 30);
    modifiers = 0;
    EXPECT_EQ(selected(30, 30), 0u);
    EXPECT_EQ(selected(120, 80), 0x4000u);
}

// "Dilation Width" grows what the wand selects and what the bucket fills by
// that many pixels with the dilation filter's round element: a width of 3
// reaches 3 pixels past each side (2 along the other axis at the corners,
// not the corner itself); 0 keeps the area as it is.
TEST_F(Fill, WandAndBucketGrowByTheDilationWidth)
{
    // The bucket first: the wand's selection would confine it.
    use(30, k_bucket_left);
    tool.fill.extraction = FILL_TRANSPARENT;
    for (i32 x : {100, 140}) paint(x, 0, x + 2, k_h, k_black);
    click(120, 70);
    const u64 fill = pixel(120, 70);
    ASSERT_NE(fill, 0u);
    EXPECT_EQ(pixel(101, 70), k_black) << "no dilation: the walls stay";
    EXPECT_EQ(pixel(102, 70), fill);
    EXPECT_EQ(pixel(140, 70), k_black);

    paint(0, 0, k_w, k_h, 0);
    for (i32 x : {100, 140}) paint(x, 0, x + 2, k_h, k_black);
    tool.fill.dilrad = 2;
    click(120, 70);
    EXPECT_EQ(pixel(120, 70), fill);
    EXPECT_EQ(pixel(100, 70), fill) << "2 pixels past the area's edge at 102, over the wall";
    EXPECT_EQ(pixel(101, 70), fill);
    EXPECT_EQ(pixel(99, 70), 0u);
    EXPECT_EQ(pixel(141, 70), fill) << "2 past the edge at 139";
    EXPECT_EQ(pixel(142, 70), 0u);

    use(3, k_wand_left);
    tool.fill.extraction = FILL_SIMILAR;
    tool.fill.cthres = 10;
    tool.fill.dilrad = 3;
    paint(20, 20, 60, 50, k_red);
    click(30, 30);
    u64 count;
    const Rect box = selection_box(&count);
    EXPECT_EQ(box.left, 17);
    EXPECT_EQ(box.top, 17);
    EXPECT_EQ(box.right, 63);
    EXPECT_EQ(box.bottom, 53);
    EXPECT_EQ(selected(40, 17), 0x4000u) << "3 above the top";
    EXPECT_EQ(selected(40, 16), 0u);
    EXPECT_EQ(selected(62, 35), 0x4000u) << "3 right of the right edge";
    EXPECT_EQ(selected(17, 18), 0x4000u) << "3 left, 2 above the corner";
    EXPECT_EQ(selected(17, 17), 0u) << "the corner is rounded off";
    // 40 x 30 grown by 3 on every side, less the corner pixel the element
    // leaves at each corner.
    EXPECT_EQ(count, 46u * 36u - 4u);
}

// Dragging the wand adds the area under every point it passes that has
// the colour of the press; with "All Similar Color Pixels" only the press
// counts (the drag takes no positions) and it takes every pixel of that
// colour wherever it lies.
TEST_F(Fill, WandAllSimilarTakesOnlyThePress)
{
    use(3, k_wand_left);
    tool.fill.cthres = 10;
    paint(20, 20, 60, 50, k_red);
    paint(100, 20, 140, 50, k_red);
    paint(100, 80, 140, 110, k_blue);
    paint(20, 80, 60, 110, k_red);
    tool.fill.extraction = FILL_SIMILAR;
    drag(30, 30, 120, 35, [&] { EXPECT_EQ(view->drag_state, 5u); });
    EXPECT_EQ(selected(30, 30), 0x4000u);
    EXPECT_EQ(selected(120, 35), 0x4000u) << "the drag reached the second red square";
    EXPECT_EQ(selected(80, 35), 0u) << "the gap has another colour";
    EXPECT_EQ(selected(30, 90), 0u) << "not connected";

    select_rect(0, 0, 0, 0);
    const u32 before = steps();
    tool.fill.extraction = FILL_ALL_SIMILAR;
    drag(30, 30, 120, 90, [&] { EXPECT_EQ(view->drag_state, 8u) << "no positions after the press"; });
    EXPECT_EQ(selected(30, 30), 0x4000u);
    EXPECT_EQ(selected(120, 35), 0x4000u);
    EXPECT_EQ(selected(30, 90), 0x4000u) << "every red pixel";
    EXPECT_EQ(selected(120, 90), 0u) << "the blue square under the release";
    EXPECT_EQ(selected(80, 35), 0u);
    EXPECT_EQ(steps(), before + 1);
}

// A wand press on a transparent pixel in "Un-transparent Region" does
// nothing: no selection, no step.
TEST_F(Fill, WandOnTransparentPixelInUntransparentModeDoesNothing)
{
    use(3, k_wand_left);
    tool.fill.extraction = FILL_UNTRANSPARENT;
    paint(20, 20, 60, 50, k_red);
    const u32 before = steps();
    click(100, 100);
    u64 count;
    selection_box(&count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(steps(), before);
    EXPECT_EQ(history_open_session(canvas), nullptr);
    click(30, 30);
    selection_box(&count);
    EXPECT_EQ(count, 40u * 30u) << "an opaque press selects the opaque area";
}

// Dragging the bucket across three areas closed by walls fills all three
// in one step with the drawing colour; the walls and the area it never
// touched stay as they were.
TEST_F(Fill, BucketDragFillsEveryAreaItCrossesInOneStep)
{
    use(30, k_bucket_left);
    tool.fill.extraction = FILL_TRANSPARENT;
    for (i32 x : {40, 80, 120, 160}) paint(x, 0, x + 2, k_h, k_black);
    const u32 before = steps();
    path({{20, 70}, {60, 70}, {100, 70}});
    const u64 fill = pixel(20, 10);
    EXPECT_EQ(fill & 0xFFFF, 0u) << "no blue";
    EXPECT_EQ((fill >> 32) & 0xFFFF, 0u) << "no red";
    EXPECT_GT((fill >> 16) & 0xFFFF, 0x3000u) << "the drawing colour's green";
    EXPECT_EQ(fill >> 48, 0x4000u);
    for (i32 x : {5, 50, 90}) EXPECT_EQ(pixel(x, 140), fill) << x;
    EXPECT_EQ(pixel(130, 70), 0u) << "the fourth area was not crossed";
    EXPECT_EQ(pixel(41, 70), k_black);
    u64 filled = 0;
    for (i32 y = 0; y < k_h; y++)
        for (i32 x = 0; x < 120; x++) filled += pixel(x, y) == fill;
    EXPECT_EQ(filled, (u64)(120 - 2 * 2) * k_h) << "three areas, not their two walls";
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(history_open_session(canvas), nullptr);
}

// A freehand lasso selects the inside of the outline as one step and the
// outline is gone afterwards.
TEST_F(Fill, FreehandLassoSelectsTheOutline)
{
    use(2, k_lasso_left);
    const u32 before = steps();
    path({{30, 30}, {110, 30}, {110, 90}, {30, 90}, {30, 31}});
    EXPECT_EQ(selected(70, 60), 0x4000u);
    EXPECT_EQ(selected(20, 60), 0u);
    EXPECT_EQ(selected(120, 60), 0u);
    u64 count;
    selection_box(&count);
    EXPECT_GT(count, 75u * 55u);
    EXPECT_LT(count, 85u * 65u);
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(history_open_session(canvas), nullptr);
    EXPECT_FALSE(lasso_in_progress());
    EXPECT_EQ(lasso_piece_count(nullptr), 0u);
    EXPECT_EQ(overlay_list_first(view->render, LASSO_OVERLAY_LIST), nullptr);

    // With replace, a press inside the selection moves its outline.
    drag(70, 60, 90, 70, [&] { EXPECT_EQ(view->behaviour_kind, (u32)BK_MOVE_SELECTION); });
    session_run_sync([](Session* s) { canvas_complete_pending_layers((Canvas*)s->object); }, nullptr, nullptr, canvas,
                     nullptr);
    settle();
    EXPECT_EQ(selected(120, 90), 0x4000u) << "moved by (20, 10)";
    EXPECT_EQ(selected(35, 35), 0u);
    EXPECT_EQ(lasso_piece_count(nullptr), 0u) << "no lasso was started";
}

// The reference colour pick (Shift+Ctrl+Alt with "Similar Color Region")
// stores the colour under the pointer as the tool's reference colour; an
// almost transparent pixel gives 0; other extraction modes pick nothing.
TEST_F(Fill, ReferenceColourPick)
{
    use(2, k_lasso_left);
    tool.fill.extraction = FILL_SIMILAR;
    paint(20, 20, 60, 50, k_red);
    paint(100, 20, 140, 50, bgra(0, 0, 0x20, 0x30));
    modifiers = 7;
    click(30, 30);
    EXPECT_EQ(tool.fill.refcol, 0xFFFF0000u);
    click(120, 30);
    EXPECT_EQ(tool.fill.refcol, 0u) << "alpha below 64";
    tool.fill.extraction = FILL_TRANSPARENT;
    click(30, 30);
    modifiers = 0;
    EXPECT_EQ(tool.fill.refcol, 0u);
    EXPECT_EQ(history_open_session(canvas), nullptr);
}

// Polygonal mode: the first click enters the polygon operation, every
// click adds a vertex, the right button takes vertices back one by one and
// cancels after the last, and a double click commits the polygon.
TEST_F(Fill, PolygonVerticesUndoAndDoubleClickCommit)
{
    use(2, k_lasso_left);
    tool.fill.lasso_mode = 1;
    click(30, 30);
    EXPECT_EQ(modal, (u32)MODAL_LASSO_POLYGON) << "entered when the press ended";
    EXPECT_TRUE(lasso_in_progress());
    click(110, 30);
    click(110, 90);
    u32 vertices;
    EXPECT_EQ(lasso_piece_count(&vertices), 2u);
    EXPECT_EQ(vertices, 2u);
    click(60, 60, 3);
    EXPECT_EQ(lasso_piece_count(nullptr), 1u);
    click(60, 60, 3);
    EXPECT_EQ(lasso_piece_count(nullptr), 0u);
    EXPECT_EQ(modal, (u32)MODAL_LASSO_POLYGON) << "the first point is still there";
    click(60, 60, 3);
    EXPECT_EQ(modal, 0u);
    EXPECT_EQ(modal_left[2], 1u) << "cancelled after the last vertex";
    EXPECT_FALSE(lasso_in_progress());
    EXPECT_EQ(history_open_session(canvas), nullptr);
    u64 count;
    selection_box(&count);
    EXPECT_EQ(count, 0u);

    const u32 before = steps();
    click(30, 30);
    click(110, 30);
    click(110, 90);
    const POINT p = screen(30, 90);
    ASSERT_TRUE(sv_xdo("mousemove %ld %ld click --repeat 2 --delay 80 1", p.x, p.y));
    settle();
    session_flush();
    settle();
    EXPECT_EQ(modal_left[1], 1u);
    EXPECT_EQ(modal, 0u);
    EXPECT_EQ(selected(70, 60), 0x4000u);
    EXPECT_EQ(selected(70, 100), 0u);
    EXPECT_EQ(steps(), before + 1);
    EXPECT_FALSE(lasso_in_progress());
}

// The lasso fill paints the inside of the outline with the drawing colour.
TEST_F(Fill, LassoFillPaintsTheOutline)
{
    use(29, k_lassofill_left);
    const u32 before = steps();
    path({{30, 30}, {110, 30}, {110, 90}, {30, 90}, {30, 31}});
    const u64 inside = pixel(70, 60);
    EXPECT_EQ(inside & 0xFFFF, 0u);
    EXPECT_GT((inside >> 16) & 0xFFFF, 0x3000u) << "the drawing colour's green";
    EXPECT_EQ(inside >> 48, 0x4000u);
    EXPECT_EQ(pixel(20, 60), 0u);
    EXPECT_EQ(steps(), before + 1);
    u64 count;
    selection_box(&count);
    EXPECT_EQ(count, 0u) << "the selection is untouched";
}

// "Select Enclosed Region": a lasso around two closed squares and the open
// ground between them selects the squares' insides only (the ground touches
// the outline); a lasso fill the same way fills those insides and leaves the
// ground and the walls.
TEST_F(Fill, EnclosedRegionsOnlyInsideTheOutline)
{
    auto frame = [&](i32 l, i32 t, i32 r, i32 b) {
        paint(l, t, r, t + 2, k_black);
        paint(l, b - 2, r, b, k_black);
        paint(l, t, l + 2, b, k_black);
        paint(r - 2, t, r, b, k_black);
    };
    frame(30, 30, 60, 60);
    frame(80, 40, 110, 70);
    const std::vector<POINT> outline = {{20, 20}, {130, 20}, {130, 90}, {20, 90}, {20, 21}};
    use(2, k_lasso_left);
    tool.fill.enclosedf = 1;
    path(outline);
    EXPECT_EQ(selected(45, 45), 0x4000u);
    EXPECT_EQ(selected(95, 55), 0x4000u);
    EXPECT_EQ(selected(70, 50), 0u);
    u64 count;
    selection_box(&count);
    EXPECT_EQ(count, 26u * 26u * 2u);
    select_rect(0, 0, 0, 0);

    use(29, k_lassofill_left);
    tool.fill.enclosedf = 1;
    const u32 before = steps();
    path(outline);
    const u64 inside = pixel(45, 45);
    EXPECT_NE(inside, 0u);
    EXPECT_EQ(inside & 0xFFFF, 0u) << "the drawing colour: no blue";
    EXPECT_EQ(pixel(95, 55), inside);
    EXPECT_EQ(pixel(70, 50), 0u) << "the ground between touches the outline";
    EXPECT_EQ(pixel(25, 25), 0u);
    EXPECT_EQ(pixel(30, 45), k_black);
    u64 filled = 0;
    for (i32 y = 0; y < k_h; y++)
        for (i32 x = 0; x < k_w; x++) filled += pixel(x, y) == inside;
    EXPECT_EQ(filled, 26u * 26u * 2u) << "exactly the two insides";
    EXPECT_EQ(steps(), before + 1);
}

// The dilation width grows the enclosed regions too: the squares' insides
// grown by 2 take their 2-pixel walls, less a corner pixel each.
TEST_F(Fill, EnclosedRegionsGrowByTheDilationWidth)
{
    auto frame = [&](i32 l, i32 t, i32 r, i32 b) {
        paint(l, t, r, t + 2, k_black);
        paint(l, b - 2, r, b, k_black);
        paint(l, t, l + 2, b, k_black);
        paint(r - 2, t, r, b, k_black);
    };
    frame(30, 30, 60, 60);
    frame(80, 40, 110, 70);
    use(2, k_lasso_left);
    tool.fill.enclosedf = 1;
    tool.fill.dilrad = 2;
    path({{20, 20}, {130, 20}, {130, 90}, {20, 90}, {20, 21}});
    EXPECT_EQ(selected(45, 45), 0x4000u);
    EXPECT_EQ(selected(30, 45), 0x4000u) << "the wall is taken";
    EXPECT_EQ(selected(29, 45), 0u);
    EXPECT_EQ(selected(30, 30), 0u) << "the corner is rounded off";
    EXPECT_EQ(selected(70, 50), 0u);
    u64 count;
    selection_box(&count);
    EXPECT_EQ(count, (30u * 30u - 4u) * 2u);
}

// A selection confines the bucket: the region stops where the selection
// ends, so a second selected area reached only through unselected ground
// stays empty. "Pass Through Selections" lets the region cross that ground
// (the selection still masks what is written).
TEST_F(Fill, BucketRegionStopsAtTheSelection)
{
    use(30, k_bucket_left);
    tool.fill.extraction = FILL_TRANSPARENT;
    struct Arg {
        Rect a, b;
    } arg = {{10, 10, 60, 60}, {120, 10, 170, 60}};
    session_run_sync(
        [](Session* s) {
            auto* c = (Canvas*)s->object;
            auto* r = (Arg*)s->data;
            pixop_select_rect(c, c->selection_layer, nullptr, SELECT_REPLACE, 0, &r->a);
            pixop_select_rect(c, c->selection_layer, nullptr, SELECT_ADD, 0, &r->b);
            selectview::selection_state(c);
            canvas_commit_pending(c);
            canvas_flush_layer(c, c->selection_layer);
            canvas_invalidate_all(c);
        },
        nullptr, nullptr, canvas, &arg);
    settle();
    ASSERT_EQ(selected(30, 30), 0x4000u);
    ASSERT_EQ(selected(140, 30), 0x4000u);
    ASSERT_EQ(selected(90, 30), 0u);

    click(30, 30);
    const u64 fill = pixel(30, 30);
    ASSERT_NE(fill, 0u);
    EXPECT_EQ(pixel(11, 11), fill);
    EXPECT_EQ(pixel(90, 30), 0u) << "outside the selection";
    EXPECT_EQ(pixel(140, 30), 0u) << "reached only through unselected ground";

    tool.fill.ignrgnf = 1;
    click(30, 30);
    EXPECT_EQ(pixel(140, 30), fill) << "passing through the selections";
    EXPECT_EQ(pixel(90, 30), 0u) << "the selection still masks the fill";
}

// Presses the engine must refuse: outside the canvas, on a hidden layer, on
// a transparent pixel in "Un-transparent Region". None leaves a step or an
// open session, and the next press works. Presses on the corner pixels of
// the canvas fill.
TEST_F(Fill, RefusedPressesLeaveNoStepAndCornersFill)
{
    use(30, k_bucket_left);
    tool.fill.extraction = FILL_TRANSPARENT;
    paint(0, 0, k_w, 1, k_black);
    paint(0, k_h - 1, k_w, k_h, k_black);
    struct Case {
        const char* what;
        i32 x, y;
        u32 extraction;
        bool hidden;
    } cases[] = {
        {"left of the canvas", -20, 40, FILL_TRANSPARENT, false},
        {"below the canvas", 50, k_h + 20, FILL_TRANSPARENT, false},
        {"hidden layer", 50, 40, FILL_TRANSPARENT, true},
        {"transparent seed, untransparent mode", 50, 40, FILL_UNTRANSPARENT, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        tool.fill.extraction = k.extraction;
        layer->effective_visible = k.hidden ? 0 : 1;
        const u32 before = steps();
        click(k.x, k.y);
        session_flush();
        settle();
        EXPECT_EQ(steps(), before);
        EXPECT_EQ(history_open_session(canvas), nullptr);
        EXPECT_EQ(current_drag_session, nullptr);
        EXPECT_EQ(pixel(50, 40), 0u);
    }
    layer->effective_visible = 1;
    tool.fill.extraction = FILL_TRANSPARENT;
    const u32 before = steps();
    click(0, 1);
    const u64 fill = pixel(0, 1);
    EXPECT_NE(fill, 0u) << "the corner row under the top line";
    EXPECT_EQ(pixel(k_w - 1, k_h - 2), fill);
    EXPECT_EQ(pixel(0, 0), k_black);
    click(k_w - 1, k_h - 1);
    EXPECT_NE(pixel(k_w - 1, k_h - 1), k_black) << "the bottom-right pixel's line was filled";
    EXPECT_EQ(pixel(0, k_h - 1), pixel(k_w - 1, k_h - 1));
    EXPECT_EQ(steps(), before + 2);
    EXPECT_EQ(history_open_session(canvas), nullptr);
}

// The polygon left through the modal slot: Enter commits the outline as one
// step; Esc drops it, the replaced selection comes back and no step is
// left. A double click on the first point commits an outline of nothing:
// no step. Two vertices close onto a line that encloses no pixel.
TEST_F(Fill, PolygonEnterEscAndDegenerateOutlines)
{
    use(2, k_lasso_left);
    tool.fill.lasso_mode = 1;
    select_rect(150, 100, 190, 140);
    // The polygon has ended and left nothing open.
    auto ended = [&] {
        settle();
        session_flush();
        settle();
        EXPECT_EQ(modal, 0u);
        EXPECT_FALSE(lasso_in_progress());
        EXPECT_EQ(history_open_session(canvas), nullptr);
    };
    u32 before = steps();
    for (POINT p : std::vector<POINT>{{30, 30}, {110, 30}, {110, 90}}) click(p.x, p.y);
    ASSERT_EQ(modal, (u32)MODAL_LASSO_POLYGON);
    EXPECT_EQ(selected(160, 110), 0u) << "replace drops the old selection while the outline is drawn";
    behaviour_shell.modal_leave(2); // Esc
    ended();
    EXPECT_EQ(steps(), before);
    EXPECT_EQ(selected(160, 110), 0x4000u) << "Esc brings the old selection back";
    EXPECT_EQ(selected(80, 40), 0u);
    EXPECT_EQ(lasso_piece_count(nullptr), 0u);

    for (POINT p : std::vector<POINT>{{30, 30}, {110, 30}, {110, 90}}) click(p.x, p.y);
    behaviour_shell.modal_leave(1); // Enter
    ended();
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(selected(90, 40), 0x4000u) << "inside the closed triangle";
    EXPECT_EQ(selected(40, 80), 0u);
    EXPECT_EQ(selected(160, 110), 0u) << "replaced";

    // A double click after the double-click time of the click before it.
    auto double_click = [&](i32 x, i32 y) {
        const POINT p = screen(x, y);
        ASSERT_TRUE(sv_xdo("mousemove %ld %ld", p.x, p.y));
        viewtest_pump(700);
        ASSERT_TRUE(sv_xdo("click --repeat 2 --delay 80 1"));
        ended();
    };

    // One point, double-clicked.
    before = steps();
    click(60, 60);
    double_click(60, 60);
    EXPECT_EQ(steps(), before) << "an outline of one point selects nothing";
    EXPECT_EQ(selected(90, 40), 0x4000u) << "and replaces nothing";

    // Two points: the outline closes onto its own segment.
    click(30, 100);
    double_click(120, 100);
    u64 count;
    selection_box(&count);
    EXPECT_LE(count, 2u * 91u) << "at most the pixels the line touches";
}

// A freehand lasso reaching beyond the canvas selects the part inside it,
// also when pressed beyond the canvas (never a move of the selection).
TEST_F(Fill, LassoBeyondTheCanvasIsClipped)
{
    use(2, k_lasso_left);
    path({{30, 20}, {240, 20}, {240, 60}, {30, 60}, {30, 21}});
    Rect box = selection_box();
    EXPECT_EQ(box.left, 30);
    EXPECT_EQ(box.top, 20);
    EXPECT_EQ(box.right, k_w);
    EXPECT_NEAR(box.bottom, 60, 1);
    EXPECT_EQ(history_open_session(canvas), nullptr);
    select_rect(0, 0, 0, 0);
    path({{-30, -30}, {60, -30}, {60, 50}, {-30, 50}, {-30, -29}});
    box = selection_box();
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.top, 0);
    EXPECT_NEAR(box.right, 60, 1);
    EXPECT_NEAR(box.bottom, 50, 1);
    EXPECT_EQ(selected(0, 0), 0x4000u);
    EXPECT_EQ(history_open_session(canvas), nullptr);
}
