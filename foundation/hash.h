// The string hash of every hash table of the program and its bucket folding.
#pragma once

#include "foundation/base.h"

// h = seed; per byte b: h = rotl32(h, h % 32) ^ b. Tables use seed 0; UTF-16
// keys are hashed over their bytes.
u32 hash_bytes(const void* data, size_t length, u32 seed);
// Folds h to a bucket number of w bits (1..31): the top w bits of
// h ^ (h << w) ^ (h << 2w) ^ ... over every multiple of w below 32.
u32 hash_fold(u32 h, u32 w);

// Bucket heads of a pointer-keyed hash table.
struct PtrHashTable {
    void** buckets;
    u32 bits;  // 2^bits buckets
};

// Allocates 2^b zeroed bucket heads, b the index of the highest set bit of n
// clamped to 16..262144 and reduced by 1 when it is a power of two (so a
// power-of-two n gets half its value in buckets). 0, or -1 when out of memory.
int ptr_hash_create(PtrHashTable* table, u32 n);
// Frees the bucket array and clears the pointer.
void ptr_hash_free(PtrHashTable* table);
