// Rich text: streams written and read back over a table of run layouts
// give the same runs and the same bytes again; the writer puts tokens only
// where a value changes and numbers fonts in order of first use; edits
// across run borders keep every other character's style and merge equal
// runs.
#include "text/tests/richtext_support.h"

#include "foundation/mem.h"
#include "text/text_object.h"

namespace {

u32 token_count(const std::vector<u8>& v, u32 kind)
{
    // Tokens follow the "text" chunk's head; the end mark closes them.
    u32 n = 0, at = 0;
    while (at + 8 <= v.size() && memcmp(&v[at], "text", 4) != 0) at += 4;
    u32 len = 0;
    memcpy(&len, &v[at + 4], 4);
    for (u32 k = at + 8; k + 4 <= at + 8 + len; k += 4)
        if (v[k + 3] == kind) n++;
    return n;
}

struct Layout {
    const char* name;
    std::vector<RtRun> runs;
};

std::vector<Layout> layouts()
{
    TextCharStyle odd = rt_style(999900, 0xFFFFFF, L"Courier New", TEXT_STYLE_BOLD | TEXT_STYLE_ITALIC);
    odd.spacing = -120;
    odd.lift = -32768;
    odd.line_gap = 999900;
    odd.xscale = 1000;
    odd.yscale = 10;
    TextCharStyle zero = {}; // sizes and scales of 0 read as their defaults
    const std::wstring name31(31, L'N');
    return {
        {"empty", {}},
        {"one run", {{L"Night rain", rt_style(2000)}}},
        {"two sizes", {{L"big ", rt_style(4800)}, {L"small", rt_style(1200)}}},
        {"every field differs", {{L"a", rt_style(2000)}, {L"b", odd}, {L"c", rt_style(2000)}}},
        {"zero style", {{L"z", zero}, {L"y", rt_style(400)}}},
        {"colours", {{L"red", rt_style(2000, 0xFF0000)}, {L"green", rt_style(2000, 0x00FF00)}}},
        {"paragraphs in one run", {{L"one\ntwo\r\nthree", rt_style(3000, 0x123456, L"Tahoma")}}},
        {"run ends at a line feed", {{L"one\n", rt_style(3000)}, {L"two", rt_style(1000)}}},
        {"surrogate pair in a run", {{L"x\U0001F600y", rt_style(2000)}, {L"\U00020000", rt_style(2400)}}},
        {"longest family name", {{L"m", rt_style(2000, 0, name31.c_str())}}},
        {"family back and forth",
         {{L"a", rt_style(2000, 0, L"Arial")},
          {L"b", rt_style(2000, 0, L"Tahoma")},
          {L"c", rt_style(2000, 0, L"Arial")}}},
    };
}

TEST(RichText, RoundTripsOverRunLayouts)
{
    ASSERT_EQ(mem_init(), 0);
    for (const Layout& l : layouts()) {
        SCOPED_TRACE(l.name);
        const TextRich r = rt_make(l.runs);
        const std::vector<u8> v = rt_bytes(r);
        ASSERT_EQ(v.size() % 4, 0u);
        TextRich back;
        ASSERT_EQ(text_rich_parse(v.data(), v.size(), &back), 0u);
        EXPECT_EQ(back.text, r.text);
        EXPECT_EQ(rt_describe(back), rt_describe(r));
        EXPECT_EQ(rt_bytes(back), v) << "written again it differs";
    }
}

// Through a text object: the stream of a range holds that range only.
TEST(RichText, RangeOfAnObject)
{
    ASSERT_EQ(mem_init(), 0);
    TextObject* t = text_create(nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(text_rich_assign(t, rt_make({{L"big ", rt_style(4800)}, {L"small", rt_style(1200)}})), 0u);
    SectorMemoryStream* ms = memstream_create(256, false);
    ASSERT_EQ(text_write_range(t, 2, 6, ms), 0u);
    const std::vector<u8> v = memstream_bytes(ms);
    memstream_destroy(&ms);
    TextRich back;
    ASSERT_EQ(text_rich_parse(v.data(), v.size(), &back), 0u);
    EXPECT_EQ(rt_describe(back), rt_describe(rt_make({{L"g ", rt_style(4800)}, {L"sm", rt_style(1200)}})));
    text_destroy(&t);
}

TEST(RichText, TokensOnlyWhereAValueChanges)
{
    ASSERT_EQ(mem_init(), 0);
    // Default black: no colour token at all; one size token for the run.
    std::vector<u8> v = rt_bytes(rt_make({{L"plain", rt_style(2000)}}));
    EXPECT_EQ(token_count(v, 0x04), 0u);
    EXPECT_EQ(token_count(v, 0x05), 1u);
    EXPECT_EQ(token_count(v, 0x01), 1u);
    // A line feed starts the state afresh: the second paragraph sets its
    // font and size again.
    v = rt_bytes(rt_make({{L"a\nb", rt_style(2000, 0xFF)}}));
    EXPECT_EQ(token_count(v, 0x01), 2u);
    EXPECT_EQ(token_count(v, 0x05), 2u);
    EXPECT_EQ(token_count(v, 0x04), 2u);
    // Two families in order of first use, whatever their names' order.
    v = rt_bytes(rt_make({{L"t", rt_style(2000, 0, L"Tahoma")}, {L"a", rt_style(2000, 0, L"Arial")},
                          {L"t", rt_style(2000, 0, L"Tahoma")}}));
    u32 count = 0;
    memcpy(&count, v.data(), 4);
    ASSERT_EQ(count, 2u);
    u16 len = 0;
    memcpy(&len, &v[4], 2);
    ASSERT_EQ(len, 6u);
    EXPECT_EQ(v[6], 'T');
    EXPECT_EQ(v[6 + 12 + 2], 'A');
}

// Plain text: every line break (CR LF, lone LF, lone CR) as CR LF, a pair
// of surrogates as it is, a 0 unit at the end; a range gives its own units.
TEST(RichText, PlainTextOfARange)
{
    ASSERT_EQ(mem_init(), 0);
    TextObject* t = text_create(nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    const std::wstring s = L"a\r\nb\nc\rd\U0001F600";
    ASSERT_EQ(text_set_content(t, s.c_str(), (u32)s.size()), 0u);
    auto plain = [&](u32 lo, u32 hi) {
        SectorMemoryStream* ms = memstream_create(256, false);
        EXPECT_EQ(text_write_plain(t, lo, hi, ms), 0u);
        const std::vector<u8> v = memstream_bytes(ms);
        memstream_destroy(&ms);
        std::wstring w(v.size() / 2, 0);
        memcpy(&w[0], v.data(), v.size());
        return w;
    };
    EXPECT_EQ(plain(0, (u32)s.size()), std::wstring(L"a\r\nb\r\nc\r\nd\U0001F600") + L'\0');
    EXPECT_EQ(plain(2, 5), std::wstring(L"\r\nb\r\n") + L'\0') << "a range starting at the LF of CR LF";
    EXPECT_EQ(plain(3, 3), std::wstring(1, L'\0'));
    text_destroy(&t);
}

// Edits on runs: each row edits "aaabbbccc" (three runs of sizes 1000,
// 2000, 3000) and gives the runs that follow.
struct EditCase {
    const char* name;
    u32 lo, hi;
    std::wstring insert; // spliced in the style of run "a" when not restyling
    i32 restyle;         // size given to [lo, hi) instead, 0: splice
    std::vector<RtRun> want;
};

TEST(RichText, EditsAcrossRunBorders)
{
    ASSERT_EQ(mem_init(), 0);
    const TextCharStyle A = rt_style(1000), B = rt_style(2000), C = rt_style(3000), D = rt_style(5000);
    const std::vector<EditCase> cases = {
        {"insert inside a run", 4, 4, L"xy", 0, {{L"aaa", A}, {L"b", B}, {L"xy", A}, {L"bb", B}, {L"ccc", C}}},
        {"insert at a border", 3, 3, L"x", 0, {{L"aaax", A}, {L"bbb", B}, {L"ccc", C}}},
        {"delete across a border", 2, 4, L"", 0, {{L"aa", A}, {L"bb", B}, {L"ccc", C}}},
        {"delete a whole run", 3, 6, L"", 0, {{L"aaa", A}, {L"ccc", C}}},
        {"delete across two borders", 1, 8, L"", 0, {{L"a", A}, {L"c", C}}},
        {"replace across a border", 2, 7, L"Q", 0, {{L"aaQ", A}, {L"cc", C}}},
        {"restyle the middle of a run splits it", 4, 5, L"", 5000,
         {{L"aaa", A}, {L"b", B}, {L"b", D}, {L"b", B}, {L"ccc", C}}},
        {"restyle across a border", 2, 4, L"", 5000, {{L"aa", A}, {L"ab", D}, {L"bb", B}, {L"ccc", C}}},
        {"restyle to the neighbour's style merges", 3, 6, L"", 1000, {{L"aaabbb", A}, {L"ccc", C}}},
        {"restyle everything into one run", 0, 9, L"", 2000, {{L"aaabbbccc", B}}},
        {"restyle to the same style changes nothing", 3, 6, L"", 2000, {{L"aaa", A}, {L"bbb", B}, {L"ccc", C}}},
    };
    for (const EditCase& k : cases) {
        SCOPED_TRACE(k.name);
        TextRich r = rt_make({{L"aaa", A}, {L"bbb", B}, {L"ccc", C}});
        if (k.restyle) {
            TextCharStyle s = A;
            s.size = k.restyle;
            ASSERT_TRUE(text_rich_restyle(&r, k.lo, k.hi, s, TEXT_RUN_SIZE));
        } else {
            const TextRich added = rt_make({{k.insert, A}});
            ASSERT_TRUE(text_rich_splice(&r, k.lo, k.hi, added));
        }
        const TextRich want = rt_make(k.want);
        EXPECT_EQ(rt_describe(r), rt_describe(want));
        // Equal styles share one slot and unused ones are gone.
        EXPECT_EQ(r.styles.size(), want.styles.size());
    }
}

// Only the fields of the mask change; the others stay per character.
TEST(RichText, RestyleTakesTheMaskedFieldsOnly)
{
    ASSERT_EQ(mem_init(), 0);
    TextRich r = rt_make({{L"ab", rt_style(1000, 0xFF0000, L"Arial")}, {L"cd", rt_style(2000, 0x00FF00)}});
    const TextCharStyle s = rt_style(7000, 0x0000FF, L"Tahoma", TEXT_STYLE_BOLD);
    ASSERT_TRUE(text_rich_restyle(&r, 1, 3, s, TEXT_RUN_SIZE | TEXT_RUN_STYLE_BITS));
    EXPECT_EQ(rt_describe(r), rt_describe(rt_make({{L"a", rt_style(1000, 0xFF0000, L"Arial")},
                                                   {L"b", rt_style(7000, 0xFF0000, L"Arial", TEXT_STYLE_BOLD)},
                                                   {L"c", rt_style(7000, 0x00FF00, L"", TEXT_STYLE_BOLD)},
                                                   {L"d", rt_style(2000, 0x00FF00)}})));
}

} // namespace
