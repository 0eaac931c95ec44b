// Area-fill bit-mask kernels against plain per-pixel references.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pixel/tests/support/pixtest.h"
#include "pixel/unitbits.h"

namespace {

// A margined unit mask with `margin_rows` rows above and below.
struct MaskBuf {
    int margin_rows;
    PixBuf buf;
    // Tests that only call set() on a new mask rely on the buffer starting out zeroed, as the
    // tile-state and edge tests do.
    explicit MaskBuf(int mr = 4) : margin_rows(mr), buf((size_t)(256 + 2 * mr) * UNIT_MROW) {}
    // Points at pixel (0, 0), past the top margin rows and the left margin bytes, so negative rows
    // and columns -64 to -1 are valid positions.
    u8* unit() const { return buf.bytes() + margin_rows * UNIT_MROW + UNIT_MARGIN; }
    // Linear bit index in memory: rows are contiguous, so the rows' ends touch.
    int get(int x, int y) const { return (unit()[y * UNIT_MROW + (x >> 3)] >> (x & 7)) & 1; }
    void set(int x, int y, int v)
    {
        // For negative x the shift rounds down and the mask stays in 0..7, so x = -1 selects bit 7
        // of the byte just before the unit.
        u8& b = unit()[y * UNIT_MROW + (x >> 3)];
        b = (u8)(v ? b | (1 << (x & 7)) : b & ~(1 << (x & 7)));
    }
    // Fills the margins as well as the unit, so a kernel that mishandles neighbours across the
    // unit's edge disagrees with the reference.
    void randomize(PixRng& rng, u32 density_per_256)
    {
        for (size_t i = 0; i < buf.size; i++) {
            u8 v = 0;
            for (int b = 0; b < 8; b++)
                if (rng.below(256) < density_per_256) v |= (u8)(1 << b);
            buf.bytes()[i] = v;
        }
    }
};

// Bit at a linear position of the whole margined buffer (column -64 of row y
// is linear position y * 384).
int lin_get(const MaskBuf& m, long pos)
{
    // Division must round down for negative positions: pos = -1 gives y = -1 and x = 319, the last
    // column of the row above. Plain truncation would give row 0 and column -65.
    long y = pos >= 0 ? pos / 384 : -((-pos + 383) / 384);
    long x = pos - y * 384 - 64;
    return m.get((int)x, (int)y);
}

// Bits run from the lowest upwards: k = 37 is bit 5 of word 1.
int row_bit(const u32* row, int k) { return (row[k >> 5] >> (k & 31)) & 1; }

// --- span scans ---------------------------------------------------------------

int ref_scan_right(const u8* p, int start, int level, const u32* blocked)
{
    // The result is an exclusive end. Together with the inclusive start from ref_scan_left it
    // makes a half-open span that always contains the start pixel.
    for (int k = start; k < 256; k++) {
        // A blocked pixel ends the span but still belongs to it, so a blocked start gives the
        // one-pixel span start..start + 1.
        if (row_bit(blocked, k)) return k + 1;
        // Moving on needs a higher neighbour, or an equal one whose value is not above the level.
        // The k + 1 test keeps the comparison inside the 256 pixels.
        if (k + 1 < 256 && (p[k + 1] < p[k] || (p[k + 1] == p[k] && p[k] > level))) return k + 1;
    }
    return 256;
}

int ref_scan_left(const u8* p, int start, int level, const u32* blocked)
{
    // Mirror of the right scan, except that it returns the last pixel reached itself, so no 1 is
    // added.
    for (int k = start; k >= 0; k--) {
        if (row_bit(blocked, k)) return k;
        if (k > 0 && (p[k - 1] < p[k] || (p[k - 1] == p[k] && p[k] > level))) return k;
    }
    return 0;
}

TEST(SpanScan, RisingRunStopsAtAPlateauOnlyAboveTheLevel)
{
    alignas(16) u8 row[272] = {};
    alignas(16) u32 blocked[8] = {};
    // pixels 10, 11, 12, 13, ... hold 0, 10, 20, 20, ... (then 20 to the end)
    row[10] = 0;
    row[11] = 10;
    for (int k = 12; k < 256; k++) row[k] = 20;
    EXPECT_EQ(span_scan_right(row, 10, 31, blocked), 256); // the plateau of 20 is crossed
    // The step from 10 to 20 is a rise and passes. Pixels 12 and 13 are both 20, above level 15,
    // so the scan stops and returns 12 + 1.
    EXPECT_EQ(span_scan_right(row, 10, 15, blocked), 13);  // ends with pixel 12
    EXPECT_EQ(span_scan_left(row, 0, 31, blocked), 0);
    // Pixel 20 lies on a plateau that level 31 lets through, so only the blocked bit can end this
    // scan, and the end is 20 + 1.
    blocked[0] = 1u << 20;
    EXPECT_EQ(span_scan_right(row, 10, 31, blocked), 21);
}

TEST(SpanScan, MatchesReferenceOnRandomRows)
{
    PixRng rng(11);
    alignas(16) u8 row[272];
    alignas(16) u32 blocked[8];
    alignas(16) u8 nb[272];
    alignas(16) u32 nb_blocked[8];
    for (int iter = 0; iter < 20000; iter++) {
        // Mostly rising ramps with flats, so runs get long.
        int v = (int)rng.below(40);
        for (int k = 0; k < 256; k++) {
            // About 70% of steps stay flat, 20% add 0 to 3 and 10% subtract 0 to 2, so both
            // plateaus and falls end runs.
            int r = (int)rng.below(100);
            if (r < 70) {
            } else if (r < 90) v += (int)rng.below(4);
            else v -= (int)rng.below(3);
            v = v < 0 ? 0 : v > 255 ? 255 : v;
            row[k] = (u8)v;
            // Two thirds of the neighbour row stay within 1 of the current row, so the equal case
            // comes up often. At 0 or 255 the sum may wrap in the cast, which does no harm because
            // kernel and reference read the same bytes.
            nb[k] = (u8)(rng.below(3) == 0 ? rng.below(256) : v + (int)rng.below(3) - 1);
        }
        for (int i = 0; i < 8; i++) {
            // Three words in four are clear, and the rest have about one bit in eight set, so
            // blocked pixels do not cut most runs short.
            blocked[i] = rng.below(4) == 0 ? (u32)rng.next() & (u32)rng.next() & (u32)rng.next() : 0;
            nb_blocked[i] = (u32)rng.next() & (u32)rng.next();
        }
        // With level 254 only plateaus of 255 stop a scan. The fixed levels alternate with random
        // ones.
        int level = iter % 3 == 0 ? 31 : iter % 3 == 1 ? 254 : (int)rng.below(256);
        int start = (int)rng.below(256);
        ASSERT_EQ(span_scan_right(row, start, level, blocked), ref_scan_right(row, start, level, blocked))
            << "start " << start << " level " << level;
        ASSERT_EQ(span_scan_left(row, start, level, blocked), ref_scan_left(row, start, level, blocked))
            << "start " << start << " level " << level;

        // The bound 257 lets b reach 256, the exclusive end of the row. When a == b the span is
        // empty and every output bit must be 0.
        int a = (int)rng.below(257), b = (int)rng.below(257);
        if (a > b) std::swap(a, b);
        alignas(16) u32 out[8];
        span_seed_row(row, nb, a, b, level, nb_blocked, out);
        for (int k = 0; k < 256; k++) {
            // The seed rule is the scans' rule for stepping on, applied from the row to the pixel
            // beside it in nb. Bits outside a..b must be written as 0, since out is not cleared
            // beforehand.
            int want = k >= a && k < b && !row_bit(nb_blocked, k) &&
                       (nb[k] > row[k] || (nb[k] == row[k] && nb[k] <= level));
            ASSERT_EQ(row_bit(out, k), want) << "seed k " << k << " span " << a << ".." << b;
        }
    }
}

// --- rows ------------------------------------------------------------------------

TEST(Row256, OperationsAndTheByteMap)
{
    PixRng rng(3);
    for (int iter = 0; iter < 1000; iter++) {
        alignas(16) u32 a[8], b[8], c[8], r[8], out[8];
        for (int i = 0; i < 8; i++) {
            a[i] = (u32)rng.next();
            b[i] = (u32)rng.next();
            // An all-zero c every fourth round checks that the map comes out 0. The sparse values
            // otherwise leave many zero bytes, without which nearly every map bit would be set.
            c[i] = iter % 4 == 0 ? 0 : (u32)rng.next() & (u32)rng.next() & (u32)rng.next();
        }
        // The or, and and andnot operations work in place, so r is reloaded from a before each of
        // them.
        memcpy(r, a, 32);
        row256_or(r, b);
        for (int i = 0; i < 8; i++) ASSERT_EQ(r[i], a[i] | b[i]);
        memcpy(r, a, 32);
        row256_and(r, b);
        for (int i = 0; i < 8; i++) ASSERT_EQ(r[i], a[i] & b[i]);
        row256_not(r, b);
        for (int i = 0; i < 8; i++) ASSERT_EQ(r[i], ~b[i]);
        memcpy(r, a, 32);
        row256_andnot(r, b);
        for (int i = 0; i < 8; i++) ASSERT_EQ(r[i], a[i] & ~b[i]);

        // Besides storing c & ~b, the call returns 16 bits in which bit j covers bytes j and j +
        // 16 of the result. A bit left in byte 18, for example, sets map bit 2.
        u32 map = row256_andnot_map(out, c, b);
        u32 want = 0;
        const u8* ob = (const u8*)out;
        for (int i = 0; i < 8; i++) ASSERT_EQ(out[i], c[i] & ~b[i]);
        for (int j = 0; j < 16; j++)
            if (ob[j] || ob[j + 16]) want |= 1u << j;
        ASSERT_EQ(map, want);
    }
}

// --- classification into bits -------------------------------------------------

TEST(ClassBits, WidthAndRowsOutsideTheCanvasAreBlocked)
{
    PixBuf plane(256 * 256);
    alignas(16) u32 bits[32 * 8];
    plane.bytes()[0] = 1;
    plane.bytes()[3 * 256 + 16] = 200;
    bits_from_class8(bits, plane.bytes(), 17, 5, 0);
    for (int y = 0; y < 32; y++) {
        // Width 17 leaves columns 17 to 31 outside, which is 0xFFFE0000. Rows from 5 on are wholly
        // outside.
        u32 want = y < 5 ? 0xFFFE0000u : 0xFFFFFFFFu;
        if (y == 0) want |= 1;
        if (y == 3) want |= 1u << 16;
        EXPECT_EQ(bits[y * 8], want) << "row " << y;
    }
    bits_from_class8(bits, plane.bytes(), 32, 32, 200);
    EXPECT_EQ(bits[3 * 8], 0u); // 200 is not above 200
}

TEST(ClassBits, MergeSelectionRaisesTheClassificationByTheMask)
{
    PixRng rng(5);
    PixBuf plane(256 * 256), mask(2048);
    alignas(16) u32 bits[32 * 8];
    u16* m = mask.as<u16>();
    for (int i = 0; i < 1024; i++) {
        u32 r = rng.below(4);
        // A quarter of the values are forced to 0 and a quarter to 0x4000, because the blocked bit
        // depends on the exact full value, which a random draw would rarely hit.
        m[i] = (u16)(r == 0 ? 0 : r == 1 ? 0x4000 : rng.below(0x4001));
    }
    std::vector<u8> before(256 * 256);
    for (int i = 0; i < 256 * 256; i++) before[i] = plane.bytes()[i] = (u8)rng.below(256);
    // With state 1 the slot holds the address of a mask tile. With state 0, used in the cases
    // further down, it holds the mask value itself.
    u64 slot = (u64)(uintptr_t)m;
    for (int invert = 0; invert < 2; invert++) {
        // The merge changes the plane in place, so the second pass has to start from the saved
        // bytes.
        memcpy(plane.bytes(), before.data(), before.size());
        class8_merge_selection(plane.bytes(), bits, 30, 31, 1, &slot, invert);
        for (int y = 0; y < 32; y++) {
            for (int x = 0; x < 32; x++) {
                int inside = x < 30 && y < 31;
                int e = invert ? 0x4000 - m[y * 32 + x] : m[y * 32 + x];
                int b = before[y * 256 + x];
                // At e = 0x4000 the factor 4 * e is 65536, so the shift loses nothing and the byte
                // becomes exactly 255. At e = 0 it stays b.
                int want = inside ? b + (((255 - b) * 4 * e) >> 16) : b;
                ASSERT_EQ(plane.bytes()[y * 256 + x], want) << x << "," << y;
                // Pixels outside the 30 x 31 rectangle count as blocked although their bytes are
                // untouched. Inside, only a completely full mask blocks.
                ASSERT_EQ((bits[y * 8] >> x) & 1u, (u32)(!inside || e == 0x4000)) << x << "," << y;
            }
        }
        alignas(16) u32 full[32 * 8];
        // Must give the same bits as the merge, but works from the mask alone without a plane.
        bits_mask_full(nullptr, full, 30, 31, 1, &slot, invert);
        for (int y = 0; y < 32; y++) EXPECT_EQ(full[y * 8], bits[y * 8]) << "row " << y;
    }
    // m = 0x4000 gives 255 and sets the bit; m = 0 leaves the byte.
    struct Case {
        u16 solid;
        int invert;
        u8 want_byte;
        // Width 4 leaves bits 4 to 31 set in every case, so only the low four depend on the mask.
        // For 0x2000 the byte gains (178 * 32768) >> 16 = 89.
        u32 want_bits;
    } cases[] = {
        {0x4000, 0, 255, 0xFFFFFFFFu}, {0, 0, 77, 0xFFFFFFF0u}, {0, 1, 255, 0xFFFFFFFFu}, {0x2000, 0, 77 + 89, 0xFFFFFFF0u},
    };
    for (const Case& c : cases) {
        memset(plane.bytes(), 77, 256 * 256);
        u64 s = c.solid;
        class8_merge_selection(plane.bytes(), bits, 4, 32, 0, &s, c.invert);
        EXPECT_EQ(plane.bytes()[2 * 256 + 3], c.want_byte) << "solid " << c.solid << " invert " << c.invert;
        EXPECT_EQ(plane.bytes()[2 * 256 + 4], 77) << "outside the width stays";
        EXPECT_EQ(bits[2 * 8], c.want_bits);
    }
}

// --- smoothing ------------------------------------------------------------------

TEST(Smoothing, DrivenBandGivesTheFiveByFiveAverage)
{
    PixRng rng(9);
    // Band array: one band above the unit, the unit's 8 bands, one below.
    PixBuf bands(10 * 32 * SMOOTH_BAND_ROW);
    // Maps unit coordinates to the band array: row -32 is the first stored row, and x = -32 is the
    // first byte of a row.
    auto at = [&](int row, int x) -> u8& {
        int b = row + 32;
        return bands.bytes()[(b / 32) * 32 * SMOOTH_BAND_ROW + (b % 32) * SMOOTH_BAND_ROW + 32 + x];
    };
    for (int row = -32; row < 288; row++)
        for (int x = -32; x < 288; x++) at(row, x) = (u8)(rng.below(3) ? rng.below(256) : 255);
    alignas(16) u16 sums[320];
    PixBuf plane(256 * 32);
    const int width = 256, threshold = 40;
    // The set call starts the sums afresh, so it must come before the adds. After the loop they
    // hold rows -2 to 1, one short of the window for row 0.
    colsum_set(sums, bands.bytes(), width, -2);
    for (int r = -1; r <= 1; r++) colsum_add(sums, bands.bytes(), width, r);
    for (int g = 0; g < 32; g++) {
        // Adding row g + 2 completes the five rows g - 2 to g + 2. Row g - 2 may be subtracted
        // only after the box step has read the sums, which leaves four rows for the next round.
        colsum_add(sums, bands.bytes(), width, g + 2);
        colsum_box5(plane.bytes() + g * 256, sums, width, 0, threshold);
        colsum_sub(sums, bands.bytes(), width, g - 2);
    }
    for (int g = 0; g < 32; g++) {
        for (int x = 0; x < 256; x++) {
            int s = 0;
            for (int dy = -2; dy <= 2; dy++)
                for (int dx = -2; dx <= 2; dx++) s += at(g + dy, x + dx);
            // 2622 is 65536 / 25 rounded up. With all 25 pixels at 255 the sum 6375 gives 255,
            // whereas 2621 would give 254.
            int r = (s * 2622) >> 16;
            ASSERT_EQ(plane.bytes()[g * 256 + x], r > threshold ? r : 0) << x << "," << g;
        }
    }
}

TEST(Smoothing, UniformAreaAndThresholdEdge)
{
    alignas(16) u16 sums[320];
    alignas(16) u8 out[320];
    // Each column sum stands for five rows of 255, the largest value a column can reach, so the
    // average must come out as 255 without overflow.
    for (int i = 0; i < 320; i++) sums[i] = 5 * 255;
    colsum_box5(out + 32, sums, 256, 0, 0);
    EXPECT_EQ(out[32], 255);
    EXPECT_EQ(out[32 + 255], 255);
    colsum_box5(out + 32, sums, 256, 0, 255); // equal to the threshold gives 0
    EXPECT_EQ(out[32 + 100], 0);
}

// --- whole units -------------------------------------------------------------------

TEST(UnitMorphology, DilationPinholesAndBoundaryMatchReference)
{
    PixRng rng(21);
    for (int iter = 0; iter < 6; iter++) {
        MaskBuf in(4), out(4), interior(4), boundary(4);
        // Dense masks give many pixels with all four neighbours set, as pinholes and interiors
        // need. Sparse ones keep the dilation from covering nearly everything.
        in.randomize(rng, iter < 3 ? 200 : 40);
        PixBuf plain(256 * UNIT_ROW);

        unitbits_dilate_cross(plain.bytes(), in.unit());
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++) {
                // At the unit's edges the neighbours come from the margin, so margin bits spread
                // into the plain result, which has no margin itself.
                int want = in.get(x, y) | in.get(x - 1, y) | in.get(x + 1, y) | in.get(x, y - 1) | in.get(x, y + 1);
                ASSERT_EQ((plain.bytes()[y * 32 + (x >> 3)] >> (x & 7)) & 1, want) << "dilate " << x << "," << y;
            }

        unitbits_fill_pinholes(out.unit(), in.unit());
        unitbits_split_boundary(interior.unit(), boundary.unit(), in.unit());
        for (int y = -1; y <= 256; y++)
            for (int x = -64; x < 320; x++) {
                long p = (long)y * 384 + x + 64;
                int c = lin_get(in, p);
                int up = lin_get(in, p - 384), dn = lin_get(in, p + 384);
                // Neighbours are taken by linear position, so the right neighbour of column 319 is
                // column -64 of the next row.
                int right = lin_get(in, p + 1);
                int d_stream = up & dn & right & lin_get(in, p - 1);
                // The two kernels differ at column -64: pinhole filling takes its left neighbour
                // from the end of the previous row, while the split takes it as 0. A set pixel
                // there therefore always goes to the boundary.
                int d_split = up & dn & right & (x == -64 ? 0 : lin_get(in, p - 1));
                ASSERT_EQ(out.get(x, y), c | d_stream) << "pinholes " << x << "," << y;
                ASSERT_EQ(interior.get(x, y), c & d_split) << "interior " << x << "," << y;
                ASSERT_EQ(boundary.get(x, y), c & !d_split) << "boundary " << x << "," << y;
            }
    }
}

