/*
 * Exercises property sets, named values of several kinds, in memory, as text lines and as fields
 * of a C struct, together with the scanners that split text into tokens. Most tests fill or parse
 * a set, read it back with the typed getters or write it out again, and free it through its
 * address. Refusals are checked by return code, by outputs left unchanged and, where a report
 * matters, by what was added to the error log. A ReportCapture must therefore exist before the
 * call whose report it is to show.
 */
#include <gtest/gtest.h>

#include "foundation/err.h"
#include "foundation/lex.h"
#include "foundation/propset.h"
#include "foundation/schema.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <io.h>
#include <windows.h>
#include <random>
#include <string>
#include <vector>

namespace {

// The reports made while one of these lives, read back from the error log.
struct ReportCapture {
    // Empty when no log existed at construction; text() then asks for the path again.
    std::wstring path;
    // Size of the log at construction. Reading from here leaves out what earlier tests reported.
    u64 start = 0;
    // An empty path or a missing file counts as size 0, so a log created later is read from its
    // beginning.
    static u64 size_of(const std::wstring& p)
    {
        WIN32_FILE_ATTRIBUTE_DATA d;
        if (p.empty() || !GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &d)) return 0;
        // The size comes in two 32-bit halves; the high one is widened before the shift so its
        // bits are not lost.
        return (u64)d.nFileSizeHigh << 32 | d.nFileSizeLow;
    }
    ReportCapture()
    {
        path = err_log_path();
        start = size_of(path);
    }
    // Flushes the log under its lock, then reads from the remembered size to the end. If the file
    // cannot be opened the result is empty, so a search for an expected report fails instead of
    // crashing.
    std::string text()
    {
        err_lock();
        err_log_flush();
        err_unlock();
        if (path.empty()) path = err_log_path(); // the log was made meanwhile
        std::string s;
        // Sharing for write lets the open succeed while the log itself is still held open for
        // writing.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return s;
        LARGE_INTEGER at;
        at.QuadPart = (LONGLONG)start;
        SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
        char buf[4096];
        DWORD got = 0;
        while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) s.append(buf, got);
        CloseHandle(h);
        return s;
    }
};

// Writes a set into a 64 KB buffer and returns the text up to its terminating zero. A write error
// marks the test as failed but still returns whatever is in the buffer.
std::string write_set(PropertySet* set, bool end_line = true)
{
    std::vector<char> buf(1 << 16);
    u32 pos = 0;
    EXPECT_EQ(propset_write_text(buf.data(), (u32)buf.size(), end_line, &pos, set), 0u);
    return std::string(buf.data());
}

// Parses from position 0, counting lines from 1. The caller owns the returned set and must free
// it; a failed read leaves the null it started with.
PropertySet* read_set(const std::string& text, ErrorCode* r = nullptr, u32* pos_out = nullptr)
{
    PropertySet* set = nullptr;
    u32 pos = 0, line = 1;
    ErrorCode e = propset_read_text(&set, text.c_str(), 0, L"t.txt", &pos, &line);
    if (r) *r = e;
    if (pos_out) *pos_out = pos;
    return set;
}

// F and D carry the value's bit pattern as a decimal integer: 1065353216 is 0x3F800000, the float
// 1.0, and 4607182418800017408 is 0x3FF0000000000000, the double 1.0. R carries hex digits, and
// the line with a single dot ends the set.
const char k_six[] = "a=I:-5\nb=F:1065353216\nc=D:4607182418800017408\nd=S: x\ne=U:abc\nf=R:00FF\n.\n";

} // namespace

TEST(PropsetText, SixKindsReadAndWriteBackTheSameLines)
{
    ErrorCode r;
    u32 pos;
    PropertySet* set = read_set(k_six, &r, &pos);
    ASSERT_EQ(r, 0u);
    ASSERT_NE(set, nullptr);
    // The read stops right behind the end line; the minus one takes off the array's own zero.
    EXPECT_EQ(pos, sizeof k_six - 1);
    i64 i = 0;
    float f = 0;
    double d = 0;
    char a[8] = {};
    wchar_t w[8] = {};
    u8 raw[2] = {};
    EXPECT_EQ(propset_get_int64(set, "a", &i), 0u);
    EXPECT_EQ(i, -5);
    EXPECT_EQ(propset_get_float(set, "b", &f), 0u);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(propset_get(set, "c", 'D', &d, 8, nullptr), 0u);
    EXPECT_EQ(d, 1.0);
    u32 len = 0;
    EXPECT_EQ(propset_get(set, "d", 'A', a, sizeof a, &len), 0u);
    // The blank after the colon belongs to an S value, unlike the blanks around the other parts of
    // a line.
    EXPECT_STREQ(a, " x");
    // The length includes the terminator: two characters and a zero.
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(propset_get_wstr(set, "e", w, 8), 0u);
    EXPECT_STREQ(w, L"abc");
    EXPECT_EQ(propset_get_bytes(set, "f", raw, 2), 0u);
    EXPECT_EQ(raw[0], 0x00);
    EXPECT_EQ(raw[1], 0xFF);
    EXPECT_EQ(write_set(set), k_six);
    // Without the end line the position lands one past the zero.
    char buf[256];
    u32 p = 0;
    EXPECT_EQ(propset_write_text(buf, sizeof buf, false, &p, set), 0u);
    // sizeof counts the zero and the two characters of the end line, so minus 3 is the length of
    // the six lines; plus 1 steps over the zero that was written.
    EXPECT_EQ(p, sizeof k_six - 3 + 1);
    propset_free(&set);
    EXPECT_EQ(set, nullptr);
}

