// Hand-off decisions from measured costs.
#include "foundation/jobcost.h"

#include "foundation/job.h"

#include <windows.h>
#include <intrin.h>

#include <algorithm>
#include <cmath>

volatile u32 job_costs_mode = JOB_COSTS_MEASURED;

namespace {

const double kEmaWeight = 1.0 / 8;
// A try that loses wakes workers for nothing (and, on a busy machine, waits
// for the slowest): while tries lose they thin out, to one in 16384 batches
// for work near a hand-off's cost, where their cost is lost in the work of
// the rest. Work that clearly pays is handed off without tries.
const u32 kTryFirst = 16, kTryMost = 16384;
// ...but never rarer than keeps what tries lose below 1/256 of the time the
// batches take inline (a losing try costs about one hand-off): work many
// times a hand-off that lost once under a passing load is tried again within
// some batches, not kept inline for thousands.
const double kTryLossShare = 256;
// Work of this many hand-offs goes to the workers whatever was measured:
// even with no worker joining, a claimed job costs the caller about one
// hand-off more than running it inline.
const double kSureHandOffs = 16;
// The unit cost is measured only inline: work that always goes to the
// workers would keep an estimate that is too high for good (one taken under
// a passing load, or another kind of work's), and that estimate makes every
// hand-off look like a win. One such batch in 256 runs inline to measure it.
const u32 kInlineCheckEvery = 256;

volatile u32 g_turn;

// Work takes time: a reading of none, of less than none (a start taken on a
// core whose counter runs ahead) or of no number at all says nothing about
// the work, and one taken in would stay in the running average for good.
bool reading_true(double ns) { return ns > 0 && ns < HUGE_VAL; }
// Nor does a count of units that no work has: an undefined one made an
// estimate no later reading could move, an endless one a unit of no cost.
// (Work handed off may be of no units: its reading is the hand-off alone.)
bool units_true(double units, bool none_too) { return (none_too ? units >= 0 : units > 0) && units < HUGE_VAL; }

void ema(double* x, double sample) { *x = *x ? *x + (sample - *x) * kEmaWeight : sample; }

double unit_of(const JobCosts* c, double default_unit_ns) { return c->unit_ns ? c->unit_ns : default_unit_ns; }

// Until a warm hand-off is measured it is taken for this part of a cold one.
const double kWarmShare = 1.0 / 8;
// Warm hand-offs in a row after which work that meets sleeping workers goes
// out to wake them when a warm hand-off pays.
const u32 kWarmRunToWake = 4;

// The cold estimate as the rules that rule tries out read it. One slow
// reading does not rule them out for good: the first hand-off of a process
// meets threads that never ran (some ten times a usual one), a later one a
// passing load, and taken as it stands it kept work under a quarter of it
// inline for good, as nothing measured it again. Of one reading the default
// stands in where lower; of more, the lower of the last two (two slow ones
// in a row are the machine as it is now).
double cold_for_tries(const JobCosts* c, double handoff, double default_handoff_ns)
{
    if (c->recent_count == 1) return std::min(handoff, default_handoff_ns);
    if (c->recent_count >= 2) return std::min(handoff, std::min(c->recent[0], c->recent[1]));
    return handoff;
}

// Decisions after a try that met sleeping workers that wait for one of them
// to watch before the run it leads starts (JobCosts::probe_run).
const u32 kProbeWait = 6;

// Whether work too small for a try by the estimates is tried all the same
// for the run a try leads (where the caller asks for one): where a warm
// hand-off at its default share of the cold one would pay. The try buys
// the watch for the run's batches, and their warm readings say what the
// work meets out there. (Else work of a quarter of a cold hand-off, batches
// of 32-pixel dabs against a wake of 60 us under Wine, was never tried and
// never met the workers warm.)
bool tried_for_run(const JobCosts* c, double work, double trusted, u32 n)
{
    return c->probe_run && !c->probe_hold && trusted * kWarmShare + work / n < work;
}

// ...and whether such a run is worth the try that leads it, where no
// hand-off is measured yet. A try that meets the workers asleep costs a
// cold hand-off against the work's inline time, and by the default share
// of a warm hand-off the run it leads wins no more than its batches'
// shares of what that would save: work of a few microseconds (batches of
// 4-pixel dabs, 4-10 us against a cold hand-off of 30 us by the default,
// 30 us-6 ms as measured) was tried cold for runs that could win some
// 3 us in all by the same figures; in the dab benchmark such a try, the
// first hand-off of a stroke of them, took 5.7 ms once (for 4.7 us of
// work), a sixtieth of the whole stroke's time on every worker. Once any
// hand-off is measured the runs' own rule decides, whatever the lead: a
// run is how a warm estimate left high is measured again, and work that
// met only sleeping workers after cold readings of a loaded machine would
// otherwise never meet them watching. Led by a try that meets workers
// watching, a run costs its lead nothing beyond its batches'.
bool run_pays_its_lead(const JobCosts* c, double work, double trusted, u32 n, bool watched)
{
    if (!tried_for_run(c, work, trusted, n)) return false;
    if (c->warm_ns > 0 || c->warm_recent_count || c->handoff_ns > 0 || c->recent_count) return true;
    const double warm = trusted * kWarmShare;
    const double won = c->probe_run * (work - warm - work / n);
    const double lead = (watched ? warm : trusted) + work / n - work;
    return won > lead;
}

// The end of a run: where the warm estimate its readings leave says the
// work loses on the workers, the next run waits (twice as long after each
// such run, as losing tries thin out); one that says it pays ends the wait.
void run_ended(JobCosts* c, double work, u32 n)
{
    c->probe_left = 0;
    if (c->warm_ns > 0 && !(c->warm_ns + work / n < work)) {
        if (c->probe_lost < 10) c->probe_lost++;
        c->probe_hold = kTryFirst << c->probe_lost;
    } else {
        c->probe_lost = 0;
        c->probe_hold = 0;
    }
}

// The bound under which work stays inline whoever watches, from the warm
// estimate and the cold one as the tries read it: a quarter of both, and
// with runs no more than the cold one's default warm share (work above that
// may be tried for a run: tried_for_run).
double keep_bound(const JobCosts* c, double warm, double trusted)
{
    const double b = std::min(warm, trusted) / 4;
    return c->probe_run ? std::min(b, trusted * kWarmShare) : b;
}

// The bound of job_costs_kept_at_once: the rule decide keeps work by, with
// the estimates as they stand and, for what is not measured yet, the
// default the last decision named (as decide takes them). Without it,
// work that no try ever measures (batches of small dabs, a fraction of any
// hand-off) never had a bound and paid the whole decision at every batch:
// a stroke on every worker took 1-2 % longer than on one.
void keep_below_update(JobCosts* c)
{
    c->keep_below_runs = c->probe_run != 0;
    const double handoff = c->handoff_ns > 0 ? c->handoff_ns : c->default_handoff_ns;
    const double trusted = cold_for_tries(c, handoff, c->default_handoff_ns);
    if (!(handoff > 0) || !(trusted > 0)) {
        c->keep_below_ns = 0;
        return;
    }
    c->keep_below_ns = keep_bound(c, c->warm_ns > 0 ? c->warm_ns : handoff * kWarmShare, trusted);
}

// The default hand-off of the caller's decision, for the bound (a caller
// names the same one each time; a new one brings the bound up to date).
void default_note(JobCosts* c, double default_handoff_ns)
{
    if (c->default_handoff_ns == default_handoff_ns) return;
    c->default_handoff_ns = default_handoff_ns;
    keep_below_update(c);
}

// Work kept inline pays off what tries owe (work that cannot be true pays
// nothing).
void debt_pay(JobCosts* c, double work)
{
    if (c->try_debt_ns > 0 && work > 0 && work < HUGE_VAL) c->try_debt_ns = std::max(c->try_debt_ns - work, 0.0);
}

bool inline_check_due(JobCosts* c)
{
    if (++c->since_inline < kInlineCheckEvery) return false;
    c->since_inline = 0;
    return true;
}

// The estimate is that every worker shares the work: a hand-off the workers
// joined late (a small batch ends before most wake) or not at all shows as a
// dearer hand-off, not as fewer runners. A count of runners taken from small
// batches and applied to a large one made every large batch look like a loss.
bool decide(JobCosts* c, double units, u32 n, u32 watching, double default_unit_ns, double default_handoff_ns)
{
    c->warm = false;
    c->warm_try = false;
    c->tried = false;
    // The try's flag is for the very next decision, whatever it is.
    const bool recheck = c->warm_recheck;
    c->warm_recheck = false;
    if (n <= 1) {
        c->probe_left = c->probe_wait = 0;
        return false;
    }
    switch (__atomic_load_n(&job_costs_mode, __ATOMIC_RELAXED)) {
    case JOB_COSTS_ALWAYS: return true;
    case JOB_COSTS_NEVER: return false;
    case JOB_COSTS_ALTERNATE: return (__atomic_fetch_add(&g_turn, 1, __ATOMIC_RELAXED) & 1) != 0;
    default: break;
    }
    c->workers = n;
    // A run a try leads goes on while the workers it woke watch (each of
    // its hand-offs a warm one); it ends at a batch that meets none. After
    // a try that met sleeping workers it starts at the first batch that
    // meets one of them watching: woken under Wine, the first comes some
    // 60 us later, two or three batches of 32-pixel dabs after the try
    // (the very next batch, where the warm recheck looks, met none).
    if (c->probe_wait && !c->probe_left) {
        if (watching > 0) {
            c->probe_wait = 0;
            c->probe_left = c->probe_run;
        } else {
            c->probe_wait--;
        }
    }
    const double work = units * unit_of(c, default_unit_ns);
    const double handoff = c->handoff_ns ? c->handoff_ns : default_handoff_ns;
    // Only work a warm hand-off may pay for goes out in the run; other work
    // is decided as without one (a run sent out whatever batches followed
    // its try, however small).
    if (c->probe_hold) c->probe_hold--;
    // Until a reading gives the unit cost, the work is the caller's default
    // unit times its units, a guess that may be five times the work or a
    // fortieth of it: only what the default cold hand-off pays for goes out.
    // On the guess alone, batches of 4-pixel dabs went to workers still
    // watching after another job, and tries and runs followed, each a loss
    // of 30-550 us against a batch of one; one inline batch measures it.
    // Workers watching are weighed by a measured warm cost alone, as below:
    // by the cold rule, work a warm reading showed losing went out at every
    // decision until the inline check, 256 hand-offs later.
    if (!c->unit_ns) {
        c->probe_left = c->probe_wait = 0;
        if (!(watching > 0 && c->warm_ns) && (work >= kSureHandOffs * handoff || handoff + work / n < work)) {
            c->warm = watching > 0;
            return !inline_check_due(c);
        }
        return false;
    }
    if (c->probe_left) {
        if (watching == 0) {
            run_ended(c, work, n);
        } else if (tried_for_run(c, work, cold_for_tries(c, handoff, default_handoff_ns), n)) {
            if (!--c->probe_left) run_ended(c, work, n);
            c->warm = true;
            return true;
        }
    }
    if (!c->try_every) c->try_every = kTryFirst;
    // (Until a try that met workers watching is measured, such tries come
    // at the cold ones' rate.)
    if (!c->warm_try_every) c->warm_try_every = c->try_every;
    // Workers watching after the last job: a warm hand-off, weighed by its
    // own cost (any watcher takes the job at once and passes the wake on).
    // Whichever rule below sends the work out, the workers meet it warm and
    // its reading is a warm one: taken as a cold reading it would make cold
    // hand-offs look as cheap, and work would go out to sleeping workers.
    const bool watched = watching > 0;
    const double warm = c->warm_ns ? c->warm_ns : handoff * kWarmShare;
    if (watched && warm + work / n < work) {
        c->warm = true;
        return !inline_check_due(c);
    }
    // Sleeping workers after a run of warm hand-offs: the caller paused
    // (did other work) and comes back with work of the same kind, and the
    // next batches will come back to back again. Weighed as a cold hand-off
    // alone, such work (a quarter of a millisecond against a cold hand-off
    // of as much) stayed inline after every pause, and so did every batch
    // after it: none woke the workers for the next to meet them watching.
    // One cold hand-off buys the watch for the batches after it; its reading
    // is a cold one. Only once per run: work that meets sleeping workers at
    // every batch never builds a warm run, and is weighed cold.
    if (!watched && c->warm_ns && c->warm_run >= kWarmRunToWake && warm + work / n < work)
        return !inline_check_due(c);
    // Workers watching meet the work warm, and a measured warm cost alone
    // says whether that pays (above). Weighed by the cold estimate too, work
    // the warm readings showed losing went out whenever the cold one
    // (measured while the machine was idle) said it paid or called it many
    // hand-offs, and as every such hand-off left the workers watching, its
    // reading was a warm one again and the cold estimate was never measured
    // to show otherwise: every batch of a loaded machine went out and lost,
    // for good. The tries below measure a warm cost raised by a passing load
    // again.
    const bool by_cold = !(watched && c->warm_ns);
    if (by_cold && (work >= kSureHandOffs * handoff || handoff + work / n < work)) {
        c->warm = watched;
        return !inline_check_due(c);
    }
    // A warm estimate is tried again as a cold one is: raised by a passing
    // load, it would otherwise keep its work inline for good (nothing else
    // measures it). A warm hand-off never costs more than a cold one.
    const double trusted = cold_for_tries(c, handoff, default_handoff_ns);
    const double cost = watched ? std::min(warm, trusted) : trusted;
    const bool for_run = run_pays_its_lead(c, work, trusted, n, watched);
    // Too small to be worth a try: a fraction of the hand-off at best (but
    // for a try that leads a run).
    if (work * 4 < cost && !for_run) return false;
    // Workers watching and no warm hand-off measured yet: one is tried at
    // once. Its default, a share of the cold estimate, is milliseconds when
    // a passing load held up the first cold hand-offs, and the workers watch
    // only briefly after a job: by the next scheduled try they sleep again,
    // so the warm cost would never be measured and work that pays on
    // watching workers would stay inline for the whole stroke. Only while no
    // warm reading came in at all: a reading of no hand-off cost (the work's
    // share, from a stale unit estimate, was more than the whole hand-off
    // took) leaves the estimate at 0, and taken for "not measured" it sent
    // every such batch out, with no inline run to correct the unit cost.
    // And only once: a caller that takes no reading of a hand-off (an empty
    // batch) would otherwise have every batch go out while workers watch.
    if (watched && !c->warm_ns && !c->warm_recent_count && !c->warm_tried) {
        c->warm_tried = 1;
        c->warm = true;
        return true;
    }
    // Workers watching because the last batch was a try that woke them:
    // the warm estimate is measured again where the default share of a cold
    // hand-off says the work would pay. Workers watch only for a moment
    // after a job, so once the estimate says no, a decision otherwise meets
    // them watching only right after a try: a warm estimate left high by
    // one slow reading (a load, a first hand-off to workers not yet warm)
    // kept work inline for good that paid half again on the workers. At
    // most one such hand-off a try, at no more than a warm hand-off's cost.
    if (watched && recheck && handoff * kWarmShare + work / n < work) {
        c->warm = true;
        // (The run a try leads starts here, or at its first batch that
        // meets a watcher.)
        if (for_run) c->probe_left = c->probe_run - 1;
        c->probe_wait = 0;
        return true;
    }
    const double bound = std::max(kTryLossShare * cost / work, (double)kTryFirst);
    const u32 rate = watched ? c->warm_try_every : c->try_every;
    const u32 every = bound < rate ? (u32)bound : rate;
    // A try of work that would lose even on workers watching, due while
    // its forerunners' losses are owed, waits for them: such a try saves
    // nothing but a measurement. (Work a warm hand-off pays for is tried on
    // the schedule alone: batches of 128-pixel dabs, 265 us inline against
    // cold hand-offs of 170-370 us and warm ones of 20-40, waited some 35
    // batches after each losing try at a fifth of their time on the
    // workers, and read 3.0 times one thread's speed against 3.8.)
    if (++c->since_try < every || (c->try_debt_ns > 0 && !(warm + work / n < work))) return false;
    c->since_try = 0;
    c->tried = true;
    c->warm = watched;
    c->warm_try = watched;
    c->warm_recheck = !watched;
    // A run only for work a warm hand-off may pay for: a try of smaller
    // work that met workers watching led a run that kept them watching for
    // the next try, and batches of 4-pixel dabs, a fraction of a warm
    // hand-off, went out ten to fifty times as often as before, each a loss.
    if (for_run) {
        if (watched)
            c->probe_left = c->probe_run;
        else
            c->probe_wait = kProbeWait;
    }
    return true;
}

} // namespace

