/*
 * Keeps an asset folder in memory as reference-counted items sorted into groups, and reads and
 * writes the text files that hold the arrangement. Loading scans the folder and then its "bak"
 * copy into a pool, lets the group files and then the set file claim items out of that pool by
 * kind and name, and puts the rest, sorted, in the unorganized group. Two hash indexes, by id and
 * by kind and name, must follow every change of an item's membership or name. Change flags on the
 * list and its groups decide what a save writes. The "placed" marks serve the load, so that no
 * item or group is claimed twice.
 */
#include "brush/asset.h"

#include "foundation/err.h"
#include "foundation/filefind.h"
#include "foundation/fs.h"
#include "foundation/hash.h"
#include "foundation/mem.h"
#include "foundation/msgtab.h"
#include "foundation/propset.h"
#include "foundation/setfile.h"
#include "foundation/thread.h"
#include "foundation/utf.h"
#include "foundation/wsb.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

// The wrapper gives the C runtime's comparison the calling convention of the hook. Replacing the
// pointer changes the sort order in compare_items but not which names count as equal: name_matches
// calls _wcsicmp itself.
static int __stdcall compare_nocase(const wchar_t* a, const wchar_t* b) { return _wcsicmp(a, b); }
AssetNameCompare asset_name_compare = compare_nocase;

namespace {

// The list templates reach an element's links through this byte offset, which lets the same list
// code serve both items and groups.
const size_t ITEM_LINKS = offsetof(AssetItem, next);
const size_t GROUP_LINKS = offsetof(AssetGroup, next);

// The cast treats the fields from first onward as a counted list head, so their order and types in
// AssetGroup must keep matching CountedListHead. groups_of relies on the same for AssetList from
// groups_first.
CountedListHead* items_of(AssetGroup* g) { return reinterpret_cast<CountedListHead*>(&g->first); }
CountedListHead* groups_of(AssetList* l) { return reinterpret_cast<CountedListHead*>(&l->groups_first); }

// ---- indexes ----

u32 id_bucket(u32 id) { return hash_fold(id, 9); }

// The kind goes into the hash along with the name because names need to be unique only within a
// kind: a brush and a texture may share one. The length is passed in bytes, without the
// terminator.
u32 name_hash(u32 kind, const wchar_t* name) { return hash_bytes(name, wcslen(name) * sizeof(wchar_t), kind); }

// Enters the item at the head of its bucket's chain. When the id is taken, the earlier item stays
// and the new one is left out of the index, though it remains in whatever group holds it.
void id_index_add(AssetList* list, AssetItem* item)
{
    AssetItem** slot = &list->id_index[id_bucket(item->id)];
    for (AssetItem* p = *slot; p; p = p->id_next)
        if (p->id == item->id) {
            err_app(ERRCAT_INCOHERENT, L"Asitem Key conflicted.");
            return;
        }
    item->id_next = *slot;
    *slot = item;
}

// Searches by pointer rather than by id, so an item that was refused as a duplicate does not take
// the entry of the item that owns the id. An item that is not in the chain changes nothing.
void id_index_remove(AssetList* list, AssetItem* item)
{
    for (AssetItem** p = &list->id_index[id_bucket(item->id)]; *p; p = &(*p)->id_next)
        if (*p == item) {
            *p = item->id_next;
            item->id_next = nullptr;
            return;
        }
}

// Comparing the stored hash first spares a string comparison for most of the other names in the
// chain.
bool name_matches(const AssetItem* p, u32 hash, u32 kind, const wchar_t* name)
{
    return p->name_hash == hash && p->kind == kind && _wcsicmp(p->name, name) == 0;
}

// Stores the hash and the bucket in the item, so that removal can find the chain without computing
// them again. in_name_index is set only once the item is linked; after a conflict it stays 0 and
// the item cannot be found by name.
void name_index_add(AssetList* list, AssetItem* item)
{
    item->name_hash = name_hash(item->kind, item->name);
    item->name_bucket = hash_fold(item->name_hash, 9);
    AssetItem** slot = &list->name_index[item->name_bucket];
    for (AssetItem* p = *slot; p; p = p->name_next)
        if (name_matches(p, item->name_hash, item->kind, item->name)) {
            err_app(ERRCAT_INCOHERENT, L"Asitem Key conflicted.");
            return;
        }
    item->name_next = *slot;
    *slot = item;
    item->in_name_index = 1;
}

// Built-in items and items refused as duplicates never entered the index, so the flag ends the
// call early for them. The bucket comes from the last name_index_add, which is why an item must
// leave before it is added under a new name.
void name_index_remove(AssetList* list, AssetItem* item)
{
    if (!item->in_name_index) return;
    for (AssetItem** p = &list->name_index[item->name_bucket]; *p; p = &(*p)->name_next)
        if (*p == item) {
            *p = item->name_next;
            item->name_next = nullptr;
            item->in_name_index = 0;
            return;
        }
}

void item_free(AssetItem* item)
{
    // Built-in items get no release function when they are added, so unless one is set later their
    // data is left alone here.
    if (item->data && item->release) item->release(item->data);
    asset_subimages_clear(item);
    mem_free(item);
}

// Every item of the group leaves both indexes and the group and is released.
void group_drop_items(AssetList* list, AssetGroup* g)
{
    for (AssetItem* it = g->first; it;) {
        // The next link is read first because the release below may free the item.
        AssetItem* next = it->next;
        id_index_remove(list, it);
        name_index_remove(list, it);
        // Someone else may still hold a reference to the item. Clearing the links and the group
        // leaves such a survivor with no pointers into a list that may be about to go.
        it->next = it->prev = nullptr;
        it->group = nullptr;
        asset_item_release(&it);
        it = next;
    }
    // The items were not unlinked one by one, so the head still points at the released ones until
    // it is reset here.
    g->first = g->last = nullptr;
    g->count = 0;
}

// The id stays 0, which no numbered group uses. The single reference belongs to the list record
// itself, so giving up the order's reference does not bring the count to zero.
void group_init_builtin(AssetGroup* g, StringId name)
{
    g->group_kind = ASSET_GROUP_BUILTIN;
    g->name_id = name;
    g->refs = 1;
}

// Moves every item of one group to the end of another.
void group_move_all(AssetGroup* from, AssetGroup* to)
{
    // Unlinking advances from->first, which ends the loop when the group is empty, and the items
    // keep their relative order. Clearing placed lets a later read claim them again, as the try
    // with the backup copy needs after a failed read.
    while (AssetItem* it = from->first) {
        asset_item_unlink(it);
        it->placed = 0;
        asset_group_append_item(to, it);
    }
}

// Gives up the order's own references. Numbered groups live on through the reference of the group
// list, so emptying the order deletes no group.
void order_clear(AssetList* list)
{
    for (u32 i = 0; i < list->order_count; i++) {
        list->order[i]->placed = 0;
        asset_group_release(&list->order[i]);
    }
    list->order_count = 0;
}

} // namespace

