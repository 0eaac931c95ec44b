// Smudge: every dab pulls the layer's pixels under it toward the pixels one
// step behind it, so colour is dragged along the stroke. Dabs are at most one
// pixel apart; a batch of up to 15 of them is smeared tile by tile into fresh
// blocks that replace the layer's tiles once every tile is done. In carry
// mode (a texture category) each copy carries the picked-up image from batch
// to batch in two pick-up matrices and mixes it with the canvas. Blot-map
// dabs smear through the cone the blot map cuts; the bristle form smears
// every bristle's own points (smudgebristle.cpp).
#pragma once

#include "brush/batch.h"
#include "brush/stroke.h"
#include "foundation/job.h"
#include "foundation/jobcost.h"
#include "pixel/offset.h"

#define SMUDGE_BATCH_MAX 15

struct TileGrid;

// A square of n x n tile blocks of the layer's format standing for the
// canvas tiles origin .. end: the image a copy carries.
struct PickupMatrix {
    void*** rows; // rows[j][i], never null while the matrix lives
    i32 origin_col, origin_row, end_col, end_row;
    i32 columns, row_count;
    Rect square; // the last dab's pixel square, clipped to the canvas
    u8 non_empty;
};

// Per-copy smudge state of the plain and blot forms (kept in the copy's
// first work buffer; the bristle form keeps a SmudgeBristle per bristle).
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

// The bristle form smears each bristle's own points, at most 4 per batch,
// against the bristle's own last pixel; the state sits in the bristle's work
// buffer after its BristleState.
#define SMUDGE_BRISTLE_BATCH_MAX 4
struct SmudgeBristle {
    i32 last_x, last_y;
    i32 last_diameter; // twice the snapped radius of the previous point
    u8 started;
    u8 rect_valid;
    i32 batch_count;
    u64 batch[SMUDGE_BRISTLE_BATCH_MAX]; // point chunk address | entry index
    i32 offset[SMUDGE_BRISTLE_BATCH_MAX][2];
    u8 keep[SMUDGE_BRISTLE_BATCH_MAX];
    PickupMatrix* current;
    PickupMatrix* previous;
    PointChunk* cursor; // next point to take: chunk and entry
    u32 cursor_index;
    Rect rect; // the points of the batch that meet the canvas
};
SmudgeBristle* smudge_bristle(StrokeCopy* copy, u32 i);
// The state inside a bristle work buffer (the entries of the tile lists).
SmudgeBristle* smudge_bristle_of(void* work_buffer);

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
    u16* spare; // the bristle form's image before the current point index
    u8 clip;    // the selection buffer holds this tile's selection
};
SmudgeTileWork* smudge_tile_work(BrushWorkRecord* work);

// What every Smudge composite (plain and blot-map dabs, bristle points, with
// or without carry) takes before its tile loop: the tiles the work rectangle
// spans, the layer's and the selection's level-0 grids, the smear, tint and
// carry-mix kernels the transparency lock chooses, and the worker's buffers.
struct SmudgeComposite {
    StrokeWorkPlanes* planes;
    i32 c0, c1, r0, r1; // tile columns c0 .. c1 - 1, rows r0 .. r1 - 1
    const TileGrid* grid;
    const TileGrid* selection; // null when the stroke is not clipped
    PfSmudgeRect shift_kernel;
    PfTintRect tint_kernel;
    PfMixRect carry_mix_kernel;
    SmudgeTileWork* tw;
};
SmudgeComposite smudge_composite_begin(const BrushStroke* stroke, BrushWorkRecord* work);
// Whether the layer's grid holds the tile.
bool smudge_composite_on_grid(const SmudgeComposite& sc, i32 col, i32 row);
// Whether the selection lets the tile be smeared (always without one).
bool smudge_composite_selected(const SmudgeComposite& sc, i32 col, i32 row);

// The bristle form's selection of one listed bristle's points over a tile,
// with the bristle's carry buffer (indexed like the tile's bristle list).
struct SmudgeBristleTile {
    Rect reach[SMUDGE_BRISTLE_BATCH_MAX];
    Rect source[SMUDGE_BRISTLE_BATCH_MAX];
    u8 reach_flag[SMUDGE_BRISTLE_BATCH_MAX];
    u8 source_flag[SMUDGE_BRISTLE_BATCH_MAX];
    u16* carry;
};
// Entry k of the worker's per-tile bristle selections (k < 64).
SmudgeBristleTile* smudge_bristle_tile(BrushWorkRecord* work, u32 k);

