// Edges sweep: several paths composed exactly by path id (colour
// resolution) or by a vector layer's fill and stroke state (layer
// resolution); the ellipse inscribed in a quadrilateral.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/job.h"
#include "foundation/tests/fuzz_rounds.h"
#include "support/vrscan.h"
#include "support/vrtest.h"
#include "raster/vector_style.h"

namespace {

u32 channel(u32 c, int k) { return c >> (8 * k) & 0xFF; }

const u32 RED = 0xFFFF0000u;  // premultiplied bytes B, G, R, A
const u32 BLUE = 0xFF0000FFu;

} // namespace

// Two opaque squares overlapping: the later one's colour in the overlap, and
// along its edge inside the earlier square each pixel is the exact area mix
// of the two colours, fully opaque (no seam).
TEST(VRasterEdges, LaterPathWinsWithoutSeams)
{
    const Contours a = vrref_rect(4.3, 4.3, 20.6, 20.6), b = vrref_rect(10.5, 10.25, 28.7, 28.3, true);
    VrScan s({0, 0, 32, 32}, 4);
    vrref_fill(s.r, a, VR_NON_ZERO, (i32)RED);
    vrref_fill(s.r, b, VR_EVEN_ODD, (i32)BLUE);
    const std::vector<u32> got = s.colour();
    EXPECT_EQ(got, s.colour(vrscan_resolve_all));
    const std::vector<double> ca = vrref_coverage(a, -1, 32, 32), cb = vrref_coverage(b, -1, 32, 32);
    const std::vector<double> cab = vrref_coverage(vrref_rect(10.5, 10.25, 20.6, 20.6), -1, 32, 32);
    for (int i = 0; i < 32 * 32; i++) {
        const double red = ca[i] - cab[i], blue = cb[i];
        const u32 want[4] = {(u32)std::lround(255 * blue), 0, (u32)std::lround(255 * red),
                             (u32)std::lround(255 * (red + blue))};
        for (int k = 0; k < 4; k++)
            EXPECT_NEAR((int)channel(got[i], k), (int)want[k], 1) << "pixel " << i % 32 << "," << i / 32 << " ch " << k;
    }
    EXPECT_EQ(got[15 * 32 + 15], BLUE);
    EXPECT_EQ(got[6 * 32 + 6], RED);
    EXPECT_EQ(channel(got[15 * 32 + 10], 3), 255u); // the seam pixel: half red, half blue, opaque
    EXPECT_EQ(channel(got[15 * 32 + 10], 2), 128u);
    EXPECT_EQ(channel(got[15 * 32 + 10], 0), 128u);
}

TEST(VRasterEdges, PartialCoverageAndWindingOfOnePath)
{
    {
        VrScan s({0, 0, 16, 16}, 4);
        vrref_fill(s.r, vrref_rect(0, 0, 4.5, 4), VR_NON_ZERO, (i32)RED);
        const std::vector<u32> got = s.colour();
        EXPECT_EQ(got[2 * 16 + 4], 0x80800000u); // half of every channel of red
        EXPECT_EQ(got[2 * 16 + 3], RED);
        EXPECT_EQ(got[2 * 16 + 5], 0u);
    }
    // One path with the same square twice: covered once under non-zero, not
    // at all under even-odd.
    Contours twice = vrref_rect(2.25, 2.5, 9.75, 9.5);
    twice.push_back(twice[0]);
    for (u8 winding : {VR_NON_ZERO, VR_EVEN_ODD}) {
        VrScan s({0, 0, 16, 16}, 4), once({0, 0, 16, 16}, 4);
        vrref_fill(s.r, twice, winding, (i32)RED);
        vrref_fill(once.r, vrref_rect(2.25, 2.5, 9.75, 9.5), winding, (i32)RED);
        const std::vector<u32> got = s.colour();
        if (winding == VR_NON_ZERO)
            EXPECT_EQ(got, once.colour());
        else
            for (u32 v : got) EXPECT_EQ(v, 0u);
    }
}

