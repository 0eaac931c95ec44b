// Basic tile kernels of the three formats, called through the format records
// and compared bit for bit with plain scalar references written from the
// formulas, on random valid premultiplied tiles; plus the fixed examples.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "pixel/pixel_format.h"
#include "pixel/tests/support/pixtest.h"

namespace {

// Checks the tile kernels behind three PixelFormat records against scalar models. A ref_ function
// unpacks pixels held in a u64 into 16-bit channels, computes with 0x4000 standing for 1.0, and
// packs the result again. In most tests the kernel writes into one buffer while the model edits a
// second buffer that started with the same bytes. Comparing all 1024 pixels then catches both
// wrong values and writes outside the requested rectangle. Hand-computed cases follow several of
// the random ones, so a mistake shared by model and kernel can still show.
const PixelFormat* const k_formats[3] = {&pf_color16x4, &pf_dual16x2, &pf_mono16};

// A pixel as channels; the last channel is the alpha (one-channel: the value).
struct Ch {
    // Channels at index n and above stay zero after unpack, and pack ignores them, so one struct
    // serves the one-, two- and four-channel formats.
    u16 c[4];
    int n;
    // Returns a reference, so the models can also write alpha through it. With n equal to 1 it is
    // c[0], the same storage as the value.
    u16& alpha() { return c[n - 1]; }
};
// Channel i comes from bits 16*i to 16*i+15, so channel 0 is the lowest word. Bits above channel
// n-1 are dropped, which lets callers pass a u64 whose upper part is not pixel data.
Ch unpack(u64 p, int n)
{
    Ch r{{}, n};
    for (int i = 0; i < n; i++) r.c[i] = (u16)(p >> (16 * i));
    return r;
}
u64 pack(const Ch& r)
{
    u64 p = 0;
    for (int i = 0; i < r.n; i++) p |= (u64)r.c[i] << (16 * i);
    return p;
}

// Fixed-point product, a*b >> 14, truncated. Doubling both factors first lets the result be the
// upper half of a 32-bit product, and the masks keep that product within u32. Multiplying by
// 0x4000 returns the other factor exactly; 0x2000 times 0x2000 is 0x4000*0x4000 >> 16, or 0x1000.
u16 mul(u32 a, u32 b) { return (u16)(((a << 1 & 0xFFFF) * (b << 1 & 0xFFFF)) >> 16); }

// Premultiplied "over": above + below * (1 - alpha of above). The alpha channel goes through the
// same formula as the colours. For half over half a channel is 0x2000 + mul(0x2000, 0x2000) =
// 0x3000. Copying a into d mainly sets the channel count.
u64 ref_over(u64 below, u64 above, int n)
{
    Ch b = unpack(below, n), a = unpack(above, n), d = a;
    for (int i = 0; i < n; i++) d.c[i] = (u16)(a.c[i] + mul(b.c[i], (u16)(0x4000 - a.alpha())));
    return pack(d);
}

// Like ref_over, but the upper pixel is also scaled by the lower pixel's alpha, so coverage stays
// that of the lower pixel apart from truncation. The two products are truncated separately before
// the sum; merging them into one rounding would change low bits.
u64 ref_atop(u64 below, u64 above, int n)
{
    Ch b = unpack(below, n), a = unpack(above, n), d = a;
    for (int i = 0; i < n; i++)
        d.c[i] = (u16)(mul(b.c[i], (u16)(0x4000 - a.alpha())) + mul(a.c[i], b.alpha()));
    return pack(d);
}

// Moves from a towards b by t, where 0 gives a and 0x4000 gives b exactly. The difference is
// signed, and the shift rounds towards minus infinity, so falling values round away from a: with a
// 1, b 0 and t 0x2000, -8192 >> 14 is -1 and the result is 0.
u64 ref_lerp(u64 pa, u64 pb, u32 t, int n)
{
    Ch a = unpack(pa, n), b = unpack(pb, n), d = a;
    for (int i = 0; i < n; i++) {
        i32 diff = (i16)(u16)(b.c[i] - a.c[i]);
        d.c[i] = (u16)(a.c[i] + ((diff * (i32)t) >> 14));
    }
    return pack(d);
}

// Averages the vertical pairs p,r and q,s first, then the two results. The pairing is part of the
// contract because each step rounds up: for p 1, q 3, r 0, s 0 this gives avg(1, 2) = 2, while
// pairing the rows first would give avg(2, 0) = 1.
u64 ref_down(u64 p, u64 q, u64 r, u64 s, int n)
{
    Ch P = unpack(p, n), Q = unpack(q, n), R = unpack(r, n), S = unpack(s, n), d = P;
    auto avg = [](u32 a, u32 b) { return (a + b + 1) >> 1; };
    for (int i = 0; i < n; i++) d.c[i] = (u16)avg(avg(P.c[i], R.c[i]), avg(Q.c[i], S.c[i]));
    return pack(d);
}

// Thresholds all colours of a pixel against one t. Alpha must exceed 0x4000 - t or the whole pixel
// becomes zero; a surviving pixel is made opaque. Comparing with alpha * t rather than t undoes
// the premultiplication without a division. Both tests are strict: at t 0 an alpha of 0x4000 does
// not pass, and at t 0x4000 a colour no larger than its alpha stays off.
u64 ref_binarize(u64 px, u32 t, int n)
{
    Ch p = unpack(px, n), d{{}, n};
    i16 a = (i16)p.alpha();
    if (!(a > (i16)(0x4000 - t))) return 0;
    for (int i = 0; i < n - 1; i++) d.c[i] = (i16)p.c[i] > (i16)mul(p.alpha(), t) ? 0x4000 : 0;
    d.alpha() = 0x4000;
    return pack(d);
}

// Thresholds against a per-pixel m and sets all colour channels alike, from one on/off decision.
// Pixels whose alpha does not exceed m become zero; the others become opaque black or white.
u64 ref_binarize_screen(u64 px, u32 m, int n)
{
    Ch p = unpack(px, n), d{{}, n};
    i32 a = (i16)p.alpha();
    if (!(a > (i16)m)) return 0;
    bool on;
    if (n == 4) {
        auto mul15 = [](u32 v, u32 w) { return (i32)((2 * v * w) >> 16); };
        // The weights add up to 32768, but each product is truncated on its own, so y can fall a
        // little below the true luma. Opaque white gives 1867 + 9617 + 4899 = 16383, not 16384.
        i32 y = mul15(p.c[0], 3735) + mul15(p.c[1], 19235) + mul15(p.c[2], 9798);
        // This is (1 - m) * alpha with the low two bits cleared, because the shift by 16 comes
        // before the multiplication by 4. Changing that order would alter the threshold.
        i32 t1 = (i16)(u16)((((i32)(i16)(u16)(0x4000 - m) * a) >> 16) * 4);
        // The cap at alpha - 4 absorbs the truncation in y. For opaque white and m 0, t1 is 0x4000
        // and y is 0x3FFF, which would be off; the cap lowers the limit to 0x3FFC and the pixel
        // turns on.
        i32 t2 = (i16)(u16)(a - 4);
        on = y > (t1 < t2 ? t1 : t2);
    } else {
        // Without the clamps this asks whether value + m >= alpha. The sum saturates to signed 16
        // bits after each addition, and equality counts as on, unlike the strict comparison in the
        // four-channel branch: value 0x2000, alpha 0x4000 and m 0x2000 reach exactly 0x4000.
        i32 s = (i16)p.c[0] + (i32)(i16)(u16)(0x4000 - a);
        s = s > 0x7FFF ? 0x7FFF : s < -0x8000 ? -0x8000 : s;
        s += (i16)m;
        s = s > 0x7FFF ? 0x7FFF : s < -0x8000 ? -0x8000 : s;
        on = s >= 0x4000;
    }
    for (int i = 0; i < n - 1; i++) d.c[i] = on ? 0x4000 : 0;
    d.alpha() = 0x4000;
    return pack(d);
}

// Here the weighted sum is shifted once at the end, so a pixel with equal colours keeps its value
// exactly; this is not the sum of truncated products used in ref_binarize_screen. Taking the
// minimum with alpha keeps the result a valid premultiplied pixel.
u64 ref_gray(u64 px)
{
    Ch p = unpack(px, 4);
    u32 y = (3735u * p.c[0] + 19235u * p.c[1] + 9798u * p.c[2]) >> 15;
    i16 g = (i16)y < (i16)p.c[3] ? (i16)y : (i16)p.c[3];
    Ch d{{(u16)g, (u16)g, (u16)g, p.c[3]}, 4};
    return pack(d);
}

// Working set for one format. The buffers hold 1024 pixels of 8 bytes, the largest format here;
// narrower formats use only the front part.
struct Tiles {
    u32 id, bpp;
    PixBuf a, b, c, got, want;
    explicit Tiles(u32 fid)
        : id(fid), bpp(pixtest_bpp(fid)), a(8192), b(8192), c(8192), got(8192), want(8192) {}
    // The destination gets random content too, and want starts as its exact copy. Pixels that the
    // model leaves alone must therefore also be left alone by the kernel. Call it before a kernel
    // run whose rectangle covers less than the tile.
    void randomise(PixRng& rng)
    {
        pixtest_random_pixels(a.p, 1024, rng, id);
        pixtest_random_pixels(b.p, 1024, rng, id);
        pixtest_random_pixels(got.p, 1024, rng, id);
        memcpy(want.p, got.p, 8192);
    }
    u64 at(const PixBuf& t, i32 i) const { return pixtest_load(t.p, i, bpp); }
    // Describes the two inputs of pixel i for a failure message, a before b.
    std::string pair(i32 i) const { return pixtest_pixel_str(at(a, i), bpp) + " " + pixtest_pixel_str(at(b, i), bpp); }
};

} // namespace

