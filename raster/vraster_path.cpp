// Rasteriser paths: subpaths, segments (lines, Bezier curves of degree 1 to
// 5, elliptical arcs) and the rounding of corners by bevel lengths.
//
// Input points that are not numbers are dropped like degenerate segments;
// coordinates are limited to +-2^40 pixels, far beyond any clip, so that
// differences and slopes stay finite.
#include "raster/vraster.h"

#include <cmath>
#include <cstring>

#include "raster/angle.h"
#include "raster/bezier.h"
#include "raster/line.h"

namespace {

const double COORD_LIMIT = 1099511627776.0; // 2^40

// Rejects NaN only: infinities pass both tests and are then clamped, so an x of +infinity becomes
// 2^40. When the result is false, out is left unwritten.
bool sane_point(const Vec2* p, Vec2* out)
{
    if (!std::isfinite(p->x) && !std::isinf(p->x)) return false;
    if (!std::isfinite(p->y) && !std::isinf(p->y)) return false;
    auto lim = [](double v) { return v < -COORD_LIMIT ? -COORD_LIMIT : v > COORD_LIMIT ? COORD_LIMIT : v; };
    *out = {lim(p->x), lim(p->y)};
    return true;
}

// Exact comparison, with no tolerance: it decides whether a segment has zero length and whether a
// subpath already ends where it began.
bool same(const Vec2& a, const Vec2& b) { return a.x == b.x && a.y == b.y; }

float clean_bevel(float b) { return b > 0 ? b : 0; } // negative and NaN: no bevel
// Limits roundness to 0..1. NaN fails the first test and gives 0; 2.5 gives 1.
// vraster_expand_bevels uses the value as a blend factor.
float clean_roundness(float r) { return r > 0 ? (r < 1 ? r : 1) : 0; }

// Closing a subpath clears current_subpath, so drawing on without a move opens a new subpath here,
// at the point where the last one ended. The result is null when allocation fails, with r->failed
// already set.
RasterSubpath* current_or_new(VectorRasteriser* r)
{
    return r->current_subpath ? r->current_subpath : vraster_subpath_new(r);
}

// Appends a segment record from the current point along pts[0..degree].
void add_segment(VectorRasteriser* r, RasterSubpath* s, const Vec2* pts, int degree, float bevel, float roundness)
{
    // The edge is built on the chord from first to last point, whatever the degree. Callers have
    // already dropped segments whose ends coincide.
    RasterLine line;
    vraster_line_setup(&line, &pts[0], &pts[degree]);
    RasterEdge* e = vraster_edge_new(r, &pts[0], &pts[degree], &line);
    if (!e) {
        r->failed = 1;
        return;
    }
    e->degree = (u8)degree;
    e->depth = degree == 1 ? 0 : VR_DEPTH_CURVE;
    // Copies degree + 1 points, so a curve of degree 5 fills geom[0] to geom[5].
    for (int k = 0; k <= degree; k++) e->geom[k] = pts[k];
    e->bevel = clean_bevel(bevel);
    e->roundness = clean_roundness(roundness);
    e->prev = s->last;
    if (s->last)
        s->last->next = e;
    else
        s->first = e;
    s->last = e;
    s->current = pts[degree];
    // Bit 0 records that at least one segment has a bevel. Subpaths without it are skipped by
    // vraster_expand_bevels.
    if (e->bevel != 0) s->bevel_state |= 1;
}

double len(const Vec2& v) { return vec2_length(&v); }
Vec2 sub(const Vec2& a, const Vec2& b) { return {a.x - b.x, a.y - b.y}; }
Vec2 add(const Vec2& a, const Vec2& b) { return {a.x + b.x, a.y + b.y}; }
Vec2 mul(const Vec2& a, double k) { return {a.x * k, a.y * k}; }
Vec2 unit(const Vec2& v)
{
    Vec2 out;
    vec2_normalize(&out, &v);
    return out;
}
// Tolerance of 1e-4 per axis, used to spot a control point that sits on its curve end and so gives
// no usable tangent.
bool near4(const Vec2& a, const Vec2& b) { return std::fabs(a.x - b.x) <= 1e-4 && std::fabs(a.y - b.y) <= 1e-4; }

// The signed angle from a to b: acos of the normalised dot product, with the
// sign of the cross product; 0 when either has no length.
double signed_angle(const Vec2& a, const Vec2& b)
{
    const double la = len(a), lb = len(b);
    if (la == 0 || lb == 0) return 0;
    double c = (a.x * b.x + a.y * b.y) / (la * lb);
    // Rounding can push the quotient just outside -1..1, where acos would return NaN.
    c = c < -1 ? -1 : c > 1 ? 1 : c;
    const double t = std::acos(c);
    // From (1, 0) to (0, -1) the cross product is -1, so the result is -pi/2. Opposite vectors
    // have a cross product of 0 and give +pi.
    return a.x * b.y - a.y * b.x < 0 ? -t : t;
}

void cubic_of(const RasterEdge* e, CubicBezier* c)
{
    for (int k = 0; k < 4; k++) c->p[k] = e->geom[k];
}
void set_cubic(RasterEdge* e, const CubicBezier* c)
{
    for (int k = 0; k < 4; k++) e->geom[k] = c->p[k];
}

} // namespace

