// The view window: creation, the active and inactive handlers, activation,
// the close question and the binding of views to their canvas.
#include "view/viewwin.h"

#include <cmath>
#include <cwchar>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/display.h"
#include "document/layer.h"
#include "document/session.h"
#include "foundation/mem.h"
#include "foundation/wsb.h"
#include "toolkit/stylus.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/ui.h"
#include "toolkit/winframe.h"
#include "toolkit/winproc.h"
#include "view/dropper.h"
#include "view/viewcore.h"
#include "view/overlay.h"
#include "view/viewgeom.h"
#include "view/viewinput.h"
#include "view/viewpaint.h"
#include "view/viewsample.h"

ViewShell view_shell;
ViewRecord* view_active;
Canvas* view_active_canvas;
void (*view_create_probe)(ViewRecord* view);

namespace {

i32 g_records;
ViewRecord* g_current; // the window list's current view
u32 g_current_changes; // views made current so far
i32 g_switching;        // view_make_current is switching to a view
ViewRecord* g_deferred; // asked to be made current meanwhile (held)
bool g_deferred_asked;

// Framework styles: caption, sizing frame, system menu, minimise and
// maximise boxes, inner border; the same with both scroll bars.
constexpr u32 k_view_style = 0xCF1000;
constexpr u32 k_view_style_bars = 0xFF1800;
constexpr u32 k_area_share = 224; // of 256: new views take this much of the area
// Framework style bits a maximised view does without: caption and sizing frame.
constexpr u32 k_maximised_off = 0xC41000;

constexpr i32 k_pick_kind = 10;
constexpr u32 k_drag_running = 5;
constexpr u32 k_drag_failed = 9;

const wchar_t k_save_title[] = L"Save Canvas";
const wchar_t k_save_question[] = L"Do you save this canvas before close?";
const wchar_t k_save_as_question[] =
    L"To save all data, please select the file type of NEV2(*.nev2).\nDo you save this canvas as an other file before close?";

struct RenderLock {
    RenderLock() { view_render_lock(); }
    ~RenderLock() { view_render_unlock(); }
};

void record_release(ViewRecord* v)
{
    if (--v->refs > 0) return;
    g_records--;
    mem_free(v);
}

void set_handler(ViewRecord* v, WindowHandler h)
{
    v->handler = h;
    if (WININFO* info = v->window ? win_info(v->window) : nullptr) info->handler = h;
}

void default_area(u8, RECT* out)
{
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, out, 0)) *out = {0, 0, 1024, 768};
}

void default_destroy(Canvas* c)
{
    canvas_commit_pending(c);
    canvas_destroy(&c);
}

void invalidate(ViewRecord* v)
{
    if (v->window) InvalidateRect(v->window, nullptr, FALSE);
}

} // namespace

void view_list_append(Canvas* c, ViewRecord* v)
{
    v->next = nullptr;
    v->prev = c->views.last;
    if (c->views.last) c->views.last->next = v;
    else c->views.first = v;
    c->views.last = v;
}

void view_list_remove(Canvas* c, ViewRecord* v)
{
    if (v->prev) v->prev->next = v->next;
    else if (c->views.first == v) c->views.first = v->next;
    if (v->next) v->next->prev = v->prev;
    else if (c->views.last == v) c->views.last = v->prev;
    v->next = v->prev = nullptr;
}

namespace {

struct SyncData {
    ViewRecord* view;
    ViewRecord* before;
};

void switch_reply(Session* s, u32)
{
    auto* d = static_cast<SyncData*>(s->data);
    view_switch_active(d->view, d->before);
}

void detach_reply(Session* s, u32) { view_detach_canvas(static_cast<ViewRecord*>(s->data)); }

} // namespace

void view_run_synced(SessionReplyFn fn, void* data)
{
    if (session_system_running() && !session_in_sync_work() && !session_sync_waiting() &&
        session_run_sync(nullptr, nullptr, fn, nullptr, data) == 0)
        return;
    Session s = {};
    s.data = data;
    fn(&s, 0);
}

