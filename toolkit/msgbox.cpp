// The framework message box: its content stream, its layout, its handler and
// its loop with the button keys.
#include "toolkit/msgbox.h"

#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/msgtab.h"
#include "foundation/procenv.h"
#include "foundation/wsb.h"
#include "toolkit/dialog.h"
#include "toolkit/layout.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "toolkit/winutil.h"

#include <imm.h>

#include <algorithm>

namespace {

// WS_CLIPCHILDREN, WS_BORDER and WS_DLGFRAME (a caption frame), DPI
// following, no caption icon, the data as user data, automatic capture; and
// WS_SYSMENU, without which the caption has no close button to answer with.
constexpr u32 msgbox_style = 0x02C001A8u | WS_SYSMENU;
// Long words break at the limit too, and ampersands in a message, as in "A & B", appear as typed
// instead of underlining the next letter.
constexpr u32 msgbox_text_format = DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX;
// Texts longer than this in a record are not taken (a damaged stream).
constexpr u32 msgbox_record_text_max = 1u << 20;

// The fallback, the buttons, the Escape key and the answers go through this one mapping, so they
// agree on an unsupported set: MB_RETRYCANCEL (5) becomes MB_OK in each of them. A new set must be
// added here as well as in buttons_of and msgbox_answer.
u32 button_set(u32 flags)
{
    const u32 set = flags & MSGBOX_BUTTON_MASK;
    return set == MB_OKCANCEL || set == MB_YESNOCANCEL || set == MB_YESNO ? set : MB_OK;
}

// What a box answers when it cannot be shown.
int msgbox_fallback(u32 flags) { return button_set(flags) == MB_YESNO ? IDNO : IDCANCEL; }

// Uses the primary screen, whichever monitor the box lands on: 1920 pixels give 1440.
i32 msgbox_width_limit() { return (i32)(GetSystemMetrics(SM_CXSCREEN) * 0.75); }

// ---- stream ----

void put_u32(MsgboxContent* c, u32 v) { memstream_write(c->stream, &v, 4); }

// These 8 bytes open an entry. msgbox_content_layout takes fewer than 8 remaining bytes as the end
// of the stream, so the two sizes must stay in step.
void put_header(MsgboxContent* c, u32 kind)
{
    put_u32(c, MSGBOX_TAG_ENTRY);
    put_u32(c, kind);
}

// The count includes the terminator, so a null text is stored as 0 and an empty one as 1, and
// get_text can tell them apart. L"Hi" takes 18 bytes: tag, value, the count 3, then 6 bytes of
// characters.
void put_text(MsgboxContent* c, u32 value, const wchar_t* text)
{
    put_u32(c, MSGBOX_TAG_TEXT);
    put_u32(c, value);
    const u32 n = text ? (u32)wcslen(text) + 1 : 0;
    put_u32(c, n);
    if (n) memstream_write(c->stream, text, n * (u32)sizeof(wchar_t));
}

// A short or failed read gives false, which the callers treat as the end of usable content.
bool get_u32(SectorMemoryStream* ms, u32* v) { return memstream_read(ms, v, 4) == 0; }

// One text record; the text is null when the record has none.
struct TextRecord {
    u32 value = 0;
    wchar_t* text = nullptr;
    // Frees the text on the failure paths of get_text as well, so a caller can simply return when
    // a record is bad.
    ~TextRecord() { mem_free_opt(text); }
};

// Must read the fields in the order put_text writes them. False means the stream cannot be
// followed further, since the start of the next entry is then unknown; the caller stops there.
bool get_text(SectorMemoryStream* ms, TextRecord* out)
{
    u32 tag = 0, n = 0;
    if (!get_u32(ms, &tag) || tag != MSGBOX_TAG_TEXT || !get_u32(ms, &out->value) || !get_u32(ms, &n)) return false;
    // No characters follow a count of 0, and this is a valid record whose text stays null.
    if (!n) return true;
    u64 left = 0;
    // The count is checked against both the cap and the bytes really left before memory is
    // allocated for it. The cap also keeps the later 32-bit byte count from overflowing: at most
    // 1048576 characters, or 2 MiB.
    if (n > msgbox_record_text_max || memstream_remaining(ms, &left) != 0 || left < (u64)n * sizeof(wchar_t))
        return false;
    out->text = (wchar_t*)mem_alloc((size_t)n * sizeof(wchar_t));
    if (!out->text || memstream_read(ms, out->text, n * (u32)sizeof(wchar_t)) != 0) return false;
    // The stored terminator is not relied on; a damaged record loses its last character instead of
    // running past its buffer.
    out->text[n - 1] = 0;
    return true;
}

// ---- layout ----

LayoutElement* limited_label(LayoutElement* list, u32 column, u32 flags, const wchar_t* text, i32 limit)
{
    // A null text still makes a label, an empty one, so a row keeps its third cell.
    LayoutElement* e = layout_add_label_text(list, column, flags, 0, text ? text : L"", msgbox_text_format);
    layout_element_set_max_size(e, LAYOUT_LIMIT_EXACT, limit, 0, 0);
    return e;
}

// Columns are numbered from 1; the third takes the spare width.
void add_row(LayoutElement* list, LayoutColumnSet** set, const TextRecord& label, const TextRecord& middle,
             const TextRecord& value, i32 limit)
{
    // The column set is made at the first row and handed back through the pointer, so later rows
    // of the same content share it and their columns line up. Content without rows makes none.
    if (!*set) {
        *set = layout_add_columns(list, 3, 0);
        if (!*set) return;
        layout_column_set_flags(*set, 3, 1);
    }
    LayoutElement* row = layout_add_column_row(list, *set, 0, 0);
    if (!row) return;
    // A row with no label text leaves its first column empty, without the gap, while the middle
    // and the value are still added in their own columns.
    if (label.text && label.text[0]) {
        layout_add_hgap_wide_at(row, 1, 2);
        layout_add_label_text(row, 1, label.value | 0x24, 0, label.text, DT_SINGLELINE | DT_NOPREFIX);
    }
    layout_add_label_text(row, 2, 37, 0, middle.text ? middle.text : L"", DT_SINGLELINE | DT_NOPREFIX);
    limited_label(row, 3, value.value | 0x24, value.text, limit);
}

// The two tables run in parallel: 0 is OK, 1 Cancel, 2 Yes, 3 No. buttons_of returns indexes that
// must fit both, so entries are added or moved in both together.
const u32 button_texts[4] = {MSGBOX_TEXT_OK, MSGBOX_TEXT_CANCEL, MSGBOX_TEXT_YES, MSGBOX_TEXT_NO};
const u32 button_commands[4] = {IDOK, IDCANCEL, IDYES, IDNO};

// The buttons of a set as indexes into the tables above, in focus order.
u32 buttons_of(u32 flags, int out[3])
{
    // Yes/No/Cancel gives 2, 3, 1 and returns 3. Slots past the returned count are left unset and
    // must not be read.
    switch (button_set(flags)) {
    case MB_OKCANCEL: out[0] = 0, out[1] = 1; return 2;
    case MB_YESNOCANCEL: out[0] = 2, out[1] = 3, out[2] = 1; return 3;
    case MB_YESNO: out[0] = 2, out[1] = 3; return 2;
    default: out[0] = 0; return 1;
    }
}

// The width of the caption's text, with the wide unit of paper after it
// for the last glyph's ink: in the caption font of the skinned frame, or in
// the system's caption font.
i32 caption_text_width(const wchar_t* caption, const UiContext* ui, bool skinned)
{
    if (skinned) {
        Surface* strip = surface_scratch_horizontal();
        // A width of 0 means the caption could not be measured; msgbox_fit_caption then leaves the
        // box as it is.
        if (!strip) return 0;
        surface_select_font(strip, ui->fonts[4]);
        Rect r{0, 0, 0, 0};
        return surface_measure_text(strip, caption, DT_SINGLELINE | DT_CALCRECT, &r) + ui->caption_gap;
    }
    NONCLIENTMETRICSW m{};
    m.cbSize = sizeof m;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0)) return 0;
    HFONT font = CreateFontIndirectW(&m.lfCaptionFont);
    HDC dc = CreateCompatibleDC(nullptr);
    SIZE size{};
    if (font && dc) {
        // The font goes back out of the DC before the cleanup below, because GDI does not delete
        // an object that is still selected.
        HGDIOBJ old = SelectObject(dc, font);
        GetTextExtentPoint32W(dc, caption, (int)wcslen(caption), &size);
        SelectObject(dc, old);
    }
    if (dc) DeleteDC(dc);
    if (font) DeleteObject(font);
    return size.cx ? size.cx + ui->caption_gap : 0;
}

