// The layer panel's commands and drags, run as the panel and the menus run
// them: which layers are selected, current, shown and locked afterwards,
// the attribute values the drags leave, and the history steps (none for
// the selection and visibility changes).
#include "app/tests/layercmd_fixture.h"

#include "app/layerattr.h"
#include "app/layerpanelcmds.h"
#include "app/layersel.h"
#include "app/keys.h"
#include "app/modal.h"
#include "history/histmem.h"
#include "view/movebeh.h"

namespace {

u32 id_of(const wchar_t* key) { return ui_text_id(key); }

class LayerPanelCommands : public LayerCommands {
protected:
    void SetUp() override
    {
        LayerCommands::SetUp();
        keys_state.modifiers = 0;
    }
    void TearDown() override
    {
        if (drag) session_drag_end(&drag);
        session_flush();
        keys_state.modifiers = 0;
        LayerCommands::TearDown();
    }
    // Five normal layers, top down A..E; A current and alone selected.
    void five()
    {
        Layer* e = bottom(L"E");
        Layer* d = add(e, LAYER_TYPE_NORM, 0, L"D");
        Layer* cc = add(d, LAYER_TYPE_NORM, 0, L"C");
        Layer* b = add(cc, LAYER_TYPE_NORM, 0, L"B");
        Layer* a = add(b, LAYER_TYPE_NORM, 0, L"A");
        settle();
        select({}, a);
    }
    std::wstring selected() const
    {
        std::wstring s;
        for (Layer* l = c()->layers.first; l; l = l->next)
            if (l->selected) {
                wchar_t n[LAYER_NAME_MAX];
                layer_format_name(l, n);
                s += n;
            }
        return s;
    }
    std::wstring hidden() const
    {
        std::wstring s;
        for (Layer* l = c()->layers.first; l; l = l->next)
            if (!l->visible) {
                wchar_t n[LAYER_NAME_MAX];
                layer_format_name(l, n);
                s += n;
            }
        return s;
    }
    // A click in the panel: the id of 0x20134 with its mode word.
    void click(Layer* l, u32 mode)
    {
        LayerPanelArgument a = {};
        a.layer_id = l->id;
        a.words[0] = mode;
        run(MOVE_CMD_SELECT_LAYER, &a);
    }
    void on_layer(u32 command, Layer* l)
    {
        LayerPanelArgument a = {};
        a.layer_id = l->id;
        run(command, &a);
    }
    void set_attribute(Layer* l, i32 index, i32 value)
    {
        LayerPanelArgument a = {};
        a.layer_id = l ? l->id : 0;
        a.words[0] = (u32)index;
        a.words[1] = (u32)value;
        run(0x20144, &a);
    }
    // Ends the running drag and waits for its end to run.
    void end_drag()
    {
        ASSERT_EQ(session_drag_end(&drag), 0);
        ASSERT_EQ(session_flush(), 0);
        session_drain_replies();
    }
    u32 last_step_type() const
    {
        HistorySession* s = history_undo_target(c()->history);
        return s ? s->session_type : 0;
    }

    Session* drag = nullptr;
};

} // namespace

// ---------------------------------------------------------------------------
// Selection and visibility: none of them is a history step.

TEST_F(LayerPanelCommands, ClicksSelectRangesAndToggleWithoutSteps)
{
    five();
    // Shift: from the current layer to the one three rows below.
    click(named(L"D"), LAYER_SELECT_RANGE);
    EXPECT_EQ(selected(), L"ABCD");
    EXPECT_EQ(current_name(), L"A");
    // The range runs upwards too, from the current layer.
    select({}, named(L"D"));
    click(named(L"B"), LAYER_SELECT_RANGE);
    EXPECT_EQ(selected(), L"BCD");
    EXPECT_EQ(current_name(), L"D");
    // Ctrl on a layer adds it and the current layer.
    select({}, named(L"B"));
    click(named(L"D"), LAYER_SELECT_TOGGLE);
    EXPECT_EQ(selected(), L"BD");
    // Ctrl on the current layer hands the current row to the nearest
    // selected layer below.
    click(named(L"B"), LAYER_SELECT_TOGGLE);
    EXPECT_EQ(selected(), L"D");
    EXPECT_EQ(current_name(), L"D");
    // The only selected, current layer: unselected, and still current.
    click(named(L"D"), LAYER_SELECT_TOGGLE);
    EXPECT_EQ(selected(), L"");
    EXPECT_EQ(current_name(), L"D");
    // A plain click makes a layer current and drops the selection.
    select({named(L"A"), named(L"B")}, named(L"A"));
    click(named(L"E"), LAYER_SELECT_PLAIN);
    EXPECT_EQ(selected(), L"");
    EXPECT_EQ(current_name(), L"E");
    EXPECT_EQ(steps(), 0u);
}

