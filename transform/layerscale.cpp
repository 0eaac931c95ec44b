// Layer resampling.
#include "transform/layerscale.h"

#include "document/canvas.h"
#include "document/layer.h"
#include "document/tileaccess.h"
#include "document/tilegrid.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "history/history_api.h"
#include "history/pixop.h"
#include "history/transfer.h"
#include "pixel/pixel_format.h"
#include "pixel/tilegrid_record.h"

#include <cmath>

namespace {

// Scales a tile grid into a new one by working backwards: for each output pixel the workers
// compute the source position and read one pixel or mix four. tilegrid_scaled sizes the new grid,
// shares one ScaleJob among the workers and waits for them; scale_worker fills whole tile rows and
// stores only tiles that are not empty. layer_resample builds the scaled copy first, and only then
// clears the layer and pastes the copy back under the given history action.
struct ScaleJob {
    const TileGrid* source;
    TileGrid* grid;
    double sx, sy;
    u32 mode;
    Rect picture; // empty: no edge
};

// A sample coordinate inside the picture's span [low - 0.5, high - 0.5]
// kept where its two neighbours lie inside it.
inline double within(double v, i32 low, i32 high)
{
    // An empty span turns the edge rule off, and positions further out stay as they are. With a
    // span of 0 to 100, -0.3 becomes 0 and 99.4 becomes 99, where the neighbour at 100 gets weight
    // 0.
    if (low >= high || v < low - 0.5 || v > high - 0.5) return v;
    return v < low ? low : v > high - 1 ? high - 1 : v;
}

// One 16-bit channel of a packed pixel.
inline u64 lane(u64 p, u32 i) { return p >> (16 * i) & 0xFFFF; }

// Bilinear: per channel c = (1-fy)((1-fx) c00 + fx c10) + fy((1-fx) c01 + fx c11),
// rounded to nearest.
u64 sample_bilinear(const TileGrid* g, double x, double y)
{
    // floor, not a plain cast, keeps the fractions in [0, 1) left of the origin too: x = -0.25
    // gives column -1 and fx = 0.75.
    const double fx0 = std::floor(x), fy0 = std::floor(y);
    const i32 x0 = (i32)fx0, y0 = (i32)fy0;
    const double fx = x - fx0, fy = y - fy0;
    const u64 p00 = tilegrid_read_pixel(g, x0, y0), p10 = tilegrid_read_pixel(g, x0 + 1, y0),
              p01 = tilegrid_read_pixel(g, x0, y0 + 1), p11 = tilegrid_read_pixel(g, x0 + 1, y0 + 1);
    u64 out = 0;
    for (u32 i = 0; i < 4; i++) {
        const double top = (1 - fx) * (double)lane(p00, i) + fx * (double)lane(p10, i);
        const double bottom = (1 - fx) * (double)lane(p01, i) + fx * (double)lane(p11, i);
        const double v = std::nearbyint((1 - fy) * top + fy * bottom);
        // The clamp keeps a channel within its 16 bits, so it cannot spill into the next lane.
        out |= (u64)(v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v) << (16 * i);
    }
    return out;
}

// Runs once per worker. Stepping by count gives a worker every count-th tile row, and blocks are
// taken and freed under its own index.
void scale_worker(i32 count, i32 index, void* data, void*)
{
    auto* job = static_cast<ScaleJob*>(data);
    TileGrid* g = job->grid;
    const PixelFormat* pf = g->format;
    const u32 worker = (u32)index;
    for (i32 ty = job_stripe_first(count, index, g->top); ty < g->bottom; ty += count) {
        for (i32 tx = g->left; tx < g->right; tx++) {
            void* block = pf->tile_take(worker);
            if (!block) block = pf->tile_alloc(worker);
            if (!block) err_abort();
            for (i32 i = 0; i < 1024; i++) {
                // Pixel centres are mapped, not corners. At a scale of 1.5 the outputs 0, 1 and 2
                // land at about -0.17, 0.5 and 1.17, so nearest reads source pixels 0, 1 and 1.
                const double x = (tx * 32 + (i & 31) + 0.5) / job->sx - 0.5;
                const double y = (ty * 32 + (i >> 5) + 0.5) / job->sy - 0.5;
                const u64 p = job->mode == RESAMPLE_NEAREST
                                  ? tilegrid_read_pixel(job->source, (i32)std::floor(x + 0.5), (i32)std::floor(y + 0.5))
                                  : sample_bilinear(job->source, within(x, job->picture.left, job->picture.right),
                                                    within(y, job->picture.top, job->picture.bottom));
                pf->set_pixel(block, i, p);
            }
            // A uniform tile becomes its value (or empty) and the block goes
            // back; an empty tile leaves its row as it is (the new grid's rows
            // only get storage where something lands).
            u64 slot = (u64)(uintptr_t)block;
            const u32 state = tile_collapse_uniform(worker, pf, TILE_BLOCK, &slot);
            if (!(state & TILE_STATE_MASK)) continue;
            if (!tilegrid_row_make(g, ty)) {
                // Only a tile still in block state owns the block here; a collapsed one has
                // already given it back.
                if ((state & TILE_STATE_MASK) == TILE_BLOCK) pf->tile_free(worker, block);
                err_abort();
            }
            g->flag_plane[ty][tx] = (u8)state;
            g->slot_plane[ty][tx] = slot;
        }
    }
}

} // namespace

TileGrid* tilegrid_scaled(const TileGrid* source, u32 type, u32 depth, double sx, double sy, u32 mode, bool* empty,
                          const Rect* picture)
{
    *empty = false;
    Rect b;
    if (!source || !tilegrid_bounds(source, &b)) {
        *empty = true;
        return nullptr;
    }
    // The scaled bounds, one pixel wider for the bilinear neighbours.
    const Rect r = {(i32)std::floor(b.left * sx) - 1, (i32)std::floor(b.top * sy) - 1,
                    (i32)std::ceil(b.right * sx) + 1, (i32)std::ceil(b.bottom * sy) + 1};
    TileGrid* g = tilegrid_create(type, depth, &r, 0, 0);
    if (!g) return nullptr;
    // Without a picture the rectangle is all zeros, which within takes as no edge.
    ScaleJob job = {source, g, sx, sy, mode, picture ? *picture : Rect{}};
    try {
        job_run(scale_worker, &job, nullptr);
        // The job lives on this stack frame, so the workers must be done before the function
        // returns.
        job_wait();
    } catch (const ErrAbort&) {
        tilegrid_destroy(g);
        throw;
    }
    return g;
}

void layer_resample(Canvas* canvas, Layer* layer, HistoryAction* action, double sx, double sy, u32 mode,
                    const Rect* picture)
{
    bool empty = false;
    TileGrid* g = tilegrid_scaled(layer->levels[0], layer->type, layer->depth, sx, sy, mode, &empty, picture);
    if (empty) return;
    if (!g) err_abort();
    struct Free {
        TileGrid* g;
        ~Free() { tilegrid_destroy(g); }
    } guard = {g};
    // Clearing comes after scaling because the scaled copy is read from this same layer.
    pixop_clear_layer(canvas, layer, action);
    // Tile indices become pixels, and source and target corner are equal, so the copy lands where
    // it was sampled.
    const Rect r = {g->left * 32, g->top * 32, g->right * 32, g->bottom * 32};
    pixop_paste_grid(canvas, layer, action, r.left, r.top, r.right - r.left, r.bottom - r.top, g, r.left, r.top);
}
