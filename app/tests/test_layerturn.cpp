// Nudging, reversing and rotating layers through the command table: the
// direction in a mirrored view, Shift's ten pixels, the refusal of an empty
// turn, a selection floated and turned about its own centre, and nothing at
// all during a filter preview.
#include "app/tests/layercmd_fixture.h"

#include "app/keys.h"
#include "app/modal.h"
#include "history/movesession.h"
#include "history/tests/support/histcanvas.h"
#include "history/turn.h"
#include "view/viewrecord.h"
#include "view/viewwin.h"

namespace {

std::vector<u64> tiles(const Layer* l) { return histtest_tiles(l); }
const u64 k_red = lc_px(0, 0, 0x4000, 0x4000);
const u64 k_blue = lc_px(0x4000, 0, 0, 0x4000);

// The active view the commands look at: only its canvas and mirror matter.
struct FakeView {
    ViewRecord v = {};
    FakeView(Canvas* c, bool mirrored)
    {
        v.canvas = c;
        v.transform.mirror_x = mirrored ? 1 : 0;
        view_active = &v;
    }
    ~FakeView() { view_active = nullptr; }
};

struct Modifiers {
    explicit Modifiers(u32 bits) { keys_state.capture_modifiers = bits; }
    ~Modifiers() { keys_state.capture_modifiers = 0; }
};

struct Modal {
    explicit Modal(u32 number) { modal_state.number = number; }
    ~Modal() { modal_state.number = 0; }
};

class LayerTurn : public LayerCommands {
protected:
    void SetUp() override
    {
        LayerCommands::SetUp();
        movesession_install();
        turn_install();
    }
    // Where the layer's red block starts after the move was integrated.
    i32 red_left(Layer* l)
    {
        canvas_complete_pending_layers(c());
        for (i32 x = 0; x < 128; x++)
            if (tilegrid_read_pixel(l->levels[0], x, 5) == k_red) return x;
        return -1;
    }
};

} // namespace

// Left in a mirrored view moves the layer right on the canvas; Shift makes
// it ten pixels; undo puts it back.
TEST_F(LayerTurn, NudgeFollowsTheScreenAndShiftMultiplies)
{
    Layer* A = hc->layer;
    layer_fill_rect(A, 32, 0, 64, 32, k_red);
    select({}, A);
    settle();
    {
        FakeView view(c(), false);
        run(0x20128); // Layer_NudgeLeft
        EXPECT_EQ(red_left(A), 31);
        undo();
        EXPECT_EQ(red_left(A), 32);
    }
    {
        FakeView view(c(), true);
        run(0x20128);
        EXPECT_EQ(red_left(A), 33);
        Modifiers shift(KEYS_SHIFT);
        run(0x20128);
        EXPECT_EQ(red_left(A), 43);
        run(0x20127); // Layer_NudgeDown, ten pixels
        canvas_complete_pending_layers(c());
        EXPECT_EQ(tilegrid_read_pixel(A->levels[0], 43, 12), k_red);
        EXPECT_EQ(tilegrid_read_pixel(A->levels[0], 43, 5), 0u);
    }
}

// An empty layer has nothing to turn: the notice, and no step.
TEST_F(LayerTurn, RotatingNothingIsRefused)
{
    FakeView view(c(), false);
    select({}, hc->layer);
    settle();
    const u32 n = steps();
    run(0x2011C); // Layer_Rot90CW
    EXPECT_EQ(notice(), L"There is no image to operate.");
    EXPECT_EQ(steps(), n);
    // Without a view the command does nothing at all.
    view_active = nullptr;
    layer_fill_rect(hc->layer, 0, 0, 32, 32, k_red);
    run(0x20119);
    EXPECT_EQ(steps(), n);
}

// Reversing turns about the centre of what the layers hold; undo and redo
// give the same tiles back.
TEST_F(LayerTurn, ReverseAboutTheCentreOfTheContent)
{
    FakeView view(c(), false);
    Layer* A = hc->layer;
    layer_fill_rect(A, 32, 0, 48, 32, k_red);
    layer_fill_rect(A, 48, 0, 96, 32, k_blue);
    select({}, A);
    settle();
    const std::vector<u64> before = tiles(A);
    run(0x20119); // Layer_Hrev: about x = 64
    EXPECT_EQ(tilegrid_read_pixel(A->levels[0], 90, 5), k_red);
    EXPECT_EQ(tilegrid_read_pixel(A->levels[0], 40, 5), k_blue);
    EXPECT_EQ(tilegrid_read_pixel(A->levels[0], 20, 5), 0u);
    const std::vector<u64> after = tiles(A);
    undo();
    EXPECT_EQ(tiles(A), before);
    redo();
    EXPECT_EQ(tiles(A), after);
}

