// View navigation behaviours: the zoom tool's click, rectangle and scrub
// zoom, the rotate and hand drags, and the one-press resets.
#include "view/viewnav.h"

#include <cmath>

#include "toolkit/scrollbar.h"
#include "toolkit/win.h"
#include "view/overlay.h"
#include "view/viewcore.h"
#include "view/viewgeom.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"

// Turns presses and drags in a view into zooming, turning and scrolling. zoom_begin picks one of
// three gestures and stores its step and end functions in the view record, while the rotate and
// hand drags have fixed steps and keep their start values in g_drag. Points are held in two
// spaces: sample_view and press_point serve distances and angles, sample_canvas and drag_start
// serve as zoom anchor and rectangle corners. A begin function must run before its step, because
// the steps work from the stored start values and not from the previous step.
ViewNavSettings view_nav_settings = {0, 1, 0, 0, 0, 0, 4};
ViewNavCursors view_nav_cursors;

namespace {

constexpr u32 k_state_pressed = 2, k_state_waiting = 4, k_state_running = 5;
constexpr i32 k_rect_list = 14;
constexpr double k_rect_width = 1.3;
constexpr u32 k_rect_colour = 0xE0000000u;
constexpr double k_two_pi = 6.283185307179586476925286766559;
// Scrub positions: 20 per doubling, 0 at 1/128, 140 at 100 %, 260 at 64 times.
constexpr double k_scrub_per_doubling = 20.0, k_scrub_top = 260.0, k_scrub_offset = 7.0;

// The rotate and hand drags (one drag runs at a time).
struct NavDrag {
    // Angles are 65536 to a turn, so u16 arithmetic wraps exactly at a full turn.
    u16 start_view_angle, start_pointer_angle, current_pointer_angle;
    i32 start_scroll[2];
    i32 start_pointer[2];
} g_drag;

// Floor, not a cast: -0.5 becomes -1, so pixels on both sides of zero have the same width.
i32 to_int(double v) { return (i32)std::floor(v); }

void view_point(const ViewRecord* v, double out[2])
{
    out[0] = v->sample_view.x;
    out[1] = v->sample_view.y;
}

bool detector_moved(ViewRecord* v)
{
    return drag_detect_check(&v->drag_detector, to_int(v->sample_view.x), to_int(v->sample_view.y)) != 0;
}

// Steps the zoom table about the canvas point of the press. A kind that is still BK_ZOOM_MAIN or
// BK_ZOOM_ALT has no direction and does nothing.
void zoom_click(ViewRecord* v)
{
    const u32 kind = v->behaviour_kind;
    if (kind != BK_ZOOM_IN && kind != BK_ZOOM_OUT) return;
    view_zoom_table_step(v, view_zoom_levels, VIEW_ZOOM_LEVELS, v->drag_start, kind == BK_ZOOM_IN, 1);
}

// Goes to running without asking the drag detector, and zoom_click_end accepts both states, so
// moving the pointer does not cancel the click.
void zoom_click_step(ViewRecord* v)
{
    if (v->drag_state == k_state_pressed) v->drag_state = k_state_running;
}

void zoom_click_end(ViewRecord* v)
{
    if (v->drag_state == k_state_pressed || v->drag_state == k_state_running) zoom_click(v);
}

void zoom_rect_step(ViewRecord* v)
{
    // Both tests run in one call, so a first step that already sees movement goes straight from
    // pressed to running.
    if (v->drag_state == k_state_pressed) v->drag_state = k_state_waiting;
    if (v->drag_state == k_state_waiting && detector_moved(v)) v->drag_state = k_state_running;
}

// The dragged rectangle: the press point and the current canvas sample.
void drag_rectangle(const ViewRecord* v, Vec2* a, Vec2* b)
{
    *a = {v->drag_start[0], v->drag_start[1]};
    *b = {v->sample_canvas.x, v->sample_canvas.y};
}

void clear_rect_overlay(ViewRecord* v)
{
    if (!v->render) return;
    view_render_lock();
    overlay_clear(v->render->overlays_staged, k_rect_list);
    view_render_unlock();
    view_redraw(v, 1u << k_rect_list, true, nullptr);
}

void zoom_rect_end(ViewRecord* v)
{
    // The pointer never left the detector's range, so the press counts as a plain click.
    if (v->drag_state == k_state_pressed || v->drag_state == k_state_waiting) {
        zoom_click(v);
        return;
    }
    if (v->drag_state != k_state_running) return;
    // Must precede the clearing: drag_state is still running here, and zoom_overlay would stage
    // the rectangle again while the mode is ZOOM_DRAG_RECT.
    v->zoom_drag_mode = ZOOM_DRAG_CLICK;
    clear_rect_overlay(v);
    Vec2 a, b;
    drag_rectangle(v, &a, &b);
    // The client shows the rectangle: zoom = client / rectangle, held to the
    // zoom range (an empty rectangle gives the largest zoom).
    const double w = std::fabs(b.x - a.x), h = std::fabs(b.y - a.y);
    // The smaller ratio wins so that both sides fit: a client of 800 x 600 and a rectangle of 200
    // x 100 give 4 and 6, hence zoom 4 * 65536 = 262144. A side of zero length gives infinity and
    // leaves the choice to the other side.
    const double kx = w > 0 ? v->client_width / w : HUGE_VAL, ky = h > 0 ? v->client_height / h : HUGE_VAL;
    const double z = std::floor((kx < ky ? kx : ky) * 65536.0);
    // The range test comes before the cast, since converting an infinite or too large double to
    // u32 is undefined.
    const u32 zoom = z < VIEW_ZOOM_MIN ? VIEW_ZOOM_MIN : z > VIEW_ZOOM_MAX ? VIEW_ZOOM_MAX : (u32)z;
    ViewTransform& t = v->transform;
    view_xform_set_zoom(&t, zoom, nullptr);
    view_xform_set_centre(&t, (a.x + b.x) / 2, (a.y + b.y) / 2);
    view_apply_transform(v);
}

void zoom_scrub_step(ViewRecord* v)
{
    if (v->drag_state == k_state_pressed) {
        v->drag_state = k_state_waiting;
        // The zoom at the press as a scrub position; later steps add the whole distance from the
        // press to it, so rounding does not build up.
        v->work_value = (std::log2(v->transform.zoom / 65536.0) + k_scrub_offset) * k_scrub_per_doubling;
    }
    if (v->drag_state != k_state_waiting && v->drag_state != k_state_running) return;
    if (!detector_moved(v)) return;
    const ViewNavSettings& s = view_nav_settings;
    const double distance = s.scrubvertf ? v->press_point[1] - v->sample_view.y : v->sample_view.x - v->press_point[0];
    const double scale = v->ptrstate.ui_scale > 0 ? v->ptrstate.ui_scale : 1.0;
    // Two scaled pixels make one position. From 100 % (140), a distance of 40 at scale 1 gives
    // 160, and 2^(160 / 20 - 7) = 2, so the zoom doubles.
    double position = distance / scale * 0.5 + v->work_value;
    position = position < 0 ? 0 : position > k_scrub_top ? k_scrub_top : position;
    const u32 zoom = (u32)(std::pow(2.0, position / k_scrub_per_doubling - k_scrub_offset) * 65536.0);
    view_drag_zoom(v, zoom, s.scrubcurposf ? v->drag_start : nullptr);
}

void zoom_scrub_end(ViewRecord* v)
{
    if (v->drag_state == k_state_pressed || v->drag_state == k_state_waiting) zoom_click(v);
    else if (v->drag_state == k_state_running) view_drag_geometry_end(v);
}

void set_drag_cursor(ViewRecord* v, HCURSOR c)
{
    // The cursor changes only while this view's window holds the mouse capture.
    if (GetCapture() == v->window) win_set_capture_cursor(c);
}

} // namespace

