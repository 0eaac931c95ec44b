// Pointer samples of a view without a window: mapping into canvas space,
// the tool point and its snapping to the straight ruler and to the stroke
// constraint, the eight directions, the reset, and the drag extent.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "document/canvas.h"
#include "document/ruler_guide.h"
#include "toolkit/tabsmooth.h"
#include "toolkit/ui.h"
#include "brush/toolrec.h"
#include "view/viewinput.h"
#include "view/viewpaint.h"
#include "view/viewrecord.h"

namespace {

// Feeds made-up mouse, pen and key input to the view code and compares what it leaves behind with
// values worked out by hand. The fixture links a view to a canvas and a straight ruler and fills
// the shell callbacks with lambdas that read file globals, so a test steers the code by changing
// those globals. A pointer sample goes from view space to canvas space and on to the tool points,
// and reprocessing works out the snap again without a new event. The last two tests do without the
// fixture and install their own callbacks for text keys and left clicks. The callback tables
// outlive a test, so they are emptied at its end.
constexpr double k_pi = 3.14159265358979323846;

// The line the ruler callback hands out. SetUp does not reset it, so a test that turns snapping on
// sets its own line first.
struct Line {
    Vec2 a, b;
} g_line;
bool g_snaps;

class ViewPointer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Emptying the whole table first leaves just the two ruler callbacks below installed,
        // whatever an earlier test put there.
        view_input_shell = {};
        view_input_shell.ruler_snaps = [](Canvas*) { return g_snaps; };
        view_input_shell.ruler_line = [](Canvas*, Vec2 out[2]) {
            out[0] = g_line.a;
            out[1] = g_line.b;
            return true;
        };
        g_snaps = false;
        stroke_constraint = {};
        view.kind = VIEW_KIND_CANVAS;
        view.centre_x = 200;
        view.centre_y = 150;
        view.transform.canvas_width = 1000;
        view.transform.canvas_height = 800;
        // With this centre and a scale of 2, a point d view pixels from the view centre (200, 150)
        // lies d / 2 canvas pixels from the canvas centre.
        double centre[2] = {500, 400};
        view_xform_set(&view.transform, 0x20000, 0, 0, 0, centre); // 200 %
        view_xform_set_client(&view.transform, 200, 150, 400, 300, &view.transform.visible);
        ruler.kind = CANVAS_RULER_STRAIGHT;
        ruler.visible = 1;
        // The view points to the canvas and the canvas to the ruler. All three are members of the
        // fixture, so the pointers hold for the whole test and nothing needs freeing.
        canvas.canvas_rulers[CANVAS_RULER_SLOT_ACTIVE] = &ruler;
        view.canvas = &canvas;
        // Starts each test with no earlier sample, which the checks for a missing previous sample
        // rely on.
        view_samples_clear(&view);
    }
    void TearDown() override
    {
        view_input_shell = {};
        stroke_constraint = {};
    }
    ViewRecord view = {};
    Canvas canvas = {};
    RulerRecord ruler = {};
};

TEST_F(ViewPointer, MouseSampleMapsThroughTheTransform)
{
    view_pointer_from_mouse(&view, 220, 150, 0);
    EXPECT_EQ(view.sample_view.source, PEN_SOURCE_MOUSE);
    // A mouse position names a whole pixel and the sample takes its middle: 220 + 0.5 - 200 =
    // 20.5, and 150 + 0.5 - 150 = 0.5.
    EXPECT_DOUBLE_EQ(view.sample_view.x, 20.5);
    EXPECT_DOUBLE_EQ(view.sample_view.y, 0.5);
    EXPECT_EQ(view.sample_previous.source, PEN_SOURCE_NONE);
    // 200 %: 20.5 view pixels right of the centre are 10.25 canvas pixels.
    EXPECT_NEAR(view.sample_canvas.x, view.transform.snapped_x + 10.25, 1e-9);
    EXPECT_NEAR(view.sample_canvas.y, view.transform.snapped_y + 0.25, 1e-9);
    EXPECT_EQ(view.transform.tool_point[0], view.sample_canvas.x);
    EXPECT_EQ(view.transform.tool_snapped[1], view.sample_canvas.y);
    view_pointer_from_mouse(&view, 230, 160, MK_LBUTTON);
    // The second event moves the first sample into sample_previous before storing its own, so 20.5
    // is still the first position.
    EXPECT_DOUBLE_EQ(view.sample_previous.x, 20.5);
    EXPECT_EQ(view.sample_view.pressure, 1.0);
    EXPECT_EQ(view.sample_view.unused, 1.0) << "a processed sample is marked";
}

