// Fixture of the composition tests: a hand-built canvas with real layers
// (grids and pools), appended bottom-most in list order, with helpers to
// give tiles content and to compose one tile.
#pragma once

#include <gtest/gtest.h>

#include "document/canvas.h"
#include "document/compose.h"
#include "document/layertiles.h"
#include "foundation/mem.h"
#include "pixel/pixel_format.h"
#include "docfix.h"

// Colour pixel from its four 16-bit channels.
inline u64 bgra(u64 b, u64 g, u64 r, u64 a) { return b | g << 16 | r << 32 | a << 48; }
inline u32 channel(u64 px, int i) { return (u32)(px >> (16 * i)) & 0xFFFF; }

struct ComposeFixture : ::testing::Test {
    TestCanvas tc{128, 64, 0};

    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tilepool_init(), 0);
        ASSERT_EQ(compose_init(1), 0);
        tc.c.pixel_format = &pf_color16x4;
    }
    void TearDown() override
    {
        canvas_overlay_remove(&tc.c);
        canvas_destroy_layers(&tc.c);
        compose_term();
        tilepool_term();
    }

    // A layer of the type at the folder depth, appended below the others.
    Layer* add(u32 type, u8 depth = 0, i32 blend = BLEND_NORMAL, i32 opacity = 100)
    {
        LayerCreateParams p = {};
        p.type = type;
        Layer* l = layer_create(&tc.c, &p, 0);
        EXPECT_NE(l, nullptr);
        l->folder_depth = depth;
        l->attrs[LAYER_ATTR_BLND] = blend;
        l->attrs[LAYER_ATTR_OPAC] = opacity;
        canvas_layer_insert(&tc.c, nullptr, l);
        return l;
    }
    // The whole tile (column, row) of level 0 takes the value.
    static void solid(Layer* l, i32 column, i32 row, u64 value)
    {
        layer_fill_rect(l, column * 32, row * 32, column * 32 + 32, row * 32 + 32, value);
    }
    // Composes tile (column, row) of a level over bg; the pixel at index i.
    u64 compose(i32 column, i32 row, u64 bg = 0, i32 i = 0, u32 level = 0)
    {
        RenderContext* rc = compose_context(0);
        const bool m = canvas_compose_tile(&tc.c, rc, column, row, level, bg);
        return m ? pf_color16x4.get_pixel(rc->slots[0].buffer, i) : rc->slots[0].value;
    }
};
