// The Selection menu and the layer mask commands that take the selection,
// run as the menus run them: what the selection and the masks hold
// afterwards, the steps they leave, and the refusals that leave nothing.
#include "app/tests/layercmd_fixture.h"

#include "app/selcmds.h"
#include "document/layertiles.h"
#include "document/levels.h"
#include "history/selection.h"
#include "history/turn.h"
#include "transform/xformsample.h"
#include "transform/xformsession.h"

#include <algorithm>
#include <vector>

namespace {

u32 id_of(const wchar_t* key) { return ui_text_id(key); }

// A pixel of the layer's level 0 (a selection or mask value, or a colour).
u64 at(const Layer* l, i32 x, i32 y) { return tilegrid_read_pixel(l->levels[0], x, y); }

const u64 OPAQUE_RED = lc_px(0, 0, 0x4000, 0x4000);

class SelectionCommands : public LayerCommands {
protected:
    // The selection state follows undo and redo as in the program.
    void SetUp() override
    {
        LayerCommands::SetUp();
        canvas_hooks.update_selection_state = selection_state_update;
    }
    void TearDown() override
    {
        canvas_hooks.update_selection_state = nullptr;
        LayerCommands::TearDown();
    }
    Layer* sel() const { return c()->selection_layer; }
    // The selection made of rectangles of values, without history.
    void select_values(std::initializer_list<std::pair<Rect, u64>> rects)
    {
        for (const auto& r : rects)
            ASSERT_EQ(layer_fill_rect(sel(), r.first.left, r.first.top, r.first.right, r.first.bottom, r.second), 0);
        selection_update_content(c());
    }
    // Transform Layer on the selection, moved by (dx, dy) and applied with
    // Enter: the content then floats above the layer, carried by the
    // selection.
    void transform_moved(i32 dx, i32 dy)
    {
        xform_session = {};
        xform_session.canvas = c();
        xform_session.undo_pos = -1;
        xform_session.apply_interp = XFORM_SAMPLE_BILINEAR;
        Session s = {};
        s.object = c();
        s.data = &xform_session;
        xform_session_begin(&s);
        ASSERT_TRUE(xform_session.started && !(s.state & SESSION_STATE_FAILED));
        xform_frame_reset(&xform_session.rendered, &xform_session.source_rect);
        xform_frame_nudge(&xform_session.rendered, dx, dy);
        xform_session.has_rendered = 1;
        xform_session.commit = 1;
        xform_session_apply(&s);
        xform_session = {};
    }
    // The layer's opaque red block (16, 16) to (40, 32) selected, then
    // moved by Transform Layer 40 right and 24 down and applied: the block
    // floats at (56, 40) to (80, 56).
    void float_red_block(Layer* l)
    {
        ASSERT_EQ(layer_fill_rect(l, 16, 16, 40, 32, OPAQUE_RED), 0);
        layer_refresh_rect(c(), l, nullptr);
        select_values({{{16, 16, 40, 32}, 0x4000}});
        canvas_set_current_layer(c(), l);
        transform_moved(40, 24);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NE(l->float_layer, nullptr) << "the fixture needs the content floating after the transform";
        ASSERT_EQ(at(l->float_layer, 60, 44), OPAQUE_RED);
    }
    // Every selection value of the canvas, row by row.
    std::vector<u64> selection_values() const
    {
        std::vector<u64> v;
        for (i32 y = 0; y < c()->height; y++)
            for (i32 x = 0; x < c()->width; x++) v.push_back(at(sel(), x, y));
        return v;
    }
};

// The pixels of the layer's 128 x 96 that are not the value inside the
// block [x0, x1) x [y0, y1) or not empty outside it.
u32 wrong_but_block(const Layer* l, i32 x0, i32 y0, i32 x1, i32 y1, u64 value)
{
    u32 wrong = 0;
    for (i32 y = 0; y < 96; y++)
        for (i32 x = 0; x < 128; x++) {
            const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
            wrong += at(l, x, y) != (inside ? value : 0u);
        }
    return wrong;
}

} // namespace

