// The resample job and its workers' state.
#include "transform/resample_run.h"

#include "document/canvas.h"
#include "document/tileaccess.h"
#include "document/tilegrid.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/progress.h"
#include "pixel/pixel_format.h"
#include "transform/resample.h"

#include <cmath>
#include <cstring>

// Upper limit on the column buffer pairs a worker keeps. A pair takes 32 KiB + 8 KiB, so 64 of
// them come to 2.5 MiB per worker; tiles that need more source tile columns go through
// resample_tile_in_blocks.
i32 resample_column_blocks_max = 64;

namespace {

// Column buffers: the value buffer holds 32 rows x 32 columns x up to four
// channels of doubles, the central buffer 32 x 32 doubles.
constexpr size_t kLargeBlock = 32 * 32 * 4 * sizeof(double);
// Both block sizes assume 8-byte sums. Runs that sum in single precision use the front half of the
// same blocks, so one sizing serves both.
constexpr size_t kSmallBlock = 32 * 32 * sizeof(double);
// The sums of a tile's pixels between blocks: up to four channels, N and central.
constexpr size_t kPartialBytes = 32 * 32 * (4 + 2) * sizeof(double);

bool is_raster(const Layer* l)
{
    return l->type == LAYER_TYPE_MASK || l->type == LAYER_TYPE_LMSK || l->type == LAYER_TYPE_NORM;
}

i32 max32(i32 a, i32 b) { return a > b ? a : b; }
i32 min32(i32 a, i32 b) { return a < b ? a : b; }

// Creates the state on first use. The zero fill matters: the functions that follow free the old
// lists and contexts unconditionally, which works on a new state because its pointers are null and
// its counts 0.
ResampleWorkers* workers_of(Canvas* c)
{
    if (!c->resample_workers) {
        c->resample_workers = static_cast<ResampleWorkers*>(mem_alloc_zero(sizeof(ResampleWorkers)));
        if (!c->resample_workers) err_abort();
    }
    return c->resample_workers;
}

// The most weights one table may hold (about 1 MB with the flags).
constexpr u32 kTableWeightsMax = 200000;

// The blocks array owns the column buffers, whether they sit on a free list or in a directory, so
// they are freed through it alone. The centrals directory lies inside the values allocation and
// all four weight and flag arrays lie inside tables; neither gets a free of its own. The workers
// must have finished.
void contexts_free(ResampleWorkers* w)
{
    if (!w->contexts) return;
    for (i32 i = 0; i < w->count; i++) {
        ResampleContext* x = &w->contexts[i];
        if (x->blocks)
            for (i32 k = 0; k < 2 * x->block_count; k++) mem_free_nullable(x->blocks[k]);
        mem_free_nullable(x->blocks);
        mem_free_nullable(x->values);
        mem_free_nullable(x->tables);
        mem_free_nullable(x->partial);
    }
    mem_free(w->contexts);
    w->contexts = nullptr;
    w->count = 0;
}

// The link overwrites the first 8 bytes of the block, so a block coming back from pop holds stale
// data there and must be cleared before sums are added to it.
void push(void** list, void* block)
{
    *static_cast<void**>(block) = *list;
    *list = block;
}
void* pop(void** list)
{
    void* b = *list;
    if (!b) err_abort(); // more columns held than the run sized for
    *list = *static_cast<void**>(b);
    return b;
}

// Any kept tile with content (bit 2 or 3) in the tile rectangle.
bool kept_content(const TileGrid* g, i32 tr0, i32 tr1, i32 tc0, i32 tc1)
{
    // Footprints can reach past the layer's grid, and the planes are indexed directly by row and
    // column below, so the rectangle is cut to the grid first. An empty intersection runs no loop
    // and gives false.
    tr0 = max32(tr0, g->top);
    tr1 = min32(tr1, g->bottom);
    tc0 = max32(tc0, g->left);
    tc1 = min32(tc1, g->right);
    // (flagrow_find_first answers -1 for none, which is also a column.)
    for (i32 r = tr0; r < tr1; r++) {
        if (!tilegrid_row_present(g, r)) continue;
        const u8* row = g->saved_flags_plane[r];
        for (i32 c = tc0; c < tc1; c++)
            if (row[c] & (TILE_KEPT_BLOCK | TILE_KEPT_VALUE)) return true;
    }
    return false;
}

// The filter table of the mode and the half-widths of its footprint along
// x and y in 1/4096 source pixel: Bilinear the flat top of its weight (0
// unless reducing), the filtered modes the support stretched by the
// reduction; Nearest has none.
void half_widths(ResampleGeometry* geo, u32 mode, float* filter)
{
    i32 support = 0;
    resample_filter_table(mode, &support, filter);
    // An enlargement has an inverse scale below 1; raising it to 1 keeps the filter at its natural
    // width there, so it is stretched for reductions only.
    const double ix = geo->isx > 1 ? geo->isx : 1, iy = geo->isy > 1 ? geo->isy : 1;
    if (mode == RESAMPLE_BILINEAR) {
        // Example: reducing to a third gives ix = 3, so hx = (3 - 1) x 0.5 x 4096 = 4096, one
        // source pixel to either side. With ix = 1 it is 0.
        geo->hx = resample_ceil((ix - 1) * 0.5 * 4096);
        geo->hy = resample_ceil((iy - 1) * 0.5 * 4096);
    } else if (mode != RESAMPLE_NEAREST) {
        // Example: Bicubic has support 2, so a reduction with isx = 2.5 gives 2 x 2.5 x 4096 =
        // 20480, five source pixels to either side.
        geo->hx = resample_ceil(support * ix * 4096);
        geo->hy = resample_ceil(support * iy * 4096);
    }
}

// What the workers share during one run. It lives on the stack of resample_run, which therefore
// waits for the job before it returns.
struct ResampleJob {
    Rect d;
    Canvas* canvas;
    u32 mode;
    ProgressRecord* progress;
    bool history;
};

// The destination tile (C, R) of the layer taken for writing as an owned
// block of zeros; the kernel fills the sub-rectangle, then a uniform block
// collapses.
template <class Fill> void write_tile(TileGrid* g, i32 C, i32 R, u32 worker, bool history, Fill fill)
{
    const PixelFormat* pf = g->format;
    tilegrid_row_need(g, R);
    u64* slot = &g->slot_plane[R][C];
    u8* flags = &g->flag_plane[R][C];
    // With history, and a kept plane to hold it, the access also receives the tile's kept slot;
    // otherwise the discarding access is used.
    u32 f = history && g->kept_plane ? tile_write_access(slot, &g->kept_plane[R][C], *flags, true, 0, pf, worker)
                                     : tile_write_access_discard(slot, *flags, true, 0, pf, worker);
    if ((f & TILE_STATE_MASK) != TILE_BLOCK) err_abort(); // no block to draw into
    // The kernel leaves pixels outside the sub-rectangle alone, so they keep the zeros of the
    // block. With a right edge of 40, tile column 1 gets pixels 32..39 and 40..63 stay zero.
    fill((void*)(uintptr_t)*slot);
    f = tile_collapse_uniform(worker, pf, f | TILE_CHANGED, slot);
    *flags = (u8)f;
}

// A layer without a level-0 grid counts as format 0. The choice has no effect, because both jobs
// skip layers that have no grid.
u32 format_index(const Layer* l) { return l->levels[0] ? l->levels[0]->format->format_id : 0; }

// Modes 1 to 4.
void resample_job_filtered(i32 n, i32 i, void* data, void*)
{
    const auto* job = static_cast<const ResampleJob*>(data);
    Canvas* c = job->canvas;
    const ResampleGeometry& geo = c->resample_geometry;
    ResampleWorkers* w = c->resample_workers;
    if (i >= w->count) err_abort(); // a pool larger than it said
    // The context belongs to this worker index alone, which is why its buffers and free lists are
    // used without a lock.
    ResampleContext* ctx = &w->contexts[i];
    const i32 X0 = job->d.left, Y0 = job->d.top, X1 = job->d.right, Y1 = job->d.bottom;
    // Half-width of the whole footprint. For Bilinear hx covers just the flat top, and the slopes
    // reach one source pixel (4096) further; for the filtered modes hx is already the full
    // support.
    const i64 hpx = job->mode == RESAMPLE_BILINEAR ? geo.hx + 4096 : geo.hx;
    const i64 hpy = job->mode == RESAMPLE_BILINEAR ? geo.hy + 4096 : geo.hy;
    // Bytes per sum: single precision with the weight tables, double without them. It decides how
    // much of a column buffer is cleared on acquire, so it must match what the kernel accumulates.
    const u32 element = geo.use_tables ? 4 : 8;
    for (i32 li = 0; li < w->raster_count; li++) {
        Layer* l = w->raster[li];
        TileGrid* g = l->levels[0];
        if (!l->resample_kernel || !g) continue;
        const ResampleKernel kernel = resample_kernels[l->resample_kernel - 1];
        const ResampleWeightBuilder builder = resample_builders[l->resample_builder];
        // The one-channel Bilinear kernel sums in double whatever the tables.
        const u32 channels = g->format->channels;
        const u32 e = l->resample_kernel - 1u == (u32)PF_FORMAT_MONO16 * RESAMPLE_KINDS + RESAMPLE_KIND_BILINEAR ? 8 : element;
        // Workers take whole destination tile rows, n apart, so two of them do not write the same
        // tile and the sums kept along a row stay within one context.
        for (i32 R = job_stripe_first(n, i, Y0 >> 5); R < (Y1 + 31) >> 5; R += n) {
            const i32 y0 = max32(Y0, R * 32), y1 = min32(Y1, R * 32 + 32);
            // The row weights serve the whole tile row and are built once here; the column weights
            // change with the destination tile and are built further down, just before the kernel
            // runs.
            if (builder) builder(&ctx->rows, c->resample_filter, geo.sy, geo.isy, geo.hy, y0, y1);
            ctx->row_sums_held = 0;
            // First source row strictly inside the footprint. Example: Bicubic, isy = 2, y0 = 0:
            // the position is 2048, less 16384 is -14336, and (-14336 >> 12) + 1 = -3, which is
            // then raised to the first source row.
            const i32 r0 = max32(geo.src_top, (i32)(((resample_floor((y0 + 0.5) * geo.isy * 4096) - 2048 - hpy) >> 12) + 1));
            // End row, exclusive, taken from the last output y1 - 1. Continuing the example with
            // y1 = 32: 256000 + 16384 = 272384, and adding 4095 before the shift gives 67, so row
            // 66 is the last one used.
            const i32 r1 =
                min32(geo.src_bottom_incl + 1, (i32)((resample_ceil((y1 - 0.5) * geo.isy * 4096) - 2048 + hpy + 4095) >> 12));
            bool started = false;
            // held is the first tile column whose buffers are still in use, prev the first source
            // column not yet filtered in this tile row, and c1 the end of the latest footprint.
            // They carry over from tile to tile so that overlapping footprints are filtered
            // vertically once.
            i32 held = 0, prev = 0, c1 = 0;
            for (i32 C = X0 >> 5; C < (X1 + 31) >> 5; C++) {
                const i32 x0 = max32(X0, C * 32), x1 = min32(X1, C * 32 + 32);
                const i32 c0 =
                    max32(geo.src_left, (i32)(((resample_floor((x0 + 0.5) * geo.isx * 4096) - 2048 - hpx) >> 12) + 1));
                const i32 c1_before = c1;
                c1 = min32(geo.src_right_incl + 1,
                           (i32)((resample_ceil((x1 - 0.5) * geo.isx * 4096) - 2048 + hpx + 4095) >> 12));
                // The count takes in the tile column that contains c1 itself, as the acquire below
                // does, so a tile that passes this test cannot run the free lists empty.
                if (c1 > c0 && min32((c1 + 32) >> 5, ctx->end_column) - (c0 >> 5) > ctx->block_count) {
                    // More source columns than the buffers hold: the tile is
                    // filtered block by block and keeps none of them.
                    if (started) resample_columns_release(ctx, held, (c1_before + 32) >> 5);
                    started = false;
                    if (kept_content(g, r0 >> 5, (r1 + 31) >> 5, c0 >> 5, (c1 + 31) >> 5)) {
                        const ResampleSource src = {g, x0, y0, x1, y1};
                        if (builder) builder(&ctx->columns, c->resample_filter, geo.sx, geo.isx, geo.hx, x0, x1);
                        write_tile(g, C, R, (u32)i, job->history, [&](void* tile) {
                            resample_tile_in_blocks(ctx, kernel, &geo, c->resample_filter, &src, c0, c1, e, channels,
                                                    tile);
                        });
                    }
                    // Tiles left unwritten for lack of kept content are counted too, since
                    // resample_prepare adds all destination tiles of a raster layer to the total.
                    if (job->progress) progress_add(job->progress, 1);
                    continue;
                }
                if (!started) {
                    // Nothing filtered yet in this row.
                    started = true;
                    // Also reached after a tile filtered in blocks: that one kept no sums, so the
                    // vertical pass starts again at this tile's own first column.
                    held = c0 >> 5;
                    prev = c0;
                }
                // Footprints move right along the row, so tile columns left of c0 are finished and
                // their buffers can serve the columns ahead.
                if (held < c0 >> 5) {
                    resample_columns_release(ctx, held, c0 >> 5);
                    held = c0 >> 5;
                }
                // Starts at the tile column holding prev, which may be in use already; acquire
                // leaves such a column and its sums alone. With c1 = 64 the end is (64 + 32) >> 5
                // = 3, so column 2, where the next source columns will go, is taken as well.
                resample_columns_acquire(ctx, max32(prev, c0) >> 5, (c1 + 32) >> 5, e, channels);
                if (kept_content(g, r0 >> 5, (r1 + 31) >> 5, c0 >> 5, (c1 + 31) >> 5)) {
                    const ResampleSource src = {g, x0, y0, x1, y1};
                    if (builder) builder(&ctx->columns, c->resample_filter, geo.sx, geo.isx, geo.hx, x0, x1);
                    write_tile(g, C, R, (u32)i, job->history, [&](void* tile) {
                        kernel(&geo, c->resample_filter, &src, ctx, prev, c0, c1, tile);
                    });
                }
                if (job->progress) progress_add(job->progress, 1);
                // Moves on even if the kernel was skipped. The source columns passed over lie in
                // tiles without kept content, and their buffers were zeroed when acquired.
                prev = max32(prev, c1);
            }
            // Returns the remaining buffers so that the next tile row starts with full free lists
            // and newly cleared sums.
            if (started) resample_columns_release(ctx, held, (c1 + 32) >> 5);
        }
    }
}

// Mode 0. A destination tile whose source pixels all lie in tiles without
// content stays as it is (empty), as in the filtered modes: writing it
// would give a sparse grid storage for rows that end up empty.
void resample_job_nearest(i32 n, i32 i, void* data, void*)
{
    const auto* job = static_cast<const ResampleJob*>(data);
    Canvas* c = job->canvas;
    const ResampleGeometry& geo = c->resample_geometry;
    auto source = [](i32 o, double is, i32 low, i32 high) {
        // Takes the source pixel under the output's centre: output 3 reads pixel 7 at is = 2 and
        // pixel 1 at is = 0.5. Clamping repeats the border pixel for outputs that map outside the
        // source.
        const i32 v = resample_floor((o + 0.5) * is);
        return v < low ? low : v > high ? high : v;
    };
    ResampleWorkers* w = c->resample_workers;
    const i32 X0 = job->d.left, Y0 = job->d.top, X1 = job->d.right, Y1 = job->d.bottom;
    for (i32 li = 0; li < w->raster_count; li++) {
        Layer* l = w->raster[li];
        TileGrid* g = l->levels[0];
        if (!l->resample_kernel || !g) continue;
        const ResampleKernel kernel = resample_kernels[l->resample_kernel - 1];
        for (i32 R = job_stripe_first(n, i, Y0 >> 5); R < (Y1 + 31) >> 5; R += n)
            for (i32 C = X0 >> 5; C < (X1 + 31) >> 5; C++) {
                const ResampleSource src = {g, max32(X0, C * 32), max32(Y0, R * 32), min32(X1, C * 32 + 32),
                                            min32(Y1, R * 32 + 32)};
                const i32 c0 = source(src.dx0, geo.isx, geo.src_left, geo.src_right_incl);
                const i32 c1 = source(src.dx1 - 1, geo.isx, geo.src_left, geo.src_right_incl);
                const i32 r0 = source(src.dy0, geo.isy, geo.src_top, geo.src_bottom_incl);
                const i32 r1 = source(src.dy1 - 1, geo.isy, geo.src_top, geo.src_bottom_incl);
                // c1 and r1 are the last source pixels read, not ends, hence the shift first and
                // the + 1 on the tile index afterwards.
                if (!kept_content(g, r0 >> 5, (r1 >> 5) + 1, c0 >> 5, (c1 >> 5) + 1)) {
                    if (job->progress) progress_add(job->progress, 1);
                    continue;
                }
                write_tile(g, C, R, (u32)i, job->history, [&](void* tile) {
                    // Nearest keeps no sums between tiles, so the kernel gets no context and an
                    // empty column range.
                    kernel(&c->resample_geometry, c->resample_filter, &src, nullptr, 0, 0, 0, tile);
                });
                if (job->progress) progress_add(job->progress, 1);
            }
    }
}

} // namespace

