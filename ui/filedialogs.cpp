/*
 * Runs two modal dialogs whose templates are built in memory: one sets the pixel format and JPEG
 * options of a file job, the other picks lost work to recover. For the first, the formats on offer
 * are worked out before the layout, and the job is written to only on OK. For the second, each
 * change of the selected row refreshes the steps, the thumbnail, the name and the buttons, and OK
 * fills the caller's choice. Each dialog's state is a local of the function that runs it and
 * reaches the dialog procedure through DWLP_USER.
 */
#include "ui/filedialogs.h"

#include "document/canvas.h"
#include "fileio/filejob.h"
#include "fileio/imgfile.h"
#include "foundation/msgtab.h"
#include "foundation/wsb.h"
#include "history/histlist.h"
#include "history/history.h"
#include "history/rcvindex.h"
#include "history/rcvlist.h"
#include "toolkit/listctl.h"
#include "toolkit/dlgtemplate.h"

#include <wchar.h>

#include <functional>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Save Image.

enum : WORD {
    // The format radios take 111 to 115, so no other control may use an id in that range.
    ID_QUALITY = 101,
    ID_CHROMA_H = 102,
    ID_CHROMA_V = 103,
    // The pixel format radios: ID_FORMAT + the option value (1 to 5).
    ID_FORMAT = 110,
    // The own and PSD types' one colour mode radio.
    ID_COLOR_MODE = 120,
};

// The option values' texts, indexed by value.
const wchar_t* const k_format_texts[] = {
    L"",
    L"24bpp RGB (R8:G8:B8)",
    L"32bpp RGB (X8:R8:G8:B8)",
    L"32bpp Opacity+RGB (A8:R8:G8:B8)",
    L"8bpp Grayscale (G8)",
    L"16bpp Opacity+Gray (A8:G8)",
};

// Shared by the layout code and the dialog procedure. Loops over formats must also stop at five
// entries, since a full array would have no ending 0.
struct SaveImageState {
    FileJob* job;
    bool jpeg;
    bool grey;         // a greyscale canvas: its option lives in the grey slot
    u8 formats[5];     // the radios offered, in order; 0 ends
    u8 chosen;         // the checked one
};

// The radios of a type for the canvas's colour mode, and the one that an
// automatic option (0) stands for: with alpha on a transparent canvas.
void offered_formats(SaveImageState* s, bool transparent)
{
    const u32 type = s->job->file_type;
    const u8 none[5] = {};
    memcpy(s->formats, none, sizeof s->formats);
    u8 automatic = 0;
    // A type without a branch here, such as the own and PSD types, keeps an empty list and an
    // automatic value of 0, so no format radio is made or checked.
    if (s->grey) {
        if (type == FILE_TYPE_PNG) {
            s->formats[0] = EXPORT_OPTION_GREY, s->formats[1] = EXPORT_OPTION_GREY_ALPHA;
            automatic = transparent ? EXPORT_OPTION_GREY_ALPHA : EXPORT_OPTION_GREY;
        } else if (type == FILE_TYPE_BMP || type == FILE_TYPE_JPEG || type == FILE_TYPE_TGA) {
            s->formats[0] = automatic = EXPORT_OPTION_GREY;
        }
    } else if (type == FILE_TYPE_BMP) {
        s->formats[0] = EXPORT_OPTION_RGB, s->formats[1] = EXPORT_OPTION_RGB_CLEARED_ALPHA;
        s->formats[2] = EXPORT_OPTION_RGBA;
        automatic = transparent ? EXPORT_OPTION_RGBA : EXPORT_OPTION_RGB;
    } else if (type == FILE_TYPE_PNG || type == FILE_TYPE_TGA) {
        s->formats[0] = EXPORT_OPTION_RGB, s->formats[1] = EXPORT_OPTION_RGBA;
        automatic = transparent ? EXPORT_OPTION_RGBA : EXPORT_OPTION_RGB;
    } else if (type == FILE_TYPE_JPEG) {
        s->formats[0] = automatic = EXPORT_OPTION_RGB;
    }
    // Each type has two neighbouring slots, colour then grey: type 3 would use slot 6 for a colour
    // canvas and slot 7 for a grey one. Types from FILE_TYPE_OTHER on have no slot and read as 0.
    const u8 stored = type < FILE_TYPE_OTHER ? s->job->file_options[2 * type + (s->grey ? 1 : 0)] : 0;
    // A stored option counts only if this type offers it. A cleared-alpha value stored for PNG,
    // for example, matches no radio and gives way to the automatic one.
    s->chosen = automatic;
    for (u8 f : s->formats)
        if (f && f == stored) s->chosen = stored;
}

