#include "vector/ellipse_stroke.h"

#include "document/locks.h"
#include "foundation/err.h"
#include "raster/angle.h"
#include "vector/strokefit.h"

#include <cmath>

namespace {

constexpr double k_pi = 3.141592653589793;
constexpr double k_two_pi = 6.283185307179586;
constexpr double k_half_pi = 1.5707963267948966;
// How far the smooth curve through the ellipse's corners may stray from it.
constexpr double k_corner_tolerance = 0.1;
// The corners of a large ellipse are found on a copy shrunk by a power of two
// (exact in floating point), its major radius kept at this or above, with
// the tolerance shrunk alike: the smoothing that places the handles depends
// on angles and ratios alone, so the curve and its error shrink with the
// ellipse, while the samples, the curve's lengths and the error walk, which
// follow the curve in pixels, cost what this radius costs instead of what
// the ellipse's does.
constexpr double k_corner_radius = 2048.0;
// The error walk follows the curve in chords of a pixel of the copy, s
// pixels of the ellipse for a shrink by s, which pass inside a curve of
// radius R by s^2 / (8 R): the shrink stops before that exceeds this.
constexpr double k_corner_walk_slack = 0.005;
// The first quadrant's corners that every ellipse gets, after the one at 0.
constexpr double k_first_corners[] = {0.39269908169872414, 0.7853981633974483, 1.1780972450961724,
                                      1.5707963267948966};

// v turned by the ellipse's axis, then by its ruler's frame.
Vec2 turn(const RulerEllipse* e, const Vec2& v)
{
    const Vec2 a = {e->ax * v.x - e->ay * v.y, e->ay * v.x + e->ax * v.y};
    return {e->frame.cos * a.x - e->frame.sin * a.y, e->frame.sin * a.x + e->frame.cos * a.y};
}

Vec2 centre_on_canvas(const RulerEllipse* e)
{
    const Vec2 c = {e->cx, e->cy};
    Vec2 out;
    ruler_frame_from_local(&out, &e->frame, &c);
    return out;
}

double distance(const Vec2& a, const Vec2& b) { return std::hypot(b.x - a.x, b.y - a.y); }

double wrap_turn(double a)
{
    a = std::fmod(a, k_two_pi);
    if (a < 0) a += k_two_pi;
    return a < k_two_pi ? a : 0.0;
}

FitSample* corner_at(ListHead* list, const Vec2& p, double angle)
{
    FitSample* s = fit_sample_append(list, p.x, p.y, 1.0, 1.0);
    s->param = angle;
    return s;
}

// s's span now ends at the next sample: its end, length and turn.
void span_to(FitSample* s, const FitSample* next)
{
    s->span_end = next->pos;
    s->dist = distance(s->pos, next->pos);
    s->param_end = angle_diff(s->param, next->param);
}

// The arc from A (angle a0) to B (a1) of the unturned ellipse, in samples
// appended after A's: halved at least once, then until its chords are at
// most 2 pixels across in x and y.
void arc_samples(ListHead* list, const RulerEllipse* e, const Vec2& A, const Vec2& B, double a0, double a1,
                 int depth)
{
    if (depth > 0 && (depth == 16 || std::fabs(A.x - B.x) > 2.0 || std::fabs(A.y - B.y) > 2.0)) {
        const double am = a0 + angle_diff(a0, a1) / 2;
        const Vec2 M = {e->major * std::cos(am), e->minor * std::sin(am)};
        arc_samples(list, e, A, M, a0, am, depth - 1);
        arc_samples(list, e, M, B, am, a1, depth - 1);
        return;
    }
    auto* last = static_cast<FitSample*>(list->last);
    last->span_end = B;
    last->dist = distance(last->pos, B);
    last->param_end = angle_diff(a0, a1);
    corner_at(list, B, a1);
}

// The closed smooth path through the corners (the breaks of the list)
// mirrored into all four quadrants, cut back to the first quadrant's
// points, which keep the handles the closed curve gave them.
Path* first_quadrant_of_closed_path(ListHead* corners)
{
    Path* path = path_new_empty(PathType_Normal);
    if (!path) err_abort();
    path->header.closed = 1;
    auto add = [path](const Vec2& p) {
        ControlPoint* cp = path_add_ctlpt_at(path, nullptr, &p, 1.0, 1.0);
        if (!cp) err_abort();
        return cp;
    };
    try {
        for (auto* s = static_cast<FitSample*>(corners->first); s; s = s->next) {
            if (!s->is_break) continue;
            ControlPoint* cp = add(s->pos);
            cp->mark_moved = 1; // a first-quadrant point
            cp->stroke_sample = s;
        }
        auto* last = static_cast<ControlPoint*>(path->ctlpts.last);
        for (ControlPoint* cp = last->prev; cp; cp = cp->prev) add({-cp->body.pos.x, cp->body.pos.y});
        last = static_cast<ControlPoint*>(path->ctlpts.last);
        // The first point's mirror would be the first point again.
        for (ControlPoint* cp = last->prev; cp && cp->prev; cp = cp->prev) add({cp->body.pos.x, -cp->body.pos.y});
        path_curve_compute(path);
    } catch (const ErrAbort&) {
        path_free(path);
        throw;
    }
    while (auto* cp = static_cast<ControlPoint*>(path->ctlpts.last)) {
        if (cp->mark_moved) break;
        ctlpt_free(static_cast<ControlPoint*>(CtlptOps::remove(&path->ctlpts, cp)));
    }
    return path;
}

// The power of two the corners of e are found shrunk by (above).
double corner_shrink(const RulerEllipse* e)
{
    const double big = std::fmax(e->major, e->minor), small = std::fmin(e->major, e->minor);
    // The tightest turn of the ellipse, at the ends of its major axis.
    const double tightest = small * small / big;
    double s = 1.0;
    while (big / (2 * s) >= k_corner_radius && 4 * s * s <= 8 * k_corner_walk_slack * tightest) s *= 2;
    return s;
}

// The corners of the ellipse into the fitter's samples: the first
// quadrant's, refined until the smooth curve through them keeps to the
// ellipse, then mirrored into the other three, from angle 0 round to 2 pi
// (both ends kept, so that a span across angle 0 finds its corner either
// way), turned onto the canvas.
void ellipse_corners(Canvas* canvas, StrokeFitter* fitter, const RulerEllipse* ellipse)
{
    const double shrink = corner_shrink(ellipse);
    RulerEllipse shrunk = *ellipse;
    shrunk.major /= shrink;
    shrunk.minor /= shrink;
    const RulerEllipse* e = &shrunk;
    const double tolerance = k_corner_tolerance / shrink;
    ListHead* list = &fitter->samples;
    fit_samples_free(list);
    Vec2 a = {e->major, 0.0};
    double a0 = 0.0;
    corner_at(list, a, 0.0)->is_break = 1;
    for (double a1 : k_first_corners) {
        const Vec2 b = {e->major * std::cos(a1), e->minor * std::sin(a1)};
        arc_samples(list, e, a, b, a0, a1, 16);
        static_cast<FitSample*>(list->last)->is_break = 1;
        a = b;
        a0 = a1;
    }
    for (int n = 0;;) {
        // Held by the fitter, which frees it should the measure abort.
        path_free(fitter->path);
        fitter->path = first_quadrant_of_closed_path(list);
        path_fit_error(fitter, fitter->path);
        path_free(fitter->path);
        fitter->path = nullptr;
        FitSample* w = fitter->worst_sample;
        if (fitter->max_error < tolerance || !w || w->is_break) break;
        w->is_break = 1;
        if (++n >= STROKE_FIT_PASS_LIMIT) {
            if (layer_notice_post) layer_notice_post(canvas, L"Error_CtlptMaxCount");
            break;
        }
    }
    // Only the corners stay, linked to each other.
    ListHead inner = {};
    for (auto* s = static_cast<FitSample*>(list->first); s;) {
        FitSample* next = s->next;
        if (!s->is_break) FitSampleOps::append(&inner, FitSampleOps::remove(list, s));
        s = next;
    }
    fit_samples_free(&inner);
    // Back to the ellipse's size: the same points as found at it, as the
    // shrink is a power of two.
    for (auto* s = static_cast<FitSample*>(list->first); s; s = s->next) s->pos.x *= shrink, s->pos.y *= shrink;
    for (auto* s = static_cast<FitSample*>(list->first); s && s->next; s = s->next) span_to(s, s->next);
    auto mirror = [list](const Vec2& p, double angle) {
        FitSample* m = corner_at(list, p, angle);
        m->is_break = 1;
        span_to(m->prev, m);
    };
    for (FitSample* s = static_cast<FitSample*>(list->last)->prev; s; s = s->prev)
        mirror({-s->pos.x, s->pos.y}, k_pi - s->param);
    for (FitSample* s = static_cast<FitSample*>(list->last)->prev; s; s = s->prev)
        mirror({s->pos.x, -s->pos.y}, k_two_pi - s->param);
    for (auto* s = static_cast<FitSample*>(list->first); s; s = s->next) {
        s->pos = turn(ellipse, s->pos);
        s->span_end = turn(ellipse, s->span_end);
    }
}

// The control point of the cubic path at a sample.
ControlPoint* cubic_point_at(Path* path, FitSample* s)
{
    ControlPoint* cp = path_add_ctlpt_at(path, nullptr, &s->pos, s->width, s->density);
    if (!cp) err_abort();
    cp->stroke_sample = s;
    return cp;
}

// The handles of the arc from p (at angle ta) turning through theta to q:
// the circular arc's (4/3) tan(theta / 4) along the tangents, scaled onto
// the ellipse's radii and turned with it.
void arc_handles(const RulerEllipse* e, ControlPoint* p, double ta, ControlPoint* q, double theta)
{
    const double k = 4.0 / 3.0 * std::tan(theta / 4);
    const double tb = ta + theta;
    const double ca = std::cos(ta), sa = std::sin(ta), cb = std::cos(tb), sb = std::sin(tb);
    p->body.handle_out = turn(e, {e->major * (ca - k * sa), e->minor * (sa + k * ca)});
    q->body.handle_in = turn(e, {e->major * (cb + k * sb), e->minor * (sb - k * cb)});
}

} // namespace

