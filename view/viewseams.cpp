// The canvas engine's seams into the views: levels handed to the views,
// the active view's mapping, shifts of the views' centres after a canvas size
// change and the full redraw that applies them.
#include "view/viewseams.h"

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/display.h"
#include "view/navigator.h"
#include "view/viewcore.h"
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

// The main window's display settings are kept by the shell; until it keeps
// them the current values stand.
void display_settings(u32*, i32*) {}

} // namespace

// A pending canvas size change: the transform takes the new size and the
// centre moves by the shift, then the render record is laid out anew.
bool view_apply_canvas_resize(ViewRecord* view)
{
    // The session thread calls this; the UI thread changes the same
    // transform while it moves or resizes the window, holding the render
    // lock, so everything here happens under that lock.
    view_render_lock();
    if (!view->resize_pending || !view->canvas) {
        view_render_unlock();
        return false;
    }
    Canvas* c = view->canvas;
    ViewTransform& t = view->transform;
    t.canvas_width = c->width;
    t.canvas_height = c->height;
    view_xform_set_centre(&t, t.snapped_x + view->centre_shift[0], t.snapped_y + view->centre_shift[1]);
    view_xform_set_client(&t, view->centre_x, view->centre_y, view->client_width, view->client_height, &t.visible);
    view->resize_pending = 0;
    view->centre_shift[0] = view->centre_shift[1] = 0;
    view_geometry_lock();
    view->pending_transform = t;
    view_geometry_unlock();
    // Only the active view decides which area the canvas renders directly;
    // another view samples the levels the idle pass builds.
    const bool active = c->active_view == view;
    if (view->render) {
        view_render_set_levels(view->render, c->display_images);
        view_render_set_geometry(view->render, 2, &t);
        view_compose_setup(view->render);
    }
    if (active) view_take_view_area(view);
    if (view->render) {
        if (active) canvas_render_view_area(c);
        view_render_all(view->render);
    }
    HWND window = view->window;
    view_render_unlock();
    if (window) InvalidateRect(window, nullptr, FALSE);
    return true;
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
    display_services.view_full_redraw = view_apply_canvas_resize;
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
