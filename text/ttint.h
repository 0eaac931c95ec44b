// The font engine's own records: font files, their faces and tables, face
// names, families, the character map pages and the engine state. Only the
// font engine's files include this; everything here runs under the font lock.
#pragma once

#include "foundation/base.h"
#include "foundation/list.h"
#include "foundation/stream.h"
#include "text/tthash.h"
#include "text/ttlib.h"

#include <windows.h>

#define TT_PATH_MAX 260
#define TT_SCRATCH_SIZE 0x100000u
#define TT_MAX_TABLES 128
#define TT_MAX_COLLECTION 255
#define TT_FILE_SIZE_MAX 0x0FFFFFFFu
#define TT_GLYPH_BLOCK 128
#define TT_GLYPH_BLOCKS 512

#define TT_TAG(a, b, c, d) (((u32)(a) << 24) | ((u32)(b) << 16) | ((u32)(c) << 8) | (u32)(d))

// Face table flags (the available-parts mask).
#define TTF_LOCA 0x1u
#define TTF_HMTX 0x2u
#define TTF_VMTX 0x4u
#define TTF_CFF 0x8u
#define TTF_HHEA 0x10000u
#define TTF_VHEA 0x20000u
#define TTF_GLYF 0x40000u
#define TTF_KERN 0x100000u
#define TTF_GDEF 0x200000u
#define TTF_GPOS 0x400000u
#define TTF_GSUB 0x800000u
#define TTF_VORG 0x1000000u

// How a FontFile's bytes are reached, by the first character of its path.
enum FontPathKind : u8 { FONTPATH_FILE = 0, FONTPATH_GDI = 1, FONTPATH_BUILTIN = 2 };

struct FontFace;
struct FontFile;

// One glyph's cached record; blocks of TT_GLYPH_BLOCK, the block's first
// record's flags hold the parts filled for the whole block.
struct GlyphRecord {
    u16 flags;
    i16 advance_width, advance_height, lsb, tsb;
    u16 length; // outline data bytes, 0 for an empty glyph
    u32 offset; // from the start of the font file
    u64 features;
    u16 substitutes[4];
    u16 fd_index;
    i16 vorg_y;
};

// Parsed copies kept by their FontTable, in native order.
struct HeadCopy {
    u16 major, minor;
    u32 revision, checksum_adjust, magic;
    u16 flags, units_per_em;
    u64 created, modified;
    i16 x_min, y_min, x_max, y_max;
    u16 mac_style, lowest_ppem;
    i16 direction_hint, loca_format, glyph_format;
};
struct Os2Copy {
    u16 version;
    i16 avg_char_width;
    u16 weight_class, width_class, fs_type;
    i16 sub[10], strikeout_size, strikeout_pos, family_class;
    u8 panose[10];
    u32 unicode_range[4];
    u8 vendor[4];
    u16 fs_selection, first_char, last_char;
    i16 typo_ascender, typo_descender, typo_line_gap;
    u16 win_ascent, win_descent;
    u32 codepage_range[2];
    i16 x_height, cap_height;
    u16 default_char, break_char, max_context, lower_optical, upper_optical;
};
struct MaxpCopy {
    u32 version;
    u16 num_glyphs;
    u16 rest[13];
};
struct PostCopy {
    u32 version, italic_angle;
    i16 underline_position, underline_thickness;
    u32 fixed_pitch, min_mem42, max_mem42, min_mem1, max_mem1;
};
struct HheaCopy {
    u32 version;
    i16 ascender, descender, line_gap;
    u16 advance_max;
    i16 min_first_side, min_second_side, max_extent, caret_rise, caret_run, caret_offset;
    i16 metric_format;
    u16 metric_count;
};
struct VorgEntry {
    u16 glyph;
    i16 y;
};
struct VorgCopy {
    u16 major, minor;
    i16 default_y;
    u16 count; // entries follow the record
};
inline VorgEntry* vorg_entries(const VorgCopy* v) { return (VorgEntry*)(v + 1); }
// Only the named instances' subfamily name IDs of 'fvar' are used.
struct FvarCopy {
    u16 major, minor, axis_count, instance_count; // subfamily name IDs follow the record
};
inline u16* fvar_subfamilies(const FvarCopy* f) { return (u16*)(f + 1); }
struct CmapRecord {
    u8 platform, encoding, format, priority;
    u16 language;
    u32 offset; // absolute, in the file
    u32 length;
};
struct CmapCopy {
    u16 version, count; // records follow the record
    u32 reserved;
};
inline CmapRecord* cmap_records(const CmapCopy* c) { return (CmapRecord*)(c + 1); }

