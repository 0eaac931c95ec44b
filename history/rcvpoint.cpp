// Recovery points: begun with one entry per layer, filled entry by entry,
// queued with their new parts, or abandoned.
#include "history/rcvpoint.h"

#include <cstring>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/layer.h"
#include "document/layername.h"
#include "document/layertag.h"
#include "document/tilegrid.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "history/bgtask.h"
#include "history/capture.h"
#include "history/histmem.h"
#include "history/layerlife.h"
#include "history/layerprops.h"
#include "history/history.h"
#include "history/stepfile.h"
#include "history/viewstate.h"

namespace {

// What the build keeps of each entry (the layer's fields of an ongoing
// point).
struct BuildSlot {
    // Slots, payload entries and parts share one index, so slot i, the i-th RecoveryPointEntry and
    // the i-th RecoveryPointPart all describe the same layer.
    u32 layer_id;
    // Both pending flags start at 1 and drop to 0 once the step is reused or sealed. looked_up
    // tells "no earlier part exists" from "not searched yet", since previous is null in both
    // cases.
    u8 props_pending, content_pending, looked_up;
    RecoveryPointPart* previous; // this layer's part in an earlier point
    HistorySession* content;     // the loadcont step being filled
};

// Hangs on Canvas::recovery_build while a point is under construction. Its mere presence is the
// test for that, so a canvas can build only one point at a time.
struct RecoveryBuild {
    HistorySession* point;
    // Borrowed from the cvcreate action, which belongs to the point; build_free must not free it.
    SectorMemoryStream* entries; // the cvcreate payload
    BuildSlot* slots;
    u32 capacity;
    // Entries below next have been passed by the ordered walk. Entries above it may be filled
    // already, because a layer change fills its own entry out of turn.
    u32 next, count;
};

const u32 PART_SECTOR = 8192;
const u32 ACTION_LAYRPAP = 35; // "layrpap*"
// part_ref finds a part by division, while the stream holds the parts back to back, so the part
// size must divide the sector evenly. With 32-byte parts there would be 256 per sector, and part
// 300 would be number 44 of sector 1.
const u32 PARTS_PER_SECTOR = PART_SECTOR / sizeof(RecoveryPointPart);

RecoveryBuild* build_of(Canvas* c) { return c ? (RecoveryBuild*)c->recovery_build : nullptr; }

void notice_failed(Canvas* c)
{
    if (c && c->history) history_post_notice(c->history, HISTORY_MSG_RCV_POINT, HISTORY_ERR_DATA);
}

// Frees the bookkeeping alone. The point and its part steps live on, so a caller that still needs
// the point must read it from the build first, as abandon_quiet does.
void build_free(Canvas* c)
{
    RecoveryBuild* b = build_of(c);
    if (!b) return;
    mem_free(b->slots);
    mem_free(b);
    c->recovery_build = nullptr;
}

// The index is written only on a match; callers must not read it after a null result.
BuildSlot* slot_of(RecoveryBuild* b, u32 layer_id, u32* index)
{
    for (u32 i = 0; i < b->count; i++)
        if (b->slots[i].layer_id == layer_id) {
            if (index) *index = i;
            return &b->slots[i];
        }
    return nullptr;
}

// A zeroed part step of the recovery point's layer: named by the stamp, its
// parent id the layer id.
HistorySession* part_step(CanvasHistory* h, u32 type, u64 stamp, u32 layer_id)
{
    // The stamp as step id is what earlier_part compares to recognise a stored layer state. The
    // initial reference is the one the part holds; each later point that reuses the step adds its
    // own.
    auto* s = (HistorySession*)mem_alloc_moderated_zero(sizeof(HistorySession));
    if (!s) return nullptr;
    s->history = h;
    s->session_type = type;
    s->step_id = stamp;
    s->parent_id = layer_id;
    s->refcount = 1;
    s->loaded = 1;
    s->msg_failed = HISTORY_MSG_RCV_FAILED;
    s->msg_fatal = HISTORY_MSG_RCV_FATAL;
    return s;
}

// Before and after stamps are equal because a part records a state, not a change.
void layer_facts(HistoryAction* a, Layer* l)
{
    a->layid = l->id;
    a->layvis = l->visible;
    a->laysel = l->selected;
    a->props_before = a->props_after = l->props_stamp;
    a->content_before = a->content_after = l->content_stamp;
}

HistoryAction* add_action(HistorySession* s, u32 type, Layer* l)
{
    HistoryAction* a = history_action_create(type);
    if (!a) return nullptr;
    if (l) layer_facts(a, l);
    history_session_add_action(s, a);
    return a;
}

// A step of an earlier point that already stores this (stamp, layer):
// reused, so that two points never write the same file for one layer state
// (releasing the older would delete the file the newer needs).
HistorySession* earlier_part(CanvasHistory* h, HistorySession* point, u32 layer_id, u64 stamp, bool props,
                             RecoveryPointPart* previous)
{
    // The part found by the lookup in fill_entry is tried first, as the cheap case; the walk over
    // older points follows only when its stamp differs. For example, a layer whose props stamp is
    // still 120 from two points ago is found by the walk. The reference is not counted here; the
    // caller does that.
    if (previous) {
        HistorySession* s = props ? previous->props : previous->content;
        if (s && s->step_id == stamp) return s;
    }
    for (HistorySession* p = point->prev; p; p = p->prev) {
        if (p->session_type != HST_RCVPOINT) continue;
        RecoveryPointPart* part = recovery_point_find_part(p, layer_id);
        if (!part) continue;
        HistorySession* s = props ? part->props : part->content;
        if (s && s->step_id == stamp) return s;
    }
    (void)h;
    return nullptr;
}

// Returns 0 when the description is settled, -1 on failure. The part is touched only after
// success, so a failed step can be destroyed here without leaving a pointer to it in the point.
int make_props(Canvas* c, RecoveryBuild* b, BuildSlot* slot, RecoveryPointPart* part, Layer* l)
{
    if (l->type < LAYER_TYPE_MASK || l->type > LAYER_TYPE_RULR) return -1;
    CanvasHistory* h = c->history;
    if (HistorySession* old = earlier_part(h, b->point, l->id, l->props_stamp, true, slot->previous)) {
        old->refcount++;
        part->props = old;
        // Zero keeps recovery_point_finish from queueing the step again; it was made for an
        // earlier point.
        part->new_props = 0;
        slot->props_pending = 0;
        return 0;
    }
    HistorySession* s = part_step(h, HST_LOADPROP, l->props_stamp, l->id);
    if (!s) return -1;
    bool ok = true;
    // The description as the layer operations record it (they abort on a
    // payload that cannot be written); a part is appended at the end of the
    // rebuilt canvas, so only masks and floats name a layer.
    auto describe = [&](HistoryAction* a) {
        if (!a || err_guard([&] { layerop_record_layer(a, l); })) return false;
        layer_facts(a, l);
        a->fields.desc.dstid = l->type == LAYER_TYPE_LMSK && l->owner ? l->owner->id
                               : l->float_owner                     ? l->float_owner->id
                                                                    : 0;
        return true;
    };
    if (l->type == LAYER_TYPE_MASK || l->type == LAYER_TYPE_LMSK) {
        ok = describe(add_action(s, l->type == LAYER_TYPE_MASK ? HAT_MSKNEW : HAT_LMNEW, l));
    } else {
        HistoryAction* a = add_action(s, HAT_LAYNEW, l);
        // Each action is created only if the one before it was, so testing the last one covers all
        // three. On failure the whole step is destroyed with whatever it already holds.
        HistoryAction* eff = a ? add_action(s, HAT_LAYREFF, l) : nullptr;
        HistoryAction* pap = eff ? add_action(s, ACTION_LAYRPAP, l) : nullptr;
        ok = pap && describe(a);
        if (ok) {
            auto& e = eff->fields.effect;
            e.effkey = (u32)l->attrs[LAYER_ATTR_ESEL];
            e.pefsiz = (u32)l->attrs[LAYER_ATTR_FRWD];
            e.pefval = (u32)l->attrs[LAYER_ATTR_FRIN];
            e.cefval = (u32)l->attrs[LAYER_ATTR_CBTH];
            e.bhtshp = (u32)l->attrs[LAYER_ATTR_BHSH];
            e.bhtlpi = (u32)l->attrs[LAYER_ATTR_BHLP];
            e.bhtang = (u32)l->attrs[LAYER_ATTR_BHAG];
            pap->fields.paper = {(u32)l->attrs[LAYER_ATTR_PVAL], (u32)l->attrs[LAYER_ATTR_PSCL],
                                 (u32)l->attrs[LAYER_ATTR_ITEX]};
            // The name goes out without its terminator: two bytes per character, so a five-letter
            // name takes 10 bytes.
            if (l->paper_name && pap->payload)
                ok = memstream_write(pap->payload, l->paper_name, (u32)(wcslen(l->paper_name) * 2)) == 0;
        }
    }
    for (HistoryAction* a = (HistoryAction*)s->actions.first; a; a = a->next) a->state = -1;
    if (!ok) {
        history_session_destroy(s);
        return -1;
    }
    history_session_seal(s);
    part->props = s;
    part->new_props = 1;
    slot->props_pending = 0;
    return 0;
}

// The load form of a layer type whose content is kept by its own chunk
// writer (vector, text and ruler layers); 0 for raster content.
u32 content_action_type(u32 type)
{
    // A result of 0 sends make_content on to the paint action, so a kind listed here never gets
    // one.
    switch (type) {
    case LAYER_TYPE_LIWK:
    case LAYER_TYPE_SHAP: return HAT_SHLOAD;
    case LAYER_TYPE_TEXT: return 31; // "layrtext"
    case LAYER_TYPE_NGRD: return 47; // "laylngrd"
    case LAYER_TYPE_PERS: return 38; // "laylvani"
    case LAYER_TYPE_GRID: return 41; // "laylgrid"
    case LAYER_TYPE_SYMM: return 44; // "laylsymm"
    default: return 0;
    }
}

bool raster_content(u32 type)
{
    return type == LAYER_TYPE_MASK || type == LAYER_TYPE_LMSK || type == LAYER_TYPE_NORM;
}

// Valid only for a content step that make_content left open: there the paint action is the first
// and only action.
HistoryAction* content_paint_action(HistorySession* s) { return (HistoryAction*)s->actions.first; }

// 1 when the content is settled by making the step, 0 when it still needs
// filling, -1 on failure.
int make_content(Canvas* c, RecoveryBuild* b, BuildSlot* slot, RecoveryPointPart* part, Layer* l)
{
    CanvasHistory* h = c->history;
    // An unchanged content stamp means the pixels or shapes are already kept by an older step, so
    // nothing is copied and the entry is settled at once.
    if (HistorySession* old = earlier_part(h, b->point, l->id, l->content_stamp, false, slot->previous)) {
        old->refcount++;
        part->content = old;
        part->new_content = 0;
        slot->content_pending = 0;
        return 1;
    }
    if (l->type < LAYER_TYPE_MASK || l->type > LAYER_TYPE_SYMM) return -1;
    HistorySession* s = part_step(h, HST_LOADCONT, l->content_stamp, l->id);
    if (!s) return -1;
    // Unlike in make_props, the part takes the step before it is filled, since filling may stretch
    // over several calls. If anything fails from here on, the step is dropped together with the
    // point.
    part->content = s;
    part->new_content = 1;
    slot->content = s;
    // These two kinds get a content step without actions, sealed right away.
    if (l->type == LAYER_TYPE_FOLD || l->type == LAYER_TYPE_PATT) {
        history_session_seal(s);
        slot->content_pending = 0;
        return 1;
    }
    if (u32 t = content_action_type(l->type)) {
        // The action holds the layer kind's load form, which a restore
        // applies forwards.
        HistoryAction* a = add_action(s, t, l);
        if (!a) return -1;
        // A text layer's is the payload its text actions carry, a ruler
        // layer's its ruler record, a linework or shape layer's its shapes;
        // an empty one would end the whole restore as damaged data, or bring
        // the layer back empty. Without the history's services of the kind
        // nothing is written, and a restore applies nothing either.
        if (l->type == LAYER_TYPE_TEXT && l->text && layerop_text_services &&
            layerop_write_text_payload(a->payload, l))
            return -1;
        if (l->type >= RULER_SLOT_FIRST_KIND && l->type <= RULER_SLOT_LAST_KIND && l->ruler &&
            layerop_ruler_services && layerop_ruler_services->chunk_write(a->payload, l->ruler, l->type))
            return -1;
        if ((l->type == LAYER_TYPE_LIWK || l->type == LAYER_TYPE_SHAP) && l->vector_state && layerop_other_services &&
            layerop_other_services->vector_shapes_write &&
            layerop_other_services->vector_shapes_write(c, l, a->payload))
            return -1;
        a->state = -1;
        history_session_seal(s);
        slot->content_pending = 0;
        return 1;
    }
    HistoryAction* a = add_action(s, HAT_PAINT, l);
    if (!a) return -1;
    a->fields.pixel.laytkey = l->type;
    a->fields.pixel.refid = l->id;
    a->fields.pixel.coltype = l->depth;
    // Grid bounds count tiles of 32 pixels, so a grid from column 2 to 5 gives 64 to 160. Without
    // a level 0 grid modrcf stays 0, and the fill then copies no tiles.
    if (TileGrid* g = l->levels[0]) {
        a->modrc = {g->left * 32, g->top * 32, g->right * 32, g->bottom * 32};
        a->modrcf = 1;
    }
    return 0;
}

// Null when the sector is not there. The hash chains of the point keep these addresses, so the
// sectors must stay where they are for the life of the point.
RecoveryPointPart* part_ref(SectorMemoryStream* refs, u32 index)
{
    u8* sector = memstream_sector_at(refs, index / PARTS_PER_SECTOR, false);
    return sector ? (RecoveryPointPart*)(sector + (index % PARTS_PER_SECTOR) * sizeof(RecoveryPointPart)) : nullptr;
}

// On failure the build is gone but the point remains the caller's, along with whatever was already
// attached to it. A call during an ongoing build fails without touching that build.
int begin_point(Canvas* c, HistorySession* point)
{
    CanvasHistory* h = c ? c->history : nullptr;
    if (!h || build_of(c)) return -1;
    auto* b = (RecoveryBuild*)mem_alloc_moderated_zero(sizeof(RecoveryBuild));
    if (!b) return -1;
    b->point = point;
    // Must be set before any layer is added, because recovery_point_add_layer finds the build
    // through the canvas.
    c->recovery_build = b;
    // The group starts as the point alone; recovery_point_finish moves this on to each step it
    // queues.
    point->group_last = point;
    point->loaded = 1;
    point->refs = memstream_create(PART_SECTOR, true);
    point->layer_table = (void**)mem_alloc_moderated_zero(RECOVERY_LAYER_BUCKETS * sizeof(void*));
    HistoryAction* a = history_action_create(HAT_CVCREATE);
    if (!point->refs || !point->layer_table || !a || !a->payload) {
        history_action_free(a);
        build_free(c);
        return -1;
    }
    auto& f = a->fields.cvcreate;
    std::memcpy(f.cm, &c->format, 16);
    f.usrbgc = c->background_color;
    f.curpixid = c->current_pixel_layer ? c->current_pixel_layer->id : 0;
    u32* rulers[4] = {&f.curngridid, &f.curvanisid, &f.curpgridid, &f.cursymmtid};
    // The order of the four fields must match the order of current_rulers; 0 stands for no current
    // ruler.
    for (int i = 0; i < 4; i++) *rulers[i] = c->current_rulers[i] ? c->current_rulers[i]->id : 0;
    f.extsrcid = 0;
    f.effcolkey = c->effect_color_mode;
    a->state = -1;
    history_session_add_action(point, a);
    b->entries = a->payload;

    u32 index = 0;
    // A missing layer counts as success and uses up no index, so the numbering has no gaps. A
    // selection layer, a layer with a mask but no floats, and a plain layer get 0, 1, 2 and 3.
    auto add = [&](Layer* l) { return !l || recovery_point_add_layer(c, point, index++, l) == 0; };
    bool ok = add(c->selection_layer);
    for (Layer* l = c->layers.first; ok && l; l = l->next) {
        ok = add(l) && add(l->float_layer);
        if (ok && l->layer_mask) ok = add(l->layer_mask) && add(l->layer_mask->float_layer);
    }
    if (!ok) {
        build_free(c);
        return -1;
    }
    c->recovery_points_begun++;
    b->count = index;
    b->next = 0;
    canvas_mark_recovery_pending(c);
    return 0;
}

// Releases are handed over and the background work is scheduled under one hold of the lock.
void hand_over(CanvasHistory* h)
{
    BgtaskLockGuard g;
    history_hand_over_releases(h);
    bgtask_schedule(h);
}

// Does nothing without a build. The build record goes first, so the canvas no longer counts as
// building while the point is released; point and history are read before that.
void abandon_quiet(Canvas* c)
{
    RecoveryBuild* b = build_of(c);
    if (!b) return;
    CanvasHistory* h = c->history;
    HistorySession* point = b->point;
    build_free(c);
    canvas_clear_update_flags(c, CANVAS_UPDATE_RECOVERY);
    if (!h) return;
    // The point is in the list unless its begin is still running.
    for (HistorySession* p = (HistorySession*)h->recovery_points.first; p; p = p->next)
        if (p == point) {
            StepList::remove(&h->recovery_points, point);
            break;
        }
    // Dropping the point drops its parts; the ones it made go with it.
    history_release_step(h, point);
    hand_over(h);
}

// For failures the user should hear of; a deliberate abandon calls abandon_quiet directly and
// posts nothing.
void fail_point(Canvas* c)
{
    abandon_quiet(c);
    notice_failed(c);
}

// Ops of the step queueing.
void ops_check_done(CanvasHistory* h) { recovery_point_check_done(h->canvas); }
bool ops_under_construction(CanvasHistory* h) { return build_of(h->canvas) != nullptr; }
int ops_begin(CanvasHistory* h, HistorySession* point) { return begin_point(h->canvas, point); }
void ops_finish_all(CanvasHistory* h) { recovery_point_finish_all(h->canvas); }
void ops_abandon(CanvasHistory* h) { recovery_point_abandon_if_ahead(h->canvas); }

bool hook_pending(Canvas* c) { return build_of(c) != nullptr; }

} // namespace

