// The program with painted canvases (canvas_program.h) whose Save As
// dialog answers with the path a test puts in save_path and whose save
// options dialog is taken as it stands; and the canvas's view at 100 %, read
// back from the screen.
#pragma once

#include "app/tests/canvas_program.h"
#include "app/tests/program_view.h"

#include "app/canvasfile.h"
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

// What the view shows at canvas pixel (x, y) in the screenshot, 0xRRGGBB.
[[maybe_unused]] u32 shown_at(const ScreenShot& s, const ViewRecord* v, i32 x, i32 y)
{
    double at[2];
    client_of(v, x + 0.5, y + 0.5, at);
    return s.at((i32)std::floor(at[0]), (i32)std::floor(at[1])) & 0xFFFFFFu;
}

} // namespace
