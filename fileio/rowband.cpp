// Row adapters between codecs and layer tile grids.
#include "fileio/rowband.h"

#include "fileio/exportcomp.h"

#include <tmmintrin.h>

#include "document/canvaslevels.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/display.h"
#include "document/layertag.h"
#include "document/render.h"
#include "document/tileaccess.h"
#include "document/tilegrid.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "pixel/bitmask.h"
#include "pixel/convert.h"

#include <cstring>

namespace {

// A sink converter turns one run of n codec pixels into tile pixels. Callers pass the row count,
// strides and argument to every converter alike; the ones here ignore them and handle a single
// row.
void sink_color(void* dst, const void* src, i32 n, i32, i32, i32, const void*) { pf_color16x4_from_bgra8(dst, src, n); }
void sink_grey(void* dst, const void* src, i32 n, i32, i32, i32, const void*) { pf_dual16x2_from_bgra8(dst, src, n); }
void sink_mask(void* dst, const void* src, i32 n, i32, i32, i32, const void*)
{
    pxconv_u8_to_mono16_rows((u16*)dst, (const u8*)src, n, 1, 32, 0);
}
void sink_mask_inv(void* dst, const void* src, i32 n, i32, i32, i32, const void*)
{
    pxconv_u8_to_mono16_rows_inverted((u16*)dst, (const u8*)src, n, 1, 32, 0);
}
// The reader converters run the other way: src is tile pixels and dst is the codec's row.
void reader_color(void* dst, const void* src, i32 n, i32, i32, i32, const void*)
{
    img_color16x4_to_bgra8_straight(src, (u8*)dst, n, 1, 32, 0);
}
void reader_grey(void* dst, const void* src, i32 n, i32, i32, i32, const void*)
{
    img_dual16_to_ga8_straight(src, (u8*)dst, n, 1, 32, 0);
}
void reader_mask(void* dst, const void* src, i32 n, i32, i32, i32, const void*)
{
    pxconv_mono16_to_u8_rows((u8*)dst, (const u16*)src, n, 1, 32, 0);
}
void reader_mask_inv(void* dst, const void* src, i32 n, i32, i32, i32, const void*)
{
    pxconv_mono16_to_u8_rows_inverted((u8*)dst, (const u16*)src, n, 1, 32, 0);
}

// Null while no layer is attached, as after row_sink_end or row_reader_end; band_in_grid accepts
// that null.
TileGrid* grid_of(const FileJob* job) { return job->band_layer ? job->band_layer->levels[0] : nullptr; }

// Acquiring and releasing a row both ask here, so its blocks go back to the pool they came from as
// long as the worker count stays the same. A count of zero is treated as one worker.
u32 row_owner(i32 row)
{
    const i32 n = job_worker_count() ? (i32)job_worker_count() : 1;
    return (u32)job_stripe_owner(n, row);
}

// Tile columns of the current band: the transfer's, inside the grid.
void band_columns(const FileJob* job, const TileGrid* g, i32* c0, i32* c1)
{
    *c0 = job->band_tiles.left > g->left ? job->band_tiles.left : g->left;
    *c1 = job->band_tiles.right < g->right ? job->band_tiles.right : g->right;
}

// False also covers a null grid and one without a flag plane. Callers treat that as nothing to do,
// not as an error.
bool band_in_grid(const TileGrid* g, i32 row) { return g && g->flag_plane && row >= g->top && row < g->bottom; }

// State shared by sink and reader is reset here, so anything specific to one of them, such as
// band_render_cache, must be set after this call.
void begin_common(FileJob* job, Layer* layer, const Rect* rect, u32 weight, RowConverter converter)
{
    job->band_layer = layer;
    job->band_converter = converter;
    // Kept in pixels for clip_span, while band_tiles drives the tile loops. For left 40 and right
    // 100 the tile columns are 1 up to but not including 4, which covers pixels 32 to 127.
    job->band_rect = *rect;
    // Left and top rounded down, right and bottom up, to whole tiles.
    job->band_tiles = {rect->left >> 5, rect->top >> 5, (rect->right + 31) >> 5, (rect->bottom + 31) >> 5};
    job->band_weight = weight > 1 ? weight : 1;
    // No tile row matches this value, so the first row written or read always sets up its band.
    job->band_row = FILE_JOB_NO_BAND;
    job->band_flags = nullptr;
    job->band_slots = nullptr;
    job->band_discard = 0;
    job->band_render_cache = 0;
    job->band_rows_done = 0;
}

// The span [x0, x1) clipped to the transfer; false when nothing is left.
bool clip_span(const FileJob* job, i32 x0, i32 x1, i32 y, i32* a, i32* b)
{
    // On a row outside the transfer a and b are left unset, so callers must test the result before
    // using them.
    if (y < job->band_rect.top || y >= job->band_rect.bottom) return false;
    *a = x0 > job->band_rect.left ? x0 : job->band_rect.left;
    *b = x1 < job->band_rect.right ? x1 : job->band_rect.right;
    return *a < *b;
}

// Every tile of tile row `row` that has no owned block gets one from the
// pool of the worker owning the row, filled with its solid value or zero.
// Touches only that row's planes and its owner's pool.
ErrorCode acquire_row(const FileJob* job, TileGrid* g, i32 row)
{
    if (!band_in_grid(g, row)) return 0;
    // The row's planes may not exist yet, so this has to come before the flag and slot pointers
    // are fetched.
    if (!tilegrid_row_make(g, row)) return ERR_NOMEM;
    u8* flags = g->flag_plane[row];
    u64* slots = g->slot_plane[row];
    const u32 owner = row_owner(row);
    i32 c0, c1;
    band_columns(job, g, &c0, &c1);
    for (i32 c = c0; c < c1; c++) {
        u8& f = flags[c];
        // A tile that already is a block keeps its pixels, which matters at the edges of a
        // transfer covering only part of a tile.
        if ((f & TILE_STATE_MASK) != TILE_BLOCK) {
            // The call below receives the slot's address and may change it, so the old value is
            // saved for the failure path. The flag byte is written only after success, so slot and
            // flags still agree when memory runs out. Columns before c stay acquired.
            const u64 old = slots[c];
            const u32 nf = tile_write_access_discard(&slots[c], f, true, 0, g->format, owner);
            if ((nf & TILE_STATE_MASK) != TILE_BLOCK) {
                // No block: the tile keeps what it held (not the constant pixel).
                slots[c] = old;
                return ERR_NOMEM;
            }
            f = (u8)nf;
            if (g->refcount_plane) g->refcount_plane[row][c] = 1;
        }
        // Set for blocks that existed before as well, and at acquire time, before any pixel is
        // written.
        f |= TILE_CHANGED | TILE_LEVELS_DIRTY;
    }
    return 0;
}

// Uniform blocks of tile row `row` go back to the pool as solid or empty slots.
void release_row(const FileJob* job, TileGrid* g, i32 row)
{
    // A tile row that was never made has no flags to look at and nothing to give back.
    if (!band_in_grid(g, row) || !tilegrid_row_present(g, row)) return;
    const u32 owner = row_owner(row);
    i32 c0, c1;
    band_columns(job, g, &c0, &c1);
    for (i32 c = c0; c < c1; c++) {
        u8& f = g->flag_plane[row][c];
        // Returns the tile's new flags and may replace the slot through the pointer, so the flag
        // byte must be stored afterwards or the slot would be read in the wrong state.
        const u32 nf = tile_collapse_uniform(owner, g->format, f, &g->slot_plane[row][c]);
        if ((nf & TILE_STATE_MASK) != TILE_BLOCK && g->refcount_plane) g->refcount_plane[row][c] = 0;
        f = (u8)nf;
    }
}

ErrorCode sink_acquire(FileJob* job, i32 row)
{
    job->band_row = row;
    TileGrid* g = grid_of(job);
    // band_flags and band_slots are still null here, so row_sink_write skips the pixels of such a
    // row yet counts them as progress.
    if (!band_in_grid(g, row)) return 0;
    if (!tilegrid_row_make(g, row)) return ERR_NOMEM;
    job->band_flags = g->flag_plane[row];
    job->band_slots = g->slot_plane[row];
    return acquire_row(job, g, row);
}

// The row is released while band_row still names it; only then is the band cleared. Progress is
// published here, once per band instead of once per row.
void sink_release(FileJob* job)
{
    release_row(job, grid_of(job), job->band_row);
    job->band_row = FILE_JOB_NO_BAND;
    job->band_flags = nullptr;
    job->band_slots = nullptr;
    progress_update(&job->progress);
}

// Frees the rendered blocks but keeps the pointer array, which the next band fills again.
void band_cache_drop(FileJob* job)
{
    if (!job->band_cache) return;
    for (i32 i = 0; i < job->band_cache_columns; i++) mem_free_clear(&job->band_cache[i]);
}

// Renders every present tile of tile row `row` in the transfer's columns
// through the layer's effects into blocks the cache owns; tiles without
// content stay null (read as transparent). 14 when memory runs out.
ErrorCode band_cache_load(FileJob* job, const TileGrid* g, i32 row)
{
    if (!band_in_grid(g, row)) return 0;
    // One context serves all bands: row, format and worker are set once per band, the column once
    // per tile.
    RenderContext* rc = job->band_render_context;
    rc->canvas = job->canvas;
    rc->format = g->format;
    rc->row = row;
    // Effect tiles come from the pool of the row's owner, as the sink's do.
    rc->worker = row_owner(row);
    // A tile is 32 by 32 pixels, 1024 in all, so 8 bytes per pixel need 8192 bytes.
    const size_t bytes = (size_t)g->format->bytes_per_pixel * 1024;
    i32 c0, c1;
    band_columns(job, g, &c0, &c1);
    for (i32 c = c0; c < c1; c++) {
        if (!(g->flag_plane[row][c] & TILE_STATE_MASK)) continue;
        void* block = mem_alloc(bytes);
        // Blocks rendered so far stay in the cache; row_reader_read drops them when it sees the
        // error.
        if (!block) return 14;
        rc->column = c;
        // A tile that renders to nothing is not an error: its entry stays null and reads as zero
        // pixels.
        if (!layer_render_tile(block, job->band_layer, rc)) {
            mem_free(block);
            continue;
        }
        // The cache counts columns from the grid's left edge, while the flag and slot planes take
        // the column itself. With left at -2, column 1 is entry 3.
        job->band_cache[c - g->left] = block;
    }
    return 0;
}

} // namespace