// After a failure the old lists stay in place, whereas vraster_path_discard drops them regardless.
// Neither frees the records, which come from the rasteriser's store.
void vraster_path_begin(VectorRasteriser* r)
{
    if (r->failed) return;
    r->first_subpath = r->last_subpath = r->current_subpath = nullptr;
}

void vraster_path_discard(VectorRasteriser* r) { r->first_subpath = r->last_subpath = r->current_subpath = nullptr; }

RasterSubpath* vraster_subpath_new(VectorRasteriser* r)
{
    RasterSubpath* s = (RasterSubpath*)vraster_store_alloc(r, sizeof(RasterSubpath));
    if (!s) {
        r->failed = 1;
        return nullptr;
    }
    memset(s, 0, sizeof(*s));
    // The new subpath starts at the previous one's current point. The very first keeps the zeroed
    // point, so drawing without a move begins at (0, 0).
    if (r->last_subpath) s->current = r->last_subpath->current;
    s->prev = r->last_subpath;
    if (r->last_subpath)
        r->last_subpath->next = s;
    else
        r->first_subpath = s;
    r->last_subpath = s;
    r->current_subpath = s;
    return s;
}

// A move opens a new subpath even if the previous one has no segments, so the list can hold empty
// subpaths. A NaN point is ignored and drawing continues in the old subpath.
void vraster_move_to(VectorRasteriser* r, const Vec2* p)
{
    Vec2 q;
    if (r->failed || !sane_point(p, &q)) return;
    RasterSubpath* s = vraster_subpath_new(r);
    if (!s) return;
    s->current = q;
    s->closed = 0;
    s->bevel_state = 0;
}

// The bevel and roundness describe the corner at the start of this segment, where it joins the
// previous one. They are lost if the segment is dropped for having no length.
void vraster_line_to(VectorRasteriser* r, float bevel, float roundness, const Vec2* end)
{
    Vec2 e;
    if (r->failed || !sane_point(end, &e)) return;
    RasterSubpath* s = current_or_new(r);
    if (!s || same(s->current, e)) return;
    const Vec2 pts[2] = {s->current, e};
    add_segment(r, s, pts, 1, bevel, roundness);
}

void vraster_bezier_to(VectorRasteriser* r, float bevel, float roundness, const Vec2* c1, const Vec2* c2,
                       const Vec2* end)
{
    Vec2 pts[4];
    // All points are checked before current_or_new runs, so a rejected curve leaves no empty
    // subpath behind.
    if (r->failed || !sane_point(c1, &pts[1]) || !sane_point(c2, &pts[2]) || !sane_point(end, &pts[3])) return;
    RasterSubpath* s = current_or_new(r);
    if (!s || same(s->current, pts[3])) return;
    pts[0] = s->current;
    add_segment(r, s, pts, 3, bevel, roundness);
}

