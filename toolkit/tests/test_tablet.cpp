// WinTab pen input against the test build's wintab32.dll, which plays
// recorded packets: conversion, minimum pressure, settings, the sample ring,
// both modes, and the tablet thread's mouse emulation.
#include <gtest/gtest.h>

#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/sys.h"
#include "toolkit/gdi.h"
#include "toolkit/pen.h"
#include "toolkit/tablet.h"
#include "toolkit/tests/faketab/faketab.h"
#include "toolkit/tooltip.h"
#include "toolkit/ui.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

static constexpr double pi = 3.14159265358979323846;

// --- conversion without a library ---------------------------------------

// A 10000 x 8000 tablet on a 1000 x 800 target at (50, 20); pressure 0..1023,
// azimuth 0..3600, altitude 0..900.
static TabletContext test_context()
{
    TabletContext c = {};
    c.out_ext_x = 10000;
    c.out_ext_y = 8000;
    c.target_left = 50;
    c.target_top = 20;
    c.target_width = 1000;
    c.target_height = 800;
    c.x_factor = 0.1;
    c.y_factor = 0.1;
    c.pressure_max = 1023;
    c.pressure_factor = 1 / 1023.0;
    c.azimuth_max = 3600;
    c.azimuth_factor = 2 * pi / 3600;
    c.altitude_max = 900;
    c.altitude_factor = pi / 900;
    return c;
}

static PenSample convert(const WinTabPacket& p, const TabletState* state = nullptr)
{
    TabletContext c = test_context();
    PenSample s;
    memset(&s, 0xCC, sizeof s);
    tablet_packet_to_sample(state, &c, &p, &s);
    return s;
}

TEST(TabletPacket, ScalesPressureAzimuthAltitudeAndPosition)
{
    struct Case {
        u32 pressure;
        i32 azimuth, altitude;
        double want_pressure, want_azimuth, want_altitude;
    } cases[] = {
        {0, 0, 0, 0, -pi / 2, -pi / 2},           // axis minima
        {1023, 900, 900, 1, 0, pi / 2},            // maxima, a quarter turn points right
        {5000, 2700, 450, 1, pi, 0},               // beyond the maximum; three quarters is exactly pi
        {512, 1800, 450, 512 / 1023.0, pi / 2, 0}, // a half turn points down
    };
    for (const Case& k : cases) {
        PenSample s = convert({0, 0, 0, 0, 0, k.pressure, k.azimuth, k.altitude, 0});
        EXPECT_EQ(s.pressure, k.want_pressure) << k.pressure;
        EXPECT_EQ(s.azimuth, k.want_azimuth) << k.azimuth;
        EXPECT_DOUBLE_EQ(s.altitude, k.want_altitude) << k.altitude;
    }
    // Just beyond three quarters wraps to just above -pi.
    PenSample s = convert({0, 0, 0, 0, 0, 0, 2701, 0, 0});
    EXPECT_GT(s.azimuth, -pi);
    EXPECT_LT(s.azimuth, -pi + 0.01);
    // The tablet's y grows upwards: origin + extent is the target's top.
    s = convert({0, 0, 0, 0, 8000, 0, 0, 0, 0});
    EXPECT_EQ(s.x, 50.0);
    EXPECT_EQ(s.y, 20.0);
    s = convert({0, 0, 0, 10000, 0, 0, 0, 0, 0});
    EXPECT_EQ(s.x, 1050.0);
    EXPECT_EQ(s.y, 820.0);
    s = convert({0, 0, 0, 5, 7995, 0, 0, 0, 0}); // fractions survive
    EXPECT_EQ(s.x, 50.5);
    EXPECT_EQ(s.y, 20.5);
}

