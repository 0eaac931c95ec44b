// The scratch pad view window: its record, the canvas it shows, the relayout
// that keeps the canvas as wide as the panel, and its two handlers (without
// a canvas only the pointer's inside state is kept).
#include "view/spadview.h"

#include "document/canvas.h"
#include "document/display.h"
#include "document/session.h"
#include "foundation/mem.h"
#include "foundation/wmx.h"
#include "toolkit/stylus.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "view/behaviour.h"
#include "view/overlay.h"
#include "view/viewgeom.h"
#include "view/viewinput.h"
#include "view/viewpaint.h"
#include "view/viewrecord.h"
#include "view/viewsample.h"
#include "view/viewseams.h"
#include "view/viewwin.h"

SpadViewShell spad_view_shell;
ViewRecord* spad_view;

namespace {

// Child, visible, clipping siblings and children.
constexpr u32 k_style = 0x56000000u;
constexpr i32 k_tool_list = 14;
constexpr UINT k_tool_refresh = WM_APP + 1;
// The session that shows the undo state after a drag.
constexpr SessionKind k_buttons_session = 96;

Image32* const k_no_levels[VIEW_LEVELS] = {};

// A size asked for while the pad's own stroke runs: laid out once the
// stroke is over.
bool g_relayout_after_stroke;

struct RenderLock {
    RenderLock() { view_render_lock(); }
    ~RenderLock() { view_render_unlock(); }
};

LRESULT no_canvas_handler(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext*, void* data)
{
    auto* v = static_cast<ViewRecord*>(data);
    switch (message) {
    case WMX_MOUSEENTER: v->pointer_inside = 1; return 0;
    case WMX_MOUSELEAVE: v->pointer_inside = 0; return 0;
    }
    return win_default_proc(window, message, wp, lp);
}

void buttons_reply(Session*, u32) { spad_buttons_refresh(); }
void relayout(ViewRecord* v);
void nothing(Session*) {}

// After a drag ended: its step is closed on the session thread first, then
// the buttons show the pad's undo state. The synchronous queue keeps that
// order, as the drag stays at its head until its last reply ran; from the
// asynchronous queue the session thread would run the refresh before the
// drag's last step whenever it takes both at once (it had not yet woken for
// the end when the refresh was queued, as on a busy machine), and the undo
// button would show the pad as before the stroke. The release of the
// pointer and the loss of the capture both end the drag: one refresh does.
void buttons_after_drag(ViewRecord* v)
{
    if (session_system_running() &&
        (session_sync_kind_queued(k_buttons_session) ||
         session_queue_sync(nothing, nullptr, buttons_reply, k_buttons_session, v, nullptr, 0) == 0))
        return;
    spad_buttons_refresh();
}

LRESULT canvas_handler(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext*, void* data)
{
    auto* v = static_cast<ViewRecord*>(data);
    if (message == k_tool_refresh) {
        view_tool_refresh(v);
        return 0;
    }
    // The pointer and pen messages of canvas views; no keys, no text.
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case WM_CAPTURECHANGED:
    case WM_TIMER:
    case WMX_TABLET_PENPOS:
    case WMX_TABLET_PROXIMITY:
    case WMX_MOUSEENTER:
    case WMX_MOUSELEAVE: {
        LRESULT out = 0;
        const bool was_dragging = v->dragging != 0;
        const bool taken = view_input_message(v, message, wp, lp, &out);
        if (was_dragging && !v->dragging) {
            buttons_after_drag(v);
            if (g_relayout_after_stroke) {
                g_relayout_after_stroke = false;
                relayout(v);
            }
        }
        if (taken) return out;
        break;
    }
    }
    return win_default_proc(window, message, wp, lp);
}

i32 panel_width(const ViewRecord* v)
{
    const i32 w = spad_view_shell.panel_width ? spad_view_shell.panel_width() : 0;
    return w > 0 ? w : v->client_width;
}

i32 virtual_height()
{
    const i32 h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    return h > 0 ? h : 768;
}

void set_visible(ViewRecord* v)
{
    ViewTransform& t = v->transform;
    view_xform_set_client(&t, 0, 0, v->client_width, v->client_height, &t.visible);
}

// Render lock held: the canvas recomputes the area the view shows and the
// view samples it again under the transform, whole or only the tiles the
// layout marked.
void render_canvas(ViewRecord* v, const ViewTransform* t, bool whole)
{
    Canvas* c = v->canvas;
    ViewRender* r = v->render;
    view_render_set_levels(r, c->display_images);
    view_render_set_geometry(r, whole ? 2 : 1, t);
    view_compose_setup(r);
    if (c->active_view == v) {
        view_take_view_area(v);
        canvas_render_view_area(c);
    }
    if (whole) view_render_all(r);
    else view_render_marked(r, true);
}

