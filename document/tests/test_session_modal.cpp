// The session manager with a real main window: replies announced by message,
// and the modal wait loop that keeps the window alive while it waits.
#include "document/tests/session_fixture.h"

#include "toolkit/tablet.h"
#include "toolkit/ui.h"
#include "toolkit/win.h"

#include <atomic>

using namespace session_test;

namespace {

std::vector<UINT> window_saw;
int dorep_count;


LRESULT CALLBACK test_window_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WMX_DOREP) dorep_count++;
    if (msg == WM_NCLBUTTONDOWN || msg == WM_LBUTTONDOWN || msg == WM_KEYDOWN || msg == WM_KEYUP ||
        msg == WT_PACKET || msg == WMX_V1WTCTRL_PACKET || msg == WM_APP + 50) {
        window_saw.push_back(msg);
        return 0; // no system move loop for a caption click
    }
    return win_default_proc(h, msg, wp, lp);
}

struct PacketCall {
    HANDLE context;
    UINT serial;
};
std::vector<PacketCall> packets;

BOOL WINAPI fake_packet(HANDLE context, UINT serial, void*)
{
    packets.push_back({context, serial});
    return TRUE;
}

std::vector<bool> key_releases;
void keys_release_hook(bool query) { key_releases.push_back(query); }

class SessionWindowTest : public SessionTest {
protected:
    // One window for the suite: destroying a window costs seconds under Wine.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(ui_init(), 0);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = test_window_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"SessionTestMain";
        RegisterClassExW(&wc);
        window_ = CreateWindowExW(0, L"SessionTestMain", L"main", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
        ShowWindow(window_, SW_SHOW);
        ui_thread_ = GetCurrentThreadId();
    }
    // The window goes with the process: destroying it costs seconds under Wine.
    void SetUp() override
    {
        SessionTest::SetUp();
        ASSERT_NE(window_, nullptr);
        session_set_main_window(window_);
        window_saw.clear();
        packets.clear();
        key_releases.clear();
        dorep_count = 0;
        tablet_api.packet = fake_packet;
        session_set_keys_release(keys_release_hook);
        static const SessionUiHooks ui = {win_set_busy, win_refresh_cursor, win_mouse_buttons, tablet_drop_message};
        session_set_ui_hooks(&ui);
    }
    void TearDown() override
    {
        session_set_keys_release(nullptr);
        session_set_ui_hooks(nullptr);
        tablet_api.packet = nullptr;
        SessionTest::TearDown();
        MSG m; // leave nothing for the next test (painting validates the window)
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
    // The messages of one kind left in the window's queue (removed).
    std::vector<MSG> take_posted(UINT msg)
    {
        std::vector<MSG> out;
        MSG m;
        while (PeekMessageW(&m, window_, msg, msg, PM_REMOVE)) out.push_back(m);
        return out;
    }
    static HWND window_;
    static DWORD ui_thread_;
};

HWND SessionWindowTest::window_;
DWORD SessionWindowTest::ui_thread_;

std::atomic<bool> busy_seen_by_worker;
std::atomic<bool> worker_done;

} // namespace

TEST_F(SessionWindowTest, ShortModalWaitShowsNoBusyCursorAndPostsNothing)
{
    busy_seen_by_worker = true;
    auto worker = [](Session*) {
        Sleep(200);
        busy_seen_by_worker = win_busy();
    };
    ASSERT_EQ(session_run_sync_modal(worker, nullptr, nullptr, nullptr, nullptr, 1000), 0);
    EXPECT_FALSE(busy_seen_by_worker);
    EXPECT_FALSE(win_busy());
    EXPECT_TRUE(take_posted(WMA_RELEASE_CAPTURE).empty());
    EXPECT_TRUE(take_posted(WMA_KEYS_RESET).empty());
    EXPECT_TRUE(key_releases.empty());
}

