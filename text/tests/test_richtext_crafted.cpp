// Crafted and mutated rich text streams: a cut stream, bad counts and
// lengths, a font number past the table, a token cut by its chunk, a code
// point past Unicode each give their error and an empty result; unknown
// chunks and token kinds are skipped; a mutated stream never crashes, and
// through a text record an error leaves the layer's text as it was.
#include "text/tests/richtext_support.h"

#include "document/layer.h"
#include "foundation/mem.h"
#include "text/text_history.h"
#include "text/text_object.h"

namespace {

void put32(std::vector<u8>& v, u32 x)
{
    for (int i = 0; i < 4; i++) v.push_back((u8)(x >> (8 * i)));
}

// A stream of one font name and a "text" chunk of the tokens, and what
// comes between the chunk and the end mark.
std::vector<u8> crafted(const std::vector<u32>& tokens, const std::vector<u8>& between = {}, u16 name_len = 6)
{
    std::vector<u8> v;
    put32(v, 1);
    v.push_back((u8)name_len), v.push_back((u8)(name_len >> 8));
    for (u16 i = 0; i < name_len; i++) v.push_back((u8)"Tahoma"[i % 6]), v.push_back(0);
    while (v.size() % 4) v.push_back(0);
    v.insert(v.end(), between.begin(), between.end());
    v.insert(v.end(), {'t', 'e', 'x', 't'});
    put32(v, (u32)tokens.size() * 4);
    for (u32 t : tokens) put32(v, t);
    put32(v, 0);
    return v;
}

ErrorCode parse(const std::vector<u8>& v, TextRich* out) { return text_rich_parse(v.data(), v.size(), out); }

TEST(RichTextCrafted, EachFaultItsError)
{
    ASSERT_EQ(mem_init(), 0);
    const std::vector<u32> ok = {0x01000000, 0x05000000 | 3000, 'h', 'i', 0};
    TextRich r;
    ASSERT_EQ(parse(crafted(ok), &r), 0u);
    EXPECT_EQ(std::wstring(r.text.begin(), r.text.end()), L"hi");
    EXPECT_EQ(r.styles.at(0).size, 3000);

    std::vector<u8> chunk_long = crafted(ok);
    const u32 big = 4000;
    memcpy(&chunk_long[20 + 4], &big, 4); // the text chunk's length past the end
    std::vector<u8> many_fonts = crafted(ok);
    const u32 huge = 0x40000000;
    memcpy(&many_fonts[0], &huge, 4);
    std::vector<u8> no_end = crafted(ok);
    no_end.resize(no_end.size() - 4);
    std::vector<u8> odd_chunk = crafted(ok);
    const u32 odd = 4 * 5 - 2;
    memcpy(&odd_chunk[20 + 4], &odd, 4);
    odd_chunk.erase(odd_chunk.begin() + 20 + 8 + 18, odd_chunk.begin() + 20 + 8 + 20);
    const struct {
        const char* name;
        std::vector<u8> bytes;
        ErrorCode want;
    } cases[] = {
        {"a name of 32 units", crafted(ok, {}, 32), RICHTEXT_ERROR_BAD_DATA},
        {"more fonts than bytes", many_fonts, RICHTEXT_ERROR_SHORT},
        {"a chunk longer than the stream", chunk_long, RICHTEXT_ERROR_SHORT},
        {"no end mark", no_end, RICHTEXT_ERROR_SHORT},
        {"a token cut by the chunk's end", odd_chunk, RICHTEXT_ERROR_BAD_DATA},
        {"font number past the table", crafted({0x01000001, 'x', 0}), RICHTEXT_ERROR_INTERNAL},
        {"code point past Unicode", crafted({0x01000000, 0x110000, 0}), RICHTEXT_ERROR_BAD_DATA},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        r = rt_make({{L"left over", rt_style(2000)}});
        EXPECT_EQ(parse(k.bytes, &r), k.want);
        EXPECT_TRUE(r.text.empty() && r.slots.empty() && r.styles.empty()) << "a failed read left text";
    }
    // Every cut of a good stream: shorter than 4 bytes is an empty text,
    // anything else before the end mark is short.
    const std::vector<u8> good = crafted(ok);
    for (size_t n = 0; n < good.size(); n++) {
        SCOPED_TRACE(n);
        const ErrorCode e = text_rich_parse(good.data(), n, &r);
        EXPECT_EQ(e, n < 4 ? 0u : (ErrorCode)RICHTEXT_ERROR_SHORT);
        EXPECT_TRUE(r.text.empty());
    }
}

TEST(RichTextCrafted, UnknownPartsAreSkipped)
{
    ASSERT_EQ(mem_init(), 0);
    // A ruby chunk and an unknown chunk before the text, group, ruby and
    // unknown kinds among the tokens, a size in whole units.
    std::vector<u8> between = {'r', 'u', 'b', 'y'};
    put32(between, 12);
    put32(between, 0), put32(between, 1), put32(between, 'k');
    between.insert(between.end(), {'z', 'z', 'z', 'z'});
    put32(between, 3);
    between.insert(between.end(), {1, 2, 3});
    TextRich r;
    // The unknown chunk's 3 bytes put the text chunk off the 4-byte grid:
    // chunks need no alignment.
    ASSERT_EQ(parse(crafted({0x01000000, 0xE1000001, 0xE2000001, 0x7F000005, 0x03000018, 'o', 'k', 0}, between), &r),
              0u);
    EXPECT_EQ(std::wstring(r.text.begin(), r.text.end()), L"ok");
    EXPECT_EQ(r.styles.at(0).size, 2400);
    EXPECT_EQ(std::wstring(r.styles.at(0).family), L"Tahoma");
}

TEST(RichTextCrafted, MutatedStreams)
{
    ASSERT_EQ(mem_init(), 0);
    TextCharStyle odd = rt_style(3600, 0x336699, L"Courier New", TEXT_STYLE_ITALIC);
    odd.spacing = -5;
    const std::vector<u8> good =
        rt_bytes(rt_make({{L"morning ", rt_style(2000)}, {L"light\n", odd}, {L"x\U0001F600", rt_style(1200)}}));
    TestRng rng(11);
    for (u32 i = 0; i < fuzz_rounds(2000); i++) {
        const std::vector<u8> v = fuzz_mutate(good, rng);
        TextRich r;
        const ErrorCode e = parse(v, &r);
        if (e) {
            EXPECT_TRUE(r.text.empty() && r.styles.empty()) << "round " << i;
            continue;
        }
        ASSERT_EQ(r.slots.size(), r.text.size()) << "round " << i;
        for (u16 s : r.slots) ASSERT_LT(s, r.styles.size()) << "round " << i;
        // What reads writes and reads again the same.
        TextRich again;
        const std::vector<u8> w = rt_bytes(r);
        ASSERT_EQ(parse(w, &again), 0u) << "round " << i;
        EXPECT_EQ(rt_describe(again), rt_describe(r)) << "round " << i;
    }
}

// A text record whose rich text is bad: the layer keeps its text and its
// runs.
TEST(RichTextCrafted, BadRecordLosesNothing)
{
    ASSERT_EQ(mem_init(), 0);
    Layer a = {}, b = {};
    a.text = text_create(nullptr, nullptr, nullptr, nullptr, &a);
    b.text = text_create(nullptr, nullptr, nullptr, nullptr, &b);
    ASSERT_NE(a.text, nullptr);
    ASSERT_NE(b.text, nullptr);
    a.text->lay.hvec[0] = a.text->lay.vvec[1] = 1;
    b.text->lay = a.text->lay;
    const TextRich runs = rt_make({{L"keep ", rt_style(2000)}, {L"me", rt_style(5000, 0xFF)}});
    ASSERT_EQ(text_rich_assign(a.text, rt_make({{L"other", rt_style(900)}})), 0u);
    ASSERT_EQ(text_rich_assign(b.text, runs), 0u);
    SectorMemoryStream* ms = memstream_create(256, false);
    ASSERT_EQ(text_record_write(ms, &a), 0u);
    const std::vector<u8> good = memstream_bytes(ms);
    memstream_destroy(&ms);
    // The font number token of the first character points past the table.
    std::vector<u8> v = good;
    size_t at = 0;
    for (size_t k = 0; k + 4 <= v.size(); k++)
        if (!memcmp(&v[k], "text", 4)) at = k; // the last "text" is the stream's chunk
    ASSERT_GT(at, 0u);
    ASSERT_EQ(v[at + 8 + 3], 0x01);
    v[at + 8] = 7;
    ms = memstream_of(v);
    EXPECT_NE(text_record_read(nullptr, ms, &b, false), 0u);
    memstream_destroy(&ms);
    TextRich now;
    ASSERT_TRUE(text_rich_get(b.text, &now));
    EXPECT_EQ(rt_describe(now), rt_describe(runs));
    // And the good record reads.
    ms = memstream_of(good);
    EXPECT_EQ(text_record_read(nullptr, ms, &b, false), 0u);
    memstream_destroy(&ms);
    ASSERT_TRUE(text_rich_get(b.text, &now));
    EXPECT_EQ(std::wstring(now.text.begin(), now.text.end()), L"other");
    text_destroy(&a.text);
    text_destroy(&b.text);
}

} // namespace

