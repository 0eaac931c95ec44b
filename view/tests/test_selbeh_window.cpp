// The marquee on a real view under Wine and Xvfb: drags with the real
// pointer (xdotool), the modifiers the shortcut engine would report, and the
// resulting selection read back from the selection layer's pixels; the
// dragged rectangle rule on its own.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

#include "view/tests/support/selectview.h"
#include "view/viewgeom.h"
#include "view/viewxform.h"

using namespace selectview;

namespace {

struct Marquee : SelectViewFixture {};

bool same(const Rect& a, const Rect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

::testing::AssertionResult selection_is(const Marquee& f, const Rect& want)
{
    u64 count;
    const Rect got = f.selection_box(&count);
    const u64 area = (u64)(want.right - want.left) * (u64)(want.bottom - want.top);
    if (same(got, want) && count == area) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "selection " << got.left << "," << got.top << "-" << got.right << ","
                                         << got.bottom << " (" << count << " pixels), want " << want.left << ","
                                         << want.top << "-" << want.right << "," << want.bottom << " (" << area
                                         << ")";
}

} // namespace

// The rule shared by the marquee, the zoom rectangle and the shape and text
// frames: outward snapping, Shift squares, Alt centres on the start, the
// limit and the clamp; modifiers count only when asked for.
TEST_F(Marquee, DragRectangleRule)
{
    struct Case {
        double start[2], current[2];
        u32 mods;
        bool clamp, limit, use_mods;
        double a[2], b[2];
        bool centred;
    } cases[] = {
        {{50, 50}, {80, 60}, 0, false, false, true, {50, 50}, {80, 60}, false},
        {{50.3, 50.7}, {80.2, 60.1}, 0, false, false, true, {50, 50}, {81, 61}, false},
        {{50, 50}, {80, 60}, 1, false, false, true, {50, 50}, {60, 60}, false},
        {{50, 50}, {80, 60}, 1, false, false, false, {50, 50}, {80, 60}, false},
        {{50, 50}, {20, 70}, 1, false, false, true, {50, 50}, {30, 70}, false},
        {{50, 50}, {80, 60}, 4, false, false, true, {21, 41}, {80, 60}, true},
        {{50, 50}, {20, 40}, 4, false, false, true, {79, 59}, {20, 40}, true},
        {{50, 50}, {80, 60}, 5, false, false, true, {41, 41}, {60, 60}, true},
        {{50, 50}, {500, 60}, 0, false, true, true, {50, 50}, {250, 60}, false},
        {{50, 50}, {500, 60}, 0, true, false, true, {50, 50}, {200, 60}, false},
        {{50, 50}, {-30, 400}, 0, true, true, true, {50, 50}, {0, 150}, false},
        {{150, 50}, {500, 60}, 4, false, true, true, {51, 41}, {250, 60}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "start " << k.start[0] << "," << k.start[1] << " current "
                                          << k.current[0] << "," << k.current[1] << " mods " << k.mods);
        modifiers = k.mods;
        EXPECT_EQ(drag_rect(view, k.start, k.current, k.clamp, k.limit, k.use_mods), k.centred);
        EXPECT_DOUBLE_EQ(view->drag_rect[0][0], k.a[0]);
        EXPECT_DOUBLE_EQ(view->drag_rect[0][1], k.a[1]);
        EXPECT_DOUBLE_EQ(view->drag_rect[1][0], k.b[0]);
        EXPECT_DOUBLE_EQ(view->drag_rect[1][1], k.b[1]);
    }
    modifiers = 0;
}

// A plain drag selects the rectangle of the pixels under the press and the
// release, as one closed step; a new plain drag replaces it.
TEST_F(Marquee, DragSelectsTheRectangleAsOneStep)
{
    const u32 before = steps();
    drag(20, 30, 79, 69);
    EXPECT_TRUE(selection_is(*this, {20, 30, 80, 70}));
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(history_open_session(canvas), nullptr);
    EXPECT_EQ(current_drag_session, nullptr);
    EXPECT_EQ(canvas->selection_has_content, 1);
    EXPECT_EQ(view->drag_substate, 0u) << "the reply ends the rectangle's display";
    EXPECT_GT(refreshes, 0u);
    drag(100, 40, 139, 59);
    EXPECT_TRUE(selection_is(*this, {100, 40, 140, 60}));
    EXPECT_EQ(selected(30, 40), 0u) << "replace drops the old selection";
}

// Shift pressed during a marquee started without modifiers makes it square;
// Alt centres it on the press point. Started with Shift (add) the same held
// keys shape nothing and the old selection stays.
TEST_F(Marquee, ModifiersDuringTheDragShapeOnlyThePlainMarquee)
{
    drag(20, 20, 79, 49, [] { modifiers = 1; });
    modifiers = 0;
    EXPECT_TRUE(selection_is(*this, {20, 20, 50, 50})) << "Shift: the smaller side";
    drag(60, 60, 79, 69, [] { modifiers = 4; });
    modifiers = 0;
    EXPECT_TRUE(selection_is(*this, {41, 51, 80, 70})) << "Alt: centred on the press";

    select_rect(0, 0, 10, 10);
    modifiers = 1; // kind 13: add
    drag(20, 20, 79, 49);
    modifiers = 0;
    u64 count;
    selection_box(&count);
    EXPECT_EQ(count, 100u + 60u * 30u) << "not squared, added to the old selection";
    EXPECT_EQ(selected(5, 5), 0x4000u);
    EXPECT_EQ(selected(78, 48), 0x4000u);
}

// A click within the drag distance: with replace the canvas is left without
// a selection, with another operation nothing changes. Both close their
// step.
TEST_F(Marquee, ClickWithoutDragClearsOnlyWithReplace)
{
    select_rect(30, 30, 90, 90);
    modifiers = 1; // Shift: add
    click(120, 100);
    modifiers = 0;
    EXPECT_TRUE(selection_is(*this, {30, 30, 90, 90}));
    EXPECT_EQ(history_open_session(canvas), nullptr);
    click(120, 100);
    u64 count;
    selection_box(&count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(canvas->selection_has_content, 0);
    EXPECT_EQ(history_open_session(canvas), nullptr);
}

// A rectangle reaching beyond the canvas is clamped to it; one wholly
// outside changes nothing and still closes its step.
TEST_F(Marquee, RectangleIsClampedToTheCanvas)
{
    ASSERT_GE(view->client_width, k_w + 60);
    ASSERT_GE(view->client_height, k_h + 60);
    drag(150, 100, k_w + 20, k_h + 20);
    EXPECT_TRUE(selection_is(*this, {150, 100, k_w, k_h}));
    select_rect(10, 10, 20, 20);
    const u32 before = steps();
    modifiers = 1; // add, so nothing is dropped at the start
    drag(-25, -25, -8, -8);
    modifiers = 0;
    EXPECT_TRUE(selection_is(*this, {10, 10, 20, 20}));
    EXPECT_EQ(history_open_session(canvas), nullptr);
    EXPECT_EQ(steps(), before) << "an empty step is dropped";
}

// A press inside the shown selection with replace moves the selection's
// outline (kind 27), a floating selection (28), or cuts and moves with the
// option (29); outside it starts a marquee.
TEST_F(Marquee, PressInsideTheSelectionMovesIt)
{
    drag(40, 40, 99, 99);
    const double inside[2] = {60.5, 60.5}, outside[2] = {120.5, 60.5};
    EXPECT_TRUE(pointer_in_selection(view, inside));
    EXPECT_FALSE(pointer_in_selection(view, outside));
    struct Case {
        i32 x, y;
        u8 immcutf, floating;
        u32 kind;
    } cases[] = {{60, 60, 0, 0, 27}, {60, 60, 1, 0, 29}, {60, 60, 0, 1, 28}, {120, 60, 0, 0, 12},
                 // Beyond the canvas nothing is selected, whatever the view shows there.
                 {-30, -30, 0, 0, 12}, {k_w + 20, 60, 0, 0, 12}, {60, k_h + 20, 0, 0, 12}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.x << "," << k.y << " immcutf " << (int)k.immcutf);
        view_move_settings.immcutf = k.immcutf;
        canvas->float_state = k.floating ? 2 : 0;
        const POINT p = screen(k.x, k.y);
        ASSERT_TRUE(sv_xdo("mousemove %ld %ld mousedown 1", p.x, p.y));
        EXPECT_EQ(view->behaviour_kind, k.kind);
        ASSERT_TRUE(sv_xdo("mouseup 1"));
        settle();
        session_flush();
        settle();
    }
    canvas->float_state = 0;
    view_move_settings.immcutf = 0;
    tool.selection.selop = 1;
    const POINT p = screen(60, 60);
    ASSERT_TRUE(sv_xdo("mousemove %ld %ld mousedown 1", p.x, p.y));
    EXPECT_EQ(view->behaviour_kind, 13u) << "the tool's add operation selects inside too";
    ASSERT_TRUE(sv_xdo("mouseup 1"));
    settle();
    session_flush();
    settle();
}


// Under zoom, rotation and mirroring the marquee still selects the canvas
// pixels between the press and the release, axis-aligned on the canvas;
// below 100 % its edges keep to the display grid (every second pixel at
// 50 %).
TEST_F(Marquee, TransformedViewsSelectTheCanvasRectangle)
{
    struct Case {
        const char* what;
        u32 zoom;
        i32 angle;
        i32 mirror;
    } cases[] = {
        {"200 %", 0x20000, 0, 0},
        {"200 %, a quarter turn", 0x20000, 16384, 0},
        {"200 %, mirrored", 0x20000, 0, 1},
        {"200 %, mirrored and turned", 0x20000, 16384, 1},
        {"50 %", 0x8000, 0, 0},
    };
    const double a[2] = {85.5, 60.5}, b[2] = {120.5, 90.5};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        view_set_zoom(view, k.zoom, nullptr);
        view_set_angle(view, k.angle);
        view_set_mirror(view, k.mirror);
        const double centre[2] = {100, 75};
        view_xform_set_centre(&view->transform, centre[0], centre[1]);
        view_apply_transform(view);
        settle();
        select_rect(0, 0, 0, 0);
        auto to_screen = [&](const double p[2]) {
            double r[2];
            view_xform_point(&view->transform, p, r);
            POINT s = {(LONG)std::floor(r[0] - view->transform.visible.left),
                       (LONG)std::floor(r[1] - view->transform.visible.top)};
            EXPECT_TRUE(s.x >= 0 && s.y >= 0 && s.x < view->client_width && s.y < view->client_height);
            ClientToScreen(view->window, &s);
            return s;
        };
        const POINT pa = to_screen(a), pb = to_screen(b);
        ASSERT_TRUE(sv_xdo("mousemove %ld %ld mousedown 1", pa.x, pa.y));
        for (int i = 1; i <= 4; i++)
            ASSERT_TRUE(sv_xdo("mousemove %ld %ld", pa.x + (pb.x - pa.x) * i / 4, pa.y + (pb.y - pa.y) * i / 4));
        ASSERT_TRUE(sv_xdo("mouseup 1"));
        settle();
        session_flush();
        settle();
        u64 count;
        const Rect got = selection_box(&count);
        if (k.zoom >= 0x10000) {
            EXPECT_TRUE(selection_is(*this, {85, 60, 121, 91}));
        } else {
            EXPECT_EQ(count, (u64)(got.right - got.left) * (u64)(got.bottom - got.top));
            EXPECT_TRUE(got.left % 2 == 0 && got.top % 2 == 0 && got.right % 2 == 0 && got.bottom % 2 == 0)
                << got.left << "," << got.top << "-" << got.right << "," << got.bottom;
            // A screen pixel spans two canvas pixels: the ends are known to
            // within one of them.
            EXPECT_TRUE(std::abs(got.left - 85) <= 2 && std::abs(got.top - 60) <= 2 && std::abs(got.right - 121) <= 2 &&
                        std::abs(got.bottom - 91) <= 2)
                << got.left << "," << got.top << "-" << got.right << "," << got.bottom;
        }
        EXPECT_EQ(history_open_session(canvas), nullptr);
    }
}
