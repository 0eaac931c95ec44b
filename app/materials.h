// The material store's lists as the brush engine reaches them: the engine
// sits below the file layer and the shell, so the shell hands it the lists
// with their lookup and loaders once the material store has started.
#pragma once

struct AssetList;

// Any list may be null (nothing of it binds). Called again with nulls at
// shut-down, before the lists are destroyed.
void app_material_store_install(AssetList* forms, AssetList* scatters, AssetList* textures);
