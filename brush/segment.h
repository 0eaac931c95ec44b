// Segments between mapped samples and the walk that places dabs along them
// at the dab spacing.
#pragma once

#include "brush/stroke.h"
#include "document/ruler_guide.h"
#include "raster/bezier.h"

// to - from, the angles as shortest signed turns; the spare value 0.
void segment_delta(const StrokeSample* from, const StrokeSample* to, StrokeSample* out);
// from + t delta (position, the three factors and the two angles); the spare
// value is from's.
void sample_lerp(const StrokeSample* from, const StrokeSample* delta, double t, StrokeSample* out);
// The same between two samples, the angles along their shortest turn.
void sample_lerp_angles(const StrokeSample* from, const StrokeSample* to, double t, StrokeSample* out);

// The spacing walk: emits a dab wherever the copy's spacing remainder falls
// on the segment, then carries what is left of the spacing into the next
// segment. False when nothing was walked (a direction-following brush on a
// segment without length).
bool walk_spacing(BrushStroke* stroke, StrokeCopy* copy, const StrokeSample* from, const StrokeSample* to,
                  const StrokeSample* delta, double length, double extra);

// The stroke's snapshot of the canvas ruler it follows (null: none): the
// ellipse and the snap flag of an Ellipse or Concentric Ellipse ruler with a
// fitted ellipse. Any other ruler leaves the stroke without one, so that
// step_canvas_ruler walks straight segments. Taken once, at creation: the
// ruler may change while the stroke runs.
void stroke_canvas_ruler_take(BrushStroke* stroke, const RulerRecord* ruler);

// Step hooks: turn ring[1] -> ring[0] into dabs.
void step_straight(BrushStroke* stroke, StrokeCopy* copy);
// Along the ellipse of the canvas ruler; the samples' spare value holds the
// ellipse parameter.
void step_canvas_ruler(BrushStroke* stroke, StrokeCopy* copy);
// Walks the ellipse from p (parameter a0) to q (a1) in chords of at most two
// pixels, subdividing at most depth levels; t0 .. t1 is the share of the
// step's segment the arc covers.
void ellipse_arc_walk(BrushStroke* stroke, StrokeCopy* copy, const Vec2* p, const Vec2* q, double a0, double a1,
                      int depth, double t0, double t1);

// Curve fit: the segment drawn lags one sample behind the pen and runs from
// ring[2] to ring[1] along a cubic through the recent samples.
void step_curve_fit(BrushStroke* stroke, StrokeCopy* copy);
// A = A-out = ring[1], D-in = D = D-out = ring[0]; the next segment is the first.
void curve_state_reset(StrokeCopy* copy);
void curve_walker_init(CurveWalker* walker, double total, const StrokeSample* start, const StrokeSample* end);
// Moves m along the curve; out gets the channel values there.
void curve_walker_advance(CurveWalker* walker, double m, StrokeSample* out);
// Walks a cubic in chords, halving it while its control points spread over
// more than a pixel (at most depth times).
void bezier_walk(BrushStroke* stroke, StrokeCopy* copy, const CubicBezier* segment, int depth);
