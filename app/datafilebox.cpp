/*
 * Turns the outcome of loading a data file into a message box. data_file_error_box_text settles
 * whether a box is due and what it says, without touching the screen; data_file_error_box calls it
 * first, then clears the progress display and lays the texts out in rows. When there is nothing to
 * report, the second returns before it changes anything on screen.
 */
#include "app/datafilebox.h"

#include "app/app.h"
#include "app/notice.h"
#include "app/progress.h"
#include "foundation/err.h"
#include "foundation/msgtab.h"
#include "foundation/wsb.h"
#include "toolkit/msgbox.h"
#include "toolkit/win.h"

namespace {

struct Headline {
    const wchar_t* key;
    const wchar_t* english;
};
const Headline FATAL = {L"AssetError_Fatal", L"Cannot load a settings file."};
const Headline RECOVERED = {L"AssetError_Recoverd",
                            L"A settings file corrupted. The settings recoverd from the backup file."};
const Headline NO_BACKUP = {L"AssetError_NoBackup", L"A settings file corrupted. The settings have been lost because "
                                                    L"the backup file not exists."};
const Headline BACKUP_BROKEN = {L"AssetError_BackupBroken", L"A settings file corrupted. The settings have been lost "
                                                            L"because the backup file corrupted too."};
const Headline BACKUP_FATAL = {L"AssetError_BackupFatal", L"A settings file corrupted. Cannot load the backup file."};

// Gives an empty string both for id 0 and for an id whose lookup yields null, so the callers can
// pass the result on as a row's value unchecked.
const wchar_t* id_text(StringId id)
{
    const wchar_t* t = id ? msgtab_text(id) : nullptr;
    return t ? t : L"";
}

} // namespace

bool data_file_error_box_text(const DataFileErrorInfo* info, ErrorCode code, DataFileBoxText* out)
{
    *out = {};
    if (!info->backup_tried && !code) return false;
    const Headline* h;
    bool in_bak = false;
    const wchar_t* detail_format = nullptr;
    // The meaning of code depends on backup_tried: without a backup attempt it is the error of the
    // file itself, after one it tells how the backup fared, so 0 then means restored. The path
    // points into "bak" only where the backup was there but could not be used.
    if (!info->backup_tried) {
        h = &FATAL;
        detail_format = L"%s (code=0x%08X)";
    } else if (code == 0) {
        h = &RECOVERED;
    } else if (code == ERROR_FILE_NOT_FOUND) {
        h = &NO_BACKUP;
    } else if (code == ERROR_INVALID_DATA) {
        h = &BACKUP_BROKEN;
        in_bak = true;
    } else {
        h = &BACKUP_FATAL;
        in_bak = true;
        detail_format = L"%s (code=%d)";
    }
    out->headline_key = h->key;
    out->headline = app_text(h->key, h->english);
    wsb_format(out->path, NEV_COUNTOF(out->path), in_bak ? L"%s\\bak\\%s" : L"%s\\%s", info->folder, info->name);
    if (detail_format) {
        // When no text is found for the code, the detail still carries the number, as in "
        // (code=5)", so its row stays. The text has at most 256 characters and the code part at
        // most 19, which fits the 320 of detail.
        wchar_t text[257] = {};
        if (!err_code_text(code, nullptr, text, NEV_COUNTOF(text))) text[0] = 0;
        wsb_format(out->detail, NEV_COUNTOF(out->detail), detail_format, text, (int)code);
    }
    return true;
}

void data_file_error_box(const DataFileErrorInfo* info, ErrorCode code)
{
    DataFileBoxText t;
    if (!data_file_error_box_text(info, code, &t)) return;
    progress_popup_close();
    if (app_main_window) KillTimer(app_main_window, 1);
    win_set_busy(false);
    MsgboxContent* content = msgbox_content_create();
    if (!content) {
        // Without a content object the headline and path are still reported here, but category,
        // substance and error detail are dropped.
        err_app(ERRCAT_INCOHERENT, L"%s %s", t.headline, t.path);
        return;
    }
    msgbox_content_add_line(content, 0, t.headline);
    msgbox_content_add_value(content, 1);
    msgbox_content_add_row(content, 0, app_text(L"AserrTxt_Type", L"Category"), L":", 0, id_text(info->category));
    msgbox_content_add_row(content, 0, app_text(L"AserrTxt_DatCat", L"Substance"), L":", 0, id_text(info->substance));
    msgbox_content_add_row(content, 0, app_text(L"AserrTxt_Path", L"File Path"), L":", 0, t.path);
    if (t.detail[0]) msgbox_content_add_row(content, 0, app_text(L"AserrTxt_Error", L"Error"), L":", 0, t.detail);
    msgbox_content_add_value(content, 1);
    // No text of the table names this box: the caption is chosen here.
    msgbox_show_content(app_main_window, content, app_text(L"AssetError_Title", L"Settings File Error"),
                        MB_OK | MB_ICONERROR, nullptr, 0);
}
