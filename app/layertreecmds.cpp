// Layer folders, copies (also from another canvas), deleting and applying
// layer masks, the stack order, erasing and filling.
#include "app/layercmds.h"

#include "app/app.h"
#include "app/cmdframe.h"
#include "app/commands.h"
#include "app/notice.h"
#include "app/uitext.h"
#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/layer.h"
#include "document/layername.h"
#include "document/layertag.h"
#include "document/layertree.h"
#include "document/locks.h"
#include "document/targets.h"
#include "foundation/err.h"
#include "foundation/sarray.h"
#include "history/combine.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/layerorder.h"
#include "history/pixop.h"
#include "raster/rect.h"
#include "ui/colour.h"
#include "ui/docwin.h"

#include <cstring>
#include <vector>

// Gives the canvas that cmd_spad_erase works on. It is null until something sets it, and the
// command then does nothing.
Canvas* (*layer_cmd_spad_canvas)();

namespace {

enum : u32 {
    SESSION_LAYNEW = 12,
    SESSION_LAYDUP = 13,
    SESSION_LAYFILL = 20,
    SESSION_LAYERASE = 21,
    SESSION_LAYREORD = 27,
    SESSION_LMDEL = 54,
    SESSION_LMAPPLY = 55,
};

Canvas* session_canvas(Session* s) { return (Canvas*)s->object; }

// A command without an argument gets zeros. Id 0 matches no layer in `unselected`, so the bodies
// fall back to the selection or the current layer.
LayerArgument argument_or_zeros(const void* argument)
{
    LayerArgument a = {};
    if (argument) a = *(const LayerArgument*)argument;
    return a;
}

u32 current_id(Canvas* c) { return c->current_layer ? c->current_layer->id : 0; }

// The layer of the argument when it is a listed layer that is not selected.
Layer* unselected(Canvas* c, u32 id) { return id ? canvas_find_unselected_top_layer(c, id) : nullptr; }

} // namespace

// ---------------------------------------------------------------------------
// New folder

namespace {

// With a position given, an empty folder is made there. Otherwise the argument's layer, or else
// the selection, goes into the new folder, and with neither an empty folder is made at the current
// layer. Refusals happen before the history step is opened, so they leave no step behind.
void new_folder_session(Session* s)
{
    Canvas* c = session_canvas(s);
    const LayerArgument a = *(const LayerArgument*)s->data;
    SparseArray* t = layer_cmd_array(c, 0);
    Layer* position = unselected(c, a.position_id);
    u32 enclosed = 0;
    if (!position) {
        if (Layer* l = unselected(c, a.layer_id)) {
            targets_add(t, l);
            enclosed = 1;
        } else if (c->has_selected) {
            enclosed = layer_array_collect_targets(t, c, LAYER_FILTER_TYPES);
        }
        // The first target sets where the folder goes. Without targets the position may be null,
        // which is why the depth is read only when something is enclosed.
        position = enclosed ? (Layer*)sarray_get(t, 0) : layer_cmd_current(c);
        // The folder takes the position's level and its members go one deeper: for a position at
        // depth 2, level 3 is checked.
        if (enclosed && !layerop_check_depth(c, position->folder_depth + 1u, true)) {
            cmd_session_fail(s, c);
            return;
        }
    }
    history_begin_session(c, SESSION_LAYNEW, 0);
    LayerNewParams p = {};
    p.type = LAYER_TYPE_FOLD;
    p.clip = enclosed ? 1 : 0;
    Layer* folder = layerop_create_layer(c, position, &p);
    if (!folder) {
        cmd_session_fail(s, c);
        return;
    }
    history_name_from_layer(c, folder);
    // Enclosed layers are moved in once the folder exists. Only an empty folder is made current
    // here.
    if (enclosed) {
        layerop_reorder_layers(c, folder, REORDER_INTO_FIRST);
    } else {
        canvas_set_current_layer(c, folder);
    }
    layer_cmd_finish(c, folder);
}

} // namespace

