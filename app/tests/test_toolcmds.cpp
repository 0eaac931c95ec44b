// The brush size step keys walk the brush size list from the current size,
// within the list the tool shows; the pressure curve key flips the brush
// tool's panel flag and asks for the panels to follow. Tools of other
// classes are left alone.
#include "app/tests/layercmd_fixture.h"

#include "app/toolcmds.h"
#include "brush/toolrec.h"
#include "tools/toolcurrent.h"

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
