// The text record: origin, vectors, lengths, layout bytes and text read back
// as written; entries longer than the reader knows are read in part and
// skipped, shorter ones fill the first bytes; unknown entries and, when
// asked for, the caret entry are skipped; the bytes match the reviewed file;
// a record of the one-style form that earlier versions wrote still reads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "document/layer.h"
#include "document/layertag.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/tests/bytes_fixture.h"
#include "text/text_history.h"
#include "text/text_object.h"
#include "foundation/tests/test_dirs.h"

namespace {

struct TextRecord : ::testing::Test {
    Layer a = {}, b = {};
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        a.text = text_create(nullptr, nullptr, nullptr, nullptr, &a);
        b.text = text_create(nullptr, nullptr, nullptr, nullptr, &b);
        ASSERT_NE(a.text, nullptr);
        ASSERT_NE(b.text, nullptr);
        TextLayout& l = a.text->lay;
        l.origin[0] = 40.25;
        l.origin[1] = -12.5;
        l.hvec[0] = 0.8;
        l.hvec[1] = 0.6;
        l.vvec[0] = -0.6;
        l.vvec[1] = 0.8;
        l.hlen = 320;
        l.vlen = 90.5;
        l.layout = 5;
        l.vertf = 1;
        l.basrtlf = 1;
        const u8 ruby[6] = {50, 1, 2, 100, 1, 3};
        memcpy(l.ruby, ruby, 6);
        l.hobliq = 1;
        l.vobliq = 2;
        l.autohinv = 3;
        l.hintf = 1;
        l.aaf = 1;
        for (int i = 0; i < TEXT_LAYOUT_SIZE; i++) a.text->style[i] = (u8)(i * 3);
        ASSERT_EQ(text_set_content(a.text, L"Night rain", 10), 0u);
    }
    void TearDown() override
    {
        text_destroy(&a.text);
        text_destroy(&b.text);
    }
    std::vector<u8> record(Layer* of = nullptr)
    {
        SectorMemoryStream* ms = memstream_create(256, false);
        EXPECT_EQ(text_record_write(ms, of ? of : &a), 0u);
        std::vector<u8> v = memstream_bytes(ms);
        memstream_destroy(&ms);
        return v;
    }
    ErrorCode read(const std::vector<u8>& v, bool with_caret = false)
    {
        SectorMemoryStream* ms = memstream_of(v);
        const ErrorCode e = text_record_read(nullptr, ms, &b, with_caret);
        memstream_destroy(&ms);
        return e;
    }
};

constexpr size_t kStored = offsetof(TextLayout, vertf) + 1;

// Offset of the first entry with the tag (the entries follow the 24-byte head).
size_t entry_at(const std::vector<u8>& v, const char* tag)
{
    size_t at = 24;
    while (at + 8 <= v.size()) {
        if (!memcmp(&v[at], tag, 4)) return at;
        u32 size;
        memcpy(&size, &v[at + 4], 4);
        at += 8 + size;
    }
    return 0;
}

TEST_F(TextRecord, ReadsBackAsWritten)
{
    const std::vector<u8> v = record();
    expect_reviewed_bytes(v, test_source_path("text/tests/data").c_str(), "text_record.bin");

    EXPECT_EQ(memcmp(v.data(), "text", 4), 0);
    EXPECT_EQ(v[20], 1);  // vertical: layout 5
    EXPECT_EQ(v[23], 100);
    ASSERT_EQ(read(v), 0u);
    EXPECT_EQ(memcmp(&b.text->lay, &a.text->lay, kStored), 0);
    EXPECT_EQ(memcmp(b.text->style, a.text->style, TEXT_LAYOUT_SIZE), 0);
    ASSERT_EQ(b.text->content_length, 10u);
    EXPECT_EQ(std::wstring(b.text->content, 10), L"Night rain");
}

