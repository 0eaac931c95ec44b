// The edit operations on whole paths and shapes, pressure points, outlines
// and bevels, driven as the view drives them: the context from the press
// with the hover's result (and the tool's settings where the view loads
// them), drag items, the end; on a real canvas with its session thread and
// history. Each result is compared with values worked out by hand, each
// edit is one step with its tool id that undo takes back to the identical
// object records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "document/vecmodel.h"
#include "fileio/codebatch.h"
#include "history/layerlife.h"
#include "history/undo.h"
#include "tools/tooltypes.h"
#include "vector/copyshapes.h"
#include "vector/tests/shape_maker.h"
#include "vector/tests/vecops_fixture.h"
#include "vector/tests/vector_view.h"
#include "vector/vecops_paths.h"
#include "vector/vector_record.h"

using namespace selectview;
using namespace vecops_fixture;

namespace {

ShapeProperties fill_props(u64 colour)
{
    ShapeProperties p = {};
    p.color = colour;
    p.line_color = 0x4000000000000000ull;
    p.fillcat = 1;
    return p;
}

// A shape layer: shape 1 with four symmetric copies about (100, 75) of its
// path 10, and above it shape 2 with path 20.
void symmetric_then_plain(VecOps& t)
{
    t.new_layer(LAYER_TYPE_SHAP);
    ShapeProperties props = fill_props(0x4000100010001000ull);
    props.symm_count = 4;
    props.symm_x = 100;
    props.symm_y = 75;
    t.add_shape(1, props, {{10, {100, 75}, {{20, 0}, {30, 10}}}});
    t.add_shape(2, fill_props(0x4000200020002000ull), {{20, {10, 10}, {{0, 0}, {5, 5}}}});
}

ShapeProperties stroke_props()
{
    ShapeProperties p = {};
    p.color = 0x4000000000000000ull;
    p.width = 3.0f;
    p.curdens = 1.0f;
    return p;
}

::testing::AssertionResult close_to(const Vec2& got, double x, double y)
{
    if (std::fabs(got.x - x) < 1e-9 && std::fabs(got.y - y) < 1e-9) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << "), want (" << x << ", " << y << ")";
}

void select_all(Path* p, bool points, bool curves)
{
    for (auto* c = (ControlPoint*)p->ctlpts.first; c; c = c->next) {
        c->body.selected = points;
        c->body.curve_selected = curves && path_ctlpt_next(p, c);
    }
}

} // namespace

