// Resolution values against 16.16 pixels per centimetre.
#include "ui/resolution.h"

#include <cmath>

u32 res_to_fixed(u32 unit, double value)
{
    const double per_cm = unit == RES_UNIT_INCH ? value / 2.54 : value;
    const double fixed = std::nearbyint(per_cm * 65536.0);
    // Also catches NaN: it compares false both ways.
    if (!(fixed >= RES_FIXED_MIN)) return RES_FIXED_MIN;
    if (fixed > RES_FIXED_MAX) return RES_FIXED_MAX;
    return (u32)fixed;
}

double res_from_fixed(u32 unit, u32 value)
{
    const double per_cm = value / 65536.0;
    return unit == RES_UNIT_INCH ? per_cm * 2.54 : per_cm;
}

double size_to_pixels(u32 unit, u32 resolution, double value)
{
    // 16.16 per centimetre: / 65536 per cm, / 655360 per mm, x 2.54 / 65536 per inch.
    double px = value;
    if (unit == SIZE_UNIT_INCH) px = value * resolution / (65536.0 / 2.54);
    else if (unit == SIZE_UNIT_CM) px = value * resolution / 65536.0;
    else if (unit == SIZE_UNIT_MM) px = value * resolution / 655360.0;
    if (unit >= SIZE_UNIT_INCH && unit <= SIZE_UNIT_MM && resolution == 0) return 0;
    if (!(px >= -SIZE_PIXELS_LIMIT)) return -SIZE_PIXELS_LIMIT; // NaN too
    if (px > SIZE_PIXELS_LIMIT) return SIZE_PIXELS_LIMIT;
    return px;
}
