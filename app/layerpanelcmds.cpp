// Handlers of the layer selection, visibility, lock and attribute commands,
// and the bodies of visibility, linking, setting an attribute and the locks.
#include "app/layerpanelcmds.h"

#include "app/app.h"
#include "app/cmdframe.h"
#include "app/commands.h"
#include "app/filecmds.h"
#include "app/keys.h"
#include "app/layerattr.h"
#include "app/layersel.h"
#include "app/uitext.h"
#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/effects.h"
#include "document/layer.h"
#include "document/layertag.h"
#include "document/layertree.h"
#include "document/locks.h"
#include "document/session.h"
#include "document/targets.h"
#include "foundation/err.h"
#include "foundation/sarray.h"
#include "history/history_api.h"
#include "history/layerprops.h"
#include "ui/docwin.h"
#include "view/movebeh.h"

namespace {

// Bit n of these masks stands for layer type n, so 0x1F8 (bits 3 to 8) differs from 0x1F0 only in
// admitting type 3. They serve both as the bit test of type_in and as the filter given to
// layer_array_collect_targets, where LAYER_FILTER_* flags may be added, so a changed mask affects
// both ways of choosing targets.
constexpr u32 kPaintTypes = 0x1F8; // types 3 to 8
constexpr u32 kLayerTypes = 0x1F0; // types 4 to 8
constexpr u32 kLinework = 0x40;
constexpr u32 kLockTypes = 0x1FF8; // types 3 to 12

Canvas* canvas_of(Session* s) { return static_cast<Canvas*>(s->object); }

// The bound comes first because shifting a 32-bit value by 32 or more is undefined. For type 6 and
// 0x1F8 the shift leaves 7, whose low bit is set, so the layer is in; for type 9 it leaves 0.
bool type_in(u32 bits, const Layer* l) { return l->type < 32 && (bits >> l->type & 1); }

// A folder with blend attribute 0 counts as pass-through; attribute_fits keeps PVAL and PSCL off
// such folders.
bool is_pass_through(const Layer* l) { return l->type == LAYER_TYPE_FOLD && l->attrs[LAYER_ATTR_BLND] == 0; }

// Called at the end of a body, once its changes are complete; without a hook it does nothing.
void refresh(Canvas* c)
{
    if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
}

// The layer of a panel argument: not a float, not a mask; 0 is the current
// layer's row.
Layer* argument_layer(Canvas* c, const LayerPanelArgument* arg)
{
    // A null argument and a zero id both mean the current row, so a caller that must tell "no
    // layer named" from "current layer" has to test layer_id itself, as the attribute and lock
    // bodies do.
    if (!arg || !arg->layer_id) return layer_row_of(c->current_layer);
    Layer* l = canvas_find_layer(c, arg->layer_id);
    // An id that cannot be used gives null and never falls back to the current layer, so a stale
    // id makes the command refuse instead of changing another layer.
    if (!l || !l->list || l->float_owner || l->type == LAYER_TYPE_LMSK) return nullptr;
    return l;
}

// A selected layer stands for every selected layer of types 3 to 8; an
// unselected one of those types for itself. False for any other layer.
bool collect_selected_or_one(Canvas* c, SparseArray* a, Layer* l)
{
    // The callers pass the canvas's shared target array, which may still hold the layers of an
    // earlier command.
    sarray_reset(a);
    if (l->selected) {
        for (Layer* m = c->layers.first; m; m = m->next)
            if (m->selected && type_in(kPaintTypes, m)) targets_add(a, m);
    } else if (type_in(kPaintTypes, l)) {
        targets_add(a, l);
    }
    return sarray_count(a) != 0;
}

// Shown while the canvas shows one layer alone: the layer itself, the
// folders that lead to it and whatever it contains.
bool shown_alone(Canvas* c, Layer* l)
{
    // When the solo id finds no layer, nothing counts as hidden by the show-alone state.
    Layer* solo = canvas_find_top_layer(c, c->solo_layer_id);
    if (!solo) return true;
    for (Layer* p = l; p; p = layer_parent_folder(p))
        if (p == solo) return true;
    // The first walk accepts what lies inside the solo layer, this one the folders around it. With
    // layers A and B in folder F and A alone shown, F passes here, while B fails both walks and
    // counts as hidden.
    for (Layer* p = solo; p; p = layer_parent_folder(p))
        if (p == l) return true;
    return false;
}

// The handlers' view of the panel: the current layer's row and the folder
// marked for visibility changes of the current canvas.
u32 current_row_id(Canvas* c)
{
    // The panel's record is used only when it describes this canvas and names a row; otherwise the
    // row is worked out from the canvas itself.
    if (layer_panel_state.canvas == c && layer_panel_state.current_layer_id) return layer_panel_state.current_layer_id;
    Layer* row = layer_row_of(c->current_layer);
    return row ? row->id : 0;
}

u32 marked_folder_id(Canvas* c)
{
    // Here the panel's answer stands even when it is 0, meaning no folder is marked; the layer
    // list is searched only when the panel shows another canvas.
    if (layer_panel_state.canvas == c) return layer_panel_state.marked_folder_id;
    for (Layer* l = c->layers.first; l; l = l->next)
        if (l->folder_marked) return l->id;
    return 0;
}

u32 argument_id(Canvas* c, void* argument)
{
    const auto* a = static_cast<const LayerPanelArgument*>(argument);
    // A missing argument and a zero id both fall back to the current row, and the result is 0 when
    // there is no row either.
    return a && a->layer_id ? a->layer_id : current_row_id(c);
}

} // namespace

