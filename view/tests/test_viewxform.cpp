// View transforms: display levels, the no-change answer, mirrors, scrolling,
// clamps, snapping, and forward then inverse over random geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "view/viewxform.h"

namespace {

// Builds a transform the way most tests need it: zeroed, canvas size first, then one
// view_xform_set call, because the centre limits depend on the canvas size. A negative cx or cy
// selects the canvas middle, so 500 x 400 gives centre 250, 200; a negative centre therefore can't
// be requested through this helper.
ViewTransform make(i32 w, i32 h, u32 zoom, i32 angle = 0, u8 mx = 0, u8 my = 0, double cx = -1, double cy = -1)
{
    ViewTransform t = {};
    t.canvas_width = w;
    t.canvas_height = h;
    double c[2] = {cx < 0 ? w / 2.0 : cx, cy < 0 ? h / 2.0 : cy};
    view_xform_set(&t, zoom, angle, mx, my, c);
    return t;
}

// Zoom is 16.16 fixed point, with 0x10000 as 100 %. The level counts how often the zoom can be
// doubled without passing 100 %: 0x4000 << 2 is exactly 0x10000, hence level 2, while 0x4001 stops
// at level 1. The ordinary view stays at level 5 for small zooms; the navigator goes on to 10.
TEST(ViewXform, LevelForZoom)
{
    ViewTransform view = {}, nav = {};
    nav.navigator = 1;
    struct {
        u32 zoom;
        i32 view, nav;
    } cases[] = {
        {0x8001, 0, 0},   {0x10000, 0, 0}, {0x400000, 0, 0}, {0x8000, 1, 1},
        {0x4001, 1, 1},   {0x4000, 2, 2},  {0x2001, 2, 2},   {0x1000, 4, 4},
        {0x800, 5, 5},    {512, 5, 7},     {16, 5, 10},      {100, 5, 9},
    };
    // The last rows separate the two caps. For the navigator 512 << 7 is exactly 100 % and 100 <<
    // 9 is 51200, still above half. 16 would need twelve doublings but is held at 10; the view
    // answers 5 for all three.
    for (auto& c : cases) {
        EXPECT_EQ(view_xform_level_for_zoom(&view, c.zoom), c.view) << std::hex << c.zoom;
        EXPECT_EQ(view_xform_level_for_zoom(&nav, c.zoom), c.nav) << std::hex << c.zoom;
    }
    // Every zoom above one quarter up to one half.
    for (u32 z = 0x4001; z <= 0x8000; z++) ASSERT_EQ(view_xform_level_for_zoom(&view, z), 1) << z;
    // The effective zoom at the level lies in (50 %, 100 %].
    for (u32 z = 0x800; z < 0x10000; z += 37) {
        // The sweep starts at 0x800 because that is the last zoom level 5 can bring up to 100 %.
        // Further down the bound no longer holds: 512 << 5 is only 0x4000, or 25 %.
        const i32 l = view_xform_level_for_zoom(&view, z);
        const u64 eff = (u64)z << l;
        EXPECT_GT(eff, 0x8000u) << z;
        EXPECT_LE(eff, 0x10000u) << z;
    }
}

// A false return promises an untouched struct, so the bytes are compared as a whole and not just
// the arguments that were passed in.
TEST(ViewXform, SetWithSameArgumentsChangesNothing)
{
    ViewTransform t = make(1000, 800, 0x14000, 1234, 1, 0, 321.5, 99.25);
    ViewTransform before = t;
    double c[2] = {321.5, 99.25};
    EXPECT_FALSE(view_xform_set(&t, 0x14000, 1234, 1, 0, c));
    EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0);
    // The angle is compared as a 16-bit value.
    EXPECT_FALSE(view_xform_set(&t, 0x14000, 1234 + 65536, 1, 0, c));
    c[0] = 322;
    EXPECT_TRUE(view_xform_set(&t, 0x14000, 1234, 1, 0, c));
    EXPECT_EQ(t.centre_x, 322);
}

TEST(ViewXform, ZoomClamps)
{
    ViewTransform t = make(100, 100, 1);
    EXPECT_EQ(t.zoom, VIEW_ZOOM_MIN);
    t = make(100, 100, 0x7FFFFFFF);
    EXPECT_EQ(t.zoom, VIEW_ZOOM_MAX);
    // Built by hand since make leaves navigator at 0, and the flag has to be in place before
    // view_xform_set chooses which pair of zoom limits applies.
    ViewTransform n = {};
    n.navigator = 1;
    n.canvas_width = n.canvas_height = 100;
    double c[2] = {50, 50};
    view_xform_set(&n, 1, 0, 0, 0, c);
    EXPECT_EQ(n.zoom, VIEW_NAV_ZOOM_MIN);
    view_xform_set(&n, 0x20000, 0, 0, 0, c);
    EXPECT_EQ(n.zoom, VIEW_NAV_ZOOM_MAX);
    // set_zoom: 0 is 100 %.
    EXPECT_TRUE(view_xform_set_zoom(&t, 0, nullptr));
    EXPECT_EQ(t.zoom, 0x10000u);
}

