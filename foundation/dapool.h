// Block pools: lock-free free lists of equal blocks owned by one thread (or
// used under their owner's lock). A Dapool refills from and trims to a DA in
// batches; a Mempool carves blocks from segments freed only with the pool.
// Both stamp a marker into a returned block so that a second return is caught.
// Also: row-buffer arrays and a bare linked stack.
#pragma once

#include "foundation/base.h"
#include "foundation/sarray.h"

struct DA;

struct Dapool {
    DA* da;
    void* head;
    u64 count;
    i64 balance[3]; // kept for the owners' balancing; the pool never reads them
    u32 block_size;
    u32 refill;
};

// Free blocks hold the next link in their first 8 bytes and a 23-byte marker after it.
#define DAPOOL_MARKER "DpoolBlockAlreadyFreed"
#define MEMPOOL_MARKER "MpoolBlockAlreadyFreed"
#define POOL_MARKER_SIZE 23
#define DAPOOL_BATCH 256

Dapool* dapool_create(DA* da, u32 block_size, u32 refill);
void* dapool_pop(Dapool* pool);
void dapool_push(Dapool* pool, void* block);
int dapool_refill(Dapool* pool, u64 n);
void* dapool_alloc(Dapool* pool);
void dapool_free(Dapool* pool, void* block);
u64 dapool_trim(Dapool* pool, u64 n);
void dapool_take_all(Dapool* dst, Dapool* src);
void dapool_destroy(Dapool** var);

struct Mempool {
    RadixDirectory dir; // segments by number
    void* head;
    u32 segment_size;
    u32 block_size;
    u32 segments;
};

Mempool* mempool_create(u32 segment_size, u32 block_size, u32 initial_segments);
void* mempool_grow(Mempool* pool);
void* mempool_alloc(Mempool* pool);
void* mempool_alloc_zero(Mempool* pool, size_t n);
void mempool_push(Mempool* pool, void* block);
void mempool_destroy(Mempool** var);

void** rows_alloc(u32 width, u32 rows, u32 element_size);
void** rows_alloc_moderated(u32 width, u32 rows, u32 element_size);
void rows_free(void** rows, u32 width, u32 row_count);
void rows_free_clear(void*** var, u32 width, u32 row_count);

void* slist_pop(void** head);
void slist_push(void** head, void* node);
