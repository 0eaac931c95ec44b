// The current tool and its selection: bindings per pointer end (the eraser
// end's own binding while the tip holds a selection pen), selection by
// identity with its fall-backs, temporary and lasting switches, modal
// operations, groups by key and the shown groups, what making a tool current
// tells the views, and the bindings through the settings archive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/mem.h"
#include "foundation/tests/file_fixture.h"
#include "foundation/vfs.h"
#include "tools/tests/support/toolfix.h"
#include "tools/toolcurrent.h"
#include "tools/toolkeys.h"
#include "tools/toolmodel.h"
#include "tools/toolrecord.h"
#include "tools/tooltypes.h"

namespace {

bool modal = false;
std::vector<std::string> calls;
std::vector<const ToolRecord*> bound;

class CurrentTool : public ::testing::Test {
protected:
    ToolGroup* g = nullptr;
    u32 pen = 0, selpen = 0, eraser = 0;
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        toolfix_start_empty();
        g = toolfix_add_group(1, 1, 'G');
        pen = toolfix_add_tool(g, TOOL_PENCIL, 'P');
        selpen = toolfix_add_tool(g, TOOL_SELPEN, 'S');
        eraser = toolfix_add_tool(g, TOOL_ERASER, 'E');
        toolfix_set_current_group(g);
        modal = false;
        calls.clear();
        tool_current_hooks = {};
        tool_current_hooks.modal_running = [] { return modal; };
        tool_current_hooks.document_active = [] { return true; };
        tool_current_hooks.view_tool_changed = [] { calls.push_back("view"); };
        tool_current_hooks.path_plot_end = [] { calls.push_back("path"); };
        tool_current_hooks.text_edit_end = [] { calls.push_back("text"); };
        tool_current_hooks.selection_outline_sync = [](u8 d) { calls.push_back("outline " + std::to_string(d)); };
        tool_current_hooks.stabilizer_level_update = [] { calls.push_back("stabilizer"); };
        bound.clear();
        tool_current_hooks.materials_bind = [](ToolRecord* t) { bound.push_back(t); };
    }
    void TearDown() override
    {
        tool_current_hooks = {};
        toolfix_stop();
    }
    static u32 type_of_current() { return tool_current()->tool_type; }
};

TEST_F(CurrentTool, TheEraserEndHasItsOwnToolAndAnotherBesideASelectionPen)
{
    pointer_end_switch(0);
    tool_select_binding(pen, 1);
    pointer_end_switch(1);
    EXPECT_EQ(tool_selection.end, 1u);
    // Unbound, the first common tool (the marquee) stands in.
    EXPECT_EQ(tool_current(), tool_common_slots[0].tool);
    tool_select_binding(eraser, 1);
    pointer_end_switch(0);
    EXPECT_EQ(type_of_current(), (u32)TOOL_PENCIL);
    // The tip on a selection pen: turning the pen selects binding 2.
    tool_select_binding(selpen, 1);
    pointer_end_switch(1);
    EXPECT_EQ(tool_selection.end, 2u);
    EXPECT_EQ(tool_selection.requested_end, 1u);
    EXPECT_EQ(tool_current(), tool_common_slots[0].tool) << "binding 2 is still empty";
    tool_select_binding(pen, 1);
    EXPECT_EQ(tool_selection.bindings[2].current, pen);
    EXPECT_EQ(tool_selection.bindings[1].current, eraser) << "binding 1 untouched";
    pointer_end_switch(0);
    EXPECT_EQ(type_of_current(), (u32)TOOL_SELPEN);
    pointer_end_switch(1);
    EXPECT_EQ(type_of_current(), (u32)TOOL_PENCIL);
    // Back on another tool the eraser end has its own binding again.
    pointer_end_switch(0);
    tool_select_binding(pen, 1);
    pointer_end_switch(1);
    EXPECT_EQ(tool_selection.end, 1u);
    EXPECT_EQ(type_of_current(), (u32)TOOL_ERASER);
}