// ---------------------------------------------------------------------------

HistorySession* recovery_point_building(Canvas* c)
{
    // The pointer is borrowed and is good only until the build is finished or abandoned.
    RecoveryBuild* b = build_of(c);
    return b ? b->point : nullptr;
}

// Takes the step over on failure: it is freed, the caller's pointer is cleared and a notice is
// posted. On success the step stays with the caller.
int recovery_point_begin(Canvas* c, HistorySession** step)
{
    if (begin_point(c, *step) == 0) return 0;
    history_session_free(*step, false);
    *step = nullptr;
    if (c && c->history) notice_failed(c);
    return -1;
}

// Must be called with indices 0, 1, 2 and so on: entry and part are appended to their streams, yet
// the part is read back by index and count becomes index + 1.
int recovery_point_add_layer(Canvas* c, HistorySession* point, u32 index, Layer* l)
{
    RecoveryBuild* b = build_of(c);
    if (!b || !point->refs || !point->layer_table) return -1;
    // A second part with the same id would hide the first in the hash chain, and lookups by layer
    // would miss it.
    if (recovery_point_find_part(point, l->id)) {
        err_app(ERRCAT_INCOHERENT, L"Layer is already registered.");
        return -1;
    }
    if (index >= b->capacity) {
        // Capacity runs 64, 128, 256, so index 64 brings the first move to a larger array. The
        // move changes the address of every slot; no BuildSlot pointer may be held across an added
        // layer.
        u32 cap = b->capacity ? b->capacity * 2 : 64;
        while (cap <= index) cap *= 2;
        auto* slots = (BuildSlot*)mem_alloc_moderated_zero(cap * sizeof(BuildSlot));
        if (!slots) return -1;
        if (b->slots) std::memcpy(slots, b->slots, b->capacity * sizeof(BuildSlot));
        mem_free(b->slots);
        b->slots = slots;
        b->capacity = cap;
    }
    // The stamps are fixed here, while the part steps take theirs from the layer when they are
    // filled. The two agree only if an entry is filled before its layer gets a new stamp, hence
    // the call to recovery_point_before_layer_change.
    RecoveryPointEntry e = {};
    e.props_stamp = l->props_stamp;
    e.content_stamp = l->content_stamp;
    e.layer_id = l->id;
    e.visible = l->visible;
    e.mark = l->folder_marked;
    e.selected = l->selected;
    RecoveryPointPart part = {};
    part.layer_id = l->id;
    if (memstream_write(b->entries, &e, sizeof(e)) || memstream_write(point->refs, &part, sizeof(part))) return -1;
    // The stream stored a copy, and the chain must link that copy, not the local variable.
    RecoveryPointPart* stored = part_ref(point->refs, index);
    if (!stored) return -1;
    void** bucket = &point->layer_table[l->id % RECOVERY_LAYER_BUCKETS];
    stored->chain = (RecoveryPointPart*)*bucket;
    *bucket = stored;
    b->slots[index] = {l->id, 1, 1, 0, nullptr, nullptr};
    b->count = index + 1;
    return 0;
}

