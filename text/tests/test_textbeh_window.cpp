// The text tool on a real view under Wine and Xvfb: clicks and drags with
// the real pointer (xdotool) make point texts and text frames as new text
// layers; over another text layer's frame a press selects that layer and
// the right button does nothing; in the edited text a press places the
// caret and a drag selects. Results are read from the canvas's layers and
// the edit state.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "document/sample.h"
#include "text/text_object.h"
#include "history/layerprops.h"
#include "history/undo.h"
#include "text/text_history.h"
#include "text/textdrag.h"
#include "text/textedit.h"
#include "text/textnew.h"
#include "view/tests/support/selectview.h"
#include "view/dropper.h"
#include "view/textbeh.h"

using namespace selectview;

namespace {

const u8 k_text_left[8] = {43, 43, 26, 30, 10, 0, 27, 0};
const u8 k_text_right[8] = {10};

std::vector<std::pair<u32, i32>> g_commands;

struct TextTool : SelectViewFixture {
    void SetUp() override
    {
        SelectViewFixture::SetUp();
        if (HasFatalFailure()) return;
        text_layer_services_install();
        text_history_services_install();
        text_new_install();
        text_drag_install();
        g_commands.clear();
        view_input_shell.command = [](u32 id, i32 argument) { g_commands.push_back({id, argument}); };
        use_tool(5, k_text_left);
        tool.right_map = k_text_right;
        tool.tool_class = TOOL_CLASS_TEXT;
        tool.companion_kind = BK_TEXT_EDIT;
        first = canvas->current_layer;
    }
    void TearDown() override
    {
        textlayer_edit_end(canvas);
        view_input_shell.text_drag_begin = nullptr;
        view_input_shell.text_drag_move = nullptr;
        view_input_shell.text_editing = nullptr;
        SelectViewFixture::TearDown();
        sample_text_hit = nullptr;
        layer_text_services = nullptr;
        layerop_text_services = nullptr;
    }
    // The current layer when it is a new text layer, else null.
    const TextLayout* made() const
    {
        const Layer* l = canvas->current_layer;
        return l && l != first && l->type == LAYER_TYPE_TEXT && l->text ? &l->text->lay : nullptr;
    }
    void move_to(i32 x, i32 y)
    {
        const POINT p = screen(x, y);
        ASSERT_TRUE(sv_xdo("mousemove %ld %ld", p.x, p.y));
        settle(5);
    }
    // A frame text over (20, 20)-(180, 60) holding "abcdefghij" at 10
    // canvas pixels per character, edited.
    void typed_frame()
    {
        tool.text.layout = 4;
        tool.text.charszpt = 1000;
        drag(20, 20, 180, 60);
        ASSERT_NE(made(), nullptr);
        ASSERT_EQ(text_edit.layer, canvas->current_layer);
        ASSERT_EQ(text_edit.advance, 10.0);
        ASSERT_EQ(textlayer_insert_text(canvas, L"abcdefghij"), 0u);
    }
    std::wstring content() const
    {
        const TextObject* t = canvas->current_layer ? canvas->current_layer->text : nullptr;
        return t ? std::wstring(t->content, t->content_length) : L"(no text layer)";
    }
    // The caret drag's session, fed directly.
    void caret_drag(double x0, double y0, double x1, double y1, u32 mods)
    {
        Session* s = nullptr;
        ASSERT_EQ(text_drag_begin(&s, canvas, x0, y0, mods), 0);
        settle();
        if (x1 != x0 || y1 != y0) {
            ASSERT_EQ(text_drag_move(s, x1, y1), 0);
        }
        settle();
        session_drag_end(&s);
        session_flush();
        settle();
    }
    void undo()
    {
        session_run_sync([](Session* s) { history_undo_step((Canvas*)s->object); }, nullptr, nullptr, canvas, nullptr);
        settle();
    }
    Layer* first = nullptr;
};

// The caret and the anchor of the edit as a pair.
std::pair<u32, u32> ends() { return {text_edit.caret, text_edit.anchor}; }

::testing::AssertionResult frame_is(const TextLayout* l, double x, double y, double w, double h)
{
    if (!l) return ::testing::AssertionFailure() << "no new text layer";
    if (l->origin[0] == x && l->origin[1] == y && l->hlen == w && l->vlen == h) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "origin (" << l->origin[0] << ", " << l->origin[1] << ") size " << l->hlen
                                         << " x " << l->vlen << ", want (" << x << ", " << y << ") " << w << " x " << h;
}

} // namespace