// These names expose the file-local converters. Passing one to row_sink_begin or row_reader_begin
// skips the choice by layer type and depth.
const RowConverter row_sink_bgra8_to_color = sink_color;
const RowConverter row_sink_bgra8_to_grey = sink_grey;
const RowConverter row_sink_grey8_to_mask = sink_mask;
const RowConverter row_sink_grey8_to_mask_inverted = sink_mask_inv;
const RowConverter row_reader_color_to_bgra8 = reader_color;
const RowConverter row_reader_grey_to_ga8 = reader_grey;
const RowConverter row_reader_mask_to_grey8 = reader_mask;
const RowConverter row_reader_mask_to_grey8_inverted = reader_mask_inv;

// With a null converter the layer decides: masks by the low bit of their IVLM attribute, normal
// layers by depth. An unsupported depth returns before the job is touched.
ErrorCode row_sink_begin(FileJob* job, Layer* layer, const Rect* rect, u32 weight, RowConverter converter)
{
    bool discard = false;
    if (!converter) {
        if (layer->type == LAYER_TYPE_LMSK) {
            converter = (layer->attrs[LAYER_ATTR_IVLM] & 1) ? sink_mask_inv : sink_mask;
        } else if (layer->type == LAYER_TYPE_NORM) {
            if (layer->depth == LAYER_DEPTH_COLOR)
                converter = sink_color;
            else if (layer->depth == LAYER_DEPTH_GREY)
                converter = sink_grey;
            else
                return 87;
        } else {
            // Other layer types take no pixels. The codec can still send its rows; they are
            // dropped but count as progress.
            discard = true;
        }
    }
    begin_common(job, layer, rect, weight, converter);
    // Must follow begin_common, which attaches the layer that grid_of looks at. A given converter
    // does not help a layer without a grid: its rows are discarded too.
    job->band_discard = discard || !grid_of(job) || !grid_of(job)->flag_plane ? 1 : 0;
    return 0;
}

