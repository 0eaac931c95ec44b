// The per-thread block caches: they stay invisible in the allocator's
// figures and reports, give their blocks back when a thread ends, and leave
// the thread's last error alone.
#include <gtest/gtest.h>

#include "foundation/da.h"
#include "foundation/mem.h"
#include "foundation/memcache.h"
#include "foundation/memmap.h"
#include "memtest_reports.h"

#include <windows.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

// Blocks of a DA taken by the program (with the thread caches flushed).
static u64 in_use(DA* da)
{
    u64 used = 0;
    for (const ListHead* list : {&da->partial, &da->full})
        for (const DaPage* p = (const DaPage*)list->first; p; p = (const DaPage*)p->h.links.next) used += p->used;
    return used;
}

class MemCache : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mem_init(), 0); }
    ReportWatch watch;
};

TEST_F(MemCache, FreeCountCountsBlocksHeldInCaches)
{
    if (mem_guard_enabled()) GTEST_SKIP() << "guard pages bypass the thread caches";
    // 8 KB blocks: a cache takes 16 at a time from the DA.
    DA* da = mem_da_for_size(8192);
    void* anchor = mem_alloc(8192); // keeps a page, so the count is not reset by an emptied page
    u64 before = mem_da_free_count(da);
    std::vector<void*> blocks;
    for (int i = 0; i < 10; i++) blocks.push_back(mem_alloc(8192));
    EXPECT_EQ(mem_da_free_count(da), before - 10);
    for (void* p : blocks) mem_free(p);
    EXPECT_EQ(mem_da_free_count(da), before);
    // After a trim nothing is held by a cache: the DA's own count says the same.
    mem_free(anchor);
    mem_pools_trim();
    EXPECT_EQ(mem_da_free_count(da), da->free_count);
    EXPECT_TRUE(watch.take().empty());
}

TEST_F(MemCache, SecondFreeFromAnotherThreadIsReportedAndTheBlockHandedOutOnce)
{
    void* a = mem_alloc(512);
    std::thread([a] { mem_free(a); }).join(); // into that thread's cache, then back at its end
    mem_free(a);
    auto seen = watch.take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, L"The memory block is already freed.");

    // A block sitting in another live thread's cache is caught as well.
    void* b = mem_alloc(512);
    HANDLE freed = CreateEventW(nullptr, TRUE, FALSE, nullptr), done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread t([&] {
        mem_free(b);
        SetEvent(freed);
        WaitForSingleObject(done, INFINITE);
    });
    WaitForSingleObject(freed, INFINITE);
    mem_free(b);
    seen = watch.take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, L"The memory block is already freed.");
    SetEvent(done);
    t.join();
    CloseHandle(freed);
    CloseHandle(done);

    // Each of the two blocks comes out once more, never twice.
    std::vector<void*> got;
    for (int i = 0; i < 200; i++) got.push_back(mem_alloc(512));
    int seen_a = 0, seen_b = 0;
    for (void* p : got) {
        seen_a += p == a;
        seen_b += p == b;
    }
    EXPECT_LE(seen_a, 1);
    EXPECT_LE(seen_b, 1);
    for (void* p : got) mem_free(p);
    EXPECT_TRUE(watch.take().empty());
}

TEST_F(MemCache, EndingThreadGivesItsBlocksBack)
{
    if (mem_guard_enabled()) GTEST_SKIP() << "guard pages bypass the thread caches";
    DA* da = mem_da_for_size(16384);
    u32 threads = mem_cache_threads();
    u64 held_inside = 0;
    std::thread([&] {
        std::vector<void*> v;
        for (int i = 0; i < 40; i++) v.push_back(mem_alloc(16384));
        for (void* p : v) mem_free(p);
        held_inside = mem_da_free_count(da) - da->free_count;
        EXPECT_EQ(mem_cache_threads(), threads + 1);
    }).join();
    EXPECT_GT(held_inside, 0u);
    EXPECT_EQ(mem_cache_threads(), threads);
    EXPECT_EQ(mem_da_free_count(da), da->free_count); // no block left behind in the ended thread's cache
}

TEST_F(MemCache, FirstAllocationOfAThreadKeepsItsLastError)
{
    DWORD seen = 0;
    std::thread([&] {
        SetLastError(1234);
        void* p = mem_alloc(100); // makes the thread's cache
        mem_free(p);
        seen = GetLastError();
    }).join();
    EXPECT_EQ(seen, 1234u);
}

