/*
 * Checks two ways of reaching layers on a canvas: walking the layer list as a folder tree, and
 * following the work lists that layers join and leave. The tree tests share one fixture, whose
 * insertion order and depths define the nesting, and compare the layers returned by pointer. The
 * work-list tests start from an empty canvas, call the queue functions, then read the list heads,
 * links and per-layer flags directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "document/canvas.h"
#include "document/layertree.h"
#include "support/docfix.h"

namespace {

// F1 { A, F2 { B, F3 { C } } }, D, F4 { }, E
struct Tree {
    TestCanvas tc;
    BareLayers b;
    Layer *f1, *a, *f2, *bb, *f3, *c, *d, *f4, *e;
    Tree()
    {
        f1 = b.make(1, LAYER_TYPE_FOLD, 0);
        a = b.make(2, LAYER_TYPE_NORM, 1);
        f2 = b.make(3, LAYER_TYPE_FOLD, 1);
        bb = b.make(4, LAYER_TYPE_NORM, 2);
        f3 = b.make(5, LAYER_TYPE_FOLD, 2);
        c = b.make(6, LAYER_TYPE_NORM, 3);
        d = b.make(7, LAYER_TYPE_NORM, 0);
        f4 = b.make(8, LAYER_TYPE_FOLD, 0);
        e = b.make(9, LAYER_TYPE_NORM, 0);
        // Nesting comes from depth and list order together, so this order matters: B, at depth 2,
        // belongs to F2 because it follows that depth-1 folder.
        for (Layer* l : {f1, a, f2, bb, f3, c, d, f4, e}) canvas_layer_insert(&tc.c, nullptr, l);
    }
};

TEST(LayerTree, Walks)
{
    Tree t;
    struct Case {
        Layer* layer;
        // Here first means the first layer of the folder that holds the layer, not a folder's own
        // first child: for F2 it is A. The after column differs from next_sib when a layer ends
        // its folder: F3 has no next sibling, yet D follows its subtree.
        Layer *parent, *first, *prev_sib, *next_sib, *after;
    } cases[] = {
        {t.f1, nullptr, t.f1, nullptr, t.d, t.d},
        {t.a, t.f1, t.a, nullptr, t.f2, t.f2},
        {t.f2, t.f1, t.a, t.a, nullptr, t.d},     // its subtree ends where F1's does
        {t.bb, t.f2, t.bb, nullptr, t.f3, t.f3},
        {t.f3, t.f2, t.bb, t.bb, nullptr, t.d},
        {t.c, t.f3, t.c, nullptr, nullptr, t.d},  // the folder ends right after it
        {t.d, nullptr, t.f1, t.f1, t.f4, t.f4},   // previous sibling skips all of F1
        {t.f4, nullptr, t.f1, t.d, t.e, t.e},     // empty folder
        {t.e, nullptr, t.f1, t.f4, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layer->id);
        EXPECT_EQ(layer_parent_folder(c.layer), c.parent);
        EXPECT_EQ(layer_first_in_folder(c.layer), c.first);
        EXPECT_EQ(layer_prev_sibling(c.layer), c.prev_sib);
        EXPECT_EQ(layer_next_sibling(c.layer), c.next_sib);
        EXPECT_EQ(layer_after_subtree(c.layer), c.after);
    }
}

TEST(LayerTree, ShownNeighbours)
{
    Tree t;
    // F2, B, F3, C and F4 stay unmarked, so going from A to D, or back, must step over four
    // layers.
    for (Layer* l : {t.f1, t.a, t.d, t.e}) l->shown_in_panel = 1;
    EXPECT_EQ(layer_next_shown(t.a), t.d);
    EXPECT_EQ(layer_prev_shown(t.d), t.a);
    EXPECT_EQ(layer_prev_shown(t.f1), nullptr);
    EXPECT_EQ(layer_next_shown(t.e), nullptr);
    EXPECT_EQ(layer_next_shown(t.c), t.d); // the layer itself is not tested
}

// Lists the ids in queue order, so one string comparison catches a wrong order, a duplicate and a
// missing layer.
std::string thumbs(Canvas* c)
{
    std::string s;
    for (Layer* l = (Layer*)c->thumbnail_queue.first; l; l = (Layer*)l->thumb_links.next) s += std::to_string(l->id) + " ";
    return s;
}

TEST(LayerWorkLists, ThumbnailQueueTakesPaintedTypesOnce)
{
    TestCanvas tc;
    BareLayers b;
    Layer* raster = b.make(1, LAYER_TYPE_NORM);
    Layer* pattern = b.make(2, LAYER_TYPE_PATT);
    Layer* folder = b.make(3, LAYER_TYPE_FOLD);
    Layer* mask = b.make(4, LAYER_TYPE_LMSK);
    Layer* text = b.make(5, LAYER_TYPE_TEXT);
    // Nonzero sizes let the later zero checks prove that queueing resets them.
    raster->thumbnail_width = 40;
    raster->thumbnail_height = 30;
    layer_queue_thumbnail(&tc.c, raster);
    layer_queue_thumbnail(&tc.c, pattern);
    layer_queue_thumbnail(&tc.c, folder);
    layer_queue_thumbnail(&tc.c, mask);
    layer_queue_thumbnail(&tc.c, raster);
    layer_queue_thumbnail(&tc.c, nullptr);
    layer_queue_thumbnail_by_type(&tc.c, text);
    EXPECT_EQ(thumbs(&tc.c), "1 4 5 ");
    EXPECT_EQ(raster->thumbnail_width, 0);
    EXPECT_EQ(raster->thumbnail_height, 0);
    EXPECT_EQ(pattern->thumb_queued, 0);
    // The mask sits between two others, so its removal must join raster to text.
    layer_unqueue_thumbnail(&tc.c, mask);
    EXPECT_EQ(thumbs(&tc.c), "1 5 ");
    EXPECT_EQ(mask->thumb_queued, 0);
    EXPECT_EQ(mask->thumb_links.next, nullptr);
}

TEST(LayerWorkLists, DirtyMarksMergeKindsAndRectangles)
{
    TestCanvas tc;
    BareLayers b;
    Layer* raster = b.make(1, LAYER_TYPE_NORM);
    Layer* text = b.make(2, LAYER_TYPE_TEXT);
    // The union takes each edge's extreme: left min(0, 20) = 0, top min(0, -5) = -5, right max(10,
    // 30) = 30, bottom max(10, 8) = 10.
    Rect r1 = {0, 0, 10, 10}, r2 = {20, -5, 30, 8};
    raster->dirty_pass = 1;
    layer_mark_dirty(&tc.c, raster, &r1, 0);
    EXPECT_EQ(raster->dirty_pass, 0);
    layer_mark_dirty(&tc.c, raster, &r2, LAYER_DIRTY_REFIT);
    layer_mark_dirty(&tc.c, text, &r1, 1); // not a type the flush handles
    EXPECT_EQ(raster->dirty_kinds, 1);
    EXPECT_EQ(raster->dirty_rect.left, 0);
    EXPECT_EQ(raster->dirty_rect.top, -5);
    EXPECT_EQ(raster->dirty_rect.right, 30);
    EXPECT_EQ(raster->dirty_rect.bottom, 10);
    // Head and tail are both raster: marking it twice linked it once.
    EXPECT_EQ(tc.c.dirty_layers.first, raster);
    EXPECT_EQ(tc.c.dirty_layers.last, raster);
    EXPECT_EQ(text->on_dirty_list, 0);
}

TEST(LayerWorkLists, MovingListInsertsAndLeavingClearsEverything)
{
    TestCanvas tc;
    BareLayers b;
    Layer *x = b.make(1), *y = b.make(2), *z = b.make(3);
    layer_moving_append(&tc.c, x);
    layer_moving_insert_before(&tc.c, x, y);
    // A null position means the end: y went before x, then z last, giving 2, 1, 3.
    layer_moving_insert_before(&tc.c, nullptr, z);
    std::string s;
    for (Layer* l = (Layer*)tc.c.moving_layers.first; l; l = (Layer*)l->moving_links.next) s += std::to_string(l->id);
    EXPECT_EQ(s, "213");
    // The test sets this flag by hand after linking, as it does for the history list below.
    for (Layer* l : {x, y, z}) l->on_moving_list = 1;

    // A layer on all four lists leaves each of them.
    Rect r = {0, 0, 1, 1};
    layer_mark_dirty(&tc.c, x, &r, 0);
    layer_queue_thumbnail(&tc.c, x);
    layer_history_append(&tc.c, x);
    x->on_history_list = 1;
    layer_worklists_leave(&tc.c, x);
    // x stood between y and z, so both ends survive; it was alone on the other three lists, which
    // become empty.
    EXPECT_EQ(tc.c.moving_layers.first, y);
    EXPECT_EQ(tc.c.moving_layers.last, z);
    EXPECT_EQ(tc.c.dirty_layers.first, nullptr);
    EXPECT_EQ(tc.c.thumbnail_queue.first, nullptr);
    EXPECT_EQ(tc.c.history_layers.first, nullptr);
    EXPECT_EQ(x->on_moving_list | x->on_dirty_list | x->thumb_queued | x->on_history_list, 0);
}

} // namespace