// The canvas follows the panel's width; the view shows what changed. The
// transform is the copy handed over (this may run on the session thread).
void relayout_body(ViewRecord* v, bool on_ui_thread)
{
    Canvas* c = v->canvas;
    if (!c) return;
    view_geometry_lock();
    ViewTransform t = v->pending_transform;
    view_geometry_unlock();
    const bool sized = canvas_resize_to_view(c, t.canvas_width, t.canvas_height);
    // A size the canvas refused leaves its own.
    t.canvas_width = c->width;
    t.canvas_height = c->height;
    {
        RenderLock lock;
        render_canvas(v, &t, sized);
    }
    if (!v->window) return;
    if (on_ui_thread) RedrawWindow(v->window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    else InvalidateRect(v->window, nullptr, FALSE);
}

void relayout_reply(Session* s, u32) { relayout_body(static_cast<ViewRecord*>(s->data), true); }

void relayout_work(Session* s)
{
    // The view may have gone since the session was queued.
    auto* v = static_cast<ViewRecord*>(s->object);
    if (v == spad_view) relayout_body(v, false);
}

// The size the canvas is to take, handed over in the pending transform. A
// panel of no width keeps the canvas's (a canvas takes no such size).
void ask_size(ViewRecord* v)
{
    ViewTransform& t = v->transform;
    const i32 w = panel_width(v);
    t.canvas_width = w > 0 ? w : v->canvas->width;
    t.canvas_height = virtual_height();
    view_geometry_lock();
    v->pending_transform = t;
    view_geometry_unlock();
}

void relayout(ViewRecord* v)
{
    set_visible(v);
    if (!v->canvas) return;
    ViewTransform& t = v->transform;
    // Asynchronous steps run between a stroke's steps: resized under its
    // stroke, the canvas would lose the stroke's history step. Only the
    // visible area changes now.
    if (v->dragging) {
        g_relayout_after_stroke = true;
        RenderLock lock;
        if (v->render) view_render_set_geometry(v->render, 0, &t);
        return;
    }
    ask_size(v);
    if (!session_system_running() || session_in_sync_work()) {
        relayout_body(v, true);
        return;
    }
    if (session_none_blocking() && !session_sync_waiting() &&
        session_run_sync(nullptr, nullptr, relayout_reply, nullptr, v) == 0)
        return;
    {
        RenderLock lock;
        if (v->render) view_render_set_geometry(v->render, 0, &v->transform);
    }
    // Behind what blocks: the last steps of the pad's stroke may still be
    // queued. Another view's stroke would be ended by a queued synchronous
    // session; the pad's canvas is not its, so the layout may run between
    // its steps.
    auto queue = current_drag_session ? session_queue_async : session_queue_sync;
    queue(relayout_work, nullptr, nullptr, SESSION_KIND_GEOMETRY, v, nullptr, 0);
}

// The synchronous part of showing a canvas (or none).
void set_canvas_body(ViewRecord* v, Canvas* c)
{
    if (Canvas* old = v->canvas) {
        v->canvas = nullptr;
        RenderLock lock;
        if (old->active_view == v) {
            view_list_remove(old, v);
            old->active_view = nullptr;
            old->active_render = nullptr;
        }
    }
    v->active = 0;
    v->handler = no_canvas_handler;
    g_relayout_after_stroke = false;
    {
        RenderLock lock;
        view_render_set_levels(v->render, k_no_levels);
    }
    if (c) {
        canvas_resize_to_view(c, panel_width(v), virtual_height());
        v->canvas = c;
        if (!c->active_view) {
            view_list_append(c, v);
            c->active_view = v;
            c->active_render = v->render;
        }
        v->active = 1;
        v->handler = canvas_handler;
        ViewTransform& t = v->transform;
        t.origin_x = t.origin_y = SPAD_VIEW_ORIGIN;
        t.canvas_width = c->width;
        t.canvas_height = c->height;
        t.zoom = 0; // rebuilt unconditionally
        double centre[2] = {0, 0};
        view_xform_set(&t, 0x10000, 0, 0, 0, centre);
        set_visible(v);
        view_geometry_lock();
        v->pending_transform = t;
        view_geometry_unlock();
        RenderLock lock;
        render_canvas(v, &t, true);
    }
    if (v->window) InvalidateRect(v->window, nullptr, FALSE);
}

struct SetCanvas {
    ViewRecord* view;
    Canvas* canvas;
};

void set_canvas_reply(Session* s, u32)
{
    const auto* d = static_cast<const SetCanvas*>(s->data);
    set_canvas_body(d->view, d->canvas);
}

LRESULT on_create(HWND window, UiContext* context)
{
    ViewRecord* v = view_record_new(VIEW_KIND_SCRATCHPAD);
    if (!v) return -1;
    win_set_user_data(window, v);
    win_set_accepts_pen(window, true);
    if (view_input_shell.stylus_on) v->stylus = stylus_create(window);
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    v->window = window;
    tool_behaviour_clear(v);
    view_ptrstates_clear(v);
    view_samples_clear(v);
    v->render = view_render_create(VIEW_RENDER_SCRATCHPAD, nullptr, context ? context->dpi : 96);
    if (!v->render) {
        win_set_user_data(window, nullptr);
        if (v->stylus) stylus_destroy(window);
        view_record_release(v);
        return -1;
    }
    spad_view = v;
    v->handler = no_canvas_handler;
    RECT rc;
    GetClientRect(window, &rc);
    v->client_width = rc.right;
    v->client_height = rc.bottom;
    set_visible(v);
    overlay_set_mode(v->render, k_tool_list, 2);
    view_set_overlays_shown(v->render, 1);
    return 0;
}

void on_destroy(HWND window, ViewRecord* v)
{
    if (view_last_pressed == v) view_last_pressed = nullptr;
    view_drag_end(v);
    view_pos_changed(v); // a move that never finished keeps no lock
    if (v->stylus) {
        stylus_destroy(window);
        v->stylus = nullptr;
    }
    // A refresh of the buttons still queued finds the pad's view anew when
    // it runs (its record is not read).
    session_cancel_object(0, v);
    session_cancel_object(SESSION_KIND_GEOMETRY, v);
    SetCanvas d = {v, nullptr};
    view_run_synced(set_canvas_reply, &d);
    {
        RenderLock lock;
        view_render_free(&v->render);
    }
    win_set_user_data(window, nullptr);
    if (spad_view == v) spad_view = nullptr;
    view_record_release(v);
}

void on_paint(ViewRecord* v, HWND window, UiContext* context)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (dc && !(v->canvas && view_paint_update(v, dc, &ps.rcPaint))) {
        const Rect client = {ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom};
        const UiContext* ctx = context ? context : ui_default_context();
        dc_fill_rect(dc, &client, ctx ? ctx->background_colour : 0x808080u);
    }
    EndPaint(window, &ps);
}

} // namespace

