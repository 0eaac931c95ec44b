// Display tiles: one canvas tile from the layers to 8-bit display pixels, and
// the reductions that give the coarser levels from it.
#include "document/display.h"

#include <cstring>

#include <emmintrin.h>

#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/compose.h"
#include "document/tilegrid.h"
#include "pixel/disp.h"
#include "pixel/misc.h"
#include "pixel/convert.h"
#include "pixel/pixel_format.h"

// Turns 32 x 32 canvas tiles into 8-bit pixels of the display images and derives the coarser
// levels from them. display_setup_for gathers what holds for a whole level; display_compose_tile
// leaves a 16-bit tile in a buffer of the render context, so it has to be stored before that
// context composes again. display_store_tile writes it and can carry it down to level 5, and
// display_reduce_level5 goes on from there with the 8-bit pixels. The tile_uniform flag set during
// composition lets the storing functions take a shorter path.
DisplayServices display_services;

namespace {

void lut_colour(void* tile, const u16* table) { disp_lut3d_color16x4(static_cast<u64*>(tile), 1024, table); }
void lut_grey(void* tile, const u16* table) { disp_lut1d_dual16x2_to_color16x4(tile, 1024, table); }

inline u32 image_fill(const Canvas* canvas, Image32* image)
{
    return display_services.image_fill ? display_services.image_fill(image) : canvas->display_fill;
}

// The selection's value tile at a level position: a block, or `solid`
// filled; null where the selection has nothing. A live preview of a filter
// on the selection swaps its tile source; the tile shown is then that
// source's.
const u16* selection_tile(const Canvas* canvas, RenderContext* rc, u32 level, i32 column, i32 row, u16* solid)
{
    Layer* sel = canvas->selection_layer;
    if (sel && sel->own_tile_source && sel->tile_source != sel->own_tile_source) {
        rc->level = level;
        rc->column = column;
        rc->row = row;
        return static_cast<const u16*>(sel->tile_source(solid, sel, rc, RENDER_REQUEST_ALL));
    }
    const TileGrid* g = sel ? sel->levels[level] : nullptr;
    if (!g || !g->flag_plane || column < g->left || column >= g->right || row < g->top || row >= g->bottom)
        return nullptr;
    const u32 state = g->flag_plane[row][column] & TILE_STATE_MASK;
    if (!state) return nullptr;
    const u64 slot = g->slot_plane[row][column];
    // For a block the slot holds a pointer to the tile; otherwise its low 16 bits are the one
    // value of all 1024 pixels.
    if (state & TILE_BLOCK) return reinterpret_cast<const u16*>((uintptr_t)slot);
    for (int i = 0; i < 1024; i++) solid[i] = (u16)slot;
    return solid;
}

} // namespace

void grey_to_color_tile(void* tile, const u16*)
{
    // Backwards: pixel i of the result covers source pixels 2i and 2i + 1,
    // which are read before they are overwritten.
    const u32* s = static_cast<const u32*>(tile);
    u64* d = static_cast<u64*>(tile);
    for (i32 i = 1023; i >= 0; i--) {
        const u64 v = s[i], g = v & 0xFFFF;
        // A source pixel 0x80004000 becomes 0x8000400040004000: the low half three times, the high
        // half on top.
        d[i] = g | g << 16 | g << 32 | (v >> 16) << 48;
    }
}

// Null means that the tile already is in the form the writers take: colour with no table. Grey
// tiles need a converter even without one, since the writers and the tint read four 16-bit
// channels per pixel.
DisplayConverter display_converter_for(Canvas* canvas, const u16* table)
{
    if (canvas->format.color_mode == 1) return table ? lut_grey : grey_to_color_tile;
    return table ? lut_colour : nullptr;
}

