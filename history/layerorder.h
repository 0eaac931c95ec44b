// Layer reordering: moving the target layers in the layer stack with the
// folder rules, the checks that decide whether a drop is allowed, and the
// order snapshots ("layuord*" before the move, "layrord*" after it) that
// undo and redo restore. A folder is followed in the canvas list by its
// contents, which are deeper; depth 0 is the top level. Session thread.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct Layer;
struct HistoryAction;

// One layer of an order snapshot (32 bytes, in canvas list order).
struct LayerOrderRecord {
    u64 props_stamp;
    u64 content_stamp;
    u32 layer_id;
    u8 visible, selected;
    u8 zero;
    u8 depth;
    u8 zero2[7];
};
static_assert(sizeof(LayerOrderRecord) == 32, "32-byte records");

// Insertion modes relative to the destination.
enum : u32 {
    REORDER_BEFORE = 0,      // before it
    REORDER_AFTER = 1,       // after it and its contents
    REORDER_INTO_FIRST = 2,  // into the folder as its first child
    REORDER_INTO_LAST = 3,   // into the folder after its last content
};

// Moves the canvas's target layers (canvas->arrays[0]) with their contents.
// A destination inside the moved layers is refused ("Illegal reorder
// destination.", category 6) by an abort; a move that changes nothing
// records nothing.
void layerop_reorder_layers(Canvas* canvas, Layer* destination, u32 mode);
// May the selected layers (or the grabbed one) be dropped at the anchor.
bool layerop_check_reorder(Canvas* canvas, Layer* grabbed, Layer* anchor, u32 mode, bool notify);
// Would the target layers stay within the depth limit at the base depth.
bool layerop_check_depth(Canvas* canvas, u32 base_depth, bool notify);

HistoryAction* layerop_record_order_before(Canvas* canvas, Layer* current);
HistoryAction* layerop_record_order_after(Canvas* canvas, Layer* current);
void layerop_apply_order(Canvas* canvas, HistoryAction* action);

// Installs the order appliers (layerop_init runs it).
void layerop_order_init();
