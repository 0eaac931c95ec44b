// Layer reordering with order snapshots, and the drop checks.
#include "history/layerorder.h"

#include <cstring>
#include <vector>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/layertree.h"
#include "document/locks.h"
#include "foundation/err.h"
#include "foundation/memstream.h"
#include "foundation/sarray.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/undo.h"

namespace {

// Moves the target layers within the canvas list and makes the move undoable through snapshots of
// the whole list. A reorder records the order, unlinks the targets with their contents, puts them
// back at the destination with shifted depths and records the order again; when the two snapshots
// agree, both actions are removed. Undo applies the before snapshot and redo the after one,
// through the same function, which rebuilds the list from the records. Both paths end in
// order_changed, which renews the folder links and the composition. The drop checks only read the
// tree.
enum : u32 { HAT_LAYUORD = 15, HAT_LAYRORD = 16 };

// Callers loop until this gives null, so a canvas without a target array simply has no targets.
Layer* target_at(Canvas* canvas, u32 i)
{
    SparseArray* a = canvas->arrays[0];
    return a && i < sarray_count(a) ? (Layer*)sarray_get(a, (i32)i) : nullptr;
}

// Targets that are entries of the canvas list (not masks or floats).
bool listed(Canvas* canvas, const Layer* l) { return l && l->list == &canvas->layers; }

bool is_target(Canvas* canvas, const Layer* l)
{
    for (u32 i = 0; Layer* t = target_at(canvas, i); i++)
        if (t == l) return true;
    return false;
}

// True when the layer is a target or lies inside a target folder.
bool moved_with_targets(Canvas* canvas, Layer* l)
{
    for (Layer* p = l; p; p = layer_parent_folder(p))
        if (is_target(canvas, p)) return true;
    return false;
}

// Writes one record per layer of the whole list, not just the moved ones, so applying a snapshot
// needs no knowledge of the move. An after snapshot stores the open step's id as the property
// stamp and gives it to the layer as well, so redo brings back the stamps the move left behind.
HistoryAction* record_order(Canvas* canvas, Layer* current, bool after)
{
    HistoryAction* a = history_add_action(canvas, current, after ? HAT_LAYRORD : HAT_LAYUORD);
    if (!a->payload || memstream_set_size(a->payload, 0) || memstream_seek(a->payload, 0, STREAM_ORIGIN_SET))
        err_abort();
    const u64 step_id = history_open_step_id(canvas);
    u32 n = 0;
    for (Layer* l = canvas->layers.first; l; l = l->next, n++) {
        LayerOrderRecord r = {};
        r.props_stamp = after ? step_id : l->props_stamp;
        r.content_stamp = l->content_stamp;
        r.layer_id = l->id;
        r.visible = l->visible;
        r.selected = l->selected;
        r.depth = l->folder_depth;
        if (memstream_write(a->payload, &r, sizeof(r))) err_abort();
        if (after) l->props_stamp = step_id;
    }
    a->fields.order.cnt = n;
    history_action_done(a);
    return a;
}

// Fails when the payload is shorter than cnt records: a count of 3 needs 96 bytes, and a longer
// payload passes. The product is formed in 64 bits so that a large count cannot wrap to a small
// size.
bool read_records(HistoryAction* a, std::vector<LayerOrderRecord>& out)
{
    const u32 n = a->fields.order.cnt;
    u64 size = 0;
    if (!a->payload || memstream_get_size(a->payload, &size) || size < (u64)n * sizeof(LayerOrderRecord)) return false;
    out.resize(n);
    return memstream_seek(a->payload, 0, STREAM_ORIGIN_SET) == 0 &&
           (n == 0 || memstream_read(a->payload, out.data(), (u32)(n * sizeof(LayerOrderRecord))) == 0);
}

// Same layers at the same depths in the same order.
bool same_order(HistoryAction* x, HistoryAction* y)
{
    std::vector<LayerOrderRecord> a, b;
    // A snapshot that cannot be read counts as different, so the actions stay in the history.
    if (!read_records(x, a) || !read_records(y, b) || a.size() != b.size()) return false;
    // The stamps are left out of the comparison: the after snapshot carries the new step id, so
    // they would differ even when nothing moved.
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].layer_id != b[i].layer_id || a[i].depth != b[i].depth) return false;
    return true;
}