namespace {

// ---- messages ----

LRESULT view_on_create(ViewRecord* v, HWND window)
{
    view_store_client(v, window);
    Canvas* c = v->canvas;
    ViewTransform& t = v->transform;
    const u32 zoom = t.zoom;
    double centre[2] = {c->width / 2.0, c->height / 2.0};
    t.zoom = 0; // rebuilt unconditionally
    view_xform_set(&t, zoom, 0, 0, 0, centre);
    view_scrollbars_update(v, v->client_width, v->client_height, false);
    view_xform_set_client(&t, v->centre_x, v->centre_y, v->client_width, v->client_height, &t.visible);
    view_list_append(c, v);
    view_geometry_attach(v);
    // Pen samples of every source reach the view as WMX_TABLET_PENPOS.
    win_set_accepts_pen(window, true);
    if (view_input_shell.stylus_on) v->stylus = stylus_create(window);
    c->active_view = v;
    c->active_render = v->render;
    if (view_create_probe) view_create_probe(v);
    if (!IsWindow(window)) return -1;
    for (i32 list = 0; list < VIEW_PLANES; list++) {
        static const u8 modes[VIEW_PLANES] = {2, 0, 0, 0, 0, 0, 1, 2, 2, 1, 1, 1, 2, 0, 2};
        overlay_set_mode(v->render, list, modes[list]);
    }
    if (c) {
        RenderLock lock;
        view_set_selection_outline(v->render, view_canvas_outline_shown(c), v->active, c->selection_has_content);
    }
    // The first picture: a full geometry update, rendered here.
    view_geometry_lock();
    v->pending_geometry |= VIEW_GEOM_FULL;
    v->pending_transform = t;
    view_geometry_unlock();
    view_geometry_take_and_render(v);
    return 0;
}

// The outline as the canvas shows it.
void outline_from_canvas(ViewRecord* v)
{
    const Canvas* c = v->canvas;
    ViewRender* r = v->render;
    if (!r) return;
    const u8 shown = view_canvas_outline_shown(c), has = c && c->selection_has_content;
    if (!view_set_selection_outline(r, shown, v->active, has)) return;
    // The sampling kernel differs with the outline shown.
    view_compose_setup(r);
    view_render_all(r);
}

void view_on_destroy(ViewRecord* v)
{
    view_pos_changed(v); // a move that never finished keeps no lock
    // The capture goes with the window without a message that reaches the
    // view: a running drag ends here, while its canvas is still attached.
    view_drag_end(v);
    if (v->stylus) {
        stylus_destroy(v->window);
        v->stylus = nullptr;
    }
    // The view's own sessions (the hover of a drag is an asynchronous one)
    // must not run or reply once the record is gone.
    session_cancel_object(0, v);
    if (v->canvas) {
        if (!v->next && !v->prev && v->canvas->views.first == v) session_cancel_pending(0, v->canvas);
        // A drag works on the canvas on the session thread, and no
        // synchronous session starts during one: the drag ends first, and
        // the view leaves its canvas once the drag's end has run.
        if (current_drag_session && session_system_running() && !session_in_sync_work() && !session_sync_waiting())
            session_drag_end(&current_drag_session);
        view_run_synced(detach_reply, v);
    }
    const bool was_current = g_current == v;
    if (was_current) g_current = nullptr;
    {
        RenderLock lock;
        view_geometry_detach(v);
        if (v->render) {
            view_render_set_direct(v->render, 0);
            view_render_free(&v->render);
        }
    }
    // Another view takes over once this one is gone from its canvas and
    // from the renderer: the switch deactivates nothing of it.
    if (was_current && view_shell.current_closed) view_shell.current_closed(v);
}


void view_inactive_press(ViewRecord* v, UINT message, WPARAM wp, LPARAM lp)
{
    if (v->pressed_button || GetCapture()) return;
    if (message == WM_LBUTTONDOWN && !view_left_is_pick(v)) {
        // The left button of a tool that does not pick makes the view current.
        view_make_current(v);
        return;
    }
    SetCapture(v->window);
    v->pressed_button = message == WM_LBUTTONDOWN ? BUTTON_LEFT : BUTTON_RIGHT;
    v->drag_tool = nullptr;
    v->behaviour_kind = k_pick_kind;
    v->drag_state = k_drag_running;
    view_pointer_from_mouse(v, (short)LOWORD(lp), (short)HIWORD(lp), (u32)wp);
    ToolRecord* tool = behaviour_current_tool();
    if (dropper_session_begin(&current_drag_session, v, tool) < 0) v->drag_state = k_drag_failed;
}

void view_inactive_move(ViewRecord* v, WPARAM wp, LPARAM lp)
{
    view_pointer_from_mouse(v, (short)LOWORD(lp), (short)HIWORD(lp), (u32)wp);
    if (!v->behaviour_kind) {
        HCURSOR pick = view_input_shell.kind_cursor ? view_input_shell.kind_cursor(k_pick_kind) : nullptr;
        SetCursor(view_left_is_pick(v) && pick ? pick : LoadCursorW(nullptr, IDC_ARROW));
    } else if (v->behaviour_kind == (u32)k_pick_kind && v->drag_state == k_drag_running && dropper_shell.syrdragf) {
        if (dropper_push(current_drag_session, v) < 0) v->drag_state = k_drag_failed;
    }
}

void view_inactive_release(ViewRecord* v, WPARAM wp)
{
    if (!v->pressed_button || (wp & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON))) return;
    v->pressed_button = 0;
    if (GetCapture() == v->window) ReleaseCapture();
}

