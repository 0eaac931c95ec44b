// Mask sweep: exact coverage under both winding rules against an
// independent area reference, carries across unit boundaries, tiles swept in
// pieces, the consumers' unit walk, crafted input and scans split over
// workers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/tests/rng.h"
#include "foundation/tests/fuzz_rounds.h"
#include "support/vrscan.h"
#include "support/vrtest.h"

namespace {

Contours star(double cx, double cy, double radius)
{
    std::vector<Vec2> p;
    for (int k = 0; k < 5; k++) {
        const double a = -M_PI / 2 + k * 4 * M_PI / 5;
        p.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a)});
    }
    return {p};
}

// Random polygons, some self-crossing, partly outside the clip.
Contours random_polygon(TestRng& g, double w, double h, bool* simple = nullptr)
{
    Contours out;
    const int contours = 1 + (int)g.below(2);
    if (simple) *simple = contours == 1;
    for (int k = 0; k < contours; k++) {
        std::vector<Vec2> p;
        const int n = 3 + (int)g.below(9);
        const bool star_shaped = g.below(2) == 0;
        if (simple && !star_shaped) *simple = false;
        const double cx = g.unit() * w, cy = g.unit() * h;
        for (int i = 0; i < n; i++) {
            if (star_shaped) {
                const double a = 2 * M_PI * (i + g.unit() * 0.9) / n, rad = 3 + g.unit() * w * 0.6;
                p.push_back({cx + rad * std::cos(a), cy + rad * std::sin(a)});
            } else {
                p.push_back({g.unit() * (w + 16) - 8, g.unit() * (h + 16) - 8});
            }
        }
        out.push_back(p);
    }
    return out;
}

Contours translated(const Contours& c, double dx, double dy)
{
    Contours out = c;
    for (auto& p : out)
        for (auto& v : p) v = {v.x + dx, v.y + dy};
    return out;
}

// Largest difference between the sweep (0..0x4000) and the reference (0..1).
double max_error(const std::vector<u16>& got, const std::vector<double>& want, int* where)
{
    double worst = 0;
    for (size_t i = 0; i < got.size(); i++) {
        const double d = std::fabs(got[i] / 16384.0 - std::fmin(want[i], 1.0));
        if (d > worst) {
            worst = d;
            *where = (int)i;
        }
    }
    return worst;
}

} // namespace

// A rectangle (0, 0)-(40, 16) with 16-pixel units: the unit holding the right
// edge is written exactly and reports 0 (nothing carried further); the first
// unit carries full coverage on; the unit between has no buffers.
TEST(VRasterMask, CellResultDescribesTheCarry)
{
    VrScan s({0, 0, 64, 16}, 4);
    vrref_fill(s.r, vrref_rect(0, 0, 40, 16), VR_NON_ZERO, 1);
    ASSERT_EQ(vraster_coverage_prepare(s.c, s.r), 0);
    i32 x0, x1;
    BucketEntry* e = vraster_row_begin(s.r, s.c, 0, &x0, &x1);
    EXPECT_EQ(x0, 0);
    EXPECT_EQ(x1, 3);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(vraster_sweep_mask(s.r, s.c, 0, x0, x1, e, nullptr, nullptr), nullptr);
    EXPECT_TRUE(vraster_unit_has_cells(s.c, 0));
    EXPECT_FALSE(vraster_unit_has_cells(s.c, 1));
    EXPECT_TRUE(vraster_unit_has_cells(s.c, 2));
    u16 buf[256], uni = 7;
    EXPECT_EQ(vraster_cell_mask16(s.r, s.c, 0, buf, 16, &uni), 1);
    EXPECT_EQ(uni, 0x4000);
    for (u16 v : buf) EXPECT_EQ(v, 0x4000);
    EXPECT_EQ(vraster_cell_mask16(s.r, s.c, 2, buf, 16, &uni), 0);
    EXPECT_EQ(uni, 0);
    for (int i = 0; i < 16; i++)
        for (int j = 0; j < 16; j++) EXPECT_EQ(buf[i * 16 + j], j < 8 ? 0x4000 : 0) << i << "," << j;
    vraster_row_end(s.r, s.c, x1 - x0);
}

