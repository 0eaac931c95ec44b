// Shell services whose full form is still to come, under the names the start,
// the main window and the shutdown call. Each does the least that keeps the
// program's start and stop in order and writes a trace line where it acts.
#pragma once

#include "foundation/base.h"

#include <windows.h>

#include "app/modal.h"
#include "app/notice.h"
#include "app/settings.h"

// Recent files, material store, swatches and scratch pad.
void recent_read();
void recent_free();
int material_registry_init();
void material_registry_term();
// Canvases.
// Opens a canvas file: 1 when it opened, else 0 (after its own message).
int canvas_open_path(const wchar_t* path);
void recover_work_run();
void canvases_close_at_exit();
