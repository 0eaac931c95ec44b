// Slider, track and value bar in real windows under Wine: pointer and key
// messages sent to the controls, the exact log of value notifications, the
// pixel mappings for tables of positions, and the painted fill and thumb
// read back from the window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/edit.h"
#include "toolkit/tests/layout_fixture.h"
#include "toolkit/tests/value_log.h"
#include "toolkit/valuectl.h"

namespace {

using value_test::at;
using value_test::events;
using value_test::log_value;

class ValueControls : public LayoutWindow {
protected:
    void SetUp() override
    {
        LayoutWindow::SetUp();
        events.clear();
    }
    void open(i32 dpi = 0)
    {
        if (dpi) win_set_forced_dpi(dpi);
        ASSERT_NE(make_window(400, 120), nullptr);
    }
    // A left or right press at x, moves to each of xs, the release at the
    // last place (the automatic capture ends the change there).
    void drag(HWND w, bool right, WPARAM keys, i32 x, std::vector<i32> xs)
    {
        const WPARAM button = right ? MK_RBUTTON : MK_LBUTTON;
        SendMessageW(w, right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, button | keys, at(x));
        i32 last = x;
        for (i32 m : xs) {
            SendMessageW(w, WM_MOUSEMOVE, button | keys, at(m));
            last = m;
        }
        SendMessageW(w, right ? WM_RBUTTONUP : WM_LBUTTONUP, keys, at(last));
    }
    i32 press_value(HWND w, i32 x, i32 (*get)(HWND))
    {
        drag(w, false, 0, x, {});
        return get(w);
    }
};

// ---- slider ----

TEST_F(ValueControls, SliderKeepsItsKneeWhenTheRangeChanges)
{
    open();
    HWND s = slider_create(window, log_value, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, 200, 20, 1, nullptr, 0, 100, 100);
    ASSERT_NE(s, nullptr);
    struct Case {
        i32 x, before, after;
    };
    // 0..100 over 200 pixels; then 10..200 with scale 200: the knee (100)
    // stays, now at pixel 100, so the mapping stays linear from 0 at pixel 0
    // and the left part is held at the new minimum.
    const Case cases[] = {{0, 0, 10}, {3, 2, 10}, {10, 5, 10}, {50, 25, 50}, {100, 50, 100}, {150, 75, 150}, {200, 100, 200}, {250, 100, 200}};
    for (const Case& c : cases) EXPECT_EQ(press_value(s, c.x, slider_get_value), c.before) << c.x;
    EXPECT_EQ(slider_set_range(s, 10, 200, 200), 100);
    for (const Case& c : cases) EXPECT_EQ(press_value(s, c.x, slider_get_value), c.after) << c.x;
    // A scale below the knee puts the knee beyond the right edge.
    EXPECT_EQ(slider_set_range(s, 0, 200, 50), 400);
    EXPECT_EQ(press_value(s, 200, slider_get_value), 50);
}

TEST_F(ValueControls, SliderStepsAbsoluteDragsButNotKeys)
{
    open();
    HWND s = slider_create(window, log_value, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, 100, 20, 1, nullptr, 0, 100, 100);
    ASSERT_NE(s, nullptr);
    slider_set_step(s, 5);
    EXPECT_EQ(press_value(s, 49, slider_get_value), 45);
    EXPECT_EQ(press_value(s, 54, slider_get_value), 50);
    events.clear();
    // The first key only begins the change; Page Up then adds 10 although
    // the step is 5, an arrow 1; the release ends it.
    SendMessageW(s, WM_KEYDOWN, VK_PRIOR, 0);
    EXPECT_EQ(slider_get_value(s), 50);
    SendMessageW(s, WM_KEYDOWN, VK_PRIOR, 0);
    SendMessageW(s, WM_KEYDOWN, VK_RIGHT, 0);
    SendMessageW(s, WM_KEYDOWN, VK_NEXT, 0);
    SendMessageW(s, WM_KEYDOWN, VK_DOWN, 0);
    SendMessageW(s, WM_KEYDOWN, VK_HOME, 0);
    SendMessageW(s, WM_KEYUP, VK_DOWN, 0);
    EXPECT_EQ(events, "1348:50 1349:60 1349:61 1349:51 1349:50 1350:50 ");
    // Keys stop at the ends of the range.
    slider_set_value(s, 95, false);
    events.clear();
    for (int i = 0; i < 3; i++) SendMessageW(s, WM_KEYDOWN, VK_PRIOR, 0);
    SendMessageW(s, WM_KEYUP, VK_PRIOR, 0);
    EXPECT_EQ(events, "1348:95 1349:100 1349:100 1350:100 ");
}

TEST_F(ValueControls, DragsReportBeginEveryValueAndEnd)
{
    open();
    HWND s = slider_create(window, log_value, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, 100, 20, 1, nullptr, 0, 100, 100);
    ASSERT_NE(s, nullptr);
    drag(s, false, 0, 10, {20, 30, 40});
    EXPECT_EQ(events, "1348:10 1349:20 1349:30 1349:40 1349:40 1350:40 ");
    EXPECT_EQ(GetCapture(), nullptr);
    // A program update during a change is ignored; after it, with notify,
    // begin and end follow.
    events.clear();
    SendMessageW(s, WM_LBUTTONDOWN, MK_LBUTTON, at(60));
    slider_set_value(s, 5, true);
    EXPECT_EQ(slider_get_value(s), 60);
    SendMessageW(s, WM_LBUTTONUP, 0, at(60));
    slider_set_value(s, 500, true);
    EXPECT_EQ(events, "1348:60 1349:60 1350:60 1348:100 1350:100 ");
    // The read-only slider takes no input at all.
    HWND ro = slider_create(window, log_value, nullptr, WS_CHILD | WS_VISIBLE, 0, SLIDER_READ_ONLY, 0, 30, 100, 20, 2,
                            nullptr, 0, 100, 100);
    events.clear();
    drag(ro, false, 0, 50, {70});
    SendMessageW(ro, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(events, "");
    EXPECT_EQ(slider_get_value(ro), 0);
}

TEST_F(ValueControls, RelativeDragsFollowTheScale)
{
    struct Case {
        const char* what;
        i32 dpi;
        bool right;
        WPARAM keys;
        i32 dx;
        i32 delta;
    };
    const Case cases[] = {
        {"right button, fine", 96, true, 0, 16, 1},
        {"right button, fine, leftwards", 96, true, 0, -32, -2},
        {"shift alone, fine", 96, false, MK_SHIFT, 16, 1},
        {"ctrl alone, one to one", 96, false, MK_CONTROL, 16, 16},
        {"ctrl alone, 7 pixels", 96, false, MK_CONTROL, -7, -7},
        {"fine at 200 %", 192, true, 0, 16, 2},
        {"one to one at 200 %", 192, false, MK_CONTROL, 5, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.dpi);
        HWND s = slider_create(window, log_value, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, 300, 20, 1, nullptr, 0,
                               1000, 1000);
        HWND t = track_create(window, log_value, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 40, 0, 300, 20, 2, nullptr,
                              -500, 0, 500);
        HWND b = valuebar_create(window, log_value, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 80, 0, 300, 20, 3);
        ASSERT_TRUE(s && t && b);
        valuebar_set_range(b, 0, 1000);
        slider_set_value(s, 500, false);
        valuebar_set_value(b, 500, false);
        drag(s, c.right, c.keys, 100, {100 + c.dx / 2, 100 + c.dx});
        drag(t, c.right, c.keys, 100, {100 + c.dx});
        drag(b, c.right, c.keys, 100, {100 + c.dx});
        EXPECT_EQ(slider_get_value(s), 500 + c.delta);
        EXPECT_EQ(track_get_value(t), c.delta);
        EXPECT_EQ(valuebar_get_value(b), 500 + c.delta);
        DestroyWindow(window);
        window = nullptr;
        win_set_forced_dpi(0);
    }
}

// ---- track ----

TEST_F(ValueControls, TrackMapsTwoHalvesAroundTheDefault)
{
    open();
    // Insets of the test skin: left 3, right 4; 208 pixels leave 200.
    struct Case {
        const char* what;
        i32 minimum, def, maximum;
        u32 options;
        std::vector<std::pair<i32, i32>> points; // x from the left inset, value
    };
    const Case cases[] = {
        {"-100..100 around 0 in the middle", -100, 0, 100, TRACK_DEFAULT_MIDDLE,
         {{0, -100}, {50, -50}, {99, -1}, {100, 0}, {101, 1}, {150, 50}, {200, 100}, {-3, -100}, {260, 100}}},
        {"0..100 around 20 in the middle", 0, 20, 100, TRACK_DEFAULT_MIDDLE,
         {{0, 0}, {50, 10}, {100, 20}, {150, 60}, {200, 100}}},
        {"0..100 around 20 where it falls", 0, 20, 100, 0, {{0, 0}, {20, 10}, {40, 20}, {120, 60}, {200, 100}}},
        {"default at the minimum: linear", 0, 0, 100, TRACK_DEFAULT_MIDDLE, {{0, 0}, {100, 50}, {200, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HWND t = track_create(window, log_value, nullptr, WS_CHILD | WS_VISIBLE, 0, c.options, 0, 0, 208, 20, 1, nullptr,
                              c.minimum, c.def, c.maximum);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(track_get_value(t), c.def);
        for (auto [x, v] : c.points) EXPECT_EQ(press_value(t, 3 + x, track_get_value), v) << x;
        DestroyWindow(t);
    }
}

TEST_F(ValueControls, TrackRangeAndFirstKey)
{
    open();
    HWND t = track_create(window, log_value, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, 208, 20, 1, nullptr, -100, 0,
                          100);
    ASSERT_NE(t, nullptr);
    // The first arrow key of a track already moves it.
    SendMessageW(t, WM_KEYDOWN, VK_LEFT, 0);
    SendMessageW(t, WM_KEYDOWN, VK_LEFT, 0);
    SendMessageW(t, WM_KEYUP, VK_LEFT, 0);
    EXPECT_EQ(events, "1348:-1 1349:-2 1350:-2 ");
    // The full scale counts only with a default of 0; the answer is the knee
    // pixel when the default lies above the minimum, else the default.
    EXPECT_EQ(track_set_range(t, -100, 0, 100, 50), 133); // (100 x 200 + 75) / 150
    EXPECT_EQ(press_value(t, 3 + 200, track_get_value), 50);
    EXPECT_EQ(press_value(t, 3 + 166, track_get_value), 25);
    EXPECT_EQ(track_set_range(t, 10, 10, 5, 0), 10);
    EXPECT_EQ(track_get_value(t), 10);
    EXPECT_EQ(track_set_range(t, 0, 30, 100, 60), 60); // full scale ignored: (30 x 200 + 50) / 100
    EXPECT_EQ(press_value(t, 3 + 60, track_get_value), 30);
    EXPECT_EQ(press_value(t, 3 + 130, track_get_value), 65);
}

// ---- value bar ----

TEST_F(ValueControls, ValueBarThumbAndSteps)
{
    open();
    // Insets 4 and 5: 265 pixels give a range of 255.
    HWND b = valuebar_create(window, log_value, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, 265, 30, 1);
    ASSERT_NE(b, nullptr);
    valuebar_set_range(b, 0, 255);
    for (i32 v : {0, 1, 77, 128, 254, 255}) {
        valuebar_set_value(b, v, false);
        EXPECT_EQ(valuebar_thumb_x(b), v);
        UpdateWindow(b);
        Shot shot = window_shot(window);
        // The thumb is 9 pixels from x on its top rows, over the back.
        EXPECT_EQ(shot.at(v, 2), 0x1800FFu) << v;
        EXPECT_EQ(shot.at(v + 8, 2), 0x1800FFu) << v;
        if (v) {
            EXPECT_EQ(shot.at(v - 1, 2), 0x180000u) << v;
        }
        EXPECT_EQ(shot.at(v + 9, 2), 0x180000u) << v;
        // The value area is filled white without the owner flag.
        EXPECT_EQ(shot.at(130, 28), 0xFFFFFFu);
    }
    for (i32 v : {0, 10, 200, 255}) EXPECT_EQ(press_value(b, 4 + v, valuebar_get_value), v);

    HWND s = valuebar_create(window, log_value, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 40, 0, 110, 20, 2);
    valuebar_set_step(s, 10);
    struct Case {
        i32 x, value;
    };
    // Range 100 pixels for 0..100: the middle gives 50, a place worth 57
    // gives 50, stepping rounds toward zero.
    for (Case c : {Case{50, 50}, Case{57, 50}, Case{59, 50}, Case{60, 60}, Case{9, 0}, Case{100, 100}, Case{-4, 0}})
        EXPECT_EQ(press_value(s, 4 + c.x, valuebar_get_value), c.value) << c.x;
    // The step is held in 1..100.
    valuebar_set_step(s, 1000);
    EXPECT_EQ(press_value(s, 4 + 99, valuebar_get_value), 0);
    valuebar_set_step(s, 0);
    EXPECT_EQ(press_value(s, 4 + 99, valuebar_get_value), 99);
}

TEST_F(ValueControls, ValueBarRangeAndKeys)
{
    open();
    HWND b = valuebar_create(window, log_value, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, 110, 20, 1);
    ASSERT_NE(b, nullptr);
    struct Case {
        i32 minimum, maximum, lo, hi;
    };
    for (Case c : {Case{0, 0, 0, 1}, Case{5, 3, 3, 3}, Case{-5, 50, -5, 50}, Case{0, -10, 0, 1}}) {
        valuebar_set_range(b, c.minimum, c.maximum);
        valuebar_set_value(b, -1000, false);
        EXPECT_EQ(valuebar_get_value(b), c.lo) << c.minimum << " " << c.maximum;
        valuebar_set_value(b, 1000, false);
        EXPECT_EQ(valuebar_get_value(b), c.hi) << c.minimum << " " << c.maximum;
    }
    // Page Down at the minimum keeps the value and still begins and ends.
    valuebar_set_range(b, 0, 100);
    valuebar_set_value(b, 0, false);
    events.clear();
    SendMessageW(b, WM_KEYDOWN, VK_NEXT, 0);
    SendMessageW(b, WM_KEYUP, VK_NEXT, 0);
    EXPECT_EQ(events, "1348:0 1350:0 ");
    events.clear();
    for (WPARAM k : {VK_UP, VK_RIGHT, VK_PRIOR, VK_HOME, VK_END, VK_LEFT}) SendMessageW(b, WM_KEYDOWN, k, 0);
    SendMessageW(b, WM_KILLFOCUS, 0, 0);
    EXPECT_EQ(events, "1348:1 1349:2 1349:12 1349:11 1350:11 ");
    // Keys are ignored during a drag; a press is ignored during a key change.
    events.clear();
    SendMessageW(b, WM_LBUTTONDOWN, MK_LBUTTON, at(4 + 30));
    SendMessageW(b, WM_KEYDOWN, VK_UP, 0);
    SendMessageW(b, WM_LBUTTONUP, 0, at(4 + 30));
    SendMessageW(b, WM_KEYDOWN, VK_UP, 0);
    SendMessageW(b, WM_LBUTTONDOWN, MK_LBUTTON, at(4 + 80));
    SendMessageW(b, WM_LBUTTONUP, 0, at(4 + 80));
    SendMessageW(b, WM_KEYUP, VK_UP, 0);
    EXPECT_EQ(events, "1348:30 1349:30 1350:30 1348:31 1350:31 ");
}

// A bar no wider than its insets and a slider or track without room map
// nothing: no division by zero and the value stays in range.
TEST_F(ValueControls, DegenerateGeometryKeepsTheValue)
{
    open();
    HWND b = valuebar_create(window, log_value, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, 10, 20, 1);
    HWND s = slider_create(window, log_value, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 30, 0, 0, 20, 2, nullptr, 0, 10, 10);
    HWND t = track_create(window, log_value, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 60, 0, 8, 20, 3, nullptr, 0, 0, 10);
    HWND k = slider_create(window, log_value, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 90, 0, 50, 20, 4, nullptr, -10, 0, 0);
    ASSERT_TRUE(b && s && t && k);
    valuebar_set_value(b, 40, false);
    slider_set_value(s, 4, false);
    track_set_value(t, 6, false);
    EXPECT_EQ(press_value(b, 5, valuebar_get_value), 40);
    EXPECT_EQ(press_value(s, 5, slider_get_value), 4);
    EXPECT_EQ(press_value(t, 5, track_get_value), 6);
    // Knee value 0 with negative values: painting divides by nothing.
    slider_set_value(k, -5, false);
    UpdateWindow(k);
    EXPECT_EQ(slider_get_value(k), -5);
    for (HWND w : {b, s, t}) UpdateWindow(w);
}

// The other button pressed during a drag starts no second change: the
// owner hears one begin and one end, however many buttons go down.
TEST_F(ValueControls, ASecondButtonDuringADragStartsNoSecondChange)
{
    open();
    HWND s = slider_create(window, log_value, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, 100, 20, 1, nullptr, 0, 100,
                           100);
    HWND t = track_create(window, log_value, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 30, 100, 20, 2, nullptr, 0, 0,
                          100);
    HWND b = valuebar_create(window, log_value, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 60, 100, 20, 3);
    ASSERT_TRUE(s && t && b);
    for (HWND w : {s, t, b}) {
        events.clear();
        SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, at(40));
        SendMessageW(w, WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON, at(50));
        SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON | MK_RBUTTON, at(60));
        SendMessageW(w, WM_RBUTTONUP, MK_LBUTTON, at(60));
        SendMessageW(w, WM_LBUTTONUP, 0, at(60));
        SendMessageW(w, WM_CAPTURECHANGED, 0, 0);
        size_t begins = 0, ends = 0;
        for (size_t at_ = events.find("1348:"); at_ != std::string::npos; at_ = events.find("1348:", at_ + 1)) begins++;
        for (size_t at_ = events.find("1350:"); at_ != std::string::npos; at_ = events.find("1350:", at_ + 1)) ends++;
        EXPECT_EQ(begins, 1u) << events;
        EXPECT_EQ(ends, 1u) << events;
    }
}

// An owner that closes the control when a change ends: the focus loss that
// ended it must not reach the owner again from the freed record.
std::string closing_log;

i64 close_on_change_end(HWND w, i32, UINT code, WPARAM, LPARAM, UiContext*, void*)
{
    closing_log += std::to_string(code) + " ";
    if (code == CTLN_VALUECHANGED) DestroyWindow(w);
    return 0;
}

TEST_F(ValueControls, AnOwnerClosingTheControlAtTheEndOfAChangeHearsNothingMore)
{
    open();
    using Make = HWND (*)(HWND);
    const Make makes[] = {
        [](HWND p) {
            return slider_create(p, close_on_change_end, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, 200, 20, 1,
                                 nullptr, 0, 100, 100);
        },
        [](HWND p) {
            return track_create(p, close_on_change_end, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, 200, 20, 2,
                                nullptr, -100, 0, 100);
        },
        [](HWND p) {
            return valuebar_create(p, close_on_change_end, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, 200, 20, 3);
        },
    };
    for (Make make : makes) {
        HWND w = make(window);
        ASSERT_NE(w, nullptr);
        closing_log.clear();
        SendMessageW(w, WM_KEYDOWN, VK_UP, 0);
        SendMessageW(w, WM_KILLFOCUS, (WPARAM)window, 0);
        EXPECT_FALSE(IsWindow(w));
        // Begin, end, then the destruction's own two: NCDESTROY is the last.
        EXPECT_EQ(closing_log, "1348 1350 1297 1298 ");
    }
}

TEST_F(ValueControls, SliderPaintsFillUpToTheValue)
{
    open();
    HWND s = slider_create(window, log_value, nullptr, WS_CHILD | WS_VISIBLE, 0, SLIDER_NO_CAPTION | SLIDER_NO_VALUE,
                           0, 0, 200, 20, 1, nullptr, 0, 100, 100);
    ASSERT_NE(s, nullptr);
    for (i32 v : {0, 25, 99, 100}) {
        slider_set_value(s, v, false);
        UpdateWindow(s);
        Shot shot = window_shot(window);
        const i32 edge = v * 2;
        if (edge) {
            EXPECT_EQ(shot.at(edge - 1, 10), 0x00EE00u) << v;
        }
        if (edge < 200) {
            EXPECT_EQ(shot.at(edge, 10), 0x220000u) << v;
        }
    }
}

} // namespace

// ---- the layout's adders ----

namespace {

std::vector<std::pair<i32, UINT>> created;

i64 log_create(HWND, i32 id, UINT code, WPARAM, LPARAM, UiContext*, void* data)
{
    if (code == CTLN_CREATE) created.push_back({id, data ? ((LayoutElement*)data)->kind : 0u});
    return 0;
}

class ValueAdders : public LayoutWindow {};

TEST_F(ValueAdders, MakeTheControlsWithTheirDefaults)
{
    ASSERT_NE(make_window(400, 300), nullptr);
    layout = layout_create(window, nullptr);
    ASSERT_NE(layout, nullptr);
    // Every default slot reports, so each control's creation shows which
    // slot it took.
    LayoutCallbackTable table{};
    for (ControlCallback& c : table.slots) c = log_create;
    layout_set_callbacks(layout, &table);
    created.clear();
    LayoutElement* root = layout_root(layout);
    struct Case {
        LayoutElement* e;
        u16 kind;
        u32 control;
        u32 inset_part;
        i32 height_spec;
        u32 edge; // the framework frame bit the style carries, 0 none
    };
    const Case cases[] = {
        {layout_add_edit(root, 0, 0, 11, nullptr, 0, EDIT_NUMERIC, 0, 0), LAYOUT_EDIT, CONTROL_KIND_EDIT, 0x30015,
         (i32)0x80030008u, WINSTYLE_CLIENT_EDGE},
        {layout_add_slider(root, 0, LAYOUT_FILL_WIDTH | LAYOUT_STRETCH_H, 12, nullptr, 0, 0, 0, 0, nullptr, 0, 50), LAYOUT_SLIDER, CONTROL_KIND_SLIDER,
         0x30016, (i32)0x80030007u, WINSTYLE_CLIENT_EDGE},
        {layout_add_slider(root, 0, 0, 13, nullptr, 0, SLIDER_READ_ONLY, 0, 30, nullptr, 0, 50), LAYOUT_SLIDER,
         CONTROL_KIND_SLIDER, 0x30016, 30 | 0x40000000, WINSTYLE_STATIC_EDGE},
        {layout_add_track(root, 0, 0, 14, nullptr, 0, 0, 0, 0, nullptr, -10, 0, 10), LAYOUT_TRACK, CONTROL_KIND_TRACK,
         0x30017, (i32)0x8003000cu, 0},
        {layout_add_value_bar(root, 0, 0, 15, nullptr, 0, 0, 0, 0, 255, 77), LAYOUT_VALUE_BAR, CONTROL_KIND_VALUEBAR,
         0x30018, (i32)0x8003000cu, 0},
        {layout_add_number(root, 0, 0, 16, nullptr, 0, 0, 0, 0, nullptr, -1.0, 1.0, 2), LAYOUT_NUMBER,
         CONTROL_KIND_NUMBER, 0, (i32)0x80030007u, WINSTYLE_CLIENT_EDGE},
    };
    const std::vector<std::pair<i32, UINT>> expected = {{11, LAYOUT_EDIT},  {12, LAYOUT_SLIDER},    {13, LAYOUT_SLIDER},
                                                        {14, LAYOUT_TRACK}, {15, LAYOUT_VALUE_BAR}, {16, LAYOUT_NUMBER}};
    EXPECT_EQ(created, expected);
    for (const Case& c : cases) {
        ASSERT_NE(c.e, nullptr);
        SCOPED_TRACE(c.e->id);
        EXPECT_EQ(c.e->kind, c.kind);
        EXPECT_NE(control_get(c.e->window, c.control), nullptr);
        EXPECT_EQ(c.e->inset_part, c.inset_part);
        EXPECT_EQ(c.e->height_spec, c.height_spec);
        EXPECT_EQ(c.e->width_spec, 0);
        EXPECT_EQ(c.e->style & (WINSTYLE_CLIENT_EDGE | WINSTYLE_STATIC_EDGE), c.edge);
    }
    // The value bar runs from 0 to the maximum and starts at the value; the
    // slider's scale is its maximum (linear over the whole width).
    HWND bar = cases[4].e->window;
    EXPECT_EQ(valuebar_get_value(bar), 77);
    valuebar_set_value(bar, 1000, false);
    EXPECT_EQ(valuebar_get_value(bar), 255);
    valuebar_set_value(bar, -5, false);
    EXPECT_EQ(valuebar_get_value(bar), 0);
    layout_run(layout);
    layout_resize(layout, 400, 300);
    pump_messages();
    HWND slider = cases[1].e->window;
    RECT r;
    GetClientRect(slider, &r);
    ASSERT_GT(r.right, 10);
    SendMessageW(slider, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.right / 2, 2));
    SendMessageW(slider, WM_LBUTTONUP, 0, MAKELPARAM(r.right / 2, 2));
    EXPECT_NEAR(slider_get_value(slider), 25, 1);
}

} // namespace