// ---- list ----

AssetList* asset_list_create(u32 type, AssetReleaseFn release, const wchar_t* folder)
{
    // The zeroed record supplies the empty indexes and lists, and the terminator for the folder
    // name that wcsncpy below may leave without one.
    auto* list = (AssetList*)mem_alloc_zero(sizeof(AssetList));
    if (!list) return nullptr;
    list->type = type;
    list->release = release;
    group_init_builtin(&list->pool, 0);
    group_init_builtin(&list->unorganized, ASSET_TEXT_UNORGANIZED);
    list->panel_values[0] = type >= 3 && type <= 6 ? 1 : 0;
    list->panel_values[1] = type == 4 ? 3 : 0;
    list->panel_values[2] = -1;
    if (folder) wcsncpy(list->folder, folder, ASSET_PATH_MAX - 1);
    return list;
}

// The sequence matters: the order gives up its references first, so that the release after the
// group list's removal can be the last one. Items leave their groups before the groups go, and the
// record is freed at the end because the pool and the unorganized group are part of it. The
// caller's pointer is cleared.
void asset_list_destroy(AssetList** var)
{
    AssetList* list = *var;
    if (!list) return;
    *var = nullptr;
    order_clear(list);
    while (AssetGroup* g = list->groups_first) {
        ListOps<GROUP_LINKS>::remove(reinterpret_cast<ListHead*>(groups_of(list)), g);
        list->group_count--;
        // asset_group_release does not look at a group's items, so they have to be dropped before
        // the group itself can be freed.
        group_drop_items(list, g);
        asset_group_release(&g);
    }
    group_drop_items(list, &list->pool);
    group_drop_items(list, &list->unorganized);
    propset_free(&list->pool.props);
    propset_free(&list->unorganized.props);
    for (u32 i = 0; i < list->builtin_count; i++) {
        id_index_remove(list, list->builtin[i]);
        asset_item_release(&list->builtin[i]);
    }
    propset_free(&list->props);
    mem_free(list);
}

// Makes a file item with the next free id, appends it to the group (the unorganized one when null)
// and enters it in both indexes. The one reference belongs to the list; a caller that keeps the
// pointer needs asset_item_addref. An id or name conflict is logged, yet the item is still
// returned. Null means no memory.
AssetItem* asset_item_create(AssetList* list, AssetGroup* group, u32 kind, const wchar_t* folder,
                             const wchar_t* name, const wchar_t* ext)
{
    auto* item = (AssetItem*)mem_alloc_zero(sizeof(AssetItem));
    if (!item) return nullptr;
    item->refs = 1;
    item->flags = ASSET_ITEM_FILE;
    item->kind = kind;
    item->id = list->next_id++;
    item->release = list->release;
    swprintf(item->path, ASSET_PATH_MAX, L"%ls\\%ls", folder ? folder : L"", name ? name : L"");
    // The name is not a separate string but points at the last part of the path, so a change of
    // the one is a change of the other. asset_item_rekey depends on this.
    const wchar_t* slash = wcsrchr(item->path, L'\\');
    item->name = slash ? slash + 1 : item->path;
    if (ext) wcsncpy(item->ext, ext, ASSET_EXT_MAX - 1);
    asset_group_append_item(group ? group : &list->unorganized, item);
    id_index_add(list, item);
    name_index_add(list, item);
    return item;
}

// Built-in items sit in an array of their own and belong to no group. They are entered by id but
// not by name, so asset_find_by_name does not return them. Null when the array is full or there is
// no memory.
AssetItem* asset_builtin_item_add(AssetList* list, u32 id, u32 kind, u32 name_id)
{
    if (list->builtin_count >= ASSET_BUILTIN_MAX) return nullptr;
    auto* item = (AssetItem*)mem_alloc_zero(sizeof(AssetItem));
    if (!item) return nullptr;
    item->refs = 1;
    item->flags = ASSET_ITEM_BUILTIN;
    item->id = id;
    item->kind = kind;
    item->name_id = name_id;
    item->name = item->path;
    list->builtin[list->builtin_count++] = item;
    // Keeps ids handed out later clear of the fixed ones: adding id 40 while next_id is 12 raises
    // next_id to 41, and the next file item gets 41.
    if (list->next_id <= id) list->next_id = id + 1;
    id_index_add(list, item);
    return item;
}

// A null list finds nothing, so callers may ask before the list exists.
AssetItem* asset_find_by_id(const AssetList* list, u32 id)
{
    if (!list) return nullptr;
    for (AssetItem* p = list->id_index[id_bucket(id)]; p; p = p->id_next)
        if (p->id == id) return p;
    return nullptr;
}

// Finds only items that name_index_add accepted; a null list or name gives null.
AssetItem* asset_find_by_name(const AssetList* list, u32 kind, const wchar_t* name)
{
    if (!list || !name) return nullptr;
    const u32 h = name_hash(kind, name);
    for (AssetItem* p = list->name_index[hash_fold(h, 9)]; p; p = p->name_next)
        if (name_matches(p, h, kind, name)) return p;
    return nullptr;
}

// Returns the group's place in the display order. Id 0 stands for the unorganized group, as
// numbered groups start at 1 and the pool, which also has id 0, is never put in the order.
i32 asset_list_index_of(const AssetList* list, u32 group_id, AssetGroup** group)
{
    for (u32 i = 0; i < list->order_count; i++)
        if (list->order[i]->id == group_id) {
            if (group) *group = list->order[i];
            return (i32)i;
        }
    if (group) *group = nullptr;
    return -1;
}

// Turns an item id into a position where the built-in items come first. A built-in item returns
// its array index and leaves the group null; another item returns base plus the number of items
// before it in its group. With base 3, the third item of a group gives 3 + 2 = 5. An unknown id
// gives -1 with both outputs null.
i32 asset_group_position(const AssetList* list, i32 base, u32 id, AssetGroup** group, AssetItem** item)
{
    if (group) *group = nullptr;
    if (item) *item = nullptr;
    AssetItem* it = asset_find_by_id(list, id);
    if (!it) return -1;
    if (item) *item = it;
    for (u32 i = 0; i < list->builtin_count; i++)
        if (list->builtin[i] == it) return (i32)i;
    if (group) *group = it->group;
    i32 n = 0;
    for (AssetItem* p = it->group ? it->group->first : nullptr; p && p != it; p = p->next) n++;
    return base + n;
}