TEST(TileKernels, CompositesMatchReference)
{
    for (const PixelFormat* pf : k_formats) {
        Tiles t(pf->format_id);
        int n = pf->channels;
        PixRng rng(100 + pf->format_id);
        for (int iter = 0; iter < 40; iter++) {
            t.randomise(rng);
            // a is below, b above.
            pf->composite_over(t.got.p, t.a.p, t.b.p, 0);
            for (i32 i = 0; i < 1024; i++) pixtest_store(t.want.p, i, t.bpp, ref_over(t.at(t.a, i), t.at(t.b, i), n));
            ASSERT_TRUE(pixtest_compare(t.got.p, t.want.p, 1024, t.bpp, [&](i32 i) { return t.pair(i); }))
                << "composite_over format " << pf->format_id;
            pf->composite_atop(t.got.p, t.a.p, t.b.p, 0);
            for (i32 i = 0; i < 1024; i++) {
                // The one-channel format is expected to give the same result for atop as for over,
                // so its model switches to ref_over.
                u64 w = n == 1 ? ref_over(t.at(t.a, i), t.at(t.b, i), n) : ref_atop(t.at(t.a, i), t.at(t.b, i), n);
                pixtest_store(t.want.p, i, t.bpp, w);
            }
            ASSERT_TRUE(pixtest_compare(t.got.p, t.want.p, 1024, t.bpp, [&](i32 i) { return t.pair(i); }))
                << "composite_atop format " << pf->format_id;
        }
        // The solid form combines one pixel of each and writes one pixel only.
        for (int iter = 0; iter < 200; iter++) {
            u64 below = pixtest_random_pixel(rng, pf->format_id), above = pixtest_random_pixel(rng, pf->format_id);
            // The second word is a guard: it must still hold its pattern after the call, which
            // shows that the kernel did not go on to a second pixel there.
            u64 out[2] = {0, 0x5A5A5A5A5A5A5A5Aull};
            pf->composite_over(out, &below, &above, 1);
            // The mask keeps the low bpp bytes: at 2 bytes per pixel the shift is 48 and leaves
            // 0xFFFF, at 8 bytes it is 0 and leaves everything.
            ASSERT_EQ(out[0] & (~0ull >> (64 - 8 * t.bpp)), ref_over(below, above, n));
            ASSERT_EQ(out[1], 0x5A5A5A5A5A5A5A5Aull);
        }
    }
}

