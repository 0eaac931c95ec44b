#include "vector/strokefit.h"

#include "document/locks.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "raster/angle.h"
#include "raster/rect.h"

#include <cmath>

namespace {

bool opens_run(const FitSample* s) { return s->is_break || s->is_end; }

// ---------------------------------------------------------------------------
// Walking a Bezier at arc distances: the curve is halved until each piece's
// control hull fits one pixel (at most `depth` times, as its arc length is
// measured), and each piece is then walked along its chord. The walk carries
// the distance still to go into the next piece.

struct CurveWalk {
    double offset; // distance from the piece's start to the next point
    double step;   // set by the point callback
    // (walk, point, parameter) -> false stops the walk.
    bool (*point_fn)(CurveWalk* w, const Vec2& point, double t);
    // (walk, piece end, parameter) after each piece.
    void (*end_fn)(CurveWalk* w, const Vec2& end, double t);
    void* user;
};

bool curve_walk(const CubicBezier* b, double t0, double t1, int depth, CurveWalk* w)
{
    RectD hull;
    if (depth > 0 && bezier_hull_bounds(b, &hull) > 1.0) {
        CubicBezier first, second;
        bezier_split(b, 0.5, &first, &second);
        const double mid = (t0 + t1) * 0.5;
        if (!curve_walk(&first, t0, mid, depth - 1, w)) return false;
        return curve_walk(&second, mid, t1, depth - 1, w);
    }
    const Vec2 p0 = b->p[0], p3 = b->p[3];
    bool go_on = true;
    if (w->point_fn) {
        const double len = std::hypot(p3.x - p0.x, p3.y - p0.y);
        const double inv = len <= 9.5367431640625e-7 ? 0.0 : 1.0 / len;
        double r = w->offset;
        while (r <= len) {
            const double f = r * inv;
            const Vec2 at = {p0.x + (p3.x - p0.x) * f, p0.y + (p3.y - p0.y) * f};
            if (!w->point_fn(w, at, t0 + (t1 - t0) * f)) {
                w->point_fn = nullptr;
                go_on = false;
                break;
            }
            r += w->step;
        }
        w->offset = r - len;
    }
    if (w->end_fn) w->end_fn(w, p3, t1);
    return go_on || w->end_fn;
}

CubicBezier segment_of(const ControlPoint* p, const ControlPoint* q)
{
    return {{p->body.pos, p->body.handle_out, q->body.handle_in, q->body.pos}};
}

SpanRecord* span_record_new()
{
    auto* r = static_cast<SpanRecord*>(mem_alloc_zero(sizeof(SpanRecord)));
    if (!r) err_abort();
    r->refs = 1;
    return r;
}

void span_record_release(SpanRecord* r)
{
    if (r && --r->refs == 0) mem_free(r);
}

void sample_free(FitSample* s)
{
    span_record_release(s->span);
    mem_free(s);
}

void sample_remove(ListHead* samples, FitSample* s)
{
    FitSampleOps::remove(samples, s);
    sample_free(s);
}

// The ratio of the segment's arc length to its run's polyline length: the
// samples are met along the curve at that ratio times their distance.
double arc_ratio(const ControlPoint* p, const FitSample* r)
{
    const double span = stroke_span_length(r);
    return span > 0.0 ? p->segment_length / span : 0.0;
}

// ---------------------------------------------------------------------------
// The error walk of one run.

struct ErrorWalk {
    CurveWalk walk;
    FitSample* sample; // the sample the next point is compared with
    SpanRecord* record;
    double ratio;
};

bool error_point(CurveWalk* w, const Vec2& at, double)
{
    auto* e = reinterpret_cast<ErrorWalk*>(w);
    FitSample* s = e->sample;
    const double d = std::hypot(at.x - s->pos.x, at.y - s->pos.y);
    if (d > e->record->max_error) {
        e->record->max_error = d;
        e->record->worst_sample = s;
    }
    w->step = e->ratio * s->dist;
    e->sample = s->next;
    return e->sample && !opens_run(e->sample);
}

bool same_tail(const CubicBezier& a, const CubicBezier& b)
{
    for (int i = 1; i < 4; i++)
        if (a.p[i].x != b.p[i].x || a.p[i].y != b.p[i].y) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Pressure points.

// The sample of the run that the segment's widths and densities miss most,
// and by how much; breaks and pressure point samples do not count.
FitSample* pressure_worst(ControlPoint* p, ControlPoint* q, const FitSample* r, double ratio, bool cubic,
                          double* worst)
{
    WidthCursor c;
    width_cursor_begin(&c, p, q, cubic);
    FitSample* found = nullptr;
    *worst = 0.0;
    double step = ratio * r->dist;
    for (FitSample* s = r->next; s && !opens_run(s); s = s->next) {
        double w, d;
        width_cursor_advance(&c, step, &w, &d);
        step = ratio * s->dist;
        if (s->is_prspt) continue;
        const double miss = std::fmax(std::fabs(s->width - w), std::fabs(s->density - d));
        if (miss > *worst || !found) {
            *worst = miss;
            found = s;
        }
    }
    return found;
}

// Pressure points closer than 0.01 in t merged pairwise (at their mean),
// then all kept within 0.01 .. 0.99 of the segment.
void prspts_tidy(ControlPoint* p)
{
    for (auto* a = static_cast<PressurePoint*>(p->prspts.first); a; a = a->next) {
        PressurePoint* b = a->next;
        if (!b || b->body.t - a->body.t >= 0.01) continue;
        a->body.t = (a->body.t + b->body.t) * 0.5;
        a->edit_mark |= b->edit_mark;
        mem_free(PrsptOps::remove(&p->prspts, b));
    }
    for (auto* a = static_cast<PressurePoint*>(p->prspts.first); a; a = a->next) {
        a->body.t = std::fmin(std::fmax(a->body.t, 0.01), 0.99);
        a->arc_pos = a->body.t * p->segment_length;
    }
}

void prspts_clear(ControlPoint* p)
{
    while (p->prspts.first) mem_free(PrsptOps::remove(&p->prspts, p->prspts.first));
}

// ---------------------------------------------------------------------------
// Sampling a path.

struct SampleWalk {
    CurveWalk walk;
    ListHead* out;
    SpanRecord* span; // cubic paths: the segment the samples lie on
    WidthCursor cursor;
    PressurePoint* prspt; // the next pressure point to meet
    Vec2 last;
    float width, density;
    double param;
    u8 curve_selected;
    u8 mark_prspt; // the next sample is a pressure point's
};

void sample_emit(SampleWalk* s, const Vec2& end, double end_param, double d)
{
    FitSample* n = fit_sample_append(s->out, s->last.x, s->last.y, s->width, s->density);
    n->dist = d;
    n->span_end = end;
    n->param = s->param;
    n->param_end = end_param;
    n->curve_selected = s->curve_selected;
    n->is_prspt = s->mark_prspt;
    s->mark_prspt = 0;
    if (s->span) {
        n->span = s->span;
        s->span->refs++;
    }
}

void sample_piece_end(CurveWalk* w, const Vec2& end, double t)
{
    auto* s = reinterpret_cast<SampleWalk*>(w);
    const double d = std::hypot(end.x - s->last.x, end.y - s->last.y);
    double width, density;
    width_cursor_advance(&s->cursor, d, &width, &density);
    sample_emit(s, end, t, d);
    s->last = end;
    s->width = (float)width;
    s->density = (float)density;
    s->param = t;
}

// At a pressure point the samples take its own width and density: the
// sample made at its place becomes a pressure point sample, so that a fit
// of these samples keeps the point there.
bool sample_prspt(CurveWalk* w, const Vec2&, double t)
{
    auto* s = reinterpret_cast<SampleWalk*>(w);
    PressurePoint* r = s->prspt;
    const double d = std::hypot(r->pos.x - s->last.x, r->pos.y - s->last.y);
    double width, density;
    const i32 passed = s->cursor.passed;
    width_cursor_advance(&s->cursor, d, &width, &density);
    if (d > 0.0009765625 || s->cursor.passed != passed) sample_emit(s, r->pos, t, d);
    s->last = r->pos;
    s->width = r->body.width;
    s->density = r->body.density;
    s->param = t;
    s->mark_prspt = 1;
    s->prspt = r->next;
    if (!s->prspt) return false;
    w->step = s->prspt->arc_pos - r->arc_pos;
    return true;
}

// The pressure points' places on the curve (they are walked to, not
// computed by the curve's own computation).
bool place_prspt(CurveWalk* w, const Vec2& at, double)
{
    auto* p = static_cast<PressurePoint*>(w->user);
    p->pos = at;
    PressurePoint* n = p->next;
    if (!n) return false;
    w->step = n->arc_pos - p->arc_pos;
    w->user = n;
    return true;
}

void prspts_place(ControlPoint* p, const CubicBezier& b)
{
    auto* first = static_cast<PressurePoint*>(p->prspts.first);
    if (!first) return;
    CurveWalk w = {};
    w.offset = first->arc_pos;
    w.point_fn = place_prspt;
    w.user = first;
    curve_walk(&b, 0.0, 1.0, 16, &w);
}

} // namespace

FitSample* fit_sample_append(ListHead* samples, double x, double y, double width, double density)
{
    auto* s = static_cast<FitSample*>(mem_alloc_zero(sizeof(FitSample)));
    if (!s) err_abort();
    s->pos = s->span_end = {x, y};
    s->width = (float)width;
    s->density = (float)density;
    FitSampleOps::append(samples, s);
    return s;
}

void fit_samples_link(ListHead* samples)
{
    for (auto* s = static_cast<FitSample*>(samples->first); s; s = s->next) {
        const FitSample* n = s->next;
        s->span_end = n ? n->pos : s->pos;
        s->dist = n ? std::hypot(n->pos.x - s->pos.x, n->pos.y - s->pos.y) : 0.0;
    }
}

void fit_samples_free(ListHead* samples)
{
    while (samples->first) sample_remove(samples, static_cast<FitSample*>(samples->first));
}

void stroke_fitter_free(StrokeFitter* fitter)
{
    path_free(fitter->path);
    fitter->path = nullptr;
    fit_samples_free(&fitter->samples);
}

double stroke_span_length(const FitSample* sample)
{
    double sum = sample->dist;
    for (const FitSample* s = sample->next; s && !opens_run(s); s = s->next) sum += s->dist;
    return sum;
}

FitSample* ctlpt_prspts_from_samples(ControlPoint* p, FitSample* b)
{
    double x = b->dist;
    bool all_selected = true, any = false;
    FitSample* s = b->next;
    for (; s && !opens_run(s); s = s->next) {
        any = true;
        all_selected = all_selected && s->curve_selected;
        if (s->is_prspt) {
            PressurePoint* r = ctlpt_add_prspt_at(p, x, s->width, s->density);
            if (!r) err_abort();
            r->body.selected = s->prspt_selected;
        }
        x += s->dist;
    }
    if (any && all_selected) p->body.curve_selected = 1;
    if (x > 0.0)
        for (auto* r = static_cast<PressurePoint*>(p->prspts.first); r; r = r->next) r->body.t /= x;
    return s;
}

Path* path_from_samples(ListHead* samples, u8 curve_type)
{
    Path* path = path_new_empty(curve_type == PathType_Ver1Compati ? PathType_Ver1Compati : PathType_Normal);
    if (!path) return nullptr;
    try {
        for (FitSample* s = static_cast<FitSample*>(samples->first); s;) {
            ControlPoint* cp = path_add_ctlpt_at(path, nullptr, &s->pos, s->width, s->density);
            if (!cp) err_abort();
            cp->body.end_mark = s->end_mark;
            cp->body.corner = s->corner;
            cp->body.selected = s->selected;
            cp->stroke_sample = s;
            s = ctlpt_prspts_from_samples(cp, s);
        }
    } catch (const ErrAbort&) {
        path_free(path);
        return nullptr;
    }
    path_curve_compute(path);
    return path;
}

void path_fit_error(StrokeFitter* fitter, Path* path)
{
    fitter->max_error = 0.0;
    fitter->worst_sample = nullptr;
    for (auto* p = static_cast<ControlPoint*>(path->ctlpts.first); p && p->next; p = p->next) {
        auto* r = static_cast<FitSample*>(p->stroke_sample);
        if (!r) continue;
        const CubicBezier b = segment_of(p, p->next);
        if (!r->span) r->span = span_record_new();
        SpanRecord* rec = r->span;
        if (!same_tail(rec->bezier, b)) {
            rec->max_error = 0.0;
            rec->worst_sample = nullptr;
            ErrorWalk e = {};
            e.ratio = arc_ratio(p, r);
            e.record = rec;
            e.sample = r->next;
            if (e.sample && !opens_run(e.sample)) {
                e.walk.offset = e.ratio * r->dist;
                e.walk.point_fn = error_point;
                curve_walk(&b, 0.0, 1.0, 16, &e.walk);
            }
            rec->bezier = b;
        }
        if (rec->max_error > fitter->max_error) {
            fitter->max_error = rec->max_error;
            fitter->worst_sample = rec->worst_sample;
        }
    }
}

void path_fit_pressure(StrokeFitter* fitter, Path* path, double limit)
{
    const int passes = fitter->fit_all_pressure ? 3 : 1;
    if (!fitter->fit_all_pressure && path->ctlpts.first && static_cast<ControlPoint*>(path->ctlpts.first)->next &&
        static_cast<ControlPoint*>(path->ctlpts.first)->next->next)
        return;
    const bool cubic = path->header.curve_type != PathType_Ver1Compati;
    for (auto* p = static_cast<ControlPoint*>(path->ctlpts.first); p && p->next; p = p->next) {
        auto* r = static_cast<FitSample*>(p->stroke_sample);
        if (!r) continue;
        const double ratio = arc_ratio(p, r);
        for (int pass = 0; pass < passes; pass++) {
            double worst;
            FitSample* s = pressure_worst(p, p->next, r, ratio, cubic, &worst);
            if (!s || limit > worst) break;
            s->is_prspt = 1;
            prspts_clear(p);
            ctlpt_prspts_from_samples(p, r);
            for (auto* q = static_cast<PressurePoint*>(p->prspts.first); q; q = q->next)
                q->arc_pos = q->body.t * p->segment_length;
        }
        prspts_tidy(p);
    }
}

void segment_to_samples(Path* path, ControlPoint* p, ListHead* out)
{
    const bool cubic = path->header.curve_type != PathType_Ver1Compati;
    ControlPoint* q = path_ctlpt_next(path, p);
    const CubicBezier b = q ? segment_of(p, q) : CubicBezier{{p->body.pos, p->body.pos, p->body.pos, p->body.pos}};
    ListHead made = {};
    SampleWalk s = {};
    s.out = &made;
    s.last = p->body.pos;
    s.width = p->body.width;
    s.density = p->body.density;
    s.curve_selected = p->body.curve_selected;
    width_cursor_begin(&s.cursor, p, q, cubic);
    if (q) prspts_place(p, b);
    s.prspt = q ? static_cast<PressurePoint*>(p->prspts.first) : nullptr;
    s.walk.end_fn = sample_piece_end;
    if (s.prspt) {
        s.walk.point_fn = sample_prspt;
        s.walk.offset = s.prspt->arc_pos;
    }
    // The samples of a cubic path keep the segment they lie on, for a
    // piece cut out of it to take its handles from.
    if (path->header.curve_type == PathType_CubicBezier && q) {
        s.span = span_record_new();
        s.span->bezier = b;
    }
    try {
        curve_walk(&b, 0.0, 1.0, 16, &s.walk);
    } catch (const ErrAbort&) {
        span_record_release(s.span);
        fit_samples_free(&made);
        throw;
    }
    span_record_release(s.span);
    if (auto* first = static_cast<FitSample*>(made.first)) {
        first->is_break = 1;
        first->end_mark = p->body.end_mark;
        first->corner = p->body.corner;
        first->selected = p->body.selected;
    }
    FitSampleOps::splice_before(out, nullptr, &made);
}

void path_to_samples(Path* path, ListHead* out)
{
    for (auto* p = static_cast<ControlPoint*>(path->ctlpts.first); p; p = p->next) segment_to_samples(path, p, out);
}

Path* path_fit_finish(StrokeFitter* fitter, Path* path)
{
    path_curve_compute(path);
    path_fit_pressure(fitter, path, STROKE_FIT_PRESSURE_LIMIT);
    for (auto* cp = static_cast<ControlPoint*>(path->ctlpts.first); cp; cp = cp->next)
        for (auto* r = static_cast<PressurePoint*>(cp->prspts.first); r; r = r->next) {
            r->body.t = std::fmin(std::fmax(r->body.t, 0.01), 0.99);
            r->arc_pos = r->body.t * cp->segment_length;
        }
    return path;
}

Path* path_from_samples_cubic(StrokeFitter* fitter, ListHead* samples, double min_length)
{
    double total = 0.0;
    for (auto* s = static_cast<FitSample*>(samples->first); s; s = s->next) total += s->dist;
    auto* first = static_cast<FitSample*>(samples->first);
    if (!first || total < min_length) return nullptr;
    first->is_end = 1;
    static_cast<FitSample*>(samples->last)->is_end = 1;
    Path* path = path_new_empty(PathType_CubicBezier);
    if (!path) err_abort();
    try {
        for (FitSample* s = first; s;) {
            ControlPoint* cp = path_add_ctlpt_at(path, nullptr, &s->pos, s->width, s->density);
            if (!cp) err_abort();
            cp->body.end_mark = s->end_mark;
            cp->body.corner = s->corner;
            cp->body.selected = s->selected;
            cp->stroke_sample = s;
            // An end that is no control point of the path cut: a cut end.
            cp->mark_moved = s->is_end && !s->is_break;
            s = ctlpt_prspts_from_samples(cp, s);
        }
    } catch (const ErrAbort&) {
        path_free(path);
        throw;
    }
    // Each segment is the part of the uncut segment it lies on: split off
    // before a cut start and after a cut end.
    for (auto* p = static_cast<ControlPoint*>(path->ctlpts.first); p && p->next; p = p->next) {
        ControlPoint* q = p->next;
        const auto* ps = static_cast<const FitSample*>(p->stroke_sample);
        const auto* qs = static_cast<const FitSample*>(q->stroke_sample);
        if (!ps->span) continue;
        CubicBezier part = ps->span->bezier, before, after;
        const double c = ps->param;
        if (p->mark_moved && q->mark_moved) {
            bezier_split(&part, c, &before, &after);
            const double u = c < 1.0 ? (qs->param - c) / (1.0 - c) : 1.0;
            bezier_split(&after, u, &part, &before);
        } else if (p->mark_moved) {
            bezier_split(&part, c, &before, &part);
        } else if (q->mark_moved) {
            bezier_split(&part, qs->param, &part, &after);
        }
        p->body.handle_out = part.p[1];
        q->body.handle_in = part.p[2];
    }
    return path_fit_finish(fitter, path);
}

void stroke_samples_presmooth(ListHead* samples)
{
    for (auto* s = static_cast<FitSample*>(samples->first); s; s = s->next) s->is_break = 1;
    Path* path = path_from_samples(samples, PathType_Normal);
    if (!path) err_abort();
    fit_samples_free(samples);
    try {
        path_to_samples(path, samples);
    } catch (const ErrAbort&) {
        path_free(path);
        throw;
    }
    path_free(path);
    for (auto* s = static_cast<FitSample*>(samples->first); s; s = s->next) s->is_break = 0;
}

namespace {

double direction(const FitSample* from, const FitSample* to)
{
    return std::atan2(to->pos.y - from->pos.y, to->pos.x - from->pos.x);
}

bool turns(double a, double reference) { return std::fabs(angle_diff(reference, a)) >= 1.5707963267948966; }

// A hook at the start: from the first sample B at trim_length along the
// stroke, the pairs are followed back towards the start while they keep to
// B's direction; where one turns away by a right angle or more, the samples
// before it go.
void trim_start(ListHead* samples, double trim_length)
{
    auto* first = static_cast<FitSample*>(samples->first);
    double sum = 0.0;
    FitSample* b = first->next;
    for (; b; b = b->next) {
        sum += b->prev->dist;
        if (sum >= trim_length) break;
    }
    if (!b) return;
    const double reference = direction(b, b->prev);
    for (FitSample* later = b->prev; later && later->prev; later = later->prev) {
        if (!turns(direction(later, later->prev), reference)) continue;
        while (samples->first != later) sample_remove(samples, static_cast<FitSample*>(samples->first));
        return;
    }
}

void trim_end(ListHead* samples, double trim_length)
{
    auto* last = static_cast<FitSample*>(samples->last);
    double sum = 0.0;
    FitSample* b = last->prev;
    for (; b; b = b->prev) {
        sum += b->dist;
        if (sum >= trim_length) break;
    }
    if (!b) return;
    const double reference = direction(b, b->next);
    for (FitSample* earlier = b->next; earlier && earlier->next; earlier = earlier->next) {
        if (!turns(direction(earlier, earlier->next), reference)) continue;
        while (samples->last != earlier) sample_remove(samples, static_cast<FitSample*>(samples->last));
        earlier->dist = 0.0;
        earlier->span_end = earlier->pos;
        return;
    }
}

void unit(Vec2* out, const FitSample* s)
{
    out->x = s->span_end.x - s->pos.x;
    out->y = s->span_end.y - s->pos.y;
    const double l = std::hypot(out->x, out->y);
    if (l > 0.0) out->x /= l, out->y /= l;
}

} // namespace

Path* stroke_to_path(Canvas* canvas, StrokeFitter* fitter, ListHead* samples, double min_length, double tolerance,
                     double trim_length, u8 curve_type, u8 clean_ends)
{
    auto* p = static_cast<FitSample*>(samples->first);
    if (!p) return nullptr;
    // Repeats of the first sample are one sample: the smaller factors and
    // any break of them.
    double total = 0.0;
    for (FitSample* s = p; s; s = s->next) total += s->dist;
    while (FitSample* q = p->next) {
        if (q->pos.x != p->pos.x || q->pos.y != p->pos.y) break;
        q->width = std::fmin(q->width, p->width);
        q->density = std::fmin(q->density, p->density);
        q->is_break |= p->is_break;
        sample_remove(samples, p);
        p = q;
    }
    if (min_length > total) return nullptr;
    if (clean_ends && trim_length > 0.0 && p->next) {
        trim_start(samples, trim_length);
        trim_end(samples, trim_length);
    }
    auto* first = static_cast<FitSample*>(samples->first);
    auto* last = static_cast<FitSample*>(samples->last);
    // A stroke that ends where it began: its ends are no breaks, and without
    // a break inside the farthest sample from the start is one.
    if (first != last && std::fmax(std::fabs(first->pos.x - last->pos.x), std::fabs(first->pos.y - last->pos.y)) < 0.1) {
        first->is_break = last->is_break = 0;
        bool inner = false;
        for (FitSample* s = first->next; s != last; s = s->next) inner = inner || s->is_break;
        if (!inner) {
            FitSample* far = nullptr;
            double best = -1.0;
            for (FitSample* s = first->next; s != last; s = s->next) {
                const double dx = s->pos.x - first->pos.x, dy = s->pos.y - first->pos.y;
                if (dx * dx + dy * dy > best) best = dx * dx + dy * dy, far = s;
            }
            if (far) far->is_break = 1;
        }
    }
    if (clean_ends) {
        for (FitSample* s = first->next; s && s->next; s = s->next) {
            if (s->dist <= 0.0 || s->prev->dist <= 0.0) continue;
            Vec2 a, b;
            unit(&a, s->prev);
            unit(&b, s);
            if (a.x * b.x + a.y * b.y < 0.95) s->corner = 1;
        }
    }
    first->is_end = last->is_end = 1;

    // Each pass puts a control point at the worst sample, unless a point is
    // there or next to it already.
    int n = 0;
    for (;;) {
        path_free(fitter->path);
        fitter->path = path_from_samples(samples, curve_type);
        if (!fitter->path) err_abort();
        path_fit_error(fitter, fitter->path);
        if (tolerance > fitter->max_error) break;
        FitSample* w = fitter->worst_sample;
        if (!w || w->is_break || w->is_end || (w->prev && opens_run(w->prev)) || (w->next && opens_run(w->next)))
            break;
        if (n + 1 >= STROKE_FIT_PASS_LIMIT) {
            // The path of the last pass stays; its new break is not used.
            if (layer_notice_post) layer_notice_post(canvas, L"Error_CtlptMaxCount");
            break;
        }
        w->is_break = 1;
        n++;
    }
    Path* path = fitter->path;
    fitter->path = nullptr;
    return path_fit_finish(fitter, path);
}
