// Slider, track and value bar: their records, the pixel mappings, the one
// input scheme they share (absolute, fine and relative drags, arrow and
// page keys, begin/update/end) and painting through the wide UI strip.
#include "toolkit/valuectl.h"

#include <cmath>
#include <cstddef>
#include <cwchar>

#include "foundation/wmx.h"
#include "foundation/wsb.h"
#include "toolkit/ctlparts.h"
#include "toolkit/layout.h"
#include "toolkit/skin.h"
#include "toolkit/smallctl.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "toolkit/winutil.h"

#include <imm.h>

namespace {

constexpr u32 style_focus_on_click = 0x4u;
constexpr u32 text_right_vcentre = 0x26; // DT_RIGHT | DT_VCENTER | DT_SINGLELINE
constexpr u32 text_left_vcentre = 0x24;  // DT_VCENTER | DT_SINGLELINE

// State of the change in progress, zero when idle. start_value and start_x are the anchor of a
// fine or relative drag and mean nothing in the other modes; step rounds absolute drags only, not
// keys or programmatic values.
struct ValueChange {
    i32 mode;
    i32 start_value, start_x;
    i32 step;
};

// Notifications pass this record to the owner as lParam. The asserts pin text_colour and value to
// the same offsets in all three controls, so a field added before them must come out of the
// reserved bytes.
struct SliderValues {
    ControlValueText text;
    u8 reserved[28];
    u32 background, fill, text_colour;
    // The mapping between values and pixels is two straight lines that meet at knee_value /
    // knee_pixel; scale is the value that falls on the right edge.
    i32 minimum, maximum, scale, knee_value, value, width, height;
    i32 knee_pixel, position;
};
static_assert(offsetof(SliderValues, text_colour) == CONTROL_VALUE_COLOUR_OFFSET, "slider record");
static_assert(offsetof(SliderValues, value) == CONTROL_VALUE_OFFSET, "slider record");

// head must stay first: the pointers from control_create and control_get are cast straight to this
// type, and value_input compares them with the head's address.
struct Slider {
    ControlRecord head;
    ValueChange change;
    SliderValues v;
};

struct TrackValues {
    ControlValueText text;
    u8 reserved[36];
    u32 text_colour;
    // full_scale is the value at the right end of the track and may lie below maximum;
    // default_value is where the two halves meet.
    i32 minimum, maximum, full_scale, default_value, value, width, height;
    // usable and position count pixels from left_inset, not from the window's edge.
    i32 left_inset, right_limit, usable, knee_pixel, position;
};
static_assert(offsetof(TrackValues, text_colour) == CONTROL_VALUE_COLOUR_OFFSET, "track record");
static_assert(offsetof(TrackValues, value) == CONTROL_VALUE_OFFSET, "track record");

struct Track {
    ControlRecord head;
    i32 insets[4]; // left, top, right, bottom
    ValueChange change;
    TrackValues v;
};

struct BarValues {
    ControlValueText text;
    u8 reserved[28];
    u32 colour_slots[2];
    u32 text_colour;
    i32 minimum, maximum, spare, knee_value, value, width, height;
    i32 left_inset, right_limit, range, knee_pixel, position;
};
static_assert(offsetof(BarValues, text_colour) == CONTROL_VALUE_COLOUR_OFFSET, "value bar record");
static_assert(offsetof(BarValues, value) == CONTROL_VALUE_OFFSET, "value bar record");

struct ValueBar {
    ControlRecord head;
    i32 left_inset, right_inset;
    ValueChange change;
    BarValues v;
};

// Takes 64 bits so that a sum or product beyond the 32-bit range is limited before it is narrowed.
i32 clamp_to(i64 v, i32 lo, i32 hi) { return v < lo ? lo : v > hi ? hi : (i32)v; }

// Integer quotient of the mappings; a zero divisor answers the fallback
// (degenerate geometry or ranges never divide by zero).
i64 quotient(i64 a, i64 b, i64 fallback) { return b ? a / b : fallback; }

// Null becomes the empty text; the destination must hold VALUE_TEXT_MAX + 1 characters.
void copy_text(wchar_t* dst, const wchar_t* src)
{
    wsb_copy(dst, VALUE_TEXT_MAX + 1, src ? src : L"");
}

// Absolute drags round toward zero to the step.
i64 stepped(i64 v, i32 step) { return step > 1 ? v / step * step : v; }

// ---- the shared input scheme ----

struct ValueInput {
    ControlRecord* head;
    ValueChange* change;
    i32* value;
    // Copies made for one message: the struct is rebuilt each time, so a range changed between
    // messages counts from the next one on.
    i32 minimum, maximum;
    i32 (*absolute)(const void* kind, i32 x); // pointer to value, stepped and clamped
    const void* kind;
    void* record; // lParam of the notifications
    // True when the first key press already moves the value; false when it only opens the change
    // and the repeats move it.
    bool first_key_applies;
};

// Measures from the drag's anchor, not from the last move, so rounding errors do not add up. At
// factor 1.0 a fine drag of 40 pixels gives 40 / 16 = 2.5, rounded to 3; at factor 1.5 a relative
// drag of 40 pixels gives 60. The sum is limited to the range, but the step is not applied.
i32 relative_value(const ValueInput& in, i32 x, const UiContext* ui)
{
    const double f = in.change->mode == VALUE_MODE_FINE ? 1.0 / 16 : 1.0;
    const double d = (double)(x - in.change->start_x) * f * (double)ui->dpi_factor;
    return clamp_to((i64)in.change->start_value + (i64)std::llround(d), in.minimum, in.maximum);
}

void notify(const ValueInput& in, UINT code, UiContext* ui)
{
    control_notify(in.head, code, 0, (LPARAM)in.record, ui);
}

// Zero marks a key that does not change the value.
i32 key_amount(WPARAM vk)
{
    switch (vk) {
    case VK_PRIOR: return 10;
    case VK_NEXT: return -10;
    case VK_LEFT:
    case VK_DOWN: return -1;
    case VK_UP:
    case VK_RIGHT: return 1;
    }
    return 0;
}

// GetKeyState sets the top bit while a key is down, which makes its signed result negative. Needed
// for Alt, which has no MK_ flag in the mouse messages.
bool key_down(UINT vk) { return GetKeyState((int)vk) < 0; }

// Answers true when the message was one of the scheme's.
bool value_input(const ValueInput& in, HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui)
{
    ValueChange* c = in.change;
    // The signed cast matters while the mouse is captured: 5 pixels left of the window must read
    // as -5, not 65531.
    const i32 x = (i16)LOWORD(lp);
    switch (m) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
        // A click cannot take over a change that was begun with the keys; it is swallowed until
        // the key is released.
        if (c->mode == VALUE_MODE_KEYS) return true;
        if (in.head->style & style_focus_on_click) SetFocus(w);
        const bool shift = wp & MK_SHIFT, ctrl = wp & MK_CONTROL, alt = key_down(VK_MENU);
        // The right button, or Shift alone, drags finely and Ctrl alone drags relatively. Combined
        // modifiers, such as Ctrl with Shift on the left button, fall through to absolute.
        if (m == WM_RBUTTONDOWN || (shift && !ctrl && !alt)) c->mode = VALUE_MODE_FINE;
        else if (ctrl && !shift && !alt) c->mode = VALUE_MODE_RELATIVE;
        else c->mode = VALUE_MODE_ABSOLUTE;
        // Only an absolute press moves the value at once. The other modes keep it and remember
        // value and point as the anchor for relative_value.
        if (c->mode == VALUE_MODE_ABSOLUTE) {
            *in.value = in.absolute(in.kind, x);
        } else {
            c->start_value = *in.value;
            c->start_x = x;
        }
        // The new value and mode are stored before the owner hears of them, so its handler reads
        // the new value, and a programmatic set made from it is ignored because a change is
        // running.
        notify(in, CTLN_VALUECHANGING, ui);
        win_redraw(w, RDW_UPDATENOW);
        return true;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
        // Moves and releases outside a drag are swallowed. The test needs the drag modes to be
        // numbered without a gap between absolute and relative. A button release only applies the
        // last point; the change itself ends in the next group of cases.
        if (c->mode < VALUE_MODE_ABSOLUTE || c->mode > VALUE_MODE_RELATIVE) return true;
        *in.value = c->mode == VALUE_MODE_ABSOLUTE ? in.absolute(in.kind, x) : relative_value(in, x, ui);
        notify(in, CTLN_VALUEUPDATE, ui);
        win_redraw(w, RDW_UPDATENOW);
        return true;
    case WM_CAPTURECHANGED:
    case WM_KILLFOCUS:
    case WM_KEYUP:
        // The mode goes idle before the owner is told, so its CTLN_VALUECHANGED handler may set
        // another value. It also makes the end notification come once, though several of these
        // messages may arrive for one change.
        if (c->mode) {
            c->mode = VALUE_MODE_IDLE;
            win_redraw(w, RDW_UPDATENOW);
            notify(in, CTLN_VALUECHANGED, ui);
            // An owner that closed the control on the change's end hears
            // nothing more from it.
            if (control_get(w, 0) != in.head) return true;
        }
        win_redraw(w, 0);
        return m != WM_KILLFOCUS; // the focus report goes on to the default handler
    case WM_KEYDOWN: {
        // Keys cannot disturb a drag in progress.
        if (c->mode >= VALUE_MODE_ABSOLUTE && c->mode <= VALUE_MODE_RELATIVE) return true;
        const i32 amount = key_amount(wp);
        if (!amount) return true;
        // The first press opens the change and is reported as CTLN_VALUECHANGING; the repeats of a
        // held key come as CTLN_VALUEUPDATE until the key is released.
        const bool first = c->mode == VALUE_MODE_IDLE;
        if (first) c->mode = VALUE_MODE_KEYS;
        if (!first || in.first_key_applies) *in.value = clamp_to((i64)*in.value + amount, in.minimum, in.maximum);
        notify(in, first ? CTLN_VALUECHANGING : CTLN_VALUEUPDATE, ui);
        win_redraw(w, RDW_UPDATENOW);
        return true;
    }
    }
    // Not an input message: the caller passes it to the default handler.
    return false;
}