TEST(TileKernels, CompositeExamples)
{
    const u64 half = 0x2000200020002000ull, three = 0x3000300030003000ull;
    const u64 opaque = 0x4000123400560789ull, clear = 0, red = 0x4000400000000000ull;
    // In the second row atop halves the opaque pixel because the one below has alpha 0x2000:
    // 0x1234 becomes 0x091A and 0x0789 becomes 0x03C4, truncated. The fourth row shows that atop
    // adds nothing where the lower pixel is clear, while over shows the upper pixel in full.
    struct Case { u64 below, above, over, atop; } const cases[] = {
        {half, half, three, half},
        {half, opaque, opaque, 0x2000091A002B03C4ull},
        {half, clear, half, half},
        {clear, opaque, opaque, 0},
        {red, opaque, opaque, opaque},
    };
    for (const Case& c : cases) {
        u64 got;
        pf_color16x4.composite_over(&got, &c.below, &c.above, 1);
        EXPECT_EQ(got, c.over) << std::hex << c.below << " " << c.above;
        pf_color16x4.composite_atop(&got, &c.below, &c.above, 1);
        EXPECT_EQ(got, c.atop) << std::hex << c.below << " " << c.above;
    }
    u32 g2 = 0x20002000, got2;
    pf_dual16x2.composite_over(&got2, &g2, &g2, 1);
    EXPECT_EQ(got2, 0x30003000u);
    u16 m = 0x2000, got1;
    pf_mono16.composite_over(&got1, &m, &m, 1);
    EXPECT_EQ(got1, 0x3000);
}

TEST(TileKernels, LerpRectMatchesReference)
{
    for (const PixelFormat* pf : k_formats) {
        Tiles t(pf->format_id);
        PixBuf mask(2048);
        int n = pf->channels, ppv = pf->pixels_per_vector;
        PixRng rng(200 + pf->format_id);
        for (int iter = 0; iter < 120; iter++) {
            t.randomise(rng);
            pixtest_random_pixels(mask.p, 1024, rng, 2);
            // Start and width are whole multiples of the vector size, and the rectangle stays
            // inside the 32-pixel row. With 8 pixels per vector and x 24, one vector is left, so w
            // is 8.
            i32 x = rng.below(32 / ppv) * ppv, w = (1 + rng.below((32 - x) / ppv)) * ppv;
            i32 y = rng.below(32), rows = 1 + rng.below(32 - y);
            u32 kind = rng.below(2), op = rng.value(), cm = rng.value();
            // For kind 0 the mask argument is not an address but carries one mask value in its low
            // 16 bits. The filled upper bits make a kernel that reads more than those 16 bits give
            // a wrong result. For kind 1 it points to a tile of u16 mask values.
            const void* m = kind ? mask.p : reinterpret_cast<const void*>((uintptr_t)(cm | 0xABCD0000u));
            // The pixel offset y * 32 + x applies to the destination, both sources and the mask
            // plane alike; the pointers passed are the tile starts.
            pf->lerp_rect(t.got.p, t.a.p, w, rows, y * 32 + x, t.b.p, kind, m, op);
            for (i32 yy = y; yy < y + rows; yy++)
                for (i32 xx = x; xx < x + w; xx++) {
                    i32 i = yy * 32 + xx;
                    u32 mv = kind ? mask.as<u16>()[i] : cm;
                    // Mask and opacity are multiplied into one truncated weight before the blend.
                    // Blending twice, or multiplying in another order, would round differently.
                    pixtest_store(t.want.p, i, t.bpp, ref_lerp(t.at(t.a, i), t.at(t.b, i), mul(mv, op), n));
                }
            ASSERT_TRUE(pixtest_compare(t.got.p, t.want.p, 1024, t.bpp, [&](i32 i) { return t.pair(i); }))
                << "format " << pf->format_id << " rect " << x << "," << y << " " << w << "x" << rows << " kind "
                << kind << " opacity " << op;
        }
    }
}

TEST(TileKernels, LerpExamples)
{
    // The cases cover both ends of the opacity range, a rising and a falling blend at half weight,
    // and the downward rounding of a negative step in the last row.
    struct Case { u16 a, b, mask, opacity, want; } const cases[] = {
        {0x1234, 0x3000, 0x4000, 0, 0x1234},  {0x1234, 0x3000, 0x4000, 0x4000, 0x3000},
        {0, 0x4000, 0x2000, 0x4000, 0x2000},  {0x4000, 0, 0x4000, 0x2000, 0x2000},
        {1, 0, 0x2000, 0x4000, 0},
    };
    for (const Case& c : cases) {
        PixBuf a(2048), b(2048), d(2048);
        for (i32 i = 0; i < 1024; i++) a.as<u16>()[i] = c.a, b.as<u16>()[i] = c.b, d.as<u16>()[i] = 0x7777;
        // Offset 2 * 32 + 8 with size 8 by 3 covers columns 8 to 15 of rows 2 to 4. The other
        // pixels must keep the 0x7777 filler.
        pf_mono16.lerp_rect(d.p, a.p, 8, 3, 2 * 32 + 8, b.p, 0, reinterpret_cast<const void*>((uintptr_t)c.mask),
                            c.opacity);
        for (i32 i = 0; i < 1024; i++) {
            bool inside = i / 32 >= 2 && i / 32 < 5 && i % 32 >= 8 && i % 32 < 16;
            ASSERT_EQ(d.as<u16>()[i], inside ? c.want : 0x7777) << i << " a " << c.a << " b " << c.b;
        }
    }
}

