/*
 * Checks the memory primitives against hand-worked results, and the moves and scans also against
 * memmove and plain loops. Buffers start with a known pattern, one primitive or a few run on them,
 * and the bytes or the returned index are compared. Spare bytes or words beyond the target range
 * keep their pattern, so a write past the count shows up. The tests share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include "foundation/memaligned.h"
#include "foundation/memprim.h"

#include <cstring>
#include <vector>

TEST(MemPrim, FillsStoreTheirWidthAndStopAtCount)
{
    u8 buf[40];
    memset(buf, 0xEE, sizeof buf);
    // The count is in elements, not bytes: two 3-byte values fill buf[0..5], low byte first, and
    // buf[6] must still be 0xEE.
    mem_fill24(buf, 0xAABBCC, 2);
    const u8 expect24[] = {0xCC, 0xBB, 0xAA, 0xCC, 0xBB, 0xAA, 0xEE};
    EXPECT_EQ(memcmp(buf, expect24, sizeof expect24), 0);

    memset(buf, 0xEE, sizeof buf);
    mem_fill16(buf + 2, 0x1234, 3);
    mem_fill32(buf + 8, 0xDEADBEEF, 2);
    mem_fill64(buf + 16, 0x0102030405060708ull, 2);
    mem_fill8(buf + 33, 0x5A, 4);
    mem_fill64(buf, 0, 0);  // count 0 does nothing
    // The fills leave gaps on purpose: bytes 0-1, 32 and 37-39 stay 0xEE. The 16-bit fill takes
    // 2-7, the 32-bit one 8-15, the 64-bit one 16-31 and the 8-bit one 33-36.
    const u8 expect[40] = {0xEE, 0xEE, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 0xEF, 0xBE,
                           0xAD, 0xDE, 8,    7,    6,    5,    4,    3,    2,    1,    8,    7,    6,    5,
                           4,    3,    2,    1,    0xEE, 0x5A, 0x5A, 0x5A, 0x5A, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(memcmp(buf, expect, 40), 0);
}

TEST(MemPrim, MoveHandlesOverlapCopyRepeats)
{
    u32 a[5] = {1, 2, 3, 4, 5};
    // The destination starts inside the source, so a[2] must get the old a[1], which is 2,
    // although a[1] is itself overwritten. a[4] lies outside the move.
    mem_move32(a + 1, a, 3);
    EXPECT_EQ(std::vector<u32>(a, a + 5), (std::vector<u32>{1, 1, 2, 3, 5}));
    u32 c[5] = {1, 2, 3, 4, 5};
    mem_copy32(c + 1, c, 3);  // ascending without an overlap test repeats the first value
    EXPECT_EQ(std::vector<u32>(c, c + 5), (std::vector<u32>{1, 1, 1, 1, 5}));
    u32 d[5] = {1, 2, 3, 4, 5};
    mem_move32(d, d + 1, 4);
    EXPECT_EQ(std::vector<u32>(d, d + 5), (std::vector<u32>{2, 3, 4, 5, 5}));

    // Every width, both directions, every overlap distance.
    for (int width : {1, 2, 4, 8}) {
        for (int shift = -6; shift <= 6; shift++) {
            u8 buf[256], expect[256];
            for (int i = 0; i < 256; i++) buf[i] = (u8)i;
            memcpy(expect, buf, 256);
            u8* src = buf + 100;
            u8* dst = src + shift * width;
            // Seven elements with shifts up to 6 leave at least one element shared. At width 8 the
            // bytes touched run from 52 to 203, inside the 256.
            size_t n = 7;
            // memmove gives the reference result. Its length and offsets are in bytes, hence the
            // factor width, while the mem_move calls take an element count.
            memmove(expect + 100 + shift * width, expect + 100, n * width);
            switch (width) {
            case 1: mem_move8(dst, src, n); break;
            case 2: mem_move16(dst, src, n); break;
            case 4: mem_move32(dst, src, n); break;
            default: mem_move64(dst, src, n); break;
            }
            EXPECT_EQ(memcmp(buf, expect, 256), 0) << "width " << width << " shift " << shift;
        }
    }
    u64 q = 0x1122334455667788ull, r = 0;
    mem_copy_qword(&r, &q);
    EXPECT_EQ(r, q);
    u16 s16[3] = {1, 2, 3}, d16[3] = {};
    mem_copy16(d16, s16, 3);
    EXPECT_EQ(d16[2], 3);
}

TEST(MemPrim, StreamCopyMovesWholeVectors)
{
    alignas(16) u8 src[256], dst[272];
    for (int i = 0; i < 256; i++) src[i] = (u8)(i * 7);
    memset(dst, 0xEE, sizeof dst);
    // The count is in 16-byte vectors: 16 of them make 256 bytes, and dst[256] is the first byte
    // that must stay untouched.
    mem_stream_copy128(dst, src, 16);
    EXPECT_EQ(memcmp(dst, src, 256), 0);
    EXPECT_EQ(dst[256], 0xEE);
}

TEST(MemPrim, ScansTable)
{
    const u16 a16[] = {7, 7, 7, 3, 7, 9};
    const u32 a32[] = {5, 5, 1, 5, 2, 5};
    const u64 a64[] = {0, 0, 0, 0};
    // Counts the leading elements equal to the value: 7, 7, 7, then 3 stops it.
    EXPECT_EQ(mem_span_eq16(a16, 7, 6), 3);
    EXPECT_EQ(mem_rfind16(a16, 7, 6), 4);
    EXPECT_EQ(mem_rfind16(a16, 8, 6), -1);
    // Searches from the end for an element that differs: index 5 holds 9 and is passed over, so
    // the answer is 4. Backward scans give -1 when nothing qualifies, whereas mem_find32 gives the
    // count.
    EXPECT_EQ(mem_rfind_ne16(a16, 9, 6), 4);
    EXPECT_EQ(mem_rfind_ne16(a16, 7, 3), -1);
    EXPECT_EQ(mem_find32(a32, 1, 6), 2);
    EXPECT_EQ(mem_find32(a32, 4, 6), 6);  // none: the count
    EXPECT_EQ(mem_span_eq32(a32, 5, 6), 2);
    EXPECT_EQ(mem_rfind32(a32, 2, 6), 4);
    EXPECT_EQ(mem_rfind_ne32(a32, 5, 6), 4);
    EXPECT_EQ(mem_find64(a64, 0, 4), 0);
    EXPECT_EQ(mem_span_eq64(a64, 0, 4), 4);
    EXPECT_EQ(mem_rfind64(a64, 0, 4), 3);
    EXPECT_EQ(mem_rfind_ne64(a64, 0, 4), -1);
    // A count of 0 finds nothing.
    EXPECT_EQ(mem_find32(a32, 5, 0), 0);
    EXPECT_EQ(mem_span_eq32(a32, 5, 0), 0);
    EXPECT_EQ(mem_rfind32(a32, 5, 0), -1);
    EXPECT_EQ(mem_rfind_ne64(a64, 1, 0), -1);
}

TEST(MemPrim, BitRanges)
{
    struct Case {
        // The range includes from and excludes to. For 30..34, bits 30 and 31 land in word 0
        // (0xC0000000) and bits 32 and 33 in word 1 (0x3). An empty or reversed range changes
        // nothing.
        u32 from, to;
        u32 expect[3];
    } cases[] = {
        {30, 34, {0xC0000000u, 0x3u, 0}},
        {0, 64, {~0u, ~0u, 0}},
        {5, 5, {0, 0, 0}},
        {9, 3, {0, 0, 0}},
        {1, 2, {0x2u, 0, 0}},
        {31, 65, {0x80000000u, ~0u, 0x1u}},
        {32, 64, {0, ~0u, 0}},
        {4, 96, {0xFFFFFFF0u, ~0u, ~0u}},
    };
    for (const Case& c : cases) {
        // Word 3 is a guard: the case 4..96 ends exactly at its first bit and must not touch it.
        u32 bits[4] = {0, 0, 0, 0xA5A5A5A5u};
        bits_set_range(bits, c.from, c.to);
        EXPECT_EQ(bits[0], c.expect[0]) << c.from << ".." << c.to;
        EXPECT_EQ(bits[1], c.expect[1]) << c.from << ".." << c.to;
        EXPECT_EQ(bits[2], c.expect[2]) << c.from << ".." << c.to;
        EXPECT_EQ(bits[3], 0xA5A5A5A5u);
        u32 ones[4] = {~0u, ~0u, ~0u, 0xA5A5A5A5u};
        // Clearing the same range from words full of ones must leave the complement of the
        // expected mask.
        bits_clear_range(ones, c.from, c.to);
        for (int w = 0; w < 3; w++) EXPECT_EQ(ones[w], ~c.expect[w]) << c.from << ".." << c.to << " word " << w;
        EXPECT_EQ(ones[3], 0xA5A5A5A5u);
    }
}

TEST(MemAligned, ZeroedAlignedBlocks)
{
    for (size_t n : {1, 63, 64, 65, 1000}) {
        u8* p = (u8*)mem_aligned_alloc_zero(n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((uintptr_t)p % 64, 0u);
        // The zero check covers n rounded up to 8 bytes, so 65 checks 72 bytes.
        for (size_t i = 0; i < ((n + 7) & ~(size_t)7); i++) ASSERT_EQ(p[i], 0) << n;
        // For n = 65 this writes byte 127, the last of two 64-byte units.
        p[((n + 63) & ~(size_t)63) - 1] = 1;  // the whole rounded size is usable
        mem_aligned_free(p);
    }
    mem_aligned_free(nullptr);
}

// Every length and every position of the deciding element, against a plain
// loop, so the vector body and the tail agree.
TEST(MemPrim, ScansMatchAPlainLoopAtEveryPosition)
{
    auto check = [](auto zero, auto other) {
        typedef decltype(zero) T;
        T a[70];
        for (size_t n = 0; n <= 70; n++) {
            // at == n is the case without a deciding element: the span must be n and both backward
            // scans -1.
            for (size_t at = 0; at <= n; at++) {
                // Entries past n hold the fill value too, so a span that ran over n would come out
                // too long.
                for (size_t i = 0; i < 70; i++) a[i] = zero;
                if (at < n) a[at] = other;
                i64 span = 0;
                while ((size_t)span < n && a[span] == zero) span++;
                i64 last_eq = -1, last_ne = -1;
                for (size_t i = 0; i < n; i++) {
                    if (a[i] == other) last_eq = (i64)i;
                    if (a[i] != zero) last_ne = (i64)i;
                }
                i64 got_span, got_eq, got_ne;
                if constexpr (sizeof(T) == 2) {
                    got_span = mem_span_eq16(a, zero, n);
                    got_eq = mem_rfind16(a, other, n);
                    got_ne = mem_rfind_ne16(a, zero, n);
                } else if constexpr (sizeof(T) == 4) {
                    got_span = mem_span_eq32(a, zero, n);
                    got_eq = mem_rfind32(a, other, n);
                    got_ne = mem_rfind_ne32(a, zero, n);
                } else {
                    got_span = mem_span_eq64(a, zero, n);
                    got_eq = mem_rfind64(a, other, n);
                    got_ne = mem_rfind_ne64(a, zero, n);
                }
                // A failed ASSERT returns from the lambda only, so the checks for the other widths
                // still run.
                ASSERT_EQ(got_span, span) << sizeof(T) << " n=" << n << " at=" << at;
                ASSERT_EQ(got_eq, last_eq) << sizeof(T) << " n=" << n << " at=" << at;
                ASSERT_EQ(got_ne, last_ne) << sizeof(T) << " n=" << n << " at=" << at;
            }
        }
    };
    // The other value differs from the fill only in its top byte, so a
    // comparison of the wrong width would miss it.
    check((u16)0x0101, (u16)0x8101);
    check((u32)0x01010101, (u32)0x81010101);
    check((u64)0x0101010101010101ull, (u64)0x8101010101010101ull);
}
