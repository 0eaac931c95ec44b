// Dab batches: how many pending dabs make the next batch, the amounts each
// dab paints now and defers, the batch's rectangles and tile tests, the
// coverage a copy defers between its batches, what follows every batch, and
// the point chunks and tile bins of the forms that sort their dabs by tile.
#pragma once

#include "brush/stroke.h"

// Shares of a dab's opacity painted now and deferred, by batch size n
// (1 .. max_n), opacity bucket (0 %, 20 %, .. 100 %) and position in the
// batch. data holds, for n = 1, 2, .. and each of the six buckets, n shares
// now followed by n shares deferred.
struct MixAmountTable {
    i32 max_n;
    const float* data;
};
#define MIX_BUCKETS 6
// The n shares now (deferred: the n after them) of bucket b.
const float* mix_amount_shares(const MixAmountTable* table, i32 n, i32 bucket);

// Deferred coverage a copy keeps between its batches: 8192-byte blocks of the
// colour tile pool of worker 0.
struct DeferredEntry {
    u16 column, row;
    u8 state; // the deferred state, bits 2-3 of the stroke tile flags
    u64 slot;
};
#define DEFERRED_CHUNK_ENTRIES 510
struct DeferredChunk {
    DeferredChunk* next;
    DeferredChunk* last; // kept in the first chunk
    u32 count;
    DeferredEntry entries[DEFERRED_CHUNK_ENTRIES];
};
static_assert(sizeof(DeferredChunk) <= 8192, "a chunk is one colour tile block");

// Bristle and vector-stroke points: 8192-byte, 8192-aligned blocks of the
// colour tile pool of the owning worker, 255 entries of 32 bytes.
struct PointEntry {
    float x, y, radius;
    union {
        float values[5]; // the form's own
        // A bristle point: radius is its outer radius; amounts 0x8000 = 1.0.
        struct {
            float inner;
            u16 edge_bend, edge_blend; // 0x8000 = 1.0
            u16 amount_total, amount_now;
            u16 density, mixing;
            u16 texture; // texture amount x 256, saturated
            u16 pad;
        } bristle;
        // A linework dab (brush/lwrender.h): radius is its outer radius. The
        // measuring pass keeps the dab's spacing, a double, where ctlpt and
        // the two edge values lie.
        struct {
            float inner;
            i32 ctlpt; // the control point whose segment made the dab
            u16 edge_bend, edge_blend; // 0x8000 = 1.0
            u16 opacity;               // 0x8000 = 1.0
            u16 texture;               // texture amount x 256
        } vector;
    };
};
static_assert(sizeof(PointEntry) == 32, "a point entry is 32 bytes");
#define POINT_CHUNK_ENTRIES 255
struct PointChunk {
    PointChunk* next;
    PointChunk* last; // kept in the first chunk
    u32 count;
    u32 pad[3];
    PointEntry entries[POINT_CHUNK_ENTRIES];
};
static_assert(sizeof(PointChunk) == 8192, "a chunk is one colour tile block");
struct PointChunkOwner {
    PointChunk* first;
    u32 worker;
};

// Per-tile bins: chains of 8192-byte blocks, entries are a chunk's address
// with the entry index in its low bits.
#define TILE_BIN_ENTRIES 1021
struct TileBinBlock {
    TileBinBlock* next;
    TileBinBlock* last; // kept in the first block
    u64 count;
    u64 entries[TILE_BIN_ENTRIES];
};
static_assert(sizeof(TileBinBlock) == 8192, "a bin block is one colour tile block");

// The default batch_prepare hook: cuts the next batch from the pending list,
// gives each of its dabs the amounts now and deferred and links the batch
// and secondary lists. False when no batch is formed.
bool dab_batch_prepare(BrushStroke* stroke, StrokeCopy* copy);
// Frees the spine dabs the next batch no longer needs: all but the last 3
// (16 in edge mode).
void batch_trim(BrushStroke* stroke, StrokeCopy* copy);

// Chooses the next batch: true with the dabs to hold back behind the batch,
// the pending dabs to keep for the secondary list and the batch's count.
bool dab_batch_size(BrushStroke* stroke, StrokeCopy* copy, i32* held_back, i32* keep, i32* count);
// batch_bounds of the plain forms (worker 0 only).
void dab_batch_bounds(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work);
// The work rectangle from the copy's batch rectangle (and the previous one
// while its deferred coverage is still to be painted).
void brush_batch_dirty_rect(BrushStroke* stroke, StrokeCopy* copy);
// tile_touch of the plain forms and of the two-coverage brushes.
u32 dab_tile_touch(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work,
                   u64* bin_slot);
u32 dab_tile_touch_two(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work,
                       u64* bin_slot);

// Several copies share the stroke's work planes: the rasterise loop moves a
// copy's deferred coverage out of the planes after its tile pass and back in
// before its next one.
void copy_deferred_save(BrushStroke* stroke, StrokeCopy* copy);
void copy_deferred_restore(BrushStroke* stroke, StrokeCopy* copy);
// Frees every copy's saved deferred coverage (end or cancel of a stroke).
void stroke_deferred_release(BrushStroke* stroke);

void brush_batch_collect(BrushStroke* stroke);
// After a batch, on every worker: the changed rectangle, the layer's effects
// and the canvas levels.
void brush_batch_finish(u32 workers, u32 worker, BrushStroke* stroke);

// Weight a at large sizes, b at small sizes, for a brush of z pixels.
double size_weight_interp(double a, double b, double z);

// The chunk to write the owner's next entry into; aborts when no block can
// be had.
PointChunk* point_chunk_next(PointChunkOwner* owner);
// Gives the owner's chunks back.
void point_chunks_free(PointChunkOwner* owner);
// Bins entry j of a chunk in every tile its box covers; with clip the box is
// first clipped to the canvas. False when nothing was binned (empty box).
bool tile_bin_put(BrushStroke* stroke, PointChunk* chunk, u32 j, bool clip, Rect* out);
// Adds the entry to the bin of every canvas tile the rectangle reaches (the
// blocks come from the pool of the worker that owns the tile's row).
void tile_bin_append(BrushStroke* stroke, const Rect* r, u64 entry);
// bin_free hook of binned forms: frees the tile's bin chain.
void tile_bin_free(u32 worker, u64* bin_slot);
// Gives back the first block of the tile's bin chain and leaves the slot on
// the next one (null after the last), which it returns. A paint that gives
// each block back as it is done with it leaves the slot on what it still
// holds when it aborts in a later block: the clean-up gives that back once.
TileBinBlock* tile_bin_free_first(u32 worker, u64* bin_slot);