TEST(TileKernels, DownsampleMatchesReference)
{
    for (const PixelFormat* pf : k_formats) {
        Tiles t(pf->format_id);
        int n = pf->channels;
        PixRng rng(300 + pf->format_id);
        for (int iter = 0; iter < 60; iter++) {
            t.randomise(rng);
            // Strided buffers, any width (odd remainders included).
            i32 w = 1 + rng.below(16), h = 1 + rng.below(16), ss = 2 * w + rng.below(3), ds = w + rng.below(5);
            // The expected buffer begins as a copy of the destination, so the gap between rows,
            // present when ds is larger than w, is checked to be untouched.
            std::vector<u64> want(8192 / 8);
            memcpy(want.data(), t.got.p, 8192);
            pf->downsample_2x2(t.got.p, ds, w, h, t.a.p, ss);
            for (i32 y = 0; y < h; y++)
                for (i32 x = 0; x < w; x++) {
                    // Reads the source with its own stride ss, which is independent of the
                    // destination stride ds.
                    auto s = [&](i32 xx, i32 yy) { return t.at(t.a, yy * ss + xx); };
                    pixtest_store(want.data(), y * ds + x, t.bpp,
                                  ref_down(s(2 * x, 2 * y), s(2 * x + 1, 2 * y), s(2 * x, 2 * y + 1),
                                           s(2 * x + 1, 2 * y + 1), n));
                }
            ASSERT_TRUE(pixtest_compare(t.got.p, want.data(), 1024, t.bpp))
                << "format " << pf->format_id << " " << w << "x" << h << " strides " << ds << "," << ss;
        }
        // The rectangle forms read a 2w x 2h region of a tile.
        t.randomise(rng);
        // Destination position (16, 8) and size 16 by 8, source position (0, 4): the size counts
        // destination pixels, so 32 by 16 source pixels are read. The strided kernel called with
        // hand-computed offsets must give the same tile.
        pf->downsample_rect(t.got.p, 16, 8, 16, 8, t.a.p, 0, 4);
        pf->downsample_2x2(static_cast<u8*>(t.want.p) + (8 * 32 + 16) * t.bpp, 32, 16, 8,
                           static_cast<u8*>(t.a.p) + 4 * 32 * t.bpp, 32);
        ASSERT_TRUE(pixtest_compare(t.got.p, t.want.p, 1024, t.bpp));
        u64 slot = (uintptr_t)t.a.p;
        // With the flag at 1 the slot holds the address of a tile. Below, with the flag at 0, it
        // holds the pixel itself and the call must match the solid form.
        pf->downsample_rect_from_slot(t.got.p, 2, 2, 6, 6, 1, &slot, 20, 20);
        pf->downsample_rect(t.want.p, 2, 2, 6, 6, t.a.p, 20, 20);
        ASSERT_TRUE(pixtest_compare(t.got.p, t.want.p, 1024, t.bpp));
        slot = pf->constant_pixel;
        pf->downsample_rect_from_slot(t.got.p, 0, 30, 32, 2, 0, &slot, 0, 0);
        pf->downsample_rect_solid(t.want.p, 0, 30, 32, 2, slot);
        ASSERT_TRUE(pixtest_compare(t.got.p, t.want.p, 1024, t.bpp));
        // Checks the actual pixels as well, since the comparison above would also pass if both
        // forms wrote the same wrong value.
        for (i32 i = 30 * 32; i < 1024; i++) ASSERT_EQ(t.at(t.got, i), pf->constant_pixel);
    }
    // avg(avg(p, r), avg(q, s)) rounds up at each step.
    struct Case { u16 p, q, r, s, want; } const cases[] = {{0, 1, 0, 0, 1}, {1, 0, 1, 0, 1}, {0, 0, 0, 1, 1},
                                                        {0x4000, 0x4000, 0, 0, 0x2000}, {3, 0, 0, 0, 1}};
    // The bias is intended: {0, 0, 0, 1} gives 1 although the mean is 0.25, because avg(0, 1) is 1
    // and avg(0, 1) is 1 again. For {3, 0, 0, 0} the steps are 2, then 1.
    for (const Case& c : cases) {
        u16 src[4] = {c.p, c.q, c.r, c.s}, dst = 0xFFFF;
        pf_mono16.downsample_2x2(&dst, 1, 1, 1, src, 2);
        EXPECT_EQ(dst, c.want) << c.p << " " << c.q << " " << c.r << " " << c.s;
    }
}

