// Bristle brushes: spine dabs along the stroke, then every bristle of the tip
// traced from spine dab to spine dab with small round points dropped along
// its path; the points are binned per tile and painted like small dabs.
// Bristles drift toward jittered targets, turn with the spine, fade out when
// their path bends away from it and come back with a fresh jitter.
#pragma once

#include "brush/batch.h"
#include "brush/stroke.h"

// One bristle's state, kept in one of the copy's work buffers.
struct BristleState {
    double cur_x, cur_y;       // offset in the tip, in half sizes, after jitter
    double target_x, target_y; // where the offset drifts to
    double cur_spread, target_spread;
    double angle;    // at the last spine dab
    double rotation; // change along the current segment
    double ramp, ramp_step; // visibility 0 .. 1 and its change along the segment
    const DabNode* from;    // current segment
    const DabNode* to;
    PointChunkOwner points; // the batch's points, from the owner worker's pool
    double carry;           // distance walked past the last point
    RandomStream rng;
    u32 index;
    u8 picked, seen;
    u16 counter;
};
static_assert(sizeof(BristleState) <= STROKE_COPY_WORK_BUFFER_SIZE, "a bristle fits a work buffer");

inline BristleState* bristle_at(StrokeCopy* copy, u32 i) { return (BristleState*)copy->work_buffers[i]; }

// Base size x (min + (1 - min) x size factor), at least 1.
double sample_size(const DabShapeState* state, const StrokeSample* sample);

// dab_emit hooks: bristles that follow the stroke's direction (brsldir 1),
// and the others.
void bristle_dab_emit_turning(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                              const StrokeSample* sample);
void bristle_dab_emit(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                      const StrokeSample* sample);
// Appends one pending spine dab; returns the distance to the next.
double bristle_spine_emit(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                          const StrokeSample* sample, double direction);
// The sharp-turn test at C between P and N; true for a sharp turn that
// starts a new run (with brslturnf). spacing gets the step's spacing factor.
bool bristle_turn_step(BrushStroke* stroke, StrokeCopy* copy, const Vec2* c, const Vec2* p, const Vec2* n,
                       double* spacing);

// Seeds the copy's streams and places every bristle of the tip.
void bristle_copy_init(BrushStroke* stroke, StrokeCopy* copy, u32 seed);
void bristle_offset_jitter(StrokeCopy* copy, BristleState* b, double r, bool both);
void bristle_density_jitter(BristleState* b, double r, bool both);

// Traces bristle i of the copy over its spine, its points from the worker's
// pool: bristles are traced apart, in any order and on any thread.
void bristle_path_trace(BrushStroke* stroke, StrokeCopy* copy, u32 i, u32 worker);
// Traces the bristles i, i + n, ... of the copy over its spine.
void bristle_paths_job(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy);
// Bins every point of the copy's bristles in the tiles it reaches and unites
// the points' boxes into the copy's batch rectangle.
void bristle_points_bin(BrushStroke* stroke, StrokeCopy* copy);

// The form's batch_bounds, tile_touch and tile_paint (bin_free: tile_bin_free).
void bristle_batch_bounds(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work);
u32 bristle_tile_touch(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work,
                       u64* bin_slot);
u32 bristle_tile_paint(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work,
                       u32 flags, u8* out_flags, u64* cover_slot, u64* deferred_slot, u64* bin_slot);
// After every batch: the spine keeps its last dab, the points go.
void bristle_copy_reset(BrushStroke* stroke, StrokeCopy* copy);
// A bristle point as a disc dab: its centre, edge bend and blend as
// fractions, its inner and outer radius.
DabParams bristle_point_dab(const PointEntry* e);
// End or cancel of a stroke: points a batch that aborted left behind.
void bristle_stroke_release(BrushStroke* stroke);

// The hook set of the bristle form, and each copy's bristles.
void hooks_install_bristle(BrushStroke* stroke);
