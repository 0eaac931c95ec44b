// Pen pointer messages through the framework window procedure: the pen's
// samples reach the pen window under it as WMX_TABLET_PENPOS in its client
// coordinates, and while the pen touches the screen its target gets the
// mouse messages made of the pointer messages, the system's own dropped.
// The pointer functions and the pointer type are stand-ins.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0602
#include <gtest/gtest.h>

#include <vector>

#include "toolkit/pen.h"
#include "toolkit/penptr.h"
#include "toolkit/tablet.h"
#include "toolkit/tests/window_fixture.h"
#include "toolkit/win.h"
#include "toolkit/winproc.h"
#include "toolkit/winutil.h"

using namespace window_test;

namespace {

// The pen: its current record, and `history` records before it, record k
// (0 the oldest) 10 HIMETRIC units (one pixel) right of record k - 1.
PenPointerRecord current;
u32 history;

PenPointerRecord history_record(u32 k)
{
    PenPointerRecord r = current;
    r.himetric.x = current.himetric.x - (LONG)(10 * (history - 1 - k));
    return r;
}
bool fake_info(u32 pointer, PenPointerRecord* out)
{
    if (pointer != 7) return false;
    *out = current;
    return true;
}
bool fake_history(u32 pointer, u32* count, PenPointerRecord* out)
{
    if (pointer != 7) return false;
    if (!out) {
        *count = history;
        return true;
    }
    const u32 n = *count < history ? *count : history;
    for (u32 i = 0; i < n; i++) out[i] = history_record(history - 1 - i); // newest first
    *count = n;
    return true;
}
// HIMETRIC / 10 = screen pixels.
bool fake_rects(HANDLE, RECT* device, RECT* display)
{
    *device = {0, 0, 10000, 10000};
    *display = {0, 0, 1000, 1000};
    return true;
}
BOOL WINAPI pen_type(u32, u32* type)
{
    *type = 3; // PT_PEN
    return TRUE;
}

std::vector<PenSample> pen_samples;

bool recorded(UINT m)
{
    return m == WM_MOUSEMOVE || m == WM_LBUTTONDOWN || m == WM_LBUTTONUP || m == WM_RBUTTONDOWN ||
           m == WM_NCMOUSEMOVE || m == WM_NCLBUTTONDOWN || m == WMX_TABLET_PROXIMITY;
}

LRESULT pen_handler(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    if (m == WMX_TABLET_PENPOS) pen_samples.push_back(*(const PenSample*)lp);
    if (recorded(m)) seen.push_back({w, m, wp, lp});
    return win_default_proc(w, m, wp, lp);
}

class PenDispatch : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        saved_fns = pen_pointer_fns;
        saved_type = win_api.get_pointer_type;
        saved_input = win_pointer_input;
        pen_pointer_fns = {fake_info, fake_history, fake_rects};
        win_api.get_pointer_type = pen_type;
        win_pointer_input = true;
        tablet_set_min_pressure(0);
        pen_samples.clear();
        history = 1;
        current = {};
        current.device = (HANDLE)1;
        root = keep(win_create(nullptr, pen_handler, nullptr, nullptr, WS_POPUP | WS_VISIBLE, 0, 100, 100, 400, 300,
                               nullptr, 0, 0, L"pen"));
        // Client origin (120, 130) on the screen.
        view = keep(win_create(root, pen_handler, nullptr, nullptr, WS_CHILD | WS_VISIBLE, 0, 20, 30, 200, 150,
                               nullptr, 0, 1, L""));
        ASSERT_NE(view, nullptr);
        win_set_accepts_pen(view, true);
        pump();
        win_hover_window(view);
        seen.clear();
    }
    void TearDown() override
    {
        pen_leave_proximity(nullptr, false);
        win_pen_contact = PEN_CONTACT_NONE;
        ReleaseCapture();
        win_track_hover(nullptr, nullptr, nullptr, 0, 0);
        WindowTest::TearDown();
        pen_pointer_fns = saved_fns;
        win_api.get_pointer_type = saved_type;
        win_pointer_input = saved_input;
    }
    // The pen at screen (x, y) with the pointer flags, the button change and
    // the pointer time; its message goes to the window as the system would
    // send it.
    LRESULT pointer(UINT message, i32 x, i32 y, u32 flags, u32 change, u32 time, HWND to = nullptr)
    {
        current.himetric = {x * 10, y * 10};
        current.pointer_flags = flags;
        current.button_change = change;
        current.time = time;
        current.pressure = flags & POINTER_FLAG_FIRSTBUTTON ? 512 : 0;
        return SendMessageW(to ? to : view, message, 7, MAKELPARAM(x, y));
    }
    std::vector<UINT> mouse_of(HWND w)
    {
        return messages_of(w, {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_NCMOUSEMOVE,
                               WM_NCLBUTTONDOWN});
    }
    PenPointerFns saved_fns;
    BOOL(WINAPI* saved_type)(u32, u32*);
    bool saved_input;
    HWND root = nullptr, view = nullptr;
};

