// The address map: for every 64 KB granule a 4-byte entry {distance to its
// chunk's home granule, kind}, a 4-byte chunk-record slot and an owner
// pointer, in 64 KB map pages of 4096 granules (256 MB of address space each),
// found through a directory with one slot per map page. Also the global lock,
// the byte accounting, held-back reports and the manager's own records.
#include "foundation/memmap.h"

#include "foundation/err.h"

#include <windows.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Answers what lies at an address without a lock: the address picks a directory slot, the slot a
// map page, the page an entry, each read with acquire after a writer published it with release.
// Writers work under the global lock, which also covers the record classes. Records live in 64 KB
// pages that are themselves entered in the map, so freeing one starts with a lookup. Reports
// raised inside the lock wait in thread-local slots until the outermost unlock. memmap_init must
// come before the first use of the lock.
struct MapPage {
    u32 entries[MEM_MAP_PAGE_GRANULES];
    u32 lbi[MEM_MAP_PAGE_GRANULES];
    void* owner[MEM_MAP_PAGE_GRANULES];
};
// 4096 granules at 4 + 4 + 8 bytes each make exactly 65536.
static_assert(sizeof(MapPage) == 0x10000, "a map page is one granule");

// A directory of map-page slots, committed 4096 bytes (512 slots) at a time;
// the bit of a directory page is set once it is committed.
struct DirLevel {
    MapPage** slots;
    // 16 words of 64 bits cover 1024 directory pages of 512 slots, which is LEVEL2_SLOTS.
    u64 committed[16];
};

// 2^19 slots of 256 MB each span 2^47 bytes.
static const u64 LEVEL2_SLOTS = 0x80000;
static const u32 DIR_MAX_TOP = 1024; // 2^57 bytes of address space

static CRITICAL_SECTION g_lock;
static bool g_started;
static u64 g_highest;
static bool g_two_level;
static u64 g_top_count;
static u64 g_level_slots;
static DirLevel g_dir[DIR_MAX_TOP];

static u64 g_mapped, g_committed, g_cached;
static u64 g_map_pages, g_dir_mapped, g_dir_committed, g_records_used;

static MemReportHook g_hook;

// ---- reports held back under the global lock ----

struct PendingReport {
    int category;
    wchar_t text[300];
};
// Nesting depth of the global lock on this thread; mem_report holds a report back while it is
// above zero.
static thread_local int t_lock_depth;
static thread_local int t_pending_count;
// Room for four reports per hold of the lock; further ones are dropped.
static thread_local PendingReport t_pending[4];

// A negative category stands for a Windows error through err_sys.
static void mem_report_emit(int category, const wchar_t* text)
{
    // The text is then the decimal error code that mem_report_sys wrote, and the hook is not
    // called.
    if (category < 0) {
        err_sys((ErrorCode)wcstoul(text, nullptr, 10));
        return;
    }
    MemReportHook hook = __atomic_load_n(&g_hook, __ATOMIC_ACQUIRE);
    if (hook) hook(category, text);
    err_app(category, L"%s", text);
}

void mem_report(int category, const wchar_t* format, ...)
{
    wchar_t text[300];
    va_list ap;
    va_start(ap, format);
    _vsnwprintf(text, NEV_COUNTOF(text) - 1, format, ap);
    va_end(ap);
    // _vsnwprintf writes no terminator when the text fills the count, so a long message is cut at
    // 299 characters here.
    text[NEV_COUNTOF(text) - 1] = 0;
    if (t_lock_depth > 0) {
        if (t_pending_count < (int)NEV_COUNTOF(t_pending)) {
            PendingReport& r = t_pending[t_pending_count++];
            r.category = category;
            wcscpy(r.text, text);
        }
        return;
    }
    mem_report_emit(category, text);
}

void mem_report_sys(u32 code)
{
    // Read at once, before another call can change the thread's last error.
    if (code == 0) code = GetLastError();
    mem_report(-1, L"%u", code);
}

void mem_report_hook_set(MemReportHook hook) { __atomic_store_n(&g_hook, hook, __ATOMIC_RELEASE); }

void mem_global_lock()
{
    EnterCriticalSection(&g_lock);
    t_lock_depth++;
}

bool mem_global_lock_held_once() { return t_lock_depth == 1; }

static CONDITION_VARIABLE g_lock_wake = CONDITION_VARIABLE_INIT;

