// The view renderer module and records: start and its service slots, DPI,
// the checker surface, the outline switch and its job, the tile pools
// striped by tile row for 1, 3 and 8 workers, and the pool trim with its
// interruption and its place in the idle pass.
#include <gtest/gtest.h>

#include <vector>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/display.h"
#include "foundation/dapool.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "pixel/tilepool.h"
#include "raster/vraster_cover.h"
#include "view/tests/support/viewtest.h"
#include "view/viewcore.h"

namespace {

bool g_waits;

struct Renderer : ::testing::Test {
    bool pool = false;
    void SetUp() override { ASSERT_EQ(mem_init(), 0); }
    void start(i32 workers, bool with_pool = true)
    {
        stop();
        job_set_worker_count_exact(workers);
        if (with_pool) {
            ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
            pool = true;
        }
        ASSERT_EQ(view_module_init(), 0);
        ASSERT_EQ(view_module.workers, workers);
    }
    void stop()
    {
        view_module_term();
        if (pool) job_pool_stop();
        pool = false;
    }
    void TearDown() override
    {
        stop();
        view_set_session_poll(nullptr);
        job_set_worker_count_exact(1);
    }
    static std::vector<u64> pool_counts()
    {
        std::vector<u64> v;
        for (i32 i = 0; i < view_module.workers; i++) v.push_back(view_module.tile_pools[i]->count);
        return v;
    }
    static void warm_pools(u64 n)
    {
        for (i32 i = 0; i < view_module.workers; i++) ASSERT_EQ(dapool_refill(view_module.tile_pools[i], n), 0);
    }
};

TEST_F(Renderer, StartFillsEverySlotAndStopClearsThem)
{
    start(3, false);
    EXPECT_NE(canvas_hooks.view_pools_trim, nullptr);
    EXPECT_NE(canvas_hooks.views_take_levels, nullptr);
    EXPECT_NE(canvas_hooks.active_view_take_levels, nullptr);
    EXPECT_NE(canvas_hooks.render_lock, nullptr);
    EXPECT_NE(canvas_hooks.image_create, nullptr);
    const DisplayServices& d = display_services;
    EXPECT_NE(d.view_full_redraw, nullptr);
    EXPECT_NE(d.view_take_change_bits, nullptr);
    EXPECT_NE(d.view_xform_vector, nullptr);
    EXPECT_NE(d.view_origin, nullptr);
    EXPECT_NE(d.views_shift, nullptr);
    EXPECT_NE(d.display_settings, nullptr);
    EXPECT_NE(d.image_block, nullptr);
    EXPECT_NE(view_module.front, nullptr);
    EXPECT_NE(view_module.back, nullptr);
    for (i32 i = 0; i < 3; i++) {
        EXPECT_NE(view_module.tile_pools[i], nullptr);
        EXPECT_NE(view_module.slots[i].scratch, nullptr);
        EXPECT_NE(view_module.slots[i].coverage, nullptr);
    }
    // Both locks are recursive and usable.
    view_render_lock();
    view_render_lock();
    view_geometry_lock();
    view_geometry_unlock();
    view_render_unlock();
    view_render_unlock();
    view_module_term();
    EXPECT_EQ(canvas_hooks.view_pools_trim, nullptr);
    EXPECT_EQ(canvas_hooks.views_take_levels, nullptr);
    EXPECT_EQ(display_services.view_full_redraw, nullptr);
    EXPECT_EQ(view_module.front, nullptr);
    view_module_term(); // a second stop does nothing
}

// A start that failed part-way (no screen buffer can be made for a broken
// virtual screen) answers -1 again when called again, rather than success
// over a half-made module; the stop frees what was made and a later start
// works.
TEST_F(Renderer, StartAfterAFailedStartFailsUntilStopped)
{
    job_set_worker_count_exact(2);
    screen_buffer_set_virtual_screen(-5000, -5000);
    EXPECT_EQ(view_module_init(), -1);
    EXPECT_EQ(view_module.front, nullptr);
    EXPECT_EQ(view_module_init(), -1);
    view_module_term();
    view_module_term();
    screen_buffer_set_virtual_screen(1600, 1000);
    EXPECT_EQ(view_module_init(), 0);
    EXPECT_NE(view_module.front, nullptr);
    EXPECT_NE(view_module.checker, nullptr);
    EXPECT_EQ(view_module_init(), 0); // started: a second start is harmless
    view_module_term();
    screen_buffer_set_virtual_screen(0, 0);
}

TEST_F(Renderer, DpiScaleAndCheckerSurface)
{
    start(1, false);
    ViewRender* r = view_render_create(VIEW_RENDER_CANVAS, nullptr, 144);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->dpi_scale, 384);
    EXPECT_EQ(r->dpi_inverse, 170);
    view_render_set_dpi(r, 96);
    EXPECT_EQ(r->dpi_scale, 256);
    EXPECT_EQ(r->dpi_inverse, 256);
    view_render_set_dpi(r, 120);
    EXPECT_EQ(r->dpi_scale, 320);
    EXPECT_EQ(r->dpi_inverse, 204);
    // Fresh record: stale layout, geometry pending, plane mode 1, no levels.
    EXPECT_EQ(r->layout_stale, 1);
    EXPECT_EQ(r->geometry_pending, 1);
    for (u8 m : r->plane_mode) EXPECT_EQ(m, 1);
    for (Image32* l : r->levels) EXPECT_EQ(l, nullptr);
    EXPECT_EQ(r->region_capacity, 512);
    overlay_set_mode(r, 8, 2);
    overlay_set_mode(r, 3, 7); // any other value is mode 0
    overlay_set_mode(r, 15, 2); // no such list
    EXPECT_EQ(r->plane_mode[8], 2);
    EXPECT_EQ(r->plane_mode[3], 0);
    view_render_free(&r);
    EXPECT_EQ(r, nullptr);
    view_render_free(&r); // null: nothing

