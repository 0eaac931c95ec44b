// Asset lists: every kind of user material (swatch sets, scratch pads, brush
// forms, scattering shapes, brush textures, papers) is a list of items found
// in its material folder, each reachable by a numeric id that is given anew
// at every start and by its kind and name. The user arranges the items into
// numbered groups and the built-in unorganized group; the arrangement lives
// beside the items in the set file "_0.nevaset" (group order, unorganized
// items) and one group file "_%d.nevagrp" per group (name, items), each with
// its copy in the folder's "bak" subfolder. The list sits here, below the
// file layer and the shell, because the brush engine reaches its items.
#pragma once

#include "foundation/base.h"
#include "foundation/list.h"

#include <cstddef>

struct AssetGroup;
struct AssetList;
struct PropertySet;

#define ASSET_INDEX_BUCKETS 512
#define ASSET_PATH_MAX 260
#define ASSET_EXT_MAX 16
#define ASSET_BUILTIN_MAX 2
#define ASSET_SHAPE_IMAGES 15
#define ASSET_GROUP_NAME_MAX 32   // 31 characters and the zero
#define ASSET_GROUPS_MAX 100      // numbered groups of a list
#define ASSET_ITEMS_MAX 10000     // items a folder scan lists
#define ASSET_GROUP_ID_MAX 65535
#define ASSET_ITEM_NAME_BYTES 255 // UTF-8 bytes of an item name in the files

// Texts the list hands to the data-file error box and names groups with
// (application texts).
#define ASSET_TEXT_UNORGANIZED 0x2008Bu  // AssetGroup_Unorganized "[ Unorganized ]"
#define ASSET_TEXT_LOST_ORDER 0x2008Cu   // LostData_AssetGroupOrder
#define ASSET_TEXT_LOST_GROUP 0x2008Du   // LostData_Group
#define ASSET_TEXT_BROKEN 0x2008Eu       // AssetName_Broken "Broken"

// AssetListDescriptor::flags
#define ASSET_DESC_ITEMS 1u  // the folder's files of the extension are items
#define ASSET_DESC_GROUPS 2u // group files are listed, the set file noticed
#define ASSET_DESC_ORDER 4u  // the set and group files are read

// AssetGroup::group_kind
#define ASSET_GROUP_NUMBERED 0u
#define ASSET_GROUP_BUILTIN 1u  // a StringId name (pool, unorganized)
#define ASSET_GROUP_CONSTANT 2u // a constant group of a tool template list

// AssetItem::flags
#define ASSET_ITEM_FILE 1u
#define ASSET_ITEM_BUILTIN 2u
#define ASSET_ITEM_SEPARATOR 4u

// Item kinds of the material lists (also the storage kind of a material).
enum : u32 {
    ASSET_KIND_BLOT = 1,    // brush forms: blot maps; also paper textures
    ASSET_KIND_BRISTLE = 2, // brush forms: bristles
    ASSET_KIND_BRUSH_TEXTURE = 2,
    ASSET_KIND_SHAPE = 3,   // brush forms: brush shapes
    ASSET_KIND_SCATTER = 4, // scattering shapes
};

typedef void (*AssetReleaseFn)(void* data);

