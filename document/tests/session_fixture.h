// Shared pieces of the session tests: a started manager, a trace of what
// workers and replies did, gates that hold a worker inside its step, and a
// pump that plays the user-interface thread.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "document/session.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/tests/errlog_fixture.h"

namespace session_test {

inline std::mutex trace_lock;
inline std::vector<std::string> trace_lines;

inline void trace(const std::string& line)
{
    std::lock_guard<std::mutex> g(trace_lock);
    trace_lines.push_back(line);
}

inline std::vector<std::string> traced()
{
    std::lock_guard<std::mutex> g(trace_lock);
    return trace_lines;
}

inline bool traced_has(const std::string& line)
{
    for (const std::string& l : traced())
        if (l == line) return true;
    return false;
}

// A worker that reaches the gate signals entered and waits for release.
struct Gate {
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Gate()
    {
        CloseHandle(entered);
        CloseHandle(release);
    }
    void pass()
    {
        SetEvent(entered);
        WaitForSingleObject(release, INFINITE);
    }
    bool wait_entered(DWORD ms = 5000) { return WaitForSingleObject(entered, ms) == WAIT_OBJECT_0; }
    void open() { SetEvent(release); }
};

// Runs replies (unless told not to) until done() holds or the time runs out.
template <class P> bool pump_until(P done, DWORD ms = 5000, bool run_replies = true)
{
    DWORD start = GetTickCount();
    while (!done()) {
        if (run_replies) session_drain_replies();
        if (GetTickCount() - start > ms) return false;
        Sleep(1);
    }
    return true;
}

class SessionTest : public ::testing::Test {
protected:
    ErrLogScratch log_; // refusals and caught exceptions are logged here
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        {
            std::lock_guard<std::mutex> g(trace_lock);
            trace_lines.clear();
        }
        ASSERT_EQ(session_system_start(), 0);
        EXPECT_EQ(session_shutdown_state(), 1);
        session_set_main_window(nullptr); // running, no window: replies are pumped by the test
        EXPECT_EQ(session_shutdown_state(), 0);
    }
    void TearDown() override
    {
        if (session_shutdown_state() == 0) session_system_shutdown();
        session_system_stop();
    }
};

} // namespace session_test
