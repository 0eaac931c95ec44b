// The frame every document command shares. A handler (user-interface
// thread) hands its work to the session thread as a synchronous session and
// waits for it; the work collects the layers it acts on into the canvas's
// target array, refuses through cmd_session_fail or records one history step;
// the end drops a history step left open; the reply refreshes the panels
// unless the session failed.
#pragma once

#include "foundation/base.h"
#include "document/session.h"

struct Canvas;
struct Layer;
struct Rect;
struct SparseArray;

// Runners: post the work with the canvas as the session's object and the
// argument (on the handler's stack) as its data, and return once the work
// and its reply ran. 0, or -1 when the session could not be started.
int cmd_run_session(SessionFn work, Canvas* canvas, void* argument);        // end cmd_end_history, reply refresh
int cmd_run_select_session(SessionFn work, Canvas* canvas, void* argument); // no end, reply layer state
int cmd_run_spad_session(SessionFn work, Canvas* canvas, void* argument);   // end cmd_end_history, reply spad

// Session thread: zeroes the canvas's pending command fields and drops a
// history step the work left open.
void cmd_end_history(Session* session);
// Replies (user-interface thread).
void cmd_reply_refresh(Session* session, u32 flags);
// Refreshes the layer panel; an argument is a layer id to scroll to.
void cmd_reply_layer_state(Session* session, u32 flags);
// As cmd_reply_refresh; the argument's first word is the undo's result,
// whose bit 0x200000 scrolls the layer list to the current layer.
void cmd_reply_undo(Session* session, u32 flags);
void cmd_reply_spad(Session* session, u32 flags);
#define CMD_UNDO_SHOW_CURRENT 0x200000u

// Session thread: rolls the canvas's open step back (canvas may be null) and
// marks the session failed, so that its reply skips the refresh.
void cmd_session_fail(Session* session, Canvas* canvas);

// Installs the end of a command in the canvas core: a pending cancel drops
// the open step, the undo state reaches the panels.
void cmd_frame_install();

// What the frame reaches of the progress popup and the scratch pad panel;
// null slots do nothing.
struct CmdFrameHooks {
    void (*progress_popup_close)();
    void (*spad_ui_changed)();
};
extern CmdFrameHooks cmd_frame_hooks;

// Filter words of the collection helpers.
#define LAYER_FILTER_TYPES 0x00001FF8u      // bit n: LayerType n
#define LAYER_FILTER_SELECTION 0x00000002u  // the selection layer first, unfiltered
#define LAYER_FILTER_FOLDERS_PLAIN 0x08000000u // folders' members visited as any layer
#define LAYER_FILTER_HAS_MASK 0x10000000u
#define LAYER_FILTER_NOT_PASS 0x20000000u   // with type bits: not a pass-through blend
#define LAYER_FILTER_VISIBLE 0x40000000u    // effectively visible
#define LAYER_FILTER_EXPAND 0x80000000u     // a taken folder brings all its members

// Collection helpers (session thread). Each empties the array first unless
// it appends, and returns the number of entries; running out of memory
// aborts the operation.
bool layer_array_take(SparseArray* array, u32 filter, Layer* layer);
u32 layer_array_collect_targets(SparseArray* array, Canvas* canvas, u32 filter);
u32 layer_array_collect_one(SparseArray* array, Layer* layer, u32 filter, Layer* reference, bool* reference_taken);
// Posts "Any operatable layer is not selected." and returns 0 when empty.
u32 layer_array_collect_paint_targets(SparseArray* array, Canvas* canvas, u32 type_bits);
u32 layer_array_collect_mask(SparseArray* array, Layer* layer);
u32 layer_array_collect_types(SparseArray* array, Canvas* canvas, u32 type_bits);
u32 layer_array_collect_floating(SparseArray* array, Canvas* canvas);
u32 layer_array_filter_raster(SparseArray* array, SparseArray* source);
u32 layer_array_append_expanded(SparseArray* array, SparseArray* source);
// Unions the painted bounds of the layers into rect (an empty rect takes the
// first bounds as they are); false when none has any (rect untouched).
bool layer_array_union_bounds(Rect* rect, SparseArray* array);
