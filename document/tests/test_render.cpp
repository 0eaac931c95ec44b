// Render set-up: effect parameters clamped from the attributes, the effect
// kinds each layer type may show, the paper texture of folders, and the
// level source flags; the tile helpers over a layer's level 0.
#include <gtest/gtest.h>

#include "document/tilegrid.h"
#include "document/levels.h"
#include "document/render.h"
#include "support/composefix.h"

using Render = ComposeFixture;

TEST_F(Render, ParametersFromAttributes)
{
    Layer* l = add(LAYER_TYPE_NORM);
    // Clamps of each parameter.
    l->attrs[LAYER_ATTR_ESEL] = LAYER_EFFECT_FRINGE;
    for (auto [v, want] : {std::pair{0, 1}, {40, 15}, {7, 7}}) {
        l->attrs[LAYER_ATTR_FRWD] = v;
        layer_setup_render(&tc.c, l);
        EXPECT_EQ(l->effect_width, want) << v;
    }
    l->attrs[LAYER_ATTR_FRIN] = 150;
    layer_setup_render(&tc.c, l);
    EXPECT_EQ(l->effect_value, 0x4000);
    EXPECT_EQ(l->effect_flags, 2);
    l->attrs[LAYER_ATTR_ESEL] = LAYER_EFFECT_HALFTONE;
    l->attrs[LAYER_ATTR_BHAG] = 200;
    l->attrs[LAYER_ATTR_BHLP] = 0;
    l->attrs[LAYER_ATTR_BHSH] = 12;
    layer_setup_render(&tc.c, l);
    EXPECT_EQ(l->effect_value, 180);
    EXPECT_EQ(l->effect_width, 1);
    EXPECT_EQ(l->halftone_shape, 7);
    l->attrs[LAYER_ATTR_BHAG] = -500;
    layer_setup_render(&tc.c, l);
    EXPECT_EQ(l->effect_value, -180);
    l->attrs[LAYER_ATTR_PSCL] = 5;
    l->attrs[LAYER_ATTR_PVAL] = 50;
    l->attrs[LAYER_ATTR_PSEL] = 9;
    layer_setup_render(&tc.c, l);
    EXPECT_EQ(l->texture_scale, 10);
    EXPECT_EQ(l->texture_intensity, 0x2000);
    EXPECT_EQ(l->texture_flag, 0x10);
    EXPECT_EQ(l->texture_hook, layer_texture_source);
    EXPECT_EQ(l->effect_flags, 1 | 8);
    // Without effect hooks installed every level renders its pixels (and
    // the texture).
    for (const TileGrid* g : l->levels) EXPECT_EQ(g->render_flags, 0x11);

    // Which kinds each type may show: a raster layer 0 to 3, pattern,
    // linework, shape and text only 2 and 3; folders and masks none.
    struct Kind {
        u32 type;
        i32 esel, want;
    } kinds[] = {
        {LAYER_TYPE_NORM, 3, 3}, {LAYER_TYPE_NORM, 4, 0},  {LAYER_TYPE_PATT, 1, 0},  {LAYER_TYPE_PATT, 2, 2},
        {LAYER_TYPE_TEXT, 3, 3}, {LAYER_TYPE_FOLD, 2, 0},  {LAYER_TYPE_NORM, -1, 0},
    };
    for (const Kind& k : kinds) {
        Layer* x = add(k.type);
        x->attrs[LAYER_ATTR_ESEL] = k.esel;
        layer_setup_render(&tc.c, x);
        EXPECT_EQ(x->effect_kind, k.want) << k.type << " " << k.esel;
    }
    // A pass-through folder ignores its paper; a folder with a mode uses it.
    Layer* f = add(LAYER_TYPE_FOLD, 0, BLEND_PASS);
    f->attrs[LAYER_ATTR_PSEL] = 3;
    layer_setup_render(&tc.c, f);
    EXPECT_EQ(f->texture_id, 0u);
    f->attrs[LAYER_ATTR_BLND] = BLEND_NORMAL;
    layer_setup_render(&tc.c, f);
    EXPECT_EQ(f->texture_id, 3u);
}