// Rebuilds the two lists: collected holds the selection layer, the layers and their masks within
// the accepted type range, raster the subset whose pixels are resampled. The lists hold borrowed
// pointers, and resample_prepare and both jobs walk them, so this must run first and again if the
// layers change.
void resample_collect_layers(Canvas* c)
{
    ResampleWorkers* w = workers_of(c);
    mem_free_nullable(w->collected);
    mem_free_nullable(w->raster);
    w->collected = w->raster = nullptr;
    w->collected_count = w->raster_count = 0;
    i32 n = c->selection_layer ? 1 : 0;
    for (Layer* l = c->layers.first; l; l = l->next) n += 1 + (l->layer_mask ? 1 : 0);
    // n counts layers before the type test, so it is an upper bound for both lists; the extra
    // entry avoids a request for zero bytes.
    w->collected = static_cast<Layer**>(mem_alloc_zero(sizeof(Layer*) * (size_t)(n + 1)));
    w->raster = static_cast<Layer**>(mem_alloc_zero(sizeof(Layer*) * (size_t)(n + 1)));
    if (!w->collected || !w->raster) err_abort();
    auto add = [&](Layer* l) {
        if (l->type < LAYER_TYPE_MASK || l->type > LAYER_TYPE_SYMM) return;
        w->collected[w->collected_count++] = l;
        if (is_raster(l)) w->raster[w->raster_count++] = l;
    };
    if (c->selection_layer) add(c->selection_layer);
    for (Layer* l = c->layers.first; l; l = l->next) {
        add(l);
        if (l->layer_mask) add(l->layer_mask);
    }
}

