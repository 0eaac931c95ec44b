#include <gtest/gtest.h>

#include "brush/dabshape.h"
#include "brush/tests/support/strokefix.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Density amplification at fraction 1, no softness.
TestStroke* amplified(TestStroke* t)
{
    t->stroke.density_amp_on = 1;
    t->stroke.density_amp = 1.0;
    return t;
}

DabSize model(TestStroke& t, double a, double density = 1.0, double factor = 1.0)
{
    DabSize z;
    dab_size_model(&t.stroke, &t.copy()->shape, a, density, factor, &z);
    return z;
}

} // namespace

TEST(DabSizeModel, SmallDabsOfThinStrokesAreDrawnSmaller)
{
    TestStroke t(2.0);
    amplified(&t);
    EXPECT_NEAR(model(t, 0.5).o, 0.38, 1e-12); // position 5 of the small-size table
    EXPECT_NEAR(model(t, 0.25).o, 0.16, 1e-12); // between 0.12 and 0.2
    // A stroke of 3 pixels or more keeps the true size of its small dabs.
    TestStroke wide(3.0);
    amplified(&wide);
    EXPECT_NEAR(model(wide, 0.5).o, 0.5, 1e-12);
    // Without amplification nothing below 1 pixel changes.
    TestStroke plain(2.0);
    EXPECT_EQ(model(plain, 0.5).o, 0.5);
}

TEST(DabSizeModel, MidSizesFollowThePairTable)
{
    TestStroke t(20.0);
    amplified(&t);
    t.stroke.softness = 0.5;
    // Amplification first softens every dab of 0.8 pixels and more:
    // g = 0.5 + 0.5 x 0.9.
    const double g = 0.95;
    // Size 11 sits on position 22, the pair (9.9, 0.54).
    DabSize z = model(t, 11.0);
    EXPECT_NEAR(z.o, 9.9, 1e-12);
    EXPECT_NEAR(z.g, g * 0.54, 1e-12);
    // Just below 12: between (10.45, 0.52) and (11.0, 0.5).
    z = model(t, 11.9);
    EXPECT_NEAR(z.o, 10.45 + (11.0 - 10.45) * 0.8, 1e-9);
    EXPECT_NEAR(z.g, g * (0.52 - 0.02 * 0.8), 1e-9);
    // From 12 on: a - 1 and half the softness.
    z = model(t, 30.0);
    EXPECT_NEAR(z.o, 29.0, 1e-12);
    EXPECT_NEAR(z.g, g * 0.5, 1e-12);
}

TEST(DabSizeModel, CoreEdgeAndOuterSize)
{
    TestStroke t(20.0);
    t.stroke.softness = 1.0;
    // o = 20 - 2 x 0.1 = 19.8; t = 1 x 1 x 0.5 x 1 = ... core u = t + 1.
    DabSize z = model(t, 20.0, 1.0, 0.5);
    EXPECT_NEAR(z.o, 19.8, 1e-12);
    EXPECT_NEAR(z.u, 1.5, 1e-12);
    EXPECT_NEAR(z.w, (19.8 - 1.5) / 2, 1e-12);
    EXPECT_EQ(z.v, 1.0);
    // Edge value 1 with b 1.5: outer = 1.5 M.
    EXPECT_NEAR(z.outer, 19.8 * 1.5, 1e-12);
    t.stroke.edge_value = 0.0;
    EXPECT_NEAR(model(t, 20.0, 1.0, 0.5).outer, 19.8, 1e-12);
    // A dab smaller than its core lowers its opacity instead.
    z = model(t, 0.5, 1.0, 1.0);
    EXPECT_NEAR(z.v, 0.5 / 1.6, 1e-12);
    EXPECT_GT(z.u, 1.0);
}

