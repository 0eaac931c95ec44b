// Pointer and key input of the active view: the samples and the tool point
// (viewpointer.cpp), press, move, release, the drag timer and pen samples
// (viewinput.cpp), and the pointer state refresh with its hover session, the
// cursor and the tool overlay (viewhover.cpp). User-interface thread, except
// where noted.
#pragma once

#include <windows.h>

#include "foundation/base.h"
#include "foundation/pensample.h"
#include "raster/vec2.h"
#include "view/behaviour.h"

struct Canvas;
struct OverlaySet;
struct Session;
struct ToolRecord;
struct ViewRecord;

// The drag timer of a behaviour drag and the automatic scroll timer.
#define VIEW_TIMER_DRAG 7u
#define VIEW_TIMER_AUTOSCROLL 8u
#define VIEW_DRAG_INTERVAL 20u
// Tool points that are not set.
#define VIEW_POINT_UNSET -100000.0
// Session kind of the hover session.
#define SESSION_KIND_HOVER 95
// Refresh argument after a tool change.
#define VIEW_REFRESH_TOOL 100u

// What the view input reaches of the shell, the tool system, the rulers and
// the text editing; null slots do nothing (answer 0, false or null).
struct ViewInputShell {
    HWND (*main_window)();
    // A refused press: the notice over the view.
    void (*notice)(ViewRecord* view, const wchar_t* key, const wchar_t* english);
    // A command by id with an integer argument ("Selection_Show" with 1).
    void (*command)(u32 id, i32 argument);
    // The shortcut engine's words that block commands while a drag runs.
    void (*block_keys)(u32 value);
    // The tool system switches the tool for the pen's other end.
    void (*tool_switch_for_pointer)(u32 cursor_kind);
    // Pointer popup label with the layer under the pointer (null: close).
    void (*popup_label)(ViewRecord* view, const wchar_t* text);
    // Whether the tablet reports the pen as the current input, and its
    // current sample in client coordinates of the window (unset: the window
    // core's pen state).
    bool (*pen_current)(HWND window, PenSample* out);
    // The automatic scroll of a drag (Part of scrolling) stops.
    void (*autoscroll_stop)(ViewRecord* view);
    // Cursors: by kind (null: the arrow) and the refused cursor of the
    // scratch pad.
    HCURSOR (*kind_cursor)(u32 kind);
    HCURSOR refused_cursor;
    // Text layer editing of the canvas, when one is being edited with the
    // text tool: the key action (VIEW_TEXT_*) with its argument.
    bool (*text_editing)(ViewRecord* view);
    void (*text_action)(ViewRecord* view, u32 action, u32 argument);
    // A new text layer: a point text when the rectangle (left, top, right,
    // bottom) is a point, else a text frame.
    void (*text_new)(Canvas* canvas, const ToolRecord* tool, const double rect[4]);
    // The caret drag in the text layer: begin at a canvas point with the
    // latched modifier word, then the pointer's canvas points; 0 or -1.
    int (*text_drag_begin)(Session** slot, Canvas* canvas, double x, double y, u32 modifiers);
    int (*text_drag_move)(Session* session, double x, double y);
    // Ruler geometry: the straight canvas ruler's line (two canvas points),
    // a point pulled onto the ellipse ruler (with its angle), the grid snap
    // and its line-aware form; false when there is nothing to snap to.
    bool (*ruler_snaps)(Canvas* canvas);
    bool (*ruler_line)(Canvas* canvas, Vec2 out[2]);
    bool (*ruler_ellipse)(Canvas* canvas, double* x, double* y, double* angle);
    bool (*grid_snap)(Canvas* canvas, const Vec2* point, Vec2* out);
    bool (*grid_snap_line)(Canvas* canvas, const Vec2* foot, const Vec2* line0, const Vec2* line1, Vec2* out);
    // The canvas's active canvas ruler drawn into its overlay list of the
    // set as the pointer state shows it (render lock held); the list bit,
    // or 0 when nothing is drawn.
    u32 (*canvas_ruler_overlay)(ViewRecord* view, OverlaySet* set, const ToolPointerState* state);
    // The canvas's ruler layers drawn into their overlay lists of the set
    // (paper grid, perspective ruler, perspective grid: lists 0, 1 and 2,
    // cleared first) as the pointer state shows them, each only when its
    // bit is in `shown` (render lock held).
    void (*guide_layers_overlay)(ViewRecord* view, OverlaySet* set, const ToolPointerState* state, u32 shown);
    // The edited text layer's marks (origin, frame, selection) drawn into
    // the text list (5) of the set (render lock held); the list bit, or 0.
    u32 (*text_overlay)(ViewRecord* view, OverlaySet* set, const ToolPointerState* state);
    // Canvas change bits from the hover session's refresh argument.
    void (*canvas_note_change)(Canvas* canvas, u32 bits);
    // The hover's path hit test of the current linework or shape layer
    // (session thread): a nearer hit replaces the state's hit result.
    void (*path_hover_test)(ViewRecord* view, ToolPointerState* state);
    // Settings read here.
    u8 delaybcf;      // the tool point follows the smoothed sample
    u8 v1tabfltf;     // stabiliser mode 2 for tools without a mode
    i32 tabflt;       // stabiliser level of tools without one
    u8 no_gap_filling; // [PenTablet] DisableAntiStrokeDistortion
    u8 stylus_on;      // view windows take RealTimeStylus input
};
extern ViewInputShell view_input_shell;

