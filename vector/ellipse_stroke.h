// Ink pen strokes along an Ellipse or Concentric Ellipse canvas ruler. The
// brush engine has put every recorded sample on the ruler's ellipse and
// given it its ellipse angle (`param`, in [0, 2 pi)) and the signed angle
// its span turns through (`param_end`); these fits build the path from the
// ellipse itself instead of fitting the samples freely, so that it lies on
// the ellipse. Both paths are centred on the ellipse: their origin is its
// centre. Session thread.
#pragma once

#include "document/ruler_guide.h"
#include "document/vecmodel.h"
#include "foundation/list.h"
#include "raster/vec2.h"

struct Canvas;
struct FitSample;
struct StrokeFitter;

// The ellipse point at angle t, relative to the centre and turned by the
// ellipse's axis and its ruler's frame: R(ellipse angle + ruler angle) .
// (major cos t, minor sin t).
Vec2 ellipse_point_at(const RulerEllipse* ellipse, double t);
// Adds the offset to every sample's pos and span_end.
void stroke_samples_translate(ListHead* samples, const Vec2* offset);
// Splits s's span at p, the point at ellipse angle a within it: a new break
// sample there, after s, takes the rest of the span (its end, the angle left
// of it) and s's width and density; s's span now ends at p. Returns the new
// sample; err_abort when memory runs out.
FitSample* stroke_sample_insert_at_angle(ListHead* samples, FitSample* s, const Vec2* p, double a);
// Each sample's param wrapped into [0, 2 pi) and its param_end set to the
// signed turn to the next sample's angle (0 for the last): the recorder
// keeps only the angles the brush walked the ellipse through.
void stroke_samples_link_angles(ListHead* samples);
// Curve types 0 and 2: control points at the ellipse angles where the
// smooth curve through points of the ellipse keeps within 0.1 pixel of it,
// wherever the stroke passes them, and the rest fitted as usual. A path of
// curve type 0 (smooth_v2) with the template's closed flag, or none. The
// samples are relative to the template's origin; they are consumed. A fit
// that reaches the pass limit posts its notice over the canvas.
Path* ellipse_stroke_to_path(Canvas* canvas, StrokeFitter* fitter, const RulerEllipse* ellipse, ListHead* samples,
                             const PathHeader* header);
// A cubic Bezier path of arcs of at most 90 degrees per run of one turning
// direction, with the handles of the circular-arc approximation mapped
// onto the ellipse; or none without samples.
Path* ellipse_stroke_to_cubic_path(StrokeFitter* fitter, const RulerEllipse* ellipse, ListHead* samples,
                                   const PathHeader* header);
