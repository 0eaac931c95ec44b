#include <gtest/gtest.h>

#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/memmap.h"
#include "child_run.h"
#include "memtest_reports.h"
#include "threads_together.h"

#include <windows.h>
#include <algorithm>
#include <initializer_list>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class MemMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        mem_limits_disable(false);
        mem_limits_set(~u64(0), ~u64(0));
    }
    void TearDown() override
    {
        mem_limits_disable(false);
        mem_limits_set(~u64(0), ~u64(0));
        mem_moderation_bypass(0);
    }
    ReportWatch watch;
};

static u64 mapped_now()
{
    MemStats s;
    mem_stats(&s);
    return s.mapped;
}

TEST_F(MemMap, LimitsFromTheMemoryStatus)
{
    const u64 G = u64(1) << 30, M = u64(1) << 20;
    struct Case {
        u64 phys, virt, normal, moderated;
    } cases[] = {
        {16 * G, u64(128) << 40, 16 * G, 12 * G},
        {16 * G, 2 * G, 2 * G - 128 * M, 2 * G - 512 * M},
        {4 * G, 8 * G - 64 * M, 4 * G, 3 * G},
    };
    for (const Case& c : cases) {
        u64 n, m;
        mem_limits_from_status(c.phys, c.virt, &n, &m);
        EXPECT_EQ(n, c.normal);
        EXPECT_EQ(m, c.moderated);
    }
    mem_limits_set(16 * G, 12 * G);
    MemStats s;
    mem_stats(&s);
    EXPECT_EQ(s.normal_limit, 16 * G);
    EXPECT_EQ(s.moderated_limit, 12 * G);
}

TEST_F(MemMap, IniSwitchTurnsBothLimitsOff)
{
    wchar_t dir[MAX_PATH], path[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"nev", 0, path);
    struct Case {
        const wchar_t* value;
        bool off;
    } cases[] = {{L"YES", true}, {L"y", true}, {L"Yes", true}, {L"no", false}, {L"yess", false}, {nullptr, false}};
    for (const Case& c : cases) {
        DeleteFileW(path);
        if (c.value) WritePrivateProfileStringW(L"memory", L"disable_allocation_limit", c.value, path);
        EXPECT_EQ(mem_limits_read_ini(path), c.off) << (c.value ? c.value : L"(absent)");
        // Both limits at 0: only a disabled check passes.
        mem_limits_set(0, 0);
        EXPECT_EQ(mem_limit_check(0) == 0, c.off);
        EXPECT_EQ(mem_limit_check(MEM_FLAG_MODERATED) == 0, c.off);
        watch.take();
    }
    DeleteFileW(path);
}

TEST_F(MemMap, ModeratedRequestsFailAtTheLowerLimitUnlessLifted)
{
    // Nothing held free: an empty pool page an earlier test left cached
    // would serve the request below, and a refused request would get it
    // back before its second try.
    mem_pools_trim();
    mem_trim_chunks(1 << 30);
    u64 m = mapped_now();
    mem_limits_set(m + (u64(64) << 20), m);

    void* big = mem_large_alloc(1 << 20, MEM_FLAG_MODERATED);
    EXPECT_EQ(big, nullptr);
    EXPECT_EQ(mapped_now(), m); // a refusal changes nothing
    // A moderated pool block that needs a new chunk is refused as well.
    void* px = mem_alloc_moderated(size_t(2) << 20);
    EXPECT_EQ(px, nullptr);
    auto seen = watch.take();
    ASSERT_EQ(seen.size(), 2u);
    for (auto& r : seen) {
        EXPECT_EQ(r.text, L"Moderated memory allocation error.");
        EXPECT_EQ(r.category, ERRCAT_MEMORY);
    }

    void* normal = mem_large_alloc(1 << 20, 0);
    EXPECT_NE(normal, nullptr);
    mem_large_free(normal);

    mem_moderation_bypass(1);
    void* lifted = mem_large_alloc(1 << 20, MEM_FLAG_MODERATED);
    EXPECT_NE(lifted, nullptr);
    mem_large_free(lifted);
    mem_moderation_bypass(0);

    mem_limits_set(m, m);
    EXPECT_EQ(mem_large_alloc(1 << 20, 0), nullptr);
    seen = watch.take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, L"Memory allocation error.");

    mem_limits_disable(true);
    void* free_pass = mem_large_alloc(1 << 20, MEM_FLAG_MODERATED);
    EXPECT_NE(free_pass, nullptr);
    mem_large_free(free_pass);
    EXPECT_TRUE(watch.take().empty());
}

// Guard-page mode set for a scope.
struct GuardMode {
    const bool saved = mem_guard_enabled();
    explicit GuardMode(bool on) { mem_guard_set(on); }
    ~GuardMode() { mem_guard_set(saved); }
};

// Allocates n blocks of the size on a thread that lives on after freeing
// them, as a pool's worker does: they stay in its block cache.
struct WorkerHolding {
    volatile LONG phase = 0;
    std::thread thread;
    WorkerHolding(int n, size_t size)
        : thread([this, n, size] {
              std::vector<void*> blocks;
              for (int i = 0; i < n; i++) blocks.push_back(mem_alloc(size));
              for (void* b : blocks) mem_free(b);
              InterlockedExchange(&phase, 1);
              while (InterlockedCompareExchange(&phase, 2, 2) != 2) Sleep(1);
          })
    {
        while (InterlockedCompareExchange(&phase, 1, 1) != 1) Sleep(1);
    }
    ~WorkerHolding()
    {
        InterlockedExchange(&phase, 2);
        thread.join();
    }
};

// Allocates and frees n blocks of the size on this thread; they stay in its
// block cache and as empty pages of their DA (the chunk reserve is given
// back, so that a request cannot take a chunk from it).
void churn(int n, size_t size)
{
    std::vector<void*> blocks;
    for (int i = 0; i < n; i++) blocks.push_back(mem_alloc(size));
    for (void* b : blocks) mem_free(b);
    mem_trim_chunks(1 << 30);
}

