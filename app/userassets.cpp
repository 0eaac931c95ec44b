#include "app/userassets.h"

#include <windows.h>

#include "app/app.h"
#include "app/appinit.h"
#include "app/apptrace.h"
#include "app/matlists.h"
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


} // namespace

namespace {

// The item to select at start: the one named, else the first, else a new one
// of the name (or the default name) stamped with the current time, in the
// unorganized group. The list is made first when the store has not made it.
// Null when memory runs out.
AssetItem* start_item(AssetList** list, int (*create)(), const wchar_t* folder, const wchar_t* ext,
                      const wchar_t* name, const wchar_t* default_name)
{
    if (!*list && create() != 0) return nullptr;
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
    AssetItem* item = start_item(&swatch_list, swatch_list_create, folder, L".nevswat", name, L"Swatches1");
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
    AssetItem* item = start_item(&scratchpad_list, scratchpad_list_create, folder, L".nevspad", name, L"ScratchPad1");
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
    each_item(swatch_list, swatch_save_if_modified);
    each_item(scratchpad_list, spad_save_if_modified);
    // The arrangement files: a failure keeps the flags, so the next save tries again.
    if (swatch_list) asset_list_save(swatch_list, nullptr, material_tags_of(MATLIST_SWATCHES));
    if (scratchpad_list) asset_list_save(scratchpad_list, nullptr, material_tags_of(MATLIST_SCRATCHPADS));
}

void user_assets_term()
{
    if (settings_save_hooks.material_registry_save == user_assets_save) settings_save_hooks.material_registry_save = nullptr;
    swatch_current = nullptr;
    spad_current_canvas = nullptr;
    asset_list_destroy(&swatch_list);
    asset_list_destroy(&scratchpad_list);
    swatch_hooks = {};
    spad_hooks = {};
}

AssetList* user_swatch_list() { return swatch_list; }
