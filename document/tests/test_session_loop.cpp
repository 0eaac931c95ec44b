// The framework message-loop read runs the session's replies once the
// application hooks them in (as its start does): a reply the session thread
// queues runs inside win_get_message, before the caller dispatches anything.
#include "document/tests/session_fixture.h"

#include "foundation/tests/watchdog.h"
#include "toolkit/gdi.h"
#include "toolkit/ui.h"
#include "toolkit/wininfo.h"
#include "toolkit/winutil.h"

using namespace session_test;

namespace {

// The framework's windows and a main window the session manager announces
// its replies to (messages already queued are handled); null on failure.
HWND open_main_window()
{
    if (gdi_init() != 0 || ui_init() != 0) return nullptr;
    HWND main = win_create(nullptr, nullptr, nullptr, nullptr, WS_POPUP, 0, 0, 0, 50, 50, nullptr, 0, 0, L"main");
    if (!main) return nullptr;
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    session_set_main_window(main);
    return main;
}

void close_main_window(HWND main)
{
    session_set_main_window(nullptr);
    DestroyWindow(main);
    ui_exit();
}

DWORD reply_thread;
bool reply_ran;

void loop_reply(Session*, u32)
{
    reply_thread = GetCurrentThreadId();
    reply_ran = true;
}

} // namespace

TEST_F(SessionTest, ReplyRunsInsideTheMessageLoopRead)
{
    HWND main = open_main_window();
    ASSERT_NE(main, nullptr);
    MSG m;
    win_set_reply_hook(session_drain_replies);
    reply_ran = false;
    int object = 0;
    ASSERT_EQ(session_queue_async(nullptr, nullptr, loop_reply, 95, &object, nullptr, 0), 0);
    // Nothing is dispatched here (not even the WMX_DOREP that announces the
    // reply): only the read itself can run it. The timer keeps messages
    // coming should the announcement be late.
    SetTimer(main, 1, 20, nullptr);
    int reads = 0;
    while (!reply_ran && reads < 500 && win_get_message(&m) > 0) reads++;
    EXPECT_TRUE(reply_ran);
    EXPECT_EQ(reply_thread, GetCurrentThreadId());
    KillTimer(main, 1);
    win_set_reply_hook(nullptr);
    close_main_window(main);
}

namespace {

volatile LONG flood_on;
volatile LONG flood_posted;
volatile LONG flood_ran;
HANDLE flood_done; // set when the test no longer needs the limit

void flood_reply(Session*, u32)
{
    Sleep(2); // a notice takes a moment to show
    InterlockedIncrement(&flood_ran);
}

DWORD WINAPI flood_poster(void*)
{
    while (flood_on) {
        void* r = session_reply_alloc(128);
        if (!r) break;
        session_post_reply(r, flood_reply);
        InterlockedIncrement(&flood_posted);
        Sleep(1);
    }
    return 0;
}

// Ends the flood after the time limit, in case the drain never returns.
DWORD WINAPI flood_limit(void*)
{
    WaitForSingleObject(flood_done, 4000);
    InterlockedExchange(&flood_on, 0);
    return 0;
}

} // namespace

// Three threads post replies faster than the interface thread runs them: a
// drain returns while they still post (it runs what was queued when it was
// called), and what is left is announced again, so a loop that drains only
// when told to runs every reply once the flood ends.
TEST_F(SessionTest, AFloodOfRepliesDoesNotKeepTheInterfaceThreadInTheDrain)
{
    HWND main = open_main_window();
    ASSERT_NE(main, nullptr);
    flood_on = 1;
    flood_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    flood_posted = 0;
    flood_ran = 0;
    HANDLE threads[4];
    for (int i = 0; i < 3; i++) threads[i] = CreateThread(nullptr, 0, flood_poster, nullptr, 0, nullptr);
    threads[3] = CreateThread(nullptr, 0, flood_limit, nullptr, 0, nullptr);
    while (flood_posted < 30) Sleep(1);
    // Announcements so far are taken away: any later one comes from the
    // drain below or from a post that found the queue empty.
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    const DWORD start = GetTickCount();
    session_drain_replies();
    const bool flood_went_on = flood_on != 0;
    const DWORD took = GetTickCount() - start;
    InterlockedExchange(&flood_on, 0);
    SetEvent(flood_done);
    WaitForMultipleObjects(4, threads, TRUE, 10000);
    for (HANDLE t : threads) CloseHandle(t);
    CloseHandle(flood_done);
    EXPECT_TRUE(flood_went_on) << "the drain returned only after " << took << " ms, when the flood had ended";
    EXPECT_LT(flood_ran, flood_posted) << "replies posted during the drain wait for the next message";

    // A loop that drains only on the announcement, as the main window's does.
    const DWORD until = GetTickCount() + 10000;
    while (flood_ran < flood_posted && GetTickCount() < until) {
        if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            Sleep(1);
            continue;
        }
        if (m.message == WMX_DOREP) session_drain_replies();
        else DispatchMessageW(&m);
    }
    EXPECT_EQ(flood_posted, flood_ran) << "a reply was left without an announcement";
    close_main_window(main);
}

namespace {

int chain_left;
int chain_ran;

void chain_reply(Session*, u32)
{
    chain_ran++;
    if (--chain_left > 0) {
        void* r = session_reply_alloc(64);
        if (r) session_post_reply(r, chain_reply);
    }
}

} // namespace

// A reply that posts the next one from inside the drain: each drain runs
// only what was queued when it began, the new reply is announced (the main
// window gets WMX_DOREP), and a loop that drains only on that announcement
// runs the whole chain, one reply per drain.
TEST_F(SessionTest, RepliesPostedFromAReplyRunAtTheNextAnnouncement)
{
    HWND main = open_main_window();
    ASSERT_NE(main, nullptr);
    chain_left = 40;
    chain_ran = 0;
    void* first = session_reply_alloc(64);
    ASSERT_NE(first, nullptr);
    session_post_reply(first, chain_reply);
    MSG m;
    int drains = 0;
    const DWORD until = GetTickCount() + 10000;
    while (chain_left > 0 && GetTickCount() < until) {
        if (!PeekMessageW(&m, main, WMX_DOREP, WMX_DOREP, PM_REMOVE)) {
            Sleep(1);
            continue;
        }
        const int before = chain_ran;
        session_drain_replies();
        drains++;
        EXPECT_LE(chain_ran - before, 1) << "a drain ran a reply posted during it";
    }
    EXPECT_EQ(0, chain_left) << "the chain stopped without an announcement";
    EXPECT_EQ(40, chain_ran);
    EXPECT_GE(drains, 40);
    close_main_window(main);
}

namespace {

int after_ran;

void stop_reply(Session*, u32) { session_system_stop(); }
void after_reply(Session*, u32) { after_ran++; }

} // namespace

// A reply that ends the session system from inside a drain (the program
// ends): the stop runs the replies still queued, once each, and the drain
// it was called from returns without touching them again.
TEST_F(SessionTest, AReplyThatStopsTheSessionSystemEndsTheDrain)
{
    after_ran = 0;
    void* stop = session_reply_alloc(64);
    ASSERT_NE(stop, nullptr);
    session_post_reply(stop, stop_reply);
    for (int i = 0; i < 3; i++) {
        void* r = session_reply_alloc(64);
        ASSERT_NE(r, nullptr);
        session_post_reply(r, after_reply);
    }
    watchdog_run([] { session_drain_replies(); }, 10000, "a drain whose reply stops the session system");
    EXPECT_EQ(3, after_ran);
    session_drain_replies(); // stopped: nothing runs
    EXPECT_EQ(3, after_ran);
}
