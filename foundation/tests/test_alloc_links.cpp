// Free-block links of the block allocators met broken (a write after a free,
// stray memory damage), and the all-or-nothing moderated batch allocation.
#include <gtest/gtest.h>

#include "foundation/da.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/memmap.h"
#include "memtest_reports.h"

#include <windows.h>

#include <cstring>
#include <set>
#include <vector>

namespace {

class AllocLinks : public ::testing::Test {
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
    }
    ReportWatch watch;
};

u64 mapped_now()
{
    MemStats s;
    mem_stats(&s);
    return s.mapped;
}

} // namespace

// A DA page whose next free link points past its blocks: the allocation
// reports it, puts the page out of use, and serves the request from a new
// page; the damaged page never hands out a block again.
TEST_F(AllocLinks, BrokenLinkInADaPageIsReportedAndThePageLeftAlone)
{
    if (mem_guard_enabled()) GTEST_SKIP() << "guard-page blocks use no DA pages";
    DA* da = mem_da_create(64, 0, 0);
    ASSERT_NE(da, nullptr);
    void* first = mem_da_alloc(da);
    ASSERT_NE(first, nullptr);
    DaPage* page = da_page_of(first);
    ASSERT_NE(page, nullptr);
    const u32 per_page = da->per_page;
    // The link of the block that is handed out next.
    page->link[page->first_free] = 0x7FFF;
    void* second = mem_da_alloc(da);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(da_page_of(second), page);
    EXPECT_TRUE(watch.take().empty());
    void* third = mem_da_alloc(da);
    ASSERT_NE(third, nullptr);
    EXPECT_NE(da_page_of(third), page);
    auto seen = watch.take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].category, ERRCAT_DATA_CRASH);
    EXPECT_EQ(seen[0].text, fmt(L"Broken free block link. max=%d mbno=%d", (int)per_page, 0x7FFF));
    // The damaged page is out of the way for good: many more blocks, none
    // from it, and no second report.
    std::vector<void*> more;
    for (u32 i = 0; i < 3 * per_page; i++) {
        void* p = mem_da_alloc(da);
        ASSERT_NE(p, nullptr);
        EXPECT_NE(da_page_of(p), page);
        more.push_back(p);
    }
    EXPECT_TRUE(watch.take().empty());
    mem_da_destroy(&da);
}

// The record allocator keeps its free link in the freed block itself, so a
// write after a free breaks it: the next allocation that meets the link
// reports it, moves the page out of use and takes a block elsewhere.
TEST_F(AllocLinks, BrokenLinkInARecordPageIsReportedAndThePageLeftAlone)
{
    // The 32 KB class: two blocks per page, and nothing else of the test
    // program uses it.
    const size_t n = 32768;
    std::vector<void*> held;
    void* a = nullptr;
    void* b = nullptr;
    // A fresh page whose two blocks are both held.
    for (int i = 0; i < 64 && !b; i++) {
        void* p = mem_record_alloc(n);
        ASSERT_NE(p, nullptr);
        held.push_back(p);
        if (((uintptr_t)p & 0xFFFF) == 0) a = p;
        else if (a && (u8*)p == (u8*)a + n) b = p;
    }
    ASSERT_TRUE(a && b);
    mem_record_free(a);
    *(u16*)a = 0x7FFF; // the write after the free
    // Every other partial page of the class comes first; the damaged one
    // gives a back, then its link is met.
    void* again = nullptr;
    for (int i = 0; i < 64 && again != a; i++) {
        again = mem_record_alloc(n);
        ASSERT_NE(again, nullptr);
        if (again != a) held.push_back(again);
    }
    ASSERT_EQ(again, a);
    EXPECT_TRUE(watch.take().empty());
    void* next = mem_record_alloc(n);
    ASSERT_NE(next, nullptr);
    EXPECT_NE((uintptr_t)next & ~(uintptr_t)0xFFFF, (uintptr_t)a);
    auto seen = watch.take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].category, ERRCAT_DATA_CRASH);
    EXPECT_EQ(seen[0].text, fmt(L"Broken free block link. max=%d mbno=%d", 2, 0x7FFF));
    memset(next, 0x5A, n);
    mem_record_free(next);
    // a and b stay held: their page is out of use and keeps no free block.
    for (void* p : held)
        if (p != b) mem_record_free(p);
    EXPECT_TRUE(watch.take().empty());
}

// The moderated batch fills the null entries with distinct usable blocks
// (zeroed in the zero form) and keeps entries already filled; when the
// moderated limit stops it part way, every entry it reached is freed and
// cleared, -1 is returned and nothing stays mapped.
TEST_F(AllocLinks, ModeratedBatchIsAllOrNothing)
{
    const size_t n = 100;
    std::vector<void*> arr(300, nullptr);
    void* mine = mem_alloc(40);
    arr[7] = mine;
    ASSERT_EQ(mem_alloc_moderated_batch(arr.data(), arr.size(), n), 0);
    EXPECT_EQ(arr[7], mine);
    std::set<void*> distinct(arr.begin(), arr.end());
    EXPECT_EQ(distinct.size(), arr.size());
    for (size_t i = 0; i < arr.size(); i++) {
        if (i == 7) continue;
        ASSERT_NE(arr[i], nullptr);
        EXPECT_GE(mem_block_size(arr[i]), n);
        memset(arr[i], (int)i, n);
    }
    for (size_t i = 0; i < arr.size(); i++)
        if (i != 7) {
            EXPECT_EQ(((u8*)arr[i])[n - 1], (u8)i);
        }
    for (void*& p : arr) mem_free_clear(&p);

    std::vector<void*> z(64, nullptr);
    ASSERT_EQ(mem_alloc_moderated_batch_zero(z.data(), z.size(), 24), 0);
    for (void* p : z) {
        ASSERT_NE(p, nullptr);
        for (int k = 0; k < 24; k++) EXPECT_EQ(((u8*)p)[k], 0);
    }
    for (void*& p : z) mem_free_clear(&p);
    EXPECT_EQ(mem_alloc_moderated_batch(nullptr, 0, n), 0);

    // No new memory for the moderated set: a batch that needs more than the
    // free blocks of its class fails whole.
    mem_trim_chunks(1 << 30);
    u64 m = mapped_now();
    mem_limits_set(m + (u64(64) << 20), m);
    std::vector<void*> big(20000, nullptr);
    EXPECT_EQ(mem_alloc_moderated_batch(big.data(), big.size(), 4000), -1);
    for (void* p : big) ASSERT_EQ(p, nullptr);
    EXPECT_EQ(mapped_now(), m);
    for (const SeenReport& r : watch.take()) EXPECT_EQ(r.text, L"Moderated memory allocation error.");
    // The normal set is not held back by the lower limit.
    std::vector<void*> normal(200, nullptr);
    EXPECT_EQ(mem_alloc_batch_zero(normal.data(), normal.size(), 4000), 0);
    for (void*& p : normal) {
        EXPECT_NE(p, nullptr);
        mem_free_clear(&p);
    }
}
