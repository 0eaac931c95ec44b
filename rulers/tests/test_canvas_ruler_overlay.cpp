// The canvas ruler's drawing from records a damaged file can hold: origins,
// angles and corners that are not finite or lie absurdly far out, for every
// kind, under plain, rotated and mirrored views. Each is drawn into its list
// and rasterised over the view's clip.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "foundation/mem.h"
#include "raster/tests/support/vrscan.h"
#include "rulers/canvas_ruler_overlay.h"
#include "rulers/ruler_record.h"
#include "view/overlay.h"
#include "view/viewxform.h"

namespace {

constexpr i32 kSize = 96;

ViewTransform view_of(u32 zoom, i32 angle, u8 mirror, Rect* clip)
{
    ViewTransform t = {};
    t.canvas_width = 400;
    t.canvas_height = 300;
    double c[2] = {200, 150};
    view_xform_set(&t, zoom, angle, mirror, 0, c);
    view_xform_set_client(&t, kSize / 2, kSize / 2, kSize, kSize, clip);
    return t;
}

struct CanvasRulerOverlay : ::testing::Test {
    OverlaySet* set = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(vraster_init(), 0);
        set = overlay_set_new();
        ASSERT_NE(set, nullptr);
    }
    void TearDown() override { overlay_set_free(&set); }
};

// A ruler of the kind in the middle of the canvas, 80 pixels out.
RulerRecord ruler(u32 kind)
{
    RulerRecord r = {};
    r.kind = kind;
    r.visible = 1;
    r.origin_x = r.origin_copy_x = 200.5;
    r.origin_y = r.origin_copy_y = 150.5;
    r.points[12] = {-80, -80};
    r.points[13] = {80, -80};
    r.points[14] = {80, 80};
    r.points[15] = {-80, 80};
    return r;
}

// Total coverage of the list over the clip, and whether the rasteriser
// failed.
double coverage(OverlaySet* s, const ViewTransform& t, const Rect& clip, bool* failed)
{
    VrScan scan(clip, 4);
    EXPECT_NE(scan.r, nullptr);
    overlay_rasterize_list(scan.r, &s->lists[CANVAS_RULER_OVERLAY_LIST], &t);
    *failed = vraster_failed(scan.r);
    double sum = 0;
    for (u16 v : scan.mask()) sum += v / 16384.0;
    return sum;
}

} // namespace

// What a damaged record holds is never drawn: an origin, angle or corner
// that is not finite gives no drawing (and the rasteriser no points it
// cannot place) for the kinds it places, while the sound ruler of each kind
// is drawn under every view; an ellipse a million times too large shows
// only its centre's marks, as it would at any size past the view.
TEST_F(CanvasRulerOverlay, GeometryThatIsNotFiniteDrawsNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    constexpr u32 line = 1, quad = 2, vanishing = 4, every = line | quad | vanishing;
    struct Damage {
        const char* name;
        u32 kinds; // the kinds whose drawing the damage takes away
        void (*apply)(RulerRecord*, double nan, double inf);
    } const damages[] = {
        {"origin x NaN", every, [](RulerRecord* r, double n, double) { r->origin_x = r->origin_copy_x = n; }},
        {"origin y infinite", every, [](RulerRecord* r, double, double i) { r->origin_y = r->origin_copy_y = i; }},
        {"angle NaN", line | quad, [](RulerRecord* r, double n, double) { r->angle = n; }},
        {"angle infinite", line | quad, [](RulerRecord* r, double, double i) { r->angle = -i; }},
        {"a corner NaN", quad, [](RulerRecord* r, double n, double) { r->points[13].y = n; }},
        {"a corner infinite", quad, [](RulerRecord* r, double, double i) { r->points[15].x = -i; }},
    };
    struct Kind {
        u32 kind, group;
    } const kinds[] = {{CANVAS_RULER_STRAIGHT, line}, {CANVAS_RULER_PARALLEL, line}, {CANVAS_RULER_VANISHING, vanishing},
                       {CANVAS_RULER_ELLIPSE, quad}, {CANVAS_RULER_CONCENTRIC, quad}};
    struct View {
        const char* name;
        u32 zoom;
        i32 angle;
        u8 mirror;
    } const views[] = {{"100 %", 0x10000, 0, 0}, {"rotated 30, 25 %", 0x4000, 30, 0}, {"mirrored, 3200 %", 0x200000, 0, 1}};
    for (const View& v : views) {
        Rect clip = {0, 0, kSize, kSize};
        const ViewTransform t = view_of(v.zoom, v.angle, v.mirror, &clip);
        for (const Kind& k : kinds) {
            SCOPED_TRACE(std::string(v.name) + ", kind " + std::to_string(k.kind));
            overlay_clear(set, CANVAS_RULER_OVERLAY_LIST);
            RulerRecord sound = ruler(k.kind);
            EXPECT_NE(canvas_ruler_overlay(set, &sound, nullptr), 0u);
            bool failed = false;
            EXPECT_GT(coverage(set, t, clip, &failed), 10.0) << "the sound ruler is not drawn";
            EXPECT_FALSE(failed);
            for (const Damage& d : damages) {
                if (!(d.kinds & k.group)) continue;
                SCOPED_TRACE(d.name);
                overlay_clear(set, CANVAS_RULER_OVERLAY_LIST);
                RulerRecord r = ruler(k.kind);
                d.apply(&r, nan, inf);
                canvas_ruler_overlay(set, &r, nullptr);
                EXPECT_EQ(coverage(set, t, clip, &failed), 0.0);
                EXPECT_FALSE(failed);
            }
            if (k.group != quad) continue;
            // The centre's marks alone, against the same ruler with its
            // corners a million times further out.
            overlay_clear(set, CANVAS_RULER_OVERLAY_LIST);
            RulerRecord wide = ruler(k.kind);
            for (int i = 12; i < 16; i++) wide.points[i] = {wide.points[i].x * 4, wide.points[i].y * 4};
            canvas_ruler_overlay(set, &wide, nullptr);
            const double marks = coverage(set, t, clip, &failed);
            overlay_clear(set, CANVAS_RULER_OVERLAY_LIST);
            RulerRecord far = ruler(k.kind);
            for (int i = 12; i < 16; i++) far.points[i] = {far.points[i].x * 4e6, far.points[i].y * 4e6};
            canvas_ruler_overlay(set, &far, nullptr);
            EXPECT_EQ(coverage(set, t, clip, &failed), marks) << "a far ring reaches the view";
            EXPECT_FALSE(failed);
        }
    }
}