TEST(UnitMorphology, CombineClearAndAndnotPlain)
{
    PixRng rng(8);
    MaskBuf a(4), b(4), a0(4);
    a.randomize(rng, 128);
    b.randomize(rng, 128);
    memcpy(a0.buf.p, a.buf.p, a.buf.size);
    unitbits_and(a.unit(), b.unit(), 2);
    for (int y = -4; y < 260; y++)
        for (int x = -64; x < 320; x++) {
            // The last argument is the number of margin rows included on each side, so n = 2
            // covers rows -2 to 257 over their full width, margin columns included.
            int inside = y >= -2 && y < 258;
            ASSERT_EQ(a.get(x, y), inside ? a0.get(x, y) & b.get(x, y) : a0.get(x, y)) << x << "," << y;
        }
    memcpy(a.buf.p, a0.buf.p, a.buf.size);
    unitbits_or(a.unit(), b.unit(), 1);
    EXPECT_EQ(a.get(5, -1), a0.get(5, -1) | b.get(5, -1));
    EXPECT_EQ(a.get(5, -2), a0.get(5, -2));
    unitbits_clear(a.unit(), 2);
    for (int y = -2; y < 258; y++)
        for (int x = -64; x < 320; x++) ASSERT_EQ(a.get(x, y), 0);
    for (int x = -64; x < 320; x++) ASSERT_EQ(a.get(x, -3), a0.get(x, -3)) << "row -3 is outside n = 2";

    PixBuf plain(256 * UNIT_ROW);
    for (int i = 0; i < 256 * UNIT_ROW; i++) plain.bytes()[i] = (u8)rng.next();
    memcpy(a.buf.p, a0.buf.p, a.buf.size);
    unitbits_andnot_plain(a.unit(), plain.bytes());
    for (int y = -1; y < 257; y++)
        for (int x = -64; x < 320; x++) {
            int inunit = y >= 0 && y < 256 && x >= 0 && x < 256;
            // The plain mask has no margins, so pixels outside the 256 x 256 unit must keep their
            // value.
            int pb = inunit ? (plain.bytes()[y * 32 + (x >> 3)] >> (x & 7)) & 1 : 0;
            ASSERT_EQ(a.get(x, y), a0.get(x, y) & !pb) << x << "," << y;
        }
}