// Fills the geometry and both rectangles from the collected layers. total is added to, not reset.
// Halving a width of 1000 gives sx = 0.5 and isx = 2.
u8 resample_prepare(Canvas* c, const CanvasFormat* to, const CanvasFormat* from, ResampleGeometry* geo, i64* total,
                    Rect* d, Rect* s)
{
    ResampleWorkers* w = workers_of(c);
    *geo = {};
    geo->sx = (double)to->width / from->width;
    geo->sy = (double)to->height / from->height;
    geo->isx = 1 / geo->sx;
    geo->isy = 1 / geo->sy;
    *s = {0, 0, from->width, from->height};
    for (i32 i = 0; i < w->raster_count; i++) {
        Layer* l = w->raster[i];
        Rect b;
        if (l->levels[0] && tilegrid_exact_bounds(l->levels[0], &b)) {
            // Content may lie outside the canvas, so the source rectangle grows to cover it. The
            // tile bounds round outward: pixels -5 to 40 (exclusive) become tiles -1 to 2
            // (exclusive).
            rect_union(s, s, &b);
            l->resample_tiles = {b.left >> 5, b.top >> 5, (b.right + 31) >> 5, (b.bottom + 31) >> 5};
        } else {
            l->resample_tiles = {};
        }
    }
    geo->src_left = s->left;
    geo->src_top = s->top;
    geo->src_right_incl = s->right - 1;
    geo->src_bottom_incl = s->bottom - 1;
    geo->non_empty = s->left < s->right && s->top < s->bottom;
    // One axis with a reduction of at most 8 is enough: 10 by 4 uses tables, 9 by 9 does not.
    geo->use_tables = geo->isx <= 8 || geo->isy <= 8;
    *d = {(i32)std::floor(s->left * geo->sx), (i32)std::floor(s->top * geo->sy), (i32)std::ceil(s->right * geo->sx),
          (i32)std::ceil(s->bottom * geo->sy)};
    // The shifts round down for negative coordinates as well, so d from -10 to 70 spans tile
    // columns -1 to 2, four of them. The product is formed in 64 bits.
    const i64 tiles = (i64)(((d->bottom + 31) >> 5) - (d->top >> 5)) * (((d->right + 31) >> 5) - (d->left >> 5));
    for (i32 i = 0; i < w->collected_count; i++) {
        const u32 t = w->collected[i]->type;
        if (t == LAYER_TYPE_MASK || t == LAYER_TYPE_LMSK || t == LAYER_TYPE_NORM) *total += tiles + 1;
        else if (t >= LAYER_TYPE_LIWK) *total += 1;
    }
    return geo->use_tables;
}

