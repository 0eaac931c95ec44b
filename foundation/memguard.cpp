// Guard-page mode, for test runs only (off unless asked for): every block
// from the pool sets and the DAs sits alone at the end of its own committed
// pages with an inaccessible page right after it, so reading or writing one
// byte past its class size faults on the spot. A freed block is made
// inaccessible and kept in a quarantine of the last GUARD_QUARANTINE frees,
// so a use after free faults as well and a second free is still recognised.
// Blocks keep their class size and alignment (a block under 4 KB ends its
// page; larger ones start a 64 KB granule), so the program sees the same
// allocation calls, only slower and larger.
//
// Under Wine every reservation, commit, first touch of a fresh page,
// decommit and release costs tens to hundreds of microseconds, and a test
// run makes millions of small blocks. So the regions of small blocks (up to
// GUARD_RECYCLE_MAX committed bytes) are not given back: a freed one is only
// made inaccessible (its pages stay committed), and when it leaves the
// quarantine it waits, still inaccessible and absent from the address map,
// in a pool of regions of its committed size; the next block of that size
// takes it with one protection change. Larger blocks are decommitted when
// freed and released when they leave the quarantine. The figures of the
// manager count a pooled region as released.
#include "foundation/memguard.h"

#include "foundation/err.h"

#include <windows.h>
#include <cstring>

bool g_mem_guard;

struct MemGuardBlock {
    ListLinks links; // live list, then quarantine
    DA* da;
    u8* region;
    u8* block;
    u32 size;
    u32 committed;
    u32 reserved;
    u32 freed;
};

static const u32 GUARD_QUARANTINE = 1024;
// The largest committed size whose regions are pooled, and the most
// committed bytes the pool keeps (beyond it a region leaving the quarantine
// is released).
static const u32 GUARD_RECYCLE_MAX = 64 * 1024;
static const u64 GUARD_POOL_BYTES_MAX = 64ull << 20;
static CountedListHead g_quarantine; // under the global lock
// Pooled regions by committed pages (index pages - 1), and their committed
// bytes (under the global lock).
static CountedListHead g_pool[GUARD_RECYCLE_MAX / 4096];
static u64 g_pool_bytes;
// The blocks not yet freed, so that a full stop of the manager releases them
// as it releases the pages of the DAs (under the global lock).
static CountedListHead g_live;

void mem_guard_set(bool on) { __atomic_store_n(&g_mem_guard, on, __ATOMIC_RELAXED); }
bool mem_guard_enabled() { return mem_guard_on(); }

static bool guard_recycled(u32 committed) { return committed <= GUARD_RECYCLE_MAX; }

// A pooled region of the committed size made accessible again, or null
// (under the global lock). A region whose protection cannot be changed is
// released.
static MemGuardBlock* guard_pool_take(u32 committed)
{
    if (!guard_recycled(committed)) return nullptr;
    CountedListHead* pool = &g_pool[committed / 4096 - 1];
    while (pool->first) {
        MemGuardBlock* g = (MemGuardBlock*)list_remove(pool, pool->first);
        g_pool_bytes -= g->committed;
        DWORD old;
        if (VirtualProtect(g->region, g->committed, PAGE_READWRITE, &old)) return g;
        VirtualFree(g->region, 0, MEM_RELEASE);
        mem_record_free(g);
    }
    return nullptr;
}

void* mem_guard_alloc(DA* da)
{
    u32 size = da->block_size;
    u32 committed = (size + 4095) & ~4095u;
    u32 reserved = (committed + 4096 + MEM_GRANULE_SIZE - 1) & ~(MEM_GRANULE_SIZE - 1);
    if (mem_limit_check(da->flags & DA_FLAG_MODERATED)) return nullptr;
    mem_global_lock();
    MemGuardBlock* g = guard_pool_take(committed);
    u8* region = g ? g->region : nullptr;
    if (g) {
        // As from a fresh commit: the block reads as zeros.
        memset(region + committed - size, 0, size);
    } else {
        region = (u8*)VirtualAlloc(nullptr, reserved, MEM_RESERVE, PAGE_NOACCESS);
        if (region && VirtualAlloc(region, committed, MEM_COMMIT, PAGE_READWRITE))
            g = (MemGuardBlock*)mem_record_alloc(sizeof(MemGuardBlock));
    }
    u64 granule = (u64)(uintptr_t)region >> MEM_GRANULE_SHIFT;
    MapPage* mp = g ? memmap_page_make(granule) : nullptr;
    if (!mp) {
        if (!region) mem_refusal_report_sys();
        if (region) VirtualFree(region, 0, MEM_RELEASE);
        mem_record_free(g);
        mem_global_unlock();
        return nullptr;
    }
    g->da = da;
    g->region = region;
    g->block = region + committed - size;
    g->size = size;
    g->committed = committed;
    g->reserved = reserved;
    g->freed = 0;
    memmap_entry_set(mp, granule, MEM_KIND_GUARD, 0, g);
    list_append(&g_live, g);
    mem_account(reserved, committed, 0);
    mem_global_unlock();
    return g->block;
}

