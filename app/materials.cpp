/*
 * Fills the new material folders, reads the material lists and hands them to the brush, effect and
 * file code, then saves them and takes everything down again. The filling comes before the lists
 * are read, because they show what the folders hold. It finds all its source files before it
 * copies the first one and runs on the session thread if that thread can take the work.
 * material_registry_init sets the hooks last, when the lists they look in exist, and
 * material_registry_term clears them before it frees those lists. material_import has to be set
 * before the start step, which picks the kind of filling from its choice.
 */
#include "app/materials.h"

#include "app/app.h"
#include "app/appinit.h"
#include "app/assetops.h"
#include "app/assetpopups.h"
#include "app/apptrace.h"
#include "app/colhis.h"
#include "app/cvpreset.h"
#include "app/layerattr.h"
#include "app/matlists.h"
#include "app/notice.h"
#include "app/progress.h"
#include "app/settings.h"
#include "app/userassets.h"

#include "brush/asset.h"
#include "brush/brushstroke.h"
#include "brush/matbind.h"
#include "document/effects.h"
#include "document/session.h"
#include "fileio/material.h"
#include "fileio/nev2.h"
#include "foundation/err.h"
#include "foundation/file.h"
#include "foundation/filefind.h"
#include "foundation/fs.h"
#include "foundation/listmodel.h"
#include "foundation/progress.h"
#include "foundation/wsb.h"
#include "raster/imgbuf.h"
#include "tools/toolmaterials.h"

#include <windows.h>

MaterialImport material_import;
ListModel* layer_effect_list;

namespace {

// Set as soon as the start begins, not when it succeeds, so that material_registry_term also frees
// what a start that stopped halfway had made.
bool g_initialised;

} // namespace

void app_material_store_install(AssetList* forms, AssetList* scatters, AssetList* textures)
{
    // Three nulls empty the whole record, lookup function and loaders included. With at least one
    // list given the others may be null, and the lookup and loaders are still set.
    if (!forms && !scatters && !textures) {
        brush_material_store = {};
        return;
    }
    brush_material_store = {forms, scatters, textures, asset_find_by_id, &material_loaders};
}

// ---- first filling ----

