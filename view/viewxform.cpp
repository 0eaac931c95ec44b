// View transforms.
//
// With C = cos θ, S = sin θ and the mirrors applied to the canvas axes first:
//   a = mx ? -C : C,  b = mx ? -S : S,  c = my ? S : -S,  d = my ? -C : C
//   render = s (a dx + c dy, b dx + d dy) + origin,  (dx, dy) = p - snapped centre
// The inverse is the transpose over s for a rotation (no mirror or both) and
// the matrix itself over s for a reflection (exactly one mirror).
#include "view/viewxform.h"

#include <cmath>

namespace {

// A full turn in radians; recompute scales it by angle / 65536, and view_xform_angle_to_view wraps
// with it.
constexpr double k_two_pi = 6.283185307179586476925286766559;
constexpr u32 k_phase_mask = (1u << 20) - 1; // 16 pixels in 16.16

// The canvas coordinate times the scale, in 16.16 and wrapped to 16 pixels. At scale 1, 20 gives a
// phase of 4 pixels, and -1 gives 15, because floor and the mask keep the pattern continuous
// across zero.
u32 phase_of(double v, double scale) { return (u32)(i64)std::floor(v * 65536.0 * scale) & k_phase_mask; }

double clamp_d(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

// Rebuilds the fields that depend on zoom, angle, mirrors and centre, so those must be stored
// first and zoom must not be 0. The origin and the visible area are left alone. The level comes
// first because the level matrices need it.
void recompute(ViewTransform* t)
{
    t->level = view_xform_level_for_zoom(t, t->zoom);
    const double s = t->zoom / 65536.0, h = 65536.0 / t->zoom;
    t->scale = s;
    t->inv_scale = h;
    t->inv_scale_floor = std::floor(h);
    t->radians = t->angle * k_two_pi / 65536.0;
    // Quarter turns take exact 0 and +-1: cos and sin of k pi/2 in doubles
    // are not 0, which would widen whole-pixel bounds by one pixel.
    static constexpr double quarter_cos[4] = {1, 0, -1, 0}, quarter_sin[4] = {0, 1, 0, -1};
    // The low 14 bits are zero only at 0, 0x4000, 0x8000 and 0xC000, and the top two bits then
    // index the tables: 0x4000 gives cos 0 and sin 1. The angle must already be within 0..65535.
    const bool quarter = (t->angle & 0x3FFF) == 0;
    const double C = quarter ? quarter_cos[t->angle >> 14] : std::cos(t->radians);
    const double S = quarter ? quarter_sin[t->angle >> 14] : std::sin(t->radians);
    const double a = t->mirror_x ? -C : C, b = t->mirror_x ? -S : S;
    const double c = t->mirror_y ? S : -S, d = t->mirror_y ? -C : C;
    const bool reflection = (t->mirror_x != 0) != (t->mirror_y != 0);
    // In this array order the transpose swaps b and c. A rotation has c = -b, so negating both
    // does it; a reflection has b = c and keeps them.
    const double bi = reflection ? b : -b, ci = reflection ? c : -c;
    const double m[4] = {a, b, c, d}, mi[4] = {a, bi, ci, d};
    // The scale from pixels of the chosen level to render pixels. At zoom 0x8000 the level is 1,
    // so 0.5 * 2 gives 1; at about 30 % it is 0.6.
    const double ls = s * (double)(1 << t->level);
    for (int i = 0; i < 4; i++) {
        t->fwd[i] = s * m[i];
        t->level_fwd[i] = ls * m[i];
        t->level_inv[i] = mi[i] / ls;
        t->inv[i] = h * mi[i];
        // Integer steps for view_xform_scroll, which moves the dash phase without the scale; the
        // cast truncates toward zero.
        t->unit_inv[i] = (i32)(mi[i] * 65536.0);
    }
    // A navigator maps from the exact centre, while other views round it to the render grid.
    if (t->navigator) {
        t->snapped_x = t->centre_x;
        t->snapped_y = t->centre_y;
    } else {
        // A snapped centre times the scale is a whole render pixel.
        t->snapped_x = std::nearbyint(s * t->centre_x) * h;
        // At scale 0.5 a centre of 100.6 becomes 50.3, rounds to 50 and goes back to 100.
        t->snapped_y = std::nearbyint(s * t->centre_y) * h;
    }
    // The phase follows the requested centre, not the snapped one.
    t->phase_x = phase_of(t->centre_x, s);
    t->phase_y = phase_of(t->centre_y, s);
}

// x and y arrive by value, so out may be the array they were read from; the in-place mappings rely
// on this.
void map(const double m[4], double x, double y, double out[2])
{
    const double rx = m[0] * x + m[2] * y, ry = m[1] * x + m[3] * y;
    out[0] = rx;
    out[1] = ry;
}

// Floor of the lows and ceiling of the highs of four corners mapped by f.
template <class F> void corner_bounds(const double xs[2], const double ys[2], F f, Rect* out)
{
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (int i = 0; i < 4; i++) {
        // Bit 0 of i picks the x and bit 1 the y, which visits the four corners.
        double p[2] = {xs[i & 1], ys[i >> 1]};
        // Maps in place, so f must read both coordinates before it writes either.
        f(p, p);
        // The first corner replaces the zeros; otherwise (0, 0) would be pulled into the bounds.
        if (i == 0 || p[0] < x0) x0 = p[0];
        if (i == 0 || p[1] < y0) y0 = p[1];
        if (i == 0 || p[0] > x1) x1 = p[0];
        if (i == 0 || p[1] > y1) y1 = p[1];
    }
    *out = {(i32)std::floor(x0), (i32)std::floor(y0), (i32)std::ceil(x1), (i32)std::ceil(y1)};
}

template <class F> void rect_corner_bounds(const Rect* r, F f, Rect* out)
{
    const double xs[2] = {(double)r->left, (double)r->right}, ys[2] = {(double)r->top, (double)r->bottom};
    corner_bounds(xs, ys, f, out);
}

// Whole canvas pixels per grid step: at about 30 % the inverse scale is 3.33 and the step 3.
double snap_step(const ViewTransform* t) { return t->zoom < 0x10000 ? t->inv_scale_floor : 1.0; }

} // namespace

i32 view_xform_level_for_zoom(const ViewTransform* t, u32 zoom)
{
    // The highest set bit of zoom - 1, so an exact power of two stays in the lower band: 0x8000
    // gives 14 and level 1, 0x8001 gives 15 and level 0. Zooms 0 and 1 are kept away from
    // __builtin_clz, which is undefined for 0.
    const i32 k = zoom > 1 ? 31 - __builtin_clz(zoom - 1) : -1;
    i32 level = 15 - k > 0 ? 15 - k : 0;
    // The cap can leave the effective zoom below 50 %: zoom 512 would need level 7 but gets 5,
    // which samples at 25 %.
    const i32 most = t->navigator ? 10 : 5;
    return level > most ? most : level;
}

bool view_xform_set(ViewTransform* t, u32 zoom, i32 angle, u8 mirror_x, u8 mirror_y, double centre[2])
{
    const u32 lo = t->navigator ? VIEW_NAV_ZOOM_MIN : VIEW_ZOOM_MIN;
    const u32 hi = t->navigator ? VIEW_NAV_ZOOM_MAX : VIEW_ZOOM_MAX;
    zoom = zoom < lo ? lo : zoom > hi ? hi : zoom;
    // A coordinate that is not a number (a degenerate anchor, say) keeps the
    // stored one: the clamps would let it through and every mapping with it.
    if (std::isnan(centre[0])) centre[0] = t->centre_x;
    if (std::isnan(centre[1])) centre[1] = t->centre_y;
    centre[0] = clamp_d(centre[0], -VIEW_CENTRE_LIMIT, t->canvas_width + VIEW_CENTRE_LIMIT);
    centre[1] = clamp_d(centre[1], -VIEW_CENTRE_LIMIT, t->canvas_height + VIEW_CENTRE_LIMIT);
    // Wraps negative angles too: -0x4000 becomes 0xC000.
    angle &= 0xFFFF;
    // Compares the values after clamping, so a request beyond a limit already reached reports no
    // change. A zeroed transform has zoom 0, which the clamp never yields, so its first set always
    // recomputes.
    if (zoom == t->zoom && angle == t->angle && mirror_x == t->mirror_x && mirror_y == t->mirror_y &&
        centre[0] == t->centre_x && centre[1] == t->centre_y)
        return false;
    t->zoom = zoom;
    t->angle = angle;
    t->mirror_x = mirror_x;
    t->mirror_y = mirror_y;
    t->centre_x = centre[0];
    t->centre_y = centre[1];
    recompute(t);
    return true;
}

bool view_xform_set_zoom(ViewTransform* t, u32 zoom, const double* anchor)
{
    // Zoom 0 asks for 100 %.
    if (!zoom) zoom = 0x10000;
    // Clamped before the ratio below is taken, so that the centre is not moved for a zoom beyond
    // these limits.
    zoom = zoom < VIEW_ZOOM_MIN ? VIEW_ZOOM_MIN : zoom > VIEW_ZOOM_MAX ? VIEW_ZOOM_MAX : zoom;
    double ax = anchor ? anchor[0] : t->centre_x, ay = anchor ? anchor[1] : t->centre_y;
    // The anchor is held on the canvas. With no anchor and a centre off the canvas, the nearest
    // edge point therefore becomes the anchor.
    ax = clamp_d(ax, 0, t->canvas_width);
    ay = clamp_d(ay, 0, t->canvas_height);
    // The anchor's offset from the centre shrinks by the zoom ratio.
    const double k = t->scale * 65536.0 / zoom;
    // Going from 100 % to 200 % with centre 100 and anchor 60, k is 0.5 and the new centre 80: the
    // anchor stays 40 render pixels from the centre, apart from snapping.
    double centre[2] = {ax + (t->centre_x - ax) * k, ay + (t->centre_y - ay) * k};
    return view_xform_set(t, zoom, t->angle, t->mirror_x, t->mirror_y, centre);
}

bool view_xform_set_angle(ViewTransform* t, i32 angle)
{
    // A copy, because view_xform_set writes the clamped centre back into the array.
    double centre[2] = {t->centre_x, t->centre_y};
    return view_xform_set(t, t->zoom, angle, t->mirror_x, t->mirror_y, centre);
}

bool view_xform_set_flip(ViewTransform* t, i32 value)
{
    const u8 mx = value == -1 ? (u8)!t->mirror_x : (u8)(value != 0);
    if (mx == t->mirror_x) return false;
    double centre[2] = {t->centre_x, t->centre_y};
    // Negating the angle with the mirror flips the picture left to right as seen on screen,
    // whatever its rotation. The mask turns 65536 back into 0 for an unrotated view.
    return view_xform_set(t, t->zoom, (65536 - t->angle) & 0xFFFF, mx, t->mirror_y, centre);
}

bool view_xform_set_centre(ViewTransform* t, double x, double y)
{
    // Compared with the snapped centre, since that is the one the mapping uses.
    if (x == t->snapped_x && y == t->snapped_y) return false;
    t->centre_x = t->snapped_x = x;
    t->centre_y = t->snapped_y = y;
    // Only the phases need refreshing; the matrices do not depend on the centre.
    t->phase_x = phase_of(x, t->scale);
    t->phase_y = phase_of(y, t->scale);
    return true;
}

bool view_xform_scroll(ViewTransform* t, i32 dx, i32 dy)
{
    if (!dx && !dy) return false;
    t->origin_x -= dx;
    t->origin_y -= dy;
    // The origin and the centre move by the same distance, so their effects cancel in the mapping.
    // At scale 0.5, unrotated, dx = 10 lowers origin_x by 10 and snapped_x by 20.
    t->snapped_x -= dx * t->inv[0] + dy * t->inv[2];
    t->snapped_y -= dx * t->inv[1] + dy * t->inv[3];
    // The requested centre follows, so a later zoom or turn starts from where the view now is.
    t->centre_x = t->snapped_x;
    t->centre_y = t->snapped_y;
    const i32* u = t->unit_inv;
    // Products are taken in 64 bits so that large scrolls cannot overflow, and the mask wraps a
    // negative result into the 16-pixel period.
    t->phase_x = (u32)((i64)t->phase_x - ((i64)dx * u[0] + (i64)dy * u[2])) & k_phase_mask;
    t->phase_y = (u32)((i64)t->phase_y - ((i64)dx * u[1] + (i64)dy * u[3])) & k_phase_mask;
    return true;
}

void view_xform_set_client(ViewTransform* t, i32 x, i32 y, i32 width, i32 height, Rect* out)
{
    // With the origin at 1000, x = 400 and width 800, the client covers 600 to 1400. The result
    // goes to out; the transform's own visible area is not set here.
    const i32 l = t->origin_x - x, top = t->origin_y - y;
    *out = {l, top, l + width, top + height};
}

void view_xform_point(const ViewTransform* t, const double p[2], double out[2])
{
    map(t->fwd, p[0] - t->snapped_x, p[1] - t->snapped_y, out);
    out[0] += t->origin_x;
    out[1] += t->origin_y;
}

void view_xform_point_rel(const ViewTransform* t, const double p[2], double out[2])
{
    // Leaves the origin out, so the result is relative to the snapped centre's render position.
    map(t->fwd, p[0] - t->snapped_x, p[1] - t->snapped_y, out);
}

void view_xform_point_inv(const ViewTransform* t, const double p[2], double out[2])
{
    map(t->inv, p[0] - t->origin_x, p[1] - t->origin_y, out);
    out[0] += t->snapped_x;
    out[1] += t->snapped_y;
}

void view_xform_point_inv_rel(const ViewTransform* t, const double p[2], double out[2])
{
    map(t->inv, p[0], p[1], out);
    out[0] += t->snapped_x;
    out[1] += t->snapped_y;
}

void view_xform_to_origin(const ViewTransform* t, const double p[2], double out[2])
{
    out[0] = p[0] - t->origin_x;
    out[1] = p[1] - t->origin_y;
}

void view_xform_from_origin(const ViewTransform* t, const double p[2], double out[2])
{
    out[0] = p[0] + t->origin_x;
    out[1] = p[1] + t->origin_y;
}

void view_xform_vector(const ViewTransform* t, const double v[2], double out[2]) { map(t->fwd, v[0], v[1], out); }

void view_xform_vector_inv(const ViewTransform* t, const double v[2], double out[2]) { map(t->inv, v[0], v[1], out); }

double view_xform_angle_to_view(const ViewTransform* t, double angle)
{
    double a = angle - t->radians;
    if ((t->mirror_x != 0) != (t->mirror_y != 0)) a = -a;
    return std::fmod(a, k_two_pi);
}

void view_xform_rect_to_view(const ViewTransform* t, const Rect* canvas, Rect* out)
{
    // The mapping is affine, so the extremes of a rectangle lie at its corners.
    rect_corner_bounds(canvas, [t](const double* p, double* o) { view_xform_point(t, p, o); }, out);
}

void view_xform_rect_bounds(const ViewTransform* t, const Rect* render, Rect* out)
{
    rect_corner_bounds(render, [t](const double* p, double* o) { view_xform_point_inv(t, p, o); }, out);
}

void view_xform_canvas_extent(const ViewTransform* t, Rect* out)
{
    const double hw = t->canvas_width / 2.0, hh = t->canvas_height / 2.0;
    const double xs[2] = {-hw, hw}, ys[2] = {-hh, hh};
    // Mapped as vectors, so neither scrolling nor the centre matters. A 100 x 50 canvas at a
    // quarter turn and scale 1 gives (-25, -50, 25, 50).
    corner_bounds(xs, ys, [t](const double* v, double* o) { view_xform_vector(t, v, o); }, out);
}

void view_xform_canvas_offset(const ViewTransform* t, i32 out[2])
{
    // From the canvas's middle to the snapped centre; the casts below truncate toward zero. A 200
    // wide canvas centred at 150 gives 25 at scale 0.5, unrotated.
    const double v[2] = {t->snapped_x - t->canvas_width / 2.0, t->snapped_y - t->canvas_height / 2.0};
    double p[2];
    view_xform_vector(t, v, p);
    out[0] = (i32)p[0];
    out[1] = (i32)p[1];
}

double view_xform_snap_down(const ViewTransform* t, double x)
{
    const double q = snap_step(t);
    // The grid starts at canvas 0. With a step of 3, 10 goes down to 9 and -1 to -3.
    return std::floor(x / q) * q;
}

double view_xform_snap_up(const ViewTransform* t, double x)
{
    const double q = snap_step(t);
    return std::ceil(x / q) * q;
}

u32 view_xform_snap_rect(const ViewTransform* t, const double a[2], const double b[2], double low[2], double high[2])
{
    u32 bits = 0;
    for (int i = 0; i < 2; i++) {
        // Each axis is ordered on its own, and equal coordinates do not count as swapped. With a
        // step of 3, a = (10, 4) and b = (3, 8) give low (3, 3), high (12, 9) and bits 1.
        const bool swapped = a[i] > b[i];
        const double lo = swapped ? b[i] : a[i], hi = swapped ? a[i] : b[i];
        low[i] = view_xform_snap_down(t, lo);
        high[i] = view_xform_snap_up(t, hi);
        if (swapped) bits |= 1u << i;
    }
    return bits;
}