void display_setup_for(DisplayTileSetup* s, Canvas* canvas, u32 level)
{
    *s = {};
    s->canvas = canvas;
    s->background = canvas->background_pixel;
    const MipLevel* m = canvas->levels[level];
    s->under = (canvas->format.background_mode & 7) == 0 && m ? m->background : nullptr;
    s->convert = display_converter_for(canvas, canvas->color_lut);
    s->table = canvas->color_lut;
    s->tint = canvas->selection_visible && !canvas->selection_outline_only;
    s->writer = canvas->selection_outline_display ? pxconv_color16x4_to_bgra8_keep4 : pxconv_color16x4_to_bgra8;
    s->level_writer = s->writer;
    s->images = canvas->display_images;
}

// Pixels of a tile that lie inside an extent: with size 100, tile 0 gives 32, tile 3 gives 100 -
// 96 = 4 and tile 4 gives -28. Callers therefore have to expect zero and negative results.
i32 display_part(i32 size, i32 tile)
{
    const i32 p = size - tile * 32;
    return p > 32 ? 32 : p;
}

u64* display_compose_tile(const DisplayTileSetup* s, RenderContext* rc, i32 column, i32 row, u32 level, u32 flags)
{
    Canvas* canvas = s->canvas;
    const PixelFormat* pf = canvas->pixel_format ? canvas->pixel_format : &pf_color16x4;
    rc->tile_flags = flags;
    u16* sel_solid = rc->mask_tiles[COMPOSE_SLOTS - 1];
    const u16* sel = selection_tile(canvas, rc, level, column, row, sel_solid);
    rc->selection_tile = (void*)sel;
    rc->selection_state = sel ? 1 : 0;
    rc->selection_overlay = canvas->selection_outline_display;
    rc->effects_mask = 255;
    rc->request_mask = RENDER_REQUEST_ALL;
    const bool composed = canvas_compose_tile(canvas, rc, column, row, level, s->background);
    if (!composed) pf->fill_tile(rc->slots[0].buffer, s->background);
    // Only a plain background fill counts as uniform: composed layers, a tile underneath, a
    // converter or a tinted selection each clear the flag, and the storing functions rely on it to
    // convert a single row.
    rc->tile_uniform = !composed && !s->under && !s->convert && !(s->tint && sel) ? 1 : 0;
    void* tile = rc->slots[0].buffer;
    if (s->under) {
        pf->composite_over(rc->scratch, s->under, tile, 0);
        tile = rc->scratch;
    }
    // The converter runs before the tint because tile_tint_marked reads 64-bit colour pixels, and
    // so that the table does not alter the tint.
    if (s->convert) s->convert(tile, s->table);
    if (s->tint && sel) {
        // The tint reads the selection after the composition, which may have
        // used the solid buffer as a mask slot.
        sel = selection_tile(canvas, rc, level, column, row, sel_solid);
        if (sel) tile_tint_marked(static_cast<u64*>(tile), sel);
    }
    return static_cast<u64*>(tile);
}

void display_write_tile(Image32* image, i32 x, i32 y, i32 side, const u64* tile, i32 width, i32 height,
                        DisplayWriter writer, const Rect* only)
{
    if (!image || !display_services.image_block) return;
    u32* block = display_services.image_block(image, x, y);
    if (!block) return;
    // Blocks are 256 x 256 pixels. For x = 288 and y = 64 the offset is 64 * 256 + 32 = 16416.
    u32* at = block + (y & 255) * 256 + (x & 255);
    const u32 fill = display_services.image_fill ? display_services.image_fill(image) : 0;
    if (only) {
        // Only the given part (pixels of the block, clipped to the part).
        const i32 l = only->left, t = only->top;
        const i32 r = only->right < width ? only->right : width, b = only->bottom < height ? only->bottom : height;
        // Rows are 32 pixels apart in the tile and 256 in the block, hence two offsets for the
        // same pixel. A partial write leaves out the border fill below.
        if (l < r && t < b) writer(at + t * 256 + l, tile + t * 32 + l, r - l, b - t, 256);
        return;
    }
    if (width > 0 && height > 0) writer(at, tile, width, height, 256);
    for (i32 yy = 0; yy < side; yy++) {
        u32* line = at + yy * 256;
        // Pixels of the square past the canvas edge get the fill: with width 4 and height 32 each
        // row is filled from 4 on, and rows from height on are filled from 0.
        for (i32 xx = yy < height ? (width > 0 ? width : 0) : 0; xx < side; xx++) line[xx] = fill;
    }
}