TEST(TabletPacket, SourceButtonsCursorKindAndReservedFields)
{
    PenSample s = convert({0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(s.source, PEN_SOURCE_TABLET);
    EXPECT_EQ(s.source, 1);
    EXPECT_EQ(PEN_SOURCE_MOUSE, 2);
    EXPECT_EQ(PEN_SOURCE_NONE, 0);
    EXPECT_EQ(s.buttons, 0);
    for (u8 b : s.reserved) EXPECT_EQ(b, 0);
    EXPECT_EQ(s.spare, 0.0);
    EXPECT_EQ(s.unused, 0.0);
    // The tip bit of the button state stays without pressure; pressure sets it.
    EXPECT_EQ(convert({0, 0, 1, 0, 0, 0, 0, 0, 0}).buttons, 1);
    EXPECT_EQ(convert({0, 0, 4, 0, 0, 7, 0, 0, 0}).buttons, 5);
    EXPECT_EQ(convert({0, 0, 0x104, 0, 0, 0, 0, 0, 0}).buttons, 4); // low 8 bits only
    // TPS_INVERT makes an eraser whatever the cursor; so does an eraser cursor.
    TabletState state = {};
    state.cursor_count = 2;
    state.cursors[1].eraser = 1;
    EXPECT_EQ(convert({TPS_INVERT, 0, 0, 0, 0, 0, 0, 0, 0}, &state).cursor, PEN_CURSOR_ERASER);
    EXPECT_EQ(convert({0, 0, 0, 0, 0, 0, 0, 0, 0}, &state).cursor, PEN_CURSOR_TIP);
    EXPECT_EQ(convert({0, 1, 0, 0, 0, 0, 0, 0, 0}, &state).cursor, PEN_CURSOR_ERASER);
    EXPECT_EQ(convert({0, 7, 0, 0, 0, 0, 0, 0, 0}, &state).cursor, PEN_CURSOR_TIP); // beyond the table
}

TEST(TabletSettings, MinimumPressureAndRelativeModeWord)
{
    tablet_set_min_pressure(50);
    EXPECT_EQ(tablet_apply_min_pressure(0.75), 0.5);
    EXPECT_EQ(tablet_apply_min_pressure(0.3), 0.0);
    EXPECT_EQ(tablet_apply_min_pressure(1.0), 1.0);
    tablet_set_min_pressure(100);
    EXPECT_EQ(tablet_apply_min_pressure(1.0), 0.0);
    EXPECT_EQ(tablet_apply_min_pressure(0.999), 0.0);
    tablet_set_min_pressure(250); // limited to 100
    EXPECT_EQ(tablet_apply_min_pressure(1.0), 0.0);
    tablet_set_min_pressure(0);
    EXPECT_EQ(tablet_apply_min_pressure(0.3), 0.3);

    struct Case {
        u32 mode;
        i32 speed;
        u32 want;
    } cases[] = {
        {1, 10, 20u << 16 | 1}, {1, 500, 200u << 16 | 1}, {1, 150, 150u << 16 | 1},
        {0, -1, 150u << 16},    {0x301, -7, 200u << 16 | 1}, // negative: limited as unsigned
    };
    for (const Case& k : cases) {
        tablet_set_relative_mode(k.mode, k.speed);
        EXPECT_EQ(tablet_relative_mode_word(), k.want) << k.mode << " " << k.speed;
    }
    tablet_set_relative_mode(0, 100);
}

// --- the ring -----------------------------------------------------------

class TabletRing : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tablet_ring_init(), 0);
        EXPECT_EQ(tablet_ring_init(), 0); // once per process
    }
};

TEST_F(TabletRing, ReadsWhatWasQueuedUntilOverwritten)
{
    HWND sink = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(sink, nullptr);
    PenSample out;
    u32 first = tablet_ring_sequence();
    // Nothing written yet under these numbers.
    EXPECT_EQ(tablet_read_sample(first, &out), -1);
    EXPECT_EQ(tablet_read_sample(first + 4095, &out), -1);
    PenSample s = {};
    s.source = PEN_SOURCE_TABLET;
    s.cursor = 1;
    s.buttons = 3;
    s.spare = 9; // not carried
    for (u32 i = 0; i < 4096 + 10; i++) {
        s.x = i;
        s.pressure = i / 8192.0;
        tablet_queue_sample(sink, &s);
    }
    u32 newest = first + 4096 + 9;
    EXPECT_EQ(tablet_ring_sequence(), newest + 1);
    ASSERT_EQ(tablet_read_sample(newest, &out), 0);
    EXPECT_EQ(out.source, PEN_SOURCE_TABLET);
    EXPECT_EQ(out.cursor, 1);
    EXPECT_EQ(out.buttons, 3);
    EXPECT_EQ(out.x, 4105.0);
    EXPECT_EQ(out.pressure, 4105 / 8192.0);
    EXPECT_EQ(out.spare, 0.0);
    ASSERT_EQ(tablet_read_sample(newest - 4095, &out), 0); // the oldest still held
    EXPECT_EQ(out.x, 10.0);
    EXPECT_EQ(tablet_read_sample(newest - 4096, &out), -1); // 4096 behind: overwritten
    EXPECT_EQ(tablet_read_sample(first, &out), -1);
    EXPECT_EQ(tablet_read_sample(newest + 1, &out), -1); // not yet written
    // Each write posted its sequence number.
    MSG m;
    u32 posted = 0;
    while (PeekMessageW(&m, sink, WMX_V1WTCTRL_PACKET, WMX_V1WTCTRL_PACKET, PM_REMOVE)) {
        EXPECT_EQ((u32)m.wParam, first + posted);
        posted++;
    }
    EXPECT_EQ(posted, 4096u + 10);
    DestroyWindow(sink);
}

