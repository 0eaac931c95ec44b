/*
 * Pins down the path from a raw pen sample to stroke input. A pressure curve shapes the reading,
 * stroke_sample_map turns the PenSample into a StrokeSample or rejects it, and stroke_gate holds a
 * direction-following stroke back until the pen has moved far enough. GateStroke::feed runs map,
 * gate and ring shift in that order, and the gate tests then read the state left in the stroke's
 * copy. Two tests go on to real dabs, and these call dab_pool_init before they build their stroke.
 */
#include <gtest/gtest.h>

#include "brush/pressure.h"
#include "brush/tests/support/strokefix.h"
#include "brush/toolrec.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Fields not given here stay zero. The altitude of 1.0 lies inside the accepted range of 0 to
// pi/2, so a test that doesn't care about it sees it pass through unclamped.
PenSample pen(double x, double y, double pressure, u8 source = PEN_SOURCE_TABLET)
{
    PenSample s{};
    s.source = source;
    s.x = x;
    s.y = y;
    s.pressure = pressure;
    s.altitude = 1.0;
    return s;
}

} // namespace

TEST(PressureCurve, SensitivitySettingsShapeTheCurve)
{
    EXPECT_DOUBLE_EQ(pressure_exponent(0), 3.0);
    EXPECT_DOUBLE_EQ(pressure_exponent(50), 2.0);
    EXPECT_DOUBLE_EQ(pressure_exponent(100), 1.0);
    EXPECT_NEAR(pressure_exponent(200), 0.01, 1e-12);
    EXPECT_NEAR(pressure_exponent(250), 0.01, 1e-12); // read as 200

    // The value 2/3 is the corner of the 150 curve: 0.5 gives 0.75, 2/3 gives 1, and 0.8 would
    // give 1.2 but is cut to 1. The second argument of pressure_curve is the setting divided by
    // 100.
    for (double p : {0.0, 0.1, 0.3, 0.5, 2.0 / 3.0, 0.8, 1.0}) {
        SCOPED_TRACE(p);
        // 100: linear.
        EXPECT_DOUBLE_EQ(pressure_curve(true, 1.0, pressure_exponent(100), p), p);
        // 150: 1.5 p, reaching 1 at two thirds and staying there.
        EXPECT_NEAR(pressure_curve(true, 1.5, pressure_exponent(150), p), std::min(1.5 * p, 1.0), 1e-15);
        // 0: p cubed.
        EXPECT_NEAR(pressure_curve(true, 0.0, pressure_exponent(0), p), p * p * p, 1e-15);
        // Off: always 1.
        EXPECT_EQ(pressure_curve(false, 0.0, 3.0, p), 1.0);
    }
    // Kinds without a blend sensitivity (s = 0, k = 0) get 1 at every pressure.
    EXPECT_EQ(pressure_curve(true, 0.0, 0.0, 0.0), 1.0);
    EXPECT_EQ(pressure_curve(true, 0.0, 0.0, 0.4), 1.0);
}

TEST(PressureCurve, OutOfRangePressureIsClamped)
{
    // NaN compares false with every bound, so it needs a defined result of its own: it counts as
    // no pressure, like a negative reading. Infinity counts as above the range and gives full
    // pressure.
    EXPECT_EQ(pressure_curve(true, 1.0, 1.0, kNaN), 0.0);
    EXPECT_EQ(pressure_curve(true, 1.0, 1.0, -3.0), 0.0);
    EXPECT_EQ(pressure_curve(true, 1.0, 1.0, 7.0), 1.0);
    EXPECT_EQ(pressure_curve(true, 0.5, 2.0, kInf), 1.0);
}

