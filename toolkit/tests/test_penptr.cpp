// Pen pointer records to samples through a stand-in table of pointer
// functions, pen pointer messages to mouse messages, and the capture loop.
// The pointer records and flags are declared from Windows 8 on.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0602
#include <gtest/gtest.h>

#include "toolkit/penptr.h"
#include "toolkit/tablet.h"
#include "toolkit/win.h"

#include <cmath>
#include <vector>

static constexpr double pi = 3.14159265358979323846;

TEST(PenTilt, AnglesFromTiltXAndY)
{
    struct Case {
        u32 mask;
        i32 tx, ty;
        double azimuth, altitude;
    } cases[] = {
        {0, 30, 30, 0, pi / 2},                  // no tilt reported
        {PEN_MASK_TILT_X, 30, 99, 0, pi / 3},    // tilt X alone: towards +x, 60 degrees up
        {PEN_MASK_TILT_Y, 0, 30, pi / 2, pi / 3}, // towards +y (down the screen)
        {PEN_MASK_TILT_X, -30, 0, pi, pi / 3},
        {PEN_MASK_TILT_X | PEN_MASK_TILT_Y, 0, 0, 0, pi / 2}, // upright
        {PEN_MASK_TILT_Y, 0, 90, pi / 2, 0},     // lying flat: cos ty is 0
        {PEN_MASK_TILT_X | PEN_MASK_TILT_Y, 0, -90, -pi / 2, 0},
        {PEN_MASK_TILT_X, 90, 0, 0, 0}, // flat along x
    };
    for (const Case& k : cases) {
        double az, alt;
        pen_tilt_angles(k.mask, k.tx, k.ty, &az, &alt);
        EXPECT_NEAR(az, k.azimuth, 1e-12) << k.mask << " " << k.tx << " " << k.ty;
        EXPECT_NEAR(alt, k.altitude, 1e-12) << k.mask << " " << k.tx << " " << k.ty;
    }
}

// A pen whose history holds `history` records; record k (0 the oldest) lies at
// himetric x = 10 k.
static u32 history;
static bool rects_fail_for_odd; // device rectangles of odd records cannot be read

static PenPointerRecord record(u32 k)
{
    PenPointerRecord r = {};
    r.device = (HANDLE)(uintptr_t)(rects_fail_for_odd && (k & 1) ? 2 : 1);
    r.himetric = {(LONG)(10 * k), 5000};
    r.pressure = 512;
    r.time = 1000 + k;
    return r;
}
static bool fake_info(u32 pointer, PenPointerRecord* out)
{
    if (pointer != 7) return false;
    *out = record(history - 1);
    return true;
}
static bool fake_history(u32 pointer, u32* count, PenPointerRecord* out)
{
    if (pointer != 7) return false;
    if (!out) {
        *count = history;
        return true;
    }
    u32 n = *count < history ? *count : history;
    for (u32 i = 0; i < n; i++) out[i] = record(history - 1 - i); // newest first
    *count = n;
    return true;
}
static bool fake_rects(HANDLE device, RECT* device_rect, RECT* display)
{
    if (device != (HANDLE)1) return false;
    *device_rect = {0, 0, 10000, 10000};
    *display = {100, 50, 1100, 1050};
    return true;
}

class PenPointer : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = pen_pointer_fns;
        pen_pointer_fns = {fake_info, fake_history, fake_rects};
        rects_fail_for_odd = false;
        tablet_set_min_pressure(0);
    }
    void TearDown() override { pen_pointer_fns = saved; }
    PenPointerFns saved;
};

TEST_F(PenPointer, RecordBecomesAScreenSample)
{
    PenPointerRecord r = record(0);
    r.himetric = {2505, 7500};
    r.pointer_flags = POINTER_FLAG_SECONDBUTTON;
    r.pen_flags = PEN_FLAG_INVERTED;
    r.pen_mask = PEN_MASK_TILT_X;
    r.tilt_x = 30;
    PenSample s;
    ASSERT_EQ(pen_pointer_to_sample(&r, &s), 0);
    EXPECT_EQ(s.source, PEN_SOURCE_TABLET);
    EXPECT_EQ(s.cursor, PEN_CURSOR_ERASER);
    EXPECT_EQ(s.buttons, 2 | 1); // the second button, and the tip from the pressure
    EXPECT_DOUBLE_EQ(s.x, 350.5); // sub-pixel
    EXPECT_DOUBLE_EQ(s.y, 800.0);
    EXPECT_EQ(s.pressure, 0.5);
    EXPECT_NEAR(s.altitude, pi / 3, 1e-12);
    EXPECT_EQ(s.spare, 0.0);
    r.pressure = 0;
    r.pointer_flags = 0;
    ASSERT_EQ(pen_pointer_to_sample(&r, &s), 0);
    EXPECT_EQ(s.buttons, 0);
    tablet_set_min_pressure(50);
    r.pressure = 768;
    ASSERT_EQ(pen_pointer_to_sample(&r, &s), 0);
    EXPECT_EQ(s.pressure, 0.5);
    r.device = (HANDLE)2;
    EXPECT_EQ(pen_pointer_to_sample(&r, &s), -1);
}

