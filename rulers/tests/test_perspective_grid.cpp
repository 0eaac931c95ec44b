// The perspective grid's geometry: the default plane and box, the faces
// that refuse to build, and the fit onto a perspective ruler's planes,
// checked against corners worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "document/layer.h"
#include "document/ruler_guide.h"
#include "rulers/perspective_grid.h"
#include "rulers/perspective_ruler.h"
#include "rulers/ruler_edit.h"
#include "rulers/ruler_guide.h"
#include "rulers/ruler_history.h"
#include "rulers/ruler_layer.h"

namespace {

#define EXPECT_POINT(p, X, Y)                                                                                        \
    do {                                                                                                             \
        const Vec2 q_ = (p);                                                                                         \
        EXPECT_NEAR(q_.x, (X), 1e-6);                                                                                \
        EXPECT_NEAR(q_.y, (Y), 1e-6);                                                                                \
    } while (0)

RulerRecord grid(u32 count)
{
    RulerRecord g;
    perspective_grid_init(nullptr, &g, 5, count);
    return g;
}

RulerRecord ruler(u32 count)
{
    RulerRecord r;
    perspective_ruler_init(nullptr, &r, 6, count);
    return r;
}

void set_face(RulerRecord* g, const Vec2 (&c)[4])
{
    for (int i = 0; i < 4; i++) g->points[12 + i] = g->points[16 + i] = c[i];
}

// On the line through a and b.
bool collinear(const Vec2& a, const Vec2& b, const Vec2& q)
{
    const double cross = (b.x - a.x) * (q.y - a.y) - (b.y - a.y) * (q.x - a.x);
    return std::fabs(cross) / std::hypot(b.x - a.x, b.y - a.y) < 1e-6;
}

} // namespace

// Without a view the default grid is the square of side 400 about the
// origin, seen straight on: both vanishing points are directions and equal
// steps of the unit square are equal steps on the canvas. The box adds a
// second face inset by a quarter on each side, with the red point on its
// anchor at the centre, so no red axis shows.
TEST(PerspectiveGrid, DefaultPlaneAndBox)
{
    for (u32 count : {2u, 3u}) {
        SCOPED_TRACE(count);
        RulerRecord g = grid(count);
        EXPECT_EQ(g.layer_type, (u32)LAYER_TYPE_GRID);
        EXPECT_EQ(g.vanishing_points, count);
        EXPECT_EQ(g.kind, (u32)CANVAS_RULER_STRAIGHT);
        EXPECT_EQ(g.origin_x, 0.0);
        EXPECT_EQ(g.angle, 0.0);
        for (int i = 0; i < 3; i++) EXPECT_EQ(g.grid_divisions[i], 4);
        EXPECT_EQ(g.knot_steps[0], 0.25);
        EXPECT_EQ(g.knot_steps[1], 0.25);
        EXPECT_EQ(g.detection, 7);
        EXPECT_EQ(g.valid, 1);
        EXPECT_POINT(g.points[12], -200, -200);
        EXPECT_POINT(g.points[14], 200, 200);
        EXPECT_EQ(g.point_flags[0], 0);
        EXPECT_POINT(g.points[0], 1, 0);
        EXPECT_EQ(g.point_flags[1], 0);
        EXPECT_POINT(g.points[1], 0, 1);
        EXPECT_POINT(g.points[10], 0, 0);
        EXPECT_POINT(g.points[9], 0, 0);
        Vec2 at;
        const Vec2 st = {0.25, 0.75};
        ASSERT_TRUE(ruler_grid_to_local(&g, &st, &at));
        EXPECT_POINT(at, -100, 100);
        Vec2 back;
        ASSERT_TRUE(ruler_local_to_grid(&g, &at, &back));
        EXPECT_POINT(back, 0.25, 0.75);
        if (count == 2) {
            EXPECT_EQ(memcmp(&g.points[16], &g.points[12], 4 * sizeof(Vec2)), 0) << "a plane repeats its face";
            continue;
        }
        EXPECT_EQ(g.point_flags[2], 1);
        EXPECT_POINT(g.points[2], 0, 0);
        EXPECT_POINT(g.points[20], 0, 0);
        EXPECT_EQ(g.point_flags[21], 0) << "the red point sits on its anchor";
        EXPECT_EQ(g.height_fraction, 0.5);
        EXPECT_EQ(g.height_distance, 200.0);
        EXPECT_POINT(g.points[16], -100, -100);
        EXPECT_POINT(g.points[17], 100, -100);
        EXPECT_POINT(g.points[18], 100, 100);
        EXPECT_POINT(g.points[19], -100, 100);
        EXPECT_EQ(g.front_edge, 12);
    }
}

