/*
 * Derives the constants for inverting a bilinear patch from its four corners, collecting them in a
 * local that is written out once at the end.
 */
#include "raster/bilinear.h"

#include "raster/line.h"

#include <cmath>

namespace {

constexpr double linear_k = 1e-7;

} // namespace

void bilinear_inverse_init(BilinearInverse* bi, const Vec2* a, const Vec2* b, const Vec2* c, const Vec2* d)
{
    BilinearInverse r;
    r.a = {a->x - b->x - c->x + d->x, a->y - b->y - c->y + d->y};
    r.b1 = {b->x - a->x, b->y - a->y};
    r.b2 = {c->x - a->x, c->y - a->y};
    r.origin = *a;
    double k = vec2_cross(r.b1, r.a);
    // Leaving the reciprocal at 0 here avoids dividing by a vanishing k.
    if (fabs(k) < linear_k) r.k = r.k4 = r.inv_2k = 0.0;
    else r.k = k, r.k4 = 4.0 * k, r.inv_2k = 1.0 / (2.0 * k);
    r.cross_b1_b2 = vec2_cross(r.b1, r.b2);
    *bi = r;
}