LRESULT spad_view_wndproc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext* context, void* data)
{
    if (message == WM_CREATE) return on_create(window, context);
    auto* v = static_cast<ViewRecord*>(data);
    if (!v || v->window != window) return win_default_proc(window, message, wp, lp);
    switch (message) {
    case WM_DESTROY: on_destroy(window, v); return 0;
    case WM_SIZE:
        v->client_width = LOWORD(lp);
        v->client_height = HIWORD(lp);
        relayout(v);
        return 0;
    case WM_PAINT: on_paint(v, window, context); return 0;
    // Left to the parents, the main window's answer would discard every
    // press in the pad: the press activates and goes on to the pad.
    case WM_MOUSEACTIVATE: return MA_ACTIVATE;
    }
    LRESULT out;
    if (view_frame_message(v, window, message, wp, lp, &out)) return out;
    return v->handler(window, message, wp, lp, context, v);
}

int spad_view_create(HWND parent)
{
    if (!parent || spad_view) return -1;
    RECT rc;
    GetClientRect(parent, &rc);
    HWND w = win_create(parent, spad_view_wndproc, nullptr, nullptr, k_style, 0, 0, 0, rc.right, rc.bottom, nullptr, 0,
                        0, L"");
    if (!w) return -1;
    if (!spad_view || spad_view->window != w) {
        DestroyWindow(w);
        return -1;
    }
    stylus_enable(w);
    return 0;
}

void spad_view_set_canvas(Canvas* canvas)
{
    ViewRecord* v = spad_view;
    if (!v) return;
    // A stroke on the canvas that goes ends here: its pen-up would reach a
    // view that no longer takes the pointer, and the drag would never end.
    if (v->canvas != canvas) {
        if (v->window && GetCapture() == v->window) ReleaseCapture();
        view_drag_end(v);
    }
    SetCanvas d = {v, canvas};
    view_run_synced(set_canvas_reply, &d);
    if (v->window) RedrawWindow(v->window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

// A pad whose panel was closed is not shown: Undo goes to the canvas then.
bool spad_is_undo_target()
{
    return spad_view && spad_view->canvas && view_last_pressed == spad_view && spad_view->window &&
           IsWindowVisible(spad_view->window);
}

void spad_buttons_refresh()
{
    const ViewRecord* v = spad_view;
    if (!v || !v->canvas || !spad_view_shell.buttons) return;
    if (spad_view_shell.modal_running && spad_view_shell.modal_running()) {
        spad_view_shell.buttons(false, false, false);
        return;
    }
    const u32 state = v->canvas->save_state;
    spad_view_shell.buttons((state & CANVAS_SAVE_CAN_UNDO) != 0, (state & CANVAS_SAVE_CAN_REDO) != 0, true);
}

void spad_ui_changed() { spad_buttons_refresh(); }
