#include "raster/quadmap.h"

#include "raster/quad.h"

#include <cmath>

namespace {

constexpr double affine_strength = 1e-6;
constexpr double linear_qb = 1e-7;
constexpr double min_slope = 1e-4;
constexpr double singular_eps = 2.3283064365386963e-10; // 2^-32

void make_affine(PerspectiveLine* l)
{
    l->perspective = 0;
    l->e = l->f = 1.0;
    l->f_minus_e = 0.0;
}

// Pulls line l's depths towards its partner m's (by the strength k, weighted
// by mix, the squared ratio of the other pair) and towards their own mean.
//   blend(x, y) = z + (x - z)·mix with z = y + (x - y)·k
//   F = blend(l.f, m.f), E = blend(l.e, m.e), mid = (F + E)/2
//   l.f = mid + (F - mid)·k, l.e = mid + (E - mid)·k
void flatten(PerspectiveLine* l, const PerspectiveLine& built, const PerspectiveLine& partner, double k, double mix)
{
    if (!l->perspective) return;
    if (k < affine_strength) {
        make_affine(l);
        return;
    }
    auto blend = [&](double x, double y) {
        double z = y + (x - y) * k;
        return z + (x - z) * mix;
    };
    double f = blend(built.f, partner.f), e = blend(built.e, partner.e), mid = (f + e) * 0.5;
    l->f = mid + (f - mid) * k;
    l->e = mid + (e - mid) * k;
    l->f_minus_e = l->f - l->e;
}

// Corrects the parameter u of a perspective pair (lines l0, l1 with depths
// e0, f0 and e1, f1) at the other parameter v by solving
//   qa·u'² + qb·u' + qc = 0, with g = (v - u)·f1, h = (v + u - 1)·e1,
//   qa = (e1·u + g)·e0 - ((1 - u)·f1 + h)·f0,
//   qb = h·f0 - (2·e1·u + g)·e0,  qc = e1·u·e0.
// False, leaving u' = u, when there is no real root.
bool correct(const PerspectiveLine& l0, const PerspectiveLine& l1, double u, double v, double* out)
{
    double e0 = l0.e, f0 = l0.f, e1 = l1.e, f1 = l1.f;
    double g = (v - u) * f1, h = (v + u - 1.0) * e1;
    double qa = (e1 * u + g) * e0 - ((1.0 - u) * f1 + h) * f0;
    double qb = h * f0 - (2.0 * e1 * u + g) * e0;
    double qc = e1 * u * e0;
    *out = u;
    if (qa != 0.0) {
        double disc = qb * qb - 4.0 * qa * qc;
        if (disc < 0.0) return false;
        *out = (-qb - sqrt(disc)) * (1.0 / (2.0 * qa));
        return true;
    }
    if (qb != 0.0) {
        *out = -qc / qb;
        return true;
    }
    return false;
}

// The square parameter of raw parameter u along line l: u·f / (u·(f - e) + e).
double unwarp(const PerspectiveLine& l, double u) { return u * l.f / (u * l.f_minus_e + l.e); }

bool fail(Vec2* out)
{
    *out = {0.0, 0.0};
    return false;
}

} // namespace

void quadmap_build(QuadMap* map, const Vec2* a, const Vec2* b, const Vec2* c, const Vec2* d)
{
    Vec2 A = *a, B = *b, C = *c, D = *d;
    map->v1_found = line_intersect(&A, &B, &C, &D, &map->v1) ? 1 : 0;
    pline_init(&map->lines[0], map->v1_found, &map->v1, &A, &B);
    pline_init(&map->lines[1], map->v1_found, &map->v1, &C, &D);
    map->v2_found = line_intersect(&A, &C, &B, &D, &map->v2) ? 1 : 0;
    pline_init(&map->lines[2], map->v2_found, &map->v2, &A, &C);
    pline_init(&map->lines[3], map->v2_found, &map->v2, &B, &D);
    switch (quad_class_kind(quad_classify(&A, &B, &D, &C))) {
    case quad_collinear: map->kind = quadmap_degenerate; break;
    case quad_convex_pos:
    case quad_two_flat_pos: map->kind = quadmap_convex_pos; break;
    case quad_convex_neg:
    case quad_two_flat_neg: map->kind = quadmap_convex_neg; break;
    default: map->kind = quadmap_unusable; break;
    }
}

void quadmap_build_strength(QuadMap* map, const Vec2* a, const Vec2* b, const Vec2* c, const Vec2* d,
                            double strength)
{
    Vec2 A = *a, B = *b, C = *c, D = *d;
    double k = strength > 0.0 ? (strength < 1.0 ? strength : 1.0) : 0.0;
    quadmap_build(map, &A, &B, &C, &D);
    PerspectiveLine built[4] = {map->lines[0], map->lines[1], map->lines[2], map->lines[3]};
    double r02 = fmax(built[2].ratio, built[3].ratio), r01 = fmax(built[0].ratio, built[1].ratio);
    double mix_01 = r02 * r02, mix_23 = r01 * r01;
    flatten(&map->lines[0], built[0], built[1], k, mix_01);
    flatten(&map->lines[1], built[1], built[0], k, mix_01);
    flatten(&map->lines[2], built[2], built[3], k, mix_23);
    flatten(&map->lines[3], built[3], built[2], k, mix_23);
    bilinear_inverse_init(&map->inverse, &A, &B, &C, &D);
    map->strength = k;
}

