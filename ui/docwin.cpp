// Panel state taken from a canvas after its commands.
#include "ui/quickbar.h"
#include "ui/docwin.h"

#include "document/canvas.h"
#include "document/layer.h"
#include "document/session.h"
#include "foundation/mem.h"
#include "ui/layerpanel.h"

LayerPanelState layer_panel_state;
LayerPanelRows layer_panel_rows;
CanvasUiFlags canvas_ui_flags;
void (*docwin_layer_state_taken)(Canvas* canvas);
void (*docwin_save_state_taken)(Canvas* canvas);

// A null canvas returns at once and leaves the state of the previous canvas in place. The hook
// runs last, after the state is filled and the panel told, so a listener reads finished values.
void docwin_refresh_layer_state(Canvas* canvas)
{
    if (!canvas) return;
    LayerPanelState& s = layer_panel_state;
    s.canvas = canvas;
    const Layer* current = canvas->current_layer;
    // With no current layer this is 0 and the row below is null, which makes the layer id and the
    // ruler kind 0 as well.
    s.editing_mask = current && current->type == LAYER_TYPE_LMSK;
    // A mask being edited is shown on its layer's row.
    const Layer* row = s.editing_mask && current->owner ? current->owner : current;
    s.current_layer_id = row ? row->id : 0;
    // The range test needs the ruler types to stay contiguous from LAYER_TYPE_NGRD to
    // LAYER_TYPE_SYMM. It tests the row, so a ruler layer keeps its kind while its mask is edited.
    s.ruler_kind = row && row->type >= LAYER_TYPE_NGRD && row->type <= LAYER_TYPE_SYMM ? row->type : 0;
    s.marked_folder_id = 0;
    // The first marked folder in list order wins; later ones are not looked at.
    for (const Layer* l = canvas->layers.first; l; l = l->next)
        if (l->folder_marked) {
            s.marked_folder_id = l->id;
            break;
        }
    layer_panel_canvas_refreshed(canvas);
    if (docwin_layer_state_taken) docwin_layer_state_taken(canvas);
}

void docwin_sync_state_flags(Canvas* canvas)
{
    if (!canvas) return;
    canvas_ui_flags.canvas = canvas;
    // Comparing with 0 gives exactly 0 or 1, whichever bit the mask uses; a bare bit above the low
    // eight would be cut to 0 in the u8 field.
    canvas_ui_flags.can_undo = (canvas->save_state & CANVAS_SAVE_CAN_UNDO) != 0;
    canvas_ui_flags.can_redo = (canvas->save_state & CANVAS_SAVE_CAN_REDO) != 0;
    quick_bar_undo_sync(canvas_ui_flags.can_undo, canvas_ui_flags.can_redo);
    if (docwin_save_state_taken) docwin_save_state_taken(canvas);
}

void docwin_sync_selection_flags(Canvas* canvas)
{
    if (!canvas) return;
    canvas_ui_flags.canvas = canvas;
    canvas_ui_flags.has_selection = canvas->selection_has_content != 0;
    quick_bar_selection_sync(canvas_ui_flags.has_selection != 0, canvas->selection_visible != 0);
}

void docwin_refresh_ui(Canvas* canvas)
{
    docwin_sync_state_flags(canvas);
    docwin_sync_selection_flags(canvas);
}

void docwin_refresh_canvas(Canvas* canvas)
{
    docwin_refresh_layer_state(canvas);
    docwin_refresh_ui(canvas);
}

void layer_panel_show_layer(Canvas* canvas, u32 layer_id)
{
    if (!canvas || !layer_id) return;
    layer_panel_state.shown_layer_id = layer_id;
    layer_panel_scroll_to(canvas, layer_id);
}

void ui_canvas_state_changed(Canvas* canvas) { docwin_sync_state_flags(canvas); }

void layer_panel_refresh_row(Canvas* canvas, u32 layer_id)
{
    if (!canvas || !layer_id) return;
    layer_panel_rows.row_refreshes++;
    layer_panel_rows.last_row_id = layer_id;
}

namespace {

struct ThumbnailReply {
    SessionReplyHead head;
    Canvas* canvas;
    u32 layer_id;
    // A copy of the layer's thumbnail: the layer may change again before
    // the reply runs.
    u32* pixels;
    i32 width, height;
};

void thumbnail_reply(Session* record, u32)
{
    // The cast relies on head staying the first member, so that the record and the reply start at
    // the same address.
    auto* r = reinterpret_cast<ThumbnailReply*>(record);
    // The canvas may have closed meanwhile: only a listed one is looked at.
    for (Canvas* c = canvas_list.first; c; c = c->next)
        if (c == r->canvas) {
            layer_panel_rows.thumbnails++;
            layer_panel_rows.last_thumbnail_id = r->layer_id;
            // The pixel copy goes to the panel with this call; the return skips the mem_free
            // below, which covers a canvas no longer listed.
            layer_panel_thumbnail(c, r->layer_id, r->pixels, r->width, r->height);
            return;
        }
    if (r->pixels) mem_free(r->pixels);
}

} // namespace

void layer_panel_post_thumbnail(Canvas* canvas, Layer* layer)
{
    if (!canvas || !layer) return;
    auto* r = static_cast<ThumbnailReply*>(session_reply_alloc(sizeof(ThumbnailReply) < 128 ? 128 : sizeof(ThumbnailReply)));
    if (!r) return; // the next refresh of the panel redraws the row
    r->canvas = canvas;
    r->layer_id = layer->id;
    r->pixels = nullptr;
    // Starting without pixels and at size 0 lets a missing thumbnail or a failed allocation still
    // post a consistent reply.
    r->width = r->height = 0;
    const i32 w = layer->thumbnail_width, h = layer->thumbnail_height;
    if (layer->thumbnail && w > 0 && h > 0) {
        // Widening both factors first keeps the byte count, four per pixel, from overflowing
        // 32-bit arithmetic.
        r->pixels = static_cast<u32*>(mem_alloc((size_t)w * (size_t)h * 4));
        if (r->pixels) {
            // Opaque for the panel's drawing surface.
            for (size_t i = 0; i < (size_t)w * (size_t)h; i++) r->pixels[i] = layer->thumbnail[i] | 0xFF000000u;
            r->width = w;
            r->height = h;
        }
    }
    session_post_reply(r, thumbnail_reply);
}
