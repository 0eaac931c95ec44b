// Layer move sessions and position history: the move drag session and the
// arrow-key nudge around the move engine (document/move.h), moving every
// layer by an offset for a canvas-size change, the "layumove" and "layrmove"
// actions that record layer positions with their replay on undo and redo,
// and the driver that advances the canvas's moved layers through their
// integration (document/moveint.h). Session thread, except where said.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

struct Canvas;
struct Layer;
struct Session;
struct HistoryAction;

// Session kinds, also the history session types.
#define MOVE_KIND_LAYERS 17    // "laymove*"
#define MOVE_KIND_SELECTION 65 // "rgmove**"
// The view's tool behaviour kind that moves the selection.
#define MOVE_BEHAVIOUR_SELECTION 27

// Opens the move's history step (kind 17 or 65), chooses the targets and
// tool, and begins the move at the canvas's display level unless a target
// is locked against moving. True when the move began; the step stays open
// either way.
bool move_session_begin(Canvas* canvas, u32 kind, u64 start);
// Applies the pointer position and redraws; *out (when given) is the
// rectangle to refresh.
void canvas_move_apply_offset(Canvas* canvas, u64 position, Rect* out);

// Drag session (user-interface thread): kind 65 when the view's behaviour
// kind is 27, else 17. Positions are canvas pixels, x low and y high.
int move_drag_start(Session** slot, Canvas* canvas, u64 start, u32 behaviour_kind);
int move_drag_push(Session* session, u64 position);
// Its functions (session thread).
void move_drag_worker(Session* session);
void move_drag_end(Session* session);
void move_drag_abort(Session* session);

// Arrow keys: moves by (dx, dy) display pixels as one step. 0, or -1 when no
// step could be opened or the move did not begin (the step is cancelled).
int nudge_layers(Canvas* canvas, i32 dx, i32 dy, bool layers_only);
// Moves every layer by (dx, dy) pixels and records it (nothing for 0, 0).
// A history step must be open.
void doc_layers_move(Canvas* canvas, i32 dx, i32 dy);
// Writes the "layumove" and "layrmove" actions for the current targets and
// ends the move.
void doc_layers_record_positions(Canvas* canvas);
// Replays a position action (undo of "layumove", redo of "layrmove") as a
// move. Refuses a short payload ("Illegal number of layers.") and a missing
// layer ("Layer not found.").
void doc_layers_restore_order(Canvas* canvas, HistoryAction* action);

// The pending integration driver: true when every moved layer is
// integrated (and their history records committed); false when the
// stepping variant stopped for a session.
bool canvas_step_pending_layers(Canvas* canvas);
bool canvas_complete_pending_layers(Canvas* canvas);
// After a failed integration: completes every pending move, commits the
// records and aborts the operation that asked.
void canvas_settle_layer_moves(Canvas* canvas);

// Installs the driver in the idle pass and the canvas hooks, and the
// position replay, move cancel and settling in the undo hooks.
void movesession_install();