bool job_costs_hand_off_seen(JobCosts* c, double units, u32 n, u32 watching, double default_unit_ns,
                             double default_handoff_ns)
{
    // Only right after a try that woke sleeping workers: there one worker
    // watches and the rest are woken as the job runs. Elsewhere a hand-off
    // that meets some watching is what hand-offs cost now (on a loaded
    // machine the workers lose their cores and seldom all watch), and left
    // to readings of every worker watching the warm estimate stayed at a
    // quiet machine's while every batch went out and lost.
    default_note(c, default_handoff_ns);
    const bool after_try = c->warm_recheck;
    const bool out = decide(c, units, n, watching, default_unit_ns, default_handoff_ns);
    if (!out) c->warm = false;
    if (!out) debt_pay(c, units * unit_of(c, default_unit_ns));
    if (out) c->warm_run = c->warm ? c->warm_run + 1 : 0;
    c->warm_part = out && c->warm && after_try && watching + 1 < n;
    ++*(out ? &c->handed : &c->kept);
    return out;
}

bool job_costs_hand_off_full(JobCosts* c, double units, u32 n, double default_unit_ns, double default_handoff_ns)
{
    // Work under a quarter of both measured hand-offs (the cold one as the
    // tries read it) stays inline whoever watches (decide comes to the
    // same): such work, most batches of small dabs, is not kept waiting for
    // a look at the pool.
    if (n > 1 && c->warm_ns > 0 && c->handoff_ns > 0 &&
        __atomic_load_n(&job_costs_mode, __ATOMIC_RELAXED) == JOB_COSTS_MEASURED &&
        units * unit_of(c, default_unit_ns) <
            keep_bound(c, c->warm_ns, cold_for_tries(c, c->handoff_ns, default_handoff_ns))) {
        c->workers = n;
        c->warm = false;
        c->warm_recheck = false;
        c->kept++;
        debt_pay(c, units * unit_of(c, default_unit_ns));
        return false;
    }
    return job_costs_hand_off_seen(c, units, n, n > 1 ? job_workers_watching() : 0, default_unit_ns,
                                   default_handoff_ns);
}

