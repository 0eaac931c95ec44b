// Text layers made through the layer record own a text object made from the
// creation option, grey on a grey canvas, that follows the layer's moves.
#include <gtest/gtest.h>

#include <cstring>

#include "document/canvas.h"
#include "foundation/mem.h"
#include "text/text_object.h"

namespace {

struct TextLayers : ::testing::Test {
    Canvas c = {};
    Layer* table[LAYER_ID_BUCKETS] = {};
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        text_layer_services_install();
        // The canvas is zeroed rather than built by a create call, so it borrows the fixture's
        // bucket array, which must be in place before a layer is made.
        c.layers.id_table = table;
        c.rect = {0, 0, 64, 64};
        c.next_layer_id = 1;
    }
    // The services pointer is global and would otherwise stay set for tests that run later in the
    // same process.
    void TearDown() override { layer_text_services = nullptr; }
};

TEST_F(TextLayers, LayoutFromTheOptionAndGreyByDepth)
{
    u8 layout[TEXT_LAYOUT_SIZE];
    // The cast wraps past 255 (i = 37 gives 259, stored as 3), so neighbouring bytes always differ
    // and a shifted copy would fail the compare.
    for (int i = 0; i < TEXT_LAYOUT_SIZE; i++) layout[i] = (u8)(i * 7);
    for (u8 mode : {0, 1}) {
        c.format.color_mode = mode;
        LayerCreateParams p = {};
        p.type = LAYER_TYPE_TEXT;
        p.option = (u64)(uintptr_t)layout;
        Layer* l = layer_create(&c, &p, 0);
        ASSERT_NE(l, nullptr);
        ASSERT_NE(l->text, nullptr);
        EXPECT_EQ(memcmp(l->text->layout, layout, TEXT_LAYOUT_SIZE), 0);
        EXPECT_EQ(l->text->grey, mode);
        EXPECT_EQ(l->text->layer, l);
        layer_destroy(&c, &l);
    }
}

TEST_F(TextLayers, MoveKeepsThePositionRelativeToTheOffset)
{
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_TEXT;
    Layer* l = layer_create(&c, &p, 0);
    ASSERT_NE(l, nullptr);
    l->text->lay.origin[0] = 12.5;
    l->text->lay.origin[1] = 3.0;
    l->offset_x = 2;
    l->move_begin(l);
    // From (2, 0) to (-8, 4) is a shift of (-10, +4): 12.5 becomes 2.5 and 3 becomes 7, all exact
    // in binary.
    l->offset_x = -8;
    l->offset_y = 4;
    l->move_apply(l);
    EXPECT_EQ(l->text->lay.origin[0], 2.5);
    EXPECT_EQ(l->text->lay.origin[1], 7.0);
    layer_destroy(&c, &l);
}

} // namespace