// Shift+Ctrl on a selected curve: both selected paths of a shape are copied
// into one new shape right above it, with their outline and bevels, and
// follow the drag; only the copies' curves stay selected. A whole-pixel
// stroke's copies move by whole pixels.
TEST_F(VecOps, DuplicateCopiesSelectedPathsIntoOneNewShapeAbove)
{
    new_layer(LAYER_TYPE_SHAP);
    add_shape(1, fill_props(0x4000100010001000ull),
              {{10, {20, 20}, {{0, 0}, {30, 0}, {30, 30}}, PathType_Normal, 1}, {11, {60, 20}, {{0, 0}, {20, 10}}}});
    add_shape(2, fill_props(0x4000200020002000ull), {{20, {100, 100}, {{0, 0}, {10, 10}}}});
    on_session([&](Canvas*) {
        select_all(path(10), false, true);
        select_all(path(11), true, false);
        path_line_props(path(10))->linewd = 4.5f;
        ctlpt_bevel(points(path(10))[1])->bevellen = 3.0f;
    });
    const std::vector<u8> before = records();
    const u32 steps_before = steps();
    run(VecOp_DuplicatePath, VECPART_CURVE, 10, 1, {35, 20}, {{40, 22}, {45, 25}});
    const std::vector<Shape*> s = shapes();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0]->id, 1u);
    EXPECT_EQ(s[2]->id, 2u) << "the new shape lies right above its source";
    EXPECT_EQ(s[1]->props.color, 0x4000100010001000ull);
    std::vector<Path*> copies;
    for (auto* p = (Path*)s[1]->paths.first; p; p = p->shape_next) copies.push_back(p);
    ASSERT_EQ(copies.size(), 2u);
    // Sources stay; copies moved by the drag (10, 5).
    EXPECT_TRUE(close_to(at(path(10))[0], 20, 20));
    EXPECT_TRUE(close_to(at(copies[0])[2], 60, 55));
    EXPECT_TRUE(close_to(at(copies[1])[1], 90, 35));
    EXPECT_NE(copies[0]->id, 10u);
    EXPECT_NE(copies[1]->id, copies[0]->id);
    ASSERT_NE(copies[0]->line_props, nullptr);
    EXPECT_EQ(copies[0]->line_props->linewd, 4.5f);
    ASSERT_NE(points(copies[0])[1]->bevel, nullptr);
    EXPECT_EQ(points(copies[0])[1]->bevel->bevellen, 3.0f);
    for (Path* p : paths())
        for (ControlPoint* c : points(p)) {
            const bool copy = p == copies[0] || p == copies[1];
            EXPECT_EQ(c->body.selected, 0) << "path " << p->id;
            EXPECT_EQ(c->body.curve_selected, copy && path_ctlpt_next(p, c) ? 1 : 0) << "path " << p->id;
        }
    one_step_undone(steps_before, VecOp_DuplicatePath, before);

    // A whole-pixel stroke: a drag of (10.4, 5.6) moves the copy (10, 6).
    new_layer(LAYER_TYPE_LIWK);
    ShapeProperties snap = stroke_props();
    snap.pixel_snap = 1;
    add_shape(1, snap, {{10, {20, 20}, {{0, 0}, {30, 0}}}});
    run(VecOp_DuplicatePath, VECPART_CURVE, 10, 1, {35, 20}, {{45.4, 25.6}});
    ASSERT_EQ(paths().size(), 2u);
    EXPECT_TRUE(close_to(at(paths()[1])[0], 30, 26));
}

// With the path ids used up the duplicate fails: the step is rolled back
// and the layer is as it was.
TEST_F(VecOps, DuplicateWithoutIdsLeavesTheLayerAsItWas)
{
    new_layer(LAYER_TYPE_LIWK);
    add_shape(1, stroke_props(), {{0xffff0000u, {20, 20}, {{0, 0}, {30, 0}}}});
    const std::vector<u8> before = records();
    const u32 steps_before = steps();
    run(VecOp_DuplicatePath, VECPART_CURVE, 0xffff0000u, 1, {35, 20}, {{45, 25}});
    EXPECT_EQ(steps(), steps_before);
    EXPECT_EQ(records(), before);
    EXPECT_EQ(paths().size(), 1u);
}

// Ctrl+Alt moves the whole shape of the pressed path, its symmetry centre
// with it; a whole-pixel stroke moves by whole pixels.
TEST_F(VecOps, MoveShapeMovesEveryPathAndTheSymmetryCentre)
{
    new_layer(LAYER_TYPE_LIWK);
    ShapeProperties props = stroke_props();
    props.symm_count = 3;
    props.symm_x = 100;
    props.symm_y = 75;
    add_shape(1, props, {{10, {20, 20}, {{0, 0}, {30, 0}}}, {11, {60, 40}, {{0, 0}, {0, 30}}}});
    add_shape(2, stroke_props(), {{20, {150, 100}, {{0, 0}, {10, 0}}}});
    const std::vector<u8> before = records();
    const u32 steps_before = steps();
    run(VecOp_MoveShape, VECPART_CURVE, 11, 1, {60, 50}, {{64, 48}, {67, 47}});
    EXPECT_TRUE(close_to(at(path(10))[0], 27, 17));
    EXPECT_TRUE(close_to(at(path(11))[1], 67, 67));
    EXPECT_TRUE(close_to(at(path(20))[0], 150, 100)) << "another shape stays";
    EXPECT_EQ(shapes()[0]->props.symm_x, 107.0);
    EXPECT_EQ(shapes()[0]->props.symm_y, 72.0);
    one_step_undone(steps_before, VecOp_MoveShape, before);

    on_session([&](Canvas*) { shapes()[1]->props.pixel_snap = 1; });
    run(VecOp_MoveShape, VECPART_CURVE, 20, 1, {155, 100}, {{155.6, 102.3}});
    EXPECT_TRUE(close_to(at(path(20))[0], 151, 102));
}