// A request refused at a limit while the manager holds free memory of its
// own (in a thread's block cache, another living thread's cache, empty DA
// pages, the chunk reserve, or with guard pages the quarantine) is tried
// again once that memory went back to the system: it succeeds without a
// report. Pool blocks, batches, standalone DAs and large blocks alike.
TEST_F(MemMap, RequestsAtTheLimitSucceedOnceTheHeldMemoryGoesBack)
{
    DA* standalone = mem_da_create(1u << 20, 0, 0);
    ASSERT_NE(standalone, nullptr);
    void* batch[6] = {};
    struct Case {
        const char* name;
        bool guard;
        std::function<void()> hold;    // leaves memory free inside the manager
        std::function<bool()> request; // needs memory beyond what is mapped
        std::function<void()> give;
    };
    void* got = nullptr;
    std::unique_ptr<WorkerHolding> worker;
    const Case cases[] = {
        {"pool block, own cache and DA pages", false, [] { churn(24, 1 << 20); },
         [&] { return (got = mem_alloc_moderated(2 << 20)) != nullptr; }, [&] { mem_free(got); }},
        {"large block, chunk reserve", false,
         [] {
             churn(24, 1 << 20);
             mem_pools_trim();
         },
         [&] { return (got = mem_large_alloc(8 << 20, MEM_FLAG_COMMIT)) != nullptr; }, [&] { mem_large_free(got); }},
        {"large block, another thread's cache", false, [&] { worker = std::make_unique<WorkerHolding>(8, 1 << 20); },
         [&] { return (got = mem_large_alloc(4 << 20, 0)) != nullptr; }, [&] { mem_large_free(got); }},
        {"batch", false, [] { churn(24, 1 << 20); },
         [&] { return mem_alloc_moderated_batch_zero(batch, 6, 2 << 20) == 0; },
         [&] {
             for (void*& b : batch) mem_free_clear(&b);
         }},
        {"standalone DA", false, [] { churn(24, 512 << 10); }, [&] { return (got = mem_da_alloc(standalone)) != nullptr; },
         [&] { mem_free(got); }},
        {"guard block, quarantine", true, [] { churn(24, 1 << 20); },
         [&] { return (got = mem_alloc(1 << 20)) != nullptr; }, [&] { mem_free(got); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuardMode guard(c.guard);
        mem_pools_trim();
        mem_trim_chunks(1 << 30);
        const u64 start = mapped_now();
        c.hold();
        const u64 m = mapped_now();
        ASSERT_GE(m, start + (u64(4) << 20)) << "memory held free";
        mem_limits_set(m, m);
        got = nullptr;
        EXPECT_TRUE(c.request());
        EXPECT_TRUE(watch.take().empty()) << "a request that succeeded on its second try reports nothing";
        EXPECT_LT(mapped_now(), m + (u64(8) << 20)) << "the held memory went back first";
        EXPECT_EQ(mem_reserve_chunks(), 0u);
        mem_limits_set(~u64(0), ~u64(0));
        c.give();
        worker.reset();
    }
    mem_da_destroy(&standalone);
}

// A request refused again after the held memory went back is reported once
// (the quiet first try reports nothing) and changes nothing.
TEST_F(MemMap, RequestsRefusedTwiceAreReportedOnce)
{
    void* batch[2] = {};
    struct Case {
        const char* name;
        bool guard;
        std::function<bool()> request;
        const wchar_t* report;
    };
    const Case cases[] = {
        {"pool block", false, [] { return mem_alloc(2 << 20) == nullptr; }, L"Memory allocation error."},
        {"moderated pool block", false, [] { return mem_alloc_moderated(2 << 20) == nullptr; },
         L"Moderated memory allocation error."},
        {"large block", false, [] { return mem_large_alloc(1 << 20, 0) == nullptr; }, L"Memory allocation error."},
        {"batch", false, [&] { return mem_alloc_batch_zero(batch, 2, 2 << 20) != 0 && !batch[0] && !batch[1]; },
         L"Memory allocation error."},
        {"guard block", true, [] { return mem_alloc(2 << 20) == nullptr; }, L"Memory allocation error."},
    };
    // Blocks of the class another test left free in a partly used page, and
    // chunks in reserve, need no new memory: they are taken or given back first.
    DA* normal = mem_da_for_size(2 << 20);
    std::vector<void*> taken;
    mem_pools_trim();
    while (mem_da_free_count(normal) > 0) taken.push_back(mem_da_alloc(normal));
    mem_trim_chunks(1 << 30); // a page from a reserved chunk passes no limit
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuardMode guard(c.guard);
        mem_limits_set(0, 0);
        EXPECT_TRUE(c.request());
        const u64 m = mapped_now();
        EXPECT_TRUE(c.request());
        EXPECT_EQ(mapped_now(), m);
        mem_limits_set(~u64(0), ~u64(0));
        auto seen = watch.take();
        ASSERT_EQ(seen.size(), 2u) << "one report a request";
        for (const SeenReport& r : seen) {
            EXPECT_EQ(r.text, c.report);
            EXPECT_EQ(r.category, ERRCAT_MEMORY);
        }
    }
    for (void* b : taken) mem_free(b);
}

TEST_F(MemMap, SubBlocksOfOneChunkAndTheCache)
{
    mem_trim_chunks(1 << 30);
    // Fill up partly used split chunks first so the next 64 come from one fresh chunk.
    std::vector<void*> filler;
    MemStatsDetail d0;
    mem_stats_detail(&d0);
    for (;;) {
        void* p = mem_subblock_take(MEM_KIND_CHUNK, nullptr, 0);
        ASSERT_NE(p, nullptr);
        MemStatsDetail d;
        mem_stats_detail(&d);
        if (d.chunks != d0.chunks) {
            filler.push_back(p);
            break;
        }
        filler.push_back(p);
    }
    // The last one opened a new chunk at its lowest sub-block.
    u8* base = (u8*)filler.back();
    filler.pop_back();
    std::vector<void*> subs{base};
    for (int i = 1; i < 64; i++) {
        void* p = mem_subblock_take(MEM_KIND_CHUNK, nullptr, 0);
        ASSERT_EQ(p, base + i * 0x10000);
        subs.push_back(p);
    }
    MemStatsDetail before;
    mem_stats_detail(&before);
    // Unaligned and double returns are refused.
    mem_chunk_return(base + 0x10010);
    auto seen = watch.take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, fmt(L"%p is not base address of sub block.", base + 0x10010));
    for (void* p : subs) mem_chunk_return(p);
    MemStatsDetail after;
    mem_stats_detail(&after);
    EXPECT_EQ(after.cached, before.cached + MEM_CHUNK_SIZE);
    mem_chunk_return(base);
    seen = watch.take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, fmt(L"Broken LBI. (base=%p, lbi->base=%p..%p)", base, base, base + 0x3FFFFF));
    EXPECT_EQ(seen[0].category, ERRCAT_DATA_CRASH);

    // A whole-chunk request reuses the cached chunk without a limit check.
    mem_limits_set(0, 0);
    void* whole = mem_chunk_take(MEM_KIND_CHUNK, nullptr, MEM_FLAG_MODERATED);
    EXPECT_EQ(whole, base);
    EXPECT_TRUE(watch.take().empty());
    mem_limits_set(~u64(0), ~u64(0));

    // Inside a whole chunk but not its base: reported, nothing freed.
    mem_chunk_return(base + 0x20000);
    seen = watch.take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, fmt(L"Broken LBI. (base=%p, lbi->base=%p..%p)", base + 0x20000, base, base + 0x3FFFFF));
    MemStatsDetail mid;
    mem_stats_detail(&mid);
    mem_chunk_return(whole);
    MemStatsDetail end;
    mem_stats_detail(&end);
    EXPECT_EQ(end.cached, mid.cached + MEM_CHUNK_SIZE);
    for (void* p : filler) mem_chunk_return(p);

    // Trimming releases cached chunks and lowers the mapped count.
    mem_stats_detail(&before);
    int n = mem_trim_chunks(1 << 30);
    mem_stats_detail(&after);
    EXPECT_GE(n, 1);
    EXPECT_EQ(after.cached, 0u);
    EXPECT_EQ(after.mapped, before.mapped - (u64)n * MEM_CHUNK_SIZE);
    EXPECT_EQ(after.chunks, before.chunks - (u64)n);
    EXPECT_TRUE(watch.take().empty());
}