// The per-dab opacity that dabs at the spacing must have to add up to the
// target at the centre line of a stroke.
TEST(CoverageSolve, DabsAtTheSpacingAccumulateToTheTarget)
{
    struct Case {
        double inner, reach, blend, spacing, target;
    } cases[] = {
        {0.0, 1.0, 0.0, 0.125, 0.5},  {0.0, 1.0, 0.0, 0.125, 1.0},  {2.0, 3.0, 0.3, 0.4, 0.8},
        {0.5, 1.5, 1.0, 0.2, 0.95},   {4.0, 6.0, 0.5, 1.3, 0.3},   {0.0, 20.0, 0.0, 2.0, 0.99},
        {1.0, 0.5, 0.2, 0.06, 0.001}, {10.0, 10.0, 0.0, 5.0, 0.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inner << " " << c.reach << " " << c.blend << " " << c.spacing << " "
                                        << c.target);
        const double x = dab_coverage_solve(c.inner, c.reach, c.blend, c.spacing, c.target);
        ASSERT_GT(x, 0.0);
        ASSERT_LE(x, 1.0);
        // Paint a long row of dabs through c = c + a (1 - c) at one point of
        // the centre line, each dab covering it with its profile value.
        double cover = 0.0;
        for (int k = -200; k <= 200; k++) {
            const double s = fabs(k * c.spacing);
            if (s >= c.inner + c.reach) continue;
            const double t = 1.0 - fmax(s - c.inner, 0.0) / c.reach;
            const double g = (3 - 2 * t) * t * t;
            const double p = (g * g - t) * c.blend + t;
            cover += x * p * (1.0 - cover);
        }
        if (x < 1.0) {
            EXPECT_NEAR(cover, c.target, 1.0 / 1024.0);
        } else {
            EXPECT_LE(cover, c.target + 1.0 / 1024.0); // unreachable targets give full opacity
        }
    }
}

TEST(CoverageSolve, TinyTargetsAndDegenerateSpacing)
{
    EXPECT_EQ(dab_coverage_solve(1.0, 1.0, 0.0, 0.1, 1.0 / 65536.0), 0.0);
    EXPECT_EQ(dab_coverage_solve(1.0, 1.0, 0.0, 0.1, -1.0), 0.0);
    // Spacing 0 stacks the 50 profile values on the centre: 1 + 2 x 49 dabs.
    EXPECT_NEAR(dab_coverage_solve(1.0, 1.0, 0.0, 0.0, 0.5), 1.0 - pow(0.5, 1.0 / 99), 1e-5);
    // A reach of 0 still gives a finite opacity.
    const double x = dab_coverage_solve(1.0, 0.0, 0.0, 0.25, 0.5);
    EXPECT_TRUE(std::isfinite(x));
    EXPECT_GT(x, 0.0);
}

TEST(SpacingFraction, FromTheFactorAtOnePixelToTheMinimumAtTwiceTheSmoothing)
{
    TestStroke t(10.0);
    for (double x : {0.0, 0.3, 1.0}) EXPECT_EQ(dab_spacing_fraction(&t.stroke, x), t.stroke.spacing_factor);
    EXPECT_NEAR(dab_spacing_fraction(&t.stroke, 31.0), t.stroke.spacing_min, 1e-15);
    EXPECT_NEAR(dab_spacing_fraction(&t.stroke, 500.0), t.stroke.spacing_min, 1e-15);
    double prev = 1.0;
    for (double x = 1.0; x <= 31.0; x += 0.5) {
        const double f = dab_spacing_fraction(&t.stroke, x);
        EXPECT_LE(f, prev);
        prev = f;
    }
}

TEST(EdgeBend, TableCornersAndInterpolation)
{
    EXPECT_DOUBLE_EQ(dab_edge_bend(2.0, 1.0), 0.9);
    EXPECT_DOUBLE_EQ(dab_edge_bend(1.0, 0.0), 0.2);
    EXPECT_DOUBLE_EQ(dab_edge_bend(1.0, 1.0), 0.85);
    EXPECT_DOUBLE_EQ(dab_edge_bend(2.0, 0.0), 0.81);
    // Row 1.5, column 5: q = 5 at opacity 1 - sqrt(0.5).
    EXPECT_NEAR(dab_edge_bend(1.5, 1.0 - sqrt(0.5)), 0.85, 1e-12);
    // Half way between rows 1.0 and 1.1 at column 0.
    EXPECT_NEAR(dab_edge_bend(1.05, 0.0), 0.25, 1e-12);
    // Cores beyond the table read its last row.
    EXPECT_DOUBLE_EQ(dab_edge_bend(2.3, 1.0), 0.9);
}