TEST_F(LayerPanelCommands, SteppingStopsAtTheEndsAndShiftExtends)
{
    five();
    run(id_of(L"Layer_SelectPrev"));
    EXPECT_EQ(current_name(), L"A") << "stepping up from the top layer";
    run(id_of(L"Layer_SelectNext"));
    EXPECT_EQ(current_name(), L"B");
    EXPECT_EQ(layer_panel_state.shown_layer_id, named(L"B")->id) << "the list scrolls to the chosen layer";
    // With Shift the step extends the selection, and at the top does nothing.
    keys_state.modifiers = KEYS_SHIFT;
    run(id_of(L"Layer_SelectNext"));
    EXPECT_EQ(current_name(), L"B");
    EXPECT_EQ(selected(), L"BC");
    select({}, named(L"A"));
    run(id_of(L"Layer_SelectPrev"));
    EXPECT_EQ(current_name(), L"A");
    EXPECT_EQ(selected(), L"");
    keys_state.modifiers = 0;
    EXPECT_EQ(steps(), 0u);
}

TEST_F(LayerPanelCommands, EyeDragGivesEveryLayerTheFirstLayersNewVisibility)
{
    five();
    ASSERT_EQ(layer_visibility_drag_begin(&drag, c(), named(L"A")->id), 0);
    for (const wchar_t* n : {L"B", L"C", L"D"}) ASSERT_EQ(visibility_drag_push(drag, named(n)->id), 0);
    end_drag();
    EXPECT_EQ(hidden(), L"ABCD");
    // From a hidden layer the drag shows; a layer already shown stays so.
    named(L"B")->visible = 1;
    ASSERT_EQ(layer_visibility_drag_begin(&drag, c(), named(L"C")->id), 0);
    for (const wchar_t* n : {L"B", L"A"}) ASSERT_EQ(visibility_drag_push(drag, named(n)->id), 0);
    end_drag();
    EXPECT_EQ(hidden(), L"D");
    EXPECT_EQ(visibility_drag_push(nullptr, named(L"A")->id), -1);
    EXPECT_EQ(steps(), 0u);
}

TEST_F(LayerPanelCommands, ShowAloneTwiceEndsItAndVisibilityOfAHiddenLayerEndsIt)
{
    five();
    Layer* b = named(L"B");
    on_layer(id_of(L"Layer_ShowAlone"), b);
    EXPECT_EQ(c()->solo_layer_id, b->id);
    on_layer(id_of(L"Layer_ShowAlone"), b);
    EXPECT_EQ(c()->solo_layer_id, 0u);
    // Change Visibility on a layer the show-alone state hides ends that
    // state and leaves the layer's own visibility.
    on_layer(id_of(L"Layer_ShowAlone"), b);
    on_layer(id_of(L"Layer_ChangeVis"), named(L"D"));
    EXPECT_EQ(c()->solo_layer_id, 0u);
    EXPECT_EQ(hidden(), L"");
    // On the layer shown alone it toggles as usual.
    on_layer(id_of(L"Layer_ShowAlone"), b);
    on_layer(id_of(L"Layer_ChangeVis"), b);
    EXPECT_EQ(c()->solo_layer_id, b->id);
    EXPECT_EQ(hidden(), L"B");
    EXPECT_EQ(steps(), 0u);
}

TEST_F(LayerPanelCommands, HidingASelectedLayerHidesTheSelectionButNotItsRulers)
{
    Layer* e = bottom(L"E");
    Layer* r = add(e, LAYER_TYPE_PERS, 0, L"R");
    Layer* b = add(r, LAYER_TYPE_NORM, 0, L"B");
    Layer* a = add(b, LAYER_TYPE_NORM, 0, L"A");
    settle();
    select({a, r, e}, a);
    on_layer(id_of(L"Layer_ChangeVis"), e);
    EXPECT_EQ(hidden(), L"AE");
    EXPECT_TRUE(r->visible);
    // An unselected layer changes alone.
    on_layer(id_of(L"Layer_ChangeVis"), b);
    EXPECT_EQ(hidden(), L"ABE");
    EXPECT_EQ(steps(), 0u);
}

TEST_F(LayerPanelCommands, MoveBehaviourPickMakesTheLayerCurrent)
{
    five();
    // As the view's shell passes it: a record holding the picked layer id.
    LayerPanelArgument a = {};
    a.layer_id = named(L"C")->id;
    run(MOVE_CMD_SELECT_LAYER, &a);
    EXPECT_EQ(current_name(), L"C");
    // Without an argument the current layer stays.
    run(MOVE_CMD_SELECT_LAYER);
    EXPECT_EQ(current_name(), L"C");
    EXPECT_EQ(steps(), 0u);
}

