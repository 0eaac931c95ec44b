// Integer division helpers (a 64-bit dividend by a 32-bit divisor) and
// float-to-integer rounding. The divisor must not be 0 and the quotient must
// fit in 32 bits; quotients truncate towards zero and remainders take the sign
// of the dividend, as in ordinary integer division.
#pragma once

#include "foundation/base.h"

i32 num_div64_32(i64 dividend, i32 divisor);
u32 num_udiv64_32(u64 dividend, u32 divisor);
i32 num_mod64_32(i64 dividend, i32 divisor);
u32 num_umod64_32(u64 dividend, u32 divisor);
i32 num_divmod64_32(i32* remainder, i64 dividend, i32 divisor);
u32 num_udivmod64_32(u32* remainder, u64 dividend, u32 divisor);
// The dividend is taken as unsigned (zero-extended), the divisor as signed.
i32 num_divmod(i32* remainder, u32 dividend, i32 divisor);
u32 num_udivmod(u32* remainder, u32 dividend, u32 divisor);
// Nearest 32-bit integer, ties to even (the processor's default mode).
i32 num_nearest_float(float v);
i32 num_nearest_double(double v);
