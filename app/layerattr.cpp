// Layer attribute sessions: toggles, set-all, slider and link drags, effect,
// texture and blend mode choice, texture resync.
#include "app/layerattr.h"

#include "app/app.h"
#include "app/cmdframe.h"
#include "app/modal.h"
#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/effects.h"
#include "document/layer.h"
#include "document/layertag.h"
#include "document/layertiles.h"
#include "document/locks.h"
#include "document/render.h"
#include "document/session.h"
#include "document/targets.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/sarray.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerprops.h"
#include "history/undo.h"
#include "ui/docwin.h"

namespace {

// Collection filters of the attribute bodies.
constexpr u32 kPaintTypes = 0x1F8;                            // types 3 to 8
// Bit n admits layer type n: 0x1F0 is bits 4 to 8, and the filter above adds bit 3.
constexpr u32 kLayerTypes = 0x1F0;                            // types 4 to 8
constexpr u32 kTextured = kPaintTypes | LAYER_FILTER_NOT_PASS; // folders only with their own blend

// These are the values stored in LAYER_ATTR_ESEL. effect_select_session relies on the effects
// being numbered without a gap from fringe to halftone.
enum : i32 { EFFECT_NONE = 0, EFFECT_FRINGE = 1, EFFECT_BINARY = 2, EFFECT_HALFTONE = 3 };

Canvas* canvas_of(Session* s) { return static_cast<Canvas*>(s->object); }

// Tells whether a history step is in progress. Cancels use it to roll back only a step that
// exists, and the blend mode session uses it to recognise the first preview.
bool history_open(Canvas* c) { return c->history && c->history->open_session; }

void refresh(Canvas* c)
{
    if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
}


// What a drag of the attribute changes besides the composition: the paper
// texture's levels for its scale, the effect tiles for effect values.
void update_looks(Canvas* c, SparseArray* a, i32 index, bool final)
{
    const bool texture = index == LAYER_ATTR_PSCL;
    // Each index from LAYER_ATTR_CBTH up counts as an effect value, so the order of the attribute
    // numbers matters: one added in that range also updates the effect tiles.
    const bool effect = index == LAYER_ATTR_FRWD || index >= LAYER_ATTR_CBTH;
    for (u32 i = 0; Layer* l = layer_array_at(a, i); i++) {
        if (texture) layer_update_texture(c, l);
        if (effect) layer_update_effects(c, l, !final, final);
        layer_invalidate(c, l);
    }
}

// The caller owns the array and must destroy it. Allocation failure aborts the session, so callers
// do not test for null.
SparseArray* own_array()
{
    SparseArray* a = sarray_create();
    if (!a) err_abort();
    return a;
}

bool contains(SparseArray* a, const Layer* l)
{
    for (u32 i = 0; Layer* m = layer_array_at(a, i); i++)
        if (m == l) return true;
    return false;
}

} // namespace

// ---------------------------------------------------------------------------
// Set and toggle

bool layer_attr_applies(i32 index, const Layer* l)
{
    // Dependent attributes count only where their parent is in use: mask switches need a mask,
    // paper values a chosen paper, and effect values the matching effect. A drag uses this to
    // leave out layers on which the value would have no meaning.
    switch (index) {
    case LAYER_ATTR_USLM:
    case LAYER_ATTR_MVLM: return l->layer_mask != nullptr;
    case LAYER_ATTR_PVAL:
    case LAYER_ATTR_PSCL:
    case LAYER_ATTR_ITEX: return l->attrs[LAYER_ATTR_PSEL] != 0;
    case LAYER_ATTR_FRWD:
    case LAYER_ATTR_FRIN: return l->attrs[LAYER_ATTR_ESEL] == EFFECT_FRINGE;
    case LAYER_ATTR_CBTH: return l->attrs[LAYER_ATTR_ESEL] == EFFECT_BINARY;
    case LAYER_ATTR_BHSH:
    case LAYER_ATTR_BHLP:
    case LAYER_ATTR_BHAG: return l->attrs[LAYER_ATTR_ESEL] == EFFECT_HALFTONE;
    default: return true;
    }
}

void layer_attr_close(Canvas* c) { history_close_session(c, c->current_layer ? c->current_layer->id : 0); }

