/*
 * Looks for settings of two older program generations and, when either is present, asks the user
 * which to import. detect fills an ImportState, settings_import_dialog builds the dialog in memory
 * around it, and import_proc writes the answer to the caller's structure on OK. The result is 1
 * for OK or nothing found, 2 for cancel and -1 for anything else. If the first generation is
 * chosen, the caller also receives an open mutex handle.
 */
#include "ui/importdlg.h"

#include <cwchar>

#include "foundation/err.h"
#include "foundation/fs.h"
#include "foundation/procenv.h"
#include "foundation/sys.h"
#include "foundation/wsb.h"
#include "toolkit/dlgtemplate.h"

namespace {

// The three choices must keep consecutive numbers, because CheckRadioButton clears the whole range
// from the first to the last.
enum : WORD {
    ID_NOT_IMPORT = 25,
    ID_FROM_V1 = 26,
    ID_FROM_V2 = 27,
    ID_PATH = 29,
    ID_VER1_LIKE = 32,
};

// Lives on the stack of settings_import_dialog while the dialog runs. An empty folder means that
// nothing usable was found there.
struct ImportState {
    SettingsImportChoice* out;
    bool v1_found, v2_found;
    wchar_t v1_folder[260];
    wchar_t v2_folder[260];
    wchar_t v2_settings[260];
};

// The folder part of the uninstaller's path (quotes and arguments dropped),
// without trailing backslashes.
void uninstall_folder(const wchar_t* command, wchar_t (&out)[260])
{
    out[0] = 0;
    const wchar_t* p = command;
    if (*p == L'"') p++;
    wchar_t path[260];
    wsb_copy(path, NEV_COUNTOF(path), p);
    if (wchar_t* q = wcschr(path, L'"')) *q = 0;
    wchar_t* slash = wcsrchr(path, L'\\');
    if (!slash) return;
    *slash = 0;
    // A doubled separator before the file name would otherwise leave a backslash at the end.
    for (size_t n = wcslen(path); n > 0 && path[n - 1] == L'\\'; n--) path[n - 1] = 0;
    wsb_copy(out, NEV_COUNTOF(out), path);
}

void detect(ImportState* s)
{
    wchar_t command[130] = {}; // at most 260 bytes
    if (sys_reg_read_string(HKEY_LOCAL_MACHINE, IMPORT_V1_UNINSTALL_KEY, L"UninstallString", command, sizeof command) ==
        0) {
        uninstall_folder(command, s->v1_folder);
        // The registry entry alone is not enough: the folder must still hold the expected
        // subfolders, so a leftover entry does not offer an import.
        s->v1_found = s->v1_folder[0] && import_installation_check(s->v1_folder, 1);
        if (!s->v1_found) s->v1_folder[0] = 0;
    }
    wchar_t settings[260], vmq[300];
    wsb_format(settings, NEV_COUNTOF(settings), L"%s\\%s", proc_env.documents_folder, IMPORT_V2_SETTINGS_SUBFOLDER);
    wsb_format(vmq, NEV_COUNTOF(vmq), L"%s\\settings2.vmq", settings);
    // With an empty documents folder the path built above would begin at the root of the current
    // drive, so that case is ruled out. Only a result of exactly 1 counts as present.
    if (proc_env.documents_folder[0] && file_is_directory(settings) == 1 && file_is_file(vmq) == 1) {
        s->v2_found = true;
        wsb_copy(s->v2_settings, NEV_COUNTOF(s->v2_settings), settings);
        // The settings may be found while this folder stays empty. The second generation can then
        // still be chosen, with a blank path field.
        if (import_installation_check(proc_env.program_folder, 2))
            wsb_copy(s->v2_folder, NEV_COUNTOF(s->v2_folder), proc_env.program_folder);
    }
}

// Keeps the radio buttons, the path and the field's enabled state in step; it serves both the
// dialog's start and each later click.
void choice_shown(HWND dialog, ImportState* s, WORD id)
{
    CheckRadioButton(dialog, ID_NOT_IMPORT, ID_FROM_V2, id);
    const wchar_t* path = id == ID_FROM_V1 ? s->v1_folder : id == ID_FROM_V2 ? s->v2_folder : L"";
    SetDlgItemTextW(dialog, ID_PATH, path);
    EnableWindow(GetDlgItem(dialog, ID_PATH), id != ID_NOT_IMPORT);
}

// OK with the first generation chosen: its mutex keeps it from running
// while its settings are read; while it runs the dialog stays.
bool take_v1_mutex(HWND dialog, HANDLE* out)
{
    // Cleared first, so that the code read after the call comes from CreateMutexW itself.
    SetLastError(0);
    HANDLE m = CreateMutexW(nullptr, FALSE, IMPORT_V1_MUTEX);
    const DWORD e = GetLastError();
    // For a name already in use CreateMutexW still returns a valid handle, so the error code has
    // to be tested as well.
    if (m && e != ERROR_ALREADY_EXISTS) {
        *out = m;
        return true;
    }
    // Keeping this handle would keep the mutex alive after the other program closes, and a second
    // press of OK would still find it running.
    if (m) CloseHandle(m);
    const wchar_t* text = e == ERROR_ALREADY_EXISTS
                              ? L"Unable to import settings from running NEV Ver.1. Please close NEV Ver.1."
                              : L"Error: Create mutex for exclusive execution of Ver.1.";
    err_message_box(dialog, text, proc_env.app_title, MB_ICONHAND | MB_OK);
    return false;
}

INT_PTR CALLBACK import_proc(HWND dialog, UINT message, WPARAM wp, LPARAM lp)
{
    // Null until WM_INITDIALOG has stored the pointer; Windows sends some messages earlier, and
    // none of the cases handled before then use it.
    auto* s = (ImportState*)GetWindowLongPtrW(dialog, DWLP_USER);
    switch (message) {
    case WM_INITDIALOG:
        s = (ImportState*)lp;
        SetWindowLongPtrW(dialog, DWLP_USER, lp);
        EnableWindow(GetDlgItem(dialog, ID_FROM_V1), s->v1_found);
        EnableWindow(GetDlgItem(dialog, ID_FROM_V2), s->v2_found);
        choice_shown(dialog, s, ID_NOT_IMPORT);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case ID_NOT_IMPORT:
        case ID_FROM_V1:
        // The buttons are plain BS_RADIOBUTTON, which do not check themselves, so the click has to
        // be shown here.
        case ID_FROM_V2: choice_shown(dialog, s, LOWORD(wp)); return TRUE;
        case IDOK: {
            SettingsImportChoice* out = s->out;
            out->choice = IsDlgButtonChecked(dialog, ID_FROM_V1) == BST_CHECKED   ? 1
                          : IsDlgButtonChecked(dialog, ID_FROM_V2) == BST_CHECKED ? 2
                                                                                   : 0;
            // The dialog stays open if the mutex cannot be had. The choice is already written by
            // then, so it counts only together with a result of 1.
            if (out->choice == 1 && !take_v1_mutex(dialog, &out->v1_mutex)) return TRUE;
            out->ver1_like = IsDlgButtonChecked(dialog, ID_VER1_LIKE) == BST_CHECKED;
            wsb_copy(out->v1_folder, NEV_COUNTOF(out->v1_folder), s->v1_folder);
            wsb_copy(out->v2_folder, NEV_COUNTOF(out->v2_folder), s->v2_folder);
            wsb_copy(out->v2_settings_folder, NEV_COUNTOF(out->v2_settings_folder), s->v2_settings);
            EndDialog(dialog, 1);
            return TRUE;
        }
        case IDCANCEL: EndDialog(dialog, 2); return TRUE;
        }
        break;
    }
    return FALSE;
}

} // namespace

