// The JPEG kernels: vector forms against their scalar references over random
// inputs, bit for bit, and the fixed points of the arithmetic.
#include "fileio/jpeg_simd.h"

#include "fileio/jpeg.h"

#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>
#include <string>

namespace {

std::string block_text(const i16* b)
{
    std::string s;
    for (int i = 0; i < 64; i++) s += std::to_string(b[i]) + (i % 8 == 7 ? "\n" : " ");
    return s;
}

// Blocks of every kind the transform can meet: typical small coefficients,
// sparse ones, and the full 16-bit range (where sums wrap).
void random_block(std::mt19937& rng, i16* b, int kind)
{
    std::uniform_int_distribution<int> full(-32768, 32767), small(-1024, 1023), pick(0, 63);
    for (int i = 0; i < 64; i++) b[i] = 0;
    switch (kind) {
    case 0:
        for (int i = 0; i < 64; i++) b[i] = (i16)(small(rng) >> (i / 8));
        break;
    case 1:
        for (int k = 0; k < 4; k++) b[pick(rng)] = (i16)small(rng);
        break;
    default:
        for (int i = 0; i < 64; i++) b[i] = (i16)full(rng);
        break;
    }
}

TEST(JpegSimd, InverseTransformMatchesScalar)
{
    std::mt19937 rng(1234);
    alignas(16) i16 coef[64], a[64], b[64], scratch[128];
    for (int n = 0; n < 30000; n++) {
        random_block(rng, coef, n % 3);
        jpeg_idct8x8_scalar(a, scratch, coef);
        jpeg_idct8x8(b, scratch, coef);
        ASSERT_EQ(memcmp(a, b, sizeof a), 0) << "coefficients:\n"
                                             << block_text(coef) << "scalar:\n"
                                             << block_text(a) << "vector:\n"
                                             << block_text(b);
    }
}

TEST(JpegSimd, InverseTransformFixedPoints)
{
    alignas(16) i16 coef[64] = {}, out[64], scratch[128];
    jpeg_idct8x8(out, scratch, coef);
    for (i16 v : out) EXPECT_EQ(v, 0);
    // DC only: every output is 4 x DC / 8 (DC 80 gives 40, a sample of 138).
    coef[0] = 80;
    jpeg_idct8x8(out, scratch, coef);
    for (i16 v : out) EXPECT_EQ(v, 40);
    coef[0] = -1000;
    jpeg_idct8x8(out, scratch, coef);
    for (i16 v : out) EXPECT_EQ(v, -500);
    // A lone first horizontal frequency: a cosine across, the same in every row.
    coef[0] = 0;
    coef[1] = 200;
    jpeg_idct8x8(out, scratch, coef);
    for (int r = 1; r < 8; r++)
        for (int c = 0; c < 8; c++) EXPECT_EQ(out[r * 8 + c], out[c]);
    for (int c = 0; c < 4; c++) {
        EXPECT_GT(out[c], 0);
        EXPECT_EQ(out[c], -out[7 - c]);
    }
}

// The reduced passes, every pairing of vertical and horizontal point counts:
// vector and scalar forms agree bit for bit, in the scratch rows the row pass
// reads and in the piece it writes.
TEST(JpegSimd, ReducedPassesMatchScalar)
{
    std::mt19937 rng(4321);
    alignas(16) i16 coef[64], sa[64], sb[64], oa[64], ob[64];
    for (int vs = 0; vs < 4; vs++)
        for (int hs = 0; hs < 4; hs++) {
            int rows = 8 >> vs, cols = 8 >> hs;
            for (int n = 0; n < 3000; n++) {
                random_block(rng, coef, n % 3);
                memset(sa, 0x55, sizeof sa);
                memset(sb, 0x55, sizeof sb);
                memset(oa, 0x55, sizeof oa);
                memset(ob, 0x55, sizeof ob);
                JPEG_COLUMN_PASSES_SCALAR[vs](sa, coef, cols);
                JPEG_COLUMN_PASSES[vs](sb, coef, cols);
                for (int r = 0; r < rows; r++)
                    for (int c = 0; c < cols; c++)
                        ASSERT_EQ(sa[r * 8 + c], sb[r * 8 + c]) << "column pass " << rows << " points, row " << r
                                                                << " column " << c << "\n"
                                                                << block_text(coef);
                JPEG_ROW_PASSES_SCALAR[hs](oa, sa, 0, rows);
                JPEG_ROW_PASSES[hs](ob, sa, 0, rows);
                for (int r = 0; r < rows; r++)
                    for (int c = 0; c < cols; c++)
                        ASSERT_EQ(oa[r * 8 + c], ob[r * 8 + c]) << "row pass " << cols << " points, row " << r
                                                                << " column " << c << "\n"
                                                                << block_text(sa);
                // Nothing outside the piece is written.
                for (int i = 0; i < 64; i++)
                    if (i / 8 >= rows || i % 8 >= cols) {
                        ASSERT_EQ(ob[i], 0x5555) << i;
                    }
            }
        }
}

// A reduced sample is the full transform's output at one point when the
// block holds only the coefficients the reduced passes read: 4 points are
// outputs 0, 2, 4, 6; 2 points rows 1 and 5 and columns 2 and 6; 1 point
// vertically any row (they are all equal). Horizontally the single point
// shifts the column pass's value down by 3, rounding down where the full
// row pass rounds to nearest.
TEST(JpegSimd, ReducedPassesPickFullTransformPoints)
{
    static const int row_picks[4][8] = {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 2, 4, 6}, {1, 5}, {0}};
    static const int col_picks[4][8] = {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 2, 4, 6}, {2, 6}, {0}};
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> small(-600, 600);
    alignas(16) i16 coef[64], full[64], columns[64], scratch[128], piece[64];
    for (int vs = 0; vs < 4; vs++)
        for (int hs = 0; hs < 4; hs++) {
            int rows = 8 >> vs, cols = 8 >> hs;
            for (int n = 0; n < 200; n++) {
                memset(coef, 0, sizeof coef);
                for (int r = 0; r < rows; r++)
                    for (int c = 0; c < cols; c++) coef[r * 8 + c] = (i16)(small(rng) >> (r + c));
                jpeg_idct8x8_scalar(full, scratch, coef);
                JPEG_COLUMN_PASSES_SCALAR[0](columns, coef, 8);
                JPEG_COLUMN_PASSES[vs](scratch, coef, cols);
                JPEG_ROW_PASSES[hs](piece, scratch, 0, rows);
                for (int r = 0; r < rows; r++)
                    for (int c = 0; c < cols; c++) {
                        int fr = row_picks[vs][r], fc = col_picks[hs][c];
                        int expected = hs == 3 ? columns[fr * 8] >> 3 : full[fr * 8 + fc];
                        ASSERT_EQ(piece[r * 8 + c], expected)
                            << rows << "x" << cols << " points, at " << r << "," << c << "\n"
                            << block_text(coef);
                    }
            }
        }
}

