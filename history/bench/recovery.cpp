// Recovery points and restore on a 2048 x 2048 canvas of 8 four-channel
// layers whose every tile is a block (32768 tiles): building a recovery point
// over all layers in memory (every tile shared into the point's parts), and a
// whole restore from the written folder (scan, headers, parts read, layers
// rebuilt and filled). All workers of the pool.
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
#include "history/docstore.h"
#include "history/histmem.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/pixop.h"
#include "history/rcvindex.h"
#include "history/rcvpoint.h"
#include "history/store.h"
#include "history/tiles.h"
#include "pixel/pixel_format.h"
#include "pixel/tilepool.h"

namespace {

constexpr i32 kSide = 2048;
constexpr int kLayers = 8;

// Set-up shared by both benchmarks. The constructor returns early at the first failure it checks
// for and sets ok only at its end, so a caller must test ok before it uses the canvas or the
// folder.
struct Fixture {
    std::wstring root;
    Canvas* canvas = nullptr;
    std::wstring folder;
    bool ok = false;

    Fixture()
    {
        job_set_worker_count(JOB_AFFINITY_NONE, 64);
        if (afio_init() || mem_init() || tilepool_init() || history_tables_init()) return;
        if (job_pool_start(nullptr, JOB_AFFINITY_NONE) || tilework_create((i32)job_worker_count())) return;
        // Tag operations and hooks are in place before the canvas is made and its history opened.
        history_set_tag_ops(&bench_tag_ops);
        history_install_canvas_hooks();
        recovery_points_install();
        layerop_init();
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        // The process id keeps two runs at the same time out of each other's folder.
        root = std::wstring(tmp) + L"nevbench_rcv_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(root.c_str(), nullptr);
        history_store_set_root(root.c_str());
        CanvasCreateParams p = {};
        p.format.width = p.format.height = kSide;
        p.format.resolution = 1857713;
        canvas = canvas_create(&p, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER | CANVAS_CREATE_UNLISTED);
        if (!canvas) return;
        // Starts at 1 because canvas_create has already made the first layer.
        for (int k = 1; k < kLayers; k++) {
            LayerCreateParams lp = {};
            lp.type = LAYER_TYPE_NORM;
            Layer* l = layer_create(canvas, &lp, LAYER_CREATE_DEFAULT_NAME);
            if (!l) return;
            canvas_layer_insert(canvas, nullptr, l);
        }
        // Numbers the layers 0 to 7, a different fill value for each.
        u64 v = 0;
        for (Layer* l = canvas->layers.first; l; l = l->next) {
            PixelOpJob job = {0, 0, kSide, kSide, v++, canvas, l};
            bench_fill_blocks(job, job.value);
        }
        HistoryOpenParams op = {canvas, L"", L"", 0};
        if (history_open_for_document(&op, true, true)) return;
        // Kept for bm_restore, which reads the same folder back.
        folder = canvas->history->folder;
        // One step starts recording; the first point is filled and written.
        history_begin_session(canvas, 2, 0);
        HistoryAction* a = history_add_action(canvas, canvas->layers.first, HAT_PAINT);
        history_action_done(a);
        history_end_session(canvas);
        // Each call does a part of the work; the loop runs until the step function reports the
        // end.
        while (!recovery_point_step(canvas)) {
        }
        // Layers and history are flushed here so that bm_restore finds the point and the step in
        // the folder.
        canvas_flush_dirty_layers(canvas);
        history_flush_history(canvas->history);
        ok = true;
    }
};

Fixture& fixture()
{
    // Built on the first call and kept until the process ends, so its cost falls outside both
    // timing loops. A failed set-up is not tried again: both benchmarks then skip.
    static Fixture f;
    return f;
}

void bm_build_point(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    CanvasHistory* h = f.canvas->history;
    // Every layer's content stamp moved on, so that each part is copied
    // again rather than shared with the previous point.
    u64 stamp = 1000000;
    for (auto _ : state) {
        // The count runs on over layers and passes: the first pass gives 1000001 to 1000008, the
        // second starts at 1000009.
        for (Layer* l = f.canvas->layers.first; l; l = l->next) l->content_stamp = ++stamp;
        HistorySession* p = history_session_create(h, HST_RCVPOINT);
        if (!p || recovery_point_begin(f.canvas, &p)) {
            state.SkipWithError("begin failed");
            return;
        }
        StepList::append(&h->recovery_points, p);
        recovery_point_finish_all(f.canvas);
        // Not written: the point goes again with its parts.
        state.PauseTiming();
        recovery_point_abandon(f.canvas);
        {
            // The lock covers both the walk over the write queue and the hand-over, and is let go
            // before the releases are served below.
            BgtaskLockGuard g;
            HistorySession* s;
            // Works from the tail and stops at an empty queue or at the first entry with a type
            // below HST_RCVPOINT, so ordinary steps queued earlier stay.
            while ((s = (HistorySession*)h->write_queue.last) && s->session_type >= HST_RCVPOINT) {
                // Unlinked and unmarked first, since s must not be touched after its release.
                StepQueueList::remove(&h->write_queue, s);
                s->on_write_queue = 0;
                history_release_step(h, s);
            }
            history_hand_over_releases(h);
        }
        // Off the list before the release, so that the list never leads to a released point.
        StepList::remove(&h->recovery_points, p);
        history_release_step(h, p);
        {
            // A second hand-over, because p was released after the first one.
            BgtaskLockGuard g;
            history_hand_over_releases(h);
        }
        // Serves the releases on this thread while the clock is stopped, so they neither pile up
        // over the passes nor count in the figures.
        bgtask_serve_inline(h);
        canvas_freetds(f.canvas);
        state.ResumeTiming();
    }
    // One pass covers 2048 x 2048 x 8 pixels, about 33.6 million; kIsRate divides the total by the
    // elapsed time, so 10 passes in a second show as about 336.
    state.counters["Mpixel/s"] = benchmark::Counter((double)kSide * kSide * kLayers * (double)state.iterations() / 1e6,
                                                     benchmark::Counter::kIsRate);
}

void bm_restore(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        RecoveryJob job = {};
        wcscpy(job.folder, f.folder.c_str());
        job.mode = RECOVERY_MODE_POINT;
        CanvasHistory* index = nullptr;
        if (history_folder_index_for_display(&index, job.folder)) {
            state.SkipWithError("index failed");
            return;
        }
        // Needs at least one point and one step in the folder, which the fixture wrote. The ids
        // are copied out here because the index that holds them is freed next.
        job.point_id = ((HistorySession*)index->scan_recovery_points.first)->step_id;
        job.target_id = ((HistorySession*)index->scan_steps.last)->step_id;
        history_index_free(&index);
        job.path = L"";
        // The open history holds the folder's info file: it is let go for
        // the restore and taken back after.
        history_info_release(f.canvas->history);
        if (recovery_load_job(&job)) {
            state.SkipWithError("restore failed");
            return;
        }
        state.PauseTiming();
        CanvasHistory* h = job.canvas->history;
        // The restored history is closed and freed before its canvas, and the pointer is cleared
        // in between so that the canvas is not destroyed with a dangling one.
        history_flush_and_close(h, false);
        history_info_release(h);
        history_free(h);
        job.canvas->history = nullptr;
        canvas_destroy(&job.canvas);
        // Taken back in every pass, since the next one begins by releasing it again.
        history_info_open(f.canvas->history);
        state.ResumeTiming();
    }
    state.counters["Mpixel/s"] = benchmark::Counter((double)kSide * kSide * kLayers * (double)state.iterations() / 1e6,
                                                     benchmark::Counter::kIsRate);
}

// Wall time is used because the work is spread over pool threads, which the main thread's CPU time
// would miss.
BENCHMARK(bm_build_point)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bm_restore)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
