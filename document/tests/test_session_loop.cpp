// The framework message-loop read runs the session's replies once the
// application hooks them in (as its start does): a reply the session thread
// queues runs inside win_get_message, before the caller dispatches anything.
#include "document/tests/session_fixture.h"

#include "toolkit/gdi.h"
#include "toolkit/ui.h"
#include "toolkit/wininfo.h"
#include "toolkit/winutil.h"

using namespace session_test;

namespace {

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
    ASSERT_EQ(gdi_init(), 0);
    ASSERT_EQ(ui_init(), 0);
    HWND main = win_create(nullptr, nullptr, nullptr, nullptr, WS_POPUP, 0, 0, 0, 50, 50, nullptr, 0, 0, L"main");
    ASSERT_NE(main, nullptr);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    session_set_main_window(main);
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
    session_set_main_window(nullptr);
    DestroyWindow(main);
    ui_exit();
}