double job_costs_keep_units(const JobCosts* c, u32 n, double default_handoff_ns)
{
    // Every test of job_costs_kept_at_once but the work's own, and none of
    // its writes but the count due.
    if (c->default_handoff_ns != default_handoff_ns || n <= 1 || (c->probe_run && !c->keep_below_runs) ||
        __atomic_load_n(&job_costs_mode, __ATOMIC_RELAXED) != JOB_COSTS_MEASURED || c->workers != n || c->warm ||
        c->warm_recheck)
        return 0;
    if (!(c->unit_ns > 0) || !(c->keep_below_ns > 0)) return 0;
    const double units = c->keep_below_ns / c->unit_ns * (1 - 1e-9);
    return units < HUGE_VAL ? units : 0;
}

void job_costs_mode_set(u32 mode)
{
    __atomic_store_n(&g_turn, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&job_costs_mode, mode, __ATOMIC_RELAXED);
}

namespace {

// The middle one of the last two readings and a new one (the new one alone
// while there are fewer), and the new one kept as the newest.
double middle_of_three(double* recent, u32* recent_count, double sample)
{
    double taken = sample;
    if (*recent_count >= 2) {
        const double a = recent[0], b = recent[1];
        taken = std::max(std::min(a, b), std::min(std::max(a, b), sample));
    }
    recent[0] = recent[1];
    recent[1] = sample;
    if (*recent_count < 2) ++*recent_count;
    return taken;
}

} // namespace