// --- against the fake library ---------------------------------------------

static std::mutex sent_lock;
static std::vector<INPUT> sent;
static std::vector<u32> sent_calls; // inputs per SendInput call
static POINT fake_cursor = {300, 200};

static UINT WINAPI record_input(UINT n, INPUT* in, int)
{
    std::lock_guard<std::mutex> g(sent_lock);
    sent.insert(sent.end(), in, in + n);
    sent_calls.push_back(n);
    return n;
}
static BOOL WINAPI fixed_cursor(POINT* p)
{
    *p = fake_cursor;
    return TRUE;
}
static SHORT WINAPI no_keys(int) { return 0; }

class TabletFake : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tablet_ring_init(), 0);
        library = LoadLibraryW(L"wintab32.dll");
        ASSERT_NE(library, nullptr);
        ASSERT_TRUE(faketab_bind(library, &fake)) << "Wine's own wintab32.dll was loaded: the override is missing";
        WNDCLASSEXW wc = {sizeof wc};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TabletTestTarget";
        RegisterClassExW(&wc);
    }
    void SetUp() override
    {
        ASSERT_NE(fake.configure, nullptr);
        config = faketab_test_config();
        target = CreateWindowExW(0, L"TabletTestTarget", L"target", WS_POPUP, 0, 0, 200, 200, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(target, nullptr);
        {
            std::lock_guard<std::mutex> g(sent_lock);
            sent.clear();
            sent_calls.clear();
        }
        tablet_input = {record_input, fixed_cursor, no_keys};
        tablet_set_min_pressure(0);
        tablet_set_relative_mode(0, 100);
        err_clear_categories();
    }
    void TearDown() override
    {
        fake.wait();
        tablet_stop(target);
        tablet_term();
        DestroyWindow(target);
        tablet_input = {SendInput, GetCursorPos, GetAsyncKeyState};
    }
    void start(bool thread_mode)
    {
        fake.configure(&config);
        ASSERT_EQ(tablet_init(thread_mode), 0);
        ASSERT_TRUE(tablet_present());
        state = tablet_start(target);
        ASSERT_NE(state, nullptr);
        ASSERT_EQ(tablet_state_of(target), state);
    }
    // Pumps the target's messages until n samples arrived or the time is up.
    std::vector<PenSample> collect(u32 n, u32 ms = 3000)
    {
        std::vector<PenSample> out;
        DWORD end = GetTickCount() + ms;
        while (out.size() < n && (i32)(end - GetTickCount()) > 0) {
            MSG m;
            if (!PeekMessageW(&m, target, 0, 0, PM_REMOVE)) {
                MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
                continue;
            }
            PenSample s;
            if (tablet_handle_message(state, m.message, m.wParam, m.lParam, &s) == TABLET_MSG_SAMPLE)
                out.push_back(s);
            else if (m.message == WMX_V1WTCTRL_PROXIMITY || m.message == WT_PROXIMITY)
                proximity.push_back(m.lParam);
        }
        return out;
    }
    // The tablet thread posts a packet's sample before it sends the packet's
    // input: waits until that many SendInput calls were made, or 3 s.
    static void wait_for_input_calls(size_t calls)
    {
        const DWORD end = GetTickCount() + 3000;
        for (;;) {
            {
                std::lock_guard<std::mutex> g(sent_lock);
                if (sent_calls.size() >= calls || (i32)(end - GetTickCount()) <= 0) return;
            }
            Sleep(5);
        }
    }
    static WinTabPacket packet(i32 x, i32 y, u32 pressure = 0, u32 buttons = 0, u32 cursor = 0, u32 status = 0)
    {
        return {status, cursor, buttons, x, y, pressure, 0, 450, 0};
    }
    FakeTabStats stats()
    {
        FakeTabStats s;
        fake.stats(&s);
        return s;
    }
    static u32 reports(int category)
    {
        ErrorSummary q;
        err_summary_peek(&q);
        for (u32 i = 0; i < q.count; i++)
            if (q.category[i] == category) return q.times[i];
        return 0;
    }
    static HMODULE library;
    static FakeTab fake;
    FakeTabConfig config;
    HWND target = nullptr;
    TabletState* state = nullptr;
    std::vector<LPARAM> proximity;
};
HMODULE TabletFake::library;
FakeTab TabletFake::fake;

