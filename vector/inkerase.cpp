#include "vector/inkerase.h"

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/layer.h"
#include "document/tilegrid.h"
#include "document/vecmodel.h"
#include "fileio/copybuf.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/sarray.h"
#include "vector/copyshapes.h"
#include "vector/strokefit.h"
#include "vector/vector_compose.h"
#include "vector/vector_history.h"
#include "vector/vecedit.h"
#include "vector/vector_layer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace {

bool linework(const Layer* l) { return l && l->type == LAYER_TYPE_LIWK && l->vector_state; }
VectorLayerState* state_of(Layer* l) { return static_cast<VectorLayerState*>(l->vector_state); }
Path* first_path(Layer* l) { return static_cast<Path*>(state_of(l)->paths_first); }

using LayerPathOps = ListOps<offsetof(Path, layer_next)>;
using LayerShapeOps = ListOps<offsetof(Shape, next)>;

// A segment's samples hang on its first point while an eraser stroke runs.
ListHead* samples_of(ControlPoint* cp) { return static_cast<ListHead*>(cp->stroke_tree); }

ListHead* samples_build(Path* path, ControlPoint* cp)
{
    auto* t = static_cast<ListHead*>(mem_alloc_zero(sizeof(ListHead)));
    if (!t) err_abort();
    cp->stroke_tree = t;
    segment_to_samples(path, cp, t);
    return t;
}

void samples_drop(ControlPoint* cp)
{
    if (ListHead* t = samples_of(cp)) {
        fit_samples_free(t);
        mem_free(t);
    }
    cp->stroke_tree = nullptr;
    cp->mark_erased = 0;
}

void path_samples_drop(Path* p)
{
    for (auto* cp = static_cast<ControlPoint*>(p->ctlpts.first); cp; cp = cp->next) samples_drop(cp);
    p->scratch_mark = 0;
}

// Whether the segment's control hull (the point alone at an open end)
// meets the box.
bool hull_meets(const ControlPoint* p, const ControlPoint* n, double x0, double y0, double x1, double y1)
{
    const Vec2 v[4] = {p->body.pos, p->body.handle_out, n ? n->body.handle_in : p->body.pos,
                       n ? n->body.pos : p->body.pos};
    double lx = v[0].x, hx = v[0].x, ly = v[0].y, hy = v[0].y;
    for (const Vec2& q : v) lx = std::fmin(lx, q.x), hx = std::fmax(hx, q.x), ly = std::fmin(ly, q.y), hy = std::fmax(hy, q.y);
    return lx <= x1 && hx >= x0 && ly <= y1 && hy >= y0;
}

// The pieces of the path that were not erased, each fitted as a path of
// its own (no id yet).
std::vector<Path*> cut_pieces(Canvas* canvas, Path* path, u8 fit_all_pressure, double tolerance)
{
    ListHead all = {};
    for (auto* cp = static_cast<ControlPoint*>(path->ctlpts.first); cp; cp = cp->next) {
        ListHead* t = samples_of(cp) ? samples_of(cp) : samples_build(path, cp);
        FitSampleOps::splice_before(&all, nullptr, t);
    }
    // A closed path is one run around: it starts after the first erased
    // sample.
    if (path->header.closed) {
        auto* m = static_cast<FitSample*>(all.first);
        while (m && !m->erase_mark) m = m->next;
        if (m && m != all.first) {
            ListHead head = {all.first, m->prev};
            static_cast<FitSample*>(m->prev)->next = nullptr;
            m->prev = nullptr;
            all.first = m;
            FitSampleOps::splice_before(&all, nullptr, &head);
        }
    }
    std::vector<Path*> pieces;
    ListHead piece = {};
    auto finish_piece = [&] {
        if (!piece.first) return;
        auto* last = static_cast<FitSample*>(piece.last);
        last->dist = 0.0;
        last->span_end = last->pos;
        StrokeFitter f = {};
        f.fit_all_pressure = fit_all_pressure;
        Path* p = nullptr;
        try {
            p = path->header.curve_type == PathType_CubicBezier
                    ? path_from_samples_cubic(&f, &piece, 1.0)
                    : stroke_to_path(canvas, &f, &piece, 1.0, tolerance, 0.0, path->header.curve_type, 0);
        } catch (const ErrAbort&) {
            stroke_fitter_free(&f);
            fit_samples_free(&piece);
            throw;
        }
        stroke_fitter_free(&f);
        if (p) {
            for (auto* cp = static_cast<ControlPoint*>(p->ctlpts.first); cp; cp = cp->next) {
                cp->stroke_sample = nullptr;
                cp->mark_moved = 0;
            }
            const u8 type = path->header.curve_type;
            p->header = path->header;
            p->header.closed = 0;
            p->header.curve_type = type;
            path_curve_compute(p);
            pieces.push_back(p);
        }
        fit_samples_free(&piece);
    };
    try {
        while (all.first) {
            auto* s = static_cast<FitSample*>(FitSampleOps::remove(&all, all.first));
            if (s->erase_mark) {
                ListHead one = {s, s};
                fit_samples_free(&one);
                finish_piece();
            } else {
                FitSampleOps::append(&piece, s);
            }
        }
        finish_piece();
    } catch (const ErrAbort&) {
        fit_samples_free(&all);
        for (Path* p : pieces) path_free(p);
        throw;
    }
    return pieces;
}

