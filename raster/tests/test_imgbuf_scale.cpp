#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/tests/rng.h"
#include "raster/imgbuf.h"

namespace {

struct BufHolder {
    ImageBuffer* b;
    explicit BufHolder(ImageBuffer* p) : b(p) {}
    ~BufHolder() { imgbuf_release(&b); }
};

enum Kind { GREY8, MONO16, BGRA8, COLOR16X4 };

i32 kind_bytes(Kind k) { return k == GREY8 ? 1 : k == MONO16 ? 2 : k == BGRA8 ? 4 : 8; }
i32 kind_channels(Kind k) { return k == BGRA8 || k == COLOR16X4 ? 4 : 1; }

// Channel c of source pixel (x, y), x and y in image coordinates (margins allowed).
u32 chan(const ImageBuffer* b, Kind k, i64 x, i64 y, int c)
{
    const u8* row = imgbuf_row(b, (i32)y);
    switch (k) {
    case GREY8: return row[x];
    case MONO16: return ((const u16*)row)[x];
    case BGRA8: return row[4 * x + c];
    default: return ((const u16*)row)[4 * x + c];
    }
}

// Random pixels; colour formats premultiplied (colour at most alpha) unless raw.
ImageBuffer* random_image(Kind k, i32 w, i32 h, u64 seed, bool raw = false)
{
    ImageBuffer* b = imgbuf_create(w, h, kind_bytes(k));
    TestRng rng(seed);
    for (i32 y = 0; y < h; y++) {
        u8* row = imgbuf_row(b, y);
        for (i32 x = 0; x < w; x++) {
            if (k == GREY8) {
                row[x] = (u8)rng.below(256);
            } else if (k == MONO16) {
                ((u16*)row)[x] = (u16)(raw ? rng.below(65536) : rng.below(0x4001));
            } else if (k == BGRA8) {
                for (int c = 0; c < 4; c++) row[4 * x + c] = (u8)rng.below(256);
            } else {
                u16* p = (u16*)row + 4 * x;
                const u32 a = raw ? rng.below(65536) : rng.below(0x4001);
                p[3] = (u16)a;
                for (int c = 0; c < 3; c++) p[c] = (u16)(raw ? rng.below(65536) : rng.below(a + 1));
            }
        }
    }
    imgbuf_fill_margins(b, IMGBUF_MARGIN_REPLICATE);
    return b;
}

// ---- reference of the bilinear kernels, written from the fixed-point steps ----

i32 widen15(u32 b) { return (i32)((b * 257) >> 1); }

// One 16-bit lane step: a + ((b - a) * f >> 16) * 2, with every value kept to 16 bits.
i32 lane(i32 a, i32 b, i32 f)
{
    const i32 d = (i16)(b - a);
    const i32 hi = (d * f) >> 16;
    return (i16)(a + (i16)(hi * 2));
}

// Channel values of a bilinear output pixel.
void bilinear_ref(const ImageBuffer* b, Kind k, const ResampleParams* p, Vec2 start, i32 i, i32 j, i32 out[4])
{
    double px = start.x + p->origin.x + (p->u.x + p->v.x) / 2 - 0.5;
    double py = start.y + p->origin.y + (p->u.y + p->v.y) / 2 - 0.5;
    for (i32 n = 0; n < j; n++) {
        px += p->v.x;
        py += p->v.y;
    }
    for (i32 n = 0; n < i; n++) {
        px += p->u.x;
        py += p->u.y;
    }
    const double cx = std::isnan(px) || px < 0 ? 0 : std::min(px, p->clamp.x);
    const double cy = std::isnan(py) || py < 0 ? 0 : std::min(py, p->clamp.y);
    const i64 qx = (i64)std::trunc(cx * 65536), qy = (i64)std::trunc(cy * 65536);
    // In the frame of the params' rows: subtract the origin to get image coordinates.
    const i64 x = (qx >> 16) - (i64)p->origin.x, y = (qy >> 16) - (i64)p->origin.y;
    const i32 fx = (i32)((qx & 0xFFFF) >> 1), fy = (i32)((qy & 0xFFFF) >> 1);
    const int ch = kind_channels(k);
    for (int c = 0; c < ch; c++) {
        auto s = [&](i64 xx, i64 yy) -> i32 {
            const u32 v = chan(b, k, xx, yy, c);
            return k == GREY8 ? widen15(v) : (i32)(i16)v;
        };
        const i32 l = lane(s(x, y), s(x, y + 1), fy);
        const i32 r = lane(s(x + 1, y), s(x + 1, y + 1), fy);
        i32 v = lane(l, r, fx);
        out[c] = v < 0 ? 0 : v;
    }
    if (k == GREY8) out[0] >>= 7;
    if (k == COLOR16X4)
        for (int c = 0; c < 3; c++) out[c] = std::min(out[c], out[3]);
}

void read_out(const void* dst, Kind k, i64 index, i32 v[4])
{
    switch (k) {
    case GREY8: v[0] = ((const u8*)dst)[index]; break;
    case MONO16: v[0] = ((const u16*)dst)[index]; break;
    case BGRA8:
        for (int c = 0; c < 4; c++) v[c] = ((const u8*)dst)[4 * index + c];
        break;
    default:
        for (int c = 0; c < 4; c++) v[c] = ((const i16*)dst)[4 * index + c];
        break;
    }
}

struct Walk {
    const char* name;
    Vec2 u, v, start;
};

// 50 %, 100 %, 200 % and odd ratios, offsets, rotations, and walks leaving the image.
const Walk walks[] = {
    {"50%", {2, 0}, {0, 2}, {0, 0}},
    {"100%", {1, 0}, {0, 1}, {0, 0}},
    {"100% shifted", {1, 0}, {0, 1}, {0.3, -0.7}},
    {"200%", {0.5, 0}, {0, 0.5}, {0, 0}},
    {"200% offset", {0.5, 0}, {0, 0.5}, {3.25, 1.75}},
    {"37%", {2.7027, 0}, {0, 2.7027}, {0.1, 0.2}},
    {"170%", {1 / 1.7, 0}, {0, 1 / 1.7}, {-1.3, 2.9}},
    {"x 3", {1.0 / 3, 0}, {0, 1.0 / 3}, {5, 5}},
    {"anisotropic", {0.8, 0}, {0, 1.9}, {0.5, 0.5}},
    {"rotated 30", {0.8660254, 0.5}, {-0.5, 0.8660254}, {12, -3}},
    {"rotated shrink", {1.3, -0.9}, {0.9, 1.3}, {4, 20}},
    {"outside", {1.5, 0}, {0, 1.5}, {-30, -25}},
};

} // namespace

