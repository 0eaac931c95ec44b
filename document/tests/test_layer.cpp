/*
 * Creates layers of different types and reads back what layer_create and the grid resizing calls
 * leave in the record: attributes, id, depth, pixel format, name, flags and tile bounds. Most
 * tests go through add(), which fills the parameters, creates the layer and lists it on a
 * TestCanvas. Listing matters because default names are numbered from the layers already in the
 * list, while ids come from the canvas counter next_layer_id. Listed layers are released together
 * by canvas_destroy_layers; unlisted ones go through layer_destroy, or layer_free when there is no
 * canvas.
 */
#include <gtest/gtest.h>

#include <string>

#include "document/canvas.h"
#include "document/layername.h"
#include "document/layertree.h"
#include "support/docfix.h"

namespace {

// The record starts zeroed, so has_rect is 0 and the grids are sized by the canvas. An id of 0
// makes layer_create draw the next one from the canvas counter.
LayerCreateParams params(u32 type, u32 id = 0, u64 option = 0)
{
    LayerCreateParams p = {};
    p.type = type;
    p.id = id;
    p.option = option;
    return p;
}

// Creates, registers and lists a layer the way the layer operations do.
Layer* add(TestCanvas& tc, u32 type, u32 flags = LAYER_CREATE_DEFAULT_NAME, u64 option = 0)
{
    LayerCreateParams p = params(type, 0, option);
    Layer* l = layer_create(&tc.c, &p, flags);
    // A null position appends at the end, so layers.last is the newest layer. A refused layer is
    // returned as null and never listed.
    if (l) canvas_layer_insert(&tc.c, nullptr, l);
    return l;
}

std::wstring name_of(const Layer* l)
{
    wchar_t out[LAYER_NAME_MAX];
    layer_format_name(l, out);
    return out;
}

TEST(LayerCreate, DefaultsOfARasterLayer)
{
    TestCanvas tc;
    Layer* l = add(tc, LAYER_TYPE_NORM);
    ASSERT_NE(l, nullptr);
    // Indexed by attribute number, in the key order of the LayerTag attribute test. Index 1 is the
    // blend mode, where 1 is normal, and index 14 holds the 100 that texture_scale repeats.
    const i32 want[23] = {0, 1, 100, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 15, 100, 0, 0, 1, 100, 50, 0, 60, 45};
    for (int i = 0; i < 23; i++) EXPECT_EQ(l->attrs[i], want[i]) << i;
    EXPECT_EQ(l->id, 1u);
    EXPECT_EQ(tc.c.next_layer_id, 2u);
    EXPECT_EQ(l->visible, 1);
    EXPECT_EQ(l->depth, LAYER_DEPTH_COLOR);
    EXPECT_EQ(l->pixel_format, &pf_color16x4);
    EXPECT_EQ(l->blend_kernel, pf_color16x4.blend_over[BLEND_NORMAL]);
    EXPECT_EQ(l->blend_bank_atop, pf_color16x4.blend_atop);
    EXPECT_EQ(l->texture_scale, 100);
    EXPECT_EQ(l->texture_scale_built, 100u);
    EXPECT_EQ(l->flags, LAYER_FLAG_CREATED | LAYER_FLAG_PANEL_OWNED);
    EXPECT_NE(l->panel_block, nullptr);
    EXPECT_EQ(name_of(l), L"Layer1");
    EXPECT_EQ(l->thumb_queued, 1);
    ASSERT_NE(l->levels[0], nullptr);
    ASSERT_NE(l->levels[5], nullptr);
    EXPECT_NE(l->worker_scratch, nullptr);
    EXPECT_EQ(l->move_begin, layer_move_hook_none);
    canvas_destroy_layers(&tc.c);
    // Creation put the layer in the thumbnail queue, so destroying it must unlink it there too, or
    // the queue would keep a dangling pointer.
    EXPECT_EQ(tc.c.thumbnail_queue.first, nullptr);
}

TEST(LayerCreate, NumberingSkipsParenthesisedAndOtherBases)
{
    TestCanvas tc;
    // Only an exact base with a plain number counts. "Layer" has 1 and 3, so the next is 4: the
    // gap at 2 stays unused. Counting the base with a trailing blank would give 10, and ignoring
    // case would give 8.
    const struct {
        const wchar_t* base;
        u32 number;
    } existing[] = {{L"Layer", 1}, {L"Layer", 3}, {L"Layer", LAYER_NAME_PAREN | 2}, {L"Layer ", 9}, {L"layer", 7}};
    for (auto& e : existing) {
        Layer* l = add(tc, LAYER_TYPE_NORM, 0);
        ASSERT_EQ(layer_set_name(l, e.base, e.number), 0);
    }
    Layer* fresh = add(tc, LAYER_TYPE_NORM);
    EXPECT_EQ(name_of(fresh), L"Layer4");
    // Each base has its own sequence, so the first folder gets 1 although five layers precede it.
    Layer* folder = add(tc, LAYER_TYPE_FOLD);
    EXPECT_EQ(name_of(folder), L"Folder1");
    EXPECT_EQ(folder->open, 1);
    canvas_destroy_layers(&tc.c);
}

TEST(LayerCreate, DepthByTypeAndColourMode)
{
    // Raster, text and folder layers follow the canvas colour mode, masks are one-channel in both
    // modes, and rulers have no pixels and no format. The internal type ignores the mode and takes
    // its depth from option: 1 gives grey on a colour canvas, 7 gives colour on a grey one.
    struct Case {
        u32 type;
        u8 color_mode;
        u64 option;
        u8 depth;
        const PixelFormat* format;
    } cases[] = {
        {LAYER_TYPE_NORM, 1, 0, LAYER_DEPTH_GREY, &pf_dual16x2},
        {LAYER_TYPE_TEXT, 1, 0, LAYER_DEPTH_GREY, &pf_dual16x2},
        {LAYER_TYPE_FOLD, 0, 0, LAYER_DEPTH_COLOR, &pf_color16x4},
        {LAYER_TYPE_LMSK, 0, 0, LAYER_DEPTH_MONO, &pf_mono16},
        {LAYER_TYPE_LMSK, 1, 0, LAYER_DEPTH_MONO, &pf_mono16},
        {LAYER_TYPE_MASK, 1, 0, LAYER_DEPTH_MONO, &pf_mono16},
        {LAYER_TYPE_INTERNAL, 0, 1, LAYER_DEPTH_GREY, &pf_dual16x2},
        {LAYER_TYPE_INTERNAL, 1, 2, LAYER_DEPTH_MONO, &pf_mono16},
        {LAYER_TYPE_INTERNAL, 1, 7, LAYER_DEPTH_COLOR, &pf_color16x4},
        {LAYER_TYPE_NGRD, 0, 0, LAYER_DEPTH_NONE, nullptr},
        {LAYER_TYPE_RULR, 1, 0, LAYER_DEPTH_NONE, nullptr},
    };
    for (const Case& c : cases) {
        // Packs the case into one number for failure output: type 14 in mode 1 with option 7 shows
        // as 1417.
        SCOPED_TRACE(c.type * 100 + c.color_mode * 10 + (u32)c.option);
        TestCanvas tc(64, 64, c.color_mode);
        Layer* l = add(tc, c.type, LAYER_CREATE_DEFAULT_NAME, c.option);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->depth, c.depth);
        EXPECT_EQ(l->pixel_format, c.format);
        // Masks share this format but are left out, since they have no blend kernel.
        if (c.format == &pf_mono16 && c.type == LAYER_TYPE_INTERNAL) {
            // One-channel layers use one bank for both uses.
            EXPECT_EQ(l->blend_bank_atop, l->blend_bank_over);
        }
        canvas_destroy_layers(&tc.c);
    }
}