TEST(PropsetText, EveryKindRoundTripsByteIdentically)
{
    PropertySet* set = propset_create();
    ASSERT_NE(set, nullptr);
    // The lowest 64-bit integer, whose magnitude has no positive counterpart in the same type.
    i64 big = INT64_MIN;
    double nan_bits_d;
    // A NaN with payload bits set, made through memcpy. It shows whether the text keeps the exact
    // bits, which a conversion by value could lose.
    u64 nb = 0x7FF8000000000123ull;
    memcpy(&nan_bits_d, &nb, 8);
    float fneg = -0.0f;
    ASSERT_EQ(propset_set(set, "imin", 'I', &big, 8), 0u);
    ASSERT_EQ(propset_set_int(set, "ineg", -1), 0u);
    ASSERT_EQ(propset_set(set, "fneg", 'F', &fneg, 4), 0u);
    ASSERT_EQ(propset_set(set, "dnan", 'D', &nan_bits_d, 8), 0u);
    ASSERT_EQ(propset_set_str(set, "plain", "  leading blanks and trailing  "), 0u);
    // A line break ends a property's line, so a string containing breaks must be written in a form
    // that hides them.
    ASSERT_EQ(propset_set_str(set, "multi", "two\r\nlines\n"), 0u);
    ASSERT_EQ(propset_set_str(set, "empty", ""), 0u);
    ASSERT_EQ(propset_set_wstr(set, "wide", L"\u00E9\u20AC\U0001F600 z"), 0u);
    // Half of a surrogate pair is not valid UTF-16 and has no proper UTF-8 form, yet it must come
    // back unchanged.
    const wchar_t lone[] = {L'a', (wchar_t)0xD800, L'b', 0};
    ASSERT_EQ(propset_set_wstr(set, "lone", lone), 0u);
    ASSERT_EQ(propset_set_wstr(set, "wbreak", L"a\nb"), 0u);
    std::vector<u8> raw(1024);
    // 37 is odd, so the sequence runs through all 256 byte values before it repeats, four times in
    // 1024 bytes.
    for (size_t k = 0; k < raw.size(); k++) raw[k] = (u8)(k * 37 + 11);
    ASSERT_EQ(propset_set(set, "raw", 'R', raw.data(), (u32)raw.size()), 0u);
    ASSERT_EQ(propset_set(set, "raw0", 'R', nullptr, 0), 0u);
    std::string text = write_set(set);
    ErrorCode r;
    PropertySet* back = read_set(text, &r);
    ASSERT_EQ(r, 0u) << text;
    // Comparing the two texts covers the NaN as well, which would compare unequal to itself as a
    // number.
    EXPECT_EQ(write_set(back), text);
    char s[64];
    EXPECT_EQ(propset_get(back, "multi", 'A', s, sizeof s, nullptr), 0u);
    EXPECT_STREQ(s, "two\r\nlines\n");
    wchar_t w[16];
    EXPECT_EQ(propset_get_wstr(back, "lone", w, 16), 0u);
    EXPECT_EQ(std::wstring(w), std::wstring(lone));
    EXPECT_EQ(propset_get_wstr(back, "wide", w, 16), 0u);
    EXPECT_STREQ(w, L"\u00E9\u20AC\U0001F600 z");
    std::vector<u8> rb(1024);
    EXPECT_EQ(propset_get_bytes(back, "raw", rb.data(), 1024), 0u);
    EXPECT_EQ(rb, raw);
    // Replacing a value keeps its place in the order.
    ASSERT_EQ(propset_set_int(back, "imin", 3), 0u);
    // rfind with position 0 tests for a prefix: imin has its new value and still stands before
    // ineg.
    EXPECT_EQ(write_set(back).rfind("imin=I:3\nineg=I:-1\n", 0), 0u);
    propset_free(&set);
    propset_free(&back);
}

TEST(PropsetText, BlanksAroundTokensAndHexKinds)
{
    ErrorCode r;
    // A and W take hex digits: 6869 is the bytes of hi, and 61006200 is a and b as little-endian
    // UTF-16. Neither holds a terminator, so the zero that the string comparisons need has to come
    // from the reading side.
    PropertySet* set = read_set("a = I : 7\ng=A:6869\nh=W:61006200\n", &r);
    ASSERT_EQ(r, 0u);
    i32 i = 0;
    EXPECT_EQ(propset_get_int32(set, "a", &i), 0u);
    EXPECT_EQ(i, 7);
    char s[8];
    EXPECT_EQ(propset_get(set, "g", 'A', s, sizeof s, nullptr), 0u);
    EXPECT_STREQ(s, "hi");
    wchar_t w[8];
    EXPECT_EQ(propset_get_wstr(set, "h", w, 8), 0u);
    EXPECT_STREQ(w, L"ab");
    propset_free(&set);
}

