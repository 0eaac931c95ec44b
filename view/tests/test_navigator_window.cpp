// The navigator on screen: its fit and level, the frame of the active view
// (shown or hidden, and its contrast pixels), the empty navigator, dragging
// in it to scroll the active view, and which level updates it takes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/display.h"
#include "toolkit/winproc.h"
#include "view/navigator.h"
#include "view/overlay.h"
#include "view/tests/support/inputfix.h"
#include "view/viewgeom.h"
#include "view/viewpaint.h"
#include "view/viewrender.h"

namespace {

// The fit of the common cases: a large canvas, one smaller than the client
// (100 %, level 0), a tall one and odd sizes whose low bits are cleared.
TEST(NavigatorFit, LevelSizeAndZoomOfTheFit)
{
    struct Case {
        i32 w, h, cw, ch;
        double f;
        i32 level, wl, hl;
        u32 zoom;
    } cases[] = {
        {4000, 3000, 200, 150, 0.05, 4, 4000, 2992, 3276},
        {100, 80, 200, 150, 1.875, 0, 100, 80, 0x10000},
        {1000, 4000, 200, 150, 0.0375, 4, 992, 4000, 2457},
        {3841, 2161, 200, 150, 200.0 / 3841, 4, 3840, 2160, 3413},
        {200, 150, 200, 150, 1.0, 0, 200, 150, 0x10000},
    };
    for (const Case& c : cases) {
        NavigatorFit fit;
        navigator_fit_params(c.w, c.h, c.cw, c.ch, &fit);
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        EXPECT_DOUBLE_EQ(fit.f, c.f);
        EXPECT_EQ(fit.level, c.level);
        EXPECT_EQ(fit.width, c.wl);
        EXPECT_EQ(fit.height, c.hl);
        EXPECT_EQ(fit.zoom, c.zoom);
    }
}

// The panel's sliders: 0 at 1/128, 140 at 100 %, 260 at 6400 %; the angle
// as a signed turn around 180.
TEST(NavigatorFit, SliderValues)
{
    EXPECT_EQ(navigator_zoom_slider_value(512), 0);
    EXPECT_EQ(navigator_zoom_slider_value(0x10000), 140);
    EXPECT_EQ(navigator_zoom_slider_value(0x400000), 260);
    EXPECT_EQ(navigator_angle_slider_value(0), 180);
    EXPECT_EQ(navigator_angle_slider_value(16384), 270);
    EXPECT_EQ(navigator_angle_slider_value(49152), 90);
}

LRESULT panel_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*) { return win_default_proc(w, m, wp, lp); }

constexpr i32 k_nav_w = 200, k_nav_h = 150;

class NavigatorWindow : public ViewInputFixture {
protected:
    void SetUp() override
    {
        ViewInputFixture::SetUp();
        if (HasFatalFailure()) return;
        navigator_settings = {};
        panel = win_create(nullptr, panel_proc, nullptr, nullptr, WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST, 520, 60,
                           k_nav_w, k_nav_h, nullptr, 0, 0, L"Navigator");
        ASSERT_NE(panel, nullptr);
        RECT rc;
        GetClientRect(panel, &rc);
        ASSERT_EQ(rc.right, k_nav_w);
        ASSERT_EQ(navigator_create(panel), 0);
        ASSERT_NE(navigator, nullptr);
        view_shell.navigator_follow = navigator_set_view;
        navigator_set_view(view_active);
        in_pump(100);
    }
    void TearDown() override
    {
        if (panel) DestroyWindow(panel);
        EXPECT_EQ(navigator, nullptr) << "the record goes with its window";
        ViewInputFixture::TearDown();
        navigator_settings = {};
    }
    std::vector<u32> screen() { return viewtest_read_client(navigator_window, k_nav_w, k_nav_h); }
    bool frame_listed() { return overlay_list_first(navigator->render, NAVIGATOR_FRAME_LIST) != nullptr; }
    HWND panel = nullptr;
};

