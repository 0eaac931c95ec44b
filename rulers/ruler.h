// Ruler frames and the fitted ellipse of the ellipse rulers.
#pragma once

#include "raster/vec2.h"

#include <cmath>

// A local frame on the canvas: origin and the cosine and sine of its angle.
struct RulerFrame {
    double ox, oy, cos, sin;
};

// The ellipse of an Ellipse or Concentric Ellipse ruler, in its frame's
// local coordinates.
struct RulerEllipse {
    RulerFrame frame;
    double cx, cy;     // centre
    double ax, ay;     // cos and sin of the ellipse angle
    double ruler_angle;
    double major, minor;
    double angle;
    u8 valid;
};

// Canvas point of a local point: (ox + x cos - y sin, oy + x sin + y cos).
inline Vec2* ruler_frame_from_local(Vec2* out, const RulerFrame* f, const Vec2* p)
{
    const double x = p->x, y = p->y;
    *out = {f->ox + x * f->cos - y * f->sin, f->oy + x * f->sin + y * f->cos};
    return out;
}

// Local point of the ellipse at parameter t: centre + the axis rotation of
// (major cos t, minor sin t).
inline Vec2* ruler_ellipse_point(Vec2* out, const RulerEllipse* e, double t)
{
    const double u = e->major * cos(t), v = e->minor * sin(t);
    *out = {e->cx + e->ax * u - e->ay * v, e->cy + e->ay * u + e->ax * v};
    return out;
}
