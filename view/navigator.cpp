// The navigator window: fit and level choice, the frame of the active view,
// dragging to scroll the active view and the updates of its display level.
#include "view/navigator.h"

#include <cmath>

#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/display.h"
#include "document/session.h"
#include "foundation/mem.h"
#include "raster/vec2.h"
#include "toolkit/skin.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "view/behaviour.h"
#include "view/image32.h"
#include "view/overlay.h"
#include "view/viewgeom.h"
#include "view/viewinput.h"
#include "view/viewpaint.h"
#include "view/viewrecord.h"
#include "view/viewrender.h"
#include "view/viewsample.h"
#include "view/viewupdate.h"
#include "view/viewwin.h"

// Keeps a scaled-down picture of the active view's canvas in a child window and draws the frame of
// that view over it. Fitting picks a zoom and display level, sets the transform, renders the level
// and then the frame; later canvas changes re-render just the touched tiles, and view changes just
// the frame. A fit runs at once, on the session thread, or is left to a later update through
// refit_pending. Mouse drags borrow the active view's own drag fields and scroll it. The single
// navigator global is shared by the window procedure, session work and view hooks, with the render
// lock around rendering.
Navigator* navigator;
HWND navigator_window;
NavigatorSettings navigator_settings;
NavigatorPanelShell navigator_panel_shell;

