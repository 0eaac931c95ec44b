// The history API: opening a step, adding actions, widening their changed
// rectangles, finishing them and closing the step.
#include "history/history_api.h"

#include <cstring>
#include <initializer_list>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/display.h"
#include "document/layername.h"
#include "document/layertree.h"
#include "document/levels.h"
#include "foundation/err.h"
#include "foundation/memstream.h"
#include "history/bgtask.h"
#include "history/docstore.h"
#include "history/histmem.h"
#include "history/layerlife.h"
#include "history/history.h"
#include "history/pixop.h"
#include "history/refresh.h"
#include "history/store.h"
#include "history/undo.h"
#include "history/snapshot.h"
#include "history/thumbnail.h"
#include "history/tiles.h"

namespace {

// Selection records at the start of a step: layer id, visible and selected
// bytes, two bytes of 0.
struct SelectionRecord {
    u32 id;
    u8 visible, selected;
    u16 zero;
};
// Records are copied out as raw bytes, so 4 + 1 + 1 + 2 must fill the struct without padding; the
// number of records in a stream is its size divided by 8.
static_assert(sizeof(SelectionRecord) == 8, "8-byte records");

// Tolerates a canvas without a history, which lets the getters and setters below be called at any
// time; the canvas itself must exist.
HistorySession* open_step(Canvas* canvas) { return canvas->history ? canvas->history->open_session : nullptr; }

// Stores the selection in one of two forms, told apart by the step's has_selected: a single record
// inside the step, or a stream with one record per selected layer in list order.
void record_selection(Canvas* canvas, HistorySession* step)
{
    // With no current pixel layer either, sel_single stays as the step's creation left it.
    if (!canvas->has_selected) {
        if (Layer* l = canvas->current_pixel_layer) {
            SelectionRecord r = {l->id, l->visible, l->selected, 0};
            std::memcpy(step->sel_single, &r, sizeof(r));
        }
        return;
    }
    step->sel_records = memstream_create(256, true);
    if (!step->sel_records) err_abort();
    for (Layer* l = canvas->layers.first; l; l = l->next) {
        if (!l->selected) continue;
        SelectionRecord r = {l->id, l->visible, l->selected, 0};
        // A nonzero result from the stream means failure; a partly recorded selection is not kept
        // going with.
        if (memstream_write(step->sel_records, &r, sizeof(r))) err_abort();
    }
}

bool uses_tiles(u32 type) { return type == HAT_BRUSH || type == HAT_PAINT || type == HAT_RESAMPLE; }

// Recovery thumbnails are the canvas's display pyramid at the level the
// canvas keeps for them: the whole image for a new thumbnail, else the tiles
// changed since the last one. A canvas without display images (one never
// shown) has no picture to give.
void thumb_source_size(Canvas* c, u32* w, u32* h)
{
    *w = c && c->history_thumb_size[0] > 0 ? (u32)c->history_thumb_size[0] : 0;
    *h = c && c->history_thumb_size[1] > 0 ? (u32)c->history_thumb_size[1] : 0;
}

int thumb_source_pixels(Canvas* c, bool whole, SectorMemoryStream* out)
{
    // The level is range-checked before it indexes display_images, so the order of these
    // conditions matters. A result of 0 tells the caller there are no pixels.
    if (!c || c->history_thumb_source_level < 0 || c->history_thumb_source_level >= CANVAS_LEVELS ||
        !c->display_images[c->history_thumb_source_level] || !c->levels[0])
        return 0;
    return whole ? (int)history_thumb_write_full(c, out) : (int)history_thumb_write_changes(c, out);
}

// Registered by address, so it has static storage and outlives the install call.
const HistoryThumbnailSource canvas_thumb_source = {thumb_source_size, thumb_source_pixels};

} // namespace