// Goes by the display order, so empty groups are passed over and built-in items are not
// considered. Null when every group in the order is empty.
AssetItem* asset_first_item(const AssetList* list)
{
    for (u32 i = 0; i < list->order_count; i++)
        if (list->order[i]->first) return list->order[i]->first;
    return nullptr;
}

// Leaves the indexes and the group before the release, since that may free the record. Only the
// local pointer is cleared: the caller's copy must not be used afterwards unless the caller holds
// a reference of its own. The file on disk is not touched.
void asset_item_remove(AssetList* list, AssetItem* item)
{
    id_index_remove(list, item);
    name_index_remove(list, item);
    asset_item_unlink(item);
    asset_item_release(&item);
}

// The removal must come before the add, which overwrites the stored bucket. If the new name is
// already taken, the item keeps it but stays out of the name index. Only the record changes here,
// not the file.
void asset_item_rekey(AssetList* list, AssetItem* item, const wchar_t* name)
{
    name_index_remove(list, item);
    // Keeps the folder part and limits the new name to the room behind it. For the path
    // "C:\sets\a" the name starts at 8, which leaves ASSET_PATH_MAX - 8 characters including the
    // terminator.
    const size_t at = (size_t)(item->name - item->path);
    wsb_copy(item->path + at, (u32)(ASSET_PATH_MAX - at), name);
    name_index_add(list, item);
}

// Passes null through, so the result can be stored without a check.
AssetItem* asset_item_addref(AssetItem* item)
{
    if (item) item->refs++;
    return item;
}

// Clears the caller's pointer even when other references keep the item alive. It does not unlink:
// an item still in a group or an index must leave them before its last reference goes.
void asset_item_release(AssetItem** var)
{
    AssetItem* item = *var;
    if (!item) return;
    *var = nullptr;
    if (--item->refs > 0) return;
    item_free(item);
}

// ---- groups ----

AssetGroup* asset_group_addref(AssetGroup* group)
{
    if (group) group->refs++;
    return group;
}

// The last release frees the properties, and the record too for a numbered group. Items are not
// released here, so the group must be empty by then.
void asset_group_release(AssetGroup** var)
{
    AssetGroup* g = *var;
    if (!g) return;
    *var = nullptr;
    if (--g->refs > 0) return;
    propset_free(&g->props);
    // Built-in groups are part of the list record.
    if (g->group_kind == ASSET_GROUP_NUMBERED) mem_free(g);
}

AssetGroup* asset_group_find(const AssetList* list, u32 id)
{
    for (AssetGroup* g = list->groups_first; g; g = g->next)
        if (g->id == id) return g;
    return nullptr;
}

// Takes over the item's links, so an item that is still in another group has to be unlinked first.
// The reference count does not change. The index is the count before the insertion: 3 for an item
// joining three others.
void asset_group_append_item(AssetGroup* group, AssetItem* item)
{
    item->group = group;
    item->index = (i32)group->count;
    itemlist_insert_before<ITEM_LINKS>(items_of(group), nullptr, item);
}

// Takes the item out of its group without touching its references or the indexes, so it can be
// appended elsewhere and still be found. An item without a group is left as it is.
void asset_item_unlink(AssetItem* item)
{
    AssetGroup* g = item->group;
    if (!g) return;
    ListOps<ITEM_LINKS>::remove(reinterpret_cast<ListHead*>(items_of(g)), item);
    // The plain list removal knows nothing of the count, so it is lowered by hand, as group_count
    // is wherever a group is removed.
    g->count--;
    item->group = nullptr;
}

// Drops the items from the list altogether; asset_groups_delete_marked moves them to the
// unorganized group instead.
void asset_group_empty(AssetList* list, AssetGroup* group) { group_drop_items(list, group); }

namespace {

// A new numbered group entered in the group list by id; null without memory.
AssetGroup* group_new(AssetList* list, u32 id)
{
    auto* g = (AssetGroup*)mem_alloc_zero(sizeof(AssetGroup));
    if (!g) return nullptr;
    g->id = id;
    g->refs = 1;
    AssetGroup* after = list->groups_first;
    while (after && after->id < id) after = after->next;
    // Inserting before the first higher id keeps the group list ascending. The search for a free
    // id in asset_group_create depends on that order. With no higher id the group goes to the end.
    itemlist_insert_before<GROUP_LINKS>(groups_of(list), after, g);
    return g;
}

} // namespace

// Makes an empty numbered group and returns its position in the order, or -1 when the limits are
// reached or memory runs out. A position outside the order becomes 0.
i32 asset_group_create(AssetList* list, i32 position, const wchar_t* name)
{
    // The order holds at most 100 numbered groups: more would not survive
    // the next start, whose scan stops listing group files there.
    if (list->group_count >= ASSET_GROUPS_MAX || list->order_count > ASSET_GROUPS_MAX) return -1;
    u32 id = 1;
    // Finds the lowest free id by walking the ascending list while the ids have no gap. With
    // groups 1, 2 and 4 the loop stops at 4 with id 3. Ids of deleted groups are used again this
    // way.
    for (AssetGroup* g = list->groups_first; g && g->id == id; g = g->next) id++;
    if (id > ASSET_GROUP_ID_MAX) return -1;
    AssetGroup* g = group_new(list, id);
    if (!g) return -1;
    g->modified = 1;
    g->is_new = 1;
    if (name) wcsncpy(g->name, name, ASSET_GROUP_NAME_MAX - 1);
    if (position < 0 || (u32)position > list->order_count) position = 0;
    // Opens a gap at the position. With three groups and position 1, the two pointers at 1 and 2
    // move to 2 and 3. The order then takes a reference of its own, beside the one the group list
    // holds.
    memmove(&list->order[position + 1], &list->order[position],
            (list->order_count - (u32)position) * sizeof list->order[0]);
    list->order[position] = asset_group_addref(g);
    list->order_count++;
    list->order_changed = 1;
    return position;
}

