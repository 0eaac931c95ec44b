// The ruler handle behaviours (kinds 34 to 41): the canvas ruler and the
// three guide rulers (perspective ruler, perspective grid, symmetric ruler)
// are edited in the view. Held modifiers ask a ruler for its hit test and
// highlight its handles; a left drag on a handle recomputes the ruler from a
// copy taken at the press, a right click opens the ruler's context menu.
// The rulers' own geometry, hit tests, drag sessions and commands are the
// ruler subsystem's; it fills ruler_view_shell. User-interface thread.
#pragma once

#include <windows.h>

#include "foundation/base.h"
#include "raster/vec2.h"
#include "view/behaviour.h"

struct Canvas;
struct RulerRecord;
struct Session;
struct ViewRecord;

// The four rulers in the order of the behaviour kinds (34 + 2 x index).
enum : u32 { RULER_VIEW_CANVAS = 0, RULER_VIEW_PERS = 1, RULER_VIEW_GRID = 2, RULER_VIEW_SYMM = 3, RULER_VIEW_COUNT = 4 };

// Hit request flags of the rulers (ToolPointerState::hit_flags).
#define RULER_HIT_REQUEST_CANVAS 0x1000u
#define RULER_HIT_REQUEST_PERS 0x2000u
#define RULER_HIT_REQUEST_GRID 0x4000u
#define RULER_HIT_REQUEST_SYMM 0x8000u

// Drag states of the edit and menu kinds.
#define RULER_DRAG_PRESSED 2u
#define RULER_DRAG_RUNNING 5u
#define RULER_DRAG_FAILED 9u

struct RulerDragItem; // the ruler subsystem's drag input item

// One ruler as the view reaches it; null slots answer "no" or do nothing.
struct RulerEditOps {
    // The ruler exists and is visible; its owning layer is locked.
    bool (*shown)(Canvas* canvas);
    bool (*locked)(Canvas* canvas);
    // The hit test of the hover (session thread): sets the state's hit
    // source to the ruler's part, the handle and the drag mode when the
    // pointer is on a handle closer than the best so far.
    void (*hit_test)(Canvas* canvas, ToolPointerState* state);
    HCURSOR (*cursor)(ViewRecord* view, const ToolPointerState* state);
    // The record the edit starts from (read only).
    const RulerRecord* (*record)(Canvas* canvas);
    // Prepares the edit from the hit handle and the start point (canvas
    // ruler and perspective grid); false refuses the drag.
    bool (*edit_prepare)(RulerRecord* ruler, Canvas* canvas, ToolPointerState* state, const Vec2* start);
    // The canvas ruler only: true when the held modifiers now select another
    // handle operation (the drag restarts from the current state).
    bool (*reanchor)(ToolPointerState* state, const RulerRecord* origin, u32 position);
    // The ruler from the origin copy and the pointer's movement: 1 changed,
    // 0 nothing, -1 refused (ruler = origin).
    int (*compute)(RulerRecord* ruler, const RulerRecord* origin, ToolPointerState* state, const Vec2* start,
                   const Vec2* current, u32 position);
    // The end of the drag (canvas ruler and perspective grid): true when it
    // changed the ruler once more.
    bool (*finish)(RulerRecord* ruler, Canvas* canvas);
    // Starts the ruler's drag session with the first item; negative fails.
    int (*drag_begin)(Session** slot, Canvas* canvas, RulerDragItem* first);
};

struct RulerViewShell {
    RulerEditOps rulers[RULER_VIEW_COUNT];
    // The run-time switches that suspend ruler snapping and symmetry.
    bool (*ruler_ignored)();
    bool (*symmetry_ignored)();
    RulerDragItem* (*item_create)(const RulerRecord* ruler, const ToolPointerState* state);
    void (*item_fill)(RulerDragItem* item, const RulerRecord* ruler, const ToolPointerState* state);
    void (*item_free)(RulerDragItem* item);
    int (*item_push)(Session* session, RulerDragItem* item);
    // A working grid record the canvas ruler is hosted on exists.
    bool (*snap_grid)(Canvas* canvas);
    // Runs an entry (its command id) of a ruler's context menu.
    void (*menu_command)(Canvas* canvas, u32 ruler, u32 id);
};
extern RulerViewShell ruler_view_shell;

// The ruler of a hit source (HIT_CANVAS_RULER .. HIT_SYMM_RULER), or
// RULER_VIEW_COUNT.
u32 ruler_of_hit(u32 hit_source);
bool ruler_view_shown(Canvas* canvas, u32 ruler);
bool ruler_view_locked(Canvas* canvas, u32 ruler);

// The handle bits the held modifiers highlight (0: none).
u32 ruler_handle_bits(u32 ruler, u32 position);

// Context menu entries: the command ids (0x20321 "Cancel") with their
// MENU_ENTRY_* states; separators as id 0. Returns the count.
#define RULER_MENU_MAX 10
u32 ruler_menu_entries(Canvas* canvas, u32 ruler, u32 ids[RULER_MENU_MAX], u32 states[RULER_MENU_MAX]);
// Tests see the menu before it is tracked (its items' states).
extern void (*ruler_menu_probe)(HMENU menu);

// Behaviour slots.
void ruler_prepare(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind);
u32 ruler_prepare_drag(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 previous);
HCURSOR ruler_cursor(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind);
void ruler_edit_begin(ViewRecord* view, const ToolBehaviour* record);
void ruler_edit_step(ViewRecord* view);
void ruler_edit_end(ViewRecord* view);
void ruler_menu_begin(ViewRecord* view, const ToolBehaviour* record);
void ruler_menu_end(ViewRecord* view);

// The hit tests of the hover for the requested rulers (session thread).
void ruler_hover_hit(Canvas* canvas, ToolPointerState* state);