// Code point to glyph id: 32 planes of 256 pages of 256 entries, made on demand.
struct CmapPages {
    u8 plane_count;
    u16** planes[32];
};

// One table directory entry of a file, shared by the faces that list it.
struct CffFont;
struct OtlTableState; // text/ttlayout.h

struct FontTable {
    u32 tag, checksum, offset, length;
    void* parsed;        // the parser's kept copy
    GlyphRecord** pages; // glyph record blocks of a glyf table
    CffFont* cff_font;   // a 'CFF ' or 'CFF2' table read (text/cff.h)
    OtlTableState* otl;  // GDEF, GSUB and GPOS as prepared (text/ttlayout.h)
    u8 done;             // read once; later faces only take its values
};

struct FaceName {
    FaceName* next;
    FaceName* prev;
    FontFace* face;
    wchar_t name[32];
    u32 style;
    u16 language;
    u16 instance;
    u8 stale;
};

// What a face learnt from its tables; ttfile_merge replaces it as a whole.
struct FaceData {
    FontTable** tables;
    u16 table_count;
    FontTable *cmap, *loca, *glyf, *cff, *hmtx, *vmtx, *vorg, *kern, *gdef, *gpos, *gsub, *hhea, *vhea;
    char* design_languages;
    char* supported_languages;
    const FvarCopy* fvar;
    GlyphRecord** glyph_pages;
    CmapPages* cmap_pages;
    u32 file_size, table_flags, style, offset;
    u16 glyph_count, hmetric_count, vmetric_count, units_per_em, weight_class, fs_selection;
    i16 typo_ascender, typo_descender, typo_line_gap;
    u16 win_ascent, win_descent;
    i16 bounds[4];
    i16 last_advance_width, last_advance_height;
    u8 have_last_width, have_last_height;
    u8 loaded, cff_outlines, variable, name_read, os2_read, symbol, long_loca, fixed_pitch;
};

struct FontFace {
    FontFace* next;
    FontFace* prev;
    FontFile* file;
    Stream* stream;
    wchar_t full_name[64];
    ListHead names;         // FaceName
    ListHead retired_names; // FaceName a refresh no longer found
    FaceName* preferred;
    u8 stale;
    u32 collection_index; // in its file (0 for a plain font file)
    FaceData d;
};

struct FontFile {
    HashNode node; // file table list and hash, keyed by key
    FontFile* open_next;
    u8 in_open_list;
    u8 kind;
    u8 user_font;
    u8 stale;
    Stream* stream;
    wchar_t* path;
    wchar_t* key; // lower-cased path, or the GDI key
    ListHead faces;
    ListHead retired_faces;
    FontTable** tables;
    u32 table_count, table_capacity;
    u64 file_index, write_time;
    HFONT font;
    u32 gdi_selector; // ~0 until known
    const u8* data;   // built-in bytes
    u32 data_size;
};

struct FontFamily {
    HashNode node; // keyed by name
    FontFace* faces[4]; // regular, bold, italic, bold italic
    const char* design_languages;
    const char* supported_languages;
    u64 write_time;
    u16 language;
    u16 fixed_pitch;
    u8 stale;
    u8 gdi_only;
    wchar_t name[32];
    // A placeholder's family of GDI's substitute, as found after refresh
    // substitute_refresh - 1 (0: not looked for since).
    FontFamily* substitute;
    u32 substitute_refresh;
};

