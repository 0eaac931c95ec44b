// The JPEG band pipeline. An image is cut into bands of whole MCU rows. The
// calling thread runs each band's stream-order step (entropy decoding); the
// rest of a band (transform, upsampling, colour conversion, delivery) runs as
// jobs on the calling thread's worker pool, so that the decoding of the next
// bands overlaps the processing of the last ones.
//
// Progress amounts of jobs gather in an atomic accumulator and reach the
// progress function only on the calling thread.
#include "fileio/jpeg.h"

#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/thread.h"

#include <emmintrin.h>

// A blocking wait is a trip through the system that can cost more than a
// band's work; the waiting caller watches for a while before it blocks.
#define JPEG_SPINS 4000
#define JPEG_WORKER_SPINS 20000

i32 jpeg_worker_count()
{
    if (!job_pool()) return 1;
    i32 n = (i32)job_worker_count();
    return n < 1 ? 1 : n;
}

// ---- queues ----

static void push_inline(JpegCodec* codec, JpegJob* job) { dlist_append(&codec->queue, job); }

static JpegJob* pop_inline(JpegCodec* codec)
{
    JpegJob* job = (JpegJob*)codec->queue.first;
    if (job) dlist_remove(&codec->queue, job);
    return job;
}

static void push_locked(JpegCodec* codec, JpegJob* job)
{
    EnterCriticalSection(&codec->lock);
    dlist_append(&codec->queue, job);
    LeaveCriticalSection(&codec->lock);
    ReleaseSemaphore(codec->semaphore, 1, nullptr);
}

static JpegJob* pop_locked(JpegCodec* codec)
{
    EnterCriticalSection(&codec->lock);
    JpegJob* job = (JpegJob*)codec->queue.first;
    if (job) dlist_remove(&codec->queue, job);
    LeaveCriticalSection(&codec->lock);
    return job;
}

void jpeg_select_queue(JpegCodec* codec, bool inline_queue)
{
    codec->inline_queue = inline_queue;
    codec->job_push = inline_queue ? push_inline : push_locked;
    codec->job_pop = inline_queue ? pop_inline : pop_locked;
}

// ---- jobs ----

static void fail(JpegCodec* codec, ErrorCode code)
{
    InterlockedCompareExchange(&codec->failure, (LONG)code, 0);
    codec->stop = 1;
}

static void job_run_one(JpegJob* job, i32 worker)
{
    JpegCodec* codec = job->codec;
    if (!codec->stop) {
        ErrorCode e = job->phase(codec, job->first, job->end, worker);
        if (e) fail(codec, e);
    }
    InterlockedExchangeAdd(&codec->progress_acc, (LONG)job->amount);
    if (job->done) InterlockedExchange(job->done, 1);
    mem_free(job);
    // Only the last job of what was released wakes the waiting thread, and
    // only if it blocks: every wake-up is a round trip through the system,
    // and the waiting thread has nothing to do before all have finished.
    if (InterlockedDecrement(&codec->pending_count) == 0 && codec->event && codec->waiting) SetEvent(codec->event);
}

static ErrorCode post(JpegCodec* codec, JpegPhase phase, i32 band, u32 amount, volatile LONG* done = nullptr)
{
    JpegJob* job = (JpegJob*)mem_alloc_zero(sizeof(JpegJob));
    if (!job) return ERR_NOMEM;
    job->run = job_run_one;
    job->codec = codec;
    job->phase = phase;
    job->first = band * codec->band_rows;
    job->end = job->first + codec->band_rows;
    if (job->end > codec->mcu_rows) job->end = codec->mcu_rows;
    job->amount = amount;
    job->done = done;
    dlist_append(&codec->pending, job);
    return 0;
}

static void release_pending(JpegCodec* codec)
{
    if (codec->job_push == push_locked) {
        // The whole batch goes in under one lock and wakes the workers with
        // one call: each call is a trip through the system.
        LONG n = 0;
        EnterCriticalSection(&codec->lock);
        while (JpegJob* job = (JpegJob*)codec->pending.first) {
            dlist_remove(&codec->pending, job);
            dlist_append(&codec->queue, job);
            n++;
        }
        InterlockedExchangeAdd(&codec->pending_count, n);
        LeaveCriticalSection(&codec->lock);
        // Workers that watch the queue take the jobs without a wake-up.
        MemoryBarrier();
        LONG asleep = codec->sleepers;
        if (!codec->helpers) asleep = n;
        if (n && asleep) ReleaseSemaphore(codec->semaphore, n < asleep ? n : asleep, nullptr);
        return;
    }
    while (JpegJob* job = (JpegJob*)codec->pending.first) {
        dlist_remove(&codec->pending, job);
        InterlockedIncrement(&codec->pending_count);
        codec->job_push(codec, job);
    }
}