// The ruler layers a view draws: the paper grid while no other guide layer
// is current, the perspective ruler and grid while no symmetric ruler is;
// each only while its layer is visible.
enum : u32 { VIEW_GUIDE_PAPER = 1, VIEW_GUIDE_PERS = 2, VIEW_GUIDE_GRID = 4 };
u32 view_guide_layers_shown(const Canvas* canvas);
// Draws the ruler layers anew in the view's overlays when what it should
// show differs from what it shows, or always with `force` (render lock
// held); true when it drew.
bool view_guide_layers_sync(ViewRecord* view, bool force);

// Text editing actions of the keys.
enum : u32 {
    VIEW_TEXT_BACKSPACE = 1, VIEW_TEXT_LINE_FEED, VIEW_TEXT_END_EDIT, VIEW_TEXT_CARET, VIEW_TEXT_DELETE,
    VIEW_TEXT_HORZ_IN_VERT, VIEW_TEXT_RUBY, VIEW_TEXT_INSERT
};

// ---- samples and tool points ----

// The stroke constraint a brush stroke sets while it runs.
struct StrokeConstraint {
    u8 mode; // 0 none, 1 straight ruler, 2 ellipse ruler, 3 and 4 a line, 5 horizontal, 6 vertical
    double start[2];
    double end[2];
};
extern StrokeConstraint stroke_constraint;
// Smoothing levels set by stabilizer_level_update: pen samples without a
// drag (hover) and during a drag.
extern u32 view_hover_level;
extern u32 view_drag_level;

void view_pointer_from_mouse(ViewRecord* view, i32 x, i32 y, u32 buttons);
void view_pointer_from_pen(ViewRecord* view, const PenSample* sample);
void view_pointer_reprocess(ViewRecord* view);
void view_pointer_resmooth(ViewRecord* view);
void view_samples_clear(ViewRecord* view);
void view_pointer_reset(ViewRecord* view);
void view_pointer_process(ViewRecord* view);
void snap_point_ruler(Canvas* canvas, u32 mode, const StrokeConstraint* constraint, PenSample* sample);
void snap_point_constraint(Canvas* canvas, PenSample* sample);
void snap_point_grid(Vec2* out, Canvas* canvas, const Vec2* point);
void snap_point_grid_line(Vec2* out, Canvas* canvas, const Vec2* point);
// With shift, the point turned onto the nearest of eight directions from the
// anchor; without, the point.
void constrain_direction8(Vec2* out, const Vec2* anchor, const Vec2* point, bool shift);

