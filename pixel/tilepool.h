// Per-worker pools of tile blocks (2048, 4096 and 8192 bytes), the first four
// slots of the pixel format records. Each worker index owns its pools, so no
// call takes a lock; a thread passes only its own index.
//
// Every worker has a primary pool per size, refilled from the memory manager
// in batches, and a reserve of pre-zeroed blocks that is never refilled by the
// take call itself (tilepool_reserve_zeroed tops it up, e.g. when idle).
#pragma once

#include "foundation/base.h"

#define TILEPOOL_MAX_WORKERS 64
// Blocks a primary pool takes from the memory manager when it runs dry.
#define TILEPOOL_REFILL_BATCH 32

// Pop a pre-zeroed block; null when the reserve is empty. Never refills.
void* tilepool_take_mono16(u32 worker);
void* tilepool_take_dual16(u32 worker);
void* tilepool_take_color16x4(u32 worker);
// A block from the primary pool (content undefined); null when the pool is
// empty and the memory manager cannot refill it.
void* tilepool_alloc_mono16(u32 worker);
void* tilepool_alloc_dual16(u32 worker);
void* tilepool_alloc_color16x4(u32 worker);
void* tilepool_alloc_zero_mono16(u32 worker);
void* tilepool_alloc_zero_dual16(u32 worker);
void* tilepool_alloc_zero_color16x4(u32 worker);
// Back to the primary pool; a null block is ignored.
void tilepool_free_mono16(u32 worker, void* block);
void tilepool_free_dual16(u32 worker, void* block);
void tilepool_free_color16x4(u32 worker, void* block);

// Tops the worker's reserve of pre-zeroed blocks of the format (format_id 0,
// 1, 2) up to count, taking blocks from its primary pool (refilling it) and
// clearing them. Returns the reserve's count afterwards.
u32 tilepool_reserve_zeroed(u32 worker, u32 format_id, u32 count);
// Free blocks held by a worker's pools (primary, reserve) of a format.
u32 tilepool_free_count(u32 worker, u32 format_id, bool reserve);
// Gives every pooled block of every worker back to the memory manager. Blocks
// still in use by callers are theirs to free through tile_free first.
void tilepool_exit();

// Seam for tests: the memory manager call the refills use (null restores
// mem_alloc).
typedef void* (*TilePoolAllocFn)(size_t bytes);
void tilepool_set_alloc(TilePoolAllocFn fn);