// "Convert Symmetric Shapes to Regular Shapes": a shape of four copies
// becomes itself and three new shapes above it, each holding one rotated
// copy of every path as an ordinary path with the outline and bevels; four
// mirrored copies give eight shapes; a count from a damaged file is capped.
TEST_F(VecOps, MaterializeTurnsSymmetricCopiesIntoShapes)
{
    symmetric_then_plain(*this);
    on_session([&](Canvas*) {
        select_all(path(10), true, false);
        LineProperties* l = path_line_props(path(10));
        l->linecat = 1;
        l->linewd = 2.5f;
        ctlpt_bevel(points(path(10))[1])->bevellen = 7.0f;
    });
    const std::vector<u8> before = records();
    u32 steps_before = steps();
    ASSERT_EQ(vector_materialize_symmetry(canvas), 0);
    settle();
    std::vector<Shape*> s = shapes();
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0]->id, 1u);
    EXPECT_EQ(s[4]->id, 2u) << "the new shapes follow the source";
    EXPECT_EQ(s[0]->props.symm_count, 0);
    EXPECT_EQ(s[0]->props.symm_x, 0.0);
    // The point (120, 75) turned a quarter at a time about (100, 75).
    const Vec2 want[3] = {{100, 95}, {80, 75}, {100, 55}};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        Shape* t = s[1 + i];
        EXPECT_EQ(t->props.symm_count, 0);
        EXPECT_EQ(t->props.color, 0x4000100010001000ull);
        auto* p = (Path*)t->paths.first;
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->shape_next, nullptr);
        EXPECT_EQ(p->copies.first, nullptr);
        EXPECT_TRUE(close_to(at(p)[0], want[i].x, want[i].y));
        ASSERT_NE(p->line_props, nullptr);
        EXPECT_EQ(p->line_props->linewd, 2.5f);
        EXPECT_EQ(p->line_props->linecat, 1);
        ASSERT_NE(points(p)[1]->bevel, nullptr);
        EXPECT_EQ(points(p)[1]->bevel->bevellen, 7.0f);
    }
    std::vector<u32> ids;
    for (Path* p : paths()) ids.push_back(p->id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "every path has its own id";
    one_step_undone(steps_before, VecOp_MaterializeShapes, before);

    // Mirrored: 4 x 2 copies.
    undo();
    on_session([&](Canvas*) { shapes()[0]->props.symm_mirror = 1; });
    ASSERT_EQ(vector_materialize_symmetry(canvas), 0);
    settle();
    EXPECT_EQ(shapes().size(), 9u);
    undo();

    // A count of a million from a file gives the cap, not a million shapes.
    on_session([&](Canvas*) { shapes()[0]->props.symm_count = 1000000; });
    ASSERT_EQ(vector_materialize_symmetry(canvas), 0);
    settle();
    EXPECT_EQ(shapes().size(), (size_t)VECTOR_SYMMETRY_MAX + 1);
    undo();

    // Only curves selected: no control point, nothing happens.
    on_session([&](Canvas*) { select_all(path(10), false, true); });
    steps_before = steps();
    const std::vector<u8> curves_only = records();
    vector_materialize_symmetry(canvas);
    settle();
    EXPECT_EQ(steps(), steps_before);
    EXPECT_EQ(records(), curves_only);
}