    const u32* c = view_checker_pixels();
    ASSERT_NE(c, nullptr);
    for (i32 y = 0; y < 256; y++)
        for (i32 x = 0; x < 256; x++)
            ASSERT_EQ(c[y * 256 + x], (x / 16 + y / 16) % 2 ? 0xF0F0F0u : 0xE0E0E0u) << x << "," << y;
}

TEST_F(Renderer, SelectionOutlineSwitch)
{
    start(1, false);
    ViewRender* r = view_render_create(VIEW_RENDER_CANVAS, nullptr, 96);
    ASSERT_NE(r, nullptr);
    struct {
        u8 shown, active, has;
        bool changed;
        u8 out_shown, out_animated;
    } steps[] = {
        {0, 1, 1, false, 0, 0}, // already hidden and still
        {1, 0, 1, true, 1, 0},  {1, 1, 1, true, 1, 1}, {1, 1, 1, false, 1, 1},
        {1, 1, 0, true, 1, 0},  {1, 1, 1, true, 1, 1}, {0, 1, 1, true, 0, 0}, // hidden clears animated
        {0, 0, 0, false, 0, 0},
    };
    for (auto& s : steps) {
        EXPECT_EQ(view_set_selection_outline(r, s.shown, s.active, s.has), s.changed);
        EXPECT_EQ(r->outline_shown, s.out_shown);
        EXPECT_EQ(r->outline_animated, s.out_animated);
    }
    EXPECT_FALSE(view_set_selection_outline(nullptr, 1, 1, 1));
    view_render_free(&r);
}

