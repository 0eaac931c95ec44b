#include <gtest/gtest.h>

#include "foundation/da.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "memtest_reports.h"

#include <cstdlib>
#include <cstring>
#include <vector>

class Mem : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mem_init(), 0); }
    ReportWatch watch;
};

TEST_F(Mem, RequestsTakeTheirPowerOfTwoClass)
{
    struct Case {
        size_t n;
        size_t block;
    } cases[] = {{0, 64}, {1, 64}, {64, 64}, {65, 128}, {4096, 4096}, {4097, 8192}, {size_t(2) << 20, size_t(2) << 20}};
    for (const Case& c : cases) {
        void* p = mem_alloc(c.n);
        ASSERT_NE(p, nullptr) << c.n;
        EXPECT_EQ(mem_block_size(p), c.block) << c.n;
        EXPECT_EQ((uintptr_t)p % (c.block < 65536 ? c.block : 65536), 0u) << c.n;
        memset(p, 0xA5, c.block); // the whole class is usable
        void* q = mem_alloc_moderated(c.n);
        ASSERT_NE(q, nullptr) << c.n;
        EXPECT_EQ(mem_block_size(q), c.block) << c.n;
        mem_free(p);
        mem_free(q);
    }
    EXPECT_TRUE(watch.take().empty());

    size_t too_big = (size_t(2) << 20) + 1;
    EXPECT_EQ(mem_alloc(too_big), nullptr);
    EXPECT_EQ(mem_alloc_moderated_zero(too_big), nullptr);
    auto seen = watch.take();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text, L"Illegal memory block size. (size=2097153)");
    EXPECT_EQ(seen[0].category, ERRCAT_INVALID_DATA);
}

TEST_F(Mem, ZeroedCallsClearTheRequestedBytesOfARecycledBlock)
{
    for (int moderated = 0; moderated < 2; moderated++) {
        u8* p = (u8*)(moderated ? mem_alloc_moderated(300) : mem_alloc(300));
        memset(p, 0xFF, 512);
        mem_free(p);
        // LIFO reuse within a page hands the same block back.
        u8* z = (u8*)(moderated ? mem_alloc_moderated_zero(300) : mem_alloc_zero(300));
        ASSERT_NE(z, nullptr);
        for (int i = 0; i < 304; i++) ASSERT_EQ(z[i], 0) << i;
        if (da_layout_checked("the freed block handed back, cleared only up to the request")) {
            ASSERT_EQ(z, p);
            EXPECT_EQ(z[304], 0xFF);
        }
        mem_free(z);
    }
}

TEST_F(Mem, DoubleAndForeignFreesAreReportedAndChangeNothing)
{
    DA* da = mem_da_for_size(256);
    void* a = mem_alloc(256);
    void* b = mem_alloc(256);
    mem_free(a);
    u64 free_before = mem_da_free_count(da);
    mem_free(a);
    auto seen = watch.take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, L"The memory block is already freed.");
    EXPECT_EQ(seen[0].category, ERRCAT_INVALID_DATA);
    EXPECT_EQ(mem_da_free_count(da), free_before);
    // The block was linked once: two allocations give two different blocks.
    void* c = mem_alloc(256);
    void* d = mem_alloc(256);
    EXPECT_NE(c, d);
    if (da_layout_checked("the freed block handed back first")) {
        EXPECT_EQ(c, a);
        EXPECT_NE(d, a);
    }

    void* heap = malloc(64);
    mem_free(heap);
    seen = watch.take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, fmt(L"%p pointed outside of DAS.", heap));
    free(heap);

    // An address inside a block but not at its start.
    mem_free((u8*)b + 8);
    seen = watch.take();
    ASSERT_EQ(seen.size(), 1u);
    // The report counts the blocks of the page the address is on: 256 of a
    // 64 KB page, or the one block of its own pages in guard-page mode.
    const std::wstring bad = fmt(L"Bad memory block pointer. max=%d mbno=", mem_guard_enabled() ? 1 : 256);
    EXPECT_EQ(seen[0].text.rfind(bad, 0), 0u) << seen[0].text;
    mem_free(b);
    mem_free(c);
    mem_free(d);
    EXPECT_TRUE(watch.take().empty());
}

