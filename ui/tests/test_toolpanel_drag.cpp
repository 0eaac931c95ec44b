// The tool panel's feedback codes: what the keys held at a press offer over
// a cell, and what a press becomes as the pointer travels over the group
// list or the tool grid.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/toolpanel_drag.h"

namespace {

// Two tables of cases drive the feedback functions without a window or real input. The idle table
// calls tool_feedback_idle once per row, a pure lookup from keys and cell to a code. The drag
// table starts a ToolDrag with tool_drag_press, then passes the pointer positions in turn to
// tool_drag_over, which updates that same object. A row's later codes therefore depend on its
// earlier steps, and the kind and group destination are read after the last one.
constexpr u32 S = TOOL_KEY_SHIFT, C = TOOL_KEY_CONTROL, A = TOOL_KEY_ALT, SP = TOOL_KEY_SPACE;

// A pointer position: a cell (-1 outside every cell), its half, or past the
// last cell.
struct Over {
    i32 index;
    bool left_half;
    bool beyond;
};

// One drag from press to last position. The rows fill the members by position, so reordering the
// fields changes what the values mean.
struct DragCase {
    const char* what;
    bool group_list, right;
    i32 source, press_feedback;
    // Cell of the group list that nothing may be placed after. With 3, the far half of cell 3
    // gives 4, while its near half gives 5. The grid rows pass 0.
    i32 fixed_from;
    ToolDragAbilities can;
    std::vector<Over> path;
    // Needs as many codes as the path has steps, or the comparison at the end fails.
    std::vector<i32> feedback; // after each step of the path
    u32 kind;                  // at the end
    // The gap the group would go into, counted before it is taken out: the near half of cell 3
    // gives 3, the far half of cell 2 also gives 3. It is -1 when the last position moves nothing,
    // for inert drags and for the tool grid.
    i32 group_destination;     // at the end
};

// The space after every number keeps {1, 2} ("1 2 ") distinct from {12} ("12 "), so equal strings
// mean equal lists.
std::string codes(const std::vector<i32>& v)
{
    std::string s;
    for (i32 c : v) s += std::to_string(c) + " ";
    return s;
}

} // namespace

TEST(ToolPanelFeedback, IdleCodesFollowTheKeysHeldAtThePress)
{
    // Shift and Alt do not disturb Ctrl, yet without it they offer nothing.
    const struct {
        u32 keys;
        bool over_item, movable;
        i32 want;
    } cases[] = {
        {0, true, true, TOOL_FB_SELECT},
        {0, true, false, TOOL_FB_SELECT}, // the default group selects too
        {0, false, false, TOOL_FB_EMPTY},
        {C, true, true, TOOL_FB_MOVABLE},
        {C | S, true, true, TOOL_FB_MOVABLE},
        {C | A, true, true, TOOL_FB_MOVABLE},
        {C | S | A, true, true, TOOL_FB_MOVABLE},
        {C | SP, true, true, TOOL_FB_NONE}, // Space spoils Ctrl
        {C, true, false, TOOL_FB_NONE},     // the default group does not move
        {C, false, false, TOOL_FB_NONE},    // nor does an empty cell
        {S, true, true, TOOL_FB_NONE},
        {A, true, true, TOOL_FB_NONE},
        {SP, true, true, TOOL_FB_NONE},
        {S | A, false, false, TOOL_FB_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "keys " << c.keys << " item " << c.over_item << " movable " << c.movable);
        EXPECT_EQ(tool_feedback_idle(c.keys, c.over_item, c.movable), c.want);
    }
}

