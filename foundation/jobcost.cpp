// Hand-off decisions from measured costs.
#include "foundation/jobcost.h"

#include <windows.h>

#include <algorithm>

namespace {

const double kEmaWeight = 1.0 / 8;
// A try that loses wakes every worker for nothing (and, on a busy machine,
// waits for the slowest): while tries lose they thin out to one in 16384
// batches, where their cost is lost in the work of the rest. Work that
// clearly pays is handed off without tries, so the long wait only concerns
// batches near the break-even point.
const u32 kTryFirst = 16, kTryMost = 16384;

volatile u32 g_mode = JOB_COSTS_MEASURED;
volatile u32 g_turn;

void ema(double* x, double sample) { *x = *x ? *x + (sample - *x) * kEmaWeight : sample; }

double unit_of(const JobCosts* c, double default_unit_ns) { return c->unit_ns ? c->unit_ns : default_unit_ns; }

} // namespace

bool job_costs_hand_off(JobCosts* c, double units, u32 n, double default_unit_ns, double default_handoff_ns)
{
    if (n <= 1) return false;
    switch (__atomic_load_n(&g_mode, __ATOMIC_RELAXED)) {
    case JOB_COSTS_ALWAYS: return true;
    case JOB_COSTS_NEVER: return false;
    case JOB_COSTS_ALTERNATE: return (__atomic_fetch_add(&g_turn, 1, __ATOMIC_RELAXED) & 1) != 0;
    default: break;
    }
    const double work = units * unit_of(c, default_unit_ns);
    const double handoff = c->handoff_ns ? c->handoff_ns : default_handoff_ns;
    const double runners = c->runners ? c->runners : n;
    if (!c->try_every) c->try_every = kTryFirst;
    if (handoff + work / runners < work) return true;
    // Too small to be worth a try: a fraction of the hand-off at best.
    if (work * 4 < handoff || ++c->since_try < c->try_every) return false;
    c->since_try = 0;
    return true;
}

void job_costs_mode_set(u32 mode)
{
    __atomic_store_n(&g_turn, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&g_mode, mode, __ATOMIC_RELAXED);
}

void job_costs_inline(JobCosts* c, double elapsed_ns, double units)
{
    if (units > 0) ema(&c->unit_ns, elapsed_ns / units);
}

void job_costs_handed_off(JobCosts* c, double elapsed_ns, double units, double runners, double default_unit_ns)
{
    const double work = units * unit_of(c, default_unit_ns);
    runners = std::max(runners, 1.0);
    ema(&c->handoff_ns, std::max(elapsed_ns - work / runners, 0.0));
    ema(&c->runners, runners);
        if (c->handoff_ns + work / c->runners < work)
        c->try_every = kTryFirst;
    else if (c->try_every < kTryMost)
        c->try_every *= 2;
}

i64 job_clock_now()
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

double job_clock_ns_since(i64 start)
{
    static const i64 freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    return (double)(job_clock_now() - start) * 1e9 / (double)freq;
}