int cmd_layer_new_folder(u32, const CommandState*, void* argument)
{
    LayerArgument a = argument_or_zeros(argument);
    return layer_cmd_run(new_folder_session, &a);
}

// ---------------------------------------------------------------------------
// Copies

namespace {

// The copies' deepest folder level at the base depth, counted over the
// source layers (folders one level below the base, their members their own
// depth below the folder, one more for a member folder).
bool copies_fit(const std::vector<Layer*>& sources, u32 base)
{
    // Example with base 1: a source folder at depth 0 gives 2, a folder inside it at depth 1 gives
    // 1 - 0 + 1 + 1 = 3, and a layer in that one at depth 2 gives 2 - 0 + 1 = 3, so the deepest
    // level is 3. Sources that are not folders add nothing to the base.
    u32 deepest = base;
    for (Layer* s : sources) {
        if (s->type != LAYER_TYPE_FOLD) continue;
        if (deepest < base + 1) deepest = base + 1;
        Layer* end = layer_after_subtree(s);
        for (Layer* m = s->next; m && m != end; m = m->next) {
            const u32 d = m->folder_depth - s->folder_depth + base + (m->type == LAYER_TYPE_FOLD ? 1u : 0u);
            if (deepest < d) deepest = d;
        }
    }
    return deepest <= LAYER_FOLDER_DEPTH_MAX;
}

// A copy is selected after its actions were added. Undo and redo take the
// selection from the step's start and then from each action's selected
// byte, so the copy's actions carry the byte the command left it with:
// redo selects the copies as the command did.
void note_selected(Canvas* c, Layer* copy)
{
    // Works on the step still open, so it must run before layer_cmd_finish; without an open step
    // it does nothing.
    HistorySession* step = history_open_session(c);
    if (!step) return;
    for (HistoryAction* a = (HistoryAction*)step->actions.first; a; a = a->next)
        if (a->layid == copy->id) a->laysel = copy->selected;
}

} // namespace

