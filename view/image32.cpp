// Block images.
#include "view/image32.h"

#include <initializer_list>

#include "foundation/mem.h"

namespace {

// Keeps an image as two cell grids, one of square pixel blocks and one of edge strips, whose cells
// are allocated one by one with mem_alloc. Creation fills or copies both grids and undoes
// everything if one allocation fails. Pixel access splits a coordinate into a block index (the
// upper bits) and an offset within the block (the low 8 bits). The reference count decides when
// the grids and their cells are freed.
constexpr u32 k_block_values = IMAGE32_BLOCK * IMAGE32_BLOCK;

// Given to both grids as their cell destructor, matching the mem_alloc in fill_grid.
void free_block(void* cell) { mem_free(cell); }

void fill_values(u32* p, u32 n, u32 v)
{
    for (u32 i = 0; i < n; i++) p[i] = v;
}

// Allocates every cell of the grid, copied from the source grid's cell or
// filled; false when memory runs out.
bool fill_grid(CellGrid* g, const CellGrid* source, u32 values, u32 fill)
{
    for (i32 cy = 0; cy < g->cells_y; cy++)
        for (i32 cx = 0; cx < g->cells_x; cx++) {
            u32* cell = static_cast<u32*>(mem_alloc(values * 4));
            // Cells made so far stay in the grid; the caller's release frees them.
            if (!cell) return false;
            // Uses the same indices in both grids, so the source must have the same layout;
            // image32_create ensures this by taking its size from the source. An empty source cell
            // becomes a filled one.
            const u32* from = source ? source->cell_rows[cy][cx] : nullptr;
            if (from) for (u32 i = 0; i < values; i++) cell[i] = from[i];
            else fill_values(cell, values, fill);
            g->cell_rows[cy][cx] = cell;
        }
    return true;
}

} // namespace

Image32* image32_create(i32 width, i32 height, const Image32* source, u32 fill)
{
    if (source) {
        // The source's size replaces the arguments, but its fill colour is not taken over: the
        // fill argument is stored.
        width = source->width;
        height = source->height;
    }
    if (width < 1 || height < 1) return nullptr;
    // The strips are as long as the longer side in whole blocks: past a
    // 32-bit length no image of that size can be kept.
    const i64 bx = ((i64)width + IMAGE32_BLOCK - 1) / IMAGE32_BLOCK;
    const i64 by = ((i64)height + IMAGE32_BLOCK - 1) / IMAGE32_BLOCK;
    // For 300 x 1000 the sides take 2 and 4 blocks, so the strips are 4 * 256 = 1024 long.
    const i64 strip = (bx > by ? bx : by) * IMAGE32_BLOCK;
    if (strip > 0x7FFFFFFF) return nullptr;
    auto* im = static_cast<Image32*>(mem_alloc_zero(sizeof(Image32)));
    if (!im) return nullptr;
    im->refs = 1;
    im->width = width;
    im->height = height;
    im->fill = fill;
    im->pixels = cellgrid_create_with_free(width, height, IMAGE32_BLOCK, IMAGE32_BLOCK, free_block);
    im->strips = cellgrid_create_with_free((i32)strip, 4, IMAGE32_BLOCK, 1, free_block);
    if (!im->pixels || !im->strips || !fill_grid(im->pixels, source ? source->pixels : nullptr, k_block_values, fill) ||
        !fill_grid(im->strips, source ? source->strips : nullptr, IMAGE32_BLOCK, fill)) {
        im->refs = 1;
        image32_release(&im);
        return nullptr;
    }
    return im;
}

Image32* image32_retain(Image32* image)
{
    if (image) image->refs++;
    return image;
}

void image32_release(Image32** var)
{
    Image32* im = *var;
    if (!im) return;
    *var = nullptr;
    // The caller's variable is already null, even when other holders keep the image alive.
    if (--im->refs > 0) return;
    cellgrid_destroy(&im->pixels);
    cellgrid_destroy(&im->strips);
    mem_free(im);
}

void image32_fill(Image32* image, u32 fill)
{
    image->fill = fill;
    for (CellGrid* g : {image->pixels, image->strips}) {
        // Taken from the grid because the cells differ: 65536 values in a pixel block, 256 in a
        // strip block.
        const u32 values = (u32)g->cell_w * (u32)g->cell_h;
        for (i32 cy = 0; cy < g->cells_y; cy++)
            for (i32 cx = 0; cx < g->cells_x; cx++)
                if (u32* cell = g->cell_rows[cy][cx]) fill_values(cell, values, fill);
    }
}

u32* image32_block(Image32* image, i32 x, i32 y)
{
    const CellGrid* g = image->pixels;
    if (x < 0 || y < 0) return nullptr;
    const i32 cx = x >> 8, cy = y >> 8;
    // The limit is the block grid, not the image: at width 300, x = 400 still finds block 1, while
    // x = 600 gives null.
    if (cx >= g->cells_x || cy >= g->cells_y) return nullptr;
    return g->cell_rows[cy][cx];
}

// Bounded by the image itself, unlike image32_block. For (10, 300) it reads block row 1 at offset
// 44 * 256 + 10 = 11274.
u32 image32_pixel(const Image32* image, i32 x, i32 y)
{
    if (x < 0 || y < 0 || x >= image->width || y >= image->height) return image->fill;
    const u32* b = image->pixels->cell_rows[y >> 8][x >> 8];
    return b ? b[(y & 255) * IMAGE32_BLOCK + (x & 255)] : image->fill;
}

void image32_write_block(Image32* image, i32 x, i32 y, i32 w, i32 h, const u32* src, i32 stride)
{
    // Writes the pixel blocks and leaves the edge strips as they were.
    cellgrid_put_rect32(image->pixels, x, y, w, h, src, stride);
}

void image32_read_block(Image32* image, i32 x, i32 y, i32 w, i32 h, u32* dst, i32 stride)
{
    cellgrid_get_rect32(image->pixels, x, y, w, h, dst, stride);
}
