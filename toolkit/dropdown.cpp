// Drop-down and key capture: painting through the wide UI strip, the press
// that asks the owner for the popup, and the key recording.
#include "toolkit/dropdown.h"

#include <cwchar>

#include "foundation/wmx.h"
#include "foundation/wsb.h"
#include "toolkit/ctlparts.h"
#include "toolkit/menulabel.h"
#include "toolkit/ncpart.h"
#include "toolkit/skin.h"
#include "toolkit/smallctl.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/win.h"
#include "toolkit/winutil.h"

#include <imm.h>

namespace {

constexpr u32 part_box = 0x30004u; // value 0: the button box width
constexpr u32 part_arrow = 0x30014u;
constexpr u32 part_clear_mark = 0x30009u;
// Tested against the control's style on a left press; without the bit the press still acts, but
// the keyboard focus stays where it was.
constexpr u32 style_focus_on_click = 0x4u;
constexpr u32 dropped_style = WS_HSCROLL | WS_VSCROLL | 0x20u;
// Bound for indexes into the context's colour table: 1 to 305 pick an entry, while 0 or a larger
// value falls back to the default colour.
constexpr i32 colour_table_size = 306;

// The drop-down's record, which also serves as the creation template that WM_CREATE reads. The
// head must stay first, because pointers to the record and to its head are cast into each other.
struct DropDown {
    ControlRecord head;
    // A zero arrow_part draws the standard arrow with piece 0; otherwise both values go to the
    // skin.
    u32 arrow_part, arrow_piece;
    // The popup state from dropdown_set_open. Its bits are ORed into the skin state as they are,
    // so 1 and 3 give different looks.
    u32 open;
    // Set from the moment the popup is asked for until the capture ends, the key handler finishes
    // or dropdown_set_open is called.
    u32 pressed;
};

// The key capture's record and creation template, with the head first for the same casts as in the
// drop-down.
struct KeyCapture {
    ControlRecord head;
    HWND previous_focus;
    // Client rectangles derived from the client size, the box width and the font by keycap_rects;
    // painting, hit tests and the caret all read them.
    Rect field, button, text;
    // The recorded combination: modifiers holds 1 for Shift, 2 for Ctrl and 4 for Alt, and key 0
    // means that nothing is recorded.
    u32 modifiers, key;
    u8 button_hot, button_pressed;
};

// Both kinds use the same bit for their second font, so one test on the head serves the two
// records.
FontObject* font_of(const ControlRecord* r, const UiContext* ui)
{
    return ui->fonts[(r->flags & 0x40000000u) ? 1 : 0];
}

u32 back_colour(const ControlRecord* r, const UiContext* ui)
{
    if (r->back_variant && r->back_variant < (u32)colour_table_size && ui->colour_table)
        return ui->colour_table[r->back_variant];
    return ui->colours[UI_COLOUR_CONTROL_BACKGROUND];
}

i32 box_width(const UiContext* ui) { return skin_part_value_by_id(ui, part_box, 0); }

// ---- drop-down ----

struct FaceRecord {
    const wchar_t* text;
    // Built in drop_paint: 0x8000 for active, 0x4000 for enabled, and 1 when the control is both
    // hot and active.
    u32 state;
    u32 skin_state;
    i32 index, column, row;
    i32 width, height;
    i32 drop[3];
};
// The owner gets this record through lParam of CTLN_DROPDOWNDRAW. Only the size is compared here,
// so a change of field order in either structure must be carried over by hand.
static_assert(sizeof(FaceRecord) == sizeof(ListDrawItem), "the face record has the shape of a list cell");

// Composes the whole control on the shared strip and copies it to the window in one blit, so no
// half-drawn state shows. The owner may draw the face itself; the button box is drawn here in
// either case.
void drop_paint(HWND w, DropDown* d, UiContext* ui)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    Surface* s = surface_scratch_horizontal();
    if (dc && s) {
        const u32 v = control_visual_state(&d->head);
        u32 skin_state = control_skin_state(v);
        // A press not yet answered by a popup shows as bit 2; after that the popup state supplies
        // the bits. With pressed 1 and open 0 this adds 2, with pressed 0 and open 3 it adds 3. A
        // disabled or inactive control gets neither.
        if ((v & VISUAL_ENABLED) && (v & VISUAL_ACTIVE)) skin_state |= d->pressed ? 2 : d->open;
        const Rect client = d->head.client_rect;
        const i32 bw = box_width(ui);
        // The box takes the right end and the face the rest: a client width of 120 and a box of 18
        // give a face from 0 to 102 and a box from 102 to 120.
        const Rect face{0, 0, client.right - bw, client.bottom}, box{client.right - bw, 0, client.right, client.bottom};
        // One static buffer is enough because painting stays on the user-interface thread. Texts
        // over 255 characters are cut, and the next paint overwrites what the owner was shown.
        static wchar_t text[256];
        GetWindowTextW(w, text, 256);
        FaceRecord f{};
        f.text = text;
        f.state = ((v & VISUAL_ACTIVE) ? 0x8000u : 0) | ((v & VISUAL_ENABLED) ? 0x4000u : 0) |
                  ((v & VISUAL_HOT) && (v & VISUAL_ACTIVE) ? 1u : 0);
        f.skin_state = skin_state;
        f.width = face.right;
        f.height = face.bottom;
        // Filled before the owner is asked, so a handler that draws only text still has a clean
        // background.
        surface_fill(s, &face, back_colour(&d->head, ui));
        // A nonzero answer means that the owner has drawn the face, and the default text is left
        // out.
        if (!control_notify(&d->head, CTLN_DROPDOWNDRAW, (WPARAM)s, (LPARAM)&f, ui)) {
            surface_select_font(s, font_of(&d->head, ui));
            const u32 colour = d->head.variant && d->head.variant < (u32)colour_table_size && ui->colour_table
                                   ? ui->colour_table[d->head.variant]
                                   : skin_colour(ui, CTL_PART_TEXT, 3, skin_state);
            Rect tr{ui->spacing_unit, 0, face.right - ui->spacing_unit, face.bottom};
            surface_draw_string(s, &tr, colour, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS, text);
        }
        skin_draw(s, &box, ui, CTL_PART_BUTTON, 0, skin_state);
        skin_draw(s, &box, ui, d->arrow_part ? d->arrow_part : part_arrow, d->arrow_part ? d->arrow_piece : 0,
                  skin_state);
        surface_blit_to_dc(dc, &client, s, 0, 0);
    }
    // Runs even when there was no strip to draw on: BeginPaint must be paired, and an update
    // region left invalid would bring WM_PAINT back without end.
    EndPaint(w, &ps);
}

