/*
 * Carries out changes to material assets on disk and in the asset lists together: adding from the
 * canvas, deleting, renaming, and arranging a shape's sub-images. The entry points at the end fix
 * a list type and lead through add_from_canvas, delete_one, delete_marked or rename_one to the
 * asset_ functions. Those run their list change through in_empty_session, while reload,
 * remove_item and rename_item open no session themselves and rely on the caller for it. Once the
 * session has ended, the callbacks in asset_ops_hooks tell the rest of the program what changed.
 */
#include "app/assetops.h"

#include "app/appinit.h"
#include "app/matlists.h"
#include "app/notice.h"
#include "brush/shapeparams.h"
#include "document/session.h"
#include "fileio/material.h"
#include "foundation/err.h"
#include "foundation/fs.h"
#include "foundation/wsb.h"

#include <windows.h>

#include <cwchar>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Each callback is tested before its call, so one left unset simply means nobody is told.
AssetOpsHooks asset_ops_hooks;

namespace {

// Runs the change in the reply of a synchronous session without work: after
// the session thread finished everything queued before it. False when the
// session could not run (the change did not happen).
bool in_empty_session(const std::function<void()>& change)
{
    // Lives on this stack frame, as does whatever the change captures by reference. That works
    // because the session call is synchronous and returns only when the reply is done.
    struct Ctx {
        const std::function<void()>* change;
        bool ran;
    } ctx = {&change, false};
    const int r = session_run_sync_modal_default(
        nullptr, nullptr,
        [](Session* s, u32) {
            auto* c = (Ctx*)s->data;
            c->ran = true;
            (*c->change)();
        },
        nullptr, &ctx);
    // Both conditions count: a zero result alone does not show that the reply, and with it the
    // change, was reached.
    return r == 0 && ctx.ran;
}

// Last-write time of a file; 0 when it cannot be read.
u64 file_time_of(const wchar_t* path, ErrorCode* error = nullptr)
{
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &a)) {
        if (error) *error = GetLastError();
        return 0;
    }
    // A directory still yields its time as the return value; only the error tells it from a file.
    // A caller to whom that matters must pass error and look at it first.
    if (error) *error = (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? ERROR_DIRECTORY : 0;
    return ((u64)a.ftLastWriteTime.dwHighDateTime << 32) | a.ftLastWriteTime.dwLowDateTime;
}

// The item's folder part (up to and with its backslash).
std::wstring folder_part(const AssetItem* item) { return std::wstring(item->path, item->name); }

// Number 0 has no suffix: for the name leaf, index 0 gives leaf.bmp and index 2 gives leaf~2.bmp.
// A name that already carries its suffix is therefore passed with index 0.
void sub_image_path(wchar_t (&out)[ASSET_PATH_MAX + 8], const std::wstring& folder, const wchar_t* name, u32 index)
{
    if (index == 0) wsb_format(out, NEV_COUNTOF(out), L"%s%s.bmp", folder.c_str(), name);
    else wsb_format(out, NEV_COUNTOF(out), L"%s%s~%u.bmp", folder.c_str(), name, index);
}

// A file that is already gone counts as deleted; any other failure goes to err_sys and the caller
// carries on.
void delete_reported(const wchar_t* path)
{
    const ErrorCode e = file_delete(path);
    if (e && e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) err_sys(e);
}

// Brings the item back in line with its files: drops the loaded data and a remembered load error,
// takes the file time anew and, for a shape, rebuilds the sub-images from the disk. Changes to the
// sub-image orders that were not written to file beforehand are lost here.
void reload(AssetList* list, AssetItem* item)
{
    if (item->data && item->release) item->release(item->data);
    item->data = nullptr;
    item->load_error = 0;
    asset_subimages_clear(item);
    wchar_t path[ASSET_PATH_MAX + 16];
    wsb_format(path, NEV_COUNTOF(path), L"%s%s", item->path, item->ext);
    item->time = file_time_of(path);
    if (!asset_item_is_shape(list, item)) return;
    const std::wstring folder = folder_part(item);
    for (u32 i = 0; i < ASSET_SHAPE_IMAGES; i++) {
        wchar_t image[ASSET_PATH_MAX + 8];
        sub_image_path(image, folder, item->name, i);
        ErrorCode e = 0;
        const u64 t = file_time_of(image, &e);
        // Gaps in the numbering are allowed: with leaf.bmp and leaf~3.bmp present, numbers 1 and 2
        // are passed over and the search goes on to the last possible number.
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) continue;
        if (e) break; // a folder of that name, or the folder cannot be read
        if (!asset_subimage_add(item, i, t)) break;
    }
    // Comes last because the orders can only be applied to sub-images that have already been
    // added.
    shape_orders_read(item);
}

