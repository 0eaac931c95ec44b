/*
 * Pins down integer division and rounding to nearest. Small tables fix exact quotients, remainders
 * and ties, and a seeded random run then compares the signed 64-by-32-bit division with the
 * language's own operators. The combined forms return the quotient and write the remainder through
 * their first argument.
 */
#include <gtest/gtest.h>

#include "raster/num.h"

#include <random>

TEST(Num, SignedDivisionTruncatesTowardsZero)
{
    struct Case {
        i64 dividend;
        i32 divisor, quotient, remainder;
    } cases[] = {
        {7, 2, 3, 1},
        {-7, 2, -3, -1},
        {7, -2, -3, 1},
        {-7, -2, 3, -1},
        {0, 5, 0, 0},
        {(i64)1 << 40, 1 << 10, 1 << 30, 0},
        {-((i64)1 << 40) - 5, 1 << 9, INT32_MIN, -5},
        {0x7FFFFFFFll * 3 + 2, 3, 0x7FFFFFFF, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(num_div64_32(c.dividend, c.divisor), c.quotient) << c.dividend << "/" << c.divisor;
        EXPECT_EQ(num_mod64_32(c.dividend, c.divisor), c.remainder) << c.dividend << "%" << c.divisor;
        // No case expects 12345, so a remainder that is never written makes the check below fail.
        i32 r = 12345;
        EXPECT_EQ(num_divmod64_32(&r, c.dividend, c.divisor), c.quotient);
        EXPECT_EQ(r, c.remainder);
    }
}

TEST(Num, UnsignedAndZeroExtendedForms)
{
    u32 r = 0;
    EXPECT_EQ(num_udiv64_32(0xFFFFFFFEull * 7 + 6, 7), 0xFFFFFFFEu);
    EXPECT_EQ(num_umod64_32(0xFFFFFFFEull * 7 + 6, 7), 6u);
    EXPECT_EQ(num_udivmod64_32(&r, 100, 7), 14u);
    EXPECT_EQ(r, 2u);
    EXPECT_EQ(num_udivmod(&r, 0xFFFFFFFFu, 16), 0x0FFFFFFFu);
    EXPECT_EQ(r, 15u);
    // The dividend is unsigned: 0xFFFFFFF0 is 4294967280, not -16.
    i32 sr = 0;
    EXPECT_EQ(num_divmod(&sr, 0xFFFFFFF0u, 16), 0x0FFFFFFF);
    EXPECT_EQ(sr, 0);
    // The remainder takes the sign of the dividend, which is positive here: 4294967295 / -2 is
    // -2147483647 with 1 left over.
    EXPECT_EQ(num_divmod(&sr, 0xFFFFFFFFu, -2), -0x7FFFFFFF);
    EXPECT_EQ(sr, 1);
    EXPECT_EQ(num_divmod(&sr, 9u, 4), 2);
    EXPECT_EQ(sr, 1);
}

TEST(Num, RandomDividendsAgreeWithOrdinaryDivision)
{
    std::mt19937_64 rng(7);
    for (int i = 0; i < 100000; i++) {
        i32 d = (i32)rng();
        if (d == 0 || d == -1) continue;
        i64 q = (i64)(i32)rng();
        i64 rem = (i64)(rng() % (u64)(d < 0 ? -(i64)d : d));
        // The sign follows q rather than n, so the true quotient is q or one step nearer zero and
        // fits 32 bits either way: q = -3, d = -5, rem = -2 gives n = 13, and 13 / -5 is -2.
        if (q < 0) rem = -rem;
        if (q == 0 && (rng() & 1)) rem = -rem;
        i64 n = q * d + rem;
        i32 r;
        ASSERT_EQ(num_divmod64_32(&r, n, d), n / d);
        ASSERT_EQ(r, n % d);
    }
}

TEST(Num, NearestRoundsTiesToEven)
{
    struct Case {
        double v;
        i32 expect;
    } cases[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {-3.5, -4}, {0.49999999, 0}, {1.5000001, 2}, {-0.5, 0},
                 {2147483647.0, 2147483647}, {-2147483648.0, (i32)0x80000000}, {7.0, 7}};
    for (const Case& c : cases) {
        EXPECT_EQ(num_nearest_double(c.v), c.expect) << c.v;
        // 2147483647.0 becomes 2147483648 as a float, so only values a float holds exactly are
        // tried.
        if ((double)(float)c.v == c.v) {
            EXPECT_EQ(num_nearest_float((float)c.v), c.expect) << c.v;
        }
    }
    EXPECT_EQ(num_nearest_float(0.5f), 0);
    EXPECT_EQ(num_nearest_float(1.5f), 2);
    EXPECT_EQ(num_nearest_float(-1.5f), -2);
}
