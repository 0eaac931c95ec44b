/*
 * Turns pairs of neighbouring samples into dabs at the brush's spacing. A step function takes a
 * straight line, an ellipse arc or a fitted cubic, cuts curves into short chords, and gives each
 * chord to the copy's walk hook; walk_spacing then calls the dab hook at the right distances. Two
 * values link one chord to the next: the spacing remainder, which is the distance still to go
 * before the next dab, and last_emitted, the sample where the last walked chord ended. Chords
 * therefore have to be walked in path order.
 */
#include "brush/segment.h"

#include "brush/bristlepath.h"
#include "raster/angle.h"

#include <cmath>
#include <numbers>

void segment_delta(const StrokeSample* from, const StrokeSample* to, StrokeSample* out)
{
    out->x = to->x - from->x;
    out->y = to->y - from->y;
    out->size = to->size - from->size;
    out->density = to->density - from->density;
    out->blend = to->blend - from->blend;
    // Plain subtraction would turn the long way round: from 350 to 10 degrees the difference has
    // to be +20, not -340.
    out->azimuth = angle_diff(from->azimuth, to->azimuth);
    out->altitude = angle_diff(from->altitude, to->altitude);
    out->spare = 0.0;
}

void sample_lerp(const StrokeSample* from, const StrokeSample* delta, double t, StrokeSample* out)
{
    out->x = from->x + delta->x * t;
    out->y = from->y + delta->y * t;
    out->size = from->size + delta->size * t;
    out->density = from->density + delta->density * t;
    out->blend = from->blend + delta->blend * t;
    // The angle is not wrapped afterwards, so it can pass a full turn: 350 degrees plus a delta of
    // 20 ends at 370.
    out->azimuth = from->azimuth + delta->azimuth * t;
    out->altitude = from->altitude + delta->altitude * t;
    out->spare = from->spare;
}

void sample_lerp_angles(const StrokeSample* from, const StrokeSample* to, double t, StrokeSample* out)
{
    StrokeSample delta;
    segment_delta(from, to, &delta);
    sample_lerp(from, &delta, t, out);
}

bool walk_spacing(BrushStroke* stroke, StrokeCopy* copy, const StrokeSample* from, const StrokeSample* to,
                  const StrokeSample* delta, double length, double extra)
{
    // Lengths up to 2^-20 count as zero. A direction-following brush then gives up with its
    // remainder unchanged, while other brushes can still place a dab at the start point, so a tap
    // without movement leaves a mark.
    const double inv = length <= 1.0 / 1048576.0 ? 0.0 : 1.0 / length;
    double direction = 0.0;
    if (stroke->gate_enabled) {
        if (inv == 0.0) return false;
        direction = atan2(delta->y, delta->x);
    }
    DabShapeState* state = &copy->shape;
    // The position t is the distance from the segment's start to the next dab. With length 10,
    // remainder 3 and step 4, dabs fall at 3 and 7, t stops at 11, and 1 is carried over. With a
    // remainder of 12 no dab falls here and 2 is carried.
    double t = state->spacing_remainder;
    while (t <= length) {
        StrokeSample s;
        sample_lerp(from, delta, t * inv, &s);
        if (stroke->gate_enabled) s.spare = direction;
        if (stroke->dab_emit) stroke->dab_emit(stroke, copy, state, &copy->pending, &s);
        // Read after the dab hook, which sets the step for the dab just made. The lower limit
        // keeps t growing, so the loop ends even if the step is 0.
        double step = fmax(state->spacing_step, 0.0625);
        if (copy->first_segment) {
            // The second dab of a pen stroke follows closely, so the stroke's
            // start takes the pen's first pressure change.
            copy->first_segment = 0;
            if (stroke->pen_source) step *= 0.1;
        }
        t += step;
    }
    state->spacing_remainder = t - length;
    return true;
}

void step_straight(BrushStroke* stroke, StrokeCopy* copy)
{
    StrokeSample delta;
    segment_delta(&copy->ring[1], &copy->ring[0], &delta);
    const double length = hypot(delta.x, delta.y);
    copy->shape.segment_length = length;
    // If the walk is refused, last_emitted stays at the earlier sample.
    if (copy->walk_hook(stroke, copy, &copy->ring[1], &copy->ring[0], &delta, length, 0.0))
        copy->last_emitted = copy->ring[0];
}

