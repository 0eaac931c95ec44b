// A bare canvas record that linework and shape layers can be made in, with
// the vector layer services installed, for the tests of this folder.
#pragma once

#include <gtest/gtest.h>

#include "document/canvas.h"
#include "foundation/mem.h"
#include "vector/vector_layer.h"

struct VectorCanvasTest : ::testing::Test {
    Canvas c = {};
    Layer* table[LAYER_ID_BUCKETS] = {};
    // width x height pixels.
    void canvas_setup(i32 width, i32 height)
    {
        ASSERT_EQ(mem_init(), 0);
        vector_layer_services_install(nullptr);
        c.layers.id_table = table;
        c.rect = {0, 0, width, height};
        c.width = width;
        c.height = height;
        c.work_area = {-99872, -99968, 100128, 100032};
        c.next_layer_id = 1;
    }
    void TearDown() override { layer_vector_services = nullptr; }
};
