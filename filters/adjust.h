// The two colour adjustments: Brightness/Contrast and Hue/Saturation. Their
// kernels work on premultiplied colour pixels (blue, green, red, alpha, each
// 16-bit with 1.0 = 16384): each colour channel divided by the alpha, the
// adjustment on those fractions, the result clamped to 0..1 and multiplied
// back as trunc(x x alpha + 0.5); a pixel with alpha 0 becomes all 0.
#pragma once

#include "foundation/base.h"

struct Canvas;

// Brightness, contrast and depth, each -1..1 (the dialog's -100..100).
struct BriconParams {
    double brightness, contrast, depth;
};
// Hue in sextants (-3..3, the dialog's -180..180 degrees), saturation and
// luminance -1..1; colorize paints every pixel in the one hue.
struct HuesatParams {
    double hue, saturation, luminance;
    u32 colorize;
    u32 unused;
};

void adjust_bricon_kernel(const BriconParams* p, u32 count, u64* dst, const u64* src);
void adjust_huesat_kernel(const HuesatParams* p, u32 count, u64* dst, const u64* src);

// User-interface thread: the dialogs and previews on the canvas's current
// layer or selected raster layers, inside the selection; every opening
// starts at 0. 0, or -1 when refused.
int filter_bricon_open(Canvas* canvas);
int filter_huesat_open(Canvas* canvas);
// Their records keep only the dialogs' placement.
void adjust_filters_save();
void adjust_filters_term();
