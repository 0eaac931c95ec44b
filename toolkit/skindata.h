// The stored form of the built-in skin: "skindata" blocks (one per skin
// table) and colour tables, and the rules that turn their value words,
// expressions and coordinate words into pixels for a DPI.
//
// A block is read in place; every offset counts from its first byte and
// every record sits at an 8-byte-aligned offset. Fields are little-endian.
// Resolution works on a decoded copy: value lists are resolved in place and
// an expression caches its result in its first two words.
//
// The DPI scale s is 2.14 fixed point: 16384 is 100 %, s = DPI x 16384 / 96.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

#define SKIN_MAGIC "skindata"

// Value word kinds (bits 24-27) and flags.
#define SKIN_VALUE_SCALED 0u
#define SKIN_VALUE_UNSCALED 1u
#define SKIN_VALUE_REFERENCE 2u
#define SKIN_VALUE_EXPRESSION 3u
#define SKIN_VALUE_ROUND 0x80000000u
#define SKIN_VALUE_ODD 0x40000000u

// Expression words: kinds 0-3 push, kind 4 operates.
#define SKIN_EXPR_END 0x04000000u
#define SKIN_EXPR_CACHED 0x04000001u
#define SKIN_EXPR_ADD 0x04000002u
#define SKIN_EXPR_SUB 0x04000003u
#define SKIN_EXPR_MUL 0x04000004u
#define SKIN_EXPR_DIV 0x04000005u
#define SKIN_EXPR_MAX_WORDS 32
#define SKIN_EXPR_STACK 64

// Coordinate words: anchor bits 28-29, offset kind bits 24-27, bit 31 negates.
#define SKIN_ANCHOR_LOW 0u  // the target's left or top
#define SKIN_ANCHOR_HIGH 1u // its right or bottom
#define SKIN_ANCHOR_MID 2u  // (low + high) >> 1
#define SKIN_ANCHOR_ZERO 3u // the coordinate 0
#define SKIN_COORD_NEGATE 0x80000000u

enum SkinPieceKind : u8 { PIECE_NORMAL = 0, PIECE_FRAME = 1, PIECE_ASSEMBLY = 2, PIECE_ADAPTIVE = 3 };

enum SkinDataKind : u8 {
    DT_NONE = 0,
    DT_PARENT = 1,
    DT_COLOR = 2,
    DT_TILED = 3,
    DT_TILED_FRAME = 4, // as 3, only inside frames and assemblies
    DT_PATDAT = 5,
    DT_IMAGE = 6,
    DT_TILEDSRC = 7,
    DT_IMAGESRC = 8,
    DT_PATVEC = 9,
    DT_VECTOR = 10,
    DT_RENDERED = 11,
    DT_COLORIDX = 12,
    DT_PATIDX = 13,
};

struct SkinDataHeader {
    char magic[8];
    u32 size; // of the whole block
    u32 table;
    u32 part_count;
    u32 flags; // bit 0 decoded
    u64 values; // offset of the main value table
    // u64 parts[part_count]: offsets of the SkinPart records
};

struct SkinValueList {
    u32 count;
    u8 resolved;
    u8 padding[3];
    // u32 values[count]
};

struct SkinPart {
    u32 piece_count;
    u32 flags; // bit 0 decoded, bit 1 checked
    u64 values; // offset of the part's value list, 0 none
    // u64 pieces[piece_count]
};

struct SkinPiece {
    u8 kind;
    u8 data_kind;
    u8 quantum; // 0 DPI scale, 255 not scaled, q: rounded down to 1/q
    u8 flags;   // bit 0 scaled, bit 1 checked
    u32 coords[4]; // left, top, right, bottom
    u8 data_count;
    u8 extra_count; // child pieces (kinds 1-3) or extra entries (kind 0)
    u8 has_source;
    u8 align;
    // u64 entries[data_count + extra_count (+ 2)]
};

struct SkinImageRecord {
    char tag[4]; // "BIMG" or "VIMG"
    u32 prepared;
    u32 a; // the 'BM' bitmap or the vector program
    u32 b; // the SkinPalette
};

struct SkinPaletteEntry {
    u16 a, b; // colour indices
    u16 weight; // 0..256 towards b
    u16 zero;
};

static_assert(sizeof(SkinDataHeader) == 32, "skindata header");
static_assert(sizeof(SkinValueList) == 8, "value list head");
static_assert(sizeof(SkinPart) == 16, "part head");
static_assert(sizeof(SkinPiece) == 24, "piece head");
static_assert(sizeof(SkinImageRecord) == 16, "image record");
static_assert(sizeof(SkinPaletteEntry) == 8, "palette entry");

template <class T> inline T* skin_at(void* block, u64 offset)
{
    return reinterpret_cast<T*>(static_cast<u8*>(block) + offset);
}
template <class T> inline const T* skin_at(const void* block, u64 offset)
{
    return reinterpret_cast<const T*>(static_cast<const u8*>(block) + offset);
}
inline u32* skin_values(SkinValueList* list) { return reinterpret_cast<u32*>(list + 1); }
inline const u32* skin_values(const SkinValueList* list) { return reinterpret_cast<const u32*>(list + 1); }
inline const u64* skin_part_offsets(const SkinDataHeader* h) { return reinterpret_cast<const u64*>(h + 1); }
inline const u64* skin_piece_offsets(const SkinPart* p) { return reinterpret_cast<const u64*>(p + 1); }
inline const u64* skin_piece_entries(const SkinPiece* p) { return reinterpret_cast<const u64*>(p + 1); }

// DPI x 16384 / 96.
i32 skin_dpi_scale(int dpi);
// The scale of a quantum: s for 0, 16384 for 255, otherwise s rounded down
// to a multiple of 1/q: trunc(float((q s) >> 14) / q x 16384).
i32 skin_quantum_scale(i32 s, u32 quantum);

// Resolves one value word. References reach main-table entries below
// ref_limit (the current index while the main table itself is resolved, its
// count for a part's list); main may be null (no entries).
u32 skin_value_resolve(u8* block, const SkinValueList* main, u32 word, i32 s, u32 ref_limit);
// Resolves a list in place (once: the resolved flag is set). Pass the main
// table as both list and main to resolve the main table.
void skin_values_resolve(u8* block, SkinValueList* list, const SkinValueList* main, i32 s);
// The expression at the offset; caches its result in its first two words.
i32 skin_expr_eval(u8* block, u32 offset, const SkinValueList* main, i32 s);
// A coordinate word scaled: (offset << 2) | anchor. Kind 0 offsets use the
// piece scale, expressions the DPI scale s.
u32 skin_coord_scale(u8* block, const SkinValueList* main, u32 word, i32 s, i32 piece_scale);
// The edge of a scaled coordinate word between the target's low and high
// edges.
i32 skin_coord_edge(u32 scaled, i32 low, i32 high);
// The rectangle of a piece with scaled coordinate words inside the target;
// the right edge is raised to the left and the bottom to the top.
void skin_piece_place(const SkinPiece* piece, const Rect* target, Rect* out);
// Colour k of a colour table (index 0 reads the count word); 0 for an index
// at or past the count.
u32 skin_table_colour(const u32* table, u32 k);
// A palette entry's colour: A, or each of red, green and blue
// (B w + A (256 - w) + 128) >> 8.
u32 skin_palette_colour(const SkinPaletteEntry* entry, const u32* table);
