// The background history thread: steps per second and file MB/s of a batch of
// queued steps written by the thread, woken as the idle pass wakes it
// (cooperative slices) or asked for a flush (the session thread waits).
#include <benchmark/benchmark.h>

#include <windows.h>

#include <cmath>
#include <string>
#include <vector>

#include "document/tilegrid.h"
#include "foundation/afio.h"
#include "foundation/memstream.h"
#include "history/bench/benchhist.h"
#include "history/bgtask.h"
#include "history/histmem.h"
#include "history/history.h"
#include "history/snapshot.h"
#include "history/stepfile.h"
#include "history/store.h"
#include "pixel/pixel_format.h"
#include "pixel/tilepool.h"

namespace {

// A soft stroke across a gradient, as a brush changes a tile.
void stroke_tiles(u16* before, u16* after, u32 seed)
{
    for (int py = 0; py < 32; py++)
        for (int px = 0; px < 32; px++) {
            // The centre moves with the seed, from x = 10 to x = 21, always at y = 17.
            double d = std::hypot(px - 10.0 - seed % 12, py - 17.0);
            // Full cover inside radius 9, then a linear fall to nothing at 15: a distance of 12
            // gives 0.5.
            double cover = d < 9 ? 1.0 : d < 15 ? (15 - d) / 6 : 0.0;
            for (u32 c = 0; c < 4; c++) {
                u16* b = before + (py * 32 + px) * 4 + c;
                u16* a = after + (py * 32 + px) * 4 + c;
                // The fourth channel is equal in both tiles, so a stroke changes only the first
                // three.
                if (c == 3) {
                    *b = *a = 0x4000;
                    continue;
                }
                *b = (u16)(0x800 + px * 200 + py * 37 * (c + 1));
                // 0x3000, 0x2A00 and 0x2400 for the three channels. The gradient can exceed the
                // paint, so the blend below relies on the difference being a signed int.
                u16 paint = (u16)(0x3000 - c * 0x600);
                *a = (u16)(*b + (paint - *b) * cover);
            }
        }
}

// Signalled by the idle hook and awaited by the benchmark. It is global because the hook is a
// plain function pointer and cannot carry a Bench.
HANDLE idle_event;

// One history with a batch of brush steps, its temporary folder and the tile blocks the steps
// point to. The constructor builds everything before it starts the thread, reset makes the same
// steps pending again for each iteration, and the destructor stops the thread before taking
// anything apart.
struct Bench {
    std::wstring root;
    CanvasHistory* h = nullptr;
    std::vector<HistorySession*> steps;
    std::vector<void*> blocks;

    Bench(int count, int side)
    {
        afio_init();
        tilepool_init();
        history_tables_init();
        history_set_tag_ops(&bench_tag_ops);
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        // The process id keeps benchmarks running at the same time out of each other's folder.
        root = std::wstring(tmp) + L"nevbench_bgtask_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(root.c_str(), nullptr);
        CreateDirectoryW((root + L"\\f").c_str(), nullptr);
        history_store_set_root(root.c_str());
        h = history_create(true);
        wcscpy(h->folder, L"f");
        h->disk_history = h->keep_history = h->disk_started = 1;
        // A budget of 1 TiB, far above the batch: 16 steps of 64 tiles, two blocks of 8 KB per
        // tile, come to 16 MB.
        h->memory_budget = 1ll << 40;
        history_info_create(h, 1, L"bench");
        for (int i = 0; i < count; i++) {
            HistorySession* s = history_session_create(h, HST_BRUSH);
            s->sequence = h->sequence++;
            HistoryAction* a = history_action_create(HAT_BRUSH);
            a->modrcf = 1;
            a->modrc = Rect{0, 0, 32 * side, 32 * side};
            a->fields.pixel.laytkey = 4;
            a->snap_before = tile_snapshot_create(a, false);
            a->snap_after = tile_snapshot_create(a, false);
            for (int r = 0; r < side; r++)
                for (int c = 0; c < side; c++) {
                    void* b = pf_color16x4.tile_alloc(0);
                    void* f = pf_color16x4.tile_alloc(0);
                    // The seed varies the stroke by step and tile: step 1, side 2, row 1, column 0
                    // gives 33, and 33 % 12 puts the centre at x = 19.
                    stroke_tiles((u16*)b, (u16*)f, (u32)(i * 31 + r * side + c));
                    blocks.push_back(b);
                    blocks.push_back(f);
                    SnapshotEntry eb{SNAP_TILE, TILE_BLOCK, (i16)c, *(u8*)b, 0, 0, {b}};
                    SnapshotEntry ea{SNAP_TILE, TILE_BLOCK, (i16)c, *(u8*)f, 0, 0, {f}};
                    tile_snapshot_append(a->snap_before, r, &eb);
                    tile_snapshot_append(a->snap_after, r, &ea);
                }
            history_session_add_action(s, a);
            s->loaded = 1;
            history_session_seal(s);
            StepList::append(&h->steps, s);
            steps.push_back(s);
        }
        static const BgtaskHooks hooks = {nullptr, [] { SetEvent(idle_event); }, nullptr, nullptr};
        // Auto-reset and initially unsignalled, so one wait uses up one signal. It must exist
        // before the thread starts, since the hook sets it.
        idle_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        bgtask_set_hooks(&hooks);
        bgtask_start();
    }