// A face builds only when its diagonals meet and each finite vanishing
// point lies beyond the ends of both its edges (by more than a hundredth of
// them); a failed build leaves the grid not valid.
TEST(PerspectiveGrid, FacesThatDoNotBuild)
{
    struct Case {
        const char* name;
        Vec2 c[4]; // the first face, points 12 to 15
        i32 result;
    } cases[] = {
        // Green along the horizontal edges, blue where the slanted ones meet
        // at (0, -150): a trapezoid seen in perspective.
        {"trapezoid", {{-100, -50}, {100, -50}, {200, 50}, {-200, 50}}, 0},
        {"parallel diagonals", {{0, 0}, {0, 10}, {10, 0}, {10, 10}}, -1},
        {"bow tie", {{0, 0}, {100, 0}, {20, 100}, {80, 100}}, -1},
        {"green within its edges", {{0, 0}, {100, 0}, {150, -100}, {0, 100}}, -1},
        // Edge 15-14 meets the line of edge 12-13 at 1.005 of it, then 1.02.
        {"green just past the edge", {{0, 0}, {100, 0}, {50.25, 50}, {0, 100}}, -1},
        {"green past the margin", {{0, 0}, {100, 0}, {51, 50}, {0, 100}}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RulerRecord g = grid(2);
        set_face(&g, k.c);
        EXPECT_EQ(perspective_grid_build(&g), k.result);
        EXPECT_EQ(g.valid, k.result == 0 ? 1 : 0);
        const Vec2 st = {0.5, 0.5};
        Vec2 at;
        EXPECT_EQ(ruler_grid_to_local(&g, &st, &at), k.result == 0);
    }
    RulerRecord g = grid(2);
    set_face(&g, cases[0].c);
    ASSERT_EQ(perspective_grid_build(&g), 0);
    EXPECT_EQ(g.point_flags[0], 0);
    EXPECT_POINT(g.points[0], 1, 0);
    EXPECT_EQ(g.point_flags[1], 1);
    EXPECT_POINT(g.points[1], 0, -150);
    // A box on an invalid face does not build either.
    RulerRecord b = grid(3);
    set_face(&b, cases[2].c);
    EXPECT_EQ(perspective_grid_build(&b), -1);
    EXPECT_EQ(perspective_grid_build_box(&b), -1);
}

// The default two-point ruler (a = 200: left (-200, 100), right (200, 100),
// near (0, 200), far (0, 200/3), green (-400, 0), blue (400, 0), left height handle at
// height -200, red the vertical). Fitted to the ground the grid's corners
// are the ruler's far, right, near and left corners; to the green wall the
// face stands on the left and near corners and reaches up to the height
// handle's level along the vertical: top of the near edge (0, -200), top of
// the left edge where the line from it to green meets x = -200, (-200,
// -100). The blue wall mirrors it. The grid takes the ruler's frame
// (placed and turned here), its vanishing points and the lock.
TEST(PerspectiveGrid, FitsTheTwoPointRulersPlanes)
{
    RulerRecord p = ruler(2);
    p.origin_x = 320.5;
    p.origin_y = 240.5;
    p.angle = 0.3;
    ASSERT_EQ(perspective_ruler_build(&p), 0);
    EXPECT_POINT(p.points[0], -400, 0);
    EXPECT_POINT(p.points[1], 400, 0);
    EXPECT_POINT(p.points[14], 0, 200.0 / 3);
    EXPECT_EQ(p.point_flags[2], 0);
    EXPECT_POINT(p.points[2], 0, 1);
    struct Case {
        i32 plane;
        Vec2 corners[4]; // points 12 to 15, in the ruler's frame
        Vec2 green;      // the grid's green point, finite
    } cases[] = {
        {2, {{0, 200.0 / 3}, {200, 100}, {0, 200}, {-200, 100}}, {-400, 0}},
        {0, {{-200, -100}, {0, -200}, {0, 200}, {-200, 100}}, {-400, 0}},
        {1, {{200, -100}, {0, -200}, {0, 200}, {200, 100}}, {400, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.plane);
        RulerRecord g = grid(2);
        g.origin_x = 7;
        ASSERT_EQ(perspective_grid_fit_plane(&g, &p, k.plane), 0);
        EXPECT_EQ(g.origin_x, 320.5);
        EXPECT_EQ(g.origin_y, 240.5);
        EXPECT_EQ(g.angle, 0.3);
        for (int i = 0; i < 4; i++) {
            SCOPED_TRACE(12 + i);
            // The same canvas points as the ruler's.
            const Vec2 a = ruler_from_local(&g, &g.points[12 + i]), b = ruler_from_local(&p, &k.corners[i]);
            EXPECT_NEAR(a.x, b.x, 1e-6);
            EXPECT_NEAR(a.y, b.y, 1e-6);
        }
        EXPECT_EQ(g.valid, 1);
        EXPECT_EQ(g.point_flags[0], 1);
        EXPECT_POINT(g.points[0], k.green.x, k.green.y);
        EXPECT_EQ(g.locks[2], 1);
        EXPECT_EQ(g.face_index, 0);
        EXPECT_POINT(g.points[9], (k.corners[0].x + k.corners[1].x + k.corners[2].x + k.corners[3].x) / 4,
                     (k.corners[0].y + k.corners[1].y + k.corners[2].y + k.corners[3].y) / 4);
    }
    // The walls' second axis is the ruler's vertical, the ground's its blue.
    RulerRecord g = grid(2);
    ASSERT_EQ(perspective_grid_fit_plane(&g, &p, 2), 0);
    EXPECT_EQ(g.point_flags[1], 1);
    EXPECT_POINT(g.points[1], 400, 0);
    ASSERT_EQ(perspective_grid_fit_plane(&g, &p, 0), 0);
    EXPECT_EQ(g.point_flags[1], 0);
    EXPECT_POINT(g.points[1], 0, 1);
}

// Fitted to the three-point ruler (red point (0, -1100), height handles at
// level -140) a box grid gets the wall as its first face and the rest of
// the ruler's box as its second: the box built from the stored height puts
// the second face's corners back on the ruler's right and far corners (the
// green wall) or above the near corner at the handles' level (the ground).
// The wall's depth axis, the grid's red, is the ruler's blue point.
TEST(PerspectiveGrid, FitsABoxToTheThreePointRuler)
{
    RulerRecord p = ruler(3);
    ASSERT_EQ(perspective_ruler_build(&p), 0);
    EXPECT_POINT(p.points[2], 0, -1100);
    {
        RulerRecord g = grid(3);
        ASSERT_EQ(perspective_grid_fit_plane(&g, &p, 0), 0);
        EXPECT_POINT(g.points[13], 0, -140);
        EXPECT_POINT(g.points[14], 0, 200);
        EXPECT_POINT(g.points[15], -200, 100);
        // The left edge's top: the line from (0, -140) toward green met with
        // the line from the left corner toward red.
        const double s = 170.0 / 1130.0;
        EXPECT_POINT(g.points[12], -200 + 200 * s, 100 - 1200 * s);
        EXPECT_EQ(g.point_flags[2], 1);
        EXPECT_POINT(g.points[2], 400, 0);
        EXPECT_EQ(g.point_flags[11], 1) << "the box has height";
        EXPECT_GT(g.height_fraction, 0.0);
        EXPECT_LT(g.height_fraction, 0.95);
        EXPECT_POINT(g.points[18], 200, 100);
        EXPECT_POINT(g.points[19], p.points[14].x, p.points[14].y);
        for (int i = 0; i < 4; i++) EXPECT_TRUE(collinear(g.points[12 + i], g.points[2], g.points[16 + i])) << i;
    }
    {
        RulerRecord g = grid(3);
        ASSERT_EQ(perspective_grid_fit_plane(&g, &p, 2), 0);
        EXPECT_POINT(g.points[12], p.points[14].x, p.points[14].y);
        EXPECT_POINT(g.points[2], 0, -1100);
        EXPECT_POINT(g.points[18], 0, -140);
        for (int i = 0; i < 4; i++) EXPECT_TRUE(collinear(g.points[12 + i], g.points[2], g.points[16 + i])) << i;
    }
}

// A fit that does not build leaves the grid exactly as it was: a ruler
// whose handles were never placed (one point, counted as two), and a plane
// that does not exist.
TEST(PerspectiveGrid, FailedFitLeavesTheGrid)
{
    RulerRecord bare = ruler(1);
    bare.vanishing_points = 2;
    const RulerRecord two = ruler(2);
    struct Case {
        const char* name;
        const RulerRecord* pers;
        i32 plane;
    } cases[] = {{"handles at the origin", &bare, 2}, {"plane 3", &two, 3}, {"plane -1", &two, -1}};
    for (u32 count : {2u, 3u})
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            RulerRecord g = grid(count);
            g.origin_x = 12;
            g.points[5] = {3, 4};
            const RulerRecord before = g;
            EXPECT_EQ(perspective_grid_fit_plane(&g, k.pers, k.plane), -1);
            EXPECT_EQ(memcmp(&g, &before, sizeof g), 0);
        }
}

namespace {

// Where the line through a0 and a1 meets the line through b0 and b1,
// worked out here on its own (Cramer's rule) to check the fit against.
Vec2 meet(const Vec2& a0, const Vec2& a1, const Vec2& b0, const Vec2& b1)
{
    const double dx = a1.x - a0.x, dy = a1.y - a0.y, ex = b1.x - b0.x, ey = b1.y - b0.y;
    const double t = ((b0.x - a0.x) * ey - (b0.y - a0.y) * ex) / (dx * ey - dy * ex);
    return {a0.x + t * dx, a0.y + t * dy};
}

// A two-point ruler from its handles alone, at the canvas origin.
RulerRecord ruler_with(Vec2 left, Vec2 right, Vec2 near, Vec2 height)
{
    RulerRecord r = ruler(2);
    r.points[9] = left;
    r.points[10] = right;
    r.points[11] = near;
    r.points[12] = height;
    r.points[13] = {right.x, height.y};
    return r;
}

} // namespace

// A box fitted to the green wall of the default two-point ruler: the wall
// (-200, -100), (0, -200), (0, 200), (-200, 100) is its first face and its
// depth runs toward the ruler's blue point (400, 0). The second face stands
// on the right and far corners, its corners on the lines from the first
// face's corners toward (400, 0): (0, -200/3), (200, -100), (200, 100) and
// (0, 200/3). The face centres are (-400/3, 0) and (80, 0), so the height
// is 0.4 of the way from the first face's centre to the red point.
TEST(PerspectiveGrid, BoxOnTheTwoPointRulersWallByHand)
{
    RulerRecord p = ruler(2);
    ASSERT_EQ(perspective_ruler_build(&p), 0);
    RulerRecord g = grid(3);
    ASSERT_EQ(perspective_grid_fit_plane(&g, &p, 0), 0);
    const Vec2 first[4] = {{-200, -100}, {0, -200}, {0, 200}, {-200, 100}};
    const Vec2 second[4] = {{0, -200.0 / 3}, {200, -100}, {200, 100}, {0, 200.0 / 3}};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_POINT(g.points[12 + i], first[i].x, first[i].y);
        EXPECT_POINT(g.points[16 + i], second[i].x, second[i].y);
    }
    EXPECT_EQ(g.point_flags[2], 1);
    EXPECT_POINT(g.points[2], 400, 0);
    EXPECT_POINT(g.points[10], -400.0 / 3, 0);
    EXPECT_POINT(g.points[11], 80, 0);
    EXPECT_NEAR(g.height_fraction, 0.4, 1e-9);
    EXPECT_EQ(g.point_flags[11], 1);
    EXPECT_EQ(g.point_flags[21], 1) << "the red point is away from its anchor at the ruler's origin";
    EXPECT_POINT(g.points[20], 0, 0);
    EXPECT_POINT(g.points[9], 0, 0);
}