namespace {

constexpr u32 k_panel_part = 0x20000;
// The frame's drag: the hand kind, running.
constexpr u32 k_drag_running = 5;

// Holds the render lock for a scope, early returns included. The lock has to nest on one thread,
// because on_destroy and on_paint can take it while sizing_lock already holds it.
struct RenderLock {
    RenderLock() { view_render_lock(); }
    ~RenderLock() { view_render_unlock(); }
};

// The view the navigator follows: the active view of the shown canvas.
ViewRecord* shown_view(const Navigator* nav)
{
    // An active view on another canvas counts as none, so no frame is drawn for it and no drag can
    // scroll it.
    ViewRecord* v = view_active;
    return nav && nav->canvas && v && v->canvas == nav->canvas ? v : nullptr;
}

void set_visible(Navigator* nav)
{
    ViewTransform& t = nav->xform;
    view_xform_set_client(&t, nav->half_width, nav->half_height, nav->client_width, nav->client_height, &t.visible);
}

void store_client(Navigator* nav, i32 width, i32 height)
{
    nav->client_width = width;
    nav->client_height = height;
    // The halves round down: a client 201 wide has 100 pixels left of its centre and 101 from
    // there on. navigator_fit and frame_encloses_client allow for that odd pixel.
    nav->half_width = width / 2;
    nav->half_height = height / 2;
}

void fit_worker(Session* s)
{
    RenderLock lock;
    // The navigator may have gone since the work was requested. on_destroy clears the global under
    // this same lock, so the comparison cannot pass for one already torn down.
    if (navigator && navigator == s->object && navigator->canvas) navigator_fit(navigator);
    if (navigator == s->object) navigator->refit_pending = 0;
}

// After a resize: the fit runs at once when it may, on the session thread
// when none blocks, else it is queued and only the visible area follows now.
void navigator_refresh(Navigator* nav)
{
    set_visible(nav);
    // Inside synchronous session work, or with no session system running, there is nothing to hand
    // the fit to, so it runs on this thread.
    if (session_in_sync_work() || !session_system_running()) {
        RenderLock lock;
        navigator_fit(nav);
        return;
    }
    if (session_none_blocking() && !session_sync_waiting()) {
        session_run_sync(fit_worker, nullptr, nullptr, nav, nullptr);
        return;
    }
    {
        RenderLock lock;
        // Painting takes its offset from the render's geometry, so this keeps the old picture
        // placed for the new client size until the queued fit runs.
        view_render_set_geometry(nav->render, 0, &nav->xform);
    }
    InvalidateRect(nav->window, nullptr, FALSE);
    // Set before queueing because the worker clears it; set afterwards, it could outlast a fit
    // that had already finished. Meanwhile a canvas update may see it and do the fit earlier.
    nav->refit_pending = 1;
    session_queue_async(fit_worker, nullptr, nullptr, SESSION_KIND_NAVIGATOR_FIT, nav, nullptr, 0);
}

LRESULT on_create(HWND window, UiContext* context)
{
    auto* nav = static_cast<Navigator*>(mem_alloc_zero(sizeof(Navigator)));
    // Returning -1 from WM_CREATE makes the window creation fail, which navigator_create then
    // reports.
    if (!nav) return -1;
    nav->window = window;
    nav->xform.navigator = 1;
    nav->frame_shown = navigator_settings.hide_frame ? 0 : 1;
    const i32 dpi = context ? context->dpi : 96;
    nav->render = view_render_create(VIEW_RENDER_NAVIGATOR, nullptr, dpi);
    if (!nav->render) {
        mem_free(nav);
        return -1;
    }
    overlay_set_mode(nav->render, NAVIGATOR_FRAME_LIST, 2);
    // Published only once the render exists. navigator_create checks these globals to learn
    // whether creation succeeded, and the window procedure finds its record through them.
    navigator = nav;
    navigator_window = window;
    RECT rc;
    GetClientRect(window, &rc);
    store_client(nav, rc.right, rc.bottom);
    set_visible(nav);
    view_set_overlays_shown(nav->render, 1);
    return 0;
}

void on_destroy()
{
    Navigator* nav = navigator;
    if (!nav) return;
    // Queued fits carry this pointer as their object, so they are cancelled before the record is
    // freed.
    session_cancel_object(SESSION_KIND_NAVIGATOR_FIT, nav);
    {
        RenderLock lock;
        // The window can be destroyed between the two position messages. The hold taken in
        // on_pos_changing is then given back here, since on_pos_changed will find no navigator.
        if (nav->sizing_lock) {
            nav->sizing_lock = 0;
            view_render_unlock();
        }
        view_render_free(&nav->render);
        navigator = nullptr;
        navigator_window = nullptr;
    }
    mem_free(nav);
}

void on_paint(Navigator* nav, HWND window, UiContext* context)
{
    // Taken before BeginPaint and kept until EndPaint, so the map and blocks cannot be replaced
    // during the blit.
    RenderLock lock;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (dc) {
        const Rect client = {ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom};
        ViewRender* r = nav ? nav->render : nullptr;
        if (nav && nav->canvas && r && r->map) {
            const Rect& vis = r->map->visible;
            // Render space is client space shifted by the visible area's corner: with vis.left at
            // -20, client column 0 shows render column -20.
            const Rect render = {client.left + vis.left, client.top + vis.top, client.right + vis.left,
                                 client.bottom + vis.top};
            view_blit_blocks(r, dc, &client, &render);
        } else {
            dc_fill_rect(dc, &client, navigator_panel_colour(context));
        }
    }
    EndPaint(window, &ps);
}

void on_pos_changing(Navigator* nav, HWND window, const WINDOWPOS* wp)
{
    // A second changing message before the changed one must not lock again, because on_pos_changed
    // unlocks once.
    if (!nav || (wp->flags & SWP_NOSIZE && wp->flags & SWP_NOMOVE) || nav->sizing_lock) return;
    RECT rc;
    GetWindowRect(window, &rc);
    POINT at = {rc.left, rc.top};
    // WINDOWPOS gives a child's position in its parent's client coordinates, while GetWindowRect
    // answers in screen coordinates.
    if (HWND parent = GetParent(window)) ScreenToClient(parent, &at);
    const bool sized = !(wp->flags & SWP_NOSIZE) && (wp->cx != rc.right - rc.left || wp->cy != rc.bottom - rc.top);
    const bool moved = !(wp->flags & SWP_NOMOVE) && (wp->x != at.x || wp->y != at.y);
    // A request that changes nothing takes no lock, as there may be no WM_WINDOWPOSCHANGED after
    // it to release one.
    if (!sized && !moved) return;
    view_render_lock();
    nav->sizing_lock = 1;
}

void on_pos_changed(Navigator* nav)
{
    if (!nav || !nav->sizing_lock) return;
    nav->sizing_lock = 0;
    view_render_unlock();
}

i32 round_i(double v) { return (i32)std::lround(v); }

void on_button_down(Navigator* nav, i32 x, i32 y)
{
    ViewRecord* v = shown_view(nav);
    if (!v || !v->window) return;
    if (view_input_shell.block_keys) view_input_shell.block_keys(2);
    // The drag is recorded in the active view itself as a running hand drag. on_mouse_move
    // continues only while these fields still say so, and on_capture_changed resets them.
    v->dragging = 1;
    v->behaviour_kind = BK_HAND;
    v->drag_state = k_drag_running;
    // The scroll and pointer positions at the press are the fixed base of the drag. Each move is
    // measured from them, so rounding errors do not add up.
    view_scroll_positions(v, &nav->scroll_x, &nav->scroll_y);
    const Rect& vis = nav->xform.visible;
    nav->press_x = round_i(x + vis.left);
    nav->press_y = round_i(y + vis.top);
}

void on_mouse_move(Navigator* nav, HWND window, i32 x, i32 y)
{
    ViewRecord* v = shown_view(nav);
    if (!v || v->drag_state != k_drag_running || v->behaviour_kind != BK_HAND || GetCapture() != window) return;
    const Rect& vis = nav->xform.visible;
    const double d[2] = {(double)(round_i(x + vis.left) - nav->press_x), (double)(round_i(y + vis.top) - nav->press_y)};
    double canvas_d[2], view_d[2];
    // The pointer's travel goes from navigator to canvas and from there to the view. With the
    // navigator at a tenth and an unturned view at 100 %, 5 pixels here become 50 canvas pixels
    // and scroll the view by 50.
    view_xform_vector_inv(&nav->xform, d, canvas_d);
    view_xform_vector(&v->transform, canvas_d, view_d);
    view_scroll_to(v, nav->scroll_x + (i32)view_d[0], nav->scroll_y + (i32)view_d[1]);
}

// Losing the capture ends the drag, whether by releasing the button or because another window took
// it. A view whose fields no longer describe a running hand drag is left alone.
void on_capture_changed(Navigator* nav)
{
    ViewRecord* v = shown_view(nav);
    if (!v || v->behaviour_kind != BK_HAND || v->drag_state != k_drag_running) return;
    if (view_input_shell.block_keys) view_input_shell.block_keys(0);
    v->behaviour_kind = 0;
    v->drag_state = 0;
    v->dragging = 0;
}

// Handed to the render when no canvas is shown, so that it keeps no pointers to a canvas's images.
Image32* const k_no_levels[VIEW_LEVELS] = {};

// Whether the frame's quadrilateral (points relative to the navigator's
// centre, as the frame list takes them) holds the whole client area: every
// client corner on the inner side of all four edges.
bool frame_encloses_client(const Vec2 q[4], const Navigator* nav)
{
    const double l = -nav->half_width, t = -nav->half_height;
    const double r = nav->client_width - nav->half_width, b = nav->client_height - nav->half_height;
    const Vec2 client[4] = {{l, t}, {r, t}, {r, b}, {l, b}};
    double turn = 0;
    for (int i = 0; i < 4; i++) {
        const Vec2 &a = q[i], &e = q[(i + 1) & 3];
        // The summed cross products give the direction in which the corners run, so the test works
        // for either order. The square (-10,-10), (10,-10), (10,10), (-10,10) adds 400 per corner,
        // a positive turn of 1600.
        turn += (e.x - a.x) * (q[(i + 2) & 3].y - a.y) - (e.y - a.y) * (q[(i + 2) & 3].x - a.x);
    }
    for (const Vec2& p : client)
        for (int i = 0; i < 4; i++) {
            const Vec2 &a = q[i], &e = q[(i + 1) & 3];
            const double side = (e.x - a.x) * (p.y - a.y) - (e.y - a.y) * (p.x - a.x);
            // A client corner exactly on an edge gives 0 and counts as inside.
            if (turn > 0 ? side < 0 : side > 0) return false;
        }
    return true;
}

} // namespace