struct AssetItem {
    i32 refs;
    u32 style;
    u32 flags;
    u8 marked;
    AssetItem *next, *prev; // in the owning group
    AssetGroup* group;
    AssetItem* name_next;   // chain of the name index
    AssetItem* id_next;     // chain of the id index
    u32 name_hash;          // of the name index (file items)
    u32 name_bucket;
    u8 in_name_index;
    u8 placed;              // used while the set and group files are read
    const wchar_t* name;    // the name part of path
    void* data;             // the loaded material (MaterialData for images), owned
    AssetReleaseFn release; // frees data
    u32 id;
    u32 kind;
    u32 name_id; // StringId name of a built-in item
    // Material loads: the code of the last failed load (0 after a success)
    // and, for shape images, their bits per pixel (8 or 32).
    u32 load_error;
    u32 shape_bits;
    // Shape items: the images in the order their users read them, each
    // {order list 0 .. 2, sub-image id}.
    u32 image_count;
    u8 image_table[ASSET_SHAPE_IMAGES][2];
    // Shape items: their sub-images (AssetItem records of id = image index,
    // linked through next/prev, in no index) in the three order lists.
    CountedListHead orders[3];
    // The store's fields of every kind: the file's time (FILETIME as u64;
    // swatch sets and scratch pads keep it as the file's creation time), the
    // item's index in its list, the variant a shape item's picture shows and
    // a status word the store clears when a scratch pad is selected.
    u64 time;
    i32 index;
    u8 variant;
    u32 status;
    wchar_t ext[ASSET_EXT_MAX];
    wchar_t path[ASSET_PATH_MAX]; // folder, backslash and the name without extension
};

struct AssetGroup {
    AssetGroup *next, *prev; // in the list's group list (numbered groups)
    AssetItem *first, *last; // its items
    u32 count;
    u32 id; // 1 .. 65535 for numbered groups, 0 for the built-in ones
    u32 group_kind;
    StringId name_id; // built-in and constant groups
    i32 refs;
    u8 placed;        // used while a set file is read
    u8 from_backup;   // loaded from the "bak" copy: the next save does not rotate
    u8 modified;
    u8 marked;        // the asset manager's mark for deletion
    u8 is_new;        // made by asset_group_create since the start
    PropertySet* props;
    wchar_t name[ASSET_GROUP_NAME_MAX];
};

// A head/tail/count list of records whose {next, prev} link words lie at byte
// offset O (groups in a list, items in a group).
template <size_t O> inline void itemlist_insert_before(CountedListHead* list, void* successor, void* record);
template <size_t O> inline void itemlist_sort(CountedListHead* list, ListCompare compare, void* user);
// Inserts after a record (null: at the front).
template <size_t O> inline void itemlist_insert_after(CountedListHead* list, void* after, void* record);

struct AssetList {
    AssetGroup *groups_first, *groups_last; // numbered groups in ascending id order
    u32 group_count;
    AssetItem* name_index[ASSET_INDEX_BUCKETS];
    AssetItem* id_index[ASSET_INDEX_BUCKETS];
    AssetGroup pool;        // where the scan puts every item it finds
    AssetGroup unorganized; // id 0, named ASSET_TEXT_UNORGANIZED
    PropertySet* props;     // of the set file, written back unchanged
    AssetGroup* order[ASSET_GROUPS_MAX + 1]; // display order; references
    u32 order_count;
    void* draw;             // the descriptor's item drawing callback
    AssetReleaseFn release; // the release callback of the list's items
    AssetItem* builtin[ASSET_BUILTIN_MAX];
    u32 builtin_count;
    u32 next_id;
    u32 type; // 1 swatch sets .. 6 brush textures
    StringId category; // the kind of data named in the error box
    u8 set_file_seen;
    u8 from_backup;
    u8 order_changed;
    u8 limits_logged; // bit 0 the item limit, bit 1 the group limit (logged once a list)
    i32 panel_values[3]; // kept for the panels
    u32 group_to_show;   // the asset manager's group
    wchar_t folder[ASSET_PATH_MAX];
};

// What a material list is made of (its concrete table lives with the store).
struct AssetListDescriptor {
    u32 flags;             // ASSET_DESC_*
    u32 kind;              // kind of the items the scan makes
    const wchar_t* extension; // of the item files, with its dot
    AssetReleaseFn release;
    void* draw;
};

// The four-character tag of each item kind in the set and group files.
struct AssetTag {
    u32 kind;
    char tag[5];
};
struct AssetTagTable {
    const AssetTag* tags;
    u32 count;
};

// The name compare of the default arrangement: the shell installs the
// system's logical compare ("x2" before "x10") at start; a compare that
// ignores case stands in where it is missing.
typedef int(__stdcall* AssetNameCompare)(const wchar_t* a, const wchar_t* b);
extern AssetNameCompare asset_name_compare;