// Object records read onto a layer after an edit put new shapes below its
// top (the copies of a symmetric shape go right above it): an id one of
// those shapes took is still a second shape of that id and is refused; the
// next free id is taken.
TEST_F(VecOps, RecordsReadAfterShapesWentBelowTheTopKeepIdsUnique)
{
    symmetric_then_plain(*this);
    auto read = [&](u32 id) {
        ErrorCode e = 0;
        on_session([&](Canvas* c) {
            Shape* s = test_shape(id, id);
            const std::vector<u8> b = shape_record(c, vl, s);
            shape_free(s);
            SectorMemoryStream* ms = memstream_create(4096, false);
            ASSERT_NE(ms, nullptr);
            ASSERT_EQ(memstream_write(ms, b.data(), (u32)b.size()), 0u);
            ASSERT_EQ(memstream_seek(ms, 0, STREAM_ORIGIN_SET), 0u);
            e = vector_object_read(ms, c, vl);
            memstream_destroy(&ms);
        });
        return e;
    };
    ASSERT_EQ(read(6), 0u);
    on_session([&](Canvas*) { select_all(path(10), true, false); });
    ASSERT_EQ(vector_materialize_symmetry(canvas), 0);
    settle();
    auto ids = [&] {
        std::vector<u32> out;
        for (Shape* s : shapes()) out.push_back(s->id);
        return out;
    };
    ASSERT_EQ(ids(), (std::vector<u32>{1, 7, 8, 9, 2, 6}));
    for (const u32 id : {7u, 9u, 6u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(read(id), (ErrorCode)Error_FioBroken);
    }
    EXPECT_EQ(read(10), 0u);
    EXPECT_EQ(ids(), (std::vector<u32>{1, 7, 8, 9, 2, 6, 10}));
}

// The copies a symmetry makes are bounded whatever the count says.
TEST(VectorSymmetry, CopiesAreCappedAtTheMaximum)
{
    ASSERT_EQ(mem_init(), 0);
    struct Case {
        i32 count;
        u8 mirror;
        int copies;
    } cases[] = {{0, 0, 0}, {-5, 1, 0}, {1, 1, 1}, {3, 0, 2}, {3, 1, 5}, {1000, 0, 63}, {1000, 1, 63}, {INT32_MAX, 1, 63}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.count);
        ShapeProperties props = {};
        props.symm_count = k.count;
        props.symm_mirror = k.mirror;
        Shape* s = shape_new(1, &props);
        Path* p = path_new_empty(PathType_Normal);
        shape_add_path(s, p);
        const Vec2 v = {1, 2};
        path_add_ctlpt_at(p, nullptr, &v, 1, 1);
        ASSERT_EQ(path_symmetry_copies(p), 0);
        int n = 0;
        for (auto* c = (Path*)p->copies.first; c; c = c->shape_next) n++;
        EXPECT_EQ(n, k.copies);
        shape_free(s);
    }
}

