#include "brush/lwpen.h"

#include "brush/dabshape.h"
#include "brush/linework.h"
#include "brush/pixelpen.h"
#include "document/canvas.h"
#include "document/layer.h"
#include "document/layertiles.h"
#include "document/levels.h"
#include "document/tilegrid.h"
#include "document/layertree.h"
#include "document/locks.h"
#include "document/targets.h"
#include "foundation/err.h"
#include "foundation/memstream.h"
#include "foundation/sarray.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/tiles.h"
#include "history/undo.h"

#include <cmath>

void (*ink_erase_at)(Canvas* canvas, double x, double y, double radius) = nullptr;

namespace {

void erase_at_last(BrushStroke* stroke, const DabList* pending)
{
    const DabNode* d = pending->last;
    if (!d || !ink_erase_at) return;
    ink_erase_at(stroke->canvas, d->centre_x, d->centre_y, fmax(d->size * 0.5, INK_ERASE_MIN_RADIUS));
}

bool linework_target(const Layer* l) { return l && l->type == LAYER_TYPE_LIWK; }

SparseArray* canvas_array(SparseArray** var)
{
    if (!*var) {
        *var = sarray_create();
        if (!*var) err_abort();
    }
    return *var;
}

} // namespace

void ink_dab_emit(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                  const StrokeSample* sample)
{
    DabNode* dab = dab_node_new(copy, false);
    dab_list_append(pending, dab);
    const double m = state->min_size;
    double size = ((1.0 - m) * sample->size + m) * state->size;
    if (stroke->size_taper) size = dab_size_taper(state, size);
    state->spacing_step = dab_make(stroke, copy, state, dab, sample, size);
}

void ink_eraser_dab_emit(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                         const StrokeSample* sample)
{
    plain_dab_emit(stroke, copy, state, pending, sample);
    erase_at_last(stroke, pending);
}

void ink_binary_eraser_dab_emit(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                                const StrokeSample* sample)
{
    // The pixel stepping makes a dab only when the sample reaches the next
    // pixel; with no dab there is nothing to erase at.
    const i32 before = pending->count;
    pixel_dab_emit(stroke, copy, state, pending, sample);
    if (pending->count == before) return;
    erase_at_last(stroke, pending);
}

void ink_erase_targets_collect(Canvas* canvas, Layer* current, u32 kind, SparseArray* array)
{
    sarray_reset(array);
    if (kind == INK_TARGET_SIBLINGS) {
        if (!current) return;
        // The folder's own entries, not those of folders inside it.
        const u8 depth = current->folder_depth;
        for (Layer* l = layer_first_in_folder(current); l && l->folder_depth >= depth; l = l->next)
            if (l->folder_depth == depth && linework_target(l) && l->visible) targets_add(array, l);
    } else if (kind == INK_TARGET_ALL) {
        for (Layer* l = canvas->layers.first; l; l = l->next)
            if (linework_target(l) && l->visible) targets_add(array, l);
    } else if (canvas->selected_count >= 2) {
        // Several layers picked in the panel: the linework ones among them.
        // Hidden or locked ones stay in, so that the lock check can say why
        // the stroke cannot start.
        for (Layer* l = canvas->layers.first; l; l = l->next)
            if (l->selected && linework_target(l)) targets_add(array, l);
    } else if (linework_target(current)) {
        targets_add(array, current);
    }
}

int ink_erase_targets(BrushStroke* stroke)
{
    Canvas* canvas = stroke->canvas;
    Layer* current = canvas_find_layer(canvas, stroke->current_layer_id);
    SparseArray* targets = canvas_array(&canvas->erase_targets);
    ink_erase_targets_collect(canvas, current, stroke->erase_target_kind, targets);
    const u32 n = sarray_count(targets);
    if (!n || layer_check_paintable_all(canvas, targets)) return -1;
    for (u32 i = 0; i < n; i++) ((Layer*)sarray_get(targets, (i32)i))->eraser_mark = canvas->internal_layer;
    SparseArray* detect = canvas_array(&canvas->detect_targets);
    if (stroke->erase_extend == INK_EXTEND_INTERSECTIONS) {
        const u32 kind = stroke->erase_detect_kind == INK_TARGET_AS_ERASE ? stroke->erase_target_kind
                                                                          : stroke->erase_detect_kind;
        ink_erase_targets_collect(canvas, current, kind, detect);
    } else {
        sarray_reset(detect);
    }
    return 0;
}

void ink_stroke_drop_empty(Canvas* canvas)
{
    HistorySession* step = history_open_session(canvas);
    if (!step) return;
    HistoryAction* a = history_find_action(step, HAT_INKPEN);
    if (!a) return;
    // The action records the linework it changed as its payload and as tile
    // snapshots; with neither, the stroke changed nothing.
    u64 payload = a->payload_len;
    if (a->payload) memstream_get_size(a->payload, &payload);
    const bool empty = payload == 0 && !a->snap_before && !a->snap_after && !a->snap_swap;
    if (empty) history_rollback_actions(canvas);
}

void ink_erase_targets_clear(BrushStroke* stroke)
{
    Canvas* canvas = stroke->canvas;
    if (!canvas) return;
    for (Layer* l = canvas->layers.first; l; l = l->next) l->eraser_mark = nullptr;
    if (brush_linework_hooks.erase_release) brush_linework_hooks.erase_release(canvas);
}

bool ink_pen_kind(u32 kind) { return kind == KIND_INK_PEN || kind == KIND_INK_BINARY_PEN; }
bool ink_eraser_kind(u32 kind) { return kind == KIND_INK_ERASER || kind == KIND_INK_BINARY_ERASER; }

void ink_stroke_finish(BrushStroke* stroke, HistoryAction* a)
{
    Canvas* canvas = stroke->canvas;
    Layer* layer = stroke->layer;
    const BrushLineworkHooks& h = brush_linework_hooks;
    if (h.preview_discard) {
        h.preview_discard(canvas, layer, stroke);
    } else if (layer->levels[0] && layer->levels[0]->kept_plane) {
        // The kept copies of the tiles the dabs changed are still in the
        // grid: putting them back leaves the action with no pixels.
        if (a->state != -1) history_tiles_rollback(canvas, layer, a);
    } else if (layer->levels[0]) {
        // The canvas's scratch layer keeps no copies: all it holds is the
        // eraser's trail.
        layer_release_all_tiles(layer);
        if (stroke->stroke_rect.left < stroke->stroke_rect.right) layer_refresh_rect(canvas, layer, &stroke->stroke_rect);
    }
    a->modrcf = 0;
    if (h.action_mark) h.action_mark(canvas, layer, a);
    history_action_done(a);
    if (ink_pen_kind(stroke->tool_kind)) {
        if (h.stroke_commit) h.stroke_commit(canvas, layer, stroke);
    } else if (h.erase_finish) {
        h.erase_finish(canvas, stroke);
    }
    ink_stroke_drop_empty(canvas);
}