TEST(Resample, SetupValues)
{
    BufHolder hb(imgbuf_create(40, 30, 2));
    ResampleParams p;
    imgbuf_resample_setup(hb.b, IMGBUF_SAMPLE_MARGINS, {2, 0}, {0, 2}, 16384, 16384, &p);
    EXPECT_EQ(p.footprint_w, 2);
    EXPECT_EQ(p.footprint_h, 2);
    EXPECT_EQ(p.area_scale[0], 0.25f);
    EXPECT_EQ(p.area_scale[3], 0.25f);
    EXPECT_EQ(p.range_scale[1], 1.0f);
    EXPECT_EQ(p.out_limit[2], 16384.0f);
    EXPECT_EQ(p.origin.x, 8);
    EXPECT_EQ(p.origin.y, 2);
    EXPECT_EQ(p.clamp.x, 48);
    EXPECT_EQ(p.clamp.y, 32);
    EXPECT_EQ(p.rows, hb.b->margin_rows);
    EXPECT_EQ(p.u_fixed[0], 0x20000);
    EXPECT_EQ(p.v_fixed[1], 0x20000);
    EXPECT_EQ(p.box_size[0], 2);
    EXPECT_EQ(p.box_log2_twice, 2);
    EXPECT_EQ(p.oversize, 0);

    // 45 degrees: the box of the edge midpoints, not of the corners.
    const double s = std::sqrt(0.5);
    imgbuf_resample_setup(hb.b, IMGBUF_SAMPLE_MARGINS, {s, s}, {-s, s}, 255, 255, &p);
    EXPECT_NEAR(p.footprint_w, s, 1e-12);
    EXPECT_NEAR(p.footprint_h, s, 1e-12);
    EXPECT_NEAR(p.area_scale[0], 2.0, 1e-6);

    // Wrapping: no origin offset, the period as clamp limit, rows from row 0;
    // 16.16 forms truncate towards zero; lane values for four pixels.
    BufHolder narrow(imgbuf_create(3, 5, 1));
    imgbuf_resample_setup(narrow.b, IMGBUF_SAMPLE_WRAP, {-1.5, 0.25}, {0, 5.5}, 255, 32767, &p);
    EXPECT_EQ(p.origin.x, 0);
    EXPECT_EQ(p.origin.y, 0);
    EXPECT_EQ(p.clamp.x, 9); // 3 pixels stored 3 times
    EXPECT_EQ(p.clamp.y, 5);
    EXPECT_EQ(p.rows, narrow.b->rows);
    EXPECT_EQ(p.u_fixed[0], -0x18000);
    EXPECT_EQ(p.u_fixed[1], 0x4000);
    EXPECT_EQ(p.lane_offsets[3], -0x48000);
    EXPECT_EQ(p.lane_step4[0], -0x60000);
    EXPECT_EQ(p.oversize, 1); // 5.5 > width 3
    EXPECT_EQ(p.box_size[0], 1);
    EXPECT_NEAR(p.range_scale[0], 32767.0 / 255, 1e-4);

    imgbuf_resample_setup(hb.b, IMGBUF_SAMPLE_MARGINS, {5.5, 0}, {0, 1}, 1, 1, &p);
    EXPECT_EQ(p.box_size[2], 4);
    EXPECT_EQ(p.box_log2_twice, 4);
    // A footprint without area averages to 0 instead of dividing by zero.
    imgbuf_resample_setup(hb.b, IMGBUF_SAMPLE_MARGINS, {1, 0}, {0, 0}, 1, 1, &p);
    EXPECT_EQ(p.area_scale[0], 0.0f);
}