Vec2 ellipse_point_at(const RulerEllipse* ellipse, double t)
{
    return turn(ellipse, {ellipse->major * std::cos(t), ellipse->minor * std::sin(t)});
}

void stroke_samples_translate(ListHead* samples, const Vec2* offset)
{
    for (auto* s = static_cast<FitSample*>(samples->first); s; s = s->next) {
        s->pos.x += offset->x, s->pos.y += offset->y;
        s->span_end.x += offset->x, s->span_end.y += offset->y;
    }
}

FitSample* stroke_sample_insert_at_angle(ListHead* samples, FitSample* s, const Vec2* p, double a)
{
    FitSample* n = fit_sample_append(samples, p->x, p->y, s->width, s->density);
    FitSampleOps::remove(samples, n);
    FitSampleOps::insert_before(samples, s->next, n);
    const double d = angle_diff(s->param, a);
    n->param = a;
    n->span_end = s->span_end;
    n->dist = distance(*p, s->span_end);
    n->param_end = s->param_end - d;
    n->is_break = 1;
    s->span_end = *p;
    s->dist = distance(s->pos, *p);
    s->param_end = d;
    return n;
}

void stroke_samples_link_angles(ListHead* samples)
{
    for (auto* s = static_cast<FitSample*>(samples->first); s; s = s->next) s->param = wrap_turn(s->param);
    for (auto* s = static_cast<FitSample*>(samples->first); s; s = s->next)
        s->param_end = s->next ? angle_diff(s->param, s->next->param) : 0.0;
}