// A box as wide as its body cut a longer caption (the skinned frame ends
// it with an ellipsis, the system's frame at its buttons): the box widens
// to the caption, up to the body's own limit.
void msgbox_fit_caption(HWND w)
{
    wchar_t caption[257];
    const WININFO* info = win_info(w);
    const UiContext* ui = win_ui_context(w);
    // The call returns 0 for an empty caption, so there is nothing to fit. A caption longer than
    // 256 characters is measured by its first 256.
    if (!info || !ui || !GetWindowTextW(w, caption, 257)) return;
    const bool skinned =
        (info->flags & WINFLAG_SKINNED) && info->frame.frame_part && (info->style & WINSTYLE_CAPTION_FRAME);
    const i32 need = caption_text_width(caption, ui, skinned);
    RECT wr, cr;
    if (!need || !GetWindowRect(w, &wr) || !GetClientRect(w, &cr)) return;
    const i32 width = wr.right - wr.left;
    i32 room;
    if (skinned) {
        // The skinned frame has already worked out where its caption text goes, so the room is
        // read from it and not estimated from system metrics.
        room = info->frame.caption_text.right - info->frame.caption_text.left;
    } else {
        // The system's caption: the icon with its margins before the text,
        // the close button after it, within the borders.
        const i32 button = std::max(GetSystemMetrics(SM_CXSIZE), GetSystemMetrics(SM_CYCAPTION));
        room = cr.right - GetSystemMetrics(SM_CXSMICON) - ui->caption_gap - button;
    }
    if (need <= room) return;
    // The missing room is added to the whole window. With a width of 300, a need of 350 and room
    // for 200, the box becomes 450 wide. The inner max covers a body already wider than the limit:
    // the result is then the present width, so the box does not shrink.
    const i32 wanted = std::min(width + need - room, std::max(width, msgbox_width_limit()));
    if (wanted > width)
        SetWindowPos(w, nullptr, 0, 0, wanted, wr.bottom - wr.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Runs inside win_create, from WM_CREATE, so the layout and buttons are in p before msgbox_run has
// the window handle. A return of -1 makes the creation fail, and msgbox_run then answers with its
// fallback.
int msgbox_create(HWND w, MsgboxParams* p)
{
    win_set_active_dialog(w);
    p->box = w;
    p->layout = layout_create_for_dialog(w, p);
    if (!p->layout) return -1;
    LayoutElement* root = layout_root(p->layout);
    layout_list_set_insets(root, 5, 5);
    layout_list_set_gap(root, 5);
    layout_add_vgap(root, 0, 4);
    LayoutElement* row = layout_add_hlist(root, 0, 0, 0);
    LayoutElement* body = layout_add_vlist(row, 0, 0, 0);
    layout_list_set_gap(body, 1);
    // Content wins over the plain text when both are set. It is read from its stream here, so it
    // must stay alive until the window has been created.
    if (p->content) msgbox_content_layout(body, p->content);
    else limited_label(body, 0, 0, p->text, msgbox_width_limit());
    layout_add_vgap(root, 0, 4);
    layout_add_separator_h(root, 0);
    layout_add_vgap(root, 0, 2);
    LayoutElement* buttons = layout_add_hlist(root, 0, LAYOUT_ALIGN_RIGHT, 0);
    int which[3];
    // A count other than 0 also tells msgbox_error_box that creation got as far as the buttons, so
    // it must not be set before the layout exists.
    p->button_count = buttons_of(p->flags, which);
    for (u32 i = 0; i < p->button_count; i++) {
        if (i) layout_add_hgap(buttons, 0, 4);
        const int k = which[i];
        LayoutElement* b = layout_add_button(buttons, 0, 0, (i32)button_texts[k], nullptr, WS_TABSTOP, 0, 100, 0,
                                             button_commands[k], nullptr);
        // Stored in the order of creation, which msgbox_move_focus follows for the arrow keys.
        p->buttons[i] = layout_element_window(b);
    }
    dialog_place(w, p->layout);
    // Needs the finished size and frame rectangles, so it comes after dialog_place.
    msgbox_fit_caption(w);
    if (p->buttons[0]) SetFocus(p->buttons[0]);
    return 0;
}

// Buttons, letter keys, Escape and the caption's close button arrive here as command ids, also
// ones the box has no button for. Those leave result at 0, which is no valid answer, and the box
// stays open: IDYES in an OK box does nothing.
void msgbox_answer(HWND w, const MsgboxParams* p, u32 k)
{
    int result = 0;
    switch (button_set(p->flags)) {
    case MB_OKCANCEL:
        if (k == IDOK || k == IDCANCEL) result = (int)k;
        break;
    case MB_YESNOCANCEL:
        if (k == IDCANCEL || k == IDYES || k == IDNO) result = (int)k;
        break;
    case MB_YESNO:
        // A Yes/No box has no Cancel button, so cancelling counts as No and the caller sees just
        // IDYES or IDNO.
        if (k == IDCANCEL) result = IDNO;
        else if (k == IDYES || k == IDNO) result = (int)k;
        break;
    default:
        // With OK alone there is nothing to refuse, so Escape, which sends IDCANCEL, also answers
        // IDOK.
        if (k == IDOK || k == IDCANCEL) result = IDOK;
        break;
    }
    if (result) dialog_end(w, result);
}

// The data is the MsgboxParams given to win_create. The callers in this module keep it on the
// stack across msgbox_run, so it outlives the window. The null tests on the layout matter because
// messages can arrive before WM_CREATE has built it and after WM_NCDESTROY has dropped it.
LRESULT msgbox_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void* data)
{
    auto* p = (MsgboxParams*)data;
    switch (m) {
    case WM_CREATE: return p ? msgbox_create(w, p) : -1;
    case WM_SIZE:
        if (p && p->layout) layout_resize(p->layout, (i16)LOWORD(lp), (i16)HIWORD(lp));
        return 0;
    case WMX_DPICHANGED:
        if (p && p->layout) layout_rerun(p->layout);
        return 0;
    case WM_NCDESTROY:
        if (p && p->layout) {
            // WM_NCDESTROY is a window's last message and comes after its children are gone, so
            // the layout is no longer needed for them.
            layout_destroy(p->layout);
            p->layout = nullptr;
        }
        break;
    case WM_COMMAND:
        // The low word is the control or command id; the notification code in the high word is not
        // looked at.
        if (p) msgbox_answer(w, p, LOWORD(wp));
        return 0;
    }
    return dialog_default_proc(w, m, wp, lp);
}

// Arrows walk the buttons, wrapping; false when the focus is on none.
bool msgbox_move_focus(const MsgboxParams* p, int step)
{
    HWND focus = GetFocus();
    for (u32 i = 0; i < p->button_count; i++) {
        if (p->buttons[i] != focus) continue;
        const u32 n = p->button_count;
        // Adding n before the subtraction keeps the unsigned index from wrapping below zero: with
        // three buttons, going back from 0 gives (0 + 3 - 1) % 3 = 2, and going on from 2 gives 0.
        // A single button keeps the focus.
        HWND next = p->buttons[step < 0 ? (i + n - 1) % n : (i + 1) % n];
        if (next) SetFocus(next);
        return true;
    }
    return false;
}

// Null means either that no text was asked for or that the tables lack the id; msgbox_show_ids_or
// tells the two apart by testing the id again.
const wchar_t* msgbox_lookup(HWND owner, StringId id)
{
    if (!id) return nullptr;
    const UiContext* ui = win_ui_context(owner);
    return ui ? ui_text(ui, id) : msgtab_text(id);
}

} // namespace

