// The Selection menu, the layer mask commands that take the selection, and
// the display of the selection's outline in the views.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct CommandState;
struct Session;
struct ViewRecord;

// Background session kind of the outline display of one view.
#define SESSION_KIND_SELECTION_OUTLINE 98

// Argument of the opacity-to-selection commands (32 bytes, from the layer
// panel or zeros): the source layer (0 the current edit target) and the mode.
enum : u32 { PXO_SET = 0, PXO_ADD = 1, PXO_DELETE = 2, PXO_CULL = 3 };
struct PxoArgument {
    u32 layer_id;
    u32 mode;
    u32 reserved[6];
};
// Argument of a layer mask moved in the layer panel.
struct MaskMoveArgument {
    u32 source_id;
    u32 target_id;
};

int cmd_selection_erase(u32 id, const CommandState* tested, void* argument);
int cmd_selection_invert(u32 id, const CommandState* tested, void* argument);
// The argument's first word: 1 show, 0 hide, -1 (or none) toggle.
int cmd_selection_show(u32 id, const CommandState* tested, void* argument);
// One pixel of growing or shrinking, one step each.
int cmd_selection_dilate_1px(u32 id, const CommandState* tested, void* argument);
int cmd_selection_erode_1px(u32 id, const CommandState* tested, void* argument);
int cmd_pxo_to_selection(u32 id, const CommandState* tested, void* argument);
int cmd_mask_new(u32 id, const CommandState* tested, void* argument);
int cmd_mask_move(u32 id, const CommandState* tested, void* argument);

// Bodies (session thread; the canvas is the session's object).
void selection_erase_session(Session* session);
void selection_invert_session(Session* session);
void pxo_to_selection_session(Session* session);
void mask_new_session(Session* session);
void mask_move_session(Session* session);
// Shows or hides the selection (its tint and outline); no history.
void selection_show_session(Session* session);

// The view shows the outline when shown is 1: the canvas keeps the
// selection bits in its display pixels and the renderer draws them, moving
// while the view is active and there is a selection. Under the render lock;
// the view re-renders when its renderer changed. Any thread.
void selection_outline_set(ViewRecord* view, u8 shown);
// Body of the background session keyed by the view; its data is the flag.
void selection_outline_session(Session* session);
// User-interface thread: queues the outline display of the view, a newer
// request replacing one not yet taken.
void selection_outline_sync(ViewRecord* view, u8 shown);
// The canvas's selection state after a change of the selection (installed
// as the canvas core's selection hook): the content flag, the outline shown
// while there is a selection, and every view of the canvas following it.
void selection_state_update(Canvas* canvas);