void display_reduce_tile(const DisplayTileSetup* s, RenderContext* rc, const u64* tile, u32 from, i32 column,
                         i32 row, i32 width, i32 height)
{
    void* bufs[2] = {rc->float_tile, rc->source_tile};
    const void* src = tile;
    i32 x = column * 32, y = row * 32;
    // From level 0 the square shrinks from 16 pixels at level 1 to 1 pixel at level 5, where the
    // chain has to end. Column 3 starts at x = 96 and lands at 48, 24, 12, 6 and 3.
    for (u32 k = from + 1; k <= 5; k++) {
        width >>= 1;
        height >>= 1;
        // Halving drops an odd last column or row, so a part 1 pixel wide reaches 0 here and the
        // coarser levels get nothing from this tile.
        if (width < 1 || height < 1) break;
        void* dst = bufs[k & 1];
        // The source may be one of the buffers; the other one takes the result.
        if (dst == src) dst = bufs[(k + 1) & 1];
        pf_color16x4.downsample_2x2(dst, 32, width, height, src, 32);
        x >>= 1;
        y >>= 1;
        display_write_tile(s->images[k], x, y, 32 >> (k - from), static_cast<const u64*>(dst), width, height,
                           s->level_writer, nullptr);
        src = dst;
    }
}

namespace {

// Writers whose output pixel depends on the tile pixel alone (not on the
// pixel written over).
bool writes_from_tile_alone(DisplayWriter w)
{
    // A writer that is not listed only costs the shortcut, while listing one that reads its
    // destination would spread wrong pixels, since write_uniform_tile converts one row and copies
    // it.
    return w == pxconv_color16x4_to_bgra8 || w == pxconv_color16x4_to_bgra8_white ||
           w == pxconv_color16x4_to_bgra8_straight;
}

// display_write_tile of a tile whose rows are all the same.
void write_uniform_tile(Image32* image, i32 x, i32 y, i32 side, const u64* tile, i32 width, i32 height,
                        DisplayWriter writer)
{
    if (!image || !display_services.image_block) return;
    u32* block = display_services.image_block(image, x, y);
    if (!block) return;
    u32* at = block + (y & 255) * 256 + (x & 255);
    const u32 fill = display_services.image_fill ? display_services.image_fill(image) : 0;
    if (width > 0 && height > 0) {
        // The first row is converted straight into the image and then read back as the source for
        // the others. A width of 30 copies 28 pixels in groups of four and 2 singly.
        writer(at, tile, width, 1, 256);
        for (i32 yy = 1; yy < height; yy++) {
            u32* line = at + yy * 256;
            i32 xx = 0;
            for (; xx + 4 <= width; xx += 4)
                _mm_storeu_si128((__m128i*)(line + xx), _mm_loadu_si128((const __m128i*)(at + xx)));
            for (; xx < width; xx++) line[xx] = at[xx];
        }
    }
    for (i32 yy = 0; yy < side; yy++) {
        u32* line = at + yy * 256;
        for (i32 xx = yy < height ? (width > 0 ? width : 0) : 0; xx < side; xx++) line[xx] = fill;
    }
}

} // namespace

void display_store_tile(const DisplayTileSetup* s, RenderContext* rc, Image32* image, const u64* tile,
                        u32 level, i32 column, i32 row, i32 width, i32 height, DisplayWriter writer, bool reduce)
{
    const bool uniform = rc->tile_uniform && writes_from_tile_alone(writer) &&
                         (!reduce || writes_from_tile_alone(s->level_writer));
    if (!uniform) {
        display_write_tile(image, column * 32, row * 32, 32, tile, width, height, writer, nullptr);
        if (reduce) display_reduce_tile(s, rc, tile, level, column, row, width, height);
        return;
    }
    write_uniform_tile(image, column * 32, row * 32, 32, tile, width, height, writer);
    if (!reduce) return;
    // A 2 x 2 reduction (rounded means of equal values) gives the same pixel
    // again, so every reduced level is written from the tile itself.
    i32 x = column * 32, y = row * 32;
    for (u32 k = level + 1; k <= 5; k++) {
        width >>= 1;
        height >>= 1;
        if (width < 1 || height < 1) break;
        x >>= 1;
        y >>= 1;
        write_uniform_tile(s->images[k], x, y, 32 >> (k - level), tile, width, height, s->level_writer);
    }
}

