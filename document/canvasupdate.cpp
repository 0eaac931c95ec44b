// Update flags, idle requests, dirty rectangles, flushes, the fan-out of a
// job to every worker, and the idle pass of the session thread.
#include "document/canvasupdate.h"

#include <windows.h>

#include "document/canvaslevels.h"
#include "document/layertiles.h"
#include "document/session.h"
#include "document/tilepool_reserve.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/memmap.h"
#include "foundation/memstream.h"

CanvasListHead canvas_update_list;
volatile u32 idle_requests;
u64 canvas_memory_peak;
SectorMemoryStream* canvas_memory_stream;
CanvasHooks canvas_hooks;
CanvasListHead canvas_scratch_list;

void canvas_scratch_register(Canvas* canvas)
{
    if (canvas->scratch_registered) return;
    CanvasListHead* list = &canvas_scratch_list;
    canvas->scratch_prev = list->last;
    canvas->scratch_next = nullptr;
    if (list->last) list->last->scratch_next = canvas; else list->first = canvas;
    list->last = canvas;
    canvas->scratch_registered = 1;
}

void canvas_scratch_unregister(Canvas* canvas)
{
    if (!canvas->scratch_registered) return;
    CanvasListHead* list = &canvas_scratch_list;
    if (canvas->scratch_prev) canvas->scratch_prev->scratch_next = canvas->scratch_next; else list->first = canvas->scratch_next;
    if (canvas->scratch_next) canvas->scratch_next->scratch_prev = canvas->scratch_prev; else list->last = canvas->scratch_prev;
    canvas->scratch_next = canvas->scratch_prev = nullptr;
    canvas->scratch_registered = 0;
}

// Sectors of the shared scratch stream: whole cells and work units fit.
#define CANVAS_STREAM_SECTOR 65536u

SectorMemoryStream* canvas_memory_stream_get()
{
    if (!canvas_memory_stream) canvas_memory_stream = memstream_create(CANVAS_STREAM_SECTOR, true);
    // A carve that found no memory for a new sector (a canvas too large for
    // what was free) leaves the stream's sticky error behind, which would
    // refuse every later canvas and every shrink. The sectors made before
    // stay sound, so the next user starts clear.
    else if (memstream_get_error(canvas_memory_stream)) memstream_set_error(canvas_memory_stream, 0);
    return canvas_memory_stream;
}

// ---- update flags ----

Canvas* canvas_mark_dirty(Canvas* canvas, u32 bits)
{
    if (!canvas->listed || !bits) return canvas;
    if (!canvas->update_flags) {
        CanvasListHead* list = &canvas_update_list;
        canvas->update_prev = nullptr;
        canvas->update_next = list->first;
        if (list->first) list->first->update_prev = canvas; else list->last = canvas;
        list->first = canvas;
    }
    canvas->update_flags |= bits;
    return canvas;
}

void canvas_update_unlink(Canvas* canvas)
{
    CanvasListHead* list = &canvas_update_list;
    if (canvas->update_prev) canvas->update_prev->update_next = canvas->update_next;
    else if (list->first == canvas) list->first = canvas->update_next;
    if (canvas->update_next) canvas->update_next->update_prev = canvas->update_prev;
    else if (list->last == canvas) list->last = canvas->update_prev;
    canvas->update_next = canvas->update_prev = nullptr;
    canvas->update_flags = 0;
}

void canvas_clear_update_flags(Canvas* canvas, u32 bits)
{
    if (!canvas->listed || !canvas->update_flags) return;
    canvas->update_flags &= ~bits;
    if (!canvas->update_flags) canvas_update_unlink(canvas);
}

void idle_request_raise(u32 bits) { InterlockedOr((volatile LONG*)&idle_requests, (LONG)bits); }
static void idle_request_drop(u32 bits) { InterlockedAnd((volatile LONG*)&idle_requests, (LONG)~bits); }

