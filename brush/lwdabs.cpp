// Linework dabs: the path walk (Bezier halving into pieces of at most one
// pixel, dabs every spacing along each piece), the measuring and drawing
// passes of anti-aliased strokes with their runs, the hard dabs of binary
// strokes and the control-point bounds.
//
// Why two passes: the measuring pass counts the dabs the path takes and sums
// their spacing m; the drawing pass walks again with every spacing scaled by
// d / m (d the path length), so the dabs land evenly from the first control
// point to the last instead of leaving a gap of up to one spacing at the end.
#include "brush/copy.h"
#include "brush/dabshape.h"
#include "brush/lwrender.h"
#include "brush/pixelstep.h"
#include "foundation/err.h"
#include "pixel/tilepool.h"
#include "raster/bezier.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

constexpr double kTinyPiece = 1.0 / 1048576.0; // 2^-20: a piece this short puts its dabs at its start
constexpr double kMinStep = 1.0 / 16.0;        // dabs never come closer than this along the path
constexpr int kWalkDepth = 16;
// The spacing ratio is raised by this relative amount: in exact arithmetic
// the dab after the last measured one lands exactly on the path's end, where
// the rounding of two differently ordered length sums would decide whether
// the drawing pass asks for one entry more than the measuring pass made.
constexpr double kRatioNudge = 1e-9;

PointEntry* entry_at(const DabChainCursor& c) { return &c.chunk->entries[c.index]; }

// Past the end of a full chunk the cursor moves on to the next one, when
// there is one.
void cursor_settle(DabChainCursor* c)
{
    while (c->chunk && c->index >= c->chunk->count && c->chunk->next) {
        c->chunk = c->chunk->next;
        c->index = 0;
    }
}

bool cursor_valid(DabChainCursor* c)
{
    cursor_settle(c);
    return c->chunk && c->index < c->chunk->count;
}

void cursor_step(DabChainCursor* c)
{
    c->index++;
    cursor_settle(c);
}

PointEntry* chain_append(PointChunkOwner* owner, DabChainCursor* where)
{
    PointChunk* c = point_chunk_next(owner);
    const u32 j = c->count++;
    auto* e = &c->entries[j];
    memset(e, 0, sizeof *e);
    if (where) *where = {c, j};
    return e;
}

// Drops every entry from the cursor on: entries the drawing pass did not
// reach would otherwise keep their measured spacing where a dab belongs.
void chain_truncate(PointChunkOwner* owner, DabChainCursor at)
{
    if (!owner->first || !at.chunk) return;
    PointChunk* keep = at.chunk;
    if (at.index < keep->count) keep->count = at.index;
    PointChunk* rest = keep->next;
    keep->next = nullptr;
    owner->first->last = keep;
    while (rest) {
        PointChunk* next = rest->next;
        tilepool_free_color16x4(owner->worker, rest);
        rest = next;
    }
}

u16 q15(double v)
{
    const double s = std::rint(v * 32768.0);
    return (u16)(s < 0.0 ? 0.0 : s > 65535.0 ? 65535.0 : s);
}

StrokeSample sample_lerp(const StrokeSample& a, const StrokeSample& b, double t)
{
    StrokeSample s = a;
    s.x = a.x + (b.x - a.x) * t;
    s.y = a.y + (b.y - a.y) * t;
    s.size = a.size + (b.size - a.size) * t;
    s.density = a.density + (b.density - a.density) * t;
    return s;
}

StrokeSample sample_at(const VectorRunState& run, const ControlPoint* cp)
{
    StrokeSample s = {};
    s.x = run.origin.x + cp->body.pos.x;
    s.y = run.origin.y + cp->body.pos.y;
    s.size = cp->body.width;
    s.density = cp->body.density;
    return s;
}

// Diameter of a dab at size factor w: the factor is capped at 5, and small
// strokes may taper their small dabs.
double dab_diameter(const VectorStroke* vs, const DabShapeState* state, double w)
{
    const double a = fmin(w, 5.0) * state->size;
    return vs->size_taper ? dab_size_taper(state, a) : a;
}

double density_fraction(const VectorStroke* vs, double factor)
{
    return (1.0 - vs->min_density) * fmin(factor, 1.0) + vs->min_density;
}

