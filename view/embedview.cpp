// The embedded view window: a view record of kind 2 over the caller's image
// levels, scrolled and zoomed as canvas views are, panned by the hand
// behaviour on the left button.
#include "view/embedview.h"

#include "brush/toolrec.h"
#include "document/session.h"
#include "foundation/mem.h"
#include "foundation/wmx.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "view/behaviour.h"
#include "view/image32.h"
#include "view/viewgeom.h"
#include "view/viewinput.h"
#include "view/viewpaint.h"
#include "view/viewrecord.h"
#include "view/viewsample.h"
#include "view/viewwin.h"

namespace {

// Child, visible, clipping siblings and children, both scroll bars; the
// toolkit's automatic capture, user data and scroll margin.
constexpr u32 k_style = 0x56300828u;
// hand_press sets this state directly; the pan has no separate pressed step.
constexpr u32 k_drag_running = 5;

// These empty hooks replace null ones at creation, so the record's hook pointers can be called
// without a test.
void do_nothing_rerender(ViewRecord*, u8) {}
void do_nothing_after(ViewRecord*) {}
void do_nothing_status(ViewRecord*, void*) {}

// The built-in hand tool of the drag (no parameters of its own).
ToolRecord g_hand_tool;

// Holds the render lock until the end of the enclosing scope, early returns included.
struct RenderLock {
    RenderLock() { view_render_lock(); }
    ~RenderLock() { view_render_unlock(); }
};

// Recomputes the visible part from the view's centre and client size; it has to run again when
// either changes.
void set_visible(ViewRecord* v)
{
    ViewTransform& t = v->transform;
    view_xform_set_client(&t, v->centre_x, v->centre_y, v->client_width, v->client_height, &t.visible);
}

// Sets up the first view in order: client size, transform, scroll bars and visible area, then the
// copy for the geometry side, and last the first full render. The canvas size and the render must
// already be in the record.
LRESULT on_create(ViewRecord* v, HWND window)
{
    SetCursor(LoadCursorW(nullptr, IDC_HAND));
    view_store_client(v, window);
    v->active = 1;
    ViewTransform& t = v->transform;
    t.zoom = 0; // rebuilt unconditionally
    // The middle of the image in canvas pixels: 300 x 201 gives (150, 100.5).
    double centre[2] = {t.canvas_width / 2.0, t.canvas_height / 2.0};
    view_xform_set(&t, 0x10000, 0, 0, 0, centre);
    view_scrollbars_update(v, v->client_width, v->client_height, false);
    set_visible(v);
    view_scrollbars_redraw(v);
    // This lock covers just the copy and is released before the render lock is taken, so the two
    // are not held together here.
    view_geometry_lock();
    v->pending_transform = t;
    view_geometry_unlock();
    RenderLock lock;
    // The render gets its transform before composing, so the first frame is drawn with the opening
    // geometry.
    view_render_set_geometry(v->render, 2, &t);
    view_compose_setup(v->render);
    view_render_all(v->render);
    return 0;
}


void hand_press(ViewRecord* v, WPARAM wp, LPARAM lp)
{
    // The cast to short keeps the sign. While the mouse is captured the pointer can be left of or
    // above the window, and a low word of 0xFFFB must read as -5, not 65531.
    view_pointer_from_mouse(v, (short)LOWORD(lp), (short)HIWORD(lp), (u32)wp);
    if (view_input_shell.block_keys) view_input_shell.block_keys(2);
    v->pressed_button = BUTTON_LEFT;
    v->dragging = 1;
    v->drag_tool = &g_hand_tool;
    // A nonzero kind also marks a pan in progress: the button, move and end handlers test it.
    v->behaviour_kind = BK_HAND;
    v->drag_state = k_drag_running;
    tool_behaviour_select(v, BK_HAND);
}

// May be called repeatedly: once the kind is 0 it does nothing. Both the loss of capture and the
// window's destruction come here.
void hand_end(ViewRecord* v)
{
    if (!v->behaviour_kind) return;
    // The behaviour ends while the drag fields are still set; they are cleared afterwards.
    tool_behaviour_end(v);
    if (view_input_shell.block_keys) view_input_shell.block_keys(0);
    v->pressed_button = 0;
    v->dragging = 0;
    v->drag_tool = nullptr;
    v->behaviour_kind = 0;
    v->drag_state = 0;
}

} // namespace

