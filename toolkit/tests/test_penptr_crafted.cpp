// Pen pointer records with any field value (what a driver may hand over)
// through a stand-in table of pointer functions: every record that converts
// gives a sample in the ranges the brush engine relies on, and history
// counts of any size stay within the history buffer.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0602
#include <gtest/gtest.h>

#include "toolkit/penptr.h"
#include "toolkit/tablet.h"

#include <climits>
#include <cmath>
#include <random>

namespace {

constexpr double pi = 3.14159265358979323846;

std::mt19937 rng(4321);
const i32 edges[] = {INT_MIN, INT_MIN + 1, -91, -90, -1, 0, 1, 90, 91, 1023, 1024, 1025, INT_MAX - 1, INT_MAX};
i32 pick() { return rng() % 3 ? edges[rng() % (sizeof edges / sizeof edges[0])] : (i32)rng(); }

RECT device_rect, display_rect;
bool crafted_rects(HANDLE, RECT* d, RECT* s)
{
    *d = device_rect;
    *s = display_rect;
    return true;
}

// History of a crafted size: the count asked first, then the records; the
// read answers the whole count, as the system's history call does.
u32 history_count;
bool crafted_history(u32, u32* count, PenPointerRecord* out)
{
    if (out) {
        for (u32 i = 0; i < *count; i++) out[i] = {0, 0, 0, nullptr, {(LONG)i, 0}, 0, 0, 512, 0, 0};
    }
    *count = history_count;
    return true;
}
bool crafted_info(u32, PenPointerRecord* out)
{
    *out = {0, 0, 0, nullptr, {0, 0}, 0, 0, 512, 0, 0};
    return true;
}

class PenPointerCrafted : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = pen_pointer_fns;
        pen_pointer_fns = {crafted_info, crafted_history, crafted_rects};
        tablet_set_min_pressure(0);
    }
    void TearDown() override
    {
        pen_pointer_fns = saved;
        tablet_set_min_pressure(0);
    }
    PenPointerFns saved;
};

TEST_F(PenPointerCrafted, AnyRecordGivesASampleInRange)
{
    const u32 minimums[] = {0, 50, 99};
    for (int round = 0; round < 20000; round++) {
        device_rect = {pick(), pick(), pick(), pick()};
        display_rect = {pick(), pick(), pick(), pick()};
        tablet_set_min_pressure(minimums[round % 3]);
        PenPointerRecord r = {(u32)pick(), (u32)pick(), (u32)pick(), nullptr, {pick(), pick()},
                              (u32)pick(), (u32)pick(), (u32)pick(), pick(), pick()};
        PenSample s;
        memset(&s, 0xA5, sizeof s);
        if (pen_pointer_to_sample(&r, &s) != 0) continue;
        SCOPED_TRACE(::testing::Message() << "round " << round << " pressure " << r.pressure << " tilt " << r.tilt_x
                                          << "," << r.tilt_y);
        EXPECT_EQ(s.source, PEN_SOURCE_TABLET);
        EXPECT_LE(s.cursor, 1);
        EXPECT_EQ(s.buttons & ~0x1Fu, 0u);
        for (u8 b : s.reserved) EXPECT_EQ(b, 0);
        EXPECT_TRUE(std::isfinite(s.x) && std::isfinite(s.y)) << s.x << " " << s.y;
        EXPECT_TRUE(s.pressure >= 0 && s.pressure <= 1) << s.pressure;
        EXPECT_TRUE(s.azimuth >= -pi && s.azimuth <= pi) << s.azimuth;
        EXPECT_TRUE(s.altitude >= -pi / 2 && s.altitude <= pi / 2) << s.altitude;
        EXPECT_EQ(s.spare, 0.0);
        EXPECT_EQ(s.unused, 0.0);
        if (HasFailure()) break;
    }
}

TEST_F(PenPointerCrafted, HistoryCountsOfAnySizeStayInTheBuffer)
{
    device_rect = {0, 0, 1000, 1000};
    display_rect = {0, 0, 1000, 1000};
    // count asked, and the count the read answers: the samples are at most
    // the asked count capped at the buffer.
    const struct {
        u32 count;
        u32 samples;
    } cases[] = {{0, 1}, {1, 1}, {99, 99}, {100, 100}, {101, 100}, {150, 100}, {4096, 100}, {UINT_MAX, 100}};
    for (const auto& c : cases) {
        history_count = c.count;
        PenSample out[PEN_HISTORY_MAX + 1];
        memset(out, 0, sizeof out);
        out[PEN_HISTORY_MAX].pressure = -7; // guard past the buffer
        EXPECT_EQ(pen_pointer_samples(3, true, out), c.samples) << c.count;
        EXPECT_EQ(out[PEN_HISTORY_MAX].pressure, -7) << c.count;
        if (c.count > 1) {
            EXPECT_DOUBLE_EQ(out[0].x, c.samples - 1.0) << c.count; // the oldest read first
        }
    }
}

} // namespace
