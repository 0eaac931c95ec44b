// The selection's outline as a user sees it in the program in this process:
// the Select All, Discard Selection and Undo keys typed on the real
// keyboard, the view read back from the screen.
#include "app/tests/program_run.h"
#include "app/tests/program_view.h"
#include "toolkit/tests/screen_shot.h"

#include "app/commands.h"
#include "app/mainwnd.h"
#include "app/modal.h"
#include "app/notice.h"
#include "app/selcmds.h"
#include "document/session.h"
#include "history/history.h"
#include "tools/toolcurrent.h"
#include "ui/canvasdialogs.h"
#include "ui/cvwin.h"
#include "toolkit/tests/xdo.h"
#include "view/viewrecord.h"
#include "view/viewrender.h"
#include "view/viewwin.h"
#include "view/viewxform.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

int answer_new_canvas(HWND, CanvasCreateParams* s)
{
    s->format.width = 160;
    s->format.height = 120;
    return 1;
}

// The view's client area as the screen shows it, once its work is done.
ScreenShot screen_of(HWND window)
{
    session_flush();
    program_pump(50);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    RECT rc;
    GetClientRect(window, &rc);
    MapWindowPoints(window, nullptr, (POINT*)&rc, 2);
    return screen_shot(rc);
}

// Where the view shows a canvas point, in client pixels.
POINT client_point(ViewRecord* v, double x, double y)
{
    const double cp[2] = {x, y};
    double out[2];
    view_xform_point(&v->transform, cp, out);
    return {(LONG)std::floor(out[0] - v->transform.visible.left), (LONG)std::floor(out[1] - v->transform.visible.top)};
}

u32 luma(u32 c) { return (((c >> 16) & 255) * 3 + ((c >> 8) & 255) * 6 + (c & 255)) / 10; }

// The canvas's edge as the view shows it: for points along the four sides,
// whether a pixel within two of the edge differs in brightness by more than
// a quarter from the same pixel of the reference.
struct EdgeCount {
    i32 points = 0, marked = 0;
    i32 side_points[4] = {}, side_marked[4] = {}; // top, bottom, left, right
};
EdgeCount edge_marks(ViewRecord* v, const ScreenShot& now, const ScreenShot& ref)
{
    EdgeCount out;
    const Canvas* c = v->canvas;
    auto probe = [&](double x, double y, int side) {
        const POINT p = client_point(v, x, y);
        bool marked = false;
        for (i32 dy = -2; dy <= 2; dy++)
            for (i32 dx = -2; dx <= 2; dx++) {
                const i32 px = p.x + dx, py = p.y + dy;
                if (px < 0 || py < 0 || px >= now.width || py >= now.height) continue;
                const i32 d = (i32)luma(now.at(px, py)) - (i32)luma(ref.at(px, py));
                marked |= d > 64 || d < -64;
            }
        out.points++;
        out.marked += marked;
        out.side_points[side]++;
        out.side_marked[side] += marked;
    };
    for (i32 x = 4; x < c->width - 4; x += 3) {
        probe(x + 0.5, 0.5, 0);
        probe(x + 0.5, c->height - 0.5, 1);
    }
    for (i32 y = 4; y < c->height - 4; y += 3) {
        probe(0.5, y + 0.5, 2);
        probe(c->width - 0.5, y + 0.5, 3);
    }
    return out;
}

template <class P> bool pump_until(P done, DWORD ms = 10000)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > ms) return false;
        program_pump(20);
    }
    return true;
}

// A key typed on the keyboard into the program's focused window.
bool type_key(const char* key)
{
    char args[64];
    snprintf(args, sizeof args, "key %s", key);
    return xdo_run(args);
}

