/*
 * Checks the bounded string builders and one-shot format and copy calls, for wide and 8-bit text.
 * A builder is first bound to a caller's buffer by its init call; later appends continue at its
 * stored length. The tests compare the text, the length and, where a guarded buffer is used, the
 * characters just past the size passed in. Overlong text is expected to be cut, leaving room for
 * the terminator.
 */
#include <gtest/gtest.h>

#include "foundation/wsb.h"

#include <cstring>
#include <cwchar>

namespace {

// A buffer of n characters followed by guard characters that must survive.
template <class C, size_t N> struct Guarded {
    C data[N + 8];
    Guarded()
    {
        // The usable part is filled too, so a terminator found there was written by the call under
        // test.
        for (auto& c : data) c = (C)'#';
    }
    bool guard_intact() const
    {
        for (size_t i = N; i < N + 8; i++)
            if (data[i] != (C)'#') return false;
        return true;
    }
};

void appendf_through_va(WStrBuilder* sb, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    wsb_vappendf(sb, format, args);
    va_end(args);
}

} // namespace

TEST(WStrBuilder, AppendsAreCutAtCapacityAndStayTerminated)
{
    Guarded<wchar_t, 8> g;
    WStrBuilder sb;
    wsb_init(&sb, g.data, 8);
    // One of the 8 characters is kept for the terminator.
    EXPECT_EQ(sb.capacity, 7u);
    EXPECT_EQ(g.data[0], 0);
    EXPECT_EQ(g.data[7], 0);
    wsb_append(&sb, L"abcdefghij");
    EXPECT_STREQ(g.data, L"abcdefg");
    EXPECT_EQ(sb.length, 7u);
    // The buffer is full here, so each kind of append must leave text and length unchanged.
    wsb_append(&sb, L"xyz");
    wsb_append_n(&sb, L"xyz", 2);
    wsb_fill(&sb, L'-', 3);
    wsb_appendf(&sb, L"%d", 12345);
    EXPECT_STREQ(g.data, L"abcdefg");
    EXPECT_EQ(sb.length, 7u);
    EXPECT_TRUE(g.guard_intact());
}

TEST(WStrBuilder, PiecesJoinInOrder)
{
    wchar_t buf[64];
    WStrBuilder sb;
    wsb_init(&sb, buf, 64);
    wsb_append(&sb, L"ab");
    // Null text, a zero count and a null format each add nothing.
    wsb_append(&sb, nullptr);
    wsb_append_n(&sb, L"cdef", 2);
    wsb_append_n(&sb, nullptr, 3);
    wsb_append_n(&sb, L"zz", 0);
    wsb_fill(&sb, L'.', 3);
    wsb_appendf(&sb, nullptr);
    // The casts matter: variadic arguments are not converted to the 64 bits that %I64d and %I64X
    // read.
    wsb_appendf(&sb, L"[%s|%S|%I64d|%I64X]", L"w", "n", (i64)-5000000000LL, (u64)0xABCDEF0123ull);
    EXPECT_STREQ(buf, L"abcd...[w|n|-5000000000|ABCDEF0123]");
    EXPECT_EQ(sb.length, wcslen(buf));
}

TEST(WStrBuilder, PutReturnsTheLengthWithoutStoringIt)
{
    wchar_t buf[6];
    WStrBuilder sb;
    wsb_init(&sb, buf, 6);
    wsb_append(&sb, L"ab");
    // Two of 5 places are taken, so only "cde" fits; the stored length stays 2, and the next put
    // overwrites from there.
    EXPECT_EQ(wsb_put(&sb, L"cdefgh", 6), 5u);
    EXPECT_STREQ(buf, L"abcde");
    EXPECT_EQ(sb.length, 2u);
    // A count beyond a short text stops at its terminator.
    EXPECT_EQ(wsb_put(&sb, L"c", 4), 3u);
    EXPECT_STREQ(buf, L"abc");
}

TEST(WStrBuilder, FormattedAppendIsCutMidField)
{
    Guarded<wchar_t, 10> g;
    WStrBuilder sb;
    wsb_init(&sb, g.data, 10);
    wsb_append(&sb, L"n=");
    // After "n=", 7 of 9 places remain, so the cut falls inside the %s text.
    appendf_through_va(&sb, L"%s and %d", L"abcdefgh", 42);
    EXPECT_STREQ(g.data, L"n=abcdefg");
    EXPECT_EQ(sb.length, 9u);
    EXPECT_TRUE(g.guard_intact());
}

TEST(WStrBuilder, PointerPrintsSixteenUpperHexDigits)
{
    wchar_t buf[40];
    EXPECT_EQ(wsb_format(buf, 40, L"%p", (void*)0xabc123ull), 16u);
    EXPECT_STREQ(buf, L"0000000000ABC123");
}

TEST(WStrBuilder, FormatAndCopyBounds)
{
    // Size 1 holds the terminator alone.
    Guarded<wchar_t, 1> one;
    EXPECT_EQ(wsb_format(one.data, 1, L"%d", 7), 0u);
    EXPECT_EQ(one.data[0], 0);
    EXPECT_TRUE(one.guard_intact());

    Guarded<wchar_t, 5> g;
    EXPECT_EQ(wsb_format(g.data, 5, nullptr), 0u);
    EXPECT_EQ(g.data[0], 0);
    EXPECT_EQ(wsb_format(g.data, 5, L"%d-%d", 123, 456), 4u);
    EXPECT_STREQ(g.data, L"123-");
    EXPECT_EQ(wsb_copy(g.data, 5, L"abcdefg"), 4u);
    EXPECT_STREQ(g.data, L"abcd");
    EXPECT_EQ(wsb_copy(g.data, 5, nullptr), 0u);
    EXPECT_STREQ(g.data, L"");
    EXPECT_TRUE(g.guard_intact());
}

TEST(AStrBuilder, EightBitTwinsSwapTheStringConversions)
{
    Guarded<char, 12> g;
    AStrBuilder sb;
    asb_init(&sb, g.data, 12);
    asb_append(&sb, "ab");
    asb_append_n(&sb, "cdef", 1);
    // Here %s takes narrow text and %S wide, the reverse of the wide builder.
    asb_appendf(&sb, "%s%S%u", "x", L"y", 98765u);
    EXPECT_STREQ(g.data, "abcxy98765");
    EXPECT_EQ(sb.length, 10u);
    asb_append(&sb, "LONGER");
    EXPECT_STREQ(g.data, "abcxy98765L");
    EXPECT_EQ(sb.length, 11u);
    EXPECT_EQ(asb_put(&sb, "q", 1), 11u);
    EXPECT_TRUE(g.guard_intact());

    char buf[4];
    EXPECT_EQ(asb_format(buf, 4, "%I64d", (i64)123456), 3u);
    EXPECT_STREQ(buf, "123");
    EXPECT_EQ(asb_copy(buf, 4, "hello"), 3u);
    EXPECT_STREQ(buf, "hel");
}
