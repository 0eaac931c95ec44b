// RealTimeStylus input: availability and creation under Wine (no class, the
// window keeps its other pen paths), no COM from Windows 8 on, and the
// plug-in's methods called with made-up packets.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <cmath>
#include <vector>

#include "foundation/mem.h"
#include "toolkit/stylus.h"
#include "toolkit/tablet.h"
#include "toolkit/wininfo.h"

namespace {

constexpr double k_pi = 3.14159265358979323846;

// The replaced hooks capture nothing, so what they record lives at namespace scope. SetUp empties
// the two lists and the counter before each test; g_version is set by the test that reads it.
std::vector<PenSample> g_samples;
std::vector<HWND> g_left;
int g_creates;
u32 g_version;

const IID k_unknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID k_async_plugin = {0xA7CCA85A, 0x31BC, 0x4CD2, {0xAA, 0xDC, 0x32, 0x89, 0xA3, 0xAF, 0x11, 0xC8}};

class Stylus : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        // Saved before any hook is replaced, because TearDown copies the whole struct back and a
        // test may replace further hooks of its own.
        saved = stylus_system;
        g_samples.clear();
        g_left.clear();
        g_creates = 0;
        stylus_system.dispatch = [](const PenSample* s) { g_samples.push_back(*s); };
        stylus_system.leave_proximity = [](HWND w) { g_left.push_back(w); };
        // The minimum pressure is kept outside stylus_system, so TearDown does not restore it.
        // Zeroing it here keeps a test that returned early from changing the pressures of the next
        // one.
        tablet_set_min_pressure(0);
        // Placed away from the screen's corner, so that a sample missing the client-to-screen
        // offset differs from a correct one.
        window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 100, 80, 200, 150, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        plugin = stylus_plugin_create(window);
        ASSERT_NE(plugin, nullptr);
        POINT p = {0, 0};
        ClientToScreen(window, &p);
        origin = p;
    }
    void TearDown() override
    {
        // Gives up the reference that stylus_plugin_create returned. A test that gains more
        // through QueryInterface has to release those itself.
        if (plugin) plugin->vtbl->Release(plugin);
        DestroyWindow(window);
        stylus_system = saved;
    }
    // Sends count packets laid end to end in values. The plug-in gets the total number of values,
    // not the number per packet: four values with a count of 2 are two packets of x and y.
    // StylusDown and StylusUp, in contrast, are given the length of their single packet.
    HRESULT packets(bool tip, std::vector<LONG> values, ULONG count)
    {
        ULONG out = 0;
        LONG* out_packets = nullptr;
        auto fn = tip ? plugin->vtbl->Packets : plugin->vtbl->InAirPackets;
        return fn(plugin, nullptr, &info, count, (ULONG)values.size(), values.data(), &out, &out_packets);
    }
    StylusSystem saved;
    HWND window = nullptr;
    StylusPlugin* plugin = nullptr;
    StylusInfo info = {1, 7, FALSE};
    POINT origin = {};
};

TEST_F(Stylus, UnderWineThereIsNoStylusAndTheWindowKeepsItsPenPath)
{
    EXPECT_FALSE(stylus_available());
    // Only a successful call may be balanced by CoUninitialize; one that fails, as when the thread
    // already has another apartment model, must not be.
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    stylus_system.windows_version = [] { return 0x601u; }; // as before Windows 8
    EXPECT_EQ(stylus_create(window), nullptr);
    EXPECT_EQ(win_stylus(window), nullptr) << "the failed record is not left in the window";
    stylus_enable(window); // nothing without a stylus
    stylus_destroy(window);
    if (com) CoUninitialize();
}

TEST_F(Stylus, NoComFromWindows8On)
{
    stylus_system.create_instance = [](REFCLSID, REFIID, void** out) {
        // stylus_create returns null both when COM is skipped and when it fails, so this counter
        // is what tells the two apart.
        g_creates++;
        *out = nullptr;
        return E_FAIL;
    };
    for (u32 v : {0x602u, 0x603u, 0xA00u}) {
        g_version = v;
        // The hook reads g_version when it is called, so the later switch to 0x601 needs only the
        // assignment.
        stylus_system.windows_version = [] { return g_version; };
        EXPECT_EQ(stylus_create(window), nullptr);
        EXPECT_EQ(win_stylus(window), nullptr);
    }
    EXPECT_EQ(g_creates, 0);
    // Before it, COM is asked (and its failure leaves no stylus).
    g_version = 0x601;
    EXPECT_EQ(stylus_create(window), nullptr);
    EXPECT_EQ(g_creates, 1);
    EXPECT_EQ(win_stylus(window), nullptr);
}

TEST_F(Stylus, TwoValuePacketsTakePressureFromTheTip)
{
    LONG down[2] = {2540, 5080};
    ASSERT_EQ(plugin->vtbl->StylusDown(plugin, nullptr, &info, 2, down, nullptr), S_OK);
    ASSERT_EQ(packets(true, {2540, 2540, 5080, 5080}, 2), S_OK);
    LONG up[2] = {5080, 5080};
    ASSERT_EQ(plugin->vtbl->StylusUp(plugin, nullptr, &info, 2, up, nullptr), S_OK);
    ASSERT_EQ(packets(false, {0, 0}, 1), S_OK);
    ASSERT_EQ(g_samples.size(), 5u);
    // The samples are StylusDown's, the two from Packets, StylusUp's and the one in the air.
    // StylusUp's packet still counts as tip down with full pressure; only the in-air packet has
    // pressure 0 and no button.
    const double want_pressure[5] = {1.0, 1.0, 1.0, 1.0, 0.0};
    const u8 want_tip[5] = {1, 1, 1, 1, 0};
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(g_samples[i].pressure, want_pressure[i]) << i;
        EXPECT_EQ(g_samples[i].buttons, want_tip[i]) << i;
        EXPECT_EQ(g_samples[i].source, PEN_SOURCE_TABLET);
        EXPECT_EQ(g_samples[i].azimuth, 0.0);
    }
    // 2540 units of 0.01 mm are one inch: 96 pixels, from the client origin.
    EXPECT_DOUBLE_EQ(g_samples[0].x, 96.0 + origin.x);
    EXPECT_DOUBLE_EQ(g_samples[0].y, 192.0 + origin.y);
    EXPECT_DOUBLE_EQ(g_samples[2].y, 192.0 + origin.y);
    // Out of range: the pen leaves.
    ASSERT_EQ(plugin->vtbl->StylusOutOfRange(plugin, nullptr, 1, 7), S_OK);
    ASSERT_EQ(g_left.size(), 1u);
    EXPECT_EQ(g_left[0], window);
}