// The block transform (dequantise, then the inverse transform, with a short
// way for blocks without AC coefficients) gives the scalar transform's bits.
TEST(JpegSimd, BlockTransformMatchesScalar)
{
    static JpegCodec codec;
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> q(1, 255), dc(-2048, 2047);
    alignas(16) i16 coef[64], deq[64], a[64], b[64], scratch[128];
    for (int n = 0; n < 4000; n++) {
        for (int i = 0; i < 64; i++) codec.quant[1][i] = (i16)q(rng);
        random_block(rng, coef, n % 3);
        if (n % 2) {
            // DC alone, over the whole range the 16-bit product can take.
            for (int i = 1; i < 64; i++) coef[i] = 0;
            coef[0] = (i16)(n % 4 == 1 ? dc(rng) : dc(rng) * 16);
        }
        for (int i = 0; i < 64; i++) deq[i] = (i16)(coef[i] * codec.quant[1][i]);
        jpeg_idct8x8_scalar(a, scratch, deq);
        jpeg_block_transform(&codec, 1, coef, b, scratch);
        ASSERT_EQ(memcmp(a, b, sizeof a), 0) << block_text(coef);
    }
}

TEST(JpegSimd, DequantiseKeepsLow16Bits)
{
    alignas(16) i16 q[64], c[64], out[64];
    for (int i = 0; i < 64; i++) {
        q[i] = (i16)(i + 1);
        c[i] = (i16)(i * 1000 - 30000);
    }
    jpeg_dequantise(q, c, out);
    for (int i = 0; i < 64; i++) EXPECT_EQ(out[i], (i16)(c[i] * q[i]));
}

