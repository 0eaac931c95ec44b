// The scratch pad view on screen: its canvas follows the panel's width and
// the virtual screen's height, it shows a plain colour and takes no pointer
// input without a canvas, and a pen stroke on it paints the pad's layer and
// comes back to its window. A canvas view of another canvas runs beside it
// (the fixture's), as in the program.
#include <algorithm>

#include "document/display.h"
#include "document/session.h"
#include "foundation/wmx.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "view/spadview.h"
#include "view/tests/support/strokewin.h"
#include "view/tests/support/viewtest.h"
#include "view/viewcore.h"
#include "view/viewinput.h"
#include "view/viewsample.h"
#include "view/viewwin.h"

namespace {

constexpr i32 k_panel_w = 240, k_panel_h = 200;

// The panel as the scratch pad panel lays it out: the view fills its client.
LRESULT panel_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    if (m == WM_SIZE && spad_view && spad_view->window) MoveWindow(spad_view->window, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
    return win_default_proc(w, m, wp, lp);
}

HWND g_panel;

class ScratchPadView : public StrokeWindowFixture {
protected:
    void SetUp() override
    {
        StrokeWindowFixture::SetUp();
        if (HasFatalFailure()) return;
        g_panel = win_create(nullptr, panel_proc, nullptr, nullptr, WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST, 520, 60,
                             k_panel_w, k_panel_h, nullptr, 0, 0, L"Scratch Pad");
        ASSERT_NE(g_panel, nullptr);
        spad_view_shell = {};
        spad_view_shell.panel_width = [] {
            RECT rc;
            GetClientRect(g_panel, &rc);
            return (i32)rc.right;
        };
        ASSERT_EQ(spad_view_create(g_panel), 0);
        ASSERT_NE(spad_view, nullptr);
        pad = new StrokeCanvas(64, 64);
        ASSERT_NE(pad->c, nullptr);
        pad->c->scratch_pad = 1;
        canvas_set_background(pad->c, 1); // opaque white
        viewtest_pump(50);
    }
    void TearDown() override
    {
        if (GetCapture()) ReleaseCapture();
        if (current_drag_session) session_drag_end(&current_drag_session);
        wait_pad(0);
        if (g_panel) DestroyWindow(g_panel);
        g_panel = nullptr;
        viewtest_pump(20);
        EXPECT_EQ(spad_view, nullptr);
        if (pad) {
            EXPECT_EQ(pad->c->active_view, nullptr);
        }
        spad_view_shell = {};
        delete pad;
        pad = nullptr;
        StrokeWindowFixture::TearDown();
    }
    HWND pad_window() const { return spad_view->window; }
    std::vector<u32> pad_pixels() const
    {
        RECT rc;
        GetClientRect(pad_window(), &rc);
        return viewtest_read_client(pad_window(), rc.right, rc.bottom);
    }
    // Every tile rendered again and the whole client repainted: what the
    // window must show when every piecewise paint was right.
    std::vector<u32> pixels_rendered_anew() const
    {
        view_render_lock();
        view_render_all(spad_view->render);
        view_render_unlock();
        RedrawWindow(pad_window(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        viewtest_pump(30);
        return pad_pixels();
    }
    // Every session of the pad finished and the pad holds `steps` steps.
    bool wait_pad(u32 steps)
    {
        const DWORD until = GetTickCount() + 10000;
        do {
            session_drain_replies();
            viewtest_pump(10);
            if (session_idle() && !current_drag_session && (!pad || pad->steps() >= steps)) {
                session_drain_replies();
                return true;
            }
        } while ((i32)(until - GetTickCount()) > 0);
        return false;
    }
    void pad_pen(double x, double y, u8 buttons, double pressure) { pen_to(pad_window(), x, y, buttons, pressure); }
    StrokeCanvas* pad = nullptr;
};

u32 plain_colour(HWND window)
{
    const UiContext* c = win_ui_context(window);
    if (!c) c = ui_default_context();
    return (c ? c->background_colour : 0x808080u) & 0xFFFFFF;
}

// The canvas as wide as the panel and as high as the virtual screen, shown
// from its top-left corner at 100 %; a resize of the panel resizes it, and
// the view then shows the canvas's white (not the surround) to its right edge.
TEST_F(ScratchPadView, CanvasFollowsThePanelWidthAndTheVirtualScreenHeight)
{
    spad_view_set_canvas(pad->c);
    viewtest_pump(50);
    const i32 screen_h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    EXPECT_EQ(pad->c->width, k_panel_w);
    EXPECT_EQ(pad->c->height, screen_h);
    EXPECT_EQ(pad->c->active_view, spad_view);
    EXPECT_EQ(pad->c->views.first, spad_view);
    EXPECT_EQ(spad_view->transform.zoom, 0x10000u);
    const double corner[2] = {0, 0};
    double at[2];
    view_xform_point(&spad_view->transform, corner, at);
    EXPECT_EQ(at[0] - spad_view->transform.visible.left, 0.0);
    EXPECT_EQ(at[1] - spad_view->transform.visible.top, 0.0);

    for (const i32 w : {320, 180}) {
        SCOPED_TRACE(w);
        SetWindowPos(g_panel, nullptr, 0, 0, w, k_panel_h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        ASSERT_TRUE(wait_pad(0));
        viewtest_pump(50);
        EXPECT_EQ(pad->c->width, w);
        EXPECT_EQ(pad->c->height, screen_h);
        EXPECT_EQ(spad_view->transform.canvas_width, w);
        const std::vector<u32> px = pad_pixels();
        ASSERT_EQ(px.size(), (size_t)w * k_panel_h);
        for (const i32 y : {0, k_panel_h / 2, k_panel_h - 1}) {
            EXPECT_EQ(px[(size_t)y * w] & 0xFFFFFF, 0xFFFFFFu) << "left, row " << y;
            EXPECT_EQ(px[(size_t)y * w + w - 1] & 0xFFFFFF, 0xFFFFFFu) << "right edge, row " << y;
        }
    }
}

// No canvas: the plain colour, and neither the mouse nor the pen starts
// anything (no capture, no session, no press remembered).
TEST_F(ScratchPadView, WithoutACanvasPaintsPlainAndIgnoresThePointer)
{
    RedrawWindow(pad_window(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    viewtest_pump(30);
    const std::vector<u32> before = pad_pixels();
    const u32 plain = plain_colour(pad_window());
    EXPECT_TRUE(std::all_of(before.begin(), before.end(), [&](u32 p) { return (p & 0xFFFFFF) == plain; }));

    POINT p = {60, 60};
    ClientToScreen(pad_window(), &p);
    ASSERT_TRUE(viewtest_xdo(80, "mousemove %ld %ld mousedown 1 mousemove %ld %ld", p.x, p.y, p.x + 40, p.y + 20));
    EXPECT_EQ(spad_view->pressed_button, 0u);
    EXPECT_EQ(spad_view->behaviour_kind, 0u);
    EXPECT_EQ(current_drag_session, nullptr);
    ASSERT_TRUE(viewtest_xdo(80, "mouseup 1"));
    pad_pen(60, 60, 1, 0.6);
    pad_pen(90, 70, 1, 0.6);
    pad_pen(90, 70, 0, 0);
    EXPECT_EQ(spad_view->pressed_button, 0u);
    EXPECT_EQ(current_drag_session, nullptr);
    EXPECT_EQ(pad->steps(), 0u);
    EXPECT_EQ(pad_pixels(), before);
}

// A pen stroke paints the pad's layer (one history step) and its window; the
// window then equals a full render of the pad, and the canvas view of the
// other canvas is left alone.
TEST_F(ScratchPadView, PenStrokePaintsItsCanvasAndItsView)
{
    spad_view_set_canvas(pad->c);
    viewtest_pump(50);
    const u64 blank_pad = layer_digest(pad->layer);
    const u64 blank_main = layer_digest(sc->layer);
    const std::vector<u32> before = pad_pixels();
    pad_pen(40, 50, 0, 0);
    pad_pen(40, 50, 1, 0.8);
    for (i32 i = 1; i <= 10; i++) pad_pen(40 + i * 12, 50 + i * 4, 1, 0.8);
    pad_pen(160, 90, 0, 0);
    ASSERT_TRUE(wait_pad(1));
    viewtest_pump(50);
    EXPECT_EQ(pad->steps(), 1u);
    EXPECT_NE(layer_digest(pad->layer), blank_pad);
    EXPECT_EQ(layer_digest(sc->layer), blank_main);
    const std::vector<u32> after = pad_pixels();
    RECT rc;
    GetClientRect(pad_window(), &rc);
    // The stroke's middle is painted (darker than the white pad) in the window.
    const u32 mid = after[(size_t)70 * rc.right + 100] & 0xFFFFFF;
    EXPECT_NE(mid, 0xFFFFFFu);
    EXPECT_NE(after, before);
    // What was painted piecewise is what a whole render gives.
    EXPECT_EQ(pixels_rendered_anew(), after);
}

// Showing none detaches the view from the pad (its list and active view),
// after which the view is plain again; a canvas that has an active view of
// its own keeps it.
TEST_F(ScratchPadView, DetachAndAnActiveViewOfTheCanvas)
{
    spad_view_set_canvas(pad->c);
    viewtest_pump(30);
    ASSERT_EQ(pad->c->active_view, spad_view);
    spad_view_set_canvas(nullptr);
    viewtest_pump(30);
    EXPECT_EQ(pad->c->active_view, nullptr);
    EXPECT_EQ(pad->c->active_render, nullptr);
    EXPECT_EQ(pad->c->views.first, nullptr);
    EXPECT_EQ(spad_view->canvas, nullptr);
    const std::vector<u32> px = pad_pixels();
    const u32 plain = plain_colour(pad_window());
    EXPECT_TRUE(std::all_of(px.begin(), px.end(), [&](u32 p) { return (p & 0xFFFFFF) == plain; }));

    // The fixture's canvas already has its view.
    spad_view_set_canvas(sc->c);
    viewtest_pump(30);
    EXPECT_EQ(sc->c->active_view, view);
    EXPECT_EQ(sc->c->views.first, view);
    EXPECT_EQ(sc->c->views.last, view);
    spad_view_set_canvas(nullptr);
    EXPECT_EQ(sc->c->active_view, view);
    EXPECT_EQ(sc->c->views.first, view);
}

// The buttons follow the pad's undo and redo state; a modal operation
// disables all three.
TEST_F(ScratchPadView, ButtonsFollowTheUndoStateAndModalOperations)
{
    static bool seen[3];
    static int calls;
    static bool modal;
    calls = 0;
    modal = false;
    spad_view_shell.buttons = [](bool u, bool r, bool t) {
        seen[0] = u, seen[1] = r, seen[2] = t;
        calls++;
    };
    spad_view_shell.modal_running = [] { return modal; };
    spad_buttons_refresh();
    EXPECT_EQ(calls, 0) << "no canvas shown";
    spad_view_set_canvas(pad->c);
    pad->c->save_state = CANVAS_SAVE_CAN_UNDO;
    spad_ui_changed();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(seen[0] && !seen[1] && seen[2]);
    pad->c->save_state = CANVAS_SAVE_CAN_REDO;
    spad_ui_changed();
    EXPECT_TRUE(!seen[0] && seen[1] && seen[2]);
    modal = true;
    spad_ui_changed();
    EXPECT_TRUE(!seen[0] && !seen[1] && !seen[2]);
    pad->c->save_state = 0;
}

// The session thread busy when a stroke ends: it takes the end of the drag
// together with the buttons' refresh queued after it. The buttons still show
// the state after the stroke's history step (the first step: undo on), not
// the state before it.
HANDLE g_gate;
volatile LONG g_gate_entered;

void gate_worker(Session*)
{
    InterlockedExchange(&g_gate_entered, 1);
    WaitForSingleObject(g_gate, 10000);
}

TEST_F(ScratchPadView, ButtonsShowTheStrokeEndedWhileTheSessionThreadWasBusy)
{
    static int calls;
    static bool undo;
    calls = 0;
    undo = false;
    spad_view_shell.buttons = [](bool u, bool, bool) {
        undo = u;
        calls++;
    };
    spad_view_set_canvas(pad->c);
    viewtest_pump(30);
    ASSERT_EQ(pad->c->save_state & CANVAS_SAVE_CAN_UNDO, 0u);
    pad_pen(30, 40, 0, 0);
    pad_pen(30, 40, 1, 0.8);
    for (i32 i = 1; i <= 5; i++) pad_pen(30 + i * 10, 40 + i * 5, 1, 0.8);
    ASSERT_TRUE(spad_view->dragging);
    g_gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(g_gate, nullptr);
    g_gate_entered = 0;
    ASSERT_EQ(session_queue_async(gate_worker, nullptr, nullptr, 0x7E57, &g_gate, nullptr, 0), 0);
    for (const DWORD until = GetTickCount() + 5000; !g_gate_entered && (i32)(until - GetTickCount()) > 0;)
        viewtest_pump(5);
    const bool entered = g_gate_entered != 0;
    // The pen leaves the pad while the session thread waits at the gate.
    if (entered) viewtest_pen(pad_window(), 80, 65, 0, 0);
    SetEvent(g_gate);
    ASSERT_TRUE(entered) << "the session thread never took the gate";
    ASSERT_TRUE(wait_pad(1));
    viewtest_pump(30);
    CloseHandle(g_gate);
    g_gate = nullptr;
    EXPECT_FALSE(spad_view->dragging);
    EXPECT_EQ(pad->steps(), 1u);
    EXPECT_NE(pad->c->save_state & CANVAS_SAVE_CAN_UNDO, 0u);
    EXPECT_GT(calls, 0) << "the end of the drag refreshed no button";
    EXPECT_TRUE(undo) << "the undo button shows the pad as before the stroke";
}

} // namespace

namespace {

// The panel resized while a stroke runs on the pad: the canvas takes the new
// width once the stroke's step is done (the layout is queued behind it),
// the stroke is kept whole, and what the window shows is a full render of
// the resized pad. Wider and narrower, each with its own stroke.
TEST_F(ScratchPadView, PanelResizedDuringAStrokeResizesAfterIt)
{
    spad_view_set_canvas(pad->c);
    viewtest_pump(50);
    const i32 screen_h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    u32 steps = 0;
    for (const i32 w : {340, 150}) {
        SCOPED_TRACE(w);
        const u64 before = layer_digest(pad->layer);
        pad_pen(20, 40, 0, 0);
        pad_pen(20, 40, 1, 0.8);
        for (i32 i = 1; i <= 4; i++) pad_pen(20 + i * 10, 40 + i * 5, 1, 0.8);
        SetWindowPos(g_panel, nullptr, 0, 0, w, k_panel_h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        for (i32 i = 5; i <= 10; i++) pad_pen(20 + i * 10, 40 + i * 5, 1, 0.8);
        pad_pen(120, 90, 0, 0);
        ASSERT_TRUE(wait_pad(++steps));
        viewtest_pump(50);
        EXPECT_EQ(pad->steps(), steps);
        EXPECT_EQ(pad->c->width, w);
        EXPECT_EQ(pad->c->height, screen_h);
        EXPECT_EQ(spad_view->transform.canvas_width, w);
        EXPECT_NE(layer_digest(pad->layer), before);
        const std::vector<u32> shown = pad_pixels();
        ASSERT_EQ(shown.size(), (size_t)w * k_panel_h);
        EXPECT_EQ(shown[(size_t)(k_panel_h - 1) * w + w - 1] & 0xFFFFFF, 0xFFFFFFu) << "the pad reaches the right edge";
        EXPECT_NE(shown[(size_t)65 * w + 70] & 0xFFFFFF, 0xFFFFFFu) << "the stroke is on screen";
        EXPECT_EQ(pixels_rendered_anew(), shown);
    }
}

// Detached in the middle of a stroke: the stroke ends (its step is kept,
// nothing stays captured or dragging) and later pen input is ignored.
TEST_F(ScratchPadView, DetachedDuringAStrokeEndsTheStroke)
{
    spad_view_set_canvas(pad->c);
    viewtest_pump(50);
    pad_pen(30, 30, 0, 0);
    pad_pen(30, 30, 1, 0.8);
    for (i32 i = 1; i <= 5; i++) pad_pen(30 + i * 10, 30 + i * 6, 1, 0.8);
    ASSERT_TRUE(spad_view->dragging);
    spad_view_set_canvas(nullptr);
    EXPECT_FALSE(spad_view->dragging);
    EXPECT_EQ(spad_view->behaviour_kind, 0u);
    EXPECT_TRUE(wait_pad(0));
    EXPECT_EQ(current_drag_session, nullptr);
    EXPECT_EQ(GetCapture(), nullptr);
    const u64 after = layer_digest(pad->layer);
    const u32 steps = pad->steps();
    pad_pen(90, 60, 1, 0.8);
    pad_pen(120, 80, 1, 0.8);
    pad_pen(120, 80, 0, 0);
    EXPECT_TRUE(wait_pad(0));
    EXPECT_EQ(pad->steps(), steps);
    EXPECT_EQ(layer_digest(pad->layer), after);
    EXPECT_EQ(current_drag_session, nullptr);
    // Shown again, the pad takes a new stroke.
    spad_view_set_canvas(pad->c);
    viewtest_pump(30);
    pad_pen(40, 100, 0, 0);
    pad_pen(40, 100, 1, 0.8);
    pad_pen(100, 110, 1, 0.8);
    pad_pen(100, 110, 0, 0);
    ASSERT_TRUE(wait_pad(steps + 1));
    EXPECT_NE(layer_digest(pad->layer), after);
}

// The panel hidden, shown, and sized to nothing or to far more than a
// screen: a size the canvas cannot take leaves its last one, the view keeps
// working, and back at a normal size the pad follows again and shows white.
TEST_F(ScratchPadView, PanelHiddenEmptyAndHuge)
{
    spad_view_set_canvas(pad->c);
    viewtest_pump(30);
    const i32 screen_h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    ShowWindow(g_panel, SW_HIDE);
    viewtest_pump(20);
    ShowWindow(g_panel, SW_SHOWNA);
    viewtest_pump(20);
    EXPECT_EQ(pad->c->width, k_panel_w);
    struct Size {
        i32 w, h;
    };
    for (const Size s : {Size{0, 0}, Size{0, k_panel_h}, Size{1, 1}, Size{40000, k_panel_h}, Size{k_panel_w, 0}}) {
        SCOPED_TRACE(testing::Message() << s.w << " x " << s.h);
        SetWindowPos(g_panel, nullptr, 0, 0, s.w, s.h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        ASSERT_TRUE(wait_pad(0));
        viewtest_pump(20);
        RECT rc;
        GetClientRect(g_panel, &rc);
        EXPECT_GT(pad->c->width, 0);
        EXPECT_EQ(pad->c->height, screen_h);
        if (rc.right > 0) {
            EXPECT_EQ(pad->c->width, rc.right);
        }
        EXPECT_EQ(spad_view->transform.canvas_width, pad->c->width);
        pad_pen(10, 10, 1, 0.5);
        pad_pen(10, 10, 0, 0);
        ASSERT_TRUE(wait_pad(0));
    }
    SetWindowPos(g_panel, nullptr, 0, 0, k_panel_w, k_panel_h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_TRUE(wait_pad(0));
    viewtest_pump(50);
    EXPECT_EQ(pad->c->width, k_panel_w);
    RedrawWindow(pad_window(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    viewtest_pump(30);
    const std::vector<u32> px = pad_pixels();
    ASSERT_EQ(px.size(), (size_t)k_panel_w * k_panel_h);
    EXPECT_EQ(px[(size_t)(k_panel_h - 1) * k_panel_w + k_panel_w - 1] & 0xFFFFFF, 0xFFFFFFu);
}

// A session that blocks the views for a while: resizes meanwhile are laid
// out behind it and the last one wins; a detach and a destroy of the view
// with a layout still queued leave nothing behind.
void sleeper(Session*) { Sleep(300); }

TEST_F(ScratchPadView, ResizesBehindABlockingSession)
{
    spad_view_set_canvas(pad->c);
    viewtest_pump(30);
    ASSERT_EQ(session_queue_sync(sleeper, nullptr, nullptr, 0, nullptr, nullptr, 0), 0);
    Sleep(20);
    for (const i32 w : {300, 260, 210}) {
        SetWindowPos(g_panel, nullptr, 0, 0, w, k_panel_h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        viewtest_pump(5);
    }
    ASSERT_TRUE(wait_pad(0));
    viewtest_pump(50);
    EXPECT_EQ(pad->c->width, 210);
    EXPECT_EQ(spad_view->transform.canvas_width, 210);
    const std::vector<u32> shown = pad_pixels();
    ASSERT_EQ(shown.size(), (size_t)210 * k_panel_h);
    EXPECT_EQ(shown[(size_t)(k_panel_h - 1) * 210 + 209] & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(pixels_rendered_anew(), shown);

    // Detached with a layout queued (which of the two runs first is the
    // session thread's choice): the pad ends detached.
    ASSERT_EQ(session_queue_sync(sleeper, nullptr, nullptr, 0, nullptr, nullptr, 0), 0);
    Sleep(20);
    SetWindowPos(g_panel, nullptr, 0, 0, 280, k_panel_h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    spad_view_set_canvas(nullptr);
    ASSERT_TRUE(wait_pad(0));
    EXPECT_EQ(spad_view->canvas, nullptr);
    EXPECT_EQ(pad->c->active_view, nullptr);
    EXPECT_EQ(pad->c->views.first, nullptr);

    // Destroyed with a layout queued.
    spad_view_set_canvas(pad->c);
    viewtest_pump(30);
    EXPECT_EQ(pad->c->width, 280);
    const i32 records = view_record_count();
    ASSERT_EQ(session_queue_sync(sleeper, nullptr, nullptr, 0, nullptr, nullptr, 0), 0);
    Sleep(20);
    SetWindowPos(g_panel, nullptr, 0, 0, 320, k_panel_h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    DestroyWindow(g_panel);
    g_panel = nullptr;
    ASSERT_TRUE(wait_pad(0));
    EXPECT_EQ(spad_view, nullptr);
    EXPECT_EQ(pad->c->active_view, nullptr);
    EXPECT_EQ(pad->c->views.first, nullptr);
    EXPECT_EQ(view_record_count(), records - 1) << "the pad view's record went";
}

} // namespace
