// Random paths, strokes, shapes and glyph outlines with huge, tiny,
// degenerate and non-number coordinates: no crash, every bucket entry inside
// the clip and in the rows of its bucket, every edge finite. NEV_FUZZ_ROUNDS
// sets a longer run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "foundation/tests/rng.h"
#include "foundation/tests/fuzz_rounds.h"
#include "support/vrtest.h"
#include "raster/glyphoutline.h"

namespace {

// A coordinate: mostly inside or near a 256-pixel clip, sometimes tiny
// offsets, huge values, infinities or not a number.
double coord(TestRng& g)
{
    // Of twelve draws seven take the default, -32 up to 288; the five numbered cases take one
    // each, so NaN comes up about once in 48.
    switch (g.below(12)) {
    case 0: return (g.unit() - 0.5) * 1e15;
    // Products of two such values overflow: 1e299 squared is beyond the range of a double and
    // becomes infinity.
    case 1: return (g.unit() - 0.5) * 1e300;
    case 2: return g.below(2) ? INFINITY : -INFINITY;
    case 3: return g.below(4) == 0 ? NAN : 100 + g.unit() * 1e-9;
    case 4: return (double)(int)g.below(300) - 20; // whole pixels, repeats likely
    default: return g.unit() * 320 - 32;
    }
}

// Repeats last exactly one time in eight; last is a hint from the caller, not read from the
// rasteriser.
Vec2 point(TestRng& g, const Vec2& last)
{
    if (g.below(8) == 0) return last; // degenerate segments
    return {coord(g), coord(g)};
}

// Bevels, stroke parameters and emboldening amounts: half the draws are ordinary, 0 to 12, the
// rest negative, NaN or up to 1e30, whose square overflows a float.
float small_float(TestRng& g)
{
    switch (g.below(6)) {
    case 0: return -(float)g.unit() * 5;
    case 1: return NAN;
    case 2: return (float)g.unit() * 1e30f;
    default: return (float)g.unit() * 12;
    }
}

// Builds up to three subpaths of up to eight segments, then fills, strokes or does both before the
// path is discarded.
void random_path(TestRng& g, VectorRasteriser* r)
{
    vraster_path_begin(r);
    Vec2 last = {10, 10};
    const int subpaths = (int)g.below(4);
    for (int s = 0; s < subpaths; s++) {
        // One subpath in four gets no move, so its first segment has to take its start from the
        // rasteriser: (0, 0) or the previous subpath's point.
        if (g.below(4) != 0) {
            last = point(g, last);
            vraster_move_to(r, &last);
        }
        const int segments = (int)g.below(9);
        for (int k = 0; k < segments; k++) {
            // Roundness runs from -0.2 to 1.2, so values on both sides of 0..1 reach the clamping.
            const float bevel = g.below(3) == 0 ? small_float(g) : 0, round = (float)g.unit() * 1.4f - 0.2f;
            const Vec2 p = point(g, last);
            switch (g.below(5)) {
            case 0:
            case 1: vraster_line_to(r, bevel, round, &p); break;
            case 2: {
                const Vec2 c1 = point(g, last), c2 = point(g, p);
                vraster_bezier_to(r, bevel, round, &c1, &c2, &p);
                break;
            }
            case 3: {
                Vec2 pts[6];
                for (Vec2& q : pts) q = point(g, last);
                // The count runs from -1 to 6; -1, 0 and 1 take the path where a count below 2
                // becomes a line to pts[1].
                vraster_bezier_n_to(r, bevel, round, pts, (int)g.below(8) - 1);
                break;
            }
            default:
                vraster_arc_to(r, coord(g) * 0.3, coord(g) * 0.3, coord(g), (int)g.below(2), (int)g.below(2), &p);
                break;
            }
            // After the bezier_n case the path really ends at one of pts, not at p, so a later
            // repeat of last need not be a degenerate segment.
            last = p;
        }
        if (g.below(2)) vraster_close_subpath(r, g.below(2) ? small_float(g) : 0, (float)g.unit());
    }
    switch (g.below(4)) {
    case 0: vraster_path_fill(r, g.below(2) ? VR_EVEN_ODD : VR_NON_ZERO, (u8)g.below(2), 1); break;
    case 1: vraster_path_stroke(r, small_float(g), small_float(g), 2); break;
    // Half of the paths are filled and then stroked, so the stroke works on segments the fill has
    // already been through.
    default:
        vraster_path_fill(r, VR_NON_ZERO, 0, 3);
        vraster_path_stroke(r, small_float(g), small_float(g), 4);
        break;
    }
    vraster_path_discard(r);
}

// Calls one of the direct shape functions, which need no path_begin or path_fill around them.
void random_shape(TestRng& g, VectorRasteriser* r)
{
    const Vec2 a = {coord(g), coord(g)}, b = {coord(g), coord(g)}, c = {coord(g), coord(g)}, d = {coord(g), coord(g)};
    Vec2 dir;
    vec2_normalize_xy(&dir, g.unit() - 0.5, g.unit() - 0.5);
    switch (g.below(10)) {
    case 0: vraster_line(r, &a, &b, coord(g) * 0.1, coord(g) * 0.1, 1); break;
    case 1: {
        RasterLine l;
        // A nonzero result means the two points gave no usable line, so l must not be passed on to
        // the band.
        if (vraster_line_setup(&l, &a, &b) == 0)
            vraster_band(r, &l, g.below(2) ? &a : nullptr, g.below(2) ? &b : nullptr, coord(g) * 0.1, coord(g) * 0.1, 1);
        break;
    }
    case 2: vraster_quad(r, &a, &b, &c, &d, (int)g.below(2), 1); break;
    case 3: {
        Vec2 pts[7];
        for (Vec2& q : pts) q = {coord(g), coord(g)};
        // The count is 0 to 7, so it includes empty and one-point polygons and never exceeds the
        // array.
        vraster_polygon(r, &a, pts, (int)g.below(8), 1);
        break;
    }
    case 4: vraster_marker_square(r, &a, &dir, coord(g) * 0.1, (int)g.below(2), 1); break;
    case 5: vraster_marker_cross(r, &a, &dir, coord(g) * 0.1, coord(g) * 0.05, 1); break;
    case 6: vraster_circle(r, &a, coord(g), (int)g.below(2), 1); break;
    case 7: {
        const Vec2 rot = {dir.x, dir.y};
        vraster_ellipse_ring(r, &a, &rot, coord(g), coord(g), coord(g) * 0.1, coord(g) * 0.1, (int)g.below(2), 1);
        break;
    }
    case 8: {
        // The sides are drawn independently, so left may exceed right and top may exceed bottom.
        const Rect rc = {(i32)g.below(600) - 300, (i32)g.below(600) - 300, (i32)g.below(600) - 300, (i32)g.below(600)};
        vraster_add_rect_entry(r, &rc, 0x40);
        break;
    }
    default: vraster_marker_triangle(r, &a, &dir, coord(g) * 0.1, (int)g.below(2), 1); break;
    }
}

// Builds an outline whose indices are often out of range. Both point arrays have the same length,
// so one point count is right for either format.
void random_glyph(TestRng& g, VectorRasteriser* r)
{
    std::vector<GlyphPointQuad> q(g.below(40) + 1);
    std::vector<GlyphPointCubic> cpts(q.size());
    for (size_t k = 0; k < q.size(); k++) {
        q[k] = {(u8)g.below(3), (i16)(g.below(65536) - 32768), (i16)g.below(300)};
        cpts[k] = {(u8)g.below(3), (float)coord(g), (float)coord(g)};
    }
    std::vector<u16> ends(g.below(6) + 1);
    // Valid point indices end at size - 1; this draws up to size + 3, and the ends are not sorted.
    for (u16& e : ends) e = (u16)g.below((u32)q.size() + 4);
    // The last contour may be 6 while at most six contours exist, numbered 0 to 5, so that value
    // is out of range every time.
    GlyphElement el = {0, (u16)g.below(3), (u16)g.below(7), (u16)g.below((u32)q.size() + 2)};
    const bool cubic = g.below(2) != 0;
    GlyphOutline o = {cubic ? 1 : 0, &el, ends.data(), cubic ? (const void*)cpts.data() : (const void*)q.data(), 1,
                      (i32)ends.size(), (i32)q.size()};
    // The matrix is applied in both placements: a diagonal of at most 0.2 gives 0.04 overall,
    // bringing an x of 32767 to about 1311 pixels.
    const double m[4] = {g.unit() * 0.2, g.unit() * 0.05, -g.unit() * 0.05, g.unit() * 0.2};
    const Vec2 o1 = {coord(g) * 0.01, coord(g) * 0.01}, o2 = {g.unit() * 256, g.unit() * 256};
    const ErrorCode rc = vraster_glyph(r, &o2, m, &o1, m, g.below(2) ? small_float(g) : 0, 5, &o, 0);
    // 13 is the refusal of bad indices or non-finite values, an expected outcome for this input.
    EXPECT_TRUE(rc == 0 || rc == 13 || rc == VR_ERROR_MEMORY) << rc;
}

} // namespace