// An item leaves the list only with all its files. Each file is first moved
// aside (a file another program holds open cannot be moved, nor deleted);
// one that cannot be moved puts the ones moved before it back, and the item
// stays with every file it had. The files moved aside are then deleted.
ErrorCode remove_item(AssetList* list, AssetItem* item)
{
    const std::wstring folder = folder_part(item);
    std::vector<std::wstring> files;
    wchar_t path[ASSET_PATH_MAX + 16];
    wsb_format(path, NEV_COUNTOF(path), L"%s%s", item->path, item->ext);
    files.push_back(path);
    // The copy in the bak folder goes with the item; a shape's images from its three orders follow
    // below.
    wsb_format(path, NEV_COUNTOF(path), L"%sbak\\%s%s", folder.c_str(), item->name, item->ext);
    files.push_back(path);
    if (asset_item_is_shape(list, item))
        for (u32 k = 0; k < 3; k++)
            for (auto* s = (AssetItem*)item->orders[k].first; s; s = s->next) {
                wsb_format(path, NEV_COUNTOF(path), L"%s.bmp", s->path);
                files.push_back(path);
            }
    std::vector<std::pair<std::wstring, std::wstring>> aside;
    for (const std::wstring& f : files) {
        // A file that does not exist is no obstacle and is left out. With any other error the move
        // is still tried, and its result decides.
        if (GetFileAttributesW(f.c_str()) == INVALID_FILE_ATTRIBUTES) {
            const ErrorCode e = GetLastError();
            if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) continue;
        }
        const std::wstring to = f + L"~deleting";
        if (const ErrorCode e = file_move(f.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
            // The file may have vanished between the check above and the move, which is as good as
            // deleted.
            if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) continue;
            while (!aside.empty()) {
                file_move(aside.back().second.c_str(), aside.back().first.c_str(), MOVEFILE_WRITE_THROUGH);
                aside.pop_back();
            }
            err_sys(e);
            return e;
        }
        aside.push_back({f, to});
    }
    // From here on there is no way back: a file that cannot be deleted now is reported under its
    // set-aside name, and the item leaves the list all the same.
    for (const auto& m : aside) delete_reported(m.second.c_str());
    // The group is reached through the item, so it has to be marked before the item is removed.
    if (item->group) item->group->modified = 1;
    asset_item_remove(list, item);
    return 0;
}

ErrorCode rename_item(AssetList* list, AssetItem* item, const wchar_t* name)
{
    const std::wstring folder = folder_part(item);
    // The target buffer is larger than an item path may be, so a name that is too long can be
    // measured and refused before any file has moved.
    wchar_t from[ASSET_PATH_MAX + 16], to[ASSET_PATH_MAX * 2];
    const u32 length = wsb_format(to, NEV_COUNTOF(to), L"%s%s%s", folder.c_str(), name, item->ext);
    if (length >= ASSET_PATH_MAX) return ERROR_BUFFER_OVERFLOW; // 111, as the asset manager reports it
    wsb_format(from, NEV_COUNTOF(from), L"%s%s", item->path, item->ext);
    // Every file that moves, in order. One that cannot move (a file of the
    // new name in the way) moves those before it back: the item keeps its
    // name with all its files, none left under the other name.
    std::vector<std::pair<std::wstring, std::wstring>> moves;
    // The main file may be missing; the images are then renamed on their own.
    if (GetFileAttributesW(from) != INVALID_FILE_ATTRIBUTES) moves.push_back({from, to});
    std::vector<AssetItem*> images;
    if (asset_item_is_shape(list, item))
        for (u32 k = 0; k < 3; k++)
            for (auto* s = (AssetItem*)item->orders[k].first; s; s = s->next) {
                wchar_t image_from[ASSET_PATH_MAX + 8], image_to[ASSET_PATH_MAX + 8];
                // The sub-image's name already includes its number, hence index 0 here. The new
                // name is put together from the item's new name and the id, so leaf~2.bmp becomes
                // fern~2.bmp.
                sub_image_path(image_from, folder, s->name, 0);
                sub_image_path(image_to, folder, name, s->id);
                moves.push_back({image_from, image_to});
                images.push_back(s);
            }
    // If move 2 fails, moves 1 and 0 are undone in that order and the error is returned. No list
    // entry has been touched by then.
    for (size_t i = 0; i < moves.size(); i++)
        if (ErrorCode e = file_move(moves[i].first.c_str(), moves[i].second.c_str(), MOVEFILE_WRITE_THROUGH)) {
            while (i-- > 0) file_move(moves[i].second.c_str(), moves[i].first.c_str(), MOVEFILE_WRITE_THROUGH);
            return e;
        }
    // The images are known by their new names from now on, so a later
    // delete or rename finds their files.
    const size_t first_image = moves.size() - images.size();
    for (size_t i = 0; i < images.size(); i++) {
        AssetItem* s = images[i];
        // The name points into the path, so overwriting the path from this offset renews both at
        // once. The folder part before it stays as it is.
        const size_t at = (size_t)(s->name - s->path);
        wsb_copy(s->path + at, (u32)(ASSET_PATH_MAX - at), moves[first_image + i].second.c_str() + folder.size());
        s->path[wcslen(s->path) - 4] = 0; // without ".bmp"
    }
    asset_item_rekey(list, item, name);
    return 0;
}

