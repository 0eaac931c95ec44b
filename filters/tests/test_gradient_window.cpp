// The gradient tool on a real view under Wine and Xvfb: the first press
// draws the gradient and enters its operation, a later press drags the
// handle under it, OK bakes one step and Cancel leaves the layer as it was;
// the layer's pixels are read back. The gradient's weight on its own.
#include <gtest/gtest.h>
#include <windows.h>

#include "brush/params.h"
#include "filters/fill.h"
#include "filters/gradient.h"
#include "history/undo.h"
#include "view/tests/support/selectview.h"

#include <vector>

using namespace selectview;

namespace {

const u8 k_gradation_left[8] = {62, 0, 26, 30, 10, 0, 0, 0};

struct Gradient : SelectViewFixture {
    void SetUp() override
    {
        SelectViewFixture::SetUp();
        if (HasFatalFailure()) return;
        fill_engine_install();
        behaviour_shell.modal_leave = [](u32 code) {
            selectview::modal_left[code & 7]++;
            selectview::modal = 0;
            gradient_edit_finish(view_active, code == 1);
        };
        use_tool(13, k_gradation_left);
        brush_colours = {{255, 0, 0}, {0, 0, 255}, 0}; // red to blue
    }
    void TearDown() override
    {
        if (gradient_editing()) gradient_edit_finish(view, false);
        fill_units_free(canvas);
        fill_engine_uninstall();
        brush_colours = {{0, 0, 0}, {255, 255, 255}, 0};
        SelectViewFixture::TearDown();
    }
    // On the session thread, beside which the idle pass never runs.
    u64 pixel(i32 x, i32 y) const
    {
        return read_on_session_thread([&] { return layer_read_pixel(layer, x, y); });
    }
    static u32 red(u64 p) { return (u32)(p >> 32) & 0xFFFF; }
    static u32 blue(u64 p) { return (u32)p & 0xFFFF; }
    std::vector<u64> pixels() const
    {
        return read_on_session_thread([&] {
            std::vector<u64> all;
            for (i32 y = 0; y < k_h; y++)
                for (i32 x = 0; x < k_w; x++) all.push_back(layer_read_pixel(layer, x, y));
            return all;
        });
    }
    // The Undo and Redo commands' work on the session thread.
    void jump(bool redo)
    {
        session_run_sync(redo ? history_redo_work : history_undo_work, nullptr, nullptr, canvas, nullptr);
        settle();
    }
};

} // namespace

// 1 at the start, 0 from the end on, half way in the middle; before the
// start and beyond the end the colours are flat; the S-curve eases; the
// circle counts the distance; an end closer than half a pixel lies half a
// pixel below the start.
TEST(GradientWeight, AlongTheLine)
{
    struct Case {
        GradientUpdate g;
        double x, y;
        u16 want;
    } cases[] = {
        {{{10, 10}, {110, 10}, 0, 0, 0, 0, 0}, 10, 50, 0x4000},
        {{{10, 10}, {110, 10}, 0, 0, 0, 0, 0}, 60, 10, 0x2000},
        {{{10, 10}, {110, 10}, 0, 0, 0, 0, 0}, 35, -40, 0x3000},
        {{{10, 10}, {110, 10}, 0, 0, 0, 0, 0}, -50, 10, 0x4000},
        {{{10, 10}, {110, 10}, 0, 0, 0, 0, 0}, 300, 10, 0},
        {{{10, 10}, {110, 10}, 0, 0, 0, 0, 1}, 35, 10, 0x3600},
        {{{10, 10}, {110, 10}, 0, 0, 0, 1, 0}, 10, 60, 0x2000},
        {{{10, 10}, {110, 10}, 0, 0, 0, 1, 0}, 10, -90, 0x0000},
        {{{10, 10}, {10.1, 10.1}, 0, 0, 0, 0, 0}, 40, 9.9, 0x4000},
        {{{10, 10}, {10.1, 10.1}, 0, 0, 0, 0, 0}, 40, 10.5, 0},
        {{{10, 10}, {10.1, 10.1}, 0, 0, 0, 0, 0}, 40, 10.25, 0x2000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.x << "," << k.y << " form " << k.g.form << " s " << (int)k.g.scurve);
        EXPECT_EQ(gradient_start_weight(&k.g, k.x, k.y), k.want);
    }
}

// The first press draws the gradient from the press to the release and
// enters the gradation operation (the layer shows it, its step still
// open); OK makes it one step.
TEST_F(Gradient, FirstPressDrawsAndEntersTheOperation)
{
    const u32 before = steps();
    drag(40, 75, 160, 75);
    EXPECT_EQ(modal, (u32)MODAL_GRADATION);
    EXPECT_TRUE(gradient_editing());
    EXPECT_NE(history_open_session(canvas), nullptr) << "the edit's step stays open";
    const u64 left = pixel(20, 75), right = pixel(180, 30), middle = pixel(100, 120);
    EXPECT_EQ(red(left), 0x4000u);
    EXPECT_EQ(blue(left), 0u);
    EXPECT_EQ(red(right), 0u);
    EXPECT_EQ(blue(right), 0x4000u);
    EXPECT_GT(red(middle), 0x1800u);
    EXPECT_LT(red(middle), 0x2800u);
    EXPECT_EQ(red(middle) + blue(middle) >= 0x3FF0 && red(middle) + blue(middle) <= 0x4010, true);
    EXPECT_EQ(pixel(100, 75) >> 48, 0x4000u);
    behaviour_shell.modal_leave(1); // OK
    settle();
    EXPECT_FALSE(gradient_editing());
    EXPECT_EQ(history_open_session(canvas), nullptr);
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(red(pixel(20, 75)), 0x4000u);
    EXPECT_EQ(blue(pixel(180, 75)), 0x4000u);
}

