#include "app/userassets.h"

#include <windows.h>

#include "app/app.h"
#include "app/appinit.h"
#include "app/apptrace.h"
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

// One item per file of the extension in the folder, in the order the folder
// lists them, each with its file's creation time.
void scan_folder(AssetList* list, const wchar_t* folder, const wchar_t* ext)
{
    wchar_t pattern[FILEPATH_MAX];
    wsb_format(pattern, NEV_COUNTOF(pattern), L"%s\\*%s", folder, ext);
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW(pattern, &d);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        wchar_t name[FILEPATH_MAX];
        wsb_copy(name, NEV_COUNTOF(name), d.cFileName);
        if (wchar_t* dot = wcsrchr(name, L'.')) *dot = 0;
        AssetItem* item = asset_item_create(list, nullptr, 0, folder, name, ext);
        if (item) item->time = ((u64)d.ftCreationTime.dwHighDateTime << 32) | d.ftCreationTime.dwLowDateTime;
    } while (FindNextFileW(h, &d));
    FindClose(h);
}

AssetItem* find_named(AssetList* list, const wchar_t* name)
{
    for (AssetItem* it = list->unorganized.first; it; it = it->next) {
        const wchar_t* s = wcsrchr(it->path, L'\\');
        if (_wcsicmp(s ? s + 1 : it->path, name) == 0) return it;
    }
    return nullptr;
}

} // namespace

namespace {

// A list of the folder's files of the kind and the item to select at start:
// the one named, else the first, else a new one of the name (or the default
// name) stamped with the current time. Null when memory runs out.
AssetItem* start_list(AssetList** list, u32 type, AssetReleaseFn release, const wchar_t* folder, const wchar_t* ext,
                      const wchar_t* name, const wchar_t* default_name)
{
    *list = asset_list_create(type, release, folder);
    if (!*list) return nullptr;
    scan_folder(*list, folder, ext);
    AssetItem* item = name && name[0] ? find_named(*list, name) : nullptr;
    if (!item) item = (*list)->unorganized.first;
    if (!item) {
        item = asset_item_create(*list, nullptr, 0, folder, name && name[0] ? name : default_name, ext);
        if (item) item->time = sys_time_now();
    }
    settings_save_hooks.material_registry_save = user_assets_save;
    return item;
}

} // namespace

int swatch_current_init(const wchar_t* name)
{
    const wchar_t* folder = user_folders[UF_SWATCH];
    swatch_set_folder(folder);
    swatch_hooks.name_changed = on_name_changed;
    swatch_hooks.error_box = on_error_box;
    AssetItem* item = start_list(&g_swatches, 1, swatch_free, folder, L".nevswat", name, L"Swatches1");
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
    AssetItem* item = start_list(&g_pads, 2, spad_free, folder, L".nevspad", name, L"ScratchPad1");
    if (!item) return -1;
    spad_select(item);
    app_trace("scratch pad %S", app_settings.spadname);
    return 0;
}

void user_assets_save()
{
    if (g_swatches)
        for (AssetItem* it = g_swatches->unorganized.first; it; it = it->next) swatch_save_if_modified(it);
    if (g_pads)
        for (AssetItem* it = g_pads->unorganized.first; it; it = it->next) spad_save_if_modified(it);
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
