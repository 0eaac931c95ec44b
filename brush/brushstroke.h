// A brush stroke as a drag session: created on pen-down on the user-interface
// thread, stepped on the session thread for every batch of pen samples
// (samples to dabs, dabs rasterised into the target layer's tiles, the
// changed area shown in the display images), ended on pen-up as one history
// step, cancelled by rolling that step back, and freed by its reply.
#pragma once

#include "brush/stroke.h"

struct Session;
struct ToolRecord;

// Whether the stroke's paint shows in the views while it is drawn: the flush
// renders the display images and then asks the active view to paint
// (installed by the views; null: the display images alone are brought up to
// date). margins: how far the pen area moved out on each side, or null.
extern void (*brush_view_paint_now)(Canvas* canvas, const Rect* rect, const i32* margins);
// The rest of what the stroke needs of the view that shows it (installed by
// the views; null slots: no view). The flush holds the lock while it maps
// the pen positions and paints, so the view's transform cannot change under
// it.
struct BrushViewLink {
    void (*lock)();
    void (*unlock)();
    // A canvas point in the render space of the canvas's active view; false
    // when no view shows the canvas or desktop composition is off (then the
    // pen area's movement does not widen the paint).
    bool (*map_point)(Canvas* canvas, const double in[2], double out[2]);
    // The active view's display scale, zoom (view pixels per canvas pixel),
    // canvas pixels per view pixel and mirror flag; false without a view.
    bool (*factors)(Canvas* canvas, double out[3], u8* mirror);
};
extern BrushViewLink brush_view_link;
// The colour history of the colour panel (null: there is none). The reply
// pushes the current colour after a painting stroke, as a canvas pixel
// (blue, green, red, alpha from bit 0; opaque, 1.0 = 0x4000).
extern void (*brush_colour_history_push)(u64 colour);
// The shell's refresh of what its menus and panels show of a canvas (undo,
// redo, selection) once a stroke that was not cancelled has ended, on the
// user-interface thread (null: nothing to refresh).
extern void (*brush_stroke_ui_refresh)(Canvas* canvas);
// The scratch pad's own brush size in tenths of a pixel (50 pixels at start).
extern u32 brush_scratch_pad_size;

// A new stroke, or null when the tool is not brush-like (class 1) or memory
// ran out. The sample is the pen-down sample in canvas pixels. With
// use_symmetry the stroke paints a copy per sector of the canvas's current
// symmetric ruler; the caller passes it off while symmetry is suspended.
BrushStroke* brush_stroke_new(Canvas* canvas, const ToolRecord* tool, const PenSample* sample, u8 continue_from_last,
                              u8 curve_fit, u8 use_canvas_ruler, u8 fixed_batch, u8 use_symmetry);
// The deferred re-render mode: the item list stands for the whole stroke and
// is painted anew until the first real sample arrives.
BrushStroke* brush_stroke_new_deferred(Canvas* canvas, const ToolRecord* tool, const PenSample* sample,
                                       u8 continue_from_last, u8 curve_fit, u8 fixed_batch, u8 use_symmetry);
// Frees a stroke that never started a session, or whose reply ran.
void brush_stroke_free(BrushStroke* stroke);

// An input item holding a copy of the sample (provisional 0); null when
// memory is exhausted.
StrokeInputItem* stroke_item_new(const PenSample* sample);

// Drag sessions of kind 0 (ordinary) and SESSION_KIND_BRUSH_STROKE (deferred);
// the result of session_drag_begin.
int brush_stroke_begin(Session** slot, Canvas* canvas, BrushStroke* stroke, StrokeInputItem* first);
int brush_stroke_begin_deferred(Session** slot, Canvas* canvas, BrushStroke* stroke, StrokeInputItem* first);

// Session callbacks.
void brush_stroke_step(Session* session);
// Test seam: called on the session thread as each step of an ordinary
// stroke begins, with the session (its work_items are the input items this
// step takes). The session thread takes whatever was pushed since its last
// step, and a wake that finds nothing new still steps the stroke; the
// batches the dabs are painted in follow the dabs each step added, so a
// replay of the same samples paints the same pixels only in the same steps.
extern void (*brush_stroke_step_probe)(const Session* session);
void brush_stroke_step_deferred(Session* session);
void brush_stroke_end(Session* session);
void brush_stroke_end_deferred(Session* session);
void brush_stroke_cancel(Session* session);
void brush_stroke_reply(Session* record, u32 reply_flags);
void brush_stroke_reply_deferred(Session* record, u32 reply_flags);

// Shows what was painted since the last flush in the display images (and the
// active view), then starts counting pending dabs afresh.
void brush_stroke_flush(BrushStroke* stroke);
// Frees the stroke's dabs and coverage; nothing before the target was opened.
void brush_stroke_teardown(BrushStroke* stroke);
// The default rasterise hook: paints pending dabs in batches; nonzero while
// more are pending than the batches took.
int brush_rasterise(BrushStroke* stroke);

// Set-up (first step): the target layer and its history step, then every
// value that depends on the target. open_target answers 0, or -1 refused
// (several layers selected, a layer the kind cannot paint, a locked or
// invisible layer: layer_check_paintable shows why).
int brush_stroke_open_target(Session* session);
void brush_stroke_setup(BrushStroke* stroke, const StrokeInputItem* first);
// The hook set of round dabs.
void hooks_install_round(BrushStroke* stroke);
// The linework Pen (round dabs), Eraser (round dabs) and Binary Eraser (pixel
// dabs), each with its linework dab emit.
void hooks_install_pen(BrushStroke* stroke);
void hooks_install_pen_eraser(BrushStroke* stroke);
void hooks_install_binary_pen_eraser(BrushStroke* stroke);
// Whether the set-up builds this tool kind here: the round brushes, the
// erasers and the selection pens; other kinds and forms fall back to a round
// brush of the same kind (stroke->refused_kind says so).
bool brush_kind_supported(u32 kind, u32 form_category);
