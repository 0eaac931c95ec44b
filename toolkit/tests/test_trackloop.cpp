// Tracking and capture loops on framework windows, and the cursor rules:
// which window is asked for its cursor, when a window's own cursor and the
// capture cursor are applied, and where a resent mouse move goes.
#include <gtest/gtest.h>

#include <vector>

#include "toolkit/tests/window_fixture.h"
#include "toolkit/ui.h"
#include "toolkit/win.h"
#include "toolkit/wininfo.h"
#include "toolkit/winutil.h"

using namespace window_test;

namespace {

bool recorded(UINT m)
{
    switch (m) {
    case WM_MOUSEMOVE:
    case WM_SETCURSOR:
    case WM_NCHITTEST:
    case WM_APP:
    case WMX_ENTERNCLOOP:
    case WMX_EXITNCLOOP:
    case WMX_ENTERMODE:
    case WMX_EXITMODE:
        return true;
    }
    return false;
}

LRESULT record_handler(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    if (recorded(m)) seen.push_back({w, m, wp, lp});
    return win_default_proc(w, m, wp, lp);
}

// What the loop filter saw, and what it does on WM_APP: wParam 1 ends the
// loop with lParam, 2 destroys the window, 3 ends it twice (lParam, then
// lParam + 1), 4 ends the loop of the window in lParam with 99, 5 starts a
// second loop on the same window (its result in nested_result), 6 gives the
// capture to the window in lParam (null: releases it). With
// capture_loss_result set the filter ends the loop with it on capture loss.
struct LoopSeen {
    UINT message;
    WPARAM wp;
    LPARAM lp;
    MessageFilter saved; // loop_filter_save at that moment
    HWND capture;
};
std::vector<LoopSeen> loop_seen;
u32 replies;
i64 nested_result;
i64 capture_loss_result;
LRESULT loop_filter(WININFO* info, HWND w, UINT m, WPARAM wp, LPARAM lp);

LRESULT loop_filter(WININFO* info, HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WMX_NCLOOP_INIT || m == WM_APP || m == WM_SYSKEYDOWN || m == WM_SYSCOMMAND || m == WM_KEYDOWN)
        loop_seen.push_back({m, wp, lp, info->loop_filter_save, GetCapture()});
    if (m == WM_APP && wp == 1) {
        win_track_loop_end(w, (WPARAM)lp);
        return 0;
    }
    if (m == WM_APP && wp == 2) {
        DestroyWindow(w);
        return 0;
    }
    if (m == WM_APP && wp == 3) {
        win_track_loop_end(w, (WPARAM)lp);
        win_track_loop_end(w, (WPARAM)lp + 1);
        return 0;
    }
    if (m == WM_APP && wp == 5) {
        nested_result = win_track_loop(info, 2, 0, loop_filter);
        return 0;
    }
    if (m == WM_APP && wp == 4) {
        win_track_loop_end((HWND)lp, 99);
        return 0;
    }
    if (m == WM_APP && wp == 6) {
        if (lp) SetCapture((HWND)lp);
        else ReleaseCapture();
        return 0;
    }
    if (m == WM_CAPTURECHANGED && capture_loss_result) {
        win_track_loop_end(w, (WPARAM)capture_loss_result);
        return 0;
    }
    // Not consumed: the window's own filter.
    return info->loop_filter_save(info, w, m, wp, lp);
}

std::vector<UINT> loop_messages()
{
    std::vector<UINT> out;
    for (const LoopSeen& s : loop_seen) out.push_back(s.message);
    return out;
}

class TrackLoop : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        loop_seen.clear();
        capture_loss_result = 0;
        replies = 0;
        win_set_reply_hook([] { replies++; });
        pump();
    }
    void TearDown() override
    {
        win_set_reply_hook(nullptr);
        win_set_busy(false);
        ReleaseCapture();
        WindowTest::TearDown();
        pump();
    }
    HWND root(i32 x = 100, i32 y = 100)
    {
        return keep(win_create(nullptr, record_handler, nullptr, nullptr, WS_POPUP | WS_VISIBLE, 0, x, y, 300, 200,
                               nullptr, 0, 0, L"track"));
    }
    HWND child(HWND parent)
    {
        return keep(win_create(parent, record_handler, nullptr, nullptr, WS_CHILD | WS_VISIBLE, 0, 20, 30, 100, 80,
                               nullptr, 0, 1, L""));
    }
    // A root r with a child w for the loops; own is w's filter.
    void make_loop_windows()
    {
        r = root();
        w = child(r);
        ASSERT_NE(w, nullptr);
        info = win_info(w);
        own = info->filter;
    }
    HWND r = nullptr, w = nullptr;
    WININFO* info = nullptr;
    MessageFilter own = nullptr;
};

