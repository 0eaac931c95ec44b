#include "view/tests/support/strokewin.h"

#include <cstring>

#include "brush/engine.h"
#include "document/display.h"
#include "document/session.h"
#include "document/tilework.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/wmx.h"
#include "history/history.h"
#include "history/history_api.h"
#include "pixel/tilepool.h"
#include "toolkit/gdi.h"
#include "toolkit/ui.h"
#include "view/tests/support/viewtest.h"
#include "view/viewcore.h"
#include "view/viewinput.h"
#include "view/viewsample.h"
#include "view/viewseams.h"
#include "view/viewwin.h"

std::vector<StrokeItemSeen> g_stroke_items;

namespace {

StrokeWindowFixture* g_fixture;

void wait_step_done(Session* s)
{
    const DWORD until = GetTickCount() + 3000;
    while ((__atomic_load_n(&s->input_items.first, __ATOMIC_ACQUIRE) ||
            __atomic_load_n(&s->work_items.first, __ATOMIC_ACQUIRE)) &&
           (i32)(until - GetTickCount()) > 0) {
        // A step may wait for a reply of this thread.
        session_drain_replies();
        Sleep(1);
    }
}

// The kind maps of a painting tool (the tool system installs them; these
// tests sit below it): the left button paints, Ctrl+Alt sizes the brush.
const u8 k_brush_left[8] = {50, 50, 26, 30, 10, 0, 47, 0};
const u8 k_brush_right[8] = {10};

} // namespace

void StrokeWindowFixture::SetUp()
{
    g_fixture = this;
    viewtest_modules_start(workers);
    if (HasFatalFailure()) return;
    ASSERT_EQ(history_tables_init(), 0);
    ASSERT_EQ(tilework_create((i32)job_worker_count()), 0);
    history_install_canvas_hooks();
    ASSERT_EQ(brush_engine_init(), 0);
    ASSERT_EQ(session_system_start(), 0);
    session_set_main_window(nullptr);
    g_stroke_items.clear();
    stroke_item_probe = [](const StrokeInputItem* it, u32 how, bool first) {
        g_stroke_items.push_back({it->sample, how, first, it->provisional});
        // Each push waits for the step before it: every item is then a step
        // of its own, as the headless run repeats it (the engine's pixels
        // depend on how samples are grouped into steps).
        if (how == STROKE_PROBE_PUSH && current_drag_session) wait_step_done(current_drag_session);
    };
    view_shell = {};
    view_shell.sessions_flush = [] { return 0; };
    view_shell.ask = [](const wchar_t*, const wchar_t*) { return IDNO; };
    // The canvas belongs to the test, not to its last view.
    view_shell.destroy_canvas = [](Canvas*) {};
    view_input_shell = {};
    stroke_shell = {};
    behaviour_shell = {};
    behaviour_shell.current_tool = [] { return &g_fixture->tool; };
    behaviour_shell.modifiers_latched = [] { return g_fixture->modifiers; };
    behaviour_shell.modifiers_now = [] { return g_fixture->modifiers; };
    view_hover_level = view_drag_level = 1;
    tool = stroke_tool(KIND_BRUSH, 600);
    tool.left_map = k_brush_left;
    tool.right_map = k_brush_right;
    // The real pointer is put off the view through Wine, wherever an earlier
    // test left it. An xdotool move onto no Wine window leaves Wine's own
    // pointer position where it last saw the pointer, possibly over this
    // view: releasing the pen's capture then sends the view a mouse move
    // there, and about 100 ms later the hover poll reads the real position
    // and sends a leave, so the brush circle comes and goes while the test
    // compares the window with a full render.
    SetCursorPos(0, 0);
    sc = new StrokeCanvas(400, 300);
    ASSERT_NE(sc->c, nullptr);
    view = view_create(sc->c, 1);
    ASSERT_NE(view, nullptr);
    SetWindowPos(view->window, HWND_TOPMOST, 60, 60, 0, 0, SWP_NOSIZE);
    viewtest_pump(80);
    ASSERT_EQ(view_active, view);
    view->pointer_inside = 1;
    // Without overlays the view posts no hover sessions: the stroke's steps
    // never give way to them halfway, which would regroup the samples.
    view_set_overlays_shown(view->render, 0);
    RECT rc;
    GetClientRect(view->window, &rc);
    cw = rc.right, ch = rc.bottom;
}

