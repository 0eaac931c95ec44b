// Notices and error boxes with real windows: where the notice stands, its
// blinking read back from the window's pixels, its end, its sounds, a notice
// posted from the session thread, and the texts of the error boxes.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/notice.h"
#include "document/session.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/memmap.h"
#include "foundation/msgtab.h"
#include "foundation/tests/errlog_fixture.h"
#include "app/tests/ui_pump.h"
#include "toolkit/ui.h"
#include "toolkit/wininfo.h"

#include <string>
#include <vector>

namespace {

const StringId TEXT_REFUSED = 0x20001u;
const StringId TEXT_LABEL = 0x20002u;
const MessageRecord TEXTS[] = {
    {L"Notice_Test", L"This operation is refused here.", TEXT_REFUSED, 0},
    {L"Notice_Label", L"Layer", TEXT_LABEL, 0},
    {L"Error_MountSettings", L"Cannot load the setting file.", 0x20003u, 0},
    {nullptr, nullptr, 0, 0},
};

std::vector<UINT> beeps;
BOOL WINAPI record_beep(UINT type)
{
    beeps.push_back(type);
    return TRUE;
}

std::vector<std::wstring> boxes;
std::vector<HWND> box_owners;
int __stdcall record_box(HWND__* owner, const wchar_t* text, const wchar_t*, u32)
{
    boxes.push_back(text);
    box_owners.push_back(owner);
    return IDOK;
}

void pump(DWORD ms) { ui_pump(ms); }

RECT window_rect(HWND w)
{
    RECT r = {};
    GetWindowRect(w, &r);
    return r;
}

// The colour at a point of the window, read from the window itself.
COLORREF pixel_at(HWND w, int x, int y)
{
    HDC dc = GetDC(w);
    COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(w, dc);
    return c;
}

class NoticeWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(ui_init(), 0);
        table_ = msgtab_build(TEXTS, nullptr, 16, 4);
        ASSERT_NE(table_, nullptr);
        msgtab_install(2, table_);
        main_ = win_create(nullptr, nullptr, nullptr, nullptr, WS_OVERLAPPEDWINDOW, 0, 100, 80, 800, 600, nullptr, 0, 0, L"main");
        ASSERT_NE(main_, nullptr);
        ShowWindow(main_, SW_SHOW);
        // A second owner, away from the main window.
        other_ = win_create(nullptr, nullptr, nullptr, nullptr, WS_OVERLAPPEDWINDOW, 0, 900, 500, 400, 300, nullptr, 0, 0, L"other");
        ShowWindow(other_, SW_SHOW);
        pump(100);
    }
    static void TearDownTestSuite() { msgtab_install(2, nullptr); }
    void SetUp() override
    {
        app_main_window = main_;
        beeps.clear();
        boxes.clear();
        box_owners.clear();
        notice_beep = record_beep;
        err_message_box = record_box;
    }
    void TearDown() override
    {
        notice_beep = MessageBeep;
        if (notice_state.window) DestroyWindow(notice_state.window);
        pump(20);
    }
    static MessageTable* table_;
    static HWND main_;
    static HWND other_;
};
MessageTable* NoticeWindows::table_;
HWND NoticeWindows::main_;
HWND NoticeWindows::other_;

// The ticks of a reference timer, in milliseconds from the sampling's start.
std::vector<DWORD> reference_ticks;
DWORD reference_start;

