#include "raster/quad.h"

namespace {

// Indexed by d0 + 3·d1 + 9·d2 + 27·d3, where d_i is the sign digit of the turn
// at corner i: 0 zero, 1 positive, 2 negative.
constexpr QuadClass class_table[81] = {
    0x00, 0x01, 0x01, 0x01, 0x64, 0x01, 0x01, 0x01, 0x65,
    0x01, 0x01, 0x46, 0x74, 0x72, 0x46, 0x01, 0x01, 0x67,
    0x01, 0x66, 0x01, 0x01, 0x66, 0x01, 0x75, 0x47, 0x73,
    0x01, 0x54, 0x01, 0x01, 0x62, 0x01, 0x56, 0x56, 0x77,
    0x44, 0x52, 0x46, 0x42, 0x02, 0x46, 0x56, 0x56, 0x6B,
    0x01, 0x66, 0x01, 0x01, 0x66, 0x01, 0x77, 0x78, 0x77,
    0x01, 0x01, 0x55, 0x76, 0x76, 0x57, 0x01, 0x01, 0x63,
    0x01, 0x01, 0x67, 0x76, 0x76, 0x59, 0x01, 0x01, 0x67,
    0x45, 0x47, 0x53, 0x57, 0x4A, 0x57, 0x43, 0x47, 0x03,
};

Vec2 sub(const Vec2& a, const Vec2& b) { return {a.x - b.x, a.y - b.y}; }

Vec2 mid(const Vec2& a, const Vec2& b) { return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5}; }

// s_i = cross(p_{i+1} - p_i, q - p_i): positive when q is on the inner side of
// edge i of a positively turning quadrilateral.
void edge_sides(const Vec2* const p[4], const Vec2* q, double s[4])
{
    for (int i = 0; i < 4; i++) s[i] = vec2_cross(sub(*p[(i + 1) & 3], *p[i]), sub(*q, *p[i]));
}

// The side results that show Q wholly outside one edge of P (touching
// allowed), by P's winding; false for a P that is not convex.
bool separating_results(const Vec2* const p[4], int* a, int* b)
{
    int kind = quad_class_kind(quad_classify(p[0], p[1], p[2], p[3]));
    if (kind == quad_convex_pos) {
        *a = line_side_negative;
        *b = line_side_negative_on;
        return true;
    }
    if (kind == quad_convex_neg) {
        *a = line_side_positive;
        *b = line_side_positive_on;
        return true;
    }
    return false;
}

// True when some edge of P has all of Q on its outer side.
bool separated_by_edge_of(const Vec2* const p[4], const Vec2* const q[4], bool* convex)
{
    int a, b;
    *convex = separating_results(p, &a, &b);
    if (!*convex) return false;
    for (int i = 0; i < 4; i++) {
        int r = line_side_classify(p[i], p[(i + 1) & 3], q[0], q[1], q[2], q[3]);
        if (r == a || r == b) return true;
    }
    return false;
}

} // namespace

int quad_point_inside_strict(const Vec2* p0, const Vec2* p1, const Vec2* p2, const Vec2* p3, const Vec2* q)
{
    const Vec2* p[4] = {p0, p1, p2, p3};
    double s[4];
    edge_sides(p, q, s);
    if (s[0] > 0 && s[1] > 0 && s[2] > 0 && s[3] > 0) return 1;
    if (s[0] < 0 && s[1] < 0 && s[2] < 0 && s[3] < 0) return 2;
    return 0;
}

int quad_point_side(const Vec2* p0, const Vec2* p1, const Vec2* p2, const Vec2* p3, const Vec2* q)
{
    const Vec2* p[4] = {p0, p1, p2, p3};
    double s[4];
    edge_sides(p, q, s);
    if (s[0] >= 0 && s[1] >= 0 && s[2] >= 0 && s[3] >= 0) return 1;
    if (s[0] <= 0 && s[1] <= 0 && s[2] <= 0 && s[3] <= 0) return 2;
    return 0;
}

int quad_point_side_v(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, Vec2 q) { return quad_point_side(&p0, &p1, &p2, &p3, &q); }

Vec2* quad_bilinear_point(Vec2* out, const Vec2* p0, const Vec2* p1, const Vec2* p2, const Vec2* p3, double s,
                          double t)
{
    Vec2 a, b;
    vec2_lerp(&a, p0, p3, t);
    vec2_lerp(&b, p1, p2, t);
    return vec2_lerp(out, &a, &b, s);
}

// The turn at corner i is cross(p_i - p_{i-1}, p_{i+1} - p_{i-1}), the sign of
// the turn from the incoming to the outgoing edge.
QuadClass quad_classify(const Vec2* p0, const Vec2* p1, const Vec2* p2, const Vec2* p3)
{
    const Vec2* p[4] = {p0, p1, p2, p3};
    int index = 0, scale = 1;
    for (int i = 0; i < 4; i++) {
        const Vec2& prev = *p[(i + 3) & 3];
        double turn = vec2_cross(sub(*p[i], prev), sub(*p[(i + 1) & 3], prev));
        int digit = turn > 0.0 ? 1 : turn < 0.0 ? 2 : 0;
        index += digit * scale;
        scale *= 3;
    }
    return class_table[index];
}

void quad_make_convex(const Vec2* p0, const Vec2* p1, const Vec2* p2, const Vec2* p3, Vec2 out[4])
{
    QuadClass c = quad_classify(p0, p1, p2, p3);
    int kind = quad_class_kind(c), k = quad_class_corner(c);
    if (kind == quad_collinear || kind == quad_unrepairable) return;
    Vec2 fwd[4] = {*p0, *p1, *p2, *p3};
    Vec2 rev[4] = {*p3, *p2, *p1, *p0};
    // Negative classes are reversed to positive turns; corner k is then 3 - k.
    bool negative = kind == quad_convex_neg || kind == quad_two_flat_neg || kind == quad_reflex_neg;
    Vec2 r[4];
    for (int i = 0; i < 4; i++) r[i] = negative ? rev[i] : fwd[i];
    if (kind >= quad_two_flat_pos && kind <= quad_reflex_neg) {
        int j = negative ? 3 - k : k;
        r[j] = mid(r[(j + 3) & 3], r[(j + 1) & 3]);
    } else if (kind >= quad_crossed_first) {
        Vec2 t = r[(k + 3) & 3];
        r[(k + 3) & 3] = r[(k + 2) & 3];
        r[(k + 2) & 3] = t;
    }
    for (int i = 0; i < 4; i++) out[i] = r[i];
}

// Separating edges: two convex shapes overlap unless some edge of one has the
// other wholly on its outer side.
bool quad_overlap(const Vec2* p0, const Vec2* p1, const Vec2* p2, const Vec2* p3, const Vec2* q0, const Vec2* q1,
                  const Vec2* q2, const Vec2* q3)
{
    const Vec2* p[4] = {p0, p1, p2, p3};
    const Vec2* q[4] = {q0, q1, q2, q3};
    bool convex;
    if (separated_by_edge_of(p, q, &convex) || !convex) return false;
    if (separated_by_edge_of(q, p, &convex) || !convex) return false;
    return true;
}