TEST_F(ViewPointer, InvalidSampleChangesNothingAndResetUnsetsTheToolPoints)
{
    view_pointer_from_mouse(&view, 100, 100, 0);
    view_pointer_reset(&view);
    EXPECT_EQ(view.transform.tool_point[0], VIEW_POINT_UNSET);
    EXPECT_EQ(view.transform.tool_snapped[1], VIEW_POINT_UNSET);
    // A sample without a source must stop processing before anything is written. The 7 is a marker
    // that a mapping would overwrite, and the tool points must stay unset.
    view.sample_view.source = PEN_SOURCE_NONE;
    view.sample_canvas.x = 7;
    view_pointer_process(&view);
    EXPECT_EQ(view.transform.tool_point[0], VIEW_POINT_UNSET);
    EXPECT_EQ(view.sample_canvas.x, 7.0);
}

TEST_F(ViewPointer, PenAzimuthTurnsWithTheView)
{
    for (i32 angle : {0, 8192, 30000}) {
        for (u8 mirror : {0, 1}) {
            double centre[2] = {500, 400};
            // Replaces the fixture's 200 % by 100 % and varies rotation and mirroring, since a
            // mirrored view reverses the sense in which an angle turns.
            view_xform_set(&view.transform, 0x10000, angle, mirror, 0, centre);
            PenSample s = {};
            s.source = PEN_SOURCE_TABLET;
            s.x = 210;
            s.y = 140;
            s.azimuth = 0.7;
            view_pointer_from_pen(&view, &s);
            EXPECT_EQ(view.pen_sample_seen, 1);
            // The pen points from its position along the azimuth on the
            // screen: the canvas azimuth points from the mapped position to
            // the mapped point one pixel along it.
            const double a[2] = {s.x - view.centre_x, s.y - view.centre_y};
            const double b[2] = {a[0] + std::cos(0.7), a[1] + std::sin(0.7)};
            double ca[2], cb[2];
            view_xform_point_inv_rel(&view.transform, a, ca);
            view_xform_point_inv_rel(&view.transform, b, cb);
            const double want = std::atan2(cb[1] - ca[1], cb[0] - ca[0]);
            // Two equal directions can differ by a full turn as numbers, so the difference is
            // reduced by 2 pi before comparing. The two checks below then pin the range, with -pi
            // excluded and pi included.
            EXPECT_NEAR(std::remainder(view.sample_canvas.azimuth - want, 2 * k_pi), 0.0, 1e-9)
                << "angle " << angle << " mirror " << int(mirror);
            EXPECT_GT(view.sample_canvas.azimuth, -k_pi);
            EXPECT_LE(view.sample_canvas.azimuth, k_pi);
        }
    }
}

TEST_F(ViewPointer, SnappedToolPointFollowsTheRulerOrTheConstraint)
{
    g_line = {{0, 0}, {10, 10}}; // the diagonal through the origin
    g_snaps = true;
    view_pointer_from_mouse(&view, 260, 150, 0);
    const double x = view.transform.tool_point[0], y = view.transform.tool_point[1];
    EXPECT_EQ(x, view.sample_canvas.x) << "the tool point follows the pointer";
    // The foot of the perpendicular from (x, y) on the diagonal has both coordinates at the mean.
    // A pointer at (530, 400) would snap to (465, 465).
    EXPECT_NEAR(view.transform.tool_snapped[0], (x + y) / 2, 1e-9);
    EXPECT_NEAR(view.transform.tool_snapped[1], (x + y) / 2, 1e-9);
    // Snapping suspended, or the ruler hidden: no snap.
    g_snaps = false;
    // The pointer has not moved, so x and y from above stay valid and only the snapped point can
    // change.
    view_pointer_reprocess(&view);
    EXPECT_EQ(view.transform.tool_snapped[0], x);
    g_snaps = true;
    ruler.visible = 0;
    view_pointer_reprocess(&view);
    EXPECT_EQ(view.transform.tool_snapped[0], x);
    // A stroke constraint along a horizontal line wins over the ruler.
    ruler.visible = 1;
    stroke_constraint.mode = 3;
    // The foot on the line y = 300 keeps x and replaces y. The ruler is still visible and snapping
    // still on, so a ruler snap would give (x + y) / 2 instead and fail both checks.
    stroke_constraint.start[0] = 0, stroke_constraint.start[1] = 300;
    stroke_constraint.end[0] = 50, stroke_constraint.end[1] = 300;
    view_pointer_reprocess(&view);
    EXPECT_NEAR(view.transform.tool_snapped[0], x, 1e-9);
    EXPECT_NEAR(view.transform.tool_snapped[1], 300, 1e-9);
    // Modes 5 and 6 leave the point as it is here.
    stroke_constraint.mode = 5;
    view_pointer_reprocess(&view);
    // Getting y back also shows that the ruler does not step in for these modes, although it could
    // snap.
    EXPECT_EQ(view.transform.tool_snapped[1], y);
}