// ---------------------------------------------------------------------------
// Locks and attributes

TEST_F(LayerPanelCommands, LocksKeepToTheLayersThatCanCarryThem)
{
    Layer* e = bottom(L"E");
    Layer* r = add(e, LAYER_TYPE_PERS, 0, L"R");
    Layer* v = add(r, LAYER_TYPE_LIWK, 0, L"V");
    Layer* a = add(v, LAYER_TYPE_NORM, 0, L"A");
    settle();
    select({a, v, r, e}, a);
    run(id_of(L"Layer_LockPxo"));
    EXPECT_EQ(steps(), 1u);
    EXPECT_EQ(last_step_type(), 35u);
    for (auto [l, want] : {std::pair{a, 1}, {v, 0}, {r, 0}, {e, 1}}) EXPECT_EQ(l->attrs[LAYER_ATTR_LOC0], want);
    run(id_of(L"Layer_LockAll"));
    for (Layer* l : {a, v, r, e}) EXPECT_EQ(l->attrs[LAYER_ATTR_LOC3], 1);
    EXPECT_EQ(last_step_type(), 38u);
    // Every target locked: the toggle unlocks all.
    run(id_of(L"Layer_LockAll"));
    for (Layer* l : {a, v, r, e}) EXPECT_EQ(l->attrs[LAYER_ATTR_LOC3], 0);
    undo();
    for (Layer* l : {a, v, r, e}) EXPECT_EQ(l->attrs[LAYER_ATTR_LOC3], 1);
    // Painting locks: a layer locked against everything refuses them.
    const u32 before = steps();
    run(id_of(L"Layer_LockPix"));
    EXPECT_EQ(steps(), before);
    EXPECT_EQ(a->attrs[LAYER_ATTR_LOC1], 0);
    EXPECT_NE(notice(), L"");
}

TEST_F(LayerPanelCommands, SettingAnAttributeReachesOnlyTheLayersItMeansSomethingTo)
{
    Layer* e = bottom(L"E");
    Layer* d = add(e, LAYER_TYPE_NORM, 0, L"D");
    Layer* b = add(d, LAYER_TYPE_NORM, 0, L"B");
    settle();
    b->attrs[LAYER_ATTR_ESEL] = 3;
    e->attrs[LAYER_ATTR_ESEL] = 3;
    for (Layer* l : {b, d, e}) l->attrs[LAYER_ATTR_BHLP] = 60;
    select({b, d, e}, b);
    set_attribute(b, LAYER_ATTR_BHLP, 85);
    EXPECT_EQ(steps(), 1u);
    EXPECT_EQ(last_step_type(), 51u);
    EXPECT_EQ(b->attrs[LAYER_ATTR_BHLP], 85);
    EXPECT_EQ(d->attrs[LAYER_ATTR_BHLP], 60) << "a layer without the halftone effect";
    EXPECT_EQ(e->attrs[LAYER_ATTR_BHLP], 85);
    undo();
    EXPECT_EQ(b->attrs[LAYER_ATTR_BHLP], 60);
    const u32 before = steps();
    // Refused: the paper and the effect by number, an index out of range,
    // an attribute no target carries.
    struct Case {
        i32 index;
        i32 value;
    } refused[] = {{LAYER_ATTR_PSEL, 1}, {LAYER_ATTR_ESEL, 2}, {23, 1}, {-1, 1}, {LAYER_ATTR_FRWD, 5}};
    for (const Case& k : refused) {
        set_attribute(b, k.index, k.value);
        EXPECT_EQ(steps(), before) << "index " << k.index;
    }
    // An unselected layer alone, when it fits.
    select({}, b);
    set_attribute(d, LAYER_ATTR_OPAC, 30);
    EXPECT_EQ(d->attrs[LAYER_ATTR_OPAC], 30);
    EXPECT_EQ(b->attrs[LAYER_ATTR_OPAC], 100);
}

TEST_F(LayerPanelCommands, ClipGroupUnclipsWhenAllAreClippedElseClipsAll)
{
    five();
    Layer* a = named(L"A");
    Layer* b = named(L"B");
    select({a, b}, a);
    a->attrs[LAYER_ATTR_CGRP] = 1;
    run(id_of(L"Layer_ClipGrp"));
    EXPECT_EQ(a->attrs[LAYER_ATTR_CGRP], 1);
    EXPECT_EQ(b->attrs[LAYER_ATTR_CGRP], 1);
    EXPECT_EQ(last_step_type(), 34u);
    run(id_of(L"Layer_ClipGrp"));
    EXPECT_EQ(a->attrs[LAYER_ATTR_CGRP], 0);
    EXPECT_EQ(b->attrs[LAYER_ATTR_CGRP], 0);
    EXPECT_EQ(steps(), 2u);
}