TEST_F(Mem, ReallocStaysInPlaceWhileItFitsAndGrowKeepsContents)
{
    void* p = mem_alloc(100);
    void* orig = p;
    size_t size = 0;
    ASSERT_EQ(mem_realloc(&p, &size, 128, 128), 0);
    EXPECT_EQ(p, orig);
    EXPECT_EQ(size, 128u);

    for (int i = 0; i < 128; i++) ((u8*)p)[i] = (u8)i;
    ASSERT_EQ(mem_grow(&p, &size, 70000), 0);
    EXPECT_NE(p, orig);
    EXPECT_EQ(size, 131072u);
    for (int i = 0; i < 128; i++) ASSERT_EQ(((u8*)p)[i], (u8)i);

    // keep = 10: only 10 bytes follow the block.
    void* q = p;
    ASSERT_EQ(mem_realloc_moderated(&q, &size, 300000, 10), 0);
    EXPECT_EQ(size, 524288u);
    for (int i = 0; i < 10; i++) ASSERT_EQ(((u8*)q)[i], (u8)i);

    // From null: a plain allocation.
    void* r = nullptr;
    ASSERT_EQ(mem_realloc(&r, &size, 5, 100), 0);
    EXPECT_EQ(size, 64u);

    // A variable holding something else fails and is left alone.
    int local = 0;
    void* bad = &local;
    EXPECT_EQ(mem_realloc(&bad, &size, 1000, 4), -1);
    EXPECT_EQ(bad, &local);
    // Too large: the old block stays.
    void* keep = r;
    EXPECT_EQ(mem_grow(&r, &size, size_t(4) << 20), -1);
    EXPECT_EQ(r, keep);
    watch.take();
    mem_free_clear(&q);
    mem_free_clear(&r);
    EXPECT_EQ(q, nullptr);
    mem_free_clear(&r); // a null variable does nothing
    EXPECT_TRUE(watch.take().empty());
}

TEST_F(Mem, BatchCallsAndBatchFree)
{
    void* arr[6] = {};
    ASSERT_EQ(mem_alloc_batch_zero(arr, 6, 200), 0);
    for (void* p : arr) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(mem_block_size(p), 256u);
        for (int i = 0; i < 200; i++) ASSERT_EQ(((u8*)p)[i], 0);
    }
    void* copy[6];
    memcpy(copy, arr, sizeof(arr));
    arr[0] = arr[1] = nullptr; // the DA is found through the first non-null entry
    mem_free_batch(arr, 6);
    for (int i = 0; i < 6; i++) EXPECT_EQ(arr[i], nullptr);
    mem_free(copy[0]);
    mem_free(copy[1]);
    EXPECT_TRUE(watch.take().empty());

    // A foreign block in a DA batch is reported and only cleared.
    DA* a = mem_da_create(512, 0, 0);
    DA* b = mem_da_create(512, 0, 0);
    void* keep_a = mem_da_alloc(a); // keeps the pages from going empty and cached
    void* keep_b = mem_da_alloc(b);
    void* x[3] = {mem_da_alloc(a), mem_da_alloc(b), mem_da_alloc(a)};
    u64 before = mem_da_free_count(a);
    void* other = x[1];
    mem_da_free_batch(a, x, 3);
    auto seen = watch.take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, fmt(L"%p is not belongs in specified DA.", other));
    if (da_layout_checked("the DA free counts after a batch free")) {
        EXPECT_EQ(mem_da_free_count(a), before + 2);
        EXPECT_EQ(mem_da_free_count(b), 126u); // still held
    }
    mem_free(other);
    mem_free(keep_a);
    mem_free(keep_b);
    mem_da_destroy(&a);
    mem_da_destroy(&b);
    EXPECT_EQ(a, nullptr);
}

TEST_F(Mem, DaCreationRulesAndPageSizes)
{
    struct Case {
        u32 size;
        u32 flags;
        const wchar_t* report; // null: created
        u32 page;
    } cases[] = {
        {100, 0, L"Memory block size is not 2^n.", 0},
        {0, 0, L"Memory block size is not 2^n.", 0},
        {32, 0, L"Memory block size is smaller than 64 bytes.", 0},
        {4, DA_FLAG_PAGES_4M, L"Memory block size is smaller than 64 bytes.", 0},
        {4u << 20, 0, L"Memory block size is larger than 2M bytes.", 0},
        {64, 0, nullptr, 0x10000},
        {512, 0, nullptr, 0x10000},
        {1024, 0, nullptr, 0x400000},
        {128, DA_FLAG_PAGES_4M, nullptr, 0x10000},
        {256, DA_FLAG_PAGES_4M, nullptr, 0x400000},
    };
    for (const Case& c : cases) {
        DA* da = mem_da_create(c.size, 0, c.flags);
        auto seen = watch.take();
        if (c.report) {
            EXPECT_EQ(da, nullptr) << c.size;
            ASSERT_EQ(seen.size(), 1u) << c.size;
            EXPECT_EQ(seen[0].text, c.report);
            EXPECT_EQ(seen[0].category, ERRCAT_INVALID_DATA);
        } else {
            ASSERT_NE(da, nullptr) << c.size;
            EXPECT_EQ(da->page_size, c.page) << c.size;
            EXPECT_EQ(da->per_page, c.page / c.size);
            mem_da_destroy(&da);
        }
    }
    // Prepared blocks are there at creation.
    DA* da = mem_da_create(4096, 40, 0);
    EXPECT_GE(mem_da_free_count(da), 40u);
    EXPECT_EQ(mem_da_block_size(da), 4096u);
    mem_da_destroy(&da);
    mem_da_destroy(&da); // null does nothing
}