TEST_F(SessionWindowTest, LongModalWaitDropsInputDispatchesTheRestAndRepairsAtTheEnd)
{
    busy_seen_by_worker = false;
    auto worker = [](Session*) {
        Sleep(150); // past the time-out: the wait reads messages now
        HWND w = window_;
        PostMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
        PostMessageW(w, WM_KEYDOWN, 'A', 0);
        PostMessageW(w, WM_KEYUP, 'A', 0);
        PostMessageW(w, WT_PACKET, 7, 0x1234);
        PostMessageW(w, WMX_V1WTCTRL_PACKET, 0, 0);
        PostMessageW(w, WM_NCLBUTTONDOWN, HTCLIENT, 0);
        PostMessageW(w, WM_NCLBUTTONDOWN, HTCAPTION, 0);
        PostMessageW(w, WMA_RELEASE_CAPTURE, 5, 6);
        PostMessageW(w, WM_APP + 50, 0, 0);
        Sleep(150);
        busy_seen_by_worker = win_busy();
    };
    ASSERT_EQ(session_run_sync_modal(worker, nullptr, nullptr, nullptr, nullptr, 50), 0);
    EXPECT_TRUE(busy_seen_by_worker);
    EXPECT_FALSE(win_busy());
    // Only the caption click and the unknown message reached the window.
    EXPECT_EQ(window_saw, (std::vector<UINT>{WM_NCLBUTTONDOWN, WM_APP + 50}));
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].serial, 7u);
    EXPECT_EQ(packets[0].context, (HANDLE)0x1234);
    EXPECT_EQ(key_releases, (std::vector<bool>{false}));
    std::vector<MSG> release = take_posted(WMA_RELEASE_CAPTURE);
    ASSERT_EQ(release.size(), 1u);
    EXPECT_EQ(release[0].wParam, 5u);
    EXPECT_EQ(release[0].lParam, 6);
    EXPECT_EQ(take_posted(WMA_KEYS_RESET).size(), 1u);
}

TEST_F(SessionWindowTest, QuitMessageEndsTheLoopButNotBeforeTheSessionFinished)
{
    worker_done = false;
    static DWORD ui;
    ui = ui_thread_;
    auto worker = [](Session*) {
        Sleep(80);
        PostThreadMessageW(ui, WM_QUIT, 0, 0);
        Sleep(150);
        worker_done = true;
    };
    ASSERT_EQ(session_run_sync_modal(worker, nullptr, nullptr, nullptr, nullptr, 20), 0);
    EXPECT_TRUE(worker_done); // its data may live on the caller's stack
    bool reported = false;
    for (const std::string& l : log_.lines())
        if (l == "!AppError: GetMessage() returned 0 in modal loop.") reported = true;
    EXPECT_TRUE(reported);
}

namespace {

struct Note {
    SessionReplyHead head;
    int n;
};

void note_reply(Session* r, u32) { trace("note " + std::to_string(((Note*)r)->n)); }

} // namespace

TEST_F(SessionWindowTest, RepliesReachTheWindowOnceForABatch)
{
    // Three replies queued in a row into an empty reply queue: one WMX_DOREP.
    auto worker = [](Session*) {
        for (int i = 1; i <= 3; i++) {
            Note* n = (Note*)session_reply_alloc(sizeof(Note));
            n->n = i;
            session_post_reply(n, note_reply);
        }
    };
    MSG m;
    while (PeekMessageW(&m, window_, WMX_DOREP, WMX_DOREP, PM_REMOVE)) {
    } // the one of the window's announcement
    int view = 0;
    ASSERT_EQ(session_queue_async(worker, nullptr, nullptr, 93, &view, nullptr, 0), 0);
    // Nothing is run before the session (and so its replies) is done.
    DWORD start = GetTickCount();
    while (!session_idle() && GetTickCount() - start < 5000) Sleep(1);
    start = GetTickCount();
    while (!traced_has("note 3") && GetTickCount() - start < 5000) {
        if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WMX_DOREP) {
                DispatchMessageW(&m);
                session_drain_replies(); // what every message loop does after a message
            }
        } else {
            Sleep(1);
        }
    }
    EXPECT_EQ(traced(), (std::vector<std::string>{"note 1", "note 2", "note 3"}));
    EXPECT_EQ(dorep_count, 1);
}

TEST_F(SessionWindowTest, FlushWaitsForEverySessionQueuedBefore)
{
    int view = 0;
    auto slow = [](Session* s) {
        Sleep(30);
        trace("ran " + std::to_string((int)(intptr_t)s->data));
    };
    ASSERT_EQ(session_queue_async(slow, nullptr, nullptr, 93, &view, (void*)1, 0), 0);
    ASSERT_EQ(session_queue_sync(slow, nullptr, nullptr, 0, nullptr, (void*)2, 0), 0);
    ASSERT_EQ(session_queue_background(slow, nullptr, nullptr, 98, &view, (void*)3, 0), 0);
    ASSERT_EQ(session_flush(), 0);
    EXPECT_TRUE(traced_has("ran 1"));
    EXPECT_TRUE(traced_has("ran 2"));
    // The background session may run after the flush's own session: only
    // sessions ahead of it on the synchronous queue are promised.
}
