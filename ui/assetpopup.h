// Asset popups: the chooser that drops down under a selector control for one
// kind of user asset (swatch sets, scratch pads, layer papers, brush
// textures, brush forms, scatter shapes). The asset kind's groups stand in a
// list on the left, the shown group's assets in a grid of thumbnails with
// names, and a row of buttons under them. The popup runs its own window loop
// on the user-interface thread and ends with one action: an asset chosen,
// or one of the buttons pressed, which the kind's runner (app/assetpopups.h)
// carries out against the asset store.
//
// The cells' thumbnails come from the thumbnail service: each shown group
// asks for the pictures of its file assets (the kind's render callback makes
// them on the session thread's workers, the disk cache keeps them), and a
// cell shows its picture once it has arrived; it is kept for as long as the
// group is shown.
#pragma once

#include <windows.h>

#include "foundation/base.h"
#include "fileio/thumbrec.h"
#include "toolkit/listctl.h"

struct AssetGroup;
struct AssetItem;
struct AssetList;
struct AssetPopup;
struct FileJob;
struct ThumbOwner;
struct Surface;
struct UiContext;

// AssetPopup::options
#define ASSET_POPUP_RECALL 0x1u  // the Recall toggle and the Reserve button
#define ASSET_POPUP_NEW 0x2u
#define ASSET_POPUP_ADD 0x4u
#define ASSET_POPUP_DELETE 0x8u
#define ASSET_POPUP_CONFIG 0x10u
#define ASSET_POPUP_ADD_NEEDS_VIEW 0x100u // Add only while a document view is active
// The loaded assets (swatch sets, scratch pads) change in memory while they
// keep their stamps: their pictures are made anew at each showing.
#define ASSET_POPUP_LIVE 0x200u
// Buttons whose operation the program does not have are shown disabled.
#define ASSET_POPUP_OFF_RESERVE 0x10000u
#define ASSET_POPUP_OFF_NEW 0x20000u
#define ASSET_POPUP_OFF_ADD 0x40000u
#define ASSET_POPUP_OFF_CONFIG 0x100000u

// AssetPopup::action
enum AssetPopupAction : i32 {
    ASSET_ACTION_NONE = 0,
    ASSET_ACTION_CHOOSE = 1,
    ASSET_ACTION_RESERVE = 2,
    ASSET_ACTION_NEW = 3,
    ASSET_ACTION_ADD = 4,
    ASSET_ACTION_DELETE = 5,
    ASSET_ACTION_CONFIG = 6,
};

// Control ids: the buttons' are the ids of their tooltip texts.
#define ASSET_POPUP_ID_GROUPS 0x21201
#define ASSET_POPUP_ID_GRID 0x21202
#define ASSET_TEXT_RESERVE 0x20826 // AspopCtl_Reserve
#define ASSET_TEXT_RECALL 0x20827  // AspopCtl_Recall
#define ASSET_TEXT_NEW 0x20828     // AspopCtl_New
#define ASSET_TEXT_ADD 0x20829     // AspopCtl_Add
#define ASSET_TEXT_DELETE 0x2082A  // AspopCtl_Delete
#define ASSET_TEXT_CONFIG 0x2082B  // AspopCtl_Config

// AssetPopup::controls, in this order.
enum AssetPopupControl : i32 {
    ASSET_CTL_GROUPS,
    ASSET_CTL_GRID,
    ASSET_CTL_RESERVE,
    ASSET_CTL_RECALL,
    ASSET_CTL_NEW,
    ASSET_CTL_ADD,
    ASSET_CTL_DELETE,
    ASSET_CTL_CONFIG,
    ASSET_CTL_COUNT,
};

// One cell of the grid: an asset of the shown group (or a fixed entry), with
// its thumbnail once drawn (0x00RRGGBB, thumb_w x thumb_h).
struct AssetCell {
    ListItem head;
    AssetItem* asset;
    u32* thumb;
    i32 thumb_w, thumb_h;
};
// One row of the group list.
struct AssetGroupRow {
    ListItem head;
    AssetGroup* group;
};

// Draws one grid cell (thumbnail and name) into the cell's surface.
typedef void (*AssetCellDrawer)(Surface* s, UiContext* ui, AssetPopup* p, AssetCell* cell, const ListDrawItem* d);
// The thumbnail service's render callback of the kind's assets
// (fileviewer/assetthumb.h).
typedef ErrorCode (*AssetThumbRenderer)(FileJob* job, bool phase, i32 worker);