// Reads points[1] to points[n]; points[0] is ignored because the curve starts at the subpath's
// current point. The degree n is count limited to 1..5, so a count of 0 reads one point and a
// count of 9 reads five.
void vraster_bezier_n_to(VectorRasteriser* r, float bevel, float roundness, const Vec2* points, int count)
{
    if (r->failed || !points) return;
    const int n = count < 2 ? 1 : count > 5 ? 5 : count;
    Vec2 pts[6];
    for (int k = 1; k <= n; k++)
        if (!sane_point(&points[k], &pts[k])) return;
    RasterSubpath* s = current_or_new(r);
    if (!s || same(s->current, pts[n])) return;
    pts[0] = s->current;
    add_segment(r, s, pts, n, bevel, roundness);
}

// Turns end points, radii and flags into centre form. For p1 = (1, 0), p2 = (0, 1), both radii 1,
// no rotation, large_arc 0 and sweep 1, k is 1, the centre is (0, 0), the start angle is 0 and
// delta is +pi/2. With sweep 0 the centre moves to (1, 1) and delta is -pi/2.
void vraster_arc_center(RasterEdge* e, const Vec2* p1, const Vec2* p2, double rx, double ry, double cs, double sn,
                        int large_arc, int sweep)
{
    const double hx = (p1->x - p2->x) / 2, hy = (p1->y - p2->y) / 2;
    // Half the chord, rotated into the ellipse's own axes, so the rest can treat the ellipse as
    // axis-aligned.
    const double x1 = cs * hx + sn * hy, y1 = -sn * hx + cs * hy;
    const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
    // A lambda of 1 or more means the ellipse is too small to reach both points, so both radii
    // grow by the same factor. A chord of length 10 with radii 3 gives lambda 25/9 and radii 5 +
    // 1/65536; the small excess keeps the square root below from going negative through rounding.
    if (lambda >= 1) {
        const double k = std::sqrt(lambda);
        rx = k * rx + 1.0 / 65536;
        ry = k * ry + 1.0 / 65536;
    }
    const double rx2 = rx * rx, ry2 = ry * ry;
    // Equal end points would make this zero, which is why vraster_arc_to drops them first.
    const double den = rx2 * y1 * y1 + ry2 * x1 * x1;
    double num = (rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1) / den;
    double k = std::sqrt(num > 0 ? num : 0);
    // Two ellipses of this size pass through both points; the sign of k picks the centre that fits
    // the two flags.
    if ((large_arc != 0) == (sweep != 0)) k = -k;
    const double cx1 = k * rx * y1 / ry, cy1 = -k * ry * x1 / rx;
    const Vec2 centre = {cs * cx1 - sn * cy1 + (p1->x + p2->x) / 2, sn * cx1 + cs * cy1 + (p1->y + p2->y) / 2};
    const Vec2 u = {(x1 - cx1) / rx, (y1 - cy1) / ry}, v = {(-x1 - cx1) / rx, (-y1 - cy1) / ry};
    const double theta1 = signed_angle({1, 0}, u);
    double delta = signed_angle(u, v);
    // signed_angle gives the short way round. The large arc goes the other way, so +pi/2 becomes
    // -3pi/2.
    if (large_arc) delta += delta >= 0 ? -2 * M_PI : 2 * M_PI;
    // For arcs, geom holds parameters instead of points: centre, cosine and sine of the rotation,
    // radii, then start angle and signed extent. Code that reads geom as points must test arc
    // first.
    e->geom[0] = centre;
    e->geom[1] = {cs, sn};
    e->geom[2] = {rx, ry};
    e->geom[3] = {theta1, delta};
}

// The angle t is the ellipse parameter measured before scaling and rotation: geom[3].x gives the
// start point, and geom[3].x + geom[3].y the end.
Vec2 vraster_arc_point(const RasterEdge* a, double t)
{
    const double cs = a->geom[1].x, sn = a->geom[1].y, rx = a->geom[2].x, ry = a->geom[2].y;
    const double c = std::cos(t), s = std::sin(t);
    return {a->geom[0].x + cs * rx * c - sn * ry * s, a->geom[0].y + sn * rx * c + cs * ry * s};
}

