// The copy buffer: item kinds by layer type, content bounds from pixels and
// masks, the notice when nothing was taken, the format block, and pasting
// the items as layers whose content starts at the canvas origin, with any
// number of workers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/layertag.h"
#include "document/locks.h"
#include "fileio/copybuf.h"
#include "history/layerlife.h"
#include "history/selection.h"
#include "history/transfer.h"
#include "history/tests/support/opsfix.h"

namespace {

// Records each notice key that the copy code posts, so a test can count them and compare their
// text. The list is static because the posting lambda has no captures and so reaches no fixture
// object. For the same reason it outlives a single test and is cleared in SetUp.
struct CopyBufTest : OpsFixture {
    static inline std::vector<std::wstring> notices;
    void SetUp() override
    {
        OpsFixture::SetUp();
        notices.clear();
        layer_notice_post = [](Canvas*, const wchar_t* key) { notices.push_back(key); };
        copybuf_install();
    }
    // A canvas local to a test body is destroyed before this runs, so the free hook is still in
    // place when such a canvas goes with a copy buffer on it.
    void TearDown() override
    {
        layer_notice_post = nullptr;
        canvas_hooks.free_copy_buffer = nullptr;
        OpsFixture::TearDown();
    }
};

// Adds the rectangle to the selection without clearing an earlier one. The content update has to
// follow the fill, as it works on the pixels just written.
void select_rect(Canvas* c, i32 left, i32 top, i32 right, i32 bottom)
{
    layer_fill_rect(c->selection_layer, left, top, right, bottom, 0x4000);
    selection_update_content(c);
}

// The option travels in the creation parameters; the tests find it again in the mask's
// LAYER_ATTR_IVLM and in the mask_option of the copied item.
Layer* add_mask(Canvas* c, Layer* l, u8 option)
{
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_LMSK;
    p.option = option;
    Layer* m = layer_create(c, &p, 0);
    EXPECT_NE(m, nullptr);
    canvas_attach_layer_mask(c, l, m);
    return m;
}

// Copies the selected pixels (and mask pixels) of the layer as the copy
// command does, into a new buffer over the rectangle.
CopyBuffer* copy_layer(Canvas* c, Layer* l, const Rect& sel)
{
    // The new buffer also becomes the canvas's copy_buffer, which is how copybuf_finish finds it
    // from the canvas alone.
    CopyBuffer* b = copybuf_create(c, &sel);
    CopyBufferItem* it = copybuf_item_create(b, l);
    EXPECT_NE(it, nullptr);
    EXPECT_EQ(copybuf_item_make_pixels(b, it, l), 0);
    // Copied pixels keep their canvas positions: a pixel at (40, 30) is still at (40, 30) in the
    // item. The shift to the origin happens only on pasting.
    pixop_copy_selection(c, l, it->pixels, &sel);
    if (l->layer_mask) {
        EXPECT_EQ(copybuf_item_make_mask(b, it, l->layer_mask), 0);
        pixop_copy_selection(c, l->layer_mask, it->mask, &sel);
    }
    return b;
}

// Meant for a buffer that went through copybuf_finish, when the format's width and height are
// those of the content bounds. The caller destroys the canvas.
Canvas* canvas_for(const CopyBuffer* b)
{
    CanvasCreateParams p = {};
    p.format = b->format;
    p.background_color = b->background_color;
    return canvas_create(&p, CANVAS_CREATE_UNLISTED | CANVAS_CREATE_TEMPORARY);
}

} // namespace

TEST_F(CopyBufTest, ItemKindFollowsTheLayerType)
{
    struct Case {
        u32 type;
        u8 depth;
        u32 kind;
    };
    const Case cases[] = {
        {LAYER_TYPE_NORM, 0, 4}, {LAYER_TYPE_NORM, 1, 4}, {LAYER_TYPE_FOLD, 0, 4}, {LAYER_TYPE_TEXT, 2, 4},
        {LAYER_TYPE_LIWK, 0, 6}, {LAYER_TYPE_SHAP, 0, 7}, {LAYER_TYPE_PATT, 0, 4},
    };
    HistCanvas hc(64, 64);
    const Rect sel = {0, 0, 64, 64};
    CopyBuffer* b = copybuf_create(hc.c, &sel);
    for (const Case& k : cases) {
        // A zeroed layer that belongs to no canvas is enough here, as only its type and depth are
        // set and checked.
        Layer l = {};
        l.type = k.type;
        l.depth = k.depth;
        CopyBufferItem* it = copybuf_item_create(b, &l);
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(it->kind, k.kind) << k.type;
        EXPECT_EQ(it->depth, k.depth) << k.type;
        EXPECT_EQ(copybuf_last(b), it);
    }
    // Copy order is list order, linked both ways.
    i32 n = 0;
    // The first item has no prev and must be the list head; for a later one, the next of its prev
    // must lead back to it.
    for (CopyBufferItem* it = copybuf_first(b); it; it = it->next, n++)
        EXPECT_EQ(it->prev ? it->prev->next : copybuf_first(b), it);
    EXPECT_EQ(n, (i32)(sizeof(cases) / sizeof(cases[0])));
    // A new copy replaces the buffer; the canvas frees the last one.
    CopyBuffer* again = copybuf_create(hc.c, &sel);
    EXPECT_EQ(hc.c->copy_buffer, again);
    EXPECT_EQ(copybuf_first(again), nullptr);
}