TEST(JpegSimd, ColourConversionMatchesScalar)
{
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> full(-32768, 32767), typical(-600, 600);
    const int n = 1024;
    std::vector<i16> y(n), cb(n), cr(n);
    std::vector<u32> a(n), b(n);
    for (int round = 0; round < 40; round++) {
        for (int i = 0; i < n; i++) {
            bool wide = round % 4 == 3;
            y[i] = (i16)(wide ? full(rng) : typical(rng));
            cb[i] = (i16)(wide ? full(rng) : typical(rng));
            cr[i] = (i16)(wide ? full(rng) : typical(rng));
        }
        // Odd counts run the scalar tail of the vector form too.
        int count = round % 5 == 4 ? n - 3 : n;
        jpeg_ycc_to_rgb_scalar(y.data(), cb.data(), cr.data(), a.data(), count);
        jpeg_ycc_to_rgb(y.data(), cb.data(), cr.data(), b.data(), count);
        for (int i = 0; i < count; i++)
            ASSERT_EQ(a[i], b[i]) << "Y " << y[i] << " Cb " << cb[i] << " Cr " << cr[i];
    }
}

TEST(JpegSimd, ColourConversionFixedPoints)
{
    struct Case {
        i16 y, cb, cr;
        u32 pixel;
    };
    const Case cases[] = {
        {0, 0, 0, 0x808080},     // level 128 grey
        {508, 0, 0, 0xFFFFFF},   // 255
        {-512, 0, 0, 0x000000},  // 0
        {600, 0, 400, 0xFFCFFF},   // y 278: red and blue clamp at 255, green 278 - 71.4
        {-600, 0, -400, 0x003100}, // y -22: red and blue clamp at 0, green -22 + 71.4
        {2, 0, 0, 0x808080},     // 128.5 rounds to even
        {6, 0, 0, 0x828282},     // 129.5 rounds to even
    };
    for (const Case& c : cases) {
        i16 y[4] = {c.y, c.y, c.y, c.y}, cb[4] = {c.cb, c.cb, c.cb, c.cb}, cr[4] = {c.cr, c.cr, c.cr, c.cr};
        u32 px[4];
        jpeg_ycc_to_rgb(y, cb, cr, px, 4);
        EXPECT_EQ(px[0], c.pixel) << c.y << " " << c.cb << " " << c.cr;
        EXPECT_EQ(px[3], c.pixel);
    }
}

TEST(JpegSimd, UpsamplingMatchesScalar)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> full(-32768, 32767), typical(-700, 700);
    alignas(16) i16 src[40 * 64];
    // (x step, y step) of up-factors 1, 2, 3 and 4, plus uneven steps.
    const u32 steps[][2] = {{0x10000, 0x10000}, {0x8000, 0x10000}, {0x8000, 0x8000}, {0x10000, 0x8000},
                            {0x4000, 0x4000},   {0x5555, 0x5555}, {0x8000, 0x4000}, {0x3000, 0x7000}};
    for (int round = 0; round < 200; round++) {
        for (i16& v : src) v = (i16)(round % 3 == 2 ? full(rng) : typical(rng));
        const u32* st = steps[round % 8];
        i32 w = 8 + 8 * (round % 4), h = 8 + 8 * ((round / 4) % 4);
        i16 a[32 * 32], b[32 * 32];
        memset(a, 0x55, sizeof a);
        memset(b, 0x55, sizeof b);
        jpeg_upsample_bilinear_scalar(a, 32, 0, 0, w, h, src, 64, 0x10000, 0x10000, st[0], st[1]);
        jpeg_upsample_bilinear(b, 32, 0, 0, w, h, src, 64, 0x10000, 0x10000, st[0], st[1]);
        ASSERT_EQ(memcmp(a, b, sizeof a), 0) << "round " << round;
    }
}

