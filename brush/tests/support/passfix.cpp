/*
 * Sets up the least a brush tile pass needs to run without a canvas: the pools and engine, one
 * colour layer, its work planes and a stroke whose hooks are wired by hand. An engine scope must
 * exist before a fixture and outlive it, because the fixture's blocks come from the pools and go
 * back to them. Tests build dabs, chain them into a copy's batch, run the passes and read the
 * pixels back from the grid. The canvas helpers at the end serve tests that need a real document
 * and selection.
 */
#include "brush/tests/support/passfix.h"

#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/levels.h"
#include "document/tilegrid.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "pixel/pixel_format.h"
#include "pixel/tilepool.h"

#include <algorithm>

// Workers start before the tile pools and the engine; the destructor goes the opposite way and
// stops them last.
EngineScope::EngineScope(i32 workers)
{
    mem_init();
    pool = workers > 0;
    if (pool) {
        job_set_worker_count_exact(workers);
        job_pool_start(nullptr, JOB_AFFINITY_NONE);
    }
    tilepool_init();
    brush_engine_init();
    // Every batch goes to the workers, whatever it costs: the tests compare
    // the pixels of the parallel passes with those of one worker.
    if (pool) brush_pass_hand_off_mode_set(BRUSH_HAND_OFF_ALWAYS);
    // Every pool takes its first batch now, so that counts only move by the
    // blocks a test takes and gives back.
    const u32 n = pool ? job_worker_count() : 1;
    for (const PixelFormat* pf : {&pf_mono16, &pf_dual16x2, &pf_color16x4})
        for (u32 w = 0; w < n; w++) pf->tile_free(w, pf->tile_alloc(w));
}

EngineScope::~EngineScope()
{
    // Put back even without a pool, so a forced hand-off does not carry over into the next test.
    brush_pass_hand_off_mode_set(BRUSH_HAND_OFF_MEASURED);
    brush_engine_term();
    tilepool_term();
    if (pool) job_pool_stop();
}

PassFixture::PassFixture(i32 w, i32 h, u32 copies) : t(10.0, copies), width(w), height(h)
{
    const Rect r = {0, 0, w, h};
    layer.type = LAYER_TYPE_NORM;
    layer.levels[0] = tilegrid_create(LAYER_TYPE_NORM, 0, &r, TILEGRID_KEPT_PLANE, 0);
    layer.pixel_format = layer.levels[0]->format;
    // Rounded up to whole tiles of 32 pixels, so a partial tile at the edge gets its entries: a
    // width of 100 gives (100 + 31) >> 5 = 4.
    planes = stroke_work_planes_create((w + 31) >> 5, (h + 31) >> 5);
    BrushStroke* s = &t.stroke;
    s->canvas_rect = r;
    s->layer = &layer;
    s->pixel_format = layer.pixel_format;
    s->planes = planes;
    s->base_batch_size = 4;
    s->flush_threshold = 64;
    s->batch_prepare = dab_batch_prepare;
    s->batch_bounds = dab_batch_bounds;
    s->tile_touch = dab_tile_touch;
    s->tile_paint = round_tile_paint;
    s->cover_own = dab_cover_own_tile;
    s->cover_free = dab_cover_free_tile;
    s->masked_paint = pf_color16x4.maskpaint_color;
    s->tile_pass = brush_tile_pass;
    s->tile_composite = brush_tile_composite;
    // The four channels all differ, so a swapped channel shows up in the painted pixel.
    for (u32 i = 0; i < copies; i++) t.copy(i)->paint_pixel = px4(0x1000, 0x2000, 0x3000, 0x4000);
}

// The grid stays the fixture's and is destroyed with it; the caller only fills its tiles.
TileGrid* PassFixture::add_selection()
{
    const Rect r = {0, 0, width, height};
    selection.type = LAYER_TYPE_MASK;
    selection.levels[0] = tilegrid_create(LAYER_TYPE_MASK, 2, &r, 0, 0);
    t.stroke.selection = &selection;
    return selection.levels[0];
}

// The destructor runs this again, so both calls must cope with planes that were already emptied.
void PassFixture::release_coverage()
{
    stroke_work_planes_clear(&t.stroke);
    stroke_deferred_release(&t.stroke);
}

