// Layer lifecycle with history: delete and its undo bring back everything
// the user set on the layer; new layers follow the folder and clipping rules
// and the depth limit; duplicates of folders renumber only the move groups
// used inside them; masks, fill and clear are undone; and an abort at any
// point of a duplicate or a delete leaves the tree, the pixels and the
// history as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "document/canvas.h"
#include "document/layername.h"
#include "document/layertree.h"
#include "document/levels.h"
#include "foundation/memstream.h"
#include "history/layerprops.h"
#include "document/layertiles.h"
#include "history/pixop.h"
#include "history/selection.h"
#include "history/tests/support/layerops_fixture.h"
#include "history/tests/support/layertree_state.h"

namespace {

struct LayerLife : LayerOpsFixture {};

// A raster layer with everything a user can set on it.
Layer* dressed_layer(HistCanvas& hc, Layer* before, u64 seed)
{
    Layer* l = lo_layer(hc.c, before, LAYER_TYPE_NORM, 0, L"Ink");
    l->name_number = 4;
    l->attrs[LAYER_ATTR_BLND] = 3;
    l->attrs[LAYER_ATTR_OPAC] = 61;
    l->attrs[LAYER_ATTR_PANT] = 20;
    l->attrs[LAYER_ATTR_LOC0] = 1;
    l->attrs[LAYER_ATTR_LOC2] = 1;
    l->attrs[LAYER_ATTR_PVAL] = 40;
    l->attrs[LAYER_ATTR_PSCL] = 250;
    l->attrs[LAYER_ATTR_ITEX] = 1;
    l->attrs[LAYER_ATTR_ESEL] = LAYER_EFFECT_HALFTONE;
    l->attrs[LAYER_ATTR_FRWD] = 5;
    l->attrs[LAYER_ATTR_BHSH] = 2;
    l->attrs[LAYER_ATTR_BHLP] = 85;
    l->attrs[LAYER_ATTR_BHAG] = 15;
    l->offset_x = 7;
    l->offset_y = -3;
    EXPECT_EQ(layer_set_paper_name(l, L"Canvas grain"), 0);
    histtest_paint(hc.c, l, nullptr, histtest_random_writes(seed, 0, 0, 4, 3, 10));
    layer_refresh_rect(hc.c, l, nullptr);
    return l;
}

TEST_F(LayerLife, DeleteUndoRestoresEverythingAndRedoDeletesAgain)
{
    HistCanvas hc(128, 96);
    Layer* bottom = hc.layer;
    Layer* ink = dressed_layer(hc, bottom, 3);
    lo_layer(hc.c, ink, LAYER_TYPE_NORM, 0, L"Top");
    // A mask with pixels of its own comes back too.
    ASSERT_EQ(lo_step(hc.c, [&] { layerop_new_layer_mask(hc.c, ink, nullptr, 0); }), 1);
    histtest_paint(hc.c, ink->layer_mask, nullptr, {{1, 1, TileWrite::VALUE, 0x2000}});
    const u32 ink_id = ink->id;
    const auto before = tree_state(hc.c);
    ASSERT_EQ(before.size(), 3u);

    ASSERT_EQ(lo_step(hc.c, [&] { layerop_delete_layer(hc.c, ink); }), 1);
    EXPECT_EQ(canvas_find_layer(hc.c, ink_id), nullptr);
    const auto deleted = tree_state(hc.c);
    ASSERT_EQ(deleted.size(), 2u);

    history_undo_step(hc.c);
    EXPECT_TRUE(same_tree(tree_state(hc.c), before));
    Layer* back = canvas_find_layer(hc.c, ink_id);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->next, bottom); // its place in the list
    EXPECT_TRUE(histtest_counts_hold(hc.c, back));

    history_redo_step(hc.c);
    EXPECT_TRUE(same_tree(tree_state(hc.c), deleted));
    history_undo_step(hc.c);
    EXPECT_TRUE(same_tree(tree_state(hc.c), before));
}