void view_inactive_capture_lost(ViewRecord* v)
{
    if (!v->drag_state) return;
    v->pressed_button = 0;
    dropper_end(v);
    v->drag_tool = nullptr;
    v->behaviour_kind = 0;
    v->drag_state = 0;
    v->drag_substate = 0;
}

// The caption's text, cut in the middle of the folders when it is too wide:
// the file's name, its unsaved-changes marker and the zoom stay in sight
// (an end ellipsis hid all three behind a long path). The frame draws the
// icon.
LRESULT view_draw_caption(HWND window, Surface* s, const Rect* rects)
{
    wchar_t text[256] = {};
    GetWindowTextW(window, text, NEV_COUNTOF(text));
    if (!text[0]) return 2;
    if (const UiContext* c = win_ui_context(window)) surface_select_font(s, c->fonts[4]);
    surface_draw_string(s, &rects[1], 0xFFFFFF, DT_SINGLELINE | DT_VCENTER | DT_PATH_ELLIPSIS, text);
    return 2;
}

// What both handlers answer alike; false when the message is not one of them.
bool common_message(ViewRecord* v, HWND window, UINT message, WPARAM wp, LPARAM lp, LRESULT* out)
{
    *out = 0;
    switch (message) {
    case WM_CREATE:
        *out = view_on_create(v, window);
        return true;
    case WM_DESTROY:
        view_on_destroy(v);
        return true;
    case WM_NCDESTROY:
        if (v->window == window) {
            v->window = nullptr;
            const bool canvas_window = v->kind == VIEW_KIND_CANVAS;
            record_release(v);
            if (canvas_window && view_shell.windows_changed) view_shell.windows_changed();
        }
        return true;
    case WM_SIZE:
        view_resize(v, LOWORD(lp), HIWORD(lp));
        return true;
    case WMX_WHEEL:
        view_wheel(v, (i32)wp);
        return true;
    case WMX_DRAWCAPTION:
        *out = view_draw_caption(window, reinterpret_cast<Surface*>(wp), reinterpret_cast<const Rect*>(lp));
        return true;
    case WM_PAINT:
        view_on_paint(v, window);
        return true;
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED:
    case WM_ERASEBKGND:
        return view_frame_message(v, window, message, wp, lp, out);
    case WM_MOUSEACTIVATE:
        // The system asks on every press in a child window; left to the
        // parents, the main window's answer would discard a press on the
        // current view and nothing could be painted with the mouse.
        if (!view_shell.mouse_activate) return false;
        *out = view_shell.mouse_activate(v, LOWORD(lp), HIWORD(lp));
        return true;
    case WM_ACTIVATE:
        // A floating view's window activated by its caption, its frame or
        // the keyboard makes the view current; the frame's own handling
        // follows.
        if (v->floating && LOWORD(wp) != WA_INACTIVE && view_shell.floating_activated) view_shell.floating_activated(v);
        return false;
    case WM_CLOSE:
        if (v->event) v->event(v, 4, nullptr, nullptr);
        return true;
    case WM_SYSCOMMAND:
        return v->kind == VIEW_KIND_CANVAS && view_shell.system_command && view_shell.system_command(v, wp, lp, out);
    case WM_TIMER:
        if (wp != VIEW_TIMER_ANIM) return false;
        view_anim_timer(v);
        return true;
    }
    return false;
}

ViewRecord* record_of(HWND window, void* data)
{
    auto* v = static_cast<ViewRecord*>(data);
    if (v && !v->window) {
        // The window's own reference, dropped at WM_NCDESTROY.
        v->window = window;
        v->refs++;
    }
    return v;
}

// " is not saved." and its siblings by the canvas's unsaved state.
const wchar_t* unsaved_text(bool content, u32 unsupported, bool visibility)
{
    if (unsupported && content) return L" is not saved. And this file type has some unsupported data.";
    if (unsupported == 2) return L" has unsaved data about NEV specific data.";
    if (unsupported) return L" has unsaved data about layer structure.";
    if (content) return L" is not saved.";
    if (visibility) return L" has unsaved data about layer visiblities.";
    return nullptr;
}

// Close queries running (innermost first); each holds its record.
struct CloseQuery;
CloseQuery* g_close_queries;
struct CloseQuery {
    ViewRecord* view;
    CloseQuery* outer;
    explicit CloseQuery(ViewRecord* v) : view(v), outer(g_close_queries)
    {
        v->refs++;
        g_close_queries = this;
    }
    ~CloseQuery()
    {
        g_close_queries = outer;
        record_release(view);
    }
};