// A new empty list, or null when memory runs out.
AssetList* asset_list_create(u32 type, AssetReleaseFn release, const wchar_t* folder);
// Releases every item (their data through the release callback) and the list;
// clears the variable.
void asset_list_destroy(AssetList** var);
// A new file item in the group (the unorganized group when null) with the
// next id: path = folder + "\" + name, cut to fit. Null when memory runs out.
AssetItem* asset_item_create(AssetList* list, AssetGroup* group, u32 kind, const wchar_t* folder,
                             const wchar_t* name, const wchar_t* ext);
// A built-in item (a choice without a file) entered in the id index only;
// later ids start above it. Null when memory runs out or both slots are used.
AssetItem* asset_builtin_item_add(AssetList* list, u32 id, u32 kind, u32 name_id);
// The item with the id, or null.
AssetItem* asset_find_by_id(const AssetList* list, u32 id);
// The file item of that kind and name, or null. The index hashes the exact
// name, so a name that differs in case is not found.
AssetItem* asset_find_by_name(const AssetList* list, u32 kind, const wchar_t* name);
// The position of the group in the order, or -1; group out may be null.
i32 asset_list_index_of(const AssetList* list, u32 group_id, AssetGroup** group);
// Position of an item: a built-in item's index among the built-in items,
// another item's base plus its index in its group; -1 for an unknown id.
i32 asset_group_position(const AssetList* list, i32 base, u32 id, AssetGroup** group, AssetItem** item);
// The first item of the first group in the order that has one, or null.
AssetItem* asset_first_item(const AssetList* list);

// Groups. A new numbered group with the smallest free id (the group list kept
// in id order), modified and new, in the order at position (outside the
// order: 0); returns its position or -1 (no memory, or 100 groups already).
i32 asset_group_create(AssetList* list, i32 position, const wchar_t* name);
// Every marked numbered group gives its items to the unorganized group, its
// two files are deleted and it leaves the order and the group list. Returns
// the position of the group to select: the last unmarked one from the
// selected group to the end of the order, or the unorganized group.
i32 asset_groups_delete_marked(AssetList* list, AssetGroup* selected);
// Moves the marked numbered groups, in their order, to the insertion point
// `before` (an index of the order as it is, order_count for the end); the
// built-in groups stay where they are, and a drop at the end below a
// built-in last group is refused. True when the order changed (marked
// changed then).
bool asset_groups_move_marked(AssetList* list, u32 before);
AssetGroup* asset_group_addref(AssetGroup* group);
// Drops a reference; the last frees the group and its property set.
void asset_group_release(AssetGroup** var);
AssetGroup* asset_group_find(const AssetList* list, u32 id);
void asset_group_append_item(AssetGroup* group, AssetItem* item);
void asset_item_unlink(AssetItem* item);
// Every item leaves both indexes and the group, and is released.
void asset_group_empty(AssetList* list, AssetGroup* group);

// Whether the scan lists a file of this base name: its UTF-8 form fits an
// item line of the set and group files (at most 255 bytes, no line break)
// and the folder, a backslash and the name fit a path.
bool asset_name_storable(const wchar_t* folder, const wchar_t* base);
// The folder scan: items of the descriptor's extension go to the pool, group
// files become numbered groups. from_backup scans "bak" and adds only what
// the folder lacks. 0, or the listing's error.
ErrorCode asset_scan_folder(AssetList* list, const wchar_t* folder, const AssetListDescriptor* desc,
                            bool from_backup);
// The scans of the folder and its "bak", then (with ASSET_DESC_ORDER) the
// group files and the set file with their fallbacks. 0, or -1 when the list
// cannot be used (a failure other than a missing or broken file).
int asset_list_load(AssetList* list, const wchar_t* folder, const AssetListDescriptor* desc,
                    const AssetTagTable* tags);