u16 pointer_angle(const double p[2])
{
    // The way through i32 matters: atan2 gives negative angles for negative y, and a negative
    // double cast straight to u16 is undefined. A quarter turn back is -16384 and wraps to 49152.
    return (u16)(i32)(std::atan2(p[1], p[0]) * 65536.0 / k_two_pi);
}

u16 angle_between(const double a[2], const double b[2])
{
    const double d[2] = {b[0] - a[0], b[1] - a[1]};
    return pointer_angle(d);
}

// Sixteen sectors of 0x1000; the 0x800 within the offset centres each on its direction. Angle 0
// gives 4, and 0xC000 gives 0.
u32 rotate_cursor_for(u16 angle) { return ((angle + 0x4800u) >> 12) & 15u; }

// Eight sectors to a half turn, so opposite directions share a cursor: 0x4000 and 0xC000 both give
// 0, 0 and 0x8000 both give 4.
u32 direction_cursor_for(u16 angle) { return ((u32)(angle - 0x3800) >> 12) & 7u; }

u32 zoom_resolve(ToolRecord*, u32 kind, ViewRecord*)
{
    // Modes 1 and 2 give the main and alternate kinds opposite directions; explicit in and out
    // kinds pass through unchanged.
    const u8 mode = view_nav_settings.zmode;
    if (mode == 1) return kind == BK_ZOOM_MAIN ? (u32)BK_ZOOM_IN : kind == BK_ZOOM_ALT ? (u32)BK_ZOOM_OUT : kind;
    if (mode == 2) return kind == BK_ZOOM_MAIN ? (u32)BK_ZOOM_OUT : kind == BK_ZOOM_ALT ? (u32)BK_ZOOM_IN : kind;
    return kind;
}

