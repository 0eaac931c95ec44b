// The file viewer window: a resizable modal dialog with the folder tree, the
// file list with its view, sort and type filter, the path box and, to save,
// the file name and type. User-interface thread.
#pragma once

#include "fileviewer/fileviewer.h"
#include "fileviewer/pathlist.h"

// Its controls.
enum : WORD {
    FV_ID_PATH_LABEL = 1033,
    FV_ID_PATH = 1034,
    FV_ID_TREE_LABEL = 1030, // the "Folder Tree" tab
    FV_ID_BOOKMARKS_TAB = 1031,
    FV_ID_TREE = 1059,
    FV_ID_BOOKMARKS = 1060,
    FV_ID_PARENT = 1035,
    FV_ID_REFRESH = 1036,
    FV_ID_NEW_FOLDER = 1037,
    FV_ID_RENAME = 1038,
    FV_ID_DELETE = 1039,
    FV_ID_ADD_BOOKMARK = 1040,
    FV_ID_VIEW_LABEL = 1041,
    FV_ID_VIEW = 1042,
    FV_ID_SORT_LABEL = 1043,
    FV_ID_SORT = 1044,
    FV_ID_FILTER_LABEL = 1047,
    FV_ID_FILTER = 1048,
    FV_ID_FILES = 1049,
    FV_ID_NAME_LABEL = 1051,
    FV_ID_NAME = 1052,
    FV_ID_TYPE_LABEL = 1053,
    FV_ID_TYPE = 1054,
    FV_ID_STATUS = 1055,
};

enum : u32 { FV_MODE_OPEN = 0, FV_MODE_SAVE = 1 };

// Runs the viewer: 1 when the user confirmed, 2 when cancelled or when it
// could not be made. Open appends the chosen files to `out`; Save and Export
// write the chosen path into `path` (260 units), which is also the start.
int file_viewer_run(HWND owner, u32 mode, FvModeSettings* settings, const wchar_t* title, const wchar_t* given,
                    bool honour_given, PathList* out, wchar_t* path);

// The name dialogs: 1 with the name in `name` (257 units), 2 cancelled.
// A label text adds a first row (such as the parent folder).
int fv_name_dialog(HWND owner, const wchar_t* title, const wchar_t* label, const wchar_t* label_text,
                   const wchar_t* empty_error, wchar_t* name);
// The base name is edited; the extension is shown and kept.
int fv_file_rename_dialog(HWND owner, const wchar_t* extension, wchar_t* name);
// The name shown in the file list's row of the viewer window (the list keeps
// only the count of its rows, which are drawn from the listing by index);
// null past the last row or for another window.
const wchar_t* fv_file_row_name(HWND viewer, u32 row);
// Whether the text holds a character a file name cannot have.
bool fv_name_has_denied(const wchar_t* text);
// The name edit of a dialog drops such characters as they are typed or
// pasted, keeps the caret after what is left and says which they are.
void fv_name_edit_drop_denied(HWND dialog, int id);