TEST_F(PenPointer, HistoryDispatchesTheLast100OldestFirst)
{
    history = 150;
    PenSample out[PEN_HISTORY_MAX];
    ASSERT_EQ(pen_pointer_samples(7, true, out), 100u);
    for (u32 i = 0; i < 100; i++) ASSERT_DOUBLE_EQ(out[i].x, 100 + (50 + i) / 1.0) << i;
    // A window that takes no pen input gets the current record only.
    ASSERT_EQ(pen_pointer_samples(7, false, out), 1u);
    EXPECT_DOUBLE_EQ(out[0].x, 100 + 149);
    // Unreadable records are skipped; a pointer that cannot be read gives none.
    history = 6;
    rects_fail_for_odd = true;
    ASSERT_EQ(pen_pointer_samples(7, true, out), 3u);
    EXPECT_DOUBLE_EQ(out[0].x, 100.0);
    EXPECT_DOUBLE_EQ(out[2].x, 104.0);
    EXPECT_EQ(pen_pointer_samples(8, true, out), 0u);
    // Without the pointer functions nothing is read.
    pen_pointer_fns = {};
    EXPECT_EQ(pen_pointer_samples(7, true, out), 0u);
}

static PenPointerEvent event(u32 kind, u32 time, i32 x, u32 flags = POINTER_FLAG_FIRSTBUTTON, u32 change = 0)
{
    PenPointerEvent e = {};
    e.kind = kind;
    e.pointer_flags = flags;
    e.button_change = change;
    e.pressure = flags ? 300 : 0;
    e.time = time;
    e.hit = HTCLIENT;
    e.screen = {x + 500, 40};
    e.client = {x, 10};
    return e;
}

TEST(PenPointerMouse, ContactAndMessagesOfAStroke)
{
    u8 contact = PEN_CONTACT_NONE;
    PenSyntheticMove last = {};
    UINT base;
    MSG m;
    // Down in the client area: contact, and a left button down.
    PenPointerEvent e = event(PEN_POINTER_DOWN, 100, 5, POINTER_FLAG_FIRSTBUTTON, POINTER_CHANGE_FIRSTBUTTON_DOWN);
    ASSERT_TRUE(pen_pointer_contact(&e, &contact, &base));
    EXPECT_EQ(contact, PEN_CONTACT_DOWN);
    ASSERT_TRUE(pen_pointer_mouse(&e, contact, base, &last, &m));
    EXPECT_EQ(m.message, (UINT)WM_LBUTTONDOWN);
    EXPECT_EQ(m.wParam, (WPARAM)MK_LBUTTON);
    EXPECT_EQ(m.lParam, MAKELPARAM(5, 10));
    // A second down while in contact stops at once.
    EXPECT_FALSE(pen_pointer_contact(&e, &contact, &base));
    // Two updates 5 ms apart at different points give one move; 8 ms later another.
    u32 moves = 0;
    for (u32 t : {110u, 115u, 118u, 119u}) {
        e = event(PEN_POINTER_UPDATE, t, (i32)t);
        ASSERT_TRUE(pen_pointer_contact(&e, &contact, &base));
        if (pen_pointer_mouse(&e, contact, base, &last, &m)) {
            EXPECT_EQ(m.message, (UINT)WM_MOUSEMOVE);
            EXPECT_EQ(m.lParam, MAKELPARAM(t, 10));
            moves++;
        }
    }
    EXPECT_EQ(moves, 2u); // at 110 and 118
    // The same point and key state again, however late: nothing.
    e = event(PEN_POINTER_UPDATE, 500, 118);
    pen_pointer_contact(&e, &contact, &base);
    EXPECT_FALSE(pen_pointer_mouse(&e, contact, base, &last, &m));
    // An up while another button is still pressed stops; the last up lifts.
    e = event(PEN_POINTER_UP, 520, 118, POINTER_FLAG_SECONDBUTTON, POINTER_CHANGE_FIRSTBUTTON_UP);
    EXPECT_FALSE(pen_pointer_contact(&e, &contact, &base));
    e = event(PEN_POINTER_UP, 530, 118, 0, POINTER_CHANGE_FIRSTBUTTON_UP);
    ASSERT_TRUE(pen_pointer_contact(&e, &contact, &base));
    EXPECT_EQ(contact, PEN_CONTACT_LIFTED);
    ASSERT_TRUE(pen_pointer_mouse(&e, contact, base, &last, &m));
    EXPECT_EQ(m.message, (UINT)WM_LBUTTONUP);
    EXPECT_EQ(m.wParam, 0u);
    // A hover update without buttons and pressure ends the contact: no more mouse messages.
    e = event(PEN_POINTER_UPDATE, 600, 50, 0);
    ASSERT_TRUE(pen_pointer_contact(&e, &contact, &base));
    EXPECT_EQ(contact, PEN_CONTACT_NONE);
    EXPECT_FALSE(pen_pointer_mouse(&e, contact, base, &last, &m));
}

