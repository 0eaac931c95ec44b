// Pressure curves, the mapping of pen samples into the engine, the start gate
// of direction-following brushes and the brush cursor's pressure size.
#pragma once

#include "brush/stroke.h"

struct ToolRecord;

// Positions beyond this many pixels from the origin are clamped: far outside
// any canvas, and far enough inside 2^24 for the dab bound arithmetic.
#define STROKE_COORD_LIMIT 4194304.0

// Whether pressure may change the brush size at all (the view's brush cursor
// reads it with the tool's own switch); 1 from the start.
extern u8 brush_pressure_size_switch;

// Exponent of a sensitivity setting 0 .. 200 (larger settings count as 200):
// 0 gives 3, 100 gives 1, 200 gives 0.01.
double pressure_exponent(u32 sensitivity);
// Not on: 1. Sensitivity s below 1: p^k. Otherwise min(s p, 1).
double pressure_curve(bool on, double s, double k, double pressure);

// A pen sample made safe to use: false when its position is not a finite
// number (the sample is dropped); otherwise the position is clamped to
// STROKE_COORD_LIMIT, the pressure to 0 .. 1 (NaN reads as 0), the altitude
// to 0 .. pi/2 (not finite: upright), the azimuth wrapped into -pi .. pi and
// any other non-finite value read as 0.
bool pen_sample_clean(PenSample* out, const PenSample* in);

// The stroke sample of a pen sample through the three pressure curves; false
// (out untouched) when the sample is dropped.
bool stroke_sample_map(const BrushStroke* stroke, const PenSample* sample, StrokeSample* out);
// For copies with the start gate: true when the step hook is to run for this
// item (ring[0] already holds its mapped sample).
bool stroke_gate(BrushStroke* stroke, StrokeCopy* copy, const StrokeInputItem* item);
// One dab at the end of a stroke whose gate never opened, with the curves at
// the highest pressure of the press.
void stroke_single_dab(BrushStroke* stroke, StrokeCopy* copy);
// The size the brush cursor shows for a pen sample: x unless the tool is a
// brush with pressure-to-size and the sample comes from a tablet.
double tool_pressure_size(const ToolRecord* tool, double x, const PenSample* sample);
// 0 below the stroke's threshold T (and when T >= 1), else (x - T) / (1 - T).
double threshold_ramp(const BrushStroke* stroke, double x);
// Mode 1: the angle; mode 2: the fixed angle; else the copy's own rotation.
double copy_angle_source(const BrushStroke* stroke, const StrokeCopy* copy, int mode, double angle, double fixed);
