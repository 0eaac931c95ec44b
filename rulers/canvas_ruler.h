// The canvas ruler's ellipse: fitted to the ellipse inscribed in the
// quadrilateral of the Ellipse and Concentric Ellipse kinds, and what the
// views snap pointer points to.
#pragma once

#include "foundation/base.h"
#include "raster/vec2.h"

struct Canvas;
struct RulerRecord;

// Recomputes the record's ellipse from its quadrilateral (after
// ruler_guide_build). Without a valid quadrilateral, or when no ellipse can
// be fitted, or when the ruler's position or turn is not finite, the
// ellipse is marked not valid with radii 10.
void canvas_ruler_update(RulerRecord* r);
// The quadrilateral kinds' geometry after their corners, position or lock
// changed: centre, guides and ellipse.
void canvas_ruler_quad_rebuild(RulerRecord* r);
// The point of the record's valid ellipse nearest to a canvas point in the
// ellipse's own parameter, with that parameter; false (nothing changed)
// without an ellipse or for a point that is not finite.
bool canvas_ruler_ellipse_snap(const RulerRecord* r, Vec2* point, double* angle);
// The record's ellipse becomes the concentric one through a canvas point:
// the ellipse inscribed in the quadrilateral whose unit square is the
// square around the middle of the ruler's that reaches the point. The
// quadrilateral stays; nothing changes when the point has no unit-square
// place or the ellipse cannot be fitted.
void ruler_concentric_through(RulerRecord* r, const Vec2* point);
// Gives the views the active canvas ruler's ellipse to snap to.
void canvas_ruler_install();