TEST_F(TabletFake, LoadsTheLibraryAndItsVersion)
{
    start(false);
    EXPECT_EQ(sys_info.wintab_version, 0x104u);
    EXPECT_NE(tablet_api.queue_size_set, nullptr);
    // The system's own pen service is no tablet: WinTab stays absent.
    tablet_stop(target);
    tablet_term();
    wcscpy(config.device_name, L"MICROSOFT Device");
    fake.configure(&config);
    ASSERT_EQ(tablet_init(false), 0);
    EXPECT_FALSE(tablet_present());
    EXPECT_EQ(tablet_start(target), nullptr);
    EXPECT_EQ(tablet_api.packet, nullptr);
    tablet_term();
    // A library that names no device has no tablet: absent.
    wcscpy(config.device_name, L"Test Tablet");
    config.fail_count = 1;
    config.fails[0] = {WTI_DEVICES, DVC_NAME};
    fake.configure(&config);
    ASSERT_EQ(tablet_init(false), 0);
    EXPECT_FALSE(tablet_present());
    EXPECT_EQ(tablet_start(target), nullptr);
    tablet_term();
    // A failed version query leaves 0.
    wcscpy(config.device_name, L"Test Tablet");
    config.fail_count = 1;
    config.fails[0] = {WTI_INTERFACE, IFC_SPECVERSION};
    fake.configure(&config);
    ASSERT_EQ(tablet_init(false), 0);
    EXPECT_TRUE(tablet_present());
    EXPECT_EQ(sys_info.wintab_version, 0u);
}

TEST_F(TabletFake, DirectModeOpensSystemContextsAndConvertsPackets)
{
    config.largest_queue = 1000; // 4096 and 2048 refused, 1024 too: 512 is kept
    config.context_count = 2;
    start(false);
    FakeTabStats st = stats();
    EXPECT_EQ(st.opened, 2u); // the default digitizing context of each device
    EXPECT_EQ(state->context_count, 2u);
    EXPECT_EQ(state->context_limit, 2u);
    EXPECT_EQ(st.options, (u32)(CXO_SYSTEM | CXO_MESSAGES));
    EXPECT_EQ(st.packet_items, TABLET_PACKET_ITEMS);
    EXPECT_EQ(st.queue_size, 512);
    EXPECT_EQ(state->cursor_count, 0u); // no cursor table in direct mode
    tablet_set_min_pressure(50);
    WinTabPacket p[] = {packet(5000, 4000, 1023, 1), packet(10000, 8000, 767, 0, 1, 0), packet(0, 0, 0, 0, 0, TPS_INVERT)};
    fake.play(p, 3, 0, 0);
    std::vector<PenSample> got = collect(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].x, 500.0);
    EXPECT_EQ(got[0].y, 400.0);
    EXPECT_EQ(got[0].pressure, 1.0);
    EXPECT_EQ(got[0].buttons, 1);
    EXPECT_EQ(got[1].x, 1000.0);
    EXPECT_EQ(got[1].y, 0.0);
    EXPECT_NEAR(got[1].pressure, (767 / 1023.0 - 0.5) * 2, 1e-12); // minimum pressure applied
    EXPECT_EQ(got[1].cursor, PEN_CURSOR_TIP); // the status alone decides here
    EXPECT_EQ(got[2].cursor, PEN_CURSOR_ERASER);
    EXPECT_EQ(got[2].y, 800.0);
    EXPECT_EQ(stats().fetched, 3u);
    // A packet of a context nobody opened: dropped, reported once until cleared.
    WinTabPacket q[] = {packet(1, 1), packet(2, 2)};
    fake.play(q, 2, 0, 9);
    EXPECT_EQ(collect(2, 300).size(), 0u);
    EXPECT_EQ(reports(ERRCAT_WINTAB_UNKNOWN_CONTEXT), 1u);
    tablet_clear_packet_error(state);
    fake.play(q, 1, 0, 9);
    collect(1, 300);
    EXPECT_EQ(reports(ERRCAT_WINTAB_UNKNOWN_CONTEXT), 2u);
    tablet_stop(target);
    EXPECT_EQ(stats().open_contexts, 0u);
    EXPECT_EQ(tablet_state_of(target), nullptr);
}

