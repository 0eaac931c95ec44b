// Smudge: every dab pulls the layer's pixels under it toward the pixels one
// step behind it, so colour is dragged along the stroke. Dabs are at most one
// pixel apart; a batch of up to 15 of them is smeared tile by tile into fresh
// blocks that replace the layer's tiles once every tile is done. In carry
// mode (a texture category) each copy carries the picked-up image from batch
// to batch in two pick-up matrices and mixes it with the canvas.
#pragma once

#include "brush/stroke.h"

#define SMUDGE_BATCH_MAX 15

// A square of n x n tile blocks of the layer's format standing for the
// canvas tiles origin .. end: the image a copy carries.
struct PickupMatrix {
    void*** rows; // rows[j][i], never null while the matrix lives
    i32 origin_col, origin_row, end_col, end_row;
    i32 columns, row_count;
    Rect square; // the last dab's pixel square, clipped to the canvas
    u8 non_empty;
};

// Per-copy smudge state (kept in the copy's first work buffer; the bristle
// form, which owns those buffers, is not smudged here).
struct SmudgeState {
    i32 last_x, last_y; // pixel of the previous dab
    i32 last_diameter;  // odd pixel diameter of the previous dab (carry mode)
    u8 started;
    i32 batch_count;
    DabNode* batch[SMUDGE_BATCH_MAX];
    i32 offset[SMUDGE_BATCH_MAX][2]; // last pixel minus the dab's own pixel
    u8 keep[SMUDGE_BATCH_MAX];       // the dab may shift the carried image of the one before
    PickupMatrix* current;
    PickupMatrix* previous;
};
SmudgeState* smudge_state(StrokeCopy* copy);

// Which tiles of a batch a worker smears: the dabs that reach the tile, the
// part of each whose source lies on the canvas, and the buffers over the
// tile's work rectangle (rows of its width, a multiple of 8).
struct SmudgeTileWork {
    Rect reach[SMUDGE_BATCH_MAX];
    Rect source[SMUDGE_BATCH_MAX];
    u8 reach_flag[SMUDGE_BATCH_MAX];
    u8 source_flag[SMUDGE_BATCH_MAX];
    Rect work;
    u16* coverage;
    u16* mask2;
    u16* selection;
    u16* pixels;
    u16* carry;
};
SmudgeTileWork* smudge_tile_work(BrushWorkRecord* work);

// Hooks.
void hooks_install_smudge(BrushStroke* stroke);
void smudge_dab_emit(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                     const StrokeSample* sample);
bool smudge_batch_prepare(BrushStroke* stroke, StrokeCopy* copy);
void smudge_batch_bounds(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work);
u32 smudge_tile_touch(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work,
                      u64* bin_slot);
void smudge_tile_pass(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work);
void smudge_tile_composite(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work);
void smudge_tile_composite_carry(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy,
                                 BrushWorkRecord* work);
void smudge_install_tiles(u32 workers, u32 worker, BrushStroke* stroke);
// Frees every copy's pick-up matrices (stroke end and teardown).
void smudge_free_pickup(BrushStroke* stroke);

// Which dabs of the batch reach the tile; the work rectangle (the tile
// grown by the dabs' sources, columns widened to multiples of 8).
bool smudge_tile_dabs(const BrushStroke* stroke, const SmudgeState* state, SmudgeTileWork* tw, const Rect* tile);

// Pick-up matrices. Null when memory runs out.
PickupMatrix* pickup_matrix_alloc(i32 n, const PixelFormat* pf);
void pickup_matrix_free(PickupMatrix** var, const PixelFormat* pf);
void pickup_matrix_place(PickupMatrix* m, double x, double y, double radius, const Rect* canvas);
// The side, in tiles, of the matrices of a stroke of this pick-up radius.
i32 pickup_matrix_side(double radius);

// A block of the format from the worker's pool, else a new one; aborts the
// operation when neither can be had.
void* tile_block_take(const PixelFormat* pf, u32 worker);
// Puts a new block into a layer tile: the first change of the tile in this
// stroke keeps its old content in the kept slot (when there is one), a
// private block of an earlier batch is freed. Returns the new flags, with
// TILE_CHANGED cleared.
u32 layer_tile_install_block(u64* slot, u64* kept, u32 flags, void* block, const PixelFormat* pf, u32 worker);
