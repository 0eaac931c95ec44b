// The road from a message of the active view to the tool behaviour table:
// which kind a press starts, the capture, mouse moves, the drag timer and pen
// samples turned into drag steps, the pen stroke's begin and end, the gaps
// between fast pen samples, the text layer keys and the stabiliser level.
#include <cmath>

#include "brush/toolrec.h"
#include "document/canvas.h"
#include "view/caret.h"
#include "view/stroke.h"
#include "document/session.h"
#include "foundation/wmx.h"
#include "toolkit/pen.h"
#include "toolkit/tabsmooth.h"
#include "toolkit/wininfo.h"
#include "view/viewime.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"
#include "view/viewwin.h"

// Hooks to the rest of the program. The function pointers may be unset, so each is tested before
// it is called.
ViewInputShell view_input_shell;

namespace {

constexpr u32 k_selection_show = 0x2014F;
constexpr u32 k_text_class = 12;
constexpr double k_pi = 3.14159265358979323846;

// Set while a pen sample presses through view_button_down.
bool g_press_by_pen;
// The pressing pen sample was taken as the pointer sample already: its feed
// does not take it twice (which would make it its own previous sample).
bool g_sample_taken;


bool is_lasso_kind(u32 k) { return (k >= BK_LASSO && k <= BK_LASSO_OP3) || k == BK_LASSO_FILL; }
bool is_pick_kind(u32 k) { return k >= BK_DROPPER_SEL && k <= BK_DROPPER_DOT; }

// Whether the pen is the current input, and its sample in client pixels:
// the window core's pen state unless the shell answers.
bool pen_current(const ViewRecord* v, PenSample* out)
{
    if (view_input_shell.pen_current) return view_input_shell.pen_current(v->window, out);
    return pen_last_sample(v->window, out);
}

bool holds_capture(const ViewRecord* v) { return v->window && GetCapture() == v->window; }

void release_capture(ViewRecord* v)
{
    // ReleaseCapture makes Windows send WM_CAPTURECHANGED, which runs view_drag_end. Giving up the
    // capture is therefore how the code here finishes a drag.
    if (holds_capture(v)) ReleaseCapture();
}

void block_keys(u32 value)
{
    if (view_input_shell.block_keys) view_input_shell.block_keys(value);
}

// While this holds, the pen samples drive the stroke and the mouse messages that accompany them
// must neither add steps nor end it.
bool pen_drag_of_brush(const ViewRecord* v) { return v->dragging && v->drag_by_pen && view_is_brush_kind(v->behaviour_kind); }

void send_main(u32 message, const ViewRecord* v)
{
    HWND main = view_input_shell.main_window ? view_input_shell.main_window() : nullptr;
    if (main) SendMessageW(main, message, 0, (LPARAM)v->window);
}

void restart_smoothing(ViewRecord* v)
{
    tablet_smooth_start(view_drag_level, &v->sample_canvas, &v->sample_smoothed);
}

// The kind a pen sample would start with the button and no modifier.
u32 pen_kind(ViewRecord* v, u32 button)
{
    ToolRecord* tool = behaviour_current_tool();
    if (v->canvas && v->canvas->scratch_pad) return behaviour_resolve_pad(tool, 0, button);
    return behaviour_resolve(tool, 0, button, v);
}

u32 clamp_level(i32 level)
{
    // Two separate ranges are kept, 1 to 16 and 129 to 135. So 0 becomes 1, 20 becomes 16, 128
    // becomes 129 and 200 becomes 135.
    if (level < 128) return level < 1 ? 1u : level > 16 ? 16u : (u32)level;
    return level < 129 ? 129u : level > 135 ? 135u : (u32)level;
}

} // namespace

// Relies on the brush kinds being consecutive in the enumeration; a new one has to lie between
// these two ends.
bool view_is_brush_kind(u32 kind) { return kind >= BK_STROKE_SELPEN && kind <= BK_STROKE_INKPEN; }

