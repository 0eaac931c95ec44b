// Moved-layer tile sources.
#include "document/movesrc.h"

#include <cstring>

#include "document/canvas.h"
#include "document/compose.h"
#include "document/move.h"
#include "document/render.h"
#include "document/scaledtexture.h"
#include "document/tilegrid.h"
#include "document/tilework.h"
#include "pixel/mask.h"
#include "pixel/pixel_format.h"
#include "pixel/tilepool.h"

namespace {

// Serves a layer's pixels, cached effects, texture samples, mask values and selection outline at a
// displaced position without changing its grids. The hooks turn the requested tile and level into
// a pixel region through origin(), using the shift in the layer's move record. Up to the threshold
// level, that region is probed or assembled straight from the level's own grid; above it, the same
// reads run on the threshold level and their tiles are reduced into place. A returned address may
// be a scratch tile, the caller's buffer or a block still owned by the grid, so callers must use
// it before the next read and not write through it.
inline void* block_of(u64 slot) { return (void*)(uintptr_t)slot; }

// Scratch tiles of the compositing sources, one set per worker index: an
// assembly tile, a reduction tile and an effect tile. Each worker only
// touches its own set, and a source's result never outlives the next call
// of a source on the same worker.
alignas(16) u8 g_scratch[TILEPOOL_MAX_WORKERS][3][8192];

// The three tiles of a worker lie next to each other, and the coarse reads depend on that: they
// are handed tile 0 and also use the 8192 bytes after it, which is tile 1. Tile 2 therefore stays
// free for a result. An index beyond the pool's limit falls back to the set of worker 0.
inline u8* scratch_of(u32 worker, int i) { return g_scratch[worker < TILEPOOL_MAX_WORKERS ? worker : 0][i]; }

// State (0 empty, 1 block, 2 solid) and slot of a grid tile; the
// transitional state 3 counts as a block.
inline u32 state_at(const TileGrid* g, i32 c, i32 r, u64* slot)
{
    // The planes are indexed by grid coordinates directly, with right and bottom exclusive. The
    // bounds test has to come before the planes are read, because a shifted region regularly
    // reaches past the grid's edge.
    if (!g || !g->flag_plane || c < g->left || c >= g->right || r < g->top || r >= g->bottom) {
        *slot = 0;
        return 0;
    }
    // The flag holds more than the state, so the other bits are masked off. The block bit is
    // tested before anything else counts as solid, which is what makes state 3 come out as 1.
    const u32 s = g->flag_plane[r][c] & TILE_STATE_MASK;
    *slot = s ? g->slot_plane[r][c] : 0;
    return s == 0 ? 0 : (s & TILE_BLOCK) ? 1 : 2;
}

// One source tile's share of a shifted region: its tile, the rectangle read
// from it and where that lands in the region.
struct Part {
    i32 c, r;   // source tile
    i32 sx, sy; // first pixel read in it
    i32 dx, dy; // where it goes in the region
    i32 w, h;
};

// The region at (x0, y0) overlaps one, two or four tiles: the top left one
// from its offset (ax, ay), then the right, bottom and bottom-right parts.
int parts_of(i32 x0, i32 y0, Part* p)
{
    // The arithmetic shift and the mask floor together, so negative positions work too: x0 = -5
    // gives tile -1 and offset 27. Part 0 then takes 5 columns from column 27 of tile -1, and the
    // right part takes 27 columns of tile 0 and lands at column 5.
    const i32 tx = x0 >> 5, ty = y0 >> 5, ax = x0 & 31, ay = y0 & 31;
    int n = 0;
    p[n++] = {tx, ty, ax, ay, 0, 0, 32 - ax, 32 - ay};
    // An offset of 0 skips the neighbour, which would otherwise be a part of zero width. The parts
    // that remain cover the 32 x 32 region exactly once.
    if (ax) p[n++] = {tx + 1, ty, 0, ay, 32 - ax, 0, ax, 32 - ay};
    if (ay) p[n++] = {tx, ty + 1, ax, 0, 0, 32 - ay, 32 - ax, ay};
    if (ax && ay) p[n++] = {tx + 1, ty + 1, 0, 0, 32 - ax, 32 - ay, ax, ay};
    return n;
}

// Halves a tile k times (k >= 1) into the square of side 32 >> k at (x, y)
// of out; tmp is a tile of scratch (src may be anything but tmp for k > 1).
void reduce_into(const PixelFormat* pf, void* out, i32 x, i32 y, const void* src, u32 k, void* tmp)
{
    // One halving goes straight from src to out, so tmp is not touched.
    if (k == 1) {
        pf->downsample_rect(out, x, y, 16, 16, src, 0, 0);
        return;
    }
    pf->downsample_rect(tmp, 0, 0, 16, 16, src, 0, 0);
    // The middle halvings work in place in the top left corner of tmp. With k = 3 the tile goes to
    // 16 x 16 in tmp, to 8 x 8 here, and to 4 x 4 in out. k may be at most 5, where the side is
    // down to one pixel.
    for (u32 s = 2; s < k; s++) pf->downsample_rect(tmp, 0, 0, 32 >> s, 32 >> s, tmp, 0, 0);
    pf->downsample_rect(out, x, y, 32 >> k, 32 >> k, tmp, 0, 0);
}

LayerMoveRecord* rec_of(Layer* l) { return layer_move_record_of(l); }

// The level-0 origin of the region of tile (x, y) at a level, for a shift.
inline i32 origin(i32 t, i32 shift, u32 level) { return 32 * t - (shift >> level); }

u32 probe_at_shift(Layer* layer, u32 level, i32 x, i32 y, i32 sx, i32 sy)
{
    const LayerMoveRecord* rec = rec_of(layer);
    // Without a record the level counts as its own threshold, so its own grid is read directly.
    const u32 L = rec ? (u32)rec->level_threshold : level;
    u64 v;
    if (level <= L) {
        const TileGrid* g = layer->levels[level];
        Part p[4];
        const int n = parts_of(origin(x, sx, level), origin(y, sy, level), p);
        u32 any = 0;
        for (int i = 0; i < n; i++) any |= state_at(g, p[i].c, p[i].r, &v);
        // This is an OR of states, so a region over both a block and a solid tile gives 3. Callers
        // may test it against 0 but must not take it for a single state.
        return any;
    }
    // One tile covers count x count tiles of level L. With level 4 and L = 2, count is 4 and tile
    // 3 covers columns 12 to 15. The first one with content settles the answer, so this path
    // returns 1 and not a combined state.
    const u32 k = level - L, count = 1u << k;
    const TileGrid* g = layer->levels[L];
    for (u32 j = 0; j < count; j++)
        for (u32 i = 0; i < count; i++)
            if (tilegrid_probe_shifted(g, origin(x * (i32)count + (i32)i, sx, L),
                                       origin(y * (i32)count + (i32)j, sy, L), &v))
                return 1;
    return 0;
}

} // namespace