TEST(PropsetText, EmptyTextsAndSetsInSequence)
{
    PropertySet* set = nullptr;
    u32 pos = 0, line = 0;
    EXPECT_EQ(propset_read_text(&set, "", 0, nullptr, &pos, &line), 0u);
    // An empty text succeeds with an empty set, and the position moves past its zero, ready for a
    // text stored behind it.
    EXPECT_EQ(pos, 1u);
    EXPECT_EQ(set->first, nullptr);
    propset_free(&set);
    pos = 0;
    EXPECT_EQ(propset_read_text(&set, ".\n", 0, nullptr, &pos, &line), 0u);
    EXPECT_EQ(pos, 2u);
    // The line counter was not reset, so 1 is the total of both reads.
    EXPECT_EQ(line, 1u);
    propset_free(&set);

    // Two sets written back to back without end lines are read by two calls.
    PropertySet* one = propset_create();
    PropertySet* two = propset_create();
    propset_set_int(one, "x", 1);
    propset_set_int(two, "y", 2);
    propset_set_str(two, "z", "zz");
    char buf[128];
    u32 wp = 0;
    // Without an end line the position lands behind the zero, so the next write starts there and
    // the zero stays between the sets as their separator.
    ASSERT_EQ(propset_write_text(buf, sizeof buf, false, &wp, one), 0u);
    ASSERT_EQ(propset_write_text(buf, sizeof buf, false, &wp, two), 0u);
    pos = 0;
    line = 1;
    PropertySet* a = nullptr;
    PropertySet* b = nullptr;
    ASSERT_EQ(propset_read_text(&a, buf, 0, nullptr, &pos, &line), 0u);
    // The first set is the six characters of x=I:1 and its line break, plus the zero.
    EXPECT_EQ(pos, 7u);
    ASSERT_EQ(propset_read_text(&b, buf, 0, nullptr, &pos, &line), 0u);
    EXPECT_EQ(pos, wp);
    // Counting goes on across the calls: it starts at 1, adds one line for the first set and two
    // for the second.
    EXPECT_EQ(line, 4u);
    i32 v = 0;
    EXPECT_EQ(propset_get_int32(b, "y", &v), 0u);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(propset_get_int32(b, "x", &v), PROPSET_NOT_FOUND);
    for (PropertySet** s : {&one, &two, &a, &b}) propset_free(s);
}

TEST(PropsetText, MalformedLinesAreSyntaxErrorsAndLeaveTheSetAlone)
{
    // Each of these three strings makes one part of a line too long: the number, the string value
    // or the name. The name has 96 characters, one more than the 95 a set accepts.
    std::string overlong_word = "o=I:" + std::string(5000, '1') + "\n";
    std::string overlong_str = "o=S:" + std::string(4096, 'x') + "\n";
    std::string overlong_name = std::string(96, 'n') + "=I:1\n";
    const std::string cases[] = {
        "a=I:7 \n",            // trailing blank
        "=I:7\n",              // no name
        "a I:7\n",             // no equal sign
        "a=I7\n",              // no type delimiter
        "a=I:\n",              // no value
        "a=Q:7\n",             // unknown kind
        "a=R:0G\n",            // non-hex digit
        "a=R:ABC\n",           // odd length
        "a=W:610062\n",        // odd byte count for UTF-16
        "a=A:6z69\n",
        overlong_word,
        overlong_str,
        overlong_name,
        "a=I:1\n.x\n",         // junk after the end line
        "a=I:1\n. \n",
    };
    for (const std::string& bad : cases) {
        // A good line first, so the failing line is line 2 and the set has
        // something to lose.
        std::string text = "ok=I:1\n" + bad;
        // A marker that points to no set. It shows whether a failed read writes to the caller's
        // variable, and it must not be freed.
        PropertySet* keep = (PropertySet*)0x1234;
        PropertySet* set = keep;
        u32 pos = 0, line = 1;
        // Made anew for each case, so a report from the case before cannot satisfy the search
        // below.
        ReportCapture cap;
        ErrorCode r = propset_read_text(&set, text.c_str(), 0, L"bad.txt", &pos, &line);
        std::string rep = cap.text();
        EXPECT_EQ(r, ERR_SETTINGS_SYNTAX) << bad;
        EXPECT_EQ(set, keep) << bad;
        u32 first_bad = (u32)text.find('\n') + 1;
        if (bad.rfind("a=I:1\n.", 0) == 0) first_bad += 6;
        EXPECT_EQ(pos, first_bad) << bad;
        u32 want_line = bad.rfind("a=I:1\n.", 0) == 0 ? 3 : 2;
        EXPECT_EQ(line, want_line) << bad;
        char expect[32];
        snprintf(expect, sizeof expect, "bad.txt(%u) : Syntax error.", want_line);
        EXPECT_NE(rep.find(expect), std::string::npos) << bad << " report: " << rep;
    }
}