void resample_layer_pick(Layer* l, u32 mode, u8 use_tables)
{
    static const u8 builders[RESAMPLE_MODES] = {0, 1, 2, 2, 2};
    static const u8 kinds[RESAMPLE_MODES][2] = {{RESAMPLE_KIND_NEAREST, RESAMPLE_KIND_NEAREST},
                                                {RESAMPLE_KIND_BILINEAR_DIRECT, RESAMPLE_KIND_BILINEAR},
                                                {RESAMPLE_KIND_FILTERED_DIRECT, RESAMPLE_KIND_FILTERED},
                                                {RESAMPLE_KIND_FILTERED_DIRECT, RESAMPLE_KIND_FILTERED},
                                                {RESAMPLE_KIND_FILTERED_DIRECT, RESAMPLE_KIND_FILTERED}};
    if (mode >= RESAMPLE_MODES) mode = RESAMPLE_BILINEAR;
    l->resample_builder = use_tables ? builders[mode] : 0;
    // Stored one higher than the index into resample_kernels, so that 0 can mean a layer not to be
    // resampled. Example: format 1, Bicubic with tables: 1 x 5 + 3 + 1 = 9, which the job reads as
    // kernel 8.
    l->resample_kernel = (u8)(format_index(l) * RESAMPLE_KINDS + kinds[mode][use_tables ? 1 : 0] + 1);
}

