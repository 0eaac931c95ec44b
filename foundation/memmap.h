// Memory manager, lower half: the address map (a record for every 64 KB
// granule of the address space), 4 MB chunks and their 64 KB sub-blocks, the
// two allocation limits, large blocks, the manager's own small records and
// its critical sections.
#pragma once

#include "foundation/base.h"
#include "foundation/list.h"

struct _RTL_CRITICAL_SECTION;
typedef struct _RTL_CRITICAL_SECTION MemCriticalSection; // the same type as CRITICAL_SECTION

#define MEM_GRANULE_SHIFT 16
#define MEM_GRANULE_SIZE 0x10000u
#define MEM_CHUNK_SIZE 0x400000u
#define MEM_CHUNK_GRANULES 64
#define MEM_MAP_PAGE_GRANULES 4096 // granules a map page covers (256 MB)

// Flags of the chunk, large-block and limit calls.
#define MEM_FLAG_COMMIT 0x10000u
#define MEM_FLAG_MODERATED 0x20000u

// Granule kinds in the map.
#define MEM_KIND_NONE 0u
#define MEM_KIND_CHUNK 0xC0u // a granule of a chunk that no page owns
#define MEM_KIND_PAGE 0xFFu  // a page of a block allocator or of the record allocator
#define MEM_KIND_LARGE 0xBFu // first granule of a large block
#define MEM_KIND_GUARD 0xBEu // first granule of a guard-page block (test runs only)

struct MemStats {
    u64 normal_limit;
    u64 moderated_limit;
    u64 mapped;
    u64 reserved; // cached + (mapped - min(mapped, committed))
};

// Finer figures for checks and diagnostics.
struct MemStatsDetail {
    u64 mapped;
    u64 committed;
    u64 cached;
    u64 map_pages;    // 64 KB map pages made (kept until exit)
    u64 dir_mapped;   // address space of the directories
    u64 dir_committed; // directory pages committed
    u64 chunks;       // chunks taken from Windows and not yet released
    u64 large_blocks; // large blocks alive
    u64 records;      // internal records in use
};

// Every page record (of a block allocator or of the record allocator) starts
// with this, so that a map owner tells which kind it is.
struct MemPageHeader {
    ListLinks links;
    u32 tag;
};
#define MEM_PAGE_TAG_RECORDS 0x43455250u // 'PREC'
#define MEM_PAGE_TAG_DA 0x47504144u      // 'DAPG'

// Start and stop (the allocation calls' mem_init/mem_exit drive these).
int memmap_init();
void memmap_exit();
bool memmap_started();

// The limits from a memory status: normal = min(total virtual - 128 MB, total
// physical), moderated = min(total virtual - 512 MB, physical - physical / 4).
void mem_limits_from_status(u64 total_physical, u64 total_virtual, u64* normal, u64* moderated);
void mem_limits_set(u64 normal, u64 moderated);
void mem_limits_disable(bool disabled);
// Reads [memory] disable_allocation_limit of an ini file: "y" or "yes" in any case
// turns both limits off. Returns the setting.
bool mem_limits_read_ini(const wchar_t* ini_path);

int mem_limit_check(u32 flags);

// A request refused (at a limit, or by Windows short of memory or address
// space) while the manager itself holds free memory is tried again: the
// first try is quiet, then everything held free goes back (mem_reclaim) and
// only a refusal of the second try is reported. No lock of the manager may
// be held by the caller.
void mem_refusals_quiet(bool on);
bool mem_refusals_are_quiet();
// Reports the Windows error of a failed reservation unless the thread's try is quiet.
void mem_refusal_report_sys();
// Gives back what the manager holds free: the threads' cached blocks, the
// pool sets' empty pages, the chunk reserve and, with guard pages, the
// address space of the freed blocks in quarantine (mem.cpp).
void mem_reclaim();
template <class Try> inline auto mem_retry_after_reclaim(Try&& attempt) -> decltype(attempt())
{
    struct Quiet {
        Quiet() { mem_refusals_quiet(true); }
        ~Quiet() { mem_refusals_quiet(false); }
    };
    {
        Quiet quiet;
        if (auto r = attempt()) return r;
    }
    mem_reclaim();
    return attempt();
}
void mem_moderation_bypass(u32 on);
void mem_stats(MemStats* out);
void mem_stats_detail(MemStatsDetail* out);
// Gives back up to n whole chunks of the reserve (cached free chunks); the count given back.
int mem_trim_chunks(int n);
// Whole free chunks the reserve holds now.
u64 mem_reserve_chunks();

// A new chunk straight from Windows (after the limit check), entered in the map.
void* mem_chunk_alloc(u32 flags);
void* mem_chunk_take(u32 kind, void* owner, u32 flags);
void* mem_subblock_take(u32 kind, void* owner, u32 flags);
void mem_chunk_return(void* address);

void* mem_large_alloc(size_t size, u32 flags);
void mem_large_free(void* address);

MemCriticalSection* cs_create(int spin_count);
void cs_destroy(MemCriticalSection** var);

// The manager's own records (64 bytes to 64 KB), zeroed over their size
// rounded up to 8. Both take the global lock.
void* mem_record_alloc(size_t n);
void mem_record_free(void* record);

// Global lock; the lock of a DA may be held while taking it, never the reverse.
void mem_global_lock();
void mem_global_unlock();
// True when the calling thread holds the global lock once, not nested: only
// then may a step leave it around a slow system call and take it again.
bool mem_global_lock_held_once();
// With the global lock held once: leaves it until mem_global_wake is called
// (or spuriously) and takes it again.
void mem_global_wait();
void mem_global_wake();

// Lock-free lookup of the granule of an address: its kind and owner. False
// when the address has no map page.
bool memmap_lookup(const void* address, u32* kind, void** owner);

// Reports of the memory manager. Under the global lock they are held back and
// written when the lock is left, so the error core may allocate.
void mem_report(int category, const wchar_t* format, ...);
// A Windows error (0: GetLastError) through err_sys, held back the same way.
void mem_report_sys(u32 code);
typedef void (*MemReportHook)(int category, const wchar_t* text);
// Tests watch reports through this (null to stop).
void mem_report_hook_set(MemReportHook hook);

// Internal steps shared by the map and the chunk layer.
struct MapPage;
MapPage* memmap_page_get(u64 granule);
MapPage* memmap_page_make(u64 granule);
void memmap_entry_set(MapPage* page, u64 granule, u32 kind, i32 distance, void* owner);
void memmap_kind_set(MapPage* page, u64 granule, u32 kind, void* owner);
u32 memmap_entry(MapPage* page, u64 granule); // kind << 16 | (u16)distance
void* memmap_owner(MapPage* page, u64 granule);
void* memmap_lbi_slot(MapPage* page, u64 granule);
u64 mem_mapped_bytes();
void mem_stats_raw(u64* mapped, u64* committed, u64* cached);
void chunk_stats_fill(MemStatsDetail* d);
void mem_account(i64 mapped, i64 committed, i64 cached);
bool mem_address_valid(const void* address);
void chunk_exit();