const u32 tip = POINTER_FLAG_INCONTACT | POINTER_FLAG_FIRSTBUTTON;

TEST_F(PenDispatch, AStrokeBecomesPenSamplesAndMouseMessages)
{
    history = 150;
    EXPECT_EQ(pointer(WM_POINTERDOWN, 250, 170, tip, POINTER_CHANGE_FIRSTBUTTON_DOWN, 1000), 0);
    // The last 100 history records, oldest first, in the view's client
    // coordinates: record k lies at screen x 250 - 149 + k, the newest on the
    // current record.
    ASSERT_EQ(pen_samples.size(), 100u);
    for (u32 i = 0; i < 100; i++) {
        ASSERT_EQ(pen_samples[i].x, 101.0 + 50 + i - 120) << i;
        ASSERT_EQ(pen_samples[i].y, 170.0 - 130) << i;
        ASSERT_EQ(pen_samples[i].source, PEN_SOURCE_TABLET);
        ASSERT_EQ(pen_samples[i].buttons & 1, 1);
    }
    EXPECT_EQ(win_pen_contact, PEN_CONTACT_DOWN);
    ASSERT_EQ(mouse_of(view), std::vector<UINT>{WM_LBUTTONDOWN});
    EXPECT_EQ(last_of(view, WM_LBUTTONDOWN)->lp, MAKELPARAM(130, 40));
    EXPECT_EQ(last_of(view, WM_LBUTTONDOWN)->wp, (WPARAM)MK_LBUTTON);
    // The system's own mouse messages are dropped while the pen touches.
    SendMessageW(view, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(1, 1));
    EXPECT_EQ(mouse_of(view).size(), 1u);

    // Updates: at most one move per 8 ms of pointer time, none for the same
    // point and keys.
    history = 1;
    seen.clear();
    pointer(WM_POINTERUPDATE, 260, 170, tip, 0, 1010);
    pointer(WM_POINTERUPDATE, 265, 172, tip, 0, 1015); // 5 ms later: none
    pointer(WM_POINTERUPDATE, 265, 172, tip, 0, 1030); // new point, 20 ms after the last made
    pointer(WM_POINTERUPDATE, 265, 172, tip, 0, 1050); // nothing changed
    EXPECT_EQ(mouse_of(view), (std::vector<UINT>{WM_MOUSEMOVE, WM_MOUSEMOVE}));
    EXPECT_EQ(last_of(view, WM_MOUSEMOVE)->lp, MAKELPARAM(145, 42));
    EXPECT_EQ(pen_samples.size(), 104u); // every update's sample is dispatched

    // The lift: the button-up, contact "just lifted"; the next update without
    // buttons and pressure ends the contact and makes nothing.
    seen.clear();
    pointer(WM_POINTERUP, 265, 172, POINTER_FLAG_INRANGE, POINTER_CHANGE_FIRSTBUTTON_UP, 1060);
    EXPECT_EQ(win_pen_contact, PEN_CONTACT_LIFTED);
    pointer(WM_POINTERUPDATE, 280, 180, POINTER_FLAG_INRANGE, 0, 1100);
    EXPECT_EQ(win_pen_contact, PEN_CONTACT_NONE);
    EXPECT_EQ(mouse_of(view), std::vector<UINT>{WM_LBUTTONUP});
    EXPECT_EQ(pen_samples.back().x, 160.0);
    EXPECT_EQ(pen_samples.back().buttons, 0);
}

