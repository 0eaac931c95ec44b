// Number box and its on-screen keypad: the box's record, areas, drags and
// painting; the keypad window with its layout and buttons; the modal popup
// loop that runs it inside the box's button press.
#include "toolkit/numbox.h"

#include <cmath>
#include <cstddef>
#include <cwchar>

#include "foundation/msgtab.h"
#include "foundation/wmx.h"
#include "foundation/wsb.h"
#include "toolkit/button.h"
#include "toolkit/ctlparts.h"
#include "toolkit/dialog.h"
#include "toolkit/edit.h"
#include "toolkit/layout.h"
#include "toolkit/menupopup.h"
#include "toolkit/ncpart.h"
#include "toolkit/skin.h"
#include "toolkit/smallctl.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/valuectl.h"
#include "toolkit/win.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "toolkit/winutil.h"

#include <imm.h>

namespace {

// Lets a user change a clamped floating-point value by dragging sideways or by typing it on a
// modal keypad. box_proc keeps a NumberBox per window; every new value goes through refresh_value,
// which keeps the double, its integer copy and its text in step. A drag reports CTLN_VALUECHANGING
// at the press, CTLN_VALUEUPDATE on the way and CTLN_VALUECHANGED when capture goes. A press on
// the button runs numpad_popup, which shares one stack-held Keypad with keypad_proc, the button
// callback and keypad_loop. Owner callbacks and the modal loop can destroy the box, so code that
// goes on afterwards looks it up again with box_of.
constexpr u32 style_focus_on_click = 0x4u;
constexpr u32 keypad_style = 0x82402028u;
// Characters without the terminator; box_draw's buffer has one more, and GetWindowTextW cuts a
// longer caption to fit.
constexpr i32 window_text_max = 64;

// The address of this record goes to the owner as the LPARAM of the value notifications. The
// asserts below pin text_colour and int_value to fixed offsets, and the reserved arrays are part
// of that spacing, so a field added or resized before them must be balanced.
struct NumberValues {
    ControlValueText text;
    double minimum, maximum, value;
    u8 reserved[12];
    u32 text_colour;
    u8 reserved2[16];
    i32 int_value;
    HCURSOR cursor;
    wchar_t value_text[32];
};
static_assert(offsetof(NumberValues, text_colour) == CONTROL_VALUE_COLOUR_OFFSET, "number record");
static_assert(offsetof(NumberValues, int_value) == CONTROL_VALUE_OFFSET, "number record");

// head has to stay first, because control_create's result is cast to this type. numbox_create also
// fills one on its stack as a template, from which WM_CREATE takes only the range, the decimals
// and the format besides the head.
struct NumberBox {
    ControlRecord head;
    Rect value_area, button_area, value_text_rect;
    i32 decimals;
    i32 mode; // 0 idle, 1 relative drag, 2 fine relative drag
    // Client x of the press. Each drag step measures from here and from start_value, not from the
    // previous move, so rounding doesn't add up.
    i32 start_x;
    double start_value;
    u32 popup_state;
    i32 hot; // 0 none, 1 value area, 2 keypad button
    // Set by press before the keypad runs; cleared on a capture change and by
    // numbox_set_popup_state.
    i32 keypad_open;
    NumberValues v;
};

NumberBox* box_of(HWND w) { return (NumberBox*)control_get(w, CONTROL_KIND_NUMBER); }

// Values not above the minimum become it, likewise the maximum; the text
// and the integer copy follow.
void refresh_value(NumberBox* b, double value)
{
    NumberValues& v = b->v;
    // NaN needs its own test: both comparisons are false for it, so it would pass the clamp
    // unchanged.
    if (std::isnan(value) || value <= v.minimum) value = v.minimum;
    else if (value >= v.maximum) value = v.maximum;
    v.value = value;
    // Converting a double outside the int range is undefined, so the ends saturate first. Inside
    // it the cast cuts toward zero: 2.7 gives 2 and -2.7 gives -2.
    v.int_value = value >= 2147483647.0 ? 2147483647 : value <= -2147483648.0 ? (-2147483647 - 1) : (i32)value;
    number_text(v.value_text, value, v.minimum < 0, b->decimals);
}

// Derives the areas from head.client_rect and the skin's sizes, so it has to run again after each
// size change. The keypad button takes a fixed width at the right and the value area gets the
// rest.
void compute_areas(NumberBox* b, const UiContext* ui)
{
    const i32 width = b->head.client_rect.right, height = b->head.client_rect.bottom;
    const i32 bw = skin_size(ui, CTL_METRIC_KEYPAD_BUTTON);
    b->value_area = Rect{0, 0, width - bw, height};
    b->button_area = Rect{width - bw, 0, width, height};
    FontObject* font = ui->fonts[(b->head.flags & NUMBOX_CAPTION_FONT) ? 4 : 0];
    const i32 fh = font ? font->metrics.tmHeight : 0;
    // The + 1 puts an odd spare pixel above the text: height 24 with a 15-pixel font leaves 9, so
    // top is 5 and 4 remain below.
    const i32 top = (height - fh + 1) / 2;
    b->value_text_rect = Rect{ui->spacing_unit, top, b->value_area.right - ui->spacing_unit, top + fh};
    b->v.text.text_rect = Rect{ui->caption_gap, 0, width - ui->caption_gap, height};
}

struct BoxPaint {
    NumberBox* b;
    UiContext* ui;
};

void box_draw(Surface* s, void* arg)
{
    auto* p = (BoxPaint*)arg;
    NumberBox* b = p->b;
    UiContext* ui = p->ui;
    const u32 visual = control_visual_state(&b->head);
    // The window-wide hot bit is taken out so that only the area under the mouse, as kept in
    // b->hot, lights up.
    const u32 base = control_skin_state(visual & ~VISUAL_HOT);
    u32 text_state = base, button_state = base;
    // A disabled or inactive box shows no highlight. Otherwise the area in b->hot gets the hot or
    // pressed look, and with neither area hot the button shows popup_state, which keeps it marked
    // while the keypad is up.
    if ((visual & VISUAL_ENABLED) && (visual & VISUAL_ACTIVE)) {
        const u32 look = b->keypad_open ? 2u : 1u;
        if (b->hot == 1) text_state |= look;
        else if (b->hot == 2) button_state |= look;
        else button_state |= b->popup_state;
    }
    surface_fill(s, &b->value_area, ui->background_colour);
    skin_draw(s, &b->button_area, ui, CTL_PART_BUTTON, 0, button_state);
    b->v.text_colour = skin_colour(ui, CTL_PART_TEXT, 3, text_state);
    wchar_t shown[96];
    // The format wraps the finished text, not the number: "%s px" with "12.5" shows "12.5 px". An
    // empty format shows the text alone.
    wsb_format(shown, 96, b->v.text.format[0] ? b->v.text.format : L"%s", b->v.value_text);
    surface_select_font(s, ui->fonts[(b->head.flags & NUMBOX_CAPTION_FONT) ? 4 : 0]);
    surface_draw_string(s, &b->value_text_rect, b->v.text_colour, 0x26, shown);
    wchar_t caption[window_text_max + 1];
    if (GetWindowTextW(b->head.window, caption, window_text_max + 1) > 0) {
        surface_select_font(s, ui->fonts[1]);
        surface_draw_string(s, &b->v.text.text_rect, b->v.text_colour, 0x24, caption);
    }
}

void notify(NumberBox* b, UINT code, UiContext* ui) { control_notify(&b->head, code, 0, (LPARAM)&b->v, ui); }

void drag_update(NumberBox* b, i32 x, UiContext* ui)
{
    const double f = b->mode == 2 ? 1.0 / 16 : 1.0;
    // Only the offset is rounded, so the fraction of the start value survives. With a dpi_factor
    // of 1, a start of 2.5 and 50 pixels to the right, mode 1 gives 52.5; mode 2 has 50 / 16 =
    // 3.125, rounded to 3, and gives 5.5. Left of the press the offset is negative, and
    // refresh_value clamps the sum.
    refresh_value(b, b->start_value + (double)std::llround((double)(x - b->start_x) * f * (double)ui->dpi_factor));
    notify(b, CTLN_VALUEUPDATE, ui);
    win_redraw(b->head.window, RDW_UPDATENOW);
}

i32 hot_area(const NumberBox* b, i32 x) { return x >= b->button_area.left ? 2 : 1; }

// Starts a drag in the value area, or runs the keypad to its end when the button is hit, so this
// call may return long after the press.
void press(NumberBox* b, UINT m, WPARAM wp, i32 x, UiContext* ui)
{
    // A second mouse button pressed during a drag must not reset the start point or switch the
    // mode.
    if (b->mode) return;
    HWND w = b->head.window;
    if (b->head.style & style_focus_on_click) SetFocus(w);
    b->hot = hot_area(b, x);
    if (b->hot == 2) {
        // Only the left button opens the keypad. The two flags stop a second one from starting
        // while the first is opening, open or closing.
        if (m != WM_LBUTTONDOWN || b->keypad_open || b->popup_state) return;
        b->keypad_open = 1;
        // Painted at once, because the modal loop starts next and the button should look pressed
        // before that.
        win_redraw(w, RDW_UPDATENOW);
        // The keypad works on a local copy, since the box and its record may be gone when the loop
        // ends.
        double value = b->v.value;
        const int result = numpad_popup(w, b->v.minimum < 0, b->decimals, &value);
        // Comparing with b catches a destroyed box as well as a window that now has another
        // record. On a cancel b isn't touched at all.
        if (result != 1 || box_of(w) != b) return;
        refresh_value(b, value);
        notify(b, CTLN_VALUECHANGING, ui);
        if (box_of(w) != b) return;
        notify(b, CTLN_VALUECHANGED, ui);
        if (box_of(w) == b) win_redraw(w, RDW_UPDATENOW);
        return;
    }
    b->mode = (m == WM_RBUTTONDOWN || (wp & MK_SHIFT)) ? 2 : 1;
    b->start_x = x;
    // Kept for the whole drag: moving back to start_x restores exactly this value, even after the
    // clamp was reached.
    b->start_value = b->v.value;
    notify(b, CTLN_VALUECHANGING, ui);
    if (box_of(w) == b) win_redraw(w, RDW_UPDATENOW);
}

LRESULT box_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    auto* b = (NumberBox*)data;
    // Sign-extended, because a captured mouse can be left of the client area: a low word of 0xFFF6
    // is -10, not 65526.
    const i32 x = (i16)LOWORD(lp);
    switch (m) {
    case WM_CREATE: {
        // The template lives on numbox_create's stack and is valid only during creation, so what
        // is needed later is copied into the new record.
        auto* t = (const NumberBox*)((const CREATESTRUCTW*)lp)->lpCreateParams;
        auto* r = (NumberBox*)control_create(w, CONTROL_KIND_NUMBER, sizeof(NumberBox), &t->head);
        // Returning -1 from WM_CREATE makes Windows destroy the window and the creation fail.
        if (!r) return -1;
        ImmAssociateContext(w, nullptr);
        r->v.cursor = LoadCursorW(nullptr, IDC_SIZEWE);
        if (!r->v.cursor) return -1;
        r->v.minimum = t->v.minimum;
        r->v.maximum = t->v.maximum;
        r->decimals = t->decimals;
        wsb_copy(r->v.text.format, VALUE_TEXT_MAX + 1, t->v.text.format);
        // Needs the range and the decimals set above. The start value of 0 is clamped too, so a
        // range of 5 to 10 starts at 5.
        refresh_value(r, 0.0);
        compute_areas(r, ui);
        // The owner's answer becomes the result of WM_CREATE, so -1 from its callback cancels the
        // box.
        return (LRESULT)control_notify(&r->head, CTLN_CREATE, 0, 0, ui);
    }
    case WM_SIZE:
        // The default handler goes first because compute_areas reads the client rectangle in the
        // head.
        control_default_proc(w, m, wp, lp, ui, &b->head);
        compute_areas(b, ui);
        return 0;
    case WM_SETCURSOR: {
        // WM_SETCURSOR carries no position, so the cursor is asked for its own. Returning 1 ends
        // the handling; outside the value area the default handler picks the cursor.
        POINT p;
        GetCursorPos(&p);
        ScreenToClient(w, &p);
        if (LOWORD(lp) == HTCLIENT && p.x >= b->value_area.left && p.x < b->value_area.right) {
            SetCursor(b->v.cursor);
            return 1;
        }
        break;
    }
    case WM_PAINT: {
        BoxPaint p{b, ui};
        control_paint_strip(w, &b->head.client_rect, box_draw, &p);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (b->mode) {
            drag_update(b, x, ui);
        } else if (b->hot != hot_area(b, x)) {
            // Redraws only when the mouse crosses from one area to the other, not on each move.
            b->hot = hot_area(b, x);
            win_redraw(w, 0);
        }
        return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: press(b, m, wp, x, ui); return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
        // Applies the release position but leaves the mode set. The drag ends in
        // WM_CAPTURECHANGED, so a release and a capture taken by another window finish the same
        // way.
        if (b->mode) drag_update(b, x, ui);
        return 0;
    case WM_CAPTURECHANGED:
        b->keypad_open = 0;
        win_redraw(w, 0);
        if (b->mode) {
            // Cleared before the owner is told, since numbox_set_value ignores calls while a mode
            // is set and the callback may want to correct the value. The callback comes last
            // because it can destroy the box.
            b->mode = 0;
            win_redraw(w, RDW_UPDATENOW);
            notify(b, CTLN_VALUECHANGED, ui);
        }
        return 0;
    case WMX_NCMOUSELEAVE:
        b->hot = 0;
        win_redraw(w, 0);
        break;
    case WM_KEYDOWN: return 0;
    }
    // Without a record the handler gets a null head instead of a member address formed from a null
    // b.
    return control_default_proc(w, m, wp, lp, ui, b ? &b->head : nullptr);
}

// ---- keypad ----

struct Keypad {
    HWND box;
    // Holds the box's value on entry and the typed one once result is 1.
    double value;
    bool negative;
    i32 decimals;
    // 2 until a valid text is confirmed, then 1; numpad_popup returns it.
    int result;
    // Null until keypad_layout has built the controls and again after WM_NCDESTROY; button clicks
    // and OK are ignored while it is.
    HWND edit;
    RECT screen; // kept for the loop's hit test
    MessageTable* table;
    LayoutContext* layout;
};

// The third column is the button's id, so "7" has 25, which is NUMPAD_DIGIT_0 + 7.
const MessageRecord keypad_texts[] = {
    {L"Numpad_Num7", L"7", 25, 0},         {L"Numpad_Num8", L"8", 26, 0},        {L"Numpad_Num9", L"9", 27, 0},
    {L"Numpad_Num4", L"4", 22, 0},         {L"Numpad_Num5", L"5", 23, 0},        {L"Numpad_Num6", L"6", 24, 0},
    {L"Numpad_Num1", L"1", 19, 0},         {L"Numpad_Num2", L"2", 20, 0},        {L"Numpad_Num3", L"3", 21, 0},
    {L"Numpad_Num0", L"0", 18, 0},         {L"Numpad_Point", L".", 28, 0},       {L"Numpad_BackSpace", L"BS", 29, 0},
    {L"Numpad_Sign", L"+/-", 30, 0},       {L"Numpad_Ok", L"OK", 31, 0},         {nullptr, nullptr, 0, 0},
};

// Climbs from a button to the keypad popup, the root of its parent chain, whose user data is the
// Keypad.
Keypad* keypad_of(HWND control) { return (Keypad*)win_user_data(GetAncestor(control, GA_ROOT)); }

// An optional sign, a digit, then digits with at most one point.
bool keypad_text_valid(const wchar_t* t)
{
    if (*t == L'+' || *t == L'-') t++;
    // "-1.5" and "12." pass; "", "-" and ".5" fail here for want of a leading digit.
    if (*t < L'0' || *t > L'9') return false;
    int points = 0;
    for (t++; *t; t++) {
        if (*t == L'.') {
            if (++points > 1) return false;
        } else if (*t < L'0' || *t > L'9') {
            return false;
        }
    }
    return true;
}

i64 keypad_button(HWND control, i32 id, UINT code, WPARAM, LPARAM, UiContext*, void*)
{
    if (code != CTLN_CLICKED) return 0;
    Keypad* k = keypad_of(control);
    if (!k || !k->edit) return 0;
    if (id >= NUMPAD_DIGIT_0 && id <= NUMPAD_DIGIT_0 + 9) {
        // Digits, the point and backspace are sent as typed characters, so the edit changes its
        // text at the caret as it does for a keyboard.
        SendMessageW(k->edit, WM_CHAR, (WPARAM)(L'0' + (id - NUMPAD_DIGIT_0)), 1);
    } else if (id == NUMPAD_POINT) {
        if (k->decimals > 0) SendMessageW(k->edit, WM_CHAR, L'.', 1);
    } else if (id == NUMPAD_BACKSPACE) {
        SendMessageW(k->edit, WM_CHAR, 8, 1);
    } else if (id == NUMPAD_SIGN && k->negative) {
        // The text is read from index 1 so that slot 0 is free for a new sign. "5" becomes "-5"
        // with next moved back to slot 0; later presses swap the sign in place, giving "+5" and
        // then "-5".
        wchar_t text[66];
        GetWindowTextW(k->edit, text + 1, 64);
        const wchar_t* next = text + 1;
        if (text[1] == L'+') text[1] = L'-';
        else if (text[1] == L'-') text[1] = L'+';
        else text[0] = L'-', next = text;
        edit_set_text(k->edit, false, next);
    }
    return 0;
}

bool keypad_layout(HWND popup, Keypad* k)
{
    LayoutContext* c = layout_create(popup, k);
    if (!c) return false;
    // Stored at once, so that WM_NCDESTROY releases the layout even when a later step fails and
    // creation is refused.
    k->layout = c;
    LayoutCallbackTable callbacks{};
    callbacks.slots[LAYOUT_CB_BUTTON] = keypad_button;
    layout_set_callbacks(c, &callbacks);
    LayoutElement* root = layout_root(c);
    layout_add_vgap(root, 0, 2);
    LayoutElement* top = layout_add_hlist(root, 0, 0, 0);
    layout_add_hgap(top, 0, 2);
    LayoutElement* edit = layout_add_edit(top, 0, LAYOUT_FILL_WIDTH | LAYOUT_STRETCH_H | LAYOUT_TABSTOP, NUMPAD_EDIT,
                                          nullptr, 0, EDIT_NUMERIC, 0, (i32)CTL_METRIC_KEYPAD_EDIT);
    layout_add_hgap(top, 0, 2);
    layout_add_vgap(root, 0, 2);
    LayoutElement* body = layout_add_hlist(root, 0, LAYOUT_STRETCH_H | LAYOUT_STRETCH_V, 0);
    layout_add_hgap(body, 0, 2);
    LayoutElement* grid = layout_add_vlist(body, 0, LAYOUT_STRETCH_H | LAYOUT_STRETCH_V, 0);
    layout_add_hgap(body, 0, 2);
    LayoutColumnSet* set = grid ? layout_add_columns(grid, 4, 2) : nullptr;
    LayoutColumnSet* wide = layout_column_set_derive(set);
    // The last row uses these columns: its first cell covers columns 1 and 2 for a double-width 0,
    // which is why the point goes into column 3.
    layout_column_set_span(wide, 1, 2);
    if (!edit || !set || !wide) return false;
    auto button = [&](LayoutElement* row, u32 column, i32 id, u32 flags, u32 command) {
        return layout_add_image_button(row, column, flags, id, nullptr, 0, 0, 40, 32, command);
    };
    // The numbers are digit ids: row 1, column 2 is 23, which is NUMPAD_DIGIT_0 + 5.
    const i32 rows[3][4] = {{25, 26, 27, NUMPAD_BACKSPACE}, {22, 23, 24, NUMPAD_SIGN}, {19, 20, 21, NUMPAD_OK}};
    LayoutElement* ok = nullptr;
    for (int r = 0; r < 3; r++) {
        LayoutElement* row = layout_add_column_row(grid, set, 0, 0);
        for (u32 col = 1; col <= 4; col++) {
            const i32 id = rows[r][col - 1];
            const bool is_ok = id == NUMPAD_OK;
            // OK alone takes part in the tab order and carries a command, so it reaches
            // keypad_proc as WM_COMMAND; the other keys work through keypad_button.
            LayoutElement* e = button(row, col, id, is_ok ? LAYOUT_FILL_HEIGHT | LAYOUT_STRETCH_V | LAYOUT_TABSTOP : 0,
                                      is_ok ? NUMPAD_OK_COMMAND : 0);
            if (!e) return false;
            if (is_ok) ok = e;
        }
        layout_add_vgap(grid, 0, 2);
    }
    LayoutElement* last = layout_add_column_row(grid, wide, 0, 0);
    // Column 4 of this row gets no button of its own, because OK from the row above is extended
    // down into it.
    if (!button(last, 1, NUMPAD_DIGIT_0, LAYOUT_FILL_WIDTH | LAYOUT_STRETCH_H, 0) ||
        !button(last, 3, NUMPAD_POINT, LAYOUT_FILL_WIDTH | LAYOUT_STRETCH_H, 0) || !layout_add_row_span(last, 4, ok))
        return false;
    layout_run(c);
    layout_fit_window(c);
    k->edit = layout_element_window(edit);
    // The longest list is ten digits, "-" and ".", 12 characters and a terminator, which fits in
    // 16.
    wchar_t accepted[16] = L"0123456789";
    if (k->negative) wcscat(accepted, L"-");
    if (k->decimals > 0) wcscat(accepted, L".");
    edit_set_accepted_chars(k->edit, accepted, 0);
    wchar_t text[32];
    edit_set_text(k->edit, true, number_text(text, k->value, false, k->decimals));
    control_enable(win_dlg_item(popup, NUMPAD_SIGN), k->negative);
    control_enable(win_dlg_item(popup, NUMPAD_POINT), k->decimals > 0);
    return true;
}

LRESULT keypad_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void* data)
{
    auto* k = (Keypad*)data;
    switch (m) {
    case WM_CREATE:
        k->table = msgtab_build(keypad_texts, nullptr, NUMPAD_OK + 1, 4);
        // On failure WM_NCDESTROY still follows and releases whatever was made so far.
        if (!k->table || win_set_message_table(w, k->table) || !keypad_layout(w, k)) return -1;
        SetFocus(k->edit);
        return 0;
    case WM_SIZE:
        if (k->layout) layout_resize(k->layout, (i16)LOWORD(lp), (i16)HIWORD(lp));
        return 0;
    // A click on the keypad works without activating it, so the frame that owns the box stays the
    // active window.
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    case WM_WINDOWPOSCHANGED: GetWindowRect(w, &k->screen); break;
    case WMX_DPICHANGED:
        if (k->layout) layout_rerun(k->layout);
        return 0;
    case WM_COMMAND:
        if (wp == NUMPAD_OK_COMMAND && k->edit) {
            wchar_t text[64];
            GetWindowTextW(k->edit, text, 64);
            // An incomplete text such as "-" leaves the keypad open for the user to finish.
            if (keypad_text_valid(text)) {
                k->result = 1;
                k->value = edit_get_double(k->edit);
                // Posted, not sent: keypad_loop only sees messages that it takes from the queue.
                PostMessageW(w, WMX_POPLOOP_BREAK, 0, 0);
            }
            return 0;
        }
        break;
    case WM_NCDESTROY:
        if (k) {
            if (k->layout) layout_destroy(k->layout);
            k->layout = nullptr;
            // The window lets go of the table before it is freed. k itself belongs to
            // numpad_popup's stack and isn't released here.
            win_set_message_table(w, nullptr);
            msgtab_free(k->table);
            k->table = nullptr;
            k->edit = nullptr;
        }
        break;
    }
    return win_default_proc(w, m, wp, lp);
}

