// Ruler layers made through the layer record own an initialised guide record
// that follows the layer when it moves.
#include <gtest/gtest.h>

#include "document/canvas.h"
#include "foundation/mem.h"
#include "rulers/ruler_layer.h"

namespace {

// The canvas borrows the fixture's own bucket table for layer ids, so layers can be created
// without a full document; each test destroys its layers before the table goes away.
struct RulerLayers : ::testing::Test {
    Canvas c = {};
    Layer* table[LAYER_ID_BUCKETS] = {};
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ruler_layer_services_install();
        c.layers.id_table = table;
        c.rect = {0, 0, 300, 100};
        c.width = 300;
        c.height = 100;
        c.next_layer_id = 7;
    }
    // The services pointer is global, so it is cleared here to keep the installed ruler hooks from
    // reaching later tests.
    void TearDown() override { layer_ruler_services = nullptr; }
};

TEST_F(RulerLayers, EachKindGetsItsRecord)
{
    // For the perspective types, option asks for a number of vanishing points and the record holds
    // the clamped result: 9 becomes 3 for a ruler, 1 becomes 2 for a grid.
    struct Case {
        u32 type;
        u64 option;
        u32 kind, vanishing_points;
    } cases[] = {
        // The grid rulers host a Straight canvas ruler from the start.
        {LAYER_TYPE_NGRD, 0, CANVAS_RULER_STRAIGHT, 0},
        {LAYER_TYPE_PERS, 3, CANVAS_RULER_NONE, 3},
        {LAYER_TYPE_PERS, 9, CANVAS_RULER_NONE, 3},
        {LAYER_TYPE_GRID, 1, CANVAS_RULER_STRAIGHT, 2},
        {LAYER_TYPE_SYMM, 0, CANVAS_RULER_NONE, 0},
    };
    for (const Case& k : cases) {
        LayerCreateParams p = {};
        p.type = k.type;
        p.option = k.option;
        Layer* l = layer_create(&c, &p, 0);
        ASSERT_NE(l, nullptr);
        ASSERT_NE(l->ruler, nullptr);
        EXPECT_EQ(l->ruler->layer_type, k.type);
        EXPECT_EQ(l->ruler->kind, k.kind);
        EXPECT_EQ(l->ruler->owner_layer_id, l->id);
        EXPECT_EQ(l->ruler->visible, 1);
        EXPECT_EQ(l->ruler->vanishing_points, k.vanishing_points);
        // The paper grid does not move with a layer offset; the others do.
        EXPECT_EQ(l->move_begin == layer_move_hook_none, k.type == LAYER_TYPE_NGRD) << k.type;
        layer_destroy(&c, &l);
    }
    // This layer type gets no guide record at creation, even with the services installed.
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_RULR;
    Layer* r = layer_create(&c, &p, 0);
    EXPECT_EQ(r->ruler, nullptr);
    layer_destroy(&c, &r);
}

TEST_F(RulerLayers, MoveKeepsTheOriginRelativeToTheOffset)
{
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_SYMM;
    Layer* l = layer_create(&c, &p, 0);
    ASSERT_NE(l, nullptr);
    // A new symmetric ruler starts at the canvas centre, 300 / 2 = 150.
    EXPECT_EQ(l->ruler->origin_x, 150.0);
    l->offset_x = 10;
    l->offset_y = -5;
    // Begin must run before the offset changes, as only the difference counts: (40, 15) - (10, -5)
    // = (30, 20), taking the origin from (150, 50) to (180, 70).
    l->move_begin(l);
    l->offset_x = 40;
    l->offset_y = 15;
    l->move_apply(l);
    EXPECT_EQ(l->ruler->origin_x, 180.0);
    EXPECT_EQ(l->ruler->origin_y, 70.0);
    EXPECT_EQ(l->ruler->origin_copy_x, 180.0);
    EXPECT_EQ(l->ruler->origin_copy_y, 70.0);
    layer_destroy(&c, &l);
}

} // namespace

TEST(SymmetricRuler, SetClampsTheDivisions)
{
    RulerRecord r{};
    symmetric_ruler_init(nullptr, &r, 5);
    EXPECT_EQ(r.divisions, 1);
    struct Case {
        i32 in, want;
    } cases[] = {{6, 6}, {0, 1}, {-3, 1}, {20, 20}, {25, 20}};
    // Divisions are held to 1..20, so 0 and -3 give 1 and 25 gives 20.
    for (const Case& k : cases) {
        symmetric_ruler_set(&r, k.in, true, false);
        EXPECT_EQ(r.divisions, k.want) << k.in;
    }
    EXPECT_EQ(r.line_symmetry, 1);
    EXPECT_EQ(r.pixel_boundary, 0);
    // Swapping both flags shows that each argument reaches its own field and that a set flag can
    // be cleared.
    symmetric_ruler_set(&r, 3, false, true);
    EXPECT_EQ(r.line_symmetry, 0);
    EXPECT_EQ(r.pixel_boundary, 1);
}
