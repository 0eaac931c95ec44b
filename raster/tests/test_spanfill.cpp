/*
 * Exercises the two unit fills, which blend colour over a 16 by 16 block of pixels from a coverage
 * carry per row plus optional cells. A scalar model (cov_of, blend_pixel, model_fill) does the
 * same job one pixel at a time, truncation included, so that the random test can demand identical
 * bits. The fills and the model both update the carries in place, so a comparison needs a separate
 * copy of the Unit for each side. The remaining tests pin hand-picked cases.
 */
#include <gtest/gtest.h>

#include "raster/spanfill.h"

#include <cstdlib>
#include <random>
#include <vector>

namespace {

// A transfer table with some shape to it (not the identity), 0..0x4000.
struct Table {
    u16 t[1024];
    Table()
    {
        // The last entry is 1023 * 1023 / 64 = 16352, just short of 0x4000, so cov_of has to
        // supply full coverage itself.
        for (int i = 0; i < 1024; i++) t[i] = (u16)(i * i / 64);
    }
};
const Table curve;

// Plain per-channel model of the fill, one pixel at a time.
u32 cov_of(i64 v)
{
    if (v == 0) return 0;
    // The sign is dropped, so winding direction does not matter. 0x10000 gives index 1024, which
    // is full; 0x8000 gives 512, where the curve holds 4096, a quarter of full rather than half.
    u64 m = (u64)std::llabs(v) >> 6;
    return m >= 1024 ? 0x4000 : curve.t[m];
}

u32 blend_pixel(u32 d, u32 colour, u32 opacity, u32 g)
{
    u32 k15[4], s[4], out = 0;
    // Opacity must not exceed 256 here, as nothing clamps it: 255 * 257 * 32768 still fits 32 bits
    // and yields 0x7FFF.
    for (int c = 0; c < 4; c++) k15[c] = (((colour >> 8 * c) & 255) * 257 * (opacity * 128)) >> 16;
    for (int c = 0; c < 4; c++) s[c] = ((2 * g * k15[c]) >> 16) * 2;
    // Channel 3 is alpha. At full coverage and opacity s[3] is 0x7FFE, so inv bottoms out at 1 and
    // cannot wrap.
    u32 inv = 0x7FFF - s[3];
    for (int c = 0; c < 4; c++) {
        u32 dc = (d >> 8 * c) & 255;
        u32 v = (s[c] + ((((dc * 257) >> 1) * inv) >> 16) * 2) >> 7;
        // The clamp only matters when a colour channel exceeds its alpha; premultiplied colours
        // stay within 255 without it.
        out |= (v > 255 ? 255 : v) << 8 * c;
    }
    return out;
}

int model_fill(u32* dst, i32* carries, const u32* flags, const AreaCoverCell* cells, const u32* colours, u32 opacity,
               u32 unit_flags, i32 stride)
{
    int result = 0;
    for (int i = 0; i < 16; i++) {
        u32 g[16];
        i64 c = carries[i];
        if ((unit_flags & 1) && flags[i]) {
            for (int j = 0; j < 16; j++) {
                i64 v = c;
                if (flags[i] >> j & 1) {
                    // The area counts for this pixel alone, while the cover shifts the carry for
                    // the pixels to its right, so v must be taken before c changes.
                    v = (i32)(c + cells[i * 16 + j].area);
                    c = (i32)(c + cells[i * 16 + j].cover);
                }
                g[j] = cov_of(v);
            }
            carries[i] = (i32)c;
        } else {
            // Skipping is not the same as blending with zero coverage: truncation in blend_pixel
            // would turn a destination byte of 1 into 0.
            if (c == 0) continue;
            for (u32& x : g) x = cov_of(c);
        }
        // This reports a carry left after the row, not whether pixels were written. A shape that
        // ends inside the unit paints but adds nothing here.
        if (carries[i]) result = 1;
        for (int j = 0; j < 16; j++) dst[i * stride + j] = blend_pixel(dst[i * stride + j], colours[i * 16 + j], opacity, g[j]);
    }
    return result;
}

struct Unit {
    // One carry and one flag word per row; bit j of the word says whether column j has a cell.
    // Cells are stored row by row.
    i32 carries[16];
    u32 flags[16];
    AreaCoverCell cells[256];
};

} // namespace

