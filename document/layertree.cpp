// Tree walks over the canvas list, bounds, and the canvas work lists.
//
// The walks rely on two invariants that every reordering keeps: depths of
// consecutive entries never rise by more than one, and a folder's contents
// follow it directly.
#include "document/layertree.h"

#include <cstddef>

#include "document/canvas.h"

// Finds relatives of a layer in a flat list where folder depth alone expresses the tree, gathers
// content bounds over a layer or folder, and maintains the canvas's work lists. The walks only
// compare depths with neighbouring entries and hold no state. Each work list pairs a head in the
// canvas with links inside the layer, and a flag in the layer records membership. The queueing
// functions test that flag before linking, and it has to change together with the links.
Layer* layer_parent_folder(Layer* layer)
{
    if (layer->folder_depth == 0) return nullptr;
    // The nearest earlier entry of smaller depth is the parent: with depths 0, 1, 2, 2 the last
    // entry passes its sibling and stops at the entry of depth 1.
    for (Layer* l = layer->prev; l; l = l->prev)
        if (l->folder_depth < layer->folder_depth) return l;
    return nullptr;
}

Layer* layer_first_in_folder(Layer* layer)
{
    // The walk stops just behind the parent folder, or at the list head for depth 0. As depth
    // rises by at most one per entry, the result has the layer's own depth and is no deeper entry.
    Layer* l = layer;
    while (l->prev && l->prev->folder_depth >= layer->folder_depth) l = l->prev;
    return l;
}

// Siblings never step out of the folder: an entry of smaller depth ends the
// search.
Layer* layer_prev_sibling(Layer* layer)
{
    Layer* l = layer->prev;
    while (l && l->folder_depth > layer->folder_depth) l = l->prev;
    return l && l->folder_depth == layer->folder_depth ? l : nullptr;
}

Layer* layer_next_sibling(Layer* layer)
{
    Layer* l = layer->next;
    while (l && l->folder_depth > layer->folder_depth) l = l->next;
    // The loop skips the contents of a folder; stopping at a smaller depth means the enclosing
    // folder has ended, so there is no further sibling.
    return l && l->folder_depth == layer->folder_depth ? l : nullptr;
}

Layer* layer_after_subtree(Layer* layer)
{
    // With depths 0, 1, 2, 1, 0 the second entry leads to the fourth and the first to the last.
    // For a layer without contents this is simply the next entry, and null means the subtree
    // reaches the end of the list.
    Layer* l = layer->next;
    while (l && l->folder_depth > layer->folder_depth) l = l->next;
    return l;
}

Layer* layer_prev_shown(Layer* layer)
{
    // List order alone counts here, so the result may lie in another folder.
    for (Layer* l = layer->prev; l; l = l->prev)
        if (l->shown_in_panel) return l;
    return nullptr;
}

Layer* layer_next_shown(Layer* layer)
{
    for (Layer* l = layer->next; l; l = l->next)
        if (l->shown_in_panel) return l;
    return nullptr;
}

bool layer_content_bounds(Layer* layer, Rect* rect)
{
    Rect b;
    if (!tilegrid_bounds(layer->levels[0], &b)) return false;
    // The rectangle is extended, not replaced, so the caller has to start it as empty or with
    // bounds already gathered.
    rect_union(rect, rect, &b);
    Layer* f = layer->float_layer;
    if (f && tilegrid_bounds(f->levels[0], &b)) rect_union(rect, rect, &b);
    return true;
}

bool layer_bounds(Layer* layer, Rect* out)
{
    // Inverted extremes, so that the first union yields exactly the first content bounds.
    Rect r = {0x7fffffff, 0x7fffffff, (i32)0x80000000, (i32)0x80000000};
    bool any = false;
    if (layer->type == LAYER_TYPE_FOLD) {
        Layer* end = layer_after_subtree(layer);
        // The end may be null, which also ends the loop when the folder closes the list. Nested
        // folders are visited as ordinary entries.
        for (Layer* l = layer->next; l != end; l = l->next)
            if (layer_content_bounds(l, &r)) any = true;
    } else {
        any = layer_content_bounds(layer, &r);
    }
    // Without content the caller's rectangle is left as it was, so the return value has to be
    // checked first.
    if (any) *out = r;
    return any;
}

