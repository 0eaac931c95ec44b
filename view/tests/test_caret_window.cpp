// The text caret of a real view (blinking in overlay list 12, hidden by a
// press whose kind does not keep it, back with a fresh phase at the
// release) and the pointer popup label window.
#include <cmath>

#include "toolkit/tests/xdo.h"
#include "view/caret.h"
#include "view/overlay.h"
#include "view/tests/support/inputfix.h"

namespace {

bool g_editing = true;

bool caret_line(ViewRecord*, Vec2 out[2])
{
    if (!g_editing) return false;
    out[0] = {50, 50};
    out[1] = {50, 70};
    return true;
}

class Caret : public ViewInputFixture {
protected:
    void SetUp() override
    {
        ViewInputFixture::SetUp();
        g_editing = true;
        view_caret_line = caret_line;
        SetForegroundWindow(view->window);
        SetFocus(view->window);
        in_pump(30);
    }
    void TearDown() override
    {
        if (view) {
            KillTimer(view->window, VIEW_TIMER_CARET);
            view_popup_label_close(view);
        }
        view_caret_line = nullptr;
        in_xdo("mousemove 5 5");
        ViewInputFixture::TearDown();
    }
    bool caret_shown() const { return overlay_list_first(view->render, VIEW_CARET_LIST) != nullptr; }
    void click_with_kinds(const u8* map)
    {
        g_in.tool.left_map = map;
        const POINT p = screen(120, 90);
        ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x, p.y));
        ASSERT_TRUE(in_xdo("mousedown 1"));
    }
    // Handles messages one at a time until done() holds (or limit ms
    // passed): what done() says. The state is read right after the message
    // that changed it, before any later timer tick is handled, however long
    // this thread waits for the processor in between.
    template <typename Done> bool dispatch_until(Done done, int limit)
    {
        const DWORD start = GetTickCount();
        for (;;) {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
                DispatchMessageW(&m);
                if (done()) return true;
            }
            if ((int)(GetTickCount() - start) >= limit) return done();
            Sleep(5);
        }
    }
    // Milliseconds from `start` (now if 0) until the phase first differs
    // from `from`, or -1 within `limit`. Polled in small steps: a loaded
    // machine can deliver a late tick right before the next one, so a single
    // fixed wait may see two flips.
    int ms_until_flip(u8 from, int limit, DWORD start = 0)
    {
        if (!start) start = GetTickCount();
        while ((int)(GetTickCount() - start) < limit) {
            in_pump(5);
            if (view->caret_phase != from) return (int)(GetTickCount() - start);
        }
        return -1;
    }
};

TEST_F(Caret, BlinksAndAMarqueePressHidesItUntilTheRelease)
{
    ASSERT_EQ(GetFocus(), view->window);
    // Timed from the start of the timer: reading the screen in between may
    // take long on a loaded machine.
    const DWORD started = GetTickCount();
    view_caret_start(view);
    EXPECT_EQ(view->caret_phase, 1);
    EXPECT_TRUE(caret_shown());
    const int flip = ms_until_flip(1, 5000, started);
    ASSERT_GE(flip, 0) << "the timer never flipped the phase";
    EXPECT_GE(flip, 300) << "not before the 400 ms tick";
    EXPECT_EQ(view->caret_phase, 0);
    EXPECT_FALSE(caret_shown());
    static const u8 marquee[8] = {BK_MARQUEE};
    click_with_kinds(marquee);
    EXPECT_EQ(view->behaviour_kind, (u32)BK_MARQUEE);
    EXPECT_EQ(view->caret_hidden, 1);
    EXPECT_EQ(view->caret_phase, 0);
    EXPECT_FALSE(caret_shown());
    in_pump(450);
    EXPECT_EQ(view->caret_phase, 0) << "no blinking while hidden";
    // The release is handled here, its effect read before the next tick.
    ASSERT_TRUE(xdo_run("mouseup 1"));
    EXPECT_TRUE(dispatch_until([&] { return view->caret_hidden == 0; }, 5000)) << "the release was not handled";
    EXPECT_EQ(view->caret_hidden, 0);
    EXPECT_EQ(view->caret_phase, 1) << "a fresh phase after the release";
    EXPECT_TRUE(caret_shown());
}

TEST_F(Caret, ATextPressLeavesItBlinking)
{
    view_caret_start(view);
    static const u8 text[8] = {BK_TEXT_EDIT};
    click_with_kinds(text);
    EXPECT_EQ(view->behaviour_kind, (u32)BK_TEXT_EDIT);
    EXPECT_EQ(view->caret_hidden, 0);
    EXPECT_GE(ms_until_flip(view->caret_phase, 5000), 0) << "still blinking";
    ASSERT_TRUE(in_xdo("mouseup 1"));
}

// Not editing text: no caret is drawn and no timer runs.
TEST_F(Caret, NothingWithoutTextEditing)
{
    g_editing = false;
    view_caret_start(view);
    EXPECT_EQ(view->caret_phase, 0);
    EXPECT_FALSE(caret_shown());
    EXPECT_FALSE(KillTimer(view->window, VIEW_TIMER_CARET));
}

TEST_F(Caret, PopupLabelStaysInsideTheMonitorAndIsReused)
{
    const POINT edge = {GetSystemMetrics(SM_CXSCREEN) - 4, 400};
    SetCursorPos(edge.x, edge.y);
    in_pump(20);
    view_popup_label(view, nullptr, L"Layer 12");
    HWND label = view->popup;
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(IsWindowVisible(label));
    EXPECT_NE(GetActiveWindow(), label) << "shown without activation";
    RECT r;
    GetWindowRect(label, &r);
    EXPECT_LE(r.right, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_GT(r.right - r.left, 20);
    // Away from the edge: up and to the right of a canvas point.
    const double point[2] = {100, 100};
    view_popup_labelf(view, point, L"%.1f", 12.5);
    EXPECT_EQ(view->popup, label) << "the same window";
    wchar_t text[32];
    GetWindowTextW(label, text, 32);
    EXPECT_STREQ(text, L"12.5");
    double render[2];
    view_xform_point(&view->transform, point, render);
    POINT anchor = {(LONG)std::floor(render[0] - view->transform.visible.left),
                    (LONG)std::floor(render[1] - view->transform.visible.top)};
    ClientToScreen(view->window, &anchor);
    GetWindowRect(label, &r);
    EXPECT_EQ(r.left, anchor.x + 20);
    EXPECT_EQ(r.top, anchor.y - 20);
    view_popup_label_close(view);
    EXPECT_EQ(view->popup, nullptr);
    EXPECT_FALSE(IsWindow(label));
}

} // namespace
