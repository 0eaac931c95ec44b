// Chunks (4 MB taken from Windows, used whole or as 64 sub-blocks of 64 KB),
// the allocation limits, large blocks and critical sections.
#include "foundation/memmap.h"

#include "foundation/err.h"

#include <windows.h>
#include <algorithm>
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
    u8 pad;
    u16 run; // 1 + the index of its run in g_runs; 0 for a chunk reserved alone
    u8 pad2[4];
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
static u64 g_free_count;        // and how many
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

// f(page, g, end) for each stretch [g, end) of granules [first, first +
// count) that one map page covers: the directory is walked once a stretch,
// not once a granule (a run of fresh chunks enters thousands of granules
// while the other threads wait for the global lock).
template <typename F>
static void map_stretches(u64 first, u64 count, F&& f)
{
    for (u64 g = first, end = first + count; g < end;) {
        const u64 stop = std::min(end, (g | (MEM_MAP_PAGE_GRANULES - 1)) + 1);
        f(memmap_page_get(g), g, stop);
        g = stop;
    }
}

static void chunk_granules_set(Lbi* l, u32 kind, void* owner)
{
    map_stretches(granule_of(l->base), MEM_CHUNK_GRANULES, [&](MapPage* mp, u64 g, u64 end) {
        for (; g < end; g++) memmap_kind_set(mp, g, kind, owner);
    });
}

static void chunk_granules_clear(u64 first, u64 count)
{
    map_stretches(first, count, [](MapPage* mp, u64 g, u64 end) {
        if (mp)
            for (; g < end; g++) memmap_entry_set(mp, g, MEM_KIND_NONE, 0, nullptr);
    });
}

// ---- runs of chunks ----
//
// Under Wine a 4 MB reservation costs about 7 us from a lone thread and 20
// to 30 us while eight threads of the process run, even one call at a time;
// 64 MB in one call cost about 40 us alone. Eight workers taking fresh
// chunks at once (a new document filled, the first step after a trim) went
// slower together than one of them alone. So a reserve that runs dry again
// before any chunk came back to it is refilled with a run of twice as many
// chunks as the last time, in one reservation, up to RUN_CHUNKS_MAX; the
// chunks beyond the one asked for wait in the reserve as cached chunks.
// A chunk coming back, or a trim, brings the run down to one chunk again, so
// a program that takes chunks one by one gets them one by one. A run never
// takes the mapped count beyond the lower of the two limits (the chunks it
// leaves in the reserve later serve requests of either kind unchecked).
//
// A chunk of a run cannot be released alone: a trim decommits it, so its
// memory goes back and the figures count it as released, and its address
// space is released with the run's last chunk. A new chunk recommits the
// decommitted chunks of a run before it reserves new ones.
struct ChunkRun {
    u8* base; // null: a free slot
    u64 decommitted; // bit i: chunk i is decommitted (or released with the run)
    u32 chunks;
    u32 pad;
};
static const u32 RUN_CHUNKS_MAX = 16;
// Runs grow further while threads wait for refills (a burst of several
// threads): one thread reserves at a time while the others wait for it, and
// a reservation costs about the same whatever its size, so eight workers
// meeting fresh pages wait for each other's reservations unless one brings
// far more than it needs.
static const u32 RUN_CHUNKS_MAX_BURST = 64;
static const u32 RUN_SLOTS = 1024;
static u8* const RUN_CLAIMED = (u8*)(uintptr_t)1; // the slot of a run being reserved
static ChunkRun g_runs[RUN_SLOTS];
static u32 g_run_holes;     // runs with a decommitted chunk
static u32 g_run_next = 1;  // chunks of the next new run
static bool g_chunk_back;   // a chunk came back to the reserve since the last refill
static bool g_refill_waited; // a thread waited for a refill since then
static u32 g_chunk_makers;  // threads reserving or recommitting with the global lock left

static u64 run_all(u32 chunks) { return chunks >= 64 ? ~u64(0) : (u64(1) << chunks) - 1; }

// Under the global lock: the run's address space goes back and its slot is
// free again.
static void run_free(ChunkRun* r)
{
    VirtualFree(r->base, 0, MEM_RELEASE);
    if (r->decommitted) g_run_holes--;
    *r = ChunkRun{};
}

// Under the global lock: how many of want chunks fit below the lower limit.
static u32 run_room(u32 want)
{
    if (g_limits_disabled) return want;
    u64 limit = g_limit_normal < g_limit_moderated ? g_limit_normal : g_limit_moderated;
    u64 mapped = mem_mapped_bytes();
    u64 room = limit > mapped ? (limit - mapped) / MEM_CHUNK_SIZE : 0;
    return room < want ? (u32)room : want;
}

