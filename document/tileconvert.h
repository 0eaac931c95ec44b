// Converting a layer's six level grids into another pixel format (a canvas's
// colour mode switch).
#pragma once

#include "document/tilegrid.h"

// Builds into out (six null pointers) new grids of the given type and depth
// holding every tile of set converted: blocks into new blocks of the row
// owner's pool, solid values converted, a value that converts to 0 becoming
// empty. The set is not touched. When the set already has the target format
// (or no grids) out stays null. 0, or -1 when memory runs out (out null).
int tilegrid_set_convert_into(TileGrid** out, TileGrid* const* set, u32 type, u32 depth);
// The same, then the set is replaced (the old grids destroyed; shared
// blocks only lose the grid's count). 0, or -1 with the set unchanged.
int tilegrid_set_convert(TileGrid** set, u32 type, u32 depth);
