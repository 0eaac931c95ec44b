// The canvas's layer list, its layer id table, floats and layer masks, the
// selection count, the edit target and the current layer.
#include "document/canvas.h"
#include "document/canvasupdate.h"

#include "document/layertree.h"
#include "foundation/err.h"

// Links layer in front of before, or at the end when before is null. The layer must not be in a
// list, since its links are overwritten.
void layer_list_insert_before(LayerList* list, Layer* before, Layer* layer)
{
    Layer* prev = before ? before->prev : list->last;
    layer->next = before;
    layer->prev = prev;
    if (prev) prev->next = layer; else list->first = layer;
    if (before) before->prev = layer; else list->last = layer;
    layer->list = list;
    list->count++;
}

void layer_list_remove(Layer* layer)
{
    LayerList* list = layer->list;
    // Removal clears layer->list, so removing a layer twice, or one that was never listed, does
    // nothing.
    if (!list) return;
    if (layer->prev) layer->prev->next = layer->next; else list->first = layer->next;
    if (layer->next) layer->next->prev = layer->prev; else list->last = layer->prev;
    layer->next = layer->prev = nullptr;
    layer->list = nullptr;
    list->count--;
}

// Walks the chain through the address of each link, so an empty bucket and the end of a chain are
// handled alike. The bucket comes from the id, which must not change while the layer is in the
// table.
void layer_id_table_insert(Layer** table, Layer* layer)
{
    Layer** at = &table[layer->id & (LAYER_ID_BUCKETS - 1)];
    for (; *at; at = &(*at)->layer_hash_next) {
        if (*at == layer) return;
        // The first holder keeps the id. The new layer stays out of the table, and callers are not
        // told.
        if ((*at)->id == layer->id) {
            err_app(ERRCAT_INCOHERENT, L"Layer ID conflicted.");
            return;
        }
    }
    layer->layer_hash_next = nullptr;
    *at = layer;
}

// Matches the pointer, not the id, so a layer refused for a conflicting id cannot unregister the
// one that holds it.
void layer_id_table_remove(Layer** table, Layer* layer)
{
    for (Layer** at = &table[layer->id & (LAYER_ID_BUCKETS - 1)]; *at; at = &(*at)->layer_hash_next)
        if (*at == layer) {
            *at = layer->layer_hash_next;
            layer->layer_hash_next = nullptr;
            return;
        }
}

Layer* layer_id_table_find(Layer** table, u32 id)
{
    // Id 0 means no layer and is never looked up.
    if (id == 0) return nullptr;
    for (Layer* l = table[id & (LAYER_ID_BUCKETS - 1)]; l; l = l->layer_hash_next)
        if (l->id == id) return l;
    return nullptr;
}

void canvas_layer_insert(Canvas* canvas, Layer* before, Layer* layer)
{
    layer_list_insert_before(&canvas->layers, before, layer);
    layer_id_table_insert(canvas->layers.id_table, layer);
}

void canvas_layer_remove(Layer* layer)
{
    // The table is reached through layer->list, which layer_list_remove clears, so this has to
    // come first. The layer itself is not destroyed, and its mask and float stay registered.
    if (layer->list) layer_id_table_remove(layer->list->id_table, layer);
    layer_list_remove(layer);
}

Layer* canvas_find_layer(Canvas* canvas, u32 id) { return layer_id_table_find(canvas->layers.id_table, id); }

// Floats and layer masks share the id table with the listed layers, so they are filtered out here.
Layer* canvas_find_top_layer(Canvas* canvas, u32 id)
{
    Layer* l = canvas_find_layer(canvas, id);
    if (!l || l->float_owner || l->type == LAYER_TYPE_LMSK) return nullptr;
    return l;
}

Layer* canvas_find_unselected_top_layer(Canvas* canvas, u32 id)
{
    Layer* l = canvas_find_top_layer(canvas, id);
    return l && !l->selected ? l : nullptr;
}

// Masks, floats and the floats of masks are in the id table but not in the list, so
// canvas_layer_remove does not reach them. They are unregistered first, or the table would keep
// pointers to them after their layer is destroyed.
void canvas_destroy_layers(Canvas* canvas)
{
    Layer** table = canvas->layers.id_table;
    while (Layer* l = canvas->layers.first) {
        if (l->float_layer) layer_id_table_remove(table, l->float_layer);
        if (Layer* m = l->layer_mask) {
            if (m->float_layer) layer_id_table_remove(table, m->float_layer);
            layer_id_table_remove(table, m);
        }
        canvas_layer_remove(l);
        layer_destroy(canvas, &l);
    }
}

