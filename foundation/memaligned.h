// 64-byte-aligned blocks from the C heap (view renderer buffers, large Blobs).
#pragma once

#include "foundation/base.h"

// n rounded up to 64; null on failure. Not zeroed.
void* mem_aligned_alloc(size_t n);
// As above with the first n rounded up to 8 bytes zeroed.
void* mem_aligned_alloc_zero(size_t n);
void mem_aligned_free(void* block);