// ---------------------------------------------------------------------------
// Bodies

void layer_visibility_session(Session* s)
{
    Canvas* c = canvas_of(s);
    Layer* l = argument_layer(c, static_cast<const LayerPanelArgument*>(s->data));
    SparseArray* a = canvas_target_array(c);
    if (!l || !collect_selected_or_one(c, a, l)) {
        s->state |= SESSION_STATE_FAILED;
        return;
    }
    // A layer hidden by the show-alone state comes back by ending that
    // state, not by a toggle the user would not see.
    if (c->solo_layer_id) {
        // One target hidden by the show-alone state is enough to end that state. The body then
        // returns with the visible flags untouched, so the same command given again does the
        // toggle.
        for (u32 i = 0; Layer* t = layer_array_at(a, i); i++)
            if (!shown_alone(c, t)) {
                c->solo_layer_id = 0;
                layer_visibility_changed(c);
                return;
            }
    }
    // The named layer decides for all targets, so a mixed selection ends up uniform: if it is
    // visible and two other selected layers are hidden, all three end hidden.
    const u8 value = !l->visible;
    for (u32 i = 0; Layer* t = layer_array_at(a, i); i++) t->visible = value;
    layer_visibility_changed(c);
}

// Links the targets to the current layer's move group or, when the named layer is already in that
// group, takes them out of it. A group is a shared nonzero MGID value and 0 means no group. All
// refusals come before layer_attr_begin, so a refused command opens no step.
void layer_link_session(Session* s)
{
    Canvas* c = canvas_of(s);
    Layer* l = argument_layer(c, static_cast<const LayerPanelArgument*>(s->data));
    Layer* cur = layer_row_of(c->current_layer);
    SparseArray* a = canvas_target_array(c);
    if (!l || !cur || !collect_selected_or_one(c, a, l) || layer_check_modifiable_all(c, a)) {
        cmd_session_fail(s, c);
        return;
    }
    const i32 own = cur->attrs[LAYER_ATTR_MGID];
    // A current layer without a group founds one under its own id. With current layer 12 ungrouped
    // and a named layer in group 5, group and value are both 12 and 5 is noted as a group being
    // left; had the named layer been in 12, value would be 0, which unlinks.
    const i32 group = own ? own : (i32)cur->id;
    const i32 value = l->attrs[LAYER_ATTR_MGID] == group ? 0 : group;
    // The groups the targets leave, to dissolve those left with one member.
    i32 left[64];
    u32 left_count = 0;
    // The old groups must be read before any attribute is set, as the values are overwritten
    // below. The same group may be noted more than once.
    for (u32 i = 0; Layer* t = layer_array_at(a, i); i++) {
        const i32 g = t->attrs[LAYER_ATTR_MGID];
        if (t != cur && g && g != value && left_count < 64) left[left_count++] = g;
    }
    // Drops the current layer, which is handled separately, and the layers that already have the
    // wanted value.
    layer_array_keep(a, [cur, value](Layer* t) { return t != cur && t->attrs[LAYER_ATTR_MGID] != value; });
    // The current layer alone has nothing to link with: going on would
    // make it a group of one, or record a step that changes nothing.
    if (!sarray_count(a)) {
        cmd_session_fail(s, c);
        return;
    }
    layer_attr_begin(c, LAYER_ATTR_MGID, 0);
    // Only a newly founded group needs the current layer written too. It goes through an array of
    // its own because the target array still holds the other layers.
    if (value && !own) {
        SparseArray* one = sarray_create();
        if (!one) err_abort();
        targets_add(one, cur);
        layerop_set_attr_layers(c, LAYER_ATTR_MGID, group, one);
        sarray_destroy(&one);
        layer_panel_refresh_post(c, cur);
    }
    if (sarray_count(a)) layerop_set_attr_layers(c, LAYER_ATTR_MGID, value, a);
    for (u32 i = 0; Layer* t = layer_array_at(a, i); i++) layer_panel_refresh_post(c, t);
    // Must follow the attribute changes, since only then have the targets left their old groups,
    // and must precede layer_attr_close so that it belongs to the same step.
    for (u32 i = 0; i < left_count; i++) move_group_dissolve_single(c, left[i]);
    // Unlinking the last other member leaves the current layer alone too.
    if (!value) move_group_dissolve_single(c, group);
    layer_attr_close(c);
    refresh(c);
}

