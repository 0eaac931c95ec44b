/*
 * Checks the functions for four-cornered shapes: point tests, the bilinear map, classification,
 * repair to a convex shape and overlap. Tables pin exact results, and two seeded random tests
 * widen them. One feeds repaired shapes back into the classifier, so repair and classification are
 * checked against each other. The other compares the overlap answer with a separate projection
 * test.
 */
#include <gtest/gtest.h>

#include "raster/quad.h"

#include <random>

namespace {

struct Quad {
    Vec2 p[4];
};

QuadClass classify(const Quad& q) { return quad_classify(&q.p[0], &q.p[1], &q.p[2], &q.p[3]); }

bool overlap(const Quad& a, const Quad& b)
{
    return quad_overlap(&a.p[0], &a.p[1], &a.p[2], &a.p[3], &b.p[0], &b.p[1], &b.p[2], &b.p[3]);
}

// Reference for convex shapes: projections on every edge normal of either
// shape overlap with positive length.
bool overlap_by_projection(const Quad& a, const Quad& b)
{
    for (const Quad* s : {&a, &b})
        for (int i = 0; i < 4; i++) {
            Vec2 e = {s->p[(i + 1) & 3].x - s->p[i].x, s->p[(i + 1) & 3].y - s->p[i].y};
            // A zero edge has a zero normal, which projects every point to 0; the touching test
            // below would then report the shapes as apart.
            if (e.x == 0 && e.y == 0) continue;
            double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
            for (int k = 0; k < 2; k++)
                for (const Vec2& p : (k ? b : a).p) {
                    // Cross product of edge and point, that is, the projection on the normal
                    // (-e.y, e.x). It is not divided by the edge length, since only the order of
                    // values is compared.
                    double v = -e.y * p.x + e.x * p.y;
                    lo[k] = std::min(lo[k], v), hi[k] = std::max(hi[k], v);
                }
            // Ranges that merely meet count as apart: square ends at x = 4, where the shape named
            // right begins, and the two do not overlap.
            if (hi[0] <= lo[1] || hi[1] <= lo[0]) return false;
        }
    return true;
}

std::string show(const Quad& q)
{
    std::string s;
    for (const Vec2& p : q.p) s += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    return s;
}

const Quad square = {{{0, 0}, {4, 0}, {4, 4}, {0, 4}}};         // positive turns (clockwise on screen)
const Quad square_rev = {{{0, 4}, {4, 4}, {4, 0}, {0, 0}}};
const Quad dart = {{{0, 0}, {4, 0}, {1, 1}, {0, 4}}};            // reflex at corner 2
// Edges 0-1 and 2-3 cross at (0.5, 0.5).
const Quad bowtie = {{{0, 0}, {1, 1}, {1, 0}, {0, 1}}};

} // namespace