// Every listed subfolder must exist; one missing name rejects the installation. Any version other
// than 1 is checked against the second list.
bool import_installation_check(const wchar_t* folder, u32 version)
{
    static const wchar_t* const V1[] = {L"papertex", L"blotmap", L"elemap", L"brushtex", L"toolnrm", L"toolink"};
    static const wchar_t* const V2[] = {L"papertex", L"blotmap", L"bristle", L"brushtex"};
    const wchar_t* const* names = version == 1 ? V1 : V2;
    const size_t count = version == 1 ? NEV_COUNTOF(V1) : NEV_COUNTOF(V2);
    if (!folder || !folder[0]) return false;
    for (size_t i = 0; i < count; i++) {
        wchar_t path[300];
        wsb_format(path, NEV_COUNTOF(path), L"%s\\%s", folder, names[i]);
        if (file_is_directory(path) != 1) return false;
    }
    return true;
}

int settings_import_dialog(SettingsImportChoice* out)
{
    *out = {};
    ImportState s = {};
    s.out = out;
    detect(&s);
    // No dialog is shown, and the cleared structure reads as a choice of 0, the same as an OK
    // without import.
    if (!s.v1_found && !s.v2_found) return 1;
    // One column, top to bottom: where the settings live now, the question
    // with its choices, the installation path, the behaviour switch.
    DialogTemplate t(L"Marblique NEV Ver.2 - Import Settings from Older Version", 340, 306);
    const DWORD wrap = SS_LEFT;
    short y = 8;
    // Adds a label and moves y below it with a gap of 4: a height of 10 at y = 8 puts the next
    // item at 22. The width of 332 - x keeps the right edge at 332, leaving 8 of the 340 units
    // free.
    auto text = [&](const wchar_t* s, short x, short h) {
        t.add(L"STATIC", s, 0xFFFF, wrap, x, y, (short)(332 - x), h);
        y = (short)(y + h + 4);
    };
    text(L"About Change of Settings Store Folder", 8, 10);
    text(L"From NEV Ver.2 Preview.2019-12-31 version, the store destination of the program settings has been "
         L"changed to the following folder. Also, brush forms and textures have been changed to be stored in this "
         L"folder.",
         8, 26);
    text(L"<Documents>\\BRANTOVE Software Development\\NEVv2", 24, 10);
    text(L"This import dialog is displayed if older version(s) of NEV is detected and the above folder does not "
         L"exist, when NEV Ver.2 is started. If you delete the above folder and start NEV Ver.2, this dialog will be "
         L"displayed again.",
         8, 26);
    text(L"Import Settings", 8, 10);
    text(L"Older version(s) of NEV is detected. Do you want to import the settings?", 8, 10);
    // WS_GROUP on the first button alone makes the three one group for the arrow keys; the group
    // ends at the check box, which carries the style again.
    const struct {
        WORD id;
        const wchar_t* label;
        DWORD style;
    } choices[] = {{ID_NOT_IMPORT, L"Do Not Import Settins", WS_TABSTOP | WS_GROUP},
                   {ID_FROM_V1, L"Import Settings from NEV Ver.1 (Ver.1.0.2 or later)", 0},
                   {ID_FROM_V2, L"Import Settings from NEV Ver.2 Preview.2015-04-24 to 2019-08-12", 0}};
    for (const auto& c : choices) {
        t.add(L"BUTTON", c.label, c.id, BS_RADIOBUTTON | c.style, 8, y, 324, 12);
        y = (short)(y + 14);
    }
    y = (short)(y + 4);
    text(L"Installation Path of NEV to Import Settings : ", 8, 10);
    t.add(L"EDIT", L"", ID_PATH, WS_BORDER | ES_AUTOHSCROLL | ES_READONLY, 8, y, 324, 13);
    y = (short)(y + 17);
    text(L"If import from NEV Ver.2, the brush forms and textures will not be imported if this field is blank.", 8, 18);
    t.add(L"BUTTON",
          L"Revert the behaviors and operations changed in update of Ver.2 from Ver.1 as much as possible.",
          ID_VER1_LIKE, BS_AUTOCHECKBOX | BS_MULTILINE | WS_TABSTOP | WS_GROUP, 8, y, 324, 20);
    y = (short)(y + 24);
    text(L"If this was specified, set automatically some settings related to differences in behavior and operation "
         L"from Ver.1 in [Preference] page in [Options] dialog. Please Keep in mind that the changes intended to "
         L"improve will also be invalidated.",
         24, 26);
    // The buttons sit at a fixed height, while the column above ends at y = 277. Another line of
    // text there means moving 284 down and enlarging the template's height of 306.
    t.add(L"BUTTON", L"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 168, 284, 80, 14);
    t.add(L"BUTTON", L"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 252, 284, 80, 14);
    const INT_PTR r = dlgtemplate_run(nullptr, t, import_proc, (LPARAM)&s);
    if (r == 1 || r == 2) return (int)r;
    return -1;
}
