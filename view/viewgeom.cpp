// Scrolling, zoom, rotation and the geometry session of views.
//
// The transform in the ViewRecord belongs to the user-interface thread. A
// change is copied, under the view geometry lock, into the pending transform
// with flags saying how much to re-render; the geometry session (kind 93,
// keyed by view, so a newer post replaces one not yet taken) takes the copy
// on the session thread and renders under the render lock. The
// user-interface thread renders itself only when the session thread cannot
// be rendering: inside a synchronous session, or through one when nothing
// blocking is queued.
#include "view/viewgeom.h"

#include <cmath>
#include <cstdio>

#include "document/canvas.h"
#include "document/display.h"
#include "document/session.h"
#include "foundation/mem.h"
#include "toolkit/scrollbar.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "view/navigator.h"
#include "view/viewcore.h"
#include "view/viewinput.h"
#include "view/viewpaint.h"
#include "view/viewrecord.h"
#include "view/viewsample.h"
#include "view/viewwin.h"

ViewGeometrySettings view_geometry_settings = {4, 0, 0, 0, 1};
ViewStatusShell view_status_shell;
void (*view_geometry_probe)(ViewRecord* view, u32 flags);

const u32 view_zoom_levels[VIEW_ZOOM_LEVELS] = {
    512,    682,    1024,   1365,   2048,   2730,   4096,   5461,    8192,    10922,   16384,
    21845,  32768,  49152,  65536,  98304,  131072, 196608, 262144,  327680,  393216,  524288,
    655360, 786432, 1048576, 1310720, 1703936, 2097152, 2621440, 3407872, 4194304,
};

const u32 view_wheel_levels[VIEW_WHEEL_LEVELS] = {
    512,     608,     724,     861,     1024,    1217,    1448,    1722,    2048,    2435,    2896,
    3444,    4096,    4870,    5792,    6888,    8192,    9741,    11585,   13777,   16384,   19483,
    23170,   27554,   32768,   38967,   46340,   55108,   65536,   77935,   92681,   110217,  131072,
    155871,  185363,  220435,  262144,  311743,  370727,  440871,  524288,  623487,  741455,  881743,
    1048576, 1246974, 1482910, 1763487, 2097152, 2493948, 2965820, 3526975, 4194304,
};

