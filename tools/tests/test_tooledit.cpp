// Rearranging a tool box by the tool panel's drags: a group moved before
// another in the box's order (the default group staying last), and a tool
// moved to another cell of the current group, the tools from there on
// shifting right into the first hole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/mem.h"
#include "foundation/tests/file_fixture.h"
#include "tools/tests/support/toolfix.h"
#include "tools/toolbox.h"
#include "tools/toolcurrent.h"
#include "tools/tooledit.h"
#include "tools/toolmodel.h"
#include "tools/toolrecord.h"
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

// Several selected groups dragged at once: all of them go, in their order,
// to the insertion point; the default group stays last.
TEST_F(ToolEdit, SelectedGroupsMoveTogetherToTheInsertionPoint)
{
    ToolBox& box = toolboxes[1];
    for (u32 id = 1; id <= 4; id++) toolfix_add_group(1, id, 0);
    ASSERT_EQ(order_of(box), "12340");
    const struct {
        const char* marked; // one letter per place: x marked
        i32 before;
        bool moved;
        const char* order;
    } cases[] = {
        {"x.x..", 4, true, "24130"},  // two, down before the default group
        {"..xx.", 0, true, "34120"},  // two, to the front
        {".x.x.", 2, true, "12430"},  // around the insertion point
        {"xx...", 0, false, "12340"}, // where they are
        {"xx...", 1, false, "12340"}, // inside themselves
        {"x...x", 2, true, "21340"},  // the default group among them stays
        {"....x", 0, false, "12340"}, // the default group alone
        {"x....", 5, false, "12340"}, // below the default group
        {"x....", 6, false, "12340"}, // past the end
        {".....", 0, false, "12340"}, // nothing selected
        {"xxxx.", 4, false, "12340"}, // all of them, where they are
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.marked << " before " << c.before);
        for (i32 i = 0; i < 4; i++) box.order[i] = group_find(&box, (u32)i + 1);
        box.set_dirty = 0;
        repaints = 0;
        bool marked[5];
        for (i32 i = 0; i < 5; i++) marked[i] = c.marked[i] == 'x';
        EXPECT_EQ(toolbox_move_groups(&box, marked, c.before), c.moved);
        EXPECT_EQ(order_of(box), c.order);
        EXPECT_EQ(box.set_dirty, c.moved ? 1 : 0);
        EXPECT_EQ(repaints, c.moved ? 1 : 0);
    }
}

// A new group: the smallest id not in use, 16 empty cells, at the position
// asked (past the end: before the default group), the groups list kept in
// id order; a full box takes none.
TEST_F(ToolEdit, ANewGroupTakesTheFirstFreeIdAndItsPlace)
{
    ToolBox& box = toolboxes[1];
    for (u32 id : {1u, 2u, 4u}) toolfix_add_group(1, id, 0);
    ASSERT_EQ(order_of(box), "1240");
    EXPECT_EQ(toolbox_insert_group(&box, 1, L"A name longer than fifteen"), 1);
    EXPECT_EQ(order_of(box), "13240");
    ToolGroup* g = group_find(&box, 3);
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->name, L"A name longer t");
    EXPECT_EQ(g->cell_count, 16);
    EXPECT_TRUE(group_is_empty(g));
    EXPECT_EQ(g->dirty, 1);
    EXPECT_EQ(box.set_dirty, 1);
    EXPECT_EQ(repaints, 1);
    std::string ids;
    for (ToolGroup* x = box.groups.first; x; x = x->next) ids += std::to_string(x->id);
    EXPECT_EQ(ids, "1234") << "the groups list stays in id order";
    EXPECT_EQ(toolbox_insert_group(&box, 99, L"Last"), 4) << "before the default group";
    EXPECT_EQ(order_of(box), "132450");
    while (box.group_count < TOOLBOX_MAX_GROUPS) ASSERT_GE(toolbox_insert_group(&box, 0, L"x"), 0);
    EXPECT_EQ(toolbox_insert_group(&box, 0, L"one too many"), -1);
    EXPECT_EQ(box.group_count, TOOLBOX_MAX_GROUPS);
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

namespace {

std::vector<std::wstring> asked;
bool answer = false;

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A box folder with a data file of the slot id, in it and in "bak".
struct BoxFolder {
    ScratchDir dir;
    BoxFolder() { CreateDirectoryW((dir.path() + L"\\bak").c_str(), nullptr); }
    std::wstring file(const wchar_t* sub, u32 id, const wchar_t* ext) const
    {
        return dir.path() + sub + std::to_wstring(id) + ext;
    }
    void make(u32 id, const wchar_t* ext) const
    {
        for (const wchar_t* sub : {L"\\", L"\\bak\\"}) ASSERT_TRUE(write_whole_file(file(sub, id, ext), {'.', '\n'}));
    }
    bool has(u32 id, const wchar_t* ext) const { return exists(file(L"\\", id, ext)) || exists(file(L"\\bak\\", id, ext)); }
};
const BoxFolder* folder;

class ToolDelete : public ToolEdit {
protected:
    BoxFolder files;
    void SetUp() override
    {
        ToolEdit::SetUp();
        folder = &files;
        tool_model_hooks = {};
        tool_model_hooks.box_folder = [](u32) { return folder->dir.path().c_str(); };
        tool_record_hooks = {};
        tool_record_hooks.confirm = [](const wchar_t* key, const wchar_t* text) {
            asked.push_back(std::wstring(key) + L"|" + text);
            return answer;
        };
        asked.clear();
    }
    void TearDown() override
    {
        tool_record_hooks = {};
        tool_model_hooks = {};
        ToolEdit::TearDown();
    }
};

} // namespace

