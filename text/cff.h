// PostScript outlines of OpenType faces: the 'CFF ' and 'CFF2' tables read
// from their bytes into a CffFont (INDEXes, DICTs, font DICTs with their
// private data and local subroutines, FDSelect, the CFF2 variation store),
// and the Type 2 charstring interpreter that draws one glyph into the cubic
// parts of a GlyphOutline. Works on a table held in memory, apart from any
// face record: the face loader hands the table's bytes to cff_open and keeps
// the CffFont with the face.
#pragma once

#include "foundation/base.h"
#include "raster/glyphoutline.h"

struct CffFont;

// Results (0xE0030000 + framework text number, or a Windows code).
#define CFF_ERR_MEMORY 0xE0030001u      // "Insufficient memory."
#define CFF_ERR_INTERNAL 0xE0030002u    // "Internal error." (malformed blend or vsindex of a DICT)
#define CFF_ERR_UNSUPPORTED 0xE003001Bu // "[TTfont] The font file is unsupported."
#define CFF_ERR_CORRUPT 0xE0030020u     // "[TTfont] The font file is corrupted."
#define CFF_ERR_RANGE 0xE0030023u       // data outside the table
#define CFF_ERR_OPERAND 0xE0030024u     // a DICT operand that is not a number
#define CFF_ERR_NULL_GLYPH 0xE0030025u  // "[TTfont] A null glyph."
#define CFF_ERR_PARAMETER 87u           // ERROR_INVALID_PARAMETER: DICT operand stack overflow
#define CFF_ERR_TOO_LARGE 122u          // ERROR_INSUFFICIENT_BUFFER
#define CFF_ERR_TYPE 1630u              // ERROR_UNSUPPORTED_TYPE: a non-integer vsindex or blend count

// Limits of one glyph's outline.
#define CFF_MAX_CONTOURS 4096
#define CFF_MAX_POINTS 65536
// Scratch that cff_glyph_outline needs for the outline's arrays (its one
// element, contour ends and points at their limits), plus alignment slack.
#define CFF_OUTLINE_SCRATCH (8 + 8 + 2 * CFF_MAX_CONTOURS + 9 * CFF_MAX_POINTS)

// Reads the table (cff2: a 'CFF2' table, else 'CFF '). The bytes are copied;
// the caller's buffer may go after the call.
ErrorCode cff_open(const u8* data, u32 length, bool cff2, CffFont** out);
void cff_close(CffFont** font);

// The number of glyphs (the CharStrings INDEX count).
u32 cff_glyph_count(const CffFont* font);
// The glyph's charstring as offset from the start of the table and length,
// and its font DICT (0 without FDSelect). 0, or CFF_ERR_CORRUPT for a glyph
// id out of range or an offset that does not lie in the INDEX data.
ErrorCode cff_glyph_location(const CffFont* font, u32 glyph, u32* offset, u32* length, u16* fd_index);

// Glyph bounds in font units: floor of the points' minimum, ceiling of the
// maximum.
struct CffBounds {
    i16 x_min, y_min, x_max, y_max;
};

// Runs the glyph's charstring into the outline fields of out (cubic, elements,
// contour_ends, points and their counts; the other fields are left as they
// are); the arrays go into scratch, which must hold CFF_OUTLINE_SCRATCH bytes
// (else CFF_ERR_TOO_LARGE) and stays the arrays' store until the caller
// reuses it. bounds may be null. 0 with an outline; CFF_ERR_NULL_GLYPH for a
// glyph that draws nothing (counts 0); another code otherwise (counts 0).
ErrorCode cff_glyph_outline(const CffFont* font, u32 glyph, GlyphOutline* out, u8* scratch, u32 scratch_size,
                            CffBounds* bounds);

// Runs a charstring of the font's font DICT fd_index (its local subroutines
// and CFF2 region count) as cff_glyph_outline does. The bytes need not lie
// in the table.
ErrorCode t2_run(const CffFont* font, u32 fd_index, const u8* charstring, u32 length, GlyphOutline* out, u8* scratch,
                 u32 scratch_size, CffBounds* bounds);

// What the font holds, for its users' checks: the font DICT count, and the
// subroutine INDEX of font DICT fd (global when fd is ~0u) as the table
// offset of its first data byte, its data size and entry count (all 0 when
// absent). false when fd names no font DICT.
u32 cff_font_dict_count(const CffFont* font);
bool cff_subr_index(const CffFont* font, u32 fd, u32* data_offset, u32* data_size, u32* count);

// offset[i] - 1 of an INDEX offset array (count + 1 entries of off_size
// bytes, big-endian), or -1 when i names no entry or off_size is not 1..4.
i64 cff_offset_at(const u8* offsets, u32 count, u32 off_size, u32 i);
