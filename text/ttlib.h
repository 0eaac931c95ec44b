// The font engine's entry points for the text engine and the text layers:
// families of the catalogue, faces, their metrics, character maps, glyph
// records and unhinted glyph outlines in font units. Every caller holds the
// font lock (ttlib_lock) while it uses a FontFace or anything it returned;
// ttlib_family_find, ttlib_face_open and ttlib_enum_families take it
// themselves.
#pragma once

#include "foundation/base.h"
#include "raster/glyphoutline.h"

struct FontFamily; // opaque to callers outside the font engine
struct FontFace;
struct GlyphRecord; // text/ttglyph.h

// Typographic ascender, descender and line gap (absolute values of the
// OS/2 fields), Windows ascent and descent.
struct FaceMetrics {
    u16 typo_ascender, typo_descender, typo_line_gap, win_ascent, win_descent;
};

// Engine failures (framework texts of the font-data category).
#define TTERR_UNSUPPORTED 0xE003001Bu
#define TTERR_FILESIZE 0xE003001Cu
#define TTERR_CORRUPTED 0xE0030020u
#define TTERR_TABLE_LACKED 0xE0030021u
#define TTERR_TABLE_NOT_EXIST 0xE0030022u
#define TTERR_OUTSIDE_TABLE 0xE0030023u
#define TTERR_DATA_NOT_EXIST 0xE0030024u
#define TTERR_NULL_GLYPH 0xE0030025u
#define TTERR_NOT_FOUND 1168u // ERROR_NOT_FOUND: no family of that name
#define TTERR_BADARG 87u    // ERROR_INVALID_PARAMETER: no face, or a glyph beyond the count
#define TTERR_NOT_LOADED 21u // ERROR_NOT_READY: the face was never loaded

// Style flags of ttlib_face_open.
#define TTSTYLE_BOLD 4u
#define TTSTYLE_ITALIC 8u

// Glyph record parts (also the face's available-parts flags).
#define GLYPH_PART_LOCA 1u
#define GLYPH_PART_HMETRICS 2u
#define GLYPH_PART_VMETRICS 4u
#define GLYPH_PART_CFF 8u

// Start and stop (the application shell calls them once each). ttlib_init
// returns 0 or -1; a second call returns 0.
int ttlib_init();
void ttlib_shutdown();
bool ttlib_running();

// The recursive font lock; the outermost unlock closes every font file the
// engine opened meanwhile.
void ttlib_lock();
void ttlib_unlock();

// 0 found; 1168 not found (with create: a placeholder family that draws with
// the fallback face is returned all the same).
ErrorCode ttlib_family_find(FontFamily** out, const wchar_t* name, bool create);
// The family that draws a placeholder (a name the machine lacks): the one
// Windows substitutes for the name, as every program's text then shows, or
// the placeholder itself (the fallback face's boxes) when GDI names none the
// catalogue holds. Other families draw themselves. Takes the font lock.
FontFamily* ttlib_family_substitute(FontFamily* family, const wchar_t* name);
// Always 0 and a face (the fallback face when nothing else): *style in: 4
// bold, 8 italic; out: the bits the caller must synthesise.
ErrorCode ttlib_face_open(FontFace** out, u32* style, FontFamily* family);
ErrorCode ttlib_face_load(FontFace* face);
ErrorCode ttlib_family_name(FontFamily* family, wchar_t name[32]); // 0; 87 without a family
ErrorCode ttlib_face_metrics(FontFace* face, FaceMetrics* out); // 0, 21 not loaded, 87 no face
u32 ttlib_face_units_per_em(FontFace* face);                    // head.unitsPerEm (0 without a face)
int ttlib_face_is_symbol(FontFace* face);                        // 1 symbol cmap, 0 not, -1 no face / not loaded
u16 ttlib_cmap_lookup(FontFace* face, u32 code_point);           // glyph id, 0 unmapped

// parts: 2 horizontal metrics, 6 with vertical metrics and origin (1 and 8
// are added by the engine as the face needs them).
ErrorCode ttlib_glyph_lookup(FontFace* face, u32 glyph, u32 parts, GlyphRecord** out);
// 0 with an outline; 0xE0030025 for a glyph without outline (metrics
// filled); another code otherwise (record cleared). The arrays lie in the
// engine's scratch buffer and stay valid until the next font engine call
// under the same lock.
ErrorCode ttlib_glyph_outline(FontFace* face, u32 glyph, u32 parts, GlyphOutline* out);

// Catalogue walks: flags 1 display families, 2 their faces, 4 font files, 8
// faces of each file, 0x8000 refresh first. The callback's first non-zero
// result stops the walk and is returned.
struct FontEnumRecord {
    u32 kind; // 1 family, 2 face, 4 file
    u32 style;
    u16 language;
    u16 fixed_pitch;
    u8 stale;
    u64 write_time;
    const wchar_t* name;
    const char* design_languages;
    const char* supported_languages;
    const wchar_t* path;
    const wchar_t* file_name;
    // Families: the family itself and the two keys the listing is grouped
    // by (its order's: 0 proportional, 1 fixed pitch; 0 the user's
    // language, 1 another).
    FontFamily* family;
    u16 group_keys[2];
};
typedef ErrorCode (*FontEnumCallback)(const FontEnumRecord* record, void* user);
#define TTENUM_FAMILIES 1u
#define TTENUM_FAMILY_FACES 2u
#define TTENUM_FILES 4u
#define TTENUM_FILE_FACES 8u
#define TTENUM_REFRESH 0x8000u
ErrorCode ttlib_enum_families(u32 flags, FontEnumCallback callback, void* user);