void layer_attr_begin(Canvas* c, i32 index, u32 flag)
{
    // Pending work and the layers' unflushed changes are settled before the step opens, so that
    // they do not become part of the attribute's undo step. The layers are read from the canvas's
    // first array, so the targets must be collected before this call.
    canvas_commit_pending(c);
    for (u32 i = 0; Layer* l = layer_array_at(c->arrays[0], i); i++) canvas_flush_layer(c, l);
    history_begin_session(c, LAYER_ATTR_SESSION_BASE + (u32)index, flag);
}

void layer_attr_set_all(Canvas* c, i32 index, i32 value) { layerop_set_attr_all_targets(c, index, value); }

void layer_attr_toggle_all(Canvas* c, i32 index)
{
    // A mixed selection is switched on first: 1, 0, 1 becomes all 1, and only 1, 1, 1 becomes all
    // 0.
    i32 all_on = 1;
    for (u32 i = 0; Layer* l = layer_array_at(c->arrays[0], i); i++)
        if (!l->attrs[index]) all_on = 0;
    layer_attr_set_all(c, index, all_on ? 0 : 1);
}

void clip_group_toggle_session(Session* s)
{
    Canvas* c = canvas_of(s);
    SparseArray* a = canvas_target_array(c);
    // Both tests come before layer_attr_begin, so a refused toggle leaves no step open.
    if (!layer_array_collect_targets(a, c, kPaintTypes) || layer_check_modifiable_all(c, a)) {
        cmd_session_fail(s, c);
        return;
    }
    layer_attr_begin(c, LAYER_ATTR_CGRP, 0);
    layer_attr_toggle_all(c, LAYER_ATTR_CGRP);
    canvas_rebuild_composition(c);
    canvas_invalidate_all(c);
    layer_attr_close(c);
    refresh(c);
}

// ---------------------------------------------------------------------------
// Slider drags

