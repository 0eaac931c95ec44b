/*
 * Checks that err_abort reaches a catch of ErrAbort with its code, and that small blocks come
 * zeroed, 16-byte aligned and growable.
 */
#include <gtest/gtest.h>

#include "foundation/err.h"
#include "foundation/mem.h"

#include <cstdint>

TEST(Abort, ErrAbortUnwindsToTheCatcher)
{
    bool caught = false;
    try {
        err_abort();
    } catch (const ErrAbort& a) {
        caught = a.code == ERR_ABORT_CODE;
    }
    EXPECT_TRUE(caught);
}

TEST(Alloc, BlocksAreAlignedAndGrowKeepsContents)
{
    char* p = (char*)mem_alloc_zero(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((uintptr_t)p % 16, 0u);
    for (int i = 0; i < 100; i++) ASSERT_EQ(p[i], 0);
    p[99] = 7;
    size_t size = 0;
    // The size goes in as 0, yet byte 99 must survive the move; 5000 is rounded up to 8192.
    ASSERT_EQ(mem_grow((void**)&p, &size, 5000), 0);
    EXPECT_EQ(size, 8192u);
    EXPECT_EQ(p[99], 7);
    mem_free_clear(&p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(mem_alloc((size_t(2) << 20) + 1), nullptr);
}
