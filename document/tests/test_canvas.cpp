// Canvas records: creation and its flags, the lists, background modes,
// resolution factors, colour mode switch and the preparation after loading.
#include <gtest/gtest.h>

#include "document/tilegrid.h"
#include "document/canvas.h"
#include "document/layername.h"
#include "foundation/mem.h"
#include "support/docfix.h"

namespace {

// Canvases are built with canvas_create from a zeroed parameter record, and their ids, list
// membership, background pixel, colour mode and state after loading are compared with values
// worked out by hand. The fixture starts the memory and tile pools before each test, and each test
// destroys its canvases before TearDown ends the tile pool. The id counter and the two canvas
// lists are global, so the tests compare against a counter value read beforehand and restore it
// when they force it.
CanvasCreateParams params(i32 w, i32 h, u8 background = 0, u8 color_mode = 0)
{
    CanvasCreateParams p = {};
    p.format.color_mode = color_mode;
    p.format.background_mode = background;
    p.format.width = w;
    p.format.height = h;
    p.format.resolution = 1857713; // 72 dpi
    return p;
}

// A canvas carries one link per list, so history must match the list passed in:
// canvas_history_list goes with history_next, canvas_list with next. The wrong pairing would
// wander off along the other list.
bool listed_in(const CanvasListHead& list, const Canvas* c, bool history)
{
    for (Canvas* x = list.first; x; x = history ? x->history_next : x->next)
        if (x == c) return true;
    return false;
}

struct Canvases : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tilepool_init(), 0);
    }
    void TearDown() override { tilepool_term(); }
};

TEST_F(Canvases, CreateWithLayersAndDestroy)
{
    CanvasCreateParams p = params(100, 40);
    wcscpy(p.path, L"C:\\work\\pics\\cat.nev");
    u32 before = canvas_id_counter;
    Canvas* c = canvas_create(&p, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->id, before + 1);
    EXPECT_EQ(canvas_id_counter, c->id);
    // Half the size minus or plus 100000, rounded down to a multiple of 32. For the left edge 50 -
    // 100000 = -99950 gives -99968, for the right 100050 gives 100032.
    EXPECT_EQ(c->work_area.left, -99968);
    EXPECT_EQ(c->work_area.top, -100000);
    EXPECT_EQ(c->work_area.right, 100032);
    EXPECT_EQ(c->work_area.bottom, 100000);
    // Tiles are 32 pixels wide and part tiles count: (100 + 31) >> 5 = 4 and (40 + 31) >> 5 = 2.
    EXPECT_EQ(c->tiles_x, 4);
    EXPECT_EQ(c->tiles_y, 2);
    // The resolution is 16.16 fixed point per centimetre: 1857713 / 65536 = 28.346, times 2.54 is
    // 72 per inch.
    EXPECT_NEAR(c->pixels_per_inch, 72.0, 1e-4);
    EXPECT_NEAR(c->pixels_per_point, 1.0, 1e-6);
    EXPECT_STREQ(c->folder, L"C:\\work\\pics\\");
    EXPECT_STREQ(c->file_name, L"cat.nev");

    ASSERT_NE(c->internal_layer, nullptr);
    EXPECT_EQ(c->internal_layer->id, LAYER_ID_INTERNAL);
    EXPECT_EQ(c->internal_layer->depth, LAYER_DEPTH_MONO);
    EXPECT_EQ(canvas_find_layer(c, LAYER_ID_INTERNAL), c->internal_layer);
    ASSERT_NE(c->selection_layer, nullptr);
    // Ids are handed out from 1: the selection layer takes 1, the first normal layer 2, and 3 is
    // next. The internal and selection layers can be found by id but are not in the layer list,
    // whose count stays 1.
    EXPECT_EQ(c->selection_layer->id, 1u);
    EXPECT_EQ(canvas_find_layer(c, 1), c->selection_layer);
    ASSERT_EQ(c->layers.count, 1);
    Layer* first = c->layers.first;
    EXPECT_EQ(first->id, 2u);
    EXPECT_EQ(c->next_layer_id, 3u);
    EXPECT_EQ(c->current_layer, first);
    wchar_t name[LAYER_NAME_MAX];
    layer_format_name(first, name);
    EXPECT_STREQ(name, L"Layer1");

    EXPECT_TRUE(listed_in(canvas_list, c, false));
    EXPECT_TRUE(listed_in(canvas_history_list, c, true));
    canvas_destroy(&c);
    EXPECT_EQ(c, nullptr);
    canvas_destroy(&c); // null: nothing
}

