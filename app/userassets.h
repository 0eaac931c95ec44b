// The asset store's swatch sets and scratch pads as the shell keeps them: the
// list of each folder's files, the one made current at start (the one named
// in the settings, else the first, else a new one of that name), and their
// saves when the settings are saved.
#pragma once

#include "foundation/base.h"

struct AssetList;

// At start, once the modules run: 0, or -1 when the list cannot be made.
int swatch_current_init(const wchar_t* name);
// The same for the scratch pads.
int scratchpad_current_init(const wchar_t* name);
// Every loaded swatch set and scratch pad that changed (or came from its safety copy) is
// written; installed as the material store's settings save.
void user_assets_save();
// Frees the lists with their sets and pads.
void user_assets_term();
// The swatch sets' list (null before the start and after the end).
AssetList* user_swatch_list();