// The wait leaves the critical section by one level only, so a nested holder would keep others
// out. t_lock_depth stays as it is, and reports stay held back.
void mem_global_wait() { SleepConditionVariableCS(&g_lock_wake, &g_lock, INFINITE); }
void mem_global_wake() { WakeAllConditionVariable(&g_lock_wake); }

void mem_global_unlock()
{
    if (--t_lock_depth > 0 || t_pending_count == 0) {
        LeaveCriticalSection(&g_lock);
        return;
    }
    // Copied and the count reset before the lock is left, because emitting a report may allocate,
    // take the lock again and fill t_pending anew.
    PendingReport held[NEV_COUNTOF(t_pending)];
    int n = t_pending_count;
    memcpy(held, t_pending, sizeof(PendingReport) * n);
    t_pending_count = 0;
    LeaveCriticalSection(&g_lock);
    for (int i = 0; i < n; i++) mem_report_emit(held[i].category, held[i].text);
}

// ---- accounting ----

static u64 sub_floor(u64 a, u64 b) { return a > b ? a - b : 0; }

// Takes no lock itself; the updates are plain reads and writes, so callers must hold the global
// lock.
void mem_account(i64 mapped, i64 committed, i64 cached)
{
    g_mapped = mapped < 0 ? sub_floor(g_mapped, (u64)-mapped) : g_mapped + (u64)mapped;
    g_committed = committed < 0 ? sub_floor(g_committed, (u64)-committed) : g_committed + (u64)committed;
    g_cached = cached < 0 ? sub_floor(g_cached, (u64)-cached) : g_cached + (u64)cached;
}

u64 mem_mapped_bytes() { return g_mapped; }

void mem_stats_detail(MemStatsDetail* out)
{
    mem_global_lock();
    MemStatsDetail d = {};
    d.mapped = g_mapped;
    d.committed = g_committed;
    d.cached = g_cached;
    d.map_pages = g_map_pages;
    d.dir_mapped = g_dir_mapped;
    d.dir_committed = g_dir_committed;
    d.records = g_records_used;
    mem_global_unlock();
    chunk_stats_fill(&d);
    *out = d;
}

void mem_stats_raw(u64* mapped, u64* committed, u64* cached)
{
    *mapped = g_mapped;
    *committed = g_committed;
    *cached = g_cached;
}

// ---- the directory ----

static inline void dir_split(u64 page, u64* top, u64* low)
{
    // The page number is the address >> 28. For 0x7FF612345678 it is 0x7FF61, which gives top 0
    // and low 0x7FF61 in either form.
    if (g_two_level) {
        *top = page >> 19;
        *low = page & (LEVEL2_SLOTS - 1);
    } else {
        *top = 0;
        *low = page;
    }
}

bool mem_address_valid(const void* address) { return (u64)(uintptr_t)address <= g_highest; }

// Needs no lock. Null means that no map page was made for the granule, or that it lies beyond the
// directory.
MapPage* memmap_page_get(u64 granule)
{
    u64 top, low;
    dir_split(granule >> 12, &top, &low);
    if (top >= g_top_count || low >= g_level_slots) return nullptr;
    DirLevel* level = &g_dir[top];
    MapPage** slots = __atomic_load_n(&level->slots, __ATOMIC_ACQUIRE);
    if (!slots) return nullptr;
    // One bit per 512 slots: low 0x7FF61 gives bit 1023, which is bit 63 of word 15.
    u64 bit = low >> 9;
    // An uncommitted directory page holds no map page; reading it would fault.
    if (!(__atomic_load_n(&level->committed[bit >> 6], __ATOMIC_ACQUIRE) & (u64(1) << (bit & 63)))) return nullptr;
    return __atomic_load_n(&slots[low], __ATOMIC_ACQUIRE);
}