u32 tilegrid_probe_shifted(const TileGrid* grid, i32 x0, i32 y0, u64* value)
{
    Part p[4];
    const int n = parts_of(x0, y0, p);
    u32 empties = 0, solids = 0;
    u64 first = 0;
    for (int i = 0; i < n; i++) {
        u64 slot;
        const u32 s = state_at(grid, p[i].c, p[i].r, &slot);
        // A solid tile whose value differs from the first one is added to neither counter, so
        // neither total reaches n and the result is 1: values 7, 7, 9, 7 count three solids out of
        // four. A mix of empty and solid tiles ends the same way. Testing solids rather than first
        // lets 0 be a valid solid value.
        if (s == 0) empties++;
        else if (s == 2 && (solids == 0 || slot == first)) {
            if (!solids) first = slot;
            solids++;
        }
    }
    *value = 0;
    if (empties == (u32)n) return 0;
    if (solids == (u32)n) {
        *value = first;
        return 2;
    }
    return 1;
}

u32 tilegrid_read_shifted(const TileGrid* grid, i32 x0, i32 y0, u64* out, void* scratch)
{
    const u32 probe = tilegrid_probe_shifted(grid, x0, y0, out);
    // The probe has already stored the value, or 0 for an empty region, in *out, and scratch stays
    // untouched.
    if (probe != 1) return probe;
    Part p[4];
    const int n = parts_of(x0, y0, p);
    // A probe result of 1 means some tile had a state, so the grid is not null here. Its format
    // must be set.
    const PixelFormat* pf = grid->format;
    u64 slot;
    // With a single part the probe gives 1 just for a block, so the grid's own memory is returned
    // without a copy. The caller must not modify it.
    if (n == 1 && state_at(grid, p[0].c, p[0].r, &slot) == 1) {
        *out = slot; // an aligned read is the block itself
        return 1;
    }
    for (int i = 0; i < n; i++) {
        const Part& q = p[i];
        const u32 s = state_at(grid, q.c, q.r, &slot);
        // Every part is written, empty ones with 0, because scratch still holds the pixels of an
        // earlier read.
        if (s == 1) pf->copy_rect(scratch, q.dx, q.dy, q.w, q.h, block_of(slot), q.sx, q.sy);
        else pf->fill_rect(scratch, q.dx, q.dy, q.w, q.h, s == 2 ? slot : 0);
    }
    *out = (u64)(uintptr_t)scratch;
    return 1;
}