namespace {

// Registers and stores a layer, or with null takes the current one out and returns it to the
// caller. Setting does not unregister a previous layer, so to replace one, call with null first.
Layer* set_special(Canvas* canvas, Layer** field, Layer* layer)
{
    if (layer) {
        layer_id_table_insert(canvas->layers.id_table, layer);
        *field = layer;
        return nullptr;
    }
    Layer* old = *field;
    if (old) layer_id_table_remove(canvas->layers.id_table, old);
    *field = nullptr;
    return old;
}

} // namespace

Layer* canvas_set_selection_layer(Canvas* canvas, Layer* layer)
{
    return set_special(canvas, &canvas->selection_layer, layer);
}

Layer* canvas_set_internal_layer(Canvas* canvas, Layer* layer)
{
    return set_special(canvas, &canvas->internal_layer, layer);
}

// Attaches floating to layer, or detaches the current float when it is null. A detached float is
// neither destroyed nor returned, so the caller must already hold it.
void canvas_attach_float(Canvas* canvas, Layer* layer, Layer* floating)
{
    if (floating) {
        layer_id_table_insert(canvas->layers.id_table, floating);
        layer->float_layer = floating;
        layer->float_id = floating->id;
        floating->float_owner = layer;
        // The float variants of the tile source and mask hooks, and the copy
        // of the render fields, come with the render set-up of the layer.
    } else if (Layer* old = layer->float_layer) {
        layer_id_table_remove(canvas->layers.id_table, old);
        old->float_owner = nullptr;
    }
    if (!floating) {
        // Back to the layer's own sources, as the hooks may still be the float's variants. This
        // runs even if no float was attached.
        layer->tile_source = layer->own_tile_source;
        layer->mask_state_hook = layer->own_mask_state_hook;
        layer->mask_value_hook = layer->own_mask_value_hook;
        layer->float_id = 0;
        layer->float_layer = nullptr;
    }
    // A mask is flagged through the layer that owns it. The flag is set on detaching too, so it
    // marks a change and not the presence of a float.
    if (layer->type == LAYER_TYPE_LMSK) {
        if (layer->owner) layer->owner->flags |= LAYER_FLAG_FLOAT;
    } else {
        layer->flags |= LAYER_FLAG_FLOAT;
    }
}

void canvas_attach_layer_mask(Canvas* canvas, Layer* layer, Layer* mask)
{
    if (mask) {
        layer_id_table_insert(canvas->layers.id_table, mask);
        layer->layer_mask = mask;
        mask->owner = layer;
        i32 options = mask->attrs[LAYER_ATTR_IVLM];
        // Zero stays zero; any other value keeps bit 0 and gains 0x80, so 1 becomes 0x81 and 2
        // becomes 0x80.
        mask->attrs[LAYER_ATTR_IVLM] = options == 0 ? 0 : (options & 1) | 0x80;
        // The layer carries copies of these two mask attributes; detaching sets them back to zero.
        layer->attrs[LAYER_ATTR_USLM] = mask->attrs[LAYER_ATTR_USLM];
        layer->attrs[LAYER_ATTR_MVLM] = mask->attrs[LAYER_ATTR_MVLM];
        layer->flags |= LAYER_FLAG_MASK;
    } else if (Layer* old = layer->layer_mask) {
        layer_id_table_remove(canvas->layers.id_table, old);
        layer->layer_mask = nullptr;
        old->owner = nullptr;
        layer->flags |= LAYER_FLAG_MASK;
        layer->attrs[LAYER_ATTR_USLM] = 0;
        layer->attrs[LAYER_ATTR_MVLM] = 0;
    }
}

// Gives 2 if a listed layer has a float, 1 if only masks have one, and 0 otherwise. A float on a
// mask does not end the search, because a later layer can still raise the state to 2.
void canvas_update_float_state(Canvas* canvas)
{
    u8 state = 0;
    for (Layer* l = canvas->layers.first; l; l = l->next) {
        if (l->float_layer) {
            state = 2;
            break;
        }
        if (l->layer_mask && l->layer_mask->float_layer) state = 1;
    }
    canvas->float_state = state;
}