static void report_progress(JpegCodec* codec)
{
    u32 v = (u32)InterlockedExchange(&codec->progress_acc, 0);
    if (v && codec->progress && !codec->progress(codec->user, v)) codec->stop = 1;
}

static void wait_all(JpegCodec* codec)
{
    if (codec->inline_queue) {
        while (codec->pending_count) {
            JpegJob* job = codec->job_pop(codec);
            if (!job) break;
            job->run(job, codec->worker);
            report_progress(codec);
        }
    }
    // With the codec's locked queue the waiting thread runs queued jobs
    // itself, with a work area of its own (the one after the pool's): it has
    // nothing else to do, and on a busy machine a worker may be slow to wake.
    if (codec->job_push == push_locked && codec->workers < THREAD_WORKER_MAX)
        while (codec->pending_count) {
            JpegJob* job = codec->job_pop(codec);
            if (!job) break;
            job->run(job, codec->workers);
            report_progress(codec);
        }
    for (int spin = 0; spin < JPEG_SPINS && codec->pending_count; spin++) _mm_pause();
    InterlockedExchange(&codec->waiting, 1);
    while (codec->pending_count) {
        WaitForSingleObject(codec->event, INFINITE);
        report_progress(codec);
    }
    InterlockedExchange(&codec->waiting, 0);
    report_progress(codec);
}

// ---- worker loops ----

static void worker_loop(i32 count, i32 index, void* data, void* arg)
{
    JpegCodec* codec = (JpegCodec*)data;
    if (codec->helpers) {
        // A few workers that watch the queue for a while before they block:
        // a band is decoded faster than a wake-up goes through the system,
        // and these few leave the decoding thread a core of its own.
        if (index >= codec->helpers) return;
        for (;;) {
            // Now and then the watcher offers its core: on a busy machine
            // the decoding thread (or anyone else) may need it more.
            for (int spin = 0; spin < JPEG_WORKER_SPINS && !codec->queue.first && !codec->quit; spin++)
                if (spin % 64 == 63)
                    SwitchToThread();
                else
                    _mm_pause();
            JpegJob* job = codec->job_pop(codec);
            if (job) {
                job->run(job, index);
                continue;
            }
            if (codec->quit) return;
            InterlockedIncrement(&codec->sleepers);
            job = codec->job_pop(codec);
            if (!job) WaitForSingleObject(codec->semaphore, INFINITE);
            InterlockedDecrement(&codec->sleepers);
            if (job) job->run(job, index);
        }
    }
    for (;;) {
        // Workers block at once: a spinning worker takes its core from the
        // thread decoding the stream, which every job waits for.
        WaitForSingleObject(codec->semaphore, INFINITE);
        JpegJob* job = codec->job_pop(codec);
        if (job)
            job->run(job, index);
        else if (codec->quit)
            return;
    }
}

ErrorCode jpeg_start_workers(JpegCodec* codec)
{
    codec->semaphore = sys_semaphore_create(0, 256, nullptr);
    if (!codec->semaphore) return GetLastError();
    codec->event = sys_event_create(FALSE, FALSE, nullptr);
    if (!codec->event) {
        ErrorCode e = GetLastError();
        sys_handle_close(&codec->semaphore);
        return e;
    }
    codec->quit = 0;
    job_run(worker_loop, codec, nullptr);
    return 0;
}

void jpeg_stop_workers(JpegCodec* codec)
{
    if (!codec->semaphore) return;
    codec->quit = 1;
    ReleaseSemaphore(codec->semaphore, codec->workers, nullptr);
    job_wait();
    sys_handle_close(&codec->semaphore);
    sys_handle_close(&codec->event);
}

// ---- band runs ----

static ErrorCode band_rows(JpegCodec* codec, i32 band, i32* first, i32* end)
{
    *first = band * codec->band_rows;
    *end = *first + codec->band_rows;
    if (*end > codec->mcu_rows) *end = codec->mcu_rows;
    return 0;
}

