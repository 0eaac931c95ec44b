// The coefficients that invert a bilinear patch
//   X(s, t) = origin + s·b1 + t·b2 + s·t·a
// over the unit square with corners A (0,0), B (1,0), C (0,1), D (1,1).
#pragma once

#include "raster/vec2.h"

struct BilinearInverse {
    Vec2 a;        // A - B - C + D
    Vec2 b1;       // B - A
    Vec2 b2;       // C - A
    Vec2 origin;   // A
    // k = cross(b1, a), the s² coefficient of the inverse's quadratic; 4k and
    // 1/(2k) beside it. All three are 0 when |k| < 1e-7 (the patch is a
    // parallelogram along b1 and the equation is linear).
    double k, k4, inv_2k;
    double cross_b1_b2;
};

void bilinear_inverse_init(BilinearInverse* bi, const Vec2* a, const Vec2* b, const Vec2* c, const Vec2* d);
