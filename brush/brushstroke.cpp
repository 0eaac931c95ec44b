// The brush stroke's drag session: creation, the steps that turn pen samples
// into dabs and rasterise them, the flush into the display images, the end
// that makes the history step, cancel, teardown and the reply.
#include "brush/brushstroke.h"

#include "brush/batch.h"
#include "brush/bristlepath.h"
#include "brush/copy.h"
#include "brush/effectpen.h"
#include "brush/engine.h"
#include "brush/linework.h"
#include "brush/lwpen.h"
#include "brush/matbind.h"
#include "brush/params.h"
#include "brush/pressure.h"
#include "brush/scatter.h"
#include "brush/segment.h"
#include "brush/smudge.h"
#include "brush/tilepass.h"
#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/display.h"
#include "document/layer.h"
#include "document/layertag.h"
#include "document/session.h"
#include "foundation/dbg.h"
#include "foundation/list.h"
#include "foundation/mem.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerprops.h"
#include "history/undo.h"
#include "brush/toolrec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void (*brush_view_paint_now)(Canvas* canvas, const Rect* rect, const i32* margins) = nullptr;
BrushViewLink brush_view_link;
void (*brush_colour_history_push)(u64 colour) = nullptr;
void (*brush_stroke_ui_refresh)(Canvas* canvas) = nullptr;
u32 brush_scratch_pad_size = 500;
void (*brush_stroke_step_probe)(const Session* session) = nullptr;