namespace {

#define ATTR_ITEM_CANCEL 0x1u
// One slider position on its way to the worker. The links must stay the first member, because the
// worker casts the queue's item pointers straight to this type.
struct AttrItem {
    SessionItem links;
    i32 value;
    u32 flags;
};
static_assert(sizeof(AttrItem) == 24, "24-byte items");

// State kept between the worker's runs. A drag is started once its history step is open and
// finished once that step is closed or rolled back; the end and cancel routines use these flags to
// avoid doing either twice.
struct AttrDrag {
    SparseArray* layers; // the targets, each marked by being here
    i32 index;
    // The old value that the slider position stands for: the largest among the targets, or the
    // first target's for the halftone angle.
    i32 reference;
    u8 started;
    u8 finished;
    u8 cancelled;
};

// Returns null when memory runs out. The item belongs to the caller until the session accepts it,
// so each caller frees it when queuing fails.
AttrItem* attr_item(i32 value, u32 flags)
{
    auto* it = static_cast<AttrItem*>(session_item_alloc_zeroed(sizeof(AttrItem)));
    if (it) {
        it->value = value;
        it->flags = flags;
    }
    return it;
}

// First step: the targets for which the attribute applies, their old values
// and the reference. False when there is none or one is locked.
bool attr_drag_start(Canvas* c, AttrDrag* d)
{
    const i32 index = d->index;
    SparseArray* a = canvas_target_array(c);
    // Paper attributes also take folders that have their own blend, opacity takes every paint
    // type, and the remaining attributes leave out type 3.
    const u32 filter = index == LAYER_ATTR_PVAL || index == LAYER_ATTR_PSCL ? kTextured
                       : index == LAYER_ATTR_OPAC                           ? kPaintTypes
                                                                            : kLayerTypes;
    layer_array_collect_targets(a, c, filter);
    layer_array_keep(a, [index](Layer* l) { return layer_attr_applies(index, l); });
    // Returning here is still free of side effects: no step is open and no layer has been touched.
    if (!sarray_count(a) || layer_check_modifiable_all(c, a)) return false;
    layer_attr_begin(c, index, 1);
    // The canvas's target array is refilled by other sessions, while these targets must stay the
    // same over all runs of the drag.
    d->layers = own_array();
    d->reference = 0;
    for (u32 i = 0; Layer* l = layer_array_at(a, i); i++) {
        targets_add(d->layers, l);
        // attr_old stays fixed for the whole drag. Each step is computed from it and a cancel
        // restores it, so rounding does not build up as the slider moves.
        l->attr_old = l->attr_new = l->attrs[index];
        if (i == 0 || l->attr_old > d->reference) d->reference = l->attr_old;
    }
    // Angles are shifted rather than scaled, so the first layer serves as the reference and not
    // the largest value.
    if (index == LAYER_ATTR_BHAG) d->reference = layer_array_at(d->layers, 0)->attr_old;
    d->started = 1;
    return true;
}

void attr_drag_apply(Canvas* c, AttrDrag* d, i32 value)
{
    for (u32 i = 0; Layer* l = layer_array_at(d->layers, i); i++) {
        l->attr_new = attr_drag_value(d->index, l->attr_old, d->reference, value);
        l->attrs[d->index] = l->attr_new;
        // Each layer's render set-up is renewed after its value changes and before the composition
        // is rebuilt from the layers.
        layer_setup_render(c, l);
    }
    canvas_rebuild_composition(c);
    // Passing false asks for the interim form of the effect update; attr_drag_finish asks for the
    // final one.
    update_looks(c, d->layers, d->index, false);
    refresh(c);
}

void attr_drag_finish(Canvas* c, AttrDrag* d)
{
    // The values are recorded while the step is still open; layer_attr_close below ends it.
    layerop_record_attrs(c, d->index, d->layers);
    canvas_rebuild_composition(c);
    // The changed bit is set only here, so a cancelled drag does not mark its layers as changed.
    for (u32 i = 0; Layer* l = layer_array_at(d->layers, i); i++) l->attr_changed |= 1u << d->index;
    update_looks(c, d->layers, d->index, true);
    layer_attr_close(c);
    d->finished = 1;
    refresh(c);
}

// Every drag ends here: a drag that started and did not finish puts every
// value back, and drops its step.
void attr_drag_cancel(Session* s)
{
    Canvas* c = canvas_of(s);
    auto* d = static_cast<AttrDrag*>(s->data);
    if (!d) return;
    // After a finished drag this block is skipped and only the layer array is released, which lets
    // attr_drag_end use this function as its clean-up.
    if (d->started && !d->finished) {
        for (u32 i = 0; Layer* l = layer_array_at(d->layers, i); i++) {
            l->attrs[d->index] = l->attr_old;
            layer_setup_render(c, l);
        }
        // Dropping the step follows the restored values, so the canvas is back as it was with
        // nothing left to undo.
        if (history_open(c)) history_cancel_session(c);
        canvas_rebuild_composition(c);
        update_looks(c, d->layers, d->index, true);
        canvas_invalidate_all(c);
        refresh(c);
        d->finished = 1;
    }
    sarray_destroy(&d->layers);
}

void attr_drag_end(Session* s)
{
    auto* d = static_cast<AttrDrag*>(s->data);
    // Only a drag that started, did not fail and was not cancelled is committed. Any other goes on
    // to the cancel below, which restores the old values if there are any to restore.
    if (d && d->started && !d->finished && !d->cancelled && !(s->state & SESSION_STATE_FAILED))
        attr_drag_finish(canvas_of(s), d);
    attr_drag_cancel(s);
}

} // namespace

i32 attr_drag_index(u16 kind)
{
    switch (kind) {
    case ATTR_DRAG_PAPER_VALUE: return LAYER_ATTR_PVAL;
    case ATTR_DRAG_PAPER_SCALE: return LAYER_ATTR_PSCL;
    case ATTR_DRAG_FRINGE_WIDTH: return LAYER_ATTR_FRWD;
    case ATTR_DRAG_FRINGE_VALUE: return LAYER_ATTR_FRIN;
    case ATTR_DRAG_BINARY_VALUE: return LAYER_ATTR_CBTH;
    case ATTR_DRAG_HALFTONE_SHAPE: return LAYER_ATTR_BHSH;
    case ATTR_DRAG_HALFTONE_LPI: return LAYER_ATTR_BHLP;
    case ATTR_DRAG_HALFTONE_ANGLE: return LAYER_ATTR_BHAG;
    // Any kind not listed is treated as an opacity drag.
    default: return LAYER_ATTR_OPAC;
    }
}