// The popup loop: true when it ended on a press over the box.
bool keypad_loop(HWND popup, Keypad* k)
{
    for (;;) {
        // The keypad went with its root (the box's window was closed).
        if (!IsWindow(popup)) return false;
        MSG m;
        // Only peeks, so a press outside the keypad stays queued when the loop ends and the window
        // under it still receives it.
        if (!PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) {
            WaitMessage();
            continue;
        }
        POINT at;
        if (win_press_point(m, &at) && !PtInRect(&k->screen, at)) {
            RECT box;
            GetWindowRect(k->box, &box);
            return PtInRect(&box, at) != FALSE;
        }
        const BOOL got = win_get_message(&m);
        if (got == 0) {
            PostQuitMessage((int)m.wParam); // for the loops outside
            return false;
        }
        if (got < 0) return false;
        // Tab, Enter and Escape are handled before dispatch, so the edit never gets these key
        // presses.
        if (m.message == WM_KEYDOWN && m.wParam == VK_TAB) {
            dialog_focus_next(popup);
            continue;
        }
        if (m.message == WM_KEYDOWN && m.wParam == VK_RETURN) {
            // Enter takes the same path as the OK button: a valid text posts the break message,
            // which ends the loop on a later round.
            SendMessageW(popup, WM_COMMAND, NUMPAD_OK_COMMAND, 0);
            continue;
        }
        if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) return false;
        switch (m.message) {
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_SYSCHAR:
        case WM_SYSCOMMAND:
        case WMX_DOREP: continue;
        // Posted again so that a popup loop further out can end as well.
        case WMX_ABORTPOPUP: PostMessageW(m.hwnd, m.message, m.wParam, m.lParam); return false;
        // Also returns false after a confirmed value; the outcome is in k->result, and the return
        // value only tells about a press on the box.
        case WMX_POPLOOP_BREAK: return false;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

} // namespace

HWND numbox_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                   i32 y, i32 width, i32 height, i32 id, const wchar_t* format, double minimum, double maximum,
                   i32 decimals)
{
    // Lets control_set_popup_state, as called by numpad_popup, reach this kind of control.
    control_register_popup_setter(CONTROL_KIND_NUMBER, numbox_set_popup_state);
    NumberBox t{};
    t.head.flags = options;
    t.head.id = id;
    t.head.callback = callback;
    t.head.callback_data = data;
    t.v.minimum = minimum;
    t.v.maximum = maximum;
    t.decimals = decimals < 0 ? 0 : decimals;
    wsb_copy(t.v.text.format, VALUE_TEXT_MAX + 1, format ? format : L"%s");
    // Drags rely on automatic capture: it brings moves from outside the box, and its loss is what
    // ends a drag.
    return win_create(parent, box_proc, &t, nullptr, (style & ~CTL_STYLE_DROPPED) | WINSTYLE_AUTO_CAPTURE, ex_style, x,
                      y, width, height, nullptr, 0, (u32)id, nullptr);
}

