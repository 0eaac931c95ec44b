// Shape copies for the copy buffer.
#include "vector/copyshapes.h"

#include "document/canvasupdate.h"
#include "document/layer.h"
#include "document/locks.h"
#include "fileio/copybuf.h"
#include "foundation/err.h"
#include "document/vecmodel.h"
#include "vector/vector_compose.h"
#include "vector/vector_history.h"
#include "vector/vector_layer.h"
#include "vector/vector_record.h"

#include <climits>

namespace {

using ShapeOps = ListOps<offsetof(Shape, next)>;
using LayerPathOps = ListOps<offsetof(Path, layer_next)>;

// For allocations whose failure must end the command: a null pointer goes to err_abort, so the
// result can be used without a check. It suits only places where nothing half built has to be
// freed first; path_clone frees its path by hand instead.
template <class T> T* must(T* p)
{
    if (!p) err_abort();
    return p;
}

// The layer's vector state, made zeroed on first use. Code that only reads should test
// vector_state first, as vector_copy_selection does, or a mere query would leave a state behind on
// the layer.
VectorLayerState* state_of(Layer* layer)
{
    auto* s = static_cast<VectorLayerState*>(layer->vector_state);
    if (!s) {
        s = static_cast<VectorLayerState*>(must(mem_alloc_moderated_zero(sizeof(VectorLayerState))));
        layer->vector_state = s;
    }
    return s;
}

// The head is returned by value, so appending to it changes only the copy: both ends have to be
// written back into the state afterwards, as vector_copy_shapes does.
ListHead shapes_of(const VectorLayerState* s) { return {s->shapes_first, s->shapes_last}; }
ListHead paths_of(const VectorLayerState* s) { return {s->paths_first, s->paths_last}; }

bool is_vector(const Layer* l) { return l && (l->type == LAYER_TYPE_LIWK || l->type == LAYER_TYPE_SHAP); }

// A control point or a curve of one of the shape's paths is selected.
bool holds_selection(const Shape* s)
{
    // Points with id 0 are still being plotted and do not count, just as path_clone leaves them
    // out.
    for (auto* p = static_cast<const Path*>(s->paths.first); p; p = p->shape_next)
        for (auto* cp = static_cast<const ControlPoint*>(p->ctlpts.first); cp; cp = cp->next)
            if (cp->id && (cp->body.selected || cp->body.curve_selected)) return true;
    return false;
}

} // namespace

// The result is linked nowhere, and both callers in this file set its id and bounds before adding
// it to a shape. The saved header, bodies and pressure points are taken from the source's current
// values, so the clone starts with no difference between its current and saved state.
Path* path_clone(const Path* src)
{
    Path* p = must(path_new_empty(src->header.curve_type));
    p->header = src->header;
    p->saved_header = src->header;
    p->last_ctlpt_id = src->last_ctlpt_id;
    // The outline and the points' bevels belong to the path's look: a copy
    // without them would draw differently.
    if (src->line_props) {
        // The clone gets a block of its own and the contents are assigned into it, so the two
        // paths never share the pointer.
        if (!path_line_props(p)) {
            path_free(p);
            err_abort();
        }
        *p->line_props = *src->line_props;
    }
    for (auto* cp = static_cast<const ControlPoint*>(src->ctlpts.first); cp; cp = cp->next) {
        if (!cp->id) continue; // a point being plotted, not committed yet
        ControlPoint* c = ctlpt_new(cp->id, &cp->body);
        if (!c) {
            path_free(p);
            err_abort();
        }
        // Linked before the bevel and pressure points are allocated, so that freeing the path on a
        // later failure takes this point along.
        CtlptOps::append(&p->ctlpts, c);
        if (cp->bevel) {
            if (!ctlpt_bevel(c)) {
                path_free(p);
                err_abort();
            }
            *c->bevel = *cp->bevel;
        }
        c->saved_body = cp->body;
        c->last_prspt_id = cp->last_prspt_id;
        c->width_handle_in = cp->width_handle_in;
        c->width_handle_out = cp->width_handle_out;
        for (auto* pp = static_cast<const PressurePoint*>(cp->prspts.first); pp; pp = pp->next) {
            auto* q = static_cast<PressurePoint*>(mem_alloc_zero(sizeof(PressurePoint)));
            if (!q) {
                path_free(p);
                err_abort();
            }
            q->id = pp->id;
            q->body = q->saved_body = pp->body;
            q->width_handle_in = pp->width_handle_in;
            q->width_handle_out = pp->width_handle_out;
            PrsptOps::append(&c->prspts, q);
        }
    }
    // Needs the complete point list, hence after the loop.
    path_curve_compute(p);
    return p;
}

