// Chunks (4 MB taken from Windows, used whole or as 64 sub-blocks of 64 KB),
// the allocation limits, large blocks and critical sections.
#include "foundation/memmap.h"

#include "foundation/err.h"

#include <windows.h>
#include <cstring>

// The chunk record lives in 12 chunk-record slots of the map, starting at the
// chunk's home granule.
struct Lbi {
    Lbi* next;
    Lbi* prev;
    u8* base;
    u64 size;
    u64 mask; // bit i: sub-block i is free
    u8 kind;  // 0 whole, 1 split into sub-blocks
    u8 pad[7];
};
static_assert(sizeof(Lbi) == 48, "12 slots of 4 bytes");

struct LargeBlock {
    u8* base;
    u64 reserved;
    u64 committed;
    u32 flags;
};

static const u64 ALL_FREE = ~u64(0);

static ListHead g_free_chunks;  // cached whole free chunks
static ListHead g_split_chunks; // split chunks with a free sub-block
static u64 g_chunks_live, g_large_live;
static u64 g_limit_normal = ~u64(0), g_limit_moderated = ~u64(0);
static bool g_limits_disabled, g_moderation_lifted;
// Depth of the calling thread's quiet tries (mem_refusals_quiet).
static thread_local int t_quiet;

// ---- limits ----

void mem_limits_from_status(u64 total_physical, u64 total_virtual, u64* normal, u64* moderated)
{
    u64 v1 = total_virtual - (u64(128) << 20); // unsigned, as the limits are
    u64 v2 = total_virtual - (u64(512) << 20);
    u64 p2 = total_physical - total_physical / 4;
    *normal = v1 < total_physical ? v1 : total_physical;
    *moderated = v2 < p2 ? v2 : p2;
}

void mem_limits_set(u64 normal, u64 moderated)
{
    g_limit_normal = normal;
    g_limit_moderated = moderated;
}

void mem_limits_disable(bool disabled) { g_limits_disabled = disabled; }

bool mem_limits_read_ini(const wchar_t* ini_path)
{
    wchar_t value[16] = {};
    GetPrivateProfileStringW(L"memory", L"disable_allocation_limit", L"no", value, NEV_COUNTOF(value), ini_path);
    bool off = _wcsicmp(value, L"y") == 0 || _wcsicmp(value, L"yes") == 0;
    g_limits_disabled = off;
    return off;
}

void mem_moderation_bypass(u32 on) { __atomic_store_n(&g_moderation_lifted, (on & 1) != 0, __ATOMIC_RELEASE); }

void mem_refusals_quiet(bool on) { t_quiet += on ? 1 : -1; }
bool mem_refusals_are_quiet() { return t_quiet > 0; }

void mem_refusal_report_sys()
{
    if (!t_quiet) mem_report_sys(0);
}

int mem_limit_check(u32 flags)
{
    if (g_limits_disabled) return 0;
    bool moderated = (flags & MEM_FLAG_MODERATED) && !__atomic_load_n(&g_moderation_lifted, __ATOMIC_ACQUIRE);
    mem_global_lock();
    bool refuse = mem_mapped_bytes() >= (moderated ? g_limit_moderated : g_limit_normal);
    if (refuse && !t_quiet)
        mem_report(ERRCAT_MEMORY, moderated ? L"Moderated memory allocation error." : L"Memory allocation error.");
    mem_global_unlock();
    return refuse ? -1 : 0;
}

void mem_stats(MemStats* out)
{
    // Before the manager starts (or after it stops) its lock does not exist.
    if (!memmap_started()) {
        *out = MemStats{};
        return;
    }
    u64 mapped, committed, cached;
    mem_global_lock();
    mem_stats_raw(&mapped, &committed, &cached);
    out->normal_limit = g_limit_normal;
    out->moderated_limit = g_limit_moderated;
    mem_global_unlock();
    out->mapped = mapped;
    out->reserved = cached + (mapped - (mapped < committed ? mapped : committed));
}

void chunk_stats_fill(MemStatsDetail* d)
{
    mem_global_lock();
    d->chunks = g_chunks_live;
    d->large_blocks = g_large_live;
    mem_global_unlock();
}

// ---- chunks ----

static u64 granule_of(const void* p) { return (u64)(uintptr_t)p >> MEM_GRANULE_SHIFT; }