// A number read from the text keeps its leading digits and caps at the
// kind's limit, so one hand-edited value cannot cost the whole file.
TEST(PropsetText, NumbersStopAtTheFirstNonDigitAndCapAtTheLimit)
{
    const struct {
        const char* text;
        char kind;
        u64 bits;
    } cases[] = {
        {"-5", 'I', (u64)-5},
        {"+42", 'I', 42},
        {"12x", 'I', 12},
        {"1.5", 'I', 1},
        {"-7e3", 'I', (u64)-7},
        {"-", 'I', 0},
        {"x9", 'I', 0},
        {"--5", 'I', 0},
        {"9223372036854775807", 'I', 0x7FFFFFFFFFFFFFFFull},
        {"9223372036854775808", 'I', 0x7FFFFFFFFFFFFFFFull},
        {"-9223372036854775808", 'I', 0x8000000000000000ull},
        {"-9223372036854775809", 'I', 0x8000000000000000ull},
        {"-99999999999999999999999999", 'I', 0x8000000000000000ull},
        {"1065353216", 'F', 0x3F800000},
        {"4294967295", 'F', 0xFFFFFFFF},
        {"4294967296", 'F', 0xFFFFFFFF},
        {"99999999999", 'F', 0xFFFFFFFF},
        {"-1", 'F', 0},
        {"1065353216.75", 'F', 0x3F800000},
        {"4607182418800017408", 'D', 0x3FF0000000000000ull},
        {"18446744073709551615", 'D', ~0ull},
        {"18446744073709551616", 'D', ~0ull},
        {"184467440737095516150", 'D', ~0ull},
        {"4607182418800017408abc", 'D', 0x3FF0000000000000ull},
        {"+1", 'D', 0},
    };
    for (const auto& c : cases) {
        // The row is followed by a good line and the end line, for example v=I:12x and then
        // next=I:3.
        std::string text = std::string("v=") + c.kind + ":" + c.text + "\nnext=I:3\n.\n";
        ErrorCode r = 1;
        PropertySet* set = read_set(text, &r);
        ASSERT_EQ(r, 0u) << text;
        ASSERT_NE(set, nullptr) << text;
        u64 bits = 0;
        if (c.kind == 'I') {
            i64 i = 0;
            EXPECT_EQ(propset_get_int64(set, "v", &i), 0u) << text;
            bits = (u64)i;
        } else if (c.kind == 'F') {
            float f = 0;
            EXPECT_EQ(propset_get_float(set, "v", &f), 0u) << text;
            u32 b32;
            // The bits are compared, not the float: 0xFFFFFFFF is a NaN and would not equal
            // itself.
            memcpy(&b32, &f, 4);
            bits = b32;
        } else {
            double d = 0;
            EXPECT_EQ(propset_get(set, "v", 'D', &d, 8, nullptr), 0u) << text;
            memcpy(&bits, &d, 8);
        }
        EXPECT_EQ(bits, c.bits) << text;
        i64 next = 0; // the line after a capped value is read as usual
        EXPECT_EQ(propset_get_int64(set, "next", &next), 0u) << text;
        EXPECT_EQ(next, 3) << text;
        propset_free(&set);
    }
}

TEST(PropsetText, ReadLineRefusesWithoutTouchingTheSet)
{
    PropertySet* set = propset_create();
    propset_set_int(set, "a", 5);
    u32 pos = 0;
    ReportCapture cap;
    // The trailing blank spoils the line. The position stays at its start and the 5 stored earlier
    // must survive.
    EXPECT_EQ(propset_read_line(set, "a=I:6 \n", &pos), ERR_SETTINGS_SYNTAX);
    EXPECT_EQ(pos, 0u);
    i32 v = 0;
    EXPECT_EQ(propset_get_int32(set, "a", &v), 0u);
    EXPECT_EQ(v, 5);
    // The end line and the end of the text share one code, which a caller can tell apart from a
    // syntax error.
    EXPECT_EQ(propset_read_line(set, ".", &pos), PROPSET_NO_MORE);
    EXPECT_EQ(propset_read_line(set, "", &pos), PROPSET_NO_MORE);
    propset_free(&set);
}

TEST(PropsetText, OverLimitValuesAreLeftOutAndReported)
{
    PropertySet* set = propset_create();
    // The names count the terminator: 1023 characters and a zero make 1024 bytes, the longest
    // string that is written. The second is one byte over.
    std::string s1024(1023, 's'), s1025(1024, 't');
    propset_set_str(set, "fits", s1024.c_str());
    propset_set_str(set, "long", s1025.c_str());
    std::vector<u8> raw(1025, 1);
    propset_set(set, "rlong", 'R', raw.data(), 1025);
    std::wstring w(1025, L'w');
    propset_set_wstr(set, "wlong", w.c_str());
    // Created after the values are set, so the reports it finds come from writing the set.
    ReportCapture cap;
    std::string text = write_set(set);
    std::string rep = cap.text();
    EXPECT_NE(text.find("fits=S:" + s1024 + "\n"), std::string::npos);
    // This search would also match inside rlong= and wlong=, so it covers the three oversized
    // values by itself.
    EXPECT_EQ(text.find("long="), std::string::npos);
    EXPECT_EQ(text.find("rlong="), std::string::npos);
    EXPECT_EQ(text.find("wlong="), std::string::npos);
    for (const char* name : {"Property long ", "Property rlong ", "Property wlong "})
        EXPECT_NE(rep.find(name), std::string::npos) << rep;
    propset_free(&set);
}

TEST(PropsetText, ACutTextIsReportedNotPassedAsWhole)
{
    PropertySet* set = propset_create();
    propset_set_int(set, "first", 1);
    propset_set_int(set, "second", 2);
    // The first line takes 10 characters and the second 11. Together with the zero that is 22
    // bytes, so only the first fits, and the cut falls between lines, not inside one.
    char buf[20];
    u32 pos = 0;
    ReportCapture cap;
    EXPECT_EQ(propset_write_text(buf, sizeof buf, true, &pos, set), PROPSET_TEXT_CUT);
    EXPECT_STREQ(buf, "first=I:1\n");
    propset_free(&set);
}