template <class Record>
HWND create_value_control(HWND parent, WindowHandler handler, Record* t, ControlCallback callback, void* data,
                          u32 style, u32 ex_style, u32 options, i32 x, i32 y, i32 width, i32 height, i32 id)
{
    // The template lies on the creating function's stack. That suffices because WM_CREATE arrives
    // before window creation returns, and made_record copies the record there.
    t->head.flags = options;
    t->head.id = id;
    t->head.callback = callback;
    t->head.callback_data = data;
    return win_create(parent, handler, t, nullptr, (style & ~CTL_STYLE_DROPPED) | WINSTYLE_AUTO_CAPTURE, ex_style, x,
                      y, width, height, nullptr, 0, (u32)id, nullptr);
}

// Runs during WM_CREATE and turns the caller's template into the control's own record. Null makes
// the window procedure answer -1, which cancels the window.
template <class Record> Record* made_record(HWND w, LPARAM lp, u32 kind)
{
    auto* t = (const Record*)((const CREATESTRUCTW*)lp)->lpCreateParams;
    auto* r = (Record*)control_create(w, kind, sizeof(Record), &t->head);
    if (!r) return nullptr;
    // The template's own fields come over whole; the head stays as made.
    const ControlRecord head = r->head;
    *r = *t;
    // The whole-record copy has just overwritten the head made by control_create, so the saved one
    // is put back.
    r->head = head;
    // Without an input context no input method composes here, and arrow and page keys arrive as
    // themselves.
    ImmAssociateContext(w, nullptr);
    return r;
}

