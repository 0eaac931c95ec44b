// Overlay work of a 3840 x 2160 view: staging a brush circle in list 14 and
// moving it into the displayed set (rasterisation and merge, as the redraw
// does per mouse move), and one outline step over every tile of the view.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "foundation/mem.h"
#include "pixel/disp.h"
#include "raster/vraster.h"
#include "view/overlay.h"
#include "view/viewrender.h"

namespace {

constexpr i32 kW = 3840, kH = 2160;

ViewRender* make_render()
{
    mem_init();
    vraster_init();
    Image32* none[VIEW_LEVELS] = {};
    ViewRender* r = view_render_create(VIEW_RENDER_CANVAS, none, 96);
    ViewTransform& t = r->xform;
    t.canvas_width = 4000, t.canvas_height = 3000;
    double c[2] = {2000, 1500};
    view_xform_set(&t, 0x10000, 0, 0, 0, c);
    Rect vis;
    view_xform_set_client(&t, kW / 2, kH / 2, kW, kH, &vis);
    r->visible_tiles = Rect{vis.left >> 4, vis.top >> 4, (vis.right + 15) >> 4, (vis.bottom + 15) >> 4};
    return r;
}

void BM_BrushCircleRedraw(benchmark::State& state)
{
    ViewRender* r = make_render();
    double x = 1000;
    for (auto _ : state) {
        // The brush cursor moves by a few pixels per mouse move.
        x = x > 3000 ? 1000 : x + 3;
        overlay_add_ellipse(r->overlays_staged, 14, Vec2{x, 1500}, Vec2{1, 0}, 60, 60, 1.5,
                            OVERLAY_SIZE_B_CANVAS, 0xFF000000u);
        Rect out;
        view_rasterize_changes(r->overlays_staged, &r->visible_tiles, &r->xform);
        view_render_overlay_changes(r, 1u << 14, &out);
        benchmark::DoNotOptimize(out);
    }
    view_render_free(&r);
}
BENCHMARK(BM_BrushCircleRedraw)->Unit(benchmark::kMicrosecond);

void BM_OutlineStepAllTiles(benchmark::State& state)
{
    ViewRender* r = make_render();
    ViewResampleParams params = {};
    r->sampler = &params;
    r->unit_fx[0] = r->unit_fx[3] = 65536;
    r->unit_fx16[0] = r->unit_fx16[3] = 16 * 65536;
    const i32 tw = kW / 16, th = kH / 16;
    std::vector<u32> pixels((size_t)kW * kH, 0x00808080u);
    std::vector<u32> bases((size_t)tw * th * 256);
    std::vector<DisplayTile> tiles((size_t)tw * th);
    for (size_t k = 0; k < tiles.size(); k++) {
        std::memset(&tiles[k], 0, sizeof(DisplayTile));
        tiles[k].base = &bases[k * 256];
        tiles[k].planes = 0x8000;
        // Selection covering the whole canvas: every tile has outline rows.
        std::memset(tiles[k].outline_mask, 0xFF, 32);
    }
    for (auto _ : state) {
        r->outline_phase++;
        for (i32 ty = 0; ty < th; ty++)
            for (i32 tx = 0; tx < tw; tx++)
                display_tile_compose(r, &tiles[(size_t)ty * tw + tx], tx, ty,
                                     (u8*)&pixels[(size_t)ty * 16 * kW + tx * 16], kW * 4, DTILE_OUTLINE);
        benchmark::DoNotOptimize(pixels.data());
    }
    r->sampler = nullptr;
    view_render_free(&r);
}
BENCHMARK(BM_OutlineStepAllTiles)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