TEST(LayerCreate, MasksAndRulerTypes)
{
    TestCanvas tc;
    // The option of a mask is stored whole in its attribute, but the low bit decides inversion:
    // 0x81 inverts and makes the area outside the grid 0x4000, while 0x80 below gives neither.
    Layer* mask = add(tc, LAYER_TYPE_LMSK, LAYER_CREATE_DEFAULT_NAME, 0x81);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->attrs[LAYER_ATTR_IVLM], 0x81);
    EXPECT_EQ(mask->inverted, 1);
    EXPECT_EQ(mask->outside_value, 0x4000);
    EXPECT_EQ(mask->blend_kernel, nullptr); // masks are not blended
    EXPECT_EQ(mask->panel_block, nullptr);
    EXPECT_EQ(name_of(mask), L"Layer Mask1");
    Layer* plain = add(tc, LAYER_TYPE_LMSK, 0, 0x80);
    EXPECT_EQ(plain->inverted, 0);
    EXPECT_EQ(plain->outside_value, 0);

    // The "rulr" type: no grids, no ruler record, no panel block, the
    // symmetric ruler's name.
    Layer* rulr = add(tc, LAYER_TYPE_RULR);
    ASSERT_NE(rulr, nullptr);
    EXPECT_EQ(rulr->levels[0], nullptr);
    EXPECT_EQ(rulr->ruler, nullptr);
    EXPECT_EQ(rulr->panel_block, nullptr);
    EXPECT_EQ(rulr->flags, LAYER_FLAG_CREATED);
    EXPECT_EQ(rulr->worker_scratch, nullptr);
    EXPECT_EQ(name_of(rulr), L"Symmetric Ruler1");

    const struct {
        u32 type;
        u32 flag;
    } rulers[] = {{LAYER_TYPE_NGRD, LAYER_FLAG_NGRD}, {LAYER_TYPE_PERS, LAYER_FLAG_PERS},
                  {LAYER_TYPE_GRID, LAYER_FLAG_GRID}, {LAYER_TYPE_SYMM, LAYER_FLAG_SYMM}};
    for (auto& r : rulers) {
        Layer* l = add(tc, r.type);
        // Compared for equality, so a stray extra flag also fails. Unlike "rulr", these types own
        // a panel block and carry a flag of their own.
        EXPECT_EQ(l->flags, LAYER_FLAG_CREATED | LAYER_FLAG_PANEL_OWNED | r.flag) << r.type;
        EXPECT_EQ(l->levels[0], nullptr);
        EXPECT_NE(l->panel_block, nullptr);
    }
    // Both symmetric types share one default base. The "rulr" layer above took number 1, so this
    // one, created last, gets 2.
    EXPECT_EQ(name_of(tc.c.layers.last), L"Symmetric Ruler2");
    canvas_destroy_layers(&tc.c);
}