// Shift+Ctrl from the end of one open path onto the start of another joins
// them into one path in a new shape; from inner points the longer part of
// each path is kept, the first path's run reversed with its pressure
// points, the second's from its hit point.
TEST_F(VecOps, ConnectJoinsTwoPathsAtTheirPoints)
{
    new_layer(LAYER_TYPE_LIWK);
    add_shape(1, stroke_props(), {{10, {10, 10}, {{0, 0}, {20, 0}, {40, 0}}}});
    add_shape(2, stroke_props(), {{20, {100, 50}, {{0, 0}, {0, 20}, {0, 40}}}});
    add_shape(3, stroke_props(), {{30, {150, 130}, {{0, 0}, {10, 0}}}});
    std::vector<u8> before = records();
    u32 steps_before = steps();
    run(VecOp_ConnectCps, VECPART_CTLPT, 10, 3, {50, 10}, {{80, 30}, {100, 50}});
    ASSERT_EQ(paths().size(), 2u);
    std::vector<Shape*> s = shapes();
    ASSERT_EQ(s.size(), 2u);
    Path* joined = (Path*)s[0]->paths.first;
    EXPECT_EQ(s[1]->id, 3u) << "the joined shape sits where the two were";
    const std::vector<Vec2> pts = at(joined);
    const Vec2 want[6] = {{10, 10}, {30, 10}, {50, 10}, {100, 50}, {100, 70}, {100, 90}};
    ASSERT_EQ(pts.size(), 6u);
    for (int i = 0; i < 6; i++) EXPECT_TRUE(close_to(pts[i], want[i].x, want[i].y)) << i;
    std::vector<u32> ids;
    for (ControlPoint* c : points(joined)) ids.push_back(c->id);
    EXPECT_EQ(ids, (std::vector<u32>{1, 2, 3, 4, 5, 6}));
    one_step_undone(steps_before, VecOp_ConnectCps, before);

    // Inner points. A: p0..p4 along x, pressed at p1 (one point before it,
    // three after): the run is p4 p3 p2 p1. B: q0..q3 down, hit at q2 (two
    // before, one after): the run is q2 q1 q0.
    new_layer(LAYER_TYPE_LIWK);
    add_shape(1, stroke_props(), {{10, {0, 0}, {{0, 0}, {10, 0}, {20, 0}, {30, 0}, {40, 0}}}});
    add_shape(2, stroke_props(), {{20, {100, 0}, {{0, 0}, {0, 10}, {0, 20}, {0, 30}}}});
    on_session([&](Canvas*) {
        // On the curve p2 -> p3 at 0.3: the curve p3 -> p2 at 0.7 after.
        ctlpt_add_prspt_at(points(path(10))[2], 0.3, 2.0, 1.0);
        // On q1 -> q2, kept: q2 -> q1 at 0.75.
        ctlpt_add_prspt_at(points(path(20))[1], 0.25, 3.0, 1.0);
    });
    run(VecOp_ConnectCps, VECPART_CTLPT, 10, 2, {10, 0}, {{100, 20}});
    ASSERT_EQ(paths().size(), 1u);
    Path* p = paths()[0];
    const std::vector<Vec2> got = at(p);
    const Vec2 inner[7] = {{40, 0}, {30, 0}, {20, 0}, {10, 0}, {100, 20}, {100, 10}, {100, 0}};
    ASSERT_EQ(got.size(), 7u);
    for (int i = 0; i < 7; i++) EXPECT_TRUE(close_to(got[i], inner[i].x, inner[i].y)) << i;
    const std::vector<ControlPoint*> c = points(p);
    for (int i = 0; i < 7; i++) {
        SCOPED_TRACE(i);
        auto* q = (PressurePoint*)c[i]->prspts.first;
        if (i == 1 || i == 4) {
            ASSERT_NE(q, nullptr);
            EXPECT_DOUBLE_EQ(q->body.t, i == 1 ? 0.7 : 0.75);
            EXPECT_EQ(q->body.width, i == 1 ? 2.0f : 3.0f);
        } else {
            EXPECT_EQ(q, nullptr);
        }
    }
}

// On a shape layer a path's point dropped on empty canvas takes the path
// into a new shape right above its own; dropped on another shape's fill,
// into that shape. Dropped on its own curve nothing happens.
TEST_F(VecOps, ConnectRegroupsAPathOnAShapeLayer)
{
    new_layer(LAYER_TYPE_SHAP);
    add_shape(1, fill_props(0x4000100010001000ull),
              {{10, {10, 10}, {{0, 0}, {30, 0}, {30, 30}}, PathType_Normal, 1}, {11, {60, 10}, {{0, 0}, {10, 0}}}});
    add_shape(2, fill_props(0x4000200020002000ull), {{20, {100, 60}, {{0, 0}, {60, 0}, {60, 60}, {0, 60}}, PathType_Normal, 1}});
    const std::vector<u8> before = records();
    const u32 steps_before = steps();
    run(VecOp_ConnectCps, VECPART_CTLPT, 11, 2, {70, 10}, {{80, 40}});
    std::vector<Shape*> s = shapes();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0]->id, 1u);
    EXPECT_EQ(s[2]->id, 2u);
    EXPECT_EQ(s[0]->paths.first, s[0]->paths.last) << "the path left its shape";
    auto* moved = (Path*)s[1]->paths.first;
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(close_to(at(moved)[1], 70, 10)) << "the path itself does not move";
    EXPECT_EQ(s[1]->props.color, 0x4000100010001000ull);
    one_step_undone(steps_before, VecOp_ConnectCps, before);
    undo();

    // Into the square's fill at (130, 90).
    run(VecOp_ConnectCps, VECPART_CTLPT, 11, 2, {70, 10}, {{130, 90}});
    s = shapes();
    ASSERT_EQ(s.size(), 2u);
    int in_square = 0;
    for (auto* p = (Path*)s[1]->paths.first; p; p = p->shape_next) in_square++;
    EXPECT_EQ(in_square, 2);

    // Onto its own curve: nothing, no step.
    const u32 n = steps();
    const u32 id = ((Path*)s[1]->paths.last)->id;
    run(VecOp_ConnectCps, VECPART_CTLPT, 20, 1, {100, 60}, {{100, 90}});
    EXPECT_EQ(steps(), n);
    EXPECT_EQ(((Path*)shapes()[1]->paths.last)->id, id);
}