TEST(SampleMap, CurvesAndCarriedValues)
{
    TestStroke t(10.0);
    // The leading 1 and 0 switch the size curve on and the density curve off. Density then comes
    // out as 1 whatever the pressure, while blend is still curved.
    t.stroke.curves = {1, 0, 1.5, 1.0, 0.0, 3.0, 0.0, 3.0};
    PenSample s = pen(12.5, -3.25, 0.5);
    s.azimuth = 0.7;
    s.altitude = 0.9;
    s.spare = 2.5;
    StrokeSample out;
    ASSERT_TRUE(stroke_sample_map(&t.stroke, &s, &out));
    EXPECT_EQ(out.x, 12.5);
    EXPECT_EQ(out.y, -3.25);
    EXPECT_DOUBLE_EQ(out.size, 0.75);     // min(1.5 x 0.5, 1)
    EXPECT_EQ(out.density, 1.0);          // switched off
    EXPECT_DOUBLE_EQ(out.blend, 0.125);   // 0.5 cubed
    // Exact comparison is intended: angles and spare that are finite and in range are carried over
    // without any arithmetic.
    EXPECT_EQ(out.azimuth, 0.7);
    EXPECT_EQ(out.altitude, 0.9);
    EXPECT_EQ(out.spare, 2.5);
}

// Pen input is untrusted: nothing non-finite or out of range reaches the
// engine, and a sample without a usable position is dropped.
TEST(SampleMap, UntrustedPenValues)
{
    TestStroke t(10.0);
    // want_p is compared with the mapped size, so the table relies on the stroke's default size
    // curve being linear. Altitude is clamped to 0 to pi/2: -2 becomes 0, 9 becomes pi/2, and NaN
    // also becomes pi/2. The want values of dropped rows are placeholders, never compared.
    struct Case {
        double x, y, pressure, azimuth, altitude, spare;
        bool kept;
        double want_x, want_y, want_p, want_alt;
    } cases[] = {
        {kNaN, 1, 0.5, 0, 1, 0, false, 0, 0, 0, 0},
        {1, kInf, 0.5, 0, 1, 0, false, 0, 0, 0, 0},
        {-kInf, 1, 0.5, 0, 1, 0, false, 0, 0, 0, 0},
        {1e300, -1e300, 0.5, 0, 1, 0, true, STROKE_COORD_LIMIT, -STROKE_COORD_LIMIT, 0.5, 1},
        {3, 4, kNaN, 0, 1, 0, true, 3, 4, 0, 1},
        {3, 4, -0.5, 0, 1, 0, true, 3, 4, 0, 1},
        {3, 4, 5.0, 0, 1, 0, true, 3, 4, 1, 1},
        {3, 4, kInf, 0, 1, 0, true, 3, 4, 1, 1},
        {3, 4, 0.5, kNaN, kNaN, kInf, true, 3, 4, 0.5, std::numbers::pi / 2},
        {3, 4, 0.5, 1e200, -2, kNaN, true, 3, 4, 0.5, 0},
        {3, 4, 0.5, 0, 9, 0, true, 3, 4, 0.5, std::numbers::pi / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " p " << c.pressure << " az " << c.azimuth);
        PenSample s = pen(c.x, c.y, c.pressure);
        s.azimuth = c.azimuth;
        s.altitude = c.altitude;
        s.spare = c.spare;
        // Filled with a recognisable position first, so that a rejected sample which still wrote
        // to the output would show: x must remain -1.
        StrokeSample out = test_sample(-1, -1);
        const StrokeSample before = out;
        ASSERT_EQ(stroke_sample_map(&t.stroke, &s, &out), c.kept);
        if (!c.kept) {
            EXPECT_EQ(out.x, before.x);
            continue;
        }
        EXPECT_EQ(out.x, c.want_x);
        EXPECT_EQ(out.y, c.want_y);
        EXPECT_DOUBLE_EQ(out.size, c.want_p);
        EXPECT_EQ(out.altitude, c.want_alt);
        // Azimuth and spare have no exact expectation. An angle such as 1e200 may be brought into
        // range in whatever way the map chooses, as long as the result is finite and within pi of
        // zero.
        EXPECT_TRUE(std::isfinite(out.azimuth) && fabs(out.azimuth) <= std::numbers::pi);
        EXPECT_TRUE(std::isfinite(out.spare));
    }
}