const wchar_t* group_heading(u32 type)
{
    switch (type) {
    case FILE_TYPE_NEV2: return L"NEV2 File";
    case FILE_TYPE_PSD:
    case FILE_TYPE_PSB: return L"PSD/PSB File";
    case FILE_TYPE_BMP: return L"BMP File";
    case FILE_TYPE_JPEG: return L"JPEG File";
    case FILE_TYPE_PNG: return L"PNG File";
    case FILE_TYPE_TGA: return L"TGA File";
    default: return L"";
    }
}

// The state pointer is null until WM_INITDIALOG stores it, and messages can arrive before that.
INT_PTR CALLBACK save_image_proc(HWND dialog, UINT message, WPARAM wp, LPARAM lp)
{
    auto* s = reinterpret_cast<SaveImageState*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        // Stored before any control is filled: setting the quality text below sends EN_CHANGE
        // straight back into this procedure, which reads the pointer again.
        SetWindowLongPtrW(dialog, DWLP_USER, lp);
        s = reinterpret_cast<SaveImageState*>(lp);
        if (s->chosen) CheckRadioButton(dialog, ID_FORMAT + 1, ID_FORMAT + 5, ID_FORMAT + s->chosen);
        // The mode the file is written in: shown chosen, though not to be changed.
        CheckDlgButton(dialog, ID_COLOR_MODE, BST_CHECKED);
        if (s->jpeg) {
            SetDlgItemInt(dialog, ID_QUALITY, s->job->jpeg_quality, FALSE);
            CheckDlgButton(dialog, ID_CHROMA_H, s->job->jpeg_chroma_h ? BST_CHECKED : BST_UNCHECKED);
            CheckDlgButton(dialog, ID_CHROMA_V, s->job->jpeg_chroma_v ? BST_CHECKED : BST_UNCHECKED);
        }
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wp) == ID_QUALITY && HIWORD(wp) == EN_CHANGE && s && s->jpeg) {
            // The quality stops at 100: a number typed past it shows as 100
            // at once, so the box holds what the file is written with.
            wchar_t text[32] = {};
            GetDlgItemTextW(dialog, ID_QUALITY, text, NEV_COUNTOF(text));
            bool past = false;
            u32 q = 0;
            // Stops at the first value above 100, so q cannot pass 1009 and cannot overflow.
            // "1005" runs 1, 10, 100, 1005 and is past; "0050" ends at 50 and is left as typed.
            for (const wchar_t* p = text; *p >= L'0' && *p <= L'9' && !past; p++) past = (q = q * 10 + (u32)(*p - L'0')) > 100;
            if (past) {
                // This sends EN_CHANGE again from inside the handler; the nested call reads 100,
                // which is not past the limit, so it goes no deeper.
                SetDlgItemTextW(dialog, ID_QUALITY, L"100");
                // Replacing the text moves the caret to the start; this puts it back behind the
                // third digit, where typing goes on.
                SendDlgItemMessageW(dialog, ID_QUALITY, EM_SETSEL, 3, 3);
                MessageBeep(MB_OK);
            }
            return TRUE;
        }
        if (LOWORD(wp) == IDOK) {
            // If no radio is checked, chosen keeps the value it had when the dialog opened.
            for (u8 f : s->formats)
                if (f && IsDlgButtonChecked(dialog, ID_FORMAT + f) == BST_CHECKED) s->chosen = f;
            const u32 type = s->job->file_type;
            // The same slot offered_formats read. An automatic choice becomes an explicit one here
            // once the user presses OK, while a type without format radios leaves its slot alone.
            if (s->chosen && type < FILE_TYPE_OTHER) s->job->file_options[2 * type + (s->grey ? 1 : 0)] = s->chosen;
            if (s->jpeg) {
                // Digits only (the box takes no others): any number past 100,
                // however long, is 100; an empty box keeps the last quality.
                wchar_t text[32] = {};
                GetDlgItemTextW(dialog, ID_QUALITY, text, NEV_COUNTOF(text));
                bool digits = text[0] != 0;
                u32 q = 0;
                for (const wchar_t* p = text; *p && digits; p++) {
                    digits = *p >= L'0' && *p <= L'9';
                    // Sticks at 101 once past the limit, so a long number cannot wrap round:
                    // "9999" runs 9, 99, 101, 101 and is stored as 100.
                    if (digits) q = q * 10 + (u32)(*p - L'0') > 100 ? 101 : q * 10 + (u32)(*p - L'0');
                }
                if (digits) s->job->jpeg_quality = q > 100 ? 100 : q;
                // A grey canvas's boxes stand disabled: its flags stay as they were.
                if (!s->grey) {
                    s->job->jpeg_chroma_h = IsDlgButtonChecked(dialog, ID_CHROMA_H) == BST_CHECKED;
                    s->job->jpeg_chroma_v = IsDlgButtonChecked(dialog, ID_CHROMA_V) == BST_CHECKED;
                }
            }
            EndDialog(dialog, 1);
            return TRUE;
        }
        // Nothing has been written to the job by now, so cancelling needs no undoing.
        if (LOWORD(wp) == IDCANCEL) {
            EndDialog(dialog, 2);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

} // namespace

