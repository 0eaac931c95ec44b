#include "app/userassets.h"

#include <windows.h>

#include "app/app.h"
#include "app/appinit.h"
#include "app/apptrace.h"
#include "app/notice.h"
#include "app/settings.h"
#include "brush/asset.h"
#include "fileio/spad.h"
#include "fileio/swatch.h"
#include "foundation/err.h"
#include "foundation/filepath.h"
#include "foundation/sys.h"
#include "foundation/wsb.h"

namespace {

AssetList* g_swatches;
AssetList* g_pads;

void on_name_changed(const wchar_t* name) { wsb_copy(app_settings.swatname, NEV_COUNTOF(app_settings.swatname), name); }
void on_pad_name_changed(const wchar_t* name)
{
    wsb_copy(app_settings.spadname, NEV_COUNTOF(app_settings.spadname), name);
}

void on_error_box(u32 description, ErrorCode code, const wchar_t* path)
{
    app_trace("asset error %u 0x%08X %S", description, code, path ? path : L"");
}

AssetItem* find_named(AssetList* list, const wchar_t* name) { return asset_find_by_name(list, 0, name); }

const AssetTag swatch_tag[] = {{0, "swat"}};
const AssetTag pad_tag[] = {{0, "spad"}};
const AssetTagTable swatch_tags = {swatch_tag, 1};
const AssetTagTable pad_tags = {pad_tag, 1};

} // namespace

namespace {

// A list of the folder's files of the kind and the item to select at start:
// the one named, else the first, else a new one of the name (or the default
// name) stamped with the current time. Null when memory runs out.
AssetItem* start_list(AssetList** list, u32 type, AssetReleaseFn release, const wchar_t* folder, const wchar_t* ext,
                      const AssetTagTable* tags, const wchar_t* category, const wchar_t* name,
                      const wchar_t* default_name)
{
    *list = asset_list_create(type, release, folder);
    if (!*list) return nullptr;
    (*list)->category = app_text_id(category);
    const AssetListDescriptor desc = {ASSET_DESC_ITEMS | ASSET_DESC_GROUPS | ASSET_DESC_ORDER, 0, ext, release,
                                      nullptr};
    if (asset_list_load(*list, folder, &desc, tags) != 0) {
        asset_list_destroy(list);
        return nullptr;
    }
    AssetItem* item = name && name[0] ? find_named(*list, name) : nullptr;
    if (!item) item = asset_first_item(*list);
    if (!item) {
        item = asset_item_create(*list, nullptr, 0, folder, name && name[0] ? name : default_name, ext);
        if (item) item->time = sys_time_now();
        (*list)->unorganized.modified = 1;
    }
    // The material store's save covers these lists when it has started.
    if (!settings_save_hooks.material_registry_save) settings_save_hooks.material_registry_save = user_assets_save;
    return item;
}

} // namespace

int swatch_current_init(const wchar_t* name)
{
    const wchar_t* folder = user_folders[UF_SWATCH];
    swatch_set_folder(folder);
    swatch_hooks.name_changed = on_name_changed;
    swatch_hooks.error_box = on_error_box;
    AssetItem* item = start_list(&g_swatches, 1, swatch_free, folder, L".nevswat", &swatch_tags, L"Astype_Swatches", name,
                                 L"Swatches1");
    if (!item) return -1;
    swatch_select(item);
    app_trace("swatches %S", app_settings.swatname);
    return 0;
}

int scratchpad_current_init(const wchar_t* name)
{
    const wchar_t* folder = user_folders[UF_SCRATCHPAD];
    spad_set_folder(folder);
    spad_hooks.name_changed = on_pad_name_changed;
    spad_hooks.error_box = on_error_box;
    AssetItem* item = start_list(&g_pads, 2, spad_free, folder, L".nevspad", &pad_tags, L"Astype_ScratchPad", name,
                                 L"ScratchPad1");
    if (!item) return -1;
    spad_select(item);
    app_trace("scratch pad %S", app_settings.spadname);
    return 0;
}

namespace {

// Every item of the list's groups, in display order.
template <class F> void each_item(AssetList* list, F f)
{
    if (!list) return;
    for (u32 i = 0; i < list->order_count; i++)
        for (AssetItem* it = list->order[i]->first; it; it = it->next) f(it);
}

} // namespace

void user_assets_save()
{
    each_item(g_swatches, swatch_save_if_modified);
    each_item(g_pads, spad_save_if_modified);
    // The arrangement files: a failure keeps the flags, so the next save tries again.
    if (g_swatches) asset_list_save(g_swatches, nullptr, &swatch_tags);
    if (g_pads) asset_list_save(g_pads, nullptr, &pad_tags);
}

void user_assets_term()
{
    if (settings_save_hooks.material_registry_save == user_assets_save) settings_save_hooks.material_registry_save = nullptr;
    swatch_current = nullptr;
    spad_current_canvas = nullptr;
    asset_list_destroy(&g_swatches);
    asset_list_destroy(&g_pads);
    swatch_hooks = {};
    spad_hooks = {};
}

AssetList* user_swatch_list() { return g_swatches; }
