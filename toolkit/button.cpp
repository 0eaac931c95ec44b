// Push button and toggle button: state, input, notifications and painting
// through the wide UI strip.
#include "toolkit/button.h"

#include <cwchar>

#include "foundation/wmx.h"
#include "toolkit/ctlparts.h"
#include "toolkit/layout.h"
#include "toolkit/ncpart.h"
#include "toolkit/skin.h"
#include "toolkit/smallctl.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/win.h"
#include "toolkit/wininfo.h"
#include "toolkit/winutil.h"

#include <imm.h>

namespace {

// Tested against head.style, the copy of the window's style that control_create takes at creation.
// A mouse press moves the focus to the button only when this bit is set.
constexpr u32 style_focus_on_click = 0x4u;

// The same layout serves twice: as the zeroed template push_create fills on its stack, and as the
// heap record WM_CREATE makes from it. The head must stay the first member, because control_get
// and the handlers cast between ControlRecord* and PushButton*. The template's text stays empty;
// the record's text comes from the window name.
struct PushButton {
    ControlRecord head;
    // Client position from the last button or move message, which push_inside reads. It can be
    // negative or past the edges while the mouse is captured.
    i32 last_x, last_y;
    // Borrowed: only the pointer is kept and nothing here frees it, so the image must outlive the
    // button or be replaced through button_set_image. When set, it wins over image_part.
    const void* image;
    u32 command;
    u32 image_part, part_variant;
    // Or-ed into the skin state by push_state. While it is not 0, mouse presses and Space are
    // ignored.
    u32 popup_state;
    u8 pressed, hot;
    wchar_t text[BUTTON_TEXT_MAX + 1];
};

// Template and record in one, like PushButton, with the head first for the same casts. The on
// state is not taken from the template, so a new toggle starts off.
struct ToggleButton {
    ControlRecord head;
    const void* image;
    u32 image_part, part_variant;
    u8 pressed, on;
    wchar_t text[BUTTON_TEXT_MAX + 1];
};

// Keeps at most BUTTON_TEXT_MAX characters and always terminates: a title of 70 characters keeps
// its first 63, and a null source gives the empty text.
void keep_text(wchar_t* dst, const wchar_t* src)
{
    size_t n = src ? wcslen(src) : 0;
    if (n > BUTTON_TEXT_MAX) n = BUTTON_TEXT_MAX;
    if (n) wmemcpy(dst, src, n);
    dst[n] = 0;
}

// The text lives in the control's state; the window's own text is not kept,
// so reads answer from the state too.
LRESULT text_message(const wchar_t* text, UINT m, WPARAM wp, LPARAM lp)
{
    const size_t n = wcslen(text);
    if (m == WM_GETTEXTLENGTH) return (LRESULT)n;
    // A buffer size of 0 must be refused before the subtraction below, where wp - 1 would wrap to
    // a huge count.
    if (!wp || !lp) return 0;
    // wp counts the terminator. "Cancel" read into a buffer of 4 gives k = 3: "Can" and the
    // terminator are written and 3 is returned.
    const size_t k = n < (size_t)wp - 1 ? n : (size_t)wp - 1;
    wmemcpy((wchar_t*)lp, text, k);
    ((wchar_t*)lp)[k] = 0;
    return (LRESULT)k;
}

// Looks for the two signature bytes of a Windows bitmap file. Null answers false without being
// read, and paint_face then takes its other drawing path.
bool is_bitmap(const void* image) { return image && ((const u8*)image)[0] == 'B' && ((const u8*)image)[1] == 'M'; }

// What paint_face and measure_face need of either button, so that both kinds share them. It
// borrows its pointers and is meant to live for one call.
struct Face {
    const void* image;
    u32 image_part, part_variant;
    const wchar_t* text;
};

i32 image_width(const Face& f, const UiContext* ui, i32* height)
{
    // Zeroed first, so a face with neither an image nor a skin part has width and height 0.
    ImageInfo info{};
    if (f.image) image_info(f.image, &info);
    else if (f.image_part) skin_image_info(ui, f.image_part, f.part_variant, &info);
    if (height) *height = info.height;
    return info.width;
}

// Face layout: image and text side by side from 2u, the image alone centred
// in the whole client area, the text alone between 2u margins.
void paint_face(Surface* s, const Rect& client, const Face& f, const UiContext* ui, u32 part, u32 state,
                u32 opacity_colour, u32 text_colour, FontObject* font, u32 text_flags, bool disabled)
{
    // The background goes first, as the image and the text are drawn over it.
    skin_draw(s, &client, ui, part, 0, state);
    const i32 u = ui->spacing_unit;
    const bool has_image = f.image || f.image_part;
    const bool has_text = f.text && *f.text;
    Rect image_rect = client, text_rect{client.left + 2 * u, client.top, client.right - 2 * u, client.bottom};
    if (has_image && has_text) {
        const i32 w = image_width(f, ui, nullptr);
        // With u = 4, a client 100 wide and an image 16 wide, the image takes 8 to 24 and the text
        // 28 to 92: a gap of one unit between them and two units at either end.
        image_rect = Rect{client.left + 2 * u, client.top, client.left + 2 * u + w, client.bottom};
        text_rect.left = client.left + w + 3 * u;
    }
    if (f.image) {
        // A bitmap brings its own colours, so only its opacity follows the state, through the low
        // byte of opacity_colour. Any other image is drawn as a mask in the text colour.
        if (is_bitmap(f.image))
            surface_draw_bitmap(s, &image_rect, f.image, 5, SURFACE_OPACITY(opacity_colour & 0xFF) + 1);
        else
            surface_draw_mask(s, &image_rect, f.image, 5, 0, text_colour);
    } else if (f.image_part) {
        // The part's image is fetched to see whether it is a bitmap, which is blended like a
        // direct one. Otherwise the skin draws the part itself, with state 255 when disabled.
        const void* img = skin_part_image_by_id(ui, f.image_part, f.part_variant, 0);
        if (is_bitmap(img)) surface_draw_bitmap(s, &image_rect, img, 5, SURFACE_OPACITY(opacity_colour & 0xFF) + 3);
        else skin_draw(s, &image_rect, ui, f.image_part, f.part_variant, disabled ? 255 : 0);
    }
    if (has_text) {
        surface_select_font(s, font);
        surface_draw_string(s, &text_rect, text_colour, 0x25 | text_flags, f.text);
    }
}

// Own size: image and text side by side, a standard control height's width
// when empty, with 2u margins.
void measure_face(const Face& f, UiContext* ui, MeasureRequest* req)
{
    if (!req) return;
    // The context in the request, when there is one, takes precedence over the button's own, for
    // the spacing, the font and the skin sizes alike.
    UiContext* c = req->context ? req->context : ui;
    const i32 u = c->spacing_unit;
    i32 wi = (f.image || f.image_part) ? image_width(f, c, nullptr) : 0;
    i32 wt = 0;
    if (f.text && *f.text) {
        Surface* strip = surface_scratch_horizontal();
        // Without a scratch strip the text counts as width 0, and the size falls back to the image
        // or the control height.
        if (strip) {
            surface_select_font(strip, c->fonts[4]);
            Rect r{0, 0, 0, 0};
            surface_measure_text(strip, f.text, DT_SINGLELINE | DT_CALCRECT, &r);
            wt = r.right - r.left;
        }
    }
    // Must agree with the layout in paint_face. With u = 4, an image of 16 and a text of 40, w is
    // 60 and the request 76; painting then puts the text from 28 to 68, exactly its 40.
    i32 w = wi && wt ? wi + wt + u : wi ? wi : wt ? wt : skin_size(c, CTL_METRIC_CONTROL_HEIGHT);
    req->width = w + 4 * u;
    req->height = 0;
    req->width_allowance = req->height_allowance = 1;
}

// ---- push button ----

u32 push_part(const PushButton* b)
{
    // The tool look wins when both look flags are set.
    if (b->head.flags & BUTTON_TOOL_LOOK) return CTL_PART_BUTTON_TOOL;
    if (b->head.flags & BUTTON_ALT_LOOK) return CTL_PART_BUTTON_ALT;
    return CTL_PART_BUTTON;
}

// Builds the skin state from the focus, the button's own hot and pressed fields and the popup
// state. Focused, hot and pressed gives 4 + 1 + 2 = 7; a popup state of 3 sets the same two low
// bits, so a focused button with its popup shown also gives 7. A disabled button stays at 8 and an
// inactive one at 0.
u32 push_state(const PushButton* b)
{
    const u32 v = control_visual_state(&b->head);
    // The window's hot bit is masked out because b->hot replaces it: a press dragged off the
    // button must lose the hover look.
    u32 state = control_skin_state(v & ~VISUAL_HOT);
    if ((v & VISUAL_ENABLED) && (v & VISUAL_ACTIVE)) {
        if (b->hot) state |= 1;
        if (b->pressed) state |= 2;
        state |= b->popup_state;
    }
    return state;
}

// Carries the record and the context through the single argument of the drawing callback. It lives
// on the stack of the WM_PAINT case.
struct PushPaint {
    PushButton* b;
    UiContext* ui;
};

void push_draw(Surface* s, void* arg)
{
    auto* p = (PushPaint*)arg;
    PushButton* b = p->b;
    const void* image = b->image;
    // The owner gets the address of the local pointer and may replace it for this one paint;
    // b->image keeps its value. This runs inside painting, and the record is used again right
    // after, so the callback must not destroy the button.
    if (b->head.flags & BUTTON_TOOL_LOOK) control_notify(&b->head, CTLN_GETIMAGE, 0, (LPARAM)&image, p->ui);
    const u32 part = push_part(b), state = push_state(b);
    const bool plain_font = b->head.flags & (BUTTON_TOOL_LOOK | BUTTON_ALT_LOOK);
    Face f{image, b->image_part, b->part_variant, b->text};
    paint_face(s, b->head.client_rect, f, p->ui, part, state, skin_colour(p->ui, part, 2, state),
               skin_colour(p->ui, part, 1, state), p->ui->fonts[plain_font ? 0 : 4],
               b->head.wininfo->mnemonic ? SURFACE_TEXT_PREFIX : 0, !(control_visual_state(&b->head) & VISUAL_ENABLED));
}

// Command 0 means none. The message goes to the root window, not the parent, and is sent rather
// than posted, so its handler has run by the time this returns and may have destroyed the button.
void push_send_command(PushButton* b)
{
    if (b->command) SendMessageW(GetAncestor(b->head.window, GA_ROOT), WM_COMMAND, b->command, 0);
}

// Both answer false when the notification or the command destroyed the
// button (a dialog closed by its own button): its record is freed with the
// window and must not be touched again.
bool push_press(PushButton* b, UiContext* ui)
{
    // The handle is copied first, since b may already be freed when the notification returns.
    HWND w = b->head.window;
    control_notify(&b->head, CTLN_PRESSED, 0, 0, ui);
    if (!IsWindow(w)) return false;
    if (b->head.flags & BUTTON_COMMAND_ON_PRESS) push_send_command(b);
    return IsWindow(w) != FALSE;
}

bool push_click(PushButton* b, UiContext* ui)
{
    HWND w = b->head.window;
    control_notify(&b->head, CTLN_CLICKED, 0, 0, ui);
    if (!IsWindow(w)) return false;
    // The opposite of the test in push_press, so a press followed by a click sends the command
    // once, whichever way the flag is set.
    if (!(b->head.flags & BUTTON_COMMAND_ON_PRESS)) push_send_command(b);
    return IsWindow(w) != FALSE;
}

// The right and bottom edges are outside: a button 100 wide accepts x from 0 to 99. The caller
// must have stored the position first.
bool push_inside(const PushButton* b)
{
    return b->last_x >= 0 && b->last_x < b->head.client_rect.right && b->last_y >= 0 &&
           b->last_y < b->head.client_rect.bottom;
}

LRESULT push_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    auto* b = (PushButton*)data;
    switch (m) {
    case WM_CREATE: {
        auto* cs = (const CREATESTRUCTW*)lp;
        auto* t = (const PushButton*)cs->lpCreateParams;
        auto* r = (PushButton*)control_create(w, CONTROL_KIND_BUTTON, sizeof(PushButton), &t->head);
        // Answering -1 to WM_CREATE makes Windows give up the window.
        if (!r) return -1;
        r->image = t->image;
        r->command = t->command;
        r->image_part = t->image_part;
        r->part_variant = t->part_variant;
        keep_text(r->text, cs->lpszName);
        // Detaches the input method from the window, so typed keys are not taken for composing
        // text.
        ImmAssociateContext(w, nullptr);
        // Sent last, when the owner can already use the finished record. Its answer becomes that
        // of WM_CREATE, so an owner returning -1 refuses the button.
        return (LRESULT)control_notify(&r->head, CTLN_CREATE, 0, 0, ui);
    }
    case WM_SETTEXT:
        keep_text(b->text, (const wchar_t*)lp);
        win_redraw(w, 0);
        return 1;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: return text_message(b->text, m, wp, lp);
    case WM_PAINT: {
        PushPaint p{b, ui};
        control_paint_strip(w, &b->head.client_rect, push_draw, &p);
        return 0;
    }
    case UIM_MEASURE:
        if (!(b->head.flags & BUTTON_OWN_SIZE)) break;
        measure_face(Face{b->image, b->image_part, b->part_variant, b->text}, ui, (MeasureRequest*)lp);
        return 0;
    case WM_LBUTTONDOWN:
        if (b->pressed || b->popup_state) return 0;
        if (b->head.style & style_focus_on_click) SetFocus(w);
        control_press_capture(w);
        b->pressed = 1;
        // The casts keep the sign: with the mouse captured, a point 5 pixels left of the button
        // arrives as 0xFFFB and must read as -5.
        b->last_x = (i16)LOWORD(lp), b->last_y = (i16)HIWORD(lp);
        // Painted at once, so the pressed look shows before the owner's callback runs, however
        // long that takes.
        win_redraw(w, RDW_UPDATENOW);
        // Nothing may use b after this call, as the owner may have destroyed the button; that is
        // why the answer can be ignored here.
        push_press(b, ui);
        return 0;
    case WM_MOUSEMOVE: {
        b->last_x = (i16)LOWORD(lp), b->last_y = (i16)HIWORD(lp);
        // Without a press, any move over the button makes it hot. During one, the pointer must be
        // inside, so dragging off drops the hover look and dragging back restores it.
        const u8 hot = !b->pressed || push_inside(b);
        if (hot != b->hot) {
            b->hot = hot;
            win_redraw(w, 0);
        }
        return 0;
    }
    case WM_LBUTTONUP:
        b->last_x = (i16)LOWORD(lp), b->last_y = (i16)HIWORD(lp);
        // Releasing outside cancels the click. Pressed is not cleared here but in
        // WM_CAPTURECHANGED, and after push_click only the handle is used, because b may be gone.
        if (b->pressed && push_inside(b)) push_click(b, ui);
        control_press_release(w);
        return 0;
    // Ends a mouse press however the capture was lost, including when another window takes it; no
    // click is sent then.
    case WM_CAPTURECHANGED:
        b->pressed = 0;
        win_redraw(w, 0);
        return 0;
    case WMX_NCMOUSEENTER:
    case WMX_NCMOUSELEAVE:
        b->hot = m == WMX_NCMOUSEENTER;
        win_redraw(w, 0);
        // Goes on to the default handler, which passes the enter or leave to the owner.
        break;
    case WM_KEYDOWN:
        if (wp != VK_SPACE || b->pressed || b->popup_state) return 0;
        // Space is a press and a click in one message. The short circuit keeps push_click away
        // from a record freed during the press, and b is touched below only if both calls left the
        // window alive.
        if (!push_press(b, ui) || !push_click(b, ui)) return 0;
        b->pressed = 0;
        win_redraw(w, 0);
        return 0;
    }
    return control_default_proc(w, m, wp, lp, ui, b ? &b->head : nullptr);
}