TEST(LayerCreate, IdsRunOutAndUnknownTypesAreRefused)
{
    ErrLogScratch log;
    TestCanvas tc;
    // An id passed without LAYER_CREATE_KEEP_ID is used and also pushes the counter past it, here
    // from the last valid id to the limit.
    LayerCreateParams p = params(LAYER_TYPE_NORM, LAYER_ID_LIMIT - 1);
    Layer* last = layer_create(&tc.c, &p, 0);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(tc.c.next_layer_id, LAYER_ID_LIMIT);
    layer_destroy(&tc.c, &last);

    p = params(LAYER_TYPE_NORM);
    // At the limit the call returns null and logs, and the counter stays put instead of wrapping
    // round to ids already in use.
    EXPECT_EQ(layer_create(&tc.c, &p, 0), nullptr);
    EXPECT_EQ(app_reports(log, "Layer ID is exhausted."), 1);
    EXPECT_EQ(tc.c.next_layer_id, LAYER_ID_LIMIT);

    // A kept id is taken as given and leaves the counter alone.
    p = params(LAYER_TYPE_INTERNAL, LAYER_ID_INTERNAL, 2);
    Layer* internal = layer_create(&tc.c, &p, LAYER_CREATE_KEEP_ID);
    ASSERT_NE(internal, nullptr);
    EXPECT_EQ(internal->id, LAYER_ID_INTERNAL);
    EXPECT_EQ(tc.c.next_layer_id, LAYER_ID_LIMIT);
    layer_destroy(&tc.c, &internal);
    // layer_destroy clears the caller's pointer as well.
    EXPECT_EQ(internal, nullptr);

    // Brings the counter back below the limit, so the refusals that follow are caused by the type
    // alone. It must still be 5 afterwards: a refused type uses up no id.
    tc.c.next_layer_id = 5;
    for (u32 type : {0u, 15u, 1000u}) {
        p = params(type);
        EXPECT_EQ(layer_create(&tc.c, &p, 0), nullptr);
    }
    EXPECT_EQ(app_reports(log, "Unknown layer type."), 3);
    EXPECT_EQ(tc.c.next_layer_id, 5u);
    EXPECT_EQ(tc.c.thumbnail_queue.first, nullptr);
}

