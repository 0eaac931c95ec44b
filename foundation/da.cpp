// The DA: a fixed-size block allocator with its own lock that carves 64 KB or
// 4 MB pages into equal blocks. Free blocks are chained through a per-page
// array of 16-bit links, so blocks carry no header.
#include "foundation/da.h"

#include "foundation/err.h"
#include "foundation/memcache.h"
#include "foundation/memguard.h"

#include <windows.h>
#include <cstring>

static ListHead g_das; // every DA, under the global lock

namespace {

// Misuse met under a DA's lock, reported after the lock is left.
struct DaReport {
    enum Kind { NONE, BROKEN_LINK, BAD_POINTER, ALREADY_FREED } kind = NONE;
    int max = 0;
    int mbno = 0;

    void emit() const
    {
        switch (kind) {
        case BROKEN_LINK: mem_report(ERRCAT_DATA_CRASH, L"Broken free block link. max=%d mbno=%d", max, mbno); break;
        case BAD_POINTER: mem_report(ERRCAT_INVALID_DATA, L"Bad memory block pointer. max=%d mbno=%d", max, mbno); break;
        case ALREADY_FREED: mem_report(ERRCAT_INVALID_DATA, L"The memory block is already freed."); break;
        case NONE: break;
        }
    }
};

struct DaLock {
    DA* da;
    explicit DaLock(DA* d) : da(d) { EnterCriticalSection(da->cs); }
    ~DaLock() { LeaveCriticalSection(da->cs); }
};

} // namespace

// Under the global lock: gives back a page's link array, memory and record.
static void da_page_release(DaPage* page)
{
    mem_global_lock();
    mem_record_free(page->link);
    mem_chunk_return(page->base);
    mem_record_free(page);
    mem_global_unlock();
}

// Under the DA's lock: gives back the oldest cached pages until keep remain.
static void da_cached_release(DA* da, u32 keep)
{
    while ((u32)da->cached.count > keep) {
        DaPage* old = (DaPage*)da->cached.first;
        list_remove(&da->cached, old);
        da_page_release(old);
    }
}

// Threads that take and give back many large blocks at once empty and refill
// pages in waves: a DA that has to make a page right after releasing some
// keeps that many more empty pages (up to KEEP_GROWN_BYTES of them), since
// remaking pages goes through the global lock that every DA shares. The
// extra keep halves every KEEP_DECAY_MS while it is not needed, and a trim
// drops it.
static const u64 KEEP_GROWN_BYTES = 64u << 20;
static const u32 KEEP_GROWN_PAGES_MAX = 64;
static const u64 KEEP_DECAY_MS = 2000;

// Under the DA's lock: gives back the cached pages beyond the keep.
static void da_cached_overflow(DA* da)
{
    if (da->keep_grown) {
        u64 now = GetTickCount64();
        if (now - da->grown_at > KEEP_DECAY_MS) {
            da->keep_grown /= 2;
            da->grown_at = now;
        }
    }
    u32 before = (u32)da->cached.count;
    da_cached_release(da, da->keep_cached + da->keep_grown);
    da->released += before - (u32)da->cached.count;
}

// Under the DA's lock: a page had to be made; if pages were released since
// the last one, the keep grows by as many.
static void da_page_made_note(DA* da)
{
    if (!da->released) return;
    u64 cap = KEEP_GROWN_BYTES / da->page_size;
    if (cap > KEEP_GROWN_PAGES_MAX) cap = KEEP_GROWN_PAGES_MAX;
    u64 grown = (u64)da->keep_grown + da->released;
    da->keep_grown = (u32)(grown < cap ? grown : cap);
    da->grown_at = GetTickCount64();
    da->released = 0;
}

