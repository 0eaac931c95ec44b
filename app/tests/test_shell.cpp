// The shell inside one process: the forwarded-text check, the placement's
// show command, the start files, and the real main window's answers to
// close, end of session, system commands and forwarded files while the
// program is busy.
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "app/apptrace.h"
#include "app/dropfiles.h"
#include "app/keys.h"
#include "app/mainwnd.h"
#include "app/modal.h"
#include "app/tests/program_fixture.h"
#include "app/notice.h"
#include "app/settings.h"
#include "app/uitext.h"
#include "document/tests/session_fixture.h"
#include "fileio/pendingops.h"
#include "foundation/err.h"
#include "foundation/wsb.h"
#include "toolkit/gdi.h"
#include "toolkit/ui.h"
#include "ui/fontlist.h"

namespace {

std::vector<std::string> lines;
std::vector<std::wstring> boxes;

void collect(const char* line) { lines.push_back(line); }

int __stdcall box_recorder(HWND__*, const wchar_t* text, const wchar_t*, u32)
{
    boxes.push_back(text ? text : L"");
    return IDOK;
}

bool traced(const std::string& line)
{
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

size_t traced_with(const std::string& prefix)
{
    size_t n = 0;
    for (const std::string& l : lines) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
}

} // namespace

// A stored placement gives normal or maximised only; full-screen modes
// maximise; without a stored placement the mode is reset.
TEST(ShellPlacement, ShowCommandFromStoredPlacement)
{
    const struct {
        UINT length;
        UINT show;
        u32 fsmode;
        int command;
        u32 fsmode_after;
    } cases[] = {
        {0, 3, 0x12, SW_SHOWNORMAL, 0},     {sizeof(WINDOWPLACEMENT), 1, 0, 1, 0},
        {sizeof(WINDOWPLACEMENT), 2, 0, 1, 0}, {sizeof(WINDOWPLACEMENT), 3, 0, 3, 0},
        {sizeof(WINDOWPLACEMENT), 0, 0, 1, 0}, {sizeof(WINDOWPLACEMENT), 6, 0, 1, 0},
        {sizeof(WINDOWPLACEMENT), 1, 0x10, 1, 0x10}, {sizeof(WINDOWPLACEMENT), 2, 0x11, 3, 0x11},
    };
    for (const auto& c : cases) {
        WINDOWPLACEMENT p = {};
        p.length = c.length;
        p.showCmd = c.show;
        u32 fsmode = c.fsmode;
        EXPECT_EQ(main_window_show_command(&p, &fsmode), c.command) << c.show << " " << c.fsmode;
        EXPECT_EQ(fsmode, c.fsmode_after);
    }
}

// The real main window with a started session manager: every answer that
// depends on queued sessions, a modal operation, a held key or a disabled
// window. Boxes are recorded instead of shown.
class ShellMainWindow : public session_test::SessionTest {
protected:
    HWND main = nullptr;
    ErrMessageBoxFn saved_box = nullptr;
    std::wstring file;
    void SetUp() override
    {
        SessionTest::SetUp();
        // The main window is a framework window.
        ASSERT_EQ(gdi_init(), 0);
        ASSERT_EQ(ui_init(), 0);
        wsb_copy(proc_env.lang, NEV_COUNTOF(proc_env.lang), L"en");
        ASSERT_EQ(ui_string_table_init(), 0);
        lines.clear();
        boxes.clear();
        app_trace_set_hook(collect);
        saved_box = err_message_box;
        err_message_box = box_recorder;
        main = main_window_create(nullptr);
        ASSERT_NE(main, nullptr);
        ASSERT_EQ(app_main_window, main);
        wchar_t dir[MAX_PATH];
        GetTempPathW(MAX_PATH, dir);
        file = std::wstring(dir) + L"nev_shell_" + std::to_wstring(GetCurrentProcessId()) + L".nev2";
        HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        CloseHandle(h);
    }
    void TearDown() override
    {
        if (IsWindow(main)) DestroyWindow(main);
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
        app_state.modal_op_active = 0;
        keys_state.holds[KEYS_HOLD_COMMAND].held = 0;
        err_message_box = saved_box;
        app_trace_set_hook(nullptr);
        ui_string_table_term();
        DeleteFileW(file.c_str());
        SessionTest::TearDown();
    }
    LRESULT forward(const std::wstring& path)
    {
        COPYDATASTRUCT data = {1, (DWORD)(2 * (path.size() + 1)), (void*)path.c_str()};
        return SendMessageW(main, WM_COPYDATA, 0, (LPARAM)&data);
    }
    // Runs f while a session is queued behind one held in its worker.
    template <class F> void while_queued(F f)
    {
        static session_test::Gate gate;
        ResetEvent(gate.entered);
        ResetEvent(gate.release);
        auto hold = [](Session*) { gate.pass(); };
        auto nothing = [](Session*) {};
        static int object;
        ASSERT_EQ(session_queue_async(hold, nullptr, nullptr, 71, &object, nullptr, 0), 0);
        ASSERT_TRUE(gate.wait_entered());
        ASSERT_EQ(session_queue_async(nothing, nullptr, nullptr, 72, &object, nullptr, 0), 0);
        ASSERT_TRUE(session_pending());
        f();
        gate.open();
        ASSERT_TRUE(session_test::pump_until([] { return !session_pending(); }));
    }
};

TEST_F(ShellMainWindow, CloseWaitsForSessionsAndModalOperations)
{
    while_queued([&] {
        EXPECT_EQ(SendMessageW(main, WM_CLOSE, 0, 0), 0);
        EXPECT_EQ(SendMessageW(main, WM_QUERYENDSESSION, 0, 0), 0);
        EXPECT_EQ(forward(file), 0);
    });
    EXPECT_TRUE(IsWindow(main));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(traced_with("open "), 0u);
    EXPECT_TRUE(traced("copydata refused: busy"));
    // The file refused while the sessions were queued was kept, not lost: it
    // opens (once) when they are done. The empty file's own error box is not
    // what the rest of the test counts.
    EXPECT_TRUE(traced("copydata kept"));
    // The main window's messages (its timers) are served as its loop would.
    const auto serve = [](DWORD ms, size_t opens) {
        for (const DWORD start = GetTickCount(); GetTickCount() - start < ms && traced_with("open ") < opens; Sleep(1)) {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
            session_drain_replies();
        }
    };
    serve(10000, 1);
    serve(500, 2); // and no second time
    EXPECT_EQ(traced_with("open "), 1u);
    boxes.clear();

    app_state.modal_op_active = 1;
    EXPECT_EQ(SendMessageW(main, WM_CLOSE, 0, 0), 0);
    // A notice over the main window, not a box.
    EXPECT_TRUE(boxes.empty());
    ASSERT_NE(notice_state.window, nullptr);
    wchar_t notice_text[200];
    GetWindowTextW(notice_state.window, notice_text, 200);
    EXPECT_STREQ(notice_text, L"This operation is invalid while the transformation mode or the filter mode.");
    DestroyWindow(notice_state.window);
    EXPECT_EQ(SendMessageW(main, WM_QUERYENDSESSION, 0, 0), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], L"Cannot shutdown or logoff while the transformation mode or the filter mode.\n"
                        L"Please end the transformation mode or the filter mode and retry shutdown or logoff.");
    EXPECT_EQ(forward(file), 0);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_NE(notice_state.window, nullptr); // the second start's file meets the same notice
    EXPECT_EQ(traced_with("open "), 1u);
    EXPECT_TRUE(IsWindow(main));
    // Sessions queued during the operation: the file is refused with the
    // same notice, not kept to open behind the operation's back.
    DestroyWindow(notice_state.window);
    ASSERT_EQ(notice_state.window, nullptr);
    while_queued([&] { EXPECT_EQ(forward(file), 0); });
    EXPECT_NE(notice_state.window, nullptr);
    EXPECT_EQ(traced_with("copydata kept"), 1u);
    app_state.modal_op_active = 0;

