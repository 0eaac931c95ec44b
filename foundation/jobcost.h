// Whether a piece of parallel work goes to the workers or runs inline on the
// calling thread, decided each time from costs measured as the work runs: a
// hand-off pays only when the work, spread over the workers, saves more than
// the hand-off itself costs. The machine's load moves both costs, so both are
// running averages; work the estimate keeps inline tries the workers now and
// then, less often while such tries keep losing (down to one in 16384 for
// work near a hand-off's cost, far more often for work many times it), work
// of 16 hand-offs and more always goes out, and work that keeps going to the
// workers runs inline once in 256 times, the only way its unit cost is
// measured again. A hand-off to workers still watching after the last job
// (warm) is weighed by a cost of its own, and after a run of warm hand-offs
// work that meets sleeping workers goes out when a warm hand-off would pay.
// Until the work's unit cost is measured, only work the default cold
// hand-off pays for goes out (the default unit is a guess).
#pragma once

#include "foundation/base.h"

// One kind of work's costs (zero-initialised: nothing measured yet). Units
// are whatever the caller counts its work in (pixels, tiles).
struct JobCosts {
    double unit_ns;    // inline cost of a unit of work
    double unit_recent[2]; // the last two inline readings a unit, newest last
    u32 unit_recent_count;
    double handoff_ns; // what a hand-off costs beyond the work shared by every worker
    double runners;    // runners that took part in a hand-off (reported only)
    u32 workers;       // the pool's workers at the last decision
    double recent[2];  // the last two hand-off readings, newest last
    u32 recent_count;
    u32 since_try, try_every;
    u32 since_inline; // hand-offs since the unit cost was last measured inline
    u32 handed, kept; // decisions so far each way (benchmarks report the share)
    // A hand-off to workers still watching after the last job costs a small
    // part of one to sleeping workers, and work that loses against the
    // second wins against the first: the two are measured apart. Without
    // this, work of a few hand-offs stayed inline for good, since its rare
    // tries always met sleeping workers.
    double warm_ns;         // a hand-off's cost with workers watching
    double warm_recent[2];  // the last two such readings, newest last
    u32 warm_recent_count;
    u32 warm_tried; // a warm hand-off was tried at once, before any warm reading
    // The last decision was a try that met sleeping workers: the next batch
    // meets them watching and may measure the warm cost again.
    bool warm_recheck;
    bool warm;              // the last hand-off went to workers watching
    // ...right after a try, but fewer than the workers it can take beside
    // the caller: the rest slept and were woken as it ran (a try wakes one
    // worker, and only that one watches).
    bool warm_part;
    // The last decision was a scheduled try that met workers watching: its
    // warm reading says how often such tries pay (warm_try_every, kept
    // apart from try_every: a warm reading says nothing of how often cold
    // tries pay, nor a cold one of warm tries).
    bool warm_try;
    u32 warm_try_every;
    // Warm hand-offs in a row since the last cold one: work that came back
    // to back that often meets sleeping workers after a pause of its caller
    // (other work between two runs), and one cold hand-off then buys the
    // watching workers for the runs's next batches.
    u32 warm_run;
    // Hand-offs in a row that a try leads, where the caller asks for them
    // (0: none; the try alone). A try hands off one batch among batches
    // kept inline: it meets sleeping workers, the next batches meet the
    // ones it woke (some still waking, none of them warm from the last
    // job), and each reads as the dearest hand-off there is, while work
    // that keeps going out meets every worker watching at a small part of
    // that. Weighed by such readings alone, work that paid 1.5-2 times on
    // the workers stayed inline for good (nothing ever measured the warm
    // hand-offs it would meet out there). The run's later readings do.
    u32 probe_run;
    u32 probe_left; // hand-offs left of the run, while workers watch
    u32 probe_wait; // decisions left to wait for a woken worker to watch
    // Runs in a row whose warm readings left the work losing on the
    // workers, and the decisions left before a try may lead a run again
    // (more of them after each such run). A run meets the workers watching
    // whether or not a warm hand-off pays, so on a loaded machine (workers
    // that watch but lose their cores, 25-40 us a warm hand-off) a run led
    // by every try sent out nine batches in twenty-five, each a loss: the
    // stroke took 1.2-1.7 times its time without runs.
    u32 probe_lost;
    u32 probe_hold;
    // Work estimated below this (a quarter of both hand-offs, the cold one
    // as the tries read it) stays inline whoever watches: kept up to date
    // with the hand-off readings and, before they come, from the caller's
    // default hand-off as the last decision named it; 0 while neither says
    // anything (job_costs_kept_at_once).
    double keep_below_ns;
    double default_handoff_ns;
    // The bound was made with runs asked for (probe_run): runs asked for
    // after it try work it would keep, and it says nothing until the next
    // reading makes it again.
    bool keep_below_runs;
    // What scheduled tries lost, owed against the work kept inline since:
    // a try's loss (its time beyond the work's inline estimate) times
    // kTryLossShare, paid off by every batch kept inline at its estimate
    // (never below 0); no scheduled try of work that loses even on workers
    // watching while anything is owed. The try
    // schedule alone counts decisions, not time: a stream of tiny batches
    // (kept by the check, counted by nothing) with a rare large one tried
    // the large one at every 16th, 32nd, ... of its kind, however little
    // time the tiny ones between gave, and each try that met a loaded
    // machine lost milliseconds.
    double try_debt_ns;
    bool tried; // the last decision was a scheduled try
};

