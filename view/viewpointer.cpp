// Pointer samples of a view: the view-space sample as received, the same
// sample in canvas space, the smoothed sample, and from them the tool point
// and the snapped tool point that overlays and tools follow.
#include <cmath>

#include "document/canvas.h"
#include "document/ruler_guide.h"
#include "raster/line.h"
#include "toolkit/tabsmooth.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"

// Turns mouse and pen input into a chain of samples kept in the view record. Both entry points
// store a sample relative to the view centre and call view_pointer_process, which derives the
// canvas sample, the smoothed one and the two tool points. The old sample must be saved before the
// new one is stored. Snapping follows the shared stroke_constraint and the callbacks in
// view_input_shell, any of which may be absent.
StrokeConstraint stroke_constraint;
// Smoothing level for a hovering tablet; view_drag_level applies during a drag, and other hovering
// input uses 1.
u32 view_hover_level = 1;
u32 view_drag_level = 1;

namespace {

constexpr double k_pi = 3.14159265358979323846;

bool canvas_view(const ViewRecord* v) { return v->kind == VIEW_KIND_CANVAS || v->kind == VIEW_KIND_SCRATCHPAD; }

void keep_previous(ViewRecord* v)
{
    // An absent sample must not replace the last real one.
    if (v->sample_view.source != PEN_SOURCE_NONE) v->sample_previous = v->sample_view;
}

void set_tool_points(ViewRecord* v, double x, double y, double sx, double sy)
{
    v->transform.tool_point[0] = x;
    v->transform.tool_point[1] = y;
    v->transform.tool_snapped[0] = sx;
    v->transform.tool_snapped[1] = sy;
}

} // namespace

void view_pointer_from_mouse(ViewRecord* v, i32 x, i32 y, u32 buttons)
{
    keep_previous(v);
    PenSample s = {};
    s.source = PEN_SOURCE_MOUSE;
    // Aims at the middle of the pixel: with centre_x 400, pixel 400 gives 0.5.
    s.x = x + 0.5 - v->centre_x;
    s.y = y + 0.5 - v->centre_y;
    // The middle button gives no pressure.
    s.pressure = buttons & (MK_LBUTTON | MK_RBUTTON) ? 1.0 : 0.0;
    v->sample_view = s;
    view_pointer_process(v);
}

void view_pointer_from_pen(ViewRecord* v, const PenSample* sample)
{
    v->pen_sample_seen = 1;
    // The tool switch comes before the sample is stored and processed.
    if (view_input_shell.tool_switch_for_pointer) view_input_shell.tool_switch_for_pointer(sample->cursor);
    keep_previous(v);
    v->sample_view = *sample;
    v->sample_view.x -= v->centre_x;
    v->sample_view.y -= v->centre_y;
    view_pointer_process(v);
}

void view_pointer_process(ViewRecord* v)
{
    if (v->sample_view.source == PEN_SOURCE_NONE) return;
    v->sample_view.unused = 1.0;
    PenSample& c = v->sample_canvas;
    // Pressure and the other fields carry over; only position and azimuth are converted below.
    c = v->sample_view;
    const double p[2] = {v->sample_view.x, v->sample_view.y};
    double q[2];
    view_xform_point_inv_rel(&v->transform, p, q);
    c.x = q[0];
    c.y = q[1];
    if (c.azimuth != 0.0) {
        // The direction goes through the inverse transform as a unit vector, so rotation and
        // mirroring both come out right in the new angle.
        const double d[2] = {std::cos(c.azimuth), std::sin(c.azimuth)};
        double e[2];
        view_xform_vector_inv(&v->transform, d, e);
        c.azimuth = std::atan2(e[1], e[0]);
        // atan2 can return -pi; moving it to pi gives each direction a single value.
        if (c.azimuth <= -k_pi) c.azimuth += 2 * k_pi;
    }
    if (canvas_view(v) && v->pointer_inside) {
        u32 level = 1;
        if (v->behaviour_kind && v->drag_state) level = view_drag_level;
        else if (c.source == PEN_SOURCE_TABLET) level = view_hover_level;
        // An absent smoothed sample marks the start of a run, so the smoother begins afresh from
        // this point.
        if (v->sample_smoothed.source == PEN_SOURCE_NONE) tablet_smooth_start(level, &c, &v->sample_smoothed);
        else tablet_smooth_sample(level, &c, &v->sample_smoothed);
    } else {
        v->sample_smoothed = c;
    }
    const PenSample& from = view_input_shell.delaybcf ? v->sample_smoothed : c;
    PenSample snapped = from;
    Canvas* canvas = v->canvas;
    if (canvas && view_input_shell.ruler_snaps && view_input_shell.ruler_snaps(canvas)) {
        // An active stroke constraint takes precedence over the visible ruler.
        if (stroke_constraint.mode) {
            snap_point_constraint(canvas, &snapped);
        } else {
            // The ruler's kind is passed on as the snapping mode, so the two numberings must
            // agree.
            const RulerRecord* r = canvas->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE];
            if (r && r->visible && (r->kind == CANVAS_RULER_STRAIGHT || r->kind == CANVAS_RULER_ELLIPSE))
                snap_point_ruler(canvas, r->kind, nullptr, &snapped);
        }
    }
    set_tool_points(v, from.x, from.y, snapped.x, snapped.y);
}

