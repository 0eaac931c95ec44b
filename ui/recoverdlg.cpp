#include "ui/recoverdlg.h"

#include "foundation/msgtab.h"
#include "foundation/wsb.h"
#include "history/histlist.h"
#include "history/history.h"
#include "history/rcvindex.h"
#include "history/rcvlist.h"
#include "toolkit/listctl.h"
#include "toolkit/dlgtemplate.h"

#include <wchar.h>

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

struct RecoverState {
    RecoveryList* list;
    RecoverWorkChoice* choice;
    HWND steps_control; // the step list (a list control where the dialog is a framework one)
};

RecoveryEntry* entry_at(RecoverState* s, LRESULT index)
{
    RecoveryEntry* e = s->list ? s->list->first : nullptr;
    for (; e && index > 0; index--) e = e->next;
    return index == 0 ? e : nullptr;
}

void documents_fill(HWND dialog, RecoverState* s)
{
    HWND box = GetDlgItem(dialog, ID_DOCUMENTS);
    SendMessageW(box, LB_RESETCONTENT, 0, 0);
    for (RecoveryEntry* e = s->list ? s->list->first : nullptr; e; e = e->next) {
        static const wchar_t* const states[] = {L"Unsaved", L"Saved", L"", L"Opened", L"Crashed"};
        wchar_t row[400];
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
    recovery_entry_show_steps(dialog, e, s->steps_control);
    if (!e || !e->steps) return;
    history_list_setup_control(dialog, e->steps, s->steps_control);
    static const wchar_t* const kinds[] = {L"", L"Operation", L"Recovery Point", L"Saved", L"Saved (other)",
                                           L"Branch", L"..."};
    for (auto* r = static_cast<HistoryListRow*>(e->steps->rows.last); r; r = r->prev) {
        if (!r->cell_count) continue;
        const HistoryListCell& c = r->cells[0];
        wchar_t row[96];
        if (c.count > 1)
            wsb_format(row, NEV_COUNTOF(row), L"%s x %u", kinds[c.kind < 7 ? c.kind : 0], c.count);
        else
            wsb_format(row, NEV_COUNTOF(row), L"%s %llu", kinds[c.kind < 7 ? c.kind : 0], (unsigned long long)c.step_id);
        SendMessageW(box, LB_ADDSTRING, 0, (LPARAM)row);
    }
}

void thumb_draw(const DRAWITEMSTRUCT* d, RecoveryEntry* e)
{
    FillRect(d->hDC, &d->rcItem, (HBRUSH)GetStockObject(GRAY_BRUSH));
    if (!e || !e->thumbnail || !e->thumbnail->pixels) return;
    const HistoryImage* im = e->thumbnail;
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = (LONG)im->width;
    bi.bmiHeader.biHeight = -(LONG)im->height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    const int w = d->rcItem.right - d->rcItem.left, h = d->rcItem.bottom - d->rcItem.top;
    // Fitted into the box, never enlarged.
    double k = 1.0;
    if ((int)im->width > w) k = (double)w / im->width;
    if ((int)im->height * k > h) k = (double)h / im->height;
    const int dw = (int)(im->width * k), dh = (int)(im->height * k);
    SetStretchBltMode(d->hDC, HALFTONE);
    StretchDIBits(d->hDC, d->rcItem.left + (w - dw) / 2, d->rcItem.top + (h - dh) / 2, dw, dh, 0, 0, (int)im->width,
                  (int)im->height, im->pixels, &bi, DIB_RGB_COLORS, SRCCOPY);
}

void selection_changed(HWND dialog, RecoverState* s)
{
    RecoveryEntry* e = entry_at(s, SendDlgItemMessageW(dialog, ID_DOCUMENTS, LB_GETCURSEL, 0, 0));
    if (e && !e->thumbnail) recovery_entry_load_thumbnail(e);
    steps_fill(dialog, s, e);
    InvalidateRect(GetDlgItem(dialog, ID_THUMB), nullptr, TRUE);
    const bool usable = e && !e->open;
    EnableWindow(GetDlgItem(dialog, IDOK), usable);
    EnableWindow(GetDlgItem(dialog, ID_DELETE), usable);
    if (e) {
        const wchar_t* name = e->path && e->path[0] ? e->path : L"";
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
        c->target_id = history_folder_redo_tip(index, c->redo_stop_id);
        c->mode = RECOVERY_MODE_POINT;
        c->auto_redo = 1;
    }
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
        s->steps_control = GetDlgItem(dialog, ID_STEPS);
        documents_fill(dialog, s);
        SendDlgItemMessageW(dialog, ID_NAME, EM_LIMITTEXT, 31, 0);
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
            recovery_entry_show_steps(dialog, nullptr, s->steps_control);
            recovery_entry_delete(&e);
            documents_fill(dialog, s);
            SendDlgItemMessageW(dialog, ID_DOCUMENTS, LB_SETCURSEL, i > 0 ? i - 1 : 0, 0);
            selection_changed(dialog, s);
            return TRUE;
        }
        case IDOK: {
            RecoveryEntry* e = entry_at(s, SendDlgItemMessageW(dialog, ID_DOCUMENTS, LB_GETCURSEL, 0, 0));
            if (!e || e->open || !choice_from(e, s->choice)) return TRUE;
            GetDlgItemTextW(dialog, ID_NAME, s->choice->name, NEV_COUNTOF(s->choice->name));
            EndDialog(dialog, 1);
            return TRUE;
        }
        case IDCANCEL: EndDialog(dialog, 0); return TRUE;
        }
        break;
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

int recover_work_dialog(HWND owner, RecoverWorkChoice* choice)
{
    RecoverState s = {};
    s.choice = choice;
    s.list = recovery_list_create();
    DialogTemplate t(L"Recover Work", 330, 210);
    t.add(L"LISTBOX", L"", ID_DOCUMENTS, WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, 8, 8,
          200, 90);
    t.add(L"STATIC", L"", ID_THUMB, SS_OWNERDRAW, 216, 8, 106, 90);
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
