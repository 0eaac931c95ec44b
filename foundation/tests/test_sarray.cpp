/*
 * Exercises a sparse pointer array, the radix directory that finds its segments, and a block array
 * with configurable element sizes. An index splits into a segment number (index >> 9) and a place
 * among 512 pointers; the directory maps the number to a slot and gains a level, 16 times the
 * range, when a number falls outside. Tests read the directory fields directly, so they pin the
 * layout as well as the results. The fixture starts the memory layer first and collects reports,
 * which most tests expect to be empty at the end.
 */
#include <gtest/gtest.h>

#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/sarray.h"
#include "memtest_reports.h"

#include <vector>

class Sarray : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mem_init(), 0); }
    ReportWatch watch;
};

// Makes a recognisable number look like a pointer; it is not dereferenced, and callers pass
// nonzero values so that nullptr still means absent.
static void* val(uintptr_t v) { return (void*)v; }

TEST_F(Sarray, DirectoryGrowsAtTheTopAsSegmentsArrive)
{
    SparseArray* a = sarray_create();
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 512; i++) ASSERT_EQ(sarray_set(a, i, val(i + 1)), 0u);
    EXPECT_EQ(a->dir.levels, 0); // segment 0 sits in the root field
    // 512 pointers of 8 bytes fill one 4096-byte segment.
    EXPECT_EQ(mem_block_size(a->dir.root), 4096u);
    ASSERT_EQ(sarray_set(a, 512, val(513)), 0u);
    EXPECT_EQ(a->dir.levels, 1); // one node for segments 0..15
    EXPECT_EQ(a->dir.high, 16u);
    // 8191 >> 9 is 15, the last segment one node can hold.
    ASSERT_EQ(sarray_set(a, 8191, val(8192)), 0u);
    EXPECT_EQ(a->dir.levels, 1);
    ASSERT_EQ(sarray_set(a, 8192, val(8193)), 0u); // segment 16
    EXPECT_EQ(a->dir.levels, 2);
    EXPECT_EQ(a->dir.high, 256u);
    EXPECT_EQ(sarray_count(a), 8193u);
    for (int i : {0, 1, 511, 512}) EXPECT_EQ(sarray_get(a, i), val(i + 1)) << i;
    EXPECT_EQ(sarray_get(a, 8192), val(8193));
    EXPECT_EQ(sarray_get(a, 8191), val(8192));
    EXPECT_EQ(sarray_get(a, 8193), nullptr); // at the count
    EXPECT_EQ(sarray_get(a, -1), nullptr);   // a huge unsigned index
    EXPECT_EQ(sarray_set(a, -5, val(1)), 1413u);
    EXPECT_EQ(sarray_count(a), 8193u);
    // Far away: many levels, still found.
    ASSERT_EQ(sarray_set(a, 0x7FFFFFFF, val(42)), 0u);
    EXPECT_EQ(sarray_get(a, 0x7FFFFFFF), val(42));
    // Growing at the top must leave the early segments reachable.
    EXPECT_EQ(sarray_get(a, 5), val(6));
    EXPECT_TRUE(watch.take().empty());
    sarray_destroy(&a);
    EXPECT_EQ(a, nullptr);
    // Destroying through the pointer already set to null is allowed.
    sarray_destroy(&a);
}

TEST_F(Sarray, MissingSegmentsAreReported)
{
    SparseArray a;
    sarray_init(&a);
    // Raises the count without allocating, so indexes below it can lack a segment.
    sarray_set_count(&a, 1000);
    // Index 600 is in segment 1, outside the range of an empty directory; index 5 is in segment 0,
    // whose slot exists but is empty. Hence two different reports.
    EXPECT_EQ(sarray_get(&a, 600), nullptr);
    EXPECT_EQ(sarray_get(&a, 5), nullptr);
    auto seen = watch.take();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text, L"Array directory entry is not allocated.");
    EXPECT_EQ(seen[1].text, L"Array segment is not allocated.");
    EXPECT_EQ(seen[0].category, ERRCAT_INCOHERENT);

    sarray_set_count(&a, 0);
    ASSERT_EQ(sarray_set(&a, 5, val(9)), 0u);
    EXPECT_EQ(sarray_count(&a), 6u);
    sarray_reset(&a);
    EXPECT_EQ(sarray_get(&a, 5), nullptr);
    // Raising the count again exposes the old value, so a reset array must not be assumed to hold
    // nulls.
    sarray_set_count(&a, 6);
    EXPECT_EQ(sarray_get(&a, 5), val(9)); // reset frees nothing
    sarray_clear(&a);
    sarray_init(&a);
    EXPECT_EQ(sarray_count(&a), 0u);
    sarray_clear(&a);
}