TEST_F(TrackLoop, FilterRunsTheLoopUntilItsBreak)
{
    ASSERT_NO_FATAL_FAILURE(make_loop_windows());
    seen.clear();
    PostMessageW(w, WM_SYSKEYDOWN, VK_MENU, 0);      // dropped
    PostMessageW(w, WM_SYSCOMMAND, SC_KEYMENU, 0);   // dropped
    PostMessageW(w, WM_KEYDOWN, 'A', 0);             // dispatched
    PostMessageW(w, WM_APP, 0, 5);                   // dispatched, passed on
    PostMessageW(w, WM_APP, 1, 42);                  // ends the loop with 42
    const LPARAM point = (LPARAM)win_point(-3, 70000);
    EXPECT_EQ(win_track_loop(info, 17, point, loop_filter), 42);

    EXPECT_EQ(loop_messages(), (std::vector<UINT>{WMX_NCLOOP_INIT, WM_KEYDOWN, WM_APP, WM_APP}));
    EXPECT_EQ(loop_seen[0].wp, 17u);
    EXPECT_EQ(loop_seen[0].lp, point); // the whole 64-bit point
    for (const LoopSeen& s : loop_seen) {
        EXPECT_EQ(s.saved, own);
        EXPECT_EQ(s.capture, w);
    }
    EXPECT_GE(replies, 4u); // the session's replies ran inside the loop
    // Afterwards: the filter is back, capture and saved filter are gone,
    // and the loop was bracketed at the window and once at its root.
    EXPECT_EQ(info->filter, own);
    EXPECT_EQ(info->loop_filter_save, nullptr);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(messages_of(w, {WMX_ENTERNCLOOP, WM_APP, WMX_EXITNCLOOP}),
              (std::vector<UINT>{WMX_ENTERNCLOOP, WM_APP, WMX_EXITNCLOOP}));
    EXPECT_EQ(last_of(w, WM_APP)->lp, 5);
    EXPECT_EQ(messages_of(r, {WMX_ENTERMODE, WMX_EXITMODE}), (std::vector<UINT>{WMX_ENTERMODE, WMX_EXITMODE}));
    EXPECT_EQ(win_info(r)->modes, 0);
}

TEST_F(TrackLoop, QueueEndAndDestroyedWindowGiveMinusOne)
{
    ASSERT_NO_FATAL_FAILURE(make_loop_windows());
    PostQuitMessage(9);
    EXPECT_EQ(win_track_loop(info, 1, 0, loop_filter), -1);
    EXPECT_EQ(info->filter, own);
    EXPECT_EQ(info->loop_filter_save, nullptr);
    EXPECT_EQ(GetCapture(), nullptr);
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)); // passed on
    EXPECT_EQ(m.wParam, 9u);
    // The window closes inside its own loop: the loop ends without touching
    // the freed record, and its root's capture mode ends.
    seen.clear();
    PostMessageW(w, WM_APP, 2, 0);
    PostMessageW(r, WM_APP, 0, 7); // still there for the caller
    EXPECT_EQ(win_track_loop(info, 1, 0, loop_filter), -1);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(win_info(r)->modes, 0);
    EXPECT_EQ(messages_of(r, {WMX_ENTERMODE, WMX_EXITMODE}), (std::vector<UINT>{WMX_ENTERMODE, WMX_EXITMODE}));
    pump();
    EXPECT_EQ(count_of(r, WM_APP), 1);
}

// A loop ends only at a break for its own window, and a break left over from
// an ended loop does not end the next one.
TEST_F(TrackLoop, BreaksOfOtherWindowsAndEndedLoops)
{
    ASSERT_NO_FATAL_FAILURE(make_loop_windows());
    PostMessageW(w, WM_APP, 3, 20); // ends twice: the first counts
    EXPECT_EQ(win_track_loop(info, 1, 0, loop_filter), 20);
    PostMessageW(w, WM_APP, 4, (LPARAM)r); // the root's loop, not this one
    PostMessageW(w, WM_APP, 1, 8);
    EXPECT_EQ(win_track_loop(info, 1, 0, loop_filter), 8);
    EXPECT_EQ(info->filter, own);
    // The root's break waits for the root's loop.
    WININFO* root_info = win_info(r);
    PostMessageW(r, WM_APP, 1, 77); // ends the root's loop should its break be lost
    EXPECT_EQ(win_track_loop(root_info, 1, 0, loop_filter), 99);
    EXPECT_EQ(root_info->loop_filter_save, nullptr);
}

