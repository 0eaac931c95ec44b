// The history API: every operation that changes a canvas records its change
// through these calls, on the session thread. It opens a step, adds one
// action per thing it changes, widens each pixel action's changed rectangle,
// finishes the actions and closes the step. The open step is the canvas
// history's open_session. A call that cannot proceed ends the operation with
// err_abort; the operation's end function then cancels the open step.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

struct Canvas;
struct Layer;
struct CanvasHistory;
struct HistorySession;
struct HistoryAction;
struct SectorMemoryStream;

// Result bits of history_begin_session.
#define HISTORY_BEGIN_OPENED 0x80000000u
#define HISTORY_BEGIN_FLOATS_SETTLED 0x1u

// Opens a step of the session type: refuses a second open step ("History
// session is already existing.") and an exhausted sequence ("History session
// ID is exhausted."), both reported in category 6 and aborted. Records the
// current layer, the edit target and the layer selection at the start.
u32 history_begin_session(Canvas* canvas, u32 session_type, u32 settle_floats);
// A new action of the open step (abort without one). With a layer it takes
// the layer's id, visibility, selection and stamps, and a layer other than
// the brush's has its pending dirty tiles settled first.
HistoryAction* history_add_action(Canvas* canvas, Layer* layer, u32 type);
void history_action_done(HistoryAction* action);
// The action takes a ready stream as its payload, with a second read cursor.
void history_action_set_payload(HistoryAction* action, SectorMemoryStream* stream);

// The open step and its fields; nothing, 0 or null without one.
HistorySession* history_open_session(Canvas* canvas);
u64 history_open_step_id(Canvas* canvas);
u32 history_open_session_type(Canvas* canvas);
void history_set_session_type(Canvas* canvas, u32 type);
void history_set_tool(Canvas* canvas, u32 tool_id);
void history_set_begin_layer(Canvas* canvas, u32 layer_id);
void history_set_mergeable(Canvas* canvas, u8 mergeable);
void history_set_session_name(Canvas* canvas, const wchar_t* text);
void history_name_from_layer(Canvas* canvas, Layer* layer);

// Unites the rectangle, clipped to the layer's tiles, into the action's
// changed rectangle and the canvas's dirty rectangle; false when nothing of
// it lies on the layer's tiles.
bool history_action_add_rect(HistoryAction* action, Canvas* canvas, Layer* layer, const Rect* rect);
// Records the changed tiles (before, after and swap snapshots), rebuilds the
// layer's levels over the rectangle, completes the action and queues the
// layer's thumbnail and dirty-tile flush. Nothing when no rectangle was added.
void history_action_finish_pixels(HistoryAction* action, Canvas* canvas, Layer* layer);
void history_action_refresh_layer(Canvas* canvas, Layer* layer, HistoryAction* action);

// Layers waiting for their grids to be fitted to the canvas again.
void history_queue_layer_refit(Canvas* canvas, Layer* layer);
void history_fit_pending_layers(Canvas* canvas);

// Closing. The open step loses its incomplete actions; an empty step is
// dropped (0). Otherwise undone steps are released (a layer move's step
// keeps them parked until the move is settled), the step is appended
// with the given layer as current after it, the layers take its stamps, it
// is sealed unless it stays mergeable (the one before is sealed then) and
// the sequence counter advances (1). A kept disk history hands a sealed step
// to the step writer (a mergeable one only asks for its thumbnail); any
// other history keeps the last 100 steps. The saved state is updated in
// both cases.
int history_close_session(Canvas* canvas, u32 current_layer_id);
int history_end_session(Canvas* canvas);
// Installs the history's services in the canvas core's and the background
// thread's hooks (the flush of a layer's pending tiles, the flush of every
// dirty layer, the release of recorded tiles), the canvas pixels of the
// recovery thumbnails and the filling of saved points' "cvsave**" actions;
// run once at start.
void history_install_canvas_hooks();