namespace {

constexpr u32 k_fit_start_level = 14; // 100 %
constexpr i32 k_line_pixels = 32;     // a scroll line at 100 % UI scale
constexpr UINT k_autoscroll_ms = 8;
constexpr i32 k_autoscroll_reach = 20;
constexpr u32 k_drag_running = 5, k_drag_failed = 9;
constexpr u32 k_drag_session_flags = 0x1000;

// What a geometry session carries: the view, its window (a reply for a view
// that went meanwhile finds the window gone) and the flags the work took.
struct GeometryData {
    ViewRecord* view;
    HWND window;
    u32 flags;
};

bool transform_view(const ViewRecord* v) { return v && v->active; }

// The visible area for the client and the pointer samples under the new
// transform.
void refresh_visible(ViewRecord* v)
{
    ViewTransform& t = v->transform;
    view_xform_set_client(&t, v->centre_x, v->centre_y, v->client_width, v->client_height, &t.visible);
    view_pointer_resmooth(v);
}

void pending_or(ViewRecord* v, u32 flags)
{
    view_geometry_lock();
    v->pending_geometry |= flags;
    v->pending_transform = v->transform;
    view_geometry_unlock();
}

// A scroll moves every pixel of the client: the whole window is repainted
// from the display tiles.
void invalidate_client(const ViewRecord* v)
{
    if (v->window) InvalidateRect(v->window, nullptr, FALSE);
}

// Re-render with flags 1 on this thread (render lock held by the caller).
void render_scrolled(ViewRecord* v)
{
    ViewRender* r = v->render;
    if (!r) return;
    view_render_set_geometry(r, 1, &v->transform);
    view_compose_setup(r);
    if (v->rerender_hook) v->rerender_hook(v, 0);
    view_render_marked(r, true);
    invalidate_client(v);
    if (v->after_render_hook) v->after_render_hook(v);
}

bool pointer_client(const ViewRecord* v, POINT* p)
{
    if (!v->window || !GetCursorPos(p) || !ScreenToClient(v->window, p)) return false;
    return p->x >= 0 && p->y >= 0 && p->x < v->client_width && p->y < v->client_height;
}

// The canvas point under the pointer when it is inside the client.
bool pointer_canvas(const ViewRecord* v, double out[2])
{
    POINT p;
    if (!pointer_client(v, &p)) return false;
    const ViewTransform& t = v->transform;
    const double r[2] = {p.x + t.visible.left + 0.5, p.y + t.visible.top + 0.5};
    view_xform_point_inv(&t, r, out);
    return true;
}

void refresh_tool_if_free(ViewRecord* v, bool autoscroll)
{
    if (v->kind == VIEW_KIND_CANVAS && v->pointer_inside && (autoscroll || !GetCapture())) view_tool_refresh(v);
}

void geometry_reply(Session* s, u32)
{
    const auto* d = static_cast<const GeometryData*>(s->data);
    ViewRecord* v = d->view;
    if (!(d->flags & (VIEW_GEOM_SCROLL | VIEW_GEOM_FULL))) return;
    if (!d->window || view_of_window(d->window) != v) return;
    if (v->status_hook) v->status_hook(v, v->status_data);
    refresh_tool_if_free(v, (d->flags & VIEW_GEOM_AUTOSCROLL) != 0);
}

void geometry_work(Session* s)
{
    auto* d = static_cast<GeometryData*>(s->data);
    d->flags = view_geometry_take_and_render(d->view);
}

void drag_geometry_work(Session* s) { view_geometry_take_and_render(static_cast<ViewRecord*>(s->object)); }

// The scroll or resize render on this thread while the session thread waits.
struct ScrollRender {
    ViewRecord* view;
    bool update_now;
};

void scroll_render_reply(Session* s, u32)
{
    const auto* d = static_cast<const ScrollRender*>(s->data);
    ViewRecord* v = d->view;
    view_render_lock();
    render_scrolled(v);
    view_render_unlock();
    if (d->update_now && v->window) RedrawWindow(v->window, nullptr, nullptr, RDW_UPDATENOW);
}

// Renders the moved view now when the session thread cannot be rendering;
// false when a blocking session runs (then the caller posts the update).
// A resize arrives between the window-position messages, which hold the
// render lock: waiting there for the session thread, whose running work may
// want that lock, would hang both, so the render is left to a later session.
bool render_now(ViewRecord* v, bool update_now)
{
    ScrollRender d = {v, update_now};
    Session s = {};
    s.data = &d;
    if (!session_system_running() || session_in_sync_work()) {
        scroll_render_reply(&s, 0);
        return true;
    }
    if (!session_none_blocking() || session_sync_waiting() || view_render_lock_held()) return false;
    return session_run_sync(nullptr, nullptr, scroll_render_reply, nullptr, &d) == 0;
}

// The moved transform when the session thread is busy: the render record
// takes it without rendering and the geometry session renders later.
void hand_over(ViewRecord* v, bool update_now)
{
    view_render_lock();
    pending_or(v, VIEW_GEOM_SCROLL);
    if (v->render) view_render_set_geometry(v->render, 0, &v->transform);
    view_render_unlock();
    if (v->window) RedrawWindow(v->window, nullptr, nullptr, update_now ? RDW_UPDATENOW | RDW_INVALIDATE : RDW_INVALIDATE);
    view_geometry_post(v);
}

// One scroll bar: the position moves to want (clamped by the bar); the
// change taken.
i32 bar_move(HWND window, int bar, i32 want)
{
    const i32 before = win_get_scroll_pos(window, bar);
    win_set_scroll_pos(window, bar, want, TRUE);
    return win_get_scroll_pos(window, bar) - before;
}

// The scroll range of one axis: [lo - d, hi + d - 1] where d is the
// overshoot of the position beyond the canvas plus margins.
void bar_range(i32 p, i32 page, i32 lo, i32 hi, i32* minimum, i32* maximum)
{
    i32 d = 0;
    if (p < lo) d = lo - p;
    if (p > hi - page - 1) d = p - hi + page + 1;
    *minimum = lo - d;
    *maximum = hi + d - 1;
}

} // namespace

// ---- fit and tables ----