// True when work of `units` goes to a pool of n workers (never with one).
// The defaults stand in for what is not measured yet. (Inline below: work
// that clearly stays inline is kept without a call.)
inline bool job_costs_hand_off(JobCosts* c, double units, u32 n, double default_unit_ns, double default_handoff_ns);
// The same, always by the call (job_costs_hand_off's own decision).
bool job_costs_hand_off_full(JobCosts* c, double units, u32 n, double default_unit_ns, double default_handoff_ns);
// The same with the count of workers watching given (job_costs_hand_off
// asks the calling thread's pool): with any watching the hand-off is a warm
// one, weighed by its own measured cost first.
bool job_costs_hand_off_seen(JobCosts* c, double units, u32 n, u32 watching, double default_unit_ns,
                             double default_handoff_ns);
// Work of `units` ran inline in elapsed_ns. A unit measured at under half
// the estimate replaces it at once (time lost to the machine's load only ever
// adds to a measurement, so an estimate that high is stale); one over twice
// the estimate counts only as the middle of the last three readings (one
// batch that lost its core for milliseconds says nothing of the next).
void job_costs_inline(JobCosts* c, double elapsed_ns, double units);
// The caller's own share of work handed off: `units` of it took elapsed_ns
// on the caller beside the workers. Taken only where it is below the
// estimate (the runners beside it, and their cache and memory traffic, only
// ever slow it down, so a share this cheap shows the estimate stale); it is
// no inline reading, so the inline checks stay due.
void job_costs_shared(JobCosts* c, double elapsed_ns, double units);
// Work of `units` handed off took elapsed_ns with `runners` taking part.
void job_costs_handed_off(JobCosts* c, double elapsed_ns, double units, double runners, double default_unit_ns);

// Test seam for every decision: as measured (the default), always on the
// workers, never, or every other time, whatever the costs (tests compare the
// parallel paths with one worker's result).
#define JOB_COSTS_MEASURED 0u
#define JOB_COSTS_ALWAYS 1u
#define JOB_COSTS_NEVER 2u
#define JOB_COSTS_ALTERNATE 3u
void job_costs_mode_set(u32 mode);
extern volatile u32 job_costs_mode;

// Work of `units` kept inline pays off what tries owe (JobCosts::try_debt_ns).
inline void job_costs_debt_pay(JobCosts* c, double units)
{
    const double left = c->try_debt_ns - units * c->unit_ns;
    c->try_debt_ns = left > 0 ? left : 0;
}

