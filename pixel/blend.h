// Blend modes and the blend kernels of the three tile formats.
//
// Every PixelFormat ends with two banks of 36 kernels indexed by BlendMode:
// blend_over composites the source over the destination (alpha union),
// blend_atop keeps the destination alpha (clipping groups, locked opacity).
// A kernel works in place on one destination tile from one source tile of the
// same format: for `rows` rows it processes pixels start .. start + width - 1,
// then moves start on by one tile row (32 pixels). width and start are
// multiples of the format's pixels_per_vector; opacity is 0..0x4000.
#pragma once

#include "foundation/base.h"

typedef u8 BlendMode;

enum : u8 {
    BLEND_PASS = 0,
    BLEND_NORMAL = 1,
    BLEND_MULTIPLY = 2,
    BLEND_SCREEN = 3,
    BLEND_OVERLAY = 4,
    BLEND_SHADE = 5,
    BLEND_SHINE = 6,
    BLEND_SHADE_SHINE = 7,
    BLEND_BURN = 8,
    BLEND_DODGE = 9,
    BLEND_BURN_DODGE = 10,
    BLEND_DARKEN = 11,
    BLEND_TS_COLOR_BURN = 12,
    BLEND_TS_LINEAR_BURN = 13,
    BLEND_DARKEN_COLOR = 14,
    BLEND_LIGHTEN = 15,
    BLEND_TS_COLOR_DODGE = 16,
    BLEND_TS_LINEAR_DODGE = 17,
    BLEND_LIGHTEN_COLOR = 18,
    BLEND_SOFT_LIGHT = 19,
    BLEND_HARD_LIGHT = 20,
    BLEND_TS_VIVID_LIGHT = 21,
    BLEND_TS_LINEAR_LIGHT = 22,
    BLEND_PIN_LIGHT = 23,
    BLEND_TS_HARD_MIX = 24,
    BLEND_TS_DIFFERENCE = 25,
    BLEND_EXCLUDE = 26,
    BLEND_SUBTRACT = 27,
    BLEND_DIVIDE = 28,
    BLEND_HUE = 29,
    BLEND_SATURATION = 30,
    BLEND_COLOR = 31,
    BLEND_LUMINOSITY = 32,
    BLEND_HARD_MIX = 33,
    BLEND_DIFFERENCE = 34,
    BLEND_ERASE = 35, // brush engine only, blend_over only; never stored
    BLEND_MODE_COUNT = 36
};

typedef void (*BlendKernel)(void* dst, const void* src, u32 width, u32 rows, u32 start, u32 opacity);

// Four-character tag of a mode as stored in canvas files and history
// ("sub " etc. end in a blank); mode 35 and out-of-range numbers give "norm".
const char* blend_mode_tag(BlendMode mode);
// Mode of a four-character tag; unknown tags read as BLEND_NORMAL.
BlendMode blend_mode_from_tag(const char tag[4]);

// Display names: the text-table key and its English and Japanese (UTF-8)
// texts; `alt_names` selects the second table (settings flag psblnamef),
// which differs in modes 5 to 10. Mode 35 has no name (null).
struct BlendModeName {
    const char* key;
    const char* english;
    const char* japanese;
};
const BlendModeName* blend_mode_name(BlendMode mode, bool alt_names);

// The kernels. Modes listed as (name) per format; slots 0 and 1 of both banks
// hold the normal kernels, slot 35 the erase kernel (over) or normal (atop).
#define BLEND_DECLARE(fmt, name)                                                                     \
    void pf_##fmt##_over_##name(void* dst, const void* src, u32 width, u32 rows, u32 start, u32 opacity); \
    void pf_##fmt##_atop_##name(void* dst, const void* src, u32 width, u32 rows, u32 start, u32 opacity);

// Modes that both the colour and the grey format implement.
#define BLEND_MODES_SHARED(X)                                                                        \
    X(normal) X(multiply) X(screen) X(overlay) X(shade) X(shine) X(shade_shine) X(burn) X(dodge)    \
    X(burn_dodge) X(darken) X(ts_color_burn) X(ts_linear_burn) X(lighten) X(ts_color_dodge)         \
    X(ts_linear_dodge) X(soft_light) X(hard_light) X(ts_vivid_light) X(ts_linear_light)             \
    X(pin_light) X(ts_hard_mix) X(ts_difference) X(exclude) X(subtract) X(divide) X(hard_mix)       \
    X(difference)