// The navigator takes the active view's canvas and fits it.
TEST_F(NavigatorWindow, FollowsTheActiveViewAndFits)
{
    ASSERT_EQ(navigator->canvas, canvas);
    NavigatorFit fit;
    navigator_fit_params(canvas->width, canvas->height, k_nav_w, k_nav_h, &fit);
    EXPECT_EQ(navigator->xform.zoom, fit.zoom);
    EXPECT_EQ(navigator->xform.level, fit.level);
    EXPECT_EQ(navigator->render->xform.zoom, fit.zoom) << "the render took the fitted transform";
    // The view shows the whole canvas and more: its frame lies around the
    // whole navigator, where none of it could be seen.
    EXPECT_FALSE(frame_listed());
    view_set_zoom(view, 0x20000, nullptr); // the frame lies inside the canvas
    in_pump(50);
    EXPECT_TRUE(frame_listed());
}

// Without a view the navigator shows the panel colour everywhere, where it
// showed the canvas before.
TEST_F(NavigatorWindow, EmptyNavigatorShowsThePanelColour)
{
    WININFO* info = win_info(navigator_window);
    ASSERT_NE(info, nullptr);
    const u32 panel_colour = navigator_panel_colour(info->ui_context) & 0xFFFFFF;
    const std::vector<u32> before = screen();
    const u32 middle = before[(k_nav_h / 2) * k_nav_w + k_nav_w / 2] & 0xFFFFFF;
    ASSERT_NE(middle, panel_colour) << "the canvas is shown while the view is active";
    views_destroy_for_canvas(canvas);
    canvas = nullptr;
    in_pump(100);
    EXPECT_EQ(navigator->canvas, nullptr);
    const std::vector<u32> after = screen();
    i32 other = 0;
    for (u32 p : after) other += (p & 0xFFFFFF) != panel_colour;
    EXPECT_EQ(other, 0) << std::hex << "panel " << panel_colour << " middle " << after[(k_nav_h / 2) * k_nav_w + 100];
    // Input is ignored without a canvas: a press starts no drag (which would
    // block the shortcut keys first).
    g_in.lines.clear();
    SendMessageW(navigator_window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 50));
    SendMessageW(navigator_window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(80, 70));
    SendMessageW(navigator_window, WM_LBUTTONUP, 0, MAKELPARAM(80, 70));
    EXPECT_TRUE(g_in.lines.empty()) << g_in.lines[0];
    EXPECT_EQ(navigator->canvas, nullptr);
}

// The window list making no view current deactivates the last view: the
// navigator, which follows the active view, lets go of the canvas while the
// view and its canvas live on, shows only the panel colour, and a real drag
// in it moves nothing.
TEST_F(NavigatorWindow, DeactivatingTheLastViewEmptiesItAndItIgnoresDrags)
{
    WININFO* info = win_info(navigator_window);
    ASSERT_NE(info, nullptr);
    const u32 panel_colour = navigator_panel_colour(info->ui_context) & 0xFFFFFF;
    view_set_zoom(view, 0x40000, nullptr); // room to scroll
    in_pump(100);
    i32 panel_pixels = 0;
    for (u32 p : screen()) panel_pixels += (p & 0xFFFFFF) == panel_colour;
    ASSERT_LT(panel_pixels, k_nav_w * k_nav_h / 2) << "the canvas is shown while the view is active";
    ASSERT_EQ(view_current(), view);

    view_make_current(nullptr);
    in_pump(100);
    ASSERT_EQ(view_active, nullptr);
    ASSERT_NE(view->window, nullptr) << "the view stays, only inactive";
    EXPECT_EQ(view->canvas, canvas);
    EXPECT_EQ(navigator->canvas, nullptr);
    const std::vector<u32> empty = screen();
    i32 other = 0;
    for (u32 p : empty) other += (p & 0xFFFFFF) != panel_colour;
    EXPECT_EQ(other, 0) << std::hex << "panel " << panel_colour << " centre " << empty[(k_nav_h / 2) * k_nav_w + k_nav_w / 2];

    i32 sx0, sy0;
    view_scroll_positions(view, &sx0, &sy0);
    const ViewTransform before = view->transform;
    g_in.lines.clear();
    POINT a = {100, 75};
    ClientToScreen(navigator_window, &a);
    ASSERT_EQ(WindowFromPoint(a), navigator_window);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", a.x, a.y));
    ASSERT_TRUE(in_xdo("mousedown 1"));
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", a.x + 20, a.y + 15));
    EXPECT_EQ(view->behaviour_kind, 0u) << "no drag of the view began";
    EXPECT_EQ(view->drag_state, 0u);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", a.x + 40, a.y + 30));
    ASSERT_TRUE(in_xdo("mouseup 1"));
    in_pump(100);
    i32 sx1, sy1;
    view_scroll_positions(view, &sx1, &sy1);
    EXPECT_EQ(sx1, sx0);
    EXPECT_EQ(sy1, sy0);
    EXPECT_EQ(view->transform.snapped_x, before.snapped_x);
    EXPECT_EQ(view->transform.snapped_y, before.snapped_y);
    EXPECT_EQ(view->transform.visible.left, before.visible.left);
    EXPECT_EQ(view->transform.visible.top, before.visible.top);
    EXPECT_TRUE(g_in.lines.empty()) << "the keys were blocked for a drag: " << g_in.lines[0];
    EXPECT_EQ(screen(), empty) << "the navigator still shows only the panel colour";

    // The view made current again brings the canvas back.
    view_make_current(view);
    in_pump(100);
    EXPECT_EQ(navigator->canvas, canvas);
}