// The set file and every group file that changed.
ErrorCode asset_list_save(AssetList* list, const wchar_t* folder, const AssetTagTable* tags);
ErrorCode asset_set_save(AssetList* list, const wchar_t* folder, const AssetTagTable* tags);
ErrorCode asset_group_save(AssetList* list, AssetGroup* group, const wchar_t* folder, const AssetTagTable* tags);

// The texts of the two files, built at *position of a buffer (0 or the
// writer's error: PROPSET_TEXT_CUT when they do not fit).
ErrorCode asset_set_text(AssetList* list, const AssetTagTable* tags, char* buffer, u32 capacity, u32* position);
ErrorCode asset_group_text(AssetGroup* group, const AssetTagTable* tags, char* buffer, u32 capacity,
                           u32* position);
// Reading a set file's text (zero-padded, as settings_file_read leaves it)
// into the list; path names it in the reports. On failure the order is
// emptied and the unorganized group's items go back to the pool.
ErrorCode asset_set_read_text(AssetList* list, const AssetTagTable* tags, const char* text, const wchar_t* path);
// Reading a group file's text into the group; on failure its items go back
// to the pool.
ErrorCode asset_group_read_text(AssetList* list, AssetGroup* group, const AssetTagTable* tags, const char* text,
                                const wchar_t* path);
// The item leaves both indexes and its group and is released.
void asset_item_remove(AssetList* list, AssetItem* item);
// Gives the item a new name (the name part of its path, cut to fit) and
// enters it in the name index under it.
void asset_item_rekey(AssetList* list, AssetItem* item, const wchar_t* name);
AssetItem* asset_item_addref(AssetItem* item);
// Drops a reference; the last frees the item and its data. Clears the variable.
void asset_item_release(AssetItem** var);

// ---- shape items (brush shapes and scattering shapes) ----
// A shape is an ".ini" file (private-profile text with the section Orders)
// and up to 15 images beside it: "name.bmp" is image 0, "name~N.bmp" image N.

#define ASSET_TYPE_FORMS 4
#define ASSET_TYPE_SCATTERS 5

// Whether the item is a shape of a list whose shapes carry images.
bool asset_item_is_shape(const AssetList* list, const AssetItem* item);
// The number of sub-images in the three order lists.
u32 asset_subimage_count(const AssetItem* item);
// A sub-image of the item with that index, appended to order list 0 (file
// time given); null when memory runs out.
AssetItem* asset_subimage_add(AssetItem* item, u32 index, u64 time);
// Releases every sub-image and empties the image table.
void asset_subimages_clear(AssetItem* item);
// The ".bmp" files of the folder become sub-images of the shapes of that kind
// (found by name; base "name" is image 0, "name~N" image N; at most 15 a
// shape), then shape_orders_read runs for every shape in the pool. 0, or the
// listing's error.
ErrorCode asset_scan_shape_images(AssetList* list, const wchar_t* folder, const AssetListDescriptor* desc);
// Distributes the sub-images over the three order lists by the keys "1" to
// "3" of section Orders of the item's ".ini" (ids separated by blanks;
// leftovers go to list 1) and rebuilds the image table.
void shape_orders_read(AssetItem* item);
// Writes the ids of each order list as keys "1" to "3" of section Orders.
// 0 or the system error.
ErrorCode shape_orders_write(const AssetItem* item);

// ---- list templates ----

#include "foundation/list_links.h"

template <size_t O> inline void itemlist_insert_before(CountedListHead* list, void* successor, void* record)
{
    ListOps<O>::insert_before(reinterpret_cast<ListHead*>(list), successor, record);
    list->count++;
}

template <size_t O> inline void itemlist_insert_after(CountedListHead* list, void* after, void* record)
{
    itemlist_insert_before<O>(list, after ? ListOps<O>::of(after)->next : list->first, record);
}

// Bottom-up merge sort over the forward links; a positive compare puts the
// second before the first, so equal records keep their order.
template <size_t O> inline void itemlist_sort(CountedListHead* list, ListCompare compare, void* user)
{
    ListOps<O>::sort(reinterpret_cast<ListHead*>(list), compare, user);
}