TEST_F(Mem, EmptyPagesAreCachedUpToTheDaLimit)
{
    if (mem_guard_enabled()) GTEST_SKIP() << "guard-page blocks use no DA pages";
    DA* da = mem_da_create(16384, 0, 0); // 4 MB pages of 256 blocks, 4 kept
    std::vector<void*> blocks;
    for (int i = 0; i < 256 * 6; i++) blocks.push_back(mem_da_alloc(da));
    EXPECT_EQ(mem_da_free_count(da), 0u);
    MemStatsDetail before;
    mem_stats_detail(&before);
    for (void* p : blocks) mem_free(p);
    EXPECT_EQ(da->cached.count, 4);
    EXPECT_EQ(mem_da_free_count(da), 0u); // cached pages hold no counted free block
    MemStatsDetail after;
    mem_stats_detail(&after);
    EXPECT_EQ(after.cached, before.cached + 2 * MEM_CHUNK_SIZE); // two released pages went to the chunk cache
    // Cached pages come back without new chunks.
    void* p = mem_da_alloc(da);
    MemStatsDetail again;
    mem_stats_detail(&again);
    EXPECT_EQ(again.chunks, after.chunks);
    EXPECT_EQ(da->cached.count, 3);
    mem_free(p);
    mem_da_destroy(&da);
}

// Pages emptied and then needed again at once (workers giving back and taking
// large blocks in waves) are kept instead of going back through the chunk
// layer every time; the extra keep has a cap, fades when unused, and a trim
// drops it.
TEST_F(Mem, DaKeepsMorePagesAfterRemakingWhatItReleased)
{
    if (mem_guard_enabled()) GTEST_SKIP() << "guard-page blocks use no DA pages";
    struct Case {
        u32 block, pages, kept_after_wave;
    } cases[] = {
        {1u << 20, 10, 10}, // 4 kept + the 6 it had to remake
        {2u << 20, 30, 20}, // 4 kept + at most 64 MB of 4 MB pages
    };
    for (const Case& c : cases) {
        DA* da = mem_da_create(c.block, 0, DA_FLAG_PAGES_4M);
        ASSERT_NE(da, nullptr);
        const u32 n = c.pages * da->per_page;
        std::vector<void*> blocks;
        auto wave = [&] {
            for (u32 i = 0; i < n; i++) blocks.push_back(mem_da_alloc(da));
            for (void* p : blocks) mem_free(p);
            blocks.clear();
        };
        wave();
        EXPECT_EQ((u32)da->cached.count, 4u) << c.block; // the first wave finds nothing to learn from
        wave();
        EXPECT_EQ((u32)da->cached.count, c.kept_after_wave) << c.block;
        wave(); // the kept pages serve the next wave
        EXPECT_EQ((u32)da->cached.count, c.kept_after_wave) << c.block;

        // Unneeded for a while, the extra keep halves at the next release.
        da->grown_at -= 10000;
        const u32 grown = da->keep_grown;
        void* p = mem_da_alloc(da);
        mem_free(p);
        EXPECT_EQ(da->keep_grown, grown / 2) << c.block;
        EXPECT_EQ((u32)da->cached.count, 4 + grown / 2) << c.block;

        da_trim_cached(da);
        EXPECT_EQ(da->cached.count, 0) << c.block;
        wave();
        EXPECT_EQ((u32)da->cached.count, 4u) << c.block; // learnt again from scratch
        mem_da_destroy(&da);
    }
    EXPECT_TRUE(watch.take().empty());
}

TEST_F(Mem, TextCopies)
{
    wchar_t* e = mem_wcsdup(nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e[0], 0);
    wchar_t* t = mem_wcsdup_moderated(L"abc");
    EXPECT_STREQ(t, L"abc");
    wchar_t* n = mem_wcsndup(L"abcdef", 3);
    EXPECT_STREQ(n, L"abc");
    wchar_t* s = mem_wcsndup(L"ab", 5);
    EXPECT_STREQ(s, L"ab");
    char* a = mem_strdup_moderated("xyz");
    EXPECT_STREQ(a, "xyz");
    char* z = mem_strdup_moderated(nullptr);
    EXPECT_STREQ(z, "");
    for (void* p : {(void*)e, (void*)t, (void*)n, (void*)s, (void*)a, (void*)z}) mem_free(p);
    EXPECT_TRUE(watch.take().empty());
}
