// Blend mode tags and display names.
#include <cstring>

#include "pixel/blend.h"

namespace {

// Stored tags of modes 0..34, four characters each.
const char kTags[35][5] = {"pass", "norm", "mult", "scrn", "over", "sub ", "add ", "sbad", "burn",
                           "ddge", "bndg", "dark", "cbrn", "lbrn", "drkc", "litn", "cddg", "lddg",
                           "litc", "slit", "hlit", "vlit", "llit", "plit", "hmix", "diff", "excl",
                           "fsub", "fdiv", "hue ", "sat ", "col ", "lum ", "ilit", "cdif"};

// Indexed by mode number in the same order as kTags, so a row added or moved here needs the same
// change there. The identifier and the shown label can differ: mode 5 is BlendMode_Subtract but
// reads "Shade", while the label "Subtract" belongs to mode 27.
const BlendModeName kNames[35] = {
    {"BlendMode_Pass", "Pass", "通過"},
    {"BlendMode_Normal", "Normal", "通常"},
    {"BlendMode_Multiply", "Multiply", "乗算"},
    {"BlendMode_Screen", "Screen", "スクリーン"},
    {"BlendMode_Overlay", "Overlay", "オーバーレイ"},
    {"BlendMode_Subtract", "Shade", "陰影"},
    {"BlendMode_Add", "Shine", "発光"},
    {"BlendMode_AddSubtract", "Shade/Shine", "明暗"},
    {"BlendMode_Burn", "Burn", "焼き込み"},
    {"BlendMode_Dodge", "Dodge", "覆い焼き"},
    {"BlendMode_BurnDodge", "Burn/Dodge", "焼き/覆い"},
    {"BlendMode_Darken", "Darken", "比較(暗)"},
    {"BlendMode_TsColorBurn", "[TS] Color Burn", "[TS] 焼き込みカラー"},
    {"BlendMode_TsLinerBurn", "[TS] Linear Burn", "[TS] 焼き込み(リニア)"},
    {"BlendMode_DarkenColor", "Darken Color", "カラー比較(暗)"},
    {"BlendMode_Lighten", "Lighten", "比較(明)"},
    {"BlendMode_TsColorDodge", "[TS] Color Dodge", "[TS] 覆い焼きカラー"},
    {"BlendMode_TsLinerDodge", "[TS] Linear Dodge", "[TS] 覆い焼き(リニア)"},
    {"BlendMode_LightenColor", "Lighten Color", "カラー比較(明)"},
    {"BlendMode_SoftLight", "Soft Light", "ソフトライト"},
    {"BlendMode_HardLight", "Hard Light", "ハードライト"},
    {"BlendMode_TsVividLight", "[TS] Vivid Light", "[TS] ビビッドライト"},
    {"BlendMode_TsLinerLight", "[TS] Linear Light", "[TS] リニアライト"},
    {"BlendMode_PinLight", "Pin Light", "ピンライト"},
    {"BlendMode_TsHardMix", "[TS] Hard Mix", "[TS] ハードミックス"},
    {"BlendMode_TsDifference", "[TS] Difference", "[TS] 差の絶対値"},
    {"BlendMode_Exclution", "Exclude", "除外"},
    {"BlendMode_Fsub", "Subtract", "減算"},
    {"BlendMode_Fdiv", "Divide", "除算"},
    {"BlendMode_Hue", "Hue", "色相"},
    {"BlendMode_Saturation", "Saturation", "彩度"},
    {"BlendMode_Color", "Color", "カラー"},
    {"BlendMode_Luminosity", "Luminosity", "輝度"},
    {"BlendMode_HardMix", "Hard Mix", "ハードミックス"},
    {"BlendMode_Difference", "Difference", "差の絶対値"},
};

// The second table differs only in modes 5 to 10.
const BlendModeName kAltNames[6] = {
    {"BlendMode_LinerBurn", "Linear Burn", "焼き込み(リニア)"},
    {"BlendMode_LinerDodge", "Linear Dodge", "覆い焼き(リニア)"},
    {"BlendMode_LinerLight", "Linear Light", "リニアライト"},
    {"BlendMode_ColorBurn", "Color Burn", "焼き込みカラー"},
    {"BlendMode_ColorDodge", "Color Dodge", "覆い焼きカラー"},
    {"BlendMode_VividLight", "Vivid Light", "ビビッドライト"},
};

} // namespace

// A mode of 35 or more gets the tag of normal, so the result can be used without a null check.
const char* blend_mode_tag(BlendMode mode) { return mode < 35 ? kTags[mode] : kTags[BLEND_NORMAL]; }

// Inverse of blend_mode_tag for modes 0 to 34. Exactly four bytes are compared, so the tag needs
// no terminator, but padding spaces count: "sub " matches mode 5.
BlendMode blend_mode_from_tag(const char tag[4])
{
    // The position in kTags is the mode number; the tags are distinct, so at most one can match.
    for (u8 i = 0; i < 35; i++)
        if (memcmp(kTags[i], tag, 4) == 0)
            return i;
    // An unknown tag becomes normal, which the caller cannot tell from a stored "norm".
    return BLEND_NORMAL;
}

const BlendModeName* blend_mode_name(BlendMode mode, bool alt_names)
{
    // Unlike blend_mode_tag there is no fallback here: callers must be ready for null.
    if (mode >= 35)
        return nullptr;
    // Mode 5 takes kAltNames[0], "Linear Burn", and mode 10 takes kAltNames[5], "Vivid Light"; the
    // stored tag of the mode stays the same.
    if (alt_names && mode >= 5 && mode <= 10)
        return &kAltNames[mode - 5];
    return &kNames[mode];
}
