// Operations on whole paths and shapes, on pressure points, and the
// change-shape and bevel tools. Every operation first clears the edit marks
// of the whole layer: the marks an earlier operation left on other paths
// must not take part. The drag session records the layer around the
// operation, so a path or shape made or freed here is undone with it.
#include "vector/vecops_paths.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/display.h"
#include "document/layer.h"
#include "foundation/err.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/undo.h"
#include "raster/bezier.h"
#include "tools/tooltypes.h"
#include "vector/copyshapes.h"
#include "vector/vecedit.h"
#include "vector/vector_compose.h"
#include "vector/vector_history.h"
#include "vector/vector_hover.h"
#include "vector/vector_layer.h"
#include "vector/vector_record.h"
#include "view/behaviour.h"

namespace {

using X = VectorEditContext;
using LayerPathOps = ListOps<offsetof(Path, layer_next)>;
using LayerShapeOps = ListOps<offsetof(Shape, next)>;

VectorLayerState* state_of(Layer* l) { return static_cast<VectorLayerState*>(l->vector_state); }
Path* paths_of(Layer* l) { return static_cast<Path*>(state_of(l)->paths_first); }
Shape* shapes_of(Layer* l) { return static_cast<Shape*>(state_of(l)->shapes_first); }
ControlPoint* points_of(const Path* p) { return static_cast<ControlPoint*>(p->ctlpts.first); }
PressurePoint* prspts_of(const ControlPoint* c) { return static_cast<PressurePoint*>(c->prspts.first); }
Path* paths_of(const Shape* s) { return static_cast<Path*>(s->paths.first); }

bool has_selection(const Path* p)
{
    for (const ControlPoint* c = points_of(p); c; c = c->next)
        if (c->body.selected || c->body.curve_selected) return true;
    return false;
}

void marks_clear(Path* p)
{
    for (ControlPoint* c = points_of(p); c; c = c->next) {
        c->mark_moved = c->mark_curve = c->mark_prs = 0;
        for (PressurePoint* q = prspts_of(c); q; q = q->next) q->edit_mark = 0;
    }
    p->mark_curve_sel = p->mark_remove_whole = p->scratch_mark = 0;
    if (p->shape) p->shape->duplicate_target = nullptr;
}

void layer_marks_clear(X* x)
{
    for (Path* p = paths_of(x->layer); p; p = p->layer_next) marks_clear(p);
}

// New ids of the layer; used up, the operation fails (reported) and its
// step is rolled back.
u32 new_path_id(Layer* l)
{
    const u32 id = vector_layer_new_path_id(l);
    if (!id) err_abort();
    return id;
}

u32 new_shape_id(Layer* l)
{
    const u32 id = vector_layer_new_shape_id(l);
    if (!id) err_abort();
    return id;
}

// A new empty shape with the properties before `before` (on top when
// null); the stacking numbers follow the list again.
Shape* shape_insert(Layer* l, const ShapeProperties& props, Shape* before)
{
    Shape* s = shape_new(new_shape_id(l), &props);
    if (!s) err_abort();
    VectorLayerState* st = state_of(l);
    ListHead shapes = {st->shapes_first, st->shapes_last};
    LayerShapeOps::insert_before(&shapes, before, s);
    st->shapes_first = shapes.first, st->shapes_last = shapes.last;
    vector_layer_shape_added(st, s);
    u32 z = 0;
    for (Shape* k = shapes_of(l); k; k = k->next) k->z_order = ++z;
    return s;
}

// The path (in no list) at the end of the shape's paths. The layer's paths
// stay in shape order, as a load or an undo lists them.
void path_insert(Layer* l, Shape* s, Path* p)
{
    p->shape_next = p->shape_prev = nullptr;
    shape_add_path(s, p);
    VectorLayerState* st = state_of(l);
    ListHead paths = {};
    for (Shape* k = shapes_of(l); k; k = k->next)
        for (Path* q = paths_of(k); q; q = q->shape_next) {
            q->layer_next = q->layer_prev = nullptr;
            LayerPathOps::append(&paths, q);
        }
    st->paths_first = paths.first, st->paths_last = paths.last;
}

// The path an operation on shapes takes for each shape: with a selection
// on the pressed path, the first path with a selection of every shape,
// else the pressed path alone.
template <class F> void for_shape_paths(X* x, F f)
{
    if (!has_selection(x->path)) return f(x->path);
    for (Shape* s = shapes_of(x->layer); s; s = s->next)
        for (Path* p = paths_of(s); p; p = p->shape_next)
            if (has_selection(p)) {
                f(p);
                break;
            }
}

// The displacement of a path's origin: the drag's, in whole pixels for
// strokes of a whole-pixel tool.
void move_origin(const X* x, Path* p)
{
    double dx = x->delta[0], dy = x->delta[1];
    if (p->shape && p->shape->props.pixel_snap) dx = std::round(dx), dy = std::round(dy);
    p->header.origin_x = p->saved_header.origin_x + dx;
    p->header.origin_y = p->saved_header.origin_y + dy;
}

// ---- duplicate ----

bool duplicate_begin(X* x)
{
    layer_marks_clear(x);
    // The pressed point or curve alone when it is not selected, else every
    // path with a selection.
    const bool alone = (x->part == VECPART_CTLPT && !x->ctlpt->body.selected) ||
                       (x->part == VECPART_CURVE && !x->ctlpt->body.curve_selected);
    std::vector<Path*> sources;
    for (Path* p = paths_of(x->layer); p; p = p->layer_next)
        if (alone ? p == x->path : has_selection(p)) sources.push_back(p);
    if (sources.empty()) return false;
    for (Path* p = paths_of(x->layer); p; p = p->layer_next)
        for (ControlPoint* c = points_of(p); c; c = c->next) c->body.selected = c->body.curve_selected = 0;
    for (Path* src : sources) {
        const u32 id = new_path_id(x->layer);
        Path* copy = path_clone(src);
        copy->id = id;
        // The copies come out selected as curves, nothing else.
        for (ControlPoint* c = points_of(copy); c; c = c->next) c->body.curve_selected = path_ctlpt_next(copy, c) != nullptr;
        // All copies of one shape go into one new shape right above it.
        Shape* from = src->shape;
        if (!from->duplicate_target) {
            try {
                from->duplicate_target = shape_insert(x->layer, from->props, from->next);
            } catch (...) {
                path_free(copy);
                throw;
            }
        }
        path_insert(x->layer, from->duplicate_target, copy);
        copy->scratch_mark = 1;
        copy->saved_header = copy->header;
    }
    for (Shape* s = shapes_of(x->layer); s; s = s->next) s->duplicate_target = nullptr;
    x->changed = 1;
    return true;
}

void duplicate_step(X* x)
{
    for (Path* p = paths_of(x->layer); p; p = p->layer_next)
        if (p->scratch_mark) move_origin(x, p);
}

// ---- move shape ----

bool move_shape_begin(X* x)
{
    layer_marks_clear(x);
    for_shape_paths(x, [&](Path* taken) {
        Shape* s = taken->shape;
        s->saved_props = s->props;
        for (Path* p = paths_of(s); p; p = p->shape_next) {
            p->scratch_mark = 1;
            p->saved_header = p->header;
        }
    });
    x->changed = 1;
    return true;
}

void move_shape_step(X* x)
{
    for (Shape* s = shapes_of(x->layer); s; s = s->next) {
        Path* first = paths_of(s);
        if (!first || !first->scratch_mark) continue;
        for (Path* p = first; p; p = p->shape_next) move_origin(x, p);
        // The symmetry centre moves with the first path.
        if (s->props.symm_count) {
            s->props.symm_x = s->saved_props.symm_x + (first->header.origin_x - first->saved_header.origin_x);
            s->props.symm_y = s->saved_props.symm_y + (first->header.origin_y - first->saved_header.origin_y);
        }
    }
}

// ---- materialise ----

// The copy takes the source's outline and the bevels of its points, which
// the symmetry copies do not carry.
void copy_look(Path* copy, const Path* src)
{
    if (src->line_props) {
        if (!path_line_props(copy)) err_abort();
        *copy->line_props = *src->line_props;
    }
    const ControlPoint* s = points_of(src);
    for (ControlPoint* c = points_of(copy); c && s; c = c->next, s = s->next) {
        if (!s->bevel) continue;
        if (!ctlpt_bevel(c)) err_abort();
        *c->bevel = *s->bevel;
    }
}

void materialize_shape(X* x, Shape* s)
{
    const i32 n = shape_symmetry_total(&s->props);
    if (n <= 0) {
        s->props.symm_count = 0;
        return;
    }
    for (Path* p = paths_of(s); p; p = p->shape_next)
        if (path_symmetry_copies(p)) err_abort();
    s->props.symm_x = s->props.symm_y = s->props.symm_angle = 0;
    s->props.symm_count = 0;
    s->props.symm_mirror = 0;
    Shape* after = s->next;
    // The i-th new shape takes the i-th copy of every path.
    for (i32 i = 1; i < n; i++) {
        Shape* t = shape_insert(x->layer, s->props, after);
        for (Path* p = paths_of(s); p; p = p->shape_next) {
            auto* copy = static_cast<Path*>(p->copies.first);
            if (!copy) err_abort();
            const u32 id = new_path_id(x->layer);
            ShapePathOps::remove(&p->copies, copy);
            copy->id = id;
            path_insert(x->layer, t, copy);
            copy_look(copy, p);
        }
    }
    for (Path* p = paths_of(s); p; p = p->shape_next) path_symmetry_copies(p); // none are left to keep
    x->changed = 1;
}

bool materialize_begin(X* x)
{
    layer_marks_clear(x);
    std::vector<Shape*> shapes;
    for_shape_paths(x, [&](Path* p) { shapes.push_back(p->shape); });
    for (Shape* s : shapes) materialize_shape(x, s);
    return true;
}

// ---- connect ----

struct TempPath {
    Path* p = nullptr;
    ~TempPath() { path_free(p); }
};

ControlPoint* find_point(Path* p, u32 id)
{
    for (ControlPoint* c = points_of(p); c; c = c->next)
        if (c->id == id) return c;
    return nullptr;
}

void prspts_free(ControlPoint* c)
{
    while (c->prspts.first) mem_free(PrsptOps::remove(&c->prspts, c->prspts.first));
}

// The run was collected in reverse: each point takes over the pressure
// points of the curve that now starts at it, the former curve of its new
// successor, at 1 - t and in reverse order; cubic handles swap sides.
void run_reverse(std::vector<ControlPoint*>& run, bool cubic)
{
    for (size_t i = 0; i + 1 < run.size(); i++) {
        ControlPoint* c = run[i];
        ControlPoint* from = run[i + 1];
        prspts_free(c);
        while (PressurePoint* q = static_cast<PressurePoint*>(from->prspts.last)) {
            PrsptOps::remove(&from->prspts, q);
            q->body.t = 1.0 - q->body.t;
            PrsptOps::append(&c->prspts, q);
            // They keep their ids: the point's counter must not fall behind them.
            if (q->id > c->last_prspt_id) c->last_prspt_id = q->id;
        }
    }
    if (!cubic) return;
    for (ControlPoint* c : run) {
        const Vec2 in = c->body.handle_in;
        c->body.handle_in = c->body.handle_out;
        c->body.handle_out = in;
    }
}

// Takes every point off the path, in order.
std::vector<ControlPoint*> points_take(Path* p)
{
    std::vector<ControlPoint*> all;
    while (p->ctlpts.first) all.push_back(static_cast<ControlPoint*>(CtlptOps::remove(&p->ctlpts, p->ctlpts.first)));
    return all;
}

void points_free(const std::vector<ControlPoint*>& list)
{
    for (ControlPoint* c : list) ctlpt_free(c);
}

// A's dragged point a ends the joined run: the longer side of A at a (the
// side before a wins a tie) followed by a.
std::vector<ControlPoint*> run_to(Path* a_path, ControlPoint* a, bool cubic)
{
    std::vector<ControlPoint*> all = points_take(a_path);
    const size_t at = (size_t)(std::find(all.begin(), all.end(), a) - all.begin());
    std::vector<ControlPoint*> before(all.begin(), all.begin() + (ptrdiff_t)at);
    std::vector<ControlPoint*> after(all.rbegin(), all.rbegin() + (ptrdiff_t)(all.size() - at - 1));
    if (before.size() >= after.size()) {
        points_free(after);
        prspts_free(a); // its curve went with the shorter side
        before.push_back(a);
        return before;
    }
    points_free(before);
    after.push_back(a);
    run_reverse(after, cubic);
    return after;
}

// B's hit point b starts the run: b followed by the longer side of B at b
// (the side after b wins a tie).
std::vector<ControlPoint*> run_from(Path* b_path, ControlPoint* b, bool cubic)
{
    std::vector<ControlPoint*> all = points_take(b_path);
    const size_t at = (size_t)(std::find(all.begin(), all.end(), b) - all.begin());
    std::vector<ControlPoint*> before(all.rend() - (ptrdiff_t)at, all.rend());
    std::vector<ControlPoint*> after(all.begin() + (ptrdiff_t)at + 1, all.end());
    if (after.size() >= before.size()) {
        points_free(before);
        after.insert(after.begin(), b);
        return after;
    }
    points_free(after);
    prspts_free(b);
    before.insert(before.begin(), b);
    run_reverse(before, cubic);
    return before;
}

void path_join(X* x, Path* b_path, ControlPoint* b)
{
    Layer* l = x->layer;
    Path* a_path = x->path;
    // The joined path's shape goes above A's shape (above B's when that
    // comes right after A's).
    Shape* before = a_path->shape->next;
    if (before == b_path->shape) before = before->next;
    const ShapeProperties props = a_path->shape->props;
    TempPath ta, tb, joined;
    ta.p = path_clone(a_path);
    tb.p = path_clone(b_path);
    ControlPoint* a2 = find_point(ta.p, x->ctlpt->id);
    ControlPoint* b2 = find_point(tb.p, b->id);
    if (!a2 || !b2) return;
    const double dx = tb.p->header.origin_x - ta.p->header.origin_x, dy = tb.p->header.origin_y - ta.p->header.origin_y;
    std::vector<ControlPoint*> run = run_to(ta.p, a2, ta.p->header.curve_type == PathType_CubicBezier);
    std::vector<ControlPoint*> tail;
    try {
        tail = run_from(tb.p, b2, tb.p->header.curve_type == PathType_CubicBezier);
    } catch (...) {
        points_free(run);
        throw;
    }
    // B's points into A's frame.
    for (ControlPoint* c : tail) {
        c->body.pos = {c->body.pos.x + dx, c->body.pos.y + dy};
        c->body.handle_in = {c->body.handle_in.x + dx, c->body.handle_in.y + dy};
        c->body.handle_out = {c->body.handle_out.x + dx, c->body.handle_out.y + dy};
    }
    run.insert(run.end(), tail.begin(), tail.end());
    joined.p = path_new_empty(a_path->header.curve_type);
    if (!joined.p) {
        points_free(run);
        err_abort();
    }
    joined.p->header = a_path->header;
    for (size_t i = 0; i < run.size(); i++) {
        ControlPoint* c = run[i];
        if (!(c->id = path_new_ctlpt_id(joined.p))) {
            points_free(std::vector<ControlPoint*>(run.begin() + (ptrdiff_t)i, run.end()));
            err_abort();
        }
        CtlptOps::append(&joined.p->ctlpts, c);
    }
    if (ta.p->line_props) {
        if (!path_line_props(joined.p)) err_abort();
        *joined.p->line_props = *ta.p->line_props;
    }
    vector_edit_path_delete(x, a_path);
    vector_edit_path_delete(x, b_path);
    joined.p->id = new_path_id(l);
    Shape* s = shape_insert(l, props, before);
    Path* p = joined.p;
    joined.p = nullptr;
    path_insert(l, s, p);
    path_curve_compute(p);
    x->path = p;
    x->ctlpt = a2;
}

// The dragged path into the target shape, or into a new shape right above
// its own.
void path_regroup(X* x, Shape* target)
{
    Path* p = x->path;
    const u32 id = new_path_id(x->layer);
    TempPath copy;
    copy.p = path_clone(p);
    copy.p->id = id;
    if (!target) target = shape_insert(x->layer, p->shape->props, p->shape->next);
    Path* moved = copy.p;
    copy.p = nullptr;
    path_insert(x->layer, target, moved);
    vector_edit_path_delete(x, p);
    x->path = moved;
    x->ctlpt = find_point(moved, x->ctlpt_id);
}

// Even-odd inside test of the closed paths of a filled shape, with each
// curve cut into 16 chords.
bool shape_fill_hit(const Shape* s, double px, double py)
{
    if (!s->props.fillcat) return false;
    bool inside = false;
    for (const Path* p = paths_of(s); p; p = p->shape_next) {
        if (!p->header.closed) continue;
        const double ox = p->header.origin_x, oy = p->header.origin_y;
        for (const ControlPoint* c = points_of(p); c; c = c->next) {
            const ControlPoint* n = path_ctlpt_next(p, c);
            if (!n) continue;
            const CubicBezier cb = {{c->body.pos, c->body.handle_out, n->body.handle_in, n->body.pos}};
            Vec2 prev = cb.p[0];
            for (int i = 1; i <= 16; i++) {
                Vec2 at;
                bezier3_point(&at, &cb, i / 16.0);
                const double y0 = prev.y + oy, y1 = at.y + oy;
                if ((y0 > py) != (y1 > py)) {
                    const double xc = prev.x + ox + (py - y0) / (y1 - y0) * (at.x - prev.x);
                    if (px < xc) inside = !inside;
                }
                prev = at;
            }
        }
    }
    return inside;
}

bool connect_begin(X* x)
{
    if (x->part != VECPART_CTLPT) return false;
    layer_marks_clear(x);
    x->ctlpt->mark_moved = 1;
    return true;
}

// What lies under the pointer where the drag ended decides: another path's
// control point joins the two paths; on a shape layer, another path's curve
// or a shape's fill takes the path into that shape, and any other place
// into a new shape of its own.
void connect_end(X* x)
{
    ToolPointerState at = {};
    ptrstate_reset_hit(&at);
    at.cursor_pos[0] = x->current[0];
    at.cursor_pos[1] = x->current[1];
    at.ui_scale = x->ui_scale > 0 ? x->ui_scale : 1.0;
    // The drag's own ratio of canvas to view distance is the zoom.
    const double vd = std::hypot(x->view_now[0] - x->view_start[0], x->view_now[1] - x->view_start[1]);
    const double cd = std::hypot(x->delta[0], x->delta[1]);
    at.view_factor = vd > 0 && cd > 0 ? cd / vd : 1.0;
    ToolPointerState hit = at;
    const bool found = vector_paths_hit(x->layer, &at, &hit);
    if (found && hit.hit_part == VECPART_CTLPT) {
        Path* other = vector_layer_find_path(x->layer, hit.hit_path_id);
        ControlPoint* b = other && other != x->path ? find_point(other, hit.hit_ctlpt_id) : nullptr;
        if (!b) return;
        path_join(x, other, b);
        x->changed = 1;
        return;
    }
    if (x->layer->type != LAYER_TYPE_SHAP) return;
    Shape* target = nullptr;
    if (found && hit.hit_part == VECPART_CURVE) {
        Path* other = vector_layer_find_path(x->layer, hit.hit_path_id);
        if (!other || other == x->path) return;
        target = other->shape;
    } else if (!found) {
        for (Shape* s = static_cast<Shape*>(state_of(x->layer)->shapes_last); s && !target; s = s->prev)
            if (shape_fill_hit(s, x->current[0], x->current[1])) target = s;
        if (target && paths_of(target) == x->path) return;
    }
    path_regroup(x, target);
    x->changed = 1;
}

// ---- pressure points ----

PressurePoint* pressed_prspt(X* x)
{
    if (x->part != VECPART_PRSPT) return nullptr;
    for (PressurePoint* q = prspts_of(x->ctlpt); q; q = q->next)
        if (q->id == x->sub_id) return q;
    return nullptr;
}

// The parameter of the point's foot on the stored chord (0 on a chord of no
// length).
double chord_foot(const X* x, const double at[2])
{
    const double ax = x->chord[0][0], ay = x->chord[0][1];
    const double ex = x->chord[1][0] - ax, ey = x->chord[1][1] - ay;
    const double len2 = ex * ex + ey * ey;
    if (!(len2 > 0)) return 0.0;
    const double px = at[0] - x->path->header.origin_x - ax, py = at[1] - x->path->header.origin_y - ay;
    return (px * ex + py * ey) / len2;
}

// The pressed curve's chord and the press's foot on it (the press, not the
// current point: the first step may already bring later movement).
void segment_anchor(X* x)
{
    const ControlPoint* n = path_ctlpt_next(x->path, x->ctlpt);
    if (!n) return;
    x->chord[0][0] = x->ctlpt->body.pos.x, x->chord[0][1] = x->ctlpt->body.pos.y;
    x->chord[1][0] = n->body.pos.x, x->chord[1][1] = n->body.pos.y;
    x->chord_foot = chord_foot(x, x->start);
}

void prspts_save(Path* p)
{
    for (ControlPoint* c = points_of(p); c; c = c->next) {
        c->saved_body = c->body;
        for (PressurePoint* q = prspts_of(c); q; q = q->next) q->saved_body = q->body;
    }
}

// The pressed pressure point alone when it is not selected, else every
// selected pressure point of the layer.
void mark_prs_cps(X* x)
{
    x->prspt = pressed_prspt(x);
    if (x->prspt && !x->prspt->body.selected) {
        x->ctlpt->mark_prs = 1;
        x->prspt->edit_mark = 1;
        return;
    }
    for (Path* p = paths_of(x->layer); p; p = p->layer_next)
        for (ControlPoint* c = points_of(p); c; c = c->next)
            for (PressurePoint* q = prspts_of(c); q; q = q->next)
                if (q->body.selected) q->edit_mark = c->mark_prs = 1;
}

bool move_prs_begin(X* x)
{
    layer_marks_clear(x);
    mark_prs_cps(x);
    for (Path* p = paths_of(x->layer); p; p = p->layer_next) prspts_save(p);
    segment_anchor(x);
    x->changed = 1;
    return true;
}

// Every marked pressure point shifts by the press's movement along the
// pressed chord, stays within 0.01 .. 0.99 and keeps 0.01 from the
// neighbour it moves towards.
void move_prs_step(X* x)
{
    const double d = chord_foot(x, x->current) - x->chord_foot;
    for (Path* p = paths_of(x->layer); p; p = p->layer_next)
        for (ControlPoint* c = points_of(p); c; c = c->next) {
            if (!c->mark_prs) continue;
            for (PressurePoint* q = prspts_of(c); q; q = q->next)
                if (q->edit_mark) q->body.t = std::clamp(q->saved_body.t + d, 0.01, 0.99);
            if (d < 0) {
                for (PressurePoint* q = prspts_of(c); q; q = q->next)
                    if (q->edit_mark && q->prev && q->body.t < q->prev->body.t + 0.01) q->body.t = q->prev->body.t + 0.01;
            } else {
                for (auto* q = static_cast<PressurePoint*>(c->prspts.last); q; q = q->prev)
                    if (q->edit_mark && q->next && q->body.t > q->next->body.t - 0.01) q->body.t = q->next->body.t - 0.01;
            }
        }
}

// A pressure point where the press was on the curve, with the stroke's
// width and density there, so that the stroke looks the same until the
// drag changes it.
bool add_prs_begin(X* x)
{
    if (x->part != VECPART_CURVE) return false;
    layer_marks_clear(x);
    ControlPoint* c = x->ctlpt;
    ControlPoint* n = path_ctlpt_next(x->path, c);
    if (!n) return false;
    path_curve_compute(x->path);
    prspts_save(x->path);
    segment_anchor(x);
    const CubicBezier whole = {{c->body.pos, c->body.handle_out, n->body.handle_in, n->body.pos}};
    CubicBezier left, right;
    bezier_split(&whole, std::clamp(x->t, 0.0, 1.0), &left, &right);
    const double length = bezier_length(&left);
    const double f = c->segment_length > 0 ? length / c->segment_length : 0.0;
    WidthCursor cursor;
    width_cursor_begin(&cursor, c, n, x->path->header.curve_type != PathType_Ver1Compati);
    double width, density;
    width_cursor_advance(&cursor, length, &width, &density);
    PressurePoint* q = ctlpt_add_prspt_at(c, std::clamp(f, 0.01, 0.99), width, density);
    if (!q) err_abort();
    q->saved_body = q->body;
    x->prspt = q;
    c->mark_prs = 1;
    q->edit_mark = 1;
    x->changed = 1;
    return true;
}

float factor_clamp(double v, double top) { return (float)(v > 0 ? (v < top ? v : top) : 0.0); }

// 100 view pixels to the right at a user-interface scale of 1 add 1.0 to
// the marked width or density factors.
void pressure_step(X* x)
{
    const double scale = x->ui_scale > 0 ? x->ui_scale : 1.0;
    const double c = std::clamp((x->view_now[0] - x->view_start[0]) / 100.0 / scale, -5.0, 5.0);
    const bool width = x->pressure_target == 0;
    for (ControlPoint* p = points_of(x->path); p; p = p->next) {
        if (p->mark_moved) {
            if (width) p->body.width = factor_clamp(p->saved_body.width + c, 5.0);
            else p->body.density = factor_clamp(p->saved_body.density + c, 1.0);
        }
        if (!p->mark_prs) continue;
        for (PressurePoint* q = prspts_of(p); q; q = q->next) {
            if (!q->edit_mark) continue;
            if (width) q->body.width = factor_clamp(q->saved_body.width + c, 5.0);
            else q->body.density = factor_clamp(q->saved_body.density + c, 1.0);
            q->width_handle_in = q->width_handle_out = q->body.width;
        }
    }
}

bool delete_prs_begin(X* x)
{
    layer_marks_clear(x);
    mark_prs_cps(x);
    for (Path* p = paths_of(x->layer); p; p = p->layer_next)
        for (ControlPoint* c = points_of(p); c; c = c->next) {
            if (!c->mark_prs) continue;
            for (PressurePoint* q = prspts_of(c), *next; q; q = next) {
                next = q->next;
                if (!q->edit_mark) continue;
                mem_free(PrsptOps::remove(&c->prspts, q));
                x->changed = 1;
            }
        }
    return true;
}

// ---- property tools ----

bool change_shape_begin(X* x)
{
    layer_marks_clear(x);
    for_shape_paths(x, [&](Path* p) {
        ShapeProperties& s = p->shape->props;
        s.lineclip = x->props.lineclip;
        s.fillmrgf = x->props.fillmrgf;
        s.fillcat = x->props.fillcat;
        s.fillrule = x->props.fillrule;
        p->header.curve_type = x->curve_type;
        p->header.closed = x->closed;
        LineProperties* line = path_line_props(p);
        if (!line) err_abort();
        line->linewd = x->line.linewd;
        line->linemit = x->line.linemit;
        line->bevellen = x->line.bevellen;
        line->linecat = x->line.linecat;
        line->linecap = x->line.linecap;
        line->linejoin = x->line.linejoin;
        line->bevelrnd = x->line.bevelrnd;
    });
    x->changed = 1;
    return true;
}

bool change_bevel_begin(X* x)
{
    layer_marks_clear(x);
    vector_edit_mark_cps(x);
    for (Path* p = paths_of(x->layer); p; p = p->layer_next)
        for (ControlPoint* c = points_of(p); c; c = c->next) {
            if (!c->mark_moved) continue;
            BevelProperties* b = ctlpt_bevel(c);
            if (!b) err_abort();
            b->bevellen = x->bevel_specify ? x->bevellen : 0.0f;
            b->bevelrnd = x->bevel_specify ? x->bevelrnd : 100;
            x->changed = 1;
        }
    return true;
}

constexpr VecOpCalls k_duplicate = {duplicate_begin, duplicate_step, nullptr};
constexpr VecOpCalls k_connect = {connect_begin, nullptr, connect_end};
constexpr VecOpCalls k_move_prs = {move_prs_begin, move_prs_step, nullptr};
constexpr VecOpCalls k_add_prs = {add_prs_begin, pressure_step, nullptr};
constexpr VecOpCalls k_delete_prs = {delete_prs_begin, nullptr, nullptr};
constexpr VecOpCalls k_change_shape = {change_shape_begin, nullptr, nullptr};
constexpr VecOpCalls k_change_bevel = {change_bevel_begin, nullptr, nullptr};
constexpr VecOpCalls k_move_shape = {move_shape_begin, move_shape_step, nullptr};
constexpr VecOpCalls k_materialize = {materialize_begin, nullptr, nullptr};

// ---- the command ----

// The first path in shape order with a selected point or curve, and its
// first selected point (null when it has only curves selected).
ControlPoint* first_selected(Layer* l, Path** path)
{
    for (Shape* s = shapes_of(l); s; s = s->next)
        for (Path* p = paths_of(s); p; p = p->shape_next) {
            if (!has_selection(p)) continue;
            *path = p;
            for (ControlPoint* c = points_of(p); c; c = c->next)
                if (c->body.selected) return c;
            return nullptr;
        }
    return nullptr;
}

void materialize_work(Session* session)
{
    auto* canvas = static_cast<Canvas*>(session->object);
    Layer* l = canvas->current_layer;
    Path* path = nullptr;
    ControlPoint* c = l && (l->type == LAYER_TYPE_LIWK || l->type == LAYER_TYPE_SHAP) && l->vector_state
                          ? first_selected(l, &path)
                          : nullptr;
    if (!c || !(history_begin_session(canvas, HST_PATHEDIT, 0) & HISTORY_BEGIN_OPENED)) {
        session->state |= SESSION_STATE_FAILED;
        return;
    }
    history_set_tool(canvas, VecOp_MaterializeShapes + 52);
    vector_layer_record(canvas, l, false);
    X x = {};
    x.canvas = canvas;
    x.layer = l;
    x.layer_id = l->id;
    x.path = path;
    x.ctlpt = c;
    x.part = VECPART_CTLPT;
    x.operation = VecOp_MaterializeShapes;
    materialize_begin(&x);
    if (x.changed) {
        vector_layer_rebuild(canvas, l);
        vector_layer_record(canvas, l, true);
        history_end_session(canvas);
    } else {
        history_cancel_session(canvas);
    }
    canvas_invalidate_all(canvas);
    canvas_note_change(canvas, 4);
    canvas_refresh_views(canvas);
}

void materialize_abort(Session* session)
{
    auto* canvas = static_cast<Canvas*>(session->object);
    if (history_open_session(canvas)) history_cancel_session(canvas);
}

void materialize_reply(Session* session, u32)
{
    if (behaviour_shell.canvas_refresh) behaviour_shell.canvas_refresh(static_cast<Canvas*>(session->object));
}

} // namespace

