#include <gtest/gtest.h>

#include "brush/tests/support/passfix.h"
#include "document/scaledtexture.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "raster/imgbuf.h"

#include <cstring>
#include <set>
#include <thread>

TEST(BrushEngine, OneWorkRecordPerWorkerInItsOwnBuffers)
{
    for (i32 workers : {0, 3}) {
        EngineScope e(workers);
        const u32 n = workers ? job_worker_count() : 1;
        ASSERT_TRUE(brush_engine_started());
        ASSERT_EQ(brush_work_record_count(), n);
        std::set<const void*> seen;
        for (u32 i = 0; i < n; i++) {
            BrushWorkRecord* w = brush_work_record(i);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(brush_work_record_args()[i], w);
            if (workers) {
                EXPECT_EQ(w->buffer_a, job_work_buffer((i32)i)); // lent by the pool
                EXPECT_EQ(w->lent_by, job_pool_serial());
            } else {
                EXPECT_EQ(w->lent_by, 0u); // its own
            }
            const u8* a = w->buffer_a;
            EXPECT_EQ((const u8*)w->coverage, a + BRUSH_A_COVERAGE);
            EXPECT_EQ((const u8*)w->max_plane, a + BRUSH_A_MAX_PLANE);
            EXPECT_EQ(w->texture, a + BRUSH_A_PAPER);
            EXPECT_EQ(w->mask, a + BRUSH_A_TEXTURE);
            EXPECT_EQ((const u8*)w->mix, a + BRUSH_A_MIX);
            for (u32 k = 0; k < BRUSH_MIX_CACHES; k++) {
                EXPECT_EQ(w->mix[k].slice, w->buffer_b + 0x400 + 0x4000 * k);
                w->mix[k].count = 5;
            }
            seen.insert(w->coverage);
        }
        EXPECT_EQ(seen.size(), n);
        EXPECT_EQ(brush_work_record(n), nullptr);
        brush_mix_caches_clear();
        for (u32 i = 0; i < n; i++) EXPECT_EQ(brush_work_record(i)->mix[63].count, 0u);
        // The small-node pool and the scratch dab exist for the engine's life.
        void* a = brush_node_alloc();
        void* b = brush_node_alloc();
        EXPECT_NE(a, b);
        brush_node_free(a);
        brush_node_free(b);
        ASSERT_NE(brush_scratch_dab, nullptr);
        ASSERT_NE(brush_dab_raster, nullptr);
        EXPECT_EQ(brush_scratch_dab->serial, 0);
    }
    EXPECT_FALSE(brush_engine_started());
    brush_engine_term(); // a second stop does nothing
}

