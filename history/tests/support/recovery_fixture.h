// The set-up of tests that write recovery points and restore from them, and
// the settling between steps that the idle pass and the background thread
// would do.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/tilework.h"
#include "foundation/mem.h"
#include "history/bgtask.h"
#include "history/histmem.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/rcvpoint.h"
#include "history/store.h"
#include "history/tiles.h"

inline void recovery_fixture_set_up()
{
    mem_init();
    ASSERT_EQ(tilework_create(1), 0);
    history_install_canvas_hooks();
    recovery_points_install();
    layerop_init();
    SYSTEMTIME t{};
    t.wYear = 2025, t.wMonth = 6, t.wDay = 7, t.wHour = 8, t.wMinute = 9, t.wSecond = 10;
    history_store_set_start_time(&t);
}

inline void recovery_fixture_tear_down()
{
    history_set_recovery_ops(nullptr);
    canvas_hooks.recovery_step = nullptr;
    canvas_hooks.finish_recovery = nullptr;
    canvas_hooks.fill_recovery_entry = nullptr;
    canvas_hooks.recovery_pending = nullptr;
    history_run_mark_delete();
    history_store_set_start_time(nullptr);
    tilework_destroy();
}

inline void recovery_settle(Canvas* c)
{
    canvas_flush_dirty_layers(c);
    while (!recovery_point_step(c)) {
    }
    history_flush_history(c->history);
    bgtask_serve_inline(c->history);
    canvas_freetds(c);
}

// Every file under the folder (and its subfolders) whose name ends so: the
// part files of a recovery folder, to be damaged on disk.
inline void files_ending(const std::wstring& dir, const std::wstring& end, std::vector<std::wstring>* out)
{
    WIN32_FIND_DATAW f;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &f);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = f.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring full = dir + L"\\" + name;
        if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) files_ending(full, end, out);
        else if (name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0)
            out->push_back(full);
    } while (FindNextFileW(h, &f));
    FindClose(h);
}
