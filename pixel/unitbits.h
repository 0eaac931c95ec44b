// Bit-mask kernels of the area fill. The fill engine works on units of
// 256 x 256 pixels; these kernels turn classifications and selections into
// bit masks, grow spans, combine and morph whole unit masks and write the
// per-tile result. They keep no state and touch only the buffers given.
//
// Bit x of a row (bit x % 8 of byte x / 8) is pixel column x: the least
// significant bit is the leftmost pixel.
//
// Layouts:
// - plain unit mask: 256 rows of 32 bytes;
// - margined unit mask: rows of UNIT_MROW (48) bytes, 8 bytes (64 columns) of
//   margin left and right, margin rows above and below; the pointer given to
//   a kernel addresses unit row 0 at its first unit byte;
// - tile column: 32 rows of one 32-bit word, 32 bytes apart (48 in a
//   margined mask);
// - 8-bit plane: rows of 256 bytes, 0 open, 255 a solid wall.
#pragma once

#include "foundation/base.h"

enum : int {
    UNIT_SIZE = 256,
    UNIT_ROW = 32,   // bytes per row of a plain unit mask
    UNIT_MROW = 48,  // bytes per row of a margined unit mask
    UNIT_MARGIN = 8, // margin bytes on each side of a margined row
    SMOOTH_BAND_ROW = 320,
};

// Tile state of unitbits_tile_states.
enum : u8 { UNIT_TILE_EMPTY = 0, UNIT_TILE_PARTIAL = 1, UNIT_TILE_FULL = 2 };

// Classification and selection into bits. Each writes one tile column of bit
// rows 32 bytes apart; bits from width to 31 of every written row are set
// (outside the canvas counts as blocked) and rows from `rows` to 31 are all
// ones. Rows are stored, not ORed.
//
// Mask state and slot follow the tile-slot convention: state 1 means *slot is
// the address of a one-channel block, state 0 that its low 16 bits are the
// solid value.
void bits_from_class8(u32* bits, const u8* plane, int width, int rows, u8 level);
void bits_mask_full(void* unused, u32* bits, int width, int rows, int mask_state, const u64* mask_slot, int invert);
// As bits_mask_full, and each plane byte b moves toward 255 by the mask:
//   b' = b + (((255 - b) * 4 * m) >> 16)   (m = 0x4000 reaches 255)
void class8_merge_selection(u8* plane, u32* bits, int width, int rows, int mask_state, const u64* mask_slot, int invert);

// 5 x 5 smoothing of detection mode 1. Bands hold 32 rows of 320 bytes with
// unit column 0 at byte 32; plane row b is row b % 32 of band (b + 32) / 32.
// Column sums are u16, entry i being column i - 32.
void colsum_set(u16* sums, const u8* bands, int width, int row);
void colsum_add(u16* sums, const u8* bands, int width, int row);
void colsum_sub(u16* sums, const u8* bands, int width, int row);
// r = (s * 2622) >> 16, about s / 25, with s the sum of column sums x-2..x+2;
// out[x] = r when r > threshold, else 0.
void colsum_box5(u8* out, const u16* sums, int width, int margin, int threshold);

// Span growth over a plane row and its blocked bits. A run spreads into
// rising values and across flat stretches only while they are at or below
// the level; the stopping pixel is part of the run.
int span_scan_right(const u8* plane_row, int start, int level, const u32* blocked_row);
int span_scan_left(const u8* plane_row, int start, int level, const u32* blocked_row);
void span_seed_row(const u8* cur_row, const u8* nb_row, int start, int end, int level, const u32* nb_blocked, u32* out);

// Whole 256-bit rows.
void row256_or(u32* a, const u32* b);
void row256_and(u32* a, const u32* b);
void row256_not(u32* a, const u32* b);
void row256_andnot(u32* a, const u32* b);
// out = c AND NOT b; bit j of the result is set when byte j or byte j + 16 of
// out is non-zero.
u32 row256_andnot_map(u32* out, const u32* c, const u32* b);

// Whole units (margined masks addressed at unit row 0, unit byte 0).
void unitbits_clear(u8* m, int n);
void unitbits_and(u8* a, const u8* b, int n);
void unitbits_or(u8* a, const u8* b, int n);
void unitbits_andnot_plain(u8* a, const u8* plain_b);
void unitbits_dilate_cross(u8* plain_out, const u8* in);
void unitbits_fill_pinholes(u8* out, const u8* in);
void unitbits_split_boundary(u8* interior, u8* boundary, const u8* in);
void unitbits_tile_states(u8* out4, const u8* interior, const u8* boundary);
void bits_to_mono16_tile(u16* tile, const u8* a, const u8* b);
void unitbits_edge_codes(u8* out, const u8* boundary, const u8* region);
void bits_from_coverage16(u32* bits, const i16* coverage);
void bits_bytes_less(const u8* a, const u8* b, int count, u16* out);

// The 256-entry direction table of unitbits_edge_codes (bit order from bit 0:
// E, SE, S, SW, W, NW, N, NE), indexed by the region neighbours packed from
// the most significant bit down as NW, W, SW, S, SE, E, NE, N.
extern const u8 unitbits_edge_table[256];