TEST(Quad, PointInside)
{
    struct Case {
        Vec2 q;
        // The result is 1 for positive and 2 for negative turns, so reversing the corners turns 1
        // into 2. Only the side forms count the border as inside.
        int strict, side, strict_rev, side_rev;
    } cases[] = {
        {{2, 2}, 1, 1, 2, 2},
        {{4, 2}, 0, 1, 0, 2},  // on an edge
        {{0, 0}, 0, 1, 0, 2},  // on a corner
        {{5, 2}, 0, 0, 0, 0},
        {{-1, -1}, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const Vec2* p = square.p;
        const Vec2* r = square_rev.p;
        EXPECT_EQ(quad_point_inside_strict(&p[0], &p[1], &p[2], &p[3], &c.q), c.strict) << c.q.x << "," << c.q.y;
        EXPECT_EQ(quad_point_side(&p[0], &p[1], &p[2], &p[3], &c.q), c.side) << c.q.x << "," << c.q.y;
        EXPECT_EQ(quad_point_side_v(p[0], p[1], p[2], p[3], c.q), c.side);
        EXPECT_EQ(quad_point_inside_strict(&r[0], &r[1], &r[2], &r[3], &c.q), c.strict_rev);
        EXPECT_EQ(quad_point_side(&r[0], &r[1], &r[2], &r[3], &c.q), c.side_rev);
    }
    // Every edge line passes through q: the inclusive test answers 1.
    Vec2 z = {0, 0};
    EXPECT_EQ(quad_point_side(&z, &z, &z, &z, &z), 1);
    EXPECT_EQ(quad_point_inside_strict(&z, &z, &z, &z, &z), 0);
}

TEST(Quad, BilinearPoint)
{
    const Quad k = {{{0, 0}, {10, 0}, {12, 8}, {-2, 6}}};
    struct Case {
        // s runs from corner 0 to 1 and t from corner 0 to 3, so (1, 1) is corner 2. At (0.5, 0.5)
        // the point is the mean of the corners: x = (0 + 10 + 12 - 2) / 4 = 5.
        double s, t;
        Vec2 expect;
    } cases[] = {{0, 0, {0, 0}}, {1, 0, {10, 0}}, {1, 1, {12, 8}}, {0, 1, {-2, 6}}, {0.5, 0.5, {5, 3.5}}};
    for (const Case& c : cases) {
        Vec2 out;
        quad_bilinear_point(&out, &k.p[0], &k.p[1], &k.p[2], &k.p[3], c.s, c.t);
        EXPECT_DOUBLE_EQ(out.x, c.expect.x) << c.s << "," << c.t;
        EXPECT_DOUBLE_EQ(out.y, c.expect.y) << c.s << "," << c.t;
    }
}

TEST(Quad, ClassifyShapes)
{
    struct Case {
        Quad q;
        // In the cases that name a corner, the low two bits of the high hex digit hold its number:
        // 0x66 gives 2, 0x78 gives 3.
        QuadClass expect;
    } cases[] = {
        {square, 0x02},
        {square_rev, 0x03},
        {{{{0, 0}, {1, 1}, {2, 2}, {5, 5}}}, 0x00},
        {{{{0, 0}, {1, 0}, {2, 0}, {0, 2}}}, 0x52},  // flat corner 1
        {dart, 0x66},                                // reflex corner 2
        {{{{0, 4}, {1, 1}, {4, 0}, {0, 0}}}, 0x57},  // the dart reversed: negative, reflex corner 1
        {bowtie, 0x78},                              // crossed, corner 3
        {{{{0, 0}, {0, 0}, {0, 0}, {3, 1}}}, 0x00},
    };
    for (const Case& c : cases) EXPECT_EQ(classify(c.q), c.expect) << show(c.q);
}

TEST(Quad, MakeConvex)
{
    struct Case {
        // Negative turns are reversed, the dart's reflex corner (1, 1) moves to (2, 2), halfway
        // between its neighbours, and the bowtie is uncrossed by swapping corners 1 and 2.
        Quad in, out;
    } cases[] = {
        {square, square},
        {square_rev, {{{0, 0}, {4, 0}, {4, 4}, {0, 4}}}},
        {dart, {{{0, 0}, {4, 0}, {2, 2}, {0, 4}}}},
        {{{{0, 4}, {1, 1}, {4, 0}, {0, 0}}}, {{{0, 0}, {4, 0}, {2, 2}, {0, 4}}}},
        {bowtie, {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}},
    };
    for (const Case& c : cases) {
        Vec2 out[4];
        quad_make_convex(&c.in.p[0], &c.in.p[1], &c.in.p[2], &c.in.p[3], out);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(out[i].x, c.out.p[i].x) << show(c.in) << " corner " << i;
            EXPECT_EQ(out[i].y, c.out.p[i].y) << show(c.in) << " corner " << i;
        }
    }
    // Collinear and unrepairable shapes leave out untouched.
    const Quad line = {{{0, 0}, {1, 1}, {2, 2}, {5, 5}}};
    Vec2 out[4] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
    quad_make_convex(&line.p[0], &line.p[1], &line.p[2], &line.p[3], out);
    for (const Vec2& p : out) EXPECT_EQ(p.x, -1);
}

