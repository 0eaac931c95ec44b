// Layer property history: attribute changes of several layers give each
// layer back its own old value and only ever turn visibility on; the mask
// attributes follow their layer; effect and paper settings come back (a
// paper whose asset is gone comes back without its texture id); and the
// current-ruler slots are recorded and restored.
#include <gtest/gtest.h>

#include <string>

#include "history/layerprops.h"
#include "history/tests/support/layerops_fixture.h"
#include "history/tests/support/layertree_state.h"

namespace {

struct LayerProps : LayerOpsFixture {
    void TearDown() override
    {
        // The services pointer is global, so a table set by one test would otherwise still be in
        // use in the next one.
        layerop_other_services = nullptr;
        LayerOpsFixture::TearDown();
    }
};

// Values come back in the order the layers are given, so two results can be compared layer by
// layer.
std::vector<i32> attr_of(std::initializer_list<Layer*> layers, i32 index)
{
    std::vector<i32> out;
    for (Layer* l : layers) out.push_back(l->attrs[index]);
    return out;
}

TEST_F(LayerProps, OpacityOfFiveLayersIsUndonePerLayer)
{
    HistCanvas hc(64, 64);
    Layer* l[5];
    l[0] = hc.layer;
    for (int i = 1; i < 5; i++) l[i] = lo_layer(hc.c, l[i - 1]);
    for (int i = 0; i < 5; i++) {
        // Gives 10, 27, 44, 61 and 78: all different and none equal to the new value 55, so a
        // value restored to the wrong layer shows up.
        l[i]->attrs[LAYER_ATTR_OPAC] = 10 + 17 * i;
        l[i]->selected = 1;
    }
    // Two layers start hidden, so that the undo has a visibility change it could wrongly take
    // back.
    l[1]->visible = l[3]->visible = 0;
    lo_targets(hc.c, {l[0], l[1], l[2], l[3], l[4]});
    const auto old = attr_of({l[0], l[1], l[2], l[3], l[4]}, LAYER_ATTR_OPAC);
    ASSERT_EQ(lo_step(hc.c, [&] {
                  layerop_set_attr_all_targets(hc.c, LAYER_ATTR_OPAC, 55);
                  // The command also shows the hidden layers it changed.
                  l[1]->visible = l[3]->visible = 1;
              }),
              1);
    EXPECT_EQ(attr_of({l[0], l[1], l[2], l[3], l[4]}, LAYER_ATTR_OPAC), std::vector<i32>(5, 55));
    // attr_changed is a bit mask with one bit per attribute index.
    EXPECT_TRUE(l[2]->attr_changed & (1u << LAYER_ATTR_OPAC));
    // The step just recorded is the last in the list. Its id is kept because the layer's
    // props_stamp is compared with it after the change, after the undo and after the redo.
    const u64 step_id = ((HistorySession*)hc.h()->steps.last)->step_id;
    EXPECT_EQ(l[4]->props_stamp, step_id);
    history_undo_step(hc.c);
    EXPECT_EQ(attr_of({l[0], l[1], l[2], l[3], l[4]}, LAYER_ATTR_OPAC), old);
    EXPECT_EQ(l[1]->visible, 1); // not hidden again
    EXPECT_EQ(l[3]->visible, 1);
    // The undo takes the stamp away from this step, and the redo below sets the same step id
    // again.
    EXPECT_NE(l[4]->props_stamp, step_id);
    history_redo_step(hc.c);
    EXPECT_EQ(attr_of({l[0], l[1], l[2], l[3], l[4]}, LAYER_ATTR_OPAC), std::vector<i32>(5, 55));
    EXPECT_EQ(l[4]->props_stamp, step_id);
}

TEST_F(LayerProps, MaskAttributesFollowTheirLayer)
{
    HistCanvas hc(64, 64);
    Layer* l = hc.layer;
    // The mask is made in a step of its own, so undoing the attribute steps below leaves it in
    // place and m stays usable.
    ASSERT_EQ(lo_step(hc.c, [&] { layerop_new_layer_mask(hc.c, l, nullptr, 0); }), 1);
    Layer* m = l->layer_mask;
    for (i32 index : {LAYER_ATTR_USLM, LAYER_ATTR_MVLM}) {
        SCOPED_TRACE(index);
        lo_targets(hc.c, {l});
        // Only the layer is a target. The mask's copy of the attribute has to change with it, from
        // 1 to 0 and back on undo.
        ASSERT_EQ(lo_step(hc.c, [&] { layerop_set_attr_all_targets(hc.c, index, 0); }), 1);
        EXPECT_EQ(l->attrs[index], 0);
        EXPECT_EQ(m->attrs[index], 0);
        history_undo_step(hc.c);
        EXPECT_EQ(l->attrs[index], 1);
        EXPECT_EQ(m->attrs[index], 1);
    }
    // Other attributes stay with the layer.
    lo_targets(hc.c, {l});
    ASSERT_EQ(lo_step(hc.c, [&] { layerop_set_attr_all_targets(hc.c, LAYER_ATTR_OPAC, 30); }), 1);
    // The layer went to 30 while its mask keeps 100, so the copying is limited to certain
    // attributes.
    EXPECT_EQ(m->attrs[LAYER_ATTR_OPAC], 100);
}

TEST_F(LayerProps, EffectAndPaperComeBack)
{
    // The third entry looks up a paper by name: 77 for Rough and 0 for other names, so the paper
    // named below counts as gone. The table is static because the global pointer to it is cleared
    // only in TearDown, after this function's locals have ended.
    static const LayerOpOtherServices papers = {
        nullptr, nullptr,
        [](const wchar_t* name) -> u32 { return std::wstring(name) == L"Rough" ? 77u : 0u; },
    };
    layerop_other_services = &papers;
    HistCanvas hc(64, 64);
    Layer* l = hc.layer;
    l->attrs[LAYER_ATTR_PSEL] = 12;
    l->attrs[LAYER_ATTR_PVAL] = 35;
    l->attrs[LAYER_ATTR_PSCL] = 180;
    l->attrs[LAYER_ATTR_ITEX] = 1;
    ASSERT_EQ(layer_set_paper_name(l, L"Removed paper"), 0);
    l->attrs[LAYER_ATTR_ESEL] = LAYER_EFFECT_BINARY;
    l->attrs[LAYER_ATTR_CBTH] = 40;
    l->attrs[LAYER_ATTR_BHAG] = 30;
    const auto before = tree_state(hc.c);
    ASSERT_EQ(lo_step(hc.c, [&] {
                  // Each record function is called twice, with false before the edits and true
                  // after them, to hold the old and the new settings. An edit outside the two
                  // calls would be missing from the undo or the redo.
                  layerop_record_effect_change(hc.c, l, false);
                  layerop_record_paper_change(hc.c, l, false);
                  for (i32 i = LAYER_ATTR_ESEL; i <= LAYER_ATTR_BHAG; i++) l->attrs[i] = 3 + i;
                  ASSERT_EQ(layer_set_paper_name(l, L"Rough"), 0);
                  l->attrs[LAYER_ATTR_PSEL] = 77;
                  l->attrs[LAYER_ATTR_PVAL] = 90;
                  l->attrs[LAYER_ATTR_PSCL] = 50;
                  layerop_record_effect_change(hc.c, l, true);
                  layerop_record_paper_change(hc.c, l, true);
              }),
              1);
    const auto after = tree_state(hc.c);
    history_undo_step(hc.c);
    auto want = before;
    // The undo looks the old name up again and gets 0, so the former id 12 does not return
    // although the name, strength and scale settings do.
    want[0].attrs[LAYER_ATTR_PSEL] = 0; // the asset is gone: no texture, but its settings stay
    EXPECT_TRUE(same_tree(tree_state(hc.c), want));
    // The mask 0x7FF000 covers bits 12 to 22, the upper seven of them being the effect attributes
    // 16 to 22. The undo marks them all as changed.
    EXPECT_EQ(l->attr_changed & 0x7FF000u, 0x7FF000u);
    history_redo_step(hc.c);
    EXPECT_TRUE(same_tree(tree_state(hc.c), after));
    // Rough is still known to the lookup, so the redo ends with its id 77.
    EXPECT_EQ(l->attrs[LAYER_ATTR_PSEL], 77);
}

TEST_F(LayerProps, CurrentRulerSlotsAreRecorded)
{
    HistCanvas hc(64, 64);
    Layer* r1 = lo_layer(hc.c, hc.layer, LAYER_TYPE_PERS);
    Layer* r2 = lo_layer(hc.c, hc.layer, LAYER_TYPE_PERS);
    // Set outside a step, so r1 is the state that undoing both steps must come back to.
    canvas_set_current_ruler_layer(hc.c, LAYER_TYPE_PERS, r1);
    ASSERT_EQ(lo_step(hc.c, [&] {
                  // As with the settings, false records the slot before the change and true after
                  // it.
                  layerop_record_current_ruler(hc.c, LAYER_TYPE_PERS, false);
                  canvas_set_current_ruler_layer(hc.c, LAYER_TYPE_PERS, r2);
                  layerop_record_current_ruler(hc.c, LAYER_TYPE_PERS, true);
              }),
              1);
    // Cleared in a second step: its redo form holds no layer.
    ASSERT_EQ(lo_step(hc.c, [&] {
                  layerop_record_current_ruler(hc.c, LAYER_TYPE_PERS, false);
                  canvas_set_current_ruler_layer(hc.c, LAYER_TYPE_PERS, nullptr);
                  layerop_record_current_ruler(hc.c, LAYER_TYPE_PERS, true);
              }),
              1);
    history_undo_step(hc.c);
    EXPECT_EQ(canvas_current_ruler_layer(hc.c, LAYER_TYPE_PERS), r2);
    history_undo_step(hc.c);
    EXPECT_EQ(canvas_current_ruler_layer(hc.c, LAYER_TYPE_PERS), r1);
    history_redo_step(hc.c);
    history_redo_step(hc.c);
    EXPECT_EQ(canvas_current_ruler_layer(hc.c, LAYER_TYPE_PERS), nullptr);
    // Each ruler type has its own slot, and the grid slot was not set by the steps above.
    EXPECT_EQ(canvas_current_ruler_layer(hc.c, LAYER_TYPE_GRID), nullptr);
    // Deleting the current ruler layer empties its slot; undo makes it
    // current again.
    history_undo_step(hc.c);
    ASSERT_EQ(canvas_current_ruler_layer(hc.c, LAYER_TYPE_PERS), r2);
    // Kept as a number because the layer r2 points to is deleted next. After the undo the restored
    // layer is recognised by its id, not by its address.
    const u32 id = r2->id;
    ASSERT_EQ(lo_step(hc.c, [&] { layerop_delete_layer(hc.c, r2); }), 1);
    EXPECT_EQ(canvas_current_ruler_layer(hc.c, LAYER_TYPE_PERS), nullptr);
    history_undo_step(hc.c);
    // Fatal on failure, because the next line reads through the pointer.
    ASSERT_NE(canvas_current_ruler_layer(hc.c, LAYER_TYPE_PERS), nullptr);
    EXPECT_EQ(canvas_current_ruler_layer(hc.c, LAYER_TYPE_PERS)->id, id);
    history_redo_step(hc.c);
    EXPECT_EQ(canvas_current_ruler_layer(hc.c, LAYER_TYPE_PERS), nullptr);
}

} // namespace
