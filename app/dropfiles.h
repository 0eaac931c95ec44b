// Files dropped on the main window: opened in order.
#pragma once

#include <windows.h>

#include <shellapi.h>

// Whether a dropped path is one to open by its name alone: not a program,
// settings container or ini file, and of the canvas extensions ".nev*" only
// ".nev" and those with "2" as their fifth character.
bool drop_name_opens(const wchar_t* path);
// WM_DROPFILES of the main window; releases the drop on every path.
LRESULT main_on_drop_files(HWND window, HDROP drop);