const VecOpCalls* vecops_paths_calls(u32 operation)
{
    switch (operation) {
    case VecOp_DuplicatePath: return &k_duplicate;
    case VecOp_ConnectCps: return &k_connect;
    case VecOp_MovePrsCps: return &k_move_prs;
    case VecOp_AddPrsCp: return &k_add_prs;
    case VecOp_DeletePrsCps: return &k_delete_prs;
    case VecOp_ChangeShape: return &k_change_shape;
    case VecOp_ChangeBevel: return &k_change_bevel;
    case VecOp_MoveShape: return &k_move_shape;
    case VecOp_MaterializeShapes: return &k_materialize;
    }
    return nullptr;
}

void vecops_paths_configure(VectorEditContext* x, const ToolRecord* tool)
{
    x->line = {};
    x->line.linewd = 1.0f;
    x->line.linemit = 1000.0f;
    x->line.bevelrnd = 100;
    x->bevelrnd = 100;
    if (!tool) return;
    if (tool->tool_type == TOOL_SHAPECHG) {
        const ShapePathBlock& b = tool->shapepath;
        x->props.lineclip = (u8)b.lineclip;
        x->props.fillmrgf = b.fillmrgf;
        // Without a fill the rule is the default one.
        x->props.fillcat = b.fillcat == 1 ? 1 : 0;
        x->props.fillrule = b.fillcat == 1 ? (u8)b.fill_attr : 1;
        if (b.linecat == 1) {
            x->line.linecat = 1;
            x->line.linewd = b.linewd;
            x->line.linecap = (u8)b.line_attr0;
            x->line.linejoin = (u8)b.line_attr1;
            x->line.linemit = b.line_attr2;
        }
        if (b.bevellen != 0) {
            x->line.bevellen = b.bevellen;
            x->line.bevelrnd = (u8)std::min<u32>(b.bevelrnd, 100);
        }
        x->curve_type = (u8)std::min<u32>(b.pathtype, PathType_Ver1Compati);
        x->closed = b.closef ? 1 : 0;
    } else if (tool->tool_type == TOOL_PATHBEVL) {
        // Switch 1 is "Remove": no bevel of the point's own.
        const BevelBlock& b = tool->bevel;
        x->bevel_specify = b.bevelsw != 1;
        x->bevellen = x->bevel_specify ? b.bevellen : 0.0f;
        x->bevelrnd = x->bevel_specify ? (u8)std::min<u32>(b.bevelrnd, 100) : 100;
    }
}

int vector_materialize_symmetry(Canvas* canvas)
{
    if (!canvas) return -1;
    return session_run_sync_modal_default(materialize_work, materialize_abort, materialize_reply, canvas, nullptr) < 0
               ? -1
               : 0;
}
