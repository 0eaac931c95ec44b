// Tag tables of layer types, blend modes, attributes and effects.
#include "document/layertag.h"

#include "pixel/blend.h"

namespace {

// Index = layer type; entry 0 and the internal type have no tag.
constexpr u32 kTypeTags[14] = {
    0,
    make_tag("mask"), make_tag("lmsk"), make_tag("fold"), make_tag("norm"), make_tag("patt"),
    make_tag("liwk"), make_tag("shap"), make_tag("text"), make_tag("ngrd"), make_tag("pers"),
    make_tag("grid"), make_tag("symm"), make_tag("rulr"),
};

// The position is the LayerAttr value and is used for lookup in both directions, so the order has
// to follow the enum: entry 16 is "esel", LAYER_ATTR_ESEL.
constexpr u32 kAttrTags[LAYER_ATTR_COUNT] = {
    make_tag("mgid"), make_tag("blnd"), make_tag("opac"), make_tag("pant"), make_tag("cgrp"),
    make_tag("loc0"), make_tag("loc1"), make_tag("loc2"), make_tag("loc3"), make_tag("ivlm"),
    make_tag("uslm"), make_tag("mvlm"), make_tag("psel"), make_tag("pval"), make_tag("pscl"),
    make_tag("itex"), make_tag("esel"), make_tag("frwd"), make_tag("frin"), make_tag("cbth"),
    make_tag("bhsh"), make_tag("bhlp"), make_tag("bhag"),
};

// Index = effect kind, shared with kEffectTexts; entry 0 is also what unknown kinds are written
// as.
constexpr u32 kEffectTags[4] = {make_tag("none"), make_tag("frng"), make_tag("cbin"), make_tag("bton")};
const wchar_t* const kEffectTexts[4] = {L"[ No effect ]", L"Water Fringe", L"Binary Color", L"Halftone"};

// Index = EffectColorMode, shared with kColorModeTexts, so both tables have to change together.
constexpr u32 kColorModeTags[5] = {make_tag("norm"), make_tag("vivd"), make_tag("deep"), make_tag("mult"),
                                   make_tag("ver1")};
const wchar_t* const kColorModeTexts[5] = {L"Normal", L"Vivid", L"Deep", L"Multiply", L"Ver.1 Like"};

} // namespace

// A const at namespace scope is normally local to its source file; the extern declaration in the
// header gives this one external linkage.
const wchar_t effect_color_mode_title[] = L"Layer Effect Color";

u32 tag_from_layer_type(u32 type)
{
    // Type 14 is written as "norm" and so reads back as 4: the internal type does not survive a
    // round trip.
    return type >= 1 && type <= 13 ? kTypeTags[type] : make_tag("norm");
}

u32 tag_to_layer_type(u32 tag)
{
    // The search starts at 1 because entry 0 holds 0; a zero tag therefore gives 4 and not type 0.
    for (u32 t = 1; t <= 13; t++)
        if (kTypeTags[t] == tag) return t;
    return 4;
}

// The blend tag strings live with the kernels; only the number form is added here.
u32 tag_from_blend_mode(u32 mode)
{
    // The range is checked before the cast, so mode 35 is looked up as normal.
    const char* s = blend_mode_tag(mode <= 34 ? (BlendMode)mode : (BlendMode)BLEND_NORMAL);
    return tag_from_bytes(reinterpret_cast<const u8*>(s));
}

u32 tag_to_blend_mode(u32 tag)
{
    // Exactly four characters with no terminator, so the lookup cannot treat s as a C string.
    char s[4];
    tag_to_bytes(tag, reinterpret_cast<u8*>(s));
    return blend_mode_from_tag(s);
}

u32 layer_attr_to_tag(i32 index)
{
    // The index is signed, so the -1 that tag_to_layer_attr returns for an unknown key is caught
    // here and becomes "unkn", which in turn reads back as -1.
    return index >= 0 && index < LAYER_ATTR_COUNT ? kAttrTags[index] : make_tag("unkn");
}

i32 tag_to_layer_attr(u32 tag)
{
    for (i32 i = 0; i < LAYER_ATTR_COUNT; i++)
        if (kAttrTags[i] == tag) return i;
    return -1;
}

u32 tag_from_layer_effect(i32 kind) { return kind >= 0 && kind <= 3 ? kEffectTags[kind] : kEffectTags[0]; }

i32 tag_to_layer_effect(u32 tag)
{
    // Kind 0 needs no test, since "none" and unknown tags both end at the return below.
    for (i32 k = 1; k <= 3; k++)
        if (kEffectTags[k] == tag) return k;
    return LAYER_EFFECT_NONE;
}

// An unknown kind has no text, although tag_from_layer_effect still writes it as "none".
const wchar_t* layer_effect_text(i32 kind) { return kind >= 0 && kind <= 3 ? kEffectTexts[kind] : nullptr; }

u32 tag_from_effect_color_mode(u32 mode) { return mode <= 4 ? kColorModeTags[mode] : kColorModeTags[0]; }

u32 tag_to_effect_color_mode(u32 tag)
{
    // "norm" is left to the fallback, which gives the same value 0.
    for (u32 m = 1; m <= 4; m++)
        if (kColorModeTags[m] == tag) return m;
    return EFFECT_COLOR_NORMAL;
}

const wchar_t* effect_color_mode_text(u32 mode) { return mode <= 4 ? kColorModeTexts[mode] : nullptr; }

// The older numbering had no pattern, paper grid or "rulr" layers.
u32 layer_type_from_old_number(u32 n)
{
    // Old numbers from 5 move up by one for the pattern type, and from 8 by two for the paper grid
    // as well; old 4 is still 4 through the default.
    switch (n) {
    case 1: case 2: case 3: return n;
    case 5: return 6;
    case 6: return 7;
    case 7: return 8;
    case 8: return 10;
    case 9: return 11;
    case 10: return 12;
    default: return 4;
    }
}

// The older table had 20 attributes, the effect group (16..19 now) ahead of
// the paper group (12..15 now), and no halftone attributes.
i32 layer_attr_from_old_index(i32 n)
{
    if (n >= 0 && n <= 11) return n;
    // The two groups of four trade places: old 12 becomes 16 (effect kind) and old 16 becomes 12
    // (paper texture).
    if (n >= 12 && n <= 15) return n + 4;
    if (n >= 16 && n <= 19) return n - 4;
    return -1;
}