// ---------------------------------------------------------------------------
// Drags

TEST(AttributeDragValue, KeepsProportionsAndWrapsTheAngle)
{
    struct Case {
        i32 index, old, reference, value, want;
    } cases[] = {
        {LAYER_ATTR_OPAC, 40, 80, 40, 20},   {LAYER_ATTR_OPAC, 80, 80, 40, 40},
        {LAYER_ATTR_OPAC, 0, 0, 55, 55},     {LAYER_ATTR_OPAC, 30, 60, 100, 50},
        {LAYER_ATTR_BHAG, 170, 170, 200, -160}, {LAYER_ATTR_BHAG, 10, 170, 200, 40},
        {LAYER_ATTR_BHAG, -170, -170, -200, 160}, {LAYER_ATTR_BHAG, 0, 0, 180, 180},
    };
    for (const Case& k : cases)
        EXPECT_EQ(attr_drag_value(k.index, k.old, k.reference, k.value), k.want)
            << k.index << ": " << k.old << " ref " << k.reference << " to " << k.value;
}

TEST_F(LayerPanelCommands, OpacityDragKeepsProportionsAndIsOneStep)
{
    five();
    Layer* a = named(L"A");
    Layer* b = named(L"B");
    a->attrs[LAYER_ATTR_OPAC] = 40;
    b->attrs[LAYER_ATTR_OPAC] = 80;
    select({a, b}, a);
    ASSERT_EQ(layer_attribute_drag_begin(&drag, c(), 0, 80), 0);
    ASSERT_EQ(layer_attribute_drag_push(drag, 60), 0);
    ASSERT_EQ(layer_attribute_drag_push(drag, 40), 0);
    end_drag();
    EXPECT_EQ(a->attrs[LAYER_ATTR_OPAC], 20);
    EXPECT_EQ(b->attrs[LAYER_ATTR_OPAC], 40);
    EXPECT_EQ(steps(), 1u);
    EXPECT_EQ(last_step_type(), 32u);
    undo();
    EXPECT_EQ(a->attrs[LAYER_ATTR_OPAC], 40);
    EXPECT_EQ(b->attrs[LAYER_ATTR_OPAC], 80);
}

TEST_F(LayerPanelCommands, HalftoneAngleDragMovesByTheChangeAndCancelRestores)
{
    five();
    Layer* a = named(L"A");
    Layer* b = named(L"B");
    for (Layer* l : {a, b}) l->attrs[LAYER_ATTR_ESEL] = 3;
    a->attrs[LAYER_ATTR_BHAG] = 170;
    b->attrs[LAYER_ATTR_BHAG] = 10;
    select({a, b}, a);
    ASSERT_EQ(layer_attribute_drag_begin(&drag, c(), ATTR_DRAG_HALFTONE_ANGLE, 170), 0);
    ASSERT_EQ(layer_attribute_drag_push(drag, 200), 0);
    end_drag();
    EXPECT_EQ(a->attrs[LAYER_ATTR_BHAG], -160);
    EXPECT_EQ(b->attrs[LAYER_ATTR_BHAG], 40);
    EXPECT_EQ(last_step_type(), 52u);
    // A cancelled drag puts every value back and records nothing.
    ASSERT_EQ(layer_attribute_drag_begin(&drag, c(), ATTR_DRAG_HALFTONE_ANGLE, -160), 0);
    ASSERT_EQ(layer_attribute_drag_push(drag, -100), 0);
    ASSERT_EQ(session_flush(), 0);
    ASSERT_EQ(layer_attribute_drag_cancel(&drag), 0);
    ASSERT_EQ(session_flush(), 0);
    session_drain_replies();
    EXPECT_EQ(a->attrs[LAYER_ATTR_BHAG], -160);
    EXPECT_EQ(b->attrs[LAYER_ATTR_BHAG], 40);
    EXPECT_EQ(steps(), 1u);
}