u32 navigator_panel_colour(const UiContext* context)
{
    // Without a skin part the system's face colour stands in.
    if (context && skin_part(context, k_panel_part)) return skin_colour(context, k_panel_part, 0, 0);
    const COLORREF c = GetSysColor(COLOR_BTNFACE);
    // COLORREF keeps red in the low byte, so the channels are swapped round: 0x00C8D0D4 becomes
    // 0xD4D0C8.
    return (u32)GetRValue(c) << 16 | (u32)GetGValue(c) << 8 | GetBValue(c);
}

LRESULT navigator_wndproc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext* context, void*)
{
    // Null while WM_CREATE is still running and after destruction, so the handlers below have to
    // cope with messages that arrive without a navigator.
    Navigator* nav = navigator && navigator->window == window ? navigator : nullptr;
    // The signed casts matter during a captured drag, when the pointer can be left of or above the
    // client: 0xFFFE reads as -2, not 65534.
    const i32 x = (i16)LOWORD(lp), y = (i16)HIWORD(lp);
    switch (message) {
    case WM_CREATE: return on_create(window, context);
    case WM_DESTROY:
        if (nav) on_destroy();
        return 0;
    case WM_SIZE:
        if (!nav) break;
        store_client(nav, LOWORD(lp), HIWORD(lp));
        if (nav->canvas) navigator_refresh(nav);
        else set_visible(nav);
        return 0;
    case WM_PAINT: on_paint(nav, window, context); return 0;
    case WM_WINDOWPOSCHANGING: {
        // The default handling may still adjust the WINDOWPOS, so it runs before the new position
        // is compared with the current one.
        const LRESULT r = win_default_proc(window, message, wp, lp);
        on_pos_changing(nav, window, reinterpret_cast<const WINDOWPOS*>(lp));
        return r;
    }
    // The lock is released before the default handling, which is what sends WM_SIZE. The refresh
    // there may wait for a fit on the session thread, and that fit needs the same lock.
    case WM_WINDOWPOSCHANGED: on_pos_changed(nav); break;
    case WM_LBUTTONDOWN:
        if (nav) on_button_down(nav, x, y);
        break;
    case WM_MOUSEMOVE:
        if (nav) on_mouse_move(nav, window, x, y);
        break;
    case WM_CAPTURECHANGED:
        if (nav) on_capture_changed(nav);
        break;
    }
    return win_default_proc(window, message, wp, lp);
}