void numbox_set_value(HWND window, double value, bool notify_owner)
{
    NumberBox* b = box_of(window);
    // A value set during a drag would be overwritten by the next move, which counts from
    // start_value.
    if (!b || b->mode) return;
    refresh_value(b, value);
    win_redraw(window, 0);
    if (!notify_owner) return;
    UiContext* ui = win_ui_context(window);
    notify(b, CTLN_VALUECHANGING, ui);
    if (box_of(window) == b) notify(b, CTLN_VALUECHANGED, ui);
}

double numbox_get_value(HWND window)
{
    NumberBox* b = box_of(window);
    return b ? b->v.value : 0.0;
}

int numbox_get_text(HWND window, wchar_t* buffer, int capacity)
{
    NumberBox* b = box_of(window);
    if (!buffer || capacity < 1) return 0;
    // A window that isn't a number box gives an empty string, so the buffer is terminated in
    // either case.
    return (int)wsb_copy(buffer, (u32)capacity, b ? b->v.value_text : L"");
}

u32 numbox_set_popup_state(HWND window, u32 state)
{
    NumberBox* b = box_of(window);
    if (!b) return 0;
    const u32 old = b->popup_state;
    b->popup_state = state;
    b->keypad_open = 0;
    // States 1 and 3 both have the low bit set, so the extra visual state stays on through closing
    // and goes off only at 0.
    win_set_extra_visual_state(window, (u8)(state & 1));
    // The mouse may have moved while the keypad held the input, so hover and cursor are brought up
    // to date once it is gone.
    if (!state) {
        win_hover_window(window);
        win_update_cursor();
    }
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
    return old;
}

