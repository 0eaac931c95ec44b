// The program inside this process, started with its own module chain: a
// test's steps run on the user-interface thread once the start is
// complete, then the main window is closed as a user closes it. Questions
// and error boxes go through the recorded message box.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/mainwnd.h"
#include "app/modal.h"
#include "app/apptrace.h"
#include "app/modules.h"
#include "app/settings.h"
#include "app/tests/program_fixture.h"
#include "app/tests/program_process.h"
#include "app/uitext.h"
#include "document/canvas.h"
#include "document/session.h"
#include "document/tests/support/sessionread.h"
#include "foundation/err.h"
#include "foundation/procenv.h"
#include "foundation/tests/file_fixture.h"
#include "foundation/wsb.h"
#include "pixel/convert.h"
#include "toolkit/tests/xdo.h"

namespace {

// A pixel of the canvas's current layer as straight 0xAARRGGBB (a grey
// canvas's pixels hold alpha and grey, 16 bits each).
[[maybe_unused]] u32 pixel_at(Canvas* c, i32 x, i32 y)
{
    u64 p = layer_pixel(c->current_layer, x, y);
    if (c->format.color_mode == 1) {
        const u64 a = p >> 16 & 0xFFFF, g = p & 0xFFFF;
        p = a << 48 | g << 32 | g << 16 | g;
    }
    u8 bgra[4];
    img_color16x4_to_bgra8_straight(&p, bgra, 1, 1, 1, 4);
    return (u32)bgra[3] << 24 | (u32)bgra[2] << 16 | (u32)bgra[1] << 8 | bgra[0];
}

// The program's own loop for a while: input goes through its message
// handling (its shortcut engine among it) as in the running program.
[[maybe_unused]] void program_pump(DWORD ms)
{
    const DWORD start = GetTickCount();
    do {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) main_loop_message(m);
        session_drain_replies();
        Sleep(5);
    } while (GetTickCount() - start < ms);
}

// The program's loop until done() holds or ms milliseconds passed; what
// done() says at the end. The effect of input is waited for: on a loaded
// machine its handling can take longer than any fixed pause.
template <typename Done> bool program_pump_until(Done done, DWORD ms = 10000)
{
    const DWORD start = GetTickCount();
    while (!done() && GetTickCount() - start < ms) program_pump(10);
    return done();
}

// The program's loop until the input that came has been handled and the
// work it started is through: this thread settled (input_settled: X events
// read, nothing queued) and no session queued or running, on two rounds
// running. False when that took longer than ms.
[[maybe_unused]] bool program_settle(DWORD ms = 10000)
{
    const DWORD start = GetTickCount();
    for (int settled = 0; settled < 2;) {
        if (GetTickCount() - start >= ms) return false;
        program_pump(0);
        settled = input_settled() && session_idle() ? settled + 1 : 0;
    }
    return true;
}

std::vector<std::string> lines;
// The trace's lines about closed histories, kept apart from the lines the
// tests read and clear.
std::vector<std::string> closed_histories;
std::function<void()> scenario;
u32 close_refusals = 0;

void collect(const char* line)
{
    lines.push_back(line);
    if (!strncmp(line, "history closed ", 15)) closed_histories.push_back(line);
    // The start is complete: the steps run, then the program is closed.
    if (!strcmp(line, "published") && scenario) {
        std::function<void()> s = std::move(scenario);
        scenario = nullptr;
        s();
        // The program refuses to close while a modal operation runs: one
        // the steps left running would keep the run from ever ending.
        if (app_state.modal_op_active) {
            ADD_FAILURE() << "the steps left a modal operation running";
            modal_op_leave(MODAL_LEAVE_CANCEL);
            if (app_state.modal_op_active) modal_op_set(0, nullptr);
        }
        close_refusals = 0;
        PostMessageW(app_main_window, WM_CLOSE, 0, 0);
    }
    // Work the start left running (a load's reply, a recovery point) makes
    // the program refuse to close; a user closes again a moment later. Ten
    // seconds of refusals is a program that never gets idle: the test fails
    // and the main loop is ended so the run does.
    if (!strcmp(line, "close refused: busy")) {
        if (++close_refusals > 200) {
            ADD_FAILURE() << "the program stayed busy for 10 s after its start";
            PostQuitMessage(0);
            return;
        }
        SetTimer(app_main_window, 0x7E57, 50, [](HWND w, UINT, UINT_PTR id, DWORD) {
            KillTimer(w, id);
            PostMessageW(w, WM_CLOSE, 0, 0);
        });
    }
}