// ---- toggle ----

u32 toggle_state(const ToggleButton* t)
{
    const u32 v = control_visual_state(&t->head);
    const bool enabled = v & VISUAL_ENABLED, active = v & VISUAL_ACTIVE, focused = v & VISUAL_FOCUSED;
    const u32 e = !enabled ? 2 : (active && focused) ? 1 : 0;
    // Three groups of eight: plain, focused, disabled. A focused toggle that is on and hot gives 8
    // + 4 + 1 = 13, a disabled one that is on 16 + 4 = 20. This numbering differs from the push
    // button's, so the two are not interchangeable.
    return e * 8 + (t->on ? 4 : 0) + (t->pressed && active ? 2 : 0) + ((v & VISUAL_HOT) && active ? 1 : 0);
}

struct TogglePaint {
    ToggleButton* t;
    UiContext* ui;
};

void toggle_draw(Surface* s, void* arg)
{
    auto* p = (TogglePaint*)arg;
    ToggleButton* t = p->t;
    const void* image = t->image;
    // As with the push button, the owner may put another image in the local pointer for this
    // paint, and must leave the toggle alive.
    if (t->head.flags & TOGGLE_ASK_IMAGE) control_notify(&t->head, CTLN_TOGGLEIMAGE, 0, (LPARAM)&image, p->ui);
    const u32 state = toggle_state(t);
    Face f{image, t->image_part, t->part_variant, t->text};
    paint_face(s, t->head.client_rect, f, p->ui, CTL_PART_TOGGLE, state, skin_colour(p->ui, CTL_PART_TOGGLE, 1, state),
               skin_colour(p->ui, CTL_PART_TEXT, 3, state), p->ui->fonts[0], 0,
               !(control_visual_state(&t->head) & VISUAL_ENABLED));
}

