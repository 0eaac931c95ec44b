// The ink pens of linework layers paint like any round brush and also record
// their path, point by point, for the vector layer: the recorder belongs to
// the vector layers, which install its calls here.
#pragma once

#include "brush/stroke.h"

struct HistoryAction;

struct BrushLineworkHooks {
    // Appends a point: its offset from the linework origin, width and density
    // factors, 0 and the segment's extra angle. Null when the recorder
    // refuses (no memory).
    void* (*point_add)(void* recorder, double x, double y, double width, double density, double zero, double extra);
    // Moves the recorder's live preview point, when it has one: the segment
    // length, the point's offset and the turn since the previous point.
    void (*preview_update)(void* recorder, double length, double x, double y, double turn);
    // At the end of a linework stroke, in this order (each may be null):
    // put back the target's tiles that the dabs changed (the dabs only showed
    // the stroke; without this hook the engine puts them back itself), mark
    // the area of the stroke's action, then turn the recorded path into a path
    // of the linework layer (Pen and Binary Pen) or erase the marked strokes
    // (the erasers), recording what changed in the open step.
    void (*preview_discard)(Canvas* canvas, Layer* layer, BrushStroke* stroke);
    void (*action_mark)(Canvas* canvas, Layer* layer, HistoryAction* action);
    void (*stroke_commit)(Canvas* canvas, Layer* layer, BrushStroke* stroke);
    void (*erase_finish)(Canvas* canvas, BrushStroke* stroke);
    // A new empty recorder for one stroke (null when memory runs out) and
    // its release with every point it holds.
    void* (*recorder_new)();
    void (*recorder_free)(void* recorder);
    // Drops what the erasers' dabs marked on the canvas's linework (after
    // the stroke's end, or when it is torn down).
    void (*erase_release)(Canvas* canvas);
};
// The vector layers (vector_ink_hooks_install) leave three slots empty: their
// recorder keeps no live preview point (preview_update), the engine's own
// put-back of the kept tiles is the whole discard (preview_discard), and the
// linework records the stroke's step holds redraw what they change on undo
// and redo, so its action needs no area of its own (action_mark).
extern BrushLineworkHooks brush_linework_hooks;

// First point of the Pen and Binary Pen: makes the stroke's recorder,
// remembers copy 0's position as the origin (and the symmetric ruler the
// path is made with) and records the point there. A recorder that refuses
// aborts the operation.
void linework_recorder_start(BrushStroke* stroke, StrokeCopy* copy);
// The stroke's recorder given back (at the end of the stroke, or when it
// is torn down).
void linework_recorder_release(BrushStroke* stroke);
// The walk of the Pen and Binary Pen: records the segment's end, then walks
// it like walk_spacing. A recorder that refuses aborts the operation.
bool walk_linework(BrushStroke* stroke, StrokeCopy* copy, const StrokeSample* from, const StrokeSample* to,
                   const StrokeSample* delta, double length, double extra);