TEST_F(LayerLife, NameLongerThanTheLimitIsNotRestored)
{
    HistCanvas hc(64, 64);
    const std::wstring long_name(300, L'x');
    Layer* l = lo_layer(hc.c, hc.layer, LAYER_TYPE_NORM, 0, long_name.c_str());
    Layer* s = lo_layer(hc.c, hc.layer, LAYER_TYPE_NORM, 0, std::wstring(255, L'y').c_str());
    const u32 id = l->id, sid = s->id;
    ASSERT_EQ(lo_step(hc.c, [&] {
                  layerop_delete_layer(hc.c, l);
                  layerop_delete_layer(hc.c, s);
              }),
              1);
    history_undo_step(hc.c);
    ASSERT_NE(canvas_find_layer(hc.c, id), nullptr);
    EXPECT_EQ(canvas_find_layer(hc.c, id)->name_base, nullptr);
    EXPECT_EQ(std::wstring(canvas_find_layer(hc.c, sid)->name_base), std::wstring(255, L'y'));
}

// New layers: the position rules and the depth limit, as a table. The
// canvas holds a chain of open folders nested to the given depth with a
// raster layer at the bottom.
TEST_F(LayerLife, NewLayerPositionsAndDepthLimit)
{
    struct Case {
        const char* what;
        u32 nest;      // open folders above the position
        bool at_folder; // the position is the innermost folder itself
        u32 type;
        bool allowed;
        u32 depth;
    };
    const Case cases[] = {
        {"raster inside an open folder at depth 9", 10, true, LAYER_TYPE_NORM, true, 10},
        {"raster inside an open folder at depth 10", 11, true, LAYER_TYPE_NORM, false, 0},
        {"folder at depth 9", 9, false, LAYER_TYPE_FOLD, true, 9},
        {"folder at depth 10", 10, false, LAYER_TYPE_FOLD, false, 0},
        {"folder before an open folder at depth 9", 10, true, LAYER_TYPE_FOLD, true, 9},
        {"raster at depth 10", 10, false, LAYER_TYPE_NORM, true, 10},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        HistCanvas hc(64, 64);
        NoticeLog notices;
        Layer* inner = nullptr;
        for (u32 d = 0; d < k.nest; d++) inner = lo_layer(hc.c, nullptr, LAYER_TYPE_FOLD, d);
        Layer* leaf = lo_layer(hc.c, nullptr, LAYER_TYPE_NORM, k.nest);
        Layer* before = k.at_folder ? inner : leaf;
        const u32 count = hc.c->layers.count;
        Layer* made = nullptr;
        LayerNewParams p = {};
        p.type = k.type;
        const int recorded = lo_step(hc.c, [&] { made = layerop_create_layer(hc.c, before, &p); });
        if (!k.allowed) {
            EXPECT_EQ(made, nullptr);
            EXPECT_EQ(recorded, 0); // nothing recorded
            EXPECT_EQ(hc.c->layers.count, count);
            ASSERT_EQ(notices.keys.size(), 1u);
            EXPECT_EQ(notices.keys[0], LAYEROP_NOTICE_FOLDER_DEPTH);
            continue;
        }
        ASSERT_NE(made, nullptr);
        EXPECT_TRUE(notices.keys.empty());
        EXPECT_EQ(made->folder_depth, k.depth);
        // Inside an open folder it is the folder's first child.
        if (k.at_folder && k.type != LAYER_TYPE_FOLD) EXPECT_EQ(made->prev, inner);
        else EXPECT_EQ(made->next, before);
        history_undo_step(hc.c);
        EXPECT_EQ(hc.c->layers.count, count);
        history_redo_step(hc.c);
        EXPECT_EQ(hc.c->layers.count, count + 1);
    }
}