namespace {

// One destination of the first filling: its folder, the folder whose
// "underinit" marker says it is new, its source under "init" (an index of
// material_source_folders, or -1) and its subfolders in the import sources.
struct FillCategory {
    u32 folder;
    // Also used as a bit number in a 32-bit mask by folders_fill, so the value must stay below 32.
    u32 marker;
    i32 init;
    const wchar_t* v1;    // under the first-generation program's folder
    const wchar_t* other; // under the other installation's material folder
    bool other_in_settings; // the other installation's settings folder instead
};

// A row's index is also the index of its path list in FillWork. The three brush form rows test the
// same marker, so they count as new together. A null v1 means that the first-generation import
// brings nothing for that row.
const FillCategory FILL[] = {
    {UF_SCRATCHPAD, UF_SCRATCHPAD, -1, nullptr, L"scratchpad", true},
    {UF_PAPERTEX, UF_PAPERTEX, 0, L"papertex", L"papertex", false},
    {UF_BRUSHFOM_BLOTMAP, UF_BRUSHFOM, 1, L"blotmap", L"blotmap", false},
    {UF_BRUSHFOM_BRISTLE, UF_BRUSHFOM, 2, L"elemap", L"bristle", false},
    {UF_BRUSHFOM_BRSHAPE, UF_BRUSHFOM, 3, nullptr, L"brshape", false},
    {UF_SCATTER, UF_SCATTER, 4, nullptr, L"scatter", false},
    {UF_BRUSHTEX, UF_BRUSHTEX, 5, L"brushtex", L"brushtex", false},
};
const u32 FILL_COUNT = NEV_COUNTOF(FILL);

// Both the listing and the copying ask this, so a folder that is no longer new never receives
// files over what the user keeps there. A folder with an empty path is left out as well.
bool destination_new(const FillCategory& c) { return user_folders[c.folder][0] && user_folder_states[c.marker] != 0; }

// The import folder of a category, empty when it has none.
void import_folder(wchar_t (&out)[260], const FillCategory& c)
{
    out[0] = 0;
    const MaterialImport& m = material_import;
    // With choice 1 the scratch pad row has no v1 name and matches none of the branches, so the
    // path stays empty. With choice 2 the same row gives settings_folder\scratchpad, while the
    // paper row gives source_folder\papertex.
    if (m.choice == 1 && c.v1 && m.v1_folder[0]) wsb_format(out, 260, L"%s\\%s", m.v1_folder, c.v1);
    else if (m.choice == 2 && c.other_in_settings && m.settings_folder[0])
        wsb_format(out, 260, L"%s\\%s", m.settings_folder, c.other);
    else if (m.choice == 2 && !c.other_in_settings && m.source_folder[0])
        wsb_format(out, 260, L"%s\\%s", m.source_folder, c.other);
}

// Passed to the session thread as a plain pointer; result is how a listing failure gets back to
// folders_fill.
struct FillWork {
    bool with_import;
    int result;
    MaterialPathList lists[FILL_COUNT];
};

void fill_work(FillWork* w)
{
    ProgressRecord progress;
    progress_init(&progress, nullptr, app_text_id(L"OpConfirm_Title"));
    // First pass: only list. A source that cannot be read ends the work here, while the
    // destination folders are still untouched.
    for (u32 i = 0; i < FILL_COUNT; i++) {
        const FillCategory& c = FILL[i];
        if (!destination_new(c)) continue;
        wchar_t from[260];
        import_folder(from, c);
        // The program's own files are listed before the imported ones and copied in that order, so
        // an imported file replaces one of the same name from "init". An empty import path adds
        // nothing and is no error.
        if ((c.init >= 0 && material_folder_list_files(&w->lists[i], material_source_folders[c.init]) != 0) ||
            (w->with_import && material_folder_list_files(&w->lists[i], from) != 0)) {
            for (MaterialPathList& l : w->lists) l.clear();
            w->result = -1;
            progress_finish(&progress);
            return;
        }
    }
    // The progress counts files, not bytes: 40 papers from "init" and 12 imported ones make a
    // total of 52.
    i64 total = 0;
    for (const MaterialPathList& l : w->lists) total += (i64)l.size();
    progress_reset(&progress, total);
    app_trace("materials fill total %d", (int)total);
    progress_update(&progress);
    for (u32 i = 0; i < FILL_COUNT; i++) {
        if (!destination_new(FILL[i])) continue;
        // A failed copy ends this category only; its folder counts as filled.
        material_files_copy(user_folders[FILL[i].folder], &w->lists[i], &progress);
    }
    progress_finish(&progress);
    app_trace("materials fill finished");
    for (MaterialPathList& l : w->lists) l.clear();
}

int folders_fill(bool with_import)
{
    // Lives on this stack, which is enough because session_run_sync comes back only after the
    // session thread has finished with it.
    FillWork work;
    work.with_import = with_import;
    work.result = 0;
    // The session thread copies while this thread waits for its reply; with
    // no session thread (not started yet) the copying runs here.
    const int r = session_run_sync([](Session* s) { fill_work((FillWork*)s->data); }, nullptr,
                                   [](Session*, u32) { progress_popup_close(); }, nullptr, &work);
    if (r != 0) fill_work(&work);
    // Leaves before any marker is removed, so the folders still count as new.
    if (work.result != 0) return -1;
    // Each new folder loses its marker once its copying ended (the three
    // brush form subfolders share the marker of "brushfom").
    u32 done = 0;
    for (const FillCategory& c : FILL) {
        if (!destination_new(c) || (done & (1u << c.marker))) continue;
        // The bit is set before the call, so a marker that cannot be removed is tried once and
        // shows one box, not one for each of the three brush form rows.
        done |= 1u << c.marker;
        if (user_folder_finish(user_folders[c.marker]) != 0) continue; // the box was shown
    }
    return 0;
}

} // namespace

int material_folders_import() { return folders_fill(true); }
int material_folders_fill() { return folders_fill(false); }

int material_folder_list_files(MaterialPathList* list, const wchar_t* folder)
{
    // Lets callers pass a category without an import source straight through.
    if (!folder || !folder[0]) return 0;
    FileFind* find = nullptr;
    ErrorCode e = file_find_first_f(&find, L"%s\\*", folder);
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return 0;
    if (e) {
        err_sys(e);
        return -1;
    }
    WIN32_FIND_DATAW d;
    while ((e = file_find_next(find, &d)) == 0) {
        // Leaves out subfolders, and with them the "." and ".." entries that the search also
        // returns.
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        wchar_t path[MAX_PATH * 2];
        wsb_format(path, NEV_COUNTOF(path), L"%s\\%s", folder, d.cFileName);
        list->push_back(path);
    }
    file_find_close(&find);
    // Running out of files is the normal end of the loop. After another error the paths found so
    // far stay in the list, and fill_work clears them.
    if (e != ERROR_NO_MORE_FILES) {
        err_sys(e);
        return -1;
    }
    return 0;
}

