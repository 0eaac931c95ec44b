// Guard-page mode of the memory manager (internals; the switch is in mem.h).
#pragma once

#include "foundation/da.h"

struct MemGuardBlock;

extern bool g_mem_guard;
inline bool mem_guard_on() { return __atomic_load_n(&g_mem_guard, __ATOMIC_RELAXED); }

// A block of the DA's block size alone in its pages, followed by an
// inaccessible page; null when none can be had.
void* mem_guard_alloc(DA* da);
// The guard block whose first granule holds the address (live or freed in
// quarantine), or null.
MemGuardBlock* mem_guard_find(const void* address);
DA* mem_guard_da(const MemGuardBlock* g);
u32 mem_guard_size(const MemGuardBlock* g);
// Makes a block inaccessible and puts it in quarantine; reports a pointer
// that is not the block's start and a second free.
void mem_guard_free(MemGuardBlock* g, void* block);
// Releases the address space of every block in quarantine and of the pooled
// regions of freed ones (a refused request's second try needs it more than
// the late detection of a use after free).
void mem_guard_quarantine_release();
// Releases every guard block, live, in quarantine or pooled (at exit).
void mem_guard_exit();