TEST(ToolPanelFeedback, PressesBecomeMoveOrInertDragsAsThePointerTravels)
{
    const ToolDragAbilities all{true, true}, none{false, false};
    // In the second row the source is 1, so gaps 1 and 2 both leave it in place: the far half of
    // cell 0 and the near half of cell 2 give 4. Leaving the source cell settles the kind, so
    // coming back to it gives 4, not the press code 3 again.
    const DragCase cases[] = {
        {"group list: a Ctrl press stays 3 over its own cell, then moves",
         true, false, 1, TOOL_FB_MOVABLE, 4, none,
         {{1, true, false}, {1, false, false}, {3, true, false}},
         {3, 3, 5}, TOOL_DRAG_MOVE, 3},
        {"group list: the near half of a neighbour moves nothing",
         true, false, 1, TOOL_FB_MOVABLE, 4, none,
         {{2, true, false}, {0, false, false}, {0, true, false}, {2, false, false}},
         {4, 4, 5, 6}, TOOL_DRAG_MOVE, 3},
        {"group list: back over the source",
         true, false, 2, TOOL_FB_MOVABLE, 4, none,
         {{0, false, false}, {2, true, false}},
         {6, 4}, TOOL_DRAG_MOVE, -1},
        {"group list: nothing goes after the default group",
         true, false, 0, TOOL_FB_MOVABLE, 3, none,
         {{3, false, false}, {3, true, false}, {2, false, false}},
         {4, 5, 6}, TOOL_DRAG_MOVE, 3},
        {"group list: beyond the groups and outside them",
         true, false, 0, TOOL_FB_MOVABLE, 4, none,
         {{-1, false, true}, {-1, false, false}},
         {4, 4}, TOOL_DRAG_MOVE, -1},
        {"group list: a plain left drag is inert",
         true, false, 0, TOOL_FB_SELECT, 4, none,
         {{0, false, false}, {2, true, false}, {3, false, false}},
         {1, 0, 0}, TOOL_DRAG_INERT, -1},
        {"group list: a right drag of a plain press moves",
         true, true, 3, TOOL_FB_SELECT, 4, none,
         {{1, true, false}},
         {5}, TOOL_DRAG_MOVE, 1},
        {"group list: a right drag with Ctrl is inert",
         true, true, 3, TOOL_FB_MOVABLE, 4, none,
         {{1, true, false}},
         {0}, TOOL_DRAG_INERT, -1},
        {"tool grid: a Ctrl drag inserts before any other cell",
         false, false, 2, TOOL_FB_MOVABLE, 0, all,
         {{2, false, false}, {3, true, false}, {2, true, false}, {0, false, false}},
         {3, 5, 4, 5}, TOOL_DRAG_MOVE, -1},
        {"tool grid: beyond the last cell deletes",
         false, false, 2, TOOL_FB_MOVABLE, 0, all,
         {{-1, false, true}, {5, true, false}},
         {7, 5}, TOOL_DRAG_MOVE, -1},
        {"tool grid without deletion: beyond the last cell moves nothing",
         false, false, 2, TOOL_FB_MOVABLE, 0, none,
         {{-1, false, true}},
         {4}, TOOL_DRAG_MOVE, -1},
        {"tool grid: a right drag moves where the drop asks",
         false, true, 2, TOOL_FB_SELECT, 0, all,
         {{4, false, false}},
         {5}, TOOL_DRAG_MOVE, -1},
        {"tool grid without the drop question: a right drag is inert",
         false, true, 2, TOOL_FB_SELECT, 0, none,
         {{4, false, false}, {-1, false, true}},
         {0, 0}, TOOL_DRAG_INERT, -1},
        {"tool grid: a press on an empty cell is inert when dragged",
         false, false, 6, TOOL_FB_EMPTY, 0, all,
         {{6, true, false}, {-1, false, false}, {7, true, false}},
         {2, 2, 0}, TOOL_DRAG_INERT, -1},
        {"tool grid: a press that offered nothing stays inert",
         false, false, 1, TOOL_FB_NONE, 0, all,
         {{0, true, false}},
         {0}, TOOL_DRAG_INERT, -1},
    };
    for (const DragCase& c : cases) {
        SCOPED_TRACE(c.what);
        ToolDrag d;
        tool_drag_press(&d, c.group_list, c.right, c.source, c.press_feedback, c.fixed_from);
        // The press alone decides no kind; that waits for the pointer to travel.
        EXPECT_EQ(d.kind, (u32)TOOL_DRAG_NONE);
        std::vector<i32> seen;
        // The steps must run in path order on the one drag object, since it remembers having left
        // its source.
        for (const Over& o : c.path) seen.push_back(tool_drag_over(&d, c.can, o.index, o.left_half, o.beyond));
        EXPECT_EQ(codes(seen), codes(c.feedback));
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(tool_drag_group_destination(&d), c.group_destination);
    }
}
