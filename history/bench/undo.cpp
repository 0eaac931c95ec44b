// Undo and redo of one step that changed every tile of a 4096 x 4096
// four-channel layer (16384 tiles): the step held in memory (one exchange of
// the recorded tiles with the layer's), and the step read back from its
// step file first (the read, the decoding of every tile's delta against the
// layer, and the exchange). All workers of the pool.
//
// The first jump after a step that replaced a whole 4000 x 3000 layer (a fill
// with one value over painted tiles, or a filter changing every pixel),
// against a later jump of the same step,
// with one worker and with all of them: a fresh canvas for every iteration,
// so that the first jump meets the levels and pools the step left behind.
// The fresh-memory variant leaves the allocators no free block and no free
// page, as after a trim or on a newly opened document: the jump's new
// reduced-level blocks then come from pages the process never touched.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "document/canvas.h"
#include "document/levels.h"
#include "document/preview.h"
#include "document/tileaccess.h"
#include "document/tilework.h"
#include "foundation/afio.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/da.h"
#include "foundation/dapool.h"
#include "foundation/memmap.h"
#include "history/bench/benchhist.h"
#include "history/bgtask.h"
#include "history/fill.h"
#include "history/filterapply.h"
#include "history/histmem.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/pixop.h"
#include "history/store.h"
#include "history/tiles.h"
#include "history/undo.h"
#include "pixel/pixel_format.h"
#include "pixel/tilepool.h"

namespace {

constexpr i32 kSide = 4096;

// The recorded step: a square painted into a copy of every tile.
void paint_worker(i32 n, i32 i, void* data, void*)
{
    auto* job = (PixelOpJob*)data;
    TileGrid* g = job->layer->levels[0];
    const PixelFormat* pf = g->format;
    PixelOpTiles t;
    if (!pixop_worker_tiles(job, g, n, i, &t)) return;
    for (i32 r = t.first_row; r < t.end_row; r += t.step)
        for (i32 c = t.first_column; c < t.end_column; c++) {
            u64* slot = &g->slot_plane[r][c];
            g->flag_plane[r][c] = (u8)tile_write_access(slot, &g->kept_plane[r][c], g->flag_plane[r][c], true, 0, pf, (u32)i);
            pf->fill_rect((void*)(uintptr_t)*slot, 4, 4, 20, 20, job->value);
        }
}

struct Fixture {
    std::wstring root;
    Canvas* canvas = nullptr;
    HistorySession* step = nullptr;
    bool ok = false;

    Fixture()
    {
        job_set_worker_count(JOB_AFFINITY_NONE, 64);
        if (job_pool_start(nullptr, JOB_AFFINITY_NONE) || tilework_create((i32)job_worker_count())) return;
        history_install_canvas_hooks();
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        root = std::wstring(tmp) + L"nevbench_undo_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(root.c_str(), nullptr);
        CreateDirectoryW((root + L"\\f").c_str(), nullptr);
        history_store_set_root(root.c_str());
        canvas = bench_canvas_open(kSide, kSide);
        Layer* layer = canvas ? canvas->current_pixel_layer : nullptr;
        if (!layer || !canvas->history) return;
        CanvasHistory* h = canvas->history;
        wcscpy(h->folder, L"f");
        h->disk_history = h->keep_history = h->disk_started = 1;
        h->info_written = 1;
        h->memory_budget = 1ll << 40;
        PixelOpJob job = {0, 0, kSide, kSide, 0x4000300020001000ull, canvas, layer};
        bench_fill_blocks(job);
        history_begin_session(canvas, 2, 0);
        HistoryAction* a = history_add_action(canvas, layer, HAT_PAINT);
        pixop_run(&job, paint_worker);
        const Rect all = {0, 0, kSide, kSide};
        history_action_add_rect(a, canvas, layer, &all);
        history_action_finish_pixels(a, canvas, layer);
        history_end_session(canvas);
        step = (HistorySession*)h->steps.last;
        canvas_flush_dirty_layers(canvas);
        history_flush_history(h);
        ok = step && step->file_complete;
        // The first jump after the recording also fills the pools the level
        // rebuild draws from; the figures are those of later jumps.
        if (ok) {
            history_undo_step(canvas);
            history_redo_step(canvas);
        }
    }

