/*
 * Checks the conversions between four-byte tags and the numbers used for layer types, blend modes,
 * attributes, effects and effect colour modes. Each table is run in both directions, so a pair
 * that works one way only is caught. Values outside the tables are then tried, because every
 * conversion falls back to a fixed result instead of reporting an error. The last test maps an
 * older numbering of types and attributes to the present one and uses the tags to confirm that the
 * meaning is kept.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "document/layertag.h"
#include "pixel/blend.h"

namespace {

// Reads four bytes and no terminator, so the text must have at least four, counting embedded
// zeros.
u32 T(const char* s) { return tag_from_bytes(reinterpret_cast<const u8*>(s)); }

struct NumTag {
    u32 n;
    const char* tag;
};

TEST(LayerTag, BytesInFileOrderGiveTheNumber)
{
    // The first byte becomes the highest: 'n' is 0x6E and leads the number. Comparing with a
    // written-out value keeps the result independent of the machine's byte order.
    EXPECT_EQ(make_tag("norm"), 0x6E6F726Du);
    const u8 bytes[4] = {0x6E, 0x6F, 0x72, 0x6D};
    EXPECT_EQ(tag_from_bytes(bytes), 0x6E6F726Du);
    u8 out[4];
    tag_to_bytes(make_tag("sub "), out);
    // The four bytes have no terminator, so they are compared as memory and not as a string.
    EXPECT_EQ(memcmp(out, "sub ", 4), 0);
}

TEST(LayerTag, LayerTypesBothWays)
{
    const NumTag table[] = {{1, "mask"}, {2, "lmsk"}, {3, "fold"}, {4, "norm"}, {5, "patt"},
                            {6, "liwk"}, {7, "shap"}, {8, "text"}, {9, "ngrd"}, {10, "pers"},
                            {11, "grid"}, {12, "symm"}, {13, "rulr"}};
    for (const NumTag& e : table) {
        EXPECT_EQ(tag_from_layer_type(e.n), T(e.tag)) << e.n;
        EXPECT_EQ(tag_to_layer_type(T(e.tag)), e.n) << e.tag;
    }
    // The internal type, 0 and out-of-range values are written as raster layers.
    for (u32 n : {0u, 14u, 15u, 0xFFFFFFFFu}) EXPECT_EQ(tag_from_layer_type(n), T("norm")) << n;
    // Matching is exact in case and blanks, and an unknown tag reads as type 4, the raster layer.
    // The internal type therefore does not survive a round trip: 14 is written as "norm" and read
    // as 4.
    for (const char* t : {"xxxx", "Norm", "mas ", "\0\0\0\0"}) EXPECT_EQ(tag_to_layer_type(T(t)), 4u) << t;
}

TEST(LayerTag, BlendModesBothWays)
{
    // Tags are unique only within their own table: "norm" is 1 as a blend mode but 4 as a layer
    // type, so the caller must choose the matching function.
    const NumTag table[] = {
        {0, "pass"},  {1, "norm"},  {2, "mult"},  {3, "scrn"},  {4, "over"},  {5, "sub "},  {6, "add "},
        {7, "sbad"},  {8, "burn"},  {9, "ddge"},  {10, "bndg"}, {11, "dark"}, {12, "cbrn"}, {13, "lbrn"},
        {14, "drkc"}, {15, "litn"}, {16, "cddg"}, {17, "lddg"}, {18, "litc"}, {19, "slit"}, {20, "hlit"},
        {21, "vlit"}, {22, "llit"}, {23, "plit"}, {24, "hmix"}, {25, "diff"}, {26, "excl"}, {27, "fsub"},
        {28, "fdiv"}, {29, "hue "}, {30, "sat "}, {31, "col "}, {32, "lum "}, {33, "ilit"}, {34, "cdif"}};
    for (const NumTag& e : table) {
        EXPECT_EQ(tag_from_blend_mode(e.n), T(e.tag)) << e.n;
        EXPECT_EQ(tag_to_blend_mode(T(e.tag)), e.n) << e.tag;
    }
    // Mode 35 (erase, no tag), 256 (which a byte cast would fold to 0) and beyond.
    for (u32 n : {35u, 36u, 256u, 257u, 0xFFFFFFFFu}) EXPECT_EQ(tag_from_blend_mode(n), T("norm")) << n;
    // The blank belongs to the tag: "sub" with another fourth byte is unknown.
    for (const char* t : {"subx", "sub\0", "add_", "hue\0", "lum.", "PASS", "zzzz"})
        EXPECT_EQ(tag_to_blend_mode(T(t)), 1u) << t;
}

TEST(LayerTag, BlendDisplayTextsComeFromTheKernelTable)
{
    // Spot checks across both display sets, including the [TS] group.
    EXPECT_STREQ(blend_mode_name(0, false)->english, "Pass");
    // The second argument selects the display set, and the same mode can have a different text in
    // each.
    EXPECT_STREQ(blend_mode_name(5, false)->english, "Shade");
    EXPECT_STREQ(blend_mode_name(5, true)->english, "Linear Burn");
    EXPECT_STREQ(blend_mode_name(10, true)->english, "Vivid Light");
    EXPECT_STREQ(blend_mode_name(11, true)->english, "Darken");
    EXPECT_STREQ(blend_mode_name(25, false)->english, "[TS] Difference");
    EXPECT_STREQ(blend_mode_name(34, false)->key, "BlendMode_Difference");
    // A mode without display text gives a null pointer, so callers must test it before reading the
    // fields.
    EXPECT_EQ(blend_mode_name(35, false), nullptr);
}

TEST(LayerTag, AttributesBothWays)
{
    // The position is the attribute index, the same one that indexes the attrs array of a layer.
    const char* keys[23] = {"mgid", "blnd", "opac", "pant", "cgrp", "loc0", "loc1", "loc2",
                            "loc3", "ivlm", "uslm", "mvlm", "psel", "pval", "pscl", "itex",
                            "esel", "frwd", "frin", "cbth", "bhsh", "bhlp", "bhag"};
    for (i32 i = 0; i < 23; i++) {
        EXPECT_EQ(layer_attr_to_tag(i), T(keys[i])) << i;
        EXPECT_EQ(tag_to_layer_attr(T(keys[i])), i) << keys[i];
    }
    // "unkn" stands for no attribute and reads back as -1, unlike types and blend modes, whose
    // fallback is a valid value.
    for (i32 i : {-1, 23, 24, 1000}) EXPECT_EQ(layer_attr_to_tag(i), T("unkn")) << i;
    for (const char* t : {"unkn", "BLND", "opa ", "norm"}) EXPECT_EQ(tag_to_layer_attr(T(t)), -1) << t;
}

TEST(LayerTag, EffectsAndColourModesBothWays)
{
    const NumTag effects[] = {{0, "none"}, {1, "frng"}, {2, "cbin"}, {3, "bton"}};
    const wchar_t* effect_texts[] = {L"[ No effect ]", L"Water Fringe", L"Binary Color", L"Halftone"};
    for (const NumTag& e : effects) {
        EXPECT_EQ(tag_from_layer_effect((i32)e.n), T(e.tag));
        EXPECT_EQ(tag_to_layer_effect(T(e.tag)), (i32)e.n);
        EXPECT_STREQ(layer_effect_text((i32)e.n), effect_texts[e.n]);
    }
    // The two fallbacks differ: an effect out of range still gets the tag "none", but its text is
    // null.
    for (i32 k : {-1, 4, 99}) {
        EXPECT_EQ(tag_from_layer_effect(k), T("none"));
        EXPECT_EQ(layer_effect_text(k), nullptr);
    }
    // "norm" is a valid colour mode tag but unknown as an effect, so it reads as 0, no effect.
    EXPECT_EQ(tag_to_layer_effect(T("norm")), 0);

    const NumTag modes[] = {{0, "norm"}, {1, "vivd"}, {2, "deep"}, {3, "mult"}, {4, "ver1"}};
    const wchar_t* mode_texts[] = {L"Normal", L"Vivid", L"Deep", L"Multiply", L"Ver.1 Like"};
    for (const NumTag& e : modes) {
        EXPECT_EQ(tag_from_effect_color_mode(e.n), T(e.tag));
        EXPECT_EQ(tag_to_effect_color_mode(T(e.tag)), e.n);
        EXPECT_STREQ(effect_color_mode_text(e.n), mode_texts[e.n]);
    }
    // Out-of-range colour modes are written as "norm", and an unknown tag is read back as 0, the
    // same mode.
    for (u32 m : {5u, 255u, 0xFFFFFFFFu}) EXPECT_EQ(tag_from_effect_color_mode(m), T("norm"));
    EXPECT_EQ(tag_to_effect_color_mode(T("ver2")), 0u);
    EXPECT_STREQ(effect_color_mode_title, L"Layer Effect Color");
}

TEST(LayerTag, OlderNumbers)
{
    // Pairs of old and new number. The old list lacks "patt" and "ngrd", so 5 to 7 move up by one
    // and 8 to 10 by two: 8 becomes 10. Anything else becomes 4, a raster layer.
    const u32 types[][2] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 6}, {6, 7}, {7, 8}, {8, 10},
                            {9, 11}, {10, 12}, {0, 4}, {11, 4}, {13, 4}, {0xFFFFFFFF, 4}};
    for (auto& e : types) EXPECT_EQ(layer_type_from_old_number(e[0]), e[1]) << e[0];

    // Old index -> new index: the effect and paper groups swap places.
    const i32 attrs[][2] = {{0, 0},   {11, 11}, {12, 16}, {13, 17}, {14, 18}, {15, 19}, {16, 12},
                            {17, 13}, {18, 14}, {19, 15}, {20, -1}, {-1, -1}, {22, -1}};
    for (auto& e : attrs) EXPECT_EQ(layer_attr_from_old_index(e[0]), e[1]) << e[0];
    // Every old attribute keeps its key across the renumbering.
    const char* old_keys[20] = {"mgid", "blnd", "opac", "pant", "cgrp", "loc0", "loc1", "loc2", "loc3", "ivlm",
                                "uslm", "mvlm", "esel", "frwd", "frin", "cbth", "psel", "pval", "pscl", "itex"};
    // Follows each old index through to its tag: old 12 maps to 16, which is "esel", and old 16
    // maps to 12, "psel". The present indices 20 to 22 have no old counterpart.
    for (i32 i = 0; i < 20; i++) EXPECT_EQ(layer_attr_to_tag(layer_attr_from_old_index(i)), T(old_keys[i])) << i;
}

} // namespace