void view_fit_zoom(i32 cw, i32 ch, const Rect* client, bool exact, bool no_enlarge, Rect* window_out, u32* zoom_out)
{
    const i32 w = client->right - client->left, h = client->bottom - client->top;
    const i32 m = view_geometry_settings.min_margin;
    const i32 aw = w - 2 * m > 1 ? w - 2 * m : 1, ah = h - 2 * m > 1 ? h - 2 * m : 1;
    if (cw < 1) cw = 1;
    if (ch < 1) ch = 1;
    u32 zoom;
    if (exact) {
        const double tw = no_enlarge && cw < aw ? cw : aw, th = no_enlarge && ch < ah ? ch : ah;
        const double k = th / ch < tw / cw ? th / ch : tw / cw;
        const double z = std::nearbyint(k * 65536.0);
        zoom = z < VIEW_ZOOM_MIN ? VIEW_ZOOM_MIN : z > VIEW_FIT_ZOOM_MAX ? VIEW_FIT_ZOOM_MAX : (u32)z;
    } else {
        zoom = view_zoom_levels[0];
        for (i32 i = k_fit_start_level; i >= 0; i--) {
            const double s = view_zoom_levels[i] / 65536.0;
            if (std::ceil(s * cw) <= aw && std::ceil(s * ch) <= ah) {
                zoom = view_zoom_levels[i];
                break;
            }
        }
    }
    *zoom_out = zoom;
    if (!window_out) return;
    const i32 fw = (i32)std::ceil(zoom / 65536.0 * cw), fh = (i32)std::ceil(zoom / 65536.0 * ch);
    *window_out = {0, 0, w + fw - aw, h + fh - ah};
}

void view_zoom_table_step(ViewRecord* v, const u32* table, i32 count, const double* anchor, bool in, i32 n)
{
    // No step at all (a wheel turn under one notch) changes nothing; the
    // landing rule below would otherwise turn it into a step the other way.
    if (!transform_view(v) || n <= 0) return;
    u32 zoom = v->transform.zoom;
    zoom = zoom < VIEW_ZOOM_MIN ? VIEW_ZOOM_MIN : zoom > VIEW_ZOOM_MAX ? VIEW_ZOOM_MAX : zoom;
    i32 i = count - 1;
    for (i32 k = 0; k + 1 < count; k++)
        if (table[k] <= zoom && zoom < table[k + 1]) {
            i = k;
            break;
        }
    if (in) {
        i = i + n < count - 1 ? i + n : count - 1;
    } else {
        // From between two levels the first step lands on the lower one.
        const i32 remaining = zoom > table[i] ? n - 1 : n;
        i = i - remaining > 0 ? i - remaining : 0;
    }
    view_set_zoom(v, table[i], anchor);
}

// ---- transform changes ----

void view_apply_transform(ViewRecord* v)
{
    if (!transform_view(v)) return;
    view_scrollbars_update(v, v->client_width, v->client_height, false);
    refresh_visible(v);
    view_scrollbars_redraw(v);
    pending_or(v, VIEW_GEOM_FULL);
    view_geometry_post(v);
}

void view_set_zoom(ViewRecord* v, u32 zoom, const double* anchor)
{
    if (!transform_view(v)) return;
    view_xform_set_zoom(&v->transform, zoom, anchor);
    view_apply_transform(v);
}

void view_set_angle(ViewRecord* v, i32 angle)
{
    if (!transform_view(v)) return;
    view_xform_set_angle(&v->transform, angle);
    view_apply_transform(v);
}

void view_set_mirror(ViewRecord* v, i32 value)
{
    if (!transform_view(v)) return;
    view_xform_set_flip(&v->transform, value);
    view_apply_transform(v);
}

void view_rotate_step(ViewRecord* v, u8 direction)
{
    if (!transform_view(v)) return;
    view_set_angle(v, (v->transform.angle + (direction ? -VIEW_ROTATE_STEP : VIEW_ROTATE_STEP)) & 0xFFFF);
}

namespace {

void centre_canvas(ViewRecord* v, u32 zoom)
{
    ViewTransform& t = v->transform;
    double centre[2] = {(double)(t.canvas_width / 2), (double)(t.canvas_height / 2)};
    view_xform_set(&t, zoom, 0, 0, 0, centre);
    view_apply_transform(v);
}

} // namespace

void view_home(ViewRecord* v, u32 zoom)
{
    if (!transform_view(v)) return;
    if (zoom == 0) {
        const Rect client = {0, 0, v->client_width, v->client_height};
        view_fit_zoom(v->transform.canvas_width, v->transform.canvas_height, &client, view_shell.fit_exact != 0,
                      true, nullptr, &zoom);
    }
    centre_canvas(v, zoom);
}

