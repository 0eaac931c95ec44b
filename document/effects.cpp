// Layer effects and paper textures.
#include "document/effects.h"

#include <cstddef>
#include <cstring>

#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/layertree.h"
#include "document/levels.h"
#include "document/render.h"
#include "document/scaledtexture.h"
#include "document/tilegrid.h"
#include "foundation/job.h"
#include "pixel/misc.h"
#include "pixel/pixel_format.h"
#include "raster/imgbuf.h"

// Keeps the effect cache tiles, halftone screens and paper textures of layers in step with their
// pixels and settings. The mark functions set TILE_EFFECT_DIRTY on level-0 tiles;
// layer_rebuild_effect_area then runs effect_cache_worker, which makes the effect tiles of the
// coarser levels, calls the layer's effect_builder for the marked tiles and clears the mark. The
// builders end in layer_effect_reduce, which carries a result down the levels. The source
// functions read these caches, or compute the effect on the spot, and effects_init has to install
// them first. Changed settings enter through layer_update_effects and layer_update_texture.
const HalftoneServices* halftone_services;
ImageBuffer* (*effect_paper_image)(u32 paper_id);

namespace {

inline void* block_of(u64 slot) { return (void*)(uintptr_t)slot; }

// The canvas a layer lives in: its list (or its owner's) is the canvas's.
Canvas* canvas_of(Layer* layer)
{
    // A layer without a list is looked up through its owners, at most four layers in all; null
    // when none of them has a list. The cast holds only while list points at the layers member
    // inside a Canvas.
    for (int i = 0; layer && i < 4; i++) {
        if (layer->list) return reinterpret_cast<Canvas*>(reinterpret_cast<u8*>(layer->list) - offsetof(Canvas, layers));
        layer = layer->float_owner ? layer->float_owner : layer->owner;
    }
    return nullptr;
}

inline bool inside(const TileGrid* g, i32 c, i32 r)
{
    return g && g->flag_plane && c >= g->left && c < g->right && r >= g->top && r < g->bottom;
}

inline bool effect_type(const Layer* l) { return l->type >= LAYER_TYPE_NORM && l->type <= LAYER_TYPE_TEXT; }

// The level's effect tile of a position: made from the row owner's pool when
// missing; null when the tile has no content (its effect tile is freed).
void* effect_tile(TileGrid* g, i32 c, i32 r, u32 worker)
{
    // The planes are indexed directly, so the caller has to have checked the position and the
    // effect plane. Null can mean no content or a failed allocation; effect_build_fringe tells
    // them apart by the tile state.
    u64& e = g->effect_plane[r][c];
    if (!(g->flag_plane[r][c] & TILE_STATE_MASK)) {
        if (e) {
            g->effect_format->tile_free(worker, block_of(e));
            e = 0;
        }
        return nullptr;
    }
    if (!e) {
        void* b = g->effect_format->tile_alloc(worker);
        if (!b) return nullptr;
        e = (u64)(uintptr_t)b;
    }
    return block_of(e);
}

// The level-0 pixels of a tile (a solid tile expanded into buf).
const void* tile_pixels(const TileGrid* g, i32 c, i32 r, void* buf)
{
    const u32 s = g->flag_plane[r][c] & TILE_STATE_MASK;
    const u64 slot = g->slot_plane[r][c];
    // A block is returned as it is, not copied, so the result must not be written to; buf is used
    // only for solid and empty tiles, the latter filled with 0.
    if (s & TILE_BLOCK) return block_of(slot);
    g->format->fill_tile(buf, s ? slot : 0);
    return buf;
}

PfEffect edge_kernel(const PixelFormat* pf, u32 mode)
{
    const PfEffect k[5] = {pf->effect_edge_normal, pf->effect_edge_vivid, pf->effect_edge_deep,
                           pf->effect_edge_multiply, pf->effect_edge_ver1};
    return k[mode <= 4 ? mode : 0];
}

// ---- tile sources of the render set-up ----

// The pixels with the level's cached fringe tile through the edge kernel of
// the canvas's effect colour mode.
void* source_fringe(void* out, const void* tile, const void*, Layer* layer, RenderContext* rc)
{
    const TileGrid* g = layer->levels[rc->level];
    const u64 e = inside(g, rc->column, rc->row) && g->effect_plane ? g->effect_plane[rc->row][rc->column] : 0;
    const PfEffect k = layer->pixel_format ? edge_kernel(layer->pixel_format, rc->canvas ? rc->canvas->effect_color_mode : 0)
                                           : nullptr;
    // Without a fringe tile or kernel the input pointer itself comes back and out stays untouched,
    // so callers have to go on with the returned pointer.
    if (!e || !k) return (void*)tile;
    const void* src = tile;
    // For a tile rendered in place the kernel reads from a copy, because it writes to out. The
    // copy takes rc->scratch, whose earlier contents are lost.
    if (tile == out) {
        memcpy(rc->scratch, tile, layer->pixel_format->bytes_per_tile);
        src = rc->scratch;
    }
    k(out, src, 32, 32, 0, 0, static_cast<const u16*>(block_of(e)), (u32)layer->effect_value);
    return out;
}

void* source_binary(void* out, const void* tile, const void*, Layer* layer, RenderContext*)
{
    layer->pixel_format->binarize(out, tile, 32, 32, 0, 0, 0, (u32)layer->effect_value);
    return out;
}

void* source_binary_cached(void* out, const void*, const void* cached, Layer* layer, RenderContext*)
{
    layer->pixel_format->copy_rect_same(out, 0, 32, 32, 0, 0, cached);
    return out;
}

// The level's screen rendered for the tile, positioned by the layer offset.
void screen_tile(u16* values, const Layer* layer, u32 level, i32 column, i32 row)
{
    const TileGrid* g = layer->levels[level];
    // The screen moves with the layer: for column 2 at level 1 and offset_x 10 it is read from 64
    // - 5 = 59. Without a screen all thresholds are 0x4000, so the halftone turns into one flat
    // cut.
    if (halftone_services && g && g->halftone)
        halftone_services->tile_render(reinterpret_cast<i16*>(values), 0, 0, 32, 32, g->halftone,
                                       column * 32 - (layer->offset_x >> level), row * 32 - (layer->offset_y >> level));
    else
        for (int i = 0; i < 1024; i++) values[i] = 0x4000;
}

void* source_halftone(void* out, const void* tile, const void*, Layer* layer, RenderContext* rc)
{
    u16* screen = rc->texture;
    screen_tile(screen, layer, rc->level, rc->column, rc->row);
    layer->pixel_format->binarize_screen(out, tile, 32, 32, 0, 0, screen);
    return out;
}

void* source_halftone_cached(void* out, const void*, const void* cached, Layer* layer, RenderContext*)
{
    layer->pixel_format->copy_rect_from_dual16(out, 0, 32, 32, 0, 0, cached);
    return out;
}

const RenderEffectServices k_services = {
    source_fringe,          source_binary,       source_binary_cached, source_halftone,
    source_halftone_cached, effect_build_fringe, effect_build_binary,  effect_build_halftone,
};

// ---- the effect cache job ----

Rect tile_range(const TileGrid* g, const Rect& px, u32 level)
{
    // Left and top round down, right and bottom round up, first to level pixels and then to tiles.
    // A right edge of 33 at level 1 gives 17 pixels, then (17 + 31) >> 5 = 1 tile. A rectangle
    // outside the grid can give an inverted range, which the callers' loops skip.
    Rect t = {px.left >> level >> 5, px.top >> level >> 5, ((px.right + (1 << level) - 1) >> level) + 31,
              ((px.bottom + (1 << level) - 1) >> level) + 31};
    t.right >>= 5;
    t.bottom >>= 5;
    if (t.left < g->left) t.left = g->left;
    if (t.top < g->top) t.top = g->top;
    if (t.right > g->right) t.right = g->right;
    if (t.bottom > g->bottom) t.bottom = g->bottom;
    return t;
}

inline Rect widen(const Rect& r, i32 w) { return {r.left - w, r.top - w, r.right + w, r.bottom + w}; }

void effect_cache_worker(i32 n, i32 i, void* data, void*)
{
    auto* job = static_cast<EffectJob*>(data);
    Layer* l = job->layer;
    // Coarse effect tiles are made, or freed where the level tile has no content, before a builder
    // runs, because layer_effect_reduce writes only to tiles that exist. Each worker takes every
    // n-th row.
    for (u32 lv = 1; lv < LAYER_LEVELS; lv++) {
        TileGrid* g = l->levels[lv];
        if (!g || !g->flag_plane || !g->effect_plane || !g->effect_format || !(g->render_flags & 0x02)) continue;
        const Rect t = tile_range(g, job->rect, lv);
        for (i32 r = job_stripe_first(n, i, t.top); r < t.bottom; r += n)
            for (i32 c = t.left; c < t.right; c++) effect_tile(g, c, r, (u32)i);
    }
    // A builder also writes into coarse rows that other workers made, so all of them have to be
    // past the first loop before the second begins.
    job_barrier(n, &job->barrier);
    TileGrid* g0 = l->levels[0];
    if (!g0 || !g0->flag_plane || !(l->effect_flags & 0x0E) || !l->effect_builder) return;
    Canvas* canvas = job->canvas;
    const Rect t = tile_range(g0, job->rect, 0);
    for (i32 r = job_stripe_first(n, i, t.top); r < t.bottom; r += n) {
        u8* flags = g0->flag_plane[r];
        for (i32 c = t.left; c < t.right; c++) {
            if (!(flags[c] & TILE_EFFECT_DIRTY)) continue;
            l->effect_builder(l, c, r, (u32)i);
            flags[c] &= (u8)~TILE_EFFECT_DIRTY;
            if (canvas && c >= 0 && r >= 0 && c < canvas->tiles_x && r < canvas->tiles_y)
                canvas->levels[0]->tile_flags[r][c] |= LEVEL_TILE_CHANGED;
        }
    }
}

} // namespace

