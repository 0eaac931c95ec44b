#include "app/materials.h"

#include "brush/matbind.h"
#include "brush/asset.h"
#include "fileio/material.h"

void app_material_store_install(AssetList* forms, AssetList* scatters, AssetList* textures)
{
    if (!forms && !scatters && !textures) {
        brush_material_store = {};
        return;
    }
    brush_material_store = {forms, scatters, textures, asset_find_by_id, &material_loaders};
}
