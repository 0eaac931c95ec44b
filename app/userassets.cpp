#include "app/userassets.h"

#include <windows.h>

#include <cstring>

#include "app/app.h"
#include "app/appinit.h"
#include "app/apptrace.h"
#include "app/assetops.h"
#include "app/assetpopups.h"
#include "app/matlists.h"
#include "app/notice.h"
#include "app/settings.h"
#include "brush/asset.h"
#include "document/session.h"
#include "fileio/spad.h"
#include "fileio/swatch.h"
#include "foundation/err.h"
#include "foundation/filepath.h"
#include "foundation/mem.h"
#include "foundation/sys.h"
#include "foundation/wsb.h"
#include "ui/panels.h"
#include "ui/spadpanel.h"
#include "ui/swatchgrid.h"
#include "view/spadview.h"

namespace {


void on_name_changed(const wchar_t* name) { wsb_copy(app_settings.swatname, NEV_COUNTOF(app_settings.swatname), name); }
void on_pad_name_changed(const wchar_t* name)
{
    wsb_copy(app_settings.spadname, NEV_COUNTOF(app_settings.spadname), name);
    spad_panel_set_name(name);
}

void on_error_box(u32 description, ErrorCode code, const wchar_t* path)
{
    app_trace("asset error %u 0x%08X %S", description, code, path ? path : L"");
}

AssetItem* find_named(AssetList* list, const wchar_t* name) { return asset_find_by_name(list, 0, name); }

void swatch_set_list_bind();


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
    // A remembered name comes from the settings file: one that would put the
    // new item's file in another folder, or on a device, is not taken.
    if (name && !filepath_is_plain_name(name)) name = nullptr;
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
    swatch_hooks.grid_set_size = [](i32 mode) { swatch_grid_set_size((u32)mode); };
    // A newly chosen set (or none) shows its cells.
    swatch_hooks.grid_redraw = [] { swatch_grid_set_count(swatch_current ? swatch_current->capacity : 0); };
    // An edit of the grid refits the set to its used cells.
    swatch_grid_relayout = swatch_grid_fit;
    swatch_set_list_bind();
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
    spad_hooks.view_width = spad_panel_width;
    spad_hooks.view_set_canvas = spad_view_set_canvas;
    spad_hooks.refresh_ui = [](Canvas*) { spad_ui_changed(); };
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
    swatch_items_save();
    scratchpad_items_save();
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
    if (swatch_grid_relayout == swatch_grid_fit) swatch_grid_relayout = nullptr;
    swatch_set_list_shell = {};
    spad_panel_popup = nullptr;
    spad_hooks = {};
}

AssetList* user_swatch_list() { return swatch_list; }

// ---- changes that keep the current set and pad valid ----

bool user_assets_busy() { return app_state.modal_op_active != 0 || current_drag_session != nullptr; }