// The all flag is passed on to the callback as it is; here only a rename sets it.
void notify(u32 list_type, AssetItem* select, int all = 0)
{
    if (asset_ops_hooks.materials_changed) asset_ops_hooks.materials_changed(list_type, select, all);
}

void notify_shapes(AssetList* list) { notify(list->type == ASSET_TYPE_SCATTERS ? MATLIST_SCATTERS : MATLIST_FORMS, nullptr); }

// A shape has three orders, 0 to 2. A larger number gives null, so a loop starting from it does
// nothing.
AssetItem* subimage_at(AssetItem* item, u32 k)
{
    return k < 3 ? (AssetItem*)item->orders[k].first : nullptr;
}

} // namespace

AssetItem* asset_item_add(AssetList* list, MaterialRequest* request)
{
    AssetItem* made = nullptr;
    in_empty_session([&] {
        made = asset_item_create(list, request->group, request->kind, request->folder, request->name,
                                 request->extension);
        if (made && made->group) made->group->modified = 1;
    });
    // Stored on failure too: null means that either the session did not run or no item could be
    // created.
    request->item = made;
    return made;
}

void asset_item_reload(AssetList* list, AssetItem* item)
{
    in_empty_session([&] { reload(list, item); });
}

void asset_item_delete(AssetList* list, AssetItem* item)
{
    in_empty_session([&] { (void)remove_item(list, item); });
}

void asset_group_delete_marked_items(AssetList* list, AssetGroup* group)
{
    in_empty_session([&] {
        for (AssetItem* it = group->first; it;) {
            // Taken before the removal, after which the item can no longer be asked for its
            // neighbour.
            AssetItem* next = it->next;
            if (it->marked) (void)remove_item(list, it); // one that cannot go stays, the others go
            it = next;
        }
    });
}

ErrorCode asset_item_rename(AssetList* list, AssetItem* item, const wchar_t* name)
{
    if (item->group) item->group->modified = 1;
    ErrorCode result = ERROR_NOT_ENOUGH_MEMORY;
    // The error for a session that did not run takes the place of result, which the change never
    // set in that case.
    if (!in_empty_session([&] { result = rename_item(list, item, name); })) return ERROR_OUTOFMEMORY;
    return result;
}

void asset_subimages_delete_marked(AssetList* list, SubimageRequest* request)
{
    in_empty_session([&] {
        // Only the files go in this loop; the list stays whole while it is walked. The reload
        // afterwards rebuilds it from what is left on disk, so an image whose file could not be
        // deleted appears again.
        for (AssetItem* s = subimage_at(request->item, request->list); s; s = s->next) {
            if (!s->marked) continue;
            wchar_t path[ASSET_PATH_MAX + 8];
            wsb_format(path, NEV_COUNTOF(path), L"%s.bmp", s->path);
            delete_reported(path);
        }
        reload(list, request->item);
    });
    notify_shapes(list);
}