MemGuardBlock* mem_guard_find(const void* address)
{
    u32 kind = 0;
    void* owner = nullptr;
    if (!mem_address_valid(address) || !memmap_lookup(address, &kind, &owner)) return nullptr;
    return kind == MEM_KIND_GUARD ? (MemGuardBlock*)owner : nullptr;
}

DA* mem_guard_da(const MemGuardBlock* g) { return g->da; }
u32 mem_guard_size(const MemGuardBlock* g) { return g->size; }

// Takes the block out of the map and gives its region back, to the pool
// when it is kept there (under the global lock).
static void guard_release(MemGuardBlock* g, bool may_pool)
{
    u64 granule = (u64)(uintptr_t)g->region >> MEM_GRANULE_SHIFT;
    memmap_entry_set(memmap_page_get(granule), granule, MEM_KIND_NONE, 0, nullptr);
    mem_account(-(i64)g->reserved, 0, 0);
    if (may_pool && g->freed && guard_recycled(g->committed) && g_pool_bytes + g->committed <= GUARD_POOL_BYTES_MAX) {
        list_append(&g_pool[g->committed / 4096 - 1], g);
        g_pool_bytes += g->committed;
        return;
    }
    VirtualFree(g->region, 0, MEM_RELEASE);
    mem_record_free(g);
}

// Releases every pooled region (under the global lock).
static void guard_pool_release()
{
    for (CountedListHead& pool : g_pool)
        while (pool.first) {
            MemGuardBlock* g = (MemGuardBlock*)list_remove(&pool, pool.first);
            VirtualFree(g->region, 0, MEM_RELEASE);
            mem_record_free(g);
        }
    g_pool_bytes = 0;
}

void mem_guard_free(MemGuardBlock* g, void* block)
{
    if (block != g->block) {
        i64 off = (u8*)block - g->block;
        mem_report(ERRCAT_INVALID_DATA, L"Bad memory block pointer. max=%d mbno=%d", 1,
                   (int)(off < 0 ? -1 : off / (i64)g->size));
        return;
    }
    mem_global_lock();
    if (g->freed) {
        mem_global_unlock();
        mem_report(ERRCAT_INVALID_DATA, L"The memory block is already freed.");
        return;
    }
    g->freed = 1;
    list_remove(&g_live, g);
    DWORD old;
    if (!guard_recycled(g->committed) || !VirtualProtect(g->region, g->committed, PAGE_NOACCESS, &old))
        VirtualFree(g->region, g->committed, MEM_DECOMMIT);
    mem_account(0, -(i64)g->committed, 0);
    list_append(&g_quarantine, g);
    while ((u32)g_quarantine.count > GUARD_QUARANTINE)
        guard_release((MemGuardBlock*)list_remove(&g_quarantine, g_quarantine.first), true);
    mem_global_unlock();
}

void mem_guard_quarantine_release()
{
    mem_global_lock();
    while (g_quarantine.first) guard_release((MemGuardBlock*)list_remove(&g_quarantine, g_quarantine.first), false);
    guard_pool_release();
    mem_global_unlock();
}

void mem_guard_exit()
{
    mem_global_lock();
    CountedListHead* lists[] = {&g_quarantine, &g_live};
    for (CountedListHead* l : lists)
        while (l->first) guard_release((MemGuardBlock*)list_remove(l, l->first), false);
    guard_pool_release();
    mem_global_unlock();
}