namespace {

// Canvas point of the ruler ellipse at parameter t.
Vec2 ellipse_canvas_point(const BrushStroke* stroke, double t)
{
    Vec2 local, out;
    // The ellipse is evaluated in its own frame first, then moved to the canvas.
    ruler_ellipse_point(&local, &stroke->ruler_ellipse, t);
    ruler_frame_from_local(&out, &stroke->ruler_ellipse.frame, &local);
    return out;
}

bool bristle_turns(const BrushStroke* stroke)
{
    return stroke->form_category == FORM_BRISTLE && stroke->bristle_dir == 1 && stroke->bristle_turn;
}

// A bristle brush that reverses starts its next dab at the new segment's start.
void restart_spacing(StrokeCopy* copy)
{
    copy->shape.spacing_remainder = 0.0;
    copy->shape.turn = 1;
}

} // namespace

void stroke_canvas_ruler_take(BrushStroke* stroke, const RulerRecord* ruler)
{
    // Cleared before the checks, so an early return leaves the stroke without a ruler.
    stroke->ruler_present = 0;
    stroke->ruler_snap = 0;
    stroke->ruler_ellipse = {};
    if (!ruler || (ruler->kind != CANVAS_RULER_ELLIPSE && ruler->kind != CANVAS_RULER_CONCENTRIC)) return;
    // An ellipse that could not be fitted has no axes: every point of it is
    // its centre, and a stroke along it would pile up there.
    const RulerEllipse& e = ruler->ellipse;
    // The negated comparisons also refuse axes that are not numbers.
    if (!e.valid || !(e.major > 0.0) || !(e.minor > 0.0)) return;
    stroke->ruler_present = 1;
    stroke->ruler_snap = ruler->snap;
    stroke->ruler_ellipse = e;
}

void step_canvas_ruler(BrushStroke* stroke, StrokeCopy* copy)
{
    const StrokeSample* r = copy->ring;
    if (!stroke->ruler_present) {
        if (bristle_turns(stroke)) {
            const double eps = 1.0 / 8388608.0; // 2^-23
            const double ax = r[1].x - r[2].x, ay = r[1].y - r[2].y;
            const double bx = r[0].x - r[1].x, by = r[0].y - r[1].y;
            const bool moved_a = fabs(ax) > eps || fabs(ay) > eps;
            const bool moved_b = fabs(bx) > eps || fabs(by) > eps;
            // Both moves need a measurable length, as a resting pen has no direction to compare. A
            // turn of 90 degrees or more counts as a reversal.
            if (moved_a && moved_b && fabs(angle_diff(atan2(ay, ax), atan2(by, bx))) >= std::numbers::pi / 2)
                restart_spacing(copy);
        }
        step_straight(stroke, copy);
        return;
    }
    const double a = angle_diff(r[2].spare, r[1].spare);
    const double b = angle_diff(r[1].spare, r[0].spare);
    // On the ellipse a reversal shows as a change of sign between the last two parameter steps,
    // with zero counted as positive. The restart comes before the walk because the segment walked
    // next is already the new run.
    if (bristle_turns(stroke) && ((a < 0) != (b < 0))) restart_spacing(copy);
    // Along a ruler the segment length is the turn in degrees, not a distance in pixels.
    copy->shape.segment_length = fabs(b) * 180.0 / std::numbers::pi;
    const Vec2 p = ellipse_canvas_point(stroke, r[1].spare);
    const Vec2 q = ellipse_canvas_point(stroke, r[0].spare);
    ellipse_arc_walk(stroke, copy, &p, &q, r[1].spare, r[0].spare, 16, 0.0, 1.0);
}

void ellipse_arc_walk(BrushStroke* stroke, StrokeCopy* copy, const Vec2* p, const Vec2* q, double a0, double a1,
                      int depth, double t0, double t1)
{
    const double chord = fmax(fabs(q->x - p->x), fabs(q->y - p->y));
    // The first call, at depth 16, always splits, since the ends of an arc can lie close together
    // while its middle is far away, as across a thin ellipse. Below that, splitting goes on only
    // while the chord exceeds 2 pixels in x or y.
    if (depth > 0 && (chord > 2.0 || depth > 15)) {
        const double am = a0 + angle_diff(a0, a1) / 2;
        const Vec2 m = ellipse_canvas_point(stroke, am);
        const double tm = (t0 + t1) / 2;
        ellipse_arc_walk(stroke, copy, p, &m, a0, am, depth - 1, t0, tm);
        ellipse_arc_walk(stroke, copy, &m, q, am, a1, depth - 1, tm, t1);
        return;
    }
    StrokeSample end = {};
    const Vec2 e = ellipse_canvas_point(stroke, a1);
    end.x = e.x;
    end.y = e.y;
    if (copy->sample_hook) copy->sample_hook(stroke, copy, &end);
    // The hook may move the point into the copy's own sector. The interpolation below overwrites
    // the whole sample, so the position is saved here and put back after it.
    const double x = end.x, y = end.y;
    sample_lerp_angles(&copy->ring[1], &copy->ring[0], t1, &end);
    end.x = x;
    end.y = y;
    end.spare = a1;
    StrokeSample delta;
    segment_delta(&copy->last_emitted, &end, &delta);
    const double length = hypot(delta.x, delta.y);
    // The chord starts at last_emitted, not at p. If a chord is refused, last_emitted stays and
    // the next chord covers that stretch too.
    if (copy->walk_hook(stroke, copy, &copy->last_emitted, &end, &delta, length, a1)) copy->last_emitted = end;
}