TEST_F(LayerPanelCommands, LinkDragOverAMemberOfAGroupOfTwoDissolvesTheOther)
{
    five();
    Layer* a = named(L"A");
    Layer* c2 = named(L"C");
    Layer* d = named(L"D");
    c2->attrs[LAYER_ATTR_MGID] = d->attrs[LAYER_ATTR_MGID] = (i32)c2->id;
    select({}, a);
    ASSERT_EQ(layer_link_drag_begin(&drag, c(), a->id), 0);
    ASSERT_EQ(layer_link_drag_push(drag, c2->id), 0);
    end_drag();
    EXPECT_EQ(a->attrs[LAYER_ATTR_MGID], (i32)a->id);
    EXPECT_EQ(c2->attrs[LAYER_ATTR_MGID], (i32)a->id);
    EXPECT_EQ(d->attrs[LAYER_ATTR_MGID], 0) << "a group of one is no group";
    EXPECT_EQ(steps(), 1u);
    EXPECT_EQ(last_step_type(), 30u);
    undo();
    EXPECT_EQ(a->attrs[LAYER_ATTR_MGID], 0);
    EXPECT_EQ(c2->attrs[LAYER_ATTR_MGID], (i32)c2->id);
    EXPECT_EQ(d->attrs[LAYER_ATTR_MGID], (i32)c2->id);
}

TEST_F(LayerPanelCommands, LinkCommandLinksAndUnlinksWithTheCurrentLayer)
{
    five();
    Layer* a = named(L"A");
    Layer* b = named(L"B");
    select({}, a);
    on_layer(0x20145, b);
    EXPECT_EQ(a->attrs[LAYER_ATTR_MGID], (i32)a->id);
    EXPECT_EQ(b->attrs[LAYER_ATTR_MGID], (i32)a->id);
    // The same again unlinks; the current layer left alone leaves too.
    on_layer(0x20145, b);
    EXPECT_EQ(b->attrs[LAYER_ATTR_MGID], 0);
    EXPECT_EQ(a->attrs[LAYER_ATTR_MGID], 0);
    EXPECT_EQ(steps(), 2u);
}

TEST_F(LayerPanelCommands, BlendBrowsingAbandonedLeavesNoStepChosenLeavesOne)
{
    five();
    Layer* a = named(L"A");
    const i32 mode = a->attrs[LAYER_ATTR_BLND];
    ASSERT_EQ(blend_mode_set_run(c(), BLEND_PREVIEW, 5), 0);
    ASSERT_EQ(blend_mode_set_run(c(), BLEND_PREVIEW, 7), 0);
    ASSERT_EQ(session_flush(), 0);
    ASSERT_EQ(blend_mode_set_run(c(), BLEND_ABANDON, 7), 0);
    session_drain_replies();
    EXPECT_EQ(a->attrs[LAYER_ATTR_BLND], mode);
    EXPECT_EQ(steps(), 0u);
    EXPECT_FALSE(c()->history->open_session);
    ASSERT_EQ(blend_mode_set_run(c(), BLEND_PREVIEW, 5), 0);
    ASSERT_EQ(blend_mode_set_run(c(), BLEND_CHOOSE, 6), 0);
    session_drain_replies();
    EXPECT_EQ(a->attrs[LAYER_ATTR_BLND], 6);
    EXPECT_EQ(steps(), 1u);
    EXPECT_EQ(last_step_type(), 31u);
    undo();
    EXPECT_EQ(a->attrs[LAYER_ATTR_BLND], mode);
}

TEST_F(LayerPanelCommands, TextureChoiceIsOneStepAndARemovedTextureBecomesNoneWithoutOne)
{
    five();
    Layer* a = named(L"A");
    Layer* b = named(L"B");
    select({a, b}, a);
    static bool paper_present;
    paper_present = true;
    static const LayerOpOtherServices services = {nullptr, nullptr, [](const wchar_t* name) -> u32 {
                                                      return paper_present && name == std::wstring(L"Canvas") ? 7u : 0u;
                                                  }};
    layerop_other_services = &services;
    const TextureChoice t = {L"Canvas", 7};
    ASSERT_EQ(texture_select_run(c(), &t), 0);
    EXPECT_EQ(steps(), 1u);
    EXPECT_EQ(last_step_type(), 42u);
    for (Layer* l : {a, b}) EXPECT_EQ(l->attrs[LAYER_ATTR_PSEL], 7);
    // During a modal operation the choice does nothing.
    modal_state.number = 1;
    const TextureChoice none = {nullptr, 0};
    texture_select_run(c(), &none);
    modal_state.number = 0;
    EXPECT_EQ(a->attrs[LAYER_ATTR_PSEL], 7);
    paper_present = false;
    // The resync goes over the open canvases: the test's canvas is listed
    // for it.
    ASSERT_EQ(canvas_list.first, nullptr);
    canvas_list.first = canvas_list.last = c();
    const int resynced = textures_resync_run();
    canvas_list = {};
    ASSERT_EQ(resynced, 0);
    for (Layer* l : {a, b}) EXPECT_EQ(l->attrs[LAYER_ATTR_PSEL], 0);
    EXPECT_EQ(steps(), 1u);
}

