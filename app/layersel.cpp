// Layer selection, stepping, folders open, marks, the selection source, the
// eye column's drag and showing a layer alone.
#include "app/layersel.h"

#include "app/cmdframe.h"
#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/layer.h"
#include "document/layertree.h"
#include "document/session.h"
#include "foundation/mem.h"
#include "history/refresh.h"
#include "history/viewstate.h"

namespace {

Canvas* canvas_of(Session* s) { return static_cast<Canvas*>(s->object); }

// A range test that relies on the numeric order of the layer types: a type inserted between FOLD
// and TEXT would count as well.
bool is_paint_type(const Layer* l) { return l->type >= LAYER_TYPE_FOLD && l->type <= LAYER_TYPE_TEXT; }

void refresh(Canvas* c)
{
    if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
}

// The layer at or below (downwards) or above the start, excluded, that is
// selected.
Layer* nearest_selected(Layer* from, bool downwards)
{
    for (Layer* l = downwards ? from->next : from->prev; l; l = downwards ? l->next : l->prev)
        if (l->selected) return l;
    return nullptr;
}

// Selects the run of layers from `from` towards `to` in one direction; false
// (nothing selected) when `to` is not that way.
bool select_run(Layer* from, Layer* to, bool downwards)
{
    // This first walk only looks for `to`. Without it a search in the wrong direction would mark
    // layers down to the end of the list before failing.
    Layer* l = from;
    while (l && l != to) l = downwards ? l->next : l->prev;
    if (!l) return false;
    // Both ends are included; when `from` and `to` are the same layer, that one layer is selected.
    for (l = from;; l = downwards ? l->next : l->prev) {
        l->selected = 1;
        if (l == to) return true;
    }
}

// The common tail of a click: a different edit target reaches the vector
// layers through the composition, a different solo layer redraws all.
void select_finish(Canvas* c, u32 solo_before)
{
    // The caller reads solo_before ahead of its first change. When the solo layer stays the same,
    // the rebuild and the full redraw are skipped and a click costs a recount and a refresh.
    const bool solo_changed = c->solo_layer_id != solo_before;
    if (solo_changed) canvas_rebuild_composition(c);
    canvas_recount_selection(c);
    if (solo_changed) canvas_invalidate_all(c);
    refresh(c);
}

} // namespace

// Null comes back as null and a mask without an owner as itself, so callers still have to test the
// result, and its list, before using it.
Layer* layer_row_of(Layer* l) { return l && l->type == LAYER_TYPE_LMSK && l->owner ? l->owner : l; }

// Call it after the visible flags or the solo id have been written, since the composition is
// rebuilt from them first.
void layer_visibility_changed(Canvas* c)
{
    canvas_rebuild_composition(c);
    history_update_modified_state(c);
    if (canvas_hooks.update_undo_state) canvas_hooks.update_undo_state(c);
    canvas_invalidate_all(c);
    refresh(c);
}