void canvas_mark_levels_dirty(Canvas* canvas) { canvas_mark_dirty(canvas, CANVAS_UPDATE_ALL_LEVELS); }

void canvas_mark_loaded(Canvas* canvas)
{
    idle_request_raise(IDLE_REQ_POOLS);
    canvas_mark_dirty(canvas, CANVAS_UPDATE_COMPOSITING);
}

void canvas_mark_history_changed(Canvas* canvas)
{
    idle_request_raise(IDLE_REQ_POOLS);
    canvas_mark_dirty(canvas, CANVAS_UPDATE_LAYER_WORK | CANVAS_UPDATE_SNAPSHOTS | CANVAS_UPDATE_COMPOSITING);
}

void canvas_mark_recovery_pending(Canvas* canvas) { canvas_mark_dirty(canvas, CANVAS_UPDATE_RECOVERY); }
void idle_request_memory() { idle_request_raise(IDLE_REQ_MEMORY); }
void idle_request_pool_maintenance() { idle_request_raise(IDLE_REQ_POOLS); }

static void idle_bits_worker(Session* s) { idle_request_raise((u32)(uintptr_t)s->data); }

int idle_request_bits(u32 bits)
{
    // The bits travel in the data pointer itself (size 0: kept as it is).
    return session_queue_sync(idle_bits_worker, nullptr, nullptr, 0, nullptr, (void*)(uintptr_t)bits, 0);
}

// ---- dirty rectangles ----

static void rect_add(Rect* into, u8* valid, const Rect* r)
{
    if (!*valid) {
        *into = *r;
        *valid = 1;
        return;
    }
    if (r->left < into->left) into->left = r->left;
    if (r->top < into->top) into->top = r->top;
    if (r->right > into->right) into->right = r->right;
    if (r->bottom > into->bottom) into->bottom = r->bottom;
}

void canvas_add_dirty_rect(Canvas* canvas, const Rect* rect)
{
    rect_add(&canvas->dirty_rect, &canvas->dirty_valid, rect);
    rect_add(&canvas->changed_rect, &canvas->changed_valid, rect);
    canvas_mark_dirty(canvas, CANVAS_UPDATE_ALL_LEVELS);
}

void canvas_add_layer_dirty_rect(Canvas* canvas, const Rect* rect, const Layer* layer)
{
    Rect r = *rect;
    if (layer && (layer->effect_flags & 2)) {
        const i32 w = layer->effect_width;
        r = {r.left - w, r.top - w, r.right + w, r.bottom + w};
    }
    canvas_add_dirty_rect(canvas, &r);
}

void canvas_invalidate_rect(Canvas* canvas, const Rect* rect)
{
    canvas_mark_level_tiles(canvas, rect, 0, LEVEL_TILE_CHANGED);
    canvas_add_dirty_rect(canvas, rect);
}

void canvas_invalidate_all(Canvas* canvas) { canvas_invalidate_rect(canvas, &canvas->rect); }
void canvas_drop_dirty_rect(Canvas* canvas) { canvas->dirty_valid = 0; }
void canvas_note_change(Canvas* canvas, u32 bits) { canvas->change_bits |= bits; }
void canvas_note_view_update(Canvas* canvas, u32 bits) { canvas->view_update_bits |= (u16)(bits & 0x7FFF); }

// ---- flushes ----

void canvas_flush_dirty(Canvas* canvas)
{
    if (canvas_hooks.complete_pending_layers) canvas_hooks.complete_pending_layers(canvas);
    if (canvas_hooks.flush_layer_dirty)
        while (Layer* l = static_cast<Layer*>(canvas->dirty_layers.first)) {
            canvas_hooks.flush_layer_dirty(canvas, l);
            // A flush that left the layer listed would loop for ever.
            if (canvas->dirty_layers.first == l) break;
        }
}

void canvas_commit_pending(Canvas* canvas)
{
    canvas_flush_dirty(canvas);
    if (canvas_hooks.finish_recovery) canvas_hooks.finish_recovery(canvas);
}

