/*
 * Feeds the path of a linework stroke to a recorder behind the installed hooks while the dabs are
 * painted as usual. The start call fixes an origin and an angle in the stroke; each later walk
 * measures its point from that origin and its turn from that angle, so the start must come first.
 * With no hooks installed, recording drops out and only the spacing walk remains.
 */
#include "brush/linework.h"

#include "brush/segment.h"
#include "foundation/err.h"
#include "raster/angle.h"

BrushLineworkHooks brush_linework_hooks;

namespace {

// Width factor of a point: the minimum size fraction m at no pressure,
// m + (1 - m) size.
double point_width(const StrokeCopy* copy, const StrokeSample* s)
{
    // With a minimum of 0.2, size 0.5 gives 0.2 + 0.8 * 0.5 = 0.6; size 1 gives 1 whatever the
    // minimum.
    const double m = copy->shape.min_size;
    return m + (1.0 - m) * s->size;
}

void record(BrushStroke* stroke, double x, double y, double width, double density, double extra)
{
    const BrushLineworkHooks& h = brush_linework_hooks;
    if (!h.point_add) return; // no vector layers to record for
    if (!h.point_add(stroke->linework_recorder, x, y, width, density, 0.0, extra)) err_abort();
}

} // namespace

void linework_recorder_start(BrushStroke* stroke, StrokeCopy* copy)
{
    const BrushLineworkHooks& h = brush_linework_hooks;
    // A recorder the stroke already has is kept, and the first point is appended to it.
    if (!stroke->linework_recorder && h.recorder_new) {
        stroke->linework_recorder = h.recorder_new();
        if (!stroke->linework_recorder) err_abort();
    }
    if (stroke->symmetric) {
        stroke->linework_snapshot = {stroke->sym_cx, stroke->sym_cy, stroke->sym_angle, stroke->sym_divisions,
                                     stroke->sym_line, 1};
    }
    const StrokeSample* s = &copy->ring[0];
    stroke->linework_origin_x = s->x;
    stroke->linework_origin_y = s->y;
    stroke->linework_angle = copy->ring[1].spare;
    record(stroke, 0.0, 0.0, point_width(copy, s), s->density, copy->ring[1].spare);
}

void linework_recorder_release(BrushStroke* stroke)
{
    void* r = stroke->linework_recorder;
    // Cleared before the release, so a second call finds null and does nothing.
    stroke->linework_recorder = nullptr;
    if (r && brush_linework_hooks.recorder_free) brush_linework_hooks.recorder_free(r);
}

bool walk_linework(BrushStroke* stroke, StrokeCopy* copy, const StrokeSample* from, const StrokeSample* to,
                   const StrokeSample* delta, double length, double extra)
{
    const double x = to->x - stroke->linework_origin_x, y = to->y - stroke->linework_origin_y;
    record(stroke, x, y, point_width(copy, to), to->density, extra);
    if (brush_linework_hooks.preview_update)
        brush_linework_hooks.preview_update(stroke->linework_recorder, length, x, y,
                                            angle_diff(stroke->linework_angle, extra));
    // Stored only after the preview call, which needs the previous segment's angle to get the
    // turn.
    stroke->linework_angle = extra;
    return walk_spacing(stroke, copy, from, to, delta, length, extra);
}