// Blocks until the box is answered. The params must be zeroed apart from text or content and
// flags, as the window handler fills in the rest and tests it for null. The box is created, placed
// and shown first, then its own message loop runs, handling the keys before messages are
// dispatched.
int msgbox_run(HWND owner, MsgboxParams* p, const wchar_t* caption, const RECT* rect, u32 placement)
{
    // An error can come while its window goes away: a box of a gone owner
    // is the screen's, so it still shows and answers.
    if (owner && !IsWindow(owner)) owner = nullptr;
    DialogLoopState state;
    dialog_loop_begin(&state, owner);
    if (!caption) caption = proc_env.app_title;
    const int fallback = msgbox_fallback(p->flags);
    // Position and size left to the framework (0): the layout sizes the box
    // to its text and buttons. Windows' own default size (3/4 of the
    // screen) was kept, and the layout spread the buttons over it.
    HWND box = win_create(owner, msgbox_proc, p, nullptr, msgbox_style, 0, 0, 0, 0, 0, nullptr, 0, 0, caption);
    if (!box) return fallback;
    ImmAssociateContext(box, nullptr);
    win_place_near(box, owner, rect, placement);
    dialog_show_now(box, SW_SHOWNORMAL);
    // The focus given during creation may not have survived the placing and showing. It is set
    // again just when it lies outside the box, so a button that already has it keeps it.
    if (p->buttons[0] && !IsChild(box, GetFocus())) SetFocus(p->buttons[0]);
    dialog_loop_disable(&state);
    // The icon bits choose the system sound, for example 0x10 for the error sound; no icon bits
    // give the default one.
    MessageBeep(p->flags & MSGBOX_ICON_MASK);

    // Starts as the refusing answer, so a loop that ends without a result of its own does not
    // report a consent.
    INT_PTR result = fallback;
    const u32 set = button_set(p->flags);
    MSG msg;
    while (dialog_loop_next(&msg, &result)) {
        if (msg.message == WM_KEYDOWN) {
            bool handled = true;
            switch (msg.wParam) {
            case VK_TAB: dialog_focus_next(box); break;
            case VK_RETURN: dialog_press_default(box); break;
            // Escape goes through WM_COMMAND like a button press, so msgbox_answer still adapts it
            // to the set: in an OK box the IDCANCEL sent here ends as IDOK.
            case VK_ESCAPE: SendMessageW(box, WM_COMMAND, set == MB_YESNO ? IDNO : IDCANCEL, 0); break;
            case VK_LEFT:
            // When the focus is on none of the buttons the arrow is not handled and is dispatched
            // as an ordinary key.
            case VK_UP: handled = msgbox_move_focus(p, -1); break;
            case VK_RIGHT:
            case VK_DOWN: handled = msgbox_move_focus(p, 1); break;
            default: {
                // The button letters answer and the key still goes on.
                static const struct {
                    WPARAM key;
                    u32 command;
                } letters[] = {{'C', IDCANCEL}, {'N', IDNO}, {'O', IDOK}, {'Y', IDYES}};
                // WM_KEYDOWN carries virtual-key codes, which for letters equal the capitals, so
                // Shift and Caps Lock make no difference. Letters without a button in this set are
                // dropped by msgbox_answer.
                for (const auto& l : letters)
                    if (msg.wParam == l.key) SendMessageW(box, WM_COMMAND, l.command, 0);
                handled = false;
                break;
            }
            }
            if (handled) continue;
        } else if (msg.message == WM_SYSKEYDOWN && dialog_mnemonic(box, (u32)msg.wParam)) {
            continue;
        }
        if (!dialog_loop_dispatch(&msg, box)) break;
    }
    dialog_loop_end(&state, box);
    return (int)result;
}

