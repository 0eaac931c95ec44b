/*
 * Exercises layer names, which are kept as a base text and a number, with the LAYER_NAME_PAREN bit
 * marking the bracketed form "base(n)". Parsing splits a text into these two parts and formatting
 * joins them again within a fixed buffer. The list-based calls compare base and number to find a
 * layer or pick the next free number, and they count plain and bracketed numbers as separate
 * sequences. Layers here are not destroyed through a canvas, so each test that names them clears
 * the names itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "document/layername.h"
#include "support/docfix.h"

namespace {

// When split is false, base is the whole text and number is 0.
struct ParseCase {
    const wchar_t* text;
    u32 type;
    bool split;
    const wchar_t* base;
    u32 number;
};

TEST(LayerName, ParseTable)
{
    const u32 P = LAYER_NAME_PAREN;
    // A plain number splits off only if the rest is exactly a default text for the type and the
    // digits have no leading zero. Brackets accept any base, even an empty one, and leading zeros:
    // "(07)" gives 7. Numbers too large are clamped to 2147483647 in both forms.
    const ParseCase cases[] = {
        {L"Layer12", LAYER_TYPE_NORM, true, L"Layer", 12},
        {L"Layer12", LAYER_TYPE_MASK, false, L"Layer12", 0},   // the selection's default text differs
        {L"SelRgn3", LAYER_TYPE_MASK, true, L"SelRgn", 3},
        {L"Layer12", 0, true, L"Layer", 12},                   // any default text for 0 and 14
        {L"Folder2", LAYER_TYPE_INTERNAL, true, L"Folder", 2},
        {L"Folder2", LAYER_TYPE_NORM, false, L"Folder2", 0},
        {L"Layer07", LAYER_TYPE_NORM, false, L"Layer07", 0},   // leading zero
        {L"Layer0", LAYER_TYPE_NORM, false, L"Layer0", 0},
        {L"12", LAYER_TYPE_NORM, false, L"12", 0},             // digits only
        {L"layer5", LAYER_TYPE_NORM, false, L"layer5", 0},     // case counts
        {L"Layer 5", LAYER_TYPE_NORM, false, L"Layer 5", 0},
        {L"Layer99999999999", LAYER_TYPE_NORM, true, L"Layer", 2147483647},
        {L"Layer(07)", LAYER_TYPE_NORM, true, L"Layer", P | 7},
        {L"(3)", LAYER_TYPE_NORM, true, L"", P | 3},
        {L"Photo(3)", LAYER_TYPE_MASK, true, L"Photo", P | 3}, // any base with brackets
        {L"Photo(3", LAYER_TYPE_NORM, false, L"Photo(3", 0},
        {L"Photo()", LAYER_TYPE_NORM, false, L"Photo()", 0},
        {L"Photo3)", LAYER_TYPE_NORM, false, L"Photo3)", 0},
        {L")", LAYER_TYPE_NORM, false, L")", 0},
        {L"Photo(x3)", LAYER_TYPE_NORM, false, L"Photo(x3)", 0},
        {L"A(99999999999)", LAYER_TYPE_NORM, true, L"A", P | 0x7fffffff},
        {L"Layer", LAYER_TYPE_NORM, false, L"Layer", 0},
        {L"", LAYER_TYPE_NORM, false, L"", 0},
        {L"Symmetric Ruler4", LAYER_TYPE_RULR, true, L"Symmetric Ruler", 4},
        {L"Paper Grid1", LAYER_TYPE_NGRD, true, L"Paper Grid", 1},
    };
    for (const ParseCase& c : cases) {
        wchar_t base[LAYER_NAME_MAX];
        // A value no case expects, which shows that the parser writes the number even when it does
        // not split.
        u32 number = 12345;
        EXPECT_EQ(layer_parse_name(c.text, c.type, base, &number), c.split) << c.text;
        EXPECT_STREQ(base, c.base) << c.text;
        EXPECT_EQ(number, c.number) << c.text;
    }
}

TEST(LayerName, ParseLengthLimit)
{
    wchar_t base[LAYER_NAME_MAX];
    u32 number;
    // 251 characters plus the four of "(12)" make 255, the longest text that is still split.
    std::wstring text(251, L'x');
    text += L"(12)"; // 255 characters
    EXPECT_TRUE(layer_parse_name(text.c_str(), LAYER_TYPE_NORM, base, &number));
    EXPECT_EQ(std::wstring(base), std::wstring(251, L'x'));
    EXPECT_EQ(number, LAYER_NAME_PAREN | 12);

    text.insert(text.begin(), L'y'); // 256 characters: kept whole, cut to 255
    EXPECT_FALSE(layer_parse_name(text.c_str(), LAYER_TYPE_NORM, base, &number));
    EXPECT_EQ(number, 0u);
    EXPECT_EQ(wcslen(base), 255u);
    // The result is the y, 251 x's and "(12", with the closing bracket cut off.
    EXPECT_EQ(std::wstring(base), text.substr(0, 255));
}

TEST(LayerName, FormatForms)
{
    Layer l = {};
    wchar_t out[LAYER_NAME_MAX];
    // Number 0 means no number, so the base stands alone.
    ASSERT_EQ(layer_set_name(&l, L"Layer", 0), 0);
    layer_format_name(&l, out);
    EXPECT_STREQ(out, L"Layer");
    ASSERT_EQ(layer_set_name(&l, L"Layer", 3), 0);
    layer_format_name(&l, out);
    EXPECT_STREQ(out, L"Layer3");
    ASSERT_EQ(layer_set_name(&l, L"Layer", LAYER_NAME_PAREN | 2), 0);
    layer_format_name(&l, out);
    EXPECT_STREQ(out, L"Layer(2)");
    // A null base is formatted like an empty one, leaving just the number.
    ASSERT_EQ(layer_set_name(&l, nullptr, 7), 0);
    layer_format_name(&l, out);
    EXPECT_STREQ(out, L"7");

    // A long base is cut and stays terminated.
    std::wstring longbase(300, L'z');
    // The base alone fills all 255 places, so nothing of "(9)" is left in the output.
    ASSERT_EQ(layer_set_name(&l, longbase.c_str(), LAYER_NAME_PAREN | 9), 0);
    layer_format_name(&l, out);
    EXPECT_EQ(wcslen(out), 255u);
    EXPECT_EQ(std::wstring(out), longbase.substr(0, 255));
    layer_set_name(&l, nullptr, 0);
}

TEST(LayerName, CompareIsOrdinalByUnsignedUnits)
{
    // Null and empty are different here: null sorts first. Results are exactly -1, 0 or 1.
    EXPECT_EQ(layer_name_compare(nullptr, nullptr), 0);
    EXPECT_EQ(layer_name_compare(nullptr, L""), -1);
    EXPECT_EQ(layer_name_compare(L"", nullptr), 1);
    EXPECT_EQ(layer_name_compare(L"Layer", L"Layer"), 0);
    // Case counts, and capital letters have the lower codes.
    EXPECT_EQ(layer_name_compare(L"Layer", L"layer"), -1);
    EXPECT_EQ(layer_name_compare(L"Lay", L"Layer"), -1);
    EXPECT_EQ(layer_name_compare(L"Layer", L"Lay"), 1);
    // 0xFF21 sorts after ASCII; a signed comparison of 16-bit units would not
    // order 0x8000 above 0x7FFF.
    EXPECT_EQ(layer_name_compare(L"\xFF21", L"A"), 1);
    EXPECT_EQ(layer_name_compare(L"\x8000", L"\x7FFF"), 1);
}

TEST(LayerName, CopiesTakeTheNextParenthesisedNumber)
{
    TestCanvas tc;
    // Owns the layers; the canvas list merely links them. That is why their names are cleared one
    // by one at the end.
    BareLayers bare;
    // For a copy of "Layer" only the bracketed 2 and 5 count, so the next is 6. The plain 9
    // belongs to the other sequence and 40 to another base.
    const struct {
        const wchar_t* base;
        u32 number;
    } existing[] = {{L"Layer", LAYER_NAME_PAREN | 2}, {L"Layer", LAYER_NAME_PAREN | 5}, {L"Layer", 9},
                    {L"Other", LAYER_NAME_PAREN | 40}};
    for (auto& e : existing) {
        Layer* l = bare.make(tc.c.next_layer_id++);
        ASSERT_EQ(layer_set_name(l, e.base, e.number), 0);
        layer_list_insert_before(&tc.c.layers, nullptr, l);
    }
    Layer copy = {};
    ASSERT_EQ(layer_name_as_copy(&copy, &tc.c, L"Layer"), 0);
    EXPECT_EQ(copy.name_number, LAYER_NAME_PAREN | 6);
    EXPECT_STREQ(copy.name_base, L"Layer");

    // No parenthesised number with the base yet: the first copy is (2).
    ASSERT_EQ(layer_name_as_copy(&copy, &tc.c, L"Layer3"), 0);
    // The source name is taken whole as the base and not parsed, so "Layer3" becomes "Layer3(2)"
    // and not a further copy of "Layer".
    EXPECT_EQ(copy.name_number, LAYER_NAME_PAREN | 2);
    wchar_t out[LAYER_NAME_MAX];
    layer_format_name(&copy, out);
    EXPECT_STREQ(out, L"Layer3(2)");

    // The bracket bit is part of the match: bracketed 5 finds the second layer, plain 5 finds
    // none.
    EXPECT_EQ(layer_find_by_name(&tc.c, L"Layer", LAYER_NAME_PAREN | 5), tc.c.layers.first->next);
    EXPECT_EQ(layer_find_by_name(&tc.c, L"Layer", 5), nullptr);
    EXPECT_EQ(layer_find_by_name(&tc.c, L"Other", LAYER_NAME_PAREN | 40), tc.c.layers.last);
    // Here the plain numbers count: 9 leads to 10, and "Other", which has only a bracketed number,
    // starts at 1.
    EXPECT_EQ(layer_next_name_number(&tc.c, L"Layer"), 10u);
    EXPECT_EQ(layer_next_name_number(&tc.c, L"Other"), 1u);

    layer_set_name(&copy, nullptr, 0);
    for (auto& l : bare.all) layer_set_name(l.get(), nullptr, 0);
}

TEST(LayerName, DefaultTexts)
{
    // Indexed by layer type. Types start at 1, so entry 0 is a filler that the loop skips.
    const wchar_t* want[] = {nullptr, L"SelRgn", L"Layer Mask", L"Folder", L"Layer", L"Pattern",
                             L"Linework", L"Shape", L"Text", L"Paper Grid", L"Perspective Ruler",
                             L"Perspective Grid", L"Symmetric Ruler", L"Symmetric Ruler", L"Layer"};
    for (u32 t = 1; t <= 14; t++) EXPECT_STREQ(layer_default_name(t), want[t]) << t;
    EXPECT_STREQ(layer_default_name_key(LAYER_TYPE_RULR), "LayNam_Symmt");
    EXPECT_STREQ(layer_default_name_key(LAYER_TYPE_PERS), "LayNam_Vanis");
}

} // namespace
