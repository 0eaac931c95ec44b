// The two implementations behind the colour box-sum slide slots: 128-bit
// registers, one pixel a register (every processor), and 256-bit registers,
// two pixels a register (processors with AVX2). They give the same pixels
// and accumulators; the slots take the wider one where it can run.
#pragma once

#include "pixel/boxsum.h"

// Indexed: columns average, opaque, normalized, then rows average, opaque,
// normalized (the order of the PixelFormat slots).
extern const BoxSumSlide boxsum_color16x4_narrow[6];
extern const BoxSumSlide boxsum_color16x4_wide[6];
// The largest window count whose averages the wide kernels take from a
// reciprocal instead of a division (odd counts from 3).
#define BOXSUM_RECIP_MAX 255
// Whether the wide kernels can run here.
bool boxsum_wide_usable();