// Handles a click in order: work out the row and the part, change selection and current layer by
// mode, open the folders around the layer, then select_finish. The failure exits leave before
// select_finish. layer_select_step_session calls it with the same session once it has chosen a
// layer.
void layer_select_session(Session* s)
{
    Canvas* c = canvas_of(s);
    auto* arg = static_cast<LayerSelectArgument*>(s->data);
    Layer* found = arg ? canvas_find_layer(c, arg->layer_id) : nullptr;
    Layer* l = layer_row_of(found);
    if (!l || !l->list) {
        s->state |= SESSION_STATE_FAILED;
        return;
    }
    u8 part = arg->part;
    // A mask's id stands for the mask of its layer.
    if (found != l && (part == LAYER_PART_LAYER || part == LAYER_PART_ROW)) part = LAYER_PART_MASK;
    const u32 solo_before = c->solo_layer_id;
    // Read before anything changes: it is the fixed end of a range and the layer that a toggle is
    // compared with. The current layer may be a mask, hence the mapping to its row.
    Layer* row = layer_row_of(c->current_layer);
    Layer* open_for = l;
    switch (arg->mode) {
    case LAYER_SELECT_PLAIN:
        switch (part) {
        case LAYER_PART_BODY:
            if (l->selected) {
                // On a selected layer the click keeps the selection and flips the edit bit, so a
                // second click flips it back.
                c->edit_target ^= CANVAS_EDIT_LAYERS;
            } else {
                canvas_clear_layer_selection(c);
                c->edit_target = 0;
                canvas_set_current_layer(c, l);
            }
            break;
        case LAYER_PART_MASK:
        case LAYER_PART_SWAP:
            if (!l->layer_mask) break;
            if (l->selected) {
                c->edit_target ^= CANVAS_EDIT_MASKS;
                break;
            }
            canvas_clear_layer_selection(c);
            c->edit_target = 0;
            // A swap click alternates between layer and mask only on the row that is already
            // current; on another row it goes to the mask first.
            if (part == LAYER_PART_SWAP && l == row)
                canvas_set_current_layer(c, c->current_layer == l->layer_mask ? l : l->layer_mask);
            else
                canvas_set_current_layer(c, l->layer_mask);
            break;
        default:
            canvas_clear_layer_selection(c);
            c->edit_target = 0;
            canvas_set_current_layer(c, l);
            break;
        }
        arg->done = 1;
        break;
    case LAYER_SELECT_RANGE:
        c->edit_target = 0;
        canvas_clear_layer_selection(c);
        // Without a current layer the clicked one serves as both ends and is selected alone.
        if (!row) row = l;
        // A failed downward try has selected nothing, so the upward one starts clean. The current
        // layer does not move in this mode, and no folder is opened for it.
        if (!select_run(row, l, true)) select_run(row, l, false);
        open_for = nullptr;
        break;
    case LAYER_SELECT_TOGGLE:
        c->edit_target = 0;
        l->selected = !l->selected;
        // Adding a layer also selects the current row. With A current but unselected, toggling B
        // leaves both A and B selected.
        if (l->selected && row && l != row) {
            row->selected = 1;
        } else if (!l->selected && l == row) {
            // The current layer was just deselected, so the nearest selected layer below takes
            // over, else the nearest above. With none left, it stays current.
            Layer* next = nearest_selected(l, true);
            if (!next) next = nearest_selected(l, false);
            if (next) {
                canvas_set_current_layer(c, next);
                open_for = next;
            }
        }
        break;
    default:
        s->state |= SESSION_STATE_FAILED;
        return;
    }
    if (open_for && canvas_open_ancestors(c, open_for)) {
        canvas_relink_folders(c);
        history_view_state_note(c);
    }
    select_finish(c, solo_before);
}

// Finds the neighbouring shown layer, writes it into the argument and lets layer_select_session do
// the rest, so a step follows the same mode rules as a click. With no direction, or nowhere to go,
// it returns without marking the session failed.
void layer_select_step_session(Session* s)
{
    Canvas* c = canvas_of(s);
    auto* arg = static_cast<LayerSelectArgument*>(s->data);
    if (!arg || arg->direction == LAYER_STEP_NONE) return;
    const bool up = arg->direction == LAYER_STEP_UP;
    Layer* row = layer_row_of(c->current_layer);
    Layer* start = row;
    // Shift extends a range from its far end.
    if (row && arg->mode == LAYER_SELECT_RANGE && c->selected_count > 1) {
        Layer* top = nullptr;
        Layer* bottom = nullptr;
        for (Layer* l = c->layers.first; l; l = l->next)
            if (l->selected) {
                if (!top) top = l;
                bottom = l;
            }
        // Rows 3 to 5 selected with 5 current: a step up starts at 3 and reaches 2, and the range
        // then runs from 5 to 2. A step down goes from 3 to 4 and shrinks the range to 4 and 5.
        if (row == bottom) start = top;
        else if (row == top) start = bottom;
    }
    // Done before the search for a neighbour, so that the walk over shown layers starts from a row
    // that is itself shown.
    if (start && canvas_open_ancestors(c, start)) {
        canvas_relink_folders(c);
        history_view_state_note(c);
    }
    Layer* to = start ? (up ? layer_prev_shown(start) : layer_next_shown(start)) : nullptr;
    if (!to) {
        // At the end of the stack a range stays as it is. A plain step picks the row again, which
        // clears the other selected layers.
        if (arg->mode == LAYER_SELECT_RANGE || !row) return;
        to = row;
    }
    arg->layer_id = to->id;
    arg->part = LAYER_PART_LAYER;
    layer_select_session(s);
}

void folder_open_toggle_session(Session* s)
{
    Canvas* c = canvas_of(s);
    const u32 id = s->data ? *static_cast<const u32*>(s->data) : 0;
    Layer* l = id ? layer_row_of(canvas_find_layer(c, id)) : layer_row_of(c->current_layer);
    if (!l || !l->list) {
        s->state |= SESSION_STATE_FAILED;
        return;
    }
    l->open = !l->open;
    // The result is not needed here: the layer's own open flag has changed, so the folders are
    // relinked in either case.
    canvas_open_ancestors(c, l);
    canvas_relink_folders(c);
    history_view_state_note(c);
    refresh(c);
}

void layer_mark_toggle_session(Session* s)
{
    Canvas* c = canvas_of(s);
    const u32 id = s->data ? *static_cast<const u32*>(s->data) : 0;
    Layer* l = layer_row_of(canvas_find_layer(c, id));
    if (!l || !l->list) {
        s->state |= SESSION_STATE_FAILED;
        return;
    }
    l->folder_marked = !l->folder_marked;
    history_update_modified_state(c);
    if (canvas_hooks.update_undo_state) canvas_hooks.update_undo_state(c);
}

