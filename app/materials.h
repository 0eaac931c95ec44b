// The material store's lists as the brush engine reaches them: the engine
// sits below the file layer and the shell, so the shell hands it the lists
// with their lookup and loaders once the material store has started.
#pragma once

struct AssetList;

// Any list may be null (nothing of it binds). Called again with nulls at
// shut-down, before the lists are destroyed.
void app_material_store_install(AssetList* forms, AssetList* scatters, AssetList* textures);

// The material store's start, once the settings folder is known: the colour
// history is read (and strokes add to it from then on) and the settings save
// writes it. -1 when the start cannot go on (the error box was shown).
int material_registry_init();
// The settings save's part: the colour history, then the swatch sets and
// scratch pads.
void material_registry_save();
// Undoes the start (the history is freed unsaved).
void material_registry_term();
