// Fixed-point constants of the JPEG 8x8 transforms (13 fraction bits) and
// the saturation to 16 bits, shared by the decoder's and the encoder's
// scalar and vector forms so that all of them round alike.
#pragma once

#include "foundation/base.h"

#define C_0_298 2446
#define C_0_390 3196
#define C_0_541 4433
#define C_0_765 6270
#define C_0_899 7373
#define C_1_175 9633
#define C_1_501 12299
#define C_1_847 15137
#define C_1_961 16069
#define C_2_053 16819
#define C_2_562 20995
#define C_3_072 25172

static inline i16 sat16(i32 v) { return (i16)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
