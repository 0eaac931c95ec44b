// The text tool's kinds: a plain click makes a point text, or a frame text
// with a frame layout; over a text frame the click edits and the right
// button does nothing; the hover asks for the frames (through other layers
// with penetlayf) and highlights the edited text's caret; a press on
// another text layer's frame selects that layer first.
#include <gtest/gtest.h>

#include <vector>

#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/layer.h"
#include "view/textbeh.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"

namespace {

// The hooks installed in SetUp capture nothing, so their state lives at namespace scope: g_editing
// is the answer given when the code under test asks whether text is being edited, and g_commands
// records each command id with its argument, in call order.
bool g_editing;
std::vector<std::pair<u32, i32>> g_commands;

struct TextBehaviour : ::testing::Test {
    ToolRecord tool = {};
    ViewRecord view = {};
    Canvas canvas = {};
    Layer edited = {};
    void SetUp() override
    {
        // Clearing the whole struct first leaves every hook that is not set below empty, whatever
        // an earlier test installed.
        view_input_shell = {};
        view_input_shell.text_editing = [](ViewRecord*) { return g_editing; };
        view_input_shell.command = [](u32 id, i32 argument) { g_commands.push_back({id, argument}); };
        // gtest builds a new fixture object for each test, but these globals outlive it and must
        // be reset by hand.
        g_editing = false;
        g_commands.clear();
        tool.tool_class = TOOL_CLASS_TEXT;
        tool.tool_type = 5;
        view.canvas = &canvas;
        // The press test relies on this id: a hit on 7 is the current layer's own frame, a hit on
        // 9 is another layer's.
        edited.id = 7;
        canvas.current_layer = &edited;
    }
    void TearDown() override { view_input_shell = {}; }
};

} // namespace

TEST_F(TextBehaviour, KindFilterByButtonLayoutAndFrame)
{
    // kind is the proposed behaviour and want is what the filter turns it into, 0 meaning none.
    // Layouts 4 and 8 turn a left click into a frame text, while 0 and 5 give a point text. The
    // brush row has layout 4 as well, yet its kind passes through unchanged, so the layout counts
    // only for the text class.
    struct Case {
        u32 tool_class;
        u8 layout;
        bool over_frame;
        u32 position, button, kind, want;
    } cases[] = {
        {TOOL_CLASS_TEXT, 0, false, 0, BUTTON_LEFT, BK_TEXT_EDIT, BK_TEXT_NEW},
        {TOOL_CLASS_TEXT, 4, false, 0, BUTTON_LEFT, BK_TEXT_EDIT, BK_TEXT_NEW_FRAME},
        {TOOL_CLASS_TEXT, 8, false, 0, BUTTON_LEFT, BK_TEXT_EDIT, BK_TEXT_NEW_FRAME},
        {TOOL_CLASS_TEXT, 5, false, 0, BUTTON_LEFT, BK_TEXT_EDIT, BK_TEXT_NEW},
        {TOOL_CLASS_TEXT, 4, true, 0, BUTTON_LEFT, BK_TEXT_EDIT, BK_TEXT_EDIT},
        {TOOL_CLASS_TEXT, 4, false, MODPOS_ALT, BUTTON_LEFT, BK_DROPPER, BK_DROPPER},
        {TOOL_CLASS_TEXT, 0, true, 0, BUTTON_RIGHT, BK_DROPPER, 0},
        {TOOL_CLASS_TEXT, 0, false, 0, BUTTON_RIGHT, BK_DROPPER, BK_DROPPER},
        {TOOL_CLASS_TEXT, 0, false, 0, BUTTON_MIDDLE, BK_TEXT_EDIT, 0},
        {TOOL_CLASS_BRUSH, 4, false, 0, BUTTON_LEFT, BK_TEXT_EDIT, BK_TEXT_EDIT},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "layout " << (int)k.layout << " frame " << k.over_frame << " button "
                                          << k.button << " position " << k.position);
        tool.tool_class = k.tool_class;
        tool.text.layout = k.layout;
        // The filter takes the hovered frame from the view's pointer state, whereas text_press
        // below takes it from the ToolPointerState passed in.
        view.ptrstate.hit_source = k.over_frame ? HIT_TEXT_FRAME : HIT_NONE;
        EXPECT_EQ(behaviour_kind_filter(&view, &tool, k.position, k.button, k.kind), k.want);
    }
}

TEST_F(TextBehaviour, HoverRequestsFramesAndHighlightsTheCaret)
{
    // While editing, overlay is 0x20, and 0x40 joins it only with caret_phase 1 and caret_hidden
    // 0: the fourth row gives 0x20 | 0x40 = 0x60, the fifth stays at 0x20. The hit flags depend on
    // penetlayf alone, 0x100 for 0 and 0x200 for 1.
    struct Case {
        bool editing;
        u8 caret_phase, caret_hidden, penetlayf;
        u32 overlay, hit;
    } cases[] = {
        {false, 1, 0, 0, 0, 0x100}, {false, 1, 0, 1, 0, 0x200},  {true, 0, 0, 0, 0x20, 0x100},
        {true, 1, 0, 1, 0x60, 0x200}, {true, 1, 1, 0, 0x20, 0x100},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "editing " << k.editing << " phase " << (int)k.caret_phase);
        g_editing = k.editing;
        view.caret_phase = k.caret_phase;
        view.caret_hidden = k.caret_hidden;
        tool.text.penetlayf = k.penetlayf;
        // A zeroed state for each row keeps flags of the previous row out of the comparison.
        ToolPointerState s = {};
        text_prepare(&view, &tool, &s, BK_TEXT_EDIT);
        EXPECT_EQ(s.overlay_flags, k.overlay);
        EXPECT_EQ(s.hit_flags, k.hit);
        EXPECT_EQ(text_prepare_drag(&view, &tool, &s, 0), k.overlay);
    }
}

TEST_F(TextBehaviour, PressOnAnotherTextFrameSelectsItsLayer)
{
    ToolPointerState s = {};
    EXPECT_EQ(text_press(&view, &tool, &s, BK_TEXT_EDIT), 0u);
    s.hit_source = HIT_TEXT_FRAME;
    // Id 0 stands for no layer, so a frame hit alone sends no command.
    s.hit_path_id = 0;
    text_press(&view, &tool, &s, BK_TEXT_EDIT);
    EXPECT_TRUE(g_commands.empty()) << "no layer or no frame";
    g_editing = true;
    s.hit_path_id = 7;
    text_press(&view, &tool, &s, BK_TEXT_EDIT);
    EXPECT_TRUE(g_commands.empty()) << "the edited layer's own frame";
    s.hit_path_id = 9;
    // The press returns 0 here too, so only the recorded command shows that a layer was selected.
    EXPECT_EQ(text_press(&view, &tool, &s, BK_TEXT_EDIT), 0u);
    // This must be an ASSERT, because the next line indexes the vector and would read past its end
    // if it were empty.
    ASSERT_EQ(g_commands.size(), 1u);
    EXPECT_EQ(g_commands[0], (std::pair<u32, i32>{TEXT_CMD_SELECT_LAYER, 9}));
}