void effects_init() { render_effect_services = &k_services; }

void layer_effect_reduce(Layer* layer, const Rect* rect, const void* source)
{
    Rect cur = *rect;
    const void* src = source;
    for (u32 lv = 1; lv < LAYER_LEVELS; lv++) {
        TileGrid* g = layer->levels[lv];
        if (!g || !g->flag_plane || !g->effect_plane || !g->effect_format) return;
        // Traced for tile column 3, from 96 to 128: level 1 takes 48 to 64, written at x 16 of
        // tile 1, and level 4 takes 6 to 8. Level 5 would be 3 to 4 and is widened to 2 to 4, so
        // that start and width stay even.
        Rect h = {cur.left >> 1, cur.top >> 1, (cur.right + 1) >> 1, (cur.bottom + 1) >> 1};
        h.left &= ~1;
        h.right = h.left + ((h.right - h.left + 1) & ~1);
        const i32 c = h.left >> 5, r = h.top >> 5;
        if (!inside(g, c, r)) return;
        void* dst = block_of(g->effect_plane[r][c]);
        if (dst) {
            const i32 dx = h.left & 31, dy = h.top & 31;
            i32 w = h.right - h.left, hh = h.bottom - h.top;
            if (dx + w > 32) w = 32 - dx;
            if (dy + hh > 32) hh = 32 - dy;
            // A level without an effect tile leaves src null, and the next level is then filled
            // with 0 instead of being reduced from it.
            if (src) g->effect_format->downsample_rect(dst, dx, dy, w, hh, src, (2 * h.left) & 31, (2 * h.top) & 31);
            else g->effect_format->fill_rect(dst, dx, dy, w, hh, 0);
        }
        src = dst;
        cur = h;
    }
}

