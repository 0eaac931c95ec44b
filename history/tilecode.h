// The lossless code of history tile deltas. A delta tile D (after minus
// before per 16-bit channel, with wrap-around) is turned into residuals
// R = D - (left + up - upper-left) by the pixel formats' raw predictor, and the
// residuals are packed channel after channel (1024 values each, row order)
// into a bit string filled from the least significant bit of little-endian
// 32-bit words. Per signed 16-bit residual v:
//   v = 0, a run of k zeros within the channel (k <= 130):
//       k > 3:  bits 1,0,1 then k - 4 in 7 bits          (10 bits for the run)
//       else:   bits 1,0,0 for each zero                   (3 bits each)
//   v != 0: m = |v| + 1, k = index of m's top bit (1..15):
//       k/2 zero bits, a one bit, bit k%2, the k low bits of m, the sign bit.
#pragma once

#include "foundation/base.h"

struct PixelFormat;
struct SnapshotEntry;

// Longest code of a tile: 25 bits per value.
inline u32 tile_code_max_bytes(u32 channels) { return (1024u * channels * 25u + 7u) / 8u; }

// Packs 1024 pixels of interleaved residuals (channels values per pixel) into
// out, which holds tile_code_max_bytes + 4 bytes. Returns the byte count.
u32 tile_code_pack(const u16* residuals, u32 channels, u8* out);
// Unpacks a code of n bytes into interleaved residuals. Never reads past the
// n bytes. False for a code that does not unpack (a prefix without its one
// bit, a length past the code, a run past the channel's end); the values not
// decoded are then 0.
bool tile_code_unpack(const u8* code, u32 n, u32 channels, u16* residuals);

// The delta of two recorded sides of a tile (kind 1 entries; a null before is
// an empty tile) into the tile-sized, 16-byte aligned delta. Pixel 0 of a block
// side is taken with the entry's first byte, because a block shared with the
// history may carry its reference count in its first byte.
void tile_delta_compute(const PixelFormat* pf, const SnapshotEntry* before, const SnapshotEntry* after, void* delta);
// The one-pixel delta of two value sides (low bytes of the result used).
u64 tile_delta_pixel(const PixelFormat* pf, const SnapshotEntry* before, const SnapshotEntry* after);

// Whole code of a delta tile: residuals into scratch (a tile of 16-bit
// samples, 16-byte aligned), packed into out. Returns the byte count.
u32 tile_delta_encode(const PixelFormat* pf, const void* delta, u16* scratch, u8* out);
// Back: the code unpacked into scratch and the inverse predictor into delta.
// False when the code did not unpack (delta then holds what was decoded).
bool tile_delta_decode(const PixelFormat* pf, const u8* code, u32 n, u16* scratch, void* delta);
