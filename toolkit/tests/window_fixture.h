// What the framework window tests share: a record of the messages
// handlers saw, and a fixture that starts the window system and destroys
// the windows a test made.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "foundation/mem.h"
#include "toolkit/gdi.h"
#include "toolkit/ui.h"
#include "toolkit/wininfo.h"

namespace window_test {

struct Seen {
    HWND window;
    UINT message;
    WPARAM wp;
    LPARAM lp;
};
inline std::vector<Seen> seen;

inline int count_of(HWND w, UINT m)
{
    int n = 0;
    for (const Seen& s : seen)
        if (s.window == w && s.message == m) n++;
    return n;
}

// The window's messages among the given ones, in order.
inline std::vector<UINT> messages_of(HWND w, std::initializer_list<UINT> among)
{
    std::vector<UINT> out;
    for (const Seen& s : seen)
        for (UINT a : among)
            if (s.window == w && s.message == a) out.push_back(a);
    return out;
}

// The last time the window saw the message; null if never.
inline const Seen* last_of(HWND w, UINT m)
{
    const Seen* found = nullptr;
    for (const Seen& s : seen)
        if (s.window == w && s.message == m) found = &s;
    return found;
}

// Dispatches what waits in this thread's queue.
inline void pump()
{
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(gdi_init(), 0);
        ASSERT_EQ(ui_init(), 0);
        seen.clear();
    }
    void TearDown() override
    {
        for (HWND w : made)
            if (IsWindow(w)) DestroyWindow(w);
        made.clear();
    }
    // A window the test keeps until its end (null passes through).
    HWND keep(HWND w)
    {
        if (w) made.push_back(w);
        return w;
    }
    std::vector<HWND> made;
};

} // namespace window_test