// The state of the address range of a chunk (MEM_FREE, MEM_RESERVE or
// MEM_COMMIT) all over its 4 MB, 0 when it is not the same throughout.
static DWORD chunk_state(const u8* chunk)
{
    MEMORY_BASIC_INFORMATION mbi;
    if (!VirtualQuery(chunk, &mbi, sizeof(mbi))) return 0;
    const u8* end = (const u8*)mbi.BaseAddress + mbi.RegionSize;
    return end >= chunk + MEM_CHUNK_SIZE ? mbi.State : 0;
}

// Everything given back: the figures are those of the start again.
static void expect_figures_of_start(const ChunkFigures& start, const MemStatsDetail& since)
{
    const ChunkFigures now = chunk_figures(since);
    EXPECT_EQ(now.mapped, start.mapped);
    EXPECT_EQ(now.committed, start.committed);
    EXPECT_EQ(now.chunks, start.chunks);
}

// The reserve emptied and the figures to compare with afterwards.
static MemStatsDetail trimmed_start()
{
    mem_pools_trim();
    mem_trim_chunks(1 << 30);
    MemStatsDetail d;
    mem_stats_detail(&d);
    return d;
}

// Every chunk given back and trimmed: the figures are those of the start and
// the address space of each chunk of the lists is free again.
static void expect_all_back(const ChunkFigures& start, const MemStatsDetail& since,
                            std::initializer_list<const std::vector<u8*>*> lists)
{
    expect_figures_of_start(start, since);
    for (const std::vector<u8*>* list : lists)
        for (u8* c : *list) EXPECT_EQ(chunk_state(c), (DWORD)MEM_FREE) << (void*)c;
}

// A chunk is stamped at both ends with a value only its holder writes.
static void stamp(u8* chunk, u64 tag)
{
    memcpy(chunk, &tag, 8);
    memcpy(chunk + MEM_CHUNK_SIZE - 8, &tag, 8);
}
static bool stamped(const u8* chunk, u64 tag)
{
    u64 head, tail;
    memcpy(&head, chunk, 8);
    memcpy(&tail, chunk + MEM_CHUNK_SIZE - 8, 8);
    return head == tag && tail == tag;
}

// The reservation (one VirtualAlloc) that holds a chunk: its start and size.
struct Reservation {
    const u8* base;
    size_t size;
};
// Every chunk of chunks but kept given back, and the reserve trimmed.
static void return_all_but(const std::vector<u8*>& chunks, const u8* kept)
{
    for (u8* c : chunks)
        if (c != kept) mem_chunk_return(c);
    mem_trim_chunks(1 << 30);
}

// No two of the chunks share a byte.
static void expect_distinct_chunks(std::vector<u8*> chunks)
{
    std::sort(chunks.begin(), chunks.end());
    for (size_t i = 1; i < chunks.size(); i++) ASSERT_GE(chunks[i] - chunks[i - 1], (ptrdiff_t)MEM_CHUNK_SIZE) << i;
}

static Reservation reservation_of(const u8* chunk)
{
    MEMORY_BASIC_INFORMATION mbi;
    if (!VirtualQuery(chunk, &mbi, sizeof(mbi)) || mbi.State == MEM_FREE) return {nullptr, 0};
    const u8* base = (const u8*)mbi.AllocationBase;
    const u8* p = base;
    while (VirtualQuery(p, &mbi, sizeof(mbi)) && mbi.AllocationBase == base && mbi.State != MEM_FREE)
        p = (const u8*)mbi.BaseAddress + mbi.RegionSize;
    return {base, (size_t)(p - base)};
}

// New chunks taken until `want` of them lie in [base, base + size) (or
// `most` were taken): each handed out once, committed and reading as zeros,
// none of the chunks still in use (`in_use`), stamped with `tag` and added
// to `reused`. Expects every one of the `want` to come back.
template <class InUse>
static void take_back_decommitted(const u8* base, size_t size, size_t want, size_t most, u64 tag, InUse in_use,
                                  std::vector<u8*>* reused)
{
    size_t found = 0;
    while (found < want && reused->size() < most) {
        u8* c = (u8*)mem_chunk_take(MEM_KIND_CHUNK, nullptr, 0);
        ASSERT_NE(c, nullptr);
        EXPECT_FALSE(in_use(c)) << (void*)c;
        EXPECT_TRUE(std::find(reused->begin(), reused->end(), c) == reused->end()) << "handed out twice: " << (void*)c;
        EXPECT_EQ(chunk_state(c), (DWORD)MEM_COMMIT);
        EXPECT_TRUE(stamped(c, 0)) << "reads as zeros: " << (void*)c;
        stamp(c, tag);
        found += c >= base && c < base + size;
        reused->push_back(c);
    }
    EXPECT_EQ(found, want);
}