// A zeroed record on the runner's stack; also the popup window's user data.
struct AssetPopup {
    HWND window;
    HWND controls[ASSET_CTL_COUNT];
    void* layout;      // the controls are placed by the popup itself
    ThumbOwner* thumb_owner; // while the popup runs with a renderer
    RECT owner_rect;   // screen pixels
    RECT popup_rect;   // screen pixels, kept up to date
    AssetList* list;
    AssetCellDrawer draw_cell; // null: asset_cell_draw
    AssetThumbRenderer thumb;  // null: names only
    u32 options;
    i32 group_width, grid_height;
    i32 action;
    u32 group_id, asset_id; // in: the current ids; group_id out: the group shown last
    AssetItem* current;     // the item of asset_id when it lies in the shown group
    AssetGroup* shown;
    AssetCell* hot;         // under the pointer or moved to by the keys; the choice of action 1
    u8 recall;              // the Recall toggle (in and out)
    // Whether a document view is active (null: never), for option 0x100.
    bool (*view_active)();

    // The popup's own state.
    ListItemList group_rows, cells;
    AssetGroupRow* row_array;
    AssetCell* cell_array;
    u32 row_count, cell_count;
    i32 focus; // AssetPopupControl of the control keys go to
    i32 grid_columns;
    AssetItem* chosen; // the asset of the hot cell on action 1 (the cells are gone after the run)
};

// Shows the popup under the owner rectangle (set it first; empty: the owner
// control's window rectangle) and returns when it closes; the outcome is in
// the record. Returns false when the popup could not be made (nothing was
// shown, action 0).
bool asset_popup_run(HWND owner, AssetPopup* popup);

// ---- the popup's rules, apart from its windows ----

// The buttons the options give, in their row's order (AssetPopupControl
// values); returns how many.
u32 asset_popup_buttons(u32 options, i32 out[6]);
// The group the popup opens on: for a fixed entry's id (below the list's
// count of built-in items) the group of the group id; otherwise the group
// that holds the asset; the first group when none is found.
AssetGroup* asset_popup_initial_group(const AssetList* list, u32 group_id, u32 asset_id);
// Fills the grid's cells for the group: the fixed entries, then the group's
// assets in order; sets the current asset (the item of asset_id when it is a
// fixed entry or lies in the group, else null) and the shown group. Returns
// the index of the current asset's cell, or -1. Frees cells made before.
i32 asset_popup_fill(AssetPopup* p, AssetGroup* group);
void asset_popup_cells_free(AssetPopup* p);
// Whether a button is enabled: Reserve for a parameter-file current asset
// (brush shape or scatter shape), Delete with a current asset outside the
// fixed entries, Add while a view is active when option 0x100 says so;
// those the program lacks never.
bool asset_popup_enabled(const AssetPopup* p, i32 control);
// The hot cell after a key on the grid (arrows, Home, End) from the hot
// cell, else from the current asset's cell, else from before the first.
AssetCell* asset_popup_key_hot(const AssetPopup* p, u32 key);
// The action of Enter on the focused control: the grid chooses its hot
// cell (none without one), a button its action; -1 where Enter is dropped.
i32 asset_popup_enter_action(const AssetPopup* p, i32 focused);

// The plain cell painter: thumbnail above, name below, the hot and the
// current cell framed. The brush-form painter adds the form's kind.
void asset_cell_draw(Surface* s, UiContext* ui, AssetPopup* p, AssetCell* cell, const ListDrawItem* d);
void brushform_cell_draw(Surface* s, UiContext* ui, AssetPopup* p, AssetCell* cell, const ListDrawItem* d);
// Asks the thumbnail service for the pictures of the shown group's file
// assets in a box of side x side (the earlier group's request is cancelled).
void asset_popup_request_thumbs(AssetPopup* p, i32 side);
// The same for any list of cells (the Asset Manager's rows): the owner's
// earlier request is cancelled, and each item carries a reference on its
// asset and the cell's index. An item's stamp is the store's time of it, or
// else its file's last-write time, which the service reads on the session
// thread. With live, loaded assets are rendered again whatever the cache
// holds (ASSET_POPUP_LIVE). A completion hands its item to
// asset_cell_take_thumb (true when the cell of that index took the picture)
// and then to asset_thumb_item_done, which drops the reference.
void asset_cells_request_thumbs(ThumbOwner* owner, ThumbRenderFn render, ThumbCompleteFn complete,
                                const AssetCell* cells, u32 count, i32 side, bool live);
bool asset_cell_take_thumb(AssetCell* cell, const ThumbItem* item);
void asset_thumb_item_done(ThumbItem* item);

// ---- the brush page's selectors ----

struct ToolRecord;
// The runners of the brush page's form, scatter shape and texture selectors
// (owner: the selector), installed by the shell; each returns the chosen
// asset, or null after it carried out any other action. Null: the selector
// opens nothing.
struct BrushAssetPopups {
    AssetItem* (*forms)(HWND owner, ToolRecord* tool);
    AssetItem* (*scatters)(HWND owner, ToolRecord* tool);
    AssetItem* (*textures)(HWND owner, ToolRecord* tool);
};
extern BrushAssetPopups brush_asset_popups;
