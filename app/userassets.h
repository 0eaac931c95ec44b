// The asset store's swatch sets and scratch pads as the shell keeps them: the
// list of each folder's files, the one made current at start (the one named
// in the settings, else the first, else a new one of that name), and their
// saves when the settings are saved.
#pragma once

#include "foundation/base.h"

struct AssetGroup;
struct AssetItem;
struct AssetList;
struct MaterialRequest;
struct RenameRequest;
struct SwatchSet;

// At start, once the modules run: 0, or -1 when the list cannot be made.
int swatch_current_init(const wchar_t* name);
// The same for the scratch pads.
int scratchpad_current_init(const wchar_t* name);

// True while a change of the current set or pad would cut into running work:
// a modal operation, or a drag (a brush stroke, a dialog's drag) in the
// program's drag slot. The changes below do nothing then.
bool user_assets_busy();

// The changes of the swatch sets that keep the current one valid
// (user-interface thread). A new set: the request's name in the group,
// stamped with the current time, made current; null when nothing was made
// (no group, busy, the name already taken, no memory).
void swatch_current_set(AssetItem* item);
AssetItem* swatch_item_new(AssetGroup* group, MaterialRequest* request);
// Deleting the current set moves the choice to its next item in the group
// (its previous one when it is the last; none when it is alone) first.
void swatch_item_delete(AssetItem* item);
// The current set, when it is among the marked ones, moves to the nearest
// unmarked item, the following ones searched before the preceding ones.
void swatch_group_delete_marked(AssetGroup* group);
// The request's item takes the name (the request's own when null); the
// remembered name follows when it is the current set. The result, also in
// the request: 0, ERROR_OUTOFMEMORY (14) when busy, or asset_item_rename's.
ErrorCode swatch_item_rename(RenameRequest* request, const wchar_t* name);
// Writes every loaded set whose change flags are set.
void swatch_items_save();
void swatch_mark_modified(SwatchSet* set);
// The cell-size mode of the set, 0 without one.
i32 swatch_grid_mode(const SwatchSet* set);
// After a change of the cells or of the mode: the current set's cell count
// becomes the used cells rounded up to whole double rows plus two spare rows
// (while below the slot limit), at least the mode's minimum grid; the grid
// shows the new count.
void swatch_grid_fit();

// The same for the scratch pads.
void scratchpad_current_set(AssetItem* item);
AssetItem* scratchpad_item_new(AssetGroup* group, MaterialRequest* request);
void scratchpad_item_delete(AssetItem* item);
void scratchpad_group_delete_marked(AssetGroup* group);
ErrorCode scratchpad_item_rename(RenameRequest* request, const wchar_t* name);
void scratchpad_items_save();

// Every loaded swatch set and scratch pad that changed (or came from its safety copy) is
// written; installed as the material store's settings save.
void user_assets_save();
// Frees the lists with their sets and pads.
void user_assets_term();
// The swatch sets' list (null before the start and after the end).
AssetList* user_swatch_list();
