// Painting on a real view: pen samples (WMX_TABLET_PENPOS) and a real mouse
// drag become a brush stroke on the session thread, the layer's tiles equal
// those of the same samples run headless through the engine, and the window
// shows the new pixels inside the changed area and nothing new outside it,
// at 100 % and at 25 %.
#include <cmath>

#include "document/layer.h"
#include "document/tilegrid.h"
#include "document/session.h"
#include "view/tests/support/strokewin.h"
#include "view/tests/support/viewtest.h"
#include "view/viewinput.h"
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
    void pen_stroke()
    {
        double c[2];
        client_of(100, 100, c);
        pen(c[0], c[1], 0, 0);
        pen(c[0], c[1], 1, 0);
        for (int i = 1; i <= 40; i++) {
            const double p = i <= 10 ? 0.08 * i : i >= 30 ? 0.08 * (40 - i) : 0.8;
            client_of(100 + 4 * i, 100 + 20 * std::sin(i / 6.0), c);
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
        double a[2], b[2];
        client_of(lo[0], lo[1], a);
        client_of(hi[0], hi[1], b);
        return {(LONG)std::floor(std::min(a[0], b[0])) - 1, (LONG)std::floor(std::min(a[1], b[1])) - 1,
                (LONG)std::ceil(std::max(a[0], b[0])) + 1, (LONG)std::ceil(std::max(a[1], b[1])) + 1};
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
        const std::vector<u32> fresh = client_pixels_rendered_anew();
        size_t mismatches = 0;
        for (size_t i = 0; i < fresh.size(); i++) mismatches += fresh[i] != after[i];
        EXPECT_EQ(mismatches, 0u);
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

} // namespace
