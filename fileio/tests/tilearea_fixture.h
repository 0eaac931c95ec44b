// One worker's tile coding area for the codec tests: the buffers the tile-row
// and block coders use, owned for the test's lifetime.
#pragma once

#include "fileio/filejob.h"
#include "fileio/pixchunk.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"

struct TileCodeArea {
    FileJobWorkerArea a = {};
    TileCodeArea()
    {
        a.values = static_cast<i16*>(mem_alloc(8192));
        a.code_buffer = static_cast<u8*>(mem_alloc(TILE_CODE_MAX + TILE_CODE_SLACK));
        a.zero_row = static_cast<u8*>(mem_alloc_zero(1024));
    }
    ~TileCodeArea()
    {
        mem_free(a.values);
        mem_free(a.code_buffer);
        mem_free(a.zero_row);
        memstream_destroy(&a.broken_tiles);
    }
    TileCodeArea(const TileCodeArea&) = delete;
    TileCodeArea& operator=(const TileCodeArea&) = delete;
};
