// One side of a quadrilateral read as the perspective image of a straight
// edge seen from its vanishing point: equal steps along the edge become the
// foreshortened steps along the side.
#pragma once

#include "raster/vec2.h"

struct PerspectiveLine {
    Vec2 p, q;         // start and end
    Vec2 d;            // q - p
    double e, f;       // depth (distance from the eye) at the start and at the end
    double f_minus_e;
    double ratio;      // min(e, f) / max(e, f)
    u8 perspective;    // 0: affine, e = f = 1
};

// With perspective set, depths are the distances of p and q from the eye,
// at least 1e-6; otherwise e = f = 1.
void pline_init(PerspectiveLine* line, int perspective, const Vec2* eye, const Vec2* p, const Vec2* q);
// p + d·u' with u' = u·e / (f - u·(f - e)).
Vec2* pline_point(Vec2* out, const PerspectiveLine* line, double u);
// The inverse of pline_point for a point on (or projected onto) the line:
// with v the foot's parameter along p->q, v·f / (v·(f - e) + e).
double pline_param(const PerspectiveLine* line, const Vec2* x);