// Both paths have their origin at the ellipse's centre: the samples, taken
// about the header's origin, move to it, and the path keeps the header's
// closing.
static Vec2 samples_about_centre(const RulerEllipse* ellipse, ListHead* samples, const PathHeader* header)
{
    const Vec2 c = centre_on_canvas(ellipse);
    const Vec2 offset = {header->origin_x - c.x, header->origin_y - c.y};
    stroke_samples_translate(samples, &offset);
    return c;
}

static void path_origin_at_centre(Path* path, Vec2 c, const PathHeader* header)
{
    path->header.origin_x = c.x;
    path->header.origin_y = c.y;
    path->header.closed = header->closed;
}

Path* ellipse_stroke_to_path(Canvas* canvas, StrokeFitter* fitter, const RulerEllipse* ellipse, ListHead* samples,
                             const PathHeader* header)
{
    auto* first = static_cast<FitSample*>(samples->first);
    if (!first) return nullptr;
    const Vec2 c = samples_about_centre(ellipse, samples, header);
    ellipse_corners(canvas, fitter, ellipse);

    first->is_end = 1;
    static_cast<FitSample*>(samples->last)->is_end = 1;
    // A control point wherever the stroke passes a corner: on a sample that
    // sits on one, else where a span turns past one (the span split there).
    for (FitSample* s = first; s; s = s->next)
        for (auto* k = static_cast<FitSample*>(fitter->samples.first); k; k = k->next) {
            const double u = k->param;
            const double lo = std::fmin(s->param, s->param + s->param_end);
            const double hi = std::fmax(s->param, s->param + s->param_end);
            if (u == s->param)
                s->is_break = 1;
            else if (lo < u && u < hi)
                stroke_sample_insert_at_angle(samples, s, &k->pos, u);
        }
    // Where the stroke turns back along the ellipse the path turns back
    // with it, a corner: the smooth curve would round the turn off short
    // of where the pen turned.
    int way = 0;
    for (FitSample* s = first; s; s = s->next) {
        if (s->param_end == 0.0) continue;
        const int w = s->param_end > 0 ? 1 : -1;
        if (way && w != way) s->is_break = s->corner = 1;
        way = w;
    }
    Path* path = stroke_to_path(canvas, fitter, samples, 0.0, k_corner_tolerance, 0.0, PathType_Normal, 0);
    if (!path) return nullptr;
    path->header.curve_type = PathType_Normal;
    path->header.smooth_v2 = 1;
    path_origin_at_centre(path, c, header);
    return path;
}

