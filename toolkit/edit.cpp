// The single-line edit: buffers, caret and scrolling, the insertion rule
// (limits, filter, numeric check) shared by typing, pasting and the input
// method, the toggling undo, the clipboard and painting through the wide
// UI strip.
#include "toolkit/edit.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/msgtab.h"
#include "foundation/wmx.h"
#include "foundation/wsb.h"
#include "toolkit/ctlparts.h"
#include "toolkit/layout.h"
#include "toolkit/menu.h"
#include "toolkit/menupopup.h"
#include "toolkit/skin.h"
#include "toolkit/smallctl.h"
#include "toolkit/surface.h"
#include "toolkit/tooltip.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "toolkit/winutil.h"

#include <imm.h>

namespace {

constexpr u32 style_focus_on_click = 0x4u;
// With any one of these flags set the window gets no input method, both at creation and when it
// takes the focus.
constexpr u32 ime_off_flags = EDIT_NO_IME | EDIT_READ_ONLY | EDIT_NUMERIC;

// The edit's record, with the head first for the casts to and from ControlRecord. Positions are
// indexes of UTF-16 units between 0 and length; the fields ending in _x are pixel distances from
// the start of the text, before scrolling.
struct Edit {
    ControlRecord head;
    // The window that had the focus before; Return and Escape give the focus back to it.
    HWND previous_focus;
    FontObject* font;
    wchar_t* text;
    // The text before the latest run of edits. Undoing swaps this buffer with the text instead of
    // copying.
    wchar_t* undo;
    Rect text_rect;
    StringId refusal_id;
    i32 capacity; // bytes of the text buffer
    // The limit in UTF-16 units, without the terminator, from 0 to EDIT_TEXT_MAX.
    i32 max_length;
    i32 length;
    i32 undo_caret;
    i32 visible_width;
    // Pixels of text hidden on the left; a text position x is drawn at text_rect.left + x -
    // scroll.
    i32 scroll;
    i32 text_width;
    i32 caret, caret_x;
    // The fixed end of the selection, the caret being the moving one. Either may be the larger,
    // and equal values mean no selection.
    i32 anchor, anchor_x;
    u8 filter_mode; // 0 none, 1 refused set, 2 accepted set
    // undo_taken says that the current run of edits already has its snapshot, undo_available that
    // there is a snapshot to go back to.
    u8 caret_shown, selecting, undo_taken, undo_available;
    // One bit for each character below 128: the word is c >> 5 and the bit c & 31, so 'A' (65) is
    // bit 1 of word 2.
    u32 charset[4];
    // The undo buffer's own length and capacity (the two buffers swap).
    i32 undo_length, undo_capacity;
    // A typed high surrogate waiting for its low half: characters beyond
    // the first 65536 arrive as two WM_CHAR messages.
    wchar_t typed_high;
};

bool is_high(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Buffers hold the text and its terminator; growth keeps the contents.
bool ensure(wchar_t** buffer, i32* capacity, i32 chars)
{
    // 15 characters need 32 bytes with the terminator.
    const size_t need = ((size_t)chars + 1) * sizeof(wchar_t);
    if (*buffer && (size_t)*capacity >= need) return true;
    void* p = *buffer;
    size_t size = 0;
    // On failure the buffer and its capacity keep their old values, so the text survives and the
    // caller can simply give up the edit.
    if (mem_realloc(&p, &size, need, *capacity > 0 ? (size_t)*capacity : 0)) return false;
    *buffer = (wchar_t*)p;
    *capacity = (i32)size;
    return true;
}

// The measuring DC: the wide strip's, with the control's font.
HDC measure_dc(const Edit* e)
{
    Surface* strip = surface_scratch_horizontal();
    if (!strip || !strip->dc) return nullptr;
    // The strip is shared with painting, which may have left another font in it, so the font is
    // selected for each measurement.
    surface_select_font(strip, e->font);
    return strip->dc->dc;
}

i32 width_of(const Edit* e, i32 from, i32 count)
{
    HDC dc = measure_dc(e);
    if (!dc || count <= 0) return 0;
    SIZE size{};
    GetTextExtentPoint32W(dc, e->text + from, count, &size);
    return size.cx;
}

i32 font_height(const Edit* e) { return e->font ? e->font->metrics.tmHeight : 0; }

// Centres the line, sets the visible width and pulls the scroll back when space would stay empty
// on the right. It relies on text_width being up to date.
void layout_text(Edit* e, const UiContext* ui)
{
    const Rect& c = e->head.client_rect;
    const i32 unit = ui->spacing_unit, fh = font_height(e);
    e->text_rect.left = unit;
    e->text_rect.right = c.right - unit;
    e->text_rect.top = (c.bottom - fh + 1) / 2;
    e->text_rect.bottom = e->text_rect.top + fh;
    e->visible_width = e->text_rect.right - e->text_rect.left;
    // With 100 pixels visible, a scroll of 40 and a text 120 wide, the slack is 20 and the scroll
    // drops to 20. A slack above the scroll ends at 0.
    const i32 slack = e->visible_width + e->scroll - e->text_width;
    if (slack > 0) e->scroll = e->scroll > slack ? e->scroll - slack : 0;
}

// Recomputes both pixel positions and scrolls just enough to show the caret. Call it after each
// change of caret, anchor or text.
void place_caret(Edit* e)
{
    e->caret_x = width_of(e, 0, e->caret);
    // The width of the character after the caret, so that scrolling right shows that character too
    // and not just the caret before it.
    const i32 cw = e->caret < e->length && e->text[e->caret] >= 32 ? width_of(e, e->caret, 1) : 0;
    // With 100 pixels visible, a caret at 130 and a next character 7 wide, the scroll becomes 37
    // and the caret stands at 93.
    if (e->caret_x - e->scroll >= e->visible_width) e->scroll = e->caret_x + cw - e->visible_width;
    // Tested second, so it also corrects the step above when the next character is wider than the
    // field.
    if (e->caret_x - e->scroll < 0) e->scroll = e->caret_x;
    e->anchor_x = width_of(e, 0, e->anchor);
    if (e->caret_shown) SetCaretPos(e->text_rect.left + e->caret_x - e->scroll, e->text_rect.top);
    win_redraw(e->head.window, 0);
}

void text_changed(Edit* e)
{
    e->text_width = width_of(e, 0, e->length);
}

// Character index at a client x: the characters that fit in the extent,
// one more when the rest covers half of the next one.
i32 index_at(Edit* e, i32 x)
{
    HDC dc = measure_dc(e);
    if (!dc || !e->length) return 0;
    // Turns the client x into a distance from the start of the text; a point left of the text
    // counts as its start.
    i32 extent = e->scroll + x - e->text_rect.left;
    if (extent < 0) extent = 0;
    static int widths[EDIT_TEXT_MAX + 1];
    int fit = 0;
    SIZE size{};
    GetTextExtentExPointW(dc, e->text, e->length, extent, &fit, widths, &size);
    if (fit < 0) fit = 0;
    if (fit > e->length) fit = e->length;
    i32 n = fit;
    if (n < e->length) {
        // The widths are running totals, so the last one that fits is where the next character
        // begins.
        const i32 before = n ? widths[n - 1] : 0;
        GetTextExtentPoint32W(dc, e->text, n + 1, &size);
        const i32 next = size.cx - before;
        // A next character 9 pixels wide starting at 20 is passed from 25 on, since (9 + 1) / 2 is
        // 5; at 24 the caret stays before it.
        if (extent - before >= (next + 1) / 2 && next > 0) n++;
    }
    // An index between the halves of a surrogate pair moves past the low half, so a click cannot
    // split a character.
    if (n < e->length && n > 0 && is_low(e->text[n]) && is_high(e->text[n - 1])) n++;
    return n > e->length ? e->length : n;
}

// Clamps the index and either extends the selection or collapses it. A caret move ends the run of
// edits, so the next change takes its own undo snapshot, and a waiting high surrogate is dropped.
void move_caret(Edit* e, i32 index, bool extend)
{
    e->caret = index < 0 ? 0 : index > e->length ? e->length : index;
    if (!extend) e->anchor = e->caret;
    place_caret(e);
    e->undo_taken = 0;
    e->typed_high = 0;
}

// Steps over a whole surrogate pair, as step_right does in the other direction; 0 stays 0.
i32 step_left(const Edit* e, i32 i)
{
    if (i <= 0) return 0;
    return i >= 2 && is_low(e->text[i - 1]) && is_high(e->text[i - 2]) ? i - 2 : i - 1;
}

i32 step_right(const Edit* e, i32 i)
{
    if (i >= e->length) return e->length;
    return i + 1 < e->length && is_high(e->text[i]) && is_low(e->text[i + 1]) ? i + 2 : i + 1;
}

// Must run before the text is changed. Only the first edit of a run copies the text, so typing
// "abc" in one go is undone in one step. When memory runs out the edit goes on without a new
// snapshot.
void take_undo(Edit* e)
{
    if (e->undo_taken) return;
    if (!ensure(&e->undo, &e->undo_capacity, e->length)) return;
    wmemcpy(e->undo, e->text, (size_t)e->length + 1);
    e->undo_length = e->length;
    e->undo_caret = e->caret;
    e->undo_available = 1;
    e->undo_taken = 1;
}

// The common end of each user edit: remeasure, tell the owner, place the caret, tell the owner
// again. Either notification may close the edit, so callers must not use the record afterwards
// without looking it up again.
void report_edit(Edit* e, UiContext* ui)
{
    HWND w = e->head.window;
    text_changed(e);
    control_notify(&e->head, CTLN_EDITCHANGE, 0, 0, ui);
    // The first handler may have destroyed the window; the record is used further only if the
    // window still leads to it.
    if (control_get(w, CONTROL_KIND_EDIT) != &e->head) return;
    place_caret(e);
    control_notify(&e->head, CTLN_EDITCHANGED, 0, 0, ui);
}

// A sign only first, at most one, at most one point, never first and
// always right after a digit.
bool numeric_ok(const wchar_t* t, i32 n)
{
    // Judges signs and points, not other characters. "-1.5" passes and ".5" and "-.5" fail;
    // unfinished forms such as "-" and "1." pass, since they occur on the way to a number.
    int signs = 0, points = 0;
    for (i32 i = 0; i < n; i++) {
        const wchar_t c = t[i];
        if (c == L'+' || c == L'-') {
            if (i || ++signs > 1) return false;
        } else if (c == L'.') {
            if (++points > 1 || !i || t[i - 1] < L'0' || t[i - 1] > L'9') return false;
        }
    }
    return true;
}

bool refused(const Edit* e, wchar_t c)
{
    // Characters from 128 up have no bit in the set and are let through in both modes.
    if (c >= 128) return false;
    const bool in_set = e->charset[c >> 5] & (1u << (c & 31));
    // Callers ask only while a filter is on, so the other mode here is 2, where a character
    // missing from the set is refused.
    return e->filter_mode == 1 ? in_set : !in_set;
}

void show_refusal(Edit* e, UiContext* ui)
{
    const wchar_t* text = ui_text(ui, e->refusal_id);
    // Placed just below the control with a scaled gap: 3 pixels at a scale of 256, 6 at 512.
    POINT p{0, e->head.client_rect.bottom + 3 * ui->scale / 256};
    ClientToScreen(e->head.window, &p);
    tooltip_show_timed(e->head.window, p.x, p.y, 3000, text ? text : L"");
}

// Replaces the selection with up to n characters. The checks and the buffer growth come before the
// first change, so a refused insertion leaves text, selection and undo as they were.
void insert_text(Edit* e, const wchar_t* s, i32 n, UiContext* ui)
{
    if (e->head.flags & EDIT_READ_ONLY) return;
    i32 take = n;
    if (take > EDIT_TEXT_MAX) take = EDIT_TEXT_MAX;
    if (take > e->max_length - e->length) take = e->max_length - e->length;
    // The limit may have cut a pair in two; the left-over high half is dropped as well.
    if (take > 0 && is_high(s[take - 1])) take--;
    if (take <= 0) return;
    if (e->filter_mode) {
        // Every taken character is checked: a control character inside a
        // pasted text does not let the rest through.
        for (i32 i = 0; i < take; i++) {
            if (refused(e, s[i])) {
                show_refusal(e, ui);
                return;
            }
        }
    }
    const i32 lo = e->caret < e->anchor ? e->caret : e->anchor, hi = e->caret < e->anchor ? e->anchor : e->caret;
    // A text of 10 with 2 to 5 selected and 4 characters inserted becomes 10 - 3 + 4 = 11 long.
    const i32 length = e->length - (hi - lo) + take;
    if (length > EDIT_TEXT_MAX) return;
    // The result is built aside, because the numeric rule judges the whole new text while the old
    // one must still be intact for a refusal and for the snapshot.
    static wchar_t next[EDIT_TEXT_MAX + 1];
    wmemcpy(next, e->text, (size_t)lo);
    wmemcpy(next + lo, s, (size_t)take);
    wmemcpy(next + lo + take, e->text + hi, (size_t)(e->length - hi));
    next[length] = 0;
    if ((e->head.flags & EDIT_NUMERIC) && !numeric_ok(next, length)) return;
    if (!ensure(&e->text, &e->capacity, length)) return;
    // After the last step that can refuse, and before the copy that overwrites the old text.
    take_undo(e);
    wmemcpy(e->text, next, (size_t)length + 1);
    e->length = length;
    e->caret = e->anchor = lo + take;
    report_edit(e, ui);
}

// Does not look at the read-only flag; callers test it first.
void delete_selection(Edit* e, UiContext* ui)
{
    const i32 lo = e->caret < e->anchor ? e->caret : e->anchor, hi = e->caret < e->anchor ? e->anchor : e->caret;
    if (lo == hi) return;
    take_undo(e);
    // The extra character moves the terminator along with the tail.
    wmemmove(e->text + lo, e->text + hi, (size_t)(e->length - hi) + 1);
    e->length -= hi - lo;
    e->caret = e->anchor = lo;
    report_edit(e, ui);
}

// Swaps text, length, capacity and caret with the snapshot, so a second undo brings the undone
// state back. Capacity must travel with its buffer, or later growth checks would use the wrong
// size.
void undo(Edit* e, UiContext* ui)
{
    if ((e->head.flags & EDIT_READ_ONLY) || !e->undo_available) return;
    wchar_t* t = e->text;
    e->text = e->undo;
    e->undo = t;
    i32 v = e->capacity;
    e->capacity = e->undo_capacity;
    e->undo_capacity = v;
    v = e->length;
    e->length = e->undo_length;
    e->undo_length = v;
    v = e->caret;
    // The saved caret is held to the restored length, and the selection is not restored.
    e->caret = e->anchor = e->undo_caret > e->length ? e->length : e->undo_caret;
    e->undo_caret = v;
    // The next edit starts a new run and takes a fresh snapshot.
    e->undo_taken = 0;
    report_edit(e, ui);
}

void copy_selection(Edit* e, bool cut, UiContext* ui)
{
    const i32 lo = e->caret < e->anchor ? e->caret : e->anchor, hi = e->caret < e->anchor ? e->anchor : e->caret;
    if (lo == hi) return;
    // The clipboard takes movable global memory, with room for the terminator.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, ((size_t)(hi - lo) + 1) * sizeof(wchar_t));
    if (!block) {
        err_sys(0);
        return;
    }
    auto* p = (wchar_t*)GlobalLock(block);
    if (!p) {
        err_sys(0);
        GlobalFree(block);
        return;
    }
    wmemcpy(p, e->text + lo, (size_t)(hi - lo));
    p[hi - lo] = 0;
    GlobalUnlock(block);
    if (!OpenClipboard(e->head.window)) {
        err_sys(0);
        GlobalFree(block);
        return;
    }
    EmptyClipboard();
    // On success the system owns the block and it must not be freed here; on failure it still
    // belongs to this function.
    if (!SetClipboardData(CF_UNICODETEXT, block)) {
        err_sys(0);
        GlobalFree(block);
    }
    CloseClipboard();
    // Comes after the clipboard is closed, because the deletion calls the owner. In a read-only
    // edit Cut amounts to Copy.
    if (cut && !(e->head.flags & EDIT_READ_ONLY)) delete_selection(e, ui);
}

// A single-line text ends at the first line break of a pasted or composed
// one, as in the system's single-line edits.
i32 line_length(const wchar_t* s, i32 n)
{
    // "ab\r\ncd" gives 2, and a text that starts with a break gives 0, which inserts nothing.
    for (i32 i = 0; i < n; i++)
        if (s[i] == L'\r' || s[i] == L'\n') return i;
    return n;
}

// The clipboard's text is another program's: its length is bounded by the
// block's size, not by a terminator it may lack.
void paste(Edit* e, UiContext* ui)
{
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return;
    if (!OpenClipboard(e->head.window)) {
        err_sys(0);
        return;
    }
    HANDLE block = GetClipboardData(CF_UNICODETEXT);
    const auto* p = block ? (const wchar_t*)GlobalLock(block) : nullptr;
    if (!p) {
        err_sys(0);
        CloseClipboard();
        return;
    }
    const size_t chars = GlobalSize(block) / sizeof(wchar_t);
    const size_t n = wcsnlen(p, chars < EDIT_TEXT_MAX ? chars : EDIT_TEXT_MAX);
    // A copy lets the block be unlocked and the clipboard closed before insert_text runs the
    // owner's handlers.
    static wchar_t text[EDIT_TEXT_MAX];
    wmemcpy(text, p, n);
    GlobalUnlock(block);
    CloseClipboard();
    insert_text(e, text, line_length(text, (i32)n), ui);
}

void select_all(Edit* e)
{
    e->anchor = 0;
    e->caret = e->length;
    place_caret(e);
    // Changing the selection ends the run of edits, as in move_caret.
    e->undo_taken = 0;
}

void extend_and_delete(Edit* e, bool forward, UiContext* ui)
{
    if (e->head.flags & EDIT_READ_ONLY) return;
    // Without a selection, one character beside the caret is selected and then deleted. At the end
    // of the text in that direction the step stays put and nothing is deleted.
    if (e->caret == e->anchor) e->caret = forward ? step_right(e, e->caret) : step_left(e, e->caret);
    HWND w = e->head.window;
    delete_selection(e, ui);
    // The owner may have closed the edit on the change.
    if (control_get(w, CONTROL_KIND_EDIT) != &e->head || e->caret != e->anchor) return;
    place_caret(e);
}

void run_command(Edit* e, u32 command, UiContext* ui)
{
    // Undo and Cut look at the read-only flag themselves; Paste and Delete are tested here.
    switch (command) {
    case EDIT_CMD_UNDO: undo(e, ui); break;
    case EDIT_CMD_CUT: copy_selection(e, true, ui); break;
    case EDIT_CMD_COPY: copy_selection(e, false, ui); break;
    case EDIT_CMD_PASTE:
        if (!(e->head.flags & EDIT_READ_ONLY)) paste(e, ui);
        break;
    case EDIT_CMD_DELETE:
        if (!(e->head.flags & EDIT_READ_ONLY)) delete_selection(e, ui);
        break;
    case EDIT_CMD_SELECT_ALL: select_all(e); break;
    }
}

void context_menu(Edit* e, UiContext* ui)
{
    // Entries that could do nothing are disabled: undo without a snapshot, and cut, copy and
    // delete without a selection. Read-only leaves Copy and Select all.
    const bool ro = e->head.flags & EDIT_READ_ONLY, empty = e->caret == e->anchor;
    auto item = [](u32 command, bool disabled) { return MenuItemEntry{disabled ? MENU_ENTRY_DISABLED : 0u, command, 0}; };
    const MenuItemEntry separator{MENU_ENTRY_SEPARATOR, 0, 0};
    const MenuItemEntry table[] = {
        item(EDIT_CMD_UNDO, !e->undo_available || ro), separator,
        item(EDIT_CMD_CUT, empty || ro),               item(EDIT_CMD_COPY, empty),
        item(EDIT_CMD_PASTE, ro),                      separator,
        item(EDIT_CMD_DELETE, empty || ro),            separator,
        item(EDIT_CMD_SELECT_ALL, false),              MenuItemEntry{MENU_ENTRY_END, 0, 0},
    };
    HMENU menu = menu_create(ui, table, nullptr, true);
    if (!menu) return;
    POINT p;
    GetCursorPos(&p);
    HWND w = e->head.window;
    // Messages go on being handled while the menu is up, so the edit may be gone when it returns;
    // the test below looks it up again. Command 0 means that nothing was chosen.
    const u32 command = edit_menu_show(w, menu, p.x, p.y);
    DestroyMenu(menu);
    if (command && control_get(w, CONTROL_KIND_EDIT) == &e->head) run_command(e, command, ui);
}

// Replaces the text from the program's side. It applies the length limit but neither the character
// filter nor the numeric rule, and sends no change notification.
void set_window_text(Edit* e, const wchar_t* t)
{
    size_t n = t ? wcslen(t) : 0;
    if (n > (size_t)e->max_length) n = (size_t)e->max_length;
    // Does not end the text on half of a surrogate pair.
    if (n && is_high(t[n - 1])) n--;
    if (!ensure(&e->text, &e->capacity, (i32)n)) return;
    if (n) wmemcpy(e->text, t, n);
    e->text[n] = 0;
    e->length = (i32)n;
    e->scroll = 0;
    e->caret = e->anchor = (i32)n;
    // The snapshot belongs to the replaced text, so it can no longer be undone to.
    e->undo_available = 0;
    e->undo_taken = 0;
    e->typed_high = 0;
    text_changed(e);
    place_caret(e);
}

u32 colour_entry(const UiContext* ui, u32 index) { return ui->colour_table ? ui->colour_table[index] : 0; }

struct EditPaint {
    Edit* e;
    UiContext* ui;
};

// Draws in layers: background, selection bar, then the text with a transparent background so that
// the bar stays visible behind it.
void edit_draw(Surface* s, void* arg)
{
    auto* p = (EditPaint*)arg;
    Edit* e = p->e;
    UiContext* ui = p->ui;
    const u32 state = control_skin_state(control_visual_state(&e->head));
    const Rect& c = e->head.client_rect;
    u32 back;
    if (e->head.back_variant && e->head.back_variant < 306) back = colour_entry(ui, e->head.back_variant);
    else back = skin_colour(ui, CTL_PART_TEXT, 1, (e->head.flags & EDIT_READ_ONLY) ? 9 : state);
    surface_fill(s, &c, back);
    const Rect& t = e->text_rect;
    // The selection is kept but not shown while another window has the focus.
    if (GetFocus() == e->head.window && e->caret != e->anchor) {
        const i32 a = e->caret_x < e->anchor_x ? e->caret_x : e->anchor_x;
        const i32 b = e->caret_x < e->anchor_x ? e->anchor_x : e->caret_x;
        // Selection ends at 20 and 50 with a scroll of 10 and a text left of 6 fill from 16 to 46.
        surface_fill_ltrb(s, t.left + a - e->scroll, t.top, t.left + b - e->scroll, t.bottom,
                          skin_colour(ui, CTL_PART_EDIT, 1, state));
    }
    const u32 colour = e->head.variant && e->head.variant < 306 ? colour_entry(ui, e->head.variant)
                                                                 : skin_colour(ui, CTL_PART_EDIT, 0, state);
    if (!s->dc || !e->length) return;
    surface_select_font(s, e->font);
    HDC dc = s->dc->dc;
    SetBkMode(dc, TRANSPARENT);
    // The colour holds red in the high byte and COLORREF holds it in the low one: 0xFF8000 becomes
    // RGB(255, 128, 0).
    SetTextColor(dc, RGB((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF));
    RECT clip{t.left, t.top, t.right, t.bottom};
    // A scrolled text starts left of its rectangle; the clip keeps it out of the margins.
    ExtTextOutW(dc, t.left - e->scroll, t.top, ETO_CLIPPED, &clip, e->text, (UINT)e->length, nullptr);
    // GDI may hold drawing calls back in a batch; this finishes them before the strip's pixels are
    // used further.
    GdiFlush();
}

void show_caret(Edit* e, i32 height)
{
    CreateCaret(e->head.window, nullptr, 1, height);
    // Set before place_caret, which moves the system caret only while this is on.
    e->caret_shown = 1;
    ShowCaret(e->head.window);
    place_caret(e);
}

void key_down(Edit* e, WPARAM vk, UiContext* ui)
{
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    switch (vk) {
    case VK_RETURN:
    case VK_ESCAPE: {
        // The remembered window may have been destroyed meanwhile; then the top-level window takes
        // the focus.
        HWND back = e->previous_focus && IsWindow(e->previous_focus) ? e->previous_focus
                                                                     : GetAncestor(e->head.window, GA_ROOT);
        SetFocus(back);
        break;
    }
    case VK_END: move_caret(e, e->length, shift); break;
    case VK_HOME: move_caret(e, 0, shift); break;
    case VK_LEFT: move_caret(e, step_left(e, e->caret), shift); break;
    case VK_RIGHT: move_caret(e, step_right(e, e->caret), shift); break;
    case VK_DELETE: extend_and_delete(e, true, ui); break;
    }
}

void char_typed(Edit* e, wchar_t c, UiContext* ui)
{
    const bool ro = e->head.flags & EDIT_READ_ONLY;
    // A pair goes in whole or not at all; a half without its partner is
    // never stored.
    const wchar_t high = e->typed_high;
    // Cleared before anything else, so a high half pairs only with the very next character.
    e->typed_high = 0;
    if (is_high(c)) {
        e->typed_high = c;
        return;
    }
    // U+1F600 arrives as D83D and then DE00: the first waits and the second inserts both together.
    // A low half alone is dropped.
    if (is_low(c)) {
        if (high) {
            const wchar_t pair[2] = {high, c};
            insert_text(e, pair, 2, ui);
        }
        return;
    }
    // Control characters as the keyboard produces them: 1 is Ctrl+A, 3 Ctrl+C, 8 Backspace, 22
    // Ctrl+V, 24 Ctrl+X and 26 Ctrl+Z.
    switch (c) {
    case 1: select_all(e); return;
    case 3: copy_selection(e, false, ui); return;
    case 24: copy_selection(e, true, ui); return;
    case 8: extend_and_delete(e, false, ui); return;
    case 22:
        if (!ro) paste(e, ui);
        return;
    case 26:
        if (!ro) undo(e, ui);
        return;
    }
    // Other control characters, such as Tab (9) and Enter (13), end here without effect.
    if (c >= 32) insert_text(e, &c, 1, ui);
}

void composition_result(Edit* e, UiContext* ui)
{
    HIMC himc = ImmGetContext(e->head.window);
    if (!himc) return;
    static wchar_t text[EDIT_TEXT_MAX + 1];
    // The result is a length in bytes without a terminator, or a negative error code, so it is
    // tested before it is halved into characters.
    const LONG bytes = ImmGetCompositionStringW(himc, GCS_RESULTSTR, text, (DWORD)(EDIT_TEXT_MAX * sizeof(wchar_t)));
    if (bytes > 0) insert_text(e, text, line_length(text, (i32)(bytes / (LONG)sizeof(wchar_t))), ui);
    // The insertion may have closed the edit. If not, the composition window follows the caret to
    // its new place.
    if (control_get(e->head.window, CONTROL_KIND_EDIT) == &e->head) {
        COMPOSITIONFORM form{};
        form.dwStyle = CFS_POINT;
        form.ptCurrentPos = POINT{e->text_rect.left + e->caret_x - e->scroll, e->text_rect.top};
        ImmSetCompositionWindow(himc, &form);
    }
    ImmReleaseContext(e->head.window, himc);
}

void composition_start(Edit* e)
{
    // The composition shows its own caret. HideCaret calls add up, so the end of the composition
    // answers this one with ShowCaret.
    HideCaret(e->head.window);
    HIMC himc = ImmGetContext(e->head.window);
    if (!himc) return;
    if (e->font) ImmSetCompositionFontW(himc, &e->font->logfont);
    COMPOSITIONFORM form{};
    form.dwStyle = CFS_POINT;
    form.ptCurrentPos = POINT{e->text_rect.left + e->caret_x - e->scroll, e->text_rect.top};
    ImmSetCompositionWindow(himc, &form);
    ImmReleaseContext(e->head.window, himc);
}

LRESULT text_reply(const Edit* e, WPARAM capacity, wchar_t* out)
{
    if (capacity < 1 || !out) return 0;
    // The capacity is a full WPARAM: compared as such, never cut to 32 bits.
    i32 n = (WPARAM)e->length < capacity - 1 ? e->length : (i32)(capacity - 1);
    // The capacity counts the terminator: 5 leaves room for 4 characters, or 3 if the fourth is
    // the first half of a pair.
    if (n > 0 && is_high(e->text[n - 1])) n--;
    wmemcpy(out, e->text, (size_t)n);
    out[n] = 0;
    return n;
}

LRESULT edit_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    auto* e = (Edit*)data;
    switch (m) {
    case WM_CREATE: {
        auto* cs = (const CREATESTRUCTW*)lp;
        auto* t = (const Edit*)cs->lpCreateParams;
        auto* r = (Edit*)control_create(w, CONTROL_KIND_EDIT, sizeof(Edit), &t->head);
        if (!r) return -1;
        r->font = ui->fonts[0];
        r->max_length = EDIT_TEXT_MAX;
        // Guarantees a text buffer from creation on; the code that measures and places the caret
        // reads it without a null test.
        if (!ensure(&r->text, &r->capacity, 15)) return -1;
        r->text[0] = 0;
        // Goes before the first text, since placing the caret needs the visible width.
        layout_text(r, ui);
        set_window_text(r, cs->lpszName);
        r->head.wininfo->cursor = mouse_settings.ibeam;
        if (r->head.flags & ime_off_flags) ImmAssociateContext(w, nullptr);
        return (LRESULT)control_notify(&r->head, CTLN_CREATE, 0, 0, ui);
    }
    case WM_DESTROY:
        // The owner is told while the buffers still exist, so it can read the final text.
        control_notify(&e->head, CTLN_DESTROY, 0, 0, ui);
        mem_free(e->text);
        mem_free(e->undo);
        e->text = e->undo = nullptr;
        e->length = e->undo_length = 0;
        e->capacity = e->undo_capacity = 0;
        return 0;
    case WM_SIZE:
        // The default handling goes first, so that the layout sees the new client rectangle.
        control_default_proc(w, m, wp, lp, ui, &e->head);
        text_changed(e);
        layout_text(e, ui);
        place_caret(e);
        if (GetFocus() == w) {
            // A caret has a fixed height, so it is made anew in case the font has changed.
            DestroyCaret();
            show_caret(e, font_height(e));
        }
        win_redraw(w, 0);
        return 0;
    case WM_SETFOCUS:
        if (!e->previous_focus) e->previous_focus = (HWND)wp;
        if (e->head.flags & ime_off_flags) ImmAssociateContextEx(w, nullptr, 0);
        else ImmAssociateContextEx(w, nullptr, IACE_DEFAULT);
        show_caret(e, e->text_rect.bottom - e->text_rect.top);
        control_notify(&e->head, CTLN_SETFOCUS, wp, lp, ui);
        win_redraw(w, 0);
        return 0;
    case WM_KILLFOCUS:
        if (e->caret_shown) {
            HideCaret(w);
            DestroyCaret();
            e->caret_shown = 0;
        }
        e->previous_focus = nullptr;
        control_notify(&e->head, CTLN_KILLFOCUS, wp, lp, ui);
        win_redraw(w, 0);
        return 0;
    case WM_SETTEXT:
        set_window_text(e, (const wchar_t*)lp);
        return 1;
    case WM_GETTEXT: return text_reply(e, wp, (wchar_t*)lp);
    case WM_GETTEXTLENGTH: return e->length;
    case WM_PAINT: {
        EditPaint p{e, ui};
        control_paint_strip(w, &e->head.client_rect, edit_draw, &p);
        return 0;
    }
    case WM_KEYDOWN:
        // A nonzero answer means that the owner has used the key. Otherwise the edit is looked up
        // again, as the handler may have closed it.
        if (control_notify(&e->head, CTLN_EDITKEYDOWN, wp, lp, ui)) return 0;
        if (control_get(w, CONTROL_KIND_EDIT) == &e->head) key_down(e, wp, ui);
        return 0;
    case WM_CHAR: char_typed(e, (wchar_t)wp, ui); return 0;
    // The composed text is already inserted from WM_IME_COMPOSITION; taking these characters too
    // would enter it twice.
    case WM_IME_CHAR: return 0;
    case WM_IME_STARTCOMPOSITION: composition_start(e); break;
    case WM_IME_ENDCOMPOSITION:
        if (e->caret_shown) ShowCaret(w);
        break;
    case WM_IME_COMPOSITION:
        if (lp & GCS_RESULTSTR) composition_result(e, ui);
        break;
    case WM_LBUTTONDOWN: {
        const bool focused = GetFocus() == w;
        // A first click into an edit without the focus keeps an existing selection, such as one
        // made by edit_set_text, and only brings the focus.
        if (focused || e->caret == e->anchor) {
            move_caret(e, index_at(e, (i16)LOWORD(lp)), (wp & MK_SHIFT) != 0);
            e->selecting = 1;
        }
        if (!focused) SetFocus(w);
        return 0;
    }
    case WM_MOUSEMOVE:
        // The signed x lets a drag beyond the left edge reach the start of the text and scroll
        // back to it.
        if (e->selecting && GetCapture() == w) move_caret(e, index_at(e, (i16)LOWORD(lp)), true);
        return 0;
    case WM_CAPTURECHANGED: e->selecting = 0; return 0;
    case WM_RBUTTONUP: context_menu(e, ui); return 0;
    case UIM_MEASURE:
        if (auto* req = (MeasureRequest*)lp) {
            // Takes over the font of the given context; widths and caret are recomputed at the
            // next WM_SIZE.
            if (req->context) e->font = req->context->fonts[0];
            req->width_allowance = req->height_allowance = 1;
        }
        return 0;
    }
    return control_default_proc(w, m, wp, lp, ui, e ? &e->head : nullptr);
}

Edit* edit_of(HWND w) { return (Edit*)control_get(w, CONTROL_KIND_EDIT); }

void set_filter(HWND w, const wchar_t* chars, StringId id, u8 mode)
{
    Edit* e = edit_of(w);
    if (!e) return;
    // The old filter goes first, so a null list switches filtering off. Text already in the edit
    // is not checked.
    memset(e->charset, 0, sizeof e->charset);
    e->filter_mode = 0;
    e->refusal_id = 0;
    if (!chars) return;
    for (const wchar_t* c = chars; *c; c++)
        if (*c < 128) e->charset[*c >> 5] |= 1u << (*c & 31);
    e->filter_mode = mode;
    e->refusal_id = id;
}

// The skinned popup menu at the point; the command is returned, not posted.
u32 menu_show_popup(HWND window, HMENU menu, i32 x, i32 y)
{
    const POINT p = {x, y};
    return (u32)menu_track_popup(window, menu, &p, MENU_RETURN_ID | MENU_NO_POST);
}

} // namespace

// The call that shows the context menu, held in a variable so that it can be replaced; it must
// return the chosen command, or 0 for none.
EditMenuShow edit_menu_show = menu_show_popup;

HWND edit_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x, i32 y,
                 i32 width, i32 height, i32 id, const wchar_t* text)
{
    Edit t{};
    t.head.flags = options;
    t.head.id = id;
    t.head.callback = callback;
    t.head.callback_data = data;
    const u32 s = (style & ~(u32)(WS_HSCROLL | WS_VSCROLL | 0x20u)) | WINSTYLE_AUTO_CAPTURE;
    return win_create(parent, edit_proc, &t, nullptr, s, ex_style, x, y, width, height, nullptr, 0, (u32)id, text);
}

