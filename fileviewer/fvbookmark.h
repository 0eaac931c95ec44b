// The file viewer's bookmark tree: bookmark folders and bookmarks to
// folders under the "Bookmark" root, arranged by the user, kept as text in
// the settings archive between runs, and shown as rows of the viewer's
// bookmark list. User-interface thread.
#pragma once

#include "foundation/base.h"
#include "fileviewer/fvmodel.h"

#include <windows.h>

enum : u32 {
    FV_ICON_BOOKMARK_ROOT = 128,
    FV_ICON_BOOKMARK_FOLDER = 129,
    FV_ICON_BOOKMARK = 130,
    FV_ICON_BOOKMARK_MISSING = 131,
};

// The deepest level a bookmark folder may have below the root (the root's
// children are level 1): the stored text is read by recursion, and a text
// nested deeper must not run the stack out.
constexpr u32 FV_BOOKMARK_LEVELS = 64;

// Where a dragged bookmark goes against the row it is over.
enum : u32 { FV_DROP_NONE = 0, FV_DROP_BEFORE = 1, FV_DROP_INSIDE = 2, FV_DROP_AFTER = 3 };

struct FvBookmark {
    FvBookmark* parent;
    FvBookmark* first;
    FvBookmark* last;
    FvBookmark* next;
    FvBookmark* prev;
    u32 kind;       // FV_KIND_BOOKMARK_ROOT, _FOLDER or FV_KIND_BOOKMARK
    u32 attrs;      // SFGAO-style bits
    u32 file_attrs; // of the bookmarked folder, once checked
    u32 icon;       // FV_ICON_*
    u8 expanded;
    u8 has_sub; // 0 none, 1 some, 2 not known yet
    u16 depth;  // in the rows, set when they are made
    wchar_t path[FV_PATH_MAX + 1]; // "#:%d" for folders
    wchar_t name[FV_PATH_MAX + 1]; // the display name
};

// The module's root ("Bookmark"), made at module start; null before.
extern FvBookmark* fv_bookmark_root;
// The numbers of folder paths handed out so far.
extern u32 fv_bookmark_counter;

// A lone root (for the module and for tests); null when memory runs out.
FvBookmark* fv_bookmark_root_create(const wchar_t* label);
// A folder or a bookmark appended to the parent; null when memory runs out
// (and a folder, when the parent is a folder at the deepest level).
FvBookmark* fv_bookmark_folder_new(FvBookmark* parent, const wchar_t* name);
FvBookmark* fv_bookmark_new(FvBookmark* parent, const wchar_t* path, const wchar_t* name);
// Unlinks the item and frees it with its subtree (a root: only its
// children go). A parent left empty is collapsed.
void fv_bookmark_free(FvBookmark* item);
// Whether a folder may be made in the item (a folder at the deepest level
// may hold bookmarks only).
bool fv_bookmark_folder_room(const FvBookmark* parent);
// Whether the item lies in the subtree of `outer` (itself included).
bool fv_bookmark_inside(const FvBookmark* item, const FvBookmark* outer);

// The drop position over a row of height h at the height y within it.
u32 fv_bookmark_drop_place(const FvBookmark* target, i32 y, i32 h);
// Whether the dragged item may go there; a null target is the end of the
// root. No folder it holds may end up deeper than FV_BOOKMARK_LEVELS.
bool fv_bookmark_drop_allowed(const FvBookmark* item, const FvBookmark* target, u32 place);
// Moves the item (when allowed); the new parent is expanded.
bool fv_bookmark_move(FvBookmark* root, FvBookmark* item, FvBookmark* target, u32 place);

// The bookmark whose path covers the path with the most components, or null.
FvBookmark* fv_bookmark_for_path(FvBookmark* root, const wchar_t* path);
// Folders and the root: the names joined by " / " from the root; bookmarks:
// their path.
void fv_bookmark_display_path(const FvBookmark* item, wchar_t* out, u32 n);
// Looks at every bookmark: a folder that cannot be read gets the missing
// icon, one that can the bookmark icon and its attributes.
void fv_bookmarks_check(FvBookmark* root);
// Numbers the folders depth-first from 0 again.
void fv_bookmarks_renumber(FvBookmark* root);

// The stored text of the root's children, cut at the capacity; its length.
u32 fv_bookmarks_write(const FvBookmark* root, char* out, u32 capacity);
// Parses stored text under the root; false (reported) on a syntax error,
// with what came before it kept.
bool fv_bookmarks_parse(FvBookmark* root, const char* text);
// The "/fileviewer/bookmark" record of the settings archive.
void fv_bookmarks_load();
void fv_bookmarks_save();

// The rows of a list box: the root and every item below an expanded one,
// each row's data the item.
void fv_bookmark_rows_fill(HWND box, FvBookmark* root, const FvBookmark* current);
FvBookmark* fv_bookmark_at_row(HWND box, LRESULT row);

// The commands, each with its dialog or question; true when the tree
// changed.
bool fv_bookmark_cmd_new_folder(HWND owner, FvBookmark* parent);
bool fv_bookmark_cmd_rename(HWND owner, FvBookmark* item);
bool fv_bookmark_cmd_delete(HWND owner, FvBookmark* item);
// Asks for a name and adds a bookmark of the folder at the end of the root.
bool fv_bookmark_cmd_add(HWND owner, FvBookmark* root, const wchar_t* folder, const wchar_t* name);

// After a rename of folder `from` to `to`: every bookmark path at or below
// `from` takes the new beginning. The number rewritten.
u32 fv_bookmarks_rewrite(FvBookmark* root, const wchar_t* from, const wchar_t* to);
// Draws a row of the bookmark list; `mark` is where a dragged bookmark would
// go against it (FV_DROP_*), `target` whether files would drop into it.
void fv_bookmark_row_draw(const DRAWITEMSTRUCT* d, u32 mark, bool target);