void job_costs_inline(JobCosts* c, double elapsed_ns, double units)
{
    if (!units_true(units, false)) return;
    c->since_inline = 0;
    if (!reading_true(elapsed_ns)) return;
    const double unit = elapsed_ns / units;
    // A batch of a few microseconds that lost its core for milliseconds
    // reads as a unit hundreds of times the usual: in the running average it
    // made the next batch look like milliseconds of work, which then went to
    // the workers (a sure loss, and workers woken to watch beside the
    // caller). Such a reading, over twice the estimate, moves it only as the
    // middle of the last three; readings nearer the estimate go in as they
    // are (taking the middle of every reading pulled the average below the
    // work's true cost).
    const double taken = middle_of_three(c->unit_recent, &c->unit_recent_count, unit);
    if (unit * 2 < c->unit_ns)
        c->unit_ns = unit;
    else
        ema(&c->unit_ns, c->unit_ns && unit > 2 * c->unit_ns ? std::min(unit, taken) : unit);
}

void job_costs_shared(JobCosts* c, double elapsed_ns, double units)
{
    if (!units_true(units, false) || !reading_true(elapsed_ns)) return;
    // Taken as an inline reading, the caller's share raised the estimate by
    // whatever the runners beside it cost it (on a loaded machine twice the
    // inline cost and more): the work then looked twice as large as it is
    // inline, every hand-off looked like a win, and as each share also
    // counted as the inline run, the work never ran inline to show
    // otherwise: batches on the workers took 1.7 times their inline time.
    const double unit = elapsed_ns / units;
    if (!c->unit_ns || unit * 2 < c->unit_ns)
        c->unit_ns = unit;
    else if (unit < c->unit_ns)
        ema(&c->unit_ns, unit);
}