TEST(VRasterFuzz, RandomGeometryStaysInsideTheClip)
{
    const int rounds = (int)fuzz_rounds(3000);
    TestRng g(20240611);
    // The negative origin makes bucket indices differ from plain coordinates divided by 16; the
    // grid is 384 by 320 pixels, 24 by 20 cells.
    const Rect grid = {-64, -32, 320, 288};
    VectorRasteriser* r = vraster_create(&grid, 4, false);
    ASSERT_NE(r, nullptr);
    size_t edges = 0;
    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        // A random clip inside the grid (or reaching out of it, which is cut).
        const i32 x0 = (i32)g.below(420) - 100, y0 = (i32)g.below(420) - 100;
        // Width and height may be 0, and a clip from -100 to -80 misses the grid, whose left side
        // is -64, so empty clips occur too.
        const Rect clip = {x0, y0, x0 + (i32)g.below(300), y0 + (i32)g.below(300)};
        vraster_set_clip(r, &clip);
        const int ops = 1 + (int)g.below(3);
        for (int k = 0; k < ops; k++) {
            const u32 kind = g.below(4);
            if (kind < 2)
                random_path(g, r);
            else if (kind == 2)
                random_shape(g, r);
            else
                random_glyph(g, r);
        }
        // Checked first because a failed rasteriser ignores further input, and the checks below
        // would then pass on an incomplete set of edges.
        ASSERT_FALSE(vraster_failed(r));
        const std::string fault = vrtest_check_buckets(r);
        ASSERT_EQ(fault, "");
        const auto list = vrtest_edges(r);
        edges += list.size();
        for (const RasterEdge* e : list)
            ASSERT_TRUE(std::isfinite(e->start.x) && std::isfinite(e->start.y) && std::isfinite(e->end.x) &&
                        std::isfinite(e->end.y));
        // The edges must go before the next round sets another clip, since the bucket check would
        // measure them against the new one; list points into them and is not used after this.
        vraster_clear(r);
    }
    vraster_destroy(&r);
    // The inputs are not mostly refused: plenty of edges were inserted.
    EXPECT_GT(edges, (size_t)rounds * 10);
}
