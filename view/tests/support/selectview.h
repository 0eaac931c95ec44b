// A real view over a canvas with a history, a selection layer and a raster
// layer, the session thread running: the base of the selection and fill
// behaviour tests. The current tool and the modifier word are the test's;
// the selection is read back from the selection layer's pixels.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <vector>

#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/layer.h"
#include "document/layertiles.h"
#include "document/sample.h"
#include "document/session.h"
#include "document/canvaslevels.h"
#include "document/tests/support/sessionread.h"
#include "foundation/job.h"
#include "history/bgtask.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/histmem.h"
#include "history/pixop.h"
#include "history/selection.h"
#include "view/movebeh.h"
#include "view/selbeh.h"
#include "view/tests/support/sessionview.h"
#include "view/viewinput.h"
#include "view/viewpaint.h"
#include "view/viewrender.h"
#include "view/viewsample.h"
#include "view/viewrecord.h"
#include "view/viewwin.h"

namespace selectview {

constexpr i32 k_w = 200, k_h = 150;
inline ToolRecord tool;
inline u32 modifiers;
inline u32 modal;            // the running modal operation's number
inline u32 modal_requested;  // requested, entered when the drag ends
inline u32 modal_left[8];    // modal_leave calls by code
inline u32 refreshes;

// The marquee's map: plain 12, Shift 13, Alt 14, Shift+Alt 15; Ctrl moves.
inline const u8 k_marquee_left[8] = {12, 13, 26, 30, 14, 15, 27, 0};
inline const u8 k_right[8] = {10};

inline void use_tool(u32 type, const u8* left)
{
    tool = {};
    tool.tool_type = type;
    tool.left_map = left;
    tool.right_map = k_right;
}

// Until the work set going has ended (see viewtest_settle), at most about
// rounds x 10 ms.
inline void settle(int rounds = 20) { viewtest_settle(rounds * 10); }

// The canvas's selection state as the shell keeps it: the content flag and
// the outline bits in the display pixels while there is a selection.
inline void selection_state(Canvas* c)
{
    selection_update_content(c);
    c->selection_outline_display |= c->selection_has_content;
    for (ViewRecord* v = c->views.first; v; v = v->next) {
        ViewRender* r = v->render;
        if (!r) continue;
        view_render_lock();
        if (view_set_selection_outline(r, c->selection_outline_display, v->active, c->selection_has_content)) {
            view_compose_setup(r);
            view_render_all(r);
            if (v->window) view_invalidate_rect(r, v->window, nullptr, true, nullptr);
        }
        view_render_unlock();
    }
}

} // namespace selectview

#define sv_xdo(...) viewtest_xdo(120, __VA_ARGS__)