namespace {

// The filter and the layer test of setting attribute `index`.
u32 attribute_filter(i32 index)
{
    // Filter for collecting the current targets; attribute_fits is its counterpart for a single
    // unselected layer. A type rule changed in one must be changed in the other, or the same
    // attribute would accept different layers depending on the selection.
    switch (index) {
    case LAYER_ATTR_USLM:
    case LAYER_ATTR_MVLM: return kPaintTypes | LAYER_FILTER_EXPAND;
    case LAYER_ATTR_PVAL:
    case LAYER_ATTR_PSCL: return kPaintTypes | LAYER_FILTER_NOT_PASS;
    case LAYER_ATTR_ITEX: return kLinework;
    default: return index >= LAYER_ATTR_FRWD ? kLayerTypes : kPaintTypes;
    }
}

// LAYER_FILTER_NOT_PASS of the filter appears here as the is_pass_through test;
// LAYER_FILTER_EXPAND has no counterpart, as a single layer stands for itself.
bool attribute_fits(i32 index, const Layer* l)
{
    switch (index) {
    case LAYER_ATTR_PVAL:
    case LAYER_ATTR_PSCL: return type_in(kPaintTypes, l) && !is_pass_through(l);
    case LAYER_ATTR_ITEX: return l->type == LAYER_TYPE_LIWK;
    default: return type_in(index >= LAYER_ATTR_FRWD ? kLayerTypes : kPaintTypes, l);
    }
}


} // namespace

// Sets attribute words[0] to words[1] on one unselected layer or on the collected targets. The
// argument must not be null; its handler sees to that.
void layer_set_attribute_session(Session* s)
{
    Canvas* c = canvas_of(s);
    const auto* arg = static_cast<const LayerPanelArgument*>(s->data);
    const i32 index = (i32)arg->words[0];
    const i32 value = (i32)arg->words[1];
    // The paper and the effect are chosen with their names and properties
    // recorded (texture and effect choice), never as a bare number.
    if (index < 0 || index >= LAYER_ATTR_COUNT || index == LAYER_ATTR_PSEL || index == LAYER_ATTR_ESEL) {
        cmd_session_fail(s, c);
        return;
    }
    SparseArray* a = canvas_target_array(c);
    Layer* l = arg->layer_id ? argument_layer(c, arg) : nullptr;
    if (arg->layer_id && !l) {
        cmd_session_fail(s, c);
        return;
    }
    // A named layer that is selected, or no named layer, means the whole set of targets; only an
    // unselected one is changed alone.
    if (l && !l->selected) {
        if (!attribute_fits(index, l)) {
            cmd_session_fail(s, c);
            return;
        }
        sarray_reset(a);
        targets_add(a, l);
    } else {
        layer_array_collect_targets(a, c, attribute_filter(index));
    }
    // From USLM upwards the type filter is not enough, and each layer is asked whether the
    // attribute applies to it. This can empty the array, hence the count test after it.
    if (index >= LAYER_ATTR_USLM) layer_array_keep(a, [index](Layer* t) { return layer_attr_applies(index, t); });
    if (!sarray_count(a) || layer_check_modifiable_all(c, a)) {
        cmd_session_fail(s, c);
        return;
    }
    layer_attr_begin(c, index, 0);
    layer_attr_set_all(c, index, value);
    canvas_rebuild_composition(c);
    // Two attributes need follow-up work on each layer, done before the canvas is invalidated so
    // that the redraw shows the result.
    for (u32 i = 0; Layer* t = layer_array_at(a, i); i++) {
        if (index == LAYER_ATTR_ITEX) layer_update_texture(c, t);
        if (index == LAYER_ATTR_BHSH) layer_update_effects(c, t, false, true);
    }
    canvas_invalidate_all(c);
    layer_attr_close(c);
    refresh(c);
}

