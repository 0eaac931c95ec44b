// Path plotting's uncommitted point and the end of a plot. The canvas's
// plotting-layer id, the layer's plotted path id and the paths belong to
// the session thread; the user interface keeps a copy of the first,
// refreshed by every plotting reply.
#include "vector/vecplot.h"

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/display.h"
#include "document/layer.h"
#include "document/session.h"
#include "document/vecmodel.h"
#include "foundation/err.h"
#include "tools/tooltypes.h"
#include "vector/vecedit.h"
#include "vector/vector_layer.h"
#include "vector/vector_record.h"
#include "view/behaviour.h"

namespace {

// The layer holding the plotted path, while it is a vector layer.
Layer* plot_layer(Canvas* c)
{
    Layer* l = c->plot_layer_id ? canvas_find_layer(c, c->plot_layer_id) : nullptr;
    if (!l || (l->type != LAYER_TYPE_LIWK && l->type != LAYER_TYPE_SHAP) || !l->vector_state) return nullptr;
    return l;
}

VectorLayerState* state_of(Layer* l) { return static_cast<VectorLayerState*>(l->vector_state); }

Path* plotted_path(Layer* l) { return l ? vector_layer_find_path(l, state_of(l)->plot_path_id) : nullptr; }

// The path's curves again and the layer drawn anew, the views told.
void redraw(Canvas* c, Layer* l)
{
    vector_layer_rebuild(c, l);
    canvas_invalidate_all(c);
    canvas_refresh_views(c);
}

// Unlinks and frees the path's uncommitted point; false when it had none.
bool detach(Path* p)
{
    ControlPoint* f = p->floating_ctlpt;
    if (!f) return false;
    if (p->ctlpts.last == f) CtlptOps::remove(&p->ctlpts, f);
    ctlpt_free(f);
    p->floating_ctlpt = nullptr;
    return true;
}

bool line_tool(u32 type)
{
    return type == TOOL_INKLINE || type == TOOL_BINKLINE || type == TOOL_PATHLINE;
}

void end_work(Session* s)
{
    vector_plot_end_now((Canvas*)s->object);
    canvas_refresh_views((Canvas*)s->object);
}

void end_reply(Session* s, u32)
{
    auto* c = (Canvas*)s->object;
    c->plot_layer_id_ui = c->plot_layer_id;
    if (behaviour_shell.canvas_refresh) behaviour_shell.canvas_refresh(c);
}

} // namespace

bool vector_plotting(const Canvas* canvas)
{
    if (!canvas || !canvas->plot_layer_id_ui) return false;
    // An undo queued on the session thread may still be taking the plotted
    // path away: the answer comes from there, after everything queued
    // before it. Within a drag no synchronous session may start.
    if (current_drag_session || session_sync_waiting() || session_in_sync_work()) return false;
    bool plotting = false;
    const int r = session_run_sync(
        [](Session* s) { *(bool*)s->data = plotted_path(plot_layer((Canvas*)s->object)) != nullptr; }, nullptr,
        nullptr, const_cast<Canvas*>(canvas), &plotting);
    return r == 0 && plotting;
}

void path_plot_end_queue(Canvas* canvas)
{
    if (!canvas || !canvas->plot_layer_id_ui) return;
    session_queue_sync(end_work, nullptr, end_reply, 0, canvas, nullptr, 0);
}

void vector_plot_end_now(Canvas* canvas)
{
    if (!canvas) return;
    if (Layer* l = plot_layer(canvas)) {
        Path* p = plotted_path(l);
        state_of(l)->plot_path_id = 0;
        if (p && detach(p)) redraw(canvas, l);
    }
    canvas->plot_layer_id = 0;
}

void plot_attach_floating(Path* path, const Vec2& at, u8 corner)
{
    detach(path);
    ControlPointBody b = {};
    b.pos = b.handle_in = b.handle_out = {at.x - path->header.origin_x, at.y - path->header.origin_y};
    b.width = 1.0f;
    b.density = 1.0f;
    b.corner = corner;
    ControlPoint* f = ctlpt_new(0, &b);
    if (!f) err_abort();
    f->saved_body = f->body;
    CtlptOps::append(&path->ctlpts, f);
    path->floating_ctlpt = f;
}

ControlPoint* plot_commit_floating(Path* path)
{
    ControlPoint* f = path->floating_ctlpt;
    const u32 id = f ? path_new_ctlpt_id(path) : 0;
    if (!id) return nullptr;
    if (path->ctlpts.last != f) CtlptOps::append(&path->ctlpts, f);
    f->id = id;
    path->floating_ctlpt = nullptr;
    return f;
}

void plot_drop_floating(Canvas* canvas)
{
    Layer* l = canvas ? plot_layer(canvas) : nullptr;
    Path* p = plotted_path(l);
    if (p && detach(p)) redraw(canvas, l);
}

void plot_follow_pointer(Canvas* canvas, const double point[2], u32 tool_type, bool inside)
{
    Layer* l = canvas ? plot_layer(canvas) : nullptr;
    if (!l || canvas->current_layer != l) return;
    Path* p = plotted_path(l);
    ControlPoint* f = p ? p->floating_ctlpt : nullptr;
    if (!f) return;
    if (p->header.curve_type != PathType_CubicBezier) f->body.corner = line_tool(tool_type) ? 1 : 0;
    if (inside) {
        if (p->ctlpts.last != f) CtlptOps::append(&p->ctlpts, f);
        const Vec2 rel = {point[0] - p->header.origin_x, point[1] - p->header.origin_y};
        f->body.pos = f->body.handle_in = f->body.handle_out = rel;
        f->saved_body = f->body;
    } else if (p->ctlpts.last == f) {
        CtlptOps::remove(&p->ctlpts, f);
    }
    redraw(canvas, l);
}
