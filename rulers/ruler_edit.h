// Editing rulers on the canvas and from their menus: the handles' hit tests,
// the drag geometry from a copied origin, the drag sessions that write the
// result into the canvas as one history step, and the ruler commands. Each
// command runs as a synchronous session on the session thread and records
// the ruler before and after the change.
#pragma once

#include "foundation/base.h"
#include "raster/vec2.h"

struct Canvas;
struct Layer;
struct RulerRecord;
struct ToolPointerState;

// Run-time switches: strokes ignore the rulers' snapping, or the symmetry.
extern u8 ruler_ignore_flag;
extern u8 symmetry_ignore_flag;

// Hit kinds and drag modes of a handle (ToolPointerState::hit_part and
// hit_operation; the handle's point index is hit_ctlpt_id).
enum : u32 { RULER_HIT_POINT = 1, RULER_HIT_BODY = 4 };
enum : u32 { RULER_MODE_MOVE = 1, RULER_MODE_POINT = 3 };
// The handle radius in window pixels.
#define RULER_HANDLE_PIXELS 20.0

// Canvas point of a ruler's local point (the origin and the angle's frame).
Vec2 ruler_from_local(const RulerRecord* ruler, const Vec2* local);
Vec2 ruler_to_local(const RulerRecord* ruler, const Vec2* point);

// The grid that snapping uses: the current perspective grid, else the
// current paper grid while no perspective ruler is current; none while a
// symmetric ruler is current.
RulerRecord* ruler_snap_grid(Canvas* canvas);

// Hit tests at the pointer state's cursor position (canvas space); a handle
// closer than the state's best distance becomes the hit.
void canvas_ruler_hit_test(Canvas* canvas, ToolPointerState* state);
void perspective_ruler_hit_test(Canvas* canvas, ToolPointerState* state);
void perspective_grid_hit_test(Canvas* canvas, ToolPointerState* state);
void symmetric_ruler_hit_test(Canvas* canvas, ToolPointerState* state);

// The ruler from the origin copy moved by the pointer's displacement for the
// state's handle: 1 changed, 0 nothing to do, -1 refused (ruler = origin).
int ruler_drag_apply(RulerRecord* ruler, const RulerRecord* origin, const ToolPointerState* state, const Vec2* start,
                     const Vec2* current);

// Drag input items (the record and the pointer state at the move): made
// empty, then filled.
struct RulerDragItem;
RulerDragItem* ruler_drag_item_create(const RulerRecord* ruler, const ToolPointerState* state);
void ruler_drag_item_fill(RulerDragItem* item, const RulerRecord* ruler, const ToolPointerState* state);

// Commands (0 or -1 when refused or failed).
// Each one's step ends with this reply on the user-interface thread, where
// the application refreshes the canvas's titles, undo buttons and panels
// (a failed step's reply skips that); null runs none.
struct Session;
extern void (*ruler_command_reply)(Session* session, u32 reply_flags);
// The canvas ruler's display toggled (a ruler of no kind becomes Straight),
// or shown with a kind 1 to 5; one undoable step each.
int canvas_ruler_cmd_show(Canvas* canvas);
int canvas_ruler_cmd_kind(Canvas* canvas, u32 kind);
int canvas_ruler_cmd_reset(Canvas* canvas);
int canvas_ruler_cmd_lock(Canvas* canvas, i32 value); // vanishing points: 0, 1 or -1 toggles
int canvas_ruler_cmd_lock_pivot(Canvas* canvas, i32 value);
int canvas_ruler_cmd_pivot(Canvas* canvas, i32 index); // 0 green, 1 blue, 2 red
int canvas_ruler_cmd_fit(Canvas* canvas, i32 plane);
int perspective_ruler_cmd_lock(Canvas* canvas, i32 index, i32 value); // index 3: all points
int perspective_ruler_cmd_reset(Canvas* canvas);
int perspective_grid_cmd_lock(Canvas* canvas, i32 value);
int perspective_grid_cmd_fit(Canvas* canvas, i32 plane);
int perspective_grid_cmd_reset(Canvas* canvas);
int symmetric_ruler_cmd_align(Canvas* canvas, i32 mode); // 0 pixel centre, 1 pixel boundary
int symmetric_ruler_cmd_reset(Canvas* canvas);

// The current ruler layer of a type (10 to 12) and its record, or null.
Layer* ruler_current_layer(Canvas* canvas, u32 layer_type);

// Gives the views the rulers' hit tests, drags, menus and switches.
void ruler_edit_install();