// Toggles lock k, 0 to 3, on one unselected layer or on the collected targets. The lock attributes
// must lie in sequence from LAYER_ATTR_LOC0, because the index is computed by adding k.
void layer_lock_session(Session* s)
{
    Canvas* c = canvas_of(s);
    const auto* arg = static_cast<const LayerPanelArgument*>(s->data);
    const u32 k = arg->words[0];
    SparseArray* a = canvas_target_array(c);
    Layer* l = arg->layer_id ? argument_layer(c, arg) : nullptr;
    if (k > 3 || (arg->layer_id && !l)) {
        cmd_session_fail(s, c);
        return;
    }
    if (l && !l->selected) {
        sarray_reset(a);
        // A layer of an unsuitable type leaves the array empty, and the count test further down
        // refuses the command.
        if (type_in(kLockTypes, l)) targets_add(a, l);
    } else {
        layer_array_collect_targets(a, c, kLockTypes);
    }
    // Lock 3 skips both the modifiable check and the type filter, so it reaches all of types 3 to
    // 12. For the others the check runs before the filter, so a target that would be filtered out
    // can still make the command refuse.
    if (k < 3) {
        if (layer_check_modifiable_all(c, a)) {
            cmd_session_fail(s, c);
            return;
        }
        // Vector and text layers keep only the painting and moving locks;
        // ruler layers have no pixels to keep or paint.
        layer_array_keep(a, [k](Layer* t) {
            // These comparisons rely on the numeric order of the layer types: a new type placed
            // between PATT and TEXT would get locks 1 and 2 but not 0.
            if (t->type <= LAYER_TYPE_PATT || t->type == LAYER_TYPE_INTERNAL) return true;
            return (k == 1 || k == 2) && t->type <= LAYER_TYPE_TEXT;
        });
    }
    if (!sarray_count(a)) {
        cmd_session_fail(s, c);
        return;
    }
    const i32 index = LAYER_ATTR_LOC0 + (i32)k;
    layer_attr_begin(c, index, 0);
    layer_attr_toggle_all(c, index);
    canvas_rebuild_composition(c);
    layer_attr_close(c);
    refresh(c);
}

namespace {

// The layer's type doubles as the slot number, so the range test must come before the slot is set.
void ruler_current_session(Session* s)
{
    Canvas* c = canvas_of(s);
    const auto* arg = static_cast<const LayerPanelArgument*>(s->data);
    Layer* l = canvas_find_layer(c, arg->layer_id);
    if (!l || l->type < RULER_SLOT_FIRST_KIND || l->type > RULER_SLOT_LAST_KIND) {
        s->state |= SESSION_STATE_FAILED;
        return;
    }
    canvas_set_current_ruler_layer(c, l->type, l);
    canvas_invalidate_all(c);
    refresh(c);
}

// Empty because session_run_sync takes a work function, while cmd_view_new hands its open record
// over with the reply, view_open_reply.
void view_new_work(Session*) {}

} // namespace

// ---------------------------------------------------------------------------
// Handlers

int cmd_layer_lock(u32 id, const CommandState*, void* argument)
{
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    LayerPanelArgument a = {};
    if (argument) a.layer_id = static_cast<const LayerPanelArgument*>(argument)->layer_id;
    // The lock commands need consecutive ids starting at Layer_LockPxo. A lower id wraps round to
    // a huge unsigned number, which the session refuses as k > 3.
    a.words[0] = id - ui_text_id(L"Layer_LockPxo");
    return cmd_run_session(layer_lock_session, c, &a);
}

int cmd_layer_clip_group(u32, const CommandState*, void*)
{
    return app_current_canvas ? cmd_run_session(clip_group_toggle_session, app_current_canvas, nullptr) : 0;
}

int cmd_layer_selection_source(u32, const CommandState*, void*)
{
    return app_current_canvas ? cmd_run_select_session(selection_source_toggle_session, app_current_canvas, nullptr)
                              : 0;
}

