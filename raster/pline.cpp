/*
 * Converts between even steps along a receding edge and positions along its drawn side. pline_init
 * must fill the line first; the other two functions then only read it.
 */
#include "raster/pline.h"

#include "raster/line.h"

#include <cmath>

namespace {

// Depths never fall below this, so the parameter formulas never divide by
// zero for parameters in 0..1.
constexpr double min_depth = 1e-6;

} // namespace

void pline_init(PerspectiveLine* line, int perspective, const Vec2* eye, const Vec2* p, const Vec2* q)
{
    Vec2 pp = *p, qq = *q;
    line->p = pp;
    line->q = qq;
    line->d = {qq.x - pp.x, qq.y - pp.y};
    line->perspective = perspective ? 1 : 0;
    if (!perspective) {
        line->e = line->f = 1.0;
        line->f_minus_e = 0.0;
        line->ratio = 1.0;
        return;
    }
    // eye is read only from here on, so an affine line may pass null.
    line->e = fmax(min_depth, vec2_distance(&pp, eye));
    line->f = fmax(min_depth, vec2_distance(&qq, eye));
    line->f_minus_e = line->f - line->e;
    line->ratio = fmin(line->e, line->f) / fmax(line->e, line->f);
}

Vec2* pline_point(Vec2* out, const PerspectiveLine* line, double u)
{
    // With e = 1 and f = 3, u = 0.5 moves 0.5 / 2 = 0.25 along the side.
    double w = line->e == line->f ? u : u * line->e / (line->f - u * line->f_minus_e);
    *out = {line->p.x + line->d.x * w, line->p.y + line->d.y * w};
    return out;
}

double pline_param(const PerspectiveLine* line, const Vec2* x)
{
    double v = line_foot_param(&line->p, &line->q, x);
    // With the same depths, v = 0.25 gives 0.75 / 1.5 = 0.5 again.
    return v * line->f / (v * line->f_minus_e + line->e);
}