void vraster_arc_to(VectorRasteriser* r, double rx, double ry, double rotation, int large_arc, int sweep,
                    const Vec2* end)
{
    Vec2 e;
    if (r->failed || !sane_point(end, &e)) return;
    RasterSubpath* s = current_or_new(r);
    if (!s || same(s->current, e)) return;
    // Radii are taken by size; a radius of zero (or not a number) joins the
    // end points with a straight line, as an ellipse with no extent would.
    rx = std::fmin(std::fabs(rx), COORD_LIMIT);
    ry = std::fmin(std::fabs(ry), COORD_LIMIT);
    if (!(rx > 0) || !(ry > 0) || !std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(rotation)) {
        vraster_line_to(r, 0, 0, &e);
        return;
    }
    RasterLine line;
    vraster_line_setup(&line, &s->current, &e);
    RasterEdge* a = vraster_edge_new(r, &s->current, &e, &line);
    if (!a) {
        r->failed = 1;
        return;
    }
    a->arc = 1;
    a->degree = 0;
    a->depth = VR_DEPTH_CURVE;
    vraster_arc_center(a, &s->current, &e, rx, ry, std::cos(rotation), std::sin(rotation), large_arc, sweep);
    a->prev = s->last;
    if (s->last)
        s->last->next = a;
    else
        s->first = a;
    s->last = a;
    s->current = e;
}

void vraster_close_subpath(VectorRasteriser* r, float bevel, float roundness)
{
    if (r->failed) return;
    RasterSubpath* s = r->current_subpath;
    // A subpath without segments is left open and current, so a move followed directly by a close
    // changes nothing.
    if (!s || s->closed || !s->first) return;
    // The bevel and roundness go to the closing line. If the path is already back at its start, no
    // line is added and they are unused.
    if (!same(s->first->start, s->current)) {
        const Vec2 start = s->first->start;
        vraster_line_to(r, bevel, roundness, &start);
    }
    s->closed = 1;
    r->current_subpath = nullptr;
}