// Makes the dab into the state's current-dab record and the entry. Kind 0
// leaves opacity and edge bend at 0 (a run fills them in). A negative
// spacing is computed from the dab. Returns the spacing; o and d get the
// pixel-line boost inputs of the dab.
double vector_dab_make(VectorStroke* vs, StrokeCopy* copy, PointEntry* e, const StrokeSample* s, double spacing,
                      u32 kind, double* o, double* d)
{
    DabShapeState* st = &copy->shape;
    const double f = density_fraction(vs, s->density);
    const double a = dab_diameter(vs, st, s->size);
    DabSize z;
    dab_size_model(vs, st, a, vs->density, f, &z);
    double flow, flow_density;
    dab_flow(vs, a, z.o, vs->density, f, z.g, &flow, &flow_density);
    if (spacing < 0.0) spacing = fmax(dab_spacing_fraction(vs, z.o) * z.outer, kMinStep);
    DabNode* dab = vs->run.cur_dab;
    dab_shape_fill(vs, dab, z.o, flow, flow_density, f, 0.0, spacing, 0.0, z.u, z.w, z.v, z.g, kind);
    e->x = (float)s->x;
    e->y = (float)s->y;
    e->radius = dab->set_d.outer;
    e->vector.inner = dab->set_d.r0;
    e->vector.ctlpt = vs->run.ctlpt_index;
    e->vector.edge_bend = q15(dab->k1);
    e->vector.edge_blend = q15(dab->k2);
    e->vector.opacity = q15(dab->opacity);
    // Texture amount x 256: the profile's coverage at the centre's offset
    // from its pixel centre times the texture strength.
    e->vector.texture = 0;
    if (vs->has_texture) {
        const double t = dab_centre_coverage(s->x, s->y, dab) * dab_texture_strength(vs, s->density) * 256.0;
        e->vector.texture = (u16)std::clamp(std::rint(t), 0.0, 65535.0);
    }
    *o = z.o;
    *d = flow_density;
    return spacing;
}

// ---------------------------------------------------------------------------
// Walks

bool vector_segment_walk(VectorStroke* vs, StrokeCopy* copy, const StrokeSample& from, const StrokeSample& to)
{
    DabShapeState* st = &copy->shape;
    const double l = std::hypot(to.x - from.x, to.y - from.y);
    double r = st->spacing_remainder;
    while (r <= l) {
        const StrokeSample s = sample_lerp(from, to, l <= kTinyPiece ? 0.0 : r / l);
        if (!vs->run.emit(vs, copy, &s)) return false;
        r += fmax(st->spacing_step, kMinStep);
    }
    st->spacing_remainder = r - l;
    return true;
}

bool vector_curve_walk(VectorStroke* vs, StrokeCopy* copy, const CubicBezier& c, int depth)
{
    RectD box;
    if (depth == 0 || bezier_hull_bounds(&c, &box) <= 1.0) {
        VectorRunState& run = vs->run;
        StrokeSample to = run.current;
        to.x = c.p[3].x;
        to.y = c.p[3].y;
        const double l = std::hypot(to.x - run.current.x, to.y - run.current.y);
        // A piece without a finite length (damaged positions) would never be
        // walked to its end: the path stops there.
        if (!std::isfinite(l)) return false;
        double w, d;
        width_cursor_advance(&run.width, l, &w, &d);
        to.size = w;
        to.density = d;
        if (!vector_segment_walk(vs, copy, run.current, to)) return false;
        run.current = to;
        return true;
    }
    CubicBezier a, b;
    bezier_split(&c, 0.5, &a, &b);
    return vector_curve_walk(vs, copy, a, depth - 1) && vector_curve_walk(vs, copy, b, depth - 1);
}

Vec2 at_origin(const Vec2& origin, const Vec2& p) { return {origin.x + p.x, origin.y + p.y}; }

// Walks every segment of the path with the run's emit; returns the summed
// segment lengths of the segments begun.
double path_walk(VectorStroke* vs, StrokeCopy* copy, const Path* path)
{
    VectorRunState& run = vs->run;
    run.origin = {path->header.origin_x, path->header.origin_y};
    auto* first = static_cast<ControlPoint*>(path->ctlpts.first);
    if (!first) return 0.0;
    run.current = sample_at(run, first);
    const bool cubic = path->header.curve_type != PathType_Ver1Compati;
    double length = 0.0;
    i32 index = 0;
    for (ControlPoint* c = first; c; c = c->next, index++) {
        ControlPoint* n = path_ctlpt_next(path, c);
        if (!n) break;
        width_cursor_begin(&run.width, c, n, cubic);
        run.ctlpt_index = index;
        run.fresh_segment = 1;
        run.last_interval = run.width.passed;
        const Vec2& o = run.origin;
        const CubicBezier b = {
            {at_origin(o, c->body.pos), at_origin(o, c->body.handle_out), at_origin(o, n->body.handle_in),
             at_origin(o, n->body.pos)}};
        length += c->segment_length;
        if (!vector_curve_walk(vs, copy, b, kWalkDepth)) break;
    }
    return length;
}

