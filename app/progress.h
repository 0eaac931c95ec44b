// The progress popup: a small window over the main window with the message
// of the running operation and a percentage bar, the default receiver of the
// progress records' replies (foundation/progress.h). User-interface thread.
#pragma once

#include "foundation/progress.h"

#include <windows.h>

#define PROGRESS_LABEL_ID 132337
#define PROGRESS_BAR_ID 132338

// The popup's state (null window: no popup).
struct ProgressPopupState {
    HWND window;
    HWND label;
    HWND bar;
    struct LayoutContext* layout;
    StringId message; // shown now
    i32 meter_percent; // the percent of the last memory meter refresh
};
extern ProgressPopupState progress_popup;

// Shows or updates the popup for a reply (the default reply function).
void progress_popup_show(const ProgressReply* reply);
// Destroys the popup and clears its state.
void progress_popup_close();
// Installs the popup as the records' default reply and the session reply
// queue as their poster (start); the exit takes both back and closes it.
void progress_module_init();
void progress_module_exit();
