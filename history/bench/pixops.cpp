// Layer pixel operations over a 2048 x 2048 four-channel canvas, without
// history so that every pass does the same work: a fill through an
// anti-aliased lasso selection, a lasso selection itself, a filter apply
// through that selection, and merging one layer into another; tiles per
// second with 1 worker and with all of them.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <vector>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/lassoseg.h"
#include "document/layertiles.h"
#include "document/preview.h"
#include "document/tilework.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/sarray.h"
#include "history/combine.h"
#include "history/filterapply.h"
#include "history/fill.h"
#include "history/selection.h"
#include "pixel/pixel_format.h"

namespace {

// 2048 / 32 gives 64 tiles a side, so 4096 tiles a pass. paint() also writes in bands of 64 rows,
// which divide this side evenly.
constexpr i32 kSide = 2048;

// A lasso of eight segments (two curved) over most of the canvas.
std::vector<LassoSegment> g_lasso;
// Hands out pointers into g_lasso, so make_lasso must have filled the list before a selection is
// made.
void lasso_hook(u32, void (*segment)(void*, const LassoSegment*), void* user)
{
    for (const LassoSegment& s : g_lasso) segment(user, &s);
}

void make_lasso()
{
    const Vec2 p[8] = {{100.5, 200.25}, {1000.75, 60.5},  {1900.25, 180.75}, {1980.5, 1000.5},
                       {1800.25, 1950.5}, {1000.5, 1700.25}, {150.75, 1900.5},  {60.25, 1000.75}};
    // The list gets its full size before any address in it is taken: the next pointers below point
    // at its elements, and growing it later would leave them dangling.
    g_lasso.assign(8, LassoSegment{});
    for (int k = 0; k < 8; k++) {
        LassoSegment& s = g_lasso[k];
        // Segments 1 and 5 are the curved ones.
        s.kind = k % 4 == 1 ? LASSO_SEGMENT_CUBIC : LASSO_SEGMENT_LINE;
        s.start = p[k];
        // The index wraps, so segment 7 ends at p[0] and the outline is closed.
        s.end = p[(k + 1) % 8];
        s.control[0] = {s.start.x + 300, s.start.y + 200};
        s.control[1] = {s.end.x - 300, s.end.y + 200};
        // Segment 7 keeps the null next from the assign above, which ends the chain.
        if (k < 7) s.next = &g_lasso[k + 1];
    }
    canvas_hooks.lasso_stroke_segments = lasso_hook;
}

// A negative of every pixel, as a filter's tile function.
bool negative(void*, Layer* layer, i32, i32, void* out, void*, LayerPreviewTileInfo* info)
{
    const PixelFormat* pf = layer->pixel_format;
    u16* d = (u16*)out;
    // In state 1 the source is the address of a block and is copied; in other states it is a pixel
    // value spread over the tile, with state 0 read as value 0.
    if (info->source_state == 1) pf->copy_tile(out, (void*)(uintptr_t)info->source);
    else pf->fill_tile(out, info->source_state ? info->source : 0);
    // 32 x 32 pixels of four u16 channels each; a format with fewer channels would not fit this
    // loop.
    for (i32 i = 0; i < 1024; i++) {
        u16* px = d + 4 * i;
        // Subtracts from alpha, not from a fixed maximum: alpha 0x4000 and colour 0x800 give
        // 0x3800. A colour above its alpha would wrap round; paint() stays below, its largest
        // being 2047 * 8 = 0x3ff8.
        px[0] = (u16)(px[3] - px[0]), px[1] = (u16)(px[3] - px[1]), px[2] = (u16)(px[3] - px[2]);
    }
    info->slot = (u64)(uintptr_t)out;
    info->state = 1;
    return false;
}

// Varied opaque content: a gradient of blocks.
void paint(Layer* l)
{
    std::vector<u64> row(kSide);
    for (i32 y = 0; y < kSide; y += 64) {
        // Channel 0 is in the low 16 bits and alpha in the high ones: x = 100, y = 64 gives
        // 0x4000, 0x0320, 0x0200, 0x0800 from the top. As x changes at every pixel, no tile is
        // uniform.
        for (i32 x = 0; x < kSide; x++) row[x] = (u64)0x4000 << 48 | (u64)(x * 8) << 32 | (u64)(y * 8) << 16 | 0x800;
        std::vector<u64> block((size_t)kSide * 64);
        for (i32 r = 0; r < 64; r++) std::copy(row.begin(), row.end(), block.begin() + (size_t)r * kSide);
        layer_write_rect(l, 0, y, kSide, y + 64, block.data(), kSide);
    }
}

// The values are the first benchmark argument, so the order must match the Args list at the end.
enum Op { FILL, SELECT, FILTER, MERGE };

void bm_op(benchmark::State& state)
{
    const Op op = (Op)state.range(0);
    // Argument 0 asks for 64 workers; the number really running is read back from
    // job_worker_count.
    const i32 workers = state.range(1) ? (i32)state.range(1) : 64;
    job_set_worker_count(JOB_AFFINITY_NONE, workers);
    // The pool starts first, because tilework and compose are sized by its worker count.
    if (job_pool_start(nullptr, JOB_AFFINITY_NONE) || tilework_create((i32)job_worker_count()) ||
        compose_init((i32)job_worker_count())) {
        state.SkipWithError("no worker pool");
        return;
    }
    make_lasso();
    CanvasCreateParams p = {};
    p.format.width = p.format.height = kSide;
    p.format.resolution = 1857713;
    Canvas* c = canvas_create(&p, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER | CANVAS_CREATE_UNLISTED);
    Layer* l = c ? c->current_pixel_layer : nullptr;
    if (!l) {
        state.SkipWithError("no canvas");
        return;
    }
    paint(l);
    // The other operations find the selection already made, so its cost stays out of their times;
    // for SELECT it is the timed work itself.
    if (op != SELECT) pixop_select_lasso(c, c->selection_layer, nullptr, SELECT_REPLACE, 1, 1);
    LayerCreateParams lp = {};
    lp.type = LAYER_TYPE_NORM;
    Layer* top = layer_create(c, &lp, 0);
    canvas_layer_insert(c, c->layers.first, top);
    paint(top);
    top->attrs[LAYER_ATTR_OPAC] = 50;
    canvas_rebuild_composition(c);
    // The list of layers to merge into l: just the top one, at index 0.
    SparseArray* arr = sarray_create();
    sarray_set(arr, 0, top);
    // filter_apply_tiles is passed no tile function, so negative is set up here, once and outside
    // the timing, for every operation.
    layer_preview_begin(c, l, 1, negative, 0, nullptr);
    for (auto _ : state) {
        switch (op) {
        case FILL: pixop_fill_rect(c, l, nullptr, 0x4000200010000800ull); break;
        case SELECT: pixop_select_lasso(c, c->selection_layer, nullptr, SELECT_REPLACE, 1, 1); break;
        case FILTER: filter_apply_tiles(c, l, nullptr, &c->rect, true); break;
        case MERGE: pixop_merge_layers(c, l, nullptr, &c->rect, arr, false); break;
        }
    }
    state.SetItemsProcessed(state.iterations() * (kSide / 32) * (kSide / 32));
    state.counters["workers"] = (double)job_worker_count();
    // The preview ends while its layer still exists, and the pool stops last, after what was sized
    // by it.
    layer_preview_end(c, l);
    sarray_destroy(&arr);
    canvas_destroy(&c);
    compose_term();
    tilework_destroy();
    job_pool_stop();
}

} // namespace

// (0 fill, 1 lasso selection, 2 filter apply, 3 merge) x (1 worker, 0 all).
BENCHMARK(bm_op)
    ->Args({0, 1})->Args({0, 0})->Args({1, 1})->Args({1, 0})->Args({2, 1})->Args({2, 0})->Args({3, 1})->Args({3, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // These last for the whole process, while the worker pool is started and stopped by each run
    // of bm_op.
    if (mem_init() || tilepool_init()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tilepool_term();
    return 0;
}
