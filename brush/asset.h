// Asset lists: every kind of user material (brush forms, scattering shapes,
// brush textures, papers, ...) is a list of items found in its material
// folder, each reachable by a numeric id that is given anew at every start.
// This is the part of the list model the engines need: items, a group that
// owns them, the built-in choices without a file, and the id index.
#pragma once

#include "foundation/base.h"

struct AssetGroup;
struct AssetList;

#define ASSET_INDEX_BUCKETS 512
#define ASSET_PATH_MAX 260
#define ASSET_EXT_MAX 16
#define ASSET_BUILTIN_MAX 2
#define ASSET_SHAPE_IMAGES 15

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
    AssetItem* id_next;     // chain of the id index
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
    AssetItem *first, *last;
    u32 count;
    u32 id;
};

struct AssetList {
    AssetItem* id_index[ASSET_INDEX_BUCKETS];
    AssetGroup unorganized;
    AssetItem* builtin[ASSET_BUILTIN_MAX];
    u32 builtin_count;
    AssetReleaseFn release; // the release callback of the list's items
    u32 next_id;
    u32 type; // 1 swatch sets .. 6 brush textures
    wchar_t folder[ASSET_PATH_MAX];
};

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
AssetItem* asset_item_addref(AssetItem* item);
// Drops a reference; the last frees the item and its data. Clears the variable.
void asset_item_release(AssetItem** var);
