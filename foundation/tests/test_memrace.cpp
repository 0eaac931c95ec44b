// The chunk layer under contention and under refused reservations: a seam in
// this executable's import table stands in for VirtualAlloc, so a chunk's
// reservation or recommit can be held (the global lock is left meanwhile) or
// refused on demand.
#include <gtest/gtest.h>

#include "foundation/mem.h"
#include "foundation/memmap.h"
#include "child_run.h"
#include "memtest_reports.h"
#include "threads_together.h"
#include "watchdog.h"

#include <windows.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace memrace {

using VaFn = LPVOID(WINAPI*)(LPVOID, SIZE_T, DWORD, DWORD);
static VaFn g_real_va;
enum : int { FAIL_RUNS = 1, FAIL_RESERVE = 2, FAIL_RECOMMIT = 4 };
static std::atomic<int> g_fail{0};
static std::atomic<int> g_delay_us{0};
static std::atomic<bool> g_hold{false};
static std::atomic<int> g_entered{0}, g_refused{0};

// Only the calls of the chunk layer: whole chunks, committed.
static LPVOID WINAPI va_seam(LPVOID a, SIZE_T n, DWORD type, DWORD protect)
{
    if (n >= MEM_CHUNK_SIZE && n % MEM_CHUNK_SIZE == 0 && (type & MEM_COMMIT)) {
        g_entered++;
        while (g_hold.load()) Sleep(1);
        if (int us = g_delay_us.load()) {
            LARGE_INTEGER f, t0, t;
            QueryPerformanceFrequency(&f);
            QueryPerformanceCounter(&t0);
            do QueryPerformanceCounter(&t);
            while ((t.QuadPart - t0.QuadPart) * 1000000 / f.QuadPart < us);
        }
        int fail = g_fail.load();
        bool refuse = (type & MEM_RESERVE) ? ((fail & FAIL_RUNS) && n > MEM_CHUNK_SIZE) || (fail & FAIL_RESERVE)
                                           : (fail & FAIL_RECOMMIT) != 0;
        if (refuse) {
            g_refused++;
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    return g_real_va(a, n, type, protect);
}

// Points this module's import of VirtualAlloc at the seam.
static bool seam_install()
{
    if (g_real_va) return true;
    HMODULE mod = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCWSTR)(void*)&g_fail, &mod);
    if (!mod) return false;
    u8* base = (u8*)mod;
    auto* nt = (IMAGE_NT_HEADERS*)(base + ((IMAGE_DOS_HEADER*)base)->e_lfanew);
    IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* imp = (IMAGE_IMPORT_DESCRIPTOR*)(base + dir.VirtualAddress); imp->Name; imp++) {
        if (_stricmp((const char*)(base + imp->Name), "kernel32.dll") != 0) continue;
        auto* slot = (IMAGE_THUNK_DATA*)(base + imp->FirstThunk);
        auto* name = (IMAGE_THUNK_DATA*)(base + (imp->OriginalFirstThunk ? imp->OriginalFirstThunk : imp->FirstThunk));
        for (; name->u1.AddressOfData; slot++, name++) {
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
            auto* by_name = (IMAGE_IMPORT_BY_NAME*)(base + name->u1.AddressOfData);
            if (strcmp((const char*)by_name->Name, "VirtualAlloc") != 0) continue;
            DWORD old;
            if (!VirtualProtect(&slot->u1.Function, sizeof(slot->u1.Function), PAGE_READWRITE, &old)) return false;
            ULONG_PTR real = slot->u1.Function;
            memcpy(&g_real_va, &real, sizeof(real));
            VaFn seam = va_seam;
            ULONG_PTR to;
            memcpy(&to, &seam, sizeof(to));
            slot->u1.Function = to;
            VirtualProtect(&slot->u1.Function, sizeof(slot->u1.Function), old, &old);
            return true;
        }
    }
    return false;
}

static DWORD state_of(const u8* chunk)
{
    MEMORY_BASIC_INFORMATION mbi;
    if (!VirtualQuery(chunk, &mbi, sizeof(mbi))) return 0;
    return mbi.State;
}

