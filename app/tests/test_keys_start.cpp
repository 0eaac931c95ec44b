// The shortcut engine as the program starts it: the engine's state is the
// untouched global, so this file holds the only test that may use it.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/keys.h"
#include "app/settings.h"
#include "tools/tests/support/toolfix.h"
#include "tools/toolcurrent.h"
#include "tools/toolkeys.h"
#include "tools/tooltypes.h"

#include <windows.h>

namespace {

// Before any hold has run, releasing a key must not switch the tool group:
// group 0 is a real group, "no group to return to" is -1.
TEST(KeysStart, FirstKeyReleaseKeepsGroupAndTool)
{
    app_main_window = nullptr;
    app_state.modal_op_active = 0;
    app_settings.tstime = 250;
    toolfix_start_empty();
    ToolGroup* g0 = toolboxes[1].default_group;
    g0->vkc = 'M';
    toolfix_add_tool(g0, TOOL_PENCIL, 0);
    ToolGroup* g1 = toolfix_add_group(1, 1, 'N');
    toolfix_add_tool(g1, TOOL_BRUSH, 0);
    const u32 second = toolfix_add_tool(g1, TOOL_WATER, 0);
    toolfix_set_current_group(g1);
    tool_select_binding(second, 0);

    keys_dispatch(WM_KEYDOWN, 'Q');
    keys_dispatch(WM_KEYUP, 'Q');
    EXPECT_EQ(toolboxes[1].current_group, g1);
    EXPECT_EQ(tool_binding_current()->current, second);
    EXPECT_EQ(tool_current()->tool_type, (u32)TOOL_WATER);
    EXPECT_FALSE(keys_hold_active());
    toolfix_stop();
}

} // namespace