void selection_source_toggle_session(Session* s)
{
    Canvas* c = canvas_of(s);
    Layer* cur = layer_row_of(c->current_layer);
    if (!cur || !is_paint_type(cur)) {
        s->state |= SESSION_STATE_FAILED;
        return;
    }
    // One layer at most is the source: the flag moves, or goes when the
    // current layer already had it.
    const u8 was = cur->selection_source;
    // `was` has to be read before this loop, which clears the current layer's flag along with the
    // others.
    for (Layer* l = c->layers.first; l; l = l->next) l->selection_source = 0;
    cur->selection_source = !was;
    history_update_modified_state(c);
    if (canvas_hooks.update_undo_state) canvas_hooks.update_undo_state(c);
}

void show_alone_session(Session* s)
{
    Canvas* c = canvas_of(s);
    const u32 id = s->data ? *static_cast<const u32*>(s->data) : 0;
    Layer* l = id ? layer_row_of(canvas_find_layer(c, id)) : nullptr;
    // Id 0 is a valid request to end showing alone; just a nonzero id without a listed layer
    // fails.
    if (id && (!l || !l->list)) {
        s->state |= SESSION_STATE_FAILED;
        return;
    }
    // With layer 7 shown alone, id 7 gives 0 and id 9 gives 9.
    c->solo_layer_id = !l || l->id == c->solo_layer_id ? 0 : l->id;
    layer_visibility_changed(c);
}

namespace {

// The links must stay the first member: the session's list holds SessionItem pointers that are
// cast straight to this type.
struct VisibilityItem {
    SessionItem links;
    u32 layer_id;
    u32 reserved;
};
static_assert(sizeof(VisibilityItem) == 24, "24-byte items");

// Null when the allocation fails. The caller owns the item until a session has accepted it and
// must free it otherwise.
VisibilityItem* visibility_item(u32 layer_id)
{
    auto* it = static_cast<VisibilityItem*>(session_item_alloc_zeroed(sizeof(VisibilityItem)));
    if (it) it->layer_id = layer_id;
    return it;
}

// The value the drag gives, taken from its first item's layer; kept in
// the session's data block.
struct VisibilityDrag {
    u8 started;
    u8 value;
};

} // namespace

// May run several times in one drag as items arrive. Layers that already have the drag's value are
// skipped, so meeting an item again changes nothing, and the costly tail runs at most once per
// run.
void visibility_drag_session(Session* s)
{
    Canvas* c = canvas_of(s);
    auto* d = static_cast<VisibilityDrag*>(s->data);
    if ((s->state & SESSION_STATE_FAILED) || !d) return;
    auto* first_item = reinterpret_cast<VisibilityItem*>(s->work_items.first);
    if (!first_item) return;
    // The value is fixed on the first run. Reading it again later would find the first layer
    // already toggled and turn the drag around.
    if (!d->started) {
        Layer* first = layer_row_of(canvas_find_layer(c, first_item->layer_id));
        if (!first || !first->list) {
            s->state |= SESSION_STATE_FAILED;
            return;
        }
        d->started = 1;
        d->value = !first->visible;
    }
    bool changed = false;
    for (auto* it = reinterpret_cast<VisibilityItem*>(s->work_items.first); it;
         it = reinterpret_cast<VisibilityItem*>(it->links.next)) {
        Layer* l = layer_row_of(canvas_find_layer(c, it->layer_id));
        if (!l || !l->list || l->visible == d->value) continue;
        l->visible = d->value;
        changed = true;
    }
    if (changed) layer_visibility_changed(c);
}

int visibility_drag_push(Session* drag, u32 layer_id)
{
    // The worker identifies the kind of drag, and with it the type of the items and of the data
    // block.
    if (!drag || drag->worker != visibility_drag_session) return -1;
    VisibilityItem* it = visibility_item(layer_id);
    if (!it) return -1;
    // A refused item still belongs to this function and is freed here.
    if (session_drag_push(drag, it) != 0) {
        mem_free(it);
        return -1;
    }
    return 0;
}

int layer_visibility_drag_begin(Session** slot, Canvas* canvas, u32 layer_id)
{
    VisibilityItem* it = visibility_item(layer_id);
    if (!it) return -1;
    // The zeroed `started` makes the first run of the drag choose the value.
    const VisibilityDrag d = {};
    if (session_drag_begin(slot, visibility_drag_session, nullptr, nullptr, cmd_reply_refresh, 0, canvas, &d,
                           sizeof d, it) != 0) {
        mem_free(it);
        return -1;
    }
    return 0;
}