// A null point or one without a layer table gives null, so callers may pass point->prev unchecked.
RecoveryPointPart* recovery_point_find_part(HistorySession* point, u32 layer_id)
{
    if (!point || !point->layer_table) return nullptr;
    for (auto* p = (RecoveryPointPart*)point->layer_table[layer_id % RECOVERY_LAYER_BUCKETS]; p; p = p->chain)
        if (p->layer_id == layer_id) return p;
    return nullptr;
}

RecoveryPointPart* recovery_point_part_at(HistorySession* point, u32 index)
{
    if (!point || !point->refs || index >= recovery_point_part_count(point)) return nullptr;
    return part_ref(point->refs, index);
}

// Derived from the stream size, so recovery_point_finish can hold it against the count of the
// build. An unreadable size counts as 0.
u32 recovery_point_part_count(HistorySession* point)
{
    u64 size = 0;
    if (!point || !point->refs || memstream_get_size(point->refs, &size)) return 0;
    return (u32)(size / sizeof(RecoveryPointPart));
}

// Returns 1 when the entry is settled, 0 when it paused and must be called again, and -1 on
// failure. The 0 comes only with pausable set.
int recovery_point_fill_entry(Canvas* c, u32 index, bool pausable)
{
    RecoveryBuild* b = build_of(c);
    if (!b || index >= b->count) return -1;
    BuildSlot* slot = &b->slots[index];
    Layer* l = canvas_find_layer(c, slot->layer_id);
    if (!l && c->selection_layer && c->selection_layer->id == slot->layer_id) l = c->selection_layer;
    // A layer that is gone counts as settled, so the walk can go on. If its content step had been
    // begun, content_pending stays set and recovery_point_finish refuses the point.
    if (!l || (!slot->props_pending && !slot->content_pending)) return 1;
    if (!slot->looked_up) {
        slot->previous = recovery_point_find_part(b->point->prev, l->id);
        slot->looked_up = 1;
    }
    RecoveryPointPart* part = part_ref(b->point->refs, index);
    if (!part) return -1;
    if (slot->props_pending && make_props(c, b, slot, part, l)) return -1;
    if (!slot->content_pending) return 1;
    // A step already present was begun by a paused call or by recovery_point_capture_rect, and
    // filling continues in it.
    if (!slot->content) {
        int r = make_content(c, b, slot, part, l);
        if (r < 0) return -1;
        if (r > 0) return 1;
    }
    HistorySession* s = slot->content;
    if (raster_content(l->type)) {
        HistoryAction* a = content_paint_action(s);
        if (a->modrcf) {
            if (pausable) {
                // The collector's result is passed on: 0 pauses with the step kept in the slot, a
                // negative value fails, and a positive one goes on to the seal.
                int r = history_snapshot_collect(c, l, a);
                if (r == 0) return 0;
                if (r < 0) return -1;
            } else if (history_copy_layer_tiles(c, l, a, nullptr)) {
                return -1;
            }
        }
        a->state = -1;
    }
    history_session_seal(s);
    slot->content_pending = 0;
    return 1;
}