void asset_subimages_move_marked(AssetList* list, SubimageRequest* request)
{
    if (request->list > 2 || request->dest_list > 2) return;
    in_empty_session([&] {
        AssetItem* item = request->item;
        const size_t links = offsetof(AssetItem, next);
        for (AssetItem* s = subimage_at(item, request->list); s;) {
            AssetItem* next = s->next;
            // The item that marks the destination stays put even if it is marked itself, since the
            // others are inserted before it. Marked a and b moved before x thus end up as a, b, x.
            if (s->marked && s != request->before) {
                // Within one list the loop can meet a moved image again: in a, b, c with a moved
                // before c, it comes to b and then to a. The cleared mark keeps it from being
                // moved twice.
                s->marked = 0;
                ListOps<links>::remove(reinterpret_cast<ListHead*>(&item->orders[request->list]), s);
                // The removal is handed only the list head, so the count is lowered here.
                item->orders[request->list].count--;
                itemlist_insert_before<links>(&item->orders[request->dest_list], request->before, s);
            }
            s = next;
        }
        // The new arrangement must be on file before the reload, which discards the sub-images in
        // memory and reads the orders back.
        shape_orders_write(item);
        reload(list, item);
    });
    notify_shapes(list);
}

void shape_orders_save(AssetList* list, AssetItem* item)
{
    in_empty_session([&] {
        shape_orders_write(item);
        reload(list, item);
    });
    notify_shapes(list);
}

// ---- the lists' entry points ----

namespace {

ErrorCode add_from_canvas(u32 type, MaterialRequest* r, const wchar_t* error_key)
{
    AssetList* list = material_list_of(type);
    if (!list) return ERROR_OUTOFMEMORY;
    if (type == MATLIST_FORMS) {
        // Indexed by kind, which starts at 1; entry 0 is only a filler, and the range check below
        // keeps it from being used.
        static const u32 FOLDERS[] = {0, UF_BRUSHFOM_BLOTMAP, UF_BRUSHFOM_BRISTLE, UF_BRUSHFOM_BRSHAPE};
        if (r->kind < 1 || r->kind > 3) return ERROR_INVALID_PARAMETER;
        r->folder = user_folders[FOLDERS[r->kind]];
        r->extension = r->kind == ASSET_KIND_SHAPE ? L".ini" : L".bmp";
    } else {
        r->folder = list->folder;
        // For these lists the type settles the kind, and whatever the caller put there is
        // overwritten. Only brush forms take the kind from the request.
        r->kind = type == MATLIST_PAPERS ? ASSET_KIND_BLOT : type == MATLIST_SCATTERS ? ASSET_KIND_SCATTER
                                                                                     : ASSET_KIND_BRUSH_TEXTURE;
        r->extension = type == MATLIST_SCATTERS ? L".ini" : L".bmp";
    }
    wchar_t path[ASSET_PATH_MAX * 2];
    if (wsb_format(path, NEV_COUNTOF(path), L"%s\\%s%s", r->folder, r->name, r->extension) >= ASSET_PATH_MAX)
        return ERROR_FILENAME_EXCED_RANGE;
    // Shapes are described by an .ini file and registered; the others are a single .bmp, written
    // from the bristle points or exported from the canvas. The mode matters to the file only for
    // shapes.
    const bool shape = type == MATLIST_SCATTERS || (type == MATLIST_FORMS && r->kind == ASSET_KIND_SHAPE);
    ErrorCode e = shape                                        ? material_register(path, r->mode == 1 ? MATERIAL_CREATE_NEW : r->mode, r->value)
                  : type == MATLIST_FORMS && r->kind == ASSET_KIND_BRISTLE ? bristle_write(path, r->bristle_points, r->bristle_count)
                                                               : material_export_grey(path);
    if (e) {
        error_box_show(nullptr, app_text_id(error_key), e, path);
        return e;
    }
    // Scatters are shapes as well but do not get this entry. It is written ahead of the reload
    // below, which reads the orders.
    if (type == MATLIST_FORMS && r->kind == ASSET_KIND_SHAPE) {
        const ShapeIniKey order = {"@", "0"};
        if ((e = shape_ini_set(path, "Orders", &order, 1)) != 0) {
            error_box_show(nullptr, app_text_id(error_key), e, path);
            return e;
        }
    }
    AssetItem* select = nullptr;
    // Mode 1 makes a new list item; any other mode looks up the existing one by kind and name and
    // reloads it, so its old data is dropped. Only a new item can be handed on for selection.
    if (r->mode == 1) {
        AssetItem* item = asset_item_add(list, r);
        if (!item) return 0;
        // A new shape needs the full reload to find its sub-images and orders; for a single image
        // the file time is enough.
        if (shape) asset_item_reload(list, item);
        else item->time = file_time_of(path);
        if (r->select) select = item;
    } else {
        AssetItem* item = asset_find_by_name(list, r->kind, r->name);
        if (!item) return 0;
        r->item = item;
        asset_item_reload(list, item);
    }
    if (type == MATLIST_PAPERS) {
        if (asset_ops_hooks.papers_changed) asset_ops_hooks.papers_changed();
    } else {
        notify(type, select);
    }
    return 0;
}

// Deletions and renames with what follows them.
void after_delete(u32 type)
{
    // Papers have a callback of their own, which takes no arguments. It or the general one is
    // called even if an item could not be removed.
    if (type == MATLIST_PAPERS) {
        if (asset_ops_hooks.papers_changed) asset_ops_hooks.papers_changed();
    } else {
        notify(type, nullptr);
    }
}

void delete_one(u32 type, AssetItem* item)
{
    if (AssetList* list = material_list_of(type)) {
        asset_item_delete(list, item);
        after_delete(type);
    }
}

void delete_marked(u32 type, AssetGroup* group)
{
    if (AssetList* list = material_list_of(type)) {
        asset_group_delete_marked_items(list, group);
        after_delete(type);
    }
}

void rename_one(u32 type, RenameRequest* r)
{
    AssetList* list = material_list_of(type);
    if (!list) {
        r->result = ERROR_OUTOFMEMORY;
        return;
    }
    // Called before the rename, while items and files still have their old names, and regardless
    // of whether the rename then succeeds. Papers do without it.
    if (type != MATLIST_PAPERS && asset_ops_hooks.tools_reload_data) asset_ops_hooks.tools_reload_data();
    r->result = asset_item_rename(list, r->item, r->name);
    // After a failure the lists are as they were, so no change is announced; the caller finds the
    // reason in r->result.
    if (r->result) return;
    if (type == MATLIST_PAPERS) {
        if (asset_ops_hooks.papers_changed) asset_ops_hooks.papers_changed();
    } else {
        notify(type, nullptr, 1);
    }
}

} // namespace

