// The block allocator record and its page records, shared by the DA module
// and the allocation calls.
#pragma once

#include "foundation/list.h"
#include "foundation/mem.h"
#include "foundation/memmap.h"

#define DA_LINK_END 0xFFFFu
#define DA_LINK_USED 0xFFFDu
#define DA_LINK_BROKEN 0xFFFEu
// A block held in a thread's block cache: free for the program, allocated as
// far as its page is concerned (so the page is never released under it).
#define DA_LINK_CACHED 0xFFFCu

struct DaPage {
    MemPageHeader h;
    u32 used;
    DA* da;
    u8* base;
    u8* end;
    u16* link; // per block: next free number, DA_LINK_END, or DA_LINK_USED
    u16 first_free;
    u8 where; // DA_PAGE_PARTIAL, DA_PAGE_FULL, DA_PAGE_CACHED
};
enum : u8 { DA_PAGE_PARTIAL, DA_PAGE_FULL, DA_PAGE_CACHED };

struct DA {
    ListLinks links; // list of all DAs
    MemCriticalSection* cs;
    u64 prepare;
    u32 flags;
    u32 page_size;
    u32 shift;
    u32 block_size;
    u32 per_page;
    u32 keep_cached;
    u32 keep_grown; // more empty pages kept since the DA had to remake pages it had just released
    u32 released;   // pages released beyond the keep since a page was last made
    u64 grown_at;   // tick count of the last growth of keep_grown
    ListHead full;
    ListHead partial;
    CountedListHead cached;
    u64 free_count;
    u64 batch_frees; // calls of mem_da_free_batch, for diagnostics
    u32 cache_slot;  // 0: no thread cache (a standalone DA); else 1 + the pool-set slot
};

// The DA page that holds an address, or null.
DaPage* da_page_of(const void* block);
// Frees a block of a known page; reports misuse.
void da_free_block(DaPage* page, void* block);
// Releases every cached empty page of a DA.
void da_trim_cached(DA* da);

// The thread block caches' side of a DA (memcache.cpp). Both take the DA's
// lock once per batch and report misuse after leaving it.
// Takes up to n blocks, marked DA_LINK_CACHED, with their link entries.
int da_cache_take(DA* da, void** blocks, u16** links, int n);
// Gives back n blocks that are marked DA_LINK_CACHED.
void da_cache_give(DA* da, void* const* blocks, int n);
// Without the DA's lock: checks that a block of the page is allocated and
// marks it DA_LINK_CACHED. False (after the usual report) for a pointer that
// is no block start or a block that is already free.
bool da_cache_mark(DaPage* page, void* block, u16** link);
