// Display blocks (256 x 256 pixels and their tiles' selection bits), the
// spare block pool, and the tiles' binding to their block or to the screen
// buffer. Blocks are pooled (up to 1023, about 264 KB each) so that scrolling
// and zooming do not reallocate their buffers.
#include <cstring>

#include "foundation/mem.h"
#include "view/viewrender.h"

namespace {

constexpr size_t k_block_pixels_bytes = (size_t)VIEW_BLOCK * VIEW_BLOCK * 4;
// 32 bytes a tile is one bit for each of its 16 x 16 pixels; 256 tiles make 8192 bytes.
constexpr size_t k_block_sel_bytes = (size_t)VIEW_BLOCK_TILES * VIEW_BLOCK_TILES * 32;

// Also called for a block whose allocation failed halfway, so either buffer may be null.
void block_destroy(DisplayBlock* b)
{
    mem_free_opt(b->pixels);
    mem_free_opt(b->sel);
    mem_free(b);
}

// The selection bits of tile (i, j) of a block: in the screen buffer in
// direct mode, else in the block.
u8* tile_sel(const ViewRender* r, const DisplayBlock* b, i32 i, i32 j)
{
    if (r && r->direct_active) {
        const ScreenBuffer* s = view_module.front;
        // sx and sy are pixels, so dividing by the tile size gives the block's first tile in the
        // buffer. With sx = 256 and i = 3 that is column 19, 608 bytes into its row.
        return s->sel_centre + ((size_t)(b->sy / VIEW_TILE + j) * s->tiles_per_row + (b->sx / VIEW_TILE + i)) * 32;
    }
    return b->sel + (size_t)(j * VIEW_BLOCK_TILES + i) * 32;
}

} // namespace

// The stride counts pixels, not bytes. The offset is signed, so a block may lie before centre.
u32* screen_block_pixels(const ScreenBuffer* s, const DisplayBlock* b)
{
    return s->centre + (ptrdiff_t)b->sy * s->stride + b->sx;
}

u32* view_block_pixels(const ViewRender* r, const DisplayBlock* b, i32* stride)
{
    // Callers have to step rows by the returned stride, since in direct mode a block's rows are a
    // whole buffer row apart.
    if (r && r->direct_active) {
        *stride = view_module.front->stride;
        return screen_block_pixels(view_module.front, b);
    }
    *stride = VIEW_BLOCK;
    return b->pixels;
}

// Three results: a real block, VIEW_BLOCK_OUTSIDE for a place off the canvas, or null when memory
// runs out. Callers test for > VIEW_BLOCK_OUTSIDE, which rules out the last two together. With
// direct mode requested, places off the canvas get real blocks too.
DisplayBlock* display_block_acquire(ViewRender* r, i32 bx, i32 by)
{
    if (!r->direct_requested && view_block_outside_canvas(r, bx, by)) return VIEW_BLOCK_OUTSIDE;
    CountedListHead& pool = view_module.spare_blocks;
    auto* b = static_cast<DisplayBlock*>(pool.first);
    if (b) {
        list_remove(&pool, b);
    } else {
        b = static_cast<DisplayBlock*>(mem_alloc_zero(sizeof(DisplayBlock)));
        if (!b) return nullptr;
        b->pixels = static_cast<u32*>(mem_alloc(k_block_pixels_bytes));
        b->sel = static_cast<u8*>(mem_alloc(k_block_sel_bytes));
        if (!b->pixels || !b->sel) {
            block_destroy(b);
            return nullptr;
        }
    }
    b->next = b->prev = nullptr;
    b->bx = bx;
    b->by = by;
    b->tx = bx * VIEW_BLOCK_TILES;
    b->ty = by * VIEW_BLOCK_TILES;
    b->sx = b->sy = 0;
    // Only the selection bits are cleared. The pixels hold whatever the last use or the allocator
    // left, so they must be painted before they are shown.
    std::memset(b->sel, 0, k_block_sel_bytes);
    return b;
}

// Takes a real block, not the outside marker. The caller must drop its pointer: with 1023 spares
// already there, the block just appended is the last one and is freed at once.
void display_block_release(ViewRender*, DisplayBlock* b)
{
    CountedListHead& pool = view_module.spare_blocks;
    list_append(&pool, b);
    while (pool.count > VIEW_SPARE_BLOCKS_MAX) {
        auto* last = static_cast<DisplayBlock*>(pool.last);
        list_remove(&pool, last);
        block_destroy(last);
    }
}

// Frees only the spare blocks; one still held by a tile map has to be released first.
void display_block_pool_free()
{
    CountedListHead& pool = view_module.spare_blocks;
    while (auto* b = static_cast<DisplayBlock*>(pool.first)) {
        list_remove(&pool, b);
        block_destroy(b);
    }
}

bool view_block_outside_canvas(const ViewRender* r, i32 bx, i32 by)
{
    const Rect render = {bx * VIEW_BLOCK, by * VIEW_BLOCK, (bx + 1) * VIEW_BLOCK, (by + 1) * VIEW_BLOCK};
    Rect c;
    view_xform_rect_bounds(&r->xform, &render, &c);
    // Touching is not overlapping: a block whose bounds start exactly at canvas_width is outside.
    // Under rotation the bounds are larger than the block, so a corner block may count as inside
    // without covering any canvas.
    return !(c.right > 0 && c.bottom > 0 && c.left < r->xform.canvas_width && c.top < r->xform.canvas_height);
}