// With the setting clear, the frame stays whatever the panel's switch says;
// with it set, the switch shows and hides it.
TEST_F(NavigatorWindow, FrameSwitchOnlyCountsWithTheSetting)
{
    view_set_zoom(view, 0x20000, nullptr); // the frame lies inside the canvas
    in_pump(50);
    navigator_set_mode(0);
    EXPECT_EQ(navigator->frame_shown, 1);
    EXPECT_TRUE(frame_listed());
    navigator_settings.hide_frame = 1;
    navigator_set_mode(0);
    EXPECT_EQ(navigator->frame_shown, 0);
    EXPECT_FALSE(frame_listed());
    in_pump(50);
    // The hidden frame leaves only the canvas picture: one colour inside.
    const std::vector<u32> hidden = screen();
    navigator_set_mode(1);
    EXPECT_TRUE(frame_listed());
    in_pump(50);
    const std::vector<u32> shown = screen();
    i32 differ = 0;
    for (size_t i = 0; i < shown.size(); i++) differ += shown[i] != hidden[i];
    EXPECT_GT(differ, 40) << "the frame appears on screen again";
}

// The frame's pixels are the contrast of the picture under them (each
// channel with its top bit flipped): every pixel of all four edges, and
// nothing else changes but the up-line inside.
TEST_F(NavigatorWindow, FramePixelsAreTheContrastOfThePicture)
{
    view_set_zoom(view, 0x20000, nullptr); // the frame lies inside the canvas
    in_pump(100);
    navigator_settings.hide_frame = 1;
    navigator_set_mode(0);
    in_pump(100);
    const std::vector<u32> plain = screen();
    navigator_set_mode(1);
    in_pump(100);
    const std::vector<u32> framed = screen();
    auto at = [](const std::vector<u32>& px, i32 x, i32 y) { return px[(size_t)y * k_nav_w + x] & 0xFFFFFF; };
    auto contrast = [&](i32 x, i32 y) {
        const u32 p = at(plain, x, y), f = at(framed, x, y);
        for (int s = 0; s < 24; s += 8)
            if (std::abs((i32)(((p >> s) & 0xFF) ^ 0x80) - (i32)((f >> s) & 0xFF)) > 2) return false;
        return true;
    };
    // The changed pixels' bounds are the frame's outer edges.
    i32 left = k_nav_w, top = k_nav_h, right = -1, bottom = -1;
    for (i32 y = 0; y < k_nav_h; y++)
        for (i32 x = 0; x < k_nav_w; x++)
            if (at(plain, x, y) != at(framed, x, y)) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, 0) << "no frame on screen";
    // Where the view's visible area lies in the navigator: its half sizes
    // in navigator pixels about the view's centre.
    const ViewTransform& vt = view->transform;
    const double mid[2] = {(vt.visible.left + vt.visible.right) / 2.0, (vt.visible.top + vt.visible.bottom) / 2.0};
    double centre[2], c[2];
    view_xform_point_inv(&vt, mid, centre);
    view_xform_point(&navigator->xform, centre, c);
    const double cx = c[0] - navigator->xform.visible.left, cy = c[1] - navigator->xform.visible.top;
    const double hw = vt.inv_scale * (vt.visible.right - vt.visible.left) / 2 * navigator->xform.scale;
    const double hh = vt.inv_scale * (vt.visible.bottom - vt.visible.top) / 2 * navigator->xform.scale;
    ASSERT_GT(hw, 8);
    ASSERT_GT(hh, 8);
    EXPECT_NEAR(left, cx - hw, 1.5);
    EXPECT_NEAR(right, cx + hw, 1.5);
    EXPECT_NEAR(top, cy - hh, 1.5);
    EXPECT_NEAR(bottom, cy + hh, 1.5);
    ASSERT_GT(left, 0);
    ASSERT_GT(top, 0);
    ASSERT_LT(right, k_nav_w - 1);
    ASSERT_LT(bottom, k_nav_h - 1);
    // Every pixel of the four edges is the full contrast of the picture.
    i32 wrong = 0;
    std::string first;
    auto edge = [&](i32 x, i32 y) {
        if (contrast(x, y)) return;
        if (!wrong++) {
            char b[96];
            snprintf(b, sizeof b, "(%d, %d): picture %06x shown %06x", x, y, at(plain, x, y), at(framed, x, y));
            first = b;
        }
    };
    for (i32 x = left; x <= right; x++) edge(x, top), edge(x, bottom);
    for (i32 y = top + 1; y < bottom; y++) edge(left, y), edge(right, y);
    EXPECT_EQ(wrong, 0) << "first: " << first;
    // Inside, only the up-line's column from the centre to the top edge
    // changed; outside the frame the picture is unchanged.
    i32 inside = 0, line = 0;
    for (i32 y = top + 1; y < bottom; y++)
        for (i32 x = left + 1; x < right; x++) {
            if (at(plain, x, y) == at(framed, x, y)) continue;
            if (std::abs(x - cx) <= 1.5 && y <= cy + 1) {
                line++;
                // The line's end at the centre covers part of its pixel.
                EXPECT_TRUE(y >= cy - 1 || contrast(x, y)) << x << ", " << y;
            } else {
                inside++;
            }
        }
    EXPECT_EQ(inside, 0);
    EXPECT_GE(line, (i32)(cy - top) - 2) << "the up-line reaches from the centre to the top";
}