LRESULT toggle_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    auto* t = (ToggleButton*)data;
    switch (m) {
    case WM_CREATE: {
        auto* cs = (const CREATESTRUCTW*)lp;
        auto* c = (const ToggleButton*)cs->lpCreateParams;
        auto* r = (ToggleButton*)control_create(w, CONTROL_KIND_TOGGLE, sizeof(ToggleButton), &c->head);
        if (!r) return -1;
        r->image = c->image;
        r->image_part = c->image_part;
        r->part_variant = c->part_variant;
        keep_text(r->text, cs->lpszName);
        ImmAssociateContext(w, nullptr);
        return (LRESULT)control_notify(&r->head, CTLN_CREATE, 0, 0, ui);
    }
    case WM_SETTEXT:
        keep_text(t->text, (const wchar_t*)lp);
        win_redraw(w, 0);
        return 1;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: return text_message(t->text, m, wp, lp);
    case WM_PAINT: {
        TogglePaint p{t, ui};
        control_paint_strip(w, &t->head.client_rect, toggle_draw, &p);
        return 0;
    }
    case UIM_MEASURE:
        if (!(t->head.flags & BUTTON_OWN_SIZE)) break;
        measure_face(Face{t->image, t->image_part, t->part_variant, t->text}, ui, (MeasureRequest*)lp);
        return 0;
    case WM_LBUTTONDOWN:
        if (t->head.style & style_focus_on_click) SetFocus(w);
        control_press_capture(w);
        // Flipped before the paint and the notification, so both see the new state. Without the
        // flag the state stays as it was, and the owner changes it through toggle_set.
        if (t->head.flags & TOGGLE_FLIP_ON_PRESS) t->on = !t->on;
        t->pressed = 1;
        win_redraw(w, RDW_UPDATENOW);
        // The last use of t, since the owner may destroy the toggle in its callback.
        control_notify(&t->head, CTLN_TOGGLED, 0, t->on, ui);
        return 0;
    // A toggle acts on the press, so the release sends no notification and the pointer's position
    // does not matter.
    case WM_LBUTTONUP: control_press_release(w); return 0;
    case WM_RBUTTONDOWN:
        if (t->head.style & style_focus_on_click) SetFocus(w);
        control_notify(&t->head, CTLN_RCLICK, 0, t->on, ui);
        return 0;
    case WM_KEYDOWN:
        if (wp != VK_SPACE) return 0;
        // Follows the same flip rule as the mouse press, but never sets pressed, so the keyboard
        // shows no pressed look.
        if (t->head.flags & TOGGLE_FLIP_ON_PRESS) {
            t->on = !t->on;
            win_redraw(w, 0);
        }
        control_notify(&t->head, CTLN_TOGGLED, 0, t->on, ui);
        return 0;
    case WM_CAPTURECHANGED:
        t->pressed = 0;
        win_redraw(w, 0);
        return 0;
    }
    return control_default_proc(w, m, wp, lp, ui, t ? &t->head : nullptr);
}

