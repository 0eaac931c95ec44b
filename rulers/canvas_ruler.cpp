// The canvas ruler's ellipse and the views' snapping to it.
#include "rulers/canvas_ruler.h"

#include <cmath>

#include "document/canvas.h"
#include "document/ruler_guide.h"
#include "raster/line.h"
#include "raster/quadmap.h"
#include "rulers/ellipse_fit.h"
#include "rulers/ruler_edit.h"
#include "rulers/ruler_guide.h"
#include "view/stroke.h"
#include "view/viewinput.h"

namespace {

constexpr double k_two_pi = 6.283185307179586;

void ellipse_invalid(RulerEllipse* e)
{
    e->cx = e->cy = 0;
    e->ax = e->ay = 0;
    e->angle = 0;
    e->major = e->minor = 10;
    e->valid = 0;
}

bool finite(const Vec2& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

Vec2 mid(const Vec2& a, const Vec2& b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

// The inscribed ellipse's centre: the lines from two corners through the
// middles between their edges' perspective midpoints meet there.
bool ellipse_centre(const RulerRecord* r, Vec2* out)
{
    const QuadMap* m = &r->quad_map;
    const Vec2 at[4] = {{0.5, 0}, {1, 0.5}, {0.5, 1}, {0, 0.5}};
    Vec2 T, R, B, L;
    if (!quadmap_eval(m, &at[0], &T) || !quadmap_eval(m, &at[1], &R) || !quadmap_eval(m, &at[2], &B) ||
        !quadmap_eval(m, &at[3], &L))
        return false;
    const Vec2* p = r->points;
    const Vec2 lt = mid(L, T), rt = mid(R, T), br = mid(B, R), bl = mid(B, L);
    if (line_intersect(&p[12], &lt, &p[13], &rt, out)) return true;
    return line_intersect(&p[14], &br, &p[15], &bl, out);
}

bool fit(RulerRecord* r)
{
    RulerEllipse* e = &r->ellipse;
    Vec2 c;
    if (!r->valid || !ellipse_centre(r, &c) || !finite(c)) return false;
    Vec2 samples[16];
    for (i32 i = 0; i < 16; i++) {
        const double a = i * k_two_pi * 0.0625;
        const Vec2 st = {0.5 + 0.5 * std::cos(a), 0.5 + 0.5 * std::sin(a)};
        Vec2 q;
        // A corner of no number (a broken record) spreads through the map.
        if (!quadmap_eval(&r->quad_map, &st, &q) || !finite(q)) return false;
        samples[i] = {q.x - c.x, q.y - c.y};
    }
    double r1, r2, t;
    if (!ellipse_fit(samples, &r1, &r2, &t)) return false;
    // A degenerate fit (the radicands negative) gives no usable ellipse.
    if (!(r1 > 0) || !(r2 > 0) || !std::isfinite(r1) || !std::isfinite(r2)) return false;
    if (r2 > r1) {
        e->major = r2, e->minor = r1;
        e->angle = std::fmod(t + k_two_pi / 4, k_two_pi);
    } else {
        e->major = r1, e->minor = r2;
        e->angle = t;
    }
    e->cx = c.x, e->cy = c.y;
    e->ax = std::cos(e->angle), e->ay = std::sin(e->angle);
    e->valid = 1;
    return true;
}

void active_concentric_through(Canvas* canvas, const Vec2* point)
{
    RulerRecord* r = canvas ? canvas->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE] : nullptr;
    if (r && r->visible && r->kind == CANVAS_RULER_CONCENTRIC) ruler_concentric_through(r, point);
}

bool active_ellipse_snap(Canvas* canvas, double* x, double* y, double* angle)
{
    const RulerRecord* r = canvas ? canvas->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE] : nullptr;
    if (!r || !r->visible) return false;
    Vec2 p = {*x, *y};
    if (!canvas_ruler_ellipse_snap(r, &p, angle)) return false;
    *x = p.x, *y = p.y;
    return true;
}

// The shown straight ruler's line: through its origin along its direction.
bool active_straight_line(Canvas* canvas, Vec2 out[2])
{
    const RulerRecord* r = canvas ? canvas->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE] : nullptr;
    if (!r || !r->visible || r->kind != CANVAS_RULER_STRAIGHT) return false;
    const Vec2 o = {r->origin_x, r->origin_y};
    if (!finite(o) || !std::isfinite(r->angle)) return false;
    out[0] = o;
    out[1] = {o.x + std::cos(r->angle), o.y + std::sin(r->angle)};
    return true;
}

} // namespace