// With a frame layout a click goes through the frame drag's end and makes
// an empty frame at the click; with another layout the press itself makes
// a point text. Each is one history step.
TEST_F(TextTool, ClickMakesAFrameOrAPointTextByLayout)
{
    tool.text.layout = 4;
    u32 before = steps();
    click(40, 30);
    EXPECT_TRUE(frame_is(made(), 40, 30, 0, 0));
    EXPECT_EQ(made()->layout, 4);
    EXPECT_EQ(steps(), before + 1);
    // Typing (and the input method) goes into the new text at once.
    EXPECT_EQ(text_edit.canvas, canvas);
    EXPECT_EQ(text_edit.layer, canvas->current_layer);
    EXPECT_EQ(canvas->text_editing, 1);

    tool.text.layout = 1;
    before = steps();
    const Layer* frame_layer = canvas->current_layer;
    const POINT p = screen(120, 90);
    ASSERT_TRUE(sv_xdo("mousemove %ld %ld mousedown 1", p.x, p.y));
    settle();
    EXPECT_NE(canvas->current_layer, frame_layer) << "made at the press";
    EXPECT_TRUE(frame_is(made(), 120, 90, 0, 0));
    EXPECT_EQ(text_edit.layer, canvas->current_layer) << "the newest text is the one edited";
    ASSERT_TRUE(sv_xdo("mouseup 1"));
    settle();
    EXPECT_EQ(steps(), before + 1);
}

// A frame dragged in any direction gets the normalised rectangle.
TEST_F(TextTool, DraggedFrameIsNormalised)
{
    tool.text.layout = 8;
    drag(20, 20, 80, 60);
    EXPECT_TRUE(frame_is(made(), 20, 20, 61, 41));
    drag(150, 120, 100, 90);
    EXPECT_TRUE(frame_is(made(), 100, 90, 51, 31));
}

// Over another text layer's frame (the hover looks through other layers
// with penetlayf) the press selects that layer; the right button there does
// nothing, elsewhere it picks a colour.
TEST_F(TextTool, AnotherLayersFrameIsSelectedAndIgnoresTheRightButton)
{
    tool.text.layout = 4;
    drag(20, 20, 80, 60);
    ASSERT_NE(made(), nullptr);
    const u32 frame_id = canvas->current_layer->id;
    tool.text.layout = 1;
    click(150, 120);
    ASSERT_NE(canvas->current_layer->id, frame_id);
    tool.text.penetlayf = 1;
    move_to(50, 40);
    ASSERT_EQ(view->ptrstate.hit_source, (u32)HIT_TEXT_FRAME);
    EXPECT_EQ(view->ptrstate.hit_path_id, frame_id);
    EXPECT_EQ(behaviour_resolve_press(view, &tool, 0, BUTTON_RIGHT), 0u);
    // A real right click there: no pick, no command, no new layer, no step.
    static u32 picks;
    picks = 0;
    // Polls (pumping messages and session replies) with a deadline: the
    // input's effects come when the loaded machine gets round to them.
    auto wait_for = [](auto done) {
        const DWORD start = GetTickCount();
        while (!done()) {
            if ((int)(GetTickCount() - start) > 10000) return false;
            session_drain_replies();
            viewtest_pump(5);
        }
        return true;
    };
    auto released = [&] { return view->pressed_button == 0 && !view->dragging; };
    dropper_shell.colour_changed = [](u32) { picks++; };
    g_commands.clear();
    const u32 layers_before = canvas->layers.count;
    const Layer* current_before = canvas->current_layer;
    const u32 steps_before = steps();
    click(50, 40, 3);
    ASSERT_TRUE(wait_for(released));
    session_flush();
    settle();
    EXPECT_EQ(picks, 0u) << "the right button over a frame picks nothing";
    EXPECT_TRUE(g_commands.empty());
    EXPECT_EQ(canvas->layers.count, layers_before);
    EXPECT_EQ(canvas->current_layer, current_before);
    EXPECT_EQ(steps(), steps_before);
    click(50, 40);
    EXPECT_EQ(g_commands, (std::vector<std::pair<u32, i32>>{{TEXT_CMD_SELECT_LAYER, (i32)frame_id}}));
    EXPECT_EQ(canvas->layers.count, layers_before) << "no new text over a frame";
    move_to(160, 40);
    EXPECT_EQ(view->ptrstate.hit_source, (u32)HIT_NONE);
    EXPECT_EQ(behaviour_resolve_press(view, &tool, 0, BUTTON_RIGHT), (u32)BK_DROPPER);
    // Away from the frames the right button picks once.
    click(160, 40, 3);
    EXPECT_TRUE(wait_for([] { return picks != 0; })) << "no pick away from the frames";
    ASSERT_TRUE(wait_for(released));
    session_flush();
    settle();
    EXPECT_EQ(picks, 1u);
    EXPECT_EQ(canvas->layers.count, layers_before);
    dropper_shell.colour_changed = nullptr;
}

