// The program in this process with painted canvases made by File_New at a
// size the test chooses (the New Canvas dialog answered), the real canvas
// dialogs otherwise; and the step Undo would undo now.
#pragma once

#include "app/tests/canvas_steps.h"
#include "app/tests/program_run.h"

#include "app/commands.h"
#include "history/undo.h"
#include "ui/canvasdialogs.h"

#include <vector>

namespace {

[[maybe_unused]] u32 id_of(const wchar_t* key) { return ui_text_id(key); }

i32 new_width = 300, new_height = 200;
int answer_new_canvas(HWND, CanvasCreateParams* s)
{
    s->format.width = new_width;
    s->format.height = new_height;
    return 1;
}

// The step Undo would undo now (its id), 0 without one.
[[maybe_unused]] u64 undo_step_id(Canvas* c)
{
    HistorySession* s = c->history ? history_undo_target(c->history) : nullptr;
    return s ? s->step_id : 0;
}

class CanvasProgramRun : public ProgramRun {
protected:
    void SetUp() override
    {
        ProgramRun::SetUp();
        if (HasFatalFailure()) return;
        new_width = 300;
        new_height = 200;
        canvas_dialogs = {};
        canvas_dialogs.new_canvas = answer_new_canvas;
    }
    void TearDown() override
    {
        canvas_dialogs = {};
        ProgramRun::TearDown();
    }
    static Canvas* painted_canvas(i32 w, i32 h)
    {
        new_width = w;
        new_height = h;
        command_run(id_of(L"File_New"));
        Canvas* c = app_current_canvas;
        EXPECT_NE(c, nullptr);
        if (c) paint_pattern(c, c->current_layer, 5);
        return c;
    }
};

} // namespace