void* tilegrid_read_shifted_effect(const TileGrid* grid, i32 x0, i32 y0, void* scratch)
{
    const PixelFormat* ef = grid ? grid->effect_format : nullptr;
    if (!ef || !grid->effect_plane) return nullptr;
    Part p[4];
    const int n = parts_of(x0, y0, p);
    bool any = false;
    for (int i = 0; i < n; i++) {
        u64 slot;
        const u32 s = state_at(grid, p[i].c, p[i].r, &slot);
        const Part& q = p[i];
        // The effect plane is read just for tiles with a state, which also guarantees that the
        // coordinates lie inside the grid.
        const u64 e = s ? grid->effect_plane[q.r][q.c] : 0;
        any |= s != 0;
        if (e) ef->copy_rect(scratch, q.dx, q.dy, q.w, q.h, block_of(e), q.sx, q.sy);
        else ef->fill_rect(scratch, q.dx, q.dy, q.w, q.h, 0);
    }
    // Content without a cached effect still returns scratch, filled with 0. Null means there was
    // no content under the region, though scratch has been overwritten by then.
    return any ? scratch : nullptr;
}

u32 layer_probe_shifted_coarse(Layer* layer, u32 level, i32 x, i32 y)
{
    const LayerMoveRecord* rec = rec_of(layer);
    // The combined state is flattened to 0 or 1, since a coarse tile is not reported as solid.
    return probe_at_shift(layer, level, x, y, rec ? rec->shift_x : 0, rec ? rec->shift_y : 0) ? 1 : 0;
}

u32 layer_read_shifted_coarse(Layer* layer, u32 level, i32 x, i32 y, void* out, void* scratch)
{
    const LayerMoveRecord* rec = rec_of(layer);
    const u32 L = rec ? (u32)rec->level_threshold : 0;
    // Levels up to the threshold have directly readable grids and are refused here, which also
    // keeps k at 1 or more, as reduce_into needs.
    if (level <= L) return 0;
    const TileGrid* g = layer->levels[L];
    if (!g || !g->format) return 0;
    const PixelFormat* pf = g->format;
    const u32 k = level - L, count = 1u << k;
    // Each source tile shrinks to a square of this side. With level 3 and L = 1, count is 4 and
    // side is 8, so source tile i = 3, j = 1 lands at (24, 8) in out.
    const i32 side = 32 >> k;
    u8* assembly = (u8*)scratch;
    // The second scratch tile holds the intermediate reductions. It must be separate from
    // assembly, which may be the source being reduced, and out must overlap neither because both
    // are reused on each pass.
    u8* tmp = assembly + 8192;
    bool any = false;
    for (u32 j = 0; j < count; j++)
        for (u32 i = 0; i < count; i++) {
            u64 v;
            const u32 s = tilegrid_read_shifted(g, origin(x * (i32)count + (i32)i, rec->shift_x, L),
                                                origin(y * (i32)count + (i32)j, rec->shift_y, L), &v, assembly);
            any |= s != 0;
            // A solid or empty tile is filled in at its final size without being reduced. Once the
            // loops run, out is written completely, with zeros if nothing had content.
            if (s == 1) reduce_into(pf, out, (i32)i * side, (i32)j * side, block_of(v), k, tmp);
            else pf->fill_rect(out, (i32)i * side, (i32)j * side, side, side, s == 2 ? v : 0);
        }
    return any ? 1 : 0;
}