// A burst of fresh chunks, with no chunk coming back, is served from a few
// reservations of several chunks each, not one reservation a chunk; a chunk
// that comes back brings the next refill down to one chunk. A trim gives back
// the memory of every chunk of the reserve: a chunk whose reservation still
// holds a chunk in use keeps only its address space (and is among the first
// to be handed out again, once, with fresh zeroed pages); a reservation's
// address space goes with its last chunk.
TEST_F(MemMap, FreshChunksComeInRunsAndTrimsGiveTheirMemoryBack)
{
    const MemStatsDetail d0 = trimmed_start();
    const ChunkFigures f0 = chunk_figures(d0);
    std::vector<u8*> taken;
    for (int i = 0; i < 40; i++) {
        u8* c = (u8*)mem_chunk_take(MEM_KIND_CHUNK, nullptr, 0);
        ASSERT_NE(c, nullptr) << i;
        stamp(c, 0xC0DE0000u + (u64)i);
        taken.push_back(c);
    }
    std::vector<const u8*> reservations;
    for (u8* c : taken) {
        Reservation r = reservation_of(c);
        ASSERT_NE(r.base, nullptr);
        ASSERT_EQ(r.size % MEM_CHUNK_SIZE, 0u);
        if (std::find(reservations.begin(), reservations.end(), r.base) == reservations.end())
            reservations.push_back(r.base);
    }
    EXPECT_LE(reservations.size(), 8u) << "40 chunks of a burst";
    ASSERT_NO_FATAL_FAILURE(expect_distinct_chunks(taken));
    for (int i = 0; i < 40; i++) EXPECT_TRUE(stamped(taken[i], 0xC0DE0000u + (u64)i)) << i;
    const u64 reserve = mem_reserve_chunks();
    EXPECT_LE(reserve, 32u);
    ChunkFigures f1 = chunk_figures(d0);
    EXPECT_EQ(f1.mapped, f0.mapped + (40 + reserve) * MEM_CHUNK_SIZE);
    EXPECT_EQ(f1.chunks, f0.chunks + 40 + reserve);

    // One back; the reserve used up; then a refill of one chunk alone.
    mem_chunk_return(taken[0]);
    taken.erase(taken.begin());
    while (mem_reserve_chunks() > 0) taken.push_back((u8*)mem_chunk_take(MEM_KIND_CHUNK, nullptr, 0));
    u8* single = (u8*)mem_chunk_take(MEM_KIND_CHUNK, nullptr, 0);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(mem_reserve_chunks(), 0u);
    taken.push_back(single);

    // One chunk of the largest reservation stays in use.
    u8* kept = nullptr;
    Reservation kept_in{nullptr, 0};
    for (u8* c : taken) {
        Reservation r = reservation_of(c);
        if (r.size > kept_in.size) kept = c, kept_in = r;
    }
    ASSERT_GE(kept_in.size, 2u * MEM_CHUNK_SIZE);
    u64 kept_stamp = 0;
    memcpy(&kept_stamp, kept, 8);
    return_all_but(taken, kept);
    ChunkFigures f2 = chunk_figures(d0);
    EXPECT_EQ(f2.mapped, f0.mapped + MEM_CHUNK_SIZE) << "a decommitted chunk counts as released";
    EXPECT_EQ(f2.committed, f0.committed + MEM_CHUNK_SIZE);
    EXPECT_EQ(f2.chunks, f0.chunks + 1);
    for (u8* c : taken) {
        const bool beside = c >= kept_in.base && c < kept_in.base + kept_in.size;
        EXPECT_EQ(chunk_state(c), (DWORD)(c == kept ? MEM_COMMIT : beside ? MEM_RESERVE : MEM_FREE)) << (void*)c;
    }
    EXPECT_TRUE(stamped(kept, kept_stamp));

    // The decommitted chunks beside it are handed out again (new chunks take
    // decommitted ones before new reservations; other tests may have left
    // some elsewhere), each once, with fresh pages.
    const size_t beside = kept_in.size / MEM_CHUNK_SIZE - 1;
    std::vector<u8*> reused;
    take_back_decommitted(kept_in.base, kept_in.size, beside, 64, 1, [&](const u8* c) { return c == kept; }, &reused);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(stamped(kept, kept_stamp));

    for (u8* c : reused) mem_chunk_return(c);
    mem_chunk_return(kept);
    mem_trim_chunks(1 << 30);
    expect_all_back(f0, d0, {&taken, &reused});
    EXPECT_TRUE(watch.take().empty());
}

// The chunks a run leaves in the reserve later serve requests of either kind
// without a check, so a run never takes the mapped count beyond the lower
// (moderated) limit, whatever kind of request made it; beyond that limit,
// with the reserve empty, moderated requests are refused again.
TEST_F(MemMap, RunsStopAtTheLowerLimit)
{
    const MemStatsDetail d0 = trimmed_start();
    const u64 m = chunk_figures(d0).mapped;
    const u64 lower = m + 6ull * MEM_CHUNK_SIZE;
    mem_limits_set(~u64(0), lower);
    std::vector<void*> taken;
    for (int i = 0; i < 12; i++) {
        void* c = mem_chunk_take(MEM_KIND_CHUNK, nullptr, 0);
        ASSERT_NE(c, nullptr) << i;
        taken.push_back(c);
        if (mem_reserve_chunks() > 0) {
            EXPECT_LE(chunk_figures(d0).mapped, lower) << i;
        }
    }
    EXPECT_EQ(mem_reserve_chunks(), 0u);
    EXPECT_EQ(mem_chunk_take(MEM_KIND_CHUNK, nullptr, MEM_FLAG_MODERATED), nullptr);
    auto seen = watch.take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, L"Moderated memory allocation error.");
    for (void* c : taken) mem_chunk_return(c);
    mem_trim_chunks(1 << 30);
    EXPECT_EQ(chunk_figures(d0).mapped, m);
}

// Eight threads taking fresh chunks at the same time (one of them reserving
// a run or recommitting a run's decommitted chunks with the global lock left,
// while the others wait or take from the reserve) never get the same chunk,
// and every chunk's memory and address space go back with a trim once they
// are returned, by another thread than the one that took them. Once from an
// empty reserve, once with a run that a trim left with decommitted chunks.
TEST_F(MemMap, ThreadsTakingFreshChunksAtOnceGetDistinctChunks)
{
    constexpr int k_threads = 8, k_chunks = 24;
    for (bool holes : {false, true}) {
        SCOPED_TRACE(holes ? "decommitted chunks of a run" : "empty reserve");
        const MemStatsDetail d0 = trimmed_start();
        const ChunkFigures f0 = chunk_figures(d0);
        u8* kept = nullptr;
        if (holes) {
            // A burst of chunks; one of the largest reservation stays in use.
            std::vector<u8*> made;
            size_t largest = 0;
            for (int i = 0; i < 40; i++) {
                made.push_back((u8*)mem_chunk_take(MEM_KIND_CHUNK, nullptr, 0));
                ASSERT_NE(made.back(), nullptr);
                size_t size = reservation_of(made.back()).size;
                if (size > largest) largest = size, kept = made.back();
            }
            ASSERT_GE(largest, 2u * MEM_CHUNK_SIZE);
            stamp(kept, 7);
            return_all_but(made, kept);
        }
        std::atomic<int> bad{0};
        std::mutex lock;
        std::vector<u8*> all;
        threads_together(k_threads, [&](int id) {
            u8* mine[k_chunks];
            for (int k = 0; k < k_chunks; k++) {
                mine[k] = (u8*)mem_chunk_take(MEM_KIND_CHUNK, nullptr, 0);
                if (!mine[k]) {
                    bad++;
                    continue;
                }
                if (!stamped(mine[k], 0)) bad++; // fresh pages read as zeros
                stamp(mine[k], (u64)id << 32 | (u64)k);
                if (k % 4 == 3) SwitchToThread();
            }
            for (int k = 0; k < k_chunks; k++)
                if (mine[k] && !stamped(mine[k], (u64)id << 32 | (u64)k)) bad++;
            std::lock_guard<std::mutex> g(lock);
            for (u8* c : mine)
                if (c) all.push_back(c);
        });
        EXPECT_EQ(bad.load(), 0);
        ASSERT_EQ(all.size(), (size_t)k_threads * k_chunks);
        EXPECT_LE(mem_reserve_chunks(), 128u) << "at most two runs of a burst taken ahead of need";
        if (kept) {
            EXPECT_TRUE(stamped(kept, 7));
            all.push_back(kept);
        }
        ASSERT_NO_FATAL_FAILURE(expect_distinct_chunks(all));
        for (u8* c : all) mem_chunk_return(c);
        mem_trim_chunks(1 << 30);
        expect_figures_of_start(f0, d0);
        for (u8* c : all) EXPECT_EQ(chunk_state(c), (DWORD)MEM_FREE) << (void*)c;
        EXPECT_TRUE(watch.take().empty());
    }
}