void view_pointer_reprocess(ViewRecord* v)
{
    // The input has not changed, so the previous sample becomes equal to the current one.
    keep_previous(v);
    view_pointer_process(v);
}

void view_pointer_resmooth(ViewRecord* v)
{
    // Clearing drops the view sample too, so it is saved and put back; smoothing then restarts
    // from it alone.
    const PenSample keep = v->sample_view;
    view_samples_clear(v);
    v->sample_view = keep;
    view_pointer_process(v);
}

void view_samples_clear(ViewRecord* v)
{
    // Only the source is reset. The other fields keep old values, so readers must test the source
    // first.
    v->sample_view.source = PEN_SOURCE_NONE;
    v->sample_canvas.source = PEN_SOURCE_NONE;
    v->sample_smoothed.source = PEN_SOURCE_NONE;
    view_pointer_reset(v);
}

void view_pointer_reset(ViewRecord* v)
{
    v->pen_sample_seen = 0;
    v->sample_previous.source = PEN_SOURCE_NONE;
    v->pen_last.source = PEN_SOURCE_NONE;
    v->pen_before.source = PEN_SOURCE_NONE;
    set_tool_points(v, VIEW_POINT_UNSET, VIEW_POINT_UNSET, VIEW_POINT_UNSET, VIEW_POINT_UNSET);
    ravg_fill(&v->pen_average, ravg_capacity, 0.0);
    tablet_smooth_reset();
}

void snap_point_ruler(Canvas* canvas, u32 mode, const StrokeConstraint* constraint, PenSample* s)
{
    const Vec2 q = {s->x, s->y};
    Vec2 foot;
    if (mode == 1) {
        Vec2 line[2];
        if (!view_input_shell.ruler_line || !view_input_shell.ruler_line(canvas, line)) return;
        // Drops a perpendicular onto the line: (3, 4) against a line along the x axis gives (3,
        // 0).
        line_foot_point(&foot, &line[0], &line[1], &q);
    } else if (mode == 2) {
        // Works on copies, so a refusing callback leaves the sample untouched. On success the
        // angle travels in spare.
        double x = s->x, y = s->y, angle = 0;
        if (!view_input_shell.ruler_ellipse || !view_input_shell.ruler_ellipse(canvas, &x, &y, &angle)) return;
        s->x = x;
        s->y = y;
        s->spare = angle;
        return;
    } else if ((mode == 3 || mode == 4) && constraint) {
        const Vec2 a = {constraint->start[0], constraint->start[1]};
        const Vec2 b = {constraint->end[0], constraint->end[1]};
        line_foot_point(&foot, &a, &b, &q);
    } else {
        return;
    }
    s->x = foot.x;
    s->y = foot.y;
}

void snap_point_constraint(Canvas* canvas, PenSample* sample)
{
    snap_point_ruler(canvas, stroke_constraint.mode, &stroke_constraint, sample);
}

void snap_point_grid(Vec2* out, Canvas* canvas, const Vec2* point)
{
    Vec2 r = *point;
    // The callback may have written to r before refusing, so the point is restored.
    if (!view_input_shell.grid_snap || !view_input_shell.grid_snap(canvas, point, &r)) r = *point;
    *out = r;
}

void snap_point_grid_line(Vec2* out, Canvas* canvas, const Vec2* point)
{
    const Vec2 a = {stroke_constraint.start[0], stroke_constraint.start[1]};
    const Vec2 b = {stroke_constraint.end[0], stroke_constraint.end[1]};
    Vec2 foot;
    line_foot_point(&foot, &a, &b, point);
    Vec2 r = foot;
    // Without a grid the foot itself is the result, which still lies on the constraint line.
    if (!view_input_shell.grid_snap_line || !view_input_shell.grid_snap_line(canvas, &foot, &a, &b, &r)) r = foot;
    *out = r;
}

void constrain_direction8(Vec2* out, const Vec2* anchor, const Vec2* point, bool shift)
{
    if (!shift) {
        *out = *point;
        return;
    }
    const double dx = point->x - anchor->x, dy = point->y - anchor->y;
    const double degrees = std::atan2(dy, dx) * 180.0 / k_pi;
    // Rounds to the nearest of eight directions: 20 degrees gives 0, 30 gives 1. Values run from
    // -4 to 4, and both ends mean left.
    const i32 eighths = (i32)std::lround(degrees / 45.0);
    const i32 n = eighths < 0 ? -eighths : eighths;
    // Also covers a point equal to the anchor, since atan2(0, 0) is 0.
    if (n == 0 || n == 4) {
        *out = {point->x, anchor->y};
        return;
    }
    if (n == 2) {
        *out = {anchor->x, point->y};
        return;
    }
    // The diagonal through the anchor towards the point's quadrant, met by
    // the perpendicular through the point.
    const Vec2 diag = {dx >= 0 ? 1.0 : -1.0, dy >= 0 ? 1.0 : -1.0};
    // With the anchor at (0, 0) and the point at (10, 6), the diagonal y = x meets the
    // perpendicular x + y = 16 at (8, 8).
    const Vec2 a1 = {anchor->x + diag.x, anchor->y + diag.y};
    const Vec2 p1 = {point->x - diag.y, point->y + diag.x};
    Vec2 r;
    if (!line_intersect(anchor, &a1, point, &p1, &r)) r = *anchor;
    *out = r;
}
