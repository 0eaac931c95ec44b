// A time limit for a test step that could hang: a watcher thread ends the
// test process with a message if the step has not returned in time, so a
// hang fails fast instead of stalling the run. The step itself runs on the
// calling thread (its worker pool and thread state stay its own).
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

struct Watchdog {
    DWORD ms;
    const char* what;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = nullptr;
    Watchdog(DWORD limit_ms, const char* step) : ms(limit_ms), what(step)
    {
        thread = CreateThread(
            nullptr, 0,
            [](void* p) -> DWORD {
                auto* w = (Watchdog*)p;
                if (WaitForSingleObject(w->done, w->ms) == WAIT_TIMEOUT) {
                    std::fprintf(stderr, "watchdog: %s did not end within %lu ms (hang)\n", w->what,
                                 (unsigned long)w->ms);
                    std::fflush(stderr);
                    std::_Exit(3);
                }
                return 0;
            },
            this, 0, nullptr);
    }
    ~Watchdog()
    {
        SetEvent(done);
        if (thread) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
        CloseHandle(done);
    }
};

inline void watchdog_run(const std::function<void()>& body, DWORD ms, const char* what)
{
    Watchdog w(ms, what);
    body();
}