// Halving with r = c: every output pixel is the exact mean of its 2 x 2 block,
// rounded to nearest with ties to even, for every area kernel.
TEST(Resample, AreaHalfIsTheExactMean)
{
    struct K {
        Kind kind;
        ResampleKernel fn;
        double range;
        bool to_bgra;
    } kernels[] = {
        {GREY8, imgbuf_scale_area_grey8, 255, false},
        {MONO16, imgbuf_scale_area_mono16, 16384, false},
        {BGRA8, imgbuf_scale_area_bgra8, 255, false},
        {COLOR16X4, imgbuf_scale_area_color16x4, 16384, false},
        {GREY8, imgbuf_scale_area_grey8_to_bgra8, 255, true},
    };
    for (const K& k : kernels) {
        SCOPED_TRACE(::testing::Message() << "kind " << k.kind << (k.to_bgra ? " to bgra8" : ""));
        const i32 w = 37, h = 22; // odd width: the last column's box reads the margin
        BufHolder hb(random_image(k.kind, w, h, 7 + k.kind));
        ResampleParams p;
        imgbuf_resample_setup(hb.b, IMGBUF_SAMPLE_MARGINS, {2, 0}, {0, 2}, k.range, k.range, &p);
        const i32 ow = w / 2, oh = h / 2, ch = kind_channels(k.kind);
        const i32 out_bytes = k.to_bgra ? 4 : kind_bytes(k.kind);
        std::vector<u8> out((size_t)(ow + 3) * oh * out_bytes, 0xEE);
        k.fn(out.data(), ow + 3, ow, oh, &p, {0, 0});
        int bad = 0;
        for (i32 j = 0; j < oh; j++)
            for (i32 i = 0; i < ow; i++)
                for (int c = 0; c < ch; c++) {
                    const u32 sum = chan(hb.b, k.kind, 2 * i, 2 * j, c) + chan(hb.b, k.kind, 2 * i + 1, 2 * j, c) +
                                    chan(hb.b, k.kind, 2 * i, 2 * j + 1, c) +
                                    chan(hb.b, k.kind, 2 * i + 1, 2 * j + 1, c);
                    u32 want = sum / 4;
                    if (sum % 4 == 3 || (sum % 4 == 2 && (want & 1))) want++;
                    i32 got[4];
                    if (k.to_bgra) {
                        const u32 px = ((const u32*)out.data())[(i64)j * (ow + 3) + i];
                        EXPECT_EQ(px, want * 0x01010101u);
                        got[0] = (i32)want;
                    } else {
                        read_out(out.data(), k.kind, (i64)j * (ow + 3) + i, got);
                    }
                    if ((u32)got[c] != want && bad++ < 5)
                        ADD_FAILURE() << "(" << i << ", " << j << ") channel " << c << ": " << got[c] << " want " << want;
                }
        // Pixels past the width in each row are not written.
        EXPECT_EQ(out[(size_t)ow * out_bytes], 0xEE);
    }
}