namespace {

BrushStroke* stroke_of(Session* s) { return (BrushStroke*)s->data; }
bool cancelled(const Session* s) { return (s->state & SESSION_STATE_FAILED) != 0; }

// The session fails: nothing of the stroke stays (the open step is rolled
// back and dropped).
void stroke_session_fail(Session* session, Canvas* canvas)
{
    session->state |= SESSION_STATE_FAILED;
    if (canvas && canvas->history) history_cancel_session(canvas);
}

// What the bristle, stamp and Scatter forms hold beyond a batch.
void forms_release(BrushStroke* s)
{
    if (s->form_category == FORM_BRISTLE) bristle_stroke_release(s);
    stamp_stroke_release(s);
    scatter_stroke_release(s);
    smudge_free_pickup(s);
    stroke_materials_release(s);
    if (ink_eraser_kind(s->tool_kind)) ink_erase_targets_clear(s);
}

void copies_free_dabs(BrushStroke* s)
{
    for (u32 i = 0; i < s->copy_count; i++)
        if (StrokeCopy* c = s->copies[i]) {
            dab_list_clear(&c->pending);
            dab_list_clear(&c->spine);
            c->batch_first = c->secondary_first = nullptr;
        }
}

// One input item through one copy: map, gate, step, shift the ring.
void copy_take_item(BrushStroke* s, StrokeCopy* c, const StrokeInputItem* item, bool snap)
{
    if (!stroke_sample_map(s, &item->sample, &c->ring[0])) return;
    if (snap) {
        c->ring[0].x = std::floor(c->ring[0].x) + 0.5;
        c->ring[0].y = std::floor(c->ring[0].y) + 0.5;
    }
    if (c->sample_hook) c->sample_hook(s, c, &c->ring[0]);
    if (c->gate_enabled && !stroke_gate(s, c, item)) return;
    c->step_hook(s, c);
    c->ring[2] = c->ring[1];
    c->ring[1] = c->ring[0];
}

// Every copy takes the items of this step; the first step also seeds the
// adaptive batch length from what it emitted.
void take_items(BrushStroke* s, Session* session, bool first, bool snap)
{
    for (u32 i = 0; i < s->copy_count; i++) {
        StrokeCopy* c = s->copies[i];
        if (c->disabled) continue;
        const i32 before = c->pending.count;
        for (auto* it = (StrokeInputItem*)session->work_items.first; it; it = it->next) copy_take_item(s, c, it, snap);
        c->dabs_added = c->pending.count - before;
        if (first) {
            c->batch_length = std::clamp(c->dabs_added, 1, (i32)std::max(s->base_batch_size, 1u));
            c->adaptive_length = c->batch_length;
            ravg_fill(&c->dab_rate, 1, c->batch_length);
        }
    }
}

// Rasterises and flushes; false when the step gave way to waiting sessions.
bool rasterise_and_flush(BrushStroke* s, Session* session)
{
    s->yielded = 0;
    s->flushed = 0;
    while (s->rasterise(s)) {
        if (s->pending_count >= (i32)s->flush_threshold) brush_stroke_flush(s);
        if (session && session_yield_if_busy(session)) {
            s->yielded = 1;
            return false;
        }
    }
    if (!s->flushed && s->pending_count != 0) brush_stroke_flush(s);
    return true;
}

BrushStroke* stroke_create(Canvas* canvas, const ToolRecord* tool, const PenSample* sample, u8 continue_from_last,
                           u8 curve_fit, u8 use_canvas_ruler, u8 fixed_batch, u8 use_symmetry)
{
    if (!tool || tool->tool_class != TOOL_CLASS_BRUSH) return nullptr;
    auto* s = (BrushStroke*)mem_alloc_zero(sizeof(BrushStroke));
    if (!s) return nullptr;
    // The start gate and the spacing count screen pixels: the view that shows
    // the canvas says how many a canvas pixel covers; without one, one each.
    s->display_scale = 1.0;
    s->view_zoom = 1.0;
    s->view_factor2 = 1.0;
    double f[3];
    u8 mirror = 0;
    if (canvas && brush_view_link.factors && brush_view_link.factors(canvas, f, &mirror)) {
        s->display_scale = f[0];
        s->view_zoom = f[1];
        s->view_factor2 = f[2];
        s->mirror_view = mirror;
    }
    s->canvas = canvas;
    s->pen_source = sample->source == PEN_SOURCE_TABLET;
    s->gate_distance = s->display_scale * (s->pen_source ? 3.0 : 6.0);
    wcsncpy(s->tool_name, tool->name[0], 31);
    s->continue_from_last = continue_from_last;
    s->curve_fit = curve_fit;
    s->use_canvas_ruler = use_canvas_ruler;
    s->fixed_batch = fixed_batch;
    // The ellipse the stroke follows is a snapshot as well.
    if (use_canvas_ruler && canvas) stroke_canvas_ruler_take(s, canvas->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE]);
    // The stroke keeps a snapshot of the symmetric ruler: moving the ruler
    // while painting does not bend the stroke under way.
    if (use_symmetry && canvas) {
        const Layer* ruler = canvas_current_ruler_layer(canvas, LAYER_TYPE_SYMM);
        if (ruler && ruler->ruler) stroke_symmetry_from_ruler(s, ruler->ruler);
    }
    const u32 size = canvas && canvas->scratch_pad ? brush_scratch_pad_size : tool->brush.cursize;
    // The Pen paints through the paper of a current linework layer that
    // applies its paper to linework, as its shapes will be drawn.
    const Layer* current = canvas ? canvas->current_layer : nullptr;
    const u32 paper_on_linework = current && current->type == LAYER_TYPE_LIWK && current->attrs[LAYER_ATTR_ITEX];
    brush_params_from_tool(s, brush_stroke_copies, tool, size, paper_on_linework, 0);
    if (!stroke_sample_map(s, sample, &s->current_sample)) {
        mem_free(s);
        return nullptr;
    }
    if (s->continue_from_last && s->snap_pixel_centre) {
        s->current_sample.x = std::floor(s->current_sample.x) + 0.5;
        s->current_sample.y = std::floor(s->current_sample.y) + 0.5;
    }
    s->start_sample = s->current_sample;
    i64 now = 0;
    dbg_timer_start(&now);
    s->start_time = (u32)now;
    return s;
}

} // namespace

BrushStroke* brush_stroke_new(Canvas* canvas, const ToolRecord* tool, const PenSample* sample, u8 continue_from_last,
                              u8 curve_fit, u8 use_canvas_ruler, u8 fixed_batch, u8 use_symmetry)
{
    return stroke_create(canvas, tool, sample, continue_from_last, curve_fit, use_canvas_ruler, fixed_batch,
                         use_symmetry);
}

BrushStroke* brush_stroke_new_deferred(Canvas* canvas, const ToolRecord* tool, const PenSample* sample,
                                       u8 continue_from_last, u8 curve_fit, u8 fixed_batch, u8 use_symmetry)
{
    BrushStroke* s = stroke_create(canvas, tool, sample, continue_from_last, curve_fit, 0, fixed_batch, use_symmetry);
    if (s) s->deferred = 1;
    return s;
}

void brush_stroke_free(BrushStroke* s)
{
    if (!s) return;
    linework_recorder_release(s);
    mem_free_nullable(s->bound_planes);
    mem_free(s);
}

StrokeInputItem* stroke_item_new(const PenSample* sample)
{
    auto* it = (StrokeInputItem*)session_item_alloc(sizeof(StrokeInputItem));
    if (!it) return nullptr;
    it->sample = *sample;
    it->provisional = 0;
    return it;
}

