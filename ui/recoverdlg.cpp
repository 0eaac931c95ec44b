#include "ui/recoverdlg.h"

#include "fileio/filejob.h"
#include "fileviewer/thumbsvc.h"
#include "foundation/err.h"
#include "foundation/file.h"
#include "foundation/msgtab.h"
#include "foundation/wsb.h"
#include "history/histlist.h"
#include "history/history.h"
#include "history/rcvindex.h"
#include "history/rcvlist.h"
#include "history/store.h"
#include "raster/imgbuf.h"
#include "toolkit/listctl.h"
#include "toolkit/dlgtemplate.h"

#include <wchar.h>

#include <cstring>

#include <algorithm>
#include <vector>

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
    ID_SORT = 207,
    ID_AUTO_REDO = 208,
    // The works list's column headers, over the columns they name.
    ID_HEAD_DATE = 210,
    ID_HEAD_STATUS = 211,
    ID_HEAD_PROTECTION = 212,
    ID_HEAD_PATH = 213,
};

enum : StringId {
    RcvStat_Unsaved = 0x203BE,
    RcvStat_Saved = 0x203BF,
    RcvStat_Unlinked = 0x203C0,
    RcvStat_Opened = 0x203C1,
    RcvStat_Crashed = 0x203C2,
    RcvProt_None = 0x203C3,
    RcvProt_Part = 0x203C4,
    RcvProt_All = 0x203C5,
};

// The works list's row height in pixels; its square thumbnail cell is as wide.
constexpr int kRowHeight = 36;
constexpr int kCellMargin = 4;

const wchar_t* status_text(u8 state)
{
    switch (state) {
    case 0: return text_or(RcvStat_Unsaved, L"Unsaved");
    case 1: return text_or(RcvStat_Saved, L"Saved");
    case 2: return text_or(RcvStat_Unlinked, L"Unlinked");
    case 3: return text_or(RcvStat_Opened, L"Opened");
    case 4: return text_or(RcvStat_Crashed, L"Crashed");
    default: return L"";
    }
}

const wchar_t* protection_text(u8 protection)
{
    switch (protection) {
    case 1: return text_or(RcvProt_Part, L"Partly Protected");
    case 2: return text_or(RcvProt_All, L"Protected");
    default: return text_or(RcvProt_None, L"Deleted");
    }
}

// The sort modes of recovery_sort_mode, in the drop-down's order.
const wchar_t* const k_sort_texts[] = {L"Created Time", L"Last Modified Time ", L"Target Filename"};

struct RecoverState {
    RecoveryList* list;
    RecoverWorkChoice* choice;
    HWND steps_control; // the step list (a list control where the dialog is a framework one)
    // Left edges of the thumbnail, date, status, protection and path
    // columns and the right end, in list client pixels.
    int columns[6];
    std::vector<const RecoveryEntry*> thumb_failed;
    HWND dialog;
    ThumbOwner* thumbs; // the rows' thumbnails come back to the dialog through it
};

RecoveryEntry* entry_at(RecoverState* s, LRESULT index)
{
    RecoveryEntry* e = s->list ? s->list->first : nullptr;
    for (; e && index > 0; index--) e = e->next;
    return index == 0 ? e : nullptr;
}

std::vector<RecoveryEntry*> selected_entries(HWND dialog, RecoverState* s)
{
    HWND box = GetDlgItem(dialog, ID_DOCUMENTS);
    std::vector<RecoveryEntry*> out;
    const LRESULT n = SendMessageW(box, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; i++)
        if (SendMessageW(box, LB_GETSEL, i, 0) > 0)
            if (RecoveryEntry* e = entry_at(s, i)) out.push_back(e);
    return out;
}

// One row's text: its four columns, tab-separated, as the row draws them.
void row_text(const RecoveryEntry* e, wchar_t* out, u32 capacity)
{
    const FILETIME ft = {(DWORD)e->modified, (DWORD)((u64)e->modified >> 32)};
    SYSTEMTIME st = {};
    FileTimeToSystemTime(&ft, &st);
    wsb_format(out, capacity, L"%04d-%02d-%02d %02d:%02d:%02d\t%s\t%s\t%s", st.wYear, st.wMonth, st.wDay, st.wHour,
               st.wMinute, st.wSecond, status_text(e->state), protection_text(e->protection),
               e->path && e->path[0] ? e->path : e->folder);
}

