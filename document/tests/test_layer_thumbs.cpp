// Layer thumbnails of the idle pass: area means over white, masks in grey
// (inverted with "ivlm"), resumed after a session without recomputing.
#include <gtest/gtest.h>

#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/layertiles.h"
#include "document/layertree.h"
#include "document/levels.h"
#include "foundation/job.h"
#include "foundation/mem.h"

namespace {

struct Thumbs : ::testing::Test {
    Canvas* c = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tilepool_init(), 0);
        job_set_worker_count_exact(2);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        CanvasCreateParams p = {};
        p.format.width = 128;
        p.format.height = 64;
        p.format.resolution = 1857713;
        c = canvas_create(&p, CANVAS_CREATE_UNLISTED);
        ASSERT_NE(c, nullptr);
    }
    void TearDown() override
    {
        canvas_set_session_poll(nullptr);
        canvas_destroy(&c);
        job_pool_stop();
        job_set_worker_count_exact(1);
        tilepool_term();
    }
    Layer* layer(u32 type)
    {
        LayerCreateParams p = {};
        p.type = type;
        Layer* l = layer_create(c, &p, 0);
        canvas_layer_insert(c, nullptr, l);
        return l;
    }
};

int g_polls;
bool every_fifth() { return ++g_polls % 5 == 0; }

TEST_F(Thumbs, MeansOverWhiteAndGreyMasks)
{
    // Thumbnails of 64 pixels: level 1 (64 x 32) is the first level that large.
    EXPECT_EQ(c->thumb_level, 1);
    EXPECT_EQ(c->thumb_width, 64);
    EXPECT_EQ(c->thumb_height, 32);
    Layer* l = layer(LAYER_TYPE_NORM);
    layer_fill_rect(l, 0, 0, 64, 64, 0x4000ull << 48 | 0x4000ull << 32);         // opaque red
    layer_fill_rect(l, 64, 0, 128, 64, 0x2000ull << 48 | 0x2000ull);             // blue at half alpha
    layer_fill_rect(l, 100, 0, 101, 64, 0);                                       // one clear column
    layer_refresh_rect(c, l, nullptr);
    Layer* m = layer(LAYER_TYPE_LMSK);
    layer_fill_rect(m, 0, 0, 128, 64, 0x4000);
    layer_fill_rect(m, 0, 0, 2, 2, 0);
    layer_refresh_rect(c, m, nullptr);
    m->attrs[LAYER_ATTR_IVLM] = 1;
    while (c->thumbnail_queue.first) layer_unqueue_thumbnail(c, static_cast<Layer*>(c->thumbnail_queue.first));
    layer_queue_thumbnail(c, l);
    layer_queue_thumbnail(c, m);
    g_polls = 0;
    canvas_set_session_poll(every_fifth);
    int stops = 0;
    while (!canvas_layer_thumbnails_step(c)) stops++;
    EXPECT_GE(stops, (64 * 32 * 2) / 5 - 1);
    ASSERT_NE(l->thumbnail, nullptr);
    EXPECT_EQ(l->thumbnail[5 * 64 + 10], 0xFF0000u);
    // Blue 0x2000 at alpha 0x2000: blue and alpha 127, plus 128 of white.
    EXPECT_EQ(l->thumbnail[5 * 64 + 40], 0x8080FFu);
    // Level-1 pixel 50 covers columns 100 and 101: half the blue.
    EXPECT_EQ(l->thumbnail[5 * 64 + 50], 0xC0C0FFu);
    ASSERT_NE(m->thumbnail, nullptr);
    EXPECT_EQ(m->thumbnail[0], 0xFFFFFFu) << "an empty mask pixel, inverted";
    EXPECT_EQ(m->thumbnail[5 * 64 + 5], 0u);
    EXPECT_EQ(c->thumbnail_queue.first, nullptr);
}

} // namespace