// Shared by both kinds, as each record has a head. The template is on the caller's stack:
// WM_CREATE arrives during the creation call and the handler copies what it needs, so no pointer
// to the template may be kept.
template <class Record>
HWND create_button(HWND parent, WindowHandler handler, Record* t, ControlCallback callback, void* data, u32 style,
                   u32 ex_style, u32 options, i32 x, i32 y, i32 width, i32 height, i32 id, const wchar_t* title)
{
    return control_window_create(parent, handler, &t->head, callback, data,
                                 (style & ~CTL_STYLE_DROPPED) | WINSTYLE_AUTO_CAPTURE, ex_style, options, x, y, width,
                                 height, id, title);
}

HWND push_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                 i32 y, i32 width, i32 height, i32 id, const wchar_t* title, u32 command, const void* image,
                 u32 image_part, u32 part_variant)
{
    // The control base starts with no setter for buttons, and control_set_popup_state answers 0
    // for them until this has run. Repeating it for later buttons stores the same pointer again.
    control_register_popup_setter(CONTROL_KIND_BUTTON, button_set_popup_state);
    PushButton t{};
    t.command = command;
    t.image = image;
    t.image_part = image_part;
    t.part_variant = part_variant;
    return create_button(parent, push_proc, &t, callback, data, style, ex_style, options, x, y, width, height, id,
                         title);
}

} // namespace