TEST(ToolPressureSize, OnlyPenSamplesOfPressureSizedBrushesChangeTheCursor)
{
    ToolRecord tool{};
    tool.tool_class = TOOL_CLASS_BRUSH;
    // Sensitivity 100 makes the curve linear, and minsize is a percentage: 20 reserves a fifth of
    // the size and lets pressure drive the other four fifths.
    tool.brush.szprsf = 1;
    tool.brush.szsens = 100;
    tool.brush.minsize = 20;
    PenSample s = pen(0, 0, 0.5);
    // (0.5 x 0.8 + 0.2) x 40
    EXPECT_DOUBLE_EQ(tool_pressure_size(&tool, 40.0, &s), 24.0);

    // This and the next two cases each break one condition for pressure sizing: the sample's
    // source, the tool's switch, the tool's class. Any one of them must return the given size
    // untouched, hence the exact 40.
    PenSample mouse = pen(0, 0, 0.5, PEN_SOURCE_MOUSE);
    EXPECT_EQ(tool_pressure_size(&tool, 40.0, &mouse), 40.0);
    ToolRecord off = tool;
    off.brush.szprsf = 0;
    EXPECT_EQ(tool_pressure_size(&off, 40.0, &s), 40.0);
    ToolRecord other = tool;
    other.tool_class = 2;
    EXPECT_EQ(tool_pressure_size(&other, 40.0, &s), 40.0);

    // Settings read as signed: a stored -1 is 0, not the maximum; 500 is 200.
    ToolRecord odd = tool;
    // The cast stores the largest u32. Taken as unsigned, the sensitivity would be read as 200 and
    // give the full 40, where the signed reading gives 40 x 0.125 = 5.
    odd.brush.minsize = (u32)-1;
    odd.brush.szsens = (u32)-1;
    EXPECT_DOUBLE_EQ(tool_pressure_size(&odd, 40.0, &s), 40.0 * 0.125); // cubed, no minimum
    odd.brush.szsens = 500;
    EXPECT_DOUBLE_EQ(tool_pressure_size(&odd, 40.0, &s), 40.0); // min(2 x 0.5, 1)
    // A NaN pressure reads as 0: the minimum size, never NaN.
    s.pressure = kNaN;
    // Uses tool again, whose minimum is still 20 %: (0 x 0.8 + 0.2) x 40 = 8.
    EXPECT_DOUBLE_EQ(tool_pressure_size(&tool, 40.0, &s), 8.0);
}

TEST(ThresholdRamp, RampsAboveTheThreshold)
{
    TestStroke t(10.0);
    t.stroke.threshold = 0.25;
    EXPECT_EQ(threshold_ramp(&t.stroke, 0.2), 0.0);
    // The ramp maps threshold to 1 onto 0 to 1: (0.625 - 0.25) / (1 - 0.25) = 0.5.
    EXPECT_DOUBLE_EQ(threshold_ramp(&t.stroke, 0.625), 0.5);
    EXPECT_DOUBLE_EQ(threshold_ramp(&t.stroke, 1.0), 1.0);
    // With the threshold at 1 the ramp has no width, and the same formula would divide 0 by 0. The
    // result must be 0, not NaN.
    t.stroke.threshold = 1.0;
    EXPECT_EQ(threshold_ramp(&t.stroke, 1.0), 0.0);
}