void canvas_ruler_update(RulerRecord* r)
{
    RulerEllipse* e = &r->ellipse;
    e->frame = {r->origin_x, r->origin_y, std::cos(r->angle), std::sin(r->angle)};
    e->ruler_angle = r->angle;
    // A position or turn of no number (a broken record) places every point
    // of the ellipse nowhere: no ellipse, in the frame a stored one falls
    // back to.
    const bool placed = std::isfinite(r->origin_x) && std::isfinite(r->origin_y) && std::isfinite(r->angle);
    if (!placed) {
        e->frame = {0.0, 0.0, 1.0, 0.0};
        e->ruler_angle = 0.0;
    }
    if (!placed || !fit(r)) ellipse_invalid(e);
}

void canvas_ruler_quad_rebuild(RulerRecord* r)
{
    ruler_quad_centre(r);
    ruler_guide_build(r);
    canvas_ruler_update(r);
}

bool canvas_ruler_ellipse_snap(const RulerRecord* r, Vec2* point, double* angle)
{
    if (!r || (r->kind != CANVAS_RULER_ELLIPSE && r->kind != CANVAS_RULER_CONCENTRIC)) return false;
    const RulerEllipse* e = &r->ellipse;
    if (!e->valid || !(e->major > 0) || !(e->minor > 0) || !finite(*point)) return false;
    Vec2 local, on, snapped;
    ruler_frame_to_local(&local, &e->frame, point);
    const double t = ruler_ellipse_angle(e, &local);
    ruler_ellipse_point(&on, e, t);
    ruler_frame_from_local(&snapped, &e->frame, &on);
    if (!finite(snapped) || !std::isfinite(t)) return false;
    *point = snapped;
    // The brush engine walks arcs between angles kept in [0, 2 pi).
    *angle = t < 0 ? t + k_two_pi : t;
    return true;
}

void ruler_concentric_through(RulerRecord* r, const Vec2* point)
{
    RulerRecord copy = *r;
    const Vec2 local = ruler_to_local(&copy, point);
    Vec2 st;
    if (!ruler_local_to_grid(&copy, &local, &st)) return;
    const double d = std::hypot(st.x - 0.5, st.y - 0.5);
    const Vec2 square[4] = {{0.5 - d, 0.5 - d}, {0.5 + d, 0.5 - d}, {0.5 + d, 0.5 + d}, {0.5 - d, 0.5 + d}};
    Vec2 corners[4];
    for (i32 i = 0; i < 4; i++)
        if (!ruler_grid_to_local(r, &square[i], &corners[i])) return;
    for (i32 i = 0; i < 4; i++) copy.points[12 + i] = corners[i];
    ruler_guide_build(&copy);
    canvas_ruler_update(&copy);
    if (!copy.ellipse.valid) return;
    RulerEllipse* e = &r->ellipse;
    e->cx = copy.ellipse.cx, e->cy = copy.ellipse.cy;
    e->major = copy.ellipse.major, e->minor = copy.ellipse.minor;
    e->angle = copy.ellipse.angle;
    e->ax = copy.ellipse.ax, e->ay = copy.ellipse.ay;
}

void canvas_ruler_install()
{
    view_input_shell.ruler_ellipse = active_ellipse_snap;
    view_input_shell.ruler_line = active_straight_line;
    // The tool point follows the shown ruler unless Temporarily Ignore
    // Ruler is on: the brush circle then shows where the stroke will go.
    view_input_shell.ruler_snaps = [](Canvas* c) { return c && !ruler_ignore_flag; };
    stroke_shell.ruler_concentric = active_concentric_through;
}
