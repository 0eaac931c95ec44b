#include <gtest/gtest.h>

#include "foundation/hash.h"

TEST(Hash, BytesRotateByTheLowFiveBitsThenXor)
{
    struct Case {
        const char* data;
        size_t length;
        u32 seed;
        u32 expect;
    } cases[] = {
        {"", 0, 0x1234u, 0x1234u},
        {"a", 1, 0, 0x61u},
        {"ab", 2, 0, 0xA0u},           // rotl(0x61, 1) = 0xC2, ^ 0x62
        {"abc", 3, 0, 0xC3u},          // rotl(0xA0, 0) ^ 0x63
        {"\0", 1, 0x80000001u, 0x3u},  // rotate carries the top bit round
        {"\0", 1, 0xF000000Fu, 0x0007F800u},
    };
    for (const Case& c : cases) EXPECT_EQ(hash_bytes(c.data, c.length, c.seed), c.expect) << c.data;
    // UTF-16 keys hash over their two bytes per character.
    const wchar_t w[] = L"a";
    EXPECT_EQ(hash_bytes(w, 2, 0), hash_bytes("a\0", 2, 0));
    EXPECT_EQ(hash_bytes("a\0", 2, 0), 0xC2u);
}

TEST(Hash, FoldXorsEveryWidthStepIntoTheTopBits)
{
    struct Case {
        u32 h, w, expect;
    } cases[] = {
        {0x12345678u, 8, 0x12u ^ 0x34u ^ 0x56u ^ 0x78u},
        {1u << 22, 10, 1},               // bits 22..31 are the top ten
        {1u << 12, 10, 1},               // bits 12..21 shifted up by 10
        {1u << 2, 10, 1},                // bits 2..11 shifted up by 20
        {(1u << 22) | (1u << 12), 10, 0},
        {1u, 10, 1u << 8},               // bits 0 and 1 land in the top two
        {2u, 10, 1u << 9},
        {0xFFFFFFFFu, 10, 0x3FFu ^ 0x3FFu ^ 0x3FFu ^ 0x300u},
        {0x7u, 1, 1},                    // width 1: parity of all bits
        {0x3u, 1, 0},
        {0xABCDEF01u, 31, 0xABCDEF01u >> 1 ^ ((0xABCDEF01u << 31) >> 1)},
    };
    for (const Case& c : cases) EXPECT_EQ(hash_fold(c.h, c.w), c.expect) << std::hex << c.h << " w=" << c.w;
}

TEST(PtrHash, BucketCountFollowsTheClampedSize)
{
    struct Case {
        u32 n, bits;
    } cases[] = {{0, 3}, {16, 3}, {17, 4}, {31, 4}, {32, 4}, {33, 5}, {1000, 9}, {262144, 17}, {262145, 17},
                 {~0u, 17}};
    for (const Case& c : cases) {
        PtrHashTable t = {nullptr, 99};
        ASSERT_EQ(ptr_hash_create(&t, c.n), 0);
        EXPECT_EQ(t.bits, c.bits) << c.n;
        ASSERT_NE(t.buckets, nullptr);
        for (u32 i = 0; i < (1u << t.bits); i++) ASSERT_EQ(t.buckets[i], nullptr);
        ptr_hash_free(&t);
        EXPECT_EQ(t.buckets, nullptr);
    }
}
