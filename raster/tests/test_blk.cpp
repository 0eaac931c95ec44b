// Block primitives: exact element coverage (nothing outside the block is
// touched), the row and column forms, the offset forms against the plain
// ones, widening and the scans.
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "raster/blk.h"

namespace {

constexpr u8 k_guard = 0xA5;

// Repeats the guard byte across the whole element, so the buffer holds the same byte pattern at
// each width: a u16 reads 0xA5A5.
template <class E> E guard_value()
{
    E v;
    memset(&v, k_guard, sizeof v);
    return v;
}

// Reference model of the four BlockOpTable operations on a plain array.
template <class E> void ref_op(int op, std::vector<E>& d, i32 ds, i32 dx, i32 dy, i32 w, i32 h,
                               const std::vector<E>& s, i32 ss, i32 sx, i32 sy, E value)
{
    for (i32 r = 0; r < h; r++)
        for (i32 c = 0; c < w; c++) {
            E v;
            // The three source operations differ only in which coordinate advances. With ss 10, sx
            // 3, sy 2, at r 1 and c 4, copy reads element 37, row repeat stays on row sy and reads
            // 27, and column fill stays on column sx and reads 33.
            switch (op) {
            case 0: v = value; break;
            case 1: v = s[(sy + r) * ss + sx + c]; break;
            case 2: v = s[sy * ss + sx + c]; break;
            default: v = s[(sy + r) * ss + sx]; break;
            }
            d[(dy + r) * ds + dx + c] = v;
        }
}

// Runs 300 random blocks, 75 for each operation, through ops and through ref_op. E must match the
// element size that ops handles, because E alone sets the buffer sizes.
template <class E> void check_table_row(const BlockOps& ops, u32 seed)
{
    std::mt19937 rng(seed);
    for (int iter = 0; iter < 300; iter++) {
        int op = iter % 4;
        i32 ds = 1 + rng() % 40, ss = 1 + rng() % 40;
        // Zero widths and heights are drawn too. The limits keep every block inside its buffers: w
        // fits both strides, dx and sx leave room for w, and the last row is at most 4 + 8 - 1 =
        // 11 of the 16 allocated.
        i32 w = rng() % (ds + 1), h = rng() % 9;
        w = std::min(w, ss);
        i32 dx = rng() % (ds - w + 1), dy = rng() % 5;
        i32 sx = rng() % (ss - w + 1), sy = rng() % 5;
        std::vector<E> src(ss * 16), got(ds * 16, guard_value<E>()), want = got;
        for (E& e : src) e = (E)(((u64)rng() << 32) | rng());
        E value = (E)(((u64)rng() << 32) | rng());
        ref_op<E>(op, want, ds, dx, dy, w, h, src, ss, sx, sy, value);
        int rc = 0;
        switch (op) {
        // For elements under 8 bytes this puts 0xDEAD into the top 16 bits, which fill has to
        // drop. For u64 the factor is 0 and the value passes unchanged.
        case 0: ops.fill(got.data(), ds, dx, dy, w, h, value | 0xDEAD000000000000ull * (sizeof(E) < 8)); break;
        case 1: rc = ops.copy(got.data(), ds, dx, dy, w, h, src.data(), ss, sx, sy); break;
        case 2: rc = ops.row_repeat(got.data(), ds, dx, dy, w, h, src.data(), ss, sx, sy); break;
        default: rc = ops.column_fill(got.data(), ds, dx, dy, w, h, src.data(), ss, sx, sy); break;
        }
        EXPECT_EQ(rc, 0);
        // Comparing whole buffers also checks the guard elements around the block. A failure
        // leaves only this helper, so the caller goes on with the next element size.
        ASSERT_TRUE(got == want) << "element size " << sizeof(E) << " op " << op << " stride " << ds << " at ("
                                 << dx << "," << dy << ") " << w << "x" << h << " from (" << sx << "," << sy
                                 << ") stride " << ss;
    }
}

} // namespace

TEST(Blk, TableOpsMatchReferenceForEveryElementSize)
{
    // Table index i serves elements of 1 << i bytes.
    check_table_row<u8>(blk_op_table[0], 1);
    check_table_row<u16>(blk_op_table[1], 2);
    check_table_row<u32>(blk_op_table[2], 3);
    check_table_row<u64>(blk_op_table[3], 4);
}

TEST(Blk, Fill16AtWritesOnlyTheBlock)
{
    std::vector<u16> buf(16 * 8, 0xFFFF);
    blk_fill16_at(buf.data(), 16, 3, 2, 10, 4, 0x12345);
    for (i32 i = 0; i < (i32)buf.size(); i++) {
        // The block starts at 2 * 16 + 3 = 35 and each further row 16 later, ten elements long. Of
        // the fill value only the low 16 bits, 0x2345, are stored.
        bool inside = (i >= 35 && i <= 44) || (i >= 51 && i <= 60) || (i >= 67 && i <= 76) || (i >= 83 && i <= 92);
        EXPECT_EQ(buf[i], inside ? 0x2345 : 0xFFFF) << i;
    }
}

