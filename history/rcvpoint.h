// Recovery points: a complete description of a canvas at one position of its
// history, written next to the steps so that a crashed document can be
// rebuilt from it and the steps after it replayed.
//
// A point is a "rcvpoint" step with one "cvcreate" action (the canvas state;
// its payload one 32-byte entry per layer) and, in its refs, one part per
// entry: the layer's "loadprop" step (its description, named by its property
// stamp) and its "loadcont" step (its content, named by its content stamp).
// Layers whose stamps did not change since the previous point share that
// point's parts (one more reference each), so a point costs only what
// changed. Copying is incremental: the entries are filled one by one in the
// idle pass, and a layer about to change is filled first.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

struct Canvas;
struct Layer;
struct CanvasHistory;
struct HistorySession;
struct HistoryAction;
struct RecoveryPointPart;

struct RecoveryPointEntry {
    u64 props_stamp;
    u64 content_stamp;
    u32 layer_id;
    u8 visible, mark, selected;
    u8 zero[9];
};
static_assert(sizeof(RecoveryPointEntry) == 32, "32-byte entries");

#define RECOVERY_LAYER_BUCKETS 1024u
#define HISTORY_MSG_RCV_POINT 0x2002Fu // Error_RcvPoint "Creation of recovery point failed."

// Installs the recovery points in the history's queueing (a new point every
// hundred steps) and in the canvas's idle pass and flushes; once at start.
void recovery_points_install();

// Starts the point; 0, or -1 (the step is freed, the variable cleared and
// "Creation of recovery point failed." posted).
int recovery_point_begin(Canvas* canvas, HistorySession** step);
// One entry and an empty part for the layer; "Layer is already registered."
// for an id already in the point.
int recovery_point_add_layer(Canvas* canvas, HistorySession* step, u32 index, Layer* layer);
RecoveryPointPart* recovery_point_find_part(HistorySession* step, u32 layer_id);
// The part of an entry (parts live in the point's refs, 32 bytes each), and
// their number; null past the end.
RecoveryPointPart* recovery_point_part_at(HistorySession* step, u32 index);
u32 recovery_point_part_count(HistorySession* step);

// 1 done, 0 paused (a session waits), -1 failed.
int recovery_point_fill_entry(Canvas* canvas, u32 index, bool pausable);
// The idle step: true when nothing is left to do.
bool recovery_point_step(Canvas* canvas);
// Before a layer changes: its entry is filled at once. A failure abandons the
// point, posts the notice and aborts the operation.
void recovery_point_before_layer_change(Canvas* canvas, Layer* layer);
// Before a brush changes a rectangle of a layer whose content is pending:
// the rectangle's old content goes into the point first.
void recovery_point_capture_rect(Canvas* canvas, Layer* layer, const Rect* rect);
// Every entry now, then finished when recording started (before a save or a
// close).
void recovery_point_finish_all(Canvas* canvas);
void recovery_point_check_done(Canvas* canvas);
// Queues the point and its new parts for writing; 0 or -1.
int recovery_point_finish(Canvas* canvas);
void recovery_point_abandon(Canvas* canvas);
void recovery_point_abandon_if_ahead(Canvas* canvas);
// The point under construction, or null.
HistorySession* recovery_point_building(Canvas* canvas);
