// Per-thread block caches in front of the pool sets' DAs (memory manager
// internals). A thread keeps free blocks of each class and exchanges them
// with the DA in batches, so that most allocations and frees take no lock
// shared with other threads.
#pragma once

#include "foundation/da.h"

// Every class, up to 2 MB, has a cache: workers that take and give back
// large blocks at the same time otherwise queue on the class's one lock.
#define MEM_CACHE_SHIFT_MAX 21u

// The DA cache slot (1-based, 0 for none) of a pool-set class.
u32 mem_cache_slot(int set, u32 shift);
// A block of a DA that has a cache slot; null when none can be had.
void* mem_cache_alloc(DA* da);
// Frees a block of a page whose DA has a cache slot. False when the calling
// thread has no cache any more (it is ending): free it the plain way.
bool mem_cache_free(DaPage* page, void* block);
// Gives every thread's cached blocks back to their DAs.
void mem_cache_flush_all();
// Blocks of a DA held in the thread caches (free as far as the program goes).
u64 mem_cache_held(DA* da);
// Threads that have a cache.
u32 mem_cache_threads();