// The shape goes before `before` (on top when null), its paths at the end
// of the layer's paths; the stack is numbered again from the bottom.
void insert_shape(Layer* layer, Shape* shape, Shape* before)
{
    VectorLayerState* st = state_of(layer);
    ListHead shapes = {st->shapes_first, st->shapes_last};
    LayerShapeOps::insert_before(&shapes, before, shape);
    st->shapes_first = shapes.first, st->shapes_last = shapes.last;
    vector_layer_shape_added(st, shape);
    ListHead paths = {st->paths_first, st->paths_last};
    for (Path* p = static_cast<Path*>(shape->paths.first); p; p = p->shape_next) LayerPathOps::append(&paths, p);
    st->paths_first = paths.first, st->paths_last = paths.last;
    u32 z = 1;
    for (Shape* s = static_cast<Shape*>(st->shapes_first); s; s = s->next) s->z_order = z++;
}

// Takes the path off the layer and frees it, with its shape when that was
// its last path; the eraser's samples on its points go with it.
void remove_path(Layer* layer, Path* p)
{
    path_samples_drop(p);
    vector_layer_delete_path(layer, p);
}

// The path gives way to its pieces, each the stroke of a shape of its own
// with the properties of the path's shape, where that shape stood. The
// pieces not yet placed when an id or a symmetry copy fails are freed.
void replace_with_pieces(Layer* layer, Path* p, std::vector<Path*>& pieces)
{
    Shape* shape = p->shape;
    Shape* above = shape->next;
    for (size_t i = 0; i < pieces.size(); i++) {
        const u32 shape_id = vector_layer_new_shape_id(layer);
        const u32 path_id = shape_id ? vector_layer_new_path_id(layer) : 0;
        Shape* s = path_id ? shape_new(shape_id, &shape->props) : nullptr;
        if (!s) {
            for (size_t k = i; k < pieces.size(); k++) path_free(pieces[k]);
            err_abort();
        }
        pieces[i]->id = path_id;
        shape_add_path(s, pieces[i]);
        insert_shape(layer, s, above);
        if (path_symmetry_copies(pieces[i])) {
            for (size_t k = i + 1; k < pieces.size(); k++) path_free(pieces[k]);
            err_abort();
        }
    }
    remove_path(layer, p);
}