// Prepares a drag in order: record the button, sample the pointer, resolve the kind, let the
// checks refuse it, then take the capture and fill the drag fields. The early returns come before
// the capture, so a refused press needs no undoing beyond pressed_button, which view_button_up
// clears.
void view_button_down(ViewRecord* v, WPARAM wp, i32 x, i32 y)
{
    bool by_pen = g_press_by_pen;
    if (!by_pen) {
        PenSample s;
        by_pen = pen_current(v, &s);
    }
    const u32 modifiers = behaviour_modifiers_latched();
    // A second button pressed during a press is ignored; the first one keeps deciding the drag.
    if (v->pressed_button) return;
    v->pressed_button = wp & MK_LBUTTON ? BUTTON_LEFT : wp & MK_RBUTTON ? BUTTON_RIGHT : BUTTON_MIDDLE;
    ToolRecord* tool = behaviour_current_tool();
    if (GetCapture() || !tool) return;
    if (!by_pen) {
        // Only a mouse press takes its sample here; for a pen stroke view_pen_message has already
        // stored it.
        view_pointer_from_mouse(v, x, y, (u32)wp);
        if (!current_drag_session) view_pointer_update(v, 0, true);
    }
    const u32 kind = behaviour_resolve_press(v, tool, modifiers, v->pressed_button);
    if (!kind) return;
    Canvas* canvas = v->canvas;
    const bool pad = canvas && canvas->scratch_pad;
    if (pad) win_restore_root_focus(v->window);
    const ToolBehaviour* r = behaviour_record(kind);
    // A result of 1 means the press ends here, with no drag started.
    if (r->press_check && r->press_check(v, tool, &v->ptrstate, kind) == 1) return;
    if (const u32 refused = behaviour_refusal(canvas, kind, r->flags)) {
        if (view_input_shell.notice)
            view_input_shell.notice(v, behaviour_refusal_key(refused), behaviour_refusal_text(refused));
        return;
    }
    if ((r->flags & BF_SHOW_SELECTION) && canvas && !canvas->selection_visible && view_input_shell.command)
        view_input_shell.command(k_selection_show, 1);
    if (!(r->flags & BF_KEEP_CARET)) view_caret_hide(v);
    send_main(WMX_AUTOCAPTURESTART, v);
    // From here on, losing the capture for whatever reason leads to view_drag_end, which takes
    // back the state set below.
    SetCapture(v->window);
    block_keys(2);
    // The drag rectangle starts empty, with its corners on the press point.
    for (auto& corner : v->drag_rect) {
        corner[0] = v->sample_canvas.x;
        corner[1] = v->sample_canvas.y;
    }
    v->press_point[0] = v->sample_view.x;
    v->press_point[1] = v->sample_view.y;
    v->dragging = 1;
    v->drag_by_pen = by_pen;
    v->drag_tool = tool;
    v->behaviour_kind = kind;
    // State 1 is a press whose behaviour has not begun, above 1 it is running, and 0 means it is
    // over. view_pen_feed chooses between beginning and stepping by this value.
    v->drag_state = 1;
    view_tool_feedback(v, tool, &v->ptrstate, kind);
    if (by_pen) {
        // A brush waits for the first pen sample with pressure.
        if (!view_is_brush_kind(kind)) {
            // With equal levels the smoothing already running in hover carries on into the drag; a
            // restart is needed only when the level changes.
            if (view_drag_level != view_hover_level) restart_smoothing(v);
            tool_behaviour_select(v, kind);
        }
    } else {
        restart_smoothing(v);
        v->drag_timer_interval = VIEW_DRAG_INTERVAL;
        SetTimer(v->window, VIEW_TIMER_DRAG, VIEW_DRAG_INTERVAL, nullptr);
        tool_behaviour_select(v, kind);
    }
    // The behaviour may have finished within its own start, for example as a single click action;
    // the capture is then given back at once.
    if (v->drag_state == 0) release_capture(v);
}

void view_mouse_move(ViewRecord* v, WPARAM wp, i32 x, i32 y)
{
    if (!pen_drag_of_brush(v)) {
        PenSample pen;
        if (pen_current(v, &pen))
            view_pointer_from_pen(v, &pen);
        else
            view_pointer_from_mouse(v, x, y, (u32)wp);
        if (v->behaviour_kind) {
            v->drag_timer_interval = VIEW_DRAG_INTERVAL;
            // Setting a timer with the same id restarts its countdown, so during steady movement
            // the steps come from here, and the timer takes over once the pointer rests.
            SetTimer(v->window, VIEW_TIMER_DRAG, VIEW_DRAG_INTERVAL, nullptr);
            if (v->drag_step) v->drag_step(v);
        }
    }
    view_tool_refresh(v);
}

