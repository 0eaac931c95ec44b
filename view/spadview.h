// The scratch pad view: a child window of the scratch pad panel showing the
// scratch pad canvas at 100 % from its top-left corner, with the pointer and
// pen input of a canvas view. Its canvas is as wide as the panel and as high
// as the virtual screen; without a canvas it shows a plain colour and
// ignores the pointer. User-interface thread.
#pragma once

#include <windows.h>

#include "foundation/base.h"

struct Canvas;
struct UiContext;
struct ViewRecord;

// Where the canvas's top-left corner lies in render space.
#define SPAD_VIEW_ORIGIN 16

// What the view asks of the panels (unset: the defaults noted).
struct SpadViewShell {
    // The panel's width (unset or not above 0: the view's client width).
    i32 (*panel_width)();
    // Sets the panel's undo, redo and third button.
    void (*buttons)(bool undo, bool redo, bool third);
    // A modal operation runs (unset: none).
    bool (*modal_running)();
};
extern SpadViewShell spad_view_shell;

// The scratch pad view, or null.
extern ViewRecord* spad_view;

// 0, or -1 when the window or its records cannot be made.
int spad_view_create(HWND parent);
LRESULT spad_view_wndproc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext* context, void* data);
// Shows the canvas in the view (sized to the panel), or none with null.
void spad_view_set_canvas(Canvas* canvas);
void spad_buttons_refresh();
// Undo and Redo go to the scratch pad: the pad shows a canvas, its panel is
// open, and it took the last press of all the views (no canvas view was
// pressed or made active since).
bool spad_is_undo_target();
void spad_ui_changed();