// Discard Selection empties it as one step that undoes; without a
// selection it records nothing.
TEST_F(SelectionCommands, DiscardEmptiesTheSelectionAsOneStep)
{
    run(id_of(L"Selection_Erase"));
    EXPECT_EQ(steps(), 0u) << "a discard without a selection left a step";
    select_values({{{10, 10, 70, 50}, 0x4000}});
    run(id_of(L"Selection_Erase"));
    EXPECT_EQ(steps(), 1u);
    EXPECT_EQ(c()->selection_has_content, 0);
    EXPECT_EQ(at(sel(), 20, 20), 0u);
    undo();
    EXPECT_EQ(c()->selection_has_content, 1);
    EXPECT_EQ(at(sel(), 20, 20), 0x4000u);
}

// A transformed selection's content floats with the selection; discarding
// the selection drops it into its layer where the transform left it, in the
// same step (nothing floats any more, so a later transform of another
// selection carries that one); undo floats it again with its selection.
TEST_F(SelectionCommands, DiscardDropsTheTransformedContentIntoItsLayer)
{
    Layer* l = hc->layer;
    // The transform moves it 40 right and 24 down and is applied.
    ASSERT_NO_FATAL_FAILURE(float_red_block(l));
    ASSERT_EQ(at(l, 60, 44), 0u);
    const std::vector<u64> floating = canvas_tiles(), floating_selection = selection_values();
    const u32 n = steps();

    run(id_of(L"Selection_Erase"));
    EXPECT_EQ(steps(), n + 1) << "one step";
    EXPECT_EQ(c()->selection_has_content, 0);
    EXPECT_EQ(l->float_layer, nullptr) << "the content still floats";
    EXPECT_EQ(c()->float_state, 0);
    EXPECT_EQ(wrong_but_block(l, 56, 40, 80, 56, OPAQUE_RED), 0u)
        << "the layer does not hold the content where the transform left it";
    const std::vector<u64> merged = canvas_tiles();

    undo();
    EXPECT_TRUE(canvas_tiles() == floating) << "undo does not float the content again";
    EXPECT_TRUE(selection_values() == floating_selection);
    history_redo_step(c());
    EXPECT_TRUE(canvas_tiles() == merged);
    EXPECT_EQ(l->float_layer, nullptr);
    EXPECT_EQ(c()->selection_has_content, 0);
}

// Erase Layer while a transformed selection's content floats: what the
// layer shows inside the selection goes, the floating content with it, in
// one step (the float was left showing over the erased layer); what lies
// outside the selection stays, and so does the selection. Undo floats the
// content again where the transform left it; redo erases it again.
TEST_F(SelectionCommands, EraseLayerTakesTheFloatingContentToo)
{
    Layer* l = hc->layer;
    const u64 OPAQUE_BLUE = lc_px(0x4000, 0, 0, 0x4000);
    ASSERT_EQ(layer_fill_rect(l, 100, 70, 120, 90, OPAQUE_BLUE), 0); // outside the selection
    ASSERT_NO_FATAL_FAILURE(float_red_block(l));
    const std::vector<u64> floating = canvas_tiles(), floating_selection = selection_values();
    const u32 n = steps();

    run(id_of(L"Layer_Erase"));
    EXPECT_EQ(steps(), n + 1) << "one step";
    EXPECT_EQ(l->float_layer, nullptr) << "the content still floats over the erased layer";
    EXPECT_EQ(c()->float_state, 0);
    EXPECT_EQ(wrong_but_block(l, 100, 70, 120, 90, OPAQUE_BLUE), 0u)
        << "the layer is not erased inside the selection alone";
    EXPECT_TRUE(selection_values() == floating_selection) << "the erase changed the selection";
    const std::vector<u64> erased = canvas_tiles();

    undo();
    EXPECT_TRUE(canvas_tiles() == floating) << "undo does not float the content again";
    ASSERT_NE(l->float_layer, nullptr);
    EXPECT_EQ(at(l->float_layer, 60, 44), OPAQUE_RED);
    EXPECT_TRUE(selection_values() == floating_selection);
    redo();
    EXPECT_TRUE(canvas_tiles() == erased);
    EXPECT_EQ(l->float_layer, nullptr);
}