TEST_F(Canvases, WithoutSelectionTheFirstLayerStillHasANonZeroId)
{
    CanvasCreateParams p = params(64, 64);
    Canvas* c = canvas_create(&p, CANVAS_CREATE_LAYER);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->layers.first->id, 1u);
    EXPECT_EQ(canvas_find_layer(c, 1), c->layers.first);
    canvas_destroy(&c);
}

TEST_F(Canvases, ListsAndRefusals)
{
    ErrLogScratch log;
    CanvasCreateParams p = params(0, 100);
    EXPECT_EQ(canvas_create(&p, 0), nullptr);
    p = params(100, -1);
    EXPECT_EQ(canvas_create(&p, 0), nullptr);
    EXPECT_EQ(log.lines().size(), 0u); // no message for a bad size
    // One side over the limit is enough for the refusal, and this one is reported, unlike the
    // sizes below 1.
    p = params(CANVAS_SIZE_MAX + 1, 10);
    EXPECT_EQ(canvas_create(&p, 0), nullptr);
    EXPECT_EQ(app_reports(log, "Canvas size is larger than limit."), 1);

    p = params(32, 32);
    u32 before = canvas_id_counter;
    Canvas* hidden = canvas_create(&p, CANVAS_CREATE_UNLISTED);
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(canvas_id_counter, before + 1); // the id is taken all the same
    EXPECT_FALSE(listed_in(canvas_list, hidden, false));
    EXPECT_FALSE(listed_in(canvas_history_list, hidden, true));
    // A temporary canvas is in the general list but not in the history, while an unlisted one is
    // in neither.
    Canvas* temp = canvas_create(&p, CANVAS_CREATE_TEMPORARY);
    ASSERT_NE(temp, nullptr);
    EXPECT_TRUE(listed_in(canvas_list, temp, false));
    EXPECT_FALSE(listed_in(canvas_history_list, temp, true));
    // The history list runs newest first.
    Canvas* a = canvas_create(&p, 0);
    Canvas* b = canvas_create(&p, 0);
    EXPECT_EQ(canvas_history_list.first, b);
    EXPECT_EQ(b->history_next, a);
    canvas_destroy(&a);
    // Null holds only if a was the last entry, so canvases left in the history by an earlier test
    // would break this.
    EXPECT_EQ(b->history_next, nullptr);
    for (Canvas** v : {&hidden, &temp, &b}) canvas_destroy(v);

    // The counter must be put back, or later canvas_create calls in this process would be refused
    // too.
    u32 saved = canvas_id_counter;
    canvas_id_counter = LAYER_ID_LIMIT;
    EXPECT_EQ(canvas_create(&p, 0), nullptr);
    EXPECT_EQ(app_reports(log, "Canvas ID is exhausted."), 1);
    canvas_id_counter = saved;
}

TEST_F(Canvases, BackgroundModes)
{
    // Full scale of a channel is 0x4000, with alpha in the top 16 bits and blue in the lowest.
    // Black is therefore alpha alone, and a transparent background is 0.
    const u64 white = 0x4000400040004000ull, black = 0x4000000000000000ull;
    // The stored mode can differ from the one asked for: 5, 7, 9 and 49 become 1, while 8, 24 and
    // 128 become 0. The odd modes here give an opaque pixel, the even ones 0.
    struct Case {
        u8 mode, stored;
        u64 pixel;
    } cases[] = {
        {1, 1, white},  {5, 1, white},  {7, 1, white}, {9, 1, white}, {8, 0, 0},   {0, 0, 0},
        {16, 16, 0},    {32, 32, 0},    {48, 48, 0},   {64, 64, 0},   {24, 0, 0},  {128, 0, 0},
        {17, 17, black}, {49, 1, white},
        // Blue 0xFF, green 0x80, red 0x01: byte x 0x4000 / 255, truncated.
        {33, 33, 0x4000ull << 48 | (0x01ull * 0x4000 / 255) << 32 | (0x80ull * 0x4000 / 255) << 16 | 0x4000},
    };
    for (const Case& k : cases) {
        CanvasCreateParams p = params(32, 32, k.mode);
        // Green 0x80 becomes 128 * 16384 / 255 = 8224 and red 0x01 becomes 64, both truncated.
        // Only mode 33 shows this colour in background_pixel.
        p.background_color = 0x000180FF; // bytes: blue FF, green 80, red 01
        Canvas* c = canvas_create(&p, CANVAS_CREATE_UNLISTED);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->format.background_mode, k.stored) << (int)k.mode;
        EXPECT_EQ(c->background_pixel, k.pixel) << (int)k.mode;
        canvas_destroy(&c);
    }
    // Grey canvases keep the two-channel value in the low 32 bits.
    CanvasCreateParams p = params(32, 32, 1, 1);
    Canvas* g = canvas_create(&p, CANVAS_CREATE_UNLISTED);
    EXPECT_EQ(g->background_pixel, 0x40004000ull);
    canvas_set_background(g, 17);
    EXPECT_EQ(g->background_pixel, 0x40000000ull);
    canvas_destroy(&g);
}