// The painted square starts at (150, 100) and the selection ends at (90, 70), so the copy takes no
// pixels. With false, copybuf_finish drops the buffer and posts the notice; with true it keeps the
// buffer and uses the selection as bounds, giving 90 - 10 = 80 by 70 - 20 = 50.
TEST_F(CopyBufTest, EmptySelectionGivesTheNoticeUnlessTheWholeSelectionCounts)
{
    HistCanvas hc(200, 150);
    layer_fill_rect(hc.layer, 150, 100, 200, 150, 0x4000200010000800ull);
    select_rect(hc.c, 10, 20, 90, 70);
    const Rect sel = {10, 20, 90, 70};
    copy_layer(hc.c, hc.layer, sel);
    EXPECT_FALSE(copybuf_finish(hc.c, false));
    EXPECT_EQ(hc.c->copy_buffer, nullptr);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], LAYEROP_NOTICE_NO_FLOAT_PIXELS);

    // The copy has to be made again, because the failed finish left the canvas without a buffer.
    CopyBuffer* b = copy_layer(hc.c, hc.layer, sel);
    ASSERT_TRUE(copybuf_finish(hc.c, true));
    EXPECT_EQ(hc.c->copy_buffer, b);
    // Still the one notice from the first attempt.
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_EQ(b->bounds.left, 10);
    EXPECT_EQ(b->bounds.top, 20);
    EXPECT_EQ(b->bounds.right, 90);
    EXPECT_EQ(b->bounds.bottom, 70);
    EXPECT_EQ(b->format.width, 80);
    EXPECT_EQ(b->format.height, 50);
}

TEST_F(CopyBufTest, BoundsCoverPixelsAndMaskAndKeepTheSourceFormat)
{
    HistCanvas hc(200, 150);
    hc.c->format.background_mode = 0x21;
    hc.c->format.size_unit = 2;
    hc.c->format.resolution_unit = 1;
    hc.c->background_color = 0x00123456;
    layer_fill_rect(hc.layer, 40, 30, 70, 60, 0x4000200010000800ull);
    Layer* m = add_mask(hc.c, hc.layer, 0);
    // The mask runs down to 90 but the selection stops at 80, so the bottom bound shows that the
    // mask is clipped too.
    layer_fill_rect(m, 100, 50, 103, 90, 0x3000);
    select_rect(hc.c, 0, 0, 120, 80);
    copy_layer(hc.c, hc.layer, {0, 0, 120, 80});
    ASSERT_TRUE(copybuf_finish(hc.c, false));
    CopyBuffer* b = hc.c->copy_buffer;
    ASSERT_NE(b, nullptr);
    // Pixels give (40, 30)-(70, 60); the mask adds up to (103, 80), clipped
    // by the selection.
    EXPECT_EQ(b->bounds.left, 40);
    EXPECT_EQ(b->bounds.top, 30);
    EXPECT_EQ(b->bounds.right, 103);
    EXPECT_EQ(b->bounds.bottom, 80);
    EXPECT_EQ(b->format.color_mode, hc.c->format.color_mode);
    EXPECT_EQ(b->format.background_mode, 0x21);
    EXPECT_EQ(b->format.size_unit, 2);
    EXPECT_EQ(b->format.resolution_unit, 1);
    // 103 - 40 = 63 wide and 80 - 30 = 50 high, the size of the bounds and not of the 200 x 150
    // source.
    EXPECT_EQ(b->format.width, 63);
    EXPECT_EQ(b->format.height, 50);
    EXPECT_EQ(b->format.resolution, 1857713u);
    EXPECT_EQ(b->background_color, 0x00123456u);
    EXPECT_EQ(copybuf_first(b)->mask_option, (u8)m->attrs[LAYER_ATTR_IVLM]);
}

