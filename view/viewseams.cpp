// The canvas engine's seams into the views: levels handed to the views,
// the active view's mapping, shifts of the views' centres after a canvas size
// change and the full redraw that applies them.
#include "view/viewseams.h"

#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/canvasupdate.h"
#include "document/display.h"
#include "document/session.h"
#include "toolkit/skin.h"
#include "toolkit/uictx.h"
#include "view/navigator.h"
#include "view/overlay.h"
#include "view/viewcore.h"
#include "view/viewgeom.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"
#include "view/viewsample.h"

namespace {

constexpr double k_level_tile = 32.0; // display-level tiles of the canvas engine

void views_take_levels(Canvas* canvas)
{
    for (ViewRecord* v = canvas->views.first; v; v = v->next) view_render_set_levels(v->render, canvas->display_images);
    navigator_take_levels(canvas);
}

void active_view_take_levels(Canvas* canvas)
{
    if (canvas->active_view) view_render_set_levels(canvas->active_view->render, canvas->display_images);
}

// The canvas's change bits are the pending overlay requests the hover takes:
// the lists to redraw come back as the view's update bits.
u32 view_take_change_bits(ViewRecord* view, u32) { return view_refresh_hover(view); }

// The canvas engine asks on the session thread while the UI thread may be
// laying the view out: the renderer's copy is read under the render lock
// (recursive, so a caller that holds it already is fine).
void xform_vector(ViewRecord* view, const double in[2], double out[2])
{
    view_render_lock();
    const ViewTransform* t = view->render ? &view->render->xform : &view->transform;
    view_xform_vector(t, in, out);
    view_render_unlock();
}

void view_origin(ViewRecord* view, double out[2])
{
    view_render_lock();
    const ViewTransform* t = view->render ? &view->render->xform : &view->transform;
    out[0] = t->origin_x;
    out[1] = t->origin_y;
    view_render_unlock();
}

void views_shift(Canvas* canvas, i32 dx, i32 dy)
{
    for (ViewRecord* v = canvas->views.first; v; v = v->next) {
        v->centre_shift[0] += dx;
        v->centre_shift[1] += dy;
        v->resize_pending = 1;
    }
    navigator_request_refit(canvas);
}

// The display fill and the layer thumbnail size follow the main window's
// skin at its DPI: the surround of a canvas is the canvas area's own
// background (colour 0 of the application colours), and the thumbnail size
// is the first value of the thumbnail part. Without a main window the
// default context's skin answers; a skin without the parts keeps the values.
// Runs on the user-interface thread, the skin's owner.
constexpr u32 k_part_app_colours = 0x20000;
constexpr u32 k_part_thumbnail = 0x20005;

void display_settings(u32* fill, i32* thumbnail_size)
{
    const UiContext* ui = win_ui_context(session_main_window());
    if (!ui) return;
    if (skin_part(ui, k_part_app_colours)) *fill = 0xFF000000u | (skin_colour(ui, k_part_app_colours, 0, 0) & 0xFFFFFFu);
    const i32 size = skin_part_value_by_id(ui, k_part_thumbnail, 0);
    if (size > 0) *thumbnail_size = size;
}

} // namespace

namespace {

constexpr u32 k_tool_lists = 1u << 13 | 1u << 14; // the tool's and the hover's overlay lists

struct RenderLock {
    RenderLock() { view_render_lock(); }
    ~RenderLock() { view_render_unlock(); }
};

// The view's own re-render hook, or the canvas view's: the active view's
// area is what the canvas renders directly.
void rerender(ViewRecord* v)
{
    if (v->rerender_hook) v->rerender_hook(v, 0);
    else view_rerender_hook(v, 0);
}

// Render lock held: the render record takes the whole transform (and the
// canvas's levels, which a size change replaced).
void hand_over_full(ViewRecord* v, Canvas* c)
{
    view_geometry_lock();
    v->pending_transform = v->transform;
    view_geometry_unlock();
    view_render_set_levels(v->render, c->display_images);
    view_render_set_geometry(v->render, 2, &v->transform);
    view_compose_setup(v->render);
}

// The hover's hit test again when the canvas asks for it (its pending
// overlay requests); the lists that changed.
u32 hover_lists(ViewRecord* v, Canvas* c)
{
    if (c->active_view != v || !c->change_bits) return 0;
    c->change_bits = 0;
    return view_refresh_hover(v);
}

// The tool's cursor and overlay for the pointer as it stands, over the new
// mapping.
void tool_feedback(ViewRecord* v)
{
    if (!v->active || !v->window) return;
    const bool drag = v->drag_state && v->drag_tool;
    ToolRecord* tool = drag ? v->drag_tool : behaviour_current_tool();
    const u32 kind = drag ? v->behaviour_kind : v->ptrstate.feedback_kind;
    view_set_tool_cursor(v, tool, &v->ptrstate, kind);
    RECT extent;
    view_tool_overlay(v, tool, &v->ptrstate, kind, &extent);
}

struct LevelResize {
    Canvas* canvas;
    u32 level;
};

void resized_reply(Session* s, u32)
{
    const auto* d = static_cast<const LevelResize*>(s->data);
    for (ViewRecord* v = d->canvas->views.first; v; v = v->next)
        if (v->resize_pending && v->render && v->render->xform.level == (i32)d->level) view_canvas_resized_reply(v);
}

void changed_reply(Session* s, u32)
{
    auto* c = static_cast<Canvas*>(s->object);
    if (ViewRecord* v = c->active_view) view_canvas_changed_reply(v);
}

// Runs the reply on the user-interface thread: from the session thread as a
// reply it waits for, so the transform, which that thread owns, is never
// changed under it; from any other thread at once. A session thread that
// holds the render lock runs it at once too: the reply would wait for that
// lock for ever, and the lock already keeps the window's moves out. False
// when it could not run (no memory for the record).
bool run_reply(SessionReplyFn fn, Canvas* c, void* data)
{
    if (!session_on_thread() || view_render_lock_held()) {
        Session s = {};
        s.object = c;
        s.data = data;
        fn(&s, 0);
        return true;
    }
    auto* r = static_cast<Session*>(session_reply_alloc(sizeof(Session)));
    if (!r) return false;
    r->object = c;
    r->data = data;
    session_post_reply_wait(r, fn);
    return true;
}

} // namespace