void canvas_flush_layer(Canvas* canvas, Layer* layer)
{
    if (!layer) return;
    if (canvas_hooks.flush_layer_dirty) canvas_hooks.flush_layer_dirty(canvas, layer);
    if (canvas_hooks.recovery_pending && canvas_hooks.fill_recovery_entry && canvas_hooks.recovery_pending(canvas))
        canvas_hooks.fill_recovery_entry(canvas, layer);
}

void canvas_finish_command_refresh(Canvas* canvas)
{
    if (canvas->pending_cancel) {
        canvas->pending_cancel = 0;
        if (canvas_hooks.cancel_history_session) canvas_hooks.cancel_history_session(canvas);
    }
    if (canvas_hooks.update_undo_state) canvas_hooks.update_undo_state(canvas);
    if (canvas->pending_refresh == CANVAS_REFRESH_SELECTION) {
        if (canvas->selection_layer) layer_invalidate(canvas, canvas->selection_layer);
        if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(canvas);
    } else if (canvas->pending_refresh == CANVAS_REFRESH_ALL) {
        canvas_invalidate_all(canvas);
        if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(canvas);
    }
    canvas->pending_refresh = 0;
    for (u32 level = 0; level < CANVAS_LEVELS; level++) {
        canvas->level_rects[level] = canvas->rect;
        canvas->level_rect_valid[level] = 1;
    }
    canvas_mark_levels_dirty(canvas);
}

// ---- fan-out ----

static volatile u64 fanout_mask;
static volatile i32 fanout_count;

struct FanoutCall {
    void (*job)(i32, i32, void*, void*);
    void* data;
};

static void fanout_job(i32 count, i32 index, void* data, void* arg)
{
    auto* call = static_cast<FanoutCall*>(data);
    if (index == 0) fanout_count = count;
    call->job(count, index, call->data, arg);
}

bool thread_fanout(void (*job)(i32 count, i32 index, void* data, void* arg), void* data, void** args)
{
    // Every bit starts set; the bits of workers the pool does not have are
    // dropped afterwards, when the job has told how many ran it.
    fanout_mask = ~0ull;
    fanout_count = 0;
    FanoutCall call = {job, data};
    job_run(fanout_job, &call, args);
    job_wait();
    const i32 n = fanout_count;
    const u64 used = n >= 64 ? ~0ull : ((1ull << n) - 1);
    return (fanout_mask & used) == 0;
}

void thread_fanout_done(u32 worker)
{
    InterlockedAnd64((volatile LONG64*)&fanout_mask, ~(LONG64)(1ull << (worker & 63)));
}

// ---- tile pools ----

bool tilepool_idle_memory_step()
{
    TilePoolCanvas canvases[256];
    TilePoolDemand d = {};
    d.workers = job_worker_count() ? job_worker_count() : 1;
    d.canvases = canvases;
    for (Canvas* c = canvas_list.first; c && d.canvas_count < 256; c = c->next)
        canvases[d.canvas_count++] = {c->format.color_mode, c->tiles_x, c->tiles_y};
    Canvas* current = canvas_hooks.current_canvas ? canvas_hooks.current_canvas() : nullptr;
    if (current) {
        if (current->selection_layer) d.layer_grids[0] = current->selection_layer->levels[0];
        Layer* p = current->current_pixel_layer;
        if (p && (p->type == LAYER_TYPE_NORM || p->type == LAYER_TYPE_TEXT)) d.layer_grids[1] = p->levels[0];
        Layer* l = current->current_layer;
        if (l && l->type == LAYER_TYPE_LMSK) d.layer_grids[2] = l->levels[0];
    }
    if (!tilepool_reserve(&d)) return false;
    if (canvas_hooks.trim_render_pools && !canvas_hooks.trim_render_pools(current != nullptr)) return false;
    if (canvas_hooks.view_pools_trim && !canvas_hooks.view_pools_trim(current != nullptr)) return false;
    return true;
}