TEST_F(ViewPointer, EightDirections)
{
    // The anchor is off the origin so that a result computed without adding it back shows up. For
    // the point (30, 39) the offset is (20, 19), its foot on the diagonal is (19.5, 19.5), and the
    // anchor makes that (29.5, 39.5).
    const Vec2 anchor = {10, 20};
    struct Case {
        Vec2 point, expected;
    } const cases[] = {
        {{30, 23}, {30, 20}},        // nearly horizontal
        {{-30, 17}, {-30, 20}},      // the other way
        {{12, 60}, {10, 60}},        // nearly vertical
        {{30, 39}, {29.5, 39.5}},    // down-right diagonal: the foot on it
        {{-10, 39}, {-9.5, 39.5}},   // down-left
        {{30, 1}, {29.5, 0.5}},      // up-right
    };
    for (const Case& c : cases) {
        Vec2 out;
        constrain_direction8(&out, &anchor, &c.point, true);
        EXPECT_NEAR(out.x, c.expected.x, 1e-9) << c.point.x << "," << c.point.y;
        EXPECT_NEAR(out.y, c.expected.y, 1e-9) << c.point.x << "," << c.point.y;
        // With the last argument false the point is passed through unchanged, hence the exact
        // comparison.
        constrain_direction8(&out, &anchor, &c.point, false);
        EXPECT_EQ(out.x, c.point.x);
        EXPECT_EQ(out.y, c.point.y);
    }
}

TEST_F(ViewPointer, DragExtentFollowsTheLastMove)
{
    // Replaces a global switch that the fixture does not reset, which is why the test puts
    // win_composition_enabled back at the end.
    view_composition_on = [] { return true; };
    RECT r;
    view_pointer_from_mouse(&view, 100, 100, 0);
    EXPECT_EQ(view_drag_extent(&view, false, &r), nullptr) << "no previous sample";
    view_pointer_from_mouse(&view, 96, 103, 0);
    ASSERT_EQ(view_drag_extent(&view, false, &r), &r);
    // The move from (100, 100) to (96, 103) is 4 left and 3 down, so just those two sides grow.
    // With the flag true, further down, each distance applies to both opposite sides.
    EXPECT_EQ(r.left, 4);
    EXPECT_EQ(r.right, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.bottom, 3);
    ASSERT_EQ(view_drag_extent(&view, true, &r), &r);
    EXPECT_EQ(r.left, 4);
    EXPECT_EQ(r.right, 4);
    EXPECT_EQ(r.top, 3);
    EXPECT_EQ(r.bottom, 3);
    EXPECT_EQ(view_drag_extent(&view, true, nullptr), nullptr);
    view_composition_on = [] { return false; };
    EXPECT_EQ(view_drag_extent(&view, true, &r), nullptr);
    view_composition_on = win_composition_enabled;
}

} // namespace