TEST_F(NoticeWindows, CentredOverItsOwnerBlinksAndEndsAfterTwoSeconds)
{
    notice_show(other_, TEXT_REFUSED);
    // A timer of the blink's period, set at the same moment: its messages
    // come through the same queue as the notice's, so on a loaded machine
    // they are late together, and the blink is timed against it rather than
    // against the wall clock.
    reference_ticks.clear();
    reference_start = GetTickCount();
    const UINT_PTR reference = SetTimer(nullptr, 0, 400, [](HWND, UINT, UINT_PTR, DWORD) {
        reference_ticks.push_back(GetTickCount() - reference_start);
    });
    HWND w = notice_state.window;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(GetWindow(w, GW_OWNER), other_);
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_NE(GetForegroundWindow(), w) << "shown without activation";
    RECT n = window_rect(w), o = window_rect(other_);
    EXPECT_NEAR((n.left + n.right) / 2, (o.left + o.right) / 2, 1);
    EXPECT_NEAR((n.top + n.bottom) / 2, (o.top + o.bottom) / 2, 1);
    wchar_t text[200];
    GetWindowTextW(w, text, 200);
    EXPECT_STREQ(text, L"This operation is refused here.");
    // The glyph's centre: 4..11 units from the left, mid height. Sample it
    // until the window is gone and note when it changes.
    RECT c;
    GetClientRect(w, &c);
    int unit = MulDiv(4, GetDeviceCaps(GetDC(nullptr), LOGPIXELSX), 96);
    int gx = unit * 15 / 2, gy = c.bottom / 2;
    const COLORREF white = RGB(255, 255, 255);
    pump(30);
    ASSERT_NE(pixel_at(w, gx, gy), white) << "the glyph shows first";
    EXPECT_EQ(pixel_at(w, c.right - 2, 1), white); // the background
    const DWORD start = reference_start;
    bool shown = true;
    std::vector<DWORD> changes;
    DWORD gone = 0;
    while (GetTickCount() - start < 6000) { // a guard only: the ticks are timed below
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        if (!IsWindow(w)) {
            gone = GetTickCount() - start;
            break;
        }
        bool now = pixel_at(w, gx, gy) != white;
        if (now != shown) {
            changes.push_back(GetTickCount() - start);
            shown = now;
        }
        Sleep(10);
    }
    // The close and the reference's fifth tick may fall in different turns.
    while (reference_ticks.size() < 5 && GetTickCount() - start < 6000) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        Sleep(10);
    }
    KillTimer(nullptr, reference);
    // Toggles at the reference's first four ticks (400, 800, 1200 and 1600 ms
    // when nothing is late), gone at its fifth (2000 ms).
    ASSERT_GE(changes.size(), 4u);
    ASSERT_GE(reference_ticks.size(), 5u);
    for (size_t i = 0; i < 4; i++) {
        EXPECT_NEAR((double)changes[i], (double)reference_ticks[i], 120.0) << i;
        EXPECT_GE(changes[i] + 20, 400 * (i + 1)) << i << ": a timer never fires early";
    }
    EXPECT_NEAR((double)gone, (double)reference_ticks[4], 200.0);
    EXPECT_EQ(notice_state.window, nullptr);
    EXPECT_EQ(notice_state.blink_on, 0);
}

TEST_F(NoticeWindows, ASecondNoticeReplacesTheFirstAtOnce)
{
    notice_show_ex(nullptr, NOTICE_ERROR, TEXT_LABEL, TEXT_REFUSED | 0xA0000000u);
    HWND first = notice_state.window;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetWindow(first, GW_OWNER), main_) << "no owner: over the main window";
    wchar_t text[200];
    GetWindowTextW(first, text, 200);
    EXPECT_STREQ(text, L"Layer (This operation is refused here.)");
    notice_show_ex(other_, NOTICE_INFO, 0, TEXT_REFUSED | 0x20000000u);
    EXPECT_FALSE(IsWindow(first));
    ASSERT_NE(notice_state.window, nullptr);
    EXPECT_NE(notice_state.window, first);
    EXPECT_EQ(notice_state.kind, (u32)NOTICE_INFO);
}

TEST_F(NoticeWindows, SoundsByKindOfCode)
{
    struct Case {
        ErrorCode code;
        std::vector<UINT> expected;
    } cases[] = {
        {0x20000000u | TEXT_REFUSED, {}},
        {0x2FFFFFFFu, {}},
        {0xA0000000u | TEXT_REFUSED, {MB_OK}},
        {0xE0030001u, {MB_ICONHAND}},
        {5, {MB_ICONHAND}},
        {0x80004005u, {MB_ICONHAND}},
        {0, {}},
    };
    for (const Case& c : cases) {
        beeps.clear();
        notice_show_ex(main_, NOTICE_WARNING, 0, c.code);
        EXPECT_EQ(beeps, c.expected) << std::hex << c.code;
    }
}

