// Lists of file paths: the recent-file list of the shell, the path lists the
// open dialogs return, and a hashed set of paths in which each path appears
// once whatever the letter case. User-interface thread.
#pragma once

#include "foundation/base.h"
#include "foundation/list.h"

struct RecentEntry {
    RecentEntry* next;
    RecentEntry* prev;
    RecentEntry* hash_next; // chain of a PathSet bucket
    u32 hash;               // hash_bytes of the path's UTF-16 bytes, seed 0
    u32 bucket;             // the hash folded to 6 bits
    wchar_t* path;          // owned
};

// Most recent (or first chosen) first.
typedef TypedCountedListHead<RecentEntry> PathList;

#define PATH_SET_BUCKETS 64

struct PathSet {
    RecentEntry* buckets[PATH_SET_BUCKETS];
    PathList list; // insertion order
};

// A new entry for the path linked before `before` (at the end when null);
// null when memory runs out.
RecentEntry* recent_insert(PathList* list, RecentEntry* before, const wchar_t* path);
// Unlinks and frees every entry; a null list does nothing.
void recent_list_clear(PathList* list);
// The entry at the position (0 first), or null.
RecentEntry* path_list_nth(const PathList* list, u32 index);
// The first entry whose path equals the given one ignoring case, or null.
RecentEntry* path_list_find(const PathList* list, const wchar_t* path);

PathSet* path_set_create();
// Null when the path is in the set already or memory runs out; else the new
// entry, linked after `after` (at the front when null).
RecentEntry* path_set_add(PathSet* set, RecentEntry* after, const wchar_t* path);
RecentEntry* path_set_find(const PathSet* set, const wchar_t* path);
// Unchains and unlinks the entry (it stays the caller's to free).
void path_set_remove(PathSet* set, RecentEntry* entry);
void path_set_clear(PathSet* set);
void path_set_free(PathSet** set);
// Frees an entry that is in no list.
void path_entry_free(RecentEntry* entry);
