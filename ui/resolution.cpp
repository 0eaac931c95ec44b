// Resolution values against 16.16 pixels per centimetre.
#include "ui/resolution.h"

#include <cmath>
#include <cwchar>

// Converts to pixels per centimetre first, then scales and rounds once. 72 per inch is 28.3465 per
// centimetre, times 65536 gives 1857713.
u32 res_to_fixed(u32 unit, double value)
{
    const double per_cm = unit == RES_UNIT_INCH ? value / 2.54 : value;
    const double fixed = std::nearbyint(per_cm * 65536.0);
    // Also catches NaN: it compares false both ways.
    if (!(fixed >= RES_FIXED_MIN)) return RES_FIXED_MIN;
    // Both limits are applied before the cast, since converting a double outside the range of u32
    // is undefined.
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
    // The double comes first in the product, so the multiplication by resolution cannot overflow
    // as integers would.
    if (unit == SIZE_UNIT_INCH) px = value * resolution / (65536.0 / 2.54);
    else if (unit == SIZE_UNIT_CM) px = value * resolution / 65536.0;
    else if (unit == SIZE_UNIT_MM) px = value * resolution / 655360.0;
    // Must come before the clamps: an infinite value times a zero resolution is NaN, which the
    // next line would turn into the lower limit.
    if (unit >= SIZE_UNIT_INCH && unit <= SIZE_UNIT_MM && resolution == 0) return 0;
    if (!(px >= -SIZE_PIXELS_LIMIT)) return -SIZE_PIXELS_LIMIT; // NaN too
    if (px > SIZE_PIXELS_LIMIT) return SIZE_PIXELS_LIMIT;
    return px;
}

namespace {

// Pixels per unit length at a 16.16 per-centimetre resolution.
double pixels_per_unit(u32 unit, u32 resolution)
{
    if (unit == SIZE_UNIT_INCH) return resolution / (65536.0 / 2.54);
    if (unit == SIZE_UNIT_CM) return resolution / 65536.0;
    if (unit == SIZE_UNIT_MM) return resolution / 655360.0;
    return 1;
}

void format_trimmed(int decimals, double value, wchar_t* out, u32 capacity)
{
    swprintf(out, capacity, L"%.*f", decimals, value);
    // Without decimals there is no point to stop at, and the loop below would cut "300" down to
    // "3".
    if (!decimals) return;
    size_t n = wcslen(out);
    while (n && out[n - 1] == L'0') out[--n] = 0;
    if (n && out[n - 1] == L'.') out[--n] = 0;
}

} // namespace

double pixels_to_length(u32 unit, u32 resolution, double pixels)
{
    if (resolution == 0) return 0;
    return pixels / pixels_per_unit(unit, resolution);
}

u32 res_fixed_for_print_size(u32 unit, double pixels, u32 base, double size)
{
    double fixed;
    switch (unit) {
    case SIZE_UNIT_INCH: fixed = pixels / (size * 2.54) * 65536.0; break;
    case SIZE_UNIT_CM: fixed = pixels / size * 65536.0; break;
    case SIZE_UNIT_MM: fixed = pixels / (size * 0.1) * 65536.0; break;
    // The same pixels over a smaller length are denser: 50 percent doubles base, 200 percent
    // halves it.
    case SIZE_UNIT_PERCENT: fixed = 100.0 / size * base; break;
    default: return res_to_fixed(RES_UNIT_INCH, 72);
    }
    // The division cancels the scaling in res_to_fixed, which is called for its rounding and
    // limits. A size of 0 with some pixels gives infinity here and so ends at RES_FIXED_MAX.
    return res_to_fixed(RES_UNIT_CM, fixed / 65536.0);
}

void length_value_format(u32 unit, double value, wchar_t* out, u32 capacity)
{
    const int decimals = unit == SIZE_UNIT_INCH ? 3 : unit == SIZE_UNIT_CM ? 2 : unit == SIZE_UNIT_MM ? 1 : 0;
    format_trimmed(decimals, value, out, capacity);
}

void res_value_format(u32 unit, double value, wchar_t* out, u32 capacity)
{
    format_trimmed(unit == RES_UNIT_CM ? 1 : 0, value, out, capacity);
}
