/*
 * Tests how a canvas keeps track of its layers: the doubly linked list in panel order, the table
 * that finds layers by id, and the masks, floats and special slots that hang beside the list.
 * Inserting into the list also registers the id, while masks, floats and slot layers are
 * registered without being listed, so many checks pair a lookup by id with a look at the list.
 * Selection counts, folder states and the float state are derived values: the tests write the
 * fields directly and then call the matching recount or update before reading them. Each test
 * builds its own canvas and layers.
 */
#include <gtest/gtest.h>

#include <string>

#include "document/canvas.h"
#include "document/layertree.h"
#include "support/docfix.h"

namespace {

// Walks the list once by next and once by prev, prepending on the second walk so that both strings
// read in the same order. If the links disagree, both strings are returned, so the caller's
// comparison fails and the message shows each direction.
std::string order(const LayerList& list)
{
    std::string s, back;
    for (Layer* l = list.first; l; l = l->next) s += std::to_string(l->id) + " ";
    for (Layer* l = list.last; l; l = l->prev) back = std::to_string(l->id) + " " + back;
    return s == back ? s : s + "| backward " + back;
}

TEST(CanvasLayerList, InsertBeforeFirstAndAppend)
{
    TestCanvas tc;
    BareLayers b;
    Layer *a = b.make(1), *c = b.make(2), *d = b.make(3);
    // A null position appends; a layer given as position gets the new one placed in front of it.
    canvas_layer_insert(&tc.c, nullptr, a);
    canvas_layer_insert(&tc.c, a, c); // before the first: becomes the first
    canvas_layer_insert(&tc.c, nullptr, d);
    EXPECT_EQ(order(tc.c.layers), "2 1 3 ");
    EXPECT_EQ(tc.c.layers.count, 3);
    EXPECT_EQ(a->list, &tc.c.layers);

    // Layer 1 now sits between 2 and 3, so its removal has to relink both neighbours. It must also
    // clear the layer's own links and drop its id from the table.
    canvas_layer_remove(a);
    EXPECT_EQ(order(tc.c.layers), "2 3 ");
    EXPECT_EQ(tc.c.layers.count, 2);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(a->prev, nullptr);
    EXPECT_EQ(a->list, nullptr);
    EXPECT_EQ(canvas_find_layer(&tc.c, 1), nullptr);
    EXPECT_EQ(canvas_find_layer(&tc.c, 3), d);
    // These two removals take the head and then the sole remaining layer, which must leave both
    // list ends null.
    canvas_layer_remove(c);
    canvas_layer_remove(d);
    EXPECT_EQ(tc.c.layers.first, nullptr);
    EXPECT_EQ(tc.c.layers.last, nullptr);
    EXPECT_EQ(tc.c.layers.count, 0);
}

TEST(CanvasLayerList, IdTableChainsAndConflicts)
{
    ErrLogScratch log;
    TestCanvas tc;
    BareLayers b;
    // Ids 5, 5 + 1024 and 5 + 2048 share one bucket.
    Layer *x = b.make(5), *y = b.make(5 + 1024), *z = b.make(5 + 2048);
    // Goes straight to the table, without the list. Whichever end of the chain new entries go to,
    // y ends up between x and z.
    for (Layer* l : {x, y, z}) layer_id_table_insert(tc.table, l);
    EXPECT_EQ(layer_id_table_find(tc.table, 5 + 1024), y);
    layer_id_table_remove(tc.table, y); // from the middle of the chain
    EXPECT_EQ(layer_id_table_find(tc.table, 5 + 1024), nullptr);
    EXPECT_EQ(layer_id_table_find(tc.table, 5 + 2048), z);
    EXPECT_EQ(layer_id_table_find(tc.table, 5), x);

    // The same layer twice: harmless, nothing reported.
    layer_id_table_insert(tc.table, z);
    EXPECT_EQ(app_reports(log, "Layer ID conflicted."), 0);
    // One removal must be enough after the double insert; had z been linked twice, it would still
    // be found.
    layer_id_table_remove(tc.table, z);
    EXPECT_EQ(layer_id_table_find(tc.table, 5 + 2048), nullptr);

    // Another layer under a taken id: reported, not registered.
    Layer* twin = b.make(5);
    layer_id_table_insert(tc.table, twin);
    EXPECT_EQ(app_reports(log, "Layer ID conflicted."), 1);
    EXPECT_EQ(layer_id_table_find(tc.table, 5), x);
    layer_id_table_remove(tc.table, twin); // not in the table: changes nothing
    // The twin and x share id 5, so a removal that matched by id alone would have taken x out.
    EXPECT_EQ(layer_id_table_find(tc.table, 5), x);
    ErrorSummary q;
    err_summary_peek(&q);
    // Only the twin's conflict may be counted. The assert stops the test before category[0] is
    // read if there is no entry.
    ASSERT_EQ(q.count, 1u);
    EXPECT_EQ(q.category[0], ERRCAT_INCOHERENT);

    // Id 0 is never found, even when registered.
    Layer* zero = b.make(0);
    layer_id_table_insert(tc.table, zero);
    EXPECT_EQ(layer_id_table_find(tc.table, 0), nullptr);
}

TEST(CanvasLayerList, FindTopSkipsFloatsMasksAndSelected)
{
    TestCanvas tc;
    BareLayers b;
    Layer* l = b.make(1);
    Layer* mask = b.make(2, LAYER_TYPE_LMSK);
    Layer* fl = b.make(3);
    Layer* mfl = b.make(4, LAYER_TYPE_LMSK);
    canvas_layer_insert(&tc.c, nullptr, l);
    canvas_attach_layer_mask(&tc.c, l, mask);
    canvas_attach_float(&tc.c, l, fl);
    canvas_attach_float(&tc.c, mask, mfl);
    // The mask and the float are found by id because attaching registered them, yet the top layer
    // searches below must reject them.
    EXPECT_EQ(canvas_find_layer(&tc.c, 2), mask);
    EXPECT_EQ(canvas_find_layer(&tc.c, 3), fl);
    EXPECT_EQ(canvas_find_top_layer(&tc.c, 1), l);
    EXPECT_EQ(canvas_find_top_layer(&tc.c, 2), nullptr);
    EXPECT_EQ(canvas_find_top_layer(&tc.c, 3), nullptr);
    EXPECT_EQ(canvas_find_unselected_top_layer(&tc.c, 1), l);
    l->selected = 1;
    EXPECT_EQ(canvas_find_unselected_top_layer(&tc.c, 1), nullptr);
    EXPECT_EQ(canvas_find_unselected_top_layer(&tc.c, 0), nullptr);

    // With floats on both the layer and its mask the state is 2; once only the mask's float is
    // left it is 1, and with none it is 0. The update has to be called after each detach.
    canvas_update_float_state(&tc.c);
    EXPECT_EQ(tc.c.float_state, 2);
    canvas_attach_float(&tc.c, l, nullptr);
    canvas_update_float_state(&tc.c);
    EXPECT_EQ(tc.c.float_state, 1);
    canvas_attach_float(&tc.c, mask, nullptr);
    canvas_update_float_state(&tc.c);
    EXPECT_EQ(tc.c.float_state, 0);
    EXPECT_EQ(canvas_find_layer(&tc.c, 3), nullptr);
    EXPECT_EQ(canvas_find_layer(&tc.c, 4), nullptr);
}

TEST(CanvasLayerList, AttachAndDetachFloat)
{
    TestCanvas tc;
    BareLayers b;
    Layer* l = b.make(1);
    Layer* fl = b.make(7);
    canvas_layer_insert(&tc.c, nullptr, l);
    // Gives the layer a known source of its own, so that the detach below can be seen to put it
    // back into tile_source.
    l->own_tile_source = layer_tile_source_none;
    l->flags = 0;
    canvas_attach_float(&tc.c, l, fl);
    EXPECT_EQ(l->float_layer, fl);
    EXPECT_EQ(l->float_id, 7u);
    EXPECT_EQ(fl->float_owner, l);
    EXPECT_EQ(l->flags, LAYER_FLAG_FLOAT);
    l->tile_source = nullptr; // as a float variant would have it
    canvas_attach_float(&tc.c, l, nullptr);
    EXPECT_EQ(l->float_layer, nullptr);
    EXPECT_EQ(l->float_id, 0u);
    EXPECT_EQ(fl->float_owner, nullptr);
    EXPECT_EQ(l->tile_source, layer_tile_source_none);

    // On a layer mask the flag goes to the mask's owner.
    Layer* mask = b.make(2, LAYER_TYPE_LMSK);
    canvas_attach_layer_mask(&tc.c, l, mask);
    // Attaching the mask has itself raised a flag on the owner, so both are cleared to show what
    // attaching the float adds.
    l->flags = 0;
    mask->flags = 0;
    canvas_attach_float(&tc.c, mask, b.make(8, LAYER_TYPE_LMSK));
    EXPECT_EQ(l->flags, LAYER_FLAG_FLOAT);
    EXPECT_EQ(mask->flags, 0u);
}

TEST(CanvasLayerList, AttachAndDetachMask)
{
    TestCanvas tc;
    BareLayers b;
    // Zero stays 0; any other value here keeps bit 0, loses bit 1 and gains 0x80. So 3 becomes
    // 0x80 | 1 = 0x81, and 2 becomes 0x80.
    struct Case {
        i32 ivlm_before, ivlm_after;
    } cases[] = {{0, 0}, {1, 0x81}, {2, 0x80}, {3, 0x81}, {0x80, 0x80}};
    for (const Case& c : cases) {
        // Ids 10 and 11 are used again on every pass. That works for the mask because the detach
        // at the end of the pass frees id 11; a second layer under a taken id would not be
        // registered.
        Layer* l = b.make(10);
        Layer* mask = b.make(11, LAYER_TYPE_LMSK);
        mask->attrs[LAYER_ATTR_IVLM] = c.ivlm_before;
        mask->attrs[LAYER_ATTR_USLM] = 1;
        mask->attrs[LAYER_ATTR_MVLM] = 1;
        canvas_attach_layer_mask(&tc.c, l, mask);
        EXPECT_EQ(mask->attrs[LAYER_ATTR_IVLM], c.ivlm_after) << c.ivlm_before;
        // Attaching copies these two attributes from the mask to its owner, and detaching sets
        // them back to 0 on the owner.
        EXPECT_EQ(l->attrs[LAYER_ATTR_USLM], 1);
        EXPECT_EQ(l->attrs[LAYER_ATTR_MVLM], 1);
        EXPECT_EQ(l->flags, LAYER_FLAG_MASK);
        EXPECT_EQ(mask->owner, l);
        EXPECT_EQ(canvas_find_layer(&tc.c, 11), mask);
        // Cleared so that the check after the detach proves that detaching raises the mask flag
        // too.
        l->flags = 0;
        canvas_attach_layer_mask(&tc.c, l, nullptr);
        EXPECT_EQ(l->layer_mask, nullptr);
        EXPECT_EQ(mask->owner, nullptr);
        EXPECT_EQ(l->flags, LAYER_FLAG_MASK);
        EXPECT_EQ(l->attrs[LAYER_ATTR_USLM], 0);
        EXPECT_EQ(l->attrs[LAYER_ATTR_MVLM], 0);
        EXPECT_EQ(canvas_find_layer(&tc.c, 11), nullptr);
    }
    // Detaching when there is no mask changes nothing.
    Layer* l = b.make(12);
    canvas_attach_layer_mask(&tc.c, l, nullptr);
    EXPECT_EQ(l->flags, 0u);
}

TEST(CanvasLayerList, SelectionAndInternalLayerSlots)
{
    TestCanvas tc;
    BareLayers b;
    Layer* sel = b.make(1, LAYER_TYPE_MASK);
    Layer* internal = b.make(LAYER_ID_INTERNAL, LAYER_TYPE_INTERNAL);
    // Each setter returns the layer that held the slot before, or null if the slot was empty.
    EXPECT_EQ(canvas_set_selection_layer(&tc.c, sel), nullptr);
    EXPECT_EQ(canvas_set_internal_layer(&tc.c, internal), nullptr);
    EXPECT_EQ(canvas_find_layer(&tc.c, 1), sel);
    EXPECT_EQ(canvas_find_layer(&tc.c, LAYER_ID_INTERNAL), internal);
    EXPECT_EQ(tc.c.layers.count, 0); // registered, not listed
    // Emptying the slot hands the old layer back and also takes its id out of the table.
    EXPECT_EQ(canvas_set_selection_layer(&tc.c, nullptr), sel);
    EXPECT_EQ(tc.c.selection_layer, nullptr);
    EXPECT_EQ(canvas_find_layer(&tc.c, 1), nullptr);
    EXPECT_EQ(canvas_set_selection_layer(&tc.c, nullptr), nullptr);
    EXPECT_EQ(canvas_set_internal_layer(&tc.c, nullptr), internal);
}

// Panel order with folders: F1 { A, F2 { B, C } }, D
struct Tree {
    TestCanvas tc;
    BareLayers b;
    Layer *f1, *a, *f2, *bb, *c, *d;
    Tree()
    {
        // The last argument is the depth. No parent links are set here: the tree is given by depth
        // and list order alone, so the layers must be appended in panel order.
        f1 = b.make(1, LAYER_TYPE_FOLD, 0);
        a = b.make(2, LAYER_TYPE_NORM, 1);
        f2 = b.make(3, LAYER_TYPE_FOLD, 1);
        bb = b.make(4, LAYER_TYPE_NORM, 2);
        c = b.make(5, LAYER_TYPE_NORM, 2);
        d = b.make(6, LAYER_TYPE_NORM, 0);
        for (Layer* l : {f1, a, f2, bb, c, d}) canvas_layer_insert(&tc.c, nullptr, l);
    }
};

TEST(CanvasSelection, FolderCountsItsSelectedContents)
{
    Tree t;
    t.f2->selected = 1;
    t.c->selected = 1;
    t.d->selected = 1;
    canvas_recount_selection(&t.tc.c);
    EXPECT_EQ(t.tc.c.selected_count, 3);
    EXPECT_EQ(t.tc.c.has_selected, 1);
    EXPECT_EQ(t.f2->folder_select_state, 1);
    EXPECT_EQ(t.bb->folder_select_state, 2);
    // C is selected itself and also lies in the selected folder F2; being inside gives 2, which
    // wins over the 1 of a plain selected layer.
    EXPECT_EQ(t.c->folder_select_state, 2);
    EXPECT_EQ(t.a->folder_select_state, 0);
    EXPECT_EQ(t.d->folder_select_state, 1);

    canvas_clear_layer_selection(&t.tc.c);
    EXPECT_EQ(t.tc.c.selected_count, 0);
    EXPECT_EQ(t.tc.c.has_selected, 0);
    for (Layer* l = t.tc.c.layers.first; l; l = l->next) EXPECT_EQ(l->selected, 0);
}

TEST(CanvasSelection, EditTargetFollowsMasks)
{
    Tree t;
    BareLayers masks;
    canvas_attach_layer_mask(&t.tc.c, t.a, masks.make(50, LAYER_TYPE_LMSK));
    t.a->selected = 1;
    t.d->selected = 1;
    canvas_recount_selection(&t.tc.c);
    canvas_set_edit_target(&t.tc.c, 0xFD); // only bits 0 and 1 are kept
    EXPECT_EQ(canvas_get_edit_target(&t.tc.c), 1u);
    canvas_recount_selection(&t.tc.c);
    EXPECT_EQ(canvas_get_edit_target(&t.tc.c), 1u); // a selected layer still has a mask

    // Deselecting the layer with the mask drops the mask target.
    t.a->selected = 0;
    // D, the one layer still selected, has no mask, so the recount clears bit 0 and 3 becomes 2.
    canvas_set_edit_target(&t.tc.c, 3);
    canvas_recount_selection(&t.tc.c);
    EXPECT_EQ(t.tc.c.edit_target, 2);

    // Nothing selected: no target, and the getter answers 0 either way.
    t.d->selected = 0;
    canvas_recount_selection(&t.tc.c);
    EXPECT_EQ(t.tc.c.edit_target, 0);
    // No recount follows, so the field may hold a target while nothing is selected; the getter has
    // to check the selection itself.
    canvas_set_edit_target(&t.tc.c, 2);
    EXPECT_EQ(canvas_get_edit_target(&t.tc.c), 0u);
}

TEST(CanvasCurrentLayer, MaskMakesItsOwnerThePixelLayer)
{
    Tree t;
    BareLayers masks;
    Layer* mask = masks.make(60, LAYER_TYPE_LMSK);
    canvas_attach_layer_mask(&t.tc.c, t.c, mask);
    canvas_set_current_layer(&t.tc.c, mask);
    EXPECT_EQ(t.tc.c.current_layer, mask);
    EXPECT_EQ(t.tc.c.current_pixel_layer, t.c);
    // Null falls back to the first layer in the list, here the folder F1, for both the current and
    // the pixel layer.
    canvas_set_current_layer_raw(&t.tc.c, nullptr);
    EXPECT_EQ(t.tc.c.current_layer, t.f1);
    EXPECT_EQ(t.tc.c.current_pixel_layer, t.f1);
}

TEST(CanvasCurrentLayer, SoloFollowsTheCurrentPixelLayer)
{
    Tree t;
    // Solo on F2 (depth 1 inside F1): a layer inside F2 makes F2's level
    // reached again; D (outside F1) cannot reach F1's contents.
    t.tc.c.solo_layer_id = t.f2->id;
    // Solo moves to the current layer or its ancestor at the old solo layer's depth. C at depth 2
    // climbs one level to F2 at depth 1, so the id stays the same.
    canvas_set_current_layer(&t.tc.c, t.c);
    EXPECT_EQ(t.tc.c.solo_layer_id, t.f2->id);
    // A is already at depth 1, so it takes over from F2 without any climb.
    canvas_set_current_layer(&t.tc.c, t.a);
    EXPECT_EQ(t.tc.c.solo_layer_id, t.a->id);
    canvas_set_current_layer(&t.tc.c, t.d);
    EXPECT_EQ(t.tc.c.solo_layer_id, t.a->id); // top reached without A's folder: unchanged

    // Solo at top level: a nested layer makes its top-level ancestor solo.
    t.tc.c.solo_layer_id = t.d->id;
    // D is at depth 0, so B climbs two levels, through F2 to F1.
    canvas_set_current_layer(&t.tc.c, t.bb);
    EXPECT_EQ(t.tc.c.solo_layer_id, t.f1->id);
    // A solo id that no longer exists: the layer itself becomes solo.
    t.tc.c.solo_layer_id = 999;
    canvas_set_current_layer(&t.tc.c, t.c);
    EXPECT_EQ(t.tc.c.solo_layer_id, t.c->id);
    // Without solo nothing changes it.
    t.tc.c.solo_layer_id = 0;
    canvas_set_current_layer(&t.tc.c, t.a);
    EXPECT_EQ(t.tc.c.solo_layer_id, 0u);
}

TEST(CanvasCurrentLayer, OpenAncestors)
{
    Tree t;
    // F1 is closed while F2 is open, so the walk up from C must not stop at the first open folder.
    t.f1->open = 0;
    t.f2->open = 1;
    EXPECT_TRUE(canvas_open_ancestors(&t.tc.c, t.c));
    EXPECT_EQ(t.f1->open, 1);
    // The result tells whether a folder was actually opened: the second call finds both open, and
    // D has no folder above it.
    EXPECT_FALSE(canvas_open_ancestors(&t.tc.c, t.c));
    EXPECT_FALSE(canvas_open_ancestors(&t.tc.c, t.d));
}

} // namespace