TEST(SpanFill, CarriesOnly)
{
    // Four spare columns beyond the unit show up any write past column 15.
    const i32 stride = 20;
    std::vector<u32> dst(16 * stride, 0xFFFFFFFF);
    Unit u = {};
    // Cells and flags are not read without the unit flag.
    for (AreaCoverCell& c : u.cells) c = {0x10000, 0x10000};
    for (u32& f : u.flags) f = 0xFFFF;
    EXPECT_EQ(span_fill_unit(dst.data(), u.carries, u.flags, u.cells, 0xFF0000FF, 256, 0, stride, curve.t), 0);
    for (u32 p : dst) ASSERT_EQ(p, 0xFFFFFFFFu);
    u.carries[3] = 0x10000;
    u.carries[9] = -0x10000;  // edges the other way round: full coverage too
    EXPECT_EQ(span_fill_unit(dst.data(), u.carries, u.flags, u.cells, 0xFF000000, 256, 0, stride, curve.t), 1);
    for (int i = 0; i < 16; i++)
        for (int j = 0; j < stride; j++) {
            u32 want = (j < 16 && (i == 3 || i == 9)) ? 0xFF000000u : 0xFFFFFFFFu;  // opaque black over white
            ASSERT_EQ(dst[i * stride + j], want) << i << "," << j;
        }
    EXPECT_EQ(u.carries[3], 0x10000);
}

TEST(SpanFill, CellsRunFromTheCarry)
{
    u32 dst[256];
    for (u32& p : dst) p = 0;
    Unit u = {};
    u.flags[0] = 1u << 4;
    u.cells[4] = {0x8000, 0x10000};  // half a pixel here, full coverage to its right
    u.flags[1] = 1u << 2;
    u.carries[1] = 0x10000;
    u.cells[16 + 2] = {-0x8000, -0x10000};  // the shape ends halfway through pixel 2
    EXPECT_EQ(span_fill_unit(dst, u.carries, u.flags, u.cells, 0xFFFFFFFF, 256, span_unit_has_cells, 16, curve.t), 1);
    EXPECT_EQ(u.carries[0], 0x10000);
    EXPECT_EQ(u.carries[1], 0);
    // The curve makes this 0x3F in each channel, not 0x80: 4096 scales to s = 8190, and 8190 >> 7
    // is 63.
    u32 half = blend_pixel(0, 0xFFFFFFFF, 256, curve.t[0x8000 >> 6]);
    EXPECT_EQ(dst[3], 0u);
    EXPECT_EQ(dst[4], half);
    EXPECT_EQ(dst[5], 0xFFFFFFFFu);
    EXPECT_EQ(dst[15], 0xFFFFFFFFu);
    EXPECT_EQ(dst[16 + 1], 0xFFFFFFFFu);
    EXPECT_EQ(dst[16 + 2], half);
    EXPECT_EQ(dst[16 + 3], 0u);
    EXPECT_EQ(dst[32], 0u);  // row 2: no cells, carry 0, untouched
}