namespace {

// What differs between the swatch sets and the scratch pads.
struct CurrentKind {
    AssetList** list;
    u32 folder;
    const wchar_t* extension;
    void (*select)(AssetItem* item);
    AssetItem* (*current)();
    wchar_t* remembered; // the settings' name of the current one
    u32 remembered_size;
    void (*renamed)(const wchar_t* name); // the panel that shows the current one's name
};

AssetItem* current_swatch_item()
{
    return swatch_list && swatch_current_index >= 0 ? asset_find_by_id(swatch_list, swatch_current_id) : nullptr;
}
AssetItem* current_pad_item()
{
    return scratchpad_list && spad_current_id != (u32)-1 ? asset_find_by_id(scratchpad_list, spad_current_id) : nullptr;
}

const CurrentKind SWATCHES = {&swatch_list,       UF_SWATCH,           L".nevswat", swatch_select,
                              current_swatch_item, app_settings.swatname, NEV_COUNTOF(app_settings.swatname),
                              [](const wchar_t*) { swatch_set_list_refresh(); }};
const CurrentKind PADS = {&scratchpad_list, UF_SCRATCHPAD,        L".nevspad", spad_select,
                          current_pad_item, app_settings.spadname, NEV_COUNTOF(app_settings.spadname),
                          spad_panel_set_name};

// Whether another item of the list has the name in any case: file names
// ignore case, so the two would share one file and a save of one would
// overwrite the other (a set made in this run has no file to find yet).
bool name_taken(AssetList* list, const wchar_t* name, const AssetItem* except)
{
    if (AssetItem* same = asset_find_by_name(list, 0, name)) return same != except;
    bool taken = false;
    each_item(list, [&](AssetItem* it) { taken |= it != except && _wcsicmp(it->name, name) == 0; });
    return taken;
}

void current_set(const CurrentKind& k, AssetItem* item)
{
    if (user_assets_busy() || !*k.list) return;
    k.select(item);
}

AssetItem* item_new(const CurrentKind& k, AssetGroup* group, MaterialRequest* r)
{
    AssetList* list = *k.list;
    if (!group || !r || !list || user_assets_busy()) return nullptr;
    // The name becomes a file of the folder. Two items of one name would
    // share one file, and so would names that differ in case only, or a name
    // whose file is there but not listed: the first save would overwrite
    // the other set.
    if (!filepath_is_plain_name(r->name) || name_taken(list, r->name, nullptr)) return nullptr;
    wchar_t path[ASSET_PATH_MAX + 16];
    if (wsb_format(path, NEV_COUNTOF(path), L"%s\\%s%s", user_folders[k.folder], r->name, k.extension) >= ASSET_PATH_MAX)
        return nullptr;
    if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) return nullptr;
    r->group = group;
    r->folder = user_folders[k.folder];
    r->extension = k.extension;
    r->kind = 0;
    r->mode = 1;
    AssetItem* item = asset_item_add(list, r);
    if (!item) return nullptr;
    item->time = sys_time_now();
    k.select(item);
    return item;
}

// The current one moves off an item about to go. A neighbour that cannot be
// loaded leaves none current: the panels must not keep showing the data the
// deletion frees.
void move_current(const CurrentKind& k, AssetItem* from, AssetItem* to)
{
    k.select(to);
    if (to && k.current() == from) k.select(nullptr);
}

void item_delete(const CurrentKind& k, AssetItem* item)
{
    AssetList* list = *k.list;
    if (!item || !list || user_assets_busy()) return;
    if (item == k.current()) move_current(k, item, item->next ? item->next : item->prev);
    asset_item_delete(list, item);
}

void group_delete_marked(const CurrentKind& k, AssetGroup* group)
{
    AssetList* list = *k.list;
    if (!group || !list || user_assets_busy()) return;
    AssetItem* cur = k.current();
    if (cur && cur->group == group && cur->marked) {
        AssetItem* to = nullptr;
        for (AssetItem* it = cur->next; it && !to; it = it->next)
            if (!it->marked) to = it;
        for (AssetItem* it = cur->prev; it && !to; it = it->prev)
            if (!it->marked) to = it;
        move_current(k, cur, to);
    }
    asset_group_delete_marked_items(list, group);
}

ErrorCode item_rename(const CurrentKind& k, RenameRequest* r, const wchar_t* name)
{
    AssetList* list = *k.list;
    if (!r) return ERROR_INVALID_PARAMETER;
    if (!name) name = r->name;
    if (!r->item || !list || user_assets_busy()) return r->result = ERROR_OUTOFMEMORY;
    // The new name stays a file of the folder and is no other item's in any
    // case (a case-only change of its own name is allowed; a file of
    // another name that is not listed is refused by the move).
    if (!filepath_is_plain_name(name)) return r->result = ERROR_BAD_PATHNAME;
    if (name_taken(list, name, r->item)) return r->result = ERROR_ALREADY_EXISTS;
    r->result = asset_item_rename(list, r->item, name);
    if (r->result == 0 && r->item == k.current()) {
        wsb_copy(k.remembered, k.remembered_size, r->item->name);
        k.renamed(r->item->name);
    }
    return r->result;
}

} // namespace