// Builds one context per worker. The geometry's half-widths must be set beforehand, because the
// weight tables are sized from them.
void resample_workers_prepare(Canvas* c, const Rect* s, u32 mode)
{
    ResampleWorkers* w = workers_of(c);
    contexts_free(w);
    const ResampleGeometry& geo = c->resample_geometry;
    const i32 count = job_worker_count() > 1 ? (i32)job_worker_count() : 1;
    w->contexts = static_cast<ResampleContext*>(mem_alloc_zero(sizeof(ResampleContext) * (size_t)count));
    if (!w->contexts) err_abort();
    w->count = count;
    const i32 first = s->left >> 5, end = (s->right + 31) >> 5;
    const i32 columns = end > first ? end - first : 0;
    // The most source tile columns one destination tile holds at once: its
    // footprint, the column holding its end and two for rounding; never
    // more than the source has.
    const double ix = geo.isx > 1 ? geo.isx : 1;
    // The 6 is twice the widest support, that of Lanczos 3. Example: isx = 4 gives (24 + 128 + 31)
    // >> 5 = 5, plus 4 makes 9 tile columns.
    const i64 footprint = ((resample_ceil(6 * ix) + resample_ceil(32 * geo.isx) + 31) >> 5) + 4;
    i32 n = (i32)(footprint < columns ? footprint : columns);
    // A large reduction's footprint grows with the source: beyond the most
    // buffers a worker keeps, tiles are filtered in blocks of columns.
    if (n > resample_column_blocks_max) n = resample_column_blocks_max;
    const u32 rows_cap = geo.use_tables ? resample_table_capacity(mode, geo.hy) : 0;
    const u32 cols_cap = geo.use_tables ? resample_table_capacity(mode, geo.hx) : 0;
    for (i32 i = 0; i < count; i++) {
        ResampleContext* x = &w->contexts[i];
        x->first_column = first;
        x->end_column = end;
        // Column blocks, each its own allocation, on the two free lists.
        x->blocks = static_cast<void**>(mem_alloc_zero(2 * sizeof(void*) * (size_t)(n > 0 ? n : 1)));
        if (!x->blocks) err_abort();
        x->block_count = n;
        if (n > 0 && (mem_alloc_batch_zero(x->blocks, (size_t)n, kLargeBlock) ||
                      mem_alloc_batch_zero(x->blocks + n, (size_t)n, kSmallBlock)))
            err_abort();
        // The first n entries of blocks are the large buffers, the next n the small ones; after
        // this loop all of them are free.
        for (i32 k = 0; k < n; k++) {
            push(&x->large_free, x->blocks[k]);
            push(&x->small_free, x->blocks[n + k]);
        }
        // With a buffer for each source tile column no tile can exceed them, so the sums that wait
        // between blocks are needed only when n is smaller.
        if (n < columns) {
            x->partial = mem_alloc(kPartialBytes);
            if (!x->partial) err_abort();
        }
        x->values = static_cast<void**>(mem_alloc_zero(2 * sizeof(void*) * (size_t)(columns > 0 ? columns : 1)));
        if (!x->values) err_abort();
        // The second half of the same allocation; freeing values frees both directories.
        x->centrals = x->values + columns;
        if (rows_cap + cols_cap) {
            // One allocation holds the row weights, the column weights, the row flags and the
            // column flags, in that order. The floats come first so that they stay aligned
            // whatever the two capacities are.
            x->tables = mem_alloc_zero((size_t)(rows_cap + cols_cap) * (sizeof(float) + 1));
            if (!x->tables) err_abort();
            x->rows.weights = static_cast<float*>(x->tables);
            x->columns.weights = x->rows.weights + rows_cap;
            x->rows.central = reinterpret_cast<u8*>(x->columns.weights + cols_cap);
            x->columns.central = x->rows.central + rows_cap;
        }
        x->rows.capacity = rows_cap;
        x->columns.capacity = cols_cap;
    }
}