i32 ctlpt_count(const Path* path)
{
    i32 n = 0;
    for (auto* c = static_cast<const ControlPoint*>(path->ctlpts.first); c; c = c->next) n++;
    return n;
}

VectorWorkBuffer* work_buffer(StrokeCopy* copy, u32 i) { return static_cast<VectorWorkBuffer*>(copy->work_buffers[i]); }

// ---------------------------------------------------------------------------
// Runs

// Closes the run that ends at a key dab with opacity o1 and edge bend b1:
// the run's entries (the previous key dab and the dabs after it) take values
// interpolated by the distance travelled; symmetric buffers get copies of
// the run (with the end entry, when with_end), and every entry its
// small-dab boost.
void vector_width_points(VectorStroke* vs, StrokeCopy* copy, bool with_end, double o1, double b1)
{
    VectorRunState& run = vs->run;
    if (run.run_count >= VECTOR_RUN_NONE) {
        run.run_count = 0;
        run.run_length = 0.0;
        std::swap(run.prev_dab, run.cur_dab);
        return;
    }
    const double o0 = run.prev_dab->opacity, b0 = run.prev_dab->k1;
    const i32 n = std::min(run.run_count + (with_end ? 1 : 0), (i32)VECTOR_RUN_MAX);
    DabChainCursor c = run.run_start;
    double travelled = 0.0;
    for (i32 i = 0; i < run.run_count && cursor_valid(&c); i++, cursor_step(&c)) {
        PointEntry* e = entry_at(c);
        const double t = run.run_length > 0.0 ? travelled / run.run_length : 0.0;
        e->vector.opacity = q15(o0 + (o1 - o0) * t);
        e->vector.edge_bend = q15(b0 + (b1 - b0) * t);
        travelled += run.run_spacing[i];
    }
    // Boosts run buffer by buffer, entry by entry, then over the run itself:
    // each moves the copy's last boost position.
    for (u32 j = 1; j < run.buffer_count; j++) {
        VectorWorkBuffer* buf = work_buffer(copy, j);
        c = run.run_start;
        for (i32 i = 0; i < n && cursor_valid(&c); i++, cursor_step(&c)) {
            const PointEntry* src = entry_at(c);
            PointEntry* dst = chain_append(&buf->chain, nullptr);
            *dst = *src;
            Vec2 p = {src->x, src->y};
            copy_map_point(vs, &buf->xform, &p);
            dst->x = (float)p.x;
            dst->y = (float)p.y;
            dst->radius += (float)pixel_line_boost(vs, copy, p.x, p.y, run.run_boost_o[i], run.run_boost_d[i]);
        }
    }
    c = run.run_start;
    for (i32 i = 0; i < n && cursor_valid(&c); i++, cursor_step(&c)) {
        PointEntry* e = entry_at(c);
        e->radius += (float)pixel_line_boost(vs, copy, e->x, e->y, run.run_boost_o[i], run.run_boost_d[i]);
    }
    std::swap(run.prev_dab, run.cur_dab);
    run.run_count = 0;
    run.run_length = 0.0;
}

void run_record(VectorRunState& run, double spacing, double o, double d)
{
    const i32 i = std::min(run.run_count, (i32)VECTOR_RUN_MAX - 1);
    run.run_spacing[i] = spacing;
    run.run_boost_o[i] = o;
    run.run_boost_d[i] = d;
}

// ---------------------------------------------------------------------------
// Dab emitters

bool vector_measure_dab(VectorStroke* vs, StrokeCopy* copy, const StrokeSample* s)
{
    DabShapeState* st = &copy->shape;
    const double a = dab_diameter(vs, st, s->size);
    DabSize z;
    dab_size_model(vs, st, a, vs->density, density_fraction(vs, s->density), &z);
    // The step the walk really takes, so that the drawing pass scales steps.
    const double spacing = fmax(dab_spacing_fraction(vs, z.o) * z.outer, kMinStep);
    vector_entry_set_spacing(chain_append(&vs->run.chain, nullptr), spacing);
    st->spacing_step = spacing;
    vs->run.measured += spacing;
    return true;
}

