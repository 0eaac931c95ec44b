// Collection of target layers.
#include "document/targets.h"

#include "document/canvas.h"
#include "foundation/err.h"
#include "foundation/sarray.h"

namespace {

// Gathers the layers an operation works on into one array per canvas. Each collector first empties
// that array through canvas_target_array, then appends, so a new collection replaces the previous
// one and the two cannot be held together. Layers and masks go in as separate entries, and an
// empty array is a possible result. A mask counts as linked when its own LAYER_ATTR_MVLM attribute
// is nonzero.
inline bool mask_linked(const Layer* l) { return l->layer_mask && l->layer_mask->attrs[LAYER_ATTR_MVLM] != 0; }

} // namespace

SparseArray* canvas_target_array(Canvas* canvas)
{
    if (!canvas->arrays[0]) {
        canvas->arrays[0] = sarray_create();
        if (!canvas->arrays[0]) err_abort();
    }
    sarray_reset(canvas->arrays[0]);
    return canvas->arrays[0];
}

void targets_add(SparseArray* array, Layer* layer)
{
    // The count serves as the next index, so order follows the calls; duplicates are not checked.
    if (sarray_set(array, (i32)sarray_count(array), layer) != 0) err_abort();
}

Layer* targets_add_linked(SparseArray* array, Layer* layer, bool with_mask)
{
    targets_add(array, layer);
    if (with_mask && mask_linked(layer)) targets_add(array, layer->layer_mask);
    // Returning the successor lets the move group loop advance with the same expression that adds.
    return layer->next;
}

// Tries five cases in order of priority; the first that applies fills the array and returns, so
// reordering them changes what moves.
void layer_collect_targets(Canvas* canvas)
{
    SparseArray* a = canvas_target_array(canvas);
    Layer* current = canvas->current_layer;
    Layer* pixel = canvas->current_pixel_layer;
    const bool editing_mask = current && current->type == LAYER_TYPE_LMSK;
    const bool selection = canvas->selection_has_content != 0;
    const u32 edit = canvas->edit_target & (CANVAS_EDIT_MASKS | CANVAS_EDIT_LAYERS);

    // 1. Layers picked in the panel, with what the edit target asks for.
    if (canvas->has_selected && edit) {
        for (Layer* l = canvas->layers.first; l; l = l->next) {
            if (!l->selected) continue;
            if (edit & CANVAS_EDIT_LAYERS) targets_add(a, l);
            if ((edit & CANVAS_EDIT_MASKS) && l->layer_mask) targets_add(a, l->layer_mask);
        }
        // Returns even if nothing was added, as when only masks are asked for and no picked layer
        // has one.
        return;
    }
    // 2. With a selection, or picked layers: those and the current pixel layer.
    if (selection || canvas->has_selected) {
        for (Layer* l = canvas->layers.first; l; l = l->next) {
            if (!l->selected && l != pixel) continue;
            // While a mask is edited, a layer with a mask gives just that mask if there is a
            // selection or the mask is unlinked. Without a selection, a linked mask goes in after
            // its layer. A layer without a mask always goes in itself.
            if (!editing_mask || !l->layer_mask || (!selection && mask_linked(l))) {
                targets_add(a, l);
                if (!selection && mask_linked(l)) targets_add(a, l->layer_mask);
            } else {
                targets_add(a, l->layer_mask);
            }
        }
        return;
    }
    // 3. An unlinked mask being edited moves alone.
    if (editing_mask && current->attrs[LAYER_ATTR_MVLM] == 0) {
        targets_add(a, current);
        return;
    }
    // Without a current pixel layer the array stays empty.
    if (!pixel) return;
    // 4. The current layer's move group.
    if (const i32 group = pixel->attrs[LAYER_ATTR_MGID]) {
        // Group 0 means no group, so ungrouped layers never match each other here.
        for (Layer* l = canvas->layers.first; l;)
            l = l->attrs[LAYER_ATTR_MGID] == group ? targets_add_linked(a, l, true) : l->next;
        return;
    }
    // 5. The current pixel layer with its linked mask.
    targets_add_linked(a, pixel, true);
}

void targets_collect_floats(SparseArray* array, Canvas* canvas)
{
    for (Layer* l = canvas->layers.first; l; l = l->next) {
        if (l->float_layer) targets_add(array, l->float_layer);
        if (l->layer_mask && l->layer_mask->float_layer) targets_add(array, l->layer_mask->float_layer);
    }
}

void canvas_targets_floats(Canvas* canvas) { targets_collect_floats(canvas_target_array(canvas), canvas); }

void canvas_targets_floats_and_selection(Canvas* canvas)
{
    // Fetched once and passed on: a second canvas_target_array call would empty out the floats
    // already collected.
    SparseArray* a = canvas_target_array(canvas);
    targets_collect_floats(a, canvas);
    if (canvas->selection_layer) targets_add(a, canvas->selection_layer);
}

void canvas_targets_selection(Canvas* canvas)
{
    // Emptied even when there is no selection layer, so earlier targets do not linger.
    SparseArray* a = canvas_target_array(canvas);
    if (canvas->selection_layer) targets_add(a, canvas->selection_layer);
}

void canvas_targets_everything(Canvas* canvas)
{
    SparseArray* a = canvas_target_array(canvas);
    if (canvas->selection_layer) targets_add(a, canvas->selection_layer);
    for (Layer* l = canvas->layers.first; l; l = l->next) {
        targets_add(a, l);
        if (l->layer_mask) targets_add(a, l->layer_mask);
    }
}