// The thumbnail service's render callback: the newest thumbnail of the
// work's folder (the item's path after the store root), scaled to the box.
ErrorCode work_thumb_render(FileJob* job, bool phase, i32)
{
    ThumbItem* it = job->thumb_item;
    ErrorCode e = 0;
    if (!phase) {
        const wchar_t* slash = wcsrchr(it->path, L'\\');
        HistoryImage* im = nullptr;
        e = recovery_folder_read_thumbnail(slash ? slash + 1 : it->path, &im);
        if (!e && !im) e = ERROR_FILE_NOT_FOUND;
        ImageBuffer* src = nullptr;
        if (!e && !(src = imgbuf_create((i32)im->width, (i32)im->height, 4))) e = ERR_NOMEM;
        if (!e) {
            for (u32 y = 0; y < im->height; y++)
                memcpy(imgbuf_row(src, (i32)y), im->pixels + (size_t)y * im->width, (size_t)im->width * 4);
            it->result = src;
            it->stage = THUMB_STAGE_DECODED;
        }
        history_image_release(&im);
    } else {
        e = thumb_render_from_imgbuf(job, job->thumb_group, it);
        if (!e) it->stage = THUMB_STAGE_DONE;
    }
    return e ? thumb_item_fail(it, e) : 0;
}

// A row's thumbnail arrived: kept by its work (it is also the preview) when
// the work is still listed and has none yet.
void work_thumb_arrived(ThumbOwner* owner, ThumbItem* item)
{
    auto* s = owner ? (RecoverState*)owner->owner : nullptr;
    if (!s || !item || !s->list) return;
    LRESULT row = 0;
    RecoveryEntry* e = s->list->first;
    for (; e && e != item->asset_item; e = e->next) row++;
    if (!e || e->thumbnail) return;
    const ThumbImage* im = item->thumb_image;
    if (item->stage == THUMB_STAGE_DONE && im && im->kind != THUMB_PIXELS_GREY) {
        HistoryImage* h = history_image_create(im->width, im->height);
        if (!h) return;
        thumb_image_to_xrgb(im, h->pixels);
        e->thumbnail = h;
    } else if (item->stage == THUMB_STAGE_FAILED || item->stage == THUMB_STAGE_CACHE_FAILED) {
        // A work without any thumbnail file shows none; a file that cannot
        // be read shows the error.
        if (item->error == ERROR_FILE_NOT_FOUND) return;
        if (std::find(s->thumb_failed.begin(), s->thumb_failed.end(), e) == s->thumb_failed.end())
            s->thumb_failed.push_back(e);
    } else {
        return;
    }
    HWND box = GetDlgItem(s->dialog, ID_DOCUMENTS);
    RECT r;
    if (SendMessageW(box, LB_GETITEMRECT, (WPARAM)row, (LPARAM)&r) != LB_ERR) InvalidateRect(box, &r, FALSE);
    InvalidateRect(GetDlgItem(s->dialog, ID_THUMB), nullptr, TRUE);
}

// Asks the thumbnail service for the thumbnails of the works that have none:
// a check makes a missing or outdated one, a load brings the stored one. The
// box is the preview's, so that one picture serves the row and the preview.
void thumbs_request(HWND dialog, RecoverState* s)
{
    if (!s->thumbs || !s->list) return;
    thumb_request_cancel(s->thumbs);
    RECT box = {};
    GetClientRect(GetDlgItem(dialog, ID_THUMB), &box);
    if (box.right <= 0 || box.bottom <= 0) return;
    ThumbRequest* r = thumb_request_create(THUMB_KIND_NEW, s->thumbs, 0, work_thumb_render, work_thumb_arrived,
                                           box.right, box.bottom, nullptr);
    if (!r) return;
    // The cache keys the works by their folder below the store's own folder.
    const wchar_t* root = history_store_root();
    const wchar_t* last = wcsrchr(root, L'\\');
    const u32 key_offset = last ? (u32)(last - root + 1) : 0;
    i32 i = 0;
    for (RecoveryEntry* e = s->list->first; e; e = e->next, i++) {
        if (e->open || e->thumbnail ||
            std::find(s->thumb_failed.begin(), s->thumb_failed.end(), e) != s->thumb_failed.end())
            continue;
        wchar_t path[FILE_PATH_MAX];
        wsb_format(path, NEV_COUNTOF(path), L"%s\\%s", root, e->folder);
        if (ThumbItem* it = thumb_request_add(r, i, (u64)e->modified, path, key_offset)) it->asset_item = e;
        if (ThumbItem* it = thumb_request_add_load(r, i, (u64)e->modified, path, key_offset)) it->asset_item = e;
    }
    thumb_request_submit(r, 0, i > 0 ? i - 1 : 0);
}