void vector_copy_shapes(Canvas*, Layer* layer, ListHead* list, bool renew_ids, i32 dx, i32 dy)
{
    VectorLayerState* st = state_of(layer);
    // The new ids are taken before anything is added: when they do not all
    // fit, the layer stays as it was.
    u32 shape_id = 0, path_id = 0;
    if (renew_ids) {
        u32 shapes = 0, paths = 0;
        for (auto* src = static_cast<const Shape*>(list->first); src; src = src->next, shapes++)
            for (auto* sp = static_cast<const Path*>(src->paths.first); sp; sp = sp->shape_next) paths++;
        u32 top_shape, top_path;
        vector_layer_largest_ids(st, &top_shape, &top_path);
        // Each take reserves a run of ids and gives its first, 0 meaning failure. If 3 shapes get
        // 8, they become 8, 9 and 10. A count of zero skips the call, so an empty list does not
        // abort.
        if (shapes && !(shape_id = vector_id_take(&top_shape, shapes, VECTOR_ID_SHAPE))) err_abort();
        if (paths && !(path_id = vector_id_take(&top_path, paths, VECTOR_ID_PATH))) err_abort();
    }
    // Copies stack above the present top shape: with a top of 7 they get 8, 9 and so on, and in an
    // empty layer they start at 1.
    u32 z = st->shapes_last ? static_cast<Shape*>(st->shapes_last)->z_order : 0;
    for (auto* src = static_cast<const Shape*>(list->first); src; src = src->next) {
        Shape* s = must(shape_new(renew_ids ? shape_id++ : src->id, &src->props));
        s->saved_props = s->props;
        // The centre moves only when the shape has symmetry; the saved properties are then taken
        // again so that they match the moved ones.
        if (s->props.symm_count) {
            s->props.symm_x -= dx;
            s->props.symm_y -= dy;
            s->saved_props = s->props;
        }
        s->bounds = {src->bounds.left - dx, src->bounds.top - dy, src->bounds.right - dx, src->bounds.bottom - dy};
        s->z_order = ++z;
        ListHead shapes = shapes_of(st);
        ShapeOps::append(&shapes, s);
        st->shapes_first = shapes.first;
        st->shapes_last = shapes.last;
        vector_layer_shape_added(st, s);
        for (auto* sp = static_cast<const Path*>(src->paths.first); sp; sp = sp->shape_next) {
            Path* p = path_clone(sp);
            // Path ids run on across shapes: two shapes of two paths starting at 20 get 20, 21 and
            // 22, 23.
            p->id = renew_ids ? path_id++ : sp->id;
            // Moving the origin moves the whole path, as its points are stored relative to it and
            // stay unchanged.
            p->header.origin_x -= dx;
            p->header.origin_y -= dy;
            p->saved_header = p->header;
            p->bounds = {sp->bounds.left - dx, sp->bounds.top - dy, sp->bounds.right - dx, sp->bounds.bottom - dy};
            shape_add_path(s, p);
            // Each path sits in two lists, its shape's and the layer's, through separate links.
            ListHead paths = paths_of(st);
            LayerPathOps::append(&paths, p);
            st->paths_first = paths.first;
            st->paths_last = paths.last;
        }
    }
}

void shape_list_free(ListHead* list)
{
    while (list->first) shape_free(static_cast<Shape*>(ShapeOps::remove(list, list->first)));
}