int ask(const wchar_t* text)
{
    if (view_shell.ask) return view_shell.ask(text, k_save_title);
    return MessageBoxW(GetActiveWindow(), text, k_save_title, MB_YESNOCANCEL | MB_ICONQUESTION);
}

} // namespace

// ---- public ----

bool view_paint_update(ViewRecord* v, HDC dc, const RECT* update)
{
    RenderLock lock;
    ViewRender* r = v->render;
    if (!r || !r->map || !dc) return false;
    const Rect client = {update->left, update->top, update->right, update->bottom};
    const Rect& vis = r->map->visible;
    const Rect render = {client.left + vis.left, client.top + vis.top, client.right + vis.left, client.bottom + vis.top};
    if (r->direct_requested && r->direct_active && r->screen_valid) view_blit_screen(dc, &client, &render);
    else view_blit_blocks(r, dc, &client, &render);
    return true;
}

bool view_frame_message(ViewRecord* v, HWND window, UINT message, WPARAM wp, LPARAM lp, LRESULT* out)
{
    switch (message) {
    case WM_WINDOWPOSCHANGING:
        *out = win_default_proc(window, message, wp, lp);
        view_pos_changing(v, reinterpret_cast<const WINDOWPOS*>(lp));
        return true;
    case WM_WINDOWPOSCHANGED:
        *out = win_default_proc(window, message, wp, lp);
        view_pos_changed(v);
        return true;
    case WM_ERASEBKGND:
        *out = 1;
        return true;
    }
    return false;
}

void view_store_client(ViewRecord* v, HWND window)
{
    RECT rc;
    GetClientRect(window, &rc);
    v->client_width = rc.right;
    v->client_height = rc.bottom;
    v->centre_x = rc.right / 2;
    v->centre_y = rc.bottom / 2;
}

void view_on_paint(ViewRecord* v, HWND window)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    view_paint_update(v, dc, &ps.rcPaint);
    EndPaint(window, &ps);
}

void view_pos_changing(ViewRecord* v, const WINDOWPOS* p)
{
    // Only a real move or resize is followed by WM_WINDOWPOSCHANGED, which
    // releases the lock: a request for the current place and size (a
    // z-order change, say) takes nothing.
    RECT wr;
    GetWindowRect(v->window, &wr);
    if (GetWindowLongW(v->window, GWL_STYLE) & WS_CHILD) MapWindowPoints(nullptr, GetParent(v->window), (POINT*)&wr, 2);
    const bool moves = !(p->flags & SWP_NOMOVE) && (p->x != wr.left || p->y != wr.top);
    const bool sizes = !(p->flags & SWP_NOSIZE) && (p->cx != wr.right - wr.left || p->cy != wr.bottom - wr.top);
    if (!moves && !sizes) return;
    if (v->paint_lock_held) return;
    view_render_lock();
    v->paint_lock_held = 1;
}

void view_pos_changed(ViewRecord* v)
{
    if (!v->paint_lock_held) return;
    v->paint_lock_held = 0;
    view_render_unlock();
}

i32 view_record_count() { return g_records; }

ViewRecord* view_record_new(i32 kind)
{
    auto* v = static_cast<ViewRecord*>(mem_alloc_zero(sizeof(ViewRecord)));
    if (!v) return nullptr;
    g_records++;
    v->refs = 1;
    v->kind = kind;
    return v;
}

void view_record_hold(ViewRecord* v)
{
    if (v) v->refs++;
}

void view_record_release(ViewRecord* v)
{
    if (v) record_release(v);
}

ViewRecord* view_of_window(HWND window)
{
    WININFO* info = window ? win_info(window) : nullptr;
    if (!info || (info->handler != canvas_view_wndproc && info->handler != view_inactive_wndproc)) return nullptr;
    return static_cast<ViewRecord*>(info->user_data);
}

