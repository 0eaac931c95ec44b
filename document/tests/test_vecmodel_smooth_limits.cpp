// The smoothed handles at the limits of the geometry: neighbours a hair
// apart, collinear points, a turn back on itself, and paths moved a
// billion pixels away or scaled up and down, for each smoothed curve type,
// open and closed.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "document/vecmodel.h"

namespace {

enum SmoothKind { kSmoothNormal, kSmoothOlder, kSmoothVer1 };

Path* smooth_path(SmoothKind kind, const std::vector<Vec2>& points, bool closed)
{
    Path* p = path_new_empty(kind == kSmoothVer1 ? PathType_Ver1Compati : PathType_Normal);
    if (!p) return nullptr;
    p->header.smooth_v2 = kind == kSmoothOlder ? 0 : 1;
    p->header.closed = closed ? 1 : 0;
    for (const Vec2& v : points) path_add_ctlpt_at(p, nullptr, &v, 1.0, 1.0);
    path_curve_compute(p);
    return p;
}

std::vector<Vec2> handles(const Path* p)
{
    std::vector<Vec2> out;
    for (auto* cp = static_cast<const ControlPoint*>(p->ctlpts.first); cp; cp = cp->next) {
        out.push_back(cp->body.handle_in);
        out.push_back(cp->body.handle_out);
    }
    return out;
}

double distance(Vec2 a, Vec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Every handle finite, and no handle farther from its point than the
// neighbour it reaches towards (the segments stay within their ends' reach).
void expect_tame(const Path* p)
{
    for (auto* cp = static_cast<const ControlPoint*>(p->ctlpts.first); cp; cp = cp->next) {
        const ControlPointBody& b = cp->body;
        ASSERT_TRUE(std::isfinite(b.handle_in.x) && std::isfinite(b.handle_in.y) && std::isfinite(b.handle_out.x) &&
                    std::isfinite(b.handle_out.y))
            << "point at " << b.pos.x << ", " << b.pos.y;
        EXPECT_TRUE(std::isfinite(cp->segment_length));
        const ControlPoint* next = path_ctlpt_next(p, cp);
        const ControlPoint* prev = cp->prev ? cp->prev : p->header.closed ? static_cast<ControlPoint*>(p->ctlpts.last)
                                                                          : nullptr;
        if (next) {
            EXPECT_LE(distance(b.handle_out, b.pos), distance(next->body.pos, b.pos) * 1.0001 + 1e-12);
        }
        if (prev) {
            EXPECT_LE(distance(b.handle_in, b.pos), distance(prev->body.pos, b.pos) * 1.0001 + 1e-12);
        }
    }
}

const SmoothKind k_kinds[] = {kSmoothNormal, kSmoothOlder, kSmoothVer1};

} // namespace

// Degenerate neighbourhoods give finite handles within reach: a neighbour
// 1e-6 away, a turn straight back (the next point on the previous one),
// three points on one spot between others; collinear points keep every
// handle on their line.
TEST(PathSmoothLimits, DegenerateNeighbourhoods)
{
    struct Case {
        const char* what;
        std::vector<Vec2> points;
        bool collinear; // every handle on y = 0
    } const cases[] = {
        {"a neighbour 1e-6 away", {{0, 0}, {1e-6, 0}, {50, 30}, {100, 0}, {130, 40}}, false},
        {"two neighbours 1e-6 away", {{0, 0}, {40, 20}, {40 + 1e-6, 20}, {40 + 2e-6, 20 - 1e-6}, {90, 0}}, false},
        {"a turn straight back", {{0, 0}, {50, 0}, {0, 0}, {30, 20}}, false},
        {"a turn back, unequal", {{0, 0}, {80, 10}, {20, 2.5}, {60, 40}}, false},
        {"three on one spot", {{0, 0}, {20, 20}, {20, 20}, {20, 20}, {60, 0}}, false},
        {"collinear, equal steps", {{0, 0}, {10, 0}, {20, 0}, {30, 0}, {40, 0}}, true},
        {"collinear, unequal steps", {{0, 0}, {1, 0}, {40, 0}, {41, 0}, {300, 0}}, true},
    };
    for (SmoothKind kind : k_kinds)
        for (bool closed : {false, true})
            for (const Case& k : cases) {
                SCOPED_TRACE(testing::Message() << k.what << ", kind " << (int)kind << (closed ? ", closed" : ", open"));
                Path* p = smooth_path(kind, k.points, closed);
                ASSERT_NE(p, nullptr);
                expect_tame(p);
                if (k.collinear && !closed) {
                    for (const Vec2& h : handles(p)) EXPECT_EQ(h.y, 0.0) << h.x;
                }
                path_free(p);
            }
}

// Smoothing does not depend on where a path lies or on its size: moved by
// 1e9 in x and y, or scaled by 1000 and by 1/1000, the handles are the
// moved or scaled handles of the path as it was.
TEST(PathSmoothLimits, MovedAndScaledPathsKeepTheirShape)
{
    const std::vector<Vec2> base = {{0, 0}, {40, 25}, {75, -10}, {120, 30}, {150, 5}, {170, 60}};
    struct Case {
        const char* what;
        double scale, shift;
        double tolerance; // relative to the scale
    } const cases[] = {
        {"moved by 1e9", 1.0, 1e9, 1e-4}, {"moved by -1e9", 1.0, -1e9, 1e-4},
        {"scaled by 1000", 1000.0, 0.0, 1e-9}, {"scaled by 1/1000", 1e-3, 0.0, 1e-9},
    };
    for (SmoothKind kind : k_kinds)
        for (bool closed : {false, true}) {
            Path* ref = smooth_path(kind, base, closed);
            ASSERT_NE(ref, nullptr);
            const std::vector<Vec2> want = handles(ref);
            path_free(ref);
            for (const Case& k : cases) {
                SCOPED_TRACE(testing::Message() << k.what << ", kind " << (int)kind << (closed ? ", closed" : ", open"));
                std::vector<Vec2> moved;
                for (const Vec2& v : base) moved.push_back({v.x * k.scale + k.shift, v.y * k.scale + k.shift});
                Path* p = smooth_path(kind, moved, closed);
                ASSERT_NE(p, nullptr);
                expect_tame(p);
                const std::vector<Vec2> got = handles(p);
                ASSERT_EQ(got.size(), want.size());
                for (size_t i = 0; i < got.size(); i++) {
                    EXPECT_NEAR((got[i].x - k.shift) / k.scale, want[i].x, k.tolerance * 200) << "handle " << i;
                    EXPECT_NEAR((got[i].y - k.shift) / k.scale, want[i].y, k.tolerance * 200) << "handle " << i;
                }
                path_free(p);
            }
        }
}