// ---- memory ----

// Whole chunks kept in reserve by the idle trim: the next operation's first
// pages come from them without a trip to the system.
static const u64 IDLE_RESERVE_CHUNKS = 4;

void idle_memory_trim()
{
    // Nothing paints while the idle pass runs: what a finished operation
    // left in the threads' block caches and the allocators' empty pages
    // goes back, and the chunk reserve beyond a few chunks to the system.
    mem_pools_trim();
    const u64 reserve = mem_reserve_chunks();
    if (reserve > IDLE_RESERVE_CHUNKS) mem_trim_chunks((int)(reserve - IDLE_RESERVE_CHUNKS));
}

// ---- the idle pass ----

namespace {

bool yield()
{
    SwitchToThread();
    return false;
}

// Runs a per-canvas step over every canvas on the update list that has the
// flag: false (yield) when a step is unfinished or a session waits after one
// finished; finished steps clear the flag and raise extra.
bool per_canvas_steps(u32 flag, bool (*step)(Canvas*), u32 extra)
{
    for (Canvas* c = canvas_update_list.first; c;) {
        Canvas* next = c->update_next;
        if (c->update_flags & flag) {
            if (step && !step(c)) return yield();
            canvas_clear_update_flags(c, flag);
            if (extra) idle_request_raise(extra);
            if (!session_idle()) return yield();
        }
        c = next;
    }
    return true;
}

void memory_step()
{
    // The stream keeps what any canvas still points into, listed or not.
    u64 scratch = 0;
    for (Canvas* c = canvas_scratch_list.first; c; c = c->scratch_next)
        if (c->scratch_stream_size > scratch) scratch = c->scratch_stream_size;
    canvas_memory_peak = 0;
    for (Canvas* c = canvas_list.first; c; c = c->next) {
        const u64 bytes = (u64)c->tiles_x * (u64)c->tiles_y * 32768;
        if (bytes > canvas_memory_peak) canvas_memory_peak = bytes;
    }
    if (canvas_memory_stream) memstream_set_size(canvas_memory_stream_get(), scratch);
}

// Step 9 for one canvas: true when it finished.
bool compose_canvas(Canvas* c)
{
    if ((c->update_flags & CANVAS_UPDATE_RESTART) && (c->update_flags & CANVAS_UPDATE_ALL_LEVELS)) {
        canvas_restart_compositing(c);
        canvas_clear_update_flags(c, CANVAS_UPDATE_RESTART);
    }
    if (c->update_flags & CANVAS_UPDATE_LEVEL0) {
        if (canvas_hooks.compose_level0_step && !canvas_hooks.compose_level0_step(c)) return false;
        canvas_clear_update_flags(c, CANVAS_UPDATE_LEVEL0);
    }
    for (u32 level = 1; level < CANVAS_LEVELS; level++)
        if (c->update_flags & CANVAS_UPDATE_LEVEL(level)) {
            if (canvas_hooks.finish_level_step && !canvas_hooks.finish_level_step(c, level)) return false;
            canvas_clear_update_flags(c, CANVAS_UPDATE_LEVEL(level));
        }
    if (c->update_flags & CANVAS_UPDATE_THUMBNAILS) {
        if (canvas_hooks.layer_thumbnails_step && !canvas_hooks.layer_thumbnails_step(c)) return false;
        canvas_clear_update_flags(c, CANVAS_UPDATE_THUMBNAILS);
    }
    return true;
}

} // namespace