// True means no more filling is needed for now, which includes failure and no build at all; false
// asks for another call.
bool recovery_point_step(Canvas* c)
{
    history_view_state_sync(c);
    RecoveryBuild* b = build_of(c);
    if (!b) return true;
    while (b->next < b->count) {
        int r = recovery_point_fill_entry(c, b->next, true);
        if (r == 0) return false;
        if (r < 0) {
            fail_point(c);
            return true;
        }
        b->next++;
        // Yields between entries as well. next has already moved on, so the following call starts
        // with a new entry.
        if (b->next < b->count && history_session_waits()) return false;
    }
    // Before the disk work has started, the full build is kept and true is returned all the same;
    // recovery_point_check_done can queue it later.
    if (c->history && c->history->disk_started && recovery_point_finish(c)) fail_point(c);
    return true;
}

// Fills the layer's entry completely before the change, leaving next alone; the walk later finds
// nothing pending there and passes over it. Layers that joined the canvas after the point began
// have no slot and are ignored.
void recovery_point_before_layer_change(Canvas* c, Layer* l)
{
    RecoveryBuild* b = build_of(c);
    u32 index;
    if (!b || !l || !slot_of(b, l->id, &index)) return;
    if (recovery_point_fill_entry(c, index, false) < 0) {
        fail_point(c);
        err_abort();
    }
}