// One dab selection as the carry steps read it: the plain form's batch over
// a tile, or one bristle's points.
struct SmudgeCarry {
    const Rect* reach;
    const Rect* source;
    const u8* reach_flag;
    const u8* source_flag;
    const i32 (*offset)[2];
    const u8* keep;
    i32 count;
    const PickupMatrix* previous;
    PickupMatrix* current;
    u16* carry;
};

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
// One tile of the plain or blot-map composite the stroke has installed, on
// the record's buffers, its blocks from the owner's pool.
void smudge_tile_composite_at(BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work, i32 col, i32 row,
                              u32 owner);
// The plain and blot-map forms' pass as one runner of the session thread:
// bounds, marks, level rebuild and install on this thread, the composites
// of the batch's tiles claimed one by one by this thread and the workers
// that join (a single claimed job, no barrier), or all of them here when
// the measured costs say the hand-off does not pay.
void smudge_pass_run(BrushStroke* stroke, StrokeCopy* copy);

void smudge_install_tiles(u32 workers, u32 worker, BrushStroke* stroke);
// As smudge_install_tiles, but the tiles keep TILE_LEVELS_DIRTY (the bristle
// form clears it once after all its batches).
void smudge_install_tiles_marked(u32 workers, u32 worker, BrushStroke* stroke);
// The reduced levels of the tiles the mark pass made appear, before any
// smeared tile is carried into them (all workers).
void smudge_levels_rebuild(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy);

// dab_emit of the blot-map form.
void smudge_dab_emit_blot(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                          const StrokeSample* sample);

// The bristle form: batches of at most 4 points per bristle taken from the
// points the paths job traced, each bristle binned into the tiles its points
// reach, smeared tile by tile.
// The bristle form's pass as one runner of the session thread: the
// bristles' tracing one claimed job of bristles, then per batch the marks,
// level rebuild and install on this thread and the composite one claimed job
// of tiles (no barrier), each inline when the measured costs say the
// hand-off does not pay.
void smudge_bristle_pass_run(BrushStroke* stroke, StrokeCopy* copy);
void smudge_bristle_tile_pass(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work);
// Worker 0: the next points of every bristle; sets copy->point_batch (0 when
// every bristle's points are used up).
void smudge_bristle_batch(BrushStroke* stroke, StrokeCopy* copy);
// Lists the bristle in every canvas tile of the rectangle.
void smudge_bristle_bin_tiles(BrushStroke* stroke, const Rect* rect, void* work_buffer);
u32 smudge_bristle_tile_touch(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy,
                              BrushWorkRecord* work, u64* bin_slot);
void smudge_bristle_tile_composite(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy,
                                   BrushWorkRecord* work);
void smudge_bristle_tile_composite_carry(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy,
                                         BrushWorkRecord* work);
// The bristle hooks on top of the bristle form's own (emission, spine).
void hooks_install_smudge_bristle(BrushStroke* stroke);
// Frees every copy's pick-up matrices (stroke end and teardown).
void smudge_free_pickup(BrushStroke* stroke);

// Which dabs of the batch reach the tile; the work rectangle (the tile
// grown by the dabs' sources, columns widened to multiples of 8).
bool smudge_tile_dabs(const BrushStroke* stroke, const SmudgeState* state, SmudgeTileWork* tw, const Rect* tile);