// The thread whose errors use the framework box, or 0 while not installed. No thread has the id 0,
// so a call arriving then goes to the system's box.
static DWORD msgbox_error_thread;

int __stdcall msgbox_error_box(HWND owner, const wchar_t* text, const wchar_t* caption, u32 type)
{
    // The framework box belongs to one user-interface thread; an error raised on another thread
    // takes the system's box with its arguments unchanged.
    if (GetCurrentThreadId() != msgbox_error_thread) return MessageBoxW(owner, text, caption, type);
    MsgboxParams p{};
    p.text = text;
    // Other MessageBox bits have no meaning to msgbox_run and are masked out: 0x1010, a
    // system-modal error, becomes 0x10. The system's box below still receives the full type.
    p.flags = type & (MSGBOX_BUTTON_MASK | MSGBOX_ICON_MASK);
    const int r = msgbox_run(owner, &p, caption, nullptr, WIN_PLACE_HCENTRE | WIN_PLACE_VCENTRE);
    // A box that never got its buttons was never shown: the message must
    // still reach the user.
    if (!p.button_count) return MessageBoxW(owner, text, caption, type);
    return r;
}

void msgbox_error_box_install()
{
    // Recorded before the pointer changes, so that a call through it already finds its thread.
    msgbox_error_thread = GetCurrentThreadId();
    // A box some caller put in place (a test's recorder) stays.
    if (err_message_box == err_system_message_box) err_message_box = msgbox_error_box;
}