static ErrorCode stopped(JpegCodec* codec) { return codec->failure ? (ErrorCode)codec->failure : ERR_CANCELLED; }

static ErrorCode tell(JpegCodec* codec, u32 amount)
{
    if (amount && codec->progress && !codec->progress(codec->user, amount)) {
        codec->stop = 1;
        return ERR_CANCELLED;
    }
    return 0;
}

// One worker (or the inline queue): everything on the calling thread. Phase 2
// of band d - 1 follows phase 1 of band d, whose first sample row it reads.
// Decodes band d on the calling thread and posts its phase 1: half of the
// band's work when a phase 2 follows, which keeps the other half.
static ErrorCode decode_band(JpegCodec* codec, JpegDecodeStep step, i32 d, bool two, volatile LONG* done)
{
    if (codec->stop) return stopped(codec);
    i32 first, end;
    band_rows(codec, d, &first, &end);
    u32 amount = 0;
    if (ErrorCode e = step(codec, first, end, &amount)) return e;
    u32 half = two ? amount / 2 : amount;
    codec->band_phase2[d] = amount - half;
    return post(codec, codec->phase1, d, half, done);
}

static ErrorCode run_inline(JpegCodec* codec, JpegDecodeStep step)
{
    bool two = codec->phase2 != nullptr;
    i32 f = codec->band_first;
    ErrorCode e = 0;
    for (i32 d = codec->band_first; d < codec->band_end; d++) {
        if (codec->stop) return stopped(codec);
        i32 first, end;
        band_rows(codec, d, &first, &end);
        u32 amount = 0;
        if ((e = step(codec, first, end, &amount))) return e;
        u32 half = two ? amount / 2 : amount;
        codec->band_phase2[d] = amount - half;
        if ((e = codec->phase1(codec, first, end, codec->worker))) return e;
        if ((e = tell(codec, half))) return e;
        if (two && d > codec->band_first) {
            band_rows(codec, d - 1, &first, &end);
            if ((e = codec->phase2(codec, first, end, codec->worker))) return e;
            if ((e = tell(codec, codec->band_phase2[d - 1]))) return e;
            if (d - 2 >= f) {
                jpeg_free_band_samples(codec, f * codec->band_rows, (d - 1) * codec->band_rows);
                f = d - 1;
            }
        }
    }
    if (two && codec->band_end > codec->band_first) {
        i32 first, end;
        band_rows(codec, codec->band_end - 1, &first, &end);
        if ((e = codec->phase2(codec, first, end, codec->worker))) return e;
        if ((e = tell(codec, codec->band_phase2[codec->band_end - 1]))) return e;
        jpeg_free_band_samples(codec, f * codec->band_rows, codec->mcu_rows);
    }
    return 0;
}

// W workers. Phase 2 of band b reads one sample row of bands b - 1 and b + 1,
// so it is posted only once phase 1 of b + 1 is known finished (at a batch
// boundary, after waiting), and the samples of band b - 1 are freed only once
// phase 2 of b has finished.
static ErrorCode run_workers(JpegCodec* codec, JpegDecodeStep step)
{
    bool two = codec->phase2 != nullptr;
    i32 W = codec->workers;
    i32 posted = 0;
    i32 g = codec->band_first;  // next band waiting for phase 2
    i32 h = codec->band_first;  // bands below h have phase 1 released
    i32 f = codec->band_first;  // first band whose samples are still held
    ErrorCode e = 0;
    for (i32 d = codec->band_first; d < codec->band_end; d++) {
        if ((e = decode_band(codec, step, d, two, nullptr))) break;
        if (++posted < W) continue;
        posted = 0;
        wait_all(codec);
        if (two) {
            // Every job released so far has finished: phase 1 of all bands
            // below h, phase 2 of all bands below g.
            if (g - 1 > f) {
                jpeg_free_band_samples(codec, f * codec->band_rows, (g - 1) * codec->band_rows);
                f = g - 1;
            }
            for (; g < h - 1; g++)
                if ((e = post(codec, codec->phase2, g, codec->band_phase2[g]))) break;
            if (e) break;
        }
        release_pending(codec);
        h = d + 1;
    }
    // Drain: whatever is pending runs (with the stop flag set its work is
    // skipped), so no job outlives the call.
    wait_all(codec);
    release_pending(codec);
    wait_all(codec);
    if (!e && two) {
        for (; g < codec->band_end; g++)
            if ((e = post(codec, codec->phase2, g, codec->band_phase2[g]))) break;
        release_pending(codec);
        wait_all(codec);
    }
    if (two) jpeg_free_band_samples(codec, f * codec->band_rows, codec->mcu_rows);
    if (!e && codec->stop) e = stopped(codec);
    return e;
}