// Shared by mouse and keyboard. The pressed look is painted at once, because the owner's handler
// may stay in a popup for a long time. That handler may also destroy the window, so callers test
// IsWindow before touching the record again.
void drop_fire(HWND w, DropDown* d, UiContext* ui)
{
    d->pressed = 1;
    win_redraw(w, RDW_UPDATENOW);
    control_notify(&d->head, CTLN_DROPDOWN, 0, 0, ui);
}

LRESULT drop_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    auto* d = (DropDown*)data;
    switch (m) {
    case WM_CREATE: {
        // The template lies on the stack of dropdown_create and is valid only during creation, so
        // what is needed later is copied into the record.
        auto* t = (const DropDown*)((const CREATESTRUCTW*)lp)->lpCreateParams;
        auto* r = (DropDown*)control_create(w, CONTROL_KIND_DROPDOWN, sizeof(DropDown), &t->head);
        if (!r) return -1;
        r->arrow_part = t->arrow_part;
        r->arrow_piece = t->arrow_piece;
        ImmAssociateContext(w, nullptr);
        // The owner's answer becomes the result of WM_CREATE, so -1 from it cancels the creation.
        return (LRESULT)control_notify(&r->head, CTLN_CREATE, 0, 0, ui);
    }
    }
    // Messages such as WM_NCCREATE arrive before WM_CREATE has made a record.
    if (!d) return control_default_proc(w, m, wp, lp, ui, nullptr);
    switch (m) {
    case WM_PAINT: drop_paint(w, d, ui); return 0;
    case WM_LBUTTONDOWN:
        // A press while the popup is asked for or open is swallowed, so the owner is not asked
        // twice.
        if (d->pressed || d->open) return 0;
        if (d->head.style & style_focus_on_click) SetFocus(w);
        // Taken before the owner is called: the later loss of the capture is what clears the
        // pressed look after a mouse press.
        control_press_capture(w);
        drop_fire(w, d, ui);
        if (IsWindow(w)) win_redraw(w, 0);
        return 0;
    case WM_LBUTTONUP: control_press_release(w); return 0;
    case WM_KEYDOWN:
        if ((wp != VK_SPACE && wp != VK_UP && wp != VK_DOWN) || d->pressed || d->open) return 0;
        drop_fire(w, d, ui);
        if (!IsWindow(w)) return 0;
        // A key press takes no capture, so no WM_CAPTURECHANGED would clear this.
        d->pressed = 0;
        win_redraw(w, 0);
        return 0;
    case WM_CAPTURECHANGED:
        d->pressed = 0;
        win_redraw(w, 0);
        return 0;
    }
    return control_default_proc(w, m, wp, lp, ui, &d->head);
}

