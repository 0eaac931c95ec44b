// Painting on a real view: pen samples (WMX_TABLET_PENPOS) and a real mouse
// drag become a brush stroke on the session thread, the layer's tiles equal
// those of the same samples run headless through the engine, and the window
// shows the new pixels inside the changed area and nothing new outside it,
// at 100 % and at 25 %.
#include <cmath>

#include "brush/tilepass.h"
#include "foundation/job.h"
#include "document/layer.h"
#include "document/tilegrid.h"
#include "document/session.h"
#include "view/tests/support/strokewin.h"
#include "view/tests/support/viewtest.h"
#include "view/viewinput.h"
#include "toolkit/ui.h"
#include "view/overlay.h"
#include "view/viewpaint.h"
#include "view/viewwin.h"
#include "view/viewxform.h"

namespace {

class StrokeWindow : public StrokeWindowFixture {
protected:
    // The client position of a canvas point.
    void client_of(double x, double y, double out[2]) const
    {
        const double p[2] = {x, y};
        view_xform_point(&view->transform, p, out);
        out[0] -= view->transform.visible.left;
        out[1] -= view->transform.visible.top;
    }
    // A pen stroke over canvas points (100, 100) to (260, ~120): pressure
    // rises from 0, holds, and falls back to 0, then the pen lifts.
    void pen_stroke(double x0 = 100, double y0 = 100, double step = 4, double swing = 20)
    {
        double c[2];
        client_of(x0, y0, c);
        pen(c[0], c[1], 0, 0);
        pen(c[0], c[1], 1, 0);
        for (int i = 1; i <= 40; i++) {
            const double p = i <= 10 ? 0.08 * i : i >= 30 ? 0.08 * (40 - i) : 0.8;
            client_of(x0 + step * i, y0 + swing * std::sin(i / 6.0), c);
            pen(c[0], c[1], 1, p);
        }
        pen(c[0], c[1], 0, 0);
    }
    // The client rectangle of the layer's painted pixels (the layer was
    // empty), grown by the pixel the display sampling reaches around them.
    RECT changed_client() const
    {
        i32 lo[2] = {1 << 30, 1 << 30}, hi[2] = {-1, -1};
        for (i32 y = 0; y < sc->c->height; y++)
            for (i32 x = 0; x < sc->c->width; x++) {
                if (!tilegrid_read_pixel(sc->layer->levels[0], x, y)) continue;
                lo[0] = std::min(lo[0], x), lo[1] = std::min(lo[1], y);
                hi[0] = std::max(hi[0], x + 1), hi[1] = std::max(hi[1], y + 1);
            }
        // All four corners: in a turned view two opposite ones do not
        // bound the rectangle.
        double box[4] = {1e30, 1e30, -1e30, -1e30};
        for (const i32 cx : {lo[0], hi[0]})
            for (const i32 cy : {lo[1], hi[1]}) {
                double a[2];
                client_of(cx, cy, a);
                box[0] = std::min(box[0], a[0]), box[1] = std::min(box[1], a[1]);
                box[2] = std::max(box[2], a[0]), box[3] = std::max(box[3], a[1]);
            }
        return {(LONG)std::floor(box[0]) - 1, (LONG)std::floor(box[1]) - 1, (LONG)std::ceil(box[2]) + 1,
                (LONG)std::ceil(box[3]) + 1};
    }
    // How many client pixels of `shown` differ from a render of every tile.
    size_t differences_from_full_render(const std::vector<u32>& shown)
    {
        const std::vector<u32> fresh = client_pixels_rendered_anew();
        size_t n = 0;
        for (size_t i = 0; i < fresh.size(); i++) n += fresh[i] != shown[i];
        return n;
    }
    // The whole check of a finished stroke: tiles against the headless run,
    // the window against its state before and against a full render.
    void expect_painted(const std::vector<u32>& before, double zoom)
    {
        ASSERT_TRUE(wait_strokes(1));
        EXPECT_EQ(sc->steps(), 1u);
        const std::vector<PenSample> samples = pushed();
        ASSERT_GE(samples.size(), 5u);
        const u64 blank = [&] {
            StrokeCanvas other(sc->c->width, sc->c->height);
            return layer_digest(other.layer);
        }();
        const u64 painted = layer_digest(sc->layer);
        EXPECT_NE(painted, blank) << "the stroke painted nothing";
        EXPECT_EQ(painted, headless_digest(samples, zoom));

        const std::vector<u32> after = client_pixels();
        const RECT inside = changed_client();
        size_t changed_in = 0, changed_out = 0;
        for (i32 y = 0; y < ch; y++)
            for (i32 x = 0; x < cw; x++) {
                const bool differs = after[(size_t)y * cw + x] != before[(size_t)y * cw + x];
                const bool in = x >= inside.left && x < inside.right && y >= inside.top && y < inside.bottom;
                (in ? changed_in : changed_out) += differs;


            }
        EXPECT_GT(changed_in, 50u) << "the window does not show the stroke";
        EXPECT_EQ(changed_out, 0u) << "pixels outside the stroke's area changed";
        // What the direct paints left equals a render of every tile.
        EXPECT_EQ(differences_from_full_render(after), 0u);
    }
    void brush_circle_and_stroke(bool composition)
    {
        // Without composition the overlays report no extent of their move:
        // they are redrawn all the same.
        bool (*const query)() = composition ? +[] { return true; } : +[] { return false; };
        view_paint_set_composition_query(query);
        view_composition_on = query;
        stroke_shell.bszcurf = 1;
        view_render_lock();
        view_set_overlays_shown(view->render, 1);
        view_render_unlock();
        view_tool_changed(view);
        // The hover sessions run in the background: the window has settled
        // when no session waits (a running stroke aside) and two reads agree.
        auto settled = [&] {
            std::vector<u32> last;
            const DWORD until = GetTickCount() + 3000;
            for (;;) {
                session_drain_replies();
                viewtest_pump(30);
                std::vector<u32> now = client_pixels();
                const bool quiet = current_drag_session || session_idle();
                if ((quiet && now == last) || (i32)(until - GetTickCount()) <= 0) return now;
                last = std::move(now);
            }
        };
        auto mismatches = [&](const char* when) {
            const std::vector<u32> now = settled();
            EXPECT_EQ(differences_from_full_render(now), 0u) << when;
            return now;
        };
        const std::vector<u32> blank = client_pixels();
        double c[2];
        // The pen's hover refreshes the tool feedback every ninth sample.
        for (int i = 0; i < 20; i++) {
            client_of(60 + 3 * i, 60, c);
            pen(c[0], c[1], 0, 0);
        }
        const std::vector<u32> hovering = mismatches("hovering");
        size_t circle = 0;
        for (size_t k = 0; k < blank.size(); k++) circle += blank[k] != hovering[k];
        EXPECT_GT(circle, 20u) << "no brush circle drawn";
        client_of(100, 100, c);
        pen(c[0], c[1], 1, 0.3);
        for (int i = 1; i <= 30; i++) {
            client_of(100 + 5 * i, 100 + 15 * std::sin(i / 5.0), c);
            pen(c[0], c[1], 1, 0.8);
            if (i == 15) mismatches("painting");
        }
        pen(c[0], c[1], 1, 0);
        pen(c[0], c[1], 0, 0);
        ASSERT_TRUE(wait_strokes(1));
        mismatches("after the stroke");
        for (int i = 0; i < 20; i++) {
            client_of(300 + 3 * i, 250, c);
            pen(c[0], c[1], 0, 0);
        }
        mismatches("moved away");
        view_paint_set_composition_query(nullptr);
        view_composition_on = win_composition_enabled;
    }
};

TEST_F(StrokeWindow, PenStrokeAtFullSizePaintsLayerAndWindow)
{
    ASSERT_EQ(view->transform.zoom, 0x10000u);
    const std::vector<u32> before = client_pixels();
    pen_stroke();
    expect_painted(before, 1.0);
}

TEST_F(StrokeWindow, PenStrokeAtQuarterSizePaintsLayerAndWindow)
{
    set_zoom(0x4000);
    ASSERT_EQ(view->transform.zoom, 0x4000u);
    const std::vector<u32> before = client_pixels();
    pen_stroke();
    expect_painted(before, 0.25);
}

TEST_F(StrokeWindow, MouseDragPaintsLayerAndWindow)
{
    for (const u32 zoom : {0x10000u, 0x4000u}) {
        SCOPED_TRACE(zoom);
        if (zoom != view->transform.zoom) {
            // A second canvas state: start from an empty layer again.
            TearDown();
            SetUp();
            set_zoom(zoom);
        }
        const std::vector<u32> before = client_pixels();
        double a[2], b[2];
        client_of(120, 150, a);
        client_of(280, 170, b);
        const POINT p = screen((i32)a[0], (i32)a[1]);
        const POINT q = screen((i32)b[0], (i32)b[1]);
        ASSERT_TRUE(viewtest_xdo(60, "mousemove %ld %ld", p.x, p.y));
        ASSERT_TRUE(viewtest_xdo(60, "mousedown 1"));
        for (int i = 1; i <= 8; i++)
            ASSERT_TRUE(viewtest_xdo(30, "mousemove %ld %ld", p.x + (q.x - p.x) * i / 8, p.y + (q.y - p.y) * i / 8));
        ASSERT_TRUE(viewtest_xdo(60, "mouseup 1"));
        expect_painted(before, zoom / 65536.0);
        ASSERT_TRUE(viewtest_xdo(20, "mousemove 5 5"));
    }
}

// Zoomed in and turned views: the direct paints of a stroke equal a render
// of every tile, nothing outside the stroke's area changes, and the tiles
// equal the headless run's.
TEST_F(StrokeWindow, PenStrokeAtFourTimesAndTurnedViews)
{
    struct Case {
        u32 zoom;
        i32 angle;
    } const cases[] = {{0x40000, 0}, {0x10000, 0x2000}, {0x4000, 0x1555}, {0x40000, 0x3000}};
    bool first = true;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.zoom << " angle " << k.angle);
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        view_render_lock();
        view->transform.angle = k.angle;
        view_render_unlock();
        set_zoom(k.zoom);
        ASSERT_EQ(view->transform.angle, k.angle);
        const std::vector<u32> before = client_pixels();
        // Near the centre, so that the whole stroke is in view at 400 %.
        if (k.zoom > 0x10000)
            pen_stroke(185, 145, 0.8, 4);
        else
            pen_stroke();
        expect_painted(before, k.zoom / 65536.0);
    }
}