// Modes only the colour format has (grey layers composite them as normal).
#define BLEND_MODES_COLOR_ONLY(X) X(darken_color) X(lighten_color) X(hue) X(saturation) X(color) X(luminosity)

#define BLEND_DECLARE_COLOR(name) BLEND_DECLARE(color16x4, name)
#define BLEND_DECLARE_DUAL(name) BLEND_DECLARE(dual16x2, name)
BLEND_MODES_SHARED(BLEND_DECLARE_COLOR)
BLEND_MODES_COLOR_ONLY(BLEND_DECLARE_COLOR)
BLEND_MODES_SHARED(BLEND_DECLARE_DUAL)
#undef BLEND_DECLARE_COLOR
#undef BLEND_DECLARE_DUAL

void pf_color16x4_over_erase(void* dst, const void* src, u32 width, u32 rows, u32 start, u32 opacity);
void pf_dual16x2_over_erase(void* dst, const void* src, u32 width, u32 rows, u32 start, u32 opacity);
// Coverage union S + mul(d, 1 - S), S = mul(s, opacity): every mode, both banks.
void pf_mono16_blend_union(void* dst, const void* src, u32 width, u32 rows, u32 start, u32 opacity);

// The banks as they stand in the tile operation tables.
extern const BlendKernel blend_banks_color16x4[2][BLEND_MODE_COUNT]; // [0] over, [1] atop
extern const BlendKernel blend_banks_dual16x2[2][BLEND_MODE_COUNT];
extern const BlendKernel blend_banks_mono16[2][BLEND_MODE_COUNT];