// Copies layers within a canvas or from another one. It gathers the sources, finds the position,
// checks the folder depth and builds the movement group map, all before the step opens, so a
// refusal leaves the layers and the history as they were. The session runs on the receiving
// canvas; the source canvas comes in the argument, and null means the same canvas.
void cmd_layers_transfer(Session* s)
{
    Canvas* c = session_canvas(s);
    const LayerArgument a = *(const LayerArgument*)s->data;
    canvas_flush_dirty(c);
    Canvas* src = a.source ? a.source : c;
    const bool same = src == c;

    std::vector<Layer*> sources;
    bool from_selection = false;
    // The id of a selected layer fails this test on purpose of the fallback: the whole selection
    // is then copied, not that layer alone.
    if (Layer* l = unselected(src, a.layer_id)) {
        sources.push_back(l);
    } else if (src->has_selected) {
        SparseArray* t = layer_cmd_array(src, 0);
        layer_array_collect_targets(t, src, LAYER_FILTER_TYPES);
        // The list is kept apart from the canvas's shared target array, so the long loop below
        // does not depend on what that array holds later.
        for (u32 i = 0, n = sarray_count(t); i < n; i++) sources.push_back((Layer*)sarray_get(t, (i32)i));
        from_selection = true;
    } else if (Layer* cur = layer_cmd_current(src)) {
        sources.push_back(cur);
    }
    if (sources.empty()) {
        notice_post(c, ui_text_id(L"Notice_NoTarLay"));
        cmd_session_fail(s, c);
        return;
    }

    Layer* position = a.position_id ? canvas_find_top_layer(c, a.position_id) : nullptr;
    if (!position) position = layer_cmd_current(c);
    // A position inside what is copied, or inside a selected folder, moves
    // out to the outermost such folder: the copies land above what they copy.
    if (position) {
        // Each folder that matches on the way up replaces the one before, so the outermost wins:
        // for a position in B inside A, both selected, the result is A.
        Layer* outer = nullptr;
        for (Layer* p = layer_parent_folder(position); p; p = layer_parent_folder(p)) {
            bool copied = false;
            // Layers of another canvas cannot be folders around a position in this one, so the
            // comparison is made just for a copy within one canvas.
            if (same)
                for (Layer* x : sources) copied |= x == p;
            if (copied || p->selected) outer = p;
        }
        if (outer) position = outer;
    }
    const u32 base = position ? position->folder_depth : 0;
    if (!copies_fit(sources, base)) {
        notice_post_key(c, LAYEROP_NOTICE_FOLDER_DEPTH);
        cmd_session_fail(s, c);
        return;
    }

    MoveGroupMap map = {};
    // Frees the map on leaving the function, whichever way that happens.
    struct MapGuard {
        MoveGroupMap* m;
        ~MapGuard() { movegroup_map_free(m); }
    } guard{&map};
    // Null tells the map builders that the selection is the source rather than one layer.
    Layer* single = from_selection ? nullptr : sources[0];
    if (same) movegroup_map_build(&map, from_selection, src, single);
    else movegroup_map_build_inside(&map, from_selection, src, single);

    // Cleared before the step opens: its start records then hold no
    // selected layer, and redo selects only what the copies' actions say,
    // as the command does (the sources are not selected afterwards).
    canvas_clear_layer_selection(c);
    history_begin_session(c, SESSION_LAYDUP, 0);
    Layer* first = nullptr;
    for (Layer* sl : sources) {
        // The chosen layer keeps its own movement group; the members copied
        // with a folder follow the map.
        Layer* copy = layerop_duplicate_layer(c, position, sl->folder_depth, sl, same, nullptr);
        if (from_selection) {
            copy->selected = 1;
            note_selected(c, copy);
        }
        if (!first) first = copy;
        if (sl->type != LAYER_TYPE_FOLD) continue;
        Layer* end = layer_after_subtree(sl);
        // The members are listed before the first is copied. Within one canvas the copies enter
        // the same list, and following `next` during the copying could run into them.
        std::vector<Layer*> members;
        for (Layer* m = sl->next; m && m != end; m = m->next) members.push_back(m);
        // Members are passed the depth of the copied folder, not their own, so their nesting below
        // it is kept, as copies_fit counted it.
        for (Layer* m : members) layerop_duplicate_layer(c, position, sl->folder_depth, m, false, &map);
    }
    canvas_set_current_layer(c, first);
    layer_cmd_finish(c, first);
}

int cmd_layer_copy(u32, const CommandState*, void* argument)
{
    LayerArgument a = argument_or_zeros(argument);
    return layer_cmd_run(cmd_layers_transfer, &a);
}

// Runs on the target canvas. The source is handed over as a pointer and must stay alive until the
// session has run.
int layers_transfer_run(Canvas* target, Canvas* source, u32 source_layer_id)
{
    LayerArgument a = {};
    a.source = source;
    a.layer_id = source_layer_id;
    return cmd_run_session(cmd_layers_transfer, target, &a);
}

// ---------------------------------------------------------------------------
// Delete, and layer masks

