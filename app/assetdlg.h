// The Create New asset dialog (the active canvas, or nothing for swatch sets
// and scratch pads, made into a new asset of a list, or replacing one) and
// the asset Rename dialog. Both are modal over the owner and keep their state
// on the caller's stack. User-interface thread only.
#pragma once

#include <windows.h>

#include "foundation/base.h"

struct AssetItem;
struct AssetList;
struct MaterialRequest;

// The characters a file name cannot hold; the name edits refuse them.
bool asset_name_char_denied(wchar_t c);
// The message shown when one is typed.
const wchar_t* asset_name_denied_message();

// The default name: the stem and the first number from 1 that no asset of
// the list with that form has as its name (ignoring case); the last tried
// (stem10000) when every one is taken.
void asset_name_generate(const AssetList* list, u32 form, const wchar_t* stem, wchar_t* out, u32 size);
// Calls back with each asset of the form whose name begins with the prefix
// (ignoring case, over the prefix's length).
template <class F> void asset_names_with_prefix(const AssetList* list, u32 form, const wchar_t* prefix, F f);

// The kind's text ("Swatches" .. "Brush Textures") for a list type 1 .. 6.
const wchar_t* asset_kind_text(u32 type);

// What the Create New dialog's choices allow: the interpretation options
// enabled (index 1 .. 4), Replace, Add as Multiple Shapes, and whether the
// choices make a complete request (the Create buttons).
struct AssetCreateChoices {
    u32 type;          // list type 1 .. 6
    u32 form, interp, mode;
    bool has_current;  // an asset the dialog may replace or add to
    u32 current_form;  // its form
    u32 current_bits;  // its images' bits per pixel (8 or 32)
};
struct AssetCreateRules {
    bool interp_on[5];
    bool replace_on, multi_on, complete;
};
AssetCreateRules asset_create_rules(const AssetCreateChoices& c);

// Fills the request (zeroed by the caller, its `current` set to the asset
// the dialog may offer to replace): name, form (kind), creation mode, the
// interpretation (value) and select. 1: make the asset as the request says;
// 2: cancelled, a shortcut key held, or (types 3 .. 6) no active canvas.
int asset_create_dialog(HWND owner, AssetList* list, MaterialRequest* request);
// The buffer holds the current name; 1 with the new one in it, or 2.
int asset_rename_dialog(HWND owner, AssetList* list, u32 form, wchar_t* name, u32 size);
// A name alone (a group's): the title, at most limit characters (the buffer
// holds limit + 1); 1 with the new name, or 2.
int asset_name_dialog(HWND owner, const wchar_t* title, wchar_t* name, u32 limit);

// ---- template bodies ----
#include "brush/asset.h"
#include <cwchar>
template <class F> void asset_names_with_prefix(const AssetList* list, u32 form, const wchar_t* prefix, F f)
{
    if (!list) return;
    const size_t n = wcslen(prefix);
    for (u32 i = 0; i < list->order_count; i++)
        for (AssetItem* it = list->order[i]->first; it; it = it->next)
            if (it->kind == form && it->name && !(it->flags & ASSET_ITEM_SEPARATOR) && _wcsnicmp(it->name, prefix, n) == 0)
                f(it);
}