// The text key names the message shown when writing the file fails. A bad kind or an overlong path
// is only returned, without a message box.
ErrorCode paper_add_from_canvas(MaterialRequest* r) { return add_from_canvas(MATLIST_PAPERS, r, L"Errdsc_AddAssetLpap"); }
ErrorCode brushform_add_from_canvas(MaterialRequest* r) { return add_from_canvas(MATLIST_FORMS, r, L"Errdsc_AddAssetBfom"); }
ErrorCode scatter_add_from_canvas(MaterialRequest* r) { return add_from_canvas(MATLIST_SCATTERS, r, L"Errdsc_AddAssetScat"); }
ErrorCode brushtex_add_from_canvas(MaterialRequest* r) { return add_from_canvas(MATLIST_TEXTURES, r, L"Errdsc_AddAssetBtex"); }

// Nothing is returned from the deletions: an item that could not be deleted is still in its list
// afterwards.
void paper_delete(AssetItem* item) { delete_one(MATLIST_PAPERS, item); }
void brushform_delete(AssetItem* item) { delete_one(MATLIST_FORMS, item); }
void scatter_delete(AssetItem* item) { delete_one(MATLIST_SCATTERS, item); }
void brushtex_delete(AssetItem* item) { delete_one(MATLIST_TEXTURES, item); }
void paper_delete_marked(AssetGroup* group) { delete_marked(MATLIST_PAPERS, group); }
void brushform_delete_marked(AssetGroup* group) { delete_marked(MATLIST_FORMS, group); }
void scatter_delete_marked(AssetGroup* group) { delete_marked(MATLIST_SCATTERS, group); }
void brushtex_delete_marked(AssetGroup* group) { delete_marked(MATLIST_TEXTURES, group); }
void paper_rename(RenameRequest* r) { rename_one(MATLIST_PAPERS, r); }
void brushform_rename(RenameRequest* r) { rename_one(MATLIST_FORMS, r); }
void scatter_rename(RenameRequest* r) { rename_one(MATLIST_SCATTERS, r); }
void brushtex_rename(RenameRequest* r) { rename_one(MATLIST_TEXTURES, r); }
