// Selection and fill behaviours (kinds 12 to 24, 60 and 61): the rectangle
// marquee, the lasso in freeform, polygonal and mixed modes, the reference
// colour pick, the magic wand, the lasso fill and the bucket; and the
// dragged rectangle rule that the marquee shares with the shape and text
// frames. The marquee works on the canvas itself; the others hand their
// geometry to the area fill engine, which sits above the views and fills
// view_fill_engine. User-interface thread, except the marquee's session.
#pragma once

#include <windows.h>

#include "foundation/base.h"
#include "raster/vec2.h"

struct Canvas;
struct Session;
struct ToolBehaviour;
struct ToolPointerState;
struct ToolRecord;
struct ViewRecord;

// Modal operation numbers of the tool modes.
#define MODAL_LASSO_POLYGON 1      // polygonal lasso
#define MODAL_LASSO_POLYGON_FREE 2 // polygonal lasso with freehand segments
#define MODAL_GRADATION 4

// The overlay list of drag rectangles and rubber bands.
#define SELECT_DRAG_LIST 14

// The selection tool parameters the behaviours read.
struct SelectionToolParams {
    u32 operation;  // 0 replace, 1 add, 2 subtract, 3 intersect
    u32 lasso_mode; // 0 freeform, 1 polygonal, 2 polygonal and freeform
    u32 extraction; // the fill engine's extraction mode 0..4
    u8 enclosed;    // "Select Enclosed Region"
};
SelectionToolParams selection_tool_params(const ToolRecord* tool);

// The area fill engine's calls; a null slot fails a begin and does nothing
// otherwise.
struct ViewFillEngine {
    // A lasso or lasso fill press: opens the lasso's history step. 0 or -1.
    int (*lasso_prepare)(ViewRecord* view, ToolRecord* tool, u32 operation);
    // A new outline with the operation; then its first point (or the start
    // of the next segment).
    void (*lasso_set_origin)(ViewRecord* view, u32 operation);
    void (*lasso_path_start)(ViewRecord* view, const Vec2* point);
    // A freehand piece up to the pointer.
    void (*lasso_path_add)(ViewRecord* view, u32 skip_close);
    void (*lasso_path_flush)(ViewRecord* view);
    // A fixed piece to the point (null: back to the first point).
    void (*lasso_path_vertex)(ViewRecord* view, const Vec2* point);
    // Removes the last vertex; leaves the polygon operation with cancel
    // when none is left.
    void (*lasso_path_undo_vertex)(ViewRecord* view);
    // The rubber band to the pointer while the polygon operation runs.
    RECT* (*lasso_overlay)(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, RECT* out);
    // Selects or fills the closed outline (commit 0: drops the step).
    int (*lasso_commit)(ViewRecord* view, u32 commit);
    // Bucket and wand: the drag session and its moves. 0 or -1.
    int (*fill_begin)(Session** slot, ViewRecord* view, ToolRecord* tool);
    int (*fill_push)(Session* session, ViewRecord* view);
    // The reference colour pick of the lasso tools. 0 or -1.
    int (*refcol_begin)(Session** slot, ViewRecord* view, ToolRecord* tool);
    // The gradient tool: the edit's start (it requests the gradation
    // operation itself; 0 or -1), the handle under the pointer, the handles
    // kept at a press, a handle moved by the pointer's travel (true when it
    // moved), the drag session and its updates, the handle overlay.
    int (*gradient_edit_start)(ViewRecord* view);
    void (*gradient_hover_pick)(ViewRecord* view, ToolRecord* tool, ToolPointerState* state);
    void (*gradient_handles_save)();
    bool (*gradient_handle_move)(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, const double delta[2]);
    int (*gradient_drag_start)(Session** slot, ViewRecord* view, ToolRecord* tool);
    int (*gradient_update_push)(Session* session, ViewRecord* view, ToolRecord* tool);
    void (*gradient_overlay_draw)(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, const RECT* rect);
};
extern ViewFillEngine view_fill_engine;

// The dragged rectangle from start to current (canvas points) into the
// view's drag rectangle: snapped outward to the display grid, with limit cut
// to the canvas size, with modifiers square under Shift and centred on the
// start under Alt, with clamp held to the canvas. True when centred.
bool drag_rect(ViewRecord* view, const double start[2], const double current[2], bool clamp, bool limit,
               bool modifiers);
// Both corners of the view's drag rectangle through the grid snap.
void drag_rect_snap(ViewRecord* view);
// Whether the displayed selection covers the canvas point.
bool pointer_in_selection(ViewRecord* view, const double point[2]);

// Marquee (kinds 12 to 15).
u32 marquee_resolve(ToolRecord* tool, u32 kind, ViewRecord* view);
RECT* marquee_overlay(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind, RECT* out);
void marquee_begin(ViewRecord* view, const ToolBehaviour* record);
void marquee_step(ViewRecord* view);
void marquee_end(ViewRecord* view);

// The marquee's drag session: its data, and its functions.
struct MarqueeData {
    i32 rect[4]; // left, top, right, bottom
    u32 operation;
    u8 valid;
    // Session thread: the selection action of the open step.
    void* action;
    ViewRecord* view;
};
int marquee_session_begin(Session** slot, ViewRecord* view, u32 operation);
void marquee_work(Session* session);
void marquee_end_work(Session* session);

// Lasso, lasso fill, reference colour pick (kinds 16 to 21, 60).
u32 lasso_resolve(ToolRecord* tool, u32 kind, ViewRecord* view);
RECT* lasso_overlay_slot(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind, RECT* out);
void lasso_begin(ViewRecord* view, const ToolBehaviour* record);
void lasso_fill_begin(ViewRecord* view, const ToolBehaviour* record);
void lasso_right_begin(ViewRecord* view, const ToolBehaviour* record);
u32 lasso_region_resolve(ToolRecord* tool, u32 kind, ViewRecord* view);
void lasso_region_begin(ViewRecord* view, const ToolBehaviour* record);
void lasso_region_step(ViewRecord* view);
// The polygon operation's undo of a vertex and its finish.
void lasso_polygon_undo(ViewRecord* view);
void lasso_polygon_finish(ViewRecord* view, bool commit);

// Gradation (kind 62).
void gradation_hover(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind);
void gradation_begin(ViewRecord* view, const ToolBehaviour* record);
void gradation_step(ViewRecord* view);

// Magic wand and bucket (kinds 22 to 24, 61).
u32 wand_resolve(ToolRecord* tool, u32 kind, ViewRecord* view);
void fill_begin(ViewRecord* view, const ToolBehaviour* record);
void fill_step(ViewRecord* view);
void fill_end(ViewRecord* view);