// Chunks taken by eight threads at once and then by this thread, none given
// back, until this thread holds every chunk of a reservation of
// k_burst_run chunks (the largest a run of a burst grows to); false when
// none came (a fault on the way fails the test). The chunks are stamped
// with their index in taken.
static constexpr size_t k_burst_run = 64;
static bool burst_to_a_full_run(std::vector<u8*>* taken, Reservation* full)
{
    *full = Reservation{nullptr, 0};
    std::mutex lock;
    auto look = [&](const u8* c) {
        Reservation r = reservation_of(c);
        if (!full->base && r.size == k_burst_run * MEM_CHUNK_SIZE) *full = r;
    };
    // Looked at later: the threads of a burst meet in the manager only when
    // they take chunks as fast as a painting worker does.
    auto take = [&](bool now) {
        u8* c = (u8*)mem_chunk_take(MEM_KIND_CHUNK, nullptr, 0);
        EXPECT_TRUE(c && stamped(c, 0));
        if (!c) return false;
        std::lock_guard<std::mutex> g(lock);
        taken->push_back(c);
        if (now) look(c);
        return true;
    };
    // A burst whose threads never waited for each other's refills (when the
    // system's reservations come fast) keeps the smaller runs: tried again.
    for (int burst = 0; burst < 5 && !full->base; burst++) {
        threads_together(8, [&](int) {
            for (int k = 0; k < 24; k++) {
                if (!take(false)) return;
            }
        });
        for (const u8* c : *taken) look(c);
        // The runs stay at their largest until a chunk comes back: this
        // thread's own refills are whole runs too.
        for (int more = 0; more < 100 && !full->base; more++)
            if (!take(true)) return false;
    }
    if (!full->base) return false;
    // The rest of that run from the reserve, which refills itself ahead of
    // need while a lone holder of the global lock takes from it (and then
    // keeps the oldest chunks at its bottom); with the lock held around
    // the takes it does not.
    mem_global_lock();
    auto held = [&] {
        size_t n = 0;
        for (u8* c : *taken) n += c >= full->base && c < full->base + full->size;
        return n;
    };
    for (int more = 0; more < 300 && held() < k_burst_run; more++)
        if (!take(true)) break;
    mem_global_unlock();
    for (size_t i = 0; i < taken->size(); i++) stamp((*taken)[i], 0xB0000000u + i);
    std::vector<u8*> sorted = *taken;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); i++)
        if (sorted[i] - sorted[i - 1] < (ptrdiff_t)MEM_CHUNK_SIZE) return ADD_FAILURE() << "handed out twice", false;
    if (held() != k_burst_run) return ADD_FAILURE() << held() << " chunks of the run handed out", false;
    return true;
}

// A test's start from an emptied reserve with this thread holding a full
// run of a burst (burst_to_a_full_run); when none came, what was taken goes
// back and the test is skipped (a fault on the way has failed it already).
struct FullRun {
    MemStatsDetail d0;
    ChunkFigures f0;
    std::vector<u8*> taken;
    Reservation run;
};
static const char k_no_full_run[] = "no run of 64 chunks came: the threads never waited for a refill";
static bool full_run_start(FullRun* r)
{
    r->d0 = trimmed_start();
    r->f0 = chunk_figures(r->d0);
    if (burst_to_a_full_run(&r->taken, &r->run)) return true;
    for (u8* c : r->taken) mem_chunk_return(c);
    mem_trim_chunks(1 << 30);
    return false;
}

// A run of a burst holds 64 chunks, one bit each of its mask: a trim that
// leaves some of them in use (at either end, on both sides of bit 31/32)
// decommits all the others, keeps the address space, and the next chunks
// recommit those (in stretches that cross bit 31/32 and stop at a chunk in
// use), each once with zeroed pages; the run's address space goes back with
// whichever of its chunks is trimmed last, bit 63 too, and the figures are
// those of the start again.
TEST_F(MemMap, EveryChunkOfAFullRunOfABurstIsDecommittedRecommittedAndReleased)
{
    const std::vector<std::vector<size_t>> kept_cases = {{}, {0}, {31}, {32}, {63}, {31, 32}, {0, 63}, {1, 30, 33, 62}};
    for (const std::vector<size_t>& kept_at : kept_cases) {
        std::string name = "kept:";
        for (size_t i : kept_at) name += " " + std::to_string(i);
        SCOPED_TRACE(name);
        FullRun start;
        if (!full_run_start(&start)) GTEST_SKIP() << k_no_full_run;
        auto& [d0, f0, taken, run] = start;
        auto at = [&](size_t i) { return (u8*)run.base + i * MEM_CHUNK_SIZE; };
        // The figures count what is in use and the reserve, before and after
        // trims of a few chunks of it (of runs still in use: decommitted).
        for (int part : {0, 5, 37}) {
            const int trimmed = (int)std::min<u64>(part, mem_reserve_chunks());
            EXPECT_EQ(mem_trim_chunks(trimmed), trimmed);
            const u64 reserve = mem_reserve_chunks();
            const ChunkFigures f = chunk_figures(d0);
            EXPECT_EQ(f.mapped, f0.mapped + (taken.size() + reserve) * MEM_CHUNK_SIZE) << part;
            EXPECT_EQ(f.committed, f0.committed + (taken.size() + reserve) * MEM_CHUNK_SIZE) << part;
            EXPECT_EQ(f.chunks, f0.chunks + taken.size() + reserve) << part;
            MemStats s;
            mem_stats(&s);
            MemStatsDetail d;
            mem_stats_detail(&d);
            EXPECT_EQ(d.cached, reserve * MEM_CHUNK_SIZE) << part;
            EXPECT_EQ(s.reserved, d.cached + (d.mapped - std::min(d.mapped, d.committed))) << part;
        }
        std::vector<u8*> kept;
        for (size_t i : kept_at) kept.push_back(at(i));
        std::vector<u64> kept_stamp;
        for (u8* c : kept) {
            u64 s;
            memcpy(&s, c, 8);
            kept_stamp.push_back(s);
        }
        auto is_kept = [&](const u8* c) { return std::find(kept.begin(), kept.end(), c) != kept.end(); };
        for (u8* c : taken)
            if (!is_kept(c)) mem_chunk_return(c);
        mem_trim_chunks(1 << 30);
        ChunkFigures f1 = chunk_figures(d0);
        EXPECT_EQ(f1.mapped, f0.mapped + kept.size() * MEM_CHUNK_SIZE);
        EXPECT_EQ(f1.committed, f0.committed + kept.size() * MEM_CHUNK_SIZE);
        EXPECT_EQ(f1.chunks, f0.chunks + kept.size());
        for (size_t i = 0; i < k_burst_run; i++)
            EXPECT_EQ(chunk_state(at(i)), (DWORD)(is_kept(at(i)) ? MEM_COMMIT : kept.empty() ? MEM_FREE : MEM_RESERVE))
                << i;

        std::vector<u8*> reused;
        if (!kept.empty()) {
            // Every decommitted chunk of the run comes back once, zeroed.
            take_back_decommitted(run.base, run.size, k_burst_run - kept.size(), 200, 2, is_kept, &reused);
            if (HasFatalFailure()) return;
            for (size_t k = 0; k < kept.size(); k++) EXPECT_TRUE(stamped(kept[k], kept_stamp[k])) << k;
            // Given back and trimmed again: kept chunks alone hold the run.
            for (u8* c : reused) mem_chunk_return(c);
            mem_trim_chunks(1 << 30);
            for (size_t i = 0; i < k_burst_run; i++)
                EXPECT_EQ(chunk_state(at(i)), (DWORD)(is_kept(at(i)) ? MEM_COMMIT : MEM_RESERVE)) << i;
            // The kept ones last, one at a time: the run's space goes with the last.
            for (size_t k = 0; k < kept.size(); k++) {
                mem_chunk_return(kept[k]);
                mem_trim_chunks(1 << 30);
                EXPECT_EQ(chunk_state(kept[k]), (DWORD)(k + 1 == kept.size() ? MEM_FREE : MEM_RESERVE)) << k;
            }
        }
        expect_all_back(f0, d0, {&taken, &reused});
        for (size_t i = 0; i < k_burst_run; i++) EXPECT_EQ(chunk_state(at(i)), (DWORD)MEM_FREE) << i;
        EXPECT_TRUE(watch.take().empty());
    }
}