void view_button_up(ViewRecord* v, WPARAM wp)
{
    // The drag lasts until no button is down. If left is released while right is still held, wp
    // carries MK_RBUTTON and nothing ends yet.
    if (pen_drag_of_brush(v) || !v->pressed_button || (wp & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON))) return;
    v->pressed_button = 0;
    release_capture(v);
}

// Common end of drags, reached through the loss of capture. The dragging flag is cleared before
// anything else is called, so a nested call returns at once.
void view_drag_end(ViewRecord* v)
{
    if (!v->dragging) return;
    v->pressed_button = 0;
    v->dragging = 0;
    v->drag_by_pen = 0;
    KillTimer(v->window, VIEW_TIMER_DRAG);
    KillTimer(v->window, VIEW_TIMER_AUTOSCROLL);
    if (v->autoscroll_running && view_input_shell.autoscroll_stop) view_input_shell.autoscroll_stop(v);
    v->autoscroll_running = 0;
    // Picking a colour is not remembered as the last behaviour, so the entry from before it
    // survives.
    if (!is_pick_kind(v->behaviour_kind)) {
        v->last_kind = v->behaviour_kind;
        v->last_state = v->drag_state;
        v->last_flags = v->behaviour_flags;
    }
    // Kept because the field is zeroed below, while the focus decision at the end still needs it.
    const u32 kind = v->behaviour_kind;
    tool_behaviour_end(v);
    block_keys(0);
    v->drag_tool = nullptr;
    v->behaviour_kind = 0;
    v->drag_state = 0;
    v->drag_substate = 0;
    send_main(WMX_AUTOCAPTUREEND, v);
    // Must follow the clearing of dragging, since the update does nothing while the active view is
    // being dragged in.
    stabilizer_level_update();
    view_tool_refresh(v);
    view_caret_resume(v);
    // The text tool's press leaves the keyboard with the view: the keys typed
    // next go to the text layer it edits (the key engine leaves them to the
    // focused view), not to the window that had the focus before.
    if (v->kind == VIEW_KIND_CANVAS && (kind == BK_TEXT_EDIT || kind == BK_TEXT_NEW || kind == BK_TEXT_NEW_FRAME) &&
        v->window && GetFocus() != v->window)
        SetFocus(v->window);
}

// Keeps a drag going between pointer messages. Mouse strokes and lassos get repeated steps, a
// brush size drag from another source gets a step per tick, and with no behaviour only the tool
// display is refreshed.
void view_drag_timer(ViewRecord* v)
{
    if (!v->active || (v->kind != VIEW_KIND_CANVAS && v->kind != VIEW_KIND_SCRATCHPAD)) return;
    const u32 kind = v->behaviour_kind;
    if (!kind) {
        if (v->drag_state) v->drag_state = 0;
        view_tool_refresh(v);
        return;
    }
    if (v->sample_view.source == PEN_SOURCE_MOUSE) {
        // Only strokes and lassos grow while the pointer rests; the step then
        // runs as often as the message loop allows.
        if (!view_is_brush_kind(kind) && !is_lasso_kind(kind)) return;
        view_pointer_reprocess(v);
        if (v->drag_step) v->drag_step(v);
        // The faster rate is set once, on the first tick at rest; the next mouse move puts
        // VIEW_DRAG_INTERVAL back.
        if (v->drag_timer_interval != 0) {
            v->drag_timer_interval = 0;
            SetTimer(v->window, VIEW_TIMER_DRAG, 0, nullptr);
        }
        view_tool_refresh(v);
        return;
    }
    if (kind == BK_BRUSH_SIZE) {
        if (v->drag_step) v->drag_step(v);
        view_tool_refresh(v);
    }
}

