// The hover's path hit test on a linework layer with a small fixture: three
// straight control points (path 10), a cubic path with handles (path 20) and
// a path whose handles are off its points (path 30, tested as either type).
#include <gtest/gtest.h>

#include <cstring>

#include "document/canvas.h"
#include "document/vecmodel.h"
#include "foundation/mem.h"
#include "vector/tests/vector_canvas.h"
#include "vector/vector_hover.h"
#include "vector/vector_layer.h"
#include "view/viewrecord.h"

namespace {

double as_double(u64 w)
{
    double d;
    std::memcpy(&d, &w, sizeof d);
    return d;
}

struct VectorHover : VectorCanvasTest {
    Layer* layer = nullptr;
    Path* straight = nullptr;
    Path* cubic = nullptr;
    Path* offset = nullptr;

    Path* add_path(u32 id, u8 type, Vec2 origin, std::initializer_list<Vec2> points)
    {
        ShapeProperties props = {};
        props.width = 3;
        Shape* s = shape_new(id, &props);
        Path* p = path_new_empty(type);
        if (!s || !p) return nullptr;
        p->id = id;
        p->header.origin_x = origin.x;
        p->header.origin_y = origin.y;
        shape_add_path(s, p);
        for (const Vec2& at : points)
            if (!path_add_ctlpt_at(p, nullptr, &at, 1.0, 1.0)) return nullptr;
        vector_layer_append_shape(layer, s);
        return p;
    }
    ControlPoint* point(Path* p, int i)
    {
        auto* cp = static_cast<ControlPoint*>(p->ctlpts.first);
        while (i-- > 0) cp = cp->next;
        return cp;
    }
    void SetUp() override
    {
        canvas_setup(600, 500);
        if (HasFatalFailure()) return;
        LayerCreateParams lp = {};
        lp.type = LAYER_TYPE_LIWK;
        layer = layer_create(&c, &lp, 0);
        ASSERT_NE(layer, nullptr);
        c.current_layer = layer;
        straight = add_path(10, PathType_Normal, {100, 50}, {{0, 0}, {60, 0}, {60, 40}});
        cubic = add_path(20, PathType_CubicBezier, {0, 0}, {{200, 200}, {260, 200}});
        offset = add_path(30, PathType_Normal, {0, 0}, {{400, 400}, {460, 400}});
        ASSERT_TRUE(straight && cubic && offset);
        ControlPoint* a = point(cubic, 0);
        a->body.handle_in = {190, 200};
        a->body.handle_out = {220, 180};
        ControlPoint* b = point(cubic, 1);
        b->body.handle_in = {240, 180};
        b->body.handle_out = {270, 200};
        point(offset, 0)->body.handle_out = {400, 370};
    }
    void TearDown() override
    {
        if (layer) layer_destroy(&c, &layer);
        VectorCanvasTest::TearDown();
    }
    ToolPointerState at(double x, double y, double view_factor = 1.0)
    {
        ToolPointerState s = {};
        s.ui_scale = 1.0;
        s.view_factor = view_factor;
        s.cursor_pos[0] = x;
        s.cursor_pos[1] = y;
        ptrstate_reset_hit(&s);
        return s;
    }
};

TEST_F(VectorHover, PointsHandlesAndSegmentsWithinReach)
{
    struct Case {
        double x, y, view_factor;
        u32 path, part, ctlpt, sub;
        double distance;
        double hx, hy;   // the hit point (points and handles)
    } const cases[] = {
        {103, 52, 1, 10, 1, 1, 0, 3.605551275463989, 100, 50}, // a control point, in canvas pixels
        {101, 50.5, 1, 10, 1, 1, 0, 1.118033988749895, 100, 50}, // nearer the segment, but points win
        {130, 55, 1, 10, 3, 1, 0, 5, 0, 0},                    // the first segment, 5 away
        {164, 70, 1, 10, 3, 2, 0, 4, 0, 0},                    // the second segment
        {130, 57.5, 2, 10, 3, 1, 0, 7.5, 0, 0},                // zoomed out: 16 canvas pixels of reach
        {219, 181, 1, 20, 4, 1, 1, 1.4142135623730951, 220, 180}, // out-handle of a cubic path
        {191, 201, 1, 20, 4, 1, 0, 1.4142135623730951, 190, 200}, // its in-handle
        {241, 181, 1, 20, 4, 2, 0, 1.4142135623730951, 240, 180},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "at " << k.x << "," << k.y << " factor " << k.view_factor);
        const ToolPointerState s = at(k.x, k.y, k.view_factor);
        ToolPointerState out = s;
        ASSERT_TRUE(vector_paths_hit(layer, &s, &out));
        EXPECT_EQ(out.hit_source, (u32)HIT_PATH);
        EXPECT_EQ(out.hit_path_id, k.path);
        EXPECT_EQ(out.hit_part, k.part);
        EXPECT_EQ(out.hit_ctlpt_id, k.ctlpt);
        EXPECT_EQ(out.hit_sub_id, k.sub);
        EXPECT_NEAR(out.hit_distance, k.distance, 1e-9);
        EXPECT_EQ(out.hit_curve_type, k.path == 20 ? 1u : 0u);
        if (k.part != 3) {
            EXPECT_EQ(out.hit_point[0], k.hx);
            EXPECT_EQ(out.hit_point[1], k.hy);
        }
        EXPECT_EQ(out.cursor_pos[0], k.x) << "the rest of the state is kept";
    }
    // A handle's direction points from its control point to it.
    ToolPointerState s = at(219, 181), out = s;
    ASSERT_TRUE(vector_paths_hit(layer, &s, &out));
    EXPECT_EQ(as_double(out.hit_direction[0]), 20.0);
    EXPECT_EQ(as_double(out.hit_direction[1]), -20.0);
    // The segment parameter: the middle of the first straight segment, to
    // the resolution of its leaves.
    s = at(130, 55);
    ASSERT_TRUE(vector_paths_hit(layer, &s, &out));
    EXPECT_NEAR(as_double(out.hit_t), 0.5, 0.02);
    EXPECT_NEAR(out.hit_point[0], 130, 1.0);
    EXPECT_NEAR(out.hit_point[1], 50, 1e-9);
}

