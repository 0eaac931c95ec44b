/*
 * Checks the two converters between UTF-8 and UTF-16 in both directions. Tables cover malformed
 * input, cut characters and tight output sizes; then every scalar value is compared with the
 * system's converter, and a long text is converted in small pieces. Each call returns one 64-bit
 * value from which utf_written and utf_consumed take their counts. The written count leaves out
 * the terminator, while the output size includes it, and the consumed count is where a caller
 * resumes.
 */
#include <gtest/gtest.h>

#include "foundation/utf.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

// The cast to u8 stops sign extension: a negative char such as C3 would otherwise format as
// FFFFFFC3 and be cut by the small buffer. Four chars hold two digits, the space and the
// terminator.
std::string hex_bytes(const char* p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02X ", (u8)p[i]);
        s += b;
    }
    return s;
}

std::string hex_units(const wchar_t* p, size_t n)
{
    std::string s;
    char b[8];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%04X ", (u16)p[i]);
        s += b;
    }
    return s;
}

} // namespace

TEST(Utf8FromUtf16, TableOfCases)
{
    struct Case {
        // The cast to wchar_t below relies on both types being 16 bits wide, as they are on
        // Windows.
        std::u16string in;
        i64 in_length;  // -1: terminated
        // In bytes, with the terminator. Size 4 holds one three-byte euro sign and the zero, so a
        // second euro sign stays unconsumed.
        i64 out_size;
        const char* expect;
        // Written counts bytes, consumed counts UTF-16 units: a surrogate pair gives 4 and 2.
        u32 written, consumed;
    } cases[] = {
        {u"A\u00E9\u20AC", -1, 16, "\x41\xC3\xA9\xE2\x82\xAC", 6, 3},
        {u"\xD83D\xDE00", -1, 16, "\xF0\x9F\x98\x80", 4, 2},
        {u"\xDC00", -1, 16, "\xEF\xBF\xBD", 3, 1},                   // lone low surrogate
        {u"\xD800x", -1, 16, "\xEF\xBF\xBDx", 4, 2},                 // high without a low
        {u"a\xD800", -1, 16, "a", 1, 1},                              // high at the end: left over
        {u"a\xD83D\xDE00", 2, 16, "a", 1, 1},                         // the pair is cut by the length
        {u"\x20AC\x20AC", -1, 4, "\xE2\x82\xAC", 3, 1},               // no partial character
        {u"\xD83D\xDE00", -1, 4, "", 0, 0},                           // four bytes need size 5
        {u"\xD83D\xDE00", -1, 5, "\xF0\x9F\x98\x80", 4, 2},
        {u"abc", 2, 16, "ab", 2, 2},
        {u"ab\0cd", 5, 16, "ab", 2, 2},                               // a zero ends the input
        {u"\x7F\x80\x7FF\x800\xFFFF", -1, 32, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF", 11, 5},
        {u"abc", -1, 1, "", 0, 0},
        {u"abc", -1, -5, "", 0, 0},
        {u"abc", -1, ((i64)1 << 31) + 1, "", 0, 0},
        {u"abc", 0, 16, "", 0, 0},
    };
    for (const Case& c : cases) {
        char out[40];
        // The fill makes a write past the output size visible in the loop below.
        memset(out, 0x55, sizeof out);
        u64 r = utf8_from_utf16(out, c.out_size, (const wchar_t*)c.in.c_str(), c.in_length);
        size_t expect_len = strlen(c.expect);
        SCOPED_TRACE(hex_units((const wchar_t*)c.in.c_str(), c.in.size()));
        EXPECT_EQ(utf_written(r), c.written);
        EXPECT_EQ(utf_consumed(r), c.consumed);
        // One byte more than the text takes in the terminator. The refused sizes, -5 and 2^31 + 1,
        // must therefore still leave a zero in the first byte.
        EXPECT_EQ(hex_bytes(out, expect_len + 1), hex_bytes(c.expect, expect_len + 1));
        if (c.out_size > 0 && c.out_size < 40) {
            for (i64 k = c.out_size; k < 40; k++) ASSERT_EQ((u8)out[k], 0x55) << "wrote beyond the output size";
        }
    }
    // Size 0 has no room even for the terminator, so here the byte must stay as it was.
    char untouched = 0x55;
    EXPECT_EQ(utf8_from_utf16(&untouched, 0, L"abc", -1), 0u);
    EXPECT_EQ((u8)untouched, 0x55);
}

TEST(Utf16FromUtf8, TableOfCases)
{
    struct Case {
        std::string in;
        // Only -1 asks for a search for the terminator; the row with -7 shows another negative
        // length treated as empty input.
        i64 in_length;  // -1: terminated
        // In UTF-16 units, with the terminator: size 3 takes "ab" from "abc" and leaves the c
        // unconsumed.
        i64 out_size;
        std::u16string expect;
        u32 consumed;
    } cases[] = {
        {"A\xC3\xA9\xE2\x82\xAC", -1, 16, u"A\u00E9\u20AC", 6},
        {"\xC0\x80", -1, 16, u"\xFFFD", 2},                        // overlong zero
        {"\xE0\x80\xAF", -1, 16, u"\xFFFD", 3},                    // overlong three-byte form
        {"\xF0\x80\x80\xAF", -1, 16, u"\xFFFD", 4},
        {"\xE2\x82\x41", -1, 16, u"\xFFFD\x41", 3},                // broken form, next byte kept
        {"\x80", -1, 16, u"\xFFFD", 1},                            // continuation in lead position
        {"\xBF\xBF", -1, 16, u"\xFFFD\xFFFD", 2},
        {"\xFE\x41", -1, 16, u"\xFFFD\x41", 2},
        {"\xFF", -1, 16, u"\xFFFD", 1},
        {"\xF8\x88\x80\x80\x80x", -1, 16, u"\xFFFDx", 6},          // five-byte form refused
        {"\xFC\x84\x80\x80\x80\x80", -1, 16, u"\xFFFD", 6},        // six-byte form refused
        {"\xF0\x9F\x98\x80", -1, 16, u"\xD83D\xDE00", 4},
        {"\xF0\x9F\x98\x80", -1, 2, u"", 0},                       // the pair needs two units
        {"\xF0\x9F\x98\x80", -1, 3, u"\xD83D\xDE00", 4},
        {"ab\xE2\x82", -1, 16, u"ab", 2},                          // cut form left unconsumed
        {"ab\xE2\x82\xAC", 4, 16, u"ab", 2},
        {"\xED\xA0\x80", -1, 16, u"\xD800", 3},                    // surrogate values pass through
        {"\xF4\x90\x80\x80", -1, 16, u"\xD800\xDC00", 4},          // beyond U+10FFFF: not checked
        {"abc", -1, 3, u"ab", 2},
        {"abc", 0, 16, u"", 0},
        {"abc", -7, 16, u"", 0},
        {"abc", -1, 1, u"", 0},
        {std::string("a\0b", 3), 3, 16, u"a", 1},
    };
    for (const Case& c : cases) {
        wchar_t out[24];
        for (auto& u : out) u = 0x5555;
        u64 r = utf16_from_utf8(out, c.out_size, c.in.data(), c.in_length);
        SCOPED_TRACE(hex_bytes(c.in.data(), c.in.size()));
        EXPECT_EQ(utf_written(r), c.expect.size());
        EXPECT_EQ(utf_consumed(r), c.consumed);
        EXPECT_EQ(hex_units(out, c.expect.size() + 1),
                  hex_units((const wchar_t*)c.expect.c_str(), c.expect.size() + 1));
        // Starts at the output size, not at the end of the text, so units between the terminator
        // and that size are not checked.
        for (i64 k = c.out_size > 0 ? c.out_size : 0; k < 24; k++) ASSERT_EQ(out[k], 0x5555);
    }
}

// Every scalar value, encoded by the system's converter as the reference,
// must come out byte for byte the same and convert back to the same units.
TEST(Utf, EveryValidCodePointMatchesTheSystemAndRoundTrips)
{
    std::vector<wchar_t> units;
    // Starts at 1 because a zero would end the input.
    for (u32 cp = 1; cp <= 0x10FFFF; cp++) {
        // Surrogates are not scalar values, and the system's converter would not keep them when
        // unpaired.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        if (cp < 0x10000) {
            units.push_back((wchar_t)cp);
        } else {
            // U+1F600 less 0x10000 is 0xF600; its upper part 0x3D gives D83D and its low ten bits
            // 0x200 give DE00.
            units.push_back((wchar_t)(0xD800 + ((cp - 0x10000) >> 10)));
            units.push_back((wchar_t)(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
    }
    const i64 n = (i64)units.size();
    // With an explicit input length the system adds no terminator, so ref_len counts text alone
    // and our own output needs one byte more.
    int ref_len = WideCharToMultiByte(CP_UTF8, 0, units.data(), (int)n, nullptr, 0, nullptr, nullptr);
    ASSERT_GT(ref_len, 0);
    std::vector<char> ref(ref_len);
    WideCharToMultiByte(CP_UTF8, 0, units.data(), (int)n, ref.data(), ref_len, nullptr, nullptr);

    std::vector<char> utf8(ref_len + 1);
    u64 r = utf8_from_utf16(utf8.data(), ref_len + 1, units.data(), n);
    ASSERT_EQ(utf_written(r), (u32)ref_len);
    ASSERT_EQ(utf_consumed(r), (u32)n);
    EXPECT_EQ(memcmp(utf8.data(), ref.data(), ref_len), 0);
    EXPECT_EQ(utf8[ref_len], 0);

    std::vector<wchar_t> back(n + 1);
    r = utf16_from_utf8(back.data(), n + 1, utf8.data(), ref_len);
    ASSERT_EQ(utf_written(r), (u32)n);
    ASSERT_EQ(utf_consumed(r), (u32)ref_len);
    EXPECT_EQ(memcmp(back.data(), units.data(), n * sizeof(wchar_t)), 0);
    EXPECT_EQ(back[n], 0);
}

// Converting a long text piece by piece through a small buffer, resuming at the
// consumed count, gives the same result as one call: nothing is lost or doubled
// at the cuts.
TEST(Utf, PiecewiseConversionResumesAtTheConsumedCount)
{
    std::u16string text;
    // One round is six units and eleven bytes (1 + 2 + 3 + 4 + 1), so the small sizes cut it at
    // changing places.
    for (int i = 0; i < 200; i++) text += u"a\u00E9\u20AC\xD83D\xDE00z";
    const wchar_t* in = (const wchar_t*)text.c_str();
    const i64 n = (i64)text.size();
    // Five bytes hold any character and its terminator.
    for (i64 size : {5, 6, 7, 13}) {
        std::string joined;
        i64 pos = 0;
        while (pos < n) {
            char piece[16];
            u64 r = utf8_from_utf16(piece, size, in + pos, n - pos);
            // A call that consumes nothing would repeat forever, so the test stops here.
            ASSERT_GT(utf_consumed(r), 0u) << "stalled at " << pos << " size " << size;
            joined.append(piece, utf_written(r));
            pos += utf_consumed(r);
        }
        std::vector<wchar_t> back(n + 1);
        u64 r = utf16_from_utf8(back.data(), n + 1, joined.data(), (i64)joined.size());
        ASSERT_EQ(utf_written(r), (u32)n) << size;
        EXPECT_EQ(memcmp(back.data(), in, n * 2), 0) << size;

        std::u16string again;
        pos = 0;
        while (pos < (i64)joined.size()) {
            wchar_t piece[16];
            // The same sizes now count units. Size 5 leaves four: three single units fit, then the
            // pair has only one left and waits for the next piece.
            u64 r2 = utf16_from_utf8(piece, size, joined.data() + pos, (i64)joined.size() - pos);
            ASSERT_GT(utf_consumed(r2), 0u);
            again.append((const char16_t*)piece, utf_written(r2));
            pos += utf_consumed(r2);
        }
        EXPECT_EQ(again, text) << size;
    }
}