int effect_build_fringe(Layer* layer, i32 column, i32 row, u32 worker)
{
    TileGrid* g = layer->levels[0];
    if (!inside(g, column, row) || !g->effect_plane) return 0;
    u16* out = static_cast<u16*>(effect_tile(g, column, row, worker));
    if (!out) return (g->flag_plane[row][column] & TILE_STATE_MASK) ? -1 : 0;
    const i32 w = layer->effect_width;
    const i32 x0 = column * 32, y0 = row * 32;
    // Alpha is needed effect_width pixels around the tile, and the horizontal range is also
    // widened to multiples of 4. Column 1 with a width of 5 reads x from 24 to 72, 48 samples a
    // row. The buffers hold 72 x 64 samples, which is enough up to a width of 16.
    const i32 rx0 = (x0 - w) & ~3, rx1 = (x0 + 32 + w + 3) & ~3;
    const i32 ry0 = y0 - w, ry1 = y0 + 32 + w;
    const i32 sw = rx1 - rx0;
    alignas(16) i16 src[72 * 64], tmp[72 * 64];
    Canvas* canvas = canvas_of(layer);
    const Rect bounds = canvas ? canvas->rect : Rect{g->left * 32, g->top * 32, g->right * 32, g->bottom * 32};
    memset(src, 0, sizeof(i16) * (size_t)sw * (size_t)(ry1 - ry0));
    g->format->grid_read_alpha(g, 0, &bounds, rx0, ry0, rx1, ry1, src, sw, 0, 0, 1);
    plane_highpass_box(sw, x0 - rx0, 32, 32, w, src, tmp, reinterpret_cast<i16*>(out));
    // Nothing of the fringe lies beyond the canvas.
    if (canvas) {
        // On a canvas 100 wide, column 3 starts at 96, so ex is 4 and columns 4 to 31 are cleared.
        // The reduction follows, so the coarser levels are clipped as well.
        const i32 ex = canvas->width - x0, ey = canvas->height - y0;
        for (i32 y = 0; y < 32; y++)
            for (i32 x = 0; x < 32; x++)
                if (x >= ex || y >= ey) out[y * 32 + x] = 0;
    }
    const Rect tile = {x0, y0, x0 + 32, y0 + 32};
    layer_effect_reduce(layer, &tile, out);
    return 0;
}