TEST_F(Sarray, ReverseAcrossSegmentBorders)
{
    // Empty, single and short arrays, then two full segments plus one element, and exactly three
    // full segments.
    for (u32 n : {0u, 1u, 5u, 1025u, 1536u}) {
        SparseArray a;
        sarray_init(&a);
        for (u32 i = 0; i < n; i++) ASSERT_EQ(sarray_set(&a, (i32)i, val(i + 100)), 0u);
        sarray_reverse(&a);
        for (u32 i = 0; i < n; i++) ASSERT_EQ(sarray_get(&a, (i32)i), val(n - 1 - i + 100)) << n << " " << i;
        sarray_clear(&a);
    }
    EXPECT_TRUE(watch.take().empty());
}

TEST_F(Sarray, TakeMovesEverySegmentAtItsNumber)
{
    SparseArray a, b;
    sarray_init(&a);
    sarray_init(&b);
    sarray_set(&a, 3, val(1));
    for (int i : {0, 700, 20000}) sarray_set(&b, i, val(i + 7));
    // 700 >> 9 is segment 1. Its address is noted before the move so that the check below can tell
    // a handover from a copy.
    void** seg = (void**)*radix_find(&b.dir, 700 >> 9);
    ASSERT_EQ(sarray_take(&a, &b), 0u);
    EXPECT_EQ(sarray_count(&a), 20001u);
    EXPECT_EQ(sarray_get(&a, 700), val(707));
    EXPECT_EQ(sarray_get(&a, 20000), val(20007));
    EXPECT_EQ((void**)*radix_find(&a.dir, 1), seg); // not copied
    EXPECT_EQ(sarray_count(&b), 0u);
    ASSERT_EQ(sarray_set(&b, 2, val(5)), 0u); // usable
    EXPECT_EQ(sarray_get(&b, 2), val(5));
    sarray_clear(&a);
    sarray_clear(&b);
}

TEST_F(Sarray, RadixDirectoryLimitsAndBase)
{
    RadixDirectory d;
    radix_init(&d, 1000);
    void** s = radix_slot(&d, 1000);
    // With no levels yet, the base key's slot is the root field itself.
    ASSERT_EQ(s, &d.root);
    EXPECT_EQ(radix_find(&d, 999), nullptr);
    // A key below the base is reached once the range grows over it.
    void** low = radix_slot(&d, 3);
    ASSERT_NE(low, nullptr);
    EXPECT_LE(d.low, 3u);
    *low = mem_alloc(64);
    // A find returns the address of the slot, not the value stored there.
    EXPECT_EQ(radix_find(&d, 3), low);
    // Each level resolves 4 bits, so 15 levels end at key 2^60 - 1; this key is the first one
    // beyond.
    EXPECT_EQ(radix_slot(&d, u64(1) << 60), nullptr); // would need 16 levels
    void** top = radix_slot(&d, (u64(1) << 60) - 1);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(d.levels, 15);
    *top = mem_alloc(64);
    radix_free(&d); // frees nodes and both slot values
    EXPECT_TRUE(watch.take().empty());
}

TEST_F(Sarray, BlockArraySegmentSizes)
{
    struct Case {
        // Both inputs round up to powers of two, and a segment takes at least 64 bytes: 3 elements
        // of 12 become 4 of 16, exactly 64, while 1 of 1 still gets 64.
        u32 per, size, seg_bytes, per_out, size_out;
    } cases[] = {{512, 8, 4096, 512, 8}, {8192, 64, 512 * 1024, 8192, 64}, {3, 12, 64, 4, 16}, {1, 1, 64, 1, 1}};
    for (const Case& c : cases) {
        BlockArray* a = barray_create(c.per, c.size);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->per_segment, c.per_out);
        EXPECT_EQ(a->element_size, c.size_out);
        // The mask picks the place within a segment, which works because the count is a power of
        // two.
        EXPECT_EQ(a->index_mask, c.per_out - 1);
        u8* s = barray_segment_alloc(a, 9);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(mem_block_size(s), c.seg_bytes);
        EXPECT_EQ(barray_segment(a, 9), s);
        // Allocating segment 9 does not create its neighbour.
        EXPECT_EQ(barray_segment(a, 8), nullptr);
        EXPECT_EQ(barray_segment(a, 100000), nullptr);
        // A repeated request returns the existing segment, keeping earlier pointers valid.
        EXPECT_EQ(barray_segment_alloc(a, 9), s);
        barray_destroy(&a);
        EXPECT_EQ(a, nullptr);
    }
    // Looking up an absent segment here is no error, unlike sarray_get below the count.
    EXPECT_TRUE(watch.take().empty());
}