TEST_F(CurrentTool, EndsSwitchByTheirBindings)
{
    pointer_end_switch(0);
    tool_select_binding(pen, 0);
    pointer_end_switch(1);
    tool_select_binding(eraser, 0);
    pointer_end_switch(0);
    tool_select_binding(selpen, 1);
    pointer_end_switch(1);
    tool_select_binding(pen, 0); // binding 2
    EXPECT_EQ(tool_selection.bindings[2].current, pen);
    pointer_end_switch(0);
    tool_select_binding(pen, 1);
    pointer_end_switch(1);
    EXPECT_EQ(tool_selection.end, 1u) << "the tip on another tool: binding 1";
    EXPECT_EQ(type_of_current(), (u32)TOOL_ERASER);
    // Reports from the pen: repeats are ignored, and nothing switches while
    // a modal operation runs or the shell says wait.
    tool_switch_for_pointer(1);
    EXPECT_EQ(type_of_current(), (u32)TOOL_ERASER);
    tool_switch_for_pointer(0);
    EXPECT_EQ(tool_selection.end, 0u);
    EXPECT_EQ(type_of_current(), (u32)TOOL_PENCIL);
    modal = true;
    tool_switch_for_pointer(1);
    EXPECT_EQ(type_of_current(), (u32)TOOL_PENCIL);
    EXPECT_EQ(tool_selection.reported_end, 1u) << "kept for the shell to apply later";
    modal = false;
    tool_switch_for_pointer(1);
    EXPECT_EQ(type_of_current(), (u32)TOOL_PENCIL) << "a repeat of the last report";
    pointer_end_switch(tool_selection.reported_end);
    EXPECT_EQ(type_of_current(), (u32)TOOL_ERASER);
    tool_current_hooks.switch_allowed = [] { return false; };
    tool_switch_for_pointer(0);
    EXPECT_EQ(type_of_current(), (u32)TOOL_ERASER) << "the shell holds the switch back";
}

TEST_F(CurrentTool, SelectingByIdentityFallsBack)
{
    ToolGroup* other = toolfix_add_group(1, 2, 0);
    const u32 elsewhere = toolfix_add_tool(other, TOOL_BRUSH, 0);
    // A custom tool outside the current group cannot be selected by identity.
    EXPECT_EQ(slot_by_tool_id(elsewhere), nullptr);
    tool_select_by_id(elsewhere, false);
    EXPECT_EQ(tool_binding_current()->current, 0u) << "selection by identity does not bind";
    EXPECT_EQ(type_of_current(), (u32)TOOL_PENCIL) << "the group's first tool";
    // An empty group falls back to the first common tool.
    ToolGroup* empty = toolfix_add_group(1, 3, 0);
    toolfix_set_current_group(empty);
    tool_select_by_id(elsewhere, false);
    EXPECT_EQ(tool_current(), tool_common_slots[0].tool);
    EXPECT_EQ(group_first_tool_id(&toolboxes[1]), TOOL_ID_CUSTOM);
    // Common identities name the ten common tools only.
    EXPECT_EQ(slot_by_tool_id(TOOL_ID_COMMON | 9), &tool_common_slots[9]);
    EXPECT_EQ(slot_by_tool_id(TOOL_ID_COMMON | 10), nullptr);
    EXPECT_EQ(slot_by_tool_id(0xA0000001u), nullptr) << "kind 2 names nothing";
    EXPECT_EQ(slot_by_tool_id(7), nullptr);
}