void order_changed(Canvas* canvas)
{
    canvas_relink_folders(canvas);
    canvas_rebuild_composition(canvas);
    canvas_invalidate_all(canvas);
}

void notify_depth(Canvas* canvas)
{
    if (layer_notice_post) layer_notice_post(canvas, LAYEROP_NOTICE_FOLDER_DEPTH);
}

} // namespace

HistoryAction* layerop_record_order_before(Canvas* canvas, Layer* current) { return record_order(canvas, current, false); }
HistoryAction* layerop_record_order_after(Canvas* canvas, Layer* current) { return record_order(canvas, current, true); }

void layerop_reorder_layers(Canvas* canvas, Layer* destination, u32 mode)
{
    // A destination that would move along with the targets has no place to
    // go to; refused before anything changes.
    if (destination && (!listed(canvas, destination) || moved_with_targets(canvas, destination))) {
        err_app(ERRCAT_INCOHERENT, L"Illegal reorder destination.");
        err_abort();
    }
    Layer* current = canvas->current_layer && is_target(canvas, canvas->current_layer) ? canvas->current_layer : nullptr;
    HistoryAction* before = layerop_record_order_before(canvas, current);
    // Without a destination the layers go to the end of the list at the top level.
    const i32 new_depth = destination ? destination->folder_depth + (mode >= REORDER_INTO_FIRST ? 1 : 0) : 0;

    std::vector<Layer*> held;
    for (u32 i = 0; Layer* t = target_at(canvas, i); i++) {
        if (!listed(canvas, t)) continue; // a mask, a float, or inside a folder already taken
        const i32 old_depth = t->folder_depth;
        // The end of the subtree is found while the folder and its contents are still linked; for
        // the same reason the next layer is read before each removal.
        Layer* end = layer_after_subtree(t);
        for (Layer* l = t; l && l != end;) {
            Layer* next = l->next;
            layer_list_remove(l);
            // Contents keep their distance to the moved layer: a folder at depth 1 dropped into a
            // folder at depth 2 gets depth 3, and its child at depth 2 becomes 2 - 1 + 3 = 4.
            const i32 d = (i32)l->folder_depth - old_depth + new_depth;
            l->folder_depth = (u8)(d < 0 ? 0 : d);
            held.push_back(l);
            l = next;
        }
    }
    // Looked up only after the targets have left the list, so the position cannot be one of the
    // layers being moved. Null means the end of the list.
    Layer* at = nullptr;
    if (destination) {
        switch (mode) {
        case REORDER_BEFORE: at = destination; break;
        case REORDER_INTO_FIRST: at = destination->next; break;
        // After a layer and last inside a folder are the same place in the list; only the new
        // depth tells them apart.
        default: at = layer_after_subtree(destination); break;
        }
    }
    // All go before the same fixed position, which keeps their order: A and then B before X gives
    // A, B, X.
    for (Layer* l : held) layer_list_insert_before(&canvas->layers, at, l);

    HistoryAction* after = layerop_record_order_after(canvas, current);
    if (same_order(before, after)) {
        // Removed in reverse order of recording, the newer action first.
        history_rollback_and_remove_action(canvas, after);
        history_rollback_and_remove_action(canvas, before);
    }
    order_changed(canvas);
}

