// Pasting shapes into a linework or shape layer and clearing one, recorded:
// the layer's object records after the change, after undo and after redo.
#include <gtest/gtest.h>

#include <vector>

#include "document/vecmodel.h"
#include "foundation/mem.h"
#include "raster/rect.h"
#include "vector/vector_compose.h"
#include "foundation/memstream.h"
#include "history/history_api.h"
#include "history/layerprops.h"
#include "history/tests/support/layerops_fixture.h"
#include "history/undo.h"
#include "history/turn.h"
#include "foundation/sarray.h"
#include "vector/vector_history.h"
#include "vector/vector_layer.h"
#include "vector/vector_record.h"
#include "vector/tests/shape_maker.h"

namespace {

struct VectorHistory : LayerOpsFixture {
    void SetUp() override
    {
        LayerOpsFixture::SetUp();
        vector_layer_services_install(nullptr);
        vector_history_install();
    }
    void TearDown() override
    {
        layerop_other_services = nullptr;
        turn_services = nullptr;
        // What the turn test installed.
        history_set_undo_hooks(nullptr);
        history_set_action_appliers(HAT_LAYURVRT, nullptr, nullptr);
        history_set_action_appliers(HAT_LAYRRVRT, nullptr, nullptr);
        LayerOpsFixture::TearDown();
    }
};

// A shape layer at the bottom of the canvas with a test shape per seed, in
// *out. A layer that cannot be made (or has no vector state) stops the
// test: call it inside ASSERT_NO_FATAL_FAILURE.
void shape_layer(Canvas* c, std::initializer_list<u32> seeds, Layer** out)
{
    *out = nullptr;
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_SHAP;
    Layer* l = layer_create(c, &p, LAYER_CREATE_DEFAULT_NAME);
    ASSERT_NE(l, nullptr);
    if (!l->vector_state) layer_destroy(c, &l);
    ASSERT_NE(l, nullptr) << "no vector state";
    canvas_layer_insert(c, nullptr, l);
    u32 id = 1;
    for (u32 s : seeds) vector_layer_append_shape(l, test_shape(id++, s));
    *out = l;
}

// Each shape's object record without its ids (the paste gives new ones).
std::vector<std::vector<u8>> looks(Layer* l)
{
    std::vector<std::vector<u8>> out;
    auto* st = static_cast<VectorLayerState*>(l->vector_state);
    for (Shape* s = static_cast<Shape*>(st->shapes_first); s; s = s->next) {
        const std::vector<u8> b = shape_record(nullptr, l, s);
        EXPECT_GE(b.size(), 8u + 88u);
        if (b.size() < 8 + 88) continue;
        out.push_back(std::vector<u8>(b.begin() + 8, b.begin() + 8 + 88)); // the property block
    }
    return out;
}

} // namespace

TEST_F(VectorHistory, PasteAndClearUndoAndRedo)
{
    HistCanvas hc(200, 100);
    Layer *to, *from;
    ASSERT_NO_FATAL_FAILURE(shape_layer(hc.c, {1, 2}, &to));
    ASSERT_NO_FATAL_FAILURE(shape_layer(hc.c, {5, 6, 7}, &from));
    const auto before = looks(to), source = looks(from);
    ASSERT_EQ(before.size(), 2u);

    ASSERT_EQ(lo_step(hc.c, [&] { vector_paste_shapes(hc.c, to, from); }), 1);
    auto after = looks(to);
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(std::vector<std::vector<u8>>(after.begin(), after.begin() + 2), before);
    EXPECT_EQ(std::vector<std::vector<u8>>(after.begin() + 2, after.end()), source) << "pasted on top, in order";
    EXPECT_EQ(looks(from), source);
    // New ids of the target: none repeats.
    auto* st = static_cast<VectorLayerState*>(to->vector_state);
    std::vector<u32> ids;
    for (Shape* s = static_cast<Shape*>(st->shapes_first); s; s = s->next) ids.push_back(s->id);
    for (size_t i = 0; i < ids.size(); i++)
        for (size_t j = i + 1; j < ids.size(); j++) EXPECT_NE(ids[i], ids[j]);

    history_undo_step(hc.c);
    EXPECT_EQ(looks(to), before);
    history_redo_step(hc.c);
    EXPECT_EQ(looks(to), after);

    ASSERT_EQ(lo_step(hc.c, [&] { vector_layer_clear(hc.c, to); }), 1);
    EXPECT_TRUE(looks(to).empty());
    history_undo_step(hc.c);
    EXPECT_EQ(looks(to), after);
    history_redo_step(hc.c);
    EXPECT_TRUE(looks(to).empty());
    // Nothing to clear: nothing recorded.
    EXPECT_EQ(lo_step(hc.c, [&] { vector_layer_clear(hc.c, to); }), 0);
}

