// Cell grid: creation, destruction and the rectangle copies.
#include "raster/cellgrid.h"

#include "foundation/mem.h"
#include "raster/rectclip.h"
#include "raster/blk.h"

namespace {

// Gives the shift for a cell side, or -1 for a side the grid cannot use. Pixel coordinates are
// split into cell index and offset with shifts and masks, which works only for powers of two.
int log2_exact(i32 v)
{
    // Clearing the lowest set bit leaves 0 only for a power of two: 256 & 255 is 0, but 96 & 95 is
    // 64. Zero would pass that test too, so it is refused first.
    if (v <= 0 || (v & (v - 1)) != 0) return -1;
    int n = 0;
    while ((1 << n) < v) n++;
    return n;
}

// Calls fn(cell pixels or null, offset x and y inside the cell, grid x and y,
// w, h) for each cell part of the rectangle [x0, x1) x [y0, y1) (inside the grid).
template <class F> void for_each_cell_part(CellGrid* g, i32 x0, i32 y0, i32 x1, i32 y1, F fn)
{
    for (i32 y = y0; y < y1;) {
        const i32 cy = y >> g->cell_h_log, oy = y & g->cell_h_mask;
        const i32 h = (g->cell_h - oy < y1 - y) ? g->cell_h - oy : y1 - y;
        // With 256-pixel cells, columns 250 to 520 split into widths 6, 256 and 8, at cell offsets
        // 250, 0 and 0.
        for (i32 x = x0; x < x1;) {
            const i32 cx = x >> g->cell_w_log, ox = x & g->cell_w_mask;
            const i32 w = (g->cell_w - ox < x1 - x) ? g->cell_w - ox : x1 - x;
            // The table is indexed unchecked, so callers must first clip the rectangle to the
            // grid.
            fn(g->cell_rows[cy][cx], ox, oy, x, y, w, h);
            x += w;
        }
        y += h;
    }
}

// Adds in 64 bits, so that the callers can then form x + w and y + h in 32 bits without signed
// overflow.
inline bool end_fits(i32 a, i32 n) { return (i64)a + n <= INT32_MAX; }

} // namespace

CellGrid* cellgrid_create_with_free(i32 width, i32 height, i32 cell_w, i32 cell_h, CellReleaseFn release)
{
    const int lw = log2_exact(cell_w), lh = log2_exact(cell_h);
    if (width <= 0 || height <= 0 || lw < 0 || lh < 0) return nullptr;
    CellGrid* g = (CellGrid*)mem_alloc_zero(sizeof(CellGrid));
    if (!g) return nullptr;
    g->width = width;
    g->height = height;
    g->cell_w = cell_w;
    g->cell_h = cell_h;
    g->cell_w_log = lw;
    g->cell_h_log = lh;
    g->cell_w_mask = cell_w - 1;
    g->cell_h_mask = cell_h - 1;
    g->neg_cell_w = -cell_w;
    g->neg_cell_h = -cell_h;
    // Rounds up so that a partly covered cell at the edge gets its own pointer: width 300 with
    // 256-pixel cells gives 555 >> 8 = 2. The sum is 64-bit because it can pass the 32-bit limit.
    g->cells_x = (i32)(((i64)width + cell_w - 1) >> lw);
    g->cells_y = (i32)(((i64)height + cell_h - 1) >> lh);
    g->cell_rows = (u32***)mem_alloc_zero((size_t)g->cells_y * sizeof(u32**));
    if (!g->cell_rows ||
        mem_alloc_batch_zero((void**)g->cell_rows, (size_t)g->cells_y, (size_t)g->cells_x * sizeof(u32*)) != 0) {
        mem_free_opt(g->cell_rows);
        mem_free(g);
        return nullptr;
    }
    g->release = release;
    return g;
}

CellGrid* cellgrid_create(i32 width, i32 height, i32 cell_w, i32 cell_h)
{
    return cellgrid_create_with_free(width, height, cell_w, cell_h, nullptr);
}