HWND button_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                   i32 y, i32 width, i32 height, i32 id, const wchar_t* title, u32 command, const void* image)
{
    return push_create(parent, callback, data, style, ex_style, options, x, y, width, height, id, title, command,
                       image, 0, 0);
}

HWND button_image_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options,
                         i32 x, i32 y, i32 width, i32 height, i32 id, const wchar_t* title, u32 command,
                         u32 image_part, u32 part_variant)
{
    // The direct image must be null here, or it would hide the skin part.
    return push_create(parent, callback, data, style, ex_style, options, x, y, width, height, id, title, command,
                       nullptr, image_part, part_variant);
}

void button_set_image(HWND window, const void* image)
{
    auto* b = (PushButton*)control_get(window, CONTROL_KIND_BUTTON);
    if (!b) return;
    // The former image is not freed. Null removes the direct image, and the skin part shows again
    // if the button has one.
    b->image = image;
    win_redraw(window, 0);
}

u32 button_set_popup_state(HWND window, u32 state)
{
    auto* b = (PushButton*)control_get(window, CONTROL_KIND_BUTTON);
    if (!b) return 0;
    const u32 old = b->popup_state;
    b->popup_state = state;
    // Back to 0 the pointer may stand elsewhere: the hover look is taken
    // again without waiting for a move.
    if (!state) {
        POINT p;
        GetCursorPos(&p);
        ScreenToClient(window, &p);
        b->hot = p.x >= 0 && p.x < b->head.client_rect.right && p.y >= 0 && p.y < b->head.client_rect.bottom;
        win_refresh_cursor();
    }
    win_redraw(window, 0);
    return old;
}

