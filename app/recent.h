// The recent-file list: at most ten paths, most recent first, kept in the
// settings archive's record "/recent" as lines "%d=%s" whose value is the
// path's UTF-16LE bytes in upper-case hexadecimal. User-interface thread.
#pragma once

#include "foundation/base.h"
#include "fileviewer/pathlist.h"

#include <windows.h>

#define RECENT_MAX 10
// Paths this long or longer are not written.
#define RECENT_PATH_LIMIT 520
// Menu item ids (low words) of the recent entries and of the empty list.
#define RECENT_MENU_FIRST 0xC1u // 0x200C1
#define RECENT_MENU_NONE 0xAEu  // Func_None, 0x200AE

// The list (null until recent_read made it).
extern PathList* app_recent;

// From the start: makes the list and reads "/recent" when the archive is
// open and the list does not exist yet.
void recent_read();
// From the settings save: writes the list when the archive is open.
void recent_write();
// At the end of the module chain.
void recent_free();

// Parses the record's text into the list (appending paths not yet in it,
// until it holds RECENT_MAX); false when a line is broken (the entries before
// it stay; the error is logged).
bool recent_parse(PathList* list, const char* text);
// The record's text of the list (written with mem_alloc; *length without the
// closing 0); null when memory runs out.
char* recent_format(const PathList* list, u32* length);

// An empty path does nothing; a path in the list (any case) moves to the
// front, a new one is put there; with maximum not 0 the oldest entries go
// until the list holds at most maximum.
void recent_list_touch(PathList* list, u32 maximum, const wchar_t* path);
RecentEntry* recent_nth(const PathList* list, u32 index);

// Rebuilds the Recent submenu from the list.
void recent_menu_build(HMENU menu);

// The view list of the View submenu: every view of every listed canvas, in
// the order of the canvases and of each one's views. Its items take the ids
// of the "select view" commands (low words), at most VIEW_MENU_MAX of them.
#define VIEW_MENU_FIRST 0x18Du // 0x2018D
#define VIEW_MENU_MAX 10
struct ViewRecord;
// The view at that place of the list, or null.
ViewRecord* view_menu_nth(u32 index);
// Replaces the view items at the end of the View submenu: the path (or
// name) and zoom of a canvas view, the title of another; the current view
// checked; all greyed while a modal operation runs.
void view_menu_build(HMENU menu);
struct CommandState;
// The "select view" commands: the view at the item's place of the list
// becomes current (nothing when the place is empty, as after its canvas
// closed while the menu was up).
int cmd_view_select(u32 id, const CommandState* tested, void* argument);