// ---- key capture ----

void keycap_rects(KeyCapture* k, const UiContext* ui)
{
    const i32 cw = k->head.client_rect.right, ch = k->head.client_rect.bottom, bw = box_width(ui);
    k->field = Rect{0, 0, cw - bw, ch};
    k->button = Rect{cw - bw, 0, cw, ch};
    Surface* s = surface_scratch_horizontal();
    i32 fh = 0;
    if (s) {
        surface_select_font(s, font_of(&k->head, ui));
        Rect probe{0, 0, 0, 0};
        // Measures a sample with a capital and a descender, so the line height does not depend on
        // the recorded key's name. Without a strip the height stays 0.
        surface_measure_text(s, L"Ag", DT_SINGLELINE | DT_CALCRECT, &probe);
        fh = probe.bottom - probe.top;
    }
    // An odd spare pixel goes above the text: a height of 22 with a 15 pixel line gives a top of 4
    // and leaves 3 below.
    const i32 u = ui->spacing_unit, top = (ch - fh + 1) / 2;
    k->text = Rect{u, top, k->field.right - u, top + fh};
}

void keycap_paint(HWND w, KeyCapture* k, UiContext* ui)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    Surface* s = surface_scratch_horizontal();
    if (dc && s) {
        const u32 v = control_visual_state(&k->head);
        // Hover over the control as a whole is masked out; bit 1 is added below only while the
        // pointer is over the clear box.
        u32 state = control_skin_state(v & ~VISUAL_HOT);
        if ((v & VISUAL_ENABLED) && (v & VISUAL_ACTIVE)) state |= (k->button_hot ? 1u : 0u) | (k->button_pressed ? 2u : 0u);
        surface_fill(s, &k->field, back_colour(&k->head, ui));
        skin_draw(s, &k->button, ui, CTL_PART_BUTTON, 0, state);
        skin_draw(s, &k->button, ui, part_clear_mark, 2, 0);
        wchar_t text[96];
        key_combo_text(k->modifiers << 8 | k->key, text, NEV_COUNTOF(text));
        surface_select_font(s, font_of(&k->head, ui));
        skin_draw_text_by_id(s, &k->text, ui, CTL_PART_TEXT, 3, state, DT_SINGLELINE | DT_VCENTER, text);
        surface_blit_to_dc(dc, &k->head.client_rect, s, 0, 0);
    }
    EndPaint(w, &ps);
}

// GetKeyState returns a negative value while a key is down, as of the message being handled. Ctrl
// and Alt together give 2 | 4 = 6.
u32 held_modifiers()
{
    return (GetKeyState(VK_SHIFT) < 0 ? 1u : 0u) | (GetKeyState(VK_CONTROL) < 0 ? 2u : 0u) |
           (GetKeyState(VK_MENU) < 0 ? 4u : 0u);
}