TEST(UnitTiles, StatesAndMono16Tiles)
{
    MaskBuf interior(2), boundary(2);
    // tile 0: interior full, boundary with bits -> full
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) interior.set(x, y, 1);
    boundary.set(3, 3, 1);
    // tile 1: boundary bits only -> partial
    boundary.set(40, 7, 1);
    // tile 2: nothing -> empty; tile 3: interior all but one -> partial
    for (int y = 0; y < 32; y++)
        for (int x = 96; x < 128; x++) interior.set(x, y, !(x == 100 && y == 31));
    // Four states cover the first 128 columns of the top tile row, which is where the bits above
    // were set.
    u8 st[4];
    unitbits_tile_states(st, interior.unit(), boundary.unit());
    EXPECT_EQ(st[0], UNIT_TILE_FULL);
    EXPECT_EQ(st[1], UNIT_TILE_PARTIAL);
    EXPECT_EQ(st[2], UNIT_TILE_EMPTY);
    EXPECT_EQ(st[3], UNIT_TILE_PARTIAL);

    PixBuf tile(2048);
    // An offset of 4 bytes is 32 pixels, so unit column 40 becomes column 8 of the tile.
    bits_to_mono16_tile(tile.as<u16>(), interior.unit() + 4, boundary.unit() + 4); // tile column 1
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            ASSERT_EQ(tile.as<u16>()[y * 32 + x], (x == 8 && y == 7) ? 0x4000 : 0) << x << "," << y;
}