// Linking with the current layer across folders and with many layers at
// once; a group never keeps a single member, and a link on the current
// layer itself, which has no other layer to link, changes nothing.
TEST_F(LayerPanelCommands, LinkingKeepsNoGroupOfOneAcrossFoldersAndSelections)
{
    Layer* e = bottom(L"E");
    Layer* d = add(e, LAYER_TYPE_NORM, 0, L"D");
    Layer* cc = add(d, LAYER_TYPE_NORM, 1, L"C");
    Layer* b = add(cc, LAYER_TYPE_NORM, 1, L"B");
    Layer* f = add(b, LAYER_TYPE_FOLD, 0, L"F");
    Layer* a = add(f, LAYER_TYPE_NORM, 0, L"A");
    settle();
    auto groups = [&] {
        std::vector<i32> g;
        for (Layer* l : {a, f, b, cc, d, e}) g.push_back(l->attrs[LAYER_ATTR_MGID]);
        return g;
    };
    const i32 ga = (i32)a->id;
    select({}, a);
    // The current layer on itself: nothing to link it with.
    on_layer(0x20145, a);
    EXPECT_EQ(groups(), (std::vector<i32>{0, 0, 0, 0, 0, 0})) << "a group of one was made";
    EXPECT_EQ(steps(), 0u);
    // A layer inside a folder links with the current layer outside it.
    on_layer(0x20145, b);
    EXPECT_EQ(groups(), (std::vector<i32>{ga, 0, ga, 0, 0, 0}));
    // The current layer on itself again, now in a group: still nothing.
    on_layer(0x20145, a);
    EXPECT_EQ(groups(), (std::vector<i32>{ga, 0, ga, 0, 0, 0}));
    EXPECT_EQ(steps(), 1u);
    // Selected layers link together, the folder among them.
    select({a, f, cc, d}, a);
    on_layer(0x20145, cc);
    EXPECT_EQ(groups(), (std::vector<i32>{ga, ga, ga, ga, ga, 0}));
    // One member leaves a group of five, then all but one: the last one
    // (the current layer) leaves with them.
    select({}, a);
    on_layer(0x20145, d);
    EXPECT_EQ(groups(), (std::vector<i32>{ga, ga, ga, ga, 0, 0}));
    select({b, cc, f}, a);
    on_layer(0x20145, b);
    EXPECT_EQ(groups(), (std::vector<i32>{0, 0, 0, 0, 0, 0}));
    // Undone step by step to the first link.
    for (auto want : {std::vector<i32>{ga, ga, ga, ga, 0, 0}, std::vector<i32>{ga, ga, ga, ga, ga, 0},
                      std::vector<i32>{ga, 0, ga, 0, 0, 0}, std::vector<i32>{0, 0, 0, 0, 0, 0}}) {
        undo();
        EXPECT_EQ(groups(), want);
    }
}

// A press and release on the current layer's link column, and a drag that
// passes only over layers locked against modifying, link nothing and leave
// no step.
TEST_F(LayerPanelCommands, LinkDragOverNothingLinkableLeavesNoStep)
{
    five();
    Layer* a = named(L"A");
    Layer* b = named(L"B");
    select({}, a);
    on_layer(id_of(L"Layer_LockAll"), b);
    ASSERT_EQ(b->attrs[LAYER_ATTR_LOC3], 1);
    const u32 before = steps();
    for (u32 over : {a->id, b->id}) {
        SCOPED_TRACE(testing::Message() << "over " << over);
        ASSERT_EQ(layer_link_drag_begin(&drag, c(), a->id), 0);
        ASSERT_EQ(layer_link_drag_push(drag, over), 0);
        end_drag();
        EXPECT_FALSE(c()->history->open_session);
        EXPECT_EQ(steps(), before);
        for (Layer* l = c()->layers.first; l; l = l->next) EXPECT_EQ(l->attrs[LAYER_ATTR_MGID], 0);
        notice();
    }
}

