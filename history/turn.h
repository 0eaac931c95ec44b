// Quarter turns and flips of layers and of the whole canvas, and cropping to
// the canvas. A pixel layer gets a newly built set of levels read through
// the turn from its old level 0; vector and ruler layers are turned by the
// services of their subsystems. The step is recorded as a pair of actions
// that carry the turn itself, not tiles ("layurvrt" undo, "layrrvrt" redo):
// undo applies the inverse turn. Session thread; tile work on the pool.
//
// Kinds are those of the quarter-turn transform (raster/qturn.h): 0 mirror
// left-right, 1 mirror top-bottom, 2 a quarter turn counter-clockwise on
// screen, 3 clockwise.
#pragma once

#include "foundation/base.h"
#include "raster/qturn.h"

struct Canvas;
struct Layer;
struct HistoryAction;

// The kind that undoes a kind.
u32 turn_inverse_kind(u32 kind);
// The tool id a turn of the kind is recorded under: "revhorz*", "revvert*",
// "rot90cc*" or "rot90cw*", after what the kind does on screen.
u32 turn_tool_id(u32 kind);

// Services of the vector and ruler subsystems (null slots: nothing is done
// for those layer types).
struct TurnServices {
    // Keep a vector layer's shapes before it turns, and put them back when
    // the turn is rolled back.
    void (*vector_shapes_save)(Canvas* canvas, Layer* layer);
    void (*vector_shapes_restore)(Canvas* canvas, Layer* layer);
    void (*vector_shapes_turn)(Canvas* canvas, Layer* layer, const QuarterTurnTransform* turn);
    // Paper grid, perspective ruler, perspective grid and symmetric ruler.
    void (*ruler_turn)(Canvas* canvas, Layer* layer, const QuarterTurnTransform* turn);
    // A text layer's frame (origin and axes).
    void (*text_frame_turn)(Layer* layer, const QuarterTurnTransform* turn);
};
extern const TurnServices* turn_services;

// Turns the canvas's target layers with history (a step must be open):
// records both actions, then turns every target once.
void doc_layers_rotate_flip(Canvas* canvas, u32 kind, const Vec2* new_centre, const Vec2* old_centre);
// Every layer of types 1 to 12 about the canvas centre onto the centre of the
// new size (width, height of the canvas after the turn).
void canvas_rotate_flip(Canvas* canvas, u32 kind, i32 new_width, i32 new_height);
// The same for a canvas whose new format is already in force: the turn
// takes the old size's centre onto the new one's.
void canvas_rotate_flip_from(Canvas* canvas, u32 kind, i32 old_width, i32 old_height, i32 new_width, i32 new_height);
// Turns one layer unless its turn state is not 0.
void layer_rotate_flip_apply(Canvas* canvas, const QuarterTurnTransform* turn, Layer* layer);
// Undo of "layurvrt" and redo of "layrrvrt": the recorded layers turned by
// the recorded turn.
void layers_apply_rotate_record(Canvas* canvas, HistoryAction* action);
// Roll-back of an interrupted turn: the layers whose turn completed are
// turned back, the others keep their pixels.
void layers_revert_rotate(Canvas* canvas, HistoryAction* action);

// Clears, with tile history, everything of raster layers and layer masks
// outside the canvas rectangle (a step must be open).
void canvas_crop_layers(Canvas* canvas);
void layer_crop_to_canvas(Canvas* canvas, Layer* layer);

// Installs the appliers of the two actions and the roll-back in the undo hooks.
void turn_install();
