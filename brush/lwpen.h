// The linework tools' dabs and their eraser's targets. The Pen shows the
// stroke it records with round dabs; the Eraser and Binary Eraser show their
// trail and, at every dab, ask the vector layers to erase the strokes of the
// target layers that pass near it.
#pragma once

#include "brush/stroke.h"

struct Canvas;
struct Layer;
struct SparseArray;

// The vector layers' erase service: marks for erasing the strokes of the
// canvas's erase targets that pass within radius of (x, y). Installed by the
// vector layers; null: nothing to erase with.
extern void (*ink_erase_at)(Canvas* canvas, double x, double y, double radius);

// Erase target and detection kinds.
enum : u32 {
    INK_TARGET_CURRENT = 0,
    INK_TARGET_SIBLINGS = 1,
    INK_TARGET_ALL = 2,
    INK_TARGET_AS_ERASE = 3, // detection only: the same as the erase target kind
};
// Extend modes.
enum : u32 { INK_EXTEND_NO = 0, INK_EXTEND_INTERSECTIONS = 1, INK_EXTEND_ENTIRE = 2 };

// The erase radius never falls below this, so a very small eraser still
// erases what passes through its centre pixel.
#define INK_ERASE_MIN_RADIUS 0.75

// dab_emit of the Pen, the Eraser and the Binary Eraser.
void ink_dab_emit(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                  const StrokeSample* sample);
void ink_eraser_dab_emit(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                         const StrokeSample* sample);
void ink_binary_eraser_dab_emit(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                                const StrokeSample* sample);

// Collects the eraser's targets into the canvas's arrays and marks them;
// 0, or -1 when there is nothing it may erase (the locks tell the user why).
// A failed allocation aborts the operation.
int ink_erase_targets(BrushStroke* stroke);
// The visible linework layers of a kind around the current layer, in order.
void ink_erase_targets_collect(Canvas* canvas, Layer* current, u32 kind, SparseArray* array);
// When the open step's linework action recorded nothing, its actions are
// rolled back and removed (the step stays open): a linework stroke that
// changed nothing leaves no undo step.
void ink_stroke_drop_empty(Canvas* canvas);
// The end of a linework stroke (Pen, Binary Pen and the two erasers) with its
// open action: the dabs' pixels go, the vector layers record the path or the
// erasure, and an action that recorded nothing is dropped. The caller then
// ends the history session.
void ink_stroke_finish(BrushStroke* stroke, HistoryAction* action);
// Linework kinds that paint on a linework layer and record a path, and those
// that erase.
bool ink_pen_kind(u32 kind);
bool ink_eraser_kind(u32 kind);
// Clears the eraser mark of every layer of the stroke's canvas.
void ink_erase_targets_clear(BrushStroke* stroke);
