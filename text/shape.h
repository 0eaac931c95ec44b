// OpenType shaping of the glyphs of a text layout: the glyph mapping of a
// paragraph's runs hands each run of one face and script to the GSUB and
// GPOS features its script uses (ligatures, contextual and positional
// forms, vertical forms, kerning, mark attachment). Runs whose tables are
// damaged keep the glyphs the character map gave them.
#pragma once

#include "foundation/base.h"

struct FontFace;
struct GlyphRecord;
struct TextObject;
struct TextGlyph;

// One glyph of a shaping run.
struct ShapeItem {
    GlyphRecord* record; // null for a removed glyph
    u32 props;           // bits 20-22 joining type, bits 23-24 vertical orientation
    u16 glyph;           // 0xFFFF: removed by a ligature
    u16 hinv;
    u32 source;          // index of its glyph in the layout
    i16 x_place, y_place, x_adv, y_adv; // design units, from GPOS
    u8 flags, state;
};

// Item flags and state bits.
#define SHAPE_MARK 0x01u
#define SHAPE_COMPONENT 0x10u
#define SHAPE_LIGATURE 0x20u
#define SHAPE_CONTINUES 0x01u  // state: continues the previous cluster
#define SHAPE_ODD 0x02u        // state: odd bidirectional level
#define SHAPE_REMOVED 0x40u    // state: a removed ligature component
#define SHAPE_SELECTED 0x80u   // state: selected for the lookup being run
#define SHAPE_FORM_SHIFT 4     // state bits 4-5: joining form
#define SHAPE_JOIN_SHIFT 20
#define SHAPE_ORIENT_SHIFT 23

// Applies the GSUB and then the GPOS features of the script (its number in
// the engine's script table) to the items, under the font lock; vertical
// runs also take the vertical forms. 0, or the error that ended the run
// (the items are then as they were before).
ErrorCode text_ot_shape_run(FontFace* face, u32 script, bool vertical, ShapeItem* items, u32 count);

// Shapes glyphs [a, b) of a layout as the character map gave them (faces
// by style slot): each run of one face, style and script through
// text_ot_shape_run; changed glyphs take their new metrics, ligature
// components continue their ligature's cluster, and the clusters of
// [a, b) are numbered again after `cluster`.
void text_shape_glyphs(const TextObject* t, FontFace* const* faces, bool vertical, TextGlyph* glyphs, u32 a, u32 b,
                       u32 cluster);
// The same for the n glyphs of a ruby's reading (its units and their slots
// of the text's style table), as its base text is shaped.
void text_shape_reading(const TextObject* t, const wchar_t* text, const u16* slots, u32 n, FontFace* const* faces,
                        bool vertical, TextGlyph* glyphs);

// The script number of a character for the choice of features (0 for the
// characters every script shares).
u32 text_script_of(u32 c);