// Rows carrying different values give 2; a unit without buffers after it is
// filled row by row with each row's own carry.
TEST(VRasterMask, MixedCarryFillsEachRowWithItsOwn)
{
    VrScan s({0, 0, 64, 16}, 4);
    vrref_fill(s.r, {{{0, 0}, {8, 0}, {8, 8}, {0, 8}}}, VR_NON_ZERO, 1); // top half of the rows
    ASSERT_EQ(vraster_coverage_prepare(s.c, s.r), 0);
    i32 x0, x1;
    BucketEntry* e = vraster_row_begin(s.r, s.c, 0, &x0, &x1);
    vraster_sweep_mask(s.r, s.c, 0, 0, 4, e, nullptr, nullptr);
    u16 buf[256], uni;
    // Nothing carried out of unit 0: the shape ends inside it.
    EXPECT_EQ(vraster_cell_mask16(s.r, s.c, 0, buf, 16, &uni), 0);
    vraster_row_end(s.r, s.c, 4);

    vraster_clear(s.r);
    vrref_fill(s.r, {{{0, 0}, {40, 0}, {40, 4.5}, {0, 4.5}}}, VR_NON_ZERO, 1);
    e = vraster_row_begin(s.r, s.c, 0, &x0, &x1);
    vraster_sweep_mask(s.r, s.c, 0, x0, x1, e, nullptr, nullptr);
    EXPECT_EQ(vraster_cell_mask16(s.r, s.c, 0, buf, 16, &uni), 2);
    EXPECT_EQ(uni, 0);
    EXPECT_FALSE(vraster_unit_has_cells(s.c, 1));
    EXPECT_EQ(vraster_cell_mask16(s.r, s.c, 1, buf, 16, &uni), 2);
    for (int i = 0; i < 16; i++) EXPECT_EQ(buf[i * 16 + 5], i < 4 ? 0x4000 : (i == 4 ? 0x2000 : 0)) << i;
    vraster_row_end(s.r, s.c, x1 - x0);
}

// Even-odd against non-zero where contours overlap or cross themselves.
TEST(VRasterMask, WindingRules)
{
    struct Case {
        const char* name;
        Contours shape;
        u8 winding;
        int x, y;
        u16 want;
    };
    Contours two = vrref_rect(2, 2, 20, 20);
    two.push_back(vrref_rect(10, 10, 28, 28)[0]);
    Contours opposite = vrref_rect(2, 2, 20, 20);
    opposite.push_back(vrref_rect(10, 10, 28, 28, true)[0]);
    const Case cases[] = {
        {"overlap even-odd", two, VR_EVEN_ODD, 15, 15, 0},
        {"overlap non-zero", two, VR_NON_ZERO, 15, 15, 0x4000},
        {"opposite non-zero", opposite, VR_NON_ZERO, 15, 15, 0},
        {"outside overlap", two, VR_EVEN_ODD, 5, 5, 0x4000},
        {"star centre even-odd", star(16, 17, 14), VR_EVEN_ODD, 16, 17, 0},
        {"star centre non-zero", star(16, 17, 14), VR_NON_ZERO, 16, 17, 0x4000},
        {"star point even-odd", star(16, 17, 14), VR_EVEN_ODD, 15, 9, 0x4000},
    };
    for (const Case& k : cases) {
        VrScan s({0, 0, 32, 32}, 4);
        vrref_fill(s.r, k.shape, k.winding, 1);
        const std::vector<u16> m = s.mask();
        EXPECT_EQ(m[k.y * 32 + k.x], k.want) << k.name;
        const std::vector<double> ref = vrref_coverage(k.shape, k.winding == VR_EVEN_ODD ? 1 : -1, 32, 32);
        int at = 0;
        EXPECT_LE(max_error(m, ref, &at), 1.0 / 255) << k.name << " at " << at % 32 << "," << at / 32;
    }
}

// Where several edges meet inside one pixel the pieces are cut into bands:
// a thin triangle whose corners all lie in one pixel, two edges crossing in
// an X, a fan of many edges through one pixel.
TEST(VRasterMask, ManyEdgesInOnePixelAreExact)
{
    std::vector<std::pair<const char*, Contours>> shapes = {
        {"triangle in a pixel", {{{5.1, 5.2}, {5.9, 5.35}, {5.3, 5.8}}}},
        {"sliver", {{{3.05, 3.1}, {9.9, 9.7}, {3.2, 3.15}}}},
        {"X crossing", {{{4, 4}, {5, 5}, {5, 4}, {4, 5}}}},
        {"X off centre", {{{4.1, 4}, {5, 4.9}, {4.9, 4.1}, {4.2, 5}}}},
        {"bow-tie", {{{2, 2}, {9.5, 9.5}, {9.5, 2.3}, {2.2, 9.5}}}},
    };
    std::vector<Vec2> fan;
    for (int k = 0; k < 40; k++) {
        const double a = k * 2 * M_PI * 17 / 40;
        fan.push_back({6.5 + 5.5 * std::cos(a), 6.5 + 5.5 * std::sin(a)});
    }
    shapes.push_back({"fan", {fan}});
    for (const auto& sh : shapes) {
        for (u8 winding : {VR_EVEN_ODD, VR_NON_ZERO}) {
            VrScan s({0, 0, 16, 16}, 4);
            vrref_fill(s.r, sh.second, winding, 1);
            const std::vector<u16> m = s.mask();
            const std::vector<double> ref = vrref_coverage(sh.second, winding == VR_EVEN_ODD ? 1 : -1, 16, 16);
            int at = 0;
            EXPECT_LE(max_error(m, ref, &at), 1.0 / 255)
                << sh.first << " rule " << (int)winding << " at " << at % 16 << "," << at / 16 << ": " << m[at]
                << " vs " << ref[at] * 16384;
        }
    }
}

