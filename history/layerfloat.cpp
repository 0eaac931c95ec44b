// Floats with history: lifting the selected pixels of the target layers
// into floats, deleting a float with its content, and settling floats into
// their owners.
#include <cstring>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/layertree.h"
#include "document/locks.h"
#include "document/render.h"
#include "document/targets.h"
#include "foundation/err.h"
#include "foundation/sarray.h"
#include "history/combine.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/pixop.h"
#include "history/selection.h"
#include "history/swaptile.h"
#include "history/transfer.h"
#include "history/undo.h"

namespace {

// Types whose layers may carry a float. layerop_float_selection narrows this further to NORM and
// LMSK, because lift works on pixels.
bool floatable(u32 t)
{
    return t == LAYER_TYPE_LMSK || t == LAYER_TYPE_NORM || t == LAYER_TYPE_LIWK || t == LAYER_TYPE_SHAP;
}

// Owns a new float until canvas_attach_float has taken it. lift sets the pointer to null after
// attaching, so the destructor frees the float when the operation ends early and leaves an
// attached one alone.
struct LooseFloat {
    Canvas* canvas;
    Layer* layer;
    ~LooseFloat()
    {
        if (layer) layer_destroy(canvas, &layer);
    }
};

void floats_changed(Canvas* canvas)
{
    canvas_rebuild_composition(canvas);
    canvas_update_float_state(canvas);
    canvas_invalidate_all(canvas);
}

// Lifts the selected pixels of a raster layer or mask into a new float;
// true when the float got content.
bool lift(Canvas* canvas, Layer* target, const Rect* sel)
{
    HistoryAction* a = history_add_action(canvas, nullptr, HAT_FLONEW);
    history_fault_point();
    LayerCreateParams cp = {};
    cp.type = target->type;
    cp.has_rect = 1;
    cp.rect = canvas->rect;
    // The float covers the canvas plus the selection, so selected pixels outside the canvas still
    // fit. With a canvas of 0,0 to 100,100 and a selection of -20,10 to 50,60, the rectangle
    // becomes -20,0 to 100,100.
    rect_union(&cp.rect, &cp.rect, sel);
    if (target->type == LAYER_TYPE_LMSK) cp.option = (u64)((target->attrs[LAYER_ATTR_IVLM] >> 7) & 1);
    LooseFloat guard{canvas, layer_create(canvas, &cp, 0)};
    if (!guard.layer) err_abort();
    Layer* f = guard.layer;
    f->visible = target->visible;
    layerop_record_layer(a, f);
    // For a float dstid holds the owner's id, which float_back looks up when the float has to be
    // made again.
    a->fields.desc.dstid = target->id;
    history_fault_point();
    canvas_attach_float(canvas, target, f);
    guard.layer = nullptr;
    history_action_done(a);
    layer_copy_render_to_float(canvas, target);

    // The swap and the two paint actions are added before the split changes the grids, and are
    // completed after it, once the tiles have moved. The swap action names the float by id, so the
    // float must exist by now.
    HistoryAction* swap = history_add_action(canvas, target, HAT_SWAPTILE);
    swap->fields.swaptile.floid = f->id;
    HistoryAction* pt = history_add_action(canvas, target, HAT_PAINT);
    HistoryAction* pf = history_add_action(canvas, f, HAT_PAINT);
    pixop_split_to_float(canvas, target, sel, f);
    history_tiles_list_changed(canvas, target, f, swap, sel);
    swap->modrc = *sel;
    swap->modrcf = 1;
    history_action_add_rect(pt, canvas, target, sel);
    history_action_add_rect(pf, canvas, f, sel);
    history_action_done(swap);
    history_action_finish_pixels(pt, canvas, target);
    history_action_finish_pixels(pf, canvas, f);
    Rect b;
    // A float without tiles in its base level has no bounds; this false is how the caller learns
    // that nothing was lifted from this layer.
    return tilegrid_bounds(f->levels[0], &b);
}

} // namespace