// Under the global lock.
MapPage* memmap_page_make(u64 granule)
{
    u64 top, low;
    dir_split(granule >> 12, &top, &low);
    if (top >= g_top_count || low >= g_level_slots) return nullptr;
    DirLevel* level = &g_dir[top];
    // Happens only in the two-level form; with one level memmap_init has already reserved the
    // slots.
    if (!level->slots) {
        void* d = VirtualAlloc(nullptr, LEVEL2_SLOTS * 8, MEM_RESERVE, PAGE_READWRITE);
        if (!d) {
            mem_report_sys(0);
            return nullptr;
        }
        g_mapped += LEVEL2_SLOTS * 8;
        g_dir_mapped += LEVEL2_SLOTS * 8;
        __atomic_store_n(&level->slots, (MapPage**)d, __ATOMIC_RELEASE);
    }
    u64 bit = low >> 9;
    u64 mask = u64(1) << (bit & 63);
    if (!(level->committed[bit >> 6] & mask)) {
        // 512 slots of 8 bytes fill one 4096-byte page, hence the shift by 12.
        if (!VirtualAlloc((u8*)level->slots + (bit << 12), 4096, MEM_COMMIT, PAGE_READWRITE)) {
            mem_report_sys(0);
            return nullptr;
        }
        g_committed += 4096;
        g_dir_committed += 4096;
        // Set only after the commit succeeded, since a reader that sees the bit goes on to read
        // the slot. The plain read of the old word is enough because writers hold the lock.
        __atomic_store_n(&level->committed[bit >> 6], level->committed[bit >> 6] | mask, __ATOMIC_RELEASE);
    }
    MapPage* page = level->slots[low];
    if (page) return page;
    // Fresh pages read as zeros, so every entry starts as MEM_KIND_NONE with a null owner.
    page = (MapPage*)VirtualAlloc(nullptr, sizeof(MapPage), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!page) {
        mem_report_sys(0);
        return nullptr;
    }
    g_mapped += sizeof(MapPage);
    g_committed += sizeof(MapPage);
    g_map_pages++;
    __atomic_store_n(&level->slots[low], page, __ATOMIC_RELEASE);
    return page;
}

void memmap_entry_set(MapPage* page, u64 granule, u32 kind, i32 distance, void* owner)
{
    u32 i = granule & 4095;
    // Owner before entry, while memmap_lookup reads entry before owner: whoever sees a new kind
    // also sees its owner. When a granule is cleared, a reader may still meet the old kind with a
    // null owner, so callers must check for null.
    __atomic_store_n(&page->owner[i], owner, __ATOMIC_RELEASE);
    // The cast to u16 keeps the sign bits of a negative distance out of the kind: kind 0xC0 with
    // distance -3 is stored as 0x00C0FFFD.
    __atomic_store_n(&page->entries[i], (kind << 16) | (u16)(i16)distance, __ATOMIC_RELEASE);
}

void memmap_kind_set(MapPage* page, u64 granule, u32 kind, void* owner)
{
    u32 i = granule & 4095;
    // The distance in the low 16 bits is kept, so the granule still leads to its chunk's home.
    // Load and store are separate steps, so two writers must not change one granule at once.
    u32 e = __atomic_load_n(&page->entries[i], __ATOMIC_RELAXED);
    __atomic_store_n(&page->owner[i], owner, __ATOMIC_RELEASE);
    __atomic_store_n(&page->entries[i], (kind << 16) | (e & 0xFFFF), __ATOMIC_RELEASE);
}

u32 memmap_entry(MapPage* page, u64 granule) { return __atomic_load_n(&page->entries[granule & 4095], __ATOMIC_ACQUIRE); }
void* memmap_owner(MapPage* page, u64 granule) { return __atomic_load_n(&page->owner[granule & 4095], __ATOMIC_ACQUIRE); }
void* memmap_lbi_slot(MapPage* page, u64 granule) { return &page->lbi[granule & 4095]; }

// Leaves kind and owner untouched when it returns false, so callers set them beforehand.
bool memmap_lookup(const void* address, u32* kind, void** owner)
{
    u64 g = (u64)(uintptr_t)address >> MEM_GRANULE_SHIFT;
    MapPage* page = memmap_page_get(g);
    if (!page) return false;
    *kind = memmap_entry(page, g) >> 16;
    *owner = memmap_owner(page, g);
    return true;
}

// ---- the manager's own records ----

struct RecClass {
    u32 shift;
    u32 size;
    u32 per_page;
    bool small; // page record in the last 256 bytes of the page
    ListHead full;
    // Pages with at least one free block; mem_record_alloc takes from the first of them.
    ListHead partial;
    u64 free_count;
};

struct RecPage {
    MemPageHeader h;
    // Blocks handed out; at zero the page goes back to the chunk layer.
    u32 used;
    RecClass* cls;
    u8* base;
    // Index of the first free block. Each free block holds the next index in its first two bytes,
    // and 0xFFFF ends the chain.
    u16 first_free;
    bool in_full;
};
static_assert(sizeof(RecPage) <= 256, "page record fits its reserved tail");