int navigator_create(HWND panel)
{
    // One navigator at a time: a second call fails until the first window has been destroyed.
    if (!panel || navigator) return -1;
    RECT rc;
    GetClientRect(panel, &rc);
    const u32 style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WINSTYLE_AUTO_CAPTURE;
    HWND w = win_create(panel, navigator_wndproc, nullptr, nullptr, style, 0, 0, 0, rc.right, rc.bottom, nullptr, 0, 0,
                        L"");
    return w && navigator && navigator_window == w ? 0 : -1;
}

void navigator_set_view(ViewRecord* view)
{
    Navigator* nav = navigator;
    if (!nav) return;
    {
        RenderLock lock;
        if (view && view->canvas) {
            nav->canvas = view->canvas;
            // The render samples the canvas's own level images, so they have to be set again
            // whenever the canvas replaces them; navigator_take_levels does that.
            view_render_set_levels(nav->render, view->canvas->display_images);
            set_visible(nav);
            navigator_fit(nav);
            return;
        }
        nav->canvas = nullptr;
        view_render_set_levels(nav->render, k_no_levels);
    }
    // With no canvas set, the next paint fills the client with the panel colour.
    InvalidateRect(nav->window, nullptr, FALSE);
}

void navigator_set_mode(u8 shown)
{
    Navigator* nav = navigator;
    if (!nav) return;
    {
        RenderLock lock;
        // The switch counts only while hide_frame is set; otherwise the frame stays shown whatever
        // is passed.
        nav->frame_shown = navigator_settings.hide_frame ? (shown ? 1 : 0) : 1;
    }
    navigator_repaint_frame();
}