// Every visible tile gets a display tile with only an outline; some have a
// saved base. The outline switch (animated -> still) drops them, restoring
// the bases, each record going back to its row's pool.
TEST_F(Renderer, OutlineSwitchJobReturnsTilesToTheirRowsPools)
{
    std::vector<u32> reference;
    for (i32 workers : {1, 2, 3, 8}) {
        start(workers);
        warm_pools(2048);
        const std::vector<u64> base = pool_counts();
        ViewRender* r = view_render_create(VIEW_RENDER_CANVAS, nullptr, 96);
        ASSERT_NE(r, nullptr);
        const ViewTransform t = viewtest_transform(2000, 2000, 500, 300, 1000, 1000);
        view_render_set_geometry(r, 2, &t);
        view_set_selection_outline(r, 1, 1, 1);
        DisplayTileMap* m = r->map;
        const Rect& v = m->visible_tiles;
        for (i32 ty = v.top; ty < v.bottom; ty++)
            for (i32 tx = v.left; tx < v.right; tx++) {
                DisplayTile* tile = display_tile_take(ty);
                ASSERT_NE(tile, nullptr);
                ASSERT_EQ(tile->worker, ty % workers);
                tile->planes = 0x8000;
                if ((tx + ty) % 3 == 0) {
                    tile->base_saved = 1;
                    for (i32 i = 0; i < 256; i++) tile->base[i] = (u32)(tx * 7919 + ty * 104729 + i);
                }
                m->tile[tilemap_index(m, tx, ty)] = tile;
                m->flags[tilemap_index(m, tx, ty)] |= DTILE_OUTLINE;
            }
        EXPECT_TRUE(view_set_selection_outline(r, 1, 1, 0));
        for (i32 ty = v.top; ty < v.bottom; ty++)
            for (i32 tx = v.left; tx < v.right; tx++) {
                ASSERT_EQ(m->tile[tilemap_index(m, tx, ty)], nullptr);
                ASSERT_EQ(tilemap_flag(m, tx, ty) & DTILE_OUTLINE, 0);
            }
        EXPECT_EQ(pool_counts(), base);
        // The visible pixels: the restored bases, the same for every worker count.
        std::vector<u32> px;
        for (i32 ty = v.top; ty < v.bottom; ty++)
            for (i32 tx = v.left; tx < v.right; tx++) {
                if ((tx + ty) % 3) continue;
                const DisplayBlock* b = *tilemap_block_at(m, tx >> 4, ty >> 4);
                const u32* p = b->pixels + (ty & 15) * 16 * 256 + (tx & 15) * 16;
                for (i32 y = 0; y < 16; y++)
                    for (i32 x = 0; x < 16; x++) {
                        ASSERT_EQ(p[y * 256 + x], (u32)(tx * 7919 + ty * 104729 + y * 16 + x));
                        px.push_back(p[y * 256 + x]);
                    }
            }
        if (reference.empty()) reference = px;
        EXPECT_EQ(px, reference) << workers;
        view_render_free(&r);
        EXPECT_EQ(pool_counts(), base);
    }
}

// Tiles of row y come from and go back to the pool of worker y mod n,
// through takes, a scroll relayout that keeps some and drops others, a
// switch of the overlays and the record's release.
TEST_F(Renderer, TilesOfRowYUsePoolYModN)
{
    for (i32 workers : {1, 3, 8}) {
        start(workers, false);
        warm_pools(4096);
        const std::vector<u64> base = pool_counts();
        ViewRender* r = view_render_create(VIEW_RENDER_CANVAS, nullptr, 96);
        ASSERT_NE(r, nullptr);
        // Near render pixel 0, so that tile rows run negative too.
        ViewTransform t = viewtest_transform(3000, 3000, 640, 480, 100, 50);
        view_render_set_geometry(r, 2, &t);
        DisplayTileMap* m = r->map;
        std::vector<u64> taken(workers, 0);
        for (i32 ty = m->render_tiles.top; ty < m->render_tiles.bottom; ty++)
            for (i32 tx = m->render_tiles.left; tx < m->render_tiles.right; tx++) {
                DisplayTile* tile = display_tile_take(ty);
                ASSERT_NE(tile, nullptr);
                EXPECT_EQ(tile->worker, ((ty % workers) + workers) % workers);
                m->tile[tilemap_index(m, tx, ty)] = tile;
                taken[tile->worker] += 2; // the record and its base
            }
        for (i32 w = 0; w < workers; w++) EXPECT_EQ(pool_counts()[w], base[w] - taken[w]) << w;
        // Scroll by 5 tile rows and 3 columns: the tiles left behind go back
        // to their rows' pools, the kept ones stay taken.
        viewtest_scroll(&t, 48, 80, 640, 480);
        view_render_set_geometry(r, 1, &t);
        m = r->map;
        std::vector<u64> held(workers, 0);
        for (i32 ty = m->tiles.top; ty < m->tiles.bottom; ty++)
            for (i32 tx = m->tiles.left; tx < m->tiles.right; tx++)
                if (DisplayTile* tile = m->tile[tilemap_index(m, tx, ty)]) {
                    EXPECT_EQ(tile->worker, ((ty % workers) + workers) % workers);
                    held[tile->worker] += 2;
                }
        for (i32 w = 0; w < workers; w++) EXPECT_EQ(pool_counts()[w], base[w] - held[w]) << w;
        // Overlays off drops every visible tile.
        view_set_overlays_shown(r, 1);
        view_set_overlays_shown(r, 0);
        const Rect& v = m->visible_tiles;
        for (i32 ty = v.top; ty < v.bottom; ty++)
            for (i32 tx = v.left; tx < v.right; tx++) ASSERT_EQ(m->tile[tilemap_index(m, tx, ty)], nullptr);
        view_render_free(&r);
        EXPECT_EQ(pool_counts(), base) << workers;
    }
}

