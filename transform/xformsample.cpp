// The transform's pixel sampler.
#include "transform/xformsample.h"

#include "document/tileaccess.h"
#include "document/tilegrid.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "pixel/pixel_format.h"
#include "pixel/tilegrid_record.h"
#include "raster/vec2.h"

#include <cmath>
#include <cstring>

namespace {

struct MapJob {
    const TileGrid* source;
    Rect content; // the source's bounds: samples wholly outside read nothing
    TileGrid* grid;
    Rect dest;
    double inv[9]; // projective: the last row divides
    u32 interp;
    u8 landed; // some worker placed a tile (read after the wait)
};

// Bilinear with integer weights wx, wy in 0..256 (the fraction of the way
// from the left/top neighbour), per 16-bit channel:
//   c = ((256-wy)((256-wx) c00 + wx c10) + wy((256-wx) c01 + wx c11) + 32768) >> 16.
u64 sample_bilinear_fixed(const TileGrid* g, double x, double y)
{
    const double u = x - 0.5, v = y - 0.5;
    const double fu = std::floor(u), fv = std::floor(v);
    const i32 x0 = (i32)fu, y0 = (i32)fv;
    const u64 wx = (u64)std::lround((u - fu) * 256), wy = (u64)std::lround((v - fv) * 256);
    const u64 p00 = tilegrid_read_pixel(g, x0, y0), p10 = tilegrid_read_pixel(g, x0 + 1, y0);
    const u64 p01 = tilegrid_read_pixel(g, x0, y0 + 1), p11 = tilegrid_read_pixel(g, x0 + 1, y0 + 1);
    if (!(p00 | p10 | p01 | p11)) return 0;
    u64 out = 0;
    for (u32 shift = 0; shift < 64; shift += 16) {
        const u64 top = (256 - wx) * (p00 >> shift & 0xFFFF) + wx * (p10 >> shift & 0xFFFF);
        const u64 bottom = (256 - wx) * (p01 >> shift & 0xFFFF) + wx * (p11 >> shift & 0xFFFF);
        out |= (((256 - wy) * top + wy * bottom + 32768) >> 16) << shift;
    }
    return out;
}

// The source point of a destination point, and false where the point lies
// beyond the map's horizon (no source point: w not above 0).
bool source_of(const double* m, double x, double y, Vec2* out)
{
    const double w = m[6] * x + m[7] * y + m[8];
    *out = {(m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w};
    return w > 0;
}

// Whether the tile's footprint in the source (its corners mapped back,
// widened by the bilinear reach) meets the source's content.
bool tile_reaches_content(const MapJob* job, i32 tx, i32 ty)
{
    const double xs[2] = {tx * 32.0, tx * 32.0 + 32}, ys[2] = {ty * 32.0, ty * 32.0 + 32};
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (double x : xs)
        for (double y : ys) {
            Vec2 s;
            // A tile the horizon crosses is sampled pixel by pixel.
            if (!source_of(job->inv, x, y, &s)) return true;
            x0 = std::fmin(x0, s.x), y0 = std::fmin(y0, s.y);
            x1 = std::fmax(x1, s.x), y1 = std::fmax(y1, s.y);
        }
    const Rect& c = job->content;
    return x1 + 1 >= c.left && x0 - 1 <= c.right && y1 + 1 >= c.top && y0 - 1 <= c.bottom;
}

void map_worker(i32 count, i32 index, void* data, void*)
{
    auto* job = static_cast<MapJob*>(data);
    TileGrid* g = job->grid;
    const PixelFormat* pf = g->format;
    const u32 worker = (u32)index;
    const Rect& d = job->dest;
    u64 px[1024];
    for (i32 ty = job_stripe_first(count, index, g->top); ty < g->bottom; ty += count) {
        for (i32 tx = g->left; tx < g->right; tx++) {
            if (!tile_reaches_content(job, tx, ty)) continue;
            u64 any = 0;
            for (i32 i = 0; i < 1024; i++) {
                const i32 x = tx * 32 + (i & 31), y = ty * 32 + (i >> 5);
                u64 p = 0;
                const Rect& c = job->content;
                Vec2 s;
                const bool ahead = source_of(job->inv, x + 0.5, y + 0.5, &s);
                // Only samples within a pixel of the content can read any
                // (bilinear reaches half a pixel out): the rest, however far
                // a squashed frame throws them, read nothing and never meet
                // the integer conversions below.
                if (ahead && x >= d.left && x < d.right && y >= d.top && y < d.bottom && s.x >= c.left - 1 &&
                    s.x <= c.right + 1 && s.y >= c.top - 1 && s.y <= c.bottom + 1) {
                    p = job->interp == XFORM_SAMPLE_NEAREST
                            ? tilegrid_read_pixel(job->source, (i32)std::floor(s.x), (i32)std::floor(s.y))
                            : sample_bilinear_fixed(job->source, s.x, s.y);
                }
                px[i] = p;
                any |= p;
            }
            // Nothing landed: the tile stays empty and its row needs no storage.
            if (!any) continue;
            void* block = pf->tile_take(worker);
            if (!block) block = pf->tile_alloc(worker);
            if (!block) err_abort();
            for (i32 i = 0; i < 1024; i++) pf->set_pixel(block, i, px[i]);
            u64 slot = (u64)(uintptr_t)block;
            const u32 state = tile_collapse_uniform(worker, pf, TILE_BLOCK, &slot);
            if (!tilegrid_row_make(g, ty)) {
                if ((state & TILE_STATE_MASK) == TILE_BLOCK) pf->tile_free(worker, block);
                err_abort();
            }
            g->flag_plane[ty][tx] = (u8)state;
            g->slot_plane[ty][tx] = slot;
            __atomic_store_n(&job->landed, (u8)1, __ATOMIC_RELAXED);
        }
    }
}

} // namespace

TileGrid* tilegrid_mapped(const TileGrid* source, u32 type, u32 depth, const double inv[9], const Rect* dest,
                          u32 interp, bool* empty)
{
    *empty = true;
    Rect content;
    if (!source || !tilegrid_bounds(source, &content) || rect_is_empty(dest)) return nullptr;
    TileGrid* g = tilegrid_create(type, depth, dest, 0, 0);
    if (!g) {
        *empty = false;
        return nullptr;
    }
    MapJob job = {source, content, g, *dest, {}, interp, 0};
    memcpy(job.inv, inv, sizeof job.inv);
    try {
        job_run(map_worker, &job, nullptr);
        job_wait();
    } catch (const ErrAbort&) {
        tilegrid_destroy(g);
        throw;
    }
    if (!job.landed) {
        tilegrid_destroy(g);
        return nullptr;
    }
    *empty = false;
    return g;
}
