// The water passes: working tiles on the sampling level, the separable box
// blur of the sampled colour and the paint from the blurred colour.
//
// With r the radius, the window of row y is rows y - r .. y + r cut at the
// sampling rectangle; running sums add row y + r, write the average, then
// remove row y - r, so the cost does not depend on r. Columns likewise.
#include "brush/mixpass.h"

#include "brush/engine.h"
#include "brush/tilepass.h"
#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "pixel/pixel_format.h"

#include <algorithm>
#include <cstring>

namespace {

struct Plane {
    u64** tiles; // blocks of the layer's format, by level tile row and column
    u32 bpp;
    u8* at(i32 x, i32 y) const
    {
        u8* block = (u8*)(uintptr_t)tiles[y >> 5][x >> 5];
        return block ? block + ((size_t)(y & 31) * 32 + (size_t)(x & 31)) * bpp : nullptr;
    }
};

i32 level_of(const BrushStroke* s, const StrokeCopy* c)
{
    const i32 l = std::clamp(c->sampling_level, 0, 3);
    if (l == 0 || !s->layer || !s->layer->levels[l] || !s->canvas->levels[l]) return 0;
    return l;
}

// Copies pixel (sx, sy) of a plane into tile position (tx, ty) of a scratch
// tile (0 where the plane has no block).
inline void put(u8* scratch, u32 bpp, i32 tx, i32 ty, const Plane& p, i32 sx, i32 sy)
{
    u8* dst = scratch + ((size_t)ty * 32 + (size_t)tx) * bpp;
    const u8* src = p.at(sx, sy);
    if (src) std::memcpy(dst, src, bpp);
    else std::memset(dst, 0, bpp);
}

// The fallback of the opaque averages: the paint colour as four channels.
u64 fallback_of(const BrushStroke* s, const StrokeCopy* c)
{
    const u64 p = c->paint_pixel;
    switch (s->pixel_format->channels) {
    case 4: return p;
    case 2: {
        const u64 v = (u16)p, a = (u16)(p >> 16);
        return v | v << 16 | v << 32 | a << 48;
    }
    default: return (u64)(u16)p << 48;
    }
}

} // namespace

void water_tile_alloc(BrushStroke* s, i32 level, i32 tx, i32 ty, u32 owner)
{
    MipLevel* m = s->canvas->levels[level];
    const PixelFormat* pf = s->pixel_format;
    for (int k = 0; k < 2; k++) {
        u64& slot = m->blocks[k][ty][tx];
        if (slot) continue;
        void* b = pf->tile_take(owner);
        if (!b) {
            b = pf->tile_alloc(owner);
            if (!b) err_abort();
            std::memset(b, 0, pf->bytes_per_tile);
        }
        slot = (u64)(uintptr_t)b;
    }
}

void water_tiles_free(u32 workers, BrushStroke* s, i32 level)
{
    Rect px, aligned, tiles;
    sample_rect_on_level(s, level, &px, &aligned, &tiles);
    MipLevel* m = s->canvas->levels[level];
    const i32 n = (i32)std::max(workers, 1u);
    for (i32 ty = tiles.top; ty < tiles.bottom; ty++) {
        const u32 owner = (u32)job_stripe_owner(n, ty);
        for (i32 tx = tiles.left; tx < tiles.right; tx++)
            for (int k = 0; k < 2; k++) {
                u64& slot = m->blocks[k][ty][tx];
                if (slot) s->pixel_format->tile_free(owner, (void*)(uintptr_t)slot);
                slot = 0;
            }
    }
}

void water_blur_column(BrushStroke* s, StrokeCopy* c, i32 r, i32 tx)
{
    const i32 level = level_of(s, c);
    Rect px, aligned, tiles;
    sample_rect_on_level(s, level, &px, &aligned, &tiles);
    MipLevel* m = s->canvas->levels[level];
    const PixelFormat* pf = s->pixel_format;
    const u32 bpp = pf->bytes_per_pixel;
    const Plane A = {m->blocks[0], bpp}, B = {m->blocks[1], bpp};
    const u64 fallback = fallback_of(s, c);
    alignas(16) u8 in[8192], out[8192];
    const i32 x0 = std::max(tx * 32, px.left), x1 = std::min(tx * 32 + 32, px.right);
    if (x0 >= x1) return;
    const u32 w = (u32)(x1 - x0);
    BoxSumAccumulator acc[32] = {};
    // Prime with the rows above the first output row's centre.
    for (i32 y = px.top; y < std::min(px.top + r, px.bottom); y++) {
        const u8* block = (const u8*)(uintptr_t)B.tiles[y >> 5][tx];
        pf->boxsum_columns_add(1, nullptr, w, 1, (u32)((y & 31) * 32 + (x0 & 31)), acc, block);
    }
    for (i32 y = px.top; y < px.bottom; y++) {
        const bool add = y + r < px.bottom, remove = y - r >= px.top;
        for (i32 x = x0; x < x1; x++) {
            if (add) put(in, bpp, x & 31, y & 31, B, x, y + r);
            if (remove) put(out, bpp, x & 31, y & 31, B, x, y - r);
        }
        void* dst = (void*)(uintptr_t)A.tiles[y >> 5][tx];
        s->sample_read(add, remove, w, 1, (u32)((y & 31) * 32 + (x0 & 31)), acc, in, out, fallback, dst);
    }
}

