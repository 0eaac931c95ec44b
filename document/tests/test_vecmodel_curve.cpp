// The handles path_curve_compute works out for the smoothed curve types
// (normal paths with the current and the older smoothing, first-generation
// paths), for open and closed paths, ends, corners and coincident points,
// and the user's handles of Bezier paths left as they are.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "document/vecmodel.h"
#include "foundation/mem.h"

namespace {

struct Handles {
    Vec2 in, out;
};

enum Kind { kNormal, kNormalOld, kVer1, kBezier };

const char* kind_name(Kind k)
{
    static const char* const names[] = {"normal", "normal (older smoothing)", "Ver.1", "Bezier"};
    return names[k];
}

// A path of the kind through the points, every handle first put 3, 7 off
// its point, as a stale earlier result would leave it.
Path* make_path(Kind kind, const std::vector<Vec2>& points, bool closed, const std::vector<u8>& corners = {})
{
    Path* p = path_new_empty(kind == kBezier ? PathType_CubicBezier
                             : kind == kVer1 ? PathType_Ver1Compati
                                             : PathType_Normal);
    if (!p) return nullptr;
    if (kind == kNormalOld) p->header.smooth_v2 = 0;
    p->header.closed = closed ? 1 : 0;
    for (size_t i = 0; i < points.size(); i++) {
        ControlPoint* cp = path_add_ctlpt_at(p, nullptr, &points[i], 1.0, 1.0);
        if (!cp) return p;
        cp->body.handle_in = {points[i].x - 3, points[i].y - 7};
        cp->body.handle_out = {points[i].x + 3, points[i].y + 7};
        cp->body.corner = i < corners.size() ? corners[i] : 0;
    }
    return p;
}

std::vector<Handles> handles_of(const Path* p)
{
    std::vector<Handles> out;
    for (auto* cp = static_cast<const ControlPoint*>(p->ctlpts.first); cp; cp = cp->next)
        out.push_back({cp->body.handle_in, cp->body.handle_out});
    return out;
}

// Every handle on its own point.
std::vector<Handles> on_points(const std::vector<Vec2>& points)
{
    std::vector<Handles> out;
    for (const Vec2& v : points) out.push_back({v, v});
    return out;
}

void expect_handles(const std::vector<Handles>& got, const std::vector<Handles>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(testing::Message() << "point " << i);
        EXPECT_NEAR(got[i].in.x, want[i].in.x, 1e-9);
        EXPECT_NEAR(got[i].in.y, want[i].in.y, 1e-9);
        EXPECT_NEAR(got[i].out.x, want[i].out.x, 1e-9);
        EXPECT_NEAR(got[i].out.y, want[i].out.y, 1e-9);
    }
}

struct Case {
    const char* name;
    Kind kind;
    bool closed;
    std::vector<Vec2> points;
    std::vector<Handles> want; // empty: every handle on its point
    std::vector<u8> corners = {};
};

const std::vector<Vec2> k_arch = {{0, 0}, {10, 10}, {20, 0}};
const std::vector<Vec2> k_wave = {{0, 40}, {30, 40}, {90, 80}, {80, 60}, {0, 70}, {50, 0}};
const std::vector<Vec2> k_square = {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}};

struct VecModelCurve : ::testing::Test {
    void SetUp() override { ASSERT_EQ(mem_init(), 0); }
};

