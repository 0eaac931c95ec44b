// Four-character tags of layer types, blend modes, layer attributes, layer
// effects and effect colour modes: the form these small numbers take in canvas
// files, history step files and the vector object stream.
//
// In memory a tag is the 32-bit number whose most significant byte is the
// first character ("norm" is 0x6E6F726D); writers store it big-endian, so the
// bytes read in file order give the same number back through tag_from_bytes.
#pragma once

#include "foundation/base.h"

constexpr u32 make_tag(const char (&s)[5])
{
    return (u32)(u8)s[0] << 24 | (u32)(u8)s[1] << 16 | (u32)(u8)s[2] << 8 | (u32)(u8)s[3];
}
inline u32 tag_from_bytes(const u8* p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }
inline void tag_to_bytes(u32 tag, u8* p)
{
    p[0] = (u8)(tag >> 24);
    p[1] = (u8)(tag >> 16);
    p[2] = (u8)(tag >> 8);
    p[3] = (u8)tag;
}

// Number of entries of a layer's attribute table.
#define LAYER_ATTR_COUNT 23

enum LayerAttr : i32 {
    LAYER_ATTR_MGID = 0,  // move group id
    LAYER_ATTR_BLND = 1,  // blend mode
    LAYER_ATTR_OPAC = 2,  // opacity, percent
    LAYER_ATTR_PANT = 3,  // second percentage (stored and recorded only)
    LAYER_ATTR_CGRP = 4,  // clipping group
    LAYER_ATTR_LOC0 = 5,  // lock: preserve pixel opacity
    LAYER_ATTR_LOC1 = 6,  // lock: protect from painting
    LAYER_ATTR_LOC2 = 7,  // lock: protect from moving
    LAYER_ATTR_LOC3 = 8,  // lock: protect from modifying
    LAYER_ATTR_IVLM = 9,  // layer mask options: bit 0 inverted, bit 7 attached
    LAYER_ATTR_USLM = 10, // layer mask in use
    LAYER_ATTR_MVLM = 11, // layer mask moves with its layer
    LAYER_ATTR_PSEL = 12, // paper texture asset id
    LAYER_ATTR_PVAL = 13, // paper texture intensity, percent
    LAYER_ATTR_PSCL = 14, // paper texture scale, percent
    LAYER_ATTR_ITEX = 15, // paper texture on linework
    LAYER_ATTR_ESEL = 16, // layer effect kind
    LAYER_ATTR_FRWD = 17, // water fringe width, pixels
    LAYER_ATTR_FRIN = 18, // water fringe intensity, percent
    LAYER_ATTR_CBTH = 19, // binary colour threshold, percent
    LAYER_ATTR_BHSH = 20, // halftone dot shape
    LAYER_ATTR_BHLP = 21, // halftone ruling, lines per inch
    LAYER_ATTR_BHAG = 22, // halftone angle, degrees
};

enum LayerEffectKind : i32 {
    LAYER_EFFECT_NONE = 0,
    LAYER_EFFECT_FRINGE = 1,
    LAYER_EFFECT_BINARY = 2,
    LAYER_EFFECT_HALFTONE = 3,
};

enum EffectColorMode : u8 {
    EFFECT_COLOR_NORMAL = 0,
    EFFECT_COLOR_VIVID = 1,
    EFFECT_COLOR_DEEP = 2,
    EFFECT_COLOR_MULTIPLY = 3,
    EFFECT_COLOR_VER1 = 4,
};

// Layer types: 1 to 13 have tags; the internal type 14 and anything unknown
// are written as "norm", and unknown tags read as a raster layer (4).
u32 tag_from_layer_type(u32 type);
u32 tag_to_layer_type(u32 tag);

// Blend modes 0 to 34 (the index into the pixel formats' kernel banks);
// unknown modes are written as "norm", unknown tags read as normal (1).
u32 tag_from_blend_mode(u32 mode);
u32 tag_to_blend_mode(u32 tag);

// Attribute keys: unknown indices give "unkn", unknown keys -1.
u32 layer_attr_to_tag(i32 index);
i32 tag_to_layer_attr(u32 tag);

// Layer effect kinds: unknown kinds and tags mean no effect.
u32 tag_from_layer_effect(i32 kind);
i32 tag_to_layer_effect(u32 tag);
// Display text of an effect kind; kinds outside 0..3 give null.
const wchar_t* layer_effect_text(i32 kind);

// Canvas effect colour modes: unknown modes and tags mean normal (0).
u32 tag_from_effect_color_mode(u32 mode);
u32 tag_to_effect_color_mode(u32 tag);
// Display text of a mode (null outside 0..4) and the title of the choice.
const wchar_t* effect_color_mode_text(u32 mode);
extern const wchar_t effect_color_mode_title[];

// Older history step files carry numbers instead of tags.
u32 layer_type_from_old_number(u32 n);
i32 layer_attr_from_old_index(i32 n);