// The format must take exactly one integer; an empty one falls back to plain decimal. The result
// is limited to the 64-character buffer.
void draw_value_text(Surface* s, const ControlValueText& t, FontObject* font, u32 colour, i32 value)
{
    wchar_t text[64];
    wsb_format(text, 64, t.format[0] ? t.format : L"%d", value);
    surface_select_font(s, font);
    surface_draw_string(s, &t.text_rect, colour, text_right_vcentre, text);
}

void draw_caption(Surface* s, const ControlValueText& t, FontObject* font, u32 colour)
{
    if (!t.caption[0]) return;
    surface_select_font(s, font);
    surface_draw_string(s, &t.text_rect, colour, text_left_vcentre, t.caption);
}

u32 text_colour_of(const ControlRecord* r, const UiContext* ui)
{
    // A variant from 1 to 305 picks a colour-table entry directly, whatever the control's state;
    // otherwise the skin's text colour follows the state.
    if (r->variant && r->variant < 306 && ui->colour_table) return ui->colour_table[r->variant];
    return skin_colour(ui, CTL_PART_TEXT, 3, control_skin_state(control_visual_state(r)));
}

// ---- slider ----

i32 slider_knee_pixel(const SliderValues& v)
{
    // Rounds to the nearest pixel by adding half the divisor. With width 300, scale 100 and knee
    // value 200 this is (50 + 60000) / 100 = 600: the knee lies past the right edge and the
    // visible part shows 0 to 100.
    return (i32)quotient((i64)v.scale / 2 + (i64)v.width * v.knee_value, v.scale, 0);
}

// Inverse of slider_pixel. With width 200 and knee and scale at 100, the knee pixel is 200 and x =
// 51 gives (5100 + 100) / 200 = 26; a step of 5 makes it 25.
i32 slider_absolute(const void* kind, i32 x)
{
    auto* s = (const Slider*)kind;
    const SliderValues& v = s->v;
    const i64 a = x < 1 ? 0 : x, kp = v.knee_pixel;
    i64 value;
    // When the knee sits on the right edge, the first line serves every x and the second, whose
    // divisor would be zero, is not reached. A knee pixel of zero in a window without width keeps
    // the current value.
    if (kp == v.width || a < kp)
        value = quotient(a * v.knee_value + kp / 2, kp, v.value);
    else
        value = v.knee_value + quotient((a - kp) * ((i64)v.scale - v.knee_value) + (v.width - kp) / 2, v.width - kp, 0);
    // The limit comes after the step, so both ends stay reachable even when they are no multiple
    // of it. It also catches points beyond the right edge.
    return clamp_to(stepped(value, s->change.step), v.minimum, v.maximum);
}