TEST_F(CopyBufTest, PastedContentStartsAtTheOriginWithAnyWorkerCount)
{
    HistCanvas hc(300, 200);
    Layer* l = hc.layer;
    histtest_paint(hc.c, l, nullptr, histtest_random_writes(75, 0, 0, 9, 6, 50));
    Layer* m = add_mask(hc.c, l, 1);
    layer_fill_rect(m, 60, 45, 190, 140, 0x2400);
    select_rect(hc.c, 37, 21, 251, 177);
    copy_layer(hc.c, l, {37, 21, 251, 177});
    ASSERT_TRUE(copybuf_finish(hc.c, false));
    CopyBuffer* b = hc.c->copy_buffer;
    // Taking the pointer off the canvas makes the test its owner; left there, the buffer would be
    // freed a second time when hc goes.
    hc.c->copy_buffer = nullptr; // the command hands it on
    const Rect at = b->bounds;
    const i32 w = at.right - at.left, h = at.bottom - at.top;
    // The corner is away from the origin, so pasting must move the content: (37, 21) has to land
    // on (0, 0).
    ASSERT_EQ(at.left, 37);
    ASSERT_EQ(at.top, 21);
    // What the paste must give: the copied pixels from the bounds' corner.
    const std::vector<u64> want = ops_pixels(copybuf_first(b)->pixels, at.left, at.top, at.right, at.bottom);
    const std::vector<u64> want_mask = ops_pixels(copybuf_first(b)->mask, at.left, at.top, at.right, at.bottom);
    // Guards against comparing blank with blank.
    EXPECT_NE(want[0], 0u);
    histtest_with_workers([&](i32) {
        // Each worker count pastes the same buffer into a fresh canvas. The expected pixels were
        // read once beforehand, so a paste that altered the buffer would fail on a later pass.
        Canvas* c = canvas_for(b);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->width, w);
        EXPECT_EQ(c->height, h);
        ASSERT_EQ(copybuf_paste_layers(c, b), 0);
        Layer* pasted = c->layers.first;
        ASSERT_NE(pasted, nullptr);
        EXPECT_EQ(pasted->type, LAYER_TYPE_NORM);
        EXPECT_EQ(pasted->next, nullptr);
        EXPECT_EQ(ops_pixels(pasted->levels[0], 0, 0, w, h), want);
        Layer* pm = pasted->layer_mask;
        ASSERT_NE(pm, nullptr);
        EXPECT_EQ(pm->owner, pasted);
        EXPECT_EQ(pm->attrs[LAYER_ATTR_USLM], 1);
        EXPECT_EQ(pm->attrs[LAYER_ATTR_MVLM], 1);
        // The option bit given to add_mask survives the copy and the paste.
        EXPECT_EQ(pm->attrs[LAYER_ATTR_IVLM] & 1, 1);
        EXPECT_EQ(ops_pixels(pm->levels[0], 0, 0, w, h), want_mask);
        canvas_destroy(&c);
    });
    copybuf_free(&b);
    EXPECT_EQ(b, nullptr);
    copybuf_free(&b); // null is ignored
}

TEST_F(CopyBufTest, PasteKeepsItemOrderAndAGreySourceDepth)
{
    HistCanvas hc(96, 64, 1);
    Layer* top = hc.layer;
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_NORM;
    Layer* below = layer_create(hc.c, &p, 0);
    ASSERT_NE(below, nullptr);
    canvas_layer_insert(hc.c, nullptr, below);
    layer_fill_rect(top, 0, 0, 32, 32, 0x40001000u);
    layer_fill_rect(below, 40, 10, 90, 60, 0x40003000u);
    select_rect(hc.c, 0, 0, 96, 64);
    const Rect sel = {0, 0, 96, 64};
    CopyBuffer* b = copybuf_create(hc.c, &sel);
    // Items are made in this order, and the pasted layers are expected in the same order from
    // layers.first on.
    for (Layer* l : {top, below}) {
        CopyBufferItem* it = copybuf_item_create(b, l);
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(it->depth, l->depth);
        ASSERT_EQ(copybuf_item_make_pixels(b, it, l), 0);
        pixop_copy_selection(hc.c, l, it->pixels, &sel);
    }
    ASSERT_TRUE(copybuf_finish(hc.c, false));
    // The bounds are the union over both items, (0, 0)-(32, 32) and (40, 10)-(90, 60), hence (0,
    // 0)-(90, 60).
    EXPECT_EQ(b->bounds.right, 90);
    EXPECT_EQ(b->bounds.bottom, 60);
    Canvas* c = canvas_for(b);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->format.color_mode, 1);
    ASSERT_EQ(copybuf_paste_layers(c, b), 0);
    Layer* first = c->layers.first;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->next, nullptr);
    EXPECT_EQ(tilegrid_read_pixel(first->levels[0], 5, 5), 0x40001000u);
    EXPECT_EQ(tilegrid_read_pixel(first->next->levels[0], 40, 10), 0x40003000u);
    // The union starts at the origin, so nothing shifts, and column 39, just left of the fill,
    // must stay empty.
    EXPECT_EQ(tilegrid_read_pixel(first->next->levels[0], 39, 10), 0u);
    canvas_destroy(&c);
}