namespace {

// A "ruby" chunk of paragraph p, number n and the reading's tokens.
std::vector<u8> ruby_chunk(u32 p, u32 n, const std::vector<u32>& tokens, i32 cut = 0)
{
    std::vector<u8> v = {'r', 'u', 'b', 'y'};
    std::vector<u8> body;
    put32(body, p);
    put32(body, n);
    for (u32 t : tokens) put32(body, t);
    body.resize(body.size() - (size_t)cut);
    put32(v, (u32)body.size());
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

// Ruby chunks and marks from elsewhere: a mark with no reading is refused,
// a reading's breaks are dropped, a second reading of one number is
// ignored, the marks of a cut range name nothing here, a chunk too short
// for its numbers is bad data, a reading nobody carries goes.
TEST(RichTextCrafted, RubyChunksAndMarks)
{
    ASSERT_EQ(mem_init(), 0);
    const std::vector<u32> reading = {0x01000000, 'r', '\n', 's', 0};
    const std::vector<u32> marked = {0x01000000, 0xE2000001, 'a', 0xE2000000, 'b', 0};
    struct Case {
        const char* name;
        std::vector<u8> between;
        std::vector<u32> tokens;
        ErrorCode want;
        const wchar_t* text;
        std::vector<u16> ruby;
        std::vector<std::wstring> readings;
    } const cases[] = {
        {"reading", ruby_chunk(0, 1, reading), marked, 0, L"ab", {1, 0}, {L"rs"}},
        {"no reading", {}, marked, RICHTEXT_ERROR_GROUP, L"", {}, {}},
        {"reading of another paragraph", ruby_chunk(1, 1, reading), marked, RICHTEXT_ERROR_GROUP, L"", {}, {}},
        {"second reading ignored",
         [&] {
             std::vector<u8> v = ruby_chunk(0, 1, reading);
             const std::vector<u8> w = ruby_chunk(0, 1, {'q', 0});
             v.insert(v.end(), w.begin(), w.end());
             return v;
         }(),
         marked, 0, L"ab", {1, 0}, {L"rs"}},
        {"cut range marks", {}, {0xE2000000 | 0xFFF1, 'a', 0xE1000000 | 0xFFF3, 'b', 0}, 0, L"ab", {}, {}},
        {"chunk too short", ruby_chunk(0, 1, {}, 4), marked, RICHTEXT_ERROR_BAD_DATA, L"", {}, {}},
        {"reading nobody carries", ruby_chunk(0, 1, reading), {'a', 0}, 0, L"a", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextRich r;
        EXPECT_EQ(parse(crafted(c.tokens, c.between), &r), c.want);
        EXPECT_EQ(std::wstring(r.text.begin(), r.text.end()), c.text);
        EXPECT_EQ(r.ruby, c.ruby);
        std::vector<std::wstring> got;
        for (const TextRubyText& rt : r.rubies) got.emplace_back(rt.text.begin(), rt.text.end());
        EXPECT_EQ(got, c.readings);
        EXPECT_TRUE(r.hinv.empty());
    }
}

} // namespace
