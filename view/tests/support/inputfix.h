// A real view window with a current tool, a behaviour table whose slots log
// what runs, and the shell hooks of the view input: for the input tests.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/layer.h"
#include "document/session.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "pixel/tilepool.h"
#include "toolkit/gdi.h"
#include "toolkit/tabsmooth.h"
#include "toolkit/ui.h"
#include "toolkit/wininfo.h"
#include "view/tests/support/timerticks.h"
#include "view/tests/support/viewtest.h"
#include "view/viewcore.h"
#include "view/viewinput.h"
#include "view/viewwin.h"

namespace {

struct InputLog {
    std::vector<std::string> lines;
    std::vector<PenSample> steps; // the canvas sample at each step
    std::vector<ToolPointerState> posts;
    std::vector<bool> post_sync;
    std::vector<std::wstring> notices;
    u32 modifiers = 0;
    bool grace = false;
    ToolRecord tool = {};
    ToolRecord* current = nullptr;
    u32 begin_state = 5; // the drag state a begin slot sets
} g_in;

inline void in_line(const std::string& s) { g_in.lines.push_back(s); }

ToolBehaviour g_in_table[BEHAVIOUR_COUNT];

void in_begin(ViewRecord* v, const ToolBehaviour* r)
{
    in_line("begin " + std::to_string(r->kind) + (GetCapture() == v->window ? " captured" : " uncaptured"));
    v->drag_state = g_in.begin_state;
}
void in_step(ViewRecord* v)
{
    g_in.steps.push_back(v->sample_canvas);
    in_line("step");
}
void in_end(ViewRecord* v) { in_line("end"); }

// Kinds with logging slots: brushes, the marquee, the move, the dropper.
inline void in_table_install()
{
    for (u32 k = 0; k < BEHAVIOUR_COUNT; k++) g_in_table[k] = behaviour_records[k];
    for (u32 k : {BK_STROKE_BRUSH, BK_STROKE_ERASER, BK_MARQUEE, BK_MOVE_LAYER, BK_DROPPER, BK_BRUSH_SIZE}) {
        g_in_table[k].begin = in_begin;
        g_in_table[k].step = in_step;
        g_in_table[k].end = in_end;
    }
    behaviour_table = g_in_table;
}

inline void in_pump(int ms) { viewtest_pump(ms); }

// Pumps in small steps until done() holds or ms milliseconds passed; what
// done() says at the end. Timer ticks come late on a loaded machine: an
// effect of ticks is waited for with a generous deadline, not a fixed pause.
template <typename Done> bool in_pump_until(Done done, int ms)
{
    const DWORD start = GetTickCount();
    while (!done() && (int)(GetTickCount() - start) < ms) in_pump(5);
    return done();
}

#define in_xdo(...) viewtest_xdo(120, __VA_ARGS__)

class ViewInputFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        viewtest_modules_start();
        if (HasFatalFailure()) return;
        g_in = InputLog{};
        view_shell = {};
        view_shell.sessions_flush = [] { return 0; };
        view_shell.ask = [](const wchar_t*, const wchar_t*) { return IDNO; };
        view_input_shell = {};
        view_input_shell.notice = [](ViewRecord*, const wchar_t*, const wchar_t* text) { g_in.notices.push_back(text); };
        view_input_shell.block_keys = [](u32 v) { in_line("keys " + std::to_string(v)); };
        behaviour_shell = {};
        behaviour_shell.current_tool = [] { return g_in.current; };
        behaviour_shell.modifiers_latched = [] { return g_in.modifiers; };
        behaviour_shell.modifiers_now = [] { return g_in.modifiers; };
        behaviour_shell.grace = [] { return g_in.grace; };
        view_hover_post_probe = [](ViewRecord*, const ToolPointerState* s, bool sync) {
            g_in.posts.push_back(*s);
            g_in.post_sync.push_back(sync);
        };
        in_table_install();
        view_hover_level = view_drag_level = 1;
        use_tool(16); // the brush
        CanvasCreateParams p = {};
        p.format.width = 400;
        p.format.height = 300;
        p.format.resolution = 1857713;
        canvas = canvas_create(&p, CANVAS_CREATE_UNLISTED);
        ASSERT_NE(canvas, nullptr);
        wcscpy(canvas->file_name, L"input.nev2");
        // A plain raster layer as the current one (only its type and
        // visibility are read here).
        layer = {};
        layer.type = LAYER_TYPE_NORM;
        layer.visible = 1;
        saved_layer = canvas->current_layer;
        canvas->current_layer = &layer;
        view = view_create(canvas, 1);
        ASSERT_NE(view, nullptr);
        SetWindowPos(view->window, HWND_TOPMOST, 60, 60, 0, 0, SWP_NOSIZE);
        in_pump(50);
        ASSERT_EQ(view_active, view);
    }
    void TearDown() override
    {
        if (GetCapture()) ReleaseCapture();
        if (canvas) {
            canvas->current_layer = saved_layer;
            views_destroy_for_canvas(canvas);
        }
        in_pump(20);
        view_hover_post_probe = nullptr;
        behaviour_table = behaviour_records;
        behaviour_shell = {};
        view_input_shell = {};
        view_shell = {};
        stroke_constraint = {};
        viewtest_modules_stop();
    }
    void use_tool(u32 type)
    {
        g_in.tool = {};
        g_in.tool.tool_type = type;
        g_in.tool.tool_class = type >= 11 && type <= 28 ? TOOL_CLASS_BRUSH : type == 5 ? 12u : 0u;
        // The kind maps of the types used here (the tool system installs
        // them; these tests sit below it).
        static const u8 brush_left[8] = {50, 50, 26, 30, 10, 0, 47, 0}, brush_right[8] = {10};
        static const u8 marquee_left[8] = {12, 13, 26, 30, 14, 15, 27, 0}, marquee_right[8] = {10};
        static const u8 move_left[8] = {25, 0, 26, 30, 0, 0, 27, 0};
        static const u8 path_left[8] = {63, 0, 0, 30, 0, 0, 27, 0}, path_right[8] = {76};
        switch (type) {
        case 1: g_in.tool.left_map = marquee_left, g_in.tool.right_map = marquee_right; break;
        case 6: g_in.tool.left_map = move_left, g_in.tool.right_map = marquee_right; break;
        case 32:
            g_in.tool.left_map = path_left, g_in.tool.right_map = path_right;
            g_in.tool.companion_kind = 63;
            break;
        default: g_in.tool.left_map = brush_left, g_in.tool.right_map = brush_right; break;
        }
        g_in.current = &g_in.tool;
    }
    POINT screen(i32 x, i32 y) const
    {
        POINT p{x, y};
        ClientToScreen(view->window, &p);
        return p;
    }
    Canvas* canvas = nullptr;
    ViewRecord* view = nullptr;
    Layer layer = {};
    Layer* saved_layer = nullptr;
};

} // namespace