static RecClass g_rec[11];

static void rec_classes_init()
{
    for (u32 i = 0; i < 11; i++) {
        RecClass& c = g_rec[i];
        c = RecClass{};
        c.shift = 6 + i;
        c.size = 1u << c.shift;
        // From 512 bytes up, a reserved tail would cost a whole block, so those classes keep the
        // page record elsewhere.
        c.small = c.size < 512;
        // 64-byte blocks give 65280 / 64 = 1020 per page, 512-byte blocks 128, and the 64 KB class
        // just one.
        c.per_page = (c.small ? 65280u : 65536u) >> c.shift;
    }
}

static RecPage* rec_page_new(RecClass* c)
{
    u8* base = (u8*)mem_subblock_take(MEM_KIND_PAGE, nullptr, 0);
    if (!base) return nullptr;
    RecPage* page;
    if (c->small) {
        page = (RecPage*)(base + 65536 - 256);
        memset(page, 0, 256);
    } else {
        // The recursion ends here: the 256-byte class is small and keeps its page record in its
        // own tail.
        page = (RecPage*)mem_record_alloc(256);
        if (!page) {
            mem_chunk_return(base);
            return nullptr;
        }
    }
    page->h.tag = MEM_PAGE_TAG_RECORDS;
    page->cls = c;
    page->base = base;
    u64 g = (u64)(uintptr_t)base >> MEM_GRANULE_SHIFT;
    memmap_kind_set(memmap_page_get(g), g, MEM_KIND_PAGE, page);
    for (u32 i = 0; i < c->per_page; i++) *(u16*)(base + ((size_t)i << c->shift)) = (u16)(i + 1 < c->per_page ? i + 1 : 0xFFFF);
    page->first_free = 0;
    c->free_count += c->per_page;
    dlist_append(&c->partial, page);
    return page;
}

void* mem_record_alloc(size_t n)
{
    if (n > 65536) return nullptr;
    // Rounds up to a power of two of at least 64: n = 100 gives shift 7, a 128-byte block.
    u32 shift = 6;
    while ((size_t(1) << shift) < n) shift++;
    RecClass* c = &g_rec[shift - 6];
    mem_global_lock();
    void* block = nullptr;
    for (;;) {
        RecPage* page = (RecPage*)c->partial.first;
        if (!page && !(page = rec_page_new(c))) break;
        // The link was overwritten, so the page is set aside as full. The extra use keeps it from
        // ever counting as empty and being returned, and 0xFFFE is out of range for every class,
        // so the same test catches the chain's end again if a later free revives the page.
        if (page->first_free >= c->per_page) {
            mem_report(ERRCAT_DATA_CRASH, L"Broken free block link. max=%d mbno=%d", (int)c->per_page, (int)page->first_free);
            dlist_remove(&c->partial, page);
            dlist_append(&c->full, page);
            page->in_full = true;
            page->used++;
            page->first_free = 0xFFFE;
            continue;
        }
        u8* b = page->base + ((size_t)page->first_free << c->shift);
        // The link must be read before the memset below clears it.
        page->first_free = *(u16*)b;
        page->used++;
        c->free_count--;
        if (page->first_free == 0xFFFF) {
            dlist_remove(&c->partial, page);
            dlist_append(&c->full, page);
            page->in_full = true;
        }
        // Only the requested size rounded up to 8 is cleared: for n = 100, 104 bytes of the 128.
        memset(b, 0, (n + 7) & ~size_t(7));
        if (n == 0) *(u16*)b = 0;
        g_records_used++;
        block = b;
        break;
    }
    mem_global_unlock();
    return block;
}