// Workers taking and giving back large blocks at once, some of them freed by
// another thread than the one that took them: a block handed to two threads
// at the same time shows as a stamp overwritten under its holder, and once
// the caches are flushed no block may be missing from the DA's count.
TEST_F(MemCache, LargeClassesGoThroughThreadCachesWithoutSharingABlock)
{
    constexpr int k_threads = 8, k_rounds = 6, k_live = 10;
    for (size_t size : {size_t(65536), size_t(262144), size_t(1) << 20, size_t(2) << 20}) {
        DA* da = mem_da_for_size(size);
        mem_pools_trim();
        const u64 in_use_before = in_use(da);
        std::mutex lock;
        std::vector<void*> handed; // freed by whichever thread comes next
        std::atomic<int> bad{0};
        std::vector<std::thread> threads;
        for (int id = 0; id < k_threads; id++)
            threads.emplace_back([&, id] {
                for (int round = 0; round < k_rounds; round++) {
                    void* live[k_live];
                    for (int k = 0; k < k_live; k++) {
                        live[k] = mem_alloc(size);
                        if (!live[k]) {
                            bad++;
                            continue;
                        }
                        const u64 tag = (u64)id << 40 | (u64)round << 20 | (u64)k;
                        memcpy(live[k], &tag, 8);
                        memcpy((u8*)live[k] + size - 8, &tag, 8);
                    }
                    SwitchToThread(); // let the others run while these are held
                    for (int k = 0; k < k_live; k++) {
                        if (!live[k]) continue;
                        const u64 tag = (u64)id << 40 | (u64)round << 20 | (u64)k;
                        u64 head, tail;
                        memcpy(&head, live[k], 8);
                        memcpy(&tail, (u8*)live[k] + size - 8, 8);
                        if (head != tag || tail != tag) bad++;
                    }
                    std::vector<void*> theirs;
                    {
                        std::lock_guard<std::mutex> g(lock);
                        theirs.swap(handed);
                        for (int k = 0; k < k_live / 2; k++) handed.push_back(live[k]);
                    }
                    for (int k = k_live / 2; k < k_live; k++) mem_free(live[k]);
                    for (void* p : theirs) mem_free(p);
                }
            });
        for (std::thread& t : threads) t.join();
        for (void* p : handed) mem_free(p);
        EXPECT_EQ(bad.load(), 0) << size;
        mem_pools_trim();
        EXPECT_EQ(mem_da_free_count(da), da->free_count) << size;
        EXPECT_EQ(in_use(da), in_use_before) << size; // every block came back
        EXPECT_TRUE(watch.take().empty()) << size;
    }
}

TEST_F(MemCache, SecondFreeOfALargeBlockHeldInACacheIsReported)
{
    for (size_t size : {size_t(262144), size_t(2) << 20}) {
        void* p = mem_alloc(size);
        ASSERT_NE(p, nullptr);
        mem_free(p); // into this thread's cache
        mem_free(p);
        auto seen = watch.take();
        ASSERT_EQ(seen.size(), 1u) << size;
        EXPECT_EQ(seen[0].text, L"The memory block is already freed.");
        // It comes out once, not twice.
        void* a = mem_alloc(size);
        void* b = mem_alloc(size);
        EXPECT_NE(a, b);
        mem_free(a);
        mem_free(b);
        EXPECT_TRUE(watch.take().empty()) << size;
    }
}

