// The file viewer and the thumbnail service as the application shell starts
// and stops them. Starts return 0 or -1; only the first call does anything.
#pragma once

#include "foundation/base.h"
#include "foundation/schema.h"

#include <windows.h>

struct FvLocation;

int file_viewer_init();
void file_viewer_exit();
int thumb_service_init();
void thumb_service_shutdown();
bool thumb_service_running();

// What the file viewer takes from the application shell: its settings
// archive's record calls and the options it follows. Set before the
// module starts; a null call does nothing (nothing is read or kept).
struct FileViewerHost {
    PropertySet* (*record_read)(const RecordSchema* schema, void* structure, const char* format, ...);
    PropertySet* (*record_write)(const RecordSchema* schema, const void* structure, PropertySet* kept,
                                 const char* format, ...);
    ErrorCode (*bytes_read)(const char* name, char* buffer, u32 capacity, u32* size);
    ErrorCode (*bytes_write)(const char* name, const char* data, u32 size);
    ErrorCode (*folder_make)(const char* name); // 0 or ERROR_ALREADY_EXISTS when it is there
    WINDOWPLACEMENT* placement;                  // "/place_fileviewer"
    const u8* savoppathf;                        // Open starts at the last folder used
    const u8* savexpathf;                        // Export starts at the last folder used
};
extern FileViewerHost file_viewer_host;

// One of the viewer's two settings modes: "opensave" (Open, Save, Save As)
// and "export".
struct FvModeSettings {
    const char* name;
    i32 precedfol, viewmode, sortmode; // "opta"
    i32 extfltsel, ftypesel;           // "optb"
    PropertySet* options_set;
    PropertySet* filters_set;
    FvLocation* last; // "lastfrl", or null
    u8 options_loaded, filters_loaded;
};
extern FvModeSettings fv_mode_opensave, fv_mode_export;

// Reads the mode's records once a run (defaults for missing or bad values).
void fv_mode_load(FvModeSettings* mode);
// Writes the records of both modes that were read; the settings save of the
// shell calls it at exit.
void file_viewer_save_settings();
// Forgets what was read (the next load reads again).
void fv_mode_forget(FvModeSettings* mode);
