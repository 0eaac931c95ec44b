// Pointer edits of linework and shape layers: the operation a press starts
// (chosen by the hover from the tool, what lies under the pointer and the
// modifiers), its context, and the drag sessions that run it on the session
// thread with one history step; path plotting one point per click; new
// shapes from a dragged rectangle; and what the views read back of a path.
// The context and the items are made on the user-interface thread and owned
// by the session from the moment it starts.
#pragma once

#include "document/vecmodel.h"
#include "document/session.h"
#include "foundation/base.h"
#include "view/vectorbeh.h"

struct Canvas;
struct Layer;
struct ToolPointerState;
struct ToolRecord;
struct ViewRecord;

// Operation numbers (the hover's control kind of a path hit).
enum : u32 {
    VecOp_None = 0, VecOp_RectSelCps, VecOp_RectSelCurves, VecOp_RectSelPrsCps, VecOp_RectSelPaths,
    VecOp_RectDeselect, VecOp_ToggleCp, VecOp_ToggleCurve, VecOp_TogglePrsCp, VecOp_ToggleCpAlt, VecOp_MoveCps,
    VecOp_AddCp, VecOp_DeleteCps, VecOp_DeleteCurves, VecOp_DeformPath, VecOp_ToggleAnchor, VecOp_TogglePointed,
    VecOp_HandleRotateStretch, VecOp_HandleStretch, VecOp_HandleBend, VecOp_HandleDraw, VecOp_HandleExpand,
    VecOp_MovePath, VecOp_DuplicatePath, VecOp_DeletePath, VecOp_ConnectCps, VecOp_MovePrsCps, VecOp_AddPrsCp,
    VecOp_DeletePrsCps, VecOp_ChangePressure, VecOp_ChangeLine, VecOp_ChangeColor, VecOp_ChangeShape,
    VecOp_ChangeBevel, VecOp_MoveShape, VecOp_MaterializeShapes
};
#define VECOP_COUNT 36u

// Part kinds of a path hit (ToolPointerState::hit_part).
enum : u32 {
    VECPART_NONE = 0, VECPART_CTLPT, VECPART_PRSPT, VECPART_CURVE, VECPART_HANDLE, VECPART_COPY_CURVE,
    VECPART_FILL
};

// The operation for a tool type (the path edit tool's mode is its first
// parameter), the part kind under the pointer, the modifier position and
// the path's curve type. *fallback is set when the operation is the
// rectangle fallback, which does not act on the hit.
u32 vector_edit_op_choose(u32 tool_type, u32 mode, u32 part, u32 modifiers, u8 curve_type, bool* fallback);

struct VectorEditContext {
    double view_start[2], view_now[2]; // view space
    double start[2], previous[2], current[2], delta[2]; // canvas space
    Canvas* canvas;
    Layer* layer;
    Path* path;
    ControlPoint* ctlpt;
    u32 tool_type; // TOOL_PATHEDIT until a tool is loaded
    u32 layer_id;  // the current layer at the press
    u8 line_mode;  // the line tools: corner points, no handle drag
    u8 began;      // the first step ran (and opened the history step)
    u8 changed;    // something was edited: the end records the step
    u32 operation;
    u32 part, path_id, ctlpt_id, sub_id;
    double t;
    // Loaded from the tool (vector_edit_op_configure).
    ShapeProperties props;
    u8 curve_type, closed;
    Rect dropped;        // tiles of the fragments of deleted shapes, drawn again
    u32 pressure_target; // the pressure tool: 0 width, else density
    double ui_scale;     // the view's user-interface scale
    // Whole paths, pressure points, outlines and bevels (vecops_paths).
    double chord[2][2];    // the pressed curve's ends, path space
    double chord_foot;     // the press's foot on that chord
    PressurePoint* prspt;  // the pressed or added pressure point
    LineProperties line;   // the change-shape tool's outline
    float bevellen;        // the bevel tool's bevel
    u8 bevelrnd, bevel_specify;
};

