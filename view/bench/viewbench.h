// What the view benchmarks share: the modules a view window needs, a busy
// canvas picture so that sampling does real work everywhere, and the
// message pump between steps.
#pragma once

#include <windows.h>

#include <cwchar>
#include <vector>

#include "document/canvas.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "pixel/tilepool.h"
#include "toolkit/gdi.h"
#include "toolkit/ui.h"
#include "view/image32.h"
#include "view/viewcore.h"
#include "view/viewwin.h"

inline void viewbench_pump()
{
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// All workers; no session thread, no questions asked.
inline bool viewbench_start()
{
    if (mem_init() || tilepool_init() || gdi_init() || ui_init()) return false;
    if (job_pool_start(nullptr, JOB_AFFINITY_NONE) || view_module_init()) return false;
    view_shell = {};
    view_shell.sessions_flush = [] { return 0; };
    view_shell.ask = [](const wchar_t*, const wchar_t*) { return IDNO; };
    return true;
}

inline void viewbench_stop()
{
    view_shell = {};
    view_module_term();
    job_pool_stop();
    ui_exit();
    tilepool_term();
}

// A w x h canvas whose level-0 display image is noise.
inline Canvas* viewbench_busy_canvas(i32 w, i32 h)
{
    CanvasCreateParams p = {};
    p.format.width = w;
    p.format.height = h;
    p.format.resolution = 1857713;
    Canvas* c = canvas_create(&p, CANVAS_CREATE_UNLISTED);
    if (!c) return nullptr;
    wcscpy(c->file_name, L"bench.nev2");
    std::vector<u32> row((size_t)w);
    u32 seed = 1;
    for (i32 y = 0; y < h; y++) {
        for (auto& px : row) px = ((seed = seed * 1664525u + 1013904223u) >> 8) & 0xFFFFFF;
        image32_write_block(c->display_images[0], 0, y, w, 1, row.data(), w);
    }
    return c;
}
