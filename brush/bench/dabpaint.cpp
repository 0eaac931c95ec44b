// Round dabs painted per second into a colour layer through the whole tile
// pass (mark, coverage, copy-on-write, masked paint), in batches of 8 dabs
// along a line, on one worker and on every worker of the pool.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "brush/batch.h"
#include "brush/copy.h"
#include "brush/engine.h"
#include "brush/tilepass.h"
#include "document/layer.h"
#include "document/tilegrid.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "pixel/brushcov.h"
#include "pixel/maskpaint.h"
#include "pixel/pixel_format.h"
#include "pixel/tilepool.h"

namespace {

constexpr i32 kSize = 2048;

// fmod(a, m) for 0 <= a < 2^50 and a whole m, inv = 1 / m: the library
// call cost a small dab's batch nearly a tenth of its time. k m is a whole
// number and a - k m, the difference within 2 m of fmod's exact result, is
// exact; the rounded quotient can put k one off, which the corrections undo.
inline double wrap(double a, double m, double inv)
{
    double r = a - std::floor(a * inv) * m;
    if (r < 0) r += m;
    if (r >= m) r -= m;
    return r;
}
constexpr int kBatch = 8;

struct Painter {
    BrushStroke stroke{};
    StrokeCopy* copies[1] = {};
    Layer layer{};
    StrokeWorkPlanes* planes = nullptr;

    explicit Painter(bool all_workers)
    {
        const Rect r = {0, 0, kSize, kSize};
        layer.type = LAYER_TYPE_NORM;
        layer.levels[0] = tilegrid_create(LAYER_TYPE_NORM, 0, &r, TILEGRID_KEPT_PLANE, 0);
        planes = stroke_work_planes_create(kSize / 32, kSize / 32);
        BrushStroke* s = &stroke;
        s->copies = copies;
        s->copy_count = 1;
        copies[0] = stroke_copy_new();
        copies[0]->stroke = s;
        copies[0]->paint_pixel = 0x4000100020003000ull;
        s->canvas_rect = r;
        s->layer = &layer;
        s->pixel_format = layer.levels[0]->format;
        s->planes = planes;
        s->multi_thread = all_workers;
        s->flush_threshold = 64;
        s->batch_bounds = dab_batch_bounds;
        s->tile_touch = dab_tile_touch;
        s->tile_paint = round_tile_paint;
        s->cover_own = dab_cover_own_tile;
        s->cover_free = dab_cover_free_tile;
        s->masked_paint = pf_color16x4.maskpaint_color;
        s->tile_pass = brush_tile_pass;
        s->tile_composite = brush_tile_composite;
    }
    ~Painter()
    {
        TileGrid* g = layer.levels[0];
        for (i32 row = g->top; row < g->bottom; row++)
            for (i32 col = g->left; col < g->right; col++)
                if (g->flag_plane[row][col] & TILE_KEPT_BLOCK) g->format->tile_free(0, (void*)g->kept_plane[row][col]);
        tilegrid_destroy(g);
        stroke_work_planes_destroy(&planes);
        stroke_copy_free(&copies[0]);
    }