void edit_set_max_length(HWND window, i32 length)
{
    // Limits later input; a longer text already present is not cut.
    if (Edit* e = edit_of(window)) e->max_length = length < 0 ? 0 : length > EDIT_TEXT_MAX ? EDIT_TEXT_MAX : length;
}

void edit_set_refused_chars(HWND window, const wchar_t* chars, StringId refusal_id)
{
    set_filter(window, chars, refusal_id, 1);
}

void edit_set_accepted_chars(HWND window, const wchar_t* chars, StringId refusal_id)
{
    set_filter(window, chars, refusal_id, 2);
}

void edit_set_text(HWND window, bool select, const wchar_t* text)
{
    Edit* e = edit_of(window);
    if (!e) return;
    // Sent, not posted, so the new text is in place when the selection is made below.
    SendMessageW(window, WM_SETTEXT, 0, (LPARAM)(text ? text : L""));
    if (!select || edit_of(window) != e) return;
    // Setting the text left the caret at its end, so moving the anchor to 0 selects everything.
    e->anchor = 0;
    place_caret(e);
}

void edit_set_int(HWND window, bool select, i32 value)
{
    wchar_t text[16];
    wsb_format(text, 16, L"%d", value);
    edit_set_text(window, select, text);
}

int edit_get_text(HWND window, wchar_t* buffer, int capacity) { return GetWindowTextW(window, buffer, capacity); }