// Vanishing points at infinity: a ruler whose left corner is level with
// its near corner has its green point along the horizon. Its ground is the
// trapezoid far (100, 100), right (200, 100), near (0, 200), left (-200,
// 200), green a direction; its green wall is the upright rectangle from
// the left and near corners up to the height handle's level -200, seen
// straight on (both of its points directions); a box on that wall gets its
// depth toward the ruler's blue point (400, 0) and its second face is the
// upright rectangle over the right and far corners, (100, -100) to
// (200, 100), half way to blue.
TEST(PerspectiveGrid, FitWithAPointAtInfinity)
{
    RulerRecord p = ruler_with({-200, 200}, {200, 100}, {0, 200}, {-200, -200});
    ASSERT_EQ(perspective_ruler_build(&p), 0);
    ASSERT_EQ(p.point_flags[0], 0);
    {
        RulerRecord g = grid(2);
        ASSERT_EQ(perspective_grid_fit_plane(&g, &p, 2), 0);
        const Vec2 c[4] = {{100, 100}, {200, 100}, {0, 200}, {-200, 200}};
        for (int i = 0; i < 4; i++) {
            SCOPED_TRACE(i);
            EXPECT_POINT(g.points[12 + i], c[i].x, c[i].y);
        }
        EXPECT_EQ(g.point_flags[0], 0);
        EXPECT_NEAR(std::fabs(g.points[0].x), 1, 1e-12);
        EXPECT_EQ(g.point_flags[1], 1);
        EXPECT_POINT(g.points[1], 400, 0);
    }
    for (u32 count : {2u, 3u}) {
        SCOPED_TRACE(count);
        RulerRecord g = grid(count);
        ASSERT_EQ(perspective_grid_fit_plane(&g, &p, 0), 0);
        const Vec2 c[4] = {{-200, -200}, {0, -200}, {0, 200}, {-200, 200}};
        for (int i = 0; i < 4; i++) {
            SCOPED_TRACE(i);
            EXPECT_POINT(g.points[12 + i], c[i].x, c[i].y);
        }
        EXPECT_EQ(g.point_flags[0], 0);
        EXPECT_EQ(g.point_flags[1], 0);
        EXPECT_EQ(g.valid, 1);
        if (count == 2) continue;
        const Vec2 s[4] = {{100, -100}, {200, -100}, {200, 100}, {100, 100}};
        for (int i = 0; i < 4; i++) {
            SCOPED_TRACE(i);
            EXPECT_POINT(g.points[16 + i], s[i].x, s[i].y);
        }
        EXPECT_NEAR(g.height_fraction, 0.5, 1e-9);
    }
}