bool quadmap_eval(const QuadMap* map, const Vec2* st, Vec2* out)
{
    const PerspectiveLine* l = map->lines;
    double s = st->x, t = st->y, s2 = s, t2 = t;
    bool ok = true;
    if (l[0].perspective && !correct(l[0], l[1], s, t, &s2)) ok = false;
    if (l[2].perspective && !correct(l[2], l[3], t, s, &t2)) ok = false;
    Vec2 x0 = {l[0].p.x + l[0].d.x * s2, l[0].p.y + l[0].d.y * s2};
    Vec2 x1 = {l[1].p.x + l[1].d.x * s2, l[1].p.y + l[1].d.y * s2};
    *out = {x0.x + (x1.x - x0.x) * t2, x0.y + (x1.y - x0.y) * t2};
    return ok;
}

// Solves X - A = s·b1 + t·b2 + s·t·a: crossing with (b2 + s·a) leaves
//   k·s² + qb·s + qc = 0, qb = a.x·dy - a.y·dx + cross(b1, b2),
//   qc = b2.x·dy - b2.y·dx,
// whose root on the shape's side is taken by the winding; then t from the
// better conditioned axis, and the perspective undone on both pairs.
bool quadmap_inverse(const QuadMap* map, const Vec2* x, Vec2* out)
{
    const BilinearInverse& bi = map->inverse;
    double dx = x->x - bi.origin.x, dy = x->y - bi.origin.y;
    double qb = bi.a.x * dy - bi.a.y * dx + bi.cross_b1_b2;
    double qc = bi.b2.x * dy - bi.b2.y * dx;
    double r_plus, r_minus;
    if (bi.k != 0.0) {
        double disc = qb * qb - qc * bi.k4;
        if (!(disc > 0.0)) return fail(out);
        double root = sqrt(disc);
        r_plus = (root - qb) * bi.inv_2k;
        r_minus = (-qb - root) * bi.inv_2k;
    } else {
        if (!(fabs(qb) >= linear_qb)) return fail(out);
        r_plus = r_minus = -qc / qb;
    }
    double s;
    if (map->kind == quadmap_convex_pos) s = r_plus;
    else if (map->kind == quadmap_convex_neg) s = r_minus;
    else return fail(out);
    double cx = bi.a.x * s + bi.b2.x, cy = bi.a.y * s + bi.b2.y, t;
    if (fabs(cx) > fabs(cy)) {
        if (fabs(cx) < min_slope) return fail(out);
        t = (dx - s * bi.b1.x) / cx;
    } else {
        if (!(fabs(cy) >= min_slope)) return fail(out);
        t = (dy - s * bi.b1.y) / cy;
    }
    if (map->strength > 0.0) {
        // A point on the segment between raw s on line 0 and on line 1 has
        // square parameters s'' = q·t'' + r and t'' = o·s'' + m.
        const PerspectiveLine* l = map->lines;
        double r = unwarp(l[0], s), q = unwarp(l[1], s) - r, m = unwarp(l[2], t), o = unwarp(l[3], t) - m;
        double den = 1.0 - o * q;
        if (!(fabs(den) >= singular_eps)) return fail(out);
        double t2 = (o * r + m) / den;
        *out = {q * t2 + r, t2};
        return true;
    }
    *out = {s, t};
    return true;
}

bool quadmap_invert_in_place(const QuadMap* map, Vec2* point) { return quadmap_inverse(map, point, point); }

bool quadmap_in_front(const QuadMap* map, const Vec2* x)
{
    const PerspectiveLine* l = map->lines;
    const Vec2 &A = l[0].p, &B = l[0].q, &C = l[1].p, &D = l[1].q;
    Vec2 origin, dir;
    if (map->v1_found && map->v2_found) {
        origin = map->v1;
        dir = {map->v2.x - map->v1.x, map->v2.y - map->v1.y};
    } else if (map->v1_found) {
        origin = map->v1;
        dir = {C.x - A.x, C.y - A.y};
    } else if (map->v2_found) {
        origin = map->v2;
        dir = {B.x - A.x, B.y - A.y};
    } else {
        return true;
    }
    Vec2 second = {origin.x + dir.x, origin.y + dir.y};
    int r = line_side_classify(&origin, &second, &A, &B, &D, &C);
    double side = vec2_cross(dir, {x->x - origin.x, x->y - origin.y});
    if (r == line_side_positive || r == line_side_positive_on) return side > 0.0;
    if (r == line_side_negative || r == line_side_negative_on) return side < 0.0;
    return false;
}

void quadmap_point_callback(Vec2* point, const Vec2* tangent, void* context)
{
    (void)tangent;
    const QuadMapPointContext* ctx = (const QuadMapPointContext*)context;
    Vec2 st = {point->x * ctx->scale.x + ctx->offset.x, point->y * ctx->scale.y + ctx->offset.y};
    quadmap_eval(&ctx->map, &st, point);
}