// Inverting selects what was not selected (partial values become their
// complement), the whole canvas outside the old selection's tiles included;
// a second inversion gives every value back exactly.
TEST_F(SelectionCommands, InvertingTwiceRestoresTheSelectionExactly)
{
    select_values({{{10, 10, 70, 50}, 0x4000}, {{40, 20, 60, 30}, 0x1234}});
    const std::vector<u64> original = selection_values();
    run(id_of(L"Selection_Invert"));
    EXPECT_EQ(steps(), 1u);
    EXPECT_EQ(at(sel(), 20, 20), 0u);
    EXPECT_EQ(at(sel(), 45, 25), 0x4000u - 0x1234u);
    EXPECT_EQ(at(sel(), 5, 5), 0x4000u);
    EXPECT_EQ(at(sel(), 120, 90), 0x4000u) << "a tile outside the old selection stayed unselected";
    run(id_of(L"Selection_Invert"));
    EXPECT_EQ(steps(), 2u);
    EXPECT_TRUE(selection_values() == original);
    undo();
    undo();
    EXPECT_TRUE(selection_values() == original);
}

// The opacity of a layer into the selection in the four modes: the layer is
// opaque over (10,10)-(50,40); the selection before is (30,30)-(90,60).
TEST_F(SelectionCommands, OpacityToSelectionInItsFourModes)
{
    const struct {
        const wchar_t* command;
        u64 in_both, only_layer, only_selection;
    } cases[] = {
        {L"Layer_Pxo2SelSet", 0x4000, 0x4000, 0},
        {L"Layer_Pxo2SelAdd", 0x4000, 0x4000, 0x4000},
        {L"Layer_Pxo2SelDelete", 0, 0, 0x4000},
        {L"Layer_Pxo2SelCull", 0x4000, 0, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << (&k - cases));
        new_canvas();
        ASSERT_EQ(layer_fill_rect(hc->layer, 10, 10, 50, 40, OPAQUE_RED), 0);
        select_values({{{30, 30, 90, 60}, 0x4000}});
        run(id_of(k.command));
        EXPECT_EQ(steps(), 1u);
        EXPECT_EQ(at(sel(), 40, 35), k.in_both);
        EXPECT_EQ(at(sel(), 15, 15), k.only_layer);
        EXPECT_EQ(at(sel(), 80, 55), k.only_selection);
        EXPECT_EQ(at(sel(), 5, 80), 0u);
        EXPECT_EQ(c()->selection_has_content, k.in_both || k.only_layer || k.only_selection ? 1 : 0);
        undo();
        EXPECT_EQ(at(sel(), 80, 55), 0x4000u);
        EXPECT_EQ(at(sel(), 15, 15), 0u);
    }
}

// An empty layer: Set only clears an existing selection (one step); Add
// does nothing, and Cull without a selection does nothing.
TEST_F(SelectionCommands, OpacityToSelectionOfNothing)
{
    select_values({{{30, 30, 90, 60}, 0x4000}});
    run(id_of(L"Layer_Pxo2SelAdd"));
    EXPECT_EQ(steps(), 0u);
    EXPECT_EQ(at(sel(), 40, 40), 0x4000u);
    run(id_of(L"Layer_Pxo2SelSet"));
    EXPECT_EQ(steps(), 1u);
    EXPECT_EQ(c()->selection_has_content, 0);
    EXPECT_EQ(at(sel(), 40, 40), 0u);
    ASSERT_EQ(layer_fill_rect(hc->layer, 10, 10, 50, 40, OPAQUE_RED), 0);
    run(id_of(L"Layer_Pxo2SelCull"));
    EXPECT_EQ(steps(), 1u) << "cull without a selection left a step";
    EXPECT_EQ(c()->selection_has_content, 0);
}

