// The allocation calls: two pool sets of DAs by power-of-two class from 64
// bytes to 2 MB, the normal one and the moderated one (refused earlier, for
// large image data), and the start and stop of the memory manager.
#include "foundation/mem.h"

#include "foundation/da.h"
#include "foundation/err.h"
#include "foundation/memcache.h"
#include "foundation/memguard.h"
#include "foundation/procenv.h"

#include <windows.h>
#include <cstring>

// The values index g_sets and SET_FLAGS and choose the range of cache slots in mem_cache_slot.
enum { SET_NORMAL, SET_MODERATED };
static const u32 SHIFT_MIN = 6, SHIFT_MAX = 21;
static const u32 SET_FLAGS[2] = {0, DA_FLAG_PAGES_4M | DA_FLAG_MODERATED};
// Indexed by the shift itself, so the entries below SHIFT_MIN stay null. A DA is made on the first
// request for its class.
static DA* g_sets[2][SHIFT_MAX + 1];
static SRWLOCK g_init_lock = SRWLOCK_INIT;

// The program ini file and the initial memory status come from the process
// environment when the entry has filled it; a manager started earlier (or in
// a test program) finds them itself the same way.
static void mem_settings_read()
{
    // The extra room takes ".ini" and the terminator after a path of MAX_PATH characters; the zero
    // fill ends the string when wcsncpy copies the full length.
    wchar_t ini[MAX_PATH + 8] = {};
    if (proc_env.program_ini[0]) {
        wcsncpy(ini, proc_env.program_ini, MAX_PATH);
    } else {
        DWORD len = GetModuleFileNameW(nullptr, ini, MAX_PATH);
        // A result as long as the buffer means the path was cut off, so it is dropped like a
        // failure.
        if (len == 0 || len >= MAX_PATH) ini[0] = 0;
        wchar_t* dot = wcsrchr(ini, L'.');
        wchar_t* slash = wcsrchr(ini, L'\\');
        // Only a dot after the last backslash starts an extension: C:\a.b\prog becomes
        // C:\a.b\prog.ini, not C:\a.ini.
        if (dot && (!slash || dot > slash)) *dot = 0;
        if (ini[0]) wcscat(ini, L".ini");
    }
    if (ini[0])
        mem_limits_read_ini(ini);
    else
        mem_limits_disable(false);
    MEMORYSTATUSEX ms = proc_env.initial_memory;
    if (ms.dwLength == 0 || ms.ullTotalPhys == 0) {
        ms = MEMORYSTATUSEX{};
        ms.dwLength = sizeof(ms);
        GlobalMemoryStatusEx(&ms);
    }
    u64 normal, moderated;
    mem_limits_from_status(ms.ullTotalPhys, ms.ullTotalVirtual, &normal, &moderated);
    mem_limits_set(normal, moderated);
    wchar_t guard[8] = {};
    // Looking up a variable that is not set changes the thread's last error, which a caller of the
    // first allocation may still want to read.
    DWORD e = GetLastError();
    if (GetEnvironmentVariableW(L"NEV_MEM_GUARD", guard, 8) && (guard[0] == L'1' || guard[0] == L'y' || guard[0] == L'Y'))
        mem_guard_set(true);
    SetLastError(e);
}

int mem_init()
{
    AcquireSRWLockExclusive(&g_init_lock);
    int r = 0;
    // Checked under the lock, so threads that race to the first allocation start the manager once;
    // the later ones return 0.
    if (!memmap_started()) {
        mem_settings_read();
        r = memmap_init();
    }
    ReleaseSRWLockExclusive(&g_init_lock);
    return r;
}

void mem_exit()
{
    AcquireSRWLockExclusive(&g_init_lock);
    if (memmap_started()) {
        // The caches give their blocks back to the DAs, so this has to happen while the DAs still
        // exist. The chunks and the address map go last, after the DAs that were built on them.
        mem_cache_flush_all();
        mem_guard_exit();
        for (int s = 0; s < 2; s++)
            for (u32 i = SHIFT_MIN; i <= SHIFT_MAX; i++) mem_da_destroy(&g_sets[s][i]);
        chunk_exit();
        memmap_exit();
    }
    ReleaseSRWLockExclusive(&g_init_lock);
}

// Rounds up to a power of two: 65 gives 7 (128 bytes), 128 also gives 7, and 129 gives 8. Taking n
// - 1 keeps exact powers in their own class, and the first test keeps 0 and 1 away from the bit
// count, which is undefined for zero.
static inline u32 class_shift(size_t n) { return n <= 64 ? SHIFT_MIN : 64 - (u32)__builtin_clzll((u64)n - 1); }