// The area kernels against a plain reference of the weighted cell walk, at
// odd ratios, rotations and walks that leave the image into the margins.
TEST(Resample, AreaMatchesReferenceWalk)
{
    struct K {
        Kind kind;
        ResampleKernel fn;
        double r, c;
    } kernels[] = {
        {GREY8, imgbuf_scale_area_grey8, 255, 255},
        {MONO16, imgbuf_scale_area_mono16, 32767, 16384},
        {BGRA8, imgbuf_scale_area_bgra8, 255, 255},
        {COLOR16X4, imgbuf_scale_area_color16x4, 16384, 16384},
    };
    for (const K& k : kernels)
        for (const Walk& wk : walks) {
            SCOPED_TRACE(::testing::Message() << "kind " << k.kind << " walk " << wk.name);
            const i32 w = 29, h = 23, ow = 13, oh = 9;
            BufHolder hb(random_image(k.kind, w, h, 99 + k.kind));
            ResampleParams p;
            imgbuf_resample_setup(hb.b, IMGBUF_SAMPLE_MARGINS, wk.u, wk.v, k.r, k.c, &p);
            std::vector<u8> out((size_t)ow * oh * kind_bytes(k.kind));
            k.fn(out.data(), ow, ow, oh, &p, wk.start);
            const int ch = kind_channels(k.kind);
            int bad = 0;
            Vec2 rs = wk.start;
            for (i32 j = 0; j < oh; j++, rs.x += wk.v.x, rs.y += wk.v.y) {
                Vec2 g = rs;
                for (i32 i = 0; i < ow; i++, g.x += wk.u.x, g.y += wk.u.y) {
                    const double left = g.x + p.origin.x - p.footprint_w / 2 + (wk.u.x + wk.v.x) / 2;
                    const double top = g.y + p.origin.y - p.footprint_h / 2 + (wk.u.y + wk.v.y) / 2;
                    const double right = left + p.footprint_w, bottom = top + p.footprint_h;
                    float acc[4] = {0, 0, 0, 0};
                    for (double Y = std::floor(top); Y < bottom; Y++) {
                        const double wy = std::min(Y + 1, bottom) - std::max(Y, top);
                        const i64 row = (i64)std::min(std::max(Y, 0.0), p.clamp.y) - 2;
                        for (double X = std::floor(left); X < right; X++) {
                            const double wx = std::min(X + 1, right) - std::max(X, left);
                            const i64 col = (i64)std::min(std::max(std::max(X, left), 0.0), p.clamp.x) - hb.b->margin;
                            const float wt = (float)(wx * wy);
                            for (int c = 0; c < ch; c++) acc[c] = acc[c] + (float)chan(hb.b, k.kind, col, row, c) * wt;
                        }
                    }
                    i32 got[4];
                    read_out(out.data(), k.kind, (i64)j * ow + i, got);
                    for (int c = 0; c < ch; c++) {
                        const float s = std::min(acc[c] * p.area_scale[c], p.out_limit[c]);
                        i64 want = (i64)std::nearbyint(s);
                        if (k.kind == GREY8) want &= 0xFF;
                        if (k.kind == MONO16) want &= 0xFFFF;
                        if (k.kind == BGRA8) want = std::min<i64>(std::max<i64>(want, 0), 255);
                        if (k.kind == COLOR16X4) want = std::min<i64>(std::max<i64>(want, -32768), 32767);
                        if (got[c] != want && bad++ < 5)
                            ADD_FAILURE() << "(" << i << ", " << j << ") channel " << c << ": " << got[c] << " want "
                                          << want;
                    }
                }
            }
        }
}