void history_install_canvas_hooks()
{
    canvas_hooks.flush_layer_dirty = layer_flush_dirty;
    canvas_hooks.history_let_go = [](Canvas* c) {
        canvas_freetds(c);
        // Held to the end of the lambda, so both links between canvas and history are cut under
        // one lock.
        BgtaskLockGuard g;
        // The back pointer is cleared only while it still names this canvas; a history attached to
        // another canvas keeps its link.
        if (c->history && c->history->canvas == c) c->history->canvas = nullptr;
        c->history = nullptr;
    };
    canvas_hooks.snapshot_step = canvas_flush_dirty_idle;
    // A canvas of another size takes its step thumbnails from another level.
    canvas_hooks.choose_history_thumbnail_level = [](Canvas* c) { history_thumbnail_level_pick(c); };
    history_set_thumbnail_source(&canvas_thumb_source);
    // Starts from a copy of the hooks already in place, so the ones not assigned below keep their
    // values.
    BgtaskHooks k = *bgtask_hooks();
    k.snapshot_release = [](Canvas* c, TileSnapshot* snap) { tile_snapshot_release(snap, c); };
    k.commit_pending = canvas_flush_dirty_layers;
    bgtask_set_hooks(&k);
    // Saved points record what the saved-state check compares with.
    history_set_save_action_fill([](Canvas* c, HistoryAction* a) { history_fill_save_action(a, c); });
    // Undo and redo of the layer operations.
    layerop_init();
}

u32 history_begin_session(Canvas* canvas, u32 session_type, u32 settle_floats)
{
    CanvasHistory* h = canvas->history;
    if (!h) err_abort();
    if (h->open_session) {
        err_app(ERRCAT_INCOHERENT, L"History session is already existing.");
        err_abort();
    }
    if ((u64)h->sequence >= HISTORY_SEQUENCE_LIMIT) {
        err_app(ERRCAT_INCOHERENT, L"History session ID is exhausted.");
        err_abort();
    }
    HistorySession* step = history_session_create(h, session_type);
    if (!step) err_abort();
    // Set before the floats are settled at the end, so that work runs with this step open and
    // history_add_action can find it.
    h->open_session = step;
    step->layer_before = canvas->current_layer ? canvas->current_layer->id : 0;
    step->has_selected = canvas->has_selected;
    step->edit_target = canvas->edit_target;
    step->unqueued = 1;
    step->loaded = 1;
    // Taken before pending layers are completed and floats settled, both of which could alter the
    // state the step must remember as its start.
    record_selection(canvas, step);

    canvas_drop_dirty_rect(canvas);
    // The two move types leave pending layers alone here, just as history_add_action does for the
    // layer move actions.
    if (session_type != HST_LAYMOVE && session_type != HST_RGMOVE) {
        if (canvas_hooks.complete_pending_layers) canvas_hooks.complete_pending_layers(canvas);
        canvas_flush_layer(canvas, canvas->selection_layer);
    }
    if (session_type != HST_PATHEDIT && layer_vector_services && layer_vector_services->plot_finish)
        layer_vector_services->plot_finish(canvas);
    // These types start out mergeable, which leaves them unsealed at close until a later step is
    // closed. A caller can still change this with history_set_mergeable.
    if (session_type == HST_LAYMOVE || session_type == HST_LAYTEXT || session_type == HST_RGMOVE ||
        session_type == HST_LSSDESEL)
        step->mergeable = 1;
    u32 result = HISTORY_BEGIN_OPENED;
    // settle_floats is both the switch and the argument passed on; 0 skips settling. When floats
    // were settled, the result is 0x80000001 instead of 0x80000000.
    if (settle_floats && canvas->float_state) {
        layerop_settle_floats(canvas, settle_floats);
        result |= HISTORY_BEGIN_FLOATS_SETTLED;
    }
    return result;
}

