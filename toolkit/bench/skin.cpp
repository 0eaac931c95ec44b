// The built-in skin: milliseconds to make one DPI scale of both tables
// (decode, check and prepare with every image rendered, and the five
// fonts); the colour wheel's vector program run on request; and a window
// frame with caption and buttons drawn from its pieces.
#include <benchmark/benchmark.h>

#include "foundation/mem.h"
#include "toolkit/gdi.h"
#include "toolkit/skin.h"

namespace {

void start()
{
    mem_init();
    gdi_init();
}

void bm_skin_prepare_scale(benchmark::State& state)
{
    start();
    const int dpi = (int)state.range(0);
    surface_scratch_ensure(dpi);
    for (auto _ : state) {
        SkinScale* sc = skin_scale_get(skin_set_create(0), dpi, true);
        benchmark::DoNotOptimize(sc);
        if (!sc) state.SkipWithError("the built-in skin did not prepare");
        skin_sets_destroy();
    }
}

void bm_skin_vector_program(benchmark::State& state)
{
    start();
    const int side = (int)state.range(0);
    SkinContext c;
    if (skin_ui_init(96, 0) != 0) {
        state.SkipWithError("the built-in skin did not prepare");
        return;
    }
    c = *skin_ui_context();
    Surface* s = surface_create(SURFACE_MEMORY, 32, side, side);
    const float ring = 0.25f;
    for (auto _ : state) {
        skin_vector_draw(s, side, side, true, &c, 0x20006, 0, &ring, 1, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (i64)side * side);
    surface_destroy(&s);
    skin_ui_exit();
}

void bm_skin_draw_frame(benchmark::State& state)
{
    start();
    if (skin_ui_init(96, 0) != 0) {
        state.SkipWithError("the built-in skin did not prepare");
        return;
    }
    const SkinContext* c = skin_ui_context();
    const Rect outer = {0, 0, (i32)state.range(0), (i32)state.range(0) * 3 / 4};
    Surface* s = surface_create(SURFACE_MEMORY, 32, outer.right, outer.bottom);
    const SkinPart* frame = skin_part(c, 0x30001);
    for (auto _ : state) {
        // The frame, the caption bar, the title place and the four buttons.
        for (u32 piece : {0u, 4u, 6u, 7u, 8u, 10u}) skin_piece_draw(s, &outer, frame, piece, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (i64)outer.right * outer.bottom);
    surface_destroy(&s);
    skin_ui_exit();
}

} // namespace

BENCHMARK(bm_skin_prepare_scale)->Arg(96)->Arg(144)->Arg(192)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_skin_vector_program)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_skin_draw_frame)->Arg(400)->Arg(1600)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
