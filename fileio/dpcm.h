// The bit coder of exact image data in canvas files: signed 16-bit predictor
// differences, coded channel after channel with short codes for small values
// and runs of zeros. Bits fill each byte from its least significant bit up,
// bytes in file order. Codes, in stream order:
//   1, 0                         one value 0
//   k zeros, 1, b, i bits, sign  one value v != 0, i = 2k + b = floor(log2(|v| + 1))
//                                (1..14): the low i bits of |v| + 1, lowest
//                                first, then 1 for a negative value
//   7 zeros, 1, 1, 7 bits r      r + 8 zero values
// Eight or more zeros are no code. A run never crosses into the next channel.
#pragma once

#include "foundation/base.h"

// Longest code of one value (7 zeros, 1, b, 14 value bits, sign).
#define DPCM_VALUE_BITS_MAX 24u
// Bytes a decoder may read past the coded data.
#define DPCM_READ_SLACK 8u
// Longest run of one run code written by the coder.
#define DPCM_RUN_MAX 134u

// Most bytes dpcm_encode writes for count x channels values.
inline u32 dpcm_bound(u32 count, u32 channels) { return 3u * count * channels; }

// Codes channels 0..channels-1 of count elements each; channel c is
// values[c], values[c + step], ... Returns the byte count (the last byte
// padded with zero bits). out holds dpcm_bound bytes. Differences beyond
// +-32766 have no code and are coded as +-32766.
u32 dpcm_encode(u8* out, const i16* values, u32 count, u32 step, u32 channels);

// The reverse: returns the bytes consumed (rounded up to a whole byte), or 0
// for an invalid code. Reads at most dpcm_bound + DPCM_READ_SLACK bytes. When
// channels is below step, channel number `channels` is set to zero.
u32 dpcm_decode(const u8* in, i16* values, u32 count, u32 step, u32 channels);
// The same for a code in the first `avail` bytes of in: nothing past them is
// read, and a code that runs past them is invalid (0).
u32 dpcm_decode_bounded(const u8* in, u32 avail, i16* values, u32 count, u32 step, u32 channels);