TEST_F(LayerLife, NewLayerNextToAClippingGroup)
{
    HistCanvas hc(64, 64);
    Layer* base = hc.layer;
    Layer* c1 = lo_layer(hc.c, base);
    Layer* c2 = lo_layer(hc.c, c1);
    c1->attrs[LAYER_ATTR_CGRP] = c2->attrs[LAYER_ATTR_CGRP] = 1;
    // Placed under the lower clipped layer: a raster layer joins the group.
    Layer* r = nullptr;
    LayerNewParams p = {};
    p.type = LAYER_TYPE_NORM;
    ASSERT_EQ(lo_step(hc.c, [&] { r = layerop_create_layer(hc.c, base, &p); }), 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->attrs[LAYER_ATTR_CGRP], 1);
    EXPECT_EQ(r->next, base);
    // A folder there joins the group too; a ruler layer is kept out of it
    // and goes above the whole clipped run, which still clips onto its base.
    Layer* f = nullptr;
    p.type = LAYER_TYPE_FOLD;
    ASSERT_EQ(lo_step(hc.c, [&] { f = layerop_create_layer(hc.c, base, &p); }), 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->next, base);
    EXPECT_EQ(f->attrs[LAYER_ATTR_CGRP], 1);
    Layer* g = nullptr;
    p.type = LAYER_TYPE_NGRD;
    ASSERT_EQ(lo_step(hc.c, [&] { g = layerop_create_layer(hc.c, base, &p); }), 1);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->next, c2);
    EXPECT_EQ(g->attrs[LAYER_ATTR_CGRP], 0);
    // A rectangle past the working area is refused.
    LayerNewParams big = {};
    big.type = LAYER_TYPE_NORM;
    big.has_rect = 1;
    big.rect = {0, 0, CANVAS_SIZE_MAX * 4, 64};
    Layer* none = reinterpret_cast<Layer*>(1);
    EXPECT_EQ(lo_step(hc.c, [&] { none = layerop_create_layer(hc.c, base, &big); }), 0);
    EXPECT_EQ(none, nullptr);
}

TEST_F(LayerLife, DuplicatedFolderGetsFreshMoveGroupsOnlyForGroupsUsedInside)
{
    HistCanvas hc(64, 64);
    Layer* outside = hc.layer;
    Layer* folder = lo_layer(hc.c, outside, LAYER_TYPE_FOLD, 0, L"Folder");
    Layer* a = lo_layer(hc.c, outside, LAYER_TYPE_NORM, 1, L"A");
    Layer* b = lo_layer(hc.c, outside, LAYER_TYPE_NORM, 1, L"B");
    Layer* c = lo_layer(hc.c, outside, LAYER_TYPE_NORM, 1, L"C");
    a->attrs[LAYER_ATTR_MGID] = b->attrs[LAYER_ATTR_MGID] = 700; // only inside
    c->attrs[LAYER_ATTR_MGID] = outside->attrs[LAYER_ATTR_MGID] = 900; // also outside
    histtest_paint(hc.c, b, nullptr, {{0, 0, TileWrite::DRAW, 5}});
    const auto before = tree_state(hc.c);

    Layer* copy = nullptr;
    ASSERT_EQ(lo_step(hc.c, [&] { copy = layerop_duplicate_subtree(hc.c, folder, folder, true); }), 1);
    ASSERT_NE(copy, nullptr);
    Layer* ca = copy->next;
    Layer* cb = ca->next;
    Layer* cc = cb->next;
    ASSERT_EQ(cc->next, folder);
    EXPECT_EQ(ca->folder_depth, 1);
    EXPECT_EQ(ca->attrs[LAYER_ATTR_MGID], (i32)ca->id); // the first copy's own id
    EXPECT_EQ(cb->attrs[LAYER_ATTR_MGID], (i32)ca->id);
    EXPECT_EQ(cc->attrs[LAYER_ATTR_MGID], 900);
    EXPECT_EQ(a->attrs[LAYER_ATTR_MGID], 700);
    EXPECT_EQ(layer_state_pixels(hc.c, cb), layer_state_pixels(hc.c, b));
    // The copy of the folder is renamed; its contents keep their names.
    EXPECT_EQ(std::wstring(copy->name_base), L"Folder");
    EXPECT_EQ(copy->name_number, LAYER_NAME_PAREN | 2u);
    EXPECT_EQ(std::wstring(cb->name_base), L"B");

    const auto after = tree_state(hc.c);
    history_undo_step(hc.c);
    EXPECT_TRUE(same_tree(tree_state(hc.c), before));
    history_redo_step(hc.c);
    EXPECT_TRUE(same_tree(tree_state(hc.c), after));
}