void (*view_resize_reply_probe)(ViewRecord* view);

void view_canvas_resized_reply(ViewRecord* v)
{
    Canvas* c = v->canvas;
    if (!c || !v->resize_pending) return;
    if (view_resize_reply_probe) view_resize_reply_probe(v);
    // The render lock keeps the window-position messages (and a session
    // thread still rendering) away from the half-changed transform.
    RenderLock lock;
    view_set_canvas_size(v, c->width, c->height);
    if (!v->render) return;
    hand_over_full(v, c);
    rerender(v);
    hover_lists(v, c);
    view_render_all(v->render);
    if (v->window) InvalidateRect(v->window, nullptr, FALSE);
}

void view_canvas_changed_reply(ViewRecord* v)
{
    Canvas* c = v->canvas;
    if (!c || !v->resize_pending) return;
    if (view_resize_reply_probe) view_resize_reply_probe(v);
    RenderLock lock;
    view_set_canvas_size(v, c->width, c->height);
    // The levels above 0 follow the whole new area.
    canvas_update_mip_levels(c, &c->rect);
    tool_feedback(v);
    ViewRender* r = v->render;
    if (!r) return;
    hand_over_full(v, c);
    rerender(v);
    const u32 lists = hover_lists(v, c);
    // The overlays staged for the new mapping (the tool's, the hover's and
    // whatever else waits) replace the shown ones before the render.
    if (r->overlays && r->overlays_staged) overlay_set_take_changes(r->overlays, r->overlays_staged, k_tool_lists | lists);
    view_render_all(r);
    if (v->window) InvalidateRect(v->window, nullptr, FALSE);
    if (v->after_render_hook) v->after_render_hook(v);
}

bool view_canvas_changed_post(ViewRecord* view)
{
    Canvas* c = view->canvas;
    {
        RenderLock lock;
        if (!view->resize_pending || !c) return false;
    }
    run_reply(changed_reply, c, nullptr);
    return true;
}

bool views_resize_at_level(Canvas* canvas, u32 level)
{
    bool pending = false;
    {
        RenderLock lock;
        for (ViewRecord* v = canvas->views.first; v && !pending; v = v->next)
            pending = v->resize_pending && v->render && v->render->xform.level == (i32)level;
    }
    if (!pending) return false;
    LevelResize d = {canvas, level};
    return run_reply(resized_reply, canvas, &d);
}

void view_take_view_area(ViewRecord* view)
{
    Canvas* c = view->canvas;
    ViewRender* r = view->render;
    if (!c || !r) return;
    const ViewTransform& t = r->xform;
    const double side = k_level_tile * (double)(1 << t.level);
    const double zero[2] = {0, 0}, ex[2] = {side, 0}, ey[2] = {0, side};
    double m[6];
    view_xform_point(&t, zero, m);
    view_xform_vector(&t, ex, m + 2);
    view_xform_vector(&t, ey, m + 4);
    Rect canvas_visible;
    view_xform_rect_bounds(&t, &t.visible, &canvas_visible);
    canvas_set_view_mapping(c, t.level, m, &t.visible, &canvas_visible);
}

void view_seams_install()
{
    canvas_hooks.views_take_levels = views_take_levels;
    canvas_hooks.active_view_take_levels = active_view_take_levels;
    display_services.view_full_redraw = view_canvas_changed_post;
    display_services.view_take_change_bits = view_take_change_bits;
    display_services.view_xform_vector = xform_vector;
    display_services.view_origin = view_origin;
    display_services.views_shift = views_shift;
    display_services.display_settings = display_settings;
}

void view_seams_remove()
{
    canvas_hooks.views_take_levels = nullptr;
    canvas_hooks.active_view_take_levels = nullptr;
}
