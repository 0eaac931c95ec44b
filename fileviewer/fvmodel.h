// The file viewer's records: the extension sets of the type filters, the
// type tables, the entries of a folder listing with their sort orders, the
// cache of recent listings, and the stored form of a location. Listing and
// merging run on the user-interface thread.
#pragma once

#include "foundation/base.h"
#include "foundation/list.h"

#include <windows.h>

#define FV_PATH_MAX 260
// A stored extension (with its dot) is shorter than this.
#define FV_EXT_MAX 13

// Item kinds shared by tree items, file items and locations.
enum : u32 {
    FV_KIND_NONE = 0,
    FV_KIND_FILESYSTEM_ROOT = 1,
    FV_KIND_DESKTOP_ROOT = 2,
    FV_KIND_FOLDER = 3,
    FV_KIND_FILE = 4,
    FV_KIND_LIBRARY = 5,
    FV_KIND_LIBRARY_FOLDER = 6,
    FV_KIND_BOOKMARK_ROOT = 7,
    FV_KIND_BOOKMARK_FOLDER = 8,
    FV_KIND_BOOKMARK = 9,
};

// Tags: three or four characters, the first in the highest used byte.
constexpr u32 fv_tag(const char* s)
{
    u32 t = 0;
    for (; *s; s++) t = (t << 8) | (u8)*s;
    return t;
}
enum : u32 {
    FV_SORT_NAME = fv_tag("name"),
    FV_SORT_EXT = fv_tag("fext"),
    FV_SORT_TIME = fv_tag("time"),
    FV_SORT_EXT_TIME = fv_tag("extm"),
    FV_VIEW_THUMBS = fv_tag("thum"),
    FV_VIEW_DETAILS = fv_tag("detl"),
    FV_PRECED_HOME = fv_tag("home"),
    FV_PRECED_USER = fv_tag("user"),
    FV_TYPE_IMAGE = fv_tag("img"),
    FV_TYPE_NEV2 = fv_tag("nev2"),
};

#define FV_SFGAO_LINK 0x10000u
#define FV_SFGAO_FOLDER 0x20000000u
#define FV_SFGAO_FILESYSTEM 0x40000000u
#define FV_SFGAO_CANRENAME 0x10u
#define FV_SFGAO_CANDELETE 0x20u

// ---------------------------------------------------------------------------
// Extension sets: a reference-counted hash of up to 13-character extensions
// (without their dot), 64 buckets; entry 0 stays empty and every bucket's
// entries are followed by one empty entry.

struct FvExtEntry {
    wchar_t ext[FV_EXT_MAX + 1];
    i32 icon;
};

struct FvExtSet {
    u32 refs;
    u32 count;
    u32 restricted; // 0: every file is admitted
    u32 buckets[64];
    FvExtEntry* entries; // `count` of them, in the same allocation after the record
};

// The bucket (0..63) of an extension without its dot.
u32 fv_ext_hash(const wchar_t* ext);
// From a null-ended list of extensions (without dots); a list that starts
// with "*" gives an unrestricted empty set. Null when memory runs out.
FvExtSet* fv_ext_set_create(const wchar_t* const* list);
FvExtSet* fv_ext_set_retain(FvExtSet* set);
void fv_ext_set_release(FvExtSet** set);
// The entry of the extension (with its leading dot), or null.
FvExtEntry* fv_ext_set_find(FvExtSet* set, const wchar_t* ext);
// Whether a file with the stored extension passes the set.
bool fv_ext_set_admits(FvExtSet* set, const wchar_t* ext);

// ---------------------------------------------------------------------------
// Type tables.

struct FvTypeEntry {
    StringId name_id;
    const wchar_t* name; // English
    u32 tag;
    const wchar_t* const* exts; // null-ended, without dots
};
struct FvSaveType {
    StringId name_id;
    const wchar_t* name;
    u32 tag;
    const wchar_t* ext; // with its dot
};

extern const FvTypeEntry fv_open_types[];
extern const u32 fv_open_type_count;
extern const FvTypeEntry fv_save_types[];
extern const u32 fv_save_type_count;
extern const FvSaveType fv_file_types[];
extern const u32 fv_file_type_count;
// The readable extensions: every type the program opens.
extern const wchar_t* const fv_readable_exts[];

