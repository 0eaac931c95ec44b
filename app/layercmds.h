// The Layer menu's commands that change the layer tree of the current
// canvas: new layers of every kind, deleting, merging, flattening and
// converting layers (layercmds.cpp); folders, copies, layer masks, the stack
// order, erasing and filling (layertreecmds.cpp); merging down and
// transferring painting (layermerge.cpp); nudging, reversing and rotating
// layers and entering the transform tool (layerturn.cpp). Each handler runs on
// the user-interface thread and hands its body to the session thread through
// cmd_run_session; a body refuses through cmd_session_fail and leaves no step.
#pragma once

#include "foundation/base.h"
#include "document/session.h"

#include <windows.h>

struct Canvas;
struct Layer;
struct SparseArray;
struct CommandState;

// ---------------------------------------------------------------------------
// New layers and deletion.

// The layer panel's argument of the new-layer commands (32 bytes); menus and
// keys pass none and the handler uses zeros.
struct LayerNewArgument {
    u32 unused0[3];
    u32 reference_id; // create at this layer's place
    u32 unused1;
    i32 type;         // filled by the handler
    i32 sub_kind;     // vanishing points of the perspective kinds
    u32 unused2;
};
static_assert(sizeof(LayerNewArgument) == 32, "32-byte argument");

// Argument of the delete body: an optional layer id, and out whether the
// current layer was among the deleted ones.
struct LayerDeleteArgument {
    u32 layer_id;
    u8 current_deleted;
};

int cmd_layer_new(u32 id, const CommandState* tested, void* argument);
int layer_new_run(Canvas* canvas, LayerNewArgument* argument);
void layer_new_session(Session* session);
void layer_delete_session(Session* session);
// The Yes/No question about protected layers (a waited reply; the record is
// a LayerDeleteQuestion).
void layer_delete_confirm(Session* record, u32 flags);
// How the question is asked: MessageBoxW unless a test swaps it.
extern int(WINAPI* layer_delete_question)(HWND owner, const wchar_t* text, const wchar_t* title, UINT style);

int cmd_layer_merge_visible(u32 id, const CommandState* tested, void* argument);
int cmd_layer_flatten(u32 id, const CommandState* tested, void* argument);
void layer_merge_session(Session* session);
int cmd_layer_lum2opa(u32 id, const CommandState* tested, void* argument);
void lum2opa_session(Session* session);
int cmd_layer_rasterize(u32 id, const CommandState* tested, void* argument);
void rasterize_session(Session* session);
int cmd_layer_outline(u32 id, const CommandState* tested, void* argument);
int cmd_layer_materialize(u32 id, const CommandState* tested, void* argument);
int cmd_layer_property(u32 id, const CommandState* tested, void* argument);

// What the commands reach of the subsystems above the shell; null slots do
// nothing (the command then does nothing either).
struct LayerCommandHooks {
    void (*outline_filter)(Canvas* canvas);          // opens the outline filter
    void (*materialize_symmetry)(Canvas* canvas);    // symmetric shapes into shapes, a command session of its own
    int (*property_dialog)(HWND owner, u32 layer_id); // the Layer Property dialog
};
extern LayerCommandHooks layer_command_hooks;

// Helpers of the merge bodies (session thread).
// Opacity not 100, or a layer effect or a paper texture.
bool layer_opacity_is_set(const Layer* layer);
bool layer_opacity_not_full(const Layer* layer);
// Sets one attribute of the array's first layer, recorded for the array.
void layer_attr_set_first(Canvas* canvas, SparseArray* array, i32 index, i32 value);
// Removes the layer's paper texture (attribute and name), recorded.
void layer_texture_clear_recorded(Canvas* canvas, Layer* layer);
// A normal layer over the extent at the top of the stack, recorded; null
// (with the application error) when the extent exceeds the canvas's limits.
Layer* layer_create_top(Canvas* canvas, const struct Rect* extent);
// Deletes each layer of the array with history, its layer mask first.
void layers_delete_recorded(Canvas* canvas, SparseArray* array);