// Random overlapping polygons (self-crossing ones included) with random
// colours and rules: each channel within one step of the exact colour sums.
TEST(VRasterEdges, RandomOverlapsMatchTheExactReference)
{
    u64 seed = 11;
    auto rnd = [&]() {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (double)(seed >> 11) / 9007199254740992.0;
    };
    const int rounds = (int)fuzz_rounds(30);
    for (int round = 0; round < rounds; round++) {
        const int w = 10 + (int)(rnd() * 60), h = 10 + (int)(rnd() * 50), ox = (int)(rnd() * 90) - 45;
        const int shift = round % 6;
        VrScan s({ox, -7, ox + w, h - 7}, shift);
        std::vector<RefPath> paths;
        const int n = 2 + (int)(rnd() * 4);
        for (int k = 0; k < n; k++) {
            RefPath p;
            p.contours.resize(1);
            const int pts = 3 + (int)(rnd() * 6);
            for (int i = 0; i < pts; i++) p.contours[0].push_back({rnd() * (w + 10) - 5, rnd() * (h + 10) - 5});
            p.mask = rnd() < 0.5 ? 1 : -1;
            p.colour = (u32)(rnd() * 4294967295.0);
            Contours placed = p.contours;
            for (auto& v : placed[0]) v = {v.x + ox, v.y - 7};
            vrref_fill(s.r, placed, p.mask == 1 ? VR_EVEN_ODD : VR_NON_ZERO, (i32)p.colour);
            paths.push_back(p);
        }
        const std::vector<u32> got = s.colour();
        const auto want = vrref_colour(paths, w, h);
        for (int i = 0; i < w * h; i++)
            for (int k = 0; k < 4; k++)
                ASSERT_NEAR((double)channel(got[i], k), want[i][k], 1.0)
                    << "round " << round << " pixel " << i % w << "," << i / w << " channel " << k;
    }
}

// A single opaque white path: the colour resolution's alpha is the mask
// sweep's coverage in bytes.
TEST(VRasterEdges, OnePathMatchesTheMaskSweep)
{
    VrScan s({0, 0, 80, 60}, 5);
    Contours shape = {{{3.3, 5.1}, {70.2, 9.9}, {40.7, 55.5}, {35.1, 20.2}, {12.6, 50.4}}};
    vrref_fill(s.r, shape, VR_EVEN_ODD, -1);
    const std::vector<u32> col = s.colour();
    const std::vector<u16> mask = vrscan_mask(s.r, s.c);
    for (size_t i = 0; i < col.size(); i++) {
        const double want = mask[i] * 255.0 / 16384.0;
        for (int k = 0; k < 4; k++) ASSERT_NEAR(channel(col[i], k), want, 1.0) << i;
    }
}

// The sweep stops at a caller's rectangle entry and hands it back; given
// the rectangle it returns the entry after it.
TEST(VRasterEdges, RectangleEntriesSplitTheRow)
{
    VrScan s({0, 0, 32, 16}, 4);
    vrref_fill(s.r, vrref_rect(1, 1, 5, 5), VR_NON_ZERO, (i32)RED);
    const Rect img = {8, 2, 12, 6};
    vraster_add_rect_entry(s.r, &img, 0x100);
    vrref_fill(s.r, vrref_rect(20, 1, 25, 5), VR_NON_ZERO, (i32)BLUE);
    ASSERT_EQ(vraster_coverage_prepare(s.c, s.r), 0);
    i32 x0, x1;
    BucketEntry* e = vraster_row_begin(s.r, s.c, 0, &x0, &x1);
    BucketEntry* rect_entry = vraster_sweep_edges(s.r, s.c, 0, x0, x1, e);
    ASSERT_NE(rect_entry, nullptr);
    EXPECT_TRUE(vraster_entry_is_rect(rect_entry));
    EXPECT_EQ(vraster_entry_tag(rect_entry), 0x100u);
    u32 buf[256], uni;
    vraster_cell_colour32(s.r, s.c, 0, buf, 16, &uni);
    EXPECT_EQ(buf[2 * 16 + 2], RED);
    vraster_row_end(s.r, s.c, x1 - x0);
    BucketEntry* after = vraster_sweep_edges(s.r, s.c, 0, x0, x1, rect_entry);
    EXPECT_EQ(after, rect_entry->next);
    vraster_row_end(s.r, s.c, x1 - x0);
    EXPECT_EQ(vraster_sweep_edges(s.r, s.c, 0, x0, x1, after), nullptr);
    vraster_cell_colour32(s.r, s.c, 1, buf, 16, &uni);
    EXPECT_EQ(buf[2 * 16 + 6], BLUE);
    vraster_row_end(s.r, s.c, x1 - x0);
}