void msgbox_error_box_remove()
{
    // A box that someone else has put in place since the install is left alone.
    if (err_message_box == msgbox_error_box) err_message_box = err_system_message_box;
    msgbox_error_thread = 0;
}

int msgbox_show_at(HWND owner, const wchar_t* text, const wchar_t* caption, u32 flags, const RECT* rect,
                   u32 placement)
{
    // The zeroing matters: the handler tests the layout for null, and msgbox_run tests the first
    // button.
    MsgboxParams p{};
    p.text = text;
    p.flags = flags;
    return msgbox_run(owner, &p, caption, rect, placement);
}

int msgbox_show(HWND owner, const wchar_t* text, const wchar_t* caption, u32 flags)
{
    return msgbox_show_at(owner, text, caption, flags, nullptr, WIN_PLACE_HCENTRE | WIN_PLACE_VCENTRE);
}

int msgbox_show_ids_or(HWND owner, StringId text, StringId caption, u32 flags, const wchar_t* text_default,
                       const wchar_t* caption_default)
{
    const wchar_t* t = msgbox_lookup(owner, text);
    const wchar_t* c = msgbox_lookup(owner, caption);
    // The defaults stand in just for a nonzero id without a text. With id 0 the pointer stays
    // null: the text then becomes an empty string, and the caption is left for msgbox_run to
    // replace with the application's title.
    if (!t && text) t = text_default;
    if (!c && caption) c = caption_default;
    return msgbox_show(owner, t ? t : L"", c, flags);
}