int button_get_command(HWND window, u32* command)
{
    auto* b = (PushButton*)control_get(window, CONTROL_KIND_BUTTON);
    if (!b) return -1;
    if (command) *command = b->command;
    return 0;
}

HWND toggle_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                   i32 y, i32 width, i32 height, i32 id, const wchar_t* title, u32 image_part, u32 part_variant,
                   const void* image)
{
    ToggleButton t{};
    t.image = image;
    t.image_part = image_part;
    t.part_variant = part_variant;
    return create_button(parent, toggle_proc, &t, callback, data, style, ex_style, options, x, y, width, height, id,
                         title);
}

void toggle_set(HWND window, bool on, bool notify)
{
    auto* t = (ToggleButton*)control_get(window, CONTROL_KIND_TOGGLE);
    if (!t) return;
    t->on = on ? 1 : 0;
    win_redraw(window, 0);
    // With notify set, the owner's callback runs before this returns, so an owner calling this
    // from its own CTLN_TOGGLED should pass false or it will be called again.
    if (notify) control_notify(&t->head, CTLN_TOGGLED, 0, t->on, win_ui_context(window));
}

bool toggle_is_on(HWND window)
{
    auto* t = (ToggleButton*)control_get(window, CONTROL_KIND_TOGGLE);
    return t && t->on;
}