// Updates of the navigator's own level repaint it; other levels and other
// canvases are ignored.
TEST_F(NavigatorWindow, OnlyItsOwnLevelUpdatesIt)
{
    const u32 level = (u32)navigator->xform.level;
    const Rect all = canvas->rect;
    canvas_mark_level_tiles(canvas, &all, level, LEVEL_TILE_COMPOSED);
    for (u32 other = 0; other < 6; other++) {
        if (other == level) continue;
        canvas_mark_level_tiles(canvas, &all, other, LEVEL_TILE_COMPOSED);
        view_paint_trace = {};
        navigator_update_canvas_rect(canvas, &all, other);
        EXPECT_EQ(view_paint_trace.kind, 0) << "level " << other;
    }
    view_paint_trace = {};
    navigator_update_canvas_rect(nullptr, &all, level);
    EXPECT_EQ(view_paint_trace.kind, 0);
    const Rect part = {0, 0, 120, 80};
    navigator_update_canvas_rect(canvas, &part, level);
    ASSERT_NE(view_paint_trace.kind, 0);
    // Only the part's tiles are shown again.
    EXPECT_LE(view_paint_trace.client.right, (i32)std::ceil(120 * navigator->xform.scale) + 40);
    // The same reaches it through the refresh of a rebuilt level.
    canvas_mark_level_tiles(canvas, &all, level, LEVEL_TILE_COMPOSED);
    view_paint_trace = {};
    canvas_views_refresh_level(canvas, &part, level);
    EXPECT_NE(view_paint_trace.kind, 0);
}

// The canvas moving its views after a size change makes the navigator refit
// at its next level update instead of painting tiles of the old fit.
TEST_F(NavigatorWindow, ShiftedViewsRefitAtTheNextUpdate)
{
    const u32 fitted = navigator->xform.zoom;
    double centre[2] = {navigator->xform.centre_x, navigator->xform.centre_y};
    view_render_lock();
    view_xform_set(&navigator->xform, fitted / 2, 0, 0, 0, centre);
    view_render_unlock();
    ASSERT_NE(navigator->xform.zoom, fitted);
    display_services.views_shift(canvas, 10, 0);
    EXPECT_EQ(navigator->refit_pending, 1);
    const Rect all = canvas->rect;
    // Another level leaves the refit waiting (no messages are handled
    // meanwhile: a refit posted by the canvas's own idle work waits too).
    navigator_update_canvas_rect(canvas, &all, (u32)navigator->xform.level + 1);
    EXPECT_EQ(navigator->refit_pending, 1);
    navigator_update_canvas_rect(canvas, &all, (u32)navigator->xform.level);
    in_pump(100);
    EXPECT_EQ(navigator->refit_pending, 0);
    EXPECT_EQ(navigator->xform.zoom, fitted);
}

