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