void navigator_fit_params(i32 w, i32 h, i32 client_width, i32 client_height, NavigatorFit* out)
{
    ViewTransform probe = {};
    probe.navigator = 1;
    const double cw = client_width, ch = client_height;
    // The smaller ratio makes both sides fit: 3000 x 2000 in a 200 x 150 client gives the smaller
    // of 0.075 and 0.0667, so the width decides.
    out->f = std::fmin(ch / h, cw / w);
    out->level = view_xform_level_for_zoom(&probe, (u32)(std::fmin(out->f, 1.0) * 65536.0));
    // The fitted size on the level's grid: the level's pixels then fall on
    // whole navigator pixels at the chosen zoom.
    const i32 mask = ~((1 << out->level) - 1);
    // At level 3 the low three bits go, so 3001 becomes 3000. A side shorter than one level pixel
    // would become 0 and keeps its own size instead, which also protects the divisions below.
    out->width = (w & mask) > 0 ? w & mask : w;
    out->height = (h & mask) > 0 ? h & mask : h;
    // Computed again because the trimmed size may allow a slightly larger zoom. The cast rounds
    // down, so the picture does not outgrow the client: 200 / 3000 gives 4369.
    out->zoom = (u32)(std::fmin(std::fmin(ch / out->height, cw / out->width), 1.0) * 65536.0);
}

void navigator_fit(Navigator* nav)
{
    Canvas* c = nav ? nav->canvas : nullptr;
    // A client without area, as in a collapsed panel, keeps its previous transform; the ratios
    // would be 0 or negative.
    if (!c || nav->client_width <= 0 || nav->client_height <= 0) return;
    ViewTransform& t = nav->xform;
    const Image32* l0 = c->display_images[0];
    const i32 w = l0 ? l0->width : c->width, h = l0 ? l0->height : c->height;
    if (w <= 0 || h <= 0) return;
    t.canvas_width = w;
    t.canvas_height = h;
    const double cw = nav->client_width, ch = nav->client_height;
    NavigatorFit fit;
    navigator_fit_params(w, h, nav->client_width, nav->client_height, &fit);
    const i32 wl = fit.width, hl = fit.height;
    const u32 zoom = fit.zoom;
    double centre[2] = {wl / 2.0, hl / 2.0};
    // The zoom is capped at 0x10000, so this is exactly 100 %. A whole-pixel centre keeps canvas
    // pixels on navigator pixels: a width of 101 uses 50, not 50.5.
    if (zoom >= 0x10000) {
        centre[0] = std::trunc(centre[0]);
        centre[1] = std::trunc(centre[1]);
    } else {
        // An odd client has its centre half a pixel left of the true middle, and the canvas centre
        // moves to match. For 3000 pixels across a client of 201 the shift is 7.46, from 1500 to
        // 1492.54.
        if (nav->client_width & 1) centre[0] -= 0.5 * wl / cw;
        if (nav->client_height & 1) centre[1] -= 0.5 * hl / ch;
    }
    view_xform_set(&t, zoom, 0, 0, 0, centre);
    set_visible(nav);
    ViewRender* r = nav->render;
    // The order counts from here: geometry first, then the level's pixels and the frame list,
    // since view_render_all draws from both, and the window is invalidated last.
    view_render_set_geometry(r, 2, &t);
    view_compose_setup(r);
    if (t.level <= 4) navigator_render_level(c, t.level);
    if (ViewRecord* v = shown_view(nav)) navigator_paint_view(nav, &v->transform);
    else overlay_clear(r->overlays, NAVIGATOR_FRAME_LIST);
    view_render_all(r);
    view_invalidate_rect(r, nav->window, nullptr, false, nullptr);
}