// A canvas that changes its size swaps in new display levels and frees the
// old ones: the navigator samples the new ones at once (the old ones are
// freed memory) and refits to the new size at its next update.
TEST_F(NavigatorWindow, SizeChangeHandsTheNewLevelsOverAndRefits)
{
    const i32 w = canvas->width, h = canvas->height;
    CanvasFormat f = canvas->format;
    f.width = h;
    f.height = w;
    ASSERT_EQ(canvas_apply_format(canvas, &f, false), 0);
    for (i32 i = 0; i < VIEW_LEVELS; i++)
        EXPECT_EQ(navigator->render->levels[i], canvas->display_images[i]) << "level " << i;
    EXPECT_EQ(navigator->refit_pending, 1);
    // Until the refit the navigator's fit is the old size's.
    navigator->refit_pending = 0;
    view_render_lock();
    navigator_take_levels(canvas);
    view_render_unlock();
    EXPECT_EQ(navigator->refit_pending, 1);
    const Rect all = canvas->rect;
    canvas_views_refresh_level(canvas, &all, (u32)navigator->xform.level);
    in_pump(100);
    EXPECT_EQ(navigator->refit_pending, 0);
    EXPECT_EQ(navigator->xform.canvas_width, h);
    EXPECT_EQ(navigator->xform.canvas_height, w);
    NavigatorFit fit;
    navigator_fit_params(h, w, k_nav_w, k_nav_h, &fit);
    EXPECT_EQ(navigator->xform.zoom, fit.zoom);
    view_render_lock();
    navigator_take_levels(canvas);
    view_render_unlock();
    EXPECT_EQ(navigator->refit_pending, 0) << "same size: the fit stands";
}

// Dragging in the navigator at a view angle of 90 degrees scrolls the view
// along its own axes: a drag to the right moves the canvas under the view
// along the view's vertical axis.
TEST_F(NavigatorWindow, DragAtNinetyDegreesScrollsAlongTheViewsAxes)
{
    view_set_zoom(view, 0x40000, nullptr);
    view_set_angle(view, 16384);
    in_pump(100);
    i32 sx0, sy0;
    view_scroll_positions(view, &sx0, &sy0);
    const Rect before = view->transform.visible;
    const double centre_before[2] = {view->transform.snapped_x, view->transform.snapped_y};
    POINT a = {100, 75};
    ClientToScreen(navigator_window, &a);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", a.x, a.y));
    ASSERT_TRUE(in_xdo("mousedown 1"));
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", a.x + 5, a.y));
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", a.x + 10, a.y));
    EXPECT_EQ(view->behaviour_kind, (u32)BK_HAND) << "the view's drag runs";
    ASSERT_TRUE(in_xdo("mouseup 1"));
    in_pump(100);
    EXPECT_EQ(view->behaviour_kind, 0u) << "the capture's end ends the drag";
    EXPECT_EQ(view->drag_state, 0u);
    i32 sx1, sy1;
    view_scroll_positions(view, &sx1, &sy1);
    // 10 navigator pixels are 10 / nav scale canvas pixels, 4 view pixels each.
    const double expect = 10.0 / navigator->xform.scale * 4.0;
    const Rect after = view->transform.visible;
    EXPECT_EQ(sx1, sx0) << "no move along the view's x axis";
    EXPECT_NEAR(std::abs(sy1 - sy0), expect, 2.0);
    EXPECT_EQ(after.left - before.left, sx1 - sx0) << "the visible area moved with the bars";
    EXPECT_EQ(after.top - before.top, sy1 - sy0);
    // The canvas point at the view's middle moved along canvas x, the
    // navigator drag's direction, by the dragged distance.
    EXPECT_NEAR(view->transform.snapped_x - centre_before[0], 10.0 / navigator->xform.scale, 1.0);
    EXPECT_NEAR(view->transform.snapped_y, centre_before[1], 0.5);
}

} // namespace