// The window has one saved filter: a second loop on it inside the first is
// refused, and the first one runs on with the window's own filter behind it.
TEST_F(TrackLoop, SecondLoopOnTheSameWindowIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(make_loop_windows());
    nested_result = 0;
    PostMessageW(w, WM_APP, 5, 0);
    PostMessageW(w, WM_APP, 0, 6); // passed on to the window's filter
    PostMessageW(w, WM_APP, 1, 3);
    PostMessageW(w, WM_APP, 1, 4); // ends the inner loop should one run
    EXPECT_EQ(win_track_loop(info, 1, 0, loop_filter), 3);
    EXPECT_EQ(nested_result, -1);
    for (const LoopSeen& s : loop_seen) EXPECT_EQ(s.saved, own);
    EXPECT_EQ(info->filter, own);
    EXPECT_EQ(info->loop_filter_save, nullptr);
    EXPECT_EQ(last_of(w, WM_APP)->lp, 6);
}

// A loop whose window loses the capture gets no more mouse input: it ends
// there, with the result its filter gave for the loss, or 0. (A timer ends a
// loop that would run on with 555.)
TEST_F(TrackLoop, LostCaptureEndsTheLoop)
{
    ASSERT_NO_FATAL_FAILURE(make_loop_windows());
    struct Case {
        bool to_root;        // the capture goes to the root, else it is released
        i64 filter_result;   // what the filter ends with on the loss; 0 none
        i64 expect;
    } cases[] = {{false, 0, 0}, {true, 0, 0}, {false, 7, 7}, {true, 7, 7}};
    for (const Case& k : cases) {
        capture_loss_result = k.filter_result;
        SetTimer(w, 77, 400, [](HWND t, UINT, UINT_PTR id, DWORD) {
            KillTimer(t, id);
            win_track_loop_end(t, 555);
        });
        PostMessageW(w, WM_APP, 6, k.to_root ? (LPARAM)r : 0);
        EXPECT_EQ(win_track_loop(info, 1, 0, loop_filter), k.expect) << k.to_root << " " << k.filter_result;
        KillTimer(w, 77);
        EXPECT_EQ(info->filter, own);
        EXPECT_EQ(info->loop_filter_save, nullptr);
        EXPECT_EQ(win_info(r)->modes, 0);
        ReleaseCapture();
        pump();
    }
    capture_loss_result = 0;
    // The loop after them runs as usual: no break of theirs is left over.
    PostMessageW(w, WM_APP, 1, 31);
    EXPECT_EQ(win_track_loop(info, 1, 0, loop_filter), 31);
}

// Only a tracking loop is ended for a lost capture: a window whose filter a
// loop of another kind set aside (the menu-bar tracking does) is told
// nothing, or the menu loop it runs would take the break as its own.
TEST_F(TrackLoop, CaptureLossEndsNoOtherKindOfLoop)
{
    ASSERT_NO_FATAL_FAILURE(make_loop_windows());
    info->loop_filter_save = info->filter;
    SendMessageW(w, WM_CAPTURECHANGED, 0, (LPARAM)r);
    info->loop_filter_save = nullptr;
    MSG m;
    EXPECT_FALSE(PeekMessageW(&m, w, WMX_NCLOOP_BREAK, WMX_NCLOOP_BREAK, PM_REMOVE));
}

TEST_F(TrackLoop, CaptureLoopRunsRepliesAndEndsWithTheButtons)
{
    w = root();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(win_mouse_buttons(), 0u);
    seen.clear();
    PostMessageW(w, WM_APP, 0, 1);
    PostMessageW(w, WM_MOUSEMOVE, 0, 0); // no button down: ends, not dispatched
    win_capture_loop(w);
    EXPECT_EQ(messages_of(w, {WM_APP, WM_MOUSEMOVE}), std::vector<UINT>{WM_APP});
    EXPECT_GE(replies, 2u);
    EXPECT_EQ(GetCapture(), nullptr);
}