// Work lists: uncounted {first, last} heads in the canvas, links in the layer.
namespace {

// The offset of the link field identifies the list, which keeps head and links from being
// mismatched; an offset that matches none of the three tests selects the thumbnail queue.
ListHead* head_of(Canvas* c, size_t links)
{
    if (links == offsetof(Layer, history_links)) return &c->history_layers;
    if (links == offsetof(Layer, moving_links)) return &c->moving_layers;
    if (links == offsetof(Layer, dirty_links)) return &c->dirty_layers;
    return &c->thumbnail_queue;
}

void list_insert(Canvas* c, size_t links, Layer* before, Layer* layer)
{
    linked_insert_before(head_of(c, links), before, layer, links);
}

void list_unlink(Canvas* c, size_t links, Layer* layer) { linked_remove(head_of(c, links), layer, links); }

constexpr size_t kHistory = offsetof(Layer, history_links);
constexpr size_t kMoving = offsetof(Layer, moving_links);
constexpr size_t kDirty = offsetof(Layer, dirty_links);
constexpr size_t kThumb = offsetof(Layer, thumb_links);

} // namespace

// These wrappers change links only. The membership flags in the layer are up to the caller, as
// layer_mark_dirty and layer_worklists_leave show. A null before stands for the end of the list.
void layer_moving_append(Canvas* c, Layer* layer) { list_insert(c, kMoving, nullptr, layer); }
void layer_moving_insert_before(Canvas* c, Layer* before, Layer* layer) { list_insert(c, kMoving, before, layer); }
void layer_moving_remove(Canvas* c, Layer* layer) { list_unlink(c, kMoving, layer); }
void layer_dirty_append(Canvas* c, Layer* layer) { list_insert(c, kDirty, nullptr, layer); }
void layer_dirty_remove(Canvas* c, Layer* layer) { list_unlink(c, kDirty, layer); }
void layer_thumbnail_append(Canvas* c, Layer* layer) { list_insert(c, kThumb, nullptr, layer); }
void layer_thumbnail_remove(Canvas* c, Layer* layer) { list_unlink(c, kThumb, layer); }
void layer_history_append(Canvas* c, Layer* layer) { list_insert(c, kHistory, nullptr, layer); }
void layer_history_remove(Canvas* c, Layer* layer) { list_unlink(c, kHistory, layer); }

void layer_queue_thumbnail(Canvas* canvas, Layer* layer)
{
    if (!layer) return;
    u32 t = layer->type;
    // Other types, folders among them, are not queued and keep their thumbnail size.
    if (t != LAYER_TYPE_LMSK && t != LAYER_TYPE_NORM && t != LAYER_TYPE_LIWK && t != LAYER_TYPE_SHAP &&
        t != LAYER_TYPE_TEXT)
        return;
    // The size is reset even when the layer is already queued; only the linking below is limited
    // to once, since a second insert would overwrite links in use.
    layer->thumbnail_width = 0;
    layer->thumbnail_height = 0;
    if (!layer->thumb_queued) {
        layer->thumb_queued = 1;
        layer_thumbnail_append(canvas, layer);
    }
}

void layer_unqueue_thumbnail(Canvas* canvas, Layer* layer)
{
    // The flag guards the removal, so calling this for a layer that is not queued does nothing.
    if (!layer->thumb_queued) return;
    layer_thumbnail_remove(canvas, layer);
    layer->thumb_queued = 0;
}

void layer_mark_dirty(Canvas* canvas, Layer* layer, const Rect* rect, u32 kinds)
{
    u32 t = layer->type;
    if (t != LAYER_TYPE_MASK && t != LAYER_TYPE_LMSK && t != LAYER_TYPE_NORM) return;
    // Reset on every mark, also for a layer already on the list.
    layer->dirty_pass = 0;
    if (!layer->on_dirty_list) {
        // Kinds and rectangle are assigned on the first mark because values from an earlier stay
        // remain after layer_worklists_leave; later marks add to them until the layer leaves the
        // list.
        layer->dirty_kinds = (u8)kinds;
        layer->dirty_rect = *rect;
        layer->on_dirty_list = 1;
        layer_dirty_append(canvas, layer);
    } else {
        layer->dirty_kinds |= (u8)kinds;
        rect_union(&layer->dirty_rect, &layer->dirty_rect, rect);
    }
}

void layer_worklists_leave(Canvas* canvas, Layer* layer)
{
    // Either pointer may be null, and then nothing is done.
    if (!canvas || !layer) return;
    // Each list is left only if its flag is set, as unlinking a layer that is not in a list would
    // damage the head or its neighbours. Clearing the flag with the unlink makes a second call do
    // nothing.
    if (layer->thumb_queued) layer_thumbnail_remove(canvas, layer), layer->thumb_queued = 0;
    if (layer->on_dirty_list) layer_dirty_remove(canvas, layer), layer->on_dirty_list = 0;
    if (layer->on_moving_list) layer_moving_remove(canvas, layer), layer->on_moving_list = 0;
    if (layer->on_history_list) layer_history_remove(canvas, layer), layer->on_history_list = 0;
}