ViewRecord* view_create(Canvas* canvas, u8 floating)
{
    if (!canvas) return nullptr;
    HWND parent = !floating && view_shell.dock_parent ? view_shell.dock_parent() : nullptr;
    if (!parent) floating = 1;
    // A floating view is owned by the main window: never hidden behind it.
    if (floating && view_shell.float_owner) parent = view_shell.float_owner();
    WININFO* pinfo = parent ? win_info(parent) : nullptr;
    UiContext* ctx = pinfo && pinfo->ui_context ? pinfo->ui_context : ui_default_context();
    ViewRecord* v = view_record_new(VIEW_KIND_CANVAS); // held while the window is made
    if (!v) return nullptr;
    v->creating = 1;
    v->floating = floating;
    v->canvas = canvas;
    v->event = view_event;
    v->handler = view_inactive_wndproc;
    v->title = canvas->file_name;
    v->rerender_hook = view_rerender_hook;
    v->after_render_hook = view_after_render_hook;
    v->status_hook = view_status_hook;
    view_status_reset(v);
    tool_behaviour_clear(v);
    view_ptrstates_clear(v);
    view_samples_clear(v);
    v->transform.canvas_width = canvas->width;
    v->transform.canvas_height = canvas->height;
    v->render = view_render_create(VIEW_RENDER_CANVAS, canvas->display_images, ctx ? ctx->dpi : 96);
    if (!v->render) {
        record_release(v);
        return nullptr;
    }
    // Size: a share of the area less the frame, the canvas fitted into it.
    RECT area;
    (view_shell.view_area ? view_shell.view_area : default_area)(floating, &area);
    const u32 framework = view_geometry_settings.scroll_bars ? k_view_style_bars : k_view_style;
    const DWORD style = (floating ? 0 : WS_CHILD) | (framework & 0xFFFF0000u) | WS_CLIPSIBLINGS;
    RECT frame = {0, 0, 0, 0};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    const i32 fw = frame.right - frame.left, fh = frame.bottom - frame.top;
    const i32 aw = (area.right - area.left - fw) * (i32)k_area_share / 256;
    const i32 ah = (area.bottom - area.top - fh) * (i32)k_area_share / 256;
    const Rect fit_area = {0, 0, aw > 16 ? aw : 16, ah > 16 ? ah : 16};
    Rect fitted;
    view_fit_zoom(canvas->width, canvas->height, &fit_area, view_shell.fit_exact, true, &fitted, &v->transform.zoom);
    const i32 cw = fitted.right, ch = fitted.bottom;
    if (!floating && view_shell.maximize_fit) {
        // The zoom of the view maximised in the whole area; the window keeps
        // the client size of the first fit.
        RECT mframe = {0, 0, 0, 0};
        AdjustWindowRectEx(&mframe, WS_CHILD | ((k_view_style & ~k_maximised_off) & 0xFFFF0000u), FALSE, 0);
        const i32 mw = area.right - area.left - (mframe.right - mframe.left);
        const i32 mh = area.bottom - area.top - (mframe.bottom - mframe.top);
        const Rect max_area = {0, 0, mw > 16 ? mw : 16, mh > 16 ? mh : 16};
        Rect unused;
        view_fit_zoom(canvas->width, canvas->height, &max_area, view_shell.fit_exact, true, &unused, &v->transform.zoom);
    }
    RECT outer = {0, 0, cw, ch};
    AdjustWindowRectEx(&outer, style, FALSE, 0);
    POINT at = {floating ? area.left + 16 : 0, floating ? area.top + 16 : 0};
    if (view_shell.place_new) view_shell.place_new(floating, &area, &at);
    const i32 x = at.x, y = at.y;
    // The view draws its caption's text itself (view_draw_caption).
    const u32 own = WINSTYLE_DATA_IS_USER_DATA | WINSTYLE_OWN_CAPTION;
    HWND w = win_create(parent, view_inactive_wndproc, v, nullptr, style | (framework & 0xFFFFu) | own, 0, x, y,
                        outer.right - outer.left, outer.bottom - outer.top, nullptr, 0, 0, canvas->file_name);
    const bool alive = w && v->window == w && IsWindow(w);
    v->creating = 0;
    if (alive) {
        // The skinned frame's edges are not Windows' own: the client is set
        // to the fitted size the zoom was chosen for.
        win_set_client_size(w, cw, ch);
        ShowWindow(w, SW_SHOWNORMAL);
        stylus_enable(w);
        view_title_update(v);
        view_make_current(v);
    }
    const bool freed = v->refs == 1;
    record_release(v);
    return alive && !freed ? v : nullptr;
}

void view_activate(ViewRecord* v)
{
    if (!v || v == view_active) return;
    Canvas* c = v->canvas;
    if (c) {
        c->active_view = v;
        c->active_render = v->render;
    }
    view_active = v;
    view_active_canvas = c;
    view_last_pressed = v;
    v->active = 1;
    v->pen_wait_lift = 1;
    set_handler(v, canvas_view_wndproc);
    if (v->render) {
        view_render_set_direct(v->render, 1);
        if (v->render->direct_active) view_render_all(v->render);
    }
    if (view_shell.navigator_follow) view_shell.navigator_follow(v);
    view_take_view_area(v);
    view_ptrstates_clear(v);
    invalidate(v);
}