class MemRace : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_TRUE(seam_install());
        seam_clear();
        mem_limits_disable(false);
        mem_limits_set(~u64(0), ~u64(0));
        mem_pools_trim();
        mem_trim_chunks(1 << 30);
        mem_stats_detail(&d0);
        f0 = chunk_figures(d0);
    }
    void TearDown() override
    {
        seam_clear();
        mem_limits_set(~u64(0), ~u64(0));
    }
    static void seam_clear()
    {
        g_fail = 0;
        g_delay_us = 0;
        g_hold = false;
        g_entered = 0;
        g_refused = 0;
    }
    void expect_back_to_start()
    {
        mem_trim_chunks(1 << 30);
        ChunkFigures f = chunk_figures(d0);
        EXPECT_EQ(f.mapped, f0.mapped);
        EXPECT_EQ(f.committed, f0.committed);
        EXPECT_EQ(f.chunks, f0.chunks);
        EXPECT_EQ(mem_reserve_chunks(), 0u);
    }
    MemStatsDetail d0;
    ChunkFigures f0;
    ReportWatch watch;
};

static void stamp(u8* p, size_t size, u64 tag)
{
    memcpy(p, &tag, 8);
    memcpy(p + size - 8, &tag, 8);
}
static bool stamped(const u8* p, size_t size, u64 tag)
{
    u64 a, b;
    memcpy(&a, p, 8);
    memcpy(&b, p + size - 8, 8);
    return a == tag && b == tag;
}

// Runs refused (one chunk alone still given): every request is served, the
// threads waiting for a refill all wake, nothing is reported.
TEST_F(MemRace, RefusedRunsFallBackToOneChunk)
{
    Watchdog dog(60000, "refused runs");
    g_fail = FAIL_RUNS;
    g_delay_us = 300;
    constexpr int k_threads = 8, k_each = 16;
    std::atomic<int> bad{0};
    std::mutex lock;
    std::vector<void*> all;
    threads_together(k_threads, [&](int id) {
        std::vector<void*> mine;
        for (int k = 0; k < k_each; k++) {
            u8* c = (u8*)mem_chunk_take(MEM_KIND_CHUNK, nullptr, 0);
            if (!c) {
                bad++;
                continue;
            }
            stamp(c, MEM_CHUNK_SIZE, (u64)id << 32 | (u64)k);
            mine.push_back(c);
        }
        for (size_t k = 0; k < mine.size(); k++)
            if (!stamped((u8*)mine[k], MEM_CHUNK_SIZE, (u64)id << 32 | (u64)k)) bad++;
        std::lock_guard<std::mutex> g(lock);
        all.insert(all.end(), mine.begin(), mine.end());
    });
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(g_refused.load(), 0) << "no run was tried";
    EXPECT_TRUE(watch.take().empty());
    seam_clear();
    for (void* c : all) mem_chunk_return(c);
    expect_back_to_start();
}

// Every reservation refused while threads wait for one another's refills:
// each request fails with a report and no thread hangs; the figures count
// nothing of the refused calls.
TEST_F(MemRace, RefusedReservationsFailCleanly)
{
    Watchdog dog(60000, "refused reservations");
    g_fail = FAIL_RESERVE | FAIL_RECOMMIT;
    g_delay_us = 500;
    constexpr int k_threads = 8, k_each = 6;
    std::atomic<int> got{0};
    threads_together(k_threads, [&](int) {
        for (int k = 0; k < k_each; k++) {
            void* c = k % 2 ? mem_chunk_take(MEM_KIND_CHUNK, nullptr, 0)
                            : mem_subblock_take(MEM_KIND_CHUNK, nullptr, 0);
            if (c) got++;
        }
    });
    EXPECT_EQ(got.load(), 0);
    ChunkFigures f = chunk_figures(d0);
    EXPECT_EQ(f.mapped, f0.mapped);
    EXPECT_EQ(f.committed, f0.committed);
    seam_clear();
    void* c = mem_chunk_take(MEM_KIND_CHUNK, nullptr, 0);
    EXPECT_NE(c, nullptr);
    mem_chunk_return(c);
    expect_back_to_start();
}

