// Memory manager: the block allocators (DA) and the allocation calls of the
// two pool sets. Blocks carry no header; the owner is found through the
// address map, so mem_free needs no size. Blocks are aligned to their class
// size up to 64 KB (at least 64).
#pragma once

#include "foundation/base.h"

struct DA;

// Start and stop of the whole memory manager. mem_init returns 0 or -1; it is
// also run on the first allocation when the process entry has not yet called it.
int mem_init();
void mem_exit();

// DA flags.
#define DA_FLAG_PAGES_4M 0x10000000u
#define DA_FLAG_MODERATED 0x20000u

DA* mem_da_create(u32 block_size, u64 prepare, u32 flags);
void mem_da_destroy(DA** var);
void* mem_da_alloc(DA* da);
// Fills the null entries in order; returns the index reached (n when all filled).
size_t mem_da_alloc_batch(DA* da, void** array, size_t n);
void mem_da_free_batch(DA* da, void** array, size_t n);
u32 mem_da_block_size(DA* da);
u64 mem_da_free_count(DA* da);
// The normal set's DA of the class of n (created when missing).
DA* mem_da_for_size(size_t n);
// Releases the cached empty pages of every pool-set DA to the chunk cache.
void mem_pools_trim();

void* mem_alloc(size_t n);
void* mem_alloc_zero(size_t n);
void* mem_alloc_moderated(size_t n);
void* mem_alloc_moderated_zero(size_t n);
// Returns 0, or -1 (the old block is left untouched).
int mem_realloc(void** var, size_t* out_size, size_t n, size_t keep);
int mem_realloc_moderated(void** var, size_t* out_size, size_t n, size_t keep);
int mem_grow(void** var, size_t* out_size, size_t n);
// All or nothing over the null entries of the array; 0 or -1.
int mem_alloc_batch_zero(void** array, size_t count, size_t n);
int mem_alloc_moderated_batch(void** array, size_t count, size_t n);
int mem_alloc_moderated_batch_zero(void** array, size_t count, size_t n);
wchar_t* mem_wcsdup(const wchar_t* text);
wchar_t* mem_wcsdup_moderated(const wchar_t* text);
wchar_t* mem_wcsndup(const wchar_t* text, size_t n);
char* mem_strdup_moderated(const char* text);
void mem_free(void* block);
void mem_free_clear(void** var);
// Every non-null entry must be a block of the first non-null entry's DA.
void mem_free_batch(void** array, size_t n);
// The class size of a pool block, 0 when the address is none.
size_t mem_block_size(const void* block);

// Guard-page mode, for test runs only (the environment variable
// NEV_MEM_GUARD=1 turns it on at start): every block sits alone at the end of
// its pages with an inaccessible page after it, and freed blocks stay
// inaccessible for a while, so an overrun or a use after free faults at once.
// It may be switched at any time: each block is freed the way it was made.
void mem_guard_set(bool on);
bool mem_guard_enabled();
// Threads whose block cache exists (diagnostics and tests).
u32 mem_cache_threads();

// Null-tolerant frees, also usable as callbacks.
void mem_free_opt(void* block);
void mem_free_nullable(void* block);
void mem_free_cb(void* block);

template <class T> inline void mem_free_clear(T** var) { mem_free_clear(reinterpret_cast<void**>(var)); }