namespace {

// Farther from the client than any screen reaches: a driver's garbage.
constexpr double k_pen_coord_limit = 1e6;

// A driver's sample as the stroke may take it: false for a position or angle
// that is not a usable number; the pressure held to 0..1 (NaN is unusable).
bool pen_sample_usable(const PenSample* in, PenSample* out)
{
    // Written as a negated comparison so that NaN, which fails every comparison, is rejected along
    // with distant values.
    if (!(std::fabs(in->x) <= k_pen_coord_limit) || !(std::fabs(in->y) <= k_pen_coord_limit)) return false;
    if (!std::isfinite(in->azimuth) || !std::isfinite(in->altitude) || std::isnan(in->pressure)) return false;
    *out = *in;
    out->pressure = in->pressure < 0 ? 0.0 : in->pressure > 1 ? 1.0 : in->pressure;
    return true;
}

} // namespace

// Takes one pen sample through checks, press or release detection, gap filling and the feed, then
// stores it as history. Samples for kinds other than brushes return early, leaving those kinds to
// the mouse messages.
void view_pen_message(ViewRecord* v, const PenSample* raw)
{
    PenSample usable;
    if (!pen_sample_usable(raw, &usable)) return;
    const PenSample* sample = &usable;
    g_sample_taken = false;
    // Samples are swallowed until one arrives with no button down; that one clears the flag and is
    // processed normally.
    if (v->pen_wait_lift) {
        if (sample->buttons) return;
        v->pen_wait_lift = 0;
    }
    const bool tip = (sample->buttons & 1) != 0;
    if (!v->pressed_button && tip) {
        if (!view_is_brush_kind(pen_kind(v, BUTTON_LEFT))) return;
        // The sample has to be stored before the press, because view_button_down copies the press
        // point and drag rectangle from it and skips the mouse position for a pen.
        view_pointer_from_pen(v, sample);
        g_sample_taken = true;
        g_press_by_pen = true;
        view_button_down(v, MK_LBUTTON, (i32)std::floor(sample->x), (i32)std::floor(sample->y));
        g_press_by_pen = false;
    } else {
        if (!view_is_brush_kind(pen_kind(v, v->pressed_button ? v->pressed_button : BUTTON_LEFT))) return;
        if (v->pressed_button == BUTTON_LEFT && !tip) {
            // With a stabiliser of the same level in hover and drag the stroke
            // finishes through its tail; else the capture ends it now.
            if (view_hover_level > 1 && view_hover_level == view_drag_level) v->pressed_button = 0;
            else release_capture(v);
        }
    }
    if (!view_input_shell.no_gap_filling) {
        if (v->pen_last.source != PEN_SOURCE_NONE && sample->x == v->pen_last.x && sample->y == v->pen_last.y &&
            sample->pressure == 0.0) {
            // A repeated position without pressure adds nothing. The flag is reset because
            // view_pen_feed, which normally clears it, is not reached.
            g_sample_taken = false;
            return;
        }
        // The filled points must be fed before the real sample, or the stroke would run forward
        // and then back.
        view_pen_fill_gap(v, sample);
    }
    view_pen_feed(v, sample);
    // Only samples from the driver enter this history, never filled ones, so the next circle is
    // fitted to measured positions.
    v->pen_before = v->pen_last;
    v->pen_last = *sample;
    // The first eight samples are only counted; from the ninth on, each one refreshes the tool
    // display.
    if (v->pen_message_count < 8) v->pen_message_count++;
    else view_tool_refresh(v);
}

// Advances the pen stroke by one sample, real or filled. It begins the behaviour at the first
// pressure, steps it while it runs and ends it when the pressure falls to zero.
void view_pen_feed(ViewRecord* v, const PenSample* sample)
{
    if (!g_sample_taken) view_pointer_from_pen(v, sample);
    g_sample_taken = false;
    if (!holds_capture(v) || !view_is_brush_kind(v->behaviour_kind) || !v->drag_by_pen) return;
    const bool same = view_drag_level == view_hover_level;
    // With equal levels the smoothed pressure decides, so it can stay above zero after the pen has
    // lifted and the stroke's tail gets drawn.
    const double p = same ? v->sample_smoothed.pressure : v->sample_canvas.pressure;
    if (v->drag_state == 1) {
        if (p > 0) {
            if (!same) restart_smoothing(v);
            tool_behaviour_select(v, v->behaviour_kind);
        }
    } else if (v->drag_state > 1) {
        // The step comes before the end, so the final sample still belongs to the stroke.
        if (v->drag_step) v->drag_step(v);
        if (p == 0) tool_behaviour_end(v);
    }
    if (!v->pressed_button && !sample->buttons && p == 0) release_capture(v);
}