namespace {

// The tries after one that paid come at their first rate again; after one
// that lost, half as often as before.
void tries_after(u32* every, bool paid)
{
    if (paid)
        *every = kTryFirst;
    else if (*every < kTryMost)
        *every *= 2;
}

// One hand-off reading into an estimate.
void reading_take(double* estimate, double* recent, u32* recent_count, double sample)
{
    // The middle one of the last three readings goes into the average: one
    // hand-off held up by a runner that lost its core (milliseconds on a
    // loaded machine) would otherwise keep work of many usual hand-offs
    // inline long after, and one lucky reading would send out work that
    // loses. Two such readings in a row are the machine as it is now, and
    // under half the estimate they replace it at once (the load that raised
    // it has passed).
    const double taken = middle_of_three(recent, recent_count, sample);
    // (Never to 0, which reads as nothing measured yet.)
    if (taken > 0 && taken * 2 < *estimate)
        *estimate = taken;
    else
        ema(estimate, taken);
}

} // namespace

void job_costs_handed_off(JobCosts* c, double elapsed_ns, double units, double runners, double default_unit_ns)
{
    // Nor is a hand-off with no runner (the caller runs it), or with runners
    // of no count: before any decision the work's share is weighed by them,
    // and one of no number made the cold estimate no number for good.
    if (!reading_true(elapsed_ns) || !units_true(units, true) || !units_true(runners, false)) return;
    const double work = units * unit_of(c, default_unit_ns);
    runners = std::max(runners, 1.0);
    const double n = c->workers ? c->workers : runners;
    const double sample = std::max(elapsed_ns - work / n, 0.0);
    ema(&c->runners, runners);
    // A scheduled try owes what it lost against running inline.
    if (c->tried) {
        c->tried = false;
        if (elapsed_ns > work) c->try_debt_ns += kTryLossShare * (elapsed_ns - work);
    }
    // A warm hand-off's reading says nothing of a cold one's cost, nor of
    // how often cold tries pay.
    if (c->warm) {
        c->warm = false;
        // A hand-off that met only some of the workers watching paid for
        // waking the rest while it ran: right after a try (which leaves
        // one worker watching) such readings were twice a warm hand-off's
        // on a quiet machine and 60-290 us on a busy one, and taken as warm
        // readings they kept the warm estimate there, which kept the work
        // inline, so that only the next try's hand-off measured it again,
        // and again with one worker watching. Every watcher more only makes
        // a hand-off cheaper: such a reading bounds the warm cost from
        // above and may only bring a higher estimate down.
        const bool part = c->warm_part;
        c->warm_part = false;
        const double before = c->warm_ns;
        if (part && before > 0 && sample >= before) return;
        reading_take(&c->warm_ns, c->warm_recent, &c->warm_recent_count, sample);
        // (The middle of the last three may be an earlier, higher reading.)
        if (part && before > 0) c->warm_ns = std::min(c->warm_ns, before);
        // A scheduled try that met workers watching (other work, or runs,
        // keep them at it) thins out such tries when it loses, as one that
        // met them asleep does the cold ones: counted as neither, such tries
        // stayed at their first rate, one in 16 batches out and lost for
        // good, and on a loaded machine the stroke took 1.1 times its
        // inline time.
        if (c->warm_try) {
            c->warm_try = false;
            tries_after(&c->warm_try_every, c->warm_ns + work / n < work);
        }
        keep_below_update(c);
        return;
    }
    reading_take(&c->handoff_ns, c->recent, &c->recent_count, sample);
    tries_after(&c->try_every, c->handoff_ns + work / n < work);
    keep_below_update(c);
}