// Empties the canvas list and refills it in record order, restoring stamps, selection and depth on
// the way. An action without records changes nothing, while a payload too short for its count
// aborts before the list is touched.
void layerop_apply_order(Canvas* canvas, HistoryAction* a)
{
    if (!a->payload || a->fields.order.cnt == 0) return;
    std::vector<LayerOrderRecord> recs;
    if (!read_records(a, recs)) {
        err_app(ERRCAT_INCOHERENT, L"Illegal number of layers.");
        err_abort();
    }
    std::vector<Layer*> held;
    while (Layer* l = canvas->layers.first) {
        layer_list_remove(l);
        held.push_back(l);
    }
    auto take = [&](u32 id) -> Layer* {
        for (Layer*& h : held)
            if (h && h->id == id) {
                Layer* l = h;
                // A layer is handed out once; a second record with the same id finds nothing and
                // is skipped, so no layer is linked twice.
                h = nullptr;
                return l;
            }
        return nullptr;
    };
    for (const LayerOrderRecord& r : recs) {
        Layer* l = take(r.layer_id);
        if (!l) continue;
        layer_list_insert_before(&canvas->layers, nullptr, l);
        l->props_stamp = r.props_stamp;
        l->content_stamp = r.content_stamp;
        l->selected = r.selected;
        l->folder_depth = r.depth;
        // A record can switch a layer on but does not hide one that is visible now.
        if (r.visible) l->visible = 1;
    }
    bool lost = false;
    // Layers that no record names are kept: they go to the end at the top level, and the mismatch
    // is reported without an abort.
    for (Layer* l : held)
        if (l) {
            layer_list_insert_before(&canvas->layers, nullptr, l);
            l->folder_depth = 0;
            lost = true;
        }
    if (lost) err_app(ERRCAT_INCOHERENT, L"Layer reordering failed.");
    // The selected flags were overwritten from the records, so the count is taken anew.
    canvas_recount_selection(canvas);
    order_changed(canvas);
}

// ---------------------------------------------------------------------------
// Checks.

bool layerop_check_depth(Canvas* canvas, u32 base, bool notify)
{
    u32 result = base;
    for (u32 i = 0; Layer* t = target_at(canvas, i); i++) {
        if (t->type != LAYER_TYPE_FOLD || !listed(canvas, t)) continue;
        if (result < base + 1) result = base + 1;
        Layer* end = layer_after_subtree(t);
        for (Layer* l = t->next; l && l != end; l = l->next) {
            // With a target folder at depth 2 and base 8, a folder inside it at depth 3 gives 3 -
            // 2 + 8 + 1 = 10, still within the limit.
            const u32 d = l->folder_depth - t->folder_depth + base + (l->type == LAYER_TYPE_FOLD ? 1 : 0);
            if (result < d) result = d;
        }
    }
    if (result <= LAYER_FOLDER_DEPTH_MAX) return true;
    if (notify) notify_depth(canvas);
    return false;
}

bool layerop_check_reorder(Canvas* canvas, Layer* grabbed, Layer* anchor, u32 mode, bool notify)
{
    if (!grabbed) return false;
    // A selected layer stands for the whole selection, so the anchor must be neither selected nor
    // inside a selected folder.
    if (grabbed->selected) {
        if (!anchor) return true;
        for (Layer* p = anchor; p; p = layer_parent_folder(p))
            if (p->selected) return false;
    } else {
        if (!anchor) {
            // Dropping at the end helps a layer that is nested, or one that still has a top-level
            // layer after its contents; otherwise it is already last.
            if (grabbed->folder_depth > 0) return true;
            for (Layer* l = layer_after_subtree(grabbed); l; l = l->next)
                if (l->folder_depth == 0) return true;
            return false;
        }
        if (anchor == grabbed) return false;
        for (Layer* p = layer_parent_folder(anchor); p; p = layer_parent_folder(p))
            if (p == grabbed) return false;
    }
    u32 base = anchor->folder_depth;
    switch (mode) {
    case REORDER_BEFORE:
        // A drop next to where the layer already stands would change nothing and is refused.
        if (!grabbed->selected && layer_prev_sibling(anchor) == grabbed) return false;
        break;
    case REORDER_AFTER:
        if (!grabbed->selected && layer_next_sibling(anchor) == grabbed) return false;
        break;
    default:
        // Both "into" modes put the layers one level below the folder.
        if (anchor->type != LAYER_TYPE_FOLD) return false;
        base = anchor->folder_depth + 1u;
        break;
    }
    return layerop_check_depth(canvas, base, notify);
}

namespace {

void order_apply(Canvas* c, Layer*, HistorySession*, HistoryAction* a) { layerop_apply_order(c, a); }

} // namespace

// The before snapshot gets only a backward applier and the after snapshot only a forward one.
void layerop_order_init()
{
    history_set_action_appliers(HAT_LAYUORD, order_apply, nullptr);
    history_set_action_appliers(HAT_LAYRORD, nullptr, order_apply);
}
