// Edits of single control points and their handles (operations 12 to 21).
//
// Bodies are packed to 4 bytes inside a control point, so a Vec2 inside one
// is never handed out by address: every point is read into a local and
// written back member by member.
#include "vector/vecops_points.h"

#include <cmath>

#include "document/layer.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "raster/angle.h"
#include "raster/bezier.h"
#include "raster/line.h"
#include "vector/copyshapes.h"
#include "vector/vecedit.h"
#include "vector/vector_layer.h"
#include "view/viewinput.h"

namespace {

using LayerPathOps = ListOps<offsetof(Path, layer_next)>;
using LayerShapeOps = ListOps<offsetof(Shape, next)>;

VectorLayerState* state_of(const Layer* l) { return static_cast<VectorLayerState*>(l->vector_state); }
Path* first_path(const Layer* l) { return static_cast<Path*>(state_of(l)->paths_first); }
ControlPoint* first_ctlpt(const Path* p) { return static_cast<ControlPoint*>(p->ctlpts.first); }
ControlPoint* last_ctlpt(const Path* p) { return static_cast<ControlPoint*>(p->ctlpts.last); }
bool is_bezier(const Path* p) { return p->header.curve_type == PathType_CubicBezier; }

Vec2 add(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 sub(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 scale(Vec2 a, double k) { return {a.x * k, a.y * k}; }

// ---- snapping ----

// Edits snap when the views' grid snap is installed and snaps the press.
bool snap_applies(const VectorEditContext* x)
{
    if (!view_input_shell.grid_snap) return false;
    const Vec2 at = {x->start[0], x->start[1]};
    Vec2 out;
    return view_input_shell.grid_snap(x->canvas, &at, &out);
}

// A point of the path (relative to its origin) snapped in canvas space.
Vec2 snap_local(const VectorEditContext* x, const Path* p, Vec2 v)
{
    if (!view_input_shell.grid_snap) return v;
    const Vec2 at = {v.x + p->header.origin_x, v.y + p->header.origin_y};
    Vec2 out;
    if (!view_input_shell.grid_snap(x->canvas, &at, &out)) return v;
    return {out.x - p->header.origin_x, out.y - p->header.origin_y};
}

// ---- marks ----

// The queued paths of an operation carry scratch_mark; none before it.
void unqueue_all(Layer* l)
{
    for (Path* p = first_path(l); p; p = p->layer_next) p->scratch_mark = 0;
}

int queue(Path* p)
{
    path_edit_marks_clear(p);
    p->scratch_mark = 1;
    return 1;
}

// The paths and points an operation on the hovered point takes: every
// selected point when the hovered one is selected, else the hovered one.
// Returns the number of paths queued.
int mark_cps(VectorEditContext* x)
{
    vector_edit_mark_cps(x);
    unqueue_all(x->layer);
    const bool all = x->part == VECPART_CTLPT && x->ctlpt->body.selected;
    int n = 0;
    for (Path* p = first_path(x->layer); p; p = p->layer_next) {
        bool take = p == x->path;
        if (all) {
            take = false;
            for (ControlPoint* c = first_ctlpt(p); c && !take; c = c->next) take = c->mark_moved;
        }
        if (!take) continue;
        // The moved marks are kept: vector_edit_mark_cps set them.
        p->mark_curve_sel = p->mark_remove_whole = 0;
        p->scratch_mark = 1;
        n++;
    }
    return n;
}

// The points and curves a delete takes: the hovered one when it is not
// selected, else everything selected.
void mark_cps_curves(VectorEditContext* x)
{
    unqueue_all(x->layer);
    ControlPoint* h = x->ctlpt;
    if (x->part == VECPART_CTLPT && !h->body.selected) {
        queue(x->path);
        h->mark_moved = 1;
        return;
    }
    if (x->part == VECPART_CURVE && !h->body.curve_selected) {
        queue(x->path);
        h->mark_curve = 1;
        x->path->mark_curve_sel = 1;
        return;
    }
    for (Path* p = first_path(x->layer); p; p = p->layer_next) {
        bool any = false, unselected_point = false, unselected_curve = false;
        for (ControlPoint* c = first_ctlpt(p); c; c = c->next) {
            any |= c->body.selected || c->body.curve_selected;
            unselected_point |= !c->body.selected;
            // A curve follows every point of a closed path and every point
            // with a next one.
            unselected_curve |= (c->next || p->header.closed) && !c->body.curve_selected;
        }
        if (!any) continue;
        queue(p);
        for (ControlPoint* c = first_ctlpt(p); c; c = c->next) {
            c->mark_moved = c->body.selected;
            c->mark_curve = c->body.curve_selected;
            p->mark_curve_sel |= c->body.curve_selected;
        }
        p->mark_remove_whole = !(unselected_point && unselected_curve);
    }
}

// ---- toggles (15, 16) ----

bool toggle_begin(VectorEditContext* x)
{
    mark_cps(x);
    for (Path* p = first_path(x->layer); p; p = p->layer_next) {
        if (!p->scratch_mark) continue;
        for (ControlPoint* c = first_ctlpt(p); c; c = c->next) {
            if (!c->mark_moved) continue;
            if (x->operation == VecOp_ToggleAnchor) c->body.end_mark ^= 1;
            else c->body.corner ^= 1;
        }
    }
    x->changed = 1;
    return true;
}

// ---- deleting points and curves (12, 13) ----

PressurePoint* first_prspt(const ControlPoint* c) { return static_cast<PressurePoint*>(c->prspts.first); }

void free_prspts(ControlPoint* c)
{
    while (c->prspts.first) mem_free(PrsptOps::remove(&c->prspts, c->prspts.first));
}

// A new shape with the old one's look holding the points, before `after`
// in the layer (on top when null), its path after the paths below it.
void piece_new(Layer* l, const ShapeProperties& props, const PathHeader& header, ListHead* points, Shape* after)
{
    VectorLayerState* st = state_of(l);
    const u32 shape_id = vector_layer_new_shape_id(l), path_id = shape_id ? vector_layer_new_path_id(l) : 0;
    if (!path_id) err_abort(); // ids used up (reported): the step is rolled back
    Path* p = path_new_empty(header.curve_type);
    Shape* s = p ? shape_new(shape_id, &props) : nullptr;
    if (!s) {
        path_free(p);
        err_abort();
    }
    p->header = header;
    p->header.closed = 0;
    p->id = path_id;
    CtlptOps::splice_before(&p->ctlpts, nullptr, points);
    u32 top = 0;
    for (ControlPoint* c = first_ctlpt(p); c; c = c->next) top = c->id > top ? c->id : top;
    p->last_ctlpt_id = top;
    free_prspts(last_ctlpt(p)); // its curve went
    shape_add_path(s, p);
    if (!after) {
        vector_layer_append_shape(l, s);
        return;
    }
    ListHead shapes = {st->shapes_first, st->shapes_last};
    LayerShapeOps::insert_before(&shapes, after, s);
    st->shapes_first = shapes.first, st->shapes_last = shapes.last;
    vector_layer_shape_added(st, s);
    ListHead paths = {st->paths_first, st->paths_last};
    LayerPathOps::insert_before(&paths, after->paths.first, p);
    st->paths_first = paths.first, st->paths_last = paths.last;
    // The fragments are keyed by stacking order: number the shapes again.
    u32 z = 0;
    for (Shape* t = static_cast<Shape*>(st->shapes_first); t; t = t->next) t->z_order = ++z;
}

void free_points(ListHead* list)
{
    while (list->first) ctlpt_free(static_cast<ControlPoint*>(CtlptOps::remove(list, list->first)));
}

// Cuts the path at its marked curves and drops its marked points: each run
// of two or more remaining points becomes a path of a new shape in the old
// shape's place; the path itself goes.
void cut_path(VectorEditContext* x, Path* p)
{
    Shape* shape = p->shape;
    const ShapeProperties props = shape->props;
    Shape* after = shape->next;
    const PathHeader header = p->header;
    ListHead rest = p->ctlpts;
    p->ctlpts = {};
    if (x->path == p) x->path = nullptr, x->ctlpt = nullptr;
    vector_layer_delete_path(x->layer, p);
    if (!rest.first) return;
    if (header.closed) {
        // The path opens at its first deleted curve.
        ControlPoint* c = static_cast<ControlPoint*>(rest.first);
        while (c && !c->mark_curve) c = c->next;
        if (c) {
            while (rest.last != c) CtlptOps::append(&rest, CtlptOps::remove(&rest, rest.first));
            c->mark_curve = 0;
        }
    }
    while (rest.first) {
        ListHead piece = {};
        for (bool end = false; rest.first && !end;) {
            auto* c = static_cast<ControlPoint*>(CtlptOps::remove(&rest, rest.first));
            end = c->mark_curve;
            CtlptOps::append(&piece, c);
        }
        // A point whose curves on both sides go goes with them.
        while (rest.first && static_cast<ControlPoint*>(rest.first)->mark_curve)
            ctlpt_free(static_cast<ControlPoint*>(CtlptOps::remove(&rest, rest.first)));
        try {
            ctlpt_list_remove_marked(&piece, false);
            if (piece.first && piece.first != piece.last) piece_new(x->layer, props, header, &piece, after);
        } catch (...) {
            free_points(&piece);
            free_points(&rest);
            throw;
        }
        free_points(&piece);
    }
}

bool delete_begin(VectorEditContext* x)
{
    if (x->part != VECPART_CTLPT && x->part != VECPART_CURVE) return false;
    mark_cps_curves(x);
    vector_edit_clear_fragments(x);
    for (Path* p = first_path(x->layer), *next; p; p = next) {
        next = p->layer_next;
        if (!p->scratch_mark) continue;
        if (p->mark_remove_whole || p->mark_curve_sel) {
            // The pieces go before the next shape's paths, unqueued: the
            // walk passes them by.
            cut_path(x, p);
            continue;
        }
        bool keeps = false;
        for (ControlPoint* c = first_ctlpt(p); c && !keeps; c = c->next) keeps = !c->mark_moved;
        if (keeps) {
            if (x->ctlpt && x->ctlpt->mark_moved) x->ctlpt = nullptr;
            ctlpt_list_remove_marked(&p->ctlpts, p->header.closed);
        } else {
            if (x->path == p) x->path = nullptr, x->ctlpt = nullptr;
            vector_layer_delete_path(x->layer, p);
        }
    }
    x->changed = 1;
    return true;
}

// ---- path deformation (14) ----

struct DeformInfo {
    double offset_along, offset_across;
    double arc_share;     // of the chain's length, the segment that ends here
    double tangent_angle; // cubic paths: the direction at the press
    ControlPoint* chain_head; // work points: the first chain point after it
};

DeformInfo* info(const ControlPoint* c) { return static_cast<DeformInfo*>(c->deform_data); }
ControlPoint* link(const ControlPoint* c) { return static_cast<ControlPoint*>(c->stroke_sample); }

void info_new(ControlPoint* c)
{
    c->deform_data = mem_alloc_zero(sizeof(DeformInfo));
    if (!c->deform_data) err_abort();
}

// The point after c, wrapping on a closed path.
ControlPoint* next_of(const Path* p, const ControlPoint* c) { return path_ctlpt_next(p, c); }
ControlPoint* prev_of(const Path* p, const ControlPoint* c)
{
    if (c->prev) return c->prev;
    return p->header.closed ? last_ctlpt(p) : nullptr;
}

// A point's position; on a path whose handles are not the user's the
// handles go along, as a move does.
void set_pos(ControlPoint* c, Vec2 at, bool handles)
{
    if (handles) {
        const Vec2 d = sub(at, c->body.pos);
        c->body.handle_in = add(c->body.handle_in, d);
        c->body.handle_out = add(c->body.handle_out, d);
    }
    c->body.pos = at;
}

// The curve of a work path or a copy: smooth curve types carry no handles
// of their own, so each segment runs between the points.
void work_curve(Path* p)
{
    for (ControlPoint* c = first_ctlpt(p); c; c = c->next) c->body.handle_in = c->body.handle_out = c->body.pos;
    path_curve_compute(p);
}

ControlPoint* copy_point(Path* to, const ControlPoint* from)
{
    ControlPoint* c = ctlpt_new(from->id, &from->body);
    if (!c) err_abort();
    CtlptOps::append(&to->ctlpts, c);
    info_new(c);
    c->saved_body = c->body;
    c->segment_length = from->segment_length;
    c->mark_moved = from->mark_moved;
    return c;
}

void path_infos_free(Path* p)
{
    for (ControlPoint* c = first_ctlpt(p); c; c = c->next) {
        mem_free_opt(c->deform_data);
        c->deform_data = nullptr;
        c->stroke_sample = nullptr;
    }
}

void delete_inserted(Path* p)
{
    auto* t = static_cast<ControlPoint*>(p->deform_inserted);
    if (!t) return;
    mem_free_opt(t->deform_data);
    t->deform_data = nullptr;
    CtlptOps::remove(&p->ctlpts, t);
    ctlpt_free(t);
    p->deform_inserted = nullptr;
}

void deform_free_data(Path* p)
{
    if (!p) return;
    delete_inserted(p);
    path_infos_free(p);
    if (auto* copy = static_cast<Path*>(p->deform_copy)) {
        delete_inserted(copy);
        path_infos_free(copy);
        path_free(copy);
    }
    if (auto* work = static_cast<Path*>(p->deform_work)) {
        path_infos_free(work);
        path_free(work);
    }
    p->deform_copy = p->deform_work = nullptr;
}

struct ChainWalk;
using ChainFn = void (*)(const ChainWalk* walk, ControlPoint* point, Vec2 at, Vec2 direction);

// Visits the chain points along one work segment by arc length: the first
// at T x its share, each next one T x its share further on.
struct ChainWalk {
    const Path* x; // the path whose points make the chain
    ControlPoint* point;
    i16 chain;
    double total, offset;
    Vec2 direction; // of the last piece
    ChainFn fn;
    bool handles; // the path's own handles move with its points
};

void chain_advance(ChainWalk* w)
{
    ControlPoint* n = next_of(w->x, w->point);
    w->point = n && n->chain_no == w->chain ? n : nullptr;
    if (w->point) w->offset += w->total * info(w->point)->arc_share;
}

// Halves the curve while its control points span more than a pixel (at most
// 16 times), then steps along each piece's chord.
void chain_walk_curve(ChainWalk* w, const CubicBezier* b, int depth)
{
    if (!w->point) return;
    RectD hull;
    if (depth > 0 && bezier_hull_bounds(b, &hull) > 1.0) {
        CubicBezier first, second;
        bezier_split(b, 0.5, &first, &second);
        chain_walk_curve(w, &first, depth - 1);
        chain_walk_curve(w, &second, depth - 1);
        return;
    }
    const Vec2 p0 = b->p[0], p3 = b->p[3];
    const double len = vec2_distance(&p0, &p3);
    if (len > 9.5367431640625e-7) vec2_direction(&w->direction, &p0, &p3);
    while (w->point && w->offset <= len) {
        const double f = len > 9.5367431640625e-7 ? w->offset / len : 0.0;
        w->fn(w, w->point, {p0.x + (p3.x - p0.x) * f, p0.y + (p3.y - p0.y) * f}, w->direction);
        chain_advance(w);
    }
    w->offset -= len;
}

void deform_walk_chain(const Path* x, const Path* work, ControlPoint* wp, ChainFn fn, bool handles)
{
    ControlPoint* head = info(wp)->chain_head;
    ControlPoint* q = next_of(work, wp);
    if (!head || !head->chain_no || !q) return;
    const CubicBezier b = {{wp->body.pos, wp->body.handle_out, q->body.handle_in, q->body.pos}};
    ChainWalk w = {x, head, head->chain_no, bezier_length(&b), 0.0, {1, 0}, fn, handles};
    // A segment without length still carries its chain along: its points
    // keep their offsets from the segment's start.
    const Vec2 a = b.p[0], e = b.p[3];
    if (vec2_distance(&a, &e) > 9.5367431640625e-7) vec2_direction(&w.direction, &a, &e);
    w.offset = w.total * info(head)->arc_share;
    chain_walk_curve(&w, &b, 16);
    // Rounding may leave the last points just past the end.
    for (; w.point; chain_advance(&w)) fn(&w, w.point, e, w.direction);
}

void deform_bind_point(const ChainWalk*, ControlPoint* c, Vec2 k, Vec2 u)
{
    const Vec2 d = sub(c->body.pos, k);
    info(c)->offset_along = u.x * d.x + u.y * d.y;
    info(c)->offset_across = u.x * d.y - u.y * d.x;
}

void deform_apply_point(const ChainWalk* w, ControlPoint* c, Vec2 k, Vec2 u)
{
    const DeformInfo* i = info(c);
    const Vec2 at = {k.x + u.x * i->offset_along - u.y * i->offset_across,
                     k.y + u.y * i->offset_along + u.x * i->offset_across};
    set_pos(c, at, w->handles);
    for (ControlPoint* s = link(c); s; s = link(s)) set_pos(s, at, w->handles);
}

// Numbers the chains of free points next to each run of moved points.
void number_chains(Path* x)
{
    auto stops = [](const ControlPoint* c) { return c->mark_moved || c->chain_stop; };
    i16 n = 0;
    ControlPoint* m = first_ctlpt(x);
    while (m) {
        if (!m->mark_moved) {
            m = m->next;
            continue;
        }
        ControlPoint* e = m;
        while (e && e->mark_moved) e = e->next;
        ControlPoint* p = prev_of(x, m);
        i16 b = n;
        if (p && !p->chain_no && !stops(p)) {
            b = (i16)(n + 1);
            for (ControlPoint* q = p; q && !stops(q) && !q->chain_no; q = q->prev) q->chain_no = b;
        }
        if (!e) break;
        n = (i16)(b + 1);
        ControlPoint* q = e;
        if (e->chain_no) n = b;
        else
            for (; q && !stops(q); q = q->next) q->chain_no = n;
        m = q == e ? e->next : q;
    }
}

// Each chain point's share of its chain's length: the segment ending at it
// over the segments from the fixed point before the chain to the one after.
void measure_chains(Path* x)
{
    for (ControlPoint* f = first_ctlpt(x); f; f = f->next) {
        if (!f->chain_no) continue;
        ControlPoint* before = prev_of(x, f);
        if (before && before->chain_no == f->chain_no) continue; // not the first of its chain
        double total = before ? before->segment_length : 0.0;
        ControlPoint* c = f;
        for (; c && c->chain_no == f->chain_no; c = next_of(x, c)) total += c->segment_length;
        for (ControlPoint* d = f, *prev = before; d && d->chain_no == f->chain_no; prev = d, d = next_of(x, d))
            info(d)->arc_share = total > 0 && prev ? prev->segment_length / total : 0.0;
    }
}

bool any_anchor(const Path* p)
{
    for (const ControlPoint* c = first_ctlpt(p); c; c = c->next)
        if (c->body.end_mark) return true;
    return false;
}

void deform_begin(VectorEditContext* x, Path* path, bool several)
{
    path->deform_copy = path->deform_work = path->deform_inserted = nullptr;
    path_curve_compute(path);
    for (ControlPoint* c = first_ctlpt(path); c; c = c->next) c->saved_body = c->body;
    const bool bezier = is_bezier(path), anchored = any_anchor(path);
    const bool closed_anchored = path->header.closed && anchored, closed_free = path->header.closed && !anchored;
    Path* xp = path;
    ControlPoint* hovered = x->path == path ? x->ctlpt : nullptr;
    if (bezier || path->header.closed) {
        Path* copy = path_new_empty(PathType_Normal);
        if (!copy) err_abort();
        path->deform_copy = copy;
        copy->header.closed = path->header.closed;
        for (ControlPoint* c = first_ctlpt(path); c; c = c->next) {
            ControlPoint* k = copy_point(copy, c);
            k->stroke_sample = c;
            if (c == hovered) hovered = k;
        }
        if (closed_anchored)
            while (!first_ctlpt(copy)->body.end_mark) CtlptOps::append(&copy->ctlpts, CtlptOps::remove(&copy->ctlpts, copy->ctlpts.first));
        if (closed_free) first_ctlpt(copy)->body.end_mark = 1;
        if (bezier) {
            work_curve(copy);
            for (ControlPoint* c = first_ctlpt(copy); c; c = c->next) c->saved_body = c->body;
        }
        xp = copy;
    } else {
        for (ControlPoint* c = first_ctlpt(path); c; c = c->next) {
            c->stroke_sample = nullptr; // no link: the points are the path's own
            info_new(c);
        }
    }
    ControlPoint* n = hovered ? next_of(xp, hovered) : nullptr;
    if (!several && n && (x->part == VECPART_CURVE || x->part == VECPART_PRSPT)) {
        // A temporary point where the curve was grabbed, moved by the drag.
        const CubicBezier b = {{hovered->body.pos, hovered->body.handle_out, n->body.handle_in, n->body.pos}};
        CubicBezier left, right;
        bezier_split(&b, x->t, &left, &right);
        ControlPointBody body = hovered->body;
        body.pos = left.p[3];
        body.handle_in = left.p[2];
        body.handle_out = right.p[1];
        // The grab is a smooth point even on a path of corners, so the path
        // bends round it.
        body.end_mark = body.corner = body.selected = body.curve_selected = 0;
        ControlPoint* t = ctlpt_new(0, &body);
        if (!t) err_abort();
        CtlptOps::insert_before(&xp->ctlpts, hovered->next, t);
        xp->deform_inserted = t;
        info_new(t);
        t->mark_moved = 1;
        hovered->body.handle_out = left.p[1];
        n->body.handle_in = right.p[2];
        hovered->segment_length = bezier_length(&left);
        t->segment_length = bezier_length(&right);
        t->saved_body = t->body;
    }
    for (ControlPoint* c = first_ctlpt(xp); c; c = c->next) {
        c->chain_no = 0;
        c->chain_stop = c->body.end_mark;
    }
    if (!xp->header.closed && xp->ctlpts.first) first_ctlpt(xp)->chain_stop = last_ctlpt(xp)->chain_stop = 1;
    number_chains(xp);
    Path* work = path_new_empty(PathType_Normal);
    if (!work) err_abort();
    path->deform_work = work;
    work->header.closed = xp->header.closed;
    for (ControlPoint* c = first_ctlpt(xp); c; c = c->next) {
        if (c->chain_no) continue;
        ControlPoint* w = copy_point(work, c);
        w->chain_stop = c->chain_stop;
        ControlPoint* after = next_of(xp, c);
        info(w)->chain_head = after && after->chain_no ? after : nullptr;
        if (c != xp->deform_inserted) w->stroke_sample = c;
    }
    measure_chains(xp);
    delete_inserted(xp);
    work_curve(work);
    for (ControlPoint* w = first_ctlpt(work); w; w = w->next) deform_walk_chain(xp, work, w, deform_bind_point, false);
    if (bezier)
        for (ControlPoint* c = first_ctlpt(xp); c; c = c->next) info(c)->tangent_angle = ctlpt_direction(c);
    if (first_ctlpt(work) && first_ctlpt(work)->next == last_ctlpt(work) && xp->ctlpts.first)
        first_ctlpt(xp)->mark_moved = last_ctlpt(xp)->mark_moved = 1;
}

void deform_step(VectorEditContext* x, Path* path)
{
    auto* work = static_cast<Path*>(path->deform_work);
    if (!work) return;
    auto* copy = static_cast<Path*>(path->deform_copy);
    Path* xp = copy ? copy : path;
    const bool bezier = is_bezier(path);
    for (ControlPoint* w = first_ctlpt(work); w; w = w->next) {
        if (!w->mark_moved) continue;
        Vec2 at = {w->saved_body.pos.x + x->delta[0], w->saved_body.pos.y + x->delta[1]};
        if (w->chain_stop) at = snap_local(x, path, at);
        w->body.pos = at;
        for (ControlPoint* s = link(w); s; s = link(s)) set_pos(s, at, !bezier);
    }
    work_curve(work);
    for (ControlPoint* w = first_ctlpt(work); w; w = w->next) deform_walk_chain(xp, work, w, deform_apply_point, !bezier);
    if (!bezier || !copy) return;
    // The user's handles turn with the curve's direction at their point.
    work_curve(copy);
    for (ControlPoint* c = first_ctlpt(copy); c; c = c->next) {
        ControlPoint* s = link(c);
        if (!s || (!c->mark_moved && !c->chain_no)) continue;
        const double a = angle_diff(info(c)->tangent_angle, ctlpt_direction(c));
        const ControlPointBody saved = s->saved_body;
        const Vec2 pos = s->body.pos;
        Vec2 in = sub(saved.handle_in, saved.pos), out = sub(saved.handle_out, saved.pos);
        vec2_rotate(&in, &in, a);
        vec2_rotate(&out, &out, a);
        s->body.handle_in = add(pos, in);
        s->body.handle_out = add(pos, out);
    }
}

// A closed path without an anchor takes its first point as one: a drag
// that starts there has nothing to bend against.
bool deform_refused(const VectorEditContext* x)
{
    for (Path* p = first_path(x->layer); p; p = p->layer_next)
        if (p->scratch_mark && p->header.closed && !any_anchor(p) && first_ctlpt(p) == x->ctlpt) return true;
    return false;
}

bool deform_init(VectorEditContext* x)
{
    const int queued = mark_cps(x);
    if (deform_refused(x)) return false;
    for (Path* p = first_path(x->layer); p; p = p->layer_next)
        if (p->scratch_mark) deform_begin(x, p, queued > 1);
    x->changed = 1;
    return true;
}

// ---- Bezier handles (17 to 21) ----

Vec2 handle(const ControlPointBody& b, u32 side) { return side ? b.handle_out : b.handle_in; }

void set_handles(ControlPoint* c, u32 side, Vec2 dragged, Vec2 other)
{
    if (side) {
        c->body.handle_out = dragged;
        c->body.handle_in = other;
    } else {
        c->body.handle_in = dragged;
        c->body.handle_out = other;
    }
}

bool handle_begin(VectorEditContext* x)
{
    // A handle drag needs a handle, except Draw, which can pull new handles
    // out of the point itself.
    if (x->part != VECPART_HANDLE && !(x->operation == VecOp_HandleDraw && x->part == VECPART_CTLPT)) return false;
    mark_cps(x);
    x->changed = 1; // one step even when the handle does not move
    return true;
}

void handle_step(VectorEditContext* x)
{
    Path* p = x->path;
    ControlPoint* c = x->ctlpt;
    if (!p || !c) return;
    const ControlPointBody saved = c->saved_body;
    const Vec2 pos = c->body.pos, d = {x->delta[0], x->delta[1]};
    const u32 side = x->sub_id ? 1 : 0;
    const Vec2 sh = handle(saved, side), so = handle(saved, side ^ 1);
    const Vec2 moved = add(sh, d);
    // m of the pointer's foot on the line from the point through its saved
    // handle; never negative, so the handle never passes through the point.
    auto foot = [&] {
        const double m = line_foot_param(&pos, &sh, &moved);
        return m > 0 ? m : 0.0;
    };
    u32 op = x->operation;
    // With a snapping ruler Stretch and Expand take the snapped forms.
    if ((op == VecOp_HandleStretch || op == VecOp_HandleExpand) && snap_applies(x))
        op = op == VecOp_HandleStretch ? VecOp_HandleRotateStretch : VecOp_HandleDraw;
    switch (op) {
    case VecOp_HandleRotateStretch: {
        const Vec2 h = snap_local(x, p, moved);
        Vec2 o = handle(c->body, side ^ 1);
        if (!c->body.corner) {
            Vec2 u;
            vec2_direction(&u, &pos, &h);
            o = sub(pos, scale(u, vec2_distance(&pos, &so)));
        }
        set_handles(c, side, h, o);
        break;
    }
    case VecOp_HandleStretch: set_handles(c, side, add(pos, scale(sub(sh, pos), foot())), so); break;
    case VecOp_HandleBend:
        c->body.corner = 1;
        set_handles(c, side, snap_local(x, p, moved), handle(c->body, side ^ 1));
        break;
    case VecOp_HandleDraw:
        c->body.corner = 0;
        if (x->part == VECPART_HANDLE) {
            const Vec2 h = snap_local(x, p, moved);
            set_handles(c, side, h, sub(scale(pos, 2), h));
        } else {
            const Vec2 out = snap_local(x, p, add(saved.pos, d));
            set_handles(c, 1, out, sub(scale(pos, 2), out));
        }
        break;
    case VecOp_HandleExpand: {
        const double m = foot();
        set_handles(c, side, add(pos, scale(sub(sh, pos), m)), add(pos, scale(sub(so, pos), m)));
        break;
    }
    }
    c->mark_moved = 1;
}

} // namespace

// ---------------------------------------------------------------------------

void path_edit_marks_clear(Path* p)
{
    for (ControlPoint* c = first_ctlpt(p); c; c = c->next) {
        c->mark_moved = c->mark_curve = c->mark_prs = 0;
        for (PressurePoint* q = first_prspt(c); q; q = q->next) q->edit_mark = 0;
    }
    p->mark_curve_sel = p->mark_remove_whole = p->scratch_mark = 0;
    if (p->shape) p->shape->duplicate_target = nullptr;
}

void pressure_points_normalise(ListHead* list)
{
    for (auto* q = static_cast<PressurePoint*>(list->first); q; q = q->next) {
        PressurePoint* r = q->next;
        if (!r || r->body.t - q->body.t >= 0.01) continue;
        q->body.t = (q->body.t + r->body.t) / 2;
        q->edit_mark |= r->edit_mark;
        mem_free(PrsptOps::remove(list, r));
    }
    double lo = 0.01;
    for (auto* q = static_cast<PressurePoint*>(list->first); q; q = q->next) {
        if (q->body.t < lo) q->body.t = lo;
        lo = q->body.t + 0.01;
    }
    double hi = 0.99;
    for (auto* q = static_cast<PressurePoint*>(list->last); q; q = q->prev) {
        if (q->body.t > hi) q->body.t = hi;
        hi = q->body.t - 0.01;
    }
}

void ctlpt_join_prspts(ControlPoint* cp, ControlPoint* next)
{
    const double a = cp->segment_length, b = next->segment_length, c = a + b;
    const double ra = c > 0 ? a / c : 0.5, rb = c > 0 ? b / c : 0.5;
    for (PressurePoint* q = first_prspt(cp); q; q = q->next) q->body.t *= ra;
    while (PressurePoint* q = first_prspt(next)) {
        // Ids used up (reported): the points stay where they were and the
        // step is rolled back.
        const u32 id = ctlpt_new_prspt_id(cp);
        if (!id) err_abort();
        PrsptOps::remove(&next->prspts, q);
        q->id = id;
        q->body.t = q->body.t * rb + ra;
        PrsptOps::append(&cp->prspts, q);
    }
    cp->segment_length = c;
    pressure_points_normalise(&cp->prspts);
}

void ctlpt_list_remove_marked(ListHead* list, bool closed)
{
    for (auto* c = static_cast<ControlPoint*>(list->first), *n = c; c; c = n) {
        n = c->next;
        if (!c->mark_moved) continue;
        // On a closed path the curves around the first and the last point
        // wrap, and merge like any other pair.
        ControlPoint* before = c->prev ? c->prev : closed ? static_cast<ControlPoint*>(list->last) : nullptr;
        ControlPoint* after = c->next ? c->next : closed ? static_cast<ControlPoint*>(list->first) : nullptr;
        if (before == c) before = nullptr;
        if (after == c) after = nullptr;
        if (before && after) ctlpt_join_prspts(before, c);
        else if (before) free_prspts(before);
        CtlptOps::remove(list, c);
        ctlpt_free(c);
    }
}

bool vecops_points_begin(VectorEditContext* x)
{
    switch (x->operation) {
    case VecOp_DeleteCps:
    case VecOp_DeleteCurves: return delete_begin(x);
    case VecOp_DeformPath: return deform_init(x);
    case VecOp_ToggleAnchor:
    case VecOp_TogglePointed: return toggle_begin(x);
    case VecOp_HandleRotateStretch:
    case VecOp_HandleStretch:
    case VecOp_HandleBend:
    case VecOp_HandleDraw:
    case VecOp_HandleExpand: return handle_begin(x);
    }
    return false;
}

void vecops_points_step(VectorEditContext* x)
{
    if (x->operation == VecOp_DeformPath) {
        for (Path* p = first_path(x->layer); p; p = p->layer_next)
            if (p->deform_work) deform_step(x, p);
    } else if (x->operation >= VecOp_HandleRotateStretch && x->operation <= VecOp_HandleExpand) {
        handle_step(x);
    }
}

void vecops_points_end(VectorEditContext* x)
{
    if (x->operation != VecOp_DeformPath || !x->layer || !x->layer->vector_state) return;
    for (Path* p = first_path(x->layer); p; p = p->layer_next) {
        deform_free_data(p);
    }
}

void vecops_points_cancel(VectorEditContext* x) { vecops_points_end(x); }
