// Panel state taken from a canvas after its commands.
#include "ui/docwin.h"

#include "document/canvas.h"
#include "document/layer.h"

LayerPanelState layer_panel_state;
CanvasUiFlags canvas_ui_flags;

void docwin_refresh_layer_state(Canvas* canvas)
{
    if (!canvas) return;
    LayerPanelState& s = layer_panel_state;
    s.canvas = canvas;
    const Layer* current = canvas->current_layer;
    s.editing_mask = current && current->type == LAYER_TYPE_LMSK;
    // A mask being edited is shown on its layer's row.
    const Layer* row = s.editing_mask && current->owner ? current->owner : current;
    s.current_layer_id = row ? row->id : 0;
    s.ruler_kind = row && row->type >= LAYER_TYPE_NGRD && row->type <= LAYER_TYPE_SYMM ? row->type : 0;
    s.marked_folder_id = 0;
    for (const Layer* l = canvas->layers.first; l; l = l->next)
        if (l->folder_marked) {
            s.marked_folder_id = l->id;
            break;
        }
}

void docwin_sync_state_flags(Canvas* canvas)
{
    if (!canvas) return;
    canvas_ui_flags.canvas = canvas;
    canvas_ui_flags.can_undo = (canvas->save_state & CANVAS_SAVE_CAN_UNDO) != 0;
    canvas_ui_flags.can_redo = (canvas->save_state & CANVAS_SAVE_CAN_REDO) != 0;
}

void docwin_sync_selection_flags(Canvas* canvas)
{
    if (!canvas) return;
    canvas_ui_flags.canvas = canvas;
    canvas_ui_flags.has_selection = canvas->selection_has_content != 0;
}

void docwin_refresh_ui(Canvas* canvas)
{
    docwin_sync_state_flags(canvas);
    docwin_sync_selection_flags(canvas);
}

void layer_panel_show_layer(Canvas* canvas, u32 layer_id)
{
    if (!canvas || !layer_id) return;
    layer_panel_state.shown_layer_id = layer_id;
}

void ui_canvas_state_changed(Canvas* canvas) { docwin_sync_state_flags(canvas); }