// A new layer mask: without a selection it shows the whole layer; with one
// it equals the selection and the selection is gone, one step for both;
// with two layers selected, or on a layer that has a mask, nothing happens.
TEST_F(SelectionCommands, NewLayerMaskFromTheSelection)
{
    Layer* A = bottom(L"A");
    run(id_of(L"LayMask_New"));
    EXPECT_EQ(steps(), 1u);
    ASSERT_NE(A->layer_mask, nullptr);
    // Shows everything: an inverted mask with nothing painted in it.
    EXPECT_EQ(A->layer_mask->inverted, 1);
    Rect painted;
    EXPECT_FALSE(tilegrid_bounds(A->layer_mask->levels[0], &painted));
    EXPECT_EQ(c()->current_layer, A->layer_mask);
    run(id_of(L"LayMask_New"));
    EXPECT_EQ(steps(), 1u) << "a second mask on the same layer";
    undo();
    EXPECT_EQ(A->layer_mask, nullptr);

    select_values({{{32, 32, 80, 64}, 0x4000}, {{40, 40, 50, 50}, 0x2000}});
    const std::vector<u64> selection = selection_values();
    canvas_set_current_layer(c(), A);
    run(id_of(L"LayMask_New"));
    ASSERT_NE(A->layer_mask, nullptr);
    std::vector<u64> mask;
    for (i32 y = 0; y < c()->height; y++)
        for (i32 x = 0; x < c()->width; x++) mask.push_back(at(A->layer_mask, x, y));
    EXPECT_TRUE(mask == selection) << "the mask is not the selection";
    EXPECT_EQ(A->layer_mask->inverted, 0);
    EXPECT_EQ(c()->selection_has_content, 0);
    EXPECT_EQ(at(sel(), 35, 35), 0u);
    undo();
    EXPECT_EQ(A->layer_mask, nullptr);
    EXPECT_TRUE(selection_values() == selection) << "one undo did not give the selection back";

    Layer* B = add(A, LAYER_TYPE_NORM, 0, L"B");
    settle();
    select({A, B}, A);
    const u32 before = c()->history->sequence;
    run(id_of(L"LayMask_New"));
    EXPECT_EQ(c()->history->sequence, before);
    EXPECT_EQ(A->layer_mask, nullptr);
    EXPECT_EQ(B->layer_mask, nullptr);
}

// A mask dragged onto another layer moves there as one step (the current
// mask stays current on its new layer); onto a perspective ruler layer or a
// layer with a mask of its own it is refused.
TEST_F(SelectionCommands, MovingAMaskToAnotherLayer)
{
    Layer* A = bottom(L"A");
    Layer* B = add(A, LAYER_TYPE_NORM, 0, L"B");
    Layer* P = add(B, LAYER_TYPE_PERS, 0, L"P");
    settle();
    canvas_set_current_layer(c(), A);
    run(id_of(L"LayMask_New"));
    ASSERT_NE(A->layer_mask, nullptr);
    Layer* mask = A->layer_mask;
    const u32 start = steps();

    MaskMoveArgument onto_ruler = {A->id, P->id};
    run(0x2014B, &onto_ruler);
    EXPECT_EQ(steps(), start);
    EXPECT_EQ(A->layer_mask, mask);
    EXPECT_EQ(P->layer_mask, nullptr);

    MaskMoveArgument onto_b = {A->id, B->id};
    run(0x2014B, &onto_b);
    EXPECT_EQ(steps(), start + 1);
    EXPECT_EQ(A->layer_mask, nullptr);
    ASSERT_NE(B->layer_mask, nullptr);
    EXPECT_EQ(c()->current_layer, B->layer_mask);

    canvas_set_current_layer(c(), A);
    run(id_of(L"LayMask_New"));
    ASSERT_NE(A->layer_mask, nullptr);
    const u32 two = steps();
    MaskMoveArgument onto_masked = {A->id, B->id};
    run(0x2014B, &onto_masked);
    EXPECT_EQ(steps(), two);
    undo();
    undo();
    EXPECT_EQ(B->layer_mask, nullptr);
    EXPECT_NE(A->layer_mask, nullptr) << "undo did not take the mask back";
}

