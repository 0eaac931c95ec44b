// The settings pages dialog: every page's controls exist at once, only the
// chosen page's are shown, so switching pages keeps what was typed.
#include "ui/optionpages.h"

#include "toolkit/dlgtemplate.h"

#include <climits>
#include <cwchar>

namespace {

// Item i has the id 1000 + i and its label 3000 + i, so the two ranges stay apart for up to 2000
// items.
enum : WORD { ID_PAGES = 900, ID_ITEM_FIRST = 1000 };

// The state of one run, on option_pages_run's stack and reached through DWLP_USER. The items point
// at the caller's values, which only store() writes. page follows the page on view and is read
// back after the dialog closes.
struct Pages {
    const wchar_t* const* titles;
    u32 page_count;
    const OptionItem* items;
    u32 count;
    u32 page;
    OptionAccept accept;
    void* accept_data;
};

WORD item_id(u32 i) { return (WORD)(ID_ITEM_FIRST + i); }

// The item's label for a number: the static before its edit.
WORD label_id(u32 i) { return (WORD)(ID_ITEM_FIRST + 2000 + i); }

// A radio group is a run of neighbouring radio items that share one byte pointer. The pointers are
// compared, not the values, so a heading between two radios, or another target byte, starts a new
// group.
bool first_of_group(const OptionItem* items, u32 i)
{
    return i == 0 || items[i - 1].kind != OPTION_RADIO || items[i - 1].byte != items[i].byte;
}

// An index below 0 or past the end counts as off, so an item can leave needs_either negative when
// it depends on one box only.
bool is_on(HWND dialog, const Pages* p, i32 i)
{
    return i >= 0 && (u32)i < p->count && IsDlgButtonChecked(dialog, item_id((u32)i)) == BST_CHECKED;
}

// An item with needs set is enabled while either box it names is checked. A negative needs ends
// the matter, whatever needs_either says.
void apply_enabling(HWND dialog, const Pages* p)
{
    for (u32 i = 0; i < p->count; i++) {
        const OptionItem& it = p->items[i];
        if (it.needs < 0) continue;
        const bool on = is_on(dialog, p, it.needs) || is_on(dialog, p, it.needs_either);
        EnableWindow(GetDlgItem(dialog, item_id(i)), on);
        if (it.kind == OPTION_NUMBER) EnableWindow(GetDlgItem(dialog, label_id(i)), on);
    }
}

void show_page(HWND dialog, Pages* p, u32 page)
{
    // A page number out of range, such as a remembered one from a longer list, falls back to the
    // first page.
    p->page = page < p->page_count ? page : 0;
    for (u32 i = 0; i < p->count; i++) {
        const int show = p->items[i].page == p->page ? SW_SHOW : SW_HIDE;
        ShowWindow(GetDlgItem(dialog, item_id(i)), show);
        if (p->items[i].kind == OPTION_NUMBER || p->items[i].kind == OPTION_TEXT)
            ShowWindow(GetDlgItem(dialog, label_id(i)), show);
    }
    // LB_SETCURSEL sends no LBN_SELCHANGE, so this does not call back into show_page.
    SendDlgItemMessageW(dialog, ID_PAGES, LB_SETCURSEL, p->page, 0);
}

// The control's rectangle in the dialog's client coordinates.
RECT rect_in(HWND dialog, HWND w)
{
    RECT r;
    GetWindowRect(w, &r);
    // From null, the screen, to the dialog; the RECT is passed as its two corner points.
    MapWindowPoints(nullptr, dialog, (POINT*)&r, 2);
    return r;
}

// Moves a control down by dy and makes it taller by grow. A null window is accepted, since
// fit_texts passes one for items without a label.
void move_by(HWND dialog, HWND w, i32 dy, i32 grow)
{
    if (!w || (!dy && !grow)) return;
    const RECT r = rect_in(dialog, w);
    SetWindowPos(w, nullptr, r.left, r.top + dy, r.right - r.left, r.bottom - r.top + grow,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// The rows are of one height in a dialog of fixed width, and a check box or
// radio button draws its text on one line, cut at its right edge: a text
// wider than its room breaks into lines instead and its row grows to them,
// as a label's does; what follows on the page moves down, and the dialog
// grows by the most any page grew. The room left to a button's text is
// taken a little short of what the button leaves it (its box and the gap
// after it), so the button breaks its lines no later than measured here.
void fit_texts(HWND dialog, const Pages* p)
{
    HDC dc = GetDC(dialog);
    if (!dc) return;
    // Measuring needs the font the controls draw with; a fresh DC has another one selected.
    HGDIOBJ old_font = SelectObject(dc, (HFONT)SendMessageW(dialog, WM_GETFONT, 0, 0));
    TEXTMETRICW tm = {};
    GetTextMetricsW(dc, &tm);
    const i32 box = GetSystemMetrics(SM_CXMENUCHECK) + 2 * tm.tmAveCharWidth;
    // The pixels by which each page has grown so far. dy below is a reference into this array, so
    // adding to it shifts the later items of the same page only.
    i32 grown[32] = {};
    i32 most = 0;
    for (u32 i = 0; i < p->count; i++) {
        const OptionItem& it = p->items[i];
        i32& dy = grown[it.page < 32 ? it.page : 0];
        HWND control = GetDlgItem(dialog, item_id(i));
        HWND label = it.kind == OPTION_NUMBER || it.kind == OPTION_TEXT ? GetDlgItem(dialog, label_id(i)) : nullptr;
        HWND text = label ? label : control;
        const bool button = it.kind == OPTION_CHECK || it.kind == OPTION_RADIO;
        // Taken before this item's own growth is added: an item moves by what grew above it, and
        // its own growth moves only those after it.
        const i32 shift = dy;
        i32 grow = 0;
        if (text && it.text) {
            const RECT r = rect_in(dialog, text);
            const i32 room = (r.right - r.left) - (button ? box : 0);
            RECT one = {0, 0, room, 0};
            // With DT_CALCRECT and DT_SINGLELINE this draws nothing and sets one.right to the
            // text's full width, which tells whether it fits.
            DrawTextW(dc, it.text, -1, &one, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
            if (one.right > room && room > 0) {
                RECT lines = {0, 0, room, 0};
                // Now the height at the given width. With a line height of 16, a text of three
                // lines measures 48 and its row grows by 32.
                DrawTextW(dc, it.text, -1, &lines, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
                // The first line keeps the row's own height, each further one adds a line.
                grow = (lines.bottom - lines.top) - tm.tmHeight;
                if (grow < 0) grow = 0;
                // A button keeps to one line without this style; the static labels wrap by
                // themselves.
                if (button) SetWindowLongW(text, GWL_STYLE, GetWindowLongW(text, GWL_STYLE) | BS_MULTILINE);
            }
        }
        // Where there is a label, it takes the growth and the edit beside it only moves, keeping
        // its height.
        move_by(dialog, label, shift, grow);
        move_by(dialog, control, shift, label ? 0 : grow);
        dy += grow;
        most = dy > most ? dy : most;
    }
    SelectObject(dc, old_font);
    ReleaseDC(dialog, dc);
    if (!most) return;
    // The page list stretches to the new height, while OK and Cancel move down by it.
    move_by(dialog, GetDlgItem(dialog, ID_PAGES), 0, most);
    move_by(dialog, GetDlgItem(dialog, IDOK), most, 0);
    move_by(dialog, GetDlgItem(dialog, IDCANCEL), most, 0);
    RECT d;
    GetWindowRect(dialog, &d);
    // Half the growth goes upwards to keep the dialog centred, unless that would reach the top of
    // the screen: with 40 pixels of growth a top of 300 becomes 280, but a top of 10 stays.
    SetWindowPos(dialog, nullptr, d.left, d.top - most / 2 > 0 ? d.top - most / 2 : d.top, d.right - d.left,
                 d.bottom - d.top + most, SWP_NOZORDER | SWP_NOACTIVATE);
}

i32 read_number(HWND dialog, u32 i, const OptionItem& it)
{
    wchar_t s[32];
    GetDlgItemTextW(dialog, item_id(i), s, 32);
    const long long v = wcstoll(s, nullptr, 10); // no number: 0
    // Tested before the clamp, which would turn a negative number into low. With a range of 1 to
    // 100, "-5" gives 100 for an item with negative_high and 1 for the others.
    if (v < 0 && it.negative_high) return it.high;
    return v < it.low ? it.low : v > it.high ? it.high : (i32)v;
}

// Writes all pages back, not only the one on view, since the hidden controls still hold their
// state. Headings have no case here and are passed over.
void store(HWND dialog, const Pages* p)
{
    for (u32 i = 0; i < p->count; i++) {
        const OptionItem& it = p->items[i];
        switch (it.kind) {
        case OPTION_CHECK: *it.byte = is_on(dialog, p, (i32)i) ? 1 : 0; break;
        case OPTION_RADIO:
            // The radios of a group share the byte, so only the checked one may write. If none is
            // checked, the byte keeps its value.
            if (is_on(dialog, p, (i32)i)) *it.byte = it.radio_value;
            break;
        case OPTION_NUMBER: *it.number = read_number(dialog, i, it); break;
        case OPTION_TEXT:
            if (!it.read_only) GetDlgItemTextW(dialog, item_id(i), it.value, (int)it.text_size);
            break;
        }
    }
}

// Loads the controls from the items when the dialog opens, then handles OK, Cancel, the page list
// and clicks on items.
INT_PTR CALLBACK pages_proc(HWND dialog, UINT message, WPARAM wp, LPARAM lp)
{
    auto* p = reinterpret_cast<Pages*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, DWLP_USER, lp);
        p = reinterpret_cast<Pages*>(lp);
        for (u32 k = 0; k < p->page_count; k++)
            SendDlgItemMessageW(dialog, ID_PAGES, LB_ADDSTRING, 0, (LPARAM)p->titles[k]);
        for (u32 i = 0; i < p->count; i++) {
            const OptionItem& it = p->items[i];
            if (it.kind == OPTION_CHECK) CheckDlgButton(dialog, item_id(i), *it.byte ? BST_CHECKED : BST_UNCHECKED);
            // A stored value that matches no radio of the group leaves the whole group unchecked.
            if (it.kind == OPTION_RADIO && *it.byte == it.radio_value) CheckDlgButton(dialog, item_id(i), BST_CHECKED);
            if (it.kind == OPTION_NUMBER) {
                wchar_t s[16];
                swprintf(s, 16, L"%d", *it.number);
                SetDlgItemTextW(dialog, item_id(i), s);
            }
            if (it.kind == OPTION_TEXT) {
                // One less than the buffer's size, which leaves room for the terminator when
                // store() copies the text.
                SendDlgItemMessageW(dialog, item_id(i), EM_LIMITTEXT, it.text_size ? it.text_size - 1 : 0, 0);
                SetDlgItemTextW(dialog, item_id(i), it.value);
            }
        }
        fit_texts(dialog, p);
        show_page(dialog, p, p->page);
        // Reads the check boxes, so it has to come after the loop that sets them.
        apply_enabling(dialog, p);
        return TRUE;
    }
    if (message != WM_COMMAND || !p) return FALSE;
    const WORD id = LOWORD(wp), code = HIWORD(wp);
    if (id == IDOK) {
        // The caller's check runs before anything is stored, so a refusal leaves the dialog open
        // and the settings as they were. It can read what was typed through option_pages_text.
        if (p->accept && !p->accept(dialog, p->accept_data)) return TRUE;
        store(dialog, p);
        EndDialog(dialog, 1);
        return TRUE;
    }
    if (id == IDCANCEL) {
        EndDialog(dialog, 2);
        return TRUE;
    }
    if (id == ID_PAGES && code == LBN_SELCHANGE) {
        const LRESULT sel = SendDlgItemMessageW(dialog, ID_PAGES, LB_GETCURSEL, 0, 0);
        // With nothing selected the list answers LB_ERR, which is negative, and the page stays.
        if (sel >= 0) show_page(dialog, p, (u32)sel);
        return TRUE;
    }
    // The automatic buttons have already changed state when BN_CLICKED arrives, so the enabling
    // sees the new one. The id range leaves out the list and the labels.
    if (id >= ID_ITEM_FIRST && id < ID_ITEM_FIRST + p->count && code == BN_CLICKED) {
        apply_enabling(dialog, p);
        return TRUE;
    }
    return FALSE;
}

} // namespace

// For the accept callback: the text now in an item's edit, before it is stored. size counts
// characters, the terminator included.
void option_pages_text(HWND dialog, u32 item, wchar_t* out, u32 size)
{
    GetDlgItemTextW(dialog, item_id(item), out, (int)size);
}

// Lays the controls of all pages over one another in the same area, runs the dialog and returns 1
// for OK, 2 for anything else. page may be null; otherwise it gives the page to open with.
int option_pages_run(HWND owner, const wchar_t* title, const wchar_t* const* pages, u32 page_count,
                     const OptionItem* items, u32 count, u32* page, OptionAccept accept, void* accept_data)
{
    // Rows of the longest page decide the height, so switching pages never
    // resizes the dialog.
    u32 rows[32] = {};
    for (u32 i = 0; i < count; i++)
        if (items[i].page < 32) rows[items[i].page]++;
    u32 most = 0;
    for (u32 k = 0; k < page_count && k < 32; k++) most = rows[k] > most ? rows[k] : most;
    const short row = 11, left = 104, width = 440;
    // With 20 rows this is 8 + 220 + 30 = 258, and the list beside them gets 258 - 38 = 220,
    // exactly the height of the rows.
    const short height = (short)(8 + row * most + 30);
    DialogTemplate t(title, width, height);
    t.add(L"LISTBOX", L"", ID_PAGES, WS_BORDER | WS_TABSTOP | LBS_NOTIFY | WS_VSCROLL, 6, 8, 92,
          (short)(height - 38));
    // The next free row of each page. The third item of a page goes to 8 + 2 * 11 = 30, wherever
    // it stands in the list.
    u32 at[32] = {};
    for (u32 i = 0; i < count; i++) {
        const OptionItem& it = items[i];
        const short y = (short)(8 + row * at[it.page < 32 ? it.page : 0]++);
        const short w = (short)(width - left - 8);
        switch (it.kind) {
        case OPTION_HEADING: t.add(L"STATIC", it.text, item_id(i), SS_LEFT, left, (short)(y + 1), w, 9); break;
        case OPTION_CHECK:
            t.add(L"BUTTON", it.text, item_id(i), BS_AUTOCHECKBOX | WS_TABSTOP, (short)(left + 6), y, (short)(w - 6),
                  10);
            break;
        case OPTION_RADIO:
            // Only the first radio of a group gets WS_GROUP and the tab stop. Windows uses that
            // mark to bound the set in which checking one clears the rest and the arrow keys move.
            t.add(L"BUTTON", it.text, item_id(i),
                  BS_AUTORADIOBUTTON | (first_of_group(items, i) ? WS_GROUP | WS_TABSTOP : 0), (short)(left + 6), y,
                  (short)(w - 6), 10);
            break;
        case OPTION_NUMBER:
            t.add(L"STATIC", it.text, label_id(i), SS_LEFT, (short)(left + 6), (short)(y + 1), (short)(w - 60), 9);
            t.add(L"EDIT", L"", item_id(i), WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | WS_GROUP,
                  (short)(width - 56), y, 48, 10);
            break;
        case OPTION_TEXT:
            // A path: label and field share the row, the field the wider part.
            t.add(L"STATIC", it.text, label_id(i), SS_LEFT, (short)(left + 6), (short)(y + 1), 70, 9);
            t.add(L"EDIT", L"", item_id(i),
                  WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | WS_GROUP | (it.read_only ? ES_READONLY : 0),
                  (short)(left + 78), y, (short)(w - 78), 10);
            break;
        }
    }
    const short y = (short)(height - 20);
    // WS_GROUP closes off the last item's group, so the arrow keys do not run from its radios into
    // the buttons.
    t.add(L"BUTTON", L"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, (short)(width - 116), y, 52, 14);
    t.add(L"BUTTON", L"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, (short)(width - 60), y, 52, 14);
    Pages p = {pages, page_count, items, count, page ? *page : 0, accept, accept_data};
    const INT_PTR r = dlgtemplate_run(owner, t, pages_proc, (LPARAM)&p);
    // Done on Cancel as well, so the dialog can open next time on the page last seen.
    if (page) *page = p.page;
    return r == 1 ? 1 : 2;
}
