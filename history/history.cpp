// The history records: creating and freeing histories, steps and actions,
// the step counters, and the step hashes.
#include "history/history.h"

#include <cstring>

#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "history/snapshot.h"

// The record comes zero-filled, so the lists start empty and the hashes have no buckets: finding
// and removing in them give null until step_hash_init has run, while inserting needs it to have
// run first.
CanvasHistory* history_create(bool with_event)
{
    CanvasHistory* h = (CanvasHistory*)mem_alloc_moderated_zero(sizeof(CanvasHistory));
    if (!h) return nullptr;
    if (with_event) {
        // Auto-reset and initially unsignalled: a wait that succeeds also resets the event, so
        // each signal lets one waiter through.
        h->done_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!h->done_event) {
            mem_free(h);
            return nullptr;
        }
    }
    return h;
}

// Steps still on the lists are not freed here; they have to be dealt with before this call,
// because their history pointer would dangle.
void history_free(CanvasHistory* h)
{
    if (!h) return;
    step_hash_free(&h->by_step_id);
    step_hash_free(&h->props_by_stamp);
    step_hash_free(&h->contents_by_stamp);
    if (h->done_event) CloseHandle(h->done_event);
    mem_free_opt(h->view_state);
    mem_free(h);
}

bool history_disk_kept(const CanvasHistory* h) { return h && h->keep_history && h->disk_history; }

// A null history gives false here too, through history_disk_kept.
bool history_steps_held_back(const CanvasHistory* h) { return history_disk_kept(h) && !h->disk_started; }

HistorySession* history_redo_target(CanvasHistory* h) { return h->redo_cursor; }

// The redo cursor is the first undone step, so the step before it is the last one still applied.
// With steps 5, 6, 7 and the cursor on 7 the answer is 6; with no cursor it is 7. Null means there
// is nothing to undo.
HistorySession* history_undo_target(CanvasHistory* h)
{
    if (h->redo_cursor) return h->redo_cursor->prev;
    return (HistorySession*)h->steps.last;
}

// The new step is on no list or hash yet and carries one reference, the caller's. The sequence is
// copied, not advanced.
HistorySession* history_session_create(CanvasHistory* h, u32 session_type)
{
    // The counter keeps the last id given; a step id must stay positive as a
    // signed number, and the sequence must stay below its limit.
    u64 id = h->last_step_id + 1;
    if ((i64)id < 0) return nullptr;
    // As an unsigned number a sequence of -1 is 0xffffffffffffffff, so it is refused as well.
    if ((u64)h->sequence >= HISTORY_SEQUENCE_LIMIT) {
        err_app(ERRCAT_INCOHERENT, L"History session ID is exhausted.");
        return nullptr;
    }
    HistorySession* s = (HistorySession*)mem_alloc_moderated_zero(sizeof(HistorySession));
    if (!s) return nullptr;
    // The counter moves only once the record exists, so a failed allocation uses up no id.
    h->last_step_id = id;
    // The parent is the step the new one builds on, not the one numbered before it: with 7 undone
    // after 6, new step 8 gets parent 6. With nothing to undo, base_step_id stands in.
    HistorySession* parent = history_undo_target(h);
    s->step_id = id;
    s->parent_id = parent ? parent->step_id : h->base_step_id;
    s->sequence = h->sequence;
    s->history = h;
    s->session_type = session_type;
    s->msg_failed = HISTORY_MSG_FILE_FAILED;
    s->msg_fatal = HISTORY_MSG_FILE_FATAL;
    s->refcount = 1;
    return s;
}

// Nothing here unlinks the step, so it must already be off every list and out of the hashes. Tile
// snapshots its actions still hold are freed at once, which ties such a call to the session
// thread.
void history_session_destroy(HistorySession* s)
{
    if (!s) return;
    while (HistoryAction* a = (HistoryAction*)s->actions.first) {
        list_remove(&s->actions, a);
        history_action_free(a);
    }
    mem_free(s->name);
    memstream_destroy(&s->sel_records);
    memstream_destroy(&s->refs);
    mem_free(s->layer_table);
    mem_free(s);
}

HistoryAction* history_action_create(u32 type)
{
    if (type >= HISTORY_ACTION_TYPE_COUNT) return nullptr;
    HistoryAction* a = (HistoryAction*)mem_alloc_moderated_zero(sizeof(HistoryAction));
    if (!a) return nullptr;
    a->type = type;
    u32 cap = history_action_types[type].payload_capacity;
    a->payload_capacity = cap;
    if (cap) {
        a->payload = memstream_create(cap, true);
        a->payload_reader = memstream_create(cap, true);
        // The zeroed record lets history_action_free clean up when only one of the two streams was
        // made.
        if (!a->payload || !a->payload_reader) {
            history_action_free(a);
            return nullptr;
        }
    }
    return a;
}

// Covers the active and the parked copies alike, so an action can be freed in either state.
void history_action_free(HistoryAction* a)
{
    if (!a) return;
    memstream_destroy(&a->payload);
    memstream_destroy(&a->payload_reader);
    memstream_destroy(&a->parked_payload);
    tile_snapshot_free(&a->snap_swap);
    tile_snapshot_free(&a->snap_before);
    tile_snapshot_free(&a->snap_after);
    tile_snapshot_free(&a->parked_snap);
    mem_free(a->cvsave_bits);
    mem_free(a->parked_bits);
    mem_free(a);
}

HistoryAction* history_find_action(HistorySession* s, u32 type)
{
    for (HistoryAction* a = (HistoryAction*)s->actions.first; a; a = a->next)
        if (a->type == type) return a;
    return nullptr;
}