void canvas_set_edit_target(Canvas* canvas, u32 bits) { canvas->edit_target = (u8)(bits & 3); }

// Reads as 0 while nothing is selected, whatever value is stored.
u32 canvas_get_edit_target(Canvas* canvas) { return canvas->has_selected ? canvas->edit_target : 0; }

void canvas_clear_layer_selection(Canvas* canvas)
{
    // Relies on has_selected being current: if it is 0, the selected marks are not visited.
    if (!canvas->has_selected) return;
    for (Layer* l = canvas->layers.first; l; l = l->next) l->selected = 0;
    canvas->has_selected = 0;
    canvas->selected_count = 0;
}

// Rebuilds the count and each layer's folder_select_state: its own selected value, or 2 inside a
// selected folder. Needs a folder's contents to follow it directly in the list at a greater
// folder_depth.
void canvas_recount_selection(Canvas* canvas)
{
    i32 count = 0;
    bool any_mask = false;
    Layer* l = canvas->layers.first;
    while (l) {
        l->folder_select_state = l->selected;
        if (!l->selected) {
            l = l->next;
            continue;
        }
        count++;
        any_mask |= l->layer_mask != nullptr;
        Layer* folder = l;
        l = l->next;
        if (folder->type != LAYER_TYPE_FOLD) continue;
        // The contents of a selected folder are selected through it.
        for (; l && l->folder_depth > folder->folder_depth; l = l->next) {
            l->folder_select_state = 2;
            if (l->selected) {
                count++;
                any_mask |= l->layer_mask != nullptr;
            }
        }
    }
    canvas->selected_count = count;
    canvas->has_selected = count > 0;
    if (count > 0) {
        // Masks cannot stay the edit target when no selected layer has one.
        if (!any_mask && (canvas->edit_target & CANVAS_EDIT_MASKS)) canvas->edit_target &= ~CANVAS_EDIT_MASKS;
    } else {
        canvas->edit_target = 0;
    }
}

// Null falls back to the first layer; on an empty list both fields become null. For a mask, the
// pixel layer is its owner.
void canvas_set_current_layer_raw(Canvas* canvas, Layer* layer)
{
    if (!layer) layer = canvas->layers.first;
    canvas->current_layer = layer;
    canvas->current_pixel_layer = layer && layer->type == LAYER_TYPE_LMSK ? layer->owner : layer;
}

void canvas_set_current_layer(Canvas* canvas, Layer* layer)
{
    Layer* before = canvas->current_pixel_layer;
    canvas_set_current_layer_raw(canvas, layer);
    // Compares pixel layers, so switching between a layer and its own mask leaves the solo layer
    // alone.
    if (canvas->solo_layer_id && canvas->current_pixel_layer != before)
        canvas_set_solo_from_current(canvas, canvas->current_pixel_layer);
    idle_request_pool_maintenance();
}

// Moves solo to layer or to the folder around it that sits beside the present solo layer. If solo
// is a top-level folder and layer lies inside another folder B, B becomes solo. The layer must not
// be null.
void canvas_set_solo_from_current(Canvas* canvas, Layer* layer)
{
    if (canvas_hooks.rebuild_composition) canvas_hooks.rebuild_composition(canvas);
    Layer* solo = canvas_find_top_layer(canvas, canvas->solo_layer_id);
    Layer* reached = layer;
    // If the solo id no longer finds a layer, the given layer itself becomes solo.
    if (solo) {
        Layer* solo_parent = layer_parent_folder(solo);
        while (layer_parent_folder(reached) != solo_parent) {
            reached = layer_parent_folder(reached);
            if (!reached) return; // top reached without meeting the solo layer's folder
        }
    }
    canvas->solo_layer_id = reached->id;
    if (canvas->levels[0]) canvas_invalidate_all(canvas);
}

// Opens every folder around the layer, but not the layer itself. The result tells whether any of
// them was closed.
bool canvas_open_ancestors(Canvas* canvas, Layer* layer)
{
    bool changed = false;
    for (Layer* f = layer_parent_folder(layer); f; f = layer_parent_folder(f))
        if (!f->open) {
            f->open = 1;
            changed = true;
        }
    return changed;
}