// Eight threads recommitting the decommitted chunks of a full run of a burst
// at once (the stretches as long as the runs of a burst) get distinct,
// zeroed chunks, and the run's space goes back once all of them are back.
TEST_F(MemMap, ThreadsRecommittingAFullRunGetDistinctZeroedChunks)
{
    FullRun start;
    if (!full_run_start(&start)) GTEST_SKIP() << k_no_full_run;
    auto& [d0, f0, taken, run] = start;
    u8* kept = (u8*)run.base + 32 * MEM_CHUNK_SIZE;
    stamp(kept, 9);
    return_all_but(taken, kept);
    std::atomic<int> bad{0};
    std::mutex lock;
    std::vector<u8*> all;
    threads_together(8, [&](int id) {
        std::vector<u8*> mine;
        for (int k = 0; k < 24; k++) {
            u8* c = (u8*)mem_chunk_take(MEM_KIND_CHUNK, nullptr, 0);
            if (!c || !stamped(c, 0)) bad++;
            if (!c) continue;
            stamp(c, (u64)id << 32 | (u64)k);
            mine.push_back(c);
        }
        for (size_t k = 0; k < mine.size(); k++)
            if (!stamped(mine[k], (u64)id << 32 | (u64)k)) bad++;
        std::lock_guard<std::mutex> g(lock);
        all.insert(all.end(), mine.begin(), mine.end());
    });
    EXPECT_EQ(bad.load(), 0);
    ASSERT_EQ(all.size(), 8u * 24);
    EXPECT_TRUE(stamped(kept, 9));
    all.push_back(kept);
    // Recommitted before any new reservation, though the reserve may still
    // hold some of them (its newest chunks go out first).
    for (size_t i = 0; i < k_burst_run; i++)
        EXPECT_EQ(chunk_state(run.base + i * MEM_CHUNK_SIZE), (DWORD)MEM_COMMIT) << i;
    ASSERT_NO_FATAL_FAILURE(expect_distinct_chunks(all));
    for (u8* c : all) mem_chunk_return(c);
    mem_trim_chunks(1 << 30);
    expect_figures_of_start(f0, d0);
    for (size_t i = 0; i < k_burst_run; i++) EXPECT_EQ(chunk_state(run.base + i * MEM_CHUNK_SIZE), (DWORD)MEM_FREE) << i;
    EXPECT_TRUE(watch.take().empty());
}

// Eight threads taking moderated chunks until refused: the runs of the burst
// (up to 64 chunks) stop at the lower limit, whatever room it leaves (less
// than one run, more than one, more than two), and the reserve never holds
// chunks beyond it.
TEST_F(MemMap, RunsOfABurstStopAtTheLowerLimit)
{
    for (u64 room : {40u, 70u, 100u, 130u}) {
        SCOPED_TRACE("room " + std::to_string(room));
        const MemStatsDetail d0 = trimmed_start();
        const u64 m = chunk_figures(d0).mapped;
        const u64 lower = m + room * MEM_CHUNK_SIZE;
        mem_limits_set(~u64(0), lower);
        std::atomic<int> over{0};
        std::mutex lock;
        std::vector<void*> all;
        threads_together(8, [&](int) {
            std::vector<void*> mine;
            for (int k = 0; k < 40; k++) {
                void* c = mem_chunk_take(MEM_KIND_CHUNK, nullptr, MEM_FLAG_MODERATED);
                if (!c) break;
                mine.push_back(c);
                if (chunk_figures(d0).mapped > lower) over++;
            }
            std::lock_guard<std::mutex> g(lock);
            all.insert(all.end(), mine.begin(), mine.end());
        });
        EXPECT_EQ(over.load(), 0);
        EXPECT_LE(chunk_figures(d0).mapped, lower);
        EXPECT_EQ(all.size() + mem_reserve_chunks(), room) << "every chunk up to the limit, none beyond";
        for (const SeenReport& r : watch.take()) EXPECT_EQ(r.text, L"Moderated memory allocation error.");
        mem_limits_set(~u64(0), ~u64(0));
        for (void* c : all) mem_chunk_return(c);
        mem_trim_chunks(1 << 30);
        EXPECT_EQ(chunk_figures(d0).mapped, m);
    }
}

// Address space reserved in every free stretch below an address: the
// system places a reservation at the lowest free address it fits (where
// it places them from the bottom up), so the next ones start there.
struct SpaceBelowHeld {
    std::vector<void*> held;
    explicit SpaceBelowHeld(const u8* to)
    {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        const u8* p = (const u8*)si.lpMinimumApplicationAddress;
        MEMORY_BASIC_INFORMATION m;
        while (p < to && VirtualQuery(p, &m, sizeof(m))) {
            const u8* end = std::min((const u8*)m.BaseAddress + m.RegionSize, to);
            const u8* a = (const u8*)(((uintptr_t)m.BaseAddress + 0xFFFF) & ~(uintptr_t)0xFFFF);
            if (m.State == MEM_FREE && a < end)
                if (void* r = VirtualAlloc((void*)a, (size_t)(end - a), MEM_RESERVE, PAGE_NOACCESS)) held.push_back(r);
            p = (const u8*)m.BaseAddress + m.RegionSize;
        }
    }
    ~SpaceBelowHeld()
    {
        for (void* r : held) VirtualFree(r, 0, MEM_RELEASE);
    }
};

