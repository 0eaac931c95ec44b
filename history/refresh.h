// Bringing a canvas up to date after its history moved: the layer stamps an
// action restores, the refresh bits each action type asks for, the layer
// selection a step recorded, the refresh after an undo or redo (or after an
// interrupted one), the saved state the document window shows (can undo,
// can redo, differs from its last save, what an export would lose), and the
// records of the steps that background layer moves touched, so that a
// cancelled move can be unwound. Session thread.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct Layer;
struct CanvasHistory;
struct HistorySession;
struct HistoryAction;

// Refresh bits of an applied action; a jump ORs them over its actions.
#define REFRESH_COMPOSITION 0x10u
#define REFRESH_VECTOR 0x80u
#define REFRESH_TEXT 0x100u
#define REFRESH_RULER 0x200u // ruler layer state, handled by the caller
#define REFRESH_SELECTION 0x100000u
#define REFRESH_OTHER_LAYER 0x200000u
#define REFRESH_FLOATS 0x400000u
#define REFRESH_EFFECTS 0x1000000u

// Kinds of the layer-move records.
enum : u32 {
    MOVE_RECORD_NEW_STEP = 0,
    MOVE_RECORD_MERGED = 1,
    MOVE_RECORD_UNDONE = 2,
    MOVE_RECORD_REDONE = 3,
};

// One layer-move record of Canvas::move_records; it holds one reference on
// its step.
struct LayerMoveHistoryRecord {
    HistorySession* step;
    HistoryAction* action;
    HistoryAction* other;
    u32 kind;
    u32 zero;
};
static_assert(sizeof(LayerMoveHistoryRecord) == 32, "32-byte records");

// One layer of a "layumove" or "layrmove" payload: the stamps, selection and
// offset the layer takes when the action is replayed.
struct LayerPositionRecord {
    u64 props_stamp;
    u64 content_stamp;
    u32 layer_id;
    u8 visible, selected;
    u16 zero;
    i32 offset_x, offset_y;
};
static_assert(sizeof(LayerPositionRecord) == 32, "32-byte records");

// Stamps: the layer named by the action takes back its property stamp (bit 0
// of the type's stamp bits) and content stamp (bit 1).
void history_action_restore_stamps_before(Canvas* canvas, HistoryAction* action);
void history_action_restore_stamps_after(Canvas* canvas, HistoryAction* action);
void history_session_apply_stamps(Canvas* canvas, HistorySession* step);

// The refresh bits of an applied action; queues the layer's thumbnail for
// the types whose pixels or shape changed.
u32 history_action_refresh_bits(HistoryAction* action, Canvas* canvas, Layer* layer);
// The layer selection, edit target and visibility the step recorded at its
// start; returns refresh bits.
u32 history_restore_selection(Canvas* canvas, HistorySession* step);
// The layer selection the step started with, back on its layers (a
// cancelled step: layers it deleted come back unselected otherwise).
void history_restore_start_selection(Canvas* canvas, HistorySession* step);
// Removes every action of the step that never completed (state 0).
void history_session_drop_incomplete(HistorySession* step);

void history_refresh_after_jump(Canvas* canvas, HistorySession* step, u32 bits, u32 layer_id);
void history_refresh_all(Canvas* canvas);

// Saved state: the can-undo, can-redo and unsaved flags of the canvas, its
// current step id and export loss class. Nothing without a history.
void history_update_modified_state(Canvas* canvas);
// What saving as the last file type would lose: 0 nothing, 1 the layers, 2
// layer kinds the layered format lacks, 3 vector, text or ruler content.
u32 canvas_export_loss_class(Canvas* canvas);
// The "cvsave**" fields of a saved point: the visible and selection-source
// bits of every layer, the background and the effect colour mode.
void history_fill_save_action(HistoryAction* action, Canvas* canvas);

// Appends a record for a "laymove*" or "rgmove**" step (others: nothing,
// the step's session type returned); a null action is refused and aborts.
u32 history_record_layer_move(Canvas* canvas, HistorySession* step, HistoryAction* action, HistoryAction* other,
                              u32 kind);
// Reads record `index` of the canvas's stream; false when there is none.
bool history_read_layer_move(Canvas* canvas, u32 index, LayerMoveHistoryRecord* record);
// Unwinds the records of cancelled background moves, newest first.
void history_revert_layer_moves(Canvas* canvas);
// Releases the references of every record and frees the stream (closing).
void history_drop_layer_move_records(Canvas* canvas);

// Replays a "layumove" or "layrmove" payload directly on the layers: each
// named layer takes the recorded stamps, selection and offset, and becomes
// visible when the record says so (not the selection layer). Refuses a short
// payload ("Illegal number of layers.") and a missing layer ("Layer not
// found."), and, with moving_only, a layer not in a move ("Layer is not
// moved.").
void history_apply_position_records(Canvas* canvas, HistoryAction* action, bool moving_only);