// The global lock is taken inside (the DA's lock may be held): a new page
// from a chunk or sub-block with its blocks chained, not yet listed.
static DaPage* da_page_make(DA* da)
{
    u32 limit_flags = da->flags & DA_FLAG_MODERATED;
    mem_global_lock();
    DaPage* page = (DaPage*)mem_record_alloc(sizeof(DaPage));
    u16* link = page ? (u16*)mem_record_alloc((size_t)da->per_page * 2) : nullptr;
    mem_global_unlock();
    // The records first and the chunk or sub-block alone, so that a new
    // chunk's reservation is made outside the global lock (chunk_new).
    u8* base = nullptr;
    if (link)
        base = (u8*)(da->page_size == MEM_CHUNK_SIZE ? mem_chunk_take(MEM_KIND_PAGE, page, limit_flags)
                                                     : mem_subblock_take(MEM_KIND_PAGE, page, limit_flags));
    if (!base) {
        mem_global_lock();
        mem_record_free(link);
        mem_record_free(page);
        mem_global_unlock();
        return nullptr;
    }
    page->h.tag = MEM_PAGE_TAG_DA;
    page->da = da;
    page->base = base;
    page->end = base + da->page_size;
    page->link = link;
    // The page is not faulted in here: 1024 faults of a 4 MB page in a row
    // stall whoever asked for one block (tens of milliseconds where faults
    // are dear, as under a hypervisor, with every thread that refills at the
    // same time queued behind them), while each block faults its own pages
    // on first use, spread over the work that uses it.
    for (u32 i = 0; i + 1 < da->per_page; i++) link[i] = (u16)(i + 1);
    link[da->per_page - 1] = DA_LINK_END;
    page->first_free = 0;
    return page;
}

// Under the DA's lock: a made page joins the partial pages.
static void da_page_publish(DA* da, DaPage* page)
{
    page->where = DA_PAGE_PARTIAL;
    da->free_count += da->per_page;
    dlist_append(&da->partial, page);
}

// Under the DA's lock: a made page that is not needed now joins the cached
// pages (beyond the number kept, the oldest go back).
static void da_page_cache(DA* da, DaPage* page)
{
    list_append(&da->cached, page);
    page->where = DA_PAGE_CACHED;
    da_cached_overflow(da);
}

// Under the DA's lock: a cached page back to use.
static DaPage* da_page_reuse(DA* da)
{
    DaPage* page = (DaPage*)da->cached.first;
    if (page) {
        list_remove(&da->cached, page);
        dlist_append(&da->partial, page);
        page->where = DA_PAGE_PARTIAL;
        da->free_count += da->per_page;
    }
    return page;
}

// Under the DA's lock: a cached page, or else a new one.
static DaPage* da_page_new(DA* da)
{
    if (DaPage* page = da_page_reuse(da)) return page;
    DaPage* page = da_page_make(da);
    if (page) {
        da_page_made_note(da);
        da_page_publish(da, page);
    }
    return page;
}

static void* da_alloc_locked(DA* da, DaReport* rep, u16 state = DA_LINK_USED, u16** out_link = nullptr)
{
    for (;;) {
        DaPage* page = (DaPage*)da->partial.first;
        if (!page && !(page = da_page_new(da))) return nullptr;
        if (page->first_free >= da->per_page) {
            rep->kind = DaReport::BROKEN_LINK;
            rep->max = (int)da->per_page;
            rep->mbno = page->first_free;
            dlist_remove(&da->partial, page);
            dlist_append(&da->full, page);
            page->where = DA_PAGE_FULL;
            page->used++;
            page->first_free = DA_LINK_BROKEN;
            continue;
        }
        u32 b = page->first_free;
        page->first_free = page->link[b];
        page->link[b] = state;
        if (out_link) *out_link = &page->link[b];
        page->used++;
        da->free_count--;
        if (page->first_free == DA_LINK_END) {
            dlist_remove(&da->partial, page);
            dlist_append(&da->full, page);
            page->where = DA_PAGE_FULL;
        }
        return page->base + ((size_t)b << da->shift);
    }
}

// The block number of a block start on its page, or -1 with the report.
static i64 da_block_number(DaPage* page, void* block, DaReport* rep)
{
    DA* da = page->da;
    u64 b = (u64)((u8*)block - page->base) >> da->shift;
    // A pointer into the middle of a block is refused rather than freeing the block.
    bool inside = ((uintptr_t)((u8*)block - page->base) & (da->block_size - 1)) != 0;
    if ((u8*)block < page->base || b >= da->per_page || inside) {
        rep->kind = DaReport::BAD_POINTER;
        rep->max = (int)da->per_page;
        rep->mbno = (int)b;
        return -1;
    }
    return (i64)b;
}

// state: what the block's link entry must hold (allocated, or held by a
// thread's block cache).
static void da_free_locked(DaPage* page, void* block, DaReport* rep, u16 state = DA_LINK_USED)
{
    DA* da = page->da;
    i64 b = da_block_number(page, block, rep);
    if (b < 0) return;
    if (page->link[b] != state) {
        rep->kind = DaReport::ALREADY_FREED;
        return;
    }
    if (page->where == DA_PAGE_FULL) {
        dlist_remove(&da->full, page);
        dlist_insert_before(&da->partial, da->partial.first, page);
        page->where = DA_PAGE_PARTIAL;
    }
    page->link[b] = page->first_free;
    page->first_free = (u16)b;
    page->used--;
    da->free_count++;
    if (page->used == 0) {
        dlist_remove(&da->partial, page);
        da->free_count -= da->per_page;
        list_append(&da->cached, page);
        page->where = DA_PAGE_CACHED;
        da_cached_overflow(da);
    }
}