void curve_state_reset(StrokeCopy* copy)
{
    CurveState* c = &copy->curve;
    // Needs ring[0] and ring[1] filled. The handles start on their end points, without any bend,
    // until step_curve_fit sets them.
    c->a = c->a_out = {copy->ring[1].x, copy->ring[1].y};
    c->d_in = c->d = c->d_out = {copy->ring[0].x, copy->ring[0].y};
    copy->first_segment = 1;
}

void curve_walker_init(CurveWalker* w, double total, const StrokeSample* start, const StrokeSample* end)
{
    w->start = *start;
    w->end = *end;
    w->total = total;
    w->travelled = 0.0;
    // A curve without length gets a factor of 0, so the walker stays at the start values instead
    // of dividing by zero.
    w->inverse = total == 0.0 ? 0.0 : 1.0 / total;
}

void curve_walker_advance(CurveWalker* w, double m, StrokeSample* out)
{
    w->travelled += m;
    // Progress is the distance so far over the total: moves of 5 and 5 on a length of 20 give 0.25
    // and then 0.5. The limits hold the values at the end sample if the chords add up to more than
    // the given total.
    const double t = fmax(0.0, fmin(w->travelled * w->inverse, 1.0));
    sample_lerp_angles(&w->start, &w->end, t, out);
}

void bezier_walk(BrushStroke* stroke, StrokeCopy* copy, const CubicBezier* seg, int depth)
{
    RectD hull;
    if (depth >= 1 && bezier_hull_bounds(seg, &hull) > 1.0) {
        CubicBezier first, second;
        bezier_split(seg, 0.5, &first, &second);
        // The first half has to be walked before the second, because the walker adds up distances
        // in path order.
        bezier_walk(stroke, copy, &first, depth - 1);
        bezier_walk(stroke, copy, &second, depth - 1);
        return;
    }
    const Vec2 start = seg->p[0], p = seg->p[3];
    const double m = hypot(p.x - start.x, p.y - start.y);
    StrokeSample end;
    curve_walker_advance(&copy->walker, m, &end);
    end.x = p.x;
    end.y = p.y;
    StrokeSample delta;
    segment_delta(&copy->last_emitted, &end, &delta);
    // The walk divides by this chord's length m, so the x and y steps have to come from the same
    // chord. The other channels still run from last_emitted.
    delta.x = p.x - start.x;
    delta.y = p.y - start.y;
    if (copy->walk_hook(stroke, copy, &copy->last_emitted, &end, &delta, m, 0.0)) copy->last_emitted = end;
}

void step_curve_fit(BrushStroke* stroke, StrokeCopy* copy)
{
    CurveState* c = &copy->curve;
    c->newest = {copy->ring[0].x, copy->ring[0].y};
    // The newest sample only shapes the handles at d; the piece drawn in this step ends at d.
    curve_smooth_handles(&c->a, &c->d, &c->newest, &c->d_in, &c->d_out);
    // Direction-following bristles turn sharp corners instead of rounding
    // them: the corner's handles collapse, and the next dab starts the new
    // run at the corner.
    bool turn = false;
    if (stroke->form_category == FORM_BRISTLE && stroke->bristle_dir == 1) {
        double spacing;
        turn = bristle_turn_step(stroke, copy, &c->d, &c->a, &c->newest, &spacing);
        if (turn) c->d_in = c->d_out = c->d;
    }
    const CubicBezier seg = {{c->a, c->a_out, c->d_in, c->d}};
    curve_walker_init(&copy->walker, bezier_length(&seg), &copy->ring[2], &copy->ring[1]);
    bezier_walk(stroke, copy, &seg, 16);
    // Done after the walk, which would otherwise start this segment at remainder 0 and then
    // overwrite the restart meant for the next one.
    if (turn) restart_spacing(copy);
    // The end point and its outgoing handle become the next segment's start. The point a has to
    // take d before d takes the newest sample.
    c->a = c->d;
    c->a_out = c->d_out;
    c->d = c->newest;
}