void nav_hover(ViewRecord* v, ToolRecord*, ToolPointerState*, u32) { view_redraw(v, 0x300, false, nullptr); }

HCURSOR zoom_cursor(ViewRecord*, ToolRecord*, ToolPointerState*, u32)
{
    if (view_nav_settings.zdrag != ZOOM_DRAG_SCRUB) return nullptr;
    // Entries 0 and 4 are those direction_cursor_for gives for the vertical and horizontal
    // directions.
    return view_nav_cursors.direction[view_nav_settings.scrubvertf ? 0 : 4];
}

RECT* zoom_overlay(ViewRecord* v, ToolRecord*, ToolPointerState*, u32, RECT* out)
{
    if (v->drag_state != k_state_running || v->zoom_drag_mode != ZOOM_DRAG_RECT || !v->render) return nullptr;
    Vec2 a, b;
    drag_rectangle(v, &a, &b);
    view_render_lock();
    // Cleared first so that the list holds just the current rectangle, not those of earlier moves.
    overlay_clear(v->render->overlays_staged, k_rect_list);
    overlay_add_rect(v->render->overlays_staged, k_rect_list, a, b, k_rect_width, 0, k_rect_colour);
    view_render_unlock();
    return view_drag_extent(v, false, out);
}

void zoom_begin(ViewRecord* v, const ToolBehaviour*)
{
    v->drag_state = k_state_pressed;
    view_point(v, v->press_point);
    v->drag_start[0] = v->sample_canvas.x;
    v->drag_start[1] = v->sample_canvas.y;
    const ViewNavSettings& s = view_nav_settings;
    const u32 kind = v->behaviour_kind;
    const bool rect = kind == BK_ZOOM_MAIN || kind == BK_ZOOM_ALT || (kind == BK_ZOOM_IN && s.enrectzif) ||
                      (kind == BK_ZOOM_OUT && s.enrectzof);
    // A kind without rectangle zoom falls through to the click gesture below.
    if (s.zdrag == ZOOM_DRAG_RECT && rect) {
        v->zoom_drag_mode = ZOOM_DRAG_RECT;
        v->drag_step = zoom_rect_step;
        v->drag_end = zoom_rect_end;
    } else if (s.zdrag == ZOOM_DRAG_SCRUB) {
        v->zoom_drag_mode = ZOOM_DRAG_SCRUB;
        v->drag_step = zoom_scrub_step;
        v->drag_end = zoom_scrub_end;
    } else {
        v->zoom_drag_mode = ZOOM_DRAG_CLICK;
        v->drag_step = zoom_click_step;
        v->drag_end = zoom_click_end;
    }
    // The detector must be started before the first step, which may already query it. That step
    // also takes the scrub's starting zoom.
    drag_detect_begin(&v->drag_detector, v->window, to_int(v->press_point[0]), to_int(v->press_point[1]), s.zoomdist);
    v->drag_step(v);
}