TEST_F(LayerLife, MoveGroupMaps)
{
    HistCanvas hc(64, 64);
    Layer* outside = hc.layer;
    Layer* f1 = lo_layer(hc.c, outside, LAYER_TYPE_FOLD, 0);
    Layer* in1 = lo_layer(hc.c, outside, LAYER_TYPE_NORM, 1);
    Layer* f2 = lo_layer(hc.c, outside, LAYER_TYPE_FOLD, 0);
    Layer* in2 = lo_layer(hc.c, outside, LAYER_TYPE_NORM, 1);
    in1->attrs[LAYER_ATTR_MGID] = 11;
    in2->attrs[LAYER_ATTR_MGID] = 22;
    outside->attrs[LAYER_ATTR_MGID] = 22;
    f1->selected = f2->selected = 1;
    MoveGroupMap map = {};
    movegroup_map_build(&map, true, hc.c, nullptr);
    ASSERT_EQ(map.count, 1u);
    EXPECT_EQ(map.pairs[0].old_id, 11u);
    EXPECT_EQ(movegroup_map_apply(&map, 11, 500), 500u);
    EXPECT_EQ(movegroup_map_apply(&map, 11, 501), 500u);
    EXPECT_EQ(movegroup_map_apply(&map, 22, 502), 22u);
    EXPECT_EQ(movegroup_map_apply(&map, 0, 503), 0u);
    movegroup_map_build_inside(&map, false, hc.c, f2);
    ASSERT_EQ(map.count, 1u);
    EXPECT_EQ(map.pairs[0].old_id, 22u);
    EXPECT_EQ(map.pairs[0].new_id, 0u);
    movegroup_map_free(&map);
}

// An abort injected at every fault point of a duplicate (with a mask and
// content) and of a delete: after the cancel the tree, the pixels and the
// history are exactly as before.
TEST_F(LayerLife, AbortAtEveryStepOfDuplicateAndDeleteChangesNothing)
{
    HistCanvas hc(128, 96);
    Layer* ink = dressed_layer(hc, hc.layer, 11);
    ASSERT_EQ(lo_step(hc.c, [&] { layerop_new_layer_mask(hc.c, ink, nullptr, 0); }), 1);
    histtest_paint(hc.c, ink->layer_mask, nullptr, {{0, 0, TileWrite::DRAW, 3}, {2, 1, TileWrite::VALUE, 0x1000}});
    const u32 ink_id = ink->id;
    struct Op {
        const char* what;
        std::function<void()> run;
    };
    const Op ops[] = {
        {"duplicate", [&] { layerop_duplicate_layer(hc.c, canvas_find_layer(hc.c, ink_id), 0, canvas_find_layer(hc.c, ink_id), true, nullptr); }},
        {"delete", [&] { layerop_delete_layer(hc.c, canvas_find_layer(hc.c, ink_id)); }},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.what);
        const auto tree = tree_state(hc.c);
        const u32 steps = lo_step_count(hc.c);
        const i64 sequence = hc.h()->sequence;
        int aborts = 0;
        for (i32 k = 1;; k++) {
            SCOPED_TRACE(k);
            const bool aborted = lo_step_aborting_at(hc.c, k, op.run);
            if (!aborted) break;
            aborts++;
            ASSERT_TRUE(same_tree(tree_state(hc.c), tree));
            ASSERT_EQ(lo_step_count(hc.c), steps);
            ASSERT_EQ(hc.h()->sequence, sequence);
            ASSERT_EQ(hc.h()->open_session, nullptr);
            ASSERT_TRUE(histtest_counts_hold(hc.c, canvas_find_layer(hc.c, ink_id)));
            ASSERT_LT(k, 100);
        }
        EXPECT_GE(aborts, 4);
        // The run that went through is undone to the same state.
        EXPECT_EQ(hc.h()->sequence, sequence + 1);
        history_undo_step(hc.c);
        EXPECT_TRUE(same_tree(tree_state(hc.c), tree));
    }
}

