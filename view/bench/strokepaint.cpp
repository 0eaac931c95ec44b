// A pen sample to its pixels on the screen: the time from a WMX_TABLET_PENPOS
// sent to a 3840 x 2160 view until the brush engine's flush has painted the
// changed display tiles into the window (the GetDC path), for a 60-pixel
// brush at 100 % and 25 % with every worker, and the display tiles each
// paint marks.
#include <benchmark/benchmark.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cmath>

#include "brush/brushstroke.h"
#include "brush/engine.h"
#include "brush/stroke.h"
#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/compose.h"
#include "document/display.h"
#include "document/session.h"
#include "document/tilework.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/wmx.h"
#include "history/bgtask.h"
#include "history/history.h"
#include "history/history_api.h"
#include "pixel/tilepool.h"
#include "toolkit/gdi.h"
#include "toolkit/ui.h"
#include "view/viewcore.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"
#include "view/viewsample.h"
#include "view/viewseams.h"
#include "view/viewupdate.h"
#include "view/viewwin.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr i32 k_width = 3840, k_height = 2160;
const u8 k_brush_left[8] = {50, 50, 26, 30, 10, 0, 47, 0};
const u8 k_brush_right[8] = {10};

// At namespace scope because the captureless current_tool lambda hands out its address. The World
// constructor clears it before filling it in, so nothing carries over from the benchmark that ran
// before.
ToolRecord g_tool;
// The paint function that timed_paint stands in for. Null means the hook is not installed, which
// is how ~World knows whether there is something to put back.
void (*g_paint)(Canvas*, const Rect*, const i32*);
// Raised by timed_paint and polled by the measuring loop, which takes a change in g_paints as the
// sign that its sample has been painted.
std::atomic<u64> g_paints{0};
std::atomic<u64> g_tiles{0};
Clock::time_point g_painted;

// The view's paint, timed, with the display tiles it marks counted.
void timed_paint(Canvas* c, const Rect* rect, const i32* margins)
{
    // Without a view, a render or a tile map the count is skipped, but the paint below still runs.
    // Marking and counting come before the time is taken, so they are part of the measured span.
    ViewRecord* v = c->active_view;
    if (v && v->render && v->render->map) {
        ViewRender* r = v->render;
        Rect inside, px, tiles, out;
        if (rect_intersect(&inside, rect, &c->rect)) {
            view_xform_rect_to_view(&r->xform, &inside, &px);
            // From pixels to 16-pixel tiles: left and top round down, right and bottom round up
            // and are exclusive. Pixels 100 to 165 give 6 to 11, that is tiles 6 through 10.
            tiles = {px.left >> 4, px.top >> 4, (px.right + 15) >> 4, (px.bottom + 15) >> 4};
            if (view_mark_changed_tiles(r, c, &tiles, 1, &out)) {
                u64 n = 0;
                for (i32 y = out.top; y < out.bottom; y++)
                    for (i32 x = out.left; x < out.right; x++) n += (tilemap_flag(r->map, x, y) & DTILE_CHANGED) != 0;
                g_tiles += n;
            }
        }
    }
    g_paint(c, rect, margins);
    // The time is stored before the count goes up, so a loop that sees the new count finds the
    // time already written.
    g_painted = Clock::now();
    g_paints++;
}

// Holds the whole setup of one benchmark run. A failed step returns from the constructor with ok
// still false; the object counts as constructed all the same, so ~World runs and may meet a null
// canvas, history or g_paint.
struct World {
    Canvas* canvas = nullptr;
    ViewRecord* view = nullptr;
    bool ok = false;