// Moves the marked numbered groups as one block before the given position, where the order's
// length means the end; both they and the rest keep their sequence. Returns false when nothing
// changed, and then leaves order_changed alone. The same pointers are only rearranged, so no
// reference counts change.
bool asset_groups_move_marked(AssetList* list, u32 before)
{
    const u32 n = list->order_count;
    if (before > n || n == 0) return false;
    // Refuses to move groups behind a built-in group that ends the order.
    if (before == n && list->order[n - 1]->group_kind != ASSET_GROUP_NUMBERED) return false;
    AssetGroup* moved[ASSET_GROUPS_MAX + 1];
    AssetGroup* others[ASSET_GROUPS_MAX + 1];
    u32 nm = 0, no = 0, at = 0;
    for (u32 i = 0; i < n; i++) {
        AssetGroup* g = list->order[i];
        // Translates the target into a place among the groups that stay. With A, B, C, D, B and D
        // marked and before = 2 (C), only A has been kept so far, so at is 1 and the result is A,
        // B, D, C. This also works when the target itself is marked.
        if (i == before) at = no;
        if (g->marked && g->group_kind == ASSET_GROUP_NUMBERED) moved[nm++] = g;
        else others[no++] = g;
    }
    if (before == n) at = no;
    if (!nm) return false;
    AssetGroup* order[ASSET_GROUPS_MAX + 1];
    u32 k = 0;
    for (u32 i = 0; i < at; i++) order[k++] = others[i];
    for (u32 i = 0; i < nm; i++) order[k++] = moved[i];
    for (u32 i = at; i < no; i++) order[k++] = others[i];
    if (memcmp(order, list->order, n * sizeof order[0]) == 0) return false;
    memcpy(list->order, order, n * sizeof order[0]);
    list->order_changed = 1;
    return true;
}

// Deletes the marked numbered groups and returns the position to select afterwards. With the order
// 1, 2, 3, 4, unorganized, groups 2 and 3 marked and 2 selected, group 4 is kept as the choice and
// the result is 1, its place in the shortened order. Without a candidate the unorganized group is
// chosen.
i32 asset_groups_delete_marked(AssetList* list, AssetGroup* selected)
{
    // The group to select: the last unmarked one from the selected group to
    // the end of the order, found before the order changes.
    AssetGroup* keep = &list->unorganized;
    if (selected) {
        bool from = false;
        AssetGroup* found = nullptr;
        for (u32 i = 0; i < list->order_count; i++) {
            AssetGroup* g = list->order[i];
            if (g == selected) from = true;
            if (from && !found && !g->marked) found = g;
        }
        if (found) keep = found;
    }
    u32 n = 0;
    for (u32 i = 0; i < list->order_count; i++) {
        AssetGroup* g = list->order[i];
        if (g->group_kind != ASSET_GROUP_NUMBERED || !g->marked) {
            // Compacts the array in place: n never passes i, so no entry is overwritten before it
            // has been read.
            list->order[n++] = g;
            continue;
        }
        // The assets themselves survive: only the grouping goes, and the items join the end of the
        // unorganized group.
        group_move_all(g, &list->unorganized);
        file_delete_f(L"%s\\_%u.nevagrp", list->folder, g->id);
        // The copy has to go as well. The scan of "bak" lists a group file that the folder itself
        // lacks, so the deleted group would return at the next load.
        file_delete_f(L"%s\\bak\\_%u.nevagrp", list->folder, g->id);
        ListOps<GROUP_LINKS>::remove(reinterpret_cast<ListHead*>(groups_of(list)), g);
        list->group_count--;
        // Each release clears the pointer it is given, so the first works on a copy and g remains
        // for the second.
        AssetGroup* ref = g;
        asset_group_release(&ref); // the order's reference
        asset_group_release(&g);   // the group list's
        // The set file holds both the order and the unorganized items, so both flags are raised to
        // have it written.
        list->unorganized.modified = 1;
        list->order_changed = 1;
    }
    list->order_count = n;
    i32 at = asset_list_index_of(list, keep->id, nullptr);
    return at >= 0 ? at : (i32)n - 1;
}

// ---- folder scan ----

namespace {

// Splits a file name at its last dot: base name and extension (with its
// dot; empty when there is none).
void split_name(const wchar_t* file, wchar_t* base, u32 base_size, const wchar_t** ext)
{
    // The extension points into the original file name, while the base is a cut copy. "a.b.txt"
    // gives "a.b" and ".txt".
    wsb_copy(base, base_size, file);
    wchar_t* dot = wcsrchr(base, L'.');
    *ext = dot ? file + (dot - base) : file + wcslen(file);
    if (dot) *dot = 0;
}

// "_N" with N decimal from 1 to 65535 and nothing else; 0 when not. A
// leading zero is refused: the file is read and written as "_%u", so "_01"
// could never be found under the name its number gives.
u32 group_file_id(const wchar_t* base)
{
    if (base[0] != L'_' || !base[1] || base[1] == L'0') return 0;
    u32 v = 0;
    for (const wchar_t* p = base + 1; *p; p++) {
        if (*p < L'0' || *p > L'9') return 0;
        v = v * 10 + (u32)(*p - L'0');
        // Checked after every digit, so a long run of digits cannot wrap round to a valid id.
        // "_70000" is refused at its last digit.
        if (v > ASSET_GROUP_ID_MAX) return 0;
    }
    return v;
}

} // namespace

// True when a file with this base name can be both addressed and written to the arrangement files.
// The path needs room for a backslash and the terminator. The name limit counts UTF-8 bytes, not
// characters: 100 kana take 300 bytes. A line break would split the entry in two.
bool asset_name_storable(const wchar_t* folder, const wchar_t* base)
{
    const size_t n = wcslen(base);
    if (wcslen(folder) + 1 + n >= ASSET_PATH_MAX) return false;
    char utf8[ASSET_ITEM_NAME_BYTES * 2 + 8];
    const u64 r = utf8_from_utf16(utf8, sizeof utf8, base, (i64)n);
    // The conversion returns two counts in one value. Comparing the consumed units with the length
    // catches a name that was not converted to its end.
    return utf_consumed(r) == n && utf_written(r) <= ASSET_ITEM_NAME_BYTES && !wcschr(base, L'\n');
}

