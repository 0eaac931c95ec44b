/*
 * Turns raw pen samples into what the brush engine paints with: a bounded position plus size,
 * density and blend factors read from the pressure. Samples pass pen_sample_clean before curves_at
 * runs the stroke's three curves on their pressure. stroke_gate holds a stroke back until the pen
 * has travelled far enough, keeping its progress in the copy's gate memory; if the gate never
 * opens, stroke_single_dab paints with the highest pressure stored there. The functions after it
 * keep no state.
 */
#include "brush/pressure.h"

#include "brush/copy.h"
#include "brush/segment.h"
#include "brush/toolrec.h"

#include <algorithm>
#include <cmath>
#include <numbers>

u8 brush_pressure_size_switch = 1;

// Two straight lines meet at 100: a setting of 50 gives 1 + 50 x 0.02 = 2, and 150 gives 1 - 50 x
// 0.0099 = 0.505. The cap at 200 keeps the exponent above zero.
double pressure_exponent(u32 a)
{
    if (a > 200) a = 200;
    if (a < 100) return 1.0 + (100 - a) * 0.02;
    if (a == 100) return 1.0;
    return 1.0 - (a - 100) * 0.0099;
}

// k counts only while s is below 1. With s = 0.5 and k = 2 a pressure of 0.5 gives 0.25; with s =
// 1.5 it gives 0.75, and the result stays at 1 from a pressure of 2/3 on.
double pressure_curve(bool on, double s, double k, double p)
{
    if (!on) return 1.0;
    if (!(p > 0.0)) p = 0.0; // NaN too
    if (p > 1.0) p = 1.0;
    if (s < 1.0) return pow(p, k);
    return fmin(s * p, 1.0);
}

