#include <gtest/gtest.h>

#include "brush/tests/support/passfix.h"
#include "document/scaledtexture.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "raster/imgbuf.h"

#include <cstring>
#include <set>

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
// pool is stopped (or replaced by another) those buffers are freed; a render
// that asks for as many workers as before, or fewer, must still get records
// over buffers that are alive: the current pool's, or their own.
TEST(BrushEngine, WorkRecordsFollowAStoppedOrReplacedPool)
{
    struct Step {
        i32 pool; // workers of the pool the render runs with, 0 for none
    };
    const Step sequences[][3] = {
        {{3}, {0}, {0}}, // pool, then none: one record of its own
        {{3}, {2}, {0}}, // a smaller pool replaces the larger
        {{2}, {2}, {3}}, // the same size started again, then a larger one
    };
    const u32 saved_count = job_worker_count();
    for (const auto& seq : sequences) {
        EngineScope e(0);
        for (const Step& st : seq) {
            SCOPED_TRACE(st.pool);
            job_pool_stop();
            if (st.pool) {
                job_set_worker_count_exact(st.pool);
                ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
            }
            const u32 n = st.pool ? (u32)st.pool : 1;
            ASSERT_EQ(brush_work_records_ready(n), 0);
            ASSERT_GE(brush_work_record_count(), n);
            for (u32 i = 0; i < n; i++) {
                BrushWorkRecord* w = brush_work_record(i);
                // A record with a buffer of its own keeps it (a stroke may
                // hold it); one that borrowed takes the current pool's.
                if (st.pool && !w->owns_a) {
                    EXPECT_EQ(w->buffer_a, job_work_buffer((i32)i)) << i;
                } else if (!st.pool) {
                    EXPECT_EQ(w->owns_a, 1) << i;
                }
                EXPECT_EQ((const u8*)w->coverage, w->buffer_a + BRUSH_A_COVERAGE);
                // Writing the whole buffer faults on freed memory under guard pages.
                memset(w->buffer_a, 0x5A, BRUSH_BUFFER_A_SIZE);
            }
            // Asked again with nothing changed, the records stay.
            BrushWorkRecord* first = brush_work_record(0);
            ASSERT_EQ(brush_work_records_ready(n), 0);
            EXPECT_EQ(brush_work_record(0), first);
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