void water_blur_row(BrushStroke* s, StrokeCopy* c, i32 r, i32 ty, bool final)
{
    const i32 level = level_of(s, c);
    Rect px, aligned, tiles;
    sample_rect_on_level(s, level, &px, &aligned, &tiles);
    MipLevel* m = s->canvas->levels[level];
    const PixelFormat* pf = s->pixel_format;
    const u32 bpp = pf->bytes_per_pixel;
    const Plane A = {m->blocks[0], bpp}, B = {m->blocks[1], bpp};
    const u64 fallback = fallback_of(s, c);
    // The constant mask of the final pass: the water opacity.
    const u64 wet = (u64)(u16)std::clamp(c->wet * 16384.0 + 0.5, 0.0, 16384.0);
    alignas(16) u8 in[8192], out[8192];
    const i32 y0 = std::max(ty * 32, px.top), y1 = std::min(ty * 32 + 32, px.bottom);
    if (y0 >= y1) return;
    const u32 rows = (u32)(y1 - y0);
    BoxSumAccumulator acc[32] = {};
    for (i32 x = px.left; x < std::min(px.left + r, px.right); x++) {
        const u8* block = (const u8*)(uintptr_t)A.tiles[ty][x >> 5];
        pf->boxsum_rows_add(1, nullptr, 1, rows, (u32)((y0 & 31) * 32 + (x & 31)), acc, block);
    }
    for (i32 tx = tiles.left; tx < tiles.right; tx++) {
        const i32 x0 = std::max(tx * 32, px.left), x1 = std::min(tx * 32 + 32, px.right);
        if (x0 >= x1) continue;
        void* dst = (void*)(uintptr_t)B.tiles[ty][tx];
        for (i32 x = x0; x < x1; x++) {
            const bool add = x + r < px.right, remove = x - r >= px.left;
            for (i32 y = y0; y < y1; y++) {
                if (add) put(in, bpp, x & 31, y & 31, A, x + r, y);
                if (remove) put(out, bpp, x & 31, y & 31, A, x - r, y);
            }
            s->sample_read2(add, remove, 1, rows, (u32)((y0 & 31) * 32 + (x & 31)), acc, in, out, fallback, dst);
        }
        if (final && wet) {
            // B moves toward the paint colour by the water opacity.
            const Rect part = {x0, y0, x1, y1};
            pf->maskpaint_color(&part, 0, &wet, dst, c, 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Level paints

void water_level_paint(const Rect* rect, u32 cov_flags, const u64* cov_slot, void* dst, const StrokeCopy* c)
{
    const BrushStroke* s = c->stroke;
    const void* source = (const void*)(uintptr_t)s->canvas->levels[0]->blocks[1][rect->top >> 5][rect->left >> 5];
    s->second_paint(rect, cov_flags, cov_slot, dst, source, 0);
}

// Level s tile B, with a pixel of border, enlarged by bilinear steps of
// 2^-s from the centre of the first canvas pixel: u = (x + 0.5) 2^-s - 0.5.
void water_level_paint_scaled(const Rect* rect, u32 cov_flags, const u64* cov_slot, void* dst, const StrokeCopy* c)
{
    const BrushStroke* s = c->stroke;
    const i32 level = level_of(s, c);
    const PixelFormat* pf = s->pixel_format;
    const u32 bpp = pf->bytes_per_pixel;
    const MipLevel* m = s->canvas->levels[level];
    const Plane B = {m->blocks[1], bpp};
    const i32 col = rect->left >> 5, row = rect->top >> 5;
    const i32 part = 32 >> level, side = part + 3;
    const i32 lx0 = ((col * 32) >> level) - 1, ly0 = ((row * 32) >> level) - 1;
    Rect px, aligned, tiles;
    sample_rect_on_level(s, level, &px, &aligned, &tiles);
    alignas(16) u8 border[19 * 19 * 8];
    for (i32 j = 0; j < side; j++)
        for (i32 i = 0; i < side; i++) {
            // Outside the sampling rectangle the nearest pixel inside stands in.
            const i32 x = std::clamp(lx0 + i, px.left, px.right - 1), y = std::clamp(ly0 + j, px.top, px.bottom - 1);
            const u8* src = B.at(x, y);
            u8* d = border + ((size_t)j * side + i) * bpp;
            if (src) std::memcpy(d, src, bpp);
            else std::memset(d, 0, bpp);
        }
    alignas(16) u8 source[8192];
    const i32 start = (0x8000 >> level) + 0x8000, step = 0x10000 >> level;
    pf->resample_bilinear(source, 32, 32, 32, 0, 0, start, start, step, step, border, side, 0);
    s->second_paint(rect, cov_flags, cov_slot, dst, source, 0);
}

void brush_masked_paint_copy(const Rect* rect, u32 cov_flags, const u64* cov_slot, void* dst, const void* colour,
                             u32 level)
{
    const StrokeCopy* c = (const StrokeCopy*)colour;
    const BrushStroke* s = c->stroke;
    const i32 l = level_of(s, c);
    const bool has_tiles = s->canvas && s->canvas->levels[l] &&
                           s->canvas->levels[l]->blocks[1][(rect->top >> 5) >> l][(rect->left >> 5) >> l];
    if (!has_tiles) {
        // No blurred colour this batch (both radii 0): the flat paint colour.
        const PixelFormat* P = s->pixel_format;
        const MaskPaintFn flat = !s->alpha_locked || !P->maskpaint_color_keep_alpha ? P->maskpaint_color
                                                                                    : P->maskpaint_color_keep_alpha;
        flat(rect, cov_flags, cov_slot, dst, colour, level);
        return;
    }
    if (l == 0)
        water_level_paint(rect, cov_flags, cov_slot, dst, c);
    else
        water_level_paint_scaled(rect, cov_flags, cov_slot, dst, c);
}