// Points in, handles out. The arch and the square are symmetric, so their
// tangents are known (level at the arch's top; across the diagonal at each
// corner of the square) and the lengths follow from each rule by hand: the
// current smoothing keeps half of the neighbours' reach along the tangent
// (its first pass a third), the older one 0.506 of the feet of the
// neighbours' handles on it in its last pass, the first-generation one a
// fifth of the chord between the neighbours brought to the nearer one's
// distance. The wave has no symmetry; its values were worked out apart from
// this code from the formulas, and at its third and fourth points the
// current smoothing stretches a neighbour's handle for the tangent.
TEST_F(VecModelCurve, HandlesFromTheNeighbouringPoints)
{
    const std::vector<Case> cases = {
        // Two points: each is an end of the path, so the segment is straight.
        {"two points", kNormal, false, {{0, 0}, {30, 40}}, {}},
        {"two points", kNormalOld, false, {{0, 0}, {30, 40}}, {}},
        {"two points", kVer1, false, {{0, 0}, {30, 40}}, {}},
        {"arch", kNormal, false, k_arch, {{{0, 0}, {0, 0}}, {{5, 10}, {15, 10}}, {{20, 0}, {20, 0}}}},
        {"arch", kNormalOld, false, k_arch, {{{0, 0}, {0, 0}}, {{4.94, 10}, {15.06, 10}}, {{20, 0}, {20, 0}}}},
        {"arch", kVer1, false, k_arch, {{{0, 0}, {0, 0}}, {{6, 10}, {14, 10}}, {{20, 0}, {20, 0}}}},
        // The farther neighbour counts as far as the nearer one: (30, 0)
        // is taken at (20, 0), so the chord is 20 long whatever N's distance.
        {"uneven", kVer1, false, {{0, 0}, {10, 0}, {40, 0}}, {{{0, 0}, {0, 0}}, {{6, 0}, {14, 0}}, {{40, 0}, {40, 0}}}},
        {"wave",
         kNormal,
         false,
         k_wave,
         {{{0, 40}, {0, 40}},
          {{15.614175797358, 37.027555711152}, {61.441216409683, 46.496483123591}},
          {{86.754237535709, 81.838719219525}, {92.543409822986, 78.559162422973}},
          {{88.613361205318, 65.669919887377}, {60.875134056734, 47.410668707566}},
          {{6.775943130228, 78.168485806384}, {-7.008201017349, 61.551524350446}},
          {{50, 0}, {50, 0}}}},
        {"wave",
         kNormalOld,
         false,
         k_wave,
         {{{0, 40}, {0, 40}},
          {{15.522763381940, 36.810317920725}, {61.912470813334, 47.031081893881}},
          {{86.636123208853, 81.720771727100}, {92.620379898040, 78.659559810670}},
          {{88.683200922103, 65.433540940888}, {58.005621442415, 46.236946785624}},
          {{6.123173146513, 76.965830148690}, {-6.535868124730, 62.564680739588}},
          {{50, 0}, {50, 0}}}},
        {"wave",
         kVer1,
         false,
         k_wave,
         {{{0, 40}, {0, 40}},
          {{19.007698233973, 36.671798822649}, {40.992301766027, 43.328201177351}},
          {{88.278957962324, 81.519305308216}, {91.721042037676, 78.480694691784}},
          {{86.437601569802, 63.445299803775}, {73.562398430198, 56.554700196225}},
          {{6.627815738162, 81.121057966573}, {-6.627815738162, 58.878942033427}},
          {{50, 0}, {50, 0}}}},
        // Closed: every point has two neighbours, the first and the last too.
        {"closed square",
         kNormal,
         true,
         k_square,
         {{{-15, -5}, {-5, -15}}, {{5, -15}, {15, -5}}, {{15, 5}, {5, 15}}, {{-5, 15}, {-15, 5}}}},
        {"closed square",
         kNormalOld,
         true,
         k_square,
         {{{-15.06, -4.94}, {-4.94, -15.06}},
          {{4.94, -15.06}, {15.06, -4.94}},
          {{15.06, 4.94}, {4.94, 15.06}},
          {{-4.94, 15.06}, {-15.06, 4.94}}}},
        {"closed square",
         kVer1,
         true,
         k_square,
         {{{-14, -6}, {-6, -14}}, {{6, -14}, {14, -6}}, {{14, 6}, {6, 14}}, {{-6, 14}, {-14, 6}}}},
        // A closed path of two points runs there and back: the tangent at
        // each is across the line, where neither neighbour reaches.
        {"closed two points", kNormal, true, {{0, 0}, {30, 40}}, {}},
        {"closed two points", kNormalOld, true, {{0, 0}, {30, 40}}, {}},
        // Corner points keep their handles on the point, as the line tools
        // make them.
        {"corner", kNormal, false, k_arch, {}, {0, 1, 0}},
        {"corner", kNormalOld, false, k_arch, {}, {0, 1, 0}},
        {"corner", kVer1, false, k_arch, {}, {0, 1, 0}},
        {"all corners closed", kNormal, true, k_square, {}, {1, 1, 1, 1}},
        // A point on its neighbour has no direction to smooth along.
        {"coincident", kNormal, false, {{0, 0}, {10, 5}, {10, 5}, {20, 0}}, {}},
        {"coincident", kNormalOld, false, {{0, 0}, {10, 5}, {10, 5}, {20, 0}}, {}},
        {"coincident", kVer1, false, {{0, 0}, {10, 5}, {10, 5}, {20, 0}}, {}},
        {"nearly coincident", kNormal, false, {{0, 0}, {10, 5}, {10.000001, 5}, {20, 0}}, {}},
        // Bezier paths are the user's: the handles stay where they were.
        {"user's handles",
         kBezier,
         false,
         k_arch,
         {{{-3, -7}, {3, 7}}, {{7, 3}, {13, 17}}, {{17, -7}, {23, 7}}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.name << ", " << kind_name(k.kind) << (k.closed ? ", closed" : ""));
        Path* p = make_path(k.kind, k.points, k.closed, k.corners);
        ASSERT_NE(p, nullptr);
        path_curve_compute(p);
        expect_handles(handles_of(p), k.want.empty() ? on_points(k.points) : k.want);
        // A second run starts again from the points: the same handles.
        const std::vector<Handles> once = handles_of(p);
        path_curve_compute(p);
        expect_handles(handles_of(p), once);
        path_free(p);
    }
}

// The segment lengths follow the handles: a two-point path is as long as
// its chord, each half of a smoothed arch longer than its chord and shorter
// than the way through its handles; a path of one point gets its handles
// back on the point, and an empty path stays empty.
TEST_F(VecModelCurve, SegmentLengthsFollowTheHandles)
{
    Path* two = make_path(kNormal, {{0, 0}, {30, 40}}, false);
    ASSERT_NE(two, nullptr);
    path_curve_compute(two);
    auto* a = static_cast<ControlPoint*>(two->ctlpts.first);
    EXPECT_NEAR(a->segment_length, 50.0, 1e-9);
    EXPECT_EQ(a->next->segment_length, 0.0) << "the last point of an open path has no segment";
    path_free(two);

    for (Kind kind : {kNormal, kNormalOld, kVer1}) {
        SCOPED_TRACE(kind_name(kind));
        Path* arch = make_path(kind, k_arch, false);
        ASSERT_NE(arch, nullptr);
        path_curve_compute(arch);
        auto* first = static_cast<ControlPoint*>(arch->ctlpts.first);
        const Vec2 p0 = first->body.pos, p1 = first->body.handle_out, p2 = first->next->body.handle_in,
                   p3 = first->next->body.pos;
        const double hull = vec2_distance(&p0, &p1) + vec2_distance(&p1, &p2) + vec2_distance(&p2, &p3);
        EXPECT_GT(first->segment_length, vec2_distance(&p0, &p3) + 0.01);
        EXPECT_LT(first->segment_length, hull);
        EXPECT_NEAR(first->next->segment_length, first->segment_length, 1e-9) << "the arch is symmetric";
        path_free(arch);
    }

    Path* one = make_path(kNormal, {{5, 5}}, false);
    ASSERT_NE(one, nullptr);
    path_curve_compute(one);
    expect_handles(handles_of(one), {{{5, 5}, {5, 5}}});
    path_free(one);
    Path* none = path_new_empty(PathType_Normal);
    ASSERT_NE(none, nullptr);
    path_curve_compute(none);
    EXPECT_EQ(none->ctlpts.first, nullptr);
    path_free(none);
}

} // namespace
