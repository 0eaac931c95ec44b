// The canvas window list: the views of all listed canvases in the order the
// window menu shows them, the area new views are fitted into, and making a
// view current, stepping through the list and closing a view from it.
// User-interface thread.
#pragma once

#include <windows.h>

#include "foundation/base.h"

struct ViewRecord;

// The main frame's window that holds docked views (null: views float).
void cvwin_set_canvas_area(HWND area);
HWND cvwin_canvas_area();
// The area available to a view: the canvas area's client rectangle for a
// docked view, the screen's work area for a floating one (or without a
// canvas area).
void cvwin_view_area(u8 floating, RECT* out);
// The view at a position of the list, or null past its end. The list is in
// the view selector's order: views as they opened, moved by its drags.
ViewRecord* cvwin_nth(u32 index);
u32 cvwin_count();
// The view's position in the list, -1 when it is not in it.
i32 cvwin_index(const ViewRecord* view);
// Moves the view at `from` to just before the one at `behind` (the count:
// to the end); false when that changes nothing or a place is out of range.
bool cvwin_move(u32 from, u32 behind);
// Puts the view's window on top of the canvas windows and makes it the
// current view (view events 1, 2 and 3). Null: no view is current.
void cvwin_make_current(ViewRecord* view);
// The current view closed: the most recently current view still shown
// becomes current (none when no such view is left).
void cvwin_current_closed(ViewRecord* closed);
// 1 when the view became current, 4 when refused: a modal operation runs
// (the busy query) or the current view is dragging.
#define CVWIN_DONE 1
#define CVWIN_REFUSED 4
i32 cvwin_activate(ViewRecord* view);
// Activates the view at the position, the one after the current view or the
// one before it (wrapping); false when there is none or it was refused.
bool cvwin_activate_index(u32 index);
bool cvwin_activate_next();
bool cvwin_activate_previous();
// Activates the view and sends it the close request (view event 4); false
// when activation or the close was refused. A view that the activation
// itself closed is not asked again (true).
bool cvwin_close(ViewRecord* view);
// Closes every canvas window of the view kind (0: all; the scratch pad's
// view is none), the current one first, each asking about its canvas's
// unsaved work as its close does; false at the first refusal, with the rest
// left open.
bool cvwin_close_kind(i32 kind);
// A view's answer to a press (WM_MOUSEACTIVATE with the hit test and the
// pressing message): the current view takes the press while its window,
// or for a floating view the main window that owns it, is active; a colour
// pick in the client area leaves the current view as it is; a pen contact
// is discarded. Docked: while a modal operation runs or a
// key is held the press is discarded; any other press makes the view
// current, and one in the client area or on a scroll bar is discarded.
// Floating (made current by its window's activation): while a modal
// operation runs or a key is held, and for a pick on a scroll bar, the
// current view's window comes forward and nothing is activated; other
// presses activate, those in the client area and on a scroll bar are
// discarded.
LRESULT cvwin_mouse_activate(ViewRecord* view, u32 hit, u32 message);
// True while a modal operation runs or a key is held to use another tool
// (unset: never): no other view becomes current, and a press on one is
// discarded.
extern bool (*cvwin_busy)();
// The canvas area changed size: a maximised view fills it again.
void cvwin_area_sized();
// A view became current: while a docked view is maximised, a docked view
// made current takes its place.
void cvwin_made_current(ViewRecord* view);
// A child window of the canvas area is being destroyed: a maximised view
// that is not current leaves the menu bar.
void cvwin_child_destroyed(HWND window);
// Where a new canvas window goes: each one a cascade step (26 pixels at
// 100 % scale) further right and down from the area's origin than the one
// opened before it, the eleventh at the origin again.
void cvwin_place_new(u8 floating, const RECT* area, POINT* at);
// A docked view's maximise makes it current and fills the canvas area with
// it, without its caption and borders, its buttons in the main window's menu
// bar; restore gives it back its frame at its normal place. True when
// answered (in *out).
bool cvwin_system_command(ViewRecord* view, WPARAM command, LPARAM lp, LRESULT* out);
// The views take their dock parent and area from the list.
void cvwin_install();
