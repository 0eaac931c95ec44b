// Conversions, tint, detail plane, flags, outlines, overlays and morphology.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pixel/disp.h"
#include "pixel/misc.h"
#include "pixel/tests/support/pixtest.h"

namespace {

// Packs four channel words with b lowest and a on top. Nothing is masked, so an argument above
// 0xFFFF would spill into the next channel.
u64 px16(u32 b, u32 g, u32 r, u32 a) { return (u64)b | (u64)g << 16 | (u64)r << 32 | (u64)a << 48; }
// Spreads a byte over 0 to 0x4000, where 0x4000 stands for 1.0. For example 128 gives 8192 + 32 +
// 0 = 8224, and 255 gives 16320 + 63 + 1 = 16384; the last term is 1 only for 255 and closes the
// gap to full scale.
u32 widen8(u32 b) { return (b << 6) + (b >> 2) + ((b + 1) >> 8); }

TEST(Pxconv, NarrowingAndTheFourConversions)
{
    // Narrowing must undo the widening exactly for all 256 bytes, which the later tests rely on
    // when they build words from bytes.
    for (u32 b = 0; b < 256; b++) ASSERT_EQ(pxconv_narrow(widen8(b)), b) << b;
    EXPECT_EQ(pxconv_narrow(0x4000), 255);
    // Exactly half scale lies between the widened 127 (8159) and 128 (8224) and falls to the lower
    // byte.
    EXPECT_EQ(pxconv_narrow(0x2000), 127);
    EXPECT_EQ(pxconv_narrow(8224), 128);

    // A tile is 32 pixels wide, so tile[32] below is the first pixel of the second row, just as
    // dst[40] is in a destination with a stride of 40.
    alignas(16) u64 tile[1024] = {};
    tile[0] = px16(0x4000, 0x2000, 0, 0x4000);
    tile[1] = px16(0x1000, 0x1000, 0x1000, 0x2000);
    tile[2] = 0;
    tile[32] = px16(0x2000, 0x1000, 0, 0x2000);
    u32 dst[2 * 40];
    // The marked fourth byte shows which pixels a conversion wrote and whether it replaced that
    // byte.
    for (auto& d : dst) d = 0xAB000000u;
    pxconv_color16x4_to_bgra8(dst, tile, 3, 2, 40);
    // The fourth byte becomes 0 although this pixel's alpha is full: the plain conversion drops
    // alpha instead of storing it.
    EXPECT_EQ(dst[0], 0x00007FFFu); // (255, 127, 0, 0)
    EXPECT_EQ(dst[3], 0xAB000000u) << "outside the width untouched";
    pxconv_color16x4_to_bgra8_keep4(dst, tile, 3, 2, 40);
    EXPECT_EQ(dst[0], 0x00007FFFu);
    // A fresh mark is needed here because the plain conversion has already cleared the fourth byte
    // of the pixels inside the width.
    dst[1] = 0xCD000000u;
    pxconv_color16x4_to_bgra8_keep4(dst, tile, 3, 2, 40);
    EXPECT_EQ(dst[1] >> 24, 0xCDu);

    pxconv_color16x4_to_bgra8_straight(dst, tile, 3, 2, 40);
    // The straight form divides the colour by alpha first: 0x1000 over alpha 0x2000 is 0x2000,
    // which narrows to 127 like the alpha itself.
    EXPECT_EQ(dst[1], 0x7F7F7F7Fu); // colour 127, alpha 127
    EXPECT_EQ(dst[2], 0u);
    // In the second row blue equals alpha, so it divides out to 255, green at half the alpha gives
    // 127, and the fourth byte is the alpha, 127.
    EXPECT_EQ(dst[40], 0x7F007FFFu);
    pxconv_color16x4_to_bgra8_white(dst, tile, 3, 2, 40);
    EXPECT_EQ(dst[2], 0x00FFFFFFu); // transparent over white
    // An opaque pixel gets 255 - 255 = 0 of white, so its colour is unchanged and the fourth byte
    // carries the full alpha.
    EXPECT_EQ(dst[0], 0xFF007FFFu);
}

// The per-pixel rule each conversion must give, four pixels at a time or one.
u32 narrow_colour(u64 p)
{
    // The fourth byte is left 0, so the caller can OR in the destination's old one for the form
    // that keeps it.
    return pxconv_narrow(p & 0xFFFF) | (u32)pxconv_narrow(p >> 16 & 0xFFFF) << 8 |
           (u32)pxconv_narrow(p >> 32 & 0xFFFF) << 16;
}

// Colour is premultiplied, so laying it over white just adds the uncovered share, 255 - alpha.
// Colour 127 with alpha 127 gives 127 + 128 = 255, and the alpha goes in the fourth byte.
u32 narrow_over_white(u64 p)
{
    const u32 na = pxconv_narrow(p >> 48 & 0xFFFF);
    u32 out = na << 24;
    for (int c = 0; c < 3; c++) {
        // These words may hold a colour larger than their alpha. The sum then passes 255 and has
        // to be clamped, or it would carry into the next channel's byte.
        const u32 v = pxconv_narrow(p >> (16 * c) & 0xFFFF) + 255 - na;
        out |= (v > 255 ? 255 : v) << (8 * c);
    }
    return out;
}

TEST(Pxconv, EveryWordInEveryChannelAtEveryWidthGivesThePixelRule)
{
    // Every 16-bit word passes through each channel of some pixel (values past
    // 0x4000 and those negative as signed words among them), over widths 1-32
    // that end the row at each place of a group of four, and rows set in a
    // wider destination whose other pixels must stay.
    std::vector<u64> words(65536 / 4 * 4);
    // A fixed seed gives the same words on each run, so a failure can be repeated.
    u32 seed = 12345;
    for (size_t i = 0; i < words.size(); i++) {
        seed = seed * 1103515245u + 12345u;
        const u32 w = (u32)i;
        // The first channel counts through all 65536 words. XOR with a constant and multiplication
        // by an odd number modulo 65536 only reorder them, so the next two channels also meet each
        // word once. The alpha comes from the generator's upper half, which makes it unrelated to
        // the colours.
        words[i] = (u64)w | (u64)(w ^ 0x5A5A) << 16 | (u64)((w * 7) & 0xFFFF) << 32 | (u64)(seed >> 16) << 48;
    }
    // Pairs a conversion with the rule for one pixel and says whether the destination's fourth
    // byte must survive. The name appears only in failure messages.
    struct Kind {
        const char* name;
        void (*convert)(u32*, const u64*, i32, i32, i32);
        bool keeps_top;
        u32 (*rule)(u64);
    } kinds[] = {{"plain", pxconv_color16x4_to_bgra8, false, narrow_colour},
                 {"keep4", pxconv_color16x4_to_bgra8_keep4, true, narrow_colour},
                 {"white", pxconv_color16x4_to_bgra8_white, false, narrow_over_white}};
    alignas(16) u64 tile[1024];
    std::vector<u32> dst(40 * 32);
    for (const Kind& k : kinds)
        for (size_t at = 0; at < words.size(); at += 1024) {
            // The kernels get a 16-byte aligned copy. The word count is a multiple of 1024, so the
            // last copy ends exactly at the end of the vector.
            std::memcpy(tile, &words[at], sizeof tile);
            // There are 64 tiles, so each width from 1 to 32 comes up twice per conversion.
            const i32 width = 1 + (i32)(at / 1024 % 32), rows = 32;
            // Each destination pixel starts with its own index under a 0xC3 mark, so a stray write
            // shows up even if it only copies a neighbour.
            for (size_t i = 0; i < dst.size(); i++) dst[i] = 0xC3000000u | (u32)i;
            k.convert(dst.data(), tile, width, rows, 40);
            for (i32 y = 0; y < rows; y++)
                for (i32 x = 0; x < 40; x++) {
                    const u32 before = 0xC3000000u | (u32)(y * 40 + x);
                    u32 want = before;
                    // Pixels at or beyond the width must keep their starting value, so the check
                    // runs over the full stride of 40 and not just the converted width.
                    if (x < width) want = k.rule(tile[y * 32 + x]) | (k.keeps_top ? 0xC3000000u : 0);
                    ASSERT_EQ(dst[(size_t)y * 40 + x], want)
                        << k.name << " width " << width << " at " << x << "," << y << " pixel " << std::hex
                        << tile[y * 32 + x];
                }
        }
}

TEST(Pxconv, StraightAlphaRoundTripsEveryOpaqueAndHalfByte)
{
    // A straight 8-bit colour premultiplied by alpha and converted back returns
    // within one step for every byte and a table of alphas.
    alignas(16) u64 tile[1024];
    for (u32 a8 : {255u, 200u, 128u, 64u, 17u}) {
        u32 a = widen8(a8);
        for (u32 i = 0; i < 256; i++) {
            // Premultiplies with truncation. At a8 = 255 the alpha is 0x4000, so c is the widened
            // byte with nothing lost.
            u32 c = widen8(i) * a / 0x4000;
            tile[i] = px16(c, c, c, a);
        }
        u32 dst[256];
        // A width and stride of 32 over 8 rows put byte i at dst[i].
        pxconv_color16x4_to_bgra8_straight(dst, tile, 32, 8, 32);
        for (u32 i = 0; i < 256; i++) {
            int got = (int)(dst[i] & 0xFF);
            // Small alphas leave fewer distinct premultiplied values. Alpha 17 widens to 1092, so
            // one lost unit of c grows to about 15 units after the division, where a byte step is
            // 64; hence the wider tolerance below 128.
            ASSERT_LE(std::abs(got - (int)i), a8 >= 128 ? 1 : 4) << "byte " << i << " alpha " << a8;
            ASSERT_EQ(dst[i] >> 24, a8);
        }
    }
}

TEST(TintMarked, StrengthFollowsTheMask)
{
    alignas(16) u64 tile[1024];
    u16 mask[1024] = {};
    for (int i = 0; i < 1024; i++) tile[i] = px16(0x1000, 0x2000, 0x3000, 0x4000);
    // The mask value also picks the tint: 0x3FFF gives violet and 0x4000 gives blue, both at half
    // the mask as strength.
    mask[1] = 0x3FFF;
    mask[2] = 0x4000;
    tile[3] = 0;
    mask[3] = 0x4000;
    tile_tint_marked(tile, mask);
    EXPECT_EQ(tile[0], px16(0x1000, 0x2000, 0x3000, 0x4000)) << "mask 0 leaves the pixel";
    // violet at about half strength over an opaque pixel
    EXPECT_EQ(tile[1], px16(0x1FFF + ((2 * 0x1000 * 2 * (0x4000 - 0x1FFF)) >> 16), (2 * 0x2000 * 2 * (0x4000 - 0x1FFF)) >> 16,
                            0xFFF + ((2 * 0x3000 * 2 * (0x4000 - 0x1FFF)) >> 16), 0x1FFF + ((2 * 0x4000 * 2 * (0x4000 - 0x1FFF)) >> 16)));
    // With nothing underneath only the tint remains: half of 0x4000 in blue and in alpha, which is
    // a valid premultiplied pixel.
    EXPECT_EQ(tile[3], px16(0x2000, 0, 0, 0x2000)) << "blue at half strength over nothing";
    for (int c = 0; c < 4; c++) EXPECT_LE((tile[2] >> (16 * c)) & 0xFFFF, tile[2] >> 48) << "stays premultiplied";
}

TEST(JpegPreview, WideningAndNarrowingRoundTrip)
{
    // The byte image has rows of 1024 bytes, a stride the calls do not take as an argument, while
    // the word tile is packed at 128 words a row.
    std::vector<u8> src(1024 * 32), back(1024 * 32, 0);
    PixRng rng(1);
    for (auto& b : src) b = (u8)rng.next();
    alignas(16) u16 tile[32 * 128];
    img_bgra8_to_word16(tile, src.data(), 32, 32);
    // A byte goes into the high half of its word, so shifting back down loses nothing.
    EXPECT_EQ(tile[5], src[5] << 8);
    img_word16_to_bgra8(back.data(), tile, 32, 32);
    // Only the first 128 bytes of a row, 32 pixels of 4 bytes, belong to the tile; the rest of the
    // row in back is not compared.
    for (int y = 0; y < 32; y++) ASSERT_EQ(0, memcmp(&back[y * 1024], &src[y * 1024], 128)) << y;
}

TEST(Highpass, FlatIsZeroAndASpikeStandsOut)
{
    // The source needs r extra rows above and below, and here 4 extra columns on each side, so
    // that the box around a border pixel reads real data.
    const int r = 2, sw = 32 + 2 * 4, rows = 32 + 2 * r;
    std::vector<i16> src(sw * rows, 700), tmp(sw * rows);
    std::vector<i16> out(32 * 32, -1);
    plane_highpass_box(sw, 4, 32, 32, r, src.data(), tmp.data(), out.data());
    // On a flat plane the value minus its mean is 0. Taking off the threshold of 32 makes it
    // negative, and negative results are clamped to 0.
    for (int i = 0; i < 32 * 32; i++) ASSERT_EQ(out[i], 0) << i;
    std::fill(src.begin(), src.end(), 0);
    // Adding the margins places the spike at column 7, row 10 of the output.
    src[(r + 10) * sw + 4 + 7] = 1000;
    plane_highpass_box(sw, 4, 32, 32, r, src.data(), tmp.data(), out.data());
    int blur = (1000 / 5) / 5; // vertical then horizontal box of 5, truncated
    // The mean at the spike is 1000 / 5 / 5 = 40, so the result is 8 * (1000 - 40 - 32) = 7424.
    // The pixel beside it is 0 - 40 - 32, which is negative and becomes 0.
    EXPECT_EQ(out[10 * 32 + 7], 8 * (1000 - blur - 32));
    EXPECT_EQ(out[10 * 32 + 8], 0);
}

// Against the box filter written out with the integer division, for every
// radius a fringe takes, over values of the whole 16-bit range (negative
// sums too) and over the alpha range a fringe reads: the detail plane and
// the vertical pass alike.
TEST(Highpass, EqualsTheBoxFilterWithTheDivision)
{
    PixRng rng(62);
    // Clamps to the signed 16-bit range. It is applied after each step of the reference, because
    // clamping only at the end would give other results near the limits.
    auto sat = [](int v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : v; };
    for (int r = 1; r <= 15; r++)
        for (const bool alpha : {false, true}) {
            SCOPED_TRACE(testing::Message() << "radius " << r << (alpha ? ", alpha" : ", any"));
            const int n = 2 * r + 1, sw = 32 + 2 * r + 4, rows = 32 + 2 * r;
            std::vector<i16> src(sw * rows), tmp(sw * rows), out(32 * 32), want_tmp(sw * 32), want(32 * 32);
            // The alpha case draws 0 to 0x4000; the other reads any 16-bit pattern as signed, so
            // the window sums can be negative.
            for (auto& v : src) v = (i16)(alpha ? (int)(rng.next() % 0x4001) : (int)(u16)rng.next());
            plane_highpass_box(sw, r + 2, 32, 32, r, src.data(), tmp.data(), out.data());
            for (int k = 0; k < 32; k++)
                for (int c = 0; c < sw; c++) {
                    int sum = 0;
                    for (int i = 0; i < n; i++) sum += src[(k + i) * sw + c];
                    // Integer division truncates toward zero, for negative sums too, so -7 / 5
                    // gives -1 and a plain arithmetic shift or floor would not match.
                    want_tmp[k * sw + c] = (i16)sat(sum / n);
                }
            for (int k = 0; k < 32; k++)
                for (int j = 0; j < 32; j++) {
                    int sum = 0;
                    // The side margin is r + 2, so a window starting at column 2 + j is centred on
                    // source column r + 2 + j, the pixel subtracted from below.
                    for (int i = 0; i < n; i++) sum += want_tmp[k * sw + 2 + j + i];
                    // The threshold comes before the gain: a difference of 5000 gives 4968 * 8 =
                    // 39744, which saturates to 32767.
                    const int v = sat(8 * sat(sat(src[(r + k) * sw + r + 2 + j] - sat(sum / n)) - 32));
                    want[k * 32 + j] = (i16)(v < 0 ? 0 : v);
                }
            // The vertical pass is compared over all sw columns, margins included, since the
            // horizontal pass reads into them.
            ASSERT_EQ(0, memcmp(tmp.data(), want_tmp.data(), want_tmp.size() * 2));
            ASSERT_EQ(0, memcmp(out.data(), want.data(), want.size() * 2));
        }
}

TEST(LevelFlags, PropagationAndFind)
{
    // Coarse entry i covers entries 2i and 2i + 1 of both fine rows, so 16 coarse entries need 32
    // in each row.
    u8 coarse[16] = {}, f0[32] = {}, f1[32] = {};
    u8* fine[2] = {f0, f1};
    f0[3] = 0x01;
    level_flags_propagate(coarse, fine, 0, 8, 0xA0);
    for (u8 c : coarse) EXPECT_EQ(c, 0) << "no bit 5: nothing changes";
    EXPECT_EQ(f0[3], 0x01);
    // Bit 5 (0x20) triggers the propagation. The bits within 0xA0 are added to the coarse entry
    // together with 0x40, and bit 5 is then cleared in the fine entry while 0x80 stays.
    f1[2] = 0x20 | 0x80;
    f0[16 + 5] = 0x20;
    level_flags_propagate(coarse, fine, 0, 16, 0xA0);
    EXPECT_EQ(coarse[1], 0x80 | 0x20 | 0x40); // tiles 2 and 3 of the fine rows
    EXPECT_EQ(f1[2], 0x80);
    // This entry shares coarse entry 1 with f1[2], but it has no bit 5 and its 0x01 is outside the
    // 0xA0 mask, so it neither changes nor shows up there.
    EXPECT_EQ(f0[3], 0x01);
    EXPECT_EQ(coarse[8 + 2], 0x20 | 0x40);
    EXPECT_EQ(f0[16 + 5], 0);

    u8 flags[32] = {};
    flags[16 + 3] = 0x04;
    flags[16 + 15] = 0x06;
    // Any index inside a group selects the whole group of 16: 25 looks at entries 16 to 31, and
    // result bit i stands for entry 16 + i. An entry counts if it has the wanted bit, whatever
    // else is set.
    EXPECT_EQ(flags16_find(flags, 16 + 9, 0x04), (1u << 3) | (1u << 15));
    EXPECT_EQ(flags16_find(flags, 16 + 9, 0x02), 1u << 15);
}

// Outline: set pixels with at least one 4-neighbour clear.
TEST(Outline, Block16AndTile32MatchTheNeighbourRule)
{
    u16 full[16], empty[16] = {}, out[16];
    for (auto& w : full) w = 0xFFFF;
    EXPECT_EQ(outline_block16(out, full, full, full, full, full), 0);
    // The pattern makes a write to out visible; the block below is empty and must return before
    // touching it.
    memset(out, 0x55, sizeof out);
    EXPECT_EQ(outline_block16(out, empty, full, full, full, full), 0);
    EXPECT_EQ(out[0], 0x5555) << "an empty block writes nothing";
    // The neighbours are passed as above, below, left, right. With only the upper one clear, just
    // row 0 borders on a clear pixel.
    EXPECT_NE(outline_block16(out, full, empty, full, full, full), 0);
    EXPECT_EQ(out[0], 0xFFFF);
    for (int r = 1; r < 16; r++) EXPECT_EQ(out[r], 0) << r;

    PixRng rng(3);
    for (int iter = 0; iter < 200; iter++) {
        u16 b[5][16];
        // ORing two draws sets about three bits in four, so pixels with all four neighbours set,
        // which the rule must drop, turn up often.
        for (auto& blk : b)
            for (auto& w : blk) w = (u16)(rng.next() | rng.next());
        outline_block16(out, b[0], b[1], b[2], b[3], b[4]);
        // Reads a pixel of the block or, one step outside, the touching edge of a neighbour: the
        // last row above, the first row below, bit 15 on the left and bit 0 on the right. Corners
        // are not needed by a 4-neighbour rule.
        auto bit = [&](int x, int y) -> int {
            if (y < 0) return (b[1][15] >> x) & 1;
            if (y > 15) return (b[2][0] >> x) & 1;
            if (x < 0) return (b[3][y] >> 15) & 1;
            if (x > 15) return b[4][y] & 1;
            return (b[0][y] >> x) & 1;
        };
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                int want = bit(x, y) && !(bit(x - 1, y) && bit(x + 1, y) && bit(x, y - 1) && bit(x, y + 1));
                ASSERT_EQ((out[y] >> x) & 1, want) << x << "," << y;
            }

        // The tile form carries its own margins: one extra row above and below, and the 32 pixels
        // in bits 16 to 47 of each word, so bits 15 and 48 are the side neighbours.
        u64 in[34];
        for (auto& w : in) w = rng.next() | rng.next();
        u32 o32[32];
        outline_tile32(o32, in);
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 32; x++) {
                auto p = [&](int xx, int yy) { return (int)((in[yy + 1] >> (16 + xx)) & 1); };
                int want = p(x, y) && !(p(x - 1, y) && p(x + 1, y) && p(x, y - 1) && p(x, y + 1));
                ASSERT_EQ((o32[y] >> x) & 1, (u32)want) << x << "," << y;
            }
    }
}