static DA* mem_da_lookup(int set, size_t n)
{
    // Larger sizes would index past the last class of the set.
    if (n > (size_t(2) << 20)) {
        mem_report(ERRCAT_INVALID_DATA, L"Illegal memory block size. (size=%d)", (int)n);
        return nullptr;
    }
    u32 shift = class_shift(n);
    // Once the DA exists no lock is needed; the acquire pairs with the release store below, so its
    // fields are seen complete.
    DA* da = __atomic_load_n(&g_sets[set][shift], __ATOMIC_ACQUIRE);
    if (da) return da;
    if (!memmap_started() && mem_init() != 0) return nullptr;
    mem_global_lock();
    // Read again under the lock, because another thread may have made the DA since the first look.
    da = g_sets[set][shift];
    if (!da) {
        da = mem_da_create(1u << shift, 0, SET_FLAGS[set]);
        // Set before the DA is published; da_take and mem_free read it without a lock to choose
        // between cache and DA.
        if (da) da->cache_slot = mem_cache_slot(set, shift);
        // A failed creation stores null, so the next request tries again.
        __atomic_store_n(&g_sets[set][shift], da, __ATOMIC_RELEASE);
    }
    mem_global_unlock();
    return da;
}

DA* mem_da_for_size(size_t n) { return mem_da_lookup(SET_NORMAL, n); }

void mem_pools_trim()
{
    // Blocks held in thread caches keep their pages in use, so they go back before the DAs look
    // for empty pages.
    mem_cache_flush_all();
    for (int s = 0; s < 2; s++)
        for (u32 i = SHIFT_MIN; i <= SHIFT_MAX; i++) {
            DA* da = __atomic_load_n(&g_sets[s][i], __ATOMIC_ACQUIRE);
            if (da) da_trim_cached(da);
        }
}

void mem_reclaim()
{
    // Goes from the inside out: emptied pages reach the chunk cache first, and the chunks are
    // trimmed last so that they include them.
    mem_pools_trim();
    if (mem_guard_on()) mem_guard_quarantine_release();
    mem_trim_chunks(0x7FFFFFFF);
}

// One block of a pool-set DA: through the thread's cache, or alone in its
// pages in guard-page mode; tried again after a reclaim when refused.
static void* da_take(DA* da)
{
    return mem_retry_after_reclaim([da] {
        if (mem_guard_on()) return mem_guard_alloc(da);
        return da->cache_slot ? mem_cache_alloc(da) : mem_da_alloc(da);
    });
}

static void* take(int set, size_t n, bool zero)
{
    DA* da = mem_da_lookup(set, n);
    if (!da) return nullptr;
    void* p = da_take(da);
    // Clears whole 8-byte words: 13 bytes become 16. This stays inside the block, as every class
    // is a multiple of 64. A request for 0 bytes still gets a 64-byte block, which is not cleared.
    if (p && zero && n) memset(p, 0, (n + 7) & ~size_t(7));
    return p;
}

void* mem_alloc(size_t n) { return take(SET_NORMAL, n, false); }
void* mem_alloc_zero(size_t n) { return take(SET_NORMAL, n, true); }
void* mem_alloc_moderated(size_t n) { return take(SET_MODERATED, n, false); }
void* mem_alloc_moderated_zero(size_t n) { return take(SET_MODERATED, n, true); }

size_t mem_block_size(const void* block)
{
    if (!block) return 0;
    if (DaPage* page = da_page_of(block)) return page->da->block_size;
    // Guard blocks lie in no DA page, so they are looked up separately, whatever the mode is now.
    MemGuardBlock* g = mem_guard_find(block);
    return g ? mem_guard_size(g) : 0;
}

static int realloc_in(int set, void** var, size_t* out_size, size_t n, size_t keep)
{
    // The block is kept whenever its class is large enough, and never shrinks. A request for 100
    // bytes gets 128, a later one for 120 returns the same block, and one for 200 moves to 256.
    size_t old = 0;
    if (*var) {
        old = mem_block_size(*var);
        // Size 0 means the address belongs to no known block, so nothing is copied from it or
        // freed.
        if (!old) {
            mem_report(ERRCAT_INVALID_DATA, L"%p pointed outside of DAS.", *var);
            return -1;
        }
        if (old >= n) {
            if (out_size) *out_size = old;
            return 0;
        }
    }
    DA* da = mem_da_lookup(set, n);
    void* nb = da ? da_take(da) : nullptr;
    if (!nb) return -1;
    // Only the first keep bytes are carried over, limited to the old block's size; the rest of the
    // new block is not cleared.
    if (*var && keep) memcpy(nb, *var, keep < old ? keep : old);
    mem_free(*var);
    *var = nb;
    // Reports the class size, which may be more than n, so the caller can use all of it before
    // growing again.
    if (out_size) *out_size = da->block_size;
    return 0;
}