// Value to pixel along the same two lines: with width 200 and knee and scale at 100, value 25
// gives (200 * 25 + 50) / 100 = 50.
i32 slider_pixel(const SliderValues& v)
{
    const i64 value = clamp_to(v.value, v.minimum, v.maximum), kp = v.knee_pixel;
    i64 pixel;
    if (value < v.knee_value)
        pixel = quotient(kp * value + v.knee_value / 2, v.knee_value, 0);
    else if (v.scale == v.knee_value)
        pixel = kp;
    else
        pixel = kp + quotient((value - v.knee_value) * (v.width - kp) + ((i64)v.scale - v.knee_value) / 2,
                              (i64)v.scale - v.knee_value, 0);
    return clamp_to(pixel, 0, v.width);
}

// Carries the control and its context through the single untyped argument of the strip painter.
struct SliderPaint {
    Slider* s;
    UiContext* ui;
};

void slider_draw(Surface* strip, void* arg)
{
    auto* p = (SliderPaint*)arg;
    Slider* s = p->s;
    SliderValues& v = s->v;
    UiContext* ui = p->ui;
    const u32 state = control_skin_state(control_visual_state(&s->head));
    // Colours, value, position and text rectangle are written to the record first because the
    // owner's CTLN_DRAWVALUE handler receives that record.
    v.background = skin_colour(ui, CTL_PART_SLIDER, 0, state);
    v.fill = skin_colour(ui, CTL_PART_SLIDER, 1, state);
    v.text_colour = text_colour_of(&s->head, ui);
    v.value = clamp_to(v.value, v.minimum, v.maximum);
    v.position = slider_pixel(v);
    // The caption, aligned left, and the value, aligned right, share this one rectangle.
    v.text.text_rect = Rect{ui->caption_gap, 0, v.width - ui->caption_gap, v.height};
    const u32 options = s->head.flags;
    if (options & SLIDER_NO_FILL) {
        surface_fill_ltrb(strip, 0, 0, v.width, v.height, ui->background_colour);
    } else {
        surface_fill_ltrb(strip, 0, 0, v.position, v.height, v.fill);
        surface_fill_ltrb(strip, v.position, 0, v.width, v.height, v.background);
    }
    // Sent when some part is left to the owner. It comes after the background and before the
    // built-in texts, which read the record afterwards and so take over a colour or rectangle the
    // handler changed.
    if (options & (SLIDER_NO_FILL | SLIDER_NO_CAPTION | SLIDER_NO_VALUE))
        control_notify(&s->head, CTLN_DRAWVALUE, (WPARAM)strip, (LPARAM)&v, ui);
    if (!(options & SLIDER_NO_VALUE)) draw_value_text(strip, v.text, ui->fonts[0], v.text_colour, v.value);
    if (!(options & SLIDER_NO_CAPTION)) draw_caption(strip, v.text, ui->fonts[2], v.text_colour);
}

ValueInput slider_input(Slider* s)
{
    // The final false makes a slider's first key press open the change without moving the value.
    return ValueInput{&s->head, &s->change, &s->v.value, s->v.minimum, s->v.maximum, slider_absolute, s, &s->v, false};
}

// The knee pixel depends on the width, so it is worked out last and again on each size change.
void slider_size(Slider* s)
{
    s->v.width = s->head.client_rect.right;
    s->v.height = s->head.client_rect.bottom;
    s->v.knee_pixel = slider_knee_pixel(s->v);
}

LRESULT slider_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    auto* s = (Slider*)data;
    switch (m) {
    case WM_CREATE: {
        Slider* r = made_record<Slider>(w, lp, CONTROL_KIND_SLIDER);
        if (!r) return -1;
        slider_size(r);
        // The owner's answer becomes the result of WM_CREATE, so an answer of -1 cancels the
        // window.
        return (LRESULT)control_notify(&r->head, CTLN_CREATE, 0, 0, ui);
    }
    case WM_SIZE:
        // The default handler goes first, so that slider_size reads the client rectangle as it
        // leaves it.
        control_default_proc(w, m, wp, lp, ui, &s->head);
        slider_size(s);
        return 0;
    case WM_SETTEXT:
        copy_text(s->v.text.caption, (const wchar_t*)lp);
        win_redraw(w, 0);
        return 1;
    case WM_PAINT: {
        SliderPaint p{s, ui};
        control_paint_strip(w, &s->head.client_rect, slider_draw, &p);
        return 0;
    }
    }
    // A read-only slider sends mouse and keys to the default handler; slider_set_value still
    // changes it. The record is null for messages that arrive before WM_CREATE has made it.
    if (s && !(s->head.flags & SLIDER_READ_ONLY) && value_input(slider_input(s), w, m, wp, lp, ui)) return 0;
    return control_default_proc(w, m, wp, lp, ui, s ? &s->head : nullptr);
}

// ---- track ----