void navigator_paint_view(Navigator* nav, const ViewTransform* vt)
{
    ViewRender* r = nav->render;
    // Cleared before any of the early returns, so a frame that is hidden or no longer visible does
    // not stay behind from the last call.
    overlay_clear(r->overlays, NAVIGATOR_FRAME_LIST);
    if (!nav->frame_shown || !vt) return;
    const ViewTransform& n = nav->xform;
    const double W = vt->visible.right - vt->visible.left, H = vt->visible.bottom - vt->visible.top;
    // The view's axes as seen in the navigator.
    auto axis = [&](double x, double y) {
        // A direction goes from view to canvas to navigator, so the turns of both transforms enter
        // the frame. Normalising removes the scale, which is applied separately through the half
        // sizes.
        const double a[2] = {x, y};
        double c[2], m[2];
        view_xform_vector_inv(vt, a, c);
        view_xform_vector(&n, c, m);
        Vec2 u;
        vec2_normalize_xy(&u, m[0], m[1]);
        return u;
    };
    const Vec2 u = axis(1, 0), v = axis(0, 1);
    // Half the view's size in navigator pixels: 800 view pixels at 100 % with the navigator at a
    // tenth give 40, then 40.5. The centre also ends in .5, so the edges of an unturned frame fall
    // on whole coordinates: 10.5 - 40.5 = -30.
    const double t = std::round(vt->inv_scale * W / 2 * n.scale) + 0.5;
    const double rr = std::round(vt->inv_scale * H / 2 * n.scale) + 0.5;
    // The view's centre: the canvas point at the middle of its visible area.
    const double mid[2] = {(vt->visible.left + vt->visible.right) / 2.0, (vt->visible.top + vt->visible.bottom) / 2.0};
    double centre[2], c[2];
    view_xform_point_inv(vt, mid, centre);
    view_xform_point_rel(&n, centre, c);
    const Vec2 cc = {std::round(c[0]) + 0.5, std::round(c[1]) + 0.5};
    const Vec2 corners[4] = {
        {cc.x - t * u.x - rr * v.x, cc.y - t * u.y - rr * v.y},
        {cc.x + t * u.x - rr * v.x, cc.y + t * u.y - rr * v.y},
        {cc.x + t * u.x + rr * v.x, cc.y + t * u.y + rr * v.y},
        {cc.x - t * u.x + rr * v.x, cc.y - t * u.y + rr * v.y},
    };
    // A view that shows the whole canvas and more has a frame around the
    // whole navigator: none of it is seen, and its up-line alone would stand
    // in the picture as a stray line from the top edge to the middle.
    if (frame_encloses_client(corners, nav)) return;
    overlay_add_quad(r->overlays, NAVIGATOR_FRAME_LIST, corners, 1.0, OVERLAY_P0_VIEW, 0xFF000000u);
    // Half a pixel shorter than the frame's half height, so in an unturned view the line stops
    // just inside the top edge.
    const Vec2 up = {cc.x - (rr - 0.5) * v.x, cc.y - (rr - 0.5) * v.y};
    overlay_add_line(r->overlays, NAVIGATOR_FRAME_LIST, cc, up, 1.0, OVERLAY_P0_VIEW | OVERLAY_P1_VIEW, 0xFF000000u);
}

void navigator_repaint_frame()
{
    Navigator* nav = navigator;
    if (!nav) return;
    RenderLock lock;
    ViewRender* r = nav->render;
    if (!nav->canvas || !r || !r->map) return;
    // Without a matching active view the null only clears the list, which removes the old frame
    // from the picture.
    navigator_paint_view(nav, shown_view(nav) ? &shown_view(nav)->transform : nullptr);
    view_render_overlays(r, 1u << NAVIGATOR_FRAME_LIST, nullptr);
    const Rect margins = {16, 16, 16, 16};
    Rect m;
    view_invalidate_rect(r, nav->window, nullptr, true, view_paint_margins(&margins, &m) ? &margins : nullptr);
}