// The fast form for up-factors 1 and 2 gives the general routine's bits.
TEST(JpegSimd, UpsamplingByTwoMatchesGeneral)
{
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> full(-32768, 32767), typical(-700, 700);
    alignas(16) i16 src[40 * 64];
    const int factors[][2] = {{2, 2}, {2, 1}, {1, 2}};
    for (int round = 0; round < 300; round++) {
        for (i16& v : src) v = (i16)(round % 3 == 2 ? full(rng) : typical(rng));
        int u = factors[round % 3][0], v = factors[round % 3][1];
        i32 w = (round / 3) % 2 ? 32 : 16, h = (round / 6) % 2 ? 32 : 16;
        if (u == 1) w /= 2;
        if (v == 1) h /= 2;
        i16 a[32 * 32], b[32 * 32];
        memset(a, 0x55, sizeof a);
        memset(b, 0x55, sizeof b);
        jpeg_upsample_bilinear_scalar(a, 32, 0, 0, w, h, src, 64, 0x10000, 0x10000, 0x10000u / u, 0x10000u / v);
        jpeg_upsample_2x(b, 32, src + 64 + 1, 64, u, v, w, h);
        ASSERT_EQ(memcmp(a, b, sizeof a), 0) << "round " << round << " factors " << u << "x" << v;
    }
}

TEST(JpegSimd, UpsamplingHalfSteps)
{
    // Steps of one half from (1.0, 1.0): on even output rows even outputs are
    // source values and odd ones left + 2 floor((right - left) / 4).
    alignas(16) i16 src[4 * 64] = {};
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 12; c++) src[r * 64 + c] = (i16)(c * c * 13 - r * 50 - 300);
    i16 out[8 * 16];
    jpeg_upsample_bilinear(out, 16, 0, 0, 16, 4, src, 64, 0x10000, 0x10000, 0x8000, 0x8000);
    for (int j = 0; j < 4; j += 2)
        for (int i = 0; i < 16; i++) {
            const i16* row = src + (1 + j / 2) * 64;
            i16 left = row[1 + i / 2], right = row[2 + i / 2];
            i32 d = right - left;
            i16 want = (i & 1) ? (i16)(left + 2 * (d >> 2)) : left;
            EXPECT_EQ(out[j * 16 + i], want) << j << "," << i;
        }
    // Nothing is written for an empty area.
    i16 untouched[4] = {7, 7, 7, 7};
    jpeg_upsample_bilinear(untouched, 4, 0, 0, 0, 1, src, 64, 0x10000, 0x10000, 0x8000, 0x8000);
    jpeg_upsample_bilinear(untouched, 4, 0, 0, 4, 0, src, 64, 0x10000, 0x10000, 0x8000, 0x8000);
    for (i16 v : untouched) EXPECT_EQ(v, 7);
}

} // namespace

