// The transform frame's geometry.
#include "transform/xformframe.h"

#include "raster/qturn.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double k_pi = 3.14159265358979323846;
// Scales below this collapse the frame to a line.
constexpr double k_min_scale = 1e-6;

// The source point of corner 12 + i.
Vec2 source_corner(const Rect& s, u32 i)
{
    switch (i & 3) {
    case 0: return {(double)s.left, (double)s.top};
    case 1: return {(double)s.right, (double)s.top};
    case 2: return {(double)s.right, (double)s.bottom};
    default: return {(double)s.left, (double)s.bottom};
    }
}

Vec2 source_centre(const Rect& s) { return {(s.left + s.right) * 0.5, (s.top + s.bottom) * 0.5}; }

Vec2 apply(const double m[9], Vec2 p)
{
    const double w = m[6] * p.x + m[7] * p.y + m[8];
    return {(m[0] * p.x + m[1] * p.y + m[2]) / w, (m[3] * p.x + m[4] * p.y + m[5]) / w};
}

bool affine(const double m[9]) { return m[6] == 0 && m[7] == 0 && m[8] == 1; }

double segment_distance(Vec2 p, Vec2 a, Vec2 b)
{
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// M' = M . S with S(p) = q + diag(sx, sy) (p - q): a scale in source space.
// On a deformed frame it keeps the edges' vanishing points: the scaled
// rectangle's edges stay parallel to the source's.
void scale_about(XformFrame* f, Vec2 q, double sx, double sy)
{
    double* m = f->m;
    const double tx = q.x - sx * q.x, ty = q.y - sy * q.y;
    m[2] += m[0] * tx + m[1] * ty;
    m[5] += m[3] * tx + m[4] * ty;
    m[0] *= sx, m[3] *= sx;
    m[1] *= sy, m[4] *= sy;
    if (!affine(m)) {
        m[8] += m[6] * tx + m[7] * ty;
        m[6] *= sx, m[7] *= sy;
    }
}

// M' = A . M for a canvas-space affine map A (six entries).
void compose_left(XformFrame* f, const double a[6])
{
    const double* m = f->m;
    if (affine(m)) {
        const double r[6] = {a[0] * m[0] + a[1] * m[3], a[0] * m[1] + a[1] * m[4], a[0] * m[2] + a[1] * m[5] + a[2],
                             a[3] * m[0] + a[4] * m[3], a[3] * m[1] + a[4] * m[4], a[3] * m[2] + a[4] * m[5] + a[5]};
        memcpy(f->m, r, sizeof r);
        return;
    }
    // The last row of A is 0, 0, 1: its translation meets w.
    double r[9];
    for (u32 j = 0; j < 3; j++) {
        r[j] = a[0] * m[j] + a[1] * m[3 + j] + a[2] * m[6 + j];
        r[3 + j] = a[3] * m[j] + a[4] * m[3 + j] + a[5] * m[6 + j];
        r[6 + j] = m[6 + j];
    }
    memcpy(f->m, r, sizeof r);
}

void translate(XformFrame* f, double dx, double dy)
{
    const double a[6] = {1, 0, dx, 0, 1, dy};
    if (affine(f->m)) {
        f->m[2] += dx;
        f->m[5] += dy;
    } else {
        compose_left(f, a);
    }
}

double cross(Vec2 o, Vec2 a, Vec2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// Strictly convex, turning one way at every corner, each turn more than a
// sliver: the only quadrilaterals a rectangle maps onto with w > 0 inside.
bool convex_quad(const Vec2 c[4])
{
    double area = 0;
    for (u32 i = 0; i < 4; i++) area += c[i].x * c[(i + 1) & 3].y - c[(i + 1) & 3].x * c[i].y;
    if (!std::isfinite(area) || std::fabs(area) < 1e-6) return false;
    for (u32 i = 0; i < 4; i++) {
        const double t = cross(c[i], c[(i + 1) & 3], c[(i + 3) & 3]);
        if (!(t * area > 0) || std::fabs(t) < 1e-9 * std::fabs(area)) return false;
    }
    return true;
}

Vec2 foot(Vec2 p, Vec2 a, Vec2 b)
{
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    const double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
    return {a.x + t * dx, a.y + t * dy};
}

// Deform: the corners moved as the handle says, the map fitted to them.
int drag_free(XformFrame* out, const XformFrame* start, u32 kind, u32 index, Vec2 from, Vec2 to, u32 modifiers)
{
    Vec2 c[4];
    xform_frame_corners(start, c);
    const u32 a = (index - XFORM_CORNER_FIRST) & 3, next = (a + 1) & 3, prev = (a + 3) & 3, opp = (a + 2) & 3;
    Vec2 d = {to.x - from.x, to.y - from.y};
    if (kind == XFORM_HIT_CORNER_FREE) {
        const Vec2 m = {c[a].x + d.x, c[a].y + d.y};
        if (modifiers & XFORM_MOD_SHIFT) {
            const Vec2 f1 = foot(m, c[a], c[next]), f2 = foot(m, c[a], c[prev]);
            const double d1 = std::hypot(m.x - f1.x, m.y - f1.y), d2 = std::hypot(m.x - f2.x, m.y - f2.y);
            const u32 x = d2 <= d1 ? prev : next;
            const Vec2 f = d2 <= d1 ? f2 : f1;
            // With Alt the chosen edge's other end moves back: its middle stays.
            if (modifiers & XFORM_MOD_ALT) c[x] = {c[x].x + c[a].x - f.x, c[x].y + c[a].y - f.y};
            c[a] = f;
        } else {
            if (modifiers & XFORM_MOD_ALT) c[opp] = {c[opp].x - d.x, c[opp].y - d.y};
            c[a] = m;
        }
    } else {
        if (modifiers & XFORM_MOD_SHIFT) {
            // Along the edge itself.
            const Vec2 f = foot({c[a].x + d.x, c[a].y + d.y}, c[a], c[next]);
            d = {f.x - c[a].x, f.y - c[a].y};
        }
        c[a] = {c[a].x + d.x, c[a].y + d.y};
        c[next] = {c[next].x + d.x, c[next].y + d.y};
    }
    *out = *start;
    if (!xform_frame_set_corners(out, c)) return -1;
    return 1;
}

// The factor that carries the handle's source coordinate to the pointer's,
// measured from the pivot; 1 when the handle lies on the pivot.
double factor(double handle, double pointer, double pivot)
{
    const double span = handle - pivot;
    return std::fabs(span) < 1e-9 ? 1.0 : (pointer - pivot) / span;
}

int drag_scale(XformFrame* out, const XformFrame* start, u32 kind, u32 index, Vec2 from, Vec2 to, u32 modifiers)
{
    double inv[9];
    if (!xform_frame_inverse(start, inv)) return -1;
    const Rect& s = start->source;
    const u32 a = (index - XFORM_CORNER_FIRST) & 3;
    // The handle's source point: the corner, or the edge's middle.
    Vec2 handle = source_corner(s, a);
    if (kind == XFORM_HIT_EDGE) {
        const Vec2 b = source_corner(s, a + 1);
        handle = {(handle.x + b.x) * 0.5, (handle.y + b.y) * 0.5};
    }
    const Vec2 pivot = modifiers & XFORM_MOD_ALT ? source_centre(s) : source_corner(s, a + 2);
    // The pointer keeps its offset from the handle at the press.
    const Vec2 at = apply(start->m, handle);
    const Vec2 p = apply(inv, {at.x + to.x - from.x, at.y + to.y - from.y});
    double sx = factor(handle.x, p.x, pivot.x), sy = factor(handle.y, p.y, pivot.y);
    if (kind == XFORM_HIT_EDGE) {
        // Top and bottom edges (corners 12 and 14) scale y, the others x.
        const bool vertical = a == 0 || a == 2;
        if (modifiers & XFORM_MOD_SHIFT) {
            if (vertical) sx = std::fabs(sy);
            else sy = std::fabs(sx);
        } else if (vertical) {
            sx = 1;
        } else {
            sy = 1;
        }
    } else if (modifiers & XFORM_MOD_SHIFT) {
        const double k = std::fmin(std::fabs(sx), std::fabs(sy));
        sx = std::copysign(k, sx);
        sy = std::copysign(k, sy);
    }
    if (std::fabs(sx) < k_min_scale || std::fabs(sy) < k_min_scale) return -1;
    *out = *start;
    scale_about(out, pivot, sx, sy);
    // Drags compound: the result itself must keep an inverse.
    if (!xform_frame_inverse(out, inv)) return -1;
    return 1;
}

// The bounding box of the frame's corners on the canvas.
RectD corner_box(const XformFrame* f)
{
    Vec2 c[4];
    xform_frame_corners(f, c);
    RectD b = {c[0].x, c[0].y, c[0].x, c[0].y};
    for (const Vec2& p : c) {
        b.x0 = std::fmin(b.x0, p.x), b.y0 = std::fmin(b.y0, p.y);
        b.x1 = std::fmax(b.x1, p.x), b.y1 = std::fmax(b.y1, p.y);
    }
    return b;
}

} // namespace

void xform_frame_reset(XformFrame* f, const Rect* source)
{
    f->source = *source;
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    memcpy(f->m, identity, sizeof identity);
}

Vec2 xform_frame_map(const XformFrame* f, Vec2 p) { return apply(f->m, p); }

void xform_frame_corners(const XformFrame* f, Vec2 out[4])
{
    for (u32 i = 0; i < 4; i++) out[i] = apply(f->m, source_corner(f->source, i));
}

bool xform_frame_inverse(const XformFrame* f, double inv[9])
{
    const double* m = f->m;
    if (affine(m)) {
        const double det = m[0] * m[4] - m[1] * m[3];
        if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
        inv[0] = m[4] / det;
        inv[1] = -m[1] / det;
        inv[3] = -m[3] / det;
        inv[4] = m[0] / det;
        inv[2] = -(inv[0] * m[2] + inv[1] * m[5]);
        inv[5] = -(inv[3] * m[2] + inv[4] * m[5]);
        inv[6] = inv[7] = 0;
        inv[8] = 1;
        return true;
    }
    // The adjugate: a projective map is the same up to a factor, so it is
    // scaled to make the last entry 1 where it can.
    const double a[9] = {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                         m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                         m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    const double det = m[0] * a[0] + m[1] * a[3] + m[2] * a[6];
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
    for (u32 i = 0; i < 9; i++) inv[i] = a[i] / det;
    return true;
}

bool xform_frame_set_corners(XformFrame* f, const Vec2 c[4])
{
    if (!convex_quad(c)) return false;
    // The unit square onto the corners, then the source rectangle onto the
    // unit square.
    const double dx1 = c[1].x - c[2].x, dx2 = c[3].x - c[2].x, dx3 = c[0].x - c[1].x + c[2].x - c[3].x;
    const double dy1 = c[1].y - c[2].y, dy2 = c[3].y - c[2].y, dy3 = c[0].y - c[1].y + c[2].y - c[3].y;
    const double den = dx1 * dy2 - dx2 * dy1;
    if (!std::isfinite(den) || std::fabs(den) < 1e-12) return false;
    const double g = (dx3 * dy2 - dx2 * dy3) / den, h = (dx1 * dy3 - dx3 * dy1) / den;
    const double q[9] = {c[1].x - c[0].x + g * c[1].x, c[3].x - c[0].x + h * c[3].x, c[0].x,
                         c[1].y - c[0].y + g * c[1].y, c[3].y - c[0].y + h * c[3].y, c[0].y,
                         g, h, 1};
    const Rect& s = f->source;
    const double w = s.right - s.left, ht = s.bottom - s.top;
    if (!(w > 0) || !(ht > 0)) return false;
    double m[9];
    for (u32 r = 0; r < 3; r++) {
        m[r * 3] = q[r * 3] / w;
        m[r * 3 + 1] = q[r * 3 + 1] / ht;
        m[r * 3 + 2] = q[r * 3 + 2] - m[r * 3] * s.left - m[r * 3 + 1] * s.top;
    }
    // Scaled so that w is 1 at the source's first corner.
    const double w0 = m[6] * s.left + m[7] * s.top + m[8];
    if (!(w0 > 0) || !std::isfinite(w0)) return false;
    for (double& v : m) v /= w0;
    if (m[6] == 0 && m[7] == 0) m[8] = 1; // a parallelogram stays affine
    memcpy(f->m, m, sizeof m);
    return true;
}

Rect xform_frame_bounds(const XformFrame* f)
{
    const RectD b = corner_box(f);
    // A frame stretched past the reach of 32-bit coordinates (or collapsed
    // to NaN) is held within it: the cast alone would be undefined.
    const auto whole = [](double v) {
        constexpr double k_reach = 1 << 30;
        return (i32)(v > -k_reach ? v < k_reach ? v : k_reach : -k_reach);
    };
    return {whole(std::floor(b.x0)), whole(std::floor(b.y0)), whole(std::ceil(b.x1)), whole(std::ceil(b.y1))};
}

bool xform_frame_equal(const XformFrame* a, const XformFrame* b) { return memcmp(a, b, sizeof *a) == 0; }

namespace {

u32 frame_hit(const XformFrame* f, Vec2 p, double tolerance, u32* index)
{
    Vec2 c[4];
    xform_frame_corners(f, c);
    double best = tolerance;
    u32 kind = 0;
    for (u32 i = 0; i < 4; i++) {
        const double d = std::hypot(p.x - c[i].x, p.y - c[i].y);
        if (d < best) best = d, kind = XFORM_HIT_CORNER, *index = XFORM_CORNER_FIRST + i;
    }
    if (kind) return kind;
    for (u32 i = 0; i < 4; i++) {
        const double d = segment_distance(p, c[i], c[(i + 1) & 3]);
        if (d < best) best = d, kind = XFORM_HIT_EDGE, *index = XFORM_CORNER_FIRST + i;
    }
    if (kind) return kind;
    double inv[9];
    if (xform_frame_inverse(f, inv)) {
        const Vec2 s = apply(inv, p);
        const Rect& r = f->source;
        if (s.x >= r.left && s.x <= r.right && s.y >= r.top && s.y <= r.bottom) {
            *index = XFORM_INDEX_BODY;
            return XFORM_HIT_BODY;
        }
    }
    *index = XFORM_INDEX_BODY;
    return XFORM_HIT_ROTATE;
}

} // namespace

u32 xform_frame_hit(const XformFrame* f, u32 mode, Vec2 p, double tolerance, u32* index)
{
    u32 at = 0;
    const u32 kind = frame_hit(f, p, tolerance, &at);
    switch (mode) {
    case XFORM_MODE_RESIZE:
    case XFORM_MODE_DEFORM:
        // Only the handles and the inside: outside nothing turns the frame.
        if (kind == XFORM_HIT_ROTATE) {
            *index = 0;
            return 0;
        }
        *index = at;
        if (mode == XFORM_MODE_DEFORM && kind == XFORM_HIT_CORNER) return XFORM_HIT_CORNER_FREE;
        if (mode == XFORM_MODE_DEFORM && kind == XFORM_HIT_EDGE) return XFORM_HIT_EDGE_FREE;
        return kind;
    case XFORM_MODE_ROTATE:
        // The whole canvas turns the frame; its inside still moves it.
        if (kind != XFORM_HIT_BODY) {
            *index = XFORM_INDEX_BODY;
            return XFORM_HIT_ROTATE;
        }
        break;
    default: break;
    }
    *index = at;
    return kind;
}

u32 xform_frame_handle(u32 kind, u32 mode, u32 modifiers)
{
    if (mode != XFORM_MODE_FREEFORM || !(modifiers & XFORM_MOD_CTRL)) return kind;
    return kind == XFORM_HIT_CORNER ? XFORM_HIT_CORNER_FREE : kind == XFORM_HIT_EDGE ? XFORM_HIT_EDGE_FREE : kind;
}

int xform_frame_drag(XformFrame* out, const XformFrame* start, u32 kind, u32 index, Vec2 from, Vec2 to,
                     u32 modifiers)
{
    *out = *start;
    switch (kind) {
    case XFORM_HIT_BODY: {
        double dx = std::nearbyint(to.x - from.x), dy = std::nearbyint(to.y - from.y);
        if (modifiers & XFORM_MOD_SHIFT) {
            if (std::fabs(dx) >= std::fabs(dy)) dy = 0;
            else dx = 0;
        }
        translate(out, dx, dy);
        return 1;
    }
    case XFORM_HIT_ROTATE: {
        const Vec2 c = apply(start->m, source_centre(start->source));
        double t = std::atan2(to.y - c.y, to.x - c.x) - std::atan2(from.y - c.y, from.x - c.x);
        t = std::remainder(t, 2 * k_pi);
        if (modifiers & XFORM_MOD_SHIFT) t = std::nearbyint(t / (k_pi / 4)) * (k_pi / 4);
        const double cs = std::cos(t), sn = std::sin(t);
        const double r[6] = {cs, -sn, c.x - cs * c.x + sn * c.y, sn, cs, c.y - sn * c.x - cs * c.y};
        compose_left(out, r);
        return 1;
    }
    case XFORM_HIT_CORNER:
    case XFORM_HIT_EDGE: {
        const int rc = drag_scale(out, start, kind, index, from, to, modifiers);
        if (rc < 0) *out = *start;
        return rc;
    }
    case XFORM_HIT_CORNER_FREE:
    case XFORM_HIT_EDGE_FREE: {
        const int rc = drag_free(out, start, kind, index, from, to, modifiers);
        if (rc < 0) *out = *start;
        return rc;
    }
    default:
        return -1;
    }
}

void xform_frame_nudge(XformFrame* f, i32 dx, i32 dy) { translate(f, dx, dy); }

void xform_frame_quarter_turn(XformFrame* f, u32 code)
{
    const RectD b = corner_box(f);
    const Vec2 centre = {(b.x0 + b.x1) * 0.5, (b.y0 + b.y1) * 0.5};
    QuarterTurnTransform q;
    qturn_init(&q, code, &centre, &centre);
    const double a[6] = {q.m00, q.m01, centre.x - q.m00 * centre.x - q.m01 * centre.y,
                         q.m10, q.m11, centre.y - q.m10 * centre.x - q.m11 * centre.y};
    compose_left(f, a);
}