// Adds the folder's asset files to the pool and its group files to the group list, without reading
// their contents. The scan of the folder itself must come before the one of "bak", which skips the
// names and group ids already present. A failure may leave a partly filled list.
ErrorCode asset_scan_folder(AssetList* list, const wchar_t* folder, const AssetListDescriptor* desc, bool from_backup)
{
    if (from_backup) {
        // A file named "bak" (made by hand or by another program) holds no
        // copies: it is nothing to list, not a reason to fail the list.
        wchar_t bak[ASSET_PATH_MAX + 8];
        wsb_format(bak, NEV_COUNTOF(bak), L"%s\\bak", folder);
        const DWORD a = GetFileAttributesW(bak);
        if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY)) return 0;
    }
    FileFind* find = nullptr;
    ErrorCode e = file_find_first_f(&find, from_backup ? L"%s\\bak\\*" : L"%s\\*", folder);
    // A folder without a "bak" (or not made yet) lists nothing.
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return 0;
    if (e) return err_sys(e);
    WIN32_FIND_DATAW d;
    while ((e = file_find_next(find, &d)) == 0) {
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (_wcsicmp(d.cFileName, L"_0.nevaset") == 0) {
            // The set file is only noted here; asset_list_load reads it after all the items and
            // groups are known.
            if (desc->flags & ASSET_DESC_GROUPS) list->set_file_seen = 1;
            continue;
        }
        wchar_t base[MAX_PATH];
        const wchar_t* ext = nullptr;
        split_name(d.cFileName, base, NEV_COUNTOF(base), &ext);
        if (desc->extension && _wcsicmp(ext, desc->extension) == 0) {
            if (wcschr(base, L'^') || !(desc->flags & ASSET_DESC_ITEMS)) continue;
            // An asset missing from the folder is still listed from its copy. Its item gets the
            // path in the regular folder, not the one in "bak".
            if (from_backup && asset_find_by_name(list, desc->kind, base)) continue;
            // A name the set and group files could not hold is not listed:
            // one such line would make the whole arrangement unreadable.
            if (!asset_name_storable(folder, base)) continue;
            if (list->pool.count >= ASSET_ITEMS_MAX) {
                // Each limit has its own bit in limits_logged, so a folder with thousands of
                // surplus files logs one message and not thousands.
                if (!(list->limits_logged & 1)) err_app(ERRCAT_INCOHERENT, L"Number of asset items is reached to the limit.");
                list->limits_logged |= 1;
                continue;
            }
            AssetItem* item = asset_item_create(list, &list->pool, desc->kind, folder, base, ext);
            if (!item) {
                file_find_close(&find);
                return ERR_NOMEM;
            }
            // Swatch sets and scratch pads keep their creation time: their
            // saves give it to the file they write anew.
            const FILETIME& t = list->type == 1 || list->type == 2 ? d.ftCreationTime : d.ftLastWriteTime;
            // Joins the two 32-bit halves of the file time into one number that can be compared
            // directly.
            item->time = ((u64)t.dwHighDateTime << 32) | t.dwLowDateTime;
            continue;
        }
        if (_wcsicmp(ext, L".nevagrp") != 0 || !(desc->flags & ASSET_DESC_GROUPS)) continue;
        const u32 id = group_file_id(base);
        if (!id) continue;
        if (asset_group_find(list, id)) continue; // a copy in "bak" of a group already listed
        if (list->group_count >= ASSET_GROUPS_MAX) {
            if (!(list->limits_logged & 2)) err_app(ERRCAT_INCOHERENT, L"Number of asset groups is reached to the limit.");
            list->limits_logged |= 2;
            continue;
        }
        auto* g = (AssetGroup*)mem_alloc_zero(sizeof(AssetGroup));
        if (!g) {
            file_find_close(&find);
            return ERR_NOMEM;
        }
        g->id = id;
        g->refs = 1;
        // Appended in the order the directory gives; asset_list_load sorts the groups by id
        // afterwards.
        itemlist_insert_before<GROUP_LINKS>(groups_of(list), nullptr, g);
    }
    file_find_close(&find);
    if (e != ERROR_NO_MORE_FILES) return err_sys(e);
    return 0;
}

// ---- file texts ----

namespace {

// A null table, or a kind the table does not hold, gives "none".
const char* tag_of(const AssetTagTable* tags, u32 kind)
{
    for (u32 i = 0; tags && i < tags->count; i++)
        if (tags->tags[i].kind == kind) return tags->tags[i].tag;
    return "none";
}

// The reverse of tag_of, with an exact, case-sensitive match. The output is left unchanged when
// the tag is unknown.
bool kind_of_tag(const AssetTagTable* tags, const char* tag, u32* kind)
{
    for (u32 i = 0; tags && i < tags->count; i++)
        if (strcmp(tags->tags[i].tag, tag) == 0) {
            *kind = tags->tags[i].kind;
            return true;
        }
    return false;
}

// Appends to a fixed buffer and remembers when something did not fit. The position belongs to the
// caller and is shared with propset_write_text, so that the sections follow one another in the
// same buffer.
struct SetText {
    char* buffer;
    u32 capacity;
    u32* position;
    bool cut;
    void add(const char* s, u32 n)
    {
        // One byte is reserved for the terminator: with capacity 10 and position 6, three bytes
        // fit and four do not. Once cut, every later piece is refused too, so that a short piece
        // cannot land behind a missing one.
        if (cut || *position + n + 1 > capacity) {
            cut = true;
            return;
        }
        memcpy(buffer + *position, s, n);
        *position += n;
        buffer[*position] = 0;
    }
    void add(const char* s) { add(s, (u32)strlen(s)); }
};

// Writes one "tag,name" line for each file item and a "." line as the end. The line order is the
// item order that read_items restores.
void items_text(SetText* out, AssetGroup* g, const AssetTagTable* tags)
{
    for (AssetItem* it = g->first; it; it = it->next) {
        if (!(it->flags & ASSET_ITEM_FILE)) continue;
        char name[ASSET_ITEM_NAME_BYTES * 2 + 8];
        const u64 r = utf8_from_utf16(name, sizeof name, it->name, (i64)wcslen(it->name));
        u32 n = utf_written(r);
        // Never written: the reader would refuse the file, or read a name
        // with a line break as two lines.
        if (n > ASSET_ITEM_NAME_BYTES || memchr(name, '\n', n)) continue;
        out->add(tag_of(tags, it->kind));
        out->add(",");
        out->add(name, n);
        out->add("\n");
    }
    out->add(".\n");
}

// Turns a cut text into an error, so that the savers stop before an incomplete arrangement
// replaces the file.
ErrorCode finish_text(SetText* out)
{
    if (!out->cut && !settings_text_append_eof(out->buffer, out->capacity, out->position)) out->cut = true;
    if (out->cut) {
        err_inv(L"Settings text cut at %u bytes.", out->capacity);
        return PROPSET_TEXT_CUT;
    }
    return 0;
}

} // namespace