TEST_F(Canvases, ColourModeSwitch)
{
    ErrLogScratch log;
    CanvasCreateParams p = params(64, 64);
    Canvas* c = canvas_create(&p, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER);
    ASSERT_NE(c, nullptr);
    Layer* l = c->layers.first;
    // A refused mode must leave the canvas as it was, hence the check that the mode is still 0.
    EXPECT_EQ(canvas_set_color_mode(c, 2, false), -1);
    EXPECT_EQ(app_reports(log, "Illegal color mode."), 1);
    EXPECT_EQ(c->format.color_mode, 0);

    ASSERT_EQ(canvas_set_color_mode(c, 1, true), 0); // no pixels yet: nothing to convert
    EXPECT_EQ(c->pixel_format, &pf_dual16x2);
    EXPECT_EQ(l->depth, LAYER_DEPTH_GREY);
    EXPECT_EQ(l->pixel_format, &pf_dual16x2);
    // Only the normal layer follows the canvas's mode; the selection and internal layers keep one
    // channel.
    EXPECT_EQ(c->selection_layer->depth, LAYER_DEPTH_MONO);
    EXPECT_EQ(c->internal_layer->depth, LAYER_DEPTH_MONO);
    EXPECT_EQ(c->background_pixel, 0u);

    // Without conversion only the formats change.
    ASSERT_EQ(canvas_set_color_mode(c, 0, false), 0);
    EXPECT_EQ(l->pixel_format, &pf_color16x4);
    EXPECT_EQ(c->background_pixel, 0u);

    canvas_set_effect_color_mode(c, 3);
    EXPECT_EQ(c->effect_color_mode, 3);
    // A mode that is not accepted resets the value to 0 instead of keeping the earlier 3.
    canvas_set_effect_color_mode(c, 5);
    EXPECT_EQ(c->effect_color_mode, 0);
    canvas_destroy(&c);
}

TEST_F(Canvases, PrepareLoaded)
{
    CanvasCreateParams p = params(64, 64);
    Canvas* c = canvas_create(&p, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER);
    ASSERT_NE(c, nullptr);
    // Cleared so that the preparation has to choose the current pixel layer itself.
    c->current_layer = c->current_pixel_layer = nullptr;
    c->format.size_unit = 4;
    c->format.resolution_unit = 2;
    c->layers.first->selected = 1;
    TileGrid* s = c->selection_layer->levels[0];
    tilegrid_row_need(s, 1);
    // A solid tile needs both its flag and its value, which sits in the slot itself with no block
    // behind it. This single tile is what makes the selection count as having content.
    s->flag_plane[1][1] = TILE_SOLID;
    tilegrid_row_need(s, 1);
    s->slot_plane[1][1] = 0x4000;
    canvas_prepare_loaded(c);
    EXPECT_EQ(c->current_pixel_layer, c->layers.first);
    EXPECT_EQ(c->format.size_unit, 0);
    EXPECT_EQ(c->format.resolution_unit, 0);
    EXPECT_EQ(c->selection_has_content, 1);
    EXPECT_EQ(c->selection_visible, 1);
    // The count comes from the selected mark set on the layer by hand above.
    EXPECT_EQ(c->selected_count, 1);
    tilegrid_row_need(s, 1);
    // With no block behind the solid tile, clearing flag and slot empties it and leaves nothing to
    // give back to the pool.
    s->flag_plane[1][1] = 0;
    tilegrid_row_need(s, 1);
    s->slot_plane[1][1] = 0;
    canvas_destroy(&c);
}

} // namespace