// Returns true when the visible part of the tile is one display pixel: *value then holds it and
// nothing has been written, not even the border fill, so that is left to the caller.
bool display_store_band_tile(const RenderContext* rc, Image32* image, const u64* tile, i32 x, i32 y, i32 width,
                             i32 height, DisplayWriter writer, u32* value)
{
    if (!rc->tile_uniform || !writes_from_tile_alone(writer)) {
        display_write_tile(image, x, y, 32, tile, width, height, writer, nullptr);
        return false;
    }
    if (value && width > 0 && height > 0) {
        // One row converted: when every pixel of it is the same, so is
        // every pixel of the tile.
        u32 row[32];
        writer(row, tile, width, 1, 32);
        bool same = true;
        for (i32 i = 1; i < width; i++) same = same && row[i] == row[0];
        if (same) {
            *value = row[0];
            return true;
        }
    }
    write_uniform_tile(image, x, y, 32, tile, width, height, writer);
    return false;
}

void display_reduce_level5(Image32* const* images, MipLevel* const* levels, i32 column, i32 row)
{
    if (!display_services.image_block) return;
    const MipLevel* m5 = levels[5];
    i32 w = display_part(m5->width, column), h = display_part(m5->height, row);
    i32 x = column * 32, y = row * 32;
    // Every round reads what the round before wrote, so level 5 has to be complete for this tile
    // first; a missing image or block ends the chain for the coarser levels too.
    for (u32 k = 6; k < CANVAS_LEVELS; k++) {
        Image32* from = images[k - 1];
        Image32* to = images[k];
        w >>= 1;
        h >>= 1;
        if (w < 1 || h < 1 || !from || !to) break;
        u32* sb = display_services.image_block(from, x, y);
        u32* db = display_services.image_block(to, x >> 1, y >> 1);
        if (!sb || !db) break;
        const u32* src = sb + (y & 255) * 256 + (x & 255);
        x >>= 1;
        y >>= 1;
        u32* dst = db + (y & 255) * 256 + (x & 255);
        img_reduce2x2_bgra8(dst, 256, w, h, src, 256);
        const i32 side = 32 >> (k - 5);
        const u32 fill = display_services.image_fill ? display_services.image_fill(to) : 0;
        for (i32 yy = 0; yy < side; yy++)
            for (i32 xx = yy < h ? w : 0; xx < side; xx++) dst[yy * 256 + xx] = fill;
    }
}

void display_draw_outline(Canvas* canvas, RenderContext* rc, u32 level, i32 column, i32 row)
{
    Layer* sel = canvas->selection_layer;
    Image32* image = canvas->display_images[level];
    if (!sel || !sel->outline_hook || !image || !display_services.image_block) return;
    u32* block = display_services.image_block(image, column * 32, row * 32);
    if (!block) return;
    u32* at = block + ((row * 32) & 255) * 256 + ((column * 32) & 255);
    u32 px[1024];
    // The hook works on a packed 32 x 32 copy of the pixels already displayed, so the tile has to
    // be stored before this call. Each row is 128 bytes: 32 pixels of 4 bytes.
    for (i32 y = 0; y < 32; y++) memcpy(px + y * 32, at + y * 256, 128);
    rc->canvas = canvas;
    rc->level = level;
    rc->column = column;
    rc->row = row;
    sel->outline_hook(sel, rc, px);
    for (i32 y = 0; y < 32; y++) memcpy(at + y * 256, px + y * 32, 128);
}