// The records borrow buffer A from the pool they were made over. After that
// pool is stopped (or replaced by another) those buffers are freed, or, when
// the next pool is given the same blocks, belong to it and have been written
// over by other passes. A render that asks for as many workers as before, or
// fewer, must still get records over buffers that are alive and theirs: the
// current pool's with empty cache records, or their own (kept, contents and
// all, for a stroke that holds them).
TEST(BrushEngine, WorkRecordsFollowAStoppedOrReplacedPool)
{
    struct Step {
        i32 pool; // workers of the pool the render runs with, 0 for none
    };
    const Step sequences[][3] = {
        {{3}, {0}, {0}}, // pool, then none: one record of its own
        {{3}, {2}, {0}}, // a smaller pool replaces the larger
        {{2}, {2}, {3}}, // the same size started again, then a larger one
        {{3}, {3}, {1}}, // the same size again (same blocks), then a smaller one
    };
    const u32 saved_count = job_worker_count();
    constexpr i32 MOST = 8; // more workers than any step's pool
    for (const auto& seq : sequences) {
        EngineScope e(0);
        // The count every record's caches were left with by the last pass
        // (a record's own buffer keeps it; a re-lent one starts clean).
        u32 left[MOST] = {};
        u32 pass = 0;
        for (const Step& st : seq) {
            SCOPED_TRACE(st.pool);
            pass++;
            const u64 old_serial = job_pool_serial();
            u64 lender[MOST] = {};
            for (u32 i = 0; i < brush_work_record_count() && i < (u32)MOST; i++)
                lender[i] = brush_work_record(i)->lent_by;
            job_pool_stop();
            // Until the next pool takes them, the stopped pool's blocks serve
            // other work that writes over them; given back last in, first
            // out, the next pool of the same size is handed the same blocks.
            void* other[MOST];
            for (void*& b : other) {
                b = mem_alloc(JOB_WORK_BUFFER_SIZE);
                ASSERT_NE(b, nullptr);
                memset(b, 0xA5, JOB_WORK_BUFFER_SIZE);
            }
            for (i32 k = MOST - 1; k >= 0; k--) mem_free(other[k]);
            if (st.pool) {
                job_set_worker_count_exact(st.pool);
                ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
                ASSERT_NE(job_pool_serial(), old_serial);
            }
            const u32 n = st.pool ? (u32)st.pool : 1;
            const u32 had = brush_work_record_count();
            ASSERT_EQ(brush_work_records_ready(n), 0);
            const u32 count = brush_work_record_count();
            ASSERT_GE(count, n);
            ASSERT_LE(count, (u32)MOST);
            // Every record, also those past n: a stroke may hold them.
            for (u32 i = 0; i < count; i++) {
                SCOPED_TRACE(i);
                BrushWorkRecord* w = brush_work_record(i);
                if (w->lent_by) {
                    // Borrowed: from this pool, worker i's buffer.
                    EXPECT_NE(st.pool, 0);
                    EXPECT_EQ(w->lent_by, job_pool_serial());
                    EXPECT_EQ(w->buffer_a, job_work_buffer((i32)i));
                    left[i] = 0; // every step starts a new pool
                } else {
                    // Its own, which no pool lends; made now if it was
                    // lent before.
                    for (i32 k = 0; k < st.pool; k++) EXPECT_NE(w->buffer_a, job_work_buffer(k)) << k;
                    if (i >= had || lender[i]) left[i] = 0;
                }
                EXPECT_EQ((const u8*)w->coverage, w->buffer_a + BRUSH_A_COVERAGE);
                EXPECT_EQ((const u8*)w->mix, w->buffer_a + BRUSH_A_MIX);
                for (u32 k = 0; k < BRUSH_MIX_CACHES; k++) {
                    // A stale cache record points anywhere: check before writing.
                    ASSERT_EQ(w->mix[k].slice, w->buffer_b + 0x400 + BRUSH_MIX_SLICE_SIZE * k) << k;
                    EXPECT_EQ(w->mix[k].count, left[i]) << k;
                    EXPECT_EQ(w->mix[k].state, left[i]) << k;
                }
                // This pass: the planes and every slice written whole (a
                // freed buffer faults under guard pages), then the caches
                // filled.
                memset(w->buffer_a, 0x5A, BRUSH_A_MIX);
                for (u32 k = 0; k < BRUSH_MIX_CACHES; k++) {
                    memset(w->mix[k].slice, 0x3C, BRUSH_MIX_SLICE_SIZE);
                    w->mix[k].count = w->mix[k].state = pass;
                }
                left[i] = pass;
            }
            // Asked again with nothing changed, the records and their caches stay.
            BrushWorkRecord* first = brush_work_record(0);
            ASSERT_EQ(brush_work_records_ready(n), 0);
            EXPECT_EQ(brush_work_record(0), first);
            for (u32 i = 0; i < count; i++) EXPECT_EQ(brush_work_record(i)->mix[0].count, pass) << i;
        }
        job_pool_stop();
    }
    job_set_worker_count_exact((i32)saved_count);
}

namespace {

enum RecordOp {
    START, // a pool of the step's size on this thread (the last one stopped first)
    STOP,  // this thread's pool stopped, none started
    READY, // records for the step's count of workers
    FREE,  // every record freed (engine stop)
    ALLOC, // the records made anew (engine start)
    OTHER, // another thread makes the records over a pool of its own of the step's size, then stops it
};

struct RecordStep {
    RecordOp op;
    i32 n;
};

// After the records were asked for over this thread's pool: at least n of
// them, each over a buffer A that is alive and its own (the pool's worker
// i's, lent by that pool, or one of its own), planes and slices wired into
// its buffers; every buffer written whole (a freed one faults under guard
// pages).
void expect_records_over_this_pool(u32 n)
{
    ASSERT_GE(brush_work_record_count(), n);
    const u64 serial = job_pool_serial();
    for (u32 i = 0; i < brush_work_record_count(); i++) {
        SCOPED_TRACE(i);
        BrushWorkRecord* w = brush_work_record(i);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(brush_work_record_args()[i], (void*)w);
        if (w->lent_by) {
            ASSERT_EQ(w->lent_by, serial);
            ASSERT_EQ(w->buffer_a, job_work_buffer((i32)i));
        } else {
            for (i32 k = 0; job_pool() && k < (i32)job_worker_count(); k++) ASSERT_NE(w->buffer_a, job_work_buffer(k)) << k;
        }
        ASSERT_EQ((const u8*)w->coverage, w->buffer_a + BRUSH_A_COVERAGE);
        ASSERT_EQ((const u8*)w->mix, w->buffer_a + BRUSH_A_MIX);
        for (u32 k = 0; k < BRUSH_MIX_CACHES; k++) ASSERT_EQ(w->mix[k].slice, w->buffer_b + 0x400 + BRUSH_MIX_SLICE_SIZE * k) << k;
        memset(w->buffer_a, 0x5A, BRUSH_A_MIX);
        memset(w->buffer_b, 0x3C, BRUSH_BUFFER_B_SIZE);
    }
}

} // namespace