void view_fit(ViewRecord* v)
{
    if (!transform_view(v)) return;
    const Rect client = {0, 0, v->client_width, v->client_height};
    u32 zoom;
    view_fit_zoom(v->transform.canvas_width, v->transform.canvas_height, &client, true, false, nullptr, &zoom);
    centre_canvas(v, zoom);
}

void view_zoom_step(ViewRecord* v, bool in) { view_zoom_table_step(v, view_zoom_levels, VIEW_ZOOM_LEVELS, nullptr, in, 1); }

void view_zoom_step_at_cursor(ViewRecord* v, bool in)
{
    if (!transform_view(v)) return;
    double p[2];
    const bool inside = pointer_canvas(v, p);
    view_zoom_table_step(v, view_zoom_levels, VIEW_ZOOM_LEVELS, inside ? p : nullptr, in, 1);
}

void view_wheel_zoom(ViewRecord* v, i32 steps, bool in)
{
    if (!transform_view(v)) return;
    double p[2];
    const bool inside = !view_geometry_settings.wheel_centre && pointer_canvas(v, p);
    view_zoom_table_step(v, view_wheel_levels, VIEW_WHEEL_LEVELS, inside ? p : nullptr, in, steps);
}

void view_wheel(ViewRecord* v, i32 delta)
{
    if (!v || v->behaviour_kind || delta == 0) return;
    const i32 steps = (delta < 0 ? -delta : delta) / 120;
    bool in = delta > 0;
    if (view_geometry_settings.invert_wheel) in = !in;
    view_wheel_zoom(v, steps, in);
}

// ---- scroll bars and scrolling ----

namespace {

// The bars for the transform's origin as it stands.
void scrollbars_set(ViewRecord* v, i32 width, i32 height, bool redraw)
{
    const ViewTransform& t = v->transform;
    if (!v->window) return;
    Rect e;
    view_xform_canvas_extent(&t, &e);
    const bool whole = view_geometry_settings.whole_margin != 0;
    const i32 mx = whole ? width : (i32)std::lround(width * 0.5);
    const i32 my = whole ? height : (i32)std::lround(height * 0.5);
    const i32 px = t.origin_x - width / 2, py = t.origin_y - height / 2;
    SCROLLINFO si = {sizeof si, SIF_ALL | SIF_DISABLENOSCROLL, 0, 0, 0, 0, 0};
    bar_range(px, width, e.left - mx, e.right + mx, &si.nMin, &si.nMax);
    si.nPage = (UINT)width;
    si.nPos = si.nTrackPos = px;
    win_set_scroll_info(v->window, SB_HORZ, &si, redraw);
    bar_range(py, height, e.top - my, e.bottom + my, &si.nMin, &si.nMax);
    si.nPage = (UINT)height;
    si.nPos = si.nTrackPos = py;
    win_set_scroll_info(v->window, SB_VERT, &si, redraw);
}

} // namespace

void view_scrollbars_update(ViewRecord* v, i32 width, i32 height, bool redraw)
{
    ViewTransform& t = v->transform;
    i32 origin[2];
    view_xform_canvas_offset(&t, origin);
    t.origin_x = origin[0];
    t.origin_y = origin[1];
    scrollbars_set(v, width, height, redraw);
}

void view_scrollbars_redraw(ViewRecord* v)
{
    WININFO* info = v->window ? win_info(v->window) : nullptr;
    if (!info) return;
    scroll_bar_update(info, SB_HORZ, true);
    scroll_bar_update(info, SB_VERT, true);
}

void view_scroll_by(ViewRecord* v, i32 dx, i32 dy)
{
    if (!v || !view_xform_scroll(&v->transform, dx, dy)) return;
    refresh_visible(v);
    if (render_now(v, true)) {
        refresh_tool_if_free(v, false);
        return;
    }
    hand_over(v, true);
}

void view_set_canvas_size(ViewRecord* v, i32 width, i32 height)
{
    ViewTransform& t = v->transform;
    t.canvas_width = width;
    t.canvas_height = height;
    view_xform_set_centre(&t, t.snapped_x + v->centre_shift[0], t.snapped_y + v->centre_shift[1]);
    view_scrollbars_update(v, v->client_width, v->client_height, false);
    refresh_visible(v);
    view_scrollbars_redraw(v);
    v->resize_pending = 0;
    v->centre_shift[0] = v->centre_shift[1] = 0;
}

