// The first-start question about settings of an earlier installation: when
// the first-generation program (found through its uninstall entry) or the
// settings of a second-generation preview (in the documents folder) exist,
// a dialog asks whether and from where to import. It only collects the
// choice; the settings store runs the import.
#pragma once

#include "foundation/base.h"

#include <windows.h>

struct SettingsImportChoice {
    u32 choice;   // 0 none, 1 the first generation, 2 the preview's settings
    u8 ver1_like; // bring back the first-generation behaviour
    wchar_t v1_folder[260];
    wchar_t v2_folder[260];          // the preview's installation ("" when it does not pass its check)
    wchar_t v2_settings_folder[260]; // the preview's settings folder
    HANDLE v1_mutex;                 // held from OK on while the first generation is read
};

// What the detection looks at.
#define IMPORT_V1_UNINSTALL_KEY L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MarbliqueNEV"
#define IMPORT_V2_SETTINGS_SUBFOLDER L"BRANTOVE Software Development\\NEV2 Demo"
#define IMPORT_V1_MUTEX L"_MutexApp_MarbliqueNEV_"

// Whether a folder holds every sub-folder of a first-generation (version 1)
// or a preview (version 2) installation.
bool import_installation_check(const wchar_t* folder, u32 version);

// 1 when there is nothing to import (choice 0, no dialog) or the user chose
// OK, 2 when cancelled, -1 when the dialog could not be made.
int settings_import_dialog(SettingsImportChoice* out);