// Bridges a sudden long step with points on the circle through the last two samples and the new
// one, assuming a constant turn. Needs two earlier samples and a running brush drag.
void view_pen_fill_gap(ViewRecord* v, const PenSample* sample)
{
    if (!v->dragging || !view_is_brush_kind(v->behaviour_kind)) return;
    if (v->pen_last.source == PEN_SOURCE_NONE || v->pen_before.source == PEN_SOURCE_NONE) return;
    const PenSample& a = v->pen_before;
    const PenSample& b = v->pen_last;
    const double d = std::hypot(b.x - a.x, b.y - a.y);
    const double f = std::hypot(sample->x - b.x, sample->y - b.y);
    // Only a step at least 1.4 times the previous one counts as a gap; tiny steps are skipped
    // because their direction and ratio are unreliable.
    if (d < 1.0 || f < 0.0001 || f / d < 1.4) return;
    // The centre of the circle through the three positions: where the
    // perpendicular bisectors of the two steps meet.
    const double ux = b.x - a.x, uy = b.y - a.y;
    const double wx = sample->x - b.x, wy = sample->y - b.y;
    // Determinant of the two bisector equations. It is near zero when the steps are parallel, as
    // on a straight line, where no circle exists.
    const double det = ux * wy - uy * wx;
    if (std::fabs(det) < 1e-12) return;
    // Each right-hand side is the step's dot product with its own midpoint; the centre then
    // follows by Cramer's rule.
    const double mu = (ux * (a.x + b.x) + uy * (a.y + b.y)) / 2;
    const double mw = (wx * (b.x + sample->x) + wy * (b.y + sample->y)) / 2;
    const double cx = (mu * wy - uy * mw) / det;
    const double cy = (ux * mw - mu * wx) / det;
    // Brings an angle difference into -pi to pi, so a turn of 350 degrees counts as -10.
    auto wrap = [](double t) {
        while (t > k_pi) t -= 2 * k_pi;
        while (t < -k_pi) t += 2 * k_pi;
        return t;
    };
    const double i_angle = wrap(std::atan2(b.y - cy, b.x - cx) - std::atan2(a.y - cy, a.x - cx));
    const double j_angle = wrap(std::atan2(sample->y - cy, sample->x - cx) - std::atan2(b.y - cy, b.x - cx));
    if (i_angle == 0) return;
    const double ratio = j_angle / i_angle;
    // Below 2 there would be no point to insert. The negated test also drops a turn in the
    // opposite direction, whose ratio is negative.
    if (!(ratio >= 2)) return;
    // Example: a previous turn of 10 degrees and a new one of 30 give a ratio of 3, so points are
    // added 10 and 20 degrees past the last sample. The cap of 8 allows at most seven points.
    const i32 n = ratio >= 8 ? 8 : (i32)ratio;
    for (i32 i = 1; i < n; i++) {
        const double t = j_angle * i / n;
        const double c = std::cos(t), s = std::sin(t);
        // Starts as a copy of the new sample, so buttons and pen angles come from it; only
        // position and pressure are replaced.
        PenSample fill = *sample;
        fill.x = cx + (b.x - cx) * c - (b.y - cy) * s;
        fill.y = cy + (b.x - cx) * s + (b.y - cy) * c;
        // Linear between the two ends: from 0.3 to 0.6 in three parts, the added points get 0.4
        // and 0.5.
        fill.pressure = b.pressure + (sample->pressure - b.pressure) * i / n;
        view_pen_feed(v, &fill);
    }
}

void view_pen_proximity(ViewRecord* v) { view_pointer_reset(v); }