// Pressure points dragged along their curve: the shift is the press's
// movement along the pressed chord; a point stops 0.01 before the
// neighbour it moves towards and within 0.01 .. 0.99.
TEST_F(VecOps, MovePressurePointsStopsAtNeighboursAndEnds)
{
    new_layer(LAYER_TYPE_LIWK);
    add_shape(1, stroke_props(), {{10, {20, 20}, {{0, 0}, {100, 0}, {100, 100}}}});
    on_session([&](Canvas* c) {
        ControlPoint* p0 = points(path(10))[0];
        ctlpt_add_prspt_at(p0, 0.3, 1.0, 1.0);
        ctlpt_add_prspt_at(p0, 0.6, 1.0, 1.0);
        vector_layer_rebuild(c, vl);
    });
    struct Case {
        const char* what;
        bool both; // both selected, else the pressed one alone
        double to_x;
        double t0, t1;
    } cases[] = {
        {"onto the next one", false, 115, 0.59, 0.6},
        {"back a little", false, 40, 0.2, 0.6},
        {"both past the end", true, 200, 0.98, 0.99},
        {"both past the start", true, -100, 0.01, 0.02},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        on_session([&](Canvas*) {
            auto* q = (PressurePoint*)points(path(10))[0]->prspts.first;
            q->body.t = 0.3;
            q->body.selected = k.both;
            q->next->body.t = 0.6;
            q->next->body.selected = k.both;
        });
        const std::vector<u8> before = records();
        const u32 steps_before = steps();
        // Pressed on the first pressure point (canvas 50, 20).
        run(VecOp_MovePrsCps, VECPART_PRSPT, 10, 1, {50, 20}, {{k.to_x, 25}}, nullptr, 1);
        auto* q = (PressurePoint*)points(path(10))[0]->prspts.first;
        EXPECT_NEAR(q->body.t, k.t0, 1e-12);
        EXPECT_NEAR(q->next->body.t, k.t1, 1e-12);
        one_step_undone(steps_before, VecOp_MovePrsCps, before);
    }
}