TEST(TileKernels, BinarizeMatchesReference)
{
    for (const PixelFormat* pf : {&pf_color16x4, &pf_dual16x2}) {
        Tiles t(pf->format_id);
        PixBuf thr(2048);
        int n = pf->channels, ppv = pf->pixels_per_vector;
        PixRng rng(400 + pf->format_id);
        for (int iter = 0; iter < 100; iter++) {
            t.randomise(rng);
            pixtest_random_pixels(thr.p, 1024, rng, 2);
            i32 x = rng.below(32 / ppv) * ppv, w = (1 + rng.below((32 - x) / ppv)) * ppv;
            i32 y = rng.below(32), rows = 1 + rng.below(32 - y);
            u32 th = rng.value();
            // Odd rounds use the threshold plane, even rounds the single threshold th.
            bool screen = iter & 1;
            // Unlike lerp_rect, these take x and y separately. The same position indexes the
            // destination, the source and the threshold tile. The model has no input for the
            // 0xDEAD argument, so a result that depended on it would fail.
            if (screen) pf->binarize_screen(t.got.p, t.a.p, w, rows, x, y, thr.p);
            else pf->binarize(t.got.p, t.a.p, w, rows, x, y, 0xDEAD, th);
            for (i32 yy = y; yy < y + rows; yy++)
                for (i32 xx = x; xx < x + w; xx++) {
                    i32 i = yy * 32 + xx;
                    u64 px = t.at(t.a, i);
                    pixtest_store(t.want.p, i, t.bpp,
                                  screen ? ref_binarize_screen(px, thr.as<u16>()[i], n) : ref_binarize(px, th, n));
                }
            ASSERT_TRUE(pixtest_compare(t.got.p, t.want.p, 1024, t.bpp, [&](i32 i) {
                return pixtest_pixel_str(t.at(t.a, i), t.bpp) + " threshold " +
                       pixtest_pixel_str(screen ? thr.as<u16>()[i] : th, 2);
            })) << "format " << pf->format_id << (screen ? " screen" : " one threshold");
        }
    }
}

TEST(TileKernels, BinarizeExamples)
{
    PixBuf src(8192), dst(8192), thr(2048);
    u64* s = src.as<u64>();
    u64* d = dst.as<u64>();
    s[0] = 0x4000200100000000ull; // opaque, red 0x2001
    s[1] = 0x4000200000000000ull; // opaque, red 0x2000
    s[2] = 0x2000200000000000ull; // alpha 0x2000
    s[3] = 0x4000000000004000ull; // opaque blue
    // With threshold 0x2000 an opaque colour must exceed 0x2000: 0x2001 turns on, and 0x2000
    // leaves opaque black. Alpha 0x2000 does not exceed 0x4000 - 0x2000, so the third pixel
    // becomes fully zero rather than black.
    pf_color16x4.binarize(dst.p, src.p, 4, 1, 0, 0, 0, 0x2000);
    EXPECT_EQ(d[0], 0x4000400000000000ull);
    EXPECT_EQ(d[1], 0x4000000000000000ull);
    EXPECT_EQ(d[2], 0u);
    EXPECT_EQ(d[3], 0x4000000000004000ull);
    // A transparent pixel fails against every threshold.
    for (u32 m : {0u, 1u, 0x2000u, 0x4000u}) {
        // The destination is filled with a non-zero pattern so that the expected zeros must have
        // been written. Threshold 0 is the edge case: alpha 0 fails it because the comparison is
        // strict.
        for (i32 i = 0; i < 8; i++) thr.as<u16>()[i] = (u16)m, s[i] = 0, d[i] = 0x1111;
        pf_color16x4.binarize_screen(dst.p, src.p, 8, 1, 0, 0, thr.p);
        u32 g[8] = {0, 0, 0, 0, 0, 0, 0, 0}, gd[8];
        for (i32 i = 0; i < 8; i++) gd[i] = 0x11111111;
        pf_dual16x2.binarize_screen(gd, g, 8, 1, 0, 0, thr.p);
        for (i32 i = 0; i < 8; i++) {
            EXPECT_EQ(d[i], 0u) << m;
            EXPECT_EQ(gd[i], 0u) << m;
        }
    }
}

TEST(TileKernels, MapThroughTable)
{
    PixRng rng(500);
    // Position 0x4000 selects entry 0x400 and interpolation also reads the entry after it, so the
    // table needs 1026 entries, two more than 0x4000 / 16.
    std::vector<u64> entries(0x4000 / 16 + 2);
    for (u64& e : entries) e = rng.next();
    for (const PixelFormat* pf : k_formats) {
        u32 id = pf->format_id, bpp = pixtest_bpp(id);
        int n = pf->channels;
        PixBuf src(4096), got(8192), want(8192);
        // A source element is a pair of u16: the table position first, then an extra amount that
        // may take any 16-bit value.
        for (i32 i = 0; i < 1024; i++) src.as<u16>()[2 * i] = (u16)rng.value(), src.as<u16>()[2 * i + 1] = (u16)rng.next();
        TableMapParams params{pixtest_random_pixel(rng, id), entries.data()};
        for (int tinted = 0; tinted < 2; tinted++) {
            (tinted ? pf->map_through_table_tinted : pf->map_through_table)(got.p, src.p, &params);
            for (i32 i = 0; i < 1024; i++) {
                // The upper bits of the position choose the entry k, and the low four are the
                // fraction f in sixteenths between entries k and k + 1.
                u32 p = src.as<u16>()[2 * i], e = src.as<u16>()[2 * i + 1], k = p >> 4, f = p & 15;
                Ch o{{}, n};
                for (int c = 0; c < n; c++) {
                    u32 e0 = entries[k] >> (16 * c) & 0xFFFF, e1 = entries[k + 1] >> (16 * c) & 0xFFFF;
                    // Bit 15 of an entry channel is a flag, not part of the value, so it is masked
                    // off both neighbours before they are mixed.
                    u32 v = ((e0 & 0x7FFF) * (16 - f) + (e1 & 0x7FFF) * f) >> 4;
                    // The flag of the lower entry alone decides whether the extra is applied,
                    // channel by channel. The one-channel format subtracts it where the others add
                    // it.
                    if (e0 & 0x8000) v = id == 2 ? v - e : v + e;
                    // The sum wraps to signed 16 bits before it is clamped to 0..0x4000. So 0x7000
                    // + 0x2000 becomes negative and ends as 0, not 0x4000; a subtraction below
                    // zero also ends as 0.
                    i32 sv = (i16)(u16)v;
                    o.c[c] = (u16)(sv < 0 ? 0 : sv > 0x4000 ? 0x4000 : sv);
                }
                // Tinting discards the mapped colours and uses the mapped alpha as coverage for
                // the tint pixel. For the one-channel format the tinted entry must give the same
                // output as the plain one.
                if (tinted && id != 2) {
                    Ch tint = unpack(params.tint, n);
                    u16 a = o.alpha();
                    for (int c = 0; c < n; c++) o.c[c] = mul(a, tint.c[c]);
                }
                pixtest_store(want.p, i, bpp, pack(o));
            }
            ASSERT_TRUE(pixtest_compare(got.p, want.p, 1024, bpp)) << "format " << id << " tinted " << tinted;
        }
    }
    // Position 0x18 between entries 0x100 and 0x200 gives 0x180; with the
    // extra flag on entry 1 and extra 0x10, 0x190 (one channel: 0x170).
    for (const PixelFormat* pf : k_formats) {
        for (int flag = 0; flag < 2; flag++) {
            u64 e[3] = {0, 0x0100010001000100ull | (flag ? 0x8000800080008000ull : 0), 0x0200020002000200ull};
            PixBuf src(4096), got(8192);
            // Position 0x18 splits into entry 1 and fraction 8, so the mix is (0x100 * 8 + 0x200 *
            // 8) >> 4.
            for (i32 i = 0; i < 1024; i++) src.as<u16>()[2 * i] = 0x18, src.as<u16>()[2 * i + 1] = 0x10;
            TableMapParams params{0, e};
            pf->map_through_table(got.p, src.p, &params);
            u16 want = !flag ? 0x180 : pf->format_id == 2 ? 0x170 : 0x190;
            for (i32 c = 0; c < pf->channels; c++) EXPECT_EQ(got.as<u16>()[c], want) << pf->format_id << " " << flag;
        }
    }
}