TEST_F(TabletFake, ContextChoiceByVersionAndFailures)
{
    // WinTab 1.0 uses the single default context whatever the count.
    config.spec_version = 0x100;
    config.context_count = 3;
    start(false);
    EXPECT_EQ(stats().opened, 1u);
    EXPECT_EQ(state->context_count, 1u);
    EXPECT_EQ(state->context_limit, 0u);
    tablet_stop(target);
    tablet_term();
    // No queue size accepted: the context is closed again and none opens.
    config.spec_version = 0x104;
    config.largest_queue = 0;
    fake.configure(&config);
    ASSERT_EQ(tablet_init(false), 0);
    EXPECT_EQ(tablet_start(target), nullptr);
    EXPECT_EQ(stats().open_contexts, 0u);
    EXPECT_EQ(reports(ERRCAT_WINTAB), 1u); // "Cannot open any pen tablet device."
    EXPECT_EQ(tablet_state_of(target), nullptr);
    tablet_term();
    // The digitizing contexts fail: the default context is the fallback.
    config.largest_queue = 4096;
    config.fail_count = 2;
    config.fails[0] = {WTI_DDCTXS, 0};
    config.fails[1] = {WTI_DDCTXS + 1, 0};
    config.context_count = 2;
    fake.configure(&config);
    ASSERT_EQ(tablet_init(false), 0);
    state = tablet_start(target);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(stats().opened, 1u);
    EXPECT_EQ(stats().queue_size, 4096);
    EXPECT_EQ(state->context_count, 1u);
}

TEST_F(TabletFake, ThreadModeQueuesSamplesAndMovesTheCursor)
{
    start(true);
    HWND tablet_window = FindWindowW(TABLET_WINDOW_CLASS, nullptr);
    ASSERT_NE(tablet_window, nullptr);
    EXPECT_EQ(tablet_window, state->tablet_window);
    EXPECT_EQ(stats().options, (u32)CXO_MESSAGES); // no system cursor control
    ASSERT_EQ(state->cursor_count, 3u);
    EXPECT_EQ(state->cursors[0].eraser, 0);
    EXPECT_EQ(state->cursors[1].eraser, 1); // by its name, in capitals
    EXPECT_EQ(state->cursors[2].eraser, 1); // by its capabilities
    EXPECT_EQ(state->cursors[0].button_count, 3);
    tablet_set_min_pressure(50); // reaches the thread with its next packet
    WinTabPacket p[] = {packet(5000, 4000, 1023, 1), packet(2000, 2000, 0, 0, 1), packet(0, 0, 0, 0, 0, TPS_INVERT),
                        packet(100, 100, 0, 0, 9)};
    fake.play(p, 4, 0, 0);
    std::vector<PenSample> got = collect(4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].source, PEN_SOURCE_TABLET);
    EXPECT_EQ(got[0].x, 500.0);
    EXPECT_EQ(got[0].y, 400.0);
    EXPECT_EQ(got[0].pressure, 1.0);
    EXPECT_EQ(got[1].cursor, PEN_CURSOR_ERASER);
    EXPECT_EQ(got[2].cursor, PEN_CURSOR_ERASER);
    EXPECT_EQ(got[3].cursor, PEN_CURSOR_ERASER); // cursor 9 is limited to the last one, the puck
    // One SendInput per packet: the tip presses the primary button once.
    wait_for_input_calls(4);
    std::lock_guard<std::mutex> g(sent_lock);
    ASSERT_EQ(sent.size(), 4u);
    i32 w = GetSystemMetrics(SM_CXVIRTUALSCREEN), h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    i32 left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    EXPECT_EQ(sent[0].mi.dx, std::min(65535, (i32)((500.0 - left) * 65536 / w)));
    EXPECT_EQ(sent[0].mi.dy, std::min(65535, (i32)((400.0 - top) * 65536 / h)));
    u32 move = MOUSEEVENTF_MOVE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_ABSOLUTE;
    EXPECT_EQ(move, 0xC001u);
    u32 primary = GetSystemMetrics(SM_SWAPBUTTON) ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
    EXPECT_EQ(sent[0].mi.dwFlags, move | primary);
    EXPECT_EQ(sent[1].mi.dwFlags, move);
}