TEST_F(CurrentTool, TemporaryAndLastingSwitchesAndModalOperations)
{
    tool_select_binding(pen, 0);
    tool_select_binding(eraser, 2);
    EXPECT_EQ(tool_binding_current()->current, eraser);
    EXPECT_EQ(tool_binding_current()->previous, pen) << "a temporary switch keeps the previous tool";
    tool_select_binding(selpen, 1);
    EXPECT_EQ(tool_binding_current()->previous, eraser) << "a lasting switch remembers the tool left";
    // The group keeps the end's tools for the next time it is current.
    EXPECT_EQ(g->cur_ids[0], selpen);
    EXPECT_EQ(g->prev_ids[0], eraser);
    EXPECT_TRUE(g->dirty);
    // While a modal operation runs tool keys and clicks change nothing;
    // selecting by identity shows the current tool again, forced.
    modal = true;
    tool_select_binding(pen, 1);
    EXPECT_EQ(type_of_current(), (u32)TOOL_SELPEN);
    EXPECT_EQ(tool_binding_current()->current, selpen);
    calls.clear();
    tool_select_by_id(TOOL_ID_COMMON | 0, false);
    EXPECT_EQ(type_of_current(), (u32)TOOL_SELPEN);
    EXPECT_EQ(calls, (std::vector<std::string>{"stabilizer", "view", "path", "text", "outline 0"}));
    modal = false;
    tool_select_by_id(TOOL_ID_COMMON | 0, false);
    EXPECT_EQ(type_of_current(), (u32)TOOL_MARQUEE);
}

TEST_F(CurrentTool, MakingAToolCurrentTellsTheActiveView)
{
    tool_select_binding(pen, 0);
    ToolGroup* vec = toolfix_add_group(1, 4, 0);
    const u32 plot = toolfix_add_tool(vec, TOOL_PATHPLOT, 0);
    const u32 inkpen = toolfix_add_tool(vec, TOOL_INKPEN, 0);
    toolfix_set_current_group(vec);
    calls.clear();
    tool_select_binding(plot, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"stabilizer", "view", "text", "outline 1"}))
        << "a vector tool keeps the path being plotted";
    calls.clear();
    tool_select_by_id(plot, true);
    EXPECT_EQ(calls, (std::vector<std::string>{"stabilizer", "view", "path", "text", "outline 1"})) << "unless forced";
    calls.clear();
    tool_select_binding(inkpen, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"stabilizer", "view", "path", "text", "outline 1"}));
    calls.clear();
    tool_select_binding(inkpen, 1);
    EXPECT_TRUE(calls.empty()) << "the same tool again changes nothing";
    // Without a document window only the stabilizer follows.
    tool_current_hooks.document_active = [] { return false; };
    tool_select_binding(plot, 1);
    EXPECT_EQ(calls, std::vector<std::string>{"stabilizer"});
}

// A tool that becomes current has its materials bound for its strokes, once,
// with or without a document window; the same tool chosen again binds again
// only when forced, and a refused choice binds nothing.
TEST_F(CurrentTool, ANewCurrentToolHasItsMaterialsBoundOnce)
{
    const ToolRecord* pencil = slot_by_tool_id(pen)->tool;
    const ToolRecord* rubber = slot_by_tool_id(eraser)->tool;
    tool_select_binding(pen, 0);
    EXPECT_EQ(bound, std::vector<const ToolRecord*>{pencil});
    bound.clear();
    tool_select_binding(eraser, 1);
    EXPECT_EQ(bound, std::vector<const ToolRecord*>{rubber});
    tool_select_binding(eraser, 1);
    EXPECT_EQ(bound.size(), 1u) << "the same tool again binds nothing";
    tool_select_by_id(eraser, true);
    EXPECT_EQ(bound, (std::vector<const ToolRecord*>{rubber, rubber})) << "forced, it binds again";
    bound.clear();
    tool_current_hooks.document_active = [] { return false; };
    tool_select_binding(pen, 1);
    EXPECT_EQ(bound, std::vector<const ToolRecord*>{pencil}) << "no document window is needed";
    bound.clear();
    modal = true;
    tool_select_binding(selpen, 1);
    EXPECT_TRUE(bound.empty()) << "a refused choice binds nothing";
}