// The view zoomed and scrolled while the pen is down: the stroke keeps
// painting with the factors it started with, and the window ends up as a
// full render of the new view shows it.
TEST_F(StrokeWindow, ZoomAndScrollMidStroke)
{
    for (const int what : {0, 1}) {
        SCOPED_TRACE(what ? "scroll" : "zoom");
        if (what) {
            TearDown();
            SetUp();
        }
        double c[2];
        client_of(100, 100, c);
        pen(c[0], c[1], 0, 0);
        pen(c[0], c[1], 1, 0.5);
        for (int i = 1; i <= 40; i++) {
            if (i == 20) {
                if (what)
                    set_view(0x10000, sc->c->width / 2.0 + 37, sc->c->height / 2.0 + 23);
                else
                    set_zoom(0x8000);
            }
            client_of(100 + 4 * i, 100 + 20 * std::sin(i / 6.0), c);
            pen(c[0], c[1], 1, 0.8);
        }
        pen(c[0], c[1], 0, 0);
        ASSERT_TRUE(wait_strokes(1));
        EXPECT_EQ(sc->steps(), 1u);
        const std::vector<PenSample> samples = pushed();
        ASSERT_GE(samples.size(), 20u);
        EXPECT_EQ(layer_digest(sc->layer), headless_digest(samples, 1.0));
        EXPECT_EQ(differences_from_full_render(client_pixels()), 0u);
    }
}