    explicit World(u32 zoom)
    {
        // These calls return non-zero on failure and || stops at the first one, so no later module
        // starts on top of a missing one.
        if (mem_init() || tilepool_init() || gdi_init() || ui_init()) return;
        // The job pool comes first because tilework_create is given its worker count.
        if (job_pool_start(nullptr, JOB_AFFINITY_NONE) || history_tables_init() ||
            tilework_create((i32)job_worker_count()))
            return;
        history_install_canvas_hooks();
        if (brush_engine_init() || view_module_init() || session_system_start()) return;
        session_set_main_window(nullptr);
        g_tool = {};
        g_tool.tool_class = TOOL_CLASS_BRUSH;
        g_tool.tool_type = KIND_BRUSH;
        // In tenths of a pixel: 600 is the 60-pixel brush.
        g_tool.brush.cursize = 600;
        g_tool.brush.minsize = 30;
        g_tool.brush.curdens = g_tool.brush.mindens = g_tool.brush.hardness = 100;
        g_tool.brush.szsens = g_tool.brush.dnsens = g_tool.brush.blsens = 100;
        g_tool.left_map = k_brush_left;
        g_tool.right_map = k_brush_right;
        behaviour_shell.current_tool = [] { return &g_tool; };
        view_shell.sessions_flush = [] { return 0; };
        view_shell.view_area = [](u8, RECT* out) { *out = {0, 0, k_width + 64, k_height + 64}; };
        // Does nothing, because ~World destroys the canvas itself once its views are gone.
        view_shell.destroy_canvas = [](Canvas*) {};
        CanvasCreateParams p = {};
        p.format.width = k_width;
        p.format.height = k_height;
        p.format.resolution = 1857713;
        canvas = canvas_create(&p, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER | CANVAS_CREATE_UNLISTED);
        if (!canvas) return;
        // Canvas and history point at each other; ~World closes and frees the history before the
        // canvas.
        canvas->history = history_create(false);
        if (!canvas->history) return;
        canvas->history->canvas = canvas;
        Layer* layer = canvas->current_pixel_layer ? canvas->current_pixel_layer : (Layer*)canvas->layers.first;
        canvas_set_current_layer_raw(canvas, layer);
        canvas_rebuild_composition(canvas);
        view = view_create(canvas, 1);
        if (!view || view_active != view) return;
        // The view's window as large as the view: the screen may be smaller.
        RECT wr, cr;
        GetWindowRect(view->window, &wr);
        GetClientRect(view->window, &cr);
        // SetWindowPos takes the outer size, so the frame is added to the wanted client size. With
        // an outer width of 1016 and a client width of 1000 the frame is 16 and the window becomes
        // 3856 wide. A client rectangle starts at 0, so cr.right is its width.
        SetWindowPos(view->window, nullptr, 0, 0, k_width + (wr.right - wr.left - cr.right),
                     k_height + (wr.bottom - wr.top - cr.bottom), SWP_NOZORDER | SWP_NOACTIVATE);
        view->pointer_inside = 1;
        view_set_overlays_shown(view->render, 0);
        // Zoom is fixed point with 16 fraction bits: 0x10000 is 1.0 and 0x4000 is 0.25.
        if (zoom != view->transform.zoom) {
            view_render_lock();
            ViewTransform& t = view->transform;
            double centre[2] = {k_width / 2.0, k_height / 2.0};
            view_xform_set(&t, zoom, 0, 0, 0, centre);
            view_xform_set_client(&t, view->centre_x, view->centre_y, view->client_width, view->client_height,
                                  &t.visible);
            view_geometry_lock();
            // t refers to the view's own transform, so this copy has to follow both calls that
            // change it, or the pending transform would keep old values.
            view->pending_transform = t;
            view_geometry_unlock();
            view_render_set_geometry(view->render, 2, &t);
            view_compose_setup(view->render);
            view_take_view_area(view);
            canvas_render_view_area(canvas);
            view_render_all(view->render);
            view_render_unlock();
        }
        // Installed last: paints made during setup are not counted, and no later step can fail and
        // leave a half-built World with the hook in place.
        g_paint = brush_view_paint_now;
        brush_view_paint_now = timed_paint;
        ok = true;
    }
    ~World()
    {
        if (g_paint) brush_view_paint_now = g_paint;
        g_paint = nullptr;
        if (current_drag_session) session_drag_end(&current_drag_session);
        session_flush();
        session_drain_replies();
        if (canvas) views_destroy_for_canvas(canvas);
        session_system_shutdown();
        session_system_stop();
        // Cleared only after the views and sessions have ended, since their teardown may still
        // call these hooks.
        behaviour_shell = {};
        view_shell = {};
        if (canvas) {
            if (canvas->history) {
                history_flush_and_close(canvas->history, false);
                history_free(canvas->history);
                canvas->history = nullptr;
            }
            canvas_destroy(&canvas);
        }
        // The modules end in the reverse of their starting order, so that one still in use is not
        // taken from under another.
        view_module_term();
        brush_engine_term();
        tilework_destroy();
        history_tables_term();
        job_pool_stop();
        ui_exit();
        tilepool_term();
    }
    // x and y are client pixels of the view's window. SendMessageW returns only after the window
    // procedure has handled the message, so the sample can live on the stack.
    void pen(double x, double y, u8 buttons, double pressure)
    {
        PenSample s = {};
        s.source = PEN_SOURCE_TABLET;
        s.buttons = buttons;
        s.x = x;
        s.y = y;
        s.pressure = pressure;
        SendMessageW(view->window, WMX_TABLET_PENPOS, 0, (LPARAM)&s);
    }
};

