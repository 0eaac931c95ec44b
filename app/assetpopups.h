// The per-kind asset popups: each fills an asset popup (ui/assetpopup.h)
// from where its kind keeps the current group and asset, runs it, stores
// the group shown last and carries out the button pressed. Each returns the
// chosen asset, or null after any other outcome. User-interface thread only.
//
// New and Add open the Create New asset dialog, Config the Asset Manager
// at the popup's kind; Reserve writes the tool's shape settings into the
// current shape's file, and a shape chosen with Recall on gives them back.
#pragma once

#include <windows.h>

struct AssetItem;
struct ToolRecord;

// The kinds kept in program state.
AssetItem* asset_popup_swatches(HWND owner);
AssetItem* asset_popup_scratchpads(HWND owner);
AssetItem* asset_popup_papers(HWND owner);
// The kinds kept in the tool's parameters, anchored on the brush page's
// selector and the control beside it.
AssetItem* asset_popup_brush_textures(HWND owner, ToolRecord* tool);
AssetItem* asset_popup_brush_forms(HWND owner, ToolRecord* tool);
AssetItem* asset_popup_scatter(HWND owner, ToolRecord* tool);

// Connects the brush page's selectors to the three tool runners (and back).
void asset_popups_install();
void asset_popups_remove();
