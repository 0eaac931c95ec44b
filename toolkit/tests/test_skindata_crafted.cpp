// Skin values on crafted data: expressions that name themselves and colour
// indices past a table, in blocks from the memory manager so that the guard
// pages of the checked build catch any read past them.
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/mem.h"
#include "toolkit/skindata.h"

namespace {

struct Started : ::testing::Environment {
    void SetUp() override { ASSERT_EQ(mem_init(), 0); }
};
const auto* started = ::testing::AddGlobalTestEnvironment(new Started);

// A block of exactly n words.
struct Block {
    u32* w;
    explicit Block(size_t n) : w(static_cast<u32*>(mem_alloc_zero(n * 4))) {}
    ~Block() { mem_free(w); }
    u8* bytes() { return reinterpret_cast<u8*>(w); }
};

constexpr u32 push_u = 1u << 24, name_expr = 3u << 24;

// An expression met again while it is being evaluated reads as 0, and the
// cache written by the inner evaluation is never taken for an operation of
// the outer one. Here the result (a product) looks like an expression word
// whose offset lies just past the 12-word block.
TEST(SkinExpressionsCrafted, CyclesReadAsZero)
{
    const u32 past_end = 12 * 4;
    const u32 result = name_expr | past_end;
    {
        Block b(12);
        const u32 words[] = {name_expr | 8, push_u | 0x300, push_u | 0x10000, SKIN_EXPR_MUL,
                             push_u | past_end, SKIN_EXPR_ADD, SKIN_EXPR_END};
        memcpy(b.w + 2, words, sizeof words);
        EXPECT_EQ((u32)skin_expr_eval(b.bytes(), 8, nullptr, 16384), result);
        EXPECT_EQ(b.w[2], SKIN_EXPR_CACHED);
        EXPECT_EQ(b.w[3], result);
    }
    {
        // Two expressions naming each other: A at 8, B at 24.
        Block b(12);
        const u32 a[] = {name_expr | 24, push_u | 0x300, SKIN_EXPR_ADD, SKIN_EXPR_END};
        const u32 bw[] = {name_expr | 8, push_u | 0x10000, SKIN_EXPR_MUL, push_u | past_end, SKIN_EXPR_ADD,
                          SKIN_EXPR_END};
        memcpy(b.w + 2, a, sizeof a);
        memcpy(b.w + 6, bw, sizeof bw);
        // B sees A as 0: B = past_end; A = B + 0x300.
        EXPECT_EQ(skin_expr_eval(b.bytes(), 8, nullptr, 16384), (i32)(past_end + 0x300));
        EXPECT_EQ(skin_expr_eval(b.bytes(), 24, nullptr, 16384), (i32)past_end);
    }
}

// A colour index at or past the table's count names no colour: it reads as 0
// instead of the words after the table.
TEST(SkinColoursCrafted, IndicesPastTheTableReadZero)
{
    Block table(4);
    const u32 words[] = {4, 0xFF000000u, 0x102030, 0x405060};
    memcpy(table.w, words, sizeof words);
    EXPECT_EQ(skin_table_colour(table.w, 3), 0x405060u);
    EXPECT_EQ(skin_table_colour(table.w, 4), 0u);
    EXPECT_EQ(skin_table_colour(table.w, 0xFFFF), 0u);
    const SkinPaletteEntry past_a = {4, 2, 0, 0}, past_b = {2, 9, 256, 0};
    EXPECT_EQ(skin_palette_colour(&past_a, table.w), 0u);
    EXPECT_EQ(skin_palette_colour(&past_b, table.w), 0u);
}

// A cached-result word in the last of the 32 places has no word after it
// inside the expression: the evaluation ends there instead of reading on.
TEST(SkinExpressionsCrafted, CachedWordInTheLastPlace)
{
    Block b(36);
    for (int i = 0; i < 31; i++) b.w[4 + i] = push_u | (u32)(i + 1);
    b.w[4 + 31] = SKIN_EXPR_CACHED;
    EXPECT_EQ(skin_expr_eval(b.bytes(), 16, nullptr, 16384), 31);
}

}  // namespace