// The layer's marked paths cut, recorded before and after.
void layer_cut(Canvas* canvas, Layer* layer, u32 extend, u8 fit_all_pressure, double tolerance)
{
    vector_layer_record(canvas, layer, false);
    Rect old = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    vector_layer_fragments_clear(layer, &old);
    for (Path *p = first_path(layer), *next; p; p = next) {
        next = p->layer_next;
        if (!p->scratch_mark) {
            path_samples_drop(p);
            continue;
        }
        std::vector<Path*> pieces;
        if (extend != 2) pieces = cut_pieces(canvas, p, fit_all_pressure, tolerance);
        replace_with_pieces(layer, p, pieces);
    }
    vector_layer_redraw(canvas, layer);
    if (old.left < old.right) vector_tiles_compose(canvas, layer, &old);
    vector_layer_record(canvas, layer, true);
}

bool any_marked(Layer* layer)
{
    for (Path* p = first_path(layer); p; p = p->layer_next)
        if (p->scratch_mark) return true;
    return false;
}

// ---- cuts at the pixel selection ----

// Marks, in fresh samples of every segment of the path, the samples to be
// cut away: those on selected pixels (`inside` false) or those off them
// (`inside` true, keeping what lies inside). Counts the samples on and off
// the selection.
void mark_at_selection(Path* p, const TileGrid* sel, bool inside, u32* on, u32* off)
{
    *on = *off = 0;
    path_samples_drop(p);
    for (auto* cp = static_cast<ControlPoint*>(p->ctlpts.first); cp; cp = cp->next) {
        ListHead* t = samples_build(p, cp);
        for (auto* q = static_cast<FitSample*>(t->first); q; q = q->next) {
            const i32 x = (i32)std::floor(q->pos.x + p->header.origin_x);
            const i32 y = (i32)std::floor(q->pos.y + p->header.origin_y);
            const bool selected = tilegrid_read_pixel(sel, x, y) != 0;
            (selected ? *on : *off) += 1;
            q->erase_mark = selected != inside;
        }
    }
}

// What a path covers, from its points and handles widened by its shape's
// line: the bounds of a cut piece that was never drawn.
void piece_bounds(const Path* p, const Shape* s, Rect* r)
{
    const double w = s->props.width * 0.5 + 2.0;
    for (auto* cp = static_cast<const ControlPoint*>(p->ctlpts.first); cp; cp = cp->next)
        for (const Vec2& v : {cp->body.pos, cp->body.handle_in, cp->body.handle_out}) {
            const double x = v.x + p->header.origin_x, y = v.y + p->header.origin_y;
            r->left = std::min(r->left, (i32)std::floor(x - w));
            r->top = std::min(r->top, (i32)std::floor(y - w));
            r->right = std::max(r->right, (i32)std::ceil(x + w));
            r->bottom = std::max(r->bottom, (i32)std::ceil(y + w));
        }
}

// A shape of the copy buffer holding the path, with the properties of the
// shape it came from.
void buffer_add(ListHead* shapes, const Shape* from, Path* path)
{
    // Ids of their own within the buffer: a pasted layer takes them as they are.
    u32 n = 1;
    for (auto* t = static_cast<Shape*>(shapes->first); t; t = t->next) n++;
    Shape* s = shape_new(n, &from->props);
    if (!s) {
        path_free(path);
        err_abort();
    }
    s->saved_props = s->props;
    ListOps<offsetof(Shape, next)>::append(shapes, s);
    path->id = n;
    shape_add_path(s, path);
    if (path_symmetry_copies(path)) err_abort();
    Rect r = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    piece_bounds(path, s, &r);
    s->bounds = r;
}

} // namespace

