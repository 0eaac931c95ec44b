// What the file benchmarks share: the headless document world (memory,
// tile pools, history tables, workers, composition, file job areas) and the
// folder their files go to (NEV_IMGFILE_BENCH_DIR, else the temporary
// folder), ending in a backslash.
#pragma once

#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/compose.h"
#include "document/tests/support/plainimage.h"
#include "document/tilework.h"
#include "fileio/filejob.h"
#include "foundation/afio.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/workerscratch.h"
#include "history/history.h"
#include "history/history_api.h"
#include "pixel/tilepool.h"

#include <cstdlib>
#include <string>

inline void bench_world_start()
{
    mem_init();
    tilepool_init();
    history_tables_init();
    history_install_canvas_hooks();
    afio_init();
    plain_images_install();
    job_set_worker_count(JOB_AFFINITY_NONE, 0);
    worker_scratch_init();
    job_pool_start(nullptr, JOB_AFFINITY_NONE);
    tilework_create((i32)job_worker_count());
    compose_init((i32)job_worker_count());
    canvas_core_init();
    file_job_module_init();
}

inline std::wstring bench_file_dir()
{
    std::wstring dir;
    if (const char* d = getenv("NEV_IMGFILE_BENCH_DIR")) {
        for (const char* p = d; *p; p++) dir.push_back(*p == '/' ? L'\\' : (wchar_t)*p);
        if (dir.size() > 0 && dir[1] != L':') dir = L"Z:" + dir;
    } else {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        dir = tmp;
    }
    if (!dir.empty() && dir.back() != L'\\') dir += L'\\';
    return dir;
}
