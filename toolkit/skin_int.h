// Shared by the skin modules: decoding, checking and preparing a table of a
// scale, and the piece accessors of decoded tables.
#pragma once

#include "toolkit/skin.h"

// Largest block the decoder accepts.
#define SKIN_BLOCK_MAX 0x1000000u

// Piece flags.
#define SKIN_PIECE_SCALED 0x1
#define SKIN_PIECE_CHECKED 0x2
#define SKIN_PIECE_SCALING 0x4 // its children are being scaled
// Part flags.
#define SKIN_PART_DECODED 0x1
#define SKIN_PART_CHECKED 0x2

// Image record prepared flag values: the record holds a bitmap or a mask.
#define SKIN_IMAGE_BITMAP 1u
#define SKIN_IMAGE_MASK 2u

// The walk of a stored block before anything of it is used: every offset
// lies inside it, records are aligned and fit, stored flags are clear,
// pieces nest at most 7 deep, and no entry holds an address (the data kinds
// of ready bitmaps and masks are refused). False when anything is off.
bool skin_block_valid(const u8* block, u32 size);
// Copies the block into the scale's arena, decodes and scales it; null on
// exhausted memory or an invalid block.
SkinDataHeader* skin_table_decode(SkinScale* scale, const u8* block);
// Checks and prepares every part not yet checked; false at the first failure.
bool skin_table_prepare(SkinScale* scale, SkinDataHeader* table);

// The arena hands out bytes as asked; sizes rounded up to 8 keep every
// allocation of a scale 8-byte aligned, as its records need.
inline void* skin_arena_alloc(MemArena* arena, size_t n) { return arena_alloc(arena, (n + 7) & ~(size_t)7); }

// Entries of a decoded piece hold addresses.
inline u64* skin_entries(const SkinPiece* p) { return reinterpret_cast<u64*>(const_cast<SkinPiece*>(p) + 1); }
inline SkinPiece* skin_child(const SkinPiece* p, u32 k)
{
    return reinterpret_cast<SkinPiece*>(skin_entries(p)[p->data_count + k]);
}
inline SkinValueList* skin_main_values(const SkinDataHeader* t)
{
    return reinterpret_cast<SkinValueList*>(t->values);
}
// The entry of state k (the last beyond the count); 0 with count 0.
inline u64 skin_state_entry(const SkinPiece* p, u32 k)
{
    if (p->data_count == 0) return 0;
    return skin_entries(p)[k < p->data_count ? k : p->data_count - 1u];
}