TEST_F(CurrentTool, KeysFindToolsAndGroupsInTheirOrder)
{
    // Common tools first (index order), then the current group from its
    // first cell; after a custom tool only the rest of the group.
    tool_common_slots[1].tool->vkc = 'S';
    tool_common_slots[4].tool->vkc = 'S';
    const u32 s2 = toolfix_add_tool(g, TOOL_SELERS, 'S');
    EXPECT_EQ(tool_find_by_key(0, 'S'), TOOL_ID_COMMON | 1);
    EXPECT_EQ(tool_find_by_key(TOOL_ID_COMMON | 1, 'S'), TOOL_ID_COMMON | 4);
    EXPECT_EQ(tool_find_by_key(TOOL_ID_COMMON | 4, 'S'), selpen) << "after the last common tool: the group";
    EXPECT_EQ(tool_find_by_key(selpen, 'S'), s2);
    EXPECT_EQ(tool_find_by_key(s2, 'S'), 0u) << "after the last custom tool: none (no wrap-around)";
    EXPECT_EQ(tool_find_by_key(0xA0000001u, 'S'), 0u);
    EXPECT_EQ(tool_find_by_key(0, 'Q'), 0u);
    EXPECT_TRUE(tool_key_matches(s2, 'S'));
    EXPECT_FALSE(tool_key_matches(s2, 'P'));

    // Groups: shown groups of the current box after the one named.
    ToolGroup* b = toolfix_add_group(1, 2, 'G');
    toolfix_add_tool(b, TOOL_BRUSH, 0);
    EXPECT_EQ(group_find_by_key(-1, 'G'), g);
    EXPECT_EQ(group_find_by_key(1, 'G'), b);
    EXPECT_EQ(group_find_by_key(2, 'G'), nullptr);
    EXPECT_EQ(group_find_by_key(0, 'G'), nullptr) << "the hidden default group is not searched after";

    // The key marks of table 0: shown groups, the current group's tools and
    // the common tools; other tables untouched.
    static u32 table[8 * 256];
    memset(table, 0, sizeof table);
    table[256 + 'P'] = TOOLKEY_BIT;
    table['Z'] = TOOLKEY_BIT;
    toolkey_hooks.key_table = table;
    toolbox_keys_refresh();
    for (u32 vk : {'G', 'P', 'S', 'E'}) EXPECT_TRUE(table[vk] & TOOLKEY_BIT) << (char)vk;
    EXPECT_FALSE(table['Z'] & TOOLKEY_BIT);
    EXPECT_TRUE(table[256 + 'P'] & TOOLKEY_BIT);
    toolkey_hooks.key_table = nullptr;
}

TEST_F(CurrentTool, GroupsAreSelectedWithTheirRememberedTools)
{
    ToolGroup* b = toolfix_add_group(1, 2, 0);
    const u32 water = toolfix_add_tool(b, TOOL_WATER, 0);
    const u32 marker = toolfix_add_tool(b, TOOL_MARKER, 0);
    group_select(g, 0);
    tool_select_binding(eraser, 1);
    group_select(b, 1);
    EXPECT_EQ(toolboxes[1].prvgid, 1);
    EXPECT_EQ(tool_binding_current()->current, water) << "the group's first tool";
    tool_select_binding(marker, 1);
    group_select(g, 1);
    EXPECT_EQ(tool_binding_current()->current, eraser) << "the tool last used in the group";
    group_select(b, 2);
    EXPECT_EQ(tool_binding_current()->current, marker);
    EXPECT_EQ(toolboxes[1].prvgid, 2) << "mode 2 records nothing";
    // A group of another box is ignored.
    ToolGroup* ink = toolfix_add_group(2, 1, 0);
    EXPECT_EQ(group_select(ink, 1), 1u);
    EXPECT_EQ(toolboxes[1].current_group, b);
    // A common tool stays bound across groups.
    tool_select_binding(TOOL_ID_COMMON | 6, 1);
    group_select(g, 1);
    EXPECT_EQ(type_of_current(), (u32)TOOL_ZOOM);
}

