// Perspective grid: the default grid, the faces built from the corners, the
// height of the box and the fit onto a perspective ruler's planes.
#include "rulers/perspective_grid.h"

#include <cmath>
#include <limits>

#include "document/canvas.h"
#include "document/ruler_guide.h"
#include "raster/line.h"
#include "raster/quad.h"
#include "raster/quadmap.h"
#include "rulers/perspective_ruler.h"
#include "rulers/ruler_guide.h"
#include "rulers/ruler_history.h"
#include "rulers/ruler_layer.h"

namespace {

// Point roles of the grid.
enum : i32 {
    GREEN = 0, BLUE = 1, RED = 2, DIAGONAL_A = 3, DIAGONAL_B = 4, LEVEL_A = 6, LEVEL_B = 7, CENTRE = 9,
    FACE_CENTRE = 10, BOX_CENTRE = 11, FACE = 12, SECOND_FACE = 16, ANCHOR = 20, AXIS_START = 21, AXIS_END = 22
};
// Points of the perspective ruler the fit reads.
enum : i32 { PERS_LEFT = 9, PERS_RIGHT = 10, PERS_NEAR = 11 };

// Points closer than this in both coordinates are the same point.
constexpr double k_same = 2.3283064365386963e-10; // 2^-32
// A red direction stands for a point this far along it.
constexpr double k_far = 2147483647.0;
// A finite vanishing point must lie beyond its edges by this part of them.
constexpr double k_span_low = -0.01, k_span_high = 1.01;

bool same(const Vec2& a, const Vec2& b) { return std::fabs(a.x - b.x) <= k_same && std::fabs(a.y - b.y) <= k_same; }

// The distance of q from the line through a and b (q far away included,
// where a foot point would leave the coordinate range).
bool on_line(const Vec2& a, const Vec2& b, const Vec2& q)
{
    const Vec2 d = {b.x - a.x, b.y - a.y}, w = {q.x - a.x, q.y - a.y};
    const double len = std::hypot(d.x, d.y);
    if (len == 0.0) return std::hypot(w.x, w.y) <= k_same;
    return std::fabs(vec2_cross(d, w)) / len <= k_same;
}

// A vanishing point within the span of the edge a -> b.
bool beside_edge(const Vec2& a, const Vec2& b, const Vec2& v)
{
    const double u = line_foot_param(&a, &b, &v);
    return u >= k_span_low && u < k_span_high;
}

bool solve(RulerRecord* r, i32 j1, i32 k1, i32 j2, i32 k2, i32 target)
{
    return ruler_guide_solve(r, j1, k1, j2, k2, target);
}

// Corner k (0 to 3) of the first face, and the next one around it.
i32 corner(i32 k) { return FACE + (k & 3); }

// A wall standing on the ruler's near corner and the corner toward its own
// vanishing point (along); the box behind it reaches the corner toward the
// other one (across), which becomes the grid's depth axis.
void fit_wall(RulerRecord* g, const RulerRecord* pers, i32 along, i32 across, Vec2 own_side, Vec2 other_side,
              Vec2 near_corner)
{
    Vec2* p = g->points;
    p[15] = own_side, p[14] = near_corner;
    solve(g, LEVEL_A, LEVEL_B, RED, 14, 13);
    solve(g, along, 13, RED, 15, 12);
    p[18] = other_side;
    solve(g, across, 15, along, 18, 19);
    solve(g, across, 13, RED, 18, 17);
    solve(g, across, 12, RED, 19, 16);
    p[RED] = pers->points[across];
    g->point_flags[RED] = pers->point_flags[across];
}

} // namespace

void perspective_grid_knot_steps(RulerRecord* r)
{
    for (int i = 0; i < 2; i++) r->knot_steps[i] = 1.0 / (r->grid_divisions[i] >= 1 ? r->grid_divisions[i] : 1);
}

void perspective_grid_set(RulerRecord* r, i32 x, i32 y, i32 z)
{
    const i32 n[3] = {x, y, z};
    for (int k = 0; k < 3; k++) r->grid_divisions[k] = n[k] < 1 ? 1 : n[k] > 100 ? 100 : n[k];
    perspective_grid_knot_steps(r);
}

