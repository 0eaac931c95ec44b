// The transform's sampler: the identity and whole-pixel moves copy pixels
// exactly, nearest repeats pixels under a scale and carries them under a
// quarter turn, bilinear mixes per channel with weights in 1/256 (cases
// worked by hand), a projective map fills the quadrilateral of its
// corners, nothing landing gives no grid, and any worker count gives the
// same pixels.
#include "history/tests/support/histcanvas.h"
#include "history/tests/support/opsfix.h"

#include "document/layertiles.h"
#include "document/tilegrid.h"
#include "transform/xformframe.h"
#include "transform/xformsample.h"

#include <cmath>

namespace {

struct XformSample : OpsFixture {};

// Source point = inv (destination point); these are the inverses of the
// frames named.
constexpr double k_identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

TileGrid* mapped(const Layer* l, const double inv[9], Rect dest, u32 interp, bool* empty)
{
    return tilegrid_mapped(l->levels[0], l->type, l->depth, inv, &dest, interp, empty);
}

} // namespace

TEST_F(XformSample, WholePixelMapsCopyExactly)
{
    HistCanvas hc(96, 64);
    Layer* l = hc.layer;
    histtest_paint(hc.c, l, nullptr, histtest_random_writes(5, 0, 0, 3, 2, 8));
    struct Case {
        const char* what;
        double inv[9];
        i32 dx, dy; // destination (x, y) shows source (x - dx, y - dy)
        u32 interp;
    } cases[] = {
        {"identity, nearest", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0, 0, XFORM_SAMPLE_NEAREST},
        {"identity, bilinear", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0, 0, XFORM_SAMPLE_BILINEAR},
        {"moved by (5, 3), bilinear", {1, 0, -5, 0, 1, -3, 0, 0, 1}, 5, 3, XFORM_SAMPLE_BILINEAR},
        {"moved by (-33, 40), nearest", {1, 0, 33, 0, 1, -40, 0, 0, 1}, -33, 40, XFORM_SAMPLE_NEAREST},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        bool empty = true;
        TileGrid* g = mapped(l, k.inv, {-64, -64, 160, 128}, k.interp, &empty);
        ASSERT_NE(g, nullptr);
        EXPECT_FALSE(empty);
        u32 wrong = 0;
        for (i32 y = -64; y < 128; y++)
            for (i32 x = -64; x < 160; x++)
                wrong += tilegrid_read_pixel(g, x, y) != tilegrid_read_pixel(l->levels[0], x - k.dx, y - k.dy);
        EXPECT_EQ(wrong, 0u);
        tilegrid_destroy(g);
    }
}