// The engine state (text/ttlib.cpp).
struct FontEngine {
    CRITICAL_SECTION lock;
    u32 lock_count;
    u8 initialised, lock_made, catalogue_built, changed;
    u32 refreshes; // catalogue refreshes so far
    u8* scratch;
    FontFile* open_files; // files whose stream was opened, most recent first
    HashList files;        // FontFile
    HashList display;      // FontFamily, what ttlib_enum_families lists
    HashList names;        // FontFamily, what ttlib_family_find searches
    ListHead retired_files;
    ListHead retired_names;
    FontFile* fallback_file;
    FontFace* fallback_face;
    HDC dc;
    HGDIOBJ dc_font;      // the font the context had when made
    HGDIOBJ dc_selected;  // the font selected now
    wchar_t fonts_folder[TT_PATH_MAX];
    wchar_t user_fonts_folder[TT_PATH_MAX];
    const wchar_t* registry_key; // the font list key (tests may point it elsewhere)
    bool gdi_scan_off;           // tests of a catalogue of their own list alone
    // The folder the name cache's folder goes in: the local data folder, or
    // what a test names ("" for none); kept over a shutdown, as the key.
    const wchar_t* cache_base;
    u8 cache_read;         // the name cache was looked for this run
    ErrorCode cache_result; // what its read gave (ttcache_read)
    wchar_t cache_folder[TT_PATH_MAX];
    wchar_t cache_path[TT_PATH_MAX]; // empty: no cache
};

extern FontEngine tt;

