// Application initialisation before the main window: the settings, the user
// folders, the store location, the worker pool, the session thread and the
// thumbnail service. The full settings archive replaces the body of
// app_init_settings; the shell reads what it needs of the settings through
// AppStartSettings.
#pragma once

#include "foundation/base.h"

#include <windows.h>

struct SectorMemoryStream;

// 0, or -1 after its own message. A second call returns 0 at once.
int app_init_settings();

// The settings the start and the main window read.
struct AppStartSettings {
    i32 priority;               // 1 above normal, 2 high, else unchanged
    i32 cusdpi;                 // custom DPI of the windows, 0 each monitor's
    u32 hsvmode;                // colour model
    u32 fsmode;                 // low 4 bits: full-screen mode of the main window
    WINDOWPLACEMENT place_frame; // stored placement of the main window (length 0: none)
    wchar_t swatname[64];       // current swatch set
    wchar_t spadname[64];       // current scratch pad
};
extern AppStartSettings app_start_settings;

// The sector memory stream of 256 KB sectors kept for the whole run (null
// before app_init_settings made it); the first instance's cleanup destroys it.
extern SectorMemoryStream* app_memstream;
