/*
 * Turns a choice made in the viewer's own window or in a Windows common dialog into full paths.
 * The system open dialog fills one zero-separated buffer, which path_dialog_split joins into
 * entries of the caller's PathList. The save calls instead use a single path buffer as both start
 * and result. split_initial prepares the start folder for both system dialogs, and the viewer
 * calls reduce the result of file_viewer_run to 1 or 0.
 */
#include "fileviewer/pathdialogs.h"

#include "fileviewer/fvwindow.h"

#include "fileio/filejob.h"
#include "foundation/mem.h"
#include "foundation/wsb.h"

#include <commdlg.h>
#include <wchar.h>

void file_viewer_display_path(wchar_t* out, u32 n, const wchar_t* path) { wsb_copy(out, n, path ? path : L""); }

u32 file_kind_of_path(const wchar_t* path)
{
    // The range test relies on the canvas types staying contiguous from FILE_TYPE_NEV2 to
    // FILE_TYPE_TGA; a type outside that run becomes 0.
    const u32 t = file_type_from_path(path);
    return t >= FILE_TYPE_NEV2 && t <= FILE_TYPE_TGA ? t : 0;
}

bool path_dialog_split(const wchar_t* buffer, PathList* out)
{
    const wchar_t* folder = buffer;
    const wchar_t* name = folder + wcslen(folder) + 1;
    if (!*name) return wcslen(folder) >= PATH_DIALOG_MAX || recent_insert(out, nullptr, folder);
    for (; *name; name += wcslen(name) + 1) {
        wchar_t full[PATH_DIALOG_MAX];
        // A drive root already ends in a backslash: "C:\" and "b.png" join without another one,
        // while "C:\a" and "b.png" need it.
        const bool slash = *folder && folder[wcslen(folder) - 1] == L'\\';
        // The sum excludes the final 0, so 259 units still fit and 260 are skipped; the remaining
        // names are still added.
        if (wcslen(folder) + wcslen(name) + (slash ? 0 : 1) >= PATH_DIALOG_MAX) continue;
        wsb_format(full, PATH_DIALOG_MAX, slash ? L"%s%s" : L"%s\\%s", folder, name);
        if (!recent_insert(out, nullptr, full)) return false;
    }
    return true;
}

namespace {

// Pairs of label and patterns, each ended by 0; the literal's own final 0 supplies the second one
// that ends the list.
const wchar_t canvas_filter[] = L"Canvas files\0*.nev2;*.nev;*.psd;*.psb;*.bmp;*.jpg;*.jpeg;*.png;*.tga\0"
                                L"All files\0*.*\0";

// The folder part of a path as the dialog's start folder; the name part as
// its start name.
void split_initial(const wchar_t* initial, wchar_t* folder, wchar_t* name)
{
    // Both are emptied first so that the early returns leave valid strings.
    folder[0] = name[0] = 0;
    if (!initial || !*initial) return;
    const wchar_t* slash = wcsrchr(initial, L'\\');
    if (!slash) {
        wsb_copy(name, PATH_DIALOG_MAX, initial);
        return;
    }
    wsb_format(folder, PATH_DIALOG_MAX, L"%.*s", (int)(slash - initial), initial);
    wsb_copy(name, PATH_DIALOG_MAX, slash + 1);
}

} // namespace

int sys_open_dialog(HWND owner, const wchar_t* title, const wchar_t* initial, PathList* out)
{
    // Many names may be chosen: room for them.
    const u32 size = 32768;
    // Zeroed because the dialog also reads this buffer as its starting name.
    auto* buffer = static_cast<wchar_t*>(mem_alloc_zero(size * sizeof(wchar_t)));
    if (!buffer) return 0;
    wchar_t folder[PATH_DIALOG_MAX], name[PATH_DIALOG_MAX];
    split_initial(initial, folder, name);
    OPENFILENAMEW o = {};
    o.lStructSize = sizeof o;
    o.hwndOwner = owner;
    o.lpstrFilter = canvas_filter;
    o.lpstrFile = buffer;
    o.nMaxFile = size;
    o.lpstrInitialDir = folder[0] ? folder : nullptr;
    o.lpstrTitle = title;
    // OFN_EXPLORER makes a multiple choice come back separated by zeros, the form
    // path_dialog_split needs; the old style separates with spaces.
    o.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    int r = 0;
    // When memory runs out midway the result is 0, yet paths already added stay in the list for
    // the caller to clear.
    if (GetOpenFileNameW(&o)) r = path_dialog_split(buffer, out) && out->count ? 1 : 0;
    mem_free(buffer);
    return r;
}

int sys_save_dialog(HWND owner, const wchar_t* title, const wchar_t* extension, wchar_t* path)
{
    wchar_t buffer[PATH_DIALOG_MAX], folder[PATH_DIALOG_MAX];
    split_initial(path, folder, buffer);
    wchar_t filter[64];
    if (extension) {
        // "X files\0*.x\0\0"
        const u32 n = wsb_format(filter, 60, L"%s files", extension + 1);
        // For ".png" the label "png files" has 9 units, so the pattern starts at 10, its 0 lands
        // at 15 and the list's closing 0 at 16.
        wsb_format(filter + n + 1, 60 - n - 1, L"*%s", extension);
        filter[n + 1 + wcslen(filter + n + 1) + 1] = 0;
    }
    OPENFILENAMEW o = {};
    o.lStructSize = sizeof o;
    o.hwndOwner = owner;
    o.lpstrFilter = extension ? filter : canvas_filter;
    o.lpstrFile = buffer;
    o.nMaxFile = PATH_DIALOG_MAX;
    o.lpstrInitialDir = folder[0] ? folder : nullptr;
    o.lpstrTitle = title;
    // A name typed without an extension takes the chosen type's (the
    // dialog takes the first of the filter's patterns), else this one's.
    o.lpstrDefExt = extension ? extension + 1 : L"nev2";
    o.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    if (!GetSaveFileNameW(&o)) return 0;
    // Written only after acceptance, so a cancelled dialog leaves the caller's path as it was.
    wsb_copy(path, PATH_DIALOG_MAX, buffer);
    return 1;
}

// The viewer's modes: "opensave" for Open, Save and Save As, "export" for
// Export, each with its own last folder and options.
int file_viewer_open(HWND owner, const wchar_t* title, const wchar_t* initial, PathList* out)
{
    // An unset host pointer counts as zero: honour is false only when the setting exists and is
    // nonzero.
    const bool honour = !(file_viewer_host.savoppathf && *file_viewer_host.savoppathf);
    return file_viewer_run(owner, FV_MODE_OPEN, &fv_mode_opensave, title, initial, honour, out, nullptr) == 1 ? 1 : 0;
}

int file_viewer_save(HWND owner, const wchar_t* title, wchar_t* path)
{
    return file_viewer_run(owner, FV_MODE_SAVE, &fv_mode_opensave, title, path, true, nullptr, path) == 1 ? 1 : 0;
}

int file_viewer_export(HWND owner, const wchar_t* title, wchar_t* path)
{
    const bool honour = !(file_viewer_host.savexpathf && *file_viewer_host.savexpathf);
    return file_viewer_run(owner, FV_MODE_SAVE, &fv_mode_export, title, path, honour, nullptr, path) == 1 ? 1 : 0;
}