u32 layer_read_shifted_effect_coarse(Layer* layer, u32 level, i32 x, i32 y, void* out, void* scratch)
{
    const LayerMoveRecord* rec = rec_of(layer);
    const u32 L = rec ? (u32)rec->level_threshold : 0;
    if (level <= L) return 0;
    const TileGrid* g = layer->levels[L];
    const PixelFormat* ef = g ? g->effect_format : nullptr;
    if (!ef) return 0;
    const u32 k = level - L, count = 1u << k;
    const i32 side = 32 >> k;
    u8* assembly = (u8*)scratch;
    u8* tmp = assembly + 8192;
    bool any = false;
    for (u32 j = 0; j < count; j++)
        for (u32 i = 0; i < count; i++) {
            const void* t = tilegrid_read_shifted_effect(g, origin(x * (i32)count + (i32)i, rec->shift_x, L),
                                                         origin(y * (i32)count + (i32)j, rec->shift_y, L), assembly);
            // This records content, not effects: tiles that have a state but no cached effect
            // contribute zeros and still make the result 1.
            any |= t != nullptr;
            if (t) reduce_into(ef, out, (i32)i * side, (i32)j * side, t, k, tmp);
            else ef->fill_rect(out, (i32)i * side, (i32)j * side, side, side, 0);
        }
    return any ? 1 : 0;
}

void layer_texture_shifted(Layer* layer, u32 level, i32 x, i32 y, u16* out)
{
    // A float is textured from its owner's grids.
    Layer* grids = layer->float_owner ? layer->float_owner : layer;
    // The shift comes from the same layer as the grids, so a float's texture follows its owner's
    // move.
    const LayerMoveRecord* rec = rec_of(grids);
    const TileGrid* g = level < LAYER_LEVELS ? grids->levels[level] : nullptr;
    if (!g || !g->texture) {
        for (int i = 0; i < 1024; i++) out[i] = 0x4000;
        return;
    }
    const i32 sx = rec ? rec->shift_x : 0, sy = rec ? rec->shift_y : 0;
    scaled_texture_sample(g->texture, origin(x, sx, level), origin(y, sy, level), 32, 32, out, 32);
}

u32 layer_read_level0_shifted(Layer* layer, const Rect* rect, TileWorkRecord* work, u64* out)
{
    const LayerMoveRecord* rec = rec_of(layer);
    const i32 sx = rec ? rec->shift_x : 0, sy = rec ? rec->shift_y : 0;
    // Just the rectangle's top left corner matters; the read is a full 32 x 32 tile. At level 0
    // the shift applies unscaled. The result may point into work->scratch, so it lasts only until
    // that is reused.
    return tilegrid_read_shifted(layer->levels[0], rect->left - sx, rect->top - sy, out, work->scratch);
}

u32 layer_probe_moved(Layer* layer, u32 level, i32 x, i32 y, bool previous)
{
    const LayerMoveRecord* rec = rec_of(layer);
    if (!rec) return 0;
    // Both cases probe the same unchanged grids; just the shift differs. That lets a caller find
    // where content was last drawn as well as where it belongs now.
    return previous ? probe_at_shift(layer, level, x, y, rec->drawn_x, rec->drawn_y)
                    : probe_at_shift(layer, level, x, y, rec->shift_x, rec->shift_y);
}

// ---------------------------------------------------------------------------
// The hooks.

void* layer_tile_source_moved(void* out, Layer* layer, RenderContext* rc, u32 mask)
{
    LayerMoveRecord* rec = rec_of(layer);
    const u32 level = rc->level;
    const TileGrid* g = level < LAYER_LEVELS ? layer->levels[level] : nullptr;
    if (!rec || !g || !g->format) return nullptr;
    // A source step runs just when both the level's own flags and the caller's mask ask for it.
    const u32 use = (u32)g->render_flags & mask;
    const bool coarse = (i32)level > rec->level_threshold;
    const i32 x0 = origin(rc->column, rec->shift_x, level), y0 = origin(rc->row, rec->shift_y, level);
    u8* assembly = scratch_of(rc->worker, 0);
    u8* effect = scratch_of(rc->worker, 2);
    const auto effect_source = (RenderEffectSource)(void*)g->effect_source;
    // The effect cache tile at the shift (coarse ones built in the effect
    // scratch from the first two, which are free then: the pixels went to out).
    auto cached_effect = [&]() -> void* {
        if (!coarse) return tilegrid_read_shifted_effect(g, x0, y0, effect);
        const TileGrid* gl = layer->levels[rec->level_threshold];
        if (!gl || !gl->effect_format) return nullptr;
        return layer_read_shifted_effect_coarse(layer, level, rc->column, rc->row, effect, assembly) ? effect
                                                                                                     : nullptr;
    };
    void* tile;
    if (use & RENDER_SRC_PIXELS) {
        if (coarse) {
            if (!layer_read_shifted_coarse(layer, level, rc->column, rc->row, out, assembly)) return nullptr;
            tile = out;
        } else {
            u64 v;
            const u32 s = tilegrid_read_shifted(g, x0, y0, &v, assembly);
            // An empty region ends here, before any effect or texture step.
            if (!s) return nullptr;
            if (s == 2) {
                // The steps that follow take a tile address, so a solid value is expanded into out
                // first.
                g->format->fill_tile(out, v);
                tile = out;
            } else {
                // Here the pixels stay in the assembly tile or in the grid's block and out is not
                // written. The caller has to use the returned pointer rather than assume the
                // result is in out.
                tile = block_of(v);
            }
        }
        // The cached variant wins when both effect flags are set. Uncached tiles keep their pixels
        // in the assembly tile at this point, which is why their effect is read into the third
        // scratch tile.
        if ((use & RENDER_SRC_EFFECT_CACHE) && effect_source) {
            tile = effect_source(out, tile, cached_effect(), layer, rc);
        } else if ((use & RENDER_SRC_EFFECT) && effect_source) {
            tile = effect_source(out, tile, nullptr, layer, rc);
        }
    } else if (use & RENDER_SRC_CACHED_EFFECT) {
        // With no pixel flag the tile is made from the cached effect alone, and the effect source
        // gets null for the pixels.
        void* cached = cached_effect();
        if (!cached || !effect_source) return nullptr;
        tile = effect_source(out, nullptr, cached, layer, rc);
    } else {
        return nullptr;
    }
    if (tile && (use & RENDER_SRC_TEXTURE) && layer->texture_hook) tile = layer->texture_hook(out, tile, layer, rc);
    return tile;
}