i32 track_knee_pixel(const Track* t)
{
    const TrackValues& v = t->v;
    // A default at the minimum leaves nothing below it: knee 0 means one line over the full
    // length, and track_draw then uses a single undivided piece.
    if (v.minimum >= v.default_value) return 0;
    // Puts the default in the middle whatever the range, so the two halves may have different
    // slopes.
    if (t->head.flags & TRACK_DEFAULT_MIDDLE) return v.usable / 2;
    const i64 span = (i64)v.full_scale - v.minimum;
    return (i32)quotient(((i64)v.default_value - v.minimum) * v.usable + span / 2, span, 0);
}

i32 track_absolute(const void* kind, i32 x)
{
    auto* t = (const Track*)kind;
    const TrackValues& v = t->v;
    // Points left of the inset count as its start.
    const i64 a = x - v.left_inset < 1 ? 0 : x - v.left_inset, kp = v.knee_pixel;
    i64 value;
    // With range -60 to 12, default 0 in the middle and 200 usable pixels, the knee is 100: offset
    // 50 gives -60 + 3050 / 100 = -30, and offset 150 gives 0 + 650 / 100 = 6. If no pixel is
    // usable, the fallback adds up to the current value.
    if (kp == v.usable || a < kp)
        value = v.minimum + quotient(a * ((i64)v.default_value - v.minimum) + kp / 2, kp, (i64)v.value - v.minimum);
    else
        value = v.default_value + quotient((a - kp) * ((i64)v.full_scale - v.default_value) + (v.usable - kp) / 2,
                                           v.usable - kp, 0);
    return clamp_to(stepped(value, t->change.step), v.minimum, v.maximum);
}

i32 track_pixel(const TrackValues& v)
{
    // Limited to full_scale, not maximum: a larger value is valid but leaves the thumb at the
    // right end.
    const i64 value = clamp_to(v.value, v.minimum, v.full_scale), kp = v.knee_pixel;
    const i64 below = (i64)v.default_value - v.minimum, above = (i64)v.full_scale - v.default_value;
    i64 pixel;
    if (value < v.default_value)
        pixel = quotient(kp * (value - v.minimum) + below / 2, below, 0);
    else if (!above)
        pixel = kp;
    else
        pixel = kp + quotient((value - v.default_value) * (v.usable - kp) + above / 2, above, 0);
    // A window narrower than its insets gives a negative usable length; the upper limit is then 0.
    return clamp_to(pixel, 0, v.usable < 0 ? 0 : v.usable);
}

void track_size(Track* t, const UiContext* ui)
{
    // Read again at each size change, because the skin values belong to the context's DPI.
    for (u32 i = 0; i < 4; i++) t->insets[i] = skin_part_value_by_id(ui, CTL_PART_TRACK, i);
    TrackValues& v = t->v;
    v.width = t->head.client_rect.right;
    v.height = t->head.client_rect.bottom;
    v.left_inset = t->insets[0];
    v.right_limit = v.width - t->insets[2] - 1;
    // Equals right_limit - left_inset. Width 220 with insets of 10 gives a right limit of 209 and
    // 199 usable pixels.
    v.usable = v.width - t->insets[2] - t->insets[0] - 1;
    v.knee_pixel = track_knee_pixel(t);
}

struct TrackPaint {
    Track* t;
    UiContext* ui;
};

void track_draw(Surface* strip, void* arg)
{
    auto* p = (TrackPaint*)arg;
    Track* t = p->t;
    TrackValues& v = t->v;
    UiContext* ui = p->ui;
    const u32 state = control_skin_state(control_visual_state(&t->head));
    v.text_colour = text_colour_of(&t->head, ui);
    v.position = track_pixel(v);
    const Rect client{0, 0, v.width, v.height};
    skin_draw(strip, &client, ui, CTL_PART_TRACK, 0, state);
    // With a knee the track is drawn as two pieces that meet at the default value.
    if (v.knee_pixel) {
        const Rect left{0, 0, v.knee_pixel + v.left_inset, v.height}, right{v.knee_pixel + v.left_inset, 0, v.width, v.height};
        skin_draw(strip, &left, ui, CTL_PART_TRACK, 2, state);
        skin_draw(strip, &right, ui, CTL_PART_TRACK, 3, state);
    } else {
        skin_draw(strip, &client, ui, CTL_PART_TRACK, 1, state);
    }
    // The left inset is not added here. A press at x is mapped from x - left_inset, so the thumb
    // starts about that far to the left of the pointer.
    const Rect thumb{v.position, 0, v.position + skin_piece_width_by_id(ui, CTL_PART_TRACK, 4), v.height};
    skin_draw(strip, &thumb, ui, CTL_PART_TRACK, 4, state);
    // A skin without a text piece lets the texts use the whole client area.
    if (!skin_piece_rect_by_id(ui, CTL_PART_TRACK, 5, &client, &v.text.text_rect)) v.text.text_rect = client;
    const u32 options = t->head.flags;
    if (options & (TRACK_NO_CAPTION | TRACK_NO_VALUE))
        control_notify(&t->head, CTLN_DRAWVALUE, (WPARAM)strip, (LPARAM)&v, ui);
    if (!(options & TRACK_NO_CAPTION)) draw_caption(strip, v.text, ui->fonts[1], v.text_colour);
    if (!(options & TRACK_NO_VALUE)) draw_value_text(strip, v.text, ui->fonts[1], v.text_colour, v.value);
}