TEST(Blk, PlainFormsEqualOffsetFormsAtOrigin)
{
    std::vector<u32> src(10 * 6), a(12 * 6, 7), b(12 * 6, 7);
    for (size_t i = 0; i < src.size(); i++) src[i] = (u32)(i * 2654435761u);
    blk_copy32(a.data(), 12, 9, 6, src.data(), 10);
    blk_copy32_at(b.data(), 12, 0, 0, 9, 6, src.data(), 10, 0, 0);
    EXPECT_EQ(a, b);
    blk_row_repeat32(a.data(), 12, 5, 4, src.data() + 3);
    blk_row_repeat32_at(b.data(), 12, 0, 0, 5, 4, src.data(), 10, 3, 0);
    EXPECT_EQ(a, b);
    for (i32 r = 0; r < 4; r++)
        for (i32 c = 0; c < 5; c++) EXPECT_EQ(a[r * 12 + c], src[3 + c]);
    // Plain column fill takes row i from src[i * step].
    std::vector<u64> col = {1, 0, 2, 0, 3, 0}, d(4 * 3, 9);
    blk_column_fill64(d.data(), 4, 3, 3, col.data(), 2);
    // A step of 1 would bring in the zeros of col, and a row written too wide would overwrite the
    // 9 in the fourth column.
    EXPECT_EQ(d, (std::vector<u64>{1, 1, 1, 9, 2, 2, 2, 9, 3, 3, 3, 9}));
    u32 col32[3] = {1, 2, 3}, d32[3 * 2] = {};
    blk_column_fill32_at(d32, 2, 0, 0, 2, 3, col32, 1, 0, 0);
    EXPECT_EQ(d32[0], 1u);
    EXPECT_EQ(d32[1], 1u);
    EXPECT_EQ(d32[2], 2u);
    EXPECT_EQ(d32[3], 2u);
    EXPECT_EQ(d32[4], 3u);
    EXPECT_EQ(d32[5], 3u);
    // Zero width or zero rows touch nothing.
    std::vector<u8> g(8, k_guard);
    blk_fill8(g.data(), 8, 0, 1, 0);
    blk_fill8(g.data(), 8, 8, 0, 0);
    blk_copy8(g.data(), 8, 0, 1, src.data(), 8);
    EXPECT_EQ(g, std::vector<u8>(8, k_guard));
}

TEST(Blk, Widen24To32)
{
    const u8 src[2 * 8] = {1, 2, 3, 0xFF, 0xFE, 0xFD, 0xEE, 0xEE, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE};
    u32 dst[2 * 3];
    memset(dst, 0xCC, sizeof dst);
    blk_widen24_to32(dst, 3, 2, 2, src, 8);
    EXPECT_EQ(dst[0], 0x00030201u);
    EXPECT_EQ(dst[1], 0x00FDFEFFu);
    // The third word of the row lies past the two pixels and must keep its 0xCC bytes.
    EXPECT_EQ(dst[2], 0xCCCCCCCCu);
    EXPECT_EQ(dst[3], 0x00060504u);
    EXPECT_EQ(dst[4], 0x00090807u);
}

TEST(Blk, Scans)
{
    struct Case { const char* s; u8 v; i32 find, skip, find_last, skip_last; } const cases[] = {
        {"abc", 'z', 3, 0, -1, 2},
        {"abca", 'a', 0, 1, 3, 2},
        {"aaaa", 'a', 0, 4, 3, -1},
        {"", 'a', 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        i32 n = (i32)strlen(c.s);
        // On a non-empty string, a forward scan that finds nothing returns n and a backward one
        // returns -1.
        EXPECT_EQ(blk_find_byte(c.s, n, c.v), c.find) << c.s;
        EXPECT_EQ(blk_skip_byte(c.s, n, c.v), c.skip) << c.s;
        EXPECT_EQ(blk_find_byte_last(c.s, n, c.v), c.find_last) << c.s;
        EXPECT_EQ(blk_skip_byte_last(c.s, n, c.v), c.skip_last) << c.s;
    }
    const u16 w[4] = {0x100, 0x200, 0x1, 0x200};
    EXPECT_EQ(blk_find_u16(w, 4, 0x200), 1);
    // 0x2 occurs only as the high byte of 0x200, so comparing whole elements finds nothing and
    // returns the count, 4.
    EXPECT_EQ(blk_find_u16(w, 4, 0x2), 4);
}
