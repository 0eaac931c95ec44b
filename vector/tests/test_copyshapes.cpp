// Shape copies between layers and copy-buffer items: positions move by
// minus the offset, symmetry centres only for symmetric shapes, copies are
// deep and stack on top; linework items widen the copy buffer's bounds to
// their shapes and paste at the bounds' corner.
#include <gtest/gtest.h>

#include <vector>

#include "document/canvas.h"
#include "fileio/copybuf.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "pixel/tilepool.h"
#include "vector/copyshapes.h"
#include "document/vecmodel.h"
#include "vector/vector_layer.h"

namespace {

using ShapeOps = ListOps<offsetof(Shape, next)>;

struct CopyShapes : ::testing::Test {
    Canvas* c = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tilepool_init(), 0);
        vector_layer_services_install(nullptr);
        vector_copybuf_services_install();
        c = make_canvas(200, 150);
        ASSERT_NE(c, nullptr);
    }
    void TearDown() override
    {
        canvas_destroy(&c);
        layer_vector_services = nullptr;
        copybuf_vector_services = {};
        tilepool_term();
    }
    static Canvas* make_canvas(i32 w, i32 h)
    {
        CanvasCreateParams p = {};
        p.format.width = w;
        p.format.height = h;
        p.format.resolution = 1857713;
        return canvas_create(&p, CANVAS_CREATE_SELECTION | CANVAS_CREATE_UNLISTED | CANVAS_CREATE_TEMPORARY);
    }
    Layer* linework(Canvas* k)
    {
        LayerCreateParams p = {};
        p.type = LAYER_TYPE_LIWK;
        Layer* l = layer_create(k, &p, 0);
        EXPECT_NE(l, nullptr);
        if (l) canvas_layer_insert(k, nullptr, l);
        return l;
    }
};

// A shape of one path with two control points, the second with a pressure
// point; symmetric when symm is set.
Shape* make_shape(u32 id, u32 path_id, double ox, double oy, bool symm, const Rect& bounds)
{
    ShapeProperties props = {};
    props.width = 3.0f;
    if (symm) {
        props.symm_count = 2;
        props.symm_x = 50.0;
        props.symm_y = 60.0;
    }
    Shape* s = shape_new(id, &props);
    Path* p = path_new_empty(PathType_CubicBezier);
    p->id = path_id;
    p->header.origin_x = ox;
    p->header.origin_y = oy;
    const Vec2 a = {0, 0}, b = {40, 10};
    path_add_ctlpt_at(p, nullptr, &a, 1.0, 1.0);
    ControlPoint* second = path_add_ctlpt_at(p, nullptr, &b, 0.5, 0.8);
    ctlpt_add_prspt_at(static_cast<ControlPoint*>(p->ctlpts.first), 0.5, 0.25, 0.5);
    (void)second;
    shape_add_path(s, p);
    s->bounds = bounds;
    return s;
}

VectorLayerState* state(Layer* l) { return static_cast<VectorLayerState*>(l->vector_state); }

} // namespace