// Pen samples with values no tablet should send (pressure far out of
// range, not a number, positions far outside the view) neither crash nor
// reach the engine unclamped, and the window shows what a full render does.
TEST_F(StrokeWindow, ExtremePenSamples)
{
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    struct Sample {
        double x, y, pressure;
    } const samples[] = {{150, 150, 0.5}, {160, 150, 7.0},   {170, 150, -3.0}, {180, 150, nan},
                         {190, 150, inf}, {1e9, 150, 0.5},   {-1e9, -1e9, 0.5}, {nan, 150, 0.5},
                         {200, inf, 0.5}, {210, 150, 1e300}, {220, 150, 0.5}};
    pen(150, 150, 0, 0);
    pen(150, 150, 1, 0.5);
    for (const Sample& k : samples) pen(k.x, k.y, 1, k.pressure);
    pen(220, 150, 0, 0);
    ASSERT_TRUE(wait_strokes(1));
    // The negative pressure counts as 0, which ends the stroke as a lifted
    // pen would; the infinite one counts as 1 and starts the next.
    EXPECT_EQ(sc->steps(), 2u);
    size_t begins = 0;
    for (const StrokeItemSeen& it : g_stroke_items) {
        begins += it.how == STROKE_PROBE_BEGIN;
        EXPECT_TRUE(it.sample.pressure >= 0 && it.sample.pressure <= 1) << it.sample.pressure;
        EXPECT_TRUE(std::fabs(it.sample.x) < 1e4 && std::fabs(it.sample.y) < 1e4) << it.sample.x << "," << it.sample.y;
    }
    EXPECT_EQ(begins, 2u);
    // Every pixel the strokes left is a normal premultiplied colour.
    for (i32 y = 0; y < sc->c->height; y += 3)
        for (i32 x = 0; x < sc->c->width; x += 3) {
            const u64 v = tilegrid_read_pixel(sc->layer->levels[0], x, y);
            const u32 a = (u32)(v >> 48) & 0xFFFF;
            for (int ch = 0; ch < 3; ch++) ASSERT_LE((u32)(v >> (16 * ch)) & 0xFFFF, a) << x << "," << y;
        }
    EXPECT_EQ(differences_from_full_render(client_pixels()), 0u);
}