// A step that deleted selected layers and then aborted puts the selection
// back as it started: the layers it brings back are selected again, and the
// selection it changed on the way is undone too.
TEST_F(LayerLife, CancelledStepRestoresTheLayerSelection)
{
    HistCanvas hc(64, 64);
    Layer* a = hc.layer;
    Layer* b = lo_layer(hc.c, a);
    Layer* d = lo_layer(hc.c, b);
    a->selected = 1;
    b->selected = 1;
    canvas_recount_selection(hc.c);
    const u32 b_id = b->id;
    EXPECT_TRUE(lo_step_aborting_at(hc.c, 0, [&] {
        layerop_delete_layer(hc.c, b);
        a->selected = 0;
        d->selected = 1;
        err_abort();
    }));
    Layer* back = canvas_find_layer(hc.c, b_id);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->selected, 1);
    EXPECT_EQ(a->selected, 1);
    EXPECT_EQ(d->selected, 0);
    EXPECT_EQ(hc.c->selected_count, 2);
    EXPECT_EQ(hc.c->has_selected, 1);
}

TEST_F(LayerLife, MaskOperationsAreUndone)
{
    HistCanvas hc(64, 64);
    Layer* a = hc.layer;
    Layer* b = lo_layer(hc.c, a);
    Layer* m = nullptr;
    ASSERT_EQ(lo_step(hc.c, [&] { m = layerop_new_layer_mask(hc.c, a, nullptr, 1); }), 1);
    ASSERT_EQ(a->layer_mask, m);
    EXPECT_EQ(m->attrs[LAYER_ATTR_USLM], 1);
    EXPECT_EQ(a->attrs[LAYER_ATTR_USLM], 1);
    EXPECT_EQ(m->attrs[LAYER_ATTR_IVLM], 0x81); // inverted, attached
    const u32 mid = m->id;
    // Moving needs a source with a mask and a target without one.
    history_begin_session(hc.c, 20, 0);
    EXPECT_FALSE(layerop_move_layer_mask(hc.c, b, a));
    EXPECT_TRUE(layerop_move_layer_mask(hc.c, a, b));
    history_end_session(hc.c);
    EXPECT_EQ(a->layer_mask, nullptr);
    EXPECT_EQ(b->layer_mask, m);
    history_undo_step(hc.c);
    EXPECT_EQ(a->layer_mask, m);
    EXPECT_EQ(b->layer_mask, nullptr);
    ASSERT_EQ(lo_step(hc.c, [&] { layerop_delete_layer_mask(hc.c, a); }), 1);
    EXPECT_EQ(a->layer_mask, nullptr);
    EXPECT_EQ(canvas_find_layer(hc.c, mid), nullptr);
    history_undo_step(hc.c);
    ASSERT_NE(a->layer_mask, nullptr);
    EXPECT_EQ(a->layer_mask->id, mid);
    EXPECT_EQ(a->layer_mask->attrs[LAYER_ATTR_IVLM], 0x81);
    // Undo of the creation takes it away; redo brings it back.
    history_undo_step(hc.c);
    history_undo_step(hc.c);
    EXPECT_EQ(a->layer_mask, nullptr);
    history_redo_step(hc.c);
    ASSERT_NE(a->layer_mask, nullptr);
    EXPECT_EQ(a->layer_mask->id, mid);
}