void navigator_update_canvas_rect(Canvas* canvas, const Rect* rect, u32 level)
{
    Navigator* nav = navigator;
    // Updates of other display levels are ignored, since the navigator samples just the one its
    // transform chose.
    if (!nav || !canvas || !rect || nav->canvas != canvas || canvas->temporary || (i32)level != nav->xform.level)
        return;
    if (nav->refit_pending) {
        // The caller is the canvas's own work: the fit (which renders the
        // level) runs here, where waiting for a reply could block it.
        RenderLock lock;
        navigator_fit(nav);
        nav->refit_pending = 0;
        return;
    }
    RenderLock lock;
    ViewRender* r = nav->render;
    if (!r || !r->map) return;
    Rect px;
    view_xform_rect_to_view(&r->xform, rect, &px);
    // From pixels to tiles of 16, rounding outwards: 20 to 40 becomes tiles 1 to 3, covering
    // pixels 16 to 48. The clip then keeps the range inside the render's map.
    Rect tiles = {px.left >> 4, px.top >> 4, (px.right + 15) >> 4, (px.bottom + 15) >> 4};
    tiles = view_rect_clip(tiles, r->map->render_tiles);
    if (rect_is_empty(&tiles)) return;
    Rect marked;
    // When no tile gets marked there is nothing to redraw. Otherwise rendering and invalidation
    // are limited to the marked area.
    if (!view_mark_changed_tiles(r, canvas, &tiles, LEVEL_TILE_COMPOSED, &marked)) return;
    view_render_rect(r, 0, &marked);
    view_invalidate_rect(r, nav->window, &marked, true, nullptr);
}

void navigator_request_refit(Canvas* canvas)
{
    // Only sets the flag; the fit itself happens in navigator_update_canvas_rect or in a queued
    // worker.
    if (navigator && navigator->canvas == canvas) navigator->refit_pending = 1;
}

void navigator_take_levels(Canvas* canvas)
{
    Navigator* nav = navigator;
    if (!nav || !canvas || nav->canvas != canvas) return;
    // The old levels are freed once the canvas has swapped them.
    view_render_set_levels(nav->render, canvas->display_images);
    // The same choice of size as in navigator_fit, which stored it in the transform; a different
    // source here could ask for refits without a real change.
    const Image32* l0 = canvas->display_images[0];
    const i32 w = l0 ? l0->width : canvas->width, h = l0 ? l0->height : canvas->height;
    if (w != nav->xform.canvas_width || h != nav->xform.canvas_height) nav->refit_pending = 1;
}

i32 navigator_zoom_slider_value(u32 zoom)
{
    // Guards the logarithm, which has no finite value at zero. 100 % (65536) gives 140, each
    // halving takes off 20, and 512, which is 1/128, gives 0.
    if (!zoom) return 0;
    return (i32)std::lround((std::log2(zoom / 65536.0) + 7.0) * 20.0);
}

// The cast wraps the angle into one signed turn, with 32768 as half a turn: 16384 gives 270, 49152
// wraps to -16384 and gives 90, and -32768 gives 0.
i32 navigator_angle_slider_value(i32 angle) { return (i32)(i16)angle * 180 / 32768 + 180; }

void navigator_show_zoom(ViewRecord* view)
{
    if (view && navigator_panel_shell.zoom_slider)
        navigator_panel_shell.zoom_slider(navigator_zoom_slider_value(view->transform.zoom));
}

void navigator_show_angle(ViewRecord* view)
{
    if (view && navigator_panel_shell.angle_slider)
        navigator_panel_shell.angle_slider(navigator_angle_slider_value(view->transform.angle));
}

// Every re-render of the active view moves its frame in the navigator.
void view_after_render_hook(ViewRecord* view)
{
    // Renders of views other than the active one are skipped, as their frames are not shown here.
    if (view && view == view_active && navigator) navigator_repaint_frame();
}