// Closing the view while the pen is down ends the stroke as one step; the
// stroke's later flushes find no view and paint nothing anywhere.
TEST_F(StrokeWindow, ClosingTheViewMidStroke)
{
    double c[2];
    client_of(100, 100, c);
    pen(c[0], c[1], 0, 0);
    pen(c[0], c[1], 1, 0.5);
    for (int i = 1; i <= 20; i++) {
        client_of(100 + 4 * i, 100, c);
        pen(c[0], c[1], 1, 0.8);
    }
    ASSERT_NE(current_drag_session, nullptr);
    views_destroy_for_canvas(sc->c);
    view = nullptr;
    viewtest_pump(30);
    EXPECT_EQ(sc->c->active_view, nullptr);
    ASSERT_TRUE(wait_strokes(1));
    EXPECT_EQ(sc->steps(), 1u);
    EXPECT_NE(tilegrid_read_pixel(sc->layer->levels[0], 140, 100), 0u);
}

// With the overlays shown the brush circle follows the pen in the air and
// while it paints; the stroke's direct paints and the circle's redraws
// together leave the window as a full render shows it (nothing drawn twice,
// nothing left behind), before, during and after the stroke.
TEST_F(StrokeWindow, BrushCircleAndStrokeTogether)
{
    for (const bool composition : {false, true}) {
        SCOPED_TRACE(composition ? "desktop composition on" : "desktop composition off");
        if (composition) {
            TearDown();
            SetUp();
        }
        brush_circle_and_stroke(composition);
    }
    view_paint_set_composition_query(nullptr);
    view_composition_on = win_composition_enabled;
}


// The same pen stroke on the view gives the same layer tiles with 1, 2, 3
// and 8 workers, every batch handed to all of them.
TEST_F(StrokeWindow, PenStrokeGivesTheSameTilesOnAnyWorkerCount)
{
    std::vector<u64> digests;
    for (const i32 count : {1, 2, 3, 8}) {
        SCOPED_TRACE(count);
        TearDown();
        workers = count;
        SetUp();
        ASSERT_EQ(job_worker_count(), (u32)count);
        brush_pass_hand_off_mode_set(BRUSH_HAND_OFF_ALWAYS);
        pen_stroke();
        ASSERT_TRUE(wait_strokes(1));
        brush_pass_hand_off_mode_set(BRUSH_HAND_OFF_MEASURED);
        digests.push_back(layer_digest(sc->layer));
        EXPECT_EQ(digests.back(), headless_digest(pushed(), 1.0));
    }
    for (size_t k = 1; k < digests.size(); k++) EXPECT_EQ(digests[k], digests[0]) << k;
}

} // namespace