PassFixture::~PassFixture()
{
    release_coverage();
    for (u32 i = 0; i < t.stroke.copy_count; i++) {
        StrokeCopy* c = t.copy(i);
        // The dabs also sit on the copy's spine and go with it once t is destroyed after this
        // body, so the batch links are only dropped.
        c->batch_first = c->secondary_first = nullptr;
    }
    // Kept copies belong to the stroke's history; here they are freed with the grid.
    TileGrid* g = layer.levels[0];
    for (i32 row = g->top; row < g->bottom; row++)
        for (i32 col = g->left; col < g->right; col++)
            if (g->flag_plane[row][col] & TILE_KEPT_BLOCK) {
                // The kept plane stores block addresses as integers; zeroing the entry leaves no
                // stale address for the grid's destruction.
                g->format->tile_free(0, (void*)(uintptr_t)g->kept_plane[row][col]);
                g->kept_plane[row][col] = 0;
            }
    tilegrid_destroy(layer.levels[0]);
    if (selection.levels[0]) tilegrid_destroy(selection.levels[0]);
    stroke_work_planes_destroy(&planes);
}

Canvas* blank_canvas(i32 w, i32 h)
{
    CanvasCreateParams p = {};
    p.format.width = w;
    p.format.height = h;
    p.format.resolution = 1857713; // 72 dpi
    Canvas* c = canvas_create(&p, CANVAS_CREATE_LAYER | CANVAS_CREATE_UNLISTED);
    if (c)
        for (u32 level = 0; level < CANVAS_LEVELS; level++) canvas_clear_level_tiles(c, &c->rect, level, 0xFF);
    return c;
}

void select_all_but(Canvas* c, i32 width, i32 height, i32 skip_col, i32 skip_row)
{
    TileGrid* sel = c->selection_layer->levels[0];
    for (i32 row = 0; row < (height + 31) / 32; row++)
        for (i32 col = 0; col < (width + 31) / 32; col++) {
            if (col == skip_col && row == skip_row) continue;
            u16* b = (u16*)pf_mono16.tile_alloc(0);
            // A sum of 70 maps to 0x4000: tile column 0 runs from 0 to 14511 (62 * 0x4000 / 70),
            // column 1 from 1638 to 16149.
            for (i32 i = 0; i < 1024; i++) b[i] = (u16)(((i % 32) + (i / 32) + col * 7) * 0x4000 / 70);
            // The row has to be present before its slot and flag planes are written.
            tilegrid_row_need(sel, row);
            sel->slot_plane[row][col] = (u64)(uintptr_t)b;
            sel->flag_plane[row][col] = TILE_BLOCK | TILE_CHANGED | TILE_LEVELS_DIRTY;
        }
    const Rect all = {0, 0, width, height};
    // The blocks went straight into the planes, so the refresh and the content flag must follow by
    // hand.
    layer_refresh_rect(c, c->selection_layer, &all);
    c->selection_has_content = 1;
}

DabNode* round_dab(StrokeCopy* copy, double x, double y, double r_in, double r_out, u16 now, u16 deferred)
{
    DabNode* d = dab_node_new(copy, true);
    d->centre_x = (float)x;
    d->centre_y = (float)y;
    // The third value is the reciprocal of the falloff width: radii 4 and 6 give 0.5. r_out must
    // be greater than r_in.
    d->set_d = {(float)r_in, (float)r_out, (float)(1.0 / (r_out - r_in))};
    d->set_b = d->set_d;
    // Rounded outwards to cover partly touched pixels: x = 10.5 with r_out = 3 gives left 7 and
    // right 14.
    d->bounds = {dab_floor(x - r_out), dab_floor(y - r_out), dab_ceil(x + r_out), dab_ceil(y + r_out)};
    d->size = (float)(2.0 * r_out);
    d->amount_now = d->amount_total = now;
    d->amount_deferred = deferred;
    d->opacity = (float)(now / 32768.0);
    return d;
}

void set_batch(StrokeCopy* copy, const std::vector<DabNode*>& dabs)
{
    copy->batch_first = nullptr;
    DabNode* prev = nullptr;
    for (DabNode* d : dabs) {
        // Each call appends to the spine, so a dab may be given to one batch only.
        dab_list_append(&copy->spine, d);
        d->batch_next = nullptr;
        if (prev)
            prev->batch_next = d;
        else
            copy->batch_first = d;
        prev = d;
    }
    // Bounds cached for an earlier batch no longer fit the new chain.
    copy->batch_rect_valid = 0;
}

u64 grid_pixel(const TileGrid* g, i32 x, i32 y) { return tilegrid_read_pixel(g, x, y); }

std::vector<u64> grid_pixels(const TileGrid* g, const Rect& r)
{
    // Sized once: growing the vector a pixel at a time was most of the
    // tile-pass tests' own time.
    const i32 w = std::max(r.right - r.left, 0), h = std::max(r.bottom - r.top, 0);
    // An empty or inverted rectangle gives an empty vector, as the sides are clamped at 0 and the
    // loops do not run.
    std::vector<u64> out((size_t)w * h);
    u64* at = out.data();
    for (i32 y = r.top; y < r.bottom; y++)
        for (i32 x = r.left; x < r.right; x++) *at++ = tilegrid_read_pixel(g, x, y);
    return out;
}