TEST(TileKernels, GrayWidenNarrow)
{
    PixRng rng(600);
    // The small and odd counts exercise the pixels left over after whole vectors; 1024 is a full
    // tile.
    for (i32 n : {1, 2, 3, 7, 1024}) {
        PixBuf src(8192), got(8192), want(8192);
        pixtest_random_pixels(src.p, n, rng, 0);
        pf_color16x4.to_gray(got.p, src.p, n);
        for (i32 i = 0; i < n; i++) want.as<u64>()[i] = ref_gray(src.as<u64>()[i]);
        ASSERT_TRUE(pixtest_compare(got.p, want.p, n, 8)) << "to_gray n " << n;
        // In place too (the filter framework converts rows in place).
        pf_color16x4.to_gray(src.p, src.p, n);
        ASSERT_TRUE(pixtest_compare(src.p, want.p, n, 8)) << "to_gray in place n " << n;

        PixBuf g(4096), wide(8192);
        pixtest_random_pixels(g.p, n, rng, 1);
        pf_dual16x2.widen_to_color16x4(wide.p, g.p, n);
        for (i32 i = 0; i < n; i++) {
            u64 v = g.as<u32>()[i] & 0xFFFF, a = g.as<u32>()[i] >> 16;
            want.as<u64>()[i] = v | v << 16 | v << 32 | a << 48;
        }
        ASSERT_TRUE(pixtest_compare(wide.p, want.p, n, 8)) << "widen n " << n;
        // The source must be filled again here, because the in-place call has turned it to grey.
        pixtest_random_pixels(src.p, n, rng, 0);
        pf_dual16x2.narrow_from_color16x4(got.p, src.p, n);
        // Narrowing keeps the upper two channels, red and alpha, and computes no luma. It
        // preserves the value only for pixels that are already grey.
        for (i32 i = 0; i < n; i++) want.as<u32>()[i] = (u32)(src.as<u64>()[i] >> 32);
        ASSERT_TRUE(pixtest_compare(got.p, want.p, n, 4)) << "narrow n " << n;
        pf_color16x4.widen_to_color16x4(got.p, src.p, n);
        ASSERT_TRUE(pixtest_compare(got.p, src.p, n, 8));
    }
    u64 pair[2] = {0x4000100010001000ull, 0x4000300030003000ull}, out[2];
    pf_color16x4.to_gray(out, pair, 2);
    EXPECT_EQ(out[0], pair[0]);
    EXPECT_EQ(out[1], pair[1]);
    // The luma is 0x4000 but alpha is 0x2000, so the minimum in the conversion decides the result.
    u64 bright = 0x2000400040004000ull; // luma above alpha
    pf_color16x4.to_gray(out, &bright, 1);
    EXPECT_EQ(out[0], 0x2000200020002000ull);
}