i32 perspective_grid_build(RulerRecord* r)
{
    Vec2* p = r->points;
    const u8* f = r->point_flags;
    r->valid = 0;
    solve(r, 12, 13, 15, 14, GREEN);
    solve(r, 12, 15, 13, 14, BLUE);
    // Both faces' centres: where their diagonals meet.
    const bool first = solve(r, 12, 14, 13, 15, FACE_CENTRE);
    const bool second = solve(r, 16, 18, 17, 19, BOX_CENTRE);
    if (!first || !second) return -1;
    r->point_flags[BOX_CENTRE] = same(p[FACE_CENTRE], p[BOX_CENTRE]) ? 0 : 1;
    perspective_grid_knot_steps(r);
    quadmap_build(&r->quad_map, &p[12], &p[13], &p[15], &p[14]);
    if (f[GREEN] && (beside_edge(p[12], p[13], p[GREEN]) || beside_edge(p[15], p[14], p[GREEN]))) return -1;
    if (f[BLUE] && (beside_edge(p[12], p[15], p[BLUE]) || beside_edge(p[13], p[14], p[BLUE]))) return -1;
    r->valid = 1;
    return 0;
}

bool perspective_grid_horizon(const RulerRecord* r, Vec2* a, Vec2* b)
{
    const Vec2* p = r->points;
    const u8* f = r->point_flags;
    if (f[GREEN] && f[BLUE]) {
        *a = p[GREEN];
        *b = p[BLUE];
    } else if (f[GREEN] || f[BLUE]) {
        // The finite one, and along the other's direction.
        const i32 at = f[GREEN] ? GREEN : BLUE, along = at == GREEN ? BLUE : GREEN;
        *a = p[at];
        vec2_add(b, &p[at], &p[along]);
    } else {
        return false;
    }
    return true;
}

void perspective_grid_front_edge(RulerRecord* r)
{
    const Vec2* p = r->points;
    const u8* f = r->point_flags;
    i32 best = 12;
    double best_distance = std::numeric_limits<double>::denorm_min();
    auto offer = [&](i32 edge, const Vec2& v) {
        Vec2 mid;
        vec2_lerp(&mid, &p[corner(edge - FACE)], &p[corner(edge - FACE + 1)], 0.5);
        const double d = vec2_distance(&mid, &v);
        if (d > best_distance) {
            best = edge;
            best_distance = d;
        }
    };
    if (r->vanishing_points >= 3 && f[RED]) {
        for (i32 e = 12; e <= 15; e++) offer(e, p[RED]);
    } else {
        if (f[BLUE]) offer(12, p[BLUE]), offer(14, p[BLUE]);
        if (f[GREEN]) offer(13, p[GREEN]), offer(15, p[GREEN]);
    }
    r->front_edge = best;
}

