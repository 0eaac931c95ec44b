// Reads of a canvas's tiles for tests whose session thread runs the canvas
// engine's idle pass (canvas_core_init installs it). Between sessions that
// pass works on the tiles of layers just changed: their history snapshots,
// their grids fitted to the canvas, moved layers integrated into their
// grids, the composite built. A read from another thread meanwhile can see
// a tile half way (its pixels zero), so these read on the session thread,
// inside a session, where the pass never runs.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "document/canvas.h"
#include "document/session.h"
#include "document/tilegrid.h"

// Runs the function on the session thread with the canvas (may be null).
// Called there already (a helper used inside a session), it runs in place: a
// synchronous session cannot be waited for from the thread that runs it.
inline void on_session_thread(Canvas* c, const std::function<void(Canvas*)>& fn)
{
    if (session_on_thread()) {
        fn(c);
        return;
    }
    struct Work {
        Canvas* canvas;
        const std::function<void(Canvas*)>* fn;
    } w = {c, &fn};
    auto run = [](Session* s) {
        auto* w = static_cast<Work*>(s->data);
        (*w->fn)(w->canvas);
    };
    // A function that never ran must not pass for a read of an empty pixel.
    if (session_run_sync(run, nullptr, nullptr, c, &w) != 0) ADD_FAILURE() << "the session thread did not run it";
}

// What the function returns, computed on the session thread.
template <class F> auto read_on_session_thread(F f) -> decltype(f())
{
    decltype(f()) v{};
    on_session_thread(nullptr, [&](Canvas*) { v = f(); });
    return v;
}

// A raw pixel of the layer's grid.
inline u64 layer_pixel(const Layer* l, i32 x, i32 y)
{
    return read_on_session_thread([&] { return tilegrid_read_pixel(l->levels[0], x, y); });
}

// Every raw pixel of the layer's grid over the rectangle, row by row.
inline std::vector<u64> pixels_in(const Layer* l, Rect r)
{
    std::vector<u64> v;
    on_session_thread(nullptr, [&](Canvas*) {
        for (i32 y = r.top; y < r.bottom; y++)
            for (i32 x = r.left; x < r.right; x++) v.push_back(tilegrid_read_pixel(l->levels[0], x, y));
    });
    return v;
}
inline std::vector<u64> pixels_of(const Layer* l, i32 w, i32 h) { return pixels_in(l, {0, 0, w, h}); }