    // Every step unwritten again, its old file gone.
    void reset()
    {
        for (HistorySession* s : steps) {
            history_step_file_discard(h, s);
            s->write_state = 0;
            s->data_size = 0;
            s->file_complete = 0;
            s->unqueued = 1;
            // The byte counts return to zero so that file_bytes, read after the write, covers one
            // iteration only.
            for (HistoryAction* a = (HistoryAction*)s->actions.first; a; a = a->next) {
                a->write_state = 0;
                a->tile_row = 0;
                a->tile_bytes = a->tile_bytes_written = 0;
            }
        }
        // Queued only after every step has been put back, so the thread is given the batch in its
        // unwritten state.
        history_queue_unwritten_history(h);
    }

    u64 file_bytes(bool raw) const
    {
        u64 n = 0;
        for (HistorySession* s : steps)
            for (HistoryAction* a = (HistoryAction*)s->actions.first; a; a = a->next)
                n += raw ? a->tile_bytes : a->tile_bytes_written;
        return n;
    }

    ~Bench()
    {
        // The thread goes first, as it works on the steps and tiles released below.
        bgtask_stop();
        bgtask_set_hooks(nullptr);
        for (HistorySession* s : steps) history_step_file_discard(h, s);
        while (HistorySession* s = (HistorySession*)h->steps.first) {
            StepList::remove(&h->steps, s);
            history_session_destroy(s);
        }
        // Freed after the sessions, whose snapshots hold pointers to these blocks.
        for (void* b : blocks) pf_color16x4.tile_free(0, b);
        history_close_info(h);
        history_free(h);
        CloseHandle(idle_event);
        WIN32_FIND_DATAW d;
        HANDLE f = FindFirstFileW((root + L"\\f\\*").c_str(), &d);
        if (f != INVALID_HANDLE_VALUE) {
            // The search also returns "." and "..", for which DeleteFileW simply fails. The files
            // must go first because RemoveDirectoryW removes only empty folders.
            do DeleteFileW((root + L"\\f\\" + d.cFileName).c_str());
            while (FindNextFileW(f, &d));
            FindClose(f);
        }
        RemoveDirectoryW((root + L"\\f").c_str());
        RemoveDirectoryW(root.c_str());
        history_tables_term();
        tilepool_term();
        afio_exit();
    }
};

// range(0): 0 woken like the idle pass does, 1 a waited flush; range(1):
// tiles per side of each step's brush action.
void bm_bgtask_write(benchmark::State& state)
{
    const int count = 16;
    Bench b(count, (int)state.range(1));
    const bool flush = state.range(0) != 0;
    u64 bytes = 0, raw = 0, steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        b.reset();
        // Drops a signal left from setup or an earlier pass, which would otherwise end the wait
        // below at once.
        ResetEvent(idle_event);
        state.ResumeTiming();
        if (flush) {
            history_flush_history(b.h);
        } else {
            bgtask_wake_if_pending();
            WaitForSingleObject(idle_event, INFINITE);
        }
        bytes += b.file_bytes(false);
        raw += b.file_bytes(true);
        steps += count;
    }
    state.SetBytesProcessed((i64)bytes);
    state.counters["raw_tile_bytes_per_second"] = benchmark::Counter((double)raw, benchmark::Counter::kIsRate);
    state.counters["steps_per_second"] = benchmark::Counter((double)steps, benchmark::Counter::kIsRate);
    state.SetLabel(std::string(flush ? "flush" : "idle wake-up") + ", " + std::to_string(count) + " steps of " +
                   std::to_string(state.range(1) * state.range(1)) + " tiles");
}
// Four runs: both wake-up modes with 4 and with 64 tiles per step. Real time is used because the
// writing happens on another thread while this one waits, so its own CPU time would say little and
// inflate the rates.
BENCHMARK(bm_bgtask_write)->ArgsProduct({{0, 1}, {2, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