namespace {

// Every value of a layer's level 0 over the canvas (empty without the layer).
std::vector<u64> values_of(const Canvas* c, const Layer* l)
{
    std::vector<u64> v;
    if (!l) return v;
    for (i32 y = 0; y < c->height; y++)
        for (i32 x = 0; x < c->width; x++) v.push_back(at(l, x, y));
    return v;
}

// What the selection commands change: the selection's values, its content
// flag, and every layer's mask (by owner, in tree order).
struct SelectionSnapshot {
    std::vector<u64> selection;
    u8 has_content;
    std::vector<std::vector<u64>> masks;
    bool operator==(const SelectionSnapshot& o) const
    {
        return selection == o.selection && has_content == o.has_content && masks == o.masks;
    }
};

SelectionSnapshot snapshot(const Canvas* c)
{
    SelectionSnapshot s{values_of(c, c->selection_layer), c->selection_has_content, {}};
    for (const Layer* l = c->layers.first; l; l = l->next) s.masks.push_back(values_of(c, l->layer_mask));
    return s;
}

} // namespace

// Each command undone gives back every selection and mask value exactly, and
// redone gives again exactly what the command made; the outline display
// follows the content through both. The canvas is not a whole number of
// tiles and the selection has partial values touching its edges.
TEST_F(SelectionCommands, UndoAndRedoRestoreExactSelectionsAndMasks)
{
    const struct {
        const wchar_t* command;
        bool mask_first; // the bottom layer gets a mask first (no selection)
        bool move_mask;  // the mask moves to the second layer
    } cases[] = {
        {L"Selection_Erase", false, false},     {L"Selection_Invert", false, false},
        {L"Layer_Pxo2SelSet", false, false},    {L"Layer_Pxo2SelAdd", false, false},
        {L"Layer_Pxo2SelDelete", false, false}, {L"Layer_Pxo2SelCull", false, false},
        {L"LayMask_New", false, false},         {nullptr, true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&k - cases));
        delete hc;
        hc = new HistCanvas(101, 67);
        app_current_canvas = hc->c;
        Layer* A = bottom(L"A");
        Layer* B = add(A, LAYER_TYPE_NORM, 0, L"B");
        settle();
        canvas_set_current_layer(c(), A);
        ASSERT_EQ(layer_fill_rect(A, 0, 20, 60, 67, lc_px(0x1000, 0, 0, 0x2345)), 0);
        if (k.mask_first) {
            run(id_of(L"LayMask_New"));
            ASSERT_NE(A->layer_mask, nullptr);
            ASSERT_EQ(layer_fill_rect(A->layer_mask, 0, 0, 101, 67, 0x0777), 0);
            canvas_set_current_layer(c(), A);
        }
        select_values({{{0, 0, 101, 67}, 0x0123}, {{70, 40, 101, 67}, 0x3fff}, {{0, 0, 9, 9}, 0x4000}});
        selection_state_update(c()); // as a selecting tool leaves it
        const SelectionSnapshot before = snapshot(c());
        const u32 start = steps();
        if (k.move_mask) {
            MaskMoveArgument m = {A->id, B->id};
            run(0x2014B, &m);
        } else {
            run(id_of(k.command));
        }
        ASSERT_EQ(steps(), start + 1);
        const SelectionSnapshot after = snapshot(c());
        EXPECT_FALSE(after == before) << "the command changed nothing";
        undo();
        EXPECT_TRUE(snapshot(c()) == before) << "undo";
        EXPECT_EQ(c()->selection_outline_display, 1) << "undo";
        redo();
        EXPECT_TRUE(snapshot(c()) == after) << "redo";
        EXPECT_EQ(c()->selection_outline_display & c()->selection_has_content, c()->selection_has_content);
        undo();
        EXPECT_TRUE(snapshot(c()) == before) << "second undo";
    }
}