// With a selection the selected content is floated and turned about the
// centre of its own bounds.
TEST_F(LayerTurn, ASelectionIsFloatedAndTurnedAboutItsCentre)
{
    FakeView view(c(), false);
    Layer* A = hc->layer;
    layer_fill_rect(A, 16, 0, 32, 32, k_red);
    layer_fill_rect(A, 32, 0, 48, 32, k_blue);
    layer_fill_rect(A, 96, 0, 128, 32, k_blue); // outside the selection: stays
    ASSERT_NE(c()->selection_layer, nullptr);
    layer_fill_rect(c()->selection_layer, 0, 0, 64, 32, 0x4000);
    c()->selection_has_content = 1;
    select({}, A);
    settle();
    run(0x20119);
    ASSERT_NE(A->float_layer, nullptr);
    const TileGrid* f = A->float_layer->levels[0];
    // The floated content spans 16..48: its centre is 32.
    EXPECT_EQ(tilegrid_read_pixel(f, 20, 5), k_blue);
    EXPECT_EQ(tilegrid_read_pixel(f, 40, 5), k_red);
    EXPECT_EQ(tilegrid_read_pixel(A->levels[0], 100, 5), k_blue);
}

// During a filter preview the nudges and turns do nothing.
TEST_F(LayerTurn, NothingDuringAFilterPreview)
{
    FakeView view(c(), false);
    Layer* A = hc->layer;
    layer_fill_rect(A, 32, 0, 64, 32, k_red);
    select({}, A);
    settle();
    const std::vector<u64> before = tiles(A);
    const u32 n = steps();
    Modal filter(MODAL_OP_FILTER);
    for (u32 id : {0x20126u, 0x20129u, 0x2012Cu, 0x20119u, 0x2011Bu}) run(id);
    EXPECT_EQ(steps(), n);
    EXPECT_EQ(red_left(A), 32);
    EXPECT_EQ(tiles(A), before);
}

namespace {
std::vector<std::string> steered;
} // namespace

// During a layer transform the same commands steer the transform (the
// command's own step, which the transform mirrors and multiplies itself,
// and the turn's code) and leave the layers
// alone; Layer_Transform asks for the Freeform mode and then selects its
// option.
TEST_F(LayerTurn, DuringATransformTheCommandsSteerIt)
{
    FakeView view(c(), true);
    Layer* A = hc->layer;
    layer_fill_rect(A, 32, 0, 64, 32, k_red);
    select({}, A);
    settle();
    steered.clear();
    layer_motion_hooks.transform_nudge = [](i32 dx, i32 dy) {
        steered.push_back("nudge " + std::to_string(dx) + " " + std::to_string(dy));
    };
    layer_motion_hooks.transform_turn = [](u32 code) { steered.push_back("turn " + std::to_string(code)); };
    layer_motion_hooks.transform_set_mode = [](u32 mode) {
        steered.push_back("mode " + std::to_string(mode));
        return true;
    };
    layer_motion_hooks.transform_option_select = [](const wchar_t* key) {
        steered.push_back("option " + std::string(key, key + wcslen(key)));
    };
    const u32 n = steps();
    {
        Modal transform(MODAL_OP_TRANSFORM);
        run(0x20128); // Layer_NudgeLeft, mirrored
        Modifiers shift(KEYS_SHIFT);
        run(0x20126); // Layer_NudgeUp
        run(0x2011B); // Layer_Rot90CCW
    }
    run(0x20118); // Layer_Transform
    layer_motion_hooks = {};
    EXPECT_EQ(steered, (std::vector<std::string>{"nudge -1 0", "nudge 0 -1", "turn 2", "mode 1", "option MqCtl_TfopFree"}));
    EXPECT_EQ(steps(), n);
    EXPECT_EQ(red_left(A), 32);
}

// Each nudge and turn, plain, with Shift and with a selection (the cut
// nudges and the turns float the selected part): undo gives the whole canvas
// back, redo what the command made, and undo after the redo the start again.
TEST_F(LayerTurn, NudgesAndTurnsUndoAndRedoToIdenticalTiles)
{
    const struct {
        const char* what;
        u32 command;
        bool shift, selection;
    } cases[] = {
        {"nudge left", 0x20128, false, false},
        {"nudge up by ten", 0x20126, true, false},
        {"cut nudge right in a selection", 0x2012D, false, true},
        {"cut nudge down by ten in a selection", 0x2012B, true, true},
        {"vertical reverse", 0x2011A, false, false},
        {"rotate clockwise", 0x2011C, false, false},
        {"rotate anticlockwise in a selection", 0x2011B, false, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        new_canvas();
        FakeView view(c(), false);
        Layer* A = hc->layer;
        layer_fill_rect(A, 16, 8, 48, 40, k_red);
        layer_fill_rect(A, 48, 8, 80, 24, k_blue);
        layer_fill_rect(A, 100, 60, 120, 90, k_blue);
        if (k.selection) {
            layer_fill_rect(c()->selection_layer, 0, 0, 64, 48, 0x4000);
            c()->selection_has_content = 1;
        }
        select({}, A);
        settle();
        const std::vector<u64> before = canvas_tiles();
        const u32 n = steps();
        {
            Modifiers mods(k.shift ? KEYS_SHIFT : 0);
            run(k.command);
        }
        EXPECT_EQ(notice(), L"");
        const std::vector<u64> after = canvas_tiles();
        ASSERT_EQ(steps(), n + 1);
        EXPECT_FALSE(after == before) << "the command changed nothing";
        undo();
        EXPECT_TRUE(canvas_tiles() == before) << "undo";
        redo();
        EXPECT_TRUE(canvas_tiles() == after) << "redo";
        undo();
        EXPECT_TRUE(canvas_tiles() == before) << "undo after redo";
    }
}