void mem_record_free(void* record)
{
    if (!record) return;
    u32 kind = 0;
    void* owner = nullptr;
    mem_global_lock();
    RecPage* page = nullptr;
    // Pages of other allocators share MEM_KIND_PAGE; only the tag tells a record page from them.
    if (memmap_lookup(record, &kind, &owner) && kind == MEM_KIND_PAGE && owner &&
        ((MemPageHeader*)owner)->tag == MEM_PAGE_TAG_RECORDS)
        page = (RecPage*)owner;
    if (!page) {
        mem_report(ERRCAT_INVALID_DATA, L"%p pointed outside of VMDAS.", record);
        mem_global_unlock();
        return;
    }
    RecClass* c = page->cls;
    u64 mbno = (u64)((u8*)record - page->base) >> c->shift;
    // Catches a pointer into the reserved tail: offset 65280 in the 64-byte class gives 1020, one
    // past the last block.
    if (mbno >= c->per_page) {
        mem_report(ERRCAT_INVALID_DATA, L"Bad memory block pointer. max=%d mbno=%d", (int)c->per_page, (int)mbno);
        mem_global_unlock();
        return;
    }
    // Done before the empty check below, which expects the page in the partial list.
    if (page->in_full) {
        dlist_remove(&c->full, page);
        dlist_append(&c->partial, page);
        page->in_full = false;
    }
    *(u16*)record = page->first_free;
    page->first_free = (u16)mbno;
    page->used--;
    c->free_count++;
    g_records_used--;
    if (page->used == 0) {
        dlist_remove(&c->partial, page);
        c->free_count -= c->per_page;
        // Everything still needed is copied first, since a small class has its page record inside
        // the sub-block being returned.
        u8* base = page->base;
        bool separate = !c->small;
        mem_chunk_return(base);
        if (separate) mem_record_free(page);
    }
    mem_global_unlock();
}

// ---- start and stop ----

bool memmap_started() { return g_started; }

int memmap_init()
{
    if (g_started) return 0;
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    // An entry has room for one owner per 64 KB granule; with a finer granularity two reservations
    // could share one.
    if (si.dwAllocationGranularity < 65536) {
        mem_report(ERRCAT_INCOHERENT,
                   L"This program does not support a system that SYSTEM_INFO.dwAllocationGranularity is less than 65536.");
        return -1;
    }
    InitializeCriticalSectionAndSpinCount(&g_lock, 2000);
    g_highest = (u64)(uintptr_t)si.lpMaximumApplicationAddress;
    g_mapped = g_committed = g_cached = 0;
    g_map_pages = g_dir_mapped = g_dir_committed = g_records_used = 0;
    memset(g_dir, 0, sizeof(g_dir));
    rec_classes_init();
    // A highest address of 0x7FFFFFFEFFFF gives 0x80000 pages, which just fits one level.
    u64 pages = (g_highest >> 28) + 1;
    if (pages > LEVEL2_SLOTS) {
        // One slot per 2^47 bytes on top, second levels reserved when first needed.
        g_two_level = true;
        g_top_count = (g_highest >> 47) + 1;
        g_level_slots = LEVEL2_SLOTS;
        if (g_top_count > DIR_MAX_TOP) g_top_count = DIR_MAX_TOP;
    } else {
        g_two_level = false;
        g_top_count = 1;
        g_level_slots = pages;
        u64 bytes = (pages * 8 + 4095) & ~u64(4095);
        void* d = VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_READWRITE);
        if (!d) {
            mem_report_sys(0);
            DeleteCriticalSection(&g_lock);
            return -1;
        }
        g_dir[0].slots = (MapPage**)d;
        g_mapped += bytes;
        g_dir_mapped += bytes;
    }
    g_started = true;
    return 0;
}

// Takes no lock and deletes it at the end, so no other thread may still be using the map.
void memmap_exit()
{
    if (!g_started) return;
    for (u64 t = 0; t < g_top_count; t++) {
        DirLevel* level = &g_dir[t];
        if (!level->slots) continue;
        for (u64 bit = 0; bit < 1024; bit++) {
            if (!(level->committed[bit >> 6] & (u64(1) << (bit & 63)))) continue;
            // Only committed directory pages are read, and the map pages go first because the
            // slots hold their only addresses.
            for (u64 i = bit << 9; i < ((bit + 1) << 9) && i < g_level_slots; i++)
                if (level->slots[i]) VirtualFree(level->slots[i], 0, MEM_RELEASE);
            VirtualFree((u8*)level->slots + (bit << 12), 4096, MEM_DECOMMIT);
        }
        VirtualFree(level->slots, 0, MEM_RELEASE);
    }
    memset(g_dir, 0, sizeof(g_dir));
    g_mapped = g_committed = g_cached = 0;
    g_map_pages = g_dir_mapped = g_dir_committed = g_records_used = 0;
    g_started = false;
    DeleteCriticalSection(&g_lock);
}