HistoryAction* history_add_action(Canvas* canvas, Layer* layer, u32 type)
{
    HistorySession* step = open_step(canvas);
    if (!step) err_abort();
    if (type != HAT_LAYUMOVE && type != HAT_LAYRMOVE && canvas_hooks.complete_pending_layers)
        canvas_hooks.complete_pending_layers(canvas);
    if (layer && type != HAT_BRUSH) canvas_flush_layer(canvas, layer);
    HistoryAction* a = history_action_create(type);
    if (!a) err_abort();
    if (layer) {
        a->layid = layer->id;
        a->layvis = layer->visible;
        a->laysel = layer->selected;
        // Before and after stamps start equal, meaning unchanged. The type's stamp bits then move
        // the after side to this step's id: bit 1 for properties, bit 2 for content. With stamps
        // 12 and 31 in step 40 and bits of 2, properties stay 12 and 12 while content becomes 31
        // and 40.
        a->props_before = a->props_after = layer->props_stamp;
        a->content_before = a->content_after = layer->content_stamp;
        // The type indexes the table directly, so it must be a valid HAT value.
        const u8 bits = history_action_types[type].stamp_bits;
        if (bits & 1) a->props_after = step->step_id;
        if (bits & 2) a->content_after = step->step_id;
        if (uses_tiles(type)) {
            a->fields.pixel.laytkey = layer->type;
            a->fields.pixel.refid = layer->id;
            a->fields.pixel.coltype = layer->depth;
            if (type == HAT_RESAMPLE)
                a->fields.pixel.oldfrgsiz = a->fields.pixel.newfrgsiz = (u8)layer->attrs[LAYER_ATTR_FRWD];
        }
    }
    history_session_add_action(step, a);
    return a;
}

// A state of -1 marks the action complete. Closing the step drops actions left incomplete, so
// those without pixel work need this call.
void history_action_done(HistoryAction* action) { action->state = -1; }

// The action takes ownership of the stream and destroys its former payload, so the stream passed
// in must not be the one it already holds.
void history_action_set_payload(HistoryAction* action, SectorMemoryStream* stream)
{
    u64 size = 0;
    memstream_get_size(stream, &size);
    // The reader goes before the payload because it may share the payload's sectors.
    memstream_destroy(&action->payload_reader);
    memstream_destroy(&action->payload);
    action->payload = stream;
    action->payload_capacity = (u32)size;
    // The reader shares the payload's sectors once the step is sealed.
    action->payload_reader = memstream_create(memstream_sector_size(stream), true);
    if (!action->payload_reader) err_abort();
}

HistorySession* history_open_session(Canvas* canvas) { return open_step(canvas); }

u64 history_open_step_id(Canvas* canvas)
{
    HistorySession* s = open_step(canvas);
    return s ? s->step_id : 0;
}

u32 history_open_session_type(Canvas* canvas)
{
    HistorySession* s = open_step(canvas);
    return s ? s->session_type : 0;
}

void history_set_session_type(Canvas* canvas, u32 type)
{
    // Changes the type alone: the mergeable flag chosen from the type at the start of the step is
    // not worked out again.
    if (HistorySession* s = open_step(canvas)) s->session_type = type;
}

void history_set_tool(Canvas* canvas, u32 tool_id)
{
    if (HistorySession* s = open_step(canvas)) s->tool_id = tool_id;
}

void history_set_begin_layer(Canvas* canvas, u32 layer_id)
{
    if (HistorySession* s = open_step(canvas)) s->layer_before = layer_id;
}

void history_set_mergeable(Canvas* canvas, u8 mergeable)
{
    if (HistorySession* s = open_step(canvas)) s->mergeable = mergeable;
}

void history_set_session_name(Canvas* canvas, const wchar_t* text)
{
    HistorySession* s = open_step(canvas);
    if (s && history_session_set_name(s, text)) err_abort();
}

void history_name_from_layer(Canvas* canvas, Layer* layer)
{
    wchar_t name[LAYER_NAME_MAX];
    layer_format_name(layer, name);
    history_set_session_name(canvas, name);
}

bool history_action_add_rect(HistoryAction* action, Canvas* canvas, Layer* layer, const Rect* rect)
{
    // Grid bounds count tiles of 32 pixels. A grid from -1 to 3 covers -32 to 96, so a rectangle
    // from 80 to 120 is cut to 80 to 96.
    const TileGrid* g = layer->levels[0];
    if (!g) return false;
    const Rect tiles = {g->left * 32, g->top * 32, g->right * 32, g->bottom * 32};
    Rect clipped;
    if (!rect_intersect(&clipped, rect, &tiles)) return false;
    // modrc has meaning only once modrcf is set, so the first rectangle is assigned rather than
    // united with whatever was there.
    if (action->modrcf) rect_union(&action->modrc, &action->modrc, &clipped);
    else action->modrc = clipped;
    action->modrcf = 1;
    canvas_add_layer_dirty_rect(canvas, &clipped, layer);
    return true;
}