i32 attr_drag_value(i32 index, i32 old, i32 reference, i32 value)
{
    if (index == LAYER_ATTR_BHAG) {
        // Adds the slider's movement to each layer's own angle. Old 170 with reference 150 and
        // value 175 gives 195, which wraps to -165. With all three within -180 to 180 the sum
        // stays within 540 either way, so one correction is enough.
        i64 v = (i64)old + value - reference;
        if (v > 180) v -= 360;
        else if (v < -180) v += 360;
        return (i32)v;
    }
    // With a zero reference there is no proportion to keep, and dividing would fail, so each layer
    // takes the slider's value itself.
    if (reference == 0) return value;
    // Keeps the layers' proportions: with reference 100 and value 60, a layer at 100 goes to 60
    // and one at 50 to 30. The product is formed in 64 bits so it cannot overflow, and the
    // division drops the fraction.
    return (i32)((i64)old * value / reference);
}

void attr_drag_session(Session* s)
{
    Canvas* c = canvas_of(s);
    auto* d = static_cast<AttrDrag*>(s->data);
    if (!d || (s->state & SESSION_STATE_FAILED) || d->finished) return;
    // Only the newest value counts; a cancel anywhere in the batch wins.
    AttrItem* newest = nullptr;
    for (auto* it = reinterpret_cast<AttrItem*>(s->work_items.first); it;
         it = reinterpret_cast<AttrItem*>(it->links.next)) {
        if (it->flags & ATTR_ITEM_CANCEL) d->cancelled = 1;
        else newest = it;
    }
    if (d->cancelled) {
        attr_drag_cancel(s);
        return;
    }
    if (!newest) return;
    // The history step is opened by the first value that arrives, not when the drag is queued, so
    // a drag cancelled before that leaves no trace.
    if (!d->started && !attr_drag_start(c, d)) {
        cmd_session_fail(s, c);
        return;
    }
    attr_drag_apply(c, d, newest->value);
}

int layer_attribute_drag_begin(Session** slot, Canvas* canvas, u16 kind, i32 value)
{
    AttrItem* it = attr_item(value, 0);
    if (!it) return -1;
    AttrDrag d = {};
    d.index = attr_drag_index(kind);
    if (session_drag_begin(slot, attr_drag_session, attr_drag_end, attr_drag_cancel, cmd_reply_refresh, kind, canvas,
                           &d, sizeof d, it) != 0) {
        // The session did not take the item, so it is still this function's to free.
        mem_free(it);
        return -1;
    }
    return 0;
}

int layer_attribute_drag_push(Session* drag, i32 value)
{
    // Link drags are sessions too but carry items with another layout. Comparing the worker makes
    // sure that this item goes to code that can read it.
    if (!drag || drag->worker != attr_drag_session) return -1;
    AttrItem* it = attr_item(value, 0);
    if (!it) return -1;
    if (session_drag_push(drag, it) != 0) {
        mem_free(it);
        return -1;
    }
    return 0;
}

int layer_attribute_drag_cancel(Session** slot)
{
    Session* drag = *slot;
    if (!drag || drag->worker != attr_drag_session) return -1;
    // The cancel travels through the same queue as the values, so the worker restores the layers
    // itself. The drag is then ended in the usual way, and the cancelled flag keeps attr_drag_end
    // from committing it.
    AttrItem* it = attr_item(0, ATTR_ITEM_CANCEL);
    if (!it) return -1;
    if (session_drag_push(drag, it) != 0) {
        mem_free(it);
        return -1;
    }
    return session_drag_end(slot);
}

// ---------------------------------------------------------------------------
// Move groups

void layer_panel_refresh_post(Canvas* canvas, Layer* layer)
{
    struct RowReply {
        // Must stay first: the reply is handed back as a Session pointer and cast to this type.
        SessionReplyHead head;
        Canvas* canvas;
        u32 layer_id;
    };
    auto* r = static_cast<RowReply*>(session_reply_alloc(sizeof(RowReply) < 128 ? 128 : sizeof(RowReply)));
    if (!r) return; // a row not redrawn is redrawn with the panel's next refresh
    r->canvas = canvas;
    // The id is kept rather than the layer pointer, because the layer may be gone by the time the
    // reply is handled.
    r->layer_id = layer->id;
    session_post_reply(r, [](Session* record, u32) {
        auto* rr = reinterpret_cast<RowReply*>(record);
        layer_panel_refresh_row(rr->canvas, rr->layer_id);
    });
}