TEST_F(VectorHover, NothingOutOfReachOrOnOtherLayers)
{
    struct Case {
        double x, y, view_factor;
    } const cases[] = {
        {130, 59, 1},    // 9 from the segment: beyond its 8
        {130, 57.5, 0.5}, // zoomed in: 4 canvas pixels of reach
        {130, 70, 1},    // where a closing segment would run
        {400, 370, 1},   // a handle of a path that is not cubic
        {-5, -5, 1},
    };
    for (const Case& k : cases) {
        const ToolPointerState s = at(k.x, k.y, k.view_factor);
        ToolPointerState out = s;
        EXPECT_FALSE(vector_paths_hit(layer, &s, &out)) << k.x << "," << k.y;
        EXPECT_EQ(std::memcmp(&out, &s, sizeof s), 0) << "untouched without a hit";
    }
    // The same handle when the path is cubic; the closing segment when the
    // path is closed.
    offset->header.curve_type = PathType_CubicBezier;
    ToolPointerState s = at(400, 370), out = s;
    ASSERT_TRUE(vector_paths_hit(layer, &s, &out));
    EXPECT_EQ(out.hit_path_id, 30u);
    EXPECT_EQ(out.hit_part, 4u);
    straight->header.closed = 1;
    s = at(130, 70);
    ASSERT_TRUE(vector_paths_hit(layer, &s, &out));
    EXPECT_EQ(out.hit_path_id, 10u);
    EXPECT_EQ(out.hit_part, 3u);
    EXPECT_EQ(out.hit_ctlpt_id, 3u) << "the segment from the last point back to the first";
    // A raster layer has no paths.
    Layer raster = {};
    raster.type = LAYER_TYPE_NORM;
    s = at(103, 52);
    EXPECT_FALSE(vector_paths_hit(&raster, &s, &out));
    EXPECT_FALSE(vector_paths_hit(nullptr, &s, &out));
}

// The hover's test keeps a nearer hit another test found (a ruler handle).
TEST_F(VectorHover, HoverTestReplacesOnlyAFartherHit)
{
    ViewRecord view = {};
    view.canvas = &c;
    ToolPointerState s = at(103, 52);
    s.hit_distance = 2.0;
    s.hit_source = HIT_CANVAS_RULER;
    const ToolPointerState ruler = s;
    vector_hover_test(&view, &s);
    EXPECT_EQ(std::memcmp(&s, &ruler, sizeof s), 0);
    s.hit_distance = 4.0;
    s.hit_operation = 7;
    vector_hover_test(&view, &s);
    EXPECT_EQ(s.hit_source, (u32)HIT_PATH);
    EXPECT_EQ(s.hit_path_id, 10u);
    EXPECT_EQ(s.hit_operation, 0u);
    EXPECT_NEAR(s.hit_distance, 3.605551275463989, 1e-9);
}

} // namespace