// The canvas's scratch array n (0 target, 1 source, 2 delete), made on first
// use and emptied.
SparseArray* layer_cmd_array(Canvas* canvas, u32 n);
// cmd_run_session on the current canvas; 0 without one.
int layer_cmd_run(SessionFn work, void* argument);
// The layer shown as the current row: a layer mask's owner, else the layer.
Layer* layer_cmd_current(Canvas* canvas);
// Clipping structure read from the tree: clipped (the clipping flag and a
// layer below at its depth) and a clipping base (a normal layer, not
// clipped, with a clipped layer directly above it).
bool layer_is_clipped(Layer* layer);
bool layer_is_clip_base(Layer* layer);
// The tail of every body that changed the tree: composition rebuilt, the
// folders above the layer opened, the selection recounted, the canvas
// invalidated and the step closed with the current layer.
void layer_cmd_finish(Canvas* canvas, Layer* open_for);

// ---------------------------------------------------------------------------
// Folders, copies, masks, order, erase and fill.

// The layer panel's, the views' and the menus' argument (null from a menu:
// every field 0).
struct LayerArgument {
    Canvas* source;  // copies: the canvas the layers come from
    u32 layer_id;
    u32 position_id; // a position or destination layer
    u32 relation;    // moves: REORDER_* relative to the destination
    u8 mask;         // Delete: the layer mask is meant
};

// Colour argument of Erase and Fill.
struct LayerColourArgument {
    u32 foreground; // 0xAARRGGBB
    u32 background;
    u32 layer_id;
    u8 mask;
};

int cmd_layer_new_folder(u32 id, const CommandState* tested, void* argument);
int cmd_layer_copy(u32 id, const CommandState* tested, void* argument);
int cmd_layer_delete(u32 id, const CommandState* tested, void* argument);
int cmd_layer_mask_delete(u32 id, const CommandState* tested, void* argument);
int cmd_layer_mask_apply(u32 id, const CommandState* tested, void* argument);
int cmd_layer_reorder(u32 id, const CommandState* tested, void* argument);
int cmd_layer_move(u32 id, const CommandState* tested, void* argument);
int cmd_layer_erase(u32 id, const CommandState* tested, void* argument);
int cmd_layer_fill(u32 id, const CommandState* tested, void* argument);
int cmd_spad_erase(u32 id, const CommandState* tested, void* argument);
void cmd_layers_transfer(Session* session);
// Copies layers from the source canvas (the panel and the views call it when
// layers are dropped from another canvas).
int layers_transfer_run(Canvas* target, Canvas* source, u32 source_layer_id);
// The scratch pad's canvas (null without one); set by the scratch pad.
extern Canvas* (*layer_cmd_spad_canvas)();

// ---------------------------------------------------------------------------
// Merging and transfer.

int cmd_layer_merge(u32 id, const CommandState* tested, void* argument);
int cmd_layer_transfer(u32 id, const CommandState* tested, void* argument);
void layer_merge_down_session(Session* session);
void layer_transfer_session(Session* session);

// ---------------------------------------------------------------------------
// Nudge, reverse, rotate and transform entry.

int cmd_layer_nudge(u32 id, const CommandState* tested, void* argument);
int cmd_layer_turn(u32 id, const CommandState* tested, void* argument);
int cmd_layer_transform(u32 id, const CommandState* tested, void* argument);
void layer_turn_session(Session* session);

// What the nudge and turn commands reach of the views, the vector layers
// and the transform tool; null slots do nothing.
struct LayerMotionHooks {
    bool (*view_mirrored)(Canvas* canvas);      // the current view is mirrored left-right
    bool (*view_present)(Canvas* canvas);       // the canvas has a current view
    bool (*vector_selected)(Canvas* canvas);    // control points, strokes or shapes are selected
    void (*vector_nudge)(Canvas* canvas, i32 dx, i32 dy);
    void (*transform_nudge)(i32 dx, i32 dy);
    void (*transform_turn)(u32 code);
    bool (*transform_set_mode)(u32 mode);      // the Freeform mode of the current view's transform tool
    void (*transform_option_select)(const wchar_t* control_key);
};
extern LayerMotionHooks layer_motion_hooks;