TEST(Outline, AntsAreStripesFixedToTheCanvasAndSkipMarkedPixels)
{
    ViewResampleParams p{};
    p.canvas_pixel_step[0] = 0x10000; // 100 %
    p.canvas_row_step[1] = 0x10000;
    // The stride is in bytes: 16 pixels of 4 bytes.
    p.window_stride = 64;
    u32 window[256] = {};
    window[5] = 0x01000000u; // bit 0 of the fourth byte: left alone
    u16 outline[16];
    for (auto& w : outline) w = 0xFFFF;
    u32 colours[16];
    // The low byte of a colour is its own index, so the window shows directly which stripe was
    // picked. Bit 24 stays clear, so the first pass does not mark pixels as skipped for the
    // second.
    for (int i = 0; i < 16; i++) colours[i] = 0x80000000u | (u32)i;
    outline_ants16((u8*)window, &p, 0, 0, outline, colours, 0, 0, 64);
    EXPECT_EQ(window[5], 0x01000000u);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            if (x == 5 && y == 0) continue;
            // (x >> 15 of 16.16) is 2 per pixel: index = ((2x + 2y) * 64 >> 8) & 15
            ASSERT_EQ(window[y * 16 + x] & 0xFF, (u32)(((2 * x + 2 * y) * 64 >> 8) & 15)) << x << "," << y;
        }
    // a later phase shifts the stripes
    outline_ants16((u8*)window, &p, 0, 0, outline, colours, 4, 64, 64);
    // The later phase takes 1 off the sum. At pixel 0 it wraps to 0xFFFFFFFF, and after scaling,
    // shifting and masking the index is 15, so the stripes run on without a jump.
    EXPECT_EQ(window[0] & 0xFF, (u32)(((0u - 1u) * 64 >> 8) & 15));
}

