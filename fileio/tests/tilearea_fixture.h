// One worker's tile coding area for the codec tests: the buffers the tile-row
// and block coders use, owned for the test's lifetime.
#pragma once

#include "fileio/filejob.h"
#include "fileio/pixchunk.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "document/tilegrid.h"
#include "foundation/tests/bytes_fixture.h"
#include "pixel/tests/support/pixtest.h"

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

// Puts a random solid tile or a random block of pixels at row r, column c.
inline void tile_set_random(TileGrid* grid, const PixelFormat* pf, i32 r, i32 c, bool solid, PixRng& rng,
                            u32 format_id)
{
    tilegrid_row_need(grid, r);
    if (solid) {
        grid->slot_plane[r][c] = pixtest_random_pixel(rng, format_id) | 1;
        grid->flag_plane[r][c] = TILE_SOLID;
        return;
    }
    void* b = pf->tile_alloc(0);
    pixtest_random_pixels(b, 1024, rng, format_id);
    grid->slot_plane[r][c] = (u64)(uintptr_t)b;
    grid->flag_plane[r][c] = TILE_BLOCK;
}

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