TEST_F(PenDispatch, DownsByHitCodeAndTargets)
{
    // A second down while in contact is ignored altogether.
    pointer(WM_POINTERDOWN, 150, 170, tip, POINTER_CHANGE_FIRSTBUTTON_DOWN, 2000);
    ASSERT_EQ(pen_samples.size(), 1u);
    pointer(WM_POINTERDOWN, 151, 170, tip, POINTER_CHANGE_FIRSTBUTTON_DOWN, 2020);
    EXPECT_EQ(pen_samples.size(), 1u);
    EXPECT_EQ(mouse_of(view), std::vector<UINT>{WM_LBUTTONDOWN});
    pointer(WM_POINTERUP, 151, 170, 0, POINTER_CHANGE_FIRSTBUTTON_UP, 2030);
    pointer(WM_POINTERUPDATE, 151, 170, 0, 0, 2040);
    ASSERT_EQ(win_pen_contact, PEN_CONTACT_NONE);

    // A window that takes no pen input: the pen state follows, the window
    // gets no sample, and only the current record is read.
    win_set_accepts_pen(view, false);
    history = 50;
    pen_samples.clear();
    seen.clear();
    pointer(WM_POINTERDOWN, 150, 171, tip, POINTER_CHANGE_SECONDBUTTON_DOWN, 2100);
    EXPECT_TRUE(pen_samples.empty());
    PenSample last;
    ASSERT_TRUE(pen_last_sample(view, &last));
    EXPECT_EQ(last.x, 30.0);
    EXPECT_EQ(last.y, 41.0);
    // A second-button press is a right-button down.
    EXPECT_EQ(mouse_of(view), std::vector<UINT>{WM_RBUTTONDOWN});
    pointer(WM_POINTERUP, 150, 171, 0, POINTER_CHANGE_SECONDBUTTON_UP, 2110);
    pointer(WM_POINTERUPDATE, 150, 171, 0, 0, 2120);

    // Over no framework window of this thread: the system's default only.
    seen.clear();
    pointer(WM_POINTERDOWN, 900, 900, tip, POINTER_CHANGE_FIRSTBUTTON_DOWN, 2200);
    EXPECT_EQ(win_pen_contact, PEN_CONTACT_NONE);
    EXPECT_TRUE(seen.empty());
    // A capturing window is the target, also over its child: its coordinates.
    SetCapture(root);
    pointer(WM_POINTERDOWN, 150, 170, tip, POINTER_CHANGE_FIRSTBUTTON_DOWN, 2300);
    EXPECT_EQ(win_pen_contact, PEN_CONTACT_DOWN);
    ASSERT_EQ(mouse_of(root), std::vector<UINT>{WM_LBUTTONDOWN});
    EXPECT_EQ(last_of(root, WM_LBUTTONDOWN)->lp, MAKELPARAM(50, 70));
    EXPECT_TRUE(mouse_of(view).empty());
    // Without pointer input the message is the system's.
    ReleaseCapture();
    win_pen_contact = PEN_CONTACT_NONE;
    win_pointer_input = false;
    seen.clear();
    pointer(WM_POINTERDOWN, 150, 170, tip, POINTER_CHANGE_FIRSTBUTTON_DOWN, 2400);
    EXPECT_EQ(win_pen_contact, PEN_CONTACT_NONE);
    EXPECT_TRUE(mouse_of(view).empty());
}

TEST_F(PenDispatch, PointerLeavingEndsProximity)
{
    pointer(WM_POINTERUPDATE, 150, 170, POINTER_FLAG_INRANGE, 0, 3000);
    ASSERT_TRUE(pen_has_sample());
    // Still in range: nothing ends.
    SendMessageW(view, WM_POINTERLEAVE, 7 | (0x20000u << 0), MAKELPARAM(150, 170));
    EXPECT_TRUE(pen_has_sample());
    SendMessageW(view, WM_POINTERLEAVE, 7, MAKELPARAM(150, 170));
    EXPECT_FALSE(pen_has_sample());
    // The frame hover window is told.
    EXPECT_EQ(count_of(view, WMX_TABLET_PROXIMITY), 1);
}

} // namespace