// The pressure tool on a curve adds a pressure point with the stroke's
// width there (the stroke does not change), and its drag changes that
// width: 100 view pixels to the right add 1.0, and the width stays in
// 0 .. 5.
TEST_F(VecOps, AddPressurePointTakesTheStrokeWidthThereAndTheDragChangesIt)
{
    ToolRecord prs = {};
    prs.tool_type = TOOL_INKPRS;
    prs.inkprs.prstype = 0;
    struct Case {
        double drag;
        float width;
    } cases[] = {{0, 2.0f}, {100, 3.0f}, {-150, 0.5f}, {1000, 5.0f}, {-1000, 0.0f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.drag);
        // A straight curve whose width runs from 1 to 3: 2 half way.
        new_layer(LAYER_TYPE_LIWK);
        add_shape(1, stroke_props(), {{10, {20, 20}, {{0, 0}, {100, 0}}}});
        on_session([&](Canvas* c) {
            ControlPoint* end = points(path(10))[1];
            end->body.width = 3.0f;
            end->width_handle_in = end->width_handle_out = 3.0f;
            vector_layer_rebuild(c, vl);
        });
        view->ptrstate.ui_scale = 1.0;
        const std::vector<u8> before = records();
        const u32 steps_before = steps();
        run(VecOp_AddPrsCp, VECPART_CURVE, 10, 1, {70, 20}, {{70 + k.drag, 20}}, &prs, 0, 0.5);
        auto* q = (PressurePoint*)points(path(10))[0]->prspts.first;
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->next, nullptr);
        EXPECT_NEAR(q->body.t, 0.5, 1e-6);
        EXPECT_NEAR(q->body.width, k.width, 1e-5);
        EXPECT_EQ(points(path(10))[1]->body.width, 3.0f) << "the control points keep theirs";
        one_step_undone(steps_before, VecOp_AddPrsCp, before);
    }
}

// Alt on a pressure point deletes it alone when it is not selected, else
// every selected pressure point of the layer.
TEST_F(VecOps, DeletePressurePoints)
{
    new_layer(LAYER_TYPE_LIWK);
    add_shape(1, stroke_props(), {{10, {20, 20}, {{0, 0}, {100, 0}, {100, 50}}}});
    add_shape(2, stroke_props(), {{20, {20, 100}, {{0, 0}, {100, 0}}}});
    on_session([&](Canvas*) {
        ControlPoint* a = points(path(10))[0];
        ctlpt_add_prspt_at(a, 0.25, 1, 1);
        ctlpt_add_prspt_at(a, 0.5, 1, 1)->body.selected = 1;
        ctlpt_add_prspt_at(points(path(10))[1], 0.5, 1, 1);
        ctlpt_add_prspt_at(points(path(20))[0], 0.5, 1, 1)->body.selected = 1;
    });
    auto ts = [&](u32 id, int i) {
        std::vector<double> out;
        for (auto* q = (PressurePoint*)points(path(id))[i]->prspts.first; q; q = q->next) out.push_back(q->body.t);
        return out;
    };
    std::vector<u8> before = records();
    u32 steps_before = steps();
    // The unselected one at 0.25 alone.
    run(VecOp_DeletePrsCps, VECPART_PRSPT, 10, 1, {45, 20}, {}, nullptr, 1);
    EXPECT_EQ(ts(10, 0), std::vector<double>{0.5});
    EXPECT_EQ(ts(20, 0), std::vector<double>{0.5});
    one_step_undone(steps_before, VecOp_DeletePrsCps, before);
    // A selected one: every selected one goes, across paths; the
    // unselected one of the next point stays.
    before = records();
    steps_before = steps();
    run(VecOp_DeletePrsCps, VECPART_PRSPT, 10, 1, {70, 20}, {}, nullptr, 2);
    EXPECT_TRUE(ts(10, 0).empty());
    EXPECT_EQ(ts(10, 1), std::vector<double>{0.5});
    EXPECT_TRUE(ts(20, 0).empty());
    one_step_undone(steps_before, VecOp_DeletePrsCps, before);
}

