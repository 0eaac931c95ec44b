// Guides through ruler points and the unit-square mapping of quadrilaterals.
#include "rulers/ruler_guide.h"

#include <cmath>

#include "document/ruler_guide.h"
#include "raster/line.h"
#include "raster/quadmap.h"

namespace {

// Points 0 to 5 may be vanishing points: a flag of 0 makes them directions.
bool is_direction(const RulerRecord* r, i32 j) { return j <= 5 && !r->point_flags[j]; }

} // namespace

// Gives a second point that, with point k, fixes the guide line. A finite vanishing point serves
// as it is; a direction has no position, so it is added to point k: k at (2, 3) with direction (1,
// 0) gives (3, 3).
Vec2 ruler_guide_point(const RulerRecord* r, i32 k, i32 j)
{
    const Vec2 pj = r->points[j];
    if (!is_direction(r, j)) return pj;
    return Vec2{r->points[k].x + pj.x, r->points[k].y + pj.y};
}

// The output is written either way: without a crossing it gets point k2, so callers must go by the
// return value.
bool ruler_guide_meet(const RulerRecord* r, i32 j1, i32 k1, i32 j2, i32 k2, Vec2* out)
{
    const Vec2 a0 = r->points[k1], a1 = ruler_guide_point(r, k1, j1);
    const Vec2 b0 = r->points[k2], b1 = ruler_guide_point(r, k2, j2);
    Vec2 x;
    if (line_intersect(&a0, &a1, &b0, &b1, &x)) {
        *out = x;
        return true;
    }
    *out = b0;
    return false;
}

bool ruler_guide_solve(RulerRecord* r, i32 j1, i32 k1, i32 j2, i32 k2, i32 target)
{
    Vec2 x;
    const bool met = ruler_guide_meet(r, j1, k1, j2, k2, &x);
    // Targets above 5 have no direction form: they take the fallback point when the guides miss,
    // and no flag is touched.
    if (target > 5) {
        r->points[target] = x;
        return met;
    }
    if (met) {
        r->points[target] = x;
        r->point_flags[target] = 1;
    } else {
        // Guides that do not meet leave a vanishing point at infinity, kept as the direction of
        // the first guide with its flag cleared, the form ruler_guide_point expects.
        vec2_direction(&r->points[target], &r->points[j1], &r->points[k1]);
        r->point_flags[target] = 0;
    }
    return met;
}

bool ruler_grid_to_local(const RulerRecord* r, const Vec2* st, Vec2* out)
{
    Vec2 p;
    if (!r->valid || !quadmap_eval(&r->quad_map, st, &p)) {
        *out = {0.0, 0.0};
        return false;
    }
    *out = p;
    return true;
}

bool ruler_local_to_grid(RulerRecord* r, const Vec2* local, Vec2* out)
{
    if (!r->valid) {
        *out = {0.0, 0.0};
        return false;
    }
    // Guides are named by point index, so the query point is parked in slot 8; this is why the
    // record cannot be const here.
    r->points[8] = *local;
    // s along the edges toward green (P12-P13, else P15-P14), reached along
    // the guide toward blue; t the other way round.
    const PerspectiveLine* l = r->quad_map.lines;
    Vec2 x;
    bool found = true;
    double s = 0.0, t = 0.0;
    // With corners 12 to 15 at (0,0), (4,0), (4,4), (0,4), local (1,2) meets the first edge at
    // (1,0) for s and the edge P12-P15 at (0,2) for t. The opposite edge is tried only when the
    // first gives no crossing.
    if (ruler_guide_meet(r, 1, 8, 0, 12, &x)) s = pline_param(&l[0], &x);
    else if (ruler_guide_meet(r, 1, 8, 0, 15, &x)) s = pline_param(&l[1], &x);
    else found = false;
    if (ruler_guide_meet(r, 0, 8, 1, 12, &x)) t = pline_param(&l[2], &x);
    else if (ruler_guide_meet(r, 0, 8, 1, 13, &x)) t = pline_param(&l[3], &x);
    else found = false;
    if (!found) {
        *out = {0.0, 0.0};
        return false;
    }
    *out = {s, t};
    return true;
}

namespace {

// A vanishing point within its edge a -> b (a margin of a ten-thousandth
// either side) makes the quadrilateral fold over.
bool folds(const Vec2& a, const Vec2& b, const Vec2& vp)
{
    // For an edge from (0,0) to (10,0), a point at (5,0) gives 0.5 and folds, while (12,0) gives
    // 1.2 and passes.
    const double u = line_foot_param(&a, &b, &vp);
    return u >= -0.0001 && u <= 1.0001;
}

} // namespace