// Asked with the tool's name; No leaves everything; Yes empties the cell,
// deletes the slot and the tool's files, and makes another tool current.
TEST_F(ToolDelete, ADeletedToolLeavesItsCellTheBoxAndItsFiles)
{
    ToolGroup* g = toolfix_add_group(1, 1, 0);
    const u32 pencil = toolfix_add_tool(g, TOOL_PENCIL, 'P');
    const u32 eraser = toolfix_add_tool(g, TOOL_ERASER, 'E');
    toolfix_set_current_group(g);
    tool_select_binding(eraser, 0);
    ASSERT_EQ(tool_current()->tool_type, (u32)TOOL_ERASER);
    ToolSlot* slot = g->cells[1];
    wcscpy(slot->tool->name[0], L"Soft");
    wcscpy(slot->tool->name[1], L"Eraser");
    files.make(slot->slot_id, L".nevtdat");
    const u32 id = slot->slot_id;

    answer = false;
    EXPECT_FALSE(tool_delete(1));
    EXPECT_EQ(asked, std::vector<std::wstring>{L"|Do you delete the following tool?\n\nSoftEraser"});
    EXPECT_EQ(g->cells[1], slot) << "a refused delete leaves the slot";
    EXPECT_TRUE(files.has(id, L".nevtdat"));

    answer = true;
    EXPECT_TRUE(tool_delete(1));
    EXPECT_EQ(g->cells[1], nullptr);
    EXPECT_EQ(slot_find(&toolboxes[1], id), nullptr) << "the slot left the box";
    EXPECT_FALSE(files.has(id, L".nevtdat")) << "the data files and their copies are gone";
    EXPECT_TRUE(g->dirty);
    EXPECT_EQ(g->cell_count, 16);
    ASSERT_NE(tool_current(), nullptr);
    EXPECT_EQ(tool_current()->tool_type, (u32)TOOL_PENCIL) << "the group's remaining tool is current";
    EXPECT_EQ(tool_binding_current()->current, pencil);
    EXPECT_TRUE(tool_delete(0));
    EXPECT_EQ(tool_current(), tool_common_slots[0].tool) << "an empty group falls back to the first common tool";
    EXPECT_FALSE(tool_delete(0)) << "an empty cell deletes nothing";
    EXPECT_FALSE(tool_delete(99));
    EXPECT_EQ(asked.size(), 3u);
}

// A tool that a link of another box shows as well: deleting its own cell
// keeps the tool (the link still shows it) and its data slot, outside every
// group; deleting the link then takes the tool and its files along.
TEST_F(ToolDelete, ALinkedToolGoesWithItsLastLink)
{
    answer = true;
    ToolGroup* g1 = toolfix_add_group(1, 1, 0);
    ToolGroup* g2 = toolfix_add_group(2, 1, 0);
    toolfix_add_tool(g1, TOOL_PENCIL, 'P');
    ToolSlot* data = g1->cells[0];
    ToolRecord* tool = data->tool;
    ToolSlot* link = slot_new_for_tool(&toolboxes[2], tool, true);
    ASSERT_NE(link, nullptr);
    g2->cells[0] = link;
    slot_ref(link);
    ASSERT_EQ(tool->link_count, 2);
    files.make(data->slot_id, L".nevtdat");
    files.make(link->slot_id, L".nevtlnk");
    const u32 data_id = data->slot_id, link_id = link->slot_id;

    toolfix_set_current_group(g1);
    EXPECT_TRUE(tool_delete(0));
    EXPECT_EQ(slot_find(&toolboxes[1], data_id), data) << "the data slot stays while a link shows its tool";
    EXPECT_EQ(data->tool, tool);
    EXPECT_EQ(tool->link_count, 1);
    EXPECT_TRUE(files.has(data_id, L".nevtdat"));

    tool_selection.box = 2;
    toolfix_set_current_group(g2);
    EXPECT_TRUE(tool_delete(0));
    EXPECT_EQ(slot_find(&toolboxes[2], link_id), nullptr);
    EXPECT_EQ(slot_find(&toolboxes[1], data_id), nullptr) << "the last link took the tool's data slot along";
    EXPECT_FALSE(files.has(link_id, L".nevtlnk"));
    EXPECT_FALSE(files.has(data_id, L".nevtdat"));
    tool_selection.box = 1;
}
