// Which layer is current, which layers are selected, which folders are open,
// which layers are visible or shown alone. Canvas state changed on the
// session thread like everything else, but never a history step: undo does
// not step through clicks in the layer panel.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct Layer;
struct Session;

// Modes and parts of a selection click.
enum : u8 { LAYER_SELECT_PLAIN = 0, LAYER_SELECT_RANGE = 1, LAYER_SELECT_TOGGLE = 2 };
enum : u8 {
    LAYER_PART_LAYER = 0,
    LAYER_PART_BODY = 1,
    LAYER_PART_MASK = 2,
    LAYER_PART_ROW = 3, // the layer, as 0
    LAYER_PART_SWAP = 4, // between the body and the mask
};
enum : u8 { LAYER_STEP_NONE = 0, LAYER_STEP_UP = 1, LAYER_STEP_DOWN = 2 };

// The argument of the selection bodies. The layer id comes first: the
// runner's reply scrolls the layer panel to it, and the step body leaves
// the layer it chose there.
struct LayerSelectArgument {
    u32 layer_id;
    u8 mode;      // LAYER_SELECT_*
    u8 part;      // LAYER_PART_*
    u8 direction; // LAYER_STEP_*
    u8 done;      // out: the click changed the state
};

// Bodies (session thread; the canvas is the session's object, the data the
// argument). A missing layer marks the session failed.
void layer_select_session(Session* session);
void layer_select_step_session(Session* session);
// Data: a u32 layer id, 0 for the current layer.
void folder_open_toggle_session(Session* session);
void layer_mark_toggle_session(Session* session);
void selection_source_toggle_session(Session* session);
// Data: a u32 layer id, 0 to end showing alone; the id that is already shown
// alone ends it too.
void show_alone_session(Session* session);

// The eye column's drag: the first layer's visibility is toggled and every
// layer passed over takes the same. Input items carry a layer id.
void visibility_drag_session(Session* session);
// Appends the layer passed over; 0, or -1 when the item cannot be made or
// no drag runs.
int visibility_drag_push(Session* drag, u32 layer_id);
// The panel's button-down on the eye column: a drag session in the slot whose
// first item is the layer; 0, or -1 when it cannot be made.
int layer_visibility_drag_begin(Session** slot, Canvas* canvas, u32 layer_id);

// The tail of every visibility change: composition, modified state
// (visibility is no step but counts as a change), canvas and views.
void layer_visibility_changed(Canvas* canvas);
// The layer the panel's row shows for a layer mask: its owner.
Layer* layer_row_of(Layer* layer);