TEST(DabMake, FieldsOfARoundDab)
{
    dab_pool_init();
    TestStroke t(20.0);
    StrokeCopy* c = t.copy();
    StrokeSample s = test_sample(-5.25, 7.5, 0.5);
    s.azimuth = 0.3;
    s.altitude = 1.1;
    plain_dab_emit(&t.stroke, c, &c->shape, &c->pending, &s);
    ASSERT_EQ(c->pending.count, 1);
    const DabNode* d = c->pending.first;
    EXPECT_EQ(d->serial, 0);
    EXPECT_FLOAT_EQ(d->size, 10.0f);
    EXPECT_FLOAT_EQ(d->centre_x, -5.25f);
    EXPECT_FLOAT_EQ(d->angle, 0.3f);
    EXPECT_FLOAT_EQ(d->azimuth, 0.3f);
    EXPECT_FLOAT_EQ(d->altitude, 1.1f);
    const double r = d->set_d.outer;
    EXPECT_EQ(d->bounds.left, (i32)floor(-5.25 - r));
    EXPECT_EQ(d->bounds.top, (i32)floor(7.5 - r));
    EXPECT_EQ(d->bounds.right, (i32)ceil(-5.25 + r));
    EXPECT_EQ(d->bounds.bottom, (i32)ceil(7.5 + r));
    EXPECT_GT(d->opacity, 0.0f);
    EXPECT_LE(d->opacity, 1.0f);
    EXPECT_NEAR(d->set_d.fade, 1.0 / (d->set_d.outer - d->set_d.r0), 1e-5);
    EXPECT_FLOAT_EQ(d->spacing, (float)c->shape.spacing_step);
    EXPECT_GT(c->shape.spacing_step, 0.0);
    plain_dab_emit(&t.stroke, c, &c->shape, &c->pending, &s);
    EXPECT_EQ(c->pending.last->serial, 1);
}

TEST(DabBounds, FloorAndCeilingOnBothSidesOfZero)
{
    const double values[] = {-3.5, -3.0, -0.25, 0.0, 0.25, 3.0, 3.5, -16777214.5, 16777214.5};
    for (double v : values) {
        SCOPED_TRACE(v);
        EXPECT_EQ(dab_floor(v), (i32)floor(v));
        EXPECT_EQ(dab_ceil(v), (i32)ceil(v));
    }
    // Out of range and NaN give the range's ends, never an undefined conversion.
    EXPECT_EQ(dab_floor(1e300), 16777215);
    EXPECT_EQ(dab_ceil(-1e300), -16777215);
    const i32 f = dab_floor(std::nan("")), c = dab_ceil(std::nan(""));
    EXPECT_EQ(f, -16777215);
    EXPECT_EQ(c, -16777215);
}