void stroke_to_screen(benchmark::State& state, u32 zoom)
{
    World w(zoom);
    if (!w.ok) {
        state.SkipWithError("no view");
        return;
    }
    // Along the canvas's middle row, 16 canvas pixels a sample (past the
    // brush's spacing, so that every sample paints).
    const ViewTransform& t = w.view->transform;
    // Canvas point to client point: through the view transform, then less the corner of the
    // visible part. A transformed x of 1500 with visible.left at 1200 gives 300.
    auto client = [&](double cx, double out[2]) {
        const double p[2] = {cx, k_height / 2.0};
        view_xform_point(&t, p, out);
        out[0] -= t.visible.left;
        out[1] -= t.visible.top;
    };
    double cx = k_width / 4.0, at[2];
    client(cx, at);
    // One sample without a button, then the press at the same place, so the stroke is already
    // under way when timing starts.
    w.pen(at[0], at[1], 0, 0);
    w.pen(at[0], at[1], 1, 0.8);
    g_paints = 0;
    g_tiles = 0;
    for (auto _ : state) {
        // Read before the sample is sent, as the paint may be done before pen returns.
        const u64 before = g_paints.load();
        cx += 16;
        client(cx, at);
        const auto t0 = Clock::now();
        w.pen(at[0], at[1], 1, 0.8);
        const auto limit = t0 + std::chrono::seconds(1);
        while (g_paints.load() == before && Clock::now() < limit) Sleep(0);
        if (g_paints.load() == before) {
            state.SkipWithError("a sample was not painted within a second");
            break;
        }
        // Ends at the time the paint itself noted, so the delay until the polling loop notices is
        // left out.
        state.SetIterationTime(std::chrono::duration<double>(g_painted - t0).count());
        session_drain_replies();
        // Back to 960 once past 2880. The 100 iterations set below reach 960 + 1600 = 2560, so
        // only a longer run comes here.
        if (cx > k_width * 0.75) cx = k_width / 4.0;
    }
    state.counters["client_width"] = w.view->client_width;
    state.counters["client_height"] = w.view->client_height;
    state.counters["tiles_per_paint"] = g_paints ? (double)g_tiles / (double)g_paints : 0.0;
    state.counters["workers"] = (double)job_worker_count();
    // Pressure drops to zero with the button still down, then the button is released, which ends
    // the stroke before World is torn down. An aborted loop comes through here too.
    w.pen(at[0], at[1], 1, 0);
    w.pen(at[0], at[1], 0, 0);
}

void BM_pen_sample_to_screen_100(benchmark::State& state) { stroke_to_screen(state, 0x10000); }
BENCHMARK(BM_pen_sample_to_screen_100)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_pen_sample_to_screen_25(benchmark::State& state) { stroke_to_screen(state, 0x4000); }
BENCHMARK(BM_pen_sample_to_screen_25)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