Layer* move_group_single_member(Canvas* c, i32 group)
{
    // Group 0 means not linked, so it has no members to look for.
    if (!group) return nullptr;
    Layer* only = nullptr;
    for (Layer* l = c->layers.first; l; l = l->next)
        if (l->attrs[LAYER_ATTR_MGID] == group) {
            // A second member settles the answer, so the search stops. Null therefore stands both
            // for an empty group and for one with several members.
            if (only) return nullptr;
            only = l;
        }
    return only;
}

// Takes the last remaining layer out of its group, as a link needs at least two. The link drag
// does the same through link_set instead, so that the change belongs to the drag and can be taken
// back with it.
void move_group_dissolve_single(Canvas* c, i32 group)
{
    Layer* last = move_group_single_member(c, group);
    if (!last) return;
    SparseArray* one = own_array();
    targets_add(one, last);
    layerop_set_attr_layers(c, LAYER_ATTR_MGID, 0, one);
    sarray_destroy(&one);
    layer_panel_refresh_post(c, last);
}

namespace {

// One layer the pointer passed over, named by id. As in AttrItem, the links have to come first for
// the worker's cast.
struct LinkItem {
    SessionItem links;
    u32 layer_id;
    u32 reserved;
};
static_assert(sizeof(LinkItem) == 24, "24-byte items");

// State of one link drag. The first usable layer fixes group and value, and every later layer is
// given that same value, so a single drag either links or unlinks.
struct LinkDrag {
    SparseArray* layers; // every layer changed, with its old group in attr_old
    i32 group;           // the current layer's group
    i32 value;           // what the drag gives: the group, or 0 to unlink
    u8 started;
    u8 touched;          // the first layer passed over decided the value
    u8 finished;
};

LinkItem* link_item(u32 layer_id)
{
    auto* it = static_cast<LinkItem*>(session_item_alloc_zeroed(sizeof(LinkItem)));
    if (it) it->layer_id = layer_id;
    return it;
}

void link_set(Canvas* c, LinkDrag* d, Layer* l, i32 value)
{
    // The old group is saved only on the first change. A layer that goes from 7 to 3 and then to 0
    // keeps 7 in attr_old, so a cancel restores the group it had before the drag.
    if (!contains(d->layers, l)) {
        l->attr_old = l->attrs[LAYER_ATTR_MGID];
        targets_add(d->layers, l);
    }
    l->attrs[LAYER_ATTR_MGID] = value;
    l->attr_new = value;
    layer_panel_refresh_post(c, l);
}

void link_drag_cancel(Session* s)
{
    Canvas* c = canvas_of(s);
    auto* d = static_cast<LinkDrag*>(s->data);
    if (!d) return;
    // Once finished is set, a call only releases the array; link_drag_finish ends with such a
    // call.
    if (d->started && !d->finished) {
        for (u32 i = 0; Layer* l = layer_array_at(d->layers, i); i++) l->attrs[LAYER_ATTR_MGID] = l->attr_old;
        if (history_open(c)) history_cancel_session(c);
        d->finished = 1;
    }
    sarray_destroy(&d->layers);
}

void link_drag_finish(Session* s)
{
    Canvas* c = canvas_of(s);
    auto* d = static_cast<LinkDrag*>(s->data);
    if (!d || !d->started || d->finished || (s->state & SESSION_STATE_FAILED)) {
        // A drag whose worker never opened a step is marked as failed, so that it does not pass
        // for a completed change.
        if (d && !d->started) s->state |= SESSION_STATE_FAILED;
        link_drag_cancel(s);
        return;
    }
    // A group named after another layer is named after the current one, so
    // that the group keeps a name while its first member leaves.
    Layer* cur = c->current_layer;
    // With current layer 12 in group 5, all members of group 5 move to group 12. Going through
    // link_set adds members the drag did not touch to the recorded layers, so undo covers them as
    // well.
    if (cur && d->group && d->group != (i32)cur->id && cur->attrs[LAYER_ATTR_MGID] == d->group)
        for (Layer* l = c->layers.first; l; l = l->next)
            if (l->attrs[LAYER_ATTR_MGID] == d->group) link_set(c, d, l, (i32)cur->id);
    // Nothing is recorded when no layer changed, for example when the drag passed only over the
    // current layer or locked ones.
    if (sarray_count(d->layers)) layerop_record_attrs(c, LAYER_ATTR_MGID, d->layers);
    for (u32 i = 0; Layer* l = layer_array_at(d->layers, i); i++) l->attr_changed |= 1u << LAYER_ATTR_MGID;
    layer_attr_close(c);
    d->finished = 1;
    link_drag_cancel(s);
}

} // namespace

