// The transform's sampler: the identity and whole-pixel moves copy pixels
// exactly, nearest repeats pixels under a scale and carries them under a
// quarter turn, bilinear mixes per channel with weights in 1/256 (cases
// worked by hand), nothing landing gives no grid, and any worker count
// gives the same pixels.
#include "history/tests/support/histcanvas.h"
#include "history/tests/support/opsfix.h"

#include "document/layertiles.h"
#include "document/tilegrid.h"
#include "transform/xformframe.h"
#include "transform/xformsample.h"

namespace {

struct XformSample : OpsFixture {};

// Source point = inv (destination point); these are the inverses of the
// frames named.
constexpr double k_identity[6] = {1, 0, 0, 0, 1, 0};

TileGrid* mapped(const Layer* l, const double inv[6], Rect dest, u32 interp, bool* empty)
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
        double inv[6];
        i32 dx, dy; // destination (x, y) shows source (x - dx, y - dy)
        u32 interp;
    } cases[] = {
        {"identity, nearest", {1, 0, 0, 0, 1, 0}, 0, 0, XFORM_SAMPLE_NEAREST},
        {"identity, bilinear", {1, 0, 0, 0, 1, 0}, 0, 0, XFORM_SAMPLE_BILINEAR},
        {"moved by (5, 3), bilinear", {1, 0, -5, 0, 1, -3}, 5, 3, XFORM_SAMPLE_BILINEAR},
        {"moved by (-33, 40), nearest", {1, 0, 33, 0, 1, -40}, -33, 40, XFORM_SAMPLE_NEAREST},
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
    const double half[6] = {0.5, 0, 0, 0, 0.5, 0};
    TileGrid* g = mapped(l, half, {0, 0, 128, 128}, XFORM_SAMPLE_NEAREST, &empty);
    ASSERT_NE(g, nullptr);
    std::vector<u64> repeated;
    for (i32 y = 0; y < 128; y++)
        for (i32 x = 0; x < 128; x++) repeated.push_back(tilegrid_read_pixel(l->levels[0], x / 2, y / 2));
    EXPECT_TRUE(ops_pixels(g, 0, 0, 128, 128) == repeated);
    tilegrid_destroy(g);
    // Forward (x, y) -> (-y, x); inverse (x, y) -> (y, -x).
    const double turn[6] = {0, 1, 0, -1, 0, 0};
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
    const double shift[6] = {1, 0, -0.5, 0, 1, 0};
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
    const double quarter[6] = {1, 0, -0.25, 0, 1, 0};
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
        XformFrame turned;
        xform_frame_drag(&turned, &f, XFORM_HIT_ROTATE, 9, {200, 48}, {180, 110}, 0);
        double inv[6];
        if (!xform_frame_inverse(&turned, inv)) return std::vector<u64>{};
        const Rect d = xform_frame_bounds(&turned);
        bool empty = false;
        TileGrid* g = tilegrid_mapped(hc.layer->levels[0], LAYER_TYPE_NORM, 0, inv, &d, XFORM_SAMPLE_BILINEAR, &empty);
        if (!g) return std::vector<u64>{};
        std::vector<u64> px = ops_pixels(g, d.left, d.top, d.right, d.bottom);
        tilegrid_destroy(g);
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
        const double beyond[6] = {1e9, 0, 2647483648.0, 0, 1, 0};
        bool empty = false;
        EXPECT_EQ(mapped(l, beyond, {-64, 0, 64, 64}, interp, &empty), nullptr);
        EXPECT_TRUE(empty);
        // Shifted so that x = -3 samples the content at 32.5.
        const double onto[6] = {1e9, 0, 2.5e9 + 32.5, 0, 1, 0};
        TileGrid* g = mapped(l, onto, {-64, 0, 64, 64}, interp, &empty);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(tilegrid_read_pixel(g, -3, 10), 0x4000400040004000ull);
        EXPECT_EQ(tilegrid_read_pixel(g, -2, 10), 0u);
        EXPECT_EQ(tilegrid_read_pixel(g, -4, 10), 0u);
        tilegrid_destroy(g);
    }
}
