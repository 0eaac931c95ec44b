// The import of an earlier installation's settings, once, at the start that
// makes the settings folder: the first generation's options from the
// registry and its users' palettes and scratch pads from its container
// "nev.vmq", or an earlier settings folder's "settings2.vmq" taken over
// whole with its swatches. The choice comes from the first-start question
// (material_import); the container stays open as the import source until
// the settings are saved.
#pragma once

#include "foundation/base.h"

struct AppSettings;
struct VfsContainer;

// The first generation's options.
#define V1_REGISTRY_KEY L"Software\\BRANTOVE Software Development\\Nev"

// The open import source (null: none).
extern VfsContainer* settings_import_source;

// The first-start question (the start's hook): 2 when cancelled, else 1
// with material_import filled.
int settings_import_choose();
// Runs the chosen import: 0, or -1 when the chosen source cannot be opened.
int settings_import_run();
// Closes the import source and the first generation's mutex.
void settings_import_close();

void v1_settings_import();
void v1_registry_options_read(AppSettings* s);
void v1_user_data_import();
// Each user's palette and scratch pad become the swatch file and scratch pad
// file named after the user. A record that cannot be read is skipped
// silently; 0, or the failure that skipped it.
ErrorCode v1_palette_import(VfsContainer* c, const char* record, const wchar_t* user);
ErrorCode v1_scratchpad_import(VfsContainer* c, const char* record, const wchar_t* user);
// The earlier settings' swatches into the swatch file of the remembered set.
ErrorCode v2_swatches_import();

// The first-generation scratch pad's largest side and area accepted (its
// pixels are held whole while they are converted).
#define V1_SPAD_SIDE_MAX 16384u
#define V1_SPAD_PIXELS_MAX (32u << 20)
