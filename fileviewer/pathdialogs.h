// Choosing paths: the file viewer's open, save and export modes (its own
// window) and the system's common dialogs, and how the file viewer shows a
// path. Each returns 1 when a path was chosen, else 0. User-interface thread.
#pragma once

#include "foundation/base.h"
#include "fileviewer/pathlist.h"

#include <windows.h>

#define PATH_DIALOG_MAX 260

// The path as the file viewer shows it (at most n units with the 0).
void file_viewer_display_path(wchar_t* out, u32 n, const wchar_t* path);
// The file kind number of the path's extension (1 ".nev2" ... 8 ".tga"),
// 0 when unknown.
u32 file_kind_of_path(const wchar_t* path);

// Open: every chosen path is appended to `out` in the order chosen.
int file_viewer_open(HWND owner, const wchar_t* title, const wchar_t* initial, PathList* out);
// Save and export: `path` (PATH_DIALOG_MAX units) is the start and the result.
int file_viewer_save(HWND owner, const wchar_t* title, wchar_t* path);
int file_viewer_export(HWND owner, const wchar_t* title, wchar_t* path);
int sys_open_dialog(HWND owner, const wchar_t* title, const wchar_t* initial, PathList* out);
// extension: ".png" and so on, shown as the only filter; null: every canvas
// file type.
int sys_save_dialog(HWND owner, const wchar_t* title, const wchar_t* extension, wchar_t* path);

// Splits the result of a multiple-choice open dialog (the folder, then the
// names, each ended by 0, the list by two) into full paths; a single entry
// is a full path itself. Paths of PATH_DIALOG_MAX units or more are left out.
// False when memory runs out (the list then holds what was added).
bool path_dialog_split(const wchar_t* buffer, PathList* out);
