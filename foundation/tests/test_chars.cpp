/*
 * Checks the character table and its helpers against values worked out here by plain comparisons.
 * The table holds three runs of 256 entries: class bits, then lower case, then upper case. Only
 * ASCII letters change case; other codes pass through.
 */
#include <gtest/gtest.h>

#include "foundation/chars.h"

#include <cstring>
#include <string>

TEST(CharTable, ClassesHaveExactlyTheirMembers)
{
    const char* punct = "!\"#$%&'()*,/:;<=>?@[\\]^`{|}~";
    ASSERT_EQ(strlen(punct), 28u);
    for (int c = 0; c < 256; c++) {
        // Bytes that no branch claims must stay 0. The zero byte has to be matched first, because
        // strchr would find it as the terminator of punct.
        u8 expect = 0;
        if (c == 0 || c == '\n' || c == '\r') expect = 0x01;
        else if (c == '\t' || c == ' ') expect = 0x02;
        else if (c >= '0' && c <= '9') expect = 0x18;
        else if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) expect = 0x30;
        else if ((c >= 'G' && c <= 'Z') || (c >= 'g' && c <= 'z') || c == '_') expect = 0x20;
        else if (c == '+' || c == '-' || c == '.') expect = 0x40;
        else if (c < 127 && strchr(punct, c)) expect = 0x04;
        EXPECT_EQ(char_table[c], expect) << "byte " << c;
    }
}

TEST(CharTable, CaseMapsTouchOnlyAsciiLetters)
{
    for (int c = 0; c < 256; c++) {
        int lower = c >= 'A' && c <= 'Z' ? c + 32 : c;
        int upper = c >= 'a' && c <= 'z' ? c - 32 : c;
        EXPECT_EQ(char_table[256 + c], lower);
        EXPECT_EQ(char_table[512 + c], upper);
        EXPECT_EQ(char_upper((u32)c), (u32)upper);
    }
    EXPECT_EQ(char_upper(0xE9), 0xE9u);
    EXPECT_EQ(char_upper(0x101), 0x101u);
    EXPECT_EQ(char_upper(0x10061), 0x10061u);  // a code beyond 255 whose low byte is 'a'

    wchar_t text[] = L"abc_Z\u00e9\u0161\u3042xyz";
    // 11 is the length of the text, not the six letters that change; the lower-case call returns
    // 0.
    EXPECT_EQ(char_wcs_upper(text), 11u);
    EXPECT_EQ(std::wstring(text), L"ABC_Z\u00e9\u0161\u3042XYZ");
    EXPECT_EQ(char_wcs_lower(text), 0u);
    EXPECT_EQ(std::wstring(text), L"abc_z\u00e9\u0161\u3042xyz");
}

TEST(TextIsNumber, TableOfCases)
{
    // An optional sign, at least one ASCII digit, then at most one dot, which needs a digit before
    // it but none after.
    struct Case {
        const wchar_t* text;
        bool expect;
    } cases[] = {
        {L"12", true}, {L"-3.25", true}, {L"7.", true}, {L"+0", true}, {L"0012", true},
        {L".5", false}, {L"+", false}, {L"-", false}, {L"", false}, {L"1.2.3", false},
        {L"1e5", false}, {L" 1", false}, {L"1 ", false}, {L"+-1", false}, {L"-.5", false},
        {L"\uff11", false}, {nullptr, false},
    };
    for (const Case& c : cases) EXPECT_EQ(text_is_number(c.text), c.expect) << (c.text ? c.text : L"(null)");
}
