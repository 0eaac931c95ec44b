// The curve control's handle and the size sensitivity: the handle stands at
// the curve's value at half pressure, and every sensitivity comes back from
// its own handle's height; heights between two sensitivities go to the
// nearer, and heights no curve passes through to the nearest end.
#include <gtest/gtest.h>

#include <cmath>

#include "ui/prscurve.h"

TEST(PressureCurveHandle, EverySensitivityComesBackFromItsHandle)
{
    for (u32 a = 0; a <= 200; a++) EXPECT_EQ(prscurve_sensitivity_for(prscurve_half_value(a)), a) << a;
}

TEST(PressureCurveHandle, HandleHeightsAndTheirSensitivities)
{
    struct Case {
        double half;
        u32 sensitivity;
    } cases[] = {
        {0.125, 0},        // pressure cubed
        {0.25, 50},        // squared
        {0.5, 100},        // the straight line
        {0.8, 160},        // full size at 5/8 of the pressure
        {1.0, 200},        // full size at half pressure
        {0.05, 0},         // below any curve
        {0.0, 0},          //
        {-1.0, 0},         //
        {NAN, 0},          // a height that is no number
        {0.7, 140},        //
    };
    for (const Case& c : cases) EXPECT_EQ(prscurve_sensitivity_for(c.half), c.sensitivity) << c.half;
    EXPECT_DOUBLE_EQ(prscurve_half_value(250), prscurve_half_value(200)) << "a sensitivity above 200 is read as 200";
}
