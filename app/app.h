// The application shell's entry, called by the process entry, and the
// application state other subsystems read.
#pragma once

#include "foundation/proc.h"

#include <windows.h>

struct Canvas;

// The main window (target of the shell's private messages) and the current canvas.
extern HWND app_main_window;
extern Canvas* app_current_canvas;

// The shell's run-time state besides the settings.
struct AppState {
    u32 modal_op_active;   // non-zero while a modal operation (transform, filter preview) runs
    u8 modules_started;    // app_init_settings has begun: the term chain has work to do
    u8 settings_loaded;    // start-up went far enough that the settings are written at exit
    u8 main_shown;         // the stored placement was applied (WM_SIZE lays out only after)
    u8 main_minimised;     // from WM_ACTIVATE
    u8 nc_active;          // last answer to WMX_GETNCACTIVE
    u8 wintab_in_use;
};
extern AppState app_state;

// Handles the messages the main window answers for the document engine
// (WMA_RELEASE_CAPTURE, WMA_KEYS_RESET); true when m was one of them.
bool app_main_message(const MSG& m);

// The first instance's life: cleanup mutex, scratch buffer, texts, run,
// cleanup. Returns 0.
int app_first_instance(int argc, wchar_t** argv);
// Initialisation, main window and loop, ordered shutdown.
int app_run(int argc, wchar_t** argv);
// A second start: hands its file (one argument, made a full path against
// this process's working folder) to the running instance.
void second_instance_forward(int argc, wchar_t** argv);
// Sets the title text and its id in the process environment.
void app_title_init();

// Shared memory of the single instance: the running instance's main window,
// 0 until its start-up finished and again once that window is destroyed.
// Null when the mapping failed.
extern volatile u64* app_shared_window;

// The forwarded text of a second start, checked before anything reads it:
// byte count 4..521 and a closing 0 at unit count/2 - 1. The path or null.
const wchar_t* app_copydata_path(const COPYDATASTRUCT* data);
// The receiving side (WM_COPYDATA of the main window).
LRESULT main_on_copydata(HWND window, const COPYDATASTRUCT* data);
// Opens the handed-over files kept until the program was free again.
void main_handover_tick(HWND window);