// The lowest edge of two map pages (256 MB each) where the system's next
// reservation of `bytes` starts `offset` below it, with the space below
// held for it (held); one whose upper map page is not made yet where there
// is one. Null where there is none below 4 GB.
static u8* edge_with_next_reservation(size_t bytes, size_t offset, std::unique_ptr<SpaceBelowHeld>* held)
{
    const uintptr_t page = (uintptr_t)MEM_MAP_PAGE_GRANULES << MEM_GRANULE_SHIFT;
    for (bool fresh : {true, false})
        for (uintptr_t b = page; b < 0x100000000ull; b += page) {
            u8* base = (u8*)(b - offset);
            MEMORY_BASIC_INFORMATION m;
            if (!VirtualQuery(base, &m, sizeof(m)) || m.State != MEM_FREE) continue;
            // (and room for the map pages made after it)
            if ((u8*)m.BaseAddress + m.RegionSize < base + bytes + MEM_CHUNK_SIZE) continue;
            if (fresh && memmap_page_get(b >> MEM_GRANULE_SHIFT)) continue;
            held->reset(new SpaceBelowHeld(base));
            void* probe = VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
            if (probe) VirtualFree(probe, 0, MEM_RELEASE);
            if (probe == base) return (u8*)b;
            held->reset();
        }
    return nullptr;
}

// Every granule of a chunk in the map: its kind and owner, and (for a chunk
// in use) the way from each granule to the chunk's record, which a return
// of an address inside the chunk follows and names in its report.
static void expect_chunk_granules(ReportWatch& watch, u8* chunk, u32 kind, void* owner, bool in_use)
{
    for (u32 j = 0; j < MEM_CHUNK_GRANULES; j++) {
        u8* p = chunk + (size_t)j * MEM_GRANULE_SIZE;
        u32 k = 0xFFFF;
        void* o = (void*)1;
        ASSERT_TRUE(memmap_lookup(p, &k, &o)) << (void*)p;
        EXPECT_EQ(k, kind) << (void*)p;
        EXPECT_EQ(o, owner) << (void*)p;
        if (!in_use || j == 0) continue;
        mem_chunk_return(p);
        auto seen = watch.take();
        ASSERT_EQ(seen.size(), 1u) << (void*)p;
        EXPECT_EQ(seen[0].text, fmt(L"Broken LBI. (base=%p, lbi->base=%p..%p)", p, chunk, chunk + 0x3FFFFF));
    }
}

// The system places a reservation at any 64 KB, so a chunk, and a run of
// them, may lie across the edge of two map pages (256 MB each): each
// granule is entered in, found through and cleared from the map page that
// holds it, on either side of the edge (the chunk's record lies wholly on
// one side), when the run is made, when its chunks are trimmed around one
// still in use, and when they are recommitted. The edge at a granule of
// a chunk (where the record lies above the edge: 1, 31, 32; below it: 33,
// 63), and between two chunks of a run.
TEST_F(MemMap, ChunksAcrossAMapPageEdgeAreFoundFromEveryGranule)
{
    struct Case {
        u32 run;      // chunks of the reservation
        u32 at_chunk; // the chunk the edge falls in
        u32 granule;  // and its granule there
    } cases[] = {{1, 0, 1}, {1, 0, 31}, {1, 0, 32}, {1, 0, 33}, {1, 0, 63},
                 {2, 1, 0}, {4, 2, 17}, {16, 7, 40}, {16, 15, 63}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "run " << k.run << ", edge at chunk " << k.at_chunk << " granule "
                                        << k.granule);
        const MemStatsDetail d0 = trimmed_start();
        const ChunkFigures f0 = chunk_figures(d0);
        std::vector<u8*> before; // the smaller runs first (none given back: each next twice as long)
        for (u32 size = 1; size < k.run; size *= 2) {
            do {
                before.push_back((u8*)mem_chunk_take(MEM_KIND_CHUNK, nullptr, 0));
                ASSERT_NE(before.back(), nullptr);
            } while (mem_reserve_chunks() > 0);
        }
        const size_t bytes = (size_t)k.run * MEM_CHUNK_SIZE;
        const size_t offset = ((size_t)k.at_chunk * MEM_CHUNK_GRANULES + k.granule) * MEM_GRANULE_SIZE;
        std::unique_ptr<SpaceBelowHeld> held;
        u8* edge = edge_with_next_reservation(bytes, offset, &held);
        ASSERT_NE(edge, nullptr) << "no map page edge where a reservation can be placed";
        u8* base = edge - offset;
        std::vector<u8*> run = {(u8*)mem_chunk_take(MEM_KIND_CHUNK, nullptr, 0)};
        held.reset();
        ASSERT_EQ(run[0], base);
        const Reservation r = reservation_of(base);
        ASSERT_EQ(r.base, base);
        ASSERT_EQ(r.size, bytes);
        while (run.size() < k.run) run.push_back((u8*)mem_chunk_take(MEM_KIND_CHUNK, nullptr, 0));
        std::sort(run.begin(), run.end());
        for (u32 i = 0; i < k.run; i++) ASSERT_EQ(run[i], base + (size_t)i * MEM_CHUNK_SIZE) << i;
        EXPECT_EQ(mem_reserve_chunks(), 0u);
        int owners[16];
        // Taken again with owners of their own: every granule says its owner.
        for (u32 i = 0; i < k.run; i++) mem_chunk_return(run[i]);
        for (u32 i = 0; i < k.run; i++) {
            u8* c = (u8*)mem_chunk_take(MEM_KIND_CHUNK, &owners[i], 0);
            ASSERT_TRUE(std::find(run.begin(), run.end(), c) != run.end()) << (void*)c;
            run.erase(std::find(run.begin(), run.end(), c));
            run.insert(run.begin() + i, c);
        }
        for (u32 i = 0; i < k.run; i++) {
            SCOPED_TRACE(i);
            expect_chunk_granules(watch, run[i], MEM_KIND_CHUNK, &owners[i], true);
            if (HasFatalFailure()) return;
        }
        // All but the chunk at the edge given back and trimmed: theirs are
        // cleared, its own stay.
        u8* kept = base + (size_t)k.at_chunk * MEM_CHUNK_SIZE;
        const u32 kept_at = (u32)(std::find(run.begin(), run.end(), kept) - run.begin());
        return_all_but(run, kept);
        for (u32 i = 0; i < k.run; i++) {
            SCOPED_TRACE(i);
            const bool is_kept = run[i] == kept;
            expect_chunk_granules(watch, run[i], is_kept ? MEM_KIND_CHUNK : MEM_KIND_NONE,
                                  is_kept ? &owners[kept_at] : nullptr, false);
        }
        // Recommitted (before any new reservation) and entered again.
        std::vector<u8*> again;
        u32 back = 0;
        while (back + 1 < k.run && again.size() < 200) {
            u8* c = (u8*)mem_chunk_take(MEM_KIND_CHUNK, &owners[0], 0);
            ASSERT_NE(c, nullptr);
            again.push_back(c);
            back += c >= base && c < base + bytes;
        }
        EXPECT_EQ(back + 1, k.run);
        for (u8* c : again)
            if (c >= base && c < base + bytes) {
                SCOPED_TRACE((void*)c);
                EXPECT_NE(c, kept);
                expect_chunk_granules(watch, c, MEM_KIND_CHUNK, &owners[0], true);
            }
        for (u8* c : again) mem_chunk_return(c);
        mem_chunk_return(kept);
        for (u8* c : before) mem_chunk_return(c);
        mem_trim_chunks(1 << 30);
        for (u32 i = 0; i < k.run; i++) {
            SCOPED_TRACE(i);
            expect_chunk_granules(watch, base + (size_t)i * MEM_CHUNK_SIZE, MEM_KIND_NONE, nullptr, false);
            EXPECT_EQ(chunk_state(base + (size_t)i * MEM_CHUNK_SIZE), (DWORD)MEM_FREE);
        }
        expect_figures_of_start(f0, d0);
        EXPECT_TRUE(watch.take().empty());
    }
}