// Inverting at the canvas's edges (a canvas not a whole number of tiles),
// with partial values and a full selection: every value becomes its
// complement and the content flag follows; a second inversion (when
// something is left to invert) and two undos each give every value back.
TEST_F(SelectionCommands, InvertingAtCanvasEdgesThatAreNotWholeTiles)
{
    const struct {
        Rect rect;
        u64 value;
    } cases[] = {
        {{0, 0, 101, 67}, 0x4000},   // everything
        {{100, 66, 101, 67}, 0x0001}, // the last pixel, barely
        {{0, 60, 101, 67}, 0x2000},  // the bottom rows, half
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&k - cases));
        delete hc;
        hc = new HistCanvas(101, 67);
        app_current_canvas = hc->c;
        select_values({{k.rect, k.value}});
        const std::vector<u64> original = values_of(c(), sel());
        run(id_of(L"Selection_Invert"));
        ASSERT_EQ(steps(), 1u);
        const std::vector<u64> once = values_of(c(), sel());
        bool any = false;
        for (size_t i = 0; i < once.size(); i++) {
            EXPECT_EQ(once[i], 0x4000u - original[i]) << "pixel " << i;
            if (once[i]) any = true;
            if (HasFailure()) break;
        }
        EXPECT_EQ(c()->selection_has_content, any ? 1 : 0);
        if (any) {
            run(id_of(L"Selection_Invert"));
            EXPECT_EQ(steps(), 2u);
            EXPECT_TRUE(values_of(c(), sel()) == original) << "inverted twice";
            EXPECT_EQ(c()->selection_has_content, 1);
            undo();
            EXPECT_TRUE(values_of(c(), sel()) == once) << "one undo";
            undo();
        } else {
            undo();
        }
        EXPECT_TRUE(values_of(c(), sel()) == original) << "undone";
        EXPECT_EQ(c()->selection_has_content, 1);
    }
}


// A turned canvas keeps its selection turned with it (every value, none
// lost at the edges that are not whole tiles), the content flag follows,
// and undo and redo give back each state exactly.
TEST_F(SelectionCommands, TurningTheCanvasTurnsTheSelectionAndUndoes)
{
    turn_install(); // as the program starts it: undo turns the layers back
    delete hc;
    hc = new HistCanvas(101, 67);
    app_current_canvas = hc->c;
    select_values({{{90, 0, 101, 5}, 0x4000}, {{0, 60, 3, 67}, 0x1234}});
    selection_state_update(c());
    ASSERT_EQ(layer_fill_rect(hc->layer, 90, 0, 101, 5, OPAQUE_RED), 0);
    ASSERT_EQ(layer_fill_rect(hc->layer, 0, 60, 3, 67, OPAQUE_RED), 0);
    const std::vector<u64> layer_before = values_of(c(), hc->layer);
    const std::vector<u64> before = values_of(c(), sel());
    run(id_of(L"Canvas_Rot90CW"));
    ASSERT_EQ(steps(), 1u);
    ASSERT_EQ(c()->width, 67);
    ASSERT_EQ(c()->height, 101);
    // Clockwise: canvas point (x, y) goes to (66 - y, x).
    EXPECT_EQ(at(sel(), 66 - 2, 95), 0x4000u);
    EXPECT_EQ(at(sel(), 66 - 64, 1), 0x1234u);
    EXPECT_EQ(at(sel(), 30, 50), 0u);
    EXPECT_EQ(c()->selection_has_content, 1);
    const std::vector<u64> turned = values_of(c(), sel());
    run(id_of(L"Edit_Undo"));
    ASSERT_EQ(c()->width, 101);
    EXPECT_TRUE(values_of(c(), hc->layer) == layer_before) << "undo: the layer";
    EXPECT_TRUE(values_of(c(), sel()) == before) << "undo: the selection";
    run(id_of(L"Edit_Redo"));
    ASSERT_EQ(c()->width, 67);
    EXPECT_TRUE(values_of(c(), sel()) == turned) << "redo";
    EXPECT_EQ(c()->selection_has_content, 1);
}

