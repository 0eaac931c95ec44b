// Linework rendering: the shapes of a linework layer are turned back into
// brush strokes. Each shape becomes a private stroke and copy; its paths are
// walked as Bezier curves into packed dab entries (a measuring pass fixes the
// dab count, a drawing pass spreads the dabs evenly over the path), and the
// entries are rendered tile by tile into coverage that becomes the shape's
// tile fragments. Up to one shape per worker is converted in parallel, then
// the queued shapes' tiles are rendered one shape after the other, each
// shape's tiles by every runner at once.
#pragma once

#include "brush/batch.h"
#include "brush/stroke.h"
#include "brush/tilepass.h"
#include "document/vecmodel.h"

#include <cstddef>
#include <cstring>

struct BrushWorkRecord;

// Shapes the canvas's render queue holds at most (and slots of the engine's
// vector stroke and copy tables).
#define VECTOR_RENDER_SLOTS 64

// A linework dab is a point entry with its `vector` fields; during the
// measuring pass its spacing lies over the control point index and the edge
// values.
inline double vector_entry_spacing(const PointEntry* e)
{
    double v;
    memcpy(&v, &e->vector.ctlpt, sizeof v);
    return v;
}
inline void vector_entry_set_spacing(PointEntry* e, double v) { memcpy(&e->vector.ctlpt, &v, sizeof v); }
static_assert(offsetof(PointEntry, vector.edge_blend) + sizeof(u16) - offsetof(PointEntry, vector.ctlpt) == sizeof(double),
              "the spacing fits over the index and the edge values");

// A position in a chain of point chunks.
struct DabChainCursor {
    PointChunk* chunk;
    u32 index;
};

// Work buffer i of a linework copy: the path it draws (the shape's first
// path, or symmetry copy i), its dab chain and its symmetric transform.
struct VectorWorkBuffer {
    const Path* path;
    PointChunkOwner chain;
    CopyTransform xform;
    u32 slot;
};
static_assert(sizeof(VectorWorkBuffer) <= STROKE_COPY_WORK_BUFFER_SIZE, "a work buffer holds it");

struct VectorStroke;
// Emits one dab at a sample; false stops the walk.
typedef bool (*VectorDabEmit)(VectorStroke* stroke, StrokeCopy* copy, const StrokeSample* sample);

// Runs: the dabs between two key dabs, whose opacity and edge bend are
// interpolated from the two key dabs instead of being solved for each dab.
#define VECTOR_RUN_MAX 16
#define VECTOR_RUN_NONE 256 // run count: no previous key dab

// The walk and run state of a linework stroke.
struct VectorRunState {
    VectorDabEmit emit;
    PointChunkOwner chain; // the copy's dab chain (work buffer 0 takes it)
    DabChainCursor cursor; // next entry the drawing pass rewrites
    DabChainCursor run_start;
    i32 run_count;
    i32 run_limit;
    double run_length;
    double run_spacing[VECTOR_RUN_MAX];
    double run_boost_o[VECTOR_RUN_MAX]; // pixel_line_boost inputs of each run entry
    double run_boost_d[VECTOR_RUN_MAX];
    double ratio;         // drawn spacing / measured spacing
    double measured;      // summed spacing of the measuring pass
    i32 overruns;         // drawing-pass dabs that found no measured entry
    DabNode* prev_dab;    // the previous key dab's values (one of the slot's scratch dabs)
    DabNode* cur_dab;     // the dab being made (the other one)
    // Walk position: the current sample and the width cursor of the segment.
    Vec2 origin;
    StrokeSample current;
    WidthCursor width;
    i32 ctlpt_index;
    i32 last_interval;
    u8 fresh_segment; // no dab since the segment began
    u8 single_point;
    u8 closed;
    u8 have_first_key;
    double first_key_opacity, first_key_bend; // a closed path closes its last run on them
    u32 buffer_count;
};

// A linework slot's stroke: a brush stroke and what the linework walk adds.
struct VectorStroke : BrushStroke {
    VectorRunState run;
    // The scratch dabs live with the slot: conversions run on the workers at
    // once, and the engine's dab pool belongs to the session thread.
    DabNode scratch[2];
    StrokeWorkPlanes planes_own; // the canvas's planes, bound at set-up
    StrokeCopy* copy_table[1];
    u32 slot;
};

// The linework layer's draw callback and the queue behind it: a shape is
// queued until the queue holds one per worker, then the queue is converted
// and rendered into fragments; a null shape flushes. A given rectangle ends
// up containing the canvas rectangle.
void vector_render_hook(Canvas* canvas, Layer* layer, void* shape, Rect* rect);
void vector_render_queue(Canvas* canvas, Layer* layer, Shape* shape, Rect* rect);
// The same walk without tile rendering: the bounds of the shapes, their
// paths and control points. Run path_symmetry_copies on the paths first.
void vector_render_bounds(Canvas* canvas, Layer* layer, Shape* shape);