// r moved by (dx, dy).
inline Rect smudge_moved(const Rect& r, i32 dx, i32 dy) { return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

// Whether a dab or point (centre, outer and inner radius) reaches the tile:
// its reach (snapped, on the canvas and the tile); the part of it whose
// source, the reach moved by the offset, lies on the canvas (source_flag),
// and that source grows the work rectangle.
bool smudge_dab_reach(const BrushStroke* stroke, float x, float y, float outer, float inner, const i32 offset[2],
                      const Rect& tile, Rect* reach, u8* source_flag, Rect* source, Rect* work);

// One step of a smear trail (SmudgeState, SmudgeBristle) to the dab at
// pixel (px, py) of the given diameter: the offset from the trail's last
// pixel, which becomes (px, py), and whether the dab may shift the carried
// image of the one before (its diameter has not grown). A jump of more than
// a pixel smears nothing: no offset and no keep.
template <typename Trail>
u8 smudge_trail_step(Trail* t, i32 px, i32 py, i32 diameter, i32 offset[2])
{
    if (!t->started) {
        t->started = 1;
        t->last_x = px;
        t->last_y = py;
        t->last_diameter = 0;
    }
    i32 dx = t->last_x - px, dy = t->last_y - py;
    t->last_x = px;
    t->last_y = py;
    u8 keep = diameter <= t->last_diameter;
    t->last_diameter = diameter;
    if (dx > 1 || dx < -1 || dy > 1 || dy < -1) {
        dx = dy = 0;
        keep = 0;
    }
    offset[0] = dx;
    offset[1] = dy;
    return keep;
}

// Per-tile steps the composites share. The layer's pixels over tw->work into
// tw->pixels, the selection into tw->selection (returns whether it clips),
// and the paper and texture bytes the coverage needs.
bool smudge_tile_read(BrushStroke* stroke, BrushWorkRecord* work, SmudgeTileWork* tw);
// Coverage x selection over the rectangle: v = (2v x 2m) >> 16.
void smudge_apply_selection(SmudgeTileWork* tw, const Rect& rect);
// The coverage limited to the source rectangle (the part of the reach whose
// source lies on the canvas): the coverage buffer or the second mask.
const u16* smudge_mask_clip_source(SmudgeTileWork* tw, const Rect& reach, const Rect& source);
// The tile's 32 x 32 part of pixels into a fresh block staged for the
// install, carried into the layer's reduced levels.
void smudge_tile_stage(BrushStroke* stroke, const SmudgeTileWork* tw, const u16* pixels, const Rect& tile, i32 col,
                       i32 row, u32 owner);
// Coverage hooks over a rectangle of the work rectangle, 0 when nothing is
// covered there (carry mode renders it all the same): a round dab, a
// blot-map dab, a bristle point. Each is lowered by the brush texture.
u32 smudge_dab_cover(const BrushStroke* stroke, BrushWorkRecord* work, SmudgeTileWork* tw, const Rect& rect,
                     const DabNode* dab);
u32 smudge_dab_cover_blot(const BrushStroke* stroke, BrushWorkRecord* work, SmudgeTileWork* tw, const Rect& rect,
                          const DabNode* dab);
u32 smudge_bristle_point_cover(const BrushStroke* stroke, BrushWorkRecord* work, SmudgeTileWork* tw,
                               const Rect& rect, const PointEntry* point);
// Carry mode: the carried image under dab 0 out of the previous matrix; dab
// i's shift of it; the last dab's image into the current matrix.
void smudge_carry_load(const BrushStroke* stroke, const SmudgeTileWork* tw, const SmudgeCarry& c, const Rect& tile);
void smudge_carry_shift(const BrushStroke* stroke, const SmudgeTileWork* tw, const SmudgeCarry& c, i32 i);
void smudge_carry_store(const BrushStroke* stroke, const SmudgeTileWork* tw, const SmudgeCarry& c, const Rect& tile);

// Pick-up matrices. Null when memory runs out.
PickupMatrix* pickup_matrix_alloc(i32 n, const PixelFormat* pf);
void pickup_matrix_free(PickupMatrix** var, const PixelFormat* pf);
void pickup_matrix_place(PickupMatrix* m, double x, double y, double radius, const Rect* canvas);
// The side, in tiles, of the matrices of a stroke of this pick-up radius.
i32 pickup_matrix_side(double radius);
// The radius a copy (or a bristle) picks up from, for the matrix side.
double smudge_pickup_radius(const BrushStroke* stroke);

// A block of the format from the worker's pool, else a new one; aborts the
// operation when neither can be had.
void* tile_block_take(const PixelFormat* pf, u32 worker);
// Puts a new block into a layer tile: the first change of the tile in this
// stroke keeps its old content in the kept slot (when there is one), a
// private block of an earlier batch is freed. Returns the new flags, with
// TILE_CHANGED cleared.
u32 layer_tile_install_block(u64* slot, u64* kept, u32 flags, void* block, const PixelFormat* pf, u32 worker);
