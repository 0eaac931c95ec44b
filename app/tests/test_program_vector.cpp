// The program started with its own module chain reaches the linework and
// text behaviours' engines, ends a plotted path when the tool changes, and
// runs the brush size step keys on its current tool.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/tests/program_run.h"
#include "app/toolcmds.h"
#include "brush/toolrec.h"
#include "document/sample.h"
#include "tools/toolcurrent.h"
#include "view/vectorbeh.h"
#include "view/viewinput.h"

namespace {

class ProgramVector : public ProgramRun {};

} // namespace

TEST_F(ProgramVector, BehaviourEnginesAndSizeStepsAreWired)
{
    run([&] {
        EXPECT_NE(view_vector_engine.op_new, nullptr);
        EXPECT_NE(view_vector_engine.plot_begin_session, nullptr);
        EXPECT_NE(view_vector_engine.shape_new_from_rect, nullptr);
        EXPECT_NE(view_input_shell.text_new, nullptr);
        EXPECT_NE(sample_text_hit, nullptr);
        EXPECT_NE(tool_current_hooks.path_plot_end, nullptr);
        ToolRecord* tool = tool_current();
        ASSERT_NE(tool, nullptr);
        ASSERT_EQ(tool->tool_class, TOOL_CLASS_BRUSH);
        const u32 size = tool->brush.cursize;
        command_run(0x2020A); // Brush_NextPat
        u32 next = size;
        for (u32 s : brush_size_table)
            if (s > size) {
                next = s;
                break;
            }
        EXPECT_EQ(tool->brush.cursize, next);
        command_run(0x20209); // Brush_PrevPat
        EXPECT_LE(tool->brush.cursize, size);
        const u8 shown = tool->brush.prscurvv;
        command_run(0x201FB);
        EXPECT_NE(tool->brush.prscurvv, shown);
        command_run(0x201FB);
        EXPECT_EQ(tool->brush.prscurvv, shown);
    });
    EXPECT_EQ(view_vector_engine.op_new, nullptr) << "the exit takes them back";
}