void vector_selection_take(Canvas* canvas, Layer* layer, CopyBufferItem* item, bool cut)
{
    const TileGrid* sel = canvas && canvas->selection_layer ? canvas->selection_layer->levels[0] : nullptr;
    if (!sel || !item || !linework(layer)) return;
    const double tolerance = 0.5;
    std::vector<Path*> cut_paths;
    // The strokes' parts on the selection into the buffer: a stroke wholly
    // on it goes as it is, one across its edge as the pieces on it.
    for (Path* p = first_path(layer); p; p = p->layer_next) {
        u32 on, off;
        mark_at_selection(p, sel, true, &on, &off);
        if (!on) {
            path_samples_drop(p);
            continue;
        }
        if (!off) {
            path_samples_drop(p);
            buffer_add(&item->shapes, p->shape, path_clone(p));
        } else {
            std::vector<Path*> pieces = cut_pieces(canvas, p, 0, tolerance);
            path_samples_drop(p);
            for (size_t i = 0; i < pieces.size(); i++) {
                try {
                    buffer_add(&item->shapes, p->shape, pieces[i]);
                } catch (const ErrAbort&) {
                    for (size_t k = i + 1; k < pieces.size(); k++) path_free(pieces[k]);
                    throw;
                }
            }
        }
        cut_paths.push_back(p);
    }
    if (!cut || cut_paths.empty()) return;
    // A cut leaves the parts off the selection in the layer, each a stroke
    // of its own where its stroke stood.
    for (Path* p : cut_paths) {
        u32 on, off;
        mark_at_selection(p, sel, false, &on, &off);
        p->scratch_mark = off ? 1 : 2; // 2: wholly on the selection, no piece stays
    }
    vector_layer_record(canvas, layer, false);
    Rect old = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    vector_layer_fragments_clear(layer, &old);
    for (Path* p : cut_paths) {
        std::vector<Path*> pieces;
        if (p->scratch_mark == 1) pieces = cut_pieces(canvas, p, 0, tolerance);
        replace_with_pieces(layer, p, pieces);
    }
    vector_layer_redraw(canvas, layer);
    if (old.left < old.right) vector_tiles_compose(canvas, layer, &old);
    canvas_note_change(canvas, 4);
    vector_layer_record(canvas, layer, true);
}

void vector_erase_dab(Canvas* canvas, double x, double y, double radius)
{
    SparseArray* targets = canvas ? canvas->erase_targets : nullptr;
    if (!targets) return;
    const double r2 = radius * radius;
    const u32 n = sarray_count(targets);
    for (u32 i = 0; i < n; i++) {
        auto* layer = static_cast<Layer*>(sarray_get(targets, (i32)i));
        if (!linework(layer)) continue;
        for (Path* p = first_path(layer); p; p = p->layer_next) {
            const double cx = x - p->header.origin_x, cy = y - p->header.origin_y;
            for (auto* cp = static_cast<ControlPoint*>(p->ctlpts.first); cp; cp = cp->next) {
                ControlPoint* nx = path_ctlpt_next(p, cp);
                if (!hull_meets(cp, nx, cx - radius, cy - radius, cx + radius, cy + radius)) continue;
                ListHead* t = samples_of(cp) ? samples_of(cp) : samples_build(p, cp);
                bool marked = false;
                for (auto* s = static_cast<FitSample*>(t->first); s; s = s->next) {
                    const double dx = s->pos.x - cx, dy = s->pos.y - cy;
                    if (!s->erase_mark && dx * dx + dy * dy < r2) s->erase_mark = 1, marked = true;
                }
                if (marked) p->scratch_mark = 1, cp->mark_erased = 1;
            }
        }
    }
}

bool vector_erase_finish(Canvas* canvas, u32 extend, u8 fit_all_pressure, double tolerance)
{
    SparseArray* targets = canvas ? canvas->erase_targets : nullptr;
    bool changed = false;
    const u32 n = targets ? sarray_count(targets) : 0;
    for (u32 i = 0; i < n; i++) {
        auto* layer = static_cast<Layer*>(sarray_get(targets, (i32)i));
        if (!linework(layer)) continue;
        if (!any_marked(layer)) {
            for (Path* p = first_path(layer); p; p = p->layer_next) path_samples_drop(p);
            continue;
        }
        layer_cut(canvas, layer, extend, fit_all_pressure, tolerance);
        changed = true;
    }
    return changed;
}

void vector_erase_release(Canvas* canvas)
{
    if (!canvas) return;
    for (Layer* l = canvas->layers.first; l; l = l->next)
        if (linework(l))
            for (Path* p = first_path(l); p; p = p->layer_next) path_samples_drop(p);
}