TEST(OverlayPaint, CoverageBytesAndCells)
{
    u32 block[256];
    for (auto& w : block) w = 0x80204060u;
    u16 mask[16] = {};
    // Three rows of four coverage bytes, placed with the first one at pixel 2 of row 1.
    u8 cov[4 * 3] = {0, 255, 128, 0, 255, 255, 255, 255, 1, 2, 3, 4};
    overlay_paint_cov8(mask, (u8*)block, cov, 0, 2, 1, 4, 3, 0x00FF00FFu);
    EXPECT_EQ(block[1 * 16 + 2], 0x80204060u) << "zero coverage leaves the pixel";
    // Only bytes with some coverage mark the mask: the row 0, 255, 128, 0 sets pixels 3 and 4 but
    // not 2 and 5.
    EXPECT_EQ(mask[1], (1 << 3) | (1 << 4));
    EXPECT_EQ(mask[2], 0xF << 2);
    // full byte coverage moves nearly all the way; the fourth byte is kept
    u32 v = block[2 * 16 + 3];
    EXPECT_EQ(v >> 24, 0x80u);
    EXPECT_GE(v & 0xFF, 0xFAu);
    EXPECT_LE((v >> 8) & 0xFF, 0x01u);

    // Cells: row 0 has an edge entering at pixel 4 with a full running step; row
    // 1 has no edges and a running value (painted whole); row 2 nothing.
    for (auto& w : block) w = 0;
    memset(mask, 0, sizeof mask);
    // Full coverage is 256 << 8. The running value is what a row carries from pixel to pixel, so
    // row 1 is solid without a single edge.
    i32 running[16] = {0, 256 << 8, 0};
    u32 edges[16] = {1u << 4};
    std::vector<i32> cells(16 * 16 * 2, 0);
    // A cell is a pair: the coverage at the edge pixel itself, then the step that the running
    // value takes for the pixels after it.
    cells[(0 * 16 + 4) * 2] = 128 << 8; // half coverage at the edge pixel
    cells[(0 * 16 + 4) * 2 + 1] = 256 << 8;
    int r = overlay_paint_cells(mask, (u8*)block, running, edges, cells.data(), 0x00C8C8C8u, 1);
    EXPECT_EQ(r, 1);
    // Pixels 0 to 3 lie before the edge and have no coverage, so the mark starts at bit 4 and runs
    // to the end of the row.
    EXPECT_EQ(mask[0], 0xFFF0);
    EXPECT_EQ(mask[1], 0xFFFF);
    EXPECT_EQ(mask[2], 0);
    // The running value is written back with the step added, here 0 + 256 << 8 in total.
    EXPECT_EQ(running[0], 256 << 8);
    EXPECT_EQ(block[3] & 0xFF, 0u);
    EXPECT_EQ(block[4] & 0xFF, 100u) << "half of 200";
    EXPECT_EQ(block[5] & 0xFF, 200u);
    EXPECT_EQ(block[16 + 9] & 0xFF, 200u);
}