// A left corner close to the horizon (local y 10, less than a tenth of the
// near corner's 200) is pulled back along its line from the near corner to
// y = 20: (-200 x 180/190, 20). The ground then reaches from there; its far
// corner is where the line from the right corner toward green meets the
// line from the pulled corner toward blue.
TEST(PerspectiveGrid, FitPullsACornerNearTheHorizon)
{
    const Vec2 near = {0, 200}, left = {-200, 10}, right = {200, 100};
    RulerRecord p = ruler_with(left, right, near, {-200, -200});
    ASSERT_EQ(perspective_ruler_build(&p), 0);
    const Vec2 green = {-200 * 200.0 / 190, 0}, blue = {400, 0};
    EXPECT_POINT(p.points[0], green.x, green.y);
    const Vec2 pulled = {-200 * 180.0 / 190, 20};
    RulerRecord g = grid(2);
    ASSERT_EQ(perspective_grid_fit_plane(&g, &p, 2), 0);
    EXPECT_POINT(g.points[15], pulled.x, pulled.y);
    EXPECT_POINT(g.points[14], near.x, near.y);
    EXPECT_POINT(g.points[13], right.x, right.y); // far enough below the horizon
    const Vec2 far = meet(right, green, pulled, blue);
    EXPECT_POINT(g.points[12], far.x, far.y);
    // The same pull on the right side.
    RulerRecord q = ruler_with({-200, 100}, {200, 10}, near, {-200, -200});
    ASSERT_EQ(perspective_ruler_build(&q), 0);
    ASSERT_EQ(perspective_grid_fit_plane(&g, &q, 2), 0);
    EXPECT_POINT(g.points[13], 200 * 180.0 / 190, 20);
}