void history_action_finish_pixels(HistoryAction* action, Canvas* canvas, Layer* layer)
{
    // Returning here leaves the state untouched, so the action still counts as incomplete unless
    // history_action_done is called for it.
    if (!action->modrcf) return;
    history_snapshot_shared_tiles(canvas, layer, action);
    layer_refresh_rect(canvas, layer, &action->modrc);
    action->state = -1;
    layer_queue_thumbnail(canvas, layer);
    layer_mark_dirty(canvas, layer, &action->modrc, LAYER_DIRTY_REFIT);
}

void history_action_refresh_layer(Canvas* canvas, Layer* layer, HistoryAction* action)
{
    if (action && action->modrcf) layer_refresh_rect(canvas, layer, &action->modrc);
}

void history_queue_layer_refit(Canvas* canvas, Layer* layer)
{
    // The flag keeps a layer from being linked into the list twice, however often it is queued.
    if (layer->on_history_list) return;
    layer->on_history_list = 1;
    layer_history_append(canvas, layer);
}

void history_fit_pending_layers(Canvas* canvas)
{
    while (Layer* l = (Layer*)canvas->history_layers.first) {
        // Unlinked and unflagged before fitting, so the loop always advances and the layer can be
        // queued again later.
        layer_history_remove(canvas, l);
        l->on_history_list = 0;
        // A layer on the moving list leaves the queue without being fitted.
        if (!l->on_moving_list) layer_fit_grid(canvas, l, &canvas->rect);
    }
}

// ---------------------------------------------------------------------------
// Closing.

int history_close_session(Canvas* canvas, u32 current_layer_id)
{
    CanvasHistory* h = canvas->history;
    HistorySession* step = h ? h->open_session : nullptr;
    if (!step) return 0;
    // Cleared first, so nothing called while closing sees the step as open, and no pointer remains
    // if the step is freed below.
    h->open_session = nullptr;
    // Must come before the test for an empty step, since dropping incomplete actions can leave it
    // with none.
    history_session_drop_incomplete(step);
    int recorded = 0;
    if (!step->actions.first) {
        history_session_free(step, true);
    } else {
        history_drop_redo_branch(canvas, step);
        step->layer_after = current_layer_id;
        history_session_apply_stamps(canvas, step);
        // Read after the redo branch is gone and before the append; afterwards the last step would
        // be the new one itself.
        HistorySession* prev = (HistorySession*)h->steps.last;
        StepList::append(&h->steps, step);
        if (h->by_step_id.buckets) step_hash_insert(&h->by_step_id, step);
        if (!step->mergeable) history_session_seal(step);
        // The step before, kept open for merging, can merge no more.
        HistorySession* sealed = prev && prev->mergeable ? prev : nullptr;
        // At most the newest step stays unsealed. If a mergeable step A is followed by an ordinary
        // step B, B is sealed above and A here; if B is mergeable too, A is sealed and B stays
        // open.
        if (sealed) history_session_seal(sealed);
        h->sequence++;
        if (!history_disk_kept(h)) {
            history_keep_recent_steps(h);
        } else {
            // Follows the increment, so the stored sequence already counts this step.
            history_info_set_sequence(h);
            // A canvas edited only by mergeable steps (typing, layer moves)
            // must still start recording and finish its recovery points:
            // the sealed one goes through the queueing as well. The new
            // step's thumbnail is asked for first, so that a recovery point
            // begun here starts its thumbnail file from the canvas as it is.
            if (!step->mergeable) {
                // The older step is queued first, keeping the queue in step order.
                if (sealed) history_queue_sealed_step(h, sealed, true);
                history_queue_step(canvas, step);
            } else {
                if (step->session_type != HST_LAYMOVE && step->session_type != HST_RGMOVE)
                    history_queue_thumbnail(h, step);
                if (sealed) history_queue_sealed_step(h, sealed, false);
            }
        }
        history_trim_after_redo(canvas, step);
        canvas->history_generation++;
        recorded = 1;
    }
    // Runs for a step dropped as empty too, but not when no step was open.
    history_update_modified_state(canvas);
    canvas_mark_history_changed(canvas);
    return recorded;
}

int history_end_session(Canvas* canvas)
{
    // An id of 0 records that no layer was current after the step.
    return history_close_session(canvas, canvas->current_layer ? canvas->current_layer->id : 0);
}