// Eight threads fill their slots of the large classes at the same time, with
// some blocks freed by another thread than the one that took them. Each slot
// holds blocks of its thread's round while the thread lives; at the threads'
// end every block is back in its DA without a trim, and after one the memory
// figures are where they started.
TEST_F(MemCache, SlotsOfManyThreadsGoBackAtTheThreadsEnd)
{
    if (getenv("NEV_MEM_GUARD")) GTEST_SKIP() << "guard pages bypass the thread caches";
    constexpr int k_threads = 8, k_blocks = 32, k_rounds = 8;
    for (size_t size : {size_t(512) << 10, size_t(1) << 20, size_t(2) << 20}) {
        DA* da = mem_da_for_size(size);
        mem_pools_trim();
        mem_trim_chunks(1 << 30);
        MemStatsDetail d0;
        mem_stats_detail(&d0);
        const u64 in_use_before = in_use(da);
        const u32 threads_before = mem_cache_threads();
        std::atomic<int> grown{0}, bad{0};
        std::atomic<bool> leave{false};
        std::mutex lock;
        std::vector<void*> handed;
        std::vector<std::thread> threads;
        for (int id = 0; id < k_threads; id++)
            threads.emplace_back([&, id] {
                for (int round = 0; round < k_rounds; round++) {
                    void* live[k_blocks];
                    for (void*& p : live) {
                        p = mem_alloc(size);
                        if (!p) {
                            bad++;
                            continue;
                        }
                        memset(p, id + 1, 64);
                        memset((u8*)p + size - 64, id + 1, 64);
                    }
                    for (void* p : live)
                        if (p && (((u8*)p)[0] != id + 1 || ((u8*)p)[size - 1] != id + 1)) bad++;
                    // One block a round goes to whichever thread comes next.
                    void* theirs = nullptr;
                    {
                        std::lock_guard<std::mutex> g(lock);
                        if (!handed.empty()) {
                            theirs = handed.back();
                            handed.pop_back();
                        }
                        if (live[0]) handed.push_back(live[0]);
                    }
                    for (int k = 1; k < k_blocks; k++)
                        if (live[k]) mem_free(live[k]);
                    if (theirs) mem_free(theirs);
                }
                grown++;
                while (!leave.load()) Sleep(1);
            });
        while (grown.load() < k_threads) Sleep(1);
        // Every thread's slot kept blocks of its last round (at most its
        // capacity, which grows as the thread goes round through the DA).
        const u64 held = mem_cache_held(da);
        EXPECT_GE(held, (u64)k_threads) << size;
        leave = true;
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(mem_cache_threads(), threads_before) << size;
        EXPECT_EQ(mem_cache_held(da), 0u) << size;
        for (void* p : handed) mem_free(p);
        mem_cache_flush_all(); // this thread's own cache
        EXPECT_EQ(mem_da_free_count(da), da->free_count) << size;
        EXPECT_EQ(in_use(da), in_use_before) << size;
        EXPECT_EQ(bad.load(), 0) << size;
        mem_pools_trim();
        mem_trim_chunks(1 << 30);
        MemStatsDetail d1;
        mem_stats_detail(&d1);
        // Map pages for new chunk addresses stay until exit; all else is back.
        const u64 map_grown = (d1.map_pages - d0.map_pages) * 65536;
        EXPECT_EQ(d1.mapped - map_grown, d0.mapped) << size;
        EXPECT_EQ(d1.committed - map_grown, d0.committed) << size;
        EXPECT_EQ(d1.records, d0.records) << size;
        EXPECT_EQ(d1.chunks, d0.chunks) << size;
        EXPECT_TRUE(watch.take().empty()) << size;
    }
}

// A thread that goes round with more large blocks than its slot keeps grows
// the slot until its round no longer goes through the DA, but never beyond
// 64 MB of a class; a thread that only frees does not grow it, and a trim
// drops the growth with the blocks.
TEST_F(MemCache, SlotGrowsForAThreadThatGoesRoundAndOnlySoFar)
{
    if (getenv("NEV_MEM_GUARD")) GTEST_SKIP() << "guard pages bypass the thread caches";
    struct Case {
        size_t size;
        u32 base; // the class's own capacity
        u32 grown_max;
    };
    for (const Case& k : {Case{size_t(512) << 10, 16, 64}, Case{size_t(1) << 20, 8, 64}, Case{size_t(2) << 20, 4, 32}}) {
        DA* da = mem_da_for_size(k.size);
        mem_pools_trim();
        ASSERT_EQ(mem_cache_held(da), 0u);
        // Blocks taken here and freed by a thread that never refills its slot.
        std::vector<void*> theirs;
        for (int i = 0; i < 40; i++) theirs.push_back(mem_alloc(k.size));
        mem_cache_flush_all();
        u64 held_freeing = 0;
        std::thread([&] {
            for (void* p : theirs) mem_free(p);
            held_freeing = mem_cache_held(da);
        }).join();
        EXPECT_LE(held_freeing, k.base) << k.size;

        std::atomic<int> step{0};
        u64 held_round = 0, held_many = 0, held_after_trim = 0;
        int bad = 0;
        auto round = [&](int n) {
            std::vector<void*> live;
            for (int i = 0; i < n; i++) {
                void* p = mem_alloc(k.size);
                if (!p) {
                    bad++;
                    continue;
                }
                memset(p, i, 64);
                live.push_back(p);
            }
            for (void* p : live) mem_free(p);
        };
        std::thread worker([&] {
            for (int r = 0; r < 6; r++) round(32);
            held_round = mem_cache_held(da); // the whole round, nothing more
            for (int r = 0; r < 4; r++) round(80);
            held_many = mem_cache_held(da);
            step = 1;
            while (step.load() != 2) Sleep(1);
            round(32);
            held_after_trim = mem_cache_held(da);
        });
        while (step.load() != 1) Sleep(1);
        mem_pools_trim(); // drains the living worker's slot too
        EXPECT_EQ(mem_cache_held(da), 0u) << k.size;
        step = 2;
        worker.join();
        EXPECT_EQ(bad, 0) << k.size;
        EXPECT_EQ(held_round, 32u) << k.size;
        EXPECT_GT(held_many, 32u * (k.grown_max > 32)) << k.size;
        EXPECT_LE(held_many, k.grown_max) << k.size;
        EXPECT_LE(held_after_trim, 2 * k.base) << k.size;
        EXPECT_EQ(mem_cache_held(da), 0u) << k.size; // the worker's end gave them back
        mem_pools_trim();
        EXPECT_TRUE(watch.take().empty()) << k.size;
    }
}
