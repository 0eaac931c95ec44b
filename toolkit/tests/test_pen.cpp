// The window core's pen state: the cursor kind under capture, the cursor-change
// window, the last sample in client coordinates and the end of proximity.
#include <gtest/gtest.h>

#include "toolkit/pen.h"

#include <vector>

static std::vector<MSG> received;
// Keeps only messages from WM_USER up, so ordinary window traffic stays out of the list. The
// answer to a cursor change is 40 plus the kind, so kind 0 gives 40 and a test can tell the
// receiver's answer from the bare kind.
static LRESULT CALLBACK record_proc(HWND h, UINT m, WPARAM wp, LPARAM lp)
{
    if (m >= WM_USER) received.push_back({h, m, wp, lp});
    if (m == WMX_TABLET_CSRCHANGE) return 40 + (LRESULT)wp;
    return DefWindowProcW(h, m, wp, lp);
}

class PenState : public ::testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASSEXW wc = {sizeof wc};
        wc.lpfnWndProc = record_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"PenStateTest";
        // SetUp runs for each test, so from the second on the class already exists and this call
        // fails; the check that counts is the one on the window.
        RegisterClassExW(&wc);
        window = CreateWindowExW(0, L"PenStateTest", L"", WS_POPUP | WS_VISIBLE, 30, 40, 200, 100, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
        received.clear();
    }
    void TearDown() override
    {
        // The pen state lives outside the fixture and would carry over into the next test. The
        // receiver is unset before its window is destroyed, so no notice goes to a dead handle.
        pen_leave_proximity(nullptr, false);
        pen_set_cursor_change_window(nullptr);
        DestroyWindow(window);
    }
    // Takes screen coordinates; the defaults are (100, 100) in the client area of the window at
    // (30, 40).
    static PenSample pen(u8 cursor, double x = 130, double y = 140)
    {
        PenSample s = {};
        s.source = PEN_SOURCE_TABLET;
        s.cursor = cursor;
        s.x = x;
        s.y = y;
        return s;
    }
    std::vector<WPARAM> kind_changes()
    {
        std::vector<WPARAM> out;
        for (const MSG& m : received)
            if (m.message == WMX_TABLET_CSRCHANGE) out.push_back(m.wParam);
        return out;
    }
    HWND window = nullptr;
};

TEST_F(PenState, EraserUnderCaptureWaitsForTheRelease)
{
    pen_set_cursor_change_window(window);
    PenSample s = pen(PEN_CURSOR_TIP);
    pen_dispatch_sample(&s);
    EXPECT_TRUE(kind_changes().empty());
    SetCapture(window);
    s = pen(PEN_CURSOR_ERASER);
    pen_dispatch_sample(&s);
    PenSample last;
    ASSERT_TRUE(pen_last_sample(nullptr, &last));
    EXPECT_EQ(last.cursor, PEN_CURSOR_TIP); // no change during a drag
    EXPECT_TRUE(kind_changes().empty());
    ReleaseCapture();
    // The same eraser sample now takes effect. The list then holds exactly one entry, so the
    // sample held back during capture is not announced as well.
    s = pen(PEN_CURSOR_ERASER);
    pen_dispatch_sample(&s);
    ASSERT_TRUE(pen_last_sample(nullptr, &last));
    EXPECT_EQ(last.cursor, PEN_CURSOR_ERASER);
    EXPECT_EQ(kind_changes(), std::vector<WPARAM>{PEN_CURSOR_ERASER});
    EXPECT_EQ(pen_notify_cursor_change(0), 40); // the receiver's answer
    pen_set_cursor_change_window(nullptr);
    EXPECT_EQ(pen_notify_cursor_change(1), 1); // the kind without a receiver
}

TEST_F(PenState, LastSampleInClientCoordinatesAndLeavingProximity)
{
    PenSample out;
    EXPECT_FALSE(pen_has_sample());
    EXPECT_FALSE(pen_last_sample(window, &out));
    PenSample s = pen(PEN_CURSOR_TIP, 130.5, 140.25);
    pen_dispatch_sample(&s);
    ASSERT_TRUE(pen_last_sample(window, &out));
    // 130.5 - 30 and 140.25 - 40: the window's origin is subtracted and the fraction is kept.
    EXPECT_EQ(out.x, 100.5);
    EXPECT_EQ(out.y, 100.25);
    EXPECT_EQ(out.source, PEN_SOURCE_TABLET);
    // Leaving: capture released, the window told, the mouse messages up to
    // WM_MOUSEHWHEEL dropped and nothing beyond.
    SetCapture(window);
    // Posted rather than sent, so all three messages are still queued when the pen leaves.
    PostMessageW(window, WM_MOUSEMOVE, 0, 0);
    PostMessageW(window, 0x020E, 0, 0); // WM_MOUSEHWHEEL
    PostMessageW(window, WM_USER + 9, 0, 0);
    pen_leave_proximity(window, true);
    EXPECT_FALSE(pen_has_sample());
    EXPECT_EQ(GetCapture(), nullptr);
    ASSERT_FALSE(received.empty());
    // The test has not pumped messages yet, so the notice has to reach the window during
    // pen_leave_proximity itself.
    EXPECT_EQ(received.back().message, (UINT)WMX_TABLET_PROXIMITY);
    MSG m;
    std::vector<UINT> left;
    while (PeekMessageW(&m, window, 0, 0, PM_REMOVE)) {
        if (m.message == WM_PAINT) DispatchMessageW(&m); // validates, or it comes back
        else left.push_back(m.message);
    }
    EXPECT_EQ(left, std::vector<UINT>{WM_USER + 9});
    // A second leave does nothing.
    received.clear();
    pen_leave_proximity(window, false);
    EXPECT_TRUE(received.empty());
}