ValueInput track_input(Track* t)
{
    return ValueInput{&t->head, &t->change, &t->v.value, t->v.minimum, t->v.maximum, track_absolute, t, &t->v, true};
}

LRESULT track_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    auto* t = (Track*)data;
    switch (m) {
    case WM_CREATE: {
        Track* r = made_record<Track>(w, lp, CONTROL_KIND_TRACK);
        if (!r) return -1;
        track_size(r, ui);
        return (LRESULT)control_notify(&r->head, CTLN_CREATE, 0, 0, ui);
    }
    case WM_SIZE:
        control_default_proc(w, m, wp, lp, ui, &t->head);
        track_size(t, ui);
        return 0;
    case WM_SETTEXT:
        copy_text(t->v.text.caption, (const wchar_t*)lp);
        win_redraw(w, 0);
        return 1;
    case WM_PAINT: {
        TrackPaint p{t, ui};
        control_paint_strip(w, &t->head.client_rect, track_draw, &p);
        return 0;
    }
    }
    if (t && value_input(track_input(t), w, m, wp, lp, ui)) return 0;
    return control_default_proc(w, m, wp, lp, ui, t ? &t->head : nullptr);
}

// ---- value bar ----

i32 bar_absolute(const void* kind, i32 x)
{
    auto* b = (const ValueBar*)kind;
    const BarValues& v = b->v;
    // Points left of the inset count as zero.
    const i64 h = x - b->left_inset < 0 ? 0 : x - b->left_inset;
    // The bar maps from 0 to maximum; the minimum only limits the result. With maximum 100, range
    // 150 and minimum 10, offset 76 gives (7600 + 75) / 150 = 51, while offset 0 gives 0 and is
    // raised to 10.
    const i64 value = quotient(h * v.maximum + v.range / 2, v.range, v.value);
    return clamp_to(stepped(value, b->change.step), v.minimum, v.maximum);
}

// Counted from zero as in bar_absolute, so a minimum above zero keeps the thumb off the left end:
// value 10 of 100 over 150 pixels gives 1550 / 100 = 15.
i32 bar_pixel(const BarValues& v)
{
    const i64 value = clamp_to(v.value, v.minimum, v.maximum);
    return clamp_to(quotient(value * v.range + v.maximum / 2, v.maximum, 0), 0, v.range < 0 ? 0 : v.range);
}

void bar_size(ValueBar* b, const UiContext* ui)
{
    b->left_inset = skin_part_value_by_id(ui, CTL_PART_VALUEBAR, 0);
    b->right_inset = skin_part_value_by_id(ui, CTL_PART_VALUEBAR, 2);
    BarValues& v = b->v;
    v.width = b->head.client_rect.right;
    v.height = b->head.client_rect.bottom;
    v.left_inset = b->left_inset;
    v.right_limit = v.width - b->right_inset - 1;
    v.range = v.width - b->right_inset - b->left_inset - 1;
}

struct BarPaint {
    ValueBar* b;
    UiContext* ui;
};

void bar_draw(Surface* strip, void* arg)
{
    auto* p = (BarPaint*)arg;
    ValueBar* b = p->b;
    BarValues& v = b->v;
    UiContext* ui = p->ui;
    const u32 state = control_skin_state(control_visual_state(&b->head));
    v.text_colour = text_colour_of(&b->head, ui);
    v.position = bar_pixel(v);
    const Rect client{0, 0, v.width, v.height};
    skin_draw(strip, &client, ui, CTL_PART_VALUEBAR, 0, state);
    const Rect thumb{v.position, 0, v.position + skin_piece_width_by_id(ui, CTL_PART_VALUEBAR, 2), v.height};
    skin_draw(strip, &thumb, ui, CTL_PART_VALUEBAR, 2, state);
    Rect area{};
    if (!skin_piece_rect_by_id(ui, CTL_PART_VALUEBAR, 1, &client, &area)) area = Rect{};
    v.text.text_rect = area;
    // With no room for the value area the owner is not asked to draw at all.
    if (area.right <= area.left || area.bottom <= area.top) return;
    if (b->head.flags & VALUEBAR_OWNER_DRAWN)
        control_notify(&b->head, CTLN_DRAWVALUE, (WPARAM)strip, (LPARAM)&v, ui);
    else
        surface_fill(strip, &area, 0xFFFFFF);
}

ValueInput bar_input(ValueBar* b)
{
    return ValueInput{&b->head, &b->change, &b->v.value, b->v.minimum, b->v.maximum, bar_absolute, b, &b->v, true};
}