int brush_stroke_begin(Session** slot, Canvas* canvas, BrushStroke* stroke, StrokeInputItem* first)
{
    return session_drag_begin(slot, brush_stroke_step, brush_stroke_end, brush_stroke_cancel, brush_stroke_reply, 0,
                              canvas, stroke, 0, first);
}

int brush_stroke_begin_deferred(Session** slot, Canvas* canvas, BrushStroke* stroke, StrokeInputItem* first)
{
    return session_drag_begin(slot, brush_stroke_step_deferred, brush_stroke_end_deferred, brush_stroke_cancel,
                              brush_stroke_reply_deferred, SESSION_KIND_BRUSH_STROKE, canvas, stroke, 0, first);
}

// ---------------------------------------------------------------------------
// Steps

void brush_stroke_step(Session* session)
{
    if (cancelled(session)) return;
    if (brush_stroke_step_probe) brush_stroke_step_probe(session);
    BrushStroke* s = stroke_of(session);
    const bool first = (session->state & SESSION_STATE_FIRST_STEP) != 0;
    if (first) {
        if (brush_stroke_open_target(session) != 0) {
            brush_stroke_teardown(s);
            stroke_session_fail(session, (Canvas*)session->object);
            return;
        }
        brush_stroke_setup(s, (const StrokeInputItem*)session->work_items.first);
        s->first_step = 1;
    }
    if (!(s->yielded && !session->work_items.first)) take_items(s, session, first, false);
    rasterise_and_flush(s, session);
}

void brush_stroke_step_deferred(Session* session)
{
    BrushStroke* s = stroke_of(session);
    if (!s->deferred) {
        brush_stroke_step(session);
        return;
    }
    if (cancelled(session)) return;
    Canvas* canvas = (Canvas*)session->object;
    auto* taken = (StrokeInputItem*)session->work_items.last;
    if (session->state & SESSION_STATE_FIRST_STEP) {
        if (brush_stroke_open_target(session) != 0) {
            brush_stroke_teardown(s);
            stroke_session_fail(session, canvas);
            return;
        }
    } else {
        if (!taken) return;
        if (!taken->provisional) {
            // The first real sample: the leading preview items go.
            s->deferred = 0;
            auto* it = (StrokeInputItem*)session->work_items.first;
            while (it && it->provisional) {
                auto* next = it->next;
                dlist_remove(&session->work_items, it);
                mem_free(it);
                it = next;
            }
            taken = (StrokeInputItem*)session->work_items.first;
            if (!taken) return;
        }
        // The previous rendering is undone before the stroke is painted anew.
        if (s->action && s->action->modrcf) {
            brush_stroke_teardown(s);
            s->target_opened = 1;
            canvas_add_layer_dirty_rect(canvas, &s->action->modrc, s->layer);
            history_rollback_action_keep(canvas, s->action);
            s->action->modrcf = 0;
        }
    }
    if (!taken || taken->sample.source == 0) {
        canvas_refresh_views(canvas);
        return;
    }
    if (!stroke_sample_map(s, &taken->sample, &s->current_sample)) return;
    if (s->snap_pixel_centre) {
        s->current_sample.x = std::floor(s->current_sample.x) + 0.5;
        s->current_sample.y = std::floor(s->current_sample.y) + 0.5;
    }
    brush_stroke_setup(s, taken);
    s->first_step = 1;
    take_items(s, session, true, s->snap_pixel_centre != 0);
    while (s->rasterise(s)) {
    }
    s->final_pass = 1;
    while (s->rasterise(s)) {
    }
    canvas_refresh_views(canvas);
}

// ---------------------------------------------------------------------------
// Rasterise

int brush_rasterise(BrushStroke* s)
{
    s->more_pending = 0;
    s->batch_changed = 0;
    for (u32 i = 0; i < s->copy_count; i++) {
        StrokeCopy* c = s->copies[i];
        c->changed_valid = 0;
        // Disabled bristle copies paint the bristles copy 0 traced for them.
        c->more = c->disabled && s->form_category != FORM_BRISTLE ? 0 : 1;
    }
    // Passes over the copies until none has a batch left or one has painted
    // its quota (the step then flushes and may give way). Each batch's tile
    // pass runs on every worker for large brushes, inline otherwise.
    bool active = true, full = false;
    while (active && !full) {
        active = false;
        for (u32 i = 0; i < s->copy_count; i++) {
            StrokeCopy* c = s->copies[i];
            if (!c->more) continue;
            c->empty_batch = 0;
            c->batch_rect_valid = 0;
            c->new_tiles = 0;
            if (!s->batch_prepare(s, c)) {
                c->more = 0;
                continue;
            }
            active = true;
            brush_tile_pass_run(s, c);
            c->batch_done += c->batch_size;
            if (s->batch_end) s->batch_end(s, c);
            batch_trim(s, c);
            if (c->batch_done >= c->batch_quota) full = true;
        }
        s->first_step = 0;
    }
    brush_batch_finish_run(s);
    if (s->batch_changed) {
        rect_union(&s->stroke_rect, &s->stroke_rect, &s->batch_rect);
        if (s->flush_valid)
            rect_union(&s->flush_rect, &s->flush_rect, &s->batch_rect);
        else
            s->flush_rect = s->batch_rect;
        s->flush_valid = 1;
        if (s->action) history_action_add_rect(s->action, s->canvas, s->layer, &s->batch_rect);
    }
    return s->more_pending;
}