    // One batch of dabs of diameter d from position t along a diagonal.
    void batch(double d, i64 t)
    {
        StrokeCopy* c = copies[0];
        DabNode* prev = nullptr;
        const double step = std::max(d * 0.1, 1.0), span = kSize - d - 8, inv = 1.0 / span;
        for (int i = 0; i < kBatch; i++) {
            const double u = wrap((double)(t * kBatch + i) * step, span, inv) + d / 2 + 4;
            const double x = u, y = wrap(u * 1.7, span, inv) + d / 2 + 4;
            DabNode* dab = dab_node_new(c, true);
            const double r = d / 2, inner = r * 0.6;
            dab->centre_x = (float)x;
            dab->centre_y = (float)y;
            dab->k1 = 0.3f;
            dab->k2 = 0.5f;
            dab->set_d = {(float)inner, (float)r, (float)(1.0 / (r - inner))};
            dab->bounds = {dab_floor(x - r), dab_floor(y - r), dab_ceil(x + r), dab_ceil(y + r)};
            dab->size = (float)d;
            dab->amount_now = dab->amount_total = 0x2000;
            dab_list_append(&c->spine, dab);
            if (prev)
                prev->batch_next = dab;
            else
                c->batch_first = dab;
            prev = dab;
        }
        c->batch_rect_valid = 0;
        brush_tile_pass_run(&stroke, c);
        c->batch_first = nullptr;
        dab_list_clear(&c->spine);
    }
};

// The pool and the tile pools as a running program has them when a stroke
// comes: threads that have run and every worker's tile pool filled. Started
// right before the timed batches, the first batch handed off in each run paid
// the threads' start and the first refill of the workers' pools (3-6 ms under
// Wine, a tenth of a percent and more of a small-dab run). The costs this
// measures are forgotten: the strokes timed start from nothing measured.
void warm_up()
{
    {
        Painter w(true);
        const double d = 128; // dabs over enough tiles to reach every worker
        w.stroke.size = d;
        brush_pass_hand_off_mode_set(JOB_COSTS_ALWAYS);
        for (i64 t = 0; t < 64; t++) w.batch(d, t);
    }
    brush_pass_hand_off_mode_set(JOB_COSTS_MEASURED);
}

void BM_RoundDabs(benchmark::State& state)
{
    const double d = (double)state.range(0);
    const bool all = state.range(1) != 0;
    mem_init();
    job_set_worker_count(JOB_AFFINITY_NONE, 64);
    job_pool_start(nullptr, JOB_AFFINITY_NONE);
    tilepool_init();
    brush_engine_init();
    warm_up();
    {
        Painter p(all);
        p.stroke.size = d; // as the brush's set-up gives it
        i64 t = 0;
        for (auto _ : state) p.batch(d, t++);
        const JobCosts& c = p.stroke.claimed_costs;
        state.SetItemsProcessed(state.iterations() * kBatch);
        state.counters["workers"] = all ? (double)job_worker_count() : 1.0;
        // What the claimed pass measured: a unit's inline cost, a hand-off's
        // cost beyond its share of the work, and the runners that took part.
        state.counters["unit_ns"] = p.stroke.claimed_costs.unit_ns;
        state.counters["handoff_us"] = p.stroke.claimed_costs.handoff_ns / 1000;
        state.counters["runners"] = p.stroke.claimed_costs.runners;
        // ...and a hand-off's cost with the workers still watching.
        state.counters["warm_us"] = p.stroke.claimed_costs.warm_ns / 1000;
        // The share of batches handed off.
        state.counters["handed"] = c.handed + c.kept ? (double)c.handed / (c.handed + c.kept) : 0.0;
    }
    brush_engine_term();
    tilepool_term();
    job_pool_stop();
}

// One thread with the SSE4.1 forms of the coverage and paint kernels, as a
// processor without AVX2 paints: what such a machine gets of the kernels'
// other changes.
void BM_RoundDabsNarrow(benchmark::State& state)
{
    dab_cov_wide_set(false);
    maskpaint_wide_set(false);
    BM_RoundDabs(state);
    dab_cov_wide_set(true);
    maskpaint_wide_set(true);
}

// One thread against every worker in the same minute: runs of 64 batches
// alternate between a one-thread stroke and an all-workers stroke painting
// the same dabs, each run timed on its own, so that a load that changes from
// one second to the next (or a process whose every batch runs slower, as
// some runs of this machine do) weighs on both alike. Counters: a batch's
// time on each, their ratio (one / all: the goal is never below 1) and the
// share of the all-workers batches handed off.
// The two strokes trade ways, each painting as many runs each way, so that
// what its tiles' and planes' places in memory cost weighs on both sides
// alike: two strokes both on one thread (the second argument 0) that kept
// their ways read 0.992-1.008 of each other over 12 processes at 4-pixel
// dabs, more than what is measured there (how much of that was the places
// and how much the host's minute was not settled). They trade every 64
// pairs where a run has that many (small dabs), else in blocks of an eighth
// of the pairs: a one-thread run right after its stroke's own all-workers
// run finds its tiles in the workers' caches, which no one-thread stroke
// does. Within a pair the first stroke always goes first and the ways take
// turns by block: a stroke never runs twice in a row.
void BM_RoundDabsAB(benchmark::State& state)
{
    const double d = (double)state.range(0);
    const bool workers = state.range(1) != 0;
    mem_init();
    job_set_worker_count(JOB_AFFINITY_NONE, 64);
    job_pool_start(nullptr, JOB_AFFINITY_NONE);
    tilepool_init();
    brush_engine_init();
    warm_up();
    {
        Painter a(false), b(false);
        a.stroke.size = b.stroke.size = d; // as the brush's set-up gives it
        Painter* painters[2] = {&a, &b};
        const int kRun = 64;
        const i64 swap_every = std::max<i64>(1, std::min<i64>(64, (i64)state.max_iterations / 8));
        i64 t[2] = {}; // batches painted by each stroke
        double ns[2] = {};
        // A run's first batch and the next kHead - 1 apart from the rest:
        // what a run that starts after the other way's costs. (At 128
        // pixels an all-workers run's first batch, which meets the workers
        // asleep, read 170-260 us against 40-65 for the rest, the next seven
        // 55-100 while the woken workers come and are placed: together some
        // a tenth of the run.)
        const int kHead = 8;
        double first_ns[2] = {}, head_ns[2] = {};
        u32 handed = 0, kept = 0;
        for (i64 pair = 0; state.KeepRunning(); pair++) {
            const int on_all = (int)((pair / swap_every) & 1);
            for (int s = 0; s < 2; s++) {
                Painter* p = painters[s];
                const int way = s == on_all;
                p->stroke.multi_thread = way && workers;
                const u32 h0 = p->stroke.claimed_costs.handed, k0 = p->stroke.claimed_costs.kept;
                const i64 start = job_clock_now();
                p->batch(d, t[s]++);
                const double first = job_clock_ns_since(start);
                for (int i = 1; i < kHead; i++) p->batch(d, t[s]++);
                const double head = job_clock_ns_since(start);
                for (int i = kHead; i < kRun; i++) p->batch(d, t[s]++);
                ns[way] += job_clock_ns_since(start);
                first_ns[way] += first;
                head_ns[way] += head - first;
                if (way) {
                    handed += p->stroke.claimed_costs.handed - h0;
                    kept += p->stroke.claimed_costs.kept - k0;
                }
            }
        }
        // Each pair paints a run each way.
        const double per_way = (double)state.iterations() * kRun;
        const double one_us = per_way > 0 ? ns[0] / per_way / 1000 : 0, all_us = per_way > 0 ? ns[1] / per_way / 1000 : 0;
        state.counters["one_us"] = one_us;
        state.counters["all_us"] = all_us;
        state.counters["one/all"] = all_us > 0 ? one_us / all_us : 0;
        // Per batch: each way's first batch of a run, its next kHead - 1,
        // and the rest of the run.
        const double runs = (double)state.iterations();
        for (int w = 0; w < 2; w++) {
            const char* way = w ? "all" : "one";
            const double rest = ns[w] - first_ns[w] - head_ns[w];
            state.counters[std::string(way) + "_first_us"] = runs > 0 ? first_ns[w] / runs / 1000 : 0;
            state.counters[std::string(way) + "_head_us"] = runs > 0 ? head_ns[w] / runs / (kHead - 1) / 1000 : 0;
            state.counters[std::string(way) + "_rest_us"] = runs > 0 ? rest / runs / (kRun - kHead) / 1000 : 0;
        }
        state.counters["handed"] = handed + kept ? (double)handed / (handed + kept) : 0.0;
        // The estimates of the stroke that painted on every worker last: a
        // run that kept its batches inline shows which of them said so.
        const JobCosts& c = painters[((state.iterations() - 1) / swap_every) & 1]->stroke.claimed_costs;
        state.counters["handoff_us"] = c.handoff_ns / 1000;
        state.counters["warm_us"] = c.warm_ns / 1000;
        state.counters["unit_ns"] = c.unit_ns;
    }
    brush_engine_term();
    tilepool_term();
    job_pool_stop();
}

// What a pass costs without painting: one job on every worker with the
// barriers of a tile pass (bounds, mark, new tiles).
struct SyncJob {
    volatile i32 barrier[3];
};
void sync_job(i32 n, i32, void* data, void*)
{
    SyncJob* j = (SyncJob*)data;
    for (volatile i32& b : j->barrier) job_barrier(n, &b);
}

void BM_PassSync(benchmark::State& state)
{
    mem_init();
    job_set_worker_count(JOB_AFFINITY_NONE, 64);
    job_pool_start(nullptr, JOB_AFFINITY_NONE);
    SyncJob j{};
    const int barriers = (int)state.range(0);
    for (auto _ : state) {
        for (int i = 0; i < 3; i++) j.barrier[i] = 0;
        if (barriers == 0) {
            job_run([](i32, i32, void*, void*) {}, nullptr, nullptr);
        } else {
            job_run(sync_job, &j, nullptr);
        }
        job_wait();
    }
    state.counters["workers"] = (double)job_worker_count();
    job_pool_stop();
}

} // namespace

BENCHMARK(BM_PassSync)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond)->UseRealTime();
// One thread and every worker of a size run one after the other: on a
// shared machine the load moves less between the two.
BENCHMARK(BM_RoundDabs)
    ->Args({4, 0})
    ->Args({4, 1})
    ->Args({32, 0})
    ->Args({32, 1})
    ->Args({128, 0})
    ->Args({128, 1})
    ->Args({512, 0})
    ->Args({512, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_RoundDabsNarrow)->Args({4, 0})->Args({32, 0})->Args({128, 0})->Args({512, 0})->Unit(benchmark::kMicrosecond)->UseRealTime();
// Every size against one thread, then two strokes both on one thread: the
// ratio's own spread at each size.
BENCHMARK(BM_RoundDabsAB)
    ->Args({4, 1})
    ->Args({32, 1})
    ->Args({128, 1})
    ->Args({512, 1})
    ->Args({4, 0})
    ->Args({32, 0})
    ->Args({128, 0})
    ->Args({512, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