// The codec's own workers. The calling thread only decodes: each band's
// phase 1 is handed over as soon as the band is decoded (in pairs, one
// wake-up per pair), and the thread never waits for a batch to finish.
// Per-band flags tell what has run: phase 2 of band b is released once phase
// 1 of b - 1, b and b + 1 has run, and band b's samples go back to the spare
// rows once phase 2 of b - 1, b and b + 1 has run, so that the next bands
// are decoded into rows still in cache. Only when too many bands are held
// does the thread wait.
#define JPEG_RELEASE_BANDS 2
#define JPEG_HELD_BANDS 12

static inline bool flag_set(const volatile LONG* flags, i32 b, i32 lo, i32 hi)
{
    return b < lo || b >= hi || flags[b] != 0;
}

static ErrorCode run_pipelined(JpegCodec* codec, JpegDecodeStep step)
{
    bool two = codec->phase2 != nullptr;
    i32 lo = codec->band_first, hi = codec->band_end;
    i32 n = hi - lo;
    volatile LONG* done1 = (volatile LONG*)mem_alloc_zero((size_t)n * 2 * sizeof(LONG));
    if (!done1) return ERR_NOMEM;
    volatile LONG* done2 = done1 + n;
    // Indexed by band.
    volatile LONG* p1 = done1 - lo;
    volatile LONG* p2 = done2 - lo;
    i32 posted = 0;
    i32 g = lo;  // next band waiting for phase 2
    i32 f = lo;  // first band whose samples are still held
    i32 h = lo;  // bands below h are decoded
    ErrorCode e = 0;
    auto advance = [&]() -> ErrorCode {
        if (!two) return 0;
        for (; g < h && flag_set(p1, g - 1, lo, hi) && p1[g] && (g + 1 < h ? p1[g + 1] != 0 : g + 1 >= hi); g++)
            if (ErrorCode pe = post(codec, codec->phase2, g, codec->band_phase2[g], &p2[g])) return pe;
        i32 f0 = f;
        while (f < g && flag_set(p2, f - 1, lo, hi) && p2[f] && flag_set(p2, f + 1, lo, hi) && (f + 1 < g || f + 1 >= hi))
            f++;
        if (f > f0) jpeg_free_band_samples(codec, f0 * codec->band_rows, f * codec->band_rows);
        return 0;
    };
    for (i32 d = lo; d < hi; d++) {
        if ((e = decode_band(codec, step, d, two, &p1[d]))) break;
        h = d + 1;
        if ((e = advance())) break;
        if (++posted >= JPEG_RELEASE_BANDS) {
            posted = 0;
            release_pending(codec);
        }
        report_progress(codec);
        if (two && h - f > JPEG_HELD_BANDS) {
            release_pending(codec);
            posted = 0;
            wait_all(codec);
            if ((e = advance())) break;
            release_pending(codec);
            wait_all(codec);
            if ((e = advance())) break;
        }
    }
    // Drain: whatever is pending runs (with the stop flag set its work is
    // skipped), so no job outlives the call.
    release_pending(codec);
    wait_all(codec);
    if (!e && two) {
        h = hi;
        while (g < hi) {
            ErrorCode pe = advance();
            release_pending(codec);
            wait_all(codec);
            if (pe) {
                e = pe;
                break;
            }
        }
    }
    if (two) jpeg_free_band_samples(codec, f * codec->band_rows, codec->mcu_rows);
    mem_free((void*)done1);
    if (!e && codec->stop) e = stopped(codec);
    return e;
}

ErrorCode jpeg_band_run(JpegCodec* codec, JpegDecodeStep step)
{
    codec->failure = 0;
    // The codec's own inline queue, or a single worker: everything runs right
    // here. A locked or outside queue hands the phase jobs to other threads.
    bool direct = codec->workers <= 1 || codec->job_push == push_inline;
    if (direct) return run_inline(codec, step);
    return codec->job_push == push_locked ? run_pipelined(codec, step) : run_workers(codec, step);
}