TEST_F(TabletFake, ThreadModeProximityAndStop)
{
    start(true);
    HWND tablet_window = state->tablet_window;
    fake.proximity(0, 1);
    fake.proximity(0, 0);
    collect(1, 300);
    ASSERT_EQ(proximity.size(), 2u);
    EXPECT_EQ(LOWORD(proximity[0]), 1);
    EXPECT_EQ(LOWORD(proximity[1]), 0);
    PenSample s;
    EXPECT_EQ(tablet_handle_message(state, WMX_V1WTCTRL_PROXIMITY, 0, proximity[1], &s), TABLET_MSG_LEAVE);
    tablet_stop(target);
    EXPECT_FALSE(IsWindow(tablet_window));
    EXPECT_EQ(stats().open_contexts, 0u);
    EXPECT_EQ(tablet_state_of(target), nullptr);
    // A second start in the same run works (the class is registered already).
    state = tablet_start(target);
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(IsWindow(state->tablet_window));
}

TEST_F(TabletFake, RelativeModeMovesFromTheAnchorAtItsSpeed)
{
    tablet_set_relative_mode(1, 200);
    start(true);
    // 100 tablet units are 10 pixels.
    WinTabPacket p[] = {packet(1000, 4000), packet(1100, 4000), packet(1100, 3900)};
    fake.play(p, 3, 0, 0);
    std::vector<PenSample> got = collect(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].x, 300.0); // anchored at the cursor
    EXPECT_EQ(got[0].y, 200.0);
    EXPECT_EQ(got[1].x, 320.0); // 10 pen pixels, 20 cursor pixels
    EXPECT_EQ(got[1].y, 200.0);
    EXPECT_EQ(got[2].y, 220.0);
    // Switching relative mode off reaches the thread with its next packet.
    tablet_set_relative_mode(0, -1);
    fake.play(p, 1, 0, 0);
    got = collect(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].x, 100.0);
}

TEST_F(TabletFake, DoubleClickCodeSendsPressReleasePress)
{
    start(true);
    WinTabPacket p[] = {packet(5000, 4000, 0, 2)}; // barrel button 1: left double click
    fake.play(p, 1, 0, 0);
    ASSERT_EQ(collect(1).size(), 1u);
    wait_for_input_calls(1);
    std::lock_guard<std::mutex> g(sent_lock);
    ASSERT_EQ(sent_calls.size(), 1u); // nothing further for that packet
    ASSERT_EQ(sent.size(), 3u);
    u32 down = GetSystemMetrics(SM_SWAPBUTTON) ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
    u32 up = GetSystemMetrics(SM_SWAPBUTTON) ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
    EXPECT_EQ(sent[0].mi.dwFlags, 0xC001u | down);
    EXPECT_EQ(sent[1].mi.dwFlags, 0xC001u | up);
    EXPECT_EQ(sent[2].mi.dwFlags, 0xC001u | down);
    for (const INPUT& in : sent) EXPECT_EQ(in.mi.dx, sent[0].mi.dx);
}

