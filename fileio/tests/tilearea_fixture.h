// One worker's tile coding area for the codec tests: the buffers the tile-row
// and block coders use, owned for the test's lifetime.
#pragma once

#include "fileio/filejob.h"
#include "fileio/pixchunk.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/tests/bytes_fixture.h"

#include <gtest/gtest.h>

#include <vector>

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

// A job that codes the whole content of a grid through the area's buffers.
inline PixelChunkJob tile_chunk_job(TileGrid* grid, const PixelFormat* pf, TileCodeArea& area)
{
    PixelChunkJob job = {};
    job.grid = grid;
    job.pf = pf;
    job.tiles = pixel_chunk_bounds(grid, pf, nullptr);
    job.areas = &area.a;
    return job;
}

// The tile-row chunk the job writes, as bytes.
inline std::vector<u8> tile_chunk_written(PixelChunkJob* job)
{
    SectorMemoryStream* ms = memstream_create(4096, false);
    EXPECT_EQ(pixel_chunk_write_stream(memstream_stream(ms), job), 0u);
    std::vector<u8> bytes = memstream_bytes(ms);
    memstream_destroy(&ms);
    return bytes;
}
