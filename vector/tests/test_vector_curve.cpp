// What a plotted path looks like once its layer is drawn: the Curve tool's
// smooth points bend the stroke through the clicked points, the Line tool's
// corner points keep it on the polyline. Read back from the layer's tiles.
#include <gtest/gtest.h>

#include <vector>

#include "brush/lwrender.h"
#include "brush/tests/support/plainimage.h"
#include "document/canvas.h"
#include "document/layer.h"
#include "document/tilegrid.h"
#include "document/vecmodel.h"
#include "history/tests/support/histcanvas.h"
#include "vector/vector_layer.h"
#include "vector/vector_record.h"

namespace {

struct VectorCurveRender : ::testing::Test {
    void SetUp() override
    {
        histcanvas_start();
        stroke_images_install();
        vector_layer_services_install(vector_render_hook);
    }
    void TearDown() override
    {
        layer_vector_services = nullptr;
        stroke_images_uninstall();
        histcanvas_stop();
    }
};

// The clicked points: up to a top, down again.
const Vec2 k_clicks[3] = {{40, 150}, {150, 50}, {260, 150}};

// A linework layer holding one 4-pixel stroke through the clicks, as the
// Curve tool (smooth points) or the Line tool (corner points) leaves it.
Layer* plotted_layer(Canvas* c, u8 corner)
{
    LayerCreateParams lp = {};
    lp.type = LAYER_TYPE_LIWK;
    Layer* l = layer_create(c, &lp, LAYER_CREATE_DEFAULT_NAME);
    if (!l) return nullptr;
    canvas_layer_insert(c, nullptr, l);
    ShapeProperties props = {};
    props.color = 0x4000000000004000ull; // opaque blue
    props.width = 4.0f;
    props.curdens = 1.0f;
    props.hardness = 1.0f;
    Shape* s = shape_new(1, &props);
    Path* p = path_new_empty(PathType_Normal);
    p->id = 1;
    p->header.origin_x = k_clicks[0].x;
    p->header.origin_y = k_clicks[0].y;
    shape_add_path(s, p);
    for (const Vec2& v : k_clicks) {
        const Vec2 at = {v.x - k_clicks[0].x, v.y - k_clicks[0].y};
        ControlPoint* cp = path_add_ctlpt_at(p, nullptr, &at, 1.0, 1.0);
        if (cp) cp->body.corner = corner;
    }
    vector_layer_append_shape(l, s);
    return l;
}

bool opaque(const TileGrid* g, i32 x, i32 y) { return (tilegrid_read_pixel(g, x, y) >> 48) != 0; }

// The columns of row y the stroke covers, left of the middle.
std::vector<i32> covered_left(const TileGrid* g, i32 y)
{
    std::vector<i32> out;
    for (i32 x = 0; x < 150; x++)
        if (opaque(g, x, y)) out.push_back(x);
    return out;
}

TEST_F(VectorCurveRender, CurvePointsBendTheStrokeLinePointsDoNot)
{
    // Halfway up the first segment, the polyline is at x = 95.
    const i32 mid_y = 100, polyline_x = 95;
    for (u8 corner : {0, 1}) {
        SCOPED_TRACE(corner ? "Line tool (corner points)" : "Curve tool (smooth points)");
        HistCanvas hc(300, 200);
        Layer* l = plotted_layer(hc.c, corner);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(vector_layer_rebuild(hc.c, l), 0);
        const TileGrid* g = l->levels[0];
        for (const Vec2& v : k_clicks)
            EXPECT_TRUE(opaque(g, (i32)v.x, (i32)v.y))
                << "the stroke misses the clicked point (" << v.x << ", " << v.y << ")";
        const std::vector<i32> row = covered_left(g, mid_y);
        ASSERT_FALSE(row.empty()) << "nothing drawn at y " << mid_y;
        if (corner) {
            EXPECT_TRUE(opaque(g, polyline_x, mid_y)) << "the Line tool's stroke leaves the polyline";
            EXPECT_GE(row.front(), polyline_x - 6);
            EXPECT_LE(row.back(), polyline_x + 6);
        } else {
            // A level tangent at the top bows the rising half outwards, to
            // about x = 74: far from the polyline, a stroke's width and more.
            EXPECT_FALSE(opaque(g, polyline_x, mid_y)) << "the Curve tool's stroke is on the polyline";
            EXPECT_LT(row.back(), polyline_x - 10);
            EXPECT_GT(row.front(), 60);
            // The top is level: the stroke runs along y = 50 beside the
            // point, where the polyline has fallen away by 10 pixels.
            EXPECT_TRUE(opaque(g, 140, 51) && opaque(g, 160, 51)) << "no level top";
        }
    }
}

} // namespace
