// The gradient tool: a two-colour gradient laid over the current layer in
// an edit that stays open as a modal operation, its handles dragged in the
// view, baked as one step on OK or dropped on Cancel. The preview is the
// layer itself, painted again inside the edit's open step at every change.
#pragma once

#include <windows.h>

#include "foundation/base.h"
#include "raster/vec2.h"

struct Canvas;
struct Session;
struct ToolPointerState;
struct ToolRecord;
struct ViewRecord;

#define GRADIENT_HIST_TYPE 62 // "gradate*"
#define GRADIENT_OVERLAY_LIST 8

// What one render of the gradient needs (the drag session's items carry it).
struct GradientUpdate {
    Vec2 start, end;
    u32 start_colour, end_colour; // PixelFillColor words: top byte 0 transparent
    u32 second;                   // the sub colour for opacity-keeping layers
    i32 form;                     // 0 linear, else circle
    u8 scurve;
};

// The gradient's coverage of the start colour at canvas point p (0x4000 at
// the start, 0 from the end on): 1 - t with t the position along the line
// (linear) or the distance over the length (circle), eased with the S-curve;
// an end closer than half a pixel lies half a pixel below the start.
u16 gradient_start_weight(const GradientUpdate* g, double x, double y);

int gradient_edit_start(ViewRecord* view);
int gradient_edit_finish(ViewRecord* view, bool commit);
// Paints the running edit again with the tool's form, colours and curve,
// as the option page changes them; -1 when no edit runs.
int gradient_edit_refresh(ViewRecord* view, const ToolRecord* tool);
void gradient_hover_pick(ViewRecord* view, ToolRecord* tool, ToolPointerState* state);
void gradient_handles_save();
bool gradient_handle_move(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, const double delta[2]);
int gradient_drag_start(Session** slot, ViewRecord* view, ToolRecord* tool);
int gradient_update_push(Session* session, ViewRecord* view, ToolRecord* tool);
void gradient_overlay_draw(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, const RECT* rect);
// True while an edit runs; its handles.
bool gradient_editing();
void gradient_handles(Vec2* start, Vec2* end);