struct SelectViewFixture : SessionViewFixture {
    void SetUp() override
    {
        SessionViewFixture::SetUp();
        if (HasFatalFailure()) return;
        using namespace selectview;
        ASSERT_EQ(history_tables_init(), 0);
        // The canvas engine's idle pass composes the display after changes.
        ASSERT_EQ(canvas_core_init(), 0);
        viewtest_watch_idle_pass(true);
        history_install_canvas_hooks();
        canvas_hooks.update_selection_state = selection_state;
        modifiers = 0;
        modal = modal_requested = 0;
        for (u32& n : modal_left) n = 0;
        refreshes = 0;
        behaviour_shell.current_tool = [] { return &selectview::tool; };
        behaviour_shell.modifiers_latched = [] { return selectview::modifiers; };
        behaviour_shell.modifiers_now = [] { return selectview::modifiers; };
        behaviour_shell.modal_number = [] { return selectview::modal; };
        behaviour_shell.modal_kinds = [](u32* l, u32* r) {
            if (!selectview::modal) return false;
            *l = selectview::modal == MODAL_GRADATION ? (u32)BK_GRADATION : (u32)BK_LASSO_OP1;
            *r = selectview::modal == MODAL_GRADATION ? 0u : (u32)BK_LASSO_RIGHT;
            return true;
        };
        behaviour_shell.modal_request = [](u32 n) { selectview::modal_requested = n; };
        behaviour_shell.modal_enter_requested = [] {
            if (selectview::modal_requested) selectview::modal = selectview::modal_requested;
            selectview::modal_requested = 0;
        };
        behaviour_shell.modal_leave = [](u32 code) {
            selectview::modal_left[code & 7]++;
            selectview::modal = 0;
        };
        behaviour_shell.canvas_refresh = [](Canvas*) { selectview::refreshes++; };
        view_move_settings = {0, 0, 0, 6, 4};
        use_tool(1, k_marquee_left);
        open_view(k_w, k_h, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER, L"select.nev2");
        if (HasFatalFailure()) return;
        canvas->history = history_create(false);
        ASSERT_NE(canvas->history, nullptr);
        canvas->history->canvas = canvas;
        // Room around the canvas for drags beyond its edges.
        SetWindowPos(view->window, nullptr, 0, 0, k_w + 160, k_h + 140, SWP_NOMOVE | SWP_NOZORDER);
        settle();
        layer = canvas->current_layer;
        ASSERT_NE(layer, nullptr);
        // The composition set-up gives the selection layer its outline.
        canvas_rebuild_composition(canvas);
        ASSERT_NE(canvas->selection_layer, nullptr);
    }
    void TearDown() override
    {
        if (canvas && canvas->history) {
            session_flush();
            CanvasHistory* h = canvas->history;
            if (h->open_session) history_session_free(h->open_session, false);
            h->open_session = nullptr;
            history_flush_and_close(h, false);
            history_free(h);
            canvas->history = nullptr;
        }
        SessionViewFixture::TearDown();
        canvas_hooks.update_selection_state = nullptr;
        view_move_settings = {};
        history_tables_term();
        viewtest_watch_idle_pass(false);
        canvas_core_term();
    }
    // The screen point over canvas pixel (x, y) (100 %, the canvas centred).
    POINT screen(i32 x, i32 y) const
    {
        using namespace selectview;
        POINT p{x - k_w / 2 + view->client_width / 2, y - k_h / 2 + view->client_height / 2};
        ClientToScreen(view->window, &p);
        return p;
    }
    // A drag with the real pointer from canvas pixel a to b in steps; mid
    // (when given) runs before the last step.
    template <class F>
    void drag(i32 ax, i32 ay, i32 bx, i32 by, F mid, int button = 1)
    {
        const POINT a = screen(ax, ay), b = screen(bx, by);
        ASSERT_TRUE(sv_xdo("mousemove %ld %ld mousedown %d", a.x, a.y, button));
        for (int i = 1; i <= 4; i++)
            ASSERT_TRUE(sv_xdo("mousemove %ld %ld", a.x + (b.x - a.x) * i / 5, a.y + (b.y - a.y) * i / 5));
        mid();
        ASSERT_TRUE(sv_xdo("mousemove %ld %ld", b.x, b.y));
        ASSERT_TRUE(sv_xdo("mouseup %d", button));
        selectview::settle();
        session_flush();
        selectview::settle();
    }
    void drag(i32 ax, i32 ay, i32 bx, i32 by) { drag(ax, ay, bx, by, [] {}); }
    void click(i32 x, i32 y, int button = 1)
    {
        const POINT p = screen(x, y);
        ASSERT_TRUE(sv_xdo("mousemove %ld %ld click %d", p.x, p.y, button));
        selectview::settle();
    }
    // The selection is read on the session thread, never beside its idle
    // pass working on the layers just changed (see sessionread.h).
    u64 selected(i32 x, i32 y) const
    {
        return read_on_session_thread([&] { return layer_read_pixel(canvas->selection_layer, x, y); });
    }
    // The bounds of the fully selected pixels and the count of every
    // selected one.
    Rect selection_box(u64* count = nullptr) const
    {
        using namespace selectview;
        std::vector<u64> pixels;
        on_session_thread(canvas, [&](Canvas* c) {
            for (i32 y = 0; y < k_h; y++)
                for (i32 x = 0; x < k_w; x++) pixels.push_back(layer_read_pixel(c->selection_layer, x, y));
        });
        Rect r = {0x7FFFFFFF, 0x7FFFFFFF, (i32)0x80000000, (i32)0x80000000};
        u64 n = 0;
        for (i32 y = 0; y < k_h; y++)
            for (i32 x = 0; x < k_w; x++) {
                const u64 v = pixels[(size_t)y * k_w + x];
                if (!v) continue;
                n++;
                if (v != 0x4000) continue;
                r.left = x < r.left ? x : r.left;
                r.top = y < r.top ? y : r.top;
                r.right = x + 1 > r.right ? x + 1 : r.right;
                r.bottom = y + 1 > r.bottom ? y + 1 : r.bottom;
            }
        if (count) *count = n;
        return r;
    }
    // A selection of the rectangle made on the session thread, shown in
    // the view.
    void select_rect(i32 l, i32 t, i32 r, i32 b)
    {
        struct Arg {
            Rect rect;
        } arg = {{l, t, r, b}};
        session_run_sync(
            [](Session* s) {
                auto* c = (Canvas*)s->object;
                pixop_clear_layer(c, c->selection_layer, nullptr);
                pixop_select_rect(c, c->selection_layer, nullptr, SELECT_REPLACE, 0, &((Arg*)s->data)->rect);
                selectview::selection_state(c);
                canvas_commit_pending(c);
                canvas_flush_layer(c, c->selection_layer);
                canvas_invalidate_all(c);
                if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
            },
            nullptr, nullptr, canvas, &arg);
        selectview::settle();
    }
    // Closed history steps (their nodes begin with the next link).
    u32 steps() const
    {
        u32 n = 0;
        for (void* p = canvas->history ? canvas->history->steps.first : nullptr; p; p = *(void**)p) n++;
        return n;
    }
    Layer* layer = nullptr;
};