void* layer_texture_source_moved(void* out, const void* tile, Layer* layer, RenderContext* rc)
{
    layer_texture_shifted(layer, rc->level, rc->column, rc->row, rc->texture);
    if (!layer->texture_kernel) return (void*)tile;
    const void* src = tile;
    // The kernel would otherwise read and write the same tile, so the pixels are copied to the
    // context's scratch first. A tile elsewhere, such as a grid block, is read in place and left
    // unchanged.
    if (tile == out) {
        memcpy(rc->scratch, tile, layer->pixel_format->bytes_per_tile);
        src = rc->scratch;
    }
    layer->texture_kernel(out, src, 32, 32, 0, 0, rc->texture, layer->texture_intensity);
    return out;
}

u32 layer_mask_value_moved(Layer* mask, RenderContext* rc, u64* value)
{
    LayerMoveRecord* rec = rec_of(mask);
    const u32 level = rc->level;
    const TileGrid* g = level < LAYER_LEVELS ? mask->levels[level] : nullptr;
    u32 state = 0;
    u64 v = 0;
    if (rec && g && g->format) {
        if ((i32)level > rec->level_threshold) {
            if (layer_read_shifted_coarse(mask, level, rc->column, rc->row, rc->mask_out, scratch_of(rc->worker, 0))) {
                state = 1;
                v = (u64)(uintptr_t)rc->mask_out;
            }
        } else {
            // mask_out serves as the assembly tile, but an aligned read returns the grid's block
            // instead, so the caller must follow *value.
            state = tilegrid_read_shifted(g, origin(rc->column, rec->shift_x, level),
                                          origin(rc->row, rec->shift_y, level), &v, rc->mask_out);
        }
    }
    if (!mask->inverted) {
        *value = v;
        return state;
    }
    // Stored values are complements.
    if (state == 1) {
        // The source may be mask_out itself, inverted in place, or a grid block, which must stay
        // as it is and so is inverted into mask_out.
        pf_mono16_invert_tile(rc->mask_out, block_of(v));
        *value = (u64)(uintptr_t)rc->mask_out;
        return 1;
    }
    // An empty tile has v = 0 and becomes solid 0x4000, while a solid 0x4000 becomes 0 and is
    // reported as empty. A value of 0x1000 turns into solid 0x3000.
    const u64 c = 0x4000 - (v & 0xFFFF);
    *value = c;
    return c ? 2 : 0;
}