// Edge rule written directly from its definition, without the table.
u8 ref_edge_code(const MaskBuf& boundary, const MaskBuf& region, int x, int y)
{
    struct Dir {
        int dx, dy, bit;
    };
    // E, SE, S, SW, W, NW, N, NE
    const Dir dirs[8] = {{1, 0, 1}, {1, 1, 2}, {0, 1, 4}, {-1, 1, 8}, {-1, 0, 16}, {-1, -1, 32}, {0, -1, 64}, {1, -1, 128}};
    u8 code = 0;
    for (const Dir& d : dirs) {
        // A neighbour counts only if it is in both masks, but the keep rules below look at the
        // region alone.
        if (!region.get(x + d.dx, y + d.dy) || !boundary.get(x + d.dx, y + d.dy)) continue;
        bool keep;
        // A diagonal neighbour is kept when exactly one of the two pixels touching both it and the
        // centre is in the region. A straight neighbour is dropped when the pixels on both sides
        // of it, across the direction, are in the region.
        if (d.dx != 0 && d.dy != 0) keep = region.get(x, y + d.dy) != region.get(x + d.dx, y);
        else if (d.dx == 0) keep = !(region.get(x - 1, y + d.dy) && region.get(x + 1, y + d.dy));
        else keep = !(region.get(x + d.dx, y - 1) && region.get(x + d.dx, y + 1));
        if (keep) code |= (u8)d.bit;
    }
    return code;
}