namespace {

// Returns the number of layers whose masks are meant. A named layer that has a mask is taken
// alone, even when it is part of a selection; otherwise the masked layers come from the canvas.
u32 mask_targets(Canvas* c, SparseArray* t, u32 layer_id)
{
    sarray_reset(t);
    Layer* l = layer_id ? canvas_find_top_layer(c, layer_id) : nullptr;
    if (l && l->layer_mask) {
        targets_add(t, l);
        return 1;
    }
    u32 filter = LAYER_FILTER_HAS_MASK;
    if (c->has_selected && c->edit_target) filter |= LAYER_FILTER_FOLDERS_PLAIN;
    return layer_array_collect_targets(t, c, filter);
}

void mask_delete_session(Session* s)
{
    Canvas* c = session_canvas(s);
    const LayerArgument a = *(const LayerArgument*)s->data;
    SparseArray* t = layer_cmd_array(c, 0);
    if (!mask_targets(c, t, a.layer_id) || layer_check_paintable_all(c, t)) {
        cmd_session_fail(s, c);
        return;
    }
    history_begin_session(c, SESSION_LMDEL, 0);
    // The owners are copied out first, so the deletions do not depend on the shared target array.
    std::vector<Layer*> owners;
    for (u32 i = 0, n = sarray_count(t); i < n; i++) owners.push_back((Layer*)sarray_get(t, (i32)i));
    for (Layer* l : owners) layerop_delete_layer_mask(c, l);
    // The current layer may have been one of these masks, so it is set anew once they are gone.
    canvas_set_current_layer(c, layer_cmd_current(c));
    layer_cmd_finish(c, nullptr);
}

void mask_apply_session(Session* s)
{
    Canvas* c = session_canvas(s);
    const LayerArgument a = *(const LayerArgument*)s->data;
    SparseArray* t = layer_cmd_array(c, 0);
    Layer* l = a.layer_id ? canvas_find_top_layer(c, a.layer_id) : nullptr;
    if (l && l->layer_mask) targets_add(t, l);
    else layer_array_collect_targets(t, c, LAYER_FILTER_HAS_MASK);
    if (!sarray_count(t) || layer_check_paintable_all(c, t)) {
        cmd_session_fail(s, c);
        return;
    }
    history_begin_session(c, SESSION_LMAPPLY, 0);
    std::vector<Layer*> owners;
    for (u32 i = 0, n = sarray_count(t); i < n; i++) owners.push_back((Layer*)sarray_get(t, (i32)i));
    for (Layer* o : owners) {
        // Only ordinary pixel layers take the mask into their pixels; other targets keep theirs.
        if (o->type != LAYER_TYPE_NORM) continue;
        canvas_flush_layer(c, o);
        // The order matters: the action is added before the pixels change and finished after, and
        // the mask is deleted last because applying it still needs it.
        HistoryAction* act = history_add_action(c, o, HAT_PAINT);
        pixop_apply_layer_mask(c, o, act);
        history_action_finish_pixels(act, c, o);
        layerop_delete_layer_mask(c, o);
    }
    canvas_set_current_layer(c, layer_cmd_current(c));
    layer_cmd_finish(c, nullptr);
}

} // namespace

int cmd_layer_delete(u32, const CommandState*, void* argument)
{
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    // An argument decides by its own mask word, even when that is 0. The panel's state counts only
    // for a call without one.
    const bool masks = argument ? ((const LayerArgument*)argument)->mask != 0 : layer_panel_state.editing_mask != 0;
    if (masks) {
        LayerArgument a = argument_or_zeros(argument);
        return cmd_run_session(mask_delete_session, c, &a);
    }
    LayerDeleteArgument d = {};
    if (argument) d.layer_id = ((const LayerArgument*)argument)->layer_id;
    return cmd_run_session(layer_delete_session, c, &d);
}

int cmd_layer_mask_delete(u32, const CommandState*, void* argument)
{
    LayerArgument a = argument_or_zeros(argument);
    return layer_cmd_run(mask_delete_session, &a);
}

int cmd_layer_mask_apply(u32, const CommandState*, void* argument)
{
    LayerArgument a = argument_or_zeros(argument);
    return layer_cmd_run(mask_apply_session, &a);
}

// ---------------------------------------------------------------------------
// Order