// ---- press, move, release, timer and pen ----

void view_button_down(ViewRecord* view, WPARAM wp, i32 x, i32 y);
void view_mouse_move(ViewRecord* view, WPARAM wp, i32 x, i32 y);
void view_button_up(ViewRecord* view, WPARAM wp);
void view_drag_end(ViewRecord* view);
void view_drag_timer(ViewRecord* view);
void view_pen_message(ViewRecord* view, const PenSample* sample);
void view_pen_feed(ViewRecord* view, const PenSample* sample);
void view_pen_fill_gap(ViewRecord* view, const PenSample* sample);
void view_pen_proximity(ViewRecord* view);
void view_mouse_enter(ViewRecord* view);
void view_mouse_leave(ViewRecord* view);
// True when the key was a text editing key and was taken.
bool view_text_key(ViewRecord* view, u32 vk);
bool view_text_char(ViewRecord* view, u32 ch);
// True when the text layer being edited in the view takes the key (modifier
// bits as the key engine keeps them): its editing keys, Ctrl+H and Ctrl+R,
// and the keys that type a character. The key engine then leaves the key to
// the view instead of running a shortcut.
bool view_text_key_wanted(ViewRecord* view, u32 vk, u32 modifiers);
void stabilizer_level_update();
bool view_left_is_pick(ViewRecord* view);
// The active view's input messages; false for other messages.
bool view_input_message(ViewRecord* view, UINT message, WPARAM wp, LPARAM lp, LRESULT* out);
// The view that took the last press or was made active last (the canvas
// views and the scratch pad view): the scratch pad is Undo's target while
// it is this one. Only compared, never read.
extern const ViewRecord* view_last_pressed;
bool view_is_brush_kind(u32 kind);

// ---- pointer state refresh, hover session, cursor and overlay ----

// The kind the left button would give in the active view; its activate slot ran.
extern u32 view_hover_kind;
u32 view_pointer_update(ViewRecord* view, u32 refresh, bool synchronous);
void view_tool_refresh(ViewRecord* view);
void view_tool_changed(ViewRecord* view);
void view_behaviour_switch(ViewRecord* view);
void view_tool_feedback(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind);
void view_set_tool_cursor(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind);
void view_refresh_drag_cursor(ViewRecord* view);
RECT* view_tool_overlay(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind, RECT* out);
void view_redraw(ViewRecord* view, u32 mask, bool immediate, const RECT* extent);
void view_redraw_tool(ViewRecord* view);
RECT* view_drag_extent(ViewRecord* view, bool symmetric, RECT* out);
void view_ptrstates_clear(ViewRecord* view);
// The tool panel's size previews while its size control moves: a circle of
// the current brush-like tool's size (or the scratch pad brush size) at the
// view centre, in the tool overlay list.
void view_preview_brush_size(ViewRecord* view);
void view_preview_pad_brush_size(ViewRecord* view);
void hover_session_post(ViewRecord* view, const ToolPointerState* state, bool synchronous);
void view_hover_set_flags(ViewRecord* view, u32 flags);
void view_hover_set_points(ViewRecord* view, const double view_point[2], const double canvas_point[2]);
// The window's user-interface scale (1.0 = 100 %).
double ui_scale_of_window(HWND window);
// Session thread, render lock held (the canvas's view refresh): the hover's
// copy of the pointer state hit-tested again when it asks for hit tests, and
// the overlay lists that changed between the old copy and the new state,
// the canvas's pending overlay requests (its change bits) taken with them.
u32 view_refresh_hover(ViewRecord* view);
// The canvas ruler's list drawn anew from the canvas's active ruler (empty
// when it is hidden) and composed, for a view whose overlays were switched
// on again: they come back empty, and the hover draws the ruler only when
// it changes or the pointer moves over the view. Render lock held.
void view_canvas_ruler_restage(ViewRecord* view);
// Test seam: each hover session posted (state copy, synchronous).
extern void (*view_hover_post_probe)(ViewRecord* view, const ToolPointerState* state, bool synchronous);