// Written in blocks; the half copy of a failure is deleted, so nothing
// half made is listed as a material or opened as settings.
ErrorCode material_file_copy(const wchar_t* from, const wchar_t* to)
{
    FileObject* in = nullptr;
    ErrorCode e = file_open(&in, 0, FILE_SHARE_READ, OPEN_EXISTING, 0, from);
    if (e) return e;
    FileObject* out = nullptr;
    // Opened without sharing, so nobody else can open the file while it is half written.
    e = file_open(&out, 1, 0, CREATE_ALWAYS, 0, to);
    if (e) {
        file_close(&in);
        return e;
    }
    static const u32 BLOCK = 64 * 1024;
    std::vector<u8> buffer(BLOCK);
    // Ends at a read of zero bytes. With full reads, a file of 150000 bytes takes blocks of 65536,
    // 65536 and 18928 and then the empty read.
    for (;;) {
        u32 n = 0;
        e = file_read_some(in, buffer.data(), BLOCK, &n);
        if (e || n == 0) break;
        if ((e = file_write(out, buffer.data(), n)) != 0) break;
    }
    file_close(&in);
    const ErrorCode c = file_close(&out);
    // An error on closing counts as a failed copy too, but does not hide an earlier read or write
    // error. The deletion has to follow the close, since the open handle shares nothing.
    if (!e) e = c;
    if (e) DeleteFileW(to);
    return e;
}

ErrorCode material_files_copy(const wchar_t* folder, MaterialPathList* list, ProgressRecord* progress)
{
    while (!list->empty()) {
        // A reference into the list, valid only until the erase below. A file that fails is not
        // erased and stays at the front.
        const std::wstring& from = list->front();
        const size_t slash = from.find_last_of(L'\\');
        wchar_t to[MAX_PATH * 2];
        // Keeps the part after the last backslash: C:\init\papertex\a.bmp is written as a.bmp in
        // the folder. A path without a backslash is used whole.
        wsb_format(to, NEV_COUNTOF(to), L"%s\\%s", folder, from.c_str() + (slash == std::wstring::npos ? 0 : slash + 1));
        if (ErrorCode e = material_file_copy(from.c_str(), to)) {
            err_sys(e);
            return e;
        }
        list->erase(list->begin());
        if (progress) {
            progress_add_unlocked(progress, 1);
            progress_update(progress);
        }
    }
    return 0;
}

// ---- start, save, end ----

namespace {

ListModel* layer_effects_build()
{
    ListModel* l = listmodel_create();
    if (!l) return nullptr;
    static const struct {
        i32 value;
        const wchar_t* key;
    } EFFECTS[] = {{0, L"LayEff_None"}, {-1, nullptr}, {1, L"LayEff_Fringe"}, {2, L"LayEff_ColBin"},
                   {3, L"LayEff_Bintone"}};
    // A null key marks a separator, and its -1 never reaches the list as a value. If one entry
    // fails the whole list is given up, so callers never see a partial one.
    for (const auto& e : EFFECTS) {
        const bool ok = e.key ? listmodel_add(l, LISTMODEL_SECOND_VALUE, e.value, (u32)app_text_id(e.key)) != nullptr
                              : listmodel_add_separator(l) != nullptr;
        if (!ok) {
            listmodel_destroy(l);
            return nullptr;
        }
    }
    return l;
}

// The paper image of the layer effects: one reference for the caller.
ImageBuffer* paper_image(u32 id)
{
    AssetItem* item = asset_find_by_id(paper_list, id);
    // Entries without a file behind them, such as the "none" choice, have no image to give.
    if (!item || !(item->flags & ASSET_ITEM_FILE)) return nullptr;
    if (paper_texture_load(item, 0) != 0 || !item->data) return nullptr;
    return imgbuf_retain(((MaterialData*)item->data)->texture);
}

void material_error(u32 description, u32 code, const wchar_t* path)
{
    // Indexed by the description number, so the order is fixed: 1 is the paper load text and 9 the
    // scatter add text. Number 0 and numbers past the end give text id 0.
    static const wchar_t* const KEYS[] = {nullptr,
                                          L"Errdsc_LoadAssetLpap",
                                          L"Errdsc_LoadAssetBlot",
                                          L"Errdsc_LoadAssetBtex",
                                          L"Errdsc_LoadAssetBrsl",
                                          L"Errdsc_LoadAssetScat",
                                          L"Errdsc_AddAssetLpap",
                                          L"Errdsc_AddAssetBfom",
                                          L"Errdsc_AddAssetBtex",
                                          L"Errdsc_AddAssetScat"};
    const StringId text = description < NEV_COUNTOF(KEYS) && KEYS[description] ? app_text_id(KEYS[description]) : 0;
    // Loads run on the session thread as well: the box is posted from there.
    const bool ui_thread = !app_main_window || GetWindowThreadProcessId(app_main_window, nullptr) == GetCurrentThreadId();
    if (ui_thread) error_box_show(nullptr, text, code, path);
    else error_box_post(nullptr, text, code, path);
}

// After papers were deleted or renamed the layers find theirs again by name.
void papers_changed() { textures_resync_run(); }

} // namespace