HCURSOR rotate_cursor(ViewRecord* v, ToolRecord*, ToolPointerState*, u32)
{
    double p[2];
    view_point(v, p);
    return view_nav_cursors.rotation[rotate_cursor_for(pointer_angle(p))];
}

void rotate_begin(ViewRecord* v, const ToolBehaviour*)
{
    double p[2];
    view_point(v, p);
    g_drag.start_view_angle = (u16)v->transform.angle;
    g_drag.start_pointer_angle = g_drag.current_pointer_angle = pointer_angle(p);
    // Both pointer angles are equal here, so this first step yields the starting view angle and
    // the view does not jump.
    rotate_step(v);
}

void rotate_step(ViewRecord* v)
{
    double p[2];
    view_point(v, p);
    g_drag.current_pointer_angle = pointer_angle(p);
    set_drag_cursor(v, view_nav_cursors.rotation[rotate_cursor_for(g_drag.current_pointer_angle)]);
    // Modulo one turn: crossing 0 / 65536 keeps turning the same way.
    const u16 angle = (u16)(g_drag.start_view_angle + g_drag.current_pointer_angle - g_drag.start_pointer_angle);
    view_drag_angle(v, angle);
}

void rotate_end(ViewRecord* v) { view_drag_geometry_end(v); }

void hand_begin(ViewRecord* v, const ToolBehaviour*)
{
    v->drag_state = k_state_running;
    set_drag_cursor(v, view_nav_cursors.grab);
    g_drag.start_scroll[0] = win_get_scroll_pos(v->window, SB_HORZ);
    g_drag.start_scroll[1] = win_get_scroll_pos(v->window, SB_VERT);
    g_drag.start_pointer[0] = to_int(v->sample_view.x);
    g_drag.start_pointer[1] = to_int(v->sample_view.y);
}

void hand_step(ViewRecord* v)
{
    if (v->drag_state != k_state_running) return;
    const i32 pointer[2] = {to_int(v->sample_view.x), to_int(v->sample_view.y)};
    i32 moved[2];
    for (int axis = 0; axis < 2; axis++) {
        const int bar = axis == 0 ? SB_HORZ : SB_VERT;
        // Measured from the press, so a pointer that overshot the scroll range must come back by
        // the overshoot before the canvas moves again.
        const i32 want = g_drag.start_scroll[axis] + g_drag.start_pointer[axis] - pointer[axis];
        const i32 before = win_get_scroll_pos(v->window, bar);
        win_set_scroll_pos(v->window, bar, want, TRUE);
        // Read back after setting, because the bar may not take the whole request.
        moved[axis] = win_get_scroll_pos(v->window, bar) - before;
    }
    // Only what the bars took: the canvas stops at the scroll range.
    if (moved[0] || moved[1]) view_scroll_by(v, -moved[0], -moved[1]);
}

void view_home_begin(ViewRecord* v, const ToolBehaviour*)
{
    // The whole action happens at the press; no movement is needed.
    v->drag_state = k_state_running;
    view_home(v, 0);
}

void rotate_reset_begin(ViewRecord* v, const ToolBehaviour*)
{
    v->drag_state = k_state_running;
    view_set_angle(v, 0);
}