// The layer pick's mode word chooses the body, the mask, or swaps between
// them; on a layer without a mask the mask words change nothing; the mask's
// own id stands for the mask.
TEST_F(LayerPanelCommands, PickWordsChooseBodyMaskOrSwap)
{
    five();
    Layer* b = named(L"B");
    Layer* cc = named(L"C");
    select({}, b);
    run(id_of(L"LayMask_New"));
    ASSERT_NE(b->layer_mask, nullptr);
    Layer* m = b->layer_mask;
    const u32 before = steps();
    struct Case {
        Layer* current;
        Layer* clicked;
        u32 mode;
        Layer* want;
    } cases[] = {
        {m, b, LAYER_CLICK_BODY, b},          {b, b, LAYER_CLICK_MASK, m},
        {m, b, LAYER_CLICK_SWAP, b},          {b, b, LAYER_CLICK_SWAP, m},
        {cc, b, LAYER_CLICK_SWAP, m},         {b, cc, LAYER_CLICK_SWAP, b},
        {b, cc, LAYER_CLICK_MASK, b},         {cc, m, LAYER_SELECT_PLAIN, m},
        {m, cc, LAYER_SELECT_PLAIN, cc},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&k - cases));
        select({}, k.current);
        click(k.clicked, k.mode);
        EXPECT_EQ(c()->current_layer, k.want);
    }
    // The menu's swap works on the current layer, as the panel knows it.
    click(b, LAYER_SELECT_PLAIN);
    ASSERT_EQ(c()->current_layer, b);
    run(id_of(L"Layer_SelectLaymask"));
    EXPECT_EQ(c()->current_layer, m);
    run(id_of(L"Layer_SelectLaymask"));
    EXPECT_EQ(c()->current_layer, b);
    EXPECT_EQ(steps(), before);
}

// Stepping goes over the rows the panel shows: past a closed folder's
// layers, not onto a layer's mask, and stays at the bottom (with Shift it
// does nothing there). Stepping from a layer inside a closed folder opens it.
TEST_F(LayerPanelCommands, SteppingFollowsTheRowsThePanelShows)
{
    Layer* e = bottom(L"E");
    Layer* cc = add(e, LAYER_TYPE_NORM, 1, L"C");
    Layer* b = add(cc, LAYER_TYPE_NORM, 1, L"B");
    Layer* f = add(b, LAYER_TYPE_FOLD, 0, L"F");
    Layer* a = add(f, LAYER_TYPE_NORM, 0, L"A");
    f->open = 0;
    settle();
    select({}, a);
    run(id_of(L"LayMask_New"));
    ASSERT_NE(a->layer_mask, nullptr);
    click(a, LAYER_SELECT_PLAIN);
    const u32 before = steps();
    run(id_of(L"Layer_SelectNext"));
    EXPECT_EQ(current_name(), L"F") << "from a layer with a mask";
    run(id_of(L"Layer_SelectNext"));
    EXPECT_EQ(current_name(), L"E") << "past the closed folder's layers";
    EXPECT_EQ(f->open, 0);
    run(id_of(L"Layer_SelectNext"));
    EXPECT_EQ(current_name(), L"E") << "at the bottom";
    keys_state.modifiers = KEYS_SHIFT;
    run(id_of(L"Layer_SelectNext"));
    EXPECT_EQ(current_name(), L"E");
    EXPECT_EQ(selected(), L"");
    keys_state.modifiers = 0;
    run(id_of(L"Layer_SelectPrev"));
    EXPECT_EQ(current_name(), L"F");
    // A layer inside the closed folder made current (as a search would):
    // the step opens the folder and goes to its neighbour.
    click(cc, LAYER_SELECT_PLAIN);
    f->open = 0;
    settle();
    run(id_of(L"Layer_SelectPrev"));
    EXPECT_EQ(current_name(), L"B");
    EXPECT_EQ(f->open, 1);
    EXPECT_EQ(steps(), before);
}

// The slider's values are applied to the values the drag started from: a
// drag through 0 and back up to where it began gives every layer its value
// back, and the ends of the range stay inside it.
TEST_F(LayerPanelCommands, OpacityDragThroughTheEndsKeepsTheStartingProportions)
{
    struct Case {
        i32 a, b;
        std::vector<i32> pushes;
        i32 want_a, want_b;
    } cases[] = {
        {40, 80, {0, 80}, 40, 80},   {0, 100, {0, 100}, 0, 100}, {100, 100, {0, 100}, 100, 100},
        {0, 0, {100}, 100, 100},     {30, 60, {100}, 50, 100},    {100, 50, {0}, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&k - cases));
        new_canvas();
        five();
        Layer* a = named(L"A");
        Layer* b = named(L"B");
        a->attrs[LAYER_ATTR_OPAC] = k.a;
        b->attrs[LAYER_ATTR_OPAC] = k.b;
        select({a, b}, a);
        ASSERT_EQ(layer_attribute_drag_begin(&drag, c(), 0, std::max(k.a, k.b)), 0);
        for (i32 v : k.pushes) {
            ASSERT_EQ(layer_attribute_drag_push(drag, v), 0);
            ASSERT_EQ(session_flush(), 0);
        }
        end_drag();
        EXPECT_EQ(a->attrs[LAYER_ATTR_OPAC], k.want_a);
        EXPECT_EQ(b->attrs[LAYER_ATTR_OPAC], k.want_b);
        undo();
        EXPECT_EQ(a->attrs[LAYER_ATTR_OPAC], k.a);
        EXPECT_EQ(b->attrs[LAYER_ATTR_OPAC], k.b);
        redo();
        EXPECT_EQ(a->attrs[LAYER_ATTR_OPAC], k.want_a);
        EXPECT_EQ(b->attrs[LAYER_ATTR_OPAC], k.want_b);
    }
}

