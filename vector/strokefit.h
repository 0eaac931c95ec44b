// Stroke to path: the samples an ink pen recorded (or that a path was
// turned back into) fitted by a path of few control points. The fit starts
// with points at the stroke's ends and its break samples, builds the smooth
// path through them, measures how far each sample lies from its segment and
// puts a point at the worst sample until every sample is within the
// tolerance; widths and densities the control points miss by more than a
// limit become pressure points. Session thread.
#pragma once

#include "document/vecmodel.h"
#include "foundation/base.h"
#include "foundation/list_links.h"
#include "raster/bezier.h"

struct Canvas;
struct FitSample;

// The last Bezier fitted for a run of samples, the largest sample error
// found on it and where: the Bezier is the key of the cached error. Shared,
// counted, by the samples of the run that made it.
struct SpanRecord {
    CubicBezier bezier;
    double max_error;
    FitSample* worst_sample;
    u32 refs;
};

// A sample of a stroke or of a sampled path, in the coordinates of the path
// being built. A run is the samples from one break (or end) sample up to,
// not including, the next.
struct FitSample {
    FitSample* next;
    FitSample* prev;
    Vec2 pos;
    Vec2 span_end; // the next sample's position
    double dist;   // length of the span to the next sample
    float width, density; // factors, as in ControlPointBody
    // Curve parameter here and at the span's end; along an ellipse ruler the
    // ellipse angle here and the signed angle the span turns through.
    double param, param_end;
    SpanRecord* span;
    u8 is_end;   // first or last sample
    u8 is_break; // a control point is placed here
    u8 is_prspt; // a pressure point is placed here
    u8 end_mark, corner, selected, curve_selected; // into the control point made here
    u8 prspt_selected;
    u8 erase_mark; // to be cut away
};
using FitSampleOps = ListOps<offsetof(FitSample, next)>;

// Working state of one fitting; zero it before use.
struct StrokeFitter {
    Path* path; // the path being built; freed with the fitter unless handed out
    ListHead samples; // the fitter's own samples (an ellipse's corners); freed with it
    FitSample* worst_sample;
    double max_error;
    u8 fit_all_pressure; // pressure points on every segment, in three passes
};

// How many fitting passes may each add a control point.
#define STROKE_FIT_PASS_LIMIT 1000
// How far a control point's width or density may miss a sample before a
// pressure point is made there.
#define STROKE_FIT_PRESSURE_LIMIT 0.05

// A zeroed sample appended to the list; err_abort when memory runs out.
FitSample* fit_sample_append(ListHead* samples, double x, double y, double width, double density);
// Sets every sample's span end and distance from its successor (the last
// one's span ends on itself).
void fit_samples_link(ListHead* samples);
void fit_samples_free(ListHead* samples);
void stroke_fitter_free(StrokeFitter* fitter);

// The sum of dist from the sample up to the next break or end sample, the
// sample's own span included.
double stroke_span_length(const FitSample* sample);
// Appends to p the pressure points of the run from the break sample b and
// gives the next break or end sample (null after the last one).
FitSample* ctlpt_prspts_from_samples(ControlPoint* p, FitSample* b);
// A path with a control point at every break and end sample (curve type 2:
// PathType_Ver1Compati, any other PathType_Normal), its curve computed;
// null when memory runs out.
Path* path_from_samples(ListHead* samples, u8 curve_type);
// The largest distance of a sample from its segment of the path into the
// fitter's max_error, and that sample into worst_sample. The path's points
// remember their break samples; runs whose Bezier did not change keep the
// error measured before.
void path_fit_error(StrokeFitter* fitter, Path* path);
// Pressure points where the control points' widths and densities miss the
// samples by more than the limit (only on paths of two points unless the
// fitter fits all pressure).
void path_fit_pressure(StrokeFitter* fitter, Path* path, double limit);
// The samples of the path: one at each end of the pieces its segments are
// walked in (at most a pixel long) and at each pressure point, with the
// width and density there; each control point's first sample is a break.
// The samples of a cubic Bezier path share the segment they lie on (their
// span record) and know their parameter on it.
void path_to_samples(Path* path, ListHead* out);
// The samples of one segment, from p to the point after it (the point alone
// at the end of an open path), appended to out.
void segment_to_samples(Path* path, ControlPoint* p, ListHead* out);
// A cubic Bezier path of a piece of a cubic path's samples (a cut leaves
// such pieces): a control point at every break and end sample, the ends
// that were no control points marked as cut ends (mark_moved), and each
// segment the part of the uncut segment its samples lie on. None when the
// piece is shorter than min_length.
Path* path_from_samples_cubic(StrokeFitter* fitter, ListHead* samples, double min_length);
// The end of every fit: the path's curve computed, its pressure points
// fitted, and each kept off its segment's ends. Returns the path.
Path* path_fit_finish(StrokeFitter* fitter, Path* path);
// The samples replaced by samples of the smooth curve through them.
void stroke_samples_presmooth(ListHead* samples);
// The fitting: none when there are no samples or they are shorter than
// min_length. Hooks shorter than trim_length are cut off the ends and
// corners found when clean_ends is set. The path has no id yet and belongs
// to the caller. Reaching the pass limit posts a notice over the canvas.
Path* stroke_to_path(Canvas* canvas, StrokeFitter* fitter, ListHead* samples, double min_length, double tolerance,
                     double trim_length, u8 curve_type, u8 clean_ends);
