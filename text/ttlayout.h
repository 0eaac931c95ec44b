// OpenType layout tables of a face: the script, feature and lookup lists
// of GSUB and GPOS compiled into records, the GDEF class tables, the
// bounds checks of their sub-tables, and the feature steps that the text
// engine applies per script. The font engine prepares them when it loads
// a face (ttlayout_prepare); everything here runs under the font lock and
// reads the engine's own copies of the tables, never the file.
#pragma once

#include <vector>

#include "foundation/base.h"

struct FontFace;
struct FontTable;
struct Stream;

// Script numbers: positions in the engine's sorted table of 187 script tags.
#define OTL_SCRIPT_COUNT 187
#define OTL_SCRIPT_DFLT 0
u32 otl_script_tag(u32 number);     // the tag of a script number (DFLT past the table)
u8 otl_script_class(u32 number);    // its shaping class (0 past the table)
u32 otl_script_number(u32 tag);     // 0 for DFLT and for tags the table lacks

// Feature numbers of the compiled steps (and the glyph records' bits: GSUB
// feature n is bit n, GPOS feature n bit 56 + n).
enum : u8 {
    OTL_GSUB_FINA = 14, OTL_GSUB_INIT = 17, OTL_GSUB_LIGA = 18, OTL_GSUB_MEDI = 22, OTL_GSUB_VERT = 36,
    OTL_GPOS_KERN = 4,
    OTL_FEATURE_NONE = 255,
};
#define OTL_GPOS_BIT 56
u8 otl_feature_number(u32 tag, bool gpos); // 255 for a tag its table lacks

struct LayoutLookup {
    u32 offset; // of the Lookup table, from the start of GSUB or GPOS
    u16 type, flag, index, mark_set, subtable_count;
    const u8* subtables; // subtable_count big-endian offsets from the Lookup table
};
struct LayoutFeatureRef {
    u16 lookup_index;
    const LayoutLookup* lookup;
};
struct LayoutFeature {
    std::vector<LayoutFeatureRef> lookups;
};
struct FeatureStep {
    u8 feature; // its number
    u8 single;  // GSUB: one lookup of type 1 with one subtable
    const LayoutFeature* lookups;
};
struct LayoutLangSysFeature {
    u32 tag;
    u16 index;
    const LayoutFeature* feature;
};
struct LayoutLangSys {
    std::vector<FeatureStep> steps; // the compiled list, in the script class's order
    u16 flags;                       // GSUB: bit 0 a positional form feature is present
    u8 script, shaping_class;
    std::vector<LayoutLangSysFeature> features;
};
struct LayoutLangSysRecord {
    u32 tag;
    LayoutLangSys* langsys;
};
struct LayoutScript {
    u32 tag;
    LayoutLangSys* dflt; // or null
    std::vector<LayoutLangSysRecord> langs;
};
struct LayoutFeatureRecord {
    u32 tag;
    LayoutFeature* feature;
};

struct LayoutTables {
    u8* data; // the table copy
    u32 length;
    bool gpos;
    i16 dflt_mark; // -1 while the script list lacks a leading DFLT
    std::vector<LayoutScript> scripts;
    std::vector<LayoutFeatureRecord> features;
    std::vector<LayoutLookup*> lookups;
    std::vector<LayoutLangSys*> langsys_store; // owners of the LangSys records
    u8 script_map[OTL_SCRIPT_COUNT];
    // Entries compiled so far (lookup references of the features, LangSys
    // records and their features): records that share their sub-tables
    // could otherwise make billions of them from a few kilobytes.
    u32 entries;
};

struct GdefTables {
    u8* data;
    u32 length;
    const u8* glyph_classes;  // ClassDef, or null
    const u8* mark_classes;   // ClassDef, or null
    const u8* mark_sets;      // MarkGlyphSets, or null
};

// What a FontTable of GDEF, GSUB or GPOS keeps once prepared.
struct OtlTableState {
    ErrorCode error; // sticky: a failed preparation fails again
    LayoutTables* layout;
    GdefTables* gdef;
};

// Compiling (steps of the preparation; on table copies in memory).
ErrorCode otl_lookup_list(LayoutTables* lt, const u8* table, u32 length);
ErrorCode otl_feature_list(LayoutTables* lt, const u8* table, u32 length);
ErrorCode otl_script_list(LayoutTables* lt, const u8* table, u32 length);
ErrorCode otl_add_dflt(LayoutTables* lt);
void otl_free(LayoutTables* lt);
const LayoutLangSys* otl_langsys_find(const LayoutTables* lt, u32 script, u32 language);
void otl_state_free(OtlTableState* s);

u32 otl_valuerecord_size(u32 value_format);
// Bounds checks: 0, or 0xE0030023 after the font-data message.
ErrorCode otl_check_coverage(const u8* table, u32 length, u32 offset);
ErrorCode otl_check_classdef(const u8* table, u32 length, u32 offset);
ErrorCode otl_check_markglyphsets(const u8* table, u32 length, u32 offset);
ErrorCode otl_check_anchor(const u8* table, u32 length, u32 offset);
ErrorCode otl_check_markarray(const u8* table, u32 length, u32 offset);
ErrorCode otl_check_anchor_matrix(const u8* table, u32 length, u32 offset, u32 classes);
ErrorCode otl_check_ligature_array(const u8* table, u32 length, u32 offset, u32 classes);

// Coverage index of a glyph (-1 when not covered) and class of a glyph (0
// when the definition does not list it); every read is bounds-checked.
i32 otl_coverage(const u8* table, u32 length, u32 offset, u32 glyph);
u32 otl_class(const u8* table, u32 length, u32 offset, u32 glyph);

// The face's preparation at load: GDEF, then GSUB, then GPOS, each only if
// present and not yet prepared; failures leave the face without the table.
void ttlayout_prepare(FontFace* face, Stream* s);
ErrorCode ttface_parse_gdef(FontFace* face, Stream* s, FontTable* t);

// The prepared tables of a face (null without).
const LayoutTables* ttlib_layout_tables(FontFace* face, bool gpos);
const GdefTables* ttlib_gdef(FontFace* face);
// The compiled steps for a script and language (0: the default LangSys):
// the LangSys's flag word; *steps null and *count 0 without a table.
u32 ttlib_gsub_langsys(FontFace* face, u32 script, u32 language, const FeatureStep** steps, u32* count);
u32 ttlib_gpos_langsys(FontFace* face, u32 script, u32 language, const FeatureStep** steps, u32* count);