// A change of effect kind frees the effect caches of every level first.
TEST_F(Render, KindChangeFreesEffectCaches)
{
    Layer* l = add(LAYER_TYPE_NORM);
    l->attrs[LAYER_ATTR_ESEL] = LAYER_EFFECT_BINARY;
    layer_setup_render(&tc.c, l);
    TileGrid* g = l->levels[2];
    ASSERT_NE(g->effect_plane, nullptr);
    g->effect_format = &pf_color16x4;
    tilegrid_row_need(g, 0);
    g->effect_plane[0][0] = (u64)(uintptr_t)pf_color16x4.tile_alloc(0);
    layer_setup_render(&tc.c, l); // same kind: kept
    EXPECT_NE(g->effect_plane[0][0], 0u);
    l->attrs[LAYER_ATTR_ESEL] = LAYER_EFFECT_HALFTONE;
    layer_setup_render(&tc.c, l);
    EXPECT_EQ(g->effect_plane[0][0], 0u);
}

// The tile helpers of level 0.
TEST_F(Render, LayerTileHelpers)
{
    Layer* l = add(LAYER_TYPE_NORM);
    TileGrid* g = l->levels[0];
    const u64 v = bgra(0x1000, 0x1000, 0x1000, 0x1000);
    // Exactly one tile: replaced by the value, no block.
    EXPECT_EQ(layer_fill_rect(l, 32, 0, 64, 32, v), 0);
    EXPECT_EQ(g->flag_plane[0][1], TILE_SOLID | TILE_CHANGED | TILE_LEVELS_DIRTY);
    EXPECT_EQ(g->slot_plane[0][1], v);
    // Part of a tile: a block, the rest of it keeping the old content.
    layer_fill_rect(l, 40, 0, 50, 10, bgra(0, 0, 0x4000, 0x4000));
    ASSERT_EQ(g->flag_plane[0][1] & TILE_STATE_MASK, TILE_BLOCK);
    const void* b = (const void*)(uintptr_t)g->slot_plane[0][1];
    EXPECT_EQ(pf_color16x4.get_pixel(b, 0), v);
    EXPECT_EQ(pf_color16x4.get_pixel(b, 9 * 32 + 8), bgra(0, 0, 0x4000, 0x4000));
    EXPECT_EQ(pf_color16x4.get_pixel(b, 10 * 32 + 8), v);
    EXPECT_EQ(tilegrid_read_pixel(g, 45, 5), bgra(0, 0, 0x4000, 0x4000));

    // Writing a rectangle that straddles two tiles.
    u64 src[3 * 4];
    for (int i = 0; i < 12; i++) src[i] = bgra((u64)i, 0, 0, 0x4000);
    EXPECT_EQ(layer_write_rect(l, 30, 33, 33, 37, src, 3), 0);
    EXPECT_EQ(tilegrid_read_pixel(g, 30, 33), src[0]);
    EXPECT_EQ(tilegrid_read_pixel(g, 32, 36), src[11]);
    EXPECT_EQ(g->flag_plane[1][0] & (TILE_STATE_MASK | TILE_LEVELS_DIRTY), TILE_BLOCK | TILE_LEVELS_DIRTY);
    EXPECT_EQ(g->refcount_plane[1][0], 1);

    layer_clear_tile_flags(l, &tc.c.rect, TILE_CHANGED | TILE_LEVELS_DIRTY);
    EXPECT_EQ(g->flag_plane[1][1], TILE_BLOCK);
    layer_refresh_rect(&tc.c, l, nullptr);
    layer_release_all_tiles(l);
    for (const TileGrid* lv : l->levels)
        for (i32 r = lv->top; r < lv->bottom; r++)
            for (i32 c = lv->left; c < lv->right; c++) EXPECT_EQ(lv->flag_plane[r][c] & TILE_STATE_MASK, 0u);
    Rect bounds;
    EXPECT_FALSE(layer_clear_level0(l, &bounds));
}