// Makes sure the tile columns [first, end), cut to the source's range, have buffers. A column that
// already has them keeps its sums, which is what lets neighbouring tiles share the vertical pass.
void resample_columns_acquire(ResampleContext* x, i32 first, i32 end, u32 element, u32 channels)
{
    first = max32(first, x->first_column);
    end = min32(end, x->end_column);
    for (i32 tc = first; tc < end; tc++) {
        void*& v = x->values[tc - x->first_column];
        void*& cv = x->centrals[tc - x->first_column];
        if (!v) {
            v = pop(&x->large_free);
            // Clears just the part this layer uses: 32 x 32 sums per channel, so four channels of
            // floats take 16384 of the 32768 bytes. Without it, sums from an earlier use and the
            // free-list link would enter the result.
            memset(v, 0, 1024 * (size_t)channels * element);
        }
        if (!cv) {
            cv = pop(&x->small_free);
            memset(cv, 0, 1024 * (size_t)element);
        }
    }
}

void resample_columns_release(ResampleContext* x, i32 first, i32 end)
{
    first = max32(first, x->first_column);
    end = min32(end, x->end_column);
    for (i32 tc = first; tc < end; tc++) {
        void*& v = x->values[tc - x->first_column];
        void*& cv = x->centrals[tc - x->first_column];
        if (v) push(&x->large_free, v);
        if (cv) push(&x->small_free, cv);
        // Empty entries are passed over above, so releasing a range twice, or one acquired only in
        // part, does not put a block on the list twice.
        v = cv = nullptr;
    }
}