i32 ruler_guide_build(RulerRecord* r)
{
    // Cleared first, so a refused build leaves both grid conversions returning false. The
    // vanishing points and the map are already overwritten by then.
    r->valid = 0;
    Vec2* p = r->points;
    ruler_guide_solve(r, 12, 13, 15, 14, 0);
    ruler_guide_solve(r, 12, 15, 13, 14, 1);
    // Corners run round the outline as 12, 13, 14, 15, but the map takes them edge by edge, hence
    // 15 before 14.
    quadmap_build(&r->quad_map, &p[12], &p[13], &p[15], &p[14]);
    // Only finite vanishing points are tested, so both solves must come first to set the flags.
    if (r->point_flags[0] && (folds(p[12], p[13], p[0]) || folds(p[15], p[14], p[0]))) return -1;
    if (r->point_flags[1] && (folds(p[12], p[15], p[1]) || folds(p[13], p[14], p[1]))) return -1;
    r->valid = 1;
    return 0;
}

// Corners (0,0), (4,0), (3,2), (1,2) average to (2,1), while their diagonals cross at (2,1.33),
// the centre as seen in perspective. Point 10 takes the crossing, point 9 only under locks[2].
void ruler_quad_centre(RulerRecord* r)
{
    Vec2* p = r->points;
    const Vec2 average = {(p[12].x + p[13].x + p[14].x + p[15].x) / 4, (p[12].y + p[13].y + p[14].y + p[15].y) / 4};
    Vec2 d = average;
    if (!line_intersect(&p[12], &p[14], &p[13], &p[15], &d)) d = average;
    p[10] = d;
    p[9] = r->locks[2] ? d : average;
}

namespace {

double knot_round(double v, double step)
{
    if (!(step > 0.0)) return v;
    // Ties go to the even multiple: the default rounding of nearbyint.
    const double k = std::nearbyint(v / step);
    // Keeps the cast to i32 in range; a NaN fails the test too and comes back unchanged.
    if (!(k > -2147483648.0 && k < 2147483648.0)) return v;
    return (double)(i32)k * step;
}

double unit_clamp(double v)
{
    if (!(v > 0.0)) return 0.0; // a NaN as well
    if (!(v < 1.0)) return 1.0;
    return v;
}

void knot_snap(Vec2* out, const RulerRecord* r, Vec2* unit, bool knots)
{
    // Rounding precedes clamping because a multiple can leave the unit range: 0.95 with step 0.6
    // rounds to 1.2, then clamps to 1.
    if (knots) {
        unit->x = knot_round(unit->x, r->knot_steps[0]);
        unit->y = knot_round(unit->y, r->knot_steps[1]);
    }
    unit->x = unit_clamp(unit->x);
    unit->y = unit_clamp(unit->y);
    *out = *unit;
}

void grid_local(Vec2* out, RulerRecord* r, Vec2* local, bool knots)
{
    Vec2 st;
    if (!ruler_local_to_grid(r, local, &st)) st = {0.0, 0.0};
    knot_snap(&st, r, &st, knots);
    Vec2 p;
    // The result can go unchecked because a failure still writes (0,0) to p.
    ruler_grid_to_local(r, &st, &p);
    *local = p;
    *out = p;
}

// Works in the ruler's frame and turns the result back, overwriting the caller's point as well as
// the output.
void grid_point(Vec2* out, RulerRecord* r, Vec2* point, bool knots)
{
    const RulerFrame f = {r->origin_x, r->origin_y, std::cos(r->angle), std::sin(r->angle)};
    Vec2 local;
    ruler_frame_to_local(&local, &f, point);
    grid_local(&local, r, &local, knots);
    Vec2 p;
    ruler_frame_from_local(&p, &f, &local);
    *point = p;
    *out = p;
}

} // namespace

// Outside knot mode the coordinates are still clamped to 0..1, just not rounded.
void ruler_knot_snap(Vec2* out, const RulerRecord* r, Vec2* unit)
{
    knot_snap(out, r, unit, r->snap_mode == SnapMode_Knot);
}
void ruler_knot_snap_always(Vec2* out, const RulerRecord* r, Vec2* unit) { knot_snap(out, r, unit, true); }
// The clamp applies in every mode, so a point outside the quadrilateral is pulled back to it even
// without knots.
void ruler_grid_snap_local(Vec2* out, RulerRecord* r, Vec2* local)
{
    grid_local(out, r, local, r->snap_mode == SnapMode_Knot);
}
void ruler_grid_knot_local(Vec2* out, RulerRecord* r, Vec2* local) { grid_local(out, r, local, true); }
void ruler_grid_snap_point(Vec2* out, RulerRecord* r, Vec2* point)
{
    grid_point(out, r, point, r->snap_mode == SnapMode_Knot);
}
void ruler_grid_knot_point(Vec2* out, RulerRecord* r, Vec2* point) { grid_point(out, r, point, true); }