LRESULT bar_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    auto* b = (ValueBar*)data;
    switch (m) {
    case WM_CREATE: {
        ValueBar* r = made_record<ValueBar>(w, lp, CONTROL_KIND_VALUEBAR);
        if (!r) return -1;
        bar_size(r, ui);
        return (LRESULT)control_notify(&r->head, CTLN_CREATE, 0, 0, ui);
    }
    case WM_SIZE:
        control_default_proc(w, m, wp, lp, ui, &b->head);
        bar_size(b, ui);
        return 0;
    case WM_SETTEXT:
        // No redraw here, as bar_draw does not draw the caption itself; an owner's draw handler
        // finds it in the record at the next paint.
        copy_text(b->v.text.caption, (const wchar_t*)lp);
        return 1;
    case WM_PAINT: {
        BarPaint p{b, ui};
        control_paint_strip(w, &b->head.client_rect, bar_draw, &p);
        return 0;
    }
    }
    if (b && value_input(bar_input(b), w, m, wp, lp, ui)) return 0;
    return control_default_proc(w, m, wp, lp, ui, b ? &b->head : nullptr);
}

// The programmatic setters of the three: ignored while a change runs.
void set_value(HWND w, ControlRecord* head, const ValueChange& c, i32* value, i32 lo, i32 hi, i32 v, bool notify_owner,
               void* record)
{
    // The user's change wins. This also stops an owner's handler from overriding the value in the
    // middle of a drag or key change.
    if (c.mode) return;
    *value = clamp_to(v, lo, hi);
    win_redraw(w, 0);
    if (!notify_owner) return;
    UiContext* ui = win_ui_context(w);
    control_notify(head, CTLN_VALUECHANGING, 0, (LPARAM)record, ui);
    // The owner may have destroyed the control in the first notification; head and record must not
    // be touched after that.
    if (!IsWindow(w)) return;
    control_notify(head, CTLN_VALUECHANGED, 0, (LPARAM)record, ui);
}

} // namespace

// ---- slider ----

HWND slider_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                   i32 y, i32 width, i32 height, i32 id, const wchar_t* format, i32 minimum, i32 maximum, i32 scale)
{
    // Zeroed, so the change starts idle. Width, height and knee pixel are filled in by slider_size
    // during WM_CREATE.
    Slider t{};
    copy_text(t.v.text.format, format ? format : L"%d");
    t.v.minimum = minimum;
    // A maximum below the minimum is raised to it, which leaves a range of one value rather than a
    // reversed one.
    t.v.maximum = maximum < minimum ? minimum : maximum;
    t.v.scale = clamp_to(scale, t.v.minimum, t.v.maximum);
    t.v.value = t.v.minimum;
    // With the knee at the maximum, the whole range lies on a single straight line.
    t.v.knee_value = t.v.maximum;
    t.change.step = 1;
    return create_value_control(parent, slider_proc, &t, callback, data, style, ex_style, options, x, y, width, height,
                                id);
}

i32 slider_set_range(HWND window, i32 minimum, i32 maximum, i32 scale)
{
    auto* s = (Slider*)control_get(window, CONTROL_KIND_SLIDER);
    if (!s) return 0;
    SliderValues& v = s->v;
    v.minimum = minimum;
    v.maximum = maximum < minimum ? minimum : maximum;
    v.scale = clamp_to(scale, v.minimum, v.maximum);
    // An adjustment made here is silent: the owner gets no notification. knee_value stays as set
    // at creation, and only its pixel is recomputed.
    v.value = clamp_to(v.value, v.minimum, v.maximum);
    v.knee_pixel = slider_knee_pixel(v);
    win_redraw(window, 0);
    return v.knee_pixel;
}

void slider_set_value(HWND window, i32 value, bool notify)
{
    auto* s = (Slider*)control_get(window, CONTROL_KIND_SLIDER);
    if (s) set_value(window, &s->head, s->change, &s->v.value, s->v.minimum, s->v.maximum, value, notify, &s->v);
}

i32 slider_get_value(HWND window)
{
    auto* s = (Slider*)control_get(window, CONTROL_KIND_SLIDER);
    // 0 is also the answer for a window that is not a slider.
    return s ? s->v.value : 0;
}

void slider_set_text(HWND window, const wchar_t* text)
{
    // Goes through the window message, so slider_proc stores the caption and redraws in one place.
    if (control_get(window, CONTROL_KIND_SLIDER)) SendMessageW(window, WM_SETTEXT, 0, (LPARAM)(text ? text : L""));
}

void slider_set_format(HWND window, const wchar_t* format)
{
    auto* s = (Slider*)control_get(window, CONTROL_KIND_SLIDER);
    if (!s) return;
    copy_text(s->v.text.format, format ? format : L"%d");
    win_redraw(window, 0);
}

void slider_set_step(HWND window, i32 step)
{
    auto* s = (Slider*)control_get(window, CONTROL_KIND_SLIDER);
    if (s) s->change.step = step < 1 ? 1 : step;
}