TEST_F(CopyShapes, CopiesMoveByMinusTheOffsetAndStackOnTop)
{
    Layer* l = linework(c);
    ASSERT_NE(l, nullptr);
    ListHead list = {};
    ShapeOps::append(&list, make_shape(7, 70, 100.5, 20.25, false, {90, 10, 150, 40}));
    ShapeOps::append(&list, make_shape(8, 80, -3.0, 4.0, true, {-10, 0, 40, 20}));
    vector_copy_shapes(c, l, &list, false, 10, -5);
    VectorLayerState* s = state(l);
    ASSERT_NE(s, nullptr);
    auto* first = static_cast<Shape*>(s->shapes_first);
    ASSERT_NE(first, nullptr);
    Shape* second = first->next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(s->shapes_last, second);
    EXPECT_EQ(first->id, 7u);
    EXPECT_EQ(second->id, 8u);
    EXPECT_LT(first->z_order, second->z_order);
    auto* p1 = static_cast<Path*>(first->paths.first);
    auto* p2 = static_cast<Path*>(second->paths.first);
    ASSERT_TRUE(p1 && p2);
    EXPECT_EQ(p1->header.origin_x, 90.5);
    EXPECT_EQ(p1->header.origin_y, 25.25);
    EXPECT_EQ(p2->header.origin_x, -13.0);
    EXPECT_EQ(p2->header.origin_y, 9.0);
    EXPECT_EQ(p1->id, 70u);
    EXPECT_EQ(p1->shape, first);
    // Only the symmetric shape's centre moves.
    EXPECT_EQ(first->props.symm_x, 0.0);
    EXPECT_EQ(second->props.symm_x, 40.0);
    EXPECT_EQ(second->props.symm_y, 65.0);
    EXPECT_EQ(first->bounds.left, 80);
    EXPECT_EQ(first->bounds.top, 15);
    // Both paths are on the layer's path list in order.
    EXPECT_EQ(s->paths_first, p1);
    EXPECT_EQ(p1->layer_next, p2);
    EXPECT_EQ(s->paths_last, p2);
    // Deep copies: the control and pressure points are the copy's own.
    auto* src_path = static_cast<Path*>(static_cast<Shape*>(list.first)->paths.first);
    auto* cp = static_cast<ControlPoint*>(p1->ctlpts.first);
    ASSERT_NE(cp, nullptr);
    EXPECT_NE(cp, src_path->ctlpts.first);
    ASSERT_NE(cp->next, nullptr);
    EXPECT_EQ(cp->next->body.pos.x, 40.0);
    auto* pp = static_cast<PressurePoint*>(cp->prspts.first);
    ASSERT_NE(pp, nullptr);
    EXPECT_EQ(pp->body.width, 0.25f);
    EXPECT_GT(cp->segment_length, 40.0);

    // Renewed ids lie above those the layer has; the copies go on top.
    vector_copy_shapes(c, l, &list, true, 0, 0);
    auto* third = static_cast<Shape*>(second->next);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->id, 9u);
    EXPECT_EQ(static_cast<Path*>(third->paths.first)->id, 81u);
    EXPECT_GT(third->z_order, second->z_order);
    shape_list_free(&list);
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(list.last, nullptr);
}

TEST_F(CopyShapes, LineworkBeyondTheSelectionWidensTheBoundsAndPastesAtTheCorner)
{
    Layer* l = linework(c);
    ASSERT_NE(l, nullptr);
    const Rect sel = {50, 50, 100, 100};
    CopyBuffer* b = copybuf_create(c, &sel);
    CopyBufferItem* it = copybuf_item_create(b, l);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->kind, COPYBUF_KIND_LINEWORK);
    ShapeOps::append(&it->shapes, make_shape(3, 30, 64.0, 70.0, false, {30, 60, 120, 90}));
    ShapeOps::append(&it->shapes, make_shape(4, 40, 60.0, 45.0, false, {55, 45, 70, 80}));
    // A shape with nothing drawn yet covers no pixel: it pulls no corner
    // towards the origin.
    ShapeOps::append(&it->shapes, make_shape(5, 50, 60.0, 45.0, false, {0, 0, 0, 0}));
    ASSERT_TRUE(copybuf_finish(c, false));
    EXPECT_EQ(b->bounds.left, 30);
    EXPECT_EQ(b->bounds.top, 45);
    EXPECT_EQ(b->bounds.right, 120);
    EXPECT_EQ(b->bounds.bottom, 90);

    CanvasCreateParams p = {};
    p.format = b->format;
    Canvas* k = canvas_create(&p, CANVAS_CREATE_UNLISTED | CANVAS_CREATE_TEMPORARY);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->width, 90);
    EXPECT_EQ(k->height, 45);
    ASSERT_EQ(copybuf_paste_layers(k, b), 0);
    Layer* pasted = k->layers.first;
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(pasted->type, LAYER_TYPE_LIWK);
    auto* s = static_cast<Shape*>(state(pasted)->shapes_first);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(static_cast<Path*>(s->paths.first)->header.origin_x, 34.0);
    EXPECT_EQ(static_cast<Path*>(s->paths.first)->header.origin_y, 25.0);
    EXPECT_EQ(s->bounds.left, 0);
    ASSERT_NE(s->next, nullptr);
    EXPECT_EQ(s->next->bounds.top, 0);
    canvas_destroy(&k);
    // Freeing the buffer frees the item's shape list through the vector layers.
    copybuf_free(&c->copy_buffer);
}

