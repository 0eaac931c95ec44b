/*
 * Thin wrappers around plain division and the SSE2 rounding conversions. They share no state; the
 * divmod forms return the quotient and store the remainder through the pointer.
 */
#include "raster/num.h"

#include <emmintrin.h>

i32 num_div64_32(i64 dividend, i32 divisor) { return (i32)(dividend / divisor); }
u32 num_udiv64_32(u64 dividend, u32 divisor) { return (u32)(dividend / divisor); }
i32 num_mod64_32(i64 dividend, i32 divisor) { return (i32)(dividend % divisor); }
u32 num_umod64_32(u64 dividend, u32 divisor) { return (u32)(dividend % divisor); }

i32 num_divmod64_32(i32* remainder, i64 dividend, i32 divisor)
{
    *remainder = (i32)(dividend % divisor);
    return (i32)(dividend / divisor);
}

u32 num_udivmod64_32(u32* remainder, u64 dividend, u32 divisor)
{
    *remainder = (u32)(dividend % divisor);
    return (u32)(dividend / divisor);
}

i32 num_divmod(i32* remainder, u32 dividend, i32 divisor)
{
    // Going through u64 keeps the top bit as magnitude: 0xFFFFFFFF divided by -2 gives
    // -2147483647, remainder 1.
    i64 d = (i64)(u64)dividend;
    *remainder = (i32)(d % divisor);
    return (i32)(d / divisor);
}

u32 num_udivmod(u32* remainder, u32 dividend, u32 divisor)
{
    *remainder = dividend % divisor;
    return dividend / divisor;
}

// cvtss2si/cvtsd2si round by the MXCSR mode, which the program leaves at
// nearest-even.
i32 num_nearest_float(float v) { return _mm_cvtss_si32(_mm_set_ss(v)); }
// So 2.5 gives 2 and 3.5 gives 4; NaN or a value outside the i32 range gives 0x80000000.
i32 num_nearest_double(double v) { return _mm_cvtsd_si32(_mm_set_sd(v)); }
