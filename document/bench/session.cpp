// Round trips through the session thread: an empty synchronous session
// (queue, step, waited final reply, wake of the waiting thread), and one
// waited reply posted by a running worker and run by the waiting thread.
#include <benchmark/benchmark.h>

#include "document/session.h"
#include "foundation/mem.h"

static void start()
{
    mem_init();
    session_system_start();
    session_set_main_window(nullptr);
}

static void stop()
{
    session_system_shutdown();
    session_system_stop();
}

static void BM_empty_sync_session(benchmark::State& state)
{
    start();
    for (auto _ : state) session_run_sync(nullptr, nullptr, nullptr, nullptr, nullptr);
    stop();
}
BENCHMARK(BM_empty_sync_session)->UseRealTime();

static const int k_replies = 256;

static void empty_reply(Session*, u32) {}

static void post_replies(Session*)
{
    for (int i = 0; i < k_replies; i++) session_post_reply_wait(session_reply_alloc(128), empty_reply);
}

static void BM_waited_reply(benchmark::State& state)
{
    start();
    for (auto _ : state) session_run_sync(post_replies, nullptr, nullptr, nullptr, nullptr);
    state.SetItemsProcessed(state.iterations() * k_replies);
    stop();
}
BENCHMARK(BM_waited_reply)->UseRealTime();

static void post_unwaited(Session*)
{
    for (int i = 0; i < k_replies; i++) session_post_reply(session_reply_alloc(128), empty_reply);
}

// Replies not waited for: batched, one wake for many.
static void BM_posted_reply(benchmark::State& state)
{
    start();
    for (auto _ : state) session_run_sync(post_unwaited, nullptr, nullptr, nullptr, nullptr);
    state.SetItemsProcessed(state.iterations() * k_replies);
    stop();
}
BENCHMARK(BM_posted_reply)->UseRealTime();

BENCHMARK_MAIN();