int effect_build_binary(Layer* layer, i32 column, i32 row, u32)
{
    TileGrid* g = layer->levels[0];
    if (!inside(g, column, row)) return 0;
    alignas(16) u8 px[COMPOSE_TILE_BYTES], out[COMPOSE_TILE_BYTES];
    const void* src = tile_pixels(g, column, row, px);
    // Level 0 gets no effect tile here: the binarized pixels live on the stack and feed levels 1
    // to 5 only.
    layer->pixel_format->binarize(out, src, 32, 32, 0, 0, 0, (u32)layer->effect_value);
    const Rect tile = {column * 32, row * 32, column * 32 + 32, row * 32 + 32};
    layer_effect_reduce(layer, &tile, out);
    return 0;
}

int effect_build_halftone(Layer* layer, i32 column, i32 row, u32)
{
    TileGrid* g = layer->levels[0];
    if (!inside(g, column, row)) return 0;
    alignas(16) u8 px[COMPOSE_TILE_BYTES], out[COMPOSE_TILE_BYTES], dual[4096];
    alignas(16) u16 screen[1024];
    const void* src = tile_pixels(g, column, row, px);
    screen_tile(screen, layer, 0, column, row);
    layer->pixel_format->binarize_screen(out, src, 32, 32, 0, 0, screen);
    // The cache keeps value and alpha.
    layer->pixel_format->rect_to_dual16(dual, 0, 0, 32, 32, out, 0, 0);
    const Rect tile = {column * 32, row * 32, column * 32 + 32, row * 32 + 32};
    layer_effect_reduce(layer, &tile, dual);
    return 0;
}

