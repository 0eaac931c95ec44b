// The shell's part of pen input: the pen settings and the start and stop of
// WinTab input on the main window.
#pragma once

#include "foundation/base.h"

#include <windows.h>

// Pen keys of the settings record (defaults as the record's).
struct AppPenSettings {
    u8 usertsf;    // use the Tablet PC interface
    u8 v1wintabf;  // WinTab through the tablet thread
    u8 v1relmodef; // relative (mouse) mode of the tablet thread
    i32 v1relspeed; // its speed, 20..200 %
    i32 v1minprs;   // minimum pressure, 0..100 %
};
extern AppPenSettings app_pen_settings;

// Before the main window exists: the pen sample ring. -1 ends the start.
int app_pen_init();
// Once the main window exists: WinTab when the Tablet PC interface is not
// chosen, its input on the main window, and the pen settings. -1 ends the
// start (the library lacks an entry point).
int app_pen_start(HWND main);
// The main window's pen messages: true when m was one.
bool app_pen_message(const MSG& m);
// When the main window is gone, and at exit.
void app_pen_stop(HWND main);
void app_pen_exit();