// Each centre coordinate is held between -8388608 (2^23) and the canvas size plus 2^23. The array
// is in and out: the clamped values are written back to the caller as well as stored.
TEST(ViewXform, FarCentreIsClamped)
{
    ViewTransform t = make(1000, 600, 0x10000);
    double c[2] = {-1e9, 1e12};
    EXPECT_TRUE(view_xform_set(&t, 0x10000, 0, 0, 0, c));
    EXPECT_EQ(c[0], -8388608.0);
    EXPECT_EQ(c[1], 600 + 8388608.0);
    EXPECT_EQ(t.centre_x, -8388608.0);
    EXPECT_EQ(t.centre_y, 600 + 8388608.0);
}

// In view_xform_set_flip, -1 toggles and 1 asks for the mirror to be on. A real change also
// negates the angle modulo 65536: 5000 becomes 60536, and the next toggle brings back 5000. The
// masking keeps angle 0 at 0 instead of 65536.
TEST(ViewXform, MirrorToggledTwiceRestoresAngle)
{
    for (i32 angle : {0, 1, 5000, 32768, 65535}) {
        ViewTransform t = make(500, 400, 0x10000, angle);
        EXPECT_TRUE(view_xform_set_flip(&t, -1));
        EXPECT_EQ(t.mirror_x, 1);
        EXPECT_EQ(t.angle, (65536 - angle) & 0xFFFF);
        EXPECT_FALSE(view_xform_set_flip(&t, 1)); // already so
        // Getting the starting angle back here also shows that the refused call above did not
        // negate it a second time.
        EXPECT_TRUE(view_xform_set_flip(&t, -1));
        EXPECT_EQ(t.mirror_x, 0);
        EXPECT_EQ(t.angle, angle);
    }
}

TEST(ViewXform, MirrorXAtAngleZeroMapsRightToLeft)
{
    ViewTransform t = make(500, 400, 0x20000, 0, 1);
    t.origin_x = 300;
    t.origin_y = 200;
    // The point is measured from the snapped centre, not the requested one, since the snapped
    // centre is what lands on the origin. Ten canvas pixels at 200 % then become 20 view pixels.
    const double p[2] = {t.snapped_x + 10, t.snapped_y};
    double r[2];
    view_xform_point(&t, p, r);
    EXPECT_DOUBLE_EQ(r[0], 300 - 20);
    EXPECT_DOUBLE_EQ(r[1], 200);
    // Without the mirror it lands right of the origin.
    ViewTransform u = make(500, 400, 0x20000);
    u.origin_x = 300;
    // The same p serves the second transform because canvas, zoom and centre are equal, so both
    // snap to the same place.
    view_xform_point(&u, p, r);
    EXPECT_DOUBLE_EQ(r[0], 300 + 20);
}

// View coordinates stay attached to the canvas: scrolling must leave the image of each point where
// it was, while the visible rectangle moves by the opposite of dx, dy.
TEST(ViewXform, ScrollKeepsMappingAndMovesVisibleArea)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 50; round++) {
        ViewTransform t = make(3000, 2000, 0x2000 + rng() % 0x40000, rng() & 0xFFFF, rng() & 1, rng() & 1);
        Rect before, after;
        view_xform_set_client(&t, 400, 300, 800, 600, &before);
        double pts[8][2], mapped[8][2];
        for (auto& p : pts) p[0] = (double)(rng() % 3000), p[1] = (double)(rng() % 2000);
        for (int i = 0; i < 8; i++) view_xform_point(&t, pts[i], mapped[i]);
        // The cast comes before the subtraction; in unsigned arithmetic, values below 200 would
        // wrap instead of giving the range -200 to 200.
        const i32 dx = (i32)(rng() % 401) - 200, dy = (i32)(rng() % 401) - 200;
        EXPECT_EQ(view_xform_scroll(&t, dx, dy), dx || dy);
        for (int i = 0; i < 8; i++) {
            double r[2];
            // Checked before view_xform_set_client runs again, so the scroll alone has to preserve
            // the mapping.
            view_xform_point(&t, pts[i], r);
            EXPECT_NEAR(r[0], mapped[i][0], 1e-7);
            EXPECT_NEAR(r[1], mapped[i][1], 1e-7);
        }
        view_xform_set_client(&t, 400, 300, 800, 600, &after);
        EXPECT_EQ(after.left, before.left - dx);
        EXPECT_EQ(after.top, before.top - dy);
        EXPECT_EQ(after.right, before.right - dx);
        EXPECT_EQ(after.bottom, before.bottom - dy);
    }
    ViewTransform t = make(100, 100, 0x10000);
    EXPECT_FALSE(view_xform_scroll(&t, 0, 0));
}