u32 layer_mask_state_moved(Layer* mask, RenderContext* rc)
{
    LayerMoveRecord* rec = rec_of(mask);
    const u32 level = rc->level;
    if (!rec) return 0;
    u32 state;
    u64 v = 0;
    if ((i32)level > rec->level_threshold) {
        // v stays 0 on this path, so an inverted mask with no content falls through to the last
        // line and gives 2. Solid tiles are reported as 1 here, as layer_mask_value_moved does for
        // coarse levels.
        state = layer_probe_shifted_coarse(mask, level, rc->column, rc->row);
    } else {
        const TileGrid* g = level < LAYER_LEVELS ? mask->levels[level] : nullptr;
        state = tilegrid_probe_shifted(g, origin(rc->column, rec->shift_x, level),
                                       origin(rc->row, rec->shift_y, level), &v);
    }
    if (!mask->inverted || state == 1) return state;
    // This gives the state after inversion without assembling pixels: just a solid 0x4000 turns
    // empty, and an empty tile turns solid. It has to agree with layer_mask_value_moved.
    return (v & 0xFFFF) == 0x4000 ? 0 : 2;
}

void layer_selection_outline_moved(Layer* selection, RenderContext* rc, void* pixels)
{
    LayerMoveRecord* rec = rec_of(selection);
    const u32 level = rc->level;
    const TileGrid* g = level < LAYER_LEVELS ? selection->levels[level] : nullptr;
    u64 v = 0;
    u32 state = 0;
    u8* assembly = scratch_of(rc->worker, 0);
    if (rec && g && g->format) {
        if ((i32)level > rec->level_threshold) {
            // The coarse read occupies the first two scratch tiles, so its result goes to the
            // third.
            u8* out = scratch_of(rc->worker, 2);
            if (layer_read_shifted_coarse(selection, level, rc->column, rc->row, out, assembly)) {
                state = 1;
                v = (u64)(uintptr_t)out;
            }
        } else {
            state = tilegrid_read_shifted(g, origin(rc->column, rec->shift_x, level),
                                          origin(rc->row, rec->shift_y, level), &v, assembly);
        }
    }
    u32* px = (u32*)pixels;
    const u16* block = state == 1 ? (const u16*)block_of(v) : nullptr;
    const u16 solid = state == 2 ? (u16)v : 0;
    // Without a canvas these limits keep the right and bottom tests from marking anything.
    i32 w = 0x7fffffff, h = 0x7fffffff;
    if (rc->canvas) {
        const i32 L = (i32)level;
        // The size is rounded up so that a partly covered last pixel still counts as inside: a
        // width of 1001 at level 2 gives 251.
        w = (rc->canvas->width + (1 << L) - 1) >> L;
        h = (rc->canvas->height + (1 << L) - 1) >> L;
    }
    // The same marker as the selection's own outline: alpha 128 where
    // selected, bit 0 added outside the canvas.
    for (i32 y = 0; y < 32; y++)
        for (i32 x = 0; x < 32; x++) {
            const i32 i = y * 32 + x;
            const u16 s = block ? block[i] : solid;
            u32 a = s ? 128u : 0u;
            // The canvas does not move with the selection, so the test uses the requested tile's
            // position without the shift.
            const i32 cx = rc->column * 32 + x, cy = rc->row * 32 + y;
            if (a && (cx < 0 || cy < 0 || cx >= w || cy >= h)) a |= 1;
            // Just the top byte is replaced and the colour bits are kept. The loop also runs for
            // an empty region, which clears the marks left from before.
            px[i] = (px[i] & 0x00FFFFFFu) | a << 24;
        }
}

void layer_install_moved_sources(Layer* l)
{
    LayerMoveRecord* rec = layer_move_record(l);
    // All hooks are saved before the first one is replaced. A second call before they are restored
    // would save the moved hooks as the layer's own.
    rec->saved_tile_source = l->tile_source;
    rec->saved_own_tile_source = l->own_tile_source;
    rec->saved_texture_hook = l->texture_hook;
    rec->saved_mask_state_hook = l->mask_state_hook;
    rec->saved_mask_value_hook = l->mask_value_hook;
    rec->saved_outline_hook = l->outline_hook;
    if (l->tile_source != layer_tile_source_none) {
        // A layer with a float keeps the float source over its moved pixels.
        if (l->tile_source == layer_tile_source_float) l->own_tile_source = layer_tile_source_moved;
        else l->tile_source = layer_tile_source_moved;
    }
    // A layer without a texture hook stays without one, since the tile source takes a non-null
    // hook as a request for texturing.
    if (l->texture_hook) l->texture_hook = layer_texture_source_moved;
    if (l->type == LAYER_TYPE_LMSK) {
        l->mask_state_hook = layer_mask_state_moved;
        l->mask_value_hook = layer_mask_value_moved;
    }
    if (l->type == LAYER_TYPE_MASK && l->outline_hook) l->outline_hook = layer_selection_outline_moved;
}
