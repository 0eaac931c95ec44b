// Linework and shape layers made through the layer record get their vector
// state sized to their level-0 grid, keep it sized across refits, and free it.
#include <gtest/gtest.h>

#include "document/canvas.h"
#include "foundation/mem.h"
#include "vector/tests/vector_canvas.h"
#include "vector/vector_layer.h"

namespace {

struct VectorLayers : VectorCanvasTest {
    void SetUp() override { canvas_setup(300, 100); }
};

TEST_F(VectorLayers, StateFollowsTheGrid)
{
    for (u32 type : {(u32)LAYER_TYPE_LIWK, (u32)LAYER_TYPE_SHAP}) {
        LayerCreateParams p = {};
        p.type = type;
        Layer* l = layer_create(&c, &p, 0);
        ASSERT_NE(l, nullptr);
        ASSERT_NE(l->vector_tile_index, nullptr);
        ASSERT_NE(l->vector_buffers[0], nullptr);
        ASSERT_NE(l->vector_buffers[1], nullptr);
        auto* s = static_cast<VectorLayerState*>(l->vector_state);
        ASSERT_NE(s, nullptr);
        // 300 x 100 pixels: 10 x 4 tiles, an index of 5 x 2.
        EXPECT_EQ(s->index_columns, 5);
        EXPECT_EQ(s->index_rows, 2);
        EXPECT_EQ(mem_block_size(l->vector_tile_index) >= 40 * sizeof(void*), true);

        Rect grown = {-64, 0, 300, 200};
        ASSERT_EQ(layer_resize_grid(&c, l, &grown), 0);
        EXPECT_GE(mem_block_size(l->vector_tile_index), 12 * 7 * sizeof(void*));
        layer_destroy(&c, &l);
    }
}

TEST_F(VectorLayers, WithoutTheServicesNoVectorState)
{
    layer_vector_services = nullptr;
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_LIWK;
    Layer* l = layer_create(&c, &p, 0);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->vector_tile_index, nullptr);
    EXPECT_EQ(l->vector_state, nullptr);
    layer_destroy(&c, &l);
}

} // namespace