TEST(TileKernels, RectConversions)
{
    PixRng rng(700);
    PixBuf col(8192), dual(4096), mono(2048), got(8192), want(8192);
    pixtest_random_pixels(col.p, 1024, rng, 0);
    pixtest_random_pixels(dual.p, 1024, rng, 1);
    pixtest_random_pixels(mono.p, 1024, rng, 2);
    // rect_to_dual16: colour gives (blue, alpha), one channel (0, v), grey copies.
    for (const PixelFormat* pf : k_formats) {
        const void* src = pf == &pf_color16x4 ? col.p : pf == &pf_dual16x2 ? dual.p : mono.p;
        memset(got.p, 0x33, 4096);
        memset(want.p, 0x33, 4096);
        pf->rect_to_dual16(got.p, 3, 4, 10, 5, src, 20, 1);
        for (i32 y = 0; y < 5; y++)
            for (i32 x = 0; x < 10; x++) {
                u64 p = pixtest_load(src, (1 + y) * 32 + 20 + x, pf->bytes_per_pixel);
                // Colour is reduced by taking channel 0, while narrow_from_color16x4 takes channel
                // 2; the two agree for grey pixels. A one-channel value moves into the alpha half
                // with a grey value of 0.
                u32 v = pf == &pf_color16x4 ? (u32)(p & 0xFFFF) | (u32)(p >> 48) << 16
                      : pf == &pf_dual16x2 ? (u32)p : (u32)p << 16;
                want.as<u32>()[(4 + y) * 32 + 3 + x] = v;
            }
        ASSERT_TRUE(pixtest_compare(got.p, want.p, 1024, 4)) << pf->format_id;
    }
    // copy_rect_from_dual16 at the same position: (V, V, V, A) in colour.
    memset(got.p, 0x44, 8192);
    memcpy(want.p, got.p, 8192);
    // The size 9 by 7 comes before the position (5, 20), and that position serves both source and
    // destination.
    pf_color16x4.copy_rect_from_dual16(got.p, 0, 9, 7, 5, 20, dual.p);
    for (i32 y = 20; y < 27; y++)
        for (i32 x = 5; x < 14; x++) {
            u64 v = dual.as<u32>()[y * 32 + x] & 0xFFFF, a = dual.as<u32>()[y * 32 + x] >> 16;
            want.as<u64>()[y * 32 + x] = v | v << 16 | v << 32 | a << 48;
        }
    ASSERT_TRUE(pixtest_compare(got.p, want.p, 1024, 8));
    memset(got.p, 0x44, 4096);
    memcpy(want.p, got.p, 4096);
    pf_dual16x2.copy_rect_from_dual16(got.p, 0, 9, 7, 5, 20, dual.p);
    for (i32 y = 20; y < 27; y++)
        for (i32 x = 5; x < 14; x++) want.as<u32>()[y * 32 + x] = dual.as<u32>()[y * 32 + x];
    ASSERT_TRUE(pixtest_compare(got.p, want.p, 1024, 4));
}

TEST(TileKernels, PixelsFillsCopiesAndTests)
{
    PixRng rng(800);
    for (const PixelFormat* pf : k_formats) {
        u32 bpp = pf->bytes_per_pixel;
        PixBuf a(8192), b(8192), c(8192);
        pixtest_random_pixels(a.p, 1024, rng, pf->format_id);
        // Single pixels; get_alpha is the last channel.
        u64 px = pixtest_random_pixel(rng, pf->format_id) | 1;
        pf->set_pixel(a.p, 77, px);
        EXPECT_EQ(pf->get_pixel(a.p, 77), px);
        EXPECT_EQ(pixtest_load(a.p, 77, bpp), px);
        // With one channel the shift is 0, so the pixel value itself is returned as alpha.
        EXPECT_EQ(pf->get_alpha(a.p, 77), px >> (16 * (pf->channels - 1)));
        // Fills and copies.
        pf->fill_tile(b.p, px);
        for (i32 i = 0; i < 1024; i++) ASSERT_EQ(pixtest_load(b.p, i, bpp), px);
        EXPECT_EQ(pf->is_uniform(b.p, 1024), 1);
        pf->copy_tile(c.p, a.p);
        EXPECT_EQ(memcmp(c.p, a.p, pf->bytes_per_tile), 0);
        // Clearing the target first ensures that the match below comes from the streaming copy and
        // not from the earlier copy_tile.
        memset(c.p, 0, 8192);
        pf->stream_copy_tile(c.p, a.p);
        EXPECT_EQ(memcmp(c.p, a.p, pf->bytes_per_tile), 0);
        // Uniformity compares whole pixels: one differing channel of the last
        // pixel, or of a pixel in the scalar tail, breaks it.
        for (i32 n : {1, 2, 3, 9, 1023, 1024}) {
            pf->fill_tile(b.p, px);
            EXPECT_EQ(pf->is_uniform(b.p, n), 1) << n;
            // A run of one pixel has nothing to differ from, so the tests below would not apply.
            if (n == 1) continue;
            for (u32 ch = 0; ch < pf->channels; ch++) {
                pf->set_pixel(b.p, n - 1, px ^ (1ull << (16 * ch + 3)));
                EXPECT_EQ(pf->is_uniform(b.p, n), 0) << n << " channel " << ch;
                pf->set_pixel(b.p, n, px ^ 8); // beyond n: ignored
                pf->set_pixel(b.p, n - 1, px);
                EXPECT_EQ(pf->is_uniform(b.p, n), 1) << n;
            }
        }
        // Content tests: a single non-zero channel anywhere in the line.
        memset(c.p, 0, 8192);
        for (i32 line = 0; line < 32; line++) {
            EXPECT_EQ(pf->row_has_content(c.p, line), 0);
            EXPECT_EQ(pf->column_has_content(c.p, line), 0);
        }
        for (u32 ch = 0; ch < pf->channels; ch++) {
            memset(c.p, 0, 8192);
            i32 x = rng.below(32), y = rng.below(32);
            // One channel holding the value 1 is the smallest possible content. Going through the
            // channels in turn catches a test that looks at only some of them.
            pf->set_pixel(c.p, y * 32 + x, 1ull << (16 * ch));
            for (i32 line = 0; line < 32; line++) {
                EXPECT_EQ(pf->row_has_content(c.p, line), line == y) << line;
                EXPECT_EQ(pf->column_has_content(c.p, line), line == x) << line;
            }
        }
        // Rectangles: fill, copy, copy at the same position, from a slot.
        memcpy(b.p, a.p, 8192);
        memcpy(c.p, a.p, 8192);
        pf->fill_rect(b.p, 5, 6, 7, 8, px);
        for (i32 y = 0; y < 32; y++)
            for (i32 x = 0; x < 32; x++) {
                bool in = x >= 5 && x < 12 && y >= 6 && y < 14;
                ASSERT_EQ(pixtest_load(b.p, y * 32 + x, bpp), in ? px : pixtest_load(a.p, y * 32 + x, bpp));
            }
        // Outside the rectangle b and c both still equal a, so copying that rectangle makes the
        // whole tiles equal.
        pf->copy_rect(c.p, 5, 6, 7, 8, b.p, 5, 6);
        EXPECT_EQ(memcmp(c.p, b.p, pf->bytes_per_tile), 0);
        // Takes the bottom right corner of the source to the top left of the destination, so the
        // two positions differ in alignment and the source reaches the tile edge.
        pf->copy_rect(c.p, 0, 0, 3, 2, a.p, 29, 30);
        for (i32 y = 0; y < 2; y++)
            for (i32 x = 0; x < 3; x++)
                ASSERT_EQ(pixtest_load(c.p, y * 32 + x, bpp), pixtest_load(a.p, (30 + y) * 32 + 29 + x, bpp));
        u64 slot = (uintptr_t)a.p;
        memcpy(c.p, b.p, 8192);
        // Copying a's rectangle over the filled one restores the original tile. The offset 6 * 32
        // + 5 is used for both source and destination.
        pf->rect_from_slot(c.p, 1, 7, 8, 6 * 32 + 5, &slot);
        EXPECT_EQ(memcmp(c.p, a.p, pf->bytes_per_tile), 0);
        slot = px;
        // With the flag at 0 the slot is read as a pixel and fills the rectangle, bringing back
        // the content of b.
        pf->rect_from_slot(c.p, 0, 7, 8, 6 * 32 + 5, &slot);
        EXPECT_EQ(memcmp(c.p, b.p, pf->bytes_per_tile), 0);
        // This entry is optional: a format may leave it null, so callers must test it first.
        if (pf->copy_rect_same) {
            memcpy(c.p, a.p, 8192);
            pf->copy_rect_same(c.p, 0, 7, 8, 5, 6, b.p);
            EXPECT_EQ(memcmp(c.p, b.p, pf->bytes_per_tile), 0);
        }
        // The block primitive slots use the tile's 32-pixel stride like any other.
        memcpy(c.p, a.p, 8192);
        pf->fill_2d(c.p, 32, 5, 6, 7, 8, px);
        EXPECT_EQ(memcmp(c.p, b.p, pf->bytes_per_tile), 0);
    }
}

