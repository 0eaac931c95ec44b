// Per-thread block caches. Every cache slot (one per pool set and class)
// holds up to 64 free blocks, fewer for the larger classes (at most
// CACHE_SLOT_BYTES each, more for a thread that keeps overflowing it). An empty slot
// takes half its capacity from the DA in one batch; a full one gives its
// older half back in one batch. Blocks in a cache stay marked in their page
// (DA_LINK_CACHED), so a second free is still caught at once and their pages
// are never released under them; the DA's free count and the figures count
// them as free, and mem_pools_trim and mem_exit give them all back first.
//
// A thread's cache is used by that thread alone; its small lock is only ever
// contended by a flush from another thread. A cache never holds its lock
// while it calls its DA, so a DA's report may allocate again.
#include "foundation/memcache.h"

#include <windows.h>
#include <cstring>

namespace {

const u32 CACHE_CAP_MAX = 64;
const u32 CACHE_SLOTS = 2 * (MEM_CACHE_SHIFT_MAX - 6 + 1);

struct CacheSlot {
    DA* da;
    u32 count;
    u32 cap;  // grown capacity, 0 for the class's own
    u32 took; // the slot was refilled from its DA since it last overflowed
    void* block[CACHE_CAP_MAX];
    u16* link[CACHE_CAP_MAX];
};

struct MemCache {
    ListLinks links; // registry of all caches
    volatile LONG lock;
    CacheSlot slot[CACHE_SLOTS];
};

MemCache* const CACHE_GONE = (MemCache*)1; // the thread is ending: no cache

SRWLOCK g_registry_lock = SRWLOCK_INIT;
ListHead g_caches;
u32 g_cache_count;
DWORD g_tls = TLS_OUT_OF_INDEXES;
DWORD g_fls = FLS_OUT_OF_INDEXES;
INIT_ONCE g_once = INIT_ONCE_STATIC_INIT;

// A worker's working set of tiles or strips is some tens of blocks: a slot
// that holds them all lets the worker go round without the DA's lock. Above
// 64 KB the bytes a slot holds are capped, down to 4 blocks of 2 MB; such
// threads still take the lock once per half slot, not once per block.
const u32 CACHE_SLOT_BYTES = 8u << 20;
const u32 CACHE_CAP_MIN = 4;

inline u32 slot_capacity(u32 shift)
{
    u32 n = CACHE_SLOT_BYTES >> shift;
    return n > CACHE_CAP_MAX ? CACHE_CAP_MAX : n < CACHE_CAP_MIN ? CACHE_CAP_MIN : n;
}
inline u32 da_capacity(DA* da) { return slot_capacity(da->shift); }

// A thread that holds more blocks of a large class than its slot keeps goes
// round through the DA's lock, which all threads of the class share: eight
// such threads spend their time queued on it, far slower than one thread
// alone. A slot that overflows after it had to refill doubles its capacity,
// up to CACHE_SLOT_GROWN_BYTES, so such a thread soon goes round in its own
// cache. A drain (a trim, the idle pass, a refused allocation, the thread's
// end) drops the growth with the blocks.
const u32 CACHE_SLOT_GROWN_BYTES = 64u << 20;

inline u32 slot_grown_max(u32 shift)
{
    u32 n = CACHE_SLOT_GROWN_BYTES >> shift;
    u32 base = slot_capacity(shift);
    return n > CACHE_CAP_MAX ? CACHE_CAP_MAX : n < base ? base : n;
}
// Under the cache's lock.
inline u32 slot_cap(const CacheSlot* s, DA* da) { return s->cap ? s->cap : da_capacity(da); }

void cache_lock(MemCache* c)
{
    for (u32 spins = 0; InterlockedExchange(&c->lock, 1); spins++)
        if (spins > 64) SwitchToThread();
        else YieldProcessor();
}
inline void cache_unlock(MemCache* c) { __atomic_store_n(&c->lock, 0, __ATOMIC_RELEASE); }

// The TLS slot read straight from the thread block, which neither calls out
// nor touches the thread's last error (callers may be between a failing call
// and its GetLastError).
inline MemCache* cache_tls()
{
    DWORD i = __atomic_load_n(&g_tls, __ATOMIC_RELAXED);
    if (i < 64) return (MemCache*)__readgsqword(0x1480 + i * 8);
    if (i == TLS_OUT_OF_INDEXES) return nullptr;
    DWORD e = GetLastError();
    MemCache* c = (MemCache*)TlsGetValue(i);
    SetLastError(e);
    return c;
}

// Moves a slot's blocks out under the cache's lock and gives them back
// outside it.
void slot_drain(MemCache* c, CacheSlot* s)
{
    void* out[CACHE_CAP_MAX];
    cache_lock(c);
    u32 n = s->count;
    DA* da = s->da;
    memcpy(out, s->block, n * sizeof(void*));
    s->count = 0;
    s->cap = 0;
    s->took = 0;
    cache_unlock(c);
    if (n) da_cache_give(da, out, (int)n);
}

void cache_drain(MemCache* c)
{
    for (CacheSlot& s : c->slot)
        if (__atomic_load_n(&s.count, __ATOMIC_RELAXED)) slot_drain(c, &s);
}

// Runs on an ending thread: its blocks go back and its cache is freed.
void WINAPI cache_thread_end(void* value)
{
    MemCache* c = (MemCache*)value;
    if (!c || c == CACHE_GONE) return;
    TlsSetValue(g_tls, CACHE_GONE);
    AcquireSRWLockExclusive(&g_registry_lock);
    dlist_remove(&g_caches, c);
    g_cache_count--;
    ReleaseSRWLockExclusive(&g_registry_lock);
    cache_drain(c);
    HeapFree(GetProcessHeap(), 0, c);
}

BOOL CALLBACK cache_indexes_make(INIT_ONCE*, void*, void**)
{
    DWORD fls = FlsAlloc(cache_thread_end);
    DWORD tls = fls == FLS_OUT_OF_INDEXES ? TLS_OUT_OF_INDEXES : TlsAlloc();
    if (tls == TLS_OUT_OF_INDEXES && fls != FLS_OUT_OF_INDEXES) FlsFree(fls);
    g_fls = fls;
    __atomic_store_n(&g_tls, tls, __ATOMIC_RELEASE);
    return TRUE;
}

MemCache* cache_make()
{
    DWORD e = GetLastError();
    InitOnceExecuteOnce(&g_once, cache_indexes_make, nullptr, nullptr);
    MemCache* c = nullptr;
    if (g_tls != TLS_OUT_OF_INDEXES) c = (MemCache*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(MemCache));
    if (c) {
        AcquireSRWLockExclusive(&g_registry_lock);
        dlist_append(&g_caches, c);
        g_cache_count++;
        ReleaseSRWLockExclusive(&g_registry_lock);
        TlsSetValue(g_tls, c);
        FlsSetValue(g_fls, c);
    }
    SetLastError(e);
    return c;
}

// The calling thread's cache (made on first use), or null.
inline MemCache* cache_current()
{
    MemCache* c = cache_tls();
    if (c == CACHE_GONE) return nullptr;
    return c ? c : cache_make();
}

} // namespace

