/*
 * Exercises the two block pools, the row tables and the bare stack through their public calls and
 * by reading pool fields directly. A Dapool keeps free blocks in a list linked through each
 * block's first word, refills it from a DA and returns blocks there in batches; a Mempool carves
 * blocks out of segments found through a directory. Both stamp a marker into a pushed block to
 * recognise a second push. Reports raised on the way are collected by the fixture and taken by the
 * tests, so an unexpected one fails a test that ends with an empty check. Pools are destroyed
 * before the DA that owns their blocks.
 */
#include <gtest/gtest.h>

#include "foundation/da.h"
#include "foundation/dapool.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "memtest_reports.h"

#include <cstring>
#include <set>
#include <vector>

class Pools : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on an allocator
    // that failed to start.
    void SetUp() override { ASSERT_EQ(mem_init(), 0); }
    // GoogleTest builds a new fixture for each test, and take() removes what it returns, so later
    // checks see only newer reports.
    ReportWatch watch;
};

TEST_F(Pools, DapoolTakesItsBlockSizeFromTheDa)
{
    DA* da = mem_da_create(128, 0, 0);
    // The DA's 128 wins over the 999 passed in; the size argument matters only without a DA, as
    // with 300 below, which lands in the 512 class.
    Dapool* a = dapool_create(da, 999, 0);
    EXPECT_EQ(a->da, da);
    EXPECT_EQ(a->block_size, 128u);
    Dapool* b = dapool_create(nullptr, 300, 4);
    EXPECT_EQ(b->da, mem_da_for_size(300));
    EXPECT_EQ(b->block_size, 512u);
    Dapool* c = dapool_create(nullptr, 0, 4);
    EXPECT_EQ(c->da, nullptr);
    EXPECT_EQ(c->block_size, 0u);
    EXPECT_EQ(dapool_alloc(c), nullptr); // cannot refill
    EXPECT_EQ(dapool_refill(c, 10), -1);
    EXPECT_EQ(dapool_trim(c, 10), 0u);
    dapool_destroy(&a);
    dapool_destroy(&b);
    dapool_destroy(&c);
    EXPECT_EQ(a, nullptr);
    // The first destroy nulled the pointer, and destroying through a null pointer must be
    // harmless.
    dapool_destroy(&a);
    mem_da_destroy(&da);
}

TEST_F(Pools, DapoolRefillsByItsBatchAndCatchesASecondPush)
{
    DA* da = mem_da_create(64, 0, 0);
    Dapool* pool = dapool_create(da, 0, 10);
    // An explicit count of 0 is refused; it does not stand for the pool's batch of 10.
    EXPECT_EQ(dapool_refill(pool, 0), -1);
    u8* p = (u8*)dapool_alloc(pool);
    ASSERT_NE(p, nullptr);
    // The empty pool drew a batch of 10 and handed one block out.
    EXPECT_EQ(pool->count, 9u);
    if (da_layout_checked("the DA free count after the pool's refill")) {
        EXPECT_EQ(mem_da_free_count(da), 1024u - 10u);
    }
    // Bytes 8 to 30 are where the marker lies, 22 characters and the terminator, just behind the
    // 8-byte link.
    for (int i = 8; i < 31; i++) ASSERT_EQ(p[i], 0) << "marker cleared";

    dapool_push(pool, p);
    EXPECT_EQ(pool->count, 10u);
    EXPECT_EQ(memcmp(p + 8, "DpoolBlockAlreadyFreed", 23), 0);
    void* head = pool->head;
    // The refused push must leave both count and head alone; linking the block again would make
    // the list point back into itself.
    dapool_push(pool, p);
    auto seen = watch.take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, fmt(L"dapool_push(): Memory block already freed. mb=%p", p));
    EXPECT_EQ(seen[0].category, ERRCAT_INCOHERENT);
    EXPECT_EQ(pool->count, 10u);
    EXPECT_EQ(pool->head, head);

    // Every block comes out once.
    std::set<void*> got;
    // The pool holds 10, so the 11th and 21st calls refill it. The set drops duplicates, so a size
    // of 25 proves no block came out twice.
    for (int i = 0; i < 25; i++) got.insert(dapool_alloc(pool));
    EXPECT_EQ(got.size(), 25u);
    EXPECT_EQ(pool->count, 5u); // 10 + 2 refills of 10 - 25
    for (void* b : got) dapool_free(pool, b);
    // Null is ignored: the count is 5 + 25 = 30 afterwards.
    dapool_free(pool, nullptr);
    EXPECT_EQ(pool->count, 30u);
    dapool_destroy(&pool);
    EXPECT_EQ(mem_da_free_count(da), 0u); // all back, page cached empty
    if (da_layout_checked("the emptied page cached")) {
        EXPECT_EQ(da->cached.count, 1);
    }

    Dapool* none = dapool_create(da, 0, 0);
    EXPECT_EQ(dapool_alloc(none), nullptr); // empty, refill batch 0
    EXPECT_EQ(dapool_alloc(nullptr), nullptr);
    dapool_destroy(&none);
    mem_da_destroy(&da);
    EXPECT_TRUE(watch.take().empty());
}

