// Layer lifecycle with history: creating, duplicating and deleting layers,
// layer masks and floats, and clearing, filling and copying their content.
// Every operation runs on the session thread inside the canvas's open step
// and records what it did, so that undo and redo (history/undo.h) can apply
// it backwards and forwards. Central is the layer description: one action
// that holds everything needed to make a layer again (identity, type,
// rectangle, attributes, depth, name). The content is recorded separately by
// pixel, text and ruler actions.
//
// Failures inside an operation end it by err_abort; the caller's end
// function cancels the step and every recorded action is rolled back, so the
// tree, the pixels and the history are as before (only the next layer id
// may have advanced). Refusals (size limit, folder depth, nothing to cut)
// return null or false without recording anything.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

struct Canvas;
struct Layer;
struct HistoryAction;
struct SectorMemoryStream;
struct PixelFillColor;

// The deepest folder depth a layer may have.
#define LAYER_FOLDER_DEPTH_MAX 10

// Texts of the refusals (application texts), ended by a null key.
struct MessageRecord;
extern const MessageRecord layerop_notice_texts[];
#define LAYEROP_NOTICE_FOLDER_DEPTH L"Error_LayerFolderLevel"
#define LAYEROP_NOTICE_NO_FLOAT_PIXELS L"Notice_NoFloPix"

// Parameters of a new layer.
struct LayerNewParams {
    u32 type;     // LayerType
    u8 has_rect;  // else the canvas rectangle
    Rect rect;
    u64 option;   // as LayerCreateParams::option
    u64 option2;
    u8 clip;      // a new folder around clipped targets: their clipping is switched off
};

// New layer before the position layer (at the end without one), with the
// folder rules: a non-folder before an open folder goes inside it as its
// first child; next to a clipped layer a raster, linework, shape or text
// layer joins the clipping group and other types go above the clipped run.
// Null when the rectangle exceeds the canvas's working area ("Layer size is
// larger than limit.", category 4) or the depth would pass the limit (the
// folder depth notice).
Layer* layerop_create_layer(Canvas* canvas, Layer* before, const LayerNewParams* params);
// New empty layer of the type shaped after a template (null: before the
// first layer, depth 0). Copy mode 1 copies the clipping, 2 all attributes
// (a pass-through folder template gives the normal blend mode).
Layer* layerop_new_layer_from(Canvas* canvas, Layer* before, Layer* templ, const Rect* rect, u32 type,
                              u32 copy_mode);

// Move-group renumbering of duplicated folders: pairs {old id, new id}. A
// pair with new id 0 gets the first copy's own id as its new group id.
struct MoveGroupPair {
    u32 old_id, new_id;
};
struct MoveGroupMap {
    MoveGroupPair* pairs;
    u32 count, capacity;
};
void movegroup_map_free(MoveGroupMap* map);
// Keeps the groups used only inside the duplicated folders (the selected
// folders with use_selection, else `folder`): groups also used outside keep
// their id in the copies.
void movegroup_map_build(MoveGroupMap* map, bool use_selection, Canvas* canvas, Layer* folder);
// Every group used inside the folders (copies into another canvas).
void movegroup_map_build_inside(MoveGroupMap* map, bool use_selection, Canvas* canvas, Layer* folder);
// The copy's group id for a source group id (0 stays 0).
u32 movegroup_map_apply(MoveGroupMap* map, u32 old_id, u32 copy_layer_id);

// Copy of the source (with its mask) before `before`, at depth
// depth(before) + depth(source) - base_depth. With rename a copy of an
// existing name takes the next parenthesised number. A null map keeps the
// move group.
Layer* layerop_duplicate_layer(Canvas* canvas, Layer* before, u32 base_depth, Layer* source, bool rename,
                               MoveGroupMap* map);
// Copies a folder with its whole subtree before `before`; returns the copy
// of the folder (or of the layer when it is not a folder).
Layer* layerop_duplicate_subtree(Canvas* canvas, Layer* before, Layer* source, bool rename);
// Deletes the layer (its mask and float with it) with its content; a folder
// loses only itself.
void layerop_delete_layer(Canvas* canvas, Layer* layer);

Layer* layerop_new_layer_mask(Canvas* canvas, Layer* owner, const Rect* rect, u32 option);
void layerop_delete_layer_mask(Canvas* canvas, Layer* owner);
// Only when `from` has a mask and `to` has none; false otherwise.
bool layerop_move_layer_mask(Canvas* canvas, Layer* from, Layer* to);

void layerop_clear_layer(Canvas* canvas, Layer* layer);
void layerop_fill_layer(Canvas* canvas, Layer* layer, const PixelFillColor* colour);
// Content of `from` into the new layer `to` of the same type.
void layerop_copy_content(Canvas* canvas, Layer* to, Layer* from);
void layerop_clear_selection(Canvas* canvas);

// Floats: the selected pixels of the target layers lifted into floats
// (false when nothing was cut, with the notice); a float deleted with its
// content; floats merged into their owners, then deleted (mode 1) or
// parked (mode 2).
bool layerop_float_selection(Canvas* canvas, bool reselect);
void layerop_delete_float(Canvas* canvas, Layer* owner);
void layerop_settle_float(Canvas* canvas, Layer* owner, u32 mode);
void layerop_settle_floats(Canvas* canvas, u32 mode);
// The selection from the targets' content (or their floats') into the
// selection layer, recorded in the action.
void layerop_select_from_targets(Canvas* canvas, HistoryAction* action, const Rect* rect, bool from_floats);

// The layer description.
void layerop_record_layer(HistoryAction* action, Layer* layer);
// A layer made again from a description, not yet in the canvas list.
Layer* layerop_rebuild_layer(Canvas* canvas, HistoryAction* action);
// The payload's UTF-16 text as the layer's base name with the number; a
// payload over 511 bytes leaves the layer unnamed.
void layerop_apply_name(Layer* layer, SectorMemoryStream* payload, u32 number);

// The canvas size of a "cvusize*" or "cvrsize*" action: pending work is
// committed, the recorded format applied (abort when it cannot be), the
// canvas redrawn and the views shifted by the recorded offset (for a
// resolution change, session type 7, derived from it).
void layerop_apply_canvas_size(Canvas* canvas, HistoryAction* action, u32 session_type);

// Installs the appliers of every layer operation's action types in the undo
// table (run once at start).
void layerop_init();