int numpad_popup(HWND box, bool negative, i32 decimals, double* value)
{
    if (!box_of(box) || !value) return 2;
    HWND focus = GetFocus();
    // Ends the capture of the press that led here; otherwise the box would go on receiving the
    // mouse meant for the keypad.
    ReleaseCapture();
    RECT anchor;
    GetWindowRect(box, &anchor);
    HWND root = GetAncestor(box, GA_ROOT);
    win_block_input(root, true);
    Keypad k{};
    k.box = box;
    k.value = *value;
    k.negative = negative;
    k.decimals = decimals;
    k.result = 2;
    // Created with no size: keypad_layout fits the window to its content during WM_CREATE, so the
    // rectangle read below is the final size.
    HWND popup = win_create(root, keypad_proc, &k, nullptr, keypad_style, WS_EX_TOPMOST, 0, 0, 0, 0, nullptr, 0, 0,
                            nullptr);
    bool swallow = false;
    if (popup) {
        control_set_popup_state(box, 3);
        if (WININFO* info = win_info(popup)) info->frame_active = 1;
        RECT r;
        GetWindowRect(popup, &r);
        // Lines up the right edges, with the keypad's top on the box's bottom. For a box ending at
        // 500, 300 and a keypad 180 wide that is 320, 300, before win_fit_popup adjusts it.
        SetWindowPos(popup, nullptr, anchor.right - (r.right - r.left), anchor.bottom, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        win_fit_popup(root, popup, &anchor, WIN_FIT_FLIP);
        ShowWindow(popup, SW_SHOWNOACTIVATE);
        UpdateWindow(popup);
        GetWindowRect(popup, &k.screen);
        win_enter_popup_loop(root);
        swallow = keypad_loop(popup, &k);
        // k outlives the window, so the result and value can still be read after this.
        DestroyWindow(popup);
        win_exit_popup_loop(root);
    }
    control_set_popup_state(box, 1);
    // The press that closed the keypad is still queued over the box. It is used up while the state
    // is 1, because at 0 press would take it as a request to open the keypad again.
    if (swallow && IsWindow(box)) win_capture_loop(box);
    win_block_input(root, false);
    control_set_popup_state(box, 0);
    // The keypad's edit took the focus, so it goes back to the previous window if that still
    // exists.
    if (focus && IsWindow(focus)) SetFocus(focus);
    if (k.result == 1) *value = k.value;
    return k.result;
}