LRESULT embedded_view_wndproc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext* context, void* data)
{
    auto* v = static_cast<ViewRecord*>(data);
    if (!v) return win_default_proc(window, message, wp, lp);
    switch (message) {
    case WM_NCCREATE:
        // The window's own reference, given back in WM_NCDESTROY. The message then goes on to the
        // default handling, which creation needs.
        v->refs++;
        v->window = window;
        break;
    case WM_NCDESTROY: {
        // Default handling runs first and its result is kept aside, because the release may free
        // the record; nothing may touch v after it.
        const LRESULT r = win_default_proc(window, message, wp, lp);
        v->window = nullptr;
        view_record_release(v);
        return r;
    }
    case WM_CREATE: return on_create(v, window);
    case WM_DESTROY: {
        // Teardown goes from the users to the resource: the pan ends, geometry sessions for this
        // view are cancelled and the view is detached before the render they work with is freed
        // under its lock.
        hand_end(v);
        view_pos_changed(v);
        session_cancel_object(SESSION_KIND_GEOMETRY, v);
        view_geometry_detach(v);
        RenderLock lock;
        view_render_free(&v->render);
        return 0;
    }
    case WM_SIZE: view_resize(v, LOWORD(lp), HIWORD(lp)); return 0;
    case WM_PAINT: view_on_paint(v, window); return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
        view_scroll_command(v, window, context, message == WM_HSCROLL ? SB_HORZ : SB_VERT, LOWORD(wp));
        return 0;
    case WMX_WHEEL: view_wheel(v, (i32)wp); return 0;
    case WM_LBUTTONDOWN:
        // A second press during a pan is swallowed, so the running drag keeps its start.
        if (!v->behaviour_kind) hand_press(v, wp, lp);
        return 0;
    case WM_MOUSEMOVE:
        view_pointer_from_mouse(v, (short)LOWORD(lp), (short)HIWORD(lp), (u32)wp);
        // Moves update the pointer at any time, but pan only during a drag.
        if (v->behaviour_kind && v->drag_step) v->drag_step(v);
        return 0;
    // The drag ends when the capture goes (the toolkit releases it on the
    // button's release).
    case WM_LBUTTONUP: return 0;
    case WM_CAPTURECHANGED: hand_end(v); return 0;
    case WMX_MOUSEENTER: v->pointer_inside = 1; return 0;
    case WMX_MOUSELEAVE: v->pointer_inside = 0; return 0;
    }
    LRESULT out;
    // Messages not handled above are offered to the shared frame handling before the system
    // default.
    if (view_frame_message(v, window, message, wp, lp, &out)) return out;
    return win_default_proc(window, message, wp, lp);
}

ViewRecord* embedded_view_create(HWND parent, Image32* const* levels, i32 width, i32 height, EmbeddedRerenderFn rerender,
                                 EmbeddedAfterFn after_render, EmbeddedStatusFn status, void* status_data)
{
    if (!parent || !levels || width <= 0 || height <= 0) return nullptr;
    WININFO* pinfo = win_info(parent);
    // The parent's context supplies the dpi, then the default context; with neither, 96 is used
    // below.
    const UiContext* ctx = pinfo && pinfo->ui_context ? pinfo->ui_context : ui_default_context();
    // The creator's reference, across the window's creation.
    ViewRecord* v = view_record_new(VIEW_KIND_EMBEDDED);
    if (!v) return nullptr;
    v->rerender_hook = rerender ? rerender : do_nothing_rerender;
    v->after_render_hook = after_render ? after_render : do_nothing_after;
    v->status_hook = status ? status : do_nothing_status;
    v->status_data = status_data;
    tool_behaviour_clear(v);
    view_ptrstates_clear(v);
    view_samples_clear(v);
    // The size, hooks and render must be complete before win_create, because WM_CREATE runs inside
    // that call and already centres and renders the image.
    v->transform.canvas_width = width;
    v->transform.canvas_height = height;
    v->render = view_render_create(VIEW_RENDER_EMBEDDED, levels, ctx ? ctx->dpi : 96);
    if (!v->render) {
        view_record_release(v);
        return nullptr;
    }
    view_geometry_attach(v);
    RECT rc;
    GetClientRect(parent, &rc);
    HWND w = win_create(parent, embedded_view_wndproc, v, nullptr, k_style, 0, 0, 0, rc.right, rc.bottom, nullptr, 0, 0,
                        L"");
    // A window that failed in its creation has dropped its own reference:
    // the creator's last one frees the record once.
    const bool alive = w && IsWindow(w) && v->window == w;
    if (!alive) {
        // Covers a creation that failed before WM_DESTROY could release the render.
        if (v->render) {
            view_geometry_detach(v);
            RenderLock lock;
            view_render_free(&v->render);
        }
        view_record_release(v);
        return nullptr;
    }
    // From here the window's reference alone keeps the record. The returned pointer is borrowed: a
    // caller that needs it beyond the window must hold a reference of its own.
    view_record_release(v);
    return v;
}