TEST(ViewXform, ScrollKeepsPatternPhaseConsistent)
{
    // At 100 % without rotation the phase follows the centre exactly.
    ViewTransform t = make(1000, 1000, 0x10000, 0, 0, 0, 500, 500);
    view_xform_scroll(&t, 3, -5);
    EXPECT_EQ(t.centre_x, 497);
    EXPECT_EQ(t.centre_y, 505);
    // Masking a 16.16 value with 0xFFFFF keeps four whole bits, so the phase is the centre modulo
    // 16 pixels: 497 leaves 1 (0x10000) and 505 leaves 9 (0x90000).
    EXPECT_EQ(t.phase_x, ((u32)497 << 16) & 0xFFFFF);
    EXPECT_EQ(t.phase_y, ((u32)505 << 16) & 0xFFFFF);
}

TEST(ViewXform, SnapStepsAndSnappedCentre)
{
    // At 30 % the snapped positions are multiples of 3. Rounding goes towards minus infinity, not
    // towards zero, so -1 snaps down to -3.
    ViewTransform t = make(1000, 1000, (u32)(0.3 * 65536 + 0.5));
    EXPECT_EQ(view_xform_snap_down(&t, 10), 9);
    EXPECT_EQ(view_xform_snap_up(&t, 10), 12);
    EXPECT_EQ(view_xform_snap_down(&t, -1), -3);
    double lo[2], hi[2];
    const double a[2] = {10, 1}, b[2] = {4, 8};
    // The corners may come in any order, sorted per axis before snapping outwards: x runs from 4
    // to 10 and becomes 3 to 12, y from 1 to 8 becomes 0 to 9.
    EXPECT_EQ(view_xform_snap_rect(&t, a, b, lo, hi), 1u);
    EXPECT_EQ(lo[0], 3);
    EXPECT_EQ(hi[0], 12);
    EXPECT_EQ(lo[1], 0);
    EXPECT_EQ(hi[1], 9);
    // From 100 % upwards the step is a single canvas pixel, however large the zoom.
    for (u32 zoom : {0x10000u, 0x18000u, 0x400000u}) {
        ViewTransform u = make(1000, 1000, zoom);
        EXPECT_EQ(view_xform_snap_down(&u, 10.5), 10);
        EXPECT_EQ(view_xform_snap_up(&u, 10.5), 11);
    }
    // The snapped centre times the scale is whole; the navigator keeps the centre.
    ViewTransform s = make(1000, 1000, 0x18000, 0, 0, 0, 100.3, 77.7);
    // At 150 %, 100.3 lies at 150.45 render pixels; the whole value 150 corresponds to a snapped
    // centre of 100.
    EXPECT_EQ(s.snapped_x * s.scale, std::floor(s.snapped_x * s.scale));
    EXPECT_NEAR(s.snapped_x, 100.3, 1.0);
    ViewTransform n = {};
    n.navigator = 1;
    n.canvas_width = n.canvas_height = 1000;
    double c[2] = {100.3, 77.7};
    view_xform_set(&n, 0x3000, 0, 0, 0, c);
    EXPECT_EQ(n.snapped_x, 100.3);
    EXPECT_EQ(n.snapped_y, 77.7);
}

// Zooming about an anchor has to move the centre. Tripling the zoom cuts the anchor's distance
// from the centre to a third, from (300, -300) to (100, -100), so the centre goes from (900, 1100)
// to about (1100, 900), whatever the rotation and mirror.
TEST(ViewXform, ZoomAboutAnchorKeepsItsPlace)
{
    ViewTransform t = make(2000, 2000, 0x10000, 4000, 0, 1, 900, 1100);
    const double anchor[2] = {1200, 800};
    double before[2];
    view_xform_point_rel(&t, anchor, before);
    EXPECT_TRUE(view_xform_set_zoom(&t, 0x30000, anchor));
    double after[2];
    view_xform_point_rel(&t, anchor, after);
    // The anchor keeps its screen place up to the snapping of the centre
    // (at most half a render pixel per axis, before and after).
    EXPECT_NEAR(after[0], before[0], 1.5);
    EXPECT_NEAR(after[1], before[1], 1.5);
}

