// The program with painted canvases (canvas_program.h) whose Save As
// dialog answers with the path a test puts in save_path and whose save
// options dialog is taken as it stands; and the canvas's view at 100 %, read
// back from the screen.
#pragma once

#include "app/tests/canvas_program.h"
#include "app/tests/program_view.h"

#include "app/canvasfile.h"
#include "app/commands.h"
#include "document/canvas.h"
#include "foundation/tests/file_fixture.h"
#include "toolkit/tests/screen_shot.h"
#include "view/viewgeom.h"
#include "view/viewrecord.h"

#include <cmath>
#include <cwchar>
#include <string>

namespace {

std::wstring save_path;

class SavingCanvasRun : public CanvasProgramRun {
protected:
    ScratchDir files;
    void SetUp() override
    {
        CanvasProgramRun::SetUp();
        if (HasFatalFailure()) return;
        canvas_file_ui.choose_save = [](const wchar_t*, const wchar_t*, wchar_t* path) {
            wcscpy(path, save_path.c_str());
            return 1;
        };
        canvas_file_ui.save_options = [](FileJob*, StringId) { return 1; };
    }
    void TearDown() override
    {
        canvas_file_ui = {};
        CanvasProgramRun::TearDown();
    }
};

// The canvas's view at 100 %, kept above other windows.
[[maybe_unused]] ViewRecord* view_at_100(Canvas* c)
{
    ViewRecord* v = c ? c->views.first : nullptr;
    if (!v) return nullptr;
    SetWindowPos(v->window, HWND_TOPMOST, 30, 30, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    if (v->transform.zoom != 0x10000u) view_set_zoom(v, 0x10000u, nullptr);
    program_pump(100);
    return v;
}

// A new 240 x 160 canvas and its view at 100 %.
[[maybe_unused]] void new_canvas_at_100(Canvas*& c, ViewRecord*& v)
{
    new_width = 240;
    new_height = 160;
    command_run(id_of(L"File_New"));
    c = app_current_canvas;
    ASSERT_NE(c, nullptr);
    v = view_at_100(c);
    ASSERT_NE(v, nullptr);
}

// The canvas saved as path (its type from the name), closed and opened
// again from there with no message box on the way; the opened canvas and its
// view at 100 % in c and v.
[[maybe_unused]] void saved_and_reopened(const std::wstring& path, Canvas*& c, ViewRecord*& v)
{
    save_path = path;
    ASSERT_EQ(canvas_save_as(c), CANVAS_FILE_DONE);
    ASSERT_TRUE(program_settle());
    command_run(id_of(L"File_Close"));
    ASSERT_TRUE(program_settle());
    ASSERT_EQ(canvas_count(), 0u);
    boxes.clear();
    ASSERT_EQ(canvas_open_path(save_path.c_str()), CANVAS_FILE_DONE);
    ASSERT_TRUE(program_settle());
    c = app_current_canvas;
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(boxes.empty()) << boxes_shown();
    v = view_at_100(c);
    ASSERT_NE(v, nullptr);
}

// What the view shows at canvas pixel (x, y) in the screenshot, 0xRRGGBB.
[[maybe_unused]] u32 shown_at(const ScreenShot& s, const ViewRecord* v, i32 x, i32 y)
{
    double at[2];
    client_of(v, x + 0.5, y + 0.5, at);
    return s.at((i32)std::floor(at[0]), (i32)std::floor(at[1])) & 0xFFFFFFu;
}

} // namespace