void cellgrid_destroy(CellGrid** var)
{
    if (!var || !*var) return;
    // The holder is cleared before any release call runs, so code reached from one finds null
    // there, not a half-freed grid.
    CellGrid* g = *var;
    *var = nullptr;
    for (i32 cy = 0; cy < g->cells_y; cy++) {
        // Cells go before the row that holds their pointers. Without a release function they are
        // left alone and remain their owner's to free.
        if (g->release)
            for (i32 cx = 0; cx < g->cells_x; cx++)
                if (g->cell_rows[cy][cx]) g->release(g->cell_rows[cy][cx]);
        mem_free(g->cell_rows[cy]);
    }
    mem_free(g->cell_rows);
    mem_free(g);
}

void cellgrid_put_rect32(CellGrid* g, i32 x, i32 y, i32 w, i32 h, const u32* src, i32 src_stride)
{
    if (w <= 0 || h <= 0 || !end_fits(x, w) || !end_fits(y, h)) return;
    const Rect bounds = {0, 0, g->width, g->height};
    Margins cut;
    if (rect_clip_margins(&bounds, x, y, x + w, y + h, &cut) == 0) return;
    for_each_cell_part(g, x + cut.left, y + cut.top, x + w - cut.right, y + h - cut.bottom,
                       [&](u32* cell, i32 ox, i32 oy, i32 gx, i32 gy, i32 pw, i32 ph) {
                           // Source positions count from the unclipped corner: with x = -10, grid
                           // column 0 reads source column 10.
                           if (cell) blk_copy32_at(cell, g->cell_w, ox, oy, pw, ph, src, src_stride, gx - x, gy - y);
                       });
}

void cellgrid_get_rect32(CellGrid* g, i32 x, i32 y, i32 w, i32 h, u32* dst, i32 dst_stride)
{
    if (w <= 0 || h <= 0 || !end_fits(x, w) || !end_fits(y, h)) return;
    const Rect bounds = {0, 0, g->width, g->height};
    // A rectangle wholly outside is moved onto the nearest edge row or column,
    // keeping its size, so that the copied part is one column or row wide.
    Rect r = {x, y, x + w, y + h};
    Margins cut;
    rect_pull_into_bounds(&bounds, &r, &cut);
    // For a grid 100 wide, x = -50 and w = 20 move to columns -19 to 1, so cut.left is 19 and only
    // column 0 is copied. Destination offsets below therefore count from r, not from x and y.
    const i32 x0 = r.left + cut.left, x1 = r.right - cut.right;
    const i32 y0 = r.top + cut.top, y1 = r.bottom - cut.bottom;
    // Bands of cell rows: copy, then extend the band's rows left and right.
    for (i32 by = y0; by < y1;) {
        // First pixel row of the next row of cells: by = 300 with 256-pixel cells gives 512.
        const i32 band_end = ((by >> g->cell_h_log) + 1) << g->cell_h_log;
        const i32 be = band_end < y1 ? band_end : y1;
        // A missing cell still writes zeros, since the destination's old pixels would otherwise
        // stay and be spread by the edge extension.
        for_each_cell_part(g, x0, by, x1, be, [&](u32* cell, i32 ox, i32 oy, i32 gx, i32 gy, i32 pw, i32 ph) {
            if (cell)
                blk_copy32_at(dst, dst_stride, gx - r.left, gy - r.top, pw, ph, cell, g->cell_w, ox, oy);
            else
                blk_fill32_at(dst, dst_stride, gx - r.left, gy - r.top, pw, ph, 0);
        });
        const i32 dy = by - r.top, n = be - by;
        // The source is the destination itself, at the first copied column, so this must follow
        // the copy. With cut.left = 19, columns 0 to 18 repeat column 19.
        if (cut.left) blk_column_fill32_at(dst, dst_stride, 0, dy, cut.left, n, dst, dst_stride, cut.left, dy);
        if (cut.right)
            blk_column_fill32_at(dst, dst_stride, w - cut.right, dy, cut.right, n, dst, dst_stride,
                                 w - cut.right - 1, dy);
        by = be;
    }
    // Runs after all bands because it repeats whole destination rows, side margins included; that
    // gives the corners the nearest corner pixel of the copied part.
    if (cut.top) blk_row_repeat32_at(dst, dst_stride, 0, 0, w, cut.top, dst, dst_stride, 0, cut.top);
    if (cut.bottom)
        blk_row_repeat32_at(dst, dst_stride, 0, h - cut.bottom, w, cut.bottom, dst, dst_stride, 0,
                            h - cut.bottom - 1);
}