// A run whose last chunk in use is trimmed while a recommit of another of
// its chunks is under way and then refused: no chunk of the run is in use or
// cached any more, so its address space goes back.
TEST_F(MemRace, RunWhoseRecommitIsRefusedWhileItsLastChunkIsTrimmed)
{
    Watchdog dog(60000, "refused recommit");
    std::vector<u8*> made;
    u8* kept = nullptr;
    size_t largest = 0;
    for (int i = 0; i < 40; i++) {
        made.push_back((u8*)mem_chunk_take(MEM_KIND_CHUNK, nullptr, 0));
        ASSERT_NE(made.back(), nullptr);
        MEMORY_BASIC_INFORMATION mbi;
        VirtualQuery(made.back(), &mbi, sizeof(mbi));
        const u8* ab = (const u8*)mbi.AllocationBase;
        size_t size = 0;
        for (const u8* p = ab; VirtualQuery(p, &mbi, sizeof(mbi)) && mbi.AllocationBase == ab && mbi.State != MEM_FREE;
             p = (const u8*)mbi.BaseAddress + mbi.RegionSize)
            size = (size_t)((const u8*)mbi.BaseAddress + mbi.RegionSize - ab);
        if (size > largest) largest = size, kept = made.back();
    }
    ASSERT_GE(largest, 2u * MEM_CHUNK_SIZE);
    for (u8* c : made)
        if (c != kept) mem_chunk_return(c);
    mem_trim_chunks(1 << 30);
    MEMORY_BASIC_INFORMATION mbi;
    VirtualQuery(kept, &mbi, sizeof(mbi));
    const u8* run_base = (const u8*)mbi.AllocationBase;
    ASSERT_EQ(state_of(run_base == kept ? kept + MEM_CHUNK_SIZE : run_base), (DWORD)MEM_RESERVE);

    g_entered = 0;
    g_fail = FAIL_RECOMMIT;
    g_hold = true;
    void* got = (void*)1;
    std::thread taker([&] { got = mem_chunk_take(MEM_KIND_CHUNK, nullptr, 0); });
    while (g_entered.load() == 0) Sleep(1);
    mem_chunk_return(kept);
    mem_trim_chunks(1 << 30);
    g_hold = false;
    taker.join();
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(g_refused.load(), 1);
    seam_clear();
    if (got) mem_chunk_return(got);
    EXPECT_EQ(state_of(run_base), (DWORD)MEM_FREE) << "a run with no chunk left keeps its address space";
    expect_back_to_start();
}

// Threads taking and returning chunks, sub-blocks and large blocks while
// another trims the reserve, with every chunk reservation slowed so that the
// lock is left long enough for the others to interleave: no block is handed
// out twice, and the figures come back to the start.
TEST_F(MemRace, TakersAndATrimmerAtOnce)
{
    Watchdog dog(240000, "takers and a trimmer");
    constexpr int k_threads = 6, k_rounds = 4000;
    g_delay_us = 50;
    std::atomic<int> bad{0};
    std::atomic<bool> stop{false};
    std::thread trimmer([&] {
        u32 x = 12345;
        while (!stop.load()) {
            x = x * 1103515245 + 12345;
            mem_trim_chunks((int)(x >> 28) + 1);
            (void)mem_reserve_chunks();
            if (x & 0x100) SwitchToThread();
        }
    });
    threads_together(k_threads, [&](int id) {
        struct Held {
            u8* p;
            size_t size;
            int kind; // 0 chunk, 1 sub-block, 2 large
            u64 tag;
        };
        std::vector<Held> held;
        u32 x = 777u + (u32)id * 7919u;
        for (int r = 0; r < k_rounds; r++) {
            x = x * 1103515245 + 12345;
            u32 v = x >> 16;
            if (held.size() > 24 || (held.size() > 0 && (v & 3) == 0)) {
                size_t i = v % held.size();
                Held h = held[i];
                held[i] = held.back();
                held.pop_back();
                if (!stamped(h.p, h.size, h.tag)) bad++;
                if (h.kind == 2) mem_large_free(h.p);
                else mem_chunk_return(h.p);
                continue;
            }
            int kind = (int)(v % 3);
            size_t size = kind == 0 ? MEM_CHUNK_SIZE : kind == 1 ? 0x10000 : (size_t)(0x20000 + (v % 7) * 0x10000);
            u8* p = kind == 0   ? (u8*)mem_chunk_take(MEM_KIND_CHUNK, nullptr, 0)
                    : kind == 1 ? (u8*)mem_subblock_take(MEM_KIND_CHUNK, nullptr, 0)
                                : (u8*)mem_large_alloc(size, MEM_FLAG_COMMIT);
            if (!p) {
                bad++;
                continue;
            }
            u64 tag = (u64)id << 40 | (u64)r << 8 | (u64)kind;
            stamp(p, size, tag);
            held.push_back({p, size, kind, tag});
        }
        for (Held& h : held) {
            if (!stamped(h.p, h.size, h.tag)) bad++;
            if (h.kind == 2) mem_large_free(h.p);
            else mem_chunk_return(h.p);
        }
    });
    stop = true;
    trimmer.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_TRUE(watch.take().empty());
    seam_clear();
    expect_back_to_start();
    MemStatsDetail d;
    mem_stats_detail(&d);
    EXPECT_EQ(d.large_blocks, d0.large_blocks);
}

