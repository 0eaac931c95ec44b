// What a WinTab driver hands over is outside data: names longer than any
// buffer, degenerate axes and extents, cursor tables beyond their limits and
// packets with any values. None may overflow, and every sample must stay in
// its ranges.
#include <gtest/gtest.h>

#include "foundation/err.h"
#include "foundation/mem.h"
#include "toolkit/tablet.h"
#include "toolkit/tests/faketab/faketab.h"

#include <climits>
#include <cmath>
#include <random>

// Feeds extreme values to the tablet code by two routes and checks each resulting sample with
// expect_in_ranges. The first test builds contexts and packets by hand and calls the conversion
// directly, with no driver. The fixture tests go through a fake WinTab library: start() configures
// it, initialises the tablet code and opens a window, and TearDown undoes this. The fake is shared
// by the suite, so it must be bound before start() is called.
static constexpr double pi = 3.14159265358979323846;

// Uses only non-fatal checks, so a bad sample reports all its faults at once; the loops that call
// this test HasFailure() to stop.
static void expect_in_ranges(const PenSample& s)
{
    EXPECT_EQ(s.source, PEN_SOURCE_TABLET);
    EXPECT_LE(s.cursor, 1);
    EXPECT_TRUE(std::isfinite(s.x) && std::isfinite(s.y)) << s.x << " " << s.y;
    EXPECT_TRUE(s.pressure >= 0 && s.pressure <= 1) << s.pressure;
    // Half-open because -pi and pi are the same direction, and only pi is accepted.
    EXPECT_TRUE(s.azimuth > -pi && s.azimuth <= pi) << s.azimuth;
    EXPECT_TRUE(s.altitude >= -pi / 2 && s.altitude <= pi / 2) << s.altitude;
    for (u8 b : s.reserved) EXPECT_EQ(b, 0);
    EXPECT_EQ(s.spare, 0.0);
    EXPECT_EQ(s.unused, 0.0);
}

TEST(TabletCrafted, AnyPacketOnAnyAxesGivesASampleInRange)
{
    std::mt19937 rng(1234);
    const i32 edges[] = {INT_MIN, INT_MIN + 1, -1, 0, 1, 900, 1023, 3600, INT_MAX - 1, INT_MAX};
    // Two draws in three come from the edge list, the rest from the full 32-bit range. The fixed
    // seed makes a reported round repeatable.
    auto pick = [&]() -> i32 { return rng() % 3 ? edges[rng() % NEV_COUNTOF(edges)] : (i32)rng(); };
    for (int round = 0; round < 20000; round++) {
        // Axes with min == max, min > max and full-range spans; extents of 0.
        i32 pmin = pick(), pmax = pick(), amin = pick(), amax = pick(), lmin = pick(), lmax = pick();
        TabletContext c = {};
        c.out_org_x = pick();
        c.out_org_y = pick();
        c.out_ext_x = pick();
        c.out_ext_y = pick();
        c.target_left = pick();
        c.target_top = pick();
        c.x_factor = c.out_ext_x ? 1000.0 / c.out_ext_x : 0;
        c.y_factor = c.out_ext_y ? 800.0 / c.out_ext_y : 0;
        c.pressure_min = pmin;
        // Widened to double before subtracting: INT_MAX - INT_MIN is 4294967295, which overflows
        // an i32. Equal limits are left unguarded, so an infinite factor reaches the conversion;
        // swapped limits give a negative one.
        c.pressure_factor = 1 / ((double)pmax - pmin);
        c.azimuth_min = amin;
        c.azimuth_factor = 2 * pi / ((double)amax - amin);
        c.altitude_min = lmin;
        c.altitude_factor = pi / ((double)lmax - lmin);
        WinTabPacket p = {(u32)pick(), (u32)pick(), (u32)pick(), pick(), pick(), (u32)pick(), pick(), pick(), pick()};
        TabletState state = {};
        // Gives 0 to 32 cursors, drawn independently of the packet's fields.
        state.cursor_count = rng() % 33;
        for (u32 i = 0; i < state.cursor_count; i++) state.cursors[i].eraser = rng() & 1;
        PenSample s;
        // A non-zero fill makes the zero checks on reserved, spare and unused prove that the
        // conversion wrote them.
        memset(&s, 0xA5, sizeof s);
        tablet_packet_to_sample(rng() & 1 ? &state : nullptr, &c, &p, &s);
        expect_in_ranges(s);
        if (HasFailure()) {
            ADD_FAILURE() << "round " << round;
            return;
        }
    }
}