TEST_F(LayerLife, FillAndClearAreUndone)
{
    HistCanvas hc(96, 64);
    Layer* l = hc.layer;
    histtest_paint(hc.c, l, nullptr, histtest_random_writes(21, 0, 0, 3, 2, 6));
    layer_refresh_rect(hc.c, l, nullptr);
    const auto painted = layer_state_pixels(hc.c, l);
    PixelFillColor red = {0xFF0000FFu, 0};
    ASSERT_EQ(lo_step(hc.c, [&] { layerop_fill_layer(hc.c, l, &red); }), 1);
    const auto filled = layer_state_pixels(hc.c, l);
    EXPECT_NE(filled, painted);
    EXPECT_EQ(filled[0], filled[filled.size() - 1]); // one value everywhere
    // The transparent colour without a selection clears the layer.
    PixelFillColor clear = {0, 0};
    ASSERT_EQ(lo_step(hc.c, [&] { layerop_fill_layer(hc.c, l, &clear); }), 1);
    Rect b;
    EXPECT_FALSE(tilegrid_bounds(l->levels[0], &b));
    history_undo_step(hc.c);
    EXPECT_EQ(layer_state_pixels(hc.c, l), filled);
    history_undo_step(hc.c);
    EXPECT_EQ(layer_state_pixels(hc.c, l), painted);
    ASSERT_EQ(lo_step(hc.c, [&] { layerop_clear_layer(hc.c, l); }), 1);
    EXPECT_FALSE(tilegrid_bounds(l->levels[0], &b));
    history_undo_step(hc.c);
    EXPECT_EQ(layer_state_pixels(hc.c, l), painted);
    lo_settle(hc.c);
    EXPECT_TRUE(histtest_counts_hold(hc.c, l));
}

TEST_F(LayerLife, DescriptionRecordsAndRebuildsTheLayer)
{
    HistCanvas hc(64, 64);
    Layer* f = lo_layer(hc.c, hc.layer, LAYER_TYPE_FOLD, 2, L"Group");
    f->name_number = 3;
    f->open = 0;
    f->folder_marked = 1;
    f->visible = 0;
    f->attrs[LAYER_ATTR_BLND] = 0;
    f->attrs[LAYER_ATTR_LOC3] = 1;
    history_begin_session(hc.c, 20, 0);
    HistoryAction* a = history_add_action(hc.c, nullptr, HAT_LAYDEL);
    layerop_record_layer(a, f);
    u64 size = 0;
    memstream_get_size(a->payload, &size);
    EXPECT_EQ(size, 10u); // "Group" in UTF-16, no terminator
    a->layid = 9999;      // a fresh id, so the copy can live beside it
    Layer* r = layerop_rebuild_layer(hc.c, a);
    history_cancel_session(hc.c);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->id, 9999u);
    EXPECT_EQ(r->list, nullptr); // not inserted
    LayerState want = layer_state_of(hc.c, f), got = layer_state_of(hc.c, r);
    got.id = want.id;
    EXPECT_TRUE(same_tree({got}, {want}));
    EXPECT_EQ(r->folder_marked, 1);
    layer_destroy(hc.c, &r);
}

