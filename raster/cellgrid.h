// Cell grid: a two-dimensional table of pointers to equal cells of 32-bit
// pixels (the 256 x 256 blocks of the 32-bit block images), with copies of
// rectangles into and out of the cells. Reading extends the image's edges
// into the parts of the rectangle that lie outside it. The grid does not
// allocate cells; its owner does.
#pragma once

#include "foundation/base.h"

typedef void (*CellReleaseFn)(void* cell);

struct CellGrid {
    CellReleaseFn release; // called for each non-null cell at destruction; may be null
    u32*** cell_rows;      // one row of cell pointers per row of cells
    i32 width, height;     // pixels covered
    i32 cells_x, cells_y;
    i32 cell_w, cell_h; // powers of two; a cell's stride is cell_w
    i32 cell_w_log, cell_h_log;
    i32 cell_w_mask, cell_h_mask;
    i32 neg_cell_w, neg_cell_h;
};

// Null when a size is not positive, a cell side is not a power of two, or
// memory runs out (nothing is kept). Every cell pointer starts null.
CellGrid* cellgrid_create(i32 width, i32 height, i32 cell_w, i32 cell_h);
CellGrid* cellgrid_create_with_free(i32 width, i32 height, i32 cell_w, i32 cell_h, CellReleaseFn release);
// Releases the cells through the grid's function, frees the grid, clears the holder.
void cellgrid_destroy(CellGrid** var);

inline u32*& cellgrid_cell(CellGrid* g, i32 cx, i32 cy) { return g->cell_rows[cy][cx]; }

// Copies the part of the rectangle inside the grid from src (its pixel (0, 0)
// is grid pixel (x, y); stride in pixels) into the cells. Cells that do not
// exist are skipped.
void cellgrid_put_rect32(CellGrid* g, i32 x, i32 y, i32 w, i32 h, const u32* src, i32 src_stride);
// Fills the w x h destination with the grid's rectangle at (x, y); every
// destination pixel outside the grid takes the nearest grid pixel. Missing
// cells read as 0.
void cellgrid_get_rect32(CellGrid* g, i32 x, i32 y, i32 w, i32 h, u32* dst, i32 dst_stride);