namespace {

// The clock of the hand-off decisions is read several times per brush batch
// of a few microseconds; QueryPerformanceCounter costs some 160 ns a call
// under Wine, the time stamp counter a few. Where the processor says the
// counter runs at one rate whatever the core's state (invariant), it is used,
// its rate measured once against the performance counter.
struct JobClock {
    bool tsc;
    double ns_per_tick;
};

bool tsc_invariant()
{
    int r[4];
    __cpuid(r, (int)0x80000000);
    if ((unsigned)r[0] < 0x80000007u) return false;
    __cpuid(r, (int)0x80000007);
    return (r[3] & (1 << 8)) != 0;
}

u64 tsc_read() { return __rdtsc(); }
i64 qpc_read()
{
    LARGE_INTEGER q;
    QueryPerformanceCounter(&q);
    return q.QuadPart;
}

struct ClockPair {
    u64 tsc;
    i64 qpc;
};

// A counter reading taken between two performance counter readings close
// together, so that both say the same moment; false when the thread was held
// up between them at every try.
bool pair_read(const JobClockSource* s, i64 close, ClockPair* p)
{
    for (int i = 0; i < 8; i++) {
        const i64 a = s->qpc();
        const u64 t = s->tsc();
        const i64 b = s->qpc();
        if (b >= a && b - a <= close) {
            *p = {t, a + (b - a) / 2};
            return true;
        }
    }
    return false;
}

// Nanoseconds per tick from one pair to the next, 0 when either counter did
// not move forward.
double rate_between(const ClockPair& a, const ClockPair& b, i64 per_s)
{
    const i64 ticks = (i64)(b.tsc - a.tsc), q = b.qpc - a.qpc;
    if (ticks <= 0 || q <= 0) return 0;
    return (double)q * 1e9 / (double)per_s / (double)ticks;
}

JobClock clock_make()
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    JobClock c = {false, f.QuadPart > 0 ? 1e9 / (double)f.QuadPart : 1.0};
    if (!tsc_invariant()) return c;
    const JobClockSource s = {tsc_read, qpc_read, f.QuadPart};
    const double r = job_clock_calibrate(&s);
    if (r > 0) c = {true, r};
    return c;
}