// Rows may come in any order, but each change of tile row collapses the old band and acquires the
// new one, so rows of the same tile row should come together.
ErrorCode row_sink_write(FileJob* job, i32 x0, i32 x1, i32 y, const void* source, u32 bits_per_pixel,
                         const void* argument)
{
    if (file_job_cancelled(job)) return ERR_CANCELLED;
    i32 a, b;
    if (!clip_span(job, x0, x1, y, &a, &b)) return 0;
    if (!job->band_discard) {
        const i32 row = y >> 5;
        if (row != job->band_row) {
            if (job->band_row != FILE_JOB_NO_BAND) sink_release(job);
            if (ErrorCode e = sink_acquire(job, row)) return e;
        }
        const TileGrid* g = grid_of(job);
        if (job->band_flags) {
            const u32 bpp_tile = g->format->bytes_per_pixel;
            // The source starts at x0, so pixels clipped off on the left are skipped. With x0 at
            // 0, a at 10 and 32 bits per pixel that is 40 bytes.
            const u8* src = (const u8*)source + (size_t)(a - x0) * bits_per_pixel / 8;
            // Each pass stays inside one tile, since neighbouring tiles are separate blocks. A
            // span from 40 to 100 splits at 64 and 96.
            for (i32 x = a; x < b;) {
                const i32 c = x >> 5, end = (c + 1) * 32 < b ? (c + 1) * 32 : b;
                // Columns outside the grid write nothing, but src still moves past their pixels
                // below.
                if (c >= g->left && c < g->right) {
                    u8* block = (u8*)(uintptr_t)job->band_slots[c];
                    u8* dst = block + (size_t)bpp_tile * (size_t)((y & 31) * 32 + (x - c * 32));
                    job->band_converter(dst, src, end - x, 1, 32, 0, argument);
                }
                src += (size_t)(end - x) * bits_per_pixel / 8;
                x = end;
            }
        }
    }
    progress_add(&job->progress, (i64)(b - a) * job->band_weight);
    return 0;
}