TEST(OverlayComposite, TransparentOverlayChangesNothingAndOpaqueReplaces)
{
    PixRng rng(4);
    // The window is 20 pixels wide and the block 16. The 16 passed to the functions is the gap in
    // bytes after each painted row, 4 pixels of 4 bytes.
    u32 window[16 * 20], orig[16 * 20], overlay[256];
    for (auto& w : window) w = (u32)rng.next();
    memcpy(orig, window, sizeof window);
    u16 mask[16];
    for (auto& m : mask) m = 0xFFFF;
    // A clear mask row must protect the window even from an opaque overlay, which the second half
    // checks at row 3.
    mask[3] = 0;
    for (OverlayCompositeFn fn : {overlay_comp_over, overlay_comp_visible, overlay_comp_contrast}) {
        memset(overlay, 0, sizeof overlay);
        memcpy(window, orig, sizeof window);
        fn((u8*)window, 16, mask, (const u8*)overlay);
        ASSERT_EQ(0, memcmp(window, orig, sizeof window));
    }
    // an opaque overlay replaces the colour and keeps the window's fourth byte
    for (u32 b = 0; b < 256; b++) window[b % 16] = b * 0x010101u;
    for (auto& o : overlay) o = (u32)rng.next() | 0xFF000000u;
    memcpy(orig, window, sizeof window);
    overlay_comp_over((u8*)window, 16, mask, (const u8*)overlay);
    for (int r = 0; r < 16; r++)
        for (int x = 0; x < 16; x++) {
            u32 want = r == 3 ? orig[r * 20 + x] : (overlay[r * 16 + x] & 0xFFFFFF) | (orig[r * 20 + x] & 0xFF000000u);
            ASSERT_EQ(window[r * 20 + x], want) << x << "," << r;
        }
    // contrast with an opaque overlay: the background's colour shifted by half
    window[0] = 0x11203040u;
    overlay_comp_contrast((u8*)window, 16, mask, (const u8*)overlay);
    // Each colour byte moves by 0x80 (0x20 to 0xA0, 0x30 to 0xB0, 0x40 to 0xC0). The overlay's own
    // colour does not appear, and the fourth byte stays 0x11.
    EXPECT_EQ(window[0], 0x11A0B0C0u);
}

