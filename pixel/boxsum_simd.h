// The implementations behind the colour box-sum slide slots: 128-bit
// registers, one pixel a register (every processor), 256-bit registers, two
// to four pixels a register (processors with AVX2), and 512-bit registers for
// the blur's common case (processors with AVX-512 BW; the rest as 256 bits).
// They give the same pixels and accumulators; the slots take the widest one
// that can run.
#pragma once

#include "pixel/boxsum.h"

// Indexed: columns average, opaque, normalized, then rows average, opaque,
// normalized (the order of the PixelFormat slots).
extern const BoxSumSlide boxsum_color16x4_narrow[6];
extern const BoxSumSlide boxsum_color16x4_wide[6];
extern const BoxSumSlide boxsum_color16x4_wide512[6];
// The largest window count whose averages the wide kernels take from a
// reciprocal instead of a division (odd counts from 3).
#define BOXSUM_RECIP_MAX 255
// Whether the wide kernels can run here.
bool boxsum_wide_usable();
bool boxsum_wide512_usable();