// For parallel decoding: each of count workers calls this with its own index and opens only its
// stripe of tile rows. acquire_row picks the pool from the job system's worker count, so count
// must equal it for a worker to use its own pool. The band fields used by row_sink_write are not
// touched.
ErrorCode row_sink_open_rows(FileJob* job, i32 count, i32 index)
{
    if (job->band_discard) return 0;
    TileGrid* g = grid_of(job);
    for (i32 row = job->band_tiles.top; row < job->band_tiles.bottom; row++) {
        if (job_stripe_owner(count, row) != index) continue;
        if (ErrorCode e = acquire_row(job, g, row)) return e;
    }
    return 0;
}

// Call with the same count and index as row_sink_open_rows, once the rows' pixels are complete:
// uniform tiles lose their blocks here, so pointers from row_sink_block may no longer hold.
void row_sink_close_rows(FileJob* job, i32 count, i32 index)
{
    if (job->band_discard) return;
    TileGrid* g = grid_of(job);
    for (i32 row = job->band_tiles.top; row < job->band_tiles.bottom; row++)
        if (job_stripe_owner(count, row) == index) release_row(job, g, row);
}

// Gives direct access to a tile's pixels after row_sink_open_rows. Null means there is nothing to
// write to: a discarded transfer, a tile outside the grid or one without a block.
void* row_sink_block(FileJob* job, i32 column, i32 row)
{
    const TileGrid* g = grid_of(job);
    if (job->band_discard || !band_in_grid(g, row) || column < g->left || column >= g->right) return nullptr;
    if ((g->flag_plane[row][column] & TILE_STATE_MASK) != TILE_BLOCK) return nullptr;
    return (void*)(uintptr_t)g->slot_plane[row][column];
}

// The last band has no following row to trigger its release, so it happens here, before band_layer
// is cleared, because the release finds the grid through it.
void row_sink_end(FileJob* job)
{
    if (job->band_row != FILE_JOB_NO_BAND) {
        sink_release(job);
    } else {
        progress_update(&job->progress);
    }
    job->band_layer = nullptr;
}