// Vector layer: each object's fill (paint 4 i) and stroke (4 i + 1), the
// stroke mode and the fill-over-stroke flag decide the colour.
TEST(VRasterEdges, LayerResolution)
{
    const u16 F[4] = {1000, 2000, 3000, 0xFFFF}, S[4] = {40000, 50000, 60000, 0xFFFF};
    auto colour = [](const u16* c) {
        u64 v = 0;
        for (int k = 0; k < 4; k++) v |= (u64)c[k] << (16 * k);
        return v;
    };
    const u64 fill = colour(F), stroke = colour(S);
    // Object 0: a square (8, 8)-(24, 24) stroked 2 pixels each side.
    auto object_square = [](VectorRasteriser* r, int index) {
        vraster_path_begin(r);
        const Vec2 p[4] = {{8, 8}, {24, 8}, {24, 24}, {8, 24}};
        vraster_move_to(r, &p[0]);
        for (int k = 1; k < 4; k++) vraster_line_to(r, 0, 0, &p[k]);
        vraster_close_subpath(r, 0, 0);
        vraster_path_fill(r, VR_NON_ZERO, 0, 4 * index);
        vraster_path_stroke(r, 2, 2, 4 * index + 1);
        vraster_path_discard(r);
    };
    struct Case {
        i32 mode;
        u8 fos;
        u64 outside_fill, inside_fill_in_stroke, fill_only;
    };
    const Case cases[] = {
        {0, 0, stroke, stroke, fill},
        {1, 0, 0, stroke, fill},
        {2, 0, stroke, fill, fill},
        {7, 0, stroke, fill, fill},
    };
    for (const Case& k : cases) {
        VrScan s({0, 0, 32, 32}, 4);
        object_square(s.r, 0);
        VectorLayerStyle style = {};
        memcpy(style.fill_colour, F, sizeof(F));
        memcpy(style.stroke_colour, S, sizeof(S));
        style.stroke_mode = k.mode;
        style.fill_over_stroke = k.fos;
        ASSERT_EQ(vraster_coverage_prepare(s.c, s.r), 0);
        const std::vector<u64> got = vrscan_layer(s.r, s.c, &style);
        EXPECT_EQ(got[16 * 32 + 7], k.outside_fill) << "mode " << k.mode;
        EXPECT_EQ(got[16 * 32 + 8], k.inside_fill_in_stroke) << "mode " << k.mode;
        EXPECT_EQ(got[16 * 32 + 16], k.fill_only) << "mode " << k.mode;
        EXPECT_EQ(got[16 * 32 + 5], 0u) << "mode " << k.mode;
    }
    // Fill over stroke between objects: object 1's stroke crosses object
    // 0's fill; with the flag the fill shows there, without it the stroke.
    for (u8 fos : {0, 1}) {
        VrScan s({0, 0, 48, 32}, 4);
        object_square(s.r, 0);
        vraster_path_begin(s.r);
        const Vec2 a = {16, 2}, b = {40, 2}, c = {40, 30}, d = {16, 30};
        vraster_move_to(s.r, &a);
        vraster_line_to(s.r, 0, 0, &b);
        vraster_line_to(s.r, 0, 0, &c);
        vraster_line_to(s.r, 0, 0, &d);
        vraster_close_subpath(s.r, 0, 0);
        vraster_path_stroke(s.r, 1.5f, 1.5f, 4 * 1 + 1);
        vraster_path_discard(s.r);
        VectorLayerStyle style = {};
        memcpy(style.fill_colour, F, sizeof(F));
        memcpy(style.stroke_colour, S, sizeof(S));
        style.fill_over_stroke = fos;
        ASSERT_EQ(vraster_coverage_prepare(s.c, s.r), 0);
        const std::vector<u64> got = vrscan_layer(s.r, s.c, &style);
        // Object 1's stroke runs x 14.5..17.5 over object 0's fill.
        EXPECT_EQ(got[12 * 48 + 15], fos ? fill : stroke) << (int)fos;
        EXPECT_EQ(got[12 * 48 + 16], fos ? fill : stroke) << (int)fos;
        EXPECT_EQ(got[12 * 48 + 39], stroke);
        EXPECT_EQ(got[12 * 48 + 30], 0u);
        // The 32-bit output keeps channels 0 and 1.
        i32 x0, x1;
        BucketEntry* e = vraster_row_begin(s.r, s.c, 0, &x0, &x1);
        vraster_sweep_edges(s.r, s.c, 0, x0, x1, e);
        u32 b32[256], u32v;
        u64 b64[256], u64v;
        vraster_cell_layer32(s.r, s.c, 1, &style, b32, 16, &u32v);
        vraster_row_end(s.r, s.c, x1 - x0);
        e = vraster_row_begin(s.r, s.c, 0, &x0, &x1);
        vraster_sweep_edges(s.r, s.c, 0, x0, x1, e);
        vraster_cell_layer64(s.r, s.c, 1, &style, b64, 16, &u64v);
        vraster_row_end(s.r, s.c, x1 - x0);
        for (int i = 0; i < 256; i++) EXPECT_EQ(b32[i], (u32)b64[i]) << i;
    }
}