bool canvas_idle_update()
{
    // 1. Anything to do at all?
    u32 flags = 0;
    for (Canvas* c = canvas_update_list.first; c; c = c->update_next) flags |= c->update_flags;
    // The history keeps its own list of canvases whose released steps left
    // tile data to free; canvases with nothing to update may be on it.
    const bool release = canvas_hooks.history_tiles_to_free && canvas_hooks.history_tiles_to_free();
    if (!flags && !release && !idle_requests) return true;

    // 2, 3. Integration of moved layers; tile snapshots of dirty layers.
    if ((flags & CANVAS_UPDATE_LAYER_WORK) &&
        !per_canvas_steps(CANVAS_UPDATE_LAYER_WORK, canvas_hooks.step_pending_layers, IDLE_REQ_POOLS))
        return false;
    if ((flags & CANVAS_UPDATE_SNAPSHOTS) &&
        !per_canvas_steps(CANVAS_UPDATE_SNAPSHOTS, canvas_hooks.snapshot_step, IDLE_REQ_POOLS))
        return false;

    // 4. Thumbnail requests, then the memory they may have changed.
    if (idle_requests & IDLE_REQ_THUMBNAILS) {
        if (canvas_hooks.thumbnail_requests && !canvas_hooks.thumbnail_requests()) return yield();
        idle_request_raise(IDLE_REQ_MEMORY);
        idle_request_drop(IDLE_REQ_THUMBNAILS);
    }
    // 5. Memory accounting.
    if (idle_requests & IDLE_REQ_MEMORY) {
        memory_step();
        idle_request_drop(IDLE_REQ_MEMORY);
    }
    // 6. The history thread, when it has work.
    if (canvas_hooks.wake_history) canvas_hooks.wake_history();
    // 7. The recovery point under construction.
    if (flags & CANVAS_UPDATE_RECOVERY) {
        if (!per_canvas_steps(CANVAS_UPDATE_RECOVERY, canvas_hooks.recovery_step, 0)) return false;
        if (canvas_hooks.wake_history) canvas_hooks.wake_history();
    }
    // 8. The filter preview of the current canvas only.
    if (flags & CANVAS_UPDATE_FILTER_PREVIEW) {
        Canvas* current = canvas_hooks.current_canvas ? canvas_hooks.current_canvas() : nullptr;
        if (current && (current->update_flags & CANVAS_UPDATE_FILTER_PREVIEW)) {
            if (current->filter_preview && canvas_hooks.filter_preview_step && !canvas_hooks.filter_preview_step())
                return yield();
            canvas_clear_update_flags(current, CANVAS_UPDATE_FILTER_PREVIEW);
        }
    }
    // 9. Compositing, newest canvas first.
    if (flags & CANVAS_UPDATE_COMPOSITING) {
        for (Canvas* c = canvas_update_list.first; c;) {
            Canvas* next = c->update_next;
            if ((c->update_flags & CANVAS_UPDATE_COMPOSITING) &&
                !(canvas_hooks.vector_editing && c->current_pixel_layer &&
                  canvas_hooks.vector_editing(c->current_pixel_layer))) {
                if (!compose_canvas(c)) return yield();
                if (!session_idle()) return yield();
            }
            c = next;
        }
    }
    // 10. History tile data of released steps.
    if (release) {
        if (canvas_hooks.free_history_tiles && !canvas_hooks.free_history_tiles()) return yield();
        idle_request_raise(IDLE_REQ_POOLS);
    }
    // 11, 12. Tile pools.
    if (idle_requests & IDLE_REQ_POOL_RESERVE) {
        if (!tilepool_idle_memory_step()) return yield();
        idle_request_drop(IDLE_REQ_POOL_RESERVE);
    }
    if (idle_requests & IDLE_REQ_POOL_BALANCE) {
        if (!tilepool_balancer_run()) return yield();
        idle_request_drop(IDLE_REQ_POOL_BALANCE);
    }
    // 13. The memory manager's pools, after the tile pools gave back theirs.
    if (idle_requests & IDLE_REQ_MEMORY_TRIM) {
        idle_memory_trim();
        idle_request_drop(IDLE_REQ_MEMORY_TRIM);
    }
    return true;
}

bool idle_pass_guarded()
{
    bool done = true;
    if (err_guard([&done] { done = canvas_idle_update(); }) != 0) done = true;
    return done;
}