// Nearest under a scale by 2 repeats every pixel; under a clockwise quarter
// turn about the origin, destination (x, y) shows source (y, -1 - x).
TEST_F(XformSample, NearestScalesAndTurns)
{
    HistCanvas hc(64, 64);
    Layer* l = hc.layer;
    histtest_paint(hc.c, l, nullptr, histtest_random_writes(9, 0, 0, 2, 2, 4));
    bool empty = true;
    const double half[9] = {0.5, 0, 0, 0, 0.5, 0, 0, 0, 1};
    TileGrid* g = mapped(l, half, {0, 0, 128, 128}, XFORM_SAMPLE_NEAREST, &empty);
    ASSERT_NE(g, nullptr);
    std::vector<u64> repeated;
    for (i32 y = 0; y < 128; y++)
        for (i32 x = 0; x < 128; x++) repeated.push_back(tilegrid_read_pixel(l->levels[0], x / 2, y / 2));
    EXPECT_TRUE(ops_pixels(g, 0, 0, 128, 128) == repeated);
    tilegrid_destroy(g);
    // Forward (x, y) -> (-y, x); inverse (x, y) -> (y, -x).
    const double turn[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    g = mapped(l, turn, {-64, 0, 0, 64}, XFORM_SAMPLE_NEAREST, &empty);
    ASSERT_NE(g, nullptr);
    std::vector<u64> carried;
    for (i32 y = 0; y < 64; y++)
        for (i32 x = -64; x < 0; x++) carried.push_back(tilegrid_read_pixel(l->levels[0], y, -1 - x));
    EXPECT_TRUE(ops_pixels(g, -64, 0, 0, 64) == carried);
    tilegrid_destroy(g);
}

// Half a pixel to the right: each destination pixel is half its left
// neighbour and half itself, channel by channel, rounded.
TEST_F(XformSample, BilinearMixesPerChannel)
{
    HistCanvas hc(64, 64);
    Layer* l = hc.layer;
    const u64 full = 0x4000400040004000ull;
    const u64 odd = 0x2001100108010401ull;
    ASSERT_EQ(layer_fill_rect(l, 10, 10, 11, 11, full), 0);
    ASSERT_EQ(layer_fill_rect(l, 11, 10, 12, 11, odd), 0);
    bool empty = true;
    const double shift[9] = {1, 0, -0.5, 0, 1, 0, 0, 0, 1};
    TileGrid* g = mapped(l, shift, {0, 0, 64, 64}, XFORM_SAMPLE_BILINEAR, &empty);
    ASSERT_NE(g, nullptr);
    // x = 10: halfway between source 9 (empty) and 10.
    EXPECT_EQ(tilegrid_read_pixel(g, 10, 10), 0x2000200020002000ull);
    // x = 11: (0x4000 + c) / 2 per channel, + 0.5 rounding: 0x3000.8 -> 0x3001.
    EXPECT_EQ(tilegrid_read_pixel(g, 11, 10), 0x3001280124012201ull);
    // x = 12: half of odd, rounded up at the half.
    EXPECT_EQ(tilegrid_read_pixel(g, 12, 10), 0x1001080104010201ull);
    EXPECT_EQ(tilegrid_read_pixel(g, 11, 11), 0u);
    tilegrid_destroy(g);
    // A quarter: weights 64 and 192 of 256.
    const double quarter[9] = {1, 0, -0.25, 0, 1, 0, 0, 0, 1};
    g = mapped(l, quarter, {0, 0, 64, 64}, XFORM_SAMPLE_BILINEAR, &empty);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(tilegrid_read_pixel(g, 10, 10), 0x3000300030003000ull);
    EXPECT_EQ(tilegrid_read_pixel(g, 13, 10), 0u) << "beyond the reach of the last pixel";
    tilegrid_destroy(g);
}

TEST_F(XformSample, NothingLandingGivesNoGrid)
{
    HistCanvas hc(64, 64);
    Layer* l = hc.layer;
    ASSERT_EQ(layer_fill_rect(l, 0, 0, 8, 8, 0x4000400040004000ull), 0);
    bool empty = false;
    EXPECT_EQ(mapped(l, k_identity, {100, 100, 200, 200}, XFORM_SAMPLE_BILINEAR, &empty), nullptr);
    EXPECT_TRUE(empty);
    HistCanvas blank(32, 32);
    empty = false;
    EXPECT_EQ(mapped(blank.layer, k_identity, {0, 0, 32, 32}, XFORM_SAMPLE_NEAREST, &empty), nullptr);
    EXPECT_TRUE(empty);
}

TEST_F(XformSample, SamePixelsWithAnyWorkerCount)
{
    ops_same_with_workers([] {
        HistCanvas hc(160, 96);
        histtest_paint(hc.c, hc.layer, nullptr, histtest_random_writes(13, 0, 0, 5, 3, 12));
        XformFrame f;
        const Rect s = {0, 0, 160, 96};
        xform_frame_reset(&f, &s);
        // Turned (affine), and a corner of the turned frame pulled far out
        // (projective), in both interpolations.
        XformFrame turned, deformed;
        xform_frame_drag(&turned, &f, XFORM_HIT_ROTATE, 9, {200, 48}, {180, 110}, 0);
        Vec2 c[4];
        xform_frame_corners(&turned, c);
        if (xform_frame_drag(&deformed, &turned, XFORM_HIT_CORNER_FREE, 14, c[2], {c[2].x + 90, c[2].y + 40}, 0) < 0)
            return std::vector<u64>{};
        std::vector<u64> px;
        for (const XformFrame* fr : {&turned, &deformed})
            for (const u32 interp : {XFORM_SAMPLE_NEAREST, XFORM_SAMPLE_BILINEAR}) {
                double inv[9];
                if (!xform_frame_inverse(fr, inv)) return std::vector<u64>{};
                const Rect d = xform_frame_bounds(fr);
                bool empty = false;
                TileGrid* g = tilegrid_mapped(hc.layer->levels[0], LAYER_TYPE_NORM, 0, inv, &d, interp, &empty);
                if (!g) return std::vector<u64>{};
                const std::vector<u64> one = ops_pixels(g, d.left, d.top, d.right, d.bottom);
                px.insert(px.end(), one.begin(), one.end());
                tilegrid_destroy(g);
            }
        return px;
    });
}

// A frame squashed to a sliver has an inverse that throws samples far past
// 32-bit coordinates while the tile's footprint still spans the content:
// those samples read nothing (nor overflow on their way), and a pixel
// whose sample falls on the content still gets it.
TEST_F(XformSample, FarSamplesReadNothing)
{
    HistCanvas hc(64, 64);
    Layer* l = hc.layer;
    ASSERT_EQ(layer_fill_rect(l, 0, 0, 64, 64, 0x4000400040004000ull), 0);
    for (const u32 interp : {XFORM_SAMPLE_NEAREST, XFORM_SAMPLE_BILINEAR}) {
        SCOPED_TRACE(interp);
        // Destination x = -1 samples at 2^31 (bilinear's left neighbour
        // 2^31 - 1, the largest 32-bit column), x = -3 at 147483648.
        const double beyond[9] = {1e9, 0, 2647483648.0, 0, 1, 0, 0, 0, 1};
        bool empty = false;
        EXPECT_EQ(mapped(l, beyond, {-64, 0, 64, 64}, interp, &empty), nullptr);
        EXPECT_TRUE(empty);
        // Shifted so that x = -3 samples the content at 32.5.
        const double onto[9] = {1e9, 0, 2.5e9 + 32.5, 0, 1, 0, 0, 0, 1};
        TileGrid* g = mapped(l, onto, {-64, 0, 64, 64}, interp, &empty);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(tilegrid_read_pixel(g, -3, 10), 0x4000400040004000ull);
        EXPECT_EQ(tilegrid_read_pixel(g, -2, 10), 0u);
        EXPECT_EQ(tilegrid_read_pixel(g, -4, 10), 0u);
        tilegrid_destroy(g);
    }
}

// A projective frame (one corner of a square pulled out) over a solid
// square: every destination pixel whose centre lies a pixel or more inside
// the quadrilateral of the frame's corners holds the colour, every one a
// pixel or more outside holds nothing, computed here from the corners alone.
// Pixels beyond the map's horizon (the destination reaching past where the
// pulled edges would meet) read nothing.
TEST_F(XformSample, ProjectiveMapFillsTheQuadrilateral)
{
    HistCanvas hc(128, 128);
    Layer* l = hc.layer;
    const u64 full = 0x4000400040004000ull;
    ASSERT_EQ(layer_fill_rect(l, 20, 20, 80, 80, full), 0);
    XformFrame f;
    const Rect s = {20, 20, 80, 80};
    xform_frame_reset(&f, &s);
    const Vec2 q[4] = {{20, 20}, {80, 20}, {110, 100}, {20, 80}};
    ASSERT_TRUE(xform_frame_set_corners(&f, q));
    double inv[9];
    ASSERT_TRUE(xform_frame_inverse(&f, inv));
    ASSERT_FALSE(inv[6] == 0 && inv[7] == 0) << "the map stayed affine";
    // Signed distance of a point from each edge, inside positive.
    const auto inside_by = [&](double x, double y) {
        double least = 1e300;
        for (int i = 0; i < 4; i++) {
            const Vec2 a = q[i], b = q[(i + 1) & 3];
            const double len = std::hypot(b.x - a.x, b.y - a.y);
            least = std::fmin(least, ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x)) / len);
        }
        return least;
    };
    for (const u32 interp : {XFORM_SAMPLE_NEAREST, XFORM_SAMPLE_BILINEAR}) {
        SCOPED_TRACE(interp);
        const Rect d = {-200, -200, 400, 400}; // far past the horizon on one side
        bool empty = true;
        TileGrid* g = mapped(l, inv, d, interp, &empty);
        ASSERT_NE(g, nullptr);
        u32 in_wrong = 0, out_wrong = 0, in_count = 0;
        for (i32 y = d.top; y < d.bottom; y++)
            for (i32 x = d.left; x < d.right; x++) {
                const double k = inside_by(x + 0.5, y + 0.5);
                const u64 p = tilegrid_read_pixel(g, x, y);
                if (k >= 1) in_wrong += p != full, in_count++;
                else if (k <= -1) out_wrong += p != 0;
            }
        EXPECT_GT(in_count, 3000u);
        EXPECT_EQ(in_wrong, 0u);
        EXPECT_EQ(out_wrong, 0u);
        tilegrid_destroy(g);
    }
}