ErrorCode row_reader_begin(FileJob* job, Layer* layer, const Rect* rect, u32 weight, RowConverter converter)
{
    const u32 t = layer->type;
    // Checked before any job state changes, so a refused layer leaves the job as it was.
    if (t != LAYER_TYPE_LMSK && t != LAYER_TYPE_NORM && t != LAYER_TYPE_LIWK && t != LAYER_TYPE_SHAP &&
        t != LAYER_TYPE_TEXT)
        return FILE_ERR_NO_PIXELS;
    if (!converter) {
        if (t == LAYER_TYPE_LMSK)
            converter = (layer->attrs[LAYER_ATTR_IVLM] & 1) ? reader_mask_inv : reader_mask;
        else if (layer->depth == LAYER_DEPTH_COLOR)
            converter = reader_color;
        else if (layer->depth == LAYER_DEPTH_GREY)
            converter = reader_grey;
        else
            return 87;
    }
    begin_common(job, layer, rect, weight, converter);
    // One tile row of the widest pixels: solid tiles are expanded here.
    if (!job->row_buffer) {
        // Room for 32 pixels of 8 bytes, the longest run row_reader_read converts at once. The
        // buffer stays with the job and is reused by later transfers.
        job->row_buffer = (u8*)mem_alloc(32 * 8);
        if (!job->row_buffer) return 14;
    }
    // A layer seen through its effects or paper is read as it looks: its
    // tiles are rendered one band at a time into a cache of blocks.
    const TileGrid* g = layer->levels[0];
    if (g && g->flag_plane && layer_renders_through_effects(layer)) {
        const i32 columns = g->right - g->left;
        if (job->band_cache_columns < columns) {
            mem_free_clear(&job->band_cache);
            // Zeroed before allocating, so that after a failure band_cache_drop does not walk a
            // missing array.
            job->band_cache_columns = 0;
            job->band_cache = (void**)mem_alloc_zero(sizeof(void*) * (size_t)(columns > 0 ? columns : 1));
            if (!job->band_cache) return 14;
            job->band_cache_columns = columns;
        }
        if (!job->band_render_context) {
            job->band_render_context = compose_context_create(0);
            if (!job->band_render_context) return 14;
        }
        // Set last, so rendering is switched on only when both the array and the context exist.
        job->band_render_cache = 1;
    }
    return 0;
}

ErrorCode row_reader_read(FileJob* job, i32 x0, i32 x1, i32 y, void* destination, u32 bits_per_pixel,
                          const void* argument)
{
    if (file_job_cancelled(job)) return ERR_CANCELLED;
    i32 a, b;
    // Nothing is written to destination for a row or span outside the transfer; the caller's bytes
    // stay as they were.
    if (!clip_span(job, x0, x1, y, &a, &b)) return 0;
    const i32 row = y >> 5;
    const TileGrid* g = grid_of(job);
    if (row != job->band_row) {
        // The cached blocks belong to the previous tile row and must go before the new row's are
        // stored in the same entries.
        band_cache_drop(job);
        if (job->band_row != FILE_JOB_NO_BAND) progress_update(&job->progress);
        job->band_row = row;
        const bool in = band_in_grid(g, row);
        // Outside the grid both pointers become null, and the loop below then produces zero
        // pixels.
        job->band_flags = in ? g->flag_plane[row] : nullptr;
        job->band_slots = in ? g->slot_plane[row] : nullptr;
        if (job->band_render_cache) {
            const ErrorCode e = band_cache_load(job, g, row);
            if (e) {
                band_cache_drop(job);
                // Forgetting the row makes a later read of it load the band again instead of using
                // an empty cache.
                job->band_row = FILE_JOB_NO_BAND;
                return e;
            }
        }
    }
    // Without a grid only zeros are converted, and 8 bytes per pixel still fits a full run of 32
    // in row_buffer.
    const u32 bpp_tile = g ? g->format->bytes_per_pixel : 8;
    u8* dst = (u8*)destination + (size_t)(a - x0) * bits_per_pixel / 8;
    for (i32 x = a; x < b;) {
        const i32 c = x >> 5, end = (c + 1) * 32 < b ? (c + 1) * 32 : b;
        const i32 n = end - x;
        const bool inside = job->band_flags && c >= g->left && c < g->right;
        const u32 state = inside ? job->band_flags[c] & TILE_STATE_MASK : 0;
        if (job->band_render_cache) {
            const u8* block = inside ? (const u8*)job->band_cache[c - g->left] : nullptr;
            if (block) {
                job->band_converter(dst, block + (size_t)bpp_tile * (size_t)((y & 31) * 32 + (x - c * 32)), n, 1, 32,
                                    0, argument);
            } else {
                // Zeros go through the converter instead of straight into dst, so an inverting
                // converter, for example, still gives its own result for an empty pixel.
                memset(job->row_buffer, 0, (size_t)n * bpp_tile);
                job->band_converter(dst, job->row_buffer, n, 1, 32, 0, nullptr);
            }
        } else if (state == TILE_BLOCK) {
            const u8* block = (const u8*)(uintptr_t)job->band_slots[c];
            job->band_converter(dst, block + (size_t)bpp_tile * (size_t)((y & 31) * 32 + (x - c * 32)), n, 1, 32, 0,
                                argument);
        } else {
            // A solid or empty tile: its value repeated, converted without argument.
            const u64 v = state == TILE_SOLID ? job->band_slots[c] : 0;
            // The first bpp_tile bytes of the 64-bit slot are the pixel. At 2 bytes per pixel a
            // run of 32 fills 64 bytes of the buffer.
            for (i32 i = 0; i < n; i++) memcpy(job->row_buffer + (size_t)i * bpp_tile, &v, bpp_tile);
            job->band_converter(dst, job->row_buffer, n, 1, 32, 0, nullptr);
        }
        // bits_per_pixel must match what the converter writes, or the runs of neighbouring tiles
        // would overlap or leave gaps.
        dst += (size_t)n * bits_per_pixel / 8;
        x = end;
    }
    progress_add(&job->progress, (i64)(b - a) * job->band_weight);
    return 0;
}

