// Undo and redo of one step that changed every tile of a 4096 x 4096
// four-channel layer (16384 tiles): the step held in memory (one exchange of
// the recorded tiles with the layer's), and the step read back from its
// step file first (the read, the decoding of every tile's delta against the
// layer, and the exchange). All workers of the pool.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <string>

#include "document/canvas.h"
#include "document/tileaccess.h"
#include "document/tilework.h"
#include "foundation/afio.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "history/bench/benchhist.h"
#include "history/bgtask.h"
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
        CanvasCreateParams p = {};
        p.format.width = p.format.height = kSide;
        p.format.resolution = 1857713;
        canvas = canvas_create(&p, CANVAS_CREATE_LAYER | CANVAS_CREATE_UNLISTED);
        Layer* layer = canvas ? canvas->current_pixel_layer : nullptr;
        if (!layer || !(canvas->history = history_create(false))) return;
        CanvasHistory* h = canvas->history;
        h->canvas = canvas;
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
        if (canvas && canvas->history) {
            history_flush_and_close(canvas->history, false);
            history_free(canvas->history);
            canvas->history = nullptr;
        }
        canvas_destroy(&canvas);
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

} // namespace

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