// The table's index and its result number the directions differently: N, NE and E are 1, 2 and 4
// in the index, but 64, 128 and 1 in the result. With N and E both present, NE is dropped.
TEST(UnitEdges, CodesFollowTheNeighbourRule)
{
    // Table examples: only N, NE and E in the region keeps N and E; a full
    // neighbourhood keeps nothing. Packed order from bit 7: NW W SW S SE E NE N.
    EXPECT_EQ(unitbits_edge_table[0x01 | 0x02 | 0x04], 64 | 1);
    EXPECT_EQ(unitbits_edge_table[0xFF], 0);

    MaskBuf boundary(2), region(2);
    // A boundary pixel whose region and boundary neighbours are W and E only.
    for (int x = 9; x <= 11; x++) {
        boundary.set(x, 20, 1);
        region.set(x, 20, 1);
    }
    PixBuf out(256 * 256);
    unitbits_edge_codes(out.bytes(), boundary.unit(), region.unit());
    EXPECT_EQ(out.bytes()[20 * 256 + 10], 1 | 16);
    // Pixel 12 has a west neighbour in both masks but is not a boundary pixel itself, so its code
    // is 0.
    EXPECT_EQ(out.bytes()[20 * 256 + 12], 0);

    PixRng rng(4);
    for (int iter = 0; iter < 3; iter++) {
        boundary.randomize(rng, 90);
        region.randomize(rng, 160);
        // The non-zero fill shows that the kernel writes the zero codes too instead of skipping
        // those pixels.
        memset(out.bytes(), 0xAA, 256 * 256);
        unitbits_edge_codes(out.bytes(), boundary.unit(), region.unit());
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++) {
                u8 want = boundary.get(x, y) ? ref_edge_code(boundary, region, x, y) : 0;
                ASSERT_EQ(out.bytes()[y * 256 + x], want) << x << "," << y;
            }
    }
}