TEST(LayerCreate, WithoutCanvasOnlyRecordAndGrids)
{
    LayerCreateParams p = params(LAYER_TYPE_NORM, 9);
    p.has_rect = 1;
    p.rect = {0, 0, 100, 50};
    Layer* l = layer_create(nullptr, &p, LAYER_CREATE_DEFAULT_NAME);
    ASSERT_NE(l, nullptr);
    // With no canvas there is no list to search, so numbering starts at 1.
    EXPECT_EQ(name_of(l), L"Layer1");
    ASSERT_NE(l->levels[0], nullptr);
    // Tiles are 32 pixels wide and edges round outwards: 100 pixels need 4 columns and 50 need 2
    // rows.
    EXPECT_EQ(l->levels[0]->right, 4);
    EXPECT_EQ(l->levels[0]->bottom, 2);
    EXPECT_EQ(l->worker_scratch, nullptr);
    EXPECT_EQ(l->thumb_queued, 0);
    layer_free(l);

    // No rectangle and no canvas: nothing to size the grids by.
    p.has_rect = 0;
    EXPECT_EQ(layer_create(nullptr, &p, 0), nullptr);
}

TEST(LayerResize, AlignsToTilesAndStaysInsideTheWorkArea)
{
    ErrLogScratch log;
    TestCanvas tc; // 100 x 40: tiles 0..4 x 0..2
    Layer* l = add(tc, LAYER_TYPE_NORM);
    // Kept to show by address that a resize to the same tiles does not replace the grid.
    TileGrid* before = l->levels[0];
    Rect same = {1, 1, 97, 64};
    EXPECT_EQ(layer_resize_grid(&tc.c, l, &same), 0);
    EXPECT_EQ(l->levels[0], before); // rounds to the same tiles: nothing happens

    // Negative edges round down, away from zero: -33 lies in tile column -2, not -1.
    Rect wider = {-33, 0, 100, 40};
    EXPECT_EQ(layer_resize_grid(&tc.c, l, &wider), 0);
    EXPECT_EQ(l->levels[0]->left, -2);
    EXPECT_EQ(l->levels[0]->right, 4);

    Rect huge = {0, 0, 200000, 40};
    // A refused resize must leave the old grid in place, so the bounds from the previous step are
    // checked again.
    EXPECT_EQ(layer_resize_grid(&tc.c, l, &huge), -1);
    EXPECT_EQ(app_reports(log, "Layer size is larger than limit."), 1);
    EXPECT_EQ(l->levels[0]->left, -2);
    EXPECT_EQ(l->levels[0]->right, 4);

    // Fitting covers the canvas and the rectangle.
    Rect small = {40, 8, 41, 9};
    EXPECT_EQ(layer_fit_grid(&tc.c, l, &small), 0);
    // The rectangle lies inside the canvas, so the canvas decides. Columns -2 and -1 hold no
    // pixels and are dropped.
    EXPECT_EQ(l->levels[0]->left, 0);
    EXPECT_EQ(l->levels[0]->right, 4);
    EXPECT_EQ(l->levels[0]->top, 0);
    EXPECT_EQ(l->levels[0]->bottom, 2);
    canvas_destroy_layers(&tc.c);
}

} // namespace