Path* ellipse_stroke_to_cubic_path(StrokeFitter* fitter, const RulerEllipse* ellipse, ListHead* samples,
                                   const PathHeader* header)
{
    auto* first = static_cast<FitSample*>(samples->first);
    if (!first) return nullptr;
    const Vec2 c = samples_about_centre(ellipse, samples, header);
    path_free(fitter->path);
    Path* path = fitter->path = path_new_empty(PathType_CubicBezier);
    if (!path) err_abort();
    path_origin_at_centre(path, c, header);
    first->is_end = 1;
    static_cast<FitSample*>(samples->last)->is_end = 1;

    ControlPoint* at = cubic_point_at(path, first);
    double angle = first->param; // of the last control point, unwrapped
    for (FitSample* start = first; start->next;) {
        // A run: the spans that turn one way (spans that do not turn go
        // with either), up to the sample that turns back or the last one.
        FitSample* end = start;
        double total = 0.0;
        int sign = 0;
        for (; end->next; end = end->next) {
            const double t = end->param_end;
            if (t == 0.0) continue;
            const int s = t > 0 ? 1 : -1;
            if (sign && s != sign) break;
            sign = s;
            total += t;
        }
        end->is_break = 1;
        if (total == 0.0) break; // the rest of the stroke stays where it is
        // Arcs of 90 degrees at most; a turn that adds up to a whole number
        // of quarters only by its rounding keeps that number.
        const int n = (int)std::ceil(std::fabs(total) / k_half_pi - 1e-9);
        const int arcs = n > 1 ? n : 1;
        const double delta = total / arcs;
        FitSample* s = start;
        double walked = 0.0; // turn from the run's start to s
        double from = 0.0;   // and to the last control point
        for (int k = 1; k < arcs; k++) {
            const double goal = k * delta;
            while (s != end && walked != goal) {
                const double t = s->param_end;
                const bool inside = t > 0 ? walked < goal && goal < walked + t : walked + t < goal && goal < walked;
                if (inside) {
                    const Vec2 p = ellipse_point_at(ellipse, angle + goal);
                    s = stroke_sample_insert_at_angle(samples, s, &p, wrap_turn(angle + goal));
                    walked = goal;
                    break;
                }
                walked += t;
                s = s->next;
            }
            if (s == end) break; // only by rounding: the last arc takes the rest
            s->is_break = 1;
            ControlPoint* cp = cubic_point_at(path, s);
            arc_handles(ellipse, at, angle + from, cp, goal - from);
            at = cp;
            from = goal;
        }
        ControlPoint* cp = cubic_point_at(path, end);
        arc_handles(ellipse, at, angle + from, cp, total - from);
        at = cp;
        angle += total;
        start = end;
    }
    fitter->path = nullptr;
    return path_fit_finish(fitter, path);
}