// The home granule is even, so the record is 8-byte aligned, and its 12 slots
// lie in one map page.
static u64 chunk_home(u64 first)
{
    if ((first >> 12) == ((first + 32) >> 12)) return (first + 1) & ~u64(1);
    return ((first >> 12) + 1) << 12;
}

static Lbi* lbi_at_home(u64 home) { return (Lbi*)memmap_lbi_slot(memmap_page_get(home), home); }

static void chunk_granules_set(Lbi* l, u32 kind, void* owner)
{
    u64 first = granule_of(l->base);
    for (u64 g = first; g < first + MEM_CHUNK_GRANULES; g++) memmap_kind_set(memmap_page_get(g), g, kind, owner);
}

static void chunk_granules_clear(u64 first, u64 count)
{
    for (u64 g = first; g < first + count; g++) {
        MapPage* mp = memmap_page_get(g);
        if (mp) memmap_entry_set(mp, g, MEM_KIND_NONE, 0, nullptr);
    }
}

// Under the global lock: a new chunk from Windows, entered in the map. A
// caller that holds the lock once has it left around the reservation itself:
// under Wine one costs tens of microseconds alone and several hundred while
// other threads fault in fresh pages, and every thread that needs a page, a
// sub-block or a record of the manager meanwhile would wait on the lock for
// it. The chunk counts as mapped and committed from before the call, so the
// limit checks of other threads see it as taken.
static Lbi* chunk_new(u32 flags)
{
    if (mem_limit_check(flags)) return nullptr;
    mem_account(MEM_CHUNK_SIZE, MEM_CHUNK_SIZE, 0);
    const bool leave = mem_global_lock_held_once();
    if (leave) mem_global_unlock();
    u8* base = (u8*)VirtualAlloc(nullptr, MEM_CHUNK_SIZE, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    DWORD error = base ? 0 : GetLastError();
    if (leave) mem_global_lock();
    if (!base) {
        mem_account(-(i64)MEM_CHUNK_SIZE, -(i64)MEM_CHUNK_SIZE, 0);
        SetLastError(error);
        mem_refusal_report_sys();
        return nullptr;
    }
    u64 first = granule_of(base);
    u64 home = chunk_home(first);
    for (u64 g = first; g < first + MEM_CHUNK_GRANULES; g++) {
        MapPage* mp = memmap_page_make(g);
        if (!mp) {
            chunk_granules_clear(first, g - first);
            VirtualFree(base, 0, MEM_RELEASE);
            mem_account(-(i64)MEM_CHUNK_SIZE, -(i64)MEM_CHUNK_SIZE, 0);
            return nullptr;
        }
        memmap_entry_set(mp, g, MEM_KIND_CHUNK, (i32)(i64)(home - g), nullptr);
    }
    Lbi* l = lbi_at_home(home);
    memset(l, 0, sizeof(Lbi));
    l->base = base;
    l->size = MEM_CHUNK_SIZE;
    l->mask = ALL_FREE;
    l->kind = 0;
    g_chunks_live++;
    return l;
}

static void chunk_to_cache(Lbi* l);

// A cached chunk, or a new one.
static Lbi* chunk_obtain(u32 flags)
{
    Lbi* l = (Lbi*)g_free_chunks.first;
    if (l) {
        dlist_remove(&g_free_chunks, l);
        mem_account(0, 0, -(i64)MEM_CHUNK_SIZE);
        return l;
    }
    return chunk_new(flags);
}

void* mem_chunk_alloc(u32 flags)
{
    mem_global_lock();
    Lbi* l = chunk_new(flags);
    void* base = l ? l->base : nullptr;
    mem_global_unlock();
    return base;
}

void* mem_chunk_take(u32 kind, void* owner, u32 flags)
{
    mem_global_lock();
    Lbi* l = chunk_obtain(flags);
    void* base = nullptr;
    if (l) {
        l->mask = 0;
        l->kind = 0;
        chunk_granules_set(l, kind, owner);
        base = l->base;
    }
    mem_global_unlock();
    return base;
}

void* mem_subblock_take(u32 kind, void* owner, u32 flags)
{
    mem_global_lock();
    Lbi* l = (Lbi*)g_split_chunks.first;
    if (!l) {
        // A cached chunk serves as well as a new one and costs no address space.
        l = chunk_obtain(flags);
        if (!l) {
            mem_global_unlock();
            return nullptr;
        }
        if (Lbi* split = (Lbi*)g_split_chunks.first) {
            // Another thread split a chunk while the lock was left for a new
            // one: that one is used up first, ours waits in the reserve.
            chunk_to_cache(l);
            l = split;
        } else {
            l->kind = 1;
            l->mask = ALL_FREE;
            dlist_append(&g_split_chunks, l);
        }
    }
    u32 i = (u32)__builtin_ctzll(l->mask);
    l->mask &= ~(u64(1) << i);
    if (l->mask == 0) dlist_remove(&g_split_chunks, l);
    u8* p = l->base + ((size_t)i << MEM_GRANULE_SHIFT);
    u64 g = granule_of(p);
    memmap_kind_set(memmap_page_get(g), g, kind, owner);
    mem_global_unlock();
    return p;
}

// Under the global lock: the record of the chunk holding an address, or null
// after a report.
static Lbi* chunk_lookup(void* address)
{
    u64 g = granule_of(address);
    MapPage* mp = mem_address_valid(address) ? memmap_page_get(g) : nullptr;
    if (!mp) {
        if (!mem_address_valid(address))
            mem_report(ERRCAT_INVALID_DATA, L"%p pointed outside of valid virtual address space.", address);
        else
            mem_report(ERRCAT_INVALID_DATA, L"%p has not VTE.", address);
        return nullptr;
    }
    u32 e = memmap_entry(mp, g);
    u32 kind = e >> 16;
    if (kind != MEM_KIND_CHUNK && kind != MEM_KIND_PAGE) {
        mem_report(ERRCAT_INVALID_DATA, L"%p has not LBI.", address);
        return nullptr;
    }
    return lbi_at_home(g + (i64)(i16)(u16)(e & 0xFFFF));
}

static void chunk_to_cache(Lbi* l)
{
    l->kind = 0;
    l->mask = ALL_FREE; // so that a second return is caught
    dlist_insert_before(&g_free_chunks, g_free_chunks.first, l);
    mem_account(0, 0, MEM_CHUNK_SIZE);
}

static void broken_lbi(void* address, Lbi* l)
{
    mem_report(ERRCAT_DATA_CRASH, L"Broken LBI. (base=%p, lbi->base=%p..%p)", address, l->base, l->base + 0x3FFFFF);
}

void mem_chunk_return(void* address)
{
    if (!address) return;
    mem_global_lock();
    Lbi* l = chunk_lookup(address);
    if (!l) {
        mem_global_unlock();
        return;
    }
    u8* p = (u8*)address;
    if (l->kind == 0) {
        if (p != l->base || l->mask == ALL_FREE) {
            broken_lbi(address, l);
        } else {
            chunk_granules_set(l, MEM_KIND_CHUNK, nullptr);
            chunk_to_cache(l);
        }
        mem_global_unlock();
        return;
    }
    if ((uintptr_t)p & (MEM_GRANULE_SIZE - 1)) {
        mem_report(ERRCAT_INVALID_DATA, L"%p is not base address of sub block.", address);
        mem_global_unlock();
        return;
    }
    u64 i = (u64)(p - l->base) >> MEM_GRANULE_SHIFT;
    if (p < l->base || i >= MEM_CHUNK_GRANULES || (l->mask & (u64(1) << i))) {
        // Outside the chunk, or a sub-block that is already free.
        broken_lbi(address, l);
        mem_global_unlock();
        return;
    }
    if (l->mask == 0) dlist_append(&g_split_chunks, l);
    l->mask |= u64(1) << i;
    u64 g = granule_of(p);
    memmap_kind_set(memmap_page_get(g), g, MEM_KIND_CHUNK, nullptr);
    if (l->mask == ALL_FREE) {
        dlist_remove(&g_split_chunks, l);
        chunk_to_cache(l);
    }
    mem_global_unlock();
}

int mem_trim_chunks(int n)
{
    int done = 0;
    mem_global_lock();
    while (done < n && g_free_chunks.first) {
        Lbi* l = (Lbi*)g_free_chunks.first;
        dlist_remove(&g_free_chunks, l);
        u8* base = l->base;
        memset(l, 0, sizeof(Lbi));
        chunk_granules_clear(granule_of(base), MEM_CHUNK_GRANULES);
        VirtualFree(base, 0, MEM_RELEASE);
        mem_account(-(i64)MEM_CHUNK_SIZE, -(i64)MEM_CHUNK_SIZE, -(i64)MEM_CHUNK_SIZE);
        g_chunks_live--;
        done++;
    }
    mem_global_unlock();
    return done;
}

u64 mem_reserve_chunks()
{
    u64 n = 0;
    mem_global_lock();
    for (Lbi* l = (Lbi*)g_free_chunks.first; l; l = l->next) n++;
    mem_global_unlock();
    return n;
}

void chunk_exit()
{
    mem_trim_chunks(0x7FFFFFFF);
    g_free_chunks = ListHead{};
    g_split_chunks = ListHead{};
    g_chunks_live = g_large_live = 0;
    g_moderation_lifted = false;
}

// ---- large blocks ----

static void* large_alloc(size_t size, u32 flags)
{
    if (mem_limit_check(flags)) return nullptr;
    size = (size + 4095) & ~size_t(4095);
    bool commit = (flags & MEM_FLAG_COMMIT) != 0;
    // Reserved before the global lock is taken, as a chunk is (chunk_new).
    u8* p = (u8*)VirtualAlloc(nullptr, size, commit ? MEM_RESERVE | MEM_COMMIT : MEM_RESERVE, PAGE_READWRITE);
    if (!p) {
        mem_refusal_report_sys();
        return nullptr;
    }
    mem_global_lock();
    LargeBlock* rec = (LargeBlock*)mem_record_alloc(sizeof(LargeBlock));
    u64 g = granule_of(p);
    MapPage* mp = rec ? memmap_page_make(g) : nullptr;
    if (!mp) {
        mem_record_free(rec);
        VirtualFree(p, 0, MEM_RELEASE);
        mem_global_unlock();
        return nullptr;
    }
    rec->base = p;
    rec->reserved = size;
    rec->committed = commit ? size : 0;
    rec->flags = flags;
    memmap_entry_set(mp, g, MEM_KIND_LARGE, 0, rec);
    mem_account((i64)size, (i64)rec->committed, 0);
    g_large_live++;
    mem_global_unlock();
    // Fault the pages in now rather than in a pixel loop.
    if (commit)
        for (size_t o = 0; o < size; o += 4096) (void)*(volatile u8*)(p + o);
    return p;
}

void* mem_large_alloc(size_t size, u32 flags)
{
    if (size == 0) return nullptr;
    // The block needs one run of address space and the limit's room at
    // once: what the pools keep free may stand in the way of either.
    return mem_retry_after_reclaim([&] { return large_alloc(size, flags); });
}

void mem_large_free(void* address)
{
    if (!address) return;
    mem_global_lock();
    u32 kind = 0;
    void* owner = nullptr;
    LargeBlock* rec = nullptr;
    if (mem_address_valid(address) && memmap_lookup(address, &kind, &owner) && kind == MEM_KIND_LARGE && owner &&
        ((LargeBlock*)owner)->base == address)
        rec = (LargeBlock*)owner;
    if (rec) {
        u64 g = granule_of(address);
        memmap_entry_set(memmap_page_get(g), g, MEM_KIND_NONE, 0, nullptr);
        VirtualFree(address, 0, MEM_RELEASE);
        mem_account(-(i64)rec->reserved, -(i64)rec->committed, 0);
        mem_record_free(rec);
        g_large_live--;
    }
    mem_global_unlock();
}

// ---- critical sections ----

MemCriticalSection* cs_create(int spin_count)
{
    CRITICAL_SECTION* cs = (CRITICAL_SECTION*)mem_record_alloc(sizeof(CRITICAL_SECTION));
    if (!cs) {
        err_sys(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (!InitializeCriticalSectionAndSpinCount(cs, spin_count == -1 ? 2000 : (DWORD)spin_count)) {
        err_sys(0);
        mem_record_free(cs);
        return nullptr;
    }
    return cs;
}

void cs_destroy(MemCriticalSection** var)
{
    if (!var || !*var) return;
    DeleteCriticalSection(*var);
    mem_record_free(*var);
    *var = nullptr;
}