namespace {

// A drawing that leaves one solid fragment of each shape in tile (0, 0).
void draw_fragment(Canvas*, Layer* l, void* shape, Rect* bounds)
{
    if (!shape) return;
    auto* s = static_cast<Shape*>(shape);
    auto* f = static_cast<TileFragment*>(mem_alloc_zero(sizeof(TileFragment)));
    ASSERT_NE(f, nullptr);
    f->key = s->z_order;
    f->shape = s;
    f->flags = FRAGMENT_SOLID;
    f->value = 0x4000;
    f->render = [](const Rect*, u32, const u64*, void*, const void*, u32) {};
    ASSERT_EQ(fragment_insert(&static_cast<TileFragment**>(l->vector_tile_index)[0], &s->fragments, f), 0);
    const Rect t = {0, 0, 32, 32};
    if (bounds->left > bounds->right) *bounds = t;
    else rect_union(bounds, bounds, &t);
}

// Each shape holds exactly its own one fragment.
::testing::AssertionResult one_fragment_each(Layer* l, size_t shapes)
{
    auto* st = static_cast<VectorLayerState*>(l->vector_state);
    size_t n = 0;
    for (Shape* s = static_cast<Shape*>(st->shapes_first); s; s = s->next, n++) {
        auto* f = static_cast<TileFragment*>(s->fragments.first);
        if (!f || f->next || f->shape != s || s->fragments.last != f)
            return ::testing::AssertionFailure() << "shape " << s->id << " has other fragments";
    }
    if (n != shapes) return ::testing::AssertionFailure() << n << " shapes";
    return ::testing::AssertionSuccess();
}

} // namespace

// Undo, redo and clearing replace drawn shapes: their fragments leave the
// tile trees before the shapes are freed (a fragment left behind would
// unlink itself from its freed shape at the next drawing).
TEST_F(VectorHistory, ReplacedShapesTakeTheirFragmentsWithThem)
{
    HistCanvas hc(200, 100);
    Layer *to, *from;
    ASSERT_NO_FATAL_FAILURE(shape_layer(hc.c, {1, 2}, &to));
    ASSERT_NO_FATAL_FAILURE(shape_layer(hc.c, {5}, &from));
    to->vector_draw = draw_fragment;
    vector_layer_redraw(hc.c, to);
    ASSERT_TRUE(one_fragment_each(to, 2));
    ASSERT_EQ(lo_step(hc.c, [&] { vector_paste_shapes(hc.c, to, from); }), 1);
    EXPECT_TRUE(one_fragment_each(to, 3));
    history_undo_step(hc.c);
    EXPECT_TRUE(one_fragment_each(to, 2));
    history_redo_step(hc.c);
    EXPECT_TRUE(one_fragment_each(to, 3));
    ASSERT_EQ(lo_step(hc.c, [&] { vector_layer_clear(hc.c, to); }), 1);
    EXPECT_TRUE(one_fragment_each(to, 0));
    EXPECT_EQ(static_cast<TileFragment**>(to->vector_tile_index)[0], nullptr);
    history_undo_step(hc.c);
    EXPECT_TRUE(one_fragment_each(to, 3));
}