// Both vector forms of the transform and the colour conversion, whichever
// the dispatching form picks on this machine; the AVX2 ones where usable.
TEST(JpegSimd, EveryVectorFormMatchesScalar)
{
    bool wide = jpeg_wide_usable();
    std::mt19937 rng(4321);
    alignas(16) i16 coef[64], a[64], b[64], scratch[128];
    for (int n = 0; n < 30000; n++) {
        random_block(rng, coef, n % 3);
        jpeg_idct8x8_scalar(a, scratch, coef);
        jpeg_idct8x8_sse2(b, scratch, coef);
        ASSERT_EQ(memcmp(a, b, sizeof a), 0) << "sse2, coefficients:\n" << block_text(coef);
        if (!wide) continue;
        jpeg_idct8x8_avx2(b, scratch, coef);
        ASSERT_EQ(memcmp(a, b, sizeof a), 0) << "avx2, coefficients:\n" << block_text(coef);
    }
    std::uniform_int_distribution<int> full(-32768, 32767), typical(-600, 600);
    const int count = 1020;  // not a multiple of 8: the tails too
    std::vector<i16> y(count), cb(count), cr(count);
    std::vector<u32> want(count), got(count);
    for (int round = 0; round < 20; round++) {
        for (int i = 0; i < count; i++) {
            bool any = round % 4 == 3;
            y[i] = (i16)(any ? full(rng) : typical(rng));
            cb[i] = (i16)(any ? full(rng) : typical(rng));
            cr[i] = (i16)(any ? full(rng) : typical(rng));
        }
        jpeg_ycc_to_rgb_scalar(y.data(), cb.data(), cr.data(), want.data(), count);
        jpeg_ycc_to_rgb_sse2(y.data(), cb.data(), cr.data(), got.data(), count);
        ASSERT_EQ(want, got) << "sse2, round " << round;
        if (!wide) continue;
        jpeg_ycc_to_rgb_avx2(y.data(), cb.data(), cr.data(), got.data(), count);
        ASSERT_EQ(want, got) << "avx2, round " << round;
    }
}

// The one-pass 4:2:0 MCU gives the bits of the two-step path: the chroma
// blocks gathered with their right and lower neighbours, upsampled by
// jpeg_upsample_2x, and converted by the scalar reference.
TEST(JpegSimd, OnePass420MatchesUpsampleThenConvert)
{
    if (!jpeg_wide_usable()) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> full(-32768, 32767), typical(-700, 700);
    // Sample storage as the decoder keeps it: rows of blocks, 64 values each.
    // Y: two block rows of 4 blocks; Cb and Cr: two block rows of 2 blocks
    // (the MCU's block, its right neighbour, and the row below).
    alignas(16) i16 yrows[2][4 * 64], cbrows[2][2 * 64], crrows[2][2 * 64];
    for (int round = 0; round < 300; round++) {
        bool any = round % 3 == 2;
        auto fill = [&](i16* p, int n) {
            for (int i = 0; i < n; i++) p[i] = (i16)(any ? full(rng) : typical(rng));
        };
        for (int r = 0; r < 2; r++) {
            fill(yrows[r], 4 * 64);
            fill(cbrows[r], 2 * 64);
            fill(crrows[r], 2 * 64);
        }
        // Reference: 9 x 9 chroma sources (stride 64), then 16 x 16 planes.
        alignas(16) i16 src[2][10 * 64] = {}, plane[3][256];
        i16 (*rows[2])[2 * 64] = {cbrows, crrows};
        for (int p = 0; p < 2; p++)
            for (int j = 0; j <= 8; j++)
                for (int i = 0; i <= 8; i++) {
                    const i16* blocks = rows[p][j >> 3];
                    src[p][j * 64 + i] = blocks[(i >> 3) * 64 + (j & 7) * 8 + (i & 7)];
                }
        jpeg_upsample_2x(plane[1], 16, src[0], 64, 2, 2, 16, 16);
        jpeg_upsample_2x(plane[2], 16, src[1], 64, 2, 2, 16, 16);
        for (int j = 0; j < 16; j++)
            for (int i = 0; i < 16; i++) plane[0][j * 16 + i] = yrows[j >> 3][(i >> 3) * 64 + (j & 7) * 8 + (i & 7)];
        u32 want[256], got[256];
        jpeg_ycc_to_rgb_scalar(plane[0], plane[1], plane[2], want, 256);
        memset(got, 0x55, sizeof got);
        jpeg_mcu420_to_rgb_avx2(yrows[0], yrows[1], cbrows[0], cbrows[1], crrows[0], crrows[1], got);
        for (int i = 0; i < 256; i++)
            ASSERT_EQ(want[i], got[i]) << "round " << round << " pixel (" << i % 16 << ", " << i / 16 << ")";
    }
}