class TabletCraftedDriver : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tablet_ring_init(), 0);
        HMODULE library = LoadLibraryW(L"wintab32.dll");
        ASSERT_NE(library, nullptr);
        ASSERT_TRUE(faketab_bind(library, &fake)) << "Wine's own wintab32.dll was loaded: the override is missing";
    }
    // The window goes last because tablet_stop still takes it. Also called by hand inside a test,
    // so it has to cope with a null window.
    void TearDown() override
    {
        fake.wait();
        tablet_stop(window);
        tablet_term();
        if (window) DestroyWindow(window);
    }
    // The configuration goes in before tablet_init so that the driver already answers with it. The
    // result can be null, which callers assert on; EXPECT is used here because ASSERT needs a void
    // function.
    TabletState* start(const FakeTabConfig& config, bool thread_mode)
    {
        fake.configure(&config);
        EXPECT_EQ(tablet_init(thread_mode), 0);
        window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        return tablet_start(window);
    }
    static FakeTab fake;
    HWND window = nullptr;
};
FakeTab TabletCraftedDriver::fake;

TEST_F(TabletCraftedDriver, OverlongNamesAreRefusedNotCopied)
{
    for (u32 bytes : {511u, 512u, 513u, 4096u, 65536u}) {
        FakeTabConfig config = faketab_test_config();
        config.name_bytes = bytes; // no terminator either
        TabletState* state = start(config, true);
        // The device counts as present (its name is no system service) and
        // the cursors stay usable with empty names.
        ASSERT_TRUE(tablet_present()) << bytes;
        ASSERT_NE(state, nullptr) << bytes;
        EXPECT_EQ(state->cursor_count, 3u);
        EXPECT_EQ(state->cursors[1].eraser, 0) << bytes; // its name is lost
        EXPECT_EQ(state->cursors[2].eraser, 1) << bytes; // by its capabilities
        EXPECT_EQ(state->cursors[0].button_count, 3) << bytes;
        TearDown();
        // Otherwise the fixture's own TearDown after the last size would destroy the same window
        // again.
        window = nullptr;
    }
}

TEST_F(TabletCraftedDriver, DegenerateContextAndCursorTable)
{
    FakeTabConfig config = faketab_test_config();
    config.default_context.out_ext_x = 0;
    config.default_context.out_ext_y = INT_MIN;
    // Equal limits here, swapped limits for the azimuth, and for the altitude a span too wide for
    // an i32.
    config.pressure = {5, 5, 0, 0};
    config.orientation[0] = {10, -10, 0, 0};
    config.orientation[1] = {INT_MIN, INT_MAX, 0, 0};
    config.cursor_count = 1000; // more than the table holds; most queries fail
    config.cursors[0].buttons = 255;
    memset(config.cursors[0].system_buttons, 0xFF, sizeof config.cursors[0].system_buttons);
    config.context_count = 1000;
    TabletState* state = start(config, true);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->cursor_count, (u32)TABLET_MAX_CURSORS);
    EXPECT_EQ(state->cursors[0].button_count, TABLET_MAX_BUTTONS);
    EXPECT_LE(state->context_count, (u32)TABLET_MAX_CONTEXTS);
    std::mt19937 rng(99);
    std::vector<WinTabPacket> packets(500);
    for (WinTabPacket& p : packets)
        p = {(u32)rng(), (u32)rng(), (u32)rng(), (i32)rng(), (i32)rng(), (u32)rng(), (i32)rng(), (i32)rng(), 0};
    // Reports all n inputs as sent without injecting any, so random packets can't move the real
    // mouse. The loop below leaves by break, not return, so that SendInput is put back.
    tablet_input.send_input = [](UINT n, INPUT*, int) -> UINT { return n; };
    fake.play(packets.data(), (u32)packets.size(), 0, 0);
    u32 got = 0;
    DWORD end = GetTickCount() + 5000;
    // The signed difference survives the tick counter's wrap: from 4294963200 the end wraps to
    // 904, and the difference is still 5000.
    while (got < packets.size() && (i32)(end - GetTickCount()) > 0) {
        MSG m;
        if (!PeekMessageW(&m, window, 0, 0, PM_REMOVE)) {
            Sleep(1);
            continue;
        }
        PenSample s;
        // Other messages for the window are dropped uncounted, so the final check demands one
        // sample per packet played.
        if (tablet_handle_message(state, m.message, m.wParam, m.lParam, &s) != TABLET_MSG_SAMPLE) continue;
        got++;
        expect_in_ranges(s);
        if (HasFailure()) break;
    }
    tablet_input.send_input = SendInput;
    EXPECT_EQ(got, packets.size());
}