LRESULT keycap_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    auto* k = (KeyCapture*)data;
    switch (m) {
    case WM_CREATE: {
        auto* t = (const KeyCapture*)((const CREATESTRUCTW*)lp)->lpCreateParams;
        auto* r = (KeyCapture*)control_create(w, CONTROL_KIND_KEYCAP, sizeof(KeyCapture), &t->head);
        if (!r) return -1;
        ImmAssociateContext(w, nullptr);
        keycap_rects(r, ui);
        return (LRESULT)control_notify(&r->head, CTLN_CREATE, 0, 0, ui);
    }
    }
    if (!k) return control_default_proc(w, m, wp, lp, ui, nullptr);
    switch (m) {
    case WM_PAINT: keycap_paint(w, k, ui); return 0;
    case WM_SETFOCUS:
        if (!k->previous_focus) k->previous_focus = (HWND)wp;
        // The caret is shared by the whole input queue, so it is made on gaining the focus and
        // destroyed on losing it. It stands two pixels left of the text.
        CreateCaret(w, nullptr, 1, k->text.bottom - k->text.top);
        SetCaretPos(k->text.left - 2, k->text.top);
        ShowCaret(w);
        control_notify(&k->head, CTLN_SETFOCUS, wp, lp, ui);
        return 0;
    case WM_KILLFOCUS:
        DestroyCaret();
        k->previous_focus = nullptr;
        control_notify(&k->head, CTLN_KILLFOCUS, wp, lp, ui);
        return 0;
    // Alt combinations and F10 arrive as system keys: for a shortcut setting
    // they are combinations like the others, and their releases must not
    // open the window menu.
    case WM_SYSKEYDOWN:
    case WM_KEYDOWN:
        if (!keycap_key_allowed((u32)wp)) {
            // A refused system key goes to the default handling, so Alt+Space still opens the
            // window menu; a refused plain key is swallowed.
            if (m == WM_SYSKEYDOWN) break;
            return 0;
        }
        // Without the flag a held modifier is not recorded, and Ctrl+A is stored as A alone.
        k->modifiers = (k->head.flags & KEYCAP_FLAG_MODIFIERS) ? held_modifiers() : 0;
        k->key = (u32)wp;
        win_redraw(w, 0);
        return 0;
    case WM_SYSKEYUP:
        if (keycap_key_allowed((u32)wp)) return 0;
        break;
    case WM_MOUSEMOVE: {
        // The coordinate is signed: with the mouse captured, a pointer left of the window gives a
        // negative x, which would be a huge number if read unsigned.
        const i32 x = (i16)LOWORD(lp);
        const u8 hot = x >= k->button.left && x < k->button.right;
        // Redraws only when the hover changes, not on each mouse move.
        if (hot != k->button_hot) {
            k->button_hot = hot;
            win_redraw(w, 0);
        }
        return 0;
    }
    case WM_LBUTTONDOWN: {
        if (k->head.style & style_focus_on_click) SetFocus(w);
        const i32 x = (i16)LOWORD(lp);
        k->button_hot = x >= k->button.left && x < k->button.right;
        if (k->button_hot) {
            control_press_capture(w);
            k->button_pressed = 1;
            // The combination is cleared on the press itself; sliding off the box before the
            // release does not bring it back.
            k->modifiers = k->key = 0;
        }
        win_redraw(w, 0);
        return 0;
    }
    case WM_LBUTTONUP: control_press_release(w); return 0;
    case WM_CAPTURECHANGED:
        k->button_pressed = 0;
        win_redraw(w, 0);
        return 0;
    case WMX_NCMOUSELEAVE:
        // Once the pointer has left, no WM_MOUSEMOVE comes to clear the hover.
        k->button_hot = 0;
        win_redraw(w, 0);
        return 0;
    case WM_SIZE: {
        // The default handling goes first, since keycap_rects works from the head's client
        // rectangle.
        const LRESULT r = control_default_proc(w, m, wp, lp, ui, &k->head);
        keycap_rects(k, ui);
        return r;
    }
    }
    return control_default_proc(w, m, wp, lp, ui, &k->head);
}