int mem_realloc(void** var, size_t* out_size, size_t n, size_t keep) { return realloc_in(SET_NORMAL, var, out_size, n, keep); }
int mem_realloc_moderated(void** var, size_t* out_size, size_t n, size_t keep)
{
    return realloc_in(SET_MODERATED, var, out_size, n, keep);
}

int mem_grow(void** var, size_t* out_size, size_t n)
{
    // Passing the whole old size as the part to keep preserves everything; a null block counts as
    // 0.
    size_t old = *var ? mem_block_size(*var) : 0;
    return realloc_in(SET_NORMAL, var, out_size, n, old);
}

static int batch_in(int set, void** array, size_t count, size_t n, bool zero)
{
    DA* da = mem_da_lookup(set, n);
    // Goes straight to the DA in one call, past the thread's cache, and fills only null entries.
    size_t reached = da ? mem_da_alloc_batch(da, array, count) : 0;
    if (reached < count) {
        // All or nothing: give back what this call and earlier ones filled.
        for (size_t i = 0; i < reached; i++) mem_free_clear(&array[i]);
        return -1;
    }
    // Clears every entry, including those that were already filled before the call.
    if (zero && n)
        for (size_t i = 0; i < count; i++) memset(array[i], 0, (n + 7) & ~size_t(7));
    return 0;
}

int mem_alloc_batch_zero(void** array, size_t count, size_t n) { return batch_in(SET_NORMAL, array, count, n, true); }
int mem_alloc_moderated_batch(void** array, size_t count, size_t n) { return batch_in(SET_MODERATED, array, count, n, false); }
int mem_alloc_moderated_batch_zero(void** array, size_t count, size_t n)
{
    return batch_in(SET_MODERATED, array, count, n, true);
}

static wchar_t* wcsdup_in(int set, const wchar_t* text)
{
    size_t len = text ? wcslen(text) : 0;
    // Zeroing is asked for only when text is null, where it supplies the terminator of the empty
    // string; otherwise the copy brings its own.
    wchar_t* p = (wchar_t*)take(set, (len + 1) * sizeof(wchar_t), !text);
    if (p && text) memcpy(p, text, (len + 1) * sizeof(wchar_t));
    return p;
}

wchar_t* mem_wcsdup(const wchar_t* text) { return wcsdup_in(SET_NORMAL, text); }
wchar_t* mem_wcsdup_moderated(const wchar_t* text) { return wcsdup_in(SET_MODERATED, text); }

wchar_t* mem_wcsndup(const wchar_t* text, size_t n)
{
    wchar_t* p = (wchar_t*)mem_alloc_zero((n + 1) * sizeof(wchar_t));
    // The loop stops at the text's end or at n, and the zeroed block already holds the terminator.
    if (p && text)
        for (size_t i = 0; i < n && text[i]; i++) p[i] = text[i];
    return p;
}

char* mem_strdup_moderated(const char* text)
{
    size_t len = text ? strlen(text) : 0;
    char* p = (char*)take(SET_MODERATED, len + 1, !text);
    if (p && text) memcpy(p, text, len + 1);
    return p;
}

void mem_free(void* block)
{
    if (!block) return;
    // The address alone decides the way back: a DA page leads to the cache or the DA, anything
    // else must be a guard block or is reported.
    DaPage* page = da_page_of(block);
    if (!page) {
        if (MemGuardBlock* g = mem_guard_find(block))
            mem_guard_free(g, block);
        else
            mem_report(ERRCAT_INVALID_DATA, L"%p pointed outside of DAS.", block);
        return;
    }
    // False means the thread is ending and has no cache, so the block goes directly to its DA.
    if (page->da->cache_slot && mem_cache_free(page, block)) return;
    da_free_block(page, block);
}

void mem_free_clear(void** var)
{
    if (!var || !*var) return;
    // The variable is emptied before the free, so it never holds a freed address.
    void* b = *var;
    *var = nullptr;
    mem_free(b);
}

void mem_free_batch(void** array, size_t n)
{
    // The first non-null entry decides the DA for the whole batch; an array of nulls is left
    // alone.
    size_t i = 0;
    while (i < n && !array[i]) i++;
    if (i == n) return;
    DaPage* page = da_page_of(array[i]);
    MemGuardBlock* g = page ? nullptr : mem_guard_find(array[i]);
    if (!page && !g) {
        mem_report(ERRCAT_INVALID_DATA, L"%p pointed outside of DAS.", array[i]);
        return;
    }
    mem_da_free_batch(page ? page->da : mem_guard_da(g), array, n);
}

void mem_free_opt(void* block)
{
    if (block) mem_free(block);
}
void mem_free_nullable(void* block)
{
    if (block) mem_free(block);
}
void mem_free_cb(void* block)
{
    if (block) mem_free(block);
}