// Random units against the per-pixel model, both the one-colour and the
// per-pixel-colour forms, bit for bit.
TEST(SpanFill, MatchesThePlainModel)
{
    std::mt19937 rng(9);
    auto r = [&](int n) { return (int)(rng() % n); };
    for (int iter = 0; iter < 400; iter++) {
        Unit u;
        for (int i = 0; i < 16; i++) {
            // Carries reach one and a half times full coverage in both directions, so the
            // saturated branch is hit as well as the table.
            u.carries[i] = r(4) == 0 ? 0 : (i32)(rng() % 0x30000) - 0x18000;
            u.flags[i] = r(3) == 0 ? 0 : rng() & 0xFFFF;
        }
        for (AreaCoverCell& c : u.cells) c = {(i32)(rng() % 0x20000) - 0x10000, (i32)(rng() % 0x20000) - 0x10000};
        u32 colours[256], dst[16 * 18], want[16 * 18];
        for (u32& c : colours) {
            u32 a = rng() & 255;
            // Channels are drawn up to alpha, keeping the colour premultiplied; the + 1 also
            // avoids a modulo by zero when alpha is 0.
            c = a << 24 | (rng() % (a + 1)) << 16 | (rng() % (a + 1)) << 8 | (rng() % (a + 1));
        }
        for (int i = 0; i < 16 * 18; i++) dst[i] = want[i] = rng();
        // Opacity stays within 0..256 because the model has no clamp for larger values.
        u32 opacity = r(3) == 0 ? 256 : r(257), flags = r(5) == 0 ? 0u : (u32)span_unit_has_cells;
        bool per_pixel = iter & 1;
        // The model reads a colour per pixel, so all entries must match the single one given to
        // span_fill_unit.
        if (!per_pixel)
            for (u32& c : colours) c = colours[0];
        Unit m = u;
        int expect = model_fill(want, m.carries, m.flags, m.cells, colours, opacity, flags, 18);
        int got = per_pixel
                      ? span_fill_unit_colours(dst, u.carries, u.flags, u.cells, colours, opacity, flags, 18, curve.t)
                      : span_fill_unit(dst, u.carries, u.flags, u.cells, colours[0], opacity, flags, 18, curve.t);
        ASSERT_EQ(got, expect) << iter;
        for (int i = 0; i < 16; i++) ASSERT_EQ(u.carries[i], m.carries[i]) << iter << " row " << i;
        // The two columns past the unit are compared too, and must keep their random contents.
        for (int i = 0; i < 16 * 18; i++)
            ASSERT_EQ(dst[i], want[i]) << iter << " pixel " << i % 18 << "," << i / 18 << " opacity " << opacity;
    }
}

TEST(SpanFill, OpacityAndSaturation)
{
    // Opacity 0 leaves the destination, up to the last bit of small bytes;
    // a full destination under a full source saturates at 255.
    Unit u = {};
    u.carries[0] = 0x10000;
    u32 dst[256] = {};
    for (int j = 0; j < 16; j++) dst[j] = 0x01010101u * (u32)(j * 17);
    // The carry is full, so the row is still blended with a zero source; that pass is where a byte
    // may lose its last bit.
    span_fill_unit(dst, u.carries, u.flags, u.cells, 0xFFFFFFFF, 0, 0, 16, curve.t);
    for (int j = 0; j < 16; j++)
        for (int c = 0; c < 32; c += 8) {
            int before = j * 17, after = (int)(dst[j] >> c & 255);
            EXPECT_LE(before - after, 1) << j;
            EXPECT_GE(before - after, 0) << j;
            if (before == 255 || before == 0) {
                EXPECT_EQ(after, before);
            }
        }
    dst[0] = 0xFFFFFFFF;
    span_fill_unit(dst, u.carries, u.flags, u.cells, 0xFFFFFFFF, 256, 0, 16, curve.t);
    EXPECT_EQ(dst[0], 0xFFFFFFFFu);
    // Opacity above 256 is taken as 256.
    u32 a[256] = {}, b[256] = {};
    // Both runs need the same starting carries, hence the copy.
    Unit u2 = u;
    span_fill_unit(a, u.carries, u.flags, u.cells, 0x80808080, 256, 0, 16, curve.t);
    span_fill_unit(b, u2.carries, u2.flags, u2.cells, 0x80808080, 1000, 0, 16, curve.t);
    EXPECT_EQ(a[5], b[5]);
    // 0x80 becomes 16448 in 15 bits, and 16448 >> 7 is 128 again.
    EXPECT_EQ(a[5], 0x80808080u);
}
