// Tile reads and writes of the layer pixel operations and the walk over the
// tiles a rasteriser covers.
#include "history/pixtile.h"

#include <cstring>

#include "document/tilegrid.h"
#include "document/canvas.h"
#include "document/compose.h"
#include "document/tileaccess.h"
#include "document/tilework.h"
#include "foundation/err.h"
#include "history/pixop.h"
#include "pixel/mask.h"
#include "pixel/pixel_format.h"
#include "raster/vraster_cover.h"

// Returns 1 for a block (word is its address), 2 for a solid tile (word is its value) and 0 for an
// empty tile or a position outside the grid, with word 0.
u32 pixtile_read(const TileGrid* g, i32 c, i32 r, u64* word)
{
    *word = 0;
    if (!g || !g->flag_plane || c < g->left || c >= g->right || r < g->top || r >= g->bottom) return 0;
    const u32 s = g->flag_plane[r][c] & TILE_STATE_MASK;
    if (s == TILE_BLOCK) {
        *word = g->slot_plane[r][c];
        return 1;
    }
    if (s == TILE_SOLID) {
        *word = g->slot_plane[r][c];
        return 2;
    }
    return 0;
}

void* pixtile_write(TileGrid* g, i32 c, i32 r, bool need_block, u64 value, u32 worker, bool history)
{
    // The row has to exist before the references below are taken into its planes.
    tilegrid_row_need(g, r);
    u8& f = g->flag_plane[r][c];
    u64& slot = g->slot_plane[r][c];
    if (history && g->kept_plane)
        f = (u8)tile_write_access(&slot, &g->kept_plane[r][c], f, need_block, value, g->format, worker);
    else
        f = (u8)tile_write_unrecorded(g, c, r, need_block, value, worker);
    // Null does not mean failure: without need_block the write is already complete, and the caller
    // has nothing to draw into.
    return need_block && (f & TILE_STATE_MASK) == TILE_BLOCK ? pixtile_block(slot) : nullptr;
}

// Only flags and slot are updated here. The count plane is not, so a block that becomes solid
// needs pixtile_own_count afterwards.
void pixtile_collapse(TileGrid* g, i32 c, i32 r, u32 worker)
{
    g->flag_plane[r][c] = (u8)tile_collapse_uniform(worker, g->format, g->flag_plane[r][c], &g->slot_plane[r][c]);
}

// Overwrites the count with the grid's own share, so it suits only tiles whose block has no other
// holder; a count of 2 would be lost.
void pixtile_own_count(TileGrid* g, i32 c, i32 r)
{
    if (g->refcount_plane) g->refcount_plane[r][c] = (g->flag_plane[r][c] & TILE_STATE_MASK) == TILE_BLOCK ? 1 : 0;
}

CoverageContext* pixtile_coverage_context(TileWorkRecord* w, const VectorRasteriser* r)
{
    // The context belongs to the worker and is reused. Both shifts must be 5, since the walk
    // treats one raster unit as one 32-pixel tile.
    auto* ctx = (CoverageContext*)w->raster;
    if (!ctx || ctx->shift != 5 || r->shift != 5 || vraster_coverage_prepare(ctx, r) != 0) err_abort();
    return ctx;
}

namespace {

// A coverage block reported as what it is: nothing, one value, or the block.
void classify(TileCoverage* cov, u16* block, bool binary)
{
    // Binarizing comes first, so that a block whose soft values all turn out equal is reported as
    // one value.
    if (binary) pf_mono16_binarize_tile(block, block);
    if (pf_mono16.is_uniform(block, 1024)) {
        cov->value = block[0];
        cov->kind = block[0] ? TILECOV_SOLID : TILECOV_NONE;
        cov->block = nullptr;
        return;
    }
    cov->kind = TILECOV_BLOCK;
    // This is the worker's own buffer, which the next examined tile overwrites, so a visitor has
    // to use it before returning.
    cov->block = block;
}

} // namespace

void pixtile_walk_coverage(const VectorRasteriser* r, CoverageContext* ctx, TileWorkRecord* w, i32 row, i32 first,
                           i32 end, bool every_column, bool binary, const CoverageVisit* visit)
{
    const TileCoverage none = {TILECOV_NONE, 0, nullptr};
    i32 x0 = 0, x1 = 0;
    BucketEntry* e = vraster_row_begin(r, ctx, row, &x0, &x1);
    if (!e || x0 >= x1) {
        if (every_column)
            for (i32 c = first; c < end; c++) visit->tile(visit->data, w, c, row, &none);
        return;
    }
    if (every_column)
        for (i32 c = first; c < end && c < x0; c++) visit->tile(visit->data, w, c, row, &none);
    e = vraster_sweep_mask(r, ctx, row, x0, x1, e, nullptr, nullptr);
    u16* buf = w->coverage;
    int carried = 0; // what the last examined tile carries: 0 nothing, 1 uniform, 2 mixed
    u16 uniform = 0;
    // Starts at x0 even when that lies left of first, because coverage carried into a tile comes
    // from the tiles before it. Tiles out of range are worked out but not reported.
    for (i32 u = 0; u < x1 - x0; u++) {
        const i32 c = x0 + u;
        const bool in_range = c >= first && c < end;
        TileCoverage cov = none;
        // A tile without cells repeats what was carried in, so nothing is drawn for it unless that
        // was mixed. In binary mode a carried 0x1000 is reported as 0x4000.
        if (!vraster_unit_has_cells(ctx, u) && carried != 2) {
            if (carried == 1) cov = {TILECOV_SOLID, (u16)(binary && uniform ? 0x4000 : uniform), nullptr};
        } else {
            carried = vraster_cell_mask16(r, ctx, u, buf, 32, &uniform);
            if (in_range) classify(&cov, buf, binary);
        }
        if (in_range && (cov.kind != TILECOV_NONE || every_column)) visit->tile(visit->data, w, c, row, &cov);
    }
    vraster_row_end(r, ctx, x1 - x0);
    // Starting at the larger of x1 and first keeps columns in range: with x1 = 2 and first = 4 it
    // begins at 4.
    if (every_column)
        for (i32 c = x1 > first ? x1 : first; c < end; c++) visit->tile(visit->data, w, c, row, &none);
}

RenderContext* pixtile_compose_begin(Canvas* canvas, TileWorkRecord* w, i32 c, i32 r, u32 state, u64 word)
{
    // The context is kept per worker, so the fields set below replace what the previous tile left
    // in them.
    RenderContext* rc = compose_context(w->worker);
    if (!rc) err_abort();
    rc->column = c;
    rc->row = r;
    rc->level = 0;
    rc->canvas = canvas;
    rc->format = canvas->pixel_format ? canvas->pixel_format : &pf_color16x4;
    rc->selection_tile = nullptr;
    rc->selection_state = 0;
    CompositeSlot* top = &rc->slots[0];
    top->value = state ? word : 0;
    // state and word are as pixtile_read returns them: 1 makes the word a block address, 2 leaves
    // it a plain pixel value, and 0 starts from an empty slot whatever the word holds.
    top->state = state == 1 ? COMPOSITE_SLOT_BLOCK : 0;
    top->materialised = 0;
    return rc;
}
