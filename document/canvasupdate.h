// Update scheduling: work that need not happen at once is requested by
// raising bits (per canvas, or in the global idle_requests word) and is done
// by the idle pass, which the session thread runs whenever every session
// queue is empty. The pass works in small resumable steps and yields as soon
// as a session arrives. Also: the dirty rectangle and change bits the views
// consume, the flushes before a save, and the fan-out of a job to every
// worker.
#pragma once

#include "document/canvas.h"

struct LassoSegment;

// Canvas::update_flags
#define CANVAS_UPDATE_RESTART 0x1u
#define CANVAS_UPDATE_LEVEL0 0x2u
#define CANVAS_UPDATE_LEVEL(i) (0x4u << ((i) - 1)) // i = 1..10
#define CANVAS_UPDATE_LEVELS 0xFFCu
#define CANVAS_UPDATE_ALL_LEVELS 0xFFFu // restart, level 0 and levels 1 to 10
#define CANVAS_UPDATE_FILTER_PREVIEW 0x1000u
#define CANVAS_UPDATE_THUMBNAILS 0x100000u
#define CANVAS_UPDATE_SNAPSHOTS 0x200000u
#define CANVAS_UPDATE_LAYER_WORK 0x400000u
#define CANVAS_UPDATE_RECOVERY 0x1000000u
#define CANVAS_UPDATE_COMPOSITING 0x100FFFu // levels and layer thumbnails

// idle_requests
#define IDLE_REQ_THUMBNAILS 0x10000000u
#define IDLE_REQ_MEMORY 0x20000000u
#define IDLE_REQ_POOL_RESERVE 0x40000000u
#define IDLE_REQ_POOL_BALANCE 0x80000000u
#define IDLE_REQ_MEMORY_TRIM 0x08000000u
#define IDLE_REQ_POOLS (IDLE_REQ_POOL_RESERVE | IDLE_REQ_POOL_BALANCE | IDLE_REQ_MEMORY_TRIM)

// Canvas::pending_refresh
#define CANVAS_REFRESH_SELECTION 2u
#define CANVAS_REFRESH_ALL 3u

// Listed canvases with update flags, newest first.
extern CanvasListHead canvas_update_list;
// Requests not tied to a canvas; only the idle pass consumes them.
extern volatile u32 idle_requests;
// The largest tiles_x x tiles_y x 32768 of the open canvases, read by the
// memory meter; set by the idle pass's memory step.
extern u64 canvas_memory_peak;
// The shared scratch memory of the fill work units and the cell grids,
// sized by the memory step to the largest scratch_stream_size.
extern SectorMemoryStream* canvas_memory_stream;
// Made on first use; null when memory runs out.
SectorMemoryStream* canvas_memory_stream_get();

// Steps and services of subsystems that sit above the canvas engine or come
// later. Each owner sets its slots at start; a null slot is never called:
// an idle step without one counts as finished, a service without one does
// nothing.
struct CanvasHooks {
    // Idle steps; true when finished (false: stopped because a session waits).
    bool (*step_pending_layers)(Canvas* canvas);     // integration of moved layers
    bool (*snapshot_step)(Canvas* canvas);           // dirty layers into history snapshots
    bool (*thumbnail_requests)();                    // the thumbnail service
    void (*wake_history)();                          // when the history has work queued
    bool (*recovery_step)(Canvas* canvas);           // the recovery point under construction
    // The running filter preview's background work (the filter module's).
    bool (*filter_preview_step)();
    bool (*compose_level0_step)(Canvas* canvas);     // flagged level-0 tiles
    bool (*finish_level_step)(Canvas* canvas, u32 level); // level 1 to 10
    bool (*layer_thumbnails_step)(Canvas* canvas);   // the canvas's thumbnail queue
    bool (*free_history_tiles)();                    // history tile data of released canvases
    bool (*history_tiles_to_free)();                 // true while the history has handed tile data back
    // Compositing pools. Empty in the program: the compositing contexts
    // hold fixed buffers of their own and take no tiles from pools.
    bool (*trim_render_pools)(bool keep);
    bool (*view_pools_trim)(bool canvas_current);    // view renderer pools
    // The current canvas of the application, or null.
    Canvas* (*current_canvas)();
    // True while a vector layer is being edited (its canvas is not composed).
    // Empty in the program: an edit drag's steps redraw and compose the
    // layer's tiles on the session thread, between which composing shows
    // the edit as it stands.
    bool (*vector_editing)(Layer* layer);

    // Flushes before saving, exporting, closing or resizing.
    void (*complete_pending_layers)(Canvas* canvas);
    void (*flush_layer_dirty)(Canvas* canvas, Layer* layer); // into levels and history
    void (*history_let_go)(Canvas* canvas); // before a canvas is freed: its history lets go of it
    void (*finish_recovery)(Canvas* canvas);
    void (*fill_recovery_entry)(Canvas* canvas, Layer* layer);
    bool (*recovery_pending)(Canvas* canvas);

