// Rasteriser shapes: bands, quadrilaterals, polygons and markers, ellipses
// through a point mapping, and rectangle entries. Each shape (except the
// rectangle entries) is one new path with the even-odd mask, clipped and
// inserted like a path fill.
#include "raster/vraster.h"

#include <cmath>
#include <cstring>

#include "raster/quadmap.h"

namespace {

// Radii beyond any clip's reach are limited so that mapped points stay finite.
const double RADIUS_LIMIT = 1099511627776.0; // 2^40

bool finite(const Vec2& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Clips the contour and inserts it; a failure sets the flag.
void finish_contour(VectorRasteriser* r, EdgeList* list)
{
    if (vraster_clip_contour(r, list) != 0 || vraster_contour_insert(r, list) != 0) r->failed = 1;
}

// The closed polygon through n corners, as one contour of the current path.
void polygon_contour(VectorRasteriser* r, const Vec2* pts, int n)
{
    // All corners are checked before an edge is made, so one that is not finite drops the whole
    // polygon without setting the failure flag. The path the caller started then stays empty.
    EdgeList list = {nullptr, nullptr};
    for (int k = 0; k < n; k++)
        if (!finite(pts[k])) return;
    for (int k = 0; k < n; k++)
        if (vraster_edge_append(r, &list, &pts[k], &pts[(k + 1) % n]) < 0) {
            r->failed = 1;
            return;
        }
    finish_contour(r, &list);
}

// Direction 0 travels with rising angle and any other value with falling angle. At angle 0 the
// tangent is (0, 1) or (0, -1).
Vec2 tangent_at(double theta, int direction)
{
    return direction ? Vec2{std::sin(theta), -std::cos(theta)} : Vec2{-std::sin(theta), std::cos(theta)};
}

// State shared by the recursive arc functions: the pieces kept so far, in contour order, and the
// mapping from the unit circle to the target.
struct Mapper {
    VectorRasteriser* r;
    EdgeList list;
    VrPointMap map;
    void* user;
    int direction;
    // The map overwrites p in place and also receives the tangent of travel, which
    // vraster_map_offset needs to find the normal. A scale other than 1 gives a point off the
    // circle.
    Vec2 at(double theta, double scale = 1) const
    {
        Vec2 p = {std::cos(theta) * scale, std::sin(theta) * scale};
        const Vec2 t = tangent_at(theta, direction);
        map(&p, &t, user);
        return p;
    }
};

// Keeps p -> q as a piece of the given depth, its angles in the first point.
int keep_piece(Mapper& m, const Vec2& p, const Vec2& q, double tb, double tc, int depth)
{
    RasterLine line;
    // A chord that cannot be set up as a line is left out and counts as success; -1 is kept for
    // failed allocation.
    if (vraster_line_setup(&line, &p, &q) != 0) return 0;
    RasterEdge* e = vraster_edge_new(m.r, &p, &q, &line);
    if (!e) return -1;
    e->depth = (u8)depth;
    // The angles travel with the edge through clipping, so ellipse_contour can hand them to
    // arc_fine. A depth of 0 marks a piece that is already a final chord.
    e->geom[0] = {tb, tc};
    e->next = nullptr;
    e->prev = m.list.last;
    if (m.list.last)
        m.list.last->next = e;
    else
        m.list.first = e;
    m.list.last = e;
    return 0;
}

// First pass, before clipping: halves an arc until a piece is short, can be kept whole, or can be
// replaced by its chord. The depth d falls by one per halving and bounds the recursion.
int arc_coarse(Mapper& m, const Vec2& p, const Vec2& q, double tb, double tc, int d)
{
    if (d <= 0) return keep_piece(m, p, q, tb, tc, 0);
    // At depth 15 and above a short chord is not trusted, because the ends of a large arc can lie
    // close together. Below that, a piece under 2 in both axes becomes a final chord.
    if (d < 15 && std::fmax(std::fabs(q.x - p.x), std::fabs(q.y - p.y)) < 2) return keep_piece(m, p, q, tb, tc, 0);
    const double half = (tc - tb) / 2, mid = tb + half;
    // The tangents at both ends meet at distance 1/cos(half) from the centre. For the quarter from
    // 0 to pi/2 that is about 1.414 at 45 degrees, the point (1, 1), so on the unit circle the
    // triangle of both ends and the apex encloses the arc.
    const Vec2 apex = m.at(mid, 1 / std::fabs(std::cos(half)));
    const double x0 = std::fmin(std::fmin(p.x, q.x), apex.x), x1 = std::fmax(std::fmax(p.x, q.x), apex.x);
    const double y0 = std::fmin(std::fmin(p.y, q.y), apex.y), y1 = std::fmax(std::fmax(p.y, q.y), apex.y);
    const int t = vraster_clip_test_box(m.r, x0, y0, x1, y1);
    // A result of 2 replaces the arc by its chord. With 0 the arc stays one piece and carries its
    // remaining depth to arc_fine. Any other result halves it.
    if (t == 2) return vraster_edge_append(m.r, &m.list, &p, &q) < 0 ? -1 : 0;
    if (t == 0) return keep_piece(m, p, q, tb, tc, d);
    const Vec2 mp = m.at(mid);
    // The first half goes before the second, so the list stays in contour order.
    if (arc_coarse(m, p, mp, tb, mid, d - 1) != 0) return -1;
    return arc_coarse(m, mp, q, mid, tc, d - 1);
}

// A chord too degenerate to set up inserts nothing and still returns 0; a nonzero result makes the
// caller set the failure flag.
int insert_chord(VectorRasteriser* r, const Vec2& p0, const Vec2& p1)
{
    RasterLine line;
    if (vraster_line_setup(&line, &p0, &p1) != 0) return 0;
    RasterEdge* e = vraster_edge_new(r, &p0, &p1, &line);
    return e ? vraster_edge_insert(r, e) : -1;
}

// Second pass, after clipping: refines a kept arc and inserts its chords directly. It goes on from
// the depth arc_coarse left, so both passes share one limit on halvings. Each midpoint is passed
// unchanged to both halves, so neighbouring chords meet exactly.
int arc_fine(Mapper& m, const Vec2& p, const Vec2& q, double tb, double tc, int d)
{
    if (d > 0 && (d > 14 || std::fmax(std::fabs(q.x - p.x), std::fabs(q.y - p.y)) >= 2)) {
        const double mid = tb + (tc - tb) / 2;
        const Vec2 mp = m.at(mid);
        if (arc_fine(m, p, mp, tb, mid, d - 1) != 0) return -1;
        return arc_fine(m, mp, q, mid, tc, d - 1);
    }
    return insert_chord(m.r, p, q);
}

// One ellipse contour of the current path through the mapping.
void ellipse_contour(VectorRasteriser* r, int direction, VrPointMap map, void* user)
{
    Mapper m = {r, {nullptr, nullptr}, map, user, direction ? 1 : 0};
    const double q = M_PI / 2;
    for (int k = 0; k < 4; k++) {
        // Quarter turns in order of travel: direction 0 runs 0 to 90 degrees, then 90 to 180 and
        // so on; direction 1 runs 360 to 270 and onwards down to 0.
        const double tb = direction ? (4 - k) * q : k * q, tc = direction ? (3 - k) * q : (k + 1) * q;
        const Vec2 p0 = m.at(tb), p1 = m.at(tc);
        // Nothing has been inserted at this point, so a mapped point that is not finite drops the
        // whole contour and not just one quarter.
        if (!finite(p0) || !finite(p1)) return;
        if (arc_coarse(m, p0, p1, tb, tc, VR_DEPTH_CURVE) != 0) {
            r->failed = 1;
            return;
        }
    }
    // Clipping has to come between the two passes: it works on the few coarse pieces, and the
    // chords made afterwards skip it.
    if (vraster_clip_contour(r, &m.list) != 0) {
        r->failed = 1;
        return;
    }
    for (RasterEdge* e = m.list.first; e; e = e->next) {
        const int rc = e->depth > 0 ? arc_fine(m, e->start, e->end, e->geom[0].x, e->geom[0].y, e->depth)
                                    : insert_chord(r, e->start, e->end);
        if (rc != 0) {
            r->failed = 1;
            return;
        }
    }
}

// The point on the offset line at the given major coordinate.
Vec2 on_line(const RasterLine* l, const Vec2& origin, bool x_major, double major)
{
    return x_major ? Vec2{major, (major - origin.x) * l->dydx + origin.y}
                   : Vec2{(major - origin.y) * l->dxdy + origin.x, major};
}

} // namespace

// Ignores the tangent, the rotation and g, which is enough for circles.
void vraster_map_scale(Vec2* p, const Vec2*, void* user)
{
    const EllipseMapping* m = static_cast<const EllipseMapping*>(user);
    *p = {m->centre.x + m->sx * p->x, m->centre.y + m->sy * p->y};
}

// Scales first and then turns, so sx and sy apply along the ellipse's own axes; rotation holds the
// cosine and sine.
void vraster_map_rotate(Vec2* p, const Vec2*, void* user)
{
    const EllipseMapping* m = static_cast<const EllipseMapping*>(user);
    const double x = m->sx * p->x, y = m->sy * p->y, c = m->rotation.x, s = m->rotation.y;
    *p = {m->centre.x + c * x - s * y, m->centre.y + s * x + c * y};
}

// Shifts the scaled point by g along the normal of the scaled tangent, then rotates. The side
// depends on the direction of travel: at angle 0, a positive g moves the point inwards for
// direction 0 and outwards for direction 1.
void vraster_map_offset(Vec2* p, const Vec2* t, void* user)
{
    const EllipseMapping* m = static_cast<const EllipseMapping*>(user);
    Vec2 n;
    vec2_normalize_xy(&n, m->sx * t->x, m->sy * t->y);
    const double x = m->sx * p->x - m->g * n.y, y = m->sy * p->y + m->g * n.x, c = m->rotation.x, s = m->rotation.y;
    *p = {m->centre.x + c * x - s * y, m->centre.y + s * x + c * y};
}

// Fills the strip between the offsets a and b from the line. A null p0 or p1 leaves that end open,
// and the strip then runs to the edge of the clip. For the line from (0, 0) to (10, 0) with
// offsets -1 and 1, the corners are (0, -1), (10, -1), (10, 1) and (0, 1).
void vraster_band(VectorRasteriser* r, const RasterLine* line, const Vec2* p0, const Vec2* p1, double a, double b,
                  i32 paint)
{
    if (r->failed || (line->axis & VR_AXIS_DEGENERATE)) return;
    if (!std::isfinite(a) || !std::isfinite(b) || (p0 && !finite(*p0)) || (p1 && !finite(*p1))) return;
    vraster_start_path(r, VR_EVEN_ODD, 0, paint);
    Vec2 N;
    vec2_normalize_xy(&N, -line->dy, line->dx);
    const bool xm = (line->axis & VR_AXIS_X_MAJOR) != 0;
    // The sign tells which clip side an open end uses: an x-major line running left starts at
    // clip.right and ends at clip.left.
    const double forward = xm ? line->dx : line->dy;
    const double lo = xm ? r->clip.left : r->clip.top, hi = xm ? r->clip.right : r->clip.bottom;
    Vec2 ends[2][2]; // [offset a, b][start, end]
    const double w[2] = {a, b};
    for (int k = 0; k < 2; k++) {
        const Vec2 origin = {line->origin.x + w[k] * N.x, line->origin.y + w[k] * N.y};
        // Only the major coordinate of p0 is used; on_line supplies the other, so the corner lies
        // on the offset line even if p0 is slightly off the line.
        const double m0 = p0 ? (xm ? p0->x + w[k] * N.x : p0->y + w[k] * N.y) : (forward >= 0 ? lo : hi);
        const double m1 = p1 ? (xm ? p1->x + w[k] * N.x : p1->y + w[k] * N.y) : (forward >= 0 ? hi : lo);
        ends[k][0] = on_line(line, origin, xm, m0);
        ends[k][1] = on_line(line, origin, xm, m1);
    }
    EdgeList list = {nullptr, nullptr};
    // Out along offset a and back along offset b, which closes the outline without crossing
    // itself.
    const Vec2* path[5] = {&ends[0][0], &ends[0][1], &ends[1][1], &ends[1][0], &ends[0][0]};
    for (int k = 0; k < 4; k++)
        if (vraster_edge_append(r, &list, path[k], path[k + 1]) < 0) {
            r->failed = 1;
            return;
        }
    finish_contour(r, &list);
}

void vraster_line(VectorRasteriser* r, const Vec2* p0, const Vec2* p1, double a, double b, i32 paint)
{
    RasterLine line;
    if (r->failed || !finite(*p0) || !finite(*p1) || vraster_line_setup(&line, p0, p1) != 0) return;
    vraster_band(r, &line, p0, p1, a, b, paint);
}

void vraster_quad(VectorRasteriser* r, const Vec2* p0, const Vec2* p1, const Vec2* p2, const Vec2* p3, int order,
                  i32 paint)
{
    if (r->failed) return;
    vraster_start_path(r, VR_EVEN_ODD, 0, paint);
    // A nonzero order swaps the second and fourth corners, which reverses the direction of travel
    // and keeps p0 first.
    const Vec2 pts[4] = {*p0, order ? *p3 : *p1, *p2, order ? *p1 : *p3};
    polygon_contour(r, pts, 4);
}

void vraster_polygon(VectorRasteriser* r, const Vec2* offset, Vec2* points, int count, i32 paint)
{
    if (r->failed || count < 2) return;
    vraster_start_path(r, VR_EVEN_ODD, 0, paint);
    // The offset is added to the caller's array in place, so passing the same array again would
    // shift it twice.
    for (int k = 0; k < count; k++) points[k] = {points[k].x + offset->x, points[k].y + offset->y};
    polygon_contour(r, points, count);
}

void vraster_marker_square(VectorRasteriser* r, const Vec2* c, const Vec2* d, double s, int order, i32 paint)
{
    const Vec2 u = {s * d->x, s * d->y}, v = {-u.y, u.x};
    // The corners are relative to the centre, which vraster_polygon adds. With s = 3 and d = (1,
    // 0) they are (-3, -3), (3, -3), (3, 3) and (-3, 3), so s is half the side when d has unit
    // length.
    Vec2 pts[4] = {{-u.x - v.x, -u.y - v.y}, {u.x - v.x, u.y - v.y}, {u.x + v.x, u.y + v.y}, {-u.x + v.x, -u.y + v.y}};
    if (order) std::swap(pts[1], pts[3]);
    vraster_polygon(r, c, pts, 4, paint);
}

void vraster_marker_diamond(VectorRasteriser* r, const Vec2* c, const Vec2* d, double s, int order, i32 paint)
{
    const Vec2 u = {s * d->x, s * d->y}, v = {-u.y, u.x};
    // The corners lie on the axes themselves, at distance s for a unit d, so the diamond is
    // smaller than the square of the same s.
    Vec2 pts[4] = {u, v, {-u.x, -u.y}, {-v.x, -v.y}};
    if (order) std::swap(pts[1], pts[3]);
    vraster_polygon(r, c, pts, 4, paint);
}

void vraster_marker_triangle(VectorRasteriser* r, const Vec2* c, const Vec2* d, double s, int order, i32 paint)
{
    const Vec2 u = {s * d->x, s * d->y}, v = {-u.y, u.x};
    // The tip is 1.7 s ahead along d and the base 0.85 s behind, with half-width s. As 1.7 - 2 *
    // 0.85 = 0, the centroid falls on c.
    Vec2 pts[3] = {{1.7 * u.x, 1.7 * u.y}, {-0.85 * u.x + v.x, -0.85 * u.y + v.y}, {-0.85 * u.x - v.x, -0.85 * u.y - v.y}};
    if (order) std::swap(pts[1], pts[2]);
    vraster_polygon(r, c, pts, 3, paint);
}

void vraster_marker_cross(VectorRasteriser* r, const Vec2* c, const Vec2* d, double s, double t, i32 paint)
{
    const Vec2 D = *d, E = {-d->y, d->x};
    const double f = t / 2;
    auto at = [&](double kd, double ke) { return Vec2{kd * D.x + ke * E.x, kd * D.y + ke * E.y}; };
    // The arms reach s from the centre and are t wide. With s = 5 and t = 2 the outline starts (5,
    // 1), (1, 1), (1, 5), (-1, 5), stepping through an inner corner between arms.
    Vec2 pts[12] = {at(s, f),   at(f, f),   at(f, s),   at(-f, s),  at(-f, f), at(-s, f),
                    at(-s, -f), at(-f, -f), at(-f, -s), at(f, -s), at(f, -f), at(s, -f)};
    vraster_polygon(r, c, pts, 12, paint);
}

void vraster_circle(VectorRasteriser* r, const Vec2* centre, double radius, int direction, i32 paint)
{
    if (r->failed || !(radius > 0) || !std::isfinite(radius) || !finite(*centre)) return;
    radius = std::fmin(radius, RADIUS_LIMIT);
    EllipseMapping m = {*centre, {1, 0}, radius, radius, 0};
    vraster_start_path(r, VR_EVEN_ODD, 0, paint);
    ellipse_contour(r, direction, vraster_map_scale, &m);
}

void vraster_ellipse_ring(VectorRasteriser* r, const Vec2* centre, const Vec2* rotation, double rx, double ry,
                          double b, double c, int direction, i32 paint)
{
    if (r->failed || !(rx > 0) || !(ry > 0) || !std::isfinite(rx) || !std::isfinite(ry) || !finite(*centre)) return;
    if (!finite(*rotation) || !std::isfinite(b) || !std::isfinite(c)) return;
    vraster_start_path(r, VR_EVEN_ODD, 0, paint);
    EllipseMapping m = {*centre, *rotation, std::fmin(rx, RADIUS_LIMIT), std::fmin(ry, RADIUS_LIMIT), 0};
    // Without offsets, two contours would coincide and cancel under the even-odd rule, so a single
    // filled ellipse is drawn.
    if (b == 0 && c == 0) {
        ellipse_contour(r, direction, vraster_map_rotate, &m);
        return;
    }
    // Both contours belong to one path, so the even-odd rule fills the area between them. The
    // second runs the other way, which flips its normal; negating c makes positive values of b and
    // c both point inwards. Radii of 10 with b = -2 and c = 2 give a ring from 12 to 8.
    m.g = b;
    ellipse_contour(r, 0, vraster_map_offset, &m);
    if (r->failed) return;
    m.g = -c;
    ellipse_contour(r, 1, vraster_map_offset, &m);
}

void vraster_ellipse(VectorRasteriser* r, int direction, VrPointMap map, void* user, i32 paint)
{
    if (r->failed) return;
    vraster_start_path(r, VR_EVEN_ODD, 0, paint);
    ellipse_contour(r, direction, map, user);
}

void vraster_ellipse_in_quad(VectorRasteriser* r, const Vec2* p0, const Vec2* p1, const Vec2* p2, const Vec2* p3,
                             double scale, int direction, i32 paint)
{
    if (r->failed) return;
    QuadMapPointContext ctx;
    memset(&ctx, 0, sizeof(ctx));
    ctx.offset = {0.5, 0.5};
    ctx.scale = {scale, scale};
    // The map's corners are row-major (A, B, C, D), the shape's cyclic.
    quadmap_build(&ctx.map, p0, p1, p3, p2);
    // For any other kind of quadrilateral the function returns before a path is started.
    if (ctx.map.kind != quadmap_convex_pos && ctx.map.kind != quadmap_convex_neg) return;
    // Negative turns run the circle the other way round; flags are booleans.
    const int d = direction != 0 ? 1 : 0;
    vraster_ellipse(r, ctx.map.kind == quadmap_convex_neg ? 1 - d : d, quadmap_point_callback, &ctx, paint);
}

// Adds one entry to each bucket row the clipped rectangle touches. The entry carries the tag and
// not the rectangle, and no path is started.
void vraster_add_rect_entry(VectorRasteriser* r, const Rect* rect, uintptr_t tag)
{
    if (r->failed) return;
    Rect c;
    if (!rect_intersect(&c, rect, &r->clip)) return;
    r->drawn[0] = c.left < r->drawn[0] ? c.left : r->drawn[0];
    r->drawn[1] = c.top < r->drawn[1] ? c.top : r->drawn[1];
    r->drawn[2] = c.right > r->drawn[2] ? c.right : r->drawn[2];
    r->drawn[3] = c.bottom > r->drawn[3] ? c.bottom : r->drawn[3];
    // Rounds the top down and the bottom up to whole rows. With shift 2 and mask 3, a rectangle
    // from 5 to 9 covers rows 1 and 2. The sum is 64-bit so that a bottom near the i32 limit
    // cannot overflow.
    const i32 row0 = c.top >> r->shift, row1 = (i32)(((i64)c.bottom + r->mask) >> r->shift);
    for (i32 row = row0; row < row1; row++) {
        BucketEntry* b = (BucketEntry*)vraster_store_alloc(r, sizeof(BucketEntry));
        if (!b) {
            r->failed = 1;
            return;
        }
        b->next = nullptr;
        // The low bit tells this entry apart from one holding a real edge pointer, whose alignment
        // leaves that bit clear. The tag's own low bit does not survive.
        b->edge = (RasterEdge*)(tag | 1);
        BucketList* list = &r->buckets[row - r->grid_top];
        if (list->last)
            list->last->next = b;
        else
            list->first = b;
        // Appending at the tail keeps each row's entries in the order they were added.
        list->last = b;
    }
}
