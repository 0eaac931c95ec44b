// The Edit commands: undo and redo (of the current canvas, of the scratch
// pad, or handed to a running modal operation), cut and copy into the
// program's copy buffer (offered to other programs for delayed rendering),
// paste from the copy buffer or from an image another program put on the
// clipboard, and Select All. Text and vector layers take their own paths
// through the hooks below. Handlers on the user-interface thread, bodies on
// the session thread.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct CommandState;
struct CopyBuffer;
struct CopyBufferItem;
struct Layer;
struct Session;

int cmd_edit_undo(u32 id, const CommandState* tested, void* argument);
int cmd_edit_redo(u32 id, const CommandState* tested, void* argument);
int cmd_spad_undo(u32 id, const CommandState* tested, void* argument);
int cmd_spad_redo(u32 id, const CommandState* tested, void* argument);
int cmd_edit_cut(u32 id, const CommandState* tested, void* argument);
int cmd_edit_copy(u32 id, const CommandState* tested, void* argument); // Edit_Copy and Edit_CopySelBnds
int cmd_edit_paste(u32 id, const CommandState* tested, void* argument);
int cmd_edit_paste_keep(u32 id, const CommandState* tested, void* argument);
int cmd_edit_select_all(u32 id, const CommandState* tested, void* argument);
// Selection > Deselect All CPs: the current linework or shape layer's
// control points, curves and pressure points deselected (no history).
int cmd_deselect_all_cps(u32 id, const CommandState* tested, void* argument);
// Selection > Select CPs in Selection / Select Strokes with Selection: the
// current linework or shape layer's control points the pixel selection
// covers, or every curve of each path it touches, selected; the pixel
// selection is cleared in the same step.
int cmd_select_cps_in_selection(u32 id, const CommandState* tested, void* argument);
int cmd_select_strokes_with_selection(u32 id, const CommandState* tested, void* argument);

// Cut (Edit_Cut) or copy (Edit_Copy, Edit_CopySelBnds) of the canvas; a
// buffer made becomes the program's copy buffer.
void canvas_copy_to_clipboard(Canvas* canvas, u32 command_id);
// Paste from the program's copy buffer, else from CF_DIBV5 (or a PNG block)
// of the clipboard; keep: the selection stays.
void canvas_paste(Canvas* canvas, bool keep_selection);

// Session arguments.
struct CopySessionArgument {
    CopyBuffer* result;    // out
    u8 selection_bounds;   // keep the selection's bounds as the pasted extent
    u8 nothing_found;      // out: the selection held nothing to take
};
struct PasteSessionArgument {
    CopyBuffer* buffer; // or null
    const void* bits;   // DIB or PNG bits, or null
    u32 size;
    u8 keep_selection;
};
void cut_session(Session* session);
void copy_session(Session* session);
void copy_session_end(Session* session);
void paste_session(Session* session);
void select_all_session(Session* session);
// The layers a cut or copy takes into the canvas's target array: 2 layers,
// 1 masks (or the multiple selection's target byte).
u32 copy_collect_targets(Canvas* canvas);

// What the commands reach of the scratch pad, the text editor and the
// vector layers, which sit beside or above the shell; null slots: the
// path is not taken (no scratch pad target, no text or vector handling).
struct EditHooks {
    bool (*spad_is_undo_target)();
    Canvas* (*spad_canvas)();
    // Text layers: true when the text editor took the command.
    bool (*text_cut)(Canvas* canvas);
    bool (*text_copy)(Canvas* canvas);
    bool (*text_paste)(Canvas* canvas);
    bool (*text_select_all)(Canvas* canvas);
    // Vector layers (session thread): the selected strokes of the layer
    // into the item (moved when cutting, with history); the selected
    // control points of the current layer when there is no selection
    // (true when there were some); select every control point.
    void (*vector_copy_strokes)(Canvas* canvas, Layer* layer, CopyBufferItem* item, bool cut);
    bool (*vector_copy_points)(Canvas* canvas, bool cut);
    void (*vector_select_all)(Canvas* canvas);
    void (*vector_deselect_all)(Canvas* canvas);
    void (*vector_select_cps_in_selection)(Canvas* canvas);
    void (*vector_select_strokes_in_selection)(Canvas* canvas);
    // The tool type of the current tool (vector tools 32 to 49, text 5).
    u32 (*current_tool_type)();
};
extern EditHooks edit_hooks;
