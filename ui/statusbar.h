// The status bar under the main window's panels and views: the memory
// meter (memory in use without and with the pools' reserves, as parts of the
// memory limit) and the drive meter (the used part of the drive that holds
// the user store). The shell provides the figures and asks for repaints on
// its timers; the main window's layout places the bar (main_bars_register).
#pragma once

#include <windows.h>

#include "foundation/base.h"

struct StatusMeterFigures {
    double memory_in_use;  // without the reserves, 0.. (above 1 beyond the limit)
    double memory_held;    // with them
    double drive_used;     // 1 - free / total
};
// Set by the shell; null shows empty meters.
extern void (*status_meter_figures)(StatusMeterFigures* out);

// 0 or -1.
int status_bar_create(HWND owner);
void status_bar_destroy();
HWND status_bar_window();
// At 100 %.
// At 100 %.
i32 status_bar_height();
// The meter windows (0 memory, 1 drive).
HWND status_bar_meter(u32 which);
void status_bar_meter_redraw(u32 which);
// The ends of a meter's filled spans over a width: [0, first) in use,
// [first, second) held, each limited to the width.
void status_meter_spans(i32 width, double in_use, double held, i32* first, i32* second);

LRESULT memory_meter_proc(HWND window, UINT message, WPARAM wp, LPARAM lp, struct UiContext* ui, void* data);
LRESULT drive_meter_proc(HWND window, UINT message, WPARAM wp, LPARAM lp, struct UiContext* ui, void* data);