TEST(Resample, AreaEdgesAndLimits)
{
    // Far left of the image every box reads the first margin column, which
    // holds the replicated edge: a 1:1 walk gives the row's first pixel.
    BufHolder hb(random_image(GREY8, 16, 6, 3));
    ResampleParams p;
    imgbuf_resample_setup(hb.b, IMGBUF_SAMPLE_MARGINS, {1, 0}, {0, 1}, 255, 255, &p);
    u8 out[5 * 6];
    imgbuf_scale_area_grey8(out, 5, 5, 6, &p, {-100, 0});
    for (i32 j = 0; j < 6; j++)
        for (i32 i = 0; i < 5; i++) EXPECT_EQ(out[j * 5 + i], imgbuf_row(hb.b, j)[0]) << i << "," << j;
    // Far below and right: the last pixel.
    imgbuf_scale_area_grey8(out, 5, 5, 6, &p, {1e6, 1e9});
    for (i32 i = 0; i < 30; i++) EXPECT_EQ(out[i], imgbuf_row(hb.b, 5)[15]);
    // Not a number as a start: clamped to the first pixel, nothing read outside.
    imgbuf_scale_area_grey8(out, 5, 1, 1, &p, {NAN, NAN});
    EXPECT_EQ(out[0], imgbuf_row(hb.b, -2)[-8]);

    // A range scale above 1 whose result passes the output limit is limited to it.
    BufHolder flat(imgbuf_create(4, 4, 1));
    imgbuf_fill_rect(flat.b, 0, 0, 4, 4, 200);
    imgbuf_fill_margins(flat.b, IMGBUF_MARGIN_REPLICATE);
    imgbuf_resample_setup(flat.b, IMGBUF_SAMPLE_MARGINS, {2, 0}, {0, 2}, 100, 255, &p);
    u16 wide[4];
    imgbuf_scale_area_grey8(wide, 2, 2, 2, &p, {0, 0});
    EXPECT_EQ(((u8*)wide)[0], 255);
    u32 bgra[4];
    imgbuf_scale_area_grey8_to_bgra8(bgra, 2, 2, 2, &p, {0, 0});
    EXPECT_EQ(bgra[3], 0xFFFFFFFFu);
}

// The bilinear kernels equal the fixed-point reference for every format at
// 50 %, 100 %, 200 % and odd ratios, inside, across and outside the edges.
TEST(Resample, BilinearMatchesFixedPointReference)
{
    struct K {
        Kind kind;
        ResampleKernel fn;
        bool raw;
    } kernels[] = {
        {GREY8, imgbuf_scale_bilinear_grey8, false},
        {MONO16, imgbuf_scale_bilinear_mono16, false},
        {MONO16, imgbuf_scale_bilinear_mono16, true}, // values past 0x7FFF act as negative
        {COLOR16X4, imgbuf_scale_bilinear_color16x4, false},
        {COLOR16X4, imgbuf_scale_bilinear_color16x4, true},
    };
    for (const K& k : kernels)
        for (int mode : {IMGBUF_SAMPLE_MARGINS, IMGBUF_SAMPLE_WRAP})
            for (const Walk& wk : walks) {
                SCOPED_TRACE(::testing::Message()
                             << "kind " << k.kind << (k.raw ? " raw" : "") << " mode " << mode << " walk " << wk.name);
                const i32 w = 31, h = 27, ow = 21, oh = 17;
                BufHolder hb(random_image(k.kind, w, h, 1234 + k.kind, k.raw));
                if (mode == IMGBUF_SAMPLE_WRAP) imgbuf_fill_margins(hb.b, IMGBUF_MARGIN_WRAP);
                ResampleParams p;
                imgbuf_resample_setup(hb.b, mode, wk.u, wk.v, 1, 1, &p);
                std::vector<u8> out((size_t)ow * oh * kind_bytes(k.kind));
                k.fn(out.data(), ow, ow, oh, &p, wk.start);
                int bad = 0;
                for (i32 j = 0; j < oh; j++)
                    for (i32 i = 0; i < ow; i++) {
                        i32 want[4], got[4];
                        bilinear_ref(hb.b, k.kind, &p, wk.start, i, j, want);
                        read_out(out.data(), k.kind, (i64)j * ow + i, got);
                        for (int c = 0; c < kind_channels(k.kind); c++) {
                            const i32 g = k.kind == COLOR16X4 ? (i32)(u16)got[c] : got[c];
                            if (g != want[c] && bad++ < 5)
                                ADD_FAILURE() << "(" << i << ", " << j << ") channel " << c << ": " << g << " want "
                                              << want[c];
                        }
                    }
            }
}

