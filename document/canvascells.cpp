// The canvas's four cell grids: one 1024-byte cell per tile and a margin of
// nine tiles on every side, carved from the start of the shared scratch
// stream. Every canvas carves from the same start, so cells (and the fill
// engine's work units) of all canvases share that memory as scratch space.
#include "document/canvascells.h"

#include "document/canvasupdate.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"

int canvas_cells_create(Canvas* canvas, SectorMemoryStream* stream)
{
    CanvasCells& k = canvas->cells;
    if (!stream) return -1;
    const i32 margin = CANVAS_CELL_MARGIN;
    k.margin = margin;
    k.origin_x = k.origin_y = -margin;
    k.right = ((canvas->width + 31) >> 5) + margin;
    k.bottom = ((canvas->height + 31) >> 5) + margin;
    k.columns = k.right + margin;
    k.rows = k.bottom + margin;
    for (u32 g = 0; g < CANVAS_CELL_GRIDS; g++) {
        k.cell_storage[g] = (u8**)mem_alloc_moderated_zero((size_t)k.columns * k.rows * sizeof(u8*));
        k.row_storage[g] = (u8***)mem_alloc_moderated_zero((size_t)k.rows * sizeof(u8**));
        if (!k.cell_storage[g] || !k.row_storage[g]) return canvas_cells_destroy(canvas), -1;
        for (i32 r = 0; r < k.rows; r++) k.row_storage[g][r] = k.cell_storage[g] + (size_t)r * k.columns + margin;
        k.table[g] = k.row_storage[g] + margin;
    }
    if (memstream_seek(stream, 0, 0) != 0) return canvas_cells_destroy(canvas), -1;
    for (u32 g = 0; g < CANVAS_CELL_GRIDS; g++)
        for (i32 c = -margin; c < k.right; c++)
            for (i32 r = -margin; r < k.bottom; r++) {
                u8* cell = (u8*)memstream_write_ptr(stream, CANVAS_CELL_BYTES);
                if (!cell) return canvas_cells_destroy(canvas), -1;
                k.table[g][r][c] = cell;
            }
    // What this canvas carved, not the stream's size: a larger canvas may
    // have grown the stream before, and the memory step shrinks it to the
    // largest need of the open canvases.
    u64 end = 0;
    memstream_tell(stream, &end);
    if (end > canvas->scratch_stream_size) canvas->scratch_stream_size = end;
    return 0;
}

void canvas_cells_destroy(Canvas* canvas)
{
    CanvasCells& k = canvas->cells;
    for (u32 g = 0; g < CANVAS_CELL_GRIDS; g++) {
        mem_free_opt(k.cell_storage[g]);
        mem_free_opt(k.row_storage[g]);
        k.cell_storage[g] = nullptr;
        k.row_storage[g] = nullptr;
        k.table[g] = nullptr;
    }
}