// The render of a queue as one claimed job (job_run_claimed): the runners
// claim the shapes to convert, then, shape by shape, the tiles of the shape
// the calling thread (runner 0) has binned. A shape's tiles are rendered
// only once every conversion is done, and the next shape is binned only
// once they are: the bins, coverage slots and fragment trees are the
// canvas's, and conversions draw blocks from the pools of their slots. No
// runner waits for work nobody has claimed, so workers that join late, or
// not at all, hold nothing up.
struct VectorShapeTiles {
    i32 c0, r0, columns, tiles;
};
struct VectorRenderJob {
    Canvas* canvas;
    Layer* layer;
    u8 render;
    i32 count;
    Shape* const* shapes;
    i32 runner_slots; // runners that may take part (the fresh lists to collect)
    ListHead fresh[VECTOR_RENDER_SLOTS]; // each runner's new fragments of the shape being rendered
    VectorShapeTiles walk[VECTOR_RENDER_SLOTS];
    volatile i32 next_convert, converted;
    volatile i32 published; // shapes binned and open to every runner
    volatile i32 next_tile[VECTOR_RENDER_SLOTS], tiles_done[VECTOR_RENDER_SLOTS];
    volatile i32 failed;
};
void vector_render_job(i32 workers, i32 worker, void* job, void* work);

// Conversion of one shape in a table slot. Set-up rebuilds the stroke and
// copy from zero; the dabs pass fills the work buffers' chains and the
// shape's, paths' and control points' bounds.
void vector_stroke_setup(VectorStroke* stroke, StrokeCopy* copy, Shape* shape, Canvas* canvas, Layer* layer,
                         u32 slot);
void vector_stroke_setup_binary(VectorStroke* stroke, StrokeCopy* copy, Shape* shape, Canvas* canvas, Layer* layer,
                                u32 slot);
void vector_stroke_dabs(VectorStroke* stroke, StrokeCopy* copy, Shape* shape);
void vector_stroke_dabs_binary(VectorStroke* stroke, StrokeCopy* copy, Shape* shape);

// The two passes of vector_stroke_dabs over one path, apart for tests: the
// measuring pass appends one entry per dab and returns the path length; the
// drawing pass rewrites them (stopping at the first dab it finds no entry
// for) and ends the path.
double vector_path_measure(VectorStroke* stroke, StrokeCopy* copy, const Path* path);
void vector_path_draw(VectorStroke* stroke, StrokeCopy* copy, const Path* path, double length);

// Unites each entry's box into the bounds of the control point it names
// (the path's bounds are their union) and returns the path's bounds. An
// index past the last control point reports "Ctlpt seek overrun." and stops.
Rect vector_ctlpt_bounds(const Path* path, const PointChunkOwner* chain);

// Tiles of the work rectangle on this worker's rows: the binned entries
// become coverage, the coverage a fragment of the shape.
void vector_fragment_render(u32 workers, u32 worker, VectorStroke* stroke, BrushWorkRecord* work, Shape* shape,
                            ListHead* fresh);
void vector_fragment_render_binary(u32 workers, u32 worker, VectorStroke* stroke, BrushWorkRecord* work,
                                   Shape* shape, ListHead* fresh);
// The tiles those renders walk (columns c0 .. c1 - 1, rows r0 .. r1 - 1):
// the work rectangle's on the canvas; false when there are none.
bool vector_fragment_tiles(const VectorStroke* stroke, i32* c0, i32* c1, i32* r0, i32* r1);
// One of those tiles, binary or anti-aliased as the shape asks, on the
// worker's record and pools. Tiles of one shape may render at once on
// several workers; another shape's tiles only once these are done (the
// bins, coverage slots and fragment trees are the canvas's).
void vector_fragment_render_tile(u32 worker, VectorStroke* stroke, BrushWorkRecord* work, Shape* shape,
                                 ListHead* fresh, i32 col, i32 row);
// Bins every entry of the copy's work buffers in the tiles it reaches; the
// copy's batch rectangle becomes their union.
void vector_points_bin(VectorStroke* stroke, StrokeCopy* copy);

// Lets go of a copy's scratch dabs and frees every work buffer's chain; the
// queue's copies.
void vector_copy_free(StrokeCopy* copy);
void vector_copies_free(Canvas* canvas);

// The engine's tables: the slot's stroke and copy, made on first use (a
// failed allocation aborts).
VectorStroke* vector_slot_stroke(u32 slot);
StrokeCopy* vector_slot_copy(u32 slot);

// Edge profile values of the edge profile index 0 .. 4.
extern const double vector_edge_profiles[5];