// Both kinds: the head of the template, no scroll bars, automatic capture.
template <class Record>
HWND create_field(HWND parent, WindowHandler handler, Record* t, ControlCallback callback, void* data, u32 style,
                  u32 ex_style, u32 options, i32 x, i32 y, i32 width, i32 height, i32 id, const wchar_t* text)
{
    t->head.flags = options;
    t->head.id = id;
    t->head.callback = callback;
    t->head.callback_data = data;
    return win_create(parent, handler, t, nullptr, (style & ~dropped_style) | 0x8u, ex_style, x, y, width, height,
                      nullptr, 0, (u32)id, text);
}

} // namespace

void key_combo_text(u32 value, wchar_t* out, size_t capacity)
{
    // With no room even for a terminator, nothing may be written.
    if (!capacity) return;
    WStrBuilder sb;
    wsb_init(&sb, out, (u32)capacity);
    // A value without a key gives no text even if modifiers are set: 0x200 does not show a lone
    // Ctrl. 0x341 splits into modifiers 3 and key 0x41.
    if (value & 0xFF) key_name_append(&sb, KEY_NAME_SPACED, (value >> 8) & 7, value & 0xFF);
}

HWND dropdown_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                     i32 y, i32 width, i32 height, i32 id, const wchar_t* text)
{
    control_register_popup_setter(CONTROL_KIND_DROPDOWN, dropdown_set_open);
    // A template on the stack is enough, because WM_CREATE is handled before the creation call
    // returns.
    DropDown t{};
    return create_field(parent, drop_proc, &t, callback, data, style, ex_style, options, x, y, width, height, id, text);
}

MenuListItem* dropdown_popup(HWND window, ListItemList* items, i32 value, u32 flags)
{
    if (!control_get(window, CONTROL_KIND_DROPDOWN)) return nullptr;
    RECT r;
    GetWindowRect(window, &r);
    // The window's screen rectangle is shrunk by a pixel at top and bottom before the list is
    // placed by it: 100 to 124 becomes 101 to 123.
    r.top += 1;
    r.bottom -= 1;
    return listctl_popup_menu(window, items, &r, value, flags);
}

u32 dropdown_set_open(HWND window, u32 state)
{
    auto* d = (DropDown*)control_get(window, CONTROL_KIND_DROPDOWN);
    if (!d) return 0;
    const u32 old = d->open;
    d->open = state;
    // From here the popup state alone decides the look of the button.
    d->pressed = 0;
    // Back to 0 the pointer may stand elsewhere: a mouse move is made so the
    // hover and the cursor are taken again at once.
    if (!state) win_refresh_cursor();
    win_redraw(window, RDW_UPDATENOW | RDW_FRAME);
    return old;
}

HWND keycap_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                   i32 y, i32 width, i32 height, i32 id)
{
    KeyCapture t{};
    return create_field(parent, keycap_proc, &t, callback, data, style, ex_style, options, x, y, width, height, id,
                        nullptr);
}

u32 keycap_get(HWND window)
{
    auto* k = (KeyCapture*)control_get(window, CONTROL_KIND_KEYCAP);
    return k ? k->modifiers << 8 | k->key : 0;
}

void keycap_set(HWND window, u32 value)
{
    auto* k = (KeyCapture*)control_get(window, CONTROL_KIND_KEYCAP);
    if (!k) return;
    // The value is stored without asking keycap_key_allowed, and bits above the modifiers are
    // dropped: 0x641 gives key 0x41 with modifiers 6.
    k->key = value & 0xFF;
    k->modifiers = (value >> 8) & 7;
    win_redraw(window, 0);
}

// Leaves out the modifier keys themselves, and also Enter, Escape, Space and the Windows keys. The
// numeric pad range skips VK_SEPARATOR, which lies between VK_ADD and VK_SUBTRACT.
bool keycap_key_allowed(u32 vk)
{
    if (vk >= 256) return false;
    return vk == VK_BACK || vk == VK_TAB || (vk >= VK_PRIOR && vk <= VK_DOWN) || vk == VK_INSERT || vk == VK_DELETE ||
           (vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z') || (vk >= VK_NUMPAD0 && vk <= VK_ADD) ||
           (vk >= VK_SUBTRACT && vk <= VK_F24) || (vk >= VK_OEM_1 && vk <= VK_OEM_3) ||
           (vk >= VK_OEM_4 && vk <= VK_OEM_7) || vk == VK_OEM_102;
}