// Saves just the tiles under the rectangle that is about to change and leaves the content pending,
// so the rest can still be collected in pauses. This spares a small edit the copy of the whole
// layer.
void recovery_point_capture_rect(Canvas* c, Layer* l, const Rect* rect)
{
    RecoveryBuild* b = build_of(c);
    u32 index;
    BuildSlot* slot = b && l ? slot_of(b, l->id, &index) : nullptr;
    if (!slot || !slot->content_pending) return;
    bool ok = true;
    if (!slot->content) {
        RecoveryPointPart* part = part_ref(b->point->refs, index);
        if (!slot->looked_up) {
            slot->previous = recovery_point_find_part(b->point->prev, l->id);
            slot->looked_up = 1;
        }
        int r = part ? make_content(c, b, slot, part, l) : -1;
        if (r != 0) ok = r > 0;
        // The step was reused or is complete in itself, so there are no tiles to save.
        if (r > 0) return;
    }
    if (ok && raster_content(l->type)) {
        HistoryAction* a = content_paint_action(slot->content);
        ok = !a->modrcf || history_copy_layer_tiles(c, l, a, rect) == 0;
    }
    if (!ok) {
        fail_point(c);
        err_abort();
    }
}

// Fills all remaining entries without pausing, then queues the point if the disk work has started.
void recovery_point_finish_all(Canvas* c)
{
    RecoveryBuild* b = build_of(c);
    if (!b) return;
    // Never aborts: it runs before saves and closes, which must go on.
    for (; b->next < b->count; b->next++)
        if (recovery_point_fill_entry(c, b->next, false) < 0) {
            // The build is freed by this call, so the loop must not look at it again.
            fail_point(c);
            return;
        }
    if (c->history && c->history->disk_started && recovery_point_finish(c)) fail_point(c);
}