// The rows, with the entries given selected again; each row shows its
// work's thumbnail once the thumbnail service has brought it.
void documents_fill(HWND dialog, RecoverState* s, const std::vector<RecoveryEntry*>& keep = {})
{
    HWND box = GetDlgItem(dialog, ID_DOCUMENTS);
    SendMessageW(box, WM_SETREDRAW, FALSE, 0);
    SendMessageW(box, LB_RESETCONTENT, 0, 0);
    LRESULT i = 0;
    for (RecoveryEntry* e = s->list ? s->list->first : nullptr; e; e = e->next, i++) {
        wchar_t row[400];
        row_text(e, row, NEV_COUNTOF(row));
        SendMessageW(box, LB_ADDSTRING, 0, (LPARAM)row);
        if (std::find(keep.begin(), keep.end(), e) != keep.end()) SendMessageW(box, LB_SETSEL, TRUE, i);
    }
    SendMessageW(box, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(box, nullptr, TRUE);
    thumbs_request(dialog, s);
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

// The image fitted into the rectangle, centred, never enlarged.
void image_draw(HDC dc, const RECT& into, const HistoryImage* im)
{
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = (LONG)im->width;
    bi.bmiHeader.biHeight = -(LONG)im->height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    const int w = into.right - into.left, h = into.bottom - into.top;
    double k = 1.0;
    if ((int)im->width > w) k = (double)w / im->width;
    if ((int)im->height * k > h) k = (double)h / im->height;
    const int dw = (int)(im->width * k), dh = (int)(im->height * k);
    SetStretchBltMode(dc, HALFTONE);
    StretchDIBits(dc, into.left + (w - dw) / 2, into.top + (h - dh) / 2, dw, dh, 0, 0, (int)im->width,
                  (int)im->height, im->pixels, &bi, DIB_RGB_COLORS, SRCCOPY);
}

void thumb_draw(const DRAWITEMSTRUCT* d, RecoveryEntry* e)
{
    FillRect(d->hDC, &d->rcItem, (HBRUSH)GetStockObject(GRAY_BRUSH));
    if (!e || !e->thumbnail || !e->thumbnail->pixels) return;
    image_draw(d->hDC, d->rcItem, e->thumbnail);
}

// The row's text colour by its status: a saved work that is not protected
// is as much at risk as an unsaved one.
COLORREF status_colour(const RecoveryEntry* e)
{
    switch (e->state) {
    case RECOVERY_STATE_OPEN: return RGB(96, 96, 96);
    case RECOVERY_STATE_ABORTED: return RGB(176, 0, 0);
    case RECOVERY_STATE_SAVED:
        if (e->protection == 2) return RGB(0, 0, 0);
        return RGB(0, 0, 160);
    default: return RGB(0, 0, 160);
    }
}

void row_draw(RecoverState* s, const DRAWITEMSTRUCT* d)
{
    if (d->itemID == (UINT)-1) return;
    RecoveryEntry* e = entry_at(s, d->itemID);
    const bool selected = (d->itemState & ODS_SELECTED) != 0;
    FillRect(d->hDC, &d->rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    if (!e) return;
    const int x0 = d->rcItem.left, top = d->rcItem.top, bottom = d->rcItem.bottom;
    RECT cell = {x0 + s->columns[0] + 2, top + 2, x0 + s->columns[1] - 2, bottom - 2};
    const bool failed = std::find(s->thumb_failed.begin(), s->thumb_failed.end(), e) != s->thumb_failed.end();
    SetBkMode(d->hDC, TRANSPARENT);
    if (e->thumbnail && e->thumbnail->pixels) {
        image_draw(d->hDC, cell, e->thumbnail);
    } else if (failed) {
        SetTextColor(d->hDC, RGB(255, 0, 0));
        DrawTextW(d->hDC, L"ERROR", -1, &cell, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    wchar_t row[400] = {};
    if (SendMessageW(d->hwndItem, LB_GETTEXTLEN, d->itemID, 0) < (LRESULT)NEV_COUNTOF(row))
        SendMessageW(d->hwndItem, LB_GETTEXT, d->itemID, (LPARAM)row);
    SetTextColor(d->hDC, selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : status_colour(e));
    wchar_t* text = row;
    for (int c = 1; c <= 4 && text; c++) {
        wchar_t* tab = wcschr(text, L'\t');
        if (tab) *tab = 0;
        RECT r = {x0 + s->columns[c] + kCellMargin, top, x0 + s->columns[c + 1] - kCellMargin, bottom};
        // The target path is shortened in its middle, keeping the file name.
        const UINT path = c == 4 ? DT_PATH_ELLIPSIS : DT_END_ELLIPSIS;
        DrawTextW(d->hDC, text, -1, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | path);
        text = tab ? tab + 1 : nullptr;
    }
}

// The columns measured in the list's font, and the headers laid over them.
void columns_place(HWND dialog, RecoverState* s)
{
    HWND box = GetDlgItem(dialog, ID_DOCUMENTS);
    HDC dc = GetDC(box);
    HGDIOBJ old = SelectObject(dc, (HFONT)SendMessageW(box, WM_GETFONT, 0, 0));
    auto width = [&](const wchar_t* t) {
        SIZE z = {};
        GetTextExtentPoint32W(dc, t, (int)wcslen(t), &z);
        return (int)z.cx;
    };
    int status = 0, protection = 0;
    for (u8 i = 0; i < 5; i++) status = std::max(status, width(status_text(i)));
    for (u8 i = 0; i < 3; i++) protection = std::max(protection, width(protection_text(i)));
    const int date = width(L"0000-00-00 00:00:00");
    SelectObject(dc, old);
    ReleaseDC(box, dc);
    RECT client;
    GetClientRect(box, &client);
    s->columns[0] = 0;
    s->columns[1] = kRowHeight;
    // A pixel or two past the measure: DrawText's ellipsis clips a text
    // that only just fits.
    s->columns[2] = s->columns[1] + date + 3 * kCellMargin;
    s->columns[3] = s->columns[2] + status + 3 * kCellMargin;
    s->columns[4] = s->columns[3] + protection + 3 * kCellMargin;
    s->columns[5] = std::max((int)client.right, s->columns[4] + 60);
    POINT origin = {0, 0};
    ClientToScreen(box, &origin);
    ScreenToClient(dialog, &origin);
    const WORD heads[] = {ID_HEAD_DATE, ID_HEAD_STATUS, ID_HEAD_PROTECTION, ID_HEAD_PATH};
    for (int i = 0; i < 4; i++) {
        HWND h = GetDlgItem(dialog, heads[i]);
        RECT r;
        GetWindowRect(h, &r);
        MapWindowPoints(nullptr, dialog, (POINT*)&r, 2);
        const int right = i == 3 ? (int)client.right : s->columns[i + 2];
        MoveWindow(h, origin.x + s->columns[i + 1], r.top, right - s->columns[i + 1], r.bottom - r.top, TRUE);
    }
}

void selection_changed(HWND dialog, RecoverState* s)
{
    const std::vector<RecoveryEntry*> chosen = selected_entries(dialog, s);
    // One work chosen is the current one; none or several leave none.
    RecoveryEntry* e = chosen.size() == 1 ? chosen[0] : nullptr;
    steps_fill(dialog, s, e);
    InvalidateRect(GetDlgItem(dialog, ID_THUMB), nullptr, TRUE);
    const bool usable = e && !e->open;
    EnableWindow(GetDlgItem(dialog, IDOK), usable);
    EnableWindow(GetDlgItem(dialog, ID_AUTO_REDO), usable);
    bool deletable = chosen.size() > 1;
    for (RecoveryEntry* c : chosen) deletable = deletable || !c->open;
    EnableWindow(GetDlgItem(dialog, ID_DELETE), deletable);
    if (e) {
        const wchar_t* name = e->path && e->path[0] ? e->path : L"";
        const wchar_t* slash = wcsrchr(name, L'\\');
        SetDlgItemTextW(dialog, ID_NAME, slash ? slash + 1 : name);
    }
}

// A new sort mode re-sorts and renumbers the list; the same one does nothing.
void sort_choose(HWND dialog, RecoverState* s, i32 mode)
{
    SendDlgItemMessageW(dialog, ID_SORT, CB_SETCURSEL, (WPARAM)mode, 0);
    if (mode == recovery_sort_mode) return;
    const std::vector<RecoveryEntry*> keep = selected_entries(dialog, s);
    recovery_sort_mode = mode;
    recovery_list_sort(s->list);
    recovery_list_number(s->list);
    documents_fill(dialog, s, keep);
}

void works_delete(HWND dialog, RecoverState* s)
{
    std::vector<RecoveryEntry*> doomed;
    for (RecoveryEntry* e : selected_entries(dialog, s))
        if (!e->open) doomed.push_back(e);
    if (doomed.empty()) return;
    if (err_message_box(dialog, L"Do you delete the recovery data of the selected works?",
                        L"Delete Recovery Data of Work", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    recovery_entry_show_steps(dialog, nullptr, s->steps_control);
    for (RecoveryEntry* e : doomed) {
        s->thumb_failed.erase(std::remove(s->thumb_failed.begin(), s->thumb_failed.end(), e), s->thumb_failed.end());
        recovery_entry_delete(&e);
    }
    recovery_list_number(s->list);
    documents_fill(dialog, s);
    selection_changed(dialog, s);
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
        s->dialog = dialog;
        s->thumbs = thumb_owner_create(s);
        for (const wchar_t* t : k_sort_texts) SendDlgItemMessageW(dialog, ID_SORT, CB_ADDSTRING, 0, (LPARAM)t);
        SendDlgItemMessageW(dialog, ID_SORT, CB_SETCURSEL, (WPARAM)recovery_sort_mode, 0);
        CheckDlgButton(dialog, ID_AUTO_REDO, s->choice->auto_redo ? BST_CHECKED : BST_UNCHECKED);
        columns_place(dialog, s);
        documents_fill(dialog, s);
        SendDlgItemMessageW(dialog, ID_NAME, EM_LIMITTEXT, 31, 0);
        if (SendDlgItemMessageW(dialog, ID_DOCUMENTS, LB_GETCOUNT, 0, 0) > 0) {
            SendDlgItemMessageW(dialog, ID_DOCUMENTS, LB_SETSEL, TRUE, 0);
            SendDlgItemMessageW(dialog, ID_DOCUMENTS, LB_SETCARETINDEX, 0, FALSE);
        }
        selection_changed(dialog, s);
        return TRUE;
    case WM_MEASUREITEM:
        if (wp == ID_DOCUMENTS) {
            reinterpret_cast<MEASUREITEMSTRUCT*>(lp)->itemHeight = kRowHeight;
            return TRUE;
        }
        break;
    case WM_DRAWITEM:
        if (wp == ID_THUMB && s) {
            const std::vector<RecoveryEntry*> chosen = selected_entries(dialog, s);
            thumb_draw(reinterpret_cast<const DRAWITEMSTRUCT*>(lp), chosen.size() == 1 ? chosen[0] : nullptr);
            return TRUE;
        }
        if (wp == ID_DOCUMENTS && s) {
            row_draw(s, reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
            return TRUE;
        }
        break;
    case WM_VKEYTOITEM:
        if ((HWND)lp == GetDlgItem(dialog, ID_DOCUMENTS) && LOWORD(wp) == VK_DELETE && s) {
            works_delete(dialog, s);
            return -2;
        }
        return -1;
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case ID_DOCUMENTS:
            if (HIWORD(wp) == LBN_SELCHANGE) selection_changed(dialog, s);
            return TRUE;
        case ID_SORT:
            if (HIWORD(wp) == CBN_SELCHANGE) {
                const LRESULT mode = SendDlgItemMessageW(dialog, ID_SORT, CB_GETCURSEL, 0, 0);
                if (mode >= 0 && mode < 3) sort_choose(dialog, s, (i32)mode);
            }
            return TRUE;
        // The date column shows the last modified time; the target column
        // the path.
        case ID_HEAD_DATE: sort_choose(dialog, s, 1); return TRUE;
        case ID_HEAD_PATH: sort_choose(dialog, s, 2); return TRUE;
        case ID_DELETE: works_delete(dialog, s); return TRUE;
        case IDOK: {
            const std::vector<RecoveryEntry*> chosen = selected_entries(dialog, s);
            RecoveryEntry* e = chosen.size() == 1 ? chosen[0] : nullptr;
            if (!e || e->open || !choice_from(e, s->choice)) return TRUE;
            s->choice->auto_redo = IsDlgButtonChecked(dialog, ID_AUTO_REDO) == BST_CHECKED;
            GetDlgItemTextW(dialog, ID_NAME, s->choice->name, NEV_COUNTOF(s->choice->name));
            EndDialog(dialog, 1);
            return TRUE;
        }
        case IDCANCEL: EndDialog(dialog, 0); return TRUE;
        }
        break;
    case WM_DESTROY:
        if (s) {
            // Thumbnails still on their way find no dialog.
            thumb_owner_close(&s->thumbs);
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
    if (!s.list) return 0;
    DialogTemplate t(L"Recover Work", 470, 252);
    t.add(L"STATIC", L"Sort", 0xFFFF, SS_LEFT, 8, 10, 22, 10);
    t.add(L"COMBOBOX", L"", ID_SORT, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 32, 8, 90, 60);
    t.add(L"BUTTON", L"&Delete", ID_DELETE, BS_PUSHBUTTON | WS_TABSTOP, 128, 7, 50, 14);
    // The headers' places across are set from the columns when the dialog opens.
    t.add(L"BUTTON", L"Last Modified", ID_HEAD_DATE, BS_PUSHBUTTON, 8, 26, 60, 12);
    t.add(L"STATIC", L"Status", ID_HEAD_STATUS, SS_LEFT | SS_SUNKEN | SS_CENTERIMAGE, 68, 26, 40, 12);
    t.add(L"STATIC", L"Protection", ID_HEAD_PROTECTION, SS_LEFT | SS_SUNKEN | SS_CENTERIMAGE, 108, 26, 50, 12);
    t.add(L"BUTTON", L"Target", ID_HEAD_PATH, BS_PUSHBUTTON, 158, 26, 60, 12);
    t.add(L"LISTBOX", L"", ID_DOCUMENTS,
          WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS |
              LBS_EXTENDEDSEL | LBS_WANTKEYBOARDINPUT,
          8, 38, 300, 160);
    t.add(L"STATIC", L"", ID_THUMB, SS_OWNERDRAW, 316, 8, 146, 90);
    t.add(L"STATIC", L"", ID_STEPS, SS_LEFT, 0, 0, 0, 0);
    t.add(L"LISTBOX", L"", ID_STEP_LIST, WS_BORDER | WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOSEL, 316, 102, 146, 96);
    t.add(L"BUTTON", L"Recover Latest State with Redo Operation Automatically", ID_AUTO_REDO,
          BS_AUTOCHECKBOX | WS_TABSTOP, 8, 203, 300, 12);
    t.add(L"STATIC", L"Name:", 0xFFFF, SS_LEFT, 316, 205, 24, 10);
    t.add(L"EDIT", L"", ID_NAME, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 342, 203, 120, 13);
    t.add(L"STATIC", L"* If cannot recover a work from a recovery point, please try recovery from some other recovery point.",
          0xFFFF, SS_LEFT, 8, 218, 454, 10);
    t.add(L"STATIC", L"", 0xFFFF, SS_ETCHEDHORZ, 8, 230, 454, 1);
    t.add(L"BUTTON", L"&Recover", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 356, 234, 50, 14);
    t.add(L"BUTTON", L"Close", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 412, 234, 50, 14);
    const INT_PTR r = dlgtemplate_run(owner, t, recover_proc, (LPARAM)&s);
    recovery_list_free(&s.list);
    return r == 1 ? 1 : 0;
}