// Random polygons (self-crossing ones included, partly outside the clip) on
// clips at odd offsets with every unit size: within 1/255 of the reference,
// and, for simple polygons, the sweep's results against the accumulator.
TEST(VRasterMask, RandomPolygonsMatchTheExactReference)
{
    TestRng g(20240611);
    const int rounds = (int)fuzz_rounds(60);
    for (int round = 0; round < rounds; round++) {
        const int shift = (int)g.below(6);
        const int w = 8 + (int)g.below(90), h = 8 + (int)g.below(70);
        const int ox = (int)g.below(200) - 100, oy = (int)g.below(200) - 100;
        bool simple = false;
        const Contours shape = random_polygon(g, w, h, &simple);
        const u8 winding = g.below(2) ? VR_EVEN_ODD : VR_NON_ZERO;
        VrScan s({ox, oy, ox + w, oy + h}, shift);
        vrref_fill(s.r, translated(shape, ox, oy), winding, 1);
        const std::vector<u16> m = s.mask();
        const std::vector<double> ref = vrref_coverage(shape, winding == VR_EVEN_ODD ? 1 : -1, w, h);
        int at = 0;
        const double err = max_error(m, ref, &at);
        ASSERT_LE(err, 1.0 / 255) << "round " << round << " shift " << shift << " at " << at % w << "," << at / w
                                  << ": " << m[at] << " vs " << ref[at] * 16384;
        if (simple) {
            const std::vector<double> acc = vrtest_coverage(s.r);
            for (size_t i = 0; i < acc.size(); i++)
                ASSERT_NEAR(m[i] / 16384.0, std::fabs(acc[i]), 1.0 / 255) << "round " << round << " pixel " << i;
        }
    }
}

// Tile carries: the same shape swept with every unit size gives the same
// coverage, bit for bit; the consumers' walk (skipping units without
// buffers) equals resolving every unit; and a shape swept in pieces, one
// tile-sized clip at a time, equals the whole.
TEST(VRasterMask, TilesInPiecesEqualTheWhole)
{
    Contours shape = star(150, 110, 100);
    shape.push_back({{20, 20}, {280, 30}, {270, 200}, {30, 190}});
    for (u8 winding : {VR_EVEN_ODD, VR_NON_ZERO}) {
        std::vector<u16> whole;
        for (int shift = 0; shift <= 5; shift++) {
            VrScan s({0, 0, 300, 220}, shift);
            vrref_fill(s.r, shape, winding, 1);
            const std::vector<u16> a = s.mask(vrscan_consumer_walk);
            const std::vector<u16> b = s.mask(vrscan_resolve_all);
            ASSERT_EQ(a, b) << "shift " << shift;
            if (whole.empty())
                whole = a;
            else
                ASSERT_EQ(a, whole) << "shift " << shift;
        }
        for (int ty = 0; ty < 220; ty += 32)
            for (int tx = 0; tx < 300; tx += 32) {
                const Rect tile = {tx, ty, std::min(tx + 32, 300), std::min(ty + 32, 220)};
                VrScan s(tile, 5);
                vrref_fill(s.r, shape, winding, 1);
                const std::vector<u16> part = s.mask();
                const int tw = tile.right - tile.left;
                for (int y = tile.top; y < tile.bottom; y++)
                    for (int x = tile.left; x < tile.right; x++)
                        ASSERT_NEAR(part[(y - ty) * tw + (x - tx)], whole[y * 300 + x], 1)
                            << "tile " << tx << "," << ty << " pixel " << x << "," << y;
            }
    }
}