// Builds the set file: the list's properties, the order of the numbered groups, the unorganized
// items, and the end mark. asset_set_read_text reads the sections in this same sequence, so the
// two must change together.
ErrorCode asset_set_text(AssetList* list, const AssetTagTable* tags, char* buffer, u32 capacity, u32* position)
{
    if (ErrorCode e = propset_write_text(buffer, capacity, true, position, list->props)) return e;
    SetText out = {buffer, capacity, position, false};
    char line[32];
    u32 at = 0;
    for (u32 i = 0; i < list->order_count; i++) {
        AssetGroup* g = list->order[i];
        if (g->group_kind != ASSET_GROUP_NUMBERED) continue;
        // Positions count numbered groups only. An order of group 7, unorganized, group 3 is
        // written as "0=7" and "1=3". The unorganized group's place is not stored, and read_order
        // puts it last.
        snprintf(line, sizeof line, "%d=%d\n", (int)at++, (int)g->id);
        out.add(line);
    }
    out.add(".\n");
    items_text(&out, &list->unorganized, tags);
    return finish_text(&out);
}

// Only the name goes into the property section, through a set made for this call; group->props is
// not written. The items follow as in the set file.
ErrorCode asset_group_text(AssetGroup* group, const AssetTagTable* tags, char* buffer, u32 capacity, u32* position)
{
    PropertySet* set = propset_create();
    if (!set) return ERR_NOMEM;
    ErrorCode e = propset_set_wstr(set, "name", group->name);
    if (!e) e = propset_write_text(buffer, capacity, true, position, set);
    propset_free(&set);
    if (e) return e;
    SetText out = {buffer, capacity, position, false};
    items_text(&out, group, tags);
    return finish_text(&out);
}

// ---- reading ----

namespace {

// A cursor over a zero-terminated text. The line field counts finished lines, so the messages add
// 1 to name the line being read.
struct Reader {
    const char* text;
    u32 pos;
    u32 line; // lines consumed
    const wchar_t* path;
    ErrorCode syntax() const { return settings_text_syntax_error(path, line + 1); }
    ErrorCode report(const wchar_t* what) const
    {
        err_inv(what, path ? path : L"", (int)(line + 1));
        return ERR_SETTINGS_SYNTAX;
    }
    void blanks()
    {
        while (text[pos] == ' ' || text[pos] == '\t') pos++;
    }
};

// The property set up to its "." line.
ErrorCode read_props(Reader* r, PropertySet** out)
{
    return settings_text_read_set(r->text, &r->pos, &r->line, r->path, out);
}

// Skips leading blanks and returns false when no digit follows.
bool read_number(Reader* r, u32* value)
{
    r->blanks();
    const char* t = r->text;
    if (t[r->pos] < '0' || t[r->pos] > '9') return false;
    u64 v = 0;
    while (t[r->pos] >= '0' && t[r->pos] <= '9') {
        v = v * 10 + (u64)(t[r->pos++] - '0');
        // Holds the value at the 32-bit maximum. Without this 4294967297 would wrap to 1 and name
        // a real group.
        if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
    }
    *value = (u32)v;
    return true;
}

// Reads "position=id" lines into slots and builds the order from them. Malformed lines fail the
// file, whereas lines that name a missing group, a used position or a group already placed are
// passed over. With groups 1, 2 and 3, the lines "0=3" and "2=1" fill slots 0 and 2, group 2
// follows in slot 3, and the order becomes 3, 1, 2, unorganized.
ErrorCode read_order(AssetList* list, Reader* r)
{
    AssetGroup* slots[ASSET_GROUPS_MAX] = {};
    i32 highest = -1;
    for (;;) {
        if (settings_text_expect_set_end(r->text, &r->pos, &r->line) == 0) break;
        u32 position = 0, id = 0;
        if (!read_number(r, &position)) return r->syntax();
        r->blanks();
        if (r->text[r->pos] != '=') return r->syntax();
        r->pos++;
        if (!read_number(r, &id)) return r->syntax();
        r->blanks();
        if (r->text[r->pos] != '\n') return r->syntax();
        r->pos++;
        r->line++;
        if (position >= ASSET_GROUPS_MAX || slots[position]) continue;
        AssetGroup* g = id ? asset_group_find(list, id) : nullptr;
        // Group files can vanish between sessions, so an unknown id is not an error. The placed
        // mark makes the first line for a group win.
        if (!g || g->placed) continue;
        g->placed = 1;
        slots[position] = g;
        if ((i32)position > highest) highest = (i32)position;
    }
    // Groups the order does not place follow the highest position used.
    u32 next = (u32)(highest + 1);
    for (AssetGroup* g = list->groups_first; g && next < ASSET_GROUPS_MAX; g = g->next) {
        if (g->placed) continue;
        g->placed = 1;
        slots[next++] = g;
    }
    order_clear(list);
    // Closes the gaps between the used slots. The order array needs one entry beyond
    // ASSET_GROUPS_MAX for the unorganized group added last.
    for (u32 i = 0; i < ASSET_GROUPS_MAX; i++)
        if (slots[i]) list->order[list->order_count++] = asset_group_addref(slots[i]);
    list->order[list->order_count++] = asset_group_addref(&list->unorganized);
    return 0;
}

// Moves the items named by the lines into the target group, in line order. On an error the items
// moved so far stay there, and the calling reader returns them to the pool.
ErrorCode read_items(AssetList* list, Reader* r, AssetGroup* target, const AssetTagTable* tags)
{
    for (;;) {
        if (settings_text_expect_set_end(r->text, &r->pos, &r->line) == 0) return 0;
        const char* t = r->text;
        r->blanks();
        char tag[8];
        u32 n = 0;
        while ((t[r->pos] >= 'a' && t[r->pos] <= 'z') || (t[r->pos] >= 'A' && t[r->pos] <= 'Z') ||
               (t[r->pos] >= '0' && t[r->pos] <= '9') || t[r->pos] == '_') {
            // Characters beyond the buffer's need are counted but not stored, so an overlong tag
            // is reported without writing past the array.
            if (n < 5) tag[n] = t[r->pos];
            n++;
            r->pos++;
        }
        if (n > 4) return r->report(L"%s(%d) : Type name is longer than 4.");
        tag[n] = 0;
        r->blanks();
        if (t[r->pos] != ',') return r->syntax();
        u32 kind = 0;
        if (!kind_of_tag(tags, tag, &kind)) return r->report(L"%s(%d) : Illegal type name.");
        // Blanks after the comma are not skipped, as they belong to the name.
        const u32 start = ++r->pos;
        while (t[r->pos] && t[r->pos] != '\n') r->pos++;
        if (!t[r->pos]) return r->syntax(); // the text ended before the "." line
        const u32 bytes = r->pos - start;
        if (bytes > ASSET_ITEM_NAME_BYTES) return r->report(L"%s(%d) : Item name is longer than 256.");
        r->pos++;
        r->line++;
        wchar_t name[ASSET_ITEM_NAME_BYTES + 1];
        // A UTF-8 byte yields at most one UTF-16 unit, so a name within the byte limit fits the
        // buffer with its terminator.
        const u64 w = utf16_from_utf8(name, ASSET_ITEM_NAME_BYTES, t + start, bytes);
        name[utf_written(w)] = 0;
        AssetItem* it = asset_find_by_name(list, kind, name);
        // A name without an item belongs to a file that is gone and is ignored. An item named in
        // two places stays with the first one read, which for a group file and the set file is the
        // group file.
        if (!it || it->placed) continue;
        it->placed = 1;
        asset_item_unlink(it);
        asset_group_append_item(target, it);
    }
}

int compare_items(const void* a, const void* b, void*)
{
    const auto* x = (const AssetItem*)a;
    const auto* y = (const AssetItem*)b;
    if (x->kind != y->kind) return x->kind > y->kind ? 1 : -1;
    return asset_name_compare(x->name, y->name);
}

// The pool's items, sorted by kind and then by name, to the end of the
// unorganized group.
void pool_to_unorganized(AssetList* list)
{
    itemlist_sort<ITEM_LINKS>(items_of(&list->pool), compare_items, nullptr);
    group_move_all(&list->pool, &list->unorganized);
}

// Borrows the thread's scratch buffer when there is one. Its contents last only until other code
// on the same thread uses the buffer; otherwise an allocation is made, which may fail and give
// null.
char* scratch_text(bool* owned)
{
    ThreadContext* tc = tls_context();
    *owned = false;
    if (tc && tc->tls_scratch) return (char*)tc->tls_scratch;
    *owned = true;
    return (char*)mem_alloc(SETTINGS_TEXT_CAPACITY);
}

// Releases the buffer at the end of the scope if it was allocated. The member order matters:
// scratch_text sets owned while text is being initialized, so with owned declared second its
// initializer would reset it to false and the buffer would leak.
struct Scratch {
    bool owned = false;
    char* text = scratch_text(&owned);
    ~Scratch()
    {
        if (owned) mem_free(text);
    }
};

} // namespace