// Floating the selection lifts the selected pixels of the current layer into
// a float (whole tiles move, partly selected ones are split); undo puts
// everything back and redo lifts it again; deleting the float and settling
// it are undone too; a selection over transparent pixels cuts nothing.
TEST_F(LayerLife, FloatSelectionDeleteAndSettle)
{
    HistCanvas hc(128, 96);
    NoticeLog notices;
    Layer* l = hc.layer;
    histtest_paint(hc.c, l, nullptr, histtest_random_writes(31, 0, 0, 4, 3, 12));
    histtest_paint(hc.c, l, nullptr, {{1, 1, TileWrite::DRAW, 99}, {2, 1, TileWrite::DRAW, 77}});
    layer_refresh_rect(hc.c, l, nullptr);
    layer_fill_rect(hc.c->selection_layer, 32, 32, 80, 64, 0x4000); // tile (1, 1) whole, half of (2, 1)
    selection_update_content(hc.c);
    canvas_set_current_layer(hc.c, l);
    const auto before = tree_state(hc.c);
    const auto pixels = layer_state_pixels(hc.c, l);

    bool lifted = false;
    ASSERT_EQ(lo_step(hc.c, [&] { lifted = layerop_float_selection(hc.c, false); }), 1);
    ASSERT_TRUE(lifted);
    Layer* f = l->float_layer;
    ASSERT_NE(f, nullptr);
    const u32 fid = f->id;
    const auto rest = layer_state_pixels(hc.c, l);
    const auto part = layer_state_pixels(hc.c, f);
    EXPECT_EQ(part[40 * 128 + 40], pixels[40 * 128 + 40]); // selected: in the float
    EXPECT_EQ(rest[40 * 128 + 40], 0u);
    EXPECT_EQ(part[10 * 128 + 10], 0u); // unselected: stays
    EXPECT_EQ(rest[10 * 128 + 10], pixels[10 * 128 + 10]);
    EXPECT_EQ(hc.c->float_state, 2);

    history_undo_step(hc.c);
    EXPECT_EQ(l->float_layer, nullptr);
    EXPECT_EQ(canvas_find_layer(hc.c, fid), nullptr);
    EXPECT_TRUE(same_tree(tree_state(hc.c), before));
    history_redo_step(hc.c);
    ASSERT_NE(l->float_layer, nullptr);
    EXPECT_EQ(layer_state_pixels(hc.c, l), rest);
    EXPECT_EQ(layer_state_pixels(hc.c, l->float_layer), part);

    // Settling merges it back and deletes it; undo brings the float back.
    ASSERT_EQ(lo_step(hc.c, [&] { layerop_settle_floats(hc.c, 1); }), 1);
    EXPECT_EQ(l->float_layer, nullptr);
    EXPECT_EQ(hc.c->float_state, 0);
    EXPECT_EQ(layer_state_pixels(hc.c, l), pixels);
    history_undo_step(hc.c);
    ASSERT_NE(l->float_layer, nullptr);
    EXPECT_EQ(layer_state_pixels(hc.c, l), rest);
    EXPECT_EQ(layer_state_pixels(hc.c, l->float_layer), part);
    // Deleting it loses the lifted pixels until undone.
    ASSERT_EQ(lo_step(hc.c, [&] { layerop_delete_float(hc.c, l); }), 1);
    EXPECT_EQ(l->float_layer, nullptr);
    EXPECT_EQ(layer_state_pixels(hc.c, l), rest);
    history_undo_step(hc.c);
    ASSERT_NE(l->float_layer, nullptr);
    EXPECT_EQ(layer_state_pixels(hc.c, l->float_layer), part);

    // A step opened without settling leaves the float alone; one opened
    // with it merges the float first, in the same step.
    history_begin_session(hc.c, 20, 0);
    EXPECT_NE(l->float_layer, nullptr);
    history_end_session(hc.c);
    const u32 opened = history_begin_session(hc.c, 20, 1);
    EXPECT_EQ(opened, HISTORY_BEGIN_OPENED | HISTORY_BEGIN_FLOATS_SETTLED);
    EXPECT_EQ(l->float_layer, nullptr);
    EXPECT_EQ(layer_state_pixels(hc.c, l), pixels);
    ASSERT_EQ(history_end_session(hc.c), 1);
    history_undo_step(hc.c);
    ASSERT_NE(l->float_layer, nullptr);
    EXPECT_EQ(layer_state_pixels(hc.c, l->float_layer), part);

    // Over transparent pixels nothing is cut: the notice, and the cancelled
    // step leaves no float behind.
    HistCanvas empty(128, 96);
    layer_fill_rect(empty.c->selection_layer, 0, 0, 64, 64, 0x4000);
    selection_update_content(empty.c);
    canvas_set_current_layer(empty.c, empty.layer);
    history_begin_session(empty.c, 20, 0);
    EXPECT_FALSE(layerop_float_selection(empty.c, false));
    history_cancel_session(empty.c);
    EXPECT_EQ(empty.layer->float_layer, nullptr);
    EXPECT_EQ(empty.c->float_state, 0);
    ASSERT_EQ(notices.keys.size(), 1u);
    EXPECT_EQ(notices.keys[0], LAYEROP_NOTICE_NO_FLOAT_PIXELS);
}