// The caret drag session: the press puts caret and anchor at the nearest
// slot, every move takes the caret along (back past the press too) with the
// anchor at the press; Shift alone keeps the anchor, so it extends from the
// caret (or the selection's far end). No drag makes a history step: undo
// takes back the typing that replaced the selection, nothing else.
TEST_F(TextTool, CaretDragSelectsFromThePressAndShiftExtends)
{
    typed_frame();
    const u32 before = steps();
    caret_drag(43, 40, 43, 40, 0);
    EXPECT_EQ(ends(), std::make_pair(2u, 2u));
    EXPECT_DOUBLE_EQ(canvas->text_caret_point[0], 40.0);
    caret_drag(43, 40, 87, 52, 0);
    EXPECT_EQ(ends(), std::make_pair(7u, 2u)) << "from the press to the pointer";
    EXPECT_DOUBLE_EQ(canvas->text_caret_point[0], 90.0);
    caret_drag(58, 30, 5, 30, 0);
    EXPECT_EQ(ends(), std::make_pair(0u, 4u)) << "dragged back before the text";
    caret_drag(500, 30, 500, 30, 0);
    EXPECT_EQ(ends(), std::make_pair(10u, 10u)) << "past the end";

    caret_drag(54, 40, 54, 40, 0);
    ASSERT_EQ(ends(), std::make_pair(3u, 3u));
    caret_drag(96, 40, 96, 40, MODPOS_SHIFT);
    EXPECT_EQ(ends(), std::make_pair(8u, 3u)) << "Shift extends from the caret";
    caret_drag(33, 40, 33, 40, MODPOS_SHIFT);
    EXPECT_EQ(ends(), std::make_pair(1u, 3u)) << "and keeps the selection's anchor";
    caret_drag(76, 40, 76, 40, MODPOS_SHIFT | MODPOS_CTRL);
    EXPECT_EQ(ends(), std::make_pair(6u, 6u)) << "Shift with another key places the caret";

    caret_drag(33, 40, 33, 40, MODPOS_SHIFT);
    ASSERT_EQ(ends(), std::make_pair(1u, 6u));
    EXPECT_EQ(steps(), before) << "caret drags record nothing";
    // Typing replaces the selection, one step; undo takes back that step
    // and the typing before it, no drag.
    ASSERT_EQ(textlayer_insert_text(canvas, L"X"), 0u);
    EXPECT_EQ(content(), L"aXghij");
    EXPECT_EQ(steps(), before + 1);
    undo();
    EXPECT_EQ(content(), L"abcdefghij");
    undo();
    EXPECT_EQ(content(), L"");
}

// A drag in a text layer nobody edits begins its edit; with a layer that
// holds no text current the drag changes nothing.
TEST_F(TextTool, CaretDragBeginsTheEditOfTheCurrentTextLayer)
{
    typed_frame();
    Layer* text = canvas->current_layer;
    textlayer_edit_end(canvas);
    ASSERT_EQ(canvas->text_editing, 0);
    caret_drag(65, 40, 65, 40, 0);
    EXPECT_EQ(text_edit.canvas, canvas);
    EXPECT_EQ(text_edit.layer, text);
    EXPECT_EQ(canvas->text_editing, 1);
    EXPECT_EQ(ends(), std::make_pair(4u, 4u));
    // Shift in a text not edited before extends from its end, where an
    // edit puts the caret.
    textlayer_edit_end(canvas);
    caret_drag(65, 40, 65, 40, MODPOS_SHIFT);
    EXPECT_EQ(ends(), std::make_pair(4u, 10u));

    session_run_sync([](Session* s) { canvas_set_current_layer((Canvas*)s->object, (Layer*)s->data); }, nullptr,
                     nullptr, canvas, first);
    ASSERT_NE(canvas->current_layer, text);
    caret_drag(33, 40, 96, 40, 0);
    EXPECT_EQ(text_edit.layer, text) << "the edit stays where it was";
    EXPECT_EQ(ends(), std::make_pair(4u, 10u));
}

// With the real pointer: a drag inside the edited frame selects from the
// press to the release (kind 43's begin and steps), a Shift click extends
// the selection, and what is typed then replaces it.
TEST_F(TextTool, PointerDragInTheEditedTextSelects)
{
    typed_frame();
    tool.text.layout = 1; // outside a frame a click would make a point text
    move_to(43, 40);
    ASSERT_EQ(view->ptrstate.hit_source, (u32)HIT_TEXT_FRAME);
    const auto layers = canvas->layers.count;
    drag(43, 40, 87, 45);
    EXPECT_EQ(canvas->layers.count, layers) << "no new text inside the frame";
    EXPECT_EQ(ends(), std::make_pair(7u, 2u));
    selectview::modifiers = MODPOS_SHIFT;
    click(107, 40);
    selectview::modifiers = 0;
    session_flush();
    settle();
    EXPECT_EQ(ends(), std::make_pair(9u, 2u));
    ASSERT_EQ(textlayer_insert_text(canvas, L"-"), 0u);
    EXPECT_EQ(content(), L"ab-j");
}