const JobClock& job_clock()
{
    static const JobClock c = clock_make();
    return c;
}

} // namespace

double job_clock_calibrate(const JobClockSource* s)
{
    if (s->qpc_per_s <= 0) return 0;
    // Pairs read within 10 us, 1 ms apart. The thread may be held up or moved
    // to another core anywhere in between: a pause moves both counters alike,
    // and a core whose counter is not in step with the first shows as two
    // rates that disagree (or as a counter going backwards).
    const i64 close = std::max(s->qpc_per_s / 100000, (i64)1), span = std::max(s->qpc_per_s / 1000, (i64)1);
    for (int attempt = 0; attempt < 3; attempt++) {
        ClockPair p[3];
        bool ok = pair_read(s, close, &p[0]);
        for (int k = 1; k < 3 && ok; k++) {
            i64 q;
            do q = s->qpc();
            while (q >= p[k - 1].qpc && q - p[k - 1].qpc < span);
            ok = pair_read(s, close, &p[k]);
        }
        if (!ok) continue;
        const double r1 = rate_between(p[0], p[1], s->qpc_per_s), r2 = rate_between(p[1], p[2], s->qpc_per_s);
        if (r1 <= 0 || r2 <= 0 || std::fabs(r1 - r2) > r1 * 0.02) continue;
        const double r = rate_between(p[0], p[2], s->qpc_per_s);
        // Between 100 MHz and 100 GHz: anything else is not a steady counter.
        if (r >= 0.01 && r <= 10.0) return r;
    }
    return 0;
}

i64 job_clock_now()
{
    if (job_clock().tsc) return (i64)__rdtsc();
    return qpc_read();
}

double job_clock_ns_since(i64 start)
{
    // Wrapping difference: no reading, however far apart, overflows it.
    const i64 ticks = (i64)((u64)job_clock_now() - (u64)start);
    return ticks > 0 ? (double)ticks * job_clock().ns_per_tick : 0.0;
}