void layer_mark_effect_margin(EffectJob* job)
{
    Layer* l = job->layer;
    TileGrid* g = l->levels[0];
    if (!g || !g->flag_plane) return;
    // Without flag 2 the effect does not reach into neighbouring tiles, so just the changed tiles
    // themselves are marked.
    if (!(l->effect_flags & 2)) {
        const Rect t = tile_range(g, job->rect, 0);
        for (i32 r = t.top; r < t.bottom; r++)
            for (i32 c = t.left; c < t.right; c++)
                if (g->flag_plane[r][c] & TILE_LEVELS_DIRTY) g->flag_plane[r][c] |= TILE_EFFECT_DIRTY;
        return;
    }
    // A tile is rebuilt when it or one of its eight neighbours changed; one ring is enough while
    // effect_width is at most 32. The scan tests TILE_LEVELS_DIRTY and sets TILE_EFFECT_DIRTY, so
    // marks do not spread during it.
    const Rect t = tile_range(g, widen(job->rect, l->effect_width), 0);
    for (i32 r = t.top; r < t.bottom; r++)
        for (i32 c = t.left; c < t.right; c++) {
            bool near = false;
            for (i32 y = r - 1; y <= r + 1 && !near; y++) {
                const i32 yy = y < g->top ? g->top : y >= g->bottom ? g->bottom - 1 : y;
                for (i32 x = c - 1; x <= c + 1; x++) {
                    const i32 xx = x < g->left ? g->left : x >= g->right ? g->right - 1 : x;
                    if (g->flag_plane[yy][xx] & TILE_LEVELS_DIRTY) {
                        near = true;
                        break;
                    }
                }
            }
            if (near && tilegrid_row_make(g, r)) g->flag_plane[r][c] |= TILE_EFFECT_DIRTY;
        }
}

void layer_mark_effect_all(EffectJob* job)
{
    Layer* l = job->layer;
    TileGrid* g = l->levels[0];
    if (!effect_type(l) || !g || !g->flag_plane) return;
    const Rect t = tile_range(g, (l->effect_flags & 2) ? widen(job->rect, l->effect_width) : job->rect, 0);
    for (i32 r = t.top; r < t.bottom; r++)
        for (i32 c = t.left; c < t.right; c++)
            if (g->flag_plane[r][c] & TILE_STATE_MASK) g->flag_plane[r][c] |= TILE_EFFECT_DIRTY;
}

void layer_mark_levels_all(Layer* layer, const Rect* rect)
{
    TileGrid* g = layer->levels[0];
    if (!g || !g->flag_plane) return;
    const Rect t = tile_range(g, *rect, 0);
    for (i32 r = t.top; r < t.bottom; r++)
        for (i32 c = t.left; c < t.right; c++)
            if (g->flag_plane[r][c] & TILE_STATE_MASK) g->flag_plane[r][c] |= TILE_CHANGED | TILE_LEVELS_DIRTY;
}

void layer_rebuild_effect_area(EffectJob* job, bool update_mip_levels)
{
    if (!effect_type(job->layer)) return;
    // The rectangle is widened in place, so the caller's job comes back larger, and a second call
    // with it would widen it again.
    job->rect = widen(job->rect, job->layer->effect_width);
    job->barrier = 0;
    job_run(effect_cache_worker, job, nullptr);
    job_wait();
    if (update_mip_levels && job->canvas) canvas_update_mip_levels(job->canvas, &job->rect);
}

void layer_rebuild_effects(Canvas* canvas, Layer* layer, bool visible_only, bool full)
{
    TileGrid* g = layer->levels[0];
    if (!g || !g->flag_plane) return;
    const Rect bounds = {g->left * 32, g->top * 32, g->right * 32, g->bottom * 32};
    EffectJob job = {canvas, layer, bounds, 0};
    // A full rebuild covers the whole grid and ignores visible_only; both kinds of marks are set
    // first, and the work then goes through layer_refresh_rect.
    if (full) {
        layer_mark_effect_all(&job);
        layer_mark_levels_all(layer, &bounds);
        layer_refresh_rect(canvas, layer, &bounds);
        if (canvas) {
            canvas_update_mip_levels(canvas, &bounds);
            layer_queue_thumbnail(canvas, layer);
        }
        return;
    }
    if (visible_only && canvas) {
        Rect r = canvas->view_visible_rect;
        if (r.left < 0) r.left = 0;
        if (r.top < 0) r.top = 0;
        if (r.right > canvas->width) r.right = canvas->width;
        if (r.bottom > canvas->height) r.bottom = canvas->height;
        // A view that misses the canvas leaves nothing to rebuild. Otherwise only the visible
        // part, plus the fringe margin, is marked and rebuilt.
        if (r.left >= r.right || r.top >= r.bottom) return;
        job.rect = r;
    }
    if (!(layer->effect_flags & 0x0E)) return;
    layer_mark_effect_all(&job);
    layer_rebuild_effect_area(&job, true);
}