TEST(Propset, NamesDataPlacementAndLimits)
{
    PropertySet* set = propset_create();
    // 95 characters is the longest name accepted; with its zero it takes 96 bytes.
    std::string n95(95, 'n'), n96(96, 'n');
    ReportCapture cap;
    EXPECT_EQ(propset_set_int(set, n95.c_str(), 1), 0u);
    EXPECT_EQ(propset_set_int(set, n96.c_str(), 1), ERR_SETTINGS_SYNTAX);
    EXPECT_EQ(propset_set_int(set, "", 1), ERR_SETTINGS_SYNTAX);
    std::vector<u8> big(65536, 7);
    // 65535 bytes is the largest value a set accepts; one byte more is refused.
    EXPECT_EQ(propset_set(set, "r", 'R', big.data(), 65535), 0u);
    EXPECT_EQ(propset_set(set, "r", 'R', big.data(), 65536), ERR_SETTINGS_SYNTAX);
    std::vector<u8> out(65535);
    EXPECT_EQ(propset_get_bytes(set, "r", out.data(), 65535), ERR_SETTINGS_SYNTAX); // kept with length 0
    // With a 10-byte name, 85 bytes stay inline and 86 get a block of their own.
    EXPECT_EQ(propset_set(set, "tenletters", 'R', big.data(), 85), 0u);
    PropertyEntry* e = propset_find(set, "tenletters", 0, nullptr);
    // Walks the entries in the order they were added and picks the one with this exact name.
    for (PropertyEntry* x = set->first; x; x = x->next_in_order)
        if (strcmp(x->name, "tenletters") == 0) e = x;
    ASSERT_NE(e, nullptr);
    // The value follows the name and its zero: 10 + 1 = 11. Name and inline value share 96 bytes,
    // and 11 + 85 fills them exactly.
    EXPECT_EQ(e->inline_offset, 11);
    EXPECT_EQ(e->value.p, (void*)(e->name + 11));
    // Needs 11 + 86 = 97 bytes, so the value moves out. The entry itself stays where it is, which
    // is why e can still be used below.
    EXPECT_EQ(propset_set(set, "tenletters", 'R', big.data(), 86), 0u);
    EXPECT_EQ(e->inline_offset, 0);
    // The pointer must lie outside the entry, before its start or at or past its end.
    EXPECT_TRUE((char*)e->value.p < (char*)e || (char*)e->value.p >= (char*)(e + 1));
    EXPECT_EQ(e->length, 86);
    EXPECT_EQ(propset_set(nullptr, "x", 'I', big.data(), 8), 87u);
    EXPECT_EQ(propset_get(nullptr, "x", 'I', out.data(), 8, nullptr), 87u);
    // UTF-16 values are read in place, so inline ones start on an even offset
    // whatever the name's length; one that no longer fits goes to a block.
    struct WideCase {
        const char* name;
        size_t units; // terminator included
        u8 offset;    // 0: a block of its own
    } wide[] = {{"w", 3, 2}, {"ww", 3, 4}, {"www", 3, 4}, {"tenletters", 42, 12}, {"elevenchars", 42, 12},
                {"tenletters", 43, 0}};
    // The offset is the name's length plus its zero, rounded up to even: w gives 2, ww gives 3 and
    // so 4. For tenletters 11 becomes 12, and 42 units are 84 bytes, which fill the 96 exactly; 43
    // units would need 98.
    for (const WideCase& c : wide) {
        std::wstring text(c.units - 1, L'\u00E9');
        // Some names repeat in the table or hold raw bytes from above, so this also replaces a
        // value by one of another kind or size.
        ASSERT_EQ(propset_set(set, c.name, 'W', text.c_str(), (u32)(2 * c.units)), 0u) << c.name;
        PropertyEntry* w = nullptr;
        for (PropertyEntry* x = set->first; x; x = x->next_in_order)
            if (strcmp(x->name, c.name) == 0) w = x;
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->inline_offset, c.offset) << c.name << " " << c.units;
        EXPECT_EQ((uintptr_t)w->value.p % 2, 0u) << c.name;
        std::vector<wchar_t> back(c.units);
        EXPECT_EQ(propset_get_wstr(set, c.name, back.data(), (u32)c.units), 0u) << c.name;
        EXPECT_EQ(text, std::wstring(back.data())) << c.name;
    }
    propset_free(&set);
}