// Bank initialisers, slot i = mode i, used by the tile operation tables.
#define BLEND_BANK_COLOR16X4_OVER { \
    pf_color16x4_over_normal, pf_color16x4_over_normal, pf_color16x4_over_multiply, pf_color16x4_over_screen, \
    pf_color16x4_over_overlay, pf_color16x4_over_shade, pf_color16x4_over_shine, pf_color16x4_over_shade_shine, \
    pf_color16x4_over_burn, pf_color16x4_over_dodge, pf_color16x4_over_burn_dodge, pf_color16x4_over_darken, \
    pf_color16x4_over_ts_color_burn, pf_color16x4_over_ts_linear_burn, pf_color16x4_over_darken_color, pf_color16x4_over_lighten, \
    pf_color16x4_over_ts_color_dodge, pf_color16x4_over_ts_linear_dodge, pf_color16x4_over_lighten_color, pf_color16x4_over_soft_light, \
    pf_color16x4_over_hard_light, pf_color16x4_over_ts_vivid_light, pf_color16x4_over_ts_linear_light, pf_color16x4_over_pin_light, \
    pf_color16x4_over_ts_hard_mix, pf_color16x4_over_ts_difference, pf_color16x4_over_exclude, pf_color16x4_over_subtract, \
    pf_color16x4_over_divide, pf_color16x4_over_hue, pf_color16x4_over_saturation, pf_color16x4_over_color, \
    pf_color16x4_over_luminosity, pf_color16x4_over_hard_mix, pf_color16x4_over_difference, pf_color16x4_over_erase \
}
#define BLEND_BANK_COLOR16X4_ATOP { \
    pf_color16x4_atop_normal, pf_color16x4_atop_normal, pf_color16x4_atop_multiply, pf_color16x4_atop_screen, \
    pf_color16x4_atop_overlay, pf_color16x4_atop_shade, pf_color16x4_atop_shine, pf_color16x4_atop_shade_shine, \
    pf_color16x4_atop_burn, pf_color16x4_atop_dodge, pf_color16x4_atop_burn_dodge, pf_color16x4_atop_darken, \
    pf_color16x4_atop_ts_color_burn, pf_color16x4_atop_ts_linear_burn, pf_color16x4_atop_darken_color, pf_color16x4_atop_lighten, \
    pf_color16x4_atop_ts_color_dodge, pf_color16x4_atop_ts_linear_dodge, pf_color16x4_atop_lighten_color, pf_color16x4_atop_soft_light, \
    pf_color16x4_atop_hard_light, pf_color16x4_atop_ts_vivid_light, pf_color16x4_atop_ts_linear_light, pf_color16x4_atop_pin_light, \
    pf_color16x4_atop_ts_hard_mix, pf_color16x4_atop_ts_difference, pf_color16x4_atop_exclude, pf_color16x4_atop_subtract, \
    pf_color16x4_atop_divide, pf_color16x4_atop_hue, pf_color16x4_atop_saturation, pf_color16x4_atop_color, \
    pf_color16x4_atop_luminosity, pf_color16x4_atop_hard_mix, pf_color16x4_atop_difference, pf_color16x4_atop_normal \
}
#define BLEND_BANK_DUAL16X2_OVER { \
    pf_dual16x2_over_normal, pf_dual16x2_over_normal, pf_dual16x2_over_multiply, pf_dual16x2_over_screen, \
    pf_dual16x2_over_overlay, pf_dual16x2_over_shade, pf_dual16x2_over_shine, pf_dual16x2_over_shade_shine, \
    pf_dual16x2_over_burn, pf_dual16x2_over_dodge, pf_dual16x2_over_burn_dodge, pf_dual16x2_over_darken, \
    pf_dual16x2_over_ts_color_burn, pf_dual16x2_over_ts_linear_burn, pf_dual16x2_over_normal, pf_dual16x2_over_lighten, \
    pf_dual16x2_over_ts_color_dodge, pf_dual16x2_over_ts_linear_dodge, pf_dual16x2_over_normal, pf_dual16x2_over_soft_light, \
    pf_dual16x2_over_hard_light, pf_dual16x2_over_ts_vivid_light, pf_dual16x2_over_ts_linear_light, pf_dual16x2_over_pin_light, \
    pf_dual16x2_over_ts_hard_mix, pf_dual16x2_over_ts_difference, pf_dual16x2_over_exclude, pf_dual16x2_over_subtract, \
    pf_dual16x2_over_divide, pf_dual16x2_over_normal, pf_dual16x2_over_normal, pf_dual16x2_over_normal, \
    pf_dual16x2_over_normal, pf_dual16x2_over_hard_mix, pf_dual16x2_over_difference, pf_dual16x2_over_erase \
}
#define BLEND_BANK_DUAL16X2_ATOP { \
    pf_dual16x2_atop_normal, pf_dual16x2_atop_normal, pf_dual16x2_atop_multiply, pf_dual16x2_atop_screen, \
    pf_dual16x2_atop_overlay, pf_dual16x2_atop_shade, pf_dual16x2_atop_shine, pf_dual16x2_atop_shade_shine, \
    pf_dual16x2_atop_burn, pf_dual16x2_atop_dodge, pf_dual16x2_atop_burn_dodge, pf_dual16x2_atop_darken, \
    pf_dual16x2_atop_ts_color_burn, pf_dual16x2_atop_ts_linear_burn, pf_dual16x2_atop_normal, pf_dual16x2_atop_lighten, \
    pf_dual16x2_atop_ts_color_dodge, pf_dual16x2_atop_ts_linear_dodge, pf_dual16x2_atop_normal, pf_dual16x2_atop_soft_light, \
    pf_dual16x2_atop_hard_light, pf_dual16x2_atop_ts_vivid_light, pf_dual16x2_atop_ts_linear_light, pf_dual16x2_atop_pin_light, \
    pf_dual16x2_atop_ts_hard_mix, pf_dual16x2_atop_ts_difference, pf_dual16x2_atop_exclude, pf_dual16x2_atop_subtract, \
    pf_dual16x2_atop_divide, pf_dual16x2_atop_normal, pf_dual16x2_atop_normal, pf_dual16x2_atop_normal, \
    pf_dual16x2_atop_normal, pf_dual16x2_atop_hard_mix, pf_dual16x2_atop_difference, pf_dual16x2_atop_normal \
}
#define BLEND_BANK_MONO16 { \
    pf_mono16_blend_union, pf_mono16_blend_union, pf_mono16_blend_union, pf_mono16_blend_union, pf_mono16_blend_union, pf_mono16_blend_union, \
    pf_mono16_blend_union, pf_mono16_blend_union, pf_mono16_blend_union, pf_mono16_blend_union, pf_mono16_blend_union, pf_mono16_blend_union, \
    pf_mono16_blend_union, pf_mono16_blend_union, pf_mono16_blend_union, pf_mono16_blend_union, pf_mono16_blend_union, pf_mono16_blend_union, \
    pf_mono16_blend_union, pf_mono16_blend_union, pf_mono16_blend_union, pf_mono16_blend_union, pf_mono16_blend_union, pf_mono16_blend_union, \
    pf_mono16_blend_union, pf_mono16_blend_union, pf_mono16_blend_union, pf_mono16_blend_union, pf_mono16_blend_union, pf_mono16_blend_union, \
    pf_mono16_blend_union, pf_mono16_blend_union, pf_mono16_blend_union, pf_mono16_blend_union, pf_mono16_blend_union, pf_mono16_blend_union \
}
