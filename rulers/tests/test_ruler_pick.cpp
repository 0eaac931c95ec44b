// The vanishing point a stroke along a perspective ruler follows: the one
// whose guide through the start best matches the stroke's first movement.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "document/canvas.h"
#include "document/layer.h"
#include "document/ruler_guide.h"
#include "foundation/mem.h"
#include "view/overlay.h"
#include "view/viewrecord.h"
#include "rulers/canvas_ruler_overlay.h"
#include "rulers/ruler_pick.h"
#include "view/stroke.h"

namespace {

// Green toward +x at infinity, blue toward +y at infinity, red a finite
// point above; the frame turned by `angle` about (10, 20).
RulerRecord three_points(u8 detection, double angle = 0)
{
    RulerRecord r = {};
    r.vanishing_points = 3;
    r.detection = detection;
    r.origin_x = 10, r.origin_y = 20;
    r.angle = angle;
    r.points[0] = {1, 0};
    r.point_flags[0] = 0;
    r.points[1] = {0, 1};
    r.point_flags[1] = 0;
    r.points[2] = {0, -1000};
    r.point_flags[2] = 1;
    return r;
}

TEST(PerspectivePick, SmallestAngleWinsTiesKeepTheEarlier)
{
    struct Case {
        u8 detection;
        double to[2]; // from the start (100, 100)
        i32 kind, index;
    };
    const Case cases[] = {
        {7, {130, 104}, 4, 0},   // nearly along the horizon: green
        {7, {97, 140}, 4, 1},    // nearly vertical, leaning away from red: blue
        {3, {130, 130}, 4, 0},   // 45 degrees between green and blue: the earlier
        {2, {130, 104}, 4, 1},   // only blue detects
        {0, {130, 104}, 0, 0},   // none detects: no guide
        {4, {110, 80}, 4, 2},    // only red: the finite point above
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to[0] * 1000 + c.to[1] + c.detection * 1e6);
        const RulerRecord r = three_points(c.detection);
        const Vec2 start = {100, 100}, to = {c.to[0], c.to[1]};
        VanishingGuide g;
        perspective_ruler_pick_record(&r, &start, &to, &g);
        EXPECT_EQ(g.kind, c.kind);
        if (c.kind != 4) {
            EXPECT_EQ(g.guide[0], 0.0);
            continue;
        }
        EXPECT_EQ(g.index, c.index);
        EXPECT_EQ(g.start[0], 100.0);
        EXPECT_EQ(g.start[1], 100.0);
    }
}

// The guide point is in canvas coordinates: a direction at infinity gives
// the start moved along the turned direction, a finite point its canvas
// place.
TEST(PerspectivePick, GuidePointsFollowTheFrame)
{
    const double quarter = 3.14159265358979323846 / 2;
    const RulerRecord r = three_points(7, quarter);
    const Vec2 start = {100, 100};
    // The horizon now runs along +y: a vertical stroke follows green.
    const Vec2 down = {101, 140};
    VanishingGuide g;
    perspective_ruler_pick_record(&r, &start, &down, &g);
    ASSERT_EQ(g.kind, 4);
    EXPECT_EQ(g.index, 0);
    EXPECT_NEAR(g.guide[0], 100, 1e-9);
    EXPECT_NEAR(g.guide[1], 101, 1e-9);
    // Red, finite at local (0, -1000): canvas (10 + 1000, 20).
    RulerRecord red = three_points(4, quarter);
    perspective_ruler_pick_record(&red, &start, &down, &g);
    ASSERT_EQ(g.kind, 4);
    EXPECT_EQ(g.index, 2);
    EXPECT_NEAR(g.guide[0], 1010, 1e-9);
    EXPECT_NEAR(g.guide[1], 20, 1e-9);
    // Two vanishing points: red is never tried.
    red.vanishing_points = 2;
    perspective_ruler_pick_record(&red, &start, &down, &g);
    EXPECT_EQ(g.kind, 0);
}

} // namespace