TEST(Propset, ReadsConvertBetweenNumberKindsAndRefuseTheRest)
{
    PropertySet* set = propset_create();
    // Conversion to an integer cuts toward zero, so these give 2 and -2, not 3 and -3.
    float f = 2.9f, fn = -2.9f, finf;
    double dn;
    u32 inf_bits = 0x7F800000u;
    memcpy(&finf, &inf_bits, 4);
    u64 nan_bits = 0x7FF8000000000000ull;
    memcpy(&dn, &nan_bits, 8);
    // Above the largest signed 64-bit integer, about 9.22e18, so it has no integer form.
    double dbig = 1e19;
    propset_set(set, "f", 'F', &f, 4);
    propset_set(set, "fn", 'F', &fn, 4);
    propset_set(set, "finf", 'F', &finf, 4);
    propset_set(set, "dnan", 'D', &dn, 8);
    propset_set(set, "dbig", 'D', &dbig, 8);
    propset_set_str(set, "s", "0123456789");
    propset_set_int(set, "i", -7);
    i64 v = 0;
    ReportCapture cap;
    EXPECT_EQ(propset_get_int64(set, "f", &v), 0u);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(propset_get_int64(set, "fn", &v), 0u);
    EXPECT_EQ(v, -2);
    // Infinity, NaN and a number out of range must be refused without overwriting this 99.
    v = 99;
    for (const char* bad : {"finf", "dnan", "dbig"}) {
        EXPECT_EQ(propset_get_int64(set, bad, &v), ERR_SETTINGS_SYNTAX) << bad;
        EXPECT_EQ(v, 99);
    }
    EXPECT_EQ(propset_get_int64(set, "s", &v), ERR_SETTINGS_SYNTAX);
    EXPECT_EQ(propset_get_int64(set, "missing", &v), PROPSET_NOT_FOUND);
    double d = 0;
    EXPECT_EQ(propset_get(set, "i", 'D', &d, 8, nullptr), 0u);
    EXPECT_EQ(d, -7.0);
    float g = 0;
    EXPECT_EQ(propset_get_float(set, "i", &g), 0u);
    EXPECT_EQ(g, -7.0f);
    char s[16];
    // The fill shows that a refused read leaves the caller's buffer alone.
    memset(s, '#', sizeof s);
    u32 len = 0;
    // Ten characters need 11 bytes with the zero, so a buffer of 10 is refused, yet the length
    // still reports the 11 that would be enough.
    EXPECT_EQ(propset_get(set, "s", 'A', s, 10, &len), ERR_SETTINGS_SYNTAX);
    EXPECT_EQ(len, 11u);
    EXPECT_EQ(s[0], '#');
    // Conversion works between number kinds only; an integer is not turned into a string.
    EXPECT_EQ(propset_get(set, "i", 'A', s, 16, &len), ERR_SETTINGS_SYNTAX);
    EXPECT_NE(cap.text().find("Data type is not same."), std::string::npos);
    propset_free(&set);
}

namespace {

// A record with one field for each kind in k_schema, besides a pointer the schemas leave out.
struct Settings {
    u8 flag;
    u8 byte;
    u16 half;
    i32 word;
    i64 wide;
    float f;
    double d;
    u8 raw[6];
    char name[10];
    wchar_t label[8];
    const char* ptr;
};

// Maps fields to property names by kind, size and offset. The size is in bytes for raw and name
// but in wide characters for label, and 0 where the kind fixes it. The row with kind 0 ends the
// table.
const SchemaEntry k_schema[] = {
    {SCHEMA_FLAG, 0, offsetof(Settings, flag), "flag"},
    {SCHEMA_U8, 0, offsetof(Settings, byte), "byte"},
    {SCHEMA_U16, 0, offsetof(Settings, half), "half"},
    {SCHEMA_I32, 0, offsetof(Settings, word), "word"},
    {SCHEMA_I64, 0, offsetof(Settings, wide), "wide"},
    {SCHEMA_FLOAT, 0, offsetof(Settings, f), "f"},
    {SCHEMA_DOUBLE, 0, offsetof(Settings, d), "d"},
    {SCHEMA_BYTES, 6, offsetof(Settings, raw), "raw"},
    {SCHEMA_STR, 10, offsetof(Settings, name), "name"},
    {SCHEMA_WSTR, 8, offsetof(Settings, label), "label"},
    {0, 0, 0, nullptr},
};

Settings sample()
{
    Settings s;
    // Clears the padding, the unused tails of the arrays and the pointer, so that two samples are
    // alike byte for byte.
    memset(&s, 0, sizeof s);
    s.flag = 1;
    s.byte = 200;
    // With word below, this tells the signs apart: the same kind of bit pattern, all ones, must be
    // written as 65535 for the unsigned field and as -1 for the signed one.
    s.half = 65535;
    s.word = (i32)0xFFFFFFFFu;
    s.wide = -1234567890123ll;
    s.f = 0.1f;
    s.d = -2.5e-300;
    // Starts with a zero byte, so code that treated the field as a string would lose the rest.
    memcpy(s.raw, "\x00\x01\xFE\xFF\x7F\x80", 6);
    strcpy(s.name, "settings");
    wcscpy(s.label, L"\u00E9t\u00E9");
    return s;
}

} // namespace

TEST(Schema, RecordRoundTripsThroughSetAndText)
{
    Settings s = sample();
    PropertySet* set = nullptr;
    ASSERT_EQ(propset_from_struct(&set, k_schema, &s), 0u);
    std::string text = write_set(set);
    EXPECT_NE(text.find("word=I:-1\n"), std::string::npos);
    EXPECT_NE(text.find("half=I:65535\n"), std::string::npos);
    PropertySet* back = read_set(text);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(write_set(back), text);
    Settings r;
    // Filled with a pattern so that a field the call skipped cannot pass for a restored one.
    memset(&r, 0xAB, sizeof r);
    propset_to_struct(back, k_schema, &r);
    EXPECT_EQ(r.flag, s.flag);
    EXPECT_EQ(r.byte, s.byte);
    EXPECT_EQ(r.half, s.half);
    EXPECT_EQ((u32)r.word, 0xFFFFFFFFu);
    EXPECT_EQ(r.wide, s.wide);
    // Floating values are compared by their bytes, since the text is meant to keep the exact bits.
    EXPECT_EQ(memcmp(&r.f, &s.f, 4), 0);
    EXPECT_EQ(memcmp(&r.d, &s.d, 8), 0);
    EXPECT_EQ(memcmp(r.raw, s.raw, 6), 0);
    EXPECT_STREQ(r.name, s.name);
    EXPECT_STREQ(r.label, s.label);
    propset_free(&set);
    propset_free(&back);
}

