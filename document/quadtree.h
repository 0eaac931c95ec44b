// Level quadtree rebuild: all six levels of a layer built in one recursive
// pass per level-5 tile. The recursion asks a producer for every level-0 tile
// and, on the way back up, reduces each four children 2:1 into the quadrants
// of their parent, so no intermediate level is read back. Uniform results
// stay solid at every level.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

struct Layer;
struct TileWorkRecord;

// Producer of a level-0 tile for its pixel rectangle: 0 empty, 1 a block
// (*out = address of 32 x 32 pixels of the layer's format, still the
// producer's), 2 a solid value in *out.
typedef u32 (*TileProducer)(Layer* layer, const Rect* rect, TileWorkRecord* work, u64* out);

// Builds tile (column, row) of a level of the layer's target set (its new
// level set when it has one, else its level set) and returns its state (0
// empty, 1 block, 2 solid; *out the solid value, else 0). With a parent
// scratch, a block result is also reduced 2:1 into the quadrant (qx, qy) of
// it (0 or 16 each). Blocks come from and go to the pools of the record's
// worker; exhausted pools abort (err_abort). Only the state bits of the flag
// bytes are written.
u32 tile_quadtree_reduce(Layer* layer, u32 level, i32 column, i32 row, u64* out, void* parent_scratch, i32 qx,
                         i32 qy, TileProducer producer, TileWorkRecord* work);

// The same for linework and shape layers: level 0 from the vector layer's
// tile renderer, only for tiles its shapes reach (flag bit 0x10 of the
// level-0 grid); other level-0 tiles become empty.
u32 tile_quadtree_reduce_vector(Layer* layer, u32 level, i32 column, i32 row, u64* out, void* parent_scratch, i32 qx,
                                i32 qy, TileWorkRecord* work);

// The whole target set (a null producer: the vector form): the level-5 tiles striped over the workers of the
// calling thread's pool (index = row x width + column, worker i takes i,
// i + n, ...), each worker building complete subtrees with its own record
// (tilework_args). Waits; an abort of a worker is raised again here.
void tile_quadtree_rebuild_set(Layer* layer, TileProducer producer);