int cmd_layer_select(u32 id, const CommandState*, void* argument)
{
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    u32 mode = 0;
    // The three menu commands fix the mode by their id and ignore the argument; any other id takes
    // it from words[0], or 0 without an argument.
    if (id == ui_text_id(L"Layer_SelectLaymask")) mode = LAYER_CLICK_SWAP;
    else if (id == ui_text_id(L"Layer_SelectBody")) mode = LAYER_CLICK_BODY;
    else if (id == ui_text_id(L"Layer_SelectMask")) mode = LAYER_CLICK_MASK;
    else if (argument) mode = static_cast<const LayerPanelArgument*>(argument)->words[0];
    LayerSelectArgument a = {};
    // Only MOVE_CMD_SELECT_LAYER may name another layer; the other ids work on the current row
    // even when an argument is passed.
    a.layer_id = id == MOVE_CMD_SELECT_LAYER ? argument_id(c, argument) : current_row_id(c);
    a.mode = (u8)(mode & 0xFF);
    // The flags are tested in order, so swap wins over mask and mask over body when several are
    // set. The test uses the full mode, while a.mode keeps only its low 8 bits.
    a.part = mode & LAYER_CLICK_SWAP   ? LAYER_PART_SWAP
             : mode & LAYER_CLICK_MASK ? LAYER_PART_MASK
             : mode & LAYER_CLICK_BODY ? LAYER_PART_BODY
                                       : LAYER_PART_LAYER;
    return cmd_run_select_session(layer_select_session, c, &a);
}

int cmd_layer_select_step(u32 id, const CommandState*, void*)
{
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    LayerSelectArgument a = {};
    // Any id other than Layer_SelectPrev steps down.
    a.direction = id == ui_text_id(L"Layer_SelectPrev") ? LAYER_STEP_UP : LAYER_STEP_DOWN;
    a.mode = keys_state.modifiers & KEYS_SHIFT ? LAYER_SELECT_RANGE : LAYER_SELECT_PLAIN;
    // The reply scrolls the list to the layer the step chose.
    return cmd_run_select_session(layer_select_step_session, c, &a);
}

int cmd_layer_open_folder(u32, const CommandState*, void* argument)
{
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    u32 layer_id = argument_id(c, argument);
    return cmd_run_select_session(folder_open_toggle_session, c, &layer_id);
}

int cmd_layer_change_visibility(u32 id, const CommandState*, void* argument)
{
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    LayerPanelArgument a = {};
    a.layer_id = id == ui_text_id(L"Layer_ChangeVisMarked") ? marked_folder_id(c) : argument_id(c, argument);
    // A zero id must stop here: the session would read it as the current layer, and the
    // marked-folder command would then toggle a layer nobody marked.
    if (!a.layer_id) return 0;
    return cmd_run_session(layer_visibility_session, c, &a);
}

int cmd_layer_show_alone(u32 id, const CommandState*, void* argument)
{
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    u32 layer_id = id == ui_text_id(L"Layer_ShowAloneMarked") ? marked_folder_id(c) : argument_id(c, argument);
    if (!layer_id) return 0;
    return cmd_run_select_session(show_alone_session, c, &layer_id);
}

int cmd_layer_marking(u32, const CommandState*, void* argument)
{
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    u32 layer_id = argument_id(c, argument);
    return cmd_run_session(layer_mark_toggle_session, c, &layer_id);
}

int cmd_layer_set_attribute(u32, const CommandState*, void* argument)
{
    Canvas* c = app_current_canvas;
    // The session reads the words without a null test, so a call without an argument ends here.
    if (!c || !argument) return 0;
    LayerPanelArgument a = *static_cast<const LayerPanelArgument*>(argument);
    return cmd_run_session(layer_set_attribute_session, c, &a);
}

int cmd_layer_link(u32, const CommandState*, void* argument)
{
    Canvas* c = app_current_canvas;
    if (!c || !argument) return 0;
    LayerPanelArgument a = *static_cast<const LayerPanelArgument*>(argument);
    return cmd_run_session(layer_link_session, c, &a);
}

int cmd_layer_ruler_current(u32, const CommandState*, void* argument)
{
    Canvas* c = app_current_canvas;
    if (!c || !argument) return 0;
    LayerPanelArgument a = *static_cast<const LayerPanelArgument*>(argument);
    // Runs as a select session, unlike the attribute and lock commands, and the body opens no
    // attribute step.
    return cmd_run_select_session(ruler_current_session, c, &a);
}

int cmd_view_new(u32 id, const CommandState*, void*)
{
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    // The open record of a view: zeroed, its first byte the floating flag.
    u8 open[32] = {};
    open[0] = id == ui_text_id(L"View_NewFloating") ? 1 : 0;
    return session_run_sync(view_new_work, nullptr, view_open_reply, c, open);
}