class SelectionOutline : public ProgramRun {
protected:
    void SetUp() override
    {
        ProgramRun::SetUp();
        if (HasFatalFailure()) return;
        canvas_dialogs.new_canvas = answer_new_canvas;
    }
    void TearDown() override
    {
        canvas_dialogs = {};
        ProgramRun::TearDown();
    }
    // A new canvas with its view taking the typed keys.
    static ViewRecord* new_canvas_view()
    {
        command_run(ui_text_id(L"File_New"));
        Canvas* c = app_current_canvas;
        ViewRecord* v = c ? c->views.first : nullptr;
        if (!v || !v->window) return nullptr;
        // A real click on the main window's caption makes it the X server's
        // focus window too, so that the typed keys come to the program.
        SetForegroundWindow(app_main_window);
        RECT frame;
        GetWindowRect(app_main_window, &frame);
        if (!xdo_pointer(POINT{(frame.left + frame.right) / 2, frame.top + 8}, "click 1")) return nullptr;
        program_pump(100);
        // The click's activation may come late on a loaded machine: waited
        // for before the view takes the focus.
        pump_until([] { return GetForegroundWindow() == app_main_window; }, 10000);
        SetFocus(v->window);
        program_pump(200);
        return v;
    }
    // The view made current as the Window menu makes it.
    static bool make_current(ViewRecord* v)
    {
        cvwin_make_current(v);
        return pump_until([&] { return view_active == v; });
    }
    // Waits until the outline covers most of the canvas's edge against the
    // picture without a selection.
    static EdgeCount wait_outline(ViewRecord* v, const ScreenShot& without)
    {
        EdgeCount shown;
        pump_until([&] {
            shown = edge_marks(v, screen_of(v->window), without);
            return shown.marked * 2 > shown.points;
        });
        return shown;
    }
    // Waits until two looks a moment apart differ along the edge.
    static bool wait_moving(ViewRecord* v)
    {
        const ScreenShot first = screen_of(v->window);
        return pump_until([&] { return edge_marks(v, screen_of(v->window), first).marked > 0; });
    }
    // Ctrl+A, then the outline along the canvas's edge against the picture
    // without a selection.
    static void select_all_shown(ViewRecord* v, const ScreenShot& without)
    {
        ASSERT_TRUE(type_key("ctrl+a"));
        ASSERT_TRUE(pump_until([&] { return v->canvas->selection_has_content != 0; })) << "Ctrl+A selected nothing";
        const EdgeCount shown = wait_outline(v, without);
        ASSERT_GT(shown.marked * 2, shown.points);
    }
    // Ctrl+H gives the view's picture without a selection back, keeping the
    // selection; a second Ctrl+H brings the moving outline back; neither is
    // a step.
    static void hide_and_show(ViewRecord* v, const ScreenShot& without)
    {
        Canvas* c = v->canvas;
        const u32 steps = (u32)c->history->sequence;
        ASSERT_TRUE(type_key("ctrl+h"));
        ASSERT_TRUE(pump_until([&] { return v->render->outline_shown == 0; })) << "Ctrl+H kept the outline";
        ScreenShot hidden;
        EXPECT_TRUE(pump_until([&] {
            hidden = screen_of(v->window);
            return hidden.pixels == without.pixels;
        })) << "the hidden selection still shows";
        EXPECT_EQ(edge_marks(v, hidden, without).marked, 0);
        EXPECT_EQ(c->selection_has_content, 1) << "hiding dropped the selection";

        ASSERT_TRUE(type_key("ctrl+h"));
        const EdgeCount again = wait_outline(v, without);
        EXPECT_GT(again.marked * 2, again.points) << "a second Ctrl+H brought no outline";
        EXPECT_TRUE(wait_moving(v)) << "the outline shown again does not move";
        EXPECT_EQ((u32)c->history->sequence, steps) << "showing or hiding the selection made a step";
    }
};

} // namespace

// Select All (Ctrl+A) shows the moving dashed outline along the canvas's
// edge in the view; it moves while the view is active. Discard Selection
// (Ctrl+D) gives the view's picture of before back, pixel for pixel, and
// Undo (Ctrl+Z) brings the outline back through the selection hook.
TEST_F(SelectionOutline, SelectAllShowsTheMovingOutlineAndDeselectRemovesIt)
{
    run([&] {
        ViewRecord* v = new_canvas_view();
        ASSERT_NE(v, nullptr);
        Canvas* c = v->canvas;
        const ScreenShot before = screen_of(v->window);
        ASSERT_GT(before.width, 0);
        // Nothing is marked without a selection (the probe sees no change
        // against itself).
        EXPECT_EQ(edge_marks(v, before, before).marked, 0);

        ASSERT_TRUE(type_key("ctrl+a"));
        ASSERT_TRUE(pump_until([&] { return c->selection_has_content != 0; })) << "Ctrl+A selected nothing";
        const EdgeCount shown = wait_outline(v, before);
        EXPECT_GT(shown.marked * 2, shown.points) << "the outline is not on the canvas's edge: " << shown.marked
                                                   << " of " << shown.points;
        EXPECT_EQ(v->render->outline_shown, 1);
        EXPECT_EQ(v->render->outline_animated, 1);
        EXPECT_TRUE(wait_moving(v)) << "the outline does not move";

        ASSERT_TRUE(type_key("ctrl+d"));
        ASSERT_TRUE(pump_until([&] { return c->selection_has_content == 0; })) << "Ctrl+D kept the selection";
        ScreenShot after;
        pump_until([&] {
            after = screen_of(v->window);
            return after.pixels == before.pixels;
        });
        EXPECT_EQ(edge_marks(v, after, before).marked, 0) << "the outline stayed after Discard Selection";
        i32 diff = 0, x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
        for (i32 y = 0; y < after.height; y++)
            for (i32 x = 0; x < after.width; x++)
                if (after.at(x, y) != before.at(x, y)) {
                    diff++;
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                }
        const POINT tl = client_point(v, 0, 0), br = client_point(v, c->width, c->height);
        EXPECT_EQ(diff, 0) << "the view differs from its picture without a selection: " << x0 << "," << y0 << " " << x1 << "," << y1 << " canvas " << tl.x << "," << tl.y << " " << br.x << "," << br.y << " e.g. " << std::hex << (x1 >= 0 ? after.at(x0, y0) : 0) << " was " << (x1 >= 0 ? before.at(x0, y0) : 0);
        EXPECT_EQ(v->render->outline_animated, 0);

        ASSERT_TRUE(type_key("ctrl+z"));
        ASSERT_TRUE(pump_until([&] { return c->selection_has_content != 0; })) << "Undo did not bring the selection back";
        const EdgeCount back = wait_outline(v, before);
        EXPECT_GT(back.marked * 2, back.points) << "Undo brought no outline: " << back.marked << " of " << back.points;
    });
}