// A second press during the operation drags the handle nearest to it by
// the pointer's travel; Cancel leaves the layer and the history untouched.
TEST_F(Gradient, SecondPressDragsTheHandleUnderItAndCancelDropsTheEdit)
{
    const u32 before = steps();
    drag(40, 75, 160, 75);
    ASSERT_EQ(modal, (u32)MODAL_GRADATION);
    EXPECT_GT(red(pixel(140, 75)), 0u) << "inside the gradient";
    drag(155, 80, 115, 80);
    Vec2 a, b;
    gradient_handles(&a, &b);
    EXPECT_NEAR(a.x, 40.5, 1.0) << "the start stays";
    EXPECT_NEAR(b.x, 120.5, 1.0) << "the end moved by the travel, not onto the pointer";
    EXPECT_EQ(red(pixel(140, 75)), 0u) << "beyond the moved end";
    EXPECT_EQ(blue(pixel(140, 75)), 0x4000u);
    EXPECT_EQ(modal, (u32)MODAL_GRADATION);
    drag(45, 75, 45, 20);
    gradient_handles(&a, &b);
    EXPECT_NEAR(a.y, 20.5, 1.0) << "the press near the start moves the start";
    EXPECT_NEAR(b.x, 120.5, 1.0);
    behaviour_shell.modal_leave(2); // Cancel
    settle();
    EXPECT_EQ(pixel(20, 75), 0u);
    EXPECT_EQ(pixel(140, 75), 0u);
    EXPECT_EQ(history_open_session(canvas), nullptr);
    EXPECT_EQ(steps(), before);
}

// While the transform or the lasso polygon runs, a gradation press starts
// nothing.
TEST_F(Gradient, PressDuringAnotherOperationDoesNothing)
{
    for (u32 op : {3u, (u32)MODAL_LASSO_POLYGON}) {
        SCOPED_TRACE(op);
        modal = op;
        view->behaviour_kind = BK_GRADATION;
        view->drag_state = 1;
        gradation_begin(view, behaviour_record(BK_GRADATION));
        EXPECT_EQ(view->drag_state, 1u);
        EXPECT_EQ(current_drag_session, nullptr);
        EXPECT_FALSE(gradient_editing());
        EXPECT_EQ(modal_requested, 0u);
        view->behaviour_kind = 0;
        view->drag_state = 0;
    }
    modal = 0;
    settle();
    EXPECT_EQ(history_open_session(canvas), nullptr);
    EXPECT_EQ(pixel(100, 75), 0u);
}

// Over a painted layer with a selection: the gradient writes only inside
// the selection; OK is one step that Undo takes back to the exact pixels
// before and Redo to the exact pixels after; Cancel after a handle drag
// leaves the exact pixels before.
TEST_F(Gradient, UndoRedoAndCancelRestoreTheExactPixels)
{
    ASSERT_EQ(layer_fill_rect(layer, 0, 0, k_w, k_h, 0x0800100018002000ull), 0);
    ASSERT_EQ(layer_fill_rect(layer, 90, 0, 110, k_h, 0x4000000020001000ull), 0);
    canvas_rebuild_composition(canvas);
    select_rect(20, 20, 180, 130);
    const std::vector<u64> before_pixels = pixels();
    const u32 before = steps();

    drag(40, 75, 160, 75);
    ASSERT_EQ(modal, (u32)MODAL_GRADATION);
    behaviour_shell.modal_leave(1); // OK
    settle();
    const std::vector<u64> after_pixels = pixels();
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(history_open_session(canvas), nullptr);
    EXPECT_EQ(pixel(10, 75), before_pixels[75 * k_w + 10]) << "outside the selection";
    EXPECT_EQ(pixel(100, 10), before_pixels[10 * k_w + 100]);
    EXPECT_EQ(red(pixel(30, 75)), 0x4000u) << "inside it";
    EXPECT_EQ(blue(pixel(170, 75)), 0x4000u);

    jump(false);
    EXPECT_TRUE(pixels() == before_pixels) << "Undo gives the pixels before";
    jump(true);
    EXPECT_TRUE(pixels() == after_pixels) << "Redo gives the gradient again";
    EXPECT_EQ(steps(), before + 1);

    drag(60, 40, 150, 110);
    ASSERT_EQ(modal, (u32)MODAL_GRADATION);
    drag(150, 110, 100, 60);
    EXPECT_FALSE(pixels() == after_pixels) << "the edit shows on the layer";
    behaviour_shell.modal_leave(2); // Cancel
    settle();
    EXPECT_TRUE(pixels() == after_pixels) << "Cancel gives the pixels before the edit";
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(history_open_session(canvas), nullptr);
}