// ---------------------------------------------------------------------------
// Flush, end, cancel, teardown

namespace {

// How far the pen area moved out on each side since the last flush, in view
// pixels (left, top, right, bottom, each at least 0): the bounding box of
// every copy's pen position now against the one at the last flush. False
// when no view maps the points (nothing widens the paint then). Every copy's
// flush position becomes its current position either way.
bool flush_cursor_margins(BrushStroke* s, i32 out[4])
{
    bool mapped = brush_view_link.map_point != nullptr;
    double old_box[4] = {1e300, 1e300, -1e300, -1e300}, new_box[4] = {1e300, 1e300, -1e300, -1e300};
    auto grow = [](double* box, const double* p) {
        box[0] = std::min(box[0], p[0]), box[1] = std::min(box[1], p[1]);
        box[2] = std::max(box[2], p[0]), box[3] = std::max(box[3], p[1]);
    };
    for (u32 i = 0; i < s->copy_count; i++) {
        StrokeCopy* c = s->copies[i];
        const double before[2] = {c->flush_position.x, c->flush_position.y}, now[2] = {c->ring[0].x, c->ring[0].y};
        double a[2], b[2];
        if (mapped && brush_view_link.map_point(s->canvas, before, a) && brush_view_link.map_point(s->canvas, now, b)) {
            grow(old_box, a);
            grow(new_box, b);
        } else {
            mapped = false;
        }
        c->flush_position = {c->ring[0].x, c->ring[0].y};
    }
    if (!mapped || s->copy_count == 0) return false;
    out[0] = std::max(0, (i32)std::ceil(old_box[0] - new_box[0]));
    out[1] = std::max(0, (i32)std::ceil(old_box[1] - new_box[1]));
    out[2] = std::max(0, (i32)std::ceil(new_box[2] - old_box[2]));
    out[3] = std::max(0, (i32)std::ceil(new_box[3] - old_box[3]));
    return true;
}

} // namespace

void brush_stroke_flush(BrushStroke* s)
{
    Canvas* canvas = s->canvas;
    // Without a view to take it, the canvas's dirty rectangle grows over the
    // whole stroke until the views are refreshed; rendering all of it every
    // sample scanned an ever larger area and, once past the render's size
    // threshold, woke every worker for a handful of tiles. What the batches
    // changed since the last flush is all there is to render (tiles rendered
    // earlier have their marks cleared), so the display image is the same.
    if (canvas && canvas->dirty_valid && (brush_view_paint_now || s->flush_valid)) {
        Rect r = brush_view_paint_now ? canvas->dirty_rect : s->flush_rect;
        if (s->layer_attr_flags & 2) {
            const i32 m = (i32)s->effect_margin;
            r = {r.left - m, r.top - m, r.right + m, r.bottom + m};
        }
        canvas_render_display_rect(canvas, &r, 1, false);
        // With a view to paint, the view takes the rectangle now; without
        // one it stays for the next refresh of the views. The lock keeps
        // the view's transform still between mapping the pen and painting.
        if (brush_view_paint_now) {
            if (brush_view_link.lock) brush_view_link.lock();
            i32 margins[4];
            const bool moved = flush_cursor_margins(s, margins);
            brush_view_paint_now(canvas, &r, moved ? margins : nullptr);
            if (brush_view_link.unlock) brush_view_link.unlock();
            canvas->dirty_valid = 0;
        }
    }
    s->flushed = 1;
    s->flush_valid = 0;
    s->pending_count = 0;
    for (u32 i = 0; i < s->copy_count; i++) s->copies[i]->batch_done = 0;
}