u32 mem_cache_slot(int set, u32 shift)
{
    if (shift < 6 || shift > MEM_CACHE_SHIFT_MAX) return 0;
    return 1 + (u32)set * (MEM_CACHE_SHIFT_MAX - 6 + 1) + (shift - 6);
}

void* mem_cache_alloc(DA* da)
{
    MemCache* c = cache_current();
    if (!c) return mem_da_alloc(da);
    CacheSlot* s = &c->slot[da->cache_slot - 1];
    cache_lock(c);
    if (s->count) {
        u32 k = --s->count;
        void* b = s->block[k];
        u16* l = s->link[k];
        cache_unlock(c);
        __atomic_store_n(l, (u16)DA_LINK_USED, __ATOMIC_RELEASE);
        return b;
    }
    u32 want = slot_cap(s, da) / 2;
    cache_unlock(c);
    void* blocks[CACHE_CAP_MAX];
    u16* links[CACHE_CAP_MAX];
    int got = da_cache_take(da, blocks, links, (int)want);
    if (!got) return nullptr;
    // The first block is handed out; the rest are stacked so that they come
    // out in the DA's own order. A flush meanwhile may have emptied the slot
    // and dropped its growth: the blocks still fit, as want <= cap / 2.
    cache_lock(c);
    s->da = da;
    s->took = 1;
    for (int i = got - 1; i >= 1; i--) {
        s->block[s->count] = blocks[i];
        s->link[s->count] = links[i];
        s->count++;
    }
    cache_unlock(c);
    __atomic_store_n(links[0], (u16)DA_LINK_USED, __ATOMIC_RELEASE);
    return blocks[0];
}

bool mem_cache_free(DaPage* page, void* block)
{
    MemCache* c = cache_current();
    if (!c) return false;
    DA* da = page->da;
    u16* link;
    if (!da_cache_mark(page, block, &link)) return true; // reported
    CacheSlot* s = &c->slot[da->cache_slot - 1];
    void* out[CACHE_CAP_MAX];
    u32 nout = 0;
    cache_lock(c);
    s->da = da;
    u32 cap = slot_cap(s, da);
    if (s->count >= cap && s->took && cap < slot_grown_max(da->shift)) {
        cap = cap * 2 < slot_grown_max(da->shift) ? cap * 2 : slot_grown_max(da->shift);
        s->cap = cap;
        s->took = 0;
    }
    if (s->count >= cap) {
        // Full: the older half goes back, the recently freed (warm) half stays.
        nout = cap / 2;
        memcpy(out, s->block, nout * sizeof(void*));
        memmove(s->block, s->block + nout, (s->count - nout) * sizeof(void*));
        memmove(s->link, s->link + nout, (s->count - nout) * sizeof(u16*));
        s->count -= nout;
    }
    s->block[s->count] = block;
    s->link[s->count] = link;
    s->count++;
    cache_unlock(c);
    if (nout) da_cache_give(da, out, (int)nout);
    return true;
}

void mem_cache_flush_all()
{
    // The caller's own cache exists before the registry is locked: giving
    // blocks back may report, and a report may allocate.
    cache_current();
    AcquireSRWLockShared(&g_registry_lock);
    for (MemCache* c = (MemCache*)g_caches.first; c; c = (MemCache*)c->links.next) cache_drain(c);
    ReleaseSRWLockShared(&g_registry_lock);
}

u64 mem_cache_held(DA* da)
{
    if (!da->cache_slot) return 0;
    u64 n = 0;
    AcquireSRWLockShared(&g_registry_lock);
    for (MemCache* c = (MemCache*)g_caches.first; c; c = (MemCache*)c->links.next) {
        CacheSlot* s = &c->slot[da->cache_slot - 1];
        cache_lock(c);
        if (s->da == da) n += s->count;
        cache_unlock(c);
    }
    ReleaseSRWLockShared(&g_registry_lock);
    return n;
}

u32 mem_cache_threads()
{
    AcquireSRWLockShared(&g_registry_lock);
    u32 n = g_cache_count;
    ReleaseSRWLockShared(&g_registry_lock);
    return n;
}