// A limit reached while several threads take chunks at once: the mapped
// count never passes the limit by more than the one chunk whose check passed,
// every refusal is reported, and all comes back.
TEST_F(MemRace, ALimitReachedByThreadsAtOnce)
{
    Watchdog dog(60000, "limit");
    const u64 limit = f0.mapped + 20ull * MEM_CHUNK_SIZE;
    mem_limits_set(limit, limit);
    g_delay_us = 200;
    constexpr int k_threads = 8;
    std::atomic<int> refused{0};
    std::atomic<bool> stop{false};
    std::atomic<u64> highest{0};
    std::thread watcher([&] {
        while (!stop.load()) {
            u64 m, c, k;
            mem_stats_raw(&m, &c, &k);
            if (m > highest.load()) highest = m;
        }
    });
    std::mutex lock;
    std::vector<void*> all;
    threads_together(k_threads, [&](int id) {
        std::vector<void*> mine;
        for (int k = 0; k < 12; k++) {
            void* c = (id + k) % 3 ? mem_chunk_take(MEM_KIND_CHUNK, nullptr, 0)
                                   : mem_subblock_take(MEM_KIND_CHUNK, nullptr, 0);
            if (c) mine.push_back(c);
            else refused++;
        }
        std::lock_guard<std::mutex> g(lock);
        all.insert(all.end(), mine.begin(), mine.end());
    });
    stop = true;
    watcher.join();
    MemStatsDetail d;
    mem_stats_detail(&d);
    const u64 grown = (d.map_pages - d0.map_pages) * 0x10000;
    EXPECT_GT(refused.load(), 0);
    EXPECT_LT(highest.load(), limit + MEM_CHUNK_SIZE + grown);
    EXPECT_EQ(watch.take().size(), (size_t)refused.load());
    seam_clear();
    mem_limits_set(~u64(0), ~u64(0));
    for (void* c : all) mem_chunk_return(c);
    expect_back_to_start();
}

} // namespace memrace

namespace memrace {

// A full stop after chunks of several runs were taken and given back, while
// sub-blocks (the manager's records among them) were taken from chunks of the
// same runs: every chunk given back leaves no address range behind. It stops
// the manager of the whole process, so it runs in a process of its own.
TEST(MemRaceStop, DISABLED_ExitAfterRunsLeavesNoChunkBehind)
{
    ASSERT_EQ(mem_init(), 0);
    std::vector<u8*> chunks;
    for (int i = 0; i < 40; i++) {
        chunks.push_back((u8*)mem_chunk_take(MEM_KIND_CHUNK, nullptr, 0));
        ASSERT_NE(chunks.back(), nullptr);
    }
    std::vector<void*> subs, small;
    for (int i = 0; i < 200; i++) {
        subs.push_back(mem_subblock_take(MEM_KIND_CHUNK, nullptr, 0));
        ASSERT_NE(subs.back(), nullptr);
    }
    // The scenario needs sub-blocks split from a chunk of a run that also
    // holds whole chunks.
    bool shared = false;
    for (void* sb : subs) {
        MEMORY_BASIC_INFORMATION a, b;
        VirtualQuery(sb, &a, sizeof(a));
        for (u8* c : chunks)
            if (VirtualQuery(c, &b, sizeof(b)) && b.AllocationBase == a.AllocationBase) shared = true;
    }
    ASSERT_TRUE(shared);
    for (int i = 0; i < 20000; i++) {
        small.push_back(mem_alloc((size_t)(64 + (i * 37) % 4000)));
        ASSERT_NE(small.back(), nullptr);
    }
    for (void* p : small) mem_free(p);
    for (void* p : subs) mem_chunk_return(p);
    for (u8* c : chunks) mem_chunk_return(c);
    mem_exit();
    int left = 0;
    for (u8* c : chunks)
        if (state_of(c) != MEM_FREE) left++;
    EXPECT_EQ(left, 0) << "of " << chunks.size() << " chunks given back before the stop";
}

TEST(MemRaceStop, ExitAfterRunsLeavesNoChunkBehind)
{
    ChildRun r = run_child("MemRaceStop", "DISABLED_ExitAfterRunsLeavesNoChunkBehind");
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_NE(r.err.find("[  PASSED  ] 1 test."), std::string::npos) << r.err;
}

} // namespace memrace