void shape_list_add_copy(ListHead* list, const Shape* shape)
{
    // Id 0 is a placeholder: a caller that later copies the list without renewing ids must set the
    // real one first, as vector_cut_selected does.
    Shape* s = must(shape_new(0, &shape->props));
    s->saved_props = s->props;
    s->bounds = shape->bounds;
    ShapeOps::append(list, s);
    for (auto* sp = static_cast<const Path*>(shape->paths.first); sp; sp = sp->shape_next) {
        Path* p = path_clone(sp);
        p->id = sp->id;
        p->bounds = sp->bounds;
        shape_add_path(s, p);
    }
}

bool vector_copy_selection(Canvas* canvas, Layer* layer)
{
    if (!is_vector(layer) || !layer->vector_state) return false;
    const VectorLayerState* st = state_of(layer);
    // Starts inside out so that the first drawn shape sets all four sides. Bounds (10, 20, 50, 60)
    // and (30, 5, 90, 40) join to (10, 5, 90, 60).
    Rect r = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    bool any = false;
    for (auto* s = static_cast<const Shape*>(st->shapes_first); s; s = s->next) {
        // A shape with empty bounds adds nothing to the area, yet its selection still counts
        // below.
        if (s->bounds.left < s->bounds.right && s->bounds.top < s->bounds.bottom) {
            if (s->bounds.left < r.left) r.left = s->bounds.left;
            if (s->bounds.top < r.top) r.top = s->bounds.top;
            if (s->bounds.right > r.right) r.right = s->bounds.right;
            if (s->bounds.bottom > r.bottom) r.bottom = s->bounds.bottom;
        }
        any = any || holds_selection(s);
    }
    // Leaves before a buffer is created, so copying nothing keeps the previous one.
    if (!any) return false;
    if (r.left >= r.right) r = {0, 0, canvas->width, canvas->height}; // nothing drawn yet
    CopyBuffer* b = copybuf_create(canvas, &r);
    CopyBufferItem* it = must(copybuf_item_create(b, layer));
    for (auto* s = static_cast<const Shape*>(st->shapes_first); s; s = s->next)
        if (holds_selection(s)) shape_list_add_copy(&it->shapes, s);
    return true;
}

bool vector_copy_to_buffer(Canvas* canvas)
{
    return canvas && vector_copy_selection(canvas, canvas->current_layer);
}

bool vector_cut_selected(Canvas* canvas)
{
    Layer* layer = canvas ? canvas->current_layer : nullptr;
    if (!is_vector(layer) || !layer->vector_state) return false;
    // A nonzero result is a refusal. Asked before the copy, so a locked layer leaves the copy
    // buffer alone too.
    if (layer_check_paintable(canvas, layer)) return false;
    if (!vector_copy_selection(canvas, layer)) return false;
    // The layer keeps copies of the unselected shapes (under their ids, in
    // their order); the shapes are rebuilt from them as undo rebuilds them.
    vector_layer_record(canvas, layer, false);
    ListHead kept = {};
    for (auto* s = static_cast<const Shape*>(state_of(layer)->shapes_first); s; s = s->next)
        if (!holds_selection(s)) {
            shape_list_add_copy(&kept, s);
            // vector_copy_shapes is called below without new ids and takes this one over.
            static_cast<Shape*>(kept.last)->id = s->id;
        }
    // Collects the area of the cleared fragments; it stays inside out when there were none, and
    // the composition below is then skipped.
    Rect old = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    vector_layer_fragments_clear(layer, &old);
    vector_layer_free_shapes(layer);
    vector_copy_shapes(canvas, layer, &kept, false, 0, 0);
    shape_list_free(&kept);
    vector_layer_rebuild(canvas, layer);
    vector_layer_redraw(canvas, layer);
    if (old.left < old.right) vector_tiles_compose(canvas, layer, &old);
    canvas_invalidate_all(canvas);
    canvas_note_change(canvas, 4);
    // Closes the pair opened before the shapes were touched, so it must follow the last change to
    // the layer.
    vector_layer_record(canvas, layer, true);
    return true;
}

void vector_copybuf_services_install() { copybuf_vector_services = {vector_copy_shapes, shape_list_free}; }