void move_group_drag_session(Session* s)
{
    Canvas* c = canvas_of(s);
    auto* d = static_cast<LinkDrag*>(s->data);
    if (!d || (s->state & SESSION_STATE_FAILED) || d->finished) return;
    // A layer that has an owner is represented by it, since the group is kept on the owner. The
    // layers passed over are treated the same way below.
    Layer* cur = c->current_layer && c->current_layer->owner ? c->current_layer->owner : c->current_layer;
    if (!d->started) {
        SparseArray* a = canvas_target_array(c);
        if (!cur || !layer_array_collect_targets(a, c, kPaintTypes) || layer_check_modifiable_all(c, a)) {
            cmd_session_fail(s, c);
            return;
        }
        layer_attr_begin(c, LAYER_ATTR_MGID, 0);
        d->layers = own_array();
        d->started = 1;
    }
    for (auto* it = reinterpret_cast<LinkItem*>(s->work_items.first); it;
         it = reinterpret_cast<LinkItem*>(it->links.next)) {
        Layer* l = canvas_find_layer(c, it->layer_id);
        if (l && l->owner) l = l->owner;
        // Skips ids that no longer exist, layers outside a list, the current layer itself and
        // layers that cannot be modified. They do not decide the drag's direction either.
        if (!l || !l->list || l == cur || layer_check_modifiable(c, l)) continue;
        if (!d->touched) {
            // A current layer without a group starts one named after its own id, such as 12 for
            // layer 12.
            d->group = cur->attrs[LAYER_ATTR_MGID] ? cur->attrs[LAYER_ATTR_MGID] : (i32)cur->id;
            // If the first layer is already in group 12, the whole drag unlinks with value 0. If
            // it is in no group or another one, the whole drag links with value 12.
            d->value = l->attrs[LAYER_ATTR_MGID] == d->group ? 0 : d->group;
            // The current layer has to carry the new group too, or the group would have only the
            // layers passed over.
            if (d->value && !cur->attrs[LAYER_ATTR_MGID]) link_set(c, d, cur, d->group);
            d->touched = 1;
        }
        // Read before link_set overwrites it, because the group left behind must be checked
        // afterwards. If group 5 holds A and B and B moves to 12, A is alone and is set to 0. When
        // unlinking, the one left may be the current layer.
        const i32 left = l->attrs[LAYER_ATTR_MGID];
        // Passing over the same layer again changes nothing.
        if (left == d->value) continue;
        link_set(c, d, l, d->value);
        // A group left with one member is no group.
        if (Layer* last = move_group_single_member(c, left)) link_set(c, d, last, 0);
    }
    canvas_invalidate_all(c);
    refresh(c);
}

int layer_link_drag_begin(Session** slot, Canvas* canvas, u32 layer_id)
{
    LinkItem* it = link_item(layer_id);
    if (!it) return -1;
    const LinkDrag d = {};
    if (session_drag_begin(slot, move_group_drag_session, link_drag_finish, link_drag_cancel, cmd_reply_refresh, 0,
                           canvas, &d, sizeof d, it) != 0) {
        mem_free(it);
        return -1;
    }
    return 0;
}