// Reads the set file after the group files, so that items they claimed are not taken again. The
// list's old properties are replaced only when the whole text was accepted.
ErrorCode asset_set_read_text(AssetList* list, const AssetTagTable* tags, const char* text, const wchar_t* path)
{
    Reader r = {text, 0, 0, path};
    PropertySet* props = nullptr;
    ErrorCode e = read_props(&r, &props);
    if (!e) e = read_order(list, &r);
    if (!e) e = read_items(list, &r, &list->unorganized, tags);
    if (!e) e = settings_text_check_eof(text, r.pos, path, r.line + 1);
    if (e) {
        // Undoes a partial read: the order is emptied, the group marks are cleared and the items
        // go back to the pool. The backup copy can then be read from the same starting point.
        order_clear(list);
        for (AssetGroup* g = list->groups_first; g; g = g->next) g->placed = 0;
        group_move_all(&list->unorganized, &list->pool);
        propset_free(&props);
        return e;
    }
    // Items that no file mentions, such as newly added ones, end up sorted behind the arranged
    // ones.
    pool_to_unorganized(list);
    propset_free(&list->props);
    list->props = props;
    return 0;
}

// Reads the name and the items of one group. On an error the items claimed so far return to the
// pool, where the backup copy, the set file or the default arrangement can take them up.
ErrorCode asset_group_read_text(AssetList* list, AssetGroup* group, const AssetTagTable* tags, const char* text,
                                const wchar_t* path)
{
    Reader r = {text, 0, 0, path};
    PropertySet* props = nullptr;
    ErrorCode e = read_props(&r, &props);
    if (!e) {
        wchar_t name[ASSET_GROUP_NAME_MAX + 1] = {};
        u32 length = 0;
        // A name longer than 31 characters is ignored: the group stays unnamed.
        if (propset_get(props, "name", 'W', name, sizeof name, &length) == 0 && length <= ASSET_GROUP_NAME_MAX * 2)
            wsb_copy(group->name, ASSET_GROUP_NAME_MAX, name);
        else
            group->name[0] = 0;
        e = read_items(list, &r, group, tags);
    }
    if (!e) e = settings_text_check_eof(text, r.pos, path, r.line + 1);
    propset_free(&group->props);
    if (e) {
        group_move_all(group, &list->pool);
        propset_free(&props);
        return e;
    }
    group->props = props;
    return 0;
}

namespace {

// A null group selects the set file. The check for zeros comes before the parsing, which treats a
// zero as the end of the text.
ErrorCode read_file(AssetList* list, const AssetTagTable* tags, AssetGroup* group, const wchar_t* path, char* text)
{
    u32 length = 0;
    if (ErrorCode e = settings_file_read(text, path, &length)) return e;
    if (ErrorCode e = settings_text_check_zeros(text, length, path)) return e;
    return group ? asset_group_read_text(list, group, tags, text, path) : asset_set_read_text(list, tags, text, path);
}

// One file with its fallback to the "bak" copy. Returns 0 when the list can
// go on (the file or its copy loaded, or both missing or broken), else the
// failure that makes the load fail.
ErrorCode load_with_backup(AssetList* list, const AssetTagTable* tags, AssetGroup* group, DataFileErrorInfo* info,
                           char* text)
{
    wchar_t path[ASSET_PATH_MAX + 16], bak[ASSET_PATH_MAX + 16];
    wsb_format(path, NEV_COUNTOF(path), L"%s\\%s", info->folder, info->name);
    wsb_format(bak, NEV_COUNTOF(bak), L"%s\\bak\\%s", info->folder, info->name);
    ErrorCode e = read_file(list, tags, group, path, text);
    if (!e) return 0;
    // A failure of any other sort ends the load at once, without a try of the copy.
    if (!settings_code_is_recoverable(e)) {
        data_file_error_report(info, e);
        return e;
    }
    info->backup_tried = 1;
    // Once raised, this flag makes the next save write the file even when nothing else changed.
    u8* flag = group ? &group->from_backup : &list->from_backup;
    e = read_file(list, tags, group, bak, text);
    // No "bak" folder (removed by hand, or a file in its place) means no copy.
    if (e == ERROR_PATH_NOT_FOUND) e = ERROR_FILE_NOT_FOUND;
    if (!e) {
        *flag = 1;
        data_file_error_report(info, 0);
        return 0;
    }
    if (!settings_code_is_recoverable(e)) {
        data_file_error_report(info, e);
        return e;
    }
    *flag = 1;
    if (group) {
        // The group keeps no items (they stay in the pool) and is written
        // anew, under this name, at the next save.
        const wchar_t* broken = msgtab_text(ASSET_TEXT_BROKEN);
        wsb_copy(group->name, ASSET_GROUP_NAME_MAX, broken && broken[0] ? broken : L"Broken");
    }
    file_delete(bak);
    data_file_error_report(info, e);
    return 0;
}

} // namespace

