// Maps between the unit square and a four-cornered shape. Opposite sides that
// are parallel give a bilinear map; sides that converge are read as the
// perspective image of a rectangle, so equal steps in the square become the
// foreshortened steps of a plane seen in perspective.
//
// Corners follow the square in row-major order: A (0,0), B (1,0), C (0,1),
// D (1,1); around the shape the order is A, B, D, C. s runs from side AC to
// side BD, t from side AB to side CD.
#pragma once

#include "raster/bilinear.h"
#include "raster/pline.h"

enum QuadMapKind : u8 {
    quadmap_degenerate = 0,    // all corners collinear
    quadmap_unusable = 1,      // not convex, or crossed
    quadmap_convex_pos = 2,    // convex, positive turns (clockwise on screen)
    quadmap_convex_neg = 3,
};

struct QuadMap {
    // 0: A->B and 1: C->D, seen from v1; 2: A->C and 3: B->D, seen from v2.
    PerspectiveLine lines[4];
    BilinearInverse inverse;
    Vec2 v1;   // where lines AB and CD meet
    Vec2 v2;   // where lines AC and BD meet
    u8 v1_found, v2_found;
    u8 kind;
    double strength;  // 0..1, written only by quadmap_build_strength
};

// The user data of quadmap_point_callback.
struct QuadMapPointContext {
    QuadMap map;
    Vec2 offset;
    Vec2 scale;
};

// Vanishing points, the four sides and the kind; leaves the bilinear inverse
// and the strength as they are.
void quadmap_build(QuadMap* map, const Vec2* a, const Vec2* b, const Vec2* c, const Vec2* d);
// quadmap_build with the perspective flattened by the strength (clamped to
// 0..1; 1 keeps it as built, below 1e-6 makes the map bilinear), then the
// bilinear inverse; the map quadmap_inverse needs.
void quadmap_build_strength(QuadMap* map, const Vec2* a, const Vec2* b, const Vec2* c, const Vec2* d,
                            double strength);
// The canvas point at square parameters st. False when a perspective
// correction had no real solution; that axis then uses the uncorrected
// parameter and the point is still written.
bool quadmap_eval(const QuadMap* map, const Vec2* st, Vec2* out);
// The square parameters of canvas point x. On failure (a degenerate or
// unusable shape, or a point the map does not reach) writes (0, 0) and
// returns false. out may be x.
bool quadmap_inverse(const QuadMap* map, const Vec2* x, Vec2* out);
// quadmap_inverse with the parameters written over the point.
bool quadmap_invert_in_place(const QuadMap* map, Vec2* point);
// Whether x lies on the same side of the horizon (the line through the
// vanishing points) as the shape; true when there is no horizon, false when
// the shape itself touches or straddles it.
bool quadmap_in_front(const QuadMap* map, const Vec2* x);
// A point mapping for the rasteriser's mapped ellipse: the unit-circle point
// becomes point·scale + offset in the square, then its canvas point. The
// tangent is not used; context is a QuadMapPointContext.
void quadmap_point_callback(Vec2* point, const Vec2* tangent, void* context);