namespace {

// In the order of the four command ids, since cmd_layer_reorder subtracts the first id: 0x2013D
// gives 2, ORDER_TOP.
enum : u32 { ORDER_FORWARD, ORDER_BACKWARD, ORDER_TOP, ORDER_BOTTOM };

// The bottom layer at depth 0 named "Background" and protected from moving
// keeps its place under every reorder.
bool is_fixed_background(Layer* l)
{
    // A layer with another below it is not the bottom one. Either of the two locks is enough, but
    // the whole formatted name must match, letter case included.
    if (!l || l->next || l->folder_depth != 0) return false;
    if (!(l->lock_bits & (LAYER_LOCK_MOVE | LAYER_LOCK_ALL))) return false;
    wchar_t name[LAYER_NAME_MAX];
    layer_format_name(l, name);
    return wcscmp(name, app_text(L"LayNam_Background", L"Background")) == 0;
}

Layer* last_layer(Canvas* c)
{
    Layer* l = c->layers.first;
    while (l && l->next) l = l->next;
    return l;
}

// reorder_session reads the direction alone; move_session reads the other three and ignores the
// direction.
struct OrderArgument {
    u32 direction;
    u32 layer_id, destination_id, relation; // moves to a destination
};

// The targets: all selected layers when the current one is selected, else
// the current layer alone.
u32 order_targets(Canvas* c, SparseArray* t, Layer* grabbed)
{
    if (grabbed->selected) return layer_array_collect_targets(t, c, LAYER_FILTER_TYPES);
    return layer_array_collect_one(t, grabbed, LAYER_FILTER_TYPES, nullptr, nullptr);
}

// Turns a direction into a reference layer and a relation to it, then checks and carries out the
// move as one step. A direction that finds no reference fails before the step opens, except for
// the bottom, where null is allowed.
void reorder_session(Session* s)
{
    Canvas* c = session_canvas(s);
    const OrderArgument a = *(const OrderArgument*)s->data;
    SparseArray* t = layer_cmd_array(c, 0);
    Layer* grabbed = layer_cmd_current(c);
    if (!grabbed || !order_targets(c, t, grabbed)) {
        cmd_session_fail(s, c);
        return;
    }
    const u32 n = sarray_count(t);
    Layer* first = (Layer*)sarray_get(t, 0);
    Layer* last = (Layer*)sarray_get(t, (i32)n - 1);
    Layer* reference = nullptr;
    u32 relation = REORDER_BEFORE;
    switch (a.direction) {
    case ORDER_FORWARD:
        // With nothing shown above, the reference stays null and the command fails below. When the
        // row above is the folder that holds the layer, BEFORE takes the layer out, above that
        // folder.
        reference = layer_prev_shown(first);
        if (!reference) break;
        // With the first target at depth 0 and the row above at depth 2, the reference is the
        // sibling folder at depth 0, so the layer goes in one level, not two.
        if (reference->folder_depth > first->folder_depth) {
            // The last member of an open folder just above: into it, at its bottom.
            reference = layer_prev_sibling(first);
            relation = REORDER_INTO_LAST;
        }
        break;
    case ORDER_BACKWARD: {
        // A folder looks past its own members; otherwise the next row could be one of them and the
        // folder would be moved into itself.
        Layer* after = last->type == LAYER_TYPE_FOLD ? layer_after_subtree(last) : layer_next_shown(last);
        // At the very bottom of depth 0 there is no parent folder either, so the reference is null
        // and the command fails.
        if (!after || after->folder_depth < last->folder_depth) {
            // The last member of its folder leaves it, below the folder.
            reference = layer_parent_folder(last);
            relation = REORDER_AFTER;
        } else if (after->type == LAYER_TYPE_FOLD && after->open) {
            reference = after;
            relation = REORDER_INTO_FIRST;
        } else {
            reference = after;
            // Going backward stops above the fixed background instead of passing it.
            relation = is_fixed_background(after) ? REORDER_BEFORE : REORDER_AFTER;
        }
        break;
    }
    case ORDER_TOP:
        reference = c->layers.first;
        relation = REORDER_BEFORE;
        break;
    default: {
        Layer* bottom = last_layer(c);
        if (is_fixed_background(bottom)) {
            reference = bottom;
            relation = REORDER_BEFORE;
        } else {
            // The reference stays null: with AFTER that stands for the end of the stack, which is
            // why the bottom is exempt from the test below.
            relation = REORDER_AFTER;
        }
        break;
    }
    }
    const bool needs_reference = a.direction != ORDER_BOTTOM;
    if ((needs_reference && !reference) || !layerop_check_reorder(c, grabbed, reference, relation, true)) {
        cmd_session_fail(s, c);
        return;
    }
    history_begin_session(c, SESSION_LAYREORD, 0);
    layerop_reorder_layers(c, reference, relation);
    layer_cmd_finish(c, grabbed);
}

// The move to an explicit destination. If the grabbed layer is selected, the whole selection goes
// with it, otherwise that layer alone.
void move_session(Session* s)
{
    Canvas* c = session_canvas(s);
    const OrderArgument a = *(const OrderArgument*)s->data;
    Layer* grabbed = canvas_find_top_layer(c, a.layer_id);
    Layer* destination = canvas_find_top_layer(c, a.destination_id);
    SparseArray* t = layer_cmd_array(c, 0);
    if (!grabbed || !destination || !order_targets(c, t, grabbed) ||
        !layerop_check_reorder(c, grabbed, destination, a.relation, true)) {
        cmd_session_fail(s, c);
        return;
    }
    history_begin_session(c, SESSION_LAYREORD, 0);
    layerop_reorder_layers(c, destination, a.relation);
    layer_cmd_finish(c, grabbed);
}

} // namespace