// Returns 1 for OK and 2 for everything else, including a dialog that could not be run. A job
// without a canvas is treated as an opaque colour one of size 0 x 0.
int save_image_dialog(HWND owner, FileJob* job, StringId title)
{
    const Canvas* c = job->canvas;
    SaveImageState s = {};
    s.job = job;
    s.jpeg = job->file_type == FILE_TYPE_JPEG;
    s.grey = c && c->format.color_mode == 1;
    // Needs the job and the grey flag set first. A canvas counts as transparent when the low three
    // bits of its background mode are all 0.
    offered_formats(&s, c && !(c->format.background_mode & 7));
    // "Export - picture.png": the command, then the file it writes.
    const wchar_t* slash = wcsrchr(job->path, L'\\');
    wchar_t caption[320];
    wsb_format(caption, NEV_COUNTOF(caption), L"%s - %s", text_or(title, L"Save"), slash ? slash + 1 : job->path);
    const i32 width = c ? c->width : 0, height = c ? c->height : 0;
    wchar_t size_text[64];
    wsb_format(size_text, NEV_COUNTOF(size_text), L"%dpx \u00D7 %dpx", width, height);

    const short inner = 8, right = 212;
    // Export only: the size the file gets, the canvas's until another is chosen.
    const bool exporting = job->export_copy != 0;
    short y = 6, group_top;
    // The template wants its height when it is constructed, but the height is known only after the
    // last control is placed. Controls are therefore queued and added at the end.
    std::vector<std::function<void(DialogTemplate&)>> items;
    auto add = [&](const wchar_t* cls, const wchar_t* text, WORD id, DWORD style, short x, short yy, short w, short h) {
        // Positions are captured by value, so later changes of y do not move a queued control.
        // Texts are captured as pointers and must live until the queue is run, as size_text does.
        items.push_back([=](DialogTemplate& t) { t.add(cls, text, id, style, x, yy, w, h); });
    };
    if (exporting) {
        group_top = y;
        y += 12;
        add(L"STATIC", L"Canvas :", 0xFFFF, SS_LEFT, inner + 6, y, 50, 10);
        add(L"STATIC", size_text, 0xFFFF, SS_LEFT, inner + 60, y, 130, 10);
        y += 13;
        add(L"STATIC", L"Save Size :", 0xFFFF, SS_LEFT, inner + 6, y, 50, 10);
        add(L"STATIC", size_text, 0xFFFF, SS_LEFT, inner + 60, y, 130, 10);
        y += 16;
        // The box is queued after its contents because its height depends on them: from group_top
        // 6, y goes to 18, 31 and 47, giving a height of 41.
        add(L"BUTTON", L"Save Size", 0xFFFF, BS_GROUPBOX, inner, group_top, right - inner, y - group_top);
        y += 6;
    }
    group_top = y;
    y += 12;
    const u32 type = job->file_type;
    if (type == FILE_TYPE_NEV2 || type == FILE_TYPE_PSD || type == FILE_TYPE_PSB) {
        add(L"STATIC", L"Color Mode:", 0xFFFF, SS_LEFT, inner + 6, y, 70, 10);
        y += 12;
        add(L"BUTTON", s.grey ? L"Grayscale" : L"RGB Color", ID_COLOR_MODE, BS_AUTORADIOBUTTON | WS_GROUP | WS_DISABLED,
            inner + 14, y, 170, 11);
        y += 14;
    } else if (s.formats[0]) {
        add(L"STATIC", L"Pixel Format:", 0xFFFF, SS_LEFT, inner + 6, y, 70, 10);
        y += 12;
        // Only the first radio has WS_GROUP, which makes the set exclusive up to the next control
        // with that style: the quality box for JPEG, the OK button otherwise.
        for (int i = 0; i < 5 && s.formats[i]; i++) {
            const u8 f = s.formats[i];
            add(L"BUTTON", k_format_texts[f], (WORD)(ID_FORMAT + f),
                BS_AUTORADIOBUTTON | WS_TABSTOP | (i == 0 ? WS_GROUP : 0), inner + 14, y, 180, 11);
            y += 13;
        }
        y += 2;
    }
    if (s.jpeg) {
        add(L"STATIC", L"Compression Quality:", 0xFFFF, SS_LEFT, inner + 6, y + 2, 80, 10);
        add(L"EDIT", L"", ID_QUALITY, WS_BORDER | WS_TABSTOP | ES_NUMBER | ES_AUTOHSCROLL | WS_GROUP, inner + 90, y, 40,
            13);
        y += 18;
        add(L"STATIC", L"Chroma Downsampling:", 0xFFFF, SS_LEFT, inner + 6, y, 90, 10);
        y += 12;
        // A greyscale JPEG has one component and no colour to downsample:
        // the boxes are shown, greyed out.
        const DWORD chroma = BS_AUTOCHECKBOX | WS_TABSTOP | (s.grey ? WS_DISABLED : 0);
        add(L"BUTTON", L"Horizontal", ID_CHROMA_H, chroma, inner + 14, y, 80, 12);
        add(L"BUTTON", L"Vertical", ID_CHROMA_V, chroma, inner + 100, y, 80, 12);
        y += 16;
    }
    add(L"BUTTON", group_heading(type), 0xFFFF, BS_GROUPBOX, inner, group_top, right - inner, y - group_top);
    y += 8;
    // Counted back from the right edge of the group box: OK spans 106 to 156 and Cancel 162 to
    // 212, with a gap of 6.
    add(L"BUTTON", L"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, right - 106, y, 50, 14);
    add(L"BUTTON", L"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, right - 50, y, 50, 14);
    y += 20;
    // The width is 212 + 8, so the right margin equals the left one.
    DialogTemplate t(caption, right + inner, y);
    for (auto& item : items) item(t);
    // Returns only once the dialog has closed, so a pointer to the local state stays good for as
    // long as the procedure uses it.
    const INT_PTR r = dlgtemplate_run(owner, t, save_image_proc, (LPARAM)&s);
    return r == 1 ? 1 : 2;
}

// ---------------------------------------------------------------------------
// Recover Work.

namespace {

enum : WORD {
    ID_DOCUMENTS = 201,
    ID_THUMB = 202,
    ID_STEPS = 203,
    ID_NAME = 204,
    ID_DELETE = 205,
    ID_STEP_LIST = 206,
};

// The list belongs to recover_work_dialog, which creates and frees it; the choice belongs to its
// caller.
struct RecoverState {
    RecoveryList* list;
    RecoverWorkChoice* choice;
    HWND steps_control; // the step list (a list control where the dialog is a framework one)
};

// Turns a list box row into its entry by counting list nodes, so rows must stand in list order.
// LB_ERR (-1) skips the loop and gives null, as does an index past the end; index 2 steps twice
// and gives the third entry.
RecoveryEntry* entry_at(RecoverState* s, LRESULT index)
{
    RecoveryEntry* e = s->list ? s->list->first : nullptr;
    for (; e && index > 0; index--) e = e->next;
    return index == 0 ? e : nullptr;
}

void documents_fill(HWND dialog, RecoverState* s)
{
    HWND box = GetDlgItem(dialog, ID_DOCUMENTS);
    // Resetting also drops the selection. Callers select a row again and call selection_changed
    // themselves, because LB_SETCURSEL sends no LBN_SELCHANGE.
    SendMessageW(box, LB_RESETCONTENT, 0, 0);
    for (RecoveryEntry* e = s->list ? s->list->first : nullptr; e; e = e->next) {
        static const wchar_t* const states[] = {L"Unsaved", L"Saved", L"", L"Opened", L"Crashed"};
        wchar_t row[400];
        // Work that has no path is listed by its recovery folder, and a state outside the table
        // shows empty brackets.
        wsb_format(row, NEV_COUNTOF(row), L"%s  [%s]", e->path && e->path[0] ? e->path : e->folder,
                   e->state < 5 ? states[e->state] : L"");
        SendMessageW(box, LB_ADDSTRING, 0, (LPARAM)row);
    }
}

// The step rows of the chosen document, oldest at the bottom as the
// history list shows them.
void steps_fill(HWND dialog, RecoverState* s, RecoveryEntry* e)
{
    HWND box = GetDlgItem(dialog, ID_STEP_LIST);
    SendMessageW(box, LB_RESETCONTENT, 0, 0);
    // Also called for a null entry, so the control is told when nothing is selected, and before
    // e->steps is looked at.
    recovery_entry_show_steps(dialog, e, s->steps_control);
    if (!e || !e->steps) return;
    history_list_setup_control(dialog, e->steps, s->steps_control);
    static const wchar_t* const kinds[] = {L"", L"Operation", L"Recovery Point", L"Saved", L"Saved (other)",
                                           L"Branch", L"..."};
    for (auto* r = static_cast<HistoryListRow*>(e->steps->rows.last); r; r = r->prev) {
        // A row without cells has no cells[0] to read.
        if (!r->cell_count) continue;
        const HistoryListCell& c = r->cells[0];
        wchar_t row[96];
        // A cell standing for several steps shows their number, as in "Operation x 12"; a single
        // one shows its step id, as in "Operation 57". An unknown kind uses the empty text at
        // index 0.
        if (c.count > 1)
            wsb_format(row, NEV_COUNTOF(row), L"%s x %u", kinds[c.kind < 7 ? c.kind : 0], c.count);
        else
            wsb_format(row, NEV_COUNTOF(row), L"%s %llu", kinds[c.kind < 7 ? c.kind : 0], (unsigned long long)c.step_id);
        SendMessageW(box, LB_ADDSTRING, 0, (LPARAM)row);
    }
}

void thumb_draw(const DRAWITEMSTRUCT* d, RecoveryEntry* e)
{
    // Painted first, so the box is plain grey without a thumbnail and grey around one that does
    // not fill it.
    FillRect(d->hDC, &d->rcItem, (HBRUSH)GetStockObject(GRAY_BRUSH));
    if (!e || !e->thumbnail || !e->thumbnail->pixels) return;
    const HistoryImage* im = e->thumbnail;
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = (LONG)im->width;
    // A negative height tells GDI that the rows run from top to bottom.
    bi.bmiHeader.biHeight = -(LONG)im->height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    const int w = d->rcItem.right - d->rcItem.left, h = d->rcItem.bottom - d->rcItem.top;
    // Fitted into the box, never enlarged.
    double k = 1.0;
    // The height test uses the scale the width already asked for. A 400 x 300 image in a 200 x 90
    // box first gets 0.5, is still 150 high, and ends at 0.3: 120 x 90, drawn 40 from the left.
    if ((int)im->width > w) k = (double)w / im->width;
    if ((int)im->height * k > h) k = (double)h / im->height;
    const int dw = (int)(im->width * k), dh = (int)(im->height * k);
    SetStretchBltMode(d->hDC, HALFTONE);
    StretchDIBits(d->hDC, d->rcItem.left + (w - dw) / 2, d->rcItem.top + (h - dh) / 2, dw, dh, 0, 0, (int)im->width,
                  (int)im->height, im->pixels, &bi, DIB_RGB_COLORS, SRCCOPY);
}

// Brings everything that depends on the selected row up to date. It must run after each change of
// the selection, including those made by code.
void selection_changed(HWND dialog, RecoverState* s)
{
    RecoveryEntry* e = entry_at(s, SendDlgItemMessageW(dialog, ID_DOCUMENTS, LB_GETCURSEL, 0, 0));
    // The thumbnail is loaded when its entry is first selected and found on the entry afterwards;
    // if loading leaves it null, the next selection tries again.
    if (e && !e->thumbnail) recovery_entry_load_thumbnail(e);
    steps_fill(dialog, s, e);
    // The redraw arrives as WM_DRAWITEM, which looks up the selected entry again.
    InvalidateRect(GetDlgItem(dialog, ID_THUMB), nullptr, TRUE);
    // An open entry can be looked at but neither recovered nor deleted.
    const bool usable = e && !e->open;
    EnableWindow(GetDlgItem(dialog, IDOK), usable);
    EnableWindow(GetDlgItem(dialog, ID_DELETE), usable);
    if (e) {
        const wchar_t* name = e->path && e->path[0] ? e->path : L"";
        // A path such as "C:\art\cat.png" suggests the name "cat.png"; work without a path starts
        // with an empty name.
        const wchar_t* slash = wcsrchr(name, L'\\');
        SetDlgItemTextW(dialog, ID_NAME, slash ? slash + 1 : name);
    }
}

// The point to restore, the step the canvas is to be at and the end of the
// chain: the newest recovery point not past the step that was current when
// the work was lost, that step, and the newest of the steps undone from it,
// so that the canvas comes back as it was and Redo still has those steps.
bool choice_from(RecoveryEntry* e, RecoverWorkChoice* c)
{
    // The index is read from the folder just for this call. The choice is written only when a
    // recovery point exists, so a false result leaves it untouched.
    CanvasHistory* index = nullptr;
    if (history_folder_index_for_display(&index, e->folder) != 0) return false;
    auto* point = static_cast<HistorySession*>(index->scan_recovery_points.last);
    if (point) {
        wsb_copy(c->folder, NEV_COUNTOF(c->folder), e->folder);
        memcpy(c->uuid, e->uuid, 16);
        // The restore gives way to an older point when this one is past the
        // current step.
        c->point_id = point->step_id;
        c->redo_stop_id = history_folder_current_step(index);
        c->redo_stops = 1;
        // Follows the line above, since the search for the newest undone step starts from the
        // current step.
        c->target_id = history_folder_redo_tip(index, c->redo_stop_id);
        c->mode = RECOVERY_MODE_POINT;
        c->auto_redo = 1;
    }
    // The point lies within the index, so its id was copied before this; the return below merely
    // compares the pointer with null.
    history_index_free(&index);
    return point != nullptr;
}

INT_PTR CALLBACK recover_proc(HWND dialog, UINT message, WPARAM wp, LPARAM lp)
{
    auto* s = reinterpret_cast<RecoverState*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(dialog, DWLP_USER, lp);
        s = reinterpret_cast<RecoverState*>(lp);
        // Set before the first selection_changed, which hands this control to the history code.
        s->steps_control = GetDlgItem(dialog, ID_STEPS);
        documents_fill(dialog, s);
        // Limits typing only. A longer name set by selection_changed stays in the box and is cut
        // to the buffer when OK reads it.
        SendDlgItemMessageW(dialog, ID_NAME, EM_LIMITTEXT, 31, 0);
        // On an empty list this selects nothing; selection_changed then finds no entry and
        // disables Recover and Delete.
        SendDlgItemMessageW(dialog, ID_DOCUMENTS, LB_SETCURSEL, 0, 0);
        selection_changed(dialog, s);
        return TRUE;
    case WM_DRAWITEM:
        if (wp == ID_THUMB && s) {
            thumb_draw(reinterpret_cast<const DRAWITEMSTRUCT*>(lp),
                       entry_at(s, SendDlgItemMessageW(dialog, ID_DOCUMENTS, LB_GETCURSEL, 0, 0)));
            return TRUE;
        }
        break;
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case ID_DOCUMENTS:
            if (HIWORD(wp) == LBN_SELCHANGE) selection_changed(dialog, s);
            return TRUE;
        case ID_DELETE: {
            const LRESULT i = SendDlgItemMessageW(dialog, ID_DOCUMENTS, LB_GETCURSEL, 0, 0);
            RecoveryEntry* e = entry_at(s, i);
            if (!e || e->open) return TRUE;
            // The control was set up with this entry's steps, so it has to let go of them before
            // the entry is deleted.
            recovery_entry_show_steps(dialog, nullptr, s->steps_control);
            recovery_entry_delete(&e);
            // Positions after the deleted entry have shifted, so the rows are built again to match
            // the list that entry_at counts through.
            documents_fill(dialog, s);
            // Deleting row 3 selects row 2; deleting row 0 selects the entry that moved up into
            // its place.
            SendDlgItemMessageW(dialog, ID_DOCUMENTS, LB_SETCURSEL, i > 0 ? i - 1 : 0, 0);
            selection_changed(dialog, s);
            return TRUE;
        }
        case IDOK: {
            RecoveryEntry* e = entry_at(s, SendDlgItemMessageW(dialog, ID_DOCUMENTS, LB_GETCURSEL, 0, 0));
            // When the history cannot be read or holds no recovery point, the dialog stays open
            // for another selection.
            if (!e || e->open || !choice_from(e, s->choice)) return TRUE;
            GetDlgItemTextW(dialog, ID_NAME, s->choice->name, NEV_COUNTOF(s->choice->name));
            EndDialog(dialog, 1);
            return TRUE;
        }
        case IDCANCEL: EndDialog(dialog, 0); return TRUE;
        }
        break;
    // Sent while the child windows still exist, on every way of closing. The steps are detached
    // here, before recover_work_dialog frees the list they come from.
    case WM_DESTROY:
        if (s) {
            recovery_entry_show_steps(dialog, nullptr, s->steps_control);
            s->steps_control = nullptr;
        }
        break;
    }
    return FALSE;
}

} // namespace

