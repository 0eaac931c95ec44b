// Shell folders: the calling thread's desktop folder, item ID lists, folder
// walks with ShfCursor, libraries, shortcuts, renaming, the folder picker and
// shell deletes. Shell failures are logged only.
#pragma once

#include "foundation/base.h"

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <shellapi.h>

typedef ITEMIDLIST ShfIdList;

// Kinds of a cursor entry.
enum ShfKind : i32 {
    SHF_KIND_NONE = -1,
    SHF_KIND_FOLDER = 3,
    SHF_KIND_FILE = 4,
    SHF_KIND_LIBRARY = 5,
    SHF_KIND_LIBRARY_FOLDER = 6,
};

#define SHF_FOLDER_IS_LIBRARY 0x8000u
// Flag bit 0 of shf_path_to_pidl: show paths under the profile inside the
// shell's user files folder.
#define SHF_PATH_PROFILE 1u

struct ShfCursor {
    IShellFolder* folder;
    IShellLibrary* library;
    IEnumIDList* enumerator;
    IEnumShellItems* library_enumerator;
    ShfIdList* parent;           // absolute list of the folder's parent
    ShfIdList* child;            // the folder's item in its parent (empty for the desktop)
    u32 enum_flags;              // SHCONTF_*
    u32 attribute_mask;          // SFGAO_* asked for each entry
    u32 folder_flags;            // SHF_FOLDER_IS_LIBRARY
    i32 kind;
    u32 attributes;
    u32 file_attributes;         // 0 when unknown
    i32 icon;
    i32 overlay;
    u8 from_library;
    u8 name_final;
    ShfIdList* entry;            // the entry's relative item (absolute for a library's folder)
    u64 size;
    FILETIME time;
    wchar_t parpath[260];
    wchar_t path[260];
    wchar_t name[256];
    wchar_t rnam[256];
    wchar_t extension[256];
};

// Start and threads.
int shf_init();
void shf_exit();
int shf_thread_init();
void shf_thread_exit();
void shf_profile(wchar_t* path, wchar_t* name);

// Reports (log only).
HRESULT shf_error(HRESULT hr);
HRESULT shf_error_item(HRESULT hr, const ShfCursor* cursor);

// ID lists (CoTaskMem blocks with two zero bytes behind the items).
#define PIDL_CONCAT_MAX 128
ShfIdList* pidl_alloc(u32 n);
void pidl_free(ShfIdList* list);
bool pidl_is_empty(const ShfIdList* list);
ShfIdList* pidl_next(const ShfIdList* item);
u32 pidl_size(const ShfIdList* list);
ShfIdList* pidl_clone(const ShfIdList* list);
ShfIdList* pidl_copy_prefix(const ShfIdList* list, const ShfIdList* end);
ShfIdList* pidl_concat(const ShfIdList* const* lists, u32 count);
ShfIdList* pidl_concat2(const ShfIdList* a, const ShfIdList* b);
HRESULT pidl_split(const ShfIdList* list, const ShfIdList* child, ShfIdList** parent, ShfIdList** child_copy);
bool pidl_to_path(const ShfIdList* list, wchar_t* path);

// Names and paths.
HRESULT shf_bind_folder(const ShfIdList* list, IShellFolder** out);
HRESULT shf_parse_name(IShellFolder* folder, const wchar_t* path, ShfIdList** out);
HRESULT shf_display_name(IShellFolder* folder, const ShfIdList* item, u32 flags, wchar_t* out);
HRESULT shf_display_name_of(const ShfIdList* list, const ShfIdList* child, u32 flags, wchar_t* out);
ShfIdList* shf_path_to_pidl(const wchar_t* path, u32 flags);
ShfIdList* shf_path_to_pidl_in(const ShfIdList* base, const wchar_t* relative, int absolute);
HRESULT shf_find_data(const ShfIdList* list, int format, void* buffer, int size);
HRESULT shf_compare_ids(const ShfCursor* cursor, const ShfIdList* a, const ShfIdList* b);

// Folders and entries.
HRESULT shf_folder_open(ShfCursor* cursor, const ShfIdList* list, const ShfIdList* child, u32 enum_flags,
                        u32 attribute_mask);
HRESULT shf_next(ShfCursor* cursor);
HRESULT shf_library_next(ShfCursor* cursor);
HRESULT shf_item_attributes(ShfCursor* cursor, u32 mask);
HRESULT shf_item_details(ShfCursor* cursor);
void shf_cursor_free(ShfCursor* cursor);
HRESULT shf_rename(const ShfIdList* list, const ShfIdList* child, u32 flags, const wchar_t* new_name, HWND owner,
                   ShfCursor* cursor);
HRESULT shf_library_find(const ShfIdList* library, const wchar_t* path, ShfCursor* out);
HRESULT shf_library_save_folder(const ShfIdList* library, wchar_t* path);
HRESULT shf_library_load(IShellFolder* parent, const ShfIdList* child, u32 mode, IShellLibrary** out);

// Shortcuts.
HRESULT shf_link_open(const wchar_t* path, IShellLinkW** out);
HRESULT shf_link_target(const wchar_t* path, wchar_t* target, WIN32_FIND_DATAW* find_data);
bool shf_is_shortcut_file(u32 attributes, u32 file_attributes);

// Other shell services.
typedef int (*ShfBrowseCallback)(HWND window, UINT message, LPARAM lparam, void* data);
int shf_browse_folder(HWND owner, const wchar_t* title, const ShfIdList* root, ShfBrowseCallback callback,
                      void* data, wchar_t* path);
// sources: zero-separated names ending with two zeros.
int shf_delete(const wchar_t* sources, const wchar_t* second, u32 flags);

// Whether the shell has libraries (the entry point that marks them exists).
bool shf_has_libraries();