// Queues a build whose entries are all passed, such as one that recovery_point_step left waiting
// for the disk work. An incomplete build is left as it is.
void recovery_point_check_done(Canvas* c)
{
    RecoveryBuild* b = build_of(c);
    if (!b || b->next < b->count) return;
    if (recovery_point_finish(c)) fail_point(c);
}

// Checks all parts before the first step is queued, so a result of -1 leaves the write queue
// untouched and the caller can still abandon the point.
int recovery_point_finish(Canvas* c)
{
    RecoveryBuild* b = build_of(c);
    if (!b || !c->history) return -1;
    CanvasHistory* h = c->history;
    HistorySession* point = b->point;
    if (recovery_point_part_count(point) != b->count) return -1;
    for (u32 i = 0; i < b->count; i++) {
        RecoveryPointPart* part = part_ref(point->refs, i);
        // A part made but not filled (a layer gone meanwhile) is never written
        // incomplete.
        if (part->content && part->new_content && b->slots[i].content_pending) return -1;
    }
    history_session_seal(point);
    {
        BgtaskLockGuard g;
        auto queue = [&](HistorySession* s) {
            s->unqueued = 0;
            StepQueueList::append(&h->write_queue, s);
            s->on_write_queue = 1;
            point->group_last = s;
        };
        // The point goes first, then the new props and new content of each layer in index order.
        // With new content only for layer 0 and both new for layer 1, the queue gets the point,
        // content 0, props 1 and content 1, and group_last ends at content 1. Reused steps are
        // left out.
        queue(point);
        for (u32 i = 0; i < b->count; i++) {
            RecoveryPointPart* part = part_ref(point->refs, i);
            if (part->props && part->new_props) queue(part->props);
            if (part->content && part->new_content) queue(part->content);
        }
        bgtask_schedule(h);
    }
    build_free(c);
    canvas_clear_update_flags(c, CANVAS_UPDATE_RECOVERY);
    return 0;
}

void recovery_point_abandon(Canvas* c) { abandon_quiet(c); }

// Drops the build when the history now stands before the point: with the history at 12 a point
// numbered 15 goes, while at 15 it stays.
void recovery_point_abandon_if_ahead(Canvas* c)
{
    RecoveryBuild* b = build_of(c);
    if (b && c->history && c->history->sequence < b->point->sequence) abandon_quiet(c);
}

void recovery_points_install()
{
    // Filled by position, so the order must follow the fields of HistoryRecoveryOps. Being static,
    // the table outlives this call.
    static const HistoryRecoveryOps ops = {ops_check_done, ops_under_construction, ops_begin, ops_finish_all,
                                           ops_abandon};
    history_set_recovery_ops(&ops);
    canvas_hooks.recovery_step = recovery_point_step;
    canvas_hooks.finish_recovery = recovery_point_finish_all;
    canvas_hooks.fill_recovery_entry = recovery_point_before_layer_change;
    canvas_hooks.recovery_pending = hook_pending;
}