// Shapes pasted into a layer whose ids sit at the limit get no ids: the
// paste is refused before anything is added and its step cancelled, the
// target's records (ids included) and the history as they were.
TEST_F(VectorHistory, PasteIntoALayerAtTheIdLimitLeavesItWhole)
{
    HistCanvas hc(200, 100);
    Layer *to, *from;
    ASSERT_NO_FATAL_FAILURE(shape_layer(hc.c, {1}, &to));
    ASSERT_NO_FATAL_FAILURE(shape_layer(hc.c, {5, 6}, &from));
    auto* st = static_cast<VectorLayerState*>(to->vector_state);
    Shape* top = static_cast<Shape*>(st->shapes_first);
    top->id = VECTOR_ID_LIMIT - 1;
    static_cast<Path*>(top->paths.first)->id = VECTOR_ID_LIMIT;
    auto records = [](Layer* l) {
        std::vector<std::vector<u8>> out;
        for (auto* s = static_cast<Shape*>(static_cast<VectorLayerState*>(l->vector_state)->shapes_first); s; s = s->next)
            out.push_back(shape_record(nullptr, l, s));
        return out;
    };
    const auto before = records(to), source = records(from);
    const u32 steps = lo_step_count(hc.c);
    history_begin_session(hc.c, 20, 0);
    bool refused = false;
    try {
        vector_paste_shapes(hc.c, to, from);
    } catch (const ErrAbort&) {
        refused = true;
        history_cancel_session(hc.c);
    }
    if (!refused) history_end_session(hc.c);
    EXPECT_TRUE(refused) << "two new paths after id " << VECTOR_ID_LIMIT;
    EXPECT_EQ(records(to), before);
    EXPECT_EQ(records(from), source);
    EXPECT_EQ(lo_step_count(hc.c), steps);
}

// A turn of a shape layer and a raster layer that aborts at any of its
// points is cancelled: the shapes, turned already when the abort came in a
// later layer, are put back as they were, with the raster layer. The turn
// that runs through undoes to the same shapes.
TEST_F(VectorHistory, AnInterruptedTurnPutsTheShapesBack)
{
    turn_install();
    HistCanvas hc(200, 100);
    Layer* shapes;
    ASSERT_NO_FATAL_FAILURE(shape_layer(hc.c, {1, 2}, &shapes));
    auto records = [&] {
        std::vector<std::vector<u8>> out;
        for (auto* s = static_cast<Shape*>(static_cast<VectorLayerState*>(shapes->vector_state)->shapes_first); s;
             s = s->next)
            out.push_back(shape_record(hc.c, shapes, s));
        return out;
    };
    const auto before = records();
    ASSERT_EQ(before.size(), 2u);
    // The shape layer turns first, the raster layer after it.
    auto targets = [&] {
        if (!hc.c->arrays[0]) hc.c->arrays[0] = sarray_create();
        ASSERT_NE(hc.c->arrays[0], nullptr);
        sarray_reset(hc.c->arrays[0]);
        ASSERT_EQ(sarray_set(hc.c->arrays[0], 0, shapes), 0);
        ASSERT_EQ(sarray_set(hc.c->arrays[0], 1, hc.layer), 0);
    };
    const Vec2 from = {100, 50}, to = {50, 100};
    int aborted = 0;
    for (int fault = 1;; fault++) {
        ASSERT_LT(fault, 100);
        ASSERT_NO_FATAL_FAILURE(targets());
        if (!lo_step_aborting_at(hc.c, fault, [&] { doc_layers_rotate_flip(hc.c, qturn_cw, &to, &from); })) break;
        aborted++;
        EXPECT_EQ(records(), before) << "abort at point " << fault;
    }
    EXPECT_GE(aborted, 2) << "the abort came after the shapes turned";
    const auto turned = records();
    EXPECT_NE(turned, before);
    history_undo_step(hc.c);
    EXPECT_EQ(records(), before);
    history_redo_step(hc.c);
    EXPECT_EQ(records(), turned);
}