struct Box {
    std::wstring caption, text;
    u32 type = 0;
};
std::vector<Box> boxes;
int question_answer = IDNO;

int __stdcall box_recorder(HWND__*, const wchar_t* text, const wchar_t* caption, u32 type)
{
    // Work left in the prefix's shared history store by another test's
    // program (a crash test, a killed run) is not this test's: the start's
    // question about it is answered No and not counted.
    if (caption && !wcscmp(caption, L"Aborted Works")) return IDNO;
    boxes.push_back({caption ? caption : L"", text ? text : L"", type});
    return (type & 0xF) == MB_YESNO ? question_answer : IDOK;
}

[[maybe_unused]] std::string boxes_shown()
{
    std::string out;
    for (const Box& b : boxes) out += "[" + narrow(b.caption) + ": " + narrow(b.text) + "] ";
    return out;
}

// The texts of the questions asked (Yes/No boxes), in order.
[[maybe_unused]] std::vector<std::wstring> questions_asked()
{
    std::vector<std::wstring> out;
    for (const Box& b : boxes)
        if ((b.type & 0xF) == MB_YESNO) out.push_back(b.text);
    return out;
}

[[maybe_unused]] std::vector<std::string> traced_with(const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
}

[[maybe_unused]] std::wstring title_of_main()
{
    wchar_t t[512] = {};
    GetWindowTextW(app_main_window, t, 512);
    return t;
}

// The documents in the canvas list: the current scratch pad, which the start
// makes and the exit frees, is a canvas of the list but no document.
std::vector<Canvas*> documents()
{
    std::vector<Canvas*> out;
    for (Canvas* c = canvas_list.first; c; c = c->next)
        if (!c->scratch_pad) out.push_back(c);
    return out;
}
[[maybe_unused]] u32 canvas_count() { return (u32)documents().size(); }

// What the program traced so far and the boxes it showed, a line each.
[[maybe_unused]] std::string start_trace()
{
    std::string seen;
    for (const std::string& l : lines) seen += "\n  " + l;
    for (const Box& b : boxes) seen += "\n  box: " + std::string(b.text.begin(), b.text.end());
    return seen;
}

class ProgramRun : public ::testing::Test {
protected:
    ScratchDir data;
    ErrMessageBoxFn saved_box = nullptr;
    void SetUp() override
    {
        program_framework_start(data.path());
        if (HasFatalFailure()) return;
        // The interface texts, as the process entry installs them.
        wsb_copy(proc_env.lang, NEV_COUNTOF(proc_env.lang), L"en");
        ASSERT_EQ(ui_string_table_init(), 0);
        lines.clear();
        closed_histories.clear();
        boxes.clear();
        question_answer = IDNO;
        saved_box = err_message_box;
        err_message_box = box_recorder;
    }
    void TearDown() override
    {
        // The canvases the runs closed leave no history behind them.
        remove_closed_histories(closed_histories);
        err_message_box = saved_box;
        app_trace_set_hook(nullptr);
        ui_string_table_term();
        program_framework_stop();
    }
    // Runs the program with the steps; every canvas is closed at its end.
    void run(std::function<void()> steps, std::vector<std::wstring> args = {})
    {
        app_state.modules_started = 0;
        app_state.settings_loaded = 0;
        app_module_chain = &app_module_chain_program;
        scenario = std::move(steps);
        app_trace_set_hook(collect);
        std::vector<wchar_t*> argv = {(wchar_t*)L"nev2.exe"};
        for (std::wstring& a : args) argv.push_back(a.data());
        EXPECT_EQ(app_run((int)argv.size(), argv.data()), 0);
        app_trace_set_hook(nullptr);
        EXPECT_EQ(scenario, nullptr) << "the start did not complete; its steps:" << start_trace();
        EXPECT_EQ(canvas_list.first, nullptr);
    }
    // Runs the program started with the file; the steps run on its canvas
    // and the canvas's first view.
    void run_on_file(std::wstring file, const std::function<void(Canvas* c, ViewRecord* v)>& steps)
    {
        run(
            [&] {
                Canvas* c = app_current_canvas;
                ASSERT_NE(c, nullptr);
                ViewRecord* v = c->views.first;
                ASSERT_NE(v, nullptr);
                steps(c, v);
            },
            {std::move(file)});
    }
};

} // namespace