TEST(CoverageBits, PositiveCoverageAndByteCompare)
{
    PixRng rng(6);
    alignas(16) i16 cov[1024];
    for (int i = 0; i < 1024; i++) cov[i] = (i16)(rng.below(3) == 0 ? 0 : (int)rng.below(0x8001) - 0x4000);
    // 1 and -1 are the values on either side of zero, so they pin down that only strictly positive
    // coverage sets a bit.
    cov[5] = 1;
    cov[6] = -1;
    alignas(16) u32 bits[32 * 8];
    bits_from_coverage16(bits, cov);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) ASSERT_EQ((bits[y * 8] >> x) & 1u, (u32)(cov[y * 32 + x] > 0)) << x << "," << y;

    alignas(16) u8 a[64], b[64];
    for (int i = 0; i < 64; i++) {
        a[i] = (u8)rng.next();
        // Every fifth pair is equal and must give 0, since the comparison is strict.
        b[i] = i % 5 == 0 ? a[i] : (u8)rng.next();
    }
    // This pair needs an unsigned comparison: read as signed bytes, 255 would be -1 and 0 < -1
    // would fail.
    a[0] = 0;
    b[0] = 255;
    u16 out[4];
    bits_bytes_less(a, b, 64, out);
    for (int i = 0; i < 64; i++) ASSERT_EQ((out[i / 16] >> (i % 16)) & 1, a[i] < b[i] ? 1 : 0) << i;
}

} // namespace
