// Rearranging a tool box by the tool panel's drags: a group moved before
// another in the box's order (the default group staying last), and a tool
// moved to another cell of the current group, the tools from there on
// shifting right into the first hole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/mem.h"
#include "tools/tests/support/toolfix.h"
#include "tools/toolbox.h"
#include "tools/toolcurrent.h"
#include "tools/tooledit.h"
#include "tools/tooltypes.h"

namespace {

int repaints;

class ToolEdit : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        toolfix_start_empty();
        tool_current_hooks = {};
        tool_current_hooks.tool_panel_repaint = [] { repaints++; };
        repaints = 0;
    }
    void TearDown() override
    {
        tool_current_hooks = {};
        toolfix_stop();
    }
};

// The box's order as group ids, "0" the default group.
std::string order_of(const ToolBox& box)
{
    std::string s;
    for (i32 i = 0; i < box.group_count; i++) s += std::to_string(box.order[i]->id);
    return s;
}

// The current group's first cells as the letters of their tools' keys, "."
// a hole.
std::string cells_of(const ToolGroup* g, i32 n)
{
    std::string s;
    for (i32 i = 0; i < n; i++) s += g->cells[i] ? (char)g->cells[i]->tool->vkc : '.';
    return s;
}

} // namespace

TEST_F(ToolEdit, GroupsMoveBeforeTheGroupTheyAreDroppedOn)
{
    ToolBox& box = toolboxes[1];
    for (u32 id = 1; id <= 4; id++) toolfix_add_group(1, id, 0);
    ASSERT_EQ(order_of(box), "12340");
    const struct {
        i32 from, to;
        bool moved;
        const char* order;
    } cases[] = {
        {0, 2, true, "21340"},  // down: before the group that was at 2
        {3, 0, true, "41230"},  // up
        {1, 1, false, "12340"}, // onto itself
        {1, 2, false, "12340"}, // before its own follower: where it is
        {0, 4, true, "23410"},  // before the default group
        {0, 5, false, "12340"}, // after the default group
        {4, 0, false, "12340"}, // the default group itself
        {5, 0, false, "12340"}, // no group there
        {-1, 0, false, "12340"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        // Back to the start order each time.
        for (i32 i = 0; i < 4; i++) box.order[i] = group_find(&box, (u32)i + 1);
        box.set_dirty = 0;
        repaints = 0;
        EXPECT_EQ(toolbox_move_group(&box, c.from, c.to), c.moved);
        EXPECT_EQ(order_of(box), c.order);
        EXPECT_EQ(box.set_dirty, c.moved ? 1 : 0);
        EXPECT_EQ(repaints, c.moved ? 1 : 0);
    }
}

TEST_F(ToolEdit, AToolMovesIntoItsCellAndTheNextToolsShiftIntoTheFirstHole)
{
    const struct {
        const char* start;
        i32 from, to;
        bool moved;
        const char* after;
    } cases[] = {
        {"ABCD.", 3, 0, true, "DABC."},   // up: the hole it left absorbs the shift
        {"ABCD.", 0, 2, true, ".BACD"},   // down: the first hole after the target
        {"AB.CD", 4, 1, true, "ADBC."},   // the hole at 2 takes B, so C stays
        {"AB.CD", 0, 2, true, ".BACD"},   // into a hole: nothing else moves
        {"ABCD.", 1, 1, false, "ABCD."},  // onto itself
        {"A.BC.", 1, 3, false, "A.BC."},  // an empty cell does not move
        {"ABCD.", 0, 99, false, "ABCD."}, // past the cells
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.from << " -> " << c.to);
        toolfix_start_empty();
        tool_current_hooks.tool_panel_repaint = [] { repaints++; };
        ToolGroup* g = toolfix_add_group(1, 1, 0);
        const std::string start = c.start;
        for (char k : start)
            if (k != '.') toolfix_add_tool(g, TOOL_PENCIL, (u32)k);
        // Holes where the start has them: the tools from there on one cell on.
        for (i32 i = (i32)start.size() - 1; i >= 0; i--)
            if (start[(size_t)i] == '.') {
                for (i32 j = (i32)start.size() - 1; j > i; j--) g->cells[j] = g->cells[j - 1];
                g->cells[i] = nullptr;
            }
        ASSERT_EQ(cells_of(g, 5), c.start);
        toolfix_set_current_group(g);
        g->dirty = 0;
        repaints = 0;
        EXPECT_EQ(group_move_slot(c.from, c.to), c.moved);
        EXPECT_EQ(cells_of(g, 5), c.after);
        EXPECT_EQ(g->dirty, c.moved ? 1 : 0);
        EXPECT_EQ(repaints, c.moved ? 1 : 0);
        if (c.moved) {
            EXPECT_EQ(g->cell_count, 16) << "five cells or fewer in use: 16 cells";
        }
    }
}