void view_tile_drop(ViewRender* r, DisplayTileMap* m, i32 tx, i32 ty)
{
    const i32 i = tilemap_index(m, tx, ty);
    DisplayTile* t = m->tile[i];
    if (!t) return;
    // The tile holds the pixels saved from under something drawn over it. They go back into the
    // block before the tile is returned, as the saved copy goes with it. Tile column 19 is column
    // 3 of block 1, so its pixels start at x = 48.
    if (t->base_saved || m->flags[i] & DTILE_BASE_SAVED) {
        DisplayBlock* b = *tilemap_block_at(m, tx >> 4, ty >> 4);
        if (b > VIEW_BLOCK_OUTSIDE) {
            i32 stride;
            u32* p = view_block_pixels(r, b, &stride) + (ptrdiff_t)(ty & 15) * VIEW_TILE * stride + (tx & 15) * VIEW_TILE;
            for (i32 y = 0; y < VIEW_TILE; y++) std::memcpy(p + (ptrdiff_t)y * stride, t->base + y * VIEW_TILE, VIEW_TILE * 4);
        }
    }
    display_tile_return(t, ty);
    m->tile[i] = nullptr;
    // Keeps the top three flag bits and clears the lower five.
    m->flags[i] &= 0xE0;
}

// Points the tiles' selection at the block, or at null when there is no real one, and drops tiles
// outside the visible area. The map entry must already hold b, because view_tile_drop looks the
// block up there.
void view_block_bind_tiles(ViewRender* r, DisplayTileMap* m, DisplayBlock* b, i32 bx, i32 by)
{
    const bool real = b > VIEW_BLOCK_OUTSIDE;
    for (i32 j = 0; j < VIEW_BLOCK_TILES; j++)
        for (i32 i = 0; i < VIEW_BLOCK_TILES; i++) {
            const i32 tx = bx * VIEW_BLOCK_TILES + i, ty = by * VIEW_BLOCK_TILES + j;
            m->sel[tilemap_index(m, tx, ty)] = real ? tile_sel(r, b, i, j) : nullptr;
            if (!(tx >= m->visible_tiles.left && tx < m->visible_tiles.right && ty >= m->visible_tiles.top &&
                  ty < m->visible_tiles.bottom))
                view_tile_drop(r, m, tx, ty);
        }
}

void view_block_ensure(ViewRender* r, DisplayTileMap* m, i32 bx, i32 by)
{
    DisplayBlock** e = tilemap_block_at(m, bx, by);
    // Null and the outside marker are both tried again, so a failed allocation or a changed
    // geometry is picked up on a later call. A real block is only bound again.
    if (*e <= VIEW_BLOCK_OUTSIDE) {
        *e = display_block_acquire(r, bx, by);
        if (*e > VIEW_BLOCK_OUTSIDE && r->direct_active) {
            const ScreenBuffer* s = view_module.front;
            DisplayBlock* b = *e;
            // Position relative to the buffer's origin block: bx = 5 with origin 3 gives 512. It
            // has to be set before tile_sel, which reads it.
            b->sx = (bx - s->origin_bx) * VIEW_BLOCK;
            b->sy = (by - s->origin_by) * VIEW_BLOCK;
            // The acquire cleared only the block's own bits; these are the screen buffer's. Only
            // one row of 16 tiles is contiguous there, hence a memset per row.
            for (i32 j = 0; j < VIEW_BLOCK_TILES; j++) std::memset(tile_sel(r, b, 0, j), 0, VIEW_BLOCK_TILES * 32);
        }
    }
    view_block_bind_tiles(r, m, *e, bx, by);
}

void view_block_wipe_hidden(ViewRender* r, DisplayTileMap* m, i32 bx, i32 by)
{
    DisplayBlock* b = *tilemap_block_at(m, bx, by);
    if (b <= VIEW_BLOCK_OUTSIDE) return;
    const Rect& v = m->visible_tiles;
    const i32 tx0 = bx * VIEW_BLOCK_TILES, ty0 = by * VIEW_BLOCK_TILES;
    // A block that is visible as a whole has nothing to wipe.
    if (tx0 >= v.left && tx0 + VIEW_BLOCK_TILES <= v.right && ty0 >= v.top && ty0 + VIEW_BLOCK_TILES <= v.bottom) return;
    i32 stride;
    u32* pixels = view_block_pixels(r, b, &stride);
    const u32* checker = view_checker_pixels();
    for (i32 j = 0; j < VIEW_BLOCK_TILES; j++)
        for (i32 i = 0; i < VIEW_BLOCK_TILES; i++) {
            const i32 tx = tx0 + i, ty = ty0 + j;
            if (tx >= v.left && tx < v.right && ty >= v.top && ty < v.bottom) continue;
            for (i32 y = 0; y < VIEW_TILE; y++) {
                const i32 row = j * VIEW_TILE + y;
                // The checker is read at the same place within the block as it is written, so the
                // pattern runs on unbroken into the neighbouring tiles.
                std::memcpy(pixels + (ptrdiff_t)row * stride + i * VIEW_TILE, checker + row * VIEW_BLOCK + i * VIEW_TILE,
                            VIEW_TILE * 4);
            }
            // All flags go, unlike in view_tile_drop, because the tile's pixels are now plain
            // checker.
            m->flags[tilemap_index(m, tx, ty)] = 0;
        }
}