TEST(ViewXform, ForwardThenInverseIsIdentity)
{
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> coord(-5000, 5000);
    for (int round = 0; round < 400; round++) {
        const u32 zoom = VIEW_ZOOM_MIN + (u32)(rng() % (VIEW_ZOOM_MAX - VIEW_ZOOM_MIN));
        // coord / 5 spans -1000 to 1000, which keeps the centre at 0 or above and so clear of
        // make's negative default.
        ViewTransform t = make(4000, 3000, zoom, (i32)(rng() & 0xFFFF), rng() & 1, rng() & 1, 1000 + coord(rng) / 5,
                               1000 + coord(rng) / 5);
        t.origin_x = (i32)(rng() % 20000) - 10000;
        t.origin_y = (i32)(rng() % 20000) - 10000;
        for (int i = 0; i < 20; i++) {
            const double p[2] = {coord(rng), coord(rng)};
            double r[2], q[2];
            view_xform_point(&t, p, r);
            view_xform_point_inv(&t, r, q);
            // ASSERT rather than EXPECT: the first mismatch ends the test instead of reporting
            // thousands of points, and the round number identifies the geometry.
            ASSERT_NEAR(q[0], p[0], 1e-9) << round;
            ASSERT_NEAR(q[1], p[1], 1e-9) << round;
            view_xform_vector(&t, p, r);
            view_xform_vector_inv(&t, r, q);
            ASSERT_NEAR(q[0], p[0], 1e-9);
            ASSERT_NEAR(q[1], p[1], 1e-9);
            // The display-level matrices are inverses too.
            const double* f = t.level_fwd;
            const double* v = t.level_inv;
            // The matrices are stored by columns: entries 0 and 1 are the image of the x unit
            // vector, 2 and 3 that of y.
            const double fx = f[0] * p[0] + f[2] * p[1], fy = f[1] * p[0] + f[3] * p[1];
            ASSERT_NEAR(v[0] * fx + v[2] * fy, p[0], 1e-9);
            ASSERT_NEAR(v[1] * fx + v[3] * fy, p[1], 1e-9);
        }
    }
}

TEST(ViewXform, RectanglesAndAngles)
{
    ViewTransform t = make(400, 200, 0x20000, 16384); // 200 %, a quarter turn
    t.origin_x = 1000;
    t.origin_y = 500;
    const Rect canvas = {0, 0, 400, 200};
    Rect r, back;
    // A quarter turn is not exact in doubles (cos is 6e-17): floor and
    // ceiling may each take one pixel more.
    view_xform_rect_to_view(&t, &canvas, &r);
    // The quarter turn swaps the sides: the canvas height 200 doubled gives the width, the canvas
    // width 400 doubled gives the height.
    EXPECT_NEAR(r.right - r.left, 400, 2);
    EXPECT_NEAR(r.bottom - r.top, 800, 2);
    // Going back may enlarge the rectangle by a pixel on a side but must not lose any of the
    // canvas, hence the one-sided limits.
    view_xform_rect_bounds(&t, &r, &back);
    EXPECT_LE(back.left, 0);
    EXPECT_GE(back.left, -1);
    EXPECT_LE(back.top, 0);
    EXPECT_GE(back.top, -1);
    EXPECT_GE(back.right, 400);
    EXPECT_LE(back.right, 401);
    EXPECT_GE(back.bottom, 200);
    EXPECT_LE(back.bottom, 201);
    Rect ext;
    view_xform_canvas_extent(&t, &ext);
    EXPECT_NEAR(ext.right - ext.left, 400, 2);
    EXPECT_NEAR(ext.bottom - ext.top, 800, 2);
    // Unrotated the bounds are exact.
    ViewTransform u = make(400, 200, 0x20000);
    u.origin_x = 1000;
    u.origin_y = 500;
    view_xform_rect_to_view(&u, &canvas, &r);
    // The centre (200, 100) sits on the origin (1000, 500), so at 200 % the left edge is 1000 -
    // 400 and the top edge 500 - 200.
    EXPECT_EQ(r.left, 600);
    EXPECT_EQ(r.top, 300);
    EXPECT_EQ(r.right, 1400);
    EXPECT_EQ(r.bottom, 700);
    view_xform_rect_bounds(&u, &r, &back);
    EXPECT_EQ(back.left, 0);
    EXPECT_EQ(back.top, 0);
    EXPECT_EQ(back.right, 400);
    EXPECT_EQ(back.bottom, 200);
    i32 off[2];
    view_xform_canvas_offset(&t, off);
    // The centre is at the canvas middle, where the offset is zero on both axes.
    EXPECT_EQ(off[0], 0);
    EXPECT_EQ(off[1], 0);
    const double pi = 3.14159265358979323846;
    // 16384 of 65536 units is pi / 2, and the turn is subtracted: pi - pi / 2. With the x mirror,
    // direction pi first becomes 0, which agrees with the -pi / 2 expected below.
    EXPECT_NEAR(view_xform_angle_to_view(&t, pi), pi / 2, 1e-12);
    ViewTransform m = make(400, 200, 0x10000, 16384, 1);
    EXPECT_NEAR(view_xform_angle_to_view(&m, pi), -pi / 2, 1e-12);
}

} // namespace