// Asking for records again over the same pool has nothing to do, and the
// engine may remember that it has not; anything between two asks that
// changes the pool or the set must make the next ask look again: the pool
// stopped (none left), replaced by one of the same size (the same blocks)
// or of another, the records freed or made anew, more records asked for
// than there are, another thread's pool lending them its buffers. Each
// sequence asks twice at every point, so that a second ask that trusts a
// stale first one is seen.
TEST(BrushEngine, RecordsAskedForAgainFollowWhateverChangedSince)
{
    const RecordStep sequences[][8] = {
        {{START, 3}, {READY, 3}, {STOP, 0}, {READY, 1}, {START, 3}, {READY, 3}, {READY, 1}, {READY, 3}},
        {{START, 2}, {READY, 1}, {READY, 2}, {START, 2}, {READY, 2}, {START, 3}, {READY, 3}, {READY, 2}},
        {{START, 3}, {READY, 3}, {FREE, 0}, {READY, 1}, {READY, 3}, {ALLOC, 0}, {READY, 3}, {READY, 3}},
        {{READY, 1}, {START, 3}, {READY, 3}, {OTHER, 2}, {READY, 3}, {OTHER, 3}, {READY, 1}, {READY, 3}},
        {{START, 3}, {READY, 3}, {STOP, 0}, {OTHER, 3}, {READY, 1}, {START, 2}, {READY, 2}, {READY, 3}},
        {{START, 3}, {ALLOC, 0}, {READY, 3}, {START, 3}, {ALLOC, 0}, {READY, 2}, {STOP, 0}, {ALLOC, 0}},
    };
    const u32 saved_count = job_worker_count();
    for (const auto& seq : sequences) {
        EngineScope e(0);
        int at = 0;
        for (const RecordStep& st : seq) {
            SCOPED_TRACE(testing::Message() << "step " << at++ << " op " << st.op << " n " << st.n);
            switch (st.op) {
            case START:
                job_pool_stop();
                job_set_worker_count_exact(st.n);
                ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
                break;
            case STOP:
                job_pool_stop();
                break;
            case READY:
                for (int twice = 0; twice < 2; twice++) {
                    ASSERT_EQ(brush_work_records_ready((u32)st.n), 0);
                    expect_records_over_this_pool((u32)st.n);
                }
                break;
            case FREE:
                brush_work_records_free();
                EXPECT_EQ(brush_work_record_count(), 0u);
                break;
            case ALLOC:
                ASSERT_EQ(brush_work_records_alloc(), 0);
                expect_records_over_this_pool(job_pool() ? job_worker_count() : 1);
                ASSERT_EQ(brush_work_records_ready(1), 0);
                expect_records_over_this_pool(1);
                break;
            case OTHER: {
                int rc = -2;
                const i32 n = st.n;
                const u32 mine = job_worker_count(); // one count for every pool
                std::thread t([&] {
                    job_set_worker_count_exact(n);
                    if (job_pool_start(nullptr, JOB_AFFINITY_NONE) != 0) return;
                    rc = brush_work_records_ready((u32)n);
                    job_pool_stop();
                });
                t.join();
                job_set_worker_count_exact((i32)mine);
                ASSERT_EQ(rc, 0);
                break;
            }
            }
        }
        job_pool_stop();
    }
    job_set_worker_count_exact((i32)saved_count);
}

TEST(BrushEngine, ToolRuntimeOutlivesItsStrokesThroughTheDeferral)
{
    EngineScope e;
    static void (*queued_work)(void*);
    static void* queued_data;
    queued_work = nullptr;
    brush_set_defer([](void (*work)(void*), void* data) {
        queued_work = work;
        queued_data = data;
    });
    BrushToolRuntime* rt = brush_tool_runtime_new();
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->form_category, 0u);
    ImageBuffer* img = imgbuf_create(8, 8, 1);
    ASSERT_NE(img, nullptr);
    ASSERT_EQ(scaled_texture_get(&rt->texture_image, img, 100), 0);
    ScaledTexture* tex = rt->texture_image;
    tex->refs++; // a stroke still holds the texture
    brush_tool_runtime_free(&rt);
    EXPECT_EQ(rt, nullptr);
    ASSERT_NE(queued_work, nullptr);
    EXPECT_EQ(tex->refs, 2); // nothing released before the queued work runs
    queued_work(queued_data);
    EXPECT_EQ(tex->refs, 1);
    scaled_texture_put(&tex);
    brush_set_defer(nullptr);
    BrushToolRuntime* direct = brush_tool_runtime_new();
    brush_tool_runtime_free(&direct);
    EXPECT_EQ(direct, nullptr);
    imgbuf_release(&img);
}
