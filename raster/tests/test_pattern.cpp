/*
 * Checks the kernels that copy, halve, bilinearly sample and area-average a repeating tile. The
 * usual path is to fill a buffer with seeded values, fill its wrap margins, derive the resample
 * parameters, run a kernel and compare the output with a slow model. The model reads the source by
 * modulo and so does not depend on the margins. Margins have to be filled after the last pixel is
 * written, and the buffer has to stay alive while its parameters are in use.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "raster/pattern.h"

namespace {

// Releases its buffer when the scope ends, however the test leaves it. Keep one holder per buffer,
// since a copy would hand the same pointer to imgbuf_release a second time.
struct BufHolder {
    ImageBuffer* b;
    explicit BufHolder(ImageBuffer* p) : b(p) {}
    ~BufHolder() { imgbuf_release(&b); }
};

// Scrambles z with xor-shifts and multiplications that wrap at 64 bits. There is no hidden state,
// so the same seed and position yield the same pixel and a failing case can be repeated.
u64 mix(u64 z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A wrap-filled tile of random values (16-bit ones up to 0x7FFF).
ImageBuffer* tile(i32 w, i32 h, i32 bytes, u64 seed)
{
    ImageBuffer* b = imgbuf_create(w, h, bytes);
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) {
            const u64 v = mix(seed * 1000003 + (u64)(y * w + x));
            if (bytes == 1)
                imgbuf_row(b, y)[x] = (u8)v;
            else
                imgbuf_row_as<u16>(b, y)[x] = (u16)(v & 0x7FFF);
        }
    imgbuf_fill_margins(b, IMGBUF_MARGIN_WRAP);
    return b;
}

// The % operator keeps the sign of v, hence the second step: md(-3, 10) goes -3, 7, 7. n must be
// positive.
i64 md(i64 v, i64 n) { return ((v % n) + n) % n; }

// Image pixel at any position, by modulo (not through the margins).
u32 px(const ImageBuffer* b, i64 x, i64 y)
{
    const i64 xx = md(x, b->width), yy = md(y, b->height);
    return b->pixel_bytes == 1 ? imgbuf_row(b, (i32)yy)[xx] : imgbuf_row_as<u16>(b, (i32)yy)[xx];
}

// Brings p into [0, P): -13.5 with P = 10 leaves -3.5 and then 6.5. A tiny negative remainder can
// round up to P itself when P is added, and the last line turns that into 0.
double wrapd(double p, double P)
{
    double r = p - std::trunc(p / P) * P;
    if (r < 0) r += P;
    return r >= P ? 0 : r;
}

// u is the source step for one output pixel to the right and v the step for one output row down,
// as the models below apply them. The kernels are given the image only through the returned
// parameters.
ResampleParams setup(const ImageBuffer* b, Vec2 u, Vec2 v, double r, double c)
{
    ResampleParams p;
    imgbuf_resample_setup(b, IMGBUF_SAMPLE_WRAP, u, v, r, c, &p);
    return p;
}

} // namespace

TEST(Pattern, CopyWrapsThroughTheMargin)
{
    // An 8-pixel period read for 20 pixels from x = 5: 5, 6, 7, 0, 1, ... 7, 0.
    BufHolder hb(tile(8, 3, 1, 1));
    ResampleParams p = setup(hb.b, {1, 0}, {0, 1}, 255, 255);
    u8 out[20 * 4];
    // The stride comes before the width. Four rows from y = 1 on a tile three rows high read rows
    // 1, 2, 0 and 1, so the vertical wrap is covered too.
    pattern_copy8(out, 20, 20, 4, &p, {5, 1});
    for (i32 j = 0; j < 4; j++)
        for (i32 i = 0; i < 20; i++) EXPECT_EQ(out[j * 20 + i], px(hb.b, 5 + i, 1 + j)) << i << "," << j;

    // A negative start (-3, -1) on a 10 x 10 period starts at (7, 9).
    BufHolder ten(tile(10, 10, 1, 2));
    p = setup(ten.b, {1, 0}, {0, 1}, 255, 255);
    pattern_copy8(out, 1, 1, 1, &p, {-3, -1});
    EXPECT_EQ(out[0], imgbuf_row(ten.b, 9)[7]);
    pattern_copy8(out, 1, 1, 1, &p, {-13.5, -21});
    EXPECT_EQ(out[0], imgbuf_row(ten.b, 9)[6]); // -13.5 wraps to 6.5, truncated
}

// Every copy kernel against a modulo model, over periods that are narrow
// (stored repeated), odd, and wider than one load.
TEST(Pattern, CopiesMatchModuloModel)
{
    const i32 sizes[][2] = {{1, 1}, {3, 2}, {8, 8}, {9, 5}, {13, 7}, {64, 3}};
    const Vec2 starts[] = {{0, 0}, {5, 1}, {-3.7, -12.2}, {1000.5, 77}};
    for (auto& sz : sizes)
        for (const Vec2& s : starts)
            for (int kind = 0; kind < 3; kind++) {
                SCOPED_TRACE(::testing::Message() << sz[0] << "x" << sz[1] << " start " << s.x << "," << s.y
                                                  << " kind " << kind);
                const i32 bytes = kind == 1 ? 2 : 1;
                BufHolder hb(tile(sz[0], sz[1], bytes, 3));
                ResampleParams p = setup(hb.b, {1, 0}, {0, 1}, 255, 255);
                const i32 w = 29, h = 6;
                std::vector<u16> out((size_t)w * h);
                if (kind == 0) pattern_copy8(out.data(), w * 2, w, h, &p, s); // u8 rows, stride in bytes
                if (kind == 1) pattern_copy16(out.data(), w, w, h, &p, s);
                if (kind == 2) pattern_copy_grey8_to15(out.data(), w, w, h, &p, s);
                const i64 P = (i64)sz[0] * hb.b->repeat;
                // Wrapping comes before truncation: on a period of 13, -3.7 becomes 9.3 and then
                // column 9, whereas truncating first would give -3 and column 10.
                const i64 x0 = (i64)wrapd(s.x, (double)P), y0 = (i64)wrapd(s.y, sz[1]);
                int bad = 0;
                for (i32 j = 0; j < h; j++)
                    for (i32 i = 0; i < w; i++) {
                        const u32 v = px(hb.b, md(x0 + i, P), y0 + j);
                        // Widening maps 0 to 0 and 255 to 0x7FFF: 255 * 257 is 65535, halved and
                        // truncated.
                        const u32 want = kind == 2 ? (v * 257) >> 1 : v;
                        const u32 got = kind == 0 ? ((u8*)out.data())[j * w * 2 + i] : out[(size_t)j * w + i];
                        if (got != want && bad++ < 4) ADD_FAILURE() << i << "," << j << ": " << got << " want " << want;
                    }
            }
}

TEST(Pattern, HalfSize)
{
    // The examples: 1, 2 over 3, 4.
    BufHolder g(imgbuf_create(2, 2, 1));
    u8 b4[4] = {1, 2, 3, 4};
    imgbuf_put_rect(g.b, 0, 0, 2, 2, b4, 2);
    imgbuf_fill_margins(g.b, IMGBUF_MARGIN_WRAP);
    ResampleParams p = setup(g.b, {2, 0}, {0, 2}, 255, 255);
    u8 o8 = 0;
    pattern_half_grey8(&o8, 1, 1, 1, &p, {0, 0});
    EXPECT_EQ(o8, 2);
    BufHolder s(imgbuf_create(2, 2, 2));
    u16 w4[4] = {1, 2, 3, 4};
    imgbuf_put_rect(s.b, 0, 0, 2, 2, w4, 2);
    imgbuf_fill_margins(s.b, IMGBUF_MARGIN_WRAP);
    p = setup(s.b, {2, 0}, {0, 2}, 255, 255);
    u16 o16 = 0;
    pattern_half16(&o16, 1, 1, 1, &p, {0, 0});
    // Pairs are rounded up twice: 1 with 3 gives 2, 2 with 4 gives 3, and 2 with 3 gives 3. The
    // 8-bit kernel above truncates 10 / 4 to 2.
    EXPECT_EQ(o16, 3);
    // Rounding up is limited to 0x7FFF.
    u16 hi[4] = {0x7FFF, 0xFFFF, 0x7FFF, 0xFFFF};
    imgbuf_put_rect(s.b, 0, 0, 2, 2, hi, 2);
    // The margins still hold copies of the previous pixels and must be refilled; p is reused, as
    // only pixel values changed.
    imgbuf_fill_margins(s.b, IMGBUF_MARGIN_WRAP);
    pattern_half16(&o16, 1, 1, 1, &p, {0, 0});
    EXPECT_EQ(o16, 0x7FFF);

    // Against a modulo model: odd periods, widths with a tail, negative starts.
    const i32 sizes[][2] = {{8, 8}, {9, 5}, {13, 7}, {3, 1}};
    for (auto& sz : sizes)
        for (int kind = 0; kind < 3; kind++) {
            SCOPED_TRACE(::testing::Message() << sz[0] << "x" << sz[1] << " kind " << kind);
            BufHolder hb(tile(sz[0], sz[1], kind == 1 ? 2 : 1, 5));
            ResampleParams q = setup(hb.b, {2, 0}, {0, 2}, 255, 255);
            const i32 w = 15, h = 5;
            std::vector<u16> out((size_t)w * h);
            const Vec2 st = {-5, -3};
            if (kind == 0) pattern_half_grey8(out.data(), w * 2, w, h, &q, st);
            if (kind == 1) pattern_half16(out.data(), w, w, h, &q, st);
            if (kind == 2) pattern_half_grey8_to15(out.data(), w, w, h, &q, st);
            const i64 P = (i64)sz[0] * hb.b->repeat, x0 = md(-5, P), y0 = md(-3, sz[1]);
            int bad = 0;
            for (i32 j = 0; j < h; j++)
                for (i32 i = 0; i < w; i++) {
                    const i64 x = md(x0 + 2 * i, P), y = md(y0 + 2 * j, sz[1]);
                    u32 a = px(hb.b, x, y), b = px(hb.b, x + 1, y), c = px(hb.b, x, y + 1), d = px(hb.b, x + 1, y + 1);
                    u32 want;
                    if (kind == 0) {
                        want = (a + b + c + d) / 4;
                    } else {
                        if (kind == 2) {
                            a = (a * 257) >> 1, b = (b * 257) >> 1, c = (c * 257) >> 1, d = (d * 257) >> 1;
                        }
                        // Rounding up happens twice, so the order counts. With 2, 0 over 1, 1,
                        // pairing upper with lower first gives 2 and 1, then 2; pairing left with
                        // right first would give 1 and 1, then 1.
                        auto up = [](u32 m, u32 n) { return std::min<u32>((m + n + 1) >> 1, 0x7FFF); };
                        want = up(up(a, c), up(b, d));
                    }
                    const u32 got = kind == 0 ? ((u8*)out.data())[j * w * 2 + i] : out[(size_t)j * w + i];
                    if (got != want && bad++ < 4) ADD_FAILURE() << i << "," << j << ": " << got << " want " << want;
                }
        }
}

// The bilinear pattern kernels against the fixed-point steps with pixels
// read by modulo: enlargement, odd steps, negative steps, and a step longer
// than the period.
TEST(Pattern, BilinearWrapsEveryLane)
{
    struct Case {
        i32 w, h;
        Vec2 u, v, start;
    } cases[] = {
        {8, 8, {0.5, 0}, {0, 0.5}, {0, 0}},
        {8, 6, {0.37, 0}, {0, 0.41}, {-3.3, -7.9}},
        {13, 5, {0.75, 0.1}, {0.2, 0.6}, {11.5, 4.9}},
        {9, 4, {-0.6, 0}, {0, -0.7}, {2, 1}},
        {5, 3, {7.3, 0}, {0, 3.6}, {1, 1}},
        {3, 2, {0.25, 0}, {0, 0.25}, {0.5, 0.5}}, // stored three times: P = 9
    };
    for (const Case& c : cases)
        for (int to15 = 0; to15 < 2; to15++) {
            SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " u " << c.u.x << " to15 " << to15);
            BufHolder hb(tile(c.w, c.h, 1, 9));
            ResampleParams p = setup(hb.b, c.u, c.v, 255, 255);
            const i32 w = 23, h = 7;
            std::vector<u16> out((size_t)w * h);
            if (to15)
                pattern_bilinear_grey8_to15(out.data(), w, w, h, &p, c.start);
            else
                pattern_bilinear_grey8(out.data(), w * 2, w, h, &p, c.start);
            const double Px = p.clamp.x, Py = p.clamp.y;
            const i64 PP = (i64)Px << 16;
            // The sample point is the centre of the output pixel's footprint, less half a pixel
            // because whole coordinates stand for pixel centres. For the first case that is 0 +
            // 0.25 - 0.5 = -0.25, which wraps to 7.75 on a period of 8 and blends columns 7 and 0.
            double sx = wrapd(c.start.x + (c.u.x + c.v.x) / 2 - 0.5, Px);
            double sy = wrapd(c.start.y + (c.u.y + c.v.y) / 2 - 0.5, Py);
            int bad = 0;
            for (i32 j = 0; j < h; j++) {
                // y is fixed for the whole row: the u.y of 0.1 in the third case moves only the
                // starting point, by half its value.
                const i64 yq = (i64)(sy * 65536), y = yq >> 16;
                const i32 fy = (i32)(yq & 0xFFFF) >> 1;
                const i64 x0 = (i64)(sx * 65536);
                for (i32 i = 0; i < w; i++) {
                    // Lane i % 4 after i / 4 steps of 4 u.x; the tail in single steps.
                    const i32 full = w / 4 * 4;
                    // The offsets, the four-pixel step and the single step are separate
                    // fixed-point numbers, so i times one step need not land on the same bits.
                    // With w = 23, pixels 20 to 22 take the tail form.
                    const i64 xq = i < full ? md(x0 + p.lane_offsets[i % 4] + (i64)(i / 4) * p.lane_step4[0], PP)
                                            : md(x0 + (i64)(full / 4) * p.lane_step4[0] +
                                                     (i64)(i - full) * p.lane_step[0], PP);
                    const i64 x = xq >> 16;
                    const i32 fx = (i32)(xq & 0xFFFF) >> 1;
                    auto s = [&](i64 xx, i64 yy) { return (i32)((px(hb.b, md(xx, (i64)Px), md(yy, (i64)Py)) * 257) >> 1); };
                    // Linear step in 16-bit arithmetic: the high half of difference times
                    // fraction, doubled. From 0 to 100 with f = 16384 the high half is 25, giving
                    // 50.
                    auto lane = [](i32 a, i32 b, i32 f) { return (i32)(i16)(a + (i16)(((i32)(i16)(b - a) * f >> 16) * 2)); };
                    i32 v = lane(lane(s(x, y), s(x, y + 1), fy), lane(s(x + 1, y), s(x + 1, y + 1), fy), fx);
                    // The shift rounds downwards, so a blend can fall just below zero: from 257 to
                    // 0 with f = 32767 the change is -129 * 2 and the result -1.
                    v = v < 0 ? 0 : v;
                    const u32 want = to15 ? (u32)v : (u32)v >> 7;
                    const u32 got = to15 ? out[(size_t)j * w + i] : ((u8*)out.data())[j * w * 2 + i];
                    if (got != want && bad++ < 4) ADD_FAILURE() << i << "," << j << ": " << got << " want " << want;
                }
                sx = wrapd(sx + c.v.x, Px);
                sy = wrapd(sy + c.v.y, Py);
            }
        }
}

TEST(Pattern, BilinearHalfStepRepeatsEverySixteenPixels)
{
    BufHolder hb(tile(8, 4, 1, 11));
    ResampleParams p = setup(hb.b, {0.5, 0}, {0, 0.5}, 255, 255);
    u8 out[48];
    pattern_bilinear_grey8(out, 48, 48, 1, &p, {-2.25, 1});
    // Half a pixel per step crosses the 8-pixel tile in 16 output pixels, and 0.5 is exact in
    // fixed point, so the repetition must be exact too.
    for (i32 i = 0; i < 32; i++) EXPECT_EQ(out[i], out[i + 16]) << i;
}

// Area reductions: a 2 x 2 footprint is the exact mean of wrapped pixels,
// also where the box crosses the period's edge; arbitrary steps follow the
// weighted cell walk with pixels read by modulo.
TEST(Pattern, AreaAverages)
{
    BufHolder hb(tile(9, 7, 1, 13));
    ResampleParams p = setup(hb.b, {2, 0}, {0, 2}, 255, 255);
    const i32 w = 14, h = 6;
    u8 out[w * h];
    u16 out16[w * h];
    pattern_area_grey8(out, w, w, h, &p, {8, -1}); // first box: columns 8 and 0, rows 6 and 0
    pattern_area_grey8_to16(out16, w, w, h, &p, {8, -1});
    for (i32 j = 0; j < h; j++)
        for (i32 i = 0; i < w; i++) {
            const i64 x = 8 + 2 * i, y = -1 + 2 * j;
            const u32 sum = px(hb.b, x, y) + px(hb.b, x + 1, y) + px(hb.b, x, y + 1) + px(hb.b, x + 1, y + 1);
            u32 want = sum / 4;
            // Rounds the quarter to nearest with ties to even: a sum of 10 (2.5) stays 2, a sum of
            // 14 (3.5) becomes 4.
            if (sum % 4 == 3 || (sum % 4 == 2 && (want & 1))) want++;
            EXPECT_EQ(out[j * w + i], want) << i << "," << j;
            EXPECT_EQ(out16[j * w + i], want) << i << "," << j;
        }

    struct Case {
        Vec2 u, v, start;
        double c;
    } cases[] = {
        {{2.7, 0}, {0, 3.1}, {-4.2, 5.5}, 255},
        {{1.3, 0.4}, {-0.4, 1.3}, {3, 3}, 32767},
        {{-1.7, 0}, {0, 1.9}, {0, 0}, 32767},
        {{12.5, 0}, {0, 8.25}, {1.5, 2.5}, 255}, // steps longer than the period
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "u " << c.u.x << "," << c.u.y << " c " << c.c);
        ResampleParams q = setup(hb.b, c.u, c.v, 255, c.c);
        pattern_area_grey8_to16(out16, w, w, h, &q, c.start);
        const double Px = q.clamp.x, Py = q.clamp.y;
        // Brings a box position back into [0, P) by at most one subtraction, leaving the full wrap
        // for what is still outside: 0 - 1.7 on a period of 9 becomes 7.3. Oversize setups use the
        // full wrap at once.
        auto step = [&](double v, double P) {
            if (q.oversize) return wrapd(v, P);
            if (v >= P) v -= P;
            return v >= 0 && v < P ? v : wrapd(v, P);
        };
        double rx = wrapd(c.start.x + (c.u.x + c.v.x) / 2 - q.footprint_w / 2, Px);
        double ry = wrapd(c.start.y + (c.u.y + c.v.y) / 2 - q.footprint_h / 2, Py);
        int bad = 0;
        for (i32 j = 0; j < h; j++) {
            double bx = rx, by = ry;
            for (i32 i = 0; i < w; i++) {
                float acc = 0;
                const double t = by, bo = by + q.footprint_h, l = bx, r = bx + q.footprint_w;
                for (double Y = std::floor(t); Y < bo; Y++)
                    for (double X = std::floor(l); X < r; X++) {
                        // The weight is the area the cell shares with the box. Across, a box from
                        // 1.5 to 4.2 covers columns 1 to 4 by 0.5, 1, 1 and 0.2.
                        const double wt = (std::min(Y + 1, bo) - std::max(Y, t)) * (std::min(X + 1, r) - std::max(X, l));
                        // Float additions round, so adding the cells in another order could change
                        // the last bits and upset the exact comparison below.
                        acc = acc + (float)px(hb.b, md((i64)X, (i64)Px), (i64)Y) * (float)wt;
                    }
                const u32 want = (u32)std::nearbyint(std::min(acc * q.area_scale[0], q.out_limit[0]));
                if (out16[j * w + i] != want && bad++ < 4)
                    ADD_FAILURE() << i << "," << j << ": " << out16[j * w + i] << " want " << want;
                // Unlike the bilinear model, both coordinates move along the row, so the tilted
                // case with u.y = 0.4 drifts down as it goes right.
                bx = step(bx + c.u.x, Px);
                by = step(by + c.u.y, Py);
            }
            rx = step(rx + c.v.x, Px);
            ry = step(ry + c.v.y, Py);
        }
    }
}
