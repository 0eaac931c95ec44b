// Resolution values of the dialogs and of image files against the canvas's
// 16.16 fixed-point pixels per centimetre (72 dpi is 1857713).
#pragma once

#include "foundation/base.h"

#define RES_UNIT_INCH 0u
#define RES_UNIT_CM 1u
#define RES_FIXED_MIN 1u
#define RES_FIXED_MAX 655360000u // 10000 pixels per centimetre

// A value per inch (unit 0) or per centimetre (unit 1) as 16.16 pixels per
// centimetre, rounded to nearest, at least 1 and at most 655360000.
u32 res_to_fixed(u32 unit, double value);
// The reverse: per inch (unit 0) or per centimetre (unit 1).
double res_from_fixed(u32 unit, u32 value);

#define SIZE_UNIT_PIXELS 0u
#define SIZE_UNIT_INCH 1u
#define SIZE_UNIT_CM 2u
#define SIZE_UNIT_MM 3u
#define SIZE_PIXELS_LIMIT 1000000.0
// A length in a size unit (0 pixels, 1 inches, 2 cm, 3 mm; others as pixels)
// at a 16.16 pixels-per-centimetre resolution, in pixels before rounding,
// clamped to -1000000 .. 1000000; 0 when the unit needs the resolution and
// it is 0.
double size_to_pixels(u32 unit, u32 resolution, double value);
#define SIZE_UNIT_PERCENT 4u // of a base size, in the resizing dialogs only

// The reverse of size_to_pixels: pixels as a length in the unit at the
// resolution; 0 when the unit needs the resolution and it is 0.
double pixels_to_length(u32 unit, u32 resolution, double pixels);
// The resolution at which `pixels` pixels measure `size` in the unit
// (percent: 100 / size x base, base a 16.16 resolution; pixels and other
// units: 72 per inch), rounded and clamped as res_to_fixed.
u32 res_fixed_for_print_size(u32 unit, double pixels, u32 base, double size);
// "%.*f" with 3 decimals for inches, 2 for cm, 1 for mm, none otherwise,
// trailing zeros (and a bare point) removed: 2.540 shows "2.54", 3.000 "3".
void length_value_format(u32 unit, double value, wchar_t* out, u32 capacity);
// The same with 1 decimal per centimetre and none per inch.
void res_value_format(u32 unit, double value, wchar_t* out, u32 capacity);