TEST(Schema, MissingOrUnfitValuesKeepFieldsAndBadKindsFreeTheSet)
{
    Settings s = sample();
    PropertySet* set = propset_create();
    propset_set_str(set, "name", "0123456789"); // 11 bytes with its zero: does not fit 10
    propset_set(set, "raw", 'R', "abc", 3);      // wrong length
    float f = -2.9f;
    propset_set(set, "wide", 'F', &f, 4);         // float read as a 64-bit integer: truncated
    ReportCapture cap;
    // Starts from a filled sample, so a value that is missing or does not fit shows as a field
    // still equal to ref.
    propset_to_struct(set, k_schema, &s);
    Settings ref = sample();
    EXPECT_STREQ(s.name, ref.name);
    EXPECT_EQ(memcmp(s.raw, ref.raw, 6), 0);
    EXPECT_EQ(s.wide, -2);
    EXPECT_EQ(s.word, ref.word);
    // A null set or a null schema is accepted; these two calls only have to return.
    propset_to_struct(nullptr, k_schema, &s);
    propset_to_struct(set, nullptr, &s);

    // The first row is valid and the second has a kind that a set refuses, so the failure comes
    // after the conversion has begun. The set passed in still holds the values from above, and the
    // variable must end as null.
    const SchemaEntry bad[] = {{SCHEMA_I32, 0, 0, "x"}, {SCHEMA_STR_PTR, 0, 0, "p"}, {0, 0, 0, nullptr}};
    EXPECT_EQ(propset_from_struct(&set, bad, &s), ERR_SETTINGS_SYNTAX);
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(propset_from_struct(&set, nullptr, &s), 0u);
    EXPECT_EQ(set, nullptr);

    // An unterminated string field is stored so that it fits when read back.
    memset(s.name, 'q', sizeof s.name);
    ASSERT_EQ(propset_from_struct(&set, k_schema, &s), 0u);
    Settings t = sample();
    propset_to_struct(set, k_schema, &t);
    EXPECT_STREQ(t.name, "qqqqqqqqq");
    propset_free(&set);
}

TEST(Schema, CopyRecordCopiesEachKind)
{
    // Leaves out byte, wide and f, so the test can see that fields without a row are not touched.
    const SchemaEntry copy[] = {
        {SCHEMA_FLAG, 0, offsetof(Settings, flag), "flag"}, {SCHEMA_U16, 0, offsetof(Settings, half), "half"},
        {SCHEMA_I32, 0, offsetof(Settings, word), "word"},  {SCHEMA_DOUBLE, 0, offsetof(Settings, d), "d"},
        {SCHEMA_BYTES, 6, offsetof(Settings, raw), "raw"},  {SCHEMA_STR, 10, offsetof(Settings, name), "name"},
        {SCHEMA_WSTR, 8, offsetof(Settings, label), "label"}, {0, 0, 0, nullptr},
    };
    Settings s = sample();
    Settings d;
    memset(&d, 0x5A, sizeof d);
    schema_copy_record(copy, &s, &d);
    EXPECT_EQ(d.flag, s.flag);
    EXPECT_EQ(d.half, s.half);
    EXPECT_EQ(d.word, s.word);
    EXPECT_EQ(d.d, s.d);
    EXPECT_EQ(memcmp(d.raw, s.raw, 6), 0);
    EXPECT_STREQ(d.name, s.name);
    // The name takes indexes 0 to 7 and its zero index 8, so index 9 keeps the fill.
    EXPECT_EQ((u8)d.name[9], 0x5A); // only the string and its zero
    EXPECT_STREQ(d.label, s.label);
    EXPECT_EQ(d.byte, 0x5A); // not in the schema
    EXPECT_EQ(d.wide, (i64)0x5A5A5A5A5A5A5A5Aull);

    // Kinds 11 and 12 are copied as the string with its zero, like 9 and 10,
    // but a set refuses them.
    const SchemaEntry unsized[] = {
        {SCHEMA_STR_PTR, 0, offsetof(Settings, name), "name"}, {SCHEMA_WSTR_PTR, 0, offsetof(Settings, label), "label"},
        {0, 0, 0, nullptr},
    };
    memset(&d, 0x5A, sizeof d);
    schema_copy_record(unsized, &s, &d);
    EXPECT_STREQ(d.name, s.name);
    EXPECT_EQ((u8)d.name[strlen(s.name) + 1], 0x5A);
    EXPECT_STREQ(d.label, s.label);
    EXPECT_EQ(d.flag, 0x5A);
    PropertySet* set = nullptr;
    // Skips the first row so that the wide pointer kind is refused by itself; the narrow one was
    // met in the test before.
    EXPECT_EQ(propset_from_struct(&set, unsized + 1, &s), ERR_SETTINGS_SYNTAX);
    EXPECT_EQ(set, nullptr);
}