// The pin picks what fmax and fmin pick on every kind of double: both
// infinities, NaN of either sign and payload, signed zeros, subnormals, the
// range's ends and their neighbours, and random bit patterns; floor and
// ceiling take the pinned value as they did, and are the library's where
// the value's fraction survives the move to one side of 0.
TEST(DabBounds, PinAgreesWithTheLibraryOnEveryKindOfValue)
{
    std::vector<double> values = {INFINITY, -INFINITY, std::nan(""), -std::nan(""), 0.0, -0.0, 5e-324, -5e-324,
                                  2.2250738585072014e-308, 16777215.0, -16777215.0, 1e300, -1e300, 0.5, -0.5};
    for (double e : {16777215.0, -16777215.0, 16777216.0, -16777216.0})
        values.insert(values.end(), {std::nextafter(e, 0.0), std::nextafter(e, e * 2), e + 0.5, e - 0.5});
    u64 state = 0x5EED;
    for (int i = 0; i < 20000; i++) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        u64 bits = state ^ (state >> 29);
        // Half the patterns with exponents near the range's, so that values
        // fall on both sides of its ends.
        if (i & 1) bits = (bits & 0x800FFFFFFFFFFFFFull) | ((u64)(0x3F0 + (state >> 40) % 0x50) << 52);
        double v;
        std::memcpy(&v, &bits, 8);
        values.push_back(v);
    }
    for (double v : values) {
        const double want = fmin(fmax(v, -16777215.0), 16777215.0), got = dab_bound_pin(v);
        u64 wb, gb;
        std::memcpy(&wb, &want, 8);
        std::memcpy(&gb, &got, 8);
        ASSERT_EQ(gb, wb) << "value " << v;
        ASSERT_EQ(dab_floor(v), (i32)(want + 16777216.0) - 16777216) << "value " << v;
        ASSERT_EQ(dab_ceil(v), (i32)(want - 16777216.0) + 16777216) << "value " << v;
        // Within the range and with a fraction that survives the move away
        // from 0, the library's floor and ceiling.
        const double frac = v - floor(v);
        if (std::fabs(v) < 16777215.0 && (frac == 0.0 || (frac >= 0x1p-20 && 1.0 - frac >= 0x1p-20))) {
            ASSERT_EQ(dab_floor(v), (i32)floor(v)) << "value " << v;
            ASSERT_EQ(dab_ceil(v), (i32)ceil(v)) << "value " << v;
        }
    }
}

// A zeroed record is zero in every byte, also where a freed one held others.
TEST(DabBounds, AZeroedRecordHoldsNothingOfTheLastOne)
{
    std::vector<DabNode*> held;
    for (int i = 0; i < 64; i++) {
        DabNode* d = dab_node_alloc();
        std::memset((void*)d, 0xA5, sizeof(DabNode));
        held.push_back(d);
    }
    for (DabNode* d : held) dab_node_free(d);
    for (int i = 0; i < 64; i++) {
        DabNode* d = dab_node_alloc_zero();
        const u8* p = (const u8*)d;
        for (size_t k = 0; k < sizeof(DabNode); k++) ASSERT_EQ(p[k], 0) << "byte " << k << " of record " << i;
        held[i] = d;
    }
    for (DabNode* d : held) dab_node_free(d);
}

TEST(DabHelpers, TextureStrengthTaperAndEdgeRing)
{
    TestStroke t(10.0);
    t.stroke.texture_strength = 0.4;
    EXPECT_EQ(dab_texture_strength(&t.stroke, 0.2), 0.4);
    t.stroke.texture_contrast = 0.5;
    t.stroke.min_density = 0.5;
    EXPECT_DOUBLE_EQ(dab_texture_strength(&t.stroke, 0.2), 0.4 + 0.8 * 0.5 * 2.5);

    DabShapeState st{};
    st.size = 7.0;
    // b = 6.3: at x = b/2 the taper is 1 - d, at x >= b it is 1.
    EXPECT_NEAR(dab_size_taper(&st, 3.15), (1.0 - 0.2) * 3.15, 1e-12);
    EXPECT_NEAR(dab_size_taper(&st, 10.0), 10.0, 1e-12);
    st.size = 0.0;
    EXPECT_EQ(dab_size_taper(&st, 2.0), 2.0);

    DabNode d{};
    dab_edge_ring_set(&d, 10.5, -4.5, 3.0, 2.0);
    EXPECT_EQ(d.set_c.outer, 5.0f);
    EXPECT_EQ(d.set_c.fade, 0.5f);
    EXPECT_EQ(d.edge_bounds.left, 5);
    EXPECT_EQ(d.edge_bounds.top, -10);
    EXPECT_EQ(d.edge_bounds.right, 16);
    EXPECT_EQ(d.edge_bounds.bottom, 1);
    dab_edge_ring_set(&d, 0, 0, 3.0, 0.0);
    EXPECT_TRUE(std::isfinite(d.set_c.fade));
}
