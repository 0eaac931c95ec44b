#include "app/materials.h"

#include "app/colhis.h"
#include "app/settings.h"
#include "app/userassets.h"

#include "brush/brushstroke.h"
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

int material_registry_init()
{
    if (colhis_load() != 0) {
        colhis_free();
        return -1;
    }
    brush_colour_history_push = colhis_add;
    settings_save_hooks.material_registry_save = material_registry_save;
    return 0;
}

void material_registry_save()
{
    // A failed write keeps the history's flags: the next save tries again.
    colhis_write();
    user_assets_save();
}

void material_registry_term()
{
    if (settings_save_hooks.material_registry_save == material_registry_save)
        settings_save_hooks.material_registry_save = nullptr;
    if (brush_colour_history_push == colhis_add) brush_colour_history_push = nullptr;
    colhis_free();
}