TEST_F(Pools, DapoolTrimAndTakeAll)
{
    DA* da = mem_da_create(256, 0, 0);
    Dapool* pool = dapool_create(da, 0, 0);
    ASSERT_EQ(dapool_refill(pool, 300), 0);
    EXPECT_EQ(pool->count, 300u);
    u64 da_free = mem_da_free_count(da);
    EXPECT_EQ(dapool_trim(pool, 0), 0u);
    // The counter runs on over the DA's life, so only differences from a saved value are compared.
    u64 calls = da->batch_frees;
    EXPECT_EQ(dapool_trim(pool, 1000), 300u);
    EXPECT_EQ(da->batch_frees - calls, 2u); // 256, then 44
    EXPECT_EQ(pool->count, 0u);
    EXPECT_EQ(pool->head, nullptr);
    EXPECT_EQ(mem_da_free_count(da), 0u); // every page went back empty
    (void)da_free;

    // Batches hold at most 256 blocks: 512 go back in two, 513 in three.
    for (u32 n : {512u, 513u}) {
        ASSERT_EQ(dapool_refill(pool, n), 0);
        calls = da->batch_frees;
        EXPECT_EQ(dapool_trim(pool, ~u64(0)), (u64)n);
        EXPECT_EQ(da->batch_frees - calls, n == 512 ? 2u : 3u);
    }

    ASSERT_EQ(dapool_refill(pool, 20), 0);
    EXPECT_EQ(dapool_trim(pool, 7), 7u);
    EXPECT_EQ(pool->count, 13u);
    // Trimmed blocks carry no marker, so pushing one again is no double push.
    Dapool* other = dapool_create(da, 0, 0);
    ASSERT_EQ(dapool_refill(other, 5), 0);
    // The destination comes first: 13 + 5 = 18 blocks, and the source is left empty but usable.
    dapool_take_all(pool, other);
    EXPECT_EQ(pool->count, 18u);
    EXPECT_EQ(other->count, 0u);
    EXPECT_EQ(other->head, nullptr);
    int n = 0;
    // Walks the links to the null end, so the count is checked against the real length of the
    // joined list.
    for (void* b = pool->head; b; b = *(void**)b) n++;
    EXPECT_EQ(n, 18);
    dapool_destroy(&other);
    dapool_destroy(&pool);
    EXPECT_EQ(mem_da_free_count(da), 0u);
    mem_da_destroy(&da);
    EXPECT_TRUE(watch.take().empty());
}