// Under the global lock: the chunks of the run to make now (what fits of the
// next run's size), and the next run twice that, up to RUN_CHUNKS_MAX, or
// RUN_CHUNKS_MAX_BURST once a thread waited for a refill in this burst.
static u32 run_take()
{
    const u32 want = run_room(g_run_next);
    const u32 most = g_refill_waited ? RUN_CHUNKS_MAX_BURST : RUN_CHUNKS_MAX;
    g_run_next = want * 2 < most ? want * 2 : most;
    return want;
}

// Under the global lock: the granules of a chunk entered in the map with its
// record (the map pages exist).
static Lbi* chunk_enter(u8* base, u16 run)
{
    u64 first = granule_of(base);
    u64 home = chunk_home(first);
    map_stretches(first, MEM_CHUNK_GRANULES, [home](MapPage* mp, u64 g, u64 end) {
        for (; g < end; g++) memmap_entry_set(mp, g, MEM_KIND_CHUNK, (i32)(i64)(home - g), nullptr);
    });
    Lbi* l = lbi_at_home(home);
    memset(l, 0, sizeof(Lbi));
    l->base = base;
    l->size = MEM_CHUNK_SIZE;
    l->mask = ALL_FREE;
    l->kind = 0;
    l->run = run;
    g_chunks_live++;
    return l;
}

static bool map_pages_make(u8* base, u32 chunks)
{
    const u64 first = granule_of(base), end = first + (u64)chunks * MEM_CHUNK_GRANULES;
    for (u64 g = first; g < end; g = (g | (MEM_MAP_PAGE_GRANULES - 1)) + 1)
        if (!memmap_page_make(g)) return false;
    return true;
}

static void chunk_to_cache(Lbi* l);

// Under the global lock: want chunks from Windows (fewer when a run cannot
// be had), entered in the map; the first is returned, the others go to the
// reserve. A caller that holds the lock once has it left around the system
// call (a run is only made for such a caller): the call takes far longer
// than anything done under the lock, and every thread that needs a page, a
// sub-block or a record of the manager meanwhile would wait for it. The
// chunks count as mapped and committed from before the call, so the limit
// checks of other threads see them as taken. Ahead of need (quiet) nothing
// is reported and a refused run is not tried again as one chunk.
static Lbi* chunk_make(u32 want, bool quiet)
{
    const bool leave = mem_global_lock_held_once();
    for (;;) {
        // A decommitted stretch of a run first, else a new reservation.
        int slot = -1;
        u8* base = nullptr;
        u32 count = want;
        bool recommit = false;
        for (u32 i = 0; g_run_holes && i < RUN_SLOTS; i++) {
            ChunkRun* r = &g_runs[i];
            if (r->base == nullptr || r->base == RUN_CLAIMED || !r->decommitted) continue;
            u32 first = (u32)__builtin_ctzll(r->decommitted), n = 1;
            while (n < want && first + n < r->chunks && (r->decommitted & (u64(1) << (first + n)))) n++;
            r->decommitted &= ~(run_all(n) << first);
            if (!r->decommitted) g_run_holes--;
            slot = (int)i;
            base = r->base + (size_t)first * MEM_CHUNK_SIZE;
            count = n;
            recommit = true;
            break;
        }
        if (!recommit && count > 1) {
            for (u32 i = 0; i < RUN_SLOTS && slot < 0; i++)
                if (!g_runs[i].base) slot = (int)i;
            if (slot < 0) count = 1;
            else g_runs[slot].base = RUN_CLAIMED;
        }
        const size_t bytes = (size_t)count * MEM_CHUNK_SIZE;
        mem_account((i64)bytes, (i64)bytes, 0);
        if (leave) {
            g_chunk_makers++;
            mem_global_unlock();
        }
        u8* got = recommit ? (u8*)VirtualAlloc(base, bytes, MEM_COMMIT, PAGE_READWRITE)
                           : (u8*)VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD error = got ? 0 : GetLastError();
        if (leave) {
            mem_global_lock();
            g_chunk_makers--;
            mem_global_wake();
        }
        if (got && !map_pages_make(got, count)) {
            // No memory for the map: given back as if the call had failed.
            if (recommit) VirtualFree(got, bytes, MEM_DECOMMIT);
            else VirtualFree(got, 0, MEM_RELEASE);
            got = nullptr;
            error = ERROR_NOT_ENOUGH_MEMORY;
        }
        if (!got) {
            mem_account(-(i64)bytes, -(i64)bytes, 0);
            if (recommit) {
                ChunkRun* r = &g_runs[slot];
                if (!r->decommitted) g_run_holes++;
                r->decommitted |= run_all(count) << ((u32)(base - r->base) / MEM_CHUNK_SIZE);
                // Its other chunks were trimmed meanwhile: nothing of the run
                // is in use or cached any more, so its address space goes.
                if (r->decommitted == run_all(r->chunks)) run_free(r);
            } else if (slot >= 0) {
                g_runs[slot].base = nullptr;
            }
            g_run_next = 1;
            if (quiet) return nullptr;
            if (count > 1) {
                // Short of address space or commit: one chunk may still be had.
                want = 1;
                continue;
            }
            SetLastError(error);
            mem_refusal_report_sys();
            return nullptr;
        }
        u16 run = 0;
        if (slot >= 0) {
            run = (u16)(slot + 1);
            if (!recommit) g_runs[slot] = ChunkRun{got, 0, count, 0};
        }
        Lbi* l = chunk_enter(got, run);
        for (u32 i = 1; i < count; i++) chunk_to_cache(chunk_enter(got + (size_t)i * MEM_CHUNK_SIZE, run));
        return l;
    }
}

