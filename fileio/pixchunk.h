// Tile image chunks of canvas files ("lpix", "fpix", "mpix"): the tiles of a
// grid row by row, each row a stream of items that start with a two-byte
// marker {0xFF, kind | (column & 15)}:
//   0x00  u16 n                 n + 1 empty tiles
//   0x50  one pixel             a solid tile
//   0xA0  u16 s, s coded bytes  a tile with its own pixels (the pixel
//                               format's gradient differences through the
//                               dpcm coder); uncoded ("raw") chunks carry
//                               the tile's bytes instead
//   0xF0  nothing               end of the row (column: the end column)
// The chunk: u32 codec ("dpcm", "raw\0", or 0 without tiles), u32 size of
// each row's stream, the streams top to bottom, zero padding to 4 bytes.
//
// Rows are coded on the worker pool, a batch of one row per worker, while the
// calling thread writes the batch before to the stream; reading overlaps the
// other way round. A row belongs to worker row mod W: its tile blocks come
// from that worker's pools.
#pragma once

#include "foundation/base.h"
#include "fileio/codebatch.h"
#include "raster/rect.h"

struct SectorMemoryStream;
struct TileGrid;
struct PixelFormat;
struct Canvas;

// Codec tags as numbers (first character in the top byte).
#define PIXCHUNK_CODEC_DPCM 0x6470636Du // "dpcm"
#define PIXCHUNK_CODEC_RAW 0x72617700u  // "raw" and a zero byte

// Marker kinds.
#define TILE_ITEM_EMPTY 0x00u
#define TILE_ITEM_SOLID 0x50u
#define TILE_ITEM_OWNED 0xA0u
#define TILE_ITEM_END 0xF0u

// Longest coded tile: three bytes per value, 1024 pixels, four channels.
#define TILE_CODE_MAX 0x3000u

// What the calling thread hands the chunk coders: the grid and its tile
// rectangle, the pixel format, the per-worker areas (job_worker_count() of
// them), the id reported with broken tiles, a cancel byte (may be null) and
// a progress count the coders add their bytes to (may be null).
struct PixelChunkJob {
    TileGrid* grid;
    const PixelFormat* pf;
    Rect tiles; // left, top, right, bottom in tiles; empty: no tiles
    FileJobWorkerArea* areas;
    u32 layer_id;
    const volatile u8* cancel;
    ProgressRecord* progress;
};

// The tile rectangle of a grid's content (blocks and solid tiles), empty
// when there is none, and the bytes a write plans: 4 per row, the tile size
// per owned tile, the pixel size per solid tile.
Rect pixel_chunk_bounds(const TileGrid* grid, const PixelFormat* pf, u64* planned);

// One row's stream into out (appended). 0 or Error_Memory.
ErrorCode tile_row_encode(CodeBuffer* out, const TileGrid* grid, const PixelFormat* pf, i32 row, i32 left,
                          i32 right, FileJobWorkerArea* area);
// One row's stream (size bytes, TILE_CODE_SLACK readable bytes behind them)
// into the grid's row; blocks from the pools of `worker`. 0, Error_FioBroken,
// Error_Memory or Error_Cancelled. Broken tiles go to the area's list.
ErrorCode tile_row_decode(const u8* data, u32 size, u32 codec, const PixelChunkJob* job, i32 row, u32 worker,
                          FileJobWorkerArea* area);

// After a coded tile whose decoded length differs from its stored length:
// where the next item starts, looking at the two bytes after each length
// (a match is 0xFF and the low nibble of next_x); the stored length wins.
// data is the tile's code, end the end of the row. -1 when neither matches.
i64 tile_resync(const u8* data, const u8* end, u32 stored_size, u32 decoded_size, i32 next_x);

// The whole chunk to the stream (positioned at the chunk's start; the row
// table is patched by seeking back). 0 or the first error.
ErrorCode pixel_chunk_write_stream(Stream* s, const PixelChunkJob* job);
// The whole chunk from the stream into the grid. The grid must cover every
// tile the rows set (pixel_chunk_scan tells which), not the whole tile
// rectangle: a tile outside it is broken. 0 or the first error (38 at the
// end of the stream).
ErrorCode pixel_chunk_read_stream(Stream* s, const PixelChunkJob* job);

// Before a grid is sized for a chunk: the chunk (size bytes from the
// stream's position, coded over the tile rectangle) is walked row by row
// through its item markers, without decoding a tile, and content gets the
// rectangle of the tiles its rows set (empty when none). The stored
// rectangle alone may be far larger than the data: an empty run codes up to
// 65,536 tiles in 4 bytes. Where a coded tile's size does not lead to the
// next marker, the decoder may continue elsewhere, so the rest of that row
// counts as set. The row sizes must fit in the chunk. The stream is put back
// where it was. 0, Error_FioBroken, Error_Memory or a stream error.
ErrorCode pixel_chunk_scan(Stream* s, u64 size, const Rect* tiles, const PixelFormat* pf, Rect* content);
// One row's stream over the columns [left, right): the first and last
// column (inclusive) it sets; first > last when none. Error_FioBroken when
// its markers are out of place.
ErrorCode tile_row_scan(const u8* data, u32 size, u32 codec, const PixelFormat* pf, i32 left, i32 right, i32* first,
                        i32* last);

// Broken tiles.
ErrorCode broken_tile_add(SectorMemoryStream** list, u32 layer_id, i32 column, i32 row);
// For each entry of the lists: the first time a layer is met, a raster layer
// "Error Tiles(name)" at opacity 50 over the layer's tile rectangle joined
// with the canvas, inserted before the layer's top-level owner; the entry's
// tile there becomes opaque red. Returns the number of entries applied; -1
// when a layer could not be made.
i32 broken_tiles_apply_lists(Canvas* canvas, SectorMemoryStream* const* lists, u32 count);
