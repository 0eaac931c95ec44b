// Fixture of the layer pixel-operation tests: a canvas with a history, the
// composition contexts, one-step recording, step undo,
// a lasso hook standing in for the views, and pixel readers.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/lassoseg.h"
#include "document/layertiles.h"
#include "document/tilework.h"
#include "foundation/job.h"
#include "history/history_api.h"
#include "history/undo.h"
#include "history/tests/support/histcanvas.h"
#include "pixel/pixel_format.h"

struct OpsFixture : ::testing::Test {
    void SetUp() override
    {
        histcanvas_start();
        ASSERT_EQ(compose_init(8), 0);
    }
    void TearDown() override
    {
        compose_term();
        histcanvas_stop();
        canvas_hooks.lasso_stroke_segments = nullptr;
    }
};

// Runs op inside one recorded step with the layer's pixel action; the action
// of the closed step, or null when the step was empty.
inline HistoryAction* ops_step(Canvas* c, Layer* l, const std::function<void(HistoryAction*)>& op)
{
    history_begin_session(c, 2, 0);
    HistoryAction* a = history_add_action(c, l, HAT_PAINT);
    op(a);
    history_action_finish_pixels(a, c, l);
    return history_end_session(c) == 1 ? a : nullptr;
}
// Undoes the last step (the one that recorded the action).
inline void ops_undo(Canvas* c, Layer*, HistoryAction* a)
{
    ASSERT_NE(a, nullptr);
    history_undo_step(c);
}

// Pixels of a grid over a pixel rectangle, row by row.
inline std::vector<u64> ops_pixels(const TileGrid* g, i32 left, i32 top, i32 right, i32 bottom)
{
    std::vector<u64> v;
    for (i32 y = top; y < bottom; y++)
        for (i32 x = left; x < right; x++) v.push_back(tilegrid_read_pixel(g, x, y));
    return v;
}

// Counts the tiles of a grid in each state (0 empty, 1 block, 2 solid).
struct TileCounts {
    i32 empty = 0, block = 0, solid = 0;
};
inline TileCounts ops_counts(const TileGrid* g, i32 c0, i32 r0, i32 c1, i32 r1)
{
    TileCounts n;
    for (i32 r = r0; r < r1; r++)
        for (i32 c = c0; c < c1; c++) {
            const u32 s = g->flag_plane[r][c] & TILE_STATE_MASK;
            (s == TILE_BLOCK ? n.block : s == TILE_SOLID ? n.solid : n.empty)++;
        }
    return n;
}

// The lasso the views would hand out: a closed polygon (straight segments)
// with one cubic side.
struct TestLasso {
    std::vector<LassoSegment> segs;
    static inline TestLasso* current = nullptr;
    TestLasso(std::initializer_list<Vec2> points, bool cubic_first = false)
    {
        std::vector<Vec2> p(points);
        for (size_t k = 0; k < p.size(); k++) {
            LassoSegment s = {};
            s.kind = (cubic_first && k == 0) ? LASSO_SEGMENT_CUBIC : LASSO_SEGMENT_LINE;
            s.start = p[k];
            s.end = p[(k + 1) % p.size()];
            s.control[0] = {s.start.x + (s.end.x - s.start.x) / 3, s.start.y - 20};
            s.control[1] = {s.start.x + 2 * (s.end.x - s.start.x) / 3, s.start.y - 20};
            segs.push_back(s);
        }
        for (size_t k = 0; k + 1 < segs.size(); k++) segs[k].next = &segs[k + 1];
        current = this;
        canvas_hooks.lasso_stroke_segments = [](u32 list, void (*segment)(void*, const LassoSegment*), void* user) {
            if (list != 7 || !current) return;
            for (const LassoSegment& s : current->segs) segment(user, &s);
        };
    }
    ~TestLasso() { current = nullptr; }
};

// Runs body once per worker count (1, 2, 3, 8) with a fresh pool and records,
// collecting what it returns; every run must give the same.
inline void ops_same_with_workers(const std::function<std::vector<u64>()>& body)
{
    tilework_destroy();
    compose_term();
    std::vector<u64> first;
    for (i32 workers : {1, 2, 3, 8}) {
        SCOPED_TRACE(workers);
        job_set_worker_count_exact(workers);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        ASSERT_EQ(tilework_create(workers), 0);
        ASSERT_EQ(compose_init(workers), 0);
        std::vector<u64> got = body();
        EXPECT_FALSE(got.empty());
        if (first.empty()) first = got;
        else EXPECT_TRUE(got == first) << "results differ from 1 worker";
        compose_term();
        tilework_destroy();
        job_pool_stop();
    }
    ASSERT_EQ(tilework_create(1), 0);
    ASSERT_EQ(compose_init(8), 0);
}
