// Vector edit behaviours (kinds 63 to 77 but 65 and 69) of the linework and
// shape tools: the kind filter that lets any of them edit the path under the
// pointer while a modifier is held, the path edit and plotting drags, the
// rubber band and plotting marker, double clicks and right clicks, and the
// replies that copy a path's settings into the current tool. The vector
// engine sits above the views, so its calls come in through
// view_vector_engine. User-interface thread.
#pragma once

#include <windows.h>

#include "foundation/base.h"

struct Canvas;
struct Session;
struct ToolBehaviour;
struct OverlaySet;
struct ToolPointerState;
struct ToolRecord;
struct ViewRecord;

// What the pick replies read of a path of the current layer.
struct PathProps {
    float width, curdens, mindens, texval, hardness, densamp;
    u32 wavno, texscr, v1dnprsf, pathtype;
    u32 fillcat, linecat, lineclip, fillmrgf, closef;
    float bevellen;
    u32 bevelrnd;
    float linewd, linemit;
    u32 linecap, linejoin;
};
// A control point's own bevel; length 0 when it has none.
struct PointBevel {
    float length;
    u32 roundness;
};

// The vector engine's calls; a null slot fails a begin and answers "none".
struct ViewVectorEngine {
    void* (*op_new)(Canvas* canvas, const double view_point[2], const double canvas_point[2],
                    const ToolPointerState* state);
    void (*op_configure)(void* op, ViewRecord* view, const ToolRecord* tool);
    void* (*item)(const double view_point[2], const double canvas_point[2]);
    int (*edit_begin_session)(Session** slot, Canvas* canvas, void* op, void* item);
    int (*plot_begin_session)(Session** slot, Canvas* canvas, void* op, void* item);
    bool (*plotting)(const Canvas* canvas);
    void (*plot_finish)(Canvas* canvas);
    // Session thread, the view's hover: the plotted path's next point
    // follows the pointer's canvas point (inside), or leaves the path while
    // the pointer is outside the view.
    void (*plot_follow)(Canvas* canvas, const double point[2], u32 tool_type, bool inside);
    void (*deselect_all_ctlpts)(Canvas* canvas);
    // Session thread, render lock held: the current layer's paths drawn
    // into the set's list of paths for the pointer state; the list bits.
    u32 (*path_overlay)(ViewRecord* view, OverlaySet* set, const ToolPointerState* state);
    bool (*path_props_get)(Canvas* canvas, u32 path_id, PathProps* out);
    bool (*path_point_bevel_get)(Canvas* canvas, u32 path_id, u32 ctlpt_id, PointBevel* out);
    // The cursor of a control kind (null: the kind's default).
    HCURSOR (*path_cursor)(u32 control_kind);
    // A new shape from a dragged rectangle (x0, y0, x1, y1); 0 or -1.
    int (*shape_new_from_rect)(Canvas* canvas, const ToolRecord* tool, const i32 rect[4]);
    // The tool panel pages refreshed after a pick.
    void (*brush_page_refresh)();
    void (*shape_page_refresh)();
    void (*bevel_page_refresh)();
};
extern ViewVectorEngine view_vector_engine;

// The command that undoes the last step ("Undo").
#define VECTOR_CMD_UNDO 0x200D8u

// Kind filter of tool types 32 to 49.
u32 vector_kind_filter(ViewRecord* view, ToolRecord* tool, u32 position, u32 button, u32 kind);
u32 path_prepare_drag(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 previous);
HCURSOR path_cursor(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind);
RECT* path_overlay_slot(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind, RECT* out);
void vector_edit_begin(ViewRecord* view, const ToolBehaviour* record);
void vector_edit_step(ViewRecord* view);
RECT* plot_overlay(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind, RECT* out);
void plot_begin(ViewRecord* view, const ToolBehaviour* record);
void plot_step(ViewRecord* view);
void curve_undo_begin(ViewRecord* view, const ToolBehaviour* record);
void path_secondary_begin(ViewRecord* view, const ToolBehaviour* record);
void pick_weight_begin(ViewRecord* view, const ToolBehaviour* record);
void pick_shape_begin(ViewRecord* view, const ToolBehaviour* record);
void pick_bevel_begin(ViewRecord* view, const ToolBehaviour* record);
// The command's part: the weight settings of the path under the pointer
// into the weight tool. False when nothing was queued.
bool cmd_pick_path_info(ViewRecord* view);