void view_mouse_enter(ViewRecord* v)
{
    v->pointer_inside = 1;
    // Samples from before the pointer left are dropped, so the first one inside is not joined to
    // an old position.
    view_samples_clear(v);
    PenSample pen;
    if (pen_current(v, &pen)) {
        view_pointer_from_pen(v, &pen);
    } else {
        POINT p;
        GetCursorPos(&p);
        ScreenToClient(v->window, &p);
        // No mouse message supplies the button flags here, so they are built from the key state,
        // where a negative value means held down.
        u32 buttons = (GetKeyState(VK_LBUTTON) < 0 ? MK_LBUTTON : 0) | (GetKeyState(VK_RBUTTON) < 0 ? MK_RBUTTON : 0);
        view_pointer_from_mouse(v, p.x, p.y, buttons);
    }
    view_tool_refresh(v);
}

void view_mouse_leave(ViewRecord* v)
{
    v->pointer_inside = 0;
    shift_connect_preview(v, 0);
    view_samples_clear(v);
    view_tool_refresh(v);
}

namespace {

bool text_target(ViewRecord* v)
{
    ToolRecord* tool = behaviour_current_tool();
    // The text tool is the tool of class 12 (its type is 5). A modal
    // operation (a transform begun while the text was typed) owns the keys:
    // Enter, Escape and the arrows are its own, and a letter is not typed
    // into a layer it is carrying.
    if (behaviour_modal_running()) return false;
    // The presence of text_action is part of the test, so callers that pass it may call the hook
    // directly.
    return tool && tool->tool_class == k_text_class && view_input_shell.text_editing &&
           view_input_shell.text_editing(v) && view_input_shell.text_action;
}

} // namespace

// Runs the editing keys of the text layer. False means the key was not used here and may be
// handled elsewhere.
bool view_text_key(ViewRecord* v, u32 vk)
{
    if (!text_target(v)) return false;
    const u32 mods = behaviour_shell.modifiers_now ? behaviour_shell.modifiers_now() : 0;
    auto act = [v](u32 action, u32 arg) {
        view_input_shell.text_action(v, action, arg);
        return true;
    };
    switch (vk) {
    case VK_BACK: return act(VIEW_TEXT_BACKSPACE, 0);
    case VK_RETURN: return act(VIEW_TEXT_LINE_FEED, 10);
    case VK_ESCAPE: return act(VIEW_TEXT_END_EDIT, 0);
    case VK_END:
    case VK_HOME:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
        // Key and modifiers share one argument: Shift with the left arrow, 0x25, is sent as
        // 0x10025.
        return act(VIEW_TEXT_CARET, vk | (mods & MODPOS_SHIFT ? 0x10000u : 0) | (mods & MODPOS_ALT ? 0x20000u : 0));
    case VK_DELETE: return act(VIEW_TEXT_DELETE, 0);
    case 'H':
        // Of the three low modifier bits, Ctrl must be the only one set; other combinations with H
        // are left alone.
        if ((mods & 7) == MODPOS_CTRL) return act(VIEW_TEXT_HORZ_IN_VERT, 0);
        break;
    case 'R':
        if ((mods & 7) == MODPOS_CTRL) return act(VIEW_TEXT_RUBY, 0);
        break;
    }
    return false;
}

// Tells beforehand whether the text layer will want a key, without acting on it. Its list of
// editing keys has to stay in step with view_text_key.
bool view_text_key_wanted(ViewRecord* v, u32 vk, u32 modifiers)
{
    if (!text_target(v)) return false;
    switch (vk) {
    case VK_BACK:
    case VK_RETURN:
    case VK_ESCAPE:
    case VK_END:
    case VK_HOME:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_DELETE: return true;
    }
    if ((modifiers & 7) == MODPOS_CTRL && (vk == 'H' || vk == 'R')) return true;
    // A key that types a character, unless Ctrl or Alt makes it a shortcut
    // (Ctrl+Z still undoes while the text is edited).
    if (modifiers & (MODPOS_CTRL | MODPOS_ALT)) return false;
    // Zero means the key has no character, as with the function keys, and so it is not claimed.
    return MapVirtualKeyW(vk, MAPVK_VK_TO_CHAR) != 0;
}

bool view_text_char(ViewRecord* v, u32 ch)
{
    // Control characters are refused because Enter, Backspace and Escape also arrive as characters
    // after view_text_key has acted on their key press.
    if (ch <= 31 || !text_target(v)) return false;
    view_input_shell.text_action(v, VIEW_TEXT_INSERT, ch);
    return true;
}