// Cuts back the two segments at each bevelled corner and links a cubic between them. Returns 0
// when done or when there is nothing to do, and -1 if an edge cannot be allocated. State 2 keeps a
// second call from cutting the segments again.
int vraster_expand_bevels(VectorRasteriser* r, RasterSubpath* s)
{
    if (s->bevel_state != 1) return 0;
    s->bevel_state = 2;
    // The original ends are saved because a corner added for a closed subpath becomes the new
    // s->last; the loop must stop at the original one.
    RasterEdge* const first = s->first;
    RasterEdge* const last = s->last;
    int result = 0;
    for (RasterEdge* q = first; q; q = q == last ? nullptr : q->next) {
        RasterEdge* rr = q == first ? (s->closed ? last : nullptr) : q->prev;
        // The segment after q in the original chain (corners are inserted before q).
        RasterEdge* after = q == last ? (s->closed ? first : nullptr) : q->next;
        // Skips the open start of a subpath and a closed subpath made of a single segment, which
        // has no neighbour to join.
        if (!rr || rr == q) continue;
        if (rr->arc || q->arc) continue;
        const bool r_line = rr->degree == 1, q_line = q->degree == 1;
        // Corners are built for line with line and line with cubic, in either order. Two curves,
        // or a curve of another degree, keep their plain corner.
        if (!(r_line && q_line) && !(r_line && q->degree == 3) && !(q_line && rr->degree == 3)) continue;
        const double c = q->bevel, rb = rr->bevel, b = after ? after->bevel : 0;
        // Shares a segment between the bevels at its two ends in proportion to their sizes. With
        // bevels 10 at the start of rr and 30 here, e is 0.75, so on a line of length 20 this
        // corner may cut at most 15 and the other at most 5, and the cuts cannot overlap.
        const double e = c + rb != 0 ? c / (c + rb) : 0.5;
        const double h = c + b != 0 ? c / (c + b) : 0.5;
        Vec2 A, B, C, D;
        if (r_line) {
            B = rr->end;
            A = add(rr->end, mul(sub(rr->start, rr->end), e));
        } else {
            B = rr->geom[3];
            A = near4(rr->geom[2], rr->geom[3]) ? rr->geom[1] : rr->geom[2];
        }
        if (q_line) {
            C = q->start;
            D = add(q->start, mul(sub(q->end, q->start), h));
        } else {
            C = q->geom[0];
            D = near4(q->geom[1], q->geom[0]) ? q->geom[2] : q->geom[1];
        }
        // The cut is the wanted bevel, limited by the share available on each side. The test below
        // also drops corners whose bevel is 0.
        double u = c;
        u = len(sub(A, B)) < u ? len(sub(A, B)) : u;
        u = len(sub(C, D)) < u ? len(sub(C, D)) : u;
        if (!(u > 0)) continue;
        Vec2 P0, P3;
        if (r_line) {
            P0 = add(B, mul(unit(sub(A, B)), u));
            rr->geom[1] = P0;
        } else {
            CubicBezier cb, keep, drop;
            cubic_of(rr, &cb);
            bezier_split(&cb, bezier_param_at_length(&cb, -u), &keep, &drop);
            set_cubic(rr, &keep);
            // The tangent has to be taken again from the shortened curve, since its direction at
            // the cut differs from that at the old corner.
            A = keep.p[2];
            B = keep.p[3];
            P0 = B;
        }
        if (q_line) {
            P3 = add(C, mul(unit(sub(D, C)), u));
            q->geom[0] = P3;
        } else {
            CubicBezier cb, drop, keep;
            cubic_of(q, &cb);
            bezier_split(&cb, bezier_param_at_length(&cb, u), &drop, &keep);
            set_cubic(q, &keep);
            C = keep.p[0];
            D = keep.p[1];
            P3 = C;
        }
        if (same(P0, P3)) continue;
        // Both directions point from the cut ends towards the removed corner, so the handles below
        // extend that way.
        const Vec2 N = unit(sub(B, A)), R = unit(sub(C, D));
        const Vec2 n1 = add(P0, {-N.y, N.x}), n2 = add(P3, {-R.y, R.x});
        Vec2 X;
        double k;
        // The normals at the two cut points meet at the centre of the rounding arc. For a right
        // angle cut by 10, the radius is 10, theta is pi/2 and k is 10 * 4/3 * tan(pi/8), about
        // 5.52, the usual cubic handle for a quarter circle.
        if (line_intersect(&P0, &n1, &P3, &n2, &X)) {
            const double theta = angle_wrap(std::atan2(D.y - C.y, D.x - C.x) - std::atan2(B.y - A.y, B.x - A.x));
            const double t = std::fabs(theta) < 0.75 * M_PI ? std::fabs(theta) : 0.75 * M_PI;
            k = len(sub(X, P0)) * (4.0 / 3.0) * std::tan(t / 4);
        } else {
            k = u * 2 / 3;
        }
        const double rho = q->roundness;
        const Vec2 H1 = add(P0, mul(N, k)), H2 = add(P3, mul(R, k));
        // With roundness 0 the handles lie on the chord at its thirds, which gives a straight
        // bevel; with 1 they are the arc handles H1 and H2. Values between blend the two.
        const Vec2 L1 = add(P0, mul(sub(P3, P0), 1.0 / 3)), L2 = add(P0, mul(sub(P3, P0), 2.0 / 3));
        RasterLine line;
        vraster_line_setup(&line, &P0, &P3);
        RasterEdge* corner = vraster_edge_new(r, &P0, &P3, &line);
        if (!corner) {
            // Leaves the loop instead of returning, so that segments already cut still get
            // matching end points below.
            r->failed = 1;
            result = -1;
            break;
        }
        corner->degree = 3;
        corner->depth = VR_DEPTH_CURVE;
        corner->bevel = q->bevel;
        corner->roundness = q->roundness;
        corner->geom[0] = P0;
        corner->geom[1] = add(L1, mul(sub(H1, L1), rho));
        corner->geom[2] = add(L2, mul(sub(H2, L2), rho));
        corner->geom[3] = P3;
        // Between rr and q: for the first segment of a closed subpath that is
        // after the last one, at the chain's end.
        corner->prev = rr;
        corner->next = rr->next;
        if (rr->next)
            rr->next->prev = corner;
        else
            s->last = corner;
        rr->next = corner;
    }
    // The loop above reads the original start and end of lines to share out their lengths, so the
    // shortened ends are copied from geom only now. Arcs are left out because their geom holds no
    // points.
    for (RasterEdge* e = s->first; e; e = e->next)
        if (!e->arc) {
            e->start = e->geom[0];
            e->end = e->geom[e->degree];
        }
    return result;
}
