// The implementations of the hue, saturation, colour and luminosity kernels
// of the colour format: 128-bit registers (every processor), 256-bit
// registers (processors with AVX2) and 512-bit registers (AVX-512 F and BW).
// They give the same pixels; the blend tables' slots take the widest one that
// can run.
#pragma once

#include "pixel/blend.h"

// [0 over, 1 atop][hue, saturation, colour, luminosity]
extern const BlendKernel blend_hsl_narrow[2][4];
extern const BlendKernel blend_hsl_wide[2][4];
extern const BlendKernel blend_hsl_wide512[2][4];
// Whether the wide kernels can run here.
bool blend_hsl_wide_usable();
bool blend_hsl_wide512_usable();