namespace {

// The pointer guides: one line per vanishing point through the pointer, in
// list 13; a finite point's line starts at the point, open past the pointer.
TEST(PerspectiveGuides, OneLinePerVanishingPointThroughThePointer)
{
    ASSERT_EQ(mem_init(), 0);
    OverlaySet* set = overlay_set_new();
    ASSERT_NE(set, nullptr);
    Canvas canvas_record = {};
    Layer layer = {};
    RulerRecord r = three_points(5);
    layer.type = LAYER_TYPE_PERS;
    layer.visible = 1;
    layer.ruler = &r;
    canvas_record.current_rulers[LAYER_TYPE_PERS - LAYER_TYPE_NGRD] = &layer;
    ViewRecord view = {};
    view.canvas = &canvas_record;
    const Vec2 pointer = {300, 200};
    EXPECT_EQ(perspective_ruler_draw_pointer_guide(&view, set, &pointer), 1u << 13);
    std::vector<OverlayItem*> lines;
    for (auto* it = (OverlayItem*)set->lists[13].first; it; it = it->next) lines.push_back(it);
    ASSERT_EQ(lines.size(), 3u);
    // Red (finite, detecting): from (10, -980) to the pointer.
    EXPECT_EQ(lines[0]->point[0].x, 10.0);
    EXPECT_EQ(lines[0]->point[0].y, -980.0);
    EXPECT_EQ(lines[0]->point[1].x, 300.0);
    EXPECT_EQ(lines[0]->flags & (OVERLAY_OPEN_START | OVERLAY_OPEN_END), (u32)OVERLAY_OPEN_END);
    // Green detects, blue does not: grey.
    EXPECT_NE(lines[1]->colour, lines[2]->colour);
    EXPECT_EQ(lines[2]->colour, 0x60C0C0C0u);
    EXPECT_EQ(lines[1]->point[0].y, 200.0);
    EXPECT_EQ(lines[1]->point[1].y, 200.0) << "green runs along the horizon through the pointer";
    EXPECT_EQ(lines[1]->flags & (OVERLAY_OPEN_START | OVERLAY_OPEN_END), (u32)(OVERLAY_OPEN_START | OVERLAY_OPEN_END));
    // No perspective ruler: nothing.
    overlay_clear(set, 13);
    canvas_record.current_rulers[LAYER_TYPE_PERS - LAYER_TYPE_NGRD] = nullptr;
    EXPECT_EQ(perspective_ruler_draw_pointer_guide(&view, set, &pointer), 0u);
    overlay_set_free(&set);
}

// A perspective grid's pointer guides: through the pointer toward its green
// and blue points (a plane has no red), only while the grid does not snap.
TEST(PerspectiveGuides, GridGuidesOnlyWhileItDoesNotSnap)
{
    ASSERT_EQ(mem_init(), 0);
    OverlaySet* set = overlay_set_new();
    ASSERT_NE(set, nullptr);
    Canvas canvas_record = {};
    Layer layer = {};
    RulerRecord r = three_points(7);
    r.vanishing_points = 2;
    r.points[0] = {500, 20}; // a finite green point
    r.point_flags[0] = 1;
    layer.type = LAYER_TYPE_GRID;
    layer.visible = 1;
    layer.ruler = &r;
    canvas_record.current_rulers[LAYER_TYPE_GRID - LAYER_TYPE_NGRD] = &layer;
    ViewRecord view = {};
    view.canvas = &canvas_record;
    const Vec2 pointer = {300, 200};
    struct Case {
        u8 snap;
        size_t lines;
    } const cases[] = {{SnapMode_None, 2}, {SnapMode_Line, 0}, {SnapMode_Knot, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE((int)k.snap);
        r.snap_mode = k.snap;
        overlay_clear(set, 13);
        EXPECT_EQ(perspective_grid_draw_pointer_guide(&view, set, &pointer), k.lines ? 1u << 13 : 0u);
        std::vector<OverlayItem*> lines;
        for (auto* it = (OverlayItem*)set->lists[13].first; it; it = it->next) lines.push_back(it);
        ASSERT_EQ(lines.size(), k.lines);
        if (!k.lines) continue;
        // Green from its point, in the frame turned about (10, 20).
        EXPECT_EQ(lines[0]->point[0].x, 510.0);
        EXPECT_EQ(lines[0]->point[0].y, 40.0);
        EXPECT_EQ(lines[0]->point[1].x, 300.0);
        // Blue at infinity: straight down through the pointer.
        EXPECT_EQ(lines[1]->point[0].x, 300.0);
        EXPECT_EQ(lines[1]->point[1].x, 300.0);
    }
    overlay_set_free(&set);
}

// The pointer guides the brush cursor shows under a symmetric ruler (whose
// stroke guide keeps the cursor's guides on) with a current perspective
// ruler: its lines while its layer shows, none while its eye is off, as a
// hidden ruler guides no stroke.
TEST(PerspectiveGuides, AHiddenRulerShowsNoPointerGuides)
{
    ASSERT_EQ(mem_init(), 0);
    canvas_ruler_overlay_install();
    ASSERT_NE(stroke_shell.guide_overlay, nullptr);
    OverlaySet* set = overlay_set_new();
    ASSERT_NE(set, nullptr);
    Canvas canvas_record = {};
    RulerRecord pers = three_points(7), symm = {};
    Layer pers_layer = {}, symm_layer = {};
    pers_layer.type = LAYER_TYPE_PERS;
    pers_layer.ruler = &pers;
    symm_layer.type = LAYER_TYPE_SYMM;
    symm_layer.visible = 1;
    symm_layer.ruler = &symm;
    canvas_record.current_rulers[LAYER_TYPE_PERS - LAYER_TYPE_NGRD] = &pers_layer;
    canvas_record.current_rulers[LAYER_TYPE_SYMM - LAYER_TYPE_NGRD] = &symm_layer;
    ViewRecord view = {};
    view.canvas = &canvas_record;
    const Vec2 pointer = {300, 200};
    for (u8 visible : {1, 0}) {
        SCOPED_TRACE(visible ? "ruler shown" : "ruler hidden");
        pers_layer.visible = visible;
        ASSERT_TRUE(stroke_guide_active(&canvas_record)) << "the symmetric ruler keeps the cursor's guides on";
        overlay_clear(set, 13);
        stroke_shell.guide_overlay(&view, set, &pointer);
        size_t lines = 0;
        for (auto* it = (OverlayItem*)set->lists[13].first; it; it = it->next) lines++;
        EXPECT_EQ(lines, visible ? 3u : 0u);
    }
    overlay_clear(set, 13);
    overlay_set_free(&set);
}

} // namespace