TEST(TileKernels, QuarterTurns)
{
    PixRng rng(900);
    for (const PixelFormat* pf : k_formats) {
        u32 bpp = pf->bytes_per_pixel;
        PixBuf a(8192), b(8192), c(8192), d(8192);
        pixtest_random_pixels(a.p, 1024, rng, pf->format_id);
        auto px = [&](const PixBuf& t, i32 x, i32 y) { return pixtest_load(t.p, y * 32 + x, bpp); };
        pf->rotate_tile_cw(b.p, a.p);
        pf->rotate_tile_ccw(c.p, a.p);
        pf->mirror_tile(d.p, a.p);
        for (i32 y = 0; y < 32; y++)
            for (i32 x = 0; x < 32; x++) {
                // Clockwise, the destination column comes from a source row counted from the
                // bottom; the next line is the inverse mapping. The mirror reverses columns, and
                // flip_tile further down reverses rows.
                ASSERT_EQ(px(b, x, y), px(a, y, 31 - x));
                ASSERT_EQ(px(c, x, y), px(a, 31 - y, x));
                ASSERT_EQ(px(d, x, y), px(a, 31 - x, y));
            }
        EXPECT_EQ(px(b, 31, 0), px(a, 0, 0)); // top left to top right
        EXPECT_EQ(px(c, 0, 0), px(a, 31, 0)); // top right to top left
        pf->flip_tile(b.p, a.p);
        for (i32 y = 0; y < 32; y++)
            for (i32 x = 0; x < 32; x++) ASSERT_EQ(px(b, x, y), px(a, x, 31 - y));
        // Four clockwise turns, two mirrors, cw then ccw: identity.
        memcpy(b.p, a.p, 8192);
        for (int k = 0; k < 4; k++) {
            pf->rotate_tile_cw(c.p, b.p);
            // The result is copied back so that the next turn again has separate source and
            // destination tiles.
            memcpy(b.p, c.p, 8192);
        }
        EXPECT_EQ(memcmp(b.p, a.p, pf->bytes_per_tile), 0);
        pf->mirror_tile(b.p, a.p);
        pf->mirror_tile(c.p, b.p);
        EXPECT_EQ(memcmp(c.p, a.p, pf->bytes_per_tile), 0);
        pf->rotate_tile_cw(b.p, a.p);
        pf->rotate_tile_ccw(c.p, b.p);
        EXPECT_EQ(memcmp(c.p, a.p, pf->bytes_per_tile), 0);
    }
}

TEST(TileKernels, MonoSubrectPut)
{
    PixRng rng(1000);
    PixBuf a(2048), got(2048), want(2048);
    pixtest_random_pixels(a.p, 1024, rng, 2);
    pixtest_random_pixels(got.p, 1024, rng, 2);
    memcpy(want.p, got.p, 2048);
    // With the flag at 1 the integer argument is the address of the source tile, and the last two
    // arguments are the source position.
    pf_mono16_subrect_put(got.p, 4, 5, 6, 7, 1, (uintptr_t)a.p, 20, 1);
    pf_mono16.copy_rect(want.p, 4, 5, 6, 7, a.p, 20, 1);
    ASSERT_TRUE(pixtest_compare(got.p, want.p, 1024, 2));
    // With the flag at 0 the same argument is the pixel value, so the call must equal a plain
    // fill. The rectangle covers the last two rows in full, ending at the tile's last pixel.
    pf_mono16_subrect_put(got.p, 0, 30, 32, 2, 0, 0x1234, 0, 0);
    pf_mono16.fill_rect(want.p, 0, 30, 32, 2, 0x1234);
    ASSERT_TRUE(pixtest_compare(got.p, want.p, 1024, 2));
}
