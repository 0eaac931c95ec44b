// Guard-page mode, for test runs only (off unless asked for): every block
// from the pool sets and the DAs sits alone at the end of its own committed
// pages with an uncommitted page right after it, so reading or writing one
// byte past its class size faults on the spot. A freed block is decommitted
// and kept in a quarantine of the last GUARD_QUARANTINE frees before its
// address space is released, so a use after free faults as well and a second
// free is still recognised. Blocks keep their class size and alignment (a
// block under 4 KB ends its page; larger ones start a 64 KB granule), so the
// program sees the same allocation calls, only slower and larger.
#include "foundation/memguard.h"

#include "foundation/err.h"

#include <windows.h>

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
static CountedListHead g_quarantine; // under the global lock
// The blocks not yet freed, so that a full stop of the manager releases them
// as it releases the pages of the DAs (under the global lock).
static CountedListHead g_live;

void mem_guard_set(bool on) { __atomic_store_n(&g_mem_guard, on, __ATOMIC_RELAXED); }
bool mem_guard_enabled() { return mem_guard_on(); }

void* mem_guard_alloc(DA* da)
{
    u32 size = da->block_size;
    u32 committed = (size + 4095) & ~4095u;
    u32 reserved = (committed + 4096 + MEM_GRANULE_SIZE - 1) & ~(MEM_GRANULE_SIZE - 1);
    if (mem_limit_check(da->flags & DA_FLAG_MODERATED)) return nullptr;
    mem_global_lock();
    u8* region = (u8*)VirtualAlloc(nullptr, reserved, MEM_RESERVE, PAGE_NOACCESS);
    MemGuardBlock* g = nullptr;
    if (region && VirtualAlloc(region, committed, MEM_COMMIT, PAGE_READWRITE))
        g = (MemGuardBlock*)mem_record_alloc(sizeof(MemGuardBlock));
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

// Under the global lock.
static void guard_release(MemGuardBlock* g)
{
    u64 granule = (u64)(uintptr_t)g->region >> MEM_GRANULE_SHIFT;
    memmap_entry_set(memmap_page_get(granule), granule, MEM_KIND_NONE, 0, nullptr);
    VirtualFree(g->region, 0, MEM_RELEASE);
    mem_account(-(i64)g->reserved, 0, 0);
    mem_record_free(g);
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
    VirtualFree(g->region, g->committed, MEM_DECOMMIT);
    mem_account(0, -(i64)g->committed, 0);
    list_append(&g_quarantine, g);
    while ((u32)g_quarantine.count > GUARD_QUARANTINE)
        guard_release((MemGuardBlock*)list_remove(&g_quarantine, g_quarantine.first));
    mem_global_unlock();
}

void mem_guard_quarantine_release()
{
    mem_global_lock();
    while (g_quarantine.first) guard_release((MemGuardBlock*)list_remove(&g_quarantine, g_quarantine.first));
    mem_global_unlock();
}

void mem_guard_exit()
{
    mem_global_lock();
    CountedListHead* lists[] = {&g_quarantine, &g_live};
    for (CountedListHead* l : lists)
        while (l->first) guard_release((MemGuardBlock*)list_remove(l, l->first));
    mem_global_unlock();
}