// A ruler damaged on its way in (a file with a number that is not one, or
// far outside any canvas) gives no grid: the fit refuses and leaves the
// grid exactly as it was, whatever part of the ruler is damaged.
TEST(PerspectiveGrid, FitRefusesADamagedRuler)
{
    const double nan = std::nan(""), inf = HUGE_VAL;
    struct Case {
        const char* name;
        void (*damage)(RulerRecord*, double);
        double value;
    } cases[] = {
        {"angle NaN", [](RulerRecord* r, double v) { r->angle = v; }, nan},
        {"angle infinite", [](RulerRecord* r, double v) { r->angle = v; }, inf},
        {"origin x NaN", [](RulerRecord* r, double v) { r->origin_x = r->origin_copy_x = v; }, nan},
        {"origin y infinite", [](RulerRecord* r, double v) { r->origin_y = r->origin_copy_y = v; }, inf},
        {"near corner NaN", [](RulerRecord* r, double v) { r->points[11].y = v; }, nan},
        {"left corner NaN", [](RulerRecord* r, double v) { r->points[9].x = v; }, nan},
        {"right corner huge", [](RulerRecord* r, double v) { r->points[10].x = v; }, 1e300},
        {"height handle NaN", [](RulerRecord* r, double v) { r->points[12].y = v; }, nan},
    };
    for (const Case& k : cases)
        for (u32 count : {2u, 3u})
            for (i32 plane = 0; plane < 3; plane++) {
                SCOPED_TRACE(testing::Message() << k.name << ", " << count << " points, plane " << plane);
                RulerRecord p = ruler(2);
                k.damage(&p, k.value);
                perspective_ruler_build(&p);
                RulerRecord g = grid(count);
                const RulerRecord before = g;
                const i32 result = perspective_grid_fit_plane(&g, &p, plane);
                if (result == 0) {
                    // Only a fit that never reads the damaged number may
                    // succeed: everything it made must be a real place.
                    for (int i = 9; i <= 19; i++) {
                        const Vec2 c = ruler_from_local(&g, &g.points[i]);
                        EXPECT_TRUE(std::isfinite(c.x) && std::isfinite(c.y)) << "P" << i;
                    }
                    EXPECT_TRUE(std::isfinite(g.height_fraction) && std::isfinite(g.height_distance));
                } else {
                    EXPECT_EQ(memcmp(&g, &before, sizeof g), 0);
                }
            }
}