DaPage* da_page_of(const void* block)
{
    u32 kind = 0;
    void* owner = nullptr;
    if (!mem_address_valid(block) || !memmap_lookup(block, &kind, &owner)) return nullptr;
    if (kind != MEM_KIND_PAGE || !owner || ((MemPageHeader*)owner)->tag != MEM_PAGE_TAG_DA) return nullptr;
    return (DaPage*)owner;
}

void da_free_block(DaPage* page, void* block)
{
    DaReport rep;
    {
        DaLock lock(page->da);
        da_free_locked(page, block, &rep);
    }
    rep.emit();
}

void da_trim_cached(DA* da)
{
    DaLock lock(da);
    da_cached_release(da, 0);
    da->keep_grown = 0;
    da->released = 0;
}

DA* mem_da_create(u32 block_size, u64 prepare, u32 flags)
{
    if (!memmap_started() && mem_init() != 0) return nullptr;
    if (block_size == 0 || (block_size & (block_size - 1))) {
        mem_report(ERRCAT_INVALID_DATA, L"Memory block size is not 2^n.");
        return nullptr;
    }
    if (block_size < 8) block_size = 8;
    bool big = (flags & DA_FLAG_PAGES_4M) != 0;
    if (big && block_size <= 128) big = false;
    else if (!big && block_size >= 1024) big = true;
    if (big && block_size > (2u << 20)) {
        mem_report(ERRCAT_INVALID_DATA, L"Memory block size is larger than 2M bytes.");
        return nullptr;
    }
    if (!big && block_size < 64) {
        mem_report(ERRCAT_INVALID_DATA, L"Memory block size is smaller than 64 bytes.");
        return nullptr;
    }
    mem_global_lock();
    DA* da = (DA*)mem_record_alloc(sizeof(DA));
    MemCriticalSection* cs = da ? cs_create(2000) : nullptr;
    if (!cs) {
        mem_record_free(da);
        mem_global_unlock();
        return nullptr;
    }
    da->cs = cs;
    da->prepare = prepare;
    da->flags = (flags & ~DA_FLAG_PAGES_4M) | (big ? DA_FLAG_PAGES_4M : 0);
    da->page_size = big ? MEM_CHUNK_SIZE : MEM_GRANULE_SIZE;
    da->shift = (u32)__builtin_ctz(block_size);
    da->block_size = block_size;
    da->per_page = da->page_size >> da->shift;
    da->keep_cached = big ? 4 : 16;
    dlist_append(&g_das, da);
    mem_global_unlock();
    if (prepare) {
        DaLock lock(da);
        while (da->free_count < prepare)
            if (!da_page_new(da)) break;
    }
    return da;
}

void mem_da_destroy(DA** var)
{
    if (!var || !*var) return;
    DA* da = *var;
    *var = nullptr;
    mem_global_lock();
    cs_destroy(&da->cs);
    dlist_splice_before(&da->partial, nullptr, &da->full);
    while (da->cached.first) dlist_append(&da->partial, list_remove(&da->cached, da->cached.first));
    while (da->partial.first) da_page_release((DaPage*)dlist_remove(&da->partial, da->partial.first));
    dlist_remove(&g_das, da);
    mem_record_free(da);
    mem_global_unlock();
}

static void* da_alloc_once(DA* da)
{
    if (mem_guard_on()) return mem_guard_alloc(da);
    DaReport rep;
    void* p;
    {
        DaLock lock(da);
        p = da_alloc_locked(da, &rep);
    }
    rep.emit();
    return p;
}

void* mem_da_alloc(DA* da)
{
    return mem_retry_after_reclaim([da] { return da_alloc_once(da); });
}

