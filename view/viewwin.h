// The view window: one ViewRecord per window showing a canvas. A canvas
// view is born inactive; the current one (made so through view events 1 to
// 4) is active and paints straight from the shared screen buffer. The last
// view of a canvas owns it: closing it asks to save unsaved changes, and its
// destruction destroys the canvas.
#pragma once

#include <windows.h>

#include "foundation/base.h"
#include "view/viewrecord.h"

struct Canvas;
struct UiContext;

// What the application shell lends the views (its settings, questions,
// saving, its canvas list). Unset slots fall back to the plain behaviour
// noted with each.
struct ViewShell {
    // Parent of docked views; null (or null result): views are top-level.
    HWND (*dock_parent)();
    // Owner of floating views, which stay above it (unset: none).
    HWND (*float_owner)();
    // The area available to views (default: the screen's work area).
    void (*view_area)(u8 floating, RECT* out);
    // 0 when every session finished (default: session_flush).
    int (*sessions_flush)();
    // IDYES, IDNO or IDCANCEL (default: a message box over the main window).
    int (*ask)(const wchar_t* text, const wchar_t* title);
    // 1 when saved (unset: the save fails).
    int (*save)(Canvas* canvas, bool choose_type);
    // The canvas's close session (unset: none).
    void (*close_sessions)(Canvas* canvas);
    // True when no view may close now (a modal operation holds the views),
    // after telling the user why (unset: never).
    bool (*close_refused)();
    // Destroys a canvas left without views (default: pending work
    // committed, then the canvas destroyed).
    void (*destroy_canvas)(Canvas* canvas);
    // The current view changed (panels, title); null: none is current.
    void (*current_changed)(ViewRecord* view);
    // The current view's window is being destroyed, the view already out of
    // its canvas: the window list makes another view current (unset: none
    // is current).
    void (*current_closed)(ViewRecord* view);
    // Exact fit of new views to the area (the `viewfitwinf` setting).
    u8 fit_exact;
    // Docked views take the zoom that fits the whole area of a maximised
    // view (the `maximizef` setting).
    u8 maximize_fit;
    // Ends text editing on the canvas (unset: none runs).
    void (*text_edit_end)(Canvas* canvas);
    // The navigator follows the view, or no view (unset: no navigator).
    void (*navigator_follow)(ViewRecord* view);
    // A view's answer to WM_MOUSEACTIVATE for a press with the hit test and
    // the pressing message (unset: the system's, for a docked view the main
    // window's, which eats every press in a client area).
    LRESULT (*mouse_activate)(ViewRecord* view, u32 hit, u32 message);
    // A floating view's window was activated (unset: nothing follows).
    void (*floating_activated)(ViewRecord* view);
    // The view became current and is placed: the current tool decides
    // whether it shows the selection's outline (unset: as it was).
    void (*selection_outline_sync)(ViewRecord* view);
    // The canvas's title for its views' captions: its file as the user
    // knows it (unset: the canvas's name).
    void (*canvas_title)(const Canvas* canvas, wchar_t* out, u32 n);
    // A canvas view's WM_SYSCOMMAND (the caption buttons' minimise,
    // maximise and restore among them); true when answered in *out (unset,
    // or false: the frame's own handling).
    bool (*system_command)(ViewRecord* view, WPARAM command, LPARAM lp, LRESULT* out);
    // Where a new view's window goes in its area (area: the view area of
    // its kind; unset: docked views at the area's origin, floating ones 16
    // pixels inside it).
    void (*place_new)(u8 floating, const RECT* area, POINT* at);
    // The view became current, however it was made so (a click, a key, a
    // command, a new view), its switch done: the window list arranges the
    // docked views around it (unset: nothing more).
    void (*made_current)(ViewRecord* view);
    // A canvas view's window was made, destroyed or given a new title (its
    // zoom is in it): the window list's selector shows it (unset: nothing).
    void (*windows_changed)();
};
extern ViewShell view_shell;

// The active view and its canvas, or null.
extern ViewRecord* view_active;
extern Canvas* view_active_canvas;