// A drag input item: the session links, then the two points.
struct VectorEditItem {
    SessionItem links;
    double view[2];
    double point[2];
};

// A zeroed context from the press with the hover result of the state (or
// none); null when memory runs out.
VectorEditContext* vector_edit_op_new(Canvas* canvas, const double view_point[2], const double canvas_point[2],
                                      const ToolPointerState* state);
// The tool's type and the settings its operations use, with the colour
// panel's colours.
void vector_edit_op_configure(VectorEditContext* context, ViewRecord* view, const ToolRecord* tool);
VectorEditItem* vector_edit_item(const double view_point[2], const double canvas_point[2]);
// Start the edit drag, or the drag of a plotting click; 0, or negative (the
// caller still owns the context and the item then).
int vector_edit_begin_session(Session** slot, Canvas* canvas, VectorEditContext* context, VectorEditItem* item);
int vector_plot_begin_session(Session** slot, Canvas* canvas, VectorEditContext* context, VectorEditItem* item);

// Whether control points, curves or pressure points of the canvas's current
// layer are selected (asked of the session thread, waited for).
bool vector_has_selection(Canvas* canvas);
// The nudge commands on a vector selection: every selected control point of
// the current layer moves by (dx, dy) canvas pixels with its handles, as
// one step that repeated nudges of the same points join. A waited session;
// 0, or -1 when nothing moved.
int vector_nudge(Canvas* canvas, i32 dx, i32 dy);

// Clears the selection of every control point and curve of the current
// layer (a session of its own, waited for).
void vector_deselect_all_ctlpts(Canvas* canvas);
// Select All with a vector tool on a linework or shape layer: every control
// point and pressure point of the current layer selected, no curve; as its
// own session, without history.
void vector_select_all_cmd(Canvas* canvas);
// Select CPs in Selection / Select Strokes with Selection on a linework or
// shape layer: the control points the pixel selection covers selected, or
// every curve of each path it touches; the pixel selection is cleared in
// the same history step (a session of its own, waited for). Nothing on
// other layer types.
void vector_select_cps_in_selection(Canvas* canvas);
void vector_select_strokes_in_selection(Canvas* canvas);
// The flags of every path of the layer (session thread).
void vector_select_all(Canvas* canvas, Layer* layer);
void vector_deselect_all(Canvas* canvas, Layer* layer);

bool path_props_get(Canvas* canvas, u32 path_id, PathProps* out);
bool path_point_bevel_get(Canvas* canvas, u32 path_id, u32 ctlpt_id, PointBevel* out);

// A new shape layer above the current layer holding one closed shape from
// the tool's template fitted into the rectangle (x0, y0, x1, y1; a rectangle
// dragged backwards mirrors the template). One history step. 0 or -1.
int shape_new_from_rect(Canvas* canvas, const ToolRecord* tool, const i32 rect[4]);

// Session thread: the layer's path by id, or null.
Path* vector_layer_find_path(Layer* layer, u32 id);
// Session thread, inside an operation: marks the points it works on
// (mark_moved: every selected point of the layer when the pressed one is
// selected, else the pressed one), and takes a path off the layer, freeing
// it with its shape when that loses its last path (its tiles are drawn
// again at the end of the step).
void vector_edit_mark_cps(VectorEditContext* context);
void vector_edit_path_delete(VectorEditContext* context, Path* path);

// Session thread, for the operations kept in files of their own: the moved
// marks of the hovered or the selected points (every body of the layer
// saved); the layer's fragments cleared before shapes go (their tiles are
// drawn again after the step); a path taken off its layer and freed, with
// its shape when that loses its last path.
void vector_edit_mark_cps(VectorEditContext* context);
void vector_edit_clear_fragments(VectorEditContext* context);
void vector_layer_delete_path(Layer* layer, Path* path);

// Makes these the views' vector engine (view_vector_engine).
void vector_edit_view_install();