// A notice posted from the session thread while no canvas is current shows
// over the main window once the reply runs.
TEST_F(NoticeWindows, PostedFromTheSessionThreadShowsOverTheMainWindow)
{
    ErrLogScratch log;
    ASSERT_EQ(session_system_start(), 0);
    session_set_main_window(main_);
    static DWORD poster;
    auto worker = [](Session*) {
        poster = GetCurrentThreadId();
        notice_post(nullptr, TEXT_REFUSED);
    };
    ASSERT_EQ(session_run_sync(worker, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_NE(poster, GetCurrentThreadId());
    DWORD start = GetTickCount();
    while (!notice_state.window && GetTickCount() - start < 3000) pump(10);
    HWND w = notice_state.window;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(GetWindow(w, GW_OWNER), main_);
    RECT n = window_rect(w), o = window_rect(main_);
    EXPECT_NEAR((n.left + n.right) / 2, (o.left + o.right) / 2, 1);
    EXPECT_EQ(beeps, std::vector<UINT>{MB_OK});
    session_system_shutdown();
    session_system_stop();
}

// Threads that keep posting notices while the session system shuts down and
// stops, and after it stopped: every post returns, a post that came too late
// is dropped (never shown by a later start), and the program goes on.
volatile LONG stop_posting;
volatile LONG posts_made;
DWORD WINAPI keep_posting(void*)
{
    while (!stop_posting) {
        notice_post(nullptr, TEXT_REFUSED);
        InterlockedIncrement(&posts_made);
        Sleep(100);
    }
    return 0;
}

TEST_F(NoticeWindows, PostsFromOtherThreadsWhileTheSessionSystemStops)
{
    ErrLogScratch log;
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(session_system_start(), 0);
        session_set_main_window(main_);
        stop_posting = 0;
        HANDLE threads[3];
        for (HANDLE& t : threads) t = CreateThread(nullptr, 0, keep_posting, nullptr, 0, nullptr);
        pump(60);
        session_system_shutdown();
        session_system_stop();
        LONG at_stop = posts_made;
        // The posters post every 100 ms: wait (bounded) until one has posted
        // after the stop, however slowly a loaded machine runs them.
        for (int i = 0; i < 500 && posts_made <= at_stop; i++) Sleep(10);
        stop_posting = 1;
        DWORD ended = WaitForMultipleObjects(3, threads, TRUE, 5000);
        EXPECT_EQ(ended, WAIT_OBJECT_0) << "a post after the stop did not return";
        EXPECT_GT(posts_made, at_stop) << "posts were made after the stop";
        for (HANDLE t : threads) {
            if (ended != WAIT_OBJECT_0) TerminateThread(t, 1);
            CloseHandle(t);
        }
        if (ended != WAIT_OBJECT_0) return;
        // A later start shows nothing of what was posted while stopped.
        if (notice_state.window) DestroyWindow(notice_state.window);
        pump(20);
        ASSERT_EQ(session_system_start(), 0);
        session_set_main_window(main_);
        pump(100);
        EXPECT_EQ(notice_state.window, nullptr);
        session_system_shutdown();
        session_system_stop();
    }
}

// An error box posted from the session thread, by message number or as text,
// is shown on the user-interface thread before the poster goes on.
TEST_F(NoticeWindows, ErrorBoxPostedFromTheSessionThreadWaitsUntilShown)
{
    ErrLogScratch log;
    ASSERT_EQ(session_system_start(), 0);
    session_set_main_window(main_);
    wchar_t access[256];
    err_code_text(5, nullptr, access, 256);
    struct Case {
        StringId message;
        const wchar_t* text;
        std::wstring expected;
    } cases[] = {
        {0x20003u, nullptr, L"Cannot load the setting file.\n\nSubject: C:\\p.nev2\nError: " + std::wstring(access) + L"\n"},
        {0, L"Cannot save the canvas.", L"Cannot save the canvas.\n\nSubject: C:\\p.nev2\nError: " + std::wstring(access) + L"\n"},
    };
    for (const Case& c : cases) {
        boxes.clear();
        static const Case* now;
        static size_t seen_by_poster;
        now = &c;
        seen_by_poster = 99;
        auto worker = [](Session*) {
            if (now->text) error_box_post_text(now->text, 5, L"C:\\p.nev2");
            else error_box_post(nullptr, now->message, 5, L"C:\\p.nev2");
            seen_by_poster = boxes.size();
        };
        ASSERT_EQ(session_run_sync(worker, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(seen_by_poster, 1u);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], c.expected);
    }
    session_system_shutdown();
    session_system_stop();
}

TEST_F(NoticeWindows, ErrorBoxTexts)
{
    wchar_t access[256];
    err_code_text(5, nullptr, access, 256);
    struct Case {
        StringId message;
        ErrorCode code;
        const wchar_t* subject;
        std::wstring expected;
    } cases[] = {
        {0, 5, nullptr, access},
        {0, 5, L"C:\\a.nev", std::wstring(access) + L"\n\nSubject: C:\\a.nev\n"},
        {0x20003u, 0, nullptr, L"Cannot load the setting file."},
        {0x20003u, 5, L"C:\\s.vmq",
         L"Cannot load the setting file.\n\nSubject: C:\\s.vmq\nError: " + std::wstring(access) + L"\n"},
        {0x20003u, 0x20000000u | TEXT_REFUSED, nullptr,
         L"Cannot load the setting file.\n\nError: This operation is refused here.\n"},
        // Codes a save or an open meets that Wine's message table has no
        // text for; a code nobody has a text for stays a number.
        {0x20003u, ERROR_FILE_READ_ONLY, nullptr,
         L"Cannot load the setting file.\n\nError: The specified file is read only.\n"},
        {0, ERROR_DELETE_PENDING, nullptr, L"The file cannot be opened because it is in the process of being deleted."},
        {0, ERROR_FILE_ENCRYPTED, nullptr,
         L"The specified file is encrypted and the user does not have the ability to decrypt it."},
        {0, 0x0000BEEFu, nullptr, L"0x0000BEEF"},
    };
    for (const Case& c : cases) {
        boxes.clear();
        error_box_show(nullptr, c.message, c.code, c.subject);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], c.expected);
        EXPECT_EQ(box_owners[0], main_);
    }
    boxes.clear();
    error_box_detail(L"Initial creation of the following data folder failed.", 5, L"Failed path", L"C:\\x", nullptr,
                     nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], L"Initial creation of the following data folder failed.\n\nFailed path:\n- C:\\x\n\n"
                        L"Returned System Error:\n- " +
                            std::wstring(access) + L" (Code=5)");
}