int cmd_layer_reorder(u32 id, const CommandState*, void*)
{
    Canvas* c = app_current_canvas;
    // The range test also keeps the unsigned subtraction below from wrapping around.
    if (!c || id < 0x2013B || id > 0x2013E) return 0;
    OrderArgument a = {id - 0x2013B, 0, 0, 0};
    const int r = cmd_run_session(reorder_session, c, &a);
    // The result is not tested, so the panel shows the current layer after a refused move as well.
    if (c->current_layer) layer_panel_show_layer(c, layer_cmd_current(c)->id);
    return r;
}

int cmd_layer_move(u32, const CommandState*, void* argument)
{
    if (!app_current_canvas || !argument) return 0;
    const LayerArgument* l = (const LayerArgument*)argument;
    OrderArgument a = {0, l->layer_id, l->position_id, l->relation};
    // The relation comes straight from the argument, so values beyond the last known one are
    // turned away before a session runs.
    if (a.relation > REORDER_INTO_LAST) return 0;
    return cmd_run_session(move_session, app_current_canvas, &a);
}

// ---------------------------------------------------------------------------
// Erase and fill

namespace {

// Targets of Erase and Fill; 0 when refused (with the notice).
u32 paint_targets(Canvas* c, SparseArray* t, const LayerColourArgument& a)
{
    // A named layer outside the selection is taken by itself: its mask when the mask is asked for,
    // else the layer. A named layer without a mask then leaves the list empty, and the command is
    // refused.
    if (Layer* l = unselected(c, a.layer_id)) {
        sarray_reset(t);
        if (a.mask) {
            if (l->layer_mask) targets_add(t, l->layer_mask);
        } else {
            layer_array_collect_one(t, l, 0, nullptr, nullptr);
            // Adds the members at every depth without looking at their type; erase_session and
            // fill_session pick the types they can treat.
            if (l->type == LAYER_TYPE_FOLD) {
                Layer* end = layer_after_subtree(l);
                for (Layer* m = l->next; m && m != end; m = m->next) targets_add(t, m);
            }
        }
    } else {
        layer_array_collect_paint_targets(t, c, 0x1F0);
    }
    // One check covers the whole list, so a single refusal stops the command for all targets.
    if (!sarray_count(t) || layer_check_paintable_all(c, t)) return 0;
    return sarray_count(t);
}

bool is_pixel(const Layer* l) { return l->type == LAYER_TYPE_NORM || l->type == LAYER_TYPE_LMSK; }
bool is_vector(const Layer* l) { return l->type == LAYER_TYPE_LIWK || l->type == LAYER_TYPE_SHAP; }

// Erasing is a fill with a colour whose top byte is cleared: 0xFF336699 becomes 0x00336699. Vector
// layers are treated as well as pixel layers and masks; folders and other types among the targets
// are passed over.
void erase_session(Session* s)
{
    Canvas* c = session_canvas(s);
    const LayerColourArgument a = *(const LayerColourArgument*)s->data;
    SparseArray* t = layer_cmd_array(c, 0);
    if (!paint_targets(c, t, a)) {
        cmd_session_fail(s, c);
        return;
    }
    // What floats above a layer (a moved or transformed selection's
    // content) is part of what the layer shows: it drops into its layer in
    // this step and is erased with it; undo floats it again.
    history_begin_session(c, SESSION_LAYERASE, 1);
    // The foreground made transparent: ordinary layers empty, layers that
    // keep their opacity and masks take the second colour's value.
    const PixelFillColor colour = {a.foreground & 0x00FFFFFFu, a.background};
    std::vector<Layer*> layers;
    for (u32 i = 0, n = sarray_count(t); i < n; i++) layers.push_back((Layer*)sarray_get(t, (i32)i));
    for (Layer* l : layers)
        if (is_pixel(l) || is_vector(l)) layerop_fill_layer(c, l, &colour);
    canvas_invalidate_all(c);
    history_close_session(c, current_id(c));
}

// Differs from erase_session in keeping the foreground's top byte, in passing over vector layers
// and in opening its step with 0 as the last value.
void fill_session(Session* s)
{
    Canvas* c = session_canvas(s);
    const LayerColourArgument a = *(const LayerColourArgument*)s->data;
    SparseArray* t = layer_cmd_array(c, 0);
    if (!paint_targets(c, t, a)) {
        cmd_session_fail(s, c);
        return;
    }
    history_begin_session(c, SESSION_LAYFILL, 0);
    const PixelFillColor colour = {a.foreground, a.background};
    std::vector<Layer*> layers;
    for (u32 i = 0, n = sarray_count(t); i < n; i++) layers.push_back((Layer*)sarray_get(t, (i32)i));
    for (Layer* l : layers)
        if (is_pixel(l)) layerop_fill_layer(c, l, &colour);
    canvas_invalidate_all(c);
    history_close_session(c, current_id(c));
}

// The two colours are read when the command is given and travel in the argument, so the session
// does not look at the colour panel itself.
LayerColourArgument colour_argument(const void* argument)
{
    const LayerArgument a = argument_or_zeros(argument);
    LayerColourArgument k = {};
    k.foreground = colour_main_word();
    k.background = colour_sub_word();
    k.layer_id = a.layer_id;
    k.mask = a.mask;
    return k;
}

} // namespace

int cmd_layer_erase(u32, const CommandState*, void* argument)
{
    LayerColourArgument k = colour_argument(argument);
    return layer_cmd_run(erase_session, &k);
}

int cmd_layer_fill(u32, const CommandState*, void* argument)
{
    LayerColourArgument k = colour_argument(argument);
    return layer_cmd_run(fill_session, &k);
}

// Works on the canvas the hook returns, not on the current one. The zeroed argument names no
// layer, so paint_targets collects the targets from that canvas, and both colours are 0.
int cmd_spad_erase(u32, const CommandState*, void*)
{
    Canvas* spad = layer_cmd_spad_canvas ? layer_cmd_spad_canvas() : nullptr;
    if (!spad) return 0;
    LayerColourArgument k = {};
    return cmd_run_spad_session(erase_session, spad, &k);
}