// A free list whose last link was overwritten after the return (here: made
// circular) must neither hang the tail walk nor be freed twice by a trim: both
// stop at the count, cut the list there and report it once.
TEST_F(Pools, DapoolWalksStopAtTheCountOnACircularList)
{
    DA* da = mem_da_create(64, 0, 0);
    for (bool by_trim : {false, true}) {
        SCOPED_TRACE(by_trim);
        Dapool* src = dapool_create(da, 0, 0);
        ASSERT_EQ(dapool_refill(src, 3), 0);
        void* first = src->head;
        void* last = first;
        while (*(void**)last) last = *(void**)last;
        *(void**)last = first; // the cycle
        Dapool* dst = dapool_create(da, 0, 0);
        if (by_trim) {
            // The huge request is limited by the count of 3; following links alone would never
            // end.
            EXPECT_EQ(dapool_trim(src, ~u64(0)), 3u);
            EXPECT_EQ(src->head, nullptr);
            EXPECT_EQ(src->count, 0u);
        } else {
            ASSERT_EQ(dapool_refill(dst, 2), 0);
            dapool_take_all(dst, src);
            EXPECT_EQ(src->head, nullptr);
            EXPECT_EQ(dst->count, 5u);
            // The moved blocks go in front of the two that dst already had, giving 3 + 2 = 5.
            EXPECT_EQ(dst->head, first);
            int n = 0;
            // The limit of 100 lets the test fail rather than hang if the cycle is still there.
            for (void* b = dst->head; b && n < 100; b = *(void**)b) n++;
            EXPECT_EQ(n, 5);
        }
        auto seen = watch.take();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].text, fmt(L"dapool: Free list longer than its count. mb=%p", first));
        EXPECT_EQ(seen[0].category, ERRCAT_INCOHERENT);
        dapool_destroy(&src);
        dapool_destroy(&dst);
        EXPECT_EQ(mem_da_free_count(da), 0u) << "every block back once";
        EXPECT_TRUE(watch.take().empty());
    }
    mem_da_destroy(&da);
}

// A count above the list's length (blocks linked in without counting) is
// corrected by the move rather than carried over.
TEST_F(Pools, DapoolTakeAllCountsWhatItMoves)
{
    DA* da = mem_da_create(64, 0, 0);
    Dapool* src = dapool_create(da, 0, 0);
    Dapool* dst = dapool_create(da, 0, 0);
    ASSERT_EQ(dapool_refill(src, 4), 0);
    // The list really holds 4 blocks. The walk ends at the null link before reaching 9, and a
    // short list raises no report.
    src->count = 9;
    dapool_take_all(dst, src);
    EXPECT_EQ(dst->count, 4u);
    EXPECT_EQ(src->count, 0u);
    EXPECT_EQ(dapool_trim(dst, ~u64(0)), 4u);
    dapool_destroy(&src);
    dapool_destroy(&dst);
    EXPECT_EQ(mem_da_free_count(da), 0u);
    mem_da_destroy(&da);
    EXPECT_TRUE(watch.take().empty());
}

TEST_F(Pools, MempoolSizesAndRefusals)
{
    // Inputs, then the expected report or the resulting sizes. A block of 33 is rounded up to 64,
    // and a 256-byte segment grows to 1024 so that it holds 16 blocks of 64.
    struct Case {
        u32 seg, block, initial;
        const wchar_t* report;
        u32 seg_out, block_out;
    } cases[] = {
        {4096, 33, 0, nullptr, 4096, 64},
        {256, 64, 1, nullptr, 1024, 64},
        {1000, 32, 0, L"Illegal segment size.", 0, 0},
        {128, 32, 0, L"Illegal segment size.", 0, 0},
        {4u << 20, 32, 0, L"Illegal segment size.", 0, 0},
        {4096, 16, 0, L"Illegal block size.", 0, 0},
        {4096, 65537, 0, L"Illegal block size.", 0, 0},
        {2u << 20, 65536, 1, nullptr, 2u << 20, 65536},
    };
    for (const Case& c : cases) {
        Mempool* pool = mempool_create(c.seg, c.block, c.initial);
        // Taken straight after the creation, so a report is matched to its own case.
        auto seen = watch.take();
        if (c.report) {
            EXPECT_EQ(pool, nullptr);
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].text, c.report);
            EXPECT_EQ(seen[0].category, ERRCAT_INVALID_DATA);
        } else {
            ASSERT_NE(pool, nullptr);
            EXPECT_TRUE(seen.empty());
            EXPECT_EQ(pool->segment_size, c.seg_out);
            EXPECT_EQ(pool->block_size, c.block_out);
            EXPECT_EQ(pool->segments, c.initial);
            mempool_destroy(&pool);
            EXPECT_EQ(pool, nullptr);
        }
    }
}