// The ellipse inscribed in a square is its circle, whichever way the corners
// run (the direction flag is inverted for negative turns); a dart draws
// nothing.
TEST(VRasterEdges, EllipseInQuad)
{
    const Vec2 p[4] = {{10, 10}, {50, 10}, {50, 50}, {10, 50}};
    double sign[2] = {0, 0};
    for (int order = 0; order < 2; order++) {
        VrScan s({0, 0, 64, 64}, 4);
        if (order == 0)
            vraster_ellipse_in_quad(s.r, &p[0], &p[1], &p[2], &p[3], 0.5, 0x1000, 7);
        else
            vraster_ellipse_in_quad(s.r, &p[0], &p[3], &p[2], &p[1], 0.5, 0x1000, 7);
        EXPECT_NEAR(vrtest_area(s.r), M_PI * 400, 4.0) << order; // chords lose a little
        const std::vector<double> acc = vrtest_coverage(s.r);
        sign[order] = vrtest_at(s.r, acc, 30, 30);
        EXPECT_NEAR(std::fabs(sign[order]), 1.0, 1e-9);
        EXPECT_EQ(vrtest_at(s.r, acc, 12, 12), 0.0);
    }
    EXPECT_EQ(sign[0], sign[1]);
    VrScan s({0, 0, 64, 64}, 4);
    const Vec2 dart[4] = {{10, 10}, {50, 30}, {10, 50}, {25, 30}};
    vraster_ellipse_in_quad(s.r, &dart[0], &dart[1], &dart[2], &dart[3], 0.5, 0, 7);
    EXPECT_TRUE(vrtest_edges(s.r).empty());
}

// Colour scans on 1, 2, 3 and 8 workers with contexts from one pool set.
TEST(VRasterEdges, WorkersGiveIdenticalColours)
{
    const Rect clip = {0, 0, 300, 200};
    VectorRasteriser* r = vraster_create(&clip, 5, false);
    u64 seed = 3;
    auto rnd = [&]() {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (double)(seed >> 11) / 9007199254740992.0;
    };
    for (int k = 0; k < 8; k++) {
        Contours c(1);
        for (int i = 0; i < 7; i++) c[0].push_back({rnd() * 320 - 10, rnd() * 220 - 10});
        vrref_fill(r, c, k & 1 ? VR_EVEN_ODD : VR_NON_ZERO, (i32)(0xFF000000u | (u32)(rnd() * 0xFFFFFF)));
    }
    CoveragePoolSet set;
    ASSERT_EQ(vraster_poolset_init(&set, 5, false), 0);
    std::vector<u32> serial((size_t)300 * 200, 0);
    CoverageContext* c0 = vraster_coverage_create_shared(&set);
    ASSERT_EQ(vraster_coverage_prepare(c0, r), 0);
    vrscan_colour_rows(r, c0, 1, 0, &serial);
    vraster_coverage_destroy(&c0);
    struct Job {
        VectorRasteriser* r;
        CoveragePoolSet* set;
        std::vector<u32>* out;
    };
    for (i32 workers : {1, 2, 3, 8}) {
        job_set_worker_count(JOB_AFFINITY_NONE, workers);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        std::vector<u32> out((size_t)300 * 200, 0);
        Job job = {r, &set, &out};
        job_run(
            [](i32 count, i32 index, void* data, void*) {
                Job* j = (Job*)data;
                CoverageContext* c = vraster_coverage_create_shared(j->set);
                if (c && vraster_coverage_prepare(c, j->r) == 0) vrscan_colour_rows(j->r, c, count, index, j->out);
                vraster_coverage_destroy(&c);
            },
            &job, nullptr);
        job_wait();
        job_pool_stop();
        EXPECT_EQ(out, serial) << workers << " workers";
    }
    vraster_poolset_term(&set);
    vraster_destroy(&r);
}