// A canvas size change recorded as its before and after formats is undone
// and redone, the layers' grids following the canvas.
TEST_F(LayerLife, CanvasSizeIsUndoneAndRedone)
{
    HistCanvas hc(64, 64);
    histtest_paint(hc.c, hc.layer, nullptr, {{1, 1, TileWrite::DRAW, 8}});
    const CanvasFormat small = hc.c->format;
    CanvasFormat big = small;
    big.width = 160;
    big.height = 96;
    history_begin_session(hc.c, 8, 0);
    for (u32 type : {10u, 11u}) {
        HistoryAction* a = history_add_action(hc.c, nullptr, type);
        memcpy(a->fields.size.cm, type == 10 ? &small : &big, sizeof(CanvasFormat));
        history_action_done(a);
    }
    ASSERT_EQ(canvas_apply_format(hc.c, &big, false), 0);
    ASSERT_EQ(history_end_session(hc.c), 1);
    const auto pixels = layer_state_pixels(hc.c, hc.layer);
    history_undo_step(hc.c);
    EXPECT_EQ(hc.c->width, 64);
    EXPECT_EQ(hc.c->height, 64);
    history_redo_step(hc.c);
    EXPECT_EQ(hc.c->width, 160);
    EXPECT_EQ(hc.c->height, 96);
    EXPECT_EQ(layer_state_pixels(hc.c, hc.layer), pixels);
    EXPECT_EQ(tilegrid_read_pixel(hc.layer->levels[0], 150, 90), 0u);
}

TEST_F(LayerLife, DeletedFolderWithItsSubtreeComesBackInPlace)
{
    HistCanvas hc(64, 64);
    Layer* bottom = hc.layer;
    Layer* top = lo_layer(hc.c, bottom, LAYER_TYPE_NORM, 0, L"Top");
    Layer* f = lo_layer(hc.c, bottom, LAYER_TYPE_FOLD, 0, L"F");
    Layer* a = lo_layer(hc.c, bottom, LAYER_TYPE_NORM, 1, L"A");
    lo_layer(hc.c, bottom, LAYER_TYPE_FOLD, 1, L"G");
    Layer* b = lo_layer(hc.c, bottom, LAYER_TYPE_NORM, 2, L"B");
    lo_layer(hc.c, bottom, LAYER_TYPE_NORM, 1, L"C");
    histtest_paint(hc.c, a, nullptr, {{0, 0, TileWrite::DRAW, 1}});
    histtest_paint(hc.c, b, nullptr, {{1, 1, TileWrite::DRAW, 2}});
    const auto before = tree_state(hc.c);
    ASSERT_EQ(lo_step(hc.c, [&] { layerop_delete_subtree(hc.c, f); }), 1);
    EXPECT_EQ(top->next, bottom);
    EXPECT_EQ(hc.c->layers.count, 2);
    const auto after = tree_state(hc.c);
    history_undo_step(hc.c);
    EXPECT_TRUE(same_tree(tree_state(hc.c), before));
    history_redo_step(hc.c);
    EXPECT_TRUE(same_tree(tree_state(hc.c), after));
}

} // namespace