// Returns 0 or -1. Group files are read before the set file, and what they leave in the pool goes
// to the unorganized group. Broken or missing arrangement files do not fail the load as long as
// their errors are recoverable.
int asset_list_load(AssetList* list, const wchar_t* folder, const AssetListDescriptor* desc, const AssetTagTable* tags)
{
    if (folder && folder != list->folder) wsb_copy(list->folder, ASSET_PATH_MAX, folder);
    list->draw = desc->draw;
    if (desc->release) list->release = desc->release;
    if (asset_scan_folder(list, list->folder, desc, false)) return -1;
    if (asset_scan_folder(list, list->folder, desc, true)) return -1;
    if (list->type == ASSET_TYPE_SCATTERS && asset_scan_shape_images(list, list->folder, desc)) return -1;
    if (!(desc->flags & ASSET_DESC_ORDER)) {
        pool_to_unorganized(list);
        order_clear(list);
        list->order[list->order_count++] = asset_group_addref(&list->unorganized);
        return 0;
    }
    Scratch scratch;
    if (!scratch.text) return -1;
    // The scan found the groups in directory order. asset_group_create needs them ascending by id
    // to find a free one.
    itemlist_sort<GROUP_LINKS>(groups_of(list), [](const void* a, const void* b, void*) -> int {
        return ((const AssetGroup*)a)->id > ((const AssetGroup*)b)->id ? 1 : 0;
    }, nullptr);
    DataFileErrorInfo info = {};
    info.category = list->category;
    wsb_copy(info.folder, NEV_COUNTOF(info.folder), list->folder);
    for (AssetGroup* g = list->groups_first; g; g = g->next) {
        info.substance = ASSET_TEXT_LOST_GROUP;
        info.backup_tried = 0;
        wsb_format(info.name, NEV_COUNTOF(info.name), L"_%u.nevagrp", g->id);
        if (load_with_backup(list, tags, g, &info, scratch.text)) return -1;
    }
    bool arranged = false;
    if (list->set_file_seen) {
        info.substance = ASSET_TEXT_LOST_ORDER;
        info.backup_tried = 0;
        wsb_copy(info.name, NEV_COUNTOF(info.name), L"_0.nevaset");
        if (load_with_backup(list, tags, nullptr, &info, scratch.text)) return -1;
        // A set file that was read leaves at least the unorganized group in the order. A count of
        // 0 therefore means that neither the file nor its copy could be used, and the default
        // arrangement follows.
        arranged = list->order_count > 0;
    }
    if (!arranged) {
        // The default arrangement: every numbered group in id order, the
        // unorganized group last with the pool's items sorted.
        pool_to_unorganized(list);
        order_clear(list);
        for (AssetGroup* g = list->groups_first; g; g = g->next) list->order[list->order_count++] = asset_group_addref(g);
        list->order[list->order_count++] = asset_group_addref(&list->unorganized);
    }
    // The marks have done their work. Left set, they would make a later read pass over these
    // groups and items as already claimed.
    for (u32 i = 0; i < list->order_count; i++) {
        list->order[i]->placed = 0;
        for (AssetItem* it = list->order[i]->first; it; it = it->next) it->placed = 0;
    }
    return 0;
}

// ---- saving ----

ErrorCode asset_set_save(AssetList* list, const wchar_t* folder, const AssetTagTable* tags)
{
    // Four flags matter because one file stores both the order and the contents of the unorganized
    // group.
    if (!list->from_backup && !list->order_changed && !list->unorganized.from_backup && !list->unorganized.modified)
        return 0;
    Scratch scratch;
    if (!scratch.text) return ERR_NOMEM;
    u32 pos = 0;
    if (ErrorCode e = asset_set_text(list, tags, scratch.text, SETTINGS_TEXT_WRITE_CAPACITY, &pos)) return e;
    wchar_t path[ASSET_PATH_MAX + 16], bak[ASSET_PATH_MAX + 16];
    wsb_format(path, NEV_COUNTOF(path), L"%s\\_0.nevaset", folder);
    wsb_format(bak, NEV_COUNTOF(bak), L"%s\\bak\\_0.nevaset", folder);
    if (ErrorCode e = settings_file_write(scratch.text, pos, path, bak, list->from_backup)) return e;
    // Cleared only after the write succeeded, so a failed save is tried again the next time.
    list->from_backup = list->order_changed = 0;
    list->unorganized.from_backup = list->unorganized.modified = 0;
    return 0;
}

// Follows the pattern of asset_set_save for one numbered group: an unchanged group costs nothing,
// and a failed write keeps its flags.
ErrorCode asset_group_save(AssetList* list, AssetGroup* group, const wchar_t* folder, const AssetTagTable* tags)
{
    if (!group->from_backup && !group->modified) return 0;
    Scratch scratch;
    if (!scratch.text) return ERR_NOMEM;
    u32 pos = 0;
    if (ErrorCode e = asset_group_text(group, tags, scratch.text, SETTINGS_TEXT_WRITE_CAPACITY, &pos)) return e;
    wchar_t path[ASSET_PATH_MAX + 16], bak[ASSET_PATH_MAX + 16];
    wsb_format(path, NEV_COUNTOF(path), L"%s\\_%u.nevagrp", folder, group->id);
    wsb_format(bak, NEV_COUNTOF(bak), L"%s\\bak\\_%u.nevagrp", folder, group->id);
    if (ErrorCode e = settings_file_write(scratch.text, pos, path, bak, group->from_backup)) return e;
    group->from_backup = group->modified = 0;
    return 0;
}

// A failure does not stop the others from being saved. The first error is returned, and the files
// that failed keep their flags for the next save. A null folder means the list's own.
ErrorCode asset_list_save(AssetList* list, const wchar_t* folder, const AssetTagTable* tags)
{
    if (!folder) folder = list->folder;
    ErrorCode first = asset_set_save(list, folder, tags);
    for (AssetGroup* g = list->groups_first; g; g = g->next) {
        ErrorCode e = asset_group_save(list, g, folder, tags);
        if (!first) first = e;
    }
    return first;
}
