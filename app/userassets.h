// The asset store's swatch sets as the shell keeps them: the list of the
// swatch folder's sets, the set made current at start (the one named in the
// settings, else the first, else a new one of that name), and the sets'
// saves when the settings are saved.
#pragma once

#include "foundation/base.h"

struct AssetList;

// At start, once the modules run: 0, or -1 when the list cannot be made.
int swatch_current_init(const wchar_t* name);
// Every loaded swatch set that changed (or came from its safety copy) is
// written; installed as the material store's settings save.
void user_assets_save();
// Frees the lists and their sets.
void user_assets_term();
// The swatch sets' list (null before the start and after the end).
AssetList* user_swatch_list();