    // The step's data leaves memory; its file stays.
    void release()
    {
        history_session_park(step);
        for (HistoryAction* a = (HistoryAction*)step->actions.first; a; a = a->next)
            history_action_release_data(step, a);
        canvas_freetds(canvas);
    }

    ~Fixture()
    {
        bench_canvas_close(canvas);
        tilework_destroy();
        job_pool_stop();
        history_delete_folder(L"f");
        RemoveDirectoryW(root.c_str());
    }
};

// Argument: 0 undo, 1 redo; second argument 0 in memory, 1 read from file.
void bm_jump(benchmark::State& state)
{
    const bool redo = state.range(0) != 0;
    const bool from_file = state.range(1) != 0;
    Fixture f;
    if (!f.ok) {
        state.SkipWithError("no canvas or no step file");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (redo) history_undo_step(f.canvas);
        if (from_file) f.release();
        state.ResumeTiming();
        redo ? history_redo_step(f.canvas) : history_undo_step(f.canvas);
        state.PauseTiming();
        if (!redo) history_redo_step(f.canvas);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (kSide / 32) * (kSide / 32));
    state.SetLabel(std::string(redo ? "redo" : "undo") + (from_file ? " from file" : " in memory"));
    state.counters["workers"] = (double)job_worker_count();
}

constexpr i32 kFirstWidth = 4000, kFirstHeight = 3000;

// A filter that writes the negative of every pixel into a new block.
bool negative_filter(void*, Layer* layer, i32, i32, void* out, void*, LayerPreviewTileInfo* info)
{
    const PixelFormat* pf = layer->pixel_format;
    for (i32 i = 0; i < 1024; i++) {
        const u64 p = info->source_state == 1 ? pf->get_pixel((void*)(uintptr_t)info->source, i)
                      : info->source_state == 2 ? info->source : 0;
        const u64 a = p >> 48;
        u64 n = a << 48;
        for (int k = 0; k < 3; k++) n |= (a - ((p >> (16 * k)) & 0xffff)) << (16 * k);
        pf->set_pixel(out, i, n);
    }
    info->slot = (u64)(uintptr_t)out;
    info->state = 1;
    return false;
}

// A canvas whose layer holds painted tiles (levels built), then one recorded
// step over the whole layer (a fill with one value, or a filter that changes
// every pixel), flushed as the idle pass would.
struct FillStep {
    Canvas* canvas = nullptr;
    bool ok = false;

    explicit FillStep(bool filter)
    {
        canvas = bench_canvas_open(kFirstWidth, kFirstHeight);
        Layer* layer = canvas ? canvas->current_pixel_layer : nullptr;
        if (!layer || !canvas->history) return;
        CanvasHistory* h = canvas->history;
        h->memory_budget = 1ll << 40;
        PixelOpJob job = {0, 0, kFirstWidth, kFirstHeight, 0, canvas, layer};
        bench_fill_blocks(job);
        // The painted tiles reach the reduced levels, as a brush pass would leave them.
        TileGrid* g = layer->levels[0];
        for (i32 r = g->top; r < g->bottom; r++)
            for (i32 c = g->left; c < g->right; c++)
                if (g->flag_plane[r][c] & TILE_BLOCK) g->flag_plane[r][c] |= TILE_CHANGED | TILE_LEVELS_DIRTY;
        layer_refresh_rect(canvas, layer, nullptr);
        history_begin_session(canvas, 2, 0);
        HistoryAction* a = history_add_action(canvas, layer, HAT_PAINT);
        if (filter) {
            layer_preview_begin(canvas, layer, PREVIEW_WHOLE, negative_filter, 0, nullptr);
            filter_apply_tiles(canvas, layer, a, &canvas->rect, false);
            layer_preview_end(canvas, layer);
        } else {
            pixop_fill_rect(canvas, layer, a, 0x4000300020001000ull);
        }
        history_action_finish_pixels(a, canvas, layer);
        ok = history_end_session(canvas) == 1;
        canvas_flush_dirty_layers(canvas);
    }

    ~FillStep()
    {
        bench_canvas_close(canvas);
    }
};

// Fresh memory for the next tile blocks: every free pooled block goes back
// to its allocator, every block the allocators still have free is held
// aside, and their empty pages and the free chunks go back to the system.
// What is held goes back at the end of the iteration.
struct ColdMemory {
    std::vector<std::pair<DA*, void*>> held;