// Crafted paths: huge, tiny, degenerate and non-number coordinates, long
// thin slivers and thousands of edges through a few pixels never crash and
// always give coverage in range.
TEST(VRasterMask, CraftedPathsStayInRange)
{
    TestRng g(77);
    const double specials[] = {0, 1e-300, -1e-300, 1e300, -1e300, INFINITY, -INFINITY, NAN, 63.999999999, 64.0000001};
    for (int round = 0; round < 150; round++) {
        VrScan s({-3, -5, 61, 59}, (int)g.below(6));
        vraster_path_begin(s.r);
        const int n = 2 + (int)g.below(round % 10 == 0 ? 600 : 12);
        for (int i = 0; i < n; i++) {
            Vec2 p;
            switch (g.below(4)) {
            case 0: p = {specials[g.below(10)], specials[g.below(10)]}; break;
            case 1: p = {30 + g.unit() * 1e-9, 30 + g.unit() * 1e-9}; break;
            default: p = {g.unit() * 80 - 10, g.unit() * 80 - 10};
            }
            if (i == 0)
                vraster_move_to(s.r, &p);
            else
                vraster_line_to(s.r, 0, 0, &p);
        }
        vraster_close_subpath(s.r, 0, 0);
        vraster_path_fill(s.r, g.below(2) ? VR_EVEN_ODD : VR_NON_ZERO, 0, 1);
        vraster_path_discard(s.r);
        for (u16 v : s.mask()) ASSERT_LE(v, 0x4000) << round;
        for (u16 v : vrscan_surface(s.r, s.c)) ASSERT_LE(v, 0x4000) << round;
        for (u32 v : vrscan_colour(s.r, s.c)) ASSERT_LE(v >> 24, 255u) << round;
    }
}

// Hundreds of edges crossing inside one pixel: the splitting is bounded, the
// scan finishes and the centre stays covered.
TEST(VRasterMask, DenseFanThroughOnePixel)
{
    const int n = 301;
    std::vector<Vec2> p;
    for (int k = 0; k < n; k++) {
        const double a = k * 2 * M_PI * (n / 2) / n;
        p.push_back({32.5 + 30 * std::cos(a), 32.5 + 30 * std::sin(a)});
    }
    for (u8 winding : {VR_NON_ZERO, VR_EVEN_ODD}) {
        VrScan s({0, 0, 64, 64}, 5);
        vrref_fill(s.r, {p}, winding, 1);
        const std::vector<u16> m = s.mask();
        // Every edge passes within 0.16 of the centre: under even-odd the
        // centre pixel is a mix of rings of both parities.
        if (winding == VR_NON_ZERO)
            EXPECT_EQ(m[32 * 64 + 32], 0x4000);
        else
            EXPECT_TRUE(m[32 * 64 + 32] > 0x1000 && m[32 * 64 + 32] < 0x3000) << m[32 * 64 + 32];
        EXPECT_EQ(m[1 * 64 + 1], 0);
    }
}

// Contexts made from one pool set scan one rasteriser on 1, 2, 3 and 8
// workers, each its own stripe of unit rows: identical to one thread.
TEST(VRasterMask, WorkersGiveIdenticalCoverage)
{
    TestRng g(5);
    const Rect clip = {0, 0, 400, 300};
    VectorRasteriser* r = vraster_create(&clip, 5, false);
    for (int k = 0; k < 6; k++) vrref_fill(r, random_polygon(g, 400, 300), k & 1 ? VR_EVEN_ODD : VR_NON_ZERO, k);
    CoveragePoolSet set;
    ASSERT_EQ(vraster_poolset_init(&set, 5, false), 0);
    std::vector<u16> serial((size_t)400 * 300, 0);
    {
        CoverageContext* c = vraster_coverage_create_shared(&set);
        ASSERT_EQ(vraster_coverage_prepare(c, r), 0);
        vrscan_mask_rows(r, c, 1, 0, &serial);
        vraster_coverage_destroy(&c);
    }
    struct Job {
        VectorRasteriser* r;
        CoveragePoolSet* set;
        std::vector<u16>* out;
        std::vector<int>* failed;
    };
    for (i32 workers : {1, 2, 3, 8}) {
        job_set_worker_count(JOB_AFFINITY_NONE, workers);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        std::vector<u16> out((size_t)400 * 300, 0);
        std::vector<int> failed(64, 0);
        Job job = {r, &set, &out, &failed};
        job_run(
            [](i32 count, i32 index, void* data, void*) {
                Job* j = (Job*)data;
                CoverageContext* c = vraster_coverage_create_shared(j->set);
                if (!c || vraster_coverage_prepare(c, j->r) != 0) {
                    (*j->failed)[index] = 1;
                    vraster_coverage_destroy(&c);
                    return;
                }
                vrscan_mask_rows(j->r, c, count, index, j->out);
                vraster_coverage_destroy(&c);
            },
            &job, nullptr);
        job_wait();
        job_pool_stop();
        for (int f : failed) EXPECT_EQ(f, 0);
        EXPECT_EQ(out, serial) << workers << " workers";
    }
    vraster_poolset_term(&set);
    vraster_destroy(&r);
}