int layer_link_drag_push(Session* drag, u32 layer_id)
{
    if (!drag || drag->worker != move_group_drag_session) return -1;
    LinkItem* it = link_item(layer_id);
    if (!it) return -1;
    if (session_drag_push(drag, it) != 0) {
        mem_free(it);
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Effect, texture, blend mode

void effect_select_session(Session* s)
{
    Canvas* c = canvas_of(s);
    const i32 asked = *static_cast<const i32*>(s->data);
    SparseArray* a = canvas_target_array(c);
    if (!layer_array_collect_targets(a, c, kLayerTypes) || layer_check_modifiable_all(c, a)) {
        cmd_session_fail(s, c);
        return;
    }
    // A number outside the known effects removes the effect instead of being stored.
    const i32 kind = asked >= EFFECT_FRINGE && asked <= EFFECT_HALFTONE ? asked : EFFECT_NONE;
    // The fringe is a raster layer's; the other effects any layer's.
    if (kind == EFFECT_FRINGE) layer_array_keep(a, [](Layer* l) { return l->type == LAYER_TYPE_NORM; });
    // The fringe filter can empty the list after the first test passed, so it is tested again
    // before a step is opened.
    if (!sarray_count(a)) {
        cmd_session_fail(s, c);
        return;
    }
    layer_attr_begin(c, LAYER_ATTR_ESEL, 0);
    for (u32 i = 0; Layer* l = layer_array_at(a, i); i++) {
        // The change is recorded as a pair around the assignment: this call must see the old
        // effect, and the one with true must see the new one.
        layerop_record_effect_change(c, l, false);
        l->attrs[LAYER_ATTR_ESEL] = kind;
        l->attr_changed |= 1u << LAYER_ATTR_ESEL;
        layer_setup_render(c, l);
        layerop_record_effect_change(c, l, true);
    }
    canvas_rebuild_composition(c);
    // The effect tiles are made in a second pass, after every layer has its new setting and the
    // composition has been rebuilt.
    for (u32 i = 0; Layer* l = layer_array_at(a, i); i++) layer_update_effects(c, l, false, true);
    canvas_invalidate_all(c);
    layer_attr_close(c);
    refresh(c);
}

int effect_select_run(Canvas* canvas, i32 kind)
{
    // During a modal operation the choice is ignored, and the result is 0 just as when there is no
    // canvas.
    if (!canvas || modal_state.number) return 0;
    return cmd_run_session(effect_select_session, canvas, &kind);
}

void texture_select_session(Session* s)
{
    Canvas* c = canvas_of(s);
    const auto* t = static_cast<const TextureChoice*>(s->data);
    SparseArray* a = canvas_target_array(c);
    if (!layer_array_collect_targets(a, c, kTextured) || layer_check_modifiable_all(c, a)) {
        cmd_session_fail(s, c);
        return;
    }
    layer_attr_begin(c, LAYER_ATTR_PSEL, 0);
    for (u32 i = 0; Layer* l = layer_array_at(a, i); i++) {
        // Recorded before the name is replaced, since both the name and the id change between the
        // two records.
        layerop_record_paper_change(c, l, false);
        if (layer_set_paper_name(l, t->name) < 0) err_abort();
        // A choice without a name removes the texture: the id becomes 0, which layer_attr_applies
        // reads as no paper.
        l->attrs[LAYER_ATTR_PSEL] = t->name ? (i32)t->id : 0;
        l->attr_changed |= 1u << LAYER_ATTR_PSEL;
        layer_setup_render(c, l);
        layerop_record_paper_change(c, l, true);
    }
    canvas_rebuild_composition(c);
    for (u32 i = 0; Layer* l = layer_array_at(a, i); i++) layer_update_texture(c, l);
    canvas_invalidate_all(c);
    layer_attr_close(c);
    refresh(c);
}

int texture_select_run(Canvas* canvas, const TextureChoice* texture)
{
    if (!canvas || !texture || modal_state.number) return 0;
    TextureChoice t = *texture;
    return cmd_run_session(texture_select_session, canvas, &t);
}

namespace {

// What blend_mode_set_run passes to its session: the mode tells a preview, a choice and an
// abandoned browse apart, and the value is the blend mode to apply.
struct BlendArgument {
    u32 mode;
    i32 value;
};

} // namespace

void blend_mode_set_session(Session* s)
{
    Canvas* c = canvas_of(s);
    const auto* arg = static_cast<const BlendArgument*>(s->data);
    SparseArray* a = canvas_target_array(c);
    // Has to be read before layer_attr_begin, which would make the answer true on the first
    // preview as well.
    const bool opening = !history_open(c);
    if (!layer_array_collect_targets(a, c, kPaintTypes)) {
        cmd_session_fail(s, c);
        return;
    }
    // The first preview opens the step and records the values from before
    // the browsing; later previews only change the values, the choice
    // records the values after.
    if (opening) {
        layer_attr_begin(c, LAYER_ATTR_BLND, 0);
        // Saved only when the step opens. On later previews the attribute already holds a
        // previewed mode, which must not replace the original.
        for (u32 i = 0; Layer* l = layer_array_at(a, i); i++) l->attr_old = l->attrs[LAYER_ATTR_BLND];
        layerop_record_attrs_before(c, LAYER_ATTR_BLND, a);
    }
    for (u32 i = 0; Layer* l = layer_array_at(a, i); i++) {
        l->attrs[LAYER_ATTR_BLND] = l->attr_new = arg->value;
        l->attr_changed |= 1u << LAYER_ATTR_BLND;
        layer_setup_render(c, l);
    }
    canvas_rebuild_composition(c);
    canvas_invalidate_all(c);
    // Only a choice or an abandon ends the step. After a preview it stays open, and the next call
    // continues in it. A choice without an earlier preview opens and closes the step in one call.
    if (arg->mode == BLEND_CHOOSE) {
        layerop_record_attrs_after(c, LAYER_ATTR_BLND, a);
        layer_attr_close(c);
    } else if (arg->mode == BLEND_ABANDON) {
        // The roll-back applies the values from before the browsing.
        history_cancel_session(c);
    }
    refresh(c);
}

int blend_mode_set_run(Canvas* canvas, u32 mode, i32 value)
{
    if (!canvas || mode > BLEND_ABANDON) return -1;
    BlendArgument arg = {mode, value};
    if (mode == BLEND_PREVIEW) {
        // A preview still waiting is out of date once a newer one arrives, so it is dropped and
        // quick browsing does not queue up work.
        session_cancel_pending(SESSION_KIND_BLEND_PREVIEW, canvas);
        return session_queue_background(blend_mode_set_session, nullptr, nullptr, SESSION_KIND_BLEND_PREVIEW, canvas,
                                        &arg, sizeof arg);
    }
    // A preview left waiting could run after the step has ended, find none open and begin a new
    // one. Removing it first prevents that.
    session_cancel_pending(SESSION_KIND_BLEND_PREVIEW, canvas);
    return cmd_run_session(blend_mode_set_session, canvas, &arg);
}

void textures_resync_session(Session*)
{
    // Without the service or its lookup function, each name counts as not found and the layers get
    // id 0, but they keep their names for a later resync.
    u32 (*find)(const wchar_t*) = layerop_other_services ? layerop_other_services->paper_find : nullptr;
    for (Canvas* c = canvas_list.first; c; c = c->next) {
        bool changed = false;
        for (Layer* l = c->layers.first; l; l = l->next) {
            // The same rule as the kTextured filter, written out because this walks all layers of
            // every canvas and not the targets: a folder counts only if it has a blend mode of its
            // own.
            const bool carries = (l->type >= LAYER_TYPE_NORM && l->type <= LAYER_TYPE_TEXT) ||
                                 (l->type == LAYER_TYPE_FOLD && l->attrs[LAYER_ATTR_BLND] != 0);
            if (!carries || !l->paper_name || !l->paper_name[0]) continue;
            // The name identifies the texture, and the id only says where it is found at present.
            // The id is therefore looked up afresh, without opening a history step.
            const i32 id = find ? (i32)find(l->paper_name) : 0;
            if (l->attrs[LAYER_ATTR_PSEL] == id) continue;
            l->attrs[LAYER_ATTR_PSEL] = id;
            layer_setup_render(c, l);
            layer_update_texture(c, l);
            changed = true;
        }
        // Canvases in which no id changed skip the costly rebuild and redraw.
        if (!changed) continue;
        canvas_rebuild_composition(c);
        if (canvas_hooks.refresh_layer_effects) canvas_hooks.refresh_layer_effects(c);
        canvas_invalidate_all(c);
        refresh(c);
    }
}

int textures_resync_run()
{
    const int r = session_run_sync(textures_resync_session, nullptr, nullptr, nullptr, nullptr);
    // The session was run synchronously, so the current canvas's window is refreshed with the new
    // ids already in place.
    if (app_current_canvas) docwin_refresh_layer_state(app_current_canvas);
    return r;
}