// Tells whether the weights of both axes stay within the table limit. The half-widths go into a
// local copy, leaving the canvas geometry as it is, but the canvas's filter table is refilled for
// the mode.
u8 resample_tables_fit(Canvas* c, u32 mode, u8 use_tables)
{
    if (mode >= RESAMPLE_MODES) mode = RESAMPLE_BILINEAR;
    ResampleGeometry geo = c->resample_geometry;
    half_widths(&geo, mode, c->resample_filter);
    return use_tables && resample_table_capacity(mode, geo.hx) <= kTableWeightsMax &&
           resample_table_capacity(mode, geo.hy) <= kTableWeightsMax;
}

void resample_run(Canvas* c, const Rect* d, const Rect* s, u32 mode, ProgressRecord* progress, bool history)
{
    ResampleGeometry& geo = c->resample_geometry;
    if (mode >= RESAMPLE_MODES) mode = RESAMPLE_BILINEAR; // as resample_layer_pick reads it
    // Must precede resample_workers_prepare, which turns hx and hy into table capacities, and the
    // job, whose footprints and weights depend on them.
    half_widths(&geo, mode, c->resample_filter);
    resample_workers_prepare(c, s, mode);
    ResampleJob job = {*d, c, mode, progress, history};
    job_run(mode == RESAMPLE_NEAREST ? resample_job_nearest : resample_job_filtered, &job, nullptr);
    if (progress) progress_wait(progress, 16, 16);
    else job_wait();
}