bool layerop_float_selection(Canvas* canvas, bool reselect)
{
    if (canvas_hooks.complete_pending_layers) canvas_hooks.complete_pending_layers(canvas);
    Layer* sel_layer = canvas->selection_layer;
    if (!sel_layer) return false;
    // Pending changes of the selection layer are flushed first, since the bounds below are read
    // from its base tile grid.
    canvas_flush_layer(canvas, sel_layer);
    Rect sel;
    if (!canvas->selection_has_content || !tilegrid_bounds(sel_layer->levels[0], &sel)) return false;
    layer_collect_targets(canvas);
    SparseArray* targets = canvas->arrays[0];
    if (!targets || layer_check_processable_all(canvas, targets)) return false;
    bool moved = false;
    for (u32 i = 0; i < sarray_count(targets); i++) {
        Layer* t = (Layer*)sarray_get(targets, (i32)i);
        if (!t) break;
        // A layer holds one float at a time, so a target that already has one is passed over.
        if (!floatable(t->type) || t->float_layer) continue;
        // Vector floats belong to the vector layers, which are not built
        // here; only pixels are lifted.
        if (t->type != LAYER_TYPE_NORM && t->type != LAYER_TYPE_LMSK) continue;
        // The |= runs lift for each remaining target even after one has succeeded; a short-circuit
        // || with moved on its left would skip them.
        moved |= lift(canvas, t, &sel);
    }
    if (!moved) {
        if (layer_notice_post) layer_notice_post(canvas, LAYEROP_NOTICE_NO_FLOAT_PIXELS);
        return false;
    }
    // The selection is cleared and rebuilt from the floats, so it follows the pixels that were
    // really lifted. Clearing and rebuilding share one paint action and undo together.
    if (reselect) {
        HistoryAction* a = history_add_action(canvas, sel_layer, HAT_PAINT);
        pixop_clear_layer(canvas, sel_layer, a);
        layerop_select_from_targets(canvas, a, &sel, true);
        history_action_finish_pixels(a, canvas, sel_layer);
    }
    floats_changed(canvas);
    canvas_invalidate_all(canvas);
    return true;
}

void layerop_delete_float(Canvas* canvas, Layer* owner)
{
    Layer* f = owner->float_layer;
    if (!f) return;
    // The content is cleared under an action of its own, because the FLODEL description below can
    // rebuild the float but holds no pixels. Undo brings the float back first and then its
    // content.
    layerop_clear_layer(canvas, f);
    history_fault_point();
    HistoryAction* a = history_add_action(canvas, nullptr, HAT_FLODEL);
    layerop_record_layer(a, f);
    a->fields.desc.dstid = owner->id;
    history_fault_point();
    history_action_done(a);
    // The owner lets go of the float before it is destroyed, so that owner->float_layer does not
    // point to freed memory.
    canvas_attach_float(canvas, owner, nullptr);
    layer_destroy(canvas, &f);
    layer_setup_render(canvas, owner);
    floats_changed(canvas);
}

void layerop_settle_float(Canvas* canvas, Layer* owner, u32 mode)
{
    Layer* f = owner->float_layer;
    if (!f) return;
    canvas_flush_layer(canvas, f);
    if (owner->type == LAYER_TYPE_NORM || owner->type == LAYER_TYPE_LMSK) {
        HistoryAction* a = history_add_action(canvas, owner, HAT_PAINT);
        Rect r;
        // A merge that reports no change leaves r unset, so the rectangle is added only on
        // success.
        if (pixop_merge_float(canvas, owner, &r)) history_action_add_rect(a, canvas, owner, &r);
        history_action_finish_pixels(a, canvas, owner);
        canvas_flush_layer(canvas, owner);
    }
    // Parking a float for later (mode 2) needs a parked-float slot the layer
    // record does not have; both modes delete the float once merged.
    (void)mode;
    layerop_delete_float(canvas, owner);
}

void layerop_settle_floats(Canvas* canvas, u32 mode)
{
    if (!canvas->float_state) return;
    // Settling frees the float and keeps the listed layer, so l->next can still be followed. Masks
    // are not in this list and are reached through their owners.
    for (Layer* l = canvas->layers.first; l; l = l->next) {
        if (l->float_layer) layerop_settle_float(canvas, l, mode);
        if (l->layer_mask && l->layer_mask->float_layer) layerop_settle_float(canvas, l->layer_mask, mode);
    }
    floats_changed(canvas);
    if (mode == 1 && canvas_hooks.refresh_views) canvas_hooks.refresh_views(canvas);
}

void layerop_select_from_targets(Canvas* canvas, HistoryAction* action, const Rect* rect, bool from_floats)
{
    Layer* sel_layer = canvas->selection_layer;
    SparseArray* targets = canvas->arrays[0];
    if (!sel_layer || !targets) return;
    // The selection grid must cover rect before pixels are added to it.
    if (layer_fit_grid(canvas, sel_layer, rect) != 0) err_abort();
    for (u32 i = 0; i < sarray_count(targets); i++) {
        Layer* t = (Layer*)sarray_get(targets, (i32)i);
        if (!t) break;
        Layer* src = from_floats ? t->float_layer : t;
        if (!src || (src->type != LAYER_TYPE_NORM && src->type != LAYER_TYPE_LMSK)) continue;
        // SELECT_ADD gathers the sources into one selection; the caller clears the layer
        // beforehand if the old selection should not remain.
        pixop_select_from_layer(canvas, src, rect, SELECT_ADD);
    }
    history_action_add_rect(action, canvas, sel_layer, rect);
}