i32 perspective_grid_build_box(RulerRecord* r)
{
    if (r->vanishing_points < 3) return 0;
    Vec2* p = r->points;
    u8* f = r->point_flags;
    f[BOX_CENTRE] = 0;
    if (!r->valid) return -1;
    // The red axis is shown while the red point is away from its anchor.
    if (f[RED] && same(p[RED], p[ANCHOR])) {
        f[AXIS_START] = 0;
    } else {
        f[AXIS_START] = 1;
        p[AXIS_START] = p[ANCHOR];
        if (f[RED]) p[AXIS_END] = p[RED];
        else vec2_add(&p[AXIS_END], &p[ANCHOR], &p[RED]);
    }
    Vec2 red = p[RED];
    if (!f[RED]) red = {p[FACE_CENTRE].x + k_far * p[RED].x, p[FACE_CENTRE].y + k_far * p[RED].y};
    const bool on_a = on_line(p[12], p[14], red), on_b = on_line(p[13], p[15], red);
    if (on_a && on_b) {
        // Seen straight along the red edges: the second face is the first
        // inset by half the height fraction on each side.
        const double v = r->height_fraction / 2;
        const Vec2 st[5] = {{0.5, 0.5}, {v, v}, {1 - v, v}, {1 - v, 1 - v}, {v, 1 - v}};
        const i32 to[5] = {BOX_CENTRE, 16, 17, 18, 19};
        for (int k = 0; k < 5; k++)
            if (!ruler_grid_to_local(r, &st[k], &p[to[k]])) return -1;
        perspective_grid_front_edge(r);
        return 0;
    }
    // The diagonals' vanishing points on the horizon, else their directions.
    f[DIAGONAL_A] = f[DIAGONAL_B] = 0;
    Vec2 a, b, x;
    if (perspective_grid_horizon(r, &a, &b)) {
        if (line_intersect(&a, &b, &p[12], &p[14], &x)) p[DIAGONAL_A] = x, f[DIAGONAL_A] = 1;
        if (line_intersect(&a, &b, &p[13], &p[15], &x)) p[DIAGONAL_B] = x, f[DIAGONAL_B] = 1;
    }
    if (!f[DIAGONAL_A]) vec2_direction(&p[DIAGONAL_A], &p[12], &p[14]);
    if (!f[DIAGONAL_B]) vec2_direction(&p[DIAGONAL_B], &p[13], &p[15]);
    // The height handle: the second face's centre.
    if (f[RED]) vec2_lerp(&p[BOX_CENTRE], &p[FACE_CENTRE], &p[RED], r->height_fraction);
    else vec2_advance(&p[BOX_CENTRE], &p[FACE_CENTRE], &red, r->height_distance);
    f[BOX_CENTRE] = same(p[BOX_CENTRE], p[FACE_CENTRE]) ? 0 : 1;
    // Each second-face corner where its red edge meets the second face's
    // diagonal through the height handle; a diagonal that points at the red
    // point cannot place its corners, which then follow from the others.
    bool ok = true;
    if (!on_a) ok = solve(r, DIAGONAL_A, BOX_CENTRE, RED, 12, 16) && solve(r, DIAGONAL_A, BOX_CENTRE, RED, 14, 18);
    if (ok && !on_b) ok = solve(r, DIAGONAL_B, BOX_CENTRE, RED, 13, 17) && solve(r, DIAGONAL_B, BOX_CENTRE, RED, 15, 19);
    if (ok && on_a) ok = solve(r, GREEN, 17, BLUE, 19, 16) && solve(r, BLUE, 17, GREEN, 19, 18);
    if (ok && on_b) ok = solve(r, GREEN, 16, BLUE, 18, 17) && solve(r, BLUE, 16, GREEN, 18, 19);
    if (!ok) return -1;
    const int kind = quad_class_kind(quad_classify(&p[16], &p[17], &p[18], &p[19]));
    if (kind != quad_convex_pos && kind != quad_convex_neg) return -1;
    perspective_grid_front_edge(r);
    return 0;
}

void perspective_grid_centre(RulerRecord* r)
{
    const i32 n = r->vanishing_points >= 3 ? 8 : 4;
    Vec2 sum = {0.0, 0.0};
    for (i32 i = 0; i < n; i++) sum.x += r->points[FACE + i].x, sum.y += r->points[FACE + i].y;
    r->points[CENTRE] = {sum.x / n, sum.y / n};
}

void perspective_grid_sync_height(RulerRecord* r, bool from_inset)
{
    Vec2* p = r->points;
    if (r->point_flags[BOX_CENTRE]) {
        if (r->point_flags[RED]) {
            r->height_fraction = line_foot_param(&p[FACE_CENTRE], &p[RED], &p[BOX_CENTRE]);
            r->height_distance = line_foot_offset(&p[FACE_CENTRE], &p[RED], &p[BOX_CENTRE]);
        } else {
            Vec2 along;
            vec2_add(&along, &p[FACE_CENTRE], &p[RED]);
            r->height_distance = line_foot_offset(&p[FACE_CENTRE], &along, &p[BOX_CENTRE]);
        }
    } else if (from_inset) {
        Vec2 st;
        ruler_local_to_grid(r, &p[SECOND_FACE], &st);
        r->height_fraction = (0.5 - std::fabs(st.x - 0.5)) * 2;
    }
}

bool perspective_grid_height_ok(RulerRecord* r)
{
    perspective_grid_sync_height(r, true);
    return r->height_fraction >= -10.0 && r->height_fraction <= 0.95;
}

void perspective_grid_set_lock(RulerRecord* r, i32 value)
{
    r->locks[2] = value < 0 ? (u8)!r->locks[2] : (u8)(value != 0);
}