void swatch_current_set(AssetItem* item) { current_set(SWATCHES, item); }
AssetItem* swatch_item_new(AssetGroup* group, MaterialRequest* request) { return item_new(SWATCHES, group, request); }
void swatch_item_delete(AssetItem* item) { item_delete(SWATCHES, item); }
void swatch_group_delete_marked(AssetGroup* group) { group_delete_marked(SWATCHES, group); }
ErrorCode swatch_item_rename(RenameRequest* request, const wchar_t* name) { return item_rename(SWATCHES, request, name); }
void swatch_items_save() { each_item(swatch_list, swatch_save_if_modified); }

void scratchpad_current_set(AssetItem* item) { current_set(PADS, item); }
AssetItem* scratchpad_item_new(AssetGroup* group, MaterialRequest* request) { return item_new(PADS, group, request); }
void scratchpad_item_delete(AssetItem* item) { item_delete(PADS, item); }
void scratchpad_group_delete_marked(AssetGroup* group) { group_delete_marked(PADS, group); }
ErrorCode scratchpad_item_rename(RenameRequest* request, const wchar_t* name)
{
    return item_rename(PADS, request, name);
}
void scratchpad_items_save() { each_item(scratchpad_list, spad_save_if_modified); }

void swatch_mark_modified(SwatchSet* set)
{
    // Only the modified flag: the other one keeps the safety copy of a set
    // restored from it, and set on every edit it would stop every safety copy.
    if (set) set->modified = 1;
}

i32 swatch_grid_mode(const SwatchSet* set) { return set ? set->mode : 0; }

void swatch_grid_fit()
{
    SwatchSet* set = swatch_current;
    if (!set) return;
    i32 used = set->capacity;
    while (used > 0 && !set->slots[used - 1]) --used;
    i32 count = swatch_capacity_for(set->mode, used);
    // Near the limit the spare rows would give a count the reader refuses:
    // the set would be saved and never read back. Stop below the limit
    // (still holding every used cell); the file then names its capacity.
    if (count >= SWATCH_CAPACITY_LIMIT) count = used > SWATCH_CAPACITY_LIMIT - 1 ? used : SWATCH_CAPACITY_LIMIT - 1;
    if (count == set->capacity) return;
    auto* slots = (SwatchSlot**)mem_alloc_zero(sizeof(SwatchSlot*) * (size_t)count);
    if (!slots) return; // the old cells stay, all of them still reachable
    // Every used cell lies below the new count, so nothing is dropped.
    memcpy(slots, set->slots, sizeof(SwatchSlot*) * (size_t)(count < set->capacity ? count : set->capacity));
    mem_free(set->slots);
    set->slots = slots;
    set->capacity = count;
    swatch_grid_set_count(count);
}

namespace {

// The colour panel's set list and the scratch pad panel's: the current
// item's name, and the asset popup (New, Delete, Config) in which another
// is chosen. The sets and pads changed since their last save are written
// first, so the popup's pictures, made from the files, show what the panels
// show.
void swatch_set_list_bind()
{
    swatch_set_list_shell.current_name = [] {
        const AssetItem* it = current_swatch_item();
        return it ? it->name : (const wchar_t*)nullptr;
    };
    swatch_set_list_shell.popup = [](HWND anchor) {
        swatch_items_save();
        AssetItem* it = asset_popup_swatches(anchor);
        if (it && it != current_swatch_item()) swatch_current_set(it);
    };
    spad_panel_popup = [](HWND anchor) {
        scratchpad_items_save();
        AssetItem* it = asset_popup_scratchpads(anchor);
        if (it && it != current_pad_item()) scratchpad_current_set(it);
    };
}

} // namespace