TEST_F(CurrentTool, ShownGroupsAndCellCounts)
{
    ToolBox& box = toolboxes[2];
    EXPECT_EQ(box.shown_count, 1) << "the default group alone is shown even when empty";
    ToolGroup* a = toolfix_add_group(2, 1, 0);
    EXPECT_EQ(box.shown_count, 1) << "a second group hides the empty default group";
    toolfix_add_tool(box.default_group, TOOL_INKPEN, 0);
    toolbox_update_shown(&box);
    EXPECT_EQ(box.shown_count, 2);
    struct Case {
        i32 last; // last occupied cell, -1 none
        i32 count;
    } const cases[] = {{-1, 8}, {0, 16}, {6, 16}, {7, 16}, {8, 24}, {991, 1000 /* unchanged */}};
    for (const Case& c : cases) {
        memset(a->cells, 0, TOOLGROUP_CELLS * sizeof(ToolSlot*));
        a->cell_count = 1000;
        if (c.last >= 0) a->cells[c.last] = box.slots.first;
        EXPECT_EQ(group_trim(a, TOOLGROUP_CELLS), c.last >= 0);
        EXPECT_EQ(a->cell_count, c.count) << c.last;
    }
    memset(a->cells, 0, TOOLGROUP_CELLS * sizeof(ToolSlot*));
    // New slots take the smallest free id.
    ToolRecord* t = tool_record_new(2, 0);
    ASSERT_EQ(tool_params_create(t, TOOL_INKERS, 0, true), 0);
    ToolSlot* s = slot_new_for_tool(&box, t, false);
    EXPECT_EQ(s->slot_id, 2u);
    slot_free(&box, slot_find(&box, 1));
    ToolRecord* t2 = tool_record_new(2, 0);
    ASSERT_EQ(tool_params_create(t2, TOOL_INKERS, 0, true), 0);
    EXPECT_EQ(slot_new_for_tool(&box, t2, false)->slot_id, 1u);
    EXPECT_EQ(box.slots.first->slot_id, 1u) << "kept in id order";
}

// The bindings through the settings archive, as the exit writes them and the
// next start reads them; a missing record leaves its binding.
TEST(ToolBindings, RoundTripThroughTheSettingsArchive)
{
    ASSERT_EQ(mem_init(), 0);
    ScratchDir dir;
    VfsContainer* archive = nullptr;
    ASSERT_EQ(vfs_open(&archive, CREATE_NEW, 0, VFS_WRITABLE, 4, 128, dir.file(L"settings.vmq").c_str()), 0u);
    static VfsContainer* current;
    current = archive;
    tool_model_hooks = {};
    tool_model_hooks.archive = [] { return current; };
    tool_selection.bindings[0] = {0x90000005u, 0x80000001u};
    tool_selection.bindings[1] = {0x90000010u, 0};
    tool_selection.bindings[2] = {0x80000009u, 0x90000003u};
    tool_bindings_write();
    const ToolBinding written[3] = {tool_selection.bindings[0], tool_selection.bindings[1], tool_selection.bindings[2]};
    memset(tool_selection.bindings, 0, sizeof tool_selection.bindings);
    tool_bindings_read();
    for (u32 e = 0; e < 3; e++) {
        EXPECT_EQ(tool_selection.bindings[e].current, written[e].current) << e;
        EXPECT_EQ(tool_selection.bindings[e].previous, written[e].previous) << e;
    }
    Fcb* f = nullptr;
    ASSERT_EQ(vfs_file_open(archive, &f, OPEN_EXISTING, 0, "/toolbids.0"), 0u);
    std::string text(f->size, '\0');
    ASSERT_EQ(vfs_file_read(f, text.data(), (i32)text.size()), 0u);
    vfs_file_close(&f);
    EXPECT_EQ(text, "curbid=I:-1879048187\nprvbid=I:-2147483647\n");
    // Without the records the bindings stay as they are.
    current = nullptr;
    tool_selection.bindings[1] = {42, 43};
    tool_bindings_read();
    EXPECT_EQ(tool_selection.bindings[1].current, 42u);
    tool_model_hooks = {};
    vfs_close(&archive);
}

} // namespace