void view_scroll_positions(const ViewRecord* v, i32* x, i32* y)
{
    *x = v && v->window ? win_get_scroll_pos(v->window, SB_HORZ) : 0;
    *y = v && v->window ? win_get_scroll_pos(v->window, SB_VERT) : 0;
}

void view_scroll_to(ViewRecord* v, i32 x, i32 y)
{
    if (!v || !v->window) return;
    // The bars clamp the positions; the view moves by what they took.
    const i32 dx = bar_move(v->window, SB_HORZ, x), dy = bar_move(v->window, SB_VERT, y);
    view_scroll_by(v, -dx, -dy);
}

void view_scroll_key(ViewRecord* v, u32 key)
{
    if (!v || !v->window) return;
    switch (key) {
    case VK_LEFT: SendMessageW(v->window, WM_HSCROLL, SB_LINELEFT, 0); break;
    case VK_RIGHT: SendMessageW(v->window, WM_HSCROLL, SB_LINERIGHT, 0); break;
    case VK_UP: SendMessageW(v->window, WM_VSCROLL, SB_LINEUP, 0); break;
    case VK_DOWN: SendMessageW(v->window, WM_VSCROLL, SB_LINEDOWN, 0); break;
    }
}

void view_scroll_command(ViewRecord* v, HWND window, const UiContext* context, int bar, u32 code)
{
    if (!v || !window) return;
    SCROLLINFO si = {sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    if (!win_get_scroll_info(window, bar, &si)) return;
    const i32 line = (context ? context->scale : 256) * k_line_pixels / 256;
    i32 want = si.nPos;
    switch (code) {
    case SB_LINEUP: want -= line; break;
    case SB_LINEDOWN: want += line; break;
    case SB_PAGEUP: want -= (i32)si.nPage; break;
    case SB_PAGEDOWN: want += (i32)si.nPage; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: want = si.nTrackPos; break;
    // The bars never send these; a caller that does means the ends.
    case SB_TOP: want = si.nMin; break;
    case SB_BOTTOM: want = si.nMax; break;
    default: return;
    }
    const i32 change = bar_move(window, bar, want);
    if (!change) return;
    if (bar == SB_HORZ) view_scroll_by(v, -change, 0);
    else view_scroll_by(v, 0, -change);
}

void view_resize(ViewRecord* v, i32 width, i32 height)
{
    if (!v || (width == v->client_width && height == v->client_height)) return;
    v->client_width = width;
    v->client_height = height;
    v->centre_x = width / 2;
    v->centre_y = height / 2;
    // The transform stays as it is: its origin, which scrolls moved, is not
    // derived again from the centre (that can come out a pixel off, and the
    // tiles kept for the re-render would no longer fit); only the bars take
    // the new page.
    refresh_visible(v);
    scrollbars_set(v, width, height, true);
    if (!render_now(v, false)) hand_over(v, false);
}

// ---- automatic scrolling ----

void view_autoscroll_start(ViewRecord* v, void (*step)(ViewRecord* view))
{
    if (!v || !v->window) return;
    v->autoscroll_step = step;
    if (v->autoscroll_running) return;
    if (SetTimer(v->window, VIEW_TIMER_AUTOSCROLL, k_autoscroll_ms, nullptr)) v->autoscroll_running = 1;
}

void view_autoscroll_stop(ViewRecord* v)
{
    if (!v) return;
    if (v->window) KillTimer(v->window, VIEW_TIMER_AUTOSCROLL);
    v->autoscroll_running = 0;
    v->autoscroll_step = nullptr;
}

namespace {

// Pixels beyond the client along one axis (negative before it), 0 inside.
i32 beyond(i32 p, i32 size) { return p < 0 ? p : p >= size ? p - size + 1 : 0; }

// The scroll speed for a distance beyond the edge: d x d / 80, faster with Shift.
i32 autoscroll_speed(i32 d, double ui_scale, bool shift)
{
    const i32 a = d < 0 ? -d : d;
    const i32 c = a > k_autoscroll_reach ? k_autoscroll_reach : a;
    double speed = c * c / 80.0;
    if (shift && speed != 0) speed = (speed + 1) * 7;
    const i32 pixels = (i32)std::ceil(speed * ui_scale);
    return d < 0 ? -pixels : pixels;
}

} // namespace

void view_autoscroll_step(ViewRecord* v)
{
    if (!transform_view(v) || v->kind != VIEW_KIND_CANVAS || !v->window) return;
    const i32 x = (i32)std::floor(v->sample_view.x) + v->centre_x;
    const i32 y = (i32)std::floor(v->sample_view.y) + v->centre_y;
    const i32 dx = beyond(x, v->client_width), dy = beyond(y, v->client_height);
    if (!dx && !dy) return;
    const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    const double scale = v->ptrstate.ui_scale > 0 ? v->ptrstate.ui_scale : 1.0;
    const i32 sx = autoscroll_speed(dx, scale, shift), sy = autoscroll_speed(dy, scale, shift);
    const i32 cx = sx ? bar_move(v->window, SB_HORZ, win_get_scroll_pos(v->window, SB_HORZ) + sx) : 0;
    const i32 cy = sy ? bar_move(v->window, SB_VERT, win_get_scroll_pos(v->window, SB_VERT) + sy) : 0;
    if (!cx && !cy) return;
    // As with the bars' own commands, the view moves against the position.
    view_xform_scroll(&v->transform, -cx, -cy);
    refresh_visible(v);
    if (v->autoscroll_step) v->autoscroll_step(v);
    pending_or(v, VIEW_GEOM_SCROLL | VIEW_GEOM_AUTOSCROLL);
    view_geometry_post(v);
}

// ---- zoom and rotation during a drag ----

namespace {

void drag_geometry(ViewRecord* v)
{
    view_scrollbars_update(v, v->client_width, v->client_height, true);
    refresh_visible(v);
    pending_or(v, VIEW_GEOM_FULL);
    if (v->drag_state == k_drag_failed) return;
    if (!session_system_running()) {
        // No session thread: the render happens here.
        view_geometry_take_and_render(v);
        v->drag_state = k_drag_running;
        return;
    }
    if (v->drag_state == k_drag_running && current_drag_session) {
        void* item = session_item_alloc_zeroed(SESSION_ITEM_PAYLOAD);
        if (!item || session_drag_push(current_drag_session, item) != 0) v->drag_state = k_drag_failed;
        return;
    }
    void* first = session_item_alloc_zeroed(SESSION_ITEM_PAYLOAD);
    const int rc = first ? session_drag_begin(&current_drag_session, drag_geometry_work, nullptr, nullptr, nullptr, 0,
                                              k_drag_session_flags, v, nullptr, 0, first)
                         : -1;
    if (rc != 0) mem_free(first); // a refused item stays ours
    v->drag_state = rc == 0 ? k_drag_running : k_drag_failed;
}

} // namespace

void view_drag_zoom(ViewRecord* v, u32 zoom, const double* anchor)
{
    if (!transform_view(v)) return;
    view_xform_set_zoom(&v->transform, zoom, anchor);
    drag_geometry(v);
}

void view_drag_angle(ViewRecord* v, i32 angle)
{
    if (!transform_view(v)) return;
    view_xform_set_angle(&v->transform, angle);
    drag_geometry(v);
}

void view_drag_geometry_end(ViewRecord* v)
{
    if (!v) return;
    if (v->drag_state == k_drag_running && current_drag_session && current_drag_session->object == v)
        session_drag_end(&current_drag_session);
    v->drag_state = 0;
    if (v->status_hook) v->status_hook(v, v->status_data);
}

// ---- the geometry session ----

namespace {

ViewRecord* g_live; // render lock

bool geometry_live(const ViewRecord* v)
{
    for (const ViewRecord* p = g_live; p; p = p->geometry_next)
        if (p == v) return true;
    return false;
}

} // namespace

void view_geometry_attach(ViewRecord* v)
{
    view_render_lock();
    if (!geometry_live(v)) {
        v->geometry_next = g_live;
        g_live = v;
    }
    view_render_unlock();
}

void view_geometry_detach(ViewRecord* v)
{
    view_render_lock();
    for (ViewRecord** p = &g_live; *p; p = &(*p)->geometry_next)
        if (*p == v) {
            *p = v->geometry_next;
            break;
        }
    v->geometry_next = nullptr;
    view_render_unlock();
}

u32 view_geometry_take_and_render(ViewRecord* v)
{
    view_render_lock();
    if (!geometry_live(v)) {
        view_render_unlock();
        return 0;
    }
    view_geometry_lock();
    const u32 flags = v->pending_geometry;
    v->pending_geometry = 0;
    const ViewTransform t = v->pending_transform;
    view_geometry_unlock();
    if (view_geometry_probe) view_geometry_probe(v, flags);
    ViewRender* r = v->render;
    if (r && (flags & (VIEW_GEOM_SCROLL | VIEW_GEOM_FULL))) {
        const bool full = (flags & VIEW_GEOM_FULL) != 0;
        view_render_set_geometry(r, full ? 2 : 1, &t);
        view_compose_setup(r);
        if (v->rerender_hook) v->rerender_hook(v, full ? 0 : 1);
        if (full) view_render_all(r);
        else view_render_marked(r, true);
        invalidate_client(v);
        if (v->after_render_hook) v->after_render_hook(v);
    }
    view_render_unlock();
    return flags;
}

void view_geometry_post(ViewRecord* v)
{
    if (v->render) __atomic_exchange_n(&v->render->geometry_pending, 1, __ATOMIC_ACQ_REL);
    GeometryData d = {v, v->window, 0};
    if (session_system_running() &&
        session_queue_async(geometry_work, nullptr, geometry_reply, SESSION_KIND_GEOMETRY, v, &d, sizeof d) == 0)
        return;
    // Without a session thread the work and its reply run here.
    Session s = {};
    s.data = &d;
    geometry_work(&s);
    geometry_reply(&s, 0);
}

void view_rerender_hook(ViewRecord* v, u8)
{
    // The canvas keeps one display area, its active view's: another view of
    // the canvas re-renders from the levels as they are.
    Canvas* c = v->canvas;
    if (!c || c->active_view != v) return;
    view_take_view_area(v);
    canvas_render_view_area(c);
}

// ---- status ----

void view_zoom_text(u32 zoom, wchar_t* out, size_t n, double* percent)
{
    const double s = zoom / 65536.0;
    const double p = s < 0.1 ? std::floor(s * 10000) / 100 : s < 1 ? std::floor(s * 1000) / 10 : std::floor(s * 100);
    *percent = p;
    swprintf(out, n, L"%.4g%%", p);
}

void view_angle_text(i32 angle, wchar_t* out, size_t n)
{
    const u16 a = (u16)angle;
    const double degrees = a == 0x8000 ? 180.0 : (i16)a * 360.0 / 65536.0;
    swprintf(out, n, L"%-.1f\u00B0", degrees);
}

void view_status_hook(ViewRecord* v, void*)
{
    if (!v) return;
    // The caption shows the zoom as well.
    view_title_update(v);
    const ViewTransform& t = v->transform;
    const ViewStatusShell& sh = view_status_shell;
    wchar_t text[40];
    double percent;
    view_zoom_text(t.zoom, text, 40, &percent);
    if (percent != v->shown_zoom) {
        v->shown_zoom = percent;
        if (sh.zoom) sh.zoom(v, text, percent);
        navigator_show_zoom(v);
    }
    const u8 in = t.zoom < VIEW_ZOOM_MAX, out = t.zoom > VIEW_ZOOM_MIN;
    if (in != v->status_cache[0] || out != v->status_cache[1]) {
        v->status_cache[0] = in;
        v->status_cache[1] = out;
        if (sh.zoom_enable) sh.zoom_enable(in, out);
    }
    const u16 a = (u16)t.angle;
    const double degrees = a == 0x8000 ? 180.0 : (i16)a * 360.0 / 65536.0;
    if (degrees != v->shown_angle) {
        v->shown_angle = degrees;
        view_angle_text(t.angle, text, 40);
        if (sh.angle) sh.angle(v, text);
        navigator_show_angle(v);
    }
    if (t.mirror_x != v->status_cache[2]) {
        v->status_cache[2] = t.mirror_x;
        if (sh.mirror) sh.mirror(t.mirror_x != 0);
    }
}

void view_status_reset(ViewRecord* v)
{
    v->shown_zoom = 0;
    v->shown_angle = 360.0;
    v->status_cache[0] = v->status_cache[1] = 1;
    v->status_cache[2] = 255;
}

void views_controls_enable(bool on)
{
    if (view_status_shell.controls_enable) view_status_shell.controls_enable(on);
}