// Null when the record, its render record or the window cannot be made.
ViewRecord* view_create(Canvas* canvas, u8 floating);
void view_activate(ViewRecord* view);
void view_deactivate(ViewRecord* view);
void view_switch_active(ViewRecord* now, ViewRecord* before);
// Events: 1 became current (data: the one before), 2 none is current, 3 in
// place after becoming current, 4 close asked (true: may close).
bool view_event(ViewRecord* view, i32 event, void* reserved, void* data);
LRESULT canvas_view_wndproc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext* context, void* data);
LRESULT view_inactive_wndproc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext* context, void* data);
// " (*)" while the canvas has unsaved changes; else " (!)" when its file's
// type cannot hold all it has, " (-)" when its layer visibility or canvas
// settings differ from the file, " (!-)" for both; else nothing.
void canvas_title_markers(const Canvas* canvas, wchar_t* out, size_t n);
// The caption of a canvas view: its canvas's title, its markers and
// " (%.4g%%)" of the view's zoom; of every view of the canvas (after a save
// gave it another file, or its save state changed, say).
void view_title_update(ViewRecord* view);
void view_titles_update(Canvas* canvas);
// " (%.4g%%)" of the view's zoom, as its caption and the View menu show it.
void view_zoom_label(const ViewRecord* view, wchar_t* out, size_t n);
// True after destroying the window; false when the close is refused.
bool view_close_query(ViewRecord* view);
// Timer 10 of the active view: one step of the selection outline's dashes.
#define VIEW_TIMER_ANIM 10u
#define VIEW_ANIM_INTERVAL 50u
void view_anim_timer(ViewRecord* view);
void view_detach_canvas(ViewRecord* view);
// The window list's part: makes the view current (events 1 and 3 to it, 2
// to none); null makes none current.
void view_make_current(ViewRecord* view);
// Whether the views of the canvas show its selection's outline: the canvas
// keeps the selection's bits in its display pixels and the selection is not
// hidden.
u8 view_canvas_outline_shown(const Canvas* canvas);
ViewRecord* view_current();
// Destroys every view window of the canvas without a question (the shell
// closing it); the last one destroys the canvas.
void views_destroy_for_canvas(Canvas* canvas);
// The view whose window this is, or null.
ViewRecord* view_of_window(HWND window);
// Records alive of every kind of view (tests: a record is freed exactly once).
i32 view_record_count();
// A zeroed record of the kind with one reference, counted; null without memory.
ViewRecord* view_record_new(i32 kind);
// Keeps a record readable while something it calls may close the view (its
// window then is null); the last release frees it.
void view_record_hold(ViewRecord* view);
void view_record_release(ViewRecord* view);
// The canvas's list of its views (a view not in it is left alone).
void view_list_append(Canvas* canvas, ViewRecord* view);
void view_list_remove(Canvas* canvas, ViewRecord* view);
// Runs fn on this thread while the session thread cannot be painting:
// directly when there is no session system or a synchronous session already
// holds it, else as the reply of a synchronous session.
struct Session;
void view_run_synced(void (*fn)(Session* session, u32 flags), void* data);
// Painting and moving of every kind of view window: the update rectangle
// painted from the view's display tiles (false when it has none yet), and
// the render lock held from a real move or resize until it is done.
bool view_paint_update(ViewRecord* view, HDC dc, const RECT* update);
void view_on_paint(ViewRecord* view, HWND window);
void view_pos_changing(ViewRecord* view, const WINDOWPOS* pos);
void view_pos_changed(ViewRecord* view);
// WM_WINDOWPOSCHANGING and CHANGED (the lock above) and WM_ERASEBKGND
// (nothing: every pixel is painted); false for other messages.
bool view_frame_message(ViewRecord* view, HWND window, UINT message, WPARAM wp, LPARAM lp, LRESULT* out);
// The client size and its centre into the record.
void view_store_client(ViewRecord* view, HWND window);
// Test seam: called in WM_CREATE after the record took the window.
extern void (*view_create_probe)(ViewRecord* view);