u32 paper_id_by_name(const wchar_t* name)
{
    // Papers are registered under the blot kind, so that kind is searched. The 0 for an unknown
    // name is also the id of the built-in "none" paper.
    const AssetItem* item = name && name[0] ? asset_find_by_name(paper_list, ASSET_KIND_BLOT, name) : nullptr;
    return item ? item->id : 0;
}

int material_registry_init()
{
    g_initialised = true;
    layer_effect_list = layer_effects_build();
    if (!layer_effect_list) return -1;
    if ((material_import.choice ? material_folders_import() : material_folders_fill()) != 0)
        app_trace("materials fill failed"); // the lists read what the folders hold
    static int (*const STEPS[])() = {cvpreset_read,         [] { return colhis_load(); }, swatch_list_create,
                                     scratchpad_list_create, paper_list_create,            brushform_list_create,
                                     scatter_list_create,    brushtex_list_create};
    // The steps run in this order and the first failure stops the start. What earlier steps made
    // is left for material_registry_term.
    for (int (*step)() : STEPS)
        if (step() != 0) return -1;
    for (u32 i = 0; i < 3; i++)
        if (fixed_asset_list_build(&tool_template_lists[i], &tool_template_tables[i]) != 0) return -1;
    app_material_store_install(brushform_list, scatter_list, brushtex_list);
    brush_colour_history_push = colhis_add;
    effect_paper_image = paper_image;
    material_error_report = material_error;
    asset_ops_hooks.materials_changed = tool_materials_changed;
    asset_ops_hooks.papers_changed = papers_changed;
    nev2_services.paper_id_by_name = paper_id_by_name;
    settings_save_hooks.material_registry_save = material_registry_save;
    asset_popups_install();
    return 0;
}

void material_registry_save()
{
    // A failed write keeps its flags: the next save tries again.
    cvpreset_write();
    colhis_write();
    user_assets_save(); // the swatch sets and scratch pads with their lists
    // Starts at the papers because user_assets_save has already dealt with the two lists before
    // them. A list that was not created is null and is skipped.
    for (u32 t = MATLIST_PAPERS; t <= MATLIST_TEXTURES; t++)
        if (AssetList* l = material_list_of(t)) asset_list_save(l, l->folder, material_tags_of(t));
}

void material_registry_term()
{
    asset_popups_remove();
    // Each hook is cleared only if it still holds the function set here. After a start that failed
    // before the hooks were set, these tests leave other values alone.
    if (settings_save_hooks.material_registry_save == material_registry_save)
        settings_save_hooks.material_registry_save = nullptr;
    if (brush_colour_history_push == colhis_add) brush_colour_history_push = nullptr;
    if (effect_paper_image == paper_image) effect_paper_image = nullptr;
    if (material_error_report == material_error) material_error_report = nullptr;
    if (asset_ops_hooks.materials_changed == tool_materials_changed) asset_ops_hooks.materials_changed = nullptr;
    if (asset_ops_hooks.papers_changed == papers_changed) asset_ops_hooks.papers_changed = nullptr;
    if (nev2_services.paper_id_by_name == paper_id_by_name) nev2_services.paper_id_by_name = nullptr;
    // The brush code has to lose its list pointers before the lists are destroyed below.
    app_material_store_install(nullptr, nullptr, nullptr);
    // A second call, or one without a start, ends here and frees nothing twice.
    if (!g_initialised) return;
    g_initialised = false;
    cvpreset_term();
    if (layer_effect_list) listmodel_destroy(layer_effect_list);
    layer_effect_list = nullptr;
    for (AssetList*& l : tool_template_lists) fixed_asset_list_free(&l);
    colhis_free();
    material_lists_destroy();
}