TEST(Resample, BilinearExamples)
{
    // On a pixel centre grey8 returns the pixel: 200 -> 25700 -> 200.
    BufHolder g(imgbuf_create(4, 4, 1));
    imgbuf_fill_rect(g.b, 0, 0, 4, 4, 10);
    imgbuf_fill_rect(g.b, 2, 1, 1, 1, 200);
    imgbuf_fill_margins(g.b, IMGBUF_MARGIN_REPLICATE);
    ResampleParams p;
    imgbuf_resample_setup(g.b, IMGBUF_SAMPLE_MARGINS, {1, 0}, {0, 1}, 255, 255, &p);
    u8 px = 0;
    imgbuf_scale_bilinear_grey8(&px, 1, 1, 1, &p, {2, 1});
    EXPECT_EQ(px, 200);

    // Half way from transparent to opaque white: colour and alpha equal, about 0x2000.
    BufHolder c(imgbuf_create(2, 1, 8));
    u16 two[8] = {0, 0, 0, 0, 0x4000, 0x4000, 0x4000, 0x4000};
    imgbuf_put_rect(c.b, 0, 0, 2, 1, two, 2);
    imgbuf_fill_margins(c.b, IMGBUF_MARGIN_REPLICATE);
    imgbuf_resample_setup(c.b, IMGBUF_SAMPLE_MARGINS, {1, 0}, {0, 1}, 1, 1, &p);
    u16 out[4];
    imgbuf_scale_bilinear_color16x4(out, 1, 1, 1, &p, {0.5, 0});
    EXPECT_EQ(out[3], 0x2000);
    for (int k = 0; k < 3; k++) EXPECT_EQ(out[k], out[3]);

    // Colour above alpha in the source (not premultiplied) is limited to alpha.
    u16 bad[8] = {0x3000, 0x100, 0x3000, 0x1000, 0x3000, 0x100, 0x3000, 0x1000};
    imgbuf_put_rect(c.b, 0, 0, 2, 1, bad, 2);
    imgbuf_fill_margins(c.b, IMGBUF_MARGIN_REPLICATE);
    imgbuf_scale_bilinear_color16x4(out, 1, 1, 1, &p, {0.25, 0});
    EXPECT_EQ(out[0], 0x1000);
    EXPECT_EQ(out[1], 0x100);
    EXPECT_EQ(out[3], 0x1000);
}

// Sources taller than a signed 16-bit row index are still sampled at the
// right rows (the indices are 32-bit).
TEST(Resample, TallSourcesAreAddressed)
{
    const i32 h = 40000;
    BufHolder hb(imgbuf_create(2, h, 2));
    ASSERT_NE(hb.b, nullptr);
    for (i32 y = 0; y < h; y++) {
        u16 v[2] = {(u16)(y & 0x3FFF), (u16)(y & 0x3FFF)};
        imgbuf_put_rect(hb.b, 0, y, 2, 1, v, 2);
    }
    imgbuf_fill_margins(hb.b, IMGBUF_MARGIN_REPLICATE);
    ResampleParams p;
    imgbuf_resample_setup(hb.b, IMGBUF_SAMPLE_MARGINS, {1, 0}, {0, 1}, 16384, 16384, &p);
    for (i32 y : {32766, 32767, 32768, 39000, h - 1}) {
        u16 a = 0, b = 0;
        imgbuf_scale_bilinear_mono16(&a, 1, 1, 1, &p, {0, (double)y});
        imgbuf_scale_area_mono16(&b, 1, 1, 1, &p, {0, (double)y});
        EXPECT_EQ(a, y & 0x3FFF) << y;
        EXPECT_EQ(b, y & 0x3FFF) << y;
    }
}
