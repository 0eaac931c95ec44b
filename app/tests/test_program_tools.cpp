// The tool model inside the running program: started with the program's own
// module chain, the program has a current brush-like tool that the views and
// the brush preview reach, its shortcut keys select real tools, and the tool
// of each pointer end survives the exit and the next start.
#include <gtest/gtest.h>

#include "foundation/procenv.h"
#include "foundation/tests/file_fixture.h"

#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/appinit.h"
#include "app/apptrace.h"
#include "app/commands.h"
#include "app/keys.h"
#include "app/modules.h"
#include "app/tests/program_run.h"
#include "app/uitext.h"
#include "brush/preview.h"
#include "foundation/err.h"
#include "foundation/wsb.h"
#include "tools/toolbox.h"
#include "tools/toolcurrent.h"
#include "tools/toolkeys.h"
#include "tools/toolmodel.h"
#include "tools/toolrecord.h"
#include "tools/tooltypes.h"
#include "view/behaviour.h"
#include "view/viewinput.h"

namespace {

class ProgramTools : public ProgramRun {
protected:
    // Runs the program; a message box other than a question fails the test
    // unless its text holds expected_box.
    void run(std::function<void()> steps)
    {
        lines.clear();
        boxes.clear();
        ProgramRun::run(std::move(steps));
        for (const Box& b : boxes)
            if ((b.type & 0xF) != MB_YESNO && (expected_box.empty() || b.text.find(expected_box) == std::wstring::npos))
                ADD_FAILURE() << "box: " << narrow(b.text);
    }
    // Text of the message boxes the scenario expects (others fail the test).
    std::wstring expected_box;
    // A tool key pressed and released as the main loop hands it on.
    static void tap(u32 vk)
    {
        keys_dispatch(WM_KEYDOWN, vk);
        keys_dispatch(WM_KEYUP, vk);
    }
};

TEST_F(ProgramTools, StartsWithTheBrushOfTheFirstGroupAndKeepsTheChosenToolForTheNextStart)
{
    u32 eraser_id = 0;
    run([&] {
        ToolRecord* tool = tool_current();
        ASSERT_NE(tool, nullptr);
        EXPECT_EQ(tool->tool_class, TOOL_CLASS_BRUSH);
        EXPECT_EQ(tool->tool_type, (u32)TOOL_PENCIL);
        EXPECT_EQ(std::wstring(tool->name[0]), L"Pencil");
        EXPECT_NE(tool->runtime, nullptr) << "a brush tool owns the brush engine's object";
        // What the views and the brush preview read is that tool.
        ASSERT_NE(behaviour_shell.current_tool, nullptr);
        EXPECT_EQ(behaviour_shell.current_tool(), tool);
        ASSERT_NE(brush_preview_current_tool, nullptr);
        EXPECT_EQ(brush_preview_current_tool(), tool);
        // The views' default cursors by behaviour kind: the program's
        // cursors, the arrow (none) where the kind has none of its own.
        ASSERT_NE(view_input_shell.kind_cursor, nullptr);
        EXPECT_NE(view_input_shell.kind_cursor(50), nullptr) << "a stroke";
        EXPECT_EQ(view_input_shell.kind_cursor(50), app_cursor(400));
        EXPECT_EQ(view_input_shell.kind_cursor(15), app_cursor(618));
        EXPECT_EQ(view_input_shell.kind_cursor(1), nullptr);
        // The eraser's key of the default box selects the eraser; the
        // marquee's key the common marquee.
        tap('E');
        ASSERT_EQ(tool_current()->tool_type, (u32)TOOL_ERASER);
        eraser_id = tool_binding_current()->current;
        EXPECT_TRUE(tool_id_is_custom(eraser_id));
        tap('M');
        EXPECT_EQ(tool_current()->tool_type, (u32)TOOL_MARQUEE);
        EXPECT_EQ(tool_binding_current()->current, TOOL_ID_COMMON | 0);
        // Settings changed as an option page changes them are kept: the
        // marquee's in the settings archive, the eraser's in its data file.
        tool_mark_modified(tool_current());
        tool_current()->selection.division = 0x0503;
        tap('E');
        EXPECT_EQ(tool_current()->tool_type, (u32)TOOL_ERASER);
        EXPECT_EQ(tool_binding_current()->previous, TOOL_ID_COMMON | 0);
        tool_mark_modified(tool_current());
        tool_current()->brush.cursize = 1234;
        // The tool settings commands: reserve (asked first), edit, recall.
        question_answer = IDYES;
        command_run(0x201F9);
        EXPECT_EQ(questions_asked(), std::vector<std::wstring>{L"Do you rserve the current tool settings?"});
        tool_mark_modified(tool_current());
        tool_current()->brush.cursize = 50;
        command_run(0x201FA);
        EXPECT_EQ(tool_current()->brush.cursize, 1234u);
        command_run(0x201FA); // and back
        EXPECT_EQ(tool_current()->brush.cursize, 50u);
        question_answer = IDNO;
        command_run(0x201F8);
        EXPECT_EQ(tool_current()->brush.cursize, 50u) << "initialising was refused";
        EXPECT_EQ(questions_asked().size(), 2u);
        tool_current()->brush.cursize = 1234;
    });
    EXPECT_EQ(tool_current(), nullptr) << "the exit frees the tools";

    run([&] {
        ASSERT_NE(tool_current(), nullptr);
        EXPECT_EQ(tool_current()->tool_type, (u32)TOOL_ERASER);
        EXPECT_EQ(tool_binding_current()->current, eraser_id);
        EXPECT_EQ(tool_binding_current()->previous, TOOL_ID_COMMON | 0);
        EXPECT_EQ(tool_current()->brush.cursize, 1234u);
        EXPECT_EQ(tool_current()->vkc, 'E');
        ASSERT_NE(tool_common[0], nullptr);
        EXPECT_EQ(tool_common[0]->selection.division, 0x0503u);
        EXPECT_EQ(tool_common[0]->vkc, 'M');
        EXPECT_EQ(toolboxes[1].group_count, 5) << "four default groups and the hidden default group";
        EXPECT_EQ(toolboxes[1].shown_count, 4);
        // Another group's tools are read when it is chosen.
        ToolGroup* binary = toolboxes[1].order[1];
        EXPECT_FALSE(binary->data_loaded);
        group_select(binary, 1);
        EXPECT_TRUE(binary->data_loaded);
        EXPECT_EQ(tool_current()->tool_type, (u32)TOOL_BINPEN);
        EXPECT_EQ(std::wstring(tool_current()->name[0]), L"BinPen");
        tap('E');
        EXPECT_EQ(tool_current()->tool_type, (u32)TOOL_BINERS);
    });
}

// A box folder holding more group files than the group order can hold next
// to the default group: the limit is reported, and the program starts with
// the groups that fit and its tools.
TEST_F(ProgramTools, AToolBoxFolderWithAHundredGroupFilesStillStarts)
{
    run([] {});
    const std::wstring folder = data.path() + L"\\settings\\custool\\nrm";
    ASSERT_NE(GetFileAttributesW((folder + L"\\1.nevtdat").c_str()), INVALID_FILE_ATTRIBUTES);
    for (u32 id = 1; id <= 100; id++) {
        const std::wstring path = folder + L"\\_" + std::to_wstring(id) + L".nevtgrp";
        const std::string text = "name=U:G" + std::to_string(id) + "\n.\n0=" + std::to_string(id) + "\n.\n--EOF--\n";
        write_whole_file(path, std::vector<u8>(text.begin(), text.end()));
    }
    // The limit is an application message: the error box names its category.
    expected_box = L"Internal state incoherence has occurred.";
    bool started = false;
    run([&] {
        started = true;
        EXPECT_EQ(toolboxes[1].group_count, TOOLBOX_MAX_GROUPS);
        ASSERT_NE(tool_current(), nullptr);
        EXPECT_NE(tool_current()->tool_type, 0u) << "a real tool is current";
    });
    EXPECT_TRUE(started);
    EXPECT_EQ(boxes.size(), 1u) << "the limit is reported";
    bool failed = false;
    for (const std::string& l : lines) failed |= l.find("module toolbox_init_all failed") != std::string::npos;
    EXPECT_FALSE(failed);
}

} // namespace