namespace {

double clamp_coord(double v)
{
    return fmax(-STROKE_COORD_LIMIT, fmin(v, STROKE_COORD_LIMIT));
}

double finite_or(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

void curves_at(const BrushStroke* stroke, double p, StrokeSample* s)
{
    const PressureCurves* c = &stroke->curves;
    s->size = pressure_curve(c->size_on, c->size_s, c->size_k, p);
    s->density = pressure_curve(c->density_on, c->density_s, c->density_k, p);
    s->blend = pressure_curve(true, c->blend_s, c->blend_k, p);
}

// Leaves x, y and spare alone, so ring points keep their places when their pressure values are
// rewritten.
void copy_channels(StrokeSample* to, const StrokeSample* from)
{
    to->size = from->size;
    to->density = from->density;
    to->blend = from->blend;
    to->azimuth = from->azimuth;
    to->altitude = from->altitude;
}

} // namespace

bool pen_sample_clean(PenSample* out, const PenSample* in)
{
    if (!std::isfinite(in->x) || !std::isfinite(in->y)) return false;
    *out = *in;
    out->x = clamp_coord(in->x);
    out->y = clamp_coord(in->y);
    double p = in->pressure;
    out->pressure = p > 0.0 ? fmin(p, 1.0) : 0.0;
    double alt = finite_or(in->altitude, std::numbers::pi / 2);
    out->altitude = fmax(0.0, fmin(alt, std::numbers::pi / 2));
    // remainder takes off the nearest whole number of turns, so 3 pi / 2 becomes -pi / 2.
    out->azimuth = remainder(finite_or(in->azimuth, 0.0), 2 * std::numbers::pi);
    out->spare = finite_or(in->spare, 0.0);
    return true;
}

bool stroke_sample_map(const BrushStroke* stroke, const PenSample* sample, StrokeSample* out)
{
    PenSample s;
    if (!pen_sample_clean(&s, sample)) return false;
    out->x = s.x;
    out->y = s.y;
    curves_at(stroke, s.pressure, out);
    out->azimuth = s.azimuth;
    out->altitude = s.altitude;
    out->spare = s.spare;
    return true;
}

bool stroke_gate(BrushStroke* stroke, StrokeCopy* copy, const StrokeInputItem* item)
{
    PenSample s;
    if (!pen_sample_clean(&s, &item->sample)) return false;
    Vec2 p = {s.x, s.y};
    if (copy->sample_hook) copy_map_point(stroke, &copy->shape.xform, &p);
    const double eps = 1.0 / 8388608.0; // 2^-23
    // A sample that has not moved from the previous point in either axis is dropped, even once the
    // gate is open.
    if (fabs(p.x - copy->ring[1].x) <= eps && fabs(p.y - copy->ring[1].y) <= eps) return false;
    if (copy->gate_passed) return true;

    GateMemory* g = &copy->gate;
    const double d = hypot(p.x - g->last_x, p.y - g->last_y);
    g->length += d;
    bool result = false;
    const double pressure = s.pressure;
    // The length is scaled by the view zoom first: at zoom 2 a gate distance of 6 is reached after
    // 3 units of travel.
    if (g->length * stroke->view_zoom >= stroke->gate_distance) {
        copy->gate_passed = 1;
        // Extrapolate the pressure back to where the pen started moving.
        double start = pressure;
        // If the pressure rose from 0.4 to 0.5 over the last 2 of 6 units, the start is 0.5 - 0.1
        // x 3 = 0.2. The clamp below keeps a falling pressure from giving a start above the
        // current one.
        if (d > 0.0) start = pressure - (pressure - g->last_pressure) * (g->length / d);
        start = fmax(0.0, fmin(start, pressure));
        curves_at(stroke, start, &copy->ring[0]);
        copy_channels(&copy->ring[1], &copy->ring[0]);
        copy_channels(&copy->last_emitted, &copy->ring[0]);
        result = true;
    }
    g->last_x = p.x;
    g->last_y = p.y;
    g->last_pressure = pressure;
    g->max_pressure = fmax(g->max_pressure, pressure);
    return result;
}

void stroke_single_dab(BrushStroke* stroke, StrokeCopy* copy)
{
    curves_at(stroke, copy->gate.max_pressure, &copy->ring[0]);
    copy_channels(&copy->ring[1], &copy->ring[0]);
    copy_channels(&copy->ring[2], &copy->ring[0]);
    copy_channels(&copy->last_emitted, &copy->ring[0]);
    const StrokeSample* from = &copy->ring[1];
    const StrokeSample* to = &copy->ring[0];
    const double t = hypot(to->x - from->x, to->y - from->y);
    copy->shape.end_dab = 1;
    // Any stretch left between the last two points is walked before the final dab, and a walk that
    // returns false ends the call without that dab. A shorter stretch counts as a single point.
    if (t > 1.0 / 1048576.0 && copy->walk_hook) {
        StrokeSample delta;
        segment_delta(from, to, &delta);
        if (!copy->walk_hook(stroke, copy, from, to, &delta, t, 0.0)) return;
        copy->last_emitted = *to;
    }
    if (stroke->dab_emit) stroke->dab_emit(stroke, copy, &copy->shape, &copy->pending, &copy->last_emitted);
}

double tool_pressure_size(const ToolRecord* tool, double x, const PenSample* sample)
{
    if (tool->tool_class != TOOL_CLASS_BRUSH || !tool->brush.szprsf || sample->source != PEN_SOURCE_TABLET)
        return x;
    // Both settings read as signed here: a stored -1 means none, not the maximum.
    const i32 a = std::clamp((i32)tool->brush.szsens, 0, 200);
    const i32 m = std::clamp((i32)tool->brush.minsize, 0, 100);
    double p = sample->pressure > 0.0 ? fmin(sample->pressure, 1.0) : 0.0;
    const double f = pressure_curve(true, a * 0.01, pressure_exponent((u32)a), p);
    // The minimum size is a floor that the curve rises from: f = 0.25 with a minimum of 20 gives
    // 0.25 x 0.8 + 0.2 = 0.4 of x, and zero pressure still gives 0.2.
    return (f * (1.0 - m * 0.01) + m * 0.01) * x;
}

double threshold_ramp(const BrushStroke* stroke, double x)
{
    const double t = stroke->threshold;
    // Testing for T >= 1 also keeps the division below from dividing by zero. T = 0.2 and x = 0.6
    // give 0.5.
    if (t >= 1.0 || x < t) return 0.0;
    return (x - t) / (1.0 - t);
}

double copy_angle_source(const BrushStroke* stroke, const StrokeCopy* copy, int mode, double angle, double fixed)
{
    if (mode == 1) return angle;
    if (mode == 2) return fixed;
    if (!copy->sample_hook) return 0.0;
    // An angle of 0 sent through the copy's mapping comes back as the copy's rotation.
    double a = 0.0;
    copy_map_angle(stroke, &copy->shape.xform, &a);
    return a;
}
