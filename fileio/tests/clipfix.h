// Shared pieces of the clipboard tests: the headless canvas core with plain
// display images and a worker pool, a finished copy of a whole layer, and
// the bytes of a global memory block.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <vector>

#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/compose.h"
#include "document/tests/support/plainimage.h"
#include "fileio/copybuf.h"
#include "foundation/job.h"
#include "history/transfer.h"
#include "history/tests/support/histcanvas.h"
#include "history/tests/support/opsfix.h"

// A pool of n workers with the canvas core's records and contexts for them.
inline void clipfix_pool(i32 workers)
{
    canvas_core_term();
    compose_term();
    job_pool_stop();
    job_set_worker_count_exact(workers);
    ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
    ASSERT_EQ(canvas_core_init(), 0);
}

inline void clipfix_start(i32 workers)
{
    histcanvas_start();
    plain_images_install();
    // The canvas core makes the tile work records itself.
    tilework_destroy();
    clipfix_pool(workers);
}

inline void clipfix_stop()
{
    canvas_core_term();
    compose_term();
    job_pool_stop();
    job_set_worker_count_exact(1);
    plain_images_uninstall();
    histcanvas_stop();
}

// The whole of the layer in a finished copy buffer that the caller owns.
inline CopyBuffer* clipfix_copy_all(Canvas* c, Layer* layer)
{
    const Rect all = {0, 0, c->width, c->height};
    CopyBuffer* b = copybuf_create(c, &all);
    CopyBufferItem* it = copybuf_item_create(b, layer);
    EXPECT_EQ(copybuf_item_make_pixels(b, it, layer), 0);
    pixop_copy_layer_to_grid(c, layer, it->pixels, &all);
    EXPECT_TRUE(copybuf_finish(c, true));
    c->copy_buffer = nullptr;
    return b;
}

inline std::vector<u8> clipfix_bytes(HANDLE h)
{
    auto g = static_cast<HGLOBAL>(h);
    std::vector<u8> v(g ? GlobalSize(g) : 0);
    if (!v.empty()) {
        memcpy(v.data(), GlobalLock(g), v.size());
        GlobalUnlock(g);
    }
    return v;
}