// Copies under renewed ids take them all before anything is added: ids that
// fit end at the limit itself; ids that would pass it (or a layer already
// beyond it, as a file may leave) abort the copy with the layer as it was,
// never wrapping to 0, which would end the object records' lists.
TEST_F(CopyShapes, RenewedIdsStopAtTheLimitAndLeaveTheLayerWhole)
{
    struct Case {
        u32 top;      // the layer's shape id; its path id is top too
        bool copied;  // both copies fit
    } cases[] = {{VECTOR_ID_LIMIT - 2, true}, {VECTOR_ID_LIMIT - 1, false}, {0xffffffffu, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << k.top);
        Layer* l = linework(c);
        ASSERT_NE(l, nullptr);
        vector_layer_append_shape(l, make_shape(k.top, k.top, 0, 0, false, {}));
        ListHead list = {};
        ShapeOps::append(&list, make_shape(7, 70, 10, 10, false, {}));
        ShapeOps::append(&list, make_shape(8, 80, 20, 20, false, {}));
        bool aborted = false;
        try {
            vector_copy_shapes(c, l, &list, true, 0, 0);
        } catch (const ErrAbort&) {
            aborted = true;
        }
        EXPECT_EQ(aborted, !k.copied);
        std::vector<u32> shape_ids, path_ids;
        for (auto* s = static_cast<Shape*>(state(l)->shapes_first); s; s = s->next) shape_ids.push_back(s->id);
        for (auto* p = static_cast<Path*>(state(l)->paths_first); p; p = p->layer_next) path_ids.push_back(p->id);
        if (k.copied) {
            EXPECT_EQ(shape_ids, (std::vector<u32>{k.top, VECTOR_ID_LIMIT - 1, VECTOR_ID_LIMIT}));
            EXPECT_EQ(path_ids, (std::vector<u32>{k.top, VECTOR_ID_LIMIT - 1, VECTOR_ID_LIMIT}));
        } else {
            EXPECT_EQ(shape_ids, std::vector<u32>{k.top}) << "nothing was added";
            EXPECT_EQ(path_ids, std::vector<u32>{k.top});
        }
        shape_list_free(&list);
    }
}

// Copy without a pixel selection takes, whole, the shapes that hold a
// selected control point or curve, over the bounds of all the layer's
// shapes; with nothing selected it makes no buffer.
TEST_F(CopyShapes, CopyTakesTheShapesHoldingSelectedPointsOrCurves)
{
    Layer* l = linework(c);
    ASSERT_NE(l, nullptr);
    ListHead list = {};
    ShapeOps::append(&list, make_shape(7, 70, 10, 20, false, {5, 15, 60, 40}));
    ShapeOps::append(&list, make_shape(8, 80, 100, 90, false, {95, 85, 150, 110}));
    ShapeOps::append(&list, make_shape(9, 90, 30, 100, false, {25, 95, 80, 120}));
    vector_copy_shapes(c, l, &list, false, 0, 0);
    shape_list_free(&list);
    c->current_layer = l;

    EXPECT_FALSE(vector_copy_to_buffer(c)) << "nothing selected";
    EXPECT_EQ(c->copy_buffer, nullptr);

    // The second point of shape 8 and the curve from the first of shape 9.
    Shape* s7 = static_cast<Shape*>(state(l)->shapes_first);
    Shape* s8 = s7->next;
    Shape* s9 = s8->next;
    static_cast<ControlPoint*>(static_cast<Path*>(s8->paths.first)->ctlpts.last)->body.selected = 1;
    static_cast<ControlPoint*>(static_cast<Path*>(s9->paths.first)->ctlpts.first)->body.curve_selected = 1;
    ASSERT_TRUE(vector_copy_to_buffer(c));
    ASSERT_NE(c->copy_buffer, nullptr);
    const CopyBuffer* b = c->copy_buffer;
    EXPECT_EQ(b->selection.left, 5);
    EXPECT_EQ(b->selection.top, 15);
    EXPECT_EQ(b->selection.right, 150);
    EXPECT_EQ(b->selection.bottom, 120);
    const CopyBufferItem* it = copybuf_first(b);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->next, nullptr);
    EXPECT_EQ(it->kind, COPYBUF_KIND_LINEWORK);
    std::vector<u32> paths;
    for (auto* s = static_cast<const Shape*>(it->shapes.first); s; s = s->next) {
        const auto* p = static_cast<const Path*>(s->paths.first);
        ASSERT_NE(p, nullptr);
        paths.push_back(p->id);
        u32 points = 0;
        for (auto* cp = static_cast<const ControlPoint*>(p->ctlpts.first); cp; cp = cp->next) points++;
        EXPECT_EQ(points, 2u) << "the shape went in part";
    }
    EXPECT_EQ(paths, (std::vector<u32>{80, 90}));
    // The layer keeps every shape.
    u32 kept = 0;
    for (auto* s = static_cast<const Shape*>(state(l)->shapes_first); s; s = s->next) kept++;
    EXPECT_EQ(kept, 3u);
    copybuf_free(&c->copy_buffer);
}
