// Canvas cell grids.
#include "document/canvascells.h"

#include <cstring>

#include "document/canvas.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"

void canvas_cells_destroy(Canvas* canvas)
{
    CanvasCells& k = canvas->cells;
    for (i32 g = 0; g < CANVAS_CELL_GRIDS; g++) {
        if (k.grid[g]) mem_free(k.grid[g] + k.origin_y);
        mem_free_opt(k.storage[g]);
        k.grid[g] = nullptr;
        k.storage[g] = nullptr;
    }
}

int canvas_cells_create(Canvas* canvas, SectorMemoryStream* work)
{
    canvas_cells_destroy(canvas);
    CanvasCells& k = canvas->cells;
    k.margin = CANVAS_CELL_MARGIN;
    k.origin_x = k.origin_y = -CANVAS_CELL_MARGIN;
    k.right = ((canvas->width + 31) >> 5) + CANVAS_CELL_MARGIN;
    k.bottom = ((canvas->height + 31) >> 5) + CANVAS_CELL_MARGIN;
    k.columns = k.right - k.origin_x;
    k.rows = k.bottom - k.origin_y;
    const size_t cells = (size_t)k.columns * (size_t)k.rows;
    for (i32 g = 0; g < CANVAS_CELL_GRIDS; g++) {
        k.storage[g] = (u8**)mem_alloc_moderated_zero(cells * sizeof(u8*));
        u8*** table = (u8***)mem_alloc_moderated((size_t)k.rows * sizeof(u8**));
        if (!k.storage[g] || !table) {
            mem_free_opt(table);
            canvas_cells_destroy(canvas);
            return -1;
        }
        for (i32 r = 0; r < k.rows; r++) table[r] = k.storage[g] + (size_t)r * k.columns - k.origin_x;
        k.grid[g] = table - k.origin_y;
    }
    if (memstream_seek(work, 0, STREAM_ORIGIN_SET)) {
        canvas_cells_destroy(canvas);
        return -1;
    }
    for (i32 g = 0; g < CANVAS_CELL_GRIDS; g++)
        for (i32 c = k.origin_x; c < k.right; c++)
            for (i32 r = k.origin_y; r < k.bottom; r++) {
                u8* cell = (u8*)memstream_write_ptr(work, CANVAS_CELL_BYTES);
                if (!cell) {
                    canvas_cells_destroy(canvas);
                    return -1;
                }
                k.grid[g][r][c] = cell;
            }
    u64 size = 0;
    memstream_get_size(work, &size);
    if (size > canvas->scratch_stream_size) canvas->scratch_stream_size = size;
    return 0;
}