// Show/Hide Selection (Ctrl+H) hides the selection's tint and outline (the
// view shows its picture without a selection again) and keeps the
// selection; a second Ctrl+H brings the moving outline back. Neither is a
// step.
TEST_F(SelectionOutline, ShowHideSelectionTogglesTheOutlineWithoutAStep)
{
    run([&] {
        ViewRecord* v = new_canvas_view();
        ASSERT_NE(v, nullptr);
        const ScreenShot before = screen_of(v->window);
        select_all_shown(v, before);
        if (HasFatalFailure()) return;
        hide_and_show(v, before);
    });
}

// The current tool turns the active view's outline off and on again, one
// request at a time and in bursts as rapid tool changes give them (the last
// wins); a second view of the canvas, which no tool addresses, keeps showing
// the outline as long as the canvas keeps the selection's bits.
TEST_F(SelectionOutline, TheToolsOutlineRequestsReachTheActiveViewLastOneWinning)
{
    run([&] {
        ViewRecord* v = new_canvas_view();
        ASSERT_NE(v, nullptr);
        Canvas* c = v->canvas;
        ViewRecord* other = view_create(c, 0);
        ASSERT_NE(other, nullptr);
        program_pump(200);
        SetFocus(v->window);
        program_pump(200);
        ASSERT_TRUE(type_key("ctrl+a"));
        ASSERT_TRUE(pump_until([&] { return c->selection_has_content != 0; })) << "Ctrl+A selected nothing";
        ASSERT_TRUE(pump_until([&] { return v->render->outline_shown == 1 && other->render->outline_shown == 1; }));
        for (u8 burst : {0, 1})
            for (u8 shown : {0, 1, 0, 1}) {
                SCOPED_TRACE(testing::Message() << "burst " << (int)burst << " shown " << (int)shown);
                if (burst)
                    for (int i = 0; i < 5; i++) selection_outline_sync(v, (u8)(i & 1));
                selection_outline_sync(v, shown);
                session_flush();
                program_pump(50);
                EXPECT_EQ(v->render->outline_shown, shown);
                EXPECT_EQ(other->render->outline_shown, c->selection_outline_display);
            }
        // The second view closes with its requests still queued: they go
        // with it, and the active view keeps what it was last asked.
        selection_outline_sync(other, 0);
        selection_outline_sync(other, 1);
        DestroyWindow(other->window);
        session_flush();
        program_pump(100);
        EXPECT_EQ(c->views.first, v);
        EXPECT_EQ(v->next, nullptr);
        EXPECT_EQ(v->render->outline_shown, 1);
    });
}

// A view that becomes current shows the outline as the current tool asks,
// not as the canvas last had it: with a tool that hides the outline, the
// second view, which showed the outline while another view was current,
// loses it once made current, and gets it back with a tool that shows it.
TEST_F(SelectionOutline, AViewMadeCurrentTakesTheCurrentToolsOutline)
{
    run([&] {
        ViewRecord* v = new_canvas_view();
        ASSERT_NE(v, nullptr);
        Canvas* c = v->canvas;
        ToolRecord* tool = tool_current();
        ASSERT_NE(tool, nullptr);
        const u8 display = tool->selection_display;
        ASSERT_TRUE(type_key("ctrl+a"));
        ASSERT_TRUE(pump_until([&] { return c->selection_has_content != 0; })) << "Ctrl+A selected nothing";
        ViewRecord* other = view_create(c, 0);
        ASSERT_NE(other, nullptr);
        ASSERT_TRUE(make_current(v));
        ASSERT_EQ(other->render->outline_shown, 1) << "the second view shows the canvas's outline";
        for (u8 asked : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "the tool shows the outline: " << (int)asked);
            tool->selection_display = asked;
            EXPECT_TRUE(make_current(other)) << "the second view did not become current";
            session_flush();
            program_pump(100);
            EXPECT_EQ(other->render->outline_shown, asked);
            EXPECT_EQ(other->render->outline_animated, asked);
            EXPECT_TRUE(make_current(v));
            session_flush();
            program_pump(100);
            EXPECT_EQ(v->render->outline_shown, asked);
        }
        // A hidden selection stays hidden in a view made current.
        ASSERT_TRUE(type_key("ctrl+h"));
        ASSERT_TRUE(pump_until([&] { return v->render->outline_shown == 0; })) << "Ctrl+H kept the outline";
        EXPECT_TRUE(make_current(other));
        EXPECT_EQ(other->render->outline_shown, 0) << "at once";
        session_flush();
        program_pump(100);
        EXPECT_EQ(other->render->outline_shown, 0);
        tool->selection_display = display;
    });
}