void brush_stroke_end(Session* session)
{
    if (cancelled(session)) return;
    BrushStroke* s = stroke_of(session);
    if (!s->target_opened) return;
    Canvas* canvas = s->canvas;
    for (u32 i = 0; i < s->copy_count; i++) {
        StrokeCopy* c = s->copies[i];
        if (c->disabled) continue;
        const i32 before = c->pending.count;
        if (c->gate_enabled && !c->gate_passed)
            stroke_single_dab(s, c);
        else
            c->step_hook(s, c);
        c->dabs_added = c->pending.count - before;
    }
    // Every pending dab is painted: the last batches may take more than one
    // call when a pass fills its quota.
    s->final_pass = 1;
    while (s->rasterise(s)) {
    }
    brush_stroke_flush(s);

    HistoryAction* a = s->action;
    if (a && a->modrcf) canvas_push_display_marks(canvas, &a->modrc);
    const StrokeSample& e = s->copies[0]->last_emitted;
    double ex = e.x, ey = e.y;
    if (s->snap_pixel_centre) ex = std::floor(ex) + 0.5, ey = std::floor(ey) + 0.5;
    canvas->stroke_end_flags = 1;
    canvas->stroke_end[0] = ex;
    canvas->stroke_end[1] = ey;
    const u32 kind = s->tool_kind;
    const bool ink = ink_pen_kind(kind) || ink_eraser_kind(kind);
    if (a) {
        a->fields.pixel.redolastst = 0x81;
        a->fields.pixel.redolastpt[0] = ex;
        a->fields.pixel.redolastpt[1] = ey;
        if (ink)
            ink_stroke_finish(s, a);
        else
            history_finish_brush_action(a, canvas, s->layer);
        history_end_session(canvas);
        s->action = nullptr;
    }
    if (ink) canvas_refresh_views(canvas);
    linework_recorder_release(s);
    if (kind == KIND_SELECTION_PEN || kind == KIND_SELECTION_ERASER || kind == KIND_BINARY_SELECTION_PEN ||
        kind == KIND_BINARY_SELECTION_ERASER) {
        if (canvas_hooks.update_selection_state) canvas_hooks.update_selection_state(canvas);
        canvas_refresh_views(canvas);
    }
    copies_free_dabs(s);
    stroke_deferred_release(s);
    effect_stroke_release(s);
    forms_release(s);
    stroke_work_planes_clear(s);
}

void brush_stroke_end_deferred(Session* session)
{
    BrushStroke* s = stroke_of(session);
    if (!s->deferred) {
        brush_stroke_end(session);
        return;
    }
    if (cancelled(session)) return;
    brush_stroke_teardown(s);
    stroke_session_fail(session, (Canvas*)session->object);
}

void brush_stroke_cancel(Session* session)
{
    BrushStroke* s = stroke_of(session);
    if (!s || !s->target_opened) return;
    brush_stroke_teardown(s);
    s->action = nullptr;
    if (s->canvas && s->canvas->history) history_cancel_session(s->canvas);
    session->state |= SESSION_STATE_FAILED;
}

void brush_stroke_teardown(BrushStroke* s)
{
    if (!s->target_opened) return;
    linework_recorder_release(s);
    copies_free_dabs(s);
    stroke_deferred_release(s);
    effect_stroke_release(s);
    forms_release(s);
    if (s->planes) stroke_work_planes_clear(s);
    s->target_opened = 0;
}

// ---------------------------------------------------------------------------
// Replies

void brush_stroke_reply(Session* record, u32)
{
    BrushStroke* s = stroke_of(record);
    if (!s) return;
    // The stroke's step is in the history now: Undo can take it back, and
    // a redo after an undo is gone.
    if (!cancelled(record) && brush_stroke_ui_refresh && record->object)
        brush_stroke_ui_refresh(static_cast<Canvas*>(record->object));
    if (!cancelled(record) && brush_colour_history_push && !s->target_is_mask && s->main_opaque) {
        switch (s->tool_kind) {
        case KIND_PENCIL:
        case KIND_AIRBRUSH:
        case KIND_BRUSH:
        case KIND_WATER:
        case KIND_MARKER:
        case KIND_PIXEL_PEN:
        case KIND_EFFECT_PEN:
        case KIND_SCATTER:
        case KIND_BINARY_PEN:
        case KIND_INK_PEN:
        case 37:
        case 38:
        case KIND_INK_BINARY_PEN:
        case 42:
        case 43: brush_colour_history_push(stroke_main_pixel(s)); break;
        default: break;
        }
    }
    record->data = nullptr;
    brush_stroke_free(s);
}

void brush_stroke_reply_deferred(Session* record, u32 flags)
{
    BrushStroke* s = stroke_of(record);
    if (s && s->deferred) {
        record->data = nullptr;
        brush_stroke_free(s);
        return;
    }
    brush_stroke_reply(record, flags);
}