// Under the global lock: a new chunk for a request, of a run when may_run.
static Lbi* chunk_new(u32 flags, bool may_run)
{
    if (mem_limit_check(flags)) return nullptr;
    if (g_chunk_back) {
        g_run_next = 1;
        g_refill_waited = false;
    }
    g_chunk_back = false;
    u32 want = 1;
    if (may_run && mem_global_lock_held_once()) {
        want = run_take();
        if (want < 1) want = 1; // the one asked for passed its own check
    }
    return chunk_make(want, false);
}

// A cached chunk, or a new one. A caller that could leave the global lock
// waits while other threads are making chunks (they may bring more than they
// need) instead of reserving its own beside them. Once threads had to wait so
// in a burst (runs growing, no chunk given back), the next run is reserved
// while the reserve holds less than a run, so that the rest still serves the
// other threads meanwhile: eight threads waiting for each refill of a dry
// reserve waited about 190 us a time for a call of about 40 us. (Spinning
// instead of sleeping made it worse: the call itself grows slower with every
// thread of the process that runs meanwhile.)
static Lbi* chunk_obtain(u32 flags)
{
    for (;;) {
        Lbi* l = (Lbi*)g_free_chunks.first;
        if (l) {
            dlist_remove(&g_free_chunks, l);
            g_free_count--;
            mem_account(0, 0, -(i64)MEM_CHUNK_SIZE);
            if (g_refill_waited && !g_chunk_back && !g_chunk_makers && g_free_count < g_run_next &&
                mem_global_lock_held_once()) {
                if (run_room(g_run_next) > 1) {
                    if (Lbi* ahead = chunk_make(run_take(), true)) chunk_to_cache(ahead);
                }
            }
            return l;
        }
        if (!g_chunk_makers || !mem_global_lock_held_once()) return chunk_new(flags, true);
        g_refill_waited = true;
        mem_global_wait();
    }
}

void* mem_chunk_alloc(u32 flags)
{
    mem_global_lock();
    Lbi* l = chunk_new(flags, false);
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
    g_free_count++;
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
            g_chunk_back = true;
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
        g_chunk_back = true;
    }
    mem_global_unlock();
}

// Under the global lock: gives a trimmed chunk's memory back: its own
// reservation, or its share of its run's (the run's address space goes with
// its last chunk).
static void chunk_release(u8* base, u16 run)
{
    if (!run) {
        VirtualFree(base, 0, MEM_RELEASE);
        return;
    }
    ChunkRun* r = &g_runs[run - 1];
    u64 bit = u64(1) << ((u32)(base - r->base) / MEM_CHUNK_SIZE);
    if ((r->decommitted | bit) == run_all(r->chunks)) {
        run_free(r);
        return;
    }
    VirtualFree(base, MEM_CHUNK_SIZE, MEM_DECOMMIT);
    if (!r->decommitted) g_run_holes++;
    r->decommitted |= bit;
}

int mem_trim_chunks(int n)
{
    int done = 0;
    mem_global_lock();
    while (done < n && g_free_chunks.first) {
        Lbi* l = (Lbi*)g_free_chunks.first;
        dlist_remove(&g_free_chunks, l);
        g_free_count--;
        u8* base = l->base;
        u16 run = l->run;
        memset(l, 0, sizeof(Lbi));
        chunk_granules_clear(granule_of(base), MEM_CHUNK_GRANULES);
        chunk_release(base, run);
        mem_account(-(i64)MEM_CHUNK_SIZE, -(i64)MEM_CHUNK_SIZE, -(i64)MEM_CHUNK_SIZE);
        g_chunks_live--;
        done++;
    }
    // The memory was asked back: the next refill takes one chunk.
    g_run_next = 1;
    g_refill_waited = false;
    mem_global_unlock();
    return done;
}

u64 mem_reserve_chunks()
{
    mem_global_lock();
    u64 n = g_free_count;
    mem_global_unlock();
    return n;
}

void chunk_exit()
{
    mem_trim_chunks(0x7FFFFFFF);
    // Chunks still in use keep their runs' address space, as a chunk still in
    // use keeps its own; the table starts empty with the next start.
    memset(g_runs, 0, sizeof(g_runs));
    g_run_holes = 0;
    g_run_next = 1;
    g_chunk_back = false;
    g_refill_waited = false;
    g_free_chunks = ListHead{};
    g_free_count = 0;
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