// The program's path: the tablet runs on a framework window, whose window
// procedure reads each sample and hands it to the pen dispatch; the pen
// window under the pen gets it in its client coordinates.
static std::vector<PenSample> pen_window_samples;
static u32 pen_window_proximity;
static LRESULT pen_window(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    if (m == WMX_TABLET_PENPOS) pen_window_samples.push_back(*(const PenSample*)lp);
    if (m == WMX_TABLET_PROXIMITY) pen_window_proximity++;
    return win_default_proc(w, m, wp, lp);
}

// The tablet on a framework root (at (100, 100)) with a child for the pen
// (client origin (110, 120) on the screen).
class TabletPenWindow : public TabletFake {
protected:
    void SetUp() override
    {
        TabletFake::SetUp();
        ASSERT_EQ(gdi_init(), 0);
        ASSERT_EQ(ui_init(), 0);
        // The hover and the pauses between samples are staged here: the
        // hover timer would end both as it does for a real cursor and pen.
        tooltip_exit();
        // The real pointer is kept off the windows: a mouse move of its own
        // over them would take the hover the cases stage.
        SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 2, GetSystemMetrics(SM_CYSCREEN) - 2);
        DestroyWindow(target);
        target = win_create(nullptr, pen_window, nullptr, nullptr, WS_POPUP | WS_VISIBLE, 0, 100, 100, 400, 300,
                            nullptr, 0, 0, L"tablet root");
        ASSERT_NE(target, nullptr);
        view = win_create(target, pen_window, nullptr, nullptr, WS_CHILD | WS_VISIBLE, 0, 10, 20, 200, 150, nullptr, 0,
                          1, L"");
        ASSERT_NE(view, nullptr);
        win_track_hover(nullptr, nullptr, nullptr, 0, 0);
        pen_leave_proximity(nullptr, false);
        pen_window_samples.clear();
        pen_window_proximity = 0;
    }
    void TearDown() override
    {
        win_track_hover(nullptr, nullptr, nullptr, 0, 0);
        tooltip_init();
        TabletFake::TearDown();
    }
    // Runs the window procedures while busy() holds, at most ms.
    template <class Busy> static void pump_while(Busy busy, u32 ms)
    {
        const DWORD end = GetTickCount() + ms;
        while (busy() && (i32)(end - GetTickCount()) > 0) {
            MSG m;
            if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
            else MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        }
    }
    HWND view = nullptr;
};

TEST_F(TabletPenWindow, ThreadModeSamplesReachThePenWindowInClientCoordinates)
{
    start(true);
    EXPECT_EQ(win_tablet_context(target), state);
    win_hover_window(view);
    // Screen (500, 400), (150.5, 200) and, for the eraser, (120, 130).
    WinTabPacket p[] = {packet(5000, 4000, 1023, 1), packet(1505, 6000, 512, 1), packet(1200, 6700, 0, 0, 1)};
    win_set_accepts_pen(view, false); // not a pen window: the pen state alone
    fake.play(p, 1, 0, 0);
    pump_while([] { return !pen_has_sample(); }, 3000);
    pump_while([] { return true; }, 100);
    EXPECT_TRUE(pen_window_samples.empty());
    EXPECT_TRUE(pen_has_sample());
    win_set_accepts_pen(view, true);
    fake.play(p, 3, 0, 0);
    pump_while([] { return pen_window_samples.size() < 3; }, 3000);
    ASSERT_EQ(pen_window_samples.size(), 3u);
    const double expect[][2] = {{390, 280}, {40.5, 80}, {10, 10}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(pen_window_samples[i].source, PEN_SOURCE_TABLET) << i;
        EXPECT_NEAR(pen_window_samples[i].x, expect[i][0], 1e-9) << i;
        EXPECT_NEAR(pen_window_samples[i].y, expect[i][1], 1e-9) << i;
    }
    EXPECT_EQ(pen_window_samples[0].pressure, 1.0);
    EXPECT_EQ(pen_window_samples[2].cursor, PEN_CURSOR_ERASER);
    PenSample last;
    ASSERT_TRUE(pen_last_sample(nullptr, &last)); // screen pixels
    EXPECT_NEAR(last.x, 120.0, 1e-9);
    // The pen leaving ends proximity: the frame hover window is told.
    fake.proximity(0, 0);
    pump_while([] { return pen_has_sample(); }, 3000);
    EXPECT_FALSE(pen_has_sample());
    EXPECT_EQ(pen_window_proximity, 1u);
}

