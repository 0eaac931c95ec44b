// Sets the size from which new tile grids are sparse for the life of a test
// scope (0: every grid), and puts the old size back.
#pragma once

#include "document/tilegrid.h"

struct SparseFrom {
    u64 old;
    explicit SparseFrom(u64 tiles) : old(tilegrid_sparse_min_tiles()) { tilegrid_sparse_min_tiles_set(tiles); }
    ~SparseFrom() { tilegrid_sparse_min_tiles_set(old); }
    SparseFrom(const SparseFrom&) = delete;
    SparseFrom& operator=(const SparseFrom&) = delete;
};