// The change-shape tool gives the clicked shape its fill switches and the
// clicked path its curve type, closed flag and outline; without a line or
// a bevel in the tool the outline has none.
TEST_F(VecOps, ChangeShapeSetsFillAndOutline)
{
    ToolRecord tool = {};
    tool.tool_type = TOOL_SHAPECHG;
    ShapePathBlock& b = tool.shapepath;
    struct Case {
        u32 fillcat, linecat;
        float bevellen;
        u8 want_fillcat, want_fillrule, want_linecat;
        float want_linewd, want_linemit, want_bevellen;
        u8 want_cap, want_join, want_bevelrnd;
    } cases[] = {
        {1, 1, 4.0f, 1, 2, 1, 3.5f, 8.0f, 4.0f, 1, 2, 60},
        {0, 0, 0.0f, 0, 1, 0, 1.0f, 1000.0f, 0.0f, 0, 0, 100},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fillcat);
        new_layer(LAYER_TYPE_SHAP);
        add_shape(1, fill_props(0x4000100010001000ull), {{10, {20, 20}, {{0, 0}, {30, 0}, {30, 30}}}});
        b = {};
        b.fillcat = k.fillcat;
        b.fill_attr = 2;
        b.linecat = k.linecat;
        b.linewd = 3.5f;
        b.line_attr0 = 1;
        b.line_attr1 = 2;
        b.line_attr2 = 8.0f;
        b.bevellen = k.bevellen;
        b.bevelrnd = 60;
        b.lineclip = 1;
        b.fillmrgf = 1;
        b.pathtype = PathType_CubicBezier;
        b.closef = 1;
        const std::vector<u8> before = records();
        const u32 steps_before = steps();
        run(VecOp_ChangeShape, VECPART_CURVE, 10, 1, {35, 20}, {}, &tool);
        const Shape* s = shapes()[0];
        EXPECT_EQ(s->props.fillcat, k.want_fillcat);
        EXPECT_EQ(s->props.fillrule, k.want_fillrule);
        EXPECT_EQ(s->props.lineclip, 1);
        EXPECT_EQ(s->props.fillmrgf, 1);
        const Path* p = path(10);
        EXPECT_EQ(p->header.curve_type, PathType_CubicBezier);
        EXPECT_EQ(p->header.closed, 1);
        ASSERT_NE(p->line_props, nullptr);
        EXPECT_EQ(p->line_props->linecat, k.want_linecat);
        EXPECT_EQ(p->line_props->linewd, k.want_linewd);
        EXPECT_EQ(p->line_props->linemit, k.want_linemit);
        EXPECT_EQ(p->line_props->linecap, k.want_cap);
        EXPECT_EQ(p->line_props->linejoin, k.want_join);
        EXPECT_EQ(p->line_props->bevellen, k.want_bevellen);
        EXPECT_EQ(p->line_props->bevelrnd, k.want_bevelrnd);
        one_step_undone(steps_before, VecOp_ChangeShape, before);
    }
}

// The bevel tool: "Specify" gives the clicked point (every selected point
// when it is selected) the tool's bevel, "Remove" length 0 and roundness
// 100.
TEST_F(VecOps, ChangeBevelSetsThePointsBevel)
{
    new_layer(LAYER_TYPE_SHAP);
    add_shape(1, fill_props(0x4000100010001000ull), {{10, {20, 20}, {{0, 0}, {30, 0}, {30, 30}}, PathType_Normal, 1}});
    ToolRecord tool = {};
    tool.tool_type = TOOL_PATHBEVL;
    tool.bevel = {0, 6.0f, 40};
    std::vector<u8> before = records();
    u32 steps_before = steps();
    run(VecOp_ChangeBevel, VECPART_CTLPT, 10, 2, {50, 20}, {}, &tool);
    std::vector<ControlPoint*> c = points(path(10));
    ASSERT_NE(c[1]->bevel, nullptr);
    EXPECT_EQ(c[1]->bevel->bevellen, 6.0f);
    EXPECT_EQ(c[1]->bevel->bevelrnd, 40);
    EXPECT_EQ(c[0]->bevel, nullptr) << "an unselected press takes its point alone";
    one_step_undone(steps_before, VecOp_ChangeBevel, before);

    on_session([&](Canvas*) { select_all(path(10), true, false); });
    tool.bevel = {1, 6.0f, 40}; // "Remove"
    run(VecOp_ChangeBevel, VECPART_CTLPT, 10, 2, {50, 20}, {}, &tool);
    for (ControlPoint* k : points(path(10))) {
        ASSERT_NE(k->bevel, nullptr);
        EXPECT_EQ(k->bevel->bevellen, 0.0f);
        EXPECT_EQ(k->bevel->bevelrnd, 100);
    }
}
