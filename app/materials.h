// The material store: one step of the module chains. At start it fills the
// material folders made in this run with the materials that come with the
// program ("init" beside the executable) and, after an import was chosen,
// with those of the import source; then it reads the canvas presets, the
// colour history, the six material lists and the three tool template lists,
// and hands the lists to the engines that use them. The settings save
// writes them all; the shut-down frees them.
#pragma once

#include "foundation/base.h"

#include <string>
#include <vector>

struct AssetList;
struct ListModel;
struct ProgressRecord;

// Any list may be null (nothing of it binds). Called again with nulls at
// shut-down, before the lists are destroyed.
void app_material_store_install(AssetList* forms, AssetList* scatters, AssetList* textures);

// The import chosen at the first start: 0 none, 1 the first-generation
// program (its folder), 2 another installation of this program (its
// settings folder and, optionally, a folder of its materials).
struct MaterialImport {
    u32 choice;
    wchar_t v1_folder[260];
    wchar_t settings_folder[260];
    wchar_t source_folder[260];
    // Set the options that bring back the first-generation behaviour.
    u8 ver1_like;
    // The first generation's exclusion mutex held while its settings are
    // read (null: none), closed with the import source.
    void* v1_mutex;
};
extern MaterialImport material_import;

// The layer effect choices of the layer panel (value and text id each).
extern ListModel* layer_effect_list;

// The id of the paper material of that name (the name a layer keeps of its
// paper texture), 0 when there is none.
u32 paper_id_by_name(const wchar_t* name);

// The module-init step: 0, or -1 when the start cannot go on (after the
// error box of what failed).
int material_registry_init();
// The settings save's part: canvas presets, colour history, the changed
// swatch sets and scratch pads, then the arrangement of every list.
void material_registry_save();
// The module shut-down step: frees what the start made.
void material_registry_term();

// The first filling (import: with the import columns). 0, or -1 when a
// source folder cannot be listed (nothing is copied then).
int material_folders_import();
int material_folders_fill();

typedef std::vector<std::wstring> MaterialPathList;
// The plain files of the folder appended as full paths. An empty path, a
// missing folder and the end of the listing are no error; 0 or -1 after the
// report of another listing error.
int material_folder_list_files(MaterialPathList* list, const wchar_t* folder);
// Copies every listed file into the folder under its own name, replacing a
// file there; each copied file leaves the list and adds one to the progress
// (may be null). The first failure is reported and ends the copying: 0 or
// its code.
ErrorCode material_files_copy(const wchar_t* folder, MaterialPathList* list, ProgressRecord* progress);
// One file copied through the file layer (and its fault seam), the
// destination made anew; a failed copy leaves no destination. 0 or the error.
ErrorCode material_file_copy(const wchar_t* from, const wchar_t* to);