bool vector_dab_emit(VectorStroke* vs, StrokeCopy* copy, const StrokeSample* s)
{
    VectorRunState& run = vs->run;
    DabShapeState* st = &copy->shape;
    if (!cursor_valid(&run.cursor)) {
        run.overruns++;
        st->spacing_step = 0.0;
        return false;
    }
    PointEntry* e = entry_at(run.cursor);
    const double spacing = vector_entry_spacing(e) * run.ratio;
    const bool key = run.run_count >= run.run_limit || run.fresh_segment || run.width.passed != run.last_interval;
    double o, d;
    vector_dab_make(vs, copy, e, s, spacing, key ? KIND_INK_PEN : 0u, &o, &d);
    if (key) {
        if (!run.have_first_key) {
            run.have_first_key = 1;
            run.first_key_opacity = run.cur_dab->opacity;
            run.first_key_bend = run.cur_dab->k1;
        }
        vector_width_points(vs, copy, false, run.cur_dab->opacity, run.cur_dab->k1);
        run.run_start = run.cursor;
    }
    cursor_step(&run.cursor);
    run_record(run, spacing, o, d);
    run.run_count++;
    run.run_length += spacing;
    run.fresh_segment = 0;
    run.last_interval = run.width.passed;
    st->spacing_step = spacing;
    return true;
}

// The dab at a path's end (or its only point), computed in full; it closes
// the run.
void vector_point_dab(VectorStroke* vs, StrokeCopy* copy, const ControlPoint* cp, i32 index)
{
    VectorRunState& run = vs->run;
    const StrokeSample s = sample_at(run, cp);
    DabChainCursor where;
    PointEntry* e = chain_append(&run.chain, &where);
    run.ctlpt_index = index;
    double o, d;
    const double spacing = vector_dab_make(vs, copy, e, &s, -1.0, KIND_INK_PEN, &o, &d);
    if (run.run_count >= VECTOR_RUN_NONE) {
        run.run_count = 0;
        run.run_length = 0.0;
        run.run_start = where;
    }
    run_record(run, spacing, o, d);
    vector_width_points(vs, copy, true, run.cur_dab->opacity, run.cur_dab->k1);
}

bool vector_dab_emit_binary(VectorStroke* vs, StrokeCopy* copy, const StrokeSample* s)
{
    DabShapeState* st = &copy->shape;
    const Vec2 p = {s->x, s->y};
    Vec2 at;
    if (pixel_step(vs, st, &p, &at)) {
        const double m = st->min_size;
        double b = ((1.0 - m) * s->size + m) * st->size;
        if (b > 0.0 && b < 1.0) b = 1.0;
        st->countdown = std::max((i32)std::rint(dab_spacing_fraction(vs, b) * b), 1);
        PointEntry* e = chain_append(&vs->run.chain, nullptr);
        e->x = (float)at.x;
        e->y = (float)at.y;
        e->radius = (float)(b * 0.5);
        e->vector.ctlpt = vs->run.ctlpt_index;
        e->vector.opacity = 0x8000;
    }
    st->spacing_step = 0.15;
    return true;
}

void binary_point_dab(VectorStroke* vs, StrokeCopy* copy, const ControlPoint* cp, i32 index)
{
    const StrokeSample s = sample_at(vs->run, cp);
    const double m = copy->shape.min_size;
    double b = ((1.0 - m) * s.size + m) * copy->shape.size;
    if (b > 0.0 && b < 1.0) b = 1.0;
    auto snap = [](double v) { return std::rint(v * 256.0) / 256.0 + 1.0 / 512.0; };
    PointEntry* e = chain_append(&vs->run.chain, nullptr);
    e->x = (float)snap(s.x);
    e->y = (float)snap(s.y);
    e->radius = (float)(b * 0.5);
    e->vector.ctlpt = index;
    e->vector.opacity = 0x8000;
}

void bounds_empty(Rect* r) { *r = {0x7fffffff, 0x7fffffff, (i32)0x80000000, (i32)0x80000000}; }

} // namespace

// ---------------------------------------------------------------------------

double vector_path_measure(VectorStroke* vs, StrokeCopy* copy, const Path* path)
{
    VectorRunState& run = vs->run;
    run.emit = vector_measure_dab;
    run.measured = 0.0;
    copy->shape.spacing_remainder = 0.0;
    copy->shape.spacing_step = 0.0;
    return path_walk(vs, copy, path);
}

void vector_path_draw(VectorStroke* vs, StrokeCopy* copy, const Path* path, double length)
{
    VectorRunState& run = vs->run;
    const double m = run.measured;
    run.ratio = length > 0.0 && m > 0.0 ? std::max(length / m * (1.0 + kRatioNudge), 0.75) : 1.0;
    run.emit = vector_dab_emit;
    copy->shape.spacing_remainder = 0.0;
    run.run_length = 0.0;
    run.overruns = 0;
    run.cursor = {run.chain.first, 0};
    run.run_start = run.cursor;
    run.run_count = VECTOR_RUN_NONE;
    path_walk(vs, copy, path);
    if (run.cursor.chunk) chain_truncate(&run.chain, run.cursor);
    auto* last = static_cast<ControlPoint*>(path->ctlpts.last);
    if (!last) return;
    if (!path_ctlpt_next(path, last)) {
        vector_point_dab(vs, copy, last, ctlpt_count(path) - 1);
    } else if (run.run_count > 0 && run.run_count < VECTOR_RUN_NONE && run.have_first_key) {
        // A closed path ends where it began: its last run is spread towards
        // the first key dab, which sits at the end of the closing segment.
        vector_width_points(vs, copy, false, run.first_key_opacity, run.first_key_bend);
    }
}

