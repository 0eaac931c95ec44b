// The per-thread block caches: they stay invisible in the allocator's
// figures and reports, give their blocks back when a thread ends, and leave
// the thread's last error alone.
#include <gtest/gtest.h>

#include "foundation/da.h"
#include "foundation/mem.h"
#include "memtest_reports.h"

#include <windows.h>
#include <thread>
#include <vector>

class MemCache : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mem_init(), 0); }
    ReportWatch watch;
};

TEST_F(MemCache, FreeCountCountsBlocksHeldInCaches)
{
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