// One pixel of growing or shrinking is one step each, undone exactly; the
// selection's edge tiles grow into the next tile; without a selection
// nothing is recorded.
TEST_F(SelectionCommands, OnePixelGrowAndShrinkAreStepsThatUndo)
{
    run(id_of(L"Selection_Dilate1px"));
    EXPECT_EQ(steps(), 0u);
    // A block of whole tiles: its growth crosses into the tiles around it.
    select_values({{{32, 32, 64, 64}, 0x4000}});
    const std::vector<u64> original = selection_values();
    run(id_of(L"Selection_Dilate1px"));
    EXPECT_EQ(steps(), 1u);
    EXPECT_EQ(at(sel(), 31, 31), 0x4000u);
    EXPECT_EQ(at(sel(), 64, 40), 0x4000u);
    EXPECT_EQ(at(sel(), 65, 40), 0u);
    EXPECT_EQ(at(sel(), 30, 40), 0u);
    run(id_of(L"Selection_Erode1px"));
    run(id_of(L"Selection_Erode1px"));
    EXPECT_EQ(steps(), 3u);
    EXPECT_EQ(at(sel(), 32, 32), 0u);
    EXPECT_EQ(at(sel(), 33, 33), 0x4000u);
    EXPECT_EQ(at(sel(), 62, 62), 0x4000u);
    EXPECT_EQ(at(sel(), 63, 63), 0u);
    undo();
    undo();
    undo();
    EXPECT_EQ(selection_values(), original);
}

// Growing and shrinking by one pixel on a canvas whose right and bottom
// edges cut tiles: every canvas pixel takes the largest (grow) or smallest
// (shrink) value of its 3 x 3 neighbours inside the canvas; nothing is
// taken from or eaten by what lies beyond the edge; undo and redo give the
// exact values back.
TEST_F(SelectionCommands, OnePixelGrowAndShrinkAtEdgesThatAreNotWholeTiles)
{
    const struct {
        const char* what;
        Rect rect;
        u64 value;
    } cases[] = {
        {"everything", {0, 0, 101, 67}, 0x4000},
        {"the last pixel", {100, 66, 101, 67}, 0x4000},
        {"a block on the right and bottom edges, partly", {90, 60, 101, 67}, 0x1800},
        {"a pixel next to the edge of a cut tile", {95, 63, 96, 64}, 0x4000},
        {"a column along the left edge", {0, 5, 2, 67}, 0x4000},
    };
    for (const auto& k : cases)
        for (bool grow : {true, false}) {
            SCOPED_TRACE(testing::Message() << k.what << (grow ? ", grown" : ", shrunk"));
            delete hc;
            hc = new HistCanvas(101, 67);
            app_current_canvas = hc->c;
            select_values({{k.rect, k.value}});
            const std::vector<u64> original = selection_values();
            std::vector<u64> want(original.size());
            const i32 w = c()->width, h = c()->height;
            for (i32 y = 0; y < h; y++)
                for (i32 x = 0; x < w; x++) {
                    u64 v = grow ? 0 : ~0ull;
                    for (i32 ny = std::max(y - 1, 0); ny <= std::min(y + 1, h - 1); ny++)
                        for (i32 nx = std::max(x - 1, 0); nx <= std::min(x + 1, w - 1); nx++) {
                            const u64 s = original[(size_t)ny * w + nx];
                            v = grow ? std::max(v, s) : std::min(v, s);
                        }
                    want[(size_t)y * w + x] = v;
                }
            run(id_of(grow ? L"Selection_Dilate1px" : L"Selection_Erode1px"));
            bool any = false;
            for (u64 v : want) any |= v != 0;
            if (!any) {
                // Shrunk away: the step still happened and left nothing.
                EXPECT_EQ(selection_values(), want);
                EXPECT_EQ(c()->selection_has_content, 0);
            } else {
                EXPECT_TRUE(selection_values() == want);
                EXPECT_EQ(c()->selection_has_content, 1);
            }
            ASSERT_EQ(steps(), 1u);
            const std::vector<u64> once = selection_values();
            undo();
            EXPECT_TRUE(selection_values() == original) << "undone";
            EXPECT_EQ(c()->selection_has_content, 1);
            redo();
            EXPECT_TRUE(selection_values() == once) << "redone";
        }
    // An empty selection, and a full one grown, on a fresh canvas: the
    // first makes no step.
    delete hc;
    hc = new HistCanvas(101, 67);
    app_current_canvas = hc->c;
    run(id_of(L"Selection_Erode1px"));
    run(id_of(L"Selection_Dilate1px"));
    EXPECT_EQ(steps(), 0u);
}