TEST(Lex, ScannersAndNumberParsers)
{
    // The scanners take the position by address and advance it, so it is set back to 0 wherever a
    // new text begins.
    u32 p = 0;
    char buf[8];
    u32 run = 0;
    // Skips two blanks, takes five characters and stops at the plus sign, at index 7.
    EXPECT_EQ(lex_read_ident("  abc_9+x", &p, buf, sizeof buf, &run), 5u);
    EXPECT_STREQ(buf, "abc_9");
    EXPECT_EQ(p, 7u);
    p = 0;
    // The buffer of 4 holds three characters and a zero, but run gives the full length of 7 and
    // the position passes the whole word. A caller detects a cut word by comparing the two.
    EXPECT_EQ(lex_read_word(" -1.5e+3;", &p, buf, 4, &run), 3u);
    EXPECT_STREQ(buf, "-1.");
    EXPECT_EQ(run, 7u);
    EXPECT_EQ(p, 8u);
    p = 0;
    // Keeps the leading blank and the tab, and stops before the carriage return.
    EXPECT_EQ(lex_read_to_eol(" a\tb\r\nc", &p, buf, sizeof buf, &run), 4u);
    EXPECT_STREQ(buf, " a\tb");
    // Steps over the carriage return and gives the line feed, 10, leaving the position behind it.
    EXPECT_EQ(lex_next_line_char(" a\tb\r\nc", &p), 10);
    EXPECT_EQ(p, 6u);
    // The assignment yields p itself, so its address can be passed while it is reset. The control
    // byte is skipped like a blank.
    EXPECT_EQ(lex_next_line_char("  \x01x", &(p = 0)), 'x');
    EXPECT_EQ(p, 3u);
    // At the end of the text the result is 0 and the position stays on the zero, so a repeated
    // call cannot run past it.
    EXPECT_EQ(lex_next_line_char("  ", &(p = 0)), 0);
    EXPECT_EQ(p, 2u);
    p = 0;
    EXPECT_TRUE(lex_expect_char("  =", &p, '='));
    // Asking for the character 0 at the end of a text is no match, again so that the position does
    // not pass the end.
    EXPECT_FALSE(lex_expect_char("", &(p = 0), 0));
    EXPECT_EQ(p, 0u);
    EXPECT_EQ(lex_next_char(" \tq", &(p = 0)), 'q');
    EXPECT_EQ(p, 3u);

    // Two digits for each of the four bytes, and a terminating zero.
    char hex[9];
    lex_hex_encode(hex, 4, "\x00\xAB\x10\xFF");
    EXPECT_STREQ(hex, "00AB10FF");
    u8 bytes[4] = {};
    // Counts whole bytes: 00 and ab decode, then the pair 1g stops it.
    EXPECT_EQ(lex_hex_decode(bytes, 4, "00ab1g"), 2u);
    EXPECT_EQ(bytes[1], 0xAB);

    u32 end = 0;
    // Starts at index 1 and reads ten digits, so the end is 11. This is the largest 32-bit value
    // and is still exact.
    EXPECT_EQ(lex_parse_u32("x4294967295", 1, 31, &end), 0xFFFFFFFFu);
    EXPECT_EQ(end, 11u);
    EXPECT_EQ(lex_parse_u32("99999999999999", 0, 31, &end), 0xFFFFFFFFu);
    // The limit of two digits cuts the number to 12.
    EXPECT_EQ(lex_parse_u32("123", 0, 2, &end), 12u);
    // A digit limit of 32 is refused, while 31 works above: the result is 0 and nothing is
    // consumed.
    EXPECT_EQ(lex_parse_u32("123", 0, 32, &end), 0u);
    EXPECT_EQ(end, 0u);
    // With no digit at the start the end equals the start, which tells a missing number from a
    // real 0.
    EXPECT_EQ(lex_wparse_u32(L"a", 0, 5, &end), 0u);
    EXPECT_EQ(end, 0u);
    EXPECT_EQ(lex_wparse_u64(L"18446744073709551615", 0, 40, &end), ~0ull);
    EXPECT_EQ(lex_wparse_u64(L"18446744073709551614", 0, 40, &end), ~0ull - 1);
    EXPECT_EQ(lex_wparse_u64(L"18446744073709551616", 0, 40, &end), ~0ull);
    // With 21 digits this is taken as too large although its value is 1: leading zeros count as
    // digits. The end still passes them.
    EXPECT_EQ(lex_wparse_u64(L"000000000000000000001", 0, 40, &end), ~0ull);
    EXPECT_EQ(end, 21u);
    // With the last argument true the text must begin with 0x, and the prefix alone is enough;
    // with false a decimal digit is.
    EXPECT_TRUE(lex_wis_number(L"07", 0, false));
    EXPECT_FALSE(lex_wis_number(L"07", 0, true));
    EXPECT_TRUE(lex_wis_number(L"0x", 0, true));
    EXPECT_FALSE(lex_wis_number(L"x", 0, false));
    wchar_t wb[8];
    EXPECT_EQ(lex_wread_word(L" ab-1 ", &(p = 0), wb, 8, &run), 4u);
    EXPECT_STREQ(wb, L"ab-1");
    EXPECT_TRUE(lex_wexpect_char(L" :", &(p = 0), L':'));
    // A byte above ASCII belongs to no class, so it is neither a letter nor a digit here.
    EXPECT_EQ(lex_class(0xE9), 0);
    EXPECT_EQ(lex_class('7'), LEX_DIGIT | LEX_HEX);
}