// Returns 1 with the choice filled, or 0 with it as the caller passed it.
int recover_work_dialog(HWND owner, RecoverWorkChoice* choice)
{
    RecoverState s = {};
    s.choice = choice;
    s.list = recovery_list_create();
    DialogTemplate t(L"Recover Work", 330, 210);
    // Made without LBS_SORT: sorted rows would no longer match the list positions that entry_at
    // relies on.
    t.add(L"LISTBOX", L"", ID_DOCUMENTS, WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, 8, 8,
          200, 90);
    t.add(L"STATIC", L"", ID_THUMB, SS_OWNERDRAW, 216, 8, 106, 90);
    // Has no size and so is not seen: it is the control handed to the history code, while the
    // visible step rows go into the list box below.
    t.add(L"STATIC", L"", ID_STEPS, SS_LEFT, 0, 0, 0, 0);
    t.add(L"LISTBOX", L"", ID_STEP_LIST, WS_BORDER | WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOSEL, 8, 104, 314, 60);
    t.add(L"STATIC", L"Name:", 0xFFFF, SS_LEFT, 8, 172, 30, 10);
    t.add(L"EDIT", L"", ID_NAME, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 40, 170, 168, 13);
    t.add(L"BUTTON", L"&Delete", ID_DELETE, BS_PUSHBUTTON | WS_TABSTOP, 160, 190, 50, 14);
    t.add(L"BUTTON", L"&Recover", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 216, 190, 50, 14);
    t.add(L"BUTTON", L"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 272, 190, 50, 14);
    const INT_PTR r = dlgtemplate_run(owner, t, recover_proc, (LPARAM)&s);
    recovery_list_free(&s.list);
    return r == 1 ? 1 : 0;
}