// With the system's own SendInput the pen moves the cursor: the window under
// it becomes the hover window and gets the following samples, with no help
// from the test.
TEST_F(TabletPenWindow, ThreadModePenMovesTheCursorOntoThePenWindow)
{
    win_set_accepts_pen(view, true);
    tablet_input = {SendInput, GetCursorPos, GetAsyncKeyState};
    start(true);
    // Screen (150, 200), then (160, 210): no button, a pen in the air.
    WinTabPacket p[] = {packet(1500, 6000), packet(1600, 5900)};
    fake.play(p, 1, 0, 0);
    pump_while([&] { return win_client_hover() != view; }, 5000);
    if (win_client_hover() != view) GTEST_SKIP() << "the display did not move the cursor";
    const size_t before = pen_window_samples.size(); // 0 or 1: the move may come first
    fake.play(p + 1, 1, 0, 0);
    pump_while([&] { return pen_window_samples.size() == before; }, 5000);
    ASSERT_EQ(pen_window_samples.size(), before + 1);
    EXPECT_NEAR(pen_window_samples.back().x, 50.0, 1e-9);
    EXPECT_NEAR(pen_window_samples.back().y, 90.0, 1e-9);
}

// Packets at 1000 a second through the tablet thread: none may be lost.
// NEV_TABLET_STRESS_SECONDS lengthens the run (default 1 s).
TEST_F(TabletFake, ThreadKeepsEveryPacketAtATabletsRate)
{
    u32 seconds = 1;
    if (const char* e = getenv("NEV_TABLET_STRESS_SECONDS")) seconds = (u32)atoi(e);
    u32 n = 1000 * seconds;
    start(true);
    std::vector<WinTabPacket> p(n);
    for (u32 i = 0; i < n; i++) p[i] = packet((i32)(i % 10000), 4000, i % 1024, 0);
    u32 base = tablet_ring_sequence();
    fake.play(p.data(), n, 1000, 0);
    std::vector<PenSample> got = collect(n, 5000 + 1500 * seconds);
    ASSERT_EQ(got.size(), n);
    for (u32 i = 0; i < n; i++) ASSERT_EQ(got[i].x, (i % 10000) * 0.1) << i;
    EXPECT_EQ(tablet_ring_sequence() - base, n);
    EXPECT_EQ(stats().lost, 0u);
}

TEST_F(TabletFake, RelativeModeWaitsAfterThePenLeftUntilItEnters)
{
    tablet_set_relative_mode(1, 100);
    start(true);
    WinTabPacket p[] = {packet(1000, 4000)};
    fake.play(p, 1, 0, 0);
    ASSERT_EQ(collect(1).size(), 1u);
    // Gone: unanchored packets are dropped for 100 ms. A loaded machine can
    // let those 100 ms pass before the thread takes the packet; such a round
    // says nothing, so it is tried again (the packet's sample is then taken).
    // The round is timed to the moment the thread takes the packet from the
    // queue, which is when it decides.
    bool timely = false;
    for (int round = 0; round < 20 && !timely; round++) {
        const u32 fetched = stats().fetched;
        const DWORD t0 = GetTickCount();
        fake.proximity(0, 0);
        fake.wait();
        fake.play(p, 1, 0, 0);
        fake.wait();
        while (stats().fetched == fetched && GetTickCount() - t0 < 1000) Sleep(1);
        timely = GetTickCount() - t0 < 90;
        std::vector<PenSample> late = collect(1, 50);
        if (timely) {
            EXPECT_EQ(late.size(), 0u);
            EXPECT_EQ(stats().fetched, fetched + 1); // taken from the queue and dropped
        } else {
            fake.proximity(0, 1);
            fake.wait();
            collect(1, 200);
        }
    }
    ASSERT_TRUE(timely) << "no round left the pen within 90 ms";
    // Back in: the wait ends at once and the pen anchors at the cursor again.
    fake_cursor = {400, 300};
    fake.proximity(0, 1);
    fake.play(p, 1, 0, 0);
    std::vector<PenSample> got = collect(1);
    fake_cursor = {300, 200};
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].x, 400.0);
    EXPECT_EQ(got[0].y, 300.0);
}