// Under the DA's lock: fills the null entries of the array in order with
// blocks in the given state (and their link entries when asked); returns the
// index reached. A new page is made outside the lock, so that other threads
// taking from this DA meanwhile are not held up.
static size_t da_take_locked(DA* da, void** array, u16** links, size_t n, u16 state, DaReport* rep)
{
    size_t i = 0;
    for (; i < n; i++) {
        if (array[i]) continue;
        if (!da->partial.first && !da_page_reuse(da)) {
            LeaveCriticalSection(da->cs);
            DaPage* page = da_page_make(da);
            EnterCriticalSection(da->cs);
            if (!page) break;
            da_page_made_note(da);
            // Another thread may have listed a page meanwhile: then ours
            // waits among the cached pages, as an emptied page would,
            // so that no listed page is ever left unused.
            if (da->partial.first) da_page_cache(da, page);
            else da_page_publish(da, page);
        }
        void* p = da_alloc_locked(da, rep, state, links ? &links[i] : nullptr);
        if (!p) break;
        array[i] = p;
    }
    return i;
}

static size_t da_alloc_batch_once(DA* da, void** array, size_t n)
{
    DaReport rep;
    size_t i = 0;
    if (mem_guard_on()) {
        for (; i < n; i++)
            if (!array[i] && !(array[i] = mem_guard_alloc(da))) break;
        return i;
    }
    {
        DaLock lock(da);
        i = da_take_locked(da, array, nullptr, n, DA_LINK_USED, &rep);
    }
    rep.emit();
    return i;
}

size_t mem_da_alloc_batch(DA* da, void** array, size_t n)
{
    // A second try fills on from the first entry the first left null.
    size_t reached = 0;
    mem_retry_after_reclaim([&] {
        reached = da_alloc_batch_once(da, array, n);
        return reached == n;
    });
    return reached;
}

void mem_da_free_batch(DA* da, void** array, size_t n)
{
    // Foreign pointers are found without the lock; double frees under it.
    for (size_t i = 0; i < n; i++) {
        if (!array[i]) continue;
        DaPage* page = da_page_of(array[i]);
        MemGuardBlock* g = page ? nullptr : mem_guard_find(array[i]);
        if (g && mem_guard_da(g) == da) {
            mem_guard_free(g, array[i]);
            array[i] = nullptr;
        } else if (!page && !g) {
            mem_report(ERRCAT_INVALID_DATA, L"%p pointed outside of DAS.", array[i]);
            array[i] = nullptr;
        } else if (g || page->da != da) {
            mem_report(ERRCAT_INVALID_DATA, L"%p is not belongs in specified DA.", array[i]);
            array[i] = nullptr;
        }
    }
    DaReport reps[8];
    int nrep = 0;
    {
        DaLock lock(da);
        da->batch_frees++;
        for (size_t i = 0; i < n; i++) {
            if (!array[i]) continue;
            DaReport rep;
            da_free_locked(da_page_of(array[i]), array[i], &rep);
            if (rep.kind != DaReport::NONE && nrep < 8) reps[nrep++] = rep;
            array[i] = nullptr;
        }
    }
    for (int i = 0; i < nrep; i++) reps[i].emit();
}

u32 mem_da_block_size(DA* da) { return da->block_size; }

u64 mem_da_free_count(DA* da)
{
    u64 n;
    {
        DaLock lock(da);
        n = da->free_count;
    }
    return n + mem_cache_held(da);
}

int da_cache_take(DA* da, void** blocks, u16** links, int n)
{
    DaReport rep;
    size_t got;
    memset(blocks, 0, (size_t)n * sizeof(void*));
    {
        DaLock lock(da);
        got = da_take_locked(da, blocks, links, (size_t)n, DA_LINK_CACHED, &rep);
    }
    rep.emit();
    return (int)got;
}

void da_cache_give(DA* da, void* const* blocks, int n)
{
    DaReport reps[4];
    int nrep = 0;
    {
        DaLock lock(da);
        for (int i = 0; i < n; i++) {
            DaReport rep;
            da_free_locked(da_page_of(blocks[i]), blocks[i], &rep, DA_LINK_CACHED);
            if (rep.kind != DaReport::NONE && nrep < 4) reps[nrep++] = rep;
        }
    }
    for (int i = 0; i < nrep; i++) reps[i].emit();
}

bool da_cache_mark(DaPage* page, void* block, u16** link)
{
    DaReport rep;
    i64 b = da_block_number(page, block, &rep);
    if (b >= 0) {
        // Only the DA's lock holder changes other entries of the array, and an
        // allocated block's entry only changes when the block is freed: a
        // compare-and-swap is enough to catch a second free.
        u16 expected = DA_LINK_USED;
        if (__atomic_compare_exchange_n(&page->link[b], &expected, (u16)DA_LINK_CACHED, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
            *link = &page->link[b];
            return true;
        }
        rep.kind = DaReport::ALREADY_FREED;
    }
    rep.emit();
    return false;
}
