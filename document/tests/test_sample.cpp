// Layer sampling and hit tests: un-premultiplied samples, masks in use,
// composite samples, and which layer a click picks.
#include <gtest/gtest.h>

#include "document/move.h"
#include "document/sample.h"
#include "support/composefix.h"

using Sample = ComposeFixture;

TEST_F(Sample, UnpremultiplyTable)
{
    struct Case {
        u64 in, want;
    } cases[] = {
        {bgra(0x10, 0x20, 0x30, 0x30), 0},                              // alpha below 0x40: all zero
        {bgra(0, 0, 0x1000, 0x2000), bgra(0, 0, 0x2000, 0x2000)},       // red 0x1000 at half alpha
        {bgra(0x40, 0x20, 0, 0x40), bgra(0x4000, 0x2000, 0, 0x40)},     // the smallest alpha kept
        {bgra(0x4000, 0x4000, 0x4000, 0x4000), bgra(0x4000, 0x4000, 0x4000, 0x4000)},
        {bgra(0x1555, 0, 0, 0x3000), bgra(0x1C71, 0, 0, 0x3000)},       // integer division truncates
    };
    for (const Case& k : cases) EXPECT_EQ(colour_unpremultiply(k.in), k.want) << std::hex << k.in;
}

TEST_F(Sample, LayerMaskAndCompositeSamples)
{
    Layer* top = add(LAYER_TYPE_NORM);
    Layer* bottom = add(LAYER_TYPE_NORM);
    solid(top, 0, 0, bgra(0, 0, 0x1000, 0x2000));
    solid(bottom, 0, 0, bgra(0x4000, 0, 0, 0x4000));
    canvas_rebuild_composition(&tc.c);
    u64 got = 1;
    EXPECT_EQ(canvas_sample_layer(&tc.c, top, 5, 5, &got), 1);
    EXPECT_EQ(got, bgra(0, 0, 0x2000, 0x2000));
    EXPECT_EQ(canvas_sample_layer(&tc.c, top, -1, 5, &got), 0);
    EXPECT_EQ(canvas_sample_layer(&tc.c, top, 5, 64, &got), 0);
    EXPECT_EQ(canvas_sample_alpha(&tc.c, top, 5, 5, &got), 1);
    EXPECT_EQ(got, 0x2000ull << 48);
    // Composite: the top layer over the blue one.
    EXPECT_EQ(canvas_sample_composite(&tc.c, 5, 5, &got), 1);
    EXPECT_EQ(got, bgra(0x2000, 0, 0x1000, 0x4000));
    // A mask in use that is 0 at the point hides the layer's sample.
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_LMSK;
    Layer* mask = layer_create(&tc.c, &p, 0);
    canvas_attach_layer_mask(&tc.c, top, mask);
    mask->attrs[LAYER_ATTR_USLM] = 1;
    layer_fill_rect(mask, 0, 0, 32, 32, 0x4000);
    layer_fill_rect(mask, 0, 0, 4, 4, 0);
    canvas_rebuild_composition(&tc.c);
    EXPECT_EQ(canvas_sample_layer(&tc.c, top, 2, 2, &got), 1);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(canvas_sample_layer(&tc.c, top, 6, 6, &got), 1);
    EXPECT_EQ(got, bgra(0, 0, 0x2000, 0x2000));
    EXPECT_EQ(canvas_sample_mask(&tc.c, mask, 6, 6, &got), 1);
    EXPECT_EQ(got, bgra(0x4000, 0x4000, 0x4000, 0x4000));
    EXPECT_EQ(canvas_layer_at(&tc.c, 2, 2), bottom) << "the masked pixel was picked";
    EXPECT_EQ(canvas_layer_at(&tc.c, 6, 6), top);
}

// A clipped layer is picked only where its base has pixels; outside the
// canvas, or where nothing has pixels, the last layer of the list comes back.
TEST_F(Sample, LayerAtFollowsClipBasesAndFallsBackToLastLayer)
{
    Layer* clipped = add(LAYER_TYPE_NORM);
    clipped->attrs[LAYER_ATTR_CGRP] = 1;
    Layer* base = add(LAYER_TYPE_NORM);
    Layer* bottom = add(LAYER_TYPE_NORM);
    layer_fill_rect(clipped, 0, 0, 64, 32, bgra(0, 0x4000, 0, 0x4000));
    layer_fill_rect(base, 0, 0, 16, 32, bgra(0, 0, 0x4000, 0x4000));
    layer_fill_rect(bottom, 40, 0, 64, 32, bgra(0x4000, 0, 0, 0x4000));
    canvas_rebuild_composition(&tc.c);
    struct Case {
        i32 x, y;
        Layer* want;
    } cases[] = {
        {5, 5, clipped},   // base and clipped layer opaque: the clipped one
        {30, 5, bottom},   // only the clipped layer: not picked, nothing else there: the last layer
        {50, 5, bottom},   // the clipped layer over the bottom one, base empty
        {-3, 5, bottom},   // outside
        {5, 100, bottom},
    };
    for (const Case& k : cases) EXPECT_EQ(canvas_layer_at(&tc.c, k.x, k.y), k.want) << k.x << "," << k.y;
    EXPECT_EQ(tc.c.layers.last, bottom);
}

// A layer moved by (40, 25) whose pixels are not yet integrated into its
// grids is sampled and hit where it shows, not where its grids hold it.
TEST_F(Sample, MovedLayerNotYetIntegratedReadsAtItsNewPlace)
{
    Layer* top = add(LAYER_TYPE_NORM);
    Layer* bottom = add(LAYER_TYPE_NORM);
    layer_fill_rect(top, 2, 2, 6, 6, bgra(0, 0, 0x4000, 0x4000));
    canvas_rebuild_composition(&tc.c);
    LayerMoveRecord* m = layer_move_record(top);
    ASSERT_NE(m, nullptr);
    m->integrated_x = top->offset_x;
    m->integrated_y = top->offset_y;
    top->offset_x += 40;
    top->offset_y += 25;
    u64 got = 0;
    EXPECT_EQ(layer_read_pixel(top, 43, 28), bgra(0, 0, 0x4000, 0x4000));
    EXPECT_EQ(layer_read_pixel(top, 3, 3), 0u);
    EXPECT_EQ(canvas_sample_layer(&tc.c, top, 43, 28, &got), 1);
    EXPECT_EQ(got, bgra(0, 0, 0x4000, 0x4000));
    EXPECT_EQ(canvas_sample_alpha(&tc.c, top, 45, 30, &got), 1);
    EXPECT_EQ(got, 0x4000ull << 48);
    EXPECT_EQ(canvas_layer_at(&tc.c, 43, 28), top);
    EXPECT_EQ(canvas_layer_at(&tc.c, 3, 3), bottom) << "picked at its old place";
    // Once integrated (the grids hold the new place) no shift remains.
    m->integrated_x = top->offset_x;
    m->integrated_y = top->offset_y;
    EXPECT_EQ(layer_read_pixel(top, 3, 3), bgra(0, 0, 0x4000, 0x4000));
}