TEST_F(Stylus, PressureAndOrientationScales)
{
    // Set by hand, as no tablet supplies them. Pressure is raw times scale, so 512 gives 0.5 and
    // 2048 gives 2, cut to 1. Azimuth is also turned back a quarter circle: 1800 gives pi - pi/2 =
    // pi/2, and 3600 wraps round to the same angle as 0.
    plugin->pressure_scale = 1.0 / 1024;
    plugin->azimuth_scale = 2 * k_pi / 3600;
    plugin->altitude_scale = (k_pi / 2) / 900;
    info.inverted = TRUE;
    // x, y, pressure, azimuth, altitude (a signed 16-bit value).
    ASSERT_EQ(packets(true, {0, 0, 512, 0, 900, 0, 0, 2048, 3600, 0xFC7C, 0, 0, 1024, 1800, 450}, 3), S_OK);
    ASSERT_EQ(g_samples.size(), 3u);
    EXPECT_DOUBLE_EQ(g_samples[0].pressure, 0.5);
    EXPECT_DOUBLE_EQ(g_samples[1].pressure, 1.0) << "clamped";
    EXPECT_NEAR(g_samples[0].azimuth, -k_pi / 2, 1e-12); // raw 0
    EXPECT_NEAR(g_samples[1].azimuth, -k_pi / 2, 1e-12); // the full maximum
    EXPECT_NEAR(g_samples[2].azimuth, k_pi / 2, 1e-12);  // half of it
    EXPECT_NEAR(g_samples[0].altitude, k_pi / 2, 1e-12);
    EXPECT_NEAR(g_samples[1].altitude, -k_pi / 2, 1e-12) << "-900 as a signed 16-bit value";
    EXPECT_NEAR(g_samples[2].altitude, k_pi / 4, 1e-12);
    for (const PenSample& s : g_samples) EXPECT_EQ(s.cursor, PEN_CURSOR_ERASER);
    // The minimum-pressure mapping applies after the scale.
    g_samples.clear();
    tablet_set_min_pressure(50);
    ASSERT_EQ(packets(true, {0, 0, 256, 0, 0, 0, 0, 1024, 0, 0}, 2), S_OK);
    ASSERT_EQ(g_samples.size(), 2u);
    EXPECT_EQ(g_samples[0].pressure, tablet_apply_min_pressure(0.25));
    EXPECT_EQ(g_samples[1].pressure, tablet_apply_min_pressure(1.0));
    tablet_set_min_pressure(0);
}

TEST_F(Stylus, ComObjectContract)
{
    u32 interest = 0;
    EXPECT_EQ(plugin->vtbl->DataInterest(plugin, &interest), S_OK);
    EXPECT_EQ(interest, 0x11FF0u);
    void* out = nullptr;
    EXPECT_EQ(plugin->vtbl->QueryInterface(plugin, k_unknown, &out), S_OK);
    EXPECT_EQ(out, plugin);
    EXPECT_EQ(plugin->vtbl->QueryInterface(plugin, k_async_plugin, &out), S_OK);
    // One reference from creation and one from each successful QueryInterface.
    EXPECT_EQ(plugin->refs, 3);
    const IID other = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    // Here out still holds the plug-in from the call before, so the null below shows that a
    // refusal clears it. A refusal adds no reference either: the two releases return 2 and 1, and
    // the last one is left for TearDown.
    EXPECT_EQ(plugin->vtbl->QueryInterface(plugin, other, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(plugin->vtbl->Release(plugin), 2u);
    EXPECT_EQ(plugin->vtbl->Release(plugin), 1u);
    EXPECT_EQ(plugin->vtbl->RealTimeStylusEnabled(plugin, nullptr, 0, nullptr), S_OK);
    EXPECT_EQ(plugin->vtbl->UpdateMapping(plugin, nullptr), S_OK);
    // In range without a tablet: the scales from the window's DC, S_OK.
    plugin->pressure_scale = 0.5;
    EXPECT_EQ(plugin->vtbl->StylusInRange(plugin, nullptr, 1, 7), S_OK);
    // At 96 DPI one unit of 0.01 mm is 96 / 2540 of a pixel, the factor behind the inch in the
    // two-value test.
    EXPECT_NEAR(plugin->x_scale, 96.0 / 2540, 1e-9);
    EXPECT_EQ(plugin->pressure_scale, 0.5) << "no tablet: its metrics are not read";
    // Buttons without a stylus object press nothing.
    static int presses;
    presses = 0;
    stylus_system.right_button = [](bool) { presses++; };
    GUID barrel = {};
    EXPECT_EQ(plugin->vtbl->StylusButtonDown(plugin, nullptr, 7, &barrel, nullptr), S_OK);
    EXPECT_EQ(presses, 0);
}

} // namespace