void view_deactivate(ViewRecord* v)
{
    if (!v || v != view_active) return;
    if (v->canvas && view_shell.text_edit_end) view_shell.text_edit_end(v->canvas);
    if (view_input_shell.popup_label) view_input_shell.popup_label(v, nullptr);
    if (v->render) view_render_set_direct(v->render, 0);
    if (view_shell.navigator_follow) view_shell.navigator_follow(nullptr);
    view_ptrstates_clear(v);
    if (v->render) {
        view_set_overlays_shown(v->render, 0);
        // The outline keeps its shown state but stops moving.
        if (view_set_selection_outline(v->render, v->render->outline_shown, 0, 0)) view_compose_setup(v->render);
    }
    invalidate(v);
    view_active = nullptr;
    view_active_canvas = nullptr;
    v->active = 0;
    set_handler(v, view_inactive_wndproc);
    if (v->window) KillTimer(v->window, VIEW_TIMER_ANIM);
}

void view_anim_timer(ViewRecord* v)
{
    // A brush drag keeps the time for its strokes.
    if (!v->active || v->kind != VIEW_KIND_CANVAS || !v->render || !v->window) return;
    if (v->drag_state && v->behaviour_kind >= 48) return;
    RenderLock lock;
    ViewRender* r = v->render;
    if (!r->outline_shown || !r->outline_animated) return;
    view_outline_step(r);
    view_invalidate_rect(r, v->window, nullptr, true, nullptr);
}

void view_switch_active(ViewRecord* now, ViewRecord* before)
{
    // Leaving the old view (ending its text editing) may close the new one.
    ViewRecord* held = now;
    const HWND window = now ? now->window : nullptr;
    view_record_hold(held);
    {
        RenderLock lock;
        if (now || before) {
            view_deactivate(before);
            if (window && !now->window) now = nullptr;
            view_activate(now);
        } else {
            view_active = nullptr;
            view_active_canvas = nullptr;
        }
    }
    if (now) {
        view_status_reset(now);
        views_controls_enable(true);
        if (now->status_hook) now->status_hook(now, now->status_data);
    } else {
        views_controls_enable(false);
    }
    if (view_shell.current_changed) view_shell.current_changed(now);
    view_record_release(held);
}

bool view_event(ViewRecord* v, i32 event, void*, void* data)
{
    switch (event) {
    case 1:
    case 2: {
        SyncData d = {event == 1 ? v : nullptr, event == 1 ? static_cast<ViewRecord*>(data) : v};
        view_run_synced(switch_reply, &d);
        return false;
    }
    case 3:
        if (v->render) {
            RenderLock lock;
            view_set_overlays_shown(v->render, 1);
            view_canvas_ruler_restage(v);
            outline_from_canvas(v);
        }
        if (v->window) SetTimer(v->window, VIEW_TIMER_ANIM, VIEW_ANIM_INTERVAL, nullptr);
        if (view_shell.selection_outline_sync) view_shell.selection_outline_sync(v);
        invalidate(v);
        return false;
    case 4:
        return view_close_query(v);
    }
    return false;
}

bool view_close_query(ViewRecord* v)
{
    // The question, the save and the close session run message loops: the
    // same window may be asked to close again meanwhile (refused while this
    // query runs), or the view and its canvas may go (the record is held, and
    // nothing more is done to a canvas the view no longer shows).
    for (const CloseQuery* q = g_close_queries; q; q = q->outer)
        if (q->view == v) return false;
    if (view_shell.close_refused && view_shell.close_refused()) return false;
    CloseQuery query(v);
    Canvas* c = v->canvas;
    const auto gone = [&] { return v->canvas != c || !v->window; };
    if (c && !v->next && !v->prev) {
        if ((view_shell.sessions_flush ? view_shell.sessions_flush() : session_flush()) != 0) return false;
        if (gone()) return true;
        const bool content = (c->save_state & CANVAS_SAVE_UNSAVED) != 0;
        // A file type of lower fidelity loses nothing while the canvas holds
        // only what that type keeps (loss class 0): nothing to ask about.
        const u32 loss = c->save_state & CANVAS_SAVE_LOW_FIDELITY ? c->export_loss_class : 0u;
        const u32 unsupported = loss ? (loss == 3 ? 2u : 1u) : 0u;
        const bool visibility = (c->save_state & CANVAS_SAVE_SETTINGS) != 0;
        if (const wchar_t* state = unsaved_text(content, unsupported, visibility)) {
            const size_t n = wcslen(c->file_name) + wcslen(state) + wcslen(k_save_as_question) + 8;
            auto* text = static_cast<wchar_t*>(mem_alloc(n * sizeof(wchar_t)));
            if (!text) return false;
            swprintf(text, n, L"\"%ls\"%ls\n%ls", c->file_name, state, unsupported ? k_save_as_question : k_save_question);
            const int answer = ask(text);
            mem_free(text);
            if (gone()) return true;
            if (answer == IDCANCEL) return false;
            if (answer == IDYES && (!view_shell.save || view_shell.save(c, unsupported != 0) != 1)) return false;
            if (gone()) return true;
        }
        if (view_shell.close_sessions) view_shell.close_sessions(c);
    }
    if (v->window) DestroyWindow(v->window);
    return true;
}

