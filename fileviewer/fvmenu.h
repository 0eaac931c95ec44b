// The file viewer's popup menus, its copies and moves of dropped files and
// the drag detection of its lists. User-interface thread.
#pragma once

#include "foundation/base.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

// Menu commands: the StringIds of their texts.
enum : u32 {
    FV_CMD_CANCEL = 0x20321,
    FV_CMD_MKDIR = 0x203E5,
    FV_CMD_DELETE = 0x203E6,
    FV_CMD_RENAME = 0x203E7,
    FV_CMD_ADD_BOOKMARK = 0x203E8,
    FV_CMD_UPDATE_THUMB = 0x203EA,
    FV_CMD_UPDATE_ALL_THUMBS = 0x203EB,
    FV_CMD_COPY_HERE = 0x203EC,
    FV_CMD_MOVE_HERE = 0x203ED,
};

// Command state bits that enable menu entries.
enum : u32 {
    FV_STATE_NEW_FOLDER = 0x2,
    FV_STATE_DELETE = 0x4,
    FV_STATE_RENAME = 0x8,
    FV_STATE_ADD_BOOKMARK = 0x10,
};

// Drop effects: bit 0 copy, bit 1 move (as DROPEFFECT_COPY and _MOVE).
enum : u32 { FV_EFFECT_COPY = 1, FV_EFFECT_MOVE = 2 };

// The menus at the cursor; the command chosen, 0 for Cancel or none. While
// busy only Cancel is enabled.
u32 fv_menu_tree(HWND dialog, u32 state, bool busy);
u32 fv_menu_files(HWND dialog, u32 state, bool thumb, bool busy);
u32 fv_menu_drop(HWND dialog, u32 effects);

// The effects the key state (MK_* bits) asks for.
u32 fv_drop_choice(u32 keys);
// What survives of the choice: the dropped data's common attributes (0 for
// data that cannot be dropped), the target's, whether a dropped path covers
// the target, whether one lies in the target already.
u32 fv_drop_effect(u32 choice, u32 data_attrs, u32 target_attrs, bool covers_target, bool in_target);
// The paths of dropped data.
std::vector<std::wstring> fv_drop_paths(HDROP drop);
// The common shell attributes of the files, 0 when one of them cannot be
// dropped.
u32 fv_drop_attrs(const std::vector<std::wstring>& paths);

// The shell attributes a file-system path has as the file system tells them
// (copy, move, rename and delete; folders are drop targets); 0 when it
// cannot be read.
u32 fs_item_attrs(const wchar_t* path);
// A zero-separated list with a closing empty entry, as the shell takes
// them; empty when it would not fit the scratch room.
std::vector<wchar_t> fv_path_list(const std::vector<std::wstring>& paths);
// A folder as a place files may go: a drive ("C:", which alone names the
// drive's current folder) as its root "C:\\", a path that is not absolute
// (one of a damaged bookmark record, say, that would name a folder beside
// wherever the program runs) as none (empty).
std::wstring fv_drop_target(const std::wstring& folder);
// The folder that holds the path (without its trailing backslash).
std::wstring fv_parent_of(const std::wstring& path);
// Where each file goes in the folder without replacing anything there or
// another of them: its own name when free, else "name (2).ext" and so on.
std::vector<std::wstring> fv_free_names(const std::vector<std::wstring>& paths, const wchar_t* target);
// Copies or moves the files into the folder through the shell, renaming on
// collision as the sources ask; false when nothing ran (a target that is no
// absolute folder path among them).
bool fv_copy_move(HWND dialog, const std::vector<std::wstring>& paths, const wchar_t* target, bool move);

// Drag detection of a list box: the parent gets `message` with wParam one
// of these and lParam the row (-1 none).
enum : u32 {
    FV_LIST_DRAG_LEFT = 1,  // the left button dragged past the threshold
    FV_LIST_DRAG_RIGHT = 2, // the right one
    FV_LIST_CONTEXT = 3,    // the right button went up where it went down
};
void fv_list_drag_attach(HWND list, UINT message);
// The row under a client point, -1 below the last.
LRESULT fv_list_row_at(HWND list, POINT p);
// The drop-target messages of the lists (DRAGDROP_ENTER .. _DROP from it):
// the lists hand them to their parent with wParam the list.
#define FV_DROP_BASE (WM_APP + 262)
