// Application initialisation: everything that must stand before the main
// window (cursors, clipboard formats, the defaults of every setting, the
// installation check, the user data folders with their first-run markers, the
// settings archive and the store location, the worker assignment, the session
// thread, the placements and the pen switches).
#pragma once

#include "app/app_init_settings.h"
#include "app/settings.h"
#include "foundation/memstream.h"

#include <windows.h>

// The settings loaded into the engines that read them (at start and after the
// options change): the history store's root and settings, the recovery list's
// order, the invisible-layer option, the display settings, and the notices of
// the layer checks.
void app_settings_apply();
// The clamps of the values read: key timing limits, stabilizer level, colours.
void app_settings_clamp(AppSettings* s);
// The worker assignment of cpuassign: 2 applies numcores, 0 stays, anything
// else becomes 1. Returns the mode to use.
u32 app_worker_assignment(AppSettings* s);

// Opens "settings2.vmq" of the folder as the settings archive, creating it
// when it does not exist; any other failure shows "Cannot load the setting
// file." with the error and the path, leaves the file as it is and gives -1.
int settings_archive_open(const wchar_t* folder);

// -1 after the message when the program ini file or an "init" material folder
// is missing, else 0.
int install_check();

// The user data folders, composed by user_folders_prepare.
enum UserFolder : u32 {
    UF_SETTINGS,
    UF_SKIN,
    UF_SWATCH,
    UF_SCRATCHPAD,
    UF_CUSTOOL,
    UF_CUSTOOL_NRM,
    UF_CUSTOOL_INK,
    UF_CUSTOOL_SHP2,
    UF_PAPERTEX,
    UF_BRUSHFOM,
    UF_BRUSHFOM_BLOTMAP,
    UF_BRUSHFOM_BRISTLE,
    UF_BRUSHFOM_BRSHAPE,
    UF_SCATTER,
    UF_BRUSHTEX,
    UF_FONTSET,
    UF_SHAPE,
    UF_ERROR,
    UF_COUNT
};
extern wchar_t user_folders[UF_COUNT][260];
// The state of each folder before the start created it (for the material
// store): 0 ready, 13 holding its "underinit" marker, else the error of the
// existence test (2 when missing).
extern u32 user_folder_states[UF_COUNT];
// The material source folders of the program: papertex, blotmap, bristle,
// brshape, scatter, brushtex under "init".
extern wchar_t material_source_folders[6][260];

// 1 when the folders are ready, 0 when the user cancelled the import
// question, -1 after an error box.
int user_folders_prepare();
u32 user_folder_state(const wchar_t* path);
// 0 when the path is a folder, ERROR_DIRECTORY for a file, else the error.
ErrorCode folder_check(const wchar_t* path);
// Creates parent\name (or parent alone) with its missing parents and, when it
// was created and a marker is asked for, the empty "underinit" file in it.
// 0 (also when it existed), -1 after an error box. out may be null.
int user_folder_make(wchar_t* out, const wchar_t* parent, const wchar_t* name, bool marker);
// Deletes the folder's "underinit" marker; -1 after an error box.
int user_folder_finish(const wchar_t* path);

// The handle cursor table: the cursor of each handle number (null: the
// toolkit's standard arrow).
#define HANDLE_CURSOR_COUNT 39
extern HCURSOR handle_cursors[HANDLE_CURSOR_COUNT];
// The cursor of a program cursor number (301 to 618), loaded at start.
HCURSOR app_cursor(u32 number);
// The clipboard formats registered at start: the private image marker and "PNG".
extern UINT clipboard_format_image;
extern UINT clipboard_format_png;

// Pen input switches (not stored).
struct PenSwitches {
    u8 use_tablet_pc;   // copy of usertsf, cleared without the stylus class
    u8 v1_wintab;       // copy of v1wintabf, cleared when the Tablet PC interface is used
    u8 stylus_class;    // the Tablet PC stylus class is registered
    u8 always_tablet_pc; // [PenTablet] AlwaysUseTabletPcApi
    u8 no_anti_distortion; // [PenTablet] DisableAntiStrokeDistortion
    u8 use_fs_api;      // copy of usefsapif
};
extern PenSwitches pen_switches;
// Step 17 of the start from the settings and the ini file.
void pen_switches_set(const AppSettings* s, bool stylus_class, const wchar_t* ini_path);

// What the start calls of services that sit beside the shell; a null slot
// counts as success (the import question answers "no import").
struct AppInitHooks {
    int (*import_dialog)(); // 2 when cancelled
    int (*import_run)();    // negative on failure
};
extern AppInitHooks app_init_hooks;