TEST_F(Renderer, TrimStopsAfterOneRoundWhenASessionWaits)
{
    start(3, false);
    warm_pools(2000);
    for (i32 i = 0; i < 3; i++) {
        CoverageContext* c = view_module.slots[i].coverage;
        ASSERT_EQ(dapool_refill(c->piece_pool, 600), 0);
        ASSERT_EQ(dapool_refill(c->band_pool, 600), 0);
        ASSERT_EQ(dapool_refill(c->cell_pool, 300), 0);
    }
    auto coverage_counts = [] {
        std::vector<u64> v;
        for (i32 i = 0; i < 3; i++) {
            CoverageContext* c = view_module.slots[i].coverage;
            v.push_back(c->piece_pool->count);
            v.push_back(c->band_pool->count);
            v.push_back(c->cell_pool->count);
        }
        return v;
    };
    const std::vector<u64> tiles0 = pool_counts(), cover0 = coverage_counts();
    view_set_session_poll([] { return g_waits; });
    g_waits = true;
    EXPECT_FALSE(view_pools_trim(false));
    // One round: 256 / 3 = 85 blocks from each tile pool, nothing else.
    for (i32 i = 0; i < 3; i++) EXPECT_EQ(pool_counts()[i], tiles0[i] - 85);
    EXPECT_EQ(coverage_counts(), cover0);
    g_waits = false;
    EXPECT_TRUE(view_pools_trim(true));
    for (u64 c : pool_counts()) EXPECT_EQ(c, 1024u);
    for (u64 c : coverage_counts()) EXPECT_LE(c, 1024u);
    EXPECT_TRUE(view_pools_trim(false));
    for (u64 c : pool_counts()) EXPECT_EQ(c, 128u);
    for (u64 c : coverage_counts()) EXPECT_LE(c, 128u);
}

// The idle pass's memory step reaches the trim: 1024 per pool while a canvas
// is current, 128 otherwise.
TEST_F(Renderer, IdleMemoryStepTrimsTheViewPools)
{
    ASSERT_EQ(tilepool_init(), 0);
    start(2, false);
    view_set_session_poll([] { return false; });
    warm_pools(3000);
    static Canvas* current;
    CanvasCreateParams p = {};
    p.format.width = 64;
    p.format.height = 64;
    p.format.resolution = 1857713;
    current = canvas_create(&p, CANVAS_CREATE_UNLISTED);
    ASSERT_NE(current, nullptr);
    canvas_hooks.current_canvas = [] { return current; };
    EXPECT_TRUE(tilepool_idle_memory_step());
    for (u64 c : pool_counts()) EXPECT_EQ(c, 1024u);
    canvas_hooks.current_canvas = nullptr;
    EXPECT_TRUE(tilepool_idle_memory_step());
    for (u64 c : pool_counts()) EXPECT_EQ(c, 128u);
    canvas_destroy(&current);
    stop();
    tilepool_term();
}

} // namespace