    // A disabled main window (a dialog is open) refuses the end of session.
    EnableWindow(main, FALSE);
    EXPECT_EQ(SendMessageW(main, WM_QUERYENDSESSION, 0, 0), 0);
    EnableWindow(main, TRUE);
    EXPECT_FALSE(traced("shutdown session_system_shutdown"));

    // Idle: the forwarded file opens, and a close destroys the window.
    EXPECT_EQ(forward(file), 0); // same thread: the early reply leaves the handler's own result
    EXPECT_EQ(traced_with("open "), 2u);
    EXPECT_EQ(SendMessageW(main, WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(IsWindow(main));
    MSG m;
    EXPECT_TRUE(PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

// System commands that would close, size or open the menu are swallowed
// while a held key is tracked; without one SC_CLOSE closes.
TEST_F(ShellMainWindow, SystemCommandsWaitForHeldKeys)
{
    keys_state.holds[KEYS_HOLD_COMMAND].held = 'H';
    for (WPARAM sc : {SC_CLOSE, SC_MINIMIZE, SC_MAXIMIZE, SC_KEYMENU, SC_RESTORE, SC_MOUSEMENU})
        EXPECT_EQ(SendMessageW(main, WM_SYSCOMMAND, sc, 0), 0) << sc;
    EXPECT_EQ(traced_with("syscommand swallowed"), 6u);
    EXPECT_TRUE(IsWindow(main));
    EXPECT_FALSE(IsIconic(main));
    EXPECT_EQ(SendMessageW(main, WM_CLOSE, 0, 0), 0);
    EXPECT_TRUE(IsWindow(main));
    keys_state.holds[KEYS_HOLD_COMMAND].held = 0;
    SendMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(IsWindow(main));
}

// A font change is counted only once the canvas work queued before it ran.
TEST_F(ShellMainWindow, FontChangeCountsAfterQueuedWork)
{
    const u32 before = font_change_count;
    while_queued([&] {
        EXPECT_EQ(SendMessageW(main, WM_FONTCHANGE, 0, 0), 0);
        Sleep(50);
        session_drain_replies();
        EXPECT_EQ(font_change_count, before);
    });
    EXPECT_TRUE(session_test::pump_until([&] { return font_change_count == before + 1; }));
}

TEST(ShellDrop, NamesThatOpen)
{
    const struct {
        const wchar_t* path;
        bool opens;
    } cases[] = {
        {L"C:\\a\\x.nev2", true},  {L"C:\\a\\x.NEV", true},     {L"C:\\a\\x.nev2tool", true},
        {L"C:\\a\\x.nevtool", false}, {L"C:\\a\\x.nev1", false}, {L"C:\\a\\x.exe", false},
        {L"C:\\a\\x.VMQ", false},  {L"C:\\a\\x.ini", false},    {L"C:\\a\\x.png", true},
        {L"C:\\a.b\\noext", true}, {L"C:\\a\\x.exe.png", true},
    };
    for (const auto& c : cases) EXPECT_EQ(drop_name_opens(c.path), c.opens) << c.path;
}

// The menu's Quit reaches the command and closes the main window as its
// close box does; the menu bar carries the ten titles with access letters.
TEST_F(ShellMainWindow, MenuBarAndQuit)
{
    HMENU bar = main_menu_build();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(GetMenuItemCount(bar), 10);
    wchar_t label[64];
    GetMenuStringW(bar, 0, label, 64, MF_BYPOSITION);
    EXPECT_STREQ(label, L"&File");
    GetMenuStringW(bar, 6, label, 64, MF_BYPOSITION);
    EXPECT_STREQ(label, L"Fil&ter");
    HMENU file_menu = GetSubMenu(bar, 0);
    ASSERT_GT(GetMenuStringW(file_menu, 0x00BE, label, 64, MF_BYCOMMAND), 0);
    EXPECT_STREQ(label, L"Quit");
    // An ampersand of the text is shown as itself, not taken as a marker.
    ASSERT_GT(GetMenuStringW(GetSubMenu(bar, 3), 0x012A, label, 64, MF_BYCOMMAND), 0);
    EXPECT_STREQ(label, L"Cut && Nudge Up");
    DestroyMenu(bar);
    SendMessageW(main, WM_COMMAND, 0x00BE, 0);
    EXPECT_TRUE(traced("command File_Quit"));
    MSG m;
    while (PeekMessageW(&m, main, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    EXPECT_FALSE(IsWindow(main));
}

// A dropped path is taken whole: one longer than a short buffer must not
// open the file that its first 259 characters happen to name.
TEST_F(ShellMainWindow, LongDroppedPathIsNotCutShort)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring dir = std::wstring(temp) + L"nev_long_" + std::to_wstring(GetCurrentProcessId());
    const std::wstring name = L"\\x.nev2";
    ASSERT_LT(dir.size() + 1 + name.size(), (size_t)MAX_PATH - 1);
    dir += L"\\" + std::wstring(MAX_PATH - 1 - dir.size() - 1 - name.size(), L'd');
    ASSERT_TRUE(CreateDirectoryW(dir.substr(0, dir.find_last_of(L'\\')).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    const std::wstring shorter = dir + name, longer = shorter + L".bak";
    ASSERT_EQ(shorter.size(), (size_t)MAX_PATH - 1);
    CloseHandle(CreateFileW(shorter.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_NE(GetFileAttributesW(shorter.c_str()), INVALID_FILE_ATTRIBUTES);
    SendMessageW(main, WM_DROPFILES, (WPARAM)make_drop({longer}), 0);
    EXPECT_EQ(traced_with("open " + std::string(shorter.begin(), shorter.end()) + " ok"), 0u);
    DeleteFileW(shorter.c_str());
    RemoveDirectoryW(dir.c_str());
    RemoveDirectoryW(dir.substr(0, dir.find_last_of(L'\\')).c_str());
}

// The shared memory names the running instance's window only while that
// window exists: once it is destroyed a later start must find 0, not a
// handle that may by then name another program's window. A value that is
// not this window's (a successor's) is left alone.
TEST_F(ShellMainWindow, DestroyedWindowIsWithdrawnFromSharedMemory)
{
    volatile u64 shared = (u64)(uintptr_t)main;
    volatile u64* const saved = app_shared_window;
    app_shared_window = &shared;
    DestroyWindow(main);
    EXPECT_EQ(shared, 0u);

    main = main_window_create(nullptr);
    ASSERT_NE(main, nullptr);
    shared = 0x1234;
    DestroyWindow(main);
    EXPECT_EQ(shared, 0x1234u);
    app_shared_window = saved;
}

// An end of session that another program cancels after this one agreed
// leaves the program working: canvas work is still taken. The sessions,
// settings and histories are put away only when the end really comes.
TEST_F(ShellMainWindow, CancelledEndOfSessionLeavesTheProgramWorking)
{
    EXPECT_EQ(SendMessageW(main, WM_QUERYENDSESSION, 0, 0), 1);
    EXPECT_EQ(SendMessageW(main, WM_ENDSESSION, FALSE, 0), 0);
    static int object;
    EXPECT_EQ(session_queue_async([](Session*) {}, nullptr, nullptr, 73, &object, nullptr, 0), 0);
    EXPECT_TRUE(session_test::pump_until([] { return !session_pending(); }));
    EXPECT_FALSE(traced("shutdown session_system_shutdown"));
    EXPECT_FALSE(traced("settings saved"));

    EXPECT_EQ(SendMessageW(main, WM_QUERYENDSESSION, 0, 0), 1);
    EXPECT_EQ(SendMessageW(main, WM_ENDSESSION, TRUE, 0), 0);
    std::vector<std::string> seen;
    for (const std::string& l : lines)
        if (l.rfind("shutdown ", 0) == 0 || l == "settings saved") seen.push_back(l);
    // The fixture opens no settings archive, so there is nothing to save
    // between the two (the process test sees "settings saved" there).
    EXPECT_EQ(seen, (std::vector<std::string>{"shutdown session_system_shutdown", "shutdown history_shutdown"}));
    EXPECT_NE(session_queue_async([](Session*) {}, nullptr, nullptr, 74, &object, nullptr, 0), 0);
}

// A running modal operation takes Enter and Esc from the real main window's
// WM_COMMAND 1 and 2 as finish(true) and finish(false), once each: a second
// Esc that reaches the window while the first command still waits for the
// operation's sessions does not finish it again.
namespace {
std::vector<std::string> finishes;
HWND esc_target;
const ModalOperation SHELL_OPERATION = {
    1, 2, nullptr, nullptr, [](bool commit) { finishes.push_back(commit ? "finish(true)" : "finish(false)"); },
    nullptr, nullptr, nullptr,
};
} // namespace

TEST_F(ShellMainWindow, EnterAndEscFinishTheModalOperationOnce)
{
    static int canvas_stand_in;
    static HWND view;
    view = main;
    app_current_canvas = (Canvas*)&canvas_stand_in;
    modal_hooks.active_view_window = [] { return view; };
    // The flush waits in the session system's modal loop, as in the program.
    session_set_main_window(main);
    struct Case {
        WPARAM command;
        bool second_esc; // a posted Esc arrives while the operation's last session runs
        std::vector<std::string> expected;
    } cases[] = {
        {IDOK, false, {"finish(true)"}},
        {IDCANCEL, false, {"finish(false)"}},
        {IDOK, true, {"finish(true)"}},
        {IDCANCEL, true, {"finish(false)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command * 10 + c.second_esc);
        finishes.clear();
        modal_op_enter(MODAL_OP_FILTER, &SHELL_OPERATION);
        ASSERT_EQ(app_state.modal_op_active, (u32)MODAL_OP_FILTER);
        if (c.second_esc) {
            static int object;
            esc_target = main;
            auto post_esc = [](Session*) {
                PostMessageW(esc_target, WM_COMMAND, IDCANCEL, 0);
                Sleep(1500); // long enough for the flush to run its message loop
            };
            ASSERT_EQ(session_queue_async(post_esc, nullptr, nullptr, 73, &object, nullptr, 0), 0);
        }
        EXPECT_EQ(SendMessageW(main, WM_COMMAND, c.command, 0), 0);
        EXPECT_EQ(finishes, c.expected);
        EXPECT_EQ(modal_state.number, 0u);
        EXPECT_EQ(app_state.modal_op_active, 0u);
        // Whatever is still queued finds no operation to finish.
        MSG m;
        while (PeekMessageW(&m, main, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        EXPECT_EQ(finishes, c.expected);
    }
    // Without an operation Enter and Esc finish nothing.
    EXPECT_EQ(SendMessageW(main, WM_COMMAND, IDCANCEL, 0), 0);
    EXPECT_EQ(finishes, cases[3].expected);
    modal_hooks = {};
    app_current_canvas = nullptr;
    session_set_main_window(nullptr);
}

namespace {

std::vector<u32> meters_redrawn;
void record_meter(u32 id) { meters_redrawn.push_back(id); }

} // namespace

// Timers 3 (memory meter and trim), 4 (free disk space) and 5 (a save's
// delayed deletes) do nothing while a view or panel drag runs, and do their
// work at the first tick after it. The ticks go the program's way, through
// its message loop.
TEST_F(ShellMainWindow, MeterAndFileRetryTimersWaitForTheDrag)
{
    auto tick = [&](WPARAM id) {
        MSG m = {main, WM_TIMER, id, 0};
        main_loop_message(m);
    };
    const std::wstring doomed = file + L".bak";
    HANDLE h = CreateFileW(doomed.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    ASSERT_EQ(pending_delete(&file_retry_list, doomed.c_str()), 0);
    auto saved_redraw = status_meter_redraw;
    status_meter_redraw = record_meter;
    wchar_t saved_folder[260];
    wsb_copy(saved_folder, 260, store_hisdata_folder);
    GetTempPathW(260, store_hisdata_folder);
    meters_redrawn.clear();

    keys_state.pointer_drag = 2;
    for (WPARAM id : {(WPARAM)MAIN_TIMER_MEMORY, (WPARAM)MAIN_TIMER_DRIVE, (WPARAM)PENDING_OPS_TIMER}) tick(id);
    EXPECT_TRUE(meters_redrawn.empty());
    EXPECT_NE(GetFileAttributesW(doomed.c_str()), INVALID_FILE_ATTRIBUTES) << "no delete during the drag";
    EXPECT_EQ(file_retry_list.count, 1);

    // The drag state a press sets (1) is not yet a drag.
    keys_state.pointer_drag = 1;
    tick(MAIN_TIMER_MEMORY);
    EXPECT_EQ(meters_redrawn, (std::vector<u32>{STATUS_MEMORY_METER_ID}));
    keys_state.pointer_drag = 0;
    tick(MAIN_TIMER_DRIVE);
    tick(PENDING_OPS_TIMER);
    EXPECT_EQ(meters_redrawn, (std::vector<u32>{STATUS_MEMORY_METER_ID, STATUS_DRIVE_METER_ID}));
    EXPECT_EQ(GetFileAttributesW(doomed.c_str()), INVALID_FILE_ATTRIBUTES) << "deleted after the drag";
    EXPECT_EQ(file_retry_list.count, 0);

    status_meter_redraw = saved_redraw;
    wsb_copy(store_hisdata_folder, 260, saved_folder);
    DeleteFileW(doomed.c_str());
}