int msgbox_show_ids(HWND owner, StringId text, StringId caption, u32 flags)
{
    return msgbox_show_ids_or(owner, text, caption, flags, nullptr, nullptr);
}

// Takes ownership of the content, whether or not the box could be made. The caller's own pointer
// is not nulled, as the destroy below clears the local copy, so it must not be used after the
// call.
int msgbox_show_content(HWND owner, MsgboxContent* content, const wchar_t* caption, u32 flags, const RECT* rect,
                        u32 placement)
{
    if (!content) return msgbox_fallback(flags);
    MsgboxParams p{};
    p.content = content;
    p.flags = flags;
    const int r = msgbox_run(owner, &p, caption, rect, placement);
    msgbox_content_destroy(&content);
    return r;
}

// ---- content ----

MsgboxContent* msgbox_content_create()
{
    auto* c = (MsgboxContent*)mem_alloc_zero(sizeof(MsgboxContent));
    if (!c) return nullptr;
    // Without a stream the record is freed again, so a caller gets a usable content or null. The
    // add functions accept that null, and msgbox_show_content then returns its fallback.
    c->stream = memstream_create(4096, false);
    if (!c->stream) {
        mem_free(c);
        return nullptr;
    }
    return c;
}

void msgbox_content_add_line(MsgboxContent* c, u32 value, const wchar_t* text)
{
    if (!c) return;
    // The value reaches the label as its flags unchanged, whereas the layout of a pair adds 0x24
    // to them.
    put_header(c, MSGBOX_ENTRY_LINE);
    put_text(c, value, text);
}

void msgbox_content_add_pair(MsgboxContent* c, const wchar_t* first, u32 value, const wchar_t* second)
{
    if (!c) return;
    wchar_t joined[MSGBOX_PAIR_MAX];
    WStrBuilder sb;
    // The two texts are joined with nothing between them, so a space or colon has to be part of
    // one of them: "Size: " and "12" give "Size: 12". A null text counts as empty.
    wsb_init(&sb, joined, MSGBOX_PAIR_MAX);
    wsb_append(&sb, first ? first : L"");
    wsb_append(&sb, second ? second : L"");
    put_header(c, MSGBOX_ENTRY_PAIR);
    put_text(c, value, joined);
}