// ---- track ----

HWND track_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                  i32 y, i32 width, i32 height, i32 id, const wchar_t* format, i32 minimum, i32 default_value,
                  i32 maximum)
{
    Track t{};
    t.v.minimum = minimum;
    t.v.maximum = t.v.full_scale = maximum < minimum ? minimum : maximum;
    t.v.default_value = clamp_to(default_value, t.v.minimum, t.v.maximum);
    t.v.value = t.v.default_value;
    // Without a given format, a track with values below its default shows signs, such as +5; one
    // that starts at its default shows plain numbers.
    copy_text(t.v.text.format, format ? format : minimum < t.v.default_value ? L"%+d" : L"%d");
    t.change.step = 1;
    return create_value_control(parent, track_proc, &t, callback, data, style, ex_style, options, x, y, width, height,
                                id);
}

i32 track_set_range(HWND window, i32 minimum, i32 default_value, i32 maximum, i32 full_scale)
{
    auto* t = (Track*)control_get(window, CONTROL_KIND_TRACK);
    if (!t) return 0;
    TrackValues& v = t->v;
    v.minimum = minimum;
    v.maximum = maximum < minimum ? minimum : maximum;
    v.default_value = clamp_to(default_value, v.minimum, v.maximum);
    // A separate full scale counts only when the default is 0 and full_scale is not 0. With range
    // -10 to 100 and full scale 50, the right end shows 50, and dragging beyond it still reaches
    // values up to 100.
    v.full_scale = clamp_to(v.default_value == 0 && full_scale != 0 ? full_scale : v.maximum, v.minimum, v.maximum);
    v.value = clamp_to(v.value, v.minimum, v.maximum);
    v.knee_pixel = track_knee_pixel(t);
    win_redraw(window, 0);
    // Answers the knee pixel, or the default value itself when nothing lies below it.
    return v.default_value > v.minimum ? v.knee_pixel : v.default_value;
}

void track_set_value(HWND window, i32 value, bool notify)
{
    auto* t = (Track*)control_get(window, CONTROL_KIND_TRACK);
    if (t) set_value(window, &t->head, t->change, &t->v.value, t->v.minimum, t->v.maximum, value, notify, &t->v);
}

i32 track_get_value(HWND window)
{
    auto* t = (Track*)control_get(window, CONTROL_KIND_TRACK);
    return t ? t->v.value : 0;
}

void track_set_text(HWND window, const wchar_t* text)
{
    if (control_get(window, CONTROL_KIND_TRACK)) SendMessageW(window, WM_SETTEXT, 0, (LPARAM)(text ? text : L""));
}

void track_set_step(HWND window, i32 step)
{
    auto* t = (Track*)control_get(window, CONTROL_KIND_TRACK);
    if (t) t->change.step = step < 1 ? 1 : step;
}

// ---- value bar ----

HWND valuebar_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                     i32 y, i32 width, i32 height, i32 id)
{
    // The zeroed template gives minimum 0 and value 0.
    ValueBar t{};
    t.v.maximum = 100;
    t.change.step = 1;
    return create_value_control(parent, bar_proc, &t, callback, data, style, ex_style, options, x, y, width, height,
                                id);
}

void valuebar_set_range(HWND window, i32 minimum, i32 maximum)
{
    auto* b = (ValueBar*)control_get(window, CONTROL_KIND_VALUEBAR);
    if (!b) return;
    // At least 1, because bar_pixel divides by the maximum. The minimum is then held at or below
    // it.
    b->v.maximum = maximum < 1 ? 1 : maximum;
    b->v.minimum = minimum < b->v.maximum ? minimum : b->v.maximum;
    b->v.value = clamp_to(b->v.value, b->v.minimum, b->v.maximum);
    win_redraw(window, 0);
}

void valuebar_set_step(HWND window, i32 step)
{
    auto* b = (ValueBar*)control_get(window, CONTROL_KIND_VALUEBAR);
    // Unlike the slider and track setters, this one also has an upper limit of 100.
    if (b) b->change.step = clamp_to(step, 1, 100);
}

void valuebar_set_value(HWND window, i32 value, bool notify)
{
    auto* b = (ValueBar*)control_get(window, CONTROL_KIND_VALUEBAR);
    if (b) set_value(window, &b->head, b->change, &b->v.value, b->v.minimum, b->v.maximum, value, notify, &b->v);
}

i32 valuebar_get_value(HWND window)
{
    auto* b = (ValueBar*)control_get(window, CONTROL_KIND_VALUEBAR);
    return b ? b->v.value : 0;
}

i32 valuebar_thumb_x(HWND window)
{
    auto* b = (ValueBar*)control_get(window, CONTROL_KIND_VALUEBAR);
    // Computed from the current value, not read from position, which is only as recent as the last
    // paint.
    return b ? bar_pixel(b->v) : 0;
}
