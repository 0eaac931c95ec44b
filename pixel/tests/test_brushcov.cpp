// Brush coverage kernels against plain per-pixel references, and the values
// the brush engine depends on (curve points, tile classes, accumulation).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "pixel/brushcov.h"
#include "pixel/pixel_format.h"
#include "pixel/tests/support/pixtest.h"

namespace {

enum Kind { K_LINEAR, K_SOFT, K_SHAPED, K_DISC, K_TEXTURED };

i32 ref_cvt(float v)
{
    if (!(v > -2147483648.0f) || v >= 2147483648.0f) return -32768;
    i32 i = (i32)v;
    return std::clamp(i, -32768, 32767);
}

float ref_a(const DabRadii& rs, float d) { return std::max(1.0f - std::max(d - rs.r0, 0.0f) * rs.fade, 0.0f); }

// One pixel of a profile, straight from the formulas.
i32 ref_prof(Kind k, const DabParams& dab, const DabRadii& rs, float cx, float cy, i32 x, i32 y, u8 t = 0,
             const DabTexFactors* tf = nullptr, float d_override = -1)
{
    float dx = ((float)x + 0.5f) - cx, dy = ((float)y + 0.5f) - cy;
    float q = dx * dx + dy * dy;
    if (k == K_DISC) return q <= rs.outer * rs.outer ? 0x4000 : 0;
    float d = d_override >= 0 ? d_override : std::sqrt(q);
    float a = ref_a(rs, d);
    if (k == K_LINEAR) return ref_cvt(a * 16384.0f);
    if (k == K_TEXTURED) {
        const float c = a * dab.texture_gain;
        float v = c - ((float)t - 128.0f) * tf->scale;
        v = std::min(v - tf->bias, c);
        v = std::min(std::max(v, 0.0f), tf->upper);
        return ref_cvt(v * tf->out_scale);
    }
    float h = a * a * (3.0f - (a + a));
    float s = h * h;
    if (k == K_SOFT) return ref_cvt(s * 16384.0f);
    float b = a + dab.k1 * (a * a * a - a);
    return ref_cvt(((s - b) * dab.k2 + b) * 16384.0f);
}

DabParams random_dab(PixRng& rng, float cx, float cy)
{
    auto rs = [&](void) {
        float r0 = (float)rng.below(4000) / 100.0f;
        float width = 0.5f + (float)rng.below(3000) / 100.0f;
        return DabRadii{r0, r0 + width, 1.0f / width};
    };
    DabParams d{};
    d.centre_x = cx, d.centre_y = cy;
    d.k1 = (float)rng.below(1000) / 1000.0f;
    d.k2 = (float)rng.below(1000) / 1000.0f;
    d.set_a = rs(), d.set_b = rs(), d.set_c = rs(), d.set_d = rs();
    d.texture_gain = 0.5f + (float)rng.below(200) / 100.0f;
    d.mask_gain = (u16)rng.below(600);
    d.amount_now = (u16)rng.below(0x8001);
    d.amount_deferred = (u16)rng.below(0x8001);
    d.edge_amount = (u16)rng.below(0x8001);
    return d;
}

Rect random_tile_rect(PixRng& rng)
{
    i32 tx = 32 * ((i32)rng.below(6) - 3), ty = 32 * ((i32)rng.below(6) - 3);
    i32 x0 = rng.below(32), x1 = x0 + 1 + rng.below(32 - x0);
    i32 y0 = rng.below(32), y1 = y0 + 1 + rng.below(32 - y0);
    return Rect{tx + x0, ty + y0, tx + x1, ty + y1};
}

// The span written by an edge-masked tile profile: 8-aligned columns of the
// rectangle's rows; dab value inside [left, right), zero outside.
template <class F> void expect_tile_profile(const u16* got, const u16* before, const Rect& r, F want, const char* what)
{
    const i32 ox = r.left & ~31, oy = r.top & ~31;
    for (i32 y = 0; y < 32; y++)
        for (i32 x = 0; x < 32; x++) {
            i32 cx = ox + x, cy = oy + y;
            bool in_rows = cy >= r.top && cy < r.bottom;
            bool in_span = cx >= (r.left & ~7) && cx < ((r.right + 7) & ~7);
            u16 w = before[y * 32 + x];
            if (in_rows && in_span) w = (cx >= r.left && cx < r.right) ? (u16)want(cx, cy) : 0;
            ASSERT_EQ(got[y * 32 + x], w) << what << " at (" << x << "," << y << ") rect " << r.left << ","
                                          << r.top << "-" << r.right << "," << r.bottom;
        }
}

// A dab of the tables: diameter dia, the inner radius at the ratio of the
// radius, the bends k, centred at (cx, cy); a hard edge takes the engine's
// steep finite fade.
DabParams table_dab(float dia, float ratio, const float k[2], float cx, float cy)
{
    const float r = dia / 2, inner = r * ratio;
    DabParams dab{};
    dab.centre_x = cx, dab.centre_y = cy;
    dab.k1 = k[0], dab.k2 = k[1];
    dab.set_d = DabRadii{inner, r, r > inner ? (float)(1.0 / (r - inner)) : 1048576.0f};
    return dab;
}

// fn(area) for every tile a table dab's box reaches, whole and cut to the box
// (of the largest dabs every third tile is enough); stops at a fatal failure.
template <class Fn> void each_dab_area(float dia, float cx, float cy, Fn fn)
{
    const float r = dia / 2;
    const Rect box = {(i32)std::floor(cx - r), (i32)std::floor(cy - r), (i32)std::ceil(cx + r), (i32)std::ceil(cy + r)};
    for (i32 ty = box.top >> 5; ty <= (box.bottom - 1) >> 5; ty++)
        for (i32 tx = box.left >> 5; tx <= (box.right - 1) >> 5; tx++) {
            if (dia > 200 && (tx + ty) % 3) continue;
            const Rect tile = {tx * 32, ty * 32, tx * 32 + 32, ty * 32 + 32};
            Rect part;
            if (!rect_intersect(&part, &tile, &box)) continue;
            for (const Rect& area : {tile, part}) {
                fn(area);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
}

} // namespace

TEST(BrushCov, SoftCurveValues)
{
    struct Row {
        double b, p, want;
    } rows[] = {
        {1.35, 0.1, 0.04618},  {1.35, 0.25, 0.153164}, {1.35, 0.5, 0.389285}, {1.35, 0.75, 0.676189},
        {1.35, 0.9, 0.866904}, {1.6, 0.1, 0.029286},   {1.6, 0.25, 0.111614}, {1.6, 0.5, 0.327526},
        {1.6, 0.75, 0.628288}, {1.6, 0.9, 0.844036},
    };
    for (const Row& r : rows) EXPECT_NEAR(brush_soft_curve(r.p, r.b), r.want, 5e-7) << r.b << " " << r.p;
    for (double p : {0.0, 0.3, 0.77, 1.0}) EXPECT_DOUBLE_EQ(brush_soft_curve(p, 1.0), p);
    EXPECT_DOUBLE_EQ(brush_soft_curve(0.0, 1.35), 0.0);
    EXPECT_DOUBLE_EQ(brush_soft_curve(1.0, 1.6), 1.0);
}

TEST(BrushCov, TileClassify)
{
    struct Row {
        Rect r;
        float cx, cy, a, b;
        int want;
    } rows[] = {
        {{0, 0, 32, 32}, 16, 16, 22.7f, 40, 2},   // farthest corner at 22.63 < a
        {{0, 0, 32, 32}, 16, 16, 22.6f, 40, 1},   // corner just outside a
        {{0, 0, 32, 32}, 8, 0, 40, 100, 1},       // farthest corner (24, 32) exactly at a: not inside
        {{0, 0, 32, 32}, 8, 0, 40.01f, 100, 2},
        {{32, 0, 64, 32}, 10, 16, 5, 22.5f, 1},   // nearest edge 22 away (x only: centre row inside)
        {{32, 0, 64, 32}, 10, 16, 5, 22, 0},      // exactly at b: outside
        {{32, 32, 64, 64}, 29, 29, 1, 4.25f, 1},  // corner distance sqrt(18) = 4.243
        {{32, 32, 64, 64}, 29, 29, 1, 4.2f, 0},
        {{0, 0, 32, 32}, 32, 100, 1, 68.5f, 1},   // edge through the centre column: distance 68
        {{0, 0, 32, 32}, 32, 100, 1, 68, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(dab_tile_classify(&r.r, r.cx, r.cy, r.a, r.b), r.want)
            << r.r.left << "," << r.r.top << " c " << r.cx << "," << r.cy << " a " << r.a << " b " << r.b;
}

// Every exact profile writer of the tile forms against the reference on
// random dabs and rectangles, with the 8-aligned edge masking.
TEST(BrushCov, TileProfilesMatchReference)
{
    PixRng rng(0xB105);
    PixBuf cov(2048), maxp(2048), before(2048), lin(2048), tex(1024);
    for (int iter = 0; iter < 300; iter++) {
        Rect r = random_tile_rect(rng);
        float cx = (float)(r.left & ~31) + (float)rng.below(6400) / 100.0f - 16;
        float cy = (float)(r.top & ~31) + (float)rng.below(6400) / 100.0f - 16;
        DabParams dab = random_dab(rng, cx, cy);
        DabTexFactors tf = {(float)rng.below(100) / 2000.0f, (float)rng.below(100) / 400.0f,
                            0.3f + (float)rng.below(100) / 100.0f, 16384.0f * (0.5f + (float)rng.below(100) / 100.0f)};
        for (int i = 0; i < 1024; i++) cov.as<u16>()[i] = (u16)rng.next();
        for (int i = 0; i < 1024; i++) maxp.as<u16>()[i] = (u16)rng.value();
        for (int i = 0; i < 1024; i++) tex.bytes()[i] = (u8)rng.next();
        DabTileWork w{};
        w.left = r.left, w.top = r.top, w.right = r.right, w.bottom = r.bottom;
        w.coverage = cov.as<u16>();
        w.max_plane = maxp.as<u16>();
        w.texture = tex.bytes();
        const i32 ox = r.left & ~31, oy = r.top & ~31;
        auto texat = [&](i32 x, i32 y) { return tex.bytes()[(y - oy) * 32 + (x - ox)]; };
        const int which = iter % 7;
        std::memcpy(before.p, cov.p, 2048);
        switch (which) {
        case 0:
            dab_cov_shaped(&w, &dab);
            expect_tile_profile(cov.as<u16>(), before.as<u16>(), r,
                                [&](i32 x, i32 y) { return ref_prof(K_SHAPED, dab, dab.set_d, cx, cy, x, y); }, "shaped");
            break;
        case 1:
            dab_cov_soft(&w, &dab);
            expect_tile_profile(cov.as<u16>(), before.as<u16>(), r,
                                [&](i32 x, i32 y) { return ref_prof(K_SOFT, dab, dab.set_d, cx, cy, x, y); }, "soft");
            break;
        case 2:
            dab_cov_disc(&w, &dab);
            expect_tile_profile(cov.as<u16>(), before.as<u16>(), r,
                                [&](i32 x, i32 y) { return ref_prof(K_DISC, dab, dab.set_d, cx, cy, x, y); }, "disc");
            break;
        case 3: {
            std::memcpy(lin.p, cov.p, 2048);
            dab_cov_linear(&w, &dab, lin.as<u16>());
            expect_tile_profile(lin.as<u16>(), before.as<u16>(), r,
                                [&](i32 x, i32 y) { return ref_prof(K_LINEAR, dab, dab.set_c, cx, cy, x, y); }, "linear");
            break;
        }
        case 4:
            dab_cov_textured(&tf, &w, &dab);
            expect_tile_profile(cov.as<u16>(), before.as<u16>(), r, [&](i32 x, i32 y) {
                return ref_prof(K_TEXTURED, dab, dab.set_d, cx, cy, x, y, texat(x, y), &tf);
            }, "textured");
            break;
        case 5: {
            const u32 flags = rng.below(2) ? DAB_FLAG_FULL : 0;
            EXPECT_EQ(dab_cov_soft_min(&w, &dab, flags), 1);
            expect_tile_profile(cov.as<u16>(), before.as<u16>(), r, [&](i32 x, i32 y) {
                i32 m = (i16)maxp.as<u16>()[(y - oy) * 32 + (x - ox)];
                return flags ? m : std::min(m, ref_prof(K_SOFT, dab, dab.set_d, cx, cy, x, y));
            }, "soft_min");
            break;
        }
        case 6: {
            std::vector<u16> mb(maxp.as<u16>(), maxp.as<u16>() + 1024);
            dab_cov_shaped_max(&w, &dab);
            // No edge masking: every column of the 4-aligned span of the rows takes the maximum.
            for (i32 y = 0; y < 32; y++)
                for (i32 x = 0; x < 32; x++) {
                    i32 gx = ox + x, gy = oy + y;
                    u16 want = mb[y * 32 + x];
                    if (gy >= r.top && gy < r.bottom && gx >= (r.left & ~3) && gx < ((r.right + 3) & ~3))
                        want = (u16)std::max<i32>((i16)want, ref_prof(K_SHAPED, dab, dab.set_a, cx, cy, gx, gy));
                    ASSERT_EQ(maxp.as<u16>()[y * 32 + x], want) << "shaped_max at " << x << "," << y;
                }
            EXPECT_EQ(std::memcmp(cov.p, before.p, 2048), 0) << "shaped_max leaves the coverage";
            break;
        }
        }
        for (int i = 0; i < 4; i++)
            ASSERT_EQ(w.x_centres[i], ((float)((r.left & ~3) + i) + 0.5f) - cx) << "x centre " << i;
    }
}

// The radial profiles as the engine asks for them: on a table of diameters,
// edge widths (down to a hard edge), bends and centres at sub-pixel steps,
// including negative and far-off positions, every tile a dab's box reaches
// holds exactly the formulas' values, for the whole tile and for the dab's
// box within it.
TEST(BrushCov, RadialProfilesMatchReferenceOnDabTable)
{
    PixBuf cov(2048), before(2048);
    const float diameters[] = {1.0f, 3.0f, 4.0f, 7.5f, 32.0f, 33.0f, 128.0f, 511.0f};
    const float inner_ratios[] = {0.0f, 0.3f, 0.6f, 0.97f, 1.0f};
    const float bends[][2] = {{0.0f, 0.0f}, {0.3f, 0.5f}, {1.0f, 1.0f}};
    const float origins[][2] = {{100.0f, 70.0f}, {-37.0f, -300.0f}, {1048000.0f, 40.0f}};
    PixRng rng(0x99);
    int tiles = 0;
    for (float dia : diameters)
        for (float ratio : inner_ratios)
            for (const auto& k : bends)
                for (int sub = 0; sub < 8; sub++) {
                    const auto& o = origins[sub % 3];
                    const float cx = o[0] + (float)sub * 0.125f, cy = o[1] + (float)((sub * 3) % 8) * 0.125f;
                    DabParams dab = table_dab(dia, ratio, k, cx, cy);
                    dab.set_c = dab.set_d;
                    each_dab_area(dia, cx, cy, [&](const Rect& area) {
                        const int kind = tiles++ % 3;
                        for (int i = 0; i < 1024; i++) cov.as<u16>()[i] = (u16)rng.next();
                        std::memcpy(before.p, cov.p, 2048);
                        DabTileWork w{};
                        w.left = area.left, w.top = area.top, w.right = area.right, w.bottom = area.bottom;
                        w.coverage = cov.as<u16>();
                        const Kind kk = kind == 0 ? K_SHAPED : kind == 1 ? K_SOFT : K_LINEAR;
                        if (kk == K_SHAPED) dab_cov_shaped(&w, &dab);
                        if (kk == K_SOFT) dab_cov_soft(&w, &dab);
                        if (kk == K_LINEAR) dab_cov_linear(&w, &dab, cov.as<u16>());
                        SCOPED_TRACE(testing::Message() << "d " << dia << " inner " << ratio << " k " << k[0]
                                                        << "," << k[1] << " centre " << cx << "," << cy
                                                        << " kind " << kind);
                        expect_tile_profile(cov.as<u16>(), before.as<u16>(), area,
                                            [&](i32 x, i32 y) {
                                                return ref_prof(kk, dab, dab.set_d, cx, cy, x, y);
                                            },
                                            "radial");
                    });
                    if (HasFatalFailure()) return;
                }
    EXPECT_GT(tiles, 5000);
}

// The fast root stays within the error of the approximate reciprocal square
// root (relative 1.5 * 2^-12) of the exact profile.
TEST(BrushCov, FastProfileWithinApproximationBound)
{
    PixRng rng(99);
    PixBuf cov(2048);
    for (int iter = 0; iter < 200; iter++) {
        Rect r = random_tile_rect(rng);
        float cx = (float)(r.left & ~31) + (float)rng.below(3200) / 100.0f;
        float cy = (float)(r.top & ~31) + (float)rng.below(3200) / 100.0f;
        DabParams dab = random_dab(rng, cx, cy);
        if (iter == 0) cx = dab.centre_x = 16.5f, cy = dab.centre_y = 16.5f, r = Rect{0, 0, 32, 32};
        DabTileWork w{};
        w.left = r.left, w.top = r.top, w.right = r.right, w.bottom = r.bottom;
        w.coverage = cov.as<u16>();
        dab_cov_shaped_fast(&w, &dab);
        const i32 ox = r.left & ~31, oy = r.top & ~31;
        for (i32 y = r.top; y < r.bottom; y++)
            for (i32 x = r.left; x < r.right; x++) {
                float dx = ((float)x + 0.5f) - cx, dy = ((float)y + 0.5f) - cy;
                float d = std::sqrt(dx * dx + dy * dy);
                // dA <= fade * |dd|; the shaped curve's slope is at most 3 (k1, k2 in 0..1) plus the soft term's 1.5.
                float bound = 16384.0f * dab.set_b.fade * d * (1.5f / 4096.0f) * 5.0f + 1.0f;
                i32 exact = ref_prof(K_SHAPED, dab, dab.set_b, cx, cy, x, y);
                i32 got = (i16)cov.as<u16>()[(y - oy) * 32 + (x - ox)];
                ASSERT_LE(std::abs(got - exact), bound) << "pixel " << x << "," << y << " d " << d;
            }
        if (iter == 0) {
            EXPECT_EQ(cov.as<u16>()[16 * 32 + 16], ref_prof(K_SHAPED, dab, dab.set_b, cx, cy, 16, 16))
                << "the dab centre is exact (no NaN at distance 0)";
        }
    }
}

TEST(BrushCov, ProfileEdgeValues)
{
    PixBuf cov(2048), lin(2048), soft(2048);
    DabParams dab{};
    dab.centre_x = 16.5f, dab.centre_y = 16.5f;
    dab.set_d = DabRadii{2.0f, 10.0f, 1.0f / 8.0f};
    dab.set_c = dab.set_d;
    DabTileWork w{};
    w.left = 0, w.top = 0, w.right = 32, w.bottom = 32;
    w.coverage = cov.as<u16>();
    u16* c = cov.as<u16>();
    dab_cov_shaped(&w, &dab);
    EXPECT_EQ(c[16 * 32 + 16], 0x4000) << "centre with k1 = k2 = 0";
    // At and beyond r0 + 1/s = 10 from the centre (pixel centre 16.5 + 10 = column 26): 0.
    EXPECT_EQ(c[16 * 32 + 26], 0);
    EXPECT_EQ(c[16 * 32 + 31], 0);
    EXPECT_GT(c[16 * 32 + 25], 0);
    // k1 = k2 = 0: the linear term A unsmoothed.
    dab_cov_linear(&w, &dab, lin.as<u16>());
    EXPECT_EQ(std::memcmp(cov.p, lin.p, 2048), 0);
    EXPECT_EQ(lin.as<u16>()[16 * 32 + 22], (u16)(0.5f * 16384)) << "halfway down the fade";
    // k2 = 1: the soft profile.
    dab.k2 = 1.0f;
    dab.k1 = 0.37f;
    dab_cov_shaped(&w, &dab);
    w.coverage = soft.as<u16>();
    dab_cov_soft(&w, &dab);
    EXPECT_EQ(std::memcmp(cov.p, soft.p, 2048), 0);
}

TEST(BrushCov, ScaledBufferForms)
{
    PixRng rng(5);
    const i32 bl = -40, bt = 8, br = 40, bb = 48, W = br - bl;
    std::vector<u16> buf((size_t)W * (bb - bt) + 8), out2((size_t)W * (bb - bt) + 8);
    std::vector<u8> tex((size_t)W * (bb - bt) + 8);
    for (int iter = 0; iter < 60; iter++) {
        DabParams dab = random_dab(rng, (float)rng.below(6000) / 100.0f - 30, 8 + (float)rng.below(4000) / 100.0f);
        DabTexFactors tf = {0.01f, 0.05f, 0.9f, 16000.0f};
        for (auto& v : buf) v = (u16)rng.next();
        for (auto& v : tex) v = (u8)rng.next();
        DabTileWork w{};
        w.left = bl, w.top = bt, w.right = br, w.bottom = bb;
        w.coverage = buf.data();
        w.texture = tex.data();
        i32 x0 = bl + 8 * (i32)rng.below(4) + (i32)rng.below(8), x1 = x0 + 1 + (i32)rng.below((u32)(br - 8 - x0));
        i32 y0 = bt + (i32)rng.below(20), y1 = y0 + 1 + (i32)rng.below((u32)(bb - y0));
        Rect r = {x0, y0, x1, y1};
        u32 o = rng.below(0x8001);
        u32 flags = rng.below(4);
        std::vector<u16> before = buf;
        int form = iter % 3;
        if (form == 0) dab_cov_shaped_buf(&w, &dab, &r, o, flags);
        else if (form == 1) dab_cov_textured_scaled_buf(&tf, &w, &dab, &r, o);
        else {
            // The textured buffer form writes the second plane with its own bounds and centre.
            w.second = out2.data();
            w.buf_left = bl, w.buf_top = bt, w.buf_right = br;
            w.buf_centre_x = dab.centre_x + 3.25f, w.buf_centre_y = dab.centre_y - 1.5f;
            before = out2;
            dab_cov_textured_buf(&tf, &w, &dab, &r);
        }
        const std::vector<u16>& got = form == 2 ? out2 : buf;
        for (i32 y = bt; y < bb; y++)
            for (i32 x = bl; x < br; x++) {
                size_t i = (size_t)(y - bt) * W + (x - bl);
                u16 want = before[i];
                if (y >= r.top && y < r.bottom && x >= (r.left & ~7) && x < ((r.right + 7) & ~7)) {
                    want = 0;
                    if (x >= r.left && x < r.right) {
                        i32 v;
                        if (form == 0 && !(flags & 1)) {
                            want = (flags & 2) ? (u16)(o >> 1) : 0;
                            goto check;
                        }
                        if (form == 0) v = ref_prof(K_SHAPED, dab, dab.set_d, dab.centre_x, dab.centre_y, x, y);
                        else if (form == 1)
                            v = ref_prof(K_TEXTURED, dab, dab.set_d, dab.centre_x, dab.centre_y, x, y, tex[i], &tf);
                        else
                            v = ref_prof(K_TEXTURED, dab, dab.set_d, w.buf_centre_x, w.buf_centre_y, x, y, tex[i], &tf);
                        want = form == 2 ? (u16)v : (u16)(((u32)(u16)(2 * v) * o) >> 16);
                    }
                }
            check:
                ASSERT_EQ(got[i], want) << "form " << form << " flags " << flags << " at " << x << "," << y;
            }
    }
}

namespace {
u16 ref_mask_term(u8 m8, u32 g)
{
    u32 m = ((((u32)m8 * 257) >> 1) + 1) >> 1;
    u32 p = (0x4000 - m) * g;
    return (p >> 16) > 255 ? 0xFFFF : (u16)(p >> 8);
}
} // namespace

// Mask terms, lerp, scale, multiply: tile and buffer forms against the reference.
TEST(BrushCov, ModulationMatchesReference)
{
    EXPECT_EQ(ref_mask_term(255, 256), 0);
    PixRng rng(31);
    PixBuf cov(2048), sec(2048), mask(1024), before(2048);
    for (int iter = 0; iter < 200; iter++) {
        Rect r = random_tile_rect(rng);
        for (int i = 0; i < 1024; i++) cov.as<u16>()[i] = (u16)rng.value(), sec.as<u16>()[i] = (u16)rng.value();
        for (int i = 0; i < 1024; i++) mask.bytes()[i] = (u8)rng.next();
        if (iter == 0) std::memset(mask.p, 255, 1024);
        if (iter == 1) std::memset(mask.p, 0, 1024);
        std::memcpy(before.p, cov.p, 2048);
        DabTileWork w{};
        w.left = r.left, w.top = r.top, w.right = r.right, w.bottom = r.bottom;
        w.coverage = cov.as<u16>(), w.second = sec.as<u16>(), w.mask = mask.bytes();
        const u32 g = iter < 2 ? 256 : rng.below(1200);
        const u32 f = rng.below(0x4001), f2 = rng.below(0x8001);
        const int op = iter < 2 ? 0 : iter % 4;
        if (op == 0) dab_cov_from_mask(&w, g);
        if (op == 1) dab_cov_sub_mask(&w, g);
        if (op == 2) dab_cov_lerp(&w, f);
        if (op == 3) dab_cov_scale(&w, f2);
        const i32 y0 = r.top & 31, y1 = y0 + r.bottom - r.top, x0 = r.left & 31, x1 = x0 + r.right - r.left;
        for (i32 y = 0; y < 32; y++)
            for (i32 x = 0; x < 32; x++) {
                const int i = y * 32 + x;
                const i32 c = before.as<u16>()[i];
                u16 want = (u16)c;
                if (y >= y0 && y < y1 && x >= (x0 & ~7) && x < ((x1 + 7) & ~7)) {
                    const u16 pm = ref_mask_term(mask.bytes()[i], g);
                    if (op == 0) want = (x >= x0 && x < x1) ? (u16)std::max<i32>(0x4000 - pm, 0) : 0;
                    if (op == 1) want = (u16)std::max<i32>(c - pm, 0);
                    if (op == 2) {
                        i32 step = ((i32)(i16)(u16)(sec.as<u16>()[i] - c) * (i32)f) >> 14;
                        want = (u16)std::max<i16>((i16)(u16)(c + step), 0);
                    }
                    if (op == 3) want = (u16)(((u32)(u16)(2 * c) * f2) >> 16);
                }
                ASSERT_EQ(cov.as<u16>()[i], want) << "op " << op << " at " << x << "," << y << " g " << g;
            }
        if (iter == 0) {
            EXPECT_EQ(cov.as<u16>()[y0 * 32 + x0], 0x4000) << "mask 255, gain 256: full";
        } else if (iter == 1) {
            EXPECT_EQ(cov.as<u16>()[y0 * 32 + x0], 0) << "mask 0, gain 256: none";
        }
    }

    // Buffer forms: subtract the mask and multiply by the max plane or its solid value.
    const i32 W = 48, H = 20;
    std::vector<u16> b(W * H), bb, mx(W * H);
    std::vector<u8> m8(W * H);
    for (int iter = 0; iter < 40; iter++) {
        for (auto& v : b) v = (u16)rng.value();
        for (auto& v : mx) v = (u16)rng.value();
        for (auto& v : m8) v = (u8)rng.next();
        bb = b;
        DabTileWork w{};
        w.left = 96, w.top = -7, w.right = 96 + W, w.bottom = -7 + H;
        w.coverage = b.data(), w.max_plane = mx.data(), w.mask = m8.data();
        Rect r = {96 + (i32)rng.below(20), -7 + (i32)rng.below(10), 0, 0};
        r.right = r.left + 1 + (i32)rng.below((u32)(96 + W - 8 - r.left));
        r.bottom = r.top + 1 + (i32)rng.below((u32)(-7 + H - r.top));
        u32 g = rng.below(1000), flags = rng.below(2);
        if (iter & 1) dab_cov_sub_mask_buf(&w, &r, g);
        else dab_cov_mul_buf(&w, &r, flags);
        for (i32 y = 0; y < H; y++)
            for (i32 x = 0; x < W; x++) {
                const int i = y * W + x;
                i32 gx = 96 + x, gy = -7 + y;
                u16 want = bb[i];
                if (gy >= r.top && gy < r.bottom && gx >= (r.left & ~7) && gx < ((r.right + 7) & ~7)) {
                    if (iter & 1) want = (u16)std::max<i32>(bb[i] - ref_mask_term(m8[i], g), 0);
                    else {
                        u32 m = flags ? mx[i] : mx[0];
                        want = (u16)(((u32)(u16)(2 * bb[i]) * (u16)(2 * m)) >> 16);
                    }
                }
                ASSERT_EQ(b[i], want) << "iter " << iter << " at " << x << "," << y;
            }
    }
}

TEST(BrushCov, AccumulateFollowsCoverPlusAlphaTimesRest)
{
    PixBuf target(4096), cov(2048);
    DabTileWork w{};
    w.left = 32, w.top = 64, w.right = 64, w.bottom = 96;
    w.coverage = cov.as<u16>();
    u64 slot = (u64)(uintptr_t)target.p;
    // Full coverage: 0 -> 0x4000 at opacity 0x8000; 0x2000 then 0x3000 at 0x4000.
    struct Step {
        u32 opacity;
        u16 want;
    } steps[] = {{0x4000, 0x2000}, {0x4000, 0x3000}, {0x4000, 0x3800}, {0x8000, 0x4000}};
    for (u32 cs : {0u, 1u}) {
        std::memset(target.p, 0, 4096);
        cov_tile_fill(cov.p, 0x4000);
        for (const Step& s : steps) {
            EXPECT_EQ(dab_cov_accumulate(&w, &slot, 0x41, cs, s.opacity), 0x41u);
            for (int i = 0; i < 1024; i++) ASSERT_EQ(target.as<u16>()[i], s.want) << i << " coverage state " << cs;
            EXPECT_EQ(target.as<u16>()[1024], 0) << "the second plane is not touched";
        }
    }
    // Solid target, uniform coverage: the two values at the start of the slot.
    u64 solid = 0x00000000'10002000ull | (0x7777ull << 48);
    EXPECT_EQ(dab_cov_accumulate(&w, &solid, 0x82, 0, 0x4000), 0x82u);
    EXPECT_EQ(solid, 0x00000000'28003000ull | (0x7777ull << 48));

    // Random coverage: t + floor((0x4000 - t) k / 2^14), k = (2 c o) >> 16, on the 8-aligned span.
    PixRng rng(4);
    for (int iter = 0; iter < 100; iter++) {
        Rect r = random_tile_rect(rng);
        w.left = r.left, w.top = r.top, w.right = r.right, w.bottom = r.bottom;
        for (int i = 0; i < 2048; i++) target.as<u16>()[i] = (u16)rng.value();
        for (int i = 0; i < 1024; i++) cov.as<u16>()[i] = (u16)rng.value();
        std::vector<u16> before(target.as<u16>(), target.as<u16>() + 2048);
        u32 o = rng.below(0x8001), level = rng.below(0x8001);
        bool raise = iter & 1;
        u32 st = raise ? dab_cov_raise_second(&w, &slot, 1, 1, cov.as<u16>(), level)
                       : dab_cov_accumulate(&w, &slot, 1, 1, o);
        EXPECT_EQ(st, 1u);
        const i32 y0 = r.top & 31, y1 = y0 + r.bottom - r.top, x0 = r.left & 31, x1 = x0 + r.right - r.left;
        for (int i = 0; i < 2048; i++) {
            i32 x = i & 31, y = (i >> 5) & 31;
            u16 want = before[i];
            bool in = y >= y0 && y < y1 && x >= (x0 & ~7) && x < ((x1 + 7) & ~7);
            u32 c = cov.as<u16>()[i & 1023];
            if (in && !raise && i < 1024) {
                u32 k = ((u32)(u16)(2 * c) * o) >> 16;
                want = (u16)(want + (((0x4000u - want) * k) >> 14));
            }
            if (in && raise && i >= 1024) {
                i32 t = (i16)want, l = (i32)(level >> 1);
                want = (u16)std::max<i32>(t, (i16)(u16)(t + (((l - t) * (i32)c) >> 14)));
            }
            ASSERT_EQ(target.as<u16>()[i], want) << (raise ? "raise" : "accumulate") << " value " << i;
        }
    }
    u64 s2 = 0x1000'0500ull;
    EXPECT_EQ(dab_cov_raise_second(&w, &s2, 2, 0, nullptr, 0x3000), 2u);
    EXPECT_EQ(s2, 0x1800'0500ull) << "solid second value raised to the level";
    EXPECT_EQ(dab_cov_raise_second(&w, &s2, 2, 0, nullptr, 0x1000), 2u);
    EXPECT_EQ(s2, 0x1800'0500ull) << "never lowered";
}

// The profile folded into a coverage block as it is computed gives the block
// that the stored profile and a separate accumulation give, on a table of
// dabs (sizes to 511 px, hard and soft edges, bends, centres off the pixel
// grid, negative and far positions) over whole tiles and the dab's box
// within each, at several opacities; a solid target takes the plain path.
// The fused calls share one work record, as a worker's tiles do, so what it
// keeps from one dab to the next must fit the next; the reference takes a
// fresh record each time.
TEST(BrushCov, ShapedAccumulateEqualsProfileThenAccumulate)
{
    PixBuf got(4096), want(4096), cov(2048), cov2(2048);
    DabTileWork shared{};
    const float diameters[] = {2.0f, 4.0f, 9.0f, 32.0f, 33.0f, 128.0f, 511.0f};
    const float inner_ratios[] = {0.0f, 0.6f, 0.97f, 1.0f};
    const float bends[][2] = {{0.0f, 0.0f}, {0.3f, 0.5f}, {1.0f, -0.5f}};
    const float origins[][2] = {{100.0f, 70.0f}, {-37.0f, -300.0f}, {1048000.0f, 40.0f}};
    const u32 opacities[] = {0x8000, 0x2000, 0x7FFF, 0x0001, 0xFFFF};
    PixRng rng(0x5A);
    int tiles = 0;
    // The four-lane rows and, where the processor has them, the 256-bit ones.
    std::vector<bool> forms = {false};
    if (dab_cov_wide_usable()) forms.push_back(true);
    // The setting back on however the table ends.
    struct WideBack {
        ~WideBack() { dab_cov_wide_set(true); }
    } wide_back;
    for (bool wide : forms) {
        dab_cov_wide_set(wide);
        // Bends outermost: sizes and edges change while the bends stay.
        for (const auto& k : bends)
            for (float dia : diameters)
                for (float ratio : inner_ratios)
                    for (int sub = 0; sub < 6; sub++) {
                        const auto& o = origins[sub % 3];
                        const float cx = o[0] + (float)sub * 0.375f, cy = o[1] + (float)((sub * 5) % 8) * 0.125f;
                        const DabParams dab = table_dab(dia, ratio, k, cx, cy);
                        each_dab_area(dia, cx, cy, [&](const Rect& area) {
                            const u32 o = opacities[tiles++ % 5];
                            // Targets with zeros, full values and anything between.
                            for (int i = 0; i < 2048; i++) {
                                const u32 v = rng.below(4);
                                got.as<u16>()[i] = (u16)(v == 0 ? 0 : v == 1 ? 0x4000 : rng.below(0x4001));
                            }
                            std::memcpy(want.p, got.p, 4096);
                            for (int i = 0; i < 1024; i++) cov.as<u16>()[i] = cov2.as<u16>()[i] = (u16)rng.next();
                            DabTileWork w{};
                            w.left = area.left, w.top = area.top, w.right = area.right, w.bottom = area.bottom;
                            w.coverage = cov2.as<u16>();
                            u64 ws = (u64)(uintptr_t)want.p;
                            dab_cov_shaped(&w, &dab);
                            const u32 want_state = dab_cov_accumulate(&w, &ws, 0x41, DAB_STATE_TILE, o);
                            shared.left = area.left, shared.top = area.top;
                            shared.right = area.right, shared.bottom = area.bottom;
                            shared.coverage = cov.as<u16>();
                            u64 gs = (u64)(uintptr_t)got.p;
                            SCOPED_TRACE(testing::Message() << (wide ? "wide " : "narrow ") << "d " << dia
                                                            << " inner " << ratio << " k " << k[0]
                                                            << "," << k[1] << " centre " << cx << "," << cy
                                                            << " opacity " << o << " rect " << area.left << ","
                                                            << area.top << "-" << area.right << ","
                                                            << area.bottom);
                            ASSERT_EQ(dab_cov_shaped_accumulate(&shared, &dab, &gs, 0x41, o), want_state);
                            ASSERT_EQ(gs, (u64)(uintptr_t)got.p);
                            for (int i = 0; i < 2048; i++)
                                ASSERT_EQ(got.as<u16>()[i], want.as<u16>()[i]) << "value " << i;
                        });
                        if (HasFatalFailure()) return;
                    }
    }
    EXPECT_GT(tiles, 1000 * (int)forms.size());

    // A solid target: the profile is stored and accumulated as two values.
    DabParams dab{};
    dab.centre_x = 40.3f, dab.centre_y = 50.6f, dab.k1 = 0.3f, dab.k2 = 0.5f;
    dab.set_d = DabRadii{6.0f, 10.0f, 0.25f};
    DabTileWork w{};
    w.left = 32, w.top = 41, w.right = 51, w.bottom = 61;
    w.coverage = cov.as<u16>();
    std::memcpy(cov2.p, cov.p, 2048);
    u64 a = 0x1000'0800ull, b = a;
    const u32 sa = dab_cov_shaped_accumulate(&w, &dab, &a, 0x82, 0x6000);
    w.coverage = cov2.as<u16>();
    dab_cov_shaped(&w, &dab);
    EXPECT_EQ(sa, dab_cov_accumulate(&w, &b, 0x82, DAB_STATE_TILE, 0x6000));
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::memcmp(cov.p, cov2.p, 2048), 0) << "the solid path stores the profile";
}

TEST(BrushCov, BitsAndFold)
{
    PixRng rng(8);
    PixBuf cov(2048);
    for (int iter = 0; iter < 50; iter++) {
        Rect r = random_tile_rect(rng);
        for (int i = 0; i < 1024; i++) cov.as<u16>()[i] = rng.below(3) ? 0 : (u16)rng.value();
        u32 out[32];
        std::memset(out, 0xAB, sizeof out);
        dab_cov_to_bits(out, cov.as<u16>(), &r);
        const i32 y0 = r.top & 31, y1 = y0 + r.bottom - r.top, x0 = r.left & 31, x1 = x0 + r.right - r.left;
        for (i32 y = 0; y < 32; y++) {
            u32 want = 0;
            if (y >= y0 && y < y1)
                for (i32 x = x0 & ~3; x < ((x1 + 3) & ~3); x++)
                    if (cov.as<u16>()[y * 32 + x] > 0) want |= 1u << x;
            ASSERT_EQ(out[y], want) << "row " << y;
        }
    }
    // Fold: a byte at or below base becomes base + range; above it falls to base.
    struct Case {
        u32 base, range;
    } cases[] = {{0, 0}, {10, 50}, {100, 200}, {200, 100}, {255, 255}, {0, 255}};
    u8 bytes[4 * 264];
    for (const Case& c : cases) {
        for (int i = 0; i < 4 * 264; i++) bytes[i] = (u8)(i % 264);
        tex8_level_fold(bytes + 264, 264, 256, 2, c.base, c.range);
        for (int i = 0; i < 4 * 264; i++) {
            int t = i % 264, want = t;
            int row = i / 264;
            if (row >= 1 && row <= 2 && t < 256) {
                int q = std::max(t - (int)c.base, 0);
                want = std::min((int)c.base + std::max((int)c.range - q, 0), 255);
            }
            ASSERT_EQ(bytes[i], (u8)want) << "base " << c.base << " range " << c.range << " byte " << t;
        }
    }
    tex8_level_fold(bytes, 264, 0, 5, 3, 4); // width 0: nothing
    EXPECT_EQ(bytes[0], 0);
}

// The coverage tile fill is the one-channel tile fill itself.
TEST(BrushCov, CoverageTileFillIsTheOneChannelFill)
{
    EXPECT_EQ(&cov_tile_fill, &pf_mono16_fill_tile);
    EXPECT_EQ(pf_mono16.fill_tile, &cov_tile_fill);
}

namespace {

// The kernels' arithmetic on one pixel with the vector instructions' rules:
// maxps gives its second operand where either is NaN, a conversion out of
// range (or of NaN) gives the integer indefinite, which the pack saturates.
float max_ps(float a, float b) { return a > b ? a : b; }
i32 vec_prof(Kind k, const DabParams& dab, const DabRadii& rs, i32 x, i32 y)
{
    const float dx = ((float)x + 0.5f) - dab.centre_x, dy = ((float)y + 0.5f) - dab.centre_y;
    const float q = dx * dx + dy * dy;
    const float d = std::sqrt(q);
    const float a = max_ps(1.0f - max_ps(d - rs.r0, 0.0f) * rs.fade, 0.0f);
    if (k == K_LINEAR) return ref_cvt(a * 16384.0f);
    const float a2 = a * a, h = a2 * (3.0f - (a + a)), s = h * h;
    if (k == K_SOFT) return ref_cvt(s * 16384.0f);
    const float bb = a + dab.k1 * (a2 * a - a);
    return ref_cvt(((s - bb) * dab.k2 + bb) * 16384.0f);
}

// One value of each kind an adversary would pick: zero, negative, tiny,
// huge, infinite, NaN, and ordinary ones.
float pick(PixRng& rng, const std::vector<float>& specials, float lo, float hi)
{
    if (rng.below(3) == 0) return lo + (hi - lo) * (float)rng.below(1 << 20) / (float)(1 << 20);
    return specials[rng.below((u32)specials.size())];
}

} // namespace

// The tile profiles (stored: linear, soft, shaped; folded into a target:
// shaped, in both the four-lane and, where usable, the 256-bit rows) against
// the per-pixel arithmetic on hostile input: every column span of a tile
// (each left edge 0..31 with each right edge past it) over one row, a few
// rows and all, centres on the pixel grid, between pixels, far off the tile
// and infinite or NaN, inner radii and fades zero, negative, tiny, huge,
// infinite or NaN, bends far outside 0..1, opacities 0 to 0xFFFF and targets
// at 0, full, and beyond (0x7FFF, 0xFFFF). The work record is shared across
// calls, so its kept flat bounds meet every change of the dab.
TEST(BrushCov, TileProfilesMatchTheLaneArithmeticOnHostileDabs)
{
    const float inf = INFINITY, nan = NAN;
    const std::vector<float> r0s = {0.0f, -1.0f, -inf, inf, nan, 1e-7f, 0.25f, 0.5f, 2.0f, 3.5f, 15.9f, 40.0f, 1e5f, 1e30f};
    const std::vector<float> fades = {1048576.0f, 1e6f, 2.0f, 1.0f, 0.5f, 1e-3f, 1e-30f, 0.0f, -1.0f, inf, nan, 1e30f};
    const std::vector<float> bends = {0.0f, 1.0f, -0.5f, 2.0f, 1e30f, -1e30f, inf, -inf, nan};
    const std::vector<float> offs = {0.0f, 0.5f, 4.0f, 3.5f, 16.0f, 31.5f, 32.0f, -0.5f, -8.0f, 1e4f, -1e6f, 3e38f, -3e38f, inf, -inf, nan};
    const i32 tiles[][2] = {{0, 0}, {-64, 32}, {1048000, -320}, {32 * 40000, 32 * 40000}};
    const u32 opacities[] = {0, 1, 0x2000, 0x7FFF, 0x8000, 0xFFFF};
    const u16 targets[] = {0, 1, 0x2000, 0x3FFF, 0x4000, 0x7FFF, 0x8000, 0xFFFF};
    std::vector<bool> forms = {false};
    if (dab_cov_wide_usable()) forms.push_back(true);
    struct WideBack {
        ~WideBack() { dab_cov_wide_set(true); }
    } wide_back;
    PixBuf cov(2048), before(2048), got(2048), start(2048);
    DabTileWork shared{};
    PixRng rng(0xA77AC);
    int checked = 0, flat_dabs = 0;
    for (int round = 0; round < 6; round++)
        for (i32 left = 0; left < 32; left++)
            for (i32 right = left + 1; right <= 32; right++) {
                const auto& t = tiles[rng.below(4)];
                const i32 rows[][2] = {{0, 32}, {7, 8}, {3, 12}, {31, 32}, {0, 1}, {12, 29}};
                const auto& rr = rows[(round + left + right) % 6];
                const Rect area = {t[0] + left, t[1] + rr[0], t[0] + right, t[1] + rr[1]};
                DabParams dab{};
                // Ordinary dabs on or near the tile half the time, the rest from the lists.
                const bool near = rng.below(2) == 0;
                dab.centre_x = (float)t[0] + (near ? (float)rng.below(512) / 8.0f - 16.0f : pick(rng, offs, -40, 72));
                dab.centre_y = (float)t[1] + (near ? (float)rng.below(512) / 8.0f - 16.0f : pick(rng, offs, -40, 72));
                if (rng.below(8) == 0) dab.centre_x = pick(rng, offs, -40, 72); // not offset by the tile
                // Half of the ordinary dabs reach at most 2 px: inside one
                // four-column half a chunk's end columns are then past the
                // ramp while the columns at the centre are not.
                const bool tiny = rng.below(2) == 0;
                const float r0 = near ? (float)rng.below(tiny ? 12 : 200) / 8.0f : pick(rng, r0s, 0, 30);
                const float fade = near ? 1.0f / ((tiny ? 0.0625f : 0.25f) + (float)rng.below(tiny ? 8 : 100) / 8.0f)
                                        : pick(rng, fades, 0, 2);
                dab.set_d = dab.set_c = DabRadii{r0, r0 + 1.0f / fade, fade};
                dab.k1 = near ? (float)rng.below(1000) / 1000.0f : pick(rng, bends, -1, 2);
                dab.k2 = near ? (float)rng.below(1000) / 1000.0f : pick(rng, bends, -1, 2);
                const u32 o = opacities[rng.below(6)];
                SCOPED_TRACE(testing::Message() << "rect " << area.left << "," << area.top << "-" << area.right << ","
                                                << area.bottom << " centre " << dab.centre_x << "," << dab.centre_y
                                                << " r0 " << r0 << " fade " << fade << " k " << dab.k1 << ","
                                                << dab.k2 << " opacity " << o);
                // Stored profiles.
                for (Kind kk : {K_LINEAR, K_SOFT, K_SHAPED}) {
                    for (int i = 0; i < 1024; i++) cov.as<u16>()[i] = (u16)rng.next();
                    std::memcpy(before.p, cov.p, 2048);
                    DabTileWork fresh{};
                    DabTileWork& w = rng.below(4) ? shared : fresh;
                    w.left = area.left, w.top = area.top, w.right = area.right, w.bottom = area.bottom;
                    w.coverage = cov.as<u16>();
                    if (kk == K_SHAPED) dab_cov_shaped(&w, &dab);
                    if (kk == K_SOFT) dab_cov_soft(&w, &dab);
                    if (kk == K_LINEAR) dab_cov_linear(&w, &dab, cov.as<u16>());
                    expect_tile_profile(cov.as<u16>(), before.as<u16>(), area,
                                        [&](i32 x, i32 y) { return vec_prof(kk, dab, dab.set_d, x, y); }, "stored");
                    if (HasFatalFailure()) return;
                }
                // Folded into a tile target, each form from the same start.
                for (int i = 0; i < 1024; i++)
                    start.as<u16>()[i] = rng.below(2) ? targets[rng.below(8)] : (u16)rng.below(0x4001);
                for (bool wide : forms) {
                    dab_cov_wide_set(wide);
                    std::memcpy(got.p, start.p, 2048);
                    shared.left = area.left, shared.top = area.top, shared.right = area.right,
                    shared.bottom = area.bottom;
                    shared.coverage = cov.as<u16>();
                    u64 slot = (u64)(uintptr_t)got.p;
                    ASSERT_EQ(dab_cov_shaped_accumulate(&shared, &dab, &slot, 0x41, o), 0x41u);
                    const i32 ox = area.left & ~31, oy = area.top & ~31;
                    for (i32 y = 0; y < 32; y++)
                        for (i32 x = 0; x < 32; x++) {
                            const i32 cx = ox + x, cy = oy + y;
                            u16 want = start.as<u16>()[y * 32 + x];
                            if (cy >= area.top && cy < area.bottom && cx >= area.left && cx < area.right) {
                                const u16 v = (u16)(i16)vec_prof(K_SHAPED, dab, dab.set_d, cx, cy);
                                const u16 k = (u16)(((u32)(u16)(v << 1) * (o & 0xFFFF)) >> 16);
                                want = (u16)(want + (u16)(((u32)(u16)(0x4000 - want) * k) >> 14));
                            }
                            ASSERT_EQ(got.as<u16>()[y * 32 + x], want)
                                << (wide ? "wide" : "narrow") << " at " << x << "," << y;
                        }
                    checked++;
                }
                flat_dabs += std::isfinite(fade) && fade > 0 && std::isfinite(r0);
            }
    EXPECT_EQ(checked, 6 * 528 * (int)forms.size());
    EXPECT_GT(flat_dabs, 1500);
}