void view_detach_canvas(ViewRecord* v)
{
    Canvas* c = v->canvas;
    if (!c) return;
    RenderLock lock;
    view_list_remove(c, v);
    v->canvas = nullptr;
    if (c->active_view == v) {
        // A view made the canvas's active one at its creation may die before
        // it became active: the view that is active stays the canvas's.
        ViewRecord* keep = view_active && view_active != v && view_active->canvas == c ? view_active : nullptr;
        c->active_view = keep;
        c->active_render = keep ? keep->render : nullptr;
    }
    if (view_active == v) {
        view_active = nullptr;
        view_active_canvas = nullptr;
        // The navigator must not keep showing a canvas that may go now.
        if (view_shell.navigator_follow) view_shell.navigator_follow(nullptr);
        // Nor the view controls work on a view that is gone.
        views_controls_enable(false);
    }
    // A view that dies while being made leaves the canvas to its creator.
    if (!c->views.first && !v->creating) (view_shell.destroy_canvas ? view_shell.destroy_canvas : default_destroy)(c);
}

ViewRecord* view_current() { return g_current; }

u8 view_canvas_outline_shown(const Canvas* c)
{
    return c && c->selection_outline_display && (!c->selection_layer || c->selection_layer->visible) ? 1 : 0;
}

void view_make_current(ViewRecord* v)
{
    if (g_switching) {
        // Asked while a switch runs (leaving the old view may close a view
        // or activate a window): done once it is over, as the switch would
        // deactivate a view activated inside it. The last request wins.
        view_record_hold(v);
        view_record_release(g_deferred);
        g_deferred = v;
        g_deferred_asked = true;
        return;
    }
    // The current view is the one in front: a docked view shown over
    // others (a new one among them) would otherwise stay behind them, and
    // the pointer over the picture the user sees would reach another view.
    if (v && v->window) SetWindowPos(v->window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ViewRecord* before = g_current;
    if (v == before) return;
    g_current = v;
    bool closed = false;
    view_record_hold(v);
    view_record_hold(before); // its frame is drawn inactive at the end
    g_switching++;
    if (v) {
        v->current_order = ++g_current_changes;
        // The switch may close the view; it is then not made current.
        const HWND window = v->window;
        view_event(v, 1, nullptr, before);
        closed = window && !v->window;
        if (closed && g_current == v) g_current = nullptr;
    } else if (before) {
        view_event(before, 2, nullptr, nullptr);
    }
    g_switching--;
    bool taken_over = false;
    if (g_deferred_asked) {
        ViewRecord* next = g_deferred;
        g_deferred = nullptr;
        g_deferred_asked = false;
        // The view switched to asked for again is no other request: it
        // still gets event 3 below.
        if (!next || (next->window && next != g_current)) {
            view_make_current(next);
            taken_over = true;
        }
        view_record_release(next);
    }
    if (!taken_over) {
        // The system activates only top-level windows: a docked view's frame
        // is told by hand that it is drawn active (its caption, the buttons
        // lighting under the pointer) while it is the current view.
        const auto frame_active = [](ViewRecord* view, BOOL on, const ViewRecord* other) {
            if (!view || !view->window || view->floating) return;
            const HWND root = other && other->window ? GetAncestor(other->window, GA_ROOT) : nullptr;
            SendMessageW(view->window, WM_NCACTIVATE, on, (LPARAM)root);
        };
        if (before && before != g_current) frame_active(before, FALSE, g_current);
        if (g_current) frame_active(g_current, TRUE, before);
    }
    if (!taken_over && closed) {
        // The window list chooses the view to take over.
        if (!g_current && view_shell.current_closed) view_shell.current_closed(v);
    } else if (!taken_over && v) {
        view_event(v, 3, nullptr, nullptr);
        if (g_current == v && v->window && view_shell.made_current) view_shell.made_current(v);
    }
    view_record_release(before);
    view_record_release(v);
}

void view_zoom_label(const ViewRecord* v, wchar_t* out, size_t n)
{
    wsb_format(out, n, L" (%.4g%%)", v->transform.zoom * (100.0 / 65536.0));
}

void canvas_title_markers(const Canvas* c, wchar_t* out, size_t n)
{
    const u32 state = c->save_state;
    // As the close question weighs it: a lesser type loses nothing while
    // the canvas holds only what that type keeps (loss class 0).
    const bool lossy = (state & CANVAS_SAVE_LOW_FIDELITY) && c->export_loss_class;
    const bool settings = (state & CANVAS_SAVE_SETTINGS) != 0;
    if (state & CANVAS_SAVE_UNSAVED) wsb_copy(out, n, L" (*)");
    else if (lossy || settings) wsb_format(out, n, L" (%s%s)", lossy ? L"!" : L"", settings ? L"-" : L"");
    else wsb_copy(out, n, L"");
}

void view_title_update(ViewRecord* v)
{
    if (!v || !v->window || v->kind != VIEW_KIND_CANVAS || !v->canvas) return;
    wchar_t name[CANVAS_PATH_MAX];
    if (view_shell.canvas_title) view_shell.canvas_title(v->canvas, name, NEV_COUNTOF(name));
    else wsb_copy(name, NEV_COUNTOF(name), v->canvas->file_name);
    wchar_t markers[8], zoom[40], title[CANVAS_PATH_MAX + 48];
    canvas_title_markers(v->canvas, markers, NEV_COUNTOF(markers));
    view_zoom_label(v, zoom, NEV_COUNTOF(zoom));
    wsb_format(title, NEV_COUNTOF(title), L"%s%s%s", name, markers, zoom);
    wchar_t was[NEV_COUNTOF(title)] = {};
    GetWindowTextW(v->window, was, NEV_COUNTOF(was));
    if (!wcscmp(was, title)) return;
    SetWindowTextW(v->window, title);
    // The skinned frame draws the caption: it is drawn again with the text.
    RedrawWindow(v->window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_NOCHILDREN);
    if (view_shell.windows_changed) view_shell.windows_changed();
}

void view_titles_update(Canvas* canvas)
{
    if (!canvas) return;
    for (ViewRecord* v = canvas->views.first; v; v = v->next) view_title_update(v);
}

void views_destroy_for_canvas(Canvas* canvas)
{
    // The last view's destruction destroys the canvas: nothing of it is
    // read once that view went. The current view goes last, so that its
    // destruction hands over to a view of another canvas: destroyed before
    // the others, it would make one of them current (a whole switch, the
    // view rendered and its canvas set working) just before that one goes.
    while (ViewRecord* v = canvas->views.first) {
        if (v == g_current && v->next) v = v->next;
        const bool last = !v->next && !v->prev;
        if (v->window) DestroyWindow(v->window);
        else view_detach_canvas(v);
        if (last) return;
    }
}

LRESULT canvas_view_wndproc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext*, void* data)
{
    ViewRecord* v = record_of(window, data);
    if (!v) return win_default_proc(window, message, wp, lp);
    // A slot run from here may close the view: the record outlives the
    // handling, which reads it after the slot returns.
    v->refs++;
    LRESULT out = 0;
    switch (message) {
    case WM_HSCROLL:
    case WM_VSCROLL:
        view_scroll_command(v, window, win_ui_context(window), message == WM_HSCROLL ? SB_HORZ : SB_VERT, LOWORD(wp));
        break;
    case WM_TIMER:
        if (wp == VIEW_TIMER_AUTOSCROLL) {
            view_autoscroll_step(v);
            break;
        }
        [[fallthrough]];
    default:
        if (!common_message(v, window, message, wp, lp, &out) && !view_input_message(v, message, wp, lp, &out))
            out = win_default_proc(window, message, wp, lp);
    }
    record_release(v);
    return out;
}

LRESULT view_inactive_wndproc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext*, void* data)
{
    ViewRecord* v = record_of(window, data);
    if (!v) return win_default_proc(window, message, wp, lp);
    LRESULT out;
    if (common_message(v, window, message, wp, lp, &out)) return out;
    switch (message) {
    case WM_MOUSEACTIVATE:
        // A press that picks a colour leaves the window as it is.
        if (HIWORD(lp) == WM_RBUTTONDOWN || (HIWORD(lp) == WM_LBUTTONDOWN && view_left_is_pick(v))) return MA_NOACTIVATE;
        break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        view_inactive_press(v, message, wp, lp);
        return 0;
    case WM_MOUSEMOVE:
        view_inactive_move(v, wp, lp);
        return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
        view_inactive_release(v, wp);
        return 0;
    case WM_CAPTURECHANGED:
        view_inactive_capture_lost(v);
        return 0;
    }
    return win_default_proc(window, message, wp, lp);
}