namespace {

// A direction-following stroke whose copy starts at (10, 10).
struct GateStroke : TestStroke {
    GateStroke() : TestStroke(10.0)
    {
        stroke.gate_enabled = 1;
        stroke.curves = {1, 1, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
        StrokeCopy* c = copy();
        c->gate_enabled = 1;
        // Looks as if a first sample at pressure 0.2 had already been taken. The ring,
        // last_emitted and the gate's own last position have to agree, because the gate measures
        // its path from that position.
        c->ring[1] = c->ring[2] = c->last_emitted = test_sample(10, 10, 0.2);
        c->gate.last_x = c->gate.last_y = 10;
        c->gate.last_pressure = c->gate.max_pressure = 0.2;
    }
    // Feeds one pen sample as the step does: map, gate, shift the ring.
    bool feed(double x, double y, double p)
    {
        // Returns false both for a sample the map drops and for one the gate holds. Either way the
        // ring isn't shifted, so ring[1] stays on the start point until the gate opens. A dropped
        // sample never reaches the gate.
        StrokeCopy* c = copy();
        StrokeInputItem item{};
        item.sample = pen(x, y, p);
        if (!stroke_sample_map(&stroke, &item.sample, &c->ring[0])) return false;
        if (!stroke_gate(&stroke, c, &item)) return false;
        c->ring[2] = c->ring[1];
        c->ring[1] = c->ring[0];
        return true;
    }
};

} // namespace

TEST(StartGate, OpensAtTheGateDistanceOnScreen)
{
    {
        GateStroke g;
        // The path adds up to 1.0 + 1.9 = 2.9, just under the 3 pixels that open the gate.
        EXPECT_FALSE(g.feed(11.0, 10, 0.3));
        EXPECT_FALSE(g.feed(12.9, 10, 0.4));
        EXPECT_FALSE(g.copy()->gate_passed);
    }
    {
        GateStroke g;
        EXPECT_FALSE(g.feed(11.5, 10, 0.3));
        EXPECT_TRUE(g.feed(13.0, 10, 0.6));
        // The slope of the last step, (0.6 - 0.3) / 1.5, is carried back over the whole path of 3.
        // As feed has shifted the ring by now, ring[1] is the sample stroke_gate left in ring[0]:
        // the computed pressure has replaced the mapped 0.6.
        EXPECT_TRUE(g.copy()->gate_passed);
        // The start pressure is extrapolated back over the path: 0.6 - 0.3 x 3 / 1.5 < 0 -> 0.
        EXPECT_EQ(g.copy()->ring[1].size, 0.0);
        EXPECT_EQ(g.copy()->last_emitted.size, 0.0);
        // One more pixel is enough now: the distance counts only until the gate has opened.
        EXPECT_TRUE(g.feed(14.0, 10, 0.6));
    }
    {
        // At zoom 2 a canvas distance of 1.5 is 3 screen pixels.
        GateStroke g;
        g.stroke.view_zoom = 2.0;
        EXPECT_TRUE(g.feed(11.5, 10, 0.5));
        // 0.5 - (0.5 - 0.2) x 1.5 / 1.5 = 0.2
        EXPECT_NEAR(g.copy()->ring[1].size, 0.2, 1e-12);
    }
}

// A view at 25 %: the pen's 3 screen pixels are 12 canvas pixels; a pen
// that moves 11 canvas pixels in small steps never opens the gate.
TEST(StartGate, AtQuarterZoomTwelveCanvasPixelsOpenIt)
{
    // The steps of 11 / 8 and 12 / 8 are exact in binary, so the longer path adds up to exactly
    // 12, which is 3 screen pixels. Reaching the distance opens the gate; it needn't be exceeded.
    for (const double total : {11.0, 12.0}) {
        SCOPED_TRACE(total);
        GateStroke g;
        g.stroke.view_zoom = 0.25;
        bool opened = false;
        // feed has to stand on the left of the ||. The other way round, short-circuiting would
        // stop feeding samples once the gate had opened.
        for (int i = 1; i <= 8; i++) opened = g.feed(10 + total * i / 8, 10, 0.5) || opened;
        EXPECT_EQ(opened, total >= 12.0);
        EXPECT_EQ(g.copy()->gate_passed != 0, total >= 12.0);
    }
}

TEST(StartGate, StillSamplesAndBadSamplesNeverAdvanceIt)
{
    GateStroke g;
    const double tiny = 1.0 / 16777216.0; // below 2^-23
    // A still sample must leave the gate's state alone entirely: even its pressure of 0.9 doesn't
    // raise the maximum, which stays at the start's 0.2.
    for (int i = 0; i < 100; i++) EXPECT_FALSE(g.feed(10 + tiny, 10 - tiny, 0.9));
    EXPECT_EQ(g.copy()->gate.length, 0.0);
    EXPECT_EQ(g.copy()->gate.max_pressure, 0.2);
    EXPECT_FALSE(g.feed(kNaN, 10, 0.9));
    EXPECT_FALSE(g.feed(10, kInf, 0.9));
    EXPECT_EQ(g.copy()->gate.length, 0.0);
    // Once open, only still samples are held back.
    EXPECT_TRUE(g.feed(20, 10, 0.9));
    EXPECT_FALSE(g.feed(20, 10, 0.9));
}

TEST(StartGate, AStrokeThatNeverMovedLeavesOneDabAtItsHighestPressure)
{
    dab_pool_init();
    GateStroke g;
    // Two moves of 0.5 make a path of 1, so the gate stays closed. The maximum keeps the 0.9 of
    // the first move although the later sample is lighter.
    EXPECT_FALSE(g.feed(10.5, 10, 0.9));
    EXPECT_FALSE(g.feed(10.5, 10.5, 0.4));
    EXPECT_EQ(g.copy()->gate.max_pressure, 0.9);
    StrokeCopy* c = g.copy();
    // Neither feed shifted the ring, so ring[1] is still the start sample at (10, 10).
    c->ring[0] = c->ring[1]; // the end step finds the pen where it was
    stroke_single_dab(&g.stroke, c);
    EXPECT_TRUE(c->shape.end_dab);
    ASSERT_EQ(c->pending.count, 1);
    EXPECT_FLOAT_EQ(c->pending.first->size_factor, 0.9f);
    // Brush size 10 times the highest pressure 0.9, not the start's 0.2 or the last sample's 0.4.
    EXPECT_FLOAT_EQ(c->pending.first->size, 9.0f);
}

TEST(SampleMap, UntrustedSamplesNeverReachTheDabs)
{
    dab_pool_init();
    // Pen samples as a faulty tablet driver might send them, mapped and walked
    // into round dabs the way a stroke does.
    const PenSample input[] = {
        pen(10, 10, 0.5),      pen(kNaN, 12, 0.5),   pen(14, kInf, 0.9),  pen(18, 12, kNaN),
        pen(22, 14, -3.0),     pen(26, 16, 1e9),     pen(30, 18, kInf),   pen(-kInf, -kInf, 0.5),
        pen(34, 20, 0.7),      pen(-40, -30, 0.6),   pen(36, 22, -kInf),
    };
    TestStroke t(12.0);
    t.stroke.min_size = 0.2;
    t.stroke.min_density = 0.1;
    t.copy()->shape.min_size = 0.2;
    StrokeCopy* c = t.copy();
    bool first = true;
    for (PenSample s : input) {
        s.azimuth = s.pressure; // NaN and infinite angles too
        s.altitude = -s.pressure;
        s.spare = s.pressure;
        StrokeSample m;
        // A dropped sample leaves the ring alone, so the next good one is joined straight to the
        // last good one. Three of the inputs go this way, those with a NaN or infinite coordinate.
        if (!stroke_sample_map(&t.stroke, &s, &m)) continue;
        c->ring[0] = m;
        // The first sample that survives becomes its own predecessor, which makes the first
        // segment zero length instead of a line from wherever the ring pointed before.
        if (first) {
            c->ring[1] = c->last_emitted = m;
            first = false;
        }
        step_straight(&t.stroke, c);
        c->ring[1] = c->ring[0];
    }
    // Guards the loop below, which would pass without checking anything on an empty list.
    ASSERT_GT(c->pending.count, 20);
    for (const DabNode* d = c->pending.first; d; d = d->pending_next) {
        SCOPED_TRACE(d->serial);
        for (float v : {d->centre_x, d->centre_y, d->size, d->set_d.r0, d->set_d.outer, d->set_d.fade, d->opacity,
                        d->azimuth, d->altitude, d->angle, d->density_factor, d->blend_factor})
            ASSERT_TRUE(std::isfinite(v));
        // Size runs from 12 x 0.2 = 2.4 at no pressure to 12 at full pressure. The sample with
        // pressure 1e9 must not exceed the upper end.
        EXPECT_GE(d->size, 12.0f * 0.2f - 1e-5f);
        EXPECT_LE(d->size, 12.0f + 1e-5f);
        EXPECT_GE(d->opacity, 0.0f);
        EXPECT_LE(d->opacity, 1.0f);
        // The accepted samples span x from -40 to 36, and dabs are placed between samples, never
        // beyond them.
        EXPECT_GE(d->centre_x, -40.0f);
        EXPECT_LE(d->centre_x, 36.0f);
        EXPECT_LE(d->bounds.left, d->bounds.right);
        EXPECT_LE(d->bounds.top, d->bounds.bottom);
        EXPECT_LE(d->bounds.right - d->bounds.left, 24); // within twice the brush size
    }
}
