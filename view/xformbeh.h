// The transform behaviours (kinds 32 and 33): while the layer transform runs
// the views only forward hover, the left drag and the right button to the
// transform engine, which owns the handles, the mesh, the preview and the
// cursors. The engine sits above the views and fills view_xform_engine.
#pragma once

#include <windows.h>

#include "foundation/base.h"
#include "view/behaviour.h"

struct Session;

// The transform engine's calls (null slots: nothing, a failure for the
// drag's begin and move).
struct ViewXformEngine {
    // True while the modal transform operation runs.
    bool (*running)();
    void (*hover_hit)(ViewRecord* view, ToolRecord* tool, ToolPointerState* state);
    void (*hover_feedback)(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 zero);
    HCURSOR (*cursor)(ViewRecord* view, ToolRecord* tool, ToolPointerState* state);
    // Negative on failure.
    int (*drag_begin)(Session** handle, ViewRecord* view, ToolRecord* tool, u32 one);
    int (*drag_move)(Session* session, ViewRecord* view, ToolRecord* tool, u32 one);
    void (*drag_end)(Session** handle, ViewRecord* view, ToolRecord* tool, u32 one);
    // 0 or -1.
    int (*right_click)(ViewRecord* view, ToolRecord* tool);
};
extern ViewXformEngine view_xform_engine;

void xform_hover_slot(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind);
HCURSOR xform_cursor_slot(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind);
void xform_begin(ViewRecord* view, const ToolBehaviour* record);
void xform_step(ViewRecord* view);
void xform_end(ViewRecord* view);
void xform_right_begin(ViewRecord* view, const ToolBehaviour* record);
void xform_right_end(ViewRecord* view);
