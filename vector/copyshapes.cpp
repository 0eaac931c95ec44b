// Shape copies for the copy buffer.
#include "vector/copyshapes.h"

#include "document/layer.h"
#include "fileio/copybuf.h"
#include "foundation/err.h"
#include "document/vecmodel.h"
#include "vector/vector_layer.h"

namespace {

using ShapeOps = ListOps<offsetof(Shape, next)>;
using LayerPathOps = ListOps<offsetof(Path, layer_next)>;

template <class T> T* must(T* p)
{
    if (!p) err_abort();
    return p;
}

VectorLayerState* state_of(Layer* layer)
{
    auto* s = static_cast<VectorLayerState*>(layer->vector_state);
    if (!s) {
        s = static_cast<VectorLayerState*>(must(mem_alloc_moderated_zero(sizeof(VectorLayerState))));
        layer->vector_state = s;
    }
    return s;
}

ListHead shapes_of(const VectorLayerState* s) { return {s->shapes_first, s->shapes_last}; }
ListHead paths_of(const VectorLayerState* s) { return {s->paths_first, s->paths_last}; }

} // namespace

Path* path_clone(const Path* src)
{
    Path* p = must(path_new_empty(src->header.curve_type));
    p->header = src->header;
    p->saved_header = src->header;
    p->last_ctlpt_id = src->last_ctlpt_id;
    // The outline and the points' bevels belong to the path's look: a copy
    // without them would draw differently.
    if (src->line_props) {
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
        if (shapes && !(shape_id = vector_id_take(&top_shape, shapes, VECTOR_ID_SHAPE))) err_abort();
        if (paths && !(path_id = vector_id_take(&top_path, paths, VECTOR_ID_PATH))) err_abort();
    }
    u32 z = st->shapes_last ? static_cast<Shape*>(st->shapes_last)->z_order : 0;
    for (auto* src = static_cast<const Shape*>(list->first); src; src = src->next) {
        Shape* s = must(shape_new(renew_ids ? shape_id++ : src->id, &src->props));
        s->saved_props = s->props;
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
            p->id = renew_ids ? path_id++ : sp->id;
            p->header.origin_x -= dx;
            p->header.origin_y -= dy;
            p->saved_header = p->header;
            p->bounds = {sp->bounds.left - dx, sp->bounds.top - dy, sp->bounds.right - dx, sp->bounds.bottom - dy};
            shape_add_path(s, p);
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

void vector_copybuf_services_install() { copybuf_vector_services = {vector_copy_shapes, shape_list_free}; }