// The copy is made before the old name goes, so a failure leaves the name as it was. Null text
// clears it.
int history_session_set_name(HistorySession* s, const wchar_t* text)
{
    wchar_t* copy = nullptr;
    if (text) {
        copy = mem_wcsdup_moderated(text);
        if (!copy) return -1;
    }
    mem_free(s->name);
    s->name = copy;
    return 0;
}

// Entry n of both streams belongs to the same step. Each step written gains a reference, which
// keeps its stored pointer valid until that reference is given back.
int history_step_ids_to_streams(ListHead* steps, SectorMemoryStream* pointers, SectorMemoryStream* ids)
{
    for (HistorySession* s = (HistorySession*)steps->first; s; s = s->next) {
        s->refcount++;
        if (memstream_write(pointers, &s, sizeof(s)) || memstream_write(ids, &s->step_id, 8)) return -1;
    }
    return 0;
}

// With A and B listed and B marked stays_last, adding C gives A, C, B.
void history_session_add_action(HistorySession* s, HistoryAction* a)
{
    HistoryAction* last = (HistoryAction*)s->actions.last;
    if (last && last->stays_last)
        list_insert_before(&s->actions, last, a);
    else
        list_append(&s->actions, a);
}

// ---------------------------------------------------------------------------
namespace {

u32 id_bucket(const StepHash* hash, u64 id) { return hash_fold(hash_bytes(&id, 8, 0), hash->bits); }

// The stamp's hash seeds the layer's, so one stamp shared by several layers tends to spread over
// different buckets.
u32 stamp_bucket(const StepHash* hash, u64 stamp, u32 layer_id)
{
    return hash_fold(hash_bytes(&layer_id, 4, hash_bytes(&stamp, 8, 0)), hash->bits);
}

HistorySession** chain(const StepHash* hash, u32 bucket) { return (HistorySession**)&hash->buckets[bucket]; }

// Finds the link that points at the matching step (or the empty link at the
// chain's end).
template <class Match> HistorySession** find_link(const StepHash* hash, u32 bucket, Match match)
{
    // Working on the link rather than the step spares a special case for the chain's head. In a
    // chain A, B, looking for B returns the address of A's hash_next: storing B's successor there
    // removes B, and storing a step in an empty link appends it.
    HistorySession** link = chain(hash, bucket);
    while (*link && !match(*link)) link = &(*link)->hash_next;
    return link;
}

} // namespace

int step_hash_init(StepHash* hash, u32 size) { return ptr_hash_create(hash, size); }
void step_hash_free(StepHash* hash) { ptr_hash_free(hash); }

// A duplicate id returns -1 and changes nothing. A step has a single hash_next, so it can be in
// only one hash at a time.
int step_hash_insert(StepHash* hash, HistorySession* step)
{
    u64 id = step->step_id;
    HistorySession** link = find_link(hash, id_bucket(hash, id), [id](HistorySession* s) { return s->step_id == id; });
    if (*link) return -1;
    step->hash_next = nullptr;
    *link = step;
    return 0;
}

HistorySession* step_hash_find(const StepHash* hash, u64 id)
{
    if (!hash->buckets) return nullptr;
    return *find_link(hash, id_bucket(hash, id), [id](HistorySession* s) { return s->step_id == id; });
}

// The step is only unchained: its reference count stays as it was and the record remains alive for
// the caller.
HistorySession* step_hash_remove(StepHash* hash, u64 id)
{
    if (!hash->buckets) return nullptr;
    HistorySession** link = find_link(hash, id_bucket(hash, id), [id](HistorySession* s) { return s->step_id == id; });
    HistorySession* s = *link;
    if (s) {
        *link = s->hash_next;
        s->hash_next = nullptr;
    }
    return s;
}

// A "p" or "c" step carries the stamp as its step id and the layer id as its
// parent id.
int step_hash_insert_stamp(StepHash* hash, HistorySession* step)
{
    u64 stamp = step->step_id;
    // Only the low 32 bits of the parent id count as the layer. Stamp 40 can be stored for layers
    // 3 and 5, but a second 40 for layer 3 is refused.
    u32 layer = (u32)step->parent_id;
    auto match = [stamp, layer](HistorySession* s) { return s->step_id == stamp && (u32)s->parent_id == layer; };
    HistorySession** link = find_link(hash, stamp_bucket(hash, stamp, layer), match);
    if (*link) return -1;
    step->hash_next = nullptr;
    *link = step;
    return 0;
}

HistorySession* step_hash_find_stamp(const StepHash* hash, u64 stamp, u32 layer)
{
    if (!hash->buckets) return nullptr;
    auto match = [stamp, layer](HistorySession* s) { return s->step_id == stamp && (u32)s->parent_id == layer; };
    return *find_link(hash, stamp_bucket(hash, stamp, layer), match);
}

HistorySession* step_hash_remove_stamp(StepHash* hash, u64 stamp, u32 layer)
{
    if (!hash->buckets) return nullptr;
    auto match = [stamp, layer](HistorySession* s) { return s->step_id == stamp && (u32)s->parent_id == layer; };
    HistorySession** link = find_link(hash, stamp_bucket(hash, stamp, layer), match);
    HistorySession* s = *link;
    if (s) {
        *link = s->hash_next;
        s->hash_next = nullptr;
    }
    return s;
}

// Sorts through the scan links, so the order held by next and prev is untouched.
void history_scan_sort(ListHead* list)
{
    StepScanList::sort(
        list,
        [](const void* a, const void* b, void*) -> i32 {
            u64 x = ((const HistorySession*)a)->step_id, y = ((const HistorySession*)b)->step_id;
            // Compared rather than subtracted, since a 64-bit difference does not fit the result:
            // 0x100000000 minus 1 cut to 32 bits would read as -1. Equal ids give 0 and so keep
            // their order.
            return x > y ? 1 : 0;
        },
        nullptr);
}