// The decision of job_costs_hand_off_full for work that clearly stays
// inline, without a call: most batches of small dabs are such work (2 us each),
// and the call with its look at the estimates was a quarter of a percent
// of each, which a stroke on a single thread does not pay. True when the
// work of `units` stays inline (counted as job_costs_hand_off counts it);
// false says nothing: ask job_costs_hand_off. (For a caller whose default
// hand-off is the one the last decision named: see job_costs_hand_off.)
inline bool job_costs_kept_at_once(JobCosts* c, double units, u32 n)
{
    // The work against the bound first, the test that tells most work
    // apart; the rest in one branch. (Work under a bound of 0, or estimated
    // at none, is the decision's to weigh; a unit cost of 0 says nothing
    // yet.) In this form, with the bound's own sum in one expression, the
    // check took a batch of 4-pixel dabs on every worker from 0.978-0.991
    // of one thread's speed (median 0.986 over 24 processes) to 0.982-1.000
    // (median 0.994 over 15); without any check it read 0.998-1.003.
    if (!(units * c->unit_ns < c->keep_below_ns) || !(units > 0) || !(c->unit_ns > 0)) return false;
    if ((n <= 1) | (c->probe_run && !c->keep_below_runs) |
        (__atomic_load_n(&job_costs_mode, __ATOMIC_RELAXED) != JOB_COSTS_MEASURED))
        return false;
    // Written only where they change: a run of kept work changes neither.
    if (c->workers != n) c->workers = n;
    if (c->warm | c->warm_recheck) c->warm = c->warm_recheck = false;
    c->kept++;
    if (c->try_debt_ns > 0) job_costs_debt_pay(c, units);
    return true;
}

// The work under which job_costs_kept_at_once(c, units, n) keeps work with
// no other change to the costs than its count, as they stand now; 0 where
// it keeps nothing or would change more (a flag of the last decision, a new
// count of workers) or where the bound stands on another default than the
// caller's. A caller that weighs batches much smaller than the check itself
// (4-pixel dabs: the check and its bound were about 1 % of such a batch, and
// a stroke on every worker read 0.99 of one thread) keeps this figure,
// reads it again after anything else touched the costs, keeps work under it
// with job_costs_kept_counted alone, and leaves the rest to
// job_costs_kept_by_check. (A little under the check's own bound, so that
// its rounding never keeps what the check would not.)
double job_costs_keep_units(const JobCosts* c, u32 n, double default_handoff_ns);
// What job_costs_kept_at_once records of work of `units` it keeps, for work
// kept under job_costs_keep_units (units no fewer than the work's: an upper
// bound pays what tries owe a little sooner).
inline void job_costs_kept_counted(JobCosts* c, double units)
{
    c->kept++;
    if (c->try_debt_ns > 0) job_costs_debt_pay(c, units);
}

// job_costs_kept_at_once for a caller of the given default hand-off, as
// job_costs_hand_off makes it. The check's bound may stand on the default
// the last decision named: a caller of the same costs with another default
// (a lower one keeps less inline) is the decision's, which names it.
inline bool job_costs_kept_by_check(JobCosts* c, double units, u32 n, double default_handoff_ns)
{
    return c->default_handoff_ns == default_handoff_ns && job_costs_kept_at_once(c, units, n);
}

inline bool job_costs_hand_off(JobCosts* c, double units, u32 n, double default_unit_ns, double default_handoff_ns)
{
    return !job_costs_kept_by_check(c, units, n, default_handoff_ns) &&
           job_costs_hand_off_full(c, units, n, default_unit_ns, default_handoff_ns);
}

// A monotonic clock reading and the nanoseconds since one (never negative:
// a reading taken on another core may be ahead of this one's).
i64 job_clock_now();
double job_clock_ns_since(i64 start);

// Test seam of the clock's calibration: the time stamp counter, the
// performance counter and its ticks a second.
struct JobClockSource {
    u64 (*tsc)();
    i64 (*qpc)();
    i64 qpc_per_s;
};
// The time stamp counter's nanoseconds per tick measured against the
// performance counter, or 0 where no steady rate was seen (the clock then
// reads the performance counter).
double job_clock_calibrate(const JobClockSource* s);