// Filters one wide tile through a limited set of buffers: the source columns [c0, c1) are taken in
// runs, and the kernel adds each run to the partial sums until the last one writes the pixels. The
// caller must have released its own columns, since a run may need all the buffers.
void resample_tile_in_blocks(ResampleContext* x, ResampleKernel kernel, const ResampleGeometry* geo,
                             const float* filter, const ResampleSource* src, i32 c0, i32 c1, u32 element,
                             u32 channels, void* tile)
{
    if (!x->partial || x->block_count < 1) err_abort(); // the run sized no blocks
    memset(x->part_tap, 0, sizeof x->part_tap);
    x->part_on = 1;
    for (i32 xa = c0; xa < c1;) {
        // Runs end on tile column borders, so no column's buffer is needed twice. With c0 = 40 and
        // 64 buffers the first run ends at (1 + 64) x 32 = 2080 and fills tile columns 1 to 64
        // exactly.
        const i32 xe = min32(c1, ((xa >> 5) + x->block_count) * 32);
        const i32 first = xa >> 5, end = ((xe - 1) >> 5) + 1;
        resample_columns_acquire(x, first, end, element, channels);
        x->part_end = xe;
        x->part_begin = xa == c0;
        x->part_last = xe == c1;
        // a and b are both xa: the buffers were just cleared, so the whole run still needs its
        // vertical pass.
        kernel(geo, filter, src, x, xa, xa, xe, tile);
        resample_columns_release(x, first, end);
        xa = xe;
    }
    // The same context goes on to tiles that fit the buffers, and their kernels must not take the
    // partial path.
    x->part_on = 0;
}

// Ends the resampling state of the canvas. The layers are reset through the collected list, so
// they must still exist and the list is freed after the loop. Calling it without a state does
// nothing.
void resample_release(Canvas* c)
{
    ResampleWorkers* w = c->resample_workers;
    if (!w) return;
    for (i32 i = 0; i < w->collected_count; i++) {
        w->collected[i]->resample_builder = 0;
        w->collected[i]->resample_kernel = 0;
    }
    contexts_free(w);
    mem_free_nullable(w->collected);
    mem_free_nullable(w->raster);
    mem_free(w);
    c->resample_workers = nullptr;
}