TEST_F(MemMap, AddressesWithoutAChunk)
{
    void* large = mem_large_alloc(0x30000, 0);
    ASSERT_NE(large, nullptr);
    mem_chunk_return((u8*)large + 0x10000); // in a map page, but no chunk
    auto seen = watch.take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, fmt(L"%p has not LBI.", (u8*)large + 0x10000));
    EXPECT_EQ(seen[0].category, ERRCAT_INVALID_DATA);

    // 96 TB up: no map page has been made there.
    void* far_away = (void*)(uintptr_t)0x600000000000ull;
    mem_chunk_return(far_away);
    seen = watch.take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, fmt(L"%p has not VTE.", far_away));

    void* beyond = (void*)(uintptr_t)0x7FFFFFFFFFFFFFF0ull;
    mem_chunk_return(beyond);
    seen = watch.take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, fmt(L"%p pointed outside of valid virtual address space.", beyond));
    mem_large_free(large);
}

TEST_F(MemMap, LargeBlocksAreAccountedAndFreedOnlyByTheirStart)
{
    MemStatsDetail d0;
    mem_stats_detail(&d0);
    u8* reserved = (u8*)mem_large_alloc(100000, 0);
    u8* committed = (u8*)mem_large_alloc(5000, MEM_FLAG_COMMIT);
    ASSERT_NE(reserved, nullptr);
    ASSERT_NE(committed, nullptr);
    EXPECT_EQ(mem_large_alloc(0, 0), nullptr);
    MemStatsDetail d1;
    mem_stats_detail(&d1);
    u64 new_pages = (d1.map_pages - d0.map_pages) * 0x10000;
    EXPECT_EQ(d1.mapped - new_pages - (d1.dir_mapped - d0.dir_mapped), d0.mapped + 102400 + 8192);
    EXPECT_EQ(d1.committed - new_pages - (d1.dir_committed - d0.dir_committed), d0.committed + 8192);
    EXPECT_EQ(d1.large_blocks, d0.large_blocks + 2);
    committed[8191] = 1; // committed and writable

    mem_large_free(committed + 4096); // not a start: nothing happens
    mem_large_free(nullptr);
    MemStatsDetail d2;
    mem_stats_detail(&d2);
    EXPECT_EQ(d2.large_blocks, d1.large_blocks);
    mem_large_free(committed);
    mem_large_free(reserved);
    MemStatsDetail d3;
    mem_stats_detail(&d3);
    EXPECT_EQ(d3.large_blocks, d0.large_blocks);
    EXPECT_EQ(d3.mapped, d1.mapped - 102400 - 8192);
    EXPECT_EQ(d3.records, d0.records);
    MemStats s;
    mem_stats(&s);
    EXPECT_EQ(s.reserved, d3.cached + (d3.mapped - std::min(d3.mapped, d3.committed)));
}

TEST_F(MemMap, RecordsAndCriticalSections)
{
    mem_free(mem_alloc(64)); // the 64-byte DA and its page records exist from here on
    // A pool block, made before the count: in guard-page mode it has a
    // record of its own, kept while it waits freed in the quarantine.
    void* block = mem_alloc(64);
    ASSERT_NE(block, nullptr);
    MemStatsDetail d0;
    mem_stats_detail(&d0);
    std::vector<void*> recs;
    for (size_t n : {1, 32, 33, 64, 100, 256, 257, 4000, 65536}) {
        u8* r = (u8*)mem_record_alloc(n);
        ASSERT_NE(r, nullptr) << n;
        for (size_t i = 0; i < n; i++) ASSERT_EQ(r[i], 0) << n;
        memset(r, 0xEE, n);
        recs.push_back(r);
    }
    EXPECT_EQ(mem_record_alloc(65537), nullptr);
    MemCriticalSection* cs = cs_create(-1);
    ASSERT_NE(cs, nullptr);
    EnterCriticalSection((CRITICAL_SECTION*)cs);
    LeaveCriticalSection((CRITICAL_SECTION*)cs);
    cs_destroy(&cs);
    EXPECT_EQ(cs, nullptr);
    cs_destroy(&cs);

    mem_record_free(block);
    auto seen = watch.take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, fmt(L"%p pointed outside of VMDAS.", block));
    for (void* r : recs) mem_record_free(r);
    MemStatsDetail d1;
    mem_stats_detail(&d1);
    EXPECT_EQ(d1.records, d0.records);
    mem_free(block);
    EXPECT_TRUE(watch.take().empty());
}

// A full stop releases every address range. It frees what every other test
// of the process holds, so it runs in a process of its own.
TEST_F(MemMap, DISABLED_ExitReleasesEverythingAndStartsAgain)
{
    void* p = mem_alloc(1000);
    ASSERT_NE(p, nullptr);
    mem_exit();
    MEMORY_BASIC_INFORMATION mbi;
    ASSERT_NE(VirtualQuery(p, &mbi, sizeof(mbi)), 0u);
    EXPECT_EQ(mbi.State, (DWORD)MEM_FREE);
    mem_exit(); // twice is harmless
    // Allocation before mem_init starts the manager on its own.
    void* q = mem_alloc(1000);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(mem_init(), 0);
    mem_free(q);
}

TEST(MemMapStop, ExitReleasesEverythingAndStartsAgain)
{
    ChildRun r = run_child("MemMap", "DISABLED_ExitReleasesEverythingAndStartsAgain");
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_NE(r.err.find("[  PASSED  ] 1 test."), std::string::npos) << r.err;
}
