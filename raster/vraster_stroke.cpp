// Rasteriser strokes. Each subpath gives two sides: the first walks the
// segments forwards offset by width 1, the second walks them backwards
// offset by width 2 (the offset of P with unit direction D by w is
// P + w (D.y, -D.x)). Neighbouring offset pieces are joined by straight
// lines; an open subpath's ends are cut square by two cap lines that make
// one contour of both sides, a closed subpath's sides are two contours
// running in opposite directions. Curve and arc pieces keep the geometry of
// the segment they offset and are flattened like path curves, the measure
// being the length of the offset control polygon or tangent hull.
#include "raster/vraster.h"

#include <cmath>
#include <algorithm>
#include <vector>

#include "raster/line.h"

namespace {

bool same(const Vec2& a, const Vec2& b) { return a.x == b.x && a.y == b.y; }
Vec2 unit(const Vec2& v)
{
    Vec2 out;
    vec2_normalize(&out, &v);
    return out;
}
Vec2 offset(const Vec2& p, const Vec2& d, double w) { return {p.x + w * d.y, p.y - w * d.x}; }
double dist(const Vec2& a, const Vec2& b) { return vec2_distance(&a, &b); }

void list_append(EdgeList* list, RasterEdge* e)
{
    e->next = nullptr;
    e->prev = list->last;
    if (list->last)
        list->last->next = e;
    else
        list->first = e;
    list->last = e;
}

void list_concat(EdgeList* a, EdgeList* b)
{
    if (!b->first) return;
    if (a->last) {
        a->last->next = b->first;
        b->first->prev = a->last;
    } else {
        a->first = b->first;
    }
    a->last = b->last;
    *b = {nullptr, nullptr};
}

int line_piece(VectorRasteriser* r, EdgeList* list, const Vec2& a, const Vec2& b)
{
    return vraster_edge_append(r, list, &a, &b) < 0 ? -1 : 0;
}

// Appends a new side piece, joined to the piece before it.
int vraster_stroke_join(VectorRasteriser* r, EdgeList* list, RasterEdge* e)
{
    if (list->last && !same(list->last->end, e->start) && line_piece(r, list, list->last->end, e->start) != 0)
        return -1;
    list_append(list, e);
    return 0;
}

RasterEdge* piece_new(VectorRasteriser* r, const Vec2& p0, const Vec2& p1)
{
    RasterLine line;
    vraster_line_setup(&line, &p0, &p1);
    return vraster_edge_new(r, &p0, &p1, &line);
}

// The offset of one segment, walked forwards or backwards.
int side_segment(VectorRasteriser* r, EdgeList* list, const RasterEdge* g, double w, bool backward)
{
    if (g->arc) {
        const double t1 = g->geom[3].x, sw = g->geom[3].y;
        const double ts = backward ? t1 + sw : t1, d = backward ? -sw : sw;
        Vec2 tan0, tan1;
        const Vec2 p0 = vraster_arc_offset_point(g, ts, d, w, &tan0), p1 = vraster_arc_offset_point(g, ts + d, d, w, &tan1);
        if (same(p0, p1)) return 0;
        RasterEdge* e = piece_new(r, p0, p1);
        if (!e) return -1;
        e->arc = 1;
        e->degree = 1;
        e->depth = g->depth;
        e->side_width = (float)w;
        e->geom[0] = g->geom[0];
        e->geom[1] = g->geom[1];
        e->geom[2] = g->geom[2];
        e->geom[3] = {ts, d};
        e->geom[4] = tan0;
        e->geom[5] = tan1;
        return vraster_stroke_join(r, list, e);
    }
    const int n = g->degree;
    Vec2 P[6];
    for (int k = 0; k <= n; k++) P[k] = g->geom[backward ? n - k : k];
    P[0] = backward ? g->end : g->start;
    P[n] = backward ? g->start : g->end;
    int k = 1;
    while (k <= n && same(P[k], P[0])) k++;
    int j = n - 1;
    while (j >= 0 && same(P[j], P[n])) j--;
    if (k > n || j < 0) return 0;
    const Vec2 d0 = unit({P[k].x - P[0].x, P[k].y - P[0].y}), dn = unit({P[n].x - P[j].x, P[n].y - P[j].y});
    const Vec2 p0 = offset(P[0], d0, w), p1 = offset(P[n], dn, w);
    if (same(p0, p1)) return 0;
    RasterEdge* e = piece_new(r, p0, p1);
    if (!e) return -1;
    e->degree = (u8)n;
    e->depth = g->depth;
    e->side_width = (float)w;
    for (int q = 0; q <= n; q++) e->geom[q] = P[q];
    return vraster_stroke_join(r, list, e);
}

int side_build(VectorRasteriser* r, EdgeList* list, const RasterSubpath* s, double w, bool backward)
{
    for (const RasterEdge* g = backward ? s->last : s->first; g; g = backward ? g->prev : g->next)
        if (side_segment(r, list, g, w, backward) != 0) return -1;
    return 0;
}

// The first side walks the segments forwards, the second backwards, each
// segment reversed.
int vraster_stroke_side_forward(VectorRasteriser* r, EdgeList* list, const RasterSubpath* s, double w)
{
    return side_build(r, list, s, w, false);
}

int vraster_stroke_side_backward(VectorRasteriser* r, EdgeList* list, const RasterSubpath* s, double w)
{
    return side_build(r, list, s, w, true);
}

int vraster_stroke_close_side(VectorRasteriser* r, EdgeList* list)
{
    if (!list->first || same(list->last->end, list->first->start)) return 0;
    return line_piece(r, list, list->last->end, list->first->start);
}

int insert_chord(VectorRasteriser* r, const Vec2& p0, const Vec2& p1)
{
    RasterLine line;
    if (vraster_line_setup(&line, &p0, &p1) != 0) return 0;
    RasterEdge* e = vraster_edge_new(r, &p0, &p1, &line);
    return e ? vraster_edge_insert(r, e) : -1;
}

// ---- curve pieces ----

struct CurvePiece {
    Vec2 p0, p1; // offset ends
    Vec2 P[6];
    int n;
    double w;
};

void split_piece(const CurvePiece& c, CurvePiece* a, CurvePiece* b)
{
    bezier_split_n(c.P, c.n, 0.5, a->P, b->P);
    const Vec2 D = unit({b->P[1].x - a->P[c.n - 1].x, b->P[1].y - a->P[c.n - 1].y});
    const Vec2 m = offset(b->P[0], D, c.w);
    a->n = b->n = c.n;
    a->w = b->w = c.w;
    a->p0 = c.p0;
    a->p1 = m;
    b->p0 = m;
    b->p1 = c.p1;
}

int vraster_stroke_curve_coarse(VectorRasteriser* r, const CurvePiece& c, int b, EdgeList* out)
{
    RectD box;
    if (b > 0 && c.n >= 2 && (b > 14 || vraster_offset_polygon(c.P, c.n, c.w, &box) >= 2)) {
        vraster_offset_polygon(c.P, c.n, c.w, &box);
        const int t = vraster_clip_test_box(r, box.x0, box.y0, box.x1, box.y1);
        if (t == 1) {
            CurvePiece a, z;
            split_piece(c, &a, &z);
            if (vraster_stroke_curve_coarse(r, a, b - 1, out) != 0) return -1;
            return vraster_stroke_curve_coarse(r, z, b - 1, out);
        }
        if (t == 0 && !same(c.p0, c.p1)) {
            RasterEdge* e = piece_new(r, c.p0, c.p1);
            if (!e) return -1;
            e->degree = (u8)c.n;
            e->depth = (u8)b;
            e->side_width = (float)c.w;
            for (int k = 0; k <= c.n; k++) e->geom[k] = c.P[k];
            list_append(out, e);
            return 0;
        }
        if (t == 0) { // a closed loop: its halves have distinct ends
            CurvePiece a, z;
            split_piece(c, &a, &z);
            if (vraster_stroke_curve_coarse(r, a, b - 1, out) != 0) return -1;
            return vraster_stroke_curve_coarse(r, z, b - 1, out);
        }
    }
    return line_piece(r, out, c.p0, c.p1);
}

int vraster_stroke_curve_fine(VectorRasteriser* r, const CurvePiece& c, int b)
{
    if (b > 0 && c.n >= 2 && (b > 14 || vraster_offset_polygon(c.P, c.n, c.w, nullptr) >= 2)) {
        CurvePiece a, z;
        split_piece(c, &a, &z);
        if (vraster_stroke_curve_fine(r, a, b - 1) != 0) return -1;
        return vraster_stroke_curve_fine(r, z, b - 1);
    }
    return insert_chord(r, c.p0, c.p1);
}

CurvePiece curve_of(const RasterEdge* e)
{
    CurvePiece c;
    c.p0 = e->start;
    c.p1 = e->end;
    c.n = e->degree;
    c.w = e->side_width;
    for (int k = 0; k <= c.n; k++) c.P[k] = e->geom[k];
    return c;
}

// ---- arc pieces ----

struct ArcPiece {
    const RasterEdge* arc; // centre, rotation, radii
    Vec2 p0, p1, t0, t1;
    double theta, sweep, w;
};

// The tangent hull p0, (p0, t0) x (m, tm), (m, tm) x (p1, t1), p1: its
// length and box.
double vraster_arc_offset_hull(const ArcPiece& a, const Vec2& m, const Vec2& tm, RectD* box)
{
    Vec2 pts[4];
    int n = 0;
    pts[n++] = a.p0;
    Vec2 x;
    const Vec2 a2 = {a.p0.x + a.t0.x, a.p0.y + a.t0.y}, m2 = {m.x + tm.x, m.y + tm.y},
               b2 = {a.p1.x + a.t1.x, a.p1.y + a.t1.y};
    if (line_intersect(&a.p0, &a2, &m, &m2, &x)) pts[n++] = x;
    if (line_intersect(&m, &m2, &a.p1, &b2, &x)) pts[n++] = x;
    pts[n++] = a.p1;
    double length = 0;
    RectD b = {pts[0].x, pts[0].y, pts[0].x, pts[0].y};
    for (int k = 1; k < n; k++) {
        length += dist(pts[k - 1], pts[k]);
        b.x0 = std::fmin(b.x0, pts[k].x);
        b.y0 = std::fmin(b.y0, pts[k].y);
        b.x1 = std::fmax(b.x1, pts[k].x);
        b.y1 = std::fmax(b.y1, pts[k].y);
    }
    if (box) *box = b;
    return length;
}

void split_arc(const ArcPiece& a, const Vec2& m, const Vec2& tm, ArcPiece* x, ArcPiece* y)
{
    const double half = a.sweep / 2;
    *x = a;
    *y = a;
    x->p1 = m;
    x->t1 = tm;
    x->sweep = half;
    y->p0 = m;
    y->t0 = tm;
    y->theta = a.theta + half;
    y->sweep = half;
}

int vraster_stroke_arc_coarse(VectorRasteriser* r, const ArcPiece& a, int b, EdgeList* out)
{
    if (b < 1) return line_piece(r, out, a.p0, a.p1);
    Vec2 tm;
    const Vec2 m = vraster_arc_offset_point(a.arc, a.theta + a.sweep / 2, a.sweep, a.w, &tm);
    if (std::fabs(a.sweep) < M_PI / 2) {
        RectD box;
        const double measure = vraster_arc_offset_hull(a, m, tm, &box);
        if (b < 15 && measure < 2) return line_piece(r, out, a.p0, a.p1);
        const int t = vraster_clip_test_box(r, box.x0, box.y0, box.x1, box.y1);
        if (t == 2) return line_piece(r, out, a.p0, a.p1);
        if (t == 0) {
            if (same(a.p0, a.p1)) return 0;
            RasterEdge* e = piece_new(r, a.p0, a.p1);
            if (!e) return -1;
            e->arc = 1;
            e->degree = 1;
            e->depth = (u8)b;
            e->side_width = (float)a.w;
            e->geom[0] = a.arc->geom[0];
            e->geom[1] = a.arc->geom[1];
            e->geom[2] = a.arc->geom[2];
            e->geom[3] = {a.theta, a.sweep};
            e->geom[4] = a.t0;
            e->geom[5] = a.t1;
            list_append(out, e);
            return 0;
        }
    }
    ArcPiece x, y;
    split_arc(a, m, tm, &x, &y);
    if (vraster_stroke_arc_coarse(r, x, b - 1, out) != 0) return -1;
    return vraster_stroke_arc_coarse(r, y, b - 1, out);
}

int vraster_stroke_arc_fine(VectorRasteriser* r, const ArcPiece& a, int b)
{
    if (b <= 0) return insert_chord(r, a.p0, a.p1);
    Vec2 tm;
    const Vec2 m = vraster_arc_offset_point(a.arc, a.theta + a.sweep / 2, a.sweep, a.w, &tm);
    if (std::fabs(a.sweep) < M_PI / 2 && b < 15 && vraster_arc_offset_hull(a, m, tm, nullptr) < 2)
        return insert_chord(r, a.p0, a.p1);
    ArcPiece x, y;
    split_arc(a, m, tm, &x, &y);
    if (vraster_stroke_arc_fine(r, x, b - 1) != 0) return -1;
    return vraster_stroke_arc_fine(r, y, b - 1);
}

ArcPiece arc_of(const RasterEdge* e)
{
    return {e, e->start, e->end, e->geom[4], e->geom[5], e->geom[3].x, e->geom[3].y, e->side_width};
}

// Coarse pass of a side into a contour, then clipping.
int vraster_stroke_flatten(VectorRasteriser* r, EdgeList* side, EdgeList* contour)
{
    for (RasterEdge* e = side->first; e; e = e->next) {
        const int rc = e->arc ? vraster_stroke_arc_coarse(r, arc_of(e), e->depth, contour)
                              : vraster_stroke_curve_coarse(r, curve_of(e), e->depth, contour);
        if (rc != 0) return -1;
    }
    return vraster_clip_contour(r, contour);
}

int vraster_stroke_insert(VectorRasteriser* r, EdgeList* contour)
{
    for (RasterEdge* e = contour->first; e; e = e->next) {
        int rc;
        if (e->arc)
            rc = vraster_stroke_arc_fine(r, arc_of(e), e->depth);
        else if (e->depth > 0 && e->degree >= 2)
            rc = vraster_stroke_curve_fine(r, curve_of(e), e->depth);
        else
            rc = insert_chord(r, e->start, e->end);
        if (rc != 0) return -1;
    }
    return 0;
}

// ---- lines wider than the shape or the curve they stroke ----
//
// The two outlines sum the stroke as chains: a band per segment, the bevel
// wedge on the outer side of each turn counted once, and the wedge on the
// inner side of each turn (the fan of normals between the two segments'
// inner offsets) counted negatively. A curve bent tighter than the line on
// its inner side does the same continuously: beyond its centre of curvature
// its normals sweep the far side backwards. The winding at a point is thus
// its positive covers less its negative ones. Where the negative parts lie
// within two positive layers (an ordinary corner, a short tight bend between
// longer parts) that is at least 1, but once the line is wider than the
// segments beside a corner, than the shape all round, or than the radius of
// a curve turning far enough, they cancel covered parts: a closed square
// under a line wider than itself kept an empty middle, and an open arc of
// three quarters lost a quarter disc about its centre. Such subpaths keep
// their two outlines and get each negative part that may go uncovered (all
// of them, where they may all share a point) added twice more, turned to
// run like the bands, so that every point there counts its covers of either
// sign. Ordinary strokes, whose negative parts the checks find covered, are
// left edge for edge as they were.

double cross(const Vec2& a, const Vec2& b) { return a.x * b.y - a.y * b.x; }
Vec2 add(const Vec2& p, const Vec2& n, double w) { return {p.x + w * n.x, p.y + w * n.y}; }
bool finite_point(const Vec2& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The normal towards side 1 of the unit direction d (the offset direction
// of width 1), and towards side 2.
Vec2 side_normal(const Vec2& d, int side) { return side == 1 ? Vec2{d.y, -d.x} : Vec2{-d.y, d.x}; }

// A point of a segment's centre line with its first and second derivatives
// along the direction of travel.
struct CurveSample {
    Vec2 p, d1, d2;
};

// A segment's centre line for sampling: a Bezier in the power basis,
// c(u) = sum a_k u^k (its derivatives by Horner's rule as well), or an arc.
struct CurveOf {
    const RasterEdge* g;
    Vec2 a[6];
    int n;
    double t0, dt; // arcs: the angle at 0 and the sweep
};

void curve_setup(CurveOf* c, const RasterEdge* g)
{
    c->g = g;
    if (g->arc) {
        c->n = 0;
        c->t0 = g->geom[3].x;
        c->dt = g->geom[3].y;
        return;
    }
    const int n = g->degree;
    c->n = n;
    Vec2 P[6];
    for (int k = 0; k <= n; k++) P[k] = g->geom[k];
    P[0] = g->start;
    P[n] = g->end;
    // a_k = C(n, k) sum_i (-1)^(k - i) C(k, i) P_i
    static const double binom[6][6] = {{1}, {1, 1}, {1, 2, 1}, {1, 3, 3, 1}, {1, 4, 6, 4, 1}, {1, 5, 10, 10, 5, 1}};
    for (int k = 0; k <= n; k++) {
        Vec2 sum = {0, 0};
        for (int i = 0; i <= k; i++) {
            const double f = ((k - i) & 1 ? -1 : 1) * binom[k][i];
            sum = {sum.x + f * P[i].x, sum.y + f * P[i].y};
        }
        c->a[k] = {binom[n][k] * sum.x, binom[n][k] * sum.y};
    }
}

CurveSample curve_at(const CurveOf& c, double u)
{
    if (c.n == 0) {
        // c + R(phi) (rx cos t, ry sin t), t = t0 + u dt
        const RasterEdge* g = c.g;
        const double cs = g->geom[1].x, sn = g->geom[1].y, rx = g->geom[2].x, ry = g->geom[2].y;
        const double t = c.t0 + c.dt * u, ct = std::cos(t), st = std::sin(t);
        const auto rot = [&](double x, double y) { return Vec2{cs * x - sn * y, sn * x + cs * y}; };
        const Vec2 q = rot(rx * ct, ry * st), v = rot(-rx * st * c.dt, ry * ct * c.dt),
                   a = rot(-rx * ct * c.dt * c.dt, -ry * st * c.dt * c.dt);
        return {{g->geom[0].x + q.x, g->geom[0].y + q.y}, v, a};
    }
    CurveSample s = {c.a[c.n], {c.n * c.a[c.n].x, c.n * c.a[c.n].y}, {0, 0}};
    if (c.n >= 2) s.d2 = {c.n * (c.n - 1) * c.a[c.n].x, c.n * (c.n - 1) * c.a[c.n].y};
    for (int k = c.n - 1; k >= 0; k--) {
        s.p = {s.p.x * u + c.a[k].x, s.p.y * u + c.a[k].y};
        if (k >= 1) s.d1 = {s.d1.x * u + k * c.a[k].x, s.d1.y * u + k * c.a[k].y};
        if (k >= 2) s.d2 = {s.d2.x * u + k * (k - 1) * c.a[k].x, s.d2.y * u + k * (k - 1) * c.a[k].y};
    }
    return s;
}

// Samples of a curve at parameters where its tangent has turned no more
// than about `step` since the last one, and (max_len above 0) no further
// apart than max_len: at least 8 intervals, at most 4096.
template <class F>
void curve_walk(const CurveOf& c, double step, F&& visit, double max_len = 0)
{
    const double cos_step = std::cos(step), cos2 = cos_step * cos_step;
    struct Span {
        double u0, u1;
        int depth;
    };
    // The spans are taken in order, the next one on top; each starts at the
    // sample visited last.
    Span stack[32];
    int top = 0;
    for (int k = 7; k >= 0; k--) stack[top++] = {k / 8.0, (k + 1) / 8.0, 3};
    CurveSample last = curve_at(c, 0);
    visit(0.0, last);
    while (top > 0) {
        const Span s = stack[--top];
        const CurveSample end = curve_at(c, s.u1);
        // a . b >= cos(step) |a| |b|, squared
        const Vec2 a = last.d1, b = end.d1;
        const double dot = a.x * b.x + a.y * b.y;
        const double dx = end.p.x - last.p.x, dy = end.p.y - last.p.y;
        // Far from the clip a curve may be huge: its length splits it 128 times at most.
        const bool fine = dot > 0 && dot * dot >= cos2 * (a.x * a.x + a.y * a.y) * (b.x * b.x + b.y * b.y) &&
                          !(max_len > 0 && s.depth < 7 && dx * dx + dy * dy > max_len * max_len);
        if (!fine && s.depth < 12 && top + 2 <= 32) {
            const double um = (s.u0 + s.u1) / 2;
            stack[top++] = {um, s.u1, s.depth + 1};
            stack[top++] = {s.u0, um, s.depth + 1};
            continue;
        }
        visit(s.u1, end);
        last = end;
    }
}

// The side a sample bends towards (0 for none or no direction) and its
// radius of curvature, |d1|^3 / |d1 x d2|.
int bend_side(const CurveSample& s, double* radius)
{
    const double speed = std::hypot(s.d1.x, s.d1.y), k = cross(s.d1, s.d2);
    if (!(speed > 0) || k == 0 || !std::isfinite(k)) return 0;
    *radius = speed * speed * speed / std::fabs(k);
    // Turning towards side 1, (d.y, -d.x), is turning with d x d2 < 0 on screen.
    return k < 0 ? 1 : 2;
}

// Unit tangents at a segment's ends, as its offset pieces take them; false
// for a segment the sides skip.
bool end_tangents(const RasterEdge* g, Vec2* d0, Vec2* d1)
{
    if (g->arc) {
        const double t1 = g->geom[3].x, sw = g->geom[3].y;
        vraster_arc_offset_point(g, t1, sw, 0, d0);
        vraster_arc_offset_point(g, t1 + sw, sw, 0, d1);
        return sw != 0;
    }
    const int n = g->degree;
    Vec2 P[6];
    for (int k = 0; k <= n; k++) P[k] = g->geom[k];
    P[0] = g->start;
    P[n] = g->end;
    int k = 1;
    while (k <= n && same(P[k], P[0])) k++;
    int j = n - 1;
    while (j >= 0 && same(P[j], P[n])) j--;
    if (k > n || j < 0) return false;
    *d0 = unit({P[k].x - P[0].x, P[k].y - P[0].y});
    *d1 = unit({P[n].x - P[j].x, P[n].y - P[j].y});
    return true;
}

bool is_line(const RasterEdge* g) { return !g->arc && g->degree == 1; }

// Whether q lies on the band of the line g with widths w1 to side 1 and w2
// to side 2.
bool in_line_band(const RasterEdge* g, const Vec2& q, double w1, double w2)
{
    const Vec2 d = unit({g->end.x - g->start.x, g->end.y - g->start.y}), n = side_normal(d, 1);
    const Vec2 v = {q.x - g->start.x, q.y - g->start.y};
    const double t = v.x * d.x + v.y * d.y, s = v.x * n.x + v.y * n.y;
    return t >= 0 && t <= dist(g->start, g->end) && s <= w1 && s >= -w2;
}

// A contributing segment of the subpath: its end tangents, the box of its
// control points (an arc: of its ellipse) and, for a curve, its samples at
// tangent steps of CHECK_STEP in the shared list.
struct SegmentInfo {
    const RasterEdge* g;
    Vec2 d0, d1;
    RectD box;
    u32 first, count;
    CurveOf curve;
};

struct SampleAt {
    double u;
    CurveSample s;
};

// Samples are boxed in chunks of this many intervals; each curve's samples
// start a chunk.
const u32 SAMPLE_CHUNK = 8;
// The tangent's turn and the distance between the samples the checks take
// of a curve: its chords stray from it by less than half a pixel, and the
// crossings found on them are measured on the curve itself.
const double CHECK_STEP = 0.2, CHECK_CHORD = 16;

// A corner's two bevel wedges: the inner one, which the outlines count
// negatively, and the outer one.
struct CornerWedges {
    Vec2 inner[3], outer[3];
    bool has_inner, has_outer;
    size_t from, to; // the segments before and after it
};

// The lists of the checks, kept per thread from stroke to stroke: taking
// them anew for every stroke cost more than the checks.
struct CheckLists {
    std::vector<SegmentInfo> segs;
    std::vector<SampleAt> samples;
    std::vector<RectD> chunks;
    std::vector<CornerWedges> corners;
    std::vector<Vec2> outer, centres, poly, kept;
};
thread_local CheckLists t_lists;

struct Compensation {
    VectorRasteriser* r;
    double w1, w2;
    std::vector<SegmentInfo>& segs;
    std::vector<SampleAt>& samples;
    std::vector<RectD>& chunks; // chunk j: the box of samples j CHUNK .. (j + 1) CHUNK
    std::vector<CornerWedges>& corners;
    bool needed;       // some negative part may go uncovered
    bool all;          // every negative part is added, not only those
    bool every_corner; // closed, and every corner turns (a cycle of inner wedges)
    RectD common;      // the box all negative parts share so far
    int parts;
};

// The winding segment k's band gives q in the two outlines: for a line 1
// on its rectangle; for a curve, +1 for each normal through q short of its
// centre of curvature and -1 for each beyond it (found between samples:
// g(u) = (q - c(u)) . c'(u) falls through 0 where the normals are swept
// forwards and rises where they are swept backwards), within the widths.
int band_winding(const Compensation* c, size_t k, const Vec2& q)
{
    const SegmentInfo& g = c->segs[k];
    if (is_line(g.g)) return in_line_band(g.g, q, c->w1, c->w2) ? 1 : 0;
    // q lies within the width of a crossing (and the crossing on the chord
    // between two samples); whole chunks of samples far from it are passed by.
    const double w = std::fmax(c->w1, c->w2) + 1;
    if (!(q.x >= g.box.x0 - w && q.x <= g.box.x1 + w && q.y >= g.box.y0 - w && q.y <= g.box.y1 + w)) return 0;
    int winding = 0;
    for (u32 i = g.first + 1; i < g.first + g.count; i++) {
        if ((i - g.first - 1) % SAMPLE_CHUNK == 0) {
            const RectD& b = c->chunks[(i - 1) / SAMPLE_CHUNK];
            if (!(q.x >= b.x0 - w && q.x <= b.x1 + w && q.y >= b.y0 - w && q.y <= b.y1 + w)) {
                i += SAMPLE_CHUNK - 1;
                continue;
            }
        }
        const SampleAt &a = c->samples[i - 1], &b = c->samples[i];
        const double ga = (q.x - a.s.p.x) * a.s.d1.x + (q.y - a.s.p.y) * a.s.d1.y,
                     gb = (q.x - b.s.p.x) * b.s.d1.x + (q.y - b.s.p.y) * b.s.d1.y;
        if ((ga > 0 && gb <= 0) || (ga < 0 && gb >= 0)) {
            const CurveSample at = curve_at(g.curve, a.u + (b.u - a.u) * (ga / (ga - gb)));
            const Vec2 n = side_normal(unit(at.d1), 1);
            const double off = (q.x - at.p.x) * n.x + (q.y - at.p.y) * n.y;
            if (off <= c->w1 && off >= -c->w2) winding += ga > 0 ? 1 : -1;
        }
    }
    return winding;
}

bool in_triangle(const Vec2 t[3], const Vec2& q)
{
    const double a = cross({t[1].x - t[0].x, t[1].y - t[0].y}, {q.x - t[0].x, q.y - t[0].y}),
                 b = cross({t[2].x - t[1].x, t[2].y - t[1].y}, {q.x - t[1].x, q.y - t[1].y}),
                 d = cross({t[0].x - t[2].x, t[0].y - t[2].y}, {q.x - t[2].x, q.y - t[2].y});
    return (a >= 0 && b >= 0 && d >= 0) || (a <= 0 && b <= 0 && d <= 0);
}

// The winding number the two outlines give q: the bands' and the corners'
// wedges'. The stroke is sound at q when it is at least 1.
int outline_winding(const Compensation* c, const Vec2& q)
{
    int winding = 0;
    for (size_t k = 0; k < c->segs.size(); k++) winding += band_winding(c, k, q);
    for (const CornerWedges& w : c->corners)
        winding += (w.has_outer && in_triangle(w.outer, q) ? 1 : 0) - (w.has_inner && in_triangle(w.inner, q) ? 1 : 0);
    return winding;
}

void note_part(Compensation* c, const Vec2* p, int n)
{
    RectD b = {p[0].x, p[0].y, p[0].x, p[0].y};
    for (int k = 1; k < n; k++)
        b = {std::fmin(b.x0, p[k].x), std::fmin(b.y0, p[k].y), std::fmax(b.x1, p[k].x), std::fmax(b.y1, p[k].y)};
    c->common = c->parts == 0 ? b
                              : RectD{std::fmax(c->common.x0, b.x0), std::fmax(c->common.y0, b.y0),
                                      std::fmin(c->common.x1, b.x1), std::fmin(c->common.y1, b.y1)};
    c->parts++;
}

// The bevel wedges at the corner a from direction da to db: the inner one
// on the side the path turns to, the outer one on the other; none where
// the corner does not turn or the side has no width.
CornerWedges corner_wedges(const Compensation* c, const Vec2& a, const Vec2& da, const Vec2& db)
{
    CornerWedges out = {};
    const double k = cross(da, db);
    if (k == 0) return out;
    const int in = k < 0 ? 1 : 2;
    for (const int side : {1, 2}) {
        const double w = side == 1 ? c->w1 : c->w2;
        if (!(w > 0)) continue;
        Vec2* t = side == in ? out.inner : out.outer;
        t[0] = a;
        t[1] = add(a, side_normal(da, side), w);
        t[2] = add(a, side_normal(db, side), w);
        // A turn whose wedge is narrower than 1/256 pixel is a smooth join.
        const bool ok = finite_point(t[1]) && finite_point(t[2]) && std::fabs(t[1].x - t[2].x) + std::fabs(t[1].y - t[2].y) >= 1.0 / 256;
        (side == in ? out.has_inner : out.has_outer) = ok;
    }
    return out;
}

// Whether the inner wedge at the corner from segment A to segment B can
// take nothing away. Between lines it lies within both their bands when
// each far point lies on the other segment's band (their bands are
// convex). Beside a curve the outlines' winding is measured at its far
// points, the middles of its sides and its centre, each a tenth of the way
// to the centre, off the bands' edges.
bool wedge_is_covered(const Compensation* c, size_t A, size_t B, const Vec2 tri[3])
{
    const RasterEdge *a = c->segs[A].g, *b = c->segs[B].g;
    if (is_line(a) && is_line(b)) return in_line_band(a, tri[2], c->w1, c->w2) && in_line_band(b, tri[1], c->w1, c->w2);
    const Vec2 m = {(tri[0].x + tri[1].x + tri[2].x) / 3, (tri[0].y + tri[1].y + tri[2].y) / 3};
    const Vec2 probes[6] = {tri[1], tri[2], {(tri[0].x + tri[1].x) / 2, (tri[0].y + tri[1].y) / 2},
                            {(tri[0].x + tri[2].x) / 2, (tri[0].y + tri[2].y) / 2},
                            {(tri[1].x + tri[2].x) / 2, (tri[1].y + tri[2].y) / 2}, m};
    for (const Vec2& p : probes)
        if (outline_winding(c, {p.x + (m.x - p.x) / 10, p.y + (m.y - p.y) / 10}) < 1) return false;
    return true;
}

// Inserts the polygon twice as a contour turned to run like the bands
// (positive area on screen). Points within a sixteenth of a pixel of the
// last one kept are left out: the centres of curvature crowd about a cusp,
// and every edge through a pixel adds to its rounding.
int insert_twice(VectorRasteriser* r, const Vec2* p, int n)
{
    std::vector<Vec2>& kept = t_lists.kept;
    kept.clear();
    for (int k = 0; k < n; k++) {
        if (!finite_point(p[k])) return 0;
        if (kept.empty() || std::fabs(p[k].x - kept.back().x) + std::fabs(p[k].y - kept.back().y) >= 1.0 / 16)
            kept.push_back(p[k]);
    }
    while (kept.size() > 1 && std::fabs(kept[0].x - kept.back().x) + std::fabs(kept[0].y - kept.back().y) < 1.0 / 16)
        kept.pop_back();
    const int m = (int)kept.size();
    if (m < 3) return 0;
    double area = 0;
    for (int k = 0; k < m; k++) area += cross(kept[k], kept[(k + 1) % m]);
    if (!(area != 0)) return 0;
    for (int round = 0; round < 2; round++) {
        EdgeList contour = {nullptr, nullptr};
        for (int k = 0; k < m; k++) {
            const Vec2 &a = area > 0 ? kept[k] : kept[m - 1 - k], &b = area > 0 ? kept[(k + 1) % m] : kept[(2 * m - 2 - k) % m];
            if (line_piece(r, &contour, a, b) != 0) return -1;
        }
        if (vraster_clip_contour(r, &contour) != 0 || vraster_stroke_insert(r, &contour) != 0) return -1;
    }
    return 0;
}

// The angle between fold samples when inserting: the offset at w strays
// from its chords by about w step^2 / 8.
double fold_step(double w) { return std::fmax(0.012, std::fmin(0.05, std::sqrt(0.5 / w))); }

const double FOLD_MARGIN = 0.125;

// Whether the outlines already cover a fold of a curve, as they cover a
// short tight bend between longer parts: their winding measured on up to
// four of its normals spread over it, a quarter and three quarters of the
// way from the centre of curvature to the offset (the offset's cusps at
// its ends, where the two meet, are left out).
bool fold_is_covered(const Compensation* c, const std::vector<Vec2>& outer, const std::vector<Vec2>& centres)
{
    const size_t n = outer.size();
    for (int j = 1; j <= 4; j++) {
        const size_t i = n * j / 5;
        if (i >= n || same(outer[i], centres[i])) continue;
        for (const double f : {0.25, 0.75}) {
            const Vec2 q = {centres[i].x + (outer[i].x - centres[i].x) * f, centres[i].y + (outer[i].y - centres[i].y) * f};
            if (outline_winding(c, q) < 1) return false;
        }
    }
    return true;
}

// The folds of curve segment k: each run of samples bent tighter than the
// width on their inner side, the part of the sweep beyond the centres of
// curvature, bounded by the inner offset forwards and the centres
// backwards. Noted, and with `insert` those that need it inserted twice.
// The run starts and ends in a cusp of the offset, where the bend eases
// below the width. Inserted, the offset side reaches FOLD_MARGIN further:
// the outlines flatten the same offset with chords of their own, and a
// sliver between the two would take the middle of the line away again.
int curve_folds(Compensation* c, size_t k, bool insert)
{
    std::vector<Vec2>&outer = t_lists.outer, &centres = t_lists.centres, &poly = t_lists.poly;
    outer.clear();
    centres.clear();
    int side_of_run = 0, rc = 0;
    const auto flush = [&]() {
        if (side_of_run == 0) return;
        poly.assign(outer.begin(), outer.end());
        poly.insert(poly.end(), centres.rbegin(), centres.rend());
        if (poly.size() >= 3) {
            note_part(c, poly.data(), (int)poly.size());
            const bool local = !c->all && fold_is_covered(c, outer, centres);
            if (!local) c->needed = true;
            if (insert && !local && rc == 0) rc = insert_twice(c->r, poly.data(), (int)poly.size());
        }
        outer.clear();
        centres.clear();
        side_of_run = 0;
    };
    bool have_prev = false;
    SampleAt prev = {};
    const auto visit = [&](double u, const CurveSample& s) {
        double radius = 0;
        const int side = bend_side(s, &radius);
        const double ws = side == 1 ? c->w1 : c->w2, reach = ws + (insert ? FOLD_MARGIN : 0);
        const bool folds = side != 0 && radius < ws && finite_point(s.p);
        if (side_of_run != 0 && (!folds || side != side_of_run)) {
            if (!folds && std::hypot(s.d1.x, s.d1.y) > 0) {
                const Vec2 o = add(s.p, side_normal(unit(s.d1), side_of_run),
                                   (side_of_run == 1 ? c->w1 : c->w2) + (insert ? FOLD_MARGIN : 0));
                outer.push_back(o);
                centres.push_back(o);
            }
            flush();
        }
        if (folds) {
            if (side_of_run == 0) {
                side_of_run = side;
                if (have_prev && std::hypot(prev.s.d1.x, prev.s.d1.y) > 0) {
                    const Vec2 o = add(prev.s.p, side_normal(unit(prev.s.d1), side), reach);
                    outer.push_back(o);
                    centres.push_back(o);
                }
            }
            const Vec2 n = side_normal(unit(s.d1), side);
            outer.push_back(add(s.p, n, reach));
            centres.push_back(add(s.p, n, radius));
        }
        prev = {u, s};
        have_prev = true;
    };
    const SegmentInfo& g = c->segs[k];
    if (insert) {
        curve_walk(g.curve, fold_step(std::fmax(c->w1, c->w2)), visit);
    } else {
        for (u32 i = g.first; i < g.first + g.count; i++) visit(c->samples[i].u, c->samples[i].s);
    }
    flush();
    return rc;
}

// The subpath's contributing segments with the samples of its curves.
void gather_segments(Compensation* c, const RasterSubpath* s)
{
    for (const RasterEdge* g = s->first; g; g = g->next) {
        SegmentInfo info = {g, {0, 0}, {0, 0}, {INFINITY, INFINITY, -INFINITY, -INFINITY}, (u32)c->samples.size(), 0, {}};
        if (!end_tangents(g, &info.d0, &info.d1)) continue;
        if (g->arc) {
            const double r = std::fmax(std::fabs(g->geom[2].x), std::fabs(g->geom[2].y));
            info.box = {g->geom[0].x - r, g->geom[0].y - r, g->geom[0].x + r, g->geom[0].y + r};
        } else {
            for (int k = 0; k <= g->degree; k++) {
                const Vec2 p = k == 0 ? g->start : k == g->degree ? g->end : g->geom[k];
                info.box = {std::fmin(info.box.x0, p.x), std::fmin(info.box.y0, p.y), std::fmax(info.box.x1, p.x),
                            std::fmax(info.box.y1, p.y)};
            }
        }
        if (!is_line(g)) {
            while (c->samples.size() % SAMPLE_CHUNK) c->samples.push_back(c->samples.back());
            info.first = (u32)c->samples.size();
            curve_setup(&info.curve, g);
            curve_walk(
                info.curve, CHECK_STEP, [&](double u, const CurveSample& sample) { c->samples.push_back({u, sample}); },
                CHECK_CHORD);
            info.count = (u32)c->samples.size() - info.first;
            c->chunks.resize((c->samples.size() + SAMPLE_CHUNK - 1) / SAMPLE_CHUNK);
            for (u32 i = info.first; i < info.first + info.count; i += SAMPLE_CHUNK) {
                const u32 last = std::min(i + SAMPLE_CHUNK, info.first + info.count - 1);
                RectD b = {INFINITY, INFINITY, -INFINITY, -INFINITY};
                for (u32 j = i; j <= last; j++) {
                    const Vec2& p = c->samples[j].s.p;
                    b = {std::fmin(b.x0, p.x), std::fmin(b.y0, p.y), std::fmax(b.x1, p.x), std::fmax(b.y1, p.y)};
                }
                c->chunks[i / SAMPLE_CHUNK] = b;
            }
        }
        c->segs.push_back(info);
    }
    const size_t n = c->segs.size();
    for (size_t k = 0; k < n; k++) {
        const size_t next = k + 1 < n ? k + 1 : 0;
        if (next != k + 1 && !s->closed) break;
        CornerWedges w = corner_wedges(c, c->segs[next].g->start, c->segs[k].d1, c->segs[next].d0);
        w.from = k;
        w.to = next;
        // A corner that does not turn is no corner: the chain runs on.
        if (w.has_inner || w.has_outer) c->corners.push_back(w);
    }
}

// Walks the corners and curves of the subpath: finds whether it needs the
// compensation, or (insert) adds it.
int walk_negative_parts(Compensation* c, bool closed, bool insert)
{
    c->every_corner = closed;
    c->parts = 0;
    for (const CornerWedges& w : c->corners) {
        if (!w.has_inner) {
            c->every_corner = false;
            continue;
        }
        note_part(c, w.inner, 3);
        const bool covered = !c->all && wedge_is_covered(c, w.from, w.to, w.inner);
        if (!covered) c->needed = true;
        if (insert && !covered && insert_twice(c->r, w.inner, 3) != 0) return -1;
    }
    if (c->corners.size() < (closed ? c->segs.size() : c->segs.size() - 1)) c->every_corner = false;
    for (size_t k = 0; k < c->segs.size(); k++)
        if (!is_line(c->segs[k].g) && curve_folds(c, k, insert) != 0) return -1;
    // Closed, every corner turning and a point in all their inner wedges and
    // folds: together they can take away every band there.
    if (!insert && c->every_corner && c->parts > 0 && c->common.x0 <= c->common.x1 && c->common.y0 <= c->common.y1)
        c->needed = c->all = true;
    return 0;
}

int stroke_compensate(VectorRasteriser* r, const RasterSubpath* s, double w1, double w2)
{
    if (!(w1 >= 0 && w2 >= 0) || !(w1 > 0 || w2 > 0)) return 0;
    CheckLists& l = t_lists;
    l.segs.clear();
    l.samples.clear();
    l.chunks.clear();
    l.corners.clear();
    Compensation c = {r, w1, w2, l.segs, l.samples, l.chunks, l.corners, false, false, false, {0, 0, 0, 0}, 0};
    gather_segments(&c, s);
    if (walk_negative_parts(&c, s->closed != 0, false) != 0) return -1;
    if (!c.needed) return 0;
    // The parts found uncovered, or all of them when they may share a point.
    return walk_negative_parts(&c, s->closed != 0, true);
}

int stroke_subpath(VectorRasteriser* r, const RasterSubpath* s, double w1, double w2)
{
    EdgeList L = {nullptr, nullptr}, R = {nullptr, nullptr};
    if (vraster_stroke_side_forward(r, &L, s, w1) != 0 || vraster_stroke_side_backward(r, &R, s, w2) != 0) return -1;
    // A subpath whose sides are both empty is skipped; the others are stroked.
    if (!L.first && !R.first) return 0;
    EdgeList contours[2] = {{nullptr, nullptr}, {nullptr, nullptr}};
    if (!L.first || !R.first) {
        EdgeList* one = L.first ? &L : &R;
        if (vraster_stroke_close_side(r, one) != 0 || vraster_stroke_flatten(r, one, &contours[0]) != 0) return -1;
    } else if (s->closed) {
        if (vraster_stroke_close_side(r, &L) != 0 || vraster_stroke_close_side(r, &R) != 0) return -1;
        if (vraster_stroke_flatten(r, &L, &contours[0]) != 0 || vraster_stroke_flatten(r, &R, &contours[1]) != 0)
            return -1;
    } else {
        const Vec2 l_end = L.last->end, l_start = L.first->start, r_end = R.last->end, r_start = R.first->start;
        if (!same(l_end, r_start) && line_piece(r, &L, l_end, r_start) != 0) return -1;
        if (!same(r_end, l_start) && line_piece(r, &R, r_end, l_start) != 0) return -1;
        list_concat(&L, &R);
        if (vraster_stroke_flatten(r, &L, &contours[0]) != 0) return -1;
    }
    for (EdgeList& c : contours)
        if (vraster_stroke_insert(r, &c) != 0) return -1;
    return stroke_compensate(r, s, w1, w2);
}

} // namespace

Vec2 vraster_arc_offset_point(const RasterEdge* a, double theta, double sweep, double w, Vec2* tangent)
{
    const double cs = a->geom[1].x, sn = a->geom[1].y, rx = a->geom[2].x, ry = a->geom[2].y;
    const double c = std::cos(theta), s = std::sin(theta);
    Vec2 T;
    if (sweep >= 0)
        vec2_normalize_xy(&T, -rx * s, ry * c);
    else
        vec2_normalize_xy(&T, rx * s, -ry * c);
    const double x = rx * c + w * T.y, y = ry * s - w * T.x;
    if (tangent) *tangent = {cs * T.x - sn * T.y, sn * T.x + cs * T.y};
    return {a->geom[0].x + cs * x - sn * y, a->geom[0].y + sn * x + cs * y};
}

double vraster_offset_polygon(const Vec2* P, int n, double w, RectD* box)
{
    Vec2 kept[6];
    int m = 0;
    for (int k = 0; k <= n; k++)
        if (m == 0 || !same(kept[m - 1], P[k])) kept[m++] = P[k];
    const double pad = 1.0 / 65536;
    if (m < 2) {
        if (box) *box = {kept[0].x - pad, kept[0].y - pad, kept[0].x + pad, kept[0].y + pad};
        return 0;
    }
    // Offset edges, then the polygon through their consecutive crossings.
    Vec2 a[5], b[5];
    for (int k = 0; k + 1 < m; k++) {
        const Vec2 d = unit({kept[k + 1].x - kept[k].x, kept[k + 1].y - kept[k].y});
        a[k] = offset(kept[k], d, w);
        b[k] = offset(kept[k + 1], d, w);
    }
    Vec2 poly[7];
    int q = 0;
    poly[q++] = a[0];
    for (int k = 0; k + 2 < m; k++) {
        Vec2 x;
        if (line_intersect(&a[k], &b[k], &a[k + 1], &b[k + 1], &x)) poly[q++] = x;
    }
    poly[q++] = b[m - 2];
    double length = 0;
    RectD bx = {poly[0].x, poly[0].y, poly[0].x, poly[0].y};
    for (int k = 1; k < q; k++) {
        length += dist(poly[k - 1], poly[k]);
        bx.x0 = std::fmin(bx.x0, poly[k].x);
        bx.y0 = std::fmin(bx.y0, poly[k].y);
        bx.x1 = std::fmax(bx.x1, poly[k].x);
        bx.y1 = std::fmax(bx.y1, poly[k].y);
    }
    if (box) *box = {bx.x0 - pad, bx.y0 - pad, bx.x1 + pad, bx.y1 + pad};
    return length;
}

void vraster_path_stroke(VectorRasteriser* r, float w1, float w2, i32 paint)
{
    if (r->failed) return;
    vraster_start_path(r, VR_NON_ZERO, 0, paint);
    const double a = std::isfinite(w1) ? w1 : 0, b = std::isfinite(w2) ? w2 : 0;
    for (RasterSubpath* s = r->first_subpath; s; s = s->next) {
        if ((s->bevel_state != 0 && vraster_expand_bevels(r, s) != 0) || stroke_subpath(r, s, a, b) != 0) {
            r->failed = 1;
            return;
        }
    }
}
