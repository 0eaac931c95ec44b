// A shape layer on its own canvas for the renderer's tests: memory, tile
// pools and a pool of the given worker count (the brush tests' stroke
// world), and reads of the layer's level-0 pixels.
#pragma once

#include <gtest/gtest.h>

#include "brush/tests/support/strokerun.h"
#include "document/canvas.h"
#include "document/layer.h"
#include "document/tilegrid.h"
#include "vector/vector_compose.h"
#include "vector/vector_layer.h"

#include <climits>

struct ShapeWorld {
    StrokeWorld engine;
    Canvas* canvas = nullptr;
    Layer* layer = nullptr;
    i32 w, h;
    ShapeWorld(i32 width, i32 height, i32 workers, u8 color_mode = 0) : engine(workers), w(width), h(height)
    {
        vector_layer_services_install(nullptr);
        CanvasCreateParams p = {};
        p.format.width = width;
        p.format.height = height;
        p.format.resolution = 1857713;
        p.format.color_mode = color_mode;
        canvas = canvas_create(&p, CANVAS_CREATE_UNLISTED);
        EXPECT_NE(canvas, nullptr);
        LayerCreateParams lp = {};
        lp.type = LAYER_TYPE_SHAP;
        if (canvas) layer = layer_create(canvas, &lp, 0);
        EXPECT_NE(layer, nullptr);
    }
    ~ShapeWorld()
    {
        if (layer) {
            Rect dropped = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
            vector_layer_fragments_clear(layer, &dropped);
            layer_destroy(canvas, &layer);
        }
        canvas_destroy(&canvas);
        layer_vector_services = nullptr;
    }
    u64 px(i32 x, i32 y) const { return tilegrid_read_pixel(layer->levels[0], x, y); }
    void redraw() { vector_layer_redraw(canvas, layer); }
    // The pixels of the canvas that hold anything.
    size_t painted() const
    {
        size_t n = 0;
        for (i32 y = 0; y < h; y++)
            for (i32 x = 0; x < w; x++) n += px(x, y) != 0;
        return n;
    }
};
