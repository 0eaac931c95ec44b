// The shortcut engine as the program starts it: the engine's state is the
// untouched global, so this file holds the only test that may use it.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/keys.h"
#include "app/settings.h"
#include "tools/toolkeys.h"

#include <windows.h>

namespace {

// Before any hold has run, releasing a key must not switch the tool group:
// group 0 is a real group, "no group to return to" is -1.
TEST(KeysStart, FirstKeyReleaseKeepsGroupAndTool)
{
    app_main_window = nullptr;
    app_state.modal_op_active = 0;
    app_settings.tstime = 250;
    toolbox_keys_clear();
    ToolKeyGroup& g0 = toolbox_keys.groups[toolbox_keys.group_count++];
    g0.id = 0;
    g0.key = 'M';
    g0.tools[g0.tool_count++] = {10, 0};
    ToolKeyGroup& g1 = toolbox_keys.groups[toolbox_keys.group_count++];
    g1.id = 1;
    g1.key = 'N';
    g1.tools[g1.tool_count++] = {20, 0};
    g1.tools[g1.tool_count++] = {21, 0};
    toolbox_keys.current_group = 1;
    tool_slot_current()->current = 21;

    keys_dispatch(WM_KEYDOWN, 'Q');
    keys_dispatch(WM_KEYUP, 'Q');
    EXPECT_EQ(toolbox_keys.current_group, 1);
    EXPECT_EQ(tool_slot_current()->current, 21u);
    EXPECT_FALSE(keys_hold_active());
    toolbox_keys_clear();
}

} // namespace