// "Image Files \t(*.nev2, *.nev, ...)".
void fv_type_text(const FvTypeEntry* t, wchar_t* out, u32 n);
// ".png \t(PNG)".
void fv_save_type_text(const FvSaveType* t, wchar_t* out, u32 n);
const FvTypeEntry* fv_type_by_tag(const FvTypeEntry* table, u32 count, u32 tag);
const FvSaveType* fv_save_type_by_ext(const wchar_t* ext);
const FvSaveType* fv_save_type_by_tag(u32 tag);

// ---------------------------------------------------------------------------
// Entries of a folder listing.

struct ThumbImage;

struct FvFileItem {
    FvFileItem* next;
    FvFileItem* prev;
    FvFileItem* hash_next;
    u32 hash;
    u32 refs;
    u32 kind; // FV_KIND_FOLDER or FV_KIND_FILE
    u32 attrs;      // SFGAO-style bits
    u32 file_attrs; // FILE_ATTRIBUTE_*
    u64 time;       // last write, FILETIME
    u64 size;
    i32 display_index; // -1 while filtered out
    u32 thumb_error;
    ThumbImage* thumb; // its picture, or null (one reference)
    u8 has_ext, ext_supported;
    wchar_t* path;
    wchar_t* name; // display name
    wchar_t ext[FV_EXT_MAX]; // with its dot; empty when none or too long
};
typedef TypedCountedListHead<FvFileItem> FvFileList;

FvFileItem* fv_file_item_create(const wchar_t* folder, const WIN32_FIND_DATAW& found, FvExtSet* readable);
FvFileItem* fv_file_item_retain(FvFileItem* item);
void fv_file_item_release(FvFileItem** item);
void fv_file_list_clear(FvFileList* list);

// Whether the item sorts and opens as a folder.
bool fv_item_is_folder(const FvFileItem* item);
// The program's natural name order (StrCmpLogicalW where the system has it).
typedef int(WINAPI* FvNameCompare)(const wchar_t*, const wchar_t*);
extern FvNameCompare fv_name_compare;
// > 0 when a goes after b under the sort tag.
i32 fv_file_compare(const FvFileItem* a, const FvFileItem* b, u32 sort_tag);
// Stable.
void fv_files_sort(FvFileList* list, u32 sort_tag);

// Lists a folder with FindFirstFile: its entries but "." and "..", sorted.
// 0 or the error (ERROR_NO_MORE_FILES is success; 14 when memory runs out).
// A stop test, asked before each entry, ends the listing with ERR_CANCELLED.
typedef bool (*FvListStop)(void* user);
ErrorCode fv_list_folder(const wchar_t* folder, u32 sort_tag, FvExtSet* readable, FvFileList* out,
                         FvListStop stop = nullptr, void* stop_user = nullptr);

// Whether the folder holds a folder other than "." and "..".
bool fv_folder_has_subfolder(const wchar_t* path);

// ---------------------------------------------------------------------------
// Folder listings and their cache.

#define FV_FILES_HASH 4096
#define FV_FILES_CACHE_MAX 5

struct FvFiles {
    FvFiles* next;
    FvFiles* prev;
    FvFileList items; // in sort order
    FvFileItem** rows; // the shown rows (each holds a reference)
    u32 row_count;
    FvFileItem* buckets[FV_FILES_HASH];
    i32 top_row; // scroll position
    wchar_t path[FV_PATH_MAX];
};
typedef TypedListHead<FvFiles> FvFilesCache;

// The lower-case hash of a path and its 12-bit fold.
u32 fv_path_hash(const wchar_t* path);
FvFiles* fv_files_cache_find(FvFilesCache* cache, const wchar_t* path);
// Merges a new listing into the folder's cached one (made, at the front,
// when absent; the sixth drops the oldest): entries of the same path keep
// their record, taking the new paths (a rename of case alone), names, attributes, size and time (a changed
// time clears the picture error and drops the picture); entries gone are
// released. The new list
// is taken over and left empty. Null when memory runs out.
FvFiles* fv_files_merge(FvFilesCache* cache, const wchar_t* path, FvFileList* fresh);
void fv_files_drop(FvFilesCache* cache, FvFiles* files);
void fv_files_cache_clear(FvFilesCache* cache);
FvFileItem* fv_files_find(FvFiles* files, const wchar_t* path);
// Rebuilds the shown rows: folders always, files the filter admits.
bool fv_files_filter(FvFiles* files, FvExtSet* filter);

#include "fileviewer/fvloc.h"
