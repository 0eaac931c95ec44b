// What the panels show of a canvas after a command: the layer panel's state
// (the current layer, the marked folder, whether the mask is edited, the
// ruler kind, the row scrolled into view) and the canvas window's flags
// (undo, redo, selection). Commands refresh them from the canvas once their
// work is done; behaviours and menus read them. User-interface thread.
#pragma once

#include "foundation/base.h"

struct Canvas;

struct LayerPanelState {
    Canvas* canvas;         // the canvas the state was taken from
    u32 current_layer_id;   // 0 none
    u32 marked_folder_id;   // 0 none
    u8 editing_mask;        // the edit target is the current layer's mask
    u32 ruler_kind;         // the current layer's ruler type, 0 for other layers
    u32 shown_layer_id;     // the row last scrolled into view
};
extern LayerPanelState layer_panel_state;

struct CanvasUiFlags {
    Canvas* canvas;
    u8 can_undo;
    u8 can_redo;
    u8 has_selection;
};
extern CanvasUiFlags canvas_ui_flags;

void docwin_refresh_layer_state(Canvas* canvas);
// Told each time the layer state of a canvas was taken, with that canvas:
// what follows the current layer's kind (the tool box) follows it from here.
extern void (*docwin_layer_state_taken)(Canvas* canvas);
// Told each time the save state of a canvas was taken, with that canvas:
// the titles follow its unsaved-changes markers from here.
extern void (*docwin_save_state_taken)(Canvas* canvas);
// The canvas window's flags: undo, redo and the selection.
void docwin_refresh_ui(Canvas* canvas);
// Both: what the menus and panels show of a canvas, after it changed or
// became the one shown.
void docwin_refresh_canvas(Canvas* canvas);
void docwin_sync_state_flags(Canvas* canvas);
void docwin_sync_selection_flags(Canvas* canvas);
// Scrolls the layer list so that the layer's row is visible.
void layer_panel_show_layer(Canvas* canvas, u32 layer_id);
// The rows and thumbnails the layer panel redrew: a layer's row after one of
// its attributes changed, its thumbnail once the canvas finished it.
struct LayerPanelRows {
    u32 row_refreshes;
    u32 last_row_id;
    u32 thumbnails;
    u32 last_thumbnail_id;
};
extern LayerPanelRows layer_panel_rows;
void layer_panel_refresh_row(Canvas* canvas, u32 layer_id);
// Installed as the canvas engine's thumbnail post (session thread): the row's
// thumbnail is redrawn on the user-interface thread.
void layer_panel_post_thumbnail(Canvas* canvas, struct Layer* layer);
// The undo state of the canvas changed (after a command or a cancelled step).
void ui_canvas_state_changed(Canvas* canvas);