void row_reader_end(FileJob* job)
{
    // Must come before the array is freed, since the blocks are reached through it. row_buffer and
    // the render context stay with the job.
    band_cache_drop(job);
    mem_free_clear(&job->band_cache);
    job->band_cache_columns = 0;
    job->band_render_cache = 0;
    progress_update(&job->progress);
    job->band_layer = nullptr;
    job->band_row = FILE_JOB_NO_BAND;
    job->band_flags = nullptr;
    job->band_slots = nullptr;
}

// Affects only pixels counted from now on. As in begin_common, 0 counts as 1.
void row_reader_set_weight(FileJob* job, u32 weight)
{
    job->band_weight = weight > 1 ? weight : 1;
    progress_update(&job->progress);
}

void row_reader_progress(FileJob* job) { progress_update(&job->progress); }

namespace {

// Row y of the composite's image: a composite of rows has the band holding
// y at the image's row 0 (composed when y is outside the current one).
ErrorCode composite_image_row(FileJob* job, i32* y)
{
    // Without bands the image holds all rows and y is already right.
    if (job->intg_band_rows <= 0) return 0;
    // A negative top also forces a band to be composed. The subtraction below relies on
    // intg_band_top being that of the band holding y: with top 256, row 300 becomes 44.
    if (job->intg_band_top < 0 || *y < job->intg_band_top || *y >= job->intg_band_top + job->intg_band_rows)
        if (ErrorCode e = export_composite_band(job, *y)) return e;
    *y -= job->intg_band_top;
    return 0;
}

// Publishes progress on every 32nd row only. The weight is checked again because the composite
// readers here do not go through begin_common.
void composite_row_done(FileJob* job, i32 pixels)
{
    const u32 weight = job->band_weight > 1 ? job->band_weight : 1;
    progress_add(&job->progress, (i64)pixels * weight);
    if ((++job->band_rows_done & 31) == 0) progress_update(&job->progress);
}

// Bytes c of 16 pixels (four vectors of four) as one vector.
inline __m128i pick_component(__m128i a, __m128i b, __m128i c, __m128i d, const __m128i& pick)
{
    // Each shuffle gathers four wanted bytes in the low 32 bits; the unpacks join them to eight
    // and then sixteen, keeping pixel order from a to d.
    const __m128i ab = _mm_unpacklo_epi32(_mm_shuffle_epi8(a, pick), _mm_shuffle_epi8(b, pick));
    const __m128i cd = _mm_unpacklo_epi32(_mm_shuffle_epi8(c, pick), _mm_shuffle_epi8(d, pick));
    return _mm_unpacklo_epi64(ab, cd);
}

// The piece of row y (of the composite's image) from x on: up to a block's
// end, or a tile's where the band records tiles of one pixel. Its end, and
// either its pixels (null where the image has no block) or, for a recorded
// tile, that tile's one pixel.
struct RowPiece {
    i32 end;
    // Points at the pixel for x itself, not at the start of the block.
    const u32* pixels;
    bool recorded;
    u32 value;
};

RowPiece row_piece(const FileJob* job, Image32* image, i32 x, i32 y, i32 limit)
{
    const u8* uniform = job->intg_band_rows > 0 ? job->intg_band_uniform : nullptr;
    // Pieces end on multiples of step. From x 300 that is 512 with blocks of 256, or 320 with
    // tiles of 32. As 256 is a multiple of 32, a tile piece never crosses a block.
    const i32 step = uniform ? 32 : 256;
    RowPiece p = {((x & -step) + step) < limit ? (x & -step) + step : limit, nullptr, false, 0};
    if (uniform) {
        // y is already relative to the band, so the index is too. With 10 tiles per row, x 70 and
        // y 40 give 1 * 10 + 2 = 12.
        const size_t t = (size_t)(y >> 5) * (size_t)job->canvas->levels[0]->tiles_x + (size_t)(x >> 5);
        if (uniform[t]) {
            p.recorded = true;
            p.value = job->intg_band_value[t];
            return p;
        }
    }
    if (const u32* block = display_services.image_block(image, x, y)) p.pixels = block + (y & 255) * 256 + (x & 255);
    return p;
}

} // namespace

