// What the history's layer operations need of the rulers: the ruler record
// written to and read back from a history payload (the records of canvas
// files, rulers/ruler_record.h), its type and visible bytes, its owner and
// variant, and the recomputation after a change.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct RulerRecord;
struct SectorMemoryStream;

// Recompute a ruler's derived geometry after its points or the canvas
// changed: the copy the overlays draw from follows the origin.
void paper_grid_update(Canvas* canvas, RulerRecord* ruler);
void perspective_ruler_update(Canvas* canvas, RulerRecord* ruler);
void perspective_grid_update(Canvas* canvas, RulerRecord* ruler);
void symmetric_ruler_update(Canvas* canvas, RulerRecord* ruler);
// Division counts, each clamped to 1 .. 100.
void perspective_grid_set(RulerRecord* ruler, i32 x, i32 y, i32 z);

// Rebuilds the canvas's active canvas ruler from the ruler that applies.
void canvas_ruler_rebuild(Canvas* canvas);
// The canvas ruler keeps the geometry of each kind group in its block (what
// files and the history store): the origin, the angle and the handle points
// P12 and P13 (lines) or P12 to P15 (quadrilaterals). Save writes the
// record's geometry into the block of its kind and marks it used; apply
// takes it back from a used block.
void canvas_ruler_block_save(RulerRecord* ruler);
void canvas_ruler_block_apply(RulerRecord* ruler);
// Saves the block of the ruler's kind when it is still empty. A change is
// recorded only once its block holds the geometry shown before it: the
// history restores the block alone, so an empty block undone would leave
// the record's changed geometry in place.
void canvas_ruler_block_fill(RulerRecord* ruler);

// Makes these the history's ruler services.
void ruler_history_services_install();
