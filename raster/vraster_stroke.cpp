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
    return 0;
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