void StrokeWindowFixture::TearDown()
{
    if (GetCapture()) ReleaseCapture();
    if (current_drag_session) session_drag_end(&current_drag_session);
    wait_strokes(0);
    if (sc && sc->c) views_destroy_for_canvas(sc->c);
    viewtest_pump(20);
    session_system_shutdown();
    session_system_stop();
    delete sc;
    sc = nullptr;
    stroke_item_probe = nullptr;
    stroke_queue_clear();
    stroke_constraint = {};
    stroke_shell = {};
    behaviour_shell = {};
    view_input_shell = {};
    view_shell = {};
    brush_engine_term();
    tilework_destroy();
    history_tables_term();
    viewtest_modules_stop();
    g_fixture = nullptr;
}

void StrokeWindowFixture::pen(double x, double y, u8 buttons, double pressure)
{
    pen_to(view->window, x, y, buttons, pressure);
}

void StrokeWindowFixture::pen_to(HWND window, double x, double y, u8 buttons, double pressure)
{
    viewtest_pen(window, x, y, buttons, pressure);
    if (current_drag_session) wait_step_done(current_drag_session);
}

bool StrokeWindowFixture::wait_strokes(u32 steps)
{
    const DWORD until = GetTickCount() + 10000;
    do {
        session_drain_replies();
        viewtest_pump(10);
        if (session_idle() && !current_drag_session && (!sc || !sc->c || sc->steps() >= steps)) {
            session_drain_replies();
            return true;
        }
    } while ((i32)(until - GetTickCount()) > 0);
    return false;
}

void StrokeWindowFixture::set_zoom(u32 zoom) { set_view(zoom, sc->c->width / 2.0, sc->c->height / 2.0); }

void StrokeWindowFixture::set_view(u32 zoom, double centre_x, double centre_y)
{
    view_render_lock();
    ViewTransform& t = view->transform;
    double centre[2] = {centre_x, centre_y};
    view_xform_set(&t, zoom, t.angle, t.mirror_x, t.mirror_y, centre);
    view_xform_set_client(&t, view->centre_x, view->centre_y, view->client_width, view->client_height, &t.visible);
    view_geometry_lock();
    view->pending_transform = t;
    view_geometry_unlock();
    view_render_set_geometry(view->render, 2, &t);
    view_compose_setup(view->render);
    view_take_view_area(view);
    canvas_render_view_area(sc->c);
    view_render_all(view->render);
    view_render_unlock();
    InvalidateRect(view->window, nullptr, FALSE);
    UpdateWindow(view->window);
    viewtest_pump(30);
}

std::vector<u32> StrokeWindowFixture::client_pixels() { return viewtest_read_client(view->window, cw, ch); }

std::vector<u32> StrokeWindowFixture::client_pixels_rendered_anew()
{
    view_render_lock();
    view_render_all(view->render);
    view_render_unlock();
    InvalidateRect(view->window, nullptr, FALSE);
    UpdateWindow(view->window);
    viewtest_pump(30);
    return client_pixels();
}

POINT StrokeWindowFixture::screen(i32 x, i32 y) const
{
    POINT p{x, y};
    ClientToScreen(view->window, &p);
    return p;
}

std::vector<PenSample> StrokeWindowFixture::pushed() const
{
    std::vector<PenSample> out;
    for (const StrokeItemSeen& s : g_stroke_items)
        if (s.how != STROKE_PROBE_REPLACE) out.push_back(s.sample);
    return out;
}

u64 StrokeWindowFixture::headless_digest(const std::vector<PenSample>& samples, double zoom) const
{
    if (samples.empty()) return 0;
    StrokeCanvas other(sc->c->width, sc->c->height);
    {
        StrokeDrive d(other.c, tool, samples[0]);
        d.stroke->view_zoom = zoom;
        d.step({});
        for (size_t i = 1; i < samples.size(); i++) d.step({samples[i]});
        d.end();
    }
    return layer_digest(other.layer);
}
