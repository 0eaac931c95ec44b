// The canvas engine's seams into the views, driven through the canvas
// engine's own calls: levels handed to the views, the active view's vector
// mapping and origin, view shifts with the full redraw that applies them,
// and the view area the canvas takes from the active view.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/display.h"
#include "foundation/mem.h"
#include "pixel/tilepool.h"
#include "view/image32.h"
#include "view/viewcore.h"
#include "view/behaviour.h"
#include "view/viewrecord.h"

namespace {

struct Seams : ::testing::Test {
    Canvas* c = nullptr;
    ViewRecord v = {};
    ViewRecord w = {};
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tilepool_init(), 0);
        ASSERT_EQ(view_module_init(), 0);
        CanvasCreateParams p = {};
        p.format.width = 600;
        p.format.height = 400;
        p.format.resolution = 1857713;
        c = canvas_create(&p, CANVAS_CREATE_UNLISTED);
        ASSERT_NE(c, nullptr);
        for (ViewRecord* x : {&v, &w}) {
            x->kind = VIEW_KIND_CANVAS;
            x->canvas = c;
            x->render = view_render_create(VIEW_RENDER_CANVAS, nullptr, 96);
            ASSERT_NE(x->render, nullptr);
            x->transform.canvas_width = 600;
            x->transform.canvas_height = 400;
            double centre[2] = {300, 200};
            view_xform_set(&x->transform, 0x20000, 0, 0, 0, centre);
            x->client_width = 800;
            x->client_height = 500;
            x->centre_x = 400;
            x->centre_y = 250;
            x->transform.origin_x = 3000;
            x->transform.origin_y = 2000;
            view_xform_set_client(&x->transform, 400, 250, 800, 500, &x->transform.visible);
            view_render_set_geometry(x->render, 2, &x->transform);
        }
        v.next = &w;
        w.prev = &v;
        c->views.first = &v;
        c->views.last = &w;
        c->active_view = &v;
    }
    void TearDown() override
    {
        c->views = {};
        c->active_view = nullptr;
        view_render_free(&v.render);
        view_render_free(&w.render);
        if (c) canvas_destroy(&c);
        view_module_term();
        tilepool_term();
    }
};

TEST_F(Seams, LevelsReachEveryViewOrTheActiveOne)
{
    ASSERT_NE(c->display_images[0], nullptr);
    canvas_hooks.views_take_levels(c);
    for (i32 i = 0; i < VIEW_LEVELS; i++) {
        EXPECT_EQ(v.render->levels[i], c->display_images[i]);
        EXPECT_EQ(w.render->levels[i], c->display_images[i]);
    }
    view_render_set_levels(v.render, nullptr);
    view_render_set_levels(w.render, nullptr);
    canvas_hooks.active_view_take_levels(c);
    EXPECT_EQ(v.render->levels[3], c->display_images[3]);
    EXPECT_EQ(w.render->levels[3], nullptr);
    // The surround colour is the level images' fill.
    EXPECT_EQ(view_render_surround(v.render), c->display_images[0]->fill);
}

TEST_F(Seams, VectorMappingAndOriginOfTheActiveView)
{
    // A view shift of the canvas engine widens its margins by the mapped vector.
    c->view_margins[0] = c->view_margins[1] = c->view_margins[2] = c->view_margins[3] = 0;
    canvas_note_view_shift(c, -7, 3, false);
    EXPECT_EQ(c->view_margins[0], 14); // 200 %: 7 canvas pixels leftward are 14 render pixels
    EXPECT_EQ(c->view_margins[3], 6);
    double o[2];
    display_services.view_origin(&v, o);
    EXPECT_EQ(o[0], 3000);
    EXPECT_EQ(o[1], 2000);
    const double in[2] = {1.5, -2};
    double out[2];
    display_services.view_xform_vector(&v, in, out);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], -4);
}

TEST_F(Seams, ShiftedViewsRecentreAtTheirFullRedraw)
{
    canvas_shift_views(c, 10, -5, 0);
    for (ViewRecord* x : {&v, &w}) {
        EXPECT_EQ(x->centre_shift[0], 10);
        EXPECT_EQ(x->centre_shift[1], -5);
        EXPECT_EQ(x->resize_pending, 1);
    }
    const double sx = v.transform.snapped_x, sy = v.transform.snapped_y;
    EXPECT_TRUE(display_services.view_full_redraw(&v));
    EXPECT_EQ(v.resize_pending, 0);
    EXPECT_EQ(v.centre_shift[0], 0);
    EXPECT_EQ(v.transform.snapped_x, sx + 10);
    EXPECT_EQ(v.transform.snapped_y, sy - 5);
    // The renderer took the transform and laid its map out afresh; the
    // canvas took the view's display level and visible area.
    EXPECT_EQ(v.render->xform.snapped_x, sx + 10);
    EXPECT_EQ(v.render->map->visible.left, v.transform.visible.left);
    EXPECT_EQ(v.render->levels[0], c->display_images[0]);
    EXPECT_EQ(c->display_level, v.transform.level);
    Rect bounds;
    view_xform_rect_bounds(&v.transform, &v.transform.visible, &bounds);
    EXPECT_EQ(c->view_visible_rect.left, bounds.left);
    EXPECT_EQ(c->view_visible_rect.bottom, bounds.bottom);
    // Display-level tiles of 32 pixels map to 64 render pixels at 200 %.
    EXPECT_EQ(c->view_mapping[2], 64);
    EXPECT_EQ(c->view_mapping[5], 64);
    EXPECT_FALSE(display_services.view_full_redraw(&v)); // nothing pending now
    EXPECT_EQ(display_services.view_take_change_bits(&v, 0xFF), 0u);
}

