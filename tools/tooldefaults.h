// Default parameters of new tools by type and preset, the value ranges of the
// brush-like tools' blocks and their normalisation after every read.
#pragma once

#include "foundation/base.h"

struct ToolRecord;
struct ToolParams;

// A four-character tag as a 32-bit field whose bytes read the characters.
constexpr u32 tool_tag(const char (&s)[5])
{
    return (u32)(u8)s[0] | (u32)(u8)s[1] << 8 | (u32)(u8)s[2] << 16 | (u32)(u8)s[3] << 24;
}

// The class 1 block values every brush-like tool starts from.
void brush_defaults_class(ToolParams* p);
// The type's own defaults, every class (the record's stabilizer and
// selection display included).
void tool_defaults_type(ToolRecord* tool);
// The preset's defaults after the type's (class 1 only).
void tool_defaults_preset(ToolRecord* tool);

// One clamp range [min, max] of a class 1 field for a type.
struct BrushRange {
    i32 min, max;
};
// The range of the named field for the type, false when the field has no
// row or the type is not brush-like. Keys as stored ("blurthres" for the
// blur threshold row).
bool brush_range_of(u32 type, const char* key, BrushRange* out);

// Normalises a class 1 block after reading or replacing it: the blend mode
// from modstr, the size scale, the clamps, then the material names into
// asset ids (parameters, reserved and initial block).
void brush_params_normalise(ToolRecord* tool);
// The block part of it (blend mode, size scale, clamps) for one block.
void brush_block_normalise(u32 type, ToolParams* p);
// Material resolution of one block.
void brush_block_resolve_materials(u32 type, ToolParams* p);

// The text of a text key in the current language (the application installs
// it; null or an empty answer: the English names of the tables).
extern const wchar_t* (*tool_key_text)(const wchar_t* key);