void msgbox_content_add_row(MsgboxContent* c, u32 label_value, const wchar_t* label, const wchar_t* middle,
                            u32 text_value, const wchar_t* text)
{
    if (!c) return;
    // Three text records follow the header, in the order the layout reads them back. The middle
    // one's value is written as 0 and is not used there.
    put_header(c, MSGBOX_ENTRY_ROW);
    put_text(c, label_value, label);
    put_text(c, 0, middle);
    put_text(c, text_value, text);
}

void msgbox_content_add_value(MsgboxContent* c, u32 units)
{
    if (!c) return;
    // The payload is one bare number without a text tag. The layout passes it on as spacing units,
    // while msgbox_content_add_gap_size below stores a size under a kind of its own.
    put_header(c, MSGBOX_ENTRY_GAP);
    put_u32(c, units);
}

void msgbox_content_add_gap_size(MsgboxContent* c, u32 size)
{
    if (!c) return;
    put_header(c, MSGBOX_ENTRY_GAP_SIZE);
    put_u32(c, size);
}

void msgbox_content_add_separator(MsgboxContent* c)
{
    if (c) put_header(c, MSGBOX_ENTRY_SEPARATOR);
}

// Goes by the stream's size and not its position, so content that has been laid out once does not
// count as empty.
bool msgbox_content_is_empty(const MsgboxContent* c) { return !c || !c->stream || c->stream->size == 0; }

void msgbox_content_clear(MsgboxContent* c)
{
    if (!c || !c->stream) return;
    memstream_set_size(c->stream, 0);
    // The position is separate from the size; back at the start, the next entry is written from
    // offset 0.
    memstream_seek(c->stream, 0, STREAM_ORIGIN_SET);
}

void msgbox_content_destroy(MsgboxContent** var)
{
    // Accepts a null variable and one already nulled, so a second destroy through the same
    // variable does nothing.
    if (!var || !*var) return;
    MsgboxContent* c = *var;
    msgbox_content_clear(c);
    if (c->stream) memstream_destroy(&c->stream);
    mem_free(c);
    *var = nullptr;
}

// Reads entries until the stream runs out or one cannot be read. Elements already added stay in
// the list, so a damaged stream gives a shortened box and not an empty one.
void msgbox_content_layout(LayoutElement* list, MsgboxContent* content)
{
    if (!list || !content || !content->stream) return;
    SectorMemoryStream* ms = content->stream;
    const i32 limit = msgbox_width_limit();
    // Writing left the position at the end of the stream. Starting over also lets the same content
    // be laid out again.
    if (memstream_seek(ms, 0, STREAM_ORIGIN_SET) != 0) return;
    LayoutColumnSet* set = nullptr;
    for (;;) {
        u64 left = 0;
        if (memstream_remaining(ms, &left) != 0 || left < 8) return;
        u32 tag = 0, kind = 0;
        if (!get_u32(ms, &tag) || !get_u32(ms, &kind) || tag != MSGBOX_TAG_ENTRY) return;
        // For an unknown kind just the header has been consumed. If it had a payload, the next
        // turn normally meets something other than an entry tag and stops.
        switch (kind) {
        case MSGBOX_ENTRY_LINE: {
            TextRecord t;
            if (!get_text(ms, &t)) return;
            limited_label(list, 0, t.value, t.text, limit);
            break;
        }
        case MSGBOX_ENTRY_PAIR: {
            TextRecord t;
            if (!get_text(ms, &t)) return;
            limited_label(list, 0, t.value | 0x24, t.text, limit);
            break;
        }
        case MSGBOX_ENTRY_ROW: {
            TextRecord label, middle, value;
            // The three texts are read before anything is added, so a damaged row leaves no
            // half-filled line behind.
            if (!get_text(ms, &label) || !get_text(ms, &middle) || !get_text(ms, &value)) return;
            add_row(list, &set, label, middle, value, limit);
            break;
        }
        case MSGBOX_ENTRY_GAP: {
            u32 n = 0;
            if (!get_u32(ms, &n)) return;
            layout_add_vgap(list, 0, n);
            break;
        }
        case MSGBOX_ENTRY_GAP_SIZE: {
            u32 size = 0;
            if (!get_u32(ms, &size)) return;
            layout_add_vgap_size(list, 0, (i32)size);
            break;
        }
        case MSGBOX_ENTRY_SEPARATOR: layout_add_separator_h(list, 0); break;
        default: break; // unknown kinds carry nothing the box knows
        }
    }
}