TEST(Morph8, PlusShapesAndCombinations)
{
    PixRng rng(5);
    // 34 rows of 64 bytes: the 32 tile rows plus a margin row at each end. The tile starts at
    // column 16, so the side neighbours are real data too.
    std::vector<u8> padded(34 * 64);
    for (auto& b : padded) b = (u8)rng.next();
    const u8* src = padded.data() + 64; // row 0 of the tile, with a margin row above
    u8 dil[1024], ero[1024];
    morph8_dilate_plus(dil, src);
    morph8_erode_plus(ero, src);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            auto s = [&](int dx, int dy) { return (int)src[(y + dy) * 64 + 16 + x + dx]; };
            int mx = std::max({s(0, 0), s(-1, 0), s(1, 0), s(0, -1), s(0, 1)});
            int mn = std::min({s(0, 0), s(-1, 0), s(1, 0), s(0, -1), s(0, 1)});
            ASSERT_EQ(dil[y * 32 + x], mx) << x << "," << y;
            ASSERT_EQ(ero[y * 32 + x], mn) << x << "," << y;
        }
    u8 a[1024], b[1024], c[1024], d[1024], r[1024];
    for (int i = 0; i < 1024; i++) a[i] = (u8)rng.next(), b[i] = (u8)rng.next(), c[i] = (u8)rng.next(), d[i] = (u8)rng.next();
    morph8_max4(a, b, c, d, r);
    for (int i = 0; i < 1024; i++) ASSERT_EQ(r[i], std::max({a[i], b[i], c[i], d[i]}));
    morph8_min4(a, b, c, d, r);
    for (int i = 0; i < 1024; i++) ASSERT_EQ(r[i], std::min({a[i], b[i], c[i], d[i]}));
    // The two-input forms write over their first argument, so r is loaded with a before each call.
    memcpy(r, a, 1024);
    morph8_max2(r, b);
    for (int i = 0; i < 1024; i++) ASSERT_EQ(r[i], std::max(a[i], b[i]));
    memcpy(r, a, 1024);
    morph8_min2(r, b);
    for (int i = 0; i < 1024; i++) ASSERT_EQ(r[i], std::min(a[i], b[i]));
}

} // namespace