    void take()
    {
        for (u32 z = TILEPOOL_ZEROED_2048; z <= TILEPOOL_ZEROED_8192; z++)
            tilepool_set_return_surplus(tilepool_set(z), tilepool_set(z - TILEPOOL_ZEROED_2048 + TILEPOOL_PRIMARY_2048),
                                        TILEPOOL_MAX_WORKERS);
        for (u32 p = TILEPOOL_PRIMARY_2048; p <= TILEPOOL_PRIMARY_1024; p++) {
            const TilePoolSet* set = tilepool_set(p);
            tilepool_set_trim_to(set, TILEPOOL_MAX_WORKERS, 0);
            DA* da = set->pools[0]->da;
            // Only blocks of pages it has: asking for more would map new ones.
            while (const u64 free = mem_da_free_count(da)) {
                void* batch[256] = {};
                const size_t got = mem_da_alloc_batch(da, batch, free < 256 ? (size_t)free : 256);
                for (size_t k = 0; k < got; k++) held.push_back({da, batch[k]});
                if (!got) break;
            }
            da_trim_cached(da);
        }
        mem_trim_chunks(0x7FFFFFFF);
    }

    void give_back()
    {
        for (auto& [da, block] : held) mem_da_free_batch(da, &block, 1);
        held.clear();
    }
};

// Arguments: workers (0 all); 0 the first undo, 1 a later undo (after an
// undo and a redo), 2 the first redo, 3 a later redo; 1 for fresh memory;
// 1 for the filter step instead of the fill.
void bm_first_jump(benchmark::State& state)
{
    const i32 workers = (i32)state.range(0);
    const i32 which = (i32)state.range(1);
    const bool cold = state.range(2) != 0;
    const bool filter = state.range(3) != 0;
    if (workers) job_set_worker_count_exact(workers);
    else job_set_worker_count(JOB_AFFINITY_NONE, 64);
    if (job_pool_start(nullptr, JOB_AFFINITY_NONE) || tilework_create((i32)job_worker_count())) {
        state.SkipWithError("no pool");
        return;
    }
    history_install_canvas_hooks();
    for (auto _ : state) {
        state.PauseTiming();
        auto* f = new FillStep(filter);
        if (!f->ok) {
            delete f;
            state.SkipWithError("no step");
            break;
        }
        const bool redo = which >= 2, later = which & 1;
        if (later) {
            history_undo_step(f->canvas);
            history_redo_step(f->canvas);
        }
        if (redo) history_undo_step(f->canvas);
        ColdMemory memory;
        if (cold) memory.take();
        state.ResumeTiming();
        redo ? history_redo_step(f->canvas) : history_undo_step(f->canvas);
        state.PauseTiming();
        delete f;
        memory.give_back();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * ((kFirstWidth + 31) / 32) * ((kFirstHeight + 31) / 32));
    static const char* const labels[] = {"first undo", "later undo", "first redo", "later redo"};
    state.SetLabel(std::string(labels[which]) + (filter ? " after a full-layer filter" : " after a full-layer fill") +
                   (cold ? ", fresh memory" : ""));
    state.counters["workers"] = (double)job_worker_count();
    tilework_destroy();
    job_pool_stop();
}

} // namespace

// Fresh memory only for the first jumps of the fill: a later jump reuses
// what the one before it gave back, and the filter's jumps take no new
// reduced-level block.
void first_jump_args(benchmark::internal::Benchmark* b)
{
    for (int workers : {1, 0}) {
        for (int which : {0, 1, 2, 3}) {
            b->Args({workers, which, 0, 0});
            if (which == 0 || which == 2) b->Args({workers, which, 1, 0});
        }
        for (int which : {0, 1, 2, 3}) b->Args({workers, which, 0, 1});
    }
}

BENCHMARK(bm_first_jump)
    ->Apply(first_jump_args)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(8);
BENCHMARK(bm_jump)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    if (mem_init() || afio_init() || tilepool_init() || history_tables_init()) return 1;
    history_set_tag_ops(&bench_tag_ops);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    history_tables_term();
    tilepool_term();
    return 0;
}