// Big-endian reads of font data.
inline u16 be16(const u8* p) { return (u16)(p[0] << 8 | p[1]); }
inline i16 be16s(const u8* p) { return (i16)be16(p); }
inline u32 be32(const u8* p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

// Streams and table reads (ttstream.cpp).
ErrorCode gffstream_open(Stream** out, HFONT font, u32* selector);
void gffstream_close(Stream** var);
ErrorCode mfstream_open(Stream** out, const void* data, u32 size);
void mfstream_close(Stream** var);
u8* ttlib_scratch(u32 size);
ErrorCode tttable_read(const FontTable* table, Stream* s, void* destination, u32 n);
int tttable_check(const u8* table, u32 length, const u8* p, u32 n);
ErrorCode ttstream_tell32(Stream* s, u32* out);
// Seeks to the table and reads all of it into the scratch buffer.
ErrorCode tttable_load(const FontTable* table, Stream* s, u8** out);

// Files and faces (ttfile.cpp).
FontFile* ttfile_create(u8 user_font, const wchar_t* path);
ErrorCode ttfile_open(FontFile** out, u8 user_font, const wchar_t* path);
// The file index and last-write time of a font file whose stream is open.
ErrorCode ttfile_identity(FontFile* file, u64* index, u64* write_time);
ErrorCode ttfile_stream_open(FontFile* file);
void ttfile_stream_close(FontFile* file);
ErrorCode ttfile_probe(FontFile* file);
ErrorCode ttface_add(FontFile* file, u32 offset);
FontFace* ttface_create(FontFile* file, u32 offset);
ErrorCode ttface_read_directory(FontFace* face);
FontTable* ttfile_table_add(FontFile* file, u32 tag, u32 checksum, u32 offset, u32 length);
ErrorCode ttfile_load_names(FontFile* file);
void ttfile_merge(FontFile* existing, FontFile* fresh);
void ttfile_touch(FontFile* file);
void ttlib_close_idle_streams();
void ttfile_free(FontFile* file);
void ttfile_tables_free(FontFile* file);
void ttface_data_free(FontFace* face);
void ttface_free(FontFace* face);
void ttface_choose_preferred(FontFace* face);
// Opens the file's stream when closed and hands it to the face.
ErrorCode ttface_stream(FontFace* face);

// Table parsers (ttables.cpp).
ErrorCode ttface_parse_name(FontFace* face, Stream* s, FontTable* t);
ErrorCode ttface_parse_head(FontFace* face, Stream* s, FontTable* t);
ErrorCode ttface_parse_os2(FontFace* face, Stream* s, FontTable* t, bool restyle);
ErrorCode ttface_parse_maxp(FontFace* face, Stream* s, FontTable* t);
ErrorCode ttface_parse_post(FontFace* face, Stream* s, FontTable* t);
ErrorCode ttface_parse_meta(FontFace* face, Stream* s, FontTable* t);
ErrorCode ttface_parse_hhea(FontFace* face, Stream* s, FontTable* t);
ErrorCode ttface_parse_vhea(FontFace* face, Stream* s, FontTable* t);
ErrorCode ttface_parse_vorg(FontFace* face, Stream* s, FontTable* t);
ErrorCode ttface_parse_fvar(FontFace* face, Stream* s, FontTable* t);
ErrorCode ttface_parse_cmap(FontFace* face, Stream* s, FontTable* t);
ErrorCode ttface_build_cmap(FontFace* face);
void ttface_cmap_free(FontFace* face);
ErrorCode ttname_decode(const u8* table, u32 length, u32 record, wchar_t* buffer, u32 characters);
ErrorCode ttface_add_name(FontFace* face, const wchar_t* name, u16 language, u16 instance);
ErrorCode ttface_add_name_unique(FontFace* face, const wchar_t* name, u16 language, u16 instance);
FaceName* ttface_preferred_name(FontFace* face, u16 language);

// CFF and CFF2 faces (ttcff.cpp): the table read, the records' CFF part,
// the outline of a CFF glyph.
ErrorCode ttface_parse_cff(FontFace* face, Stream* s, FontTable* t, bool cff2);
ErrorCode ttcff_fill_records(FontFace* face, GlyphRecord* block, u32 b, u32 count);
ErrorCode ttcff_outline(FontFace* face, u32 glyph, u32 parts, GlyphOutline* out);

// Outlines of glyf glyphs (glyf.cpp).
struct CompositePart {
    CompositePart* next;
    u16 flags, glyph;
    i32 arg1, arg2;
    float a, b, c, d;
};
// Work areas of the outline in the scratch buffer.
#define GLYF_AREA_ELEMENTS 65536u
#define GLYF_AREA_CONTOUR_ENDS 67584u
#define GLYF_AREA_POINTS 75776u
#define GLYF_MAX_ELEMENTS 255
#define GLYF_MAX_CONTOURS 4095
#define GLYF_MAX_POINTS 32767
// Composite chains deeper than this are taken as a glyph that contains itself.
#define GLYF_MAX_DEPTH 16
ErrorCode glyf_simple(const u8* data, u32 length, u16 depth, GlyphOutline* out);
ErrorCode glyf_composite_parts(const u8* data, u32 length, CompositePart** list);
void glyf_parts_free(CompositePart* list);
ErrorCode glyf_place_part(const CompositePart* part, i32 composite_first, i32 part_first, GlyphOutline* out);

// Glyph records (ttglyph.cpp).
ErrorCode ttglyph_record(FontFace* face, u32 glyph, u32 parts, GlyphRecord** out);
void ttglyph_pages_free(GlyphRecord** pages);

// The directory offset of a face known by its collection index alone (a
// face of the name cache, or of a file that was retired): the collection
// header's entry, or 0 for a plain font file.
ErrorCode ttface_locate(FontFace* face);

// The font name cache (ttcache.cpp): its place under a folder (none for an
// empty one), the read at the first refresh of an empty catalogue and the
// write at shutdown (false when abandoned). The read says why it took
// nothing, for its callers' tests; nobody reports it: 0 taken, a file
// error (2 no cache), 11 not a cache (its magic), 38 cut short, 1743 a
// string past its limit, 13 records out of place, 0xE0030001 out of memory.
void ttcache_set_place(const wchar_t* folder);
ErrorCode ttcache_read();
bool ttcache_write();

// Catalogue (ttcatalog.cpp).
ErrorCode ttlib_refresh();
void ttlib_catalogue_free();