// The reserve goes back to the target in steps of at most 16 chunks a tick.
u64 fake_reserve;
u64 fake_working;
std::vector<int> released;
TEST_F(NoticeWindows, MeterTrimGivesBackTheReserveInSteps)
{
    MemoryMeterSource saved = memory_meter_source;
    memory_meter_source.reserve_chunks = [] { return fake_reserve; };
    memory_meter_source.release_chunks = [](int n) {
        released.push_back(n);
        fake_reserve -= (u64)n;
        return n;
    };
    memory_meter_source.working_bytes = [] { return fake_working; };
    fake_reserve = 20;
    fake_working = 2 * MEM_CHUNK_SIZE - 100; // rounds up to 2 chunks
    released.clear();
    memory_meter_update(true);
    memory_meter_update(true);
    memory_meter_update(true);
    memory_meter_update(false);
    EXPECT_EQ(released, (std::vector<int>{16, 2}));
    EXPECT_EQ(fake_reserve, 2u);
    EXPECT_GT(memory_figures_now.limit_kb, 0.0);
    EXPECT_GT(memory_figures_now.mapped_ratio, 0.0);
    EXPECT_LE(memory_figures_now.in_use_kb, memory_figures_now.mapped_kb);
    memory_meter_source = saved;
    // The rule alone.
    EXPECT_EQ(memory_trim_count(20, 2), 16u);
    EXPECT_EQ(memory_trim_count(18, 2), 16u);
    EXPECT_EQ(memory_trim_count(17, 2), 15u);
    EXPECT_EQ(memory_trim_count(2, 2), 0u);
    EXPECT_EQ(memory_trim_count(1, 2), 0u);
}

} // namespace
