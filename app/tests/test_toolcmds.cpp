// The brush size step keys walk the brush size list from the current size,
// within the list the tool shows; the pressure curve key flips the brush
// tool's panel flag and asks for the panels to follow. Tools of other
// classes are left alone. The tool settings commands put their question
// once.
#include "app/tests/layercmd_fixture.h"

#include "app/toolcmds.h"
#include "brush/toolrec.h"
#include "tools/toolcurrent.h"
#include "tools/toolrecord.h"
#include "tools/tooltypes.h"

namespace {

struct ToolCommands : LayerCommands {
    ToolRecord brush = {};
    ToolRecord* kept = nullptr;
    void SetUp() override
    {
        LayerCommands::SetUp();
        brush.tool_class = TOOL_CLASS_BRUSH;
        brush.tool_type = 16;
        kept = tool_selection.tool;
        tool_selection.tool = &brush;
    }
    void TearDown() override
    {
        tool_selection.tool = kept;
        tool_current_hooks.panels_refresh = nullptr;
        LayerCommands::TearDown();
    }
};

u32 g_panel_refreshes;

} // namespace

TEST_F(ToolCommands, SizeStepsFollowTheBrushSizeList)
{
    struct Case {
        u32 type, size, id, want;
    } cases[] = {
        {16, 100, 0x2020A, 120},    {16, 100, 0x20209, 90},      {16, 105, 0x2020A, 120}, {16, 105, 0x20209, 100},
        {16, 7, 0x20209, 7},        {16, 50000, 0x2020A, 50000}, {16, 3, 0x2020A, 7},     {16, 60000, 0x20209, 50000},
        {23, 10000, 0x2020A, 10000}, {23, 8000, 0x2020A, 10000}, {23, 20000, 0x20209, 10000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << k.type << " size " << k.size << " id " << std::hex << k.id);
        brush.tool_type = k.type;
        brush.brush.cursize = k.size;
        brush.modified = 0;
        run(k.id);
        EXPECT_EQ(brush.brush.cursize, k.want);
        EXPECT_EQ(brush.modified, k.want != k.size ? 1 : 0);
    }
    brush.tool_class = TOOL_CLASS_BRUSH + 1;
    brush.brush.cursize = 100;
    run(0x2020A);
    EXPECT_EQ(brush.brush.cursize, 100u) << "not a brush tool";
}

TEST_F(ToolCommands, PressureCurveKeyFlipsTheBrushToolsPanel)
{
    g_panel_refreshes = 0;
    tool_current_hooks.panels_refresh = [](ToolRecord*) { g_panel_refreshes++; };
    brush.brush.prscurvv = 0;
    run(0x201FB);
    EXPECT_EQ(brush.brush.prscurvv, 1);
    EXPECT_EQ(brush.modified, 1);
    run(0x201FB);
    EXPECT_EQ(brush.brush.prscurvv, 0);
    EXPECT_EQ(g_panel_refreshes, 2u);
    brush.tool_class = TOOL_CLASS_BRUSH + 1;
    run(0x201FB);
    EXPECT_EQ(brush.brush.prscurvv, 0) << "not a brush tool";
    EXPECT_EQ(g_panel_refreshes, 2u);
}

// Initialise and Reserve ask their question once, in the tool system (the
// command only forwards), Recall asks none; a No changes nothing.
TEST_F(ToolCommands, ToolSettingsCommandsAskTheirQuestionOnce)
{
    static std::vector<std::wstring> asked;
    static bool yes;
    asked.clear();
    tool_record_hooks.confirm = [](const wchar_t* key, const wchar_t*) {
        asked.push_back(key);
        return yes;
    };
    ToolRecord* t = tool_record_new(1, 7);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(tool_params_create(t, TOOL_BRUSH, 0x20588, true), 0);
    tool_selection.tool = t;
    const u32 initial_size = t->brush.cursize;
    t->brush.cursize = 1234;

    yes = false;
    run(0x201F8); // initialise
    EXPECT_EQ(asked, (std::vector<std::wstring>{L"OpConfirm_IniToolSettings"}));
    EXPECT_EQ(t->brush.cursize, 1234u) << "No changes nothing";
    asked.clear();
    run(0x201F9); // reserve
    EXPECT_EQ(asked, (std::vector<std::wstring>{L"OpConfirm_RsvToolSettings"}));
    EXPECT_EQ(t->reserved, nullptr);

    yes = true;
    asked.clear();
    run(0x201F9);
    EXPECT_EQ(asked.size(), 1u);
    ASSERT_NE(t->reserved, nullptr);
    asked.clear();
    run(0x201F8);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(t->brush.cursize, initial_size);
    asked.clear();
    run(0x201FA); // recall: the reserved size comes back, unasked
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(t->brush.cursize, 1234u);

    tool_selection.tool = &brush;
    tool_record_free(t);
    tool_record_hooks.confirm = nullptr;
}
