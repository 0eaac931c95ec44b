// The built-in tool types and presets: their names in files, their classes
// and their display texts. Constant tables; the behaviour-kind maps of the
// types are in tools/toolkinds.h.
#pragma once

#include "foundation/base.h"
#include "tools/toolkinds.h"

struct ToolTypeEntry {
    const char* name; // null for an empty entry
    u64 value;
};

// Tool classes: what kind of parameter block and side object a type has.
enum ToolClass : u32 {
    TOOL_CLASS_NONE = 0,
    // TOOL_CLASS_BRUSH (1) is defined with the tool record.
    TOOL_CLASS_GRADATION = 2,
    TOOL_CLASS_PATHEDIT = 3,
    TOOL_CLASS_SHAPECOL = 4,
    TOOL_CLASS_INKPRS = 5,
    TOOL_CLASS_SHAPEPATH = 6,
    TOOL_CLASS_BEVEL = 7,
    TOOL_CLASS_MARQUEE = 8,
    TOOL_CLASS_LASSO = 9,
    TOOL_CLASS_FILL = 10,
    TOOL_CLASS_NEWSHAPE = 11,
    TOOL_CLASS_TEXT = 12,
    TOOL_CLASS_MOVE = 13,
    TOOL_CLASS_ZOOM = 14,
    TOOL_CLASS_ROTATE = 15,
    TOOL_CLASS_HAND = 16,
    TOOL_CLASS_SYRINGE = 17,
};
#define TOOL_CLASS_COUNT 18u

// Tool types by number (the index of the type table).
enum ToolType : u32 {
    TOOL_MARQUEE = 1, TOOL_LASSO, TOOL_WAND, TOOL_NEWSHAPE, TOOL_NEWTEXT, TOOL_MOVE, TOOL_ZOOM, TOOL_ROTATE,
    TOOL_HAND, TOOL_SYRINGE, TOOL_SELPEN, TOOL_SELERS, TOOL_PENCIL, TOOL_AIRBRUSH, TOOL_ERASER, TOOL_BRUSH,
    TOOL_WATER, TOOL_MARKER, TOOL_DOTPEN, TOOL_EFFPEN, TOOL_SCATTER, TOOL_BLUR, TOOL_SMUDGE, TOOL_LIQUIFY,
    TOOL_BSELPEN, TOOL_BSELERS, TOOL_BINPEN, TOOL_BINERS, TOOL_LASSOFILL, TOOL_BUCKET, TOOL_GRADATION,
    TOOL_PATHEDIT, TOOL_SHAPECOL, TOOL_INKPEN, TOOL_INKERS, TOOL_INKCHG, TOOL_INKCURV, TOOL_INKLINE,
    TOOL_BINKPEN, TOOL_BINKERS, TOOL_BINKCHG, TOOL_BINKCURV, TOOL_BINKLINE, TOOL_INKPRS, TOOL_SHAPEPEN,
    TOOL_SHAPECHG, TOOL_PATHPLOT, TOOL_PATHLINE, TOOL_PATHBEVL,
};

// 50 entries; entry 0 is empty and each value equals its index.
extern const ToolTypeEntry tool_type_table[TOOL_TYPE_COUNT];
// 24 entries; the value is the preset id (the StringId of its title).
#define TOOL_PRESET_COUNT 24u
#define TOOL_PRESET_FIRST 0x20580u
#define TOOL_PRESET_LAST 0x20596u
extern const ToolTypeEntry tool_preset_table[TOOL_PRESET_COUNT];
// The class of each type.
extern const u32 tool_class_table[TOOL_TYPE_COUNT];

// A display text: the text id, its key in the text table and its English
// text, whose line break splits the tool's name from its second line.
struct ToolDisplayText {
    u32 id;
    const wchar_t* key;
    const wchar_t* english;
};
// By type (id 0x20598 + type) and by preset index (id preset id + 0x4B);
// entries without a text have a null key.
extern const ToolDisplayText tool_type_texts[TOOL_TYPE_COUNT];
extern const ToolDisplayText tool_preset_texts[TOOL_PRESET_COUNT];

// The text of a display text id in the current language; the application
// installs it (null: the English texts of the tables). A null answer means
// the text does not exist.
extern const wchar_t* (*tool_text_lookup)(u32 id);
const wchar_t* tool_text(const ToolDisplayText& text);

// Type 1..49 of the name (exact comparison), or 0.
u32 tool_type_by_name(const char* name);
// The preset id of the name (indexes 1..23), or 0.
u32 tool_preset_by_name(const char* name);
// The preset table entry of an id, or null outside the valid range or for
// an entry without a name.
const ToolTypeEntry* tool_preset_entry(u32 preset_id);
u32 tool_class_of(u32 type);
// Tool box 1..3 that follows a layer of that type: linework 2, shape 3, else 1.
u32 tool_box_for_layer_type(u32 layer_type);
// Splits a display text into its two lines of at most 15 characters: the
// first line is cut at 15; the second line is what follows the line break
// and stays empty when the first line was cut.
void tool_display_split(const wchar_t* text, wchar_t line1[16], wchar_t line2[16]);

// Art presets, first-generation presets.
inline bool tool_preset_is_art(u32 id) { return id >= 0x20580u && id <= 0x20584u; }
inline bool tool_preset_is_v1(u32 id) { return id >= 0x20586u && id <= 0x20596u; }