void stabilizer_level_update()
{
    ToolRecord* tool = behaviour_current_tool();
    // The levels stay fixed during a drag, since view_pen_feed compares them at each sample to
    // choose which pressure to follow.
    if (!tool || (view_active && view_active->dragging)) return;
    // Modes 1 and 3 smooth only the drag, and mode 2 smooths hover as well; any other value
    // follows the program-wide setting.
    const u32 mode = tool->stabilizer_mode == 1 || tool->stabilizer_mode == 3 ? 1u
                     : tool->stabilizer_mode == 2                             ? 2u
                     : view_input_shell.v1tabfltf                             ? 2u
                                                                              : 1u;
    const u32 modifiers = behaviour_modifiers_latched();
    i32 level = 1;
    // With Space held the level stays 1, whatever the tool asks for.
    if (!(modifiers & MODPOS_SPACE)) {
        const u32 kind = behaviour_resolve(tool, behaviour_grace_position(view_active, modifiers & 7), 0, view_active);
        // A tool level of zero means the tool has none of its own and uses the general one.
        const i32 tool_level = tool->stabilizer_level ? tool->stabilizer_level : view_input_shell.tabflt;
        if (view_is_brush_kind(kind)) {
            level = tool_level;
            if (tool->brush.fomcat == 2 && level < 2) level = 2;
        } else if (is_lasso_kind(kind)) {
            level = tool->rendermode == 0 || tool->rendermode == 2 ? tool_level : 1;
        }
    }
    const u32 clamped = clamp_level(level);
    view_drag_level = clamped;
    // Example: level 5 in mode 2 gives 5 for both, while in mode 1 hover gets 1. Levels from the
    // upper range, such as 130, apply to the drag alone.
    view_hover_level = mode == 2 ? (clamped >= 128 ? 1u : clamped) : 1u;
}

// Resolves what a left press would do with the modifiers held now, without starting it; Space has
// its own resolution.
bool view_left_is_pick(ViewRecord* v)
{
    const u32 modifiers = behaviour_modifiers_latched();
    ToolRecord* tool = behaviour_current_tool();
    const u32 kind = modifiers & MODPOS_SPACE ? behaviour_resolve_space(tool, modifiers & 7, 0, v)
                                            : behaviour_resolve(tool, modifiers & 7, 0, v);
    return is_pick_kind(kind);
}

const ViewRecord* view_last_pressed;

bool view_input_message(ViewRecord* v, UINT message, WPARAM wp, LPARAM lp, LRESULT* out)
{
    *out = 0;
    // The casts to short keep the sign: with the capture held, the pointer can be left of or above
    // the client, and 0xFFFB must read as -5.
    const i32 x = (short)LOWORD(lp), y = (short)HIWORD(lp);
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        // Recorded before the press is examined, so a press that is then refused still counts.
        view_last_pressed = v;
        view_button_down(v, wp, x, y);
        return true;
    case WM_MOUSEMOVE:
        view_mouse_move(v, wp, x, y);
        return true;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
        view_button_up(v, wp);
        return true;
    // Reached by our own release and when another window takes the capture, so both end the drag
    // the same way.
    case WM_CAPTURECHANGED:
        view_drag_end(v);
        return true;
    case WM_TIMER:
        // Other timers of the view are reported as not handled, so the caller can deal with them.
        if (wp != VIEW_TIMER_DRAG) return false;
        view_drag_timer(v);
        return true;
    case WMX_TABLET_PENPOS:
        if (lp) view_pen_message(v, reinterpret_cast<const PenSample*>(lp));
        return true;
    case WMX_TABLET_PROXIMITY:
        view_pen_proximity(v);
        return true;
    case WMX_MOUSEENTER:
        view_mouse_enter(v);
        return true;
    case WMX_MOUSELEAVE:
        view_mouse_leave(v);
        return true;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        return view_text_key(v, (u32)wp);
    case WM_CHAR:
    case WM_SYSCHAR:
        return view_text_char(v, (u32)wp);
    }
    return view_ime_message(v, message, wp, lp, out);
}