namespace {

// Quarter turns, with and without mirrors: the matrices hold exact 0 and
// +-1, so whole-pixel rectangles keep their sizes and the canvas extent (the
// scroll ranges) is the canvas's own size, not one pixel more on a side.
TEST(ViewXform, QuarterTurnsAreExact)
{
    for (i32 q = 0; q < 4; q++)
        for (u8 mx = 0; mx < 2; mx++) {
            ViewTransform t = make(1000, 600, 0x10000, q * 0x4000, mx);
            for (i32 i = 0; i < 4; i++) {
                EXPECT_TRUE(t.fwd[i] == 0 || std::fabs(t.fwd[i]) == 1) << q << " " << i << " " << t.fwd[i];
                EXPECT_TRUE(t.inv[i] == 0 || std::fabs(t.inv[i]) == 1) << q << " " << i << " " << t.inv[i];
            }
            // This pixel's corner is the view centre and maps to 0, where outward rounding is most
            // sensitive: a result of -6e-17 would floor to -1 and make the rectangle two pixels
            // wide.
            const Rect pixel = {500, 300, 501, 301};
            Rect r;
            view_xform_rect_to_view(&t, &pixel, &r);
            EXPECT_EQ(r.right - r.left, 1) << q;
            EXPECT_EQ(r.bottom - r.top, 1) << q;
            Rect ext;
            view_xform_canvas_extent(&t, &ext);
            // Odd quarter turns exchange width and height. The extent is symmetric about 0 because
            // the centre is the canvas middle.
            const i32 w = q & 1 ? 600 : 1000, h = q & 1 ? 1000 : 600;
            EXPECT_EQ(ext.left, -w / 2) << q;
            EXPECT_EQ(ext.right, w / 2) << q;
            EXPECT_EQ(ext.top, -h / 2) << q;
            EXPECT_EQ(ext.bottom, h / 2) << q;
        }
}

} // namespace

namespace {

// A centre coordinate that is not a number keeps the stored one (an infinite
// one is clamped like any far centre): the mapping stays finite and setting
// the same arguments again reports no change.
TEST(ViewXform, NaNCentreKeepsTheStoredCentre)
{
    ViewTransform t = make(1000, 600, 0x10000, 0, 0, 0, 300, 200);
    double c[2] = {NAN, 250};
    // Only y really changes, from 200 to 250, and that alone makes the call return true; the
    // stored 300 replaces the NaN in c[0].
    EXPECT_TRUE(view_xform_set(&t, 0x10000, 0, 0, 0, c));
    EXPECT_EQ(c[0], 300);
    EXPECT_EQ(t.centre_x, 300);
    EXPECT_EQ(t.centre_y, 250);
    EXPECT_EQ(t.snapped_x, 300);
    // A fresh array is needed since the first call overwrote the NaN in c. NaN never compares
    // equal, even to itself, so the replacement has to happen before the comparison for this to
    // count as no change.
    double again[2] = {NAN, 250};
    EXPECT_FALSE(view_xform_set(&t, 0x10000, 0, 0, 0, again));
    const double anchor[2] = {NAN, NAN};
    // An unusable anchor does not block the zoom change; it only must not leak into the centre.
    EXPECT_TRUE(view_xform_set_zoom(&t, 0x20000, anchor));
    EXPECT_TRUE(std::isfinite(t.centre_x));
    EXPECT_TRUE(std::isfinite(t.centre_y));
    EXPECT_TRUE(std::isfinite(t.snapped_x));
    double inf[2] = {INFINITY, -INFINITY};
    view_xform_set(&t, 0x10000, 0, 0, 0, inf);
    EXPECT_EQ(t.centre_x, 1000 + 8388608.0);
    EXPECT_EQ(t.centre_y, -8388608.0);
}

} // namespace