    // End of a command.
    void (*cancel_history_session)(Canvas* canvas);
    void (*update_undo_state)(Canvas* canvas);
    void (*refresh_views)(Canvas* canvas);
    void (*update_selection_state)(Canvas* canvas); // the selection's outline and content flags

    // Composition, layer refresh and render set-up.
    void (*rebuild_composition)(Canvas* canvas);
    void (*layer_render_setup)(Canvas* canvas, Layer* layer);
    void (*layer_refresh_levels)(Canvas* canvas, Layer* layer); // reduced levels of the whole layer
    void (*layer_update_texture)(Canvas* canvas, Layer* layer);
    void (*layer_update_effects)(Canvas* canvas, Layer* layer);
    void (*refresh_layer_effects)(Canvas* canvas);

    // Vector, text and ruler layers.
    // Empty in the program: the re-render after the conversion
    // (vector_rerender) frees every fragment first, each through its own
    // release, so nothing of the old mode is left for it to clear before.
    void (*vector_prepare_mode_change)(Canvas* canvas, Layer* layer);
    void (*vector_rerender)(Canvas* canvas, Layer* layer);
    void (*text_rerasterise)(Canvas* canvas, Layer* layer);
    bool (*paper_grid_fit)(Canvas* canvas, Layer* layer); // true when it was the current paper grid

    // Views: the render lock, display images and handing levels to views.
    void (*render_lock)();
    void (*render_unlock)();
    Image32* (*image_create)(i32 width, i32 height, u32 fill);
    void (*image_release)(Image32** var);
    Image32* (*image_retain)(Image32* image); // one more reference (exports share the display levels)
    void (*views_take_levels)(Canvas* canvas); // every view and the navigator
    void (*active_view_take_levels)(Canvas* canvas);
    // Hands the lasso outline held in that overlay list of the active view
    // to the callback, one segment at a time in order (document/lassoseg.h).
    // Called under the render lock.
    void (*lasso_stroke_segments)(u32 list, void (*segment)(void* user, const LassoSegment* s), void* user);

    // Area fill work units; may raise scratch_stream_size. 0 or negative.
    int (*fill_units_create)(Canvas* canvas, SectorMemoryStream* stream);
    void (*fill_units_free)(Canvas* canvas);

    // The history thumbnail level (after a size change).
    void (*choose_history_thumbnail_level)(Canvas* canvas);

    // Frees the canvas's copy buffer (the file layer owns its type).
    void (*free_copy_buffer)(Canvas* canvas);
};
extern CanvasHooks canvas_hooks;

// Update flags. Nothing happens to a canvas that is not listed.
Canvas* canvas_mark_dirty(Canvas* canvas, u32 bits);
void canvas_clear_update_flags(Canvas* canvas, u32 bits);
void canvas_mark_levels_dirty(Canvas* canvas);
void canvas_mark_loaded(Canvas* canvas);
void canvas_mark_history_changed(Canvas* canvas);
void canvas_mark_recovery_pending(Canvas* canvas);
void idle_request_memory();
void idle_request_pool_maintenance();
// From the user-interface thread: a synchronous session ORs the bits in.
int idle_request_bits(u32 bits);
// On the session thread.
void idle_request_raise(u32 bits);

// Dirty rectangles and view bits.
void canvas_add_dirty_rect(Canvas* canvas, const Rect* rect);
void canvas_add_layer_dirty_rect(Canvas* canvas, const Rect* rect, const Layer* layer);
void canvas_invalidate_rect(Canvas* canvas, const Rect* rect);
void canvas_invalidate_all(Canvas* canvas);
void canvas_drop_dirty_rect(Canvas* canvas);
void canvas_note_change(Canvas* canvas, u32 bits);
void canvas_note_view_update(Canvas* canvas, u32 bits);

// Flushes.
void canvas_commit_pending(Canvas* canvas);
void canvas_flush_dirty(Canvas* canvas);
void canvas_flush_layer(Canvas* canvas, Layer* layer);
void canvas_finish_command_refresh(Canvas* canvas);

// Runs job on every worker of the calling thread's pool and waits; true when
// every worker called thread_fanout_done (a worker that stopped early for a
// session leaves its bit set).
bool thread_fanout(void (*job)(i32 count, i32 index, void* data, void* arg), void* data, void** args);
void thread_fanout_done(u32 worker);

// The idle pass (session thread only): true when nothing is left, false when
// it yielded; the guarded form logs an exception and answers true.
bool canvas_idle_update();
bool idle_pass_guarded();

// The tile pools' memory step: reserve and trim, then the compositing and
// view pools. True when all completed.
bool tilepool_idle_memory_step();
// The memory manager's step (IDLE_REQ_MEMORY_TRIM): every thread's cached
// blocks and the allocators' empty pages back to the chunk reserve, and the
// reserve beyond a few chunks back to the system.
void idle_memory_trim();

// Canvases holding cells or work units of the shared scratch stream.
extern CanvasListHead canvas_scratch_list;
void canvas_scratch_register(Canvas* canvas);
void canvas_scratch_unregister(Canvas* canvas);

// Takes the canvas off the update list (destruction).
void canvas_update_unlink(Canvas* canvas);