i32 perspective_grid_fit_plane(RulerRecord* g, const RulerRecord* pers, i32 plane)
{
    if (plane < 0 || plane > 2) return -1;
    // The grid takes the ruler's frame as it is: a frame damaged on its way
    // in (a number that is not one) would put every corner nowhere while
    // the grid still counted as built.
    if (!std::isfinite(pers->origin_x) || !std::isfinite(pers->origin_y) || !std::isfinite(pers->angle)) return -1;
    const RulerRecord keep = *g;
    // The grid takes the ruler's frame, so the ruler's points are the
    // grid's local points as they are.
    g->origin_x = g->origin_copy_x = pers->origin_x;
    g->origin_y = g->origin_copy_y = pers->origin_y;
    g->angle = pers->angle;
    for (i32 i = 0; i <= CENTRE; i++) {
        g->points[i] = pers->points[i];
        g->point_flags[i] = pers->point_flags[i];
    }
    // A corner close to the horizon would stretch the grid toward it: it is
    // pulled back along its line from the near corner to a tenth of the
    // near corner's depth below the horizon.
    const Vec2 n = pers->points[PERS_NEAR];
    auto pulled = [&](i32 i) {
        Vec2 q = pers->points[i];
        const double y = 0.1 * n.y;
        if (std::fabs(y) > std::fabs(q.y)) vec2_lerp(&q, &n, &q, (y - n.y) / (q.y - n.y));
        return q;
    };
    const Vec2 left = pulled(PERS_LEFT), right = pulled(PERS_RIGHT);
    Vec2* p = g->points;
    // The solves below read the ruler's red point; a wall's own depth axis
    // (the grid's red) is the ruler's other horizontal point.
    switch (plane) {
    case 0: // the wall along the green line through the left and near corners
        fit_wall(g, pers, GREEN, BLUE, left, right, n);
        break;
    case 1: // the wall along the blue line through the right and near corners
        fit_wall(g, pers, BLUE, GREEN, right, left, n);
        break;
    default: // the ground: right, near, left and the far corner
        p[13] = right, p[14] = n, p[15] = left;
        solve(g, GREEN, 13, BLUE, 15, 12);
        solve(g, LEVEL_A, LEVEL_B, RED, 14, 18);
        solve(g, GREEN, 18, RED, 15, 19);
        solve(g, BLUE, 18, RED, 13, 17);
        solve(g, GREEN, 17, BLUE, 19, 16);
        break;
    }
    g->face_index = 0;
    p[ANCHOR] = {0.0, 0.0}; // the ruler's origin
    // A plane has no second face: as everywhere else it repeats the first,
    // so the fitted plane reads back from its stored record as it is.
    if (g->vanishing_points < 3)
        for (i32 i = 0; i < 4; i++) p[SECOND_FACE + i] = p[FACE + i];
    bool ok = perspective_grid_build(g) == 0;
    if (ok && g->vanishing_points >= 3) ok = perspective_grid_height_ok(g) && perspective_grid_build_box(g) == 0;
    if (!ok) {
        *g = keep;
        return -1;
    }
    perspective_grid_centre(g);
    perspective_grid_set_lock(g, 1);
    return 0;
}

void perspective_grid_init(Canvas* canvas, RulerRecord* r, u32 layer_id, u32 vanishing_points)
{
    if (!r) return;
    *r = RulerRecord{};
    Vec2 m;
    double c;
    ruler_layer_view_anchor(canvas, &m, &c);
    c *= 200.0;
    r->owner_layer_id = layer_id;
    r->layer_type = LAYER_TYPE_GRID;
    r->vanishing_points = vanishing_points < 2 ? 2 : vanishing_points > 3 ? 3 : vanishing_points;
    r->kind = CANVAS_RULER_STRAIGHT;
    r->visible = 1;
    r->detection = 7;
    r->snap_mode = SnapMode_None;
    for (i32& d : r->grid_divisions) d = 4;
    r->height_fraction = 0.5;
    // A square about the view's middle, seen straight on; the box's second
    // face starts on the first.
    const Vec2 corners[4] = {{m.x - c, m.y - c}, {m.x + c, m.y - c}, {m.x + c, m.y + c}, {m.x - c, m.y + c}};
    for (i32 i = 0; i < 4; i++) r->points[FACE + i] = r->points[SECOND_FACE + i] = corners[i];
    perspective_grid_build(r);
    // The red point starts on its anchor, the face's centre: the box is seen
    // straight down its red edges.
    r->points[ANCHOR] = r->points[RED] = r->points[FACE_CENTRE];
    r->point_flags[RED] = 1;
    r->height_fraction = 0.5;
    r->height_distance = 200.0;
    perspective_grid_build_box(r);
    perspective_grid_centre(r);
}

void perspective_grid_update(Canvas*, RulerRecord* r)
{
    r->origin_copy_x = r->origin_x;
    r->origin_copy_y = r->origin_y;
    perspective_grid_build(r);
    perspective_grid_build_box(r);
    perspective_grid_centre(r);
}