// The reviewed record of the form before styled runs (the character style
// block, u32 10 and "Night rain" in UTF-16) reads into the same text, all
// of it in that block's style.
TEST_F(TextRecord, RecordOfTheOneStyleFormStillReads)
{
    const std::string path = test_source_path("text/tests/data") + "/text_record_one_style.bin";
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    std::vector<u8> v(4096);
    v.resize(fread(v.data(), 1, v.size(), f));
    fclose(f);
    const size_t data = entry_at(v, "data");
    ASSERT_NE(data, 0u);
    u32 n = 0;
    memcpy(&n, &v[data + 8 + TEXT_LAYOUT_SIZE], 4);
    ASSERT_EQ(n, 10u) << "not the one-style form";
    ASSERT_EQ(read(v), 0u);
    EXPECT_EQ(memcmp(&b.text->lay, &a.text->lay, kStored), 0);
    EXPECT_EQ(memcmp(b.text->style, a.text->style, TEXT_LAYOUT_SIZE), 0);
    ASSERT_EQ(b.text->content_length, 10u);
    EXPECT_EQ(std::wstring(b.text->content, 10), L"Night rain");
    ASSERT_EQ(b.text->style_count, 1u);
    for (u32 i = 0; i < 10; i++) EXPECT_EQ(b.text->slots[i], 0u);
    EXPECT_EQ(b.text->styles[0].size, a.text->char_style.size);
    EXPECT_EQ(b.text->styles[0].style, a.text->char_style.style);
    // Written again it takes the present form, and reads back the same.
    const std::vector<u8> again = record(&b);
    EXPECT_NE(again, v);
    text_set_content(b.text, L"", 0);
    ASSERT_EQ(read(again), 0u);
    EXPECT_EQ(std::wstring(b.text->content, b.text->content_length), L"Night rain");
}

TEST_F(TextRecord, EntriesOfOtherSizesAndUnknownEntries)
{
    std::vector<u8> v = record();
    // "ruby" of 12 bytes: the first 8 are read, the reader goes on.
    const size_t ruby = entry_at(v, "ruby");
    ASSERT_NE(ruby, 0u);
    const u32 twelve = 12;
    memcpy(&v[ruby + 4], &twelve, 4);
    const u8 extra[4] = {9, 9, 9, 9};
    v.insert(v.begin() + (long)(ruby + 16), extra, extra + 4);
    // "xlen" of 8 bytes: the horizontal length only, the vertical one 0.
    const size_t xlen = entry_at(v, "xlen");
    const u32 eight = 8;
    memcpy(&v[xlen + 4], &eight, 4);
    v.erase(v.begin() + (long)(xlen + 16), v.begin() + (long)(xlen + 24));
    // An unknown entry and a caret entry before the end.
    const u8 tail[] = {'z', 'z', 'z', 'z', 2, 0, 0, 0, 1, 2, 'c', 'p', 'o', 's', 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    v.insert(v.end() - 4, tail, tail + sizeof(tail));
    for (bool caret : {false, true}) {
        SCOPED_TRACE(caret);
        b.text->lay = {};
        ASSERT_EQ(read(v, caret), 0u);
        EXPECT_EQ(memcmp(b.text->lay.ruby, a.text->lay.ruby, 6), 0);
        EXPECT_EQ(b.text->lay.hlen, 320.0);
        EXPECT_EQ(b.text->lay.vlen, 0.0);
        EXPECT_EQ(b.text->lay.autohinv, 3); // "dirc" after the longer "ruby"
        EXPECT_EQ(b.text->content_length, 10u);
    }
}

TEST_F(TextRecord, CopyGoesThroughTheRecord)
{
    ASSERT_EQ(text_record_copy(nullptr, &b, &a), 0u);
    EXPECT_EQ(memcmp(&b.text->lay, &a.text->lay, kStored), 0);
    EXPECT_EQ(std::wstring(b.text->content, b.text->content_length), L"Night rain");
    // Content longer than its entry is refused and changes nothing.
    std::vector<u8> v = record();
    const size_t data = entry_at(v, "data");
    const u32 huge = 1000;
    memcpy(&v[data + 8 + TEXT_LAYOUT_SIZE], &huge, 4);
    b.text->lay.origin[0] = 7;
    EXPECT_EQ(read(v), 13u);
    EXPECT_EQ(b.text->lay.origin[0], 7.0);
}

} // namespace