// The cursor rules, read back from the cursor Windows shows the thread.
TEST_F(TrackLoop, CursorOfTheCapturingWindow)
{
    w = root();
    ASSERT_NE(w, nullptr);
    info = win_info(w);
    const HCURSOR cross = LoadCursorW(nullptr, IDC_CROSS), ibeam = LoadCursorW(nullptr, IDC_IBEAM);
    const HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
    // The mouse away from the window (an earlier test may have left it there).
    SetCursorPos(2, 2);
    pump();
    ASSERT_NE(win_from_cursor(), w);
    SetCursor(ibeam);
    win_set_cursor(w, cross); // no capture, not under the mouse: only stored
    EXPECT_EQ(info->cursor, cross);
    EXPECT_EQ(GetCursor(), ibeam);

    SetCapture(w);
    win_set_cursor(w, hand); // holds the capture without a capture cursor: shown
    EXPECT_EQ(GetCursor(), hand);
    win_set_cursor(w, nullptr); // null: the arrow
    EXPECT_EQ(GetCursor(), ui_cursors.normal);
    win_set_capture_cursor(nullptr); // nothing
    EXPECT_EQ(info->capture_cursor, nullptr);
    win_set_capture_cursor(cross);
    EXPECT_EQ(info->capture_cursor, cross);
    EXPECT_EQ(GetCursor(), cross);
    win_set_cursor(w, ibeam); // the capture cursor wins while it lasts
    EXPECT_EQ(info->cursor, ibeam);
    EXPECT_EQ(GetCursor(), cross);

    // The update asks the capturing window (its default shows the capture
    // cursor), except while a tracking loop runs on it.
    seen.clear();
    SetCursor(hand);
    win_update_cursor();
    ASSERT_EQ(count_of(w, WM_SETCURSOR), 1);
    EXPECT_EQ(last_of(w, WM_SETCURSOR)->lp, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_EQ(GetCursor(), cross);
    info->loop_filter_save = info->filter;
    win_update_cursor();
    EXPECT_EQ(count_of(w, WM_SETCURSOR), 1);
    info->loop_filter_save = nullptr;
    // Busy: every framework window shows the busy cursor, the capturing one
    // asked at once.
    win_set_busy(true);
    EXPECT_EQ(GetCursor(), ui_cursors.busy);
    win_set_busy(false);
    EXPECT_EQ(GetCursor(), cross);
    // The capture's end clears the capture cursor.
    ReleaseCapture();
    EXPECT_EQ(info->capture_cursor, nullptr);
    win_set_capture_cursor(hand); // no capture: nothing
    EXPECT_EQ(info->capture_cursor, nullptr);
}

TEST_F(TrackLoop, ResentMouseMoveAndUpdateUnderTheMouse)
{
    r = root(100, 100);
    w = child(r); // client origin (120, 130), 100 x 80
    HWND other = root(600, 100);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(SetCursorPos(150, 170));
    pump();
    if (win_from_cursor() != w) GTEST_SKIP() << "the display did not move the cursor";
    win_info(w)->key_state = MK_SHIFT;
    struct Case {
        HWND capture, window, expect;
    } cases[] = {
        {nullptr, nullptr, w}, // the framework window under the mouse
        {nullptr, w, w},       // the cursor is in its client area
        {nullptr, r, r},       // the root's client area holds the point too
        {nullptr, other, nullptr},
        {other, nullptr, other}, // the capturing window, wherever the cursor is
        {other, other, other},
        {other, w, nullptr},
    };
    for (const Case& k : cases) {
        if (k.capture) SetCapture(k.capture);
        seen.clear();
        win_resend_mouse_move(k.window);
        ReleaseCapture();
        int n = 0;
        for (const Seen& s : seen)
            if (s.message == WM_MOUSEMOVE) n++;
        ASSERT_EQ(n, k.expect ? 1 : 0) << (k.window == w) << (k.capture != nullptr);
        if (!k.expect) continue;
        const Seen* m = last_of(k.expect, WM_MOUSEMOVE);
        ASSERT_NE(m, nullptr);
        POINT c = {150, 170};
        ScreenToClient(k.expect, &c);
        EXPECT_EQ(m->lp, MAKELPARAM(c.x, c.y));
        EXPECT_EQ(m->wp, (WPARAM)win_info(k.expect)->key_state);
    }
    // Without capture the window under the mouse is asked for its hit code
    // and gets WMX_SETCURSOR for it; a window's own cursor is applied at once
    // when it is under the mouse.
    seen.clear();
    win_update_cursor();
    // (Finding the window under the mouse may hit-test it on its own.)
    const std::vector<UINT> asked = messages_of(w, {WM_NCHITTEST, WM_SETCURSOR});
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(std::vector<UINT>(asked.end() - 2, asked.end()), (std::vector<UINT>{WM_NCHITTEST, WM_SETCURSOR}));
    EXPECT_EQ(count_of(w, WM_SETCURSOR), 1);
    EXPECT_EQ(last_of(w, WM_NCHITTEST)->lp, MAKELPARAM(150, 170));
    EXPECT_EQ(last_of(w, WM_SETCURSOR)->lp, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    const HCURSOR cross = LoadCursorW(nullptr, IDC_CROSS);
    win_set_cursor(w, cross);
    EXPECT_EQ(GetCursor(), cross);
    win_set_cursor(other, LoadCursorW(nullptr, IDC_IBEAM)); // not under the mouse
    EXPECT_EQ(GetCursor(), cross);
}

} // namespace