// Random shapes in general position: every repairable class comes out convex,
// and every class that repairs by moving a corner or reversing comes out with
// positive turns. Exercises every entry of the table that such shapes reach.
TEST(Quad, RepairedShapesAreConvex)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coord(-50, 50);
    int seen[16] = {};
    for (int i = 0; i < 20000; i++) {
        Quad q;
        for (Vec2& p : q.p) p = {(double)coord(rng), (double)coord(rng)};
        QuadClass c = classify(q);
        int kind = quad_class_kind(c);
        seen[kind]++;
        // For these two kinds the local out would stay uninitialised, so there is nothing to
        // classify.
        if (kind == quad_collinear || kind == quad_unrepairable) continue;
        Vec2 out[4];
        quad_make_convex(&q.p[0], &q.p[1], &q.p[2], &q.p[3], out);
        int after = quad_class_kind(quad_classify(&out[0], &out[1], &out[2], &out[3]));
        // Kinds from quad_crossed_first on may end with either turning direction; the lower ones
        // must end with positive turns.
        if (kind >= quad_crossed_first)
            EXPECT_TRUE(after == quad_convex_pos || after == quad_convex_neg) << show(q) << " class " << (int)c;
        else
            EXPECT_EQ(after, quad_convex_pos) << show(q) << " class " << (int)c;
    }
    // Fails if the random shapes stop reaching one of these kinds, which would leave its repair
    // untested without notice.
    for (int k : {2, 3, 6, 7, 8, 9, 10, 11}) EXPECT_GT(seen[k], 0) << k;
}

TEST(Quad, Overlap)
{
    const Quad right = {{{4, 0}, {8, 0}, {8, 4}, {4, 4}}};           // shares an edge with square
    const Quad corner = {{{4, 4}, {8, 4}, {8, 8}, {4, 8}}};          // shares a corner
    const Quad inside = {{{1, 1}, {2, 1}, {2, 2}, {1, 2}}};
    const Quad across_rev = {{{2, 5}, {6, 5}, {6, -1}, {2, -1}}};    // negative turns, overlapping
    const Quad diamond = {{{2, -1}, {5, 2}, {2, 5}, {-1, 2}}};
    const Quad far_away = {{{10, 10}, {12, 10}, {12, 12}, {10, 12}}};
    const Quad flat_corner = {{{4, 0}, {6, 0}, {8, 0}, {4, 4}}};     // triangle touching an edge
    EXPECT_FALSE(overlap(square, right));
    EXPECT_FALSE(overlap(square, corner));
    EXPECT_TRUE(overlap(square, inside));
    EXPECT_TRUE(overlap(inside, square));
    EXPECT_TRUE(overlap(square, across_rev));
    EXPECT_TRUE(overlap(square_rev, diamond));
    EXPECT_FALSE(overlap(square, far_away));
    EXPECT_FALSE(overlap(square, flat_corner));
    // The dart lies within square, yet the answer is false, so false does not prove that two
    // shapes are apart unless both are convex.
    EXPECT_FALSE(overlap(square, dart));   // not convex
    EXPECT_FALSE(overlap(dart, square));
    EXPECT_FALSE(overlap(square, bowtie));
    // Random convex shapes of small integers (exact arithmetic) against the
    // projection test.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> coord(-6, 6);
    int both[2] = {};
    for (int n = 0; both[0] + both[1] < 6000;) {
        Quad a, b;
        for (Vec2& p : a.p) p = {(double)coord(rng), (double)coord(rng)};
        for (Vec2& p : b.p) p = {(double)coord(rng), (double)coord(rng)};
        int ka = quad_class_kind(classify(a)), kb = quad_class_kind(classify(b));
        // The projection test holds for convex shapes only; 2 and 3 are the codes square and
        // square_rev get in ClassifyShapes. Skipped pairs do not count, so the loop runs until
        // 6000 have been compared.
        if ((ka != 2 && ka != 3) || (kb != 2 && kb != 3)) continue;
        bool expect = overlap_by_projection(a, b);
        ASSERT_EQ(overlap(a, b), expect) << show(a) << " " << show(b);
        both[expect]++;
        n++;
    }
    // Each answer has to turn up often, or agreement with the reference would prove little.
    EXPECT_GT(both[0], 500);
    EXPECT_GT(both[1], 500);
}