TEST_F(Pools, MempoolCarvesSegmentsInOrderAndCatchesASecondPush)
{
    // The allocator pages behind the segments are made on their first use and
    // stay cached when emptied, as records of their own; a pool of the same
    // shape made and destroyed first has them in place whatever ran before.
    Mempool* warm = mempool_create(256, 64, 2);
    mempool_destroy(&warm);
    MemStatsDetail d0;
    mem_stats_detail(&d0);
    Mempool* pool = mempool_create(256, 64, 1); // 1024-byte segments of 16 blocks
    // The directory maps a segment's index to its base address.
    void** seg0 = radix_find(&pool->dir, 0);
    ASSERT_NE(seg0, nullptr);
    u8* base = (u8*)*seg0;
    std::vector<u8*> blocks;
    for (int i = 0; i < 16; i++) {
        u8* b = (u8*)mempool_alloc(pool);
        // A fresh segment is carved upwards, block i at base + i * 64; the 17th request needs a
        // second segment.
        EXPECT_EQ(b, base + i * 64);
        blocks.push_back(b);
    }
    EXPECT_EQ(pool->segments, 1u);
    u8* b17 = (u8*)mempool_alloc_zero(pool, 0);
    EXPECT_EQ(pool->segments, 2u);
    for (int i = 0; i < 64; i++) ASSERT_EQ(b17[i], 0);
    EXPECT_EQ(b17, (u8*)*radix_find(&pool->dir, 1));

    mempool_push(pool, blocks[3]);
    EXPECT_EQ(memcmp(blocks[3] + 8, "MpoolBlockAlreadyFreed", 23), 0);
    mempool_push(pool, blocks[3]);
    auto seen = watch.take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, fmt(L"mempool_push(): Memory block already freed. mb=%p", blocks[3]));
    // Dirties bytes 40 to 63, the block's end, to show how far the zeroing reaches.
    memset(blocks[3] + 40, 0x77, 24);
    // The returned block is reused before more of the second segment is carved. The 20 bytes are
    // rounded up to 24.
    u8* again = (u8*)mempool_alloc_zero(pool, 20);
    EXPECT_EQ(again, blocks[3]);
    for (int i = 0; i < 24; i++) ASSERT_EQ(again[i], 0);
    EXPECT_EQ(again[40], 0x77); // only 24 bytes asked to be zeroed
    mempool_destroy(&pool);
    MemStatsDetail d1;
    mem_stats_detail(&d1);
    EXPECT_EQ(d1.records, d0.records);
}

TEST_F(Pools, RowsAndTheBareStack)
{
    // Seven rows of 100 elements of 4 bytes: 400 bytes each, served from the 512 class and zeroed.
    void** rows = rows_alloc(100, 7, 4);
    ASSERT_NE(rows, nullptr);
    for (int r = 0; r < 7; r++) {
        ASSERT_NE(rows[r], nullptr);
        EXPECT_EQ(mem_block_size(rows[r]), 512u);
        for (int i = 0; i < 400; i++) ASSERT_EQ(((u8*)rows[r])[i], 0);
    }
    rows_free_clear(&rows, 100, 7);
    EXPECT_EQ(rows, nullptr);
    rows_free(nullptr, 1, 1);
    void** big = rows_alloc_moderated(1, 3, 8);
    ASSERT_NE(big, nullptr);
    rows_free(big, 1, 3);
    // A row beyond the largest class fails the whole call.
    EXPECT_EQ(rows_alloc(1 << 20, 2, 4), nullptr);
    watch.take();

    void* head = nullptr;
    // The stack allocates nothing: it links through the nodes' own memory, here local arrays, and
    // pops the last one pushed first.
    void* n1[2];
    void* n2[2];
    EXPECT_EQ(slist_pop(&head), nullptr);
    slist_push(&head, n1);
    slist_push(&head, n2);
    EXPECT_EQ(slist_pop(&head), (void*)n2);
    EXPECT_EQ(slist_pop(&head), (void*)n1);
    EXPECT_EQ(head, nullptr);
}