// Splits one row into n byte planes; components[i] is the byte of the 32-bit pixel that goes to
// planes[i], from 0 to 3. At most four planes fit, the size of picks.
ErrorCode composite_read_row_planes(FileJob* job, i32 width, i32 y, u8* const* planes, const i8* components, u32 n)
{
    if (file_job_cancelled(job)) return ERR_CANCELLED;
    Image32* image = job->levels[0];
    // Counts as success: the planes are left unwritten and no progress is added.
    if (!image || !display_services.image_block || width <= 0) return 0;
    if (ErrorCode e = composite_image_row(job, &y)) return e;
    __m128i picks[4];
    for (u32 i = 0; i < n; i++) {
        const char c = (char)components[i];
        // Component 2 picks bytes 2, 6, 10 and 14, one from each of four pixels. An index of -1
        // makes the shuffle write zero.
        picks[i] = _mm_setr_epi8(c, (char)(c + 4), (char)(c + 8), (char)(c + 12), -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                 -1, -1, -1);
    }
    for (i32 x = 0; x < width;) {
        const RowPiece p = row_piece(job, image, x, y, width);
        const i32 end = p.end;
        // A recorded tile and a missing block both give one constant byte per plane, so no pixels
        // need to be loaded.
        if (p.recorded || !p.pixels) {
            for (u32 i = 0; i < n; i++)
                memset(planes[i] + x, p.recorded ? (u8)(p.value >> (8 * components[i])) : 0, (size_t)(end - x));
            x = end;
            continue;
        }
        const u32* src = p.pixels;
        i32 k = 0;
        // src starts at x while the planes start at column 0, hence k on one side and x + k on the
        // other. The loads and stores need no alignment.
        for (; x + k + 16 <= end; k += 16) {
            const __m128i a = _mm_loadu_si128((const __m128i*)(src + k));
            const __m128i b = _mm_loadu_si128((const __m128i*)(src + k + 4));
            const __m128i c = _mm_loadu_si128((const __m128i*)(src + k + 8));
            const __m128i d = _mm_loadu_si128((const __m128i*)(src + k + 12));
            for (u32 i = 0; i < n; i++)
                _mm_storeu_si128((__m128i*)(planes[i] + x + k), pick_component(a, b, c, d, picks[i]));
        }
        // The fewer than 16 pixels left over; the shift picks the same byte as the shuffle, since
        // x86 stores the low byte first.
        for (; x + k < end; k++)
            for (u32 i = 0; i < n; i++) planes[i][x + k] = (u8)(src[k] >> (8 * components[i]));
        x = end;
    }
    composite_row_done(job, width);
    return 0;
}

// Whole 32-bit pixels are copied with no conversion, and destination begins at x0. bits_per_pixel
// only sets how far dst moves between pieces, so it must be 32 for the pieces to join up. The span
// is not clipped to the transfer's rectangle.
ErrorCode composite_read_row(FileJob* job, i32 x0, i32 x1, i32 y, void* destination, u32 bits_per_pixel)
{
    if (file_job_cancelled(job)) return ERR_CANCELLED;
    Image32* image = job->levels[0];
    if (!image || !display_services.image_block || x1 <= x0) return 0;
    if (ErrorCode e = composite_image_row(job, &y)) return e;
    u8* dst = (u8*)destination;
    for (i32 x = x0; x < x1;) {
        const RowPiece p = row_piece(job, image, x, y, x1);
        const i32 end = p.end;
        if (p.recorded) {
            u32* d = (u32*)dst;
            for (i32 i = 0; i < end - x; i++) d[i] = p.value;
        } else if (p.pixels)
            memcpy(dst, p.pixels, (size_t)(end - x) * 4);
        else
            memset(dst, 0, (size_t)(end - x) * 4);
        dst += (size_t)(end - x) * bits_per_pixel / 8;
        x = end;
    }
    composite_row_done(job, x1 - x0);
    return 0;
}
