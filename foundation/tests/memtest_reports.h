// Collects the memory manager's reports during a test.
#pragma once

#include "foundation/mem.h"
#include "foundation/memmap.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

struct SeenReport {
    int category;
    std::wstring text;
};

inline std::mutex& seen_lock()
{
    static std::mutex m;
    return m;
}

inline std::vector<SeenReport>& seen_reports()
{
    static std::vector<SeenReport> v;
    return v;
}

inline void seen_hook(int category, const wchar_t* text)
{
    std::lock_guard<std::mutex> g(seen_lock());
    seen_reports().push_back({category, text});
}

// Installs the hook for one scope and hands out what was reported.
struct ReportWatch {
    ReportWatch()
    {
        seen_reports().clear();
        mem_report_hook_set(seen_hook);
    }
    ~ReportWatch() { mem_report_hook_set(nullptr); }
    std::vector<SeenReport> take()
    {
        std::lock_guard<std::mutex> g(seen_lock());
        std::vector<SeenReport> v;
        v.swap(seen_reports());
        return v;
    }
};

// A message formatted the way the reports format it.
inline std::wstring fmt(const wchar_t* format, ...)
{
    wchar_t buf[300];
    va_list ap;
    va_start(ap, format);
    _vsnwprintf(buf, 299, format, ap);
    va_end(ap);
    buf[299] = 0;
    return buf;
}

// Guard-page mode (NEV_MEM_GUARD=1) gives every block pages of its own and
// keeps a freed one out of use for a while: checks of where blocks come from
// (a freed block handed out again, DA free counts, pages kept or cached)
// hold only without it. Says on the output which checks a test leaves out.
inline bool da_layout_checked(const char* what)
{
    if (!mem_guard_enabled()) return true;
    std::printf("[ GUARD    ] not checked in guard-page mode: %s\n", what);
    std::fflush(stdout);
    return false;
}

// The manager's mapped and committed bytes and its chunk count, without what
// its own map (64 KB map pages, directory pages) grew since `since`: the map
// stays until exit, so a test that gave everything back sees the figures of
// its start again.
struct ChunkFigures {
    u64 mapped, committed, chunks;
};
inline ChunkFigures chunk_figures(const MemStatsDetail& since)
{
    MemStatsDetail d;
    mem_stats_detail(&d);
    const u64 pages = (d.map_pages - since.map_pages) * 0x10000;
    return {d.mapped - pages - (d.dir_mapped - since.dir_mapped),
            d.committed - pages - (d.dir_committed - since.dir_committed), d.chunks};
}