Rect vector_ctlpt_bounds(const Path* path, const PointChunkOwner* chain)
{
    Rect all;
    bounds_empty(&all);
    auto* cp = path ? static_cast<ControlPoint*>(path->ctlpts.first) : nullptr;
    for (auto* c = cp; c; c = c->next) bounds_empty(&c->segment_bounds);
    i32 index = 0;
    for (const PointChunk* k = chain->first; k && cp; k = k->next)
        for (u32 j = 0; j < k->count; j++) {
            const auto* e = &k->entries[j];
            while (index < e->vector.ctlpt) {
                cp = cp->next;
                index++;
                if (!cp) {
                    err_app(ERRCAT_INCOHERENT, L"Ctlpt seek overrun.");
                    goto done;
                }
            }
            const Rect box = {dab_floor(e->x - e->radius), dab_floor(e->y - e->radius), dab_ceil(e->x + e->radius),
                              dab_ceil(e->y + e->radius)};
            rect_union(&cp->segment_bounds, &cp->segment_bounds, &box);
        }
done:
    if (path)
        for (auto* c = static_cast<ControlPoint*>(path->ctlpts.first); c; c = c->next)
            if (!rect_is_empty(&c->segment_bounds)) rect_union(&all, &all, &c->segment_bounds);
    if (path) const_cast<Path*>(path)->bounds = all;
    return all;
}

void vector_stroke_dabs(VectorStroke* vs, StrokeCopy* copy, Shape* shape)
{
    VectorRunState& run = vs->run;
    VectorWorkBuffer* first = work_buffer(copy, 0);
    const Path* path = first->path;
    bounds_empty(&shape->bounds);
    if (!path || !path->ctlpts.first) return;
    if (run.single_point) {
        run.origin = {path->header.origin_x, path->header.origin_y};
        run.ratio = 1.0;
        run.run_count = VECTOR_RUN_NONE;
        vector_point_dab(vs, copy, static_cast<ControlPoint*>(path->ctlpts.first), 0);
    } else {
        const double length = vector_path_measure(vs, copy, path);
        vector_path_draw(vs, copy, path, length);
    }
    first->chain = run.chain;
    run.chain.first = nullptr;
    for (u32 j = 0; j < run.buffer_count; j++) {
        VectorWorkBuffer* buf = work_buffer(copy, j);
        if (!buf->chain.first) continue;
        const Rect r = vector_ctlpt_bounds(buf->path, &buf->chain);
        if (!rect_is_empty(&r)) rect_union(&shape->bounds, &shape->bounds, &r);
    }
}

namespace {

// The binary dabs of one work buffer's path into its own chain; the path's
// control point bounds join the shape's.
void vector_path_dabs_binary(VectorStroke* vs, StrokeCopy* copy, Shape* shape, VectorWorkBuffer* buf)
{
    VectorRunState& run = vs->run;
    const Path* path = buf->path;
    if (!path || !path->ctlpts.first) return;
    DabShapeState* st = &copy->shape;
    st->xform = buf->xform;
    st->has_last = 0;
    st->countdown = 0;
    st->spacing_remainder = 0.0;
    st->spacing_step = 0.0;
    run.chain = {nullptr, buf->slot};
    run.emit = vector_dab_emit_binary;
    path_walk(vs, copy, path);
    auto* last = static_cast<ControlPoint*>(path->ctlpts.last);
    if (!path_ctlpt_next(path, last)) binary_point_dab(vs, copy, last, ctlpt_count(path) - 1);
    buf->chain = run.chain;
    run.chain.first = nullptr;
    const Rect r = vector_ctlpt_bounds(path, &buf->chain);
    if (!rect_is_empty(&r)) rect_union(&shape->bounds, &shape->bounds, &r);
}

} // namespace

void vector_stroke_dabs_binary(VectorStroke* vs, StrokeCopy* copy, Shape* shape)
{
    bounds_empty(&shape->bounds);
    for (u32 j = 0; j < vs->run.buffer_count; j++) vector_path_dabs_binary(vs, copy, shape, work_buffer(copy, j));
}