// Showing a folder or a layer inside one alone: Change Visibility toggles
// the layers the state displays (the folder's content, the folders leading
// to the layer) and ends the state on any other, a layer clipped onto the
// one shown alone among them.
TEST_F(LayerPanelCommands, ShowAloneWithFoldersAndClippedLayers)
{
    Layer* e = bottom(L"E");
    Layer* cc = add(e, LAYER_TYPE_NORM, 1, L"C");
    Layer* b = add(cc, LAYER_TYPE_NORM, 1, L"B");
    Layer* f = add(b, LAYER_TYPE_FOLD, 0, L"F");
    Layer* a = add(f, LAYER_TYPE_NORM, 0, L"A");
    settle();
    b->attrs[LAYER_ATTR_CGRP] = 1; // B clips onto C
    settle();
    select({}, a);
    struct Case {
        Layer* alone;
        Layer* changed;
        bool ends;
        const wchar_t* hidden;
    } cases[] = {
        {f, b, false, L"B"}, {f, f, false, L"F"}, {f, a, true, L""}, {cc, f, false, L"F"},
        {cc, b, true, L""},  {cc, e, true, L""},  {b, cc, true, L""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&k - cases));
        for (Layer* l = c()->layers.first; l; l = l->next) l->visible = 1;
        c()->solo_layer_id = 0;
        on_layer(id_of(L"Layer_ShowAlone"), k.alone);
        ASSERT_EQ(c()->solo_layer_id, k.alone->id);
        on_layer(id_of(L"Layer_ChangeVis"), k.changed);
        EXPECT_EQ(c()->solo_layer_id, k.ends ? 0u : k.alone->id);
        EXPECT_EQ(hidden(), k.hidden);
    }
    c()->solo_layer_id = 0;
    EXPECT_EQ(steps(), 0u);
}

// The locks on one unselected layer given in the argument, by layer kind:
// which locks a folder, a text layer and a ruler layer take. A layer inside
// a folder locked against modifying cannot be locked further.
TEST_F(LayerPanelCommands, LocksOnFoldersTextAndRulerLayers)
{
    Layer* e = bottom(L"E");
    Layer* r = add(e, LAYER_TYPE_PERS, 0, L"R");
    Layer* t = add(r, LAYER_TYPE_TEXT, 0, L"T");
    Layer* b = add(t, LAYER_TYPE_NORM, 1, L"B");
    Layer* f = add(b, LAYER_TYPE_FOLD, 0, L"F");
    settle();
    select({}, e);
    const wchar_t* locks[] = {L"Layer_LockPxo", L"Layer_LockPix", L"Layer_LockMov", L"Layer_LockAll"};
    struct Case {
        Layer* layer;
        i32 takes[4];
    } cases[] = {
        {f, {1, 1, 1, 1}},
        {t, {0, 1, 1, 1}},
        {r, {0, 0, 0, 1}},
    };
    for (const Case& k : cases)
        for (i32 n = 0; n < 4; n++) {
            SCOPED_TRACE(testing::Message() << "layer type " << k.layer->type << " lock " << n);
            const u32 before = steps();
            on_layer(id_of(locks[n]), k.layer);
            EXPECT_EQ(k.layer->attrs[LAYER_ATTR_LOC0 + n], k.takes[n]);
            EXPECT_EQ(steps(), before + (u32)k.takes[n]);
            if (k.takes[n]) {
                undo();
                EXPECT_EQ(k.layer->attrs[LAYER_ATTR_LOC0 + n], 0);
                redo();
                on_layer(id_of(locks[n]), k.layer);
                EXPECT_EQ(k.layer->attrs[LAYER_ATTR_LOC0 + n], 0) << "a second time unlocks";
            }
            notice();
        }
    // The folder locked against modifying: its layer refuses the other locks.
    on_layer(id_of(L"Layer_LockAll"), f);
    ASSERT_EQ(f->attrs[LAYER_ATTR_LOC3], 1);
    const u32 before = steps();
    on_layer(id_of(L"Layer_LockPix"), b);
    EXPECT_EQ(b->attrs[LAYER_ATTR_LOC1], 0);
    EXPECT_EQ(steps(), before);
    EXPECT_NE(notice(), L"");
}
