// Growable arrays whose elements never move: a 16-way radix directory that
// grows at the top, the sparse array of 8-byte elements in segments of 512,
// and the block array of power-of-two elements in power-of-two segments.
#pragma once

#include "foundation/base.h"

struct RadixDirectory {
    void* root;         // with no levels the single slot, else the top node
    void** cached_leaf; // leaf node of the last key looked up
    u64 low;            // covered keys: [low, high)
    u64 high;
    u64 cached_key; // key / 16 of the cached leaf, all ones when none
    u8 levels;      // 0 to 15
    u8 top_shift;   // 4 x levels
};

void radix_init(RadixDirectory* dir, u64 base_key);
void** radix_slot(RadixDirectory* dir, u64 key);
void** radix_find(RadixDirectory* dir, u64 key);
// Frees every node and every non-null slot value (memory-manager blocks).
void radix_free(RadixDirectory* dir);
void radix_free_subtree(RadixDirectory* dir, void* node, int depth);

struct SparseArray {
    RadixDirectory dir; // keyed by segment number
    u32 count;
    i32 cached_no;
    void** cached_seg;
};

#define SARRAY_SEGMENT_SHIFT 9
#define SARRAY_SEGMENT_COUNT 512

SparseArray* sarray_create();
void sarray_init(SparseArray* a);
void sarray_destroy(SparseArray** var);
void sarray_clear(SparseArray* a);
void sarray_reset(SparseArray* a);
void sarray_set_count(SparseArray* a, u32 n);
u32 sarray_count(const SparseArray* a);
void* sarray_get(SparseArray* a, i32 index);
ErrorCode sarray_set(SparseArray* a, i32 index, void* element);
void** sarray_segment_alloc(SparseArray* a, u32 segment);
void** sarray_segment(SparseArray* a, u32 segment);
ErrorCode sarray_take(SparseArray* a, SparseArray* other);
void sarray_reverse(SparseArray* a);

struct BlockArray {
    RadixDirectory dir;
    u32 per_segment;
    u32 per_segment_log;
    u32 index_mask;
    u32 element_size;
    u32 element_log;
    u32 count;
    i32 cached_no;
    u8* cached_seg;
};

BlockArray* barray_create(u32 per_segment, u32 element_size);
void barray_init(BlockArray* a, u32 per_segment, u32 element_size);
void barray_destroy(BlockArray** var);
void barray_clear(BlockArray* a);
void barray_reset(BlockArray* a);
u8* barray_segment_alloc(BlockArray* a, u32 segment);
u8* barray_segment(BlockArray* a, u32 segment);