// Show/Hide Selection is allowed while a modal operation runs: Ctrl+H hides
// the outline and brings it back as it does outside one, with no step. The
// program refuses to close while the operation runs (it tells the user so)
// and closes once the operation is cancelled.
TEST_F(SelectionOutline, ShowHideSelectionWorksDuringAModalOperation)
{
    run([&] {
        ViewRecord* v = new_canvas_view();
        ASSERT_NE(v, nullptr);
        const ScreenShot before = screen_of(v->window);
        select_all_shown(v, before);
        if (HasFatalFailure()) return;
        static const ModalOperation operation = {};
        modal_op_enter(MODAL_OP_FILTER, &operation);
        ASSERT_EQ(app_state.modal_op_active, (u32)MODAL_OP_FILTER);
        SetFocus(v->window);
        program_pump(100);
        hide_and_show(v, before);

        // Closing now is refused with a notice; the operation keeps running.
        SendMessageW(app_main_window, WM_CLOSE, 0, 0);
        program_pump(100);
        EXPECT_TRUE(IsWindow(app_main_window)) << "the program closed during a modal operation";
        EXPECT_NE(notice_state.window, nullptr) << "the refusal told the user nothing";
        if (notice_state.window) DestroyWindow(notice_state.window);
        EXPECT_EQ(app_state.modal_op_active, (u32)MODAL_OP_FILTER);
        // Cancelled as its own Cancel button does; the program then closes.
        modal_op_leave(MODAL_LEAVE_CANCEL);
        EXPECT_EQ(app_state.modal_op_active, 0u);
    });
}

// The moving outline of a selection that covers the whole canvas runs along
// all four of the canvas's edges: after Select All, and after Trim to a
// selection made with the marquee (there it was drawn on the right and
// bottom edges only). The outline is told from the still picture by its
// movement: a point of an edge is marked when the view's pixels near it
// change from one look to the next.
TEST_F(SelectionOutline, TheOutlineOfTheWholeCanvasRunsAlongAllFourEdges)
{
    for (const bool trim : {false, true}) {
        SCOPED_TRACE(trim ? "Trim" : "Select All");
        run([&] {
            ViewRecord* v = new_canvas_view();
            ASSERT_NE(v, nullptr);
            Canvas* c = v->canvas;
            if (trim) {
                // The marquee dragged with the real pointer.
                ASSERT_TRUE(type_key("m"));
                program_pump(100);
                mouse_drag(v, {{37, 21}, {80, 60}, {125, 93}});
                ASSERT_FALSE(HasFatalFailure());
                rest_pointer(v);
                ASSERT_TRUE(pump_until([&] { return c->selection_has_content != 0; })) << "the marquee selected nothing";
                command_run(ui_text_id(L"Canvas_Trim"));
                ASSERT_LT(c->width, 100) << "Trim did not cut the canvas to the selection";
                ASSERT_LT(c->height, 80);
            } else {
                ASSERT_TRUE(type_key("ctrl+a"));
            }
            ASSERT_TRUE(pump_until([&] { return c->selection_has_content != 0; }));
            SetFocus(v->window);
            ASSERT_TRUE(pump_until([&] { return v->render->outline_shown && v->render->outline_animated; }))
                << "no moving outline";
            program_pump(300);
            const ScreenShot first = screen_of(v->window);
            i32 marked[4] = {}, points[4] = {};
            for (int look = 0; look < 12; look++) {
                program_pump(80);
                const EdgeCount now = edge_marks(v, screen_of(v->window), first);
                for (int side = 0; side < 4; side++) {
                    marked[side] = std::max(marked[side], now.side_marked[side]);
                    points[side] = now.side_points[side];
                }
            }
            const char* names[4] = {"top", "bottom", "left", "right"};
            for (int side = 0; side < 4; side++)
                EXPECT_GT(marked[side] * 2, points[side])
                    << "no moving outline on the " << names[side] << " edge: " << marked[side] << " of " << points[side];
        });
    }
}