// The canvas engine maps its view shifts through the active view on the
// session thread while the UI thread lays the view out anew: every mapped
// vector and origin is that of one whole transform, never half of each.
TEST_F(Seams, VectorAndOriginReadWholeTransformsWhileTheViewLaysOut)
{
    ViewTransform a = v.transform, b = v.transform;
    double centre[2] = {300, 200};
    view_xform_set(&b, 0x30000, 0x2000, 1, 0, centre);
    b.origin_x = -7000;
    b.origin_y = 9000;
    const double in[2] = {1, 1};
    double va[2], vb[2];
    view_xform_vector(&a, in, va);
    view_xform_vector(&b, in, vb);
    std::atomic<bool> stop{false};
    std::thread ui([&] {
        for (i32 k = 0; !stop.load(); k++) {
            view_render_lock();
            view_render_set_geometry(v.render, 0, k & 1 ? &b : &a);
            view_render_unlock();
        }
    });
    i64 mixed = 0;
    for (i32 k = 0; k < 2000000; k++) {
        double out[2], o[2];
        display_services.view_xform_vector(&v, in, out);
        display_services.view_origin(&v, o);
        if (!(out[0] == va[0] && out[1] == va[1]) && !(out[0] == vb[0] && out[1] == vb[1])) mixed++;
        if (!(o[0] == a.origin_x && o[1] == a.origin_y) && !(o[0] == b.origin_x && o[1] == b.origin_y)) mixed++;
    }
    stop = true;
    ui.join();
    EXPECT_EQ(mixed, 0);
}

// The full redraw runs on the session thread while the UI thread owns the
// view's transform between messages and holds the render lock while it
// moves or resizes the window: the redraw touches the transform and the
// pending flags only once it holds that lock.
TEST_F(Seams, FullRedrawChangesTheTransformOnlyUnderTheRenderLock)
{
    canvas_shift_views(c, 10, -5, 0);
    const ViewTransform before = v.transform;
    view_render_lock(); // the UI thread in the middle of a window move
    std::atomic<bool> done{false};
    std::thread session([&] {
        display_services.view_full_redraw(&v);
        done = true;
    });
    Sleep(150);
    EXPECT_FALSE(done.load());
    EXPECT_EQ(v.resize_pending, 1);
    EXPECT_EQ(v.transform.snapped_x, before.snapped_x);
    EXPECT_EQ(v.transform.snapped_y, before.snapped_y);
    EXPECT_EQ(v.transform.visible.left, before.visible.left);
    view_render_unlock();
    session.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(v.resize_pending, 0);
    EXPECT_EQ(v.transform.snapped_x, before.snapped_x + 10);
}

} // namespace

// The canvas's change bits are the overlay requests of its views' hovers:
// taking them gives the overlay lists to redraw (list 13, the guides) when
// a guide is shown and asked for or turned on or off, nothing otherwise;
// the requests are used up either way, and a hover that asks for hit tests
// is tested anew.
TEST_F(Seams, ChangeBitsBecomeTheHoverOverlaysToRedraw)
{
    static Layer paper = {};
    struct Case {
        const char* what;
        bool paper_current;  // a paper grid is the canvas's current one
        u32 shown_before;    // the hover's overlay flags before
        u32 request;         // the canvas's change bits
        u32 lists;           // overlay lists to redraw
    };
    const Case cases[] = {
        {"nothing asked, nothing shown", false, 0, 0, 0},
        {"grid shown and asked for", true, 0x10, 0x10, 0x2000},
        {"asked for, shown in neither state", false, 0, 0x10, 0},
        {"grid turned on", true, 0, 0, 0x2000},
        {"grid turned off", false, 0x10, 0, 0x2000},
        {"shown, not asked", true, 0x10, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c->current_rulers[0] = k.paper_current ? &paper : nullptr;
        v.hover_state = {};
        v.hover_state.overlay_flags = k.shown_before;
        c->change_bits = k.request | 0x80000000u; // a bit the hover does not take
        EXPECT_EQ(display_services.view_take_change_bits(&v, c->change_bits), k.lists);
        EXPECT_EQ(c->change_bits, 0x80000000u) << "the overlay requests are taken";
        EXPECT_EQ(v.hover_state.overlay_flags & 0x10, k.paper_current ? 0x10u : 0u);
    }
    c->current_rulers[0] = nullptr;
    // A hover that asks for hit tests forgets its old hit and tests again.
    v.hover_state = {};
    v.hover_state.hit_flags = 0x1;
    v.hover_state.hit_source = HIT_PATH;
    v.hover_state.hit_path_id = 77;
    display_services.view_take_change_bits(&v, 0);
    EXPECT_EQ(v.hover_state.hit_source, (u32)HIT_NONE);
    EXPECT_EQ(v.hover_state.hit_path_id, 0u);
    // Without hit tests the hit stays.
    v.hover_state.hit_flags = 0;
    v.hover_state.hit_source = HIT_PATH;
    display_services.view_take_change_bits(&v, 0);
    EXPECT_EQ(v.hover_state.hit_source, (u32)HIT_PATH);
}