void layer_update_effects(Canvas* canvas, Layer* layer, bool visible_only, bool full)
{
    const u32 t = layer->type;
    if (t != LAYER_TYPE_LMSK && t != LAYER_TYPE_NORM && t != LAYER_TYPE_LIWK && t != LAYER_TYPE_SHAP &&
        t != LAYER_TYPE_TEXT)
        return;
    if (layer->effect_kind == LAYER_EFFECT_HALFTONE && halftone_services && canvas) {
        // The format's 16.16 pixels per centimetre in its resolution unit.
        const double res = canvas->format.resolution_unit == 1 ? canvas->format.resolution / 65536.0
                                                               : canvas->format.resolution * 2.54 / 65536.0;
        for (u32 lv = 0; lv < LAYER_LEVELS; lv++) {
            TileGrid* g = layer->levels[lv];
            if (!g) continue;
            // The line count doubles per level, 60 becoming 120 at level 1 and 240 at level 2, so
            // the cells shrink with the image. effect_value serves as the angle here, not as a
            // threshold.
            halftone_services->build(&g->halftone, res, (i32)layer->effect_width << lv, layer->effect_value,
                                     layer->halftone_shape, (i32)lv);
            // A float shares its owner's screens.
            if (Layer* f = layer->float_layer)
                if (TileGrid* fg = f->levels[lv]) {
                    // The float's old reference is released before the new one is taken; the
                    // owner's grid still holds its own, so a shared screen survives this.
                    halftone_services->release(&fg->halftone);
                    fg->halftone = halftone_services->ref(g->halftone);
                }
        }
    }
    layer_rebuild_effects(canvas, layer, visible_only, full);
    if (layer->float_layer) layer_rebuild_effects(canvas, layer->float_layer, visible_only, full);
}

void layer_update_texture(Canvas* canvas, Layer* layer)
{
    const u32 t = layer->type;
    if (t != LAYER_TYPE_LMSK && t != LAYER_TYPE_FOLD && t != LAYER_TYPE_NORM && t != LAYER_TYPE_LIWK &&
        t != LAYER_TYPE_SHAP && t != LAYER_TYPE_TEXT)
        return;
    // Nothing is redone while id and scale match what was built. They are recorded before the
    // paper is loaded, so a paper that cannot be had is not tried again until one of them changes.
    if (layer->texture_id != layer->texture_id_built || layer->texture_scale != layer->texture_scale_built) {
        layer->texture_id_built = layer->texture_id;
        layer->texture_scale_built = layer->texture_scale;
        tilegrid_set_release_textures(layer->levels);
        ImageBuffer* paper = layer->texture_id && effect_paper_image ? effect_paper_image(layer->texture_id) : nullptr;
        TileGrid* g0 = layer->levels[0];
        if (paper && g0) {
            g0->texture = scaled_texture_create(paper, layer->texture_scale, layer->offset_x, layer->offset_y, true);
            if (g0->texture) {
                tilegrid_set_build_texture_levels(layer->levels);
                texture_levels_render(layer->levels);
            }
        }
        imgbuf_release(&paper);
    }
    if (t == LAYER_TYPE_LIWK && canvas_hooks.vector_rerender) canvas_hooks.vector_rerender(canvas, layer);
}