TEST(PenPointerMouse, DownsOutsideTheClientArea)
{
    struct Case {
        u32 hit;
        u32 change;
        UINT want; // 0: no message
    } cases[] = {
        {HTVSCROLL, POINTER_CHANGE_FIRSTBUTTON_DOWN, WM_NCLBUTTONDOWN},
        {HTMENU, POINTER_CHANGE_SECONDBUTTON_DOWN, WM_NCRBUTTONDOWN},
        {HTHSCROLL, POINTER_CHANGE_THIRDBUTTON_DOWN, WM_NCMBUTTONDOWN},
        {HTCAPTION, POINTER_CHANGE_FIRSTBUTTON_DOWN, 0}, // no contact on the caption
        {HTCLIENT, POINTER_CHANGE_SECONDBUTTON_DOWN, WM_RBUTTONDOWN},
        {HTCLIENT, POINTER_CHANGE_FIRSTBUTTON_UP, 0}, // not a down change
    };
    for (const Case& k : cases) {
        u8 contact = PEN_CONTACT_NONE;
        PenSyntheticMove last = {};
        UINT base;
        MSG m;
        PenPointerEvent e = event(PEN_POINTER_DOWN, 10, 5, POINTER_FLAG_FIRSTBUTTON, k.change);
        e.hit = k.hit;
        ASSERT_TRUE(pen_pointer_contact(&e, &contact, &base));
        bool made = pen_pointer_mouse(&e, contact, base, &last, &m);
        EXPECT_EQ(made ? m.message : 0u, k.want) << k.hit;
        if (made && k.hit != HTCLIENT) {
            EXPECT_EQ(m.wParam, (WPARAM)k.hit); // the hit code as key state
            EXPECT_EQ(m.lParam, MAKELPARAM(505, 40)); // the screen point
        }
    }
}

static std::vector<UINT> dispatched;
static LRESULT CALLBACK capture_proc(HWND h, UINT m, WPARAM wp, LPARAM lp)
{
    if (m >= WM_USER) dispatched.push_back(m);
    return DefWindowProcW(h, m, wp, lp);
}

TEST(WinCaptureLoop, EndsAtTheFirstMoveWithNoButtonDown)
{
    WNDCLASSEXW wc = {sizeof wc};
    wc.lpfnWndProc = capture_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"CaptureLoopTest";
    RegisterClassExW(&wc);
    HWND w = CreateWindowExW(0, L"CaptureLoopTest", L"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(w, nullptr);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    ASSERT_EQ(win_mouse_buttons(), 0u);
    dispatched.clear();
    PostMessageW(w, WM_USER + 5, 0, 0);   // dispatched by the loop
    PostMessageW(w, WMX_MOUSEMOVE, 0, 0); // ends it, not dispatched
    PostMessageW(w, WM_USER + 6, 0, 0);   // left for the caller
    win_capture_loop(w);
    EXPECT_EQ(dispatched, std::vector<UINT>{WM_USER + 5});
    EXPECT_EQ(GetCapture(), nullptr);
    ASSERT_TRUE(PeekMessageW(&m, w, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, (UINT)WM_USER + 6);
    // A quit taken inside is passed on.
    PostQuitMessage(3);
    win_capture_loop(w);
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(m.wParam, 3u);
    DestroyWindow(w);
}