i32 edit_get_int(HWND window)
{
    wchar_t text[12];
    // Room for the longest 32-bit value, "-2147483648", with its terminator.
    GetWindowTextW(window, text, 12);
    // Reading stops at the first character that does not fit, so an empty text gives 0 and "12a"
    // gives 12. Values out of range stop at the limits of long.
    return (i32)wcstol(text, nullptr, 10);
}

double edit_get_double(HWND window)
{
    wchar_t text[64];
    GetWindowTextW(window, text, 64);
    return wcstod(text, nullptr);
}

void edit_command(HWND window, u32 command)
{
    if (Edit* e = edit_of(window)) run_command(e, command, win_ui_context(window));
}

void edit_get_selection(HWND window, i32* caret, i32* anchor)
{
    Edit* e = edit_of(window);
    // When the window is not an edit, both results are 0.
    if (caret) *caret = e ? e->caret : 0;
    if (anchor) *anchor = e ? e->anchor : 0;
}

// The buffer must hold 32 characters. With sign set, positive values get a leading plus.
wchar_t* number_text(wchar_t* buffer, double value, bool sign, i32 decimals)
{
    if (decimals < 0) decimals = 0;
    // A fixed-point text wider than the buffer would be cut, and its
    // integer zeros then taken for trailing decimals: such values are
    // written with 17 significant digits instead, which read back exactly.
    wchar_t wide[64];
    if (wsb_format(wide, 64, sign ? L"%+.*f" : L"%.*f", (int)decimals, value) >= 32) {
        wsb_format(buffer, 32, sign ? L"%+.17g" : L"%.17g", value);
        return buffer;
    }
    const u32 n = wsb_copy(buffer, 32, wide);
    // Trailing zeros go only when there are decimals, or 100 would become 1. With two decimals
    // "2.50" becomes "2.5", and "3.00" loses its point too and becomes "3".
    if (decimals > 0 && n) {
        u32 k = n;
        while (k > 0 && buffer[k - 1] == L'0') k--;
        if (k > 0 && buffer[k - 1] == L'.') k--;
        buffer[k] = 0;
    }
    return buffer;
}
