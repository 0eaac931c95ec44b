/*
 * Builds path entries that own their string and links them into plain lists or into a PathSet. A
 * set entry sits in a bucket chain and in the ordered list at once, so it must leave both through
 * path_set_remove before path_entry_free. Lookups in a set walk one bucket, those in a list walk
 * from its start.
 */
#include "fileviewer/pathlist.h"

#include "foundation/hash.h"
#include "foundation/mem.h"

#include <wchar.h>

namespace {

CountedListHead* counted(PathList* list) { return reinterpret_cast<CountedListHead*>(list); }

RecentEntry* entry_new(const wchar_t* path)
{
    auto* e = static_cast<RecentEntry*>(mem_alloc_zero(sizeof(RecentEntry)));
    if (!e) return nullptr;
    e->path = mem_wcsdup(path);
    // A half-built entry is never returned, so callers can rely on path being set.
    if (!e->path) {
        mem_free(e);
        return nullptr;
    }
    e->hash = hash_bytes(path, wcslen(path) * sizeof(wchar_t), 0);
    // Six bits give 0 to 63, one per bucket; PATH_SET_BUCKETS must change along with this and with
    // path_set_find.
    e->bucket = hash_fold(e->hash, 6);
    return e;
}

} // namespace

void path_entry_free(RecentEntry* entry)
{
    if (!entry) return;
    mem_free(entry->path);
    mem_free(entry);
}

RecentEntry* recent_insert(PathList* list, RecentEntry* before, const wchar_t* path)
{
    list_links_first_check<RecentEntry>();
    RecentEntry* e = entry_new(path);
    if (e) list_insert_before(counted(list), before, e);
    return e;
}

void recent_list_clear(PathList* list)
{
    if (!list) return;
    // Takes the first entry anew each round, so no link of a freed entry is followed.
    while (RecentEntry* e = list->first) {
        list_remove(counted(list), e);
        path_entry_free(e);
    }
}

RecentEntry* path_list_nth(const PathList* list, u32 index)
{
    RecentEntry* e = list->first;
    // An index past the end runs into null: index 2 of two entries stops after two steps.
    for (; e && index; index--) e = e->next;
    return e;
}

RecentEntry* path_list_find(const PathList* list, const wchar_t* path)
{
    for (RecentEntry* e = list->first; e; e = e->next)
        if (_wcsicmp(e->path, path) == 0) return e;
    return nullptr;
}

// All zeros is a valid empty set.
PathSet* path_set_create() { return static_cast<PathSet*>(mem_alloc_zero(sizeof(PathSet))); }

RecentEntry* path_set_add(PathSet* set, RecentEntry* after, const wchar_t* path)
{
    // Made before the search because the search needs its hash and bucket; a duplicate is freed
    // again.
    RecentEntry* e = entry_new(path);
    if (!e) return nullptr;
    for (RecentEntry* o = set->buckets[e->bucket]; o; o = o->hash_next)
        if (o->hash == e->hash && _wcsicmp(o->path, path) == 0) {
            path_entry_free(e);
            return nullptr;
        }
    e->hash_next = set->buckets[e->bucket];
    set->buckets[e->bucket] = e;
    // A null position, from an empty list or a last `after`, appends at the end.
    list_insert_before(counted(&set->list), after ? after->next : set->list.first, e);
    return e;
}

RecentEntry* path_set_find(const PathSet* set, const wchar_t* path)
{
    const u32 hash = hash_bytes(path, wcslen(path) * sizeof(wchar_t), 0);
    for (RecentEntry* o = set->buckets[hash_fold(hash, 6)]; o; o = o->hash_next)
        if (o->hash == hash && _wcsicmp(o->path, path) == 0) return o;
    return nullptr;
}

void path_set_remove(PathSet* set, RecentEntry* entry)
{
    // Walking the links themselves lets the head of a chain be removed like any other entry.
    for (RecentEntry** p = &set->buckets[entry->bucket]; *p; p = &(*p)->hash_next)
        if (*p == entry) {
            *p = entry->hash_next;
            break;
        }
    entry->hash_next = nullptr;
    list_remove(counted(&set->list), entry);
}

void path_set_clear(PathSet* set)
{
    while (RecentEntry* e = set->list.first) {
        path_set_remove(set, e);
        path_entry_free(e);
    }
}

void path_set_free(PathSet** set)
{
    if (!*set) return;
    path_set_clear(*set);
    mem_free(*set);
    *set = nullptr;
}
