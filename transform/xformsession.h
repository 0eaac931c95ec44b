// The layer transform: the selected layers (or the selection's floating
// content) carried through an editable frame while a modal operation runs.
// The user-interface thread edits the frame (pointer drags, nudges, quarter
// turns, its own undo and redo); every change travels by value to the
// session thread in a preview drag session, which paints the targets anew
// from copies of their content taken at the begin. OK applies the frame once
// more with the final interpolation as one history step of type "trans***";
// Cancel rolls the step back.
#pragma once

#include <windows.h>

#include "foundation/base.h"
#include "raster/rect.h"
#include "transform/xformframe.h"

struct Canvas;
struct HistoryAction;
struct Layer;
struct Session;
struct TileGrid;
struct ToolPointerState;
struct ToolRecord;
struct ViewRecord;

#define XFORM_HIST_TYPE 60 // "trans***"
// The frame's overlay list and its bit.
#define XFORM_OVERLAY_LIST 9
// The frame states the transform's own undo keeps.
#define XFORM_UNDO_MAX 51

// A target with the copy of its content at the begin and its pixel action.
// A text layer keeps its text instead: the corners of its layout box at the
// begin, its layout vectors and the box's top and left edge lengths then;
// every render lays the box onto the frame's image of those corners.
struct XformTarget {
    Layer* layer;
    TileGrid* source;
    HistoryAction* action;
    u8 text;
    double corners[4][2];
    double hvec[2], vvec[2];
    double top_length, left_length;
    double box_start[2]; // the laid-out box's first corner in the text's own units
};

// The frame being edited (user-interface thread): the mode, the frame and
// its copy at the press of a drag.
struct TransformMesh {
    u32 mode;
    XformFrame frame;
    XformFrame press;
};

struct TransformSession {
    Canvas* canvas;
    ViewRecord* view;
    u8 started; // the begin succeeded
    u8 commit;  // the end applies (else it cancels)
    Rect source_rect;
    // Interpolations of a drag, of the preview after a change, of the apply.
    u32 drag_interp, preview_interp, apply_interp;
    // Session thread: the targets and the frame the last preview painted.
    XformTarget* targets;
    i32 target_count;
    XformFrame rendered;
    u8 has_rendered;
    // User-interface thread.
    TransformMesh* mesh;
    XformFrame undo_states[XFORM_UNDO_MAX];
    u32 undo_modes[XFORM_UNDO_MAX]; // the mode of each state
    i32 undo_count, undo_pos; // undo_pos: the state matching the frame, -1 none
    u32 drag_part;            // 1 a frame drag, 0 none
    u32 drag_kind, drag_index;
    double press_point[2];
};
// The transform tool's session (one transform at a time).
extern TransformSession xform_session;

// What the transform reaches of the shell; null slots do nothing.
struct XformShell {
    // Enters the transform's modal operation (number 3) after a begin.
    void (*modal_enter)();
    // True while more than one session awaits its reply: frame commands wait.
    bool (*busy)();
    // The transform's own undo or redo went back to a state of this mode:
    // the option page shows it.
    void (*mode_shown)(u32 mode);
};
extern XformShell xform_shell;

// Freeform, Resize, Deform and Rotate: begins the transform when no modal
// operation runs, else switches the running one's mode keeping its frame;
// 0, or -1 when refused (another modal operation, nothing to transform, a
// mode not built, Deform with a text among the targets).
int xform_set_mode(ViewRecord* view, u32 mode);
// Ends the transform: frees the frame and applies (commit) or rolls back on
// the session thread.
void xform_session_end(ViewRecord* view, bool commit);
// The modal operation's callbacks.
void xform_modal_finish(bool commit);
void xform_modal_leave();
void xform_undo_state(bool* undo, bool* redo);
void xform_mesh_undo();
void xform_mesh_redo();

// Pointer.
void xform_hover(ViewRecord* view, ToolRecord* tool, ToolPointerState* state);
HCURSOR xform_cursor(ViewRecord* view, ToolPointerState* state);
int xform_drag_begin(Session** handle, ViewRecord* view, ToolRecord* tool, u32 pointer);
int xform_drag_move(Session* handle, ViewRecord* view, ToolRecord* tool, u32 pointer);
int xform_drag_end(Session** handle, ViewRecord* view, ToolRecord* tool, u32 pointer);
int xform_preview_click(ViewRecord* view, ToolRecord* tool);
void xform_overlay_redraw(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, const RECT* extent);

// Commands while the transform runs: (dx, dy) whole pixels, negated in x in
// a mirrored view and ten times with Shift; the quarter-turn codes of
// xform_frame_quarter_turn. -1 without a transform, 0 otherwise.
int xform_nudge(ViewRecord* view, ToolRecord* tool, i32 dx, i32 dy);
int xform_flip_rotate(ViewRecord* view, ToolRecord* tool, u32 op);
int xform_preview_refresh(ViewRecord* view, ToolRecord* tool, u8 render_now);

// Session thread.
void xform_session_begin(Session* session);
// Paints every target from its copy at the begin through the frame, inside
// the transform's open step, and refreshes the views.
void xform_preview_render(Canvas* canvas, TransformSession* session, const XformFrame* frame, u32 interp);
void xform_session_apply(Session* session);
void xform_apply_abort(Session* session);
void xform_session_release(Canvas* canvas, TransformSession* session);

// Fills view_xform_engine with the calls above (and empties it).
void xform_engine_install();
void xform_engine_remove();