namespace {

// Shared by both tests below, whose current_tool callback returns its address. Each test clears it
// before setting the fields it needs.
ToolRecord g_key_tool;
std::vector<std::pair<u32, u32>> g_actions;

// Keys reach the text editing only with the text tool (class 12) current
// and a text layer being edited; the selection eraser (type 12) gets none.
TEST(ViewTextKeys, OnlyTheTextToolEditsText)
{
    behaviour_shell = {};
    behaviour_shell.current_tool = [] { return &g_key_tool; };
    // Static, so the lambda can read it without a capture while the test changes it between calls.
    static u32 modifiers;
    behaviour_shell.modifiers_now = [] { return modifiers; };
    view_input_shell = {};
    static bool editing;
    view_input_shell.text_editing = [](ViewRecord*) { return editing; };
    view_input_shell.text_action = [](ViewRecord*, u32 action, u32 arg) { g_actions.push_back({action, arg}); };
    ViewRecord v = {};
    g_key_tool = {};
    // Type 12 with another class catches code that compares the wrong field. Editing is on, so the
    // tool alone is the reason for refusing.
    g_key_tool.tool_type = 12; // the selection eraser
    g_key_tool.tool_class = 1;
    editing = true;
    EXPECT_FALSE(view_text_key(&v, VK_BACK));
    EXPECT_FALSE(view_text_char(&v, 'a'));
    g_key_tool.tool_type = 5;
    g_key_tool.tool_class = 12;
    // The opposite case: the right class, but no layer being edited.
    editing = false;
    EXPECT_FALSE(view_text_key(&v, VK_BACK));
    EXPECT_TRUE(g_actions.empty());
    editing = true;
    struct Key {
        u32 vk, modifiers;
        bool taken;
        u32 action, arg;
    } const keys[] = {
        {VK_BACK, 0, true, VIEW_TEXT_BACKSPACE, 0},
        {VK_RETURN, 0, true, VIEW_TEXT_LINE_FEED, 10},
        {VK_ESCAPE, 0, true, VIEW_TEXT_END_EDIT, 0},
        {VK_LEFT, MODPOS_SHIFT, true, VIEW_TEXT_CARET, VK_LEFT | 0x10000u},
        {VK_HOME, 0, true, VIEW_TEXT_CARET, VK_HOME},
        {VK_UP, MODPOS_ALT, true, VIEW_TEXT_CARET, VK_UP | 0x20000u}, // Alt: into a ruby's reading
        {VK_DELETE, 0, true, VIEW_TEXT_DELETE, 0},
        {'H', MODPOS_CTRL, true, VIEW_TEXT_HORZ_IN_VERT, 0},
        {'R', MODPOS_CTRL, true, VIEW_TEXT_RUBY, 0},
        {'H', MODPOS_CTRL | MODPOS_SHIFT, false, 0, 0}, // Ctrl alone only
        {'R', 0, false, 0, 0},
        {VK_F2, 0, false, 0, 0},
    };
    for (const Key& k : keys) {
        // Cleared for each key, so that a size of 1 means exactly one action from this key and a
        // refused key must leave the list empty.
        g_actions.clear();
        modifiers = k.modifiers;
        EXPECT_EQ(view_text_key(&v, k.vk), k.taken) << k.vk;
        if (k.taken) {
            ASSERT_EQ(g_actions.size(), 1u) << k.vk;
            EXPECT_EQ(g_actions[0].first, k.action) << k.vk;
            EXPECT_EQ(g_actions[0].second, k.arg) << k.vk;
        } else {
            EXPECT_TRUE(g_actions.empty()) << k.vk;
        }
    }
    g_actions.clear();
    EXPECT_TRUE(view_text_char(&v, 0x3042));
    EXPECT_FALSE(view_text_char(&v, 9)); // control characters are the keys' business
    // Two characters went in and one action came out: the refused one left no trace, and the
    // accepted code arrives unchanged as the argument.
    ASSERT_EQ(g_actions.size(), 1u);
    EXPECT_EQ(g_actions[0], (std::pair<u32, u32>{VIEW_TEXT_INSERT, 0x3042}));
    behaviour_shell = {};
    view_input_shell = {};
}

// A left click is a colour pick for the dropper kinds 9 to 11 only.
TEST(ViewTextKeys, LeftIsPick)
{
    // Static like the table below, because the tool record is a global that still refers to a
    // table after the test returns.
    static const u8 syringe[8] = {10, 10, 26, 30, 10, 0, 27, 0};
    static const u8 selpen[8] = {48, 48, 26, 30, 9, 0, 47, 0};
    static u32 modifiers;
    behaviour_shell = {};
    behaviour_shell.current_tool = [] { return &g_key_tool; };
    behaviour_shell.modifiers_latched = [] { return modifiers; };
    ViewRecord v = {};
    g_key_tool = {};
    g_key_tool.left_map = syringe;
    modifiers = 0;
    EXPECT_TRUE(view_left_is_pick(&v));
    modifiers = MODPOS_CTRL;
    EXPECT_FALSE(view_left_is_pick(&v));
    modifiers = MODPOS_SPACE; // the hand
    EXPECT_FALSE(view_left_is_pick(&v));
    // Only the map changes, not the tool's type or class, and the answer without modifiers turns
    // from true to false. The pick therefore depends on the map together with the latched
    // modifiers.
    g_key_tool.left_map = selpen;
    modifiers = MODPOS_ALT;
    EXPECT_TRUE(view_left_is_pick(&v));
    modifiers = 0;
    EXPECT_FALSE(view_left_is_pick(&v));
    behaviour_shell = {};
}

} // namespace
