// Changes to material items and their files: adding one saved from the
// canvas, reloading, deleting, renaming, and rearranging the images of a
// shape. Brush strokes and other sessions may be reading these files, so
// every change runs in the reply of an empty synchronous session: after the
// session thread finished everything queued before it, while none runs.
#pragma once

#include "brush/asset.h"

// Filled by a material dialog, completed here.
struct MaterialRequest {
    AssetGroup* group;  // where a new item goes (null: unorganized)
    AssetItem* item;    // the item made or reloaded
    AssetItem* current; // the asset the Create New dialog may offer to replace
    const wchar_t* folder;
    const wchar_t* extension;
    wchar_t name[ASSET_PATH_MAX];
    u32 kind;
    u32 mode;  // 1 a new item; otherwise the existing item's file is overwritten
    u32 value; // the shape writer's interpretation
    u8 select; // the tool's option page selects the new item
    u32 bristle_count;
    const i32 (*bristle_points)[2];
    i32 bristle_store[64][2]; // where the Create New dialog puts them
};

struct RenameRequest {
    AssetGroup* group;
    AssetItem* item;
    wchar_t name[256];
    ErrorCode result;
};

struct SubimageRequest {
    AssetItem* item;     // the shape
    u32 list;            // its order list 0 .. 2 whose marked images move or go
    u32 dest_list;       // moves: the order list they go to
    AssetItem* before;   // moves: the image they go before (null: the end)
};

// What the operations tell the rest of the program (null: nothing).
struct AssetOpsHooks {
    // The tool system: the materials of a list type changed (the item to
    // select, or null); after a rename every tool re-resolves (all = 1).
    void (*materials_changed)(u32 list_type, AssetItem* select, int all);
    // Before a rename of forms, shapes or textures the tool boxes' data
    // files are read again.
    void (*tools_reload_data)();
    // Every open canvas binds its layers' paper textures again by name.
    void (*papers_changed)();
};
extern AssetOpsHooks asset_ops_hooks;

// The generic operations (user-interface thread).
AssetItem* asset_item_add(AssetList* list, MaterialRequest* request);
void asset_item_reload(AssetList* list, AssetItem* item);
void asset_item_delete(AssetList* list, AssetItem* item);
void asset_group_delete_marked_items(AssetList* list, AssetGroup* group);
// 0, 14 when the change cannot run now, 111 (ERROR_BUFFER_OVERFLOW) when the new path would be 260
// characters or more, or the system's code of a failed move.
ErrorCode asset_item_rename(AssetList* list, AssetItem* item, const wchar_t* name);
void asset_subimages_delete_marked(AssetList* list, SubimageRequest* request);
void asset_subimages_move_marked(AssetList* list, SubimageRequest* request);
void shape_orders_save(AssetList* list, AssetItem* item);

// The material lists' entry points: the current canvas saved as a material
// (0, or the writer's code after its error box; 14 when the list is
// missing), and deletions and renames with their follow-ups.
ErrorCode paper_add_from_canvas(MaterialRequest* request);
ErrorCode brushform_add_from_canvas(MaterialRequest* request);
ErrorCode scatter_add_from_canvas(MaterialRequest* request);
ErrorCode brushtex_add_from_canvas(MaterialRequest* request);
void paper_delete(AssetItem* item);
void brushform_delete(AssetItem* item);
void scatter_delete(AssetItem* item);
void brushtex_delete(AssetItem* item);
void paper_delete_marked(AssetGroup* group);
void brushform_delete_marked(AssetGroup* group);
void scatter_delete_marked(AssetGroup* group);
void brushtex_delete_marked(AssetGroup* group);
void paper_rename(RenameRequest* request);
void brushform_rename(RenameRequest* request);
void scatter_rename(RenameRequest* request);
void brushtex_rename(RenameRequest* request);
